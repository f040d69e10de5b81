// Advisory file locks: a held exclusive lock refuses other descriptors of
// the same file until it is dropped or its descriptor closed.
#include "platform/file_lock.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/test_support.h"

namespace {

TEST(PlatFileLock, ExclusiveRefusesOthersUntilDroppedOrClosed) {
  testsupport::TempDir dir;
  std::string path = dir.write("f", "x");
  int a = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  int b = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_EQ(plat_file_lock(a, PLAT_LOCK_EXCLUSIVE, 1), 0);
  errno = 0;
  EXPECT_EQ(plat_file_lock(b, PLAT_LOCK_SHARED, 1), -1);
  EXPECT_TRUE(errno == EWOULDBLOCK || errno == EAGAIN);
  ASSERT_EQ(plat_file_lock(a, PLAT_LOCK_UNLOCK, 0), 0);
  EXPECT_EQ(plat_file_lock(b, PLAT_LOCK_SHARED, 1), 0);
  // Shared locks go together; an exclusive one waits for them.
  EXPECT_EQ(plat_file_lock(a, PLAT_LOCK_SHARED, 1), 0);
  EXPECT_EQ(plat_file_lock(a, PLAT_LOCK_EXCLUSIVE, 1), -1);
  ::close(b);
  EXPECT_EQ(plat_file_lock(a, PLAT_LOCK_EXCLUSIVE, 1), 0);
  ::close(a);
}

TEST(PlatFileLock, UnknownKindAndBadDescriptorFail) {
  errno = 0;
  EXPECT_EQ(plat_file_lock(0, 99, 1), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(plat_file_lock(-1, PLAT_LOCK_SHARED, 1), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
