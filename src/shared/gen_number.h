// Number parsing: NULL-tolerant and NULL-refusing wrappers of the C library's
// unsigned 32-bit parse, the library's own signed and unsigned 64-bit parsers
// with exact overflow rules, and a 64-bit absolute value.
//
// The 32-bit functions keep 32-bit results on every platform: an unsigned
// long is 32 bits where this library comes from, so saturation and ERANGE
// happen at 4294967295 even where long is 64 bits wide.
//
// Errors travel only through the end pointer and errno (EINVAL for a bad base,
// ERANGE for a value out of range); errno is left alone on success.
#pragma once

#include <cstdint>

extern "C" {

// The value of c as a digit of any base up to 36 (letters of either case),
// -1 for anything else.
int gen_digit_value(int c);

// The C library's unsigned parse with a 32-bit result: leading white space,
// an optional sign (a negative value is negated in 32 bits), base 0 or 2-36
// with the usual prefixes. A magnitude above 4294967295 gives 4294967295 and
// ERANGE. A NULL text gives 0 and sets *end (when given) to NULL.
uint32_t gen_strtoul(const char *text, char **end, int base);

// gen_strtoul taken as a signed 32-bit int: values above 2147483647 come back
// negative (4294967295 is -1).
int32_t gen_strtoul_int(const char *text, char **end, int base);

// The library's 64-bit parsers. Leading blanks are the space and the bytes 8
// to 13 (backspace included); then an optional '-' or '+'; base 0 picks 16
// for "0x"/"0X", 8 for a leading '0', else 10; base 16 also skips "0x". Any
// base outside 0 and 2-36 gives 0, EINVAL and *end = text. When no digit is
// read (also after a lone "0x") *end is the text as passed.
//
// Signed: out of range gives INT64_MAX or INT64_MIN with ERANGE.
// Unsigned: out of range gives UINT64_MAX with ERANGE (also for a negative
// text); otherwise a negative text is negated in two's complement.
int64_t gen_parse_int64(const char *text, char **end, int base);
uint64_t gen_parse_uint64(const char *text, char **end, int base);

// The same parsers for callers that never pass NULL: a NULL text ends the
// process through gen_fatal with exit code 1.
int64_t gen_strtoll(const char *text, char **end, int base);
uint64_t gen_strtoull(const char *text, char **end, int base);

// |v|; INT64_MIN has no positive counterpart and comes back unchanged.
int64_t gen_llabs(int64_t v);

}  // extern "C"
