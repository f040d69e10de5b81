// POSIX directory reading: opendir, readdir and closedir. The type an entry
// leads to comes from readdir where the file system reports it, else from
// a stat of the entry relative to the open directory.
#include "platform/dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/path.h"

namespace {

void *default_open(const char *native_path) { return ::opendir(native_path); }

int default_next(void *dir, plat_dir_entry *out) {
  DIR *d = static_cast<DIR *>(dir);
  // readdir answers NULL both at the end and on failure; only errno, cleared beforehand, tells 0
  // (end) from -1.
  errno = 0;
  struct dirent *e = ::readdir(d);
  if (!e) return errno ? -1 : 0;
  size_t n = strlen(e->d_name);
  // A longer name is cut, so the NUL lands at index PLAT_DIR_NAME_MAX at the latest.
  if (n > PLAT_DIR_NAME_MAX) n = PLAT_DIR_NAME_MAX;
  memcpy(out->name, e->d_name, n);
  out->name[n] = '\0';
  if (e->d_type == DT_DIR) {
    out->is_dir = 1;
  } else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
    struct stat st;
    // Flag 0 follows links, so a link to a directory counts as one; a dangling link or a failed
    // stat gives 0 and the entry is still returned. The lookup takes the full d_name, not the cut
    // copy.
    out->is_dir = ::fstatat(::dirfd(d), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
  } else {
    out->is_dir = 0;
  }
  return 1;
}

int default_close(void *dir) { return ::closedir(static_cast<DIR *>(dir)); }

constexpr plat_dir_ops kDefaults = {default_open, default_next, default_close};
plat_dir_ops g_dir = kDefaults;

bool is_handle(intptr_t handle) { return handle != PLAT_DIR_NONE && handle != 0; }

}  // namespace

extern "C" {

plat_dir_ops *plat_dir_table(void) { return &g_dir; }
void plat_dir_reset(void) { g_dir = kDefaults; }

intptr_t plat_dir_open(const char *path) {
  char native[PLAT_PATH_MAX];
  if (!path) {
    errno = EINVAL;
    return PLAT_DIR_NONE;
  }
  // An empty path means the current directory; opendir would refuse it with ENOENT.
  if (!*path) path = ".";
  if (plat_path_to_native(path, native, sizeof native) != 0) return PLAT_DIR_NONE;
  void *d = g_dir.open(native);
  // The stream pointer itself becomes the handle, and its resources stay held until
  // plat_dir_close.
  return d ? reinterpret_cast<intptr_t>(d) : PLAT_DIR_NONE;
}

int plat_dir_read(intptr_t handle, plat_dir_entry *out) {
  if (!is_handle(handle) || !out) {
    errno = EBADF;
    return -1;
  }
  return g_dir.next(reinterpret_cast<void *>(handle), out);
}

int plat_dir_close(intptr_t handle) {
  if (!is_handle(handle)) {
    errno = EBADF;
    return -1;
  }
  return g_dir.close(reinterpret_cast<void *>(handle));
}

}  // extern "C"
