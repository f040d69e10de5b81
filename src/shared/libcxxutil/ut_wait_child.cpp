// Waiting for children with time limits.
#include "shared/libcxxutil/ut_wait_child.h"

#include <cstdio>

#include "platform/spawn.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/gen_asprintf.h"
#include "shared/libcxxutil/ut_spawn.h"
#include "shared/qvr_log.h"

namespace {

const char kCategory[] = "ut_waitpid";

// How long a child that was sent its end may take to be reaped. The kill
// cannot be refused, so this only bounds a child stuck in the kernel.
const int kReapAfterKillMs = 5000;

const char *shown(const char *name) { return name ? name : "(null)"; }
const char *yesNo(bool b) { return b ? "true" : "false"; }

// One wait on one child, its result numbered as UT_WAIT_*.
int waitOne(int32_t handle, int timeout_ms) {
  int code = 0;
  const int r = plat_spawn_wait(&handle, 1, 0, timeout_ms < 0 ? -1 : timeout_ms, &code);
  if (r == 0) return UT_WAIT_ENDED;
  if (r == -2) return UT_WAIT_TIMED_OUT;
  return UT_WAIT_FAILED;
}

}  // namespace

extern "C" {

const char *ut_wait_message_program(void) {
  const char *name = gen_getprogname();
  return name ? name : "QUILN";
}

bool ut_wait_report(int32_t handle, const char *name, int wait_result, int timeout_ms, bool warn, bool kill,
                    ut_wait_callback callback) {
  if (wait_result == UT_WAIT_ENDED) {
    QVRLog_Printf(kCategory, "%s (handle=%d) exited", shown(name), handle);
    return true;
  }
  if (wait_result == UT_WAIT_TIMED_OUT) {
    if (warn) {
      char *line = gen_asprintf("%s: %s (handle=%d) took more than %d msecs to shut down%s\n",
                                ut_wait_message_program(), shown(name), handle, timeout_ms,
                                kill ? ", terminating process" : "");
      if (line) {
        fputs(line, stderr);
        fflush(stderr);
        QVRLog_Printf(kCategory, "%s", line);
        gen_free(line);
      }
    }
    if (!kill) return false;
    if (callback) callback(handle, name);
    QVRLog_Printf(kCategory, "TerminateProcess(%d)", handle);
    // Reaped at once, so that the ended child does not stay behind as a
    // zombie nobody waits for.
    if (ut_terminate_process(handle)) (void)waitOne(handle, kReapAfterKillMs);
    return true;
  }
  // The wait itself failed (no such child, or one already reaped): nothing
  // is known about the child, so it does not count as handled.
  QVRLog_Printf(kCategory, "%s (handle=%d) wait returned %d", shown(name), handle, wait_result);
  return false;
}

bool ut_wait_for_child(int32_t handle, const char *name, int timeout_ms, bool warn_if_no_exit, bool kill_if_no_exit,
                       ut_wait_callback callback) {
  QVRLog_Printf(kCategory,
                "ut_wait_for_child: pid=%d,name='%s', timeout=%d, warn_if_no_exit=%s, kill_if_no_exit=%s", handle,
                shown(name), timeout_ms, yesNo(warn_if_no_exit), yesNo(kill_if_no_exit));
  const int result = waitOne(handle, timeout_ms);
  return ut_wait_report(handle, name ? name : "", result, timeout_ms, warn_if_no_exit, kill_if_no_exit, callback);
}

void ut_wait_for_children(int count, ut_child_info *children, int timeout_ms, bool warn_if_no_exit,
                          bool kill_if_no_exit) {
  QVRLog_Printf(kCategory, "ut_wait_for_children: num_children=%d,timeout=%d,warn_if_no_exit=%s,kill_if_no_exit=%s",
                count, timeout_ms, yesNo(warn_if_no_exit), yesNo(kill_if_no_exit));
  if (!children) return;
  for (int i = 0; i < count; ++i) {
    ut_child_info &child = children[i];
    QVRLog_Printf(kCategory, "ut_wait_for_children: WaitForSingleObject(%d,%d)", child.handle, timeout_ms);
    const int result = waitOne(child.handle, timeout_ms);
    QVRLog_Printf(kCategory, "ut_wait_for_children: WaitForSingleObject(%d,%d) returns %d", child.handle, timeout_ms,
                  result);
    if (ut_wait_report(child.handle, child.name.c_str(), result, timeout_ms, warn_if_no_exit, kill_if_no_exit,
                       nullptr))
      child.done = true;
  }
}

}  // extern "C"
