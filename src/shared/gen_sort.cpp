// The library's quicksort, its stable variant and bisection search.
#include "shared/gen_sort.h"

#include <cstring>

#include "shared/indgen.h"

namespace {

inline void swap_bytes(void *a, void *b, size_t size) {
  unsigned char *x = static_cast<unsigned char *>(a);
  unsigned char *y = static_cast<unsigned char *>(b);
  if ((reinterpret_cast<uintptr_t>(x) | reinterpret_cast<uintptr_t>(y) | size) % 4 == 0) {
    for (size_t k = 0; k < size; k += 4) {
      uint32_t t, u;
      memcpy(&t, x + k, 4);
      memcpy(&u, y + k, 4);
      memcpy(x + k, &u, 4);
      memcpy(y + k, &t, 4);
    }
  } else {
    for (size_t k = 0; k < size; ++k) {
      unsigned char t = x[k];
      x[k] = y[k];
      y[k] = t;
    }
  }
}

// Exchanges through the default routine, inlined into the sort loop.
struct DefaultSwap {
  void operator()(void *a, void *b, size_t size) const { swap_bytes(a, b, size); }
};

// Exchanges through the caller's routine.
struct CallerSwap {
  gen_swap_fn fn;
  void operator()(void *a, void *b, size_t size) const { fn(a, b, size); }
};

char *median3(void *ctx, gen_compare_fn cmp, char *a, char *b, char *c) {
  if (cmp(ctx, a, b) > 0) {
    if (cmp(ctx, b, c) >= 0) return b;
    return cmp(ctx, a, c) > 0 ? c : a;
  }
  if (cmp(ctx, b, c) <= 0) return b;
  return cmp(ctx, a, c) > 0 ? a : c;
}

char *pivot_of(void *ctx, gen_compare_fn cmp, char *base, size_t n, size_t size) {
  size_t mid = (n + 1) / 2;
  char *first = base;
  char *middle = base + mid * size;
  char *last = base + (n - 1) * size;
  if (n >= 36) {
    // The ninther: three medians spread an eighth of the range apart, which
    // keeps presorted and patterned input away from the worst case.
    size_t step = (n / 8) * size;
    first = median3(ctx, cmp, first, first + step, first + 2 * step);
    middle = median3(ctx, cmp, middle - step, middle, middle + step);
    last = median3(ctx, cmp, last - 2 * step, last - step, last);
  }
  return median3(ctx, cmp, first, middle, last);
}

// Element access and ordering for the plain sort: the comparator as given.
template <class Swap>
struct PlainOps {
  void *ctx;
  gen_compare_fn compare;
  char *base;
  size_t size;
  Swap exchange;

  char *at(size_t i) const { return base + i * size; }
  int cmp(size_t i, size_t j) const { return compare(ctx, at(i), at(j)); }
  void swap(size_t i, size_t j) const { exchange(at(i), at(j), size); }
};

// The stable sort: ties broken by input position, positions moved with their
// elements, so no two elements ever compare equal.
template <class Swap>
struct StableOps {
  void *ctx;
  gen_compare_fn compare;
  char *base;
  size_t size;
  Swap exchange;
  int32_t *pos;

  char *at(size_t i) const { return base + i * size; }
  int cmp(size_t i, size_t j) const {
    int r = compare(ctx, at(i), at(j));
    return r != 0 ? r : pos[i] - pos[j];  // both >= 0, so the difference fits
  }
  void swap(size_t i, size_t j) const {
    exchange(at(i), at(j), size);
    int32_t t = pos[i];
    pos[i] = pos[j];
    pos[j] = t;
  }
};

// The sort loop shared by both variants; ranges are inclusive index pairs.
template <class Ops>
void sort_ranges(const Ops &ops, size_t count) {
  if (count == 0) return;
  struct Range {
    size_t lo, hi;
  };
  Range stack[64];
  int top = 0;
  size_t lo = 0, hi = count - 1;
  for (;;) {
    size_t n = hi - lo + 1;
    if (n >= 6) {
      size_t p = static_cast<size_t>(pivot_of(ops.ctx, ops.compare, ops.at(lo), n, ops.size) - ops.at(lo)) / ops.size + lo;
      size_t i = lo, j = hi;
      while (i < j) {
        while (i < p && ops.cmp(i, p) <= 0) ++i;
        while (p < j && ops.cmp(p, j) <= 0) --j;
        if (i == j) break;
        ops.swap(i, j);
        if (i == p) {
          p = j;  // the pivot went to j
          ++i;
        } else if (j == p) {
          p = i;
          --j;
        } else {
          ++i;
          --j;
        }
      }
      // The pivot is in its final place; go on with one side, keep the
      // larger on the stack so that the stack stays within log2(count).
      size_t left = p - lo, right = hi - p;
      if (left >= 2 && right == 0) {
        hi = p - 1;
        continue;
      }
      if (left >= 2) {
        GEN_ASSERT(top < 64);
        if (right <= left) {
          stack[top++] = {lo, p - 1};
          lo = p + 1;
        } else {
          stack[top++] = {p + 1, hi};
          hi = p - 1;
        }
        continue;
      }
      if (right >= 1) {
        lo = p + 1;
        continue;
      }
    } else {
      // Up to five elements: exchange sort, every pair once.
      for (size_t i = lo; i < hi; ++i)
        for (size_t j = i + 1; j <= hi; ++j)
          if (ops.cmp(i, j) > 0) ops.swap(i, j);
    }
    if (top == 0) return;
    --top;
    lo = stack[top].lo;
    hi = stack[top].hi;
  }
}

// ---- The stable sort of small elements moved by plain copies.
//
// With the default exchange and elements of at most 8 bytes, the stable sort
// is a merge sort: stable by itself, with about n log2 n - n comparisons
// against the quicksort's larger count plus its tie-breaks and position
// moves. Its buffer of n / 2 elements fits in the position array's n
// 32-bit entries, which it takes in place of the positions (on the stack up
// to 64 elements, else from the allocation hook, exactly as the positions
// would be). The order is the same, since a stable order is unique.

// Element moves: a fixed size known to the compiler (1 to 8 bytes).
template <size_t Size>
struct Move {
  static void copy(char *to, const char *from) { memcpy(to, from, Size); }
  static void copyRun(char *to, const char *from, size_t n) { memcpy(to, from, n * Size); }
};

template <size_t Size>
class MergeSorter {
 public:
  MergeSorter(void *ctx, gen_compare_fn cmp, char *buffer) : ctx_(ctx), cmp_(cmp), buffer_(buffer) {}

  void sort(char *base, size_t n) {
    if (n <= kInsertionRun) {
      insertion(base, n);
      return;
    }
    size_t half = n / 2;
    char *mid = base + half * Size;
    sort(base, half);
    sort(mid, n - half);
    // Already in order across the halves: nothing to merge.
    if (cmp_(ctx_, mid - Size, mid) <= 0) return;
    merge(base, half, mid, n - half);
  }

 private:
  static constexpr size_t kInsertionRun = 8;

  // Stable: an element moves left past strictly greater ones only.
  void insertion(char *base, size_t n) {
    char held[Size];
    for (size_t i = 1; i < n; ++i) {
      char *at = base + i * Size;
      if (cmp_(ctx_, at - Size, at) <= 0) continue;
      Move<Size>::copy(held, at);
      char *hole = at;
      do {
        Move<Size>::copy(hole, hole - Size);
        hole -= Size;
      } while (hole > base && cmp_(ctx_, hole - Size, held) > 0);
      Move<Size>::copy(hole, held);
    }
  }

  // The left run goes to the buffer; the merge fills base from the front,
  // taking the right element only when it orders strictly before the left.
  void merge(char *base, size_t leftCount, char *right, size_t rightCount) {
    Move<Size>::copyRun(buffer_, base, leftCount);
    const char *l = buffer_;
    const char *lEnd = buffer_ + leftCount * Size;
    const char *r = right;
    const char *rEnd = right + rightCount * Size;
    char *out = base;
    // Without a branch on the comparison, whose outcome is as good as
    // random on unordered data: the source and both steps are selected.
    while (l < lEnd && r < rEnd) {
      const uintptr_t right = 0 - static_cast<uintptr_t>(cmp_(ctx_, r, l) < 0);  // all ones or zero
      const uintptr_t from = (reinterpret_cast<uintptr_t>(r) & right) | (reinterpret_cast<uintptr_t>(l) & ~right);
      Move<Size>::copy(out, reinterpret_cast<const char *>(from));
      r += Size & right;
      l += Size & ~right;
      out += Size;
    }
    // What is left of the right run is in place already.
    if (l < lEnd) Move<Size>::copyRun(out, l, static_cast<size_t>(lEnd - l) / Size);
  }

  void *ctx_;
  gen_compare_fn cmp_;
  char *buffer_;
};

bool merge_sort_small(void *ctx, gen_compare_fn cmp, char *base, size_t count, size_t size, char *buffer) {
  switch (size) {
    case 1: MergeSorter<1>(ctx, cmp, buffer).sort(base, count); return true;
    case 2: MergeSorter<2>(ctx, cmp, buffer).sort(base, count); return true;
    case 3: MergeSorter<3>(ctx, cmp, buffer).sort(base, count); return true;
    case 4: MergeSorter<4>(ctx, cmp, buffer).sort(base, count); return true;
    case 5: MergeSorter<5>(ctx, cmp, buffer).sort(base, count); return true;
    case 6: MergeSorter<6>(ctx, cmp, buffer).sort(base, count); return true;
    case 7: MergeSorter<7>(ctx, cmp, buffer).sort(base, count); return true;
    case 8: MergeSorter<8>(ctx, cmp, buffer).sort(base, count); return true;
    default: return false;
  }
}

}  // namespace

extern "C" {

void gen_swap_bytes(void *a, void *b, size_t size) { swap_bytes(a, b, size); }

void *gen_sort_median3(void *context, gen_compare_fn cmp, void *a, void *b, void *c) {
  return median3(context, cmp, static_cast<char *>(a), static_cast<char *>(b), static_cast<char *>(c));
}

void *gen_sort_pivot(void *context, gen_compare_fn cmp, void *first, size_t n, size_t size) {
  return pivot_of(context, cmp, static_cast<char *>(first), n, size);
}

void gen_qsort_range(void *context, void *first, size_t count, size_t size, gen_compare_fn cmp, gen_swap_fn swap) {
  char *base = static_cast<char *>(first);
  if (swap)
    sort_ranges(PlainOps<CallerSwap>{context, cmp, base, size, CallerSwap{swap}}, count);
  else
    sort_ranges(PlainOps<DefaultSwap>{context, cmp, base, size, DefaultSwap{}}, count);
}

void gen_stable_qsort_range(void *context, void *first, int32_t *positions, size_t count, size_t size,
                            gen_compare_fn cmp, gen_swap_fn swap) {
  char *base = static_cast<char *>(first);
  if (swap)
    sort_ranges(StableOps<CallerSwap>{context, cmp, base, size, CallerSwap{swap}, positions}, count);
  else
    sort_ranges(StableOps<DefaultSwap>{context, cmp, base, size, DefaultSwap{}, positions}, count);
}

void gen_qsort(void *context, void *base, size_t count, size_t size, gen_compare_fn cmp, gen_swap_fn swap) {
  if (count == 0 || !base || !cmp) return;
  gen_qsort_range(context, base, count, size, cmp, swap);
}

void gen_stable_qsort(void *context, void *base, size_t count, size_t size, gen_compare_fn cmp, gen_swap_fn swap) {
  if (count == 0 || !base || !cmp) return;
  GEN_ASSERT(count <= static_cast<size_t>(INT32_MAX));
  // Up to 64 positions live on the stack; more come from the allocation hook.
  int32_t local[64];
  int32_t *pos = count <= 64 ? local : static_cast<int32_t *>(gen_calloc_hook(count, sizeof(int32_t)));
  // Small elements moved by plain copies are merge-sorted, the position
  // array serving as the merge buffer (count / 2 elements of at most 8
  // bytes fit in count entries of 4).
  if (swap || size == 0 || !merge_sort_small(context, cmp, static_cast<char *>(base), count, size, reinterpret_cast<char *>(pos))) {
    for (size_t k = 0; k < count; ++k) pos[k] = static_cast<int32_t>(k);
    gen_stable_qsort_range(context, base, pos, count, size, cmp, swap);
  }
  if (pos != local) gen_free_hook(pos);
}

void *gen_bsearch(void *context, const void *key, const void *base, size_t count, size_t size, gen_compare_fn cmp) {
  if (!base || !cmp) return nullptr;
  const char *b = static_cast<const char *>(base);
  while (count > 0) {
    size_t half = count / 2;
    const char *mid = b + half * size;
    int r = cmp(context, key, mid);
    if (r == 0) return const_cast<char *>(mid);
    if (r < 0) {
      count = half;
    } else {
      b = mid + size;
      count = count - half - 1;
    }
  }
  return nullptr;
}

int gen_strcmp_compare(void *context, const void *a, const void *b) {
  (void)context;
  const char *x = *static_cast<const char *const *>(a);
  const char *y = *static_cast<const char *const *>(b);
  return strcmp(x ? x : "", y ? y : "");
}

}  // extern "C"
