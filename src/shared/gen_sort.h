// Sorting and searching arrays of fixed-size elements with the library's own
// quicksort: comparators take a caller's context, the caller may supply the
// routine that exchanges two elements (for records whose moves need care), and
// a stable variant orders equal elements by their input positions.
//
// The sorts never recurse (an explicit stack of at most 64 ranges, the larger
// side pushed), never allocate except for the stable sort's position array
// above 64 elements, exchange-sort ranges of up to 5 elements and pick pivots
// by a median of three, or by the ninther from 36 elements on.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Negative when a orders before b, 0 when equal, positive when after. For
// gen_bsearch, a is the key and b an element.
typedef int (*gen_compare_fn)(void *context, const void *a, const void *b);
// Exchanges the contents of two elements of `size` bytes.
typedef void (*gen_swap_fn)(void *a, void *b, size_t size);

// Sorts count elements at base in place, ascending; not stable. A NULL swap
// means gen_swap_bytes.
void gen_qsort(void *context, void *base, size_t count, size_t size, gen_compare_fn cmp, gen_swap_fn swap);
// The same with equal elements kept in their input order (count must fit in
// a signed 32-bit int).
void gen_stable_qsort(void *context, void *base, size_t count, size_t size, gen_compare_fn cmp, gen_swap_fn swap);
// The address of an element of the sorted array for which cmp(context, key,
// element) is 0, or NULL; with several equal elements any one of them.
void *gen_bsearch(void *context, const void *key, const void *base, size_t count, size_t size, gen_compare_fn cmp);
// Comparator for arrays of string pointers: strcmp of the strings the two
// slots point to, a NULL string counting as "".
int gen_strcmp_compare(void *context, const void *a, const void *b);

// ---- Steps of the sorts, for callers that need one of them on its own.

// The default exchange: four bytes at a time when both addresses and the size
// are multiples of 4, one byte at a time otherwise.
void gen_swap_bytes(void *a, void *b, size_t size);
// The median of the three elements under cmp (one of a, b, c).
void *gen_sort_median3(void *context, gen_compare_fn cmp, void *a, void *b, void *c);
// The pivot of a range of n >= 6 elements starting at first: the median of
// the first, middle ((n+1)/2) and last elements, each of them a median of
// three spread n/8 apart when n >= 36.
void *gen_sort_pivot(void *context, gen_compare_fn cmp, void *first, size_t n, size_t size);
// gen_qsort on count elements starting at first.
void gen_qsort_range(void *context, void *first, size_t count, size_t size, gen_compare_fn cmp, gen_swap_fn swap);
// gen_stable_qsort on count elements starting at first, whose input positions
// are positions[0..count-1]; the positions are exchanged with the elements.
void gen_stable_qsort_range(void *context, void *first, int32_t *positions, size_t count, size_t size,
                            gen_compare_fn cmp, gen_swap_fn swap);

}  // extern "C"
