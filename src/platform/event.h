// Event descriptors: the waitable handles of the system.
//
// An event is a descriptor that a wait (platform/poll.h, platform/
// msgqueue.h) finds readable while the event is signalled. It stays
// signalled until it is cleared, as a manual-reset event does; any thread may
// signal it. Events are non-blocking and not inherited by child processes.
// Opening goes through a table so that a test can make it fail; every call
// fails the C run-time way (-1 with errno).
#pragma once

extern "C" {

struct plat_event_ops {
  // A new event, not signalled, or -1.
  int (*open)(void);
};

// The table every open goes through, and restoring its default.
plat_event_ops *plat_event_table(void);
void plat_event_reset(void);

int plat_event_open(void);
// Signals the event (again: no change); 0 or -1.
int plat_event_signal(int event);
// Returns the event to not signalled (already so: no change); 0 or -1.
int plat_event_clear(int event);
// 1 when the event is signalled, 0 when not, -1 on error.
int plat_event_is_signaled(int event);
// Closes the descriptor; 0 or -1.
int plat_event_close(int event);

}  // extern "C"
