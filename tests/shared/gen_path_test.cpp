/*
 * Pins down the lexical path functions: folding, joining, splitting, extensions, containment,
 * relative and full paths, and root tests. Most tests walk a table of inputs and expected texts;
 * functions that return a new string go through a helper that copies and frees it, so NULL and
 * empty text stay distinct. The separator and the platform path table are process-wide state, so a
 * test that changes one puts it back before it ends. Tests that need a working directory set up a
 * temporary one first.
 */
#include "shared/gen_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "platform/path.h"
#include "shared/indgen.h"
#include "support/test_support.h"

namespace {

// Takes ownership of a new result: its text, or nullopt for NULL.
std::optional<std::string> take(char *p) {
  if (!p) return std::nullopt;
  // The text has to be copied before gen_free, since the returned string outlives the buffer.
  std::string s(p);
  gen_free(p);
  return s;
}

// Gives the expected side the same type as take, so an expected NULL does not match an empty
// string.
std::optional<std::string> want(const char *s) { return s ? std::optional<std::string>(s) : std::nullopt; }

// Normalisation edits its argument in place, so the literal is first copied into a writable
// buffer.
std::optional<std::string> normalized(const char *in, int native) {
  if (!in) return std::nullopt;
  std::string buf(in);
  gen_normalize_path_ex(buf.data(), native);
  // Rebuilt from the C string because folding moves the terminator but not buf.size():
  // "a/./b/../c" keeps size 10 although its text is now "a/c".
  return std::string(buf.c_str());
}

using testsupport::currentDir;

using testsupport::InTempDir;

// A character that is neither slash nor backslash is ignored and the earlier choice stays, which
// is why 'x' and ':' change nothing.
TEST(GenPath, SeparatorIsSlashAndTakesOnlySeparators) {
  EXPECT_EQ(gen_path_separator, '/');
  gen_set_path_separator('x');
  EXPECT_EQ(gen_path_separator, '/');
  gen_set_path_separator('\\');
  EXPECT_EQ(gen_path_separator, '\\');
  gen_set_path_separator(':');
  EXPECT_EQ(gen_path_separator, '\\');
  // Later tests expect '/' in their results, so the shared setting has to be restored.
  gen_set_path_separator('/');
  EXPECT_EQ(gen_path_separator, '/');
}

// A ".." removes the component before it. In a relative path the surplus ones stay, so "a/../../b"
// becomes "../b"; below a root they are dropped, so "/../a" becomes "/a". Folding everything away
// leaves an empty string, not ".".
TEST(GenPath, NormalisationFoldsDotsAndSeparators) {
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {
      {"a/./b/../c", "a/c"},
      {"a//b", "a/b"},
      {"../a", "../a"},
      {"a/../../b", "../b"},
      {"/../a", "/a"},
      {"/..", "/"},
      {"a/b/..", "a"},
      {"a/..", ""},
      {"a/./b/", "a/b/"},  // a trailing separator the caller wrote stays
      {"./x", "./x"},
      {"a/b/", "a/b/"},
      {"c:/x", "C:/x"},
      {"//server/share/../x", "//server/x"},  // the server belongs to the root
      {"//server/../../x", "//server/x"},
      {"C:/../x", "C:/x"},
      {"./../a", "../a"},
      {"a/b/./.", "a/b"},
      {"a\\.\\b", "a/b"},  // backslashes read as separators, written as '/'
      {"c:\\x\\..\\y", "C:/y"},
      {"\\\\server\\share\\..\\x", "//server/x"},
      {"", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(normalized(c.in, 1), want(c.out)) << c.in;
  char *null_path = nullptr;
  EXPECT_EQ(gen_normalize_path(null_path), nullptr);
}

// With native 0 only '/' separates and the drive letter keeps its case. In "x\\y/../z" the ".."
// therefore removes all of "x\\y" and leaves "z", while native mode removes only "y" and leaves
// "x/z".
TEST(GenPath, SlashModeKeepsBackslashesAndDrives) {
  EXPECT_EQ(normalized("a\\..\\b", 0), want("a\\..\\b"));
  EXPECT_EQ(normalized("x\\y/../z", 0), want("z"));  // "x\y" is one component
  EXPECT_EQ(normalized("x\\y/../z", 1), want("x/z"));
  EXPECT_EQ(normalized("c:/a/./b", 0), want("c:/a/b"));
  std::string buf = "a/./b";
  EXPECT_STREQ(gen_normalize_path_slash(buf.data()), "a/b");
  buf = "a\\.\\b";
  EXPECT_STREQ(gen_normalize_path_native(buf.data()), "a/b");
}

TEST(GenPath, BackslashSeparatorIsWrittenWhenChosen) {
  // Stays in force for the whole process until the last line of this test sets '/' again.
  gen_set_path_separator('\\');
  EXPECT_EQ(normalized("a/./b/../c", 1), want("a\\c"));
  EXPECT_EQ(normalized("a/b", 1), want("a\\b"));  // written even with nothing to fold
  EXPECT_EQ(normalized("a/b", 0), want("a/b"));   // slash mode writes nothing
  EXPECT_EQ(take(gen_pathcat("C:/dir", "sub/file")), want("C:\\dir\\sub\\file"));
  EXPECT_EQ(take(gen_fullpath("c:\\x\\..\\y")), want("C:\\y"));
  // Matching has to work whatever separator is chosen, even when neither argument uses it.
  EXPECT_EQ(gen_path_has_tail("/p/q/r", "q/r", 1), 1);
  EXPECT_EQ(take(gen_derived_path("out", "a.c", nullptr, "o")), want("out\\a.o"));
  gen_set_path_separator('/');
}

TEST(GenPath, StrmoveLeftShiftsTheRestOfTheString) {
  char buf[] = "abcdef";
  // Source and target overlap: "def" and its terminator move down two places over "bcd", turning
  // "abcdef" into "adef". The return value is the target.
  EXPECT_EQ(gen_strmove_left(buf + 1, buf + 3), buf + 1);
  EXPECT_STREQ(buf, "adef");
  // Moving a string onto itself must change nothing.
  gen_strmove_left(buf, buf);
  EXPECT_STREQ(buf, "adef");
}

// An absolute name replaces the directory, but "~" is treated as an ordinary component here. With
// a directory the result is folded, and a join that folds to nothing gives "." instead of an empty
// string. Without one the name comes back as written, and if both are absent the result is NULL.
TEST(GenPath, PathcatJoinsAndNormalises) {
  struct Case {
    const char *dir, *name, *out;
  } cases[] = {
      {"C:/dir", "sub/file", "C:/dir/sub/file"},
      {"C:\\dir", "sub\\file", "C:/dir/sub/file"},
      {"dir/", "x", "dir/x"},
      {"dir\\", "x", "dir/x"},
      {"a", "/x", "/x"},
      {"a", "C:x", "C:x"},
      {"a", "~/x", "a/~/x"},
      {"a", "~", "a/~"},
      {"a", "..", "."},
      {nullptr, "x", "x"},
      {nullptr, "a/./b", "a/./b"},  // not normalised without a dir
      {"", "a/./b", "a/./b"},
      {"a/./b", nullptr, "a/b"},
      {"a/./b", "", "a/b"},
      {nullptr, nullptr, nullptr},
      {"", nullptr, nullptr},
      {"/", "..", "/"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(take(gen_pathcat(c.dir, c.name)), want(c.out))
        << (c.dir ? c.dir : "NULL") << " + " << (c.name ? c.name : "NULL");
    EXPECT_EQ(take(gen_pathcat_flag(c.dir, c.name, 1)), want(c.out));
  }
}

// Differs from gen_pathcat in two ways: a name starting with the home form replaces the directory,
// and a directory with a null name is returned unfolded, so "a/./b" stays as it is.
TEST(GenPath, PathjoinTakesHomeFormsAsAbsolute) {
  struct Case {
    const char *dir, *name, *out;
  } cases[] = {
      {"a", "~/x", "~/x"},         {"a", nullptr, "a"}, {nullptr, nullptr, nullptr}, {"a/./b", nullptr, "a/./b"},
      {nullptr, "x/./y", "x/./y"}, {"a", "/x", "/x"},   {"a", "b/../c", "a/c"},      {"a", "~", "~"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(take(gen_pathjoin(c.dir, c.name)), want(c.out))
        << (c.dir ? c.dir : "NULL") << " + " << (c.name ? c.name : "NULL");
}

TEST(GenPath, ChainedJoinsFreeWhatTheyBuild) {
  EXPECT_EQ(take(gen_pathjoin3("a", "b", "c")), want("a/b/c"));
  // The home form in the middle discards "a", and "c" is then joined to what remains.
  EXPECT_EQ(take(gen_pathjoin3("a", "~/b", "c")), want("~/b/c"));
  EXPECT_EQ(take(gen_pathjoin_cat("a", "/b", "c")), want("/b/c"));
  // The last step follows the gen_pathcat rule, so "~/c" is appended here instead of replacing
  // "a/b".
  EXPECT_EQ(take(gen_pathjoin_cat("a", "b", "~/c")), want("a/b/~/c"));
  EXPECT_EQ(take(gen_pathjoin3_cat("a", "b", "~/c", "d")), want("~/c/d"));
  // The _free forms release dir (the sanitizer build reports a leak or a
  // double free otherwise).
  EXPECT_EQ(take(gen_pathcat_free(gen_pathcat("x", "y"), "z")), want("x/y/z"));
  // The directory must be released even though the name replaces it and none of its text reaches
  // the result.
  EXPECT_EQ(take(gen_pathjoin_free(gen_pathcat("x", "y"), "~/z")), want("~/z"));
  EXPECT_EQ(take(gen_pathjoin_free(nullptr, "z")), want("z"));
}

// The name loses its directory and last extension, then gains the suffix and the new extension:
// "src\\file.tar.gz" with "z" becomes "file.tar.z". A leading '.' on the extension is optional. A
// null extension adds nothing, while an empty one still writes the '.'.
TEST(GenPath, DerivedPathBuildsFromTheStem) {
  struct Case {
    const char *dir, *name, *suffix, *ext, *out;
  } cases[] = {
      {"out", "src/file.c", "_x", ".o", "out/file_x.o"},
      {"out", "src\\file.tar.gz", nullptr, "z", "out/file.tar.z"},
      {nullptr, "src/file.c", nullptr, "h", "file.h"},
      {nullptr, "file", "_s", nullptr, "file_s"},
      {"", "dir/a.c", "", nullptr, "a"},
      {"out/", "a.c", nullptr, "o", "out/a.o"},
      {"/", "a.c", nullptr, "o", "/a.o"},  // no network prefix "//a.o"
      {"d/./e", "n.c", nullptr, ".o", "d/e/n.o"},
      {"out", nullptr, nullptr, "ext", "out/ext"},
      {"out", "n.c", nullptr, "", "out/n."},
  };
  for (const Case &c : cases)
    EXPECT_EQ(take(gen_derived_path(c.dir, c.name, c.suffix, c.ext)), want(c.out)) << (c.name ? c.name : "NULL");
}

// The two tests part only at "~x", which is rooted but not absolute. A character followed by ':'
// is enough for both, so "C:x" and "1:" count without a separator.
TEST(GenPath, AbsoluteAndRootedForms) {
  struct Case {
    const char *p;
    int absolute, rooted;
  } cases[] = {
      {nullptr, 0, 0}, {"", 0, 0},   {"/x", 1, 1},  {"\\x", 1, 1}, {"C:x", 1, 1},
      {"C:/x", 1, 1},  {"1:", 1, 1}, {"~", 1, 1},   {"~/x", 1, 1}, {"~\\x", 1, 1},
      {"~x", 0, 1},    {"x", 0, 0},  {"./x", 0, 0}, {"x/y", 0, 0}, {"//s/x", 1, 1},
  };
  for (const Case &c : cases) {
    const char *name = c.p ? c.p : "NULL";
    EXPECT_EQ(gen_is_absolute(c.p), c.absolute) << name;
    EXPECT_EQ(gen_path_is_absolute(c.p), c.absolute) << name;
    EXPECT_EQ(gen_is_absolute_flag(c.p), c.absolute) << name;
    EXPECT_EQ(gen_is_rooted(c.p), c.rooted) << name;
  }
}

// gen_basename honours ':' only as part of a leading drive, while gen_filename splits at a later
// one too: "x/a:b" gives "a:b" and "b". The directory keeps its separator when that is the root,
// as in "/" and "C:/", and is NULL when the path names none.
TEST(GenPath, BaseFileAndDirectoryNames) {
  struct Case {
    const char *p, *base, *file, *dir;
  } cases[] = {
      {"a/b", "b", "b", "a"},
      {"/x", "x", "x", "/"},
      {"C:x", "x", "x", "C:"},
      {"C:/x", "x", "x", "C:/"},
      {"name", "name", "name", nullptr},
      {"a/b/", "", "", "a/b"},
      {"a:b", "b", "b", "a:"},
      {"x/a:b", "a:b", "b", "x/a:"},
      {"a\\b\\c", "c", "c", "a\\b"},
      {"/", "", "", "/"},
      {"", "", "", nullptr},
  };
  for (const Case &c : cases) {
    EXPECT_STREQ(gen_basename(c.p), c.base) << c.p;
    EXPECT_STREQ(gen_filename(c.p), c.file) << c.p;
    EXPECT_STREQ(gen_path_filename(c.p), c.file) << c.p;
    EXPECT_EQ(take(gen_dirname(c.p)), want(c.dir)) << c.p;
    EXPECT_EQ(take(gen_path_dirname(c.p)), want(c.dir)) << c.p;
  }
  const char *p = "dir/file";
  EXPECT_EQ(gen_basename(p), p + 4);  // a pointer into the argument
  EXPECT_EQ(gen_basename(nullptr), nullptr);
  EXPECT_EQ(gen_filename(nullptr), nullptr);
  EXPECT_EQ(gen_dirname(nullptr), nullptr);

  EXPECT_EQ(gen_is_basename("name"), 1);
  EXPECT_EQ(gen_is_basename("1:b"), 1);  // ':' only counts after a drive letter
  EXPECT_EQ(gen_is_basename("a:b"), 0);
  EXPECT_EQ(gen_is_basename("C:x"), 0);
  EXPECT_EQ(gen_is_basename("a/b"), 0);
  // An empty string holds no separator but is still not a base name.
  EXPECT_EQ(gen_is_basename(""), 0);
  EXPECT_EQ(gen_is_filename("a:b"), 0);
  EXPECT_EQ(gen_is_filename("ab"), 1);
  EXPECT_EQ(gen_path_is_filename(nullptr), 0);
  EXPECT_EQ(gen_basename_equal("d/a.c", "a.c"), 1);
  EXPECT_EQ(gen_basename_equal("d/A.c", "a.c"), 0);  // exact
  EXPECT_EQ(gen_basename_equal("d/", ""), 0);        // an empty base name never matches
  EXPECT_EQ(gen_basename_equal("d/a.c", nullptr), 0);
}

// For "/a/b" the component is "a" and the end pointer sits at offset 2, on the separator after it.
// For a lone "a" no separator follows, so the end is NULL.
TEST(GenPath, FirstComponent) {
  struct Case {
    const char *p, *first;
    int end;  // offset of gen_first_component_end, -1 for NULL
  } cases[] = {
      {"/a/b", "a", 2}, {"a/b", "a", 1},      {"C:/x", "C:", 2}, {"C:x", "C:", 2}, {"a", "a", -1},
      {"//a", "a", 1},  {"\\\\s\\x", "s", 3}, {"///", "", 2},    {"", "", -1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(take(gen_first_component(c.p)), want(c.first)) << c.p;
    const char *end = gen_first_component_end(c.p);
    // The pointer is turned into an offset so that NULL gets a value of its own, -1.
    EXPECT_EQ(end ? static_cast<int>(end - c.p) : -1, c.end) << c.p;
  }
  EXPECT_EQ(gen_first_component(nullptr), nullptr);
  EXPECT_EQ(gen_first_component_end(nullptr), nullptr);
}

// Numeric parts after "so" or "sa" are taken as a library version, so "lib.so.1.2" has the
// extension "so". Three of them are too many: "lib.so.1.2.3" yields "3". A '.' inside a directory
// name does not count, and "file." has an empty extension, not a missing one.
TEST(GenPath, ExtensionsAndVersionedLibraries) {
  struct Case {
    const char *name, *ext;
  } cases[] = {
      {"dir.d/file.TXT", "TXT"}, {"dir.d/file", nullptr}, {"lib.so.1.2", "so"}, {"lib.sa.2", "sa"}, {"x.1", "1"},
      {"libfoo.so.1", "so"},     {"lib.so.1.2.3", "3"},   {"lib1.2", "2"},      {"libx.so", "so"},  {"a.b.c", "c"},
      {"dir\\file.c", "c"},      {"C:file.h", "h"},       {"file.", ""},        {"d.x/", nullptr},  {nullptr, nullptr},
      {"abcde.12", "12"},        {"lib.sx.1", "1"},       {"a.12.3", "3"},      {"so.12.3", "3"},
  };
  for (const Case &c : cases) EXPECT_STREQ(gen_get_extension(c.name), c.ext) << (c.name ? c.name : "NULL");
  const char *n = "a/b.txt";
  EXPECT_EQ(gen_get_extension(n), n + 4);  // a pointer into the name

  // Case is ignored and the '.' in the wanted extension is optional; a null one only asks whether
  // there is an extension.
  EXPECT_EQ(gen_has_extension("a.C", ".c"), 1);
  EXPECT_EQ(gen_has_extension("a.C", nullptr), 1);
  EXPECT_EQ(gen_has_extension("a", nullptr), 0);
  EXPECT_EQ(gen_has_extension("a.c", "h"), 0);
  EXPECT_EQ(gen_has_extension("a.c", "..c"), 0);  // only one '.' is skipped
  EXPECT_EQ(gen_path_has_extension("lib.so.3", "so"), 1);

  EXPECT_EQ(gen_stem_length("a.b.c"), 3);
  EXPECT_EQ(gen_stem_length("abc"), 3);
  EXPECT_EQ(gen_stem_length("dir.d/file"), 3);  // the last '.' of the whole string
  // Directories and extensions are ignored, but the stems must agree in length and case.
  EXPECT_EQ(gen_same_stem("d/a.c", "e\\a.h"), 1);
  EXPECT_EQ(gen_same_stem("a.c", "ab.c"), 0);
  EXPECT_EQ(gen_same_stem("a.c", "A.c"), 0);
}

// A null extension removes the old one, while an empty one leaves a bare '.', so "a.c" turns into
// "a" or "a.". Only the last extension is replaced, and a '.' in a directory name is left alone.
// Without a name, the extension is returned without its '.'.
TEST(GenPath, ExtensionEditing) {
  EXPECT_EQ(take(gen_replace_extension("d.x/a.b.c", ".o")), want("d.x/a.b.o"));
  EXPECT_EQ(take(gen_replace_extension("d.x/a", "o")), want("d.x/a.o"));
  EXPECT_EQ(take(gen_replace_extension("d.x/a", nullptr)), want("d.x/a"));
  EXPECT_EQ(take(gen_replace_extension("d.x/a.c", nullptr)), want("d.x/a"));
  EXPECT_EQ(take(gen_replace_extension(nullptr, ".o")), want("o"));
  EXPECT_EQ(take(gen_replace_extension("a.c", "")), want("a."));
  EXPECT_EQ(take(gen_replace_extension(nullptr, nullptr)), want(nullptr));
  EXPECT_EQ(take(gen_add_extension("a.c", ".o")), want("a.c.o"));
  EXPECT_EQ(take(gen_add_extension(nullptr, ".o")), want("o"));
  EXPECT_EQ(take(gen_add_extension("a", nullptr)), want("a"));
  EXPECT_EQ(take(gen_basename_replace_extension("d.x/a.b", "o")), want("a.o"));
  // The drive counts as a directory part and is dropped along with the old extension.
  EXPECT_EQ(take(gen_basename_replace_extension("C:prog.exe", ".gsw")), want("prog.gsw"));
}

// Without a value in the variable the extension is "sym". A given value works with or without its
// '.', and the directory part of the program name is kept.
TEST(GenPath, SymbolFileNameFollowsQuilnsym) {
  {
    testsupport::ScopedEnv env("QUILNSYM", std::nullopt);
    EXPECT_EQ(take(gen_symbol_file_name("prog.exe")), want("prog.sym"));
  }
  {
    testsupport::ScopedEnv env("QUILNSYM", "");
    EXPECT_EQ(take(gen_symbol_file_name("d/prog.exe")), want("d/prog.sym"));
  }
  for (const char *v : {".dbg", "dbg"}) {
    testsupport::ScopedEnv env("QUILNSYM", std::string(v));
    EXPECT_EQ(take(gen_symbol_file_name("prog.exe")), want("prog.dbg")) << v;
  }
}

// Comparison ignores case, and NULL equals only NULL, not an empty string. Two bare names share a
// directory because neither has one, whereas "C:a" and "D:a" differ by drive.
TEST(GenPath, EqualityAndSameDirectory) {
  EXPECT_EQ(gen_path_equal("C:/A", "c:/a"), 1);
  EXPECT_EQ(gen_path_equal(nullptr, nullptr), 1);
  EXPECT_EQ(gen_path_equal(nullptr, ""), 0);
  EXPECT_EQ(gen_path_equal("a", "ab"), 0);
  EXPECT_EQ(gen_path_same_dir("d/a.c", "D/b.c"), 1);
  EXPECT_EQ(gen_path_same_dir("d/x/a", "d/y/a"), 0);
  EXPECT_EQ(gen_path_same_dir("a.c", "b.c"), 1);
  EXPECT_EQ(gen_path_same_dir("d/a", "d/a"), 1);
  EXPECT_EQ(gen_path_same_dir("C:a", "D:a"), 0);
  EXPECT_EQ(gen_path_same_dir("d/a", nullptr), 0);
}

// A child lies directly in the directory; within accepts greater depth. "C:/a/b:c" is within but
// no child, since ':' also splits the rest. A directory is not inside itself unless both are
// written with a trailing separator, and "C:/ab" does not count as inside "C:/a".
TEST(GenPath, ContainmentTests) {
  struct Case {
    const char *dir, *p;
    int child, within;
  } cases[] = {
      {"C:/a", "C:/A/b", 1, 1},  {"C:/a", "C:/a/b/c", 0, 1},  {"C:/a", "C:/ab", 0, 0},
      {"C:/a/", "C:/a/", 1, 1},  {"C:/a", "C:/a", 0, 0},      {"C:/a", "C:/a//b", 1, 1},
      {"C:/a/", "C:/a/b", 1, 1}, {"C:/a", "C:/a/b:c", 0, 1},  {"", "x", 1, 0},
      {"", "/x", 1, 1},          {"C:/a/b", "C:/a", 0, 0},    {nullptr, "x", 0, 0},
      {"x", nullptr, 0, 0},      {"C:\\a", "c:\\A\\b", 1, 1},
  };
  for (const Case &c : cases) {
    // The label is built with explicit checks because a std::string must not be constructed from a
    // null pointer.
    std::string what = std::string(c.dir ? c.dir : "NULL") + " / " + (c.p ? c.p : "NULL");
    EXPECT_EQ(gen_path_is_child(c.dir, c.p), c.child) << what;
    EXPECT_EQ(gen_path_is_within(c.dir, c.p), c.within) << what;
  }
}

// The tail must start at a component boundary, so "/p/xq/r" does not end in "q/r". A leading "./"
// or "../" on the tail is skipped, and cs 0 makes the match ignore case.
TEST(GenPath, TailMatchesWholeComponents) {
  struct Case {
    const char *path, *tail;
    int cs, result;
  } cases[] = {
      {"/p/q/r", "q/r", 1, 1},  {"/p/xq/r", "q/r", 1, 0},  {"q/r", "/p/q/r", 1, 0},    {"/p/Q/r", "q/r", 1, 0},
      {"/p/Q/r", "q/r", 0, 1},  {"/p/q/r", "./q/r", 1, 1}, {"/p/q/r", "../q/r", 1, 1}, {"\\p\\q\\r", "q\\r", 1, 1},
      {"p/q/r", "p/q/r", 1, 1}, {"/p/q/./r", "q/r", 1, 1}, {"/p/q/r", "r", 1, 1},      {"/p/q/r", nullptr, 1, 0},
      {nullptr, "r", 1, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(gen_path_has_tail(c.path, c.tail, c.cs), c.result)
        << (c.path ? c.path : "NULL") << " tail " << (c.tail ? c.tail : "NULL");
}

TEST(GenPath, RelativePaths) {
  struct Case {
    const char *from, *to;
    // Limits how many ".." steps the result may contain; needing more gives NULL.
    int max_depth;
    const char *out;
  } cases[] = {
      {"C:/a/b", "C:/a/c/d", 5, "../c/d"},
      {"C:/a", "C:/a/c", 5, "c"},
      {"C:/a", "C:/a", 5, "."},
      {"C:/a/b/", "C:/a/c", 5, "../c"},
      {"C:/a/b/c", "C:/a/x", 1, nullptr},
      {"C:/a/b/c", "C:/a/x", 2, "../../x"},
      {"C:/a/b/c/d", "C:/a/x", 5, "../../../x"},
      {"C:/a/b/c/d/e", "C:/a/x/y", 4, "../../../../x/y"},
      {"C:/a/b", "C:/a", 5, ".."},
      {"//s/sh/a", "//s/sh/b", 5, "../b"},
      {"C:/a/b", "C:/a/b/c", 0, "c"},  // depth 0: descendants only
      {"C:/a/b", "C:/a/c", 0, nullptr},
      {"/x", "/y", 5, nullptr},
      {"C:/a", "D:/a", 5, nullptr},
      {"c:\\A\\b", "C:/a/c", 5, "../c"},
      {"C:/ab", "C:/a", 5, "../a"},
      {"C:/a/", "C:/a/b", 5, "b"},
      {"C:/a/x", "C:/a//b", 5, "../b"},
      {"a/b", "a/c", 5, nullptr},  // not absolute: nothing common
      {nullptr, "C:/a", 5, nullptr},
      {"C:/a", nullptr, 5, nullptr},
  };
  // From "C:/a/b/c" to "C:/a/x" the common part is "C:/a". The leftover "b/c" costs two steps,
  // giving "../../x", so a limit of 2 succeeds and 1 fails. Sharing only the leading '/' is not
  // enough, hence NULL for "/x" and "/y".
  for (const Case &c : cases)
    EXPECT_EQ(take(gen_relative_path(c.from, c.to, 0, c.max_depth)), want(c.out))
        << (c.from ? c.from : "NULL") << " -> " << (c.to ? c.to : "NULL") << " depth " << c.max_depth;
}

TEST(GenPath, RelativePathResolvesThroughFullPaths) {
  InTempDir here;
  // As written, these names are not absolute and have nothing in common; with the third argument
  // set to 1 they are retried as full paths.
  EXPECT_EQ(take(gen_relative_path("a/b", "a/c/d", 0, 5)), want(nullptr));
  EXPECT_EQ(take(gen_relative_path("a/b", "a/c/d", 1, 5)), want("../c/d"));
  // Mixed forms meet once "a" is expanded: both then start with the working directory followed by
  // "/a", which leaves "x".
  EXPECT_EQ(take(gen_relative_path("a", (currentDir() + "/a/x").c_str(), 1, 5)), want("x"));
  // Resolving is a second try only: a pair that works as written is kept.
  EXPECT_EQ(take(gen_relative_path("C:/a", "C:/a/b", 1, 5)), want("b"));
}

// On success both pointers are moved forward inside their own strings, past the shared
// directories; nothing is copied. On failure they stay where they were, so a caller can go on
// using the original paths.
TEST(GenPath, StripCommonDirsAndDepth) {
  const char *from = "C:/a/b", *to = "C:/a/c";
  EXPECT_EQ(gen_strip_common_dirs(&from, &to), 1);
  EXPECT_STREQ(from, "b");
  EXPECT_STREQ(to, "c");
  from = "/x";
  to = "/y";
  EXPECT_EQ(gen_strip_common_dirs(&from, &to), 0);  // a single leading '/' is not common
  EXPECT_STREQ(from, "/x");
  from = "a/b";
  to = "a/c";
  EXPECT_EQ(gen_strip_common_dirs(&from, &to), 0);  // both must be absolute
  EXPECT_STREQ(from, "a/b");

  // Depth counts components, so a trailing separator adds nothing and "a/b/" is 2. A leading one
  // adds nothing before a name either, yet "/" alone counts as 1.
  struct Case {
    const char *p;
    int depth;
  } cases[] = {{nullptr, 0}, {"", 0},  {"a", 1},  {"a/b", 2},    {"a/b/", 2},
               {"b/", 1},    {"/", 1}, {"/a", 1}, {"a\\b\\c", 3}};
  for (const Case &c : cases) EXPECT_EQ(gen_path_depth(c.p), c.depth) << (c.p ? c.p : "NULL");
}

TEST(GenPath, FullPathOfRelativeNameIsAbsoluteAndLexical) {
  InTempDir here;
  // Read after the temporary directory is in place, since the expected results are built from it.
  const std::string base = currentDir();
  ASSERT_EQ(base[0], '/');
  // A link is not followed: "link/.." is the temporary directory itself,
  // not the parent of the link's target.
  std::string target = here.dir().mkdirs("deep/target");
  // The relative link name puts the link in the working directory, where "link/../z" looks for it.
  ASSERT_EQ(symlink(target.c_str(), "link"), 0);
  struct Case {
    const char *in;
    std::string out;
  } cases[] = {
      {"x", base + "/x"},
      {"sub/../x/./y", base + "/x/y"},
      {"link/../z", base + "/z"},
      {"missing\\dir\\file", base + "/missing/dir/file"},
      {"a/b/", base + "/a/b/"},
      {".", base},
      {"../../../../../../../../../../..", "/"},
  };
  // Climbing past the top stops at "/", which the long run of ".." steps checks. A trailing
  // separator survives in "a/b/", but "." gives the base without one.
  for (const Case &c : cases) EXPECT_EQ(take(gen_fullpath(c.in)), want(c.out.c_str())) << c.in;
  struct stat st;
  // lstat does not follow links, so even a dangling link named "missing" would be noticed.
  EXPECT_NE(lstat("missing", &st), 0);  // nothing was created or needed
}

// Drive forms are taken from the drive root, so "c:x" becomes "C:/x". For network paths the share
// is part of the root: "//server/share/../x" keeps "share", while plain normalisation of the same
// text gives "//server/x".
TEST(GenPath, FullPathOfRootedForms) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"c:\\x\\..\\y", "C:/y"},
      {"C:/..", "C:/"},
      {"c:", "C:/"},
      {"c:x", "C:/x"},
      {"/a/b/../c", "/a/c"},
      {"/../a", "/a"},
      {"/:x/../y", "/y"},
      {"\\a\\.\\b\\", "/a/b/"},
      {"//server/share/../x", "//server/share/x"},  // a full path never leaves its share
      {"\\\\server\\share", "//server/share"},
      {"\\\\server\\share\\", "//server/share/"},
      {"//server/share/a/../..", "//server/share"},
      {"", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(take(gen_fullpath(c.in)), want(c.out)) << c.in;
  EXPECT_EQ(gen_fullpath(nullptr), nullptr);
}

// Matches the getcwd signature and reports failure the way the real call does, with NULL and errno
// set.
char *failing_getcwd(char *, size_t) {
  errno = EACCES;
  return nullptr;
}

TEST(GenPath, FullPathFallsBackToTheInputWithoutCurrentDirectory) {
  // Replaces the entry for the whole process, so the reset at the end of this test must run before
  // others ask for the working directory.
  plat_path_table()->getcwd = failing_getcwd;
  // The input comes back unfolded, since a relative path cannot be completed here.
  EXPECT_EQ(take(gen_fullpath("a/../b")), want("a/../b"));
  EXPECT_EQ(take(gen_fullpath("/a/../b")), want("/b"));  // needs no current directory
  // Neither name can be made absolute, so even the retry through full paths finds nothing in
  // common.
  EXPECT_EQ(take(gen_relative_path("a", "a/b", 1, 5)), want(nullptr));
  plat_path_reset();
}

TEST(GenPath, RootPaths) {
  struct Case {
    const char *p;
    // Only the first n characters are judged, so "C:\\x" is a root for n = 3 and not for n = 4. A
    // share root needs both server and share: "\\\\srv\\share" has 2 + 3 + 1 + 5 = 11 characters,
    // and one trailing separator is still accepted. A lone "/" is no root by this test.
    int n, root;
  } cases[] = {
      {"C:", 2, 1},
      {"C:\\", 3, 1},
      {"c:/", 3, 1},
      {"C:\\x", 3, 1},
      {"C:x", 3, 0},
      {"C:\\x", 4, 0},
      {"C:", 3, 1},
      {"\\\\srv\\share", 11, 1},
      {"\\\\srv\\share\\", 12, 1},
      {"\\\\srv\\", 6, 0},
      {"\\\\srv\\share\\x", 13, 0},
      {"//srv/share", 11, 1},
      {"\\\\srv", 5, 0},
      {"\\\\\\share", 8, 0},
      {"\\\\srv\\share\\x", 11, 1},
      {"/", 1, 0},
      {"x", 2, 0},
      {nullptr, 2, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(gen_is_root_path(c.p, c.n), c.root) << (c.p ? c.p : "NULL") << " " << c.n;
  EXPECT_STREQ(gen_curdir_name(), ".");
}

}  // namespace

TEST(GenCurrentDir, IsTheProcessWorkingDirectoryInANewBufferEachCall) {
  InTempDir in;
  const std::string expected = currentDir();
  // Guards the comparison below, which would prove little if the helper had returned nothing.
  ASSERT_FALSE(expected.empty());
  char *first = gen_current_dir();
  char *second = gen_current_dir();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(std::string(first), expected);
  EXPECT_STREQ(second, first);
  // Both buffers must still be held at this point; had the first been freed earlier, the allocator
  // could hand out the same address again.
  EXPECT_NE(first, second);
  // Each call gives the caller a buffer of its own, so both have to be released.
  gen_free_hook(first);
  gen_free_hook(second);
}
