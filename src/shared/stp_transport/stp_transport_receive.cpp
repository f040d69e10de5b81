// STP transport, receiving half: reading into the receive buffer, cutting it
// into packets, forwarding, routing to listeners and lists, the deferred
// list, and the rules that decide whether a message may be delivered now.
#include <climits>
#include <cstring>

#include "shared/gen_format.h"
#include "shared/gen_switch.h"
#include "shared/genout.h"
#include "shared/libcxxutil/ut_time.h"
#include "shared/stp_transport/stp_conversation.h"
#include "shared/stp_transport/stp_transport.h"

namespace {

const char kInvalidPacket[] = "[handleRead]: remote host sent invalid packet";

GSWITCH(RefTransportForDeliver, 1);

bool keyLess(int32_t af, int32_t at, int32_t ay, int32_t bf, int32_t bt, int32_t by) {
  if (af != bf) return af < bf;
  if (at != bt) return at < bt;
  return ay < by;
}

}  // namespace

bool STPTransport::refTransportForDeliver() { return GSwitch_IsOn(&gsw_RefTransportForDeliver); }
void STPTransport::setRefTransportForDeliver(bool on) { GSwitch_Set(&gsw_RefTransportForDeliver, on); }

// --- Listener table -------------------------------------------------------------------------

void STPTransport::addListener(int32_t fromRN, int32_t toRN, ResponseListener *listener, int32_t type) {
  if (!listener) return;
  // Behind every entry whose key is not greater: equal keys keep the order
  // in which they were added.
  auto *position = listeners_.head;
  while (position && !keyLess(fromRN, toRN, type, position->value.fromRN, position->value.toRN, position->value.type))
    position = position->next;
  listeners_.insertBefore(position, new PtrList<ListenerEntry>::Node{nullptr, nullptr, {fromRN, toRN, type, listener}});
}

void STPTransport::removeListener(ResponseListener *listener) {
  for (auto *node = listeners_.head; node;)
    node = node->value.listener == listener ? listeners_.erase(node) : node->next;
}

int32_t STPTransport::listenerCount(int32_t fromRN, int32_t toRN, int32_t type) const {
  int32_t n = 0;
  for (auto *node = listeners_.head; node; node = node->next)
    if (node->value.fromRN == fromRN && node->value.toRN == toRN && node->value.type == type) ++n;
  return n;
}

bool STPTransport::isRegistered(int32_t fromRN, int32_t toRN, int32_t type, ResponseListener *listener) const {
  for (auto *node = listeners_.head; node; node = node->next)
    if (node->value.fromRN == fromRN && node->value.toRN == toRN && node->value.type == type &&
        node->value.listener == listener)
      return true;
  return false;
}

// --- Routing -----------------------------------------------------------------------------------

void STPTransport::dispatchMessage(STPReceivedMessage *message) { route(message); }

bool STPTransport::route(STPReceivedMessage *message) {
  switch (message->type) {
    case STP_TYPE_IGNORED:
      delete message;
      return true;
    case STP_TYPE_SYNC:
      recordSync(message);
      delete message;
      return true;
    case STP_TYPE_CHANNEL:
      gen_warning("Channels are not supported.");
      delete message;
      return true;
    default:
      break;
  }
  const int32_t fromRN = message->fromRN, toRN = message->toRN, type = message->type;
  const bool awaited = message->replyTo != 0 && awaited_.findNode(static_cast<int>(message->replyTo)) != nullptr;
  const int32_t n = listenerCount(fromRN, toRN, type);
  AliveToken token(this);
  if (n == 1) {
    ResponseListener *listener = nullptr;
    for (auto *node = listeners_.head; node && !listener; node = node->next)
      if (node->value.fromRN == fromRN && node->value.toRN == toRN && node->value.type == type)
        listener = node->value.listener;
    bool handled = listener->handleMessage(message, !awaited);
    if (!token.alive) {
      // The handler destroyed the transport, and with it the lists.
      delete message;
      return false;
    }
    if (!handled) {
      deferred_.append(message);
      return true;
    }
  } else if (n > 1) {
    // Calls may add or remove listeners: walk a copy, skipping any that an
    // earlier call removed.
    ResponseListener **copy = new ResponseListener *[n];
    int32_t k = 0;
    for (auto *node = listeners_.head; node && k < n; node = node->next)
      if (node->value.fromRN == fromRN && node->value.toRN == toRN && node->value.type == type)
        copy[k++] = node->value.listener;
    for (int32_t i = 0; i < k; ++i) {
      if (!isRegistered(fromRN, toRN, type, copy[i])) continue;
      copy[i]->handleMessage(message, false);
      if (!token.alive) {
        delete[] copy;
        delete message;
        return false;
      }
    }
    delete[] copy;
  }
  if (n == 0 || awaited)
    keepUnclaimed(message);
  else
    delete message;
  return true;
}

bool STPTransport::mayWarnOfDrop(DropWarnings &warnings, int32_t *unreported) {
  // A window opens with its first warning and lasts a second (a clock that
  // went back opens a new one).
  const int64_t now = ut_tick_ms();
  const int32_t elapsed = ut_tick_diff(now, warnings.windowStart);
  if (warnings.inWindow == 0 || elapsed >= 1000 || elapsed < 0) {
    warnings.windowStart = now;
    warnings.inWindow = 0;
  }
  if (warnings.inWindow >= kDropWarningsPerSecond) {
    ++warnings.unreported;
    return false;
  }
  ++warnings.inWindow;
  *unreported = warnings.unreported;
  warnings.unreported = 0;
  return true;
}

void STPTransport::keepUnclaimed(STPReceivedMessage *message) {
  int32_t unreported = 0;
  if (message->replyTo != 0) {
    // Kept only for the call that still waits for it, or will: a reply to a
    // request never sent, or whose call has ended (its wait gave up), would
    // otherwise stay until the connection closes.
    const int key = static_cast<int>(message->replyTo);
    if (inFlight_.findNode(key) || awaited_.findNode(key)) {
      responses_.append(message);
      return;
    }
    if (mayWarnOfDrop(droppedReplies_, &unreported)) {
      char connection[160];
      describeConnection(connection, sizeof connection);
      gen_warning(
          "%s: dropped a reply to request %u from RN 0x%x to RN 0x%x: no call awaits it (%d more dropped "
          "without a warning).",
          connection, message->replyTo, static_cast<unsigned>(message->fromRN), static_cast<unsigned>(message->toRN),
          unreported);
    }
    delete message;
    return;
  }
  requests_.append(message);
  if (requests_.count <= kUnclaimedRequestLimit) return;
  STPReceivedMessage *oldest = requests_.head->value;
  requests_.erase(requests_.head);
  if (mayWarnOfDrop(droppedRequests_, &unreported)) {
    char connection[160];
    describeConnection(connection, sizeof connection);
    gen_warning(
        "%s: dropped the oldest unclaimed message (type %d from RN 0x%x to RN 0x%x): more than %d wait (%d "
        "more dropped without a warning).",
        connection, oldest->type, static_cast<unsigned>(oldest->fromRN), static_cast<unsigned>(oldest->toRN),
        kUnclaimedRequestLimit, unreported);
  }
  delete oldest;
}

bool STPTransport::deliverQueuedRequest(int32_t fromRN, int32_t toRN, int32_t type) {
  for (auto *node = requests_.head; node; node = node->next) {
    STPReceivedMessage *message = node->value;
    if (message->fromRN == fromRN && message->toRN == toRN && message->type == type) {
      requests_.erase(node);
      route(message);
      return true;
    }
  }
  return false;
}

void STPTransport::discardDeferred() {
  addRef();
  while (auto *node = deferred_.head) {
    STPReceivedMessage *message = node->value;
    deferred_.erase(node);
    delete message;
  }
  release();
}

// --- Delivery decision ---------------------------------------------------------------------------

bool STPTransport::canDeliver(const STPReceivedMessage *message) const {
  if (getSendInProgress() > 0) return false;
  if (getMessageDepth() == 0) return true;
  if (message->replyTo != 0) return true;
  // A reply that arrived but was not yet taken by its waiting call goes first.
  const uint32_t depth = message->depth & 0xFFFF;
  for (auto *node = responses_.head; node; node = node->next)
    if (node->value->fromRN == message->fromRN && (node->value->depth & 0xFFFF) == depth) return false;
  if (message->flags & STP_FLAG_ANY_TIME) return true;
  if (!(message->flags & STP_FLAG_CONVERSATION_BOUND) && getRestrictingWaitCount() == 0) return true;
  if (isConversationStackEmpty()) return false;
  const STPConversationEntry *top = currentConversation();
  return message->conversation == top->conversationId() && top->depth < depth;
}

bool STPTransport::hasPendingInput() const {
  if (isDead() || getSendInProgress() > 0) return false;
  if (receiveBuffer_.length >= kPendingInputBytes && !needMoreInput_) return true;
  for (auto *node = deferred_.head; node; node = node->next)
    if (canDeliver(node->value)) return true;
  return false;
}

bool STPTransport::wantsRead() const {
  return link_->wantsRead(_forwarding_blocked_by_set.isEmpty() && (connected_ || listening_));
}

// --- Reading -----------------------------------------------------------------------------------------

void STPTransport::describeConnection(char *text, size_t size) {
  char link[64];
  link_->describe(link, sizeof link);
  gen_snprintf(text, size, "STP connection %d (%s)", registryId_, link);
}

void STPTransport::closeAsInvalid(const char *cause) {
  // Named before the close, which forgets the socket.
  char connection[160];
  describeConnection(connection, sizeof connection);
  gen_warning("%s: %s; closing the connection.", connection, cause);
  close(nullptr);
  setError(STP_ERROR_CONNECTION, kInvalidPacket);
}

bool STPTransport::appendReceived(const void *bytes, int32_t n) {
  if (n <= 0) return true;
  if (!bytes) {
    closeAsInvalid("received bytes without data");
    return false;
  }
  STPTransportBuffer &in = receiveBuffer_;
  if (in.start + static_cast<int64_t>(in.length) + n > in.capacity) {
    int64_t capacity = static_cast<int64_t>(n) + 2 * static_cast<int64_t>(in.length) + in.initialCapacity;
    if (capacity > INT32_MAX) {
      closeAsInvalid("the received bytes do not fit the receive buffer (2^31 - 1 bytes)");
      return false;
    }
    regrow(in, static_cast<int32_t>(capacity));
  }
  memcpy(in.data + in.start + in.length, bytes, static_cast<size_t>(n));
  in.length += n;
  needMoreInput_ = false;
  return true;
}

void STPTransport::handleRead(STPTransportError *error) {
  resetError();
  if (listening_) {
    acceptPending_ = true;
    copyErrorOut(error);
    return;
  }
  if (!connected_) {
    copyErrorOut(error);
    return;
  }
  STPTransportBuffer &in = receiveBuffer_;
  if (in.start + static_cast<int64_t>(in.length) + kReadReserve >= in.capacity) {
    int64_t capacity = 2 * static_cast<int64_t>(in.length) + in.initialCapacity;
    // Every read leaves room for kReadReserve bytes, however small the
    // initial capacity.
    if (capacity < static_cast<int64_t>(in.length) + kReadReserve + 1)
      capacity = static_cast<int64_t>(in.length) + kReadReserve + 1;
    if (capacity > INT32_MAX) {
      closeAsInvalid("the pending bytes do not fit the receive buffer (2^31 - 1 bytes)");
      copyErrorOut(error);
      return;
    }
    regrow(in, static_cast<int32_t>(capacity));
  }
  if (!takeReceived(link_->receive(in))) {
    copyErrorOut(error);
    return;
  }
  processInput(error);
}

// --- Parsing ---------------------------------------------------------------------------------------------

void STPTransport::consumePacket(int32_t headerSize, int32_t bodySize) {
  STPTransportBuffer &in = receiveBuffer_;
  const int64_t stride = stpPacketStride(headerSize, bodySize);
  if (stride <= in.length) {
    in.start += static_cast<int32_t>(stride);
    in.length -= static_cast<int32_t>(stride);
  } else {
    // The padding has not arrived: it is owed, and dropped from the front of
    // the next input rather than taken as the start of a packet.
    owedPadding_ = static_cast<int32_t>(stride - in.length);
    in.start += in.length;
    in.length = 0;
  }
}

void STPTransport::processInput(STPTransportError *error) {
  if (!refTransportForDeliver()) {
    processInputPass(error);
    return;
  }
  // A handler that drops the last other reference must not destroy the
  // transport in the middle of the pass.
  addRef();
  processInputPass(error);
  release();
}

bool STPTransport::deliverDeferred() {
  // A message is offered once per pass: a listener that refuses what
  // canDeliver accepted must not keep the pass going round for ever. Messages
  // already offered are remembered by address for the length of the pass.
  SplayTree<void *> offered;
  bool again = true;
  while (again) {
    again = false;
    for (auto *node = deferred_.head; node; node = node->next) {
      STPReceivedMessage *message = node->value;
      if (offered.findNode(message) || !canDeliver(message)) continue;
      offered.insert(message);
      deferred_.erase(node);
      if (!route(message)) return false;
      again = true;  // the list may have changed: start from the head
      break;
    }
  }
  return true;
}

void STPTransport::processInputPass(STPTransportError *error) {
  AliveToken token(this);
  if (!deliverDeferred()) {
    if (error) *error = STPTransportError{"", STP_ERROR_NONE};
    return;
  }
  STPTransportBuffer &in = receiveBuffer_;
  while (in.length > 0 && !needMoreInput_) {
    if (owedPadding_ > 0) {
      int32_t k = owedPadding_ < in.length ? owedPadding_ : in.length;
      in.start += k;
      in.length -= k;
      owedPadding_ -= k;
      continue;
    }
    int32_t h = 0, b = 0;
    const char *packet = in.data + in.start;
    STPFrameStatus status = stpFrame(packet, in.length, &h, &b);
    if (status == STP_FRAME_INVALID) {
      char cause[160];
      if (!stpHeaderSizeAccepted(h))
        gen_snprintf(cause, sizeof cause,
                     "invalid packet: header length %d (not a multiple of 4 from 32 to 128), body length %d", h, b);
      else if (b < 0)
        gen_snprintf(cause, sizeof cause, "invalid packet: negative body length %d (header length %d)", b, h);
      else
        gen_snprintf(cause, sizeof cause, "invalid packet: header length %d and body length %d pass 2^31 - 1 bytes", h,
                     b);
      closeAsInvalid(cause);
      copyErrorOut(error);
      return;
    }
    if (status == STP_FRAME_NEED_MORE) {
      needMoreInput_ = true;
      break;
    }
    if (forwarder_) {
      STPTransport *target = forwarder_->transportFor(static_cast<int32_t>(stpReadHeaderWord(packet, STP_WORD_TO_RN)));
      if (target) {
        if (!forwardPacket(target, h, b)) {
          copyErrorOut(error);
          return;
        }
        continue;
      }
    }
    STPReceivedMessage *message = new STPReceivedMessage(packet, h, b);
    // Consumed before it is routed: a handler that reads this transport
    // inside its own waits goes on after this packet.
    consumePacket(h, b);
    if (!route(message) || !token.alive) {
      if (error) *error = STPTransportError{"", STP_ERROR_NONE};
      return;
    }
  }
  if (in.length == 0) {
    in.start = 0;
    shrinkEmptied(in);
    needMoreInput_ = false;
  }
  copyErrorOut(error);
}

// --- Forwarding ----------------------------------------------------------------------------------------------

bool STPTransport::forwardPacket(STPTransport *target, int32_t headerSize, int32_t bodySize) {
  const int64_t n = static_cast<int64_t>(headerSize) + bodySize;
  const int64_t p = stpPacketStride(headerSize, bodySize);
  STPTransportBuffer &out = target->sendBuffer_;
  if (out.start + static_cast<int64_t>(out.length) + p > out.capacity) {
    int64_t capacity = out.length + (out.length > p ? static_cast<int64_t>(out.length) : p);
    if (capacity > INT32_MAX) {
      closeAsInvalid("a forwarded packet does not fit the target's send buffer (2^31 - 1 bytes)");
      return false;
    }
    regrow(out, static_cast<int32_t>(capacity));
  }
  memcpy(out.data + out.start + out.length, receiveBuffer_.data + receiveBuffer_.start, static_cast<size_t>(n));
  out.length += static_cast<int32_t>(p);
  if (out.length > kForwardingLimit) {
    _forwarding_blocked_by_set.insert(target);
    target->_forwarding_blocking_set.insert(this);
  }
  consumePacket(headerSize, bodySize);
  return true;
}
