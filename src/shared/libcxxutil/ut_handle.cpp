// The parent's end of one pipe to a child process.
#include "shared/libcxxutil/ut_handle.h"

#include <cerrno>
#include <cstddef>

#include "platform/io.h"
#include "platform/poll.h"

UTHandle::UTHandle(int descriptor, bool borrowed)
    : _descriptor(descriptor < 0 ? -1 : descriptor), _borrowed(borrowed), _os_handle(_descriptor) {}

// A value outside 0 to INT32_MAX becomes -1 before the cast could cut it down: 4294967297 would
// otherwise turn into descriptor 1. _os_handle copies the checked value, so _descriptor must stay
// declared before it.
UTHandle::UTHandle(int64_t osHandle, bool borrowed)
    : _descriptor(osHandle < 0 || osHandle > INT32_MAX ? -1 : static_cast<int>(osHandle)),
      _borrowed(borrowed),
      _os_handle(_descriptor) {}

UTHandle::~UTHandle() {
  // A failed read or write only clears _open; the descriptor itself stays held until here.
  if (!_borrowed && _descriptor >= 0) plat_close(_descriptor);
}

bool UTHandle::hasInputOrBroken() const {
  if (_descriptor < 0) return true;
  plat_pollfd p{_descriptor, PLAT_POLLIN, 0};
  // The timeout of 0 makes this a look, not a wait.
  int r = plat_poll(&p, 1, 0);
  if (r < 0) return true;
  return r > 0 && (p.revents & (PLAT_POLLIN | PLAT_POLLHUP | PLAT_POLLERR | PLAT_POLLNVAL)) != 0;
}

bool UTHandle::read(int *n, void *buffer, int size) {
  if (n) *n = 0;
  if (!_open || !buffer || size < 1) return false;
  char *out = static_cast<char *>(buffer);
  out[0] = '\0';
  // With size 1 only the NUL fits, and asking for 0 bytes would look like the end of the stream
  // below.
  if (size < 2) return true;
  long got;
  do {
    got = plat_read(_descriptor, out, static_cast<size_t>(size - 1));
  } while (got < 0 && errno == EINTR);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  if (got <= 0) {
    // The end of the stream counts as a failed read: the writer has gone.
    _open = false;
    return false;
  }
  out[got] = '\0';
  if (n) *n = static_cast<int>(got);
  return true;
}

bool UTHandle::write(int *n, const void *bytes, int count) {
  if (n) *n = 0;
  if (!_open || count < 0 || (count > 0 && !bytes)) return false;
  if (count == 0) return true;
  long put;
  do {
    put = plat_write(_descriptor, bytes, static_cast<size_t>(count));
  } while (put < 0 && errno == EINTR);
  if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  if (put < 0) {
    _open = false;
    return false;
  }
  // This may be less than count: when 60 of 100 bytes are taken, the caller must send the other 40
  // again.
  if (n) *n = static_cast<int>(put);
  return true;
}
