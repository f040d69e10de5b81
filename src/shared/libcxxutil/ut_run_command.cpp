// Running a command line to completion.
#include "shared/libcxxutil/ut_run_command.h"

#include <string>

#include "shared/indgen.h"
#include "shared/libcxxutil/rcstring.h"
#include "shared/libcxxutil/ut_command.h"

extern "C" {

bool ut_run_command(const char *command_line, char **stdout_text, char **stderr_text, int *stdout_length,
                    int *stderr_length, int *exit_status) {
  UTCommand command(command_line);
  // Each result is requested only when its out-pointer is given, and before execute starts the
  // command.
  if (stdout_text) command.setCollectStdout(true);
  if (stderr_text) command.setCollectStderr(true);
  if (exit_status) command.setWantExitStatus(true);
  // Returning here leaves every out-pointer untouched, so a caller must initialise its variables
  // before the call.
  if (!command.execute() || !command.wait(-1)) return false;
  if (exit_status) *exit_status = command.getExitStatus();
  if (stdout_text) *stdout_text = command.copyStdout(stdout_length);
  if (stderr_text) *stderr_text = command.copyStderr(stderr_length);
  return true;
}

bool ut_run_and_capture(RcString *out, const char *command_line, bool want_stdout, bool want_stderr,
                        bool *stderr_seen, int *exit_status) {
  // These starting values matter: after a failed run, or for a stream not wanted, they reach the
  // tests and frees below unchanged.
  char *out_text = nullptr;
  char *err_text = nullptr;
  int out_length = 0;
  int err_length = 0;
  const bool ran = ut_run_command(command_line, want_stdout ? &out_text : nullptr, want_stderr ? &err_text : nullptr,
                                  &out_length, &err_length, exit_status);
  // The lengths keep bytes after a NUL the child wrote.
  std::string text;
  const bool err_included = ran && err_text && err_length > 0;
  // Error text goes first whatever order the child wrote in: 3 error bytes and 5 output bytes give
  // 8, with the output starting at offset 3.
  if (err_included) text.append(err_text, static_cast<size_t>(err_length));
  if (ran && out_text && out_length > 0) text.append(out_text, static_cast<size_t>(out_length));
  // The string holds its own copy by now, so both buffers can go on success and failure alike.
  gen_free(out_text);
  gen_free(err_text);
  if (out) {
    if (text.empty())
      out->setNull();
    else
      out->assign(text.data(), static_cast<int>(text.size()));
  }
  // Written after a failed run too, as false, whereas *exit_status then keeps its old value.
  if (stderr_seen) *stderr_seen = err_included;
  return ran;
}

}  // extern "C"
