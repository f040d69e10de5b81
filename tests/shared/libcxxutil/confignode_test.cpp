// Object-database nodes: children and the name index, removal, iteration
// with hidden children, paths, sorting, moving children to the front, and
// clone, copy and merge as deep copies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shared/indgen.h"
#include "shared/libcxxutil/stringlist.h"
#include "shared/libcxxutil/ut_configdatabase.h"
#include "support/message_capture.h"

namespace {

// Both firstChild and nextSibling get skipHidden, because a hidden child can stand at the head of
// the list or between two visible ones. The names come out in list order and straight from the
// list, so duplicates and unnamed children show up here even where the name index has no entry for
// them.
std::vector<std::string> childNames(const ConfigNode *node, bool skipHidden = false) {
  std::vector<std::string> out;
  for (ConfigNode *c = node->firstChild(skipHidden); c; c = c->nextSibling(skipHidden)) out.push_back(c->getName());
  return out;
}

// getPath hands over a buffer that must go back through gen_free, so the text is copied into a
// std::string first. A null result becomes "<null>", which keeps it apart from the empty path that
// a database root gives.
std::string path(const ConfigNode *node, bool withFile) {
  char *p = node->getPath(withFile);
  std::string s = p ? p : "<null>";
  gen_free(p);
  return s;
}

// A null head gives an empty vector, so a missing list attribute compares equal to an empty list.
// Items with null text are kept as "<null>" instead of being dropped, which would hide a wrong
// length.
std::vector<std::string> strings(const ConfigStringItem *first) {
  std::vector<std::string> out;
  for (; first; first = first->next) out.push_back(first->text ? first->text : "<null>");
  return out;
}

std::vector<int> ints(const ConfigIntItem *first) {
  std::vector<int> out;
  for (; first; first = first->next) out.push_back(first->value);
  return out;
}

// ---------------------------------------------------------------------------
// Children and the index

TEST(ConfigNode, NewNodeHasCopiedNameAndNothingElse) {
  // A writable array, since the write to name[0] after construction is what shows that the node
  // holds its own copy of the text.
  char name[] = "alpha";
  ConfigNode node(name);
  name[0] = 'X';
  EXPECT_STREQ(node.getName(), "alpha");
  // A null name is stored as an empty string, so getName can be compared or printed without a null
  // check.
  ConfigNode anonymous(nullptr);
  EXPECT_STREQ(anonymous.getName(), "");
  EXPECT_EQ(node.getParent(), nullptr);
  EXPECT_EQ(node.firstChild(false), nullptr);
  EXPECT_EQ(node.attributeCount(), 0u);
  EXPECT_EQ(node.firstAttribute(), nullptr);
  EXPECT_EQ(node.flags(), 0);
  EXPECT_EQ(node.childIndex()->count(), 0);
}

// Names need not be unique. The index holds one entry per name and the latest addChild takes it
// over, so two children named "x" give a child count of 2 but an index count of 1.
TEST(ConfigNode, SecondChildOfSameNameIsTheIndexedOne) {
  ConfigNode root("r");
  ConfigNode *first = root.addChild("x");
  ConfigNode *second = root.addChild("x");
  EXPECT_NE(first, second);
  EXPECT_EQ(first->getParent(), &root);
  EXPECT_EQ(root.findChild("x"), second);
  EXPECT_EQ(root.childCount(false), 2);
  EXPECT_EQ(root.childIndex()->count(), 1);

  // Removing the indexed child leaves the older one in the list but
  // unfindable by name.
  EXPECT_EQ(root.removeChildNamed("x", true), nullptr);
  // Removal does not look for an older sibling to put back into the index. A null from findChild
  // therefore does not prove that no child of that name is left; only a walk of the list does.
  EXPECT_EQ(root.findChild("x"), nullptr);
  EXPECT_EQ(childNames(&root), std::vector<std::string>({"x"}));
  EXPECT_EQ(root.firstChild(false), first);
}

// The index entry has to go only if it refers to the very child being removed. Dropping it by name
// alone would make the second "x" unfindable although it is still in the list.
TEST(ConfigNode, RemovingAnOlderChildKeepsTheNewerFindable) {
  ConfigNode root("r");
  ConfigNode *first = root.addChild("x");
  ConfigNode *second = root.addChild("x");
  // With true the child is deleted and null comes back, so first is dangling from here on and is
  // not used again.
  EXPECT_EQ(root.removeChild(first, true), nullptr);
  EXPECT_EQ(root.findChild("x"), second);
  EXPECT_EQ(root.childCount(false), 1);
  EXPECT_EQ(root.childIndex()->count(), 1);
}

// Passing false hands the child over to the caller, who must delete it. The returned node keeps
// its parent and sibling pointers, so getParent still answers root although root no longer lists
// it; those links say nothing about membership.
TEST(ConfigNode, RemoveWithoutDeleteHandsBackTheChildWithItsLinks) {
  ConfigNode root("r");
  root.addChild("a");
  ConfigNode *b = root.addChild("b");
  ConfigNode *c = root.addChild("c");
  EXPECT_EQ(root.removeChild(b, false), b);
  EXPECT_EQ(b->getParent(), &root);
  EXPECT_EQ(b->nextSibling(false), c);  // left as it was
  EXPECT_EQ(root.findChild("b"), nullptr);
  EXPECT_EQ(childNames(&root), std::vector<std::string>({"a", "c"}));
  // Root's list no longer reaches b, so root's destructor will not free it and the test has to.
  delete b;

  // Removing the last child moves the tail: a new child follows "a".
  EXPECT_EQ(root.removeChild(c, true), nullptr);
  root.addChild("d");
  EXPECT_EQ(childNames(&root), std::vector<std::string>({"a", "d"}));
  // Null is accepted and gives null back, the same answer as for a completed deletion.
  EXPECT_EQ(root.removeChild(nullptr, true), nullptr);
}

// Both parents have a child "x", so a removal that matched by name would take the wrong one.
// Membership in this parent's own list decides.
TEST(ConfigNode, RemovingAStrangerNeitherDeletesNorTouchesTheIndex) {
  ConfigNode root("r");
  ConfigNode other("o");
  ConfigNode *mine = root.addChild("x");
  ConfigNode *theirs = other.addChild("x");
  // Getting the pointer back although deletion was asked for is the sign that nothing was deleted;
  // other still owns the child.
  EXPECT_EQ(root.removeChild(theirs, true), theirs);
  EXPECT_EQ(root.findChild("x"), mine);
  EXPECT_EQ(other.findChild("x"), theirs);
  EXPECT_EQ(childNames(&root), std::vector<std::string>({"x"}));
}

// findOrAddChild depends on the index to find an existing child. As empty and null names are not
// put there, the three calls below miss each time and add three separate children.
TEST(ConfigNode, EmptyNamesAreNeverIndexed) {
  ConfigNode root("r");
  ConfigNode *a = root.findOrAddChild("");
  ConfigNode *b = root.findOrAddChild("");
  ConfigNode *c = root.findOrAddChild(nullptr);
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  EXPECT_EQ(root.childCount(false), 3);
  EXPECT_EQ(root.childIndex()->count(), 0);
  EXPECT_EQ(root.findChild(""), nullptr);
  EXPECT_EQ(root.findChild(nullptr), nullptr);
  // A real name is indexed, so the second request returns the same node and the count goes from 3
  // to 4, not to 5.
  ConfigNode *named = root.findOrAddChild("n");
  EXPECT_EQ(root.findOrAddChild("n"), named);
  EXPECT_EQ(root.childCount(false), 4);
}

// The replacement is a removal followed by an append, not a reset in place: the rows of the old
// child are gone and its position is lost, so x, y becomes y, x.
TEST(ConfigNode, ReplaceChildGivesANewEmptyChildAtTheEnd) {
  ConfigNode root("r");
  ConfigNode *old = root.addChild("x");
  old->addIntAttr("v", 1);
  root.addChild("y");
  ConfigNode *fresh = root.replaceChild("x");
  EXPECT_EQ(root.findChild("x"), fresh);
  EXPECT_EQ(fresh->attributeCount(), 0u);
  EXPECT_EQ(childNames(&root), std::vector<std::string>({"y", "x"}));
}

// Leaving out a trailing name stops the walk at the level above, so ("a", "b") gives b. Passing an
// empty string is different: it counts as a name that cannot be found, so ("a", "b", "") gives
// null and not b.
TEST(ConfigNode, FindChildWalksOneLevelPerName) {
  ConfigNode root("r");
  ConfigNode *c = root.addChild("a")->addChild("b")->addChild("c");
  EXPECT_EQ(root.findChild("a", "b", "c"), c);
  EXPECT_EQ(root.findChild("a", "b"), c->getParent());
  EXPECT_EQ(root.findChild("a", "x", "c"), nullptr);
  EXPECT_EQ(root.findChild("x", "b"), nullptr);
  EXPECT_EQ(root.findChild("a", "b", ""), nullptr);
}

// The hidden children stand at the start, in the middle and at the end. That makes firstChild skip
// h1, nextSibling skip h2 between two visible nodes, and the walk end with null instead of
// returning h3.
TEST(ConfigNode, IterationSkipsHiddenChildrenOnlyWhenAsked) {
  ConfigNode root("r");
  root.addChild("h1")->setFlags(ConfigNode::kHidden);
  root.addChild("a");
  root.addChild("h2")->setFlags(ConfigNode::kHidden);
  root.addChild("b");
  root.addChild("h3")->setFlags(ConfigNode::kHidden);
  EXPECT_EQ(childNames(&root, false), std::vector<std::string>({"h1", "a", "h2", "b", "h3"}));
  EXPECT_EQ(childNames(&root, true), std::vector<std::string>({"a", "b"}));
  EXPECT_EQ(root.childCount(false), 5);
  EXPECT_EQ(root.childCount(true), 2);
}

// ---------------------------------------------------------------------------
// Paths

TEST(ConfigNode, PathsNameEveryLevelBelowTheRoot) {
  // The database's own name "d" does not appear in the paths below: the root flag leaves it out,
  // and the root itself has an empty path, not a null one.
  ConfigDatabase db("d", nullptr, false);
  ConfigNode *a = db.addChild("a");
  ConfigNode *c = a->addChild("b")->addChild("c");
  EXPECT_EQ(path(&db, false), "");
  EXPECT_EQ(path(a, false), "a");
  EXPECT_EQ(path(c, false), "a.b.c");
  EXPECT_EQ(path(c, true), "a.b.c");  // no file read yet

  db.filesRead()->append("F.odb");
  // With exactly one file listed, asking for the file puts its name and a colon in front. The
  // colon stays even when the path after it is empty, as for the root.
  EXPECT_EQ(path(c, true), "F.odb:a.b.c");
  EXPECT_EQ(path(a, true), "F.odb:a");
  EXPECT_EQ(path(&db, true), "F.odb:");
  EXPECT_EQ(path(c, false), "a.b.c");

  // A second file: the prefix goes.
  db.filesRead()->append("G.odb");
  EXPECT_EQ(path(c, true), "a.b.c");
}

// A plain node lacks the root flag, so its name "t" is the first part of the path. Asking for the
// file changes nothing, since no database is at the top to supply one.
TEST(ConfigNode, PathOfAPlainTreeStartsWithItsTopName) {
  ConfigNode top("t");
  ConfigNode *b = top.addChild("a")->addChild("b");
  EXPECT_EQ(path(b, true), "t.a.b");
  EXPECT_EQ(path(&top, true), "t");
}

// Cloning a database gives a plain node, not a second database: asDatabase is null and no list of
// read files comes along, so there is no prefix to print. The root flag is copied, and that alone
// keeps "d" out of the path "a.b".
TEST(ConfigNode, CloneOfADatabaseRootHasTheRootFlagButNoFilePrefix) {
  ConfigDatabase db("d", nullptr, false);
  db.filesRead()->append("F.odb");
  db.addChild("a")->addChild("b");
  ConfigNode *copy = db.clone();
  EXPECT_EQ(copy->flags() & ConfigNode::kRoot, ConfigNode::kRoot);
  EXPECT_EQ(copy->asDatabase(), nullptr);
  EXPECT_EQ(path(copy->findChild("a", "b"), true), "a.b");
  // The clone has no parent to free it, so the caller deletes it.
  delete copy;
}

// ---------------------------------------------------------------------------
// Order

struct SortCase {
  // Printed on failure, because all cases share one expectation.
  const char *what;
  // Null for both keys means sorting by name.
  const char *key1;
  const char *key2;
  bool ignoreCase;
  bool fallback;
  std::vector<std::string> expected;
};

// Children: name, attribute k1 (or none), attribute k2 (or none).
void addSortChildren(ConfigNode *root) {
  // The rows are added out of name order, so a sort that did nothing would fail. "d" and "f" share
  // k1 "B" while their k2 values "y" and "v" run against their names; the order of these two shows
  // whether a tie was settled by name (d, f) or by k2 (f, d).
  struct {
    const char *name, *k1, *k2;
  } rows[] = {
      {"d", "B", "y"}, {"b", nullptr, "x"},     {"c", "a", nullptr},
      {"a", "C", "w"}, {"e", nullptr, nullptr}, {"f", "B", "v"},
  };
  for (auto &r : rows) {
    ConfigNode *c = root->addChild(r.name);
    // A missing key means no attribute at all. An empty string would not do, as it sorts ahead of
    // other strings while a missing key sorts last.
    if (r.k1) c->addStringAttr("k1", r.k1);
    if (r.k2) c->addStringAttr("k2", r.k2);
  }
}

// Take k1 alone: d and f have "B", a has "C", c has "a", b and e have none. By character code B <
// C < a, giving d, f, a, c and then b, e. Ignoring case, c's "a" moves to the front: c, d, f, a,
// b, e. Adding fallback gives b the key "b", equal to "B" when folded, so the tie of b, d, f goes
// by name.
TEST(ConfigNode, SortChildrenOrdersByTheChosenKeys) {
  const SortCase cases[] = {
      {"by name", nullptr, nullptr, false, false, {"a", "b", "c", "d", "e", "f"}},
      {"key2 alone sorts by name", nullptr, "k2", false, false, {"a", "b", "c", "d", "e", "f"}},
      // Upper case sorts before lower case; equal keys go by name; children
      // without the key come last.
      {"one key", "k1", nullptr, false, false, {"d", "f", "a", "c", "b", "e"}},
      {"one key ignoring case", "k1", nullptr, true, false, {"c", "d", "f", "a", "b", "e"}},
      // With fallback the name stands in for a missing key; "b" and "e" land
      // where they were anyway, and among the folded keys "b" ties with "B".
      {"one key with fallback", "k1", nullptr, false, true, {"d", "f", "a", "c", "b", "e"}},
      {"one key with fallback ignoring case", "k1", nullptr, true, true, {"c", "b", "d", "f", "a", "e"}},
      // Two keys: ties of k1 go by k2.
      {"two keys", "k1", "k2", false, false, {"f", "d", "a", "c", "b", "e"}},
      // Fallback: a missing k1 takes k2 ("b" has x); "e" has neither.
      {"two keys with fallback", "k1", "k2", false, true, {"f", "d", "a", "c", "b", "e"}},
  };
  for (const SortCase &t : cases) {
    // A new tree per case, so that each sort starts from the order of insertion and not from the
    // result of the case before.
    ConfigNode root("r");
    addSortChildren(&root);
    root.sortChildren(t.key1, t.key2, t.ignoreCase, t.fallback);
    EXPECT_EQ(childNames(&root), t.expected) << t.what;
  }
}

// The attribute values run against the names, "m" holding z and "n" holding a, so sorting by name
// and sorting by key cannot be mistaken for each other.
TEST(ConfigNode, FallbackPlacesKeylessChildrenByNameAmongTheOthers) {
  ConfigNode root("r");
  root.addChild("m")->addStringAttr("k", "z");
  root.addChild("b");  // no key
  root.addChild("n")->addStringAttr("k", "a");
  root.addChild("y");  // no key
  root.sortChildren("k", nullptr, false, false);
  EXPECT_EQ(childNames(&root), std::vector<std::string>({"n", "m", "b", "y"}));
  // The keys compared are now a for n, b for b, y for y and z for m, which puts the two keyless
  // children between the keyed ones.
  root.sortChildren("k", nullptr, false, true);
  EXPECT_EQ(childNames(&root), std::vector<std::string>({"n", "b", "y", "m"}));
}

// "c" is added first and sorts last, so the sort has to change both the head and the tail of the
// list. The index refers to nodes and not to positions, so it needs no rebuilding as long as the
// nodes themselves are relinked and not recreated.
TEST(ConfigNode, SortingKeepsTheIndexAndIncludesHiddenChildren) {
  ConfigNode root("r");
  ConfigNode *c = root.addChild("c");
  root.addChild("a")->setFlags(ConfigNode::kHidden);
  root.addChild("b");
  root.sortChildrenByName();
  EXPECT_EQ(childNames(&root), std::vector<std::string>({"a", "b", "c"}));
  EXPECT_EQ(root.findChild("c"), c);
  // The tail moved with the order: a new child comes after "c".
  root.addChild("0");
  EXPECT_EQ(childNames(&root), std::vector<std::string>({"a", "b", "c", "0"}));
}

// Null compares greater than any string, even the empty one, and equal to another null. Without
// folding, "B" (66) sorts before "a" (97); folded, it comes after.
TEST(ConfigNode, CompareSortKeyPutsNullLast) {
  EXPECT_EQ(ConfigNode::compareSortKey(nullptr, nullptr, false), 0);
  EXPECT_GT(ConfigNode::compareSortKey(nullptr, "", false), 0);
  EXPECT_LT(ConfigNode::compareSortKey("zzz", nullptr, false), 0);
  EXPECT_LT(ConfigNode::compareSortKey("B", "a", false), 0);
  EXPECT_GT(ConfigNode::compareSortKey("B", "a", true), 0);
  EXPECT_EQ(ConfigNode::compareSortKey("Ab", "aB", true), 0);
}

// The effect is that of moving the matches one at a time in list order: a, X1, b, X2 becomes X1,
// a, b, X2 and then X2, X1, a, b. The others keep their order among themselves.
TEST(ConfigNode, MoveChildrenToFrontReversesTheMatches) {
  ConfigNode root("r");
  root.addChild("a");
  ConfigNode *x1 = root.addChild("X");
  root.addChild("b");
  ConfigNode *x2 = root.addChild("X");
  root.moveChildrenToFront("X");
  std::vector<ConfigNode *> order;
  // Both matches are called "X", so their order can be told only by pointer, not by name.
  for (ConfigNode *c = root.firstChild(false); c; c = c->nextSibling(false)) order.push_back(c);
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0], x2);
  EXPECT_EQ(order[1], x1);
  EXPECT_EQ(childNames(&root), std::vector<std::string>({"X", "X", "a", "b"}));
}

// Here a match is already at the head and another is the tail. X1, a, X2 becomes X2, X1, a, which
// makes "a" the new tail.
TEST(ConfigNode, MoveChildrenToFrontLeavesTheFirstChildAndFixesTheTail) {
  ConfigNode root("r");
  ConfigNode *first = root.addChild("X");
  root.addChild("a");
  ConfigNode *last = root.addChild("X");
  root.moveChildrenToFront("X");
  EXPECT_EQ(root.firstChild(false), last);
  EXPECT_EQ(last->nextSibling(false), first);
  EXPECT_EQ(childNames(&root), std::vector<std::string>({"X", "X", "a"}));
  // Appending tests the tail pointer. If it still referred to the moved node, "z" would be linked
  // right behind that node and cut off the rest of the list.
  root.addChild("z");
  EXPECT_EQ(childNames(&root), std::vector<std::string>({"X", "X", "a", "z"}));
  // A null name and a name without matches both leave the list alone.
  root.moveChildrenToFront(nullptr);
  root.moveChildrenToFront("nothing");
  EXPECT_EQ(childNames(&root), std::vector<std::string>({"X", "X", "a", "z"}));
}

// ---------------------------------------------------------------------------
// Copies

// A subtree with every kind of row, duplicates and flags.
ConfigNode *buildSample() {
  // The caller owns the returned tree and deletes it.
  auto *top = new ConfigNode("top");
  top->setFlags(0x04 | 0x20 | 0x01);
  top->addIntAttr("x", 0);
  // addIntAttr adds a row even if the name exists, so "x" now has two rows. How a copy treats them
  // is where clone and copyChild differ.
  top->addIntAttr("x", 1);
  top->addStringAttr("s", "text");
  ConfigNode *child = top->addChild("child");
  child->setFlags(ConfigNode::kHidden);
  child->addIntAttr("n", 5);
  child->addIntAttr("n", 6);
  child->addStringListAttr("sl", "a");
  child->appendStringListAttr("sl", "b");
  child->addIntListAttr("il", 1);
  child->appendIntListAttr("il", 2);
  // The value needs 33 bits, so a copy that went through a 32-bit integer would show.
  child->addInt64Attr("big", INT64_C(0x123456789));
  child->addChild("grand")->addStringAttr("g", "deep");
  top->addChild("second");
  return top;
}

// clone treats the top node and its descendants differently: the top keeps its flags and has its
// rows set by name, while nodes below lose their flags and keep duplicate rows.
TEST(ConfigNode, CloneIsADeepCopyWithFlagsAndMergedTopRows) {
  ConfigNode *source = buildSample();
  ConfigNode *copy = source->clone();
  EXPECT_EQ(copy->getParent(), nullptr);
  EXPECT_STREQ(copy->getName(), "top");
  EXPECT_EQ(copy->flags(), 0x04 | 0x20 | 0x01);
  // The top rows are set one by one: the two x rows become one holding 1.
  ASSERT_EQ(copy->attributeCount(), 2u);
  // Setting x to 0 and then to 1 leaves the later value, and the count drops from three rows to
  // two.
  EXPECT_EQ(copy->getIntAttr("x", -1), 1);
  EXPECT_STREQ(copy->lookupStringAttr("s", nullptr), "text");
  // The pointers must differ: with shared text, the copy would be left with freed memory once the
  // source is deleted below.
  EXPECT_NE(copy->lookupStringAttr("s", nullptr), source->lookupStringAttr("s", nullptr));
  EXPECT_EQ(childNames(copy), std::vector<std::string>({"child", "second"}));

  // Children are copied row for row, duplicates kept, flags not.
  ConfigNode *child = copy->findChild("child");
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->getParent(), copy);
  EXPECT_EQ(child->flags(), 0);
  EXPECT_EQ(child->attributeCount(), 5u);
  // Both "n" rows have the same name, so the second is reached by stepping from the first row.
  ConfigAttribute *second = child->nextAttribute(child->firstAttribute());
  EXPECT_EQ(ConfigNode::attributeInt(second), 6);
  EXPECT_EQ(strings(child->lookupStringListAttr("sl")), std::vector<std::string>({"a", "b"}));
  EXPECT_EQ(ints(child->lookupIntListAttr("il")), std::vector<int>({1, 2}));
  EXPECT_EQ(child->lookupInt64Attr("big", 0), INT64_C(0x123456789));
  EXPECT_STREQ(child->lookupChildStringAttr("grand", "g", nullptr), "deep");

  // Independent: the copy's lists grow at their own ends, the source stays.
  child->appendStringListAttr("sl", "c");
  child->appendIntListAttr("il", 3);
  EXPECT_EQ(strings(child->lookupStringListAttr("sl")), std::vector<std::string>({"a", "b", "c"}));
  EXPECT_EQ(ints(child->lookupIntListAttr("il")), std::vector<int>({1, 2, 3}));
  // The appends above must not show up here. A tail pointer copied from the source would have put
  // "c" at the end of the source's list.
  ConfigNode *sourceChild = source->findChild("child");
  EXPECT_EQ(strings(sourceChild->lookupStringListAttr("sl")), std::vector<std::string>({"a", "b"}));
  EXPECT_NE(child->lookupStringListAttr("sl")->text, sourceChild->lookupStringListAttr("sl")->text);
  // The source is deleted first, then the copy is read down to its deepest level, which works only
  // if nothing is shared.
  delete source;
  EXPECT_STREQ(copy->findChild("child", "grand")->lookupStringAttr("g", nullptr), "deep");
  delete copy;
}

// copyChild copies rows one for one at the top level too, unlike clone: the sample's top keeps
// three rows where clone leaves two. Flags are dropped at this level as well.
TEST(ConfigNode, CopyChildCopiesRowsAndOptionallyTheSubtree) {
  ConfigNode *source = buildSample();
  ConfigNode target("target");
  target.addChild("existing");

  // With false the children are left out but all five rows come along. The last argument names the
  // copy; null, as in the next call, keeps the source's name.
  ConfigNode *flat = target.copyChild(source->findChild("child"), false, "renamed");
  EXPECT_EQ(target.findChild("renamed"), flat);
  EXPECT_EQ(flat->getParent(), &target);
  EXPECT_EQ(flat->flags(), 0);
  EXPECT_EQ(flat->attributeCount(), 5u);
  EXPECT_EQ(flat->firstChild(false), nullptr);

  ConfigNode *deep = target.copyChild(source, true, nullptr);
  EXPECT_STREQ(deep->getName(), "top");
  EXPECT_EQ(deep->flags(), 0);
  EXPECT_EQ(deep->attributeCount(), 3u);  // duplicates kept
  EXPECT_EQ(childNames(deep), std::vector<std::string>({"child", "second"}));
  EXPECT_EQ(path(deep->findChild("child", "grand"), false), "target.top.child.grand");
  EXPECT_EQ(childNames(&target), std::vector<std::string>({"existing", "renamed", "top"}));
  delete source;
  EXPECT_EQ(ints(deep->findChild("child")->lookupIntListAttr("il")), std::vector<int>({1, 2}));
  // A null source adds nothing to the target and gives null, even with a name supplied.
  EXPECT_EQ(target.copyChild(nullptr, true, "x"), nullptr);
}

// The target lies inside the tree being copied, so a copy that could see its own new nodes would
// keep finding more to copy. The result has to match the source as it stood before the call.
TEST(ConfigNode, CopyingANodeIntoItselfCopiesItAsItWas) {
  ConfigNode root("root");
  ConfigNode *a = root.addChild("a");
  a->addIntAttr("v", 1);
  a->addChild("b")->addChild("c");

  // At this moment a has the one child b, so the copy has just b, while a itself ends up with b
  // and "again".
  ConfigNode *self = a->copyChild(a, true, "again");
  EXPECT_EQ(childNames(a), std::vector<std::string>({"b", "again"}));
  EXPECT_EQ(childNames(self), std::vector<std::string>({"b"}));
  EXPECT_EQ(self->lookupIntAttr("v", 0), 1);
  EXPECT_NE(self->findChild("b", "c"), nullptr);

  // Into a descendant of the source.
  ConfigNode *c = a->findChild("b", "c");
  // By now a holds b and "again", and both are copied. The "c" inside the copy is empty, because
  // the original c had no children until this copy was attached to it.
  ConfigNode *below = c->copyChild(a, true, nullptr);
  EXPECT_EQ(childNames(below), std::vector<std::string>({"b", "again"}));
  EXPECT_EQ(childNames(below->findChild("b", "c")), std::vector<std::string>({}));
  EXPECT_EQ(path(below->findChild("again", "b", "c"), false), "root.a.b.c.a.again.b.c");
}

// Without overwrite an existing name blocks the merge whatever its kind: the integer "str" stays 9
// and gets no string row beside it. With overwrite the row changes its kind in place. Either way
// there are five names and so five rows.
TEST(ConfigNode, MergeAttributesSetsRowsByKindWithOrWithoutOverwrite) {
  ConfigNode source("s");
  source.addStringAttr("str", "new");
  source.addIntAttr("i", 2);
  source.addInt64Attr("l", INT64_C(-5000000000));
  source.addStringListAttr("sl", "p");
  source.appendStringListAttr("sl", "q");
  source.addIntListAttr("il", 7);

  ConfigNode keep("k");
  keep.addIntAttr("str", 9);  // another kind of the same name
  keep.addIntAttr("i", 1);
  keep.mergeAttributes(&source, false);
  EXPECT_EQ(keep.lookupIntAttr("str", 0), 9);
  EXPECT_EQ(keep.lookupIntAttr("i", 0), 1);
  EXPECT_EQ(keep.lookupInt64Attr("l", 0), INT64_C(-5000000000));
  EXPECT_EQ(strings(keep.lookupStringListAttr("sl")), std::vector<std::string>({"p", "q"}));
  EXPECT_EQ(ints(keep.lookupIntListAttr("il")), std::vector<int>({7}));
  EXPECT_EQ(keep.attributeCount(), 5u);

  ConfigNode over("o");
  over.addIntAttr("str", 9);
  over.addIntAttr("i", 1);
  over.mergeAttributes(&source, true);
  EXPECT_STREQ(over.lookupStringAttr("str", nullptr), "new");
  EXPECT_EQ(over.lookupIntAttr("i", 0), 2);
  EXPECT_EQ(over.attributeCount(), 5u);
  // Row order: the existing rows keep their places, new ones follow.
  EXPECT_STREQ(ConfigNode::attributeName(over.firstAttribute()), "str");
  // A null source is a no-op, even with overwrite on.
  over.mergeAttributes(nullptr, true);
  EXPECT_EQ(over.attributeCount(), 5u);
}

// Source and destination are the same rows here. Overwriting must not release a string or list
// before its replacement has been copied, or the new value would be read from freed memory.
TEST(ConfigNode, MergingANodeIntoItselfKeepsItsValues) {
  ConfigNode node("n");
  node.addStringAttr("s", "text");
  node.addStringListAttr("sl", "a");
  node.appendStringListAttr("sl", "b");
  node.addIntListAttr("il", 4);
  node.mergeAttributes(&node, true);
  EXPECT_STREQ(node.lookupStringAttr("s", nullptr), "text");
  EXPECT_EQ(strings(node.lookupStringListAttr("sl")), std::vector<std::string>({"a", "b"}));
  EXPECT_EQ(ints(node.lookupIntListAttr("il")), std::vector<int>({4}));
  EXPECT_EQ(node.attributeCount(), 3u);
}

TEST(ConfigNode, DeepTreesAreCopiedPathedAndDeletedWithoutRecursion) {
  // Deep enough that one stack frame per level would overflow the stack.
  const int depth = 200000;
  auto *top = new ConfigNode("t");
  ConfigNode *n = top;
  // One child per level, so the tree is a single chain 200000 nodes long below the top.
  for (int i = 0; i < depth; ++i) n = n->addChild("a");
  n->addIntAttr("leaf", 42);
  char *p = n->getPath(false);
  // "t" is one character and each level adds ".a", so the length is 1 + 2 * 200000 = 400001.
  EXPECT_EQ(std::strlen(p), static_cast<size_t>(1 + 2 * depth));
  gen_free(p);

  ConfigNode *copy = top->clone();
  ConfigNode *m = copy;
  int levels = 0;
  // The check itself walks down in a loop, for the same reason as the code under test.
  while (m->firstChild(false)) {
    m = m->firstChild(false);
    ++levels;
  }
  EXPECT_EQ(levels, depth);
  EXPECT_EQ(m->lookupIntAttr("leaf", 0), 42);
  // Deletion has to get through the whole chain without nesting one destructor per level.
  delete copy;
  delete top;
}

}  // namespace
