// String helpers that build new strings: duplication, replacement and
// assignment, concatenation of two to nine operands with their freeing
// twins, number appending and counted string arrays. Every new string comes
// from gen_calloc_hook, zero-filled; old values go through gen_free_hook.
#include <cstring>

#include "shared/gen_string.h"
#include "shared/indgen.h"

namespace {

// NULL and "" count alike here, which lets gen_strcat and gen_strncat hand back a plain copy of
// the other operand.
inline bool empty(const char *s) { return !s || !*s; }

// Copies exactly n bytes without looking for a NUL, so the caller must have measured s first. The
// terminator is the extra zero byte of the block.
char *new_copy(const char *s, size_t n) {
  char *r = static_cast<char *>(gen_calloc_hook(n + 1, 1));
  if (n) memcpy(r, s, n);
  return r;
}

// The characters of s up to its NUL or up to n, whichever comes first.
size_t bounded_len(const char *s, uint64_t n) { return strnlen(s, static_cast<size_t>(n)); }

// Joins count operands, NULL read as "": measure all, allocate once, copy.
char *join(const char *const *parts, int count) {
  // Nine slots match the largest caller, gen_strcat9; a longer join needs this array enlarged
  // first.
  size_t lens[9];
  size_t total = 0;
  for (int i = 0; i < count; ++i) {
    lens[i] = parts[i] ? strlen(parts[i]) : 0;
    total += lens[i];
  }
  // For "ab", NULL and "c" the lengths are 2, 0 and 1, so 4 bytes are allocated and the last one
  // stays zero as the terminator.
  char *r = static_cast<char *>(gen_calloc_hook(total + 1, 1));
  char *p = r;
  for (int i = 0; i < count; ++i) {
    // A NULL operand has length 0 and must not reach memcpy, which requires valid pointers even
    // for zero bytes.
    if (lens[i]) memcpy(p, parts[i], lens[i]);
    p += lens[i];
  }
  return r;
}

inline void release(char *s) {
  if (s) gen_free_hook(s);
}

// Decimal text of v with a '-' for negative values; INT32_MIN included.
const char *decimal(int32_t v, char (&buf)[16]) {
  // Digits come out lowest first, so they are written backwards from the end of buf. The result
  // points into buf and is valid only as long as buf is.
  char *p = buf + sizeof buf - 1;
  *p = '\0';
  // Negating in unsigned arithmetic avoids signed overflow: INT32_MIN becomes 2147483648, whose
  // ten digits, sign and NUL take 12 of the 16 bytes.
  uint32_t u = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  // The body runs at least once, so 0 gives "0" and not an empty text.
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0) *--p = '-';
  return p;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Duplication and replacement

char *gen_strdup(const char *s) { return s ? new_copy(s, strlen(s)) : nullptr; }

// A NULL s or a negative n gives NULL, while n == 0 gives an allocated empty string.
char *gen_strndup(const char *s, int64_t n) {
  if (!s || n < 0) return nullptr;
  // The buffer always has n + 1 bytes, also when s is shorter.
  char *r = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(n) + 1, 1));
  size_t len = bounded_len(s, static_cast<uint64_t>(n));
  if (len) memcpy(r, s, len);
  return r;
}

// Changes only the ASCII letters A to Z, whatever the locale; the copy is edited in place and s is
// left alone.
char *gen_strdup_lower(const char *s) {
  char *r = gen_strdup(s);
  if (r)
    for (char *p = r; *p; ++p)
      if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + 32);
  return r;
}

char *gen_strdup_upper(const char *s) {
  char *r = gen_strdup(s);
  if (r)
    for (char *p = r; *p; ++p)
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 32);
  return r;
}

// The copy is made before old is freed, so s may point into old. With a NULL s the result is NULL
// and old is freed all the same.
char *gen_strdup_replace(char *old, const char *s) {
  char *r = gen_strdup(s);
  release(old);
  return r;
}

char *gen_strndup_replace(char *old, const char *s, int32_t n) {
  char *r = gen_strndup(s, n);
  release(old);
  return r;
}

char *gen_strassign(char **variable, const char *s) {
  if (!variable) return nullptr;
  // Assigning a value to itself keeps the present block, so pointers into it stay valid. The
  // pointer returned is the one held in the variable, not a second copy to free.
  if (*variable == s) return *variable;
  char *old = *variable;
  *variable = gen_strdup(s);
  release(old);
  return *variable;
}

// Unlike gen_strassign, this has no shortcut for s == *variable, because n may cut the text. A
// negative n leaves the variable NULL.
char *gen_strnassign(char **variable, const char *s, int32_t n) {
  if (!variable) return nullptr;
  // The copy is made before the old value goes, so s may point into it.
  char *old = *variable;
  *variable = gen_strndup(s, n);
  release(old);
  return *variable;
}

// ---------------------------------------------------------------------------
// Concatenation

char *gen_strcat(const char *a, const char *b) {
  // The order matters when both are empty: the result then follows b, so "" with NULL gives NULL,
  // and NULL with "" gives "".
  if (empty(a)) return gen_strdup(b);
  if (empty(b)) return gen_strdup(a);
  const char *parts[] = {a, b};
  return join(parts, 2);
}

// Consumes a, which must not be used afterwards. b may point into a, since the join is complete
// before the release.
char *gen_strappend(char *a, const char *b) {
  char *r = gen_strcat(a, b);
  release(a);
  return r;
}

char *gen_strncat(const char *a, const char *b, int64_t n) {
  // With nothing in a, the rules of gen_strndup decide: a negative n gives NULL here, whereas with
  // text in a it gives a copy of a.
  if (empty(a)) return gen_strndup(b, n);
  if (!b || n <= 0) return gen_strdup(a);
  size_t la = strlen(a);
  // length(a) + n + 1 bytes, as gen_strndup sizes its buffer.
  char *r = static_cast<char *>(gen_calloc_hook(la + static_cast<uint64_t>(n) + 1, 1));
  memcpy(r, a, la);
  size_t lb = bounded_len(b, static_cast<uint64_t>(n));
  if (lb) memcpy(r + la, b, lb);
  return r;
}

char *gen_strnappend(char *a, const char *b, int32_t n) {
  char *r = gen_strncat(a, b, n);
  release(a);
  return r;
}

// Tests for NULL, not for empty: NULL, ',' and "b" give "b", but "", ',' and "b" give ",b".
char *gen_strcat_sep(const char *a, char sep, const char *b) {
  if (!a) return gen_strdup(b);
  // A NUL separator means none, so the operands are joined directly.
  if (sep == '\0') return gen_strcat(a, b);
  if (!b) return gen_strdup(a);
  const char s[2] = {sep, '\0'};
  const char *parts[] = {a, s, b};
  return join(parts, 3);
}

char *gen_strappend_sep(char *a, char sep, const char *b) {
  char *r = gen_strcat_sep(a, sep, b);
  release(a);
  return r;
}

// A NULL operand drops the call to gen_strcat, so three NULLs give NULL.
char *gen_strcat3(const char *a, const char *b, const char *c) {
  if (!a) return gen_strcat(b, c);
  if (!b) return gen_strcat(a, c);
  if (!c) return gen_strcat(a, b);
  const char *parts[] = {a, b, c};
  return join(parts, 3);
}

char *gen_strappend3(char *a, const char *b, const char *c) {
  char *r = gen_strcat3(a, b, c);
  release(a);
  return r;
}

// From four operands up everything goes straight to join, so the result is an allocated string, ""
// when all operands are NULL.
char *gen_strcat4(const char *a, const char *b, const char *c, const char *d) {
  const char *parts[] = {a, b, c, d};
  return join(parts, 4);
}

char *gen_strappend4(char *a, const char *b, const char *c, const char *d) {
  char *r = gen_strcat4(a, b, c, d);
  release(a);
  return r;
}

char *gen_strcat5(const char *a, const char *b, const char *c, const char *d, const char *e) {
  const char *parts[] = {a, b, c, d, e};
  return join(parts, 5);
}

char *gen_strappend5(char *a, const char *b, const char *c, const char *d, const char *e) {
  char *r = gen_strcat5(a, b, c, d, e);
  release(a);
  return r;
}

char *gen_strcat6(const char *a, const char *b, const char *c, const char *d, const char *e, const char *f) {
  const char *parts[] = {a, b, c, d, e, f};
  return join(parts, 6);
}

char *gen_strappend6(char *a, const char *b, const char *c, const char *d, const char *e, const char *f) {
  char *r = gen_strcat6(a, b, c, d, e, f);
  release(a);
  return r;
}

char *gen_strcat7(const char *a, const char *b, const char *c, const char *d, const char *e, const char *f,
                  const char *g) {
  const char *parts[] = {a, b, c, d, e, f, g};
  return join(parts, 7);
}

char *gen_strappend7(char *a, const char *b, const char *c, const char *d, const char *e, const char *f,
                     const char *g) {
  char *r = gen_strcat7(a, b, c, d, e, f, g);
  release(a);
  return r;
}

char *gen_strcat8(const char *a, const char *b, const char *c, const char *d, const char *e, const char *f,
                  const char *g, const char *h) {
  const char *parts[] = {a, b, c, d, e, f, g, h};
  return join(parts, 8);
}

char *gen_strappend8(char *a, const char *b, const char *c, const char *d, const char *e, const char *f,
                     const char *g, const char *h) {
  char *r = gen_strcat8(a, b, c, d, e, f, g, h);
  release(a);
  return r;
}

char *gen_strcat9(const char *a, const char *b, const char *c, const char *d, const char *e, const char *f,
                  const char *g, const char *h, const char *i) {
  const char *parts[] = {a, b, c, d, e, f, g, h, i};
  return join(parts, 9);
}

// Only a is consumed; b to i are read and stay with the caller.
char *gen_strappend9(char *a, const char *b, const char *c, const char *d, const char *e, const char *f,
                     const char *g, const char *h, const char *i) {
  char *r = gen_strcat9(a, b, c, d, e, f, g, h, i);
  release(a);
  return r;
}

// ---------------------------------------------------------------------------
// Number appending

char *gen_strcat_int(const char *s, int32_t v) {
  char buf[16];
  // The digits lie in a local buffer, which is fine because gen_strcat copies them before
  // returning.
  return gen_strcat(s, decimal(v, buf));
}

// A NULL s yields the number alone, without the separator; an empty s keeps it, so "" with ',' and
// 5 gives ",5".
char *gen_strcat_sep_int(const char *s, char sep, int32_t v) {
  char buf[16];
  return gen_strcat_sep(s, sep, decimal(v, buf));
}

char *gen_strappend_int(char *s, int32_t v) {
  char buf[16];
  return gen_strappend(s, decimal(v, buf));
}

char *gen_strappend_sep_int(char *s, char sep, int32_t v) {
  char buf[16];
  return gen_strappend_sep(s, sep, decimal(v, buf));
}

// ---------------------------------------------------------------------------
// Counted string arrays

void gen_strarray_init(char ***items, int32_t *count) {
  // Frees nothing, so it suits fresh variables; an array already filled goes through
  // gen_strarray_free.
  if (items) *items = nullptr;
  if (count) *count = 0;
}

void gen_strarray_free(char ***items, int32_t *count) {
  if (!items || !count) return;
  if (*items) {
    // Elements may be NULL, as adding a NULL text stores one; release skips them.
    for (int32_t i = 0; i < *count; ++i) release((*items)[i]);
    gen_free_hook(*items);
  }
  *items = nullptr;
  *count = 0;
}

}  // extern "C"

namespace {

// The array takes ownership of copy. It is resized on each call and may move, so callers must read
// *items again afterwards.
char *strarray_push(char ***items, int32_t *count, char *copy) {
  int32_t n = *count < 0 ? 0 : *count;
  *items = static_cast<char **>(
      gen_realloc_hook(*items, static_cast<int64_t>(n + 1) * static_cast<int64_t>(sizeof(char *))));
  (*items)[n] = copy;
  *count = n + 1;
  return copy;
}

}  // namespace

extern "C" {

// The pointer returned is the stored element itself and is freed with the array. A NULL text still
// takes a slot and raises the count.
char *gen_strarray_add(char ***items, int32_t *count, const char *text) {
  if (!items || !count) return nullptr;
  return strarray_push(items, count, gen_strdup(text));
}

char *gen_strarray_addn(char ***items, int32_t *count, const char *text, int64_t n) {
  if (!items || !count) return nullptr;
  return strarray_push(items, count, gen_strndup(text, n));
}

char **gen_strarray_copy(char ***out, int32_t *count, const char *const *source, int32_t n, int terminate) {
  if (!source) {
    if (out) *out = nullptr;
    if (count) *count = 0;
    return nullptr;
  }
  // A negative n asks for counting, which needs a NULL-terminated source: {"a", "b", NULL} gives
  // 2.
  if (n < 0) {
    n = 0;
    while (source[n]) ++n;
  }
  // The terminating slot is extra and is not included in *count, so two strings with terminate set
  // take three slots and report 2.
  const uint64_t slots = static_cast<uint64_t>(n) + (terminate ? 1 : 0);
  char **copy = static_cast<char **>(gen_calloc_hook(slots, sizeof(char *)));
  for (int32_t i = 0; i < n; ++i) copy[i] = gen_strdup(source[i]);
  // The terminating slot is already NULL: the block is zero-filled.
  if (out) *out = copy;
  if (count) *count = n;
  // This is the same array as *out, so it must be freed only once.
  return copy;
}

// Returns the lowest matching index or -1. A nonzero exact selects gen_strequal_case, zero selects
// gen_strequal; a NULL text finds nothing, not even a NULL element.
int32_t gen_strarray_find(const char *const *items, int32_t count, const char *text, int exact) {
  if (!items || !text) return -1;
  for (int32_t i = 0; i < count; ++i)
    if (exact ? gen_strequal_case(items[i], text) : gen_strequal(items[i], text)) return i;
  return -1;
}

}  // extern "C"
