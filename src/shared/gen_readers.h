// Line and file readers: a line reader of unlimited line length with its
// trimmed and comment-stripping form, a word reader, whole lines, whole
// files, the first line of a small marker file, splitting a text into
// words, the archive-format and ELF probes, line counting, appending
// formatted text to a file and copying a file to an open stream.
//
// Files are opened through the view path (V_open, V_fopen, V_stat), so a
// relative name may be found in another node. Text mode and binary mode
// read the same bytes on the host operating system: no line-end translation takes
// place, and the line readers themselves take LF, CR LF and a lone CR as a
// line end.
//
// The line and word readers work in a growing buffer that the caller owns:
// a pointer and an int capacity, both passed by reference (NULL with
// capacity 0 is an empty buffer). They grow it through the allocation hooks
// and store the new pointer and capacity back; the caller frees it with
// gen_free. The text they return is always NUL-terminated in that buffer.
//
// Results called new come from the allocation hooks and are freed with
// gen_free. String arrays are new arrays of new strings ending with a NULL
// entry.
#pragma once

#include <cstdint>
#include <cstdio>

extern "C" {

// ---- Lines and words from a stream ------------------------------------------

// The next line without its end (LF, CR or CR LF) in *buffer, or NULL at
// the end of the file. Capacities grow 248, 504, 1016, 2040 ...
char *gen_read_line(FILE *stream, char **buffer, int *capacity);
// The next line with leading and trailing spaces and tabs removed; with
// strip_comments it is first cut at its first '#'; with skip_empty, lines
// that end up empty are passed over. A pointer into *buffer, NULL at the
// end of the file.
char *gen_read_trimmed_line(FILE *stream, char **buffer, int *capacity, int skip_empty, int strip_comments);
// The next word (a run of characters that are not gen_isspace) in *buffer,
// or NULL at the end of the file. The buffer grows by 250 bytes at a time.
char *gen_read_word(FILE *stream, char **buffer, int *capacity);
// A new string with the next line including its newline, an empty new
// string at the end of the file, NULL for a NULL stream.
[[nodiscard]] char *gen_read_whole_line(FILE *stream);

// ---- Probes -------------------------------------------------------------------

// Archive kinds of gen_archive_kind.
#define GEN_ARCHIVE_UNKNOWN 0  // begins like an archive, but of no known form
#define GEN_ARCHIVE_NONE 1     // not an archive
#define GEN_ARCHIVE_AR 2       // "!<arch>\n"
#define GEN_ARCHIVE_AIAFF 3    // "<aiaff>\n"
#define GEN_ARCHIVE_ELFA 4     // "!<elfa>\n"
#define GEN_ARCHIVE_AR64 5     // "!<arch64>\n"
#define GEN_ARCHIVE_DAMAGED 6  // one of them with a CR inserted before the LF (reported)

// The archive kind of the bytes at the stream's position (1 for a NULL
// stream); name is used in the message about a damaged archive. The
// position is put back.
int gen_archive_kind(FILE *stream, const char *name);
// 1 when the next four bytes are 0x7F 'E' 'L' 'F', else 0 (also for NULL);
// the position is put back.
int gen_is_elf_stream(FILE *stream);

// ---- Whole files ----------------------------------------------------------------

// LF characters of the file, plus one when it is not empty and does not end
// with LF; 0 when it cannot be opened.
int gen_count_lines(const char *path);
// Reads up to n bytes of the file into buffer: the count read, or the
// negative result of V_open (or of a failed read).
int gen_read_file_into(const char *path, void *buffer, int n);
// A new string of the whole file; an empty file gives an empty string. A
// file that cannot be examined, opened or read ends the process with the
// fatal message "Cannot open file '%s'\n" (exit code 1).
[[nodiscard]] char *gen_read_file(const char *path);
[[nodiscard]] char *gen_read_text_file(const char *path);
// 0 with a new buffer of size + 1 bytes holding the whole file and a NUL
// in *data, and the size through size when it is not NULL; -1 (*data NULL,
// size 0) when the file cannot be examined, opened or read.
int gen_load_file(const char *path, char **data, int64_t *size);
// A new string with the first line of the file, or NULL when it cannot be
// opened or is empty. A first line that is empty gives an empty string.
[[nodiscard]] char *gen_read_first_line(const char *path);
// The first line of dir/name1/name2, dir/name1 or dir/name2 (whichever
// names are given; dir alone when neither), or a new copy of dflt (NULL
// for NULL) when that file gives no line.
[[nodiscard]] char *gen_read_file_line(const char *dir, const char *name1, const char *name2, const char *dflt);

// ---- Words of a text --------------------------------------------------------------

// The words of text (runs of characters that are not white space in the C
// library's sense) as a string array; *count (when given) gets their
// number. NULL (count 0) for NULL or empty text; a text of blanks only
// gives an array whose first entry is NULL.
[[nodiscard]] char **gen_split_blanks(const char *text, int *count);
// gen_split_blanks of the whole file; NULL (count 0) for a NULL path or a
// file that cannot be read.
[[nodiscard]] char **gen_read_words(const char *path, int *count);
// Frees the first n strings of the array, then the array.
void gen_free_strings(char **array, int n);

// ---- Writing ----------------------------------------------------------------------

// Appends the text formatted by the C library to the file (created when
// missing); 0, or -1 when it cannot be opened, written or closed.
[[nodiscard]] int gen_append_to_file(const char *path, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Copies the file to the stream and flushes it; 0 when done, -1 when the
// file cannot be opened or read, or a write or the flush falls short.
[[nodiscard]] int gen_copy_file_to_stream(const char *path, FILE *stream);
int gen_copy_text_file_to_stream(const char *path, FILE *stream);

}  // extern "C"
