// Number parsing: the 32-bit wrappers of the C library's parse and the
// library's own 64-bit parsers.
#include "shared/gen_number.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "shared/indgen.h"

namespace {

// What the shared front end of the 64-bit parsers found.
struct ParsedDigits {
  uint64_t value;     // accumulated magnitude (meaningless once overflowed)
  bool negative;
  bool overflowed;    // noted while reading, under the caller's rule
  bool bad_base;
  const char *end;    // first character not used, or the text as passed
};

// Blanks of the 64-bit parsers: the space and 8 to 13, so a backspace is
// skipped as well (unlike isspace).
inline bool is_parse_blank(unsigned char c) { return c == ' ' || (c >= 8 && c <= 13); }

// 99 for a character that is no digit: above every base.
inline int digit_value(unsigned char c) {
  int value = gen_digit_value(c);
  return value < 0 ? 99 : value;
}

// Both parsers read the same way and differ only in when they call a value
// too big; `is_signed` selects the rule.
ParsedDigits read_digits(const char *text, int base, bool is_signed) {
  ParsedDigits r = {0, false, false, false, text};
  const char *p = text;
  while (is_parse_blank(static_cast<unsigned char>(*p))) ++p;
  if (*p == '-') {
    r.negative = true;
    ++p;
  } else if (*p == '+') {
    ++p;
  }
  bool hex_prefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
  if (base == 0) {
    if (hex_prefix) {
      base = 16;
      p += 2;
    } else if (*p == '0') {
      base = 8;  // the '0' itself is read as a digit below
    } else {
      base = 10;
    }
  } else if (base < 2 || base > 36) {
    r.bad_base = true;
    return r;
  } else if (base == 16 && hex_prefix) {
    p += 2;
  }

  const uint64_t ubase = static_cast<uint64_t>(base);
  const uint64_t signed_limit = UINT64_MAX / ubase;
  const char *first_digit = p;
  uint64_t acc = 0;
  for (;; ++p) {
    int d = digit_value(static_cast<unsigned char>(*p));
    if (d >= base) break;
    const uint64_t ud = static_cast<uint64_t>(d);
    if (!r.overflowed) {
      // Signed: at or above (2^64-1)/base another digit always leaves the
      // signed range. Unsigned: the exact test for acc*base + d > 2^64-1.
      bool over = is_signed ? acc >= signed_limit : acc > (UINT64_MAX - ud) / ubase;
      if (over)
        r.overflowed = true;
      else
        acc = acc * ubase + ud;
    }
  }
  r.value = acc;
  r.end = p == first_digit ? text : p;
  return r;
}

}  // namespace

extern "C" {

int gen_digit_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

uint32_t gen_strtoul(const char *text, char **end, int base) {
  if (!text) {
    if (end) *end = nullptr;
    return 0;
  }
  // The C library reads the text (its white space, sign, prefix, EINVAL and
  // end-pointer rules); the 32-bit limit is applied to the magnitude here.
  int saved = errno;
  errno = 0;
  char *stop = nullptr;
  unsigned long long v = strtoull(text, &stop, base);
  int err = errno;
  if (err == EINVAL) stop = const_cast<char *>(text);  // a bad base: the C library leaves *end alone
  if (end) *end = stop;
  if (err == EINVAL) return 0;

  const char *p = text;
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = *p == '-' && stop != text;
  unsigned long long magnitude = negative ? 0ULL - v : v;
  errno = saved;
  if (err == ERANGE || magnitude > UINT32_MAX) {
    errno = ERANGE;
    return UINT32_MAX;
  }
  uint32_t m = static_cast<uint32_t>(magnitude);
  return negative ? 0u - m : m;
}

int32_t gen_strtoul_int(const char *text, char **end, int base) {
  return static_cast<int32_t>(gen_strtoul(text, end, base));
}

int64_t gen_parse_int64(const char *text, char **end, int base) {
  ParsedDigits r = read_digits(text, base, true);
  if (end) *end = const_cast<char *>(r.end);
  if (r.bad_base) {
    errno = EINVAL;
    return 0;
  }
  const uint64_t max_pos = static_cast<uint64_t>(INT64_MAX);
  if (r.overflowed || r.value > max_pos + (r.negative ? 1 : 0)) {
    errno = ERANGE;
    return r.negative ? INT64_MIN : INT64_MAX;
  }
  // Negate in unsigned arithmetic: 2^63 itself becomes INT64_MIN.
  return static_cast<int64_t>(r.negative ? 0 - r.value : r.value);
}

uint64_t gen_parse_uint64(const char *text, char **end, int base) {
  ParsedDigits r = read_digits(text, base, false);
  if (end) *end = const_cast<char *>(r.end);
  if (r.bad_base) {
    errno = EINVAL;
    return 0;
  }
  if (r.overflowed) {
    errno = ERANGE;
    return UINT64_MAX;
  }
  return r.negative ? 0 - r.value : r.value;
}

int64_t gen_strtoll(const char *text, char **end, int base) {
  if (!text) {
    gen_fatal(1, "gen_strtoll(): str is NULL");
    if (end) *end = nullptr;  // only when an exit hook returned
    return 0;
  }
  return gen_parse_int64(text, end, base);
}

uint64_t gen_strtoull(const char *text, char **end, int base) {
  if (!text) {
    gen_fatal(1, "gen_strtoull(): str is NULL");
    if (end) *end = nullptr;
    return 0;
  }
  return gen_parse_uint64(text, end, base);
}

int64_t gen_llabs(int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  return static_cast<int64_t>(v < 0 ? 0 - u : u);
}

}  // extern "C"
