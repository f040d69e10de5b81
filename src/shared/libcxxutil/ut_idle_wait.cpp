// The idle notifier's waits: one wait on sockets, event descriptors, window
// input and completions (notifySocketActivity, phase by phase), the poll
// that decides which sockets are ready, the dispatch of ready listeners,
// the waits for one asynchronous completion, a caller's socket window and
// the window pumps.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/msgqueue.h"
#include "platform/poll.h"
#include "platform/socket.h"
#include "shared/gen_switch.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_idle.h"
#include "shared/libcxxutil/ut_idle_internal.h"
#include "shared/libcxxutil/ut_qvrlog.h"

using namespace ut_idle_detail;

namespace {

// Both fixes are on by default.
GSWITCH(FixSocketActivityStarvation, 1);
GSWITCH(FixNotifySocketActivityObjectSignal, 1);

// An event descriptor number from a handle value; a value no descriptor can
// have makes the wait fail, as an invalid handle did.
int handleDescriptor(uint64_t handle) {
  return handle <= static_cast<uint64_t>(INT_MAX) ? static_cast<int>(handle) : -1;
}

}  // namespace

// ---- Waiting for one completion -------------------------------------------------------

// One alertable wait for completions only (no input, no descriptors).
// false when waiting cannot go on: the wait failed, or the awaited listener
// left its slot meanwhile (nothing could signal it any more).
bool IdleNotifier::waitForAsyncSlot(AsyncListener *listener, int32_t slot) {
  if (plat_msg_wait(0, nullptr, PLAT_INFINITE, 0, 1) == PLAT_WAIT_FAILED) return false;
  return asyncs_.listeners[slot] == listener;
}

void IdleNotifier::waitForAsyncListener(AsyncListener *listener) {
  if (!listener) return;
  asyncs_.raise();
  int32_t slot = -1;
  for (int32_t i = 0; i < asyncs_.count && slot < 0; ++i)
    if (asyncs_.listeners[i] == listener) slot = i;
  if (slot >= 0) {
    bool seen = false;
    while (!asyncs_.flags[kSignaled][slot] && !seen) {
      if (!waitForAsyncSlot(listener, slot)) break;
      // Others signalled meanwhile run now; the awaited one is only seen.
      for (int32_t j = 0; j < asyncs_.count; ++j) {
        if (!asyncs_.flags[kSignaled][j]) continue;
        asyncs_.flags[kSignaled][j] = 0;
        if (j == slot) {
          seen = true;
          break;
        }
        if (AsyncListener *other = asyncs_.listeners[j]) other->handleReady();
      }
    }
    asyncs_.flags[kSignaled][slot] = 0;
  }
  asyncs_.lower();
}

void IdleNotifier::waitForAsyncListenerAndRun(AsyncListener *listener) {
  if (!listener) return;
  asyncs_.raise();
  int32_t slot = -1;
  for (int32_t i = 0; i < asyncs_.count && slot < 0; ++i)
    if (asyncs_.listeners[i] == listener) slot = i;
  bool waiting = slot >= 0;
  while (waiting && !asyncs_.flags[kSignaled][slot])
    if (!waitForAsyncSlot(listener, slot)) waiting = false;
  if (waiting) {
    asyncs_.flags[kSignaled][slot] = 0;
    listener->handleReady();
  }
  asyncs_.lower();
}

// ---- Windows and settings ---------------------------------------------------------------

void IdleNotifier::setSocketWindow(plat_window window) {
  socket_window_ = window;
  sockets_.raise();
  for (int32_t i = 0; i < sockets_.count; ++i) {
    SocketListener *l = sockets_.listeners[i];
    if (!l || !l->usesSocket() || sockets_.flags[kSelected][i]) continue;
    bool write = l->wantsWrite();
    bool read = l->wantsRead();
    int s = l->socket();
    uint32_t events = 0;
    if (read) events |= PLAT_FD_READ | PLAT_FD_ACCEPT;
    if (write) events |= PLAT_FD_WRITE;
    if (events) plat_socket_notify(s, window, kCallerSocketMessage, events);
    sockets_.flags[kSelected][i] = 1;
  }
  sockets_.lower();
}

void IdleNotifier::addTimerWindow(plat_window window) { timer_windows_.insert(window); }

void IdleNotifier::removeTimerWindow(plat_window window) { timer_windows_.erase(window); }

// ---- The wait -------------------------------------------------------------------------------

// What one notifySocketActivity call carries from phase to phase.
struct IdleNotifier::SocketWait {
  int ms;
  bool any_ready = false;
  PtrList<int> restore;      // sockets to make blocking again, front first
  uint32_t n = 0;            // handles waited on
  int32_t *slots = nullptr;  // the object-table slot of each handle
  int *handles = nullptr;
  int wait_errno = 0;

  explicit SocketWait(int wait_ms) : ms(wait_ms) {}
  ~SocketWait() {
    freeHandles();
    restore.clear();
  }
  void freeHandles() {
    gen_free(slots);
    gen_free(handles);
    slots = nullptr;
    handles = nullptr;
  }
};

// One wait, phase by phase, in the order of the system:
//   1. known work     ready flags, pending work and signalled handles left
//                     from before are dispatched (or turn the wait into a
//                     poll); a call that ran socket handlers ends here
//   2. time-out       the nearest due timer shortens the wait
//   3. arm            the socket window, wanted sockets in notification,
//                     the handles of active object listeners
//   4. wait           sockets, handles, window input and completions
//   5. after the wait sockets restored, the wait's result taken, the window
//                     pumps run
//   6. readiness      a poll that does not wait decides which sockets are
//                     ready, whatever ended the wait
//   7. dispatch       the handlers of what is ready
// The socket table stays raised from 3 to 7 and the object table from 3 to
// 5, so that the slots recorded for the wait stay put.
void IdleNotifier::notifySocketActivity(int ms, bool dispatch, bool retryWait) {
  static LogThrottle throttle(UT_SOCKETS_SITE, "Stats__" UT_SOCKETS_SITE, kThrottlePeriodMs, kThrottleThreshold);
  ut_trace_scope scope(UT_SOCKETS_SITE, ut_log_throttle_check(&throttle));
  SocketWait w(ms);

  if (!takeKnownWork(&w, dispatch)) return;             // 1
  shortenForTimers(&w, retryWait);                      // 2
  if (!dispatch && w.ms <= 0 && !always_poll_) return;  // nothing to wait for or poll

  sockets_.raise();
  makeSocketWindow();  // 3
  armSockets(&w);
  objects_.raise();
  collectHandles(&w);
  uint32_t result = plat_msg_wait(w.n, w.handles, static_cast<uint32_t>(w.ms), PLAT_QS_ALLINPUT, 1);  // 4
  w.wait_errno = errno;
  restoreSockets(&w);  // 5
  takeWaitResult(&w, result);
  objects_.lower();
  pumpWindows();
  w.freeHandles();
  pollSockets(&w);                                      // 6
  if (dispatch && w.any_ready) dispatchSocketActivity();  // 7
  sockets_.lower();
}

// Work already known: with dispatch it runs now, and a call that ran socket
// handlers ends there (false); otherwise known work turns the wait into a
// poll.
bool IdleNotifier::takeKnownWork(SocketWait *w, bool dispatch) {
  if (!dispatch) {
    if (hasSocketWork()) w->ms = 0;
    return true;
  }
  if (dispatchSocketActivity()) return false;
  if (GSwitch_IsOn(&gsw_FixSocketActivityStarvation) && dispatchObjectActivity()) w->ms = 0;
  return true;
}

// The nearest timer shortens a wait; a poll (0) or a wait without a limit
// (negative) stays as it is.
void IdleNotifier::shortenForTimers(SocketWait *w, bool retryWait) {
  if (w->ms <= 0) return;
  int t = msUntilNextTimer(retryWait);
  if (t >= 0 && t < w->ms) w->ms = t;
}

void IdleNotifier::makeSocketWindow() {
  if (socket_window_ != kNoWindow) return;
  plat_window window = plat_window_create(socketWindowProc);
  GEN_ASSERT_AS(window != 0, "_sockwin != NULL", kAssertFile, 1449);
  GEN_ASSERT_AS(created_socket_window_ == kNoWindow, "_created_sockwin == (HWND)0xffffffff", kAssertFile, 1450);
  socket_window_ = window;
  created_socket_window_ = window;
}

// What the listener of slot i waits for, asked in the system's order (write,
// out-of-band, read): a condition it wants on its socket is to be watched;
// one it wants without a socket is ready at once, and is flagged here.
IdleNotifier::Wanted IdleNotifier::takeWanted(SocketListener *l, int32_t i) {
  Wanted want;
  auto take = [&](bool *watch, int flag) {
    if (l->usesSocket()) {
      *watch = true;
    } else {
      sockets_.flags[flag][i] = 1;
      want.ready_now = true;
    }
  };
  if (l->wantsWrite()) take(&want.write, kWriteReady);
  if (l->wantsExcept()) take(&want.except, kExceptReady);
  if (l->wantsRead()) take(&want.read, kReadReady);
  return want;
}

// Puts every wanted socket into notification on the socket window (which
// makes it non-blocking); a listener without a socket is ready at once and
// makes the wait a poll, as does pending work.
void IdleNotifier::armSockets(SocketWait *w) {
  for (int32_t i = 0; i < sockets_.count; ++i) {
    SocketListener *l = sockets_.listeners[i];
    if (!l) continue;
    Wanted want = takeWanted(l, i);
    if (want.ready_now) {
      w->ms = 0;
      w->any_ready = true;
    }
    uint32_t events = 0;
    if (want.write) events |= PLAT_FD_WRITE;
    if (want.except) events |= PLAT_FD_OOB;
    if (want.read) events |= PLAT_FD_READ | PLAT_FD_ACCEPT;
    if (l->hasPending()) {
      w->ms = 0;
      w->any_ready = true;
    }
    if (events == 0 || !l->usesSocket()) continue;
    events |= PLAT_FD_CLOSE;
    if (l->restoreBlocking()) w->restore.prepend(l->socket());
    plat_socket_notify(l->socket(), socket_window_, kSocketMessage, events);
  }
}

void IdleNotifier::collectHandles(SocketWait *w) {
  if (objects_.count <= 0) return;
  uint64_t count = static_cast<uint64_t>(objects_.count);
  w->slots = static_cast<int32_t *>(gen_calloc_hook(count, sizeof(int32_t)));
  w->handles = static_cast<int *>(gen_calloc_hook(count, sizeof(int)));
  for (int32_t i = 0; i < objects_.count && w->n < count; ++i) {
    ObjectListener *l = objects_.listeners[i];
    if (!l || !l->isActive()) continue;
    w->slots[w->n] = i;
    w->handles[w->n] = handleDescriptor(l->getHandle());
    ++w->n;
  }
  if (w->n == 0) w->freeHandles();
}

// Listeners that asked for it get their socket back without notification
// and blocking.
void IdleNotifier::restoreSockets(SocketWait *w) {
  while (PtrList<int>::Node *n = w->restore.head) {
    plat_socket_notify(n->value, socket_window_, kSocketMessage, 0);
    plat_socket_set_nonblocking(n->value, 0);
    w->restore.erase(n);
  }
}

void IdleNotifier::takeWaitResult(SocketWait *w, uint32_t result) {
  if (result == PLAT_WAIT_FAILED) {
    // Straight to the C library's stream, not through the message hook; the
    // call goes on, so ready sockets are still found.
    fprintf(stderr, "Wait failed: %s\n", strerror(w->wait_errno));
    return;
  }
  if (result == PLAT_WAIT_TIMEOUT) return;
  if (result == w->n) {
    if (message_callback_) message_callback_(socket_window_);
    return;
  }
  bool fixed = GSwitch_IsOn(&gsw_FixNotifySocketActivityObjectSignal);
  if (w->n > 0 && (fixed ? result < w->n : result < w->n - 1)) {
    objects_.flags[kSignaled][w->slots[result]] = 1;
    w->any_ready = true;
  } else if (result != PLAT_WAIT_IO_COMPLETION) {
    if (message_callback_) message_callback_(socket_window_);
  }
}

void IdleNotifier::pumpWindows() {
  pumpSocketWindow(socket_window_);
  for (int32_t i = 0; i < timer_windows_.size(); ++i) pumpTimerMessages(timer_windows_.at(i));
}

// Which sockets are ready is decided here, by a poll that does not wait,
// whatever ended the wait.
void IdleNotifier::pollSockets(SocketWait *w) {
  constexpr int32_t kLocalFds = 16;
  plat_pollfd local[kLocalFds];
  plat_pollfd *fds =
      sockets_.count <= kLocalFds
          ? local
          : static_cast<plat_pollfd *>(gen_calloc_hook(static_cast<uint64_t>(sockets_.count), sizeof(plat_pollfd)));
  uint32_t nfds = 0;
  int32_t room = sockets_.count <= kLocalFds ? kLocalFds : sockets_.count;
  for (int32_t i = 0; i < sockets_.count; ++i) {
    SocketListener *l = sockets_.listeners[i];
    if (!l) continue;
    Wanted want = takeWanted(l, i);
    if (want.ready_now) w->any_ready = true;
    short events = 0;
    if (want.write) events |= PLAT_POLLOUT;
    if (want.except) events |= PLAT_POLLPRI;
    if (want.read) events |= PLAT_POLLIN;
    if (l->hasPending()) w->any_ready = true;
    if (events && l->usesSocket() && static_cast<int32_t>(nfds) < room)
      fds[nfds++] = plat_pollfd{l->socket(), events, 0};
  }

  if (nfds > 0 && plat_poll(fds, nfds, 0) > 0) {
    for (int32_t i = 0; i < sockets_.count; ++i) {
      SocketListener *l = sockets_.listeners[i];
      if (!l || !l->usesSocket()) continue;
      int s = l->socket();
      // Readiness belongs to the socket: every listener of it hears.
      bool read = false, write = false, except = false;
      for (uint32_t k = 0; k < nfds; ++k) {
        if (fds[k].fd != s) continue;
        short got = fds[k].revents;
        if ((fds[k].events & PLAT_POLLIN) && (got & (PLAT_POLLIN | PLAT_POLLHUP | PLAT_POLLERR))) read = true;
        if ((fds[k].events & PLAT_POLLOUT) && (got & (PLAT_POLLOUT | PLAT_POLLHUP | PLAT_POLLERR))) write = true;
        if ((fds[k].events & PLAT_POLLPRI) && (got & PLAT_POLLPRI)) except = true;
      }
      if (read) sockets_.flags[kReadReady][i] = 1;
      if (except) sockets_.flags[kExceptReady][i] = 1;
      if (write) sockets_.flags[kWriteReady][i] = 1;
      if (read || except || write) w->any_ready = true;
    }
  }
  if (fds != local) gen_free(fds);
}

bool IdleNotifier::dispatchSocketActivity() {
  bool anything = false;
  sockets_.raise();
  for (int32_t i = 0; i < sockets_.count; ++i) {
    SocketListener *l = sockets_.listeners[i];
    if (!l) continue;
    // A handler that removed its own listener ends the slot's turn.
    auto gone = [&] { return sockets_.listeners[i] != l; };
    if (sockets_.flags[kReadReady][i]) {
      sockets_.flags[kReadReady][i] = 0;
      l->handleRead();
      anything = true;
      if (gone()) continue;
    }
    if (sockets_.flags[kExceptReady][i]) {
      sockets_.flags[kExceptReady][i] = 0;
      l->handleExcept();
      anything = true;
      if (gone()) continue;
    }
    if (sockets_.flags[kWriteReady][i]) {
      sockets_.flags[kWriteReady][i] = 0;
      l->handleWrite();
      anything = true;
      if (gone()) continue;
    }
    if (l->hasPending()) {
      l->handlePending();
      anything = true;
      if (gone()) continue;
    }
    if (l->isDead()) {
      l->handleDead();
      anything = true;
    }
  }
  sockets_.lower();
  if (GSwitch_IsOn(&gsw_FixSocketActivityStarvation)) return anything;
  bool objects = dispatchObjectActivity();
  return anything || objects;
}

bool IdleNotifier::dispatchObjectActivity() {
  bool anything = false;
  objects_.raise();
  for (int32_t i = 0; i < objects_.count; ++i) {
    ObjectListener *l = objects_.listeners[i];
    if (!l || !objects_.flags[kSignaled][i]) continue;
    objects_.flags[kSignaled][i] = 0;
    l->signaled();
    anything = true;
  }
  objects_.lower();
  asyncs_.raise();
  for (int32_t i = 0; i < asyncs_.count; ++i) {
    AsyncListener *l = asyncs_.listeners[i];
    // A signalled listener that is not ready keeps its flag.
    if (!l || !asyncs_.flags[kSignaled][i] || !l->isReady()) continue;
    asyncs_.flags[kSignaled][i] = 0;
    l->handleReady();
    anything = true;
  }
  asyncs_.lower();
  return anything;
}

bool IdleNotifier::hasSocketWork() {
  bool work = false;
  sockets_.raise();
  for (int32_t i = 0; i < sockets_.count && !work; ++i) {
    SocketListener *l = sockets_.listeners[i];
    if (!l) continue;
    work = sockets_.flags[kReadReady][i] || sockets_.flags[kExceptReady][i] || sockets_.flags[kWriteReady][i] ||
           l->hasPending() || l->isDead();
  }
  sockets_.lower();
  return work;
}

// ---- Window helpers ----------------------------------------------------------------------

extern "C" {

int drainSocketMessages(plat_window window) {
  plat_message m;
  while (plat_peek_message(&m, window, IdleNotifier::kSocketMessage, IdleNotifier::kSocketMessage, 1)) {
  }
  return 0;
}

// Translating is a keyboard matter of the platform the system was designed
// for; the host operating system has nothing to translate, so a message goes
// straight to its window.
void pumpSocketWindow(plat_window window) {
  plat_message m;
  while (
      plat_peek_message(&m, window, IdleNotifier::kSocketWindowPumpMessage, IdleNotifier::kSocketWindowPumpMessage, 1))
    plat_dispatch_message(&m);
}

void pumpTimerMessages(plat_window window) {
  plat_message m;
  while (plat_peek_message(&m, window, IdleNotifier::kTimerMessage, IdleNotifier::kTimerMessage, 1))
    plat_dispatch_message(&m);
}

int64_t socketWindowProc(plat_window window, uint32_t message, uint64_t wparam, int64_t lparam) {
  return plat_default_window_proc(window, message, wparam, lparam);
}

}  // extern "C"
