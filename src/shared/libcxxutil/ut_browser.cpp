// The default web browser.
#include "shared/libcxxutil/ut_browser.h"

#include <string>

#include "shared/gen_string.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_command.h"

namespace {

// Finds the default browser through a replaceable lookup and turns its command into text for
// display or a vector for launching. Both builders ask ut_default_browser_command first and pass
// its failure on as NULL. Starting runs the vector through a UTCommand. The lookup is one global
// pointer, which stays non-NULL because the setter substitutes noBrowser.
char *noBrowser(void) { return nullptr; }

ut_browser_lookup_fn g_lookup = noBrowser;

const char kMark[] = "%1";

}  // namespace

extern "C" {

ut_browser_lookup_fn ut_set_browser_lookup(ut_browser_lookup_fn lookup) {
  ut_browser_lookup_fn old = g_lookup;
  g_lookup = lookup ? lookup : noBrowser;
  return old;
}

char *ut_default_browser_command(void *, const char **error_text) {
  char *command = g_lookup();
  if (!command && error_text) *error_text = UT_BROWSER_LOOKUP_ERROR;
  return command;
}

char *ut_browser_command_for(const char *location, const char **error_text, void *reserved) {
  char *command = ut_default_browser_command(reserved, error_text);
  if (!command) return nullptr;
  std::string line = command;
  gen_free(command);
  const std::string where = location ? location : "";
  const size_t mark = line.find(kMark);
  if (mark != std::string::npos)
    line.replace(mark, sizeof kMark - 1, where);
  else if (!where.empty())
    line += " " + where;
  return gen_strdup(line.c_str());
}

char **ut_browser_argv_for(const char *location, int *count, const char **error_text) {
  if (count) *count = 0;
  char *command = ut_default_browser_command(nullptr, error_text);
  if (!command) return nullptr;
  // Blanks before the program would make an empty first word.
  const char *text = command;
  while (*text == ' ' || *text == '\t') ++text;
  int n = 0;
  // Escapes stay unresolved, so a backslash in a program path reaches the argument unchanged.
  char **argv = ut_split_command_line(text, &n, false, false);
  gen_free(command);
  // An empty text gives n == 0, and a quoted empty program gives an empty first word; both count
  // as a failed lookup.
  if (!argv || n == 0 || !argv[0][0]) {
    ut_free_argv(argv);
    if (error_text) *error_text = UT_BROWSER_LOOKUP_ERROR;
    return nullptr;
  }
  const std::string where = location ? location : "";
  bool placed = false;
  for (int i = 0; i < n && !placed; ++i) {
    std::string word = argv[i];
    const size_t mark = word.find(kMark);
    if (mark == std::string::npos) continue;
    // The word --url=%1 and the location "a b" give the single argument --url=a b.
    word.replace(mark, sizeof kMark - 1, where);
    gen_free(argv[i]);
    argv[i] = gen_strdup(word.c_str());
    placed = true;
  }
  // Inserting at n appends; it replaces the array and raises n, so both are handed back only
  // afterwards.
  if (!placed && !where.empty()) ut_argv_insert(&argv, &n, n, where.c_str());
  if (count) *count = n;
  return argv;
}

bool ut_open_in_browser(const char *location, const char **error_text, void *) {
  int n = 0;
  char **argv = ut_browser_argv_for(location, &n, error_text);
  if (!argv) return false;
  UTCommand *command = new UTCommand(argv, n);
  // The UTCommand constructor copied the words, so this vector can go before the start.
  ut_free_argv(argv);
  // The browser outlives the call.
  command->setKillOnDestroy(false);
  const bool started = command->execute();
  delete command;
  return started;
}

}  // extern "C"
