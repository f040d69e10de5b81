// The default web browser: the lookup's answer and failure text, the command
// for a location, the argument vector that keeps the location one argument,
// and starting the browser.
#include "shared/libcxxutil/ut_browser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process_helper_child.h"
#include "shared/gen_string.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_command.h"
#include "support/c_strings.h"
#include "support/test_support.h"

namespace {

using V = std::vector<std::string>;
using testsupport::take;

// The lookup is a plain function without an argument for its data, so the command it answers is
// kept here. As a function's static it is built at first use.
std::string &registered() {
  static std::string command;
  return command;
}
// Each call answers a fresh copy, so a caller can free its answer and the stored command remains
// for the next lookup.
char *lookupRegistered(void) { return gen_strdup(registered().c_str()); }

// A browser command installed for the object's life.
class ScopedBrowser {
 public:
  // Installing a lookup returns the previous one, which is kept for the destructor to put back. No
  // lookup runs between the installation and the assignment of the command.
  explicit ScopedBrowser(const std::string &command) : saved_(ut_set_browser_lookup(lookupRegistered)) {
    registered() = command;
  }
  ~ScopedBrowser() { ut_set_browser_lookup(saved_); }
  ScopedBrowser(const ScopedBrowser &) = delete;
  ScopedBrowser &operator=(const ScopedBrowser &) = delete;

 private:
  ut_browser_lookup_fn saved_;
};

// Collects the vector as strings and frees it. A successful call must also leave the error pointer
// untouched.
V argvFor(const char *location) {
  int n = -1;
  const char *error = nullptr;
  char **argv = ut_browser_argv_for(location, &n, &error);
  EXPECT_EQ(error, nullptr);
  V r;
  // No case expects this word, so a null vector shows up as an ordinary mismatch.
  if (!argv) return {"(null)"};
  for (int i = 0; i < n; ++i) r.emplace_back(argv[i]);
  EXPECT_EQ(argv[n], nullptr);
  ut_free_argv(argv);
  return r;
}

// No lookup is installed here, so each function in turn meets the failure. The error pointer is
// set back to null before each call, so that the text can't be left over from the one before.
TEST(UtBrowser, WithoutARegistryTheLookupAnswersTheFailureText) {
  const char *error = nullptr;
  EXPECT_EQ(ut_default_browser_command(nullptr, &error), nullptr);
  // The wording is spelled out once; the later checks compare with the macro, which ties the two
  // together.
  EXPECT_STREQ(error, "Error: Could not read Windows registry to find the default HTML browser.");
  error = nullptr;
  EXPECT_EQ(ut_browser_command_for("x", &error, nullptr), nullptr);
  EXPECT_STREQ(error, UT_BROWSER_LOOKUP_ERROR);
  error = nullptr;
  // Starts at 5 so that the 0 below proves the count is written on failure too.
  int n = 5;
  EXPECT_EQ(ut_browser_argv_for("x", &n, &error), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_STREQ(error, UT_BROWSER_LOOKUP_ERROR);
  error = nullptr;
  EXPECT_FALSE(ut_open_in_browser("x", &error, nullptr));
  EXPECT_STREQ(error, UT_BROWSER_LOOKUP_ERROR);
  // The error pointer is optional.
  EXPECT_EQ(ut_default_browser_command(nullptr, nullptr), nullptr);
}

// The command comes back as registered, with its quotes and the %1 still in it; filling in the
// location is left to the other functions.
TEST(UtBrowser, InstalledLookupAnswersItsCommand) {
  ScopedBrowser browser("\"C:\\Program Files\\b.exe\" -url \"%1\"");
  const char *error = nullptr;
  EXPECT_EQ(take(ut_default_browser_command(nullptr, &error)), "\"C:\\Program Files\\b.exe\" -url \"%1\"");
  EXPECT_EQ(error, nullptr);
}

// The mark is replaced as plain text, inside its quotes if it has some. Without a mark the
// location follows after one blank, and an empty or null location adds nothing, not even that
// blank. With a mark and an empty location the blank before the mark remains.
TEST(UtBrowserCommandFor, ReplacesTheFirstMarkOrAppendsTheLocation) {
  struct Case {
    const char *command;
    const char *location;
    const char *expected;
  } cases[] = {
      {"b \"%1\" --again %1", "http://x/", "b \"http://x/\" --again %1"},
      {"b -new", "http://x/", "b -new http://x/"},
      {"b -new", "", "b -new"},
      {"b -new", nullptr, "b -new"},
      {"b %1", "", "b "},
  };
  for (const Case &c : cases) {
    ScopedBrowser browser(c.command);
    EXPECT_EQ(take(ut_browser_command_for(c.location, nullptr, nullptr)), c.expected) << c.command;
  }
}

// The command must be split into words before the location goes in; split afterwards, the quote
// and blanks in the location would be read as the command's own. So -url=%1 stays one word even
// though the location contains a blank. An empty location replaces a mark by an empty argument,
// but without a mark adds none.
TEST(UtBrowserArgvFor, TheLocationStaysOneArgumentWhateverItHolds) {
  struct Case {
    const char *command;
    const char *location;
    V expected;
  } cases[] = {
      // A quote in the location does not end the argument it goes into.
      {"b \"%1\"", "a\"b c", {"b", "a\"b c"}},
      {"b %1", "x y 'z'", {"b", "x y 'z'"}},
      {"'/opt/my browser/b' -url=%1 -v", "http://h/?q=1 2", {"/opt/my browser/b", "-url=http://h/?q=1 2", "-v"}},
      // Only the first mark takes the location.
      {"b %1 %1", "L", {"b", "L", "%1"}},
      // Without a mark the location is one more argument.
      {"b -new", "a \"b\"", {"b", "-new", "a \"b\""}},
      {"b -new", "", {"b", "-new"}},
      {"b %1", "", {"b", ""}},
      {"  b %1", "L", {"b", "L"}},
  };
  for (const Case &c : cases) {
    ScopedBrowser browser(c.command);
    EXPECT_EQ(argvFor(c.location), c.expected) << c.command << " / " << c.location;
  }
}

// The lookup itself succeeds here, yet a command of blanks names no program to start, so it is
// reported with the same text as a failed lookup.
TEST(UtBrowserArgvFor, ACommandWithoutWordsIsNoBrowser) {
  for (const char *command : {"   ", ""}) {
    ScopedBrowser browser(command);
    const char *error = nullptr;
    int n = 0;
    EXPECT_EQ(ut_browser_argv_for("x", &n, &error), nullptr) << '"' << command << '"';
    EXPECT_STREQ(error, UT_BROWSER_LOOKUP_ERROR);
  }
}

TEST(UtOpenInBrowser, StartsTheBrowserWithTheLocationAsOneArgument) {
  testsupport::TempDir tmp;
  const std::string out = tmp.file("args");
  const V child = helperchild::args("argsto", {out});
  // The helper program plays the browser. Its path and its output file are in single quotes so
  // that blanks in them don't split the command, and the mark comes last.
  ScopedBrowser browser("'" + child[0] + "' " + child[1] + " '" + child[2] + "' \"%1\"");
  const char *error = nullptr;
  // Holds a double quote, a blank and a single quote, each of which would break the argument if
  // the filled-in text were parsed again.
  const std::string location = "file:///a\"b c/it's.html";
  EXPECT_TRUE(ut_open_in_browser(location.c_str(), &error, nullptr));
  EXPECT_EQ(error, nullptr);
  V got;
  // The child writes its arguments as a separate process, so the test has to wait for them. The
  // single string expected below shows that the location was not split.
  ASSERT_TRUE(helperchild::waitForArgs(out, 10000, &got));
  EXPECT_EQ(got, V{location});
}

// The command has words and passes the lookup; it is the start that fails, because the file does
// not exist. The missing error pointer must be accepted here as well.
TEST(UtOpenInBrowser, ABrowserThatCannotStartIsReported) {
  testsupport::TempDir tmp;
  ScopedBrowser browser("'" + tmp.file("no such browser") + "' %1");
  EXPECT_FALSE(ut_open_in_browser("x", nullptr, nullptr));
}

}  // namespace
