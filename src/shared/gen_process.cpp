// Processes and time: search lists, sleeping, readiness waits, process
// probes, priority, CPU limits, running commands and quoting arguments.
#include "shared/gen_process.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/process.h"
#include "shared/gen_progdir.h"
#include "shared/gen_string.h"
#include "shared/indgen.h"

namespace {

// A growable byte string and a growable string vector on the allocation
// hooks, for the splitter and the quoter.
struct Text {
  char *data = nullptr;
  size_t len = 0, cap = 0;
  void push(char c) {
    if (len + 1 >= cap) {
      cap = cap ? cap * 2 : 32;
      data = static_cast<char *>(gen_realloc_hook(data, static_cast<int64_t>(cap)));
    }
    data[len++] = c;
    data[len] = '\0';
  }
  void repeat(char c, size_t n) {
    for (size_t i = 0; i < n; ++i) push(c);
  }
  // The text as a new string; an empty text is a string too.
  char *take() {
    if (!data) data = static_cast<char *>(gen_calloc_hook(1, 1));
    char *r = data;
    data = nullptr;
    len = cap = 0;
    return r;
  }
};

struct Vector {
  char **items = nullptr;
  int count = 0, cap = 0;
  void push(char *s) {
    if (count + 1 >= cap) {
      cap = cap ? cap * 2 : 8;
      items = static_cast<char **>(gen_realloc_hook(items, static_cast<int64_t>(cap * sizeof(char *))));
    }
    items[count++] = s;
    items[count] = nullptr;
  }
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

namespace gen_process_internal {

// The system's rules for a command line. The program name ends at the
// first blank, or is everything between a leading quote and the next one.
// In the arguments that follow, blanks outside quotes separate; a quote
// opens or closes a quoted part, and inside one a doubled quote stands for
// one; 2n backslashes before a quote stand for n and leave the quote its
// meaning, 2n + 1 stand for n and a literal quote; backslashes before
// anything else are literal.
char **split_command_line(const char *line, int *count) {
  if (count) *count = 0;
  if (!line) return nullptr;
  Vector v;
  const char *p = line;
  while (is_blank(*p)) ++p;
  if (*p) {
    Text t;
    if (*p == '"') {
      ++p;
      while (*p && *p != '"') t.push(*p++);
      if (*p == '"') ++p;
    } else {
      while (*p && !is_blank(*p)) t.push(*p++);
    }
    v.push(t.take());
  }
  for (;;) {
    while (is_blank(*p)) ++p;
    if (!*p) break;
    Text t;
    bool quoted = false;
    while (*p && (quoted || !is_blank(*p))) {
      if (*p == '\\') {
        size_t n = 0;
        while (p[n] == '\\') ++n;
        if (p[n] == '"') {
          t.repeat('\\', n / 2);
          p += n;
          if (n % 2) {
            t.push('"');
            ++p;
          }
        } else {
          t.repeat('\\', n);
          p += n;
        }
        continue;
      }
      if (*p == '"') {
        if (quoted && p[1] == '"') {
          t.push('"');
          p += 2;
        } else {
          quoted = !quoted;
          ++p;
        }
        continue;
      }
      t.push(*p++);
    }
    v.push(t.take());
  }
  if (!v.items) {
    v.items = static_cast<char **>(gen_calloc_hook(1, sizeof(char *)));
  }
  if (count) *count = v.count;
  return v.items;
}

void free_vector(char **vector) {
  if (!vector) return;
  for (char **p = vector; *p; ++p) gen_free_hook(*p);
  gen_free_hook(vector);
}

}  // namespace gen_process_internal

extern "C" {

// ---- Search lists ----

int gen_path_prepend_progdir(void) {
  const char *dir = gen_getprogdir();
  if (!dir || !*dir) return 0;
  const char *old = gen_getenv("PATH", nullptr);
  int ok;
  if (old) {
    char *value = gen_strcat_sep(dir, PLAT_PATH_LIST_SEP, old);
    ok = gen_setenv("PATH", value);
    gen_free_hook(value);
  } else {
    ok = gen_setenv("PATH", dir);
  }
  return ok;
}

const char *gen_next_path_item(const char *list, char *out, int size) {
  if (!out) return nullptr;
  out[0] = '\0';
  if (!list) return nullptr;
  while (*list == PLAT_PATH_LIST_SEP) ++list;
  const char *end = list;
  while (*end && *end != PLAT_PATH_LIST_SEP) ++end;
  if (end == list) return nullptr;
  size_t n = static_cast<size_t>(end - list);
  size_t room = size > 0 ? static_cast<size_t>(size) : 0;
  if (n > room) n = room;
  memcpy(out, list, n);
  out[n] = '\0';
  return end;
}

// ---- Time and waiting ----

int gen_sleep(int seconds) {
  if (seconds <= 0) {
    plat_sleep_ms(0);
    return 0;
  }
  int64_t ms = static_cast<int64_t>(seconds) * 1000;
  plat_sleep_ms(ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms));
  return 0;
}

int gen_sleep_ms(int milliseconds) {
  plat_sleep_ms(milliseconds > 0 ? static_cast<uint32_t>(milliseconds) : 0);
  return 0;
}

int gen_yield(void) {
  plat_sleep_ms(0);
  return 0;
}

int gen_wait_readable(int milliseconds, int count, const int *descriptors) {
  if (milliseconds < 0) milliseconds = 0;
  int set[64];
  int n = 0;
  for (int i = 0; descriptors && i < count && n < 64; ++i)
    if (descriptors[i] >= 0) set[n++] = descriptors[i];
  if (n == 0) {
    gen_sleep_ms(milliseconds);
    return milliseconds;
  }
  int32_t start = plat_tick_ms();
  int ready = plat_poll_readable(set, n, milliseconds);
  if (ready == 0) return milliseconds;
  int32_t elapsed = static_cast<int32_t>(static_cast<uint32_t>(plat_tick_ms()) - static_cast<uint32_t>(start));
  if (elapsed <= 0) return 1;
  return elapsed < milliseconds ? elapsed : milliseconds;
}

// ---- Processes ----

int32_t gen_getpid(void) { return plat_getpid(); }

int gen_process_alive(int32_t pid) { return plat_process_running(pid) == 1 ? 1 : 0; }

int gen_set_priority(int level) { return plat_set_low_priority(level > 0) == 0 ? 1 : 0; }

void gen_set_cpu_time_limit(int seconds) {
  if (seconds <= 0) return;
  int64_t soft = 0, hard = 0;
  if (plat_get_cpu_limit(&soft, &hard) != 0) {
    gen_fatal(1, "could not query information of job object: %d", errno);
    return;
  }
  // The hard limit a second later ends a process that ignores SIGXCPU.
  int64_t want = seconds;
  int64_t new_hard = want + 1 < hard ? want + 1 : hard;
  int64_t new_soft = want < soft ? want : soft;
  if (new_soft > new_hard) new_soft = new_hard;
  if (plat_set_cpu_limit(new_soft, new_hard) != 0) gen_fatal(1, "could not set information of job object: %d", errno);
}

int gen_system_run(const char *command_line, const char *flags) {
  const bool quiet = flags && strchr(flags, 'q');
  int argc = 0;
  char **argv = gen_process_internal::split_command_line(command_line, &argc);
  if (!argv || argc == 0 || !argv[0][0]) {
    gen_process_internal::free_vector(argv);
    errno = EINVAL;
    return -1;
  }
  // What the caller has buffered goes out before the child writes.
  fflush(stdout);
  fflush(stderr);
  int32_t pid = plat_spawn(argv, quiet ? 1 : 0);
  int err = errno;
  gen_process_internal::free_vector(argv);
  if (pid < 0) {
    errno = err;
    return -1;
  }
  return plat_wait_exit(pid);
}

int gen_system_run_default(const char *command_line) { return gen_system_run(command_line, ""); }

char *gen_quote_arg(const char *argument) {
  if (!argument) return nullptr;
  Text t;
  t.push('"');
  for (const char *p = argument; *p;) {
    if (*p == '\\') {
      size_t n = 0;
      while (p[n] == '\\') ++n;
      if (p[n] == '"') {
        t.repeat('\\', 2 * n + 1);
        t.push('"');
        p += n + 1;
      } else if (p[n] == '\0') {
        // The closing quote follows: these backslashes stand before it.
        t.repeat('\\', 2 * n);
        p += n;
      } else {
        t.repeat('\\', n);
        p += n;
      }
      continue;
    }
    if (*p == '"') {
      t.push('\\');
      t.push('"');
      ++p;
      continue;
    }
    t.push(*p++);
  }
  t.push('"');
  return t.take();
}

int gen_execvp_quoted(const char *program, char *const argv[]) {
  plat_execvp(program, argv);
  return -1;
}

void *gen_identity(void *x) { return x; }
int gen_zero(void) { return 0; }

}  // extern "C"
