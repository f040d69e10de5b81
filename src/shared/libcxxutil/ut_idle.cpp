// The idle notifier: listener tables, idlers, timers, the wait on sockets,
// event descriptors and window messages, and the classes built on it.
#include "shared/libcxxutil/ut_idle.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/poll.h"
#include "platform/socket.h"
#include "shared/gen_process.h"
#include "shared/gen_switch.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_qvrlog.h"
#include "shared/libcxxutil/ut_time.h"

namespace {

// The call sites of the three notify operations, by signature, for their
// throttle records and trace scopes.
#define UT_IDLE_SITE "void IdleNotifier::notifyIdle(bool)"
#define UT_TIMERS_SITE "void IdleNotifier::notifyTimers(bool)"
#define UT_SOCKETS_SITE "void IdleNotifier::notifySocketActivity(signed int, bool, bool)"
constexpr unsigned kThrottlePeriodMs = 25;
constexpr unsigned kThrottleThreshold = 100;

// Where the notifier's assertions say they are.
constexpr const char *kAssertFile = "../src/shared/libcxxutil/ut_idle";

// Both fixes are on by default.
GSWITCH(FixSocketActivityStarvation, 1);
GSWITCH(FixNotifySocketActivityObjectSignal, 1);

// notifyIdle copies up to this many idlers into a local snapshot.
constexpr int32_t kLocalIdlers = 15;

int32_t tickNow() { return static_cast<int32_t>(ut_tick_ms()); }

// A later minus an earlier tick, in signed 32 bits.
int32_t tickDiff(int32_t later, int32_t earlier) {
  return static_cast<int32_t>(static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier));
}

int32_t tickAdd(int32_t tick, int32_t ms) {
  return static_cast<int32_t>(static_cast<uint32_t>(tick) + static_cast<uint32_t>(ms));
}

// An event descriptor number from a handle value; a value no descriptor can
// have makes the wait fail, as an invalid handle did.
int handleDescriptor(uint64_t handle) {
  return handle <= static_cast<uint64_t>(INT_MAX) ? static_cast<int>(handle) : -1;
}

// The wait step of a retry handler without notifiers: a plain sleep.
void sleepWaitStep(int32_t ms) { gen_sleep_ms(ms < 0 ? 0 : ms); }

IdleNotifier *alarmNotifier() {
  IdleNotifier *notifier = IdleNotifier::getGlobal();
  if (!notifier) gen_fatal(1, "Unable to get IdleNotifier in AlarmHandler.\n");
  return notifier;
}

}  // namespace

// ---- Listener interfaces ----------------------------------------------------

SocketListener::~SocketListener() = default;
bool SocketListener::wantsExcept() { return false; }
bool SocketListener::restoreBlocking() { return false; }
void SocketListener::handleExcept() {}

TimerListener::~TimerListener() = default;
bool TimerListener::firesDuringRetryWait() { return true; }

ObjectListener::~ObjectListener() = default;

AsyncListener::~AsyncListener() = default;

// ---- ListenerTable ------------------------------------------------------------

template <typename T, int Flags>
ListenerTable<T, Flags>::ListenerTable() : listeners(new T *[kInitialCapacity]()) {
  for (int f = 0; f < Flags; ++f) flags[f] = new uint8_t[kInitialCapacity]();
}

template <typename T, int Flags>
ListenerTable<T, Flags>::~ListenerTable() {
  delete[] listeners;
  for (int f = 0; f < Flags; ++f) delete[] flags[f];
}

template <typename T, int Flags>
void ListenerTable<T, Flags>::append(T *listener) {
  if (count == capacity) {
    int32_t grown = capacity * 2;
    T **more = new T *[grown]();
    std::memcpy(static_cast<void *>(more), listeners, sizeof(T *) * static_cast<size_t>(count));
    delete[] listeners;
    listeners = more;
    for (int f = 0; f < Flags; ++f) {
      uint8_t *bytes = new uint8_t[grown]();
      std::memcpy(bytes, flags[f], static_cast<size_t>(count));
      delete[] flags[f];
      flags[f] = bytes;
    }
    capacity = grown;
  }
  listeners[count] = listener;
  for (int f = 0; f < Flags; ++f) flags[f][count] = 0;
  ++count;
}

template <typename T, int Flags>
bool ListenerTable<T, Flags>::empty(T *listener) {
  bool found = false;
  for (int32_t i = 0; i < count; ++i) {
    if (listeners[i] == listener) {
      listeners[i] = nullptr;
      found = true;
    }
  }
  return found;
}

template <typename T, int Flags>
void ListenerTable<T, Flags>::lower() {
  if (depth > 0 && --depth == 0) compact();
}

template <typename T, int Flags>
bool ListenerTable<T, Flags>::holds(T *listener) const {
  for (int32_t i = 0; i < count; ++i)
    if (listeners[i] == listener) return true;
  return false;
}

template <typename T, int Flags>
void ListenerTable<T, Flags>::compact() {
  // The last slot fills each hole: no allocation, and the order is not kept.
  for (int32_t i = 0; i < count; ++i) {
    while (i < count && listeners[i] == nullptr) {
      --count;
      listeners[i] = listeners[count];
      for (int f = 0; f < Flags; ++f) flags[f][i] = flags[f][count];
      listeners[count] = nullptr;
    }
  }
}

template class ListenerTable<SocketListener, 4>;
template class ListenerTable<ObjectListener, 1>;
template class ListenerTable<AsyncListener, 1>;

// ---- Construction and the global notifier -------------------------------------

IdleNotifier *IdleNotifier::s_global = nullptr;
bool IdleNotifier::s_global_destroyed = false;

IdleNotifier::IdleNotifier(bool global) : message_callback_(drainSocketMessages) {
  if (global) {
    gen_assert_fail(!global || s_global == nullptr, "!global || globalNotifier == 0", kAssertFile, 832, 0);
    s_global = this;
  }
}

IdleNotifier::~IdleNotifier() {
  if (this == s_global) s_global_destroyed = true;
  for (TimerEntry *e = timers_.head.next; e;) {
    TimerEntry *next = e->next;
    delete e;
    e = next;
  }
  timers_.head.next = nullptr;
  timers_.last = &timers_.head;
  timers_.count = 0;
  if (created_socket_window_ != kNoWindow) plat_window_destroy(created_socket_window_);
}

IdleNotifier *IdleNotifier::getGlobal() {
  if (s_global_destroyed) return nullptr;
  if (!s_global) new IdleNotifier(true);
  return s_global;
}

IdleNotifier *IdleNotifier::existingGlobal() { return s_global_destroyed ? nullptr : s_global; }

namespace {

// The global notifier goes with the image that made it: when the process
// ends normally, or when a host unloads the module, it is destroyed (and
// getGlobal answers NULL from then on), so that loading and unloading the
// module leaves nothing behind. Once the exit hook runs nothing is freed.
struct GlobalNotifierReaper {
  ~GlobalNotifierReaper() {
    if (gen_exit_in_progress) return;
    delete IdleNotifier::existingGlobal();
  }
} g_global_reaper;

}  // namespace

// ---- Idlers ---------------------------------------------------------------------

void IdleNotifier::addIdler(Idler *idler) { idlers_.insert(idler); }

void IdleNotifier::removeIdler(Idler *idler) { idlers_.erase(idler); }

void IdleNotifier::notifyIdle(bool restricted) {
  static LogThrottle throttle(UT_IDLE_SITE, "Stats__" UT_IDLE_SITE, kThrottlePeriodMs, kThrottleThreshold);
  ut_trace_scope scope(UT_IDLE_SITE, ut_log_throttle_check(&throttle));

  int32_t n = idlers_.size();
  if (n == 0) return;
  // Idlers may add and remove idlers; the call runs those of its start that
  // are still registered when their turn comes.
  Idler *local[kLocalIdlers];
  Idler **snapshot =
      n <= kLocalIdlers ? local : static_cast<Idler **>(gen_calloc_hook(static_cast<uint64_t>(n), sizeof(Idler *)));
  for (int32_t i = 0; i < n; ++i) snapshot[i] = idlers_.at(i);
  for (int32_t i = 0; i < n; ++i) {
    Idler *idler = snapshot[i];
    if (!idlers_.contains(idler)) continue;
    if (restricted && !idler->wantsRestrictedIdle()) continue;
    idler->idle(this);
  }
  if (snapshot != local) gen_free(snapshot);
}

// ---- Socket listeners -------------------------------------------------------------

void IdleNotifier::addSocketListener(SocketListener *listener) {
  sockets_.raise();
  sockets_.empty(listener);
  sockets_.append(listener);
  sockets_.lower();
}

void IdleNotifier::removeSocketListener(SocketListener *listener) {
  sockets_.raise();
  sockets_.empty(listener);
  sockets_.lower();
}

bool IdleNotifier::hasPendingSocketWork() {
  bool pending = false;
  sockets_.raise();
  for (int32_t i = 0; i < sockets_.count && !pending; ++i)
    if (SocketListener *l = sockets_.listeners[i]) pending = l->hasPending();
  sockets_.lower();
  return pending;
}

int IdleNotifier::numListeners() { return idlers_.size() + sockets_.count + timers_.count; }

// ---- Timers ----------------------------------------------------------------------------

void IdleNotifier::insertTimer(TimerEntry *entry, int32_t now) {
  // Sorted by how far each entry lies ahead of now, so the order holds across
  // the tick wrap; equal due ticks keep their order of insertion.
  TimerEntry *prev = &timers_.head;
  TimerEntry *cur = prev->next;
  int32_t ahead = tickDiff(entry->due, now);
  while (cur && !(ahead < tickDiff(cur->due, now))) {
    prev = cur;
    cur = cur->next;
  }
  entry->next = cur;
  prev->next = entry;
  if (!cur) timers_.last = entry;
  ++timers_.count;
}

IdleNotifier::TimerEntry *IdleNotifier::popDueTimer(int32_t now, bool retryWait) {
  TimerEntry *prev = &timers_.head;
  TimerEntry *cur = prev->next;
  if (retryWait) {
    // Timers that do not fire in retry waits stay queued, overdue or not,
    // and do not hold up those behind them.
    while (cur && !cur->listener->firesDuringRetryWait()) {
      prev = cur;
      cur = cur->next;
    }
  }
  if (!cur || tickDiff(now, cur->due) < 0) return nullptr;
  prev->next = cur->next;
  if (timers_.last == cur) timers_.last = prev;
  cur->next = nullptr;
  --timers_.count;
  return cur;
}

IdleNotifier::TimerEntry *IdleNotifier::findQueuedTimer(uint64_t serial) const {
  for (TimerEntry *e = timers_.head.next; e; e = e->next)
    if (e->serial == serial) return e;
  return nullptr;
}

void IdleNotifier::addTimerEntry(TimerListener *listener, int ms) {
  int32_t now = tickNow();
  TimerEntry *entry = new TimerEntry{listener, nullptr, ms, tickAdd(now, ms), next_timer_serial_++};
  insertTimer(entry, now);
}

void IdleNotifier::addTimer(TimerListener *listener, int ms) {
  addTimerEntry(listener, ms);
  listener->setNotifier(this);
}

bool IdleNotifier::removeTimer(TimerListener *listener) {
  bool removed = false;
  TimerEntry *prev = &timers_.head;
  for (TimerEntry *cur = prev->next; cur;) {
    TimerEntry *next = cur->next;
    if (cur->listener == listener) {
      prev->next = next;
      if (timers_.last == cur) timers_.last = prev;
      --timers_.count;
      delete cur;
      removed = true;
    } else {
      prev = cur;
    }
    cur = next;
  }
  return removed;
}

int IdleNotifier::getTimerInterval(TimerListener *listener) {
  for (TimerEntry *e = timers_.head.next; e; e = e->next)
    if (e->listener == listener) return e->interval;
  return -1;
}

bool IdleNotifier::rescheduleTimer(TimerListener *listener, int ms) {
  if (!removeTimer(listener)) return false;
  addTimerEntry(listener, ms);
  return true;
}

int IdleNotifier::msUntilNextTimer(bool retryWait) {
  TimerEntry *e = timers_.head.next;
  if (retryWait)
    while (e && !e->listener->firesDuringRetryWait()) e = e->next;
  if (!e) return -1;
  int32_t left = tickDiff(e->due, tickNow());
  return left < 0 ? 0 : left;
}

int IdleNotifier::numTimers() const { return timers_.count; }

bool IdleNotifier::getTimerDue(TimerListener *listener, int32_t *due) const {
  for (TimerEntry *e = timers_.head.next; e; e = e->next) {
    if (e->listener == listener) {
      if (due) *due = e->due;
      return true;
    }
  }
  return false;
}

TimerListener *IdleNotifier::timerAt(int n) const {
  TimerEntry *e = timers_.head.next;
  for (int i = 0; e && i < n; ++i) e = e->next;
  return e ? e->listener : nullptr;
}

void IdleNotifier::notifyTimers(bool retryWait) {
  static LogThrottle throttle(UT_TIMERS_SITE, "Stats__" UT_TIMERS_SITE, kThrottlePeriodMs, kThrottleThreshold);
  ut_trace_scope scope(UT_TIMERS_SITE, ut_log_throttle_check(&throttle));

  if (timers_.count == 0) return;
  int32_t now = tickNow();

  // Pop everything due, then re-arm it all before any callback runs, so that
  // a callback may remove or reschedule any timer and the change stands.
  struct Popped {
    TimerEntry *entry;
    uint64_t serial;
  };
  PtrList<Popped> popped;
  while (TimerEntry *e = popDueTimer(now, retryWait)) popped.append(Popped{e, e->serial});
  for (PtrList<Popped>::Node *n = popped.head; n; n = n->next) {
    n->value.entry->due = tickAdd(now, n->value.entry->interval);
    insertTimer(n->value.entry, now);
  }
  // A callback may free entries (removeTimer) and add new ones, which may
  // take a freed entry's memory: an entry is called only while an entry of
  // its serial number is still queued, and is then reached through the
  // queue, never through the popped pointer.
  for (PtrList<Popped>::Node *n = popped.head; n; n = n->next) {
    if (TimerEntry *e = findQueuedTimer(n->value.serial)) e->listener->timerExpired(now);
  }
  popped.clear();
}

// ---- Object and async listeners -----------------------------------------------------

void IdleNotifier::addObjectListener(ObjectListener *listener) { objects_.append(listener); }

bool IdleNotifier::removeObjectListener(ObjectListener *listener) { return objects_.empty(listener); }

void IdleNotifier::addAsyncListener(AsyncListener *listener) { asyncs_.append(listener); }

bool IdleNotifier::removeAsyncListener(AsyncListener *listener) { return asyncs_.empty(listener); }

void IdleNotifier::signalAsyncListener(uint64_t key, uint64_t value) {
  asyncs_.raise();
  for (int32_t i = 0; i < asyncs_.count; ++i) {
    AsyncListener *l = asyncs_.listeners[i];
    if (!l || l->key() != key) continue;
    asyncs_.flags[kSignaled][i] = 1;
    l->setResult(value);
  }
  asyncs_.lower();
}

uint64_t IdleNotifier::findAsyncKey(uint64_t token) {
  if (token == 0) return 0;
  uint64_t key = 0;
  asyncs_.raise();
  for (int32_t i = 0; i < asyncs_.count; ++i) {
    AsyncListener *l = asyncs_.listeners[i];
    if (l && l->token() == token) {
      key = l->key();
      break;
    }
  }
  asyncs_.lower();
  return key;
}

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

// The loop of one call, phase by phase: known work, the timers' limit, arm,
// wait, restore, the wait's result, pumps, the poll that decides what is
// ready, dispatch.
void IdleNotifier::notifySocketActivity(int ms, bool dispatch, bool retryWait) {
  static LogThrottle throttle(UT_SOCKETS_SITE, "Stats__" UT_SOCKETS_SITE, kThrottlePeriodMs, kThrottleThreshold);
  ut_trace_scope scope(UT_SOCKETS_SITE, ut_log_throttle_check(&throttle));
  SocketWait w(ms);

  if (!takeKnownWork(&w, dispatch)) return;  // socket handlers ran: done
  shortenForTimers(&w, retryWait);
  if (!dispatch && w.ms <= 0 && !always_poll_) return;  // nothing to wait for or poll

  sockets_.raise();
  makeSocketWindow();
  armSockets(&w);
  objects_.raise();  // slots recorded for the wait stay put until its result is in
  collectHandles(&w);
  uint32_t result = plat_msg_wait(w.n, w.handles, static_cast<uint32_t>(w.ms), PLAT_QS_ALLINPUT, 1);
  w.wait_errno = errno;
  restoreSockets(&w);
  takeWaitResult(&w, result);
  objects_.lower();
  pumpWindows();
  w.freeHandles();
  pollSockets(&w);
  if (dispatch && w.any_ready) dispatchSocketActivity();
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
  gen_assert_fail(window != 0, "_sockwin != NULL", kAssertFile, 1449, 0);
  gen_assert_fail(created_socket_window_ == kNoWindow, "_created_sockwin == (HWND)0xffffffff", kAssertFile, 1450, 0);
  socket_window_ = window;
  created_socket_window_ = window;
}

// Puts every wanted socket into notification on the socket window (which
// makes it non-blocking); a listener without a socket is ready at once and
// makes the wait a poll, as does pending work.
void IdleNotifier::armSockets(SocketWait *w) {
  for (int32_t i = 0; i < sockets_.count; ++i) {
    SocketListener *l = sockets_.listeners[i];
    if (!l) continue;
    uint32_t events = 0;
    auto readyNow = [&](int flag) {
      sockets_.flags[flag][i] = 1;
      w->ms = 0;
      w->any_ready = true;
    };
    if (l->wantsWrite()) {
      if (l->usesSocket())
        events |= PLAT_FD_WRITE;
      else
        readyNow(kWriteReady);
    }
    if (l->wantsExcept()) {
      if (l->usesSocket())
        events |= PLAT_FD_OOB;
      else
        readyNow(kExceptReady);
    }
    if (l->wantsRead()) {
      if (l->usesSocket())
        events |= PLAT_FD_READ | PLAT_FD_ACCEPT;
      else
        readyNow(kReadReady);
    }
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
    short events = 0;
    auto readyNow = [&](int flag) {
      sockets_.flags[flag][i] = 1;
      w->any_ready = true;
    };
    if (l->wantsWrite()) {
      if (l->usesSocket())
        events |= PLAT_POLLOUT;
      else
        readyNow(kWriteReady);
    }
    if (l->wantsExcept()) {
      if (l->usesSocket())
        events |= PLAT_POLLPRI;
      else
        readyNow(kExceptReady);
    }
    if (l->wantsRead()) {
      if (l->usesSocket())
        events |= PLAT_POLLIN;
      else
        readyNow(kReadReady);
    }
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

// Translating is a keyboard matter of the system's first platform; there is
// nothing to translate here, so a message goes straight to its window.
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

// ---- AlarmHandler ------------------------------------------------------------------------

AlarmHandler::AlarmHandler(int ms) {
  if (IdleNotifier *notifier = alarmNotifier()) notifier->addTimer(this, ms);
}

AlarmHandler::~AlarmHandler() {
  if (fired_) return;
  if (IdleNotifier *notifier = alarmNotifier()) notifier->removeTimer(this);
}

void AlarmHandler::timerExpired(int now) {
  (void)now;
  fired_ = true;
  if (IdleNotifier *notifier = alarmNotifier()) notifier->removeTimer(this);
  alarm();
  delete this;
}

bool AlarmHandler::firesDuringRetryWait() { return false; }

void AlarmHandler::restart() {
  if (fired_) return;
  IdleNotifier *notifier = alarmNotifier();
  if (!notifier) return;
  int interval = notifier->getTimerInterval(this);
  notifier->removeTimer(this);
  notifier->addTimer(this, interval);
}

// ---- IdleNotifierRetryHandler ----------------------------------------------------------

IdleNotifierRetryHandler::IdleNotifierRetryHandler(int wait_ms, IdleNotifier *notifier) : wait_ms_(wait_ms) {
  if (notifier) notifiers_.insert(notifier);
}

IdleNotifierRetryHandler::IdleNotifierRetryHandler(int limit_code, int wait_ms, IdleNotifier *notifier)
    : RetryHandler(limit_code), wait_ms_(wait_ms) {
  if (notifier) notifiers_.insert(notifier);
}

IdleNotifierRetryHandler::~IdleNotifierRetryHandler() { notifiers_.clear(); }

void IdleNotifierRetryHandler::wait() {
  int32_t n = notifiers_.size();
  if (n == 0) {
    sleepWaitStep(wait_ms_);
    return;
  }
  // Handlers may add and remove notifiers: the round runs those of its
  // start that are still in the set.
  IdleNotifier *local[8];
  IdleNotifier **round =
      n <= 8 ? local : static_cast<IdleNotifier **>(gen_calloc_hook(static_cast<uint64_t>(n), sizeof(IdleNotifier *)));
  for (int32_t i = 0; i < n; ++i) round[i] = notifiers_.at(i);
  for (int32_t i = 0; i < n; ++i) {
    if (!notifiers_.contains(round[i])) continue;
    round[i]->notifyIdle(false);
    round[i]->notifyTimers(true);
    round[i]->notifySocketActivity(wait_ms_, true, true);
  }
  if (round != local) gen_free(round);
}

bool IdleNotifierRetryHandler::extraQuery() { return false; }

void IdleNotifierRetryHandler::addNotifier(IdleNotifier *notifier) {
  if (notifier) notifiers_.insert(notifier);
}

bool IdleNotifierRetryHandler::removeNotifier(IdleNotifier *notifier) { return notifiers_.erase(notifier); }
