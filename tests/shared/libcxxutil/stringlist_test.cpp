// String list: linking, shared texts, removal and search by text equality,
// set difference, comparison, sorting with and without unique, join and
// split.
#include "shared/libcxxutil/stringlist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A null pointer among the texts is appended like the others and becomes an element with a null
// text; it does not end the list.
StringList make(const std::vector<const char *> &texts) {
  StringList l;
  for (const char *t : texts) l.append(t);
  return l;
}

// Shows a null text as "<null>", so a null element and an empty one differ here although the
// list's own equality takes them as equal. It follows the next links, so a damaged prev link shows
// in expectLinked, not here.
std::vector<std::string> texts(const StringList &l) {
  std::vector<std::string> out;
  for (StringListNode *n = l.head; n; n = n->next) out.push_back(n->text.isNull() ? "<null>" : n->text.c_str());
  return out;
}

// Links agree both ways and with the count.
void expectLinked(const StringList &l) {
  int n = 0;
  StringListNode *prev = nullptr;
  for (StringListNode *node = l.head; node; node = node->next, ++n) {
    EXPECT_EQ(node->prev, prev);
    prev = node;
  }
  // After the loop prev holds the last node reached, or null when there was none, so one check
  // covers the tail of a filled list and the null tail of an empty one.
  EXPECT_EQ(l.tail, prev);
  EXPECT_EQ(n, l.count);
}

// Swapping the two operands turns the ascending order into a descending one; equal texts still
// compare equal.
int reverseStrcmp(void *context, const void *a, const void *b) { return StringList::compareStrcmp(context, b, a); }

// Orders by the first character only: "b1" and "b2" compare equal.
int firstChar(void *, const void *a, const void *b) {
  // The sort hands over pointers to the RcString texts, not to nodes. The difference of two
  // characters fits an int, so its sign cannot be spoiled by overflow.
  return static_cast<const RcString *>(a)->c_str()[0] - static_cast<const RcString *>(b)->c_str()[0];
}

TEST(StringList, AppendPrependInsertAndErase) {
  StringList l;
  l.append("b");
  l.prepend("a");
  RcString shared("d");
  StringListNode *d = l.append(shared);
  EXPECT_EQ(d->text.c_str(), shared.c_str());  // shared, not copied
  StringListNode *c = l.insertBefore(d, "c");
  l.insertBefore(nullptr, RcString("e"));
  l.appendConcat("f", "g");
  l.prependConcat("x", "y", "z");
  l.append(static_cast<const char *>(nullptr));
  EXPECT_EQ(texts(l), (std::vector<std::string>{"xyz", "a", "b", "c", "d", "e", "fg", "<null>"}));
  expectLinked(l);

  // erase answers the node after the erased one, which lets a loop go on from there; c points to
  // nothing usable afterwards.
  EXPECT_EQ(l.erase(c), d);
  l.popFront();
  l.popBack();
  EXPECT_EQ(texts(l), (std::vector<std::string>{"a", "b", "d", "e", "fg"}));
  expectLinked(l);

  StringList empty;
  empty.popFront();
  empty.popBack();
  EXPECT_EQ(empty.count, 0);
  EXPECT_EQ(empty.head, nullptr);
}

TEST(StringList, CopiesShareTexts) {
  StringList a = make({"one", "two"});
  StringList b(&a);
  EXPECT_EQ(b.head->text.c_str(), a.head->text.c_str());
  EXPECT_TRUE(a == b);
  StringList *c = StringList::clone(&a);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(*c == a);
  delete c;
  EXPECT_EQ(StringList::clone(nullptr), nullptr);
  StringList d = make({"old"});
  d.assign(&a);
  EXPECT_EQ(texts(d), (std::vector<std::string>{"one", "two"}));
  d.assign(nullptr);
  EXPECT_EQ(d.count, 0);
  StringList e(nullptr);
  EXPECT_EQ(e.count, 0);
  // The source grows while it is being read: a walk that went on until next was null would follow
  // the nodes just added and not end. Stopping at the old tail gives two plus two elements.
  a.appendAll(&a);  // a copy of itself, once
  EXPECT_EQ(texts(a), (std::vector<std::string>{"one", "two", "one", "two"}));
}

TEST(StringList, RemoveFindAndRemoveAllUseTextEquality) {
  StringList l = make({"a", "", "b", nullptr, "a", "c"});
  EXPECT_EQ(l.find("b"), l.head->next->next);
  EXPECT_EQ(l.find("zz"), nullptr);
  EXPECT_EQ(l.find(l.tail), l.tail);
  // NULL matches every empty text, null or not.
  EXPECT_EQ(l.find(static_cast<const char *>(nullptr)), l.head->next);
  l.remove(static_cast<const char *>(nullptr));
  EXPECT_EQ(texts(l), (std::vector<std::string>{"a", "b", "a", "c"}));
  l.remove(RcString("a"));
  EXPECT_EQ(texts(l), (std::vector<std::string>{"b", "c"}));
  // The argument lives inside the node being removed, so it must not be read once that node is
  // gone; the walk still has "c" to compare after "b".
  l.remove(l.head->text);  // the node's own text
  EXPECT_EQ(texts(l), (std::vector<std::string>{"c"}));

  StringList m = make({"x", "y", "z", "y"});
  StringList drop = make({"y", "q"});
  m.removeAll(&drop);
  EXPECT_EQ(texts(m), (std::vector<std::string>{"x", "z"}));
  m.removeAll(nullptr);
  EXPECT_EQ(m.count, 2);
  // Here the list of texts to drop is the list being emptied, so a plain walk over it would step
  // onto removed nodes.
  m.removeAll(&m);
  EXPECT_EQ(m.count, 0);
  EXPECT_EQ(m.head, nullptr);
  EXPECT_EQ(m.tail, nullptr);
}

TEST(StringList, EqualityNeedsTheSameTextsInTheSameOrder) {
  EXPECT_TRUE(make({"a", "b"}) == make({"a", "b"}));
  EXPECT_FALSE(make({"a", "b"}) == make({"b", "a"}));
  EXPECT_FALSE(make({"a", "b"}) == make({"a", "b", "c"}));
  EXPECT_TRUE(make({}) == make({}));
  EXPECT_TRUE(make({nullptr}) == make({""}));
}

TEST(StringList, SortWithUniqueKeepsTheFirstNodes) {
  StringList l = make({"b", "a", "b", "a"});
  StringListNode *first = l.head, *second = l.head->next;
  l.sort(false, true, StringList::compareStrcmp);
  EXPECT_EQ(texts(l), (std::vector<std::string>{"a", "b"}));
  // The node that held "b" is still the head but now holds "a": sorting puts the texts into the
  // existing nodes in order, and unique drops the surplus nodes from the end. A node pointer kept
  // across a sort may therefore show another text.
  EXPECT_EQ(l.head, first);
  EXPECT_EQ(l.tail, second);
  expectLinked(l);
}

TEST(StringList, SortOrdersByTheComparator) {
  struct Case {
    bool stable;
    bool unique;
    gen_compare_fn compare;
    std::vector<const char *> in;
    std::vector<std::string> out;
  };
  const Case cases[] = {
      {false, false, StringList::compareStrcmp, {"d", "b", "c", "a", "b"}, {"a", "b", "b", "c", "d"}},
      {true, false, StringList::compareStrcmp, {"d", "b", "c", "a", "b"}, {"a", "b", "b", "c", "d"}},
      {false, true, reverseStrcmp, {"d", "b", "c", "a", "b", "d"}, {"d", "c", "b", "a"}},
      {true, true, StringList::compareStrcmp, {"c", "c", "c"}, {"c"}},
      // Stable keeps equal-comparing texts in list order; unique merges only
      // identical texts.
      {true, false, firstChar, {"b2", "a", "b1", "b2"}, {"a", "b2", "b1", "b2"}},
      {true, true, firstChar, {"b2", "b2", "a", "b1"}, {"a", "b2", "b1"}},
  };
  for (const Case &c : cases) {
    StringList l = make(c.in);
    // In the last case the stable order is a, b2, b2, b1; the second b2 is identical to the one
    // before it and goes, while b1 stays although firstChar calls it equal.
    l.sort(c.stable, c.unique, c.compare);
    EXPECT_EQ(texts(l), c.out);
    expectLinked(l);
  }
}

TEST(StringList, SortOfOneElementChangesNothing) {
  StringList l = make({"only"});
  StringListNode *node = l.head;
  const char *text = node->text.c_str();
  l.sort(true, true, StringList::compareStrcmp);
  EXPECT_EQ(l.head, node);
  EXPECT_EQ(l.head->text.c_str(), text);
  EXPECT_EQ(l.count, 1);
  StringList empty;
  empty.sort(false, true, StringList::compareStrcmp);
  EXPECT_EQ(empty.count, 0);
}

TEST(StringList, SortSharesTextsInsteadOfCopying) {
  StringList l = make({"zeta", "alpha"});
  const char *zeta = l.head->text.c_str();
  l.sort(false, false, StringList::compareStrcmp);
  EXPECT_EQ(l.tail->text.c_str(), zeta);
}

TEST(StringList, JoinPutsTheSeparatorBetweenElementsAndAfterExistingText) {
  StringList abc = make({"a", "b", "c"});
  RcString out;
  abc.join(", ", &out);
  EXPECT_STREQ(out, "a, b, c");

  RcString x("x");
  // The target already holds text, so a separator goes in front of the first element too: "x",
  // then ", ", then "a" and so on.
  abc.join(", ", &x);
  EXPECT_STREQ(x, "x, a, b, c");

  RcString plain;
  abc.join(nullptr, &plain);
  EXPECT_STREQ(plain, "abc");
  RcString prefixed("x");
  abc.join(nullptr, &prefixed);
  EXPECT_STREQ(prefixed, "xabc");

  RcString untouched("keep");
  // With no elements nothing is added, not even the separator that existing text would otherwise
  // call for.
  StringList().join(", ", &untouched);
  EXPECT_STREQ(untouched, "keep");
  abc.join(", ", nullptr);

  StringList withEmpty = make({"a", "", "b"});
  RcString joined;
  withEmpty.join("-", &joined);
  EXPECT_STREQ(joined, "a--b");
  EXPECT_EQ(joined.length(), 4);
}

TEST(StringList, SplitYieldsNoEmptyPieces) {
  struct Case {
    const char *separators;
    const char *text;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {",", "a,b,c", {"a", "b", "c"}},
      {",", "a,,b", {"a", "b"}},
      {",;", ",a;b,", {"a", "b"}},
      {" ", "   ", {}},
      {",", "", {}},
      {"", "a,b", {"a,b"}},
      {":", "no separator", {"no separator"}},
  };
  for (const Case &c : cases) {
    StringList l;
    // The separators are a set of single characters, so ",;" cuts ",a;b," at both kinds. Runs of
    // separators and separators at the ends give no piece, which leaves "a" and "b".
    l.split(RcString(c.separators), RcString(c.text));
    EXPECT_EQ(texts(l), c.pieces) << "'" << c.text << "' at '" << c.separators << "'";
  }
  // With an empty separator set the text itself is appended, shared.
  RcString whole("whole text");
  StringList l;
  l.split(RcString(""), whole);
  ASSERT_EQ(l.count, 1);
  EXPECT_EQ(l.head->text.c_str(), whole.c_str());
  // Pieces are appended after what the list holds.
  l.split(RcString("/"), RcString("/usr/lib/"));
  EXPECT_EQ(texts(l), (std::vector<std::string>{"whole text", "usr", "lib"}));
}

}  // namespace
