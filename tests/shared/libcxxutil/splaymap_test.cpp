// Splay map: lookups and inserts through the scratch records, the unique and
// the equal-key instance's findOrInsert.
#include "shared/libcxxutil/splaymap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/libcxxutil/macrotable.h"

namespace {

// Makes a distinguishable pointer from a number. Nothing lies behind it, so it may be stored and
// compared but not dereferenced.
ConfigNode *fakeNode(uintptr_t n) { return reinterpret_cast<ConfigNode *>(n); }

TEST(SplayMap, NewMapHasNullScratchRecords) {
  SplayMap<RcString, MacroValue> macros;
  EXPECT_TRUE(macros.scratchPair().key.isNull());
  EXPECT_TRUE(macros.scratchPair().value.text.isNull());
  EXPECT_FALSE(macros.scratchPair().value.flag);
  EXPECT_TRUE(macros.scratchEntry().key.isNull());
  SplayMap<RcString, ConfigNode *> children;
  EXPECT_EQ(children.scratchPair().value, nullptr);
  EXPECT_EQ(children.count(), 0);
}

TEST(SplayMap, UniqueInsertRefusesAPresentNameAndLookupSharesTheName) {
  SplayMap<RcString, MacroValue> map;
  RcString name("alpha");
  EXPECT_TRUE(map.insert(name, MacroValue{RcString("one"), true}));
  EXPECT_TRUE(map.insert(RcString("beta"), MacroValue{RcString("two"), false}));
  // An equal name in a different string object is still a duplicate. The refused value must not
  // replace the old one, so the lookup below still finds "one" with its flag set.
  EXPECT_FALSE(map.insert(RcString("alpha"), MacroValue{RcString("three"), false}));
  EXPECT_EQ(map.count(), 2);

  auto *node = map.lookup(name);
  ASSERT_NE(node, map.header());
  EXPECT_STREQ(node->value.text, "one");
  EXPECT_TRUE(node->value.flag);
  // A successful lookup also reshapes the tree: the node it found is now the root. An absent name
  // is answered with the header, as for "gamma" below.
  EXPECT_EQ(map.tree().root(), node);
  EXPECT_EQ(map.scratchPair().key.c_str(), name.c_str());  // shared, not copied
  EXPECT_EQ(map.lookup(RcString("gamma")), map.header());

  map.erase(map.lookup(RcString("alpha")));
  EXPECT_EQ(map.count(), 1);
  EXPECT_EQ(map.lookup(RcString("alpha")), map.header());
}

TEST(SplayMap, FindOrInsertGivesTheExistingSlotOrANewNullOne) {
  SplayMap<RcString, ConfigNode *> children;
  // The reference points into the node itself, so assigning to it stores the value in the map. The
  // next call with this name returns the same slot and adds no node.
  ConfigNode *&slot = children.findOrInsert(RcString("child"));
  EXPECT_EQ(slot, nullptr);
  slot = fakeNode(0x10);
  EXPECT_EQ(children.count(), 1);
  EXPECT_EQ(children.findOrInsert(RcString("child")), fakeNode(0x10));
  EXPECT_EQ(children.count(), 1);
  children.findOrInsert(RcString("another")) = fakeNode(0x20);
  EXPECT_EQ(children.count(), 2);
  // The scratch entry is never written by this instance.
  EXPECT_TRUE(children.scratchEntry().key.isNull());
  // The pointers were written through the slots, so the scratch pair keeps its null value.
  EXPECT_EQ(children.scratchPair().value, nullptr);

  std::vector<std::string> names;
  for (auto &node : children) names.push_back(node.key.c_str());
  // Iteration follows key order, not the order of insertion.
  EXPECT_EQ(names, (std::vector<std::string>{"another", "child"}));
}

}  // namespace
