// Select readiness set: wait once for any number of sockets to become
// readable, writable or to have an exceptional condition, then ask per socket
// which of the wanted kinds became ready.
//
// One cycle is: gen_select_reset, gen_select_add for each socket, one
// gen_select_wait, then gen_select_isset per socket. The socket arrays keep
// the layout of a select set of the platform the system was designed for (a
// count, then 64-bit entries from the next 8-byte boundary) and grow by
// doubling; the wait itself is one poll of the host operating system, so
// descriptors of any value and number take part. After a wait each array
// holds only its ready sockets, and their bits are kept in a small hash
// table, so that asking is cheap for many sockets. With no socket added the
// wait simply sleeps for the time-out.
//
// Storage is kept from cycle to cycle (capacities only grow; table entries
// are recycled), so a steady cycle allocates nothing. A block that cannot be
// had ends the process with "could not allocate memory!" (exit code 1). A
// state record belongs to one thread.
#pragma once

#include <cstdint>

struct plat_pollfd;

extern "C" {

// Readiness bits.
#define GEN_SELECT_READ 1u
#define GEN_SELECT_WRITE 2u
#define GEN_SELECT_ERROR 4u  // an exceptional condition: out-of-band data

// Capacity of each socket array when it is first made.
#define GEN_SELECT_INITIAL_CAPACITY 64u
// Bucket count of the ready table when it first grows.
#define GEN_READY_TABLE_INITIAL_BUCKETS 16u

// A socket array: count, then capacity 64-bit entries (8 + 8 x capacity
// bytes in all); gen_select_entries gives the first entry.
struct gen_socket_array {
  uint32_t count;
  uint32_t reserved;
};
static_assert(sizeof(gen_socket_array) == 8);

inline int64_t *gen_select_entries(gen_socket_array *array) { return reinterpret_cast<int64_t *>(array + 1); }

// One ready socket and its bits, linked into its bucket's chain or the free
// list.
struct gen_ready_entry {
  int32_t socket;
  uint32_t bits;
  gen_ready_entry *next;
};

// The ready sockets of the last wait. bucket_count is a power of two (0
// before the first entry, then 16, doubled when the table is full).
struct gen_ready_table {
  uint32_t bucket_count;
  uint32_t entry_count;
  gen_ready_entry **buckets;
  gen_ready_entry *free_list;
};

// All fields 0 before first use.
struct gen_select_state {
  int32_t nfds;  // highest socket added + 1; 0 after a reset
  uint32_t read_capacity;
  gen_socket_array *read_set;
  uint32_t write_capacity;
  gen_socket_array *write_set;
  uint32_t error_capacity;
  gen_socket_array *error_set;
  gen_ready_table *ready;  // made by the first reset
  // The poll records of a wait, kept from cycle to cycle.
  uint32_t poll_capacity;
  plat_pollfd *poll_fds;
};

// A time-out: seconds and microseconds.
struct gen_select_timeval {
  int32_t tv_sec;
  int32_t tv_usec;
};

// Empties the three arrays (making each with capacity 64 on first use),
// sets the highest socket + 1 to 0 and makes or clears the ready table.
void gen_select_reset(gen_select_state *state);
// Adds socket to each array named by bits (any combination of 1, 2, 4) and
// raises the highest socket + 1 when needed. A socket added twice is in the
// array twice.
void gen_select_add(int socket, gen_select_state *state, uint32_t bits);
// Waits until one of the added sockets is ready or the time-out passes
// (NULL: without a limit). The number of ready array entries, 0 at the
// time-out, -1 with errno on failure (EINTR, EBADF for a descriptor that is
// not open or is negative; the arrays are then left as they were). With no
// socket added, sleeps for the time-out (without end for NULL) and gives 0.
[[nodiscard]] int gen_select_wait(gen_select_state *state, const gen_select_timeval *timeout);
// The socket's ready bits of the last wait ANDed with bits; 0 for a socket
// that was not ready or never added.
uint32_t gen_select_isset(int socket, gen_select_state *state, uint32_t bits);
// Gives back every block of the state (arrays, table, entries, poll
// records) and zeroes it, for a user that is done with it.
void gen_select_free(gen_select_state *state);

// Internal steps, here for their tests.
// Thomas Wang's 64-bit integer hash of the socket, sign-extended.
uint64_t gen_socket_hash(int32_t socket);
// A table without buckets or entries (all fields 0).
void gen_ready_table_reset(gen_ready_table *table);
// Moves every entry to the free list; the buckets stay, empty.
void gen_ready_table_clear(gen_ready_table *table);
// The link that points to socket's entry, or the empty link at the end of
// its bucket's chain; NULL while the table has no buckets.
gen_ready_entry **gen_ready_table_find(gen_ready_table *table, int32_t socket);
// ORs bits into socket's entry, making it (and growing the table when it
// is full) first when needed.
void gen_ready_table_add(gen_ready_table *table, int32_t socket, uint32_t bits);
// socket's bits ANDed with bits; 0 when it has no entry.
uint32_t gen_ready_table_bits(gen_ready_table *table, int32_t socket, uint32_t bits);
// Doubles the array's capacity (64 when it has none yet), keeping its count
// and entries.
void gen_select_grow_set(gen_socket_array **set, uint32_t *capacity);

}  // extern "C"
