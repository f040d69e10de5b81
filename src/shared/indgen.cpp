// Process hooks: allocation, environment, program identity and exits.
#include "shared/indgen.h"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/io.h"
#include "shared/genout.h"

extern "C" {

static void gen_free_noop_cell(void *block) { (void)gen_free_noop(block); }

gen_calloc_fn gen_calloc_hook = gen_calloc;
gen_realloc_fn gen_realloc_hook = gen_realloc;
gen_free_fn gen_free_hook = gen_free;
gen_exit_fn gen_exit_hook = gen_exit;
gen_time_fn gen_time_hook = gen_time_default;
gen_msg_fn gen_msg_hook = gen_domessage;
gen_msg_fn gen_assert_msg_hook = gen_domessage;
gen_print_fn gen_print_hook = nullptr;

static char *g_progname = nullptr;
static bool g_exit_in_progress = false;

void *gen_calloc(uint64_t count, uint64_t size) {
  if (count == 0) return nullptr;
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes))
    gen_fatal(3, "Attempt to allocate %#zx * %#zx bytes\n", static_cast<size_t>(count), static_cast<size_t>(size));
  void *p = calloc(count, size == 0 ? 1 : size);
  if (!p) gen_out_of_memory(bytes);
  return p;
}

void *gen_realloc(void *block, int64_t size) {
  if (size <= 0) {
    gen_free_hook(block);
    return nullptr;
  }
  if (!block) return gen_calloc_hook(1, static_cast<uint64_t>(size));
  void *p = realloc(block, static_cast<size_t>(size));
  if (!p) gen_out_of_memory(static_cast<uint64_t>(size));
  return p;
}

void gen_free(void *block) { free(block); }

void *gen_free_noop(void *block) { return block; }

void *gen_realloc_array(void *block, uint64_t count, uint64_t size) {
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes) || bytes > INT64_MAX)
    gen_fatal(3, "Attempt to allocate %#zx * %#zx bytes\n", static_cast<size_t>(count), static_cast<size_t>(size));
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
  if (p && size) memcpy(p, block, size);
  return p;
}

static void raw_stderr_write(const char *text, size_t n) {
  errno = 0;
  while (n > 0) {
    long w = plat_write(2, text, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += w;
    n -= static_cast<size_t>(w);
  }
}

void gen_out_of_memory(uint64_t requested) {
  const char *name = gen_getprogname();
  if (name) {
    raw_stderr_write(name, strlen(name));
    raw_stderr_write(": ", 2);
  }
  char hex[16];
  for (int i = 15; i >= 0; --i, requested >>= 4) hex[i] = "0123456789ABCDEF"[requested & 15];
  raw_stderr_write("fatal: Out of memory (0x", 24);
  raw_stderr_write(hex, 16);
  raw_stderr_write(" bytes requested)\n", 18);
  gen_exit_hook(3);
  plat_exit_now(3);
}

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
  if (!value || !*value) return unsetenv(name) == 0 ? 1 : 0;
  return setenv(name, value, 1) == 0 ? 1 : 0;
}

const char *gen_getprogname(void) { return g_progname; }

void gen_setprogname(const char *text) {
  char *copy = nullptr;
  if (text) {
    size_t n = strlen(text) + 1;
    copy = static_cast<char *>(gen_calloc_hook(1, n));
    memcpy(copy, text, n);
  }
  gen_free_hook(g_progname);
  g_progname = copy;
}

int64_t gen_time_default(int64_t *out) {
  int64_t t = static_cast<int64_t>(::time(nullptr));
  if (out) *out = t;
  return t;
}

int64_t gen_time(int64_t *out) { return gen_time_default(out); }

void gen_exit(int code) {
  if (g_exit_in_progress) plat_exit_now(code);
  g_exit_in_progress = true;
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

void gen_assert_fail(int condition, const char *expression, const char *file, int line, int id) {
  if (condition) return;
  (void)id;
  const char *name = gen_getprogname();
  fprintf(stderr, "Assertion (%s) failed in '%s' on line %d%s%s\n", expression ? expression : "", file, line,
          name && *name ? " in " : "", name ? name : "");
  gen_exit_hook(1);
}

}  // extern "C"
