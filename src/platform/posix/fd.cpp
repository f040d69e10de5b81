/*
 * Finds a stream's descriptor and reads or switches whether a descriptor survives into an executed
 * program, which is the inverse of its FD_CLOEXEC flag.
 */
#include "platform/fd.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>

extern "C" {

int plat_stream_fd(FILE *stream) {
  if (!stream) {
    errno = EBADF;
    return -1;
  }
  return fileno(stream);
}

int plat_fd_set_inherit(int fd, int inherit) {
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0) return -1;
  int wanted = inherit ? (flags & ~FD_CLOEXEC) : (flags | FD_CLOEXEC);
  // No second system call when the flag already stands.
  if (wanted == flags) return 0;
  return fcntl(fd, F_SETFD, wanted) < 0 ? -1 : 0;
}

int plat_fd_get_inherit(int fd) {
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0) return -1;
  return (flags & FD_CLOEXEC) ? 0 : 1;
}

}  // extern "C"
