/*
 * Checks an in-place quicksort, its stable variant, the swap and pivot helpers beneath them, and a
 * binary search, both by result and by the exact sequence of comparisons. Inputs come from named
 * patterns at sizes around the algorithm's switch points, and results are held against std::sort
 * or std::stable_sort. A Probe travels through the context pointer and turns element addresses
 * back into indices, so expected sequences can be written as index pairs. Swap and allocation
 * callbacks receive no context, so they report through globals that must be set before the call
 * under test and are cleared after it.
 */
#include "shared/gen_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "shared/indgen.h"

namespace {

// ---- Comparators and swaps that count and record what the sort asks for.

using Pairs = std::vector<std::pair<long, long>>;

// Counters accumulate over calls, so a second measurement needs a fresh Probe. The base pointer
// must be set to the start of the array before index() is used, and the default size of 4 matches
// the int arrays being probed.
struct Probe {
  const char *base = nullptr;
  size_t size = 4;
  int compares = 0;
  int swaps = 0;
  Pairs pairs;  // element indices of each comparison
  // Byte distance divided by element size: an address 12 bytes past base gives 12 / 4 = 3. The
  // cast of size to long keeps the division signed.
  long index(const void *p) const { return (static_cast<const char *>(p) - base) / static_cast<long>(size); }
};

// Compares instead of subtracting, because the random inputs span the whole int range and a
// difference could overflow. The second branch yields 1 or 0 from the bool.
int int_compare(void *, const void *a, const void *b) {
  int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
  return x < y ? -1 : x > y;
}

// Records the pair before comparing, in the argument order the sort used, so the expected lists
// below also pin down which operand comes first.
int probing_compare(void *ctx, const void *a, const void *b) {
  Probe *p = static_cast<Probe *>(ctx);
  ++p->compares;
  p->pairs.emplace_back(p->index(a), p->index(b));
  return int_compare(nullptr, a, b);
}

// The swap callback has no context parameter, so its counter is reached through this global. It
// must be non-null whenever counting_swap can run.
Probe *g_swap_probe = nullptr;
void counting_swap(void *a, void *b, size_t size) {
  ++g_swap_probe->swaps;
  gen_swap_bytes(a, b, size);
}

// Clamping to p.size() keeps a too-short record from reading past the end; the comparison with the
// expected list then fails normally.
Pairs head(const Pairs &p, size_t n) { return Pairs(p.begin(), p.begin() + static_cast<long>(std::min(n, p.size()))); }

// Sorts v in place and fills the probe. The base is taken from v.data() here, so a vector that was
// reassigned between two calls is still indexed correctly.
void probed_sort(std::vector<int> &v, Probe &probe) {
  probe.base = reinterpret_cast<const char *>(v.data());
  g_swap_probe = &probe;
  gen_qsort(&probe, v.data(), v.size(), sizeof(int), probing_compare, counting_swap);
  g_swap_probe = nullptr;
}

// ---- Inputs

std::vector<int> make_input(const std::string &pattern, size_t n, unsigned seed) {
  // A fixed seed makes a failing pattern and size reproducible. Callers pass a value derived from
  // n, so different sizes get different random data.
  std::mt19937 rng(seed);
  std::vector<int> v(n);
  for (size_t k = 0; k < n; ++k) {
    int i = static_cast<int>(k);
    // The unsigned generator value is converted to int, so about half of these keys are negative.
    // Among the other shapes, "organ" with n = 6 gives 0 1 2 3 2 1 and "sawtooth" repeats 0 to 4.
    if (pattern == "random") v[k] = static_cast<int>(rng());
    else if (pattern == "sorted") v[k] = i;
    else if (pattern == "reversed") v[k] = static_cast<int>(n) - i;
    else if (pattern == "few") v[k] = static_cast<int>(rng() % 3);
    else if (pattern == "equal") v[k] = 7;
    else if (pattern == "organ") v[k] = std::min(i, static_cast<int>(n) - i);
    else if (pattern == "sawtooth") v[k] = i % 5;
  }
  return v;
}

// These names must match the branches in make_input: an unknown name matches no branch and leaves
// the vector filled with zeros.
const char *const kPatterns[] = {"random", "sorted", "reversed", "few", "equal", "organ", "sawtooth"};
// Neighbours of the switch points: 5 and 6 for the exchange sort, 35 and 36 for the pivot choice,
// 64 and 65 for the stable sort's position array.
const size_t kSizes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 35, 36, 37, 63, 64, 65, 100, 1000, 20000};

// ---- Correctness

TEST(GenQsort, SortsEveryPatternAroundTheThresholds) {
  for (const char *pattern : kPatterns)
    for (size_t n : kSizes)
      for (bool own_swap : {false, true}) {
        SCOPED_TRACE(testing::Message() << pattern << " n=" << n << " own swap " << own_swap);
        std::vector<int> v = make_input(pattern, n, static_cast<unsigned>(n));
        std::vector<int> want = v;
        std::sort(want.begin(), want.end());
        Probe probe;
        // Set in both rounds for simplicity, although only the round with own_swap reaches
        // counting_swap, which dereferences it.
        g_swap_probe = &probe;
        // A null swap argument selects the default swap, so both ways of moving elements are run
        // on identical input.
        gen_qsort(nullptr, v.data(), n, sizeof(int), int_compare, own_swap ? counting_swap : nullptr);
        g_swap_probe = nullptr;
        EXPECT_EQ(v, want);
      }
}

// Records of 3 and 12 bytes, and 8-byte records at an odd address, go through
// the byte-wise and word-wise default swap.
template <size_t N>
struct Rec {
  // An array of unsigned char has alignment 1 and no padding, so sizeof(Rec<N>) is N and a vector
  // of them can be copied to and from raw bytes.
  unsigned char b[N];
};

template <size_t N>
int rec_compare(void *, const void *a, const void *b) {
  // Orders by all N bytes. Records that tie are therefore identical, which leaves one correct byte
  // image even though this sort is not stable.
  return memcmp(a, b, N);
}

// Sorts n records of N bytes that start offset bytes into a buffer. The expected order is computed
// on a separate copy, so the records under test can sit at an address unsuited to word access.
template <size_t N>
void check_records(size_t n, size_t offset) {
  SCOPED_TRACE(testing::Message() << "size " << N << " offset " << offset << " n " << n);
  // Mixes size and count into the seed: N = 3 with n = 36 gives 3036.
  std::mt19937 rng(static_cast<unsigned>(N * 1000 + n));
  std::vector<unsigned char> raw(offset + n * N);
  for (auto &c : raw) c = static_cast<unsigned char>(rng() % 4);  // many duplicates
  std::vector<Rec<N>> want(n);
  memcpy(want.data(), raw.data() + offset, n * N);
  std::sort(want.begin(), want.end(), [](const Rec<N> &a, const Rec<N> &b) { return memcmp(a.b, b.b, N) < 0; });
  gen_qsort(nullptr, raw.data() + offset, n, N, rec_compare<N>, nullptr);
  EXPECT_EQ(memcmp(raw.data() + offset, want.data(), n * N), 0);
}

TEST(GenQsort, SortsRecordsOfOddSizesAndAlignments) {
  // Five records stay within the exchange sort, 36 is the first count with the wider pivot sample,
  // and 500 partitions repeatedly.
  for (size_t n : {5, 36, 500}) {
    check_records<3>(n, 0);
    check_records<8>(n, 0);
    check_records<8>(n, 1);
    check_records<12>(n, 0);
    check_records<6>(n, 2);
  }
}

TEST(GenSwapBytes, ExchangesWholeElements) {
  // Aligned to 8 so that offset 0 is a word-aligned address and offset 1 is certainly not.
  alignas(8) unsigned char a[16], b[16];
  // The largest span is offset 1 plus 12 bytes, ending before index 13, so bytes beyond the
  // element remain to reveal a swap that runs too far.
  for (size_t size : {1, 3, 4, 6, 8, 12}) {
    for (size_t off : {0, 1}) {
      for (int k = 0; k < 16; ++k) {
        a[k] = static_cast<unsigned char>(k);
        b[k] = static_cast<unsigned char>(100 + k);
      }
      gen_swap_bytes(a + off, b + off, size);
      for (int k = 0; k < 16; ++k) {
        // With off = 1 and size = 3, positions 1 to 3 must have changed sides while 0 and 4 to 15
        // keep their own values.
        bool inside = k >= static_cast<int>(off) && k < static_cast<int>(off + size);
        EXPECT_EQ(a[k], inside ? 100 + k : k) << size << "/" << off << "/" << k;
        EXPECT_EQ(b[k], inside ? k : 100 + k) << size << "/" << off << "/" << k;
      }
    }
  }
}

// ---- Comparison counts and pivot choice

TEST(GenQsort, ZeroOrOneElementCallsNothing) {
  for (size_t n : {0, 1}) {
    std::vector<int> v(n, 1);
    Probe probe;
    probed_sort(v, probe);
    EXPECT_EQ(probe.compares, 0);
    EXPECT_EQ(probe.swaps, 0);
  }
}

TEST(GenQsort, FiveElementsTakeTheExchangeSortOnly) {
  // Reversed input needs the most exchanges, yet the recorded pairs are positions rather than
  // values, so the expected sequence does not depend on the data.
  std::vector<int> v = {5, 4, 3, 2, 1};
  Probe probe;
  probed_sort(v, probe);
  EXPECT_EQ(v, (std::vector<int>{1, 2, 3, 4, 5}));
  // Every pair once, in order: (0,1) (0,2) ... (3,4).
  Pairs pairs;
  for (long i = 0; i < 4; ++i)
    for (long j = i + 1; j < 5; ++j) pairs.emplace_back(i, j);
  EXPECT_EQ(probe.pairs, pairs);
}

TEST(GenQsort, SixEqualElementsPartitionWithoutSwaps) {
  // Pivot: median of 0, 3, 5 (2 comparisons) gives 3; partition: i runs over
  // 0..2 (3), j over 5..4 (2); then exchange sorts of 4..5 (1) and 0..2 (3).
  std::vector<int> v(6, 9);
  Probe probe;
  probed_sort(v, probe);
  EXPECT_EQ(v, std::vector<int>(6, 9));
  EXPECT_EQ(probe.compares, 11);
  EXPECT_EQ(probe.swaps, 0);
  // The pivot is the second argument while i scans upwards and the first while j scans downwards,
  // hence {2, 3} but then {3, 5}. The four later comparisons are covered by the total of 11.
  Pairs first_seven = {{0, 3}, {3, 5}, {0, 3}, {1, 3}, {2, 3}, {3, 5}, {3, 4}};
  EXPECT_EQ(head(probe.pairs, 7), first_seven);
}

TEST(GenQsort, PlainMedianBelowThirtySixNintherFromThirtySix) {
  std::vector<int> v = make_input("sorted", 35, 0);
  Probe probe;
  probed_sort(v, probe);
  // Median of positions 0, 18 and 34; then the partition starts at 0 vs 18.
  Pairs head35 = {{0, 18}, {18, 34}, {0, 18}};
  EXPECT_EQ(head(probe.pairs, 3), head35);

  v = make_input("sorted", 36, 0);
  // Drops the pairs recorded for 35 elements; probed_sort then sets base again, since v now holds
  // a new array.
  probe = Probe();
  probed_sort(v, probe);
  // Step 4: medians of (0,4,8), (14,18,22), (27,31,35), then of their results.
  Pairs head36 = {{0, 4},   {4, 8},   {14, 18}, {18, 22}, {27, 31},
                                               {31, 35}, {4, 18},  {18, 31}, {0, 18}};
  // On sorted input a median of three is settled by two comparisons, so four medians take 4 * 2 =
  // 8 and the ninth pair is the first step of the partition.
  EXPECT_EQ(head(probe.pairs, 9), head36);
}

// The ties matter because the pivot position decides the later comparison sequence: {1, 1, 1}
// picks b, {2, 2, 1} picks a and {1, 2, 1} picks c.
TEST(GenSortMedian3, PicksTheMedianByItsTieRules) {
  const struct {
    int a, b, c;
    int pick;  // 0 a, 1 b, 2 c
  } cases[] = {{1, 2, 3, 1}, {3, 2, 1, 1}, {2, 1, 3, 0}, {3, 1, 2, 2}, {1, 3, 2, 2}, {2, 3, 1, 0}, {1, 1, 1, 1},
               {2, 1, 1, 1}, {1, 2, 2, 1}, {2, 2, 1, 0}, {1, 1, 2, 1}, {2, 1, 2, 0}, {1, 2, 1, 2}};
  for (const auto &c : cases) {
    int e[3] = {c.a, c.b, c.c};
    void *r = gen_sort_median3(nullptr, int_compare, &e[0], &e[1], &e[2]);
    // Compares addresses, not values, since equal operands could not otherwise be told apart.
    EXPECT_EQ(r, &e[c.pick]) << c.a << c.b << c.c;
  }
}

TEST(GenSortPivot, MedianOfSpreadMedians) {
  // 36 elements: the medians of (0,4,8), (14,18,22) and (27,31,35) are 50,
  // 10 and 25 (at 35); the median of those is the element at 35.
  std::vector<int> v(36, 0);
  v[0] = 40, v[4] = 50, v[8] = 60;
  v[14] = 5, v[18] = 10, v[22] = 15;
  v[27] = 30, v[31] = 20, v[35] = 25;
  EXPECT_EQ(gen_sort_pivot(nullptr, int_compare, v.data(), 36, sizeof(int)), &v[35]);
  // 35 elements: only 0, 18 and 34 count.
  std::vector<int> w(35, 0);
  // The median of 3, 1 and 2 is the 2 at position 34. The zeros elsewhere would change the answer
  // if another position were sampled.
  w[0] = 3, w[18] = 1, w[34] = 2;
  EXPECT_EQ(gen_sort_pivot(nullptr, int_compare, w.data(), 35, sizeof(int)), &w[34]);
}

// ---- Stable sort

struct Keyed {
  // The comparator sees just the key, so tag can reveal whether two equal keys changed places.
  int key;
  int tag;  // input position
};

int keyed_compare(void *, const void *a, const void *b) {
  return int_compare(nullptr, &static_cast<const Keyed *>(a)->key, &static_cast<const Keyed *>(b)->key);
}

std::vector<Keyed> keyed(const std::vector<int> &keys) {
  std::vector<Keyed> v;
  for (size_t k = 0; k < keys.size(); ++k) v.push_back({keys[k], static_cast<int>(k)});
  return v;
}

// Includes the tag, so a result that is correctly sorted by key but has reordered ties is
// rejected.
bool same(const std::vector<Keyed> &a, const std::vector<Keyed> &b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const Keyed &x, const Keyed &y) { return x.key == y.key && x.tag == y.tag; });
}

TEST(GenStableQsort, KeepsInputOrderOfEqualElements) {
  for (const char *pattern : kPatterns)
    for (size_t n : kSizes)
      for (bool own_swap : {false, true}) {
        SCOPED_TRACE(testing::Message() << pattern << " n=" << n << " own swap " << own_swap);
        std::vector<int> keys = make_input(pattern, n, static_cast<unsigned>(n) + 1);
        // Full-range random keys would hardly ever tie; masking to 0..15 forces ties once n
        // exceeds 16.
        if (std::string(pattern) == "random")
          for (int &k : keys) k &= 0xF;  // plenty of ties
        std::vector<Keyed> v = keyed(keys), want = v;
        std::stable_sort(want.begin(), want.end(), [](const Keyed &a, const Keyed &b) { return a.key < b.key; });
        Probe probe;
        g_swap_probe = &probe;
        gen_stable_qsort(nullptr, v.data(), n, sizeof(Keyed), keyed_compare, own_swap ? counting_swap : nullptr);
        g_swap_probe = nullptr;
        EXPECT_TRUE(same(v, want));
      }
}

// Records of every size from 1 to 16 bytes: a one-byte key with few
// values, then the input position in the following bytes as far as they
// reach; equal keys keep their input order at every size, moved by plain
// copies or by the caller's routine.
template <size_t Size>
void checkStableRecords() {
  struct Record {
    unsigned char bytes[Size];
  };
  for (size_t n : {size_t{9}, size_t{17}, size_t{64}, size_t{65}, size_t{300}, size_t{5000}}) {
    std::mt19937 rng(static_cast<unsigned>(n * 31 + Size));
    std::vector<Record> v(n), want;
    for (size_t k = 0; k < n; ++k) {
      memset(v[k].bytes, 0, Size);
      v[k].bytes[0] = static_cast<unsigned char>(rng() % 7);
      // Stores the position low byte first: k = 300 (0x12C) becomes 0x2C, 0x01, 0x00. With Size 2
      // just the low byte fits, so positions 44 and 300 look alike there, and with Size 1 there is
      // no position at all.
      for (size_t b = 1; b < Size && b < 4; ++b) v[k].bytes[b] = static_cast<unsigned char>(k >> (8 * (b - 1)));
    }
    want = v;
    std::stable_sort(want.begin(), want.end(), [](const Record &a, const Record &b) { return a.bytes[0] < b.bytes[0]; });
    // Captures nothing, which lets the lambda convert to the plain function pointer the sort
    // expects.
    auto cmp = [](void *, const void *a, const void *b) {
      int x = static_cast<const unsigned char *>(a)[0], y = static_cast<const unsigned char *>(b)[0];
      return (x > y) - (x < y);
    };
    for (bool own_swap : {false, true}) {
      SCOPED_TRACE(testing::Message() << "size " << Size << " n=" << n << " own swap " << own_swap);
      // Sorting is in place, so both rounds need their own copy of the unsorted records.
      std::vector<Record> got = v;
      gen_stable_qsort(nullptr, got.data(), n, Size, cmp, own_swap ? gen_swap_bytes : nullptr);
      bool equal = true;
      for (size_t k = 0; k < n; ++k) equal = equal && memcmp(got[k].bytes, want[k].bytes, Size) == 0;
      EXPECT_TRUE(equal);
    }
  }
}

TEST(GenStableQsort, KeepsInputOrderForEveryRecordSize) {
  checkStableRecords<1>();
  checkStableRecords<2>();
  checkStableRecords<3>();
  checkStableRecords<4>();
  checkStableRecords<5>();
  checkStableRecords<7>();
  checkStableRecords<8>();
  checkStableRecords<9>();
  checkStableRecords<12>();
  checkStableRecords<16>();
}

struct AllocLog {
  std::vector<std::pair<uint64_t, uint64_t>> callocs;
  int frees = 0;
};
// The allocation hooks take no context either. This must point at a log before the hooks are
// installed, because logging_calloc dereferences it unconditionally.
AllocLog *g_alloc_log = nullptr;
void *logging_calloc(uint64_t count, uint64_t size) {
  g_alloc_log->callocs.emplace_back(count, size);
  return gen_calloc(count, size);
}
void logging_free(void *p) {
  // Freeing NULL is not counted, so a cleanup that passes NULL when nothing was allocated still
  // reports zero frees.
  if (p) ++g_alloc_log->frees;
  gen_free(p);
}

// Installs the logging hooks around one sort and restores the previous ones, so allocations made
// by the caller before or after do not enter the log.
AllocLog stable_sort_logged(std::vector<Keyed> &v) {
  AllocLog log;
  g_alloc_log = &log;
  gen_calloc_fn saved_calloc = gen_calloc_hook;
  gen_free_fn saved_free = gen_free_hook;
  gen_calloc_hook = logging_calloc;
  gen_free_hook = logging_free;
  gen_stable_qsort(nullptr, v.data(), v.size(), sizeof(Keyed), keyed_compare, nullptr);
  gen_calloc_hook = saved_calloc;
  gen_free_hook = saved_free;
  g_alloc_log = nullptr;
  return log;
}

TEST(GenStableQsort, HundredRecordsOfTwoKeysUseAnAllocatedPositionArray) {
  std::vector<int> keys(100);
  // Since 7 leaves remainder 1 on division by 3, the key is 1 exactly when k is a multiple of 3:
  // 34 ones among 66 zeros.
  for (size_t k = 0; k < keys.size(); ++k) keys[k] = (k * 7 % 3 == 0) ? 1 : 0;
  std::vector<Keyed> v = keyed(keys);
  AllocLog log = stable_sort_logged(v);
  // One 4-byte position per record, requested in a single call.
  EXPECT_EQ(log.callocs, (std::vector<std::pair<uint64_t, uint64_t>>{{100, 4}}));
  EXPECT_EQ(log.frees, 1);
  for (size_t k = 1; k < v.size(); ++k) {
    ASSERT_LE(v[k - 1].key, v[k].key);
    if (v[k - 1].key == v[k].key) {
      EXPECT_LT(v[k - 1].tag, v[k].tag);
    }
  }
}

TEST(GenStableQsort, UpToSixtyFourPositionsStayOnTheStack) {
  // 64 and 65 sit on either side of the limit, so the pair fixes exactly where the heap allocation
  // begins.
  std::vector<Keyed> v = keyed(make_input("few", 64, 3));
  AllocLog log = stable_sort_logged(v);
  EXPECT_TRUE(log.callocs.empty());
  EXPECT_EQ(log.frees, 0);
  v = keyed(make_input("few", 65, 3));
  log = stable_sort_logged(v);
  EXPECT_EQ(log.callocs, (std::vector<std::pair<uint64_t, uint64_t>>{{65, 4}}));
  EXPECT_EQ(log.frees, 1);
}

TEST(GenStableQsort, TiesFallBackToInputPositionInTheExchangeSort) {
  // Five equal keys: the extended comparison never reports a tie, so no pair
  // is out of order and nothing moves; the comparator sees every pair once.
  std::vector<Keyed> v = keyed({4, 4, 4, 4, 4});
  Probe probe;
  g_swap_probe = &probe;
  gen_stable_qsort(nullptr, v.data(), v.size(), sizeof(Keyed), keyed_compare, counting_swap);
  g_swap_probe = nullptr;
  EXPECT_EQ(probe.swaps, 0);
  EXPECT_TRUE(same(v, keyed({4, 4, 4, 4, 4})));
}

// ---- Binary search

TEST(GenBsearch, EmptyArrayCallsNothing) {
  // The base pointer can stay null because the comparator must not be called for a count of zero.
  Probe probe;
  int key = 1;
  EXPECT_EQ(gen_bsearch(&probe, &key, &key, 0, sizeof(int), probing_compare), nullptr);
  EXPECT_EQ(probe.compares, 0);
}

// Comparator for the search: (key, element); records the element's index.
int search_compare(void *ctx, const void *key, const void *element) {
  Probe *p = static_cast<Probe *>(ctx);
  ++p->compares;
  // The key lies outside the array, so it has no index; -1 stands in for it.
  p->pairs.emplace_back(-1, p->index(element));
  return int_compare(nullptr, key, element);
}

// Returns the element indices in the order the search visited them and passes the match, or NULL,
// back through found.
std::vector<long> probes(const std::vector<int> &v, int key, const void **found) {
  Probe probe;
  probe.base = reinterpret_cast<const char *>(v.data());
  *found = gen_bsearch(&probe, &key, v.data(), v.size(), sizeof(int), search_compare);
  std::vector<long> r;
  for (auto &pr : probe.pairs) r.push_back(pr.second);
  return r;
}

TEST(GenBsearch, ProbesInBisectionOrder) {
  std::vector<int> three = {1, 3, 5};
  const void *found = nullptr;
  EXPECT_EQ(probes(three, 3, &found), (std::vector<long>{1}));
  EXPECT_EQ(found, &three[1]);

  std::vector<int> seven = {0, 10, 20, 30, 40, 50, 60};
  // The range is halved around its middle: 3 out of 0..6, then 5 out of 4..6, then 6. A missing
  // key such as 45 walks 3, 5, 4 until the range is empty.
  EXPECT_EQ(probes(seven, 60, &found), (std::vector<long>{3, 5, 6}));
  EXPECT_EQ(found, &seven[6]);
  EXPECT_EQ(probes(seven, 0, &found), (std::vector<long>{3, 1, 0}));
  EXPECT_EQ(found, &seven[0]);
  EXPECT_EQ(probes(seven, -5, &found), (std::vector<long>{3, 1, 0}));
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(probes(seven, 45, &found), (std::vector<long>{3, 5, 4}));
  EXPECT_EQ(found, nullptr);
  std::vector<int> six = {0, 10, 20, 30, 40, 50};
  EXPECT_EQ(probes(six, 20, &found), (std::vector<long>{3, 1, 2}));
  EXPECT_EQ(found, &six[2]);
}

TEST(GenBsearch, FindsEveryElementOfASortedArray) {
  std::vector<int> v;
  // Holds the even numbers 0 to 512, so an odd key falls into the gap after its neighbour, and the
  // last one, 513, lies beyond the end.
  for (int k = 0; k < 257; ++k) v.push_back(2 * k);
  for (int k = 0; k < 257; ++k) {
    int key = 2 * k, odd = 2 * k + 1;
    EXPECT_EQ(gen_bsearch(nullptr, &key, v.data(), v.size(), sizeof(int), int_compare), &v[static_cast<size_t>(k)]);
    EXPECT_EQ(gen_bsearch(nullptr, &odd, v.data(), v.size(), sizeof(int), int_compare), nullptr);
  }
}

// ---- String pointers

TEST(GenStrcmpCompare, NullIsEmptyAndBytesAreUnsigned) {
  const char *a = "abc", *b = "abd", *empty = "", *null = nullptr, *high = "\xff";
  // The comparator receives addresses of array elements, which here are themselves string
  // pointers, hence &a rather than a.
  EXPECT_LT(gen_strcmp_compare(nullptr, &a, &b), 0);
  EXPECT_GT(gen_strcmp_compare(nullptr, &b, &a), 0);
  EXPECT_EQ(gen_strcmp_compare(nullptr, &null, &empty), 0);
  EXPECT_LT(gen_strcmp_compare(nullptr, &null, &a), 0);
  EXPECT_GT(gen_strcmp_compare(nullptr, &high, &a), 0);

  // The accented name begins with byte 0xE9, which read unsigned is above 'p' and must come last;
  // read signed it would be negative and come first.
  std::vector<const char *> names = {"pear", nullptr, "apple", "\xe9t\xe9", "fig", "", "apple"};
  gen_qsort(nullptr, names.data(), names.size(), sizeof(const char *), gen_strcmp_compare, nullptr);
  std::vector<std::string> got;
  for (const char *s : names) got.push_back(s ? s : "<null>");
  // NULL and "" tie, so their order is not fixed: check the rest.
  EXPECT_EQ(std::vector<std::string>(got.begin() + 2, got.end()),
            (std::vector<std::string>{"apple", "apple", "fig", "pear", "\xe9t\xe9"}));
}

}  // namespace
