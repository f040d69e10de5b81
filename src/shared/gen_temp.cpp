// Temporary files: the temporary directory, free names for files and
// directories, and exclusive creation.
#include "shared/gen_temp.h"

#include <cerrno>
#include <cstring>

#include "platform/crt_mem.h"
#include "platform/fs_temp.h"
#include "platform/io.h"
#include "platform/path.h"
#include "platform/process.h"
#include "shared/gen_file.h"
#include "shared/gen_hex.h"
#include "shared/gen_path.h"
#include "shared/gen_string.h"
#include "shared/gen_vpath.h"
#include "shared/indgen.h"

namespace {

const char kDigits32[] = "0123456789abcdefghijklmnopqrstuv";
const char kTemplate[] = "qz_XXXXXXXxxxx.yyy";
const int32_t kCounterMax = 0xFFFFF;
// Four counter digits and the '.' behind them.
const size_t kCounterRoom = 5;

int32_t g_counter = 0;
// Directory of the second name, set by gen_tmpname_pair for the one search
// it starts.
const char *g_alternate = nullptr;

// The temporary-directory cache: the last text chosen, and whether it is a
// copy of a caller's fallback that this code owns.
const char *g_tmpdir = nullptr;
bool g_tmpdir_owned = false;

const char *skip_dot(const char *suffix) {
  if (!suffix) return "";
  return suffix[0] == '.' ? suffix + 1 : suffix;
}

// Offset of the base name in a joined path.
size_t base_offset(const char *path) {
  size_t at = 0;
  for (size_t i = 0; path[i]; ++i)
    if (path[i] == '/' || path[i] == '\\' || path[i] == ':') at = i + 1;
  return at;
}

int32_t next_counter() {
  if (++g_counter > kCounterMax) g_counter = 1;
  return g_counter;
}

// Writes the counter's digits without leading zeros, then '.', at p.
void write_counter(char *p, int32_t value) {
  bool started = false;
  for (int shift = 15; shift >= 0; shift -= 5) {
    int digit = (value >> shift) & 31;
    if (digit == 0 && !started && shift != 0) continue;
    started = true;
    *p++ = kDigits32[digit];
  }
  *p++ = '.';
  *p = '\0';
}

// One candidate name: the directory's part and its generated tail.
struct Candidate {
  char *text = nullptr;  // gen_calloc_hook, room for the longest tail
  size_t fixed = 0;      // where the counter digits go
  size_t longest = 0;    // the longest length the text can reach
};

// Sets up a candidate from a joined path. In the generated form the pid
// digits follow "qz_" and the counter follows them; in the builder form the
// first text is kept as it is and the counter replaces the base name.
bool make_candidate(char *joined, bool builder, int32_t pid, Candidate *c) {
  if (!joined) return false;
  size_t len = strlen(joined);
  size_t base = base_offset(joined);
  if (builder) {
    c->fixed = base;
  } else {
    // The template is the joined path's base name, so "qz_" starts it.
    if (len - base < sizeof kTemplate - 1) {
      gen_free_hook(joined);
      return false;
    }
    for (int i = 0, shift = 30; shift >= 0; ++i, shift -= 5) joined[base + 3 + i] = kDigits32[(pid >> shift) & 31];
    c->fixed = base + 10;
  }
  // The generated form ends with the counter; the builder form may start
  // with a text longer than any counter.
  size_t tail_end = c->fixed + kCounterRoom;
  c->longest = builder && len > tail_end ? len : tail_end;
  c->text = static_cast<char *>(gen_calloc_hook((len > c->longest ? len : c->longest) + 1, 1));
  memcpy(c->text, joined, len);
  gen_free_hook(joined);
  return true;
}

// The joined base of a search: the builder value with '.' behind it, or the
// template.
char *join_base(const char *dir, const char *builder) {
  if (!builder) return gen_pathcat(dir, kTemplate);
  char *joined = gen_pathcat(dir, builder);
  if (!joined) return nullptr;
  size_t n = strlen(joined);
  if (n == 0 || joined[n - 1] != '.') joined = gen_strappend(joined, ".");
  return joined;
}

// One name wanted by a search.
struct Slot {
  char *out = nullptr;
  size_t cap = 0;
  const char *suffix = "";
  bool wanted = false;
  bool accepted = false;
};

// Writes candidate + suffix into the slot and tests it: 1 taken, 0 free,
// -1 when the name cannot be examined.
int compose_and_test(Slot *s, const Candidate &c) {
  size_t n = strlen(c.text);
  memcpy(s->out, c.text, n);
  strcpy(s->out + n, s->suffix);
  return plat_entry_exists(s->out);
}

// The search of gen_tmpname_in, with the capacity of every caller buffer.
char *tmpname_search(const char *directory, Slot slots[3]) {
  const char *alternate = g_alternate;
  const char *builder = gen_getenv("BUILDER_TEMPORARY_NAME", nullptr);
  int32_t pid = plat_getpid();
  Candidate base, alt;
  char *result = nullptr;
  bool allocated = false;

  if (!make_candidate(join_base(directory, builder), builder != nullptr, pid, &base)) goto done;
  if (!make_candidate(join_base(alternate ? alternate : directory, builder), builder != nullptr, pid, &alt)) goto done;

  // Refuse up front a name that could outgrow its buffer.
  for (int i = 0; i < 3; ++i) {
    if (!slots[i].wanted) continue;
    const Candidate &c = i == 1 ? alt : base;
    size_t need = c.longest + strlen(slots[i].suffix) + 1;
    if (i == 0 && !slots[0].out) {
      size_t given = strlen(base.text) + strlen(slots[0].suffix) + 5;
      slots[0].cap = need > given ? need : given;
      slots[0].out = static_cast<char *>(plat_malloc(slots[0].cap));
      if (!slots[0].out) goto done;
      allocated = true;
    }
    if (need > slots[i].cap) {
      errno = ENAMETOOLONG;
      goto done;
    }
  }

  {
    // The builder form tries its own text first, unchanged.
    bool generate = builder == nullptr;
    int32_t candidates = 0;
    for (;;) {
      if (generate) {
        if (candidates == kCounterMax) break;
        ++candidates;
        int32_t value = next_counter();
        write_counter(base.text + base.fixed, value);
        write_counter(alt.text + alt.fixed, value);
      }
      generate = true;
      bool all_free = true;
      for (int i = 0; i < 3 && all_free; ++i) {
        Slot &s = slots[i];
        if (!s.wanted || (i < 2 && s.accepted)) continue;
        int taken = compose_and_test(&s, i == 1 ? alt : base);
        if (taken < 0) goto done;
        if (taken) {
          all_free = false;
          // A pair is one base name in two directories: a taken twin
          // takes the first name's acceptance with it.
          if (i == 1 && alternate) slots[0].accepted = false;
        } else if (i < 2) {
          s.accepted = true;
        }
      }
      if (all_free) break;
    }
    if (slots[0].accepted) result = slots[0].out;
  }

done:
  gen_free_hook(base.text);
  gen_free_hook(alt.text);
  g_alternate = nullptr;
  if (!result && allocated) {
    int err = errno;
    plat_free(slots[0].out);
    errno = err;
  }
  return result;
}

// True when name is a directory that can be read (through the view path).
bool readable_dir(const char *name) { return V_access(name, PLAT_R_OK) == 0 && gen_isdir(name) == 1; }

// The counting characters of a temporary directory: a..z, then 0..9.
char next_count_char(char c) { return c == 'z' ? '0' : static_cast<char>(c + 1); }

}  // namespace

namespace gen_temp_internal {
int32_t counter() { return g_counter; }
void set_counter(int32_t value) { g_counter = value; }
void reset() {
  g_counter = 0;
  g_alternate = nullptr;
  if (g_tmpdir_owned) gen_free_hook(const_cast<char *>(g_tmpdir));
  g_tmpdir_owned = false;
  g_tmpdir = nullptr;
}
}  // namespace gen_temp_internal

extern "C" {

gen_tmpdir_fn gen_tmpdir_hook = gen_gettmpdir;

const char *gen_gettmpdir(const char *fallback) {
  if (g_tmpdir && !fallback) return g_tmpdir;
  if (g_tmpdir_owned) {
    g_tmpdir_owned = false;
    gen_free_hook(const_cast<char *>(g_tmpdir));
  }
  g_tmpdir = nullptr;
  // TMP and TEMP are the variables of the platform the system was designed
  // for; TMPDIR is where the host operating system keeps the same fact.
  // Their texts belong to the environment and are kept as they are.
  static const char *const kVariables[] = {"TMP", "TEMP", "TMPDIR"};
  for (const char *name : kVariables) {
    const char *value = gen_getenv(name, nullptr);
    if (value && readable_dir(value)) return g_tmpdir = value;
  }
  if (fallback && readable_dir(fallback)) {
    g_tmpdir_owned = true;
    return g_tmpdir = gen_strdup(fallback);
  }
  if (readable_dir("/tmp")) return g_tmpdir = "/tmp";
  return g_tmpdir = gen_curdir_name();
}

char *gen_tmpname_in(const char *directory, char *out1, const char *suffix1, char *out2, const char *suffix2,
                     char *out3, const char *suffix3) {
  Slot slots[3];
  slots[0] = Slot{out1, GEN_TMPNAME_MAX, skip_dot(suffix1), true, false};
  slots[1] = Slot{out2, GEN_TMPNAME_MAX, skip_dot(suffix2), out2 != nullptr, false};
  slots[2] = Slot{out3, GEN_TMPNAME_MAX, skip_dot(suffix3), out3 != nullptr, false};
  return tmpname_search(directory, slots);
}

char *gen_tmpnames(const char *preferred, char *out1, const char *suffix1, char *out2, const char *suffix2, char *out3,
                   const char *suffix3) {
  return gen_tmpname_in(gen_tmpdir_hook(preferred), out1, suffix1, out2, suffix2, out3, suffix3);
}

char *gen_tmpname(const char *preferred, char *out1, const char *suffix) {
  return gen_tmpnames(preferred, out1, suffix, nullptr, nullptr, nullptr, nullptr);
}

char *gen_tmpname_pair(const char *preferred, char *out1, const char *suffix1, const char *second_directory,
                       const char *suffix2) {
  char twin[GEN_TMPNAME_MAX];
  g_alternate = second_directory;
  return gen_tmpnames(preferred, out1, suffix1, twin, suffix2, nullptr, nullptr);
}

char *gen_tmpname_near(const char *file, const char *suffix) {
  if (!file) return gen_tmpnames(nullptr, nullptr, suffix, nullptr, nullptr, nullptr, nullptr);
  char *dir = gen_dirname(file);
  char *name = gen_tmpname_in(dir, nullptr, suffix, nullptr, nullptr, nullptr, nullptr);
  gen_free_hook(dir);
  return name;
}

char *gen_tmpdir_name(const char *preferred) {
  char leaf[16];
  unsigned low = static_cast<unsigned>(plat_getpid()) & 0xFFFFu;
  leaf[0] = 'q';
  leaf[1] = 'z';
  for (int i = 0; i < 4; ++i) leaf[2 + i] = gen_hex_digit(low >> (12 - 4 * i), true);
  leaf[6] = 'a';
  leaf[7] = 'a';
  leaf[8] = '\0';
  char *name = gen_pathcat(gen_tmpdir_hook(preferred), leaf);
  if (!name) return nullptr;
  size_t len = strlen(name);
  char *last = name + len - 1;
  char *before = last - 1;
  for (;;) {
    int exists = plat_entry_exists(name);
    if (exists == 0) return name;
    if (exists < 0) break;
    if (*last != '9') {
      *last = next_count_char(*last);
      continue;
    }
    *last = 'a';
    if (*before == '9') break;
    *before = next_count_char(*before);
  }
  gen_free_hook(name);
  return nullptr;
}

char *gen_mktmpdir(const char *preferred, int mode) {
  // A name found free may be taken before the directory is made; the next
  // search then finds it taken and goes on behind it.
  for (int tries = 0; tries < 36 * 36; ++tries) {
    char *name = gen_tmpdir_name(preferred);
    if (!name) return nullptr;
    if (gen_mkdir_raw(name, mode ? mode : 0700) == 0) return name;
    int err = errno;
    gen_free_hook(name);
    if (err != EEXIST) {
      errno = err;
      return nullptr;
    }
  }
  errno = EEXIST;
  return nullptr;
}

int gen_create_new_file(const char *path, int mode) {
  if (!path || !*path) {
    errno = EINVAL;
    return -1;
  }
  int fd;
  do {
    fd = plat_create_new(path, mode ? mode : 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

char *gen_tmpfile_near(const char *file, const char *suffix, int *fd_out) {
  if (!fd_out) {
    errno = EINVAL;
    return nullptr;
  }
  *fd_out = -1;
  // Every attempt takes a new counter value, so a name planted by someone
  // else only moves the search on.
  for (int tries = 0; tries < 100; ++tries) {
    char *name = gen_tmpname_near(file, suffix);
    if (!name) return nullptr;
    int fd = gen_create_new_file(name, 0600);
    if (fd >= 0) {
      *fd_out = fd;
      return name;
    }
    int err = errno;
    plat_free(name);
    if (err != EEXIST) {
      errno = err;
      return nullptr;
    }
  }
  errno = EEXIST;
  return nullptr;
}

int gen_mkstemp(char *tmpl) {
  if (!tmpl) {
    errno = EINVAL;
    return -1;
  }
  size_t len = strlen(tmpl);
  size_t xs = 0;
  while (xs < len && tmpl[len - 1 - xs] == 'X') ++xs;
  if (xs == 0) {
    errno = EINVAL;
    return -1;
  }
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  char *first = gen_strdup(tmpl);
  int fd = -1;
  for (int attempt = 0; attempt < 3; ++attempt) {
    unsigned char noise[64];
    bool filled = true;
    for (size_t done = 0; done < xs && filled; done += sizeof noise) {
      size_t n = xs - done < sizeof noise ? xs - done : sizeof noise;
      if (plat_random_bytes(noise, n) != 0) {
        filled = false;
        break;
      }
      for (size_t i = 0; i < n; ++i) tmpl[len - xs + done + i] = kChars[noise[i] % (sizeof kChars - 1)];
    }
    if (!filled) {
      memcpy(tmpl, first, len);
      break;
    }
    fd = gen_create_new_file(tmpl, 0600);
    if (fd >= 0) break;
    int err = errno;
    memcpy(tmpl, first, len);
    errno = err;
  }
  int err = errno;
  gen_free_hook(first);
  errno = err;
  return fd;
}

FILE *gen_mkstemp_stream(char *tmpl, const char *mode) {
  int fd = gen_mkstemp(tmpl);
  if (fd < 0) return nullptr;
  FILE *f = plat_stream_from_fd(fd, mode ? mode : "w+b");
  if (!f) {
    int err = errno;
    plat_close(fd);
    plat_remove(tmpl);
    errno = err;
  }
  return f;
}

}  // extern "C"
