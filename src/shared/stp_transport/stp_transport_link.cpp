// STP transport, the link half: every place where the transport reaches the
// link beneath it. These are the points at which the socket mode (the
// platform socket layer), the in-process peer mode (the peer's buffer
// words) and the registry of transports by id attach:
//   joinRegistry / leaveRegistry  construction and destruction: the id, the
//                                 registry map and its cache; the last one
//                                 out also calls releaseConversationEntries
//   linkSend / linkReceive        one socket send or receive, failures as a
//                                 Windows Sockets error number
//   linkCloseSocket               close's socket step (orderly shutdown
//                                 unless closeWithoutShutdown_)
//   readFromPeer                  handleRead in in-process peer mode: take
//                                 the peer's bytes with appendReceived, then
//                                 zero its start and length words
//   serviceOnce                   one service pass of the waits
//
// As yet no link can be attached: nothing sets a socket, a listen socket or
// the peer's cells, so a transport is never connected or listening and
// these operations meet only the state without a link.
#include "shared/stp_transport/stp_transport.h"

namespace {

const char kNotBound[] = "[serviceOnce]: not bound and not listening.";

}  // namespace

void STPTransport::joinRegistry() { registryId_ = 0; }

void STPTransport::leaveRegistry() {}

int32_t STPTransport::linkSend(const char *, int32_t, int *socketError) {
  *socketError = STP_WSAENOTSOCK;
  return -1;
}

int32_t STPTransport::linkReceive(char *, int32_t, int *socketError) {
  *socketError = STP_WSAENOTSOCK;
  return -1;
}

void STPTransport::linkCloseSocket() {}

void STPTransport::readFromPeer() {}

void STPTransport::serviceOnce(int, STPTransportError *error) {
  resetError();
  if (isDead()) {
    close(nullptr);
    setError(STP_ERROR_CONNECTION, kNotBound);
    copyErrorOut(error);
    return;
  }
  handleRead(error);
}
