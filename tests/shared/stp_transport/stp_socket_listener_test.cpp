// STP socket listener: its slots answered by the transport, the event loop
// servicing transports over loopback sockets (accept, then negotiation with
// the loop as the only wait), an in-process transport serviced without a
// socket wait, a dead transport unregistered, and a listener made after the
// global notifier was destroyed.
#include "shared/stp_transport/stp_socket_listener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "shared/libcxxutil/ut_idle.h"
#include "shared/stp_transport/stp_retryhandler.h"
#include "shared/stp_transport/stp_specclass_test_support.h"
#include "support/fresh_process.h"

namespace {

using namespace stptest;

bool registered(SocketListener *listener) {
  IdleNotifier *notifier = IdleNotifier::existingGlobal();
  return notifier && notifier->socketTable().holds(listener);
}

// Turns of the global loop until done() holds, at most limit of them.
template <typename Done>
bool loopUntil(Done done, int limit = 200, int stepMs = 10) {
  for (int i = 0; i < limit && !done(); ++i) IdleNotifier::getGlobal()->runRetryPass(stepMs);
  return done();
}

TEST(STPSocketListener, SlotsAnswerFromAConnectedTransport) {
  OwnedTransport t;
  SocketLink link(*t);
  const int32_t refs = t->getRefCount();
  {
    STPSocketListener listener(t.get());
    EXPECT_EQ(t->getRefCount(), refs + 1);
    EXPECT_EQ(listener.getTransport(), t.get());
    EXPECT_TRUE(registered(&listener));
    EXPECT_TRUE(listener.usesSocket());
    EXPECT_EQ(listener.socket(), t->getSocket());
    EXPECT_GE(listener.socket(), 0);
    EXPECT_EQ(listener.wantsRead(), t->wantsRead());
    EXPECT_FALSE(listener.wantsWrite());
    EXPECT_FALSE(listener.wantsExcept());
    EXPECT_FALSE(listener.hasPending());
    EXPECT_FALSE(listener.isDead());
    EXPECT_FALSE(listener.restoreBlocking());
  }
  // The destructor unregistered and gave the reference back.
  EXPECT_EQ(t->getRefCount(), refs);
  EXPECT_EQ(IdleNotifier::getGlobal()->socketTable().count, 0);
}

TEST(STPSocketListener, LoopReadsWritesAndDeliversOverLoopback) {
  OwnedTransport t;
  SocketLink link(*t);
  STPSocketListener listener(t.get());
  RecordingListener seen;
  t->addListener(1, 2, &seen, STP_TYPE_ASCII);

  // Bytes from the peer: the loop reads and delivers them.
  Words w;
  w.fromRN = 1;
  w.toRN = 2;
  w.sequence = 9;
  w.flags = STP_FLAG_ONE_WAY;
  link.send(packet(w, "msg "));
  ASSERT_TRUE(loopUntil([&] { return !seen.seen.empty(); }));
  EXPECT_EQ(seen.sequences(), (std::vector<uint32_t>{9}));

  // Queued output: the listener wants to write, and the loop writes it.
  std::unique_ptr<STPMessage> m(t->newRequest(2, 1, STP_TYPE_ASCII, 0, STP_FLAG_ONE_WAY));
  m->writeAsciiWord("hello");
  ASSERT_NE(t->enqueueMessage(m.get()), 0u);
  EXPECT_TRUE(listener.wantsWrite());
  std::vector<char> got;
  ASSERT_TRUE(loopUntil([&] {
    std::vector<char> more = link.drain();
    got.insert(got.end(), more.begin(), more.end());
    return !t->hasPendingOutput() && got.size() >= static_cast<size_t>(STP_HEADER_SIZE);
  }));
  EXPECT_FALSE(listener.wantsWrite());
  int32_t h = 0, b = 0;
  ASSERT_EQ(stpFrame(got.data(), static_cast<int64_t>(got.size()), &h, &b), STP_FRAME_COMPLETE);
  EXPECT_EQ(bodyText(got.data(), h, b), "hello ");
}

const STPMessageSpec kLeftReceive[] = {{"ping", "", 0, STP_SPEC_REPLY_EXPECTED}};
const STPMessageSpec kRightReceive[] = {{"pong", "", 0, STP_SPEC_REPLY_EXPECTED}};

TEST(STPSocketListener, AcceptThenNegotiateWithTheLoopAsTheOnlyWait) {
  int port = 0;
  STPTransportError error = {"", 0};
  int listenSocket = STPTransport::getEphemeralListenSocket(&port, &error, true);
  ASSERT_GE(listenSocket, 0) << error.message;
  OwnedTransport server;
  server->startListenOnFD(listenSocket, &error);
  ASSERT_EQ(error.code, 0) << error.message;
  STPSocketListener serverListener(server.get());
  EXPECT_TRUE(serverListener.usesSocket());
  EXPECT_EQ(serverListener.socket(), listenSocket);

  OwnedTransport client;
  client->connect("127.0.0.1", port, &error);
  ASSERT_EQ(error.code, 0) << error.message;
  STPSocketListener clientListener(client.get());

  // The loop sees the listen socket readable: the accept is pending, and
  // tryAccept takes the client.
  ASSERT_TRUE(loopUntil([&] { return Access::acceptPending(*server); }));
  EXPECT_TRUE(server->isListening());
  ASSERT_TRUE(server->tryAccept(true, &error)) << error.message;
  EXPECT_TRUE(server->isConnected());
  EXPECT_TRUE(serverListener.usesSocket());
  EXPECT_EQ(serverListener.socket(), server->getSocket());

  Owned<TestBinding> left(new TestBinding("TestGroup", kLeftReceive, 1, kRightReceive, 1));
  Owned<TestBinding> right(new TestBinding("TestGroup", kRightReceive, 1, kLeftReceive, 1));
  left->setTransport(server.get(), 2, 1, 0);
  right->setTransport(client.get(), 1, 2, 0);
  right->setRole("client");
  // Right's table is only queued; the loop inside left's wait writes it.
  ASSERT_TRUE(right->sendNegotiate(false, nullptr, &error));
  IdleConnRetryHandler leftWait(left.get(), 5000, 10);
  left->negotiate(&leftWait, &error);
  EXPECT_EQ(error.code, 0) << error.message;
  EXPECT_TRUE(left->isNegotiated());
  IdleConnRetryHandler rightWait(right.get(), 5000, 10);
  right->awaitTags(&rightWait, &error);
  EXPECT_EQ(error.code, 0) << error.message;
  EXPECT_TRUE(right->isNegotiated());
  EXPECT_STREQ(left->getPeerName(), "client");
  EXPECT_STREQ(right->getPeerName(), "server");
}

TEST(STPSocketListener, InProcessTransportIsServicedWithoutASocketWait) {
  CoupledPair pair(false);
  STPSocketListener listener(pair.first.get());
  EXPECT_FALSE(listener.usesSocket());
  EXPECT_FALSE(listener.wantsRead());  // the peer's buffer is empty
  RecordingListener seen;
  pair.first->addListener(1, 2, &seen, STP_TYPE_ASCII);

  std::unique_ptr<STPMessage> m(pair.second->newRequest(1, 2, STP_TYPE_ASCII, 0, STP_FLAG_ONE_WAY));
  m->writeAsciiWord("msg");
  ASSERT_NE(pair.second->sendMessageNoWait(m.get(), 0, nullptr), 0u);
  EXPECT_TRUE(listener.wantsRead());  // bytes in the peer's buffer

  // A pass with a long wait returns at once: the wanted read counts as
  // ready without a socket, and handleRead copies the peer's bytes in.
  const auto before = std::chrono::steady_clock::now();
  IdleNotifier::getGlobal()->runRetryPass(5000);
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_LT(took, std::chrono::milliseconds(2000));
  EXPECT_EQ(seen.seen.size(), 1u);
  EXPECT_FALSE(listener.wantsRead());
}

TEST(STPSocketListener, DeadTransportIsUnregisteredByTheNextDispatch) {
  struct Case {
    const char *label;
    bool peerCloses;  // else the transport is closed here
  } cases[] = {{"peer closed the socket", true}, {"transport closed", false}};
  for (const Case &c : cases) {
    OwnedTransport t;
    SocketLink link(*t);
    STPSocketListener listener(t.get());
    ASSERT_TRUE(registered(&listener)) << c.label;
    if (c.peerCloses) {
      closeSocket(link.sockets.server, true);
      link.sockets.server = -1;
      ASSERT_TRUE(loopUntil([&] { return t->isDead(); })) << c.label;
    } else {
      t->close(nullptr);
    }
    EXPECT_TRUE(listener.isDead()) << c.label;
    EXPECT_FALSE(listener.usesSocket()) << c.label;
    ASSERT_TRUE(loopUntil([&] { return !registered(&listener); }, 3, 0)) << c.label;
    // The object and its reference stay until the owner deletes it.
    EXPECT_EQ(listener.getTransport(), t.get());
    EXPECT_GE(t->getRefCount(), 2);
  }
}

TEST(STPSocketListener, UnregisteringTwiceIsHarmless) {
  OwnedTransport t;
  SocketLink link(*t);
  auto *listener = new STPSocketListener(t.get());
  listener->handleDead();
  EXPECT_FALSE(registered(listener));
  listener->handleDead();
  delete listener;
  EXPECT_EQ(t->getRefCount(), 1);
}

TEST(STPSocketListener, AfterTheGlobalNotifierIsGoneItRegistersNowhere) {
  QVR_IN_FRESH_PROCESS({
    delete IdleNotifier::getGlobal();
    ASSERT_EQ(IdleNotifier::getGlobal(), nullptr);
    OwnedTransport t;
    {
      STPSocketListener listener(t.get());
      EXPECT_EQ(t->getRefCount(), 2);
      listener.handleDead();
      EXPECT_EQ(IdleNotifier::existingGlobal(), nullptr);
    }
    EXPECT_EQ(t->getRefCount(), 1);
    EXPECT_EQ(IdleNotifier::getGlobal(), nullptr);
  });
}

}  // namespace
