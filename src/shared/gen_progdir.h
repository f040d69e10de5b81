// Where things are: the program's directory (from the recorded program
// path, along PATH when needed), whether the program runs from a build
// tree, the user's name, home and application-data directories, and the
// current working directory; and the expansion of "~" and relative paths
// into absolute ones.
//
// Texts returned as const pointers are caches owned by the library, filled
// on first use and never refreshed, except the current directory, which
// V_chdir empties (gen_getcwd_flush). Results called new come from the
// allocation hooks and are freed with gen_free. Process-wide state,
// unguarded: one thread uses it.
#pragma once

#include <cstdint>

extern "C" {

// ---- Program directory ------------------------------------------------------

// The directory of the program path that runtime initialisation recorded
// (an absolute path), or NULL while it cannot be found: the first such call
// warns once, and the search is made again on the next call.
const char *gen_getprogdir(void);
// Replaces the cached program directory by gen_fullpath(directory).
void gen_setprogdir(const char *directory);
// The program file name names (new), or NULL. A name with a directory part
// is only tried as it is (made absolute); a bare name is tried in the
// program directory when search_progdir is set, then along PATH (entries
// separated by ':', an empty entry meaning the current directory). With
// full set, the directory of the result is made absolute.
[[nodiscard]] char *gen_find_program(const char *name, int search_progdir, int full);
// gen_dirname of gen_find_program (new), or NULL.
[[nodiscard]] char *gen_find_program_dir(const char *name, int search_progdir, int full);
// The directory of the running image that the program path names (new,
// absolute), or NULL. The image runs already, so a path with a directory
// part needs only to name an existing file that is no directory: a module
// loaded by its path need not be executable on this platform (shared
// objects are commonly installed without execute permission). A bare name
// is searched as gen_find_program_dir(name, 0, 1) searches it.
[[nodiscard]] char *gen_find_image_dir(const char *path);

// ---- Build tree ---------------------------------------------------------------

// 1 when directory (or the directory its ".redirect_host32" file names) is
// a build tree: it holds neither "target" nor "defaults", and "../src/target"
// and "../src/configuration" beside it are directories. 0 otherwise and for
// NULL.
int gen_is_build_tree(const char *directory);
unsigned char gen_dir_is_build_tree(const char *directory);
// The test for the program directory, computed once it is known and then
// cached; 0 while there is none. gen_progdir_is_build_tree is a second,
// separately cached copy of the same test.
int gen_in_build_tree(void);
int gen_progdir_is_build_tree(void);
// The first line of directory/file_name resolved against directory (new);
// NULL when the file gives no line or an empty one.
[[nodiscard]] char *gen_read_redirect(const char *directory, const char *file_name);

// ---- User, home and working directory ---------------------------------------------

// A new copy of the account name of the user the process runs as, or NULL.
[[nodiscard]] char *gen_getusername(void);
// HOME, or NULL while it is unset or empty.
const char *gen_gethomedir(void);
// The per-user application-data directory, the first of: APPDATA naming a
// directory; XDG_CONFIG_HOME naming a directory (absolute); HOME/.config
// (made when missing); USERPROFILE naming a directory; the program
// directory's ../Users/<user name or "default">, made when missing. NULL
// while none works.
const char *gen_getappdatadir(void);
// The current directory, asked of the host operating system once and then
// served from the cache until V_chdir empties it. When it cannot say (the directory
// was removed, or its path is longer than the cache), the application-data
// directory stands in, with one warning per process; with neither, the
// process ends ("Could not get current working directory.", exit code 1).
// Never NULL; the caller must not change or free it.
const char *gen_getcwd(void);
// A new absolute, normalised path: "~" alone or before a separator is
// HOME, a relative path is joined to the current directory, a URL is copied
// unchanged. NULL for NULL, "" for "".
[[nodiscard]] char *gen_expand_path(const char *path);
// path relative to base: a relative path is joined to base, an absolute
// one normalised, and without a base (NULL or "") or for the "~" forms,
// gen_expand_path. NULL for NULL, "" for "".
[[nodiscard]] char *gen_resolve_path(const char *base, const char *path);

// ---- Flat names ---------------------------------------------------------------------

// 0 for NULL; else, for each byte, the hash rotated left by 7 bits and the
// byte (unsigned) combined by exclusive or.
uint32_t gen_name_hash(const char *text);
// A name of at most n - 1 characters without separators: the hash as 8
// lower-case hexadecimal digits, then the last n - 9 characters of path
// (all of it when shorter), with every '/', '\' and ':' made '@'. The hash
// is taken of that tail when hash_tail is set, else of the whole path.
// NULL for a NULL path or n of 9 or less.
[[nodiscard]] char *gen_flat_name_n(const char *path, int n, int hash_tail);
// gen_flat_name_n(path, 64, 1).
[[nodiscard]] char *gen_flat_name(const char *path);

}  // extern "C"

namespace gen_progdir_internal {
// Forgets every cache and warned-once flag of the program, user, home,
// application-data and working directories (for tests).
void reset();
}  // namespace gen_progdir_internal
