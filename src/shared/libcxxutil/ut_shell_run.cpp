// Running a shell-style line into a stream or a file.
#include "shared/libcxxutil/ut_shell_run.h"

#include "platform/fd.h"
#include "platform/io.h"
#include "platform/spawn.h"
#include "shared/gen_vpath.h"
#include "shared/libcxxutil/ut_handle.h"
#include "shared/libcxxutil/ut_spawn.h"

extern "C" {

bool ut_run_shell_to_stream(const char *line, int32_t *child, UTHandle **liveness, bool stdout_to_stream,
                            bool stderr_to_stream, FILE *stream, void *, bool unbuffered,
                            const char *working_directory) {
  if (liveness) *liveness = nullptr;
  if (child) *child = 0;
  if (!stream || !line || !*line) return false;
  if (unbuffered) setvbuf(stream, nullptr, _IONBF, 0);

  int64_t out = UT_INVALID_HANDLE;
  int64_t err = UT_INVALID_HANDLE;
  if (stdout_to_stream || stderr_to_stream) {
    // What the caller wrote before goes ahead of the child's output.
    fflush(stream);
    const int fd = plat_stream_fd(stream);
    if (fd < 0) return false;
    if (stdout_to_stream) out = fd;
    if (stderr_to_stream) err = fd;
  }

  // The liveness pipe: the child holds the writing end as its standard
  // input; the caller keeps the reading end.
  int pipe_fds[2] = {-1, -1};
  if (liveness && plat_spawn_pipe(pipe_fds) != 0) return false;
  const int64_t in = liveness ? pipe_fds[1] : UT_INVALID_HANDLE;

  const int hide = ut_set_hide_console(1);
  // The directory goes to the process creation as it stands: spliced into
  // the line, a name holding ';' or quotes would be read as more command.
  const int started = ut_spawn_shell_line_in(line, working_directory, child, in, out, err, UT_DETACHED_PROCESS);
  ut_set_hide_console(hide);

  if (pipe_fds[1] >= 0) plat_close(pipe_fds[1]);
  if (!started) {
    if (pipe_fds[0] >= 0) plat_close(pipe_fds[0]);
    return false;
  }
  if (liveness) *liveness = new UTHandle(pipe_fds[0], false);
  return true;
}

bool ut_run_shell_to_file(const char *line, int32_t *child, UTHandle **liveness, bool stdout_to_file,
                          bool stderr_to_file, const char *file_name, void *reserved, bool unbuffered,
                          const char *working_directory) {
  if (liveness) *liveness = nullptr;
  if (child) *child = 0;
  FILE *stream = stdout;
  if (file_name) {
    // Appended to, as the system's "at+" (the text-mode letter has no
    // meaning here).
    stream = V_fopen(file_name, "a+");
    if (!stream) return false;
  }
  const bool started = ut_run_shell_to_stream(line, child, liveness, stdout_to_file, stderr_to_file, stream, reserved,
                                              unbuffered, working_directory);
  if (file_name) V_fclose(stream);
  return started;
}

}  // extern "C"
