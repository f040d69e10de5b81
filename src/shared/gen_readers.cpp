// Line and file readers: lines, words and whole lines from streams, whole
// files, marker-file lines, word splitting, the archive and ELF probes,
// line counts, appending to a file and copying a file to a stream.
#include "shared/gen_readers.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>

#include "platform/io.h"
#include "platform/path.h"
#include "shared/gen_file.h"
#include "shared/gen_path.h"
#include "shared/gen_string.h"
#include "shared/gen_vpath.h"
#include "shared/genout.h"
#include "shared/indgen.h"

namespace {

// Growth of the line buffer: 248 from nothing, else twice plus 8.
constexpr int kLineFirst = 248;
// Growth of the word buffer, always by the same step.
constexpr int kWordStep = 250;
// Copying moves blocks of this size.
constexpr int kCopyBlock = 8192;
// Whole-file reads ask for at most this many bytes at a time, so a count
// always fits the signed 32-bit result of gen_read.
constexpr int64_t kReadChunk = int64_t{1} << 30;

// Capacity growth that stops at INT_MAX; a buffer that cannot grow any
// further is exhausted memory.
int grown(int capacity, int step, bool geometric) {
  int64_t next = geometric ? (capacity == 0 ? kLineFirst : int64_t{capacity} * 2 + 8) : int64_t{capacity} + step;
  if (next > INT_MAX) {
    if (capacity == INT_MAX) gen_out_of_memory(static_cast<uint64_t>(INT_MAX) + 1);
    next = INT_MAX;
  }
  return static_cast<int>(next);
}

void grow(char **buffer, int *capacity, int step, bool geometric) {
  *capacity = grown(*capacity, step, geometric);
  *buffer = static_cast<char *>(gen_realloc_hook(*buffer, *capacity));
}

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }
// White space in the C library's sense (the C locale), VT included.
bool is_c_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int open_flags(bool text) { return PLAT_O_RDONLY | (text ? PLAT_O_TEXT : PLAT_O_BINARY); }

// Reads up to size bytes from fd into buffer; the count read, or -1 when a
// read fails. Interrupted reads are repeated.
int64_t read_fully(int fd, char *buffer, int64_t size) {
  int64_t got = 0;
  while (got < size) {
    int64_t want = size - got < kReadChunk ? size - got : kReadChunk;
    int32_t n = gen_read(fd, buffer + got, static_cast<uint64_t>(want));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += n;
  }
  return got;
}

// The whole file through the view path: 0 with a new buffer of size + 1
// bytes and the count read, else -1 with errno.
int load(const char *path, bool text, char **data, int64_t *count) {
  *data = nullptr;
  *count = 0;
  int64_t size = gen_vfilesize(path);
  if (size < 0) return -1;
  int fd = V_open(path, open_flags(text), 0);
  if (fd < 0) return -1;
  char *buf = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(size) + 1, 1));
  int64_t got = read_fully(fd, buf, size);
  int err = errno;
  plat_close(fd);
  if (got < 0) {
    gen_free_hook(buf);
    errno = err;
    return -1;
  }
  // A file that shrank since its size was taken ends where the read ended.
  buf[got] = '\0';
  *data = buf;
  *count = got;
  return 0;
}

char *read_whole_file(const char *path, bool text) {
  char *data;
  int64_t count;
  if (load(path, text, &data, &count) != 0) {
    gen_fatal(1, "Cannot open file '%s'\n", path ? path : "(null)");
    return nullptr;
  }
  return data;
}

int copy_to_stream(const char *path, FILE *stream, bool text) {
  if (!stream) {
    errno = EINVAL;
    return -1;
  }
  int fd = V_open(path, open_flags(text), 0);
  if (fd < 0) return -1;
  char block[kCopyBlock];
  int result = 0;
  for (;;) {
    int32_t n = gen_read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A read error is no clean end: the stream holds part of the file.
      result = -1;
      break;
    }
    if (n == 0) break;
    if (fwrite(block, 1, static_cast<size_t>(n), stream) != static_cast<size_t>(n)) {
      int err = errno;
      plat_close(fd);
      errno = err;
      return -1;
    }
  }
  int err = errno;
  if (fflush(stream) != 0 && result == 0) {
    result = -1;
    err = errno;
  }
  plat_close(fd);
  errno = err;
  return result;
}

bool starts_with(const unsigned char *data, size_t n, const char *magic) {
  size_t m = strlen(magic);
  return n >= m && memcmp(data, magic, m) == 0;
}

}  // namespace

extern "C" {

// ---- Lines and words from a stream ----

char *gen_read_line(FILE *stream, char **buffer, int *capacity) {
  if (!stream || !buffer || !capacity) return nullptr;
  int len = 0;
  int last;
  for (;;) {
    int c = getc(stream);
    last = c;
    if (c == EOF || c == '\n') break;
    if (c == '\r') {
      // CR LF is one line end; a lone CR ends the line by itself and what
      // follows it belongs to the next line.
      int d = getc(stream);
      last = d;
      if (d != '\n' && d != EOF && ungetc(d, stream) == EOF) return nullptr;
      break;
    }
    if (*capacity - len <= 1) grow(buffer, capacity, 0, true);
    (*buffer)[len++] = static_cast<char>(c);
  }
  if (len == 0 && last == EOF) return nullptr;
  if (!*buffer || *capacity < 1) {
    // An empty line read into an empty buffer still needs room for its NUL.
    *capacity = grown(*capacity, kLineFirst, false);
    gen_free_hook(*buffer);
    *buffer = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(*capacity), 1));
  }
  (*buffer)[len] = '\0';
  return *buffer;
}

char *gen_read_trimmed_line(FILE *stream, char **buffer, int *capacity, int skip_empty, int strip_comments) {
  for (;;) {
    char *line = gen_read_line(stream, buffer, capacity);
    if (!line) return nullptr;
    while (is_space_or_tab(*line)) ++line;
    if (strip_comments) {
      char *hash = strchr(line, '#');
      if (hash) *hash = '\0';
    }
    size_t n = strlen(line);
    while (n > 0 && is_space_or_tab(line[n - 1])) line[--n] = '\0';
    if (skip_empty && n == 0) continue;
    return line;
  }
}

char *gen_read_word(FILE *stream, char **buffer, int *capacity) {
  if (!stream || !buffer || !capacity) return nullptr;
  int c;
  do {
    c = getc(stream);
  } while (c != EOF && gen_isspace(c));
  if (c == EOF) return nullptr;
  int len = 0;
  // The white-space character that ends the word is consumed with it.
  while (c != EOF && !gen_isspace(c)) {
    if (len >= *capacity) grow(buffer, capacity, kWordStep, false);
    (*buffer)[len++] = static_cast<char>(c);
    c = getc(stream);
  }
  if (len >= *capacity) grow(buffer, capacity, kWordStep, false);
  (*buffer)[len] = '\0';
  return *buffer;
}

char *gen_read_whole_line(FILE *stream) {
  if (!stream) return nullptr;
  int64_t size = 1;
  char *buf = static_cast<char *>(gen_calloc_hook(1, 1));
  int64_t pos = 0;
  for (;;) {
    size = size == 1 ? 2048 : size * 2;
    if (size > INT_MAX) gen_out_of_memory(static_cast<uint64_t>(size));
    buf = static_cast<char *>(gen_realloc_hook(buf, size));
    // fgets writes its NUL into the last byte when it fills the buffer, so
    // the byte before it tells whether the line went on.
    buf[size - 2] = '\0';
    if (!fgets(buf + pos, static_cast<int>(size - pos), stream)) {
      buf[pos] = '\0';
      break;
    }
    if (buf[size - 2] == '\0' || buf[size - 2] == '\n') break;
    pos = size - 1;
  }
  return buf;
}

// ---- Probes ----

int gen_archive_kind(FILE *stream, const char *name) {
  if (!stream) return GEN_ARCHIVE_NONE;
  static const char *const kMagics[] = {"!<arch>\n", "<aiaff>\n", "!<elfa>\n", "!<arch64>\n"};
  static const int kKinds[] = {GEN_ARCHIVE_AR, GEN_ARCHIVE_AIAFF, GEN_ARCHIVE_ELFA, GEN_ARCHIVE_AR64};
  static const char *const kDamaged[] = {"!<arch>\r\n", "!<elfa>\r\n", "<aiaff>\r\n", "!<arch64>\r\n"};

  int64_t pos = gen_ftell64(stream);
  unsigned char data[12] = {0};
  size_t n = fread(data, 1, 11, stream);
  data[n] = '\0';

  int kind = GEN_ARCHIVE_NONE;
  bool archive_like = false;
  for (const char *magic : kMagics)
    if (n >= 4 && memcmp(data, magic, 4) == 0) archive_like = true;
  if (archive_like) {
    kind = GEN_ARCHIVE_UNKNOWN;
    for (size_t i = 0; i < 4 && kind == GEN_ARCHIVE_UNKNOWN; ++i)
      if (starts_with(data, n, kMagics[i])) kind = kKinds[i];
    for (size_t i = 0; i < 4 && kind == GEN_ARCHIVE_UNKNOWN; ++i) {
      if (starts_with(data, n, kDamaged[i])) {
        gen_error(
            "archive file '%s' has had carriage-returns (\\r)\n\tinserted before new-lines (\\n) and is "
            "unusable.\n\tNOTE: This can be caused by some Windows archive managers, which\n\tcan corrupt "
            "binary files unless automatic CR/LF conversion is\n\texplicitly disabled.\n",
            name ? name : "<unknown>");
        kind = GEN_ARCHIVE_DAMAGED;
      }
    }
  }
  // Putting the position back is all that can be done; a stream that cannot
  // seek back has answered already.
  if (pos >= 0) (void)gen_fseek64(stream, pos, SEEK_SET);
  return kind;
}

int gen_is_elf_stream(FILE *stream) {
  if (!stream) return 0;
  int64_t pos = gen_ftell64(stream);
  unsigned char data[4];
  size_t n = fread(data, 1, 4, stream);
  if (pos >= 0) (void)gen_fseek64(stream, pos, SEEK_SET);
  return n == 4 && data[0] == 0x7F && data[1] == 'E' && data[2] == 'L' && data[3] == 'F' ? 1 : 0;
}

// ---- Whole files ----

int gen_count_lines(const char *path) {
  FILE *f = V_fopen(path, "rt");
  if (!f) return 0;
  int lines = 0;
  int last = EOF;
  for (int c; (c = getc(f)) != EOF; last = c)
    if (c == '\n') ++lines;
  fclose(f);
  if (last != EOF && last != '\n') ++lines;
  return lines;
}

int gen_read_file_into(const char *path, void *buffer, int n) {
  if (!buffer || n < 0) {
    errno = EINVAL;
    return -1;
  }
  int fd = V_open(path, open_flags(false), 0);
  if (fd < 0) return fd;
  int64_t got = read_fully(fd, static_cast<char *>(buffer), n);
  int err = errno;
  plat_close(fd);
  errno = err;
  return static_cast<int>(got);
}

char *gen_read_file(const char *path) { return read_whole_file(path, false); }

char *gen_read_text_file(const char *path) { return read_whole_file(path, true); }

int gen_load_file(const char *path, char **data, int64_t *size) {
  if (size) *size = 0;
  if (!data) {
    errno = EINVAL;
    return -1;
  }
  int64_t count;
  if (load(path, false, data, &count) != 0) return -1;
  if (size) *size = count;
  return 0;
}

char *gen_read_first_line(const char *path) {
  FILE *f = V_fopen(path, "rt");
  if (!f) return nullptr;
  char *buffer = nullptr;
  int capacity = 0;
  char *line = gen_read_line(f, &buffer, &capacity);
  fclose(f);
  if (!line) {
    gen_free_hook(buffer);
    return nullptr;
  }
  return line;
}

char *gen_read_file_line(const char *dir, const char *name1, const char *name2, const char *dflt) {
  char *path = gen_pathjoin3(dir, name1, name2);
  char *line = path ? gen_read_first_line(path) : nullptr;
  gen_free_hook(path);
  return line ? line : gen_strdup(dflt);
}

// ---- Words of a text ----

char **gen_split_blanks(const char *text, int *count) {
  if (count) *count = 0;
  if (!text || !*text) return nullptr;
  int words = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p;) {
    while (*p && is_c_space(*p)) ++p;
    if (!*p) break;
    ++words;
    while (*p && !is_c_space(*p)) ++p;
  }
  char **array = static_cast<char **>(gen_calloc_hook(static_cast<uint64_t>(words) + 2, sizeof(char *)));
  int i = 0;
  for (const char *p = text; *p;) {
    while (*p && is_c_space(static_cast<unsigned char>(*p))) ++p;
    if (!*p) break;
    const char *start = p;
    while (*p && !is_c_space(static_cast<unsigned char>(*p))) ++p;
    array[i++] = gen_strndup(start, p - start);
  }
  if (count) *count = words;
  return array;
}

char **gen_read_words(const char *path, int *count) {
  if (count) *count = 0;
  if (!path) return nullptr;
  char *data;
  if (gen_load_file(path, &data, nullptr) != 0) return nullptr;
  char **words = gen_split_blanks(data, count);
  gen_free_hook(data);
  return words;
}

void gen_free_strings(char **array, int n) {
  if (!array) return;
  for (int i = 0; i < n; ++i) gen_free_hook(array[i]);
  gen_free_hook(array);
}

// ---- Writing ----

int gen_append_to_file(const char *path, const char *format, ...) {
  FILE *f = V_fopen(path, "at");
  if (!f) return -1;
  int written = 0;
  if (format) {
    va_list args;
    va_start(args, format);
    written = vfprintf(f, format, args);
    va_end(args);
  }
  int closed = fclose(f);
  return written < 0 || closed != 0 ? -1 : 0;
}

int gen_copy_file_to_stream(const char *path, FILE *stream) { return copy_to_stream(path, stream, false); }

int gen_copy_text_file_to_stream(const char *path, FILE *stream) { return copy_to_stream(path, stream, true); }

}  // extern "C"
