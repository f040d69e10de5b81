#include "platform/path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

int default_open(const char *native_path, int native_flags, int mode) {
  return ::open(native_path, native_flags, static_cast<mode_t>(mode));
}

char *default_getcwd(char *buf, size_t size) { return ::getcwd(buf, size); }

plat_path_ops g_path = {default_open, default_getcwd};

constexpr int kKnownFlags = PLAT_O_WRONLY | PLAT_O_RDWR | PLAT_O_APPEND | PLAT_O_NOINHERIT | PLAT_O_CREAT |
                            PLAT_O_TRUNC | PLAT_O_EXCL | PLAT_O_TEXT | PLAT_O_BINARY;

// Native flags for PLAT_O_* flags, or -1 when they make no sense.
int native_open_flags(int flags) {
  if ((flags & ~kKnownFlags) != 0) return -1;
  int native = O_CLOEXEC;
  switch (flags & (PLAT_O_WRONLY | PLAT_O_RDWR)) {
    case PLAT_O_RDONLY:
      native |= O_RDONLY;
      break;
    case PLAT_O_WRONLY:
      native |= O_WRONLY;
      break;
    case PLAT_O_RDWR:
      native |= O_RDWR;
      break;
    default:
      return -1;
  }
  if (flags & PLAT_O_APPEND) native |= O_APPEND;
  if (flags & PLAT_O_CREAT) native |= O_CREAT;
  if (flags & PLAT_O_TRUNC) native |= O_TRUNC;
  if (flags & PLAT_O_EXCL) native |= O_EXCL;
  return native;
}

}  // namespace

extern "C" {

plat_path_ops *plat_path_table(void) { return &g_path; }
void plat_path_reset(void) { g_path = {default_open, default_getcwd}; }

int plat_path_has_drive(const char *path) {
  if (!path) return 0;
  char c = path[0];
  return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':';
}

int plat_path_to_native(const char *in, char *out, size_t size) {
  if (!in || !out) {
    errno = EINVAL;
    return -1;
  }
  if (plat_path_has_drive(in)) {
    errno = ENOENT;
    return -1;
  }
  size_t n = strlen(in);
  if (n >= size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // Same length in and out, so converting in place is safe.
  for (size_t i = 0; i <= n; ++i) out[i] = in[i] == '\\' ? '/' : in[i];
  return 0;
}

int plat_open(const char *path, int flags, int mode) {
  char native[PLAT_PATH_MAX];
  if (plat_path_to_native(path, native, sizeof native) != 0) return -1;
  int native_flags = native_open_flags(flags);
  if (native_flags < 0) {
    errno = EINVAL;
    return -1;
  }
  return g_path.open(native, native_flags, mode);
}

char *plat_getcwd(char *buf, size_t size) {
  if (!buf || size == 0) {
    errno = EINVAL;
    return nullptr;
  }
  return g_path.getcwd(buf, size);
}

}  // extern "C"
