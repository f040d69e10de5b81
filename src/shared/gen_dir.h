// Directory iteration: the gen_dir iterator with its filters (the one way
// the library enumerates directories), listing a directory, finding a file
// by name in a tree; and the small file-time and existence tests that go
// with them.
//
// An iterator is a caller-owned record, usually a local variable, open
// from a successful gen_opendir until gen_closedir. Entries come in the
// order the host operating system lists them, unsorted. The entry name and entry path
// change with every read; a caller that keeps them copies them.
#pragma once

#include <cstdint>

extern "C" {

struct plat_dir_entry;

struct gen_dir {
  char *directory;              // copy of the path given to gen_opendir; NULL when not open
  const char *entry_name;       // the current entry's name, inside the find record
  char *entry_path;             // gen_pathjoin(directory, entry name); the same string as entry_path_to_free
  unsigned char entry_is_dir;   // 1 when the current entry leads to a directory
  plat_dir_entry *find_record;  // allocated on the first read
  unsigned char skip_files;     // file entries are never returned
  unsigned char skip_dirs;      // directory entries are never returned
  unsigned char skip_dots;      // "." and ".." are never returned (set by gen_opendir)
  unsigned char skip_vcs;       // directories named exactly "CVS" or ".svn" are never returned
  char *extension;              // when set, only files with this extension are returned
  unsigned char option1;        // stored by gen_dir_set_option1; nothing reads it
  unsigned char option2;        // stored by gen_dir_set_option2; nothing reads it
  intptr_t find_handle;         // the platform layer's directory handle; -1 when none
  char *entry_path_to_free;     // freed when the next entry is read or the record closed
};

// Zeroes the record; 1 when path is a directory (an empty path is the
// current directory), with the dot entries skipped; 0 for NULL or anything
// else, the record then zeroed with no handle.
unsigned char gen_opendir(gen_dir *record, const char *path);
// Sets whether files are skipped and the extension filter (a copy; NULL for
// none). A leading '.' in the extension is optional; letter case is ignored.
void gen_dir_filter_files(gen_dir *record, unsigned char skip, const char *extension);
void gen_dir_filter_dirs(gen_dir *record, unsigned char skip_dirs, unsigned char skip_dots, unsigned char skip_vcs);
void gen_dir_set_option1(gen_dir *record, unsigned char value);
void gen_dir_set_option2(gen_dir *record, unsigned char value);
// The next entry without filtering, or NULL.
const char *gen_readdir_raw(gen_dir *record);
// The next entry that passes the filters, or NULL at the end (also after a
// read error, after which the iterator stays at its end and its handle is
// already released: find_handle is PLAT_DIR_NONE). The record's entry path
// and entry_is_dir describe it.
const char *gen_readdir(gen_dir *record);
// Frees what the record holds, releases the handle and zeroes it; harmless
// on a record that was never opened or is closed already.
void gen_closedir(gen_dir *record);

// Every entry of path, "." and ".." included, as full paths: the count,
// and through out (when given) a new array of new strings ending with a
// NULL slot, or NULL when path is NULL or no directory (count 0).
[[nodiscard]] int gen_listdir(const char *path, char ***out);
// directory/name (new) when it passes V_access(mode) and is no directory;
// with recurse, else the first such file found depth first in the
// subdirectories. NULL when name is NULL or has a directory part, or
// directory is NULL or no directory. A directory that a link leads back to
// while it is being searched is not searched again.
[[nodiscard]] char *gen_find_file(const char *directory, const char *name, int mode, int recurse);

// -1 when a cannot be examined, 1 when b cannot; else 1 when a was modified
// later than b, 0 otherwise (equal times included).
[[nodiscard]] int gen_file_is_newer(const char *a, const char *b);
// -1 when the file cannot be examined; 1 when it was modified after time
// (seconds since 1970), else 0.
[[nodiscard]] int gen_file_newer_than(const char *name, int64_t time);
// Gives target the access and modification times of source; 0 or -1. The
// caller's errno is left as it was.
[[nodiscard]] int gen_copy_file_times(const char *source, const char *target);
// Sets the access and modification times (seconds), or both to now when
// now is non-zero; 0 or -1.
[[nodiscard]] int gen_set_file_times(const char *name, int64_t access_time, int64_t modification_time, int now);
// 1 when the view path finds the name (V_access(name, 0)), else 0; errno
// is left as it was.
int gen_file_exists(const char *name);

}  // extern "C"
