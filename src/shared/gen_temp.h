// Temporary files: the temporary-directory hook and its default, free names
// for temporary files and directories, exclusive creation of temporary
// files, and mkstemp.
//
// Generated file names have the form qz_PPPPPPPC.suffix in the directory:
// "qz_", seven base-32 digits of the process id, one to four base-32 digits
// of a process-wide counter (1 to 0xFFFFF, then 1 again) and '.', so a base
// name before its suffix has at most 15 characters. With BUILDER_TEMPORARY_
// NAME set, the first candidate is its value followed by '.' (the suffix
// after it), and later candidates are the counter digits alone. Temporary
// directories are named qzHHHHxy: "qz", the low 16 bits of the process id in
// four upper-case hexadecimal digits and two counting characters.
//
// A name is free when no entry of that name exists, a symbolic link
// included, dangling or not. A free name is only a proposal: a file that is
// to be written should be created with gen_tmpfile_near, gen_mkstemp or
// gen_create_new_file, which create it exclusively and never follow a link,
// so that nobody can plant one where the file is about to appear.
#pragma once

#include <cstdint>
#include <cstdio>

extern "C" {

// Bytes a caller's buffer for a temporary name must hold, the terminating
// NUL included. A name that would need more is refused: the functions
// return NULL rather than write past it.
#define GEN_TMPNAME_MAX 4096

// ---- Temporary directory ------------------------------------------------------

// (fallback directory or NULL) -> the temporary directory; the text belongs
// to whoever answers and stays valid until the next call.
typedef const char *(*gen_tmpdir_fn)(const char *fallback);

// Holds gen_gettmpdir from load on; callers always go through it.
extern gen_tmpdir_fn gen_tmpdir_hook;

// The first readable directory of TMP, TEMP and TMPDIR, else the fallback
// when it is one, else "/tmp" when it is one, else ".". Without a fallback a
// directory chosen before is answered again without reading the
// environment; a call with a fallback chooses afresh.
const char *gen_gettmpdir(const char *fallback);

// ---- Temporary names --------------------------------------------------------------

// Finds up to three free names in directory (NULL or empty: the current
// directory): out1 with suffix1, out2 with suffix2 in the directory set by
// gen_tmpname_pair (else the same directory), out3 with suffix3. A leading
// '.' of a suffix is dropped. out1 NULL: the first name is allocated with
// the C library's malloc and released by the caller with free(). out2, out3
// NULL: that name is not wanted. Returns the first name, or NULL when none
// is found, a name would not fit GEN_TMPNAME_MAX bytes, the allocation
// fails, or the directory cannot be examined.
char *gen_tmpname_in(const char *directory, char *out1, const char *suffix1, char *out2, const char *suffix2,
                     char *out3, const char *suffix3);

// gen_tmpname_in in gen_tmpdir_hook(preferred directory).
char *gen_tmpnames(const char *preferred, char *out1, const char *suffix1, char *out2, const char *suffix2, char *out3,
                   const char *suffix3);

// One name in the temporary directory.
char *gen_tmpname(const char *preferred, char *out1, const char *suffix);

// A first name in the temporary directory whose twin (same base name,
// suffix2) in second_directory is free too; the twin is not handed out.
char *gen_tmpname_pair(const char *preferred, char *out1, const char *suffix1, const char *second_directory,
                       const char *suffix2);

// A name (malloc, release with free()) beside file, or in the temporary
// directory for a NULL file; relative to the current directory when file has
// no directory part.
[[nodiscard]] char *gen_tmpname_near(const char *file, const char *suffix);

// ---- Temporary directories ---------------------------------------------------------

// A free directory name in the temporary directory (new string, gen_free),
// or NULL when all 1296 counting forms are taken.
[[nodiscard]] char *gen_tmpdir_name(const char *preferred);

// gen_tmpdir_name, then creates the directory with the permission bits of
// mode (0 gives 0700); a name taken meanwhile moves on to the next. The name
// (gen_free), or NULL.
[[nodiscard]] char *gen_mktmpdir(const char *preferred, int mode);

// ---- Exclusive creation -----------------------------------------------------------

// Creates path as a new file for reading and writing with the permission
// bits of mode (0 gives 0600); fails with EEXIST when any entry of that name
// exists, a link included, which is never followed. A descriptor that child
// processes do not inherit, or -1 with errno.
int gen_create_new_file(const char *path, int mode);

// gen_tmpname_near, then creates that file exclusively (mode 0600), taking
// the next name while the chosen one turns out to be taken. The name (malloc,
// free()) with the descriptor through fd_out, or NULL with *fd_out -1.
[[nodiscard]] char *gen_tmpfile_near(const char *file, const char *suffix, int *fd_out);

// Replaces the trailing 'X' characters of tmpl with random letters and
// digits and creates that file exclusively (mode 0600); up to three tries.
// The descriptor, or -1 with tmpl holding its first text again (also when
// it ends in no 'X').
int gen_mkstemp(char *tmpl);

// gen_mkstemp, then a stream on the descriptor with the mode text; NULL
// (and no file left behind) when either fails.
[[nodiscard]] FILE *gen_mkstemp_stream(char *tmpl, const char *mode);

}  // extern "C"

// Test seam: the temporary-name counter (0 at load; the next candidate
// takes its value plus one), and the state at load back again (counter 0,
// no temporary directory chosen yet).
namespace gen_temp_internal {
int32_t counter();
void set_counter(int32_t value);
void reset();
}  // namespace gen_temp_internal
