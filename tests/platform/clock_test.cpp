/*
 * Checks that the tick source can be swapped through the clock table and put back, and that wall
 * time agrees with the Unix clock.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

namespace {

int32_t g_fake_tick = 0;
int32_t fake_tick() { return g_fake_tick; }

TEST(PlatformClock, TickSourceCanBeReplacedAndRestored) {
  plat_clock_table()->tick_ms = fake_tick;
  g_fake_tick = INT32_MAX;
  EXPECT_EQ(plat_tick_ms(), INT32_MAX);
  plat_clock_reset();
  EXPECT_NE(plat_clock_table()->tick_ms, &fake_tick);
}

TEST(PlatformClock, WallClockCountsFrom1601) {
  // 2020-01-01 is 13,222,310,400 seconds after 1601-01-01.
  EXPECT_GT(plat_wall_ms_1601(), 13222310400LL * 1000);
  int64_t s = plat_time_s();
  // 11644473600 seconds lie between 1601 and 1970; the tolerance covers a second's turn between
  // the two readings.
  EXPECT_NEAR(static_cast<double>(plat_wall_ms_1601() / 1000 - 11644473600LL), static_cast<double>(s), 2.0);
}

}  // namespace
