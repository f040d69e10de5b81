// Global allocation operators on the runtime library's allocation hooks.
#include "shared/libcxxutil/ut_new.h"

#include <cstddef>
#include <cstdint>
#include <new>

#include "shared/indgen.h"

namespace {

// Routes the global allocation operators through one pair of hooks, so memory from any form of new
// can go back through gen_free_hook. Plain forms pass the hook's pointer straight on. Over-aligned
// forms ask for a larger block and save its original address just below the aligned one, where the
// matching delete reads it back. Both sides choose the layout with over_aligned, so an aligned
// block must be deleted with the alignment it was allocated with.
void *hook_alloc(std::size_t size) {
  void *block = gen_calloc_hook(1, size);
  // The default hook never answers NULL; a replaced one that does must still
  // not let a new-expression yield NULL, so exhaustion ends the process here.
  if (!block) gen_out_of_memory(size);
  return block;
}

bool over_aligned(std::align_val_t align) {
  return static_cast<std::size_t>(align) > __STDCPP_DEFAULT_NEW_ALIGNMENT__;
}

// Alignments beyond what the hook guarantees: take a larger zeroed block from
// the hook and keep its address in the word just below the aligned one.
void *hook_alloc_aligned(std::size_t size, std::align_val_t align) {
  // Alignments the hook already meets get no saved address, and hook_free_aligned relies on that
  // when it passes such pointers through unchanged.
  if (!over_aligned(align)) return hook_alloc(size);
  std::size_t a = static_cast<std::size_t>(align);
  // Room for the saved pointer plus the furthest the start can move: with align 64 and 8-byte
  // pointers, 63 + 8 = 71 extra bytes.
  std::size_t extra = a - 1 + sizeof(void *);
  // Without this test size + extra could wrap round to a small number, and the block would be far
  // shorter than the caller asked for.
  if (size > SIZE_MAX - extra) gen_out_of_memory(size);
  uintptr_t raw = reinterpret_cast<uintptr_t>(hook_alloc(size + extra));
  // Skips the pointer's room first, then rounds down, which works because an alignment is a power
  // of two. With align 64, raw 0x1010 gives 0x1057, masked to 0x1040; the saved address sits at
  // 0x1038, still inside the block.
  uintptr_t aligned = (raw + sizeof(void *) + a - 1) & ~static_cast<uintptr_t>(a - 1);
  reinterpret_cast<void **>(aligned)[-1] = reinterpret_cast<void *>(raw);
  return reinterpret_cast<void *>(aligned);
}

void hook_free_aligned(void *block, std::align_val_t align) {
  // Deleting NULL is legal, so the test must come before the read of the word below the block.
  if (block && over_aligned(align)) block = static_cast<void **>(block)[-1];
  gen_free_hook(block);
}

}  // namespace

void *operator new(std::size_t size) { return hook_alloc(size); }
void *operator new[](std::size_t size) { return hook_alloc(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return hook_alloc(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return hook_alloc(size); }

void operator delete(void *block) noexcept { gen_free_hook(block); }
void operator delete[](void *block) noexcept { gen_free_hook(block); }
// The size goes unused, since the hook takes only the pointer.
void operator delete(void *block, std::size_t) noexcept { gen_free_hook(block); }
void operator delete[](void *block, std::size_t) noexcept { gen_free_hook(block); }
void operator delete(void *block, const std::nothrow_t &) noexcept { gen_free_hook(block); }
void operator delete[](void *block, const std::nothrow_t &) noexcept { gen_free_hook(block); }

void *operator new(std::size_t size, std::align_val_t align) { return hook_alloc_aligned(size, align); }
void *operator new[](std::size_t size, std::align_val_t align) { return hook_alloc_aligned(size, align); }
void *operator new(std::size_t size, std::align_val_t align, const std::nothrow_t &) noexcept {
  return hook_alloc_aligned(size, align);
}
void *operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t &) noexcept {
  return hook_alloc_aligned(size, align);
}

void operator delete(void *block, std::align_val_t align) noexcept { hook_free_aligned(block, align); }
void operator delete[](void *block, std::align_val_t align) noexcept { hook_free_aligned(block, align); }
void operator delete(void *block, std::size_t, std::align_val_t align) noexcept { hook_free_aligned(block, align); }
void operator delete[](void *block, std::size_t, std::align_val_t align) noexcept { hook_free_aligned(block, align); }
void operator delete(void *block, std::align_val_t align, const std::nothrow_t &) noexcept {
  hook_free_aligned(block, align);
}
void operator delete[](void *block, std::align_val_t align, const std::nothrow_t &) noexcept {
  hook_free_aligned(block, align);
}
