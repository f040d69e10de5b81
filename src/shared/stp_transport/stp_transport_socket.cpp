// STP transport, socket mode: the socket helpers (connecting, listen
// sockets, accepting, closing), the transport's connect, listen and accept
// operations, and the address queries. The socket link itself (one send or
// receive, a service pass) is stp_link_socket.cpp.
//
// The texts of the error records are the system's, which name Windows
// Sockets errors; every failed call's errno goes through one table
// (stpSocketErrorFromErrno) to the Windows Sockets number that picks the
// text.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/net.h"
#include "platform/socket.h"
#include "shared/gen_format.h"
#include "shared/gen_host.h"
#include "shared/gen_string.h"
#include "shared/indgen.h"
#include "shared/genout.h"
#include "shared/libcxxutil/ut_retryhandler.h"
#include "shared/stp_transport/stp_retryhandler.h"
#include "shared/stp_transport/stp_transport.h"
#include "shared/stp_transport/stp_transport_wait.h"

namespace {

const char kUnresolved[] = "[connectToServer]: Unable to resolve host";
const char kConnectAddressInUse[] = "[ConnectToServer]: address in use";
const char kConnectRefused[] = "[ConnectToServer]: connection refused";
const char kConnectNotInitialised[] = "[ConnectToServer]: WSA not initialized";
const char kConnectFailed[] = "[ConnectToServer]: connection failed";
const char kNoListenSocket[] = "[STPTransport::getListenSocket]: Could not create listen socket";
const char kNoBind[] = "[STPTransport::getListenSocket]: Could not bind to port.";
const char kNoListen[] = "[STPTransport::getListenSocket]: Could not listen on socket";
const char kNoSockName[] = "[STPTransport::getListenSocket] Failed to getsockname.";
const char kNoAccept[] = "[acceptClient]: Could not accept";
const char kConnectConnected[] = "[connect]: Already connected";
const char kConnectListening[] = "[connect]: Already listening as server";
const char kBindBound[] = "[bindFD]: Already bound";
const char kBindListening[] = "[bindFD]: Already listening";
const char kBindInvalid[] = "[bindFD]: invalid socket";
const char kStartConnected[] = "[startListenOnFD]: Already connected";
const char kStartListening[] = "[startListenOnFD]: Already listening as server";
const char kAcceptConnected[] = "[tryAccept]: Already connected";
const char kAcceptNotListening[] = "[tryAccept]: Not listening as server";
const char kListenTimeout[] = "[listenOnFD]: timed out waiting for client";
const char kListenConnected[] = "[listen]: Already connected";
const char kListenListening[] = "[listen]: Already listening as server";

constexpr uint32_t kLoopback = 0x7F000001u;
constexpr uint32_t kAnyAddress = 0;

// errno of a failed socket call -> Windows Sockets number.
struct ErrnoMapping {
  int errnum;
  int socketError;
};

const ErrnoMapping kErrnoToSocketError[] = {
    {EINTR, STP_WSAEINTR},
    {EACCES, STP_WSAEACCES},
    {EFAULT, STP_WSAEFAULT},
    {EINVAL, STP_WSAEINVAL},
    {EAGAIN, STP_WSAEWOULDBLOCK},
#if EWOULDBLOCK != EAGAIN
    {EWOULDBLOCK, STP_WSAEWOULDBLOCK},
#endif
    {EINPROGRESS, STP_WSAEINPROGRESS},
    {ENOTSOCK, STP_WSAENOTSOCK},
    {EBADF, STP_WSAENOTSOCK},
    {EMSGSIZE, STP_WSAEMSGSIZE},
    {EOPNOTSUPP, STP_WSAEOPNOTSUPP},
    {EADDRINUSE, STP_WSAEADDRINUSE},
    {ENETDOWN, STP_WSAENETDOWN},
    {ENETRESET, STP_WSAENETRESET},
    {ECONNABORTED, STP_WSAECONNABORTED},
    {ECONNRESET, STP_WSAECONNRESET},
    // A send to a peer that has gone: the reset that Windows reports.
    {EPIPE, STP_WSAECONNRESET},
    {ENOBUFS, STP_WSAENOBUFS},
    {ENOMEM, STP_WSAENOBUFS},
    {ENOTCONN, STP_WSAENOTCONN},
    {ESHUTDOWN, STP_WSAESHUTDOWN},
    {ETIMEDOUT, STP_WSAETIMEDOUT},
    {ECONNREFUSED, STP_WSAECONNREFUSED},
    {EHOSTUNREACH, STP_WSAEHOSTUNREACH},
};

void setRecord(STPTransportError *error, int32_t code, const char *text) {
  if (error) *error = STPTransportError{text, code};
}

// The shutdown errors of a peer that is already gone are expected.
bool expectedShutdownError(int socketError) {
  switch (socketError) {
    case STP_WSAEINVAL:
    case STP_WSAENETRESET:
    case STP_WSAECONNABORTED:
    case STP_WSAECONNRESET:
    case STP_WSAENOTCONN:
      return true;
    default:
      return false;
  }
}

// "shutdown of socket %d failed with error: %d\n" and the same for close,
// after the program name.
void printSocketFailure(const char *what, int socket, int socketError) {
  const char *name = gen_getprogname();
  gen_fprintf(stderr, "%s: %s of socket %d failed with error: %d\n", name ? name : "", what, socket, socketError);
  fflush(stderr);
}

// What every connected or accepted socket carries; failures of these leave
// a working connection, so they are not reported.
void prepareConnection(int socket) {
  plat_socket_set_nonblocking(socket, 1);
  plat_net_set_close_on_exec(socket);
  plat_net_set_reuse_address(socket);
  plat_net_set_no_delay(socket);
}

// "a.b.c.d": exactly three dots, no dot at the end, digits otherwise, each
// part at most 255.
bool isDottedAddress(const char *text) { return plat_net_parse_ipv4(text, nullptr) == 1; }

}  // namespace

int stpSocketErrorFromErrno(int errnum) {
  for (const ErrnoMapping &row : kErrnoToSocketError)
    if (row.errnum == errnum) return row.socketError;
  return errnum;
}

// --- Socket helpers ---------------------------------------------------------------------

int connectToServer(const char *host, int port, STPTransportError *error) {
  setRecord(error, STP_ERROR_NONE, "");
  uint32_t address = 0;
  if (!host || (!plat_net_parse_ipv4(host, &address) && plat_net_resolve(host, &address) != 0)) {
    setRecord(error, STP_ERROR_CONNECTION, kUnresolved);
    return -1;
  }
  int socket = plat_net_tcp_socket();
  int socketError = 0;
  if (socket < 0) {
    socketError = stpSocketErrorFromErrno(errno);
  } else if (plat_net_connect(socket, address, port) != 0) {
    socketError = stpSocketErrorFromErrno(errno);
    closeSocket(socket, true);
    socket = -1;
  }
  if (socket < 0) {
    const char *text = kConnectFailed;
    if (socketError == STP_WSAEADDRINUSE)
      text = kConnectAddressInUse;
    else if (socketError == STP_WSAECONNREFUSED)
      text = kConnectRefused;
    else if (socketError == STP_WSANOTINITIALISED)
      text = kConnectNotInitialised;
    setRecord(error, STP_ERROR_CONNECTION, text);
    return -1;
  }
  prepareConnection(socket);
  return socket;
}

int STPTransport::getListenSocket(int port, STPTransportError *error, bool localOnly) {
  setRecord(error, STP_ERROR_NONE, "");
  const uint32_t address = localOnly ? kLoopback : kAnyAddress;
  const int socket = plat_net_tcp_socket();
  if (socket < 0) {
    setRecord(error, STP_ERROR_CONNECTION, kNoListenSocket);
    return -1;
  }
  plat_net_set_reuse_address(socket);
  plat_net_set_no_delay(socket);
  // A socket that cannot serve is closed, not left open.
  if (plat_net_bind(socket, address, port) != 0) {
    closeSocket(socket, true);
    setRecord(error, STP_ERROR_CONNECTION, kNoBind);
    return -1;
  }
  if (plat_net_listen(socket, kListenBacklog) != 0) {
    closeSocket(socket, true);
    setRecord(error, STP_ERROR_CONNECTION, kNoListen);
    return -1;
  }
  plat_net_set_close_on_exec(socket);
  return socket;
}

int STPTransport::getEphemeralListenSocket(int *port, STPTransportError *error, bool localOnly) {
  STPTransportError own = {"", STP_ERROR_NONE};
  if (!error) error = &own;
  const int socket = getListenSocket(0, error, localOnly);
  if (socket < 0) return -1;
  int chosen = 0;
  if (plat_net_local_address(socket, nullptr, &chosen) != 0) {
    setRecord(error, STP_ERROR_CONNECTION, kNoSockName);
    return socket;
  }
  if (port) *port = chosen;
  return socket;
}

int acceptClient(int listenSocket, bool closeListener, STPTransportError *error) {
  setRecord(error, STP_ERROR_NONE, "");
  const int socket = plat_net_accept(listenSocket);
  if (socket < 0) {
    setRecord(error, STP_ERROR_CONNECTION, kNoAccept);
    return -1;
  }
  plat_socket_set_nonblocking(socket, 1);
  plat_net_set_close_on_exec(socket);
  if (closeListener) closeSocket(listenSocket, true);
  plat_net_set_reuse_address(socket);
  plat_net_set_no_delay(socket);
  return socket;
}

void closeListenSocket(int socket, STPTransportError *error) {
  setRecord(error, STP_ERROR_NONE, "");
  closeSocket(socket, true);
}

void closeSocket(int socket, bool withoutShutdown) {
  if (socket < 0) return;
  if (!withoutShutdown && plat_net_shutdown(socket) != 0) {
    const int socketError = stpSocketErrorFromErrno(errno);
    if (!expectedShutdownError(socketError)) printSocketFailure("shutdown", socket, socketError);
  }
  if (plat_net_close(socket) != 0) printSocketFailure("close", socket, stpSocketErrorFromErrno(errno));
}

// --- Connecting, listening, accepting --------------------------------------------------------

void STPTransport::connect(const char *host, int port, STPTransportError *error) {
  if (connected_) {
    setError(STP_ERROR_STATE, kConnectConnected);
  } else if (listening_) {
    setError(STP_ERROR_STATE, kConnectListening);
  } else {
    const int socket = connectToServer(host, port, error_);
    if (!hasError()) {
      socketLink_.attach(socket);
      link_ = &socketLink_;
      connected_ = true;
    }
  }
  copyErrorOut(error);
}

void STPTransport::bindFD(int socket, STPTransportError *error) {
  if (connected_) {
    setError(STP_ERROR_STATE, kBindBound);
  } else if (listening_) {
    setError(STP_ERROR_STATE, kBindListening);
  } else if (socket < 0) {
    // A connection without a descriptor would wait on nothing for ever.
    setError(STP_ERROR_CONNECTION, kBindInvalid);
  } else {
    resetError();
    socketLink_.attach(socket);
    link_ = &socketLink_;
    connected_ = true;
  }
  copyErrorOut(error);
}

void STPTransport::startListenOnFD(int listenSocket, STPTransportError *error) {
  if (connected_) {
    setError(STP_ERROR_STATE, kStartConnected);
  } else if (listening_) {
    setError(STP_ERROR_STATE, kStartListening);
  } else {
    resetError();
    listening_ = true;
    socketLink_.setListenSocket(listenSocket);
    link_ = &socketLink_;
    acceptPending_ = false;
  }
  copyErrorOut(error);
}

bool STPTransport::tryAccept(bool closeListener, STPTransportError *error) {
  bool accepted = false;
  if (connected_) {
    setError(STP_ERROR_STATE, kAcceptConnected);
  } else if (!listening_) {
    setError(STP_ERROR_STATE, kAcceptNotListening);
  } else if (acceptPending_) {
    const int socket = acceptClient(socketLink_.listenSocket(), closeListener, error_);
    acceptPending_ = false;
    listening_ = false;
    if (closeListener) {
      // Asked to go with the client: it goes also when the accept failed,
      // since nothing holds it any more.
      if (socket < 0) closeSocket(socketLink_.listenSocket(), true);
      socketLink_.setListenSocket(-1);
    }
    if (socket >= 0) {
      bindFD(socket, nullptr);
      accepted = !hasError();
    }
  }
  copyErrorOut(error);
  return accepted;
}

void STPTransport::listenOnFD(int listenSocket, bool closeListener, RetryHandler *handler, STPTransportError *error) {
  startListenOnFD(listenSocket, nullptr);
  if (!hasError()) {
    bool accepted = false;
    const WaitEnd end = waitUntil(handler, false, [&] {
      if (!hasError()) accepted = tryAccept(closeListener, nullptr);
      return accepted;
    });
    if (!accepted && !hasError()) {
      if (!handler && end == WaitEnd::kGaveUp)
        gen_warning("[listenOnFD]: no client connected within %d ms; giving up the wait.", kUnansweredWaitMs);
      setError(STP_ERROR_TIMEOUT, kListenTimeout);
    }
  }
  copyErrorOut(error);
}

void STPTransport::listen(int port, RetryHandler *handler, STPTransportError *error) {
  if (connected_) {
    setError(STP_ERROR_STATE, kListenConnected);
  } else if (listening_) {
    setError(STP_ERROR_STATE, kListenListening);
  } else {
    const int socket = getListenSocket(port, error_, false);
    if (socket >= 0) listenOnFD(socket, true, handler, nullptr);
  }
  copyErrorOut(error);
}

void STPTransport::listenAndServe(int port, STPTransportError *error) {
  // A server waits for its client as long as it takes: a handler without a
  // time limit, which gives up only when the transport fails.
  STPRetryHandler patient(this);
  listen(port, &patient, nullptr);
  while (!hasError() && connected_) serviceOnce(kServiceMs, nullptr);
  copyErrorOut(error);
}

// --- Addresses ----------------------------------------------------------------------------------

const char *STPTransport::keepAddress(char *cache, const char *text) {
  gen_snprintf(cache, sizeof peerAddress_, "%s", text);
  return cache;
}

const char *STPTransport::getPeerAddress(bool useCache) {
  if (!connected_) return nullptr;
  if (useCache && peerAddress_[0]) return peerAddress_;
  uint32_t address = 0;
  if (plat_net_peer_address(socketLink_.socket(), &address, nullptr) != 0) return nullptr;
  plat_net_format_ipv4(address, peerAddress_);
  return peerAddress_;
}

const char *STPTransport::getLocalAddress(bool useCache) {
  if (!connected_) return nullptr;
  if (useCache && localAddress_[0]) return localAddress_;
  uint32_t address = 0;
  if (plat_net_local_address(socketLink_.socket(), &address, nullptr) != 0) return nullptr;
  plat_net_format_ipv4(address, localAddress_);
  return localAddress_;
}

const char *STPTransport::getPeerHostAddress(bool useCache) {
  const char *peer = getPeerAddress(useCache);
  if (!peer) return nullptr;
  if (useCache && peerHostAddress_[0]) return peerHostAddress_;
  if (gen_strcasecmp(peer, "127.0.0.1") != 0 && gen_strcasecmp(peer, "localhost") != 0)
    return keepAddress(peerHostAddress_, peer);
  // A peer on this machine is reached by others through this machine's
  // name. Whatever is answered is what the cache holds, so that a later
  // cached answer is the same.
  const char *host = gen_gethostname(useCache ? 1 : 0);
  if (!host || !host[0]) return keepAddress(peerHostAddress_, peer);
  if (isDottedAddress(host)) return keepAddress(peerHostAddress_, host);
  uint32_t address = 0;
  if (plat_net_resolve(host, &address) == 0) {
    char dotted[16];
    plat_net_format_ipv4(address, dotted);
    return keepAddress(peerHostAddress_, dotted);
  }
  return keepAddress(peerHostAddress_, host);
}
