// The program path as runtime initialisation records it, set for the life of
// a test, with the caches of the program, user and install directories fresh
// before and after, so that every answer is made from the test's own tree;
// and the running program's file as the system names it.
#pragma once

#include <unistd.h>

#include <string>

#include "shared/gen_progdir.h"
#include "shared/gen_string.h"
#include "shared/indconfig.h"
#include "shared/indgen.h"

namespace testsupport {

// The running program's file, read from /proc; empty when it cannot be read.
inline std::string selfExe() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return std::string();
  exe[n] = '\0';
  return exe;
}

class ScopedProgramPath {
 public:
  // An empty path leaves the program path unset (NULL).
  explicit ScopedProgramPath(const std::string &path) : saved_(gen_program_path) {
    forget();
    gen_program_path = path.empty() ? nullptr : gen_strdup(path.c_str());
  }
  ~ScopedProgramPath() {
    gen_free(gen_program_path);
    gen_program_path = saved_;
    forget();
  }
  ScopedProgramPath(const ScopedProgramPath &) = delete;
  ScopedProgramPath &operator=(const ScopedProgramPath &) = delete;

  // Empties every cache again, as a fresh process would start.
  static void forget() {
    gen_progdir_internal::reset();
    indconfig_internal::reset();
  }

 private:
  char *saved_;
};

}  // namespace testsupport
