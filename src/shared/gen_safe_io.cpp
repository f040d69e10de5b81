// Reporting stream I/O and truncation.
#include "shared/gen_safe_io.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "platform/file.h"
#include "platform/io.h"
#include "platform/path.h"
#include "shared/gen_file.h"
#include "shared/genout.h"
#include "shared/indgen.h"

namespace {

// Runs right after the failing call, because gen_perror appends the text of errno and any call in
// between could replace it.
void report_read(const char *name) {
  if (name)
    gen_perror("Error reading from '%s'", name);
  else
    gen_perror("Error reading from file");
}

void report_write(const char *name) {
  if (name)
    gen_perror("Error writing to '%s'", name);
  else
    gen_perror("Error writing to file");
}

}  // namespace

extern "C" {

// Only a result of zero elements is reported. A short read passes silently: asking for 10 and
// getting 7 returns 7 without a message, so the caller has to compare the counts.
int32_t gen_safe_fread(const char *name, void *buffer, int32_t size, int32_t count, FILE *stream) {
  if (!buffer) {
    gen_error("internal: null buffer passed to gen_safe_fread");
    return -1;
  }
  size_t got = 0;
  if (!stream) {
    errno = EBADF;
  } else if (size > 0 && count > 0) {
    // Both values are positive here; a negative one cast to size_t would become an enormous
    // request.
    got = fread(buffer, static_cast<size_t>(size), static_cast<size_t>(count), stream);
  }
  if (got == 0) report_read(name);
  return static_cast<int32_t>(got);
}

void *gen_safe_fread_alloc(const char *name, FILE *stream, void *buffer, int32_t size) {
  if (!buffer) {
    // Checked before the allocation, since a negative size would turn into a huge unsigned one.
    if (size <= 0) return nullptr;
    buffer = gen_calloc_hook(static_cast<uint64_t>(size), 1);
    if (!buffer) return nullptr;
  }
  size_t got = 0;
  if (!stream)
    errno = EBADF;
  else if (size > 0)
    got = fread(buffer, static_cast<size_t>(size), 1, stream);
  // The read asks for a single element of size bytes, so got is 0 or 1: with 60 bytes left and a
  // size of 100 it is 0 and gets reported. The buffer is returned all the same, so the result does
  // not tell the caller that the read failed.
  if (got == 0) report_read(name);
  return buffer;
}

int32_t gen_safe_fwrite(const char *name, const void *data, int32_t size, int32_t count, FILE *stream) {
  // Nothing to write counts as done before the stream is looked at, so even a NULL stream goes
  // unreported.
  if (count <= 0 || size <= 0) return 0;
  size_t put = 0;
  if (!stream || !data)
    errno = stream ? EINVAL : EBADF;
  else
    put = fwrite(data, static_cast<size_t>(size), static_cast<size_t>(count), stream);
  // Stricter than the read side: any shortfall is reported, so 7 of 10 elements prints the message
  // and returns 7.
  if (put < static_cast<size_t>(count)) report_write(name);
  return static_cast<int32_t>(put);
}

int64_t gen_safe_fread64(const char *name, void *buffer, uint64_t size, uint64_t count, FILE *stream) {
  if (!buffer) {
    gen_error("internal: null buffer passed to gen_safe_fread64");
    return -1;
  }
  // errno is cleared so that an end of file is not reported with the text
  // of some earlier failure.
  errno = 0;
  size_t got = 0;
  if (stream) {
    got = fread(buffer, static_cast<size_t>(size), static_cast<size_t>(count), stream);
  } else {
    errno = EBADF;
  }
  if (got == 0) report_read(name);
  return static_cast<int64_t>(got);
}

int64_t gen_safe_fwrite64(const char *name, const void *data, uint64_t size, uint64_t count, FILE *stream) {
  size_t put = 0;
  if (count == 0) return 0;
  // Cleared so that a short write which sets no errno is not explained by an older failure.
  errno = 0;
  if (stream && data) {
    put = fwrite(data, static_cast<size_t>(size), static_cast<size_t>(count), stream);
  } else {
    errno = stream ? EINVAL : EBADF;
  }
  if (put < count) report_write(name);
  return static_cast<int64_t>(put);
}

int gen_safe_fclose(const char *name, const char *description, FILE *stream) {
  char *text;
  if (description && name)
    text = gen_format_alloc("%s '%s'", description, name);
  else
    text = gen_format_alloc("%s", description ? description : name ? name : "file");
  int rc;
  if (!stream) {
    gen_error("Attempt to close NULL file %s", text);
    rc = -1;
  } else {
    // The stream is gone after fclose even when it fails, so the caller must not use or close it
    // again.
    rc = fclose(stream);
    if (rc != 0) gen_perror("Error closing %s", text);
  }
  free(text);
  return rc;
}

int gen_safe_fseek(const char *name, FILE *stream, int32_t offset, int origin) {
  // The comma expression sets errno and yields -1, which sends a NULL stream down the same exit
  // path as a failed seek.
  int rc = stream ? fseek(stream, offset, origin) : (errno = EBADF, -1);
  if (rc < 0) {
    if (name)
      gen_perror_exit(1, "seek failed to %d in '%s'", offset, name);
    else
      gen_perror_exit(1, "seek failed to %d in file", offset);
  }
  return rc;
}

int gen_safe_fseek64(const char *name, FILE *stream, int64_t offset, int origin) {
  int rc = stream ? gen_fseek64(stream, offset, origin) : (errno = EBADF, -1);
  if (rc != 0) {
    // The library engine reads a plain l as 32 bits: 64-bit values take ll.
    unsigned long long shown = static_cast<unsigned long long>(offset);
    // A negative offset shows as its two's complement: -1 prints as 0xffffffffffffffff.
    if (name)
      gen_perror_exit(1, "seek failed to 0x%llx in '%s'", shown, name);
    else
      gen_perror_exit(1, "seek failed to 0x%llx in file", shown);
  }
  return rc;
}

FILE *gen_fopen_or_exit(const char *path, const char *description, const char *mode) {
  // The first of r, w or a in the mode picks the word: "rb" gives "input", "ab" gives "output",
  // and a NULL mode gives "input".
  const char *letter = mode ? strpbrk(mode, "rwa") : nullptr;
  const char *word = letter && *letter != 'r' ? "output" : "input";
  FILE *f = nullptr;
  // Tested before opening, because a POSIX fopen can open a directory for reading and fail only at
  // the first read.
  if (gen_isdir(path) == 1) {
    errno = EISDIR;
  } else {
    f = gen_fopen(path, mode);
    if (f && letter && *letter == 'a' && gen_fseek64(f, 0, SEEK_END) != 0) {
      // Saved over fclose, which may overwrite the errno of the seek that the exit message needs.
      int err = errno;
      fclose(f);
      f = nullptr;
      errno = err;
    }
  }
  if (!f) {
    const char *shown = path ? path : "(null)";
    if (description)
      gen_perror_exit(1, "Unable to open %s '%s' for %s", description, shown, word);
    else
      gen_perror_exit(1, "Unable to open %s for %s", shown, word);
  }
  return f;
}

int gen_truncate(const char *path, int32_t size) {
  // No create flag is passed, so a missing file is an error and not a new file.
  int fd = gen_open_plain(path, PLAT_O_RDWR | PLAT_O_BINARY, 0);
  if (fd < 0) return -1;
  int rc = gen_ftruncate(fd, size);
  // Closing may change errno, and the caller should see the one left by the truncation.
  int err = errno;
  plat_close(fd);
  errno = err;
  return rc;
}

int gen_ftruncate(int fd, int32_t size) { return plat_ftruncate(fd, size); }

}  // extern "C"
