// STP retry handlers: the wait steps of the STP layer's blocking operations.
//
// STPRetryHandler services one transport in its wait step (or pauses 50 ms
// without one) and ends a wait once the transport is dead or holds an error;
// TimeoutSTPRetryHandler is the same with a time limit in milliseconds;
// IdleConnRetryHandler waits by one pass of the process-wide event loop and
// ends a wait once its spec class's connection is down in both directions.
// None of them owns or counts a reference on the transport or spec class it
// points to; the owner of the handler keeps those alive.
#pragma once

#include <cstdint>

#include "shared/libcxxutil/ut_retryhandler.h"

class STPTransport;

class STPRetryHandler : public RetryHandler {
 public:
  // How long one pause without a transport lasts.
  static constexpr int kPauseMs = 50;

  // No time limit, no transport.
  STPRetryHandler();
  // The base's time limit from a code (RetryHandler(int)), no transport.
  explicit STPRetryHandler(int limitCode);
  // No time limit.
  explicit STPRetryHandler(STPTransport *transport);
  STPRetryHandler(STPTransport *transport, int limitCode);
  ~STPRetryHandler() override;

  // The base's test (conditions, time-to-die, limit); then false, with a
  // note in the trace log under "retryOp", for no transport, a dead one or
  // one whose record holds an error.
  bool retryOp() override;
  // One service pass of the transport (kServiceMs; an in-process transport
  // only takes what its peer has written); without one, a pause.
  void wait() override;

  STPTransport *getTransport() const { return transport_; }

 private:
  STPTransport *transport_;
};

class TimeoutSTPRetryHandler : public STPRetryHandler {
 public:
  // A limit of exactly limitMs milliseconds (at least 1).
  TimeoutSTPRetryHandler(STPTransport *transport, int limitMs);
  ~TimeoutSTPRetryHandler() override;
};

// Waits by running the process-wide event loop, for a connection whose
// transport is serviced by a socket listener registered there (or whose
// in-process peer answers within the send).
//
// The spec class is any protocol binding: the handler asks it only
// getTransport() (once, at construction) and isConnectionDown(), so the
// constructor takes the binding's own type.
class IdleConnRetryHandler : public TimeoutSTPRetryHandler {
 public:
  template <typename SpecClass>
  IdleConnRetryHandler(SpecClass *specClass, int limitMs, int idleStepMs)
      : TimeoutSTPRetryHandler(specClass ? specClass->getTransport() : nullptr, limitMs),
        idleStep_(idleStepMs),
        specClass_(specClass),
        connectionDown_(specClass ? &askConnectionDown<SpecClass> : nullptr) {}
  ~IdleConnRetryHandler() override;

  // false, with "Connection down" in the trace log, when the spec class has
  // lost both directions; otherwise STPRetryHandler::retryOp.
  bool retryOp() override;
  // Nothing, as the base.
  void finish() override;
  // notifyIdle(false), notifyTimers(true), notifySocketActivity(idle step,
  // true, true) on the global notifier; a pause of the idle step when there
  // is none (it was destroyed).
  void wait() override;

  int getIdleStep() const { return idleStep_; }
  void setIdleStep(int ms) { idleStep_ = ms; }
  // The spec class given at construction (may be null).
  void *getSpecClass() const { return specClass_; }

 private:
  template <typename SpecClass>
  static bool askConnectionDown(void *specClass) {
    return static_cast<SpecClass *>(specClass)->isConnectionDown();
  }

  int32_t idleStep_;
  void *specClass_;
  bool (*connectionDown_)(void *);
};
