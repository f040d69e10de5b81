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
#include <cstdio>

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
// the values of the owner bits here; other permission bits are passed on as
// they are and type bits are dropped (the process umask applies). Every file
// of the system can be read by its owner, so a created file always is.
#define PLAT_S_IREAD 0x0100
#define PLAT_S_IWRITE 0x0080

// Access-test modes (plat_access): existence, write, read; the values are
// the system's and POSIX's alike. PLAT_X_OK asks for execute permission.
#define PLAT_F_OK 0
#define PLAT_X_OK 1
#define PLAT_W_OK 2
#define PLAT_R_OK 4

// File type bits of plat_stat_record.mode; the system's values, which are
// POSIX's too.
#define PLAT_S_IFMT 0xF000
#define PLAT_S_IFIFO 0x1000
#define PLAT_S_IFCHR 0x2000
#define PLAT_S_IFDIR 0x4000
#define PLAT_S_IFREG 0x8000

// What the system needs of a file's status.
struct plat_stat_record {
  unsigned long long dev;
  unsigned long long ino;
  unsigned long long rdev;
  unsigned int mode;  // type and permission bits, as above
  int nlink;
  int uid;
  int gid;
  long long size;
  long long atime;  // seconds since 1970-01-01 UTC
  long long mtime;
  long long ctime;
};

// The system calls behind the boundary. They receive native paths and
// native open flags. open also serves the exclusive creation of
// platform/fs_temp.h, so one replacement fails every open by name.
struct plat_path_ops {
  int (*open)(const char *native_path, int native_flags, int mode);
  char *(*getcwd)(char *buf, size_t size);
  int (*stat)(const char *native_path, plat_stat_record *out);
  int (*access)(const char *native_path, int mode);
  int (*chdir)(const char *native_path);
  int (*mkdir)(const char *native_path, int mode);
  int (*remove)(const char *native_path);
  // Streams receive a native mode text (see plat_fopen).
  FILE *(*fopen)(const char *native_path, const char *native_mode);
  FILE *(*freopen)(const char *native_path, const char *native_mode, FILE *stream);
  int (*rename)(const char *native_from, const char *native_to);
  // Receives permission bits only (07777).
  int (*chmod)(const char *native_path, int mode);
  int (*rmdir)(const char *native_path);
  // readlink(2): the byte count stored (no NUL), or -1.
  long (*readlink)(const char *native_path, char *buf, size_t size);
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

// Status of the file path names, following symbolic links; 0 or -1. The
// record is meaningful only on success.
int plat_stat(const char *path, plat_stat_record *out);

// access(2) with PLAT_*_OK modes; 0 or -1.
int plat_access(const char *path, int mode);

// Changes the process's working directory; 0 or -1.
int plat_chdir(const char *path);

// Makes one directory with the permission bits of mode (the umask applies;
// type bits are ignored); 0 or -1 (EEXIST when the name exists).
int plat_mkdir(const char *path, int mode);

// Removes a file, or an empty directory, like the C library's remove.
int plat_remove(const char *path);

// A stream by name. The mode text is the system's: its first letter is
// 'r', 'w' or 'a', then '+', 'x' (exclusive creation), 'b' and 't' (no
// newline translation here: both mean binary), and the system's letters
// 'c', 'n', 'N', 'S', 'R', 'T', 'D', which have no meaning here; a ','
// ends the mode (encoding options are not taken). Any other letter, or
// another first letter, fails with EINVAL. Streams are opened
// close-on-exec. A call interrupted by a signal fails with EINTR.
FILE *plat_fopen(const char *path, const char *mode);

// Reopens stream on another file, with the same mode text. When the system
// call fails the stream is closed but, with this C library, may be passed
// to plat_freopen again (a caller repeating an interrupted call relies on
// that) or to fclose. A name or mode refused before the system is asked
// (EINVAL, ENOENT for a drive, ENAMETOOLONG) leaves the stream as it was.
FILE *plat_freopen(const char *path, const char *mode, FILE *stream);

// Renames from to to, replacing a file to (rename(2): both names on one
// file system; a directory replaces only an empty directory); 0 or -1.
int plat_rename(const char *from, const char *to);

// Sets the permission bits of the file path names (links are followed);
// type bits of mode are ignored. 0 or -1.
int plat_chmod(const char *path, int mode);

// Removes an empty directory (never a file); 0 or -1.
int plat_rmdir(const char *path);

// The text of the symbolic link path, NUL-terminated, in buf (size bytes):
// its length, or -1 with errno (EINVAL when path is no link, ENAMETOOLONG
// when the text and its NUL do not fit).
long plat_readlink(const char *path, char *buf, size_t size);

// The native form of a system mode text (see plat_fopen) in out (size
// bytes, 8 suffice): 0, or -1 with EINVAL.
int plat_stream_mode(const char *mode, char *out, size_t size);

}  // extern "C"
