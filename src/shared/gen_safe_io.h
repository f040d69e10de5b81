// Stream I/O that reports its failures: reads, writes and closes print a
// message (the error text of errno appended) and hand the C library's result
// back; seeks and opening by gen_fopen_or_exit end the process instead. A
// name argument is used only in messages and may be NULL, which selects the
// message form without a name. Also truncating a file to a size.
#pragma once

#include <cstdint>
#include <cstdio>

extern "C" {

// fread of count elements of size bytes. A NULL buffer reports
// "internal: null buffer passed to gen_safe_fread" and gives -1; a result of
// 0 or less (end of file included) reports "Error reading from '%s'" or
// "Error reading from file". A negative size or count reads nothing.
int32_t gen_safe_fread(const char *name, void *buffer, int32_t size, int32_t count, FILE *stream);

// Reads one element of size bytes into buffer, or into a new zeroed buffer
// (gen_calloc_hook) when buffer is NULL; a failed read reports as above.
// Returns the buffer, or NULL when size is 0 or less and none was given.
[[nodiscard]] void *gen_safe_fread_alloc(const char *name, FILE *stream, void *buffer, int32_t size);

// fwrite; fewer elements written than count reports "Error writing to '%s'"
// or "Error writing to file". Returns the fwrite result.
int32_t gen_safe_fwrite(const char *name, const void *data, int32_t size, int32_t count, FILE *stream);

// fclose; 0 on success. A failing close reports "Error closing %s", a NULL
// stream "Attempt to close NULL file %s" (an error, without the error
// text of errno; result -1). The text is description + " '" + name + "'", or the
// one of them that is given, or "file".
int gen_safe_fclose(const char *name, const char *description, FILE *stream);

// fseek; a failure ends the process with exit code 1: "seek failed to %d
// in '%s'" or "seek failed to %d in file".
int gen_safe_fseek(const char *name, FILE *stream, int32_t offset, int origin);
// The same with a 64-bit offset: "seek failed to 0x%llx in '%s'" or
// "seek failed to 0x%llx in file" (the offset in hexadecimal).
int gen_safe_fseek64(const char *name, FILE *stream, int64_t offset, int origin);

// Opens path with the mode text, or ends the process with exit code 1:
// "Unable to open %s '%s' for %s" (description, path, word) or "Unable to
// open %s for %s", the word being "input" for a mode beginning with 'r' and
// "output" for 'w' and 'a'. A directory is refused with EISDIR; an 'a' mode
// leaves the stream at the end of the file.
FILE *gen_fopen_or_exit(const char *path, const char *description, const char *mode);

// Gives path (opened read-write, no view path) size bytes, cut or extended
// with zeros; -1 when it cannot be opened, else the truncation's result.
[[nodiscard]] int gen_truncate(const char *path, int32_t size);
int gen_ftruncate(int fd, int32_t size);

}  // extern "C"
