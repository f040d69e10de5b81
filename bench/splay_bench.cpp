// SplayTree<int> against std::map<int, int> (a red-black tree) on lookups of
// present keys: uniformly spread over all keys, and skewed so that nine of
// ten lookups hit a small hot set of keys. The splay tree pays for moving
// every node it finds to the root and wins back where lookups repeat. The
// same lookups with string keys (RcString, as the macro table and the
// database's child index hold them) against std::map<std::string, int>.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "shared/libcxxutil/rcstring.h"
#include "shared/libcxxutil/splaytree.h"

namespace {

constexpr size_t kLookups = 1 << 16;

// The keys in the container: n distinct values spread over a wide range.
std::vector<int> keySet(size_t n) {
  std::vector<int> keys(n);
  for (size_t i = 0; i < n; ++i) keys[i] = static_cast<int>(i * 2654435761u % 0x7fffffffu);
  return keys;
}

// The lookup sequence: uniform over the keys, or skewed (90% of the lookups
// on 16 hot keys, the rest uniform).
std::vector<int> lookups(const std::vector<int> &keys, bool skewed) {
  std::mt19937 rng(4711);
  std::uniform_int_distribution<size_t> any(0, keys.size() - 1);
  std::vector<size_t> hot;
  for (int i = 0; i < 16; ++i) hot.push_back(any(rng));
  std::vector<int> out(kLookups);
  for (auto &k : out) k = keys[(skewed && rng() % 10 != 0) ? hot[rng() % hot.size()] : any(rng)];
  return out;
}

void BM_SplayTree(benchmark::State &state, bool skewed) {
  std::vector<int> keys = keySet(static_cast<size_t>(state.range(0)));
  std::vector<int> seq = lookups(keys, skewed);
  SplayTree<int> tree;
  for (int k : keys) tree.insert(k);
  for (auto _ : state) {
    int64_t sum = 0;
    for (int k : seq) sum += tree.find(k)->key;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(seq.size()));
}

void BM_StdMap(benchmark::State &state, bool skewed) {
  std::vector<int> keys = keySet(static_cast<size_t>(state.range(0)));
  std::vector<int> seq = lookups(keys, skewed);
  std::map<int, int> map;
  for (int k : keys) map.emplace(k, k);
  for (auto _ : state) {
    int64_t sum = 0;
    for (int k : seq) sum += map.find(k)->first;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(seq.size()));
}

void BM_SplayTreeUniform(benchmark::State &s) { BM_SplayTree(s, false); }
void BM_StdMapUniform(benchmark::State &s) { BM_StdMap(s, false); }
void BM_SplayTreeSkewed(benchmark::State &s) { BM_SplayTree(s, true); }
void BM_StdMapSkewed(benchmark::State &s) { BM_StdMap(s, true); }

// String keys: names like those of configuration entries, made from the
// integer keys so that both key kinds see the same lookup pattern.
std::string keyName(int k) { return "entry_" + std::to_string(k) + "_size"; }

void BM_SplayTreeStrings(benchmark::State &state, bool skewed) {
  std::vector<int> keys = keySet(static_cast<size_t>(state.range(0)));
  std::vector<int> seq = lookups(keys, skewed);
  std::vector<RcString> names;
  names.reserve(seq.size());
  for (int k : seq) names.emplace_back(keyName(k).c_str());
  SplayTree<RcString, int> tree;
  for (int k : keys) tree.insert(RcString(keyName(k).c_str()), k);
  for (auto _ : state) {
    int64_t sum = 0;
    for (const RcString &name : names) sum += tree.find(name)->value;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(seq.size()));
}

void BM_StdMapStrings(benchmark::State &state, bool skewed) {
  std::vector<int> keys = keySet(static_cast<size_t>(state.range(0)));
  std::vector<int> seq = lookups(keys, skewed);
  std::vector<std::string> names;
  names.reserve(seq.size());
  for (int k : seq) names.push_back(keyName(k));
  std::map<std::string, int> map;
  for (int k : keys) map.emplace(keyName(k), k);
  for (auto _ : state) {
    int64_t sum = 0;
    for (const std::string &name : names) sum += map.find(name)->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(seq.size()));
}

void BM_SplayTreeStringsUniform(benchmark::State &s) { BM_SplayTreeStrings(s, false); }
void BM_StdMapStringsUniform(benchmark::State &s) { BM_StdMapStrings(s, false); }
void BM_SplayTreeStringsSkewed(benchmark::State &s) { BM_SplayTreeStrings(s, true); }
void BM_StdMapStringsSkewed(benchmark::State &s) { BM_StdMapStrings(s, true); }

}  // namespace

BENCHMARK(BM_SplayTreeUniform)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(BM_StdMapUniform)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(BM_SplayTreeSkewed)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(BM_StdMapSkewed)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(BM_SplayTreeStringsUniform)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK(BM_StdMapStringsUniform)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK(BM_SplayTreeStringsSkewed)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK(BM_StdMapStringsSkewed)->Arg(1 << 10)->Arg(1 << 16);
