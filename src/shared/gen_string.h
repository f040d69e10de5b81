// String helpers of the runtime library: null-safe functions on NUL-terminated
// byte strings that the rest of the code uses instead of the C library's.
//
// Three things differ from the C library: NULL arguments have a defined
// meaning (stated per function), letter case is folded for ASCII 'A'-'Z' only
// and never through the locale, and every string described as new comes from
// gen_calloc_hook and is released by the caller with gen_free. Bytes
// 0x80-0xFF are never letters, digits or blanks here; where characters are
// ordered or hashed a byte is read as a signed value, so they sort below NUL.
//
// The append and replace helpers free their first argument (NULL or a block
// of the allocation hooks) after the result is built; the result is always a
// new string.
#pragma once

#include <cstdint>

extern "C" {

// Character classes of one character. "int" functions compare the whole
// argument (a sign-extended high byte matches nothing); "byte" functions read
// only its low 8 bits.
int gen_isspace(int c);        // int: tab, LF, FF, CR, space (not VT)
int gen_isalnum(int c);        // int: ASCII letters and digits
int gen_isupper(int c);        // int: 'A'-'Z'
int gen_isblank(int c);        // int: space, tab
int gen_isdelim(int c);        // int: ';', every value <= 32 and >= 127
int gen_iswhite(int c);        // byte: 2 for tab, LF, space; else 0
int gen_ispathsep(int c);      // byte: '/' and '\'
int gen_isidentchar(int c);    // byte: letters, digits, '$', bytes >= 0x80 (not '_')
int gen_lex_opclass(int c);    // byte: 9 for ! & * + - / : < = > |; else 0
int gen_lex_wordclass(int c);  // byte: 0 word, 2 blank, -1 NUL, 3 other

// Whole-string classes.
int gen_strisblank(const char *s);    // 0 for NULL; 1 when only spaces/tabs (or empty)
int gen_utf8_bom_len(const char *s);  // 3 when s starts with EF BB BF, else 0
int gen_strcaseclass(const char *s);  // 0 capitals only, 1 small only, 2 both, 3 none/NULL
int32_t gen_strlen(const char *s);    // length as int32; reports an error when truncated

// Equality (1 equal, 0 different). Two NULLs are equal; one NULL differs
// from every string, the empty string included.
int gen_strequal(const char *a, const char *b);
int gen_strequal_case(const char *a, const char *b);
int gen_strnequal(const char *a, const char *b, uint64_t n);
int gen_strnequal_case(const char *a, const char *b, uint64_t n);

// Three-way comparisons; NULL reads as "". gen_strcmp is the C library's
// (unsigned bytes); the others give -1, 0 or 1 over signed bytes, the case
// forms after folding 'A'-'Z' to small letters. A limit of 0 or less gives 0.
int gen_strcmp(const char *a, const char *b);
int gen_strcasecmp(const char *a, const char *b);
int gen_strncmp(const char *a, const char *b, int32_t n);
int gen_strncasecmp(const char *a, const char *b, int64_t n);

// Prefix and suffix tests. A NULL prefix (suffix) gives 1; a NULL string
// with a non-NULL prefix gives 0. For the n forms, n of 0 gives 1 and a
// negative n compares the whole prefix.
int gen_strprefix(const char *s, const char *prefix);
int gen_strcaseprefix(const char *s, const char *prefix);
int gen_strnprefix(const char *s, const char *prefix, int32_t n);
int gen_strncaseprefix(const char *s, const char *prefix, int32_t n);
int gen_strsuffix(const char *s, const char *suffix);

// Searches: a pointer into hay or NULL; NULL when either argument is NULL.
// Empty needle: gen_strstr NULL; gen_strcasestr hay itself unless hay is
// empty; the reverse searches the address of hay's terminating NUL.
char *gen_strstr(const char *hay, const char *needle);
char *gen_strcasestr(const char *hay, const char *needle);
char *gen_strrstr(const char *hay, const char *needle);
char *gen_strrcasestr(const char *hay, const char *needle);

// Re-entrant tokenisers: they write a NUL into buf and store the position
// after it through rest (when rest is not NULL), NULL when the string ended.
// gen_strtok skips leading separators and returns NULL for an empty token;
// gen_strsep returns every token, empty ones included.
char *gen_strtok(char *buf, const char *seps, char **rest);
char *gen_strsep(char *buf, const char *seps, char **rest);

// 1 when the n bytes of text match the whole pattern ('*' any run, '?' one
// byte). A pattern '*' or '?' that meets the same byte in the text is taken
// as that byte. case_sensitive 0: ASCII letters also match the other case.
int gen_glob_match(const char *pattern, const char *text, int32_t n, int case_sensitive);

// First word of a command line, as a new string without its outer double
// quotes, and the rest of the line after the space that ended it (NULL when
// the line ended).
void gen_split_quoted_word(const char *line, char **word, const char **rest);

// URL parts; a URL is a string holding "://".
int gen_isurl(const char *name);
char *gen_url_host(const char *url, int32_t *length);  // after "://"; length up to '/' or end
[[nodiscard]] char *gen_url_host_dup(const char *url);               // new string of the host part
char *gen_url_path(const char *url);                   // the '/' after the host, or the NUL
[[nodiscard]] char *gen_url_scheme_dup(const char *url);             // new string before "://"

// Duplication and replacement.
[[nodiscard]] char *gen_strdup(const char *s);
[[nodiscard]] char *gen_strndup(const char *s, int64_t n);  // n + 1 zeroed bytes; NULL for negative n
[[nodiscard]] char *gen_strdup_lower(const char *s);
[[nodiscard]] char *gen_strdup_upper(const char *s);
char *gen_strdup_replace(char *old, const char *s);
char *gen_strndup_replace(char *old, const char *s, int32_t n);
// Both store the copy in *variable, free the old value and return the copy;
// gen_strassign does nothing when s is the value already held.
char *gen_strassign(char **variable, const char *s);
char *gen_strnassign(char **variable, const char *s, int32_t n);

// Concatenation. The two- and three-operand forms copy an operand when the
// other is NULL or empty (so they give NULL when the copied one is NULL);
// the forms of four to nine operands read NULL as "" and never give NULL.
[[nodiscard]] char *gen_strcat(const char *a, const char *b);
[[nodiscard]] char *gen_strappend(char *a, const char *b);
[[nodiscard]] char *gen_strncat(const char *a, const char *b, int64_t n);
[[nodiscard]] char *gen_strnappend(char *a, const char *b, int32_t n);
[[nodiscard]] char *gen_strcat_sep(const char *a, char sep, const char *b);
[[nodiscard]] char *gen_strappend_sep(char *a, char sep, const char *b);
char *gen_strcat3(const char *a, const char *b, const char *c);
char *gen_strappend3(char *a, const char *b, const char *c);
char *gen_strcat4(const char *a, const char *b, const char *c, const char *d);
char *gen_strappend4(char *a, const char *b, const char *c, const char *d);
char *gen_strcat5(const char *a, const char *b, const char *c, const char *d, const char *e);
char *gen_strappend5(char *a, const char *b, const char *c, const char *d, const char *e);
char *gen_strcat6(const char *a, const char *b, const char *c, const char *d, const char *e, const char *f);
char *gen_strappend6(char *a, const char *b, const char *c, const char *d, const char *e, const char *f);
char *gen_strcat7(const char *a, const char *b, const char *c, const char *d, const char *e, const char *f,
                  const char *g);
char *gen_strappend7(char *a, const char *b, const char *c, const char *d, const char *e, const char *f,
                     const char *g);
char *gen_strcat8(const char *a, const char *b, const char *c, const char *d, const char *e, const char *f,
                  const char *g, const char *h);
char *gen_strappend8(char *a, const char *b, const char *c, const char *d, const char *e, const char *f,
                     const char *g, const char *h);
char *gen_strcat9(const char *a, const char *b, const char *c, const char *d, const char *e, const char *f,
                  const char *g, const char *h, const char *i);
char *gen_strappend9(char *a, const char *b, const char *c, const char *d, const char *e, const char *f,
                     const char *g, const char *h, const char *i);

// Number appending: v in decimal, '-' for negative values.
[[nodiscard]] char *gen_strcat_int(const char *s, int32_t v);
[[nodiscard]] char *gen_strcat_sep_int(const char *s, char sep, int32_t v);
[[nodiscard]] char *gen_strappend_int(char *s, int32_t v);
[[nodiscard]] char *gen_strappend_sep_int(char *s, char sep, int32_t v);

// Counted string arrays: a caller-owned array of heap strings and its count.
void gen_strarray_init(char ***items, int32_t *count);
void gen_strarray_free(char ***items, int32_t *count);
char *gen_strarray_add(char ***items, int32_t *count, const char *text);
char *gen_strarray_addn(char ***items, int32_t *count, const char *text, int64_t n);
// Deep copy of n strings of source (n of -1: up to its first NULL), with a
// NULL slot after them when terminate is set; returns the copy, also stored
// through out.
char **gen_strarray_copy(char ***out, int32_t *count, const char *const *source, int32_t n, int terminate);
int32_t gen_strarray_find(const char *const *items, int32_t count, const char *text, int exact);

// Lexer and shell character classes.
int gen_lex_charclass(int prev, int cur, int next, int escapes, int comments);  // 0-13
int gen_shell_quote_char(const char *word);                                      // '"', '\'' or 0

// 31-bit string hashes over the first n bytes of s.
extern const uint32_t gen_hash_mix_table[16];
uint32_t gen_strhash(const char *s, int32_t n);         // at most nine bytes of a long string
uint32_t gen_strhash_padded(const char *s, int32_t n);  // every byte, padded to nine with spaces

}  // extern "C"
