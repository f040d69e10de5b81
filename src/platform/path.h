// The path boundary: the one place where a path name of the system's form
// crosses into the operating system. Above it, both '/' and '\' separate
// components and a drive letter ("C:") or a network prefix ("\\server")
// keeps its meaning in the string functions. Here every '\' becomes '/',
// and a path that begins with a drive letter is refused with ENOENT, since
// this system has no drives and such a name must never turn into a
// surprising relative file ("C:" in the current directory).
//
// Functions fail the C run-time way (-1 or NULL with errno). The system
// calls behind them go through a table that a test can replace to make an
// open or a directory query fail.
#pragma once

#include <cstddef>

extern "C" {

// Longest native path the boundary passes on, terminating NUL included.
#define PLAT_PATH_MAX 4096

// Open flags, with the values of the system's C run-time so that code
// written against those keeps its meaning. PLAT_O_TEXT and PLAT_O_BINARY
// have no effect here (no newline translation on this system). Every
// descriptor is opened close-on-exec, so PLAT_O_NOINHERIT is always in
// force; a child receives a descriptor only through an explicit dup2.
#define PLAT_O_RDONLY 0x0000
#define PLAT_O_WRONLY 0x0001
#define PLAT_O_RDWR 0x0002
#define PLAT_O_APPEND 0x0008
#define PLAT_O_NOINHERIT 0x0080
#define PLAT_O_CREAT 0x0100
#define PLAT_O_TRUNC 0x0200
#define PLAT_O_EXCL 0x0400
#define PLAT_O_TEXT 0x4000
#define PLAT_O_BINARY 0x8000

// Permission bits for PLAT_O_CREAT: the system's read and write bits have
// the values of the owner bits here; other bits are passed on as they are
// (the process umask applies).
#define PLAT_S_IREAD 0x0100
#define PLAT_S_IWRITE 0x0080

// The system calls behind the boundary. They receive native paths and
// native open flags.
struct plat_path_ops {
  int (*open)(const char *native_path, int native_flags, int mode);
  char *(*getcwd)(char *buf, size_t size);
};

// The table every caller goes through; a test stores its own functions in
// it and restores the defaults with plat_path_reset().
plat_path_ops *plat_path_table(void);
void plat_path_reset(void);

// 1 when path begins with an ASCII letter and ':', else 0 (also for NULL).
int plat_path_has_drive(const char *path);

// Writes the native form of in to out (size bytes): every '\' becomes '/'.
// out may be in itself. Returns 0, or -1 with errno: EINVAL for a NULL
// argument, ENOENT for a drive-letter path, ENAMETOOLONG when the result
// and its NUL do not fit in size bytes. Every later function that hands a
// path to the system converts it with this one.
int plat_path_to_native(const char *in, char *out, size_t size);

// open(2) on the native form of path, flags PLAT_O_*; mode as above. A
// call interrupted by a signal fails with EINTR (callers repeat it). Unknown
// flag bits or an access mode of 3 fail with EINVAL.
int plat_open(const char *path, int flags, int mode);

// The current working directory as the system gives it (absolute, '/'
// separators) in buf; NULL with ERANGE when it does not fit.
char *plat_getcwd(char *buf, size_t size);

}  // extern "C"
