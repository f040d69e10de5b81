// STP transport: life cycle, the error record, building requests and
// replies, queueing and writing packets, waiting for replies and syncs, and
// closing.
#include "shared/stp_transport/stp_transport.h"

#include <climits>
#include <cstring>
#include <initializer_list>

#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_retryhandler.h"
#include "shared/stp_transport/stp_conversation.h"
#include "shared/stp_transport/stp_transport_wait.h"

namespace {

// setError stores the pointer and does not copy the text, so messages for the record have to be
// strings that outlive it, as these constants do.
const char kInvalidHeader[] = "[enqueueMessage]: invalid message header";
const char kSendBufferFull[] = "[enqueueMessage]: message does not fit the send buffer";
const char kWritePeerClosed[] = "[handleWrite]: peer has closed connection";
const char kSendTimeout[] = "[sendMessage]: reached timeout while waiting to send message";
const char kAwaitClosed[] = "[awaitResponse]: connection closed while waiting to receive response";
const char kAwaitTimeout[] = "[awaitResponse]: reached timeout while waiting to receive response";
const char kSyncTimeout[] = "[awaitSync]: reached timeout while waiting to receive sync packet";

#define STP_WRITE_PREFIX "[handleWrite]: "
#define STP_READ_PREFIX "[handleRead] read failed, closing connection, caused by: "
// Builds a table row by joining adjacent string literals, so words must itself be a literal. For
// "Not connected", writeText becomes "[handleWrite]: Not connected" and readText ends in "caused
// by: Not connected". No text is put together at run time, when a connection is already failing.
#define STP_SOCKET_ERROR(code, words) \
  { code, words, STP_WRITE_PREFIX words, STP_READ_PREFIX words }

struct SocketErrorText {
  int code;
  const char *words;
  const char *writeText;
  const char *readText;
};

// Searched from the front by code, so the order of the rows does not matter, but a code listed
// twice would find its first row only.
const SocketErrorText kSocketErrors[] = {
    STP_SOCKET_ERROR(STP_WSAEINTR, "Call cancelled"),
    STP_SOCKET_ERROR(STP_WSAEACCES, "Cannot broadcast"),
    STP_SOCKET_ERROR(STP_WSAEFAULT, "Page fault"),
    STP_SOCKET_ERROR(STP_WSAEINVAL, "Socket is not bound"),
    STP_SOCKET_ERROR(STP_WSAEWOULDBLOCK, "Call would block"),
    STP_SOCKET_ERROR(STP_WSAEINPROGRESS, "Call in progress"),
    STP_SOCKET_ERROR(STP_WSAENOTSOCK, "Not a valid socket"),
    STP_SOCKET_ERROR(STP_WSAEMSGSIZE, "Too big for message-type socket"),
    STP_SOCKET_ERROR(STP_WSAEOPNOTSUPP, "Operation not supported"),
    STP_SOCKET_ERROR(STP_WSAENETDOWN, "Network subsystem has failed"),
    STP_SOCKET_ERROR(STP_WSAENETRESET, "Keep-alive failed"),
    STP_SOCKET_ERROR(STP_WSAECONNABORTED, "Virtual circuit terminated"),
    STP_SOCKET_ERROR(STP_WSAECONNRESET, "Virtual circuit reset"),
    STP_SOCKET_ERROR(STP_WSAENOBUFS, "No buffer space is available"),
    STP_SOCKET_ERROR(STP_WSAENOTCONN, "Not connected"),
    STP_SOCKET_ERROR(STP_WSAESHUTDOWN, "The socket has been shut down"),
    STP_SOCKET_ERROR(STP_WSAETIMEDOUT, "Low-level timeout failure"),
    STP_SOCKET_ERROR(STP_WSAEHOSTUNREACH, "Host unreachable"),
    STP_SOCKET_ERROR(STP_WSANOTINITIALISED, "WSA not initialized"),
};

const SocketErrorText *findSocketError(int code) {
  for (const SocketErrorText &row : kSocketErrors)
    if (row.code == code) return &row;
  return nullptr;
}

// The list of all transports: in place before any static initialiser and
// never destroyed (its destructor does nothing), so that nothing depends on
// the order of static initialisation or destruction; it holds no memory of
// its own, so a module unloaded without transports leaves nothing behind.
constinit PtrList<STPTransport *> g_allTransports;

PtrList<STPTransport *> &allTransports() { return g_allTransports; }

}  // namespace

// Returns null for a code outside the table, so the caller must check. The two functions below
// fall back to a general text instead, and their result can go straight into the error record.
const char *stpSocketErrorWords(int socketError) {
  const SocketErrorText *row = findSocketError(socketError);
  return row ? row->words : nullptr;
}

const char *stpWriteErrorText(int socketError) {
  const SocketErrorText *row = findSocketError(socketError);
  return row ? row->writeText : STP_WRITE_PREFIX "write failed";
}

const char *stpReadErrorText(int socketError) {
  const SocketErrorText *row = findSocketError(socketError);
  return row ? row->readText : STP_READ_PREFIX "Unknown error type";
}

ResponseListener::~ResponseListener() = default;
STPForwarder::~STPForwarder() = default;

// --- Life cycle ------------------------------------------------------------------------

STPTransport::STPTransport(int32_t initialCapacity) : error_(new STPTransportError{"", STP_ERROR_NONE}) {
  // A negative capacity counts as 0. With 0 each buffer still gets a one-byte allocation while
  // capacity stays 0, so the first packet queued makes the buffer grow.
  if (initialCapacity < 0) initialCapacity = 0;
  for (STPTransportBuffer *buffer : {&sendBuffer_, &receiveBuffer_}) {
    buffer->start = 0;
    buffer->length = 0;
    buffer->initialCapacity = initialCapacity;
    buffer->capacity = initialCapacity;
    buffer->data = new char[initialCapacity > 0 ? initialCapacity : 1];
  }
  // Joined last, when both buffers are set up, so that whoever finds the transport through a list
  // sees it complete. The destructor undoes both steps.
  joinRegistry();
  allTransports().append(this);
}

STPTransport::~STPTransport() {
  // Must come first: close works on the error record, the buffers and the reply lists, which are
  // freed further down.
  close(nullptr);
  // A transport that is not connected skips close's work, but a forwarding
  // partner must not keep a pointer to it.
  leaveForwardingRelations();
  GEN_ASSERT_AS(_forwarding_blocking_set.isEmpty(), "_forwarding_blocking_set->empty()", __FILE__, __LINE__);
  GEN_ASSERT_AS(_forwarding_blocked_by_set.isEmpty(), "_forwarding_blocked_by_set->empty()", __FILE__, __LINE__);
  _forwarding_blocking_set.clear();
  _forwarding_blocked_by_set.clear();
  leaveRegistry();
  delete[] sendBuffer_.data;
  delete[] receiveBuffer_.data;
  sendBuffer_.data = nullptr;
  receiveBuffer_.data = nullptr;
  // Received messages still in these lists belong to the transport and are deleted with it. A
  // reply handed out by takeResponse has left its list and belongs to the caller.
  for (PtrList<STPReceivedMessage *> *list : {&responses_, &requests_, &deferred_}) {
    for (auto *node = list->head; node; node = node->next) delete node->value;
    list->clear();
  }
  awaited_.clear();
  listeners_.clear();
  syncs_.clear();
  delete error_;
  error_ = nullptr;
  allTransports().remove(this);
  // Passes still running on the stack (a handler released the last
  // reference) must not touch the object again.
  for (AliveToken *token = aliveTokens_; token; token = token->outer) token->alive = false;
}

// Returns the transport so that a call can be chained. Once destruction has begun the count no
// longer changes.
STPTransport *STPTransport::addRef() {
  if (!destroyed_) ++refCount_;
  return this;
}

void STPTransport::release() {
  if (destroyed_) return;
  if (--refCount_ <= 0) {
    // Set before the delete, because code run from the destructor may still pair addRef with
    // release. Without the flag such a pair would bring the count to zero again and delete the
    // object a second time.
    destroyed_ = true;
    delete this;
  }
}

// Reports the last message queued, which need not have been written yet. Either pointer may be
// null. The result is false until a first message has been queued, and the values then mean
// nothing.
bool STPTransport::getLastSent(int32_t *type, int32_t *messageId) const {
  if (type) *type = lastSentType_;
  if (messageId) *messageId = lastSentId_;
  return hasSent_;
}

bool STPTransport::anyTransportExists() { return !allTransports().isEmpty(); }

// Tokens form a stack through outer, with the innermost at aliveTokens_. They must be destroyed in
// the reverse order of their creation, as local variables are, because the destructor simply puts
// outer back.
STPTransport::AliveToken::AliveToken(STPTransport *t) : transport(t), outer(t->aliveTokens_), alive(true) {
  t->aliveTokens_ = this;
}

STPTransport::AliveToken::~AliveToken() {
  // When alive is false the transport has been deleted, so its token list must not be touched. A
  // pass reads the same flag before it uses the transport again.
  if (alive) transport->aliveTokens_ = outer;
}

// --- Error record ----------------------------------------------------------------------

void STPTransport::setError(int32_t code, const char *message) {
  error_->code = code;
  error_->message = message;
}

// A caller may pass null or the transport's own record; neither needs a copy. The message pointer
// is copied, not the text behind it.
void STPTransport::copyErrorOut(STPTransportError *out) const {
  if (out && out != error_) *out = *error_;
}

// --- Buffers ---------------------------------------------------------------------------

void STPTransport::resetBuffer(STPTransportBuffer &buffer) {
  delete[] buffer.data;
  buffer.capacity = buffer.initialCapacity;
  buffer.data = new char[buffer.capacity > 0 ? buffer.capacity : 1];
  buffer.start = 0;
  buffer.length = 0;
}

void STPTransport::regrow(STPTransportBuffer &buffer, int32_t capacity) { stpBufferRegrow(buffer, capacity); }

// Keeps no contents and leaves start and length alone, so the caller must have set both to 0
// first, as handleWrite does. It gives back the memory of one large burst; buffers up to
// kShrinkCapacity stay as they are.
void STPTransport::shrinkEmptied(STPTransportBuffer &buffer) {
  if (buffer.capacity <= kShrinkCapacity) return;
  delete[] buffer.data;
  buffer.data = new char[kShrinkCapacity];
  buffer.capacity = kShrinkCapacity;
}

// --- Building messages ---------------------------------------------------------------------

STPMessage *STPTransport::newRequest(int32_t fromRN, int32_t toRN, int32_t type, int32_t messageId, uint32_t flags) {
  // A request goes one level deeper than the conversation entry it is made under: at depth 2 the
  // message carries depth 3. A reply, in newReply, keeps the depth of the current entry.
  const STPConversationEntry *entry = nextConversationId();
  return new STPMessage(fromRN, toRN, type, messageId, 0, flags, entry->conversationId(),
                        static_cast<uint32_t>(entry->depth) + 1);
}

STPMessage *STPTransport::newBinaryRequest(int32_t fromRN, int32_t toRN, int32_t type, int32_t messageId,
                                           uint32_t flags) {
  return newRequest(fromRN, toRN, type, messageId, flags);
}

STPMessage *STPTransport::newReply(int32_t fromRN, int32_t toRN, uint32_t replyTo, uint32_t flags) {
  const STPConversationEntry *entry = currentConversation();
  // A reply is matched by replyTo, the sequence number of the request, so it carries no message id
  // of its own and -1 stands in that place.
  return new STPMessage(fromRN, toRN, STP_TYPE_REPLY, -1, replyTo, flags, entry->conversationId(), entry->depth);
}

// --- Sending -------------------------------------------------------------------------------

uint32_t STPTransport::enqueueMessage(STPMessage *message) {
  // Tested before a sequence number is drawn, so a bad message uses none up. The result 0 means
  // refusal to the callers, with the reason in the record.
  if (!message || message->type == STP_TYPE_INVALID) {
    setError(STP_ERROR_STATE, kInvalidHeader);
    return 0;
  }
  uint32_t before = sequence_.current();
  uint32_t sequence = sequence_.next();
  message->finishForSend(sequence);
  int32_t h = 0, b = 0;
  const char *packet = message->getPacket(&h, &b);
  const int64_t n = static_cast<int64_t>(h) + b;
  const int64_t p = stpPacketStride(h, b);
  STPTransportBuffer &out = sendBuffer_;
  int64_t capacity = out.capacity;
  if (out.start + static_cast<int64_t>(out.length) + p > out.capacity) {
    capacity = out.length + (out.length > p ? static_cast<int64_t>(out.length) : p);
  }
  // Offsets and lengths are signed 32-bit words (an in-process peer reads
  // them as such): a buffer beyond them is refused, not wrapped.
  if (h < 0 || b < 0 || capacity > INT32_MAX) {
    // Gives the number back, so that the next message accepted takes it and the refused one leaves
    // no gap in the sequence.
    sequence_.set(before);
    setError(STP_ERROR_CONNECTION, kSendBufferFull);
    return 0;
  }
  if (capacity != out.capacity) regrow(out, static_cast<int32_t>(capacity));
  memcpy(out.data + out.start + out.length, packet, static_cast<size_t>(n));
  out.length += static_cast<int32_t>(p);
  hasSent_ = true;
  lastSentType_ = message->type;
  lastSentId_ = message->messageId;
  // An answer is due now: the next waits look at an in-process peer at once.
  link_->queued();
  // A long backlog is written at once instead of waiting for the next pass. If this write fails,
  // the function still returns the sequence number, so a caller must look at the record as well.
  if (wantsWrite() && out.length > kEagerWriteThreshold) handleWrite(nullptr);
  return sequence;
}

bool STPTransport::wantsWrite() const { return connected_ && sendBuffer_.length > 0 && link_->wantsWrite(); }

// Unlike wantsWrite this does not ask the link, so it also counts bytes that the link does not
// currently want written.
bool STPTransport::hasPendingOutput() const { return connected_ && sendBuffer_.length > 0; }

void STPTransport::handleWrite(STPTransportError *error) {
  STPTransportBuffer &out = sendBuffer_;
  if (wantsWrite()) {
    // One call makes one send of at most kMaxWriteChunk bytes, so a long buffer needs several
    // calls.
    int32_t n = out.length < kMaxWriteChunk ? out.length : kMaxWriteChunk;
    const STPLinkIO io = link_->send(out.data + out.start, n);
    const int32_t sent = io.bytes;
    if (io.status == STP_LINK_WOULD_BLOCK) {
      // Nothing went; the record is not touched.
    } else if (io.status == STP_LINK_CLOSED) {
      // close clears the error record, so the reason has to be set after it. The other order would
      // leave the caller with a closed connection and no error.
      close(nullptr);
      setError(STP_ERROR_PEER_CLOSED, kWritePeerClosed);
    } else if (io.status != STP_LINK_DONE) {
      close(nullptr);
      setError(STP_ERROR_CONNECTION, stpWriteErrorText(io.socketError));
    } else if (sent >= out.length) {
      out.start = 0;
      out.length = 0;
      shrinkEmptied(out);
      resetError();
    } else {
      // After a partial write the rest stays where it is and only start moves: with start 0,
      // length 1000 and 400 bytes sent, start becomes 400 and length 600.
      out.start += sent;
      out.length -= sent;
      resetError();
    }
  }
  // Below the forwarding limit again: the sources this buffer blocked may
  // read on.
  if (out.length < kForwardingLimit && !_forwarding_blocking_set.isEmpty()) {
    for (auto it = _forwarding_blocking_set.begin(); it != _forwarding_blocking_set.end(); ++it) {
      auto *source = static_cast<STPTransport *>(it->key);
      source->_forwarding_blocked_by_set.erase(source->_forwarding_blocked_by_set.findNode(this));
    }
    _forwarding_blocking_set.clear();
  }
  copyErrorOut(error);
}

uint32_t STPTransport::sendMessage(STPMessage *message, RetryHandler *handler, STPTransportError *error) {
  // A record left over from an earlier operation must not make this send
  // look failed.
  resetError();
  uint32_t sequence = enqueueMessage(message);
  if (sequence == 0) {
    copyErrorOut(error);
    return 0;
  }
  // For a request that wants a reply, the depth, the conversation entry and the inFlight_ key stay
  // in place when this function succeeds. The caller must then call awaitResponse once, which
  // takes them back; failed and one-way sends are undone below.
  incrementMessageDepth();
  pushConversation(static_cast<int32_t>(message->conversation), static_cast<int32_t>(message->depth),
                   static_cast<int32_t>(message->flags));
  // Its reply is kept for it until its call ends (awaitResponse), also a
  // reply that comes before that call starts to wait.
  const int key = static_cast<int>(sequence);
  const bool wantsReply = (message->flags & STP_FLAG_ONE_WAY) == 0;
  if (wantsReply) inFlight_.insert(key);
  // An in-process peer takes the bytes at once and may answer within the
  // call; otherwise they are written, and the send waits until they went.
  if (!link_->handOver()) {
    incrementSendInProgress();
    handleWrite(nullptr);
    if (hasError()) {
      sequence = 0;
    } else if (wantsWrite()) {
      const WaitEnd end = waitUntil(handler, false, [this] { return !wantsWrite(); });
      if (wantsWrite() && !hasError()) {
        // The warning prints the sequence number, so it has to come before sequence is set to 0.
        if (!handler && end == WaitEnd::kGaveUp)
          gen_warning("[sendMessage]: the peer took none of request %u's bytes within %d ms; giving up.", sequence,
                      kUnansweredWaitMs);
        setError(STP_ERROR_TIMEOUT, kSendTimeout);
        sequence = 0;
      }
    }
    decrementSendInProgress();
  }
  if (sequence == 0 || !wantsReply) {
    decrementMessageDepth();
    popConversation();
    // The key is looked up again because a close during the write empties inFlight_. eraseRoot
    // takes no key and relies on the findNode just before it.
    if (wantsReply && inFlight_.findNode(key)) inFlight_.eraseRoot();
  }
  copyErrorOut(error);
  return sequence;
}

// Makes at most the given number of write attempts and never waits. It pushes no conversation and
// no inFlight_ key, so awaitResponse must not follow it. The number returned means queued only: a
// write that failed shows in the error record alone.
uint32_t STPTransport::sendMessageNoWait(STPMessage *message, int passes, STPTransportError *error) {
  resetError();
  uint32_t sequence = enqueueMessage(message);
  if (!link_->handOver()) {
    incrementSendInProgress();
    for (int pass = 0; pass < passes && !hasError() && wantsWrite(); ++pass) handleWrite(nullptr);
    decrementSendInProgress();
  }
  copyErrorOut(error);
  return sequence;
}

// --- Waiting for replies --------------------------------------------------------------------

STPReceivedMessage *STPTransport::takeResponse(uint32_t sequence) {
  for (auto *node = responses_.head; node; node = node->next) {
    if (node->value->replyTo == sequence) {
      STPReceivedMessage *reply = node->value;
      responses_.erase(node);
      return reply;
    }
  }
  return nullptr;
}

// Forgets both the replies and the numbers waited for. close calls this before it resets the
// sequence, or an old number could match a new request after a reconnection.
void STPTransport::dropResponses() {
  for (auto *node = responses_.head; node; node = node->next) delete node->value;
  responses_.clear();
  awaited_.clear();
  inFlight_.clear();
}

STPReceivedMessage *STPTransport::awaitResponse(uint32_t sequence, RetryHandler *handler, RetryCondition *condition,
                                                STPTransportError *error) {
  resetError();
  // Looked for before any waiting, since the reply may have come while the request was being sent.
  STPReceivedMessage *reply = takeResponse(sequence);
  if (!reply) {
    // The entry the request's sendMessage pushed.
    const bool restricting = (currentConversation()->flags & STP_FLAG_RESTRICTING_WAIT) != 0;
    if (restricting) incrementRestrictingWait();
    const int key = static_cast<int>(sequence);
    awaited_.insert(key);
    if (handler && condition) handler->installCondition(condition);
    const WaitEnd end = waitUntil(handler, false, [&] {
      if (!hasError()) reply = takeResponse(sequence);
      return reply != nullptr || isDead();
    });
    // A close during the wait empties awaited_, so the key may be gone already.
    if (awaited_.findNode(key)) awaited_.eraseRoot();
    if (handler && condition) handler->uninstallCondition(condition);
    if (restricting) decrementRestrictingWait();
    if (!handler && end == WaitEnd::kGaveUp)
      gen_warning("[awaitResponse]: no reply to request %u within %d ms; giving up the wait.", sequence,
                  kUnansweredWaitMs);
  }
  // The request's call is over: a reply that comes later answers nothing.
  if (inFlight_.findNode(static_cast<int>(sequence))) inFlight_.eraseRoot();
  // An error set during the wait, such as a failed write, is kept because it says more. Otherwise
  // a dead connection and a wait that ran out get different codes.
  if (!reply && !hasError()) {
    if (isDead())
      setError(STP_ERROR_PEER_CLOSED, kAwaitClosed);
    else
      setError(STP_ERROR_TIMEOUT, kAwaitTimeout);
  }
  // Takes back what sendMessage left in place, with or without a reply. Leaving early above this
  // point would keep the depth and the conversation stack one too high.
  decrementMessageDepth();
  popConversation();
  copyErrorOut(error);
  return reply;
}

// --- Syncs -----------------------------------------------------------------------------------

void STPTransport::sendSync(int32_t fromRN, int32_t toRN) {
  STPMessage *sync = newRequest(fromRN, toRN, STP_TYPE_SYNC, 0, 0);
  // A refusal is in the record, where awaitSync finds it.
  (void)enqueueMessage(sync);
  // The message can go at once, because enqueueMessage has copied its packet into the send buffer.
  delete sync;
}

// Uses the record up: one received sync satisfies one wait. The pair is directed, so a sync from 5
// to 9 does not match a search for 9 to 5.
bool STPTransport::takeSync(int32_t fromRN, int32_t toRN) {
  for (auto *node = syncs_.head; node; node = node->next) {
    if (node->value.fromRN == fromRN && node->value.toRN == toRN) {
      syncs_.erase(node);
      return true;
    }
  }
  return false;
}

void STPTransport::recordSync(const STPReceivedMessage *message) {
  // One record per pair: a peer that sends syncs nobody waits for must not
  // grow the list without bound.
  for (auto *node = syncs_.head; node; node = node->next)
    if (node->value.fromRN == message->fromRN && node->value.toRN == message->toRN) return;
  // The record is kept even if nobody waits yet, so a sync that arrives before awaitSync is called
  // still ends that wait.
  syncs_.prepend(SyncPair{message->fromRN, message->toRN});
}

void STPTransport::awaitSync(int32_t fromRN, int32_t toRN, RetryHandler *handler, STPTransportError *error) {
  resetError();
  sendSync(fromRN, toRN);
  // Has to outlast a single pass: takeSync removes the record, and if output is still pending at
  // that moment the wait goes on. With 5 and 9 as arguments, this side sends 5 to 9 and waits for
  // 9 to 5.
  bool seen = false;
  const WaitEnd end = waitUntil(handler, true, [&] {
    // The peer's sync travels the other way.
    seen = takeSync(toRN, fromRN) || seen;
    return !wantsWrite() && seen;
  });
  // A wait that ended for another reason leaves the record as it is, so an error set meanwhile
  // reaches the caller unchanged.
  if (end == WaitEnd::kGaveUp) {
    if (!handler)
      gen_warning("[awaitSync]: no sync packet from RN 0x%x to RN 0x%x within %d ms; giving up the wait.",
                  static_cast<unsigned>(toRN), static_cast<unsigned>(fromRN), kUnansweredWaitMs);
    setError(STP_ERROR_TIMEOUT, kSyncTimeout);
  }
  copyErrorOut(error);
}

// --- Closing ---------------------------------------------------------------------------------

void STPTransport::leaveForwardingRelations() {
  // The loop removes this transport from the partners' sets while walking its own, which is
  // cleared only after both loops. Clearing earlier would lose the partners still to be told.
  for (auto it = _forwarding_blocking_set.begin(); it != _forwarding_blocking_set.end(); ++it) {
    auto *source = static_cast<STPTransport *>(it->key);
    source->_forwarding_blocked_by_set.erase(source->_forwarding_blocked_by_set.findNode(this));
  }
  for (auto it = _forwarding_blocked_by_set.begin(); it != _forwarding_blocked_by_set.end(); ++it) {
    auto *target = static_cast<STPTransport *>(it->key);
    target->_forwarding_blocking_set.erase(target->_forwarding_blocking_set.findNode(this));
  }
  _forwarding_blocking_set.clear();
  _forwarding_blocked_by_set.clear();
}

void STPTransport::close(STPTransportError *error) {
  // The record is cleared even if the transport is not connected, so a caller with a reason to
  // report must set it after close. The early return below makes a second close harmless.
  resetError();
  copyErrorOut(error);
  if (!connected_) return;
  link_->close();
  dropResponses();
  sequence_.reset();
  connected_ = false;
  // Bytes not yet sent or read are dropped here. With length 0 and connected_ false, wantsWrite
  // turns false, which ends a wait for output.
  resetBuffer(sendBuffer_);
  resetBuffer(receiveBuffer_);
  needMoreInput_ = false;
  owedPadding_ = 0;
  peerAddress_[0] = '\0';
  peerHostAddress_[0] = '\0';
  localAddress_[0] = '\0';
  leaveForwardingRelations();
}
