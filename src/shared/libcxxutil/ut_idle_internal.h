// What the three rooms of the idle notifier share (ut_idle.cpp, the core
// and its run order; ut_idle_wait.cpp, the waits; ut_idle_handlers.cpp, the
// alarm and retry handlers): the names of the notify operations' call sites
// for their throttle records and trace scopes, and where the notifier's
// assertions say they are. Private to those files.
#pragma once

namespace ut_idle_detail {

// The call sites of the three notify operations, by signature.
#define UT_IDLE_SITE "void IdleNotifier::notifyIdle(bool)"
#define UT_TIMERS_SITE "void IdleNotifier::notifyTimers(bool)"
#define UT_SOCKETS_SITE "void IdleNotifier::notifySocketActivity(signed int, bool, bool)"
constexpr unsigned kThrottlePeriodMs = 25;
constexpr unsigned kThrottleThreshold = 100;

// Where the notifier's assertions say they are.
constexpr const char *kAssertFile = "../src/shared/libcxxutil/ut_idle";

}  // namespace ut_idle_detail
