// Processes and time: search-list helpers, sleeping and waiting for
// readable descriptors, the process id and whether another process still
// runs, scheduling priority and a CPU-time limit for the own process,
// running a command and quoting its arguments.
//
// Commands run without a shell: gen_system_run takes a command line in the
// form of the platform the system was designed for (arguments separated by
// blanks, double quotes grouping and backslashes escaping them as
// gen_quote_arg writes them), splits it into an argument vector and hands
// that vector to the host operating system, so no character of it has a
// shell meaning.
#pragma once

#include <cstdint>

extern "C" {

// ---- Search lists ------------------------------------------------------------------
// Entries of a search list such as PATH are separated by ':' on this
// platform.

// PATH becomes the program directory, ':' and the old PATH (the directory
// alone when PATH is unset or empty). 1 when PATH was set, 0 when the
// program directory is not known yet or the environment refused.
int gen_path_prepend_progdir(void);

// Skips leading separators and copies the next entry, cut to size
// characters, into out (which holds size + 1 bytes). Returns the position
// behind the entry (its separator or the end), or NULL at the end of the
// list (out then holds the empty string).
const char *gen_next_path_item(const char *list, char *out, int size);

// ---- Time and waiting -----------------------------------------------------------------

// Each sleeps the time given (a negative time as 0) and returns 0;
// gen_yield gives up the rest of the time slice.
int gen_sleep(int seconds);
int gen_sleep_ms(int milliseconds);
int gen_yield(void);

// Waits up to milliseconds for one of count descriptors to become readable
// (negative descriptors are skipped; at most 64 take part). With none it
// sleeps the whole time. Returns the milliseconds spent: the full time at
// the time-out, else the time measured on the tick count, at least 1.
int gen_wait_readable(int milliseconds, int count, const int *descriptors);

// ---- Processes -------------------------------------------------------------------------

int32_t gen_getpid(void);

// 1 while pid names a process that has not ended, one the caller may not
// signal included; 0 for no process, an ended one and a pid of 0 or below.
int gen_process_alive(int32_t pid);

// Idle priority for level > 0, normal priority otherwise; 1 on success.
int gen_set_priority(int level);

// Limits the CPU time of the own process (and of children it starts
// afterwards) to seconds; past it the process is ended. A limit already
// lower stays; 0 or less sets none. When the host operating system refuses, the process
// ends with exit code 1.
void gen_set_cpu_time_limit(int seconds);

// Runs the command line and waits for it: the program's exit status, 128 +
// the signal number when a signal ended it, or -1 when it could not be
// started. Any 'q' in flags gives the program /dev/null as standard input,
// output and error; otherwise it shares the caller's.
[[nodiscard]] int gen_system_run(const char *command_line, const char *flags);
int gen_system_run_default(const char *command_line);

// The argument in double quotes, with quotes and the backslashes before
// them escaped so that the command-line splitting gives the argument back
// exactly: a quote becomes \", n backslashes before a quote or at the end
// become 2n (plus \" for the quote). The empty argument becomes "". A new
// string (gen_free); NULL for NULL.
[[nodiscard]] char *gen_quote_arg(const char *argument);

// Replaces the process with program (searched through PATH when it has no
// '/') and the NULL-terminated argument vector. The vector reaches the
// program as it is, so its arguments need no quoting. Returns only on
// failure, with -1.
[[nodiscard]] int gen_execvp_quoted(const char *program, char *const argv[]);

// Trivial members.
void *gen_identity(void *x);
int gen_zero(void);

}  // extern "C"

// Test seam: the command-line splitting of gen_system_run. A new
// NULL-terminated vector (gen_calloc_hook, strings and vector freed with
// free_vector) and its count; NULL for a NULL line.
namespace gen_process_internal {
[[nodiscard]] char **split_command_line(const char *line, int *count);
void free_vector(char **vector);
}  // namespace gen_process_internal
