// Clock helpers on the platform clock table.
#include "shared/libcxxutil/ut_time.h"

#include <chrono>

#include "platform/clock.h"

namespace {

// Microseconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDelta1601Us = 11644473600LL * 1000000LL;

}  // namespace

extern "C" {

int64_t ut_tick_ms(void) { return static_cast<int64_t>(plat_tick_ms()); }

uint64_t ut_time_ms(void) { return static_cast<uint64_t>(plat_wall_ms_1601()); }

int64_t ut_time_us(void) {
  // The clock table carries milliseconds only; the finer count comes from the
  // standard system clock, which counts from 1970-01-01 UTC.
  auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::microseconds>(since_1970).count() + kEpochDelta1601Us;
}

int32_t ut_tick_diff(int64_t later, int64_t earlier) {
  return static_cast<int32_t>(static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier));
}

}  // extern "C"
