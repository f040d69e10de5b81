// Formatted allocation: the accumulator, its character sink and the final
// copy.
#include "shared/libcxxutil/gen_asprintf.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "shared/genout.h"
#include "shared/indgen.h"

namespace {

// The accumulator of one gen_vasprintf call: characters fill the first part,
// the rest go to a heap part that doubles as it fills.
struct AsprintfBuffer {
  char first[1024];
  int32_t used;      // characters in the first part, 0 to 1024
  char *heap;        // null until needed
  int32_t heapUsed;  // characters in the heap part
  int32_t heapCapacity;
};

void asprintfPut(int ch, void *user) {
  AsprintfBuffer *b = static_cast<AsprintfBuffer *>(user);
  if (b->used < static_cast<int32_t>(sizeof b->first)) {
    b->first[b->used++] = static_cast<char>(ch);
    return;
  }
  if (b->heapUsed + 1 > b->heapCapacity) {
    // Counts are 32-bit: output that would pass them is treated like any
    // other exhausted allocation rather than wrapping the capacity.
    int64_t capacity = 2 * (1 + static_cast<int64_t>(b->heapCapacity));
    if (capacity > INT32_MAX - static_cast<int64_t>(sizeof b->first) - 1)
      gen_out_of_memory(static_cast<uint64_t>(capacity));
    b->heap = static_cast<char *>(gen_realloc_array(b->heap, static_cast<uint64_t>(capacity), 1));
    b->heapCapacity = static_cast<int32_t>(capacity);
  }
  b->heap[b->heapUsed++] = static_cast<char>(ch);
}

}  // namespace

extern "C" {

bool gen_asprintf_check(void *context, const char *caller, gen_fmt_putc_fn sink, const char *format, va_list args) {
  if (!format) {
    gen_error("[%s]: Format was NULL (illegal).", caller);
    return false;
  }
  if (!context) {
    gen_error("[%s]: buf was NULL (illegal).", caller);
    return false;
  }
  gen_vformat_cb(context, sink, format, args);
  return true;
}

char *gen_vasprintf(const char *format, va_list args) {
  AsprintfBuffer b;
  memset(&b, 0, sizeof b);
  if (!gen_asprintf_check(&b, "gen_asprintf", asprintfPut, format, args)) return nullptr;
  size_t total = static_cast<size_t>(b.used) + static_cast<size_t>(b.heapUsed);
  char *out = static_cast<char *>(gen_calloc_hook(total + 1, 1));
  memcpy(out, b.first, static_cast<size_t>(b.used));
  if (b.heapUsed) memcpy(out + b.used, b.heap, static_cast<size_t>(b.heapUsed));
  gen_free_hook(b.heap);
  out[total] = '\0';
  return out;
}

char *gen_asprintf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  char *out = gen_vasprintf(format, args);
  va_end(args);
  return out;
}

}  // extern "C"
