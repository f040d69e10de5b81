#include "platform/local_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "platform/clock.h"

namespace {

int64_t fake_local() { return 42; }

TEST(PlatformLocalTime, SourceCanBeReplacedAndRestored) {
  plat_local_time_table()->local_filetime = fake_local;
  EXPECT_EQ(plat_local_filetime(), 42);
  plat_local_time_reset();
  EXPECT_NE(plat_local_time_table()->local_filetime, &fake_local);
}

// The local clock is the wall clock shifted by the zone's offset, here a
// zone without daylight saving five and a half hours east of UTC.
TEST(PlatformLocalTime, IsTheWallClockShiftedByTheZoneOffset) {
  setenv("TZ", "IST-5:30", 1);
  tzset();
  int64_t wall_ms = plat_wall_ms_1601();
  int64_t local_units = plat_local_filetime();
  int64_t shift_ms = local_units / 10000 - wall_ms;
  EXPECT_NEAR(static_cast<double>(shift_ms), 5.5 * 3600 * 1000, 2000.0);
}

}  // namespace
