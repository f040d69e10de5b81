// STP transport, the link half: the registry of transports by id, the
// transport's in-process operations (attaching the peer, reading from it),
// and the service passes that move bytes over either kind of link. The links
// themselves are stp_link_socket.cpp and stp_link_peer.cpp; the socket calls
// of the transport (connecting, listening, accepting, addresses) are in
// stp_transport_socket.cpp.
#include <cerrno>
#include <climits>

#include "platform/poll.h"
#include "shared/libcxxutil/splaytree.h"
#include "shared/stp_transport/stp_conversation.h"
#include "shared/stp_transport/stp_transport.h"

namespace {

const char kNotBound[] = "[serviceOnce]: not bound and not listening.";
const char kSelectError[] = "[serviceOnce]: select error, closing connection";
const char kFirstNotBound[] = "[serviceFirst]: not bound and not listening.";
const char kFirstSelectError[] = "[serviceFirst]: select error";
const char kReadPeerClosed[] = "[handleRead]: peer has closed connection";

// The registry: id -> transport, made with the first transport and freed
// when the last one leaves; the id counter, whose ids are never reused; a
// one-entry cache for the repeated notify calls of one link.
struct Registry {
  SplayTree<int, STPTransport *> *map = nullptr;
  int32_t lastId = 0;
  int32_t cachedId = -1;
  STPTransport *cached = nullptr;
};

Registry g_registry;

constexpr short kReadable = PLAT_POLLIN | PLAT_POLLERR | PLAT_POLLHUP;
constexpr short kWritable = PLAT_POLLOUT | PLAT_POLLERR | PLAT_POLLHUP;

// What a link's service pass asks of its transport.
class PassOwner final : public STPLinkOwner {
 public:
  PassOwner(STPTransport *transport, const bool *alive) : transport_(transport), alive_(alive) {}
  bool workPending() override { return transport_->hasPendingInput(); }
  bool doPendingWork() override {
    transport_->processInput(nullptr);
    // The pass may have destroyed the transport, or closed the connection
    // (an invalid packet): its socket is gone and must not be waited on.
    return *alive_ && !transport_->isDead();
  }
  bool outputPending() override { return transport_->hasPendingOutput(); }

 private:
  STPTransport *transport_;
  const bool *alive_;
};

}  // namespace

// --- Registry -------------------------------------------------------------------------------

void STPTransport::joinRegistry() {
  Registry &r = g_registry;
  if (!r.map) r.map = new SplayTree<int, STPTransport *>;
  // 2^31 - 1 transports in one process would be needed to come round; an
  // id still in use is then skipped, never shared.
  do {
    r.lastId = r.lastId == INT32_MAX ? 1 : r.lastId + 1;
  } while (!r.map->insert(r.lastId, this));
  registryId_ = r.lastId;
}

void STPTransport::leaveRegistry() {
  Registry &r = g_registry;
  if (!r.map) return;
  auto *node = r.map->findNode(registryId_);
  if (node && node->value == this) r.map->eraseRoot();
  if (r.cached == this) {
    r.cachedId = -1;
    r.cached = nullptr;
  }
  if (r.map->isEmpty()) {
    delete r.map;
    r.map = nullptr;
    releaseConversationEntries();
  }
}

STPTransport *findTransportById(int32_t id) {
  Registry &r = g_registry;
  if (id == r.cachedId && r.cached) return r.cached;
  if (!r.map) return nullptr;
  auto *node = r.map->findNode(id);
  if (!node) return nullptr;
  r.cachedId = id;
  r.cached = node->value;
  return node->value;
}

void notifyTransport(int id) {
  STPTransport *t = findTransportById(id);
  if (t) t->handleRead(nullptr);
}

// --- In-process peer link -----------------------------------------------------------------------

bool STPTransport::attachSharedObjectPeer(bool, int32_t *peerStart, int32_t *peerLength, int32_t *peerCapacity,
                                          char **peerData, void (*notify)(int), int notifyArgument) {
  // A socket connection would be left open and unused: the in-process mode
  // never touches a socket.
  if (connected_ && socketLink_.holdsSocket()) close(nullptr);
  link_ = &peerLink_;
  peerLink_.attach(STPPeerCells{peerStart, peerLength, peerCapacity, peerData, notify, notifyArgument});
  connected_ = true;
  return true;
}

void STPTransport::detachSharedObjectPeer() {
  close(nullptr);
  peerLink_.detach();
}

void STPTransport::getSendBufferState(int32_t **start, int32_t **length, int32_t **capacity, char ***data) {
  if (start) *start = &sendBuffer_.start;
  if (length) *length = &sendBuffer_.length;
  if (capacity) *capacity = &sendBuffer_.capacity;
  if (data) *data = &sendBuffer_.data;
}

bool STPTransport::getNotifyCallback(void (**notify)(int), int *argument) {
  if (notify) *notify = nullptr;
  if (argument) *argument = 0;
  if (findTransportById(registryId_) != this) return false;
  if (notify) *notify = notifyTransport;
  if (argument) *argument = registryId_;
  return true;
}

bool STPTransport::linkPeers(STPTransport *first, STPTransport *second) {
  if (!first || !second) return false;
  STPTransportBuffer &a = first->sendBuffer_;
  STPTransportBuffer &b = second->sendBuffer_;
  return first->attachSharedObjectPeer(false, &b.start, &b.length, &b.capacity, &b.data, nullptr, 0) &&
         second->attachSharedObjectPeer(false, &a.start, &a.length, &a.capacity, &a.data, nullptr, 0);
}

bool STPTransport::createLoopbackPair(STPTransport **first, STPTransport **second) {
  if (!first || !second) return false;
  *first = new STPTransport(kDefaultCapacity);
  *second = new STPTransport(kDefaultCapacity);
  return linkPeers(*first, *second);
}

void STPTransport::readFromPeer() {
  // The peer link grows the buffer to n + 2 x pending + the initial capacity
  // when the bytes do not fit, and refuses what would pass 2^31 - 1.
  takeReceived(peerLink_.receive(receiveBuffer_));
}

bool STPTransport::takeReceived(const STPLinkIO &io) {
  switch (io.status) {
    case STP_LINK_DONE:
      needMoreInput_ = false;
      return true;
    case STP_LINK_WOULD_BLOCK:
      return true;
    case STP_LINK_INVALID:
      closeAsInvalid("the peer's buffer words are invalid, or its bytes do not fit the receive buffer");
      return false;
    case STP_LINK_CLOSED:
      close(nullptr);
      setError(STP_ERROR_PEER_CLOSED, kReadPeerClosed);
      return false;
    case STP_LINK_FAILED:
    default: {
      const char *text = stpReadErrorText(io.socketError);
      close(nullptr);
      setError(STP_ERROR_CONNECTION, text);
      return false;
    }
  }
}

// --- Service passes ---------------------------------------------------------------------------------

void STPTransport::serviceOnce(int milliseconds, STPTransportError *error) {
  resetError();
  if (isDead()) {
    close(nullptr);
    setError(STP_ERROR_CONNECTION, kNotBound);
    copyErrorOut(error);
    return;
  }
  AliveToken token(this);
  PassOwner owner(this, &token.alive);
  const STPLinkReady ready = link_->servicePass(milliseconds, owner);
  if (!token.alive) {
    if (error) *error = STPTransportError{"", STP_ERROR_NONE};
    return;
  }
  if (ready.failed) {
    close(nullptr);
    setError(STP_ERROR_CONNECTION, kSelectError);
  } else if (!ready.ended) {
    if (ready.writable) handleWrite(nullptr);
    // A failed write closed the connection: its record stands.
    if (ready.readable && !isDead()) {
      handleRead(nullptr);
      if (!token.alive) {
        if (error) *error = STPTransportError{"", STP_ERROR_NONE};
        return;
      }
    }
  }
  copyErrorOut(error);
}

void STPTransport::serviceFirst(int milliseconds, const PtrList<STPTransport *> &transports, STPTransportError *error) {
  if (error) *error = STPTransportError{"", STP_ERROR_NONE};
  const int32_t n = transports.count;
  if (n <= 0) return;
  // Handlers run during the pass may release transports of the set: each is
  // held until the pass is over.
  STPTransport **held = new STPTransport *[n];
  plat_pollfd *fds = new plat_pollfd[n];
  bool *peerReady = new bool[n];
  int32_t k = 0;
  int timeout = milliseconds;
  bool ok = true;
  for (auto *node = transports.head; node && k < n; node = node->next) {
    STPTransport *t = node->value;
    if (!t) continue;
    if (t->isDead()) {
      if (error) *error = STPTransportError{kFirstNotBound, STP_ERROR_CONNECTION};
      ok = false;
      break;
    }
    held[k] = t->addRef();
    plat_pollfd &fd = fds[k];
    fd = {-1, 0, 0};
    peerReady[k] = false;
    ++k;
    if (t->hasPendingInput()) {
      t->processInput(nullptr);
      timeout = 0;
    }
    if (t->isDead()) continue;
    const int descriptor = t->getSocket();
    if (t->connected_ && descriptor < 0) {
      // No descriptor to wait on (an in-process peer): a link that wants to
      // be read makes the transport ready at once.
      if (t->wantsRead()) {
        peerReady[k - 1] = true;
        timeout = 0;
      }
      continue;
    }
    if (t->wantsRead()) fd.events |= PLAT_POLLIN;
    if (t->hasPendingOutput()) fd.events |= PLAT_POLLOUT;
    // A socket without interest takes no part, as in a select set.
    if (fd.events) fd.fd = descriptor;
  }
  if (ok) {
    int ready = plat_poll(fds, static_cast<uint32_t>(k), timeout);
    // A descriptor that is not open fails the whole wait, as in a select set.
    for (int32_t i = 0; i < k && ready > 0; ++i)
      if (fds[i].fd >= 0 && (fds[i].revents & PLAT_POLLNVAL)) {
        ready = -1;
        errno = EBADF;
      }
    if (ready < 0) {
      if (errno != EINTR && error) *error = STPTransportError{kFirstSelectError, STP_ERROR_CONNECTION};
    } else {
      for (int32_t i = 0; i < k; ++i) {
        STPTransport *t = held[i];
        if (t->isDead()) continue;
        if (peerReady[i]) {
          t->handleRead(nullptr);
          continue;
        }
        if (fds[i].fd < 0) continue;
        if ((fds[i].events & PLAT_POLLOUT) && (fds[i].revents & kWritable)) t->handleWrite(nullptr);
        if ((fds[i].events & PLAT_POLLIN) && (fds[i].revents & kReadable) && !t->isDead()) t->handleRead(nullptr);
      }
    }
  }
  for (int32_t i = 0; i < k; ++i) held[i]->release();
  delete[] peerReady;
  delete[] fds;
  delete[] held;
}
