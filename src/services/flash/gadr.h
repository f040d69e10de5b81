// Generic target address: one two-word value for 16-bit, segmented 16-bit,
// 32-bit and 64-bit targets, read under one process-wide address mode.
//
// The low word's low 16 bits are the offset and its high 16 bits the segment.
// A word of all ones marks an invalid word; both words all ones is the
// invalid address ("no address"). Modes:
//
//   0 "16bit"        value = offset, invalid when offset is 0xFFFF
//   1 "16bit-16seg"  value = lo (segment and offset), invalid when offset is 0xFFFF
//   2 "32bit"        value = lo, invalid when lo is all ones (the mode at start)
//   3 "64bit"        value = hi * 2^32 + lo, invalid when both words are all ones
//
// Comparisons are unsigned; arithmetic wraps at the width of the field it
// works on (16 bits for offset or segment, 32 for lo, 64 for both words).
// Nothing here fails: questionable input is reported through gen_error or
// gen_warning and the operation goes on.
#pragma once

#include <cstdint>

extern "C" {

typedef struct gadr {
  uint32_t lo;
  uint32_t hi;
} gadr;

// ---- Mode --------------------------------------------------------------------

// Sets the mode and returns the previous one. A mode outside 0-3 is reported
// ("[gadr_set_mode]: unknown mode!") and leaves the mode as it was.
int gadr_set_mode(int mode);
int gadr_get_mode(void);
bool gadr_is_16bit(void);
bool gadr_is_16bit_16seg(void);
bool gadr_is_32bit(void);
bool gadr_is_64bit(void);

// The mode's name; "unknown" (with an error message) outside 0-3.
const char *adr_name_from_mode(int mode);
// Mode for an address of byte_size bytes with a segment of segment_size
// bytes: (2, 0) -> 0, (4, 0) -> 2, (8, 0) -> 3, (2, 2) -> 1; else 2 with an
// error message.
int gadr_get_mode_for_adr_byte_size(int byte_size, int segment_size);
// Encoding byte: address size in bytes, plus 0x40 when segmented
// (0x02, 0x42, 0x04, 0x08). Unknown input gives 4, resp. mode 2, with an
// error message.
uint8_t gadr_encoding_from_mode(int mode);
int gadr_mode_from_encoding(uint8_t encoding);

// ---- Setting and reading the words (mode-independent) ----------------------

gadr *gadr_copy(gadr *destination, const gadr *source);
gadr *gadr_from_u32(gadr *adr, uint32_t v);  // lo = v, hi = 0
gadr *gadr_from_u64(gadr *adr, uint64_t v);  // lo = low, hi = high 32 bits
gadr *gadr_set_zero(gadr *adr);
gadr *gadr_set_invalid(gadr *adr);           // both words all ones
uint64_t gadr_to_u64(const gadr *adr);       // hi * 2^32 + lo

// ---- Tests -------------------------------------------------------------------

bool gadr_is_invalid(const gadr *adr);
bool gadr_is_valid(const gadr *adr);
bool gadr_is_zero(const gadr *adr);
bool gadr_is_nonzero(const gadr *adr);
// In the 16-bit modes these two are not each other's negation: an offset of
// 0 under a non-zero segment counts as neither.
bool gadr_is_zero_or_invalid(const gadr *adr);
bool gadr_is_set(const gadr *adr);

// True for the invalid address, in mode 3, and for an address that fits the
// mode (hi 0; in mode 0 also segment 0 unless lo is all ones). Otherwise hi
// is cleared, a warning is issued when report is set, and the result is false.
[[nodiscard]] bool gadr_check_format(gadr *adr, bool report);

// ---- Comparisons (-1, 0, 1 or bool; unsigned) ----------------------------

int gadr_compare(const gadr *a, const gadr *b);
int gadr_compare_u64(const gadr *a, uint64_t u);
int gadr_compare_u32(const gadr *a, uint32_t u);
bool gadr_less(const gadr *a, const gadr *b);
bool gadr_less_equal(const gadr *a, const gadr *b);
bool gadr_less_u32(const gadr *a, uint32_t u);
bool gadr_less_equal_u32(const gadr *a, uint32_t u);
bool gadr_equal(const gadr *a, const gadr *b);
bool gadr_not_equal(const gadr *a, const gadr *b);

// ---- Arithmetic ----------------------------------------------------------------

// Result forms: r may be one of the operands. n is signed (sign-extended to
// 64 bits in mode 3); u is cut to the field width in modes 0-2.
void gadr_add(gadr *r, const gadr *a, const gadr *b);
void gadr_sub(gadr *r, const gadr *a, const gadr *b);
void gadr_add_int(gadr *r, const gadr *a, int32_t n);
void gadr_sub_int(gadr *r, const gadr *a, int32_t n);
void gadr_add_u64(gadr *r, const gadr *a, uint64_t u);
void gadr_sub_u64(gadr *r, const gadr *a, uint64_t u);

// In-place forms. The additions and the subtractions of a number leave the
// words they do not compute unchanged; gadr_sub_from clears them as gadr_sub.
void gadr_add_to(gadr *a, const gadr *b);
void gadr_sub_from(gadr *a, const gadr *b);
void gadr_add_int_to(gadr *a, int32_t n);
void gadr_sub_int_from(gadr *a, int32_t n);
void gadr_add_u64_to(gadr *a, uint64_t u);
void gadr_sub_u64_from(gadr *a, uint64_t u);
// The same as gadr_add_to / gadr_add_int_to for a valid a; nothing otherwise.
void gadr_add_to_if_valid(gadr *a, const gadr *b);
void gadr_add_int_to_if_valid(gadr *a, int32_t n);

// a - b: modes 0 and 1 the offset difference as int16, mode 2 and 3 the lo
// difference as int32, sign-extended.
int64_t gadr_diff(const gadr *a, const gadr *b);
// a - b: modes 0 and 1 as int16, mode 2 as uint32, mode 3 the 64-bit difference.
int64_t gadr_diff64(const gadr *a, const gadr *b);

// Minimum and maximum; mode 0 reports "gadr: unimplemented 16bit case" and
// goes on as the 32-bit modes. For equal addresses gadr_max_of gives b in
// modes 0-2 and a in mode 3.
void gadr_min(gadr *r, const gadr *a, const gadr *b);
void gadr_max(gadr *r, const gadr *a, const gadr *b);
const gadr *gadr_min_of(const gadr *a, const gadr *b);
const gadr *gadr_max_of(const gadr *a, const gadr *b);

// Mode 3: hi = all ones when hi is 0 and bit 31 of lo is set.
void gadr_sign_extend(gadr *adr);

// ---- Scaling and alignment (in place) ------------------------------------

// Multiply or divide the value (mode 3: shift by the position of the
// factor's highest set bit). A factor of 0 counts as 1.
void gadr_scale_up(gadr *adr, uint32_t factor);
void gadr_scale_down(gadr *adr, uint32_t divisor);
// Nothing for alignment 0 or an invalid address. gadr_align_up warns about an
// alignment that is not a power of two and goes on with its mask.
void gadr_align_down(gadr *adr, uint32_t alignment);
void gadr_align_up(gadr *adr, uint32_t alignment);

// ---- Text ------------------------------------------------------------------------

// Fixed-width and short lower-case hexadecimal text of the mode, in a
// 32-byte buffer of the shared scratch pool (valid while at least seven
// further scratch buffers are handed out).
const char *gadr_sprint(const gadr *adr);
const char *gadr_sprint_short(const gadr *adr);

// Reads a hexadecimal address: blanks (space, 8-13), an optional "0x"/"0X",
// up to 8 digits, and after exactly 8 an optional "_" and up to 8 more
// digits. Returns the first character not consumed. NULL text gives 0 and
// NULL; NULL outputs are skipped.
const char *gadr_parse_hex(const char *text, uint32_t *lo, uint32_t *hi);
// gadr_parse_hex into an address of the mode: modes 0-2 divide the parsed lo
// by scale (modes 0 and 1 keep 16 bits of it, segment 0), mode 3 takes both
// words unscaled and reports a scale other than 1. A scale of 0 counts as 1.
const char *gadr_scan(const char *text, uint32_t scale, gadr *result);
// gadr_scan at *cursor, moving it past what was parsed; true when anything
// was consumed (blanks and a "0x" prefix count).
[[nodiscard]] bool gadr_scan_advance(char **cursor, uint32_t scale, gadr *result);

// ---- Ranges ----------------------------------------------------------------------

// A range runs from start up to (not including) end; an end below its start
// wraps past the top of the address space. Positions: -1 before, 0 inside,
// 1 after. A wrapped range covering half the space or more (at 64 bits: any
// wrapped range but one from hi all ones to hi 0) is invalid and reported
// with "gadr: invalid range" when an address falls where it would matter.
int gadr_range_position16(uint16_t adr, uint16_t start, uint16_t end);
int gadr_range_position32(uint32_t adr, uint32_t start, uint32_t end);
int gadr_range_position64(const gadr *adr, const gadr *start, const gadr *end);

// The wrap rule of the mode's width; true for every range that does not wrap.
bool gadr_range_is_valid(const gadr *start, const gadr *end);
int gadr_check_range(const gadr *adr, const gadr *start, const gadr *end);
int gadr_check_range_u32(const gadr *adr, uint32_t start, uint32_t end);
int gadr_check_range_len(const gadr *adr, const gadr *start, uint32_t length);
int gadr_check_range_len_u64(const gadr *adr, const gadr *start, uint64_t length);
int gadr_check_range_u32_len(const gadr *adr, uint32_t start, uint32_t length);

}  // extern "C"
