// Both ends of a connected local stream socket pair, for tests of the waits
// on sockets; the ends still open are closed at the end.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace testsupport {

class SocketPair {
 public:
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~SocketPair() { closeAll(); }
  SocketPair(const SocketPair &) = delete;
  SocketPair &operator=(const SocketPair &) = delete;

  // Writes text into end 1, so that end 0 becomes readable.
  void send(const char *text) { EXPECT_GT(::write(fd[1], text, strlen(text)), 0); }
  void closeEnd(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
  void closeAll() {
    closeEnd(0);
    closeEnd(1);
  }

  int fd[2] = {-1, -1};
};

}  // namespace testsupport
