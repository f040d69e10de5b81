// Directory iteration over the platform layer's directory reading, listing,
// finding a file in a tree, and the file-time and existence tests.
#include "shared/gen_dir.h"

#include <cerrno>
#include <cstring>

#include "platform/dir.h"
#include "platform/filetime.h"
#include "shared/gen_file.h"
#include "shared/gen_path.h"
#include "shared/gen_string.h"
#include "shared/gen_vpath.h"
#include "shared/indgen.h"

namespace {

// Listing starts with this many slots and doubles them.
constexpr int kListFirst = 32;

bool is_dot_entry(const char *name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }
bool is_vcs_dir(const char *name) { return strcmp(name, "CVS") == 0 || strcmp(name, ".svn") == 0; }

bool passes(const gen_dir *d, const char *name) {
  if (d->entry_is_dir) {
    if (d->skip_dirs) return false;
    if (d->skip_dots && is_dot_entry(name)) return false;
    if (d->skip_vcs && is_vcs_dir(name)) return false;
    return true;
  }
  if (d->skip_files) return false;
  return !d->extension || gen_has_extension(name, d->extension);
}

// A directory on the way down from where a search began.
struct Visit {
  bool known;
  uint64_t dev;
  uint64_t ino;
  const Visit *up;
};

char *find_file(const char *directory, const char *name, int mode, int recurse, const Visit *up) {
  if (!name || gen_basename(name) != name || !directory || gen_isdir(directory) == 0) return nullptr;
  Visit here{false, 0, 0, up};
  gen_statbuf st;
  if (gen_stat64(directory, &st) == 0) here = Visit{true, st.dev, st.ino, up};
  // A link back to a directory the search is inside would repeat it for
  // ever; its content is being searched already.
  for (const Visit *v = up; v && here.known; v = v->up)
    if (v->known && v->dev == here.dev && v->ino == here.ino) return nullptr;

  char *candidate = gen_pathcat(directory, name);
  if (V_access(candidate, mode) == 0 && gen_isdir(candidate) == 0) return candidate;
  gen_free_hook(candidate);
  if (!recurse) return nullptr;

  gen_dir d;
  if (!gen_opendir(&d, directory)) return nullptr;
  gen_dir_filter_files(&d, 1, nullptr);
  gen_dir_filter_dirs(&d, 0, 1, 0);
  char *found = nullptr;
  while (!found && gen_readdir(&d)) found = find_file(d.entry_path, name, mode, 1, &here);
  gen_closedir(&d);
  return found;
}

}  // namespace

extern "C" {

unsigned char gen_opendir(gen_dir *record, const char *path) {
  if (!record) return 0;
  memset(record, 0, sizeof *record);
  record->find_handle = PLAT_DIR_NONE;
  if (!path) return 0;
  // gen_isdir gives -1 for an empty path, which is the current directory.
  if (gen_isdir(path) == 0) return 0;
  record->directory = gen_strdup(path);
  record->skip_dots = 1;
  record->option2 = 0;
  return 1;
}

void gen_dir_filter_files(gen_dir *record, unsigned char skip, const char *extension) {
  if (!record) return;
  record->skip_files = skip;
  gen_free_hook(record->extension);
  record->extension = gen_strdup(extension);
}

void gen_dir_filter_dirs(gen_dir *record, unsigned char skip_dirs, unsigned char skip_dots, unsigned char skip_vcs) {
  if (!record) return;
  record->skip_dirs = skip_dirs;
  record->skip_dots = skip_dots;
  record->skip_vcs = skip_vcs;
}

void gen_dir_set_option1(gen_dir *record, unsigned char value) {
  if (record) record->option1 = value;
}

void gen_dir_set_option2(gen_dir *record, unsigned char value) {
  if (record) record->option2 = value;
}

const char *gen_readdir_raw(gen_dir *record) {
  if (!record) return nullptr;
  record->entry_name = nullptr;
  record->entry_path = nullptr;
  record->entry_is_dir = 0;
  if (!record->directory) return nullptr;
  if (!record->find_record) {
    record->find_record = static_cast<plat_dir_entry *>(gen_calloc_hook(1, sizeof(plat_dir_entry)));
    record->find_handle = plat_dir_open(record->directory);
  }
  if (record->find_handle == PLAT_DIR_NONE) return nullptr;
  const int got = plat_dir_read(record->find_handle, record->find_record);
  if (got != 1) {
    // At the end the iterator stays there and gen_closedir releases the
    // handle. A listing that failed releases it now, so that a caller can
    // tell a directory read only in part (no handle) from one read to its end.
    if (got < 0) {
      const int err = errno;
      plat_dir_close(record->find_handle);
      record->find_handle = PLAT_DIR_NONE;
      errno = err;
    }
    return nullptr;
  }
  record->entry_name = record->find_record->name;
  gen_free_hook(record->entry_path_to_free);
  record->entry_path_to_free = gen_pathjoin(record->directory, record->entry_name);
  record->entry_path = record->entry_path_to_free;
  record->entry_is_dir = record->find_record->is_dir ? 1 : 0;
  return record->entry_name;
}

const char *gen_readdir(gen_dir *record) {
  for (;;) {
    const char *name = gen_readdir_raw(record);
    if (!name || passes(record, name)) return name;
  }
}

void gen_closedir(gen_dir *record) {
  if (!record) return;
  gen_free_hook(record->directory);
  gen_free_hook(record->extension);
  gen_free_hook(record->find_record);
  gen_free_hook(record->entry_path_to_free);
  int saved = errno;
  // A record that was never opened holds 0 or -1; closing either fails
  // quietly.
  plat_dir_close(record->find_handle);
  errno = saved;
  memset(record, 0, sizeof *record);
}

int gen_listdir(const char *path, char ***out) {
  if (out) *out = nullptr;
  gen_dir d;
  if (!path || !gen_opendir(&d, path)) return 0;
  gen_dir_filter_dirs(&d, 0, 0, 0);
  int count = 0;
  int capacity = kListFirst;
  char **list = nullptr;
  if (out) list = static_cast<char **>(gen_calloc_hook(static_cast<uint64_t>(capacity) + 1, sizeof(char *)));
  while (gen_readdir(&d)) {
    if (list) {
      if (count == capacity) {
        capacity *= 2;
        list = static_cast<char **>(gen_realloc_array(list, static_cast<uint64_t>(capacity) + 1, sizeof(char *)));
      }
      list[count] = gen_strdup(d.entry_path);
      list[count + 1] = nullptr;
    }
    ++count;
  }
  gen_closedir(&d);
  if (out) *out = list;
  return count;
}

char *gen_find_file(const char *directory, const char *name, int mode, int recurse) {
  return find_file(directory, name, mode, recurse, nullptr);
}

int gen_file_is_newer(const char *a, const char *b) {
  gen_statbuf sa, sb;
  if (gen_stat64(a, &sa) != 0) return -1;
  if (gen_stat64(b, &sb) != 0) return 1;
  return sa.mtime > sb.mtime ? 1 : 0;
}

int gen_file_newer_than(const char *name, int64_t time) {
  gen_statbuf st;
  if (gen_stat64(name, &st) != 0) return -1;
  return st.mtime > time ? 1 : 0;
}

int gen_copy_file_times(const char *source, const char *target) {
  int saved = errno;
  gen_statbuf st;
  int result = -1;
  if (gen_stat64(source, &st) == 0) result = gen_set_file_times(target, st.atime, st.mtime, 0);
  errno = saved;
  return result;
}

int gen_set_file_times(const char *name, int64_t access_time, int64_t modification_time, int now) {
  if (!name) {
    errno = EINVAL;
    return -1;
  }
  return plat_set_file_times(name, access_time, modification_time, now);
}

int gen_file_exists(const char *name) {
  int saved = errno;
  int result = name && V_access(name, 0) == 0 ? 1 : 0;
  errno = saved;
  return result;
}

}  // extern "C"
