// Configuration text scanners: character classes and small scanners shared by
// the configuration-file reader, the object-database printer, the
// preprocessor and its expression evaluator. They find where a word, an
// identifier, a number or a quoted string ends, copy it, add or remove quotes
// and backslash escapes, and cut a trailing comment off a directive line.
//
// All of them work on NUL-terminated texts and never look past the NUL.
// Scanners return a pointer into the text they were given; results called
// new come from the allocation hooks and are freed by the caller with
// gen_free. A NULL text gives NULL (and a NULL end) unless a function says
// otherwise. Letters and digits are the ASCII ones.
//
// Characters of more than one byte in the current code page (gen_mblen of 2
// or more) are taken whole by everything that walks quoted text, so that no
// trailing byte is taken for a quote or a backslash.
#pragma once

#include <cstdint>

extern "C" {

// ---- Character classes -------------------------------------------------------
// The argument is a character value; anything outside 0-127 is in no class.

int ut_is_name_start(int c);   // letter, digit, '_' or '"': may start a statement name
int ut_is_ident_start(int c);  // letter or '_'
int ut_is_digit(int c);        // '0'-'9'
int ut_is_digit2(int c);       // '0'-'9' (the same test under a second name)
int ut_is_quote(int c);        // '"'

// ---- Scanners: each returns the end of what it scans ----------------------------

// The first character that is not a space or a tab.
char *ut_skip_blanks(const char *text);
// The position after the last character that is not a space or a tab; the
// text's start when it is all blanks.
char *ut_trim_end(const char *text);
// The end of the text before a trailing comment: the first '#' outside
// double- and single-quoted runs, moved back over the blanks in front of it.
// Inside a run a backslash makes the next character ordinary. Without such a
// '#' the end of the text.
char *ut_strip_comment(const char *text);
// A word: for a text starting with '"', up to and including the next '"', or
// up to (not including) a NUL or line feed when it is not closed; otherwise
// the run of letters, digits, '_' and '/' (possibly empty).
char *ut_scan_word(const char *text);
// An identifier: a letter or '_', then letters, digits and '_'; the text
// itself when it starts with neither.
char *ut_scan_ident(const char *text);
// A quoted string: for a text starting with '"', the position after the next
// '"' that no backslash escapes, or the end of the text when there is none
// (a backslash just before the NUL escapes nothing); otherwise the text.
char *ut_scan_quoted(const char *text);
// What gen_strtoull reads in base 0 ("0x" hexadecimal, leading 0 octal, else
// decimal), and in base 16.
char *ut_scan_number(const char *text);
char *ut_scan_hex(const char *text);
// A base-0 number and, when it has at least one digit, a directly following
// 'K', 'M' or 'G' (upper case only).
char *ut_scan_size(const char *text);

// ---- Copiers and converters ------------------------------------------------------
// Every end pointer may be NULL when the caller does not want it.

// A new copy of the word ut_scan_word finds, *end after it. A quoted word is
// copied without its opening quote and without its closing one when present.
[[nodiscard]] char *ut_copy_word(const char *text, char **end);
// A new copy of the identifier (empty when there is none), *end after it.
[[nodiscard]] char *ut_copy_ident(const char *text, char **end);
// gen_strtoull of the text in base 0 and base 16; *end after the number. A
// NULL text gives 0 and a NULL end.
uint64_t ut_parse_number(const char *text, char **end);
uint64_t ut_parse_hex(const char *text, char **end);
// The base-0 value; when at least one digit was read and 'K', 'M' or 'G'
// (upper case only) follows, the value shifted left by 10, 20 or 30 bits and
// *end past the letter.
uint64_t ut_parse_size(const char *text, char **end);

// The letter written after a backslash when c is written escaped in a quoted
// text, or 0 when c is written unchanged: the bytes 1-3 and '"', '\'' and
// '\\' stand for themselves; 7-13 become a, b, t, n, v, f, r.
int ut_escape_letter(int c);
// Writes the content of the quoted text with its escapes resolved, then a
// NUL, into destination (which may be the quoted text itself: the content is
// never longer than the text) and returns destination. The content ends at
// the first unescaped '"' or at the NUL. A text that does not start with '"'
// is read from its first character. A NULL text writes the empty text.
char *ut_unquote(char *destination, const char *quoted);
// NULL (*end = text) when the text does not start with '"'; else a new text
// of the content with its escapes resolved, *end after the closing quote (or
// at the NUL when the string is not closed).
[[nodiscard]] char *ut_copy_unquoted(const char *text, char **end);
// A new text in double quotes with every character that has an escape letter
// written as a backslash and that letter; ut_unquote gives the text back.
[[nodiscard]] char *ut_quote(const char *text);

}  // extern "C"
