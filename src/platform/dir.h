// Directory reading: open a directory, take its entries one at a time in
// the order the system lists them ("." and ".." included), close it. Each
// entry says whether it leads to a directory; a symbolic link counts as what
// it leads to (a link to a directory is a directory, a dangling link is
// not), as a directory link does on the system the library was written for.
// The entry also carries the identity of what it leads to, so that a walk
// can tell when a link leads back into a directory it is already in.
//
// Paths cross the boundary of platform/path.h. Functions fail the C
// run-time way (-1 with errno). The system calls behind them go through a
// table that a test can replace to make an open or a read fail.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Longest entry name, terminating NUL excluded.
#define PLAT_DIR_NAME_MAX 255

// No open directory.
#define PLAT_DIR_NONE ((intptr_t)-1)

struct plat_dir_entry {
  char name[PLAT_DIR_NAME_MAX + 1];
  int is_dir;  // 1 when the entry leads to a directory
};

struct plat_dir_ops {
  // An open directory stream on the native path, or NULL.
  void *(*open)(const char *native_path);
  // 1 with the next entry, 0 at the end, -1 with errno on a read error.
  int (*next)(void *dir, plat_dir_entry *out);
  int (*close)(void *dir);
};

plat_dir_ops *plat_dir_table(void);
void plat_dir_reset(void);

// A handle on the directory path names, or PLAT_DIR_NONE with errno
// (ENOTDIR for something else, ENOENT for nothing). An empty path is the
// current directory.
intptr_t plat_dir_open(const char *path);

// 1 with the next entry in *out, 0 at the end, -1 with errno. A handle of
// PLAT_DIR_NONE or 0 gives -1 with EBADF.
int plat_dir_read(intptr_t handle, plat_dir_entry *out);

// Releases the handle; 0, or -1 with EBADF for PLAT_DIR_NONE or 0 (a
// handle that was never opened), which is harmless.
int plat_dir_close(intptr_t handle);

}  // extern "C"
