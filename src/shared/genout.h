// Message output: one handler with numeric levels and counters that writes a
// line to standard error and copies it to the host's logging channel.
//
// Codes: 0 plain, 1 disaster, 2 fatal, 3 error, 4 warning, 5 info, 6 plain
// without program name. A code above 100 is the same code less 100 with the
// error text of errno appended; 100 itself is not.
// Other codes print with the program name but no level word.
#pragma once

#include <cstdarg>
#include <cstdint>

extern "C" {

// Messages per code 0-6 (after 100 is taken off), and of codes 0-3 in all.
// Nothing in the library reads them; they are for the embedding program.
extern uint32_t gen_error_count[7];
extern uint32_t gen_error_total;
// When set, level words come from the alternate table ("ERROR", "WARNING",
// ...). Nothing in the library sets it.
extern unsigned char gen_alt_prefixes_flag;

// The handler, default of gen_msg_hook and gen_assert_msg_hook. A NULL format
// prints only the prefixes (and the error text of errno). Allocates nothing.
void gen_domessage(int code, const char *format, va_list args);

// Level wrappers: one call of gen_msg_hook each, with codes 3, 4, 5, 6 and 102
// (fatal level with the error text of errno; the process goes on).
void gen_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void gen_warning(const char *format, ...) __attribute__((format(printf, 1, 2)));
void gen_info(const char *format, ...) __attribute__((format(printf, 1, 2)));
void gen_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
void gen_perror(const char *format, ...) __attribute__((format(printf, 1, 2)));

// gen_print_hook(format, args) and its result.
int gen_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Default print hook: the text on standard error, then the flush result.
int gen_print_default(const char *format, va_list args);

// The value as lower-case hexadecimal without prefix ('x') or signed decimal
// ('d') in buffer, which needs room for 21 bytes; returns buffer. A NULL
// buffer or another letter is a fatal error (exit code 1).
char *gen_str64(char *buffer, int64_t value, char letter);
// The value as an int.
int gen_pass_code(unsigned value);

// A new text formatted by the library's engine, from the C library's heap
// (free it with free()). Exhausted memory ends the process (exit code 3).
[[nodiscard]] char *gen_vformat_alloc(const char *format, va_list args);
[[nodiscard]] char *gen_format_alloc(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // extern "C"
