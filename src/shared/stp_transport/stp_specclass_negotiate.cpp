// STP negotiation: the symmetric exchange of message tables and tag lists
// (CTL_MID_NEGOTIATE), the interface exchange of format texts
// (CTL_MID_INTERFACE) and synchronisation (CTL_MID_SYNC).
//
// Each side sends its receive table and its sorted tags; the receiver walks
// the peer's sorted list together with its own sorted send table and tags.
// A send row the peer lists takes the peer's id and flags, a row it does not
// list gets id -1, and a name the peer lists that this side does not send
// becomes a peer-only row. Words of the received body are compared in place
// by length (stpAsciiWordCompare): the buffer is never written.
#include <cstring>

#include "shared/gen_string.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_time.h"
#include "shared/stp_transport/stp_specclass.h"

namespace {

const char kNegotiateNoTransport[] = "[sendNegotiate]: cannot send with NULL transport";
const char kNegotiateDown[] = "[sendNegotiate]: virtual connection is down";
const char kTagsNoTransport[] = "[awaitTags]: cannot receive tags on NULL transport";
const char kTagsDown[] = "[awaitTags]: virtual connection is down";
const char kInterfaceNoTransport[] = "[requestInterface]: cannot send with NULL transport";
const char kSyncNoTransport[] = "[synchronize]: cannot receive sync on NULL transport";
const char kNegotiateTimeout[] = "awaitNegotiate: timed out waiting for reply.";
const char kSyncTwice[] = "Received synchronize when we already have a pending unhandled synchronize.\n";

// The row synchronize sends under.
const STPMessageSpec kSyncRow = {"__synchronize", "", CTL_MID_SYNC, STPSpecClass::kSyncRowFlags};

void setRecord(STPTransportError *error, int32_t code, const char *text) {
  if (!error) return;
  error->code = code;
  error->message = text;
}

}  // namespace

// --- The exchange ---------------------------------------------------------------------------

void STPSpecClass::negotiate(RetryHandler *rt, STPTransportError *error) {
  addRef();
  STPTransportError local = {"", STP_ERROR_NONE};
  if (!error) error = &local;
  // A record left from an earlier operation must not stop the wait.
  setRecord(error, STP_ERROR_NONE, "");
  // A refusal is in the record, which decides whether to wait.
  (void)sendNegotiate(true, rt, error);
  if (error->code == STP_ERROR_NONE) awaitTags(rt, error);
  release();
}

bool STPSpecClass::sendNegotiate(bool wait, RetryHandler *, STPTransportError *error) {
  if (!transport) {
    setRecord(error, STP_ERROR_STATE, kNegotiateNoTransport);
    return false;
  }
  if (!sendUp) {
    setRecord(error, STP_ERROR_CONNECTION, kNegotiateDown);
    return false;
  }
  addRef();
  STPMessage *m = transport->newRequest(localRN, remoteRN, STP_TYPE_CONTROL, CTL_MID_NEGOTIATE, STP_FLAG_ONE_WAY);
  m->writeAsciiWordField("name", role);
  m->writeAsciiString("vstamp", vstamp);
  m->writeAsciiInt("flags", localFlags);
  m->writeAsciiArrayBegin("tags", tagCount);
  for (int32_t i = 0; i < tagCount; ++i) m->writeAsciiWord(tags[i]);
  m->writeAsciiArrayEnd();
  m->writeAsciiArrayBegin("msgs", receiveCount);
  for (int32_t i = 0; i < receiveCount; ++i) {
    m->writeAsciiStructElementBegin();
    m->writeAsciiInt("id", receiveTable[i].id);
    m->writeAsciiWordField("name", receiveTable[i].name);
    m->writeAsciiInt("flags", static_cast<int32_t>(receiveTable[i].flags));
    m->writeAsciiStructEnd();
  }
  m->writeAsciiArrayEnd();
  uint32_t sequence;
  if (wait) {
    ++activeCalls;
    sequence = transport->sendMessageNoWait(m, 1, error);
    --activeCalls;
  } else {
    sequence = transport->enqueueMessage(m);
    if (sequence == 0 && error && error != transport->getError()) *error = *transport->getError();
  }
  delete m;
  release();
  return sequence != 0;
}

void STPSpecClass::waitForFlag(const bool *flag, RetryHandler *rt, STPTransportError *error,
                               const char *noTransportText, const char *awaited) {
  ++activeCalls;
  if (rt) rt->start();
  // Without a handler the wait is bounded as the transport's own waits are:
  // a peer that never sends must not hold the module for ever, while one
  // that answers from another thread still gets through.
  const int64_t started = ut_tick_ms();
  while (!*flag) {
    if (rt) {
      if (!rt->retryOp()) {
        setRecord(error, STP_ERROR_TIMEOUT, kNegotiateTimeout);
        break;
      }
      rt->wait();
      continue;
    }
    // A handler run meanwhile may have detached the transport.
    if (!transport) {
      setRecord(error, STP_ERROR_STATE, noTransportText);
      break;
    }
    const int32_t left = STPTransport::kUnansweredWaitMs - ut_tick_diff(ut_tick_ms(), started);
    if (left <= 0) {
      gen_warning("%s: no %s from the peer within %d ms; giving up the wait.", nameForRecords(), awaited,
                  STPTransport::kUnansweredWaitMs);
      setRecord(error, STP_ERROR_TIMEOUT, kNegotiateTimeout);
      break;
    }
    STPTransport *t = transport;
    t->addRef();
    t->serviceOnce(left < STPTransport::kServiceMs ? left : STPTransport::kServiceMs, error);
    const bool failed = t->getError()->code != STP_ERROR_NONE;
    t->release();
    if (failed) break;
  }
  if (rt) rt->finish();
  --activeCalls;
}

void STPSpecClass::awaitTags(RetryHandler *rt, STPTransportError *error) {
  addRef();
  STPTransportError local = {"", STP_ERROR_NONE};
  if (!error) error = &local;
  if (!transport) {
    setRecord(error, STP_ERROR_STATE, kTagsNoTransport);
  } else if (!receiveUp) {
    setRecord(error, STP_ERROR_CONNECTION, kTagsDown);
  } else {
    // Control messages that came before the listener existed wait in the
    // transport's request list; the peer's table may be behind another one.
    while (!negotiated && transport && transport->deliverQueuedRequest(remoteRN, localRN, STP_TYPE_CONTROL)) {
    }
    waitForFlag(&negotiated, rt, error, kTagsNoTransport, "message table (CTL_MID_NEGOTIATE)");
  }
  release();
}

void STPSpecClass::receiveNegotiate(STPReceivedMessage *message) {
  if (receiveLog) {
    receiveLog->logStart(this);
    receiveLog->appendFormat("RECV: CTL_MID_NEGOTIATE from service %s. localRN: 0x%x, remoteRN: 0x%x: ",
                             nameForRecords(), static_cast<unsigned>(localRN), static_cast<unsigned>(remoteRN));
  }

  // What the peer says of itself replaces what an earlier table said.
  int nameLength = 0;
  const char *name = message->readAsciiWordField("name", &nameLength);
  gen_free(peerName);
  peerName = gen_strndup(name, nameLength);
  gen_free(peerVstamp);
  peerVstamp = message->readAsciiString("vstamp");
  peerFlags = message->readAsciiInt("flags");

  if (receiveLog) {
    receiveLog->appendFormat("name: \"%s\", vstamp: \"%s\", flags: %d\n", peerName, peerVstamp ? peerVstamp : "",
                             peerFlags);
    receiveLog->logEnd(this);
  }

  // Tags: both lists sorted; the own index stays on a match, since the next
  // peer tag sorts after it.
  char *saved = nullptr;
  int32_t peerTags = message->readAsciiArrayBegin(&saved, "tags");
  int32_t own = 0;
  for (int32_t j = 0; j < peerTags; ++j) {
    int length = 0;
    const char *tag = message->readAsciiWord(&length);
    if (length == 0) continue;
    int c = 1;
    while (own < tagCount && (c = stpAsciiWordCompare(tag, length, tags[own])) > 0) ++own;
    if (own < tagCount && c == 0 && tagMap) tagMap[own] = j;
  }
  message->readAsciiArrayEnd(saved);

  // Messages: the peer-only rows of an earlier table go; this table's come.
  freePeerOnlyRows();
  int32_t capacity = 0;
  int32_t entries = message->readAsciiArrayBegin(&saved, "msgs");
  int32_t row = 0;
  for (int32_t k = 0; k < entries; ++k) {
    char *element = nullptr;
    message->readAsciiStructElementBegin(&element);
    int32_t id = message->readAsciiInt("id");
    int length = 0;
    const char *entry = message->readAsciiWordField("name", &length);
    uint32_t flags = static_cast<uint32_t>(message->readAsciiInt("flags"));
    message->readAsciiStructEnd(element);
    if (length == 0) continue;
    bool matched = false;
    while (row < sendCount) {
      int c = stpAsciiWordCompare(entry, length, sendTable[row].name);
      if (c > 0) {
        // The peer's list has passed this row: it does not accept it.
        sendTable[row++].id = -1;
        continue;
      }
      if (c == 0) {
        sendTable[row].id = id;
        sendTable[row].flags = flags;
        ++row;
        matched = true;
      }
      break;
    }
    if (matched) continue;
    if (peerOnlyCount == capacity) {
      capacity = capacity ? 2 * capacity : 8;
      peerOnlyRows = static_cast<STPMessageSpec *>(
          gen_realloc_array(peerOnlyRows, static_cast<uint64_t>(capacity), sizeof(STPMessageSpec)));
    }
    peerOnlyRows[peerOnlyCount++] = STPMessageSpec{gen_strndup(entry, length), nullptr, id, flags};
  }
  message->readAsciiArrayEnd(saved);
  // Rows that sort after the peer's last name.
  for (; row < sendCount; ++row) sendTable[row].id = -1;
  negotiated = true;
}

void STPSpecClass::setIdentityMaps() {
  if (tagMap)
    for (int32_t i = 0; i < tagCount; ++i) tagMap[i] = i;
  for (int32_t i = 0; i < sendCount; ++i) sendTable[i].id = i;
  negotiated = true;
}

void STPSpecClass::negotiateLocally(RetryHandler *) { setIdentityMaps(); }

// --- Interface exchange ---------------------------------------------------------------------------

void STPSpecClass::receiveInterfaceRequest(STPReceivedMessage *, STPMessage *reply) {
  if (receiveLog) {
    receiveLog->logStart(this);
    receiveLog->appendFormat("RECV: %s: localRN: 0x%x, remoteRN: 0x%x. Got CTL_MID_INTERFACE\n", nameForRecords(),
                             static_cast<unsigned>(localRN), static_cast<unsigned>(remoteRN));
    receiveLog->logEnd(this);
  }
  if (!reply) return;
  reply->writeAsciiArrayBegin("msgs", receiveCount);
  for (int32_t i = 0; i < receiveCount; ++i) {
    reply->writeAsciiStructElementBegin();
    reply->writeAsciiWordField("name", receiveTable[i].name);
    reply->writeAsciiRawString("fmt", receiveTable[i].fmt);
    reply->writeAsciiStructEnd();
  }
  reply->writeAsciiArrayEnd();
  if (sendLog) {
    sendLog->logStart(this);
    sendLog->append("SEND: msgs:");
    if (receiveCount >= 0) sendLog->appendFormat("(%d)[", receiveCount);
    for (int32_t i = 0; i < receiveCount; ++i)
      sendLog->appendFormat("{ name:%s fmt:\"%s\"  } ", receiveTable[i].name ? receiveTable[i].name : "",
                            receiveTable[i].fmt ? receiveTable[i].fmt : "");
    sendLog->append(" ] ");
    sendLog->logEnd(this);
  }
}

bool STPSpecClass::storeFormat(STPMessageSpec *rows, char **owned, int32_t count, int32_t *index, const char *name,
                               int nameLength, const char *fmt, int fmtLength) {
  while (*index < count) {
    int c = stpAsciiWordCompare(name, nameLength, rows[*index].name);
    if (c > 0) {
      ++*index;
      continue;
    }
    if (c < 0) return false;
    char *copy = gen_strndup(fmt, fmtLength);
    gen_free(owned[*index]);
    owned[*index] = copy;
    rows[*index].fmt = copy;
    ++*index;
    return true;
  }
  return false;
}

void STPSpecClass::requestInterface(RetryHandler *rt, STPTransportError *error) {
  if (!transport) {
    setRecord(error, STP_ERROR_STATE, kInterfaceNoTransport);
    return;
  }
  addRef();
  STPTransport *t = transport;
  t->addRef();
  STPMessage *m = t->newRequest(localRN, remoteRN, STP_TYPE_CONTROL, CTL_MID_INTERFACE, STP_FLAG_REPLY_WANTED);
  ++activeCalls;
  uint32_t sequence = t->sendMessage(m, rt, error);
  --activeCalls;
  delete m;
  STPReceivedMessage *reply = nullptr;
  if (sequence != 0) {
    ++activeCalls;
    reply = t->awaitResponse(sequence, rt, nullptr, error);
    --activeCalls;
  }
  if (reply) {
    if (!sendFormatCopies_ && sendCount > 0)
      sendFormatCopies_ = static_cast<char **>(gen_calloc(static_cast<uint64_t>(sendCount), sizeof(char *)));
    // The peer-only rows' formats are their own allocations.
    char **peerFormats = nullptr;
    if (peerOnlyCount > 0) {
      peerFormats = static_cast<char **>(gen_calloc(static_cast<uint64_t>(peerOnlyCount), sizeof(char *)));
      for (int32_t i = 0; i < peerOnlyCount; ++i) peerFormats[i] = const_cast<char *>(peerOnlyRows[i].fmt);
    }
    char *saved = nullptr;
    int32_t entries = reply->readAsciiArrayBegin(&saved, "msgs");
    int32_t row = 0, peerRow = 0;
    for (int32_t k = 0; k < entries; ++k) {
      char *element = nullptr;
      reply->readAsciiStructElementBegin(&element);
      int nameLength = 0, fmtLength = 0;
      const char *name = reply->readAsciiWordField("name", &nameLength);
      const char *fmt = reply->readAsciiRawString("fmt", &fmtLength);
      reply->readAsciiStructEnd(element);
      if (nameLength == 0) continue;
      if (!storeFormat(sendTable, sendFormatCopies_, sendCount, &row, name, nameLength, fmt, fmtLength))
        storeFormat(peerOnlyRows, peerFormats, peerOnlyCount, &peerRow, name, nameLength, fmt, fmtLength);
    }
    reply->readAsciiArrayEnd(saved);
    gen_free(peerFormats);
    interfaceReceived = true;
    delete reply;
  }
  t->release();
  release();
}

// --- Synchronisation --------------------------------------------------------------------------------

void STPSpecClass::receiveSync() {
  if (receiveLog) {
    receiveLog->logStart(this);
    receiveLog->appendFormat("RECV: %s: localRN 0x%x, remoteRN: 0x%x. Got CTL_MID_SYNC\n", nameForRecords(),
                             static_cast<unsigned>(localRN), static_cast<unsigned>(remoteRN));
    receiveLog->logEnd(this);
  }
  if (syncPending) {
    gen_warning("%s", kSyncTwice);
    if (receiveLog) {
      receiveLog->logStart(this);
      receiveLog->appendFormat("WARNING: %s", kSyncTwice);
      receiveLog->logEnd(this);
    }
  }
  syncPending = true;
}

void STPSpecClass::synchronize(RetryHandler *rt, STPTransportError *error) {
  addRef();
  STPTransportError local = {"", STP_ERROR_NONE};
  if (!error) error = &local;
  setRecord(error, STP_ERROR_NONE, "");
  RetryHandler *handler = rt;
  if (send(&kSyncRow, false, &handler, nullptr, error)) {
    STPMessage *m = transport->newRequest(localRN, remoteRN, STP_TYPE_CONTROL, CTL_MID_SYNC, STP_FLAG_ONE_WAY);
    if (sendLog) {
      sendLog->logStart(this);
      sendLog->appendFormat("SEND: %s localRN: 0x%x, remoteRN: 0x%x. Sending CTL_MID_SYNC\n", nameForRecords(),
                            static_cast<unsigned>(localRN), static_cast<unsigned>(remoteRN));
      sendLog->logEnd(this);
    }
    // A refusal shows in the wait that follows, which then ends on the
    // transport's error or its time limit.
    (void)transport->enqueueMessage(m);
    delete m;
    finishSend(&kSyncRow, false, rt, nullptr, 0xFFFFFFFFu);
    waitForFlag(&syncPending, rt, error, kSyncNoTransport, "synchronisation (CTL_MID_SYNC)");
    if (error->code == STP_ERROR_NONE) syncPending = false;
  }
  release();
}
