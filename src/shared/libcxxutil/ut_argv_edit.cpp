// Editing argument vectors.
#include "shared/libcxxutil/ut_argv_edit.h"

#include <cstring>

#include "shared/gen_string.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/gen_asprintf.h"
#include "shared/libcxxutil/stringlist.h"
#include "shared/libcxxutil/ut_command.h"

extern "C" {

// Splits text into a StringList and edits NULL-terminated argument vectors, keeping the array, its
// count and the terminator in step. Insertion builds a larger array and swaps it in, so a saved
// copy of the old array pointer goes stale; removal shifts entries within the same array. The
// searches by text compare whole entries and leave the removal itself to ut_argv_remove_at, which
// also lowers the count.
StringList *ut_split_to_string_list(const char *text, bool dash_first_word) {
  int count = 0;
  char **words = ut_split_command_line(text, &count, dash_first_word, true);
  if (!words) return nullptr;
  StringList *list = nullptr;
  if (count > 0) {
    list = new StringList;
    for (int i = 0; i < count; ++i) list->append(words[i]);
  }
  ut_free_argv(words);
  return list;
}

int ut_argv_insert_all(char ***argv, int *count, int index, const char *const *list) {
  if (!argv || !count || index < 0 || index > *count || !list || !list[0]) return 0;
  int added = 0;
  while (list[added]) ++added;
  const int old_count = *count;
  char **grown = static_cast<char **>(gen_calloc_hook(static_cast<uint64_t>(old_count) + added + 1, sizeof(char *)));
  char **old = *argv;
  for (int i = 0; i < index; ++i) grown[i] = old[i];
  for (int i = 0; i < added; ++i) grown[index + i] = gen_strdup(list[i]);
  // With three entries, index 1 and two added, old entries 1 and 2 land at 3 and 4, and the NULL
  // at 5.
  for (int i = index; i < old_count; ++i) grown[added + i] = old[i];
  grown[old_count + added] = nullptr;
  gen_free(old);
  *argv = grown;
  *count = old_count + added;
  return 1;
}

void ut_argv_remove_at(char ***argv, int *count, int index) {
  if (!argv || !*argv || !count || index < 0 || index >= *count) return;
  char **v = *argv;
  // The vector owns its strings: one that leaves it would otherwise be lost.
  gen_free(v[index]);
  // Moving *count - index pointers takes the terminating NULL along: for count 3 and index 1, that
  // is entry 2 and the NULL.
  std::memmove(v + index, v + index + 1, static_cast<size_t>(*count - index) * sizeof(char *));
  --*count;
}

bool ut_argv_remove(char ***argv, int *count, const char *text) {
  if (!text || !argv || !*argv || !count) return false;
  for (int i = 0; i < *count; ++i) {
    if ((*argv)[i] && std::strcmp((*argv)[i], text) == 0) {
      ut_argv_remove_at(argv, count, i);
      return true;
    }
  }
  return false;
}

char *ut_argv_take_option(char ***argv, int *count, const char *option) {
  if (!option || !argv || !*argv || !count) return nullptr;
  for (int i = 0; i < *count - 1; ++i) {
    if ((*argv)[i] && std::strcmp((*argv)[i], option) == 0) {
      char *value = gen_strdup((*argv)[i + 1]);
      // The value goes first: removing the option would shift it down to i.
      ut_argv_remove_at(argv, count, i + 1);
      ut_argv_remove_at(argv, count, i);
      return value;
    }
  }
  return nullptr;
}

void ut_prefix_dash(char **string) {
  if (!string || !*string) return;
  char *dashed = gen_asprintf("-%s", *string);
  // Freed only after gen_asprintf has read the old text into the new string.
  gen_free(*string);
  *string = dashed;
}

}  // extern "C"
