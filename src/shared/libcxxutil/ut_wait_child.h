// Waiting for children with time limits: one child or several in turn, with
// a warning on standard error for a child that takes too long and, when
// asked, its forced end. Every step goes to the trace under "ut_waitpid".
//
// A child is named by its process handle (the process id here, see
// ut_spawn.h). A child whose end a wait has seen, or that was ended here, has
// been reaped: it cannot be waited for again.
#pragma once

#include <cstdint>

#include "shared/libcxxutil/rcstring.h"

// One child for ut_wait_for_children.
struct ut_child_info {
  int32_t handle = 0;
  RcString name;      // used in messages
  bool done = false;  // set when the child's wait ended in a way that counts as handled
  int32_t code = 0;   // not changed by the waits

  ut_child_info() = default;
  ut_child_info(const RcString &childName, int32_t childHandle) : handle(childHandle), name(childName) {}
  ut_child_info(const char *childName, int32_t childHandle) : handle(childHandle), name(childName) {}
};

extern "C" {

// Called with the child and its name just before a child that took too
// long is ended.
typedef void (*ut_wait_callback)(int32_t handle, const char *name);

// What one wait on a child gave, as the platform the system was designed
// for numbers it: the child ended, the time limit passed, the wait failed.
#define UT_WAIT_ENDED 0
#define UT_WAIT_TIMED_OUT 258
#define UT_WAIT_FAILED (-1)

// Waits up to timeout_ms (< 0: without a limit) for the child and handles
// the result as ut_wait_report does (a NULL name as "").
bool ut_wait_for_child(int32_t handle, const char *name, int timeout_ms, bool warn_if_no_exit, bool kill_if_no_exit,
                       ut_wait_callback callback);

// Waits for each child in order, each with the whole time-out, and marks
// done the ones whose wait ut_wait_report counts as handled.
void ut_wait_for_children(int count, ut_child_info *children, int timeout_ms, bool warn_if_no_exit,
                          bool kill_if_no_exit);

// Handles one wait result: an ended child is traced and true. A time-out,
// with warn, writes "<program>: <name> (handle=<h>) took more than <t> msecs
// to shut down" (with ", terminating process" when kill is set) to standard
// error and the trace; without kill the answer is false; with kill the
// callback (when given) is told, the child is ended and the answer is true.
// A failed wait is traced and false. A NULL name shows as "(null)".
bool ut_wait_report(int32_t handle, const char *name, int wait_result, int timeout_ms, bool warn, bool kill,
                    ut_wait_callback callback);

// The program name for the warning: gen_getprogname(), or "QUILN" without
// one.
const char *ut_wait_message_program(void);

}  // extern "C"
