// Readiness waits: one poll over a set of descriptors.
//
// The system waits on sockets and event descriptors with poll (no limit on
// the number or value of descriptors). The call goes through a table a test
// can replace, to see the time-outs a waiter asks for, to make a wait fail,
// or to make something happen while a wait is under way. It fails the C
// run-time way (-1 with errno).
#pragma once

#include <cstdint>

extern "C" {

// One descriptor of a wait; the same layout as the system's pollfd record.
struct plat_pollfd {
  int fd;         // a negative descriptor is left out of the wait
  short events;   // PLAT_POLL* bits asked for
  short revents;  // PLAT_POLL* bits found
};

#define PLAT_POLLIN 0x001    // data to read (or a connection to accept, or end of data)
#define PLAT_POLLPRI 0x002   // out-of-band data
#define PLAT_POLLOUT 0x004   // room to write
#define PLAT_POLLERR 0x008   // an error is pending (always reported)
#define PLAT_POLLHUP 0x010   // the peer hung up (always reported)
#define PLAT_POLLNVAL 0x020  // not an open descriptor (always reported)

struct plat_poll_ops {
  // Waits at most timeout_ms (negative: without a limit, 0: not at all) until
  // one of the n descriptors has one of its bits; answers how many have, 0
  // when the time ran out, -1 with errno (EINTR when a signal came).
  int (*poll)(plat_pollfd *fds, uint32_t n, int timeout_ms);
};

plat_poll_ops *plat_poll_table(void);
void plat_poll_reset(void);

int plat_poll(plat_pollfd *fds, uint32_t n, int timeout_ms);

}  // extern "C"
