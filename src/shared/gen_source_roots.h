// Source roots: a process-wide list of root directories, and the part of a
// path below the first root that holds it (or below the view path's first
// node). Each root is kept with its written form: the entry as the text
// gave it, when that is absolute and differs from the stored root.
//
// The list is empty at start, replaced by gen_set_source_roots, extended
// by gen_add_source_roots and emptied by gen_free_source_roots.
// Process-wide state, unguarded.
#pragma once

extern "C" {

// At most this many entries are taken from one text.
#define GEN_SOURCE_ROOTS_MAX 128

// Frees the list and parses text (entries separated by ';' or ','; trailing
// '/' and '\' dropped; empty entries skipped) with every entry resolved to
// a full path; with normalise, roots are normalised. The new count.
int gen_set_source_roots(const char *text, int normalise);
// Appends the entries of text as written (the list is freed first unless
// keep is non-zero). With index_map, *index_map receives a new int array,
// one slot per entry of the text (*map_count of them): the root's index,
// -2 for an empty entry; an entry equal to an existing root ignoring letter
// case then reuses that root's slot. The number of roots added.
int gen_add_source_roots(const char *text, int normalise, unsigned char keep, int **index_map, int *map_count);
// Makes lookups answer through the view path while it is active; returns
// the flag's address.
int *gen_source_roots_use_viewpath(void);
void gen_free_source_roots(void);
// The two arrays (each ending with a NULL slot; either out pointer may be
// NULL) and the count.
int gen_get_source_roots(char ***roots, char ***written_forms);

// The part of name below the first of count roots (or their written forms)
// that holds it (new), and that root's index through index (-1 when none);
// NULL when none does. A relative name is first made absolute from the
// current directory unless the entries are unresolved; unresolved >= 0
// stands in for the list's own flag for this call.
[[nodiscard]] char *gen_source_root_relative(const char *name, int *index, char **roots, char **written_forms, int count,
                               int unresolved);
// The same with the process-wide list.
[[nodiscard]] char *gen_find_source_root(const char *name, int *index);
// The part of name below root (new): "." for the root itself; NULL outside
// it or for a NULL argument. Letter case is ignored for a drive-letter root.
[[nodiscard]] char *gen_root_relative(const char *root, const char *name);
// 1 for a drive-letter path ("C:", "C:\x"), else 0.
int gen_is_drive_path(const char *name);

}  // extern "C"
