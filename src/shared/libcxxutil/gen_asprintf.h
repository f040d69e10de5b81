// Formatted allocation: printf-style output into a new string of exactly the
// right size, through the library's own formatting engine. The text is made
// in one pass into a 1024-character part on the stack and moves to the heap
// only for the final string, unless the output is longer.
#pragma once

#include <cstdarg>

#include "shared/gen_format.h"

extern "C" {

// A new NUL-terminated string holding the output, from the allocation hook;
// the caller frees it with gen_free. NULL (after an error message) when the
// format is NULL.
[[nodiscard]] char *gen_asprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
char *gen_vasprintf(const char *format, va_list args);

// Runs the engine with the sink and its context and returns true; false
// after an error message naming the caller when the format or the context
// is NULL.
bool gen_asprintf_check(void *context, const char *caller, gen_fmt_putc_fn sink, const char *format, va_list args);

}  // extern "C"
