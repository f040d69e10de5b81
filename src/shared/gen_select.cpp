// The select readiness set over the platform's poll.
#include "shared/gen_select.h"

#include <cerrno>
#include <climits>

#include "platform/poll.h"
#include "shared/gen_process.h"
#include "shared/indgen.h"

namespace {

[[noreturn]] void out_of_memory() {
  gen_fatal(1, "could not allocate memory!");
  // The exit hook may be one that returns (a test's); nothing here can go on.
  __builtin_trap();
}

void *reallocate(void *block, uint64_t bytes) {
  if (bytes > static_cast<uint64_t>(INT64_MAX)) out_of_memory();
  void *fresh = gen_realloc_hook(block, static_cast<int64_t>(bytes));
  if (!fresh) out_of_memory();
  return fresh;
}

uint64_t set_bytes(uint32_t capacity) { return sizeof(gen_socket_array) + sizeof(int64_t) * uint64_t{capacity}; }

uint32_t count_of(const gen_socket_array *set) { return set ? set->count : 0; }

// Readiness that poll reports and select would count in each set, as the
// host operating system's select maps them: a hang-up or an error makes a
// socket readable (the read then tells what happened), an error makes it
// writable, and only out-of-band data is an exceptional condition.
constexpr short kReadReady = PLAT_POLLIN | PLAT_POLLHUP | PLAT_POLLERR;
constexpr short kWriteReady = PLAT_POLLOUT | PLAT_POLLERR;
constexpr short kErrorReady = PLAT_POLLPRI;

// Milliseconds of a time-out; negative parts count as no time at all.
int64_t timeout_ms(const gen_select_timeval *t, bool round_up) {
  int64_t us_part = t->tv_usec / 1000;
  if (round_up && t->tv_usec % 1000 > 0) ++us_part;
  int64_t ms = int64_t{t->tv_sec} * 1000 + us_part;
  if (ms < 0) return 0;
  return ms > INT_MAX ? INT_MAX : ms;
}

// Copies the set's entries into the poll records from at on, asking for
// events; false when an entry is no descriptor.
bool fill(const gen_socket_array *set, plat_pollfd *fds, uint32_t at, short events) {
  const uint32_t n = count_of(set);
  const int64_t *entries = gen_select_entries(const_cast<gen_socket_array *>(set));
  for (uint32_t i = 0; i < n; ++i) {
    if (entries[i] < 0 || entries[i] > INT_MAX) return false;
    fds[at + i] = {static_cast<int>(entries[i]), events, 0};
  }
  return true;
}

// Leaves in the set only the entries whose records show ready, in order,
// and ORs bit into the table for each. The number left.
uint32_t keep_ready(gen_socket_array *set, const plat_pollfd *fds, uint32_t at, short ready, uint32_t bit,
                    gen_ready_table *table) {
  const uint32_t n = count_of(set);
  if (n == 0) return 0;
  int64_t *entries = gen_select_entries(set);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if ((fds[at + i].revents & ready) == 0) continue;
    entries[kept++] = entries[i];
    gen_ready_table_add(table, static_cast<int32_t>(entries[i]), bit);
  }
  set->count = kept;
  return kept;
}

void empty(gen_socket_array *set) {
  if (set) set->count = 0;
}

// Takes an entry from the free list, or a new one.
gen_ready_entry *take_entry(gen_ready_table *table) {
  gen_ready_entry *entry = table->free_list;
  if (entry) {
    table->free_list = entry->next;
    return entry;
  }
  entry = static_cast<gen_ready_entry *>(gen_calloc_hook(1, sizeof(gen_ready_entry)));
  if (!entry) out_of_memory();
  return entry;
}

void grow_table(gen_ready_table *table) {
  const uint32_t old_count = table->bucket_count;
  if (old_count > UINT32_MAX / 2) out_of_memory();
  const uint32_t new_count = old_count == 0 ? GEN_READY_TABLE_INITIAL_BUCKETS : old_count * 2;
  table->buckets = static_cast<gen_ready_entry **>(
      reallocate(table->buckets, sizeof(gen_ready_entry *) * uint64_t{new_count}));
  table->bucket_count = new_count;
  for (uint32_t i = old_count; i < new_count; ++i) table->buckets[i] = nullptr;
  if (old_count == 0) return;
  // Rehash through the lower half: each chain in turn stands in as the free
  // list, so that every re-add takes back the very entry it re-adds. An
  // entry lands in its old bucket or in the one old_count above it, never in
  // a bucket still to be walked.
  table->entry_count = 0;
  gen_ready_entry *spare = table->free_list;
  for (uint32_t i = 0; i < old_count; ++i) {
    table->free_list = table->buckets[i];
    table->buckets[i] = nullptr;
    while (table->free_list) {
      const gen_ready_entry *entry = table->free_list;
      gen_ready_table_add(table, entry->socket, entry->bits);
    }
  }
  table->free_list = spare;
}

}  // namespace

extern "C" {

uint64_t gen_socket_hash(int32_t socket) {
  uint64_t a = static_cast<uint64_t>(static_cast<int64_t>(socket));
  a += ~(a << 15);
  a ^= a >> 10;
  a += a << 3;
  a ^= a >> 6;
  a += ~(a << 11);
  a ^= a >> 16;
  return a;
}

void gen_ready_table_reset(gen_ready_table *table) { *table = gen_ready_table{}; }

void gen_ready_table_clear(gen_ready_table *table) {
  for (uint32_t i = 0; i < table->bucket_count; ++i) {
    gen_ready_entry *entry = table->buckets[i];
    while (entry) {
      gen_ready_entry *next = entry->next;
      entry->next = table->free_list;
      table->free_list = entry;
      entry = next;
    }
    table->buckets[i] = nullptr;
  }
  table->entry_count = 0;
}

gen_ready_entry **gen_ready_table_find(gen_ready_table *table, int32_t socket) {
  if (table->bucket_count == 0) return nullptr;
  gen_ready_entry **link = &table->buckets[gen_socket_hash(socket) & (table->bucket_count - 1)];
  while (*link && (*link)->socket != socket) link = &(*link)->next;
  return link;
}

void gen_ready_table_add(gen_ready_table *table, int32_t socket, uint32_t bits) {
  if (table->entry_count == table->bucket_count) grow_table(table);
  gen_ready_entry **link = gen_ready_table_find(table, socket);
  if (!*link) {
    gen_ready_entry *entry = take_entry(table);
    entry->socket = socket;
    entry->bits = 0;
    entry->next = nullptr;
    *link = entry;
    ++table->entry_count;
  }
  (*link)->bits |= bits;
}

uint32_t gen_ready_table_bits(gen_ready_table *table, int32_t socket, uint32_t bits) {
  gen_ready_entry **link = gen_ready_table_find(table, socket);
  return link && *link ? (*link)->bits & bits : 0;
}

void gen_select_grow_set(gen_socket_array **set, uint32_t *capacity) {
  const uint32_t old_capacity = *set ? *capacity : 0;
  if (old_capacity > UINT32_MAX / 2) out_of_memory();
  const uint32_t new_capacity = old_capacity == 0 ? GEN_SELECT_INITIAL_CAPACITY : old_capacity * 2;
  const bool fresh = *set == nullptr;
  *set = static_cast<gen_socket_array *>(reallocate(*set, set_bytes(new_capacity)));
  if (fresh) **set = gen_socket_array{};
  *capacity = new_capacity;
}

void gen_select_reset(gen_select_state *state) {
  if (!state->read_set) gen_select_grow_set(&state->read_set, &state->read_capacity);
  if (!state->write_set) gen_select_grow_set(&state->write_set, &state->write_capacity);
  if (!state->error_set) gen_select_grow_set(&state->error_set, &state->error_capacity);
  empty(state->read_set);
  empty(state->write_set);
  empty(state->error_set);
  state->nfds = 0;
  if (!state->ready) {
    state->ready = static_cast<gen_ready_table *>(gen_calloc_hook(1, sizeof(gen_ready_table)));
    if (!state->ready) out_of_memory();
    gen_ready_table_reset(state->ready);
  } else {
    gen_ready_table_clear(state->ready);
  }
}

void gen_select_add(int socket, gen_select_state *state, uint32_t bits) {
  struct Slot {
    uint32_t bit;
    gen_socket_array **set;
    uint32_t *capacity;
  };
  const Slot slots[] = {{GEN_SELECT_READ, &state->read_set, &state->read_capacity},
                        {GEN_SELECT_WRITE, &state->write_set, &state->write_capacity},
                        {GEN_SELECT_ERROR, &state->error_set, &state->error_capacity}};
  for (const Slot &slot : slots) {
    if ((bits & slot.bit) == 0) continue;
    if (!*slot.set || (*slot.set)->count >= *slot.capacity) gen_select_grow_set(slot.set, slot.capacity);
    gen_socket_array *set = *slot.set;
    gen_select_entries(set)[set->count++] = static_cast<int64_t>(socket);
  }
  // The highest socket + 1 cannot pass INT_MAX; it only says that something
  // was added.
  if (socket >= state->nfds) state->nfds = socket == INT_MAX ? INT_MAX : socket + 1;
}

int gen_select_wait(gen_select_state *state, const gen_select_timeval *timeout) {
  if (state->nfds <= 0) {
    if (timeout) {
      gen_sleep_ms(static_cast<int>(timeout_ms(timeout, false)));
    } else {
      for (;;) gen_sleep_ms(INT_MAX);
    }
    return 0;
  }
  if (!state->ready) {
    state->ready = static_cast<gen_ready_table *>(gen_calloc_hook(1, sizeof(gen_ready_table)));
    if (!state->ready) out_of_memory();
    gen_ready_table_reset(state->ready);
  }

  const uint32_t nr = count_of(state->read_set), nw = count_of(state->write_set), ne = count_of(state->error_set);
  const uint64_t total = uint64_t{nr} + nw + ne;
  if (total > UINT32_MAX) out_of_memory();
  const uint32_t n = static_cast<uint32_t>(total);
  if (n > state->poll_capacity) {
    state->poll_fds = static_cast<plat_pollfd *>(reallocate(state->poll_fds, sizeof(plat_pollfd) * uint64_t{n}));
    state->poll_capacity = n;
  }
  plat_pollfd *fds = state->poll_fds;
  if (!fill(state->read_set, fds, 0, PLAT_POLLIN) || !fill(state->write_set, fds, nr, PLAT_POLLOUT) ||
      !fill(state->error_set, fds, nr + nw, PLAT_POLLPRI)) {
    gen_ready_table_clear(state->ready);
    errno = EBADF;
    return -1;
  }
  // Rounded up, so that a time-out under a millisecond still waits.
  const int ms = timeout ? static_cast<int>(timeout_ms(timeout, true)) : -1;
  int result = plat_poll(n ? fds : nullptr, n, ms);

  gen_ready_table_clear(state->ready);
  if (result > 0) {
    // A descriptor that is not open fails the whole wait, as select does.
    for (uint32_t i = 0; i < n; ++i) {
      if (fds[i].revents & PLAT_POLLNVAL) {
        errno = EBADF;
        return -1;
      }
    }
  }
  if (result < 0) return result;
  if (result == 0) {
    empty(state->read_set);
    empty(state->write_set);
    empty(state->error_set);
    return 0;
  }
  uint32_t ready = keep_ready(state->read_set, fds, 0, kReadReady, GEN_SELECT_READ, state->ready);
  ready += keep_ready(state->write_set, fds, nr, kWriteReady, GEN_SELECT_WRITE, state->ready);
  ready += keep_ready(state->error_set, fds, nr + nw, kErrorReady, GEN_SELECT_ERROR, state->ready);
  return ready > INT_MAX ? INT_MAX : static_cast<int>(ready);
}

uint32_t gen_select_isset(int socket, gen_select_state *state, uint32_t bits) {
  if (!state->ready) return 0;
  return gen_ready_table_bits(state->ready, socket, bits);
}

void gen_select_free(gen_select_state *state) {
  if (gen_ready_table *table = state->ready) {
    gen_ready_table_clear(table);
    for (gen_ready_entry *entry = table->free_list; entry;) {
      gen_ready_entry *next = entry->next;
      gen_free_hook(entry);
      entry = next;
    }
    gen_free_hook(table->buckets);
    gen_free_hook(table);
  }
  gen_free_hook(state->read_set);
  gen_free_hook(state->write_set);
  gen_free_hook(state->error_set);
  gen_free_hook(state->poll_fds);
  *state = gen_select_state{};
}

}  // extern "C"
