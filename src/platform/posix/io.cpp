/*
 * Sends descriptor reads, writes and closes through a table that can be replaced and reset; the
 * defaults are the plain system calls, so short counts and EINTR reach the caller.
 */
#include "platform/io.h"

#include <unistd.h>

namespace {

long default_read(int fd, void *buf, size_t count) { return ::read(fd, buf, count); }
long default_write(int fd, const void *buf, size_t count) { return ::write(fd, buf, count); }
int default_close(int fd) { return ::close(fd); }

plat_io_ops g_io = {default_read, default_write, default_close};

}  // namespace

extern "C" {

plat_io_ops *plat_io_table(void) { return &g_io; }
void plat_io_reset(void) { g_io = {default_read, default_write, default_close}; }

long plat_read(int fd, void *buf, size_t count) { return g_io.read(fd, buf, count); }
long plat_write(int fd, const void *buf, size_t count) { return g_io.write(fd, buf, count); }
int plat_close(int fd) { return g_io.close(fd); }

// _exit skips atexit handlers and does not flush stdio buffers.
void plat_exit_now(int code) { ::_exit(code); }

}  // extern "C"
