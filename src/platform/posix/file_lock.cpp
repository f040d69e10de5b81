/*
 * Takes and releases flock locks through a replaceable table, whose default entry turns the
 * PLAT_LOCK_ kinds into flock operations.
 */
#include "platform/file_lock.h"

#include <sys/file.h>

#include <cerrno>

namespace {

int default_lock(int fd, int kind, int nonblocking) {
  int op = 0;
  switch (kind) {
    case PLAT_LOCK_SHARED: op = LOCK_SH; break;
    case PLAT_LOCK_EXCLUSIVE: op = LOCK_EX; break;
    case PLAT_LOCK_UNLOCK: op = LOCK_UN; break;
    default: errno = EINVAL; return -1;
  }
  if (nonblocking) op |= LOCK_NB;
  int rc;
  // A signal can interrupt a blocking wait, so EINTR starts it again. Other errors, such as
  // EWOULDBLOCK under LOCK_NB, end the loop.
  do {
    rc = ::flock(fd, op);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

plat_file_lock_ops g_ops = {default_lock};

}  // namespace

extern "C" {

plat_file_lock_ops *plat_file_lock_table(void) { return &g_ops; }
void plat_file_lock_reset(void) { g_ops = {default_lock}; }

int plat_file_lock(int fd, int kind, int nonblocking) { return g_ops.lock(fd, kind, nonblocking); }

}  // extern "C"
