// Working-directory guard.
#include "shared/libcxxutil/ut_cwd_guard.h"

#include "shared/gen_fsops.h"
#include "shared/gen_progdir.h"
#include "shared/gen_string.h"
#include "shared/gen_vpath.h"
#include "shared/indgen.h"

WorkingDirGuard::WorkingDirGuard() : _saved_dir(gen_strdup(gen_getcwd())) {}

WorkingDirGuard::WorkingDirGuard(const char *directory, bool create) : WorkingDirGuard() {
  change(directory, create);
}

WorkingDirGuard::~WorkingDirGuard() {
  // Nothing is left to do when going back fails: the directory of the
  // guard's making has gone, and the caller's scope is over.
  if (_saved_dir) (void)V_chdir(_saved_dir);
  gen_free(_saved_dir);
}

void WorkingDirGuard::change(const char *directory, bool create) {
  if (!directory) return;
  char *expanded = gen_expand_path(directory);
  if (!expanded) {
    _change_failed = true;
    return;
  }
  // A directory that cannot be made shows as the failed change below.
  if (create) (void)gen_mkdir_p(expanded, 0777);
  _change_failed = V_chdir(expanded) == -1;
  gen_free(expanded);
}
