// The built module registers its log-statistics timer at load: one timer of
// 1000 ms with the module's own global notifier, and none when the switch
// ReportQVRLogStats is off. The module exports only its entry points, so the
// test reaches the notifier through the module's own (hidden) functions,
// found in its symbol table: they answer for the module's copy of every
// process-wide object, not for this host's.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "e2e/hidden_symbol.h"
#include "shared/libcxxutil/ut_idle.h"
#include "sim/elf_symbols.h"
#include "sim/module_loader.h"
#include "support/test_support.h"

namespace {

// The module's global notifier and the questions asked of it, as the
// module's own code answers them.
struct ModuleNotifier {
  explicit ModuleNotifier(const sim::ModuleLoader &m) {
    existing = reinterpret_cast<void *(*)()>(find(m, "_ZN12IdleNotifier14existingGlobalEv"));
    num_timers = reinterpret_cast<int (*)(void *)>(find(m, "_ZNK12IdleNotifier9numTimersEv"));
    num_listeners = reinterpret_cast<int (*)(void *)>(find(m, "_ZN12IdleNotifier12numListenersEv"));
    interval =
        reinterpret_cast<int (*)(void *, void *)>(find(m, "_ZN12IdleNotifier16getTimerIntervalEP13TimerListener"));
    listener = find(m, "ut_log_stats_listener");
  }
  static void *find(const sim::ModuleLoader &m, const char *name) { return e2etest::hidden<void *>(m, name); }
  bool complete() const { return existing && num_timers && num_listeners && interval && listener; }

  void *(*existing)() = nullptr;
  int (*num_timers)(void *) = nullptr;
  int (*num_listeners)(void *) = nullptr;
  int (*interval)(void *, void *) = nullptr;
  void *listener = nullptr;
};

TEST(ModuleStatsTimer, LoadRegistersOneTimerOfOneSecond) {
  testsupport::ScopedEnv env("QVR_GSW_ReportQVRLogStats", std::nullopt);
  sim::ModuleLoader m;
  ASSERT_TRUE(m.open()) << m.error();
  ModuleNotifier n(m);
  ASSERT_TRUE(n.complete());
  void *global = n.existing();
  ASSERT_NE(global, nullptr);
  EXPECT_NE(global, static_cast<void *>(IdleNotifier::existingGlobal()));  // the module's own
  EXPECT_EQ(n.num_timers(global), 1);
  EXPECT_EQ(n.num_listeners(global), 1);
  EXPECT_EQ(n.interval(global, n.listener), 1000);
}

// Unloading takes the notifier with the module; the next load makes a new
// one with one timer again.
TEST(ModuleStatsTimer, EachLoadRegistersItsOwnTimer) {
  testsupport::ScopedEnv env("QVR_GSW_ReportQVRLogStats", std::nullopt);
  for (int round = 0; round < 2; ++round) {
    sim::ModuleLoader m;
    ASSERT_TRUE(m.open()) << m.error();
    ModuleNotifier n(m);
    ASSERT_TRUE(n.complete());
    void *global = n.existing();
    ASSERT_NE(global, nullptr) << "round " << round;
    EXPECT_EQ(n.num_timers(global), 1) << "round " << round;
  }
}

TEST(ModuleStatsTimer, SwitchOnInTheEnvironmentRegistersTheTimer) {
  testsupport::ScopedEnv env("QVR_GSW_ReportQVRLogStats", "1");
  sim::ModuleLoader m;
  ASSERT_TRUE(m.open()) << m.error();
  ModuleNotifier n(m);
  ASSERT_TRUE(n.complete());
  void *global = n.existing();
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(n.num_timers(global), 1);
}

TEST(ModuleStatsTimer, SwitchOffRegistersNoTimerAndMakesNoNotifier) {
  testsupport::ScopedEnv env("QVR_GSW_ReportQVRLogStats", "0");
  sim::ModuleLoader m;
  ASSERT_TRUE(m.open()) << m.error();
  ModuleNotifier n(m);
  ASSERT_TRUE(n.complete());
  EXPECT_EQ(n.existing(), nullptr);
}

}  // namespace
