// Pointer set: NULL handling, members freed once and in ascending order,
// arrays going with the set, and members taken back by erase and clear.
#include "shared/libcxxutil/pointerset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "shared/gen_string.h"
#include "shared/indgen.h"

namespace {

// Records every block given to the free hook while installed (the set's own
// tree nodes among them), in a fixed array so that recording allocates
// nothing.
struct FreeRecorder {
  static inline void *freed[256];
  static inline int count = 0;
  static void recordingFree(void *block) {
    if (block && count < 256) freed[count++] = block;
    gen_free(block);
  }
  FreeRecorder() {
    count = 0;
    gen_free_hook = recordingFree;
  }
  ~FreeRecorder() { gen_free_hook = gen_free; }
  // Where each of the blocks was freed, in the order given (-1: never;
  // -2: more than once). Called once recording has stopped, since what it
  // allocates and frees could take a freed member's address.
  static std::vector<int> positions(const std::vector<void *> &blocks) {
    std::vector<int> out;
    for (void *b : blocks) {
      int at = -1;
      for (int i = 0; i < count; ++i)
        if (freed[i] == b) at = at == -1 ? i : -2;
      out.push_back(at);
    }
    return out;
  }
};

void *block(int n) { return gen_calloc(1, static_cast<uint64_t>(n)); }

TEST(PointerSet, NullIsNeitherInsertedNorErased) {
  PointerSet set;
  EXPECT_EQ(set.insert(static_cast<void *>(nullptr)), nullptr);
  EXPECT_EQ(set.count(), 0);
  set.erase(nullptr);
  EXPECT_EQ(set.insertAll(static_cast<void **>(nullptr), 3), nullptr);
  EXPECT_EQ(set.count(), 0);
}

TEST(PointerSet, EachMemberIsFreedOnceInAscendingOrder) {
  std::vector<void *> blocks;
  for (int i = 0; i < 6; ++i) blocks.push_back(block(16 + i));
  std::vector<int> where;
  {
    FreeRecorder recorder;
    {
      PointerSet set;
      // Insert in an order unrelated to the addresses, one of them twice.
      for (int i : {3, 0, 5, 1, 4, 2})
        EXPECT_EQ(set.insert(blocks[static_cast<size_t>(i)]), blocks[static_cast<size_t>(i)]);
      EXPECT_EQ(set.insert(blocks[5]), blocks[5]);
      EXPECT_EQ(set.count(), 6);
      EXPECT_TRUE(set.contains(blocks[2]));
    }
  }
  std::sort(blocks.begin(), blocks.end());
  where = FreeRecorder::positions(blocks);
  for (int w : where) EXPECT_GE(w, 0) << "a member freed never or twice";
  EXPECT_TRUE(std::is_sorted(where.begin(), where.end()));
}

TEST(PointerSet, TypedInsertReturnsTheSamePointer) {
  PointerSet set;
  char *s = set.insert(gen_strdup("temporary"));
  EXPECT_STREQ(s, "temporary");
  EXPECT_TRUE(set.contains(s));
}

TEST(PointerSet, InsertAllStopsAtNullForMinusOneAndTakesTheArray) {
  void *a = block(8), *b = block(8), *c = block(8);
  void **array = static_cast<void **>(gen_calloc(4, sizeof(void *)));
  array[0] = a;
  array[1] = b;
  array[2] = nullptr;
  array[3] = c;
  std::vector<int> where;
  {
    FreeRecorder recorder;
    {
      PointerSet set;
      EXPECT_EQ(set.insertAll(array, -1), array);
      EXPECT_EQ(set.count(), 3);  // a, b and the array
      EXPECT_FALSE(set.contains(c));
    }
  }
  where = FreeRecorder::positions({a, b, array, c});
  EXPECT_GE(where[0], 0);
  EXPECT_GE(where[1], 0);
  EXPECT_GE(where[2], 0);
  EXPECT_EQ(where[3], -1);
  gen_free(c);
}

TEST(PointerSet, InsertAllWithACountTakesThatManyEntriesPastNulls) {
  void *a = block(8), *c = block(8), *d = block(8);
  void *array[4] = {a, nullptr, c, d};
  void **heapArray = static_cast<void **>(gen_memdup(array, sizeof array));
  PointerSet set;
  set.insertAll(heapArray, 3);
  EXPECT_EQ(set.count(), 3);  // a, c and the array
  EXPECT_TRUE(set.contains(a));
  EXPECT_TRUE(set.contains(c));
  EXPECT_FALSE(set.contains(d));
  gen_free(d);
}

TEST(PointerSet, ErasedAndClearedMembersAreNotFreed) {
  void *kept = block(8), *erased = block(8), *cleared = block(8);
  std::vector<int> where;
  {
    FreeRecorder recorder;
    {
      PointerSet set;
      set.insert(kept);
      set.insert(erased);
      set.erase(erased);
      EXPECT_FALSE(set.contains(erased));
      PointerSet other;
      other.insert(cleared);
      other.clear();
      EXPECT_EQ(other.count(), 0);
    }
  }
  where = FreeRecorder::positions({kept, erased, cleared});
  EXPECT_GE(where[0], 0);
  EXPECT_EQ(where[1], -1);
  EXPECT_EQ(where[2], -1);
  gen_free(erased);
  gen_free(cleared);
}

}  // namespace
