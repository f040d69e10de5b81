// POSIX file-system calls of temporary files and the stream helpers.
#include "platform/fs_temp.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>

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

FILE *default_fdopen(int fd, const char *native_mode) { return ::fdopen(fd, native_mode); }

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

const plat_fs_temp_ops kDefaults = {default_lstat_type, default_fdopen, default_random};

plat_fs_temp_ops g_ops = kDefaults;

// The native mode text for fdopen from a mode text of the system's form;
// false when it has no first letter. Letters without a meaning here are
// dropped. out holds at least 8 bytes.
bool native_mode(const char *mode, char *out) {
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

int plat_entry_type(const char *path) {
  char native[PLAT_PATH_MAX];
  if (!to_native(path, native)) return errno == ENOENT ? 0 : -1;
  int type = 0;
  if (g_ops.lstat_type(native, &type) == 0) return type;
  return (errno == ENOENT || errno == ENOTDIR) ? 0 : -1;
}

int plat_create_new(const char *path, int mode) {
  char native[PLAT_PATH_MAX];
  if (!to_native(path, native)) return -1;
  // The path boundary's own open, with flags it does not offer by name: a
  // final link is never followed.
  return plat_path_table()->open(native, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

FILE *plat_stream_from_fd(int fd, const char *mode) {
  char nmode[8];
  if (!native_mode(mode, nmode)) {
    errno = EINVAL;
    return nullptr;
  }
  return g_ops.fdopen(fd, nmode);
}

int plat_random_bytes(void *buffer, size_t size) {
  if (!buffer && size) {
    errno = EINVAL;
    return -1;
  }
  return g_ops.random(buffer, size);
}

}  // extern "C"
