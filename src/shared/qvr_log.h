// Trace-logging client: events and texts for the host's trace log. Every call
// returns at once and records nothing until the host registers.
#pragma once

#include <cstdarg>
#include <cstdint>

extern "C" {

// Results are the thread buffer written to, or NULL; callers ignore them.
void *qvr_log_string(const char *name, const char *text);
void *qvr_log_printf(const char *name, const char *format, ...) __attribute__((format(printf, 2, 3)));
void *qvr_log_int64(const char *name, int64_t value);

}  // extern "C"
