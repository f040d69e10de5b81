// File I/O layer: sizes, positions, mappings and the file tests. Opening
// forwards to the view-path layer or to the plain forms; the status record,
// its calls and directory creation are in gen_file_plain.cpp. The
// reporting stream reads and writes are in gen_safe_io.cpp with the others.
#include "shared/gen_file.h"

#include <cerrno>
#include <cstring>

#include "platform/file.h"
#include "platform/io.h"
#include "platform/path.h"
#include "shared/gen_path.h"
#include "shared/gen_vpath.h"
#include "shared/indgen.h"

namespace {

bool is_directory_mode(uint32_t mode) { return (mode & PLAT_S_IFMT) == PLAT_S_IFDIR; }

uint64_t mapping_granularity() {
  // Read once: it never changes while the process runs.
  static uint64_t granularity = 0;
  if (granularity == 0) granularity = plat_map_granularity();
  return granularity;
}

}  // namespace

extern "C" {

// ---- Opening and creating ----

int gen_creat(const char *name, int mode) { return V_creat(name, mode); }
int gen_open(const char *name, int flags, int mode) { return V_open(name, flags, mode); }
FILE *gen_fopen(const char *name, const char *mode) { return V_fopen(name, mode); }
FILE *gen_freopen(const char *name, const char *mode, FILE *stream) { return V_freopen(name, mode, stream); }
int gen_creat_plain(const char *name, int mode) { return gen_raw_creat(name, mode); }
int gen_open_plain(const char *name, int flags, int mode) { return gen_raw_open(name, flags, mode); }
FILE *gen_fopen_plain(const char *name, const char *mode) { return gen_raw_fopen(name, mode); }
FILE *gen_freopen_plain(const char *name, const char *mode, FILE *stream) {
  return gen_raw_freopen(name, mode, stream);
}

// ---- Status and positions ----

int64_t gen_filesize(const char *name) {
  gen_statbuf st;
  if (gen_stat64(name, &st) != 0) return -1;
  return st.size64;
}

int64_t gen_vfilesize(const char *path) {
  gen_statbuf st;
  if (V_stat(path, &st) != 0) return -1;
  // V_stat succeeds only below 4 GiB, so the full size is the 32-bit size
  // read as unsigned; files of 2 GiB and more stay positive.
  return st.size64;
}

int64_t gen_ftell64(FILE *stream) { return plat_ftell64(stream); }

int gen_fseek64(FILE *stream, int64_t offset, int origin) { return plat_fseek64(stream, offset, origin) == 0 ? 0 : -1; }

int64_t gen_lseek64(int fd, int64_t offset, int origin) { return plat_lseek64(fd, offset, origin); }

int gen_unsupported_file_op(const void *a, const void *b) {
  (void)a;
  (void)b;
  return -1;
}

// ---- Mapping ----

void *gen_mapfile_fd(intptr_t handle, uint64_t length, uint64_t offset, int read_only, int copy_on_write,
                     gen_mapping **out) {
  if (out) *out = nullptr;
  if (!out) {
    errno = EINVAL;
    return nullptr;
  }
  const uint64_t granularity = mapping_granularity();
  const uint64_t distance = offset % granularity;
  if (handle < 0 || handle > INT32_MAX) {
    errno = EBADF;
    return nullptr;
  }
  const int fd = static_cast<int>(handle);
  plat_stat_record st;
  if (plat_fstat(fd, &st) != 0) return nullptr;
  if (length == 0) {
    // The rest of the file; an empty rest cannot be mapped.
    if (st.size <= 0 || offset >= static_cast<uint64_t>(st.size)) {
      errno = EINVAL;
      return nullptr;
    }
    length = static_cast<uint64_t>(st.size) - offset;
  }
  if (length > UINT64_MAX - distance || offset > static_cast<uint64_t>(INT64_MAX) - length) {
    errno = EINVAL;
    return nullptr;
  }
  const uint64_t end = offset + length;
  if (end > static_cast<uint64_t>(st.size)) {
    // The mapping covers offset + length bytes: a writable one grows the
    // file to that size, a read-only one cannot reach past its end (its
    // pages there would fault when touched).
    if (read_only) {
      errno = EINVAL;
      return nullptr;
    }
    if (plat_ftruncate(fd, static_cast<int64_t>(end)) != 0) return nullptr;
  }
  int prot = 0;
  if (!read_only) prot |= PLAT_MAP_WRITE;
  if (copy_on_write) prot |= PLAT_MAP_COPY;
  const uint64_t view_length = length + distance;
  void *base = plat_map(fd, view_length, static_cast<int64_t>(offset - distance), prot);
  if (!base) return nullptr;
  gen_mapping *record = static_cast<gen_mapping *>(gen_calloc_hook(1, sizeof(gen_mapping)));
  record->length = view_length;
  record->base = base;
  *out = record;
  return static_cast<char *>(base) + distance;
}

void *gen_mapfile(const char *name, uint64_t length, uint64_t offset, int read_only, int copy_on_write,
                  gen_mapping **out) {
  if (out) *out = nullptr;
  int fd = gen_open(name, read_only ? PLAT_O_RDONLY : PLAT_O_RDWR, 0);
  if (fd < 0) return nullptr;
  void *p = gen_mapfile_fd(fd, length, offset, read_only, copy_on_write, out);
  // The view keeps the file mapped; the descriptor is not needed for it.
  int saved = errno;
  plat_close(fd);
  errno = saved;
  return p;
}

int gen_unmapfile(gen_mapping *mapping) {
  if (!mapping) {
    errno = EINVAL;
    return -1;
  }
  int result = plat_unmap(mapping->base, mapping->length);
  gen_free_hook(mapping);
  return result == 0 ? 0 : -1;
}

// ---- File tests and one-level directory creation ----

int gen_isdir(const char *name) {
  if (!name || !*name) return -1;
  char *path = gen_directory_form(name);
  int result = -1;
  if (!gen_viewpath_active()) {
    // The attribute query of the name itself.
    plat_stat_record st;
    if (plat_stat(path, &st) == 0) result = is_directory_mode(st.mode) ? 1 : 0;
  }
  if (result < 0) {
    gen_statbuf st;
    result = gen_stat64(path, &st) == 0 && is_directory_mode(st.mode) ? 1 : 0;
  }
  gen_free_hook(path);
  return result;
}

int gen_isdir_in(const char *dir, const char *name) {
  char *path = gen_pathjoin(dir, name);
  int result = gen_isdir(path);
  gen_free_hook(path);
  return result;
}

int gen_is_directory(const char *name) { return gen_isdir(name); }

int gen_isexecutable(const char *name) {
  if (!name || !*name) return -1;
  // No ".exe" is added: programs here have no extension of their own.
  plat_stat_record st;
  if (plat_stat(name, &st) != 0) return -1;
  // A directory, whatever its further attributes, is no program (its
  // execute bits only allow entering it).
  if (is_directory_mode(st.mode)) return 0;
  // On this platform a program is what the current user may execute: a
  // file without execute permission for that user cannot run, whatever
  // else it is.
  return plat_access(name, PLAT_X_OK) == 0 ? 1 : 0;
}

}  // extern "C"
