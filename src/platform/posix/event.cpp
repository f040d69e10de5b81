// Event descriptors on eventfd. Signalling adds to the counter and clearing
// reads it back to zero, so a descriptor stays readable from the first
// signal to the clear however often it is signalled.
#include "platform/event.h"

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

int default_open(void) { return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

plat_event_ops g_event = {default_open};

}  // namespace

extern "C" {

plat_event_ops *plat_event_table(void) { return &g_event; }
void plat_event_reset(void) { g_event = {default_open}; }

int plat_event_open(void) { return g_event.open(); }

int plat_event_signal(int event) {
  uint64_t one = 1;
  for (;;) {
    ssize_t n = ::write(event, &one, sizeof one);
    if (n == static_cast<ssize_t>(sizeof one)) return 0;
    if (n < 0 && errno == EINTR) continue;
    // A counter at its limit is still signalled.
    if (n < 0 && errno == EAGAIN) return 0;
    if (n >= 0) errno = EIO;
    return -1;
  }
}

int plat_event_clear(int event) {
  uint64_t value = 0;
  for (;;) {
    ssize_t n = ::read(event, &value, sizeof value);
    if (n == static_cast<ssize_t>(sizeof value)) return 0;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return 0;
    if (n >= 0) errno = EIO;
    return -1;
  }
}

int plat_event_is_signaled(int event) {
  pollfd p{event, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  if (p.revents & POLLNVAL) {
    errno = EBADF;
    return -1;
  }
  return (p.revents & POLLIN) ? 1 : 0;
}

int plat_event_close(int event) { return ::close(event); }

}  // extern "C"
