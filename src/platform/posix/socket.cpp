// Blocking mode of a socket through the descriptor's O_NONBLOCK flag.
#include "platform/socket.h"

#include <fcntl.h>

namespace {

int default_set_nonblocking(int socket, int nonblocking) {
  int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0) return -1;
  // Changes one bit and keeps the other status flags. They belong to the open file, so duplicates
  // of the descriptor change mode as well.
  int wanted = nonblocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  // Saves the second system call when the mode is already right.
  if (wanted == flags) return 0;
  return ::fcntl(socket, F_SETFL, wanted) < 0 ? -1 : 0;
}

plat_socket_ops g_socket = {default_set_nonblocking};

}  // namespace

extern "C" {

plat_socket_ops *plat_socket_table(void) { return &g_socket; }
void plat_socket_reset(void) { g_socket = {default_set_nonblocking}; }

int plat_socket_set_nonblocking(int socket, int nonblocking) { return g_socket.set_nonblocking(socket, nonblocking); }

// Asks the descriptor directly and not the table, so a replaced setter does not affect it.
int plat_socket_is_nonblocking(int socket) {
  int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0) return -1;
  return (flags & O_NONBLOCK) ? 1 : 0;
}

}  // extern "C"
