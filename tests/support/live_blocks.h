// Counts the blocks the allocation hooks hand out and take back while the
// object lives (the operators new and delete of a test binary go through the
// hooks too), and restores the library's own allocator afterwards.
#pragma once

#include <cstdint>

#include "shared/indgen.h"

namespace testsupport {

struct LiveBlocks {
  static inline int live = 0;
  static inline uint64_t lastSize = 0;  // bytes of the last block handed out
  static void *countingCalloc(uint64_t count, uint64_t size) {
    ++live;
    lastSize = count * size;
    return gen_calloc(count, size);
  }
  static void countingFree(void *block) {
    if (block) --live;
    gen_free(block);
  }
  LiveBlocks() {
    live = 0;
    gen_calloc_hook = countingCalloc;
    gen_free_hook = countingFree;
  }
  ~LiveBlocks() {
    gen_calloc_hook = gen_calloc;
    gen_free_hook = gen_free;
  }
  LiveBlocks(const LiveBlocks &) = delete;
  LiveBlocks &operator=(const LiveBlocks &) = delete;
};

}  // namespace testsupport
