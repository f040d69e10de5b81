// poll(2) behind the replaceable table.
#include "platform/poll.h"

#include <poll.h>

#include <cstddef>

// default_poll casts the caller's array instead of copying it, so size and field offsets have to
// agree.
static_assert(sizeof(plat_pollfd) == sizeof(pollfd));
static_assert(offsetof(plat_pollfd, fd) == offsetof(pollfd, fd));
static_assert(offsetof(plat_pollfd, events) == offsetof(pollfd, events));
static_assert(offsetof(plat_pollfd, revents) == offsetof(pollfd, revents));
// Event bits are passed through untranslated in both directions, which needs equal values.
static_assert(PLAT_POLLIN == POLLIN && PLAT_POLLPRI == POLLPRI && PLAT_POLLOUT == POLLOUT);
static_assert(PLAT_POLLERR == POLLERR && PLAT_POLLHUP == POLLHUP && PLAT_POLLNVAL == POLLNVAL);

namespace {

int default_poll(plat_pollfd *fds, uint32_t n, int timeout_ms) {
  // POSIX defines only -1 as waiting without limit, so other negative values are brought to it.
  return ::poll(reinterpret_cast<pollfd *>(fds), static_cast<nfds_t>(n), timeout_ms < 0 ? -1 : timeout_ms);
}

plat_poll_ops g_poll = {default_poll};

}  // namespace

extern "C" {

plat_poll_ops *plat_poll_table(void) { return &g_poll; }
void plat_poll_reset(void) { g_poll = {default_poll}; }

int plat_poll(plat_pollfd *fds, uint32_t n, int timeout_ms) { return g_poll.poll(fds, n, timeout_ms); }

}  // extern "C"
