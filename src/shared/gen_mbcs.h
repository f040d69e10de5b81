// MBCS strings: texts are byte strings in the C library's current locale,
// where one character may take several bytes. These helpers tell how long
// the character at a position is, find character boundaries near a byte
// limit, and reverse a text character by character, so that callers never
// split a character.
//
// Lengths use a cached maximum character length (8 until gen_setlocale
// changes the locale) rather than asking the C library each time. Bytes that
// form no valid character count as one-byte characters.
#pragma once

#include <cstdint>

extern "C" {

// Result of the position, count and length forms for a NULL text.
#define GEN_MBS_NULL_RESULT (-268435456)

int gen_mb_cur_max(void);  // cached maximum character length, 0-255
// setlocale; a change (locale not NULL) refreshes the cached maximum: the
// C library's MB_CUR_MAX on success, 8 on failure.
char *gen_setlocale(int category, const char *locale);
int gen_mb_highbit(int byte);
// Bytes of the character at text: -1 for NULL, 0 at the NUL, else >= 1.
int gen_mblen(const char *text);

// Walks the characters of text towards a byte limit (negative counts as 0).
// mode 0: the start of the last whole character that ends within the limit
//         (the end of a text that fits with a byte to spare);
// mode 1: the last character boundary at or below the limit;
// mode 2: the first character boundary past the limit (or the end).
// Stores the byte position, the characters before it and the length of the
// last character walked over through the pointers given; returns text +
// position, or NULL for a NULL text (outputs then untouched).
char *gen_mbscan(const char *text, int limit, int mode, int stop_on_invalid, int *position, int *count,
                 int *last_length);

char *gen_mbs_last_ptr(const char *text, int limit);
char *gen_mbs_fit_ptr(const char *text, int limit);
char *gen_mbs_cover_ptr(const char *text, int limit);
int gen_mbs_last_pos(const char *text, int limit);
int gen_mbs_fit_pos(const char *text, int limit);
int gen_mbs_cover_pos(const char *text, int limit);
int gen_mbs_last_count(const char *text, int limit);
int gen_mbs_fit_count(const char *text, int limit);
int gen_mbs_cover_count(const char *text, int limit);
int gen_mbs_last_len(const char *text, int limit);
int gen_mbs_fit_len(const char *text, int limit);
int gen_mbs_cover_len(const char *text, int limit);

// 16-bit units before the first zero unit; 0 for NULL.
int gen_wcslen16(const uint16_t *text);
// New string with the characters of text in reverse order (each character's
// bytes kept in order); NULL for NULL, empty or unconvertible text.
[[nodiscard]] char *gen_mbsrev(const char *text);

}  // extern "C"
