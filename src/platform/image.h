// Loaded images: the file of the image (a shared object, or the program
// itself) whose mapping holds a given address, the file of the running
// program, and a symbol of an image that was opened by handle.
//
// The switch registry needs the first to find its switch file beside the
// module that carries it; runtime initialisation needs the second when the
// host gives no absolute path; handing switch arguments to a loaded module
// needs the third.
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

}  // extern "C"
