// Runs part of a test in a process of its own, started afresh: the test
// binary run again for that one test. For the few tests that change
// process-wide state for good (a global that, once destroyed, stays gone; a
// value read once and cached; a flag that is only ever set), so that the
// binary also passes when all its tests run in one process.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace testsupport {

// Sets the death-test style to re-running the binary ("threadsafe") for the
// lifetime of the object: only then does the child start with the process
// state of a fresh start rather than a copy of this one.
class FreshProcessStyle {
 public:
  FreshProcessStyle() : saved_(GTEST_FLAG_GET(death_test_style)) { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  ~FreshProcessStyle() { GTEST_FLAG_SET(death_test_style, saved_); }
  FreshProcessStyle(const FreshProcessStyle &) = delete;
  FreshProcessStyle &operator=(const FreshProcessStyle &) = delete;

 private:
  std::string saved_;
};

// The child's part: runs the checks and ends the process with 0 when they
// all held, 1 otherwise.
template <typename Checks>
[[noreturn]] void runChecksAndExit(Checks &checks) {
  checks();
  const bool failed = ::testing::Test::HasFailure();
  if (failed) {
    // The framework prints nothing of a death test's own checks: show them
    // with the parent's report.
    const ::testing::TestResult *result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < result->total_part_count(); ++i) {
      const ::testing::TestPartResult &part = result->GetTestPartResult(i);
      if (part.failed())
        std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?", part.line_number(),
                     part.message());
    }
    std::fputs("checks failed in the fresh process\n", stderr);
  }
  std::fflush(nullptr);
  std::_Exit(failed ? 1 : 0);
}

}  // namespace testsupport

// QVR_IN_FRESH_PROCESS({ ...checks... });
// Runs the block in a fresh process; the test fails if any check in it fails
// (their messages are shown with the failure). ASSERT_* ends the block.
#define QVR_IN_FRESH_PROCESS(...)                                                               \
  do {                                                                                          \
    ::testsupport::FreshProcessStyle qvr_fresh_style_;                                          \
    auto qvr_fresh_checks_ = [&]() __VA_ARGS__;                                                 \
    EXPECT_EXIT(::testsupport::runChecksAndExit(qvr_fresh_checks_), ::testing::ExitedWithCode(0), ""); \
  } while (0)
