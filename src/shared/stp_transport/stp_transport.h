// STP transport: one end of an STP connection, over a TCP socket or an
// in-process peer.
//
// A transport owns a send buffer and a receive buffer of raw packets. On the
// sending side it stamps each queued packet with the next sequence number,
// appends it to the send buffer and, in sendMessage, raises the message depth
// and pushes the request's conversation, which awaitResponse undoes when the
// reply has come (or the wait ended without one). On the receiving side it
// cuts the receive buffer into packets and routes each message to the
// listeners registered for its (fromRN, toRN, type), to the replies waiting
// calls take, or to the list of unclaimed requests; messages whose delivery a
// listener put off wait in a deferred list that every later pass examines
// first. canDeliver holds the rules that decide, from the process-wide state
// of stp_conversation.h, whether a message may run now.
//
// Waits are re-entrant instead of threaded: while sendMessage, awaitResponse
// or awaitSync wait, input is read and delivered, so handlers run nested
// inside them and may send and wait in turn.
//
// The link beneath (stp_link.h) is a TCP socket (connected, or accepted on a
// listen socket) or an in-process peer: two transports in one process, or a
// transport and the host that loaded the module, read each other's send
// buffers through the four words each side publishes (start, length,
// capacity, data pointer) and tell each other about new bytes through a
// notify function. The transport holds one link of each kind and works
// through whichever one connected it; only the links tell the kinds apart.
// stp_transport_link.cpp holds the registry that gives every transport an id
// by which notifyTransport finds it, the in-process operations and the
// service passes; stp_transport_socket.cpp the sockets, connecting,
// listening and addresses. The send buffer's words stay at fixed places for
// the object's life, because the peer reads and resets them through
// pointers.
//
// Every wait (sending with flow control, a reply, a sync, a client) is one
// loop (waitUntil): the retry handler's wait steps until it gives up, or,
// without a handler, service passes until kUnansweredWaitMs have passed on
// the tick clock, so that a peer that never answers does not hold the
// module for ever while a peer that answers from another thread still gets
// through.
//
// A reply is kept only for a request in flight (sent, and its call not yet
// ended); any other is dropped with a warning. Unclaimed requests are kept
// up to kUnclaimedRequestLimit, the oldest dropped first with a warning, so
// that a session of any length holds bounded memory.
//
// Failures travel in the transport's error record (code and a static text);
// every operation with an error out-pointer copies the record into it before
// it returns. Sizes are computed in 64 bits: a packet or a buffer that would
// pass the largest signed 32-bit length is refused, never wrapped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/libcxxutil/ptrlist.h"
#include "shared/libcxxutil/splaytree.h"
#include "shared/stp_transport/stp_link.h"
#include "shared/stp_transport/stp_message.h"
#include "shared/stp_transport/stp_packet.h"

class RetryCondition;
class RetryHandler;
class STPTransport;

// Outcome of the last operation of a transport.
struct STPTransportError {
  const char *message;  // static text, never freed; "" when all is well
  int32_t code;         // STPTransportErrorCode
};

enum STPTransportErrorCode : int32_t {
  STP_ERROR_NONE = 0,
  STP_ERROR_CONNECTION = 1,   // socket or protocol failure, invalid packet
  STP_ERROR_STATE = 3,        // wrong state, invalid message header
  STP_ERROR_PEER_CLOSED = 5,  // the peer closed, also while a reply was awaited
  STP_ERROR_TIMEOUT = 7,
  STP_ERROR_UNSUPPORTED = 8,  // the peer does not support the message
};

// Windows Sockets error numbers, the system's own terms for socket failures.
// The link layer reports its failures as one of these
// (stpSocketErrorFromErrno).
enum STPSocketError : int {
  STP_WSAEINTR = 10004,
  STP_WSAEACCES = 10013,
  STP_WSAEFAULT = 10014,
  STP_WSAEINVAL = 10022,
  STP_WSAEWOULDBLOCK = 10035,
  STP_WSAEINPROGRESS = 10036,
  STP_WSAENOTSOCK = 10038,
  STP_WSAEMSGSIZE = 10040,
  STP_WSAEOPNOTSUPP = 10045,
  STP_WSAEADDRINUSE = 10048,
  STP_WSAENETDOWN = 10050,
  STP_WSAENETRESET = 10052,
  STP_WSAECONNABORTED = 10053,
  STP_WSAECONNRESET = 10054,
  STP_WSAENOBUFS = 10055,
  STP_WSAENOTCONN = 10057,
  STP_WSAESHUTDOWN = 10058,
  STP_WSAETIMEDOUT = 10060,
  STP_WSAECONNREFUSED = 10061,
  STP_WSAEHOSTUNREACH = 10065,
  STP_WSANOTINITIALISED = 10093,
};

// The words that name a socket error: "Call cancelled", "Virtual circuit
// reset", ...; null for a number the table does not name.
const char *stpSocketErrorWords(int socketError);
// The record texts of a failed write and a failed read: "[handleWrite]: " and
// "[handleRead] read failed, closing connection, caused by: " followed by the
// words; an unnamed error gives "write failed" and "Unknown error type".
const char *stpWriteErrorText(int socketError);
const char *stpReadErrorText(int socketError);
// The Windows Sockets number of a failed socket call's errno (EAGAIN gives
// WSAEWOULDBLOCK, ECONNRESET and EPIPE WSAECONNRESET, ...); an errno the
// table does not know is given back unchanged.
int stpSocketErrorFromErrno(int errnum);

// --- Socket helpers ------------------------------------------------------------------
// Sockets are descriptors, 0 included: every helper reports failure as -1.

// A connected socket (non-blocking, not inherited, address reuse and
// TCP_NODELAY on) to host (dotted IPv4 text or a name, its first IPv4
// address) and port, or -1 with code 1: "[connectToServer]: Unable to
// resolve host", or "[ConnectToServer]: " and "address in use", "connection
// refused", "WSA not initialized" or "connection failed".
[[nodiscard]] int connectToServer(const char *host, int port, STPTransportError *error);
// A socket accepted on the listen socket (non-blocking, not inherited,
// address reuse and TCP_NODELAY on), or -1 with code 1 "[acceptClient]:
// Could not accept". With closeListener the listen socket is closed.
[[nodiscard]] int acceptClient(int listenSocket, bool closeListener, STPTransportError *error);
// Resets the record, then closes the socket without shutdown.
void closeListenSocket(int socket, STPTransportError *error);
// Shuts both directions down (unless withoutShutdown) and closes; failures
// are printed on standard error, except the shutdown errors of a peer that
// is already gone. A negative socket is no socket: nothing happens.
void closeSocket(int socket, bool withoutShutdown);

// The transport registered under id, or null (never registered, or
// destroyed).
STPTransport *findTransportById(int32_t id);
// The notify function of the in-process link that getNotifyCallback hands
// out: reads the peer's buffer into the transport registered under id and
// delivers what it holds; does nothing for an id not (or no longer)
// registered.
void notifyTransport(int id);

// The receiver of messages routed by (fromRN, toRN, type). The transport
// calls only handleMessage; the message is lent for the call.
class ResponseListener {
 public:
  // true: handled (the transport keeps or deletes it as routing says);
  // false: keep the message and offer it again later (the deferred list).
  // exclusive: this is the key's only listener and no call awaits the
  // message as a reply.
  virtual bool handleMessage(STPReceivedMessage *message, bool exclusive) = 0;
  virtual const char *getName() = 0;
  virtual const char *getMessageName(STPReceivedMessage *message) = 0;
  virtual ~ResponseListener();
};

// Where received packets for another RN go unchanged.
class STPForwarder {
 public:
  // The transport to which a packet for toRN is copied, or null.
  virtual STPTransport *transportFor(int32_t toRN) = 0;
  virtual ~STPForwarder();
};

class STPTransport {
 public:
  // Every caller passes this buffer capacity.
  static constexpr int32_t kDefaultCapacity = 0x8000;
  // Queueing writes at once when more than this waits (socket mode).
  static constexpr int32_t kEagerWriteThreshold = 0x10000;
  // The most one socket send takes.
  static constexpr int32_t kMaxWriteChunk = 0x100000;
  // An emptied buffer larger than this is reallocated at this size.
  static constexpr int32_t kShrinkCapacity = 0x400080;
  // A forwarding target this full stops its sources from reading.
  static constexpr int32_t kForwardingLimit = 0xa00000;
  // Free bytes every socket read has at least.
  static constexpr int32_t kReadReserve = 1024;
  // Buffered bytes from which hasPendingInput reports work.
  static constexpr int32_t kPendingInputBytes = 40;
  // Service pass length of waits without a retry handler.
  static constexpr int kServiceMs = 10000;
  // Backlog of listen sockets.
  static constexpr int kListenBacklog = 5;
  // In-process peer mode: service passes that found nothing return at once
  // this many times in a row; after that each one first sleeps
  // kPeerBackoffMs (at most the pass's time), so that a wait on a peer that
  // does not answer does not keep a processor busy.
  static constexpr int32_t kPeerSpinPasses = STPPeerLink::kSpinPasses;
  static constexpr int kPeerBackoffMs = STPPeerLink::kBackoffMs;
  // How long a wait without a retry handler goes on without its answer
  // (tick clock): generous, so that only a peer that has stopped answering
  // reaches it.
  static constexpr int kUnansweredWaitMs = 30000;
  // Unclaimed requests kept; beyond it the oldest is dropped.
  static constexpr int32_t kUnclaimedRequestLimit = 1024;
  // Warnings about dropped messages: at most this many per second and kind;
  // the next one after a quiet second tells how many went without a word.
  static constexpr int32_t kDropWarningsPerSecond = 10;

  // --- Life cycle ------------------------------------------------------------------

  // Reference count 1, error record (0, ""), sequence counter 1, no socket,
  // both buffers empty with the given capacity. Registers the transport and
  // joins the list of all transports.
  explicit STPTransport(int32_t initialCapacity = kDefaultCapacity);
  STPTransport(const STPTransport &) = delete;
  STPTransport &operator=(const STPTransport &) = delete;

  // Count + 1 unless destroyed; returns the transport.
  STPTransport *addRef();
  // Count - 1 unless destroyed; at 0 the transport is destroyed.
  void release();
  int32_t getRefCount() const { return refCount_; }

  STPTransportError *getError() { return error_; }
  // Whether a packet was ever queued; the last packet's type and messageId
  // through the outs (each may be null).
  bool getLastSent(int32_t *type, int32_t *messageId) const;

  // Whether any transport exists (the list of all transports is not empty).
  static bool anyTransportExists();
  // Owner of every conversation started from now on (the root entry's owner).
  static void setConversationOwner(uint16_t owner);

  // --- Building messages (the caller deletes them after sending) -----------------

  // replyTo 0; conversation and depth from nextConversationId (depth + 1).
  [[nodiscard]] STPMessage *newRequest(int32_t fromRN, int32_t toRN, int32_t type, int32_t messageId, uint32_t flags);
  [[nodiscard]] STPMessage *newBinaryRequest(int32_t fromRN, int32_t toRN, int32_t type, int32_t messageId,
                                             uint32_t flags);
  // type and messageId -1; conversation and depth of currentConversation.
  [[nodiscard]] STPMessage *newReply(int32_t fromRN, int32_t toRN, uint32_t replyTo, uint32_t flags);

  // --- Sending ------------------------------------------------------------------------

  // Stamps the next sequence number and appends the packet to the send
  // buffer. 0 when refused: a type of 0 (code 3, "[enqueueMessage]: invalid
  // message header"), or a send buffer that would pass 2^31 - 1 bytes (code
  // 1); then nothing is written and the counter does not move. On success
  // the error record is left as it was.
  [[nodiscard]] uint32_t enqueueMessage(STPMessage *message);
  // Queues the message, raises the depth, pushes its conversation, and hands
  // it on: notifies an in-process peer, or writes the socket until the buffer
  // drained. Returns the sequence number, 0 on failure. The caller then calls
  // awaitResponse exactly when the number is not 0 and the message is not
  // one-way (flag 0x2); a failure or a one-way message undoes the depth and
  // the conversation at once.
  [[nodiscard]] uint32_t sendMessage(STPMessage *message, RetryHandler *handler, STPTransportError *error);
  // Queues and hands on with up to passes socket writes; depth and
  // conversations are not touched. Returns what enqueueMessage returned.
  uint32_t sendMessageNoWait(STPMessage *message, int passes, STPTransportError *error);
  // Writes pending output (socket mode only).
  void handleWrite(STPTransportError *error);
  // Socket mode, connected and bytes to send.
  bool wantsWrite() const;
  // Connected (either mode) and bytes to send.
  bool hasPendingOutput() const;

  // --- Waiting --------------------------------------------------------------------------

  // The reply to the request of that sequence number (the caller deletes it),
  // or null with code 5 (closed) or 7 (the handler gave up, or without a
  // handler kUnansweredWaitMs passed: a warning names the request). Lowers
  // the depth and pops the conversation of the request in every case, also
  // when the reply was queued before the call; the request's call is over,
  // and a reply that comes later is dropped.
  [[nodiscard]] STPReceivedMessage *awaitResponse(uint32_t sequence, RetryHandler *handler, RetryCondition *condition,
                                                  STPTransportError *error);
  // Removes and returns the first queued reply whose replyTo is the number.
  [[nodiscard]] STPReceivedMessage *takeResponse(uint32_t sequence);
  // Deletes every queued reply and forgets the awaited sequence numbers and
  // the requests in flight.
  void dropResponses();
  // Sends a sync packet and waits until the peer's sync arrived and the send
  // buffer drained; code 7 when the handler gives up.
  void awaitSync(int32_t fromRN, int32_t toRN, RetryHandler *handler, STPTransportError *error);
  void sendSync(int32_t fromRN, int32_t toRN);
  // Removes the recorded sync of that pair; whether there was one.
  bool takeSync(int32_t fromRN, int32_t toRN);
  // Records the (fromRN, toRN) pair of a received sync packet; a pair that is
  // already recorded is kept once.
  void recordSync(const STPReceivedMessage *message);

  // --- Receiving and delivery --------------------------------------------------------

  // Reads what is available, then processInput. A listening transport only
  // notes that a client waits.
  void handleRead(STPTransportError *error);
  // Delivers deferred messages that may now run, then parses and routes the
  // buffered packets.
  void processInput(STPTransportError *error);
  // Appends bytes taken from the link to the receive buffer, growing it to
  // n + 2 x pending + the initial capacity when they do not fit (the
  // in-process peer's read). false for null bytes or a buffer that would
  // pass 2^31 - 1 bytes: the connection is then closed as having sent an
  // invalid packet.
  [[nodiscard]] bool appendReceived(const void *bytes, int32_t n);
  // Routes one message; the transport owns it from here.
  void dispatchMessage(STPReceivedMessage *message);
  // Whether the message may be delivered now (rules in order, first match).
  bool canDeliver(const STPReceivedMessage *message) const;
  // Work processInput could do without reading.
  bool hasPendingInput() const;
  bool wantsRead() const;
  bool hasDeferredMessages() const { return !deferred_.isEmpty(); }
  // Deletes every deferred message. One whose delivery a spec class put off
  // tells it so as it goes, which gives back the spec class's hold; a
  // reference held meanwhile keeps this transport alive should that drop the
  // last other holder of it.
  void discardDeferred();

  // Registers a listener for (fromRN, toRN, type); null is ignored. Listeners
  // of one key are called in the order they were added.
  void addListener(int32_t fromRN, int32_t toRN, ResponseListener *listener, int32_t type);
  // Removes every registration of the listener.
  void removeListener(ResponseListener *listener);
  // Dispatches the first unclaimed request with these words; whether there
  // was one.
  bool deliverQueuedRequest(int32_t fromRN, int32_t toRN, int32_t type);

  // Not owned; null for none.
  void setForwarder(STPForwarder *forwarder) { forwarder_ = forwarder; }
  // Copies the packet at the read position, unchanged, to the target's send
  // buffer and consumes it here. false when the target's buffer would pass
  // 2^31 - 1 bytes: this connection is then closed as having sent an invalid
  // packet and nothing is copied.
  [[nodiscard]] bool forwardPacket(STPTransport *target, int32_t headerSize, int32_t bodySize);

  // Process-wide switch RefTransportForDeliver (default on): while on,
  // processInput holds a reference to its transport for the whole pass.
  static bool refTransportForDeliver();
  static void setRefTransportForDeliver(bool on);

  // --- Link state, closing ------------------------------------------------------------

  bool isConnected() const { return connected_; }
  bool isListening() const { return listening_; }
  bool isDead() const { return !connected_ && !listening_; }
  bool isSharedObject() const { return link_ == &peerLink_; }
  // The socket when connected, else the listen socket when listening, else -1.
  int getSocket() const { return connected_ ? link_->descriptor() : (listening_ ? socketLink_.listenSocket() : -1); }
  void setCloseWithoutShutdown() { socketLink_.setCloseWithoutShutdown(); }
  // The id under which the registry holds the transport (from 1 upward,
  // never reused).
  int32_t getRegistryId() const { return registryId_; }

  // --- Socket mode (stp_transport_socket.cpp) -------------------------------------------

  // A listening socket on the port (0: one the system chooses) of 127.0.0.1
  // (localOnly) or of every address; blocking, not inherited. -1 with code
  // 1: "[STPTransport::getListenSocket]: Could not create listen socket",
  // "... Could not bind to port." or "... Could not listen on socket".
  [[nodiscard]] static int getListenSocket(int port, STPTransportError *error, bool localOnly);
  // getListenSocket on port 0, the chosen port into *port; -1 when no listen
  // socket was made. The socket is also returned when its port cannot be
  // had (code 1, "[STPTransport::getListenSocket] Failed to getsockname.").
  [[nodiscard]] static int getEphemeralListenSocket(int *port, STPTransportError *error, bool localOnly);

  // Code 3 "[connect]: Already connected" or "[connect]: Already listening
  // as server"; else connectToServer, connected when that succeeded.
  void connect(const char *host, int port, STPTransportError *error);
  // Takes a connected socket: code 3 "[bindFD]: Already bound" or
  // "[bindFD]: Already listening"; a negative socket is refused with code 1
  // "[bindFD]: invalid socket".
  void bindFD(int socket, STPTransportError *error);
  // Listens on the socket: code 3 "[startListenOnFD]: Already connected" or
  // "... Already listening as server".
  void startListenOnFD(int listenSocket, STPTransportError *error);
  // Accepts the client a service pass saw waiting and binds it; false
  // without one (the record left as it was), and with code 3
  // "[tryAccept]: Already connected" or "[tryAccept]: Not listening as
  // server".
  bool tryAccept(bool closeListener, STPTransportError *error);
  // Listens on the socket and services it (the handler's wait steps, or
  // passes of kServiceMs without one, for at most kUnansweredWaitMs) until a
  // client is accepted; code 7 "[listenOnFD]: timed out waiting for client"
  // when the wait gave up.
  void listenOnFD(int listenSocket, bool closeListener, RetryHandler *handler, STPTransportError *error);
  // A listen socket on the port of every address, then listenOnFD closing
  // it when the client comes: code 3 "[listen]: Already connected" or
  // "[listen]: Already listening as server".
  void listen(int port, RetryHandler *handler, STPTransportError *error);
  // listen with a handler without time limit (a server waits for its
  // client as long as it takes), then service passes for as long as the
  // connection lasts without an error.
  void listenAndServe(int port, STPTransportError *error);

  // Service passes over several transports at once, in set order (socket
  // mode; an in-process transport whose peer has written counts as ready):
  // code 1 "[serviceFirst]: not bound and not listening." for a dead one,
  // "[serviceFirst]: select error" when the wait fails. Each transport keeps
  // its own record.
  static void serviceFirst(int milliseconds, const PtrList<STPTransport *> &transports, STPTransportError *error);

  // The dotted IPv4 texts of the peer's and the socket's own address, held
  // by the transport (reused when useCache and filled); null when not
  // connected or the system cannot tell (always in in-process mode).
  const char *getPeerAddress(bool useCache);
  const char *getLocalAddress(bool useCache);
  // An address by which other machines reach the peer: its own address,
  // or for a peer on the loopback address this machine's host name (as a
  // dotted address when it resolves to one).
  const char *getPeerHostAddress(bool useCache);

  // --- In-process peer mode (stp_transport_link.cpp) ------------------------------------

  // Couples the transport to a peer's send-buffer words and notify function
  // (which may be null: the peer then only sees bytes when it services its
  // side): in-process mode, connected. A socket connection is closed first.
  // The first argument has no effect. Always true.
  bool attachSharedObjectPeer(bool unused, int32_t *peerStart, int32_t *peerLength, int32_t *peerCapacity,
                              char **peerData, void (*notify)(int), int notifyArgument);
  // Closes the link and forgets the peer's words and notify function, so
  // that nothing of the peer is read, written or called any more (a peer
  // about to free its buffer words). The mode stays in-process; a later
  // attachSharedObjectPeer links the transport again.
  void detachSharedObjectPeer();
  // The addresses of this transport's send-buffer words, for the peer (each
  // out may be null).
  void getSendBufferState(int32_t **start, int32_t **length, int32_t **capacity, char ***data);
  // notifyTransport and the registry id, when the registry holds the
  // transport; else null and 0 and false.
  [[nodiscard]] bool getNotifyCallback(void (**notify)(int), int *argument);
  // Two new transports with 32768-byte buffers linked to each other without
  // notify functions; false (and nothing made) unless both outs are given.
  [[nodiscard]] static bool createLoopbackPair(STPTransport **first, STPTransport **second);
  // Links two transports so (each attached to the other's words); false for
  // a null one.
  [[nodiscard]] static bool linkPeers(STPTransport *first, STPTransport *second);

  // Resets the error record; a connected transport closes its socket (not in
  // in-process mode), drops its queued replies, puts the sequence counter
  // back to 1, empties both buffers at their initial capacity, clears the
  // address texts and leaves both forwarding relations. The request and
  // deferred lists, the listeners and the sync list survive.
  void close(STPTransportError *error);

  // One service pass of the link (stp_transport_link.cpp), then what it
  // brings handled. Socket mode: waits up to the time for the socket
  // (readable; writable too when bytes wait to be sent); buffered input
  // that can be processed is processed first and the wait does not block
  // then. In-process mode: reads what the peer has written (see
  // kPeerSpinPasses). A transport neither connected nor listening is closed,
  // code 1 "[serviceOnce]: not bound and not listening."; a failed wait
  // closes it with code 1 "[serviceOnce]: select error, closing connection".
  void serviceOnce(int milliseconds, STPTransportError *error);
  // Takes what the in-process peer has written and zeroes its start and
  // length words. A negative length or start, or a null data pointer with
  // bytes to take, closes the connection with code 1 "[handleRead]: remote
  // host sent invalid packet"; the peer's capacity word is never read.
  void readFromPeer();

 private:
  friend struct STPTransportTestAccess;

  // Listener table entry; the table is kept sorted by key, equal keys in the
  // order they were added.
  struct ListenerEntry {
    int32_t fromRN;
    int32_t toRN;
    int32_t type;
    ResponseListener *listener;
  };
  struct SyncPair {
    int32_t fromRN;
    int32_t toRN;
  };
  // One per running delivery pass on the stack: the destructor marks them, so
  // a pass whose transport a handler destroyed stops touching it.
  struct AliveToken {
    explicit AliveToken(STPTransport *transport);
    ~AliveToken();
    STPTransport *transport;
    AliveToken *outer;
    bool alive;
  };

  ~STPTransport();

  // How a wait ended.
  enum class WaitEnd { kDone, kFailed, kGaveUp };
  // The one wait loop (stp_transport_wait.h): passes (the handler's wait
  // step, or serviceOnce without one) until done() answers true after a
  // pass, the record holds an error, or the handler's retryOp refuses (or,
  // without a handler, kUnansweredWaitMs passed). With retryFirst the
  // record and the handler are asked once before the first pass. The
  // handler's start and finish surround the loop.
  template <typename Done>
  WaitEnd waitUntil(RetryHandler *handler, bool retryFirst, Done &&done);

  void setError(int32_t code, const char *message);
  void resetError() { setError(STP_ERROR_NONE, ""); }
  void copyErrorOut(STPTransportError *out) const;
  bool hasError() const { return error_->code != STP_ERROR_NONE; }

  static void resetBuffer(STPTransportBuffer &buffer);
  // Moves the pending bytes to offset 0 of a new block of the capacity.
  static void regrow(STPTransportBuffer &buffer, int32_t capacity);
  // An emptied buffer above kShrinkCapacity gets a block of that size.
  static void shrinkEmptied(STPTransportBuffer &buffer);
  // Moves the receive buffer past a packet of h + b bytes and its padding;
  // padding that has not arrived is owed and dropped when it comes.
  void consumePacket(int32_t headerSize, int32_t bodySize);
  // Closes the connection as having sent an invalid packet (code 1), after a
  // warning that names the connection and the cause.
  void closeAsInvalid(const char *cause);
  // "STP connection <id> (<the link>)" into text.
  void describeConnection(char *text, size_t size);
  // Queues an unclaimed message, or drops it with a warning: a reply that
  // answers no request in flight, a request beyond kUnclaimedRequestLimit
  // (the oldest goes).
  void keepUnclaimed(STPReceivedMessage *message);
  // The dropped-message warning of one kind, at most kDropWarningsPerSecond.
  struct DropWarnings {
    int64_t windowStart = 0;
    int32_t inWindow = 0;
    int32_t unreported = 0;
  };
  bool mayWarnOfDrop(DropWarnings &warnings, int32_t *unreported);
  void leaveForwardingRelations();

  // Routes one message; false when a handler destroyed the transport.
  bool route(STPReceivedMessage *message);
  void processInputPass(STPTransportError *error);
  // The deferred pass; false when the transport was destroyed.
  bool deliverDeferred();
  int32_t listenerCount(int32_t fromRN, int32_t toRN, int32_t type) const;
  bool isRegistered(int32_t fromRN, int32_t toRN, int32_t type, ResponseListener *listener) const;

  // --- The link (stp_transport_link.cpp, stp_transport_socket.cpp) -------------------
  // Registration under the next id and removal from the registry.
  void joinRegistry();
  void leaveRegistry();
  // Handles what receive brought: false when the read failed and the
  // connection was closed (the record says why).
  bool takeReceived(const STPLinkIO &io);
  // Caches and answers a text in one of the address members.
  static const char *keepAddress(char *cache, const char *text);

  // --- Members, in the system's order ------------------------------------------------
  bool destroyed_ = false;
  int32_t refCount_ = 1;
  STPTransportError *error_;
  STPSequenceCounter sequence_;
  bool listening_ = false;
  bool acceptPending_ = false;
  bool connected_ = false;
  char peerAddress_[1024] = {};
  char peerHostAddress_[1024] = {};
  char localAddress_[1024] = {};
  bool hasSent_ = false;
  int32_t lastSentType_ = 0;
  int32_t lastSentId_ = 0;
  STPTransportBuffer sendBuffer_;
  STPTransportBuffer receiveBuffer_;
  bool needMoreInput_ = false;
  PtrList<STPReceivedMessage *> responses_;
  PtrList<STPReceivedMessage *> requests_;
  PtrList<STPReceivedMessage *> deferred_;
  SplayTree<int> awaited_;
  PtrList<ListenerEntry> listeners_;
  PtrList<SyncPair> syncs_;
  STPForwarder *forwarder_ = nullptr;
  SplayTree<void *> _forwarding_blocked_by_set;
  SplayTree<void *> _forwarding_blocking_set;

  // The two links (the socket link holds the socket, the listen socket and
  // the close-without-shutdown choice; the peer link the peer's cells) and
  // the one in use: the socket link until a peer is attached.
  STPSocketLink socketLink_;
  STPPeerLink peerLink_;
  STPLink *link_ = &socketLink_;

  // Beyond the system's members: padding bytes of the last packet that have
  // not arrived yet, the id in the registry, and the running passes.
  int32_t owedPadding_ = 0;
  int32_t registryId_ = 0;
  AliveToken *aliveTokens_ = nullptr;
  // Sequence numbers of requests sent by sendMessage whose calls have not
  // ended (awaitResponse ends them), and the dropped-message warnings.
  SplayTree<int> inFlight_;
  DropWarnings droppedReplies_;
  DropWarnings droppedRequests_;
};
