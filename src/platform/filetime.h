// Setting a file's access and modification times. The call goes through a
// table that a test can replace; it fails the C run-time way (-1 with
// errno). The path crosses the boundary of platform/path.h.
#pragma once

#include <cstdint>

extern "C" {

struct plat_filetime_ops {
  // Sets the two times (whole seconds since 1970-01-01 UTC), or both to
  // the current time when now is non-zero; links are followed.
  int (*set_times)(const char *native_path, int64_t atime, int64_t mtime, int now);
};

plat_filetime_ops *plat_filetime_table(void);
void plat_filetime_reset(void);

// 0 or -1.
int plat_set_file_times(const char *path, int64_t atime, int64_t mtime, int now);

}  // extern "C"
