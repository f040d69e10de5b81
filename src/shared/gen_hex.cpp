// Hexadecimal digits.
#include "shared/gen_hex.h"

extern "C" {

int gen_hex_digit_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int gen_hex_text(char *out, unsigned long long value, int min_digits) {
  char reversed[16];
  int n = 0;
  // The body runs before the test, so a value of 0 still gives one digit; 0x1A is stored as 'a',
  // then '1'.
  do {
    reversed[n++] = gen_hex_lower[value & 15];
    value >>= 4;
  } while (value != 0);
  // Keeps the zero padding below from running past reversed.
  if (min_digits > 16) min_digits = 16;
  while (n < min_digits) reversed[n++] = '0';
  for (int i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  return n;
}

}  // extern "C"
