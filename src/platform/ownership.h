// Who owns what: the effective user of the process, the user a running
// process acts as, and the calls that examine and restrict a file without
// being led elsewhere by a planted link or a file that blocks on opening.
// Rendezvous files that other users could have written are judged with
// these before they are believed.
//
// Functions fail the C run-time way (-1 with errno). The system calls behind
// them go through a table that a test can replace, to pretend that a file
// or a process belongs to someone else or to make a call fail.
#pragma once

#include <cstdint>

extern "C" {

struct plat_ownership_ops {
  // The effective user id of the process.
  int (*effective_uid)(void);
  // The effective user id of the running process pid into *uid; 0, or -1
  // (ESRCH when no such process runs).
  int (*process_uid)(int32_t pid, int *uid);
  // open(2) of a native path for reading that fails with ELOOP on a final
  // symbolic link and does not wait for the writer of a FIFO; close-on-exec.
  int (*open_read_nofollow)(const char *native_path);
  int (*fchmod)(int fd, int mode);
};

plat_ownership_ops *plat_ownership_table(void);
void plat_ownership_reset(void);

int plat_effective_uid(void);

// The effective user id of a running process; 0 or -1 (EINVAL for a pid of
// 0 or below).
int plat_process_uid(int32_t pid, int *uid);

// Opens path (system form, crossing the path boundary) for reading without
// following a final link; the descriptor, or -1.
int plat_open_read_nofollow(const char *path);

// Sets the permission bits (07777) of an open file; 0 or -1.
int plat_fchmod(int fd, int mode);

}  // extern "C"
