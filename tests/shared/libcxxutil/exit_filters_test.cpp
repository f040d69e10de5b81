// The filters on status values.
#include "shared/libcxxutil/ut_exit_filters.h"

#include <gtest/gtest.h>

namespace {

TEST(UtExitFilters, AlwaysTrueAcceptsEveryValue) {
  // Zero and negative values must pass too, so returning the value's own truth would fail here.
  for (int32_t v : {0, 1, -1, 255, INT32_MIN, INT32_MAX}) EXPECT_TRUE(ut_always_true(v)) << v;
}

TEST(UtExitFilters, LowByteKeepsTheLowEightBits) {
  struct Case {
    // The low byte comes back unsigned: -1 has every bit set and gives 255, not -1.
    int32_t value, expected;
  } cases[] = {{0, 0}, {255, 255}, {256, 0}, {0x1234, 0x34}, {-1, 255}, {0x7FFFFF01, 1}};
  for (const Case &c : cases) EXPECT_EQ(ut_low_byte(c.value), c.expected) << c.value;
}

}  // namespace
