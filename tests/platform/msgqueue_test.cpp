// Thread message queues, windows, socket notification, queued completions
// and the message wait.
#include "platform/msgqueue.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/poll.h"
#include "platform/socket.h"
#include "support/socket_pair.h"

namespace {

using testsupport::SocketPair;

// Drives thread message queues and the wait built on them. Posts fill the queue of the window's
// thread, plat_msg_wait reports signalled descriptors, new input or completions, and drainAll
// empties the queue so that a test can count what arrived. Queue, tables and g_dispatched outlive
// a test and no fixture restores them, so tests clear what they read, put back what they replaced
// and destroy their windows. A limit of 0 looks once without sleeping; with PLAT_INFINITE a missed
// wake-up shows as a hang.
struct Dispatched {
  plat_window window;
  uint32_t message;
  uint64_t wparam;
  int64_t lparam;
};
std::vector<Dispatched> g_dispatched;

// Answers 42 so that a dispatch that reached this procedure can be told from the 0 given for a
// window without one.
int64_t recordingProc(plat_window window, uint32_t message, uint64_t wparam, int64_t lparam) {
  g_dispatched.push_back({window, message, wparam, lparam});
  return 42;
}

// Every message of the calling thread's queue, removed.
std::vector<plat_message> drainAll() {
  std::vector<plat_message> out;
  // Window 0 with the range 0 to 0 means no filter. The last argument 1 removes what is found;
  // without it the loop would find the same message for ever.
  plat_message m;
  while (plat_peek_message(&m, 0, 0, 0, 1)) out.push_back(m);
  return out;
}

int g_poll_calls = 0;
// Counts a poll and passes it to the real one. The table is reset for the inner call, because
// plat_poll goes through that table and would otherwise come back here without end. Afterwards the
// counter is put in again, so a second poll within the same wait would be counted too.
int countingPoll(plat_pollfd *fds, uint32_t n, int timeout_ms) {
  ++g_poll_calls;
  plat_poll_reset();
  int r = plat_poll(fds, n, timeout_ms);
  plat_poll_table()->poll = countingPoll;
  return r;
}

TEST(PlatMessages, PeekFiltersByWindowAndRangeAndKeepsOrder) {
  plat_window a = plat_window_create(nullptr);
  plat_window b = plat_window_create(nullptr);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  ASSERT_NE(a, b);
  // wparam tells the four posts apart: 1, 3 and 4 go to a, 2 goes to b, and 3 alone carries 0x113.
  // Peeking for 0x113 first therefore has to step over 1, and removing 3 must leave 1 ahead of 4.
  ASSERT_EQ(plat_post_message(a, 0x400, 1, 10), 0);
  ASSERT_EQ(plat_post_message(b, 0x400, 2, 20), 0);
  ASSERT_EQ(plat_post_message(a, 0x113, 3, 30), 0);
  ASSERT_EQ(plat_post_message(a, 0x400, 4, 40), 0);

  plat_message m{};
  // Without removing, the same message is found again.
  ASSERT_EQ(plat_peek_message(&m, a, 0x113, 0x113, 0), 1);
  EXPECT_EQ(m.wparam, 3u);
  ASSERT_EQ(plat_peek_message(&m, a, 0x113, 0x113, 1), 1);
  EXPECT_EQ(m.wparam, 3u);
  EXPECT_EQ(plat_peek_message(&m, a, 0x113, 0x113, 1), 0);

  ASSERT_EQ(plat_peek_message(&m, a, 0x400, 0x400, 1), 1);
  EXPECT_EQ(m.wparam, 1u);
  EXPECT_EQ(m.lparam, 10);
  ASSERT_EQ(plat_peek_message(&m, a, 0x400, 0x400, 1), 1);
  EXPECT_EQ(m.wparam, 4u);
  EXPECT_EQ(plat_peek_message(&m, a, 0x400, 0x400, 1), 0);
  // b's message stays for b.
  std::vector<plat_message> rest = drainAll();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].window, b);
  plat_window_destroy(a);
  plat_window_destroy(b);
}

TEST(PlatMessages, DispatchCallsTheWindowProcedure) {
  g_dispatched.clear();
  plat_window w = plat_window_create(recordingProc);
  // Built by hand and never queued, so the dispatch has to work from the fields of the message
  // alone.
  plat_message m{w, 0x3E0, 7, -8};
  EXPECT_EQ(plat_dispatch_message(&m), 42);
  ASSERT_EQ(g_dispatched.size(), 1u);
  EXPECT_EQ(g_dispatched[0].window, w);
  EXPECT_EQ(g_dispatched[0].message, 0x3E0u);
  EXPECT_EQ(g_dispatched[0].wparam, 7u);
  EXPECT_EQ(g_dispatched[0].lparam, -8);
  // A window without a procedure of its own answers 0.
  plat_window plain = plat_window_create(nullptr);
  plat_message p{plain, 5, 0, 0};
  EXPECT_EQ(plat_dispatch_message(&p), 0);
  plat_window_destroy(w);
  plat_window_destroy(plain);
  EXPECT_EQ(plat_dispatch_message(&m), 0);  // gone
  EXPECT_EQ(g_dispatched.size(), 1u);
}

TEST(PlatMessages, DestroyedWindowTakesItsMessagesAndRefusesPosts) {
  plat_window w = plat_window_create(nullptr);
  plat_window keep = plat_window_create(nullptr);
  // Both windows share this thread's queue, so destroying w must pick out its message and leave
  // the one for keep.
  plat_post_message(w, 1, 0, 0);
  plat_post_message(keep, 2, 0, 0);
  EXPECT_EQ(plat_window_exists(w), 1);
  EXPECT_EQ(plat_window_destroy(w), 0);
  EXPECT_EQ(plat_window_exists(w), 0);
  errno = 0;
  EXPECT_EQ(plat_window_destroy(w), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(plat_post_message(w, 1, 0, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  std::vector<plat_message> rest = drainAll();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].window, keep);
  plat_window_destroy(keep);
}

TEST(PlatMessages, WindowCreationFailsThroughTheTable) {
  plat_msgqueue_table()->window_create = [](plat_window_proc) -> plat_window {
    errno = ENOMEM;
    return 0;
  };
  EXPECT_EQ(plat_window_create(nullptr), 0u);
  // Put back before the next creation, which needs the real entry; 0 is the failure value, so the
  // window made then must differ from it.
  plat_msgqueue_reset();
  plat_window w = plat_window_create(nullptr);
  EXPECT_NE(w, 0u);
  plat_window_destroy(w);
}

TEST(PlatMsgWait, TimesOutWithNothingToWaitFor) {
  EXPECT_EQ(plat_msg_wait(0, nullptr, 0, PLAT_QS_ALLINPUT, 1), PLAT_WAIT_TIMEOUT);
  // With no descriptors, no wake mask and no completions allowed, the time limit is the one thing
  // that can end this wait.
  EXPECT_EQ(plat_msg_wait(0, nullptr, 1, 0, 0), PLAT_WAIT_TIMEOUT);
}

TEST(PlatMsgWait, FirstSignalledDescriptorWins) {
  int e[3] = {plat_event_open(), plat_event_open(), plat_event_open()};
  plat_event_signal(e[1]);
  plat_event_signal(e[2]);
  EXPECT_EQ(plat_msg_wait(3, e, PLAT_INFINITE, PLAT_QS_ALLINPUT, 1), PLAT_WAIT_OBJECT_0 + 1);
  // An event stays signalled: the same answer until it is cleared.
  EXPECT_EQ(plat_msg_wait(3, e, PLAT_INFINITE, 0, 0), PLAT_WAIT_OBJECT_0 + 1);
  // The lowest signalled index wins, so e[2] is not reported until e[1] is cleared. A descriptor
  // left signalled hides those after it.
  plat_event_clear(e[1]);
  EXPECT_EQ(plat_msg_wait(3, e, PLAT_INFINITE, 0, 0), PLAT_WAIT_OBJECT_0 + 2);
  for (int f : e) plat_event_close(f);
}

TEST(PlatMsgWait, ManyDescriptorsAreWaitedOnTogether) {
  std::vector<int> e;
  for (int i = 0; i < 40; ++i) e.push_back(plat_event_open());
  plat_event_signal(e[34]);
  EXPECT_EQ(plat_msg_wait(40, e.data(), PLAT_INFINITE, PLAT_QS_ALLINPUT, 1), PLAT_WAIT_OBJECT_0 + 34);
  static int runs;
  // The initial value of a static is set once, so the count is cleared here for the case that the
  // test is repeated in one process.
  runs = 0;
  plat_event_clear(e[34]);
  // With e[34] cleared nothing but this completion can end the infinite wait, so 40 idle
  // descriptors must not keep it from being noticed.
  plat_queue_completion(
      plat_thread_queue(), [](void *) { ++runs; }, nullptr);
  EXPECT_EQ(plat_msg_wait(40, e.data(), PLAT_INFINITE, PLAT_QS_ALLINPUT, 1), PLAT_WAIT_IO_COMPLETION);
  EXPECT_EQ(runs, 1);
  for (int f : e) plat_event_close(f);
}

TEST(PlatMsgWait, BadDescriptorsFail) {
  // The thread's queue first, so that its descriptors do not take the number
  // closed below.
  ASSERT_NE(plat_thread_queue(), 0u);
  int closed = plat_event_open();
  plat_event_close(closed);
  errno = 0;
  EXPECT_EQ(plat_msg_wait(1, &closed, 0, 0, 0), PLAT_WAIT_FAILED);
  EXPECT_EQ(errno, EBADF);
  // poll skips negative descriptors, so a wait that simply passed -1 on would report a time-out.
  // It has to be refused separately from the closed number above.
  int negative = -1;
  errno = 0;
  EXPECT_EQ(plat_msg_wait(1, &negative, 0, 0, 0), PLAT_WAIT_FAILED);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  // A missing array is an error because the count is 2; with a count of 0 the other tests pass
  // nullptr freely.
  EXPECT_EQ(plat_msg_wait(2, nullptr, 0, 0, 0), PLAT_WAIT_FAILED);
  EXPECT_EQ(errno, EINVAL);
}

TEST(PlatMsgWait, PostedInputEndsTheWaitOnceThenCountsAsSeen) {
  plat_window w = plat_window_create(nullptr);
  int e = plat_event_open();
  plat_post_message(w, 0x400, 0, 0);
  // New input is reported as the index just past the last descriptor: 1 with one descriptor here,
  // 0 in the waits that pass none.
  EXPECT_EQ(plat_msg_wait(1, &e, PLAT_INFINITE, PLAT_QS_ALLINPUT, 1), 1u);
  // The message is still queued but no longer new.
  EXPECT_EQ(plat_msg_wait(1, &e, 0, PLAT_QS_ALLINPUT, 1), PLAT_WAIT_TIMEOUT);
  // Without a wake mask input does not count at all.
  plat_post_message(w, 0x400, 0, 0);
  EXPECT_EQ(plat_msg_wait(1, &e, 0, 0, 1), PLAT_WAIT_TIMEOUT);
  // Peeking looks at the input, too.
  plat_message m;
  // Nothing matches the range, yet the look alone marks the second post as seen, so the next wait
  // times out. Both messages are still queued for drainAll.
  EXPECT_EQ(plat_peek_message(&m, w, 0x113, 0x113, 0), 0);
  EXPECT_EQ(plat_msg_wait(1, &e, 0, PLAT_QS_ALLINPUT, 1), PLAT_WAIT_TIMEOUT);
  EXPECT_EQ(drainAll().size(), 2u);
  plat_event_close(e);
  plat_window_destroy(w);
}

TEST(PlatMsgWait, PostFromAnotherThreadWakesAWaitWithoutLimit) {
  plat_window w = plat_window_create(nullptr);
  // The poster starts from inside the wait, so the wait is under way.
  static plat_window s_target;
  static std::thread *s_poster;
  s_target = w;
  // The real poll is put back first, so that the call at the end does not land in this lambda
  // again. The post may arrive before or during that poll, and the wait has to notice it either
  // way.
  plat_poll_table()->poll = [](plat_pollfd *fds, uint32_t n, int timeout_ms) {
    plat_poll_reset();
    s_poster = new std::thread([] { plat_post_message(s_target, 0x400, 9, 0); });
    return plat_poll(fds, n, timeout_ms);
  };
  EXPECT_EQ(plat_msg_wait(0, nullptr, PLAT_INFINITE, PLAT_QS_ALLINPUT, 0), 0u);
  // Destroying a std::thread that is still joinable ends the program, so the join comes before the
  // delete.
  s_poster->join();
  delete s_poster;
  std::vector<plat_message> got = drainAll();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].wparam, 9u);
  plat_window_destroy(w);
}

TEST(PlatMsgWait, CompletionsRunOnlyInAlertableWaits) {
  static int runs;
  runs = 0;
  uint64_t self = plat_thread_queue();
  ASSERT_NE(self, 0u);
  static int three = 3;
  ASSERT_EQ(plat_queue_completion(
                self, [](void *arg) { runs += *static_cast<int *>(arg); }, &three),
            0);
  // The last argument 0 keeps this wait from running completions, so it times out and leaves the
  // completion queued. The next wait passes 1 and runs it, which takes runs from 0 to 3, and the
  // one after that finds nothing left.
  EXPECT_EQ(plat_msg_wait(0, nullptr, 0, PLAT_QS_ALLINPUT, 0), PLAT_WAIT_TIMEOUT);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(plat_msg_wait(0, nullptr, PLAT_INFINITE, 0, 1), PLAT_WAIT_IO_COMPLETION);
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(plat_msg_wait(0, nullptr, 0, 0, 1), PLAT_WAIT_TIMEOUT);
  EXPECT_EQ(runs, 3);
}

TEST(PlatMsgWait, SignalledDescriptorGoesBeforeCompletions) {
  static int runs;
  runs = 0;
  int e = plat_event_open();
  plat_event_signal(e);
  plat_queue_completion(
      plat_thread_queue(), [](void *) { ++runs; }, nullptr);
  // The event is answered first, but the completion is not lost: runs stays 0 until e is cleared,
  // and the second wait then runs it.
  EXPECT_EQ(plat_msg_wait(1, &e, 0, 0, 1), PLAT_WAIT_OBJECT_0);
  EXPECT_EQ(runs, 0);
  plat_event_clear(e);
  EXPECT_EQ(plat_msg_wait(1, &e, 0, 0, 1), PLAT_WAIT_IO_COMPLETION);
  EXPECT_EQ(runs, 1);
  plat_event_close(e);
}

TEST(PlatMsgWait, CompletionQueuedFromAnotherThreadRunsHere) {
  static std::thread::id ran_on;
  uint64_t self = plat_thread_queue();
  std::thread other([self] {
    plat_queue_completion(
        self, [](void *) { ran_on = std::this_thread::get_id(); }, nullptr);
  });
  // After the join the completion is certainly queued. It then runs inside the wait on this
  // thread, so ran_on is written and read by the same thread and needs no lock.
  other.join();
  EXPECT_EQ(plat_msg_wait(0, nullptr, PLAT_INFINITE, 0, 1), PLAT_WAIT_IO_COMPLETION);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(PlatMsgWait, CompletionForAnEndedThreadIsRefused) {
  uint64_t ended = 0;
  std::thread t([&ended] { ended = plat_thread_queue(); });
  // The thread and its queue are gone after the join, so the identifier it left behind names
  // nothing. The join also puts the write of ended before the reads below.
  t.join();
  ASSERT_NE(ended, 0u);
  errno = 0;
  EXPECT_EQ(plat_queue_completion(
                ended, [](void *) {}, nullptr),
            -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(PlatMsgWait, SignalCutsABoundedWaitShort) {
  // An interrupted poll is reported as a time-out although the limit of 5000 has hardly begun, so
  // a caller must not take PLAT_WAIT_TIMEOUT as proof that the time has passed. Other failures are
  // not absorbed: ENOMEM below gives PLAT_WAIT_FAILED with errno kept.
  plat_poll_table()->poll = [](plat_pollfd *, uint32_t, int) {
    errno = EINTR;
    return -1;
  };
  EXPECT_EQ(plat_msg_wait(0, nullptr, 5000, PLAT_QS_ALLINPUT, 1), PLAT_WAIT_TIMEOUT);
  plat_poll_table()->poll = [](plat_pollfd *, uint32_t, int) {
    errno = ENOMEM;
    return -1;
  };
  errno = 0;
  EXPECT_EQ(plat_msg_wait(0, nullptr, 0, PLAT_QS_ALLINPUT, 1), PLAT_WAIT_FAILED);
  EXPECT_EQ(errno, ENOMEM);
  plat_poll_reset();
}

TEST(PlatSocketNotify, MakesTheSocketNonBlockingAndPostsEachConditionOncePerArming) {
  SocketPair p;
  plat_window w = plat_window_create(nullptr);
  ASSERT_EQ(plat_socket_notify(p.fd[0], w, 0x400, PLAT_FD_READ | PLAT_FD_CLOSE), 0);
  EXPECT_EQ(plat_socket_is_nonblocking(p.fd[0]), 1);
  // Nothing to read yet.
  EXPECT_EQ(plat_msg_wait(0, nullptr, 0, PLAT_QS_ALLINPUT, 1), PLAT_WAIT_TIMEOUT);

  ASSERT_EQ(::write(p.fd[1], "ab", 2), 2);
  EXPECT_EQ(plat_msg_wait(0, nullptr, PLAT_INFINITE, PLAT_QS_ALLINPUT, 1), 0u);
  std::vector<plat_message> got = drainAll();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].window, w);
  EXPECT_EQ(got[0].message, 0x400u);
  // The message carries the socket in wparam and the condition in lparam, so one window and
  // message number can serve several sockets.
  EXPECT_EQ(got[0].wparam, static_cast<uint64_t>(p.fd[0]));
  EXPECT_EQ(got[0].lparam, PLAT_FD_READ);

  // Still readable, but the condition was posted: no second message until
  // the socket is armed again.
  EXPECT_EQ(plat_msg_wait(0, nullptr, 0, PLAT_QS_ALLINPUT, 1), PLAT_WAIT_TIMEOUT);
  ASSERT_EQ(plat_socket_notify(p.fd[0], w, 0x400, PLAT_FD_READ | PLAT_FD_CLOSE), 0);
  // "ab" has not been read, so arming again is enough for another message without new data, and a
  // limit of 0 finds it.
  EXPECT_EQ(plat_msg_wait(0, nullptr, 0, PLAT_QS_ALLINPUT, 1), 0u);
  EXPECT_EQ(drainAll().size(), 1u);

  // The peer's close is a condition of its own.
  p.closeEnd(1);
  // The socket is still readable here, but reading was already posted since the last arming, so
  // the close arrives alone.
  EXPECT_EQ(plat_msg_wait(0, nullptr, PLAT_INFINITE, PLAT_QS_ALLINPUT, 1), 0u);
  got = drainAll();
  ASSERT_EQ(got.size(), 1u);
  // The condition sits in the low 16 bits, and the mask keeps whatever lies above them out of the
  // comparison.
  EXPECT_EQ(got[0].lparam & 0xFFFF, PLAT_FD_CLOSE);
  plat_window_destroy(w);
}

TEST(PlatSocketNotify, WriteAndAcceptConditions) {
  SocketPair p;
  plat_window w = plat_window_create(nullptr);
  // A fresh socket pair has room for writing, so the condition holds from the start and a limit of
  // 0 suffices.
  ASSERT_EQ(plat_socket_notify(p.fd[1], w, 0x8000, PLAT_FD_WRITE), 0);
  EXPECT_EQ(plat_msg_wait(0, nullptr, 0, PLAT_QS_ALLINPUT, 1), 0u);
  std::vector<plat_message> got = drainAll();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, 0x8000u);
  EXPECT_EQ(got[0].lparam, PLAT_FD_WRITE);

  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr sa{};
  sa.sa_family = AF_UNIX;  // autobind: an abstract name of the kernel's choosing
  // The length covers the family field alone, which is how Linux is asked for autobind. With a
  // longer length the zero bytes after it would count as an abstract name. getsockname then
  // fetches the chosen name for the connect.
  ASSERT_EQ(::bind(listener, &sa, sizeof(sa_family_t)), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len), 0);
  ASSERT_EQ(plat_socket_notify(listener, w, 0x400, PLAT_FD_READ | PLAT_FD_ACCEPT), 0);
  int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr *>(&addr), len), 0);
  EXPECT_EQ(plat_msg_wait(0, nullptr, PLAT_INFINITE, PLAT_QS_ALLINPUT, 1), 0u);
  got = drainAll();
  ASSERT_EQ(got.size(), 1u);
  // poll shows a waiting connection as plain readability, so the listener has to be told from a
  // data socket: PLAT_FD_READ was asked for too and must not be posted.
  EXPECT_EQ(got[0].lparam, PLAT_FD_ACCEPT);
  ::close(client);
  ::close(listener);
  plat_window_destroy(w);
}

TEST(PlatSocketNotify, EndingOrDestroyingStopsTheMessages) {
  SocketPair p;
  plat_window w = plat_window_create(nullptr);
  // Written before arming, so the socket is readable throughout and the silence below must come
  // from ending the notification or destroying the window, not from a lack of data.
  ASSERT_EQ(::write(p.fd[1], "x", 1), 1);
  ASSERT_EQ(plat_socket_notify(p.fd[0], w, 0x400, PLAT_FD_READ), 0);
  ASSERT_EQ(plat_socket_notify(p.fd[0], w, 0x400, 0), 0);
  EXPECT_EQ(plat_socket_is_nonblocking(p.fd[0]), 1);  // ending leaves the mode
  EXPECT_EQ(plat_msg_wait(0, nullptr, 0, PLAT_QS_ALLINPUT, 1), PLAT_WAIT_TIMEOUT);

  ASSERT_EQ(plat_socket_notify(p.fd[0], w, 0x400, PLAT_FD_READ), 0);
  plat_window_destroy(w);
  EXPECT_EQ(plat_msg_wait(0, nullptr, 0, PLAT_QS_ALLINPUT, 1), PLAT_WAIT_TIMEOUT);
  EXPECT_TRUE(drainAll().empty());
}

TEST(PlatSocketNotify, RefusesUnknownWindowsAndBadSockets) {
  SocketPair p;
  errno = 0;
  EXPECT_EQ(plat_socket_notify(p.fd[0], 0xFFFFFFFFu, 0x400, PLAT_FD_READ), -1);
  EXPECT_EQ(errno, EINVAL);
  // A refused call has to leave the socket as it was, still blocking.
  EXPECT_EQ(plat_socket_is_nonblocking(p.fd[0]), 0);
  plat_window w = plat_window_create(nullptr);
  errno = 0;
  EXPECT_EQ(plat_socket_notify(-1, w, 0x400, PLAT_FD_READ), -1);
  EXPECT_EQ(errno, EBADF);
  plat_window_destroy(w);
}

TEST(PlatSocketNotify, OnlyTheOwnersWaitPostsTheNotification) {
  SocketPair p;
  plat_window w = plat_window_create(nullptr);
  ASSERT_EQ(::write(p.fd[1], "x", 1), 1);
  ASSERT_EQ(plat_socket_notify(p.fd[0], w, 0x400, PLAT_FD_READ), 0);
  uint32_t other_result = 0;
  // The byte is readable during this wait as well, but the window belongs to the other thread. The
  // time-out here must not use the condition up, since the owner's wait below still has to post
  // it.
  std::thread other([&other_result] { other_result = plat_msg_wait(0, nullptr, 0, PLAT_QS_ALLINPUT, 1); });
  other.join();
  EXPECT_EQ(other_result, PLAT_WAIT_TIMEOUT);
  EXPECT_EQ(plat_msg_wait(0, nullptr, 0, PLAT_QS_ALLINPUT, 1), 0u);
  // The posted message was not drained; destroying its window takes it out of the queue, so it
  // does not reach the next test.
  plat_window_destroy(w);
}

TEST(PlatMsgWait, OnePollPerWait) {
  g_poll_calls = 0;
  plat_poll_table()->poll = countingPoll;
  int e = plat_event_open();
  // With a limit of 0 and nothing ready, a single poll has to cover both the descriptor and the
  // thread's queue.
  EXPECT_EQ(plat_msg_wait(1, &e, 0, PLAT_QS_ALLINPUT, 1), PLAT_WAIT_TIMEOUT);
  EXPECT_EQ(g_poll_calls, 1);
  plat_poll_reset();
  plat_event_close(e);
}

}  // namespace
