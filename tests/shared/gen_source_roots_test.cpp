// Source roots: parsing root lists with and without resolving, the index
// map and reused slots, the limits of one text, the part of a path below a
// root, drive-letter paths, lookups through the list and the view path.
#include "shared/gen_source_roots.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "shared/gen_progdir.h"
#include "shared/gen_vpath.h"
#include "shared/indgen.h"
#include "support/c_strings.h"
#include "support/test_support.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::take;

// The roots and written forms of the process-wide list; the slot after the
// last one must be NULL in both.
struct Listed {
  // A NULL slot is stored as the text "(null)", so both lists can be compared as plain strings.
  std::vector<std::string> roots, written;
};
Listed listed() {
  char **roots = nullptr, **written = nullptr;
  int n = gen_get_source_roots(&roots, &written);
  Listed out;
  for (int i = 0; i < n; ++i) {
    out.roots.push_back(roots[i] ? roots[i] : "(null)");
    out.written.push_back(written[i] ? written[i] : "(null)");
  }
  // With no entries the arrays are NULL themselves, as SetReplacesTheList checks, so the
  // terminating slot may be read only when n is positive.
  if (n > 0) {
    EXPECT_EQ(roots[n], nullptr);
    EXPECT_EQ(written[n], nullptr);
  }
  return out;
}

using Strings = std::vector<std::string>;

// The root list is process-wide state. Freeing it after each test keeps one test's entries from
// showing up in the next one's indices.
class SourceRoots : public ::testing::Test {
 protected:
  void TearDown() override {
    gen_free_source_roots();
    gen_progdir_internal::reset();
  }
};

TEST_F(SourceRoots, SetResolvesEntries) {
  TempDir tmp;
  testsupport::ScopedCwd in_tmp(tmp.path());
  ASSERT_TRUE(in_tmp.entered());
  // Both ';' and ',' separate entries, and the empty one between the two commas is not counted,
  // which leaves 4. Trailing separators of either slant are cut, but the lone "/" survives.
  EXPECT_EQ(gen_set_source_roots("/a/b/;rel,,/x/./y\\;/", 0), 4);
  Listed l = listed();
  EXPECT_EQ(l.roots, (Strings{"/a/b", tmp.file("rel"), "/x/y", "/"}));
  // The written form is kept for an absolute entry that resolving changed.
  EXPECT_EQ(l.written, (Strings{"(null)", "(null)", "/x/./y", "(null)"}));
}

TEST_F(SourceRoots, SetReplacesTheList) {
  EXPECT_EQ(gen_set_source_roots("/one;/two", 0), 2);
  EXPECT_EQ(gen_set_source_roots("/three", 0), 1);
  EXPECT_EQ(listed().roots, Strings{"/three"});
  EXPECT_EQ(gen_set_source_roots("", 0), 0);
  // Starts from a non-null junk value, so the checks prove that the call stores NULL for an empty
  // list instead of leaving the outputs untouched.
  char **roots = reinterpret_cast<char **>(1), **written = reinterpret_cast<char **>(1);
  EXPECT_EQ(gen_get_source_roots(&roots, &written), 0);
  EXPECT_EQ(roots, nullptr);
  EXPECT_EQ(written, nullptr);
  EXPECT_EQ(gen_set_source_roots(nullptr, 0), 0);
  EXPECT_EQ(gen_get_source_roots(nullptr, nullptr), 0);
}

TEST_F(SourceRoots, AddKeepsEntriesAsWrittenAndNormalisesWhenAsked) {
  // The second argument asks for normalising and the third for keeping the present list. Without
  // normalising, a trailing separator is still removed, but "//" and "/./" remain.
  EXPECT_EQ(gen_add_source_roots("rel//x/;/a/./b", 0, 0, nullptr, nullptr), 2);
  Listed l = listed();
  EXPECT_EQ(l.roots, (Strings{"rel//x", "/a/./b"}));
  EXPECT_EQ(l.written, (Strings{"(null)", "(null)"}));
  EXPECT_EQ(gen_add_source_roots("rel//x/;/a/./b", 1, 0, nullptr, nullptr), 2);
  l = listed();
  EXPECT_EQ(l.roots, (Strings{"rel/x", "/a/b"}));
  // Without keep the list starts again; with it the entries are appended.
  EXPECT_EQ(gen_add_source_roots("/c", 0, 1, nullptr, nullptr), 1);
  EXPECT_EQ(listed().roots, (Strings{"rel/x", "/a/b", "/c"}));
  EXPECT_EQ(gen_add_source_roots("/c", 0, 1, nullptr, nullptr), 1);  // no map: no reuse
  EXPECT_EQ(listed().roots.size(), 4u);
}

// The map has one slot per entry of the text, empty entries included, while the return value
// counts only newly added roots. The caller owns the map and releases it with gen_free.
TEST_F(SourceRoots, IndexMapReusesRootsEqualIgnoringCase) {
  int *map = nullptr;
  int n = -1;
  EXPECT_EQ(gen_add_source_roots("/r1;/r2", 0, 0, &map, &n), 2);
  ASSERT_EQ(n, 2);
  EXPECT_EQ((std::vector<int>{map[0], map[1]}), (std::vector<int>{0, 1}));
  gen_free(map);

  // "/R1" matches slot 0 despite its case, the empty entry maps to -2, "/r3" is new at slot 2, and
  // "/r2/" finds slot 1 once trimmed. One root was added, so the result is 1.
  EXPECT_EQ(gen_add_source_roots("/R1;;/r3,/r2/", 0, 1, &map, &n), 1);
  ASSERT_EQ(n, 4);
  EXPECT_EQ((std::vector<int>{map[0], map[1], map[2], map[3]}), (std::vector<int>{0, -2, 2, 1}));
  gen_free(map);
  // The reused slot holds the new spelling.
  EXPECT_EQ(listed().roots, (Strings{"/R1", "/r2", "/r3"}));
}

TEST_F(SourceRoots, EmptyTextLeavesAKeptListAlone) {
  EXPECT_EQ(gen_add_source_roots("/keep;/these", 0, 0, nullptr, nullptr), 2);
  // The junk pointer and -1 show that an empty text still writes both outputs.
  int *map = reinterpret_cast<int *>(1);
  int n = -1;
  EXPECT_EQ(gen_add_source_roots("", 0, 1, &map, &n), 0);
  EXPECT_EQ(map, nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(listed().roots, (Strings{"/keep", "/these"}));
  // Its entries are still as written, so relative names stay relative.
  int index = 5;
  EXPECT_EQ(gen_find_source_root("keep/x", &index), nullptr);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(gen_add_source_roots(nullptr, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(gen_get_source_roots(nullptr, nullptr), 0);
}

TEST_F(SourceRoots, AtMost128EntriesFromOneTextAndTheArraysGrow) {
  std::string text;
  // Builds "/e0;/e1;...;/e199"; entries from "/e128" on exceed the limit for one text.
  for (int i = 0; i < 200; ++i) text += (i ? ";" : "") + std::string("/e") + std::to_string(i);
  EXPECT_EQ(gen_set_source_roots(text.c_str(), 0), 128);
  // Without a map nothing is reused, so the same 128 names are appended again and the list reaches
  // 256.
  EXPECT_EQ(gen_add_source_roots(text.c_str(), 0, 1, nullptr, nullptr), 128);
  int *map = nullptr;
  int n = 0;
  EXPECT_EQ(gen_add_source_roots(text.c_str(), 0, 1, &map, &n), 0);  // all reused
  EXPECT_EQ(n, 128);
  // Each name is now present twice, and the lookup settles on the first: "/e127" maps to 127, not
  // 255.
  EXPECT_EQ(map[127], 127);
  gen_free(map);
  Listed l = listed();
  ASSERT_EQ(l.roots.size(), 256u);
  EXPECT_EQ(l.roots[0], "/e0");
  EXPECT_EQ(l.roots[127], "/e127");
  EXPECT_EQ(l.roots[128], "/e0");
  EXPECT_EQ(l.roots[255], "/e127");
}

// A root matches at whole components, so "/a/b" does not contain "/a/bc". Case is ignored for
// drive-letter paths but not for others, and a name equal to its root yields ".".
TEST(GenRootRelative, PartBelowTheRoot) {
  struct Case {
    const char *root, *name, *rest;
  } cases[] = {
      {"/a/b", "/a/b", "."},    {"/a/b", "/a/b/c/d", "c/d"}, {"/a/b", "/a/b//c", "c"},
      {"/a/b", "/a/b/", "."},   {"/a/b", "/a/bc", nullptr},  {"/a/b", "/a", nullptr},
      {"/a/b//", "/a/b", "."},  {"/a/b", "/A/B/c", nullptr}, {"C:\\Src", "c:\\src\\x", "x"},
      {"C:", "c:\\dir", "dir"}, {"/", "/x/y", "x/y"},        {"/", "/", "."},
      {nullptr, "/x", nullptr}, {"/x", nullptr, nullptr},
  };
  for (const Case &c : cases) {
    char *r = gen_root_relative(c.root, c.name);
    EXPECT_EQ(take(r), c.rest ? c.rest : "(null)") << (c.root ? c.root : "NULL") << " " << (c.name ? c.name : "NULL");
  }
}

// Some letters may precede the one before the colon, as in "ab:\x", but a separator may not. After
// the colon there must be a separator or the end, so "C:x" is not a drive path.
TEST(GenIsDrivePath, LetterColonAndSeparator) {
  struct Case {
    const char *name;
    int drive;
  } cases[] = {
      {"C:", 1},  {"c:", 1}, {"C:\\x", 1}, {"C:/x", 1}, {"ab:\\x", 1}, {"a\\b:\\x", 0},
      {"C:x", 0}, {"1:", 0}, {"C", 0},     {"/x", 0},   {"", 0},       {nullptr, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(gen_is_drive_path(c.name), c.drive) << (c.name ? c.name : "NULL");
}

TEST(GenSourceRootRelative, FirstRootOrItsWrittenForm) {
  // The interface takes non-const pointers, hence the casts; the strings are literals and must not
  // be written to.
  char *roots[] = {const_cast<char *>("/src/a"), const_cast<char *>("/resolved"), nullptr};
  char *written[] = {nullptr, const_cast<char *>("/written"), nullptr};
  struct Case {
    const char *name;
    const char *rest;
    int index;
  } cases[] = {
      {"/src/a/x.c", "x.c", 0},
      {"/resolved/y", "y", 1},
      {"/written/f", "f", 1},
      {"/elsewhere/f", nullptr, -1},
  };
  for (const Case &c : cases) {
    // The value 99 is neither a valid index nor -1, so a call that fails to set the index is
    // noticed.
    int index = 99;
    EXPECT_EQ(take(gen_source_root_relative(c.name, &index, roots, written, 2, 0)), c.rest ? c.rest : "(null)");
    EXPECT_EQ(index, c.index) << c.name;
  }
  int index = 99;
  EXPECT_EQ(gen_source_root_relative(nullptr, &index, roots, written, 2, 0), nullptr);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(gen_source_root_relative("/src/a/x", &index, roots, written, 0, 0), nullptr);
  // Without an array of written forms there is nothing to match "/written" against, since the
  // second root is listed as "/resolved".
  EXPECT_EQ(take(gen_source_root_relative("/written/f", &index, roots, nullptr, 2, 0)), "(null)");
}

TEST(GenSourceRootRelative, RelativeNamesAreJoinedToTheCurrentDirectoryUnlessUnresolved) {
  TempDir tmp;
  const std::string a = tmp.mkdirs("src/a");
  testsupport::ScopedCwd back;
  ASSERT_EQ(V_chdir(a.c_str()), 0);  // also empties the current-directory cache
  std::string root = a;
  // data() supplies the writable pointer the interface wants, so root must outlive the array and
  // must not be resized.
  char *roots[] = {root.data(), nullptr};
  int index = 99;
  // The directory "sub" was not created, yet "sub/../x.c" still reduces to "x.c" below the current
  // directory.
  EXPECT_EQ(take(gen_source_root_relative("sub/../x.c", &index, roots, nullptr, 1, 0)), "x.c");
  EXPECT_EQ(index, 0);
  // The final argument 1 marks the roots as unresolved: the name stays relative and cannot match
  // an absolute root.
  EXPECT_EQ(gen_source_root_relative("x.c", &index, roots, nullptr, 1, 1), nullptr);
  EXPECT_EQ(index, -1);
  // The process-wide list resolved its entries: relative names are joined.
  gen_set_source_roots(a.c_str(), 0);
  EXPECT_EQ(take(gen_find_source_root("x.c", &index)), "x.c");
  EXPECT_EQ(index, 0);
  // Entries added as written leave relative names as they are.
  gen_add_source_roots("src", 0, 0, nullptr, nullptr);
  // "src" is stored as written, so the name has to begin with that text; a bare "x.c" no longer
  // matches, although the same name did a moment ago.
  EXPECT_EQ(take(gen_find_source_root("src/x.c", &index)), "x.c");
  EXPECT_EQ(gen_find_source_root("x.c", &index), nullptr);
  // There is no fixture here, so the shared state has to be cleared by hand.
  gen_free_source_roots();
  gen_progdir_internal::reset();
}

TEST(GenSourceRootRelative, ViewPathAnswersWhenAskedAndActive) {
  TempDir tmp;
  const std::string work = tmp.mkdirs("work/src");
  tmp.mkdirs("base/src");
  gen_set_source_roots("/elsewhere", 0);
  int *flag = gen_source_roots_use_viewpath();
  ASSERT_NE(flag, nullptr);
  // The flag is expected to be on by default; it takes effect only while view paths are active, as
  // the next lookup shows.
  EXPECT_EQ(*flag, 1);
  int index = 99;
  // View paths are off: the list answers.
  EXPECT_EQ(take(gen_find_source_root("/elsewhere/f", &index)), "f");
  EXPECT_EQ(index, 0);

  testsupport::ScopedNodeList nodes(tmp.file("work") + ";" + tmp.file("base"), work);
  ASSERT_TRUE(nodes.entered());
  {
    testsupport::ScopedViewPath viewpath(2);
    ASSERT_EQ(gen_viewpath_active(), 1);
    // The answer is now relative to the view path's node, so the part "src/" appears in front of
    // the name.
    EXPECT_EQ(take(gen_find_source_root("x.c", &index)), "src/x.c");
    EXPECT_EQ(index, 0);
    // An active view path replaces the list instead of supplementing it: the root that matched
    // above is not consulted. The index is 0 even though the result is NULL, unlike the -1 of a
    // failed list lookup.
    EXPECT_EQ(gen_find_source_root("/elsewhere/f", &index), nullptr);
    EXPECT_EQ(index, 0);
  }
  gen_free_source_roots();
}

}  // namespace
