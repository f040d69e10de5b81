// Path identity: whether two names denote the same path, whether a path lies
// within a directory, and path hashes that serve as a file's identity. All
// of it is made from the names' text and the current directory (full paths
// are lexical: links are not followed); letter case is folded for ASCII
// 'A' to 'Z', as the system's file names are compared.
#pragma once

#include <cstdint>

extern "C" {

// 1 when a and b denote the same path: both NULL, equal ignoring letter
// case, or equal full paths (one trailing separator ignored) ignoring
// letter case; else 0.
int gen_same_path(const char *a, const char *b);
int gen_is_same_path(const char *a, const char *b);
// 0 when both base names are non-empty and differ ignoring letter case;
// else gen_same_path.
int gen_same_file_name(const char *a, const char *b);

// 1 when path is directory or lies below it, after both were normalised and
// trailing separators dropped (a root keeps its own); letter case ignored.
// 0 otherwise, also when either is NULL.
int gen_path_within(const char *path, const char *directory);

// Three hashes of the full path; the one process-wide record holds the last
// result and is overwritten by the next call (copy it with
// gen_path_hash_dup to keep it).
struct gen_path_hash_record {
  uint32_t a;
  uint32_t b;
  uint32_t c;
};

gen_path_hash_record *gen_path_hash(const char *path);
gen_path_hash_record *gen_path_hash_compute(const char *path);
// A new copy (gen_calloc_hook) of a record; NULL for NULL.
[[nodiscard]] gen_path_hash_record *gen_path_hash_dup(const gen_path_hash_record *record);
// 1 when both are non-NULL and all three hashes agree.
int gen_path_hash_equal(const gen_path_hash_record *x, const gen_path_hash_record *y);

}  // extern "C"
