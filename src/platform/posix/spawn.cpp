// POSIX child processes: fork and exec with an errno pipe, descriptor
// wiring, non-blocking reaping, SIGKILL.
//
// fork and exec rather than posix_spawn: the working directory and a new
// session are needed, and an exec failure must come back with its errno.
// Between fork and exec the child calls only async-signal-safe functions.
#include "platform/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/clock.h"
#include "platform/process.h"

extern char **environ;

namespace {

// A start of a program ignores SIGPIPE in the parent so that writing to a
// child that has gone fails with EPIPE. A handler the host has installed
// stays.
void ignore_sigpipe() {
  struct sigaction old {};
  if (::sigaction(SIGPIPE, nullptr, &old) != 0) return;
  if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL) {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    ::sigaction(SIGPIPE, &ign, nullptr);
  }
}

[[noreturn]] void child_fail(int report_fd) {
  int err = errno;
  ssize_t r;
  do {
    r = ::write(report_fd, &err, sizeof err);
  } while (r < 0 && errno == EINTR);
  ::_exit(127);
}

// The child's side, up to exec.
[[noreturn]] void run_child(const plat_spawn_request *req, int report_fd) {
  // The parent's ignored SIGPIPE would be inherited through exec.
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (req->new_session && ::setsid() < 0) child_fail(report_fd);

  int fds[3] = {req->stdin_fd, req->stdout_fd, req->stderr_fd};
  // Streams asked for on the null device share one descriptor of it, opened
  // above the standard three so that it cannot take a slot still to be
  // filled.
  int null_fd = -1;
  for (int i = 0; i < 3; ++i) {
    if (fds[i] != PLAT_SPAWN_NULL_FD) continue;
    if (null_fd < 0) {
      int raw = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      if (raw < 0) child_fail(report_fd);
      null_fd = raw < 3 ? ::fcntl(raw, F_DUPFD_CLOEXEC, 3) : raw;
      if (null_fd < 0) child_fail(report_fd);
    }
    fds[i] = null_fd;
  }
  // A source descriptor below 3 that another slot would overwrite first is
  // moved out of the way.
  for (int i = 0; i < 3; ++i) {
    if (fds[i] >= 0 && fds[i] < 3 && fds[i] != i) {
      int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
      if (moved < 0) child_fail(report_fd);
      for (int j = i + 1; j < 3; ++j)
        if (fds[j] == fds[i]) fds[j] = moved;
      fds[i] = moved;
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (fds[i] < 0) continue;
    if (fds[i] == i) {
      // Already in place: only inheritance is to be switched on.
      int flags = ::fcntl(i, F_GETFD);
      if (flags < 0 || ::fcntl(i, F_SETFD, flags & ~FD_CLOEXEC) < 0) child_fail(report_fd);
    } else if (::dup2(fds[i], i) < 0) {
      child_fail(report_fd);
    }
  }
  // Descriptors that others opened without close-on-exec are not passed on
  // either: everything above the three standard ones closes at exec (the
  // report pipe included, which tells the parent the exec worked). Kernels
  // without close_range keep the flags as they are.
  (void)::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
  if (req->cwd && ::chdir(req->cwd) != 0) child_fail(report_fd);
  ::execvpe(req->program, req->argv, req->envp ? req->envp : environ);
  child_fail(report_fd);
}

int32_t default_start(const plat_spawn_request *req) {
  ignore_sigpipe();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return -1;
  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    errno = err;
    return -1;
  }
  if (pid == 0) {
    ::close(report[0]);
    run_child(req, report[1]);
  }
  ::close(report[1]);
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == 0) return static_cast<int32_t>(pid);  // exec closed the pipe
  // The child failed before exec (or the report could not be read): it has
  // ended or is about to; reap it so nothing is left behind.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  errno = (n == static_cast<ssize_t>(sizeof child_errno) && child_errno != 0) ? child_errno : ECHILD;
  return -1;
}

int default_pipe(int fds[2]) {
  ignore_sigpipe();
  return ::pipe2(fds, O_CLOEXEC);
}

int default_try_wait(int32_t pid, int *raw_status) {
  for (;;) {
    pid_t r = ::waitpid(static_cast<pid_t>(pid), raw_status, WNOHANG);
    if (r > 0) return 1;
    if (r == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

int default_kill(int32_t pid) { return ::kill(static_cast<pid_t>(pid), SIGKILL); }

int default_open_output(const char *path) {
  return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

const plat_spawn_ops kDefaults = {default_start, default_pipe, default_try_wait, default_kill, default_open_output};

plat_spawn_ops g_ops = kDefaults;

int exit_code_of(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

}  // namespace

extern "C" {

plat_spawn_ops *plat_spawn_table(void) { return &g_ops; }
void plat_spawn_reset(void) { g_ops = kDefaults; }

int32_t plat_spawn_start(const plat_spawn_request *request) {
  if (!request || !request->program || !request->program[0] || !request->argv || !request->argv[0]) {
    errno = EINVAL;
    return -1;
  }
  return g_ops.start(request);
}

int plat_spawn_pipe(int fds[2]) {
  if (!fds) {
    errno = EINVAL;
    return -1;
  }
  return g_ops.pipe(fds);
}

int plat_spawn_wait(const int32_t *pids, int count, int all, int timeout_ms, int *exit_code) {
  if (!pids || count < 1 || count > 64) {
    errno = EINVAL;
    return -1;
  }
  for (int i = 0; i < count; ++i) {
    if (pids[i] <= 0) {
      errno = ECHILD;
      return -1;
    }
  }
  // Children are polled without blocking, the pause between rounds growing
  // from 1 to 10 ms: a blocking wait cannot wait for one of several given
  // children with a time limit.
  bool done[64] = {};
  int codes[64] = {};
  int left = count;
  const int32_t start = plat_tick_ms();
  uint32_t pause = 1;
  for (;;) {
    for (int i = 0; i < count; ++i) {
      if (done[i]) continue;
      int raw = 0;
      int r = g_ops.try_wait(pids[i], &raw);
      if (r < 0) return -1;
      if (r == 0) continue;
      done[i] = true;
      codes[i] = exit_code_of(raw);
      --left;
      if (!all) {
        if (exit_code) *exit_code = codes[i];
        return i;
      }
    }
    if (left == 0) {
      if (exit_code) *exit_code = codes[0];
      return 0;
    }
    const int32_t waited = plat_tick_ms() - start;
    if (timeout_ms >= 0 && waited >= timeout_ms) return -2;
    uint32_t step = pause;
    if (timeout_ms >= 0 && static_cast<int32_t>(step) > timeout_ms - waited) step = static_cast<uint32_t>(timeout_ms - waited);
    plat_sleep_ms(step);
    if (pause < 10) ++pause;
  }
}

int plat_spawn_kill(int32_t pid) {
  if (pid <= 0) {
    errno = ESRCH;
    return -1;
  }
  return g_ops.kill(pid);
}

int plat_spawn_open_output(const char *path) {
  if (!path || !*path) {
    errno = ENOENT;
    return -1;
  }
  return g_ops.open_output(path);
}

}  // extern "C"
