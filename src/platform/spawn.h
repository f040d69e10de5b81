// Starting child processes with chosen standard descriptors, working
// directory and environment, pipes to them, waits with a time limit over
// several children, and ending a child.
//
// Children start without a shell, from an argument vector. Every descriptor
// the library makes is close-on-exec, and a child closes every descriptor
// above the standard three at exec, so it inherits only the three it is
// given. A start that fails in the child (a missing program, a working
// directory that cannot be entered) is reported to the parent through a
// close-on-exec pipe that carries the child's errno: the call fails with
// that errno and no child is left behind. SIGPIPE never ends the process
// once this layer has started a child with a pipe: writes to a pipe whose
// reader has gone fail with EPIPE instead.
//
// The system calls go through a table a test can replace (fault injection).
#pragma once

#include <cstdint>

extern "C" {

// The suffix that names a program file on this platform (none here).
#define PLAT_PROGRAM_SUFFIX ""

// A standard descriptor of a request that the child gets opened on the null
// device: the stream exists, and what is written to it is dropped.
#define PLAT_SPAWN_NULL_FD (-2)

struct plat_spawn_request {
  // The program: searched through the caller's PATH when it holds no '/'.
  const char *program;
  // NULL-terminated; argv[0] is what the child sees as its name.
  char *const *argv;
  // NULL-terminated "NAME=value" strings, the child's whole environment;
  // NULL gives it the caller's.
  char *const *envp;
  // The child's working directory; NULL keeps the caller's.
  const char *cwd;
  // The child's standard input, output and error; -1 keeps the caller's,
  // PLAT_SPAWN_NULL_FD gives the null device.
  int stdin_fd, stdout_fd, stderr_fd;
  // Non-zero: the child starts a new session (no controlling terminal).
  int new_session;
};

struct plat_spawn_ops {
  // Starts the child: its pid, or -1 with the errno of the failed start.
  int32_t (*start)(const plat_spawn_request *request);
  // pipe2 with O_CLOEXEC: fds[0] the reading end, fds[1] the writing end.
  int (*pipe)(int fds[2]);
  // waitpid(pid, WNOHANG): 1 and the raw status when the child has ended
  // (it is then reaped), 0 while it runs, -1 with errno.
  int (*try_wait)(int32_t pid, int *raw_status);
  // Sends SIGKILL to the child.
  int (*kill)(int32_t pid);
  // Opens a file for writing, created (mode 0666 less the umask) and
  // truncated, close-on-exec.
  int (*open_output)(const char *path);
};

plat_spawn_ops *plat_spawn_table(void);
void plat_spawn_reset(void);

// Starts a child (see plat_spawn_request); pid or -1 with errno (EINVAL for
// a request without program or argv).
int32_t plat_spawn_start(const plat_spawn_request *request);

// A pipe whose two ends are close-on-exec; 0 or -1 with errno.
int plat_spawn_pipe(int fds[2]);

// Waits for count children (count >= 1): for the first of them to end, or,
// with all set, for every one of them. Each child found ended is reaped.
// Returns the index of the child that ended (with all set: 0, the first,
// once all have ended) with its exit code in *exit_code when that is given:
// 0-255, or 128 + the signal number when a signal ended it; -2 at the time
// limit; -1 with errno when a child cannot be waited for. timeout_ms < 0
// waits without a limit. With all set, a time-out leaves the children that
// ended reaped: their codes are lost, so callers that need every code wait
// for one child at a time.
int plat_spawn_wait(const int32_t *pids, int count, int all, int timeout_ms, int *exit_code);

// Ends a child at once (SIGKILL); 0 or -1 with errno. A pid below 1 names
// no single process and is refused (ESRCH).
int plat_spawn_kill(int32_t pid);

// Opens path for a child's output (see plat_spawn_ops::open_output); the
// descriptor or -1 with errno.
int plat_spawn_open_output(const char *path);

}  // extern "C"
