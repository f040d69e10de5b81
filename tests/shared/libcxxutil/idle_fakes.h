// Listeners and clocks for the idle-notifier tests: every listener records
// what the notifier asked and called, and may run an action from inside a
// handler; the tick source and the poll are injected through the platform
// tables.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/poll.h"
#include "shared/libcxxutil/ut_idle.h"

namespace idlefakes {

// What happened, in order, across all fakes of a test.
inline std::vector<std::string> &journal() {
  // One list for the whole process, so a test that checks it has to clear what earlier tests left
  // behind.
  static std::vector<std::string> j;
  return j;
}

inline int32_t &tick() {
  static int32_t t = 0;
  return t;
}
// The clock table takes a plain function without a context, which is why the tick is a global and
// not a member of FakeTicks.
inline int32_t fakeTick() { return tick(); }

// Injects the tick source for the lifetime of the object.
class FakeTicks {
 public:
  explicit FakeTicks(int32_t start = 1000) {
    tick() = start;
    plat_clock_table()->tick_ms = fakeTick;
  }
  // Resets the clock table for everyone. Two objects alive together would share one tick, and the
  // first to go would take the fake clock from the other.
  ~FakeTicks() { plat_clock_reset(); }
  // Adds as unsigned so that passing INT32_MAX wraps instead of being a signed overflow: INT32_MAX
  // plus 1 becomes INT32_MIN. The wrap test depends on this.
  void advance(int32_t ms) { tick() = static_cast<int32_t>(static_cast<uint32_t>(tick()) + static_cast<uint32_t>(ms)); }
  int32_t now() const { return tick(); }
};

class FakeIdler : public Idler {
 public:
  explicit FakeIdler(std::string name = "idler", bool restricted = false)
      : name(std::move(name)), restricted(restricted) {}
  void idle(IdleNotifier *notifier) override {
    ++runs;
    seen = notifier;
    journal().push_back(name);
    // Runs last, so the journal holds this idler ahead of anything the action itself causes.
    if (action) action();
  }
  bool wantsRestrictedIdle() override {
    // Counts the question, which lets a test prove that an unrestricted pass never puts it.
    ++asked;
    return restricted;
  }
  std::string name;
  bool restricted;
  int runs = 0;
  int asked = 0;
  IdleNotifier *seen = nullptr;
  std::function<void()> action;
};

class FakeTimer : public TimerListener {
 public:
  explicit FakeTimer(std::string name = "timer", bool in_retry = true) : name(std::move(name)), in_retry(in_retry) {}
  void timerExpired(int now) override {
    // Keeps the time the notifier passed in, not the tick read here, so a test can compare the
    // two.
    fired.push_back(now);
    journal().push_back(name);
    if (action) action();
  }
  bool firesDuringRetryWait() override { return in_retry; }
  std::string name;
  bool in_retry;
  std::vector<int> fired;
  std::function<void()> action;
};

class FakeSocketListener : public SocketListener {
 public:
  explicit FakeSocketListener(std::string name = "sock", int fd = -1) : name(std::move(name)), fd(fd) {}
  // With the default descriptor of -1 the listener has no socket. Setting force_socket makes it
  // claim one while socket() still returns whatever fd holds.
  bool usesSocket() override { return fd >= 0 || force_socket; }
  int socket() override { return fd; }
  bool wantsRead() override { return read; }
  bool wantsWrite() override { return write; }
  bool wantsExcept() override { return except; }
  bool hasPending() override {
    ++pending_asked;
    return pending;
  }
  bool isDead() override { return dead; }
  bool restoreBlocking() override { return restore; }
  void handleRead() override { note("read", on_read); }
  void handleWrite() override { note("write", on_write); }
  void handleExcept() override { note("except", on_except); }
  void handlePending() override {
    note("pending", on_pending);
    // Cleared after the action, so with pending_once set even an action that sets pending again
    // leaves it false. With pending_once off the listener stays pending and is served on later
    // walks too.
    pending = pending && !pending_once;
  }
  void handleDead() override {
    note("dead", on_dead);
    // Dead is reported once: the flag drops after the action has run.
    dead = false;
  }

  std::string name;
  int fd;
  bool force_socket = false;
  bool read = false, write = false, except = false, pending = false, dead = false, restore = false;
  bool pending_once = true;
  int pending_asked = 0;
  std::vector<std::string> handled;
  std::function<void()> on_read, on_write, on_except, on_pending, on_dead;

 private:
  // Shared by the handlers: the event goes into the listener's own list and, as "name.what", into
  // the journal before the action runs.
  void note(const char *what, const std::function<void()> &action) {
    handled.push_back(what);
    journal().push_back(name + "." + what);
    if (action) action();
  }
};

class FakeObjectListener : public ObjectListener {
 public:
  explicit FakeObjectListener(int fd, std::string name = "object")
      : ObjectListener(static_cast<uint64_t>(fd)), name(std::move(name)) {}
  bool isActive() override { return active; }
  uint64_t getHandle() override { return handle_; }
  void signaled() override {
    ++signals;
    journal().push_back(name + ".signaled");
    if (action) action();
  }
  std::string name;
  bool active = true;
  int signals = 0;
  std::function<void()> action;
};

class FakeAsyncListener : public AsyncListener {
 public:
  FakeAsyncListener(uint64_t key, uint64_t token, std::string name = "async")
      : key_(key), token_(token), name(std::move(name)) {}
  uint64_t key() override { return key_; }
  void handleReady() override {
    ++ready_runs;
    journal().push_back(name + ".ready");
  }
  // Only stores the value. Whether the handler then runs is decided separately, through isReady().
  void setResult(uint64_t value) override { results.push_back(value); }
  bool isReady() override { return ready; }
  uint64_t token() override { return token_; }

  uint64_t key_, token_;
  std::string name;
  bool ready = true;
  int ready_runs = 0;
  std::vector<uint64_t> results;
};

// Records every poll and, unless blocking is allowed, never lets one wait:
// the wait's time-out is seen, and the descriptors' state is polled at once.
struct PollLog {
  struct Call {
    uint32_t n;
    int timeout;
  };
  std::vector<Call> calls;
  bool allow_blocking = false;
  int fail_first_with = 0;              // errno for the first poll with descriptors, 0: none
  std::function<void()> on_first_poll;  // runs as the first poll begins
};

// The poll table's function has no context argument, so the log is reached through this pointer.
// It is NULL while no PollSpy exists.
inline PollLog *&pollLog() {
  static PollLog *log = nullptr;
  return log;
}
inline plat_poll_ops &realPoll() {
  // Copied from the table on the first call and kept, so that first call must come while the real
  // poll is still installed.
  static plat_poll_ops ops = *plat_poll_table();
  return ops;
}

// Needs a living PollSpy, since the log is used without a check for NULL.
inline int loggingPoll(plat_pollfd *fds, uint32_t n, int timeout_ms) {
  PollLog *log = pollLog();
  // Taken before the call is recorded; afterwards the list is never empty.
  bool first = log->calls.empty();
  log->calls.push_back({n, timeout_ms});
  if (first && log->on_first_poll) log->on_first_poll();
  if (first && log->fail_first_with) {
    // Behaves like a failing poll, -1 with errno set, and does not reach the real one. Later calls
    // go through.
    errno = log->fail_first_with;
    return -1;
  }
  // A time-out of 0 makes the real poll return at once, while the log keeps the time-out that was
  // asked for.
  return realPoll().poll(fds, n, log->allow_blocking ? timeout_ms : 0);
}

// Installs a PollLog for the lifetime of the object.
class PollSpy {
 public:
  PollSpy() {
    // Must come before the table is changed. Otherwise the saved copy would hold loggingPoll,
    // which would then call itself without end.
    realPoll();
    pollLog() = &log;
    plat_poll_table()->poll = loggingPoll;
  }
  ~PollSpy() {
    // The table goes back first, so loggingPoll cannot be reached once the log pointer is NULL.
    plat_poll_reset();
    pollLog() = nullptr;
  }
  std::vector<int> timeouts() const {
    std::vector<int> out;
    for (const PollLog::Call &c : log.calls) out.push_back(c.timeout);
    return out;
  }
  PollLog log;
};

}  // namespace idlefakes
