// STP transport, sending side: sequence numbers, refused queueing, the send
// buffer's growth, the depth and conversation bookkeeping of sendMessage and
// awaitResponse, reply matching, syncs and the socket-error texts.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "shared/stp_transport/stp_transport.h"
#include "shared/stp_transport/stp_transport_test_support.h"
#include "support/message_capture.h"

namespace {

using stptest::Access;
using stptest::OwnedTransport;
using stptest::ScriptedHandler;
using stptest::Words;

// The message stays owned by the test: callers pass `m.get()` to the transport and the unique_ptr
// frees it afterwards. A null body writes no text at all, which is not the same as writing an
// empty one.
std::unique_ptr<STPMessage> message(int32_t type = STP_TYPE_ASCII, uint32_t flags = STP_FLAG_REPLY_WANTED,
                                    const char *body = "ping ") {
  std::unique_ptr<STPMessage> m(new STPMessage(2, 1, type, 3, 0, flags, 0x10001, 1));
  if (body) m->writeAsciiText(body);
  return m;
}

// The sequence word of the packet at the given offset of the send buffer.
uint32_t queuedSequence(STPTransport &t, int32_t offset) {
  // The offset counts from `b.start`, not from the block's first byte, so 0 is the oldest packet
  // still pending and a later packet sits at the summed sizes of those before it. There is no
  // bounds check; the caller must know that a whole header lies there.
  const STPTransportBuffer &b = Access::sendBuffer(t);
  return stpReadHeaderWord(b.data + b.start + offset, STP_WORD_SEQUENCE);
}

// A reply to the given sequence, routed into the transport as if it arrived.
void arriveReply(STPTransport &t, uint32_t replyTo, int32_t fromRN = 1, uint32_t depth = 1) {
  // Feeding only places bytes in the transport; `processInput` has to run before the reply can be
  // matched. Each call does both, so the reply is routed by the time it returns.
  stptest::feed(t, stptest::packet(testsupport::replyWords(replyTo, 100 + replyTo, fromRN, depth), "ok:0x1 "));
  t.processInput(nullptr);
}

// A wait on a transport without a link ends at once (it is dead), so the
// waits below attach an in-process peer that never reads, once the request
// is queued; its bytes stay in the send buffer.
stptest::PeerWords g_silentPeer;
void connectAfterQueueing(STPTransport &t) { g_silentPeer.attach(t); }

// A fresh counter holds 1 and is advanced before it is stamped, which makes 2 the first number on
// a connection. Closing puts the counter back, so the next connection starts at 2 again.
TEST(StpTransportSend, FirstPacketCarriesSequenceTwoAlsoAfterAClose) {
  OwnedTransport t;
  auto m = message();
  EXPECT_EQ(t->enqueueMessage(m.get()), 2u);
  EXPECT_EQ(queuedSequence(*t, 0), 2u);
  // With one packet queued, the buffer length is that packet's size and thus the offset of the
  // next one. The default body has five characters, so a size divisible by 4 shows that the body
  // was padded.
  const int32_t stride = Access::sendBuffer(*t).length;
  EXPECT_EQ(stride % 4, 0);
  auto m2 = message();
  EXPECT_EQ(t->enqueueMessage(m2.get()), 3u);
  EXPECT_EQ(queuedSequence(*t, stride), 3u);

  stptest::PeerWords peer;
  peer.attach(*t);
  // The record is filled with stale values so that the checks after the close prove that it was
  // overwritten on success too, not merely left alone.
  STPTransportError error = {"stale", 9};
  t->close(&error);
  EXPECT_EQ(error.code, 0);
  EXPECT_STREQ(error.message, "");
  EXPECT_FALSE(t->isConnected());
  EXPECT_EQ(Access::sendBuffer(*t).length, 0);  // nothing of the old buffer is kept
  auto m3 = message();
  EXPECT_EQ(t->enqueueMessage(m3.get()), 2u);
  EXPECT_EQ(queuedSequence(*t, 0), 2u);
}

// Zero is what `enqueueMessage` returns for a refused packet, so it can't serve as a sequence
// number. From 0xFFFFFFFE the counter goes to 0xFFFFFFFF and then skips 0 to reach 1.
TEST(StpTransportSend, CounterAtAllOnesStampsOneNext) {
  OwnedTransport t;
  Access::setSequenceCounter(*t, 0xFFFFFFFEu);
  auto a = message();
  auto b = message();
  EXPECT_EQ(t->enqueueMessage(a.get()), 0xFFFFFFFFu);
  EXPECT_EQ(t->enqueueMessage(b.get()), 1u);
}

TEST(StpTransportSend, TypeZeroIsRefusedAndChangesNothing) {
  OwnedTransport t;
  auto bad = message(STP_TYPE_INVALID);
  EXPECT_EQ(t->enqueueMessage(bad.get()), 0u);
  EXPECT_EQ(t->getError()->code, 3);
  EXPECT_STREQ(t->getError()->message, "[enqueueMessage]: invalid message header");
  EXPECT_EQ(Access::sendBuffer(*t).length, 0);
  // The refusal comes before the counter moves, so no number is lost: the good message at the end
  // of this test still gets 2.
  EXPECT_EQ(Access::sequenceCounter(*t), 1u);
  EXPECT_FALSE(t->getLastSent(nullptr, nullptr));

  STPTransportError error = {"", 0};
  // `sendMessage` passes the queueing failure on in the caller's record, text included, and must
  // leave no raised depth or pushed conversation behind, because nobody will await a request that
  // was never queued.
  EXPECT_EQ(t->sendMessage(bad.get(), nullptr, &error), 0u);
  EXPECT_EQ(error.code, 3);
  EXPECT_STREQ(error.message, "[enqueueMessage]: invalid message header");
  stptest::expectBalanced();
  auto good = message();
  EXPECT_EQ(t->enqueueMessage(good.get()), 2u);
}

// A failure left in the record by an earlier operation must not make a
// packet that was queued report failure.
TEST(StpTransportSend, SendMessageStartsWithAClearRecord) {
  OwnedTransport t;
  auto bad = message(STP_TYPE_INVALID);
  EXPECT_EQ(t->enqueueMessage(bad.get()), 0u);
  ASSERT_EQ(t->getError()->code, 3);
  auto oneWay = message(STP_TYPE_ASCII, STP_FLAG_ONE_WAY);
  // Starting from -1 makes a code of 0 proof that the success path wrote the record.
  STPTransportError error = {"", -1};
  EXPECT_EQ(t->sendMessage(oneWay.get(), nullptr, &error), 2u);
  EXPECT_EQ(error.code, 0);
  EXPECT_STREQ(error.message, "");
  stptest::expectBalanced();
}

TEST(StpTransportSend, LastSentReportsTheLastQueuedPacket) {
  OwnedTransport t;
  int32_t type = -5, id = -5;
  EXPECT_FALSE(t->getLastSent(&type, &id));
  auto m = message(STP_TYPE_COMMAND);
  m->messageId = 7;
  EXPECT_NE(t->enqueueMessage(m.get()), 0u);
  EXPECT_TRUE(t->getLastSent(&type, &id));
  EXPECT_EQ(type, STP_TYPE_COMMAND);
  EXPECT_EQ(id, 7);
  // Both out-pointers are optional; with nulls the call only answers whether something has been
  // queued.
  EXPECT_TRUE(t->getLastSent(nullptr, nullptr));
}

TEST(StpTransportSend, OneWayMessageLeavesDepthAndStackAsTheyWere) {
  OwnedTransport t;
  std::unique_ptr<STPMessage> m(t->newRequest(2, 1, STP_TYPE_ASCII, 0, STP_FLAG_ONE_WAY));
  EXPECT_EQ(t->sendMessage(m.get(), nullptr, nullptr), 2u);
  stptest::expectBalanced();
  // Also inside a handling.
  incrementMessageDepth();
  // The message depth is 1 here while the conversation carries depth 2. The differing values let
  // the checks below tell which of the two a one-way send had disturbed.
  pushConversation(0x20002, 2, 0);
  std::unique_ptr<STPMessage> nested(t->newRequest(2, 1, STP_TYPE_ASCII, 0, STP_FLAG_ONE_WAY));
  EXPECT_EQ(t->sendMessage(nested.get(), nullptr, nullptr), 3u);
  EXPECT_EQ(getMessageDepth(), 1);
  EXPECT_EQ(currentConversation()->depth, 2);
  // The test raised both by hand, so it has to undo both before the balance check.
  popConversation();
  decrementMessageDepth();
  stptest::expectBalanced();
}

TEST(StpTransportSend, AwaitResponseTakesAReplyQueuedBeforeItWasCalled) {
  OwnedTransport t;
  // The extra bit 0x40 shows that the pushed conversation takes over the request's flags whole,
  // not just the reply bit.
  std::unique_ptr<STPMessage> m(t->newRequest(2, 1, STP_TYPE_ASCII, 0, STP_FLAG_REPLY_WANTED | 0x40));
  uint32_t seq = t->sendMessage(m.get(), nullptr, nullptr);
  ASSERT_EQ(seq, 2u);
  // A request that wants a reply leaves the depth raised and its conversation pushed when
  // `sendMessage` returns. `awaitResponse` takes both back, so the two calls belong together as a
  // pair.
  EXPECT_EQ(getMessageDepth(), 1);
  EXPECT_EQ(currentConversation()->conversationId(), m->conversation);
  EXPECT_EQ(currentConversation()->depth, 1);
  EXPECT_EQ(currentConversation()->flags, STP_FLAG_REPLY_WANTED | 0x40u);
  arriveReply(*t, seq);
  ASSERT_EQ(Access::responseCount(*t), 1);
  ScriptedHandler handler;
  STPTransportError error = {"x", 9};
  // No peer is attached, yet the call succeeds: queued replies are looked at before the state of
  // the link matters and before the handler is started, hence zero waits and zero starts.
  std::unique_ptr<STPReceivedMessage> reply(t->awaitResponse(seq, &handler, nullptr, &error));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->replyTo, seq);
  EXPECT_EQ(reply->readAsciiInt("ok"), 1);
  EXPECT_EQ(handler.waits, 0);
  EXPECT_EQ(handler.starts, 0);
  EXPECT_EQ(error.code, 0);
  EXPECT_EQ(Access::responseCount(*t), 0);
  stptest::expectBalanced();
}

// In-process peer mode: sendMessage hands the bytes over by the peer's
// notify function, outside the send-in-progress count, and a peer that
// answers inside the call has its reply taken at once.
TEST(StpTransportSend, PeerThatAnswersInsideNotifyIsAnsweredWithoutWaiting) {
  OwnedTransport t;
  // The notify lambda captures nothing, so the transport and the recorded values have to be static
  // for it to reach them.
  static STPTransport *target = nullptr;
  static int notified = 0, argument = 0, sipSeen = -1;
  target = t.get();
  stptest::PeerWords peer;
  peer.attach(
      *t,
      [](int arg) {
        ++notified;
        argument = arg;
        // The start value of -1 can't be mistaken for a reading, so the 0 expected below must have
        // been taken inside the call.
        sipSeen = getSendInProgress();
        const STPTransportBuffer &out = Access::sendBuffer(*target);
        uint32_t seq = stpReadHeaderWord(out.data + out.start, STP_WORD_SEQUENCE);
        // This runs nested inside `sendMessage`: the reply is parsed and stored before the sender
        // has its sequence number back, so the transport must have finished queueing the request
        // before it notifies.
        arriveReply(*target, seq);
      },
      17);
  std::unique_ptr<STPMessage> m(t->newRequest(2, 1, STP_TYPE_ASCII, 0, STP_FLAG_REPLY_WANTED));
  uint32_t seq = t->sendMessage(m.get(), nullptr, nullptr);
  EXPECT_EQ(seq, 2u);
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(argument, 17);
  EXPECT_EQ(sipSeen, 0);
  ScriptedHandler handler;
  std::unique_ptr<STPReceivedMessage> reply(t->awaitResponse(seq, &handler, nullptr, nullptr));
  ASSERT_TRUE(reply);
  EXPECT_EQ(handler.waits, 0);
  stptest::expectBalanced();
  // The no-wait form notifies too, and leaves depth and conversations alone.
  std::unique_ptr<STPMessage> r(t->newReply(2, 1, 5, 0));
  EXPECT_EQ(t->sendMessageNoWait(r.get(), 2, nullptr), 3u);
  EXPECT_EQ(notified, 2);
  stptest::expectBalanced();
}

TEST(StpTransportSend, SendMessageNoWaitClearsTheRecordAndKeepsDepth) {
  OwnedTransport t;
  auto bad = message(STP_TYPE_INVALID);
  // Leaves code 3 in the transport's record, so that the next send has something to clear.
  EXPECT_EQ(t->enqueueMessage(bad.get()), 0u);
  auto m = message();
  STPTransportError error = {"", 4};
  EXPECT_EQ(t->sendMessageNoWait(m.get(), 1, &error), 2u);
  EXPECT_EQ(error.code, 0);
  EXPECT_EQ(t->sendMessageNoWait(bad.get(), 1, &error), 0u);
  EXPECT_EQ(error.code, 3);
  stptest::expectBalanced();
}

TEST(StpTransportSend, ReplyArrivingDuringTheWaitIsTaken) {
  OwnedTransport t;
  std::unique_ptr<STPMessage> m(t->newRequest(2, 1, STP_TYPE_ASCII, 0, STP_FLAG_REPLY_WANTED | 0x40));
  uint32_t seq = t->sendMessage(m.get(), nullptr, nullptr);
  connectAfterQueueing(*t);
  int restricting = -1, awaited = -1;
  // The callback runs in each wait step with the step's number, counted from 1. The -1 sets no
  // limit on the number of steps, so the wait ends only through what the callback does.
  ScriptedHandler handler(-1, [&](int waits) {
    restricting = getRestrictingWaitCount();
    awaited = Access::awaitedCount(*t);
    if (waits == 3) {
      // With sequence 2 this reply names request 7. Both replies arrive in the same step and the
      // foreign one comes first, so the wait has to pick by `replyTo` and not by order of arrival.
      arriveReply(*t, seq + 5);  // someone else's
      arriveReply(*t, seq);
    }
  });
  testsupport::MessageCapture messages;
  std::unique_ptr<STPReceivedMessage> reply(t->awaitResponse(seq, &handler, nullptr, nullptr));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->replyTo, seq);
  EXPECT_EQ(handler.waits, 3);
  EXPECT_EQ(handler.starts, 1);
  EXPECT_EQ(handler.finishes, 1);
  EXPECT_EQ(restricting, 1);
  EXPECT_EQ(awaited, 1);
  // The request is registered as awaited only while the wait lasts; the entry must be gone on
  // return.
  EXPECT_EQ(Access::awaitedCount(*t), 0);
  // The reply to a request never sent answers nothing: it is dropped with a
  // warning instead of staying until the connection closes.
  EXPECT_EQ(Access::responseCount(*t), 0);
  EXPECT_EQ(t->takeResponse(seq + 5), nullptr);
  ASSERT_EQ(messages.texts(4).size(), 1u);
  EXPECT_NE(messages.texts(4)[0].find("dropped a reply to request " + std::to_string(seq + 5)), std::string::npos)
      << messages.texts(4)[0];
  stptest::expectBalanced();
}

// `fakeTick` takes no argument, so the time it reports has to live outside it.
int32_t g_tick = 0;
int32_t fakeTick() { return g_tick; }

TEST(StpTransportSend, AwaitResponseTimesOutWhenTheHandlerGivesUp) {
  // The clock table is shared by everything in the process that reads the time, so the test puts
  // the real clock back at its end.
  plat_clock_table()->tick_ms = fakeTick;
  g_tick = 5000;
  OwnedTransport t;
  std::unique_ptr<STPMessage> m(t->newRequest(2, 1, STP_TYPE_ASCII, 0, STP_FLAG_REPLY_WANTED));
  uint32_t seq = t->sendMessage(m.get(), nullptr, nullptr);
  ASSERT_NE(seq, 0u);
  connectAfterQueueing(*t);
  // 100 ms of limit, 30 ms per wait step.
  ScriptedHandler handler(-1, [](int) { g_tick += 30; });
  handler.setTimeLimit(100);
  STPTransportError error = {"", 0};
  EXPECT_EQ(t->awaitResponse(seq, &handler, nullptr, &error), nullptr);
  // The steps end at 5030, 5060, 5090 and 5120. After three of them 90 ms have passed, still
  // within the limit; the fourth makes it 120 and ends the wait.
  EXPECT_EQ(handler.waits, 4);
  EXPECT_EQ(error.code, 7);
  EXPECT_STREQ(error.message, "[awaitResponse]: reached timeout while waiting to receive response");
  EXPECT_EQ(Access::awaitedCount(*t), 0);
  stptest::expectBalanced();
  plat_clock_reset();
}

// Lets a test end a wait from outside: the wait goes on while `shouldRetry` returns true, and
// clearing `allow` stops it after the current step.
class VetoCondition : public RetryCondition {
 public:
  bool shouldRetry() override { return allow; }
  bool allow = true;
};

TEST(StpTransportSend, ConditionIsInstalledForTheWaitAndCanEndIt) {
  OwnedTransport t;
  std::unique_ptr<STPMessage> m(t->newRequest(2, 1, STP_TYPE_ASCII, 0, STP_FLAG_REPLY_WANTED));
  uint32_t seq = t->sendMessage(m.get(), nullptr, nullptr);
  connectAfterQueueing(*t);
  VetoCondition condition;
  // The callback is an argument of the handler's own constructor, so it reaches the handler
  // through this pointer, which is set before the wait begins.
  ScriptedHandler *handlerRef = nullptr;
  bool installedDuringWait = false;
  ScriptedHandler handler(-1, [&](int waits) {
    installedDuringWait = handlerRef->installedConditions().find(&condition) != nullptr;
    if (waits == 2) condition.allow = false;
  });
  handlerRef = &handler;
  EXPECT_EQ(t->awaitResponse(seq, &handler, &condition, nullptr), nullptr);
  EXPECT_TRUE(installedDuringWait);
  EXPECT_EQ(handler.waits, 2);
  // The condition belongs to the caller and may die right after the call, so the handler must not
  // keep a pointer to it.
  EXPECT_TRUE(handler.installedConditions().isEmpty());
  // A wait ended by its condition reports the same code as a timeout. No record was passed in, so
  // the code is read from the transport's own.
  EXPECT_EQ(t->getError()->code, 7);
  stptest::expectBalanced();
}

TEST(StpTransportSend, AwaitResponseOnAClosedConnectionEndsWithCodeFive) {
  OwnedTransport t;
  std::unique_ptr<STPMessage> m(t->newRequest(2, 1, STP_TYPE_ASCII, 0, STP_FLAG_REPLY_WANTED));
  uint32_t seq = t->sendMessage(m.get(), nullptr, nullptr);
  connectAfterQueueing(*t);
  // The peer goes away during the second wait step; the queued reply of an
  // earlier request goes with the close.
  arriveReply(*t, 77);
  ScriptedHandler handler(-1, [&](int waits) {
    // The close happens underneath the running wait, which has to notice it after this step and
    // report code 5, not the timeout's 7. The depth and conversation are still unwound.
    if (waits == 2) t->close(nullptr);
  });
  STPTransportError error = {"", 0};
  EXPECT_EQ(t->awaitResponse(seq, &handler, nullptr, &error), nullptr);
  EXPECT_EQ(handler.waits, 2);
  EXPECT_EQ(error.code, 5);
  EXPECT_STREQ(error.message, "[awaitResponse]: connection closed while waiting to receive response");
  EXPECT_EQ(Access::responseCount(*t), 0);
  stptest::expectBalanced();
}

// Without a handler each wait step is a service pass; on a transport with no
// link that pass fails, so the wait ends instead of hanging.
TEST(StpTransportSend, AwaitResponseWithoutHandlerOnADeadTransportEnds) {
  OwnedTransport t;
  std::unique_ptr<STPMessage> m(t->newRequest(2, 1, STP_TYPE_ASCII, 0, STP_FLAG_REPLY_WANTED));
  uint32_t seq = t->sendMessage(m.get(), nullptr, nullptr);
  STPTransportError error = {"", 0};
  EXPECT_EQ(t->awaitResponse(seq, nullptr, nullptr, &error), nullptr);
  // Only failure as such is required here, not a particular code.
  EXPECT_NE(error.code, 0);
  stptest::expectBalanced();
}

// A packet of exactly n bytes as this system builds it: the ascii text is
// padded and followed by one zero word.
std::unique_ptr<STPMessage> packetOf(int32_t n) {
  // The size is made of 44 header bytes, the text and the 4-byte zero word: 3000 gives 2952
  // characters. `n` must be a multiple of 4 and at least 48, or padding makes the packet larger
  // than asked.
  std::string text(static_cast<size_t>(n - 44 - 4), 'x');
  return message(STP_TYPE_ASCII, 0, text.c_str());
}

// A new block is needed when start + length + packet exceeds the capacity, even if moving the
// pending bytes down would have made room. Its size is length + max(length, packet), which can be
// less than the old capacity.
TEST(StpTransportSend, SendBufferGrowsToPendingPlusTheLargerOfPendingAndPacket) {
  struct Case {
    int32_t start, length, capacity, packet, newCapacity;
  };
  // In the first row 30000 + 10 + 3000 = 33010 is over 32768, so the new size is 10 + 3000. The
  // second and fourth both come to 32800, and there the pending bytes are doubled: 700 to 1400 and
  // 32000 to 64000.
  const Case cases[] = {
      {30000, 10, 32768, 3000, 3010},   // the pending bytes move to offset 0
      {32000, 700, 32768, 100, 1400},   // pending larger than the packet
      {0, 0, 32768, 3000, 32768},       // fits: the block stays
      {100, 32000, 32768, 700, 64000},  // start + length + packet just too much
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << "/" << c.length << "/" << c.capacity << " + " << c.packet);
    OwnedTransport t;
    STPTransportBuffer &b = Access::sendBuffer(*t);
    // The letters depend on the position within the pending bytes, not within the block, so the
    // same check works whether or not they were moved.
    for (int32_t i = 0; i < c.length; ++i) b.data[c.start + i] = static_cast<char>('a' + i % 26);
    b.start = c.start;
    b.length = c.length;
    auto m = packetOf(c.packet);
    EXPECT_EQ(t->enqueueMessage(m.get()), 2u);
    EXPECT_EQ(b.capacity, c.newCapacity);
    EXPECT_EQ(b.length, c.length + c.packet);
    // Growth copies the pending bytes to the front of the new block; without growth, start must
    // not change.
    const int32_t at = c.newCapacity == c.capacity ? c.start : 0;
    EXPECT_EQ(b.start, at);
    bool kept = true;
    for (int32_t i = 0; i < c.length; ++i) kept = kept && b.data[at + i] == static_cast<char>('a' + i % 26);
    EXPECT_TRUE(kept);
    // The new packet must follow the pending bytes directly. Its size word counts the body alone,
    // without the 44 header bytes.
    EXPECT_EQ(stpReadHeaderWord(b.data + at + c.length, STP_WORD_BODY_SIZE), static_cast<uint32_t>(c.packet - 44));
  }
}

// An emptied buffer of 8 MiB is reallocated at 4194432 bytes; one of 32768
// bytes keeps its block.
TEST(StpTransportSend, EmptiedLargeBufferIsReallocatedAtFourMegabytesAnd128) {
  OwnedTransport t;
  STPTransportBuffer &b = Access::sendBuffer(*t);
  // The capacity alone would not reveal a new block of equal size, so the address is compared as
  // well.
  char *small = b.data;
  Access::shrinkEmptied(b);
  EXPECT_EQ(b.data, small);
  EXPECT_EQ(b.capacity, 32768);
  // The buffer owns its block as a `new[]` array, so the replacement has to be allocated the same
  // way.
  delete[] b.data;
  b.data = new char[8 * 1024 * 1024];
  b.capacity = 8 * 1024 * 1024;
  Access::shrinkEmptied(b);
  EXPECT_EQ(b.capacity, 4194432);
  b.data[4194431] = 1;  // the block has that size
  // 0x400080 is 4194432, exactly the reduced size. A buffer already at that size is not above the
  // limit and stays as it is.
  b.capacity = 0x400080;
  Access::shrinkEmptied(b);
  EXPECT_EQ(b.capacity, 0x400080);
}

// A send buffer beyond the largest signed 32-bit length cannot be described
// to the peer: the packet is refused and the transport left as it was.
TEST(StpTransportSend, GrowthBeyondTheLargest32BitLengthIsRefused) {
  OwnedTransport t;
  STPTransportBuffer &b = Access::sendBuffer(*t);
  // A copy of the bookkeeping only: both structs point to the same block. It has to be written
  // back before the transport is destroyed, as the words set below don't describe the real block.
  const STPTransportBuffer saved = b;
  // Only the words: the refusal comes before any byte is touched.
  b.length = 0x40000000;
  // Pending bytes fill the buffer, so growth would ask for twice 0x40000000, that is 0x80000000,
  // one more than a signed 32-bit length can hold.
  b.capacity = 0x40000000;
  auto m = message();
  EXPECT_EQ(t->enqueueMessage(m.get()), 0u);
  EXPECT_EQ(t->getError()->code, 1);
  EXPECT_STREQ(t->getError()->message, "[enqueueMessage]: message does not fit the send buffer");
  EXPECT_EQ(Access::sequenceCounter(*t), 1u);
  EXPECT_EQ(b.length, 0x40000000);
  EXPECT_EQ(b.data, saved.data);
  EXPECT_FALSE(t->getLastSent(nullptr, nullptr));
  b = saved;
}

TEST(StpTransportSync, RecordsOncePerPairAndTakesIt) {
  OwnedTransport t;
  Words w;
  w.type = STP_TYPE_SYNC;
  w.fromRN = 1;
  w.toRN = 2;
  std::vector<char> bytes;
  // Five equal syncs from 1 to 2 leave a single record; the one from 3 differs in its pair and
  // adds a second.
  for (int i = 0; i < 5; ++i) stptest::append(bytes, stptest::packet(w, nullptr));
  w.fromRN = 3;
  stptest::append(bytes, stptest::packet(w, nullptr));
  stptest::feed(*t, bytes);
  t->processInput(nullptr);
  EXPECT_EQ(Access::syncCount(*t), 2);
  // A pair is directed: a sync from 1 to 2 does not satisfy a request for one from 2 to 1. Taking
  // removes the record, so the same pair succeeds only once.
  EXPECT_FALSE(t->takeSync(2, 1));
  EXPECT_TRUE(t->takeSync(1, 2));
  EXPECT_FALSE(t->takeSync(1, 2));
  EXPECT_TRUE(t->takeSync(3, 2));
  EXPECT_EQ(Access::syncCount(*t), 0);
}

TEST(StpTransportSync, AwaitSyncSendsItsSyncAndWaitsForThePeers) {
  OwnedTransport t;
  int sawQueued = 0;
  ScriptedHandler handler(-1, [&](int waits) {
    const STPTransportBuffer &out = Access::sendBuffer(*t);
    // The transport's own sync goes from 4 to 6. Nothing drains the buffer here, so it is seen in
    // both wait steps, which is why the count ends at 2.
    if (out.length > 0 && stpReadHeaderWord(out.data + out.start, STP_WORD_TYPE) == STP_TYPE_SYNC &&
        stpReadHeaderWord(out.data + out.start, STP_WORD_FROM_RN) == 4 &&
        stpReadHeaderWord(out.data + out.start, STP_WORD_TO_RN) == 6)
      ++sawQueued;
    if (waits == 2) {
      Words w;
      w.type = STP_TYPE_SYNC;
      w.fromRN = 6;  // the peer's sync travels the other way
      w.toRN = 4;
      stptest::feed(*t, stptest::packet(w, nullptr));
      t->processInput(nullptr);
    }
  });
  STPTransportError error = {"", 9};
  // There is no return value; the record is the only way to learn whether the peer's sync came.
  t->awaitSync(4, 6, &handler, &error);
  EXPECT_EQ(error.code, 0);
  EXPECT_EQ(handler.waits, 2);
  EXPECT_EQ(sawQueued, 2);
  EXPECT_EQ(Access::syncCount(*t), 0);
  stptest::expectBalanced();
}

TEST(StpTransportSync, AwaitSyncGivesUpWithCodeSeven) {
  OwnedTransport t;
  // This handler gives up by itself after three steps.
  ScriptedHandler handler(3);
  STPTransportError error = {"", 0};
  t->awaitSync(4, 6, &handler, &error);
  EXPECT_EQ(handler.waits, 3);
  EXPECT_EQ(error.code, 7);
  EXPECT_STREQ(error.message, "[awaitSync]: reached timeout while waiting to receive sync packet");
}

TEST(StpTransportErrorTexts, SocketErrorsNameTheirCause) {
  struct Case {
    int error;
    const char *words;
  };
  const Case cases[] = {
      {10004, "Call cancelled"},
      {10013, "Cannot broadcast"},
      {10014, "Page fault"},
      {10022, "Socket is not bound"},
      {10035, "Call would block"},
      {10036, "Call in progress"},
      {10038, "Not a valid socket"},
      {10040, "Too big for message-type socket"},
      {10045, "Operation not supported"},
      {10050, "Network subsystem has failed"},
      {10052, "Keep-alive failed"},
      {10053, "Virtual circuit terminated"},
      {10054, "Virtual circuit reset"},
      {10055, "No buffer space is available"},
      {10057, "Not connected"},
      {10058, "The socket has been shut down"},
      {10060, "Low-level timeout failure"},
      {10065, "Host unreachable"},
      {10093, "WSA not initialized"},
  };
  // The read and write texts are each a fixed prefix plus the shared words, so all three functions
  // are checked against one table.
  for (const Case &c : cases) {
    EXPECT_STREQ(stpSocketErrorWords(c.error), c.words);
    EXPECT_EQ(std::string(stpWriteErrorText(c.error)), std::string("[handleWrite]: ") + c.words);
    EXPECT_EQ(std::string(stpReadErrorText(c.error)),
              std::string("[handleRead] read failed, closing connection, caused by: ") + c.words);
  }
  // A code without words yields null, which callers have to handle. The write text then drops the
  // cause altogether, while the read text names an unknown error type.
  EXPECT_EQ(stpSocketErrorWords(10061), nullptr);
  EXPECT_STREQ(stpWriteErrorText(10061), "[handleWrite]: write failed");
  EXPECT_STREQ(stpReadErrorText(1), "[handleRead] read failed, closing connection, caused by: Unknown error type");
}

TEST(StpTransportLifeCycle, ReferencesKeepTheTransportAndTheLastReleaseDestroysIt) {
  // Created with plain `new` because the object is born with one reference and destroys itself on
  // the last release; a smart pointer would delete it a second time.
  auto *t = new STPTransport;
  EXPECT_TRUE(STPTransport::anyTransportExists());
  EXPECT_EQ(t->getRefCount(), 1);
  EXPECT_EQ(t->addRef(), t);
  EXPECT_EQ(t->getRefCount(), 2);
  t->release();
  EXPECT_EQ(t->getRefCount(), 1);
  EXPECT_TRUE(STPTransport::anyTransportExists());
  EXPECT_EQ(t->getError()->code, 0);
  EXPECT_STREQ(t->getError()->message, "");
  EXPECT_TRUE(t->isDead());
  EXPECT_EQ(t->getSocket(), -1);
  // The count goes from 1 to 0 here and `t` dangles afterwards, so only the static query may
  // follow. It covers all transports, so it also requires that no other test left one alive.
  t->release();
  EXPECT_FALSE(STPTransport::anyTransportExists());
}

}  // namespace
