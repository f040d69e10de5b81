// STP socket listener: ties one STPTransport to the process-wide event loop.
//
// The listener registers itself as a socket listener of the global
// IdleNotifier and answers each of the notifier's questions and events from
// its transport, so that a program running the notifier's loop services the
// transport's socket without a wait of its own. A transport in in-process
// peer mode has no socket: the notifier then takes the wanted conditions as
// ready at once, and the transport's wantsRead says whether the peer's
// buffer holds bytes. Connecting, listening and accepting stay the
// transport's.
#pragma once

#include "shared/libcxxutil/ut_idle.h"

class STPTransport;

class STPSocketListener : public SocketListener {
 public:
  // Takes a reference on the transport, then registers with the global
  // notifier (made on first use) when there is one.
  explicit STPSocketListener(STPTransport *transport);
  // Unregisters while the global notifier still exists, then releases the
  // transport.
  ~STPSocketListener() override;
  STPSocketListener(const STPSocketListener &) = delete;
  STPSocketListener &operator=(const STPSocketListener &) = delete;

  // False for a dead transport and for one in in-process peer mode.
  bool usesSocket() override;
  int socket() override;
  bool wantsRead() override;
  bool wantsWrite() override;
  bool hasPending() override;
  bool isDead() override;
  // The transport's operations, without error record (a failure closes the
  // transport, which the next dispatch finds dead).
  void handleRead() override;
  void handleWrite() override;
  void handlePending() override;
  // Removes this listener from the global notifier; the object stays.
  void handleDead() override;

  STPTransport *getTransport() const { return transport_; }

 private:
  STPTransport *transport_;
};
