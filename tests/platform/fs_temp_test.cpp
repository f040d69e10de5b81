// The file-system calls of temporary files: existence without following a
// final link, exclusive creation, streams on descriptors, random bytes and
// the replaceable tables.
#include "platform/fs_temp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/fd.h"
#include "platform/io.h"
#include "platform/path.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Runs the temporary-file calls against a real directory, and swaps table entries where a system
// failure or the exact arguments passed down must be seen. The replacements are lambdas without
// captures, so what they record goes into globals such as g_fdopen_mode and g_open_flags, which
// the test reads afterwards. The tables outlive a single test, so TearDown puts both back; a
// replacement left behind would change the tests that follow.
class PlatformFsTempTest : public ::testing::Test {
 protected:
  void TearDown() override {
    plat_fs_temp_reset();
    plat_path_reset();
  }
  testsupport::TempDir dir_;
};

TEST_F(PlatformFsTempTest, EntryExistsCountsEveryKindOfEntry) {
  std::string file = dir_.write("f", "x");
  std::string sub = dir_.mkdirs("d");
  std::string dangling = dir_.file("dangling");
  // The target is never created, so a check that followed the link would answer 0. The 1 expected
  // below shows that the link itself counts.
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
  // Plays a name that may not be examined. The answer has to be -1 and not 0, or a caller would
  // take the name for free.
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
  // 0777 masks off the file-type bits. 0600 has no group or other bits, so a usual umask such as
  // 022 leaves it as asked.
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
  // A backslash is an ordinary character in a POSIX file name. Without translation the call would
  // make a file beside the directory, with the backslash in its name, and the check for "made"
  // inside it would fail.
  std::string name = dir_.path() + "\\made";
  int fd = plat_create_new(name.c_str(), 0600);
  ASSERT_GE(fd, 0);
  plat_close(fd);
  EXPECT_TRUE(fs::exists(dir_.file("made")));
  errno = 0;
  EXPECT_EQ(plat_create_new("C:\\made", 0600), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(PlatformFsTempTest, StreamFromDescriptor) {
  std::string file = dir_.file("fd");
  int fd = plat_create_new(file.c_str(), 0600);
  ASSERT_GE(fd, 0);
  FILE *f = plat_stream_from_fd(fd, "w+");
  ASSERT_NE(f, nullptr);
  fputs("abc", f);
  // Closing the stream writes out "abc" and closes the descriptor under it, so no plat_close(fd)
  // follows.
  fclose(f);
  EXPECT_EQ(testsupport::readFile(file), "abc");
  errno = 0;
  EXPECT_EQ(plat_stream_from_fd(0, "q"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(plat_stream_from_fd(0, nullptr), nullptr);
}

std::string g_fdopen_mode;

TEST_F(PlatformFsTempTest, StreamFromDescriptorTakesTheSystemModeLetters) {
  plat_fs_temp_table()->fdopen = [](int, const char *native_mode) -> FILE * {
    g_fdopen_mode = native_mode;
    // Failing after the mode is recorded means that no stream is made on descriptor 0, and shows
    // that the system's errno reaches the caller.
    errno = ENOMEM;
    return nullptr;
  };
  // t and N are dropped while b and + stay where they were, as in "rbN" to "rb". x is kept after w
  // but dropped after r.
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"w", "w"}, {"wt", "w"}, {"rbN", "rb"}, {"a+", "a+"}, {"w+b", "w+b"}, {"wx", "wx"}, {"rx", "r"},
  };
  for (const Case &c : cases) {
    g_fdopen_mode.clear();
    errno = 0;
    EXPECT_EQ(plat_stream_from_fd(0, c.in), nullptr) << c.in;
    EXPECT_EQ(errno, ENOMEM) << c.in;
    EXPECT_EQ(g_fdopen_mode, c.out) << c.in;
  }
  g_fdopen_mode.clear();
  EXPECT_EQ(plat_stream_from_fd(0, "t"), nullptr);
  EXPECT_EQ(g_fdopen_mode, "");  // refused before the system is asked
}

TEST_F(PlatformFsTempTest, RandomBytesDiffer) {
  unsigned char a[32] = {}, b[32] = {};
  ASSERT_EQ(plat_random_bytes(a, sizeof a), 0);
  ASSERT_EQ(plat_random_bytes(b, sizeof b), 0);
  // Two equal draws of 32 bytes are practically impossible, while a call that left the buffers
  // alone would leave both zero and fail here.
  EXPECT_NE(memcmp(a, b, sizeof a), 0);
  EXPECT_EQ(plat_random_bytes(nullptr, 4), -1);
}

int g_open_flags = 0;
int g_open_mode = 0;
std::string g_open_path;

TEST_F(PlatformFsTempTest, CreateNewOpensThroughThePathTable) {
  plat_path_table()->open = [](const char *native_path, int native_flags, int mode) {
    g_open_path = native_path;
    g_open_flags = native_flags;
    g_open_mode = mode;
    errno = ENOSPC;
    return -1;
  };
  errno = 0;
  EXPECT_EQ(plat_create_new((dir_.path() + "\\x").c_str(), 0640), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(g_open_path, dir_.file("x"));
  // The whole value is compared, so a flag dropped or added fails the test. O_EXCL together with
  // O_CREAT is what turns an existing name into EEXIST.
  EXPECT_EQ(g_open_flags, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC);
  EXPECT_EQ(g_open_mode, 0640);
  // The real open must be back before the next call. The replacement created nothing, so exclusive
  // creation of the same name succeeds.
  plat_path_reset();
  int fd = plat_create_new(dir_.file("x").c_str(), 0600);
  EXPECT_GE(fd, 0);
  plat_close(fd);
}

}  // namespace
