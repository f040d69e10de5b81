// The trace-log statistics timer.
#include "shared/libcxxutil/ut_qvrlog_stats.h"

#include "shared/gen_switch.h"
#include "shared/indgen.h"
#include "shared/qvr_log.h"

namespace {

GSWITCH(ReportQVRLogStats, 1);

}  // namespace

extern "C" bool ut_report_qvrlog_stats(void) { return GSwitch_IsOn(&gsw_ReportQVRLogStats); }

QVRLogStatsTimerListener::QVRLogStatsTimerListener() {
  if (!ut_report_qvrlog_stats()) return;
  if (IdleNotifier *notifier = IdleNotifier::getGlobal()) notifier->addTimer(this, kPeriodMs);
}

QVRLogStatsTimerListener::~QVRLogStatsTimerListener() {
  // Once the exit hook runs nothing is freed any more; unlinking the entry
  // would only orphan it.
  if (gen_exit_in_progress) return;
  // Only a notifier that exists can hold the timer; none is made now.
  if (IdleNotifier *notifier = IdleNotifier::existingGlobal()) notifier->removeTimer(this);
}

void QVRLogStatsTimerListener::timerExpired(int now) {
  (void)now;
  for (PtrList<LogThrottle *>::Node *n = ut_log_stats_list()->head; n; n = n->next) {
    qvr_log_int64(n->value->stats_name, static_cast<int64_t>(n->value->call_counter));
    n->value->call_counter = 0;
  }
}

bool QVRLogStatsTimerListener::firesDuringRetryWait() { return true; }

// Made at load, before any throttle record can exist; registering it makes
// the global notifier.
QVRLogStatsTimerListener ut_log_stats_listener;
