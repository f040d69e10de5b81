// The readiness-wait primitives: poll through its table, event descriptors,
// and a socket's blocking mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/event.h"
#include "platform/poll.h"
#include "platform/socket.h"
#include "support/socket_pair.h"

namespace {

using testsupport::SocketPair;

// The poll table holds a plain function that can't carry state, so the recorder reaches the
// running test's vector through this pointer. It must be set before recordingPoll is installed.
std::vector<int> *g_timeouts = nullptr;
int recordingPoll(plat_pollfd *fds, uint32_t n, int timeout_ms) {
  (void)fds;
  (void)n;
  g_timeouts->push_back(timeout_ms);
  return 0;
}

TEST(PlatPoll, ReportsReadableAndWritableDescriptors) {
  SocketPair p;
  ASSERT_EQ(::write(p.fd[1], "x", 1), 1);
  // The byte written to fd[1] arrives at fd[0]. Each entry has one event ready, and the result 2
  // counts entries, not event bits.
  plat_pollfd fds[2] = {{p.fd[0], PLAT_POLLIN, 0}, {p.fd[1], PLAT_POLLIN | PLAT_POLLOUT, 0}};
  EXPECT_EQ(plat_poll(fds, 2, 0), 2);
  EXPECT_EQ(fds[0].revents, PLAT_POLLIN);
  EXPECT_EQ(fds[1].revents, PLAT_POLLOUT);  // nothing to read on the writer's end
}

TEST(PlatPoll, NegativeDescriptorIsLeftOut) {
  // revents starts at 7, so the 0 expected below shows that the call overwrites it even for a
  // skipped entry.
  plat_pollfd fds[1] = {{-1, PLAT_POLLIN, 7}};
  EXPECT_EQ(plat_poll(fds, 1, 0), 0);
  EXPECT_EQ(fds[0].revents, 0);
}

TEST(PlatPoll, ClosedDescriptorIsReportedInvalid) {
  int fd = plat_event_open();
  ASSERT_GE(fd, 0);
  ASSERT_EQ(plat_event_close(fd), 0);
  // Nothing is opened between the close and the poll, so the number still names no descriptor.
  // PLAT_POLLNVAL comes back although only PLAT_POLLIN was asked for, and the entry counts in the
  // result.
  plat_pollfd fds[1] = {{fd, PLAT_POLLIN, 0}};
  EXPECT_EQ(plat_poll(fds, 1, 0), 1);
  EXPECT_EQ(fds[0].revents, PLAT_POLLNVAL);
}

TEST(PlatPoll, TableReplacementSeesEveryCallUntilReset) {
  std::vector<int> timeouts;
  g_timeouts = &timeouts;
  plat_poll_table()->poll = recordingPoll;
  EXPECT_EQ(plat_poll(nullptr, 0, 250), 0);
  EXPECT_EQ(plat_poll(nullptr, 0, -1), 0);
  // The reset comes before the third poll, so its timeout 0 stays out of the list, and before
  // g_timeouts is nulled, since recordingPoll dereferences it unchecked.
  plat_poll_reset();
  plat_pollfd none[1] = {{-1, 0, 0}};
  EXPECT_EQ(plat_poll(none, 1, 0), 0);
  EXPECT_EQ(timeouts, (std::vector<int>{250, -1}));
  g_timeouts = nullptr;
}

TEST(PlatEvent, StaysSignalledUntilClearedHoweverOftenSignalled) {
  int e = plat_event_open();
  ASSERT_GE(e, 0);
  EXPECT_EQ(plat_event_is_signaled(e), 0);
  EXPECT_EQ(plat_event_signal(e), 0);
  // Signals don't add up: after two of them a single clear is enough to make the event read 0.
  EXPECT_EQ(plat_event_signal(e), 0);
  EXPECT_EQ(plat_event_is_signaled(e), 1);
  plat_pollfd fds[1] = {{e, PLAT_POLLIN, 0}};
  EXPECT_EQ(plat_poll(fds, 1, 0), 1);
  EXPECT_EQ(plat_event_clear(e), 0);
  EXPECT_EQ(plat_event_is_signaled(e), 0);
  EXPECT_EQ(plat_event_clear(e), 0);  // clearing a clear event changes nothing
  EXPECT_EQ(plat_event_is_signaled(e), 0);
  EXPECT_EQ(plat_event_close(e), 0);
}

TEST(PlatEvent, IsNotInheritedByChildren) {
  int e = plat_event_open();
  ASSERT_GE(e, 0);
  EXPECT_TRUE(::fcntl(e, F_GETFD) & FD_CLOEXEC);
  plat_event_close(e);
}

TEST(PlatEvent, CallsOnAClosedDescriptorFailWithEbadf) {
  int e = plat_event_open();
  ASSERT_GE(e, 0);
  plat_event_close(e);
  // Zeroed before each call, so that the EBADF seen afterwards was set by that call and not left
  // by an earlier one.
  errno = 0;
  EXPECT_EQ(plat_event_signal(e), -1);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(plat_event_is_signaled(e), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(PlatEvent, OpenFailsThroughTheTable) {
  // A lambda without captures converts to the plain function pointer the table holds. It mimics a
  // process that has run out of descriptors.
  plat_event_table()->open = [] {
    errno = EMFILE;
    return -1;
  };
  errno = 0;
  EXPECT_EQ(plat_event_open(), -1);
  EXPECT_EQ(errno, EMFILE);
  // Without this reset the open below, and those of later tests in the process, would keep failing
  // with EMFILE.
  plat_event_reset();
  int e = plat_event_open();
  EXPECT_GE(e, 0);
  plat_event_close(e);
}

TEST(PlatSocket, BlockingModeSwitchesBothWays) {
  SocketPair p;
  EXPECT_EQ(plat_socket_is_nonblocking(p.fd[0]), 0);
  EXPECT_EQ(plat_socket_set_nonblocking(p.fd[0], 1), 0);
  EXPECT_EQ(plat_socket_is_nonblocking(p.fd[0]), 1);
  char c;
  errno = 0;
  // Nothing was written to the pair, so in blocking mode this read would hang the test instead of
  // returning.
  EXPECT_EQ(::read(p.fd[0], &c, 1), -1);  // would block: answered at once
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(plat_socket_set_nonblocking(p.fd[0], 0), 0);
  EXPECT_EQ(plat_socket_is_nonblocking(p.fd[0]), 0);
}

TEST(PlatSocket, BadDescriptorFails) {
  errno = 0;
  EXPECT_EQ(plat_socket_set_nonblocking(-1, 1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(plat_socket_is_nonblocking(-1), -1);
}

}  // namespace
