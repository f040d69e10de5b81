// The parent's end of one pipe to a child process.
//
// A handle wraps one descriptor (on this platform the operating system's
// handle and the C run-time descriptor are the same number). It closes the
// descriptor when destroyed unless it is borrowed, and remembers when a read
// or a write has failed, after which it refuses both. Reads and writes are
// single system calls: on a descriptor switched to non-blocking they take
// what the pipe holds or has room for now, and answer 0 bytes when that is
// nothing.
#pragma once

#include <cstdint>

class UTHandle {
 public:
  // From a descriptor (-1: none).
  UTHandle(int descriptor, bool borrowed);
  // From an operating-system handle (-1: none); here the handle is the
  // descriptor.
  UTHandle(int64_t osHandle, bool borrowed);
  ~UTHandle();
  UTHandle(const UTHandle &) = delete;
  UTHandle &operator=(const UTHandle &) = delete;

  // True until a read or write has failed or markClosed.
  bool isOpen() const { return _open; }
  // True when bytes wait to be read, the writing side has gone (a read
  // would see the end), or the descriptor cannot be looked at.
  bool hasInputOrBroken() const;
  // Reads at most size - 1 bytes and puts a NUL after them; *n receives the
  // count (0 when a non-blocking pipe holds nothing now). False at once when
  // not open; a read that fails or finds the end of the stream marks the
  // handle closed and answers false.
  bool read(int *n, void *buffer, int size);
  // Writes up to count bytes; *n receives how many were taken (0 when a
  // non-blocking pipe is full). False when not open; a failed write (the
  // reader gone included) marks the handle closed and answers false.
  bool write(int *n, const void *bytes, int count);

  int descriptor() const { return _descriptor; }
  int64_t osHandle() const { return _os_handle; }
  void markClosed() { _open = false; }
  void setBorrowed() { _borrowed = true; }

 private:
  int _descriptor = -1;
  bool _borrowed = false;
  bool _open = true;
  int64_t _os_handle = -1;
};
