// The library's quicksort against the C library's qsort and std::sort on the
// same data: 32-bit integers, random and presorted, and string pointers.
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

void BM_GenStableQsortRandom(benchmark::State &state) {
  const std::vector<int> input = ints(static_cast<size_t>(state.range(0)), false);
  std::vector<int> v;
  for (auto _ : state) {
    state.PauseTiming();
    v = input;
    state.ResumeTiming();
    gen_stable_qsort(nullptr, v.data(), v.size(), sizeof(int), gen_int_cmp, nullptr);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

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
BENCHMARK(BM_GenStableQsortRandom)->Arg(100000);
