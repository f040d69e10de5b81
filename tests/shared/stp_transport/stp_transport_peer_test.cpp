// STP transport, in-process peer mode and registry: two transports coupled
// through their buffer words and notify functions, the reader's read and
// its checks of the peer's words, buffer growth on both sides, the loopback
// pair, the back-off of waits on a silent peer, notifyTransport and the
// registry by id.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "shared/stp_transport/stp_retryhandler.h"
#include "shared/stp_transport/stp_transport.h"
#include "shared/stp_transport/stp_transport_test_support.h"

namespace {

using stptest::Access;
using stptest::OwnedTransport;
using stptest::PeerTransport;
using stptest::PeerWords;
using stptest::RecordingListener;
using stptest::Words;

const char kInvalidPacket[] = "[handleRead]: remote host sent invalid packet";

// Couples two transports as a host and the module do: each side is attached
// to the other's send-buffer words and notify function.
void couple(STPTransport &a, STPTransport &b) {
  int32_t *start = nullptr, *length = nullptr, *capacity = nullptr;
  char **data = nullptr;
  void (*notify)(int) = nullptr;
  int argument = -1;
  b.getSendBufferState(&start, &length, &capacity, &data);
  ASSERT_TRUE(b.getNotifyCallback(&notify, &argument));
  EXPECT_TRUE(a.attachSharedObjectPeer(false, start, length, capacity, data, notify, argument));
  a.getSendBufferState(&start, &length, &capacity, &data);
  ASSERT_TRUE(a.getNotifyCallback(&notify, &argument));
  EXPECT_TRUE(b.attachSharedObjectPeer(false, start, length, capacity, data, notify, argument));
}

// A listener that runs each message inside its depth and conversation, as a
// binding does, and hands it to the test's handler.
class Serving : public ResponseListener {
 public:
  // The message and its field n (read once: fields are read in order).
  using Handler = std::function<void(STPReceivedMessage *, int)>;
  Serving(STPTransport *t, Handler handler) : t_(t), handler_(std::move(handler)) {}
  bool handleMessage(STPReceivedMessage *m, bool) override {
    if (!t_->canDeliver(m)) return false;
    const int n = m->readAsciiInt("n");
    seen.push_back(n);
    incrementMessageDepth();
    pushConversation(static_cast<int32_t>(m->conversation), static_cast<int32_t>(m->depth),
                     static_cast<int32_t>(m->flags));
    handler_(m, n);
    popConversation();
    decrementMessageDepth();
    return true;
  }
  const char *getName() override { return "serving"; }
  const char *getMessageName(STPReceivedMessage *) override { return nullptr; }
  std::vector<int> seen;

 private:
  STPTransport *t_;
  Handler handler_;
};

void reply(STPTransport *t, STPReceivedMessage *to, int32_t value) {
  std::unique_ptr<STPMessage> r(t->newReply(to->toRN, to->fromRN, to->sequence, 0));
  r->writeAsciiInt("v", value);
  EXPECT_NE(t->sendMessageNoWait(r.get(), 1, nullptr), 0u);
}

std::unique_ptr<STPMessage> request(STPTransport *t, int32_t fromRN, int32_t toRN, int32_t n) {
  std::unique_ptr<STPMessage> m(t->newRequest(fromRN, toRN, STP_TYPE_ASCII, 0, STP_FLAG_REPLY_WANTED));
  m->writeAsciiInt("n", n);
  return m;
}

// Host side A asks the module side B; B, while handling it, asks A in turn
// and waits, and A answers inside B's notify call; then B answers. Every
// answer is found without a single wait step, and each reader left the
// writer's start and length at 0.
TEST(StpTransportPeer, CoupledTransportsExchangeBothWaysReentrantly) {
  OwnedTransport a, b;
  couple(*a, *b);
  EXPECT_TRUE(a->isSharedObject());
  EXPECT_TRUE(a->isConnected());
  Serving aSide(a.get(), [&](STPReceivedMessage *m, int n) { reply(a.get(), m, 100 + n); });
  int nestedAnswer = -1, nestedWaits = -1;
  Serving bSide(b.get(), [&](STPReceivedMessage *m, int n) {
    auto ask = request(b.get(), 2, 1, 7);
    uint32_t seq = b->sendMessage(ask.get(), nullptr, nullptr);
    ASSERT_NE(seq, 0u);
    stptest::ScriptedHandler handler(0);
    std::unique_ptr<STPReceivedMessage> answer(b->awaitResponse(seq, &handler, nullptr, nullptr));
    ASSERT_TRUE(answer);
    nestedAnswer = answer->readAsciiInt("v");
    nestedWaits = handler.waits;
    reply(b.get(), m, 200 + n);
  });
  a->addListener(2, 1, &aSide, STP_TYPE_ASCII);
  b->addListener(1, 2, &bSide, STP_TYPE_ASCII);

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    auto m = request(a.get(), 1, 2, round);
    uint32_t seq = a->sendMessage(m.get(), nullptr, nullptr);
    ASSERT_NE(seq, 0u);
    stptest::ScriptedHandler handler(0);
    std::unique_ptr<STPReceivedMessage> answer(a->awaitResponse(seq, &handler, nullptr, nullptr));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->readAsciiInt("v"), 200 + round);
    EXPECT_EQ(handler.waits, 0);
    EXPECT_EQ(nestedAnswer, 107);
    EXPECT_EQ(nestedWaits, 0);
    for (STPTransport *t : {a.get(), b.get()}) {
      EXPECT_EQ(Access::sendBuffer(*t).start, 0);
      EXPECT_EQ(Access::sendBuffer(*t).length, 0);
      EXPECT_EQ(Access::receiveBuffer(*t).length, 0);
    }
    stptest::expectBalanced();
  }
  EXPECT_EQ(bSide.seen, (std::vector<int>{1, 2}));
  EXPECT_EQ(aSide.seen, (std::vector<int>{7, 7}));
}

// Without notify functions (linkPeers), packets wait in the writer's buffer,
// a later one behind the earlier; the reader takes all in one read when it
// services its side and zeroes the writer's start and length.
TEST(StpTransportPeer, ReaderTakesEveryWaitingPacketInOneReadAndZeroesTheWords) {
  OwnedTransport a, b;
  ASSERT_TRUE(STPTransport::linkPeers(a.get(), b.get()));
  RecordingListener listener;
  b->addListener(1, 2, &listener, STP_TYPE_ASCII);
  for (int n = 1; n <= 3; ++n) {
    auto m = request(a.get(), 1, 2, n);
    EXPECT_NE(a->sendMessageNoWait(m.get(), 1, nullptr), 0u);
  }
  const int32_t queued = Access::sendBuffer(*a).length;
  EXPECT_GT(queued, 0);
  EXPECT_TRUE(b->wantsRead());
  EXPECT_TRUE(listener.seen.empty());
  STPTransportError error = {"x", 9};
  b->serviceOnce(10000, &error);
  EXPECT_EQ(error.code, 0);
  EXPECT_EQ(listener.sequences(), (std::vector<uint32_t>{2, 3, 4}));
  EXPECT_EQ(Access::sendBuffer(*a).start, 0);
  EXPECT_EQ(Access::sendBuffer(*a).length, 0);
  EXPECT_FALSE(b->wantsRead());
  // Nothing written: the pass reads nothing and changes nothing.
  b->serviceOnce(10000, &error);
  EXPECT_EQ(error.code, 0);
  EXPECT_EQ(listener.seen.size(), 3u);
  EXPECT_FALSE(a->wantsWrite());  // nothing to write in this mode
  a->handleWrite(nullptr);
  EXPECT_EQ(a->getError()->code, 0);
}

// The writer's buffer grows (and moves) while the reader has not read; the
// reader follows the data pointer word and gets every byte.
TEST(StpTransportPeer, GrownWriterBufferIsReadThroughItsNewDataPointer) {
  OwnedTransport a, b;
  ASSERT_TRUE(STPTransport::linkPeers(a.get(), b.get()));
  std::vector<int> values;
  RecordingListener reading([&](STPReceivedMessage *m, bool) {
    values.push_back(m->readAsciiInt("n"));
    return true;
  });
  b->addListener(1, 2, &reading, STP_TYPE_ASCII);
  char *const before = Access::sendBuffer(*a).data;
  const std::string filler(3000, 'f');
  for (int n = 0; n < 40; ++n) {
    auto m = request(a.get(), 1, 2, n);
    m->writeAsciiString("fill", filler.c_str());
    a->sendMessageNoWait(m.get(), 1, nullptr);
  }
  EXPECT_GT(Access::sendBuffer(*a).length, STPTransport::kDefaultCapacity);
  EXPECT_NE(Access::sendBuffer(*a).data, before);
  b->serviceOnce(10000, nullptr);
  ASSERT_EQ(values.size(), 40u);
  for (int n = 0; n < 40; ++n) EXPECT_EQ(values[static_cast<size_t>(n)], n);
  EXPECT_EQ(Access::sendBuffer(*a).length, 0);
}

// The reader's receive buffer grows to n + 2 x pending + its initial
// capacity when the peer's bytes do not fit behind what it holds.
TEST(StpTransportPeer, ReceiveBufferGrowsByTheReadersRule) {
  PeerTransport t;
  RecordingListener listener;
  t->addListener(1, 2, &listener, STP_TYPE_ASCII);
  Words w;
  std::vector<char> first = stptest::packet(w, "msg ");
  w.sequence = 3;
  std::vector<char> big = stptest::packet(w, std::string(40000, 'b').c_str());
  std::vector<char> bytes = first;
  stptest::append(bytes, big);
  // The first packet and 30 bytes of the second.
  const int32_t part = static_cast<int32_t>(first.size()) + 30;
  t.peer.data = bytes.data();
  t.peer.length = part;
  t->serviceOnce(0, nullptr);
  EXPECT_EQ(listener.sequences(), (std::vector<uint32_t>{2}));
  EXPECT_EQ(Access::receiveBuffer(*t).length, 30);
  EXPECT_EQ(Access::receiveBuffer(*t).capacity, STPTransport::kDefaultCapacity);
  // The rest, from the peer's start offset.
  t.peer.start = part;
  t.peer.length = static_cast<int32_t>(bytes.size()) - part;
  const int32_t n = t.peer.length;
  t->serviceOnce(0, nullptr);
  EXPECT_EQ(listener.sequences(), (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(Access::receiveBuffer(*t).capacity, n + 2 * 30 + STPTransport::kDefaultCapacity);
  EXPECT_EQ(t.peer.start, 0);
  EXPECT_EQ(t.peer.length, 0);
}

// The peer's words come from another program: a negative length or start,
// or no data with bytes to take, closes the connection as an invalid packet
// and nothing is read. The capacity word is never consulted.
TEST(StpTransportPeer, InvalidPeerWordsCloseTheConnection) {
  struct Case {
    const char *what;
    int32_t start, length;
    bool data;
  };
  const Case cases[] = {
      {"negative length", 0, -8, true},
      {"most negative length", 0, INT_MIN, true},
      {"negative start", -4, 8, true},
      {"no data with bytes", 0, 8, false},
  };
  std::vector<char> bytes = stptest::packet(Words{}, "msg ");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    OwnedTransport t;
    PeerWords peer;
    peer.attach(*t);
    RecordingListener listener;
    t->addListener(1, 2, &listener, STP_TYPE_ASCII);
    peer.start = c.start;
    peer.length = c.length;
    peer.data = c.data ? bytes.data() : nullptr;
    STPTransportError error = {"", 0};
    t->serviceOnce(0, &error);
    EXPECT_EQ(error.code, 1);
    EXPECT_STREQ(error.message, kInvalidPacket);
    EXPECT_FALSE(t->isConnected());
    EXPECT_TRUE(t->isSharedObject());  // a close keeps the mode and the cells
    EXPECT_TRUE(listener.seen.empty());
    EXPECT_EQ(Access::receiveBuffer(*t).length, 0);
  }
  // Capacity words a host does not maintain do not matter.
  for (int32_t capacity : {0, -1, 3}) {
    OwnedTransport t;
    PeerWords peer;
    peer.attach(*t);
    RecordingListener listener;
    t->addListener(1, 2, &listener, STP_TYPE_ASCII);
    peer.capacity = capacity;
    peer.data = bytes.data();
    peer.length = static_cast<int32_t>(bytes.size());
    STPTransportError error = {"", 0};
    t->serviceOnce(0, &error);
    EXPECT_EQ(error.code, 0);
    EXPECT_EQ(listener.seen.size(), 1u);
    EXPECT_EQ(peer.capacity, capacity);
  }
}

TEST(StpTransportPeer, LoopbackPairNeedsBothOutsAndServicesItsWayAcross) {
  STPTransport *first = nullptr, *second = nullptr;
  EXPECT_FALSE(STPTransport::createLoopbackPair(&first, nullptr));
  EXPECT_FALSE(STPTransport::createLoopbackPair(nullptr, &second));
  EXPECT_FALSE(STPTransport::anyTransportExists());
  EXPECT_FALSE(STPTransport::linkPeers(nullptr, nullptr));
  ASSERT_TRUE(STPTransport::createLoopbackPair(&first, &second));
  EXPECT_TRUE(first->isConnected() && second->isConnected());
  EXPECT_TRUE(first->isSharedObject() && second->isSharedObject());
  EXPECT_EQ(Access::sendBuffer(*first).capacity, 32768);
  // No notify functions: the peer's notify cell is empty, each side reads
  // when serviced.
  RecordingListener one, two;
  first->addListener(2, 1, &one, STP_TYPE_ASCII);
  second->addListener(1, 2, &two, STP_TYPE_ASCII);
  auto m = request(first, 1, 2, 1);
  first->sendMessageNoWait(m.get(), 1, nullptr);
  auto back = request(second, 2, 1, 2);
  second->sendMessageNoWait(back.get(), 1, nullptr);
  EXPECT_TRUE(one.seen.empty() && two.seen.empty());
  second->serviceOnce(0, nullptr);
  first->serviceOnce(0, nullptr);
  EXPECT_EQ(one.seen.size(), 1u);
  EXPECT_EQ(two.seen.size(), 1u);
  // A close ends the connection but keeps the mode.
  first->close(nullptr);
  EXPECT_FALSE(first->isConnected());
  EXPECT_TRUE(first->isSharedObject());
  EXPECT_EQ(first->getSocket(), -1);
  STPTransportError error = {"", 0};
  first->serviceOnce(0, &error);
  EXPECT_EQ(error.code, 1);
  EXPECT_STREQ(error.message, "[serviceOnce]: not bound and not listening.");
  first->release();
  second->release();
  EXPECT_FALSE(STPTransport::anyTransportExists());
}

TEST(StpTransportPeer, InProcessTransportHasNoAddresses) {
  PeerTransport t;
  EXPECT_EQ(t->getPeerAddress(false), nullptr);
  EXPECT_EQ(t->getLocalAddress(true), nullptr);
  EXPECT_EQ(t->getPeerHostAddress(false), nullptr);
  EXPECT_EQ(t->getSocket(), -1);
}

// --- Registry ---------------------------------------------------------------------------------

TEST(StpTransportRegistry, IdsCountUpAndAreNeverReused) {
  auto *a = new STPTransport;
  auto *b = new STPTransport;
  const int32_t idA = a->getRegistryId();
  EXPECT_GE(idA, 1);
  EXPECT_EQ(b->getRegistryId(), idA + 1);
  EXPECT_EQ(findTransportById(idA), a);
  EXPECT_EQ(findTransportById(idA + 1), b);
  EXPECT_EQ(findTransportById(idA), a);  // from the cache or the map alike
  a->release();
  b->release();
  EXPECT_FALSE(STPTransport::anyTransportExists());
  auto *c = new STPTransport;
  EXPECT_EQ(c->getRegistryId(), idA + 2);
  EXPECT_EQ(findTransportById(idA), nullptr);
  EXPECT_EQ(findTransportById(idA + 1), nullptr);
  EXPECT_EQ(findTransportById(0), nullptr);
  EXPECT_EQ(findTransportById(-1), nullptr);
  c->release();
}

// The cache must not answer for a transport that is gone.
TEST(StpTransportRegistry, DestroyedTransportIsNotFoundEvenWhenCached) {
  OwnedTransport keep;  // the registry stays non-empty
  auto *t = new STPTransport;
  const int32_t id = t->getRegistryId();
  ASSERT_EQ(findTransportById(id), t);  // now cached
  t->release();
  EXPECT_EQ(findTransportById(id), nullptr);
  EXPECT_EQ(findTransportById(keep->getRegistryId()), keep.get());
}

TEST(StpTransportRegistry, NotifyCallbackIsNotifyTransportWithTheId) {
  OwnedTransport t;
  void (*notify)(int) = nullptr;
  int argument = 0;
  EXPECT_TRUE(t->getNotifyCallback(&notify, &argument));
  EXPECT_EQ(notify, &notifyTransport);
  EXPECT_EQ(argument, t->getRegistryId());
  EXPECT_TRUE(t->getNotifyCallback(nullptr, nullptr));
}

// The host's notify reaches the transport by its id and delivers at once;
// an unknown or dead id does nothing.
TEST(StpTransportRegistry, NotifyReadsTheRegisteredTransportAndIgnoresOtherIds) {
  PeerTransport t;
  RecordingListener listener;
  t->addListener(1, 2, &listener, STP_TYPE_ASCII);
  std::vector<char> bytes = stptest::packet(Words{}, "msg ");
  t.peer.data = bytes.data();
  t.peer.length = static_cast<int32_t>(bytes.size());
  notifyTransport(t->getRegistryId() + 1000);
  notifyTransport(-1);
  EXPECT_TRUE(listener.seen.empty());
  EXPECT_EQ(t.peer.length, static_cast<int32_t>(bytes.size()));
  auto *gone = new STPTransport;
  const int32_t goneId = gone->getRegistryId();
  gone->release();
  notifyTransport(goneId);
  EXPECT_TRUE(listener.seen.empty());
  notifyTransport(t->getRegistryId());
  EXPECT_EQ(listener.seen.size(), 1u);
  EXPECT_EQ(t.peer.length, 0);
}

// --- Waiting on a silent peer ----------------------------------------------------------------------

std::vector<uint32_t> g_sleeps;
int32_t g_tick = 0;
std::function<void()> g_onSleep;
void recordSleep(uint32_t ms) {
  g_sleeps.push_back(ms);
  g_tick += static_cast<int32_t>(ms);
  if (g_onSleep) g_onSleep();
}
int32_t fakeTick() { return g_tick; }

class StpTransportPeerWait : public ::testing::Test {
 protected:
  void SetUp() override {
    g_sleeps.clear();
    g_tick = 1000;
    g_onSleep = nullptr;
    plat_process_table()->sleep_ms = recordSleep;
    plat_clock_table()->tick_ms = fakeTick;
  }
  void TearDown() override {
    g_onSleep = nullptr;
    plat_process_reset();
    plat_clock_reset();
  }
};

// Passes that find nothing return at once for a while, then each sleeps a
// short time (never longer than the pass may take); bytes from the peer or
// a new packet sent put the count back.
TEST_F(StpTransportPeerWait, EmptyPassesBackOffToShortSleeps) {
  PeerTransport t;
  for (int i = 0; i < STPTransport::kPeerSpinPasses; ++i) t->serviceOnce(10000, nullptr);
  EXPECT_TRUE(g_sleeps.empty());
  t->serviceOnce(0, nullptr);  // a pass of no time never sleeps
  EXPECT_TRUE(g_sleeps.empty());
  t->serviceOnce(10000, nullptr);
  t->serviceOnce(10000, nullptr);
  EXPECT_EQ(g_sleeps, (std::vector<uint32_t>{1, 1}));

  std::vector<char> bytes = stptest::packet(Words{}, "msg ");
  t.peer.data = bytes.data();
  t.peer.length = static_cast<int32_t>(bytes.size());
  t->serviceOnce(10000, nullptr);
  EXPECT_EQ(Access::emptyPeerPasses(*t), 0);
  EXPECT_EQ(g_sleeps.size(), 2u);

  for (int i = 0; i <= STPTransport::kPeerSpinPasses; ++i) t->serviceOnce(10000, nullptr);
  EXPECT_EQ(g_sleeps.size(), 3u);
  auto m = request(t.get(), 2, 1, 1);
  EXPECT_NE(t->enqueueMessage(m.get()), 0u);
  t->serviceOnce(10000, nullptr);
  EXPECT_EQ(g_sleeps.size(), 3u);
}

// A wait with a time-limited handler ends at its limit instead of reading
// the silent peer for ever.
TEST_F(StpTransportPeerWait, TimeoutHandlerEndsTheWaitAtItsLimit) {
  PeerTransport t;
  auto m = request(t.get(), 2, 1, 1);
  uint32_t seq = t->sendMessage(m.get(), nullptr, nullptr);
  ASSERT_NE(seq, 0u);
  TimeoutSTPRetryHandler handler(t.get(), 50);
  STPTransportError error = {"", 0};
  EXPECT_EQ(t->awaitResponse(seq, &handler, nullptr, &error), nullptr);
  EXPECT_EQ(error.code, 7);
  EXPECT_STREQ(error.message, "[awaitResponse]: reached timeout while waiting to receive response");
  // The spin passes cost no time; the limit is reached by 1 ms sleeps.
  EXPECT_EQ(g_tick, 1000 + 50);
  EXPECT_EQ(g_sleeps.size(), 50u);
  stptest::expectBalanced();
}

// Without a handler a wait sleeps between passes until the peer (say, the
// host's other thread) answers, within its bound (kUnansweredWaitMs).
TEST_F(StpTransportPeerWait, WaitWithoutHandlerSleepsUntilThePeerAnswers) {
  PeerTransport t;
  auto m = request(t.get(), 2, 1, 1);
  uint32_t seq = t->sendMessage(m.get(), nullptr, nullptr);
  std::vector<char> answer = stptest::packet(testsupport::replyWords(seq), "v:0x5 ");
  g_onSleep = [&] {
    if (g_sleeps.size() == 5) {
      t.peer.data = answer.data();
      t.peer.length = static_cast<int32_t>(answer.size());
    }
  };
  STPTransportError error = {"", 9};
  std::unique_ptr<STPReceivedMessage> r(t->awaitResponse(seq, nullptr, nullptr, &error));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->readAsciiInt("v"), 5);
  EXPECT_EQ(error.code, 0);
  EXPECT_EQ(g_sleeps, (std::vector<uint32_t>(5, 1)));
  stptest::expectBalanced();
}

// --- serviceFirst -------------------------------------------------------------------------------------

TEST(StpTransportServiceFirst, ServicesEveryTransportOfTheSetAndRefusesADeadOne) {
  STPTransport *a = nullptr, *b = nullptr;
  ASSERT_TRUE(STPTransport::createLoopbackPair(&a, &b));
  OwnedTransport c, d;
  ASSERT_TRUE(STPTransport::linkPeers(c.get(), d.get()));
  RecordingListener onB, onD;
  b->addListener(1, 2, &onB, STP_TYPE_ASCII);
  d->addListener(1, 2, &onD, STP_TYPE_ASCII);
  auto m1 = request(a, 1, 2, 1);
  a->sendMessageNoWait(m1.get(), 1, nullptr);
  auto m2 = request(c.get(), 1, 2, 2);
  c->sendMessageNoWait(m2.get(), 1, nullptr);
  PtrList<STPTransport *> set;
  set.append(b);
  set.append(d.get());
  STPTransportError error = {"x", 9};
  STPTransport::serviceFirst(10000, set, &error);
  EXPECT_EQ(error.code, 0);
  EXPECT_EQ(onB.seen.size(), 1u);
  EXPECT_EQ(onD.seen.size(), 1u);
  // A dead transport in the set.
  OwnedTransport dead;
  set.append(dead.get());
  STPTransport::serviceFirst(0, set, &error);
  EXPECT_EQ(error.code, 1);
  EXPECT_STREQ(error.message, "[serviceFirst]: not bound and not listening.");
  set.clear();
  a->release();
  b->release();
}

}  // namespace
