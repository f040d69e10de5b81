// The classes built on the idle notifier: the one-shot alarm and the retry
// handler whose wait step runs notifiers.
#include "shared/libcxxutil/ut_idle_handlers.h"

#include "shared/gen_process.h"
#include "shared/indgen.h"

namespace {

// The wait step of a retry handler without notifiers: a plain sleep.
void sleepWaitStep(int32_t ms) { gen_sleep_ms(ms < 0 ? 0 : ms); }

IdleNotifier *alarmNotifier() {
  IdleNotifier *notifier = IdleNotifier::getGlobal();
  if (!notifier) gen_fatal(1, "Unable to get IdleNotifier in AlarmHandler.\n");
  return notifier;
}

}  // namespace

// ---- AlarmHandler ------------------------------------------------------------------------

AlarmHandler::AlarmHandler(int ms) {
  if (IdleNotifier *notifier = alarmNotifier()) notifier->addTimer(this, ms);
}

AlarmHandler::~AlarmHandler() {
  if (fired_) return;
  if (IdleNotifier *notifier = alarmNotifier()) notifier->removeTimer(this);
}

void AlarmHandler::timerExpired(int now) {
  (void)now;
  fired_ = true;
  if (IdleNotifier *notifier = alarmNotifier()) notifier->removeTimer(this);
  alarm();
  delete this;
}

bool AlarmHandler::firesDuringRetryWait() { return false; }

void AlarmHandler::restart() {
  if (fired_) return;
  IdleNotifier *notifier = alarmNotifier();
  if (!notifier) return;
  int interval = notifier->getTimerInterval(this);
  notifier->removeTimer(this);
  notifier->addTimer(this, interval);
}

// ---- IdleNotifierRetryHandler ----------------------------------------------------------

IdleNotifierRetryHandler::IdleNotifierRetryHandler(int wait_ms, IdleNotifier *notifier) : wait_ms_(wait_ms) {
  if (notifier) notifiers_.insert(notifier);
}

IdleNotifierRetryHandler::IdleNotifierRetryHandler(int limit_code, int wait_ms, IdleNotifier *notifier)
    : RetryHandler(limit_code), wait_ms_(wait_ms) {
  if (notifier) notifiers_.insert(notifier);
}

IdleNotifierRetryHandler::~IdleNotifierRetryHandler() { notifiers_.clear(); }

void IdleNotifierRetryHandler::wait() {
  int32_t n = notifiers_.size();
  if (n == 0) {
    sleepWaitStep(wait_ms_);
    return;
  }
  // Handlers may add and remove notifiers: the round runs those of its
  // start that are still in the set.
  IdleNotifier *local[8];
  IdleNotifier **round =
      n <= 8 ? local : static_cast<IdleNotifier **>(gen_calloc_hook(static_cast<uint64_t>(n), sizeof(IdleNotifier *)));
  for (int32_t i = 0; i < n; ++i) round[i] = notifiers_.at(i);
  for (int32_t i = 0; i < n; ++i) {
    if (!notifiers_.contains(round[i])) continue;
    round[i]->runRetryPass(wait_ms_);
  }
  if (round != local) gen_free(round);
}

bool IdleNotifierRetryHandler::extraQuery() { return false; }

void IdleNotifierRetryHandler::addNotifier(IdleNotifier *notifier) {
  if (notifier) notifiers_.insert(notifier);
}

bool IdleNotifierRetryHandler::removeNotifier(IdleNotifier *notifier) { return notifiers_.erase(notifier); }
