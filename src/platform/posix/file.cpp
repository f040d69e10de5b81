/*
 * Offers 64-bit file positioning, status, truncation and mapping by sending each call through a
 * table of function pointers. Most plat_ functions check their arguments first, set errno on a bad
 * one, and then call the entry in g_file, which starts as a copy of kDefaults, thin wrappers over
 * POSIX calls. Entries can be replaced through plat_file_table, and plat_file_reset copies the
 * defaults back. The table is shared by the whole process, so a replaced entry affects all
 * callers.
 */
#include "platform/file.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/posix/stat_record.h"

namespace {

int default_fstat(int fd, plat_stat_record *out) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  platposix::fill_stat_record(st, out);
  return 0;
}

int64_t default_lseek(int fd, int64_t offset, int origin) {
  return static_cast<int64_t>(::lseek(fd, static_cast<off_t>(offset), origin));
}

int64_t default_ftell(FILE *stream) { return static_cast<int64_t>(::ftello(stream)); }

int default_fseek(FILE *stream, int64_t offset, int origin) {
  return ::fseeko(stream, static_cast<off_t>(offset), origin) == 0 ? 0 : -1;
}

int default_ftruncate(int fd, int64_t length) { return ::ftruncate(fd, static_cast<off_t>(length)); }

void *default_map(int fd, uint64_t length, int64_t offset, int prot) {
  int native_prot = PROT_READ;
  // A copy mapping needs writable pages too, but MAP_PRIVATE keeps its changes inside this
  // process. A write mapping is MAP_SHARED, so its changes reach the file.
  if (prot & (PLAT_MAP_WRITE | PLAT_MAP_COPY)) native_prot |= PROT_WRITE;
  int flags = (prot & PLAT_MAP_COPY) ? MAP_PRIVATE : MAP_SHARED;
  void *base = ::mmap(nullptr, static_cast<size_t>(length), native_prot, flags, fd, static_cast<off_t>(offset));
  // mmap reports failure as MAP_FAILED, which is not null, so it is turned into the null that
  // plat_map also returns for bad arguments.
  return base == MAP_FAILED ? nullptr : base;
}

int default_unmap(void *base, uint64_t length) { return ::munmap(base, static_cast<size_t>(length)); }

uint64_t default_granularity(void) {
  long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<uint64_t>(page) : 4096;
}

constexpr plat_file_ops kDefaults = {default_fstat,     default_lseek, default_ftell, default_fseek,
                                     default_ftruncate, default_map,   default_unmap, default_granularity};
plat_file_ops g_file = kDefaults;

}  // namespace

extern "C" {

plat_file_ops *plat_file_table(void) { return &g_file; }
void plat_file_reset(void) { g_file = kDefaults; }

int plat_fstat(int fd, plat_stat_record *out) {
  if (!out) {
    errno = EINVAL;
    return -1;
  }
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  return g_file.fstat(fd, out);
}

int64_t plat_lseek64(int fd, int64_t offset, int origin) { return g_file.lseek(fd, offset, origin); }

int64_t plat_ftell64(FILE *stream) {
  if (!stream) {
    errno = EINVAL;
    return -1;
  }
  return g_file.ftell(stream);
}

int plat_fseek64(FILE *stream, int64_t offset, int origin) {
  if (!stream) {
    errno = EINVAL;
    return -1;
  }
  return g_file.fseek(stream, offset, origin);
}

int plat_ftruncate(int fd, int64_t length) {
  if (length < 0) {
    errno = EINVAL;
    return -1;
  }
  return g_file.ftruncate(fd, length);
}

void *plat_map(int fd, uint64_t length, int64_t offset, int prot) {
  // Table entries never see an empty length or a negative offset. Alignment of the offset is left
  // to the entry; mmap wants a multiple of the page size.
  if (length == 0 || offset < 0) {
    errno = EINVAL;
    return nullptr;
  }
  return g_file.map(fd, length, offset, prot);
}

int plat_unmap(void *base, uint64_t length) {
  if (!base) {
    errno = EINVAL;
    return -1;
  }
  return g_file.unmap(base, length);
}

uint64_t plat_map_granularity(void) { return g_file.granularity(); }

}  // extern "C"
