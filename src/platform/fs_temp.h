// File-system calls of temporary files, response files and the reporting
// stream helpers: existence of a name without following a final link,
// access and directory tests, directory creation, exclusive creation of a
// new file, removal, streams on names and descriptors, 64-bit seeks,
// truncation, and the random bytes that make unguessable names.
//
// Paths are in the system's form and cross the boundary of platform/path.h
// (every '\' becomes '/', a drive-letter path fails with ENOENT). Functions
// fail the C run-time way (-1 or NULL with errno). The system calls behind
// them go through a table that a test can replace to make one fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" {

// Access modes, with the values of the system's C run-time.
#define PLAT_ACCESS_EXISTS 0
#define PLAT_ACCESS_WRITE 2
#define PLAT_ACCESS_READ 4

// File types that plat_fs_temp_ops::lstat_type and stat_type report.
#define PLAT_FTYPE_FILE 1
#define PLAT_FTYPE_DIR 2
#define PLAT_FTYPE_LINK 3
#define PLAT_FTYPE_OTHER 4

// The system calls, on native paths and native flags.
struct plat_fs_temp_ops {
  // 0 with the type of the entry itself (a link is PLAT_FTYPE_LINK), or -1.
  int (*lstat_type)(const char *native_path, int *type);
  // 0 with the type of what the name leads to (links followed), or -1.
  int (*stat_type)(const char *native_path, int *type);
  int (*access)(const char *native_path, int native_mode);
  int (*mkdir)(const char *native_path, int mode);
  int (*open)(const char *native_path, int native_flags, int mode);
  int (*unlink)(const char *native_path);
  FILE *(*fopen)(const char *native_path, const char *native_mode);
  FILE *(*fdopen)(int fd, const char *native_mode);
  int (*fseek64)(FILE *stream, int64_t offset, int origin);
  int (*ftruncate)(int fd, int64_t size);
  int (*random)(void *buffer, size_t size);
};

plat_fs_temp_ops *plat_fs_temp_table(void);
void plat_fs_temp_reset(void);

// 1 when an entry of that name exists (a symbolic link counts as itself,
// whether or not it leads anywhere), 0 when it does not (ENOENT, ENOTDIR),
// -1 with errno when the name cannot be examined (EACCES, ENAMETOOLONG,
// ELOOP, ...). A NULL path is -1 with EINVAL.
int plat_entry_exists(const char *path);

// 1 when the name leads to a directory, 0 when it leads to something else
// or nowhere, -1 with errno for a NULL path or a name the boundary refuses.
int plat_is_directory(const char *path);

// access(2) with PLAT_ACCESS_* bits; 0 or -1.
int plat_access_mode(const char *path, int mode);

// mkdir(2) with the permission bits given (the umask applies); 0 or -1.
int plat_make_dir(const char *path, int mode);

// Creates a new file for reading and writing, failing with EEXIST when any
// entry of that name exists, a link included: the final component is never
// followed, so a link planted where a temporary file is to appear cannot
// redirect the write. The descriptor is close-on-exec. mode as for open(2).
int plat_create_new(const char *path, int mode);

// unlink(2); 0 or -1.
int plat_remove_file(const char *path);

// fopen(3) with a mode text of the system's form: its first letter r, w or
// a, then any of '+', 'b', 't', 'x' and the system's other letters, which
// have no meaning here and are dropped. The stream's descriptor is
// close-on-exec. NULL with EINVAL for a mode text without a first letter.
FILE *plat_stream_open(const char *path, const char *mode);

// fdopen(3) with a mode text as above.
FILE *plat_stream_from_fd(int fd, const char *mode);

// fseeko with a 64-bit offset; origin 0 start, 1 current, 2 end. 0 or -1.
int plat_stream_seek64(FILE *stream, int64_t offset, int origin);

// ftruncate(2): the file gets size bytes, cut or extended with zeros.
int plat_fd_truncate(int fd, int64_t size);

// Fills buffer with size unpredictable bytes; 0 or -1.
int plat_random_bytes(void *buffer, size_t size);

}  // extern "C"
