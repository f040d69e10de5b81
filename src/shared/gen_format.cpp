// The formatted-output engine: directive parsing, integer, character and
// string conversions, the emit step, and the buffer and stream front ends.
// Floating-point conversions live in gen_format_float.cpp.
#include "shared/gen_format.h"

#include <climits>
#include <cstring>
#include <cwchar>

#include "shared/gen_hex.h"

namespace {

// Widths and precisions saturate here, so that one field's length (at most a
// precision plus a few hundred characters of a float) always fits an int.
constexpr int kMaxFieldValue = 0x3FFFFFFF;

// Cursor of a bounded buffer: characters are stored while cur is below end.
struct BufCursor {
  char *cur;
  char *end;
};

// Cursor of a C stream: characters gather in a block of the caller's stack
// and go to the stream a block at a time (one lock and one copy per block
// instead of per character); written counts what the stream accepted.
constexpr size_t kStreamBlock = 512;
struct StreamCursor {
  char *cur;
  char *end;
  FILE *stream;
  int written;
  char block[kStreamBlock];
};

void stream_flush(StreamCursor *s) {
  size_t n = static_cast<size_t>(s->cur - s->block);
  if (n) s->written += static_cast<int>(fwrite(s->block, 1, n, s->stream));
  s->cur = s->block;
}

}  // namespace

extern "C" {

// Stores the character and advances while room is left; drops it otherwise.
static void gen_buf_putc(int ch, void *user) {
  BufCursor *b = static_cast<BufCursor *>(user);
  if (b->cur < b->end) *b->cur++ = static_cast<char>(ch);
}

// Adds the character to the stream's block, writing the block when it is
// full; the bytes reach the stream in the order they were produced.
static void gen_stream_putc(int ch, void *user) {
  StreamCursor *s = static_cast<StreamCursor *>(user);
  if (s->cur == s->end) stream_flush(s);
  *s->cur++ = static_cast<char>(ch);
}

}  // extern "C"

namespace {

// Short copies are common (a digit string, a bracket): a loop beats a call.
inline void copy_short(char *to, const char *from, size_t n) {
  if (n <= 16) {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  } else {
    memcpy(to, from, n);
  }
}

void stream_run(StreamCursor *s, const char *text, size_t n) {
  for (;;) {
    size_t room = static_cast<size_t>(s->end - s->cur);
    size_t take = n < room ? n : room;
    copy_short(s->cur, text, take);
    s->cur += take;
    n -= take;
    if (n == 0) return;
    text += take;
    stream_flush(s);
  }
}

void stream_fill(StreamCursor *s, int ch, long long n) {
  while (n > 0) {
    if (s->cur == s->end) stream_flush(s);
    long long room = s->end - s->cur;
    long long take = n < room ? n : room;
    memset(s->cur, ch, static_cast<size_t>(take));
    s->cur += take;
    n -= take;
  }
}

// Runs of characters go to the callback one at a time. The bounded buffer's
// and the stream's own callbacks are recognised and filled with one copy
// instead: the bytes and their order are exactly what per-character calls
// would store.
inline void send_run(gen_fmt_putc_fn cb, void *user, const char *text, size_t n) {
  if (!cb || n == 0) return;
  if (cb == gen_buf_putc) {
    BufCursor *b = static_cast<BufCursor *>(user);
    size_t room = static_cast<size_t>(b->end - b->cur);
    if (n > room) n = room;
    copy_short(b->cur, text, n);
    b->cur += n;
    return;
  }
  if (cb == gen_stream_putc) {
    stream_run(static_cast<StreamCursor *>(user), text, n);
    return;
  }
  for (size_t i = 0; i < n; ++i) cb(static_cast<signed char>(text[i]), user);
}

inline void send_fill(gen_fmt_putc_fn cb, void *user, int ch, long long n) {
  if (!cb || n <= 0) return;
  if (cb == gen_buf_putc) {
    BufCursor *b = static_cast<BufCursor *>(user);
    long long room = b->end - b->cur;
    if (n > room) n = room;
    memset(b->cur, ch, static_cast<size_t>(n));
    b->cur += n;
    return;
  }
  if (cb == gen_stream_putc) {
    stream_fill(static_cast<StreamCursor *>(user), ch, n);
    return;
  }
  for (long long i = 0; i < n; ++i) cb(static_cast<signed char>(ch), user);
}

inline void send_char(gen_fmt_putc_fn cb, void *user, int ch) {
  if (!cb) return;
  if (cb == gen_buf_putc) {
    BufCursor *b = static_cast<BufCursor *>(user);
    if (b->cur < b->end) *b->cur++ = static_cast<char>(ch);
    return;
  }
  cb(static_cast<signed char>(ch), user);
}

// Multibyte form of the 16-bit character at text (a surrogate pair is one
// character) into out, which holds MB_LEN_MAX bytes. Returns the byte count
// and the 16-bit units used, or -1 when the locale has no form for it.
int wc16_to_mb(const char16_t *text, char *out, int *units) {
  char32_t c = text[0];
  *units = 1;
  if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
    c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00u);
    *units = 2;
  }
  mbstate_t state;
  memset(&state, 0, sizeof state);
  size_t r = wcrtomb(out, static_cast<wchar_t>(c), &state);
  if (r == static_cast<size_t>(-1)) return -1;
  return static_cast<int>(r);
}

inline bool is_octal(char conversion) { return conversion == 'o' || conversion == 'O'; }

// The emit step with the text's length known (for a number or narrow string).
int emit(gen_fmt_spec *s, const char *text, size_t text_len) {
  gen_fmt_putc_fn cb = s->callback;
  void *user = s->user;
  const char *body = text;
  long long body_len = static_cast<long long>(text_len);
  char sign = 0;
  bool prefix = false;       // "0x" / "0X" before the digits
  bool octal_zero = false;   // the '0' of an alternate-form octal number
  long long zeros = 0;       // zeros of the precision
  bool zero_pad = s->zero_pad && !s->left_justify;
  char mb[MB_LEN_MAX];
  const char16_t *wtext = nullptr;
  long long length;

  if (s->char_conv) {
    if (s->wide) {
      char16_t one[2] = {*reinterpret_cast<const char16_t *>(text), 0};
      int units;
      int n = wc16_to_mb(one, mb, &units);
      if (n < 0) return -1;
      body = mb;
      body_len = n;
    } else {
      body_len = 1;
    }
    length = body_len;
  } else if (s->string_conv && s->wide) {
    wtext = reinterpret_cast<const char16_t *>(text);
    int n = gen_fmt_wcs_bytes(wtext, s->precision);
    if (n < 0) return -1;
    body_len = n;
    length = body_len;
    zero_pad = false;  // strings pad with blanks only
  } else if (s->string_conv) {
    length = body_len;
    zero_pad = false;
  } else {
    if (body_len > 0 && (*body == '-' || *body == '+' || *body == ' ')) {
      sign = *body++;
      body_len--;
    }
    if (s->alternate) {
      if (is_octal(s->conversion))
        octal_zero = true;
      else
        prefix = true;
    }
    long long precision = 1;
    if (s->precision != GEN_FMT_NO_PRECISION) {
      precision = s->precision;
      zero_pad = false;
    }
    long long digits = body_len + (octal_zero ? 1 : 0) + s->zero_insert;
    if (digits < precision) zeros = precision - digits;
    length = digits + zeros + (prefix ? 2 : 0) + (sign ? 1 : 0);
  }

  long long field = s->width > length ? s->width : length;
  long long pad = field - length;
  if (!cb) return static_cast<int>(field);

  if (!s->left_justify && !zero_pad) send_fill(cb, user, ' ', pad);
  if (sign) send_char(cb, user, sign);
  if (prefix) {
    send_char(cb, user, '0');
    send_char(cb, user, s->conversion);
  }
  send_fill(cb, user, '0', zeros + (zero_pad ? pad : 0));
  if (octal_zero) send_char(cb, user, '0');

  if (wtext) {
    // Converted again one character at a time; stops when the byte count is
    // used up or the next character's bytes would not fit.
    long long left = body_len;
    while (*wtext) {
      int units;
      int n = wc16_to_mb(wtext, mb, &units);
      if (n < 0 || n > left) break;
      for (int k = 0; k < n; ++k) send_char(cb, user, mb[k]);
      left -= n;
      wtext += units;
    }
  } else if (s->zero_insert > 0) {
    // The hexadecimal float's extra precision zeros go in front of its
    // exponent mark ('p' for x, 'P' for X).
    const char mark = static_cast<char>(s->conversion - 8);
    const char *at = static_cast<const char *>(memchr(body, mark, static_cast<size_t>(body_len)));
    size_t before = at ? static_cast<size_t>(at - body) : static_cast<size_t>(body_len);
    send_run(cb, user, body, before);
    send_fill(cb, user, '0', s->zero_insert);
    send_run(cb, user, body + before, static_cast<size_t>(body_len) - before);
  } else {
    send_run(cb, user, body, static_cast<size_t>(body_len));
  }

  if (s->left_justify) send_fill(cb, user, ' ', pad);
  return static_cast<int>(field);
}

// Decimal digits of v, built backwards from end; a value of 0 gives none.
// Two digits per division.
char *decimal_digits(char *end, uint64_t v) {
  static const char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char *p = end;
  while (v >= 0x100000000ull) {
    unsigned r = static_cast<unsigned>(v % 100);
    v /= 100;
    p -= 2;
    memcpy(p, kPairs + 2 * r, 2);
  }
  uint32_t w = static_cast<uint32_t>(v);
  while (w >= 100) {
    unsigned r = w % 100;
    w /= 100;
    p -= 2;
    memcpy(p, kPairs + 2 * r, 2);
  }
  if (w >= 10) {
    p -= 2;
    memcpy(p, kPairs + 2 * w, 2);
  } else if (w > 0) {
    *--p = static_cast<char>('0' + w);
  }
  return p;
}

char *radix_digits(char *end, uint64_t v, unsigned shift, const char *table) {
  const uint64_t mask = (1u << shift) - 1;
  char *p = end;
  while (v) {
    *--p = table[v & mask];
    v >>= shift;
  }
  return p;
}

// Integer conversions: d and i signed; u, o, x (and p, rewritten to x) unsigned.
int format_integer(gen_fmt_spec *s, va_list *ap, char lower) {
  uint64_t magnitude;
  bool negative = false;
  int base;
  if (lower == 'd' || lower == 'i') {
    int64_t v;
    if (s->is64)
      v = va_arg(*ap, long long);
    else if (s->wide)
      v = static_cast<int32_t>(va_arg(*ap, long));
    else
      v = va_arg(*ap, int);
    if (s->is_short) v = static_cast<int16_t>(v);
    if (s->is_char) v = static_cast<int8_t>(v);
    negative = v < 0;
    magnitude = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    base = 10;
  } else {
    if (lower == 'p') {
      magnitude = reinterpret_cast<uintptr_t>(va_arg(*ap, void *));
      s->conversion = s->conversion == 'P' ? 'X' : 'x';
    } else {
      if (s->is64)
        magnitude = va_arg(*ap, unsigned long long);
      else if (s->wide)
        magnitude = static_cast<uint32_t>(va_arg(*ap, unsigned long));
      else
        magnitude = va_arg(*ap, unsigned);
      if (s->is_short) magnitude = static_cast<uint16_t>(magnitude);
      if (s->is_char) magnitude = static_cast<uint8_t>(magnitude);
    }
    // 'O' reads as octal and 'U' as unsigned decimal, as their lower-case
    // letters do; every other letter here is hexadecimal.
    base = is_octal(s->conversion) ? 8 : (s->conversion == 'u' || s->conversion == 'U') ? 10 : 16;
  }

  if (base == 10) {
    s->alternate = 0;
  } else if (magnitude == 0 && !(base == 8 && s->precision == 0)) {
    s->alternate = 0;
  }

  char buf[32];
  char *end = buf + sizeof buf - 1;
  *end = 0;
  char *p;
  if (base == 10)
    p = decimal_digits(end, magnitude);
  else if (base == 8)
    p = radix_digits(end, magnitude, 3, "01234567");
  else
    p = radix_digits(end, magnitude, 4, s->conversion == 'X' ? gen_hex_upper : gen_hex_lower);
  if (negative)
    *--p = '-';
  else if (s->sign && (lower == 'd' || lower == 'i'))
    *--p = s->sign;
  return emit(s, p, static_cast<size_t>(end - p));
}

int parse_decimal(const char **fmt) {
  const char *p = *fmt;
  int v = 0;
  while (*p >= '0' && *p <= '9') {
    int d = *p++ - '0';
    v = v > (kMaxFieldValue - d) / 10 ? kMaxFieldValue : v * 10 + d;
  }
  *fmt = p;
  return v;
}

}  // namespace

extern "C" {

void gen_fmt_repeat(gen_fmt_spec *state, int count, int character) {
  send_fill(state->callback, state->user, character, count);
}

void gen_fmt_digits_out(const char *text, int n, void *user, gen_fmt_putc_fn callback) {
  if (!callback || n <= 0) return;
  size_t len = strnlen(text, static_cast<size_t>(n));
  send_run(callback, user, text, len);
  send_fill(callback, user, '0', n - static_cast<long long>(len));
}

int gen_fmt_wcs_bytes(const char16_t *text, int precision) {
  long long total = 0;
  char mb[MB_LEN_MAX];
  while (*text) {
    // Once the precision is used up no further character can fit, so it is
    // not converted (and cannot fail).
    if (precision != GEN_FMT_NO_PRECISION && total >= precision) break;
    int units;
    int n = wc16_to_mb(text, mb, &units);
    if (n < 0) return -1;
    if (precision != GEN_FMT_NO_PRECISION && total + n > precision) break;
    if (total + n > INT_MAX) break;
    total += n;
    text += units;
  }
  return static_cast<int>(total);
}

int gen_fmt_emit(gen_fmt_spec *state, const char *text) {
  if (!text) {
    text = "(null)";
    state->wide = 0;
  }
  size_t len = 0;
  if (state->char_conv || (state->string_conv && state->wide)) {
    len = 0;  // measured by the emit step itself
  } else if (state->string_conv && state->precision != GEN_FMT_NO_PRECISION) {
    len = strnlen(text, static_cast<size_t>(state->precision));
  } else {
    len = strlen(text);
  }
  return emit(state, text, len);
}

int gen_fmt_emit_number(gen_fmt_spec *state, const char *text, size_t length) { return emit(state, text, length); }

int gen_vformat(void *user, gen_fmt_putc_fn callback, const char *format, va_list *cursor, int *refusal) {
  if (!format) format = "(null)";
  const char *fmt = format;
  long long count = 0;
  gen_fmt_spec s;

  for (;;) {
    // Literal text: short runs are scanned here, long ones by the C library.
    const char *run = fmt;
    while (*fmt && *fmt != '%') {
      if (++fmt - run == 16) {
        const char *percent = strchr(fmt, '%');
        fmt = percent ? percent : fmt + strlen(fmt);
        break;
      }
    }
    if (fmt != run) {
      send_run(callback, user, run, static_cast<size_t>(fmt - run));
      count += fmt - run;
      if (count > INT_MAX) return -1;
    }
    if (!*fmt) break;
    ++fmt;

    // The bare directives %d, %u, %x and %s (no flag, width, precision or
    // modifier) are most of what the module formats. They take a shorter
    // road to the same output: the field is exactly the digits (with '-'
    // for a negative %d, "0" for zero) or the text ("(null)" for NULL).
    {
      const char c = *fmt;
      if (c == 'd' || c == 'u' || c == 'x' || c == 's') {
        ++fmt;
        char digits[16];
        const char *body;
        size_t len;
        if (c == 's') {
          body = va_arg(*cursor, const char *);
          if (!body) {
            if (refusal) {
              *refusal = GEN_FMT_REFUSED_NULL_STR;
              return -1;
            }
            body = "(null)";
          }
          len = strlen(body);
        } else {
          char *end = digits + sizeof digits;
          char *p;
          if (c == 'd') {
            int v = va_arg(*cursor, int);
            p = decimal_digits(end, v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v));
            if (p == end) *--p = '0';
            if (v < 0) *--p = '-';
          } else {
            unsigned v = va_arg(*cursor, unsigned);
            p = c == 'u' ? decimal_digits(end, v) : radix_digits(end, v, 4, "0123456789abcdef");
            if (p == end) *--p = '0';
          }
          body = p;
          len = static_cast<size_t>(end - p);
        }
        send_run(callback, user, body, len);
        count += static_cast<long long>(len);
        if (count > INT_MAX) return -1;
        continue;
      }
    }

    memset(&s, 0, sizeof s);
    s.precision = GEN_FMT_NO_PRECISION;
    s.user = user;
    s.callback = callback;

    for (;; ++fmt) {
      char c = *fmt;
      if (c == '-')
        s.left_justify = '-';
      else if (c == '+')
        s.sign = '+';
      else if (c == '0')
        s.zero_pad = '0';
      else if (c == ' ') {
        if (s.sign != '+') s.sign = ' ';
      } else if (c == '#')
        s.alternate = '#';
      else
        break;
    }

    if (*fmt == '*') {
      ++fmt;
      int w = va_arg(*cursor, int);
      if (w < 0) {
        s.left_justify = '-';
        w = w == INT_MIN ? kMaxFieldValue : -w;
      }
      s.width = w > kMaxFieldValue ? kMaxFieldValue : w;
    } else {
      s.width = parse_decimal(&fmt);
    }

    if (*fmt == '.') {
      ++fmt;
      if (*fmt == '*') {
        ++fmt;
        int p = va_arg(*cursor, int);
        s.precision = p < 0 ? GEN_FMT_NO_PRECISION : (p > kMaxFieldValue ? kMaxFieldValue : p);
      } else {
        s.precision = parse_decimal(&fmt);
      }
    }

    while (*fmt == ' ') ++fmt;

    switch (*fmt) {
      case 'l':
        s.wide = 'l';
        if (fmt[1] == 'l') {
          s.is64 = 'l';
          ++fmt;
        }
        ++fmt;
        break;
      case 'L':
        s.long_double = 'L';
        s.is64 = 'L';
        ++fmt;
        break;
      case 'j':
      case 'z':
      case 't':
        s.is64 = *fmt++;
        break;
      case 'I':
        s.is64 = 'I';
        fmt += (fmt[1] == '6' && fmt[2] == '4') ? 3 : 1;
        break;
      case 'h':
        if (fmt[1] == 'h') {
          s.is_char = 'h';
          ++fmt;
        } else {
          s.is_short = 'h';
        }
        ++fmt;
        break;
      default:
        break;
    }

    // The format ended inside the directive: it produces nothing.
    if (!*fmt) break;
    s.conversion = *fmt++;
    char lower = s.conversion >= 'A' && s.conversion <= 'Z' ? static_cast<char>(s.conversion + 32) : s.conversion;

    int n;
    switch (lower) {
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'p':
        n = format_integer(&s, cursor, lower);
        break;
      case 'c': {
        s.char_conv = 'c';
        int v = va_arg(*cursor, int);
        if (s.wide) {
          char16_t wc = static_cast<char16_t>(v);
          n = emit(&s, reinterpret_cast<const char *>(&wc), 0);
        } else {
          char ch = static_cast<char>(v);
          n = emit(&s, &ch, 1);
        }
        break;
      }
      case 's': {
        s.string_conv = 's';
        s.zero_pad = 0;
        const char *text = va_arg(*cursor, const char *);
        if (!text && refusal) {
          *refusal = GEN_FMT_REFUSED_NULL_STR;
          return -1;
        }
        n = gen_fmt_emit(&s, text);
        break;
      }
      case 'n': {
        void *target = va_arg(*cursor, void *);
        if (refusal) {
          *refusal = GEN_FMT_REFUSED_N;
          return -1;
        }
        if (target) {
          if (s.is_char)
            *static_cast<signed char *>(target) = static_cast<signed char>(count);
          else if (s.is_short)
            *static_cast<short *>(target) = static_cast<short>(count);
          else if (s.is64)
            *static_cast<long long *>(target) = count;
          else if (s.wide)
            *static_cast<long *>(target) = static_cast<long>(count);
          else
            *static_cast<int *>(target) = static_cast<int>(count);
        }
        n = 0;
        break;
      }
      case 'a':
      case 'e':
      case 'f':
      case 'g':
        n = gen_fmt_float_arg(&s, cursor);
        break;
      default: {
        // Any other character is printed as a one-character field.
        s.char_conv = s.conversion;
        s.wide = 0;
        char ch = s.conversion;
        n = emit(&s, &ch, 1);
        break;
      }
    }
    if (n < 0) {
      if (refusal) *refusal = GEN_FMT_REFUSED_CONVERT;
      return -1;
    }
    count += n;
    if (count > INT_MAX) return -1;
  }
  return static_cast<int>(count);
}

int gen_vformat_cb(void *user, gen_fmt_putc_fn callback, const char *format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = gen_vformat(user, callback, format, &copy, nullptr);
  va_end(copy);
  return n;
}

}  // extern "C"

namespace {

// The bounded-buffer front end on the caller's own cursor.
int buffer_format(char *buffer, size_t size, const char *format, va_list *cursor, gen_fmt_refusal_fn handler) {
  if (!buffer) size = 0;
  BufCursor out = {buffer, buffer ? buffer + size : nullptr};
  int refusal = 0;
  int n = gen_vformat(&out, size ? gen_buf_putc : nullptr, format, cursor, handler ? &refusal : nullptr);
  // With size 0 nothing is stored, not even the terminator.
  if (size) {
    if (out.cur < out.end)
      *out.cur = 0;
    else
      buffer[size - 1] = 0;
  }
  if (n < 0 && handler && refusal) return handler(refusal);
  return n;
}

}  // namespace

extern "C" {

int gen_vsnprintf_ex(char *buffer, size_t size, const char *format, va_list args, gen_fmt_refusal_fn handler) {
  va_list copy;
  va_copy(copy, args);
  int n = buffer_format(buffer, size, format, &copy, handler);
  va_end(copy);
  return n;
}

int gen_vsnprintf(char *buffer, size_t size, const char *format, va_list args) {
  return gen_vsnprintf_ex(buffer, size, format, args, nullptr);
}

int gen_snprintf(char *buffer, size_t size, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = buffer_format(buffer, size, format, &ap, nullptr);
  va_end(ap);
  return n;
}

void gen_buf_append(int limit, char *buffer, int *length, const char *text) {
  if (!buffer || !length || !text) return;
  while (*text && *length < limit) buffer[(*length)++] = *text++;
}

int gen_buf_vappendf(int limit, char *buffer, int *length, const char *format, va_list args) {
  if (!buffer || !length) return gen_vsnprintf(nullptr, 0, format, args);
  // A buffer already at (or past) its limit has no room: count only, and the
  // length never shrinks.
  int room = limit - *length;
  if (room < 0) room = 0;
  int n = gen_vsnprintf(room ? buffer + *length : nullptr, static_cast<size_t>(room), format, args);
  if (n > 0) *length += n > room ? room : n;
  return n;
}

int gen_vfprintf(FILE *stream, const char *format, va_list args) {
  if (!stream || !format) return -1;
  // A format without directives is its own text: one write, no block.
  if (!strchr(format, '%')) {
    size_t n = strlen(format);
    if (n > INT_MAX) return -1;
    return n ? static_cast<int>(fwrite(format, 1, n, stream)) : 0;
  }
  StreamCursor cursor;
  cursor.cur = cursor.block;
  cursor.end = cursor.block + kStreamBlock;
  cursor.stream = stream;
  cursor.written = 0;
  int n = gen_vformat_cb(&cursor, gen_stream_putc, format, args);
  // What was produced before a failed conversion still reaches the stream.
  stream_flush(&cursor);
  if (n < 0) return -1;
  return cursor.written;
}

int gen_fprintf(FILE *stream, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = gen_vfprintf(stream, format, ap);
  va_end(ap);
  return n;
}

char16_t *gen_put_wchar(char16_t *cursor, char16_t value) {
  if (!cursor) return nullptr;
  *cursor = value;
  return cursor + 1;
}

}  // extern "C"
