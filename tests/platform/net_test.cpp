// TCP sockets of the platform layer: the dotted address texts, close-on-exec
// sockets, sends to a peer that has gone without SIGPIPE, addresses of both
// ends, and name resolution.
#include "platform/net.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

namespace {

// Accepted texts go through both directions, parse and then format, so the table also pins the
// exact text that formatting gives back.
TEST(PlatNet, DottedAddressTexts) {
  struct Case {
    const char *text;
    int ok;
    uint32_t address;
  };
  const Case cases[] = {
      {"127.0.0.1", 1, 0x7F000001u},
      {"0.0.0.0", 1, 0},
      {"255.255.255.255", 1, 0xFFFFFFFFu},
      {"192.0.2.10", 1, 0xC000020Au},
      {"256.1.1.1", 0, 0},
      {"1.2.3", 0, 0},
      {"1.2.3.4.", 0, 0},
      {"1.2.3.4.5", 0, 0},
      {"1..3.4", 0, 0},
      {"a.b.c.d", 0, 0},
      {" 1.2.3.4", 0, 0},
      {"1.2.3.4 ", 0, 0},
      {"0001.2.3.4", 0, 0},
      {"", 0, 0},
      {"localhost", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // This start value matches no address in the table, so a refused text that still wrote its
    // output would show up below.
    uint32_t address = 0x12345678u;
    EXPECT_EQ(plat_net_parse_ipv4(c.text, &address), c.ok);
    if (c.ok) {
      EXPECT_EQ(address, c.address);
      char out[16];
      plat_net_format_ipv4(address, out);
      EXPECT_STREQ(out, c.text);
    } else {
      EXPECT_EQ(address, 0x12345678u);
    }
  }
  // A null text is refused like a malformed one. A null output is allowed and leaves a pure
  // validity check.
  EXPECT_EQ(plat_net_parse_ipv4(nullptr, nullptr), 0);
  EXPECT_EQ(plat_net_parse_ipv4("10.0.0.1", nullptr), 1);
}

// A listening socket, a client connected to it and the accepted end.
struct Connection {
  // Binding to port 0 lets the system pick a free port, which must be read back before the client
  // can connect. The kernel completes the connection from the listen backlog, so connect returns
  // before accept is called and one thread is enough. The checks are EXPECT because a fatal gtest
  // assertion cannot be used in a constructor.
  Connection() {
    listener = plat_net_tcp_socket();
    EXPECT_GE(listener, 0);
    EXPECT_EQ(plat_net_bind(listener, 0x7F000001u, 0), 0);
    EXPECT_EQ(plat_net_listen(listener, 5), 0);
    EXPECT_EQ(plat_net_local_address(listener, nullptr, &port), 0);
    client = plat_net_tcp_socket();
    EXPECT_EQ(plat_net_connect(client, 0x7F000001u, port), 0);
    server = plat_net_accept(listener);
    EXPECT_GE(server, 0);
  }
  // A test that closes an end itself must set that field to -1, or the number would be closed a
  // second time here.
  ~Connection() {
    for (int s : {listener, client, server})
      if (s >= 0) plat_net_close(s);
  }
  int listener = -1, client = -1, server = -1, port = 0;
};

TEST(PlatNet, SocketsAreNotInheritedAndCarryTheirOptions) {
  Connection c;
  for (int s : {c.listener, c.client, c.server}) {
    EXPECT_TRUE(::fcntl(s, F_GETFD) & FD_CLOEXEC) << s;
  }
  EXPECT_EQ(plat_net_set_reuse_address(c.client), 0);
  EXPECT_EQ(plat_net_set_no_delay(c.client), 0);
  EXPECT_EQ(plat_net_set_close_on_exec(c.client), 0);
  uint32_t address = 0;
  int port = 0;
  EXPECT_EQ(plat_net_peer_address(c.client, &address, &port), 0);
  EXPECT_EQ(address, 0x7F000001u);
  EXPECT_EQ(port, c.port);
  EXPECT_EQ(plat_net_local_address(c.server, &address, &port), 0);
  // An accepted socket keeps the listener's local port; it gets no port of its own.
  EXPECT_EQ(port, c.port);
  EXPECT_EQ(plat_net_peer_address(c.listener, &address, &port), -1);
  EXPECT_EQ(errno, ENOTCONN);
}

TEST(PlatNet, BytesTravelAndAClosedPeerReadsAsZero) {
  Connection c;
  const char text[] = "hello";
  EXPECT_EQ(plat_net_send(c.client, text, 5), 5);
  // The zeros put a NUL after the five received bytes, which the string comparison needs.
  char got[8] = {};
  EXPECT_EQ(plat_net_recv(c.server, got, sizeof got), 5);
  EXPECT_STREQ(got, "hello");
  EXPECT_EQ(plat_net_shutdown(c.client), 0);
  // The server reads 0 as the end of the stream although both descriptors are still open.
  EXPECT_EQ(plat_net_recv(c.server, got, sizeof got), 0);
}

// With SIGPIPE at its default action (ending the process), a send to a peer
// that has gone fails with an errno instead.
TEST(PlatNet, SendToAGonePeerFailsWithoutSignal) {
  // If a send raised the signal, the whole test program would end here instead of reporting a
  // failed check.
  signal(SIGPIPE, SIG_DFL);
  Connection c;
  plat_net_close(c.server);
  c.server = -1;
  std::vector<char> bytes(65536, 'x');
  int64_t result = 0;
  // The first sends can succeed, because the kernel buffers bytes before it learns that the peer
  // is gone. The loop therefore goes on until one fails, with 100 sends of 65536 bytes as its
  // bound.
  for (int i = 0; i < 100 && result >= 0; ++i) result = plat_net_send(c.client, bytes.data(), bytes.size());
  EXPECT_EQ(result, -1);
  // Which errno arrives depends on whether the peer's reset is reported first or the connection is
  // already marked as broken.
  EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << errno;
}

TEST(PlatNet, BadArgumentsFailTheCWay) {
  const int s = plat_net_tcp_socket();
  ASSERT_GE(s, 0);
  // Ports end at 65535, so 70000 has to be refused and not cut down to 16 bits, which would give
  // 4464.
  EXPECT_EQ(plat_net_connect(s, 0x7F000001u, 70000), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(plat_net_bind(s, 0x7F000001u, -1), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(plat_net_close(s), 0);
  EXPECT_EQ(plat_net_close(s), -1);
  EXPECT_EQ(errno, EBADF);
  uint32_t address = 0;
  EXPECT_EQ(plat_net_resolve("", &address), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(plat_net_resolve("localhost", &address), 0);
  EXPECT_EQ(address >> 24, 127u);
}

int g_calls = 0;
int countingSocket(void) {
  ++g_calls;
  // The errno is set here so that the test can see it pass through the wrapper unchanged.
  errno = EMFILE;
  return -1;
}

TEST(PlatNet, CallsGoThroughTheReplaceableTable) {
  plat_net_table()->tcp_socket = countingSocket;
  EXPECT_EQ(plat_net_tcp_socket(), -1);
  EXPECT_EQ(errno, EMFILE);
  EXPECT_EQ(g_calls, 1);
  plat_net_reset();
  const int s = plat_net_tcp_socket();
  EXPECT_GE(s, 0);
  // The count staying at 1 shows that the reset took the replacement out of the table.
  EXPECT_EQ(g_calls, 1);
  plat_net_close(s);
}

}  // namespace
