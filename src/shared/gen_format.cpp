// Formatted output front ends (interim: the C library formats).
#include "shared/gen_format.h"

#include <cstdlib>
#include <cstring>

extern "C" {

int gen_vformat_cb(void *user, gen_fmt_putc_fn callback, const char *format, va_list args) {
  if (!format) format = "(null)";
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0 || !callback) return n;
  char *text = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
  if (!text) return -1;
  va_copy(copy, args);
  vsnprintf(text, static_cast<size_t>(n) + 1, format, copy);
  va_end(copy);
  for (int i = 0; i < n; ++i) callback(static_cast<signed char>(text[i]), user);
  free(text);
  return n;
}

int gen_vsnprintf(char *buffer, size_t size, const char *format, va_list args) {
  return vsnprintf(size ? buffer : nullptr, size, format ? format : "(null)", args);
}

int gen_snprintf(char *buffer, size_t size, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = gen_vsnprintf(buffer, size, format, ap);
  va_end(ap);
  return n;
}

void gen_buf_append(int limit, char *buffer, int *length, const char *text) {
  if (!text) return;
  while (*text && *length < limit) buffer[(*length)++] = *text++;
}

int gen_buf_vappendf(int limit, char *buffer, int *length, const char *format, va_list args) {
  int room = limit - *length;
  int n = gen_vsnprintf(buffer + *length, room > 0 ? static_cast<size_t>(room) : 0, format, args);
  if (n > 0) *length += n > room ? room : n;
  return n;
}

int gen_vfprintf(FILE *stream, const char *format, va_list args) {
  if (!stream || !format) return -1;
  return vfprintf(stream, format, args);
}

int gen_fprintf(FILE *stream, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = gen_vfprintf(stream, format, ap);
  va_end(ap);
  return n;
}

}  // extern "C"
