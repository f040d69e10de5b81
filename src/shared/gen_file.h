// File I/O layer: opening and creating files with or without the view path,
// the portable 64-bit file status record, file sizes, 64-bit positions,
// mapping part of a file into memory, stream reads and writes that report
// their failures, and the basic file tests and one-level directory creation.
//
// Open flags and permission values are the system's (PLAT_O_* and
// PLAT_S_IREAD / PLAT_S_IWRITE of platform/path.h); there is no text mode.
// Everything fails the C run-time way: -1 or NULL with errno.
//
// The layer stands on the view path (shared/gen_vpath.h), which stands on
// the plain forms, the status record and directory creation
// (shared/gen_file_plain.h); this header includes the latter, so its users
// see the whole of the file I/O layer.
#pragma once

#include <cstdint>
#include <cstdio>

#include "shared/gen_file_plain.h"

extern "C" {

// A mapped view, owned by the caller until gen_unmapfile: the mapped length
// (the requested length plus the distance from the aligned start) and the
// view's base address.
struct gen_mapping {
  uint64_t length;
  void *base;
};

// ---- Opening and creating ----------------------------------------------------
// Through the view path (V_creat, V_open, V_fopen, V_freopen) ...
[[nodiscard]] int gen_creat(const char *name, int mode);
[[nodiscard]] int gen_open(const char *name, int flags, int mode);
[[nodiscard]] FILE *gen_fopen(const char *name, const char *mode);
[[nodiscard]] FILE *gen_freopen(const char *name, const char *mode, FILE *stream);
// ... and without it (gen_raw_creat, gen_raw_open, gen_raw_fopen,
// gen_raw_freopen); interrupted calls are repeated either way.
[[nodiscard]] int gen_creat_plain(const char *name, int mode);
[[nodiscard]] int gen_open_plain(const char *name, int flags, int mode);
[[nodiscard]] FILE *gen_fopen_plain(const char *name, const char *mode);
[[nodiscard]] FILE *gen_freopen_plain(const char *name, const char *mode, FILE *stream);

// ---- Status and positions ----------------------------------------------------
// The 64-bit size, or -1 when the name cannot be examined.
int64_t gen_filesize(const char *name);
// The size of the file the view path finds (V_stat), or -1 when there is
// none or it is 4 GiB or more.
int64_t gen_vfilesize(const char *path);
int64_t gen_ftell64(FILE *stream);
// 0 on success, else -1.
[[nodiscard]] int gen_fseek64(FILE *stream, int64_t offset, int origin);
// The new position, or -1.
int64_t gen_lseek64(int fd, int64_t offset, int origin);
// Ignores its arguments and returns -1: a stand-in for an operation a
// caller's table does not support.
int gen_unsupported_file_op(const void *a, const void *b);

// ---- Mapping -----------------------------------------------------------------
// Maps length bytes from offset of a file (a length of 0: up to its end) and
// returns the address of the byte at offset; NULL on failure. The view
// starts at offset rounded down to the mapping granularity, so any offset can
// be mapped. A writable mapping grows a shorter file to offset + length; a
// read-only one must lie inside the file. With copy_on_write, writes stay
// private. *out receives the record, NULL on failure.
[[nodiscard]] void *gen_mapfile(const char *name, uint64_t length, uint64_t offset, int read_only, int copy_on_write,
                  gen_mapping **out);
// The same for a file already open: handle is the file handle, on the host
// operating system the descriptor; -1 gives NULL. The descriptor may be
// closed afterwards.
[[nodiscard]] void *gen_mapfile_fd(intptr_t handle, uint64_t length, uint64_t offset, int read_only, int copy_on_write,
                     gen_mapping **out);
// Unmaps the view and frees the record; 0, or -1 for NULL or a failed unmap.
[[nodiscard]] int gen_unmapfile(gen_mapping *mapping);

// ---- Stream I/O that reports failures ------------------------------------------
// fread; a count of 0 or less is reported ("Error reading from '%s'", or
// "Error reading from file" without a name) with the error text. -1 for a
// NULL buffer.
int64_t gen_safe_fread64(const char *name, void *buffer, uint64_t size, uint64_t count, FILE *stream);
// fwrite; a short count is reported ("Error writing to '%s'" / "Error
// writing to file").
int64_t gen_safe_fwrite64(const char *name, const void *data, uint64_t size, uint64_t count, FILE *stream);

// ---- File tests and one-level directory creation ---------------------------------
// 1 directory, 0 not a directory or missing, -1 for NULL or an empty name. A
// trailing separator is ignored; a drive or share root is tested with one.
int gen_isdir(const char *name);
// gen_isdir(gen_pathjoin(dir, name)).
int gen_isdir_in(const char *dir, const char *name);
int gen_is_directory(const char *name);
// 1 for an existing file that is not a directory and that the current user
// may execute, 0 for a directory or a file without that permission, -1 for
// NULL, an empty name or a name that cannot be examined. No ".exe" is added
// on this platform.
int gen_isexecutable(const char *name);
}  // extern "C"
