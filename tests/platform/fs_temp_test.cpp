// The file-system calls of temporary files: existence without following a
// final link, exclusive creation, stream modes, seeks, truncation and the
// replaceable table.
#include "platform/fs_temp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/fd.h"
#include "platform/io.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

class PlatformFsTempTest : public ::testing::Test {
 protected:
  void TearDown() override { plat_fs_temp_reset(); }
  testsupport::TempDir dir_;
};

TEST_F(PlatformFsTempTest, EntryExistsCountsEveryKindOfEntry) {
  std::string file = dir_.write("f", "x");
  std::string sub = dir_.mkdirs("d");
  std::string dangling = dir_.file("dangling");
  ASSERT_EQ(symlink(dir_.file("nowhere").c_str(), dangling.c_str()), 0);
  EXPECT_EQ(plat_entry_exists(file.c_str()), 1);
  EXPECT_EQ(plat_entry_exists(sub.c_str()), 1);
  EXPECT_EQ(plat_entry_exists(dangling.c_str()), 1);
  EXPECT_EQ(plat_entry_exists(dir_.file("missing").c_str()), 0);
  // A component that is a file is no directory to look in.
  EXPECT_EQ(plat_entry_exists((file + "/below").c_str()), 0);
  // A drive-letter name never exists here.
  EXPECT_EQ(plat_entry_exists("C:\\x"), 0);
  errno = 0;
  EXPECT_EQ(plat_entry_exists(nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(PlatformFsTempTest, EntryExistsReportsNamesItCannotExamine) {
  plat_fs_temp_table()->lstat_type = [](const char *, int *) {
    errno = EACCES;
    return -1;
  };
  errno = 0;
  EXPECT_EQ(plat_entry_exists(dir_.file("x").c_str()), -1);
  EXPECT_EQ(errno, EACCES);
}

TEST_F(PlatformFsTempTest, CreateNewIsExclusiveAndNeverFollowsALink) {
  std::string name = dir_.file("new");
  int fd = plat_create_new(name.c_str(), 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(plat_fd_get_inherit(fd), 0);
  plat_close(fd);
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  errno = 0;
  EXPECT_EQ(plat_create_new(name.c_str(), 0600), -1);
  EXPECT_EQ(errno, EEXIST);

  // A link planted at the name, dangling or not, is refused and its target
  // is not created.
  std::string target = dir_.file("target");
  std::string link = dir_.file("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  errno = 0;
  EXPECT_EQ(plat_create_new(link.c_str(), 0600), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(PlatformFsTempTest, CreateNewTakesBackslashesAndRefusesDrives) {
  std::string name = dir_.path() + "\\made";
  int fd = plat_create_new(name.c_str(), 0600);
  ASSERT_GE(fd, 0);
  plat_close(fd);
  EXPECT_TRUE(fs::exists(dir_.file("made")));
  errno = 0;
  EXPECT_EQ(plat_create_new("C:\\made", 0600), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(PlatformFsTempTest, IsDirectoryFollowsLinks) {
  std::string sub = dir_.mkdirs("d");
  std::string file = dir_.write("f", "");
  std::string link = dir_.file("l");
  ASSERT_EQ(symlink(sub.c_str(), link.c_str()), 0);
  EXPECT_EQ(plat_is_directory(sub.c_str()), 1);
  EXPECT_EQ(plat_is_directory(link.c_str()), 1);
  EXPECT_EQ(plat_is_directory(file.c_str()), 0);
  EXPECT_EQ(plat_is_directory(dir_.file("missing").c_str()), 0);
  EXPECT_EQ(plat_is_directory(nullptr), -1);
}

TEST_F(PlatformFsTempTest, AccessModesHaveTheSystemValues) {
  std::string file = dir_.write("f", "");
  ASSERT_EQ(chmod(file.c_str(), 0400), 0);
  EXPECT_EQ(plat_access_mode(file.c_str(), PLAT_ACCESS_EXISTS), 0);
  EXPECT_EQ(plat_access_mode(file.c_str(), PLAT_ACCESS_READ), 0);
  EXPECT_EQ(plat_access_mode(dir_.file("missing").c_str(), PLAT_ACCESS_EXISTS), -1);
  EXPECT_EQ(plat_access_mode(file.c_str(), 8), -1);
  int seen = -1;
  static int *seen_ptr;
  seen_ptr = &seen;
  plat_fs_temp_table()->access = [](const char *, int mode) {
    *seen_ptr = mode;
    return 0;
  };
  EXPECT_EQ(plat_access_mode(file.c_str(), PLAT_ACCESS_READ | PLAT_ACCESS_WRITE), 0);
  EXPECT_EQ(seen, R_OK | W_OK);
}

TEST_F(PlatformFsTempTest, MakeDirAndRemoveFile) {
  std::string sub = dir_.file("sub");
  EXPECT_EQ(plat_make_dir(sub.c_str(), 0700), 0);
  EXPECT_TRUE(fs::is_directory(sub));
  errno = 0;
  EXPECT_EQ(plat_make_dir(sub.c_str(), 0700), -1);
  EXPECT_EQ(errno, EEXIST);
  std::string file = dir_.write("f", "x");
  EXPECT_EQ(plat_remove_file(file.c_str()), 0);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(plat_remove_file(file.c_str()), -1);
}

TEST_F(PlatformFsTempTest, StreamModesOfTheSystemForm) {
  std::string file = dir_.file("s");
  FILE *f = plat_stream_open(file.c_str(), "wt");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(plat_fd_get_inherit(plat_stream_fd(f)), 0);
  fputs("line\n", f);
  fclose(f);
  f = plat_stream_open(file.c_str(), "rbN");
  ASSERT_NE(f, nullptr);
  char buf[16] = {};
  ASSERT_NE(fgets(buf, sizeof buf, f), nullptr);
  EXPECT_STREQ(buf, "line\n");
  fclose(f);
  f = plat_stream_open(file.c_str(), "a+");
  ASSERT_NE(f, nullptr);
  fputs("more", f);
  fclose(f);
  EXPECT_EQ(testsupport::readFile(file), "line\nmore");
  errno = 0;
  EXPECT_EQ(plat_stream_open(file.c_str(), "t"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(plat_stream_open(file.c_str(), nullptr), nullptr);
}

TEST_F(PlatformFsTempTest, StreamFromDescriptor) {
  std::string file = dir_.file("fd");
  int fd = plat_create_new(file.c_str(), 0600);
  ASSERT_GE(fd, 0);
  FILE *f = plat_stream_from_fd(fd, "w+");
  ASSERT_NE(f, nullptr);
  fputs("abc", f);
  fclose(f);
  EXPECT_EQ(testsupport::readFile(file), "abc");
  EXPECT_EQ(plat_stream_from_fd(0, "q"), nullptr);
}

TEST_F(PlatformFsTempTest, Seek64AndTruncate) {
  std::string file = dir_.write("t", "0123456789");
  FILE *f = plat_stream_open(file.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(plat_stream_seek64(f, -3, 2), 0);
  EXPECT_EQ(fgetc(f), '7');
  EXPECT_EQ(plat_stream_seek64(f, 2, 0), 0);
  EXPECT_EQ(fgetc(f), '2');
  EXPECT_EQ(plat_stream_seek64(f, 1, 1), 0);
  EXPECT_EQ(fgetc(f), '4');
  EXPECT_EQ(plat_stream_seek64(f, -1, 0), -1);
  EXPECT_EQ(plat_stream_seek64(f, 0, 3), -1);
  EXPECT_EQ(plat_stream_seek64(nullptr, 0, 0), -1);
  fflush(f);
  EXPECT_EQ(plat_fd_truncate(plat_stream_fd(f), 4), 0);
  EXPECT_EQ(plat_fd_truncate(plat_stream_fd(f), -1), -1);
  fclose(f);
  EXPECT_EQ(fs::file_size(file), 4u);
}

TEST_F(PlatformFsTempTest, RandomBytesDiffer) {
  unsigned char a[32] = {}, b[32] = {};
  ASSERT_EQ(plat_random_bytes(a, sizeof a), 0);
  ASSERT_EQ(plat_random_bytes(b, sizeof b), 0);
  EXPECT_NE(memcmp(a, b, sizeof a), 0);
  EXPECT_EQ(plat_random_bytes(nullptr, 4), -1);
}

TEST_F(PlatformFsTempTest, TableReplacesTheSystemCall) {
  plat_fs_temp_table()->open = [](const char *, int, int) {
    errno = ENOSPC;
    return -1;
  };
  errno = 0;
  EXPECT_EQ(plat_create_new(dir_.file("x").c_str(), 0600), -1);
  EXPECT_EQ(errno, ENOSPC);
  plat_fs_temp_reset();
  int fd = plat_create_new(dir_.file("x").c_str(), 0600);
  EXPECT_GE(fd, 0);
  plat_close(fd);
}

}  // namespace
