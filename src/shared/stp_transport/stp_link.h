// STP links: what moves a transport's bytes. A transport (stp_transport.h)
// holds the buffers, the framing, the queues and the routing; beneath it one
// link carries the bytes: a TCP socket (STPSocketLink), or an in-process peer
// whose send buffer is read directly (STPPeerLink).
//
// A link knows nothing of packets. It writes bytes from the send buffer,
// reads bytes into the receive buffer, closes, waits for one service pass,
// and says whether it wants to be read or written. The two differ in where
// the bytes go: a socket link writes them with one system call per send; an
// in-process peer takes them itself from the transport's send buffer (through
// the four words the transport publishes) when it is told that packets were
// queued, and the transport reads the peer's send buffer in the same way.
//
// Every system call of the socket link goes through the platform layer's
// replaceable tables (platform/net.h, platform/poll.h), so that tests can
// make any of them fail.
#pragma once

#include <cstddef>
#include <cstdint>

// A send or receive buffer. start is the offset of the first unconsumed
// byte, length the number of unconsumed bytes from there. In in-process mode
// the peer reads and resets the send buffer's start, length and data through
// pointers, so these members stay at fixed places for the buffer's life.
struct STPTransportBuffer {
  int32_t start;
  int32_t length;
  int32_t initialCapacity;
  int32_t capacity;
  char *data;  // new char[capacity]
};

// Moves the pending bytes to offset 0 of a new block of the capacity.
void stpBufferRegrow(STPTransportBuffer &buffer, int32_t capacity);

// The in-process peer's cells: pointers to the words of the peer's send
// buffer, and the function (with its argument) that tells the peer about new
// bytes in this transport's send buffer.
struct STPPeerCells {
  int32_t *start;
  int32_t *length;
  int32_t *capacity;  // kept, never read
  char **data;
  void (*notify)(int);
  int notifyArgument;
};

// What one send or receive did.
enum STPLinkStatus {
  STP_LINK_DONE,         // bytes moved (bytes > 0)
  STP_LINK_WOULD_BLOCK,  // nothing moved now; try again later
  STP_LINK_CLOSED,       // the far end has closed the connection
  STP_LINK_FAILED,       // a socket failure (socketError holds its number)
  STP_LINK_INVALID,      // the peer's words cannot be trusted, or its bytes do not fit
};

struct STPLinkIO {
  STPLinkStatus status;
  int32_t bytes;
  int socketError;  // a Windows Sockets number (stp_transport.h), for STP_LINK_FAILED
};

// What one service pass found.
struct STPLinkReady {
  bool readable;  // the transport is to read (bytes, end of data, or a client waiting)
  bool writable;  // the transport is to write
  bool failed;    // the wait failed (not interrupted): the connection is to be closed
  bool ended;     // the work done before the wait ended the pass (see STPLinkOwner)
};

// What a service pass asks of the transport above the link: the work it can
// do before the pass waits (buffered packets, deferred messages that may now
// be delivered), and whether it has bytes to write.
class STPLinkOwner {
 public:
  // Whether there is such work (and no send is in progress).
  virtual bool workPending() = 0;
  // Does it; false when the pass must end at once (the transport was closed
  // or destroyed meanwhile: the link must not be touched again).
  virtual bool doPendingWork() = 0;
  // Whether bytes wait in the send buffer.
  virtual bool outputPending() = 0;

 protected:
  ~STPLinkOwner() = default;
};

class STPLink {
 public:
  virtual ~STPLink();

  // Packets were appended to the send buffer: an answer may be due soon.
  virtual void queued() = 0;
  // Hands the queued packets over without writing them: an in-process peer
  // with a notify function is told and takes them within the call (it may
  // answer inside it); true then. false: they wait in the send buffer, to
  // leave through send (socket) or to be taken when the peer reads.
  virtual bool handOver() = 0;
  // Whether pending bytes leave through send.
  virtual bool wantsWrite() const = 0;
  // Whether the transport should read now; open tells whether the transport
  // itself takes input (connected or listening, and not held back by
  // forwarding).
  virtual bool wantsRead(bool open) const = 0;
  // One write of n bytes from data.
  virtual STPLinkIO send(const char *data, int32_t n) = 0;
  // One read into the receive buffer, appended after its pending bytes.
  virtual STPLinkIO receive(STPTransportBuffer &in) = 0;
  // Ends the connection of the link.
  virtual void close() = 0;
  // One service pass of at most milliseconds: waits for the link to become
  // readable (and writable when the owner has output pending).
  virtual STPLinkReady servicePass(int milliseconds, STPLinkOwner &owner) = 0;
  // The descriptor a wait over several links watches; -1 for a link that has
  // none (it is ready when it wants to be read).
  virtual int descriptor() const = 0;
  // What the link is, for messages: "socket 7", "in-process peer".
  virtual void describe(char *text, size_t size) const = 0;
};

// A TCP connection: a connected socket, or while listening the listen socket
// a client connects to. Sockets are descriptors, 0 included; -1 is none.
class STPSocketLink final : public STPLink {
 public:
  ~STPSocketLink() override;

  // Takes a connected socket (the link closes it).
  void attach(int socket) { socket_ = socket; }
  // The listen socket a pass waits on while there is no connected socket.
  void setListenSocket(int listenSocket) { listenSocket_ = listenSocket; }
  int socket() const { return socket_; }
  int listenSocket() const { return listenSocket_; }
  bool holdsSocket() const { return socket_ >= 0; }
  // Closing skips the orderly shutdown.
  void setCloseWithoutShutdown() { closeWithoutShutdown_ = true; }

  void queued() override {}
  bool handOver() override { return false; }
  bool wantsWrite() const override { return true; }
  bool wantsRead(bool open) const override { return open; }
  // One socket send: the bytes sent, or the failure (an interrupted send
  // would block).
  STPLinkIO send(const char *data, int32_t n) override;
  // One socket receive into the room the buffer has.
  STPLinkIO receive(STPTransportBuffer &in) override;
  // Shuts the connected socket down (unless without shutdown) and closes it;
  // a listen socket stays.
  void close() override;
  // The owner's pending work is done first, and the wait then does not
  // block. Then one poll of the socket (or the listen socket). A descriptor
  // that is not open fails the wait, as a select does.
  STPLinkReady servicePass(int milliseconds, STPLinkOwner &owner) override;
  // The connected socket, else the listen socket.
  int descriptor() const override { return socket_ >= 0 ? socket_ : listenSocket_; }
  void describe(char *text, size_t size) const override;

 private:
  int socket_ = -1;
  int listenSocket_ = -1;
  bool closeWithoutShutdown_ = false;
};

// The in-process link: two transports in one process, or a transport and the
// host that loaded the module, read each other's send buffers directly. The
// peer's words come from another program: they are checked before use, and
// the capacity word, which the writer keeps for itself, is never read.
class STPPeerLink final : public STPLink {
 public:
  // Service passes that found nothing return at once this many times in a
  // row; after that each one first sleeps kBackoffMs (at most the pass's
  // time), so that a wait on a peer that does not answer does not keep a
  // processor busy while a peer in another thread still gets its time.
  static constexpr int32_t kSpinPasses = 100;
  static constexpr int kBackoffMs = 1;

  ~STPPeerLink() override;

  // Couples the link to the peer's words and notify function (which may be
  // null: the peer then only sees bytes when it services its own side).
  void attach(const STPPeerCells &cells);
  // Forgets the peer's words and notify function: nothing of the peer is
  // read, written or called any more.
  void detach();
  const STPPeerCells &cells() const { return peer_; }
  // Whether the peer has written bytes this side has not taken.
  bool peerHasWritten() const { return peer_.length && *peer_.length != 0; }
  int32_t emptyPasses() const { return emptyPasses_; }

  void queued() override { emptyPasses_ = 0; }
  // Calls the peer's notify function, when there is one.
  bool handOver() override;
  bool wantsWrite() const override { return false; }
  bool wantsRead(bool) const override { return peerHasWritten(); }
  // The peer takes the bytes itself: nothing leaves this way.
  STPLinkIO send(const char *, int32_t) override { return {STP_LINK_WOULD_BLOCK, 0, 0}; }
  // Takes all the peer has written, growing the buffer to n + 2 x pending +
  // its initial capacity when the bytes do not fit, and zeroes the peer's
  // start and length words. A negative length or start, a null data pointer
  // with bytes to take, or bytes that would pass 2^31 - 1 are invalid.
  STPLinkIO receive(STPTransportBuffer &in) override;
  // Keeps the peer's words: a later attach, or none, decides what comes.
  void close() override {}
  // Never waits for input: it backs off (kSpinPasses) unless the peer has
  // written or the owner has work, and is always readable, so that the
  // transport reads and processes what there is.
  STPLinkReady servicePass(int milliseconds, STPLinkOwner &owner) override;
  int descriptor() const override { return -1; }
  void describe(char *text, size_t size) const override;

 private:
  STPPeerCells peer_ = {};
  // Service passes in a row that found nothing to do.
  int32_t emptyPasses_ = 0;
};
