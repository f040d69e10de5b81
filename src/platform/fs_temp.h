// File-system calls of temporary files and response files that the path and
// file boundaries (platform/path.h, platform/file.h) do not offer: existence
// and type of a name without following a final link, exclusive creation of a new file
// that never follows a link, a stream on a descriptor, and the random bytes
// that make unguessable names.
//
// Paths are in the system's form and cross the boundary of platform/path.h
// (every '\' becomes '/', a drive-letter path fails with ENOENT). Functions
// fail the C run-time way (-1 or NULL with errno). The system calls behind
// them go through a table that a test can replace to make one fail; the
// exclusive creation opens through the open of plat_path_table().
#pragma once

#include <cstddef>
#include <cstdio>

extern "C" {

// File types that plat_fs_temp_ops::lstat_type reports.
#define PLAT_FTYPE_FILE 1
#define PLAT_FTYPE_DIR 2
#define PLAT_FTYPE_LINK 3
#define PLAT_FTYPE_OTHER 4

// The system calls, on native paths and native mode texts.
struct plat_fs_temp_ops {
  // 0 with the type of the entry itself (a link is PLAT_FTYPE_LINK), or -1.
  int (*lstat_type)(const char *native_path, int *type);
  FILE *(*fdopen)(int fd, const char *native_mode);
  int (*random)(void *buffer, size_t size);
};

plat_fs_temp_ops *plat_fs_temp_table(void);
void plat_fs_temp_reset(void);

// 1 when an entry of that name exists (a symbolic link counts as itself,
// whether or not it leads anywhere), 0 when it does not (ENOENT, ENOTDIR),
// -1 with errno when the name cannot be examined (EACCES, ENAMETOOLONG,
// ELOOP, ...). A NULL path is -1 with EINVAL.
int plat_entry_exists(const char *path);

// The type of the entry path names itself, a symbolic link not followed:
// PLAT_FTYPE_FILE, _DIR, _LINK or _OTHER; 0 when no entry has that name
// (ENOENT, ENOTDIR); -1 with errno when it cannot be examined. A NULL path
// is -1 with EINVAL.
int plat_entry_type(const char *path);

// Creates a new file for reading and writing, failing with EEXIST when any
// entry of that name exists, a link included: the final component is never
// followed, so a link planted where a temporary file is to appear cannot
// redirect the write. The descriptor is close-on-exec. mode as for open(2).
int plat_create_new(const char *path, int mode);

// fdopen(3) with a mode text of the system's form: its first letter r, w or
// a, then any of '+', 'b', 't', 'x' and the system's other letters, which
// have no meaning here and are dropped. NULL with EINVAL for a mode text
// without a first letter.
FILE *plat_stream_from_fd(int fd, const char *mode);

// Fills buffer with size unpredictable bytes; 0 or -1.
int plat_random_bytes(void *buffer, size_t size);

}  // extern "C"
