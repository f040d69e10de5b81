// Process hooks of the runtime library: the replaceable allocation, exit and
// time cells, the guarded allocator whose failure never returns, environment
// access, the program's identity and the fatal exits and assertions.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

extern "C" {

// Hook cells: callers always go through these, never the defaults directly.
typedef void *(*gen_calloc_fn)(uint64_t count, uint64_t size);
typedef void *(*gen_realloc_fn)(void *block, int64_t size);
typedef void (*gen_free_fn)(void *block);
typedef void (*gen_exit_fn)(int code);
typedef int64_t (*gen_time_fn)(int64_t *out);
typedef void (*gen_msg_fn)(int code, const char *format, va_list args);
typedef int (*gen_print_fn)(const char *format, va_list args);

extern gen_calloc_fn gen_calloc_hook;
extern gen_realloc_fn gen_realloc_hook;
extern gen_free_fn gen_free_hook;
extern gen_exit_fn gen_exit_hook;
extern gen_time_fn gen_time_hook;
extern gen_msg_fn gen_msg_hook;
extern gen_msg_fn gen_assert_msg_hook;
extern gen_print_fn gen_print_hook;

// Allocation. A count of 0 gives NULL; otherwise the result is never NULL.
void *gen_calloc(uint64_t count, uint64_t size);
void *gen_realloc(void *block, int64_t size);
void gen_free(void *block);
void *gen_free_noop(void *block);
void *gen_realloc_array(void *block, uint64_t count, uint64_t size);
void gen_free_and_null(void **address);
void *gen_memdup(const void *block, uint64_t size);
[[noreturn]] void gen_out_of_memory(uint64_t requested);

// Environment: an empty value counts as unset.
const char *gen_getenv(const char *name, const char *dflt);
const char *gen_getenv_or_null(const char *name);
int gen_setenv(const char *name, const char *value);

// Program identity, set by runtime initialisation.
const char *gen_getprogname(void);
void gen_setprogname(const char *text);

int64_t gen_time(int64_t *out);
int64_t gen_time_default(int64_t *out);

// Exits.
void gen_exit(int code);
void gen_exit_success(void);
void gen_fatal(int exit_code, const char *format, ...) __attribute__((format(printf, 2, 3)));
void gen_assert_fail(int condition, const char *expression, const char *file, int line, int id);

}  // extern "C"

// The module's assertion macro: the stringised expression, the source file
// without extension as the system names it, the line and an id of 0.
#define GEN_ASSERT(expr) gen_assert_fail((expr) ? 1 : 0, #expr, __FILE__, __LINE__, 0)
