// Path names: joining, normalising, testing, taking apart and making
// relative, as string operations. Only gen_fullpath (and gen_relative_path
// when asked to resolve) asks the host operating system anything: the
// current directory.
//
// Paths are read in the system's own form: '/' and '\' both separate
// components, a path may begin with a drive ("C:"), a network prefix
// ("//server", "\\server") or a home mark ('~'). Joined and normalised
// results are written with one separator, gen_path_separator, which is '/'
// on the host operating system. Nothing here touches a file; the path
// boundary of platform/path.h is where a name finally meets the host
// operating system.
//
// Results called new are allocated through gen_calloc_hook and freed by the
// caller with gen_free; results returned as const pointers point into the
// argument or to a constant.
#pragma once

extern "C" {

// The separator written into joined and normalised paths. Changed only by
// gen_set_path_separator, which takes '/' or '\' and ignores anything else.
extern char gen_path_separator;
void gen_set_path_separator(int c);

// Joining. gen_pathcat copies an absolute name (the '~' forms excepted),
// copies name unnormalised when dir is NULL or empty, and otherwise joins
// with one separator and normalises; an empty result becomes ".".
// gen_pathjoin also takes a '~' name as absolute and copies dir when name is
// NULL or empty. The _free forms free dir afterwards.
[[nodiscard]] char *gen_pathcat(const char *dir, const char *name);
[[nodiscard]] char *gen_pathcat_flag(const char *dir, const char *name, int flag);
[[nodiscard]] char *gen_pathjoin(const char *dir, const char *name);
[[nodiscard]] char *gen_pathcat_free(char *dir, const char *name);
[[nodiscard]] char *gen_pathjoin_free(char *dir, const char *name);
[[nodiscard]] char *gen_pathjoin3(const char *a, const char *b, const char *c);
[[nodiscard]] char *gen_pathjoin_cat(const char *a, const char *b, const char *c);
[[nodiscard]] char *gen_pathjoin3_cat(const char *a, const char *b, const char *c, const char *d);
// dir, separator, the stem of name's base name, suffix, '.', ext (one
// leading '.' of ext skipped); normalised when dir is not NULL.
[[nodiscard]] char *gen_derived_path(const char *dir, const char *name, const char *suffix, const char *ext);

// Normalisation in place (the string never grows); NULL is ignored and
// every form returns its argument. Native mode reads '\' as a separator,
// upper-cases a drive letter, keeps a network prefix and writes
// gen_path_separator; slash mode treats only '/' as a separator.
char *gen_normalize_path(char *path);
char *gen_normalize_path_native(char *path);
char *gen_normalize_path_slash(char *path);
char *gen_normalize_path_ex(char *path, int native);
// Copies the string at from, NUL included, to to (at or before from).
char *gen_strmove_left(char *to, const char *from);

// Tests (1 or 0).
int gen_is_absolute(const char *p);
int gen_path_is_absolute(const char *p);
int gen_is_absolute_flag(const char *p);
int gen_is_rooted(const char *p);
int gen_is_basename(const char *p);
int gen_is_filename(const char *p);
int gen_path_is_filename(const char *p);
int gen_basename_equal(const char *p, const char *s);
int gen_path_equal(const char *a, const char *b);
int gen_path_same_dir(const char *a, const char *b);
int gen_path_is_child(const char *dir, const char *p);
int gen_path_is_within(const char *dir, const char *p);
int gen_path_has_tail(const char *path, const char *tail, int case_sensitive);
int gen_same_stem(const char *a, const char *b);
int gen_has_extension(const char *name, const char *ext);
int gen_path_has_extension(const char *name, const char *ext);

// Taking apart.
const char *gen_basename(const char *p);
const char *gen_filename(const char *p);
const char *gen_path_filename(const char *p);
[[nodiscard]] char *gen_dirname(const char *p);
[[nodiscard]] char *gen_path_dirname(const char *p);
[[nodiscard]] char *gen_first_component(const char *p);
const char *gen_first_component_end(const char *p);
int gen_stem_length(const char *name);
// The extension after the last '.' of the base name; "so" and "sa" for
// versioned libraries such as lib.so.1.2; NULL when there is none.
const char *gen_get_extension(const char *name);

// Extension editing (new strings; one leading '.' of ext is skipped).
[[nodiscard]] char *gen_replace_extension(const char *path, const char *ext);
[[nodiscard]] char *gen_add_extension(const char *path, const char *ext);
[[nodiscard]] char *gen_basename_replace_extension(const char *path, const char *ext);
// path with the extension from QUILNSYM (default ".sym").
[[nodiscard]] char *gen_symbol_file_name(const char *path);

// Relative paths. gen_relative_path leads from the directory from to to,
// climbing at most max_depth levels, or gives NULL; with resolve set, two
// paths that have no relative form as written are tried again as full paths.
[[nodiscard]] char *gen_relative_path(const char *from, const char *to, int resolve, int max_depth);
// Moves both cursors past the directories the two absolute paths share;
// 1 when something was common, else 0 and the cursors stay.
int gen_strip_common_dirs(const char **from, const char **to);
int gen_path_depth(const char *p);

// System forms. gen_fullpath gives the absolute form of path, made
// lexically from the current directory (no link is followed, nothing need
// exist); a copy of path when the current directory cannot be read.
[[nodiscard]] char *gen_fullpath(const char *path);
// The process's current directory in a new buffer (freed with
// gen_free_hook), as long as it needs; NULL when it cannot be read.
[[nodiscard]] char *gen_current_dir(void);
// 1 when the first n characters are a drive root ("C:", "C:\") or a network
// share root ("\\server\share", "\\server\share\").
int gen_is_root_path(const char *path, int n);
const char *gen_curdir_name(void);

}  // extern "C"
