// Waiting for children with time limits: the trace, the shut-down warning,
// the forced end and its callback, failed waits, and several children in
// turn.
#include "shared/libcxxutil/ut_wait_child.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_spawn.h"
#include "shared/qvr_log.h"
#include "sim/trace_host.h"
#include "support/spawn_child.h"
#include "support/stderr_capture.h"

namespace {

using Clock = std::chrono::steady_clock;
// The waits count whole milliseconds of the tick count: a wait of t may end
// up to a millisecond before t has passed on a finer clock.
constexpr std::chrono::milliseconds kTick(1);

// Every trace text under "ut_waitpid" while the object lives.
struct WaitTrace {
  // Registering hands the host's record to the logging client in this process, so trace events
  // written by the waits below arrive at this host.
  WaitTrace() : host(options()) {
    host.registerWith([](void *record) {
      TAVEX_SharedLibraryRegistrationCallbackV2(static_cast<const TavexSharedLibraryRegistration *>(record));
    });
  }
  // Static because it runs in the initialiser of host, before the object is complete. With the
  // event writer on, the host keeps each event as a writer call with name and text, which is what
  // texts() reads.
  static sim::TraceHostOptions options() {
    sim::TraceHostOptions o;
    o.event_writer = true;
    return o;
  }
  // Builds a fresh snapshot on each call, in the order of the writer calls. The list grows while
  // the object lives, so tests look at back() or compare sizes when they wait more than once.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const sim::WriterCall &c : host.writerCalls())
      if (c.name.value_or("") == "ut_waitpid") out.push_back(c.text.value_or("<null>"));
    return out;
  }
  sim::TraceHost host;
};

// A child of the test binary in a spawn_child mode.
int32_t startChild(const std::string &mode, const std::vector<std::string> &args) {
  // The strings stay in a named local so that they outlive the raw pointers in argv until the
  // spawn has returned.
  std::vector<std::string> v = testsupport::childArgs(mode, args);
  std::vector<char *> argv = testsupport::argvOf(v);
  int32_t child = 0;
  // EXPECT does not stop the test: after a failed spawn the caller still gets whatever child
  // holds, which is 0 unless the call wrote to it.
  EXPECT_NE(ut_spawnv_here(argv[0], argv.data(), &child, UT_INVALID_HANDLE, UT_INVALID_HANDLE, UT_INVALID_HANDLE, 0),
            0);
  return child;
}

// Callers count on this child still running when their time limit, at most 1000 ms here, runs out.
// Each of them must end it, either by a wait with kill or by cleanUp.
int32_t startSleeper() { return startChild("sleep", {"20000"}); }

// Ends and reaps a child a test left running.
void cleanUp(int32_t child) {
  // A child that is already gone is left alone. Otherwise ending it is not enough: the wait that
  // follows reaps it.
  if (plat_process_running(child) == 1) {
    ut_terminate_process(child);
    int code = 0;
    ut_wait_any(&code, 0, 5000, &child, 1);
  }
}

std::string handleText(int32_t h) { return std::to_string(h); }

// The callback gets only a handle and a name, with no context pointer, so its record has to live
// in globals that SetUp clears.
std::vector<std::pair<int32_t, std::string>> g_calls;
bool g_running_at_call = false;
void recordCall(int32_t handle, const char *name) {
  g_calls.emplace_back(handle, name ? name : "<null>");
  // Sampled during the call, because the child has been ended by the time the test can look for
  // itself.
  g_running_at_call = plat_process_running(handle) == 1;
}

class UtWaitForChild : public ::testing::Test {
 protected:
  void SetUp() override {
    // Leftovers of an earlier test would break the checks that the callback was not called.
    g_calls.clear();
    g_running_at_call = false;
    gen_setprogname("waiter");
  }
  // Back to no name, so that tests outside this fixture see the default prefix of the messages.
  void TearDown() override { gen_setprogname(nullptr); }
};

TEST_F(UtWaitForChild, AnEndedChildIsHandledWithoutWarning) {
  WaitTrace trace;
  const int32_t child = startChild("exit", {"3"});
  testsupport::FdCapture err;
  // Warn, kill and callback are all given, to show that none of them acts when the child ends
  // within the limit.
  EXPECT_TRUE(ut_wait_for_child(child, "kid", 5000, true, true, recordCall));
  EXPECT_EQ(err.text(), "");
  EXPECT_TRUE(g_calls.empty());
  const std::string h = handleText(child);
  EXPECT_EQ(trace.texts(), (std::vector<std::string>{
                               "ut_wait_for_child: pid=" + h +
                                   ",name='kid', timeout=5000, warn_if_no_exit=true, kill_if_no_exit=true",
                               "kid (handle=" + h + ") exited",
                           }));
}

TEST_F(UtWaitForChild, TimeOutWithWarnAndNoKillWarnsAndLeavesTheChildRunning) {
  WaitTrace trace;
  const int32_t child = startSleeper();
  testsupport::FdCapture err;
  const auto start = Clock::now();
  EXPECT_FALSE(ut_wait_for_child(child, "kid", 150, true, false, recordCall));
  // Only a lower bound, here 149 ms: a loaded machine may take longer. The steady clock is started
  // before the call, so it covers the whole wait.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150) - kTick);
  const std::string line = "waiter: kid (handle=" + handleText(child) + ") took more than 150 msecs to shut down\n";
  EXPECT_EQ(err.text(), line);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(plat_process_running(child), 1);
  const std::vector<std::string> texts = trace.texts();
  ASSERT_EQ(texts.size(), 2u);
  // The trace carries the same string as stderr, with the program prefix and the line feed.
  EXPECT_EQ(texts[1], line);
  cleanUp(child);
}

TEST_F(UtWaitForChild, TimeOutWithKillCallsBackFirstThenEndsTheChild) {
  WaitTrace trace;
  const int32_t child = startSleeper();
  testsupport::FdCapture err;
  EXPECT_TRUE(ut_wait_for_child(child, "kid", 100, true, true, recordCall));
  EXPECT_EQ(err.text(),
            "waiter: kid (handle=" + handleText(child) + ") took more than 100 msecs to shut down, terminating process\n");
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0], std::make_pair(child, std::string("kid")));
  EXPECT_TRUE(g_running_at_call) << "the callback comes before the end";
  // Ended and reaped: nothing is left of it.
  EXPECT_EQ(plat_process_running(child), 0);
  int32_t again = child;
  // A wait with limit 0 returns at once, and -1 rather than a time-out shows that there is no such
  // child left to wait for.
  EXPECT_EQ(ut_wait_any(nullptr, 0, 0, &again, 1), -1);
  const std::vector<std::string> texts = trace.texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[2], "TerminateProcess(" + handleText(child) + ")");
}

TEST_F(UtWaitForChild, TimeOutWithoutWarnIsSilent) {
  const int32_t child = startSleeper();
  testsupport::FdCapture err;
  // The same sleeper serves both calls: without kill the first returns false and leaves it
  // running, with kill the second ends it and returns true. Name and callback may be null in both.
  EXPECT_FALSE(ut_wait_for_child(child, nullptr, 50, false, false, nullptr));
  EXPECT_TRUE(ut_wait_for_child(child, nullptr, 50, false, true, nullptr));
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(plat_process_running(child), 0);
}

TEST_F(UtWaitForChild, AFailedWaitIsNotReportedAsHandled) {
  WaitTrace trace;
  // No child, and a process that is no child of this one.
  for (int32_t bad : {0, -5, plat_getpid()}) {
    testsupport::FdCapture err;
    EXPECT_FALSE(ut_wait_for_child(bad, "ghost", 100, true, true, recordCall)) << bad;
    EXPECT_EQ(err.text(), "");
    EXPECT_TRUE(g_calls.empty());
    // The trace keeps growing over the three rounds, so only the last text belongs to this handle.
    EXPECT_EQ(trace.texts().back(), "ghost (handle=" + std::to_string(bad) + ") wait returned -1");
  }
  // A child that has been reaped already.
  const int32_t child = startChild("exit", {"0"});
  // This wait succeeds and reaps the child, which leaves the second one nothing to wait for.
  EXPECT_TRUE(ut_wait_for_child(child, "kid", 5000, false, false, nullptr));
  EXPECT_FALSE(ut_wait_for_child(child, "kid", 100, false, false, nullptr));
}

TEST(UtWaitReport, HandlesEachResultAsTheResultSays) {
  WaitTrace trace;
  struct Case {
    int result;
    bool warn;
    bool expected;
    const char *trace;
  } cases[] = {
      {UT_WAIT_ENDED, true, true, "kid (handle=41) exited"},
      {UT_WAIT_TIMED_OUT, false, false, nullptr},
      {UT_WAIT_FAILED, true, false, "kid (handle=41) wait returned -1"},
      {128, true, false, "kid (handle=41) wait returned 128"},
  };
  for (const Case &c : cases) {
    // The trace spans all cases, so each is judged by what it adds: one text, or none where the
    // table holds nullptr.
    const size_t before = trace.texts().size();
    testsupport::FdCapture err;
    // Without kill nothing is ended, so the handle need name no child.
    EXPECT_EQ(ut_wait_report(41, "kid", c.result, 10, c.warn, false, recordCall), c.expected) << c.result;
    EXPECT_EQ(err.text(), "") << c.result;
    const std::vector<std::string> texts = trace.texts();
    if (c.trace) {
      ASSERT_EQ(texts.size(), before + 1) << c.result;
      EXPECT_EQ(texts.back(), c.trace);
    } else {
      EXPECT_EQ(texts.size(), before) << c.result;
    }
  }
}

TEST(UtWaitReport, NullNameShowsAsNull) {
  WaitTrace trace;
  // This suite has no fixture to set the name, and the expected line depends on the default
  // prefix.
  gen_setprogname(nullptr);
  testsupport::FdCapture err;
  EXPECT_FALSE(ut_wait_report(7, nullptr, UT_WAIT_TIMED_OUT, 20, true, false, nullptr));
  EXPECT_EQ(err.text(), "QUILN: (null) (handle=7) took more than 20 msecs to shut down\n");
  EXPECT_TRUE(ut_wait_report(7, nullptr, UT_WAIT_ENDED, 20, true, false, nullptr));
  EXPECT_EQ(trace.texts().back(), "(null) (handle=7) exited");
}

TEST(UtWaitMessageProgram, ProgramNameOrTheSystemsOwn) {
  gen_setprogname(nullptr);
  EXPECT_STREQ(ut_wait_message_program(), "QUILN");
  gen_setprogname("tool");
  EXPECT_STREQ(ut_wait_message_program(), "tool");
  gen_setprogname(nullptr);
}

TEST(UtWaitForChildren, EachChildGetsTheWholeTimeOutInTurn) {
  WaitTrace trace;
  ut_child_info children[3] = {{"a", startSleeper()}, {"b", startSleeper()}, {"c", startSleeper()}};
  testsupport::FdCapture err;
  const auto start = Clock::now();
  ut_wait_for_children(3, children, 150, false, true);
  // Three turns of 150 ms make 450 ms, less one tick each: 447 ms. A limit shared by all the
  // children would be over after about 150 ms.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(450) - 3 * kTick);
  EXPECT_EQ(err.text(), "");
  for (const ut_child_info &c : children) {
    EXPECT_TRUE(c.done) << c.name.c_str();
    // The code is 0 even though these children were ended by force.
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(plat_process_running(c.handle), 0);
  }
  const std::vector<std::string> texts = trace.texts();
  ASSERT_GE(texts.size(), 1u);
  EXPECT_EQ(texts[0], "ut_wait_for_children: num_children=3,timeout=150,warn_if_no_exit=false,kill_if_no_exit=true");
  const std::string h = std::to_string(children[1].handle);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "ut_wait_for_children: WaitForSingleObject(" + h + ",150)"),
            texts.end());
  // 258 is how the time-out result shows in the trace; the kill comes after it.
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "ut_wait_for_children: WaitForSingleObject(" + h + ",150) returns 258"),
            texts.end());
}

TEST(UtWaitForChildren, DoneMarksOnlyTheHandledOnes) {
  const RcString shared("runs on");
  // The child that ends comes second, so that it has ended (however slowly
  // it starts) by the time its turn comes.
  ut_child_info children[3] = {{shared, startSleeper()}, {"ends", startChild("exit", {"0"})}, {"none", 0}};
  // Both sides are char pointers, so this compares addresses and not characters: the entry uses
  // the text of shared itself.
  EXPECT_EQ(children[0].name.c_str(), shared.c_str()) << "the name is shared";
  testsupport::FdCapture err;
  ut_wait_for_children(3, children, 1000, true, false);
  EXPECT_FALSE(children[0].done);
  EXPECT_TRUE(children[1].done);
  EXPECT_FALSE(children[2].done);
  // The text must match in full, so it also shows that the failed wait on handle 0 prints no
  // warning.
  EXPECT_EQ(err.text(), "QUILN: runs on (handle=" + std::to_string(children[0].handle) +
                            ") took more than 1000 msecs to shut down\n");
  cleanUp(children[0].handle);
}

TEST(UtChildInfo, DefaultIsEmpty) {
  ut_child_info info;
  EXPECT_EQ(info.handle, 0);
  EXPECT_TRUE(info.name.isNull());
  EXPECT_FALSE(info.done);
  EXPECT_EQ(info.code, 0);
  char text[] = "copied";
  ut_child_info copy(text, 9);
  // Changing the source array afterwards proves that a name given as plain characters is copied,
  // unlike the shared RcString above.
  text[0] = 'X';
  EXPECT_STREQ(copy.name.c_str(), "copied");
  EXPECT_EQ(copy.handle, 9);
}

}  // namespace
