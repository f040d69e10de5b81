// Messages nobody takes: a reply is kept only for a request in flight (sent,
// and its call not yet ended), any other is dropped with a warning; unclaimed
// requests are kept up to a bound, the oldest dropped first with a warning;
// so a flood of undeliverable messages leaves the heap where it started. And
// a framing error is named in a warning before the connection closes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "shared/stp_transport/stp_transport.h"
#include "shared/stp_transport/stp_transport_test_support.h"
#include "support/live_blocks.h"
#include "support/message_capture.h"

namespace {

using stptest::Access;
using stptest::OwnedTransport;
using stptest::PeerTransport;
using stptest::PeerWords;
using stptest::ScriptedHandler;
using stptest::SocketLink;
using stptest::Words;

Words replyWords(uint32_t replyTo, uint32_t sequence = 900) { return testsupport::replyWords(replyTo, sequence); }

Words requestWords(uint32_t sequence, int32_t fromRN = 1, int32_t type = STP_TYPE_ASCII) {
  Words w;
  w.fromRN = fromRN;
  w.toRN = 2;
  w.type = type;
  w.sequence = sequence;
  return w;
}

void arrive(STPTransport &t, const Words &w, const char *body = "ok:0x1 ") {
  stptest::feed(t, stptest::packet(w, body));
  t.processInput(nullptr);
}

std::unique_ptr<STPMessage> request(STPTransport &t) {
  return std::unique_ptr<STPMessage>(t.newRequest(2, 1, STP_TYPE_ASCII, 0, STP_FLAG_REPLY_WANTED));
}

int32_t g_tick = 0;
int32_t fakeTick() { return g_tick; }

class StpTransportUnclaimed : public ::testing::Test {
 protected:
  void SetUp() override {
    g_tick = 1000;
    plat_clock_table()->tick_ms = fakeTick;
  }
  void TearDown() override { plat_clock_reset(); }
  testsupport::MessageCapture messages;
};

TEST_F(StpTransportUnclaimed, ReplyToARequestNeverSentIsDroppedWithAWarning) {
  PeerTransport t;
  arrive(*t, replyWords(41));
  EXPECT_EQ(Access::responseCount(*t), 0);
  EXPECT_EQ(t->takeResponse(41), nullptr);
  EXPECT_EQ(messages.texts(4),
            (std::vector<std::string>{"STP connection " + std::to_string(t->getRegistryId()) +
                                      " (in-process peer): dropped a reply to request 41 from RN 0x1 to RN 0x2: no "
                                      "call awaits it (0 more dropped without a warning)."}));
}

// A call whose wait gave up has ended: its late reply is dropped, and a
// later call (even one that reuses the number after a close) never sees it.
TEST_F(StpTransportUnclaimed, ReplyAfterItsCallGaveUpIsDroppedAndNeverReachesALaterCall) {
  PeerTransport t;
  auto first = request(*t);
  const uint32_t seq = t->sendMessage(first.get(), nullptr, nullptr);
  ScriptedHandler givesUp(2);
  STPTransportError error = {"", 0};
  EXPECT_EQ(t->awaitResponse(seq, &givesUp, nullptr, &error), nullptr);
  EXPECT_EQ(error.code, 7);
  EXPECT_EQ(Access::inFlightCount(*t), 0);
  arrive(*t, replyWords(seq), "late:0x1 ");
  EXPECT_EQ(Access::responseCount(*t), 0);
  ASSERT_EQ(messages.texts(4).size(), 1u);
  EXPECT_NE(messages.texts(4)[0].find("dropped a reply to request " + std::to_string(seq)), std::string::npos);

  auto second = request(*t);
  const uint32_t next = t->sendMessage(second.get(), nullptr, nullptr);
  ASSERT_NE(next, seq);
  ScriptedHandler answers(-1, [&](int) { arrive(*t, replyWords(next, 901), "mine:0x2 "); });
  std::unique_ptr<STPReceivedMessage> reply(t->awaitResponse(next, &answers, nullptr, &error));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->readAsciiInt("mine"), 2);
  EXPECT_EQ(Access::responseCount(*t), 0);
  stptest::expectBalanced();
}

// The host answers inside the notify call, before the call starts to wait:
// the reply is kept for that call.
STPTransport *g_answering = nullptr;
void answerInsideNotify(int) {
  int32_t type = 0;
  ASSERT_TRUE(g_answering->getLastSent(&type, nullptr));
  const uint32_t seq = Access::sequenceCounter(*g_answering);
  arrive(*g_answering, replyWords(seq), "early:0x3 ");
}

TEST_F(StpTransportUnclaimed, ReplyBeforeItsCallWaitsIsKeptForThatCall) {
  OwnedTransport t;
  PeerWords peer;
  peer.attach(*t, answerInsideNotify, 0);
  g_answering = t.get();
  auto m = request(*t);
  const uint32_t seq = t->sendMessage(m.get(), nullptr, nullptr);
  ASSERT_NE(seq, 0u);
  EXPECT_EQ(Access::responseCount(*t), 1);
  std::unique_ptr<STPReceivedMessage> reply(t->awaitResponse(seq, nullptr, nullptr, nullptr));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->readAsciiInt("early"), 3);
  EXPECT_TRUE(messages.texts(4).empty());
  stptest::expectBalanced();
}

// A one-way request has no call that could take a reply.
TEST_F(StpTransportUnclaimed, ReplyToAOneWayRequestIsDropped) {
  PeerTransport t;
  std::unique_ptr<STPMessage> m(t->newRequest(2, 1, STP_TYPE_ASCII, 0, STP_FLAG_ONE_WAY));
  const uint32_t seq = t->sendMessage(m.get(), nullptr, nullptr);
  ASSERT_NE(seq, 0u);
  arrive(*t, replyWords(seq));
  EXPECT_EQ(Access::responseCount(*t), 0);
  EXPECT_EQ(messages.texts(4).size(), 1u);
  stptest::expectBalanced();
}

TEST_F(StpTransportUnclaimed, RequestsBeyondTheBoundAreDroppedOldestFirst) {
  OwnedTransport t;
  const int32_t limit = STPTransport::kUnclaimedRequestLimit;
  for (int32_t i = 0; i < limit + 15; ++i) arrive(*t, requestWords(static_cast<uint32_t>(2 + i), 7));
  EXPECT_EQ(Access::requestCount(*t), limit);
  // The oldest went: the first left is the 16th.
  stptest::RecordingListener listener;
  t->addListener(7, 2, &listener, STP_TYPE_ASCII);
  EXPECT_TRUE(t->deliverQueuedRequest(7, 2, STP_TYPE_ASCII));
  EXPECT_EQ(listener.sequences(), (std::vector<uint32_t>{2 + 15}));
  t->removeListener(&listener);
  // At most kDropWarningsPerSecond warnings a second; the first after a
  // quiet second tells how many went without one.
  std::vector<std::string> warnings = messages.texts(4);
  ASSERT_EQ(warnings.size(), static_cast<size_t>(STPTransport::kDropWarningsPerSecond));
  EXPECT_EQ(warnings[0], "STP connection " + std::to_string(t->getRegistryId()) +
                             " (socket -1): dropped the oldest unclaimed message (type 14 from RN 0x7 to RN 0x2): more "
                             "than 1024 wait (0 more dropped without a warning).");
  messages.clear();
  g_tick += 1000;
  arrive(*t, requestWords(5000, 7));  // fills the place the delivered one left
  EXPECT_TRUE(messages.texts(4).empty());
  arrive(*t, requestWords(5001, 7));
  warnings = messages.texts(4);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("(5 more dropped without a warning)"), std::string::npos) << warnings[0];
}

// 200 000 messages nobody takes (for RNs without a listener, of a type
// nobody knows, replies nobody awaits): once the bound's worth of requests
// is held, the flood leaves the live heap blocks where they were.
TEST_F(StpTransportUnclaimed, FloodOfUndeliverableMessagesLeavesTheHeapWhereItStarted) {
  PeerTransport t;
  auto feedBatch = [&](uint32_t first, int n) {
    std::vector<char> bytes;
    for (int i = 0; i < n; ++i) {
      const uint32_t k = first + static_cast<uint32_t>(i);
      switch (k % 3) {
        case 0:
          stptest::append(bytes, stptest::packet(requestWords(k + 2, 0x55)));
          break;
        case 1:
          stptest::append(bytes, stptest::packet(requestWords(k + 2, 1, 99)));
          break;
        default:
          stptest::append(bytes, stptest::packet(replyWords(k + 2, k + 2)));
          break;
      }
    }
    stptest::feed(*t, bytes);
    t->processInput(nullptr);
  };
  feedBatch(0, 2 * STPTransport::kUnclaimedRequestLimit);
  ASSERT_EQ(Access::requestCount(*t), STPTransport::kUnclaimedRequestLimit);
  testsupport::LiveBlocks live;
  const int32_t capacity = Access::receiveBuffer(*t).capacity;
  constexpr int kFlood = 200000;
  constexpr int kBatch = 1000;
  for (int done = 0; done < kFlood; done += kBatch) feedBatch(static_cast<uint32_t>(10000 + done), kBatch);
  EXPECT_EQ(testsupport::LiveBlocks::live, 0);
  EXPECT_EQ(Access::requestCount(*t), STPTransport::kUnclaimedRequestLimit);
  EXPECT_EQ(Access::responseCount(*t), 0);
  EXPECT_EQ(Access::receiveBuffer(*t).capacity, capacity);
  // The time stood still: one second's worth of warnings of each kind.
  EXPECT_EQ(messages.texts(4).size(), static_cast<size_t>(2 * STPTransport::kDropWarningsPerSecond));
}

// --- Framing errors ------------------------------------------------------------------------------

TEST_F(StpTransportUnclaimed, FramingErrorIsNamedInAWarningBeforeTheClose) {
  struct Case {
    const char *what;
    int32_t h;
    std::string body;
    bool negativeBody;
    const char *cause;
  };
  const Case cases[] = {
      {"header length", 30, "abcd", false,
       "invalid packet: header length 30 (not a multiple of 4 from 32 to 128), body length 4"},
      {"negative body", 44, "", true, "invalid packet: negative body length -8 (header length 44)"},
  };
  for (const Case &c : cases) {
    for (bool socket : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (socket ? " over a socket" : " in process"));
      messages.clear();
      OwnedTransport t;
      PeerWords peer;
      std::unique_ptr<SocketLink> link;
      if (socket)
        link = std::make_unique<SocketLink>(*t);
      else
        peer.attach(*t);
      const std::string connection =
          "STP connection " + std::to_string(t->getRegistryId()) +
          (socket ? " (socket " + std::to_string(t->getSocket()) + ")" : std::string(" (in-process peer)"));
      std::vector<char> bytes = stptest::rawPacket(c.h, requestWords(2), c.body);
      if (c.negativeBody) stpWriteHeaderWord(bytes.data(), STP_WORD_BODY_SIZE, static_cast<uint32_t>(-8));
      stptest::feed(*t, bytes);
      STPTransportError error = {"", 0};
      t->processInput(&error);
      EXPECT_EQ(error.code, 1);
      EXPECT_STREQ(error.message, "[handleRead]: remote host sent invalid packet");
      EXPECT_FALSE(t->isConnected());
      EXPECT_EQ(messages.texts(4),
                (std::vector<std::string>{connection + ": " + c.cause + "; closing the connection."}));
    }
  }
}

}  // namespace
