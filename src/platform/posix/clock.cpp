// POSIX clocks behind the replaceable clock table.
#include "platform/clock.h"

#include <time.h>

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDelta1601 = 11644473600LL;

int32_t default_tick_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // Only the low 32 bits are kept, so the tick turns negative at 2147483648 ms, about 24.8 days,
  // and repeats after about 49.7; elapsed time has to be taken modulo 2^32.
  return static_cast<int32_t>(static_cast<uint32_t>(ms));
}

int64_t default_wall_ms_1601() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Seconds move to the 1601 epoch before scaling, and nanoseconds are cut to whole milliseconds:
  // half a second into 1970 gives 11644473600 * 1000 + 500 = 11644473600500.
  return (static_cast<int64_t>(ts.tv_sec) + kEpochDelta1601) * 1000 + ts.tv_nsec / 1000000;
}

int64_t default_time_s() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}

plat_clock_ops g_clock = {default_tick_ms, default_wall_ms_1601, default_time_s};

}  // namespace

extern "C" {

plat_clock_ops *plat_clock_table(void) { return &g_clock; }

void plat_clock_reset(void) { g_clock = {default_tick_ms, default_wall_ms_1601, default_time_s}; }

int32_t plat_tick_ms(void) { return g_clock.tick_ms(); }
int64_t plat_wall_ms_1601(void) { return g_clock.wall_ms_1601(); }
int64_t plat_time_s(void) { return g_clock.time_s(); }

}  // extern "C"
