// Local clock: the wall clock of the local time zone in the 100-nanosecond
// units of a file time (since 1601-01-01), as the log time stamps read it.
// Behind a table that a test can replace, so that stamps can be checked
// against a known time.
#pragma once

#include <cstdint>

extern "C" {

struct plat_local_time_ops {
  // 100-ns units since 1601-01-01 00:00 of the local clock (the system time
  // shifted by the local zone's offset, daylight saving included).
  int64_t (*local_filetime)(void);
};

// The table every caller goes through; plat_local_time_reset() restores the
// default.
plat_local_time_ops *plat_local_time_table(void);
void plat_local_time_reset(void);

int64_t plat_local_filetime(void);

}  // extern "C"
