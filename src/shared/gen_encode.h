// Data encodings: 32-bit CRCs, hex text, the library's one convention for
// C-style backslash escapes, quoted text and command-line quoting, 32-bit
// values to and from bytes, byte swaps, a counted copy between streams and
// the inherit flag of a stream's descriptor.
//
// Every string or buffer described as new is allocated zero-filled through
// gen_calloc_hook and freed by the caller with gen_free.
#pragma once

#include <cstdint>
#include <cstdio>

#include "shared/gen_hex.h"

extern "C" {

// ---- Checksums. Every update takes the register from the caller and gives
// the updated register back; the caller chooses the initial value and any
// final inversion (gen_crc32 applies the standard ones).

// Most significant bit first, not reflected: updates *reg over n bytes.
void gen_crc_msb_update(const void *data, uint64_t n, uint32_t *reg, uint32_t poly);
// gen_crc_msb_update with the polynomial 0x10211021.
void gen_crc32_msb(const void *data, uint64_t n, uint32_t *reg);
// Least significant bit first (reflected) with the reversed polynomial poly.
uint32_t gen_crc_lsb_update(const void *data, uint64_t n, uint32_t reg, uint32_t poly);
// The standard CRC-32 (ISO-HDLC, Ethernet, zlib): "123456789" gives 0xCBF43926.
uint32_t gen_crc32(const void *data, uint64_t n);
// Reflected 0xEDB88320 without inversions: the CRC-32 of a text fed in chunks is
// ~ of the chained updates started at 0xFFFFFFFF.
uint32_t gen_crc32_update(const void *data, uint64_t n, uint32_t reg);

// ---- Hex text. Each byte is two lower-case digits, the low four bits first:
// "abc" encodes as "162636".

// A new string of 2n digits; NULL for a negative n or NULL data with n > 0.
[[nodiscard]] char *gen_hex_encode(const void *data, int32_t n);
// A new buffer of the bytes read from digit pairs in gen_hex_encode's order,
// with a NUL after the last byte. *count (when given) receives strlen/2; an
// odd last digit is ignored. NULL for an empty text (or NULL), and NULL when
// a digit of a pair is not a hex digit; *count stays set in that case.
[[nodiscard]] unsigned char *gen_hex_decode(const char *text, int32_t *count);

// ---- Escapes and quoting. Double quote, single quote and backslash always
// take a backslash; with control escapes, bytes 1-3 become \1 \2 \3 and 7-13
// become \a \b \t \n \v \f \r. Multibyte characters of the current locale are
// copied whole and never escaped. Decoding undoes encoding.

// The next character at *cursor as 0-255, decoding one escape sequence, and
// *cursor moved past what was read. A backslash at the end gives 0 with the
// cursor left on the NUL; a cursor on the NUL gives 0 and stays.
int gen_parse_escape(const char **cursor);
// The letter of a control character's escape: a b t n v f r for bytes 7 to
// 13, 0 for any other byte.
int gen_control_escape_letter(int c);
// The one decoder of what follows a backslash, for every reader of C-style
// escapes: e is the character after the backslash, *rest what follows it
// (moved past any further digits read). The letters a b f n r t v give their
// control characters, x up to two hex digits (none: 0), an octal digit no
// greater than max_octal_lead up to two more octal digits (the value's low
// eight bits); -1 for any other e, whose meaning the caller decides.
int gen_escape_value(int e, const char **rest, int max_octal_lead);
// A new string: quote (unless 0), s escaped, quote again. NULL for NULL.
[[nodiscard]] char *gen_quote_escape(const char *s, int quote, int control_escapes);
[[nodiscard]] char *gen_double_quote(const char *s);   // "..." with \" \' \\ inside
[[nodiscard]] char *gen_single_quote(const char *s);   // '...' with \" \' \\ inside
[[nodiscard]] char *gen_escape_string(const char *s);  // escapes and control escapes, no quotes

// A new string of s without any quote character (none when quote is 0) and,
// with decode, every other character read through gen_parse_escape; an
// escaped quote therefore survives as a plain quote. NULL for NULL.
[[nodiscard]] char *gen_unescape_strip(const char *s, int quote, int decode);
// s begins with ' or ": strip that quote and decode; otherwise just decode.
[[nodiscard]] char *gen_unescape_quoted(const char *s);
[[nodiscard]] char *gen_unescape_single(const char *s);
[[nodiscard]] char *gen_unescape_double(const char *s);
[[nodiscard]] char *gen_unescape(const char *s);
// '...': the text inside, nothing decoded, one closing quote dropped if there;
// "...": gen_unescape_quoted; anything else: a copy. NULL for NULL.
[[nodiscard]] char *gen_unquote(const char *s);

// 1 when s must be quoted to stay one literal word on a shell command line:
// it is empty or holds white space or a shell metacharacter. 0 for NULL.
int gen_needs_shell_quote(const char *s);
// s as one literal shell word: a copy when no quoting is needed; otherwise
// in double quotes with " \ $ ` escaped (use_double), or in single quotes
// with each ' written as '\''. NULL for NULL.
[[nodiscard]] char *gen_shell_quote(const char *s, int use_double);

// ---- Byte order.

// Writes the four bytes of v, most significant first when big_endian is set;
// 1, or 0 for a NULL out.
int gen_uint32_to_bytes(uint32_t v, unsigned char *out, int big_endian);
// Reads four bytes as a big- or little-endian value; 1, or 0 for a NULL pointer.
int gen_bytes_to_uint32(const unsigned char *in, uint32_t *value, int big_endian);
// Reverses the bytes of every unit-sized group of buffer in place; 1 on
// success. A NULL buffer, a unit of 0 or a size that is not a whole number of
// units reports an error, leaves the buffer alone and gives 0.
int gen_switch_endian(void *buffer, uint64_t size, uint64_t unit);
uint32_t gen_bswap16(uint32_t v);  // the two low bytes swapped, upper bits 0
uint32_t gen_bswap32(uint32_t v);
uint64_t gen_bswap64(uint64_t v);

// ---- Streams.

// Copies n bytes from in to out in blocks of up to 1024 (a negative n copies
// to the end of in). 0 when done, -1 when in ends (or fails) before n bytes
// were read, -2 when a block is written short. What was read is always
// written first. Never reads past the n-th byte.
[[nodiscard]] int gen_copy_stream_bytes(FILE *in, FILE *out, int64_t n);
// Makes the stream's descriptor inheritable by child processes or not;
// nothing happens for a NULL stream or a stream without a descriptor.
void gen_set_inherit(FILE *stream, int inherit);

}  // extern "C"
