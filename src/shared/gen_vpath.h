// View paths: a sparse local tree backed by further, complete trees. The
// environment lists the trees (nodes) in NVPATH, or in NVSRPATH as pairs of
// a source and a replacement directory; node 1 is the local tree, nodes
// 2..N are searched in order for a file missing locally. Reading such a
// file reads it where it is found, updating it first copies it into the
// local tree (copy-up), and removing it is refused. Without a node list
// every operation is the plain C run-time call.
//
// Also here: path canonicalisation with '/' separators (V_compath,
// V2_compath). The plain forms of the same operations (gen_raw_*), which
// the view path opens what it located through and which the file I/O layer
// uses when asked for no redirection, are in shared/gen_file_plain.h, below
// both.
//
// Names are NUL-terminated; string results are new and freed with
// gen_free. Every operation fails the C run-time way (-1 or NULL and
// errno) and gives -1 or NULL at once for a NULL name. Opening calls repeat
// a call that fails with EINTR (at most 10 times), and every stream opened
// by name has a handle that child processes do not inherit. Process-wide
// state, unguarded: one thread uses it.
#pragma once

#include <cstdio>

#include "shared/gen_file_plain.h"

extern "C" {

// ---- Mode and node list ------------------------------------------------------

// Lookup kinds of V_locate.
#define V_LOCATE 0   // reading: a missing local file is looked for in nodes 2..N
#define V_COPY_UP 1  // updating: a missing local file is copied up first
#define V_AS_IS 2    // writing from scratch in FAST mode: the name unchanged

// At most this many nodes are taken from the list; further entries are
// ignored.
#define V_MAX_NODES 128

// 0 off, 1 SLOW, 2 FAST (any other value is reported and means off). Reads
// QVR_VP_XSW, QVR_VP_DEBUG, QVR_VP_OFF and QVR_VP_SLOW first. The node list
// is read once per process; once switched off, view paths stay off.
void gen_viewpathing(int mode);
// 1 while view paths are on with at least one node, else 0.
int gen_viewpath_active(void);
// Frees the state; view paths are off for the rest of the process.
void gen_viewpath_cleanup(void);

// The current-directory cache: filled and served by gen_getcwd, emptied by
// gen_getcwd_flush, which V_chdir calls before every directory change.
#define GEN_CWD_CACHE_CHARS 4096
extern char gen_cwd_cache[GEN_CWD_CACHE_CHARS + 1];
void gen_getcwd_flush(void);

// Reads and resolves the node list (only the first call works).
void V_get_vpath(void);
// NVPATH, or NULL when it is unset or empty.
const char *V_get_nvpath(void);
// Not implemented: reports so, stores 0 in *count when given, returns NULL.
char **gen_getviewpathnodes(int *count, void *a, void *b, void *c);
// buffer (1024 bytes) receives text as a full path while view paths are
// off, else unchanged, cut to 1023 characters; returns buffer, NULL when
// either argument is NULL.
char *V_resolve_node(const char *text, char *buffer);

// ---- View-path file operations -----------------------------------------------

// mode bits 4 read, 2 write, 1 (taken as read), 0 existence. A file that
// only a deeper node holds counts as writable: it can be copied up.
int V_access(const char *name, int mode);
// V_access without the write bit.
int V_access_nowrite(const char *name, int mode);
// Changes directory; a directory that only a deeper node holds is made
// locally first. ENOENT when no node holds it, ENOTDIR when it is not a
// directory, EPERM when the local directory cannot be made.
int V_chdir(const char *name);
// creat; only the permission bits PLAT_S_IREAD and PLAT_S_IWRITE are used.
[[nodiscard]] int V_creat(const char *name, int permission);
// open with PLAT_O_* flags; the flags choose the lookup kind.
[[nodiscard]] int V_open(const char *name, int flags, int permission);
// fopen and freopen; the mode text chooses the lookup kind. NULL when any
// argument is NULL.
[[nodiscard]] FILE *V_fopen(const char *name, const char *mode);
[[nodiscard]] FILE *V_freopen(const char *name, const char *mode, FILE *stream);
// fclose; 0 without closing for NULL or once the process exit has begun.
int V_fclose(FILE *stream);
// Status of the file where the view path finds it; 0 or -1 (ERANGE for a
// size above 32 bits).
[[nodiscard]] int V_stat(const char *name, gen_statbuf *record);
// remove; EPERM for a file that only a deeper node holds, which is never
// removed.
int V_unlink(const char *name);
// The name to open for the lookup kind (new); NULL for a NULL name.
[[nodiscard]] char *V_locate(const char *name, int kind);
// Copies the file from the node that holds it into the local tree, with its
// permission bits plus write permission for the owner (never for others);
// 0 or -1. A name that exists locally is left alone (0). The copy is
// created exclusively: a symbolic link at the name, even a dangling one, is
// not followed, and the copy-up fails.
[[nodiscard]] int V_copy_up(const char *name);
// The name's place below node 1 (or the alternate root): "." for the node
// itself; NULL when it lies under neither.
[[nodiscard]] char *V_root_relative(const char *name);
// Canonicalises path in place ('/' the only separator) and returns it; an
// empty path becomes "." (its buffer must hold 2 bytes). At most 128
// components: more are reported and left as they are.
char *V_compath(char *path);
// The same for a path beginning with '/', which stops canonicalising once a
// component follows a dropped "." or "..". A path not beginning with '/' is
// an internal error that ends the process (exit code 1).
char *V2_compath(char *path);

// Helpers of the operations above, usable on their own.
int V_stat_in_nodes(const char *name, gen_statbuf *record);
int V_make_local_dir(const char *name);
void V_set_vcwd(const char *name);
[[nodiscard]] char *V_locate_paired(const char *name);
// The NULL-terminated list of texts joined into one new text.
[[nodiscard]] char *V_strcpy_list(const char *const *list);
// name as it lies under node 1: unchanged under node 1, moved there from a
// deeper node; NULL under none.
[[nodiscard]] char *V_path_in_first_node(const char *name);
// name moved from the node it lies under to the next node that holds it.
[[nodiscard]] char *V_path_in_next_node(const char *name);

}  // extern "C"

namespace gen_vpath_internal {
// Frees the view-path state and puts it back as at load, with the node list
// not yet read, so that a test can switch view paths on again in the same
// process (gen_viewpath_cleanup leaves them off for good).
void reset();
}  // namespace gen_vpath_internal
