// Running a shell-style line (see ut_spawn_shell_line) with its standard
// output and standard error sent to a stream or a file, and optionally a
// liveness pipe by which the caller sees the child end.
#pragma once

#include <cstdint>
#include <cstdio>

class UTHandle;

extern "C" {

// Starts the line, detached, in working_directory (NULL or empty: the
// caller's). With stdout_to_stream and stderr_to_stream the child's
// standard output and error go to the stream (whose buffered bytes are
// written out first); a stream not sent there is the caller's. With
// unbuffered set the stream's buffering is switched off. When liveness is
// given, the child's standard input is the writing end of a pipe whose
// reading end comes back in *liveness (a new UTHandle, not borrowed): what
// the child writes to its standard input can be read there, and
// UTHandle::hasInputOrBroken turns true once every holder of the writing
// end has ended. *child receives the child. False for a NULL stream, a NULL
// or empty line, or a child that did not start; nothing made stays open
// then and *liveness is NULL. reserved is unused.
bool ut_run_shell_to_stream(const char *line, int32_t *child, UTHandle **liveness, bool stdout_to_stream,
                            bool stderr_to_stream, FILE *stream, void *reserved, bool unbuffered,
                            const char *working_directory);

// ut_run_shell_to_stream into the file named (appended to, created when
// missing), or into the process's standard output when no name is given;
// false when the file cannot be opened. The file is closed again before
// the call returns; the child keeps its own copy.
bool ut_run_shell_to_file(const char *line, int32_t *child, UTHandle **liveness, bool stdout_to_file,
                          bool stderr_to_file, const char *file_name, void *reserved, bool unbuffered,
                          const char *working_directory);

}  // extern "C"
