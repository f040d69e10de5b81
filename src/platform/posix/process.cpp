// POSIX processes: ids, probes, sleeping, readiness, priority, CPU limits,
// spawning and waiting.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

// Handed to posix_spawnp, so a child starts with the parent's environment as it is at that moment.
extern char **environ;

namespace {

int32_t default_getpid() { return static_cast<int32_t>(::getpid()); }

// The state letter of /proc/<pid>/stat, or 0 when it cannot be read. The
// command name in parentheses may itself hold ')', so the letter is the
// first character after the last ')'.
char proc_state(int32_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[512];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return 0;
  buf[n] = '\0';
  char *close_paren = strrchr(buf, ')');
  // The space is checked first, so index 2 is at worst the terminator, and a cut-off text yields
  // 0.
  if (!close_paren || close_paren[1] != ' ') return 0;
  return close_paren[2];
}

// Returns 1 for a running process, 0 for one that is gone and -1 for another error. errno is put
// back except in the last case.
int default_probe(int32_t pid) {
  int saved = errno;
  if (::kill(static_cast<pid_t>(pid), 0) != 0) {
    // A refusal proves that the process exists; it merely belongs to someone else.
    if (errno == EPERM) {
      errno = saved;
      return 1;
    }
    if (errno == ESRCH) {
      errno = saved;
      return 0;
    }
    return -1;
  }
  // A process that has ended but is not reaped yet still answers the
  // probe; it runs no more.
  char state = proc_state(pid);
  errno = saved;
  // An unreadable state is 0 and so counts as running, since the signal probe has already
  // succeeded.
  return (state == 'Z' || state == 'X') ? 0 : 1;
}

void default_sleep_ms(uint32_t milliseconds) {
  // Zero gives up the processor once instead of sleeping.
  if (milliseconds == 0) {
    ::sched_yield();
    return;
  }
  // For example, 1500 ms becomes 1 s and 500000000 ns.
  timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // nanosleep stores the time remaining in left, so a signal does not make the sleep start over.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Returns the number of ready descriptors, 0 on timeout and -1 on error. poll reports hang-ups and
// errors unasked, so such a descriptor counts as ready too.
int default_poll_readable(const int *fds, int count, int timeout_ms) {
  std::vector<pollfd> set;
  for (int i = 0; i < count; ++i) {
    // Negative entries are skipped. If none remain, the call simply waits out the timeout.
    if (fds[i] < 0) continue;
    set.push_back(pollfd{fds[i], POLLIN, 0});
  }
  return ::poll(set.data(), static_cast<nfds_t>(set.size()), timeout_ms);
}

// The 0 stands for the caller itself. Going back to a lower nice value may be refused without
// privilege.
int default_set_nice(int value) { return ::setpriority(PRIO_PROCESS, 0, value); }

// INT64_MAX stands for "no limit" on the caller's side; to_rlim maps it back.
int64_t from_rlim(rlim_t v) {
  if (v == RLIM_INFINITY || v > static_cast<rlim_t>(INT64_MAX)) return INT64_MAX;
  return static_cast<int64_t>(v);
}

rlim_t to_rlim(int64_t v) { return v == INT64_MAX ? RLIM_INFINITY : static_cast<rlim_t>(v); }

int default_get_cpu_limit(int64_t *soft, int64_t *hard) {
  rlimit r{};
  if (::getrlimit(RLIMIT_CPU, &r) != 0) return -1;
  *soft = from_rlim(r.rlim_cur);
  *hard = from_rlim(r.rlim_max);
  return 0;
}

// The limits count seconds of processor time. Without privilege a hard limit can be lowered but
// not raised again.
int default_set_cpu_limit(int64_t soft, int64_t hard) {
  rlimit r{to_rlim(soft), to_rlim(hard)};
  return ::setrlimit(RLIMIT_CPU, &r);
}

int32_t default_spawn(char *const argv[], int quiet) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  int rc = 0;
  if (quiet) {
    rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Each step runs only if the one before succeeded, so rc keeps the first error and nothing is
    // spawned after it.
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  // Looks argv[0] up in PATH when it holds no slash.
  if (rc == 0) rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // The posix_spawn functions return the error number instead of setting errno, so it is copied
    // over.
    errno = rc;
    return -1;
  }
  return static_cast<int32_t>(pid);
}

// Blocks until the child ends and reaps it, so a pid can be waited for only once.
int default_wait(int32_t pid, int *raw_status) {
  for (;;) {
    pid_t r = ::waitpid(static_cast<pid_t>(pid), raw_status, 0);
    if (r >= 0) return 0;
    if (errno != EINTR) return -1;
  }
}

int default_execvp(const char *program, char *const argv[]) { return ::execvp(program, argv); }

// Entries are matched to the fields by position.
const plat_process_ops kDefaults = {
    default_getpid,        default_probe,         default_sleep_ms, default_poll_readable, default_set_nice,
    default_get_cpu_limit, default_set_cpu_limit, default_spawn,    default_wait,          default_execvp};

plat_process_ops g_ops = kDefaults;

}  // namespace

extern "C" {

plat_process_ops *plat_process_table(void) { return &g_ops; }
void plat_process_reset(void) { g_ops = kDefaults; }

int32_t plat_getpid(void) { return g_ops.getpid(); }

int plat_process_running(int32_t pid) {
  // kill(0) and kill(-n) address process groups, not one process.
  if (pid <= 0) return 0;
  return g_ops.probe(pid);
}

void plat_sleep_ms(uint32_t milliseconds) { g_ops.sleep_ms(milliseconds); }

int plat_poll_readable(const int *fds, int count, int timeout_ms) {
  if (count < 0 || (count > 0 && !fds)) {
    errno = EINVAL;
    return -1;
  }
  // poll would take a negative timeout as waiting forever; here it means a single look.
  if (timeout_ms < 0) timeout_ms = 0;
  return g_ops.poll_readable(fds, count, timeout_ms);
}

// Nice 19 is the lowest priority there is; 0 the normal one.
int plat_set_low_priority(int low) { return g_ops.set_nice(low ? 19 : 0); }

int plat_get_cpu_limit(int64_t *soft, int64_t *hard) {
  if (!soft || !hard) {
    errno = EINVAL;
    return -1;
  }
  return g_ops.get_cpu_limit(soft, hard);
}

int plat_set_cpu_limit(int64_t soft, int64_t hard) {
  // Equal limits are allowed, and so is INT64_MAX for either or both, as long as soft does not
  // exceed hard.
  if (soft < 0 || hard < soft) {
    errno = EINVAL;
    return -1;
  }
  return g_ops.set_cpu_limit(soft, hard);
}

int32_t plat_spawn(char *const argv[], int quiet) {
  // Only the first entry is checked; the array itself has to end with a null pointer.
  if (!argv || !argv[0] || !argv[0][0]) {
    errno = EINVAL;
    return -1;
  }
  return g_ops.spawn(argv, quiet);
}

int plat_wait_exit(int32_t pid) {
  if (pid <= 0) {
    errno = ECHILD;
    return -1;
  }
  int raw = 0;
  if (g_ops.wait(pid, &raw) != 0) return -1;
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  // A child killed by signal 9 gives 137, as in a shell. A child that exits with 137 by itself
  // looks the same.
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// Returns only on failure, as success replaces the running program.
int plat_execvp(const char *program, char *const argv[]) {
  if (!program || !*program || !argv) {
    errno = EINVAL;
    return -1;
  }
  return g_ops.execvp(program, argv);
}

}  // extern "C"
