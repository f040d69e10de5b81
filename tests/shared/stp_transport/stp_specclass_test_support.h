// Helpers of the spec-class and negotiation tests: a binding with tables of
// the test's choice, a log that keeps its records, the trace events, and two
// transports joined by the in-process link.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shared/indgen.h"
#include "shared/qvr_log.h"
#include "shared/stp_transport/stp_specclass.h"
#include "sim/trace_host.h"
#include "shared/stp_transport/stp_trace_events.h"
#include "shared/stp_transport/stp_transport_test_support.h"

// What the tests read and set inside a spec class.
struct STPSpecClassTestAccess {
  static void setPeerFlags(STPSpecClass &s, int32_t flags) { s.peerFlags = flags; }
  static bool hasListener(const STPSpecClass &s) { return s.listener != nullptr; }
  static bool userRetryHandler(const STPSpecClass &s) { return s.userRetryHandler; }
  static STPLog *ownLog(const STPSpecClass &s) { return s.ownLog; }
};

namespace stptest {

using SpecAccess = STPSpecClassTestAccess;

// A log that keeps every finished record.
class KeepingLog : public STPLog {
 public:
  void writeRecord(const char *text) override { records.push_back(text); }
  std::vector<std::string> records;
};

// One handled message as a test binding saw it.
struct Handled {
  int32_t type;
  int32_t messageId;
  int32_t action;
  bool hadReply;
  std::string body;  // the ascii text from the read position
};

// A binding whose tables the test gives. Rows must stay alive as long as
// the binding (the receive rows are not copied).
class TestBinding : public STPSpecClass {
 public:
  using Handler = std::function<void(TestBinding &, STPReceivedMessage *, STPMessage *, int32_t)>;

  TestBinding(const char *group, const STPMessageSpec *receive, int32_t receiveRows, const STPMessageSpec *send,
              int32_t sendRows, const char *const *tagNames = nullptr, int32_t tagRows = 0) {
    groupName = group;
    role = "server";
    vstamp = "1";
    setReceiveTable(receive, receiveRows);
    setSendTable(send, sendRows);
    setTags(tagNames, tagRows);
    ++liveCount();
  }
  ~TestBinding() override { --liveCount(); }

  // Objects of this class alive in the process.
  static int &liveCount() {
    static int n = 0;
    return n;
  }

  void setRole(const char *r) { role = r; }
  void setVstamp(const char *v) { vstamp = v; }
  void setLocalFlags(int32_t f) { localFlags = f; }
  void setGroup(const char *g) { groupName = g; }
  const STPMessageSpec *receiveRows() const { return receiveTable; }

  int32_t getDefaultLocalRN() override { return 2; }
  int32_t getDefaultRemoteRN() override { return 1; }
  void onConnectionDown() override { ++connectionDownCalls; }
  void beforeDispatch() override { ++beforeCalls; }
  void afterDispatch() override { ++afterCalls; }
  void handleAsciiMessage(STPReceivedMessage *message, STPMessage *reply, int32_t messageId) override {
    record(message, reply, messageId, 0);
    if (onAscii) onAscii(*this, message, reply, messageId);
  }
  void handleBinaryMessage(STPReceivedMessage *message, STPMessage *reply, int32_t messageId) override {
    record(message, reply, messageId, 0);
    if (onBinary) onBinary(*this, message, reply, messageId);
  }
  bool handleCommandMessage(STPReceivedMessage *message, STPMessage *reply, int32_t messageId,
                            int32_t action) override {
    record(message, reply, messageId, action);
    return commandResult;
  }

  Handler onAscii;
  Handler onBinary;
  bool commandResult = true;
  std::vector<Handled> handled;
  int connectionDownCalls = 0;
  int beforeCalls = 0;
  int afterCalls = 0;

 private:
  void record(STPReceivedMessage *message, STPMessage *reply, int32_t messageId, int32_t action) {
    const char *p = message->getReadPosition();
    handled.push_back({message->type, messageId, action, reply != nullptr, p ? std::string(p) : std::string()});
  }
};

// A binding released when the test ends, unless the test released it.
template <typename T>
class Owned {
 public:
  explicit Owned(T *object) : object_(object) {}
  ~Owned() {
    if (object_) object_->release();
  }
  Owned(const Owned &) = delete;
  Owned &operator=(const Owned &) = delete;
  T *operator->() const { return object_; }
  T &operator*() const { return *object_; }
  T *get() const { return object_; }
  void forget() { object_ = nullptr; }

 private:
  T *object_;
};

// The ascii text of a packet's body (up to its first NUL).
inline std::string bodyText(const char *packet, int32_t h, int32_t b) {
  std::string out;
  for (int32_t i = 0; i < b && packet[h + i] != '\0'; ++i) out.push_back(packet[h + i]);
  return out;
}

// The packets waiting in a transport's send buffer, as received messages
// (the caller deletes them); the buffer is emptied.
inline std::vector<STPReceivedMessage *> takeSent(STPTransport &t) {
  std::vector<STPReceivedMessage *> out;
  STPTransportBuffer &out_buffer = Access::sendBuffer(t);
  int64_t at = out_buffer.start, end = static_cast<int64_t>(out_buffer.start) + out_buffer.length;
  while (end - at >= STP_FRAME_PREFIX) {
    int32_t h = 0, b = 0;
    if (stpFrame(out_buffer.data + at, end - at, &h, &b) != STP_FRAME_COMPLETE) break;
    out.push_back(new STPReceivedMessage(out_buffer.data + at, h, b));
    at += stpPacketStride(h, b);
  }
  out_buffer.start = 0;
  out_buffer.length = 0;
  return out;
}

// The body text of the one packet waiting in the send buffer, which is
// emptied; with another count of packets, that count ("2 sent").
inline std::string onlySentBody(STPTransport &t) {
  std::vector<STPReceivedMessage *> sent = takeSent(t);
  std::string out = std::to_string(sent.size()) + " sent";
  if (sent.size() == 1) {
    int32_t h = 0, b = 0;
    const char *p = sent[0]->getPacket(&h, &b);
    out = bodyText(p, h, b);
  }
  for (STPReceivedMessage *m : sent) delete m;
  return out;
}

// Two transports joined by the in-process link, each reading the other's
// send-buffer words. With notify, each also holds the other's notify
// function (notifyTransport and the other's registry id), so that a side
// that sends through sendMessage or sendMessageNoWait has the other read at
// once, inside the send; without, a side sees the other's packets when it
// services its transport.
class CoupledPair {
 public:
  explicit CoupledPair(bool notify) {
    if (notify) {
      attach(*first, *second);
      attach(*second, *first);
    } else {
      EXPECT_TRUE(STPTransport::linkPeers(first.get(), second.get()));
    }
  }
  CoupledPair(const CoupledPair &) = delete;
  CoupledPair &operator=(const CoupledPair &) = delete;

  OwnedTransport first;
  OwnedTransport second;

 private:
  // self reads peer's words and tells peer through peer's notify function.
  static void attach(STPTransport &self, STPTransport &peer) {
    int32_t *start = nullptr, *length = nullptr, *capacity = nullptr;
    char **data = nullptr;
    peer.getSendBufferState(&start, &length, &capacity, &data);
    void (*notify)(int) = nullptr;
    int argument = 0;
    EXPECT_TRUE(peer.getNotifyCallback(&notify, &argument));
    EXPECT_TRUE(self.attachSharedObjectPeer(false, start, length, capacity, data, notify, argument));
  }
};

}  // namespace stptest
