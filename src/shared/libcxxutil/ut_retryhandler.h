// Retry handlers: the object every blocking wait takes. A handler owns the
// time limit and the conditions that may veto another attempt; subclasses
// supply the wait step.
//
// A blocking operation uses a handler in this order: install its own
// condition (if any), start(), then repeat wait() / its own completion test /
// retryOp() until done, failed or retryOp() answers false, then finish() and
// uninstall the condition. Beside each handler's limit there is one
// process-wide time-to-die limit, in seconds, that every handler with a time
// limit also respects. All ticks come from ut_tick_ms (shared/libcxxutil/
// ut_time.h), so tests inject time through the platform clock table.
#pragma once

#include <cstdint>

#include "shared/libcxxutil/ptrlist.h"

// A veto on further attempts of every handler the condition is installed on.
class RetryCondition {
 public:
  virtual ~RetryCondition();
  // false: no further attempt.
  virtual bool shouldRetry() = 0;
};

class RetryHandler {
 public:
  // The limit that code -1 gives, and one period of the 1 to 1000000 codes.
  static constexpr int32_t kDefaultTimeLimitMs = 15000;
  // Codes above this give (code - kMillisecondCodeBase) ms.
  static constexpr int32_t kMillisecondCodeBase = 1000000;

  // No time limit.
  RetryHandler();
  // The time limit from a code: -1 the default 15000 ms; 1 to 1000000 that
  // many periods of 15000 ms, at most INT32_MAX ms; above 1000000,
  // code - 1000000 ms (so a limit of n ms is passed as n + 1000000). Every
  // other code (0 and below, other than -1) gives the default as -1 does.
  explicit RetryHandler(int code);
  // Uninstalls and deletes the owned conditions; warns about conditions that
  // others left installed (they are not deleted).
  virtual ~RetryHandler();
  RetryHandler(const RetryHandler &) = delete;
  RetryHandler &operator=(const RetryHandler &) = delete;

  // Begins a time span: start tick := now when a time limit is set.
  virtual void start();
  // Whether another attempt may follow: no installed condition vetoes (newest
  // asked first), and with a time limit, neither the time-to-die limit nor the
  // handler's limit has passed. Overrides call this first and test after it.
  virtual bool retryOp();
  // Ends the wait; nothing in the base.
  virtual void finish();
  // As start().
  virtual void reset();
  // One wait step between two attempts.
  virtual void wait() = 0;
  // Answers false; nothing asks it.
  virtual bool extraQuery();

  // Puts the condition at the front of the installed list; false with a
  // warning when it is already installed (NULL is refused without one).
  bool installCondition(RetryCondition *condition);
  // installCondition, then the handler also owns the condition and deletes it
  // when destroyed; false when either step refuses (a condition already owned
  // stays owned once and is installed again).
  bool installOwnedCondition(RetryCondition *condition);
  // Removes every entry of the condition from the installed list (ownership
  // is kept); true when one was removed.
  bool uninstallCondition(RetryCondition *condition);

  // Milliseconds, -1 for none; setTimeLimit stores its value unchanged.
  int getTimeLimit() const { return time_limit_; }
  void setTimeLimit(int ms) { time_limit_ = ms; }
  // The tick at which the current span began, -1 until one began.
  int32_t getStartTick() const { return start_tick_; }
  // The conditions retryOp asks, newest first (not owned by the list).
  const PtrList<RetryCondition *> &installedConditions() const { return installed_; }

  // Process-wide: a limit in seconds (-1 none) counted from now.
  static void setTimeToDie(int seconds);
  // true once more than the time-to-die limit has passed since it was set.
  static bool isTimeToDie();

  // The millisecond limit a constructor code gives (see RetryHandler(int)).
  static int32_t timeLimitForCode(int code);

 private:
  void beginSpan();

  int32_t time_limit_;
  int32_t start_tick_;
  PtrList<RetryCondition *> installed_;  // newest first
  PtrList<RetryCondition *> owned_;      // in order of installation

  static int32_t time_to_die_s_;
  static int32_t time_to_die_start_;
};
