// The time-stamp counter behind its replaceable table.
#include "platform/tsc.h"

#include <time.h>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace {

uint64_t default_read() {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds are widened before the multiplication so the product is 64-bit: 2 s and 5 ns give
  // 2000000005.
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
#endif
}

plat_tsc_ops g_tsc = {default_read};

}  // namespace

extern "C" {

// Hands out the live table, not a copy: a replaced read takes effect at the next plat_tsc_read,
// until plat_tsc_reset.
plat_tsc_ops *plat_tsc_table(void) { return &g_tsc; }
void plat_tsc_reset(void) { g_tsc = {default_read}; }
uint64_t plat_tsc_read(void) { return g_tsc.read(); }

}  // extern "C"
