// The idle notifier: the single-threaded event loop of the system.
//
// Parts of the system register listeners with a notifier: idlers that run
// when the program is otherwise idle, socket listeners that hear about
// readable, writable or broken sockets (or that have work pending without a
// socket), timers with a period in milliseconds, event descriptors to wait
// on, and asynchronous completions. The notifier never runs by itself: a
// caller drives it with its three notify operations, in this order:
// notifyIdle(false), notifyTimers(true), notifySocketActivity(step, true,
// true) (runRetryPass makes that turn), usually from the wait step of a
// retry handler (IdleNotifierRetryHandler, ut_idle_handlers.h). One
// notifier is process-wide (getGlobal, made on first use); others may be
// made for private use.
//
// The code lies in three rooms: ut_idle.cpp (tables, registrations, timers
// and the run order), ut_idle_wait.cpp (the wait on sockets, handles and
// messages, and dispatch) and ut_idle_handlers.cpp (the alarm and retry
// handlers).
//
// The notifier stores plain pointers and never owns a listener; owners
// remove their listeners before destroying them. Handlers run inside the
// notify operations and may re-enter the notifier: a listener may register
// or remove listeners and timers, its own included, and may run a nested
// wait. While a walk of a table runs, removal only empties the slot; emptied
// slots are reclaimed when the outermost walk ends. notifyIdle works on a
// snapshot of the idlers and notifyTimers on the entries it popped, for the
// same reason. Ticks come from ut_tick_ms, so tests inject time through the
// platform clock table.
//
// The wait (notifySocketActivity) watches sockets, event descriptors and the
// thread's window messages and queued completions in one poll
// (platform/msgqueue.h): each wanted socket is put into notification mode on
// a hidden window the notifier makes on its first wait, which also makes the
// socket non-blocking; listeners that ask for it get their socket back in
// blocking mode after each wait. A notifier and its listeners are used from
// one thread: the window, and with it the socket notifications, belong to
// the thread of the first wait.
#pragma once

#include <cstdint>

#include "platform/msgqueue.h"
#include "shared/libcxxutil/ut_deleteable.h"
#include "shared/libcxxutil/ut_sorted_set.h"

class IdleNotifier;

// Runs when the program is idle.
class Idler {
 public:
  // Called by notifyIdle with the notifier.
  virtual void idle(IdleNotifier *notifier) = 0;
  // Asked only by notifyIdle(true): only idlers that answer true run then.
  virtual bool wantsRestrictedIdle() = 0;

 protected:
  ~Idler() = default;
};

// Hears about a socket, or has work without one.
class SocketListener {
 public:
  virtual ~SocketListener();
  // false: the listener has no socket; its wanted conditions count as ready
  // at once and the wait does not block.
  virtual bool usesSocket() = 0;
  virtual int socket() = 0;
  // Wait for readability (and for a connection to accept).
  virtual bool wantsRead() = 0;
  virtual bool wantsWrite() = 0;
  // Wait for out-of-band data; false in the base.
  virtual bool wantsExcept();
  // Work is pending without socket activity: the wait is skipped and
  // handlePending is called.
  virtual bool hasPending() = 0;
  // The listener's connection is finished: handleDead is called.
  virtual bool isDead() = 0;
  // After each wait, end the socket's notification and make it blocking
  // again; false in the base.
  virtual bool restoreBlocking();
  virtual void handleRead() = 0;
  virtual void handleWrite() = 0;
  // Out-of-band data arrived; nothing in the base.
  virtual void handleExcept();
  virtual void handlePending() = 0;
  virtual void handleDead() = 0;
};

// A timer's listener; registered with IdleNotifier::addTimer.
class TimerListener {
 public:
  TimerListener() = default;
  // Does not unregister.
  virtual ~TimerListener();
  // now: the tick count of the notifyTimers call that fires the timer.
  virtual void timerExpired(int now) = 0;
  // false keeps the timer from firing, and from shortening a wait, while the
  // notifier runs in retry-wait mode; true in the base.
  virtual bool firesDuringRetryWait();

  // The notifier of the latest addTimer (never cleared).
  IdleNotifier *getNotifier() const { return notifier_; }
  void setNotifier(IdleNotifier *notifier) { notifier_ = notifier; }

 private:
  IdleNotifier *notifier_ = nullptr;
};

// Waits on an event descriptor (platform/event.h); the handle is its number.
class ObjectListener : public DeleteAble {
 public:
  static constexpr uint64_t kNoHandle = 0xFFFFFFFFu;

  ObjectListener() = default;
  explicit ObjectListener(uint64_t handle) : handle_(handle) {}
  ~ObjectListener() override;
  // Whether its handle is waited on now.
  virtual bool isActive() = 0;
  // The descriptor to wait on (the notifier asks this, not the member).
  virtual uint64_t getHandle() = 0;
  // Called after the handle was signalled.
  virtual void signaled() = 0;

 protected:
  uint64_t handle_ = kNoHandle;
};

// A completion reported to the notifier with signalAsyncListener, usually
// from a completion queued to the thread (plat_queue_completion), which runs
// inside the notifier's alertable waits.
class AsyncListener {
 public:
  virtual ~AsyncListener();
  // Matched by signalAsyncListener.
  virtual uint64_t key() = 0;
  // Called when the listener has been signalled and may run.
  virtual void handleReady() = 0;
  // Receives the value given to signalAsyncListener.
  virtual void setResult(uint64_t value) = 0;
  // Asked before a signalled listener is dispatched.
  virtual bool isReady() = 0;
  // Matched by findAsyncKey.
  virtual uint64_t token() = 0;
};

// Parallel arrays of listener pointers and one-byte flags, indexed by slot.
// An empty (null) slot is a listener removed while the table was walked;
// lowering the depth to 0 compacts: the last slot moves into each hole, so
// the order of the listeners is not kept.
template <typename T, int Flags>
class ListenerTable {
 public:
  static constexpr int32_t kInitialCapacity = 16;

  ListenerTable();
  ~ListenerTable();
  ListenerTable(const ListenerTable &) = delete;
  ListenerTable &operator=(const ListenerTable &) = delete;

  // Into a new last slot with every flag 0; doubles the arrays when full.
  void append(T *listener);
  // Nulls every slot holding the listener; true when there was one.
  bool empty(T *listener);
  void raise() { ++depth; }
  // Compacts when the depth comes down to 0.
  void lower();
  // Whether some slot holds the listener.
  bool holds(T *listener) const;

  T **listeners;
  uint8_t *flags[Flags];
  int32_t count = 0;  // slots in use, empty ones included
  int32_t capacity = kInitialCapacity;
  int32_t depth = 0;  // walks under way

 private:
  void compact();
};

class IdleNotifier : public DeleteAble {
 public:
  // Flags of a socket-table slot, and of the object and async tables.
  enum SocketFlag { kReadReady = 0, kWriteReady = 1, kExceptReady = 2, kSelected = 3 };
  enum { kSignaled = 0 };

  // Window handles; none is 0xFFFFFFFF.
  static constexpr plat_window kNoWindow = 0xFFFFFFFFu;
  // Called when window input arrives during a wait.
  typedef int (*MessageCallback)(plat_window window);

  // Messages of the wait: socket notifications on the notifier's window and
  // on a caller's window, the window messages the wait pumps.
  static constexpr uint32_t kSocketMessage = 0x400;         // WM_USER
  static constexpr uint32_t kCallerSocketMessage = 0x8000;  // WM_APP
  static constexpr uint32_t kSocketWindowPumpMessage = 0x3E0;
  static constexpr uint32_t kTimerMessage = 0x113;  // WM_TIMER

  // With global true there must be no global notifier yet (else the
  // assertion ends the process); the new one becomes it.
  explicit IdleNotifier(bool global = false);
  // Frees every table, timer entry and set, and the window it made itself;
  // listeners are not touched. Destroying the global notifier makes getGlobal
  // answer NULL for the rest of the process.
  ~IdleNotifier() override;
  IdleNotifier(const IdleNotifier &) = delete;
  IdleNotifier &operator=(const IdleNotifier &) = delete;

  // The process-wide notifier, made on first use; NULL once it was destroyed.
  static IdleNotifier *getGlobal();
  // The global notifier when it has been made and not destroyed, else NULL;
  // never makes one.
  static IdleNotifier *existingGlobal();

  // Idlers: a set ordered by pointer; adding one twice changes nothing.
  void addIdler(Idler *idler);
  void removeIdler(Idler *idler);

  // Socket listeners. Adding empties any slot already holding the listener
  // and appends it with its flags 0; removal empties its slots.
  void addSocketListener(SocketListener *listener);
  void removeSocketListener(SocketListener *listener);

  // Timers. addTimer adds an entry due in ms (a listener added twice fires
  // twice) and makes this the listener's notifier; removeTimer removes every
  // entry of the listener (true when there was one); getTimerInterval gives
  // the interval of its first entry (-1: none); rescheduleTimer replaces its
  // entries by one of interval ms due in ms, when it had any.
  void addTimer(TimerListener *listener, int ms);
  bool removeTimer(TimerListener *listener);
  int getTimerInterval(TimerListener *listener);
  bool rescheduleTimer(TimerListener *listener, int ms);
  // ms until the first entry is due (0 when overdue), -1 without one; in
  // retry-wait mode only entries whose listener fires during retry waits
  // count.
  int msUntilNextTimer(bool retryWait);

  // Event descriptors and completions. Additions append (no duplicate
  // check); removals empty every slot of the listener (true when there was
  // one), reclaimed at the end of the next walk of the table.
  void addObjectListener(ObjectListener *listener);
  bool removeObjectListener(ObjectListener *listener);
  void addAsyncListener(AsyncListener *listener);
  bool removeAsyncListener(AsyncListener *listener);
  // Signals every listener whose key is key and hands it the value.
  void signalAsyncListener(uint64_t key, uint64_t value);
  // The key of the first listener whose token is token; 0 for none or 0.
  uint64_t findAsyncKey(uint64_t token);
  // Block in alertable waits until the listener has been signalled: the
  // first runs the other signalled listeners meanwhile but not the awaited
  // one, the second runs nothing else and then runs the awaited one. Both
  // return at once for a listener that is not registered, and stop waiting
  // when it is removed meanwhile.
  void waitForAsyncListener(AsyncListener *listener);
  void waitForAsyncListenerAndRun(AsyncListener *listener);

  // Windows and settings.
  // Uses a caller's window for socket notification instead of making one:
  // every socket listener not yet selected on it is selected now (for
  // kCallerSocketMessage); later waits arm the sockets on it as usual.
  void setSocketWindow(plat_window window);
  plat_window getSocketWindow() const { return socket_window_; }
  // NULL: no callback.
  void setMessageCallback(MessageCallback callback) { message_callback_ = callback; }
  void setAlwaysPoll(bool on) { always_poll_ = on; }
  bool getAlwaysPoll() const { return always_poll_; }
  // Windows whose timer messages each wait pumps (a set).
  void addTimerWindow(plat_window window);
  void removeTimerWindow(plat_window window);

  // Idlers, plus socket slots (emptied ones not yet reclaimed included), plus
  // timer entries.
  int numListeners();
  // Whether some socket listener answers hasPending.
  bool hasPendingSocketWork();

  // One turn of the loop in retry-wait mode, the phases in the system's
  // order: notifyIdle(false), notifyTimers(true), notifySocketActivity(ms,
  // true, true).
  void runRetryPass(int ms);

  // The notify operations.
  // Runs every idler (restricted: only those that want restricted idling);
  // idlers removed by an earlier idler of the call do not run, idlers added
  // during the call wait for the next.
  void notifyIdle(bool restricted);
  // Fires every due timer once and re-arms it interval ms after this call's
  // now (a late timer drifts); in retry-wait mode only timers that fire
  // during retry waits. Callbacks may remove or reschedule any timer, and
  // the change stands; a timer added meanwhile first fires in a later call.
  void notifyTimers(bool retryWait);
  // Dispatches socket work already known, or waits at most ms (0: polls;
  // negative: without a limit), shortened to the next due timer, for
  // sockets, event descriptors, window input and completions; records which
  // sockets are ready and, with dispatch, calls the handlers. retryWait: only
  // timers that fire during retry waits shorten the wait.
  void notifySocketActivity(int ms, bool dispatch, bool retryWait);
  // Handlers of socket listeners whose flags are set, or that report pending
  // work or death; true when any ran.
  bool dispatchSocketActivity();
  // signaled of signalled object listeners and handleReady of signalled,
  // ready async listeners; true when any ran.
  bool dispatchObjectActivity();
  // Whether some socket listener has a ready flag set, pending work or a
  // dead connection.
  bool hasSocketWork();

  // For inspection (tests and tools): the tables and the timer queue.
  const ListenerTable<SocketListener, 4> &socketTable() const { return sockets_; }
  const ListenerTable<ObjectListener, 1> &objectTable() const { return objects_; }
  const ListenerTable<AsyncListener, 1> &asyncTable() const { return asyncs_; }
  int numTimers() const;
  // The due tick of the listener's first entry in queue order; false without.
  bool getTimerDue(TimerListener *listener, int32_t *due) const;
  // The listener of the n-th entry in queue order, NULL past the end.
  TimerListener *timerAt(int n) const;

 private:
  struct TimerEntry {
    TimerListener *listener;
    TimerEntry *next;
    int32_t interval;
    int32_t due;
    uint64_t serial;  // unique for the notifier's life: identifies the entry
  };
  // Singly linked, sorted by due tick as seen at each insertion, behind a
  // dummy first entry; last is the dummy when empty.
  struct TimerQueue {
    TimerEntry head{nullptr, nullptr, 0, 0, 0};
    TimerEntry *last = &head;
    int32_t count = 0;
  };
  struct SocketWait;
  // The conditions a socket listener waits for on its socket, and whether
  // one was ready at once for a listener without a socket.
  struct Wanted {
    bool read = false;
    bool write = false;
    bool except = false;
    bool ready_now = false;
  };

  void insertTimer(TimerEntry *entry, int32_t now);
  TimerEntry *popDueTimer(int32_t now, bool retryWait);
  TimerEntry *findQueuedTimer(uint64_t serial) const;
  void addTimerEntry(TimerListener *listener, int ms);

  // The phases of notifySocketActivity.
  bool takeKnownWork(SocketWait *w, bool dispatch);
  Wanted takeWanted(SocketListener *listener, int32_t slot);
  void shortenForTimers(SocketWait *w, bool retryWait);
  void makeSocketWindow();
  void armSockets(SocketWait *w);
  void collectHandles(SocketWait *w);
  void restoreSockets(SocketWait *w);
  void takeWaitResult(SocketWait *w, uint32_t result);
  void pumpWindows();
  void pollSockets(SocketWait *w);

  bool waitForAsyncSlot(AsyncListener *listener, int32_t slot);

  UTSortedSet<Idler *> idlers_;
  ListenerTable<SocketListener, 4> sockets_;
  TimerQueue timers_;
  bool always_poll_ = false;
  ListenerTable<ObjectListener, 1> objects_;
  ListenerTable<AsyncListener, 1> asyncs_;
  plat_window socket_window_ = kNoWindow;
  plat_window created_socket_window_ = kNoWindow;
  MessageCallback message_callback_;
  UTSortedSet<plat_window> timer_windows_;
  uint64_t next_timer_serial_ = 1;

  static IdleNotifier *s_global;
  static bool s_global_destroyed;
};

extern "C" {

// The default message callback: removes every queued kSocketMessage of the
// window without dispatching it; answers 0.
int drainSocketMessages(plat_window window);
// Removes, translates and dispatches every queued kSocketWindowPumpMessage
// of the window.
void pumpSocketWindow(plat_window window);
// The same for the window's timer messages.
void pumpTimerMessages(plat_window window);
// The procedure of the notifier's own window: the default procedure.
int64_t socketWindowProc(plat_window window, uint32_t message, uint64_t wparam, int64_t lparam);

}  // extern "C"
