// POSIX start-up facts: nothing to start, nothing to set.
#include "platform/runtime.h"

#include <cerrno>

namespace {

// Reports success, so callers can run the same start and cleanup sequence on every platform.
int default_socket_startup() { return 0; }
void default_socket_cleanup() {}

constexpr plat_runtime_ops kDefaults = {default_socket_startup, default_socket_cleanup};
plat_runtime_ops g_runtime = kDefaults;

}  // namespace

extern "C" {

plat_runtime_ops *plat_runtime_table(void) { return &g_runtime; }
void plat_runtime_reset(void) { g_runtime = kDefaults; }

int plat_socket_startup(void) { return g_runtime.socket_startup(); }
void plat_socket_cleanup(void) { g_runtime.socket_cleanup(); }

// Fails with ENOSYS, which lets a caller tell a missing facility from a refused request.
int plat_set_normal_memory_priority(void) {
  errno = ENOSYS;
  return -1;
}

// POSIX streams do not translate line ends, so there is no mode to switch.
void plat_set_binary_file_mode(void) {}

}  // extern "C"
