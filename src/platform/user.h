// The user the process runs as: the account name from the system's account
// database. The call goes through a table that a test can replace to fake
// a name or a failed lookup; it fails the C run-time way (-1 with errno).
#pragma once

#include <cstddef>

extern "C" {

struct plat_user_ops {
  // The account name of the process's effective user into buf (size
  // bytes, NUL included); 0, or -1 with errno (ENOENT when the account
  // database has no entry, ERANGE when the name does not fit).
  int (*user_name)(char *buf, size_t size);
};

plat_user_ops *plat_user_table(void);
void plat_user_reset(void);

// The account name, terminated within size bytes; 0 or -1 (EINVAL for a
// NULL or empty buffer).
int plat_user_name(char *buf, size_t size);

}  // extern "C"
