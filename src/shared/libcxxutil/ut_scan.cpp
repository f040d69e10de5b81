// Configuration text scanners: character classes, scanners, copiers, the
// number readers with their size suffixes, quoting and unquoting.
#include "shared/libcxxutil/ut_scan.h"

#include <cstring>

#include "shared/gen_encode.h"
#include "shared/gen_mbcs.h"
#include "shared/gen_number.h"
#include "shared/gen_string.h"
#include "shared/indgen.h"

namespace {

bool isLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isIdentChar(int c) { return isLetter(c) || isDigit(c) || c == '_'; }
bool isBlank(int c) { return c == ' ' || c == '\t'; }

// Bytes of the character at p: at least 1 before the NUL, so every walk
// makes progress even where the code page says nothing sensible.
int charLength(const char *p) {
  int n = gen_mblen(p);
  return n < 1 ? 1 : n;
}

int suffixShift(char c) {
  switch (c) {
    case 'K': return 10;
    case 'M': return 20;
    case 'G': return 30;
    default: return 0;
  }
}

void setEnd(char **end, const char *at) {
  if (end) *end = const_cast<char *>(at);
}

}  // namespace

extern "C" {

int ut_is_name_start(int c) { return isIdentChar(c) || c == '"'; }
int ut_is_ident_start(int c) { return isLetter(c) || c == '_'; }
int ut_is_digit(int c) { return isDigit(c); }
int ut_is_digit2(int c) { return isDigit(c); }
int ut_is_quote(int c) { return c == '"'; }

char *ut_skip_blanks(const char *text) {
  if (!text) return nullptr;
  while (isBlank(*text)) ++text;
  return const_cast<char *>(text);
}

char *ut_trim_end(const char *text) {
  if (!text) return nullptr;
  const char *end = text + strlen(text);
  while (end > text && isBlank(end[-1])) --end;
  return const_cast<char *>(end);
}

char *ut_strip_comment(const char *text) {
  if (!text) return nullptr;
  bool in_double = false, in_single = false;
  const char *p = text;
  while (*p) {
    const char c = *p;
    if ((in_double || in_single) && c == '\\') {
      // The escaped character is ordinary; a backslash at the very end
      // leaves the answer at the end of the text.
      if (p[1] == '\0') return const_cast<char *>(p + 1);
      p += 1 + charLength(p + 1);
      continue;
    }
    if (c == '"' && !in_single) {
      in_double = !in_double;
    } else if (c == '\'' && !in_double) {
      in_single = !in_single;
    } else if (c == '#' && !in_double && !in_single) {
      while (p > text && isBlank(p[-1])) --p;
      return const_cast<char *>(p);
    }
    p += charLength(p);
  }
  return const_cast<char *>(p);
}

char *ut_scan_word(const char *text) {
  if (!text) return nullptr;
  const char *p = text;
  if (*p == '"') {
    ++p;
    while (*p && *p != '\n') {
      if (*p == '"') return const_cast<char *>(p + 1);
      ++p;
    }
    return const_cast<char *>(p);
  }
  while (isIdentChar(*p) || *p == '/') ++p;
  return const_cast<char *>(p);
}

char *ut_scan_ident(const char *text) {
  if (!text) return nullptr;
  if (!ut_is_ident_start(*text)) return const_cast<char *>(text);
  const char *p = text + 1;
  while (isIdentChar(*p)) ++p;
  return const_cast<char *>(p);
}

char *ut_scan_quoted(const char *text) {
  if (!text) return nullptr;
  if (*text != '"') return const_cast<char *>(text);
  const char *p = text + 1;
  while (*p) {
    if (*p == '"') return const_cast<char *>(p + 1);
    if (*p == '\\') {
      if (p[1] == '\0') return const_cast<char *>(p + 1);
      p += 1 + charLength(p + 1);
      continue;
    }
    p += charLength(p);
  }
  return const_cast<char *>(p);
}

char *ut_scan_number(const char *text) {
  char *end = nullptr;
  ut_parse_number(text, &end);
  return end;
}

char *ut_scan_hex(const char *text) {
  char *end = nullptr;
  ut_parse_hex(text, &end);
  return end;
}

char *ut_scan_size(const char *text) {
  char *end = nullptr;
  ut_parse_size(text, &end);
  return end;
}

char *ut_copy_word(const char *text, char **end) {
  if (!text) {
    setEnd(end, nullptr);
    return nullptr;
  }
  const char *stop = ut_scan_word(text);
  setEnd(end, stop);
  const char *from = text;
  const char *to = stop;
  if (*text == '"') {
    ++from;
    if (to > from && to[-1] == '"') --to;
  }
  return gen_strndup(from, to - from);
}

char *ut_copy_ident(const char *text, char **end) {
  if (!text) {
    setEnd(end, nullptr);
    return nullptr;
  }
  const char *stop = ut_scan_ident(text);
  setEnd(end, stop);
  return gen_strndup(text, stop - text);
}

uint64_t ut_parse_number(const char *text, char **end) {
  if (!text) {
    setEnd(end, nullptr);
    return 0;
  }
  return gen_strtoull(text, end, 0);
}

uint64_t ut_parse_hex(const char *text, char **end) {
  if (!text) {
    setEnd(end, nullptr);
    return 0;
  }
  return gen_strtoull(text, end, 16);
}

uint64_t ut_parse_size(const char *text, char **end) {
  if (!text) {
    setEnd(end, nullptr);
    return 0;
  }
  char *stop = nullptr;
  uint64_t value = gen_strtoull(text, &stop, 0);
  // The end moves only when a digit was read, so a suffix needs a number.
  if (stop != text) {
    if (int shift = suffixShift(*stop)) {
      value <<= shift;
      ++stop;
    }
  }
  setEnd(end, stop);
  return value;
}

int ut_escape_letter(int c) {
  switch (c) {
    case 1:
    case 2:
    case 3:
    case '"':
    case '\'':
    case '\\': return c;
    default: return gen_control_escape_letter(c);
  }
}

char *ut_unquote(char *destination, const char *quoted) {
  if (!destination) return nullptr;
  if (!quoted) {
    *destination = '\0';
    return destination;
  }
  const char *in = quoted;
  if (*in == '"') ++in;
  char *out = destination;
  for (;;) {
    const char c = *in;
    if (c == '\0' || c == '"') break;
    int n = gen_mblen(in);
    if (n >= 2) {
      // Destination never runs ahead of the text, so moving forward is safe.
      memmove(out, in, static_cast<size_t>(n));
      out += n;
      in += n;
      continue;
    }
    if (c != '\\' || in[1] == '\0') {
      *out++ = c;
      ++in;
      continue;
    }
    // An escape: the backslash and what follows give one character.
    const char e = in[1];
    in += 2;
    int value = gen_escape_value(static_cast<unsigned char>(e), &in, '3');
    if (value < 0) {
      // Any other character stands for itself; one of several bytes is
      // taken whole so that its trailing bytes stay with it.
      int m = gen_mblen(in - 1);
      if (m >= 2) {
        memmove(out, in - 1, static_cast<size_t>(m));
        out += m;
        in += m - 1;
        continue;
      }
      value = static_cast<unsigned char>(e);
    }
    // A zero byte from \x or \0 ends the text.
    if (value == 0) break;
    *out++ = static_cast<char>(value);
  }
  *out = '\0';
  return destination;
}

char *ut_copy_unquoted(const char *text, char **end) {
  if (!text || *text != '"') {
    setEnd(end, text);
    return nullptr;
  }
  const char *stop = ut_scan_quoted(text);
  setEnd(end, stop);
  char *copy = gen_strndup(text, stop - text);
  return ut_unquote(copy, copy);
}

char *ut_quote(const char *text) {
  if (!text) return nullptr;
  // Room first: the two quotes and the NUL, then one or two bytes per byte.
  uint64_t size = 3;
  for (const char *p = text; *p;) {
    int n = gen_mblen(p);
    if (n >= 2) {
      size += static_cast<uint64_t>(n);
      p += n;
    } else {
      size += ut_escape_letter(static_cast<unsigned char>(*p)) ? 2 : 1;
      ++p;
    }
  }
  char *result = static_cast<char *>(gen_calloc(size, 1));
  char *out = result;
  *out++ = '"';
  for (const char *p = text; *p;) {
    int n = gen_mblen(p);
    if (n >= 2) {
      memcpy(out, p, static_cast<size_t>(n));
      out += n;
      p += n;
      continue;
    }
    if (int letter = ut_escape_letter(static_cast<unsigned char>(*p))) {
      *out++ = '\\';
      *out++ = static_cast<char>(letter);
    } else {
      *out++ = *p;
    }
    ++p;
  }
  *out++ = '"';
  *out = '\0';
  return result;
}

}  // extern "C"
