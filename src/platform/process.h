// Processes: the process id, whether another process still runs, sleeping,
// readiness waits on descriptors, scheduling priority, a CPU-time limit,
// and starting a program from an argument vector and waiting for it.
//
// Programs are started without a shell: the program and its arguments go
// to the system as a vector, searched through PATH when the program name
// has no '/'. Functions fail the C run-time way (-1 with errno). The system
// calls behind them go through a table that a test can replace: to fake a
// process id, to record a sleep instead of sleeping, or to make a start or
// a probe fail.
#pragma once

#include <cstdint>

extern "C" {

// The separator between the entries of a search list such as PATH.
#define PLAT_PATH_LIST_SEP ':'

struct plat_process_ops {
  int32_t (*getpid)(void);
  // 1 when pid names a process that has not ended (one the caller may not
  // signal included), 0 when none does or it has ended and waits to be
  // reaped, -1 with errno when that cannot be found out.
  int (*probe)(int32_t pid);
  void (*sleep_ms)(uint32_t milliseconds);
  // poll(2) for readability on count descriptors: the number ready, 0 at
  // the time-out, -1 with errno.
  int (*poll_readable)(const int *fds, int count, int timeout_ms);
  int (*set_nice)(int value);
  // The CPU-time limit of the own process in seconds (RLIMIT_CPU): soft and
  // hard values; an unlimited value is INT64_MAX.
  int (*get_cpu_limit)(int64_t *soft, int64_t *hard);
  int (*set_cpu_limit)(int64_t soft, int64_t hard);
  // Starts argv[0] with the arguments argv (NULL-terminated) and the
  // caller's environment; quiet gives the child /dev/null as its standard
  // input, output and error. The child's pid, or -1 when the program could
  // not be started (errno from the failed exec: ENOENT, EACCES, ...).
  int32_t (*spawn)(char *const argv[], int quiet);
  // Waits for the child and gives its raw wait status; EINTR is repeated.
  int (*wait)(int32_t pid, int *raw_status);
  int (*execvp)(const char *program, char *const argv[]);
};

plat_process_ops *plat_process_table(void);
void plat_process_reset(void);

int32_t plat_getpid(void);

// 1 running, 0 not (also for a pid of 0 or below, which names no single
// process), -1 when the system cannot tell.
int plat_process_running(int32_t pid);

// Sleeps for the time given; 0 yields the processor.
void plat_sleep_ms(uint32_t milliseconds);

// Waits until one of count descriptors can be read or timeout_ms passes
// (0 returns at once); negative descriptors are ignored. The number ready,
// 0 at the time-out, -1 with errno.
int plat_poll_readable(const int *fds, int count, int timeout_ms);

// Low (idle) scheduling priority for low != 0, normal priority otherwise;
// 0 or -1 (raising the priority again may need privileges).
int plat_set_low_priority(int low);

// The CPU-time limit of the own process in seconds (RLIMIT_CPU), inherited
// by children it starts later. Past the soft limit the process receives
// SIGXCPU, whose default action ends it; at the hard limit SIGKILL. An
// unlimited value is INT64_MAX. 0 or -1 with errno.
int plat_get_cpu_limit(int64_t *soft, int64_t *hard);
int plat_set_cpu_limit(int64_t soft, int64_t hard);

// Starts a program (see plat_process_ops::spawn); pid or -1.
int32_t plat_spawn(char *const argv[], int quiet);

// Waits for a started child: its exit code (0-255), 128 + the signal number
// when a signal ended it, -1 with errno when it cannot be waited for.
int plat_wait_exit(int32_t pid);

// execvp(3); returns only on failure, with -1.
int plat_execvp(const char *program, char *const argv[]);

}  // extern "C"
