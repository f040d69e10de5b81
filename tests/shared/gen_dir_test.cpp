// Directory iteration over temporary trees: opening, the filters for
// files, directories, dot entries, version-control directories and
// extensions, listing, finding a file in a tree, file times and the quiet
// existence test.
#include "shared/gen_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/dir.h"
#include "platform/filetime.h"
#include "platform/path.h"
#include "shared/indgen.h"
#include "support/c_strings.h"
#include "support/fault_injection.h"
#include "support/test_support.h"

namespace {

using testsupport::TempDir;
using testsupport::take;

using Names = std::set<std::string>;

// The names gen_readdir returns, with the record's view of each checked.
Names read_all(gen_dir *d, const std::string &dir) {
  Names names;
  while (const char *name = gen_readdir(d)) {
    // Both sides are pointers, so this asks for the same address and not merely for equal text.
    EXPECT_EQ(d->entry_name, name);
    std::string expected_path = dir.empty() ? name : dir + "/" + name;
    // The dot entries are resolved in the record's path instead of being appended: in /tmp/t, "."
    // has the path /tmp/t and ".." has /tmp.
    if (strcmp(name, ".") == 0) expected_path = dir.empty() ? "." : dir;
    if (strcmp(name, "..") == 0) expected_path = dir.substr(0, dir.rfind('/'));
    EXPECT_EQ(std::string(d->entry_path), expected_path);
    // stat follows links, so a link to a directory is expected to be marked as a directory.
    struct stat st;
    EXPECT_EQ(stat((dir.empty() ? std::string(name) : dir + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(d->entry_is_dir, S_ISDIR(st.st_mode) ? 1 : 0) << name;
    // insert reports false for a name already in the set, which catches an entry returned twice.
    EXPECT_TRUE(names.insert(name).second) << name;
  }
  return names;
}

// a.txt, b.TXT, c.h and the directories CVS, .svn and sub.
class DirTree : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.write("a.txt", "a");
    tmp_.write("b.TXT", "b");
    tmp_.write("c.h", "c");
    tmp_.mkdirs("CVS");
    tmp_.mkdirs(".svn");
    tmp_.mkdirs("sub");
  }
  // Some tests replace entries of the directory table, which is shared by the whole process.
  void TearDown() override { plat_dir_reset(); }
  const std::string &dir() const { return tmp_.path(); }
  TempDir tmp_;
};

// Filters for files and for directories work independently: the extension rows still return the
// directories. A dot entry counts as a directory, so in the last row skip_dirs removes "." and
// ".." although skip_dots is 0.
TEST_F(DirTree, FiltersOverATree) {
  struct Case {
    const char *what;
    unsigned char skip_files;
    // Matches without regard to case and with or without the leading dot: "txt" and ".TxT" both
    // select a.txt and b.TXT.
    const char *extension;
    unsigned char skip_dirs, skip_dots, skip_vcs;
    Names names;
  } cases[] = {
      {"defaults", 0, nullptr, 0, 1, 0, {"a.txt", "b.TXT", "c.h", "CVS", ".svn", "sub"}},
      {"extension", 0, "txt", 0, 1, 0, {"a.txt", "b.TXT", "CVS", ".svn", "sub"}},
      {"extension with dot", 0, ".TxT", 0, 1, 0, {"a.txt", "b.TXT", "CVS", ".svn", "sub"}},
      {"version control", 0, nullptr, 0, 1, 1, {"a.txt", "b.TXT", "c.h", "sub"}},
      {"no directories", 0, "txt", 1, 1, 0, {"a.txt", "b.TXT"}},
      {"no files", 1, nullptr, 0, 1, 1, {"sub"}},
      {"dot entries", 1, nullptr, 0, 0, 0, {".", "..", "CVS", ".svn", "sub"}},
      {"nothing", 1, nullptr, 1, 0, 0, {}},
  };
  for (const Case &c : cases) {
    gen_dir d;
    ASSERT_EQ(gen_opendir(&d, dir().c_str()), 1);
    // The filters are set after opening, because gen_opendir puts the record's fields at their
    // defaults.
    gen_dir_filter_files(&d, c.skip_files, c.extension);
    gen_dir_filter_dirs(&d, c.skip_dirs, c.skip_dots, c.skip_vcs);
    EXPECT_EQ(read_all(&d, dir()), c.names) << c.what;
    EXPECT_EQ(gen_readdir(&d), nullptr);  // stays at its end
    gen_closedir(&d);
    // Closing clears the record's directory, which is what makes a second close harmless.
    EXPECT_EQ(d.directory, nullptr);
  }
}

// The comparison respects case, so "cvs" is returned while "CVS" is dropped, and the filter looks
// at the type of the entry as well as at its name.
TEST_F(DirTree, VersionControlNamesAreExactAndOnlyForDirectories) {
  tmp_.mkdirs("cvs");
  tmp_.write("x/.svn", "");  // a file of that name is not skipped
  gen_dir d;
  ASSERT_EQ(gen_opendir(&d, tmp_.file("x").c_str()), 1);
  gen_dir_filter_dirs(&d, 0, 1, 1);
  EXPECT_EQ(read_all(&d, tmp_.file("x")), Names{".svn"});
  gen_closedir(&d);
  ASSERT_EQ(gen_opendir(&d, dir().c_str()), 1);
  gen_dir_filter_dirs(&d, 0, 1, 1);
  gen_dir_filter_files(&d, 1, nullptr);
  EXPECT_EQ(read_all(&d, dir()), (Names{"cvs", "sub", "x"}));
  gen_closedir(&d);
}

// Every filter is switched on here, yet the raw call returns files, directories and dot entries
// alike. It also leaves entry_name and entry_path null, so callers have to use the returned name.
TEST_F(DirTree, RawReadingReturnsEverything) {
  gen_dir d;
  ASSERT_EQ(gen_opendir(&d, dir().c_str()), 1);
  gen_dir_filter_files(&d, 1, "none");
  gen_dir_filter_dirs(&d, 1, 1, 1);
  Names names;
  while (const char *name = gen_readdir_raw(&d)) names.insert(name);
  EXPECT_EQ(names, (Names{".", "..", "a.txt", "b.TXT", "c.h", "CVS", ".svn", "sub"}));
  EXPECT_EQ(d.entry_name, nullptr);
  EXPECT_EQ(d.entry_path, nullptr);
  gen_closedir(&d);
}

TEST_F(DirTree, OpeningAFileOrNothingFails) {
  gen_dir d;
  // Filling the record with a junk pattern shows that gen_opendir sets these fields even when it
  // fails. Reading and closing such a record is therefore defined.
  memset(&d, 0x5a, sizeof d);
  EXPECT_EQ(gen_opendir(&d, tmp_.file("a.txt").c_str()), 0);
  EXPECT_EQ(d.directory, nullptr);
  EXPECT_EQ(d.find_handle, -1);
  EXPECT_EQ(d.extension, nullptr);
  EXPECT_EQ(gen_readdir(&d), nullptr);
  gen_closedir(&d);
  EXPECT_EQ(gen_opendir(&d, tmp_.file("missing").c_str()), 0);
  EXPECT_EQ(gen_opendir(&d, nullptr), 0);
  gen_closedir(&d);
  gen_closedir(&d);  // closing twice is harmless
}

// With an empty path the entry's path is the bare name. A separator put in front of it would turn
// "inner.c" into "/inner.c", a file in the root directory.
TEST_F(DirTree, EmptyPathIteratesTheCurrentDirectory) {
  testsupport::ScopedCwd in_sub(tmp_.file("sub"));
  ASSERT_TRUE(in_sub.entered());
  tmp_.write("sub/inner.c", "");
  gen_dir d;
  ASSERT_EQ(gen_opendir(&d, ""), 1);
  EXPECT_EQ(read_all(&d, ""), Names{"inner.c"});
  gen_closedir(&d);
}

TEST_F(DirTree, OptionsAreStored) {
  gen_dir d;
  ASSERT_EQ(gen_opendir(&d, dir().c_str()), 1);
  // Dot entries are skipped unless the caller asks for them through gen_dir_filter_dirs.
  EXPECT_EQ(d.skip_dots, 1);
  EXPECT_EQ(d.option2, 0);
  gen_dir_set_option1(&d, 7);
  gen_dir_set_option2(&d, 9);
  EXPECT_EQ(d.option1, 7);
  EXPECT_EQ(d.option2, 9);
  gen_dir_filter_files(&d, 0, "a");
  gen_dir_filter_files(&d, 0, "txt");  // replaces the earlier filter
  EXPECT_STREQ(d.extension, "txt");
  gen_closedir(&d);
}

// The entry type is that of the link's target: to_sub passes as a directory, to_a is dropped with
// the files, and a link that leads nowhere does not pass as a directory.
TEST_F(DirTree, LinksCountAsWhatTheyLeadTo) {
  ASSERT_EQ(symlink(tmp_.file("sub").c_str(), tmp_.file("to_sub").c_str()), 0);
  ASSERT_EQ(symlink(tmp_.file("a.txt").c_str(), tmp_.file("to_a").c_str()), 0);
  ASSERT_EQ(symlink(tmp_.file("nowhere").c_str(), tmp_.file("dangling").c_str()), 0);
  gen_dir d;
  ASSERT_EQ(gen_opendir(&d, dir().c_str()), 1);
  gen_dir_filter_files(&d, 1, nullptr);
  gen_dir_filter_dirs(&d, 0, 1, 1);
  Names names;
  while (const char *name = gen_readdir(&d)) names.insert(name);
  EXPECT_EQ(names, (Names{"sub", "to_sub"}));
  gen_closedir(&d);
}

TEST_F(DirTree, ReadErrorEndsTheIteration) {
  // Static, since the replacement is a plain function and cannot capture; it is set to 0 below so
  // that a repeated run of the test starts from a clean count.
  static int reads;
  reads = 0;
  plat_dir_table()->next = [](void *, plat_dir_entry *) -> int {
    ++reads;
    errno = EIO;
    return -1;
  };
  gen_dir d;
  ASSERT_EQ(gen_opendir(&d, dir().c_str()), 1);
  EXPECT_EQ(gen_readdir(&d), nullptr);
  gen_closedir(&d);
  // One failed read ends the iteration; a second attempt on the same entry could loop for as long
  // as the error lasts.
  EXPECT_EQ(reads, 1);
  // Puts the real next function back, so that the second half tests a failing open alone.
  plat_dir_reset();
  plat_dir_table()->open = [](const char *) -> void * {
    errno = EACCES;
    return nullptr;
  };
  // gen_opendir still returns 1 when the table's open fails. The failure shows as an iteration
  // without entries, and asking again gives the same result.
  ASSERT_EQ(gen_opendir(&d, dir().c_str()), 1);
  EXPECT_EQ(gen_readdir(&d), nullptr);
  EXPECT_EQ(gen_readdir(&d), nullptr);
  gen_closedir(&d);
}

// The handle tells the two ways of stopping apart: after a full listing it is still set, and after
// an error part way it is PLAT_DIR_NONE. A null name alone does not distinguish them, so errno is
// checked too.
TEST_F(DirTree, AListingThatFailsPartWayReleasesItsHandleWhileTheEndKeepsIt) {
  gen_dir d;
  ASSERT_EQ(gen_opendir(&d, dir().c_str()), 1);
  while (gen_readdir_raw(&d)) {
  }
  EXPECT_NE(d.find_handle, PLAT_DIR_NONE);  // read to its end
  gen_closedir(&d);

  testsupport::FaultSite site;
  testsupport::ScopedTableFault<plat_dir_table, &plat_dir_ops::next> next(site, EIO);
  // The first read goes through and the second fails with EIO.
  site.failNth(2);
  ASSERT_EQ(gen_opendir(&d, dir().c_str()), 1);
  EXPECT_NE(gen_readdir_raw(&d), nullptr);
  // Cleared so that the EIO seen below must come from the next call.
  errno = 0;
  EXPECT_EQ(gen_readdir_raw(&d), nullptr);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(d.find_handle, PLAT_DIR_NONE);  // read in part
  EXPECT_EQ(gen_readdir_raw(&d), nullptr);  // and it stays at its end
  // Three calls were made but just two reads reached the table: the last one returned null without
  // touching the released handle.
  EXPECT_EQ(site.calls(), 2);
  gen_closedir(&d);
}

// ---- Listing -------------------------------------------------------------------------

TEST(GenListdir, EveryEntryAndANullSlot) {
  TempDir tmp;
  // The listing gives full paths, with the dot entries resolved: "." is the directory itself and
  // ".." its parent.
  std::vector<std::string> expected = {tmp.path(), tmp.path().substr(0, tmp.path().rfind('/'))};
  // 38 files and the two dot entries: 40 entries, past the first 32 slots.
  for (int i = 0; i < 38; ++i) expected.push_back(tmp.write("f" + std::to_string(i), ""));
  char **list = nullptr;
  ASSERT_EQ(gen_listdir(tmp.path().c_str(), &list), 40);
  ASSERT_NE(list, nullptr);
  std::vector<std::string> got;
  // The array and its strings are separate allocations, so the strings are released one by one and
  // the array after them.
  for (int i = 0; i < 40; ++i) got.push_back(take(list[i]));
  EXPECT_EQ(list[40], nullptr);
  gen_free(list);
  // The order of a directory's entries is up to the file system, so both lists are sorted before
  // they are compared.
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
  // Without a place for the list the call just counts the entries.
  EXPECT_EQ(gen_listdir(tmp.path().c_str(), nullptr), 40);
}

// An empty directory still gives a count of 2, so callers cannot take 0 to mean empty; 0 means
// that nothing could be listed.
TEST(GenListdir, EmptyDirectoryHoldsTheDotEntries) {
  TempDir tmp;
  char **list = nullptr;
  ASSERT_EQ(gen_listdir(tmp.path().c_str(), &list), 2);
  EXPECT_EQ(list[2], nullptr);
  for (int i = 0; i < 2; ++i) gen_free(list[i]);
  gen_free(list);
}

TEST(GenListdir, NoDirectoryGivesNothing) {
  TempDir tmp;
  // A non-null junk value, so that a null seen afterwards must have been stored by the failing
  // call.
  char **list = reinterpret_cast<char **>(1);
  EXPECT_EQ(gen_listdir(tmp.write("f", "").c_str(), &list), 0);
  EXPECT_EQ(list, nullptr);
  list = reinterpret_cast<char **>(1);
  EXPECT_EQ(gen_listdir(nullptr, &list), 0);
  EXPECT_EQ(list, nullptr);
}

// ---- Finding a file --------------------------------------------------------------------

TEST(GenFindFile, DepthFirstSearchForAFile) {
  TempDir tmp;
  const std::string d = tmp.mkdirs("d");
  tmp.mkdirs("d/x.h/inner");  // a directory of that name is never the result
  tmp.mkdirs("d/other");
  const std::string deep = tmp.write("d/sub1/sub2/x.h", "");
  EXPECT_EQ(take(gen_find_file(d.c_str(), "x.h", 4, 1)), deep);
  // With the last argument 0 the subdirectories are left out, and x.h lies two levels down.
  EXPECT_EQ(gen_find_file(d.c_str(), "x.h", 4, 0), nullptr);
  // The name is compared with single entries, so one that contains a separator matches nothing.
  EXPECT_EQ(gen_find_file(d.c_str(), "sub2/x.h", 4, 1), nullptr);
  EXPECT_EQ(gen_find_file(d.c_str(), nullptr, 4, 1), nullptr);
  EXPECT_EQ(gen_find_file(nullptr, "x.h", 4, 1), nullptr);
  EXPECT_EQ(gen_find_file(deep.c_str(), "x.h", 4, 1), nullptr);
  // Directly in the directory first.
  const std::string top = tmp.write("d/x.h/inner/x.h", "");
  // The directory that the search starts from is itself called x.h, and still the file below it is
  // the result.
  EXPECT_EQ(take(gen_find_file(tmp.file("d/x.h").c_str(), "x.h", 0, 1)), top);
  EXPECT_EQ(take(gen_find_file(tmp.file("d/sub1/sub2").c_str(), "x.h", 0, 0)), deep);
}

TEST(GenFindFile, AccessModeDecides) {
  TempDir tmp;
  const std::string f = tmp.write("d/locked.h", "");
  // A file that may be written but not read, whoever runs the test.
  plat_path_table()->access = [](const char *path, int mode) -> int {
    std::string p(path);
    // "locked.h" has 8 characters. The length is tested first because p.size() - 8 is unsigned:
    // for a shorter path it would wrap round and make compare throw.
    if ((mode & 4) && p.size() >= 8 && p.compare(p.size() - 8, 8, "locked.h") == 0) {
      errno = EACCES;
      return -1;
    }
    return access(path, mode);
  };
  EXPECT_EQ(gen_find_file(tmp.file("d").c_str(), "locked.h", 4, 0), nullptr);
  // The file is found with mode 2 and not with mode 4, so the mode goes through to the access
  // check and a match by name is not enough.
  EXPECT_EQ(take(gen_find_file(tmp.file("d").c_str(), "locked.h", 2, 0)), f);
  // There is no fixture here to restore the table. The checks above are EXPECTs, which do not
  // leave the test early, so this line is reached.
  plat_path_reset();
}

// The search does not apply the version-control filter that directory iteration offers.
TEST(GenFindFile, VersionControlDirectoriesAreSearched) {
  TempDir tmp;
  const std::string f = tmp.write("d/CVS/entry", "");
  EXPECT_EQ(take(gen_find_file(tmp.file("d").c_str(), "entry", 0, 1)), f);
}

TEST(GenFindFile, LinkLoopsEnd) {
  TempDir tmp;
  tmp.mkdirs("d/a");
  // From d/a this link leads back to d, and the next one to d/a itself. Following them blindly
  // would give d/a/up/a/up and so on without end.
  ASSERT_EQ(symlink("..", tmp.file("d/a/up").c_str()), 0);
  ASSERT_EQ(symlink("../a", tmp.file("d/a/again").c_str()), 0);
  EXPECT_EQ(gen_find_file(tmp.file("d").c_str(), "missing.h", 0, 1), nullptr);
  const std::string f = tmp.write("d/zz/found.h", "");
  // Whatever the order of the entries, the links end at a directory already
  // being searched, so the file is found where it really is.
  EXPECT_EQ(take(gen_find_file(tmp.file("d").c_str(), "found.h", 0, 1)), f);
}

// ---- Times and existence ---------------------------------------------------------------

void set_mtime(const std::string &path, time_t t) {
  // Sets access and modification time alike, in whole seconds, so that the tests do not depend on
  // the clock or on how fast they run.
  struct utimbuf times = {t, t};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

// The comparison is strict, so equal times give 0. A missing second file counts as older and gives
// 1, while a missing first file is an error and gives -1; callers must not treat the result as a
// plain truth value.
TEST(GenFileTimes, NewerComparesModificationTimes) {
  TempDir tmp;
  const std::string a = tmp.write("a", ""), b = tmp.write("b", "");
  set_mtime(a, 1000);
  set_mtime(b, 1000);
  EXPECT_EQ(gen_file_is_newer(a.c_str(), b.c_str()), 0);
  set_mtime(a, 1001);
  EXPECT_EQ(gen_file_is_newer(a.c_str(), b.c_str()), 1);
  EXPECT_EQ(gen_file_is_newer(b.c_str(), a.c_str()), 0);
  EXPECT_EQ(gen_file_is_newer(a.c_str(), tmp.file("missing").c_str()), 1);
  EXPECT_EQ(gen_file_is_newer(tmp.file("missing").c_str(), b.c_str()), -1);
  EXPECT_EQ(gen_file_newer_than(a.c_str(), 1000), 1);
  EXPECT_EQ(gen_file_newer_than(a.c_str(), 1001), 0);
  EXPECT_EQ(gen_file_newer_than(tmp.file("missing").c_str(), 0), -1);
}

TEST(GenFileTimes, SetAndCopyTimes) {
  TempDir tmp;
  const std::string a = tmp.write("a", ""), b = tmp.write("b", "");
  // Access time comes first, then modification time. Both values are above 2147483647, so a time
  // cut down to a signed 32-bit number would show up.
  EXPECT_EQ(gen_set_file_times(a.c_str(), 5000000000LL, 4000000000LL, 0), 0);
  struct stat st;
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_atime, 5000000000LL);
  EXPECT_EQ(st.st_mtime, 4000000000LL);
  // Copying times must leave the caller's errno alone, on success and also when the source or the
  // target is missing.
  errno = 1234;
  EXPECT_EQ(gen_copy_file_times(a.c_str(), b.c_str()), 0);
  EXPECT_EQ(errno, 1234);
  ASSERT_EQ(stat(b.c_str(), &st), 0);
  EXPECT_EQ(st.st_atime, 5000000000LL);
  EXPECT_EQ(st.st_mtime, 4000000000LL);
  EXPECT_EQ(gen_copy_file_times(tmp.file("missing").c_str(), b.c_str()), -1);
  EXPECT_EQ(errno, 1234);
  EXPECT_EQ(gen_copy_file_times(a.c_str(), tmp.file("missing").c_str()), -1);
  EXPECT_EQ(errno, 1234);

  time_t before = time(nullptr);
  // With the last argument 1 the two given times are ignored and the current time is used.
  EXPECT_EQ(gen_set_file_times(b.c_str(), 1, 1, 1), 0);
  ASSERT_EQ(stat(b.c_str(), &st), 0);
  EXPECT_GE(st.st_mtime, before);
  EXPECT_EQ(gen_set_file_times(nullptr, 1, 1, 0), -1);
}

TEST(GenFileTimes, FailureOfTheSystemCallIsReported) {
  TempDir tmp;
  const std::string a = tmp.write("a", "");
  plat_filetime_table()->set_times = [](const char *, int64_t, int64_t, int) -> int {
    errno = EPERM;
    return -1;
  };
  errno = 0;
  // Unlike gen_copy_file_times, this call lets the system's errno through to the caller.
  EXPECT_EQ(gen_set_file_times(a.c_str(), 1, 1, 0), -1);
  EXPECT_EQ(errno, EPERM);
  plat_filetime_reset();
}

// A directory counts as existing, and a null path as missing. errno keeps its 77 throughout,
// although looking for a missing file would normally set ENOENT.
TEST(GenFileExists, QuietExistenceTest) {
  TempDir tmp;
  errno = 77;
  EXPECT_EQ(gen_file_exists(tmp.write("f", "").c_str()), 1);
  EXPECT_EQ(gen_file_exists(tmp.path().c_str()), 1);
  EXPECT_EQ(gen_file_exists(tmp.file("missing").c_str()), 0);
  EXPECT_EQ(gen_file_exists(nullptr), 0);
  EXPECT_EQ(errno, 77);
}

}  // namespace
