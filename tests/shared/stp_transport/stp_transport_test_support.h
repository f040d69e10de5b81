// Helpers of the transport tests: access to a transport's buffers and lists,
// real links (a loopback TCP connection, an in-process peer's words),
// packets as bytes, recording listeners, a scripted retry handler, and the
// owned transport.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/net.h"
#include "platform/poll.h"
#include "shared/libcxxutil/ut_retryhandler.h"
#include "shared/stp_transport/stp_conversation.h"
#include "shared/stp_transport/stp_message.h"
#include "shared/stp_transport/stp_transport.h"
#include "support/stp_packets.h"

// What the tests read and set inside a transport: its buffers, lists and
// counters. The link itself is attached through the transport's own
// operations (bindFD, startListenOnFD, attachSharedObjectPeer; see the
// helpers below).
struct STPTransportTestAccess {
  static STPTransportBuffer &sendBuffer(STPTransport &t) { return t.sendBuffer_; }
  static STPTransportBuffer &receiveBuffer(STPTransport &t) { return t.receiveBuffer_; }
  static bool acceptPending(const STPTransport &t) { return t.acceptPending_; }
  static bool needMoreInput(const STPTransport &t) { return t.needMoreInput_; }
  static int32_t owedPadding(const STPTransport &t) { return t.owedPadding_; }
  static int32_t responseCount(const STPTransport &t) { return t.responses_.count; }
  static int32_t requestCount(const STPTransport &t) { return t.requests_.count; }
  static int32_t deferredCount(const STPTransport &t) { return t.deferred_.count; }
  static int32_t syncCount(const STPTransport &t) { return t.syncs_.count; }
  static int32_t awaitedCount(const STPTransport &t) { return t.awaited_.count(); }
  static int32_t blockedByCount(const STPTransport &t) { return t._forwarding_blocked_by_set.count(); }
  static int32_t blockingCount(const STPTransport &t) { return t._forwarding_blocking_set.count(); }
  static uint32_t sequenceCounter(const STPTransport &t) { return t.sequence_.current(); }
  static void setSequenceCounter(STPTransport &t, uint32_t value) { t.sequence_.set(value); }
  static int32_t emptyPeerPasses(const STPTransport &t) { return t.peerLink_.emptyPasses(); }
  // A request of that sequence number counts as sent and its call as not
  // yet ended, so that its reply is kept (tests that feed replies as bytes).
  static void setInFlight(STPTransport &t, uint32_t sequence) { t.inFlight_.insert(static_cast<int>(sequence)); }
  static int32_t inFlightCount(const STPTransport &t) { return t.inFlight_.count(); }
  // What a buffer that a write or a pass has emptied keeps.
  static void shrinkEmptied(STPTransportBuffer &buffer) { STPTransport::shrinkEmptied(buffer); }
};

namespace stptest {

using Access = STPTransportTestAccess;

// A transport released when the test ends (unless released before).
class OwnedTransport {
 public:
  explicit OwnedTransport(int32_t capacity = STPTransport::kDefaultCapacity) : t_(new STPTransport(capacity)) {}
  ~OwnedTransport() {
    if (t_) t_->release();
  }
  OwnedTransport(const OwnedTransport &) = delete;
  OwnedTransport &operator=(const OwnedTransport &) = delete;
  STPTransport *operator->() const { return t_; }
  STPTransport &operator*() const { return *t_; }
  STPTransport *get() const { return t_; }
  // The test released the last reference itself.
  void forget() { t_ = nullptr; }

 private:
  STPTransport *t_;
};

// Both ends of a TCP connection on the loopback address, made with the
// transport's own socket helpers; the ends still held are closed at the end.
struct SocketPair {
  SocketPair() {
    int port = 0;
    STPTransportError error = {"", 0};
    int listener = STPTransport::getEphemeralListenSocket(&port, &error, true);
    EXPECT_GE(listener, 0);
    EXPECT_EQ(error.code, 0) << error.message;
    client = connectToServer("127.0.0.1", port, &error);
    EXPECT_GE(client, 0) << error.message;
    server = acceptClient(listener, true, &error);
    EXPECT_GE(server, 0) << error.message;
  }
  ~SocketPair() {
    closeSocket(client, true);
    closeSocket(server, true);
  }
  SocketPair(const SocketPair &) = delete;
  SocketPair &operator=(const SocketPair &) = delete;
  // The end handed to a transport, which then owns it.
  int give() {
    int s = client;
    client = -1;
    return s;
  }
  int client = -1;
  int server = -1;
};

// A transport connected over a real socket; the test holds the other end
// (remote), on which it reads what the transport sent and writes what it
// should receive.
struct SocketLink {
  explicit SocketLink(STPTransport &t) {
    STPTransportError error = {"", 0};
    t.bindFD(sockets.give(), &error);
    EXPECT_EQ(error.code, 0) << error.message;
    EXPECT_TRUE(t.isConnected());
  }
  int remote() const { return sockets.server; }
  // Everything that has arrived at the remote end so far (the transport's
  // socket is non-blocking, the remote one is read without waiting).
  std::vector<char> drain() {
    std::vector<char> got;
    char chunk[65536];
    for (;;) {
      plat_pollfd fd = {sockets.server, PLAT_POLLIN, 0};
      if (plat_poll(&fd, 1, 0) <= 0) break;
      int64_t n = plat_net_recv(sockets.server, chunk, sizeof chunk);
      if (n <= 0) break;
      got.insert(got.end(), chunk, chunk + n);
    }
    return got;
  }
  void send(const std::vector<char> &bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      int64_t n = plat_net_send(sockets.server, bytes.data() + at, bytes.size() - at);
      ASSERT_GT(n, 0);
      at += static_cast<size_t>(n);
    }
  }
  SocketPair sockets;
};

// The four words of a peer's send buffer that a transport in in-process mode
// reads; a peer that never writes keeps the transport connected without
// socket.
struct PeerWords {
  int32_t start = 0;
  int32_t length = 0;
  int32_t capacity = 0;
  char *data = nullptr;
  void attach(STPTransport &t, void (*notify)(int) = nullptr, int argument = 0) {
    EXPECT_TRUE(t.attachSharedObjectPeer(false, &start, &length, &capacity, &data, notify, argument));
  }
};

// A transport of the test's own with such a peer attached, no notify.
struct PeerTransport : OwnedTransport {
  PeerTransport() { peer.attach(**this); }
  PeerWords peer;
};

// Packets as bytes (support/stp_packets.h).
using Words = testsupport::StpWords;
using testsupport::packet;
using testsupport::rawPacket;

inline void append(std::vector<char> &to, const std::vector<char> &bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

inline void feed(STPTransport &t, const std::vector<char> &bytes) {
  ASSERT_TRUE(t.appendReceived(bytes.data(), static_cast<int32_t>(bytes.size())));
}

// A received message built from a finished packet.
inline STPReceivedMessage *received(const Words &w, const char *body = "msg ") {
  std::vector<char> bytes = packet(w, body);
  int32_t h = static_cast<int32_t>(stpReadHeaderWord(bytes.data(), STP_WORD_HEADER_SIZE));
  int32_t b = static_cast<int32_t>(stpReadHeaderWord(bytes.data(), STP_WORD_BODY_SIZE));
  return new STPReceivedMessage(bytes.data(), h, b);
}

// One call a listener saw.
struct Seen {
  uint32_t sequence;
  bool exclusive;
};

// A listener that records every message and answers what the action says
// (true without one).
class RecordingListener : public ResponseListener {
 public:
  using Action = std::function<bool(STPReceivedMessage *, bool)>;
  explicit RecordingListener(Action action = nullptr) : action_(std::move(action)) {}
  bool handleMessage(STPReceivedMessage *message, bool exclusive) override {
    seen.push_back({message->sequence, exclusive});
    return action_ ? action_(message, exclusive) : true;
  }
  const char *getName() override { return "recording"; }
  const char *getMessageName(STPReceivedMessage *) override { return nullptr; }
  std::vector<uint32_t> sequences() const {
    std::vector<uint32_t> out;
    for (const Seen &s : seen) out.push_back(s.sequence);
    return out;
  }
  std::vector<Seen> seen;

 private:
  Action action_;
};

// A listener that delivers as a protocol binding does: it asks canDeliver,
// refuses what may not run now, and runs the rest inside the message's depth
// and conversation.
class DeliveringListener : public ResponseListener {
 public:
  using Handler = std::function<void(STPReceivedMessage *)>;
  DeliveringListener(STPTransport *transport, Handler handler = nullptr)
      : transport_(transport), handler_(std::move(handler)) {}
  bool handleMessage(STPReceivedMessage *message, bool) override {
    if (!transport_->canDeliver(message)) {
      refused.push_back(message->sequence);
      return false;
    }
    delivered.push_back(message->sequence);
    incrementMessageDepth();
    pushConversation(static_cast<int32_t>(message->conversation), static_cast<int32_t>(message->depth),
                     static_cast<int32_t>(message->flags));
    if (handler_) handler_(message);
    popConversation();
    decrementMessageDepth();
    return true;
  }
  const char *getName() override { return "delivering"; }
  const char *getMessageName(STPReceivedMessage *) override { return nullptr; }
  std::vector<uint32_t> delivered;
  std::vector<uint32_t> refused;

 private:
  STPTransport *transport_;
  Handler handler_;
};

// A retry handler whose wait step runs the test's action and which gives up
// after a number of waits (or never with -1).
class ScriptedHandler : public RetryHandler {
 public:
  explicit ScriptedHandler(int maxWaits = -1, std::function<void(int)> onWait = nullptr)
      : maxWaits_(maxWaits), onWait_(std::move(onWait)) {}
  void start() override {
    ++starts;
    RetryHandler::start();
  }
  void finish() override { ++finishes; }
  void wait() override {
    ++waits;
    if (onWait_) onWait_(waits);
  }
  bool retryOp() override {
    if (!RetryHandler::retryOp()) return false;
    return maxWaits_ < 0 || waits < maxWaits_;
  }
  int starts = 0;
  int finishes = 0;
  int waits = 0;

 private:
  int maxWaits_;
  std::function<void(int)> onWait_;
};

// The process-wide state is back where a balanced program leaves it.
inline void expectBalanced() {
  EXPECT_EQ(getMessageDepth(), 0);
  EXPECT_EQ(getSendInProgress(), 0);
  EXPECT_EQ(getRestrictingWaitCount(), 0);
  EXPECT_TRUE(isConversationStackEmpty());
}

}  // namespace stptest
