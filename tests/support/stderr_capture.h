// Captures what is written to a descriptor (standard error by default) into
// a temporary file for the lifetime of the object, flushing the C streams at
// both ends so that buffered text lands where it was written.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace testsupport {

class FdCapture {
 public:
  explicit FdCapture(int fd = 2) : fd_(fd) {
    fflush(stdout);
    fflush(stderr);
    char name[] = "/tmp/qvrcapture_XXXXXX";
    file_ = mkstemp(name);
    unlink(name);
    saved_ = dup(fd_);
    dup2(file_, fd_);
  }
  ~FdCapture() { stop(); }
  FdCapture(const FdCapture &) = delete;
  FdCapture &operator=(const FdCapture &) = delete;

  // Ends the capture (once) and returns everything written meanwhile.
  std::string text() {
    stop();
    return text_;
  }

 private:
  void stop() {
    if (saved_ < 0) return;
    fflush(stdout);
    fflush(stderr);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
    lseek(file_, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(file_, buf, sizeof buf)) > 0) text_.append(buf, static_cast<size_t>(n));
    close(file_);
  }

  int fd_;
  int file_ = -1;
  int saved_ = -1;
  std::string text_;
};

}  // namespace testsupport
