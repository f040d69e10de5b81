// Message output: level words, counters, the line on standard error and its
// copy for the trace log.
#include "shared/genout.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/crt_mem.h"
#include "shared/gen_format.h"
#include "shared/indgen.h"
#include "shared/qvr_log.h"

extern "C" {

uint32_t gen_error_count[7] = {0, 0, 0, 0, 0, 0, 0};
uint32_t gen_error_total = 0;
unsigned char gen_alt_prefixes_flag = 0;

// Level words by code; NULL means none.
static const char *const prefixes[7] = {nullptr, "disaster", "fatal", "error", "warning", "info", nullptr};
static const char *const norvex_prefixes[7] = {"ERROR",   "ERROR: DISASTER", "ERROR: FATAL", "ERROR",
                                                "WARNING", "INFO",            nullptr};

// The log line holds at most this many characters, plus its NUL.
static const int kLogLimit = 4095;

// The table checks report under the handler's own source name and lines.
#define GENOUT_CHECK(expr, line) GEN_ASSERT_AS(expr, #expr, "../src/shared/genout", line)

void gen_domessage(int message_code, const char *format, va_list args) {
  const int saved_errno = errno;
  char line[kLogLimit + 1];
  memset(line, 0, sizeof line);
  int length = 0;

  // Codes are unsigned: a negative one is far outside the table.
  unsigned code = static_cast<unsigned>(message_code);
  const bool with_error_text = code > 100;
  if (with_error_text) code -= 100;

  const char *level = nullptr;
  if (code < 7) {
    GENOUT_CHECK(code < (sizeof(gen_error_count)/sizeof(gen_error_count[0])), 113);
    GENOUT_CHECK(code < (sizeof(prefixes)/sizeof(prefixes[0])), 114);
    GENOUT_CHECK(code < (sizeof(norvex_prefixes)/sizeof(norvex_prefixes[0])), 115);
    level = gen_alt_prefixes_flag ? norvex_prefixes[code] : prefixes[code];
    ++gen_error_count[code];
    if (code <= 3) ++gen_error_total;
  }

  fflush(stdout);

  const char *name = gen_getprogname();
  if (name && *name && code != 6) {
    gen_buf_append(kLogLimit, line, &length, name);
    gen_buf_append(kLogLimit, line, &length, ": ");
    gen_fprintf(stderr, "%s: ", name);
  }

  const char *category = "DOMESSAGE Unknown Code";
  if (level) {
    gen_buf_append(kLogLimit, line, &length, level);
    gen_buf_append(kLogLimit, line, &length, ": ");
    gen_fprintf(stderr, "%s: ", level);
    category = level;
  }

  if (format) {
    // Two passes over the caller's arguments: each takes its own copy, since
    // a va_list that has been walked once cannot be walked again.
    va_list pass;
    va_copy(pass, args);
    gen_vfprintf(stderr, format, pass);
    va_end(pass);
    va_copy(pass, args);
    gen_buf_vappendf(kLogLimit, line, &length, format, pass);
    va_end(pass);
  }

  if (with_error_text && saved_errno != 0) {
    const char *text = strerror(saved_errno);
    gen_fprintf(stderr, ": %s\n", text);
    gen_buf_append(kLogLimit, line, &length, ": ");
    gen_buf_append(kLogLimit, line, &length, text);
    errno = 0;
  } else if (format) {
    // The format decides, not the formatted text: "%s" with "x\n" still
    // gets a newline of its own.
    size_t n = strlen(format);
    if (n == 0 || format[n - 1] != '\n') fputc('\n', stderr);
  }

  fflush(stderr);

  line[length] = '\0';
  qvr_log_string(category, line);
  if (with_error_text && saved_errno != 0) errno = 0;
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

int gen_printf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = gen_print_hook(format, ap);
  va_end(ap);
  return r;
}

int gen_print_default(const char *format, va_list args) {
  gen_vfprintf(stderr, format, args);
  return fflush(stderr);
}

char *gen_str64(char *buffer, int64_t value, char letter) {
  if (!buffer) {
    gen_fatal(1, "gen_str64(): Buffer to fill is NULL");
    return nullptr;
  }
  // 16 hexadecimal digits or a sign and 19 decimal digits, and the NUL.
  if (letter == 'x')
    snprintf(buffer, 21, "%llx", static_cast<unsigned long long>(value));
  else if (letter == 'd')
    snprintf(buffer, 21, "%lld", static_cast<long long>(value));
  else
    gen_fatal(1, "gen_str64(): Unrecognized format character");
  return buffer;
}

int gen_pass_code(unsigned value) { return static_cast<int>(value); }

// Stores the character and advances. The count taken first gives the room;
// the end is kept as well so that a second pass can never write past it.
namespace {
struct MemCursor {
  char *next;
  char *end;
};
}  // namespace

static void gen_mem_putc(int ch, void *user) {
  MemCursor *cursor = static_cast<MemCursor *>(user);
  if (cursor->next < cursor->end) *cursor->next++ = static_cast<char>(ch);
}

char *gen_vformat_alloc(const char *format, va_list args) {
  va_list pass;
  va_copy(pass, args);
  int count = gen_vformat_cb(nullptr, nullptr, format, pass);
  va_end(pass);
  if (count < 0) count = 0;  // a format the engine refuses gives an empty text
  const size_t bytes = static_cast<size_t>(count) + 1;
  char *text = static_cast<char *>(plat_malloc(bytes));
  if (!text) gen_out_of_memory(bytes);
  MemCursor cursor = {text, text + count};
  if (count > 0) {
    va_copy(pass, args);
    gen_vformat_cb(&cursor, gen_mem_putc, format, pass);
    va_end(pass);
  }
  *cursor.next = '\0';
  return text;
}

char *gen_format_alloc(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  char *text = gen_vformat_alloc(format, ap);
  va_end(ap);
  return text;
}

}  // extern "C"
