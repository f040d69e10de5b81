// The library's own printf-style formatting engine and its front ends.
//
// The engine produces the characters of a format one at a time and hands each
// to an output callback; with no callback it only counts. Bounded buffers, C
// streams and the message handler are thin front ends that supply a callback.
// Floating-point conversion is the engine's own (gen_format_float.cpp): at most
// 17 significant digits, half-up rounding on the generated digits, zeros after
// the 17th digit, "inf"/"nan", and hexadecimal floats built from the bits.
//
// Argument types as the system reads them, by the rules of the platform it
// was designed for: %ld, %lu, %lx read a C `long` and print its
// low 32 bits (a plain l integer is 32 bits wide); ll, j, z, t, I and I64 read
// 64 bits; %Lf reads a `long double` and formats it at double precision; %lc
// and %ls take 16-bit characters (char16_t) and convert them to the locale's
// multibyte form.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" {

// Output callback: the character as a signed byte widened to int (bytes
// 0x80-0xFF arrive as negative values), then the caller's data. A NULL
// callback only counts.
typedef void (*gen_fmt_putc_fn)(int ch, void *user);

// Handler of a refused directive for gen_vsnprintf_ex: gets the refusal code,
// and what it returns becomes the call's result.
typedef int (*gen_fmt_refusal_fn)(int code);

// Refusal codes stored through gen_vformat's out-pointer.
enum {
  GEN_FMT_REFUSED_N = 1,          // a %n directive was met
  GEN_FMT_REFUSED_NULL_STR = 2,   // a %s argument was NULL
  GEN_FMT_REFUSED_CONVERT = 3,    // a 16-bit character has no multibyte form
};

// The precision value that means "no precision given" (0 is a real precision).
#define GEN_FMT_NO_PRECISION (-32000)

// State of one directive: filled while the directive is parsed, read by the
// conversion steps. Each flag byte is 0 when off and otherwise holds the
// character that set it.
typedef struct gen_fmt_spec {
  int32_t width;                // 0 when none was given
  int32_t precision;            // GEN_FMT_NO_PRECISION when none was given
  void *user;                   // passed back to the callback
  gen_fmt_putc_fn callback;     // NULL: count only
  int32_t zero_insert;          // '0's the emit step puts before the exponent mark
  char zero_pad;                // '0'
  char left_justify;            // '-'
  char sign;                    // '+' or ' ': printed before a non-negative number
  char alternate;               // '#'
  char string_conv;             // s
  char char_conv;               // c and the one-character fields
  char wide;                    // 'l': 16-bit character or string
  char is64;                    // 64-bit argument
  char long_double;             // 'L'
  char is_short;                // 'h'
  char is_char;                 // 'hh'
  char conversion;              // the letter as written; some steps rewrite it
} gen_fmt_spec;

// Formats the whole format text and returns the number of characters produced
// (with a NULL callback: that would be produced). With a refusal out-pointer,
// %n and a NULL %s are refused: the code is stored and the call returns -1
// after everything before the directive was sent. A failed 16-bit conversion
// returns -1 whether or not an out-pointer was given (code 3 stored only with
// one). A NULL format is the text "(null)". The cursor is advanced over every
// argument taken, so the caller can go on using it. A total beyond INT_MAX
// returns -1.
int gen_vformat(void *user, gen_fmt_putc_fn callback, const char *format, va_list *cursor, int *refusal);

// gen_vformat on a private copy of the va_list, without refusals.
int gen_vformat_cb(void *user, gen_fmt_putc_fn callback, const char *format, va_list args);

// Bounded buffer: stores at most size - 1 characters and a NUL (nothing at all
// for size 0 or a NULL buffer) and returns the length of the whole untruncated
// output. With a handler, refusals are on and a refusal returns the handler's
// result for its code.
int gen_vsnprintf_ex(char *buffer, size_t size, const char *format, va_list args, gen_fmt_refusal_fn handler);
int gen_vsnprintf(char *buffer, size_t size, const char *format, va_list args);
int gen_snprintf(char *buffer, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));

// Copies the text to buffer[*length] on while *length is below the limit; the
// buffer is not terminated.
void gen_buf_append(int limit, char *buffer, int *length, const char *text);
// gen_vsnprintf at buffer + *length with the room left; *length grows by the
// result, or by the room when the output was cut. Returns the result.
int gen_buf_vappendf(int limit, char *buffer, int *length, const char *format, va_list args);

// C stream output, one character at a time; returns the number of characters
// the stream accepted, -1 for a NULL stream or format or a failed conversion.
int gen_vfprintf(FILE *stream, const char *format, va_list args);
int gen_fprintf(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Stores a 16-bit value at the cursor and returns the next position; NULL for
// a NULL cursor.
char16_t *gen_put_wchar(char16_t *cursor, char16_t value);

// Steps shared by the integer and floating-point conversions.

// Emits one field from the directive state: text is a NUL-terminated number or
// narrow string, a char16_t string (string conversion with 'l'), or one
// character (one byte, or a char16_t with 'l'). Returns the field width
// produced, -1 when a 16-bit character does not convert.
int gen_fmt_emit(gen_fmt_spec *state, const char *text);
// gen_fmt_emit of a number whose text (length bytes, not NULL) the caller has
// already measured.
int gen_fmt_emit_number(gen_fmt_spec *state, const char *text, size_t length);
// Sends the character count times to the state's callback.
void gen_fmt_repeat(gen_fmt_spec *state, int count, int character);
// Bytes of the multibyte forms of a 16-bit string, stopping before a character
// whose bytes would pass the precision (GEN_FMT_NO_PRECISION: no limit); -1
// when a character does not convert.
int gen_fmt_wcs_bytes(const char16_t *text, int precision);

// Floating point (a, e, f, g in either case).

// Takes the next double (a long double with 'L') and formats it; returns the
// field width.
int gen_fmt_float_arg(gen_fmt_spec *state, va_list *cursor);
int gen_fmt_float(gen_fmt_spec *state, double value);
// 1 when the value is not finite (the buffer then holds "inf"/"nan" with its
// sign), else 0 with buffer[0] holding the sign character or 0.
int gen_fmt_nan_inf(char *buffer, gen_fmt_spec *state, double value);
// Significant digits of |value| into the buffer (at least 19 bytes), n digits
// (fixed: n fraction digits), rounded half up; returns the decimal exponent E
// with value = 0.d1d2... x 10^E.
int gen_dtoa_digits(char *buffer, double value, int n, int fixed, int long_double);
// e/f forms; buffer[0] holds the sign character or 0 and the digits go after
// it. Returns the field width.
int gen_fmt_float_ef(char *buffer, gen_fmt_spec *state, double value);
// Hexadecimal form; buffer[0] holds the sign character or 0. Returns the field
// width.
int gen_fmt_hexfloat(char *buffer, gen_fmt_spec *state, double value);
// Sends the first n characters of the text, then a '0' for every position past
// the text's end.
void gen_fmt_digits_out(const char *text, int n, void *user, gen_fmt_putc_fn callback);

}  // extern "C"
