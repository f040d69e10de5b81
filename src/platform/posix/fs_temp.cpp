// POSIX file-system calls of temporary files and the stream helpers.
#include "platform/fs_temp.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/path.h"

namespace {

int type_of(mode_t mode) {
  if (S_ISREG(mode)) return PLAT_FTYPE_FILE;
  if (S_ISDIR(mode)) return PLAT_FTYPE_DIR;
  if (S_ISLNK(mode)) return PLAT_FTYPE_LINK;
  return PLAT_FTYPE_OTHER;
}

int default_lstat_type(const char *native_path, int *type) {
  struct stat st;
  if (::lstat(native_path, &st) != 0) return -1;
  *type = type_of(st.st_mode);
  return 0;
}

int default_stat_type(const char *native_path, int *type) {
  struct stat st;
  if (::stat(native_path, &st) != 0) return -1;
  *type = type_of(st.st_mode);
  return 0;
}

int default_access(const char *native_path, int native_mode) { return ::access(native_path, native_mode); }
int default_mkdir(const char *native_path, int mode) { return ::mkdir(native_path, static_cast<mode_t>(mode)); }
int default_open(const char *native_path, int native_flags, int mode) {
  return ::open(native_path, native_flags, static_cast<mode_t>(mode));
}
int default_unlink(const char *native_path) { return ::unlink(native_path); }
FILE *default_fopen(const char *native_path, const char *native_mode) { return ::fopen(native_path, native_mode); }
FILE *default_fdopen(int fd, const char *native_mode) { return ::fdopen(fd, native_mode); }
int default_fseek64(FILE *stream, int64_t offset, int origin) {
  return ::fseeko(stream, static_cast<off_t>(offset), origin);
}
int default_ftruncate(int fd, int64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)); }

int default_random(void *buffer, size_t size) {
  unsigned char *p = static_cast<unsigned char *>(buffer);
  while (size > 0) {
    ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

const plat_fs_temp_ops kDefaults = {default_lstat_type, default_stat_type, default_access, default_mkdir,
                                    default_open,       default_unlink,    default_fopen,  default_fdopen,
                                    default_fseek64,    default_ftruncate, default_random};

plat_fs_temp_ops g_ops = kDefaults;

// The native mode text for a mode text of the system's form, with 'e'
// (close-on-exec) added when cloexec is set; false when it has no first
// letter. out holds at least 8 bytes.
bool native_mode(const char *mode, bool cloexec, char *out) {
  if (!mode || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) return false;
  size_t n = 0;
  out[n++] = mode[0];
  bool plus = false, binary = false, excl = false;
  for (const char *p = mode + 1; *p; ++p) {
    if (*p == '+') plus = true;
    if (*p == 'b') binary = true;
    if (*p == 'x') excl = true;
  }
  if (plus) out[n++] = '+';
  if (binary) out[n++] = 'b';
  if (excl && mode[0] == 'w') out[n++] = 'x';
  if (cloexec) out[n++] = 'e';
  out[n] = '\0';
  return true;
}

bool to_native(const char *path, char *native) { return plat_path_to_native(path, native, PLAT_PATH_MAX) == 0; }

}  // namespace

extern "C" {

plat_fs_temp_ops *plat_fs_temp_table(void) { return &g_ops; }
void plat_fs_temp_reset(void) { g_ops = kDefaults; }

int plat_entry_exists(const char *path) {
  char native[PLAT_PATH_MAX];
  if (!to_native(path, native)) return errno == ENOENT ? 0 : -1;
  int type = 0;
  if (g_ops.lstat_type(native, &type) == 0) return 1;
  return (errno == ENOENT || errno == ENOTDIR) ? 0 : -1;
}

int plat_is_directory(const char *path) {
  char native[PLAT_PATH_MAX];
  if (!to_native(path, native)) return errno == ENOENT ? 0 : -1;
  int type = 0;
  if (g_ops.stat_type(native, &type) != 0) return 0;
  return type == PLAT_FTYPE_DIR ? 1 : 0;
}

int plat_access_mode(const char *path, int mode) {
  char native[PLAT_PATH_MAX];
  if (!to_native(path, native)) return -1;
  if (mode & ~(PLAT_ACCESS_READ | PLAT_ACCESS_WRITE | 1)) {
    errno = EINVAL;
    return -1;
  }
  int native_mode_bits = F_OK;
  if (mode & PLAT_ACCESS_READ) native_mode_bits |= R_OK;
  if (mode & PLAT_ACCESS_WRITE) native_mode_bits |= W_OK;
  if (mode & 1) native_mode_bits |= X_OK;
  return g_ops.access(native, native_mode_bits);
}

int plat_make_dir(const char *path, int mode) {
  char native[PLAT_PATH_MAX];
  if (!to_native(path, native)) return -1;
  return g_ops.mkdir(native, mode);
}

int plat_create_new(const char *path, int mode) {
  char native[PLAT_PATH_MAX];
  if (!to_native(path, native)) return -1;
  return g_ops.open(native, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

int plat_remove_file(const char *path) {
  char native[PLAT_PATH_MAX];
  if (!to_native(path, native)) return -1;
  return g_ops.unlink(native);
}

FILE *plat_stream_open(const char *path, const char *mode) {
  char native[PLAT_PATH_MAX];
  if (!to_native(path, native)) return nullptr;
  char nmode[8];
  if (!native_mode(mode, true, nmode)) {
    errno = EINVAL;
    return nullptr;
  }
  return g_ops.fopen(native, nmode);
}

FILE *plat_stream_from_fd(int fd, const char *mode) {
  char nmode[8];
  if (!native_mode(mode, false, nmode)) {
    errno = EINVAL;
    return nullptr;
  }
  return g_ops.fdopen(fd, nmode);
}

int plat_stream_seek64(FILE *stream, int64_t offset, int origin) {
  if (!stream || origin < 0 || origin > 2) {
    errno = stream ? EINVAL : EBADF;
    return -1;
  }
  static const int kOrigins[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
  return g_ops.fseek64(stream, offset, kOrigins[origin]);
}

int plat_fd_truncate(int fd, int64_t size) {
  if (size < 0) {
    errno = EINVAL;
    return -1;
  }
  return g_ops.ftruncate(fd, size);
}

int plat_random_bytes(void *buffer, size_t size) {
  if (!buffer && size) {
    errno = EINVAL;
    return -1;
  }
  return g_ops.random(buffer, size);
}

}  // extern "C"
