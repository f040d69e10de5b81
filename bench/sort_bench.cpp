// The library's quicksort against the C library's qsort and std::sort on the
// same data: 32-bit integers, random and presorted, and string pointers; and
// the stable sort against std::stable_sort. The standard sorts call the same
// C comparator through a pointer the compiler cannot see through, as the
// library's sorts must.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "shared/gen_sort.h"

namespace {

std::vector<int> ints(size_t n, bool sorted) {
  std::mt19937 rng(12345);
  std::vector<int> v(n);
  for (auto &x : v) x = static_cast<int>(rng());
  if (sorted) std::sort(v.begin(), v.end());
  return v;
}

int gen_int_cmp(void *, const void *a, const void *b) {
  int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
  return (x > y) - (x < y);
}
int c_int_cmp(const void *a, const void *b) { return gen_int_cmp(nullptr, a, b); }

template <int Kind>  // 0 gen_qsort, 1 qsort, 2 std::sort
void BM_Ints(benchmark::State &state, bool sorted) {
  const std::vector<int> input = ints(static_cast<size_t>(state.range(0)), sorted);
  std::vector<int> v;
  for (auto _ : state) {
    state.PauseTiming();
    v = input;
    state.ResumeTiming();
    if (Kind == 0) gen_qsort(nullptr, v.data(), v.size(), sizeof(int), gen_int_cmp, nullptr);
    if (Kind == 1) qsort(v.data(), v.size(), sizeof(int), c_int_cmp);
    if (Kind == 2) std::sort(v.begin(), v.end());
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_GenQsortRandom(benchmark::State &s) { BM_Ints<0>(s, false); }
void BM_QsortRandom(benchmark::State &s) { BM_Ints<1>(s, false); }
void BM_StdSortRandom(benchmark::State &s) { BM_Ints<2>(s, false); }
void BM_GenQsortSorted(benchmark::State &s) { BM_Ints<0>(s, true); }
void BM_QsortSorted(benchmark::State &s) { BM_Ints<1>(s, true); }
void BM_StdSortSorted(benchmark::State &s) { BM_Ints<2>(s, true); }

std::vector<std::string> words(size_t n) {
  std::mt19937 rng(777);
  std::vector<std::string> w(n);
  for (auto &s : w) {
    size_t len = 4 + rng() % 12;
    for (size_t k = 0; k < len; ++k) s += static_cast<char>('a' + rng() % 26);
  }
  return w;
}

int c_str_cmp(const void *a, const void *b) { return gen_strcmp_compare(nullptr, a, b); }

template <int Kind>
void BM_Strings(benchmark::State &state) {
  const std::vector<std::string> storage = words(static_cast<size_t>(state.range(0)));
  std::vector<const char *> input;
  for (const auto &s : storage) input.push_back(s.c_str());
  std::vector<const char *> v;
  for (auto _ : state) {
    state.PauseTiming();
    v = input;
    state.ResumeTiming();
    if (Kind == 0) gen_qsort(nullptr, v.data(), v.size(), sizeof(char *), gen_strcmp_compare, nullptr);
    if (Kind == 1) qsort(v.data(), v.size(), sizeof(char *), c_str_cmp);
    if (Kind == 2) std::sort(v.begin(), v.end(), [](const char *a, const char *b) { return strcmp(a, b) < 0; });
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_GenQsortStrings(benchmark::State &s) { BM_Strings<0>(s); }
void BM_QsortStrings(benchmark::State &s) { BM_Strings<1>(s); }
void BM_StdSortStrings(benchmark::State &s) { BM_Strings<2>(s); }

// The comparator as the standard sorts see it: read through a volatile cell,
// so that it is called, not inlined, exactly as the library's sorts call it.
gen_compare_fn const volatile kIntCompare = gen_int_cmp;

// Records of a key with few values and the input position, for the stable
// sorts: equal keys are the common case, and the result can be checked.
struct Keyed {
  int key;
  int position;
};

int keyed_cmp(void *, const void *a, const void *b) {
  int x = static_cast<const Keyed *>(a)->key, y = static_cast<const Keyed *>(b)->key;
  return (x > y) - (x < y);
}
gen_compare_fn const volatile kKeyedCompare = keyed_cmp;

std::vector<Keyed> keyed(size_t n) {
  std::mt19937 rng(99);
  std::vector<Keyed> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = {static_cast<int>(rng() % 64), static_cast<int>(i)};
  return v;
}

bool stableOrder(const std::vector<Keyed> &v) {
  for (size_t i = 1; i < v.size(); ++i)
    if (v[i - 1].key > v[i].key || (v[i - 1].key == v[i].key && v[i - 1].position > v[i].position)) return false;
  return true;
}

// A stable sort of a fresh copy of input in each iteration, through cmp:
// Kind 0 gen_stable_qsort, 1 std::stable_sort. ok checks the last result.
template <int Kind, typename T, typename Check>
void stableSort(benchmark::State &state, const std::vector<T> &input, gen_compare_fn cmp, Check ok,
                const char *fault) {
  std::vector<T> v;
  for (auto _ : state) {
    state.PauseTiming();
    v = input;
    state.ResumeTiming();
    if (Kind == 0) gen_stable_qsort(nullptr, v.data(), v.size(), sizeof(T), cmp, nullptr);
    if (Kind == 1)
      std::stable_sort(v.begin(), v.end(), [cmp](const T &a, const T &b) { return cmp(nullptr, &a, &b) < 0; });
    benchmark::DoNotOptimize(v.data());
  }
  if (!ok(v)) state.SkipWithError(fault);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <int Kind>
void BM_StableInts(benchmark::State &state) {
  stableSort<Kind>(
      state, ints(static_cast<size_t>(state.range(0)), false), kIntCompare,
      [](const std::vector<int> &v) { return std::is_sorted(v.begin(), v.end()); }, "not sorted");
}

template <int Kind>
void BM_StableKeyed(benchmark::State &state) {
  stableSort<Kind>(state, keyed(static_cast<size_t>(state.range(0))), kKeyedCompare, stableOrder,
                   "not in stable order");
}

void BM_GenStableQsortRandom(benchmark::State &s) { BM_StableInts<0>(s); }
void BM_StdStableSortRandom(benchmark::State &s) { BM_StableInts<1>(s); }
void BM_GenStableQsortFewKeys(benchmark::State &s) { BM_StableKeyed<0>(s); }
void BM_StdStableSortFewKeys(benchmark::State &s) { BM_StableKeyed<1>(s); }

}  // namespace

BENCHMARK(BM_GenQsortRandom)->Arg(1000)->Arg(100000);
BENCHMARK(BM_QsortRandom)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StdSortRandom)->Arg(1000)->Arg(100000);
BENCHMARK(BM_GenQsortSorted)->Arg(100000);
BENCHMARK(BM_QsortSorted)->Arg(100000);
BENCHMARK(BM_StdSortSorted)->Arg(100000);
BENCHMARK(BM_GenQsortStrings)->Arg(100000);
BENCHMARK(BM_QsortStrings)->Arg(100000);
BENCHMARK(BM_StdSortStrings)->Arg(100000);
BENCHMARK(BM_GenStableQsortRandom)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StdStableSortRandom)->Arg(1000)->Arg(100000);
BENCHMARK(BM_GenStableQsortFewKeys)->Arg(100000);
BENCHMARK(BM_StdStableSortFewKeys)->Arg(100000);
