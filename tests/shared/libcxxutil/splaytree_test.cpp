// Splay tree: key order and the threaded list, splaying on lookups and
// duplicate inserts, the equal-key instance, erasing, clearing, node
// ownership, and randomised runs checked against the standard containers
// after every step.
#include "shared/libcxxutil/splaytree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shared/indgen.h"
#include "shared/libcxxutil/rcstring.h"
#include "support/live_blocks.h"

namespace {

using IntTree = SplayTree<int>;
using PtrTree = SplayTree<void *>;
using NameTree = SplayTree<RcString, ConfigNode *>;

// The trees here carry these values without following them, so any number will do.
ConfigNode *fakeNode(uintptr_t n) { return reinterpret_cast<ConfigNode *>(n); }

// Walks by the left and right links alone, never by next and prev, so that its result is
// independent evidence against the threaded list. The stack is explicit because a splay tree may
// degenerate into a chain as deep as its node count, which recursion would have to follow.
template <typename Tree>
std::vector<typename Tree::Node *> inOrder(Tree &tree) {
  std::vector<typename Tree::Node *> out;
  std::vector<typename Tree::Node *> stack;
  for (auto *n = tree.root(); n || !stack.empty();) {
    while (n) {
      stack.push_back(n);
      n = n->left;
    }
    n = stack.back();
    stack.pop_back();
    out.push_back(n);
    n = n->right;
  }
  return out;
}

// The list is a ring closed by the header, so the walk ends on returning to the header and not at
// a null link. In an empty tree first() is the header already and the result is empty.
template <typename Tree>
std::vector<typename Tree::Node *> listForward(Tree &tree) {
  std::vector<typename Tree::Node *> out;
  for (auto *n = tree.first(); n != tree.header(); n = n->next) out.push_back(n);
  return out;
}

template <typename Tree>
std::vector<typename Tree::Node *> listBackward(Tree &tree) {
  std::vector<typename Tree::Node *> out;
  for (auto *n = tree.last(); n != tree.header(); n = n->prev) out.push_back(n);
  return out;
}

// The list, walked both ways, and the tree's in-order walk hold the same
// nodes in the same order, as many as the count says; the header's tree
// links stay null.
template <typename Tree>
void expectConsistent(Tree &tree) {
  auto forward = listForward(tree);
  auto backward = listBackward(tree);
  // The backward walk is reversed before comparing, so a prev link that disagrees with its next
  // link shows up as a difference in order.
  std::vector<typename Tree::Node *> reversed(backward.rbegin(), backward.rend());
  ASSERT_EQ(forward.size(), static_cast<size_t>(tree.count()));
  ASSERT_EQ(forward, reversed);
  ASSERT_EQ(inOrder(tree), forward);
  EXPECT_EQ(tree.header()->left, nullptr);
  EXPECT_EQ(tree.header()->right, nullptr);
  if (forward.empty()) {
    EXPECT_EQ(tree.root(), nullptr);
  } else {
    EXPECT_EQ(forward.front()->prev, tree.header());
    EXPECT_EQ(forward.back()->next, tree.header());
  }
}

std::vector<int> keys(IntTree &tree) {
  std::vector<int> out;
  for (auto &node : tree) out.push_back(node.key);
  return out;
}

TEST(SplayTree, EmptyTreeFindReturnsHeaderAndChangesNothing) {
  IntTree tree;
  EXPECT_EQ(tree.root(), nullptr);
  EXPECT_EQ(tree.count(), 0);
  EXPECT_EQ(tree.header()->next, tree.header());
  EXPECT_EQ(tree.header()->prev, tree.header());
  EXPECT_EQ(tree.header()->key, 0);
  // A failed search answers the header, never null, and has no node to bring up, so the root stays
  // null.
  EXPECT_EQ(tree.find(7), tree.header());
  EXPECT_EQ(tree.root(), nullptr);
  EXPECT_EQ(tree.header()->next, tree.header());
  EXPECT_TRUE(tree.begin() == tree.end());

  NameTree names;
  EXPECT_TRUE(names.header()->key.isNull());
  EXPECT_EQ(names.header()->value, nullptr);
  EXPECT_EQ(names.find(RcString("x")), names.header());
  // findNode differs from find in its answer for an absent key: null instead of the header.
  EXPECT_EQ(names.findNode(RcString("x")), nullptr);
}

TEST(SplayTree, IterationFollowsKeyOrderBothWays) {
  IntTree tree;
  EXPECT_TRUE(tree.insert(5));
  EXPECT_TRUE(tree.insert(1));
  EXPECT_TRUE(tree.insert(3));
  EXPECT_EQ(keys(tree), (std::vector<int>{1, 3, 5}));
  std::vector<int> back;
  for (auto *n = tree.header()->prev; n != tree.header(); n = n->prev) back.push_back(n->key);
  EXPECT_EQ(back, (std::vector<int>{5, 3, 1}));

  // Signed order: negative keys before positive ones.
  tree.insert(-2);
  tree.insert(-100);
  tree.insert(0);
  // The extreme values would expose a comparison made by subtraction, as INT32_MIN minus 1
  // overflows and could come out as greater.
  tree.insert(INT32_MIN);
  tree.insert(INT32_MAX);
  EXPECT_EQ(keys(tree), (std::vector<int>{INT32_MIN, -100, -2, 0, 1, 3, 5, INT32_MAX}));
  expectConsistent(tree);
}

TEST(SplayTree, PointerKeysOrderAsUnsignedNumbers) {
  PtrTree tree;
  void *high = reinterpret_cast<void *>(uintptr_t{0xffff800000001000});  // negative as a signed number
  void *low = reinterpret_cast<void *>(uintptr_t{0x1000});
  void *mid = reinterpret_cast<void *>(uintptr_t{0x7fff00000000});
  EXPECT_TRUE(tree.insert(high));
  EXPECT_TRUE(tree.insert(low));
  EXPECT_TRUE(tree.insert(mid));
  // Null is an ordinary key that sorts first. The header's key is null as well, so the header must
  // be told from a node by its address and not by its key.
  EXPECT_TRUE(tree.insert(nullptr));
  EXPECT_FALSE(tree.insert(mid));
  std::vector<void *> order;
  for (auto &node : tree) order.push_back(node.key);
  // As signed numbers the high address would come before null; as unsigned ones it comes last.
  EXPECT_EQ(order, (std::vector<void *>{nullptr, low, mid, high}));
  EXPECT_EQ(tree.header()->key, nullptr);
  expectConsistent(tree);
}

TEST(SplayTree, LookupLeavesReachedNodeAtRoot) {
  IntTree tree;
  for (int k = 10; k <= 100; k += 10) tree.insert(k);
  // The repeated 70 looks up a key that is already at the root, which must leave the tree valid.
  for (int k : {40, 10, 100, 70, 70}) {
    IntTree::Node *found = tree.find(k);
    ASSERT_NE(found, tree.header());
    EXPECT_EQ(found->key, k);
    EXPECT_EQ(tree.root(), found);
    expectConsistent(tree);
  }
  // An absent key leaves a neighbour in order at the root and answers the
  // header.
  for (int k : {45, 5, 105}) {
    EXPECT_EQ(tree.find(k), tree.header());
    int r = tree.root()->key;
    // For 45 the neighbours are 40 and 50. For 5 the formula gives 0 and 10, and for 105 it gives
    // 100 and 110, but 0 and 110 are not in the tree; the next two lines therefore reduce the
    // choice to the one neighbour that exists.
    int below = (k / 10) * 10, above = below + 10;
    if (k < 10) below = above = 10;
    if (k > 100) below = above = 100;
    EXPECT_TRUE(r == below || r == above) << k << " left " << r << " at the root";
    expectConsistent(tree);
  }
}

TEST(SplayTree, DuplicateInsertAnswersFalseButSplays) {
  IntTree tree;
  for (int k = 1; k <= 9; ++k) tree.insert(k);
  // Moves the root away from 5, so that finding 5 there later can be credited to the refused
  // insert.
  tree.find(1);
  ASSERT_EQ(tree.root()->key, 1);
  IntTree::Node *five = nullptr;
  // Searches by iteration because find(5) would splay the node to the root and spoil the starting
  // position.
  for (auto &node : tree)
    if (node.key == 5) five = &node;
  std::vector<IntTree::Node *> before = listForward(tree);

  EXPECT_FALSE(tree.insert(5));
  EXPECT_EQ(tree.count(), 9);
  // Node addresses are compared, not just keys: the refused insert must neither replace nor move
  // any node in the list.
  EXPECT_EQ(listForward(tree), before);
  EXPECT_EQ(tree.root(), five);
  expectConsistent(tree);

  SplayTree<RcString, int> map;
  EXPECT_TRUE(map.insert(RcString("b"), 1));
  EXPECT_TRUE(map.insert(RcString("a"), 2));
  EXPECT_FALSE(map.insert(RcString("b"), 3));
  EXPECT_EQ(map.count(), 2);
  EXPECT_STREQ(map.root()->key, "b");
  // The duplicate brought "b" to the root but its value 3 was dropped, so the first value stays.
  EXPECT_EQ(map.root()->value, 1);
}

TEST(SplayTree, EqualKeysAreKeptInAddressOrderAndEraseExactlyTheGivenNode) {
  NameTree tree;
  tree.insert(RcString("m"), fakeNode(1));
  // This instance accepts equal keys, so insert answers the new node instead of true or false.
  NameTree::Node *a = tree.insert(RcString("dup"), fakeNode(2));
  tree.insert(RcString("a"), fakeNode(3));
  NameTree::Node *b = tree.insert(RcString("dup"), fakeNode(4));
  NameTree::Node *c = tree.insert(RcString("dup"), fakeNode(5));
  tree.insert(RcString("z"), fakeNode(6));
  EXPECT_EQ(tree.count(), 6);
  EXPECT_EQ(tree.root()->key, RcString("z"));
  expectConsistent(tree);

  std::vector<NameTree::Node *> dups{a, b, c};
  // Equal keys are ordered by node address, which the allocator decides. Sorting the three
  // pointers gives the expected order whatever addresses came back.
  std::sort(dups.begin(), dups.end());
  std::vector<NameTree::Node *> seen;
  std::vector<std::string> names;
  for (auto &node : tree) {
    names.push_back(node.key.c_str());
    if (node.key == "dup") seen.push_back(&node);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a", "dup", "dup", "dup", "m", "z"}));
  EXPECT_EQ(seen, dups);  // adjacent, lower addresses first

  // A hint finds only itself among the equal keys.
  for (NameTree::Node *n : dups) {
    EXPECT_EQ(tree.find(RcString("dup"), n), n);
    EXPECT_EQ(tree.root(), n);
  }

  // Erases the middle one of three equal nodes, so that its two neighbours have to be linked to
  // each other and the name alone cannot tell which node was meant.
  tree.erase(dups[1]);
  EXPECT_EQ(tree.count(), 5);
  std::vector<NameTree::Node *> left;
  for (auto &node : tree)
    if (node.key == "dup") left.push_back(&node);
  EXPECT_EQ(left, (std::vector<NameTree::Node *>{dups[0], dups[2]}));
  expectConsistent(tree);

  // The header and nodes of another tree are left alone.
  tree.erase(tree.header());
  NameTree other;
  // The stranger has the same key as two nodes still in the tree. An erase that went by key would
  // remove one of those, and the count would fall below 5.
  NameTree::Node *stranger = other.insert(RcString("dup"), fakeNode(9));
  tree.erase(stranger);
  EXPECT_EQ(tree.count(), 5);
  EXPECT_EQ(other.count(), 1);
  expectConsistent(tree);
}

TEST(SplayTree, EraseRootOfOnlyNodeLeavesHeaderLinkedToItself) {
  IntTree tree;
  tree.insert(42);
  ASSERT_EQ(tree.find(42), tree.root());
  // eraseRoot takes no key and removes whatever is at the root, so the find before it chooses the
  // victim.
  tree.eraseRoot();
  EXPECT_EQ(tree.root(), nullptr);
  EXPECT_EQ(tree.count(), 0);
  EXPECT_EQ(tree.header()->next, tree.header());
  EXPECT_EQ(tree.header()->prev, tree.header());
}

TEST(SplayTree, EraseRootKeepsTheRestInOrder) {
  IntTree tree;
  for (int k : {8, 3, 10, 1, 6, 14, 4, 7, 13}) tree.insert(k);
  // Covers keys from the middle as well as the smallest, 1, and the largest, 14, where the tree to
  // one side of the root is empty.
  for (int k : {6, 8, 1, 14}) {
    ASSERT_NE(tree.find(k), tree.header());
    tree.eraseRoot();
    // Looking for the erased key also splays a neighbour to the root, so the check that follows
    // sees the tree after both an erase and a failed search.
    EXPECT_EQ(tree.find(k), tree.header());
    expectConsistent(tree);
  }
  EXPECT_EQ(keys(tree), (std::vector<int>{3, 4, 7, 10, 13}));
}

TEST(SplayTree, ClearEmptiesAndTheTreeStaysUsable) {
  IntTree tree;
  // Clearing a tree that never held a node must leave it as it was.
  tree.clear();
  EXPECT_EQ(tree.root(), nullptr);
  EXPECT_EQ(tree.header()->next, tree.header());
  // As 7 and 20 share no factor, the products modulo 20 run through each of 0 to 19 once, in
  // scattered order: 0, 7, 14, 1, 8 and so on. All twenty inserts are therefore new keys.
  for (int k = 0; k < 20; ++k) tree.insert(k * 7 % 20);
  tree.clear();
  EXPECT_EQ(tree.count(), 0);
  EXPECT_EQ(tree.root(), nullptr);
  EXPECT_TRUE(tree.begin() == tree.end());
  EXPECT_EQ(tree.header()->prev, tree.header());
  EXPECT_TRUE(tree.insert(3));
  EXPECT_TRUE(tree.insert(2));
  EXPECT_EQ(keys(tree), (std::vector<int>{2, 3}));
}

using testsupport::LiveBlocks;

TEST(SplayTree, NodesAndTheirStringsGoBackThroughTheHooks) {
  // The counts are kept outside the inner blocks because they are checked once the counter and the
  // tree are gone. The -1 makes sure that the final 0 was really stored.
  int liveInTree = 0, liveAfterErase = 0, liveAfterClear = 0, liveAfterTree = -1;
  {
    LiveBlocks counter;
    {
      SplayTree<RcString, RcString> tree;
      for (int i = 0; i < 10; ++i) {
        RcString key("key");
        key.appendFormat("%d", i);
        RcString value("value");
        value.appendFormat("%d", i);
        tree.insert(key, value);
      }
      // Ten nodes, each holding the only references to two strings.
      liveInTree = LiveBlocks::live;
      // The temporary key is released at the end of this statement, so it does not distort the
      // count taken after the erase.
      tree.find(RcString("key3"));
      tree.eraseRoot();
      liveAfterErase = LiveBlocks::live;
      tree.clear();
      liveAfterClear = LiveBlocks::live;
      // Leaves one node in the tree, so that the destructor has something to give back and the
      // final count tests it.
      tree.insert(RcString("again"), RcString("x"));
    }
    liveAfterTree = LiveBlocks::live;
  }
  // Each entry accounts for three blocks: the node, its key and its value. Ten entries make 30,
  // and erasing one leaves 27. Since clear brings the count to 0, the tree itself keeps no counted
  // block.
  EXPECT_EQ(liveInTree, 30);
  EXPECT_EQ(liveAfterErase, 27);
  EXPECT_EQ(liveAfterClear, 0);
  EXPECT_EQ(liveAfterTree, 0);
}

TEST(SplayTree, NodesArriveZeroFilledFromTheAllocationHook) {
  // Static because the lambda below captures nothing and can reach no ordinary locals. They keep
  // their values between runs of the test in one process, hence the reset.
  static int calls;
  static uint64_t asked;
  calls = 0;
  gen_calloc_hook = [](uint64_t count, uint64_t size) -> void * {
    ++calls;
    asked = count * size;
    return gen_calloc(count, size);
  };
  IntTree tree;
  tree.insert(1);
  // The hook is put back before the checks, so nothing they allocate can be counted.
  gen_calloc_hook = gen_calloc;
  // The hook was already in place when the tree was built, so a single call means that only the
  // inserted node came through it and the header did not.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(asked, sizeof(IntTree::Node));
  // With 8-byte pointers this is 4 bytes of key, 4 of padding and 32 for the links. The node below
  // has 16 bytes of key and value before the same links, which makes 48.
  EXPECT_EQ(sizeof(IntTree::Node), 40u);  // key, then four links
  EXPECT_EQ(sizeof(SplayTree<RcString, ConfigNode *>::Node), 48u);
}

// Inserts, lookups and erases of random keys from a small range, so that
// every kind of step meets present and absent keys, checked against std::set
// after every step.
TEST(SplayTree, RandomisedRunAgreesWithStdSetAfterEveryStep) {
  // The fixed seed gives the same sequence in each run, so a failure can be repeated.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 4; ++round) {
    IntTree tree;
    std::set<int> model;
    const int range = 8 << (2 * round);  // 8, 32, 128, 512
    for (int step = 0; step < 3000; ++step) {
      // Shifts the range to lie around zero: a range of 8 gives keys from -4 to 3, so negative
      // keys take part.
      int key = static_cast<int>(rng() % static_cast<unsigned>(range)) - range / 2;
      unsigned op = rng() % 10;
      // Ten equally likely numbers are shared out: 0 to 3 insert, 4 to 6 look up and 7 to 9 erase.
      // Inserts are a little more frequent than erases, which keeps the tree populated.
      if (op < 4) {
        bool fresh = model.insert(key).second;
        ASSERT_EQ(tree.insert(key), fresh) << "insert " << key;
        // Holds for new and present keys alike, since a refused insert splays the existing node.
        ASSERT_EQ(tree.root()->key, key);
      } else if (op < 7) {
        IntTree::Node *n = tree.find(key);
        if (model.count(key)) {
          ASSERT_NE(n, tree.header());
          ASSERT_EQ(n->key, key);
          ASSERT_EQ(tree.root(), n);
        } else {
          ASSERT_EQ(n, tree.header());
          if (!model.empty()) {
            // The root is the key's neighbour: just before or just after.
            auto after = model.upper_bound(key);
            int r = tree.root()->key;
            // The key is absent, so upper_bound gives its successor and the element before that is
            // its predecessor. The end checks keep the test from reading past either end of the
            // set.
            bool isNext = after != model.end() && *after == r;
            bool isPrev = after != model.begin() && *std::prev(after) == r;
            ASSERT_TRUE(isNext || isPrev) << "absent " << key << " left " << r;
          }
        }
      } else {
        IntTree::Node *n = tree.find(key);
        // The header must be ruled out first. After a failed find a neighbour sits at the root,
        // and eraseRoot would remove that one instead.
        if (n != tree.header()) tree.eraseRoot();
        ASSERT_EQ(n != tree.header(), model.erase(key) == 1);
      }
      ASSERT_EQ(keys(tree), std::vector<int>(model.begin(), model.end()));
      expectConsistent(tree);
      // A failed ASSERT inside expectConsistent leaves only that function, so the loop has to stop
      // itself here.
      if (HasFatalFailure()) return;
    }
  }
}

// The equal-key instance against a multiset of (name, node address): inserts
// of a few names, erases of random nodes and lookups.
TEST(SplayTree, RandomisedEqualKeyRunAgreesWithOrderedPairs) {
  std::mt19937 rng(77);
  NameTree tree;
  // Pairs sort by name and then by address, the same order the tree gives to equal keys, so the
  // two sequences can be compared directly.
  std::set<std::pair<std::string, uintptr_t>> model;
  std::vector<NameTree::Node *> nodes;
  const char *names[] = {"", "a", "b", "bb", "c"};
  for (int step = 0; step < 2000; ++step) {
    std::string name = names[rng() % 5];
    unsigned op = rng() % 10;
    // With no nodes left an insert is forced, because the erase branch picks an index modulo the
    // number of nodes and cannot divide by zero.
    if (op < 5 || nodes.empty()) {
      NameTree::Node *n = tree.insert(RcString(name.c_str()), fakeNode(step));
      ASSERT_EQ(tree.root(), n);
      model.insert({name, reinterpret_cast<uintptr_t>(n)});
      nodes.push_back(n);
    } else if (op < 8) {
      size_t i = rng() % nodes.size();
      NameTree::Node *n = nodes[i];
      // The model's entry goes first, as its key is read from the node, which is no longer usable
      // after the tree has erased it.
      model.erase({std::string(n->key.c_str()), reinterpret_cast<uintptr_t>(n)});
      tree.erase(n);
      nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      NameTree::Node *n = tree.findNode(RcString(name.c_str()));
      // No address is below 0, so lower_bound lands on the first pair with this name if there is
      // one, and otherwise on a later name or the end.
      bool present = model.lower_bound({name, 0}) != model.end() && model.lower_bound({name, 0})->first == name;
      ASSERT_EQ(n != nullptr, present);
      if (n) {
        ASSERT_EQ(n->key, RcString(name.c_str()));
        ASSERT_EQ(tree.root(), n);
      }
    }
    using Pairs = std::vector<std::pair<std::string, uintptr_t>>;
    Pairs listed;
    for (auto &node : tree) listed.push_back({node.key.c_str(), reinterpret_cast<uintptr_t>(&node)});
    // Comparing addresses as well as names shows that the very node chosen was erased, and not
    // another with an equal key.
    ASSERT_EQ(listed, Pairs(model.begin(), model.end()));
    expectConsistent(tree);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
