// Retry handlers and conditions.
#include "shared/libcxxutil/ut_retryhandler.h"

#include "shared/genout.h"
#include "shared/libcxxutil/ut_time.h"
#include "shared/qvr_log.h"

namespace {

// Decides whether a blocking wait may make another attempt. Starting or resetting a handler stamps
// the current tick, and retryOp then asks the installed conditions, the process-wide time-to-die
// limit and the handler's own limit, in that order. Installed and owned conditions sit in separate
// lists: the first is consulted for vetoes, the second only settles what the destructor deletes.
// The time-to-die values are static, so setting them affects the handlers already waiting as well.
constexpr const char *kTraceCategory = "retryOp";

}  // namespace

int32_t RetryHandler::time_to_die_s_ = -1;
int32_t RetryHandler::time_to_die_start_ = 0;

RetryCondition::~RetryCondition() = default;

int32_t RetryHandler::timeLimitForCode(int code) {
  // Tested first and strictly, so 1000000 itself still counts periods. Code 1000250 gives 250 ms,
  // while code 2 gives 30000 ms.
  if (code > kMillisecondCodeBase) return code - kMillisecondCodeBase;
  if (code >= 1) {
    // Codes from 143166 on do not fit 32 bits once multiplied; they mean
    // "as long as the limit can count".
    int64_t ms = static_cast<int64_t>(code) * kDefaultTimeLimitMs;
    return ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
  }
  // -1 asks for the default; no caller passes other codes of 0 and below, and
  // a bounded wait is the safe reading of them.
  return kDefaultTimeLimitMs;
}

RetryHandler::RetryHandler() : time_limit_(-1), start_tick_(-1) {}

RetryHandler::RetryHandler(int code) : time_limit_(timeLimitForCode(code)), start_tick_(-1) {}

RetryHandler::~RetryHandler() {
  for (PtrList<RetryCondition *>::Node *n = owned_.head; n; n = n->next) {
    // Uninstalled before it is deleted, so installed_ keeps no dangling pointer and the count
    // tested below covers only conditions that others left behind.
    uninstallCondition(n->value);
    delete n->value;
  }
  owned_.clear();
  if (installed_.count > 0)
    gen_warning("Deleting RetryHandler, but it still has %d RetryConditions installed on it.\n",
                static_cast<int>(installed_.count));
  installed_.clear();
}

void RetryHandler::beginSpan() {
  // A handler without a limit keeps its old start tick, so a limit set later needs another start()
  // or reset() before it is measured properly.
  if (time_limit_ != -1) start_tick_ = static_cast<int32_t>(ut_tick_ms());
}

void RetryHandler::start() { beginSpan(); }

void RetryHandler::reset() { beginSpan(); }

void RetryHandler::finish() {}

bool RetryHandler::extraQuery() { return false; }

bool RetryHandler::retryOp() {
  for (PtrList<RetryCondition *>::Node *n = installed_.head; n; n = n->next) {
    if (!n->value->shouldRetry()) {
      qvr_log_string(kTraceCategory, "bool RetryHandler::retryOp(): Retry condition blocked further attempts");
      return false;
    }
  }
  // Returns before the time-to-die test, so a handler without a limit is stopped only by its
  // conditions.
  if (time_limit_ == -1) return true;
  int64_t now = ut_tick_ms();
  // Seconds are widened before they become milliseconds, so a limit beyond
  // the 32-bit millisecond range simply never passes.
  if (time_to_die_s_ != -1 && ut_tick_diff(now, time_to_die_start_) > static_cast<int64_t>(time_to_die_s_) * 1000) {
    qvr_log_string(kTraceCategory, "bool RetryHandler::retryOp(): Time to die limit exceeded");
    return false;
  }
  // Reaching the limit ends the wait: with 15000 ms, 14999 elapsed allows another attempt and
  // 15000 does not. The time-to-die test above still passes at exact equality.
  if (ut_tick_diff(now, start_tick_) < time_limit_) return true;
  qvr_log_string(kTraceCategory, "bool RetryHandler::retryOp(): Time limit exceeded");
  return false;
}

bool RetryHandler::installCondition(RetryCondition *condition) {
  if (!condition) return false;
  if (installed_.find(condition)) {
    gen_warning("Attempting to install a RetryCondition that is already installed.\n");
    return false;
  }
  installed_.prepend(condition);
  return true;
}

bool RetryHandler::installOwnedCondition(RetryCondition *condition) {
  // On refusal the handler takes no ownership, so the condition is not deleted by it.
  if (!installCondition(condition)) return false;
  // A condition can be owned yet uninstalled, since uninstalling leaves owned_ alone. A second
  // entry here would make the destructor delete it twice.
  if (owned_.find(condition)) {
    gen_warning("Attempting to install a RetryCondition that is already installed into the owned list.\n");
    return false;
  }
  owned_.append(condition);
  return true;
}

bool RetryHandler::uninstallCondition(RetryCondition *condition) {
  if (!condition) return false;
  int removed = 0;
  for (PtrList<RetryCondition *>::Node *n = installed_.head; n;) {
    if (n->value != condition) {
      n = n->next;
      continue;
    }
    if (removed++ > 0) gen_warning("The same RetryCondition is installed multiple times in a RetryHandler.\n");
    // erase supplies the node to continue from, which is why the loop header has no step of its
    // own.
    n = installed_.erase(n);
  }
  return removed > 0;
}

void RetryHandler::setTimeToDie(int seconds) {
  // Passing -1 switches the limit off for both retryOp and isTimeToDie.
  time_to_die_s_ = seconds;
  time_to_die_start_ = static_cast<int32_t>(ut_tick_ms());
}

bool RetryHandler::isTimeToDie() {
  if (time_to_die_s_ == -1) return false;
  if (ut_tick_diff(ut_tick_ms(), time_to_die_start_) > static_cast<int64_t>(time_to_die_s_) * 1000) {
    qvr_log_string(kTraceCategory, "static bool RetryHandler::isTimeToDie(): Time limit expired");
    return true;
  }
  return false;
}
