// STP transport, socket mode: a pair over TCP on the loopback address,
// connect and listen states and their texts, failures of each socket call
// (through the platform table), the write paths (each send result, the
// eager write, sendMessage's drain loop and its time-out), service passes,
// closing, the addresses and the errno table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/host.h"
#include "platform/net.h"
#include "platform/poll.h"
#include "shared/gen_host.h"
#include "shared/indgen.h"
#include "shared/stp_transport/stp_retryhandler.h"
#include "shared/stp_transport/stp_transport.h"
#include "shared/stp_transport/stp_transport_test_support.h"
#include "support/stderr_capture.h"

namespace {

using stptest::Access;
using stptest::OwnedTransport;
using stptest::RecordingListener;
using stptest::SocketLink;
using stptest::Words;

// The system's own calls, for fakes that pass some calls through.
plat_net_ops g_real;
// What the fake waits were asked.
std::vector<int> g_pollTimeouts;
// One entry per descriptor of each wait, while g_pollTimeouts gets one per wait. The two lists
// have the same length only when each wait covers a single socket.
std::vector<short> g_pollEvents;

// The tests replace entries of process-wide function tables, so TearDown puts each table back. A
// fake left in place would reach into the next test. The host name state is dropped for the same
// reason.
class StpTransportSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    plat_net_reset();
    // A copy by value, taken after the reset. Tests overwrite entries of the live table, but
    // g_real keeps the system's calls, so a fake can call g_real.send without calling itself.
    g_real = *plat_net_table();
    g_pollTimeouts.clear();
    g_pollEvents.clear();
  }
  void TearDown() override {
    plat_net_reset();
    plat_poll_reset();
    plat_clock_reset();
    plat_host_reset();
    gen_host_internal::reset();
  }
};

// Builds a request whose 2, 1 pair matches the addListener(2, 1, ...) calls on the receiving side;
// a reply swaps it to 1, 2. The optional fill is a string of that many characters, used to push a
// packet past a buffer limit. The caller owns the result, and it must outlive the send call it is
// passed to.
std::unique_ptr<STPMessage> request(STPTransport *t, int32_t n, uint32_t flags = STP_FLAG_REPLY_WANTED,
                                    size_t fill = 0) {
  std::unique_ptr<STPMessage> m(t->newRequest(2, 1, STP_TYPE_ASCII, 0, flags));
  m->writeAsciiInt("n", n);
  if (fill) m->writeAsciiString("fill", std::string(fill, 'f').c_str());
  return m;
}

// The sequence words of the packets in a byte stream of whole packets.
std::vector<uint32_t> sequences(const std::vector<char> &bytes) {
  std::vector<uint32_t> out;
  size_t at = 0;
  // Eight bytes must remain before the size words are read. A shorter tail ends the walk, and a
  // last packet that is cut short moves at past the end. The comparison after the loop reports
  // both, so a test that checks sequences also checks that the stream held whole packets only.
  while (at + 8 <= bytes.size()) {
    const int32_t h = static_cast<int32_t>(stpReadHeaderWord(bytes.data() + at, STP_WORD_HEADER_SIZE));
    const int32_t b = static_cast<int32_t>(stpReadHeaderWord(bytes.data() + at, STP_WORD_BODY_SIZE));
    out.push_back(stpReadHeaderWord(bytes.data() + at, STP_WORD_SEQUENCE));
    at += static_cast<size_t>(stpPacketStride(h, b));
  }
  EXPECT_EQ(at, bytes.size());
  return out;
}

// --- A pair over TCP ------------------------------------------------------------------------

TEST_F(StpTransportSocket, PairOnLoopbackExchangesPacketsBothWays) {
  OwnedTransport server, client;
  STPTransportError error = {"", 0};
  int port = 0;
  // The system picks the port and the call hands it back, so runs side by side do not compete for
  // a fixed number.
  const int listener = STPTransport::getEphemeralListenSocket(&port, &error, true);
  ASSERT_GE(listener, 0);
  EXPECT_GT(port, 0);
  server->startListenOnFD(listener, &error);
  EXPECT_EQ(error.code, 0);
  EXPECT_TRUE(server->isListening());
  EXPECT_EQ(server->getSocket(), listener);

  // Before the listen socket was readable: false, and the record as it was.
  server->connect("127.0.0.1", port, &error);
  EXPECT_EQ(error.code, 3);
  EXPECT_STREQ(error.message, "[connect]: Already listening as server");
  EXPECT_FALSE(server->tryAccept(true, &error));
  EXPECT_EQ(server->getError()->code, 3);
  EXPECT_STREQ(server->getError()->message, "[connect]: Already listening as server");

  client->connect("127.0.0.1", port, &error);
  ASSERT_EQ(error.code, 0) << error.message;
  EXPECT_TRUE(client->isConnected());
  EXPECT_FALSE(client->isSharedObject());
  // Accepting takes two steps. A service pass sees that the listen socket is readable and notes a
  // pending accept, and tryAccept then takes the client. Without the pass tryAccept answers false,
  // as it did above, even if a client is already waiting.
  server->serviceOnce(5000, &error);
  EXPECT_TRUE(Access::acceptPending(*server));
  EXPECT_TRUE(server->tryAccept(true, &error));
  EXPECT_EQ(error.code, 0);
  EXPECT_TRUE(server->isConnected());
  EXPECT_FALSE(server->isListening());
  // Accepting replaces the transport's socket: from here getSocket names the client's connection
  // and no longer the listen socket.
  EXPECT_NE(server->getSocket(), listener);

  // The reply carries the sequence of the request, which is what awaitResponse on the client looks
  // for. It is sent from inside the server's service pass, so it uses sendMessageNoWait. The value
  // is ten times the request's, so n = 3 comes back as 30 and a reply to an earlier request would
  // be noticed.
  RecordingListener serving([&](STPReceivedMessage *m, bool) {
    std::unique_ptr<STPMessage> r(server->newReply(1, 2, m->sequence, 0));
    r->writeAsciiInt("v", m->readAsciiInt("n") * 10);
    server->sendMessageNoWait(r.get(), 1, nullptr);
    return true;
  });
  server->addListener(2, 1, &serving, STP_TYPE_ASCII);
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    auto m = request(client.get(), n, STP_FLAG_REPLY_WANTED, n == 3 ? 40000 : 0);
    uint32_t seq = client->sendMessage(m.get(), nullptr, &error);
    ASSERT_NE(seq, 0u) << error.message;
    // The server reads (a large packet in several passes) and answers.
    while (serving.seen.size() < static_cast<size_t>(n) && server->isConnected()) server->serviceOnce(5000, nullptr);
    std::unique_ptr<STPReceivedMessage> reply(client->awaitResponse(seq, nullptr, nullptr, &error));
    ASSERT_TRUE(reply) << error.message;
    EXPECT_EQ(reply->readAsciiInt("v"), n * 10);
    stptest::expectBalanced();
  }
  EXPECT_STREQ(client->getPeerAddress(false), "127.0.0.1");
  EXPECT_STREQ(client->getLocalAddress(false), "127.0.0.1");
  EXPECT_STREQ(server->getPeerAddress(true), "127.0.0.1");
}

// The refusal has to leave the live connection alone: same socket, and still able to send.
TEST_F(StpTransportSocket, ConnectingTwiceGivesCodeThreeAndKeepsTheConnection) {
  OwnedTransport t;
  SocketLink link(*t);
  const int socket = t->getSocket();
  STPTransportError error = {"", 0};
  t->connect("127.0.0.1", 1, &error);
  EXPECT_EQ(error.code, 3);
  EXPECT_STREQ(error.message, "[connect]: Already connected");
  EXPECT_TRUE(t->isConnected());
  EXPECT_EQ(t->getSocket(), socket);
  auto m = request(t.get(), 1, STP_FLAG_ONE_WAY);
  EXPECT_NE(t->sendMessage(m.get(), nullptr, &error), 0u);
  // The first packet of a connection carries sequence 2. Finding exactly that one number shows
  // that the refused connect neither used up a number nor put bytes into the stream.
  EXPECT_EQ(sequences(link.drain()), (std::vector<uint32_t>{2}));
}

int g_failErrno = 0;
int failingConnect(int, uint32_t, int) {
  errno = g_failErrno;
  return -1;
}
int failingResolve(const char *, uint32_t *) {
  errno = ENOENT;
  return -1;
}
// Running totals over the whole process, not cleared between tests. Only their equality is
// compared, so a test that installs the counting calls must close each counted socket while they
// are still installed, or a later comparison fails too.
int g_sockets = 0, g_closes = 0;
int countingSocket() {
  ++g_sockets;
  return g_real.tcp_socket();
}
int countingClose(int s) {
  ++g_closes;
  return g_real.close(s);
}

TEST_F(StpTransportSocket, ConnectFailuresNameTheirCause) {
  // A port nobody listens on: the listen socket that had it is gone.
  int port = 0;
  const int listener = STPTransport::getEphemeralListenSocket(&port, nullptr, true);
  ASSERT_GE(listener, 0);
  closeListenSocket(listener, nullptr);
  // Installed after the listen socket was closed, so that its close is not counted without a
  // matching open.
  plat_net_table()->tcp_socket = countingSocket;
  plat_net_table()->close = countingClose;
  OwnedTransport t;
  STPTransportError error = {"", 0};
  t->connect("127.0.0.1", port, &error);
  EXPECT_EQ(error.code, 1);
  EXPECT_STREQ(error.message, "[ConnectToServer]: connection refused");
  EXPECT_FALSE(t->isConnected());
  EXPECT_EQ(g_closes, g_sockets);  // the failed socket is not kept

  struct Case {
    const char *host;
    int errnum;
    const char *text;
  };
  // The comparison is exact, including the capital C of the connect failures and the small c of
  // the resolve failures. Address in use and connection refused have their own texts, other errno
  // values share the general one, and a null host is answered like a name that does not resolve.
  const Case cases[] = {
      {"127.0.0.1", EADDRINUSE, "[ConnectToServer]: address in use"},
      {"127.0.0.1", ECONNREFUSED, "[ConnectToServer]: connection refused"},
      {"127.0.0.1", ENETUNREACH, "[ConnectToServer]: connection failed"},
      {"127.0.0.1", ETIMEDOUT, "[ConnectToServer]: connection failed"},
      {"no.such.host.invalid", 0, "[connectToServer]: Unable to resolve host"},
      {nullptr, 0, "[connectToServer]: Unable to resolve host"},
  };
  plat_net_table()->connect = failingConnect;
  plat_net_table()->resolve = failingResolve;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    g_failErrno = c.errnum;
    error = {"", 0};
    EXPECT_EQ(connectToServer(c.host, 4000, &error), -1);
    EXPECT_EQ(error.code, 1);
    EXPECT_STREQ(error.message, c.text);
    // The same cause must also reach the transport's own record. The transport can be used again
    // in each round because a failed connect leaves it unconnected rather than in a state that
    // refuses the next call.
    t->connect(c.host, 4000, &error);
    EXPECT_STREQ(t->getError()->message, c.text);
    EXPECT_FALSE(t->isConnected());
  }
  EXPECT_EQ(g_closes, g_sockets);
  EXPECT_EQ(connectToServer("127.0.0.1", 4000, nullptr), -1);  // no record asked for
}

TEST_F(StpTransportSocket, PeerCloseEndsTheConnectionWithCodeFive) {
  OwnedTransport t;
  SocketLink link(*t);
  closeSocket(link.sockets.server, false);
  // The descriptor is closed, and the system may give its number to another socket. Setting -1
  // keeps the link from using that number again.
  link.sockets.server = -1;
  STPTransportError error = {"", 0};
  t->serviceOnce(5000, &error);
  EXPECT_EQ(error.code, 5);
  EXPECT_STREQ(error.message, "[handleRead]: peer has closed connection");
  EXPECT_FALSE(t->isConnected());
  EXPECT_EQ(t->getSocket(), -1);
  // A wait on the closed transport ends at once.
  auto m = request(t.get(), 1);
  // A closed transport still numbers the message, so a nonzero result does not mean that the
  // packet went out. The loss shows in awaitResponse, which returns null with code 1 instead of
  // waiting for a reply that cannot come.
  EXPECT_EQ(t->sendMessage(m.get(), nullptr, &error), 2u);
  std::unique_ptr<STPReceivedMessage> none(t->awaitResponse(2, nullptr, nullptr, &error));
  EXPECT_FALSE(none);
  EXPECT_EQ(error.code, 1);
  stptest::expectBalanced();
}

// Sends to a peer that has gone fail with a code; the process does not get
// SIGPIPE (whose default action would end it).
TEST_F(StpTransportSocket, PeerClosingMidSendRaisesNoSignal) {
  // Sets the default action explicitly, in case the test process was started with SIGPIPE ignored.
  // Otherwise the test could pass although a send raises the signal.
  signal(SIGPIPE, SIG_DFL);
  OwnedTransport t;
  SocketLink link(*t);
  closeSocket(link.sockets.server, false);
  link.sockets.server = -1;
  STPTransportError error = {"", 0};
  // The first sends after the peer's close can still succeed, because the system takes the bytes
  // before the reset comes back. The loop therefore repeats until an error appears, with 200
  // rounds as a bound. Each message is larger than the eager write threshold, so queueing it
  // already tries the socket.
  for (int i = 0; i < 200 && error.code == 0; ++i) {
    auto m = request(t.get(), i, STP_FLAG_ONE_WAY, 100000);
    t->sendMessageNoWait(m.get(), 4, &error);
  }
  EXPECT_EQ(error.code, 1);
  // The failing send may report EPIPE or ECONNRESET, depending on timing. Both map to the same
  // socket error, so the text is the same either way.
  EXPECT_STREQ(error.message, "[handleWrite]: Virtual circuit reset");
  EXPECT_FALSE(t->isConnected());
}

// --- Write paths ------------------------------------------------------------------------------------

struct SendScript {
  int64_t result = -2;  // -2: send everything asked for; -1: fail with errnum
  int errnum = 0;
  // The byte count of each send call, in order, including calls that were made to fail.
  std::vector<uint64_t> asked;
};
SendScript g_send;
// A fresh script: send answers result (errnum with -1) from now on.
void scriptSend(int64_t result, int errnum = 0) {
  g_send = SendScript{};
  g_send.result = result;
  g_send.errnum = errnum;
}
// A result of zero or more is an upper limit, not a fixed answer. With 4096 set, a call for 10000
// bytes sends 4096 and a call for 900 sends 900. The bytes really go to the socket, so the test
// can compare what the other end receives with what left the buffer.
int64_t scriptedSend(int s, const void *data, uint64_t n) {
  g_send.asked.push_back(n);
  if (g_send.result == -1) {
    errno = g_send.errnum;
    return -1;
  }
  if (g_send.result == -2) return g_real.send(s, data, n);
  return g_real.send(s, data, static_cast<uint64_t>(g_send.result) < n ? static_cast<uint64_t>(g_send.result) : n);
}

// Each row queues one packet, lets a single send give the scripted result, and then checks the
// error record, the connection state and the buffer. EAGAIN and EINTR are not failures: the bytes
// stay queued for a later pass. A send that takes zero bytes counts as the peer having closed,
// code 5, while the other errors give code 1.
TEST_F(StpTransportSocket, HandleWriteTakesEachSendResult) {
  struct Case {
    const char *what;
    int64_t result;
    int errnum;
    int32_t code;
    const char *text;
    bool connected;
    int32_t sentBytes;  // what left the buffer
  };
  const Case cases[] = {
      {"partial", 100, 0, 0, "", true, 100},
      {"complete", -2, 0, 0, "", true, -1},
      {"nothing sent", 0, 0, 5, "[handleWrite]: peer has closed connection", false, 0},
      {"would block", -1, EAGAIN, 0, "", true, 0},
      {"interrupted", -1, EINTR, 0, "", true, 0},
      {"reset", -1, ECONNRESET, 1, "[handleWrite]: Virtual circuit reset", false, 0},
      {"pipe", -1, EPIPE, 1, "[handleWrite]: Virtual circuit reset", false, 0},
      {"no buffers", -1, ENOBUFS, 1, "[handleWrite]: No buffer space is available", false, 0},
      {"unnamed", -1, EIO, 1, "[handleWrite]: write failed", false, 0},
  };
  plat_net_table()->send = scriptedSend;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    OwnedTransport t;
    SocketLink link(*t);
    // Holds the packet in the buffer whatever enqueueMessage does, so that handleWrite below
    // starts with all of it.
    scriptSend(-1, EAGAIN);
    auto m = request(t.get(), 1, 0, 1000);
    ASSERT_EQ(t->enqueueMessage(m.get()), 2u);
    const int32_t queued = Access::sendBuffer(*t).length;
    scriptSend(c.result, c.errnum);
    // A stale record on purpose: the successful rows expect an empty text and code 0, so
    // handleWrite has to clear the record and not only fill it on failure.
    STPTransportError error = {"stale", 9};
    t->handleWrite(&error);
    EXPECT_EQ(error.code, c.code);
    EXPECT_STREQ(error.message, c.text);
    EXPECT_EQ(t->isConnected(), c.connected);
    if (c.connected) {
      const int32_t sent = c.sentBytes < 0 ? queued : c.sentBytes;
      EXPECT_EQ(Access::sendBuffer(*t).length, queued - sent);
      // A partial write moves the start and leaves the remaining bytes where they are: after 100
      // sent bytes, start is 100 and length is queued - 100. Once the buffer is empty, start
      // returns to 0.
      EXPECT_EQ(Access::sendBuffer(*t).start, sent == queued ? 0 : sent);
      EXPECT_EQ(link.drain().size(), static_cast<size_t>(sent));
    } else {
      EXPECT_EQ(Access::sendBuffer(*t).length, 0);  // the close emptied it
    }
  }
}

// One send takes at most 1 MiB; the rest waits for the next pass.
TEST_F(StpTransportSocket, OneSendTakesAtMostOneMegabyte) {
  OwnedTransport t;
  SocketLink link(*t);
  plat_net_table()->send = scriptedSend;
  scriptSend(-1, EAGAIN);
  // Three messages of 500000 fill bytes make over 1500000, more than the 1048576 one send may
  // take. They are above the eager threshold too, so the writes tried while queueing must fail
  // with EAGAIN for the buffer to grow this far.
  for (int i = 0; i < 3; ++i) {
    auto m = request(t.get(), i, 0, 500000);
    EXPECT_NE(t->enqueueMessage(m.get()), 0u);
  }
  // The fresh script also empties the list of asked sizes. The eager attempts made while queueing
  // are gone, and exactly one entry, that of handleWrite, is expected.
  scriptSend(0x100000, 0);
  t->handleWrite(nullptr);
  ASSERT_EQ(g_send.asked.size(), 1u);
  EXPECT_EQ(g_send.asked[0], static_cast<uint64_t>(STPTransport::kMaxWriteChunk));
}

// Queueing writes at once when more than 64 KiB wait; below that it leaves
// the bytes for the next pass.
TEST_F(StpTransportSocket, QueueingWritesAtOnceAboveSixtyFourKilobytes) {
  OwnedTransport t;
  SocketLink link(*t);
  plat_net_table()->send = scriptedSend;
  g_send = SendScript{};
  auto a = request(t.get(), 1, 0, 60000);
  EXPECT_EQ(t->enqueueMessage(a.get()), 2u);
  EXPECT_TRUE(g_send.asked.empty());
  const int32_t first = Access::sendBuffer(*t).length;
  EXPECT_LE(first, STPTransport::kEagerWriteThreshold);
  // The two fills add up to 66000 bytes, above 65536 even without the headers, while the first
  // packet alone stays below. The one send that follows covers both packets, because the threshold
  // applies to all waiting bytes and not to the newest message.
  auto b = request(t.get(), 2, 0, 6000);
  EXPECT_EQ(t->enqueueMessage(b.get()), 3u);
  ASSERT_EQ(g_send.asked.size(), 1u);
  EXPECT_GT(g_send.asked[0], static_cast<uint64_t>(STPTransport::kEagerWriteThreshold));
  EXPECT_EQ(Access::sendBuffer(*t).length, 0);
  EXPECT_EQ(sequences(link.drain()), (std::vector<uint32_t>{2, 3}));
  // In-process mode never writes a socket.
  OwnedTransport peerMode;
  stptest::PeerWords words;
  words.attach(*peerMode);
  g_send = SendScript{};
  // 70000 bytes would pass the threshold on a socket connection at the first message, so the empty
  // list shows that the mode decides here and not the size.
  auto c = request(peerMode.get(), 3, 0, 70000);
  EXPECT_NE(peerMode->enqueueMessage(c.get()), 0u);
  EXPECT_TRUE(g_send.asked.empty());
}

// sendMessage writes until the buffer has drained, servicing the socket
// between short writes.
TEST_F(StpTransportSocket, SendMessageDrainsTheBufferThroughServicePasses) {
  OwnedTransport t;
  SocketLink link(*t);
  plat_net_table()->send = scriptedSend;
  // At 4096 bytes a call, 50000 fill bytes need at least 13 sends, which is why more than 10 are
  // expected below. The packet still has to arrive whole and once.
  scriptSend(4096);
  auto m = request(t.get(), 1, STP_FLAG_ONE_WAY, 50000);
  STPTransportError error = {"", 9};
  EXPECT_EQ(t->sendMessage(m.get(), nullptr, &error), 2u);
  EXPECT_EQ(error.code, 0);
  EXPECT_EQ(Access::sendBuffer(*t).length, 0);
  EXPECT_GT(g_send.asked.size(), 10u);
  std::vector<char> got = link.drain();
  EXPECT_EQ(sequences(got), (std::vector<uint32_t>{2}));
  stptest::expectBalanced();
}

int32_t g_tick = 0;
int32_t fakeTick() { return g_tick; }
// Every wait is reported at once as ready for what it asked, 10 ms later.
int readyPoll(plat_pollfd *fds, uint32_t n, int timeout) {
  g_pollTimeouts.push_back(timeout);
  for (uint32_t i = 0; i < n; ++i) {
    g_pollEvents.push_back(fds[i].events);
    fds[i].revents = static_cast<short>(fds[i].events & PLAT_POLLOUT);
  }
  g_tick += 10;
  return 1;
}

// The socket always claims to be writable, yet each send fails with EAGAIN, so only the retry
// handler can end the loop. The clock starts at 500 and each wait adds 10, so the limit of 100 ms
// is reached at 600 after exactly 10 waits. The result 0 means not sent, and the connection stays
// open after the time-out.
TEST_F(StpTransportSocket, SendMessageGivesUpWithCodeSevenWhenNothingCanBeWritten) {
  plat_clock_table()->tick_ms = fakeTick;
  g_tick = 500;
  OwnedTransport t;
  SocketLink link(*t);
  plat_net_table()->send = scriptedSend;
  plat_poll_table()->poll = readyPoll;
  scriptSend(-1, EAGAIN);
  TimeoutSTPRetryHandler handler(t.get(), 100);
  auto m = request(t.get(), 1);
  STPTransportError error = {"", 0};
  EXPECT_EQ(t->sendMessage(m.get(), &handler, &error), 0u);
  EXPECT_EQ(error.code, 7);
  EXPECT_STREQ(error.message, "[sendMessage]: reached timeout while waiting to send message");
  EXPECT_EQ(g_tick, 600);
  EXPECT_EQ(g_pollTimeouts.size(), 10u);
  EXPECT_TRUE(t->isConnected());
  stptest::expectBalanced();
}

// After a close and a new connect, the first packet carries sequence 2 and
// nothing of the old buffer is sent.
TEST_F(StpTransportSocket, ReconnectedTransportStartsAtSequenceTwoWithoutOldBytes) {
  // Declared outside the block because the same transport is used for both connections, while the
  // first link ends with the block.
  OwnedTransport t;
  {
    SocketLink link(*t);
    plat_net_table()->send = scriptedSend;
    scriptSend(-1, EAGAIN);
    // These two messages take sequences 2 and 3 and stay in the buffer, since each send would
    // block. If the close kept the counter or the bytes, the second connection would show it.
    for (int n = 0; n < 2; ++n) {
      auto m = request(t.get(), n, STP_FLAG_ONE_WAY);
      EXPECT_NE(t->enqueueMessage(m.get()), 0u);
    }
    EXPECT_GT(Access::sendBuffer(*t).length, 0);
    t->close(nullptr);
    EXPECT_TRUE(link.drain().empty());
  }
  plat_net_table()->send = g_real.send;
  int port = 0;
  const int listener = STPTransport::getEphemeralListenSocket(&port, nullptr, true);
  ASSERT_GE(listener, 0);
  STPTransportError error = {"", 0};
  t->connect("127.0.0.1", port, &error);
  ASSERT_EQ(error.code, 0);
  // Accepts with the plain function and no second transport, so the test reads the raw bytes and
  // sees exactly what was sent.
  const int remote = acceptClient(listener, true, &error);
  ASSERT_GE(remote, 0);
  auto m = request(t.get(), 9, STP_FLAG_ONE_WAY);
  EXPECT_EQ(t->sendMessage(m.get(), nullptr, &error), 2u);
  std::vector<char> got(4096);
  plat_pollfd fd = {remote, PLAT_POLLIN, 0};
  ASSERT_EQ(plat_poll(&fd, 1, 5000), 1);
  const int64_t n = plat_net_recv(remote, got.data(), got.size());
  ASSERT_GT(n, 0);
  got.resize(static_cast<size_t>(n));
  // One entry with value 2 covers both points: leftover packets would add entries, and a counter
  // that had not been reset would give a higher number.
  EXPECT_EQ(sequences(got), (std::vector<uint32_t>{2}));
  closeSocket(remote, true);
}

// --- Listening and accepting -------------------------------------------------------------------

TEST_F(StpTransportSocket, StateErrorsOfConnectedAndListeningTransports) {
  OwnedTransport connected, listening, idle;
  SocketLink link(*connected);
  int port = 0;
  const int listener = STPTransport::getEphemeralListenSocket(&port, nullptr, true);
  ASSERT_GE(listener, 0);
  listening->startListenOnFD(listener, nullptr);
  struct Case {
    const char *text;
    int32_t code;
    std::function<void(STPTransportError *)> call;
  };
  // Code 3 stands for a call that does not fit the transport's state, and code 1 for one that fits
  // but fails, such as an idle transport given socket -1. Descriptor 7 and host x only fill the
  // argument, since the calls that get them are refused for the state.
  const Case cases[] = {
      {"[connect]: Already connected", 3, [&](STPTransportError *e) { connected->connect("127.0.0.1", port, e); }},
      {"[connect]: Already listening as server", 3, [&](STPTransportError *e) { listening->connect("x", 1, e); }},
      {"[bindFD]: Already bound", 3, [&](STPTransportError *e) { connected->bindFD(7, e); }},
      {"[bindFD]: Already listening", 3, [&](STPTransportError *e) { listening->bindFD(7, e); }},
      {"[bindFD]: invalid socket", 1, [&](STPTransportError *e) { idle->bindFD(-1, e); }},
      {"[startListenOnFD]: Already connected", 3, [&](STPTransportError *e) { connected->startListenOnFD(7, e); }},
      {"[startListenOnFD]: Already listening as server", 3,
       [&](STPTransportError *e) { listening->startListenOnFD(7, e); }},
      {"[tryAccept]: Already connected", 3, [&](STPTransportError *e) { EXPECT_FALSE(connected->tryAccept(true, e)); }},
      {"[tryAccept]: Not listening as server", 3,
       [&](STPTransportError *e) { EXPECT_FALSE(idle->tryAccept(true, e)); }},
      {"[listen]: Already connected", 3, [&](STPTransportError *e) { connected->listen(0, nullptr, e); }},
      {"[listen]: Already listening as server", 3, [&](STPTransportError *e) { listening->listen(0, nullptr, e); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    STPTransportError error = {"", 0};
    c.call(&error);
    EXPECT_EQ(error.code, c.code);
    EXPECT_STREQ(error.message, c.text);
  }
  EXPECT_TRUE(connected->isConnected());
  EXPECT_TRUE(listening->isListening());
  EXPECT_EQ(listening->getSocket(), listener);
  EXPECT_TRUE(idle->isDead());
  // Closing a transport that only listens changes nothing.
  STPTransportError error = {"x", 9};
  listening->close(&error);
  EXPECT_EQ(error.code, 0);
  EXPECT_TRUE(listening->isListening());
  EXPECT_EQ(listening->getSocket(), listener);
  // ... and a client still gets through.
  OwnedTransport client;
  client->connect("127.0.0.1", port, &error);
  ASSERT_EQ(error.code, 0);
  listening->serviceOnce(5000, nullptr);
  EXPECT_TRUE(listening->tryAccept(true, &error));
  EXPECT_TRUE(listening->isConnected());
}

TEST_F(StpTransportSocket, ListenOnFDAcceptsAWaitingClientAndTimesOutWithoutOne) {
  int port = 0;
  const int listener = STPTransport::getEphemeralListenSocket(&port, nullptr, true);
  ASSERT_GE(listener, 0);
  OwnedTransport client, server;
  STPTransportError error = {"", 0};
  // The listen socket already listens, so the system completes this connection before any
  // transport has accepted it. The client is then waiting when listenOnFD is called.
  client->connect("127.0.0.1", port, &error);
  ASSERT_EQ(error.code, 0);
  // Without a handler: service passes until the client is accepted.
  server->listenOnFD(listener, false, nullptr, &error);
  EXPECT_EQ(error.code, 0);
  EXPECT_TRUE(server->isConnected());
  EXPECT_FALSE(server->isListening());
  // The listen socket was kept: another transport listens on it, and a
  // handler that gives up ends its wait with code 7.
  OwnedTransport second;
  // The handler allows two waits and then gives up. It must be started once and finished once also
  // when the wait fails, and the transport goes on listening after the time-out.
  stptest::ScriptedHandler handler(2);
  second->listenOnFD(listener, true, &handler, &error);
  EXPECT_EQ(error.code, 7);
  EXPECT_STREQ(error.message, "[listenOnFD]: timed out waiting for client");
  EXPECT_EQ(handler.starts, 1);
  EXPECT_EQ(handler.finishes, 1);
  EXPECT_EQ(handler.waits, 2);
  EXPECT_TRUE(second->isListening());
  closeListenSocket(listener, &error);
  EXPECT_EQ(error.code, 0);
}

// Starts at 1, so the 0 checked later can only come from the bind call.
uint32_t g_boundAddress = 1;
int g_listenSocket = -1;
int loopbackBind(int s, uint32_t address, int port) {
  g_boundAddress = address;
  g_listenSocket = s;
  return g_real.bind(s, 0x7F000001u, port);
}

// listen binds every address of the machine (here redirected to the
// loopback address) and accepts the first client.
TEST_F(StpTransportSocket, ListenBindsEveryAddressAndAcceptsTheFirstClient) {
  plat_net_table()->bind = loopbackBind;
  OwnedTransport server, client;
  // Listen blocks the test's only thread, so the client has to connect from inside the handler's
  // wait. The service pass after it notes the pending accept, and listen finds the client when the
  // wait returns. That is why one wait is enough.
  stptest::ScriptedHandler handler(-1, [&](int waits) {
    if (waits == 1) {
      int port = 0;
      ASSERT_EQ(plat_net_local_address(g_listenSocket, nullptr, &port), 0);
      client->connect("127.0.0.1", port, nullptr);
    }
    server->serviceOnce(5000, nullptr);
  });
  STPTransportError error = {"", 0};
  server->listen(0, &handler, &error);
  EXPECT_EQ(error.code, 0) << error.message;
  EXPECT_EQ(g_boundAddress, 0u);
  EXPECT_TRUE(server->isConnected());
  EXPECT_TRUE(client->isConnected());
  EXPECT_EQ(handler.waits, 1);
}

// A bind that fails must end listenAndServe at once with the text of the listen socket step. The
// transport is then neither connected nor listening.
TEST_F(StpTransportSocket, ListenAndServeReportsAListenFailure) {
  plat_net_table()->bind = [](int, uint32_t, int) {
    errno = EADDRINUSE;
    return -1;
  };
  OwnedTransport t;
  STPTransportError error = {"", 0};
  t->listenAndServe(4321, &error);
  EXPECT_EQ(error.code, 1);
  EXPECT_STREQ(error.message, "[STPTransport::getListenSocket]: Could not bind to port.");
  EXPECT_TRUE(t->isDead());
}

TEST_F(StpTransportSocket, ListenSocketFailuresNameTheirStep) {
  plat_net_table()->tcp_socket = countingSocket;
  plat_net_table()->close = countingClose;
  struct Case {
    const char *text;
    std::function<void()> fault;
  };
  const Case cases[] = {
      {"[STPTransport::getListenSocket]: Could not create listen socket",
       [] {
         plat_net_table()->tcp_socket = [] {
           errno = EMFILE;
           return -1;
         };
       }},
      {"[STPTransport::getListenSocket]: Could not bind to port.",
       [] {
         plat_net_table()->bind = [](int, uint32_t, int) {
           errno = EACCES;
           return -1;
         };
       }},
      {"[STPTransport::getListenSocket]: Could not listen on socket",
       [] {
         plat_net_table()->listen = [](int, int) {
           errno = EOPNOTSUPP;
           return -1;
         };
       }},
  };
  // Each round breaks one step and checks both functions that create a listen socket. The port
  // starts at -5, a value no socket can have, to show that a failure leaves the caller's variable
  // untouched.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    c.fault();
    STPTransportError error = {"", 0};
    int port = -5;
    EXPECT_EQ(STPTransport::getListenSocket(0, &error, true), -1);
    EXPECT_EQ(error.code, 1);
    EXPECT_STREQ(error.message, c.text);
    EXPECT_EQ(STPTransport::getEphemeralListenSocket(&port, &error, true), -1);
    EXPECT_STREQ(error.message, c.text);
    EXPECT_EQ(port, -5);
    // Removes the fault of this round, and with it the counting calls, which are installed again
    // for the next one.
    plat_net_reset();
    plat_net_table()->tcp_socket = countingSocket;
    plat_net_table()->close = countingClose;
  }
  EXPECT_EQ(g_closes, g_sockets);  // sockets of failed steps are closed

  // The port cannot be had: the socket is still answered.
  plat_net_table()->local_address = [](int, uint32_t *, int *) {
    errno = ENOBUFS;
    return -1;
  };
  STPTransportError error = {"", 0};
  int port = -5;
  const int socket = STPTransport::getEphemeralListenSocket(&port, &error, true);
  EXPECT_GE(socket, 0);
  EXPECT_EQ(error.code, 1);
  EXPECT_STREQ(error.message, "[STPTransport::getListenSocket] Failed to getsockname.");
  EXPECT_EQ(port, -5);
  closeListenSocket(socket, nullptr);

  plat_net_table()->accept = [](int) {
    errno = ECONNABORTED;
    return -1;
  };
  error = {"", 0};
  // The descriptor 12 is never touched, since the fake accept ignores its argument.
  EXPECT_EQ(acceptClient(12, true, &error), -1);
  EXPECT_EQ(error.code, 1);
  EXPECT_STREQ(error.message, "[acceptClient]: Could not accept");
}

// --- Closing sockets ---------------------------------------------------------------------------

TEST_F(StpTransportSocket, CloseSocketPrintsOnlyUnexpectedFailures) {
  gen_setprogname("stptest");
  // The fakes are stored in the table as plain function pointers, so their lambdas cannot capture
  // anything. Static variables are how they share state with the test.
  static int shutdownErrno = 0, closeErrno = 0;
  static std::vector<int> calls;
  plat_net_table()->shutdown = [](int s) {
    calls.push_back(s);
    errno = shutdownErrno;
    return shutdownErrno ? -1 : 0;
  };
  plat_net_table()->close = [](int s) {
    // Close is recorded as a negative number, so {12, -12} shows both that the two calls were made
    // and that shutdown came first.
    calls.push_back(-s);
    errno = closeErrno;
    return closeErrno ? -1 : 0;
  };
  struct Case {
    int shutdownErrno, closeErrno;
    bool withoutShutdown;
    const char *printed;
  };
  // Shutdown errors that only say the connection is already gone print nothing. Others print the
  // mapped number: EBADF appears as 10038, while EIO has no mapping and stays 5. In the last row
  // shutdown is skipped, so its EIO never occurs and only the close is reported.
  const Case cases[] = {
      {0, 0, false, ""},
      {ENOTCONN, 0, false, ""},
      {ECONNRESET, 0, false, ""},
      {ECONNABORTED, 0, false, ""},
      {ENETRESET, 0, false, ""},
      {EINVAL, 0, false, ""},
      {EIO, 0, false, "stptest: shutdown of socket 12 failed with error: 5\n"},
      {EBADF, 0, false, "stptest: shutdown of socket 12 failed with error: 10038\n"},
      {0, EBADF, false, "stptest: close of socket 12 failed with error: 10038\n"},
      {EIO, EBADF, true, "stptest: close of socket 12 failed with error: 10038\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.printed);
    shutdownErrno = c.shutdownErrno;
    closeErrno = c.closeErrno;
    calls.clear();
    testsupport::FdCapture capture(2);
    closeSocket(12, c.withoutShutdown);
    EXPECT_EQ(capture.text(), c.printed);
    EXPECT_EQ(calls, c.withoutShutdown ? std::vector<int>{-12} : (std::vector<int>{12, -12}));
  }
  calls.clear();
  closeSocket(-1, false);  // no socket
  EXPECT_TRUE(calls.empty());
  // Descriptor 0 is a socket like any other.
  closeErrno = 0;
  shutdownErrno = 0;
  closeSocket(0, false);
  // Minus zero is zero, so the shutdown and the close of descriptor 0 are both recorded as 0. Two
  // entries mean that both calls were made.
  EXPECT_EQ(calls, (std::vector<int>{0, 0}));
}

// A listen socket in descriptor 0 works as any other.
TEST_F(StpTransportSocket, DescriptorZeroIsAValidSocket) {
  ::close(0);
  int port = 0;
  STPTransportError error = {"", 0};
  // The system hands out the lowest free descriptor, and 0 has just been closed, so the listen
  // socket gets it. A check anywhere on the way that takes 0 for no socket would break the steps
  // below.
  const int listener = STPTransport::getEphemeralListenSocket(&port, &error, true);
  ASSERT_EQ(listener, 0);
  EXPECT_EQ(error.code, 0);
  OwnedTransport server, client;
  server->startListenOnFD(listener, &error);
  client->connect("127.0.0.1", port, &error);
  ASSERT_EQ(error.code, 0);
  server->serviceOnce(5000, &error);
  ASSERT_TRUE(server->tryAccept(true, &error));
  EXPECT_EQ(error.code, 0);
  RecordingListener seen;
  server->addListener(2, 1, &seen, STP_TYPE_ASCII);
  auto m = request(client.get(), 1, STP_FLAG_ONE_WAY);
  EXPECT_NE(client->sendMessage(m.get(), nullptr, &error), 0u);
  server->serviceOnce(5000, &error);
  EXPECT_EQ(seen.seen.size(), 1u);
}

// --- Service passes -------------------------------------------------------------------------------

int g_pollResult = 0;
int g_pollErrno = 0;
short g_pollRevents = 0;
// Gives the same result and the same revents for each descriptor. errno is set on each call, but
// it only has a meaning when the result is -1.
int scriptedPoll(plat_pollfd *fds, uint32_t n, int timeout) {
  g_pollTimeouts.push_back(timeout);
  for (uint32_t i = 0; i < n; ++i) {
    g_pollEvents.push_back(fds[i].events);
    fds[i].revents = g_pollRevents;
  }
  errno = g_pollErrno;
  return g_pollResult;
}

TEST_F(StpTransportSocket, ServiceOnceWaitFailures) {
  struct Case {
    const char *what;
    int result, errnum;
    short revents;
    int32_t code;
    const char *text;
  };
  // An interrupted wait and a time-out are normal: the connection stays and the stale record is
  // cleared. A failed wait closes the connection, and so does a wait that succeeds but marks the
  // descriptor as not open.
  const Case cases[] = {
      {"interrupted", -1, EINTR, 0, 0, ""},
      {"time-out", 0, 0, 0, 0, ""},
      {"failed", -1, EINVAL, 0, 1, "[serviceOnce]: select error, closing connection"},
      {"not an open descriptor", 1, 0, PLAT_POLLNVAL, 1, "[serviceOnce]: select error, closing connection"},
  };
  plat_poll_table()->poll = scriptedPoll;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    OwnedTransport t;
    SocketLink link(*t);
    g_pollResult = c.result;
    g_pollErrno = c.errnum;
    g_pollRevents = c.revents;
    STPTransportError error = {"x", 9};
    t->serviceOnce(5000, &error);
    EXPECT_EQ(error.code, c.code);
    EXPECT_STREQ(error.message, c.text);
    EXPECT_EQ(t->isConnected(), c.code == 0);
  }
  // A transport with neither a connection nor a listen socket has nothing to wait on and answers
  // with code 1.
  OwnedTransport dead;
  STPTransportError error = {"", 0};
  dead->serviceOnce(5000, &error);
  EXPECT_EQ(error.code, 1);
  EXPECT_STREQ(error.message, "[serviceOnce]: not bound and not listening.");
}

// Buffered input that can be processed is processed first, and the wait
// then does not block; write interest only while bytes wait to be sent.
TEST_F(StpTransportSocket, ServiceOnceProcessesBufferedInputWithoutBlocking) {
  OwnedTransport t;
  SocketLink link(*t);
  RecordingListener listener;
  t->addListener(1, 2, &listener, STP_TYPE_ASCII);
  plat_poll_table()->poll = scriptedPoll;
  g_pollResult = 0;
  g_pollRevents = 0;
  stptest::feed(*t, stptest::packet(Words{}, "msg "));
  t->serviceOnce(5000, nullptr);
  EXPECT_EQ(listener.seen.size(), 1u);
  t->serviceOnce(5000, nullptr);
  // The first wait has time-out 0 because a complete packet was already in the buffer. Those bytes
  // no longer make the socket readable, so a blocking wait could last the full 5000 ms with work
  // at hand. With the buffer used up, the second pass waits normally.
  EXPECT_EQ(g_pollTimeouts, (std::vector<int>{0, 5000}));
  EXPECT_EQ(g_pollEvents, (std::vector<short>{PLAT_POLLIN, PLAT_POLLIN}));
  // Bytes waiting to be sent add write interest; a writable socket is
  // written before it is read.
  plat_net_table()->send = scriptedSend;
  scriptSend(-1, EAGAIN);
  auto m = request(t.get(), 1);
  EXPECT_NE(t->enqueueMessage(m.get()), 0u);
  // Lets sends through again and forgets the earlier calls, so the single entry expected below
  // belongs to the service pass.
  g_send = SendScript{};
  g_pollResult = 1;
  g_pollRevents = PLAT_POLLOUT;
  t->serviceOnce(5000, nullptr);
  EXPECT_EQ(g_pollEvents.back(), PLAT_POLLIN | PLAT_POLLOUT);
  EXPECT_EQ(g_send.asked.size(), 1u);
  EXPECT_EQ(Access::sendBuffer(*t).length, 0);
}

TEST_F(StpTransportSocket, ServiceFirstWaitsOnEverySocketOfTheSet) {
  OwnedTransport a, b;
  SocketLink linkA(*a), linkB(*b);
  RecordingListener onA, onB;
  a->addListener(1, 2, &onA, STP_TYPE_ASCII);
  b->addListener(1, 2, &onB, STP_TYPE_ASCII);
  linkB.send(stptest::packet(Words{}, "msg "));
  PtrList<STPTransport *> set;
  set.append(a.get());
  set.append(b.get());
  STPTransportError error = {"x", 9};
  // Only b has input; the pass finds it and leaves a alone.
  while (onB.seen.empty()) STPTransport::serviceFirst(5000, set, &error);
  EXPECT_EQ(error.code, 0);
  EXPECT_TRUE(onA.seen.empty());
  plat_poll_table()->poll = scriptedPoll;
  g_pollResult = -1;
  g_pollErrno = EINVAL;
  // A failed wait over the whole set does not tell which transport caused it. Unlike serviceOnce,
  // serviceFirst only reports the error and leaves both connections open.
  STPTransport::serviceFirst(5000, set, &error);
  EXPECT_EQ(error.code, 1);
  EXPECT_STREQ(error.message, "[serviceFirst]: select error");
  EXPECT_TRUE(a->isConnected() && b->isConnected());
  g_pollErrno = EINTR;
  STPTransport::serviceFirst(5000, set, &error);
  EXPECT_EQ(error.code, 0);
  set.clear();
}

// --- Addresses -------------------------------------------------------------------------------------

const char *g_hostName = "";
int fakeHostName(char *buf, size_t size) {
  snprintf(buf, size, "%s", g_hostName);
  return 0;
}
// No canonical name is available, so the expected addresses rest on g_hostName alone and not on
// the name of the machine that runs the test.
int noCanonical(const char *, char *, size_t) {
  errno = ENOENT;
  return -1;
}
int resolveTestName(const char *name, uint32_t *address) {
  if (std::string(name) == "buildhost") {
    *address = 0xC000020Au;  // 192.0.2.10
    return 0;
  }
  errno = ENOENT;
  return -1;
}
// The port pointer is optional and may be null, as for a caller that only wants the address.
int farPeer(int, uint32_t *address, int *port) {
  *address = 0xC0000207u;  // 192.0.2.7
  if (port) *port = 1234;
  return 0;
}

// A peer on the loopback address is on this machine, so the answer is the address behind the
// machine's own host name. If that name does not resolve, the name itself is returned, and with no
// name the loopback address stays. A peer with any other address keeps that address, whatever the
// host name is.
TEST_F(StpTransportSocket, PeerHostAddressNamesThisMachineForALoopbackPeer) {
  struct Case {
    const char *host;
    bool farPeer;
    const char *expected;
  };
  const Case cases[] = {
      {"buildhost", false, "192.0.2.10"},       // the name resolves
      {"198.51.100.4", false, "198.51.100.4"},  // the name is an address
      {"198.51.100.", false, "198.51.100."},    // not an address, and resolves to nothing
      {"lonely", false, "lonely"},              // resolves to nothing
      {"", false, "127.0.0.1"},                 // no host name
      {"buildhost", true, "192.0.2.7"},         // another machine's peer
  };
  plat_host_table()->gethostname = fakeHostName;
  plat_host_table()->canonical_name = noCanonical;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    plat_net_reset();
    plat_net_table()->resolve = resolveTestName;
    if (c.farPeer) plat_net_table()->peer_address = farPeer;
    g_hostName = c.host;
    // The host name changes in each round, so the one gen_host may hold from the round before has
    // to go.
    gen_host_internal::reset();
    OwnedTransport t;
    SocketLink link(*t);
    ASSERT_STREQ(t->getPeerAddress(false), c.farPeer ? "192.0.2.7" : "127.0.0.1");
    EXPECT_STREQ(t->getPeerHostAddress(false), c.expected);
    // The cached answer is the same answer.
    EXPECT_STREQ(t->getPeerHostAddress(true), c.expected);
  }
  // A cached text stays until the transport closes.
  plat_net_reset();
  plat_net_table()->resolve = resolveTestName;
  g_hostName = "buildhost";
  gen_host_internal::reset();
  OwnedTransport t;
  SocketLink link(*t);
  EXPECT_STREQ(t->getPeerHostAddress(true), "192.0.2.10");
  g_hostName = "lonely";
  gen_host_internal::reset();
  // With true a text that is already cached is returned, although the host name has changed since.
  // With false the answer is worked out again, which gives the new name.
  EXPECT_STREQ(t->getPeerHostAddress(true), "192.0.2.10");
  EXPECT_STREQ(t->getPeerHostAddress(false), "lonely");
  t->close(nullptr);
  // Closing drops the cached texts, so a closed transport does not go on naming its old peer, and
  // callers must expect null here.
  EXPECT_EQ(t->getPeerHostAddress(true), nullptr);
  EXPECT_EQ(t->getPeerAddress(true), nullptr);
}

// --- The errno table ----------------------------------------------------------------------------------

TEST(StpTransportErrno, FailedCallsMapToWindowsSocketsNumbers) {
  struct Case {
    int errnum, socketError;
  };
  // Several errno values may share one number: EPIPE and ECONNRESET both give 10054, EBADF and
  // ENOTSOCK both give 10038. The error texts are chosen by these numbers, so such pairs also read
  // the same in a message.
  const Case cases[] = {
      {EINTR, 10004},       {EACCES, 10013},       {EFAULT, 10014},       {EINVAL, 10022},    {EAGAIN, 10035},
      {EWOULDBLOCK, 10035}, {EINPROGRESS, 10036},  {ENOTSOCK, 10038},     {EBADF, 10038},     {EMSGSIZE, 10040},
      {EOPNOTSUPP, 10045},  {EADDRINUSE, 10048},   {ENETDOWN, 10050},     {ENETRESET, 10052}, {ECONNABORTED, 10053},
      {ECONNRESET, 10054},  {EPIPE, 10054},        {ENOBUFS, 10055},      {ENOTCONN, 10057},  {ESHUTDOWN, 10058},
      {ETIMEDOUT, 10060},   {ECONNREFUSED, 10061}, {EHOSTUNREACH, 10065},
  };
  for (const Case &c : cases) EXPECT_EQ(stpSocketErrorFromErrno(c.errnum), c.socketError) << c.errnum;
  // A value without an entry is passed on unchanged, which is why closeSocket prints 5 for EIO.
  EXPECT_EQ(stpSocketErrorFromErrno(EIO), EIO);
  EXPECT_STREQ(stpReadErrorText(stpSocketErrorFromErrno(ECONNRESET)),
               "[handleRead] read failed, closing connection, caused by: Virtual circuit reset");
}

// A read failure closes with its text.
TEST_F(StpTransportSocket, ReadFailureClosesWithTheCause) {
  OwnedTransport t;
  SocketLink link(*t);
  // The return type is written out because return -1 alone would make the lambda return int, and
  // it would not convert to the table's function pointer type.
  plat_net_table()->recv = [](int, void *, uint64_t) -> int64_t {
    errno = ECONNRESET;
    return -1;
  };
  STPTransportError error = {"", 0};
  t->handleRead(&error);
  EXPECT_EQ(error.code, 1);
  EXPECT_STREQ(error.message, "[handleRead] read failed, closing connection, caused by: Virtual circuit reset");
  EXPECT_FALSE(t->isConnected());
}

// Attaching an in-process peer to a socket connection closes the socket.
TEST_F(StpTransportSocket, AttachingAPeerClosesASocketConnection) {
  OwnedTransport t;
  SocketLink link(*t);
  stptest::PeerWords words;
  words.attach(*t);
  EXPECT_TRUE(t->isSharedObject());
  EXPECT_TRUE(t->isConnected());
  // In-process mode is connected but has no socket, so a socket of -1 does not by itself mean that
  // the transport is closed.
  EXPECT_EQ(t->getSocket(), -1);
  char byte = 0;
  plat_pollfd fd = {link.remote(), PLAT_POLLIN, 0};
  // A close makes the remote socket readable. The wait gives it time to arrive, and the read that
  // follows then returns 0 and not an error.
  ASSERT_EQ(plat_poll(&fd, 1, 5000), 1);
  EXPECT_EQ(plat_net_recv(link.remote(), &byte, 1), 0);  // the remote end sees the close
}

}  // namespace
