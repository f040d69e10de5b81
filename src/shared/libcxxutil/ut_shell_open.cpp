// Opening a file or location with its associated program.
#include "shared/libcxxutil/ut_shell_open.h"

#include <cstdint>

#include "shared/libcxxutil/ut_spawn.h"

extern "C" {

bool ut_shell_open(const char *target) {
  if (!target || !*target) return false;
  char opener[] = UT_SHELL_OPENER;
  char *argv[] = {opener, const_cast<char *>(target), nullptr};
  int32_t child = 0;
  if (!ut_spawnv_here(opener, argv, &child, UT_INVALID_HANDLE, UT_INVALID_HANDLE, UT_INVALID_HANDLE,
                      UT_DETACHED_PROCESS))
    return false;
  int code = -1;
  const int32_t ended = ut_wait_any(&code, 0, UT_SHELL_OPEN_WAIT_MS, &child, 1);
  if (ended == 0) return true;  // still handing over in the foreground
  return ended == child && code == 0;
}

}  // extern "C"
