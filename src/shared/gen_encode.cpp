// Data encodings: CRCs, hex text, escapes and quoting, byte order, stream copy
// and the inherit flag.
#include "shared/gen_encode.h"

#include <cstring>
#include <cwchar>

#include "platform/fd.h"
#include "shared/gen_hex.h"
#include "shared/genout.h"
#include "shared/indgen.h"

namespace {

char *new_string(size_t bytes) { return static_cast<char *>(gen_calloc_hook(1, bytes)); }

char *copy_string(const char *s) {
  if (!s) return nullptr;
  size_t n = strlen(s) + 1;
  char *r = new_string(n);
  memcpy(r, s, n);
  return r;
}

// Length of the character that starts at s under the current locale: 0 at
// the NUL, 1 for a byte below 0x80 and for an invalid or incomplete sequence.
// Only characters of two or more bytes are copied whole by the escapers.
// (The runtime's gen_mblen gives the same answers; this local form keeps the
// encoders free of a dependency and uses a private conversion state, so it is
// re-entrant.)
size_t mb_char_len(const char *s) {
  unsigned char c = static_cast<unsigned char>(*s);
  if (c == 0) return 0;
  if (c < 0x80) return 1;
  size_t avail = strnlen(s, 16);
  mbstate_t state;
  memset(&state, 0, sizeof state);
  size_t r = mbrlen(s, avail, &state);
  if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2) || r == 0) return 1;
  return r;
}

// The letter or digit that follows the backslash for an escaped byte, or 0
// when the byte is copied unchanged.
char escape_code(unsigned char c, bool control_escapes) {
  switch (c) {
    case '"': return '"';
    case '\'': return '\'';
    case '\\': return '\\';
    default: break;
  }
  if (!control_escapes) return 0;
  switch (c) {
    case 1: return '1';
    case 2: return '2';
    case 3: return '3';
    default: return static_cast<char>(gen_control_escape_letter(c));
  }
}

inline bool is_octal(char c) { return c >= '0' && c <= '7'; }

// Extra bytes an escaped character takes beyond itself. The short octal forms
// \1 \2 \3 would run into a following octal digit ("\15" reads as 13), so
// before one they are written in full as \001 \002 \003.
size_t escape_extra(char code, char next) {
  if (!code) return 0;
  return (code >= '1' && code <= '3' && is_octal(next)) ? 3 : 1;
}

bool is_shell_special(unsigned char c) {
  return strchr(" \t\n\r\v\f|&;<>()$`\\\"'*?[]#~=%{}!^", c) != nullptr && c != 0;
}

}  // namespace

extern "C" {

// ---- Checksums

void gen_crc_msb_update(const void *data, uint64_t n, uint32_t *reg, uint32_t poly) {
  if (!reg || !data) return;
  const unsigned char *p = static_cast<const unsigned char *>(data);
  uint32_t r = *reg;
  for (uint64_t k = 0; k < n; ++k) {
    unsigned byte = p[k];
    for (int bit = 7; bit >= 0; --bit) {
      uint32_t data_bit = (byte >> bit) & 1u;
      uint32_t top = r >> 31;
      r <<= 1;
      if (top != data_bit) r ^= poly;
    }
  }
  *reg = r;
}

void gen_crc32_msb(const void *data, uint64_t n, uint32_t *reg) { gen_crc_msb_update(data, n, reg, 0x10211021u); }

uint32_t gen_crc_lsb_update(const void *data, uint64_t n, uint32_t reg, uint32_t poly) {
  if (!data) return reg;
  const unsigned char *p = static_cast<const unsigned char *>(data);
  for (uint64_t k = 0; k < n; ++k) {
    reg ^= p[k];
    for (int bit = 0; bit < 8; ++bit) reg = (reg & 1u) ? (reg >> 1) ^ poly : reg >> 1;
  }
  return reg;
}

uint32_t gen_crc32(const void *data, uint64_t n) { return ~gen_crc_lsb_update(data, n, 0xFFFFFFFFu, 0xEDB88320u); }

uint32_t gen_crc32_update(const void *data, uint64_t n, uint32_t reg) {
  return gen_crc_lsb_update(data, n, reg, 0xEDB88320u);
}

// ---- Hex text

char *gen_hex_encode(const void *data, int32_t n) {
  if (n < 0 || (n > 0 && !data)) return nullptr;
  const unsigned char *p = static_cast<const unsigned char *>(data);
  size_t len = static_cast<size_t>(n);
  char *r = new_string(2 * len + 1);
  for (size_t k = 0; k < len; ++k) {
    r[2 * k] = gen_hex_lower[p[k] & 0x0F];
    r[2 * k + 1] = gen_hex_lower[p[k] >> 4];
  }
  return r;
}

unsigned char *gen_hex_decode(const char *text, int32_t *count) {
  size_t len = text ? strlen(text) : 0;
  size_t bytes = len / 2;
  if (bytes > static_cast<size_t>(INT32_MAX)) bytes = 0;  // not representable in the count
  if (count) *count = static_cast<int32_t>(bytes);
  if (bytes == 0) return nullptr;
  unsigned char *r = static_cast<unsigned char *>(gen_calloc_hook(1, bytes + 1));
  for (size_t k = 0; k < bytes; ++k) {
    int lo = gen_hex_digit_value(static_cast<unsigned char>(text[2 * k]));
    int hi = gen_hex_digit_value(static_cast<unsigned char>(text[2 * k + 1]));
    if (lo < 0 || hi < 0) {
      gen_free_hook(r);
      return nullptr;
    }
    r[k] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return r;
}

// ---- Escapes and quoting

int gen_control_escape_letter(int c) {
  switch (c) {
    case 7: return 'a';
    case 8: return 'b';
    case 9: return 't';
    case 10: return 'n';
    case 11: return 'v';
    case 12: return 'f';
    case 13: return 'r';
    default: return 0;
  }
}

int gen_escape_value(int e, const char **rest, int max_octal_lead) {
  const char *p = *rest;
  int value;
  switch (e) {
    case 'a': value = 7; break;
    case 'b': value = 8; break;
    case 'f': value = 12; break;
    case 'n': value = 10; break;
    case 'r': value = 13; break;
    case 't': value = 9; break;
    case 'v': value = 11; break;
    case 'x': {
      value = 0;
      for (int k = 0; k < 2; ++k) {
        int d = gen_hex_digit_value(static_cast<unsigned char>(*p));
        if (d < 0) break;
        value = value * 16 + d;
        ++p;
      }
      break;
    }
    default:
      if (e < '0' || e > max_octal_lead || !is_octal(static_cast<char>(e))) return -1;
      value = e - '0';
      for (int k = 0; k < 2 && is_octal(*p); ++k, ++p) value = value * 8 + (*p - '0');
      value &= 0xFF;
      break;
  }
  *rest = p;
  return value;
}

int gen_parse_escape(const char **cursor) {
  if (!cursor || !*cursor) return 0;
  const char *p = *cursor;
  unsigned char c = static_cast<unsigned char>(*p);
  if (c == 0) return 0;
  ++p;
  if (c != '\\') {
    *cursor = p;
    return c;
  }
  unsigned char e = static_cast<unsigned char>(*p);
  if (e == 0) {
    *cursor = p;  // a backslash at the end: stop on the NUL
    return 0;
  }
  ++p;
  int value = gen_escape_value(e, &p, '7');
  if (value < 0) value = e;  // quotes, '?', backslash and any other letter stand for themselves
  *cursor = p;
  return value;
}

char *gen_quote_escape(const char *s, int quote, int control_escapes) {
  if (!s) return nullptr;
  const bool ctl = control_escapes != 0;
  size_t extra = 0;
  for (const char *p = s; *p;) {
    size_t n = mb_char_len(p);
    if (n == 1) extra += escape_extra(escape_code(static_cast<unsigned char>(*p), ctl), p[1]);
    p += n;
  }
  char *r = new_string(strlen(s) + extra + 3);
  char *w = r;
  if (quote) *w++ = static_cast<char>(quote);
  for (const char *p = s; *p;) {
    size_t n = mb_char_len(p);
    char code = n == 1 ? escape_code(static_cast<unsigned char>(*p), ctl) : 0;
    if (!code) {
      memcpy(w, p, n);
      w += n;
    } else {
      *w++ = '\\';
      if (escape_extra(code, p[1]) == 3) {
        *w++ = '0';
        *w++ = '0';
      }
      *w++ = code;
    }
    p += n;
  }
  if (quote) *w++ = static_cast<char>(quote);
  return r;
}

char *gen_double_quote(const char *s) { return gen_quote_escape(s, '"', 0); }
char *gen_single_quote(const char *s) { return gen_quote_escape(s, '\'', 0); }
char *gen_escape_string(const char *s) { return gen_quote_escape(s, 0, 1); }

char *gen_unescape_strip(const char *s, int quote, int decode) {
  if (!s) return nullptr;
  char *r = new_string(strlen(s) + 1);
  char *w = r;
  const char q = static_cast<char>(quote);
  for (const char *p = s; *p;) {
    size_t n = mb_char_len(p);
    if (n > 1) {
      // A multibyte character is copied whole, as the encoder wrote it, so a
      // trail byte that equals a backslash is not taken for an escape.
      memcpy(w, p, n);
      w += n;
      p += n;
    } else if (q && *p == q) {
      ++p;
    } else if (decode) {
      *w++ = static_cast<char>(gen_parse_escape(&p));
    } else {
      *w++ = *p++;
    }
  }
  return r;
}

char *gen_unescape_quoted(const char *s) {
  if (!s) return nullptr;
  if (*s == '\'' || *s == '"') return gen_unescape_strip(s, *s, 1);
  if (!*s) return new_string(1);
  return gen_unescape_strip(s, 0, 1);
}

char *gen_unescape_single(const char *s) { return gen_unescape_strip(s, '\'', 1); }
char *gen_unescape_double(const char *s) { return gen_unescape_strip(s, '"', 1); }
char *gen_unescape(const char *s) { return s ? gen_unescape_strip(s, 0, 1) : nullptr; }

char *gen_unquote(const char *s) {
  if (!s) return nullptr;
  if (*s == '\'') {
    char *r = copy_string(s + 1);
    size_t n = strlen(r);
    if (n > 0 && r[n - 1] == '\'') r[n - 1] = 0;
    return r;
  }
  if (*s == '"') return gen_unescape_quoted(s);
  return copy_string(s);
}

int gen_needs_shell_quote(const char *s) {
  if (!s) return 0;
  if (!*s) return 1;  // an empty word vanishes unless quoted
  for (const char *p = s; *p; ++p)
    if (is_shell_special(static_cast<unsigned char>(*p))) return 1;
  return 0;
}

char *gen_shell_quote(const char *s, int use_double) {
  if (!gen_needs_shell_quote(s)) return copy_string(s);
  size_t len = strlen(s);
  if (use_double) {
    // Inside double quotes the shell still expands $ and ` and takes a
    // backslash before " \ $ `; those four are escaped, nothing else.
    size_t extra = 0;
    for (const char *p = s; *p; ++p) extra += strchr("\"\\$`", *p) ? 1 : 0;
    char *r = new_string(len + extra + 3);
    char *w = r;
    *w++ = '"';
    for (const char *p = s; *p; ++p) {
      if (strchr("\"\\$`", *p)) *w++ = '\\';
      *w++ = *p;
    }
    *w = '"';
    return r;
  }
  // Inside single quotes nothing is special but the quote itself, which has
  // to close the quotes, appear escaped and reopen them: '\''.
  size_t quotes = 0;
  for (const char *p = s; *p; ++p) quotes += *p == '\'' ? 1 : 0;
  char *r = new_string(len + 3 * quotes + 3);
  char *w = r;
  *w++ = '\'';
  for (const char *p = s; *p; ++p) {
    if (*p == '\'') {
      memcpy(w, "'\\''", 4);
      w += 4;
    } else {
      *w++ = *p;
    }
  }
  *w = '\'';
  return r;
}

// ---- Byte order

int gen_uint32_to_bytes(uint32_t v, unsigned char *out, int big_endian) {
  if (!out) return 0;
  for (int k = 0; k < 4; ++k) {
    unsigned char b = static_cast<unsigned char>(v >> (8 * k));
    out[big_endian ? 3 - k : k] = b;
  }
  return 1;
}

int gen_bytes_to_uint32(const unsigned char *in, uint32_t *value, int big_endian) {
  if (!in || !value) return 0;
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(in[big_endian ? 3 - k : k]) << (8 * k);
  *value = v;
  return 1;
}

int gen_switch_endian(void *buffer, uint64_t size, uint64_t unit) {
  if (!buffer || unit == 0 || size % unit != 0) {
    gen_error("[gen_switch_endian] null buf or unit_size does not divide buf_size evenly");
    return 0;
  }
  unsigned char *p = static_cast<unsigned char *>(buffer);
  for (uint64_t at = 0; at < size; at += unit) {
    unsigned char *lo = p + at;
    unsigned char *hi = p + at + unit - 1;
    while (lo < hi) {
      unsigned char t = *lo;
      *lo++ = *hi;
      *hi-- = t;
    }
  }
  return 1;
}

uint32_t gen_bswap16(uint32_t v) { return ((v & 0xFFu) << 8) | ((v >> 8) & 0xFFu); }

uint32_t gen_bswap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

uint64_t gen_bswap64(uint64_t v) {
  return (static_cast<uint64_t>(gen_bswap32(static_cast<uint32_t>(v))) << 32) | gen_bswap32(static_cast<uint32_t>(v >> 32));
}

// ---- Streams

int gen_copy_stream_bytes(FILE *in, FILE *out, int64_t n) {
  if (n == 0) return 0;
  if (!in) return -1;
  if (!out) return -2;
  char block[1024];
  const bool to_end = n < 0;
  uint64_t left = to_end ? 0 : static_cast<uint64_t>(n);
  while (to_end || left > 0) {
    size_t want = (to_end || left > sizeof block) ? sizeof block : static_cast<size_t>(left);
    size_t got = fread(block, 1, want, in);
    if (got > 0 && fwrite(block, 1, got, out) != got) return -2;
    if (got < want) return to_end && !ferror(in) ? 0 : -1;
    left -= to_end ? 0 : got;
  }
  // The copy stops at the n-th byte: the next byte of `in` is the caller's.
  return 0;
}

void gen_set_inherit(FILE *stream, int inherit) {
  if (!stream) return;
  int fd = plat_stream_fd(stream);
  if (fd < 0) return;
  (void)plat_fd_set_inherit(fd, inherit);
}

}  // extern "C"
