// TCP/IPv4 sockets on the BSD socket interface, behind the replaceable table.
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

sockaddr_in makeAddress(uint32_t address, int port) {
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(address);
  return a;
}

// Port 0 passes because bind takes it as a request for a free port, which default_local_address
// can report afterwards.
bool validPort(int port) { return port >= 0 && port <= 65535; }

// Setting close-on-exec in the same call leaves no moment in which a fork and exec on another
// thread could inherit the socket.
int default_tcp_socket(void) { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }

int default_connect(int socket, uint32_t address, int port) {
  if (!validPort(port)) {
    errno = EINVAL;
    return -1;
  }
  sockaddr_in a = makeAddress(address, port);
  // On a non-blocking socket, -1 with EINPROGRESS means the attempt is under way, not that it has
  // failed.
  return ::connect(socket, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0 ? 0 : -1;
}

int default_bind(int socket, uint32_t address, int port) {
  if (!validPort(port)) {
    errno = EINVAL;
    return -1;
  }
  sockaddr_in a = makeAddress(address, port);
  return ::bind(socket, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0 ? 0 : -1;
}

int default_listen(int socket, int backlog) { return ::listen(socket, backlog) == 0 ? 0 : -1; }

// The flag is given again because the new socket does not take close-on-exec from the listener.
// The peer's address is dropped here; plat_net_peer_address fetches it when needed.
int default_accept(int socket) { return ::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC); }

// MSG_NOSIGNAL turns the SIGPIPE of a write to a closed connection into -1 with EPIPE. The result
// may be less than n, and the caller has to send the rest.
int64_t default_send(int socket, const void *data, uint64_t n) {
  return ::send(socket, data, static_cast<size_t>(n), MSG_NOSIGNAL);
}

// For a nonzero n, 0 means that the peer has finished sending; a count below n is normal for a
// stream.
int64_t default_recv(int socket, void *into, uint64_t n) { return ::recv(socket, into, static_cast<size_t>(n), 0); }

// Ends both directions but keeps the descriptor, which default_close still has to release.
int default_shutdown(int socket) { return ::shutdown(socket, SHUT_RDWR) == 0 ? 0 : -1; }

int default_close(int socket) { return ::close(socket) == 0 ? 0 : -1; }

int setFlag(int socket, int level, int option) {
  int on = 1;
  return ::setsockopt(socket, level, option, &on, sizeof on) == 0 ? 0 : -1;
}

// Has to be set before bind, which is the call that looks at it.
int default_set_reuse_address(int socket) { return setFlag(socket, SOL_SOCKET, SO_REUSEADDR); }
int default_set_no_delay(int socket) { return setFlag(socket, IPPROTO_TCP, TCP_NODELAY); }

// Reads the flags first so that setting FD_CLOEXEC leaves the other descriptor flags as they were.
int default_set_close_on_exec(int socket) {
  int flags = ::fcntl(socket, F_GETFD);
  if (flags < 0) return -1;
  return ::fcntl(socket, F_SETFD, flags | FD_CLOEXEC) < 0 ? -1 : 0;
}

int takeAddress(const sockaddr_storage &s, socklen_t n, uint32_t *address, int *port) {
  // The result has room for an IPv4 address only, so a socket of another family fails here with
  // both outputs untouched.
  if (s.ss_family != AF_INET || n < static_cast<socklen_t>(sizeof(sockaddr_in))) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  const auto *a = reinterpret_cast<const sockaddr_in *>(&s);
  if (address) *address = ntohl(a->sin_addr.s_addr);
  if (port) *port = ntohs(a->sin_port);
  return 0;
}

int default_local_address(int socket, uint32_t *address, int *port) {
  sockaddr_storage s;
  // Goes in as the size of the buffer and comes back as the length of the address, which
  // takeAddress checks.
  socklen_t n = sizeof s;
  if (::getsockname(socket, reinterpret_cast<sockaddr *>(&s), &n) != 0) return -1;
  return takeAddress(s, n, address, port);
}

int default_peer_address(int socket, uint32_t *address, int *port) {
  sockaddr_storage s;
  socklen_t n = sizeof s;
  if (::getpeername(socket, reinterpret_cast<sockaddr *>(&s), &n) != 0) return -1;
  return takeAddress(s, n, address, port);
}

int default_resolve(const char *name, uint32_t *address) {
  if (!name || !name[0]) {
    errno = ENOENT;
    return -1;
  }
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  // Without a socket type, getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  // getaddrinfo returns codes of its own rather than errno values, so a failed lookup of whatever
  // kind is reported as ENOENT.
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) {
    errno = ENOENT;
    return -1;
  }
  int rc = -1;
  for (addrinfo *i = found; i; i = i->ai_next) {
    if (i->ai_family == AF_INET && i->ai_addr) {
      *address = ntohl(reinterpret_cast<const sockaddr_in *>(i->ai_addr)->sin_addr.s_addr);
      rc = 0;
      break;
    }
  }
  ::freeaddrinfo(found);
  // Set after the list is freed, so that freeing cannot overwrite it.
  if (rc != 0) errno = ENOENT;
  return rc;
}

// The entries are matched to the fields by position. Several share a signature, connect and bind
// for example, so a swapped pair would still compile.
const plat_net_ops kDefaults = {
    default_tcp_socket,    default_connect,
    default_bind,          default_listen,
    default_accept,        default_send,
    default_recv,          default_shutdown,
    default_close,         default_set_reuse_address,
    default_set_no_delay,  default_set_close_on_exec,
    default_local_address, default_peer_address,
    default_resolve,
};

plat_net_ops g_net = kDefaults;

}  // namespace

extern "C" {

// Hands out the live table: a changed entry counts from the next call on. No lock is taken, so
// change it while no other thread is using these functions.
plat_net_ops *plat_net_table(void) { return &g_net; }
void plat_net_reset(void) { g_net = kDefaults; }

int plat_net_tcp_socket(void) { return g_net.tcp_socket(); }
int plat_net_connect(int socket, uint32_t address, int port) { return g_net.connect(socket, address, port); }
int plat_net_bind(int socket, uint32_t address, int port) { return g_net.bind(socket, address, port); }
int plat_net_listen(int socket, int backlog) { return g_net.listen(socket, backlog); }
int plat_net_accept(int socket) { return g_net.accept(socket); }
int64_t plat_net_send(int socket, const void *data, uint64_t n) { return g_net.send(socket, data, n); }
int64_t plat_net_recv(int socket, void *into, uint64_t n) { return g_net.recv(socket, into, n); }
int plat_net_shutdown(int socket) { return g_net.shutdown(socket); }
int plat_net_close(int socket) { return g_net.close(socket); }
int plat_net_set_reuse_address(int socket) { return g_net.set_reuse_address(socket); }
int plat_net_set_no_delay(int socket) { return g_net.set_no_delay(socket); }
int plat_net_set_close_on_exec(int socket) { return g_net.set_close_on_exec(socket); }
int plat_net_local_address(int socket, uint32_t *address, int *port) {
  return g_net.local_address(socket, address, port);
}
int plat_net_peer_address(int socket, uint32_t *address, int *port) {
  return g_net.peer_address(socket, address, port);
}
int plat_net_resolve(const char *name, uint32_t *address) { return g_net.resolve(name, address); }

// Returns 1 for a valid address and 0 otherwise, unlike the 0 and -1 of the socket calls, and
// leaves errno alone. The output is written only on success.
int plat_net_parse_ipv4(const char *text, uint32_t *address) {
  if (!text) return 0;
  uint32_t value = 0;
  const char *p = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (*p != '.') return 0;
      ++p;
    }
    if (*p < '0' || *p > '9') return 0;
    uint32_t n = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      n = n * 10 + static_cast<uint32_t>(*p - '0');
      // Checked at each digit, so n cannot overflow: "256" fails on its value and "0001" on its
      // length. "010" passes and is read as decimal 10.
      if (++digits > 3 || n > 255) return 0;
      ++p;
    }
    value = (value << 8) | n;
  }
  if (*p != '\0') return 0;
  if (address) *address = value;
  return 1;
}

void plat_net_format_ipv4(uint32_t address, char *out) {
  char *p = out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned n = (address >> shift) & 0xFF;
    if (n >= 100) *p++ = static_cast<char>('0' + n / 100);
    // Tests n and not the digit, so that an inner zero is kept: 205 gives 2, then 20 % 10 = 0,
    // then 5.
    if (n >= 10) *p++ = static_cast<char>('0' + n / 10 % 10);
    *p++ = static_cast<char>('0' + n % 10);
    if (shift > 0) *p++ = '.';
  }
  *p = '\0';
}

}  // extern "C"
