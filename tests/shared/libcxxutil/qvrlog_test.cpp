// The log throttle under an injected wall clock, the trace scope guard, and
// the call statistics report with its timer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "shared/libcxxutil/ut_qvrlog.h"
#include "shared/libcxxutil/ut_qvrlog_stats.h"
#include "shared/qvr_log.h"
#include "sim/trace_host.h"
#include "support/fresh_process.h"
#include "support/test_support.h"

namespace {

int64_t g_wall = 0;
int g_wall_reads = 0;
int64_t fakeWall() {
  ++g_wall_reads;
  return g_wall;
}

void registerInProcess(sim::TraceHost &host) {
  host.registerWith([](void *record) {
    TAVEX_SharedLibraryRegistrationCallbackV2(static_cast<const TavexSharedLibraryRegistration *>(record));
  });
}

class Throttle : public testing::Test {
 protected:
  void SetUp() override {
    sim::TraceHostOptions options;
    options.event_writer = true;
    host_ = new sim::TraceHost(options);
    registerInProcess(*host_);
    g_wall = 13000000000000;  // some wall-clock time, far from 0
    g_wall_reads = 0;
    plat_clock_table()->wall_ms_1601 = fakeWall;
  }
  void TearDown() override {
    plat_clock_reset();
    delete host_;
  }

  // The texts recorded under "LogSpam", in order.
  std::vector<std::string> spam() const {
    std::vector<std::string> out;
    for (const sim::WriterCall &c : host_->writerCalls())
      if (c.name && *c.name == "LogSpam" && c.text) out.push_back(*c.text);
    return out;
  }

  // n calls; how many answered true.
  static int calls(LogThrottle *r, int n) {
    int allowed = 0;
    for (int i = 0; i < n; ++i) allowed += ut_log_throttle_check(r) ? 1 : 0;
    return allowed;
  }

  sim::TraceHost *host_ = nullptr;
};

TEST_F(Throttle, InitialisesTheRecordAndEntersItInTheStatisticsList) {
  size_t before = static_cast<size_t>(ut_log_stats_list()->count);
  {
    LogThrottle r("site", "Stats__site", 25, 100);
    EXPECT_EQ(r.period, 25u);
    EXPECT_EQ(r.threshold, 100u);
    EXPECT_STREQ(r.name, "site");
    EXPECT_STREQ(r.stats_name, "Stats__site");
    EXPECT_TRUE(r.enabled);
    EXPECT_EQ(r.call_counter, 0u);
    EXPECT_EQ(r.checkpoint, 0u);
    EXPECT_EQ(r.blocked_calls, 0u);
    EXPECT_EQ(r.disable_seq, 0u);
    ASSERT_EQ(static_cast<size_t>(ut_log_stats_list()->count), before + 1);
    EXPECT_EQ(ut_log_stats_list()->tail->value, &r);
  }
  // A record that is gone leaves the list.
  EXPECT_EQ(static_cast<size_t>(ut_log_stats_list()->count), before);
}

// The first calls are allowed, a hundred more within 25 ms disable the site
// with the "LogSpam" text and its sequence number, calls at that rate keep
// it disabled, and a pause enables it again.
TEST_F(Throttle, AnswersAsTheExampleRunsDisablesAndEnablesAgain) {
  LogThrottle r("site", "Stats__site", 25, 100);
  EXPECT_EQ(calls(&r, 99), 99);
  EXPECT_EQ(r.checkpoint, 0u);
  // The 100th sets the first checkpoint; with none before, it cannot disable.
  EXPECT_TRUE(ut_log_throttle_check(&r));
  EXPECT_EQ(r.checkpoint, static_cast<uint64_t>(g_wall));
  EXPECT_EQ(r.call_counter, 0u);
  EXPECT_TRUE(spam().empty());

  g_wall += 10;
  EXPECT_EQ(calls(&r, 99), 99);
  EXPECT_FALSE(ut_log_throttle_check(&r));  // the 200th, 10 ms after the checkpoint
  EXPECT_FALSE(r.enabled);
  EXPECT_EQ(r.blocked_calls, 1u);
  EXPECT_EQ(r.disable_seq, 1u);
  EXPECT_EQ(spam(), (std::vector<std::string>{"1: site, logging disabled"}));

  // Ten calls a millisecond for 100 ms: a steady stream at the disabling rate.
  for (int ms = 0; ms < 100; ++ms) {
    g_wall += 1;
    EXPECT_EQ(calls(&r, 10), 0) << "at ms " << ms;
  }
  EXPECT_EQ(r.blocked_calls, 1001u);
  EXPECT_EQ(spam().size(), 1u);

  // A pause of more than 25 ms: the next call enables the site.
  g_wall += 26;
  EXPECT_TRUE(ut_log_throttle_check(&r));
  EXPECT_TRUE(r.enabled);
  EXPECT_EQ(r.blocked_calls, 1001u);
  EXPECT_EQ(spam(),
            (std::vector<std::string>{"1: site, logging disabled", "1: site, logging enabled, 1001 calls blocked"}));
}

TEST_F(Throttle, AStreamOfCallsKeepsItDisabledUntilAPauseOfMoreThanThePeriod) {
  LogThrottle r("steady", "Stats__steady", 25, 100);
  calls(&r, 100);
  EXPECT_EQ(calls(&r, 100), 99);  // disabled at the 200th, same millisecond
  ASSERT_FALSE(r.enabled);
  // One call every 20 ms, far below the disabling rate: each call looks at
  // the record, finds no more than 25 ms since the checkpoint and moves the
  // checkpoint to itself, so none is let through.
  for (int i = 0; i < 50; ++i) {
    g_wall += 20;
    EXPECT_FALSE(ut_log_throttle_check(&r)) << "call " << i;
    EXPECT_EQ(r.checkpoint, static_cast<uint64_t>(g_wall));
    EXPECT_EQ(r.call_counter, 0u);
  }
  g_wall += 25;  // exactly the period is not more than it
  EXPECT_FALSE(ut_log_throttle_check(&r));
  g_wall += 26;
  EXPECT_TRUE(ut_log_throttle_check(&r));
  EXPECT_TRUE(r.enabled);
  EXPECT_EQ(r.blocked_calls, 52u);  // the disabling call, the 50 and the one at exactly 25 ms
  EXPECT_EQ(spam().back(), std::to_string(r.disable_seq) + ": steady, logging enabled, 52 calls blocked");
}

TEST_F(Throttle, CallsSpreadOverMoreThanThePeriodStayEnabled) {
  LogThrottle r("spread", "Stats__spread", 25, 100);
  calls(&r, 100);
  for (int i = 0; i < 100; ++i) {
    g_wall += 1;  // the 100th call lands 100 ms after the checkpoint
    EXPECT_TRUE(ut_log_throttle_check(&r));
  }
  EXPECT_TRUE(r.enabled);
  EXPECT_EQ(r.checkpoint, static_cast<uint64_t>(g_wall));
  EXPECT_TRUE(spam().empty());
}

TEST_F(Throttle, ExactlyThePeriodStillCountsAsSpam) {
  LogThrottle r("edge", "Stats__edge", 25, 100);
  calls(&r, 100);
  g_wall += 25;
  EXPECT_EQ(calls(&r, 100), 99);
  EXPECT_FALSE(r.enabled);
}

TEST_F(Throttle, SuccessiveDisablingsAreNumberedProcessWide) {
  // The disabling count and the shared clock are process-wide: this needs a
  // process in which no record has been throttled yet.
  QVR_IN_FRESH_PROCESS({
    LogThrottle a("a", "Stats__a", 25, 100);
    LogThrottle b("b", "Stats__b", 25, 100);
    calls(&a, 200);
    calls(&b, 200);
    EXPECT_EQ(a.disable_seq, 1u);
    EXPECT_EQ(b.disable_seq, 2u);
    EXPECT_EQ(spam(), (std::vector<std::string>{"1: a, logging disabled", "2: b, logging disabled"}));
    g_wall += 100;
    EXPECT_TRUE(ut_log_throttle_check(&b));
    EXPECT_EQ(spam().back(), "2: b, logging enabled, 1 calls blocked");
  });
}

TEST_F(Throttle, ThresholdZeroNeverThrottles) {
  LogThrottle r("never", "Stats__never", 25, 0);
  EXPECT_EQ(calls(&r, 10000), 10000);
  EXPECT_TRUE(r.enabled);
  EXPECT_EQ(r.checkpoint, 0u);
  EXPECT_TRUE(spam().empty());
}

// An enabled record reads the clock only at its checkpoints and when the
// shared clock is refreshed (every 101st call of all records together).
TEST_F(Throttle, ReadsTheClockOnlyAtCheckpointsAndRefreshes) {
  // The disabling count and the shared clock are process-wide: this needs a
  // process in which no record has been throttled yet.
  QVR_IN_FRESH_PROCESS({
    LogThrottle r("cheap", "Stats__cheap", 25, 100);
    ASSERT_EQ(ut_log_throttle_globals().calls, 0u);  // no other record has counted in this process
    for (int i = 0; i < 1000; ++i) {
      g_wall += 1;
      ASSERT_TRUE(ut_log_throttle_check(&r));
    }
    EXPECT_EQ(g_wall_reads, 1000 / 100 + 1000 / 101);
    EXPECT_EQ(ut_log_throttle_globals().cached_clock, static_cast<uint64_t>(g_wall - (1000 - 909)));
  });
}

TEST_F(Throttle, DisabledRecordsTestRefreshesTheSharedClock) {
  // The disabling count and the shared clock are process-wide: this needs a
  // process in which no record has been throttled yet.
  QVR_IN_FRESH_PROCESS({
    LogThrottle r("busy", "Stats__busy", 25, 100);
    calls(&r, 200);
    ASSERT_FALSE(r.enabled);
    g_wall += 5;
    int reads = g_wall_reads;
    EXPECT_FALSE(ut_log_throttle_check(&r));
    EXPECT_EQ(g_wall_reads, reads + 1);
    LogThrottleGlobals g = ut_log_throttle_globals();
    EXPECT_EQ(g.calls, 0u);
    EXPECT_EQ(g.cached_clock, static_cast<uint64_t>(g_wall));
  });
}

TEST_F(Throttle, ClockGoingBackEndsTheWindow) {
  LogThrottle r("back", "Stats__back", 25, 100);
  calls(&r, 200);
  ASSERT_FALSE(r.enabled);
  g_wall -= 60000;
  EXPECT_TRUE(ut_log_throttle_check(&r));
}

class TraceScope : public testing::Test {
 protected:
  void SetUp() override { registerInProcess(host_); }
  std::vector<std::string> described() {
    std::vector<std::string> out;
    for (const sim::TraceEvent &e : host_.events())
      if (e.type != sim::trace::kTimeHigh) out.push_back(e.describe());
    return out;
  }
  sim::TraceHost host_;
};

TEST_F(TraceScope, OpensAndClosesOnTheStackChannelWhenAllowed) {
  {
    ut_trace_scope scope("void f()", true);
    EXPECT_TRUE(scope.entered());
  }
  {
    ut_trace_scope scope("void g()");
    EXPECT_TRUE(scope.entered());
  }
  EXPECT_EQ(described(), (std::vector<std::string>{"scope_enter Stack[1] \"void f()\"", "scope_exit Stack[1]",
                                                   "scope_enter Stack[1] \"void g()\"", "scope_exit Stack[1]"}));
  EXPECT_EQ(qvr_log_stack_channel.depth, 0u);
}

TEST_F(TraceScope, DisallowedScopeRecordsNothing) {
  {
    ut_trace_scope scope("void f()", false);
    EXPECT_FALSE(scope.entered());
  }
  EXPECT_TRUE(described().empty());
}

TEST_F(TraceScope, NotifyOperationsOpenTheirScopesUntilThrottled) {
  // The notify operations' records are process-wide: this needs a process in
  // which none of them has been called yet.
  QVR_IN_FRESH_PROCESS({
    g_wall = 13000000000000;
    plat_clock_table()->wall_ms_1601 = fakeWall;
    IdleNotifier notifier;
    notifier.notifyIdle(false);
    notifier.notifyTimers(false);
    notifier.notifySocketActivity(0, false, false);
    std::vector<std::string> d = described();
    EXPECT_EQ(d, (std::vector<std::string>{
                     "scope_enter Stack[1] \"void IdleNotifier::notifyIdle(bool)\"", "scope_exit Stack[1]",
                     "scope_enter Stack[1] \"void IdleNotifier::notifyTimers(bool)\"", "scope_exit Stack[1]",
                     "scope_enter Stack[1] \"void IdleNotifier::notifySocketActivity(signed int, bool, bool)\"",
                     "scope_exit Stack[1]"}));
    // A tight loop: the 200th call of the site disables its scopes.
    for (int i = 1; i < 250; ++i) notifier.notifyIdle(false);
    int scopes = 0;
    bool disabled_text = false;
    for (const sim::TraceEvent &e : host_.events()) {
      if (e.type == sim::trace::kScopeEnter && e.text && *e.text == "void IdleNotifier::notifyIdle(bool)") ++scopes;
      if (e.type == sim::trace::kString && e.name == "LogSpam" && e.text &&
          *e.text == "1: void IdleNotifier::notifyIdle(bool), logging disabled")
        disabled_text = true;
    }
    EXPECT_EQ(scopes, 199);
    EXPECT_TRUE(disabled_text);
    plat_clock_reset();
  });
}

// The three notify operations own one record each, with the signature as
// name and "Stats__" before it as statistics name.
TEST(CallStatistics, NotifyOperationsRegisterTheirRecords) {
  // The statistics list and the global notifier's timers are process-wide:
  // this needs a process in which no other test has added to them.
  QVR_IN_FRESH_PROCESS({
    IdleNotifier notifier;
    notifier.notifyIdle(false);
    notifier.notifyTimers(false);
    notifier.notifySocketActivity(0, false, false);
    std::vector<std::string> names;
    for (PtrList<LogThrottle *>::Node *n = ut_log_stats_list()->head; n; n = n->next) {
      names.push_back(n->value->stats_name);
      EXPECT_EQ(n->value->period, 25u);
      EXPECT_EQ(n->value->threshold, 100u);
      EXPECT_EQ(std::string("Stats__") + n->value->name, n->value->stats_name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{
                         "Stats__void IdleNotifier::notifyIdle(bool)", "Stats__void IdleNotifier::notifyTimers(bool)",
                         "Stats__void IdleNotifier::notifySocketActivity(signed int, bool, bool)"}));
  });
}

TEST(CallStatistics, ReportRecordsEachCounterInListOrderAndResetsIt) {
  // The statistics list and the global notifier's timers are process-wide:
  // this needs a process in which no other test has added to them.
  QVR_IN_FRESH_PROCESS({
    sim::TraceHost host;
    registerInProcess(host);
    LogThrottle a("a", "Stats__a", 25, 0);
    LogThrottle b("b", "Stats__b", 25, 0);
    for (int i = 0; i < 7; ++i) ut_log_throttle_check(&a);
    for (int i = 0; i < 3; ++i) ut_log_throttle_check(&b);
    ut_log_stats_listener.timerExpired(0);
    EXPECT_EQ(a.call_counter, 0u);
    EXPECT_EQ(b.call_counter, 0u);
    ut_log_throttle_check(&b);
    ut_log_stats_listener.timerExpired(0);
    std::vector<std::string> d;
    for (const sim::TraceEvent &e : host.events())
      if (e.type != sim::trace::kTimeHigh) d.push_back(e.describe());
    EXPECT_EQ(d, (std::vector<std::string>{"int64 Stats__a = 7", "int64 Stats__b = 3", "int64 Stats__a = 0",
                                           "int64 Stats__b = 1"}));
  });
}

TEST(CallStatistics, ReportWithAnEmptyListRecordsNothing) {
  // The statistics list and the global notifier's timers are process-wide:
  // this needs a process in which no other test has added to them.
  QVR_IN_FRESH_PROCESS({
    sim::TraceHost host;
    registerInProcess(host);
    ASSERT_EQ(ut_log_stats_list()->count, 0);
    ut_log_stats_listener.timerExpired(0);
    for (const sim::TraceEvent &e : host.events()) EXPECT_EQ(e.type, sim::trace::kTimeHigh) << e.describe();
  });
}

TEST(CallStatistics, ListenerFiresDuringRetryWaits) { EXPECT_TRUE(ut_log_stats_listener.firesDuringRetryWait()); }

// This binary is built from the same libraries as the module: at load the
// listener registered one 1000 ms timer with the global notifier, which that
// made.
TEST(CallStatistics, TimerOfOneSecondIsRegisteredAtLoad) {
  // The statistics list and the global notifier's timers are process-wide:
  // this needs a process in which no other test has added to them.
  QVR_IN_FRESH_PROCESS({
    ASSERT_TRUE(ut_report_qvrlog_stats());
    IdleNotifier *global = IdleNotifier::existingGlobal();
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(global->numTimers(), 1);
    EXPECT_EQ(global->numListeners(), 1);
    EXPECT_EQ(global->timerAt(0), &ut_log_stats_listener);
    EXPECT_EQ(global->getTimerInterval(&ut_log_stats_listener), 1000);
    EXPECT_EQ(ut_log_stats_listener.getNotifier(), global);
  });
}

TEST(CallStatistics, SwitchOffRegistersNoTimerAndMakesNoNotifier) {
  testsupport::ScopedEnv off("QVR_GSW_ReportQVRLogStats", "0");
  // A fresh process reads the switch at load.
  testsupport::FreshProcessStyle fresh;
  EXPECT_EXIT(exit(!ut_report_qvrlog_stats() && IdleNotifier::existingGlobal() == nullptr ? 0 : 1),
              testing::ExitedWithCode(0), "");
}

TEST(CallStatistics, DestroyingTheListenerRemovesItsTimer) {
  // The statistics list and the global notifier's timers are process-wide:
  // this needs a process in which no other test has added to them.
  QVR_IN_FRESH_PROCESS({
    IdleNotifier *global = IdleNotifier::existingGlobal();
    ASSERT_NE(global, nullptr);
    {
      QVRLogStatsTimerListener second;
      EXPECT_EQ(global->numTimers(), 2);
    }
    EXPECT_EQ(global->numTimers(), 1);
    EXPECT_EQ(global->timerAt(0), &ut_log_stats_listener);
  });
}

}  // namespace
