// The command-line splitter and the argument-vector helpers.
#include "shared/libcxxutil/ut_command.h"

#include <cstring>

#include "shared/gen_encode.h"
#include "shared/gen_string.h"
#include "shared/indgen.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Appends one word (text[begin, end)) to the vector held in *words.
void pushWord(char ***words, int *n, char *word) {
  char **grown = static_cast<char **>(gen_calloc_hook(static_cast<uint64_t>(*n) + 2, sizeof(char *)));
  if (*words) std::memcpy(grown, *words, static_cast<size_t>(*n) * sizeof(char *));
  gen_free(*words);
  grown[*n] = word;
  *words = grown;
  ++*n;
}

// Cuts the word that begins at *cursor, advancing it to the word's end; the
// word's text is built into a new string.
char *cutWord(const char **cursor, bool dash, bool resolve) {
  const char *p = *cursor;
  // A word is never longer than what is left of the text (plus the dash).
  char *out = static_cast<char *>(gen_calloc_hook(std::strlen(p) + 2, 1));
  size_t len = 0;
  if (dash) out[len++] = '-';
  char run = 0;
  while (*p && (run || !isBlank(*p))) {
    if (*p == '\\' && p[1]) {
      if (resolve) {
        const char *q = p;
        out[len++] = static_cast<char>(gen_parse_escape(&q));
        p = q;
      } else {
        out[len++] = p[0];
        out[len++] = p[1];
        p += 2;
      }
      continue;
    }
    if (run && *p == run) {
      run = 0;
      ++p;
      continue;
    }
    if (!run && (*p == '"' || *p == '\'')) {
      run = *p++;
      continue;
    }
    if (resolve) {
      const char *q = p;
      int c = gen_parse_escape(&q);
      out[len++] = static_cast<char>(c);
      p = q > p ? q : p + 1;
    } else {
      out[len++] = *p++;
    }
  }
  out[len] = '\0';
  *cursor = p;
  return out;
}

}  // namespace

extern "C" {

char **ut_split_command_line(const char *text, int *count, bool dash_first_word, bool resolve_escapes) {
  if (count) *count = 0;
  if (!text) return nullptr;
  char **words = nullptr;
  int n = 0;
  const char *p = text;
  while (*p) {
    pushWord(&words, &n, cutWord(&p, dash_first_word && n == 0, resolve_escapes));
    while (isBlank(*p)) ++p;
  }
  if (!words) words = static_cast<char **>(gen_calloc_hook(1, sizeof(char *)));
  if (count) *count = n;
  return words;
}

char **ut_copy_argv(char *const *argv, int count) {
  int n = 0;
  if (argv) {
    while ((count < 0 || n < count) && argv[n]) ++n;
  }
  char **copy = static_cast<char **>(gen_calloc_hook(static_cast<uint64_t>(n) + 1, sizeof(char *)));
  for (int i = 0; i < n; ++i) copy[i] = gen_strdup(argv[i]);
  return copy;
}

void ut_free_argv(char **argv) {
  if (!argv) return;
  for (char **p = argv; *p; ++p) gen_free(*p);
  gen_free(argv);
}

int ut_argv_insert(char ***argv, int *count, int index, const char *text) {
  if (!argv || !count || !text || index < 0 || index > *count) return 0;
  int n = *count;
  char **grown = static_cast<char **>(gen_calloc_hook(static_cast<uint64_t>(n) + 2, sizeof(char *)));
  for (int i = 0; i < index; ++i) grown[i] = (*argv)[i];
  grown[index] = gen_strdup(text);
  for (int i = index; i < n; ++i) grown[i + 1] = (*argv)[i];
  gen_free(*argv);
  *argv = grown;
  *count = n + 1;
  return 1;
}

}  // extern "C"
