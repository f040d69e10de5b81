#include "platform/crt_mem.h"

#include <cstdlib>
#include <cstring>

namespace {

void *default_malloc(size_t size) { return ::malloc(size); }
// The C library's calloc passes by its per-thread cache of small blocks,
// which its malloc and free use; a small zeroed block is therefore a malloc
// and a clear. Large blocks keep calloc, which can take fresh zero pages.
constexpr size_t kSmallBlock = 1024;
void *default_calloc(size_t count, size_t size) {
  size_t bytes;
  if (count != 0 && size != 0 && !__builtin_mul_overflow(count, size, &bytes) && bytes <= kSmallBlock) {
    void *p = ::malloc(bytes);
    // The barrier keeps the compiler from folding the pair back into calloc.
    __asm__ volatile("" : : "r"(p) : "memory");
    if (p) std::memset(p, 0, bytes);
    return p;
  }
  return ::calloc(count, size);
}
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
