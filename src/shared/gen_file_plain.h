// The plain file layer, below the view path and the file I/O layer that
// stands on it: the portable file status record and the status calls, the
// plain forms of the view-path operations (gen_raw_*: the run-time calls
// with their argument checks, interrupted opening calls made again, streams
// whose handles child processes do not inherit), and directory creation.
// Nothing here looks at the view path.
//
// Everything fails the C run-time way: -1 or NULL with errno.
#pragma once

#include <cstdint>
#include <cstdio>

extern "C" {

// Portable file status, filled by gen_stat64 and gen_fstat64.
struct gen_statbuf {
  uint64_t dev;
  uint32_t mode;  // type bits (0xF000: 0x4000 directory, 0x8000 file) and permissions
  int32_t nlink;
  int32_t uid;
  int32_t gid;
  uint64_t rdev;
  int32_t size;     // the low 32 bits of the size
  int32_t blksize;  // always 0
  int32_t blocks;   // always 0
  int64_t atime;    // seconds of calendar time
  int64_t mtime;
  int64_t ctime;
  uint64_t ino;
  int64_t size64;  // the full size
  int64_t spare;   // always 0; kept for the record's layout
};

// ---- Status ------------------------------------------------------------------
// Status of the name itself (no view path); 0 or -1. On failure every field
// is 0. For a regular file the size is checked once more by opening the same
// name and seeking to its end.
[[nodiscard]] int gen_stat64(const char *name, gen_statbuf *out);
// Status of an open descriptor, without that check; 0 or -1.
[[nodiscard]] int gen_fstat64(int fd, gen_statbuf *out);

// ---- Directories -------------------------------------------------------------
// mkdir with the permission bits of mode (the umask applies); 0 or -1.
[[nodiscard]] int gen_mkdir_raw(const char *name, int mode);
// 0 when the directory was made or already is one; -1 on failure, also when
// the name exists as something else (errno EEXIST). A trailing separator is
// ignored.
[[nodiscard]] int gen_mkdir(const char *name, int mode);
// A new copy of name as a directory is examined: one trailing separator
// removed, or, for a drive or share root, one added ("C:" means the drive's
// root, "a/b/" the directory a/b). Freed with gen_free_hook.
[[nodiscard]] char *gen_directory_form(const char *name);

// ---- Plain forms ---------------------------------------------------------------
// -1 or NULL for a NULL name, stream or record.

int gen_raw_access(const char *name, int mode);
int gen_raw_chdir(const char *name);
// Opened read-write, created, truncated.
[[nodiscard]] int gen_raw_creat(const char *name, int permission);
[[nodiscard]] int gen_raw_open(const char *name, int flags, int permission);
[[nodiscard]] FILE *gen_raw_fopen(const char *name, const char *mode);
[[nodiscard]] FILE *gen_raw_freopen(const char *name, const char *mode, FILE *stream);
// gen_fstat64 / gen_stat64; a size above 0xFFFFFFFF gives ERANGE and -1.
int gen_raw_fstat(int fd, gen_statbuf *record);
int gen_raw_stat(const char *name, gen_statbuf *record);
int gen_raw_unlink(const char *name);
int gen_raw_unsupported(const void *a, const void *b);

}  // extern "C"
