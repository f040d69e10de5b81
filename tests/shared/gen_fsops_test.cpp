// File-system operations: links, permissions, directories, removal,
// renaming and moving, copying, touching, comparing; in temporary trees.
#include "shared/gen_fsops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/dir.h"
#include "platform/filetime.h"
#include "platform/fs_temp.h"
#include "platform/io.h"
#include "platform/path.h"
#include "shared/gen_path.h"
#include "shared/gen_vpath.h"
#include "support/fault_injection.h"
#include "support/message_capture.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using testsupport::FaultResult;
using testsupport::FaultSite;
using testsupport::FaultStyle;
using testsupport::ScopedTableFault;
using testsupport::TempDir;

namespace {

// Shared fixture: a temporary tree for each test, and platform call tables that tests may patch to
// make a call fail. Many checks pass names with backslashes to show that both separators are
// accepted.
class GenFsops : public ::testing::Test {
 protected:
  // Some tests replace table entries without putting them back. Resetting all five tables here
  // keeps a patched call out of the next test, even when an assertion ended the test early.
  void TearDown() override {
    plat_path_reset();
    plat_io_reset();
    plat_dir_reset();
    plat_fs_temp_reset();
    plat_filetime_reset();
  }
  // Turns a real path into its backslash spelling. The argument is a copy, so the caller's string
  // can still be used for direct system calls.
  std::string back(std::string s) const {
    for (char &c : s)
      if (c == '/') c = '\\';
    return s;
  }
  TempDir dir_;
};

// Gives the permission bits without the file type. The failure value 0xFFFF lies above 07777, so a
// missing file cannot match an expected mode. stat follows links, so a link reports the mode of
// its target.
unsigned perms(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFu;
}

// Letters repeat every 26 bytes, and 8192 is 2 more than a multiple of 26. Neighbouring 8192-byte
// blocks therefore differ, and a block that is lost, doubled or swapped shows up in a comparison.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

bool exists(const std::string &p) { return plat_entry_exists(p.c_str()) == 1; }

// ---- Links ---------------------------------------------------------------------

TEST_F(GenFsops, LinkTestSeesLinksOnly) {
  std::string file = dir_.write("f", "x");
  std::string sub = dir_.mkdirs("d");
  ASSERT_EQ(symlink(sub.c_str(), dir_.file("ld").c_str()), 0);
  // The target does not exist, so the test for a link has to look at the entry itself instead of
  // following it.
  ASSERT_EQ(symlink("nowhere", dir_.file("dangling").c_str()), 0);
  EXPECT_EQ(gen_islink(dir_.file("ld").c_str()), 1);
  EXPECT_EQ(gen_islink(back(dir_.file("dangling")).c_str()), 1);
  EXPECT_EQ(gen_islink(file.c_str()), 0);
  EXPECT_EQ(gen_islink(sub.c_str()), 0);
  EXPECT_EQ(gen_islink(dir_.file("missing").c_str()), 0);
  EXPECT_EQ(gen_islink(nullptr), 0);
  // This operation reports failure for null and for ordinary names alike.
  EXPECT_EQ(gen_fs_unsupported(nullptr, nullptr), -1);
  EXPECT_EQ(gen_fs_unsupported("a", "b"), -1);
}

TEST_F(GenFsops, ReadlinkGivesTheFullPathOfWhatTheLinkNames) {
  dir_.mkdirs("d/sub");
  // A relative target counts from the directory that holds the link, here d, so the expected
  // result is d/sub/t. Nothing named t exists: the link is read, its target is not looked up.
  ASSERT_EQ(symlink("sub/t", dir_.file("d/rel").c_str()), 0);
  ASSERT_EQ(symlink("/abs/where", dir_.file("d/abs").c_str()), 0);
  char buf[PLAT_PATH_MAX];
  EXPECT_EQ(gen_readlink(dir_.file("d/rel").c_str(), buf, sizeof buf), 1);
  EXPECT_EQ(std::string(buf), dir_.file("d/sub/t"));
  EXPECT_EQ(gen_readlink(dir_.file("d/abs").c_str(), buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "/abs/where");
  // Cut to the buffer, its last byte NUL.
  char small[5];
  // Four characters and the terminator fill the five bytes. A cut result still returns 1, so the
  // return value does not tell the caller about the loss.
  EXPECT_EQ(gen_readlink(dir_.file("d/abs").c_str(), small, sizeof small), 1);
  EXPECT_STREQ(small, "/abs");
  // A relative link name is made full from the current directory.
  {
    testsupport::ScopedCwd cwd(dir_.path());
    ASSERT_TRUE(cwd.entered());
    EXPECT_EQ(gen_readlink("d\\rel", buf, sizeof buf), 1);
    // The temporary directory may itself be reached through a link, while the current directory is
    // reported resolved; canonical brings the expected path to the same form.
    EXPECT_EQ(std::string(buf), fs::canonical(dir_.path()).string() + "/d/sub/t");
  }
  std::string file = dir_.write("f", "x");
  // An ordinary file, a missing name, a buffer of size zero and a null buffer all give -1.
  EXPECT_EQ(gen_readlink(file.c_str(), buf, sizeof buf), -1);
  EXPECT_EQ(gen_readlink(dir_.file("missing").c_str(), buf, sizeof buf), -1);
  EXPECT_EQ(gen_readlink(dir_.file("d/abs").c_str(), buf, 0), -1);
  EXPECT_EQ(gen_readlink(dir_.file("d/abs").c_str(), nullptr, 8), -1);
}

// ---- Permissions ---------------------------------------------------------------

TEST_F(GenFsops, GetModeReportsTheStatusModeOrTheDefault) {
  std::string file = dir_.write("f", "x");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  int out = 0;
  // The result carries the file type as well: 0100000 for a regular file plus the permissions
  // 0640.
  EXPECT_EQ(gen_get_mode(file.c_str(), &out), 0100640);
  EXPECT_EQ(out, 0100640);
  out = 0;
  EXPECT_EQ(gen_get_mode(dir_.file("missing").c_str(), &out), 0);
  // For a missing file the two channels differ: the return value is 0 while the out argument
  // receives the default 0664.
  EXPECT_EQ(out, 0664);
  // An out argument that holds a mode keeps it.
  out = 0600;
  // A nonzero out argument is taken as already set and is not overwritten. A caller that wants the
  // file's mode there must clear it first.
  EXPECT_EQ(gen_get_mode(file.c_str(), &out), 0100640);
  EXPECT_EQ(out, 0600);
  EXPECT_EQ(gen_get_mode(dir_.path().c_str(), nullptr) & PLAT_S_IFMT, PLAT_S_IFDIR);
  EXPECT_EQ(gen_get_mode(nullptr, nullptr), 0);
}

// One call of a permission helper: the file is given the start bits, the helper runs with
// mode_argument, and written is what must be on disk afterwards. A mode_argument of 0 makes the
// helper start from the file's own mode.
struct ModeCase {
  const char *what;
  int (*helper)(const char *, int);
  unsigned start;
  int mode_argument;
  unsigned written;
};

// Gives this helper, which takes no mode, the signature the table needs.
int make_executable(const char *name, int) { return gen_make_executable(name); }

TEST_F(GenFsops, PermissionHelpersWriteTheMappedMode) {
  // In the last row 0400 with owner and group write added is 0620, and the file's read bits 0444
  // bring it to 0664. In the row before, 0022 has no owner write, so its write bits are dropped
  // and the read bits alone leave 0444.
  const ModeCase cases[] = {
      // The file becomes writable again from read-only.
      {"add write", gen_chmod_add_write, 0444, 0, 0664},
      {"remove write", gen_chmod_remove_write, 0664, 0, 0444},
      {"remove write keeps execute", gen_chmod_remove_write, 0644, 0755, 0555},
      {"add read", gen_chmod_add_read, 0600, 0, 0640},
      {"make writable", gen_make_writable, 0444, 0, 0664},
      {"owner write drops group and other write", gen_chmod_owner_write, 0666, 0, 0644},
      {"owner write on read-only", gen_chmod_owner_write, 0444, 0, 0644},
      {"make executable", make_executable, 0644, 0, 0754},
      // Removing read bits is ignored, as on the platform the system was
      // designed for: 0644 & ~0444 is 0200, and the read bits stay.
      {"remove read", gen_chmod_remove_read, 0644, 0, 0644},
      // Without the owner-write bit the file is read-only: group write goes.
      {"write bits follow owner write", gen_chmod_add_read, 0644, 0022, 0444},
      // A mode argument is the base; the file's read bits still stay.
      {"mode argument", gen_chmod_add_write, 0644, 0400, 0664},
  };
  for (const ModeCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = dir_.write("f", "x");
    ASSERT_EQ(chmod(file.c_str(), c.start), 0);
    // The helpers return the mode found before the change, file type included, which lets a caller
    // put it back later.
    const int before = c.helper(back(file).c_str(), c.mode_argument);
    EXPECT_EQ(static_cast<unsigned>(before) & 07777, c.start);
    EXPECT_EQ(before & PLAT_S_IFMT, PLAT_S_IFREG);
    EXPECT_EQ(perms(file), c.written);
    // The file is made writable and removed so that the next row starts from a new one and does
    // not have to write over a read-only file.
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    ASSERT_EQ(unlink(file.c_str()), 0);
  }
}

TEST_F(GenFsops, AddWriteMakesAReadOnlyFileWritableAndRemoveWriteUndoesIt) {
  std::string file = dir_.write("f", "x");
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  EXPECT_EQ(gen_chmod_add_write(file.c_str(), 0) & 07777, 0444);
  EXPECT_EQ(access(file.c_str(), W_OK), 0);
  // The result is 0664, the mode left by the first helper, and not the 0444 the file began with.
  EXPECT_EQ(gen_chmod_remove_write(file.c_str(), 0) & 07777, 0664);
  EXPECT_EQ(perms(file), 0444u);
}

TEST_F(GenFsops, PermissionHelpersOnAMissingFileReturnZero) {
  std::string missing = dir_.file("missing");
  EXPECT_EQ(gen_chmod_add_write(missing.c_str(), 0), 0);
  EXPECT_EQ(gen_make_writable(missing.c_str(), 0), 0);
  EXPECT_EQ(gen_make_executable(missing.c_str()), 0);
  // A helper that finds no file must not bring one into being.
  EXPECT_FALSE(exists(missing));
}

TEST_F(GenFsops, CopyModeGivesTheTargetTheSourceMode) {
  std::string source = dir_.write("s", "x");
  std::string target = dir_.write("t", "y");
  ASSERT_EQ(chmod(source.c_str(), 0750), 0);
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  // The target comes first and the source second. The result is the source's full mode, 0100000
  // plus 0750.
  EXPECT_EQ(gen_copy_mode(target.c_str(), source.c_str()), 0100750);
  EXPECT_EQ(perms(target), 0750u);
  // Without a source there is no mode to copy: the result is 0 and the target keeps what it had.
  EXPECT_EQ(gen_copy_mode(target.c_str(), dir_.file("missing").c_str()), 0);
  EXPECT_EQ(perms(target), 0750u);
}

// ---- Directories ---------------------------------------------------------------

TEST_F(GenFsops, MkdirPMakesEveryMissingLevel) {
  // Relative names are part of this test, so it runs inside the temporary directory.
  testsupport::ScopedCwd cwd(dir_.path());
  ASSERT_TRUE(cwd.entered());
  EXPECT_EQ(gen_mkdir_p("a\\b\\c", 0777), 0);
  EXPECT_TRUE(fs::is_directory(dir_.file("a/b/c")));
  EXPECT_EQ(gen_mkdir_p("x/y/z", 0777), 0);
  EXPECT_TRUE(fs::is_directory(dir_.file("x/y/z")));
  EXPECT_EQ(gen_mkdir_p(dir_.file("p/q").c_str(), 0777), 0);
  EXPECT_TRUE(fs::is_directory(dir_.file("p/q")));
  // Existing already.
  EXPECT_EQ(gen_mkdir_p("a/b/c", 0777), 0);
  // A file in the way.
  dir_.write("file", "x");
  errno = 0;
  // A file in the middle of the path cannot be entered, so the call fails and leaves nothing below
  // it.
  EXPECT_EQ(gen_mkdir_p("file/below", 0777), -1);
  EXPECT_FALSE(exists(dir_.file("file/below")));
}

TEST_F(GenFsops, MkdirsReportsWhetherTheDirectoryExists) {
  testsupport::ScopedCwd cwd(dir_.path());
  ASSERT_TRUE(cwd.entered());
  // Success is 1 here and failure 0, the reverse in spirit of gen_mkdir_p with its 0 and -1; the
  // two cannot be exchanged without changing the callers' tests.
  EXPECT_EQ(gen_mkdirs("m\\n\\o", 0777), 1);
  EXPECT_TRUE(fs::is_directory(dir_.file("m/n/o")));
  EXPECT_EQ(gen_mkdirs("m/n/o", 0777), 1);
  // A null or empty name asks for no directory and counts as success.
  EXPECT_EQ(gen_mkdirs(nullptr, 0777), 1);
  EXPECT_EQ(gen_mkdirs("", 0777), 1);
  dir_.write("file", "x");
  EXPECT_EQ(gen_mkdirs("file/a/b", 0777), 0);
  EXPECT_FALSE(exists(dir_.file("file/a")));
}

TEST_F(GenFsops, DirectoryEmptiness) {
  std::string empty = dir_.mkdirs("empty");
  std::string with_file = dir_.mkdirs("wf");
  dir_.write("wf/x", "x");
  // A directory holding nothing but CVS is not empty, although gen_is_skip_name knows that name.
  std::string with_dir = dir_.mkdirs("wd/CVS");
  std::string file = dir_.write("f", "x");
  // Both functions must give the same answers. What is not a readable directory, such as a file, a
  // missing name or null, gives 0, so 0 does not prove that entries exist.
  for (auto test : {gen_dir_is_empty, gen_dir_is_empty_opt}) {
    EXPECT_EQ(test(empty.c_str()), 1);
    EXPECT_EQ(test(back(empty).c_str()), 1);
    EXPECT_EQ(test(with_file.c_str()), 0);
    EXPECT_EQ(test(dir_.file("wd").c_str()), 0);
    EXPECT_EQ(test(file.c_str()), 0);
    EXPECT_EQ(test(dir_.file("missing").c_str()), 0);
    EXPECT_EQ(test(nullptr), 0);
  }
}

TEST_F(GenFsops, ADirectoryThatCannotBeReadIsNotReportedEmpty) {
  std::string empty = dir_.mkdirs("empty");
  FaultSite site;
  ScopedTableFault<plat_dir_table, &plat_dir_ops::next> next_fault(site, EIO);
  // The first read of an entry fails. An error must not pass for the end of the listing, or a
  // directory whose entries were not seen would be called empty.
  site.failNth(1);
  EXPECT_EQ(gen_dir_is_empty(empty.c_str()), 0);
  EXPECT_EQ(site.failures(), 1);
  // The fault was set for one call, so the same directory is now read normally and found empty.
  EXPECT_EQ(gen_dir_is_empty(empty.c_str()), 1);
}

// The comparison takes the whole name and respects case: a path ending in CVS or a trailing slash
// does not match.
TEST_F(GenFsops, SkipNamesAreExact) {
  struct {
    const char *name;
    int skip;
  } cases[] = {{"CVS", 1}, {"zdk.log", 1}, {".svn", 1}, {"cvs", 0}, {"ZDK.LOG", 0}, {".SVN", 0},
               {"CVS/", 0}, {"a/CVS", 0}, {"", 0}, {".git", 0}};
  for (const auto &c : cases) EXPECT_EQ(gen_is_skip_name(c.name), c.skip) << c.name;
  EXPECT_EQ(gen_is_skip_name(nullptr), 0);
}

// ---- Removing files ------------------------------------------------------------

TEST_F(GenFsops, RemoveFileRemovesFilesAndRefusesDirectories) {
  std::string file = dir_.write("f", "x");
  std::string read_only = dir_.write("ro", "x");
  ASSERT_EQ(chmod(read_only.c_str(), 0444), 0);
  std::string sub = dir_.mkdirs("d");
  EXPECT_EQ(gen_remove_file(back(file).c_str()), 0);
  EXPECT_FALSE(exists(file));
  // A read-only file is removed as well; the caller does not have to change its mode first.
  EXPECT_EQ(gen_remove_file(read_only.c_str()), 0);
  EXPECT_FALSE(exists(read_only));
  EXPECT_EQ(gen_remove_file(sub.c_str()), -1);
  EXPECT_TRUE(fs::is_directory(sub));
  // Empty and null names are refused with the same -1 as a directory.
  EXPECT_EQ(gen_remove_file(""), -1);
  EXPECT_EQ(gen_remove_file(nullptr), -1);
  errno = 0;
  EXPECT_EQ(gen_remove_file(dir_.file("missing").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

int g_remove_calls;
int g_remove_failures;
int (*g_real_remove)(const char *);
// Stands in for the table's remove. It refuses the first g_remove_failures calls with EACCES and
// passes later ones to the saved function. The table holds plain function pointers, so the state
// lives in globals, which the test must set before each use.
int remove_failing_first(const char *path) {
  if (++g_remove_calls <= g_remove_failures) {
    errno = EACCES;
    return -1;
  }
  return g_real_remove(path);
}

TEST_F(GenFsops, RemoveFileTriesAgainWritableAndPutsTheModeBack) {
  std::string file = dir_.write("f", "x");
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  g_real_remove = plat_path_table()->remove;
  plat_path_table()->remove = remove_failing_first;
  // The first removal fails: the second, made writable, succeeds.
  g_remove_calls = 0;
  g_remove_failures = 1;
  EXPECT_EQ(gen_remove_file(file.c_str()), 0);
  EXPECT_EQ(g_remove_calls, 2);
  EXPECT_FALSE(exists(file));
  // Both fail: the file keeps the mode it had, not the writable one.
  file = dir_.write("g", "x");
  ASSERT_EQ(chmod(file.c_str(), 0400), 0);
  g_remove_calls = 0;
  // Both attempts fail, so the mode raised between them has to be lowered again.
  g_remove_failures = 2;
  errno = 0;
  EXPECT_EQ(gen_remove_file(file.c_str()), -1);
  // errno still holds the error of the removal after the mode has been restored.
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(g_remove_calls, 2);
  EXPECT_EQ(perms(file), 0400u);
}

TEST_F(GenFsops, RemoveFilesInADirectory) {
  std::string d = dir_.mkdirs("d");
  dir_.write("d/a.txt", "x");
  dir_.write("d/b.TXT", "x");
  dir_.write("d/c.log", "x");
  dir_.write("d/sub/inner.txt", "x");
  // The extension is given without its dot and compared without regard to case, so b.TXT goes too.
  // Files in subdirectories are not touched.
  EXPECT_EQ(gen_remove_files_ext(d.c_str(), "txt"), 0);
  EXPECT_FALSE(exists(dir_.file("d/a.txt")));
  EXPECT_FALSE(exists(dir_.file("d/b.TXT")));
  EXPECT_TRUE(exists(dir_.file("d/c.log")));
  EXPECT_TRUE(exists(dir_.file("d/sub/inner.txt")));
  // A null extension removes nothing, unlike gen_move_files, where null stands for all files.
  EXPECT_EQ(gen_remove_files_ext(d.c_str(), nullptr), 0);
  EXPECT_TRUE(exists(dir_.file("d/c.log")));
  EXPECT_EQ(gen_remove_files(back(d).c_str()), 0);
  EXPECT_FALSE(exists(dir_.file("d/c.log")));
  EXPECT_TRUE(exists(dir_.file("d/sub/inner.txt")));
  // A directory that does not exist has nothing to remove and counts as success.
  EXPECT_EQ(gen_remove_files(dir_.file("missing").c_str()), 0);
}

TEST_F(GenFsops, RemoveFilesExceptKeepsTheNamedFullPaths) {
  std::string d = dir_.mkdirs("d");
  std::string p1 = dir_.write("d/one", "1");
  std::string p2 = dir_.write("d/two", "2");
  std::string p3 = dir_.write("d/three", "3");
  std::string p4 = dir_.write("d/four", "4");
  dir_.mkdirs("d/sub");
  // A null among the three names is an unused place and does not end the list: p3 after it is
  // still kept. Directories stay as well.
  EXPECT_EQ(gen_remove_files_except(d.c_str(), p1.c_str(), nullptr, p3.c_str()), 0);
  EXPECT_TRUE(exists(p1));
  EXPECT_FALSE(exists(p2));
  EXPECT_TRUE(exists(p3));
  EXPECT_FALSE(exists(p4));
  EXPECT_TRUE(fs::is_directory(dir_.file("d/sub")));
}

// ---- Removing trees ------------------------------------------------------------

// A tree with nested directories, CVS and .svn directories, a read-only
// file, and links that lead out of the tree.
struct Tree {
  // A constructor cannot use the fatal assertions, which return from the function, so a failed
  // step is recorded with ADD_FAILURE and the test runs on.
  explicit Tree(const TempDir &dir) {
    top = dir.mkdirs("tree");
    dir.write("tree/a", "a");
    dir.write("tree/CVS/Entries", "e");
    dir.write("tree/sub/.svn/entries", "s");
    dir.write("tree/sub/deeper/b", "b");
    dir.mkdirs("tree/sub/empty");
    std::string ro = dir.write("tree/sub/ro", "r");
    outside = dir.mkdirs("outside");
    outside_file = dir.write("outside/keep", "keep");
    if (chmod(ro.c_str(), 0444) != 0 || symlink(outside.c_str(), dir.file("tree/to_outside").c_str()) != 0 ||
        symlink(outside_file.c_str(), dir.file("tree/sub/to_file").c_str()) != 0 ||
        symlink("nowhere", dir.file("tree/dangling").c_str()) != 0)
      ADD_FAILURE() << "tree not made";
  }
  // The outside paths lie beside the tree, so their survival shows that no link was followed.
  std::string top, outside, outside_file;
};

TEST_F(GenFsops, RemoveDirRemovesTheWholeTree) {
  Tree t(dir_);
  EXPECT_EQ(gen_remove_dir(back(t.top).c_str()), 0);
  EXPECT_FALSE(exists(t.top));
  // Links are removed themselves; what they lead to stays.
  EXPECT_EQ(testsupport::readFile(t.outside_file), "keep");
}

TEST_F(GenFsops, EmptyDirKeepsTheTop) {
  Tree t(dir_);
  // Everything below goes, links and the read-only file included, while the directory itself stays
  // usable.
  EXPECT_EQ(gen_empty_dir(t.top.c_str()), 0);
  EXPECT_TRUE(fs::is_directory(t.top));
  EXPECT_TRUE(fs::is_empty(t.top));
  EXPECT_EQ(testsupport::readFile(t.outside_file), "keep");
}

TEST_F(GenFsops, RemoveTreeNeverDescendsThroughALinkToADirectory) {
  std::string top = dir_.mkdirs("tree");
  std::string outside = dir_.mkdirs("outside");
  std::string kept = dir_.write("outside/kept", "kept");
  dir_.write("outside/deep/kept2", "kept");
  ASSERT_EQ(symlink(outside.c_str(), dir_.file("tree/link").c_str()), 0);
  // With 1 as the second argument the top directory is removed too.
  EXPECT_EQ(gen_remove_tree(top.c_str(), 1), 0);
  EXPECT_FALSE(exists(top));
  EXPECT_TRUE(exists(kept));
  EXPECT_TRUE(exists(dir_.file("outside/deep/kept2")));
}

TEST_F(GenFsops, RemoveTreeOfALinkRemovesOnlyTheLink) {
  std::string outside = dir_.mkdirs("outside");
  std::string kept = dir_.write("outside/kept", "kept");
  std::string link = dir_.file("link");
  ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
  EXPECT_EQ(gen_empty_dir(link.c_str()), 0);
  // With a trailing separator the system resolves the name through the link to the directory. The
  // separator has to be dropped before the test for a link, or the contents of outside would be
  // removed.
  EXPECT_EQ(gen_empty_dir((link + "/").c_str()), 0);
  EXPECT_EQ(gen_empty_dir((back(link) + "\\").c_str()), 0);
  EXPECT_TRUE(exists(kept));
  // Removing the link takes away the name alone; the directory it leads to and the file inside
  // remain.
  EXPECT_EQ(gen_remove_dir(link.c_str()), 0);
  EXPECT_FALSE(exists(link));
  EXPECT_TRUE(exists(kept));
  // Named with a trailing separator, the link is removed all the same.
  ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
  EXPECT_EQ(gen_remove_dir((link + "/").c_str()), 0);
  EXPECT_FALSE(exists(link));
  EXPECT_TRUE(exists(kept));
}

TEST_F(GenFsops, RemoveTreeOfWhatIsNoDirectory) {
  std::string file = dir_.write("f", "x");
  errno = 0;
  // Removing a tree needs a directory and leaves a file alone with ENOTDIR. Emptying the same file
  // below is accepted and does nothing.
  EXPECT_EQ(gen_remove_dir(file.c_str()), -1);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_TRUE(exists(file));
  EXPECT_EQ(gen_empty_dir(file.c_str()), 0);
  EXPECT_TRUE(exists(file));
  EXPECT_EQ(gen_remove_dir(dir_.file("missing").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(gen_remove_dir(nullptr), -1);
}

TEST_F(GenFsops, RemoveTreeGoesOnOverFailures) {
  Tree t(dir_);
  // Every removal of a file fails: the directories holding files stay, the
  // empty one goes, and the top's rmdir gives the result.
  plat_path_table()->remove = [](const char *) {
    // Every file removal is refused, including the second attempts made after a change of mode.
    errno = EACCES;
    return -1;
  };
  errno = 0;
  EXPECT_EQ(gen_remove_dir(t.top.c_str()), -1);
  EXPECT_TRUE(exists(dir_.file("tree/a")));
  EXPECT_TRUE(exists(dir_.file("tree/sub/deeper/b")));
  // This directory holds no files, so its rmdir can succeed even though its neighbours fail: one
  // failure does not stop the walk.
  EXPECT_FALSE(exists(dir_.file("tree/sub/empty")));
  // The read-only file was made writable for its second attempt and must have its own mode back
  // after the refusal.
  EXPECT_EQ(perms(dir_.file("tree/sub/ro")), 0444u);
  plat_path_reset();
  // With the real calls back, a second pass finishes the work, so the failed one left nothing that
  // blocks removal.
  EXPECT_EQ(gen_remove_dir(t.top.c_str()), 0);
  EXPECT_FALSE(exists(t.top));
}

TEST_F(GenFsops, RemoveTreeSurvivesEveryFailingCall) {
  // All seven wrappers below share this one site, so the loop can fail a call whichever operation
  // it belongs to.
  FaultSite site("remove tree");
  ScopedTableFault<plat_dir_table, &plat_dir_ops::open> open_fault(site, EIO);
  ScopedTableFault<plat_dir_table, &plat_dir_ops::next> next_fault(site, EIO);
  ScopedTableFault<plat_path_table, &plat_path_ops::stat> stat_fault(site, EIO);
  ScopedTableFault<plat_path_table, &plat_path_ops::remove> remove_fault(site, EIO);
  ScopedTableFault<plat_path_table, &plat_path_ops::rmdir> rmdir_fault(site, EIO);
  ScopedTableFault<plat_path_table, &plat_path_ops::chmod> chmod_fault(site, EIO);
  ScopedTableFault<plat_fs_temp_table, &plat_fs_temp_ops::lstat_type> lstat_fault(site, EIO);
  int run = 0;
  auto summary = testsupport::runFaultLoop(site, [&]() -> FaultResult {
    // A failed removal leaves part of its tree behind, so each run builds under a new name.
    const std::string root = "run" + std::to_string(++run);
    // The tree is made with the site quiet (std::filesystem does not use
    // the tables), then removed with it armed.
    fs::create_directories(dir_.file(root + "/tree/sub/deeper"));
    fs::create_directories(dir_.file(root + "/outside/deep"));
    for (const char *f : {"/tree/a", "/tree/sub/b", "/tree/sub/deeper/c", "/outside/kept", "/outside/deep/kept"})
      dir_.write(root + f, "x");
    fs::create_symlink(dir_.file(root + "/outside"), dir_.file(root + "/tree/sub/link"));
    const int result = gen_remove_dir(dir_.file(root + "/tree").c_str());
    // Checked before the result, because damage outside the tree is wrong whether the call reports
    // success or failure.
    const bool outside_whole = fs::exists(dir_.file(root + "/outside/kept")) &&
                               fs::exists(dir_.file(root + "/outside/deep/kept"));
    if (!outside_whole) return FaultResult::silentFailure("something outside the tree was removed");
    if (result == 0) {
      // The status is taken without following links, so the check concerns the entry itself.
      if (fs::exists(fs::symlink_status(dir_.file(root + "/tree"))))
        return FaultResult::silentFailure("success reported, tree still there");
      return FaultResult::success();
    }
    // The report must agree with the disk in both directions: a failure with the tree gone would
    // mislead the caller as well.
    if (!fs::exists(fs::symlink_status(dir_.file(root + "/tree"))))
      return FaultResult::silentFailure("failure reported, tree gone");
    return FaultResult::error();
  });
  EXPECT_TRUE(summary.completed);
  // Guards against a loop that ends at once because the wrappers were not reached.
  EXPECT_GT(summary.faultedRuns, 10);
}

// ---- Renaming and moving -------------------------------------------------------

TEST_F(GenFsops, RenameMovesAndReplaces) {
  std::string from = dir_.write("a", "new");
  std::string to = dir_.write("b", "old");
  // A read-only destination is replaced all the same.
  ASSERT_EQ(chmod(to.c_str(), 0444), 0);
  EXPECT_EQ(gen_rename(back(from).c_str(), to.c_str()), 0);
  EXPECT_FALSE(exists(from));
  EXPECT_EQ(testsupport::readFile(to), "new");
  EXPECT_EQ(gen_rename_transacted(to.c_str(), dir_.file("c").c_str()), 0);
  EXPECT_EQ(testsupport::readFile(dir_.file("c")), "new");
}

TEST_F(GenFsops, RenameRefusesDirectories) {
  std::string file = dir_.write("f", "x");
  std::string sub = dir_.mkdirs("d");
  errno = 0;
  // A directory as destination is refused before anything moves, and errno says EISDIR.
  EXPECT_EQ(gen_rename(file.c_str(), sub.c_str()), -1);
  EXPECT_EQ(errno, EISDIR);
  // A directory as source is refused as well, unlike the system's rename, which would move it.
  EXPECT_EQ(gen_rename(sub.c_str(), dir_.file("e").c_str()), -1);
  EXPECT_TRUE(exists(file));
  EXPECT_TRUE(fs::is_directory(sub));
  EXPECT_FALSE(exists(dir_.file("e")));
  EXPECT_EQ(gen_rename(nullptr, file.c_str()), -1);
}

TEST_F(GenFsops, RenameFromAMissingSourceKeepsTheDestination) {
  std::string to = dir_.write("b", "precious");
  errno = 0;
  // The source has to be found missing before the destination is touched; clearing the way first
  // would lose the destination for nothing.
  EXPECT_EQ(gen_rename(dir_.file("missing").c_str(), to.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(testsupport::readFile(to), "precious");
  EXPECT_EQ(gen_rename_transacted(dir_.file("missing").c_str(), to.c_str()), -1);
  EXPECT_EQ(testsupport::readFile(to), "precious");
}

int g_rename_calls;
int g_rename_errno;
int (*g_real_rename)(const char *, const char *);
// Fails the first call with the errno the test chose and lets later calls through, so a second
// attempt can be told from the first.
int rename_failing_first(const char *from, const char *to) {
  if (++g_rename_calls == 1) {
    errno = g_rename_errno;
    return -1;
  }
  return g_real_rename(from, to);
}

TEST_F(GenFsops, RenameRemovesTheDestinationOnlyWhenItIsInTheWay) {
  g_real_rename = plat_path_table()->rename;
  plat_path_table()->rename = rename_failing_first;
  struct {
    int err;
    int result;
    const char *to_after;
  } cases[] = {
      {EEXIST, 0, "new"},  // in the way: removed, and the second rename takes its place
      {EACCES, -1, "old"},
      {EXDEV, -1, "old"},
      {EIO, -1, "old"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.err);
    std::string from = dir_.write("a", "new");
    std::string to = dir_.write("b", "old");
    g_rename_calls = 0;
    g_rename_errno = c.err;
    errno = 0;
    EXPECT_EQ(gen_rename(from.c_str(), to.c_str()), c.result);
    if (c.result != 0) {
      EXPECT_EQ(errno, c.err);
    }
    EXPECT_EQ(testsupport::readFile(to), c.to_after);
  }
}

TEST_F(GenFsops, MoveFileCopiesWhenRenameCannot) {
  // 20000 bytes are two blocks of 8192 and a rest of 3616, so the copy has to go round more than
  // once and end on a short block.
  std::string from = dir_.write("a", pattern(20000));
  ASSERT_EQ(chmod(from.c_str(), 0750), 0);
  std::string to = dir_.file("b");
  // As across file systems.
  plat_path_table()->rename = [](const char *, const char *) {
    // EXDEV makes the move fall back on copying. The source is then removed, and the copy carries
    // the mode 0750.
    errno = EXDEV;
    return -1;
  };
  EXPECT_EQ(gen_move_file(from.c_str(), to.c_str()), 0);
  EXPECT_FALSE(exists(from));
  EXPECT_EQ(testsupport::readFile(to), pattern(20000));
  EXPECT_EQ(perms(to), 0750u);
  // With the real rename back, the same file is moved the other way.
  plat_path_reset();
  EXPECT_EQ(gen_move_file(to.c_str(), from.c_str()), 0);
  EXPECT_FALSE(exists(to));
  EXPECT_EQ(testsupport::readFile(from), pattern(20000));
  // A missing source moves nothing and keeps the destination.
  std::string kept = dir_.write("kept", "kept");
  // The fallback on copying must not open the destination for a source that does not exist.
  EXPECT_EQ(gen_move_file(dir_.file("missing").c_str(), kept.c_str()), -1);
  EXPECT_EQ(testsupport::readFile(kept), "kept");
}

TEST_F(GenFsops, MoveFilesMovesTheFilesOfADirectory) {
  std::string d1 = dir_.mkdirs("d1");
  std::string d2 = dir_.mkdirs("d2");
  dir_.write("d1/a.txt", "a");
  dir_.write("d1/b.c", "b");
  dir_.write("d1/sub/c.txt", "c");
  // Just files directly in d1 with the extension move; sub/c.txt has it too but lies deeper.
  EXPECT_EQ(gen_move_files(d1.c_str(), d2.c_str(), "txt"), 0);
  EXPECT_EQ(testsupport::readFile(dir_.file("d2/a.txt")), "a");
  EXPECT_TRUE(exists(dir_.file("d1/b.c")));
  EXPECT_FALSE(exists(dir_.file("d2/b.c")));
  EXPECT_TRUE(exists(dir_.file("d1/sub/c.txt")));
  // "*" selects every file, as does a null extension further down; subdirectories stay behind
  // either way.
  EXPECT_EQ(gen_move_files(back(d1).c_str(), back(d2).c_str(), "*"), 0);
  EXPECT_EQ(testsupport::readFile(dir_.file("d2/b.c")), "b");
  EXPECT_FALSE(exists(dir_.file("d1/b.c")));
  EXPECT_TRUE(exists(dir_.file("d1/sub/c.txt")));
  dir_.write("d1/e", "e");
  EXPECT_EQ(gen_move_files(d1.c_str(), d2.c_str(), nullptr), 0);
  EXPECT_EQ(testsupport::readFile(dir_.file("d2/e")), "e");
}

// ---- Copying -------------------------------------------------------------------

using CopyFn = int (*)(const char *, const char *);
// One copy function and whether it passes on the mode. The tests below run over the table, so a
// function added there is held to the whole shared contract.
struct CopyKind {
  const char *name;
  CopyFn copy;
  bool copies_mode;
};
const CopyKind kCopies[] = {{"gen_copyfile", gen_copyfile, true},
                            {"gen_copy_contents", gen_copy_contents, false},
                            {"gen_copy_file", gen_copy_file, true},
                            {"gen_copy_file_force", gen_copy_file_force, true}};

TEST_F(GenFsops, CopiesCopyTheContentsAndTheModeWhereTheyShould) {
  for (const CopyKind &k : kCopies) {
    SCOPED_TRACE(k.name);
    // Over several blocks, the last one short.
    std::string from = dir_.write("from", pattern(8192 * 2 + 100));
    ASSERT_EQ(chmod(from.c_str(), 0750), 0);
    std::string to = dir_.file("to");
    EXPECT_EQ(k.copy(back(from).c_str(), back(to).c_str()), 0);
    EXPECT_EQ(testsupport::readFile(to), pattern(8192 * 2 + 100));
    if (k.copies_mode) {
      EXPECT_EQ(perms(to), 0750u);
    } else {
      // The source has 0750; none of its execute bits may appear on a copy that takes the contents
      // alone.
      EXPECT_EQ(perms(to) & 0111, 0u);
    }
    // Onto an existing file: replaced.
    dir_.write("from", "short");
    // The new contents are much shorter than the old. A target opened without being cut to length
    // would keep the tail of the first copy.
    EXPECT_EQ(k.copy(from.c_str(), to.c_str()), 0);
    EXPECT_EQ(testsupport::readFile(to), "short");
    // The next function must meet a missing target first, as this one did.
    ASSERT_EQ(unlink(to.c_str()), 0);
  }
}

TEST_F(GenFsops, CopyOfAnEmptyFileGivesAnEmptyFileWithTheMode) {
  std::string from = dir_.write("empty", "");
  ASSERT_EQ(chmod(from.c_str(), 0640), 0);
  std::string to = dir_.file("copy");
  // No data block is written for an empty source, yet the target must be created and given the
  // mode.
  EXPECT_EQ(gen_copyfile(from.c_str(), to.c_str()), 0);
  EXPECT_EQ(testsupport::readFile(to), "");
  EXPECT_EQ(perms(to), 0640u);
}

TEST_F(GenFsops, CopyFailuresLeaveTheSourceAlone) {
  for (const CopyKind &k : kCopies) {
    SCOPED_TRACE(k.name);
    std::string from = dir_.write("from", "source");
    errno = 0;
    // The target's directory is missing, so the copy cannot be created; the source must come
    // through unchanged.
    EXPECT_EQ(k.copy(from.c_str(), dir_.file("no/such/dir/to").c_str()), -1);
    EXPECT_EQ(testsupport::readFile(from), "source");
    errno = 0;
    // A missing source gives ENOENT and must leave no empty target behind.
    EXPECT_EQ(k.copy(dir_.file("missing").c_str(), dir_.file("to").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(exists(dir_.file("to")));
    EXPECT_EQ(k.copy(nullptr, dir_.file("to").c_str()), -1);
    EXPECT_EQ(k.copy(from.c_str(), nullptr), -1);
  }
}

TEST_F(GenFsops, CopyOntoItselfIsRefused) {
  for (const CopyKind &k : kCopies) {
    SCOPED_TRACE(k.name);
    std::string from = dir_.write("from", "source");
    std::string hard = dir_.file("hard");
    std::string soft = dir_.file("soft");
    ASSERT_EQ(link(from.c_str(), hard.c_str()), 0);
    ASSERT_EQ(symlink(from.c_str(), soft.c_str()), 0);
    // The four names lead to one file: the same path, its backslash spelling, a hard link and a
    // symbolic link. Comparing names would miss the links, and opening such a target for writing
    // would cut the source to nothing before it was read.
    for (const std::string &to : {from, back(from), hard, soft}) {
      errno = 0;
      EXPECT_EQ(k.copy(from.c_str(), to.c_str()), -1) << to;
      EXPECT_EQ(errno, EINVAL);
      EXPECT_EQ(testsupport::readFile(from), "source");
      EXPECT_TRUE(exists(to));
    }
    ASSERT_EQ(unlink(hard.c_str()), 0);
    ASSERT_EQ(unlink(soft.c_str()), 0);
  }
}

TEST_F(GenFsops, CopyOfADirectoryIsRefusedBeforeTheTargetIsTouched) {
  std::string sub = dir_.mkdirs("d");
  std::string to = dir_.write("to", "kept");
  for (const CopyKind &k : kCopies) {
    SCOPED_TRACE(k.name);
    errno = 0;
    // The system opens a directory for reading without complaint and fails at the read. By then
    // the target would have been emptied, so the check has to come before the target is opened.
    EXPECT_EQ(k.copy(sub.c_str(), to.c_str()), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(testsupport::readFile(to), "kept");
  }
}

TEST_F(GenFsops, AReadErrorFailsTheCopyAndRemovesTheTarget) {
  for (const CopyKind &k : kCopies) {
    SCOPED_TRACE(k.name);
    std::string from = dir_.write("from", pattern(3 * 8192));
    std::string to = dir_.file("to");
    // The first read succeeds and is written; the second fails.
    FaultSite site;
    ScopedTableFault<plat_io_table, &plat_io_ops::read> read_fault(site, EIO);
    // One block has already reached the target when the read fails, so there is a partial file to
    // remove.
    site.failNth(2);
    errno = 0;
    EXPECT_EQ(k.copy(from.c_str(), to.c_str()), -1);
    // Closing and removing the partial file must not replace the error of the read.
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(site.failures(), 1);
    EXPECT_FALSE(exists(to));
    EXPECT_EQ(testsupport::readFile(from), pattern(3 * 8192));
  }
}

TEST_F(GenFsops, AShortWriteFailsTheCopyAndRemovesTheTarget) {
  std::string from = dir_.write("from", pattern(100));
  std::string to = dir_.file("to");
  // Claims half of the bytes without setting an error. A write count below the request has to be
  // treated as a failure, or a cut copy would be reported as whole.
  plat_io_table()->write = [](int, const void *, size_t count) { return static_cast<long>(count / 2); };
  for (const CopyKind &k : kCopies) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.copy(from.c_str(), to.c_str()), -1);
    EXPECT_FALSE(exists(to));
  }
}

// A creating open refused while the file exists, as a read-only file
// refuses it (whatever the rights the tests run with).
int (*g_real_open)(const char *, int, int);
bool g_refuse_always;
// Only opens with O_CREAT can be refused, so reading the source still works. By default the
// refusal lasts while the target exists; g_refuse_always keeps it after the removal.
int open_refusing_existing(const char *path, int flags, int mode) {
  if ((flags & O_CREAT) && (g_refuse_always || access(path, F_OK) == 0)) {
    errno = EACCES;
    return -1;
  }
  return g_real_open(path, flags, mode);
}

TEST_F(GenFsops, ForcedCopyReplacesATargetThatCannotBeOpened) {
  std::string from = dir_.write("from", "new");
  std::string to = dir_.write("to", "old");
  g_real_open = plat_path_table()->open;
  plat_path_table()->open = open_refusing_existing;
  g_refuse_always = false;
  errno = 0;
  // The plain copy gives up at the refusal and leaves the old target in place.
  EXPECT_EQ(gen_copy_contents(from.c_str(), to.c_str()), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(testsupport::readFile(to), "old");
  EXPECT_EQ(gen_copy_file_force(from.c_str(), to.c_str()), 0);
  EXPECT_EQ(testsupport::readFile(to), "new");
  // Refused even after the removal: the error of the creation stays.
  g_refuse_always = true;
  errno = 0;
  // The removal helps nothing here. The test checks the error and the source, and makes no promise
  // about the old target.
  EXPECT_EQ(gen_copy_file_force(from.c_str(), to.c_str()), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(testsupport::readFile(from), "new");
}

TEST_F(GenFsops, CopiesSurviveEveryFailingCall) {
  for (const CopyKind &k : kCopies) {
    SCOPED_TRACE(k.name);
    FaultSite site(k.name);
    // The file calls, the removal and the change of mode share one site, so the cleanup after a
    // failure can itself be made to fail.
    testsupport::FileCallFaults faults(site);
    ScopedTableFault<plat_path_table, &plat_path_ops::remove> remove_fault(site, EIO);
    ScopedTableFault<plat_path_table, &plat_path_ops::chmod> chmod_fault(site, EIO);
    int run = 0;
    const std::string contents = pattern(2 * 8192 + 5);
    auto summary = testsupport::runFaultLoop(site, [&]() -> FaultResult {
      // Each run has its own pair of names under a directory named after the function, so a target
      // left by a failed run cannot be taken for a good copy.
      const std::string from = dir_.write(std::string(k.name) + "/from" + std::to_string(++run), contents);
      const std::string to = dir_.file(std::string(k.name) + "/to" + std::to_string(run));
      const int result = k.copy(from.c_str(), to.c_str());
      // The source is checked first: no outcome of the copy may change it.
      if (testsupport::readFile(from) != contents) return FaultResult::silentFailure("the source changed");
      if (result == 0) {
        // Success is accepted only after the target has been read back and compared.
        if (testsupport::readFile(to) != contents) return FaultResult::silentFailure("a copy reported whole is not");
        return FaultResult::success();
      }
      // A failed copy leaves no partial target (unless its removal was
      // the call made to fail, when an empty or partial file may stay).
      return FaultResult::error();
    });
    EXPECT_TRUE(summary.completed);
    EXPECT_GT(summary.failedRuns, 5);
  }
}

TEST_F(GenFsops, CopiesWithOnlyReadsFailingLeaveNoTarget) {
  for (const CopyKind &k : kCopies) {
    SCOPED_TRACE(k.name);
    FaultSite site(k.name);
    // Nothing but reads can fail here, so the removal of a partial target works, and the loop can
    // demand that a failed copy leaves none.
    ScopedTableFault<plat_io_table, &plat_io_ops::read> read_fault(site, EIO);
    int run = 0;
    // Three full blocks and one byte: the single byte makes a fourth, short read.
    const std::string contents = pattern(3 * 8192 + 1);
    auto summary = testsupport::runFaultLoop(site, [&]() -> FaultResult {
      const std::string from = dir_.write(std::string(k.name) + "/from" + std::to_string(++run), contents);
      const std::string to = dir_.file(std::string(k.name) + "/to" + std::to_string(run));
      const int result = k.copy(from.c_str(), to.c_str());
      if (result == 0)
        return testsupport::readFile(to) == contents ? FaultResult::success()
                                                     : FaultResult::silentFailure("partial copy reported whole");
      if (exists(to)) return FaultResult::silentFailure("a failed copy left its target");
      return FaultResult::error();
    });
    EXPECT_TRUE(summary.completed);
    // Four reads of data and the one that finds the end.
    EXPECT_EQ(summary.failedRuns, 5);
  }
}

// ---- The view path -------------------------------------------------------------

TEST_F(GenFsops, CopiesReadAFileOnlyADeeperNodeHoldsAndRemovalIsRefused) {
  // The call makes the src directory; the variable is then set to the node above it, which is what
  // NVPATH lists.
  std::string work = dir_.mkdirs("work/src");
  work = dir_.file("work");
  std::string base = dir_.mkdirs("base/src");
  base = dir_.file("base");
  dir_.write("base/src/x.h", "deeper x");
  // The test changes directory itself further down, and this guard brings the process back at the
  // end.
  testsupport::ScopedCwd cwd;
  // These four variables are unset so that values from the environment the tests run in cannot
  // affect the lookup.
  testsupport::ScopedEnv nvsr("NVSRPATH", std::nullopt);
  testsupport::ScopedEnv off("QVR_VP_OFF", std::nullopt);
  testsupport::ScopedEnv slow("QVR_VP_SLOW", std::nullopt);
  testsupport::ScopedEnv xsw("QVR_VP_XSW", std::nullopt);
  // Two nodes, nearest first, separated by a semicolon.
  testsupport::ScopedEnv nvpath("NVPATH", work + ";" + base);
  ASSERT_EQ(chdir((work + "/src").c_str()), 0);
  testsupport::ScopedViewPath vp(2);
  // If the view path were off, x.h would simply be missing and the checks below would fail for the
  // wrong reason.
  ASSERT_EQ(gen_viewpath_active(), 1);
  // x.h exists in base/src alone and is read from there, while the copy is written in the current
  // directory of the work node.
  EXPECT_EQ(gen_copy_contents("x.h", "copy.h"), 0);
  EXPECT_EQ(testsupport::readFile(work + "/src/copy.h"), "deeper x");
  errno = 0;
  // The name can be read through the view path but belongs to a deeper node, so removal is refused
  // with EPERM and the file stays.
  EXPECT_EQ(gen_remove_file("x.h"), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_TRUE(exists(base + "/src/x.h"));
}

// ---- Touching ------------------------------------------------------------------

TEST_F(GenFsops, TouchCreatesAMissingFileEmpty) {
  std::string name = dir_.file("new");
  EXPECT_EQ(gen_touch(back(name).c_str()), 0);
  EXPECT_EQ(testsupport::readFile(name), "");
  // Touching creates a file, not the directories above it.
  EXPECT_EQ(gen_touch(dir_.file("no/dir/x").c_str()), -1);
  EXPECT_EQ(gen_touch(nullptr), -1);
}

TEST_F(GenFsops, TouchSetsTheTimesOfAReadOnlyFileAndLeavesItReadOnly) {
  std::string name = dir_.write("old", "contents");
  ASSERT_EQ(chmod(name.c_str(), 0444), 0);
  // A time shortly after the start of 1970 makes it certain that a later value was set by the
  // call.
  struct timespec old_times[2] = {{1000000, 0}, {1000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), old_times, 0), 0);
  const time_t before = time(nullptr);
  EXPECT_EQ(gen_touch(name.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  // One second of slack is allowed, because the clock that stamps files may lag slightly behind
  // time().
  EXPECT_GE(st.st_mtime, before - 1);
  EXPECT_GE(st.st_atime, before - 1);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(testsupport::readFile(name), "contents");
}

int g_times_calls;
int (*g_real_times)(const char *, int64_t, int64_t, int);
// Refuses the first attempt with EACCES and passes later ones on, which makes the retry happen
// whatever rights the tests run with.
int times_refused_first(const char *path, int64_t a, int64_t m, int now) {
  if (++g_times_calls == 1) {
    errno = EACCES;
    return -1;
  }
  return g_real_times(path, a, m, now);
}

TEST_F(GenFsops, TouchTriesAgainWritableWhenRefusedAndPutsTheModeBack) {
  std::string name = dir_.write("old", "x");
  ASSERT_EQ(chmod(name.c_str(), 0400), 0);
  g_real_times = plat_filetime_table()->set_times;
  plat_filetime_table()->set_times = times_refused_first;
  g_times_calls = 0;
  EXPECT_EQ(gen_touch(name.c_str()), 0);
  // Refused once, the call makes the file writable and tries again; the check below shows that
  // 0400 was put back.
  EXPECT_EQ(g_times_calls, 2);
  EXPECT_EQ(perms(name), 0400u);
  // Another failure is not tried again.
  plat_filetime_table()->set_times = [](const char *, int64_t, int64_t, int) {
    errno = EIO;
    return -1;
  };
  // Making the file writable answers a refusal of access, not an input/output error, so EIO is
  // returned at once.
  EXPECT_EQ(gen_touch(name.c_str()), -1);
  EXPECT_EQ(errno, EIO);
}

// ---- Comparing -----------------------------------------------------------------

TEST_F(GenFsops, CompareFilesTellsSameFromDifferent) {
  // Two blocks of 8192 and three bytes. The changed byte below is the last one, so the comparison
  // has to read to the very end to find it.
  const std::string big = pattern(8192 * 2 + 3);
  std::string a = dir_.write("a", big);
  std::string same = dir_.write("same", big);
  std::string last = big;
  last.back() = '#';
  std::string differs = dir_.write("differs", last);
  // Dropping the first byte shifts the contents as well as shortening them.
  std::string shorter = dir_.write("shorter", big.substr(1));
  std::string empty1 = dir_.write("e1", "");
  std::string empty2 = dir_.write("e2", "");
  // The result is 0 for equal and 1 for different contents; -1 is kept for files that cannot be
  // compared.
  EXPECT_EQ(gen_compare_files(a.c_str(), same.c_str()), 0);
  EXPECT_EQ(gen_compare_files(back(a).c_str(), a.c_str()), 0);
  EXPECT_EQ(gen_compare_files(a.c_str(), differs.c_str()), 1);
  EXPECT_EQ(gen_compare_files(a.c_str(), shorter.c_str()), 1);
  EXPECT_EQ(gen_compare_files(empty1.c_str(), empty2.c_str()), 0);
}

TEST_F(GenFsops, CompareFilesNamesAFileItCannotOpen) {
  std::string a = dir_.write("a", "x");
  std::string missing = dir_.file("missing");
  testsupport::MessageCapture messages;
  EXPECT_EQ(gen_compare_files(a.c_str(), missing.c_str()), -1);
  // The missing file is named whichever argument it is, with one message for each call.
  EXPECT_EQ(gen_compare_files(missing.c_str(), a.c_str()), -1);
  const std::vector<std::string> expected = {"Could not open file: " + missing, "Could not open file: " + missing};
  EXPECT_EQ(messages.texts(3), expected);
}

TEST_F(GenFsops, CompareFilesGivesUpOnAReadThatKeepsFailingWithEinval) {
  std::string a = dir_.write("a", "same");
  std::string b = dir_.write("b", "same");
  {
    // The inner scope takes the EINVAL fault out of the table before the EIO fault is installed
    // below.
    FaultSite site;
    ScopedTableFault<plat_io_table, &plat_io_ops::read> einval(site, EINVAL);
    // A passing EINVAL is tried again ...
    site.failNth(1);
    // One failure is absorbed by the retry and the files are found equal.
    EXPECT_EQ(gen_compare_files(a.c_str(), b.c_str()), 0);
    EXPECT_EQ(site.failures(), 1);
    // ... one that stays ends the comparison.
    site.failNth(1, true);
    EXPECT_EQ(gen_compare_files(a.c_str(), b.c_str()), -1);
    // Both bounds matter: more than one failure shows that the read was tried again, fewer than
    // 100 that the retries are limited and cannot run for ever.
    EXPECT_GT(site.failures(), 1);
    EXPECT_LT(site.failures(), 100);
  }
  // Another read error is not tried again.
  FaultSite other;
  ScopedTableFault<plat_io_table, &plat_io_ops::read> eio(other, EIO);
  other.failNth(2);
  EXPECT_EQ(gen_compare_files(a.c_str(), b.c_str()), -1);
  // The second read failed with EIO and no third was made.
  EXPECT_EQ(other.calls(), 2);
}

}  // namespace
