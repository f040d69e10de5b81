// Window messages, socket notification and queued completions: the stand-in
// for a thread's message queue and its asynchronous procedure calls.
//
// The event loop of the system was built on three facilities of its first
// platform: window messages, which a thread receives through its own queue;
// socket notification, which turns socket readiness into messages for a
// window; and completions queued to a thread, which run while that thread is
// in an alertable wait. This header gives the loop the same three, and the one
// wait that watches all of them together with a set of event descriptors.
//
// Every thread has one message queue, made on first use: a list of posted
// messages and an event descriptor that a wait finds readable while the queue
// holds input the thread has not looked at since it last peeked or waited.
// A window is a number owned by the thread that created it, with a procedure
// that dispatching calls; messages posted to it go to its owner's queue from
// any thread. A completion queued to a thread runs on that thread inside its
// next alertable wait. Calls fail the C run-time way (-1, 0 or NULL with
// errno); window creation goes through a table so that a test can make it
// fail.
#pragma once

#include <cstdint>

extern "C" {

// A window number; 0 is no window.
typedef uint64_t plat_window;

// The message dispatching hands to a window, and its answer.
typedef int64_t (*plat_window_proc)(plat_window window, uint32_t message, uint64_t wparam, int64_t lparam);

struct plat_message {
  plat_window window;
  uint32_t message;
  uint64_t wparam;
  int64_t lparam;
};

struct plat_msgqueue_ops {
  // A new window of the calling thread with the procedure (NULL: the default
  // procedure), or 0.
  plat_window (*window_create)(plat_window_proc proc);
};

plat_msgqueue_ops *plat_msgqueue_table(void);
void plat_msgqueue_reset(void);

// ---- Windows and messages ---------------------------------------------------

plat_window plat_window_create(plat_window_proc proc);
// Destroys the window: its queued messages and socket notifications go with
// it. 0, or -1 (EINVAL) for a window that does not exist.
int plat_window_destroy(plat_window window);
// 1 when the window exists, else 0.
int plat_window_exists(plat_window window);
// Appends a message to the queue of the window's owner; any thread may post.
// 0, or -1 (EINVAL) for a window that does not exist.
int plat_post_message(plat_window window, uint32_t message, uint64_t wparam, int64_t lparam);
// The oldest message of the calling thread's queue for the window (0: any
// window) whose number lies in first..last (both 0: any number), copied to
// *out and, when remove is non-zero, taken off the queue. 1 when one was
// found, 0 when none. Either way the queue's input counts as looked at.
int plat_peek_message(plat_message *out, plat_window window, uint32_t first, uint32_t last, int remove);
// Calls the procedure of the message's window with the message; 0 when the
// window no longer exists.
int64_t plat_dispatch_message(const plat_message *message);
// The procedure of a window that handles nothing: answers 0.
int64_t plat_default_window_proc(plat_window window, uint32_t message, uint64_t wparam, int64_t lparam);

// ---- Socket notification ----------------------------------------------------

// Conditions a socket's notification is asked for; the lparam of a
// notification message holds the one that occurred in its low 16 bits and a
// pending socket error (an errno value) in its high 16 bits; the wparam is
// the socket.
#define PLAT_FD_READ 0x01    // data to read
#define PLAT_FD_WRITE 0x02   // room to write
#define PLAT_FD_OOB 0x04     // out-of-band data
#define PLAT_FD_ACCEPT 0x08  // a connection to accept (listening sockets)
#define PLAT_FD_CLOSE 0x20   // the connection was closed or failed

// With events not 0: makes the socket non-blocking and from then on posts
// message to window, once per condition, when one of the conditions holds
// during a wait of the window's owner; it replaces any earlier notification
// of the socket and arms every condition again. With events 0: ends the
// socket's notification (the socket stays non-blocking). 0, or -1 with errno
// (EINVAL for a window that does not exist, or an error of the socket).
int plat_socket_notify(int socket, plat_window window, uint32_t message, uint32_t events);

// ---- Queued completions -------------------------------------------------------

typedef void (*plat_completion_fn)(void *argument);

// The calling thread's number for plat_queue_completion (never 0), or 0 with
// errno when its queue cannot be made.
uint64_t plat_thread_queue(void);
// Queues fn(argument) to run on the thread inside its next alertable wait;
// any thread may queue. 0, or -1 (ESRCH) when the thread has ended.
int plat_queue_completion(uint64_t thread, plat_completion_fn fn, void *argument);

// ---- The wait ---------------------------------------------------------------------

#define PLAT_WAIT_OBJECT_0 0x00000000u
#define PLAT_WAIT_IO_COMPLETION 0x000000C0u
#define PLAT_WAIT_TIMEOUT 0x00000102u
#define PLAT_WAIT_FAILED 0xFFFFFFFFu
#define PLAT_INFINITE 0xFFFFFFFFu
// Every kind of input; a wake mask of 0 waits for no input at all.
#define PLAT_QS_ALLINPUT 0x04FFu

// Waits at most timeout_ms (PLAT_INFINITE: without a limit) until one of the
// count event descriptors is signalled, or, with a wake mask, until the
// calling thread's queue holds input it has not looked at (socket
// notifications of its windows are posted during the wait), or, when
// alertable, until completions were queued to the thread. Answers, in this
// order of precedence: PLAT_WAIT_OBJECT_0 + i for the first signalled
// descriptor i; PLAT_WAIT_IO_COMPLETION after running the queued completions
// (alertable only); count for input (which then counts as looked at);
// PLAT_WAIT_TIMEOUT when the time ran out or a signal cut the wait short;
// PLAT_WAIT_FAILED with errno (EBADF for a descriptor that is not open or
// negative, EINVAL for a missing array).
uint32_t plat_msg_wait(uint32_t count, const int *handles, uint32_t timeout_ms, uint32_t wake_mask, int alertable);

}  // extern "C"
