// Open files: status of a descriptor, 64-bit positions of descriptors and
// streams, growing a file, and mapping part of a file into memory. The
// calls go through a table a test can replace to make one of them fail;
// they fail the C run-time way (-1 or NULL with errno).
//
// Files by name (open, stat, streams ...) cross the path boundary of
// platform/path.h; everything here takes what such a call gave.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/path.h"

extern "C" {

// Mapping protection, PLAT_MAP_* bits of plat_map.
#define PLAT_MAP_WRITE 0x1  // pages may be written
#define PLAT_MAP_COPY 0x2   // writes stay private to the process (copy on write)

struct plat_file_ops {
  int (*fstat)(int fd, plat_stat_record *out);
  int64_t (*lseek)(int fd, int64_t offset, int origin);
  int64_t (*ftell)(FILE *stream);
  int (*fseek)(FILE *stream, int64_t offset, int origin);
  int (*ftruncate)(int fd, int64_t length);
  // Maps length bytes from offset, which is a multiple of the granularity.
  void *(*map)(int fd, uint64_t length, int64_t offset, int prot);
  int (*unmap)(void *base, uint64_t length);
  // The granularity of mapping offsets in bytes.
  uint64_t (*granularity)(void);
};

plat_file_ops *plat_file_table(void);
void plat_file_reset(void);

// Status of an open descriptor; 0 or -1 (EBADF for a bad one).
int plat_fstat(int fd, plat_stat_record *out);

// Positions, origins SEEK_SET, SEEK_CUR, SEEK_END. plat_lseek64 returns the
// new position; plat_ftell64 the stream's position (-1 for a NULL stream,
// EINVAL); plat_fseek64 0 or -1.
int64_t plat_lseek64(int fd, int64_t offset, int origin);
int64_t plat_ftell64(FILE *stream);
int plat_fseek64(FILE *stream, int64_t offset, int origin);

// Sets the file's length, growing it with zero bytes when needed.
int plat_ftruncate(int fd, int64_t length);

// Maps length bytes of the open file fd, starting at offset (a multiple of
// plat_map_granularity), for reading and, with PLAT_MAP_WRITE, writing;
// with PLAT_MAP_COPY, writes are private (also for a read-only
// descriptor). The pages must lie inside the file. NULL on failure.
void *plat_map(int fd, uint64_t length, int64_t offset, int prot);
// Unmaps what plat_map returned, with the same length; 0 or -1.
int plat_unmap(void *base, uint64_t length);
// The system page size.
uint64_t plat_map_granularity(void);

}  // extern "C"
