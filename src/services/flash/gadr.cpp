// Generic target address: the operations under the process-wide address mode.
#include "services/flash/gadr.h"

#include <cstdio>

#include "shared/gen_hex.h"
#include "shared/gen_string.h"
#include "shared/genout.h"
#include "shared/indgen.h"

namespace {

// Besides naming the modes, the numbers are the lower and upper bound of the check in
// gadr_set_mode, so the four must stay contiguous. Mode 0 computes with the low 16 bits of lo,
// mode 1 adds a segment in the upper half of lo, mode 2 takes lo as a whole and mode 3 takes hi
// and lo as one 64-bit number.
constexpr int kMode16 = 0;
constexpr int kMode16Seg = 1;
constexpr int kMode32 = 2;
constexpr int kMode64 = 3;

// All ones marks an invalid address; which bits must be ones depends on the mode, as
// gadr_is_invalid shows.
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
constexpr uint32_t kOffsetMask = 0xFFFFu;
constexpr uint32_t kSegmentMask = 0xFFFF0000u;

// Every operation reads addresses through this one value. gadr_set_mode
// keeps it within 0-3, so the switches below never see another value.
int32_t g_mode = kMode32;

// Scratch text: 32 bytes from a pool of 8 buffers.
constexpr int kTextPool = 8;
// The longest text is the 64-bit one, 0x plus eight digits, an underscore and eight more: 19
// characters and the terminator.
constexpr uint64_t kTextSize = 32;

inline uint32_t offset_of(const gadr *a) { return a->lo & kOffsetMask; }
inline uint32_t segment_of(const gadr *a) { return a->lo >> 16; }
// The cast has to come before the shift, since shifting a 32-bit value by 32 is undefined.
inline uint64_t value64(const gadr *a) { return (static_cast<uint64_t>(a->hi) << 32) | a->lo; }
inline void set64(gadr *a, uint64_t v) {
  a->lo = static_cast<uint32_t>(v);
  a->hi = static_cast<uint32_t>(v >> 32);
}
// lo with its offset replaced by the low 16 bits of `offset`.
inline uint32_t with_offset(uint32_t lo, uint32_t offset) { return (lo & kSegmentMask) | (offset & kOffsetMask); }

template <typename T>
inline int compare_values(T a, T b) {
  // Compared rather than subtracted, because an unsigned difference wraps and would lose its sign.
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Position of the factor's highest set bit: the shift that scaling by a
// (power-of-two) factor means in mode 3; 0 for factors 0 and 1.
inline int shift_of(uint32_t factor) {
  // Factor 8 goes through 8, 4, 2, 1 and ends with k = 3. A factor that is no power of two rounds
  // down: 12 also gives 3.
  int k = -1;
  while (factor != 0) {
    factor >>= 1;
    ++k;
  }
  return k < 0 ? 0 : k;
}

void report_unimplemented_16bit() {
  if (g_mode == kMode16) gen_error("gadr: unimplemented 16bit case");
}

// A range whose end lies below its start wraps past the top; at 16 and 32
// bits it is taken as meant when it covers less than half of the space
// ((end - start) mod 2^w is not negative as a signed number).
inline bool wrap16_valid(uint16_t start, uint16_t end) { return static_cast<int16_t>(static_cast<uint16_t>(end - start)) >= 0; }
// From 0xFFFFFF00 to 0x100 the difference is 0x200, so the wrap is accepted; from 0x300 to 0x100
// it is 0xFFFFFE00, negative as a signed number, and the range is refused.
inline bool wrap32_valid(uint32_t start, uint32_t end) { return static_cast<int32_t>(end - start) >= 0; }
// At 64 bits only a range from the very top (hi all ones) into the very
// bottom (hi 0) is a sensible wrap.
inline bool wrap64_valid(const gadr *start, const gadr *end) { return start->hi == kAllOnes && end->hi == 0; }

// The one position rule of every width; wrap_valid is the width's rule for
// this range, consulted only when the range wraps and the address falls
// where the wrap decides the answer.
template <typename T>
int range_position(T adr, T start, T end, bool wrap_valid) {
  // The result is -1 below the range, 0 inside and 1 at or past its end, which is exclusive. With
  // the 16-bit range 0xF000 to 0x1000, address 0x0800 lies below start but also below the wrapped
  // end, so it is inside; 0x2000 lies in the gap and gives -1 with no look at the wrap rule.
  if (adr < start) {
    if (adr >= end || end >= start) return -1;
    if (wrap_valid) return 0;
    gen_warning("gadr: invalid range");
    return -1;
  }
  // From here on adr is at or above start. An empty range, with start equal to end, falls through
  // to 1 for its own start address.
  if (end > adr) return 0;
  if (end >= start) return 1;
  // The upper part of a wrapped range: 0xF800 in 0xF000 to 0x1000. If the wrap is refused, the
  // address counts as past the end.
  if (wrap_valid) return 0;
  gen_warning("gadr: invalid range");
  return 1;
}

inline bool is_hex_digit(unsigned char c) { return gen_hex_digit_value(c) >= 0; }
inline uint32_t hex_value(unsigned char c) { return static_cast<uint32_t>(gen_hex_digit_value(c)); }
// Codes 8 to 13 run from backspace to carriage return, so this accepts backspace, which the
// standard isspace does not.
inline bool is_scan_blank(unsigned char c) { return c == ' ' || (c >= 8 && c <= 13); }

// Up to 8 hexadecimal digits at *p; advances *p and counts them in *count.
uint32_t read_hex_group(const char **p, int *count) {
  // Eight digits fill the 32 bits exactly, so the shift drops nothing; a ninth digit stays unread
  // at *p for the caller.
  uint32_t v = 0;
  int n = 0;
  while (n < 8 && is_hex_digit(static_cast<unsigned char>(**p))) {
    v = (v << 4) | hex_value(static_cast<unsigned char>(**p));
    ++*p;
    ++n;
  }
  *count = n;
  return v;
}

// The offset-and-segment sum or difference of mode 1: each half on its own,
// no carry or borrow between them.
inline uint32_t halves(uint32_t a, uint32_t b, bool subtract) {
  // Adding 0x00010001 to 0x0001FFFF gives offset 0 and segment 2, so 0x00020000; a plain 32-bit
  // sum would carry and give 0x00030000.
  uint32_t off = subtract ? (a & kOffsetMask) - (b & kOffsetMask) : (a & kOffsetMask) + (b & kOffsetMask);
  uint32_t seg = subtract ? (a >> 16) - (b >> 16) : (a >> 16) + (b >> 16);
  return ((seg & kOffsetMask) << 16) | (off & kOffsetMask);
}

// The address plus a signed 64-bit amount (a uint64 taken modulo 2^64 is the
// same thing): the result forms of the number arithmetic.
void add_number(gadr *r, const gadr *a, uint64_t amount) {
  // The result is built in a copy, so r and a may be the same object. Cutting amount to 32 bits
  // loses nothing in modes 0 to 2, whose results are taken modulo 2^16 or 2^32 anyway.
  gadr t = *a;
  switch (g_mode) {
    case kMode16:
      t.lo = (offset_of(a) + static_cast<uint32_t>(amount)) & kOffsetMask;
      t.hi = 0;
      break;
    case kMode16Seg:
      // The offset wraps inside its segment: 0x0002FFFF plus 1 is 0x00020000.
      t.lo = with_offset(a->lo, offset_of(a) + static_cast<uint32_t>(amount));
      t.hi = 0;
      break;
    case kMode32:
      t.lo = a->lo + static_cast<uint32_t>(amount);
      t.hi = 0;
      break;
    default:
      set64(&t, value64(a) + amount);
      break;
  }
  *r = t;
}

// The in-place form: only the computed word changes.
void add_number_to(gadr *a, uint64_t amount) {
  // Mode 0 shares the form that keeps the upper half of lo, whereas add_number clears that half.
  // The two results still compare equal in mode 0, since gadr_compare masks it off.
  switch (g_mode) {
    case kMode16:
    case kMode16Seg:
      a->lo = with_offset(a->lo, offset_of(a) + static_cast<uint32_t>(amount));
      break;
    case kMode32:
      a->lo += static_cast<uint32_t>(amount);
      break;
    default:
      set64(a, value64(a) + amount);
      break;
  }
}

// A negative n becomes its 64-bit two's complement, so adding it modulo 2^64 subtracts. Callers
// negate the unsigned result instead of n, which keeps the most negative int32_t from overflowing.
inline uint64_t signed_amount(int32_t n) { return static_cast<uint64_t>(static_cast<int64_t>(n)); }

}  // namespace

extern "C" {

// ---- Mode --------------------------------------------------------------------

int gadr_set_mode(int mode) {
  // The old mode is returned, also on refusal, so that a caller can restore it later. Switching
  // converts no existing address: the same two words are simply read differently afterwards.
  int previous = g_mode;
  // Every operation switches on the mode; a value outside the table would
  // give addresses no meaning at all, so it is refused.
  if (mode < kMode16 || mode > kMode64) {
    gen_error("[gadr_set_mode]: unknown mode!");
    return previous;
  }
  g_mode = mode;
  return previous;
}

int gadr_get_mode(void) { return g_mode; }
bool gadr_is_16bit(void) { return g_mode == kMode16; }
bool gadr_is_16bit_16seg(void) { return g_mode == kMode16Seg; }
bool gadr_is_32bit(void) { return g_mode == kMode32; }
bool gadr_is_64bit(void) { return g_mode == kMode64; }

const char *adr_name_from_mode(int mode) {
  switch (mode) {
    case kMode16: return "16bit";
    case kMode16Seg: return "16bit-16seg";
    case kMode32: return "32bit";
    case kMode64: return "64bit";
    default:
      gen_error("[adr_name_from_mode]: unknown mode!");
      return "unknown";
  }
}

// Both sizes are in bytes, and the segment is counted apart from the offset: a segmented address
// is 2 and 2, not 4 and 2. A combination outside these four is reported and taken as 32-bit.
int gadr_get_mode_for_adr_byte_size(int byte_size, int segment_size) {
  if (segment_size == 0) {
    if (byte_size == 2) return kMode16;
    if (byte_size == 4) return kMode32;
    if (byte_size == 8) return kMode64;
  } else if (segment_size == 2 && byte_size == 2) {
    return kMode16Seg;
  }
  gen_error("[gadr_get_mode_for_adr_byte_size]: bad adr parameters");
  return kMode32;
}

// gadr_mode_from_encoding is the inverse of this table, so a change to one needs the same change
// in the other. Both fall back to the 32-bit entry.
uint8_t gadr_encoding_from_mode(int mode) {
  switch (mode) {
    case kMode16: return 0x02;
    case kMode16Seg: return 0x42;
    case kMode32: return 0x04;
    case kMode64: return 0x08;
    default:
      gen_error("[gadr_encoding_from_mode]: unknown mode!");
      return 0x04;
  }
}

int gadr_mode_from_encoding(uint8_t encoding) {
  switch (encoding) {
    case 0x02: return kMode16;
    case 0x42: return kMode16Seg;
    case 0x04: return kMode32;
    case 0x08: return kMode64;
    default:
      gen_error("[gadr_mode_from_encoding]: unknown mode!");
      return kMode32;
  }
}

// ---- Setting and reading the words -------------------------------------------

gadr *gadr_copy(gadr *destination, const gadr *source) {
  *destination = *source;
  return destination;
}

// The value is stored unmasked in every mode. In mode 0 its upper 16 bits stay in lo, where most
// operations ignore them but gadr_is_zero and gadr_check_format see them.
gadr *gadr_from_u32(gadr *adr, uint32_t v) {
  adr->lo = v;
  adr->hi = 0;
  return adr;
}

// hi is kept whatever the mode; gadr_check_format is the step that clears it where the mode has no
// use for it.
gadr *gadr_from_u64(gadr *adr, uint64_t v) {
  set64(adr, v);
  return adr;
}

gadr *gadr_set_zero(gadr *adr) {
  adr->lo = 0;
  adr->hi = 0;
  return adr;
}

// Ones in both words satisfy the invalid test of every mode, so the mark survives a change of
// mode.
gadr *gadr_set_invalid(gadr *adr) {
  adr->lo = kAllOnes;
  adr->hi = kAllOnes;
  return adr;
}

uint64_t gadr_to_u64(const gadr *adr) { return value64(adr); }

// ---- Tests -------------------------------------------------------------------

bool gadr_is_invalid(const gadr *adr) {
  switch (g_mode) {
    case kMode16:
    // The segment plays no part: in mode 1 0x0003FFFF is invalid just as 0xFFFF is.
    case kMode16Seg: return offset_of(adr) == kOffsetMask;
    case kMode32: return adr->lo == kAllOnes;
    default: return adr->lo == kAllOnes && adr->hi == kAllOnes;
  }
}

bool gadr_is_valid(const gadr *adr) { return !gadr_is_invalid(adr); }

bool gadr_is_zero(const gadr *adr) {
  // In mode 1 an address at the start of a segment, such as 0x00050000, counts as zero because its
  // offset is 0.
  if (g_mode == kMode16Seg) return offset_of(adr) == 0 && adr->hi == 0;
  return adr->lo == 0 && adr->hi == 0;
}

bool gadr_is_nonzero(const gadr *adr) { return !gadr_is_zero(adr); }

bool gadr_is_zero_or_invalid(const gadr *adr) {
  // In modes 0 and 1 the zero test takes all of lo while the invalid test takes the offset, so
  // 0x00050000 is neither here.
  switch (g_mode) {
    case kMode16:
    case kMode16Seg: return adr->lo == 0 || offset_of(adr) == kOffsetMask;
    case kMode32: return adr->lo == 0 || adr->lo == kAllOnes;
    default:
      return (adr->lo == 0 && adr->hi == 0) || (adr->lo == kAllOnes && adr->hi == kAllOnes);
  }
}

bool gadr_is_set(const gadr *adr) {
  // Here both tests look at the offset, so 0x00050000 is not set. In modes 0 and 1 this is
  // therefore not the exact negation of gadr_is_zero_or_invalid.
  switch (g_mode) {
    case kMode16:
    case kMode16Seg: return offset_of(adr) != 0 && offset_of(adr) != kOffsetMask;
    case kMode32: return adr->lo != 0 && adr->lo != kAllOnes;
    default:
      return !(adr->lo == 0 && adr->hi == 0) && !(adr->lo == kAllOnes && adr->hi == kAllOnes);
  }
}

bool gadr_check_format(gadr *adr, bool report) {
  // The invalid mark has to pass before the mode is looked at: its hi is all ones, which the
  // repair below would clear.
  if (adr->lo == kAllOnes && adr->hi == kAllOnes) return true;
  const char *message = nullptr;
  switch (g_mode) {
    case kMode16:
      // A lo of all ones with hi 0 is let through as well, as an invalid address in its 32-bit
      // form.
      if (adr->hi == 0 && (segment_of(adr) == 0 || adr->lo == kAllOnes)) return true;
      message = "gadr: invalid 16bit address format";
      break;
    case kMode16Seg:
      if (adr->hi == 0) return true;
      message = "gadr: invalid 16bit_16seg address format";
      break;
    case kMode32:
      if (adr->hi == 0) return true;
      message = "gadr: invalid 32bit address format";
      break;
    default:
      return true;
  }
  // The repair clears only hi: a segment found in mode 0 stays as it was.
  adr->hi = 0;
  if (report) gen_warning("%s", message);
  return false;
}

// ---- Comparisons ---------------------------------------------------------------

int gadr_compare(const gadr *a, const gadr *b) {
  // Mode 1 compares lo as one number, so the segment outranks the offset: 0x00020000 is greater
  // than 0x0001FFFF.
  switch (g_mode) {
    case kMode16: return compare_values(offset_of(a), offset_of(b));
    case kMode16Seg:
    case kMode32: return compare_values(a->lo, b->lo);
    default: return compare_values(value64(a), value64(b));
  }
}

int gadr_compare_u64(const gadr *a, uint64_t u) {
  switch (g_mode) {
    // The number is not cut to the mode's width: in mode 0 address 0x0010 is less than 0x10010,
    // although their low 16 bits agree.
    case kMode16: return compare_values<uint64_t>(offset_of(a), u);
    case kMode16Seg:
    case kMode32: return compare_values<uint64_t>(a->lo, u);
    default: return compare_values(value64(a), u);
  }
}

int gadr_compare_u32(const gadr *a, uint32_t u) {
  switch (g_mode) {
    case kMode16: return compare_values(offset_of(a), u);
    case kMode16Seg:
    case kMode32: return compare_values(a->lo, u);
    // With any bit of hi set the address lies above every 32-bit number, so lo need not be
    // compared.
    default: return a->hi != 0 ? 1 : compare_values(a->lo, u);
  }
}

bool gadr_less(const gadr *a, const gadr *b) { return gadr_compare(a, b) < 0; }
bool gadr_less_equal(const gadr *a, const gadr *b) { return gadr_compare(a, b) <= 0; }
bool gadr_less_u32(const gadr *a, uint32_t u) { return gadr_compare_u32(a, u) < 0; }
bool gadr_less_equal_u32(const gadr *a, uint32_t u) { return gadr_compare_u32(a, u) <= 0; }
bool gadr_equal(const gadr *a, const gadr *b) { return gadr_compare(a, b) == 0; }
bool gadr_not_equal(const gadr *a, const gadr *b) { return gadr_compare(a, b) != 0; }

// ---- Arithmetic ----------------------------------------------------------------

void gadr_add(gadr *r, const gadr *a, const gadr *b) {
  // The sum goes through t because r may be one of the operands. In mode 1 segments are added too,
  // unlike in gadr_add_to.
  gadr t;
  switch (g_mode) {
    case kMode16: t = {(offset_of(a) + offset_of(b)) & kOffsetMask, 0}; break;
    case kMode16Seg: t = {halves(a->lo, b->lo, false), 0}; break;
    case kMode32: t = {a->lo + b->lo, 0}; break;
    default: set64(&t, value64(a) + value64(b)); break;
  }
  *r = t;
}

void gadr_sub(gadr *r, const gadr *a, const gadr *b) {
  gadr t;
  switch (g_mode) {
    case kMode16: t = {(offset_of(a) - offset_of(b)) & kOffsetMask, 0}; break;
    case kMode16Seg: t = {halves(a->lo, b->lo, true), 0}; break;
    case kMode32: t = {a->lo - b->lo, 0}; break;
    default: set64(&t, value64(a) - value64(b)); break;
  }
  *r = t;
}

void gadr_add_int(gadr *r, const gadr *a, int32_t n) { add_number(r, a, signed_amount(n)); }
// Subtracting is adding the negated amount: for n = 1 in mode 2, 0x1000 plus 0xFFFFFFFF wraps to
// 0x0FFF.
void gadr_sub_int(gadr *r, const gadr *a, int32_t n) { add_number(r, a, 0 - signed_amount(n)); }
void gadr_add_u64(gadr *r, const gadr *a, uint64_t u) { add_number(r, a, u); }
void gadr_sub_u64(gadr *r, const gadr *a, uint64_t u) { add_number(r, a, 0 - u); }

// In mode 1 b supplies just its offset and a keeps its segment: 0x00020010 plus 0x00010005 is
// 0x00020015 here, but 0x00030015 from gadr_add.
void gadr_add_to(gadr *a, const gadr *b) {
  switch (g_mode) {
    case kMode16:
    case kMode16Seg: a->lo = with_offset(a->lo, offset_of(a) + offset_of(b)); break;
    case kMode32: a->lo += b->lo; break;
    default: set64(a, value64(a) + value64(b)); break;
  }
}

// Relies on gadr_sub allowing its result to be an operand. It follows that function's rules, so in
// mode 1 the segments are subtracted as well, and hi is cleared in modes 0 to 2.
void gadr_sub_from(gadr *a, const gadr *b) { gadr_sub(a, a, b); }

void gadr_add_int_to(gadr *a, int32_t n) { add_number_to(a, signed_amount(n)); }
void gadr_sub_int_from(gadr *a, int32_t n) { add_number_to(a, 0 - signed_amount(n)); }
void gadr_add_u64_to(gadr *a, uint64_t u) { add_number_to(a, u); }
void gadr_sub_u64_from(gadr *a, uint64_t u) { add_number_to(a, 0 - u); }

// The guard keeps an invalid address invalid; in mode 2 0xFFFFFFFF plus 1 would otherwise wrap to
// 0 and pass for an ordinary value.
void gadr_add_to_if_valid(gadr *a, const gadr *b) {
  if (gadr_is_valid(a)) gadr_add_to(a, b);
}

void gadr_add_int_to_if_valid(gadr *a, int32_t n) {
  if (gadr_is_valid(a)) gadr_add_int_to(a, n);
}

// The wrapped difference is read as signed, so the shorter way round counts: in mode 0 0x0010
// minus 0xFFF0 is 32. In mode 3 too just the low 32 bits of the difference are used; gadr_diff64
// gives the full distance.
int64_t gadr_diff(const gadr *a, const gadr *b) {
  gadr d;
  gadr_sub(&d, a, b);
  switch (g_mode) {
    case kMode16:
    case kMode16Seg: return static_cast<int16_t>(static_cast<uint16_t>(d.lo));
    default: return static_cast<int32_t>(d.lo);
  }
}

int64_t gadr_diff64(const gadr *a, const gadr *b) {
  gadr d;
  gadr_sub(&d, a, b);
  switch (g_mode) {
    case kMode16:
    case kMode16Seg: return static_cast<int16_t>(static_cast<uint16_t>(d.lo));
    // Mode 2 is zero-extended here: 0x1000 minus 0x1004 gives 4294967292, where gadr_diff gives
    // -4.
    case kMode32: return static_cast<int64_t>(d.lo);
    default: return static_cast<int64_t>(value64(&d));
  }
}

void gadr_min(gadr *r, const gadr *a, const gadr *b) {
  report_unimplemented_16bit();
  gadr t;
  if (g_mode == kMode64) {
    t = gadr_compare(a, b) < 0 ? *a : *b;
  } else {
    // Modes 0 to 2 all compare the whole of lo, including any upper half left in mode 0, and the
    // result gets hi 0.
    t = {a->lo < b->lo ? a->lo : b->lo, 0};
  }
  *r = t;
}

void gadr_max(gadr *r, const gadr *a, const gadr *b) {
  report_unimplemented_16bit();
  gadr t;
  if (g_mode == kMode64) {
    t = gadr_compare(a, b) < 0 ? *b : *a;
  } else {
    t = {a->lo > b->lo ? a->lo : b->lo, 0};
  }
  *r = t;
}

// Returns one of the two arguments, not a copy, so the result lives as long as the caller's object
// and its hi is untouched. Equal addresses yield b.
const gadr *gadr_min_of(const gadr *a, const gadr *b) {
  report_unimplemented_16bit();
  if (g_mode == kMode64) return gadr_compare(a, b) < 0 ? a : b;
  return a->lo < b->lo ? a : b;
}

const gadr *gadr_max_of(const gadr *a, const gadr *b) {
  report_unimplemented_16bit();
  // For equal addresses this gives a, while the 32-bit comparison below gives b; it matters to a
  // caller that compares the pointers.
  if (g_mode == kMode64) return gadr_compare(a, b) < 0 ? b : a;
  return a->lo > b->lo ? a : b;
}

void gadr_sign_extend(gadr *adr) {
  // 0x80001000 becomes 0xFFFFFFFF_80001000. A hi that is already set is left alone, so a second
  // call changes nothing.
  if (g_mode == kMode64 && adr->hi == 0 && (adr->lo & 0x80000000u) != 0) adr->hi = kAllOnes;
}

// ---- Scaling and alignment -----------------------------------------------------

// A factor of 0 would divide by zero on the way down; both directions take
// it as 1, which changes nothing.
void gadr_scale_up(gadr *adr, uint32_t factor) {
  if (factor <= 1) return;
  switch (g_mode) {
    case kMode16:
    case kMode16Seg:
      // The invalid offset is skipped so that it stays recognisable. A product over 16 bits wraps
      // within the segment: 0x1000 times 0x10 gives offset 0.
      if (gadr_is_valid(adr)) adr->lo = with_offset(adr->lo, offset_of(adr) * factor);
      break;
    case kMode32:
      if (adr->lo != kAllOnes) adr->lo *= factor;
      adr->hi = 0;
      break;
    default:
      // Factors are powers of two here; an invalid address shifts like any other.
      set64(adr, value64(adr) << shift_of(factor));
      break;
  }
}

void gadr_scale_down(gadr *adr, uint32_t divisor) {
  if (divisor <= 1) return;
  switch (g_mode) {
    case kMode16:
    case kMode16Seg:
      if (gadr_is_valid(adr)) adr->lo = with_offset(adr->lo, offset_of(adr) / divisor);
      break;
    case kMode32:
      if (adr->lo != kAllOnes) adr->lo /= divisor;
      adr->hi = 0;
      break;
    default:
      // The shift equals the division for powers of two; a divisor of 12 would shift by 3 and so
      // divide by 8.
      set64(adr, value64(adr) >> shift_of(divisor));
      break;
  }
}

void gadr_align_down(gadr *adr, uint32_t alignment) {
  if (alignment == 0 || gadr_is_invalid(adr)) return;
  switch (g_mode) {
    case kMode16:
    case kMode16Seg: adr->lo = with_offset(adr->lo, offset_of(adr) / alignment * alignment); break;
    // Dividing and multiplying back works for alignments that are no power of two: 100 aligned to
    // 12 gives 96. Mode 3 can leave hi alone for a power of two, because 2^32 is then a multiple
    // of the alignment.
    default: adr->lo = adr->lo / alignment * alignment; break;
  }
}

void gadr_align_up(gadr *adr, uint32_t alignment) {
  if (alignment == 0 || gadr_is_invalid(adr)) return;
  if ((alignment & (alignment - 1)) != 0) gen_warning("gadr_align_up: expected alignment to be power of 2");
  // The mask method needs a power of two; other values are used after the warning all the same.
  // For 0x1001 and alignment 0x1000 the mask is 0xFFF, and the sum 0x2000 is already aligned.
  uint32_t mask = alignment - 1;
  switch (g_mode) {
    case kMode16:
    case kMode16Seg: adr->lo = with_offset(adr->lo, (offset_of(adr) + mask) & ~mask); break;
    case kMode32: adr->lo = (adr->lo + mask) & ~mask; break;
    default:
      // The sum is taken over 64 bits so that a carry reaches hi: 0xFFFFF001 aligned to 0x1000
      // becomes 0x1_00000000. Clearing the low bits afterwards concerns lo alone.
      set64(adr, value64(adr) + mask);
      adr->lo &= ~mask;
      break;
  }
}

// ---- Text ------------------------------------------------------------------------

const char *gadr_sprint(const gadr *adr) {
  // The text belongs to the shared pool: callers do not free it, and must copy it if it has to
  // outlast later scratch requests.
  char *buf = static_cast<char *>(gen_scratch_buffer(kTextPool, kTextSize));
  switch (g_mode) {
    case kMode16: snprintf(buf, kTextSize, "0x%04x", offset_of(adr)); break;
    case kMode16Seg:
      // Segment 0 prints like a plain 16-bit address, 0x1234; segment 3 with the same offset
      // prints 0x00031234.
      if (segment_of(adr) == 0)
        snprintf(buf, kTextSize, "0x%04x", offset_of(adr));
      else
        snprintf(buf, kTextSize, "0x%04x%04x", segment_of(adr), offset_of(adr));
      break;
    case kMode32: snprintf(buf, kTextSize, "0x%08x", adr->lo); break;
    default: snprintf(buf, kTextSize, "0x%08x_%08x", adr->hi, adr->lo); break;
  }
  return buf;
}

const char *gadr_sprint_short(const gadr *adr) {
  char *buf = static_cast<char *>(gen_scratch_buffer(kTextPool, kTextSize));
  switch (g_mode) {
    case kMode16: snprintf(buf, kTextSize, "0x%x", offset_of(adr)); break;
    // The offset keeps its four digits behind a segment: segment 1 with offset 5 is 0x10005, and
    // without the padding it would read 0x15.
    case kMode16Seg:
      if (segment_of(adr) == 0)
        snprintf(buf, kTextSize, "0x%x", offset_of(adr));
      else
        snprintf(buf, kTextSize, "0x%x%04x", segment_of(adr), offset_of(adr));
      break;
    case kMode32: snprintf(buf, kTextSize, "0x%x", adr->lo); break;
    default:
      // The low word is padded for the same reason. gadr_parse_hex joins the groups after a full
      // first one, so it reads 0x1_00000005 up to the underscore and stops there.
      if (adr->hi == 0)
        snprintf(buf, kTextSize, "0x%x", adr->lo);
      else
        snprintf(buf, kTextSize, "0x%x_%08x", adr->hi, adr->lo);
      break;
  }
  return buf;
}

// Returns the first character not consumed. A null text yields 0 and is returned as null, and
// either output pointer may be null.
const char *gadr_parse_hex(const char *text, uint32_t *lo, uint32_t *hi) {
  uint32_t out_lo = 0;
  uint32_t out_hi = 0;
  const char *p = text;
  if (p) {
    while (is_scan_blank(static_cast<unsigned char>(*p))) ++p;
    // A prefix without digits is consumed too and gives 0.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    int first = 0;
    uint32_t a = read_hex_group(&p, &first);
    out_lo = a;
    // Sixteen digits may be written as two groups of eight around a "_";
    // a second group only follows a full first one.
    if (first == 8) {
      if (*p == '_') ++p;
      if (gen_isalnum(static_cast<unsigned char>(*p))) {
        // For 123456789a the first group is 0x12345678 and the second 0x9a with j = 2, so v is
        // 0x123456789a: hi 0x12 and lo 0x3456789a.
        int j = 0;
        uint32_t b = read_hex_group(&p, &j);
        // A * 16^j + B: the first group moves up by the second one's digits.
        uint64_t v = (static_cast<uint64_t>(a) << (4 * j)) | b;
        out_lo = static_cast<uint32_t>(v);
        out_hi = static_cast<uint32_t>(v >> 32);
      }
    }
  }
  if (lo) *lo = out_lo;
  if (hi) *hi = out_hi;
  return p;
}

const char *gadr_scan(const char *text, uint32_t scale, gadr *result) {
  uint32_t lo = 0;
  uint32_t hi = 0;
  const char *end = gadr_parse_hex(text, &lo, &hi);
  uint32_t divisor = scale == 0 ? 1 : scale;  // 0 would divide by zero
  gadr t;
  switch (g_mode) {
    case kMode16:
    // The mask keeps the offset alone, so in mode 1 the text 0x00031234 scans as 0x1234 at scale
    // 1. Mode 2 likewise drops the high word.
    case kMode16Seg: t = {(lo / divisor) & kOffsetMask, 0}; break;
    case kMode32: t = {lo / divisor, 0}; break;
    default:
      // Mode 3 does not scale: after the report the number is stored as read. A scale of 0 is
      // reported here as well.
      if (scale != 1) gen_error("[gadr_scan]: illegal scale factor");
      t = {lo, hi};
      break;
  }
  if (result) *result = t;
  return end;
}

bool gadr_scan_advance(char **cursor, uint32_t scale, gadr *result) {
  if (!cursor || !*cursor) {
    // Scanning null stores address 0, so result is defined even without a text.
    if (result) gadr_scan(nullptr, scale, result);
    return false;
  }
  const char *start = *cursor;
  const char *end = gadr_scan(start, scale, result);
  *cursor = const_cast<char *>(end);
  // True means that the cursor moved, not that digits were found: blanks alone move it and give
  // address 0.
  return end != start;
}

// ---- Ranges ----------------------------------------------------------------------

int gadr_range_position16(uint16_t adr, uint16_t start, uint16_t end) {
  return range_position<uint16_t>(adr, start, end, wrap16_valid(start, end));
}

int gadr_range_position32(uint32_t adr, uint32_t start, uint32_t end) {
  return range_position<uint32_t>(adr, start, end, wrap32_valid(start, end));
}

int gadr_range_position64(const gadr *adr, const gadr *start, const gadr *end) {
  return range_position<uint64_t>(value64(adr), value64(start), value64(end), wrap64_valid(start, end));
}

bool gadr_range_is_valid(const gadr *start, const gadr *end) {
  switch (g_mode) {
    case kMode16: {
      uint16_t s = static_cast<uint16_t>(offset_of(start));
      uint16_t e = static_cast<uint16_t>(offset_of(end));
      // Equal bounds are accepted, so an empty range is valid.
      return e >= s || wrap16_valid(s, e);
    }
    case kMode16Seg:
    case kMode32: return end->lo >= start->lo || wrap32_valid(start->lo, end->lo);
    default: return value64(end) >= value64(start) || wrap64_valid(start, end);
  }
}

int gadr_check_range(const gadr *adr, const gadr *start, const gadr *end) {
  switch (g_mode) {
    case kMode16:
      return gadr_range_position16(static_cast<uint16_t>(offset_of(adr)), static_cast<uint16_t>(offset_of(start)),
                                   static_cast<uint16_t>(offset_of(end)));
    case kMode16Seg:
    // Mode 1 treats segment and offset as one flat 32-bit number here, so a range may cross
    // segments.
    case kMode32: return gadr_range_position32(adr->lo, start->lo, end->lo);
    default: return gadr_range_position64(adr, start, end);
  }
}

int gadr_check_range_u32(const gadr *adr, uint32_t start, uint32_t end) {
  switch (g_mode) {
    case kMode16:
      // Bounds are cut to 16 bits, so an end of 0x10000 becomes 0. From 0xF000 that is an accepted
      // wrap, and 0xF800 is still inside.
      return gadr_range_position16(static_cast<uint16_t>(offset_of(adr)), static_cast<uint16_t>(start),
                                   static_cast<uint16_t>(end));
    case kMode16Seg:
    case kMode32: return gadr_range_position32(adr->lo, start, end);
    default:
      if (adr->hi != 0) return 1;
      return gadr_range_position32(adr->lo, start, end);
  }
}

int gadr_check_range_len(const gadr *adr, const gadr *start, uint32_t length) {
  switch (g_mode) {
    case kMode16: {
      uint16_t s = static_cast<uint16_t>(offset_of(start));
      // The end is taken modulo 2^16: start 0xFF00 with length 0x200 ends at 0x0100 and is judged
      // as a wrapped range.
      return gadr_range_position16(static_cast<uint16_t>(offset_of(adr)), s, static_cast<uint16_t>(s + length));
    }
    case kMode16Seg:
    case kMode32: return gadr_range_position32(adr->lo, start->lo, start->lo + length);
    default: {
      gadr end;
      gadr_add_int(&end, start, static_cast<int32_t>(length));
      return gadr_range_position64(adr, start, &end);
    }
  }
}

int gadr_check_range_len_u64(const gadr *adr, const gadr *start, uint64_t length) {
  switch (g_mode) {
    case kMode16: {
      uint16_t s = static_cast<uint16_t>(offset_of(start));
      return gadr_range_position16(static_cast<uint16_t>(offset_of(adr)), s, static_cast<uint16_t>(s + length));
    }
    case kMode16Seg:
    case kMode32:
      return gadr_range_position32(adr->lo, start->lo, start->lo + static_cast<uint32_t>(length));
    default: {
      gadr end;
      // The length is added unsigned modulo 2^64. An end that wraps is accepted if start has hi
      // all ones and the end has hi 0.
      gadr_add_u64(&end, start, length);
      return gadr_range_position64(adr, start, &end);
    }
  }
}

int gadr_check_range_u32_len(const gadr *adr, uint32_t start, uint32_t length) {
  switch (g_mode) {
    case kMode16:
      return gadr_range_position16(static_cast<uint16_t>(offset_of(adr)), static_cast<uint16_t>(start),
                                   static_cast<uint16_t>(start + length));
    case kMode16Seg:
    case kMode32: return gadr_range_position32(adr->lo, start, start + length);
    default: {
      // With hi 0 the 32-bit wrap applies: start 0xFFFFFF00 and length 0x200 end at 0x100, so
      // address 0x80 is inside. An address with hi set is measured against the 64-bit end
      // 0x1_00000100 instead.
      if (adr->hi == 0) return gadr_range_position32(adr->lo, start, start + length);
      gadr s;
      gadr end;
      gadr_from_u32(&s, start);
      gadr_add_int(&end, &s, static_cast<int32_t>(length));
      return gadr_range_position64(adr, &s, &end);
    }
  }
}

}  // extern "C"
