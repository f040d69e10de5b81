// The idle notifier's wait: known work, the time-out and the timers that
// shorten it, arming and restoring sockets, what ends the wait (sockets,
// event descriptors, window input, completions), the pumps, the poll that
// decides readiness, dispatch, the two fix switches, a caller's window, and
// the waits for asynchronous completions. Polls go through a spy that sees
// every time-out and lets no wait block unless a test asks for it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "idle_fakes.h"
#include "platform/event.h"
#include "platform/msgqueue.h"
#include "platform/socket.h"
#include "shared/gen_switch.h"
#include "shared/libcxxutil/ut_idle.h"
#include "support/socket_pair.h"
#include "support/stderr_capture.h"
#include "support/test_support.h"

namespace {

using idlefakes::FakeAsyncListener;
using idlefakes::FakeObjectListener;
using idlefakes::FakeSocketListener;
using idlefakes::FakeTicks;
using idlefakes::FakeTimer;
using idlefakes::journal;
using idlefakes::PollSpy;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using testsupport::SocketPair;

// Window input the message callback was called for.
std::vector<plat_window> g_callbacks;
// Records the window and takes nothing off the queue, so a notification it was called for can
// still be read afterwards with drainQueue.
int recordingCallback(plat_window window) {
  g_callbacks.push_back(window);
  return 0;
}

struct Dispatched {
  plat_window window;
  uint32_t message;
};
// Filled by recordingProc. SetUp clears it for WaitTest, while a plain TEST has to clear it itself
// because it outlives the single test.
std::vector<Dispatched> g_dispatched;
// A window procedure runs when a message is dispatched to its window, so an entry here proves a
// pump delivered the message. One that was merely queued or drained leaves no trace.
int64_t recordingProc(plat_window window, uint32_t message, uint64_t, int64_t) {
  g_dispatched.push_back({window, message});
  return 0;
}

// Every message still queued for the calling thread, removed.
std::vector<plat_message> drainQueue() {
  std::vector<plat_message> out;
  // The last argument of 1 takes each message off the queue. Without removal the loop would see
  // the same message again and not end.
  plat_message m;
  while (plat_peek_message(&m, 0, 0, 0, 1)) out.push_back(m);
  return out;
}

// The clock and the poll spy are declared before the notifier, so they are in place before it is
// constructed and are still there while it is destroyed. Keep that order when adding members.
// SetUp empties the globals because they carry over from test to test.
class WaitTest : public testing::Test {
 protected:
  void SetUp() override {
    journal().clear();
    g_callbacks.clear();
    g_dispatched.clear();
  }
  // Flags are indexed by kind first and then by position in the table: after two additions,
  // flags[kReadReady][0] belongs to the first listener and [1] to the second.
  const ListenerTable<SocketListener, 4> &sockets() const { return notifier_.socketTable(); }

  FakeTicks ticks_;
  PollSpy spy_;
  IdleNotifier notifier_;
};

// ---- Known work and what it does to the wait -----------------------------------------

TEST_F(WaitTest, ListenerWithoutSocketIsServedWithoutBlocking) {
  // With no socket to ask about, the wish to read counts as readiness in itself. That is known
  // work, so the 5000 asked for becomes a time-out of 0. The wish stays on, so the second call
  // serves it again.
  FakeSocketListener l("l");
  l.read = true;
  notifier_.addSocketListener(&l);
  notifier_.notifySocketActivity(5000, true, false);
  EXPECT_THAT(l.handled, ElementsAre("read"));
  EXPECT_THAT(spy_.timeouts(), ElementsAre(0));  // the wait, as a poll; no socket to poll after it
  notifier_.notifySocketActivity(5000, true, false);
  EXPECT_THAT(l.handled, ElementsAre("read", "read"));
}

TEST_F(WaitTest, FlagLeftFromAnEarlierCallIsDispatchedFirstWithoutWaiting) {
  FakeSocketListener l("l");
  l.read = true;
  notifier_.addSocketListener(&l);
  // With false as the second argument the call records readiness in the flags and runs no handler,
  // which leaves a flag behind for the next call.
  notifier_.notifySocketActivity(100, false, false);
  EXPECT_THAT(l.handled, IsEmpty());
  EXPECT_EQ(sockets().flags[IdleNotifier::kReadReady][0], 1);
  // With the wish withdrawn, a later "read" can come from nowhere but the flag already set.
  l.read = false;
  spy_.log.calls.clear();
  notifier_.notifySocketActivity(5000, true, false);
  EXPECT_THAT(l.handled, ElementsAre("read"));
  EXPECT_TRUE(spy_.log.calls.empty());
}

// The flag left for the first listener is enough to end a call that may not dispatch, before the
// second listener is looked at, so the writer's flag stays 0. With always-poll on, the same call
// goes on to a poll of 0 instead of 5000 and then flags the writer too. No handler runs in either
// case.
TEST_F(WaitTest, WithoutDispatchKnownWorkReturnsAtOnceUnlessAlwaysPolling) {
  FakeSocketListener flagged("flagged"), writer("writer");
  flagged.read = true;
  notifier_.addSocketListener(&flagged);
  notifier_.notifySocketActivity(100, false, false);
  flagged.read = false;
  writer.write = true;
  notifier_.addSocketListener(&writer);
  spy_.log.calls.clear();

  notifier_.notifySocketActivity(5000, false, false);
  EXPECT_TRUE(spy_.log.calls.empty());
  EXPECT_EQ(sockets().flags[IdleNotifier::kWriteReady][1], 0);

  notifier_.setAlwaysPoll(true);
  notifier_.notifySocketActivity(5000, false, false);
  EXPECT_THAT(spy_.timeouts(), ElementsAre(0));
  EXPECT_EQ(sockets().flags[IdleNotifier::kWriteReady][1], 1);
  EXPECT_THAT(flagged.handled, IsEmpty());
  EXPECT_THAT(writer.handled, IsEmpty());
}

// Neither listener has a socket or asks to read or write. Pending work or a dead connection is
// enough to dispatch and return, without spending any of the 5000. The shared journal shows the
// order across both listeners.
TEST_F(WaitTest, PendingWorkAndDeadConnectionsAreHandledBeforeAnyWait) {
  FakeSocketListener pending("pending"), dead("dead");
  pending.pending = true;
  dead.dead = true;
  notifier_.addSocketListener(&pending);
  notifier_.addSocketListener(&dead);
  notifier_.notifySocketActivity(5000, true, false);
  EXPECT_THAT(journal(), ElementsAre("pending.pending", "dead.dead"));
  EXPECT_TRUE(spy_.log.calls.empty());
}

// A time-out of 0 without dispatch returns before the window is needed. The same time-out with
// dispatch does make one, as HiddenWindowIsMadeOnceAndDestroyedWithTheNotifier shows.
TEST_F(WaitTest, CallThatReturnsEarlyMakesNoWindow) {
  notifier_.notifySocketActivity(0, false, false);
  EXPECT_EQ(notifier_.getSocketWindow(), IdleNotifier::kNoWindow);
  EXPECT_TRUE(spy_.log.calls.empty());
}

// ---- The time-out -----------------------------------------------------------------------------

TEST_F(WaitTest, DueTimerShortensTheWait) {
  // Nothing is sent on this pair. A listener with a real socket is not known work just because it
  // wants to read, so the wait keeps a time-out: the smaller of 500 and the timer's 120.
  SocketPair p;
  FakeSocketListener l("l", p.fd[0]);
  l.read = true;
  notifier_.addSocketListener(&l);
  FakeTimer t;
  notifier_.addTimer(&t, 120);
  notifier_.notifySocketActivity(500, true, false);
  // The first call is the wait itself. A poll of the socket can follow it, so the whole list of
  // time-outs is not compared here.
  ASSERT_FALSE(spy_.log.calls.empty());
  EXPECT_EQ(spy_.log.calls[0].timeout, 120);
  EXPECT_THAT(l.handled, IsEmpty());
}

// The third argument turns the mode on. First call: the quiet timer is passed over, leaving 500.
// Second: the loud one counts, giving 200. Third, with the mode off: the quiet one counts again,
// giving 120. The fake clock stands still between calls, so no time is taken off these values.
TEST_F(WaitTest, InRetryWaitModeOnlyTimersThatFireThenShortenTheWait) {
  FakeTimer quiet("quiet", false), loud("loud", true);
  notifier_.addTimer(&quiet, 120);
  notifier_.notifySocketActivity(500, true, true);
  notifier_.addTimer(&loud, 200);
  notifier_.notifySocketActivity(500, true, true);
  notifier_.notifySocketActivity(500, true, false);
  // Each call: the wait, then nothing to poll.
  EXPECT_THAT(spy_.timeouts(), ElementsAre(500, 200, 120));
}

// -1 means no limit and is not a small number to compare with 120. It has to reach the poll
// unchanged.
TEST_F(WaitTest, WaitWithoutLimitIsNotShortenedByTimers) {
  FakeTimer t;
  notifier_.addTimer(&t, 120);
  notifier_.notifySocketActivity(-1, true, false);
  EXPECT_THAT(spy_.timeouts(), ElementsAre(-1));
}

// The timer was due at 10 and the clock is moved on by 50, so it is 40 late. The remainder of -40
// must become 0, because a poll takes a negative time-out as a wait without limit.
TEST_F(WaitTest, OverdueTimerTurnsTheWaitIntoAPoll) {
  FakeTimer t;
  notifier_.addTimer(&t, 10);
  ticks_.advance(50);
  notifier_.notifySocketActivity(500, true, false);
  EXPECT_THAT(spy_.timeouts(), ElementsAre(0));
}

// ---- Sockets ------------------------------------------------------------------------------------

TEST_F(WaitTest, SocketPairWakesTheWaitAndItsListenerReads) {
  SocketPair p;
  FakeSocketListener l("l", p.fd[0]);
  l.read = true;
  notifier_.addSocketListener(&l);
  notifier_.setMessageCallback(recordingCallback);
  // The byte arrives after the wait has begun, so the wait must be allowed to block for the
  // arrival to be what ends it.
  spy_.log.allow_blocking = true;
  // The peer writes once the wait is under way; the wait would last 20 s.
  spy_.log.on_first_poll = [&] { p.send("x"); };
  notifier_.notifySocketActivity(20000, true, false);
  EXPECT_EQ(spy_.log.calls[0].timeout, 20000);
  EXPECT_THAT(l.handled, ElementsAre("read"));
  // The socket's notification was window input for the socket window.
  EXPECT_THAT(g_callbacks, ElementsAre(notifier_.getSocketWindow()));
}

TEST_F(WaitTest, DefaultCallbackDiscardsTheSocketNotifications) {
  SocketPair p;
  FakeSocketListener l("l", p.fd[0]);
  l.read = true;
  notifier_.addSocketListener(&l);
  p.send("x");
  notifier_.notifySocketActivity(1000, true, false);
  EXPECT_THAT(l.handled, ElementsAre("read"));
  plat_message m;
  // The same message number at both ends of the range limits the look to socket notifications, and
  // the final 0 leaves the queue as it is. A result of 0 means none is left for this window.
  EXPECT_EQ(
      plat_peek_message(&m, notifier_.getSocketWindow(), IdleNotifier::kSocketMessage, IdleNotifier::kSocketMessage, 0),
      0);
}

// A fresh pair has room in its buffer, so one socket is writable from the start. The other has
// lost its peer and will deliver end of data. No byte is sent in this test.
TEST_F(WaitTest, WritableAndClosedSocketsAreFoundByThePollAfterTheWait) {
  SocketPair writable, closed;
  FakeSocketListener w("w", writable.fd[0]), r("r", closed.fd[0]);
  w.write = true;
  r.read = true;
  ::close(closed.fd[1]);
  // Marks the descriptor as gone. Closing the same number a second time could hit a descriptor
  // opened since.
  closed.fd[1] = -1;
  notifier_.addSocketListener(&w);
  notifier_.addSocketListener(&r);
  notifier_.notifySocketActivity(1000, true, false);
  EXPECT_THAT(w.handled, ElementsAre("write"));
  EXPECT_THAT(r.handled, ElementsAre("read"));  // end of data reads as readable
}

// The bystander does not ask to read, yet it is called because it shares the descriptor with a
// listener that does. A handler must therefore cope with a read it did not request.
TEST_F(WaitTest, ReadinessBelongsToTheSocketEveryListenerOfItHears) {
  SocketPair p;
  FakeSocketListener reader("reader", p.fd[0]), bystander("bystander", p.fd[0]);
  reader.read = true;
  notifier_.addSocketListener(&reader);
  notifier_.addSocketListener(&bystander);
  p.send("x");
  notifier_.notifySocketActivity(1000, true, false);
  EXPECT_THAT(reader.handled, ElementsAre("read"));
  EXPECT_THAT(bystander.handled, ElementsAre("read"));
}

TEST_F(WaitTest, ArmedSocketIsNonBlockingDuringTheWaitAndRestoredWhenAsked) {
  SocketPair restored, kept;
  FakeSocketListener a("a", restored.fd[0]), b("b", kept.fd[0]);
  a.read = true;
  a.restore = true;
  b.read = true;
  notifier_.addSocketListener(&a);
  notifier_.addSocketListener(&b);
  // The start value of -1 differs from both real answers, 0 and 1, so a hook that did not run
  // would fail the checks.
  int during_a = -1, during_b = -1;
  // The mode has to be sampled from inside the first poll. Once the call returns, the first socket
  // is back to blocking.
  spy_.log.on_first_poll = [&] {
    during_a = plat_socket_is_nonblocking(restored.fd[0]);
    during_b = plat_socket_is_nonblocking(kept.fd[0]);
  };
  notifier_.notifySocketActivity(100, true, false);
  EXPECT_EQ(during_a, 1);
  EXPECT_EQ(during_b, 1);
  EXPECT_EQ(plat_socket_is_nonblocking(restored.fd[0]), 0);
  EXPECT_EQ(plat_socket_is_nonblocking(kept.fd[0]), 1);  // as the system's call left it

  // The restored socket's notification is off; the other's still stands.
  restored.send("x");
  EXPECT_EQ(plat_msg_wait(0, nullptr, 0, PLAT_QS_ALLINPUT, 1), PLAT_WAIT_TIMEOUT);
  kept.send("x");
  // No handles are passed, so a result of 0 stands for window input. Here that is the notification
  // still armed on the second socket.
  EXPECT_EQ(plat_msg_wait(0, nullptr, 0, PLAT_QS_ALLINPUT, 1), 0u);
  std::vector<plat_message> got = drainQueue();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].wparam, static_cast<uint64_t>(kept.fd[0]));
}

// Both flags of the first listener are set before the dispatch, and it also has pending work.
// Removing itself while reading must cancel its write and the question about pending work, while
// the next listener still gets its read.
TEST_F(WaitTest, HandlerThatRemovesItsListenerSkipsTheRestOfItsTurn) {
  FakeSocketListener l("l"), next("next");
  l.read = true;
  l.write = true;
  next.read = true;
  notifier_.addSocketListener(&l);
  notifier_.addSocketListener(&next);
  notifier_.notifySocketActivity(100, false, false);  // flags only
  l.pending = true;
  l.pending_once = false;
  l.on_read = [&] { notifier_.removeSocketListener(&l); };
  // The earlier call may already have asked about pending work, so the count is compared with this
  // value and not with 0.
  int asked = l.pending_asked;
  EXPECT_TRUE(notifier_.dispatchSocketActivity());
  EXPECT_THAT(journal(), ElementsAre("l.read", "next.read"));
  EXPECT_EQ(l.pending_asked, asked);
}

TEST_F(WaitTest, ExceptConditionOfAListenerWithoutSocket) {
  FakeSocketListener l("l");
  l.except = true;
  notifier_.addSocketListener(&l);
  notifier_.notifySocketActivity(100, true, false);
  EXPECT_THAT(l.handled, ElementsAre("except"));
}

// ---- Event descriptors, completions and the two switches ----------------------------------------

TEST_F(WaitTest, SignalledEventEndsTheWaitAndIsDispatchedByTheNextCall) {
  int e = plat_event_open();
  FakeObjectListener object(e);
  object.action = [e] { plat_event_clear(e); };
  notifier_.addObjectListener(&object);
  notifier_.setMessageCallback(recordingCallback);
  spy_.log.allow_blocking = true;
  spy_.log.on_first_poll = [e] { plat_event_signal(e); };
  notifier_.notifySocketActivity(20000, true, false);
  EXPECT_EQ(notifier_.objectTable().flags[IdleNotifier::kSignaled][0], 1);
  EXPECT_EQ(object.signals, 0);  // the call's own dispatch is for sockets
  EXPECT_THAT(g_callbacks, IsEmpty());
  spy_.log.allow_blocking = false;
  notifier_.notifySocketActivity(100, true, false);
  EXPECT_EQ(object.signals, 1);
  plat_event_close(e);
}

// The event is signalled beforehand, so a wait that included it would end at once and flag it. Two
// calls are made because a flagged object listener is run by the call after the one that flagged
// it.
TEST_F(WaitTest, InactiveObjectListenerIsNotWaitedOn) {
  int e = plat_event_open();
  plat_event_signal(e);
  FakeObjectListener object(e);
  object.active = false;
  notifier_.addObjectListener(&object);
  notifier_.notifySocketActivity(100, true, false);
  notifier_.notifySocketActivity(100, true, false);
  EXPECT_EQ(object.signals, 0);
  EXPECT_EQ(spy_.log.calls[0].n, 2u);  // only the thread's own two events
  plat_event_close(e);
}

// With the fix on, a call that dispatched sockets returns; the object
// listener's turn comes in the next call, which then still polls.
TEST_F(WaitTest, StarvationFixDispatchesSocketsAndObjectsInTurn) {
  int e = plat_event_open();
  plat_event_signal(e);
  FakeObjectListener object(e);
  object.action = [e] { plat_event_clear(e); };
  FakeSocketListener reader("sock");
  reader.read = true;
  notifier_.addObjectListener(&object);
  notifier_.addSocketListener(&reader);
  notifier_.notifySocketActivity(100, false, false);  // both flags set, nothing run
  // Withdrawing the wish leaves one socket flag to serve. The second call uses it up and returns,
  // so the third finds no socket work and reaches the object listener, polling with 0 instead of
  // the 100 asked for.
  reader.read = false;
  notifier_.notifySocketActivity(100, true, false);
  EXPECT_THAT(journal(), ElementsAre("sock.read"));
  spy_.log.calls.clear();
  notifier_.notifySocketActivity(100, true, false);
  EXPECT_THAT(journal(), ElementsAre("sock.read", "object.signaled"));
  EXPECT_THAT(spy_.timeouts(), ElementsAre(0));
  plat_event_close(e);
}

// A plain TEST can set the variable before its notifier exists, whereas the fixture's notifier is
// constructed before the test body runs. With the switch off, one call serves both flags, where
// the fixed behaviour takes two.
TEST(WaitSwitches, WithoutTheStarvationFixObjectsAreDispatchedWithSockets) {
  testsupport::ScopedEnv off("QVR_GSW_FixSocketActivityStarvation", "0");
  gen_switch_internal::reset();  // the switches are read again, with the variable set
  journal().clear();
  PollSpy spy;
  IdleNotifier notifier;
  int e = plat_event_open();
  plat_event_signal(e);
  FakeObjectListener object(e);
  FakeSocketListener reader("sock");
  reader.read = true;
  notifier.addObjectListener(&object);
  notifier.addSocketListener(&reader);
  notifier.notifySocketActivity(100, false, false);
  reader.read = false;
  spy.log.calls.clear();
  notifier.notifySocketActivity(100, true, false);
  EXPECT_THAT(journal(), ElementsAre("sock.read", "object.signaled"));
  EXPECT_TRUE(spy.log.calls.empty());  // any dispatch ends the call
  plat_event_close(e);
}

// A single handle is also the last one, which is the position the switch is about. It must be
// flagged as signalled and not be taken for window input, so the callback stays unused.
TEST_F(WaitTest, WithTheObjectSignalFixTheOnlyHandleIsFlagged) {
  int e = plat_event_open();
  plat_event_signal(e);
  FakeObjectListener object(e);
  notifier_.addObjectListener(&object);
  notifier_.setMessageCallback(recordingCallback);
  notifier_.notifySocketActivity(100, true, false);
  EXPECT_EQ(notifier_.objectTable().flags[IdleNotifier::kSignaled][0], 1);
  EXPECT_THAT(g_callbacks, IsEmpty());
  plat_event_close(e);
}

// With two handles, a signal on the second, at index 1, leaves its flag at 0 and calls the message
// callback instead. A signal on the first, at index 0, is flagged as usual, and the callback count
// stays at 1.
TEST(WaitSwitches, WithoutTheObjectSignalFixTheLastHandleGoesToTheMessageCallback) {
  testsupport::ScopedEnv off("QVR_GSW_FixNotifySocketActivityObjectSignal", "0");
  gen_switch_internal::reset();  // the switches are read again, with the variable set
  g_callbacks.clear();
  PollSpy spy;
  IdleNotifier notifier;
  int e[2] = {plat_event_open(), plat_event_open()};
  FakeObjectListener first(e[0], "first"), last(e[1], "last");
  notifier.addObjectListener(&first);
  notifier.addObjectListener(&last);
  notifier.setMessageCallback(recordingCallback);
  plat_event_signal(e[1]);
  notifier.notifySocketActivity(100, true, false);
  EXPECT_EQ(notifier.objectTable().flags[IdleNotifier::kSignaled][1], 0);
  EXPECT_THAT(g_callbacks, ElementsAre(notifier.getSocketWindow()));
  // Handles before the last are still recognised.
  plat_event_clear(e[1]);
  plat_event_signal(e[0]);
  notifier.notifySocketActivity(100, true, false);
  EXPECT_EQ(notifier.objectTable().flags[IdleNotifier::kSignaled][0], 1);
  EXPECT_EQ(g_callbacks.size(), 1u);
  for (int f : e) plat_event_close(f);
}

// The completion routine ignores its argument and finds the notifier through this pointer, so it
// must be set before the completion can run.
IdleNotifier *g_signal_target = nullptr;
void signalKeyFive(void *) { g_signal_target->signalAsyncListener(5, 99); }

// The completion passes its result of 99 to the listener during the wait, but the listener's ready
// step is left to the next call, as with a signalled event.
TEST_F(WaitTest, CompletionDuringTheWaitCallsNoMessageCallback) {
  FakeAsyncListener async(5, 50);
  notifier_.addAsyncListener(&async);
  notifier_.setMessageCallback(recordingCallback);
  g_signal_target = &notifier_;
  ASSERT_EQ(plat_queue_completion(plat_thread_queue(), signalKeyFive, nullptr), 0);
  notifier_.notifySocketActivity(1000, true, false);
  EXPECT_THAT(g_callbacks, IsEmpty());
  EXPECT_THAT(async.results, ElementsAre(99u));
  EXPECT_EQ(async.ready_runs, 0);
  notifier_.notifySocketActivity(1000, true, false);
  EXPECT_EQ(async.ready_runs, 1);
}

TEST_F(WaitTest, FailedWaitIsReportedAndReadySocketsAreStillFound) {
  SocketPair p;
  FakeSocketListener l("l", p.fd[0]);
  l.read = true;
  notifier_.addSocketListener(&l);
  p.send("x");
  // Fails the first poll alone, which is the wait. The later poll that decides readiness works, so
  // the byte already sent is still found.
  spy_.log.fail_first_with = EINVAL;
  testsupport::FdCapture err;
  notifier_.notifySocketActivity(100, true, false);
  EXPECT_EQ(err.text(), "Wait failed: Invalid argument\n");
  EXPECT_THAT(l.handled, ElementsAre("read"));
}

// The listener is active but leaves its handle at the initial value, so the wait receives
// something that cannot be a descriptor and reports it as bad.
TEST_F(WaitTest, HandleNoDescriptorCanHaveMakesTheWaitFail) {
  class NoHandle : public ObjectListener {
   public:
    bool isActive() override { return true; }
    uint64_t getHandle() override { return handle_; }  // constructed without one
    void signaled() override {}
  } object;
  notifier_.addObjectListener(&object);
  testsupport::FdCapture err;
  notifier_.notifySocketActivity(100, true, false);
  EXPECT_EQ(err.text(), "Wait failed: Bad file descriptor\n");
}

// ---- Windows --------------------------------------------------------------------------------------

TEST(WaitWindow, HiddenWindowIsMadeOnceAndDestroyedWithTheNotifier) {
  PollSpy spy;
  // Held by pointer so that the notifier can be destroyed in mid-test and its window looked up
  // afterwards.
  IdleNotifier *notifier = new IdleNotifier;
  notifier->notifySocketActivity(0, true, false);
  plat_window window = notifier->getSocketWindow();
  ASSERT_NE(window, IdleNotifier::kNoWindow);
  EXPECT_EQ(plat_window_exists(window), 1);
  notifier->notifySocketActivity(0, true, false);
  EXPECT_EQ(notifier->getSocketWindow(), window);
  delete notifier;
  EXPECT_EQ(plat_window_exists(window), 0);
}

TEST(WaitWindow, NoWindowEndsTheProcess) {
  PollSpy spy;
  // Replaces window creation with one that yields no window. EXPECT_EXIT runs its statement in a
  // child process, so this process lives on and has to put the table back at the end.
  plat_msgqueue_table()->window_create = [](plat_window_proc) -> plat_window { return 0; };
  IdleNotifier notifier;
  EXPECT_EXIT(notifier.notifySocketActivity(0, true, false), ExitedWithCode(1),
              HasSubstr("Assertion (_sockwin != NULL) failed in '../src/shared/libcxxutil/ut_idle' on line 1449"));
  plat_msgqueue_reset();
}

TEST(WaitWindow, SecondWindowOfItsOwnEndsTheProcess) {
  PollSpy spy;
  IdleNotifier notifier;
  notifier.notifySocketActivity(0, true, false);
  // Makes the notifier forget the hidden window it made in the first call. The next call would
  // need to make another, and that ends the process.
  notifier.setSocketWindow(IdleNotifier::kNoWindow);
  EXPECT_EXIT(notifier.notifySocketActivity(0, true, false), ExitedWithCode(1),
              HasSubstr("Assertion (_created_sockwin == (HWND)0xffffffff) failed in "
                        "'../src/shared/libcxxutil/ut_idle' on line 1450"));
}

// Whether a socket is non-blocking shows whether it was really selected: arming switches the mode
// on. The idle listener gets its selected flag while its socket stays blocking.
TEST(WaitWindow, CallersWindowSelectsOnlyListenersNotYetSelected) {
  PollSpy spy;
  g_callbacks.clear();
  IdleNotifier *notifier = new IdleNotifier;
  SocketPair first, second;
  FakeSocketListener a("a", first.fd[0]), b("b", second.fd[0]), idle("idle", second.fd[1]);
  a.read = true;
  b.write = true;
  notifier->addSocketListener(&a);
  notifier->addSocketListener(&idle);  // wants nothing: selected without a call
  plat_window mine = plat_window_create(nullptr);
  notifier->setSocketWindow(mine);
  EXPECT_EQ(notifier->getSocketWindow(), mine);
  EXPECT_EQ(plat_socket_is_nonblocking(first.fd[0]), 1);
  EXPECT_EQ(plat_socket_is_nonblocking(second.fd[1]), 0);
  const ListenerTable<SocketListener, 4> &t = notifier->socketTable();
  EXPECT_EQ(t.flags[IdleNotifier::kSelected][0], 1);
  EXPECT_EQ(t.flags[IdleNotifier::kSelected][1], 1);

  // Switching the mode back by hand leaves a mark. If the second setSocketWindow selected this
  // socket again, it would turn non-blocking once more.
  plat_socket_set_nonblocking(first.fd[0], 0);
  notifier->addSocketListener(&b);
  notifier->setSocketWindow(mine);
  EXPECT_EQ(plat_socket_is_nonblocking(first.fd[0]), 0);  // left alone
  EXPECT_EQ(plat_socket_is_nonblocking(second.fd[0]), 1);

  // Waits arm the sockets on the caller's window with the usual message.
  notifier->setMessageCallback(recordingCallback);
  notifier->notifySocketActivity(100, true, false);
  EXPECT_THAT(b.handled, ElementsAre("write"));
  EXPECT_THAT(g_callbacks, ElementsAre(mine));
  // The recording callback left the notification in the queue. There is one, for the writable
  // socket, since nothing was sent to the socket that wants to read.
  std::vector<plat_message> queued = drainQueue();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].window, mine);
  EXPECT_EQ(queued[0].message, IdleNotifier::kSocketMessage);
  EXPECT_EQ(queued[0].wparam, static_cast<uint64_t>(second.fd[0]));
  EXPECT_EQ(queued[0].lparam, PLAT_FD_WRITE);

  // The caller's window outlives the notifier.
  delete notifier;
  EXPECT_EQ(plat_window_exists(mine), 1);
  plat_window_destroy(mine);
}

TEST(WaitWindow, WaitPumpsTheSocketWindowAndTheTimerWindows) {
  PollSpy spy;
  g_dispatched.clear();
  IdleNotifier notifier;
  plat_window sockwin = plat_window_create(recordingProc);
  plat_window timers = plat_window_create(recordingProc);
  notifier.setSocketWindow(sockwin);
  notifier.addTimerWindow(timers);
  // Adding the window again must not register it twice, because the single removeTimerWindow
  // further down has to stop its pumping.
  notifier.addTimerWindow(timers);
  // Four messages are queued and two reach recordingProc: the pump message on the socket window
  // and the timer message on the timer window. They are dispatched in that order, socket window
  // first.
  plat_post_message(sockwin, IdleNotifier::kSocketWindowPumpMessage, 0, 0);
  plat_post_message(sockwin, IdleNotifier::kSocketMessage, 0, 0);
  plat_post_message(timers, IdleNotifier::kTimerMessage, 0, 0);
  plat_post_message(timers, 0x5, 0, 0);
  notifier.notifySocketActivity(100, true, false);
  ASSERT_EQ(g_dispatched.size(), 2u);
  EXPECT_EQ(g_dispatched[0].window, sockwin);
  EXPECT_EQ(g_dispatched[0].message, IdleNotifier::kSocketWindowPumpMessage);
  EXPECT_EQ(g_dispatched[1].window, timers);
  EXPECT_EQ(g_dispatched[1].message, IdleNotifier::kTimerMessage);
  // The socket notification was drained by the default callback; other
  // messages stay for their owner.
  std::vector<plat_message> left = drainQueue();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].message, 0x5u);

  notifier.removeTimerWindow(timers);
  plat_post_message(timers, IdleNotifier::kTimerMessage, 0, 0);
  notifier.notifySocketActivity(100, true, false);
  // The count is still 2, so the timer message posted after the removal was not dispatched.
  EXPECT_EQ(g_dispatched.size(), 2u);
  plat_window_destroy(sockwin);
  plat_window_destroy(timers);
}

// The third argument numbers the messages from 1 to 4. Numbers 1 and 4 match both window and
// message and are removed. Number 2 has another message and number 3 another window, so they stay,
// in order.
TEST(WaitWindow, DrainRemovesOnlyTheWindowsSocketMessages) {
  plat_window a = plat_window_create(nullptr);
  plat_window b = plat_window_create(nullptr);
  plat_post_message(a, IdleNotifier::kSocketMessage, 1, 0);
  plat_post_message(a, IdleNotifier::kTimerMessage, 2, 0);
  plat_post_message(b, IdleNotifier::kSocketMessage, 3, 0);
  plat_post_message(a, IdleNotifier::kSocketMessage, 4, 0);
  EXPECT_EQ(drainSocketMessages(a), 0);
  std::vector<plat_message> left = drainQueue();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].wparam, 2u);
  EXPECT_EQ(left[1].wparam, 3u);
  EXPECT_EQ(socketWindowProc(a, 0x400, 0, 0), 0);
  plat_window_destroy(a);
  plat_window_destroy(b);
}

// ---- Waiting for an asynchronous listener ---------------------------------------------------------

struct AsyncScript {
  IdleNotifier *notifier;
  std::vector<uint64_t> keys;  // signalled one per completion, each queueing the next
  size_t next = 0;
  AsyncListener *remove = nullptr;  // removed instead, when set
};
// Global because a completion routine is a plain function. SetUp points it at the current test's
// notifier and clears any removal left by an earlier test.
AsyncScript g_script;

// Queues its successor after its own signal, so each key arrives in a separate completion. With
// keys {2, 1} the first run signals 2 and queues another, and the second signals 1 and stops. In
// removal mode it returns before touching the keys, which may be empty.
void runScript(void *) {
  if (g_script.remove) {
    g_script.notifier->removeAsyncListener(g_script.remove);
    return;
  }
  g_script.notifier->signalAsyncListener(g_script.keys[g_script.next++], 0);
  if (g_script.next < g_script.keys.size()) plat_queue_completion(plat_thread_queue(), runScript, nullptr);
}

// The other listener is added first, so it has index 0 and key 2, while the awaited one has index
// 1 and key 1. The fixture holds no poll spy, so tests that must prove no wait took place create
// their own.
class AsyncWaitTest : public testing::Test {
 protected:
  void SetUp() override {
    journal().clear();
    g_script = AsyncScript{&notifier_, {}, 0, nullptr};
    notifier_.addAsyncListener(&other_);
    notifier_.addAsyncListener(&awaited_);
  }
  // The keys must be in place before the completion is queued, and there must be at least one,
  // because the first run reads keys[0] without a check.
  void start(std::vector<uint64_t> keys) {
    g_script.keys = std::move(keys);
    ASSERT_EQ(plat_queue_completion(plat_thread_queue(), runScript, nullptr), 0);
  }
  IdleNotifier notifier_;
  FakeAsyncListener other_{2, 20, "other"};
  FakeAsyncListener awaited_{1, 10, "awaited"};
};

// Key 2 wakes the wait first; the other listener runs and waiting goes on. Key 1 then ends it. The
// awaited signal is used up without running the listener, so the final dispatch finds nothing to
// do.
TEST_F(AsyncWaitTest, WaitRunsOthersMeanwhileButNotTheAwaitedOne) {
  start({2, 1});  // two completions, two wakes
  notifier_.waitForAsyncListener(&awaited_);
  EXPECT_THAT(journal(), ElementsAre("other.ready"));
  EXPECT_EQ(notifier_.asyncTable().flags[IdleNotifier::kSignaled][1], 0);
  EXPECT_FALSE(notifier_.dispatchObjectActivity());
}

// The same script with the roles swapped: the awaited listener runs inside the wait, and the
// signal for key 2 is kept instead of served.
TEST_F(AsyncWaitTest, WaitAndRunRunsOnlyTheAwaitedOne) {
  start({2, 1});
  notifier_.waitForAsyncListenerAndRun(&awaited_);
  EXPECT_THAT(journal(), ElementsAre("awaited.ready"));
  // The other keeps its signal for the next dispatch.
  EXPECT_TRUE(notifier_.dispatchObjectActivity());
  EXPECT_THAT(journal(), ElementsAre("awaited.ready", "other.ready"));
}

// A signal given before the wait satisfies it without a poll. It is consumed all the same, and
// running the listener is left to the caller.
TEST_F(AsyncWaitTest, AlreadySignalledListenerIsNotWaitedFor) {
  PollSpy spy;
  notifier_.signalAsyncListener(1, 0);
  notifier_.waitForAsyncListener(&awaited_);
  EXPECT_TRUE(spy.log.calls.empty());
  EXPECT_EQ(notifier_.asyncTable().flags[IdleNotifier::kSignaled][1], 0);
  EXPECT_EQ(awaited_.ready_runs, 0);
}

// Nothing could signal a listener that is not in the table, so waiting for one would have no end.
TEST_F(AsyncWaitTest, UnregisteredOrNullListenerReturnsAtOnce) {
  PollSpy spy;
  FakeAsyncListener stranger(9, 90);
  notifier_.waitForAsyncListener(&stranger);
  notifier_.waitForAsyncListenerAndRun(&stranger);
  notifier_.waitForAsyncListener(nullptr);
  notifier_.waitForAsyncListenerAndRun(nullptr);
  EXPECT_TRUE(spy.log.calls.empty());
}

// The wait must notice that its listener has left the table, since no signal can come any more.
// The listener is added back to check the variant that runs it, which must return without running
// a removed listener.
TEST_F(AsyncWaitTest, ListenerRemovedWhileAwaitedEndsTheWait) {
  g_script.remove = &awaited_;
  ASSERT_EQ(plat_queue_completion(plat_thread_queue(), runScript, nullptr), 0);
  notifier_.waitForAsyncListener(&awaited_);
  ASSERT_EQ(plat_queue_completion(plat_thread_queue(), runScript, nullptr), 0);
  notifier_.addAsyncListener(&awaited_);
  notifier_.waitForAsyncListenerAndRun(&awaited_);
  EXPECT_EQ(awaited_.ready_runs, 0);
}

}  // namespace
