// STP spec class: the base of every protocol binding, one side of a virtual
// connection on an STPTransport.
//
// A binding (FlashDriver_server_Impl, ServiceRouter_plugin_Impl) derives
// from STPSpecClass and hands it its two message tables: the messages it
// accepts (receive table, static rows) and the messages it sends (a private
// copy of its static send rows, rewritten by the negotiation with the ids and
// flags under which the peer accepts them). Attached to a transport with its
// local and remote RN, the spec class registers a listener for the types 12
// to 15 that the peer sends to it, decides for every received message whether
// it may run now (STPTransport::canDeliver) or must wait, calls the binding's
// handler, and sends the reply. Every outgoing message of a binding passes
// STPSpecClass::send, whose checks refuse it before negotiation, on a
// connection that is down, on a dead transport and for a message the peer
// does not accept.
//
// Before the first message, the two sides negotiate symmetrically: each
// sends one CTL_MID_NEGOTIATE listing its receive table and its binary tags,
// and merges the peer's list into its send table and tag map
// (stp_specclass_negotiate.cpp).
//
// Spec classes are reference counted. Every operation that can run a
// handler or wait holds a reference for its duration, and a received message
// whose delivery was put off holds one until it is delivered or discarded, so
// a handler may drop the last outside reference safely.
#pragma once

#include <cstdint>

#include "shared/libcxxutil/ut_retryhandler.h"
#include "shared/stp_transport/stp_log.h"
#include "shared/stp_transport/stp_message.h"
#include "shared/stp_transport/stp_transport.h"

// One row of a message table. Rows of a table are sorted by name in byte
// order (strcmp); the negotiation walks them in that order.
struct STPMessageSpec {
  const char *name;
  // The field format text ("bi:%lnum% | crc:%lnum% "); read only by the
  // interface exchange.
  const char *fmt;
  // The row index in a binding's own table; in a spec class's send table
  // after negotiation, the peer's id for the message, or -1 when the peer
  // does not accept it.
  int32_t id;
  uint32_t flags;  // STPMessageSpecFlag
};

enum STPMessageSpecFlag : uint32_t {
  STP_SPEC_REPLY_EXPECTED = 0x1,      // refused while receiving is down
  STP_SPEC_ONE_WAY = 0x2,             // informative
  STP_SPEC_CONVERSATION_BOUND = 0x4,  // added to a received message's flags
  STP_SPEC_ANY_TIME = 0x10,           // added to a received message's flags
  STP_SPEC_FOREGROUND = 0x80,         // foreground request before the handler
  STP_SPEC_NOT_LOGGED = 0x100,        // no SEND lines
};

// Bit 0 of the flags a side sends in its negotiation: it also accepts
// messages it does not list.
constexpr int32_t STP_PEER_ACCEPTS_UNLISTED = 0x1;

class STPSpecClass;

// The listener a spec class registers on its transport, for the types 12 to
// 15 under (remote RN, local RN). It serves its spec class without holding a
// reference; the spec class owns it.
class STPSpecClass_HandleMessages : public ResponseListener {
 public:
  explicit STPSpecClass_HandleMessages(STPSpecClass *spec);
  // STPSpecClass::deliverMessage with the message's type and id.
  bool handleMessage(STPReceivedMessage *message, bool exclusive) override;
  // The spec class's group name.
  const char *getName() override;
  // For ascii and binary messages the receive-table name of the id, else null.
  const char *getMessageName(STPReceivedMessage *message) override;
  // Removes every registration of this listener from the transport.
  ~STPSpecClass_HandleMessages() override;

 private:
  STPSpecClass *spec_;
};

// Vetoes further waiting once the spec class's connection is down in both
// directions. Holds a reference on the spec class while it lives; every send
// stub builds one on the stack.
class STP_RetryCondition : public RetryCondition {
 public:
  explicit STP_RetryCondition(STPSpecClass *spec);
  ~STP_RetryCondition() override;
  bool shouldRetry() override;

 private:
  STPSpecClass *spec_;
};

class STPSpecClass : public STPLogOriginator {
 public:
  // The row synchronize sends under: one-way and not logged.
  static constexpr uint32_t kSyncRowFlags = STP_SPEC_ONE_WAY | STP_SPEC_NOT_LOGGED;

  // --- Life cycle -----------------------------------------------------------------

  // Reference count 1, both directions up, empty tables, a default retry
  // handler without transport, and its own log as send and receive log.
  STPSpecClass();
  STPSpecClass(const STPSpecClass &) = delete;
  STPSpecClass &operator=(const STPSpecClass &) = delete;

  // Virtual operations, in the system's slot order. The destructor asserts
  // that no reference is left; objects go through release().
  virtual ~STPSpecClass();
  // Replaces the retry handler (the old one is deleted); it stays when a
  // transport is set later. Asserts "rt != NULL".
  virtual void setRetryHandler(RetryHandler *rt);
  virtual RetryHandler *getRetryHandler();
  // Called once when the connection goes down; nothing here.
  virtual void onConnectionDown();
  // The RNs setTransport takes for an RN of 0.
  virtual int32_t getDefaultLocalRN() = 0;
  virtual int32_t getDefaultRemoteRN() = 0;
  // Around every handled ascii, binary and command message; nothing here.
  virtual void beforeDispatch();
  virtual void afterDispatch();
  // The binding's dispatchers. The reply is null when the sender asked for
  // none. The defaults warn; the command default answers false.
  virtual void handleAsciiMessage(STPReceivedMessage *message, STPMessage *reply, int32_t messageId);
  virtual void handleBinaryMessage(STPReceivedMessage *message, STPMessage *reply, int32_t messageId);
  virtual bool handleCommandMessage(STPReceivedMessage *message, STPMessage *reply, int32_t messageId,
                                    int32_t action);

  // Attaches to a transport (null detaches): takes a reference on it, moves
  // the listener there, takes the RNs (0: the binding's defaults), renames
  // the object and its trace names, and installs a default retry handler
  // bound to the transport unless the user chose one.
  void setTransport(STPTransport *transport, int32_t localRN, int32_t remoteRN, uint32_t loggingId);
  STPTransport *getTransport() const { return transport; }

  // Count + 1 unless destroyed.
  void addRef();
  // Count - 1 unless destroyed; at 0 or below the object deletes itself.
  void release();
  int32_t getNumRefs() const { return refCount; }

  // --- Retry handler and logs ---------------------------------------------------------

  // Keeps rt unless the user chose the current handler (then rt is deleted
  // at once). Asserts "rt != NULL".
  void installRetryHandler(RetryHandler *rt);
  // Both logs; null selects the own log. The logs are not owned.
  void setLog(STPLog *log);
  void setSendLog(STPLog *log) { sendLog = log; }
  void setReceiveLog(STPLog *log) { receiveLog = log; }
  void setLogsGrowable(bool growable);
  STPLog *getSendLog() const { return sendLog; }
  STPLog *getReceiveLog() const { return receiveLog; }
  // A record begun on log now would reach someone: the log is one set from
  // outside (it has a destination of its own), the host takes trace texts,
  // or the log still holds text that beginning a record must report. A
  // writer may leave out a record that reaches no one.
  bool recordReachesAnyone(const STPLog *log) const;

  // --- State and names ----------------------------------------------------------------

  int32_t getLocalRN() const { return localRN; }
  int32_t getRemoteRN() const { return remoteRN; }
  const char *getGroupName() const { return groupName; }
  bool isNegotiated() const { return negotiated; }
  bool isInterfaceReceived() const { return interfaceReceived; }
  int32_t getActiveCallCount() const { return activeCalls; }
  // Raised around a wait for a reply by the send stubs.
  void incrementActiveCalls() { ++activeCalls; }
  void decrementActiveCalls() { --activeCalls; }
  int32_t getNumMessages() const { return receiveCount; }
  uint32_t getLoggingId() const { return loggingId; }
  int32_t getDelayedCount() const { return delayedCount; }

  // Clears both directions and calls onConnectionDown, the first time only.
  void setConnectionDown();
  bool isConnectionDown() const { return !sendUp && !receiveUp; }
  bool isSendingDown() const { return !sendUp; }
  bool isReceivingDown() const { return !receiveUp; }
  void clearSendUp() { sendUp = false; }
  void clearReceiveUp() { receiveUp = false; }

  // The name of the receive row with that index; "" out of range.
  const char *getMessageName(int32_t id) const;
  // The id of the first receive row named exactly by the characters; -1 when
  // none or for a length of 0 or less.
  int32_t findMessageId(const char *name, int length) const;
  // The same for a C string; -1 for a null or empty name.
  int32_t findMessageIdExact(const char *name) const;
  // The first send row of that name, else the first peer-only row, else null.
  STPMessageSpec *findSendRow(const char *name);
  STPMessageSpec *findSendRowByLength(const char *name, int length);

  // Tables as the send stubs and the binary readers use them.
  int32_t getSendCount() const { return sendCount; }
  STPMessageSpec *getSendRow(int32_t index) { return index >= 0 && index < sendCount ? &sendTable[index] : nullptr; }
  int32_t getPeerOnlyCount() const { return peerOnlyCount; }
  const STPMessageSpec *getPeerOnlyRow(int32_t index) const {
    return index >= 0 && index < peerOnlyCount ? &peerOnlyRows[index] : nullptr;
  }
  // "%s[%d,%d]::send_%s" and "%s[%d,%d]::msg_%s" of a row; null out of range.
  const char *getSendTraceName(int32_t index) const;
  const char *getReceiveTraceName(int32_t index) const;
  int32_t getTagCount() const { return tagCount; }
  // The peer's index of each own tag, -1 where the peer does not know it.
  const int32_t *getTagMap() const { return tagMap; }
  const char *getPeerName() const { return peerName; }
  const char *getPeerVstamp() const { return peerVstamp; }
  int32_t getPeerFlags() const { return peerFlags; }
  bool isSyncPending() const { return syncPending; }

  // --- Delivery -----------------------------------------------------------------------

  // Runs a received message now, or puts it off: true when delivered (the
  // transport then deletes it), false when it must wait (the transport keeps
  // it on its deferred list and offers it again).
  bool deliverMessage(STPReceivedMessage *message, int32_t type, int32_t messageId);
  // A traffic event with the logging id in the trace log: type 21 when
  // sending, 20 when a message was received.
  void logTrafficEvent(bool sending);

  // --- Sending --------------------------------------------------------------------------

  // The checks before a message of the row is built, in order: transport
  // (code 3), negotiation (code 3), virtual connection (code 1), transport
  // alive (code 5), peer accepts the row (code 8). True when it may be sent;
  // the SEND record is then open for the caller's fields (unless no send log
  // or the row is flagged 0x100). pRt, when given and holding null, receives
  // the spec class's retry handler; with wait the condition is installed on
  // it and the active-call count raised, both undone by finishSend.
  [[nodiscard]] bool send(const STPMessageSpec *row, bool wait, RetryHandler **pRt, RetryCondition *condition,
                          STPTransportError *error);
  // After sendMessage or enqueueMessage with the sequence number it
  // returned (0: refused; the "FAILED TO SEND" record); -1 (0xFFFFFFFF)
  // when the caller reports no result. Whether the number is not 0.
  bool finishSend(const STPMessageSpec *row, bool wait, RetryHandler *rt, RetryCondition *condition,
                  uint32_t sequence);

  // --- Negotiation (stp_specclass_negotiate.cpp) --------------------------------------

  // The whole exchange: sends this side's table, then waits for the peer's.
  // A missing error record is replaced by a local one; the outcome is read
  // with isNegotiated.
  void negotiate(RetryHandler *rt, STPTransportError *error);
  // Sends this side's CTL_MID_NEGOTIATE: with wait in one write pass (and
  // the peer notified), else only queued. Whether it was queued.
  [[nodiscard]] bool sendNegotiate(bool wait, RetryHandler *rt, STPTransportError *error);
  // Waits until the peer's table has been merged. Without a retry handler
  // the wait ends when the table arrives, the transport fails, or after
  // STPTransport::kUnansweredWaitMs (code 7).
  void awaitTags(RetryHandler *rt, STPTransportError *error);
  // Merges a received CTL_MID_NEGOTIATE into the send table and tag map.
  void receiveNegotiate(STPReceivedMessage *message);
  // Every send id its row index, every tag its own index; negotiated.
  void setIdentityMaps();
  // For two ends built from the same tables in one process.
  void negotiateLocally(RetryHandler *rt);
  // Writes the format texts of the receive table into the reply.
  void receiveInterfaceRequest(STPReceivedMessage *message, STPMessage *reply);
  // Asks the peer for its format texts and stores them in the send table
  // and the peer-only rows.
  void requestInterface(RetryHandler *rt, STPTransportError *error);
  void receiveSync();
  // Sends CTL_MID_SYNC and waits for the peer's.
  void synchronize(RetryHandler *rt, STPTransportError *error);

 protected:
  // --- For the binding's constructor ----------------------------------------------------

  // The static receive rows (not copied) with placeholder trace names.
  void setReceiveTable(const STPMessageSpec *rows, int32_t count);
  // A private copy of the static send rows, with placeholder trace names.
  void setSendTable(const STPMessageSpec *rows, int32_t count);
  // The sorted static tag names, and a tag map of -1 entries.
  void setTags(const char *const *names, int32_t count);

  // Members, in the system's order where it has them. The binding sets
  // groupName, role, vstamp and localFlags directly.
  bool negotiated = false;
  bool interfaceReceived = false;
  bool syncPending = false;
  STPTransport *transport = nullptr;  // counted reference
  int32_t localRN = 0;
  int32_t remoteRN = 0;
  STPLog *sendLog = nullptr;  // not owned
  STPLog *receiveLog = nullptr;
  int32_t activeCalls = 0;
  int32_t refCount = 1;
  bool destroyed = false;
  bool userRetryHandler = false;
  RetryHandler *retryHandler = nullptr;  // owned, never null
  STPLog *ownLog = nullptr;              // owned
  uint32_t loggingId = 0;
  const char *groupName = nullptr;
  int32_t tagCount = 0;
  const char *const *tags = nullptr;
  const char *role = "";
  const char *vstamp = "";
  int32_t localFlags = 0;
  int32_t receiveCount = 0;
  const STPMessageSpec *receiveTable = nullptr;
  char **receiveTraceNames = nullptr;
  char *peerName = nullptr;
  char *peerVstamp = nullptr;
  int32_t peerFlags = 0;
  int32_t *tagMap = nullptr;
  int32_t sendCount = 0;
  STPMessageSpec *sendTable = nullptr;
  char **sendTraceNames = nullptr;
  int32_t peerOnlyCount = 0;
  STPMessageSpec *peerOnlyRows = nullptr;  // owned names and formats
  bool sendUp = true;
  bool receiveUp = true;
  int32_t delayedCount = 0;
  STPSpecClass_HandleMessages *listener = nullptr;

 private:
  friend struct STPSpecClassTestAccess;

  // Told by a received message that this object put off and that is
  // destroyed undelivered.
  class DelayHold : public STPDelayedDelivery {
   public:
    explicit DelayHold(STPSpecClass *spec) : spec_(spec) {}
    void delayedMessageDiscarded(STPReceivedMessage *message) override;

   private:
    STPSpecClass *spec_;
  };

  // The group name of the display and trace names.
  const char *nameForGroup() const { return groupName ? groupName : "UnknownGroupName"; }
  const char *nameForRecords() const { return groupName ? groupName : "NULL groupName"; }
  // Rebuilds the trace names of one table.
  void makeTraceNames(char **names, const STPMessageSpec *rows, int32_t count, const char *kind, bool placeholder);
  static void freeNames(char **names, int32_t count);
  void freePeerOnlyRows();
  // A delayed message is gone (delivered or discarded): the count goes down
  // and, with the last one, the hold is released (which may delete this).
  void countDownDelayed(STPReceivedMessage *message, bool delivering);
  // Sets fmt of the first row from index on whose name equals the word,
  // walking in sorted order; whether one matched.
  static bool storeFormat(STPMessageSpec *rows, char **owned, int32_t count, int32_t *index, const char *name,
                          int nameLength, const char *fmt, int fmtLength);
  // The wait of awaitTags and synchronize until the flag is set. Without a
  // retry handler it gives up after STPTransport::kUnansweredWaitMs (code 7,
  // and a warning that names what was awaited).
  void waitForFlag(const bool *flag, RetryHandler *rt, STPTransportError *error, const char *noTransportText,
                   const char *awaited);

  DelayHold delayHold_{this};
  // Format texts that requestInterface stored in the send table (one slot
  // per send row; the binding's own texts are static).
  char **sendFormatCopies_ = nullptr;
};

// Lets any process bring a window to the foreground. This platform has no
// window system to ask: the call does nothing and answers false.
bool allowAnyForegroundWindow();
