// The path boundary's calls that change the file system beyond opening and
// making directories: rename, chmod, rmdir, reading a link, and the entry
// type that does not follow a link; each through the replaceable table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/fs_temp.h"
#include "platform/path.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

class PlatformPathChange : public ::testing::Test {
 protected:
  // Both tables are shared by the whole process, and the tests here replace entries in each.
  // Resetting them in TearDown also covers a test that left early through a failed ASSERT.
  void TearDown() override {
    plat_path_reset();
    plat_fs_temp_reset();
  }
  // Turns a real path into the backslash form that the calls must accept: /tmp/a becomes \tmp\a.
  // It works on its own copy, so the caller can still use the native path for its checks.
  std::string back(std::string s) const {
    for (char &c : s)
      if (c == '/') c = '\\';
    return s;
  }
  testsupport::TempDir dir_;
};

// A failed stat gives 0xFFFF, which no masked mode can reach (07777 is 0xFFF), so a missing file
// never passes for one with the expected bits.
unsigned perms(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFu;
}

TEST_F(PlatformPathChange, RenameReplacesAFileAndTakesBackslashes) {
  std::string from = dir_.write("a", "new");
  std::string to = dir_.write("b", "old");
  // The target is made read-only to show that it is still replaced: a rename needs write
  // permission on the directory, not on the file it displaces.
  ASSERT_EQ(chmod(to.c_str(), 0444), 0);
  EXPECT_EQ(plat_rename(back(from).c_str(), back(to).c_str()), 0);
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(testsupport::readFile(to), "new");
}

TEST_F(PlatformPathChange, RenameFailuresComeBackWithErrno) {
  std::string to = dir_.write("b", "old");
  errno = 0;
  EXPECT_EQ(plat_rename(dir_.file("missing").c_str(), to.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  // A rename that fails must leave the target with its old content.
  EXPECT_EQ(testsupport::readFile(to), "old");
  EXPECT_EQ(plat_rename("C:\\a", to.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  // A drive letter is refused in the second path as well as in the first, so both go through the
  // same conversion.
  EXPECT_EQ(plat_rename(to.c_str(), "D:/b"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(plat_rename(nullptr, to.c_str()), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(PlatformPathChange, ChmodWritesPermissionBitsOnly) {
  std::string f = dir_.write("f", "x");
  // 0100640 is a full st_mode value, the regular file type 0100000 plus 0640. A caller may hand
  // over a mode read by stat; the table test below checks that the type bits are gone before the
  // system call.
  EXPECT_EQ(plat_chmod(back(f).c_str(), 0100640), 0);
  EXPECT_EQ(perms(f), 0640u);
  EXPECT_EQ(plat_chmod(f.c_str(), 0755), 0);
  EXPECT_EQ(perms(f), 0755u);
  errno = 0;
  EXPECT_EQ(plat_chmod(dir_.file("missing").c_str(), 0644), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(PlatformPathChange, RmdirRemovesOnlyEmptyDirectories) {
  std::string empty = dir_.mkdirs("e");
  std::string full = dir_.mkdirs("full");
  dir_.write("full/x", "x");
  std::string file = dir_.write("f", "x");
  EXPECT_EQ(plat_rmdir(back(empty).c_str()), 0);
  EXPECT_FALSE(fs::exists(empty));
  errno = 0;
  EXPECT_EQ(plat_rmdir(full.c_str()), -1);
  // POSIX lets a system report a directory that is not empty with either value.
  EXPECT_TRUE(errno == ENOTEMPTY || errno == EEXIST);
  EXPECT_EQ(plat_rmdir(file.c_str()), -1);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(PlatformPathChange, ReadlinkGivesTheTextAndRefusesWhatDoesNotFit) {
  std::string link = dir_.file("l");
  // The target does not exist, which is fine: reading a link returns its stored text and never
  // visits the target.
  ASSERT_EQ(symlink("some/where", link.c_str()), 0);
  char buf[64];
  // The result is the length without the NUL, 4 + 1 + 5 = 10 for some/where.
  EXPECT_EQ(plat_readlink(back(link).c_str(), buf, sizeof buf), 10);
  EXPECT_STREQ(buf, "some/where");
  // Ten bytes and the NUL do not fit in ten.
  errno = 0;
  EXPECT_EQ(plat_readlink(link.c_str(), buf, 10), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  // Eleven bytes is the smallest buffer that works, ten characters and the NUL. A shorter one
  // fails outright, so a caller never gets a cut text.
  EXPECT_EQ(plat_readlink(link.c_str(), buf, 11), 10);
  std::string file = dir_.write("f", "x");
  // EINVAL here means that the entry exists but is no link.
  EXPECT_EQ(plat_readlink(file.c_str(), buf, sizeof buf), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(plat_readlink(link.c_str(), nullptr, 8), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(PlatformPathChange, EntryTypeDoesNotFollowLinks) {
  std::string file = dir_.write("f", "x");
  std::string sub = dir_.mkdirs("d");
  std::string to_dir = dir_.file("ld");
  std::string dangling = dir_.file("dangling");
  ASSERT_EQ(symlink(sub.c_str(), to_dir.c_str()), 0);
  // A link to nothing is still an entry. A call that followed it would report it as missing.
  ASSERT_EQ(symlink(dir_.file("nowhere").c_str(), dangling.c_str()), 0);
  EXPECT_EQ(plat_entry_type(file.c_str()), PLAT_FTYPE_FILE);
  EXPECT_EQ(plat_entry_type(back(sub).c_str()), PLAT_FTYPE_DIR);
  EXPECT_EQ(plat_entry_type(to_dir.c_str()), PLAT_FTYPE_LINK);
  EXPECT_EQ(plat_entry_type(dangling.c_str()), PLAT_FTYPE_LINK);
  EXPECT_EQ(plat_entry_type("/dev/null"), PLAT_FTYPE_OTHER);
  // 0 stands for "no such entry" and -1 for "could not find out". Callers have to keep the two
  // apart.
  EXPECT_EQ(plat_entry_type(dir_.file("missing").c_str()), 0);
  // A path below a regular file fails with ENOTDIR in the system, and it too counts as no entry.
  EXPECT_EQ(plat_entry_type((file + "/below").c_str()), 0);
  EXPECT_EQ(plat_entry_type("C:\\x"), 0);
  errno = 0;
  EXPECT_EQ(plat_entry_type(nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  // The entry type comes from the temporary-file table and not from the path table, which is why
  // TearDown resets both. EACCES says nothing about whether the entry exists, so it must come back
  // as -1 and not as 0.
  plat_fs_temp_table()->lstat_type = [](const char *, int *) {
    errno = EACCES;
    return -1;
  };
  EXPECT_EQ(plat_entry_type(file.c_str()), -1);
  EXPECT_EQ(errno, EACCES);
}

// The replacements are lambdas without captures, as plain function pointers require, so they leave
// what they saw in this global.
std::string g_seen;

TEST_F(PlatformPathChange, CallsGoThroughTheReplaceableTable) {
  plat_path_table()->rename = [](const char *from, const char *to) {
    g_seen = std::string(from) + ">" + to;
    errno = EXDEV;
    return -1;
  };
  plat_path_table()->chmod = [](const char *path, int mode) {
    g_seen = std::string(path) + ":" + std::to_string(mode);
    errno = EPERM;
    return -1;
  };
  plat_path_table()->rmdir = [](const char *path) {
    g_seen = path;
    errno = EBUSY;
    return -1;
  };
  // The return type is spelled out because a bare -1 would make the lambda return int, which does
  // not convert to a pointer to a function returning long.
  plat_path_table()->readlink = [](const char *path, char *, size_t) -> long {
    g_seen = path;
    errno = EIO;
    return -1;
  };
  // The names need not exist, as the replacement is called instead of the system. It must receive
  // them with slashes already in place.
  EXPECT_EQ(plat_rename("a\\b", "c\\d"), -1);
  EXPECT_EQ(errno, EXDEV);
  EXPECT_EQ(g_seen, "a/b>c/d");
  EXPECT_EQ(plat_chmod("a\\b", 0100644), -1);
  EXPECT_EQ(errno, EPERM);
  // The replacement prints the mode in decimal, so both sides hold 420, which is 0644 without the
  // type bits of 0100644.
  EXPECT_EQ(g_seen, "a/b:" + std::to_string(0644));
  EXPECT_EQ(plat_rmdir("x\\y"), -1);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(g_seen, "x/y");
  char buf[8];
  EXPECT_EQ(plat_readlink("p\\q", buf, sizeof buf), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(g_seen, "p/q");
  plat_path_reset();
  std::string f = dir_.write("f", "x");
  // Success on a real file shows that the replacement, which always fails with EPERM, is gone
  // after the reset.
  EXPECT_EQ(plat_chmod(f.c_str(), 0600), 0);
}

}  // namespace
