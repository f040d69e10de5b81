#include "platform/crt_mem.h"

#include <cstdlib>

namespace {

void *default_malloc(size_t size) { return ::malloc(size); }
void *default_calloc(size_t count, size_t size) { return ::calloc(count, size); }
void *default_realloc(void *block, size_t size) { return ::realloc(block, size); }
void default_free(void *block) { ::free(block); }

plat_mem_ops g_mem = {default_malloc, default_calloc, default_realloc, default_free};

}  // namespace

extern "C" {

plat_mem_ops *plat_mem_table(void) { return &g_mem; }
void plat_mem_reset(void) { g_mem = {default_malloc, default_calloc, default_realloc, default_free}; }

void *plat_malloc(size_t size) { return g_mem.malloc(size); }
void *plat_calloc(size_t count, size_t size) { return g_mem.calloc(count, size); }
void *plat_realloc(void *block, size_t size) { return g_mem.realloc(block, size); }
void plat_free(void *block) { g_mem.free(block); }

}  // extern "C"
