// Hexadecimal digits: the one table of digit characters and the one decoder
// of a digit, for every part of the system that writes or reads hex.
#pragma once

// The sixteen digit characters by value, in either case.
inline constexpr char gen_hex_lower[] = "0123456789abcdef";
inline constexpr char gen_hex_upper[] = "0123456789ABCDEF";

// The digit of value's low four bits.
inline char gen_hex_digit(unsigned value, bool upper) { return (upper ? gen_hex_upper : gen_hex_lower)[value & 15]; }

extern "C" {

// 0-15 for a hex digit of either case, -1 for anything else.
int gen_hex_digit_value(int c);

// Lower-case hex digits of value into out, no prefix, no leading zeros but
// at least min_digits digits (up to 16; no terminating NUL). Returns the
// digit count.
int gen_hex_text(char *out, unsigned long long value, int min_digits);

}  // extern "C"
