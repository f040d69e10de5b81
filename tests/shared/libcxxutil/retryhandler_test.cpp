// Retry handlers under an injected tick source: limit codes, the end of a
// wait, the tick wrap, the time-to-die limit, conditions and the warnings.
#include "shared/libcxxutil/ut_retryhandler.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "shared/libcxxutil/ut_time.h"
#include "support/message_capture.h"

namespace {

int32_t g_tick = 0;
int32_t fake_tick() { return g_tick; }

class RetryHandlerTest : public testing::Test {
 protected:
  void SetUp() override {
    plat_clock_table()->tick_ms = fake_tick;
    g_tick = 1000;
  }
  void TearDown() override {
    RetryHandler::setTimeToDie(-1);
    plat_clock_reset();
  }
  // The warnings written so far (level 4), in order.
  std::vector<std::string> warnings() const { return messages_.texts(4); }

  testsupport::MessageCapture messages_;
};

// The wait step advances the injected clock.
class SteppingHandler : public RetryHandler {
 public:
  SteppingHandler() = default;
  explicit SteppingHandler(int code, int32_t step = 10) : RetryHandler(code), step_(step) {}
  void wait() override {
    ++waits;
    g_tick += step_;
  }
  int waits = 0;

 private:
  int32_t step_ = 10;
};

class RecordingCondition : public RetryCondition {
 public:
  RecordingCondition(int id, bool answer, std::vector<int> *asked, bool *deleted = nullptr)
      : id_(id), answer_(answer), asked_(asked), deleted_(deleted) {}
  ~RecordingCondition() override {
    if (deleted_) *deleted_ = true;
  }
  bool shouldRetry() override {
    if (asked_) asked_->push_back(id_);
    return answer_;
  }
  void setAnswer(bool answer) { answer_ = answer; }

 private:
  int id_;
  bool answer_;
  std::vector<int> *asked_;
  bool *deleted_;
};

TEST_F(RetryHandlerTest, LimitCodesGiveMilliseconds) {
  struct Case {
    int code;
    int expected_ms;
  };
  const Case cases[] = {
      {-1, 15000},
      {1, 15000},
      {4, 60000},
      {143165, 2147475000},  // the largest product that fits
      {143166, INT32_MAX},   // from here on the product is clamped
      {999999, INT32_MAX},
      {1000000, INT32_MAX},
      {1000001, 1},
      {1000250, 250},
      {INT32_MAX, INT32_MAX - 1000000},
      {0, 15000},  // not valid codes: the default limit, as -1
      {-2, 15000},
      {INT32_MIN, 15000},
  };
  for (const Case &c : cases) {
    SteppingHandler h(c.code);
    EXPECT_EQ(h.getTimeLimit(), c.expected_ms) << "code " << c.code;
  }
  SteppingHandler none;
  EXPECT_EQ(none.getTimeLimit(), -1);
  none.setTimeLimit(1000250);  // stored as milliseconds, no code translation
  EXPECT_EQ(none.getTimeLimit(), 1000250);
}

TEST_F(RetryHandlerTest, AWaitGoesOnJustBeforeItsLimitAndStopsAtIt) {
  SteppingHandler h(1000100);  // 100 ms
  g_tick = 5000;
  h.start();
  EXPECT_EQ(h.getStartTick(), 5000);
  g_tick = 5099;
  EXPECT_TRUE(h.retryOp());
  g_tick = 5100;
  EXPECT_FALSE(h.retryOp());
  // reset begins a new span.
  h.reset();
  EXPECT_EQ(h.getStartTick(), 5100);
  g_tick = 5199;
  EXPECT_TRUE(h.retryOp());
  g_tick = 5200;
  EXPECT_FALSE(h.retryOp());
}

TEST_F(RetryHandlerTest, ACallerLoopWaitsUntilTheLimit) {
  SteppingHandler h(1000100, 10);
  h.start();
  do h.wait();
  while (h.retryOp());
  h.finish();
  EXPECT_EQ(h.waits, 10);  // false at 100 ms, true at 90
}

TEST_F(RetryHandlerTest, ClampedCodesStillCountAsALongLimit) {
  // 200000 periods would wrap 32 bits to a negative limit and end every wait
  // at once; clamped, the limit is the longest one the tick count can measure.
  SteppingHandler h(200000);
  h.start();
  g_tick += 1;
  EXPECT_TRUE(h.retryOp());
  g_tick += 2147475000;
  EXPECT_TRUE(h.retryOp());
}

TEST_F(RetryHandlerTest, TickDifferencesStayRightAcrossTheWrap) {
  EXPECT_EQ(ut_tick_diff(-2147483643, 2147483638), 15);
  EXPECT_EQ(ut_tick_diff(2147483638, -2147483643), -15);
  g_tick = -5;
  EXPECT_EQ(ut_tick_ms(), -5);  // widened with its sign

  for (int32_t limit : {16, 15}) {
    SteppingHandler h(1000000 + limit);
    g_tick = 2147483638;
    h.start();
    g_tick = -2147483643;  // 15 ms later, past the wrap
    EXPECT_EQ(h.retryOp(), limit == 16) << "limit " << limit;
  }
}

TEST_F(RetryHandlerTest, StartWithoutALimitLeavesTheStartTick) {
  SteppingHandler h;
  EXPECT_EQ(h.getStartTick(), -1);
  h.start();
  h.reset();
  EXPECT_EQ(h.getStartTick(), -1);
  EXPECT_FALSE(h.extraQuery());
}

TEST_F(RetryHandlerTest, WithoutALimitOnlyAConditionEndsTheWait) {
  SteppingHandler h;
  RetryHandler::setTimeToDie(1);
  h.start();
  g_tick += 100000000;
  EXPECT_TRUE(RetryHandler::isTimeToDie());
  EXPECT_TRUE(h.retryOp());  // time-to-die is not asked without a limit
  RecordingCondition veto(1, false, nullptr);
  ASSERT_TRUE(h.installCondition(&veto));
  EXPECT_FALSE(h.retryOp());
  EXPECT_TRUE(h.uninstallCondition(&veto));
}

TEST_F(RetryHandlerTest, TimeToDieAllowsItsLastMillisecondAndNoMore) {
  EXPECT_FALSE(RetryHandler::isTimeToDie());  // none at load
  SteppingHandler h(4);                        // 60000 ms, longer than the time to die
  g_tick = 1000;
  RetryHandler::setTimeToDie(2);
  h.start();
  g_tick = 3000;
  EXPECT_FALSE(RetryHandler::isTimeToDie());
  EXPECT_TRUE(h.retryOp());
  g_tick = 3001;
  EXPECT_TRUE(RetryHandler::isTimeToDie());
  EXPECT_FALSE(h.retryOp());

  RetryHandler::setTimeToDie(-1);
  EXPECT_FALSE(RetryHandler::isTimeToDie());
  EXPECT_TRUE(h.retryOp());
}

TEST_F(RetryHandlerTest, ALongTimeToDieDoesNotWrapIntoAnExpiredOne) {
  // 3,000,000 s is 3e9 ms, beyond 32 bits: it must not read as negative.
  SteppingHandler h(4);
  RetryHandler::setTimeToDie(3000000);
  h.start();
  g_tick += 10;
  EXPECT_FALSE(RetryHandler::isTimeToDie());
  EXPECT_TRUE(h.retryOp());
}

TEST_F(RetryHandlerTest, ConditionsVetoNewestFirst) {
  std::vector<int> asked;
  RecordingCondition oldest(1, true, &asked), middle(2, false, &asked), newest(3, true, &asked);
  SteppingHandler h;
  ASSERT_TRUE(h.installCondition(&oldest));
  ASSERT_TRUE(h.installCondition(&middle));
  ASSERT_TRUE(h.installCondition(&newest));
  EXPECT_FALSE(h.retryOp());
  EXPECT_EQ(asked, (std::vector<int>{3, 2}));  // the oldest is not asked

  asked.clear();
  newest.setAnswer(false);
  EXPECT_FALSE(h.retryOp());
  EXPECT_EQ(asked, (std::vector<int>{3}));

  asked.clear();
  newest.setAnswer(true);
  EXPECT_TRUE(h.uninstallCondition(&middle));
  EXPECT_TRUE(h.retryOp());
  EXPECT_EQ(asked, (std::vector<int>{3, 1}));
  h.uninstallCondition(&newest);
  h.uninstallCondition(&oldest);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(RetryHandlerTest, ASecondInstallIsRefusedWithAWarning) {
  RecordingCondition c(1, true, nullptr);
  SteppingHandler h;
  EXPECT_TRUE(h.installCondition(&c));
  EXPECT_FALSE(h.installCondition(&c));
  EXPECT_EQ(warnings(), std::vector<std::string>{"Attempting to install a RetryCondition that is already installed.\n"});
  EXPECT_EQ(h.installedConditions().count, 1);
  EXPECT_TRUE(h.uninstallCondition(&c));
  EXPECT_FALSE(h.uninstallCondition(&c));
  EXPECT_FALSE(h.installCondition(nullptr));
  EXPECT_EQ(warnings().size(), 1u);
}

TEST_F(RetryHandlerTest, ReinstallingAnOwnedConditionWarnsAboutTheOwnedList) {
  bool deleted = false;
  {
    auto *c = new RecordingCondition(1, true, nullptr, &deleted);
    SteppingHandler h;
    EXPECT_TRUE(h.installOwnedCondition(c));
    EXPECT_FALSE(h.installOwnedCondition(c));  // refused by the installed list
    EXPECT_TRUE(h.uninstallCondition(c));
    EXPECT_FALSE(h.installOwnedCondition(c));  // installed again, already owned
    EXPECT_EQ(h.installedConditions().count, 1);
    EXPECT_EQ(warnings(),
              (std::vector<std::string>{
                  "Attempting to install a RetryCondition that is already installed.\n",
                  "Attempting to install a RetryCondition that is already installed into the owned list.\n"}));
    EXPECT_FALSE(deleted);
  }
  EXPECT_TRUE(deleted);  // once: the sanitizers catch a second delete
  EXPECT_EQ(warnings().size(), 2u);
}

TEST_F(RetryHandlerTest, DestructionDeletesOwnedConditionsAndCountsForeignOnes) {
  bool first_deleted = false, second_deleted = false, foreign_deleted = false;
  RecordingCondition foreign(3, true, nullptr, &foreign_deleted);
  {
    SteppingHandler h;
    EXPECT_TRUE(h.installOwnedCondition(new RecordingCondition(1, true, nullptr, &first_deleted)));
    EXPECT_TRUE(h.installOwnedCondition(new RecordingCondition(2, true, nullptr, &second_deleted)));
    EXPECT_TRUE(h.installCondition(&foreign));
  }
  EXPECT_TRUE(first_deleted);
  EXPECT_TRUE(second_deleted);
  EXPECT_FALSE(foreign_deleted);
  EXPECT_EQ(warnings(), std::vector<std::string>{"Deleting RetryHandler, but it still has 1 RetryConditions installed on it.\n"});
}

}  // namespace
