// Message output: level words, counters and the line on standard error.
#include "shared/genout.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shared/gen_format.h"
#include "shared/indgen.h"
#include "shared/qvr_log.h"

extern "C" {

static const char *const kPrefixes[7] = {nullptr, "disaster", "fatal", "error", "warning", "info", nullptr};

void gen_domessage(int code, const char *format, va_list args) {
  int saved = errno;
  bool with_errno = code > 100;
  if (with_errno) code -= 100;
  const char *level = (code >= 0 && code < 7) ? kPrefixes[code] : nullptr;
  fflush(stdout);
  const char *name = gen_getprogname();
  if (name && *name && code != 6) fprintf(stderr, "%s: ", name);
  if (level) fprintf(stderr, "%s: ", level);
  if (format) {
    va_list copy;
    va_copy(copy, args);
    vfprintf(stderr, format, copy);
    va_end(copy);
  }
  if (with_errno && saved != 0) {
    fprintf(stderr, ": %s\n", strerror(saved));
    errno = 0;
  } else if (format) {
    size_t n = strlen(format);
    if (n == 0 || format[n - 1] != '\n') fputc('\n', stderr);
  }
  fflush(stderr);
}

#define GEN_LEVEL_WRAPPER(fn, code)   \
  void fn(const char *format, ...) {  \
    va_list ap;                       \
    va_start(ap, format);             \
    gen_msg_hook(code, format, ap);   \
    va_end(ap);                       \
  }

GEN_LEVEL_WRAPPER(gen_error, 3)
GEN_LEVEL_WRAPPER(gen_warning, 4)
GEN_LEVEL_WRAPPER(gen_info, 5)
GEN_LEVEL_WRAPPER(gen_message, 6)
GEN_LEVEL_WRAPPER(gen_perror, 102)

}  // extern "C"
