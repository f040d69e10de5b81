// The classes built on the idle notifier: AlarmHandler, a timer that fires
// once and deletes itself, and IdleNotifierRetryHandler, the retry handler
// whose wait step runs one turn of each of its notifiers' loops.
#pragma once

#include <cstdint>

#include "shared/libcxxutil/ut_idle.h"
#include "shared/libcxxutil/ut_retryhandler.h"
#include "shared/libcxxutil/ut_sorted_set.h"

// A timer that fires once and then deletes itself; made with new, not
// touched after it fired. Every operation needs the global notifier and ends
// the process with "Unable to get IdleNotifier in AlarmHandler.\n" without
// one.
class AlarmHandler : public TimerListener {
 public:
  explicit AlarmHandler(int ms);
  // Removes its entry unless it fired.
  ~AlarmHandler() override;
  // Removes its entry, runs alarm() and deletes itself.
  void timerExpired(int now) override;
  bool firesDuringRetryWait() override;
  // The action.
  virtual void alarm() = 0;
  // The full period starts again now (nothing once fired).
  void restart();

  bool fired() const { return fired_; }

 private:
  bool fired_ = false;
};

// A retry handler whose wait step runs notifiers: for each, in set order,
// one turn of its loop (runRetryPass(step)); without notifiers it sleeps
// the step.
class IdleNotifierRetryHandler : public RetryHandler {
 public:
  // No time limit; notifier may be NULL.
  IdleNotifierRetryHandler(int wait_ms, IdleNotifier *notifier);
  // The time limit from a code, as RetryHandler(int).
  IdleNotifierRetryHandler(int limit_code, int wait_ms, IdleNotifier *notifier);
  ~IdleNotifierRetryHandler() override;

  void wait() override;
  bool extraQuery() override;

  void setWait(int ms) { wait_ms_ = ms; }
  int getWait() const { return wait_ms_; }
  void addNotifier(IdleNotifier *notifier);
  bool removeNotifier(IdleNotifier *notifier);
  int numNotifiers() const { return notifiers_.size(); }

 private:
  int32_t wait_ms_;
  UTSortedSet<IdleNotifier *> notifiers_;
};
