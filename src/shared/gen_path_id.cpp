// Path identity: same-path tests, containment and path hashes.
#include "shared/gen_path_id.h"

#include <cstring>

#include "shared/gen_path.h"
#include "shared/gen_string.h"
#include "shared/indgen.h"

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Drops trailing separators; a root keeps its own and the first character
// always stays.
void trim_separators(char *s) {
  size_t n = strlen(s);
  while (n > 1 && is_sep(s[n - 1]) && !gen_is_root_path(s, static_cast<int>(n))) s[--n] = '\0';
}

// No root test here, unlike trim_separators: "/" becomes the empty string. The result serves only
// for a comparison in which both sides are shortened alike.
void drop_one_separator(char *s) {
  size_t n = strlen(s);
  if (n > 0 && is_sep(s[n - 1])) s[n - 1] = '\0';
}

gen_path_hash_record g_hash_record = {0, 0, 0};

}  // namespace

extern "C" {

int gen_same_path(const char *a, const char *b) {
  if (!a || !b) return (!a && !b) ? 1 : 0;
  // Equal spellings need no full paths, so this answer comes before any allocation.
  if (gen_strcasecmp(a, b) == 0) return 1;
  char *fa = gen_fullpath(a);
  char *fb = gen_fullpath(b);
  int same = 0;
  if (fa && fb) {
    drop_one_separator(fa);
    drop_one_separator(fb);
    same = strlen(fa) == strlen(fb) && gen_strcasecmp(fa, fb) == 0;
  }
  gen_free_hook(fa);
  gen_free_hook(fb);
  return same;
}

int gen_is_same_path(const char *a, const char *b) { return gen_same_path(a, b); }

int gen_same_file_name(const char *a, const char *b) {
  const char *ba = gen_basename(a);
  const char *bb = gen_basename(b);
  if (ba && bb && *ba && *bb && gen_strcasecmp(ba, bb) != 0) return 0;
  return gen_same_path(a, b);
}

int gen_path_within(const char *path, const char *directory) {
  if (!path || !directory) return 0;
  if (strcmp(path, directory) == 0) return 1;
  // Normalising and trimming write into the text, so both work on copies.
  char *p = gen_strdup(path);
  char *d = gen_strdup(directory);
  gen_normalize_path(p);
  gen_normalize_path(d);
  trim_separators(p);
  trim_separators(d);
  // With "/a/b", n is 4: "/a/b/c" has a separator at p[4] and lies within, while "/a/bc" has 'c'
  // there and does not. An n of 0 must be excluded below, since d[n - 1] would read before the
  // string.
  size_t n = strlen(d);
  int within = 0;
  // The character after the prefix must end a component: the end of path,
  // a separator, or the directory's own last character being one (a root
  // such as '/' or "C:\").
  if (n > 0 && gen_strcaseprefix(p, d)) within = p[n] == '\0' || is_sep(p[n]) || is_sep(d[n - 1]);
  gen_free_hook(p);
  gen_free_hook(d);
  return within;
}

gen_path_hash_record *gen_path_hash_compute(const char *path) {
  char *full = gen_fullpath(path);
  // A failure leaves the shared record with its previous values.
  if (!full) return nullptr;
  uint32_t a = 0, b = 0, c = 0;
  size_t i = 0;
  // Unsigned bytes keep the sums independent of whether char is signed; overflow wraps modulo
  // 2^32. For a full path "/a" (47, 97), a is 47 * 47 + 97 = 2306 and b is 47 * 53 + 97 = 2588.
  for (const unsigned char *q = reinterpret_cast<const unsigned char *>(full); *q; ++q, ++i) {
    // Paths that share their first 15 bytes get the same a; only b and c cover the rest.
    if (i < 15) a = a * 47u + *q;
    b = b * 53u + *q;
    c = c * 97u + *q;
  }
  g_hash_record = {a, b, c};
  gen_free_hook(full);
  return &g_hash_record;
}

gen_path_hash_record *gen_path_hash(const char *path) { return gen_path_hash_compute(path); }

gen_path_hash_record *gen_path_hash_dup(const gen_path_hash_record *record) {
  if (!record) return nullptr;
  auto *copy = static_cast<gen_path_hash_record *>(gen_calloc_hook(1, sizeof(gen_path_hash_record)));
  *copy = *record;
  return copy;
}

// Two direct results of gen_path_hash point to the same record and compare equal whatever the
// paths, so duplicate the first before computing the second.
int gen_path_hash_equal(const gen_path_hash_record *x, const gen_path_hash_record *y) {
  return x && y && x->a == y->a && x->b == y->b && x->c == y->c;
}

}  // extern "C"
