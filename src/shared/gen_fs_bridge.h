// Reading a whole file and the program directory for the response-file and
// process helpers, until the library has its own. The read goes straight to
// the platform layer (no view path), with the interrupted open repeated as
// every opening call of the library does.
#pragma once

#include <cerrno>
#include <cstdint>

#include "platform/io.h"
#include "platform/path.h"
#include "shared/gen_path.h"
#include "shared/indgen.h"

namespace gen_fs_bridge {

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
