// Clocks: the system tick count and the wall clock, behind one table that a
// test can replace so that time-outs are tested without waiting.
//
// The tick count is CLOCK_MONOTONIC in milliseconds taken as a signed 32-bit
// count (it wraps like the system tick count it stands in for); the wall clock
// is milliseconds since 1601-01-01 UTC.
#pragma once

#include <cstdint>

extern "C" {

struct plat_clock_ops {
  int32_t (*tick_ms)(void);
  int64_t (*wall_ms_1601)(void);
  int64_t (*time_s)(void);  // seconds since 1970-01-01 UTC
};

// The table every caller goes through; a test stores its own functions in it
// and restores the defaults with plat_clock_reset().
plat_clock_ops *plat_clock_table(void);
void plat_clock_reset(void);

int32_t plat_tick_ms(void);
int64_t plat_wall_ms_1601(void);
int64_t plat_time_s(void);

}  // extern "C"
