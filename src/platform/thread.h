// Per-thread facts the system needs of the operating system: thread-local
// slots addressed by a 32-bit index, and the thread's last system error value.
//
// A slot index is what a host hands the trace-logging client so that the
// client can find the host's per-thread buffer without calling back. Here an
// index is a POSIX thread-specific key; a host on this platform creates one
// with pthread_key_create (or plat_tls_alloc) and passes its number.
//
// The last system error value is the one a failing system call leaves behind
// for the calling thread; on POSIX that is errno.
#pragma once

#include <cstdint>

extern "C" {

// The index plat_tls_alloc returns when no slot is left.
#define PLAT_TLS_OUT_OF_INDEXES 0xFFFFFFFFu

// A new slot, NULL in every thread; PLAT_TLS_OUT_OF_INDEXES with errno set
// when none is left.
uint32_t plat_tls_alloc(void);
// Releases a slot; 0, or -1 with errno for an index that is not a slot.
int plat_tls_free(uint32_t index);
// The calling thread's value of the slot; NULL when unset or when the index
// is not a live slot (never a crash). Leaves the last error value unchanged.
void *plat_tls_get(uint32_t index);
// Sets the calling thread's value of the slot; 0, or -1 with errno.
int plat_tls_set(uint32_t index, void *value);

// The calling thread's last system error value, and setting it.
int plat_last_error(void);
void plat_set_last_error(int value);

}  // extern "C"
