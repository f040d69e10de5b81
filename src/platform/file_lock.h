// Advisory whole-file locks on an open descriptor. They stand in for the
// system's no-sharing open: a holder keeps an exclusive lock for as long as
// it holds the file, and any other opener that cannot take a shared lock
// treats the file as held. The lock goes with the process, so a holder that
// ends without releasing leaves a file nobody has locked.
//
// Calls go through a table a test can replace; they fail the C run-time way
// (-1 with errno; EWOULDBLOCK when another descriptor holds a lock that
// conflicts and the call was asked not to wait).
#pragma once

extern "C" {

#define PLAT_LOCK_SHARED 1
#define PLAT_LOCK_EXCLUSIVE 2
#define PLAT_LOCK_UNLOCK 3

struct plat_file_lock_ops {
  // kind PLAT_LOCK_*; nonblocking != 0 fails at once instead of waiting.
  int (*lock)(int fd, int kind, int nonblocking);
};

plat_file_lock_ops *plat_file_lock_table(void);
void plat_file_lock_reset(void);

// Takes or drops the lock of the open file fd; 0 or -1.
int plat_file_lock(int fd, int kind, int nonblocking);

}  // extern "C"
