// The C library's heap, behind a table that a test can replace so that an
// allocation can be made to fail on demand (the allocator's out-of-memory
// exits are otherwise unreachable in a test). Every call of the runtime
// library into malloc, calloc, realloc and free goes through here.
#pragma once

#include <cstddef>

extern "C" {

struct plat_mem_ops {
  void *(*malloc)(size_t size);
  void *(*calloc)(size_t count, size_t size);
  void *(*realloc)(void *block, size_t size);
  void (*free)(void *block);
};

plat_mem_ops *plat_mem_table(void);
void plat_mem_reset(void);

void *plat_malloc(size_t size);
void *plat_calloc(size_t count, size_t size);
void *plat_realloc(void *block, size_t size);
void plat_free(void *block);

}  // extern "C"
