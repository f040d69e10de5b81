// Message output: one handler with numeric levels and counters that writes a
// line to standard error and copies it to the host's logging channel.
//
// Codes: 0 plain, 1 disaster, 2 fatal, 3 error, 4 warning, 5 info, 6 plain
// without program name; 100 added appends the system error text.
#pragma once

#include <cstdarg>

extern "C" {

void gen_domessage(int code, const char *format, va_list args);

void gen_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void gen_warning(const char *format, ...) __attribute__((format(printf, 1, 2)));
void gen_info(const char *format, ...) __attribute__((format(printf, 1, 2)));
void gen_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
void gen_perror(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // extern "C"
