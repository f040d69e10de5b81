// Waits without a retry handler: bounded by STPTransport::kUnansweredWaitMs
// on the replaceable tick clock, with a warning that names what got no
// answer; the wait itself stays, so a peer answering from another thread
// still gets through.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/net.h"
#include "platform/poll.h"
#include "platform/process.h"
#include "shared/stp_transport/stp_transport.h"
#include "shared/stp_transport/stp_transport_test_support.h"
#include "support/message_capture.h"

namespace {

using stptest::OwnedTransport;
using stptest::PeerTransport;
using stptest::PeerWords;
using stptest::SocketLink;
using stptest::Words;

// Fake time: sleeps and waits advance it by what they ask for.
int32_t g_tick = 0;
int g_sleeps = 0;
std::vector<int> g_polls;
int32_t fakeTick() { return g_tick; }
void fakeSleep(uint32_t ms) {
  ++g_sleeps;
  g_tick += static_cast<int32_t>(ms);
}
// A socket wait that never sees anything and takes its whole time. A wait
// that went on far beyond the bound (as one without a limit would) is made
// to fail, so that such a test ends instead of hanging.
int fakePoll(plat_pollfd *fds, uint32_t n, int timeout) {
  g_polls.push_back(timeout);
  if (g_polls.size() > 20) {
    errno = EBADF;
    return -1;
  }
  for (uint32_t i = 0; i < n; ++i) fds[i].revents = 0;
  if (timeout > 0) g_tick += timeout;
  return 0;
}

class StpTransportBoundedWait : public ::testing::Test {
 protected:
  void SetUp() override {
    g_tick = 5000;
    g_sleeps = 0;
    g_polls.clear();
    plat_clock_table()->tick_ms = fakeTick;
    plat_process_table()->sleep_ms = fakeSleep;
  }
  void TearDown() override {
    plat_clock_reset();
    plat_process_reset();
    plat_poll_reset();
    plat_net_reset();
  }
  std::unique_ptr<STPMessage> request(STPTransport &t) {
    return std::unique_ptr<STPMessage>(t.newRequest(2, 1, STP_TYPE_ASCII, 0, STP_FLAG_REPLY_WANTED));
  }
  testsupport::MessageCapture messages;
};

// What a fake peer writes into its words when the fake time comes.
PeerWords *g_peer = nullptr;
std::vector<char> g_answer;
int g_answerAtSleep = -1;
void answeringSleep(uint32_t ms) {
  fakeSleep(ms);
  if (g_sleeps == g_answerAtSleep) {
    g_peer->data = g_answer.data();
    g_peer->length = static_cast<int32_t>(g_answer.size());
  }
}

std::vector<char> replyTo(uint32_t seq, const char *body) {
  return stptest::packet(testsupport::replyWords(seq), body);
}

// An in-process peer that does not answer: the wait backs off to 1 ms sleeps
// and gives up when 30 s have passed on the tick clock. (The peer answers
// long after that, so that a wait without a limit ends with the reply
// instead of hanging.)
TEST_F(StpTransportBoundedWait, AwaitResponseOnASilentPeerGivesUpAtTheLimit) {
  PeerTransport t;
  auto m = request(*t);
  const uint32_t seq = t->sendMessage(m.get(), nullptr, nullptr);
  ASSERT_NE(seq, 0u);
  g_peer = &t.peer;
  g_answer = replyTo(seq, "late:0x1 ");
  g_answerAtSleep = 3 * STPTransport::kUnansweredWaitMs;
  plat_process_table()->sleep_ms = answeringSleep;
  STPTransportError error = {"", 0};
  std::unique_ptr<STPReceivedMessage> reply(t->awaitResponse(seq, nullptr, nullptr, &error));
  EXPECT_EQ(reply, nullptr);
  EXPECT_EQ(error.code, 7);
  EXPECT_STREQ(error.message, "[awaitResponse]: reached timeout while waiting to receive response");
  EXPECT_EQ(g_tick, 5000 + STPTransport::kUnansweredWaitMs);
  EXPECT_EQ(g_sleeps, STPTransport::kUnansweredWaitMs);
  const std::vector<std::string> warnings = messages.texts(4);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "[awaitResponse]: no reply to request " + std::to_string(seq) + " within 30000 ms; giving up the wait.");
  stptest::expectBalanced();
}

// The bound counts from the start of the wait: a reply within it is taken.
TEST_F(StpTransportBoundedWait, ReplyJustWithinTheLimitIsTaken) {
  PeerTransport t;
  auto m = request(*t);
  const uint32_t seq = t->sendMessage(m.get(), nullptr, nullptr);
  g_peer = &t.peer;
  g_answer = replyTo(seq, "v:0x9 ");
  g_answerAtSleep = STPTransport::kUnansweredWaitMs - 1;
  plat_process_table()->sleep_ms = answeringSleep;
  STPTransportError error = {"", 0};
  std::unique_ptr<STPReceivedMessage> reply(t->awaitResponse(seq, nullptr, nullptr, &error));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->readAsciiInt("v"), 9);
  EXPECT_EQ(error.code, 0);
  EXPECT_TRUE(messages.texts(4).empty());
  stptest::expectBalanced();
}

// Over a socket each pass waits at most what is left of the bound, so no
// socket wait outlasts it; the warning names what got no answer.
TEST_F(StpTransportBoundedWait, SocketWaitsGiveUpAtTheLimit) {
  struct Case {
    const char *what;
    int32_t code;
    const char *record;
    const char *warning;  // its beginning
  };
  const Case cases[] = {
      {"reply", 7, "[awaitResponse]: reached timeout while waiting to receive response",
       "[awaitResponse]: no reply to request "},
      {"sync", 7, "[awaitSync]: reached timeout while waiting to receive sync packet",
       "[awaitSync]: no sync packet from RN 0x1 to RN 0x2 within 30000 ms"},
      {"drain", 7, "[sendMessage]: reached timeout while waiting to send message",
       "[sendMessage]: the peer took none of request "},
      {"client", 7, "[listenOnFD]: timed out waiting for client", "[listenOnFD]: no client connected within 30000 ms"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_tick = 5000;
    g_polls.clear();
    messages.clear();
    OwnedTransport t;
    std::unique_ptr<SocketLink> link;
    int listener = -1;
    if (std::string(c.what) == "client") {
      int port = 0;
      STPTransportError e = {"", 0};
      listener = STPTransport::getEphemeralListenSocket(&port, &e, true);
      ASSERT_GE(listener, 0);
    } else {
      link = std::make_unique<SocketLink>(*t);
    }
    STPTransportError error = {"", 0};
    plat_poll_table()->poll = fakePoll;
    const std::string what = c.what;
    if (what == "reply") {
      auto m = request(*t);
      const uint32_t seq = t->sendMessage(m.get(), nullptr, nullptr);
      ASSERT_NE(seq, 0u);
      std::unique_ptr<STPReceivedMessage> reply(t->awaitResponse(seq, nullptr, nullptr, &error));
      EXPECT_EQ(reply, nullptr);
    } else if (what == "sync") {
      t->awaitSync(2, 1, nullptr, &error);
    } else if (what == "drain") {
      // The socket takes nothing: the bytes stay.
      plat_net_table()->send = [](int, const void *, uint64_t) -> int64_t {
        errno = EAGAIN;
        return -1;
      };
      auto m = request(*t);
      EXPECT_EQ(t->sendMessage(m.get(), nullptr, &error), 0u);
      plat_net_reset();
    } else {
      t->listenOnFD(listener, true, nullptr, &error);
    }
    plat_poll_reset();
    EXPECT_EQ(error.code, c.code);
    EXPECT_STREQ(error.message, c.record);
    EXPECT_EQ(g_polls, (std::vector<int>{10000, 10000, 10000}));
    EXPECT_EQ(g_tick, 5000 + STPTransport::kUnansweredWaitMs);
    const std::vector<std::string> warnings = messages.texts(4);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind(c.warning, 0), 0u) << warnings[0];
    if (listener >= 0 && t->isListening()) closeSocket(listener, true);
    stptest::expectBalanced();
  }
}

// A waiting call still waits: a host that answers from another thread,
// after the caller began to wait, is heard (real clock, real sleeps).
TEST(StpTransportUnboundedPeer, ReplyFromAnotherThreadEndsTheWait) {
  PeerTransport t;
  std::unique_ptr<STPMessage> m(t->newRequest(2, 1, STP_TYPE_ASCII, 0, STP_FLAG_REPLY_WANTED));
  const uint32_t seq = t->sendMessage(m.get(), nullptr, nullptr);
  std::vector<char> answer = replyTo(seq, "v:0x4 ");
  std::atomic<int32_t> *length = reinterpret_cast<std::atomic<int32_t> *>(&t.peer.length);
  std::thread host([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    t.peer.data = answer.data();
    length->store(static_cast<int32_t>(answer.size()), std::memory_order_release);
  });
  const auto began = std::chrono::steady_clock::now();
  STPTransportError error = {"", 0};
  std::unique_ptr<STPReceivedMessage> reply(t->awaitResponse(seq, nullptr, nullptr, &error));
  host.join();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->readAsciiInt("v"), 4);
  EXPECT_EQ(error.code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  stptest::expectBalanced();
}

}  // namespace
