// Log throttle, trace scope and call statistics: how the event loop's
// busiest entry points show up in the host's trace without flooding it.
//
// Each such call site owns a LogThrottle record. Every call is counted; when
// threshold calls come within period ms, tracing of the site is switched off
// with a "LogSpam" text, and switched on again, with another, once its calls
// slow down (see ut_log_throttle_check). Every record is also entered in a
// process-wide statistics list, whose call counters the statistics timer
// (ut_qvrlog_stats.h) writes to the trace as values once a second and
// starts again from 0.
// ut_trace_scope opens the site's trace scope only when its throttle allows.
//
// Everything here goes to the trace-logging client (shared/qvr_log.h);
// nothing is printed. Wall-clock times come from ut_time_ms, so tests inject
// them through the platform clock table.
#pragma once

#include <cstdint>

#include "shared/libcxxutil/ptrlist.h"

struct LogThrottle {
  uint32_t period = 0;         // ms in which threshold calls count as spam
  uint32_t threshold = 0;      // calls after which the rate is looked at; 0: never throttled
  uint64_t call_counter = 0;   // calls since the last checkpoint or statistics report
  char *name = nullptr;        // the call site's name, for the "LogSpam" texts
  char *stats_name = nullptr;  // the name of the statistics value
  uint64_t checkpoint = 0;     // wall-clock ms the current window began; 0 before the first
  uint64_t blocked_calls = 0;  // calls answered with false since the record was made
  bool enabled = true;         // whether the site may trace now
  uint64_t disable_seq = 0;    // process-wide number of the latest disabling, 0 before any

  LogThrottle() = default;
  // ut_log_throttle_init with these arguments.
  LogThrottle(const char *site, const char *statistics_name, unsigned period_ms, unsigned threshold_calls);
  // Frees both names and leaves the statistics list.
  ~LogThrottle();
  LogThrottle(const LogThrottle &) = delete;
  LogThrottle &operator=(const LogThrottle &) = delete;
};

// The process-wide values the throttle keeps beside its records.
struct LogThrottleGlobals {
  uint64_t calls;         // calls of all records since the cached clock was refreshed
  uint64_t cached_clock;  // wall-clock ms of the latest refresh
  uint64_t disable_seq;   // the latest disabling's number
};

extern "C" {

// The record's constructor: period and threshold, counters, checkpoint and
// sequence number 0, enabled, copies of both names (NULL stays NULL), and
// the record appended to the statistics list.
void ut_log_throttle_init(LogThrottle *record, const char *name, const char *stats_name, unsigned period_ms,
                          unsigned threshold);

// Counts one call and answers whether the site may trace.
//
// Every threshold-th call of an enabled record is a checkpoint: when the
// previous checkpoint lies no more than period ms back, the record is
// disabled and "<n>: <name>, logging disabled" is recorded under "LogSpam",
// n being the disabling's process-wide number; the window then starts anew.
// A disabled record is looked at during each of its calls, with a clock read
// (which also refreshes the cached clock and clears the process-wide call
// count): when more than period ms have passed since its checkpoint and
// fewer than threshold calls came since then, it is enabled again, with
// "<n>: <name>, logging enabled, <b> calls blocked" (b counts every false
// answer since the record was made); otherwise the checkpoint moves to now
// and the count starts again. So a steady stream of calls, none more than
// period ms after the one before, keeps a record disabled, and one pause of
// more than period ms enables it. A threshold of 0 never disables.
bool ut_log_throttle_check(LogThrottle *record);

// Appends the record to the statistics list.
void ut_log_stats_add_throttle(LogThrottle *record);

// The statistics list: every record in order of registration, not owned.
PtrList<LogThrottle *> *ut_log_stats_list(void);

// The process-wide values, for inspection.
LogThrottleGlobals ut_log_throttle_globals(void);

}  // extern "C"

// The trace scope of a throttled call site: opened on the "Stack" channel at
// construction when allowed, closed when the guard goes.
class ut_trace_scope {
 public:
  ut_trace_scope(const char *name, bool allow);
  // Always opens the scope.
  explicit ut_trace_scope(const char *name);
  ~ut_trace_scope();
  ut_trace_scope(const ut_trace_scope &) = delete;
  ut_trace_scope &operator=(const ut_trace_scope &) = delete;

  bool entered() const { return entered_; }

 private:
  bool entered_;
};
