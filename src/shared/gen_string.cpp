// String helpers: character classes, equality, comparison, prefix tests,
// searches, tokenisers, glob matching, command-line words and URL parts.
// Classification and case folding are plain ASCII tables of our own, so no
// result depends on the locale.
#include "shared/gen_string.h"

#include <climits>
#include <cstring>

#include "shared/genout.h"
#include "shared/indgen.h"

namespace {

// A byte as the ordering and hashing rules read it: signed, widened.
inline int sbyte(char c) { return static_cast<signed char>(c); }
inline unsigned ubyte(char c) { return static_cast<unsigned char>(c); }

inline int fold(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
inline bool is_lower(int c) { return c >= 'a' && c <= 'z'; }
inline bool is_upper(int c) { return c >= 'A' && c <= 'Z'; }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_alnum(int c) { return is_lower(c) || is_upper(c) || is_digit(c); }

char *new_copy(const char *s, size_t n) {
  char *r = static_cast<char *>(gen_calloc_hook(n + 1, 1));
  if (n) memcpy(r, s, n);
  return r;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Character classes

int gen_isspace(int c) { return (c == 9 || c == 10 || c == 12 || c == 13 || c == 32) ? 1 : 0; }
int gen_isalnum(int c) { return is_alnum(c) ? 1 : 0; }
int gen_isupper(int c) { return is_upper(c) ? 1 : 0; }
int gen_isblank(int c) { return (c == ' ' || c == '\t') ? 1 : 0; }
int gen_isdelim(int c) { return (c == ';' || c <= 32 || c >= 127) ? 1 : 0; }

int gen_iswhite(int c) {
  c &= 0xFF;
  return (c == '\t' || c == '\n' || c == ' ') ? 2 : 0;
}

int gen_ispathsep(int c) {
  c &= 0xFF;
  return (c == '/' || c == '\\') ? 1 : 0;
}

int gen_isidentchar(int c) {
  c &= 0xFF;
  return (is_alnum(c) || c == '$' || c >= 0x80) ? 1 : 0;
}

int gen_lex_opclass(int c) {
  c &= 0xFF;
  return (c != 0 && strchr("!&*+-/:<=>|", c)) ? 9 : 0;
}

int gen_lex_wordclass(int c) {
  c &= 0xFF;
  if (c == 0) return -1;
  if (is_alnum(c) || c == '_' || c == '$' || c >= 0x80) return 0;
  if (c == '\t' || c == '\n' || c == ' ') return 2;
  return 3;
}

// ---------------------------------------------------------------------------
// Whole-string classes

int gen_strisblank(const char *s) {
  if (!s) return 0;
  for (; *s; ++s)
    if (*s != ' ' && *s != '\t') return 0;
  return 1;
}

int gen_utf8_bom_len(const char *s) {
  if (!s) return 0;
  return (ubyte(s[0]) == 0xEF && ubyte(s[1]) == 0xBB && ubyte(s[2]) == 0xBF) ? 3 : 0;
}

int gen_strcaseclass(const char *s) {
  if (!s) return 3;
  bool upper = false, lower = false;
  for (; *s; ++s) {
    int c = ubyte(*s);
    if (is_upper(c)) {
      if (lower) return 2;
      upper = true;
    } else if (is_lower(c)) {
      if (upper) return 2;
      lower = true;
    }
  }
  if (upper) return 0;
  if (lower) return 1;
  return 3;
}

int32_t gen_strlen(const char *s) {
  // NULL is outside the contract; reading it as "" is cheaper than a crash.
  if (!s) return 0;
  size_t n = strlen(s);
  if (n > static_cast<size_t>(INT32_MAX)) gen_error("result of strlen() call truncated");
  return static_cast<int32_t>(static_cast<uint32_t>(n));
}

// ---------------------------------------------------------------------------
// Equality

int gen_strequal(const char *a, const char *b) {
  if (!a || !b) return a == b ? 1 : 0;
  for (;; ++a, ++b) {
    if (fold(ubyte(*a)) != fold(ubyte(*b))) return 0;
    if (!*a) return 1;
  }
}

int gen_strequal_case(const char *a, const char *b) {
  if (!a || !b) return a == b ? 1 : 0;
  return strcmp(a, b) == 0 ? 1 : 0;
}

int gen_strnequal(const char *a, const char *b, uint64_t n) {
  if (!a || !b) return a == b ? 1 : 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (fold(ubyte(a[i])) != fold(ubyte(b[i]))) return 0;
    if (!a[i]) return 1;
  }
  return 1;
}

int gen_strnequal_case(const char *a, const char *b, uint64_t n) {
  if (!a || !b) return a == b ? 1 : 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return 0;
    if (!a[i]) return 1;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Three-way comparisons

}  // extern "C"

namespace {

// The -1/0/1 rule shared by the limited and folded comparisons: -1 when the
// first string's byte is NUL or below the second's at the first difference.
template <bool Fold>
int compare3(const char *a, const char *b, int64_t n) {
  if (!a) a = "";
  if (!b) b = "";
  for (int64_t i = 0; i < n; ++i) {
    int ca = sbyte(a[i]), cb = sbyte(b[i]);
    if (Fold) {
      ca = fold(ca);
      cb = fold(cb);
    }
    if (ca != cb) return (ca == 0 || ca < cb) ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}

}  // namespace

extern "C" {

int gen_strcmp(const char *a, const char *b) { return strcmp(a ? a : "", b ? b : ""); }
int gen_strcasecmp(const char *a, const char *b) { return compare3<true>(a, b, INT64_MAX); }
int gen_strncmp(const char *a, const char *b, int32_t n) { return compare3<false>(a, b, n); }
int gen_strncasecmp(const char *a, const char *b, int64_t n) { return compare3<true>(a, b, n); }

// ---------------------------------------------------------------------------
// Prefix and suffix tests

}  // extern "C"

namespace {

template <bool Fold>
int prefix_test(const char *s, const char *prefix, int64_t n) {
  if (!prefix) return 1;
  if (!s) return 0;
  if (n < 0) n = INT64_MAX;
  for (int64_t i = 0; i < n && prefix[i]; ++i) {
    int cs = ubyte(s[i]), cp = ubyte(prefix[i]);
    if (Fold ? fold(cs) != fold(cp) : cs != cp) return 0;
  }
  return 1;
}

}  // namespace

extern "C" {

int gen_strprefix(const char *s, const char *prefix) { return prefix_test<false>(s, prefix, -1); }
int gen_strcaseprefix(const char *s, const char *prefix) { return prefix_test<true>(s, prefix, -1); }
int gen_strnprefix(const char *s, const char *prefix, int32_t n) { return prefix_test<false>(s, prefix, n); }
int gen_strncaseprefix(const char *s, const char *prefix, int32_t n) { return prefix_test<true>(s, prefix, n); }

int gen_strsuffix(const char *s, const char *suffix) {
  if (!suffix) return 1;
  if (!s) return 0;
  size_t ls = strlen(s), lx = strlen(suffix);
  return (ls >= lx && memcmp(s + ls - lx, suffix, lx) == 0) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Searches

char *gen_strstr(const char *hay, const char *needle) {
  if (!hay || !needle || !*needle) return nullptr;
  return const_cast<char *>(strstr(hay, needle));
}

char *gen_strcasestr(const char *hay, const char *needle) {
  if (!hay || !needle || !*hay) return nullptr;
  if (!*needle) return const_cast<char *>(hay);
  const int first = fold(ubyte(*needle));
  for (const char *h = hay; *h; ++h) {
    if (fold(ubyte(*h)) != first) continue;
    size_t j = 1;
    for (; needle[j]; ++j) {
      // The haystack ended inside a partial match: no later start can fit.
      if (!h[j]) return nullptr;
      if (fold(ubyte(h[j])) != fold(ubyte(needle[j]))) break;
    }
    if (!needle[j]) return const_cast<char *>(h);
  }
  return nullptr;
}

}  // extern "C"

namespace {

template <bool Fold>
char *reverse_search(const char *hay, const char *needle) {
  if (!hay || !needle) return nullptr;
  size_t lh = strlen(hay), ln = strlen(needle);
  if (ln > lh) return nullptr;
  for (size_t pos = lh - ln + 1; pos-- > 0;) {
    size_t j = 0;
    if (Fold) {
      while (j < ln && fold(ubyte(hay[pos + j])) == fold(ubyte(needle[j]))) ++j;
    } else {
      while (j < ln && hay[pos + j] == needle[j]) ++j;
    }
    if (j == ln) return const_cast<char *>(hay + pos);
  }
  return nullptr;
}

}  // namespace

extern "C" {

char *gen_strrstr(const char *hay, const char *needle) { return reverse_search<false>(hay, needle); }
char *gen_strrcasestr(const char *hay, const char *needle) { return reverse_search<true>(hay, needle); }

// ---------------------------------------------------------------------------
// Tokenisers

}  // extern "C"

namespace {

// Separator tests for one, two or any number of separators; the tokenisers
// pick the cheapest form for the set they are given.
struct OneSep {
  char a;
  bool operator()(char c) const { return c == a; }
};
struct TwoSeps {
  char a, b;
  bool operator()(char c) const { return c == a || c == b; }
};
struct SepSet {
  uint64_t bits[4] = {0, 0, 0, 0};
  explicit SepSet(const char *seps) {
    for (; *seps; ++seps) bits[ubyte(*seps) >> 6] |= uint64_t{1} << (ubyte(*seps) & 63);
  }
  bool operator()(char c) const { return c && ((bits[ubyte(c) >> 6] >> (ubyte(c) & 63)) & 1); }
};

// Cuts the token that starts at p; returns the position after the cut, or
// NULL when the string ends first.
template <class IsSep>
char *cut_token(char *p, IsSep is_sep) {
  for (; *p; ++p) {
    if (is_sep(*p)) {
      *p = '\0';
      return p + 1;
    }
  }
  return nullptr;
}

template <class IsSep>
char *strtok_with(char *buf, IsSep is_sep, char **token) {
  while (*buf && is_sep(*buf)) ++buf;
  *token = buf;
  return cut_token(buf, is_sep);
}

}  // namespace

extern "C" {

char *gen_strtok(char *buf, const char *seps, char **rest) {
  if (!buf) return nullptr;
  char *token = buf;
  char *after = nullptr;
  size_t ns = seps ? strlen(seps) : 0;
  if (ns == 0) {
    after = nullptr;
  } else if (ns == 1) {
    after = strtok_with(buf, OneSep{seps[0]}, &token);
  } else if (ns == 2) {
    after = strtok_with(buf, TwoSeps{seps[0], seps[1]}, &token);
  } else {
    after = strtok_with(buf, SepSet(seps), &token);
  }
  if (rest) *rest = after;
  return *token ? token : nullptr;
}

char *gen_strsep(char *buf, const char *seps, char **rest) {
  if (!buf || !*buf) return nullptr;
  size_t ns = seps ? strlen(seps) : 0;
  if (ns == 0) {
    if (rest) *rest = nullptr;
    return nullptr;
  }
  char *after;
  if (ns == 1)
    after = cut_token(buf, OneSep{seps[0]});
  else if (ns == 2)
    after = cut_token(buf, TwoSeps{seps[0], seps[1]});
  else
    after = cut_token(buf, SepSet(seps));
  if (rest) *rest = after;
  return buf;
}

// ---------------------------------------------------------------------------
// Glob matching

}  // extern "C"

namespace {

// One pattern byte against one text byte, for every pattern byte but a star
// acting as a wildcard. A literal equal byte comes first, which is also why
// a pattern '*' or '?' meeting the same byte is consumed as that byte.
inline bool glob_step(char p, char t, bool case_sensitive) {
  if (p == t) return true;
  if (!case_sensitive && (is_lower(ubyte(p)) || is_upper(ubyte(p))) && (ubyte(p) | 0x20) == (ubyte(t) | 0x20))
    return true;
  return p == '?';
}

}  // namespace

extern "C" {

int gen_glob_match(const char *pattern, const char *text, int32_t n, int case_sensitive) {
  if (!pattern || !text) return 0;
  const size_t tn = n > 0 ? static_cast<size_t>(n) : 0;
  const bool cs = case_sensitive != 0;
  const size_t pn = strlen(pattern);

  if (!memchr(pattern, '*', pn)) {
    // Without stars the match is one walk in step.
    if (pn != tn) return 0;
    for (size_t i = 0; i < pn; ++i)
      if (!glob_step(pattern[i], text[i], cs)) return 0;
    return 1;
  }

  // With stars: whether pattern[i..] matches text[j..], computed for i from
  // the end of the pattern towards its start, one row of text positions at a
  // time. This gives exactly the results of trying every split at each star,
  // in time pattern length x text length instead of exponential time.
  unsigned char *next = static_cast<unsigned char *>(gen_calloc_hook(tn + 1, 1));
  unsigned char *cur = static_cast<unsigned char *>(gen_calloc_hook(tn + 1, 1));
  next[tn] = 1;  // the empty pattern matches only the end of the text
  for (size_t i = pn; i-- > 0;) {
    const char p = pattern[i];
    unsigned char any_from = 0;  // OR of next[j..tn]
    for (size_t j = tn + 1; j-- > 0;) {
      any_from |= next[j];
      if (j < tn && text[j] == p) {
        cur[j] = next[j + 1];  // also a star that meets a star in the text
      } else if (p == '*') {
        cur[j] = any_from;
      } else if (j < tn && glob_step(p, text[j], cs)) {
        cur[j] = next[j + 1];
      } else {
        cur[j] = 0;
      }
    }
    unsigned char *t = next;
    next = cur;
    cur = t;
  }
  int result = next[0] ? 1 : 0;
  gen_free_hook(next);
  gen_free_hook(cur);
  return result;
}

// ---------------------------------------------------------------------------
// Command-line words

void gen_split_quoted_word(const char *line, char **word, const char **rest) {
  if (!word || !rest) return;
  if (!line) {
    *word = nullptr;
    *rest = nullptr;
    return;
  }
  size_t i = 0;
  bool in_quotes = false;
  bool ended_by_space = false;
  while (line[i]) {
    char c = line[i];
    if (c == '\\' && (line[i + 1] == '"' || line[i + 1] == '\\')) {
      i += 2;
      continue;
    }
    if (c == '"') {
      in_quotes = !in_quotes;
    } else if (c == ' ' && !in_quotes) {
      ended_by_space = true;
      break;
    }
    ++i;
  }
  const size_t len = i;
  char *copy;
  if (len >= 2 && line[0] == '"' && line[len - 1] == '"')
    copy = new_copy(line + 1, len - 2);
  else
    copy = new_copy(line, len);
  *rest = ended_by_space ? line + len + 1 : nullptr;

  // A copy still enclosed in double quotes (doubled outer quotes, or a word
  // that is one double quote) loses that pair as well.
  size_t cl = strlen(copy);
  if (cl >= 1 && copy[0] == '"' && copy[cl - 1] == '"') {
    char *inner = cl >= 2 ? new_copy(copy + 1, cl - 2) : new_copy("", 0);
    gen_free_hook(copy);
    copy = inner;
  }
  *word = copy;
}

// ---------------------------------------------------------------------------
// URL parts

int gen_isurl(const char *name) {
  const char *sep = gen_strstr(name, "://");
  if (!sep) return 0;
  return (strchr(name, ':') == sep && strchr(name, '/') == sep + 1) ? 1 : 0;
}

}  // extern "C"

namespace {

// The host part: after the first "://", up to the next '/' or the end.
const char *url_host_span(const char *url, size_t *length) {
  const char *sep = gen_strstr(url, "://");
  if (!sep) return nullptr;
  const char *host = sep + 3;
  *length = strcspn(host, "/");
  return host;
}

}  // namespace

extern "C" {

char *gen_url_host(const char *url, int32_t *length) {
  size_t n = 0;
  const char *host = url_host_span(url, &n);
  if (host && length) *length = static_cast<int32_t>(n);
  return const_cast<char *>(host);
}

char *gen_url_host_dup(const char *url) {
  size_t n = 0;
  const char *host = url_host_span(url, &n);
  return host ? new_copy(host, n) : nullptr;
}

char *gen_url_path(const char *url) {
  size_t n = 0;
  const char *host = url_host_span(url, &n);
  return host ? const_cast<char *>(host + n) : nullptr;
}

char *gen_url_scheme_dup(const char *url) {
  const char *sep = gen_strstr(url, "://");
  return sep ? new_copy(url, static_cast<size_t>(sep - url)) : nullptr;
}

}  // extern "C"
