// Process start-up facts of the runtime library: starting and cleaning up
// the socket library, the process's memory priority, and the C library's
// default file mode.
//
// The system these libraries were written for must start its socket
// library before the first socket call and may clean it up at the end; it
// can also lower the priority of a process's memory pages and open files in
// text mode by default. This system needs none of it: sockets are ready at
// once, there is no memory priority to set, and files have no text mode.
// The operations are here so that initialisation reads as it is meant to;
// the socket pair goes through a table so that a test can make the start-up
// fail and see whether the clean-up is then left out.
#pragma once

extern "C" {

struct plat_runtime_ops {
  // 0 when sockets may be used, else an error code of the system.
  int (*socket_startup)(void);
  void (*socket_cleanup)(void);
};

plat_runtime_ops *plat_runtime_table(void);
void plat_runtime_reset(void);

int plat_socket_startup(void);
void plat_socket_cleanup(void);

// Sets the memory priority of the process to normal; 0, or -1 with errno
// (ENOSYS here: this system has no memory priority).
int plat_set_normal_memory_priority(void);

// Makes binary the default mode of files opened later. Nothing to do here:
// text and binary mode read and write the same bytes.
void plat_set_binary_file_mode(void);

}  // extern "C"
