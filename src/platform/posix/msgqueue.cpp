// Thread message queues, windows, socket notification and queued completions
// on event descriptors and poll.
//
// All queues, windows and notifications live in one registry under one lock,
// so that any thread may post and queue while the owner waits. A thread's
// queue has two event descriptors: "input", signalled while posted messages
// have not been looked at, and "completions", signalled while completions
// wait to run. A wait polls both together with the caller's descriptors and
// the sockets whose notification goes to one of the thread's windows; it
// turns socket readiness into messages itself, once per condition and
// arming, the way the system's notification posts a condition once and
// arms it again only when the socket is selected anew.
#include "platform/msgqueue.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>

#include <deque>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/event.h"
#include "platform/poll.h"
#include "platform/socket.h"

namespace {

struct Completion {
  plat_completion_fn fn;
  void *argument;
};

struct ThreadQueue {
  uint64_t id = 0;
  int input = -1;        // event: input not yet looked at
  int completions = -1;  // event: completions queued
  bool unseen = false;   // mirrors the input event under the lock
  std::deque<plat_message> messages;
  std::deque<Completion> queued;
};

struct Window {
  ThreadQueue *owner;
  plat_window_proc proc;
};

struct Notification {
  plat_window window;
  uint32_t message;
  uint32_t events;  // conditions asked for
  uint32_t armed;   // conditions not yet posted since the last arming
  bool listening;   // a listening socket reports PLAT_FD_ACCEPT, not PLAT_FD_READ
};

struct Registry {
  std::mutex lock;
  uint64_t next_thread = 1;
  plat_window next_window = 1;
  std::unordered_map<uint64_t, ThreadQueue *> threads;
  std::unordered_map<plat_window, Window> windows;
  std::unordered_map<int, Notification> notifications;
};

// Never destroyed: threads may end, and windows be destroyed, while the
// process runs its exit handlers.
Registry &registry() {
  static Registry *r = new Registry;
  return *r;
}

// The window's entry, or NULL with errno EINVAL when there is none.
Window *findWindowLocked(Registry &r, plat_window window) {
  auto it = r.windows.find(window);
  if (it == r.windows.end()) {
    errno = EINVAL;
    return nullptr;
  }
  return &it->second;
}

void signalLocked(ThreadQueue *q) {
  if (!q->unseen) {
    q->unseen = true;
    plat_event_signal(q->input);
  }
}

void postLocked(ThreadQueue *q, const plat_message &m) {
  q->messages.push_back(m);
  signalLocked(q);
}

void markSeenLocked(ThreadQueue *q) {
  if (q->unseen) {
    q->unseen = false;
    plat_event_clear(q->input);
  }
}

// Ends the queue of a thread that is ending: its windows, their
// notifications and its pending completions go with it.
void retireLocked(Registry &r, ThreadQueue *q) {
  for (auto it = r.windows.begin(); it != r.windows.end();) {
    if (it->second.owner != q) {
      ++it;
      continue;
    }
    plat_window w = it->first;
    for (auto n = r.notifications.begin(); n != r.notifications.end();)
      n = n->second.window == w ? r.notifications.erase(n) : std::next(n);
    it = r.windows.erase(it);
  }
  r.threads.erase(q->id);
  plat_event_close(q->input);
  plat_event_close(q->completions);
  delete q;
}

struct QueueHolder {
  ThreadQueue *queue = nullptr;
  ~QueueHolder() {
    if (!queue) return;
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    retireLocked(r, queue);
    queue = nullptr;
  }
};

thread_local QueueHolder t_queue;

// The calling thread's queue, made on first use; NULL with errno when its
// event descriptors cannot be made.
ThreadQueue *currentQueue() {
  if (t_queue.queue) return t_queue.queue;
  int input = plat_event_open();
  if (input < 0) return nullptr;
  int completions = plat_event_open();
  if (completions < 0) {
    int saved = errno;
    plat_event_close(input);
    errno = saved;
    return nullptr;
  }
  ThreadQueue *q = new ThreadQueue;
  q->input = input;
  q->completions = completions;
  Registry &r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  q->id = r.next_thread++;
  r.threads[q->id] = q;
  t_queue.queue = q;
  return q;
}

plat_window default_window_create(plat_window_proc proc) {
  ThreadQueue *q = currentQueue();
  if (!q) return 0;
  Registry &r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  plat_window w = r.next_window++;
  r.windows[w] = Window{q, proc ? proc : plat_default_window_proc};
  return w;
}

plat_msgqueue_ops g_ops = {default_window_create};

bool matches(const plat_message &m, plat_window window, uint32_t first, uint32_t last) {
  if (window != 0 && m.window != window) return false;
  if (first == 0 && last == 0) return true;
  return m.message >= first && m.message <= last;
}

bool isListening(int socket) {
  int on = 0;
  socklen_t len = sizeof on;
  return ::getsockopt(socket, SOL_SOCKET, SO_ACCEPTCONN, &on, &len) == 0 && on != 0;
}

short pollEventsFor(const Notification &n) {
  short events = 0;
  if (n.armed & (PLAT_FD_READ | PLAT_FD_ACCEPT)) events |= POLLIN;
  if (n.armed & PLAT_FD_WRITE) events |= POLLOUT;
  if (n.armed & PLAT_FD_OOB) events |= POLLPRI;
  if (n.armed & PLAT_FD_CLOSE) events |= POLLRDHUP;
  return events;
}

int socketError(int socket) {
  int error = 0;
  socklen_t len = sizeof error;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return 0;
  return error;
}

// Posts the conditions the poll found for one notified socket, each once.
void postReadyLocked(Registry &r, int socket, short revents) {
  auto it = r.notifications.find(socket);
  if (it == r.notifications.end()) return;
  Notification &n = it->second;
  if (revents & POLLNVAL) {
    // The socket was closed behind the notification's back.
    r.notifications.erase(it);
    return;
  }
  auto w = r.windows.find(n.window);
  if (w == r.windows.end()) return;
  int error = (revents & POLLERR) ? socketError(socket) : 0;
  auto post = [&](uint32_t condition) {
    if (!(n.armed & condition)) return;
    n.armed &= ~condition;
    int64_t lparam = static_cast<int64_t>(condition) | (static_cast<int64_t>(error & 0xFFFF) << 16);
    postLocked(w->second.owner, plat_message{n.window, n.message, static_cast<uint64_t>(socket), lparam});
  };
  if (revents & (POLLIN | POLLERR | POLLHUP)) post(n.listening ? PLAT_FD_ACCEPT : PLAT_FD_READ);
  if (revents & (POLLOUT | POLLERR)) post(PLAT_FD_WRITE);
  if (revents & POLLPRI) post(PLAT_FD_OOB);
  if (revents & (POLLRDHUP | POLLHUP | POLLERR)) post(PLAT_FD_CLOSE);
}

// The descriptors of one wait: on the stack for the usual few, on the heap
// only beyond that.
class PollSet {
 public:
  void add(int fd, short events) {
    if (n_ < kLocal) {
      local_[n_] = plat_pollfd{fd, events, 0};
    } else {
      if (more_.empty()) more_.assign(local_, local_ + kLocal);
      more_.push_back(plat_pollfd{fd, events, 0});
    }
    ++n_;
  }
  plat_pollfd *data() { return n_ <= kLocal ? local_ : more_.data(); }
  plat_pollfd &operator[](size_t i) { return data()[i]; }
  size_t size() const { return n_; }

 private:
  static constexpr size_t kLocal = 32;
  plat_pollfd local_[kLocal];
  std::vector<plat_pollfd> more_;
  size_t n_ = 0;
};

void runCompletions(ThreadQueue *q) {
  std::deque<Completion> run;
  {
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    run.swap(q->queued);
    plat_event_clear(q->completions);
  }
  for (const Completion &c : run) c.fn(c.argument);
}

}  // namespace

extern "C" {

plat_msgqueue_ops *plat_msgqueue_table(void) { return &g_ops; }
void plat_msgqueue_reset(void) { g_ops = {default_window_create}; }

plat_window plat_window_create(plat_window_proc proc) { return g_ops.window_create(proc); }

int plat_window_destroy(plat_window window) {
  Registry &r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  Window *w = findWindowLocked(r, window);
  if (!w) return -1;
  ThreadQueue *q = w->owner;
  for (auto m = q->messages.begin(); m != q->messages.end();) m = m->window == window ? q->messages.erase(m) : m + 1;
  for (auto n = r.notifications.begin(); n != r.notifications.end();)
    n = n->second.window == window ? r.notifications.erase(n) : std::next(n);
  r.windows.erase(window);
  return 0;
}

int plat_window_exists(plat_window window) {
  Registry &r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.windows.count(window) ? 1 : 0;
}

int plat_post_message(plat_window window, uint32_t message, uint64_t wparam, int64_t lparam) {
  Registry &r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  Window *w = findWindowLocked(r, window);
  if (!w) return -1;
  postLocked(w->owner, plat_message{window, message, wparam, lparam});
  return 0;
}

int plat_peek_message(plat_message *out, plat_window window, uint32_t first, uint32_t last, int remove) {
  ThreadQueue *q = currentQueue();
  if (!q) return 0;
  Registry &r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  markSeenLocked(q);
  for (auto it = q->messages.begin(); it != q->messages.end(); ++it) {
    if (!matches(*it, window, first, last)) continue;
    if (out) *out = *it;
    if (remove) q->messages.erase(it);
    return 1;
  }
  return 0;
}

int64_t plat_dispatch_message(const plat_message *message) {
  if (!message) return 0;
  plat_window_proc proc = nullptr;
  {
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.windows.find(message->window);
    if (it == r.windows.end()) return 0;
    proc = it->second.proc;
  }
  return proc(message->window, message->message, message->wparam, message->lparam);
}

int64_t plat_default_window_proc(plat_window window, uint32_t message, uint64_t wparam, int64_t lparam) {
  (void)window;
  (void)message;
  (void)wparam;
  (void)lparam;
  return 0;
}

int plat_socket_notify(int socket, plat_window window, uint32_t message, uint32_t events) {
  Registry &r = registry();
  if (events == 0) {
    std::lock_guard<std::mutex> guard(r.lock);
    r.notifications.erase(socket);
    return 0;
  }
  {
    std::lock_guard<std::mutex> guard(r.lock);
    if (!r.windows.count(window)) {
      errno = EINVAL;
      return -1;
    }
  }
  if (plat_socket_set_nonblocking(socket, 1) < 0) return -1;
  bool listening = isListening(socket);
  std::lock_guard<std::mutex> guard(r.lock);
  r.notifications[socket] = Notification{window, message, events, events, listening};
  return 0;
}

uint64_t plat_thread_queue(void) {
  ThreadQueue *q = currentQueue();
  return q ? q->id : 0;
}

int plat_queue_completion(uint64_t thread, plat_completion_fn fn, void *argument) {
  if (!fn) {
    errno = EINVAL;
    return -1;
  }
  Registry &r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.threads.find(thread);
  if (it == r.threads.end()) {
    errno = ESRCH;
    return -1;
  }
  ThreadQueue *q = it->second;
  q->queued.push_back(Completion{fn, argument});
  plat_event_signal(q->completions);
  return 0;
}

uint32_t plat_msg_wait(uint32_t count, const int *handles, uint32_t timeout_ms, uint32_t wake_mask, int alertable) {
  if (count > 0 && !handles) {
    errno = EINVAL;
    return PLAT_WAIT_FAILED;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (handles[i] < 0) {
      errno = EBADF;
      return PLAT_WAIT_FAILED;
    }
  }
  ThreadQueue *q = currentQueue();
  if (!q) return PLAT_WAIT_FAILED;
  Registry &r = registry();

  // The caller's descriptors, then the queue's two events, then the sockets
  // notified to the thread's windows.
  PollSet fds;
  for (uint32_t i = 0; i < count; ++i) fds.add(handles[i], POLLIN);
  fds.add(wake_mask ? q->input : -1, POLLIN);
  const size_t completions_at = fds.size();
  fds.add(alertable ? q->completions : -1, POLLIN);
  const size_t sockets_at = fds.size();
  if (wake_mask) {
    std::lock_guard<std::mutex> guard(r.lock);
    for (const auto &[socket, n] : r.notifications) {
      auto w = r.windows.find(n.window);
      if (w == r.windows.end() || w->second.owner != q) continue;
      short events = pollEventsFor(n);
      if (events) fds.add(socket, events);
    }
  }

  int timeout = timeout_ms == PLAT_INFINITE ? -1 : (timeout_ms > INT_MAX ? INT_MAX : static_cast<int>(timeout_ms));
  int ready;
  for (;;) {
    ready = plat_poll(fds.data(), static_cast<uint32_t>(fds.size()), timeout);
    if (ready >= 0) break;
    if (errno != EINTR) return PLAT_WAIT_FAILED;
    // A signal cut a bounded wait short; a wait without a limit goes on.
    if (timeout >= 0) return PLAT_WAIT_TIMEOUT;
  }

  for (uint32_t i = 0; i < count; ++i) {
    if (fds[i].revents & POLLNVAL) {
      errno = EBADF;
      return PLAT_WAIT_FAILED;
    }
    if (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) return PLAT_WAIT_OBJECT_0 + i;
  }
  if (alertable && (fds[completions_at].revents & POLLIN)) {
    runCompletions(q);
    return PLAT_WAIT_IO_COMPLETION;
  }
  if (!wake_mask) return PLAT_WAIT_TIMEOUT;
  std::lock_guard<std::mutex> guard(r.lock);
  for (size_t i = sockets_at; i < fds.size(); ++i)
    if (fds[i].revents) postReadyLocked(r, fds[i].fd, fds[i].revents);
  if (q->unseen) {
    markSeenLocked(q);
    return count;
  }
  return PLAT_WAIT_TIMEOUT;
}

}  // extern "C"
