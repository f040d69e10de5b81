// Raw descriptor I/O and immediate process exit. Calls go through a table a
// test can replace to make the Nth call fail (SQLite's OS-layer idea); they
// fail the C run-time way (-1 with errno).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct plat_io_ops {
  long (*read)(int fd, void *buf, size_t count);
  long (*write)(int fd, const void *buf, size_t count);
  int (*close)(int fd);
};

plat_io_ops *plat_io_table(void);
void plat_io_reset(void);

long plat_read(int fd, void *buf, size_t count);
long plat_write(int fd, const void *buf, size_t count);
int plat_close(int fd);

// Ends the process at once: no exit handlers, destructors or stream flushing.
[[noreturn]] void plat_exit_now(int code);

}  // extern "C"
