// POSIX file times: utimensat on the path, links followed.
#include "platform/filetime.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/path.h"

namespace {

int default_set_times(const char *native_path, int64_t atime, int64_t mtime, int now) {
  // A null times array makes the system set both stamps to the current time, so atime and mtime
  // are ignored here.
  if (now) return ::utimensat(AT_FDCWD, native_path, nullptr, 0);
  struct timespec times[2];
  // Element 0 is the access time and element 1 the modification time, both in whole seconds.
  times[0].tv_sec = static_cast<time_t>(atime);
  times[0].tv_nsec = 0;
  times[1].tv_sec = static_cast<time_t>(mtime);
  times[1].tv_nsec = 0;
  return ::utimensat(AT_FDCWD, native_path, times, 0);
}

constexpr plat_filetime_ops kDefaults = {default_set_times};
plat_filetime_ops g_ops = kDefaults;

}  // namespace

extern "C" {

plat_filetime_ops *plat_filetime_table(void) { return &g_ops; }
void plat_filetime_reset(void) { g_ops = kDefaults; }

int plat_set_file_times(const char *path, int64_t atime, int64_t mtime, int now) {
  char native[PLAT_PATH_MAX];
  // The table entry receives the converted path; when conversion fails it is not called.
  if (plat_path_to_native(path, native, sizeof native) != 0) return -1;
  return g_ops.set_times(native, atime, mtime, now);
}

}  // extern "C"
