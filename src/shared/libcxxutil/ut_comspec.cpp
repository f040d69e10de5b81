// Command lines for the command interpreter.
#include "shared/libcxxutil/ut_comspec.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shared/gen_encode.h"
#include "shared/gen_fsops.h"
#include "shared/gen_readers.h"
#include "shared/gen_string.h"
#include "shared/gen_temp.h"
#include "shared/indgen.h"

namespace {

// Builds the interpreter's "/c" command text, and can first write a script to a temporary file
// whose name then becomes the command. The interpreter is looked up in the environment again for
// each command, so nothing is cached between calls.
std::string interpreter() {
  if (const char *comspec = gen_getenv_or_null("COMSPEC")) return comspec;
  for (const char *root : {"SYSTEMROOT", "WINDIR"})
    if (const char *dir = gen_getenv_or_null(root)) return std::string(dir) + "\\system32\\cmd.exe";
  return "C:\\windows\\system32\\cmd.exe";
}

}  // namespace

extern "C" {

bool ut_command_line_too_long(const char *text) {
  return text && std::strlen(text) >= static_cast<size_t>(UT_COMMAND_LINE_LIMIT);
}

char *ut_comspec_command(const char *command) {
  if (!command) return nullptr;
  std::string copy = command;
  // Only the program's own path takes the interpreter's separator; slashes
  // in the arguments may be options.
  for (char &c : copy) {
    // "bin/tool /x a/b" becomes "bin\tool /x a/b". A command that begins with a blank stops the
    // loop at once and keeps all its slashes.
    if (std::isspace(static_cast<unsigned char>(c))) break;
    if (c == '/') c = '\\';
  }
  // A double quote anywhere means the caller has done its own quoting, so the text goes in as it
  // is.
  if (copy.find('"') == std::string::npos) {
    char *quoted = gen_single_quote(copy.c_str());
    if (!quoted) return nullptr;
    copy = quoted;
    gen_free(quoted);
  }
  return gen_strdup((interpreter() + " /c " + copy).c_str());
}

char *ut_make_batch_file(const char *text, char **command) {
  if (command) *command = nullptr;
  char *made = gen_tmpname_near(nullptr, "cmd");
  if (!made) return nullptr;
  char *name = gen_strdup(made);
  // The temporary name is released with free, not gen_free, so the caller gets a gen_strdup copy
  // that it can release like the other strings here.
  free(made);
  // The text is data, never a format.
  if (gen_append_to_file(name, "%s", text ? text : "") != 0) {
    gen_free(name);
    return nullptr;
  }
  (void)gen_make_executable(name);
  if (command) *command = ut_comspec_command(name);
  return name;
}

}  // extern "C"
