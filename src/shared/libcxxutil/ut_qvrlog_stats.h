// The trace-log statistics timer: once a second it writes the call counter
// of every log-throttle record (ut_qvrlog.h) to the trace as a value and
// starts the counter again from 0. It is a timer of the global idle
// notifier, so it lives above both the notifier and the throttle, which the
// notifier's own call sites use.
#pragma once

#include "shared/libcxxutil/ut_idle.h"
#include "shared/libcxxutil/ut_qvrlog.h"

// The once-a-second report of every record's call counter. One instance,
// ut_log_stats_listener, is made at load; when the switch ReportQVRLogStats
// is on (its default) it registers itself with the global notifier for a
// period of 1000 ms.
class QVRLogStatsTimerListener : public TimerListener {
 public:
  static constexpr int kPeriodMs = 1000;

  QVRLogStatsTimerListener();
  // Removes its timer from the global notifier, when there is one.
  ~QVRLogStatsTimerListener() override;
  // Records qvr_log_int64(statistics name, call counter) for each record of
  // the statistics list, in list order, and sets each counter to 0.
  void timerExpired(int now) override;
  // The report is also made while a retry handler waits on the notifier.
  bool firesDuringRetryWait() override;
};

extern QVRLogStatsTimerListener ut_log_stats_listener;

extern "C" {

// Whether the log-statistics timer is to be registered: the switch
// ReportQVRLogStats (compiled-in default on).
bool ut_report_qvrlog_stats(void);

}  // extern "C"
