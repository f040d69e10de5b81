// The pointer list: linking, erasing, splicing, unique, remove, sorting and
// the typed instances.
#include "shared/libcxxutil/ptrlist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "shared/indgen.h"

namespace {

using Words = std::vector<uintptr_t>;

// Small integers stand in for pointers so that the expected orders are easy to read. They are
// compared but must not be dereferenced.
void *word(uintptr_t v) { return reinterpret_cast<void *>(v); }

// The node comes from new and passes to the list that links it. The tests give it back through the
// list's erasing calls or clear(), or delete it themselves after unlink.
PtrListNode *node(uintptr_t v) { return new PtrListNode{nullptr, nullptr, word(v)}; }

// Checks the links against the count and answers the values head to tail.
template <typename T>
Words contents(const PtrList<T> &list) {
  Words out;
  const typename PtrList<T>::Node *prev = nullptr;
  int32_t n = 0;
  for (const typename PtrList<T>::Node *p = list.head; p; p = p->next) {
    EXPECT_EQ(p->prev, prev) << "broken back link at " << n;
    // wordOf reduces a value of any type to one word, so lists of records and of ints can be
    // compared with the same vectors. For a two-word record this is its first word.
    out.push_back(reinterpret_cast<uintptr_t>(PtrList<T>::wordOf(p->value)));
    prev = p;
    ++n;
  }
  // After the walk prev is the last node, or null for an empty list, so this one check covers the
  // tail in both cases.
  EXPECT_EQ(list.tail, prev);
  EXPECT_EQ(list.count, n);
  if (!list.head) {
    EXPECT_EQ(list.tail, nullptr);
  }
  return out;
}

PtrList<> make(const Words &values) {
  PtrList<> list;
  for (uintptr_t v : values) list.append(node(v));
  return list;
}

// The node at index i, or null for -1.
PtrListNode *at(PtrList<> &list, int i) {
  // Null is the position that means the end of the list, for insertBefore and splice as well as
  // for the end of a range.
  if (i < 0) return nullptr;
  PtrListNode *n = list.head;
  while (i-- > 0) n = n->next;
  return n;
}

// Counts the nodes the list gives back through operator delete.
int g_frees = 0;
// There is one slot for the replaced hook, so only one FreeCounter may exist at a time. A second
// one would save counting_free here, which would then call itself.
gen_free_fn g_saved_free = nullptr;
void counting_free(void *block) {
  ++g_frees;
  g_saved_free(block);
}
// Counts from construction until the end of the scope. The tests create it after building their
// lists, so that frees made during setup stay out of the count.
struct FreeCounter {
  FreeCounter() {
    g_frees = 0;
    g_saved_free = gen_free_hook;
    gen_free_hook = counting_free;
  }
  ~FreeCounter() { gen_free_hook = g_saved_free; }
};

TEST(PtrList, LinksAtBothEndsAndBeforeAPosition) {
  PtrList<> list;
  // On an empty list a null position makes the node both head and tail.
  PtrListNode *only = list.insertBefore(nullptr, node(5));
  EXPECT_EQ(list.head, only);
  EXPECT_EQ(list.tail, only);
  EXPECT_EQ(list.count, 1);
  list.append(node(7));
  list.prepend(node(1));
  list.insertBefore(only, node(3));
  // Inserting before the head has to move the head pointer as well; contents() would otherwise
  // miss the 0.
  list.insertBefore(list.head, node(0));
  list.insertBefore(nullptr, node(9));
  EXPECT_EQ(contents(list), (Words{0, 1, 3, 5, 7, 9}));
  EXPECT_EQ(list.find(word(7))->next->value, word(9));
  EXPECT_EQ(list.find(word(4)), nullptr);
  list.clear();
}

TEST(PtrList, UnlinkKeepsTheNodeAndItsLinks) {
  PtrList<> list = make({1, 2, 3});
  PtrListNode *mid = list.head->next;
  PtrListNode *before = mid->prev, *after = mid->next;
  // Unlinking only takes the node out of the chain. The node keeps its old neighbours in its own
  // links and belongs to the caller again, who deletes it below.
  EXPECT_EQ(list.unlink(mid), mid);
  EXPECT_EQ(contents(list), (Words{1, 3}));
  EXPECT_EQ(mid->prev, before);
  EXPECT_EQ(mid->next, after);
  delete mid;
  list.clear();
}

TEST(PtrList, EraseAnswersTheFollowingNode) {
  PtrList<> list = make({1, 2, 3});
  PtrListNode *last = list.tail;
  PtrListNode *second = list.head->next;
  // The tail has no follower, so the answer is null and the tail moves back to the second node.
  // Erasing the head next answers that same second node, now the only one left.
  EXPECT_EQ(list.erase(last), nullptr);
  EXPECT_EQ(list.tail, second);
  EXPECT_EQ(list.erase(list.head), second);
  EXPECT_EQ(contents(list), (Words{2}));
  list.clear();
}

TEST(PtrList, EraseRangeFreesFromFirstUpToLast) {
  struct Case {
    Words values;
    int first, last;  // indexes, -1 for null
    Words expected;
  };
  const Case cases[] = {
      {{1, 2, 3, 4, 5}, 1, 3, {1, 4, 5}},
      {{1, 2, 3, 4, 5}, 0, -1, {}},
      {{1, 2, 3, 4, 5}, 2, -1, {1, 2}},
      {{1, 2, 3}, 1, 1, {1, 2, 3}},  // empty range
      {{1, 2, 3}, 0, 2, {3}},
      {{1, 2, 3}, -1, -1, {1, 2, 3}},  // no first node
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "first=" << c.first << " last=" << c.last);
    PtrList<> list = make(c.values);
    // The end node is looked up before anything is erased. It is not part of the range, so the
    // pointer stays valid and is also the expected answer.
    PtrListNode *last = at(list, c.last);
    FreeCounter frees;
    EXPECT_EQ(list.eraseRange(at(list, c.first), last), last);
    // The count is read before contents() runs, whose vectors also release memory. For 1 to 5 with
    // first=1 and last=3, the nodes 2 and 3 go: 5 - 3 = 2 frees.
    EXPECT_EQ(g_frees, static_cast<int>(c.values.size() - c.expected.size()));
    EXPECT_EQ(contents(list), c.expected);
    list.clear();
  }
}

TEST(PtrList, RemoveErasesEveryNodeWithTheValue) {
  struct Case {
    Words values;
    uintptr_t gone;
    Words expected;
  };
  const Case cases[] = {
      {{7, 1, 7, 2, 7}, 7, {1, 2}},  // three occurrences, both ends
      {{1, 2, 3}, 9, {1, 2, 3}},
      {{4, 4, 4}, 4, {}},
      {{}, 1, {}},
      {{0, 1, 0}, 0, {1}},  // a null word is a value like any other
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "remove " << c.gone);
    PtrList<> list = make(c.values);
    FreeCounter frees;
    list.remove(word(c.gone));
    // For {7, 1, 7, 2, 7} three nodes are freed, 5 - 2, among them the old head and the old tail,
    // so both ends must be set anew.
    EXPECT_EQ(g_frees, static_cast<int>(c.values.size() - c.expected.size()));
    EXPECT_EQ(contents(list), c.expected);
    list.clear();
  }
}

TEST(PtrList, UniqueKeepsTheFirstOfEachRunOfEqualNeighbours) {
  struct Case {
    Words values;
    Words expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{3}, {3}},
      {{3, 3}, {3}},
      {{1, 1, 2, 2, 2, 1, 3, 3}, {1, 2, 1, 3}},
      {{1, 2, 1, 2}, {1, 2, 1, 2}},
  };
  for (const Case &c : cases) {
    PtrList<> list = make(c.values);
    PtrListNode *first = list.head;
    FreeCounter frees;
    // Only neighbours are compared, so a value may return later: {1, 1, 2, 2, 2, 1, 3, 3} becomes
    // {1, 2, 1, 3} with four frees, while {1, 2, 1, 2} loses nothing.
    list.unique();
    EXPECT_EQ(g_frees, static_cast<int>(c.values.size() - c.expected.size()));
    EXPECT_EQ(contents(list), c.expected);
    EXPECT_EQ(list.head, first);  // a run keeps its first node, not a copy
    list.clear();
  }
}

TEST(PtrList, SpliceMovesTheOtherListBeforeThePosition) {
  struct Case {
    Words into;
    Words other;
    int position;  // index into `into`, -1 for null
    Words expected;
  };
  const Case cases[] = {
      {{}, {4, 5}, -1, {4, 5}},
      {{1, 2}, {4, 5}, -1, {1, 2, 4, 5}},
      {{1, 2}, {4, 5}, 0, {4, 5, 1, 2}},
      {{1, 2, 3}, {4, 5}, 2, {1, 2, 4, 5, 3}},
      {{1, 2, 3}, {4}, 1, {1, 4, 2, 3}},
      {{1, 2}, {}, 0, {1, 2}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "position " << c.position);
    PtrList<> list = make(c.into);
    PtrList<> other = make(c.other);
    // The nodes are noted before the splice, because the other list is empty afterwards and could
    // no longer name them.
    std::vector<PtrListNode *> moved;
    for (PtrListNode *n = other.head; n; n = n->next) moved.push_back(n);
    PtrListNode *other_head = other.head, *other_tail = other.tail;
    list.splice(at(list, c.position), &other);
    EXPECT_EQ(contents(list), c.expected);
    EXPECT_EQ(other.head, nullptr);
    EXPECT_EQ(other.tail, nullptr);
    EXPECT_EQ(other.count, 0);
    // With nothing to link to, the list must take over both ends of the other one.
    if (c.into.empty()) {
      EXPECT_EQ(list.head, other_head);
      EXPECT_EQ(list.tail, other_tail);
    }
    // Looking up by value finds the right node because the values within a case are all different.
    for (PtrListNode *n : moved) EXPECT_EQ(list.find(n->value), n) << "node was copied, not moved";
    list.clear();
  }
}

TEST(PtrList, ReverseTurnsBothChains) {
  PtrList<> list = make({1, 2, 3, 4});
  PtrListNode *first = list.head;
  // The answer is the list itself, so calls can be chained. contents() also checks the back links,
  // so a reversal that turned only the next links would fail.
  EXPECT_EQ(&list.reverse(), &list);
  EXPECT_EQ(contents(list), (Words{4, 3, 2, 1}));
  EXPECT_EQ(list.tail, first);
  list.clear();
  PtrList<> empty;
  empty.reverse();
  EXPECT_EQ(contents(empty), Words{});
}

// A record whose first word is its sort key.
struct Keyed {
  uintptr_t key;
  int tag;  // input position
};

TEST(PtrList, StableSortKeepsEqualValuesInOrderAndNodesInPlace) {
  PtrList<Keyed> list;
  std::vector<Keyed> input;
  // 7919 leaves 2 when divided by 13, so the keys run 0, 2, 4 and so on through all 13 values.
  // Each occurs 38 or 39 times in 500 entries, which gives the stable sort many ties to keep in
  // order.
  for (int i = 0; i < 500; ++i) input.push_back({static_cast<uintptr_t>((i * 7919) % 13), i});
  std::vector<PtrList<Keyed>::Node *> nodes;
  for (const Keyed &k : input) nodes.push_back(list.append(k));

  list.sort(true, nullptr, PtrList<Keyed>::compareValues);

  std::vector<Keyed> expected = input;
  // The standard stable sort on a copy of the input serves as the reference for keys and tags
  // alike.
  std::stable_sort(expected.begin(), expected.end(), [](const Keyed &a, const Keyed &b) { return a.key < b.key; });
  ASSERT_EQ(contents(list).size(), expected.size());
  size_t i = 0;
  for (PtrList<Keyed>::Node *n = list.head; n; n = n->next, ++i) {
    EXPECT_EQ(n->value.key, expected[i].key);
    EXPECT_EQ(n->value.tag, expected[i].tag) << "equal keys changed order at " << i;
  }
  // The sorted list links exactly the nodes that were appended: relinked,
  // not reallocated or copied.
  std::vector<PtrList<Keyed>::Node *> linked;
  for (PtrList<Keyed>::Node *n = list.head; n; n = n->next) linked.push_back(n);
  // The tag is the input position and so the index of the node that first held the value. A sort
  // that swapped values between nodes would give the right order and still fail here.
  for (PtrList<Keyed>::Node *n : linked) EXPECT_EQ(n, nodes[n->value.tag]);
  std::sort(linked.begin(), linked.end());
  std::sort(nodes.begin(), nodes.end());
  EXPECT_EQ(linked, nodes);
  list.clear();
}

// Compares instead of subtracting, since the difference of two words need not fit an int:
// UINTPTR_MAX against 0 must answer -1.
int descending(void *a, void *b) {
  uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return x > y ? -1 : (x < y ? 1 : 0);
}

TEST(PtrList, SortOrdersByValueWordOrByAFunction) {
  struct Case {
    Words values;
    Words ascending;
  };
  const Case cases[] = {
      {{}, {}},
      {{5}, {5}},
      {{2, 1}, {1, 2}},
      {{3, UINTPTR_MAX, 0, 3, 1}, {0, 1, 3, 3, UINTPTR_MAX}},  // unsigned order
  };
  for (bool stable : {false, true}) {
    for (const Case &c : cases) {
      PtrList<> list = make(c.values);
      list.sort(stable, nullptr, PtrList<>::compareValues);
      EXPECT_EQ(contents(list), c.ascending);
      // The function travels as the sort's context pointer, and compareByFunction calls it with
      // the two values. The list is already in ascending order here, so this sort has to turn it
      // round.
      list.sort(stable, reinterpret_cast<void *>(&descending), PtrList<>::compareByFunction);
      Words down(c.ascending.rbegin(), c.ascending.rend());
      EXPECT_EQ(contents(list), down);
      list.clear();
    }
  }
}

// Claims that the first value belongs after the second for every pair, in both directions, which
// no order can satisfy.
int always_after(void *, const void *, const void *) { return 1; }

TEST(PtrList, SortSurvivesAnInconsistentComparator) {
  PtrList<> list = make({5, 4, 3, 2, 1, 9, 8, 7});
  list.sort(false, nullptr, always_after);
  // No particular order can be expected, so the test asks only that the links hold together and
  // that no value is lost or doubled.
  Words got = contents(list);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (Words{1, 2, 3, 4, 5, 7, 8, 9}));
  list.clear();
}

// The argument points to a counter, which shows how many nodes were asked.
bool is_odd(PtrListNode *n, void *arg) {
  ++*static_cast<int *>(arg);
  return reinterpret_cast<uintptr_t>(n->value) % 2 == 1;
}

TEST(PtrList, FindIfWalksFromTheHead) {
  PtrList<> list = make({2, 4, 5, 7});
  int asked = 0;
  EXPECT_EQ(list.findIf(is_odd, &asked), list.head->next->next);
  // The nodes 2, 4 and 5 were asked; the search stops at the first match, so 7 never was.
  EXPECT_EQ(asked, 3);
  list.clear();
}

struct TwoWords {
  uintptr_t first;
  uintptr_t second;
};

TEST(PtrList, AppendAllCopiesTheFirstValueWordIntoUntypedNodes) {
  PtrList<TwoWords> records;
  records.append(TwoWords{11, 99});
  records.append(TwoWords{12, 98});
  PtrList<int> numbers;
  // As a 32-bit int, -1 has the bits 0xFFFFFFFF. Extending it by its sign would fill the upper
  // half of a 64-bit word with ones, and the expected value below rules that out.
  numbers.append(-1);  // a shorter value is zero-extended
  numbers.append(6);

  PtrList<> list = make({1});
  list.appendAll(&records);
  list.appendAll(&numbers);
  // A null source appends nothing.
  list.appendAll(static_cast<const PtrList<int> *>(nullptr));
  EXPECT_EQ(contents(list), (Words{1, 11, 12, 0xFFFFFFFFu, 6}));
  EXPECT_EQ(list.find(word(11))->next->value, word(12));

  // Assigning replaces what the list held: the three words 1, 0xFFFFFFFF and 6 are gone and only
  // the records' first words remain.
  list.assign(&records);
  EXPECT_EQ(contents(list), (Words{11, 12}));
  list.assign(&list);  // assigning a list to itself keeps it
  EXPECT_EQ(contents(list), (Words{11, 12}));
  // The walk must stop at what was the last node when the call began. Otherwise it would follow
  // its own additions and not end; two nodes become four.
  list.appendAll(&list);
  EXPECT_EQ(contents(list), (Words{11, 12, 11, 12}));
  list.assign(static_cast<const PtrList<> *>(nullptr));
  EXPECT_EQ(contents(list), Words{});

  EXPECT_EQ(records.count, 2);  // the source is untouched
  records.clear();
  numbers.clear();
}

TEST(PtrList, TypedListsAllocateCopyAndFreeTheirNodes) {
  int allocations = 0;
  // These are static because the hook is a plain function pointer: a lambda converts to one only
  // if it captures nothing, and it can use static locals without a capture.
  static int *counter;
  static gen_calloc_fn saved;
  counter = &allocations;
  saved = gen_calloc_hook;
  gen_calloc_hook = [](uint64_t c, uint64_t s) {
    ++*counter;
    return saved(c, s);
  };
  PtrList<int> numbers;
  numbers.append(2);
  numbers.append(3);
  numbers.prepend(1);
  // Put back before the checks, so that only the three node allocations are counted and not those
  // of contents().
  gen_calloc_hook = saved;
  EXPECT_EQ(allocations, 3);
  EXPECT_EQ(contents(numbers), (Words{1, 2, 3}));

  // Copies are made from a pointer and from a reference, and a null pointer gives an empty list.
  // The copies have nodes of their own, so the write of 42 below does not reach the original.
  PtrList<int> copy(&numbers);
  PtrList<int> copy2(numbers);
  PtrList<int> none(static_cast<const PtrList<int> *>(nullptr));
  EXPECT_EQ(contents(copy), (Words{1, 2, 3}));
  EXPECT_EQ(contents(copy2), (Words{1, 2, 3}));
  EXPECT_EQ(none.count, 0);
  EXPECT_NE(copy.head, numbers.head);
  copy.head->value = 42;
  EXPECT_EQ(numbers.head->value, 1);

  PtrList<TwoWords> records;
  records.append(TwoWords{1, 2});
  EXPECT_EQ(records.head->value.second, 2u);

  FreeCounter frees;
  numbers.clear();
  copy.clear();
  copy2.clear();
  records.clear();
  // One free for each node: three each in the original and its two copies, and one record, ten in
  // all.
  EXPECT_EQ(g_frees, 3 + 3 + 3 + 1);
  EXPECT_EQ(contents(numbers), Words{});
}

TEST(PtrList, MovingHandsTheNodesOver) {
  PtrList<int> numbers;
  numbers.append(4);
  PtrList<int>::Node *n = numbers.head;
  // The new list takes over the very same nodes and leaves the source empty, so only the new one
  // needs clearing.
  PtrList<int> moved(std::move(numbers));
  EXPECT_EQ(moved.head, n);
  EXPECT_EQ(numbers.count, 0);
  EXPECT_EQ(numbers.head, nullptr);
  moved.clear();
}

TEST(PtrList, DefaultSpellingIsTheUntypedList) {
  // Without angle brackets the element type is deduced from the template's default, which the
  // assertion below pins to void * at compile time.
  PtrList list;
  static_assert(std::is_same_v<decltype(list), PtrList<void *>>);
  list.append(node(3));
  EXPECT_EQ(list.head->value, word(3));
  list.clear();
}

}  // namespace
