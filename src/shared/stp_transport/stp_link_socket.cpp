// The socket link: one TCP socket (or, while listening, the listen socket)
// beneath a transport. Every call goes through the platform layer's tables.
#include <cerrno>
#include <cstring>

#include "platform/net.h"
#include "platform/poll.h"
#include "shared/gen_format.h"
#include "shared/stp_transport/stp_link.h"
#include "shared/stp_transport/stp_transport.h"

namespace {

constexpr short kReadable = PLAT_POLLIN | PLAT_POLLERR | PLAT_POLLHUP;
constexpr short kWritable = PLAT_POLLOUT | PLAT_POLLERR | PLAT_POLLHUP;

// errno of a failed send or receive; an interrupted call moved nothing and
// the next pass tries again.
STPLinkIO failure() {
  if (errno == EINTR) return {STP_LINK_WOULD_BLOCK, 0, STP_WSAEWOULDBLOCK};
  const int socketError = stpSocketErrorFromErrno(errno);
  if (socketError == STP_WSAEWOULDBLOCK) return {STP_LINK_WOULD_BLOCK, 0, socketError};
  return {STP_LINK_FAILED, 0, socketError};
}

}  // namespace

STPLink::~STPLink() = default;

void stpBufferRegrow(STPTransportBuffer &buffer, int32_t capacity) {
  char *data = new char[capacity > 0 ? capacity : 1];
  if (buffer.length > 0) memcpy(data, buffer.data + buffer.start, static_cast<size_t>(buffer.length));
  delete[] buffer.data;
  buffer.data = data;
  buffer.capacity = capacity;
  buffer.start = 0;
}

STPSocketLink::~STPSocketLink() = default;

STPLinkIO STPSocketLink::send(const char *data, int32_t n) {
  const int64_t sent = plat_net_send(socket_, data, static_cast<uint64_t>(n));
  if (sent < 0) return failure();
  if (sent == 0) return {STP_LINK_CLOSED, 0, 0};
  return {STP_LINK_DONE, static_cast<int32_t>(sent > n ? n : sent), 0};
}

STPLinkIO STPSocketLink::receive(STPTransportBuffer &in) {
  const int32_t room = in.capacity - in.start - in.length;
  const int64_t got = plat_net_recv(socket_, in.data + in.start + in.length, static_cast<uint64_t>(room));
  if (got < 0) return failure();
  if (got == 0) return {STP_LINK_CLOSED, 0, 0};
  const int32_t n = static_cast<int32_t>(got > room ? room : got);
  in.length += n;
  return {STP_LINK_DONE, n, 0};
}

void STPSocketLink::close() {
  closeSocket(socket_, closeWithoutShutdown_);
  socket_ = -1;
}

STPLinkReady STPSocketLink::servicePass(int milliseconds, STPLinkOwner &owner) {
  STPLinkReady ready = {false, false, false, false};
  int timeout = milliseconds;
  if (owner.workPending()) {
    // The pass may close the connection (an invalid packet) or destroy the
    // transport: then neither the socket nor this object may be touched.
    if (!owner.doPendingWork()) {
      ready.ended = true;
      return ready;
    }
    timeout = 0;
  }
  plat_pollfd fd = {descriptor(), PLAT_POLLIN, 0};
  const bool wantWrite = owner.outputPending();
  if (wantWrite) fd.events |= PLAT_POLLOUT;
  const int n = plat_poll(&fd, 1, timeout);
  if (n < 0) {
    ready.failed = errno != EINTR;
  } else if (n > 0) {
    if (fd.revents & PLAT_POLLNVAL) {
      ready.failed = true;
    } else {
      ready.writable = wantWrite && (fd.revents & kWritable);
      ready.readable = (fd.revents & kReadable) != 0;
    }
  }
  return ready;
}

void STPSocketLink::describe(char *text, size_t size) const { gen_snprintf(text, size, "socket %d", descriptor()); }
