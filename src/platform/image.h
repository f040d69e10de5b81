// Loaded images: the file of the image (a shared object, or the program
// itself) whose mapping holds a given address, the file of the running
// program, opening and closing a shared object, and a symbol of an image
// that was opened by handle.
//
// The switch registry needs the first to find its switch file beside the
// module that carries it; runtime initialisation needs the second when the
// host gives no absolute path; handing switch arguments to a loaded module
// needs the symbol lookup, and the runtime's library loader all the rest.
//
// Paths come back the way snprintf does it: the full length is returned
// (without the NUL), and at most size - 1 characters and a NUL are stored,
// so a caller can ask with size 0 first and then with room for all of it.
// Paths are absolute. Functions fail the C run-time way (-1 or NULL with
// errno); the system calls behind them go through a table that a test can
// replace to make a lookup fail.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct plat_image_ops {
  // Path of the image that holds address, as plat_image_path stores it.
  int64_t (*image_path)(const void *address, char *buf, size_t size);
  // Path of the running program's own file.
  int64_t (*executable_path)(char *buf, size_t size);
  // Address of the symbol name in the image opened as handle, or NULL.
  void *(*symbol)(void *handle, const char *name);
  // Loads the shared object named native_path (the loader's search rules
  // apply to a name without '/'), binding every symbol at once and keeping
  // them local to it; the handle, or NULL.
  void *(*open)(const char *native_path);
  // Releases one load of the image; 0 or -1.
  int (*close)(void *handle);
};

plat_image_ops *plat_image_table(void);
void plat_image_reset(void);

// The file of the image whose mapping holds address; a symbol of the
// program itself gives the program's file. -1 with errno ENOENT when no
// loaded image holds the address.
int64_t plat_image_path(const void *address, char *buf, size_t size);
// The file of the running program.
int64_t plat_executable_path(char *buf, size_t size);
// A symbol of an opened image; NULL (errno ENOENT) when it has none by
// that name, and for a NULL handle or name (EINVAL).
void *plat_image_symbol(void *handle, const char *name);

// Opens a shared object by name, after the path boundary's conversion
// (path.h: '\' becomes '/', a drive-letter name is refused with ENOENT).
// NULL with errno: ENOENT when the object or one it depends on is not found,
// ENOEXEC when it is found but cannot be loaded, EINVAL for a NULL name.
[[nodiscard]] void *plat_image_open(const char *name);
// Releases a handle of plat_image_open: 0, or -1 with errno (EINVAL for a
// NULL handle or one the loader refuses).
int plat_image_close(void *handle);

// The loader's own text for the failure of the last plat_image_open,
// plat_image_close or plat_image_symbol on the calling thread, stored the
// way the paths above are; -1 (errno ENOENT) when that call succeeded, or
// failed without a word from the loader (a refused argument, or a failure a
// test put into the table). The loader forgets its text once it is read;
// this copy stays until the next of those calls.
int64_t plat_image_error(char *buf, size_t size);

}  // extern "C"
