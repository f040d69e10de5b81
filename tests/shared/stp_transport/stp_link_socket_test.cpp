// The socket link alone: one send or receive on a real loopback connection,
// closing, and one service pass (the waits it asks the platform for, what it
// reports ready, and the owner's pending work done before the wait).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/net.h"
#include "platform/poll.h"
#include "shared/stp_transport/stp_link.h"
#include "shared/stp_transport/stp_transport.h"
#include "shared/stp_transport/stp_transport_test_support.h"

namespace {

using stptest::SocketPair;

// An owner whose answers the test sets, and which counts the work it does.
class TestOwner final : public STPLinkOwner {
 public:
  bool workPending() override { return work; }
  bool doPendingWork() override {
    ++worked;
    work = false;
    return goOn;
  }
  bool outputPending() override { return output; }
  bool work = false;
  bool goOn = true;
  bool output = false;
  int worked = 0;
};

// A buffer as a transport has it: new char[capacity].
struct Buffer {
  explicit Buffer(int32_t capacity) : b{0, 0, capacity, capacity, new char[capacity]} {}
  ~Buffer() { delete[] b.data; }
  STPTransportBuffer b;
};

// The poll the link asks for, recorded; the real one answers.
std::vector<int> g_timeouts;
int g_pollErrno = 0;
int recordingPoll(plat_pollfd *fds, uint32_t n, int timeout) {
  g_timeouts.push_back(timeout);
  if (g_pollErrno) {
    errno = g_pollErrno;
    return -1;
  }
  plat_poll_reset();
  const int ready = plat_poll(fds, n, 0);
  plat_poll_table()->poll = recordingPoll;
  return ready;
}

class StpSocketLinkOnAConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    g_timeouts.clear();
    g_pollErrno = 0;
    link.attach(sockets.give());
  }
  void TearDown() override {
    plat_poll_reset();
    if (link.holdsSocket()) link.close();
  }
  void sendRemote(const char *text) {
    ASSERT_EQ(plat_net_send(sockets.server, text, strlen(text)), (int64_t)strlen(text));
  }
  SocketPair sockets;
  STPSocketLink link;
};

TEST_F(StpSocketLinkOnAConnection, SendAndReceiveMoveBytesOverTheSocket) {
  STPLinkIO sent = link.send("abcdef", 6);
  EXPECT_EQ(sent.status, STP_LINK_DONE);
  EXPECT_EQ(sent.bytes, 6);
  char got[8] = {};
  ASSERT_EQ(plat_net_recv(sockets.server, got, sizeof got), 6);
  EXPECT_STREQ(got, "abcdef");

  sendRemote("0123456789");
  Buffer in(16);
  in.b.start = 2;
  in.b.length = 1;
  // Appended behind the pending byte, at most the room the buffer has.
  STPLinkIO io = link.receive(in.b);
  EXPECT_EQ(io.status, STP_LINK_DONE);
  EXPECT_EQ(io.bytes, 10);
  EXPECT_EQ(in.b.length, 11);
  EXPECT_EQ(memcmp(in.b.data + 3, "0123456789", 10), 0);
}

TEST_F(StpSocketLinkOnAConnection, ReceiveWithNothingThereWouldBlockAndAfterTheFarEndClosedReportsIt) {
  Buffer in(64);
  STPLinkIO io = link.receive(in.b);
  EXPECT_EQ(io.status, STP_LINK_WOULD_BLOCK);
  EXPECT_EQ(in.b.length, 0);
  closeSocket(sockets.server, false);
  sockets.server = -1;
  io = link.receive(in.b);
  EXPECT_EQ(io.status, STP_LINK_CLOSED);
}

// A failed send names its socket error by the Windows Sockets number.
TEST_F(StpSocketLinkOnAConnection, FailedSendCarriesTheSocketError) {
  plat_net_table()->send = [](int, const void *, uint64_t) -> int64_t {
    errno = ECONNRESET;
    return -1;
  };
  STPLinkIO io = link.send("x", 1);
  plat_net_reset();
  EXPECT_EQ(io.status, STP_LINK_FAILED);
  EXPECT_EQ(io.socketError, STP_WSAECONNRESET);
  plat_net_table()->send = [](int, const void *, uint64_t) -> int64_t {
    errno = EINTR;
    return -1;
  };
  io = link.send("x", 1);
  plat_net_reset();
  EXPECT_EQ(io.status, STP_LINK_WOULD_BLOCK);
}

TEST_F(StpSocketLinkOnAConnection, CloseEndsTheConnectionAndKeepsTheListenSocket) {
  link.setListenSocket(sockets.server);
  const int connected = link.socket();
  EXPECT_EQ(link.descriptor(), connected);
  link.close();
  EXPECT_FALSE(link.holdsSocket());
  EXPECT_EQ(link.descriptor(), sockets.server);
  link.setListenSocket(-1);
  EXPECT_EQ(link.descriptor(), -1);
}

TEST_F(StpSocketLinkOnAConnection, ServicePassWaitsItsTimeAndReportsWhatIsReady) {
  plat_poll_table()->poll = recordingPoll;
  TestOwner owner;
  STPLinkReady r = link.servicePass(250, owner);
  EXPECT_FALSE(r.readable || r.writable || r.failed || r.ended);
  // Output pending: the socket is writable at once.
  owner.output = true;
  r = link.servicePass(250, owner);
  EXPECT_TRUE(r.writable);
  EXPECT_FALSE(r.readable);
  owner.output = false;
  sendRemote("x");
  r = link.servicePass(250, owner);
  EXPECT_TRUE(r.readable);
  EXPECT_FALSE(r.writable);
  EXPECT_EQ(g_timeouts, (std::vector<int>{250, 250, 250}));
  EXPECT_EQ(owner.worked, 0);
}

// Work the owner can do without reading goes first, and the wait then does
// not block; when that work ends the pass, nothing is waited on.
TEST_F(StpSocketLinkOnAConnection, PendingWorkGoesFirstAndMakesTheWaitZero) {
  plat_poll_table()->poll = recordingPoll;
  TestOwner owner;
  owner.work = true;
  STPLinkReady r = link.servicePass(10000, owner);
  EXPECT_EQ(owner.worked, 1);
  EXPECT_FALSE(r.ended);
  EXPECT_EQ(g_timeouts, (std::vector<int>{0}));
  owner.work = true;
  owner.goOn = false;
  r = link.servicePass(10000, owner);
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(g_timeouts.size(), 1u);
}

TEST_F(StpSocketLinkOnAConnection, FailedWaitIsReportedUnlessASignalInterruptedIt) {
  plat_poll_table()->poll = recordingPoll;
  TestOwner owner;
  g_pollErrno = EINTR;
  STPLinkReady r = link.servicePass(5, owner);
  EXPECT_FALSE(r.failed || r.readable || r.writable);
  g_pollErrno = ENOMEM;
  r = link.servicePass(5, owner);
  EXPECT_TRUE(r.failed);
  // A descriptor that is not open fails the wait, as a select does.
  g_pollErrno = 0;
  STPSocketLink closed;
  closed.attach(1 << 20);
  r = closed.servicePass(0, owner);
  EXPECT_TRUE(r.failed);
  closed.attach(-1);
}

TEST(StpSocketLink, WantsWriteAndReadAsItsTransportSays) {
  STPSocketLink link;
  EXPECT_TRUE(link.wantsWrite());
  EXPECT_TRUE(link.wantsRead(true));
  EXPECT_FALSE(link.wantsRead(false));
  EXPECT_FALSE(link.handOver());
  char text[32];
  link.describe(text, sizeof text);
  EXPECT_STREQ(text, "socket -1");
  link.setListenSocket(9);
  link.describe(text, sizeof text);
  EXPECT_STREQ(text, "socket 9");
  link.setListenSocket(-1);
}

}  // namespace
