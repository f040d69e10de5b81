/*
 * Exercises the platform layer's thread-local slots, its last-error value and its replaceable
 * time-stamp counter. The slot and the counter table belong to the process rather than to one
 * test, so each test frees or resets what it changed before it ends.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "platform/tsc.h"

namespace {

TEST(PlatformTls, SlotHoldsOneValuePerThread) {
  uint32_t index = plat_tls_alloc();
  ASSERT_NE(index, PLAT_TLS_OUT_OF_INDEXES);
  int mine = 0;
  EXPECT_EQ(plat_tls_get(index), nullptr);
  EXPECT_EQ(plat_tls_set(index, &mine), 0);
  EXPECT_EQ(plat_tls_get(index), &mine);
  // Starts non-null, so the null checked below can only come from the other thread's own read.
  void *other = &mine;
  std::thread([&] { other = plat_tls_get(index); }).join();
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(plat_tls_free(index), 0);
}

TEST(PlatformTls, IndexThatIsNoSlotReadsEmpty) {
  errno = 42;
  EXPECT_EQ(plat_tls_get(PLAT_TLS_OUT_OF_INDEXES), nullptr);
  EXPECT_EQ(plat_tls_get(0x7FFFFFFFu), nullptr);
  EXPECT_EQ(errno, 42);
  EXPECT_EQ(plat_tls_set(PLAT_TLS_OUT_OF_INDEXES, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(PlatformLastError, IsTheThreadsErrno) {
  plat_set_last_error(EACCES);
  EXPECT_EQ(errno, EACCES);
  errno = ENOENT;
  EXPECT_EQ(plat_last_error(), ENOENT);
}

uint64_t fixedTsc() { return 0x123456789ull; }

TEST(PlatformTsc, CounterCanBeReplacedAndRestored) {
  uint64_t a = plat_tsc_read();
  uint64_t b = a;
  // Neighbouring reads may return the same value, so this retries until the counter moves, at most
  // a million times.
  for (int i = 0; i < 1000000 && b == a; ++i) b = plat_tsc_read();
  EXPECT_GT(b, a);
  plat_tsc_table()->read = fixedTsc;
  EXPECT_EQ(plat_tsc_read(), 0x123456789ull);
  plat_tsc_reset();
  EXPECT_NE(plat_tsc_table()->read, &fixedTsc);
}

}  // namespace
