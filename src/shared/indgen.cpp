// Process hooks: allocation, the scratch pool, environment, program identity,
// raw descriptor I/O and the exits.
#include "shared/indgen.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/crt_mem.h"
#include "platform/envvar.h"
#include "platform/io.h"
#include "shared/gen_format.h"
#include "shared/gen_hex.h"
#include "shared/genout.h"

extern "C" {

// gen_free_noop hands its argument back; the free hook's type returns nothing.
static void gen_free_noop_cell(void *block) { (void)gen_free_noop(block); }

gen_calloc_fn gen_calloc_hook = gen_calloc;
gen_realloc_fn gen_realloc_hook = gen_realloc;
gen_free_fn gen_free_hook = gen_free;
gen_exit_fn gen_exit_hook = gen_exit;
gen_time_fn gen_time_hook = gen_time_default;
gen_msg_fn gen_msg_hook = gen_domessage;
gen_msg_fn gen_assert_msg_hook = gen_domessage;
gen_print_fn gen_print_hook = gen_print_default;

unsigned char gen_exit_in_progress = 0;
char *gen_program_path = nullptr;
char *gen_program_name = nullptr;

static const char kOverflowFormat[] = "Attempt to allocate %#zx * %#zx bytes\n";

// ---- Allocation ----------------------------------------------------------------

void *gen_calloc(uint64_t count, uint64_t size) {
  if (count == 0) return nullptr;
  // The product is tested exactly: a shortcut on (count / 2) * (size / 2)
  // wraps for count = size = 2^33 and would let the request through.
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes) || bytes > SIZE_MAX) {
    gen_fatal(3, kOverflowFormat, static_cast<size_t>(count), static_cast<size_t>(size));
    return nullptr;  // only when a replacement exit hook returns
  }
  // A zero size still gives a distinct block, as a positive count promises.
  void *p = size == 0 ? plat_calloc(1, 1) : plat_calloc(static_cast<size_t>(count), static_cast<size_t>(size));
  if (!p) gen_out_of_memory(bytes);
  return p;
}

void *gen_realloc(void *block, int64_t size) {
  if (size <= 0) {
    gen_free_hook(block);
    return nullptr;
  }
  if (!block) return gen_calloc_hook(1, static_cast<uint64_t>(size));
  void *p = plat_realloc(block, static_cast<size_t>(size));
  if (!p) gen_out_of_memory(static_cast<uint64_t>(size));
  return p;
}

void gen_free(void *block) {
  if (block) plat_free(block);
}

void *gen_free_noop(void *block) { return block; }

void *gen_realloc_array(void *block, uint64_t count, uint64_t size) {
  // A wrapped product would shrink the block under the caller, and one above
  // the signed range would free it: both are refused like gen_calloc's.
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes) || bytes > static_cast<uint64_t>(INT64_MAX)) {
    gen_fatal(3, kOverflowFormat, static_cast<size_t>(count), static_cast<size_t>(size));
    return nullptr;
  }
  return gen_realloc_hook(block, static_cast<int64_t>(bytes));
}

void gen_free_and_null(void **address) {
  if (!address) return;
  gen_free_hook(*address);
  *address = nullptr;
}

void *gen_memdup(const void *block, uint64_t size) {
  if (!block) return nullptr;
  void *p = gen_calloc_hook(1, size);
  if (p && size) memcpy(p, block, static_cast<size_t>(size));
  return p;
}

// Writes straight to descriptor 2, repeating on EINTR and after a short
// write. Nothing here formats or allocates: it runs when the heap is gone.
static void gen_raw_stderr_write(const char *text, size_t n) {
  errno = 0;
  while (n > 0) {
    int32_t w = gen_write(2, text, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (w == 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

void gen_out_of_memory(uint64_t requested) {
  const char *name = gen_getprogname();
  if (name) {
    gen_raw_stderr_write(name, strlen(name));
    gen_raw_stderr_write(": ", 2);
  }
  char hex[16];
  for (int i = 15; i >= 0; --i, requested >>= 4) hex[i] = gen_hex_digit(static_cast<unsigned>(requested), true);
  static const char kHead[] = "fatal: Out of memory (0x";
  static const char kTail[] = " bytes requested)\n";
  gen_raw_stderr_write(kHead, sizeof kHead - 1);
  gen_raw_stderr_write(hex, sizeof hex);
  gen_raw_stderr_write(kTail, sizeof kTail - 1);
  gen_debug_break("OUT_OF_MEM", 0);
  gen_exit_hook(3);
  // A replacement exit hook that returns must not let the caller go on with
  // a NULL block.
  plat_exit_now(3);
}

// ---- Scratch pool ----------------------------------------------------------------

namespace {
struct ScratchEntry {
  uint64_t size;
  void *buffer;
};
}  // namespace

static int g_scratch_count = 0;
static ScratchEntry *g_scratch = nullptr;
static int32_t g_scratch_index = -1;

void *gen_scratch_buffer(int pool_size, uint64_t size) {
  if (size == 0) return nullptr;
  if (pool_size < 1) pool_size = 1;  // a ring of none would index past its end
  if (g_scratch_count < pool_size) {
    g_scratch = static_cast<ScratchEntry *>(
        gen_realloc_hook(g_scratch, static_cast<int64_t>(pool_size) * static_cast<int64_t>(sizeof(ScratchEntry))));
    for (int i = g_scratch_count; i < pool_size; ++i) g_scratch[i] = ScratchEntry{0, nullptr};
    g_scratch_count = pool_size;
  }
  if (++g_scratch_index >= g_scratch_count) g_scratch_index = 0;
  ScratchEntry &e = g_scratch[g_scratch_index];
  if (e.size < size) {
    e.buffer = gen_realloc_hook(e.buffer, static_cast<int64_t>(size));
    e.size = size;
  }
  return e.buffer;
}

void *gen_scratch_zeroed(int pool_size, uint64_t size) {
  void *p = gen_scratch_buffer(pool_size, size);
  if (p) memset(p, 0, static_cast<size_t>(size));
  return p;
}

char *gen_scratch_strdup(int pool_size, const char *text) {
  if (!text) return nullptr;
  size_t n = strlen(text) + 1;
  char *p = static_cast<char *>(gen_scratch_buffer(pool_size, n));
  memcpy(p, text, n);
  return p;
}

// ---- Process facts -----------------------------------------------------------

const char *gen_getenv(const char *name, const char *dflt) {
  const char *v = name ? getenv(name) : nullptr;
  return (v && *v) ? v : dflt;
}

const char *gen_getenv_or_null(const char *name) {
  if (!name || !*name) return nullptr;
  return gen_getenv(name, nullptr);
}

int gen_setenv(const char *name, const char *value) {
  if (!name || !*name) return 0;
  // An empty value removes the variable, as the C run-time of the platform the system
  // was designed for does; the environment takes its own copy of a value.
  if (!value || !*value) return plat_unsetenv(name) == 0 ? 1 : 0;
  return plat_setenv(name, value) == 0 ? 1 : 0;
}

const char *gen_getprogname(void) { return gen_program_name; }

void gen_setprogname(const char *text) {
  char *copy = nullptr;
  if (text) {
    size_t n = strlen(text) + 1;
    copy = static_cast<char *>(gen_calloc_hook(1, n));
    memcpy(copy, text, n);
  }
  gen_free_hook(gen_program_name);
  gen_program_name = copy;
}

int64_t gen_time_default(int64_t *out) {
  int64_t t = plat_time_s();
  if (out) *out = t;
  return t;
}

int64_t gen_time(int64_t *out) {
  int64_t t = plat_time_s();
  if (out) *out = t;
  return t;
}

int32_t gen_read(int fd, void *buffer, uint64_t count) {
  if (count > UINT32_MAX) gen_error("gen_read(): count exceeds unsigned 32-bit range");
  return static_cast<int32_t>(plat_read(fd, buffer, static_cast<uint32_t>(count)));
}

int32_t gen_write(int fd, const void *data, uint64_t count) {
  if (count > UINT32_MAX) gen_error("gen_write(): count exceeds unsigned 32-bit range");
  return static_cast<int32_t>(plat_write(fd, data, static_cast<uint32_t>(count)));
}

// ---- Exits ---------------------------------------------------------------------

void gen_exit(int code) {
  // Entered again from an exit handler or a static destructor: running the
  // handlers a second time could loop, so the process ends here.
  if (gen_exit_in_progress) plat_exit_now(code);
  gen_exit_in_progress = 1;
  // What exit handlers and destructors release is left to the process's end.
  gen_free_hook = gen_free_noop_cell;
  exit(code);
}

void gen_exit_success(void) { gen_exit_hook(0); }

void gen_fatal(int exit_code, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  gen_msg_hook(exit_code == 0 ? 0 : 2, format, ap);
  va_end(ap);
  gen_exit_hook(exit_code);
}

void gen_perror_exit(int exit_code, const char *format, ...) {
  gen_debug_break("PERROR_EXIT", 0);
  va_list ap;
  va_start(ap, format);
  gen_msg_hook(102, format, ap);
  va_end(ap);
  gen_exit_hook(exit_code);
}

void gen_assert_fail(int condition, const char *expression, const char *file, int line, int id) {
  if (condition) return;
  char id_text[32] = "";
  if (id != 0) gen_snprintf(id_text, sizeof id_text, "[%d] ", id);
  const char *name = gen_getprogname();
  if (!name) name = "";
  gen_debug_break("ASSERT", 0);
  const char *join = *name ? " in " : "";
  // "x" stands for a check that has no expression to show.
  bool shown = expression && strcmp(expression, "x") != 0;
  gen_assert_printf("Assertion %s%s%s%sfailed in '%s' on line %d%s%s", shown ? "(" : "", shown ? expression : "",
                    shown ? ") " : "", id_text, file, line, join, name);
  gen_assert_hook(nullptr, "encountered an assertion failure");
  gen_exit_hook(1);
}

void gen_assert_msg(bool condition, const char *format, ...) {
  if (condition) return;
  gen_debug_break("GEN_ASSERT", 0);
  static const char kHead[] = "assertion: ";
  size_t n = format ? strlen(format) : 0;
  char *built = static_cast<char *>(gen_calloc_hook(1, sizeof kHead + n));
  memcpy(built, kHead, sizeof kHead - 1);
  if (n) memcpy(built + sizeof kHead - 1, format, n);
  built[sizeof kHead - 1 + n] = '\0';
  va_list ap;
  va_start(ap, format);
  gen_msg_hook(0, built, ap);
  va_end(ap);
  gen_free_hook(built);
  gen_assert_hook(nullptr, "encountered an assertion failure");
  gen_exit_hook(1);
}

void gen_assert_printf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  gen_assert_msg_hook(6, format, ap);
  va_end(ap);
}

// ---- Empty hooks -----------------------------------------------------------------

int gen_debug_break(const char *, int) { return 0; }

void gen_assert_hook(int *out, const char *) {
  if (out) *out = 0;
}

void gen_init_hook_body(const char *, void *) {}

void gen_init_hook(const char *program_path, void *hook_arg) { gen_init_hook_body(program_path, hook_arg); }

void gen_destruct_qvr(void) {}

}  // extern "C"
