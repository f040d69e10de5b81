// Running a command line to completion and taking what it wrote: its
// standard output and standard error as texts, and its exit status.
#pragma once

class RcString;

extern "C" {

// Runs the command line (split as the process runner splits it) and waits
// for it without a limit. Each stream whose text out-pointer is given is
// collected, and on success comes back as a new NUL-terminated copy
// (gen_free; NULL when the child wrote nothing to it), with its length in
// the length out-pointer when that is given; a stream not collected is the
// caller's own. *exit_status, when given, receives the child's exit code.
// True when the child ran and finished; on failure nothing is written.
bool ut_run_command(const char *command_line, char **stdout_text, char **stderr_text, int *stdout_length,
                    int *stderr_length, int *exit_status);

// ut_run_command for the wanted streams; *out receives the standard-error
// text (when wanted and not empty) followed by the standard-output text
// (when wanted and not empty), or the null string when neither has text or
// the command failed. *stderr_seen, when given, is true exactly when the
// standard-error text was included.
bool ut_run_and_capture(RcString *out, const char *command_line, bool want_stdout, bool want_stderr,
                        bool *stderr_seen, int *exit_status);

}  // extern "C"
