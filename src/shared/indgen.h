// Process hooks of the runtime library: the replaceable allocation, exit,
// time and output cells, the guarded allocator whose failure never returns,
// the scratch pool, environment access, the program's identity, raw
// descriptor I/O, and the fatal exits and assertions.
//
// Every cell holds its default from load on. Callers always go through the
// cell, never the default directly, so that a program embedding the library
// can put its own allocator, exit routine or message sink in place by storing
// a function before it first uses the library.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

extern "C" {

// ---- Hook cells ------------------------------------------------------------

typedef void *(*gen_calloc_fn)(uint64_t count, uint64_t size);
typedef void *(*gen_realloc_fn)(void *block, int64_t size);
typedef void (*gen_free_fn)(void *block);
typedef void (*gen_exit_fn)(int code);
typedef int64_t (*gen_time_fn)(int64_t *out);
typedef void (*gen_msg_fn)(int code, const char *format, va_list args);
typedef int (*gen_print_fn)(const char *format, va_list args);

// Allocation group: defaults gen_calloc, gen_realloc, gen_free.
extern gen_calloc_fn gen_calloc_hook;
extern gen_realloc_fn gen_realloc_hook;
extern gen_free_fn gen_free_hook;
// System group: defaults gen_exit and gen_time_default.
extern gen_exit_fn gen_exit_hook;
extern gen_time_fn gen_time_hook;
// Output group: gen_domessage, gen_domessage, gen_print_default.
extern gen_msg_fn gen_msg_hook;
extern gen_msg_fn gen_assert_msg_hook;
extern gen_print_fn gen_print_hook;

// ---- Process state -----------------------------------------------------------

// Set by the first gen_exit; stream closing skips its work once it is set.
extern unsigned char gen_exit_in_progress;

// Program identity: heap texts (through the allocation hooks) written by
// runtime initialisation, NULL before it. The name is the path's base name.
extern char *gen_program_path;
extern char *gen_program_name;

// ---- Allocation ----------------------------------------------------------------

// A count of 0 gives NULL; otherwise the result is zeroed and never NULL.
// A byte count that does not fit 64 bits is a fatal error (exit code 3).
[[nodiscard]] void *gen_calloc(uint64_t count, uint64_t size);
// A size of 0 or less frees the block and gives NULL; a NULL block allocates.
[[nodiscard]] void *gen_realloc(void *block, int64_t size);
void gen_free(void *block);
// Frees nothing and returns its argument: the free hook once exit has begun.
void *gen_free_noop(void *block);
// gen_realloc_hook(block, count * size); a product that does not fit a
// signed 64-bit size is the same fatal error as gen_calloc's.
[[nodiscard]] void *gen_realloc_array(void *block, uint64_t count, uint64_t size);
// Frees *address through the free hook and clears it; NULL is ignored.
void gen_free_and_null(void **address);
// Copy of size bytes; NULL for a NULL block.
[[nodiscard]] void *gen_memdup(const void *block, uint64_t size);
// Writes "fatal: Out of memory (0x%016X bytes requested)" straight to
// descriptor 2, after the program name, without formatting or allocating,
// then exits with code 3.
[[noreturn]] void gen_out_of_memory(uint64_t requested);

// Scratch pool: a process-wide ring of reusable buffers. A result stays valid
// until pool_size further requests have been made; nothing is freed by the
// caller. pool_size is the ring size the caller counts on (at least 1).
void *gen_scratch_buffer(int pool_size, uint64_t size);
void *gen_scratch_zeroed(int pool_size, uint64_t size);
char *gen_scratch_strdup(int pool_size, const char *text);

// ---- Process facts -----------------------------------------------------------

// Environment: an empty value counts as unset. Values belong to the run-time.
const char *gen_getenv(const char *name, const char *dflt);
const char *gen_getenv_or_null(const char *name);
// 1 on success, 0 for a NULL or empty name or a refused value. A NULL or
// empty value removes the variable.
int gen_setenv(const char *name, const char *value);

// Program name (the library's own text), NULL before initialisation.
const char *gen_getprogname(void);
void gen_setprogname(const char *text);

// Calendar time in whole seconds since 1970-01-01 UTC, also stored through
// out when it is not NULL.
int64_t gen_time(int64_t *out);
int64_t gen_time_default(int64_t *out);

// Raw descriptor I/O: the C run-time read and write. A count above 32 bits
// is reported as an error and its low 32 bits are used.
int32_t gen_read(int fd, void *buffer, uint64_t count);
int32_t gen_write(int fd, const void *data, uint64_t count);

// ---- Exits ---------------------------------------------------------------------

// Default exit hook. The first call marks exit in progress, turns the free
// hook into gen_free_noop and ends the process normally; a call made while
// that is running ends the process at once.
void gen_exit(int code);
void gen_exit_success(void);
// The message at level fatal (plain when exit_code is 0), then exit.
void gen_fatal(int exit_code, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The message at level fatal with the error text of errno, then exit.
void gen_perror_exit(int exit_code, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Nothing when condition is non-zero; else reports the failed check and
// exits with code 1.
void gen_assert_fail(int condition, const char *expression, const char *file, int line, int id);
// Nothing when condition is true; else "assertion: " and the caller's text
// as a plain message, then exit with code 1.
void gen_assert_msg(bool condition, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The text through gen_assert_msg_hook as a plain message without program name.
void gen_assert_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---- Empty hooks -----------------------------------------------------------------
// Places for a debugger or an embedding program to stop at; they do nothing.

// Called just before the out-of-memory, perror and assertion exits with
// "OUT_OF_MEM", "PERROR_EXIT", "GEN_ASSERT" or "ASSERT". Returns 0.
int gen_debug_break(const char *reason, int arg);
// Stores 0 through out when it is not NULL.
void gen_assert_hook(int *out, const char *reason);
// Called last by runtime initialisation.
void gen_init_hook(const char *program_path, void *hook_arg);
void gen_init_hook_body(const char *program_path, void *hook_arg);
// Called by runtime shutdown.
void gen_destruct_qvr(void);

}  // extern "C"

// The module's assertions, the one way to check a condition with the
// system's assertion text (gen_assert_fail writes it). GEN_ASSERT reports
// the stringised expression, this source file and line; GEN_ASSERT_AS
// reports the text, file and line given, for checks whose report keeps the
// names of the system's own sources.
#define GEN_ASSERT(expr) gen_assert_fail((expr) ? 1 : 0, #expr, __FILE__, __LINE__, 0)
#define GEN_ASSERT_AS(expr, text, file, line) gen_assert_fail((expr) ? 1 : 0, text, file, line, 0)
