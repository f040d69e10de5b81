// The lowest layer of process creation: a child started from a program and
// an argument vector, or from a shell-style line, with optional standard
// handles, working directory and environment block.
//
// No shell runs: a command line is split into an argument vector with the
// runtime's command-line splitter (gen_system_run's) and that vector is
// executed. A child is named by its process handle, which here is its
// process id as a 32-bit value (0: none). Handles are 64-bit values; on
// this platform a handle is a descriptor, and -1 (UT_INVALID_HANDLE) means
// none: the child then shares the caller's stream. Only the three handles
// given are inherited; every other descriptor stays with the parent.
#pragma once

#include <cstdint>

extern "C" {

#define UT_INVALID_HANDLE ((int64_t)-1)
// A standard handle that gives the child the null device (the stream exists;
// what is written to it is dropped).
#define UT_NULL_DEVICE_HANDLE ((int64_t)-2)
// Creation flag: the child runs detached, in a session of its own.
#define UT_DETACHED_PROCESS 8u

// Starts a child from a command line. file names the program (searched
// through PATH when it has no directory part); without one the program is
// the line's first word. dir and env_block may be NULL (the caller's).
// env_block: "NAME=value" strings, each ended by a NUL, the last followed by
// another NUL; it is the child's whole environment. Non-zero when the child
// runs; *child receives it (0 when the start failed).
int ut_create_process(const char *file, const char *command_line, const char *dir, int32_t *child, int64_t in,
                      int64_t out, int64_t err, uint32_t flags, const char *env_block);

// Starts program with the argument vector argv (NULL-terminated; argv[0] is
// the child's name for itself); the arguments reach the child unchanged.
// A program or argv[0] without an extension gets the platform's program
// suffix. A program and argv[0] that are both batch files (".bat") run
// through the command interpreter named by COMSPEC when that is set.
int ut_spawnv(const char *program, char *const argv[], const char *dir, int32_t *child, int64_t in, int64_t out,
              int64_t err, uint32_t flags, const char *env_block);
int ut_spawnv_in(const char *program, char *const argv[], const char *dir, int32_t *child, int64_t in, int64_t out,
                 int64_t err, uint32_t flags);
int ut_spawnv_here(const char *program, char *const argv[], int32_t *child, int64_t in, int64_t out, int64_t err,
                   uint32_t flags);
int ut_spawn_program(const char *program, int32_t *child, int64_t in, int64_t out, int64_t err, uint32_t flags);

// Starts a shell-style line: "program args..." or "cd dir ; program args...".
// Single-quoted runs become double-quoted ones (ut_convert_quotes); the
// directory ends at the first ';' outside quotes and is unquoted; the
// command after it is taken as written. A program in double quotes ends at
// the closing quote (text glued to it is dropped). 0 when the line is
// empty or malformed (a "cd" without a command) or the start failed.
int ut_spawn_shell_line(const char *line, int32_t *child, int64_t in, int64_t out, int64_t err, uint32_t flags);
// ut_spawn_shell_line started in the directory dir (NULL or empty: the
// caller's); a "cd" of the line's own is taken relative to dir. The
// directory goes to the process creation as it stands, never into the line.
int ut_spawn_shell_line_in(const char *line, const char *dir, int32_t *child, int64_t in, int64_t out, int64_t err,
                           uint32_t flags);

// The text with single-quoted runs made double-quoted ones; a new string
// (gen_free), NULL for NULL.
[[nodiscard]] char *ut_convert_quotes(const char *text);
int ut_count_double_quotes(const char *text);

// The command line the argument vector stands for, in the quoting the
// system writes: argv[0] in double quotes, each argument holding a blank, a
// double quote or (with ampersand quoting on) '&' in double quotes with its
// quotes escaped. Text only, for messages: nothing is started from it,
// since this quoting does not give every argument back ("a b\\" and "a\"b"
// come back changed). A new string (gen_free); NULL without argv[0].
[[nodiscard]] char *ut_quote_command_line(char *const argv[]);

// Waits for the first of count children to end (or, with wait_all, for
// all), at most timeout_ms milliseconds (< 0: no limit). The child that
// ended (with wait_all: the first of the array), its exit code in
// *exit_code when that is given (128 + the signal number for a signal);
// 0 at the time-out; -1 on failure (a count below 1 included). A child
// reported ended has been reaped: it cannot be waited for again.
int32_t ut_wait_any(int *exit_code, int wait_all, int timeout_ms, const int32_t *children, int count);

// Ends a child at once; non-zero when that was done, 0 for no child.
int ut_terminate_process(int32_t child);

// Runs the shell-style line with its standard output into the file (the
// caller's when NULL; an existing file is truncated first) and waits for
// it: the child's exit code, or -1.
int ut_run_to_file(const char *line, const char *file);

// Hiding the child's console: kept and reported, with no effect here (a
// detached child has no console). The previous value.
int ut_set_hide_console(int on);
int ut_get_hide_console(void);

// Quoting of arguments holding '&' in ut_quote_command_line (on at start).
// The previous value.
int ut_set_ampersand_quoting(int on);
int ut_get_ampersand_quoting(void);

}  // extern "C"
