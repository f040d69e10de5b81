// Response files: writing a long argument vector to an "@@" file and
// expanding "@@" arguments.
#include "shared/gen_atat.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/fs_temp.h"
#include "platform/io.h"
#include "platform/path.h"
#include "shared/gen_readers.h"
#include "shared/gen_string.h"
#include "shared/gen_temp.h"
#include "shared/indgen.h"

namespace {

const char kMarker[] = "-remove_atatfile";
const size_t kMarkerLen = sizeof kMarker - 1;

bool is_space(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// True when a line of the format gives this argument back unchanged.
bool representable(const char *s) {
  if (!*s || is_space(s[0]) || strcmp(s, kMarker) == 0) return false;
  return !strpbrk(s, "\r\n");
}

// A new temporary file for the response file, created exclusively: a name
// that someone else takes first (or plants a link at) moves on to the next.
// Its stream, with the name in name; NULL after a fatal message.
FILE *create_response_file(char *name) {
  int fd = -1;
  for (int tries = 0; tries < 100; ++tries) {
    if (!gen_tmpname(nullptr, name, "tmp")) {
      gen_fatal(1, "Can't even make a name for @@file\n");
      return nullptr;
    }
    fd = gen_create_new_file(name, 0600);
    if (fd >= 0 || errno != EEXIST) break;
  }
  FILE *f = fd >= 0 ? plat_stream_from_fd(fd, "w") : nullptr;
  if (!f) {
    if (fd >= 0) {
      plat_close(fd);
      plat_remove(name);
    }
    gen_fatal(1, "Can't open %s for writing\n", name);
  }
  return f;
}

}  // namespace

extern "C" {

intptr_t gen_make_response_file(char **vector, intptr_t limit) {
  if (!vector || !vector[0]) return limit;
  int64_t total = 0;
  for (char **p = vector; *p; ++p) total += static_cast<int64_t>(strlen(*p)) + 1;
  if (total < limit) return limit;
  for (char **p = vector; *p; ++p)
    if (!representable(*p)) return limit;

  char name[GEN_TMPNAME_MAX];
  FILE *f = create_response_file(name);
  if (!f) return limit;
  bool ok = fprintf(f, "%s\n", kMarker) >= 0;
  for (char **p = vector; *p && ok; ++p) ok = fprintf(f, "%s\n", *p) >= 0;
  if (fclose(f) != 0) ok = false;
  if (!ok) {
    // A cut file would hand the command fewer arguments than it was given.
    plat_remove(name);
    gen_fatal(1, "Can't write %s\n", name);
    return limit;
  }
  vector[0] = gen_strcat("@@", name);
  vector[1] = nullptr;
  return reinterpret_cast<intptr_t>(vector[0]);
}

char **gen_expand_atat_file(const char *file, char **vector, int *index, int *count) {
  if (!file || !vector || !index || !count || *index < 0 || *index >= *count) return nullptr;
  char *data = nullptr;
  int64_t size = 0;
  if (gen_load_file(file, &data, &size) != 0) return nullptr;

  // The file's arguments, one per line.
  char **args = nullptr;
  int nargs = 0, cap = 0;
  bool remove = false;
  const char *p = data, *end = data + size;
  for (bool first = true; p < end; first = false) {
    const char *line = p;
    while (p < end && *p != '\r' && *p != '\n') ++p;
    const char *line_end = p;
    if (p < end) ++p;
    while (line < line_end && is_space(*line)) ++line;
    size_t n = static_cast<size_t>(line_end - line);
    if (n == kMarkerLen && memcmp(line, kMarker, n) == 0) {
      // Only a first line marks the file for removal; the marker is never
      // an argument.
      if (first) remove = true;
      continue;
    }
    if (n == 0) continue;
    if (nargs == cap) {
      cap = cap ? cap * 2 : 16;
      args = static_cast<char **>(gen_realloc_hook(args, static_cast<int64_t>(cap * sizeof(char *))));
    }
    args[nargs++] = gen_strndup(line, static_cast<int64_t>(n));
  }
  gen_free_hook(data);

  const int at = *index, old_count = *count;
  const int new_count = old_count - 1 + nargs;
  auto *out = static_cast<char **>(gen_calloc_hook(static_cast<uint64_t>(new_count) + 1, sizeof(char *)));
  int k = 0;
  for (int i = 0; i < at; ++i) out[k++] = vector[i];
  for (int i = 0; i < nargs; ++i) out[k++] = args[i];
  for (int i = at + 1; i < old_count; ++i) out[k++] = vector[i];
  out[k] = nullptr;
  gen_free_hook(args);

  if (remove) plat_remove(file);
  *count = new_count;
  *index = nargs > 0 ? at + nargs - 1 : at - 1;
  return out;
}

char **gen_expand_atat(char **vector, int count, int *new_count) {
  int n = count;
  char **current = vector;
  bool owned = false;
  for (int i = 1; current && i < n; ++i) {
    const char *arg = current[i];
    if (!arg || arg[0] != '@' || arg[1] != '@') continue;
    int at = i, c = n;
    char **expanded = gen_expand_atat_file(arg + 2, current, &at, &c);
    if (!expanded) continue;
    if (owned) gen_free_hook(current);
    current = expanded;
    owned = true;
    n = c;
    i = at;
  }
  if (new_count) *new_count = n;
  return current;
}

}  // extern "C"
