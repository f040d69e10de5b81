// The fault loop: one run per N, each checked, under a watchdog thread that
// ends the process when a run hangs.
#include "support/fault_injection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "support/live_blocks.h"

namespace testsupport {

namespace {

// Waits beside the loop. Each run is started with begin() and ended with
// end(); a run that has not ended within the limit ends the process, since
// the hung call cannot be interrupted from another thread.
class Watchdog {
 public:
  Watchdog(const std::string &site, int seconds) : site_(site), limit_(seconds) {
    thread_ = std::thread([this] { watch(); });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog &) = delete;
  Watchdog &operator=(const Watchdog &) = delete;

  void begin(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    n_ = n;
    running_ = true;
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(limit_);
    wake_.notify_all();
  }
  void end() {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    wake_.notify_all();
  }

 private:
  void watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      if (!running_) {
        wake_.wait(lock);
        continue;
      }
      const int n = n_;
      if (wake_.wait_until(lock, deadline_) == std::cv_status::timeout && running_ && n_ == n && !stop_) {
        std::fprintf(stderr, "fault loop: %s, N = %d: the run did not end within %d s\n", site_.c_str(), n,
                     limit_);
        std::fflush(stderr);
        std::abort();
      }
    }
  }

  std::string site_;
  int limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  bool stop_ = false;
  bool running_ = false;
  int n_ = 0;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace

FaultLoopSummary runFaultLoop(FaultSite &site, const std::function<FaultResult()> &operation,
                              const FaultLoopOptions &options) {
  FaultLoopSummary summary;
  Watchdog watchdog(site.name(), options.hangSeconds);
  for (int n = 1; n <= options.maxRuns; ++n) {
    SCOPED_TRACE(site.name() + ", N = " + std::to_string(n) + (options.persistent ? " and later" : ""));
    site.failNth(n, options.persistent);
    FaultResult result;
    int live = 0;
    // The result's own text is the operation's too: where operator new goes
    // through the allocation hooks, it is copied out into a fixed buffer and
    // given back before the blocks are counted.
    char detail[512] = "";
    watchdog.begin(n);
    {
      LiveBlocks blocks;
      {
        FaultResult got = operation();
        std::snprintf(detail, sizeof detail, "%s", got.detail.c_str());
        result.succeeded = got.succeeded;
        result.errorRecorded = got.errorRecorded;
        result.replyDue = got.replyDue;
        result.replied = got.replied;
      }
      live = LiveBlocks::live;
    }
    result.detail = detail;
    watchdog.end();
    const bool fired = site.failures() > 0;
    site.disarm();
    ++summary.runs;

    if (options.checkBlocks) {
      EXPECT_EQ(live, 0) << "blocks left behind; " << result.detail;
    }
    if (result.replyDue) {
      EXPECT_TRUE(result.replied) << "no reply where one was due; " << result.detail;
    }
    if (!fired) {
      // The operation got through without a fault: that run must succeed.
      EXPECT_TRUE(result.succeeded) << "failed without an injected fault; " << result.detail;
      summary.completed = result.succeeded;
      return summary;
    }
    ++summary.faultedRuns;
    EXPECT_TRUE(result.succeeded || result.errorRecorded) << "a failure nobody was told of; " << result.detail;
    if (result.succeeded)
      ++summary.recoveredRuns;
    else
      ++summary.failedRuns;
  }
  ADD_FAILURE() << site.name() << ": still faulting after " << options.maxRuns << " runs";
  return summary;
}

}  // namespace testsupport
