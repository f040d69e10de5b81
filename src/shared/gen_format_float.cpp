// Floating-point conversions of the formatting engine (a, e, f, g in either
// case), without the C library's conversion. Decimal digits come from the value
// scaled by tables of powers of ten and cut into chunks of 8 digits; at most 17
// significant digits are produced, rounding is half up on the generated digits,
// and digits past the 17th always print as zeros. The hexadecimal form is built
// from the bits of the double.
#include <cstring>

#include "platform/numeric_locale.h"
#include "shared/gen_format.h"
#include "shared/gen_hex.h"

namespace {

constexpr int kSignificantDigits = 17;

// Sign byte, 17 significant digits plus the rounding digit, NUL; the
// hexadecimal form's whole text fits too, with a decimal point of up to
// kMaxPointBytes.
constexpr int kMaxPointBytes = 16;
constexpr int kFloatBufSize = 30 + kMaxPointBytes;

// Scaling steps of 100, 10 and 1 decades.
const double kLargeThreshold[3] = {1e108, 1e18, 1e8};
const double kLargeFactor[3] = {1e-100, 1e-10, 0.1};
const double kSmallThreshold[3] = {1e-92, 0.01, 1.0};
const double kSmallFactor[3] = {1e100, 1e10, 10.0};
const int kStepDecades[3] = {100, 10, 1};

// Scaling gives up when the exponent passes this (only a non-finite value
// could get there).
constexpr int kExponentGuard = 20000;

// A huge requested digit count behaves exactly like any count past the limit
// plus the largest decimal exponent, so it is capped to keep sums in range.
constexpr int kMaxDigitRequest = 100000;

uint64_t bits_of(double v) {
  uint64_t b;
  memcpy(&b, &v, sizeof b);
  return b;
}

// The current locale's decimal point; "." when the locale gives none.
const char *decimal_point(size_t *len) {
  const char *p = plat_decimal_point();
  if (!*p) p = ".";
  *len = p[1] ? strlen(p) : 1;
  return p;
}

inline void put(gen_fmt_spec *s, int ch) {
  if (s->callback) s->callback(static_cast<signed char>(ch), s->user);
}

inline void put_text(gen_fmt_spec *s, const char *text, size_t n) {
  gen_fmt_digits_out(text, static_cast<int>(n), s->user, s->callback);
}

}  // namespace

extern "C" {

int gen_fmt_nan_inf(char *buffer, gen_fmt_spec *state, double value) {
  uint64_t b = bits_of(value);
  bool negative = (b >> 63) != 0;
  bool all_ones = ((b >> 52) & 0x7FF) == 0x7FF;
  bool zero_fraction = (b & 0xFFFFFFFFFFFFFull) == 0;
  char sign = negative ? '-' : state->sign;
  if (!all_ones) {
    buffer[0] = sign;
    return 0;
  }
  bool upper = (state->conversion & 0x20) == 0;
  char *p = buffer;
  if (zero_fraction) {
    if (sign) *p++ = sign;
    memcpy(p, upper ? "INF" : "inf", 4);
  } else {
    // A NaN never shows '-'.
    if (state->sign) *p++ = state->sign;
    memcpy(p, upper ? "NAN" : "nan", 4);
  }
  return 1;
}

int gen_dtoa_digits(char *buffer, double value, int n, int fixed, int long_double) {
  (void)long_double;  // the limit is 17 digits either way
  if (value < 0) value = -value;
  if (n > kMaxDigitRequest) n = kMaxDigitRequest;
  int e = 0;

  // Scale into [1, 10^8), counting the decimal exponent.
  if (value >= 1e8) {
    for (int i = 0; i < 3; ++i) {
      while (value >= kLargeThreshold[i] && e < kExponentGuard) {
        value *= kLargeFactor[i];
        e += kStepDecades[i];
      }
    }
  } else if (value < 1.0 && value != 0.0) {
    for (int i = 0; i < 3; ++i) {
      while (value < kSmallThreshold[i] && e > -kExponentGuard) {
        value *= kSmallFactor[i];
        e -= kStepDecades[i];
      }
    }
  }

  int m = n < kSignificantDigits ? n : kSignificantDigits;
  if (fixed) m = kSignificantDigits;
  int pos = 0;

  // Integer part: below 10^8 after scaling.
  int d = static_cast<int>(value);
  for (int decade = 10000000; decade >= 1; decade /= 10) {
    if (d >= decade) {
      if (pos <= m) buffer[pos++] = static_cast<char>('0' + (d / decade) % 10);
      ++e;
    }
  }

  if (fixed) {
    n += e;
    m = n < kSignificantDigits ? n : kSignificantDigits;
  }

  // Fraction, 8 digits per step; the digit after the m-th is the rounding digit.
  double f = (value - d) * 1e8;
  while (pos <= m) {
    int chunk = static_cast<int>(f);
    f = (f - chunk) * 1e8;
    for (int decade = 10000000; decade >= 1 && pos <= m; decade /= 10) {
      buffer[pos++] = static_cast<char>('0' + (chunk / decade) % 10);
    }
  }
  buffer[pos] = 0;

  if (n < 0) {
    buffer[0] = 0;
    return e;
  }
  if (n > m) {
    buffer[kSignificantDigits] = 0;
    return e;
  }
  if (buffer[n] >= '5') {
    if (n == 0) {
      buffer[0] = '1';
      buffer[1] = 0;
      return e + 1;
    }
    int i = n - 1;
    for (; i >= 0; --i) {
      if (buffer[i] == '9') {
        buffer[i] = '0';
      } else {
        ++buffer[i];
        break;
      }
    }
    if (i < 0) {
      // Every digit carried: 99.9 became 100.0.
      buffer[0] = '1';
      ++e;
      if (fixed) {
        buffer[n] = '0';
        buffer[n + 1] = 0;
        return e;
      }
    }
  }
  buffer[n] = 0;
  return e;
}

int gen_fmt_float_ef(char *buffer, gen_fmt_spec *state, double value) {
  char sign = buffer[0];
  char *digits = buffer + 1;
  long long p = state->precision == GEN_FMT_NO_PRECISION ? 6 : state->precision;
  const bool e_form = (state->conversion & 1) != 0;
  const bool alternate = state->alternate != 0;
  long long request = e_form ? p + 1 : p;
  if (request > kMaxDigitRequest) request = kMaxDigitRequest;
  int e = gen_dtoa_digits(digits, value, static_cast<int>(request), !e_form, state->long_double);
  long long ndigits = static_cast<long long>(strlen(digits));

  long long int_digits;  // 0: a single '0' is printed
  long long lead_zeros = 0;
  long long frac_digits;
  const char *frac_src;
  char suffix[8];
  int suffix_len = 0;

  if (e_form) {
    int_digits = 1;
    frac_src = digits + (ndigits > 0 ? 1 : 0);
    frac_digits = p;
    int x = value == 0.0 ? e : e - 1;
    suffix[suffix_len++] = (state->conversion & 0x20) ? 'e' : 'E';
    suffix[suffix_len++] = x < 0 ? '-' : '+';
    int mag = x < 0 ? -x : x;
    if (mag >= 100) suffix[suffix_len++] = static_cast<char>('0' + (mag / 100) % 10);
    suffix[suffix_len++] = static_cast<char>('0' + (mag / 10) % 10);
    suffix[suffix_len++] = static_cast<char>('0' + mag % 10);
  } else if (e > 0) {
    int_digits = e;
    frac_digits = p;
    // Past 17 integer digits every fraction digit is a zero.
    frac_src = e > kSignificantDigits || e > ndigits ? digits + ndigits : digits + e;
  } else {
    int_digits = 0;
    lead_zeros = -static_cast<long long>(e) < p ? -static_cast<long long>(e) : p;
    frac_digits = p - lead_zeros;
    frac_src = digits;
  }

  // %g trimming (g, G, and H for g's f form).
  if ((state->conversion & 0x0F) >= 7 && !alternate) {
    if (int_digits >= kSignificantDigits) {
      frac_digits = 0;
    } else {
      if (int_digits + frac_digits > kSignificantDigits) frac_digits = kSignificantDigits - int_digits;
      long long avail = static_cast<long long>(strlen(frac_src));
      if (frac_digits > avail) frac_digits = avail;
      while (frac_digits > 0 && frac_src[frac_digits - 1] == '0') --frac_digits;
    }
  }

  size_t point_len = 0;
  const char *point = nullptr;
  if (frac_digits > 0 || lead_zeros > 0 || alternate) point = decimal_point(&point_len);

  long long length = (int_digits > 0 ? int_digits : 1) + static_cast<long long>(point_len) + lead_zeros +
                     frac_digits + suffix_len + (sign ? 1 : 0);
  long long field = state->width > length ? state->width : length;
  if (!state->callback) return static_cast<int>(field);

  int pad = static_cast<int>(field - length);
  bool zero_pad = state->zero_pad && !state->left_justify;
  if (!state->left_justify && !zero_pad) gen_fmt_repeat(state, pad, ' ');
  if (sign) put(state, sign);
  if (zero_pad) gen_fmt_repeat(state, pad, '0');
  if (int_digits == 0)
    put(state, '0');
  else
    gen_fmt_digits_out(digits, static_cast<int>(int_digits), state->user, state->callback);
  if (point) put_text(state, point, point_len);
  gen_fmt_repeat(state, static_cast<int>(lead_zeros), '0');
  gen_fmt_digits_out(frac_src, static_cast<int>(frac_digits), state->user, state->callback);
  put_text(state, suffix, static_cast<size_t>(suffix_len));
  if (state->left_justify) gen_fmt_repeat(state, pad, ' ');
  return static_cast<int>(field);
}

int gen_fmt_hexfloat(char *buffer, gen_fmt_spec *state, double value) {
  const bool upper = (state->conversion & 0x20) == 0;
  const char *table = upper ? gen_hex_upper : gen_hex_lower;
  uint64_t b = bits_of(value);
  int field_exp = static_cast<int>((b >> 52) & 0x7FF);
  uint32_t hi = static_cast<uint32_t>((b >> 32) & 0xFFFFF);  // high 20 fraction bits
  uint32_t lo = static_cast<uint32_t>(b);                    // low 32 fraction bits
  int exponent;
  uint32_t lead;
  if (field_exp != 0) {
    exponent = field_exp - 1023;
    lead = 1;
  } else if (hi != 0 || lo != 0) {
    exponent = -1022;
    lead = 0;
  } else {
    exponent = 0;
    lead = 0;
  }
  hi |= lead << 20;

  const bool has_precision = state->precision != GEN_FMT_NO_PRECISION;
  long long q = has_precision ? state->precision : 13;
  // Half-up rounding at the last kept hexadecimal digit; the leading digit
  // may become 2.
  if (4 * q < 20) {
    hi += 1u << (19 - 4 * q);
    hi &= ~((1u << (20 - 4 * q)) - 1);
    lo = 0;
  } else if (4 * q < 52) {
    uint32_t low = (lo >> 3) + (1u << (48 - 4 * q));
    if (low >> 29) {
      hi += 1;
      low &= (1u << 29) - 1;
    }
    lo = low << 3;
  }
  lead = hi >> 20;

  char *p = buffer + 1;
  *p++ = table[lead];
  char *point_at = p;
  if (q != 0 || state->alternate) {
    size_t point_len;
    const char *point = decimal_point(&point_len);
    if (point_len > static_cast<size_t>(kMaxPointBytes)) point_len = kMaxPointBytes;
    memcpy(p, point, point_len);
    p += point_len;
  }
  char *frac_at = p;
  int shown = q < 13 ? static_cast<int>(q) : 13;
  for (int k = 1; k <= shown; ++k) {
    unsigned digit = k <= 5 ? (hi >> (20 - 4 * k)) & 0xF : (lo >> (32 - 4 * (k - 5))) & 0xF;
    *p++ = table[digit];
  }
  if (!has_precision) {
    while (p > frac_at && p[-1] == '0') --p;
    if (p == frac_at && !state->alternate) p = point_at;
  }
  state->zero_insert = q > 13 ? static_cast<int32_t>(q - 13) : 0;

  *p++ = upper ? 'P' : 'p';
  *p++ = exponent < 0 ? '-' : '+';
  int mag = exponent < 0 ? -exponent : exponent;
  char rev[8];
  int nrev = 0;
  do {
    rev[nrev++] = static_cast<char>('0' + mag % 10);
    mag /= 10;
  } while (mag);
  while (nrev) *p++ = rev[--nrev];
  *p = 0;

  state->alternate = '#';
  state->precision = GEN_FMT_NO_PRECISION;
  state->conversion = upper ? 'X' : 'x';
  const char *text = buffer[0] ? buffer : buffer + 1;
  return gen_fmt_emit_number(state, text, static_cast<size_t>(p - text));
}

int gen_fmt_float(gen_fmt_spec *state, double value) {
  char buffer[kFloatBufSize];
  if (gen_fmt_nan_inf(buffer, state, value)) {
    // Emitted as a number with precision 0: zero padding never applies.
    state->precision = 0;
    state->alternate = 0;
    return gen_fmt_emit(state, buffer);
  }
  char lower = static_cast<char>(state->conversion | 0x20);
  if (lower == 'a') return gen_fmt_hexfloat(buffer, state, value);
  if (lower == 'g') {
    int P = state->precision == GEN_FMT_NO_PRECISION ? 6 : state->precision;
    if (P < 1) P = 1;
    char digits[kFloatBufSize];
    int e = gen_dtoa_digits(digits, value, P, 0, state->long_double);
    if (e <= -4 || e > P) {
      state->precision = P - 1;
    } else {
      if (value == 0.0 && state->alternate) ++e;
      state->precision = P - e;
      state->conversion = 'H';  // f form with g's trimming
    }
  }
  return gen_fmt_float_ef(buffer, state, value);
}

int gen_fmt_float_arg(gen_fmt_spec *state, va_list *cursor) {
  // 'L' takes a long double, formatted at double precision like the rest.
  double value = state->long_double ? static_cast<double>(va_arg(*cursor, long double)) : va_arg(*cursor, double);
  return gen_fmt_float(state, value);
}

}  // extern "C"
