// The command-line splitter and the argument-vector helpers.
#include "shared/libcxxutil/ut_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> words(char **argv, int count) {
  std::vector<std::string> r;
  for (int i = 0; i < count; ++i) r.emplace_back(argv[i]);
  EXPECT_EQ(argv[count], nullptr);
  return r;
}

std::vector<std::string> split(const char *text, bool dash = false, bool resolve = false) {
  int n = -1;
  char **argv = ut_split_command_line(text, &n, dash, resolve);
  std::vector<std::string> r = words(argv, n);
  ut_free_argv(argv);
  return r;
}

using V = std::vector<std::string>;

TEST(UtSplitCommandLine, CutsWordsAsQuotingAndBlanksSay) {
  struct Case {
    const char *text;
    V expected;
  } cases[] = {
      {"a b\tc", {"a", "b", "c"}},
      {"b\"c d\"e", {"bc de"}},                // quoted run inside a word
      {"'say \"hi\"' x", {"say \"hi\"", "x"}},  // the other quote is ordinary
      {" a", {"", "a"}},                        // leading blank: empty first word
      {"a  b   ", {"a", "b"}},                  // trailing blanks: no empty last word
      {"", {}},
      {"a\\ b c", {"a\\ b", "c"}},              // a backslash pair never ends a word
      {"\"a\\\"b\" c", {"a\\\"b", "c"}},        // nor closes a run
      {"\"\" x", {"", "x"}},
      {"'a b", {"a b"}},                        // unclosed run runs to the end
  };
  for (const Case &c : cases) EXPECT_EQ(split(c.text), c.expected) << c.text;
}

TEST(UtSplitCommandLine, ResolvesEscapesWhenAsked) {
  EXPECT_EQ(split("a\\tb \"x\\\"y\"", false, true), (V{"a\tb", "x\"y"}));
  EXPECT_EQ(split("a\\ b", false, true), (V{"a b"}));
}

TEST(UtSplitCommandLine, DashGoesBeforeTheFirstWordOnly) {
  EXPECT_EQ(split("prog -x y", true), (V{"-prog", "-x", "y"}));
  EXPECT_EQ(split("", true), V{});
}

TEST(UtSplitCommandLine, NullTextGivesNoVector) {
  int n = 7;
  EXPECT_EQ(ut_split_command_line(nullptr, &n, false, false), nullptr);
  EXPECT_EQ(n, 0);
}

TEST(UtArgv, CopyTakesTheFirstCountStringsAsNewOnes) {
  char a[] = "one", b[] = "two", c[] = "three";
  char *src[] = {a, b, c, nullptr};
  char **all = ut_copy_argv(src, -1);
  EXPECT_EQ(words(all, 3), (V{"one", "two", "three"}));
  EXPECT_NE(all[0], a);
  char **two = ut_copy_argv(src, 2);
  EXPECT_EQ(words(two, 2), (V{"one", "two"}));
  ut_free_argv(all);
  ut_free_argv(two);
  ut_free_argv(nullptr);
}

TEST(UtArgv, InsertPlacesACopyAtTheIndexAndRefusesOthers) {
  char **argv = ut_split_command_line("a c", nullptr, false, false);
  int n = 2;
  EXPECT_TRUE(ut_argv_insert(&argv, &n, 1, "b"));
  EXPECT_TRUE(ut_argv_insert(&argv, &n, 3, "d"));
  EXPECT_TRUE(ut_argv_insert(&argv, &n, 0, "z"));
  EXPECT_EQ(words(argv, n), (V{"z", "a", "b", "c", "d"}));
  EXPECT_FALSE(ut_argv_insert(&argv, &n, 6, "x"));
  EXPECT_FALSE(ut_argv_insert(&argv, &n, -1, "x"));
  EXPECT_FALSE(ut_argv_insert(&argv, &n, 0, nullptr));
  EXPECT_EQ(n, 5);
  ut_free_argv(argv);
}

}  // namespace
