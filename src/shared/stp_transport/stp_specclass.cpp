// STP spec class: life cycle and references, the transport and its
// listener, names and tables, delivery of received messages with replies and
// delayed delivery, and the checks before a send.
#include "shared/stp_transport/stp_specclass.h"

#include <cstring>
#include <initializer_list>

#include "shared/gen_string.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/gen_asprintf.h"
#include "shared/qvr_log.h"
#include "shared/stp_transport/stp_conversation.h"
#include "shared/stp_transport/stp_retryhandler.h"

namespace {

// send puts the refusal text both into the caller's error record and into the failure line of the
// send log.
const char kSendNullTransport[] = "Attempted send on NULL transport.";
const char kSendNotNegotiated[] = "Attempted send before negotiation is complete.";
const char kSendVirtualDown[] = "[send]: virtual connection is down";
const char kSendPhysicalDown[] = "[send]: physical connection is down";
const char kSendUnsupported[] = "[send]: sending a message the other side does not support";

// In these notes the two numbers are the message's sequence number and its conversation, in that
// order.
const char kDelayingNote[] = "Note: Delaying delivery of %s (%d,%d)";
const char kReceivingDownNote[] = "Note: Delivering when receiving is down: %s (%d,%d)";
const char kDeliveredNote[] = "Note: Delivered delayed message %s (%d,%d)";
const char kDiscardedNote[] = "Note: Discarded delayed message %s (%d,%d)";
const char kDestroyingNote[] = "Note: Destroying STPSpecClass after delivering last delayed message on connection";
const char kFinishedNote[] = "Note: Finished delivering all delayed messages on connection";

void setRecord(STPTransportError *error, int32_t code, const char *text) {
  if (!error) return;
  error->code = code;
  error->message = text;
}

}  // namespace

// --- Listener ----------------------------------------------------------------------------------

STPSpecClass_HandleMessages::STPSpecClass_HandleMessages(STPSpecClass *spec) : spec_(spec) {
  // Transport and RNs must already be set on the spec class, because the registrations below are
  // made under them. A detached spec class registers nothing.
  STPTransport *t = spec->getTransport();
  if (!t) return;
  for (int32_t type : {STP_TYPE_CONTROL, STP_TYPE_COMMAND, STP_TYPE_ASCII, STP_TYPE_BINARY})
    t->addListener(spec->getRemoteRN(), spec->getLocalRN(), this, type);
}

STPSpecClass_HandleMessages::~STPSpecClass_HandleMessages() {
  // This asks the spec class for its transport, so the listener must be deleted while the spec
  // class still points to the transport it registered on. setTransport and the spec class
  // destructor both keep that order.
  if (STPTransport *t = spec_->getTransport()) t->removeListener(this);
}

bool STPSpecClass_HandleMessages::handleMessage(STPReceivedMessage *message, bool) {
  return spec_->deliverMessage(message, message->type, message->messageId);
}

const char *STPSpecClass_HandleMessages::getName() { return spec_->getGroupName(); }

const char *STPSpecClass_HandleMessages::getMessageName(STPReceivedMessage *message) {
  // Only for these two types is the id looked up as a receive row. Control ids are numbers of the
  // protocol itself and would pick an unrelated row.
  if (message->type == STP_TYPE_ASCII || message->type == STP_TYPE_BINARY)
    return spec_->getMessageName(message->messageId);
  return nullptr;
}

// --- Retry condition -----------------------------------------------------------------------------

STP_RetryCondition::STP_RetryCondition(STPSpecClass *spec) : spec_(spec) { spec_->addRef(); }

// If the owner let go during the wait, this may be the last reference and delete the spec class.
STP_RetryCondition::~STP_RetryCondition() { spec_->release(); }

// With one direction still up the wait goes on; only both flags cleared end it.
bool STP_RetryCondition::shouldRetry() { return !spec_->isConnectionDown(); }

// --- Life cycle -----------------------------------------------------------------------------------

STPSpecClass::STPSpecClass() {
  setDisplayNameFormat("Uninitialized STPSpecClass: 0x%llx",
                       static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
  installRetryHandler(new STPRetryHandler());
  ownLog = new STPLog();
  sendLog = ownLog;
  receiveLog = ownLog;
}

STPSpecClass::~STPSpecClass() {
  // release() sets the count to 0 before it deletes, so the assert catches a direct delete of an
  // object that is still referenced.
  GEN_ASSERT_AS(refCount == 0, "refCount == 0", __FILE__, __LINE__);
  delete retryHandler;
  retryHandler = nullptr;
  if (transport) {
    // The listener goes before the transport reference, since its destructor still calls
    // removeListener through this object.
    delete listener;
    listener = nullptr;
    transport->release();
    transport = nullptr;
  }
  gen_free(peerName);
  gen_free(peerVstamp);
  gen_free(tagMap);
  // Names are freed by count, so each array here must go together with the count it was allocated
  // for.
  if (sendFormatCopies_) {
    freeNames(sendFormatCopies_, sendCount);
    sendFormatCopies_ = nullptr;
  }
  gen_free(sendTable);
  freePeerOnlyRows();
  delete ownLog;
  freeNames(receiveTraceNames, receiveCount);
  freeNames(sendTraceNames, sendCount);
}

void STPSpecClass::addRef() {
  // Once destruction has begun, addRef and release do nothing, so code run from the destructor may
  // still pair them.
  if (!destroyed) ++refCount;
}

void STPSpecClass::release() {
  if (destroyed) return;
  // Example: an object with 1 reference runs a handler under deliverMessage, which makes 2. If the
  // handler drops the owner's reference, 1 is left, and the release at the end of deliverMessage
  // reaches 0 and deletes the object.
  if (--refCount <= 0) {
    // Set before the delete so that a nested release during destruction returns at once instead of
    // deleting a second time.
    destroyed = true;
    refCount = 0;
    delete this;
  }
}

void STPSpecClass::setTransport(STPTransport *newTransport, int32_t local, int32_t remote, uint32_t id) {
  // The new reference is taken before the old one is dropped. Attaching the same transport again
  // would otherwise free it when this object held its last reference.
  if (newTransport) newTransport->addRef();
  if (transport) {
    // This must happen while transport still names the old one, as the listener removes its
    // registrations there.
    delete listener;
    listener = nullptr;
    transport->release();
  }
  transport = newTransport;
  // An RN of 0 cannot be set explicitly, since it selects the binding's default.
  localRN = local != 0 ? local : getDefaultLocalRN();
  remoteRN = remote != 0 ? remote : getDefaultRemoteRN();
  loggingId = id;
  // Created only after transport and both RNs are in place, because its constructor reads all
  // three.
  if (transport) listener = new STPSpecClass_HandleMessages(this);
  // With group name "G", local RN 3 and remote RN 7 the display name becomes "STP__G [3,7]". The
  // trace names rebuilt below switch from question marks to the same numbers, also when the
  // transport is null.
  setDisplayNameFormat("STP__%s [%d,%d]", nameForGroup(), localRN, remoteRN);
  makeTraceNames(receiveTraceNames, receiveTable, receiveCount, "msg", false);
  makeTraceNames(sendTraceNames, sendTable, sendCount, "send", false);
  // Unless the user chose a handler, this deletes the previous one, so a pointer fetched earlier
  // from getRetryHandler must not be used afterwards.
  installRetryHandler(new STPRetryHandler(transport));
}

// --- Virtual defaults ------------------------------------------------------------------------------

void STPSpecClass::setRetryHandler(RetryHandler *rt) {
  GEN_ASSERT_AS(rt != nullptr, "rt != NULL", __FILE__, __LINE__);
  // Setting the current handler again must not delete it.
  if (rt != retryHandler) delete retryHandler;
  retryHandler = rt;
  userRetryHandler = true;
}

RetryHandler *STPSpecClass::getRetryHandler() { return retryHandler; }

void STPSpecClass::onConnectionDown() {}

void STPSpecClass::beforeDispatch() {}

void STPSpecClass::afterDispatch() {}

void STPSpecClass::handleAsciiMessage(STPReceivedMessage *, STPMessage *, int32_t) {
  gen_warning("unexpected stp ascii message");
}

void STPSpecClass::handleBinaryMessage(STPReceivedMessage *, STPMessage *, int32_t) {
  gen_warning("unexpected stp binary message");
}

bool STPSpecClass::handleCommandMessage(STPReceivedMessage *, STPMessage *, int32_t, int32_t) {
  gen_warning("unexpected stp command message");
  // When the sender asked for a reply, deliverMessage turns this into a "__ret" of 0.
  return false;
}

// --- Retry handler and logs ---------------------------------------------------------------------------

void STPSpecClass::installRetryHandler(RetryHandler *rt) {
  GEN_ASSERT_AS(rt != nullptr, "rt != NULL", __FILE__, __LINE__);
  if (userRetryHandler) {
    // Ownership of rt passes to this call in either case, so a handler that is not kept is deleted
    // here, unless it is the one already in use.
    if (rt != retryHandler) delete rt;
    return;
  }
  if (rt != retryHandler) delete retryHandler;
  retryHandler = rt;
}

void STPSpecClass::setLog(STPLog *log) {
  sendLog = log ? log : ownLog;
  receiveLog = sendLog;
}

bool STPSpecClass::recordReachesAnyone(const STPLog *log) const {
  // The own log is a plain STPLog: its records go to the trace log only.
  return log && (log != ownLog || log->length() != 0 || qvr_log_is_active());
}

void STPSpecClass::setLogsGrowable(bool growable) {
  if (sendLog) sendLog->setGrowable(growable);
  if (receiveLog) receiveLog->setGrowable(growable);
}

// --- Tables and names -----------------------------------------------------------------------------------

void STPSpecClass::freeNames(char **names, int32_t count) {
  if (!names) return;
  for (int32_t i = 0; i < count; ++i) gen_free(names[i]);
  gen_free(names);
}

// Can be run again on the same array: each old name is freed before its slot is refilled, which is
// why the setters allocate zeroed arrays. For group "G", RNs 3 and 7, kind "msg" and row "ping" it
// gives "G[3,7]::msg_ping", or "G[?,?]::msg_ping" as a placeholder.
void STPSpecClass::makeTraceNames(char **names, const STPMessageSpec *rows, int32_t count, const char *kind,
                                  bool placeholder) {
  if (!names) return;
  for (int32_t i = 0; i < count; ++i) {
    gen_free(names[i]);
    const char *row = rows[i].name ? rows[i].name : "";
    names[i] = placeholder ? gen_strcat5(nameForGroup(), "[?,?]::", kind, "_", row)
                           : gen_asprintf("%s[%d,%d]::%s_%s", nameForGroup(), localRN, remoteRN, kind, row);
  }
}

void STPSpecClass::setReceiveTable(const STPMessageSpec *rows, int32_t count) {
  // The old names are freed with the old count, so this must come before receiveCount changes.
  freeNames(receiveTraceNames, receiveCount);
  receiveTraceNames = nullptr;
  receiveTable = rows;
  // A null table or a negative count becomes an empty table, so lookups need only check the count.
  receiveCount = rows && count > 0 ? count : 0;
  if (receiveCount > 0) {
    receiveTraceNames = static_cast<char **>(gen_calloc(static_cast<uint64_t>(receiveCount), sizeof(char *)));
    makeTraceNames(receiveTraceNames, receiveTable, receiveCount, "msg", transport == nullptr);
  }
}

void STPSpecClass::setSendTable(const STPMessageSpec *rows, int32_t count) {
  freeNames(sendTraceNames, sendCount);
  sendTraceNames = nullptr;
  // The format copies are also sized by the old sendCount and must go before it is overwritten.
  if (sendFormatCopies_) freeNames(sendFormatCopies_, sendCount);
  sendFormatCopies_ = nullptr;
  gen_free(sendTable);
  sendTable = nullptr;
  sendCount = rows && count > 0 ? count : 0;
  if (sendCount > 0) {
    // Only the rows are copied; the name and format pointers still refer to the binding's static
    // texts. That is why they are not freed with the table.
    sendTable = static_cast<STPMessageSpec *>(gen_memdup(rows, static_cast<uint64_t>(sendCount) * sizeof *rows));
    sendTraceNames = static_cast<char **>(gen_calloc(static_cast<uint64_t>(sendCount), sizeof(char *)));
    makeTraceNames(sendTraceNames, sendTable, sendCount, "send", transport == nullptr);
  }
}

void STPSpecClass::setTags(const char *const *names, int32_t count) {
  gen_free(tagMap);
  tagMap = nullptr;
  tags = names;
  tagCount = names && count > 0 ? count : 0;
  if (tagCount > 0) {
    tagMap = static_cast<int32_t *>(gen_calloc(static_cast<uint64_t>(tagCount), sizeof(int32_t)));
    // Zeroed memory would claim that every tag is the peer's tag 0, so each entry is marked as
    // unknown until the negotiation fills it in.
    for (int32_t i = 0; i < tagCount; ++i) tagMap[i] = -1;
  }
}

const char *STPSpecClass::getSendTraceName(int32_t index) const {
  return sendTraceNames && index >= 0 && index < sendCount ? sendTraceNames[index] : nullptr;
}

const char *STPSpecClass::getReceiveTraceName(int32_t index) const {
  return receiveTraceNames && index >= 0 && index < receiveCount ? receiveTraceNames[index] : nullptr;
}

const char *STPSpecClass::getMessageName(int32_t id) const {
  // The id is used directly as a row index, which relies on receive rows carrying their own index
  // as id.
  if (id < 0 || id >= receiveCount || !receiveTable[id].name) return "";
  return receiveTable[id].name;
}

int32_t STPSpecClass::findMessageId(const char *name, int length) const {
  if (!name || length <= 0) return -1;
  for (int32_t i = 0; i < receiveCount; ++i)
    if (stpAsciiWordEquals(name, length, receiveTable[i].name)) return receiveTable[i].id;
  return -1;
}

int32_t STPSpecClass::findMessageIdExact(const char *name) const {
  if (!name || !*name) return -1;
  return findMessageId(name, static_cast<int>(strlen(name)));
}

STPMessageSpec *STPSpecClass::findSendRowByLength(const char *name, int length) {
  if (!name || length < 0) return nullptr;
  // Own rows win over peer-only rows of the same name. The result points into the table itself, so
  // it is valid only until that table is replaced or freed.
  for (int32_t i = 0; i < sendCount; ++i)
    if (stpAsciiWordEquals(name, length, sendTable[i].name)) return &sendTable[i];
  for (int32_t i = 0; i < peerOnlyCount; ++i)
    if (stpAsciiWordEquals(name, length, peerOnlyRows[i].name)) return &peerOnlyRows[i];
  return nullptr;
}

STPMessageSpec *STPSpecClass::findSendRow(const char *name) {
  if (!name) return nullptr;
  return findSendRowByLength(name, static_cast<int>(strlen(name)));
}

void STPSpecClass::freePeerOnlyRows() {
  for (int32_t i = 0; i < peerOnlyCount; ++i) {
    // Peer-only rows own their texts, unlike send rows; the casts only remove the const that the
    // shared row type imposes.
    gen_free(const_cast<char *>(peerOnlyRows[i].name));
    gen_free(const_cast<char *>(peerOnlyRows[i].fmt));
  }
  gen_free(peerOnlyRows);
  peerOnlyRows = nullptr;
  peerOnlyCount = 0;
}

// --- State ---------------------------------------------------------------------------------------------------

void STPSpecClass::setConnectionDown() {
  // If only one direction was cleared before, the call still goes through. With both already
  // cleared the hook is not called.
  if (!sendUp && !receiveUp) return;
  // Both flags fall before the hook runs, so it sees the connection as down, and a nested call
  // from it returns at once.
  sendUp = false;
  receiveUp = false;
  onConnectionDown();
}

void STPSpecClass::logTrafficEvent(bool sending) {
  qvr_log_traffic(static_cast<int32_t>(loggingId), sending ? 0 : 1);
}

// --- Delivery ------------------------------------------------------------------------------------------------

void STPSpecClass::DelayHold::delayedMessageDiscarded(STPReceivedMessage *message) {
  spec_->countDownDelayed(message, false);
}

void STPSpecClass::countDownDelayed(STPReceivedMessage *message, bool delivering) {
  // The message forgets its holder first, because the release at the end may delete this object
  // together with delayHold_.
  message->delayed = false;
  message->delayedBy = nullptr;
  if (delayedCount <= 0) return;
  const int32_t id = message->messageId;
  // Control ids are not row numbers, and a name that was not found leaves -1; both are noted as
  // "N/A".
  const char *name = message->type != STP_TYPE_CONTROL && id >= 0 && id < receiveCount ? getMessageName(id) : "N/A";
  qvr_log_printf(getDisplayName(), delivering ? kDeliveredNote : kDiscardedNote, name, static_cast<int>(message->sequence),
                 static_cast<int>(message->conversation));
  // All delayed messages share one reference. With two waiting, the first to go takes the count
  // from 2 to 1 and leaves here; the second takes it to 0 and gives the reference up.
  if (--delayedCount > 0) return;
  // Nothing but the hold (and a running delivery's own reference) left:
  // the owner has let go meanwhile, and the object goes with the hold or
  // when the delivery returns.
  const int32_t others = delivering ? 2 : 1;
  // While delivering, 2 references are the shared hold and the one deliverMessage took, so no
  // owner is left; 3 mean that someone outside still holds the object. On a discard the limit is
  // 1.
  qvr_log_string(getDisplayName(), refCount <= others ? kDestroyingNote : kFinishedNote);
  // On a discard this can delete the object, so nothing may touch a member after it.
  release();
}

bool STPSpecClass::deliverMessage(STPReceivedMessage *message, int32_t type, int32_t messageId) {
  addRef();

  // Ascii and command messages may name their row instead of numbering it.
  if ((type == STP_TYPE_COMMAND || type == STP_TYPE_ASCII) && messageId == -1) {
    int length = 0;
    const char *name = message->peekAsciiWord(&length);
    messageId = findMessageId(name, length);
    // The id found is stored in the message, so a later offer of a delayed message arrives with
    // its number and skips the search.
    message->messageId = messageId;
  }

  // Delivery class: control ids up to 8 run at any time, the rest only
  // inside their conversation; other messages take their row's flags.
  const STPMessageSpec *row = nullptr;
  if (type == STP_TYPE_CONTROL) {
    // Flags are only added, so offering the same message again changes nothing.
    message->flags |= messageId <= STP_CONTROL_ANY_TIME_LIMIT ? STP_FLAG_ANY_TIME : STP_FLAG_CONVERSATION_BOUND;
  } else if (messageId >= 0 && messageId < receiveCount) {
    // An id outside the table gets no row and no extra flags, but the message still reaches the
    // handler with that id.
    row = &receiveTable[messageId];
    message->flags |= row->flags & (STP_SPEC_CONVERSATION_BOUND | STP_SPEC_ANY_TIME);
  }
  const char *noteName = row && row->name ? row->name : "N/A";

  // The flags must be complete before this question is asked. Without a transport nothing can put
  // the message off, and it runs at once.
  if (transport && !transport->canDeliver(message)) {
    qvr_log_printf(getDisplayName(), kDelayingNote, noteName, static_cast<int>(message->sequence),
                   static_cast<int>(message->conversation));
    // A message put off again is held once: it is counted down only once.
    if (!(message->delayed && message->delayedBy == &delayHold_)) {
      if (message->delayed && message->delayedBy) {
        // Put off first by another spec class: that one's hold goes.
        STPDelayedDelivery *other = message->delayedBy;
        // The other holder is dismissed before this one signs in, because its callback clears both
        // fields and would wipe out a mark set earlier.
        message->delayed = false;
        message->delayedBy = nullptr;
        other->delayedMessageDiscarded(message);
      }
      message->delayed = true;
      message->delayedBy = &delayHold_;
      // Only the step from 0 to 1 takes the shared reference; countDownDelayed gives it back on
      // the step from 1 to 0.
      if (++delayedCount == 1) addRef();
    }
    // Balances the addRef at the top; the shared hold now keeps the object alive until the message
    // returns.
    release();
    return false;
  }

  // Receiving being down is only noted; the message is delivered all the same.
  if (!receiveUp)
    qvr_log_printf(getDisplayName(), kReceivingDownNote, noteName, static_cast<int>(message->sequence),
                   static_cast<int>(message->conversation));
  // Depth and conversation are undone in reverse order only after the reply has gone out, so both
  // the handler and the sending of the reply run inside the message's conversation.
  incrementMessageDepth();
  pushConversation(static_cast<int32_t>(message->conversation), static_cast<int32_t>(message->depth),
                   static_cast<int32_t>(message->flags));
  // Stays null when no reply is wanted or the transport is gone, so every handler must accept a
  // null reply.
  STPMessage *reply = nullptr;
  if ((message->flags & STP_FLAG_REPLY_WANTED) && transport)
    reply = transport->newReply(localRN, remoteRN, message->sequence, 0);
  // Foreground requests (row flag 0x80) would bring a window forward here;
  // the module has no window of its own, so there is nothing to name.

  ++activeCalls;
  switch (type) {
    case STP_TYPE_CONTROL:
      logTrafficEvent(false);
      switch (messageId) {
        case CTL_MID_NEGOTIATE: receiveNegotiate(message); break;
        case CTL_MID_INTERFACE: receiveInterfaceRequest(message, reply); break;
        case CTL_MID_SYNC: receiveSync(); break;
        // Other control ids are ignored but still count as delivered, so the transport does not
        // offer them again.
        default: break;
      }
      break;
    case STP_TYPE_COMMAND: {
      int32_t action = message->readAsciiInt("__action");
      beforeDispatch();
      bool result = handleCommandMessage(message, reply, messageId, action);
      afterDispatch();
      // Written after the handler has returned, because the value is its result.
      if (reply) reply->writeAsciiInt("__ret", result ? 1 : 0);
      break;
    }
    case STP_TYPE_ASCII:
      beforeDispatch();
      logTrafficEvent(false);
      handleAsciiMessage(message, reply, messageId);
      afterDispatch();
      break;
    case STP_TYPE_BINARY:
      beforeDispatch();
      logTrafficEvent(false);
      handleBinaryMessage(message, reply, messageId);
      afterDispatch();
      break;
    default:
      gen_warning("Unknown STP message type received");
      break;
  }
  // Lowered before the reply is sent, so the count covers the handler but not the sending of its
  // reply.
  --activeCalls;

  if (reply) {
    // A handler may have detached the transport; a reply built while sending
    // is down is dropped.
    if (sendUp && transport) {
      logTrafficEvent(true);
      transport->sendMessageNoWait(reply, 2, nullptr);
    }
    // The reply stays owned here and is deleted whether it was sent or dropped.
    delete reply;
  }
  popConversation();
  decrementMessageDepth();

  // The message had been put off earlier and has now run. Its holder is told only after the
  // handler, so the shared reference lasts through the delivery.
  if (message->delayed) {
    if (message->delayedBy == &delayHold_)
      countDownDelayed(message, true);
    else if (STPDelayedDelivery *other = message->delayedBy) {
      // Another spec class put the message off. Clearing the fields first cuts the link to that
      // object, which its callback may delete.
      message->delayed = false;
      message->delayedBy = nullptr;
      other->delayedMessageDiscarded(message);
    } else {
      message->delayed = false;
    }
  }
  // This may delete the object, so only the return may follow.
  release();
  return true;
}

// --- Sending ------------------------------------------------------------------------------------------------------

bool STPSpecClass::send(const STPMessageSpec *row, bool wait, RetryHandler **pRt, RetryCondition *condition,
                        STPTransportError *error) {
  GEN_ASSERT_AS(row != nullptr, "row != NULL", __FILE__, __LINE__);
  int32_t code = STP_ERROR_NONE;
  const char *text = "";
  // The order matters: the transport must be known to exist before the later checks call it, and
  // the first failing check decides the code and text.
  if (!transport) {
    code = STP_ERROR_STATE;
    text = kSendNullTransport;
  } else if (!negotiated) {
    code = STP_ERROR_STATE;
    text = kSendNotNegotiated;
  } else if (!sendUp || ((row->flags & STP_SPEC_REPLY_EXPECTED) && !receiveUp)) {
    // A row that expects a reply needs both directions up, while any other row needs only sending.
    // With receiving down alone, a one-way message still passes.
    code = STP_ERROR_CONNECTION;
    text = kSendVirtualDown;
  } else if (transport->isDead()) {
    code = STP_ERROR_PEER_CLOSED;
    text = kSendPhysicalDown;
  } else if (row->id == -1 && !(peerFlags & STP_PEER_ACCEPTS_UNLISTED)) {
    // An id of -1 passes when the peer has set the flag for unlisted messages: with peerFlags 1
    // the send goes on, with 0 it is refused here.
    code = STP_ERROR_UNSUPPORTED;
    text = kSendUnsupported;
  }
  // On success the error record is left as the caller set it.
  if (code != STP_ERROR_NONE) setRecord(error, code, text);

  if (sendLog && !(row->flags & STP_SPEC_NOT_LOGGED)) {
    if (code != STP_ERROR_NONE)
      sendLog->logSendFailed(this, row->name, text);
    else
      sendLog->beginMessageRecord(this, "SEND", row->name ? row->name : "");
  }
  // A refused send has raised no count and installed no condition, so finishSend must not be
  // called after false.
  if (code != STP_ERROR_NONE) return false;

  logTrafficEvent(true);
  // A handler the caller brought is kept; only a null one is filled in.
  if (pRt && !*pRt) {
    *pRt = getRetryHandler();
    GEN_ASSERT_AS(*pRt != nullptr, "*pRt != NULL", __FILE__, __LINE__);
  }
  // Without a wait the condition is not installed, even when one was given.
  if (!wait) return true;
  if (condition) {
    GEN_ASSERT_AS(pRt != nullptr && *pRt != nullptr, "(pRt != NULL) && (*pRt != NULL)", __FILE__, __LINE__);
    (*pRt)->installCondition(condition);
  }
  // Raised only on the path that waits, so finishSend must be given the same wait value or the
  // count drifts.
  ++activeCalls;
  return true;
}

// Takes the same row, wait and condition that were given to send. A sequence of 0 logs the refusal
// and answers false; 0xFFFFFFFF logs nothing and answers true.
bool STPSpecClass::finishSend(const STPMessageSpec *row, bool wait, RetryHandler *rt, RetryCondition *condition,
                              uint32_t sequence) {
  if (sendLog && row && !(row->flags & STP_SPEC_NOT_LOGGED) && sequence == 0)
    sendLog->logTransportRefused(this, row->name);
  if (wait) {
    --activeCalls;
    // The condition usually lives on the caller's stack, so the handler must forget it before the
    // caller returns.
    if (condition && rt) rt->uninstallCondition(condition);
  }
  return sequence != 0;
}

// --- Foreground windows ------------------------------------------------------------------------------------------

namespace {

// The lookup is made once; this platform has no window system to offer the
// call, so the cell records "not found".
enum ForegroundLookup { kNotLookedUp, kNotFound };
ForegroundLookup g_foregroundLookup = kNotLookedUp;

}  // namespace

bool allowAnyForegroundWindow() {
  // The cell changes once, on the first call; the answer does not depend on it.
  if (g_foregroundLookup == kNotLookedUp) g_foregroundLookup = kNotFound;
  return false;
}
