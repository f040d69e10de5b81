// Macro table: definition forms, null and empty texts, redefinition in
// place, undefinition, counted names, letter case and merging.
#include "shared/libcxxutil/macrotable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Lists the keys in the order the map iterates them. That is key order, not order of definition:
// the merge test defines B, A, C and reads back A, B, C.
std::vector<std::string> names(MacroTable &table) {
  std::vector<std::string> out;
  for (auto &node : *table.map()) out.push_back(node.key.c_str());
  return out;
}

TEST(MacroTable, NullTextLooksUpAsEmptyAndUndefinedAsNull) {
  MacroTable table;
  EXPECT_EQ(table.lookup("X"), nullptr);
  // A null text still defines the name. Lookup then answers an empty string, which keeps null free
  // to mean undefined.
  table.define("X", nullptr, false);
  const char *text = table.lookup("X");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  table.undefine("X");
  EXPECT_EQ(table.lookup("X"), nullptr);
  table.undefine("X");  // undefined: nothing
  EXPECT_EQ(table.map()->count(), 0);
}

TEST(MacroTable, EveryFormDefinesLooksUpAndUndefines) {
  MacroTable table;
  table.define("A", "alpha", false);
  table.defineRc(RcString("B"), RcString("beta"), true);
  // Both counts cut their texts: 3 bytes of the name give "CCC" and 5 bytes of the value give
  // "gamma". The lookups below check that the rest of neither text is stored.
  table.defineN("CCC-ignored", 3, "gamma-ignored", 5, false);
  table.defineN("D", 1, "", 0, false);
  EXPECT_STREQ(table.lookup("A"), "alpha");
  EXPECT_STREQ(table.lookupRc(RcString("B")), "beta");
  EXPECT_STREQ(table.lookup("CCC"), "gamma");
  EXPECT_EQ(table.lookup("CCC-ignored"), nullptr);
  ASSERT_NE(table.lookup("D"), nullptr);
  EXPECT_STREQ(table.lookup("D"), "");
  // The counted lookup takes the first bytes of a longer text.
  EXPECT_STREQ(table.lookupN("AXYZ", 1), "alpha");
  EXPECT_STREQ(table.lookupN("CCCD", 3), "gamma");
  // Four bytes spell "CCCD", which is not defined. The counted lookup needs the whole counted name
  // to match and does not fall back to the shorter "CCC".
  EXPECT_EQ(table.lookupN("CCCD", 4), nullptr);

  // The flag is stored with the text.
  EXPECT_TRUE(table.map()->lookup(RcString("B"))->value.flag);
  EXPECT_FALSE(table.map()->lookup(RcString("A"))->value.flag);

  // Only the first byte of "Bxx" counts, so this removes B.
  table.undefineN("Bxx", 1);
  table.undefineRc(RcString("A"));
  EXPECT_EQ(table.lookup("B"), nullptr);
  EXPECT_EQ(table.lookup("A"), nullptr);
  EXPECT_EQ(names(table), (std::vector<std::string>{"CCC", "D"}));
}

TEST(MacroTable, CountedNamesFromNullEmptyOrNulStartGiveNullOrEmptyStrings) {
  // A null pointer gives the null string whatever the count, while a count of 0 on a real pointer
  // gives an empty string that is not null. Callers can tell the two apart.
  EXPECT_TRUE(MacroTable::counted(nullptr, 4).isNull());
  RcString empty0 = MacroTable::counted("abc", 0);
  EXPECT_FALSE(empty0.isNull());
  EXPECT_EQ(empty0.length(), 0);
  // The first byte is already NUL, so the count of 4 yields length 0, and the result is still not
  // null.
  RcString emptyNul = MacroTable::counted("\0abc", 4);
  EXPECT_FALSE(emptyNul.isNull());
  EXPECT_EQ(emptyNul.length(), 0);
  // A NUL inside the count ends the name.
  EXPECT_EQ(MacroTable::counted("ab\0cd", 5).length(), 2);
}

TEST(MacroTable, RedefinitionReplacesTextAndFlagInPlace) {
  MacroTable table;
  table.define("M", "first", false);
  table.define("N", "other", false);
  // The node is kept across both redefinitions. Finding the same address afterwards shows that the
  // entry was changed in place, not removed and inserted again.
  auto *node = table.map()->lookup(RcString("M"));
  RcString shared("second");
  table.defineRc(RcString("M"), shared, true);
  EXPECT_EQ(table.map()->count(), 2);
  EXPECT_EQ(table.map()->lookup(RcString("M")), node);
  // Comparing addresses, not texts, shows that the table holds the same string buffer as the
  // caller's RcString.
  EXPECT_EQ(table.lookup("M"), shared.c_str());  // the RcString form shares
  EXPECT_TRUE(node->value.flag);
  table.define("M", "third", false);
  EXPECT_STREQ(table.lookup("M"), "third");
  EXPECT_FALSE(node->value.flag);
}

TEST(MacroTable, NamesAreCaseSensitive) {
  MacroTable table;
  table.define("path", "lower", false);
  table.define("PATH", "upper", false);
  table.define("Path", "mixed", false);
  EXPECT_STREQ(table.lookup("path"), "lower");
  EXPECT_STREQ(table.lookup("PATH"), "upper");
  EXPECT_STREQ(table.lookup("Path"), "mixed");
  EXPECT_EQ(table.lookup("pATH"), nullptr);
  EXPECT_EQ(table.map()->count(), 3);
}

TEST(MacroTable, MergeKeepsExistingEntriesAndAddsTheRest) {
  MacroTable here, other;
  here.define("A", "mine", false);
  other.define("B", "theirs-b", true);
  // A is defined on both sides with different texts, so the merge has to choose; the table merged
  // into keeps its own "mine".
  other.define("A", "theirs-a", false);
  other.define("C", nullptr, false);
  here.mergeFrom(&other);
  EXPECT_STREQ(here.lookup("A"), "mine");
  EXPECT_STREQ(here.lookup("B"), "theirs-b");
  // Equal addresses mean the merge took over a reference to the text instead of copying it.
  EXPECT_EQ(here.lookup("B"), other.lookup("B"));  // text shared
  EXPECT_TRUE(here.map()->lookup(RcString("B"))->value.flag);
  ASSERT_NE(here.lookup("C"), nullptr);
  EXPECT_STREQ(here.lookup("C"), "");
  EXPECT_EQ(names(here), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(names(other), (std::vector<std::string>{"A", "B", "C"}));

  // A null source and the table itself both leave the entries as they were.
  here.mergeFrom(nullptr);
  here.mergeFrom(&here);
  EXPECT_EQ(names(here), (std::vector<std::string>{"A", "B", "C"}));
}

}  // namespace
