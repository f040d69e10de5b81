// Descriptor facts the runtime needs beyond raw I/O: the descriptor behind a
// stream and whether child processes inherit it.
//
// "Inheritable" is the system's notion (a handle flag where it comes from);
// here it is the absence of FD_CLOEXEC. Failures come back the C run-time way
// (-1 with errno).
#pragma once

#include <cstdio>

extern "C" {

// The descriptor of an open stream, or -1 (errno EBADF) for a NULL stream or
// a stream without one.
int plat_stream_fd(FILE *stream);

// Makes fd inheritable by child processes (inherit != 0) or not; 0 or -1.
int plat_fd_set_inherit(int fd, int inherit);

// 1 when fd is inherited by child processes, 0 when not, -1 on error.
int plat_fd_get_inherit(int fd);

}  // extern "C"
