// The library's own printf-style formatting engine and its front ends.
#pragma once

#include <cstdarg>
#include <cstdio>

extern "C" {

// Output callback: the character as a signed byte widened to int, then the
// caller's data. A NULL callback only counts.
typedef void (*gen_fmt_putc_fn)(int ch, void *user);

int gen_vformat_cb(void *user, gen_fmt_putc_fn callback, const char *format, va_list args);

int gen_vsnprintf(char *buffer, size_t size, const char *format, va_list args);
int gen_snprintf(char *buffer, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
void gen_buf_append(int limit, char *buffer, int *length, const char *text);
int gen_buf_vappendf(int limit, char *buffer, int *length, const char *format, va_list args);
int gen_vfprintf(FILE *stream, const char *format, va_list args);
int gen_fprintf(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));

}  // extern "C"
