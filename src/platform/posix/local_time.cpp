// POSIX local clock behind the replaceable table.
#include "platform/local_time.h"

#include <time.h>

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDelta1601 = 11644473600LL;

// Counts 100-nanosecond ticks since 1601 on the local clock. With an offset of 3600, the Unix
// epoch gives (0 + 3600 + 11644473600) * 10000000 = 116444772000000000.
int64_t default_local_filetime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t seconds = ts.tv_sec;
  tm local{};
  int64_t offset = 0;
  // tm_gmtoff is in seconds east of UTC, daylight saving included; if localtime_r fails, the
  // result stays in UTC.
  if (localtime_r(&seconds, &local)) offset = local.tm_gmtoff;
  return (static_cast<int64_t>(ts.tv_sec) + offset + kEpochDelta1601) * 10000000 + ts.tv_nsec / 100;
}

plat_local_time_ops g_local_time = {default_local_filetime};

}  // namespace

extern "C" {

plat_local_time_ops *plat_local_time_table(void) { return &g_local_time; }

void plat_local_time_reset(void) { g_local_time = {default_local_filetime}; }

int64_t plat_local_filetime(void) { return g_local_time.local_filetime(); }

}  // extern "C"
