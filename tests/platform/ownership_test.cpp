// Ownership facts: the effective user, the user of a running process, and
// reading a file without following a final link or waiting on a FIFO.
#include "platform/ownership.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <vector>

#include "platform/io.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace {

TEST(PlatOwnership, EffectiveUserOfTheProcessAndOfItsProcess) {
  EXPECT_EQ(plat_effective_uid(), static_cast<int>(::geteuid()));
  int uid = -1;
  // The lookup by process id has to agree with the effective user, not the real one, when the two
  // differ.
  ASSERT_EQ(plat_process_uid(plat_getpid(), &uid), 0);
  EXPECT_EQ(uid, static_cast<int>(::geteuid()));
}

TEST(PlatOwnership, ProcessThatEndedOrNoneHasNoUser) {
  std::vector<char *> argv{const_cast<char *>("true"), nullptr};
  int32_t pid = plat_spawn(argv.data(), 1);
  ASSERT_GT(pid, 0);
  // The wait comes first so that the pid no longer belongs to a process; the lookup then has to
  // say ESRCH.
  ASSERT_EQ(plat_wait_exit(pid), 0);
  // A failed lookup must leave the output alone, and 12345 makes a stray write visible.
  int uid = 12345;
  errno = 0;
  EXPECT_EQ(plat_process_uid(pid, &uid), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(uid, 12345);
  errno = 0;
  // Pid 0 is a bad argument and not a missing process, hence EINVAL where the ended child gave
  // ESRCH.
  EXPECT_EQ(plat_process_uid(0, &uid), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(PlatOwnership, ReadOpenRefusesAFinalLinkAndDoesNotWaitOnAFifo) {
  testsupport::TempDir dir;
  const std::string plain = dir.write("plain", "text");
  // The link points to a file that opens fine by its own name, so the refusal below can come from
  // the link alone.
  ASSERT_EQ(::symlink(plain.c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);

  int fd = plat_open_read_nofollow(plain.c_str());
  ASSERT_GE(fd, 0);
  char buf[8] = {};
  EXPECT_EQ(plat_read(fd, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "text");
  EXPECT_EQ(plat_close(fd), 0);

  errno = 0;
  EXPECT_EQ(plat_open_read_nofollow(dir.file("link").c_str()), -1);
  EXPECT_EQ(errno, ELOOP);

  fd = plat_open_read_nofollow(dir.file("fifo").c_str());  // no writer: must not block
  EXPECT_GE(fd, 0);
  if (fd >= 0) {
    EXPECT_EQ(plat_close(fd), 0);
  }
}

TEST(PlatOwnership, FchmodSetsThePermissionBits) {
  testsupport::TempDir dir;
  const std::string path = dir.write("f", "x");
  // Setting 0666 outright takes the umask out of the picture and makes the change to 0600 visible.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  int fd = plat_open_read_nofollow(path.c_str());
  ASSERT_GE(fd, 0);
  // A descriptor opened for reading is enough, because changing the mode depends on owning the
  // file and not on how it was opened.
  EXPECT_EQ(plat_fchmod(fd, 0600), 0);
  plat_close(fd);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode carries beside the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
