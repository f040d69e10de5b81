// Clock helpers of the utility library: the tick count that retry handlers,
// timers and the idle notifier count with, and the wall clock.
//
// Both read the platform clock table (platform/clock.h), so a test that
// stores its own tick source there controls every time-out built on them.
// Ticks are a signed 32-bit millisecond count that wraps; differences are
// taken in 32 bits as later minus earlier, which keeps them right across the
// wrap for spans below 2^31 ms (about 24.8 days).
#pragma once

#include <cstdint>

extern "C" {

// The tick count in milliseconds, a signed 32-bit count widened with its sign.
int64_t ut_tick_ms(void);

// Wall clock in milliseconds since 1601-01-01 UTC.
uint64_t ut_time_ms(void);

// Wall clock in microseconds since 1601-01-01 UTC.
int64_t ut_time_us(void);

// later - earlier, both taken as 32-bit tick counts.
int32_t ut_tick_diff(int64_t later, int64_t earlier);

}  // extern "C"
