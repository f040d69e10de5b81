// List links: linking at either end and before a node, unlinking, and the
// deletion of a singly linked chain in a loop.
#include "shared/libcxxutil/list_links.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Node {
  int value = 0;
  Node *next = nullptr;
  Node *prev = nullptr;
};

// The values head to tail, after checking every back link and the count.
std::vector<int> values(const ListLinks<Node> &list) {
  std::vector<int> out;
  const Node *prev = nullptr;
  for (const Node *n = list.head; n; prev = n, n = n->next) {
    EXPECT_EQ(n->prev, prev);
    out.push_back(n->value);
  }
  EXPECT_EQ(list.tail, prev);
  EXPECT_EQ(static_cast<size_t>(list.count), out.size());
  return out;
}

TEST(ListLinks, LinksAtEitherEndAndBeforeANode) {
  Node a{1}, b{2}, c{3}, d{4}, e{5};
  ListLinks<Node> list;
  EXPECT_EQ(list.linkTail(&b), &b);
  EXPECT_EQ(list.linkHead(&a), &a);
  EXPECT_EQ(list.linkTail(&d), &d);
  EXPECT_EQ(list.linkBefore(&d, &c), &c);
  EXPECT_EQ(list.linkBefore(nullptr, &e), &e);  // no position: at the tail
  EXPECT_EQ(values(list), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(ListLinks, UnlinkingKeepsTheNodesOwnLinks) {
  Node a{1}, b{2}, c{3};
  ListLinks<Node> list;
  list.linkTail(&a);
  list.linkTail(&b);
  list.linkTail(&c);
  EXPECT_EQ(list.unlinkNode(&b), &b);
  EXPECT_EQ(b.prev, &a);
  EXPECT_EQ(b.next, &c);
  EXPECT_EQ(values(list), (std::vector<int>{1, 3}));
  list.unlinkNode(&a);
  list.unlinkNode(&c);
  EXPECT_EQ(values(list), std::vector<int>{});
  EXPECT_EQ(list.head, nullptr);
  list.linkTail(&a);
  list.forgetNodes();
  EXPECT_EQ(values(list), std::vector<int>{});
}

// A node that deletes its successor, as the chains of the utility library
// do; the test counts the deletions.
struct ChainNode {
  static int deleted;
  ChainNode *next = nullptr;
  ~ChainNode() {
    ++deleted;
    delete next;
  }
};
int ChainNode::deleted = 0;

TEST(ListLinks, LongChainIsDeletedInALoopNotByRecursion) {
  // Deep enough that one destructor call per node would run out of stack,
  // under the sanitizers above all.
  constexpr int kLength = 1000000;
  ChainNode *first = nullptr;
  for (int i = 0; i < kLength; ++i) {
    auto *n = new ChainNode;
    n->next = first;
    first = n;
  }
  ChainNode::deleted = 0;
  deleteChainInLoop(first);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(ChainNode::deleted, kLength);
}

}  // namespace
