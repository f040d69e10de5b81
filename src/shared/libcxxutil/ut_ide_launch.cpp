// Starting the development environment or a debugger on a process.
#include "shared/libcxxutil/ut_ide_launch.h"

#include <cstdio>

#include "shared/gen_file.h"
#include "shared/gen_path.h"
#include "shared/gen_process.h"
#include "shared/gen_string.h"
#include "shared/indconfig.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_command.h"

namespace {

// The install type whose directory the development environment lies beside.
const int kIdeInstallType = 4;
// Calls of ut_spin_nop after the second's sleep, while the debugger attaches.
const uint32_t kSpinCalls = 0x8FFFFFFFu;

}  // namespace

extern "C" {

__attribute__((noinline)) void ut_spin_nop(void) {
  // Keeps the call from being optimised away.
  __asm__ volatile("" ::: "memory");
}

bool ut_launch_ide(int32_t process_id, const char *program, const char *arguments) {
  char *path = nullptr;
  if (program) {
    path = gen_strdup(program);
  } else {
    const char *dir = gen_getinstalldir(kIdeInstallType);
    if (!dir) return false;
    path = gen_pathjoin(dir, UT_IDE_PROGRAM);
    if (!path || gen_isexecutable(path) == 0) {
      gen_free(path);
      return false;
    }
  }
  if (!arguments) arguments = UT_IDE_DEFAULT_OPTIONS;

  // The vector is built directly: the path stays one argument even when it
  // holds blanks, and only the options are split into words.
  int argc = 0;
  char **argv = ut_split_command_line(arguments, &argc, false, false);
  ut_argv_insert(&argv, &argc, 0, path);
  char pid_text[16];
  snprintf(pid_text, sizeof pid_text, "%d", process_id);
  ut_argv_insert(&argv, &argc, argc, pid_text);
  gen_free(path);

  UTCommand *command = new UTCommand(argv, argc);
  ut_free_argv(argv);
  command->setKillOnDestroy(false);
  const bool started = command->execute();
  delete command;
  if (!started) return false;

  if (process_id == gen_getpid()) {
    // The own process keeps running while the debugger attaches.
    (void)gen_sleep(1);
    for (uint32_t i = 0; i < kSpinCalls; ++i) ut_spin_nop();
  }
  return true;
}

bool ut_attach_debugger_to_self(const char *program, const char *arguments) {
  return ut_launch_ide(gen_getpid(), program, arguments);
}

}  // extern "C"
