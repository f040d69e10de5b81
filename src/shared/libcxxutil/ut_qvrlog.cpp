// Log throttle, trace scope and the call statistics report.
#include "shared/libcxxutil/ut_qvrlog.h"

#include <cinttypes>

#include "shared/gen_string.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_time.h"
#include "shared/qvr_log.h"

namespace {

constexpr const char *kSpamCategory = "LogSpam";
// The shared clock is refreshed once more than this many calls of all
// records together have been made since the last refresh.
constexpr uint64_t kCachedClockCalls = 100;

// Plain data, so it is in place before any static initialiser runs and
// untouched by static destruction: records are made and destroyed around it.
PtrList<LogThrottle *> g_stats;
LogThrottleGlobals g_throttle = {0, 0, 0};

// Every clock read of a disabled record's test also refreshes the shared
// clock.
uint64_t refreshCachedClock() {
  g_throttle.cached_clock = ut_time_ms();
  g_throttle.calls = 0;
  return g_throttle.cached_clock;
}

void disable(LogThrottle *r) {
  r->enabled = false;
  r->disable_seq = ++g_throttle.disable_seq;
  qvr_log_printf(kSpamCategory, "%" PRIu64 ": %s, logging disabled", r->disable_seq, r->name ? r->name : "");
}

void enable(LogThrottle *r) {
  r->enabled = true;
  qvr_log_printf(kSpamCategory, "%" PRIu64 ": %s, logging enabled, %" PRIu64 " calls blocked", r->disable_seq,
                 r->name ? r->name : "", r->blocked_calls);
}

}  // namespace

LogThrottle::LogThrottle(const char *site, const char *statistics_name, unsigned period_ms, unsigned threshold_calls) {
  ut_log_throttle_init(this, site, statistics_name, period_ms, threshold_calls);
}

LogThrottle::~LogThrottle() {
  // The statistics list holds no pointer to a record that is gone.
  g_stats.remove(this);
  gen_free(name);
  gen_free(stats_name);
  name = nullptr;
  stats_name = nullptr;
}

extern "C" {

void ut_log_throttle_init(LogThrottle *record, const char *name, const char *stats_name, unsigned period_ms,
                          unsigned threshold) {
  record->period = period_ms;
  record->threshold = threshold;
  record->call_counter = 0;
  record->name = gen_strdup(name);
  record->stats_name = gen_strdup(stats_name);
  record->checkpoint = 0;
  record->blocked_calls = 0;
  record->enabled = true;
  record->disable_seq = 0;
  ut_log_stats_add_throttle(record);
}

bool ut_log_throttle_check(LogThrottle *r) {
  ++g_throttle.calls;
  ++r->call_counter;
  if (g_throttle.calls > kCachedClockCalls) refreshCachedClock();

  if (r->enabled) {
    // A threshold of 0 means the site is never throttled (and nothing is
    // divided by it).
    if (r->threshold != 0 && r->call_counter % r->threshold == 0) {
      uint64_t now = ut_time_ms();
      if (r->checkpoint != 0 && now - r->checkpoint <= r->period) disable(r);
      r->checkpoint = now;
      r->call_counter = 0;
    }
  } else {
    // Every call of a disabled record looks at it, reading the clock (the
    // read also refreshes the shared clock). Deciding from the shared clock
    // whether to look would leave a record alone in the process disabled
    // for good: that clock is refreshed only at every 101st call, by when
    // the record has counted more calls than its threshold.
    const uint64_t now = refreshCachedClock();
    // Unsigned, as the disabling test: a clock that went back counts as a
    // long time, so a record is never held off for as long as it jumped.
    if (now - r->checkpoint > r->period && r->call_counter < r->threshold) {
      enable(r);
    } else {
      // A look that does not enable moves the window, so that a steady
      // stream of calls keeps the record disabled.
      r->checkpoint = now;
      r->call_counter = 0;
    }
  }

  if (!r->enabled) ++r->blocked_calls;
  return r->enabled;
}

void ut_log_stats_add_throttle(LogThrottle *record) {
  g_stats.append(new PtrList<LogThrottle *>::Node{nullptr, nullptr, record});
}

PtrList<LogThrottle *> *ut_log_stats_list(void) { return &g_stats; }

LogThrottleGlobals ut_log_throttle_globals(void) { return g_throttle; }

}  // extern "C"

ut_trace_scope::ut_trace_scope(const char *name, bool allow) : entered_(allow) {
  if (entered_) qvr_log_scope_enter(&qvr_log_stack_channel, name);
}

ut_trace_scope::ut_trace_scope(const char *name) : entered_(true) { qvr_log_scope_enter(&qvr_log_stack_channel, name); }

ut_trace_scope::~ut_trace_scope() {
  if (entered_) qvr_log_scope_exit(&qvr_log_stack_channel);
}
