// The file calls of the temporary-file, stream and process helpers, in one
// place: a directory test, opening a stream by name, 64-bit seeks, one-level
// directory creation, reading a whole file and the program directory. They
// go straight to the platform layer (no view path), with the interrupted
// open repeated as every opening call of the library does.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/fs_temp.h"
#include "platform/io.h"
#include "platform/path.h"
#include "shared/gen_path.h"
#include "shared/indgen.h"

namespace gen_fs_bridge {

// 1 directory, 0 not or missing, -1 for NULL or an empty name.
inline int isdir(const char *name) {
  if (!name || !*name) return -1;
  return plat_is_directory(name) == 1 ? 1 : 0;
}

// 0 when name is a directory that can be read, else -1.
inline int readable_dir(const char *name) {
  if (!name || !*name) return -1;
  if (plat_access_mode(name, PLAT_ACCESS_READ) != 0) return -1;
  return isdir(name) == 1 ? 0 : -1;
}

// A stream on name; an open interrupted by a signal is repeated up to ten
// times. The descriptor is not inherited by child processes.
inline FILE *fopen(const char *name, const char *mode) {
  if (!name) {
    errno = EINVAL;
    return nullptr;
  }
  FILE *f = nullptr;
  for (int i = 0; i <= 10; ++i) {
    errno = 0;
    f = plat_stream_open(name, mode);
    if (f || errno != EINTR) break;
  }
  return f;
}

inline int fseek64(FILE *stream, int64_t offset, int origin) { return plat_stream_seek64(stream, offset, origin); }

inline int mkdir_raw(const char *name, int mode) { return plat_make_dir(name, mode); }

// The whole file in a new buffer (gen_calloc_hook) of size + 1 bytes ending
// in a NUL, and its size; -1 with *data NULL and *size 0 when it cannot be
// read.
inline int load_file(const char *name, char **data, int64_t *size) {
  *data = nullptr;
  if (size) *size = 0;
  int fd;
  do {
    fd = plat_open(name, PLAT_O_RDONLY | PLAT_O_BINARY, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  int64_t cap = 4096, len = 0;
  char *buf = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(cap) + 1, 1));
  for (;;) {
    if (len == cap) {
      cap *= 2;
      buf = static_cast<char *>(gen_realloc_hook(buf, cap + 1));
    }
    long n = plat_read(fd, buf + len, static_cast<size_t>(cap - len));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      plat_close(fd);
      gen_free_hook(buf);
      errno = err;
      return -1;
    }
    if (n == 0) break;
    len += n;
  }
  plat_close(fd);
  buf[len] = '\0';
  *data = buf;
  if (size) *size = len;
  return 0;
}

// The directory of the program's path (new string), or NULL before the
// runtime knows its path.
inline char *progdir(void) { return gen_program_path ? gen_dirname(gen_program_path) : nullptr; }

}  // namespace gen_fs_bridge
