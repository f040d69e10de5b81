// The idle notifier's core: the listener interfaces, the listener tables,
// the global notifier, the idlers, the socket, object and async
// registrations, the timer queue, and the run order of one turn of the loop
// (runRetryPass). The wait on sockets, handles and messages is in
// ut_idle_wait.cpp; the alarm and retry handlers in ut_idle_handlers.cpp.
#include "shared/libcxxutil/ut_idle.h"

#include <cstring>

#include "platform/msgqueue.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_idle_internal.h"
#include "shared/libcxxutil/ut_qvrlog.h"
#include "shared/libcxxutil/ut_time.h"

using namespace ut_idle_detail;

namespace {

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

}  // namespace

// ---- One turn of the loop -------------------------------------------------------

// The order of the phases is the system's: what is idle runs first, then
// every due timer, then the wait, which serves known work, waits at most ms
// (shortened to the next due timer) and dispatches what became ready.
void IdleNotifier::runRetryPass(int ms) {
  notifyIdle(false);
  notifyTimers(true);
  notifySocketActivity(ms, true, true);
}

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
    GEN_ASSERT_AS(!global || s_global == nullptr, "!global || globalNotifier == 0", kAssertFile, 832);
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
