// Socket facts the event loop needs: whether calls on a socket block.
//
// The system's notification call (platform/msgqueue.h, plat_socket_notify)
// makes a socket non-blocking as the Windows call it stands in for did; the
// loop makes it blocking again for listeners that ask for it. Calls fail the
// C run-time way (-1 with errno); they go through a table so that a test can
// make them fail.
#pragma once

extern "C" {

struct plat_socket_ops {
  // Makes calls on the socket non-blocking (nonblocking != 0) or blocking.
  int (*set_nonblocking)(int socket, int nonblocking);
};

plat_socket_ops *plat_socket_table(void);
void plat_socket_reset(void);

// 0 or -1.
int plat_socket_set_nonblocking(int socket, int nonblocking);
// 1 when calls on the socket do not block, 0 when they do, -1 on error.
int plat_socket_is_nonblocking(int socket);

}  // extern "C"
