// The processor's time-stamp counter: a free-running 64-bit count read
// without a system call, which time-stamps trace events. The read goes
// through a table a test can replace to make the counter's value (and the
// moment its high word changes) deterministic.
#pragma once

#include <cstdint>

extern "C" {

struct plat_tsc_ops {
  uint64_t (*read)(void);
};

plat_tsc_ops *plat_tsc_table(void);
void plat_tsc_reset(void);

// The counter: RDTSC on x86-64; elsewhere the monotonic clock in nanoseconds,
// which serves the same purpose (ordering and spacing events).
uint64_t plat_tsc_read(void);

}  // extern "C"
