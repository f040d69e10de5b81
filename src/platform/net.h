// TCP sockets over IPv4: what the STP transport needs of the system's socket
// interface. Making, connecting, binding, listening on and accepting
// sockets, sending and receiving bytes, shutting down and closing, the
// options every connection carries, the addresses of both ends and name
// resolution.
//
// Addresses are IPv4 addresses as 32-bit numbers in host order (127.0.0.1 is
// 0x7F000001) and ports as plain numbers; the layer converts to the wire
// order. Every socket it makes or accepts is close-on-exec, so a child
// process never inherits one. Sending never raises SIGPIPE: a peer that has
// gone makes the send fail with EPIPE or ECONNRESET instead. Descriptor 0 is
// a valid socket; failures are -1 with errno, the C run-time way. The calls
// go through a table that a test can replace, to fail the Nth call, to see
// what was asked, or to cut a send short.
#pragma once

#include <cstdint>

extern "C" {

struct plat_net_ops {
  // A new TCP socket (IPv4, blocking, close-on-exec).
  int (*tcp_socket)(void);
  // Connects in the socket's blocking mode; port 0 to 65535, else EINVAL.
  int (*connect)(int socket, uint32_t address, int port);
  int (*bind)(int socket, uint32_t address, int port);
  int (*listen)(int socket, int backlog);
  // The accepted socket (blocking, close-on-exec).
  int (*accept)(int socket);
  // The bytes sent or received; 0 from receive: the peer has closed.
  int64_t (*send)(int socket, const void *data, uint64_t n);
  int64_t (*recv)(int socket, void *into, uint64_t n);
  // Both directions.
  int (*shutdown)(int socket);
  int (*close)(int socket);
  // SO_REUSEADDR and TCP_NODELAY on.
  int (*set_reuse_address)(int socket);
  int (*set_no_delay)(int socket);
  // Close-on-exec on (sockets of other origins).
  int (*set_close_on_exec)(int socket);
  // The socket's own address and its peer's.
  int (*local_address)(int socket, uint32_t *address, int *port);
  int (*peer_address)(int socket, uint32_t *address, int *port);
  // The first IPv4 address of a host name; -1 with ENOENT when the resolver
  // knows none.
  int (*resolve)(const char *name, uint32_t *address);
};

plat_net_ops *plat_net_table(void);
void plat_net_reset(void);

int plat_net_tcp_socket(void);
int plat_net_connect(int socket, uint32_t address, int port);
int plat_net_bind(int socket, uint32_t address, int port);
int plat_net_listen(int socket, int backlog);
int plat_net_accept(int socket);
int64_t plat_net_send(int socket, const void *data, uint64_t n);
int64_t plat_net_recv(int socket, void *into, uint64_t n);
int plat_net_shutdown(int socket);
int plat_net_close(int socket);
int plat_net_set_reuse_address(int socket);
int plat_net_set_no_delay(int socket);
int plat_net_set_close_on_exec(int socket);
int plat_net_local_address(int socket, uint32_t *address, int *port);
int plat_net_peer_address(int socket, uint32_t *address, int *port);
int plat_net_resolve(const char *name, uint32_t *address);

// Pure text forms, not replaceable. A dotted IPv4 text ("127.0.0.1": four
// decimal parts of at most 255) into *address: 1, else 0.
int plat_net_parse_ipv4(const char *text, uint32_t *address);
// The dotted text of an address into out (at least 16 bytes).
void plat_net_format_ipv4(uint32_t address, char *out);

}  // extern "C"
