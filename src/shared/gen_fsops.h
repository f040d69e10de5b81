// File-system operations: permission helpers, directories made with all
// their missing parents, emptiness tests, removing files and trees,
// renaming and moving with a copy fallback, copying, touching and
// comparing files, the test for the names tree walks leave alone, and the
// symbolic-link helpers.
//
// Files are opened, created and removed through the view path
// (shared/gen_vpath.h), so a file that only a deeper node holds is read
// there, and removing it is refused. Directories are enumerated with the
// gen_dir iterator (shared/gen_dir.h). Failures are return values with
// errno; only gen_compare_files writes a message.
//
// Permissions. The system's chmod was written for a platform whose files
// know only a read-only attribute, taken from the owner-write bit 0200. On
// the host operating system every mode a helper computes is written with
// this mapping: the execute bits pass through; the write bits are written
// as computed when 0200 is among them and are all cleared when it is not
// (the read-only attribute); read bits the file has are never cleared, as
// the platform the system was designed for ignores a request to remove
// them. So gen_chmod_add_write(name, 0) on a 0444 file writes 0664, and
// gen_chmod_remove_read changes nothing. Where an operation puts back a
// mode it changed itself (after a second attempt at removing or touching
// failed), the old permission bits are written back exactly.
#pragma once

extern "C" {

// ---- Links ---------------------------------------------------------------------
// 1 when name is a symbolic link (whatever it leads to), else 0 (also for
// NULL and names that cannot be examined).
int gen_islink(const char *name);
// For a link: the full path of what it leads to (a relative link text is
// taken from the link's directory), cut to size bytes with the last byte
// NUL, and 1. -1 when name is no link, the text cannot be read, or buffer
// is NULL or size 0.
[[nodiscard]] int gen_readlink(const char *name, char *buffer, int size);
// Ignores its arguments and returns -1.
int gen_fs_unsupported(const void *a, const void *b);

// ---- Permissions ---------------------------------------------------------------
// The file's mode (type bits included), or 0 when it cannot be examined.
// When mode is not NULL and holds 0, it receives the file's mode, or 0664
// when the file does not exist.
int gen_get_mode(const char *name, int *mode);
// Each writes base with the change shown (base: mode, or when it is 0 the
// file's mode, 0664 for a missing file) and returns the mode the file had
// before (type bits included; 0 when it does not exist).
int gen_chmod_remove_read(const char *name, int mode);   // base & ~0444
int gen_chmod_remove_write(const char *name, int mode);  // base & ~0222
int gen_chmod_add_read(const char *name, int mode);      // base | 0440
int gen_chmod_add_write(const char *name, int mode);     // base | 0220
int gen_make_writable(const char *name, int mode);       // base | 0660
int gen_chmod_owner_write(const char *name, int mode);   // (base & ~0022) | 0200
// The file's mode | 0110; returns the mode before.
int gen_make_executable(const char *name);
// Gives target the mode of source; returns that mode, or 0 (nothing
// written) when source cannot be examined.
int gen_copy_mode(const char *target, const char *source);

// ---- Directories ---------------------------------------------------------------
// Makes the missing parents (top down), then name; gen_mkdir's result.
[[nodiscard]] int gen_mkdir_p(const char *name, int mode);
// 1 when the directory exists at the end (at once for NULL, an empty name
// or an existing directory), 0 at the first failure.
[[nodiscard]] int gen_mkdirs(const char *name, int mode);
// 1 for a directory holding no entry besides "." and ".."; 0 when it holds
// one, is no directory, or cannot be read to its end.
int gen_dir_is_empty(const char *name);
// The same, for callers that ask with the iterator's option 2 set.
int gen_dir_is_empty_opt(const char *name);
// 1 for exactly "CVS", "zdk.log" or ".svn"; 0 otherwise and for NULL.
int gen_is_skip_name(const char *name);

// ---- Removing, renaming, moving ------------------------------------------------
// 0 removed; -1 for a directory, an empty name or on failure. A file that
// cannot be removed is made writable and tried once more.
int gen_remove_file(const char *name);
// Removes everything below dir, going on over failures; with remove_top
// also dir, returning that result; else 0. A symbolic link is removed
// itself and never followed, also when dir is one (with remove_top the
// link is removed; without, nothing is).
int gen_remove_tree(const char *dir, int remove_top);
int gen_remove_dir(const char *dir);  // gen_remove_tree(dir, 1)
int gen_empty_dir(const char *dir);   // gen_remove_tree(dir, 0)
// Remove the files directly in dir (subdirectories stay): all of them;
// those with the extension (letter case ignored; NULL removes none); all
// whose full path, as the iterator forms it, equals none of the non-NULL
// keep arguments. 0.
int gen_remove_files(const char *dir);
int gen_remove_files_ext(const char *dir, const char *extension);
int gen_remove_files_except(const char *dir, const char *keep1, const char *keep2, const char *keep3);
// Renames a file; -1 when either name is a directory (EISDIR). When the
// rename fails because to is in the way while from exists, to is removed
// and the rename made once more; any other failure leaves to alone.
[[nodiscard]] int gen_rename(const char *from, const char *to);
// gen_rename: the host operating system has no transacted rename.
[[nodiscard]] int gen_rename_transacted(const char *from, const char *to);
// gen_rename, else gen_copyfile and, when that succeeds, removal of from;
// the last result.
[[nodiscard]] int gen_move_file(const char *from, const char *to);
// gen_move_file of every file directly in from_dir to to_dir/its base name;
// only those with the extension unless it is "*" or NULL. 0.
int gen_move_files(const char *from_dir, const char *to_dir, const char *extension);

// ---- Copying, touching, comparing ----------------------------------------------
// The copies refuse a directory as source (EISDIR) and a target that is
// the source itself, by device and inode (EINVAL), before the target is
// touched. A failed read, write or close of the target fails the copy and
// removes the partial target.
//
// gen_copyfile: copy with the source's mode; 0 or -1.
[[nodiscard]] int gen_copyfile(const char *source, const char *destination);
// The contents only; 0 or -1.
[[nodiscard]] int gen_copy_contents(const char *from, const char *to);
// gen_copy_contents, then from's mode on the copy.
[[nodiscard]] int gen_copy_file(const char *from, const char *to);
// Like gen_copy_file, removing a target that cannot be created and trying
// once more; a missing source gives ENOENT and an uncreatable target EPERM
// when errno is 0 at that point. 0 or -1.
[[nodiscard]] int gen_copy_file_force(const char *from, const char *to);
// 0 when the file was created empty or its times were set to now; else -1.
[[nodiscard]] int gen_touch(const char *name);
// 0 same contents, 1 different, -1 error ("Could not open file: %s" for a
// file that cannot be opened).
[[nodiscard]] int gen_compare_files(const char *a, const char *b);

}  // extern "C"
