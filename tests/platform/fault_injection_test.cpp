// The fault-injection harness of the tests: the counting site, the hooks on
// the platform tables and the loop, each on small operations whose every
// outcome is known.
#include "support/fault_injection.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/io.h"
#include "platform/net.h"
#include "platform/path.h"
#include "shared/indgen.h"
#include "support/test_support.h"

namespace {

using testsupport::FaultLoopOptions;
using testsupport::FaultResult;
using testsupport::FaultSite;
using testsupport::FaultStyle;
using testsupport::runFaultLoop;
using testsupport::ScopedTableFault;

// Which of ten calls fail for an arming.
std::vector<int> failingCalls(FaultSite &site) {
  // Counts from 1, so the result can be compared directly with the n given to failNth.
  std::vector<int> out;
  for (int i = 1; i <= 10; ++i)
    if (site.shouldFail()) out.push_back(i);
  return out;
}

TEST(FaultSite, FailsTheNthCallOnceOrFromThenOn) {
  struct Case {
    int n;
    bool persistent;
    std::vector<int> failing;
  };
  // Covers the edges: 10 is the last call made, 11 is armed but never reached, and 0 or a negative
  // n arms nothing even when persistent.
  const Case cases[] = {
      {1, false, {1}},
      {4, false, {4}},
      {4, true, {4, 5, 6, 7, 8, 9, 10}},
      {10, true, {10}},
      {11, false, {}},
      {0, true, {}},
      {-3, false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + (c.persistent ? " persistent" : ""));
    FaultSite site;
    site.failNth(c.n, c.persistent);
    EXPECT_EQ(site.armed(), c.n > 0);
    EXPECT_EQ(failingCalls(site), c.failing);
    // Each call counts, whether it failed or not; failures are counted separately.
    EXPECT_EQ(site.calls(), 10);
    EXPECT_EQ(site.failures(), static_cast<int>(c.failing.size()));
  }
}

TEST(FaultSite, ArmingAgainCountsAfreshAndDisarmingKeepsTheCounts) {
  FaultSite site("site");
  EXPECT_EQ(site.name(), "site");
  EXPECT_FALSE(site.shouldFail());  // never armed: counted, not failed
  EXPECT_EQ(site.calls(), 1);
  site.failNth(2, true);
  // Arming set the count back, so the earlier unarmed call is gone and n = 2 means the second call
  // from here.
  EXPECT_EQ(site.calls(), 0);
  EXPECT_FALSE(site.shouldFail());
  EXPECT_TRUE(site.shouldFail());
  site.disarm();
  EXPECT_FALSE(site.armed());
  EXPECT_FALSE(site.shouldFail());
  // The three calls since arming: one passed, one failed, and one passed after disarm(), which
  // stops the failures but not the counting.
  EXPECT_EQ(site.calls(), 3);
  EXPECT_EQ(site.failures(), 1);
}

TEST(ScopedTableFault, FailsMarkedCallsWithErrnoAndPassesTheOthersOn) {
  testsupport::TempDir dir;
  const std::string path = dir.write("f.txt", "x");
  FaultSite site;
  {
    // Both hooks ask the same site but carry their own errno, so the error code shows which entry
    // failed.
    ScopedTableFault<plat_path_table, &plat_path_ops::open> open(site, EACCES);
    ScopedTableFault<plat_path_table, &plat_path_ops::fopen> fopen(site, EMFILE);
    site.failNth(2);
    // One site counts across both entries: the second call of either fails.
    const int fd = plat_open(path.c_str(), PLAT_O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    plat_close(fd);
    errno = 0;
    EXPECT_EQ(plat_fopen(path.c_str(), "r"), nullptr);
    EXPECT_EQ(errno, EMFILE);
    // The third call goes through to the system, because failNth(2) without persistence fails a
    // single call.
    FILE *f = plat_fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    fclose(f);
    site.failNth(1);
    errno = 0;
    EXPECT_EQ(plat_open(path.c_str(), PLAT_O_RDONLY, 0), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(site.calls(), 1);
  }
  // Gone with the hooks: the table holds the system's calls again.
  site.failNth(1, true);
  // The site is armed to fail from the first call on, yet this one succeeds and the count stays 0:
  // nothing asks the site any more.
  const int fd = plat_open(path.c_str(), PLAT_O_RDONLY, 0);
  EXPECT_GE(fd, 0);
  plat_close(fd);
  EXPECT_EQ(site.calls(), 0);
}

int g_closed = 0;
// Closes nothing, so the test can use descriptor 7 without touching a real one.
int countingClose(int) {
  ++g_closed;
  return 0;
}

TEST(ScopedTableFault, AfterCallStyleMakesTheCallThenReportsTheFailure) {
  // Installed before the hook, which then wraps this function instead of the system's close.
  plat_io_table()->close = countingClose;
  g_closed = 0;
  FaultSite site;
  {
    ScopedTableFault<plat_io_table, &plat_io_ops::close> close(site, EIO, FaultStyle::kAfterCall);
    site.failNth(1);
    errno = 0;
    // The caller sees -1 and EIO although the close took place, as the counter shows. This models
    // a call whose effect happened but whose result was lost.
    EXPECT_EQ(plat_close(7), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(g_closed, 1);
    EXPECT_EQ(plat_close(7), 0);
    EXPECT_EQ(g_closed, 2);
  }
  EXPECT_EQ(plat_io_table()->close, &countingClose);  // the entry it found is put back
  plat_io_reset();
}

TEST(ScopedTableFault, NestedHooksOfOneEntryRestoreInTurn) {
  FaultSite outer("outer"), inner("inner");
  // Kept to check that the entry is back to its first value once both hooks are gone.
  const auto original = plat_net_table()->resolve;
  {
    ScopedTableFault<plat_net_table, &plat_net_ops::resolve> a(outer, ENOENT);
    {
      ScopedTableFault<plat_net_table, &plat_net_ops::resolve> b(inner, EAGAIN);
      // Both sites are armed for their first call. The inner hook fails without passing the call
      // on, so the outer site is not asked until the inner hook is gone; each ends with one call.
      inner.failNth(1);
      outer.failNth(1);
      uint32_t address = 0;
      errno = 0;
      EXPECT_EQ(plat_net_resolve("localhost", &address), -1);
      EXPECT_EQ(errno, EAGAIN);  // the inner one answered
    }
    uint32_t address = 0;
    errno = 0;
    EXPECT_EQ(plat_net_resolve("localhost", &address), -1);
    EXPECT_EQ(errno, ENOENT);  // the outer one again, with its own arming
    EXPECT_EQ(inner.calls(), 1);
    EXPECT_EQ(outer.calls(), 1);
  }
  EXPECT_EQ(plat_net_table()->resolve, original);
}

// An operation that makes `calls` calls of the site and, when one fails,
// gives up with an error, cleaning up as it goes.
FaultResult stepwise(FaultSite &site, int calls, bool leak_on_failure, bool hide_failure) {
  // Taken through the counting hook, so that a block not given back through gen_free_hook shows up
  // as left behind.
  char *block = static_cast<char *>(gen_calloc_hook(1, 16));
  for (int i = 0; i < calls; ++i) {
    if (site.shouldFail()) {
      // A leak as the counter sees it: freed behind the hooks' back, so that
      // the test itself leaks nothing.
      if (leak_on_failure)
        gen_free(block);
      else
        gen_free_hook(block);
      // The step number starts at 0 while the site counts from 1: a fault at N = 1 reports "step
      // 0".
      return hide_failure ? FaultResult::success() : FaultResult::error("step " + std::to_string(i));
    }
  }
  gen_free_hook(block);
  return FaultResult::success();
}

TEST(RunFaultLoop, RunsUntilTheSiteNoLongerFires) {
  for (bool persistent : {false, true}) {
    SCOPED_TRACE(persistent);
    FaultSite site("steps");
    FaultLoopOptions options;
    options.persistent = persistent;
    // Five calls per run, so both arming styles give the same totals: the operation gives up at
    // its first failed call and never meets a second.
    const auto summary = runFaultLoop(site, [&] { return stepwise(site, 5, false, false); }, options);
    EXPECT_EQ(summary.runs, 6);  // N = 1..5 fail one step each, N = 6 runs clean
    EXPECT_EQ(summary.faultedRuns, 5);
    EXPECT_EQ(summary.failedRuns, 5);
    EXPECT_EQ(summary.recoveredRuns, 0);
    EXPECT_TRUE(summary.completed);
    EXPECT_FALSE(site.armed());
  }
}

// Two successes are needed within three attempts. With N = 1 or N = 2 one attempt fails and the
// other two are enough, so the run recovers. With N = 3 the operation stops after two calls, the
// fault never fires and the loop ends: three runs, two of them recovered.
TEST(RunFaultLoop, ARetriedCallCountsAsRecovered) {
  FaultSite site;
  const auto summary = runFaultLoop(site, [&] {
    int done = 0;
    for (int attempt = 0; attempt < 3 && done < 2; ++attempt)
      if (!site.shouldFail()) ++done;
    return done == 2 ? FaultResult::success() : FaultResult::error();
  });
  EXPECT_EQ(summary.runs, 3);
  EXPECT_EQ(summary.recoveredRuns, 2);
  EXPECT_TRUE(summary.completed);
}

// Each block runs an operation that breaks one rule of the loop and expects the loop to report it
// as a test failure with the given text.
TEST(RunFaultLoop, ReportsLeaksSilentFailuresAndMissingReplies) {
  {
    FaultSite site("leaky");
    EXPECT_NONFATAL_FAILURE(runFaultLoop(site, [&] { return stepwise(site, 1, true, false); }),
                            "blocks left behind");
  }
  {
    FaultSite site("silent");
    // Turns the reported error into a silent one: the step still fails at N = 1, but the result
    // says that nobody was told.
    EXPECT_NONFATAL_FAILURE(
        runFaultLoop(site, [&] { return stepwise(site, 1, false, false).succeeded ? FaultResult::success()
                                                                                   : FaultResult::silentFailure(); }),
        "a failure nobody was told of");
  }
  {
    FaultSite site("mute");
    EXPECT_NONFATAL_FAILURE(runFaultLoop(site,
                                         [&] {
                                           // The reply flag follows success, so the faulted run
                                           // ends with an error and no reply.
                                           FaultResult r = stepwise(site, 1, false, false);
                                           return r.withReply(r.succeeded);
                                         }),
                            "no reply where one was due");
  }
  {
    FaultSite site("broken");
    FaultLoopOptions options;
    options.maxRuns = 4;
    // Both branches return an error on purpose. At N = 1 the error has an injected cause; at N = 2
    // the single call passes and the error has none, which is what must be reported.
    EXPECT_NONFATAL_FAILURE(runFaultLoop(
                                site, [&] { return site.shouldFail() ? FaultResult::error() : FaultResult::error(); },
                                options),
                            "failed without an injected fault");
  }
}

TEST(RunFaultLoop, AnOperationThatAlwaysFaultsEndsAtTheRunLimit) {
  FaultSite site("endless");
  FaultLoopOptions options;
  // Run N fails calls N to 10, and N stops at 3, so no run can be free of faults.
  options.maxRuns = 3;
  options.persistent = true;
  // Each run asks the site more often than N: it always fires.
  EXPECT_NONFATAL_FAILURE(runFaultLoop(
                              site,
                              [&] {
                                for (int i = 0; i < 10; ++i) (void)site.shouldFail();
                                return FaultResult::error();
                              },
                              options),
                          "still faulting after 3 runs");
}

TEST(RunFaultLoopDeathTest, AHungRunEndsTheProcessNamingTheSiteAndN) {
  // The threadsafe style starts the test program anew for the child instead of continuing from a
  // bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        FaultSite site("stuck");
        FaultLoopOptions options;
        options.hangSeconds = 1;
        runFaultLoop(
            site,
            [&] {
              // Hangs only when the fault fires, which the first run, N = 1, does at once; the
              // expected message names that N.
              if (site.shouldFail())
                for (;;) {
                  // The volatile write is a side effect, so the compiler may not assume that the
                  // endless loop finishes and drop it.
                  volatile int spin = 0;
                  (void)spin;
                }
              return FaultResult::success();
            },
            options);
      },
      "fault loop: stuck, N = 1: the run did not end within 1 s");
}

}  // namespace
