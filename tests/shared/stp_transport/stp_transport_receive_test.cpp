// STP transport, receiving side: cutting the receive buffer into packets,
// owed padding, invalid headers, routing to listeners and lists, deferral,
// the delivery rules, forwarding and the reference held over a pass.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "shared/stp_transport/stp_transport.h"
#include "shared/stp_transport/stp_transport_test_support.h"
#include "support/message_capture.h"

namespace {

using stptest::Access;
using stptest::DeliveringListener;
using stptest::OwnedTransport;
using stptest::RecordingListener;
using stptest::Words;

// Describes a packet from RN 1 to RN 2, the key the tests here mostly register listeners for. The
// conversation word holds an owner in its high half and a counter in its low half, so the default
// 0x00010001 is owner 1, counter 1. Tests that need another type, sender or receiver overwrite the
// field afterwards.
Words request(uint32_t sequence, uint32_t conversation = 0x00010001, uint32_t depth = 1, uint32_t flags = 0) {
  Words w;
  w.fromRN = 1;
  w.toRN = 2;
  w.type = STP_TYPE_ASCII;
  w.sequence = sequence;
  w.conversation = conversation;
  w.depth = depth;
  w.flags = flags;
  return w;
}

// Describes the peer's answer to the request with sequence replyTo. The second argument moves with
// replyTo, 541 for a reply to 41, so answers to different requests differ in it too.
Words reply(uint32_t replyTo, int32_t fromRN = 1, uint32_t depth = 1) {
  return testsupport::replyWords(replyTo, 500 + replyTo, fromRN, depth);
}

// Together with from() this splits a packet at byte n: the two parts joined give the original
// again. n must not exceed the size, since the iterators are not checked.
std::vector<char> first(const std::vector<char> &bytes, size_t n) { return {bytes.begin(), bytes.begin() + n}; }
std::vector<char> from(const std::vector<char> &bytes, size_t n) { return {bytes.begin() + n, bytes.end()}; }

// --- Framing ------------------------------------------------------------------------------

TEST(StpTransportReceive, TwoPacketsAndAPartialThirdRouteTwoAndWaitForTheRest) {
  OwnedTransport t;
  RecordingListener listener;
  t->addListener(1, 2, &listener, STP_TYPE_ASCII);
  // Kept whole so that its last bytes can be fed later. The 10 bytes fed first are fewer than the
  // smallest header of 32, so the pass cannot even learn the packet's size from them.
  std::vector<char> third = stptest::packet(request(4), "third:0x3 ");
  std::vector<char> bytes = stptest::packet(request(2));
  stptest::append(bytes, stptest::packet(request(3)));
  stptest::append(bytes, first(third, 10));
  stptest::feed(*t, bytes);
  t->processInput(nullptr);
  EXPECT_EQ(listener.sequences(), (std::vector<uint32_t>{2, 3}));
  EXPECT_TRUE(Access::needMoreInput(*t));
  EXPECT_EQ(Access::receiveBuffer(*t).length, 10);
  // Nothing new: the pass does nothing.
  t->processInput(nullptr);
  EXPECT_EQ(listener.seen.size(), 2u);
  stptest::feed(*t, from(third, 10));
  // Feeding new bytes clears the flag by itself, before any pass runs. Were it to stay set, the
  // next pass would take the buffer for still incomplete and packet 4 would not come out.
  EXPECT_FALSE(Access::needMoreInput(*t));
  t->processInput(nullptr);
  EXPECT_EQ(listener.sequences(), (std::vector<uint32_t>{2, 3, 4}));
  EXPECT_EQ(Access::receiveBuffer(*t).length, 0);
  EXPECT_EQ(Access::receiveBuffer(*t).start, 0);
  EXPECT_FALSE(Access::needMoreInput(*t));
  // A single listener that is not awaited is the exclusive receiver.
  for (const stptest::Seen &s : listener.seen) EXPECT_TRUE(s.exclusive);
  EXPECT_EQ(t->getError()->code, 0);
}

// A handler that services the same transport inside its own wait goes on
// after its packet; the outer pass then continues behind what the inner one
// took, and no message is seen twice.
TEST(StpTransportReceive, NestedPassContinuesAfterTheCurrentPacket) {
  OwnedTransport t;
  std::vector<uint32_t> order;
  RecordingListener listener([&](STPReceivedMessage *m, bool) {
    order.push_back(m->sequence);
    if (m->sequence == 2) {
      // Packet 5 is appended behind 3 and 4, which still lie in the receive buffer, so the inner
      // pass has three packets to take although one was fed here.
      stptest::feed(*t, stptest::packet(request(5)));
      t->processInput(nullptr);
      order.push_back(0);  // the inner pass ended
    }
    return true;
  });
  t->addListener(1, 2, &listener, STP_TYPE_ASCII);
  std::vector<char> bytes = stptest::packet(request(2));
  stptest::append(bytes, stptest::packet(request(3)));
  stptest::append(bytes, stptest::packet(request(4)));
  stptest::feed(*t, bytes);
  t->processInput(nullptr);
  // The handler for 2 starts the inner pass, which delivers 3, 4 and 5; then 0 marks its end. The
  // outer pass finds an empty buffer and adds nothing, so a repeated 3 or 4 after the 0 would mean
  // that it went on from a stale position.
  EXPECT_EQ(order, (std::vector<uint32_t>{2, 3, 4, 5, 0}));
  EXPECT_EQ(Access::receiveBuffer(*t).length, 0);
}

TEST(StpTransportReceive, ReceivedMessageCarriesThePacket) {
  OwnedTransport t;
  std::string body;
  RecordingListener listener([&](STPReceivedMessage *m, bool) {
    int length = 0;
    const char *word = m->readAsciiWord(&length);
    // The text is copied by its length inside the handler, because the message is deleted once the
    // handler has accepted it. The field n is read after the word, as fields are read in order;
    // 0x2a comes out as 42.
    body.assign(word, static_cast<size_t>(length));
    body += ":" + std::to_string(m->readAsciiInt("n"));
    return true;
  });
  t->addListener(1, 2, &listener, STP_TYPE_ASCII);
  stptest::feed(*t, stptest::packet(request(9, 0x30004, 2, 0x41), "hello n:0x2a "));
  t->processInput(nullptr);
  EXPECT_EQ(body, "hello:42");
  EXPECT_EQ(Access::requestCount(*t), 0);  // handled and deleted
}

// A packet of H = 44 and B = 5 takes 52 bytes of the stream. Its 3 padding
// bytes may come later; they are skipped, never read as the next packet.
TEST(StpTransportReceive, OwedPaddingIsSkippedWhenItArrives) {
  struct Case {
    const char *name;
    std::vector<size_t> cuts;  // the stream arrives in pieces ending here
  };
  Words w = request(2);
  std::vector<char> odd = stptest::rawPacket(44, w, "abcde");  // 49 bytes, no padding
  std::vector<char> stream = odd;
  // Bytes that are not zero make a wrong skip visible: if one of them were read as part of packet
  // 3's header, its words would shift and the sequences or the error code below would differ.
  stream.insert(stream.end(), {'\xff', '\xff', '\xff'});  // padding of any value
  stptest::append(stream, stptest::packet(request(3)));
  // The cuts are offsets into the stream. 49 ends right after the body, 50 leaves two padding
  // bytes owed, and 52 + 3 brings the whole padding plus three bytes of the next header, so
  // skipping and waiting for more input meet in one pass.
  const Case cases[] = {
      {"whole", {stream.size()}},
      {"padding later", {49, stream.size()}},
      {"padding split", {49, 50, stream.size()}},
      {"padding and a bit", {49, 52 + 3, stream.size()}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh transport, since owed padding and buffered bytes outlive a pass and
    // would otherwise carry over into the next case.
    OwnedTransport t;
    std::vector<std::string> bodies;
    RecordingListener listener([&](STPReceivedMessage *m, bool) {
      // Takes the body straight from the message's buffer, bounded by headerSize and bodySize, so
      // padding wrongly counted into the message would show up as extra bytes after abcde.
      bodies.emplace_back(m->buffer.start + m->headerSize, static_cast<size_t>(m->bodySize));
      return true;
    });
    t->addListener(1, 2, &listener, STP_TYPE_ASCII);
    size_t at = 0;
    for (size_t cut : c.cuts) {
      stptest::feed(*t,
                    std::vector<char>(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(cut)));
      t->processInput(nullptr);
      at = cut;
      // With 49 bytes in, the packet is complete and already delivered; the transport does not
      // hold it back for the padding but remembers 52 - 49 = 3 bytes to drop. The case that
      // arrives whole never stops at this cut.
      if (cut == 49) {
        EXPECT_EQ(Access::owedPadding(*t), 3);
      }
    }
    EXPECT_EQ(listener.sequences(), (std::vector<uint32_t>{2, 3}));
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], "abcde");
    EXPECT_EQ(t->getError()->code, 0);
    EXPECT_EQ(Access::owedPadding(*t), 0);
    EXPECT_EQ(Access::receiveBuffer(*t).length, 0);
  }
}

TEST(StpTransportReceive, HeadersOf32To128BytesAreRead) {
  OwnedTransport t;
  std::vector<uint32_t> flags, depths;
  RecordingListener listener([&](STPReceivedMessage *m, bool) {
    flags.push_back(m->flags);
    depths.push_back(m->depth);
    return true;
  });
  t->addListener(1, 2, &listener, STP_TYPE_ASCII);
  Words w = request(2, 0x10001, 3, 0x10);
  std::vector<char> bytes = stptest::rawPacket(32, w, "a ");
  // rawPacket adds no padding, so the test supplies it: 32 + 2 = 34 bytes need two more to reach
  // 36, and below 128 + 2 = 130 need two more to reach 132.
  stptest::append(bytes, {0, 0});
  w.sequence = 3;
  stptest::append(bytes, stptest::rawPacket(128, w, "b "));
  stptest::append(bytes, {0, 0});
  stptest::feed(*t, bytes);
  t->processInput(nullptr);
  EXPECT_EQ(listener.sequences(), (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(flags, (std::vector<uint32_t>{0, 0x10}));  // a 32-byte header has no flags word
  // The depth word is missing from the short header as well: both packets are described with depth
  // 3, but the first is read as depth 0. The sequence survives in both, so it lies within the
  // first 32 bytes.
  EXPECT_EQ(depths, (std::vector<uint32_t>{0, 3}));
}

TEST(StpTransportReceive, InvalidHeaderClosesTheConnectionWithCodeOne) {
  struct Case {
    int32_t h, b;
  };
  // 30 and 132 fall just outside the header range of 32 to 128, and 46 is inside it but not a
  // multiple of 4. The last two have a valid header size: one has a negative body, the other a sum
  // of 128 + INT_MAX - 100, which is 28 beyond INT_MAX and would overflow a signed 32-bit total.
  const Case cases[] = {{30, 0}, {132, 0}, {46, 0}, {44, -1}, {128, INT_MAX - 100}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "h=" << c.h << " b=" << c.b);
    OwnedTransport t;
    RecordingListener listener;
    t->addListener(1, 2, &listener, STP_TYPE_ASCII);
    // The transport needs a connection first; without one the check below that the connection was
    // closed would hold from the start and prove nothing.
    stptest::SocketLink link(*t);
    std::vector<char> bytes = stptest::packet(request(2));
    std::vector<char> bad(16, 0);
    stpWriteHeaderWord(bad.data(), STP_WORD_HEADER_SIZE, static_cast<uint32_t>(c.h));
    stpWriteHeaderWord(bad.data(), STP_WORD_BODY_SIZE, static_cast<uint32_t>(c.b));
    stptest::append(bytes, bad);
    // A valid packet behind the bad header shows that the parser does not search for a new
    // starting point: once a size is wrong, the place where the next packet begins is unknown.
    stptest::append(bytes, stptest::packet(request(3)));
    stptest::feed(*t, bytes);
    STPTransportError error = {"", 0};
    t->processInput(&error);
    EXPECT_EQ(error.code, 1);
    EXPECT_STREQ(error.message, "[handleRead]: remote host sent invalid packet");
    EXPECT_EQ(listener.sequences(), (std::vector<uint32_t>{2}));  // packets before it were routed
    EXPECT_FALSE(t->isConnected());
    EXPECT_EQ(Access::receiveBuffer(*t).length, 0);  // nothing after it is parsed
    // The close also brings the receive buffer back to its initial capacity, so a later connection
    // starts with an empty block of the usual size.
    EXPECT_EQ(Access::receiveBuffer(*t).capacity, STPTransport::kDefaultCapacity);
  }
}

// --- Routing ---------------------------------------------------------------------------------

TEST(StpTransportReceive, IgnoredSyncAndChannelPacketsAreNotRouted) {
  testsupport::MessageCapture messages;
  OwnedTransport t;
  stptest::SocketLink link(*t);
  RecordingListener listener;
  // A listener is registered for each of the three types, so an empty seen list means that these
  // packets are taken out before listeners are looked up, not that nobody was there to receive
  // them.
  for (int32_t type : {4, 5, 6}) t->addListener(1, 2, &listener, type);
  std::vector<char> bytes;
  for (int32_t type : {4, 5, 6}) {
    Words w = request(static_cast<uint32_t>(type));
    w.type = type;
    stptest::append(bytes, stptest::packet(w));
  }
  stptest::feed(*t, bytes);
  t->processInput(nullptr);
  EXPECT_TRUE(listener.seen.empty());
  EXPECT_EQ(messages.take(), (std::vector<std::string>{"W:Channels are not supported."}));
  // The sync packet leaves no message in a list, just a mark that takeSync finds by the sender's
  // and the receiver's RN.
  EXPECT_TRUE(t->takeSync(1, 2));
  EXPECT_TRUE(t->isConnected());  // a channel message does not close
  EXPECT_EQ(Access::requestCount(*t), 0);
  EXPECT_EQ(Access::responseCount(*t), 0);
}

TEST(StpTransportReceive, UnclaimedRequestWaitsForItsListener) {
  OwnedTransport t;
  Words control = request(2);
  control.type = STP_TYPE_CONTROL;
  control.messageId = CTL_MID_NEGOTIATE;
  Words other = request(3);
  // A different sender is enough to make another key, so this request must stay in the list when
  // the control request from RN 1 is delivered below.
  other.fromRN = 7;
  std::vector<char> bytes = stptest::packet(control);
  stptest::append(bytes, stptest::packet(other));
  stptest::append(bytes, stptest::packet(reply(41)));
  Access::setInFlight(*t, 41);  // a reply is kept for a request in flight
  stptest::feed(*t, bytes);
  t->processInput(nullptr);
  EXPECT_EQ(Access::requestCount(*t), 2);
  EXPECT_EQ(Access::responseCount(*t), 1);
  // The sender and receiver fit the control request, but its type does not, so nothing is handed
  // out and the list keeps both requests.
  EXPECT_FALSE(t->deliverQueuedRequest(1, 2, STP_TYPE_ASCII));
  RecordingListener listener;
  t->addListener(1, 2, &listener, STP_TYPE_CONTROL);
  EXPECT_TRUE(t->deliverQueuedRequest(1, 2, STP_TYPE_CONTROL));
  EXPECT_EQ(listener.sequences(), (std::vector<uint32_t>{2}));
  EXPECT_EQ(Access::requestCount(*t), 1);
  EXPECT_FALSE(t->deliverQueuedRequest(1, 2, STP_TYPE_CONTROL));
  // takeResponse removes the reply from the list and passes ownership to the caller, hence the
  // unique_ptr.
  std::unique_ptr<STPReceivedMessage> r(t->takeResponse(41));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fromRN, 1);
}

TEST(StpTransportReceive, SeveralListenersOfAKeyAllSeeTheMessageInOrder) {
  OwnedTransport t;
  std::vector<std::string> order;
  // The handler of b has to name c, which is constructed after it. The pointer is captured by
  // reference and filled in before any packet is fed.
  RecordingListener *second = nullptr;
  RecordingListener a([&](STPReceivedMessage *, bool) {
    order.push_back("a");
    return false;  // answers are ignored with several listeners
  });
  RecordingListener b([&](STPReceivedMessage *, bool) {
    order.push_back("b");
    t->removeListener(second);  // removed before its turn: not called
    return true;
  });
  RecordingListener c([&](STPReceivedMessage *, bool) {
    order.push_back("c");
    return true;
  });
  second = &c;
  // Registered for (1, 3) and (0, 2), each differing from the packet's key (1, 2) in one part. It
  // must stay silent, which also shows that a sender of 0 in a registration does not match every
  // sender.
  RecordingListener elsewhere;
  t->addListener(1, 3, &elsewhere, STP_TYPE_ASCII);
  t->addListener(1, 2, &a, STP_TYPE_ASCII);
  t->addListener(0, 2, &elsewhere, STP_TYPE_ASCII);
  t->addListener(1, 2, &b, STP_TYPE_ASCII);
  t->addListener(1, 2, &c, STP_TYPE_ASCII);
  t->addListener(1, 2, nullptr, STP_TYPE_ASCII);  // ignored
  stptest::feed(*t, stptest::packet(request(2)));
  t->processInput(nullptr);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(a.seen[0].exclusive);
  EXPECT_FALSE(b.seen[0].exclusive);
  EXPECT_TRUE(elsewhere.seen.empty());
  // The false returned by a neither defers nor queues the message: with several listeners it
  // counts as handled once they have been called.
  EXPECT_EQ(Access::deferredCount(*t), 0);
  EXPECT_EQ(Access::requestCount(*t), 0);
  // Removal takes every registration of a listener.
  t->removeListener(&elsewhere);
  // This key belonged to the removed listener's first registration. With both registrations gone
  // the request has no taker and waits in the request list.
  Words w = request(3);
  w.toRN = 3;
  stptest::feed(*t, stptest::packet(w));
  t->processInput(nullptr);
  EXPECT_TRUE(elsewhere.seen.empty());
  EXPECT_EQ(Access::requestCount(*t), 1);
}

// A reply whose replyTo is awaited lands in the response list even when
// listeners exist for its key; they see it first, not exclusively, and only
// a single listener that refuses it sends it to the deferred list instead.
TEST(StpTransportReceive, AwaitedReplyGoesToTheResponsesAfterItsListeners) {
  OwnedTransport t;
  // The request goes from RN 2 to RN 1, so its answer travels from 1 to 2 and matches the key of
  // the listener registered below.
  std::unique_ptr<STPMessage> m(t->newRequest(2, 1, STP_TYPE_ASCII, 0, STP_FLAG_REPLY_WANTED));
  uint32_t seq = t->sendMessage(m.get(), nullptr, nullptr);
  stptest::PeerWords peer;  // connected for the wait, never writes
  peer.attach(*t);
  bool refuse = false;
  RecordingListener listener([&](STPReceivedMessage *, bool) { return !refuse; });
  t->addListener(1, 2, &listener, STP_TYPE_REPLY);
  int phase = 0;
  // The callback runs once for each wait step, so phase follows the steps: the listener refuses
  // the reply in the first and accepts it in the second. The accepted reply then enters the
  // response list, where the waiting call finds it, which gives two waits in all.
  stptest::ScriptedHandler handler(-1, [&](int) {
    ++phase;
    if (phase == 1) {
      refuse = true;
      stptest::feed(*t, stptest::packet(reply(seq)));
      t->processInput(nullptr);
      EXPECT_EQ(Access::deferredCount(*t), 1);
      EXPECT_EQ(Access::responseCount(*t), 0);
    } else if (phase == 2) {
      refuse = false;
      t->processInput(nullptr);  // the deferred pass offers it again
      EXPECT_EQ(Access::deferredCount(*t), 0);
    }
  });
  std::unique_ptr<STPReceivedMessage> r(t->awaitResponse(seq, &handler, nullptr, nullptr));
  ASSERT_TRUE(r);
  EXPECT_EQ(handler.waits, 2);
  ASSERT_EQ(listener.seen.size(), 2u);
  EXPECT_FALSE(listener.seen[0].exclusive);
  EXPECT_FALSE(listener.seen[1].exclusive);
  // Not awaited any more: a single listener that handles it is its end.
  stptest::feed(*t, stptest::packet(reply(seq)));
  t->processInput(nullptr);
  EXPECT_TRUE(listener.seen.back().exclusive);
  EXPECT_EQ(Access::responseCount(*t), 0);
  stptest::expectBalanced();
}

// --- Delivery rules ------------------------------------------------------------------------------

TEST(StpTransportDelivery, CanDeliverAppliesItsRulesInOrder) {
  struct Case {
    const char *rule;
    int sendInProgress;
    int depth;
    int restricting;
    bool stack;        // top entry: owner 5, counter 7, depth 3
    bool queuedReply;  // from RN 1 at depth 2 (in the high half 1 as well)
    int32_t fromRN;
    uint32_t replyTo, flags, conversation, msgDepth;
    bool expected;
  };
  // Owner 5 and counter 7, the same value that is pushed as the top stack entry, so rows using
  // kConv belong to the running conversation and rows with 0x99 do not.
  const uint32_t kConv = 0x00050007;
  const uint32_t kBound = STP_FLAG_CONVERSATION_BOUND, kAny = STP_FLAG_ANY_TIME;
  // The leading number names the rule that decides the row, and many rows are set so that a later
  // rule would decide otherwise. In the first row depth 0 would allow delivery by rule 2, yet the
  // send in progress refuses it. Depths are compared in their low 16 bits: 0x70004 counts as 4,
  // deeper than the entry's 3, and 0x30002 counts as 2, equal to the queued reply's depth.
  const Case cases[] = {
      {"1 send in progress", 1, 0, 0, false, false, 1, 0, kAny, kConv, 4, false},
      {"1 send in progress, even a reply", 1, 1, 0, true, false, 1, 9, 0, kConv, 4, false},
      {"2 depth 0", 0, 0, 1, false, true, 1, 0, kBound, 0x99, 2, true},
      {"3 reply", 0, 1, 1, true, true, 1, 9, kBound, 0x99, 2, true},
      {"4 queued reply first", 0, 1, 0, true, true, 1, 0, kAny, kConv, 2, false},
      {"4 queued reply, low 16 bits of depth", 0, 1, 0, true, true, 1, 0, kAny, kConv, 0x30002, false},
      {"4 other depth", 0, 1, 0, true, true, 1, 0, kAny, 0x99, 3, true},
      {"4 other sender", 0, 1, 0, true, true, 3, 0, kAny, 0x99, 2, true},
      {"5 any time during a restricting wait", 0, 1, 1, false, false, 1, 0, kAny | kBound, 0x99, 1, true},
      {"6 ordinary, no restricting wait", 0, 1, 0, true, false, 1, 0, 0, 0x99, 1, true},
      {"7 bound, empty stack", 0, 1, 0, false, false, 1, 0, kBound, kConv, 4, false},
      {"7 restricting wait, empty stack", 0, 1, 1, false, false, 1, 0, 0, kConv, 4, false},
      {"8 bound, nested deeper", 0, 1, 0, true, false, 1, 0, kBound, kConv, 4, true},
      {"8 restricting, nested deeper", 0, 1, 1, true, false, 1, 0, 0, kConv, 4, true},
      {"8 depth compared in 16 bits", 0, 1, 0, true, false, 1, 0, kBound, kConv, 0x70004, true},
      {"9 same depth", 0, 1, 0, true, false, 1, 0, kBound, kConv, 3, false},
      {"9 shallower", 0, 1, 1, true, false, 1, 0, 0, kConv, 2, false},
      {"9 other counter", 0, 1, 0, true, false, 1, 0, kBound, 0x00050008, 4, false},
      {"9 other owner", 0, 1, 1, true, false, 1, 0, 0, 0x00060007, 4, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rule);
    OwnedTransport t;
    if (c.queuedReply) {
      // Marking 77 as in flight makes the pass keep this reply in the response list instead of
      // dropping it. Its depth 0x10002 has 1 in the high half, so a comparison of the full words
      // would miss a message of depth 2.
      Access::setInFlight(*t, 77);
      stptest::feed(*t, stptest::packet(reply(77, 1, 0x10002)));
      t->processInput(nullptr);
      ASSERT_EQ(Access::responseCount(*t), 1);
    }
    // These counters and the conversation stack are reached through free functions, not through
    // the transport, so they outlast it. Each one raised here is lowered again after the check, or
    // the next case would start with the wrong state.
    for (int i = 0; i < c.sendInProgress; ++i) incrementSendInProgress();
    for (int i = 0; i < c.depth; ++i) incrementMessageDepth();
    for (int i = 0; i < c.restricting; ++i) incrementRestrictingWait();
    if (c.stack) pushConversation(static_cast<int32_t>(kConv), 3, 0);
    Words w = request(2, c.conversation, c.msgDepth, c.flags);
    w.fromRN = c.fromRN;
    w.replyTo = c.replyTo;
    // A reply is recognised by a nonzero replyTo; the type is set along with it so that the words
    // describe a consistent packet.
    if (c.replyTo) w.type = STP_TYPE_REPLY;
    std::unique_ptr<STPReceivedMessage> m(stptest::received(w));
    EXPECT_EQ(t->canDeliver(m.get()), c.expected);
    if (c.stack) popConversation();
    for (int i = 0; i < c.restricting; ++i) decrementRestrictingWait();
    for (int i = 0; i < c.depth; ++i) decrementMessageDepth();
    for (int i = 0; i < c.sendInProgress; ++i) decrementSendInProgress();
    stptest::expectBalanced();
  }
}

// The flash service's calls to its host carry 0x41: while one waits, a new
// top-level request of the peer is deferred and runs on the first pass after
// the wait; a nested request of the same conversation runs at once.
TEST(StpTransportDelivery, RefusedRequestIsDeferredAndDeliveredOnTheNextPass) {
  OwnedTransport t;
  DeliveringListener listener(t.get());
  t->addListener(1, 2, &listener, STP_TYPE_ASCII);
  std::unique_ptr<STPMessage> call(t->newRequest(2, 1, STP_TYPE_ASCII, 0, STP_FLAG_REPLY_WANTED | 0x40));
  uint32_t seq = t->sendMessage(call.get(), nullptr, nullptr);
  stptest::PeerWords peer;
  peer.attach(*t);
  stptest::ScriptedHandler handler(-1, [&](int waits) {
    if (waits == 1) {
      // Three requests arrive during the wait. 10 belongs to a foreign conversation and must wait,
      // 11 carries the call's own conversation at a deeper level, and 12 is foreign too but
      // flagged to run at any time. So 11 and 12 overtake 10, which arrived before them.
      std::vector<char> bytes = stptest::packet(request(10, 0x00010063, 1));        // a new conversation
      stptest::append(bytes, stptest::packet(request(11, call->conversation, 2)));  // nested in ours
      stptest::append(bytes, stptest::packet(request(12, 0x00010064, 1, STP_FLAG_ANY_TIME)));
      stptest::feed(*t, bytes);
      t->processInput(nullptr);
      EXPECT_EQ(listener.delivered, (std::vector<uint32_t>{11, 12}));
      EXPECT_EQ(listener.refused, (std::vector<uint32_t>{10}));
      EXPECT_EQ(Access::deferredCount(*t), 1);
      EXPECT_FALSE(t->hasPendingInput());  // the deferred one may not run yet
    } else {
      stptest::feed(*t, stptest::packet(reply(seq)));
      t->processInput(nullptr);
    }
  });
  std::unique_ptr<STPReceivedMessage> r(t->awaitResponse(seq, &handler, nullptr, nullptr));
  ASSERT_TRUE(r);
  // The end of the wait does not deliver the deferred request by itself. It only makes it
  // deliverable, which hasPendingInput reports, and the next pass must be run to hand it over.
  EXPECT_EQ(Access::deferredCount(*t), 1);
  EXPECT_TRUE(t->hasPendingInput());
  t->processInput(nullptr);  // the next pass, with nothing new read
  EXPECT_EQ(listener.delivered, (std::vector<uint32_t>{11, 12, 10}));
  EXPECT_EQ(Access::deferredCount(*t), 0);
  EXPECT_FALSE(t->hasPendingInput());
  stptest::expectBalanced();
}

TEST(StpTransportDelivery, NothingIsDeliveredWhileASendIsInProgress) {
  OwnedTransport t;
  DeliveringListener listener(t.get());
  t->addListener(1, 2, &listener, STP_TYPE_ASCII);
  stptest::PeerWords peer;
  peer.attach(*t);
  // Simulates a send that is under way, during which canDeliver refuses every message, even at
  // depth 0. The refused requests are kept as deferred, and hasPendingInput stays false because
  // none of them could run yet.
  incrementSendInProgress();
  std::vector<char> bytes = stptest::packet(request(2));
  stptest::append(bytes, stptest::packet(request(3)));
  stptest::feed(*t, bytes);
  t->processInput(nullptr);
  EXPECT_EQ(listener.refused, (std::vector<uint32_t>{2, 3}));
  EXPECT_FALSE(t->hasPendingInput());
  decrementSendInProgress();
  // Deferred messages go first, in list order, ahead of newer packets.
  stptest::feed(*t, stptest::packet(request(4)));
  t->processInput(nullptr);
  EXPECT_EQ(listener.delivered, (std::vector<uint32_t>{2, 3, 4}));
  EXPECT_EQ(Access::deferredCount(*t), 0);
}

// A listener may refuse a message that canDeliver accepts; the pass then
// offers it once and ends instead of going round for ever.
TEST(StpTransportDelivery, DeferredPassOffersEachMessageOncePerPass) {
  OwnedTransport t;
  int offers = 0;
  RecordingListener listener([&](STPReceivedMessage *, bool) {
    ++offers;
    return false;
  });
  t->addListener(1, 2, &listener, STP_TYPE_ASCII);
  stptest::feed(*t, stptest::packet(request(2)));
  t->processInput(nullptr);
  // The refusal puts the message on the deferred list, but the same pass does not take it up
  // again. The next pass offers it once more, giving two, and it remains deferred for as long as
  // the listener refuses it.
  EXPECT_EQ(offers, 1);
  t->processInput(nullptr);
  EXPECT_EQ(offers, 2);
  EXPECT_EQ(Access::deferredCount(*t), 1);
  EXPECT_TRUE(t->hasDeferredMessages());
}

TEST(StpTransportDelivery, PendingInputAndReadInterest) {
  OwnedTransport t;
  EXPECT_FALSE(t->hasPendingInput());
  EXPECT_FALSE(t->wantsRead());
  std::vector<char> bytes = stptest::packet(request(2));
  ASSERT_EQ(bytes.size(), 52u);
  // The cuts at 39 and 40 bytes lie on both sides of the 40 bytes from which input counts as
  // pending; the whole packet has 52.
  stptest::feed(*t, first(bytes, 39));
  EXPECT_FALSE(t->hasPendingInput());  // dead
  stptest::SocketLink link(*t);
  EXPECT_TRUE(t->wantsRead());
  EXPECT_FALSE(t->hasPendingInput());  // fewer than 40 bytes
  // Feeds exactly one byte, the fortieth of the packet.
  stptest::feed(*t, from(first(bytes, 40), 39));
  EXPECT_TRUE(t->hasPendingInput());
  incrementSendInProgress();
  EXPECT_FALSE(t->hasPendingInput());
  decrementSendInProgress();
  // The pass finds 40 of 52 bytes and sets needMoreInput. From then on the same 40 bytes no longer
  // count as pending, so a caller that loops while input is pending does not spin on an incomplete
  // packet.
  t->processInput(nullptr);
  EXPECT_TRUE(Access::needMoreInput(*t));
  EXPECT_FALSE(t->hasPendingInput());  // an incomplete packet waits
  // In-process peer mode: read interest is the peer's length word.
  int32_t start = 0, length = 0, capacity = 0;
  char *data = nullptr;
  // The transport keeps the addresses of these words rather than copies, so assigning the local
  // length below changes its read interest without any further call.
  EXPECT_TRUE(t->attachSharedObjectPeer(false, &start, &length, &capacity, &data, nullptr, 0));
  EXPECT_FALSE(t->wantsRead());
  length = 8;
  EXPECT_TRUE(t->wantsRead());
  length = 0;
}

TEST(StpTransportReceive, ListeningTransportOnlyNotesTheClient) {
  OwnedTransport t;
  int port = 0;
  const int listener = STPTransport::getEphemeralListenSocket(&port, nullptr, true);
  ASSERT_GE(listener, 0);
  t->startListenOnFD(listener, nullptr);
  // Starts with a nonzero code so that the 0 checked below must have been written by handleRead.
  STPTransportError error = {"x", 3};
  t->handleRead(&error);
  // The readable listening socket is merely noted: nothing is accepted in this call, and the
  // transport is still listening afterwards.
  EXPECT_TRUE(Access::acceptPending(*t));
  EXPECT_EQ(error.code, 0);
  EXPECT_TRUE(t->wantsRead());
  EXPECT_TRUE(t->isListening());
  closeListenSocket(listener, nullptr);
}

// --- Buffers --------------------------------------------------------------------------------------

TEST(StpTransportReceive, ReceiveBufferGrowsAndShrinksBackWhenEmptied) {
  OwnedTransport t(64);
  // Refers to the buffer's record, not to its block, so it stays valid while the block is replaced
  // by growing or shrinking.
  STPTransportBuffer &in = Access::receiveBuffer(*t);
  EXPECT_EQ(in.capacity, 64);
  std::vector<char> one = stptest::packet(request(2));  // 52 bytes
  stptest::feed(*t, first(one, 30));
  EXPECT_EQ(in.capacity, 64);
  // 30 pending + 22 fits; then 30 + 52 does not: n + 2 x pending + initial.
  stptest::feed(*t, from(one, 30));
  EXPECT_EQ(in.capacity, 64);
  // The buffer now holds the complete 52 bytes. Another 52 make 104, more than 64, so it grows to
  // 52 new + 2 x 52 pending + 64 initial = 220.
  stptest::feed(*t, one);
  EXPECT_EQ(in.capacity, 52 + 2 * 52 + 64);
  EXPECT_EQ(in.start, 0);
  t->processInput(nullptr);
  EXPECT_EQ(in.length, 0);
  EXPECT_EQ(in.capacity, 52 + 2 * 52 + 64);  // small blocks stay

  // A packet of 5 MiB: the emptied buffer comes back at 4 MiB + 128.
  std::string big(5 * 1024 * 1024, 'x');
  stptest::feed(*t, stptest::packet(request(3), big.c_str()));
  EXPECT_GT(in.capacity, STPTransport::kShrinkCapacity);
  t->processInput(nullptr);
  EXPECT_EQ(in.length, 0);
  // Shrinking goes down to kShrinkCapacity and not to the initial 64 bytes; the 220 bytes above
  // were below that mark and therefore stayed.
  EXPECT_EQ(in.capacity, STPTransport::kShrinkCapacity);
}

// A receive buffer beyond the largest signed 32-bit length is refused: the
// connection is closed as having sent an invalid packet.
TEST(StpTransportReceive, GrowthBeyondTheLargest32BitLengthClosesTheConnection) {
  OwnedTransport t;
  stptest::SocketLink link(*t);
  STPTransportBuffer &in = Access::receiveBuffer(*t);
  // Only the words: the refusal comes before any byte is touched, and the
  // close frees the block and allocates a fresh one.
  in.length = 0x40000000;
  in.capacity = 0x40000000;
  const char bytes[8] = {};
  EXPECT_FALSE(t->appendReceived(bytes, 8));
  EXPECT_EQ(t->getError()->code, 1);
  EXPECT_STREQ(t->getError()->message, "[handleRead]: remote host sent invalid packet");
  EXPECT_FALSE(t->isConnected());
  EXPECT_EQ(in.length, 0);
  EXPECT_EQ(in.capacity, STPTransport::kDefaultCapacity);
  // Bytes that are not there are refused the same way.
  stptest::SocketLink again(*t);
  EXPECT_FALSE(t->appendReceived(nullptr, 8));
  EXPECT_EQ(t->getError()->code, 1);
  EXPECT_FALSE(t->isConnected());
}

// --- Forwarding ---------------------------------------------------------------------------------------

class ToRN : public STPForwarder {
 public:
  ToRN(int32_t rn, STPTransport *target) : rn_(rn), target_(target) {}
  // Returning null leaves the packet to the source's own listeners and lists. The target is a
  // borrowed pointer and must outlive its use here.
  STPTransport *transportFor(int32_t toRN) override { return toRN == rn_ ? target_ : nullptr; }

 private:
  int32_t rn_;
  STPTransport *target_;
};

TEST(StpTransportForward, PacketsForAnotherRNAreCopiedUnchanged) {
  OwnedTransport source, target;
  ToRN forwarder(7, target.get());
  source->setForwarder(&forwarder);
  RecordingListener local;
  source->addListener(1, 2, &local, STP_TYPE_ASCII);
  Words away = request(40);
  away.toRN = 7;
  std::vector<char> forwarded = stptest::rawPacket(44, away, "abcde");  // padding owed
  std::vector<char> bytes = stptest::packet(request(2));
  stptest::append(bytes, forwarded);
  stptest::feed(*source, bytes);
  source->processInput(nullptr);
  EXPECT_EQ(local.sequences(), (std::vector<uint32_t>{2}));
  const STPTransportBuffer &out = Access::sendBuffer(*target);
  // The packet of 44 + 5 = 49 bytes is rounded up to 52 in the target at once, without waiting for
  // the source's padding. The first 49 bytes must be identical to what arrived.
  ASSERT_EQ(out.length, 52);  // padded in the target's buffer
  EXPECT_EQ(std::vector<char>(out.data + out.start, out.data + out.start + 49), forwarded);
  EXPECT_EQ(Access::owedPadding(*source), 3);
  // The source still owes the 3 padding bytes of its own stream although the packet went
  // elsewhere. Without the skip, packet 3 would be read from the wrong offset.
  stptest::feed(*source, {0, 0, 0});
  stptest::feed(*source, stptest::packet(request(3)));
  source->processInput(nullptr);
  EXPECT_EQ(local.sequences(), (std::vector<uint32_t>{2, 3}));
  // The forwarder is declared after the transports and so is destroyed before them; clearing it
  // keeps the source from holding a pointer to it.
  source->setForwarder(nullptr);
}

TEST(StpTransportForward, AFullTargetBlocksItsSourceUntilItCloses) {
  OwnedTransport source, target;
  ToRN forwarder(7, target.get());
  source->setForwarder(&forwarder);
  stptest::SocketLink sourceLink(*source);
  stptest::SocketLink targetLink(*target);
  EXPECT_TRUE(source->wantsRead());
  Words away = request(40);
  away.toRN = 7;
  // Four packets of 3 MiB add up to 12 MiB in the target, which is beyond kForwardingLimit.
  // Nothing drains the target, as the test never lets it write.
  std::string body(3 * 1024 * 1024, 'y');
  for (int i = 0; i < 4; ++i) {
    stptest::feed(*source, stptest::packet(away, body.c_str()));
    source->processInput(nullptr);
  }
  EXPECT_GT(Access::sendBuffer(*target).length, STPTransport::kForwardingLimit);
  // The relation is recorded on both sides, once for the pair: the source knows who blocks it, and
  // the target knows whom to let go. While it lasts the source shows no read interest, so no more
  // data piles up for the target.
  EXPECT_EQ(Access::blockedByCount(*source), 1);
  EXPECT_EQ(Access::blockingCount(*target), 1);
  EXPECT_FALSE(source->wantsRead());
  // Closing the target clears both sides of the relation. If the source kept its entry, it would
  // go on refusing to read for a target that can no longer drain.
  target->close(nullptr);
  EXPECT_EQ(Access::blockedByCount(*source), 0);
  EXPECT_EQ(Access::blockingCount(*target), 0);
  EXPECT_TRUE(source->wantsRead());
  source->setForwarder(nullptr);
}

// A transport destroyed while a forwarding relation holds it, connected or
// not, leaves the relation first.
TEST(StpTransportForward, DestroyingAPartnerLeavesTheRelation) {
  OwnedTransport source;
  auto *target = new STPTransport;
  ToRN forwarder(7, target);
  source->setForwarder(&forwarder);
  Words away = request(40);
  away.toRN = 7;
  // One packet of 11 MiB is enough to pass the limit, so a single forward sets up the relation.
  std::string body(11 * 1024 * 1024, 'y');
  stptest::feed(*source, stptest::packet(away, body.c_str()));
  source->processInput(nullptr);
  EXPECT_EQ(Access::blockedByCount(*source), 1);
  source->setForwarder(nullptr);
  // This drops the last reference and destroys the target, which must take itself out of the
  // source's list; otherwise the source would keep a pointer to freed memory and remain blocked.
  target->release();
  EXPECT_EQ(Access::blockedByCount(*source), 0);
}

// --- The reference over a pass -------------------------------------------------------------------------

TEST(StpTransportReceive, PassHoldsAReferenceWhileTheSwitchIsOn) {
  auto *t = new STPTransport;
  ASSERT_TRUE(STPTransport::refTransportForDeliver());
  int calls = 0;
  RecordingListener listener([&](STPReceivedMessage *, bool) {
    if (++calls == 1) {
      // Gives up the reference from new while packet 3 is still buffered. The pass holds one of
      // its own, so the transport survives until the pass ends and is destroyed then; the test
      // must not release it again.
      t->release();  // the owner's reference
      EXPECT_TRUE(STPTransport::anyTransportExists());
    }
    return true;
  });
  t->addListener(1, 2, &listener, STP_TYPE_ASCII);
  std::vector<char> bytes = stptest::packet(request(2));
  stptest::append(bytes, stptest::packet(request(3)));
  stptest::feed(*t, bytes);
  t->processInput(nullptr);
  EXPECT_EQ(calls, 2);  // the pass went on
  EXPECT_FALSE(STPTransport::anyTransportExists());
}

TEST(StpTransportReceive, WithTheSwitchOffTheLastReleaseDestroysAtOnceAndThePassStops) {
  // The switch is static and shared by all transports, so the test turns it back on at the end for
  // the tests that follow.
  STPTransport::setRefTransportForDeliver(false);
  auto *t = new STPTransport;
  int calls = 0;
  RecordingListener listener([&](STPReceivedMessage *, bool) {
    ++calls;
    // Destroys the transport in the middle of its own pass. After the handler returns, the pass
    // may not touch any member, so packet 3 is never delivered and calls stays at 1.
    t->release();
    EXPECT_FALSE(STPTransport::anyTransportExists());
    return true;
  });
  t->addListener(1, 2, &listener, STP_TYPE_ASCII);
  std::vector<char> bytes = stptest::packet(request(2));
  stptest::append(bytes, stptest::packet(request(3)));
  stptest::feed(*t, bytes);
  STPTransportError error = {"x", 9};
  t->processInput(&error);
  EXPECT_EQ(calls, 1);
  // The caller's error is still set to 0 although the transport is gone: stopping this way counts
  // as a normal end of the pass.
  EXPECT_EQ(error.code, 0);
  STPTransport::setRefTransportForDeliver(true);
}

}  // namespace
