// The idle notifier's registries and its idle and timer passes: idlers and
// their snapshot, the listener tables' walk-and-reclaim rules, growth, the
// timer queue's order and drift, removal during callbacks, the global
// notifier, alarms and the retry handler that runs notifiers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "idle_fakes.h"
#include "platform/process.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_idle.h"
#include "support/fresh_process.h"
#include "shared/libcxxutil/ut_idle_handlers.h"

namespace {

using idlefakes::FakeAsyncListener;
using idlefakes::FakeIdler;
using idlefakes::FakeObjectListener;
using idlefakes::FakeSocketListener;
using idlefakes::FakeTicks;
using idlefakes::FakeTimer;
using idlefakes::journal;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

// The listeners of the socket table, slot by slot (NULL for empty slots).
std::vector<SocketListener *> slots(const IdleNotifier &n) {
  // The copy covers the slots up to count, emptied ones included, and stays as it was when the
  // table changes later.
  const ListenerTable<SocketListener, 4> &t = n.socketTable();
  return std::vector<SocketListener *>(t.listeners, t.listeners + t.count);
}

// The fake clock is declared before the notifier, so it is in place when the notifier is built and
// outlives it. The journal is shared by the process and is therefore cleared for each test.
class IdleNotifierTest : public testing::Test {
 protected:
  void SetUp() override { journal().clear(); }
  FakeTicks ticks_;
  IdleNotifier notifier_;
};

// ---- Idlers ----------------------------------------------------------------

TEST_F(IdleNotifierTest, IdlersRunInPointerOrderAndAreKeptOnce) {
  // Array elements have rising addresses, so pointer order is a, b, c whatever the order of
  // adding, here 2, 0, 1. The second add of element 0 must leave the count at 3.
  FakeIdler idlers[3] = {FakeIdler("a"), FakeIdler("b"), FakeIdler("c")};
  notifier_.addIdler(&idlers[2]);
  notifier_.addIdler(&idlers[0]);
  notifier_.addIdler(&idlers[1]);
  notifier_.addIdler(&idlers[0]);
  EXPECT_EQ(notifier_.numListeners(), 3);
  notifier_.notifyIdle(false);
  EXPECT_THAT(journal(), ElementsAre("a", "b", "c"));
  EXPECT_EQ(idlers[1].seen, &notifier_);
  notifier_.removeIdler(&idlers[1]);
  notifier_.removeIdler(&idlers[1]);  // absent: nothing
  EXPECT_EQ(notifier_.numListeners(), 2);
}

TEST_F(IdleNotifierTest, RestrictedPassRunsOnlyIdlersThatWantIt) {
  FakeIdler idlers[2] = {FakeIdler("plain", false), FakeIdler("restricted", true)};
  for (FakeIdler &i : idlers) notifier_.addIdler(&i);
  notifier_.notifyIdle(true);
  EXPECT_THAT(journal(), ElementsAre("restricted"));
  journal().clear();
  // Taken after the restricted pass, which did ask. The unrestricted pass must leave the sum
  // unchanged.
  int asked = idlers[0].asked + idlers[1].asked;
  notifier_.notifyIdle(false);
  EXPECT_THAT(journal(), ElementsAre("plain", "restricted"));
  EXPECT_EQ(idlers[0].asked + idlers[1].asked, asked);  // not asked at all
}

TEST_F(IdleNotifierTest, IdlerRemovedOrAddedDuringThePassWaitsForTheNextCall) {
  FakeIdler idlers[3] = {FakeIdler("first"), FakeIdler("second"), FakeIdler("third")};
  FakeIdler added("added");
  notifier_.addIdler(&idlers[0]);
  notifier_.addIdler(&idlers[1]);
  notifier_.addIdler(&idlers[2]);
  // Runs while the pass is under way. The third idler is already in the snapshot, so the pass has
  // to notice that it is no longer registered; the added one is not in the snapshot and has to
  // wait.
  idlers[0].action = [&] {
    notifier_.removeIdler(&idlers[2]);
    notifier_.addIdler(&added);
  };
  notifier_.notifyIdle(false);
  EXPECT_THAT(journal(), ElementsAre("first", "second"));
  // Without this the second pass would remove and add again.
  idlers[0].action = nullptr;
  journal().clear();
  notifier_.notifyIdle(false);
  // Only the number of runs is checked, because the place of "added" in pointer order depends on
  // where the compiler puts it.
  EXPECT_EQ(added.runs, 1);
  EXPECT_EQ(idlers[2].runs, 0);
}

// Global because the allocation hook is a plain function that cannot carry a counter.
int g_allocations = 0;
void *countingCalloc(uint64_t count, uint64_t size) {
  ++g_allocations;
  return gen_calloc(count, size);
}

// Up to 15 idlers the snapshot lives on the stack; from 16 it takes one heap
// block. Either way every idler runs, in order.
TEST_F(IdleNotifierTest, SnapshotOfFifteenIsLocalAndOfSixteenOnTheHeap) {
  struct Case {
    int idlers;
    int allocations;
  };
  for (Case c : {Case{15, 0}, Case{16, 1}}) {
    // A notifier of its own for each case, so the idlers of the first do not count in the second.
    IdleNotifier notifier;
    std::vector<std::unique_ptr<FakeIdler>> idlers;
    for (int i = 0; i < c.idlers; ++i) {
      idlers.push_back(std::make_unique<FakeIdler>("i"));
      notifier.addIdler(idlers.back().get());
    }
    notifier.notifyIdle(false);  // first call: the site's throttle record is made
    for (auto &i : idlers) i->runs = 0;
    journal().clear();
    journal().reserve(64);  // the fakes' own record takes no memory during the pass
    g_allocations = 0;
    gen_calloc_fn saved = gen_calloc_hook;
    // Installed around this one call, so that blocks taken while adding idlers or on the first
    // pass are not counted.
    gen_calloc_hook = countingCalloc;
    notifier.notifyIdle(false);
    gen_calloc_hook = saved;
    EXPECT_EQ(g_allocations, c.allocations) << c.idlers << " idlers";
    for (auto &i : idlers) EXPECT_EQ(i->runs, 1);
  }
}

// ---- The socket table --------------------------------------------------------------

TEST_F(IdleNotifierTest, RemovalOutsideAWalkCompactsWithTheLastListener) {
  FakeSocketListener a("a"), b("b"), c("c");
  notifier_.addSocketListener(&a);
  notifier_.addSocketListener(&b);
  notifier_.addSocketListener(&c);
  notifier_.removeSocketListener(&a);
  // The last listener, c, moves into the slot that a left, so removal does not keep the order of
  // the others.
  EXPECT_THAT(slots(notifier_), ElementsAre(&c, &b));
}

TEST_F(IdleNotifierTest, RemovalDuringAWalkOnlyEmptiesTheSlotUntilTheWalkEnds) {
  FakeSocketListener a("a"), b("b"), c("c");
  for (FakeSocketListener *l : {&a, &b, &c}) notifier_.addSocketListener(l);
  std::vector<SocketListener *> during;
  // Only b is pending, so its handler runs with the walk at slot 1, after a has been passed.
  // Moving c into slot 0 at that moment would make the walk miss it, which is why the slot is just
  // emptied.
  b.pending = true;
  b.on_pending = [&] {
    notifier_.removeSocketListener(&a);
    during = slots(notifier_);
  };
  EXPECT_TRUE(notifier_.dispatchSocketActivity());
  EXPECT_THAT(during, ElementsAre(nullptr, &b, &c));
  EXPECT_THAT(slots(notifier_), ElementsAre(&c, &b));
}

TEST_F(IdleNotifierTest, NestedWalksReclaimOnlyWhenTheOutermostEnds) {
  FakeSocketListener a("a"), b("b");
  notifier_.addSocketListener(&a);
  notifier_.addSocketListener(&b);
  std::vector<SocketListener *> after_inner;
  a.pending = true;
  a.on_pending = [&] {
    notifier_.removeSocketListener(&a);
    // The inner walk ends here while the outer one is still at slot 0. If it reclaimed the slot, b
    // would move to 0, behind the outer walk.
    notifier_.hasPendingSocketWork();  // a walk of its own, nested
    after_inner = slots(notifier_);
  };
  notifier_.dispatchSocketActivity();
  EXPECT_THAT(after_inner, ElementsAre(nullptr, &b));
  EXPECT_THAT(slots(notifier_), ElementsAre(&b));
}

TEST_F(IdleNotifierTest, ReaddingOutsideAWalkReturnsToTheOldSlotWithFlagsCleared) {
  FakeSocketListener a("a"), b("b"), c("c");
  for (FakeSocketListener *l : {&a, &b, &c}) {
    l->read = true;  // no socket: ready as soon as a wait arms
    notifier_.addSocketListener(l);
  }
  // Arms the listeners and marks them ready without running their handlers, so the flags are still
  // set for the checks below.
  notifier_.notifySocketActivity(100, false, false);
  const ListenerTable<SocketListener, 4> &t = notifier_.socketTable();
  ASSERT_EQ(t.flags[IdleNotifier::kReadReady][0], 1);
  notifier_.addSocketListener(&a);
  // Removing a and then appending it would give c, b, a by the compaction rule. The result a, b, c
  // shows that a keeps its slot and just loses its own flags; those of b are untouched.
  EXPECT_THAT(slots(notifier_), ElementsAre(&a, &b, &c));
  EXPECT_EQ(t.flags[IdleNotifier::kReadReady][0], 0);
  EXPECT_EQ(t.flags[IdleNotifier::kReadReady][1], 1);
}

TEST_F(IdleNotifierTest, ListenerAddedDuringAWalkIsVisitedByIt) {
  FakeSocketListener a("a"), late("late");
  a.pending = true;
  late.pending = true;
  // The table grows from one slot to two during the walk, so the walk must compare with the
  // current count and not with the one it began with.
  a.on_pending = [&] { notifier_.addSocketListener(&late); };
  notifier_.addSocketListener(&a);
  notifier_.dispatchSocketActivity();
  EXPECT_THAT(journal(), ElementsAre("a.pending", "late.pending"));
}

TEST_F(IdleNotifierTest, SeventeenthListenerDoublesTheTableKeepingEveryFlag) {
  std::vector<std::unique_ptr<FakeSocketListener>> ls;
  for (int i = 0; i < 16; ++i) {
    ls.push_back(std::make_unique<FakeSocketListener>("l" + std::to_string(i)));
    // The two patterns differ, so flag rows mixed up during the growth would show: 2 has read
    // only, 3 has write only, 0 and 6 have both.
    ls.back()->read = (i % 2) == 0;
    ls.back()->write = (i % 3) == 0;
    notifier_.addSocketListener(ls.back().get());
  }
  notifier_.notifySocketActivity(100, false, false);
  // A reference to the notifier's own table, so it shows the new arrays after the growth.
  const ListenerTable<SocketListener, 4> &t = notifier_.socketTable();
  EXPECT_EQ(t.capacity, 16);
  // Real copies, since the arrays behind the table may be replaced when it grows.
  std::vector<int> read_before(t.flags[IdleNotifier::kReadReady], t.flags[IdleNotifier::kReadReady] + 16);
  std::vector<int> write_before(t.flags[IdleNotifier::kWriteReady], t.flags[IdleNotifier::kWriteReady] + 16);
  FakeSocketListener seventeenth("l16");
  notifier_.addSocketListener(&seventeenth);
  EXPECT_EQ(t.capacity, 32);
  EXPECT_EQ(t.count, 17);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(t.listeners[i], ls[static_cast<size_t>(i)].get());
    EXPECT_EQ(t.flags[IdleNotifier::kReadReady][i], (i % 2) == 0 ? 1 : 0) << i;
    EXPECT_EQ(t.flags[IdleNotifier::kWriteReady][i], (i % 3) == 0 ? 1 : 0) << i;
    EXPECT_EQ(read_before[static_cast<size_t>(i)], t.flags[IdleNotifier::kReadReady][i]);
    EXPECT_EQ(write_before[static_cast<size_t>(i)], t.flags[IdleNotifier::kWriteReady][i]);
  }
  // The new slot must start without a flag, not with whatever the enlarged memory held.
  EXPECT_EQ(t.flags[IdleNotifier::kReadReady][16], 0);
}

TEST_F(IdleNotifierTest, NumListenersCountsIdlersSlotsAndTimerEntries) {
  FakeIdler i;
  FakeSocketListener a("a"), b("b");
  FakeTimer t;
  notifier_.addIdler(&i);
  notifier_.addSocketListener(&a);
  notifier_.addSocketListener(&b);
  notifier_.addTimer(&t, 10);
  notifier_.addTimer(&t, 20);
  // One idler, two socket slots and two timer entries. The same timer added twice counts twice.
  EXPECT_EQ(notifier_.numListeners(), 5);
  // An emptied slot counts until it is reclaimed.
  int during = 0;
  a.pending = true;
  a.on_pending = [&] {
    notifier_.removeSocketListener(&b);
    during = notifier_.numListeners();
  };
  notifier_.dispatchSocketActivity();
  EXPECT_EQ(during, 5);
  EXPECT_EQ(notifier_.numListeners(), 4);
}

TEST_F(IdleNotifierTest, PendingWorkIsReported) {
  FakeSocketListener a("a"), b("b");
  notifier_.addSocketListener(&a);
  notifier_.addSocketListener(&b);
  EXPECT_FALSE(notifier_.hasPendingSocketWork());
  EXPECT_FALSE(notifier_.hasSocketWork());
  b.pending = true;
  EXPECT_TRUE(notifier_.hasPendingSocketWork());
  EXPECT_TRUE(notifier_.hasSocketWork());
  b.pending = false;
  // A dead listener is work to be done, but it is not pending work, so the two questions get
  // different answers.
  a.dead = true;
  EXPECT_FALSE(notifier_.hasPendingSocketWork());
  EXPECT_TRUE(notifier_.hasSocketWork());
}

// ---- Timers --------------------------------------------------------------------------

TEST_F(IdleNotifierTest, TimersOfTheSamePeriodAddedTogetherFireInOrderOfAdding) {
  FakeTimer a("a"), b("b"), c("c");
  // b goes in before a, so the expected order follows the adding and not the names. c is due at
  // 1020, ahead of the two at 1050, and therefore leads the queue although it was added last.
  notifier_.addTimer(&b, 50);
  notifier_.addTimer(&a, 50);
  notifier_.addTimer(&c, 20);
  EXPECT_EQ(notifier_.timerAt(0), &c);
  ticks_.advance(50);
  notifier_.notifyTimers(false);
  EXPECT_THAT(journal(), ElementsAre("c", "b", "a"));
  EXPECT_EQ(a.getNotifier(), &notifier_);
}

TEST_F(IdleNotifierTest, LateTimerFiresOnceAndDriftsFromThisCall) {
  FakeTimer t;
  notifier_.addTimer(&t, 100);
  // The timer was due at 1100 and the clock now stands at 1350. It fires once for the periods it
  // missed, and the next time is counted from this call: 1450, not 1200.
  ticks_.advance(350);
  notifier_.notifyTimers(false);
  EXPECT_THAT(t.fired, ElementsAre(ticks_.now()));
  int32_t due = 0;
  ASSERT_TRUE(notifier_.getTimerDue(&t, &due));
  EXPECT_EQ(due, ticks_.now() + 100);
  notifier_.notifyTimers(false);  // not due again in the same millisecond
  EXPECT_EQ(t.fired.size(), 1u);
  // 1449, one millisecond short of the due time.
  ticks_.advance(99);
  notifier_.notifyTimers(false);
  EXPECT_EQ(t.fired.size(), 1u);
  ticks_.advance(1);
  notifier_.notifyTimers(false);
  EXPECT_EQ(t.fired.size(), 2u);
}

TEST_F(IdleNotifierTest, RetryWaitSkipsTimersThatDoNotFireThenAndDoesNotBlockOthers) {
  FakeTimer quiet("quiet", false), loud("loud", true);
  // Quiet is due at 1010 and loud at 1020, so the pass has to step over the head of the queue to
  // reach loud.
  notifier_.addTimer(&quiet, 10);
  notifier_.addTimer(&loud, 20);
  ticks_.advance(30);
  notifier_.notifyTimers(true);
  EXPECT_THAT(journal(), ElementsAre("loud"));
  // Quiet kept its old due time and fires now. Loud fired at 1030 and is next due at 1050, so it
  // stays silent.
  notifier_.notifyTimers(false);
  EXPECT_THAT(journal(), ElementsAre("loud", "quiet"));
}

TEST_F(IdleNotifierTest, CallbackRemovingASecondTimerDueInTheSameCallKeepsItFromFiring) {
  FakeTimer first("first"), second("second"), fresh("fresh");
  notifier_.addTimer(&first, 10);
  notifier_.addTimer(&second, 10);
  // The removed entry is freed, and a new entry is made at once: it may take
  // the freed memory, and must still not count as the popped one.
  first.action = [&] {
    notifier_.removeTimer(&second);
    notifier_.addTimer(&fresh, 0);
  };
  ticks_.advance(10);
  notifier_.notifyTimers(false);
  // Fresh was due the moment it was added, yet it has to wait, because the call fires just the
  // timers that were due when it began.
  EXPECT_THAT(journal(), ElementsAre("first"));
  EXPECT_EQ(notifier_.getTimerInterval(&second), -1);
  first.action = nullptr;
  // The clock has not moved: fresh is still due at 1010, while first was put back for 1020.
  notifier_.notifyTimers(false);
  EXPECT_THAT(journal(), ElementsAre("first", "fresh"));
}

TEST_F(IdleNotifierTest, CallbackMayRemoveOrRescheduleItselfAndTheChangeStands) {
  FakeTimer once("once"), moved("moved");
  notifier_.addTimer(&once, 10);
  notifier_.addTimer(&moved, 10);
  // Both handlers change their own entry while it is being fired. The notifier must not put the
  // old entry back afterwards, which would undo the removal or restore the period of 10.
  once.action = [&] { notifier_.removeTimer(&once); };
  moved.action = [&] { notifier_.rescheduleTimer(&moved, 500); };
  ticks_.advance(10);
  notifier_.notifyTimers(false);
  EXPECT_EQ(notifier_.getTimerInterval(&once), -1);
  EXPECT_EQ(notifier_.getTimerInterval(&moved), 500);
  int32_t due = 0;
  ASSERT_TRUE(notifier_.getTimerDue(&moved, &due));
  EXPECT_EQ(due, ticks_.now() + 500);
  // Just moved is left.
  EXPECT_EQ(notifier_.numTimers(), 1);
}

TEST_F(IdleNotifierTest, TimerAddedDuringCallbacksFiresInALaterCall) {
  FakeTimer a("a"), b("b");
  notifier_.addTimer(&a, 5);
  a.action = [&] {
    // Its due time of 905 lies before the current 1005, so a pass that looked at the queue afresh
    // after each callback would fire it at once.
    notifier_.addTimer(&b, -100);  // already overdue
    a.action = nullptr;
  };
  ticks_.advance(5);
  notifier_.notifyTimers(false);
  EXPECT_THAT(journal(), ElementsAre("a"));
  notifier_.notifyTimers(false);
  EXPECT_THAT(journal(), ElementsAre("a", "b"));
}

TEST_F(IdleNotifierTest, ListenerAddedTwiceFiresTwice) {
  FakeTimer t;
  notifier_.addTimer(&t, 10);
  notifier_.addTimer(&t, 10);
  ticks_.advance(10);
  notifier_.notifyTimers(false);
  EXPECT_EQ(t.fired.size(), 2u);
  // One call removes both entries, which is why the second finds nothing.
  EXPECT_TRUE(notifier_.removeTimer(&t));
  EXPECT_FALSE(notifier_.removeTimer(&t));
  EXPECT_EQ(notifier_.numTimers(), 0);
}

TEST_F(IdleNotifierTest, MsUntilNextTimer) {
  EXPECT_EQ(notifier_.msUntilNextTimer(false), -1);
  FakeTimer quiet("quiet", false), loud("loud");
  notifier_.addTimer(&quiet, 30);
  EXPECT_EQ(notifier_.msUntilNextTimer(false), 30);
  // In a retry wait the quiet timer does not count, and with no other timer the answer is -1, as
  // for an empty queue.
  EXPECT_EQ(notifier_.msUntilNextTimer(true), -1);
  notifier_.addTimer(&loud, 80);
  EXPECT_EQ(notifier_.msUntilNextTimer(true), 80);
  ticks_.advance(100);
  EXPECT_EQ(notifier_.msUntilNextTimer(false), 0);  // overdue: 0, not negative
  EXPECT_EQ(notifier_.msUntilNextTimer(true), 0);
}

TEST_F(IdleNotifierTest, RescheduleAndIntervalOfUnregisteredListener) {
  FakeTimer t;
  // Rescheduling a listener that is not registered reports false and must not add it.
  EXPECT_FALSE(notifier_.rescheduleTimer(&t, 10));
  EXPECT_EQ(notifier_.numTimers(), 0);
  EXPECT_EQ(notifier_.getTimerInterval(&t), -1);
  notifier_.addTimer(&t, 40);
  EXPECT_EQ(notifier_.getTimerInterval(&t), 40);
  EXPECT_TRUE(notifier_.rescheduleTimer(&t, 70));
  EXPECT_EQ(notifier_.getTimerInterval(&t), 70);
  EXPECT_EQ(notifier_.numTimers(), 1);
}

TEST_F(IdleNotifierTest, OrderAndFiringHoldAcrossTheTickWrap) {
  ticks_.advance(INT32_MAX - ticks_.now() - 20);  // 20 ms before the wrap
  FakeTimer before("before"), after("after");
  // Removes itself so that the later question about the next timer is answered by "after" alone.
  before.action = [&] { notifier_.removeTimer(&before); };
  // Due at INT32_MAX + 30, which wraps to INT32_MIN + 29. A plain comparison would put this
  // negative number ahead of the other timer; the order has to come from the wrapped difference.
  notifier_.addTimer(&after, 50);   // due after the wrap
  notifier_.addTimer(&before, 10);  // due before it
  EXPECT_EQ(notifier_.timerAt(0), &before);
  EXPECT_EQ(notifier_.msUntilNextTimer(false), 10);
  ticks_.advance(30);  // past the wrap
  notifier_.notifyTimers(false);
  EXPECT_THAT(journal(), ElementsAre("before"));
  // The clock is 10 ms past INT32_MAX and the timer is due at 30 past it, which leaves 20.
  EXPECT_EQ(notifier_.msUntilNextTimer(false), 20);
  ticks_.advance(20);
  notifier_.notifyTimers(false);
  EXPECT_THAT(journal(), ElementsAre("before", "after"));
}

TEST_F(IdleNotifierTest, EmptyQueueDoesNotReadTheClock) {
  // Static so that the lambda below needs no capture and can turn into the table's plain function
  // pointer. It is set to 0 separately because a static is initialised just once, even when the
  // test is repeated.
  static int reads;
  reads = 0;
  plat_clock_table()->tick_ms = [] {
    ++reads;
    return int32_t{0};
  };
  notifier_.notifyTimers(false);
  EXPECT_EQ(reads, 0);
}

// ---- Object and async listeners ---------------------------------------------------------

TEST_F(IdleNotifierTest, ObjectListenersAppendAndEmptyWithoutCompaction) {
  FakeObjectListener a(3, "a"), b(4, "b");
  notifier_.addObjectListener(&a);
  notifier_.addObjectListener(&b);
  notifier_.addObjectListener(&a);  // no duplicate check
  EXPECT_EQ(notifier_.objectTable().count, 3);
  // One call clears both slots that hold a, so the next finds none. The slots themselves stay, as
  // the count of 3 shows.
  EXPECT_TRUE(notifier_.removeObjectListener(&a));
  EXPECT_FALSE(notifier_.removeObjectListener(&a));
  const ListenerTable<ObjectListener, 1> &t = notifier_.objectTable();
  EXPECT_EQ(t.count, 3);  // reclaimed by the next walk
  // This walk reclaims the two empty slots and moves b from slot 1 to slot 0.
  notifier_.dispatchObjectActivity();
  EXPECT_EQ(t.count, 1);
  EXPECT_EQ(t.listeners[0], &b);
}

TEST_F(IdleNotifierTest, ObjectListenerWithoutHandleHasTheNoHandleValue) {
  // Passes no handle to its base class, so handle_ keeps the default. The value is the 32-bit
  // all-ones number inside a 64-bit field, not all 64 bits set.
  class Bare : public ObjectListener {
   public:
    bool isActive() override { return false; }
    uint64_t getHandle() override { return handle_; }
    void signaled() override {}
  } bare;
  EXPECT_EQ(bare.getHandle(), 0xFFFFFFFFu);
}

TEST_F(IdleNotifierTest, SignalledAsyncListenersGetTheirResultAndRunWhenReady) {
  FakeAsyncListener a(7, 70, "a"), b(7, 71, "b"), c(8, 80, "c");
  for (FakeAsyncListener *l : {&a, &b, &c}) notifier_.addAsyncListener(l);
  b.ready = false;
  // The result goes to every listener with key 7, ready or not. Only the run of the handler waits
  // for isReady().
  notifier_.signalAsyncListener(7, 1234);
  EXPECT_THAT(a.results, ElementsAre(1234u));
  EXPECT_THAT(b.results, ElementsAre(1234u));
  EXPECT_TRUE(c.results.empty());
  EXPECT_TRUE(notifier_.dispatchObjectActivity());
  EXPECT_THAT(journal(), ElementsAre("a.ready"));
  // b keeps its flag until it is ready.
  b.ready = true;
  EXPECT_TRUE(notifier_.dispatchObjectActivity());
  EXPECT_THAT(journal(), ElementsAre("a.ready", "b.ready"));
  // Both flags have been used up, so nothing is left to run.
  EXPECT_FALSE(notifier_.dispatchObjectActivity());
}

TEST_F(IdleNotifierTest, FindAsyncKeyByToken) {
  FakeAsyncListener a(7, 70), b(9, 90), c(11, 90);
  for (FakeAsyncListener *l : {&a, &b, &c}) notifier_.addAsyncListener(l);
  // b and c share the token 90, and the one added first answers. Once b is gone c does, with key
  // 11. Keys for unknown tokens are 0.
  EXPECT_EQ(notifier_.findAsyncKey(90), 9u);
  EXPECT_EQ(notifier_.findAsyncKey(70), 7u);
  EXPECT_EQ(notifier_.findAsyncKey(5), 0u);
  EXPECT_EQ(notifier_.findAsyncKey(0), 0u);
  EXPECT_TRUE(notifier_.removeAsyncListener(&b));
  EXPECT_EQ(notifier_.findAsyncKey(90), 11u);
}

// ---- Settings -----------------------------------------------------------------------------

TEST_F(IdleNotifierTest, SettingsStartAsDocumented) {
  EXPECT_FALSE(notifier_.getAlwaysPoll());
  notifier_.setAlwaysPoll(true);
  EXPECT_TRUE(notifier_.getAlwaysPoll());
  EXPECT_EQ(notifier_.getSocketWindow(), IdleNotifier::kNoWindow);
  EXPECT_EQ(notifier_.numListeners(), 0);
}

// ---- The global notifier --------------------------------------------------------------------

TEST(IdleNotifierGlobal, GetGlobalGivesOneNotifierUntilItIsDestroyed) {
  // Once destroyed the global notifier stays gone for the process, so this
  // runs where no other test needs it.
  QVR_IN_FRESH_PROCESS({
    IdleNotifier *global = IdleNotifier::getGlobal();
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(IdleNotifier::getGlobal(), global);
    EXPECT_EQ(IdleNotifier::existingGlobal(), global);
    delete global;
    EXPECT_EQ(IdleNotifier::getGlobal(), nullptr);
    EXPECT_EQ(IdleNotifier::getGlobal(), nullptr);
    EXPECT_EQ(IdleNotifier::existingGlobal(), nullptr);
  });
}

TEST(IdleNotifierGlobal, SecondGlobalNotifierEndsTheProcess) {
  // Creates the global notifier if there is none yet, since the assertion fails just when one
  // already exists. The second is built in a child process, so this one is left as it was.
  ASSERT_NE(IdleNotifier::getGlobal(), nullptr);
  EXPECT_EXIT({ IdleNotifier second(true); }, ExitedWithCode(1),
              HasSubstr("Assertion (!global || globalNotifier == 0) failed in '../src/shared/libcxxutil/ut_idle' on "
                        "line 832"));
}

// ---- Alarms -------------------------------------------------------------------------------------

class FakeAlarm : public AlarmHandler {
 public:
  // Reports through pointers because the alarm deletes itself after firing. The two variables
  // belong to the test and must outlive the alarm.
  FakeAlarm(int ms, int *alarms, bool *deleted) : AlarmHandler(ms), alarms_(alarms), deleted_(deleted) {}
  ~FakeAlarm() override { *deleted_ = true; }
  void alarm() override { ++*alarms_; }

 private:
  int *alarms_;
  bool *deleted_;
};

TEST(AlarmHandlerTest, FiresOnceThenIsGoneFromTheQueue) {
  FakeTicks ticks;
  IdleNotifier *global = IdleNotifier::getGlobal();
  // The global notifier is shared by the whole process and may hold other timers, so the counts
  // are compared with this one and not with 0.
  int before = global->numTimers();
  int alarms = 0;
  bool deleted = false;
  // Allocated with new because the alarm frees itself when it has fired. After the pass that fires
  // it the pointer must not be used again.
  FakeAlarm *alarm = new FakeAlarm(50, &alarms, &deleted);
  EXPECT_EQ(global->numTimers(), before + 1);
  EXPECT_EQ(global->getTimerInterval(alarm), 50);
  EXPECT_FALSE(alarm->firesDuringRetryWait());
  ticks.advance(50);
  global->notifyTimers(true);  // alarms do not fire in retry waits
  EXPECT_EQ(alarms, 0);
  global->notifyTimers(false);
  EXPECT_EQ(alarms, 1);
  EXPECT_TRUE(deleted);
  EXPECT_EQ(global->numTimers(), before);
  ticks.advance(50);
  global->notifyTimers(false);
  EXPECT_EQ(alarms, 1);
}

TEST(AlarmHandlerTest, RestartBeginsTheFullPeriodAgainAndDeletionUnregisters) {
  FakeTicks ticks;
  IdleNotifier *global = IdleNotifier::getGlobal();
  int alarms = 0;
  bool deleted = false;
  int before = global->numTimers();
  FakeAlarm *alarm = new FakeAlarm(100, &alarms, &deleted);
  ticks.advance(80);
  // Added at 1000 the alarm was due at 1100. Restarting at 1080 moves that to 1180, the full
  // period from now and not the 20 ms that were left.
  alarm->restart();
  int32_t due = 0;
  ASSERT_TRUE(global->getTimerDue(alarm, &due));
  EXPECT_EQ(due, ticks.now() + 100);
  EXPECT_EQ(global->getTimerInterval(alarm), 100);
  // 1110 is past the first due time but before the new one, so nothing may fire.
  ticks.advance(30);
  global->notifyTimers(false);
  EXPECT_EQ(alarms, 0);
  // An alarm that has not fired still belongs to its creator. Deleting it has to take its entry
  // out of the queue, or the notifier would later call a dead object.
  delete alarm;
  EXPECT_TRUE(deleted);
  EXPECT_EQ(global->numTimers(), before);
}

TEST(AlarmHandlerTest, WithoutAGlobalNotifierTheProcessEnds) {
  // This happens in the test process itself and cannot be undone: getGlobal() gives NULL from here
  // on. Tests that need the global notifier have to run before this one.
  delete IdleNotifier::getGlobal();
  int alarms = 0;
  bool deleted = false;
  EXPECT_EXIT(new FakeAlarm(10, &alarms, &deleted), ExitedWithCode(1),
              HasSubstr("Unable to get IdleNotifier in AlarmHandler."));
}

// ---- The retry handler that runs notifiers ---------------------------------------------------------

std::vector<uint32_t> *g_sleeps = nullptr;
// Stands in for the platform's sleep, so the test takes no real time. It writes through g_sleeps,
// which must be set as long as this is installed.
void record_sleep(uint32_t ms) { g_sleeps->push_back(ms); }

TEST(IdleNotifierRetryHandlerTest, WithoutNotifiersEachWaitSleepsTheStep) {
  std::vector<uint32_t> sleeps;
  g_sleeps = &sleeps;
  plat_process_table()->sleep_ms = record_sleep;
  IdleNotifierRetryHandler handler(250, nullptr);
  EXPECT_EQ(handler.numNotifiers(), 0);
  // -1 means that the handler has no time limit.
  EXPECT_EQ(handler.getTimeLimit(), -1);
  handler.wait();
  handler.setWait(40);
  handler.wait();
  // The real sleep goes back before the pointer is cleared, so record_sleep cannot run with NULL.
  plat_process_reset();
  g_sleeps = nullptr;
  EXPECT_EQ(sleeps, (std::vector<uint32_t>{250, 40}));
}

// One turn of the loop runs its phases in the system's order: idlers, due
// timers (those that fire in retry waits), then the wait and its dispatch.
TEST(IdleNotifierRunRetryPass, IdlersThenDueTimersThenTheWaitAndItsDispatch) {
  journal().clear();
  FakeTicks ticks;
  // Keeps the 30 ms wait from blocking: the log sees the time-out, but the real poll gets 0.
  idlefakes::PollSpy spy;
  IdleNotifier notifier;
  FakeIdler idler("idle");
  FakeTimer quiet("quiet", false), loud("loud");
  FakeSocketListener sock("sock");
  sock.read = true;  // no socket: served at once
  notifier.addSocketListener(&sock);
  // A period of 0 makes both timers due at once, so quiet is missing from the journal because of
  // the retry wait and not because of its time.
  notifier.addTimer(&quiet, 0);
  notifier.addTimer(&loud, 0);
  notifier.addIdler(&idler);
  notifier.runRetryPass(30);
  EXPECT_THAT(journal(), ElementsAre("idle", "loud", "sock.read"));
  // The fakes are declared after the notifier and so are destroyed before it. They are taken out
  // first, which leaves it no pointers to dead objects.
  notifier.removeTimer(&quiet);
  notifier.removeTimer(&loud);
  notifier.removeSocketListener(&sock);
  notifier.removeIdler(&idler);
}

TEST(IdleNotifierRetryHandlerTest, EachWaitRunsIdleTimersAndSocketsOfEveryNotifier) {
  journal().clear();
  FakeTicks ticks;
  idlefakes::PollSpy spy;
  IdleNotifier one, two;
  FakeIdler idler("idle");
  FakeTimer quiet("quiet", false), loud("loud");
  FakeSocketListener sock("sock");
  sock.read = true;  // no socket: served at once
  one.addIdler(&idler);
  one.addTimer(&quiet, 0);
  one.addTimer(&loud, 0);
  two.addSocketListener(&sock);
  // The limit is passed as 1000000 plus the milliseconds, so 1000500 gives a limit of 500. The
  // second argument is the wait step.
  IdleNotifierRetryHandler handler(1000000 + 500, 30, &one);
  EXPECT_EQ(handler.getTimeLimit(), 500);
  handler.addNotifier(&two);
  // The second add is ignored: with the notifier given to the constructor that makes two.
  handler.addNotifier(&two);
  EXPECT_EQ(handler.numNotifiers(), 2);
  handler.wait();
  // Timers in retry-wait mode: the quiet one stays.
  EXPECT_EQ(loud.fired.size(), 1u);
  EXPECT_TRUE(quiet.fired.empty());
  EXPECT_EQ(idler.runs, 1);
  EXPECT_THAT(sock.handled, ElementsAre("read"));
  EXPECT_FALSE(handler.extraQuery());
  EXPECT_TRUE(handler.removeNotifier(&two));
  EXPECT_FALSE(handler.removeNotifier(&two));
  // With the second notifier gone the socket is not served again, while the idler of the first
  // still runs.
  handler.wait();
  EXPECT_EQ(sock.handled.size(), 1u);
  EXPECT_EQ(idler.runs, 2);
}

TEST(IdleNotifierRetryHandlerTest, RetryLoopEndsAtTheTimeLimitUnderInjectedTicks) {
  FakeTicks ticks;
  IdleNotifier notifier;
  FakeTimer clock("clock");
  // A 10 ms timer that moves the clock: each wait step fires it once.
  clock.action = [&] { ticks.advance(10); };
  notifier.addTimer(&clock, 0);
  // The limit is 100 ms and the step 0. The timer's period of 0 keeps it due on every wait, and
  // each firing moves the clock by 10 ms, so the tenth wait reaches the limit.
  IdleNotifierRetryHandler handler(1000000 + 100, 0, &notifier);
  handler.start();
  int waits = 0;
  // The bound of 1000 ends the test with a failure if the limit is never reached, instead of
  // looping for ever.
  while (handler.retryOp() && waits < 1000) {
    handler.wait();
    ++waits;
  }
  EXPECT_EQ(waits, 10);
}

}  // namespace
