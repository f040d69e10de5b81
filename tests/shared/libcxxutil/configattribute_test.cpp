// Object-database attributes: the typed getters per row kind with their
// required-attribute warnings, the Parsed conversions, truth of rows, string
// arrays, the setters, appends and item setters per kind, row removal and
// iteration, the filename check and the path getters.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shared/indgen.h"
#include "shared/libcxxutil/stringlist.h"
#include "shared/libcxxutil/ut_configdatabase.h"
#include "support/message_capture.h"

namespace {

using Kind = ConfigAttributeKind;
using testsupport::MessageCapture;

// Joins the texts of a chain with commas, so a whole list compares as one string. A chain of "a"
// and "b" gives "a,b", and an item with a null text shows as "<null>".
std::string join(const ConfigStringItem *first) {
  std::string out;
  for (const ConfigStringItem *e = first; e; e = e->next)
    out += (out.empty() ? "" : ",") + std::string(e->text ? e->text : "<null>");
  return first ? out : "<none>";
}

std::string join(const ConfigIntItem *first) {
  std::string out;
  for (const ConfigIntItem *e = first; e; e = e->next) out += (out.empty() ? "" : ",") + std::to_string(e->value);
  return first ? out : "<none>";
}

// A std::string must not be built from a null pointer, so null becomes a visible word. Getters
// that may return null can then be compared and printed like the others.
std::string show(const char *text) { return text ? text : "<null>"; }

// A row's kind and value as text: "str:t", "int32:7", "str_list:{a,b}".
std::string rowValue(const ConfigAttribute *row) {
  // A failed lookup passed in here gives a readable mismatch instead of a null dereference.
  if (!row) return "<no row>";
  std::string kind = ConfigNode::kindName(row->kind);
  switch (row->kind) {
    case Kind::Str:
      return kind + ":" + show(row->value.text);
    case Kind::Int32:
      return kind + ":" + std::to_string(row->int32());
    case Kind::Int64:
      return kind + ":" + std::to_string(row->value.int64);
    case Kind::StrList:
      return kind + ":{" + (row->value.strings ? join(row->value.strings) : "") + "}";
    case Kind::Int32List:
      return kind + ":{" + (row->value.ints ? join(row->value.ints) : "") + "}";
  }
  // Reached only when the kind matches none of the cases above.
  return "?";
}

// Follows nextAttribute until it gives null. On a node without rows firstAttribute gives null,
// nextAttribute gives null for it too, and so the result is null. The pointer is good only until
// another row is added.
ConfigAttribute *lastRow(ConfigNode *node) {
  ConfigAttribute *row = node->firstAttribute();
  while (node->nextAttribute(row)) row = node->nextAttribute(row);
  return row;
}

// Builds the exact warning that a required getter leaves in the capture. For "n", "int32" and "l"
// it is W:"n": is missing required int32 attribute "l".
std::string missing(const char *path, const char *kind, const char *name) {
  return std::string("W:\"") + path + "\": is missing required " + kind + " attribute \"" + name + "\"";
}

// A database child "n" with one row of every kind.
struct Sample {
  ConfigDatabase db{"d", nullptr, false};
  // Members are initialized in the order they are declared, so db has to stay above n, whose
  // initializer calls it.
  ConfigNode *n = db.addChild("n");
  Sample() {
    // The values are picked to tell conversions apart. The int32 is negative, so sign and zero
    // extension differ, and the int64 needs more than 32 bits, so a cut to 32 bits would show. No
    // row is called "zz" or "none".
    n->addStringAttr("s", "hello");
    n->addIntAttr("i", -5);
    n->addInt64Attr("l", INT64_C(0x123456789));
    n->addStringListAttr("sl", "a");
    n->appendStringListAttr("sl", "b");
    n->addIntListAttr("il", 1);
    n->appendIntListAttr("il", 2);
  }
};

// ---------------------------------------------------------------------------
// Getters

struct GetterCase {
  const char *what;
  // Each call turns its result into text, which lets getters returning strings, numbers, truth
  // values and lists share one table.
  std::function<std::string(ConfigNode *)> call;
  std::string expected;
  // Also decides whether the node must carry kMissing after the call.
  const char *warnKind;  // null: no warning
  const char *warnName;
};

// Taking int64_t lets bool, 32-bit and 64-bit results widen into one function. A bool prints as
// "0" or "1".
std::string num(int64_t v) { return std::to_string(v); }

TEST(ConfigAttribute, GettersAcceptTheirKindsAndRequiredOnesReportTheRest) {
  // Each get form warns when the first row of the name is absent or of a kind it does not take,
  // while the lookup form gives the same default silently. The warning names the kind wanted,
  // which is "int32" for getBoolAttr and "str" for the Parsed getters. Zero extension of -5 keeps
  // the 32 bits 0xFFFFFFFB, so the result is 4294967291.
  const GetterCase cases[] = {
      {"getStringAttr str", [](ConfigNode *n) { return show(n->getStringAttr("s", "d")); }, "hello", nullptr, nullptr},
      {"getStringAttr int32", [](ConfigNode *n) { return show(n->getStringAttr("i", "d")); }, "d", "str", "i"},
      {"getStringAttr absent", [](ConfigNode *n) { return show(n->getStringAttr("zz", "d")); }, "d", "str", "zz"},
      {"lookupStringAttr int32", [](ConfigNode *n) { return show(n->lookupStringAttr("i", "d")); }, "d", nullptr,
       nullptr},
      {"lookupStringAttr str", [](ConfigNode *n) { return show(n->lookupStringAttr("s", "d")); }, "hello", nullptr,
       nullptr},
      {"getFilenameAttr str", [](ConfigNode *n) { return show(n->getFilenameAttr("s", "d")); }, "hello", nullptr,
       nullptr},
      {"getFilenameAttr int32", [](ConfigNode *n) { return show(n->getFilenameAttr("i", "d")); }, "d", "str", "i"},
      {"lookupFilenameAttr absent", [](ConfigNode *n) { return show(n->lookupFilenameAttr("zz", "d")); }, "d", nullptr,
       nullptr},
      {"getIntAttr int32", [](ConfigNode *n) { return num(n->getIntAttr("i", 99)); }, "-5", nullptr, nullptr},
      {"getIntAttr int64", [](ConfigNode *n) { return num(n->getIntAttr("l", 99)); }, "99", "int32", "l"},
      {"getIntAttr str", [](ConfigNode *n) { return num(n->getIntAttr("s", 99)); }, "99", "int32", "s"},
      {"lookupIntAttr int64", [](ConfigNode *n) { return num(n->lookupIntAttr("l", 99)); }, "99", nullptr, nullptr},
      {"getInt64Attr int64", [](ConfigNode *n) { return num(n->getInt64Attr("l", 99)); }, "4886718345", nullptr,
       nullptr},
      {"getInt64Attr int32", [](ConfigNode *n) { return num(n->getInt64Attr("i", 99)); }, "-5", nullptr, nullptr},
      {"getInt64Attr int32 zero-extended", [](ConfigNode *n) { return num(n->getInt64Attr("i", 99, true)); },
       "4294967291", nullptr, nullptr},
      {"getInt64Attr str", [](ConfigNode *n) { return num(n->getInt64Attr("s", 99)); }, "99", "int64", "s"},
      {"lookupInt64Attr int32 zero-extended", [](ConfigNode *n) { return num(n->lookupInt64Attr("i", 99, true)); },
       "4294967291", nullptr, nullptr},
      {"lookupInt64Attr str_list", [](ConfigNode *n) { return num(n->lookupInt64Attr("sl", 99)); }, "99", nullptr,
       nullptr},
      {"getBoolAttr int32", [](ConfigNode *n) { return num(n->getBoolAttr("i", false)); }, "1", nullptr, nullptr},
      {"getBoolAttr str", [](ConfigNode *n) { return num(n->getBoolAttr("s", false)); }, "0", "int32", "s"},
      {"lookupBoolAttr str", [](ConfigNode *n) { return num(n->lookupBoolAttr("s", true)); }, "1", nullptr, nullptr},
      {"lookupBoolAttr int32", [](ConfigNode *n) { return num(n->lookupBoolAttr("i", false)); }, "1", nullptr, nullptr},
      {"getStringListAttr str_list", [](ConfigNode *n) { return join(n->getStringListAttr("sl")); }, "a,b", nullptr,
       nullptr},
      {"getStringListAttr str", [](ConfigNode *n) { return join(n->getStringListAttr("s")); }, "<none>", "str_list",
       "s"},
      {"lookupStringListAttr int32_list", [](ConfigNode *n) { return join(n->lookupStringListAttr("il")); }, "<none>",
       nullptr, nullptr},
      {"getIntListAttr int32_list", [](ConfigNode *n) { return join(n->getIntListAttr("il")); }, "1,2", nullptr,
       nullptr},
      {"getIntListAttr str_list", [](ConfigNode *n) { return join(n->getIntListAttr("sl")); }, "<none>", "int32_list",
       "sl"},
      {"lookupIntListAttr int32_list", [](ConfigNode *n) { return join(n->lookupIntListAttr("il")); }, "1,2", nullptr,
       nullptr},
      {"getIntAttrParsed int32", [](ConfigNode *n) { return num(n->getIntAttrParsed("i", 99)); }, "-5", nullptr,
       nullptr},
      // A str row that does not convert gives the default silently.
      {"getIntAttrParsed str", [](ConfigNode *n) { return num(n->getIntAttrParsed("s", 99)); }, "99", nullptr, nullptr},
      {"getIntAttrParsed int64", [](ConfigNode *n) { return num(n->getIntAttrParsed("l", 99)); }, "99", "str", "l"},
      {"lookupIntAttrParsed int64", [](ConfigNode *n) { return num(n->lookupIntAttrParsed("l", 99)); }, "99", nullptr,
       nullptr},
      {"getInt64AttrParsed int64", [](ConfigNode *n) { return num(n->getInt64AttrParsed("l", 99)); }, "4886718345",
       nullptr, nullptr},
      {"getInt64AttrParsed int32 zero-extended",
       [](ConfigNode *n) { return num(n->getInt64AttrParsed("i", 99, true)); }, "4294967291", nullptr, nullptr},
      {"getInt64AttrParsed int32_list", [](ConfigNode *n) { return num(n->getInt64AttrParsed("il", 99)); }, "99", "str",
       "il"},
      {"lookupInt64AttrParsed int32_list", [](ConfigNode *n) { return num(n->lookupInt64AttrParsed("il", 99)); }, "99",
       nullptr, nullptr},
  };
  for (const GetterCase &t : cases) {
    // A getter that warns also marks its node, so each case needs a fresh sample; a mark left by
    // an earlier case would break the flag check below.
    Sample s;
    // Created after the sample's rows are added, so that it holds only what the getter reports.
    MessageCapture capture;
    EXPECT_EQ(t.call(s.n), t.expected) << t.what;
    std::vector<std::string> expected;
    // The path is just "n": the name of the database, "d", is not part of it, and no file has been
    // read that could stand in front.
    if (t.warnKind) expected.push_back(missing("n", t.warnKind, t.warnName));
    EXPECT_EQ(capture.take(), expected) << t.what;
    // The mark and the warning go together: a silent lookup that falls back to its default must
    // leave the node unmarked.
    EXPECT_EQ((s.n->flags() & ConfigNode::kMissing) != 0, t.warnKind != nullptr) << t.what;
  }
}

TEST(ConfigAttribute, MissingAttributeWarningNamesTheFileAndPath) {
  ConfigDatabase db("d", nullptr, false);
  ConfigNode *chip = db.addChild("hyper_chips")->addChild("s26kl");
  // The file is recorded after the children exist, yet the warning names it, so the prefix is
  // looked up when the message is made and not when a child is added.
  db.filesRead()->append("flash/flash_chips_hyper.odb");
  MessageCapture capture;
  EXPECT_EQ(chip->getIntAttr("mid", -1), -1);
  EXPECT_EQ(capture.take(),
            std::vector<std::string>({missing("flash/flash_chips_hyper.odb:hyper_chips.s26kl", "int32", "mid")}));
  // A null name is reported as an empty one and finds no row.
  EXPECT_EQ(chip->requireAttribute(nullptr, Kind::Str), nullptr);
  EXPECT_EQ(capture.take(),
            std::vector<std::string>({missing("flash/flash_chips_hyper.odb:hyper_chips.s26kl", "str", "")}));
  // The mark goes on the node that was asked. The database above it stays unmarked, even after two
  // failed requests on its grandchild.
  EXPECT_EQ(db.flags() & ConfigNode::kMissing, 0);
}

TEST(ConfigAttribute, RequireAttributeTakesTheFirstRowAndInt32ForInt64) {
  ConfigNode node("n");
  node.addIntAttr("x", 1);
  node.addStringAttr("x", "later");
  MessageCapture capture;
  // Row pointers last until the next row is added, so the row is taken now.
  EXPECT_EQ(node.requireAttribute("x", Kind::Int32), node.firstAttribute());
  // An int32 row satisfies a request for int64 and comes back unchanged, still of kind int32, so
  // attributeInt can read its 1.
  EXPECT_EQ(ConfigNode::attributeInt(node.requireAttribute("x", Kind::Int64)), 1);
  // The later str row of the name is never looked at.
  EXPECT_EQ(node.requireAttribute("x", Kind::Str), nullptr);
  EXPECT_EQ(capture.take(), std::vector<std::string>({missing("n", "str", "x")}));
}

struct ParseCase {
  const char *text;
  // Wide enough for both parsers; the 32-bit results are widened when compared.
  int64_t expected;
};

TEST(ConfigAttribute, Int32ParsedConvertsWholeTextsThatAreNotAllOnes) {
  // No text in the table converts to 77, so a result of 77 can only be the default.
  const int32_t def = 77;
  // The base follows the prefix: "0x10" is 16 and "010" is octal 8. Leading blanks are accepted,
  // trailing characters are not, and an empty text is 0. A value whose 32 bits are all ones gives
  // the default, whether written "-1", "4294967295" or "0xFFFFFFFF", and so does one that needs
  // more than 32 bits. "0x80000000" fits and becomes INT32_MIN.
  const ParseCase cases[] = {
      {"0x10", 16}, {"12abc", def}, {"0xFFFFFFFF", def}, {"-1", def},  {"4294967295", def},       {"4294967296", def},
      {"", 0},      {"010", 8},     {" 42", 42},         {"42 ", def}, {"0x80000000", INT32_MIN}, {"-2", -2},
      {"0x", def},  {nullptr, def},
  };
  for (const ParseCase &t : cases) {
    ConfigNode node("n");
    node.addStringAttr("v", t.text);
    // Both forms must stay silent here, even when they give the default: the row exists and is a
    // str, which counts as present whether or not its text converts.
    MessageCapture capture;
    EXPECT_EQ(node.getIntAttrParsed("v", def), t.expected) << show(t.text);
    EXPECT_EQ(node.lookupIntAttrParsed("v", def), t.expected) << show(t.text);
    EXPECT_TRUE(capture.take().empty()) << show(t.text);
  }
}

TEST(ConfigAttribute, Int64ParsedConvertsWholeTextsThatAreNotAllOnes) {
  const int64_t def = 77;
  // The same rules at 64 bits. "0xFFFFFFFF" is now an ordinary 4294967295, and all ones means
  // sixteen F digits or "-1". "18446744073709551616" is 2 to the 64th, one more than fits, so it
  // gives the default.
  const ParseCase cases[] = {
      {"4294967296", INT64_C(4294967296)},
      {"0xFFFFFFFF", INT64_C(4294967295)},
      {"0xFFFFFFFFFFFFFFFF", def},
      {"18446744073709551616", def},
      {"-1", def},
      {"-2", -2},
      {"", 0},
      {"12abc", def},
      {"0x8000000000000000", INT64_MIN},
      {nullptr, def},
  };
  for (const ParseCase &t : cases) {
    ConfigNode node("n");
    node.addStringAttr("v", t.text);
    MessageCapture capture;
    EXPECT_EQ(node.getInt64AttrParsed("v", def), t.expected) << show(t.text);
    EXPECT_EQ(node.lookupInt64AttrParsed("v", def), t.expected) << show(t.text);
    EXPECT_TRUE(capture.take().empty()) << show(t.text);
  }
}

TEST(ConfigAttribute, Int32RowOfMinusOneSignOrZeroExtends) {
  ConfigNode node("n");
  // Minus one is a valid value in an int32 row. The rule that all ones means the default belongs
  // to parsed texts only.
  node.addIntAttr("v", -1);
  EXPECT_EQ(node.getInt64Attr("v", 0), -1);
  // The 32 bits of -1 with zeros above them are 4294967295. Without the last argument the sign bit
  // is copied upwards and the value stays -1.
  EXPECT_EQ(node.getInt64Attr("v", 0, true), INT64_C(0xFFFFFFFF));
  EXPECT_EQ(node.lookupInt64Attr("v", 0, true), INT64_C(0xFFFFFFFF));
  EXPECT_EQ(ConfigNode::attributeInt64(node.firstAttribute()), -1);
}

TEST(ConfigAttribute, TruthOfRows) {
  // Case is ignored and leading blanks, tabs, carriage returns and newlines are skipped, but a
  // vertical tab is not. Nothing is trimmed at the end, so "yes " is false. A lone "y" is not
  // accepted as short for yes.
  struct {
    const char *text;
    bool expected;
  } strs[] = {
      {"yes", true},  {"YES", true},    {"  TRUE", true}, {"\t\r\nOn", true}, {"1", true},
      {"true", true}, {"yes ", false},  {"no", false},    {"", false},        {"0", false},
      {"y", false},   {nullptr, false}, {"\vyes", false},
  };
  for (auto &t : strs) {
    ConfigNode node("n");
    ConfigAttribute *row = node.addStringAttr("v", t.text);
    EXPECT_EQ(ConfigNode::attributeIsTrue(row), t.expected) << show(t.text);
  }
  ConfigNode node("n");
  // Each new row is tested within the same expression, before the next add can make its pointer
  // stale.
  EXPECT_TRUE(ConfigNode::attributeIsTrue(node.addIntAttr("a", -7)));
  EXPECT_FALSE(ConfigNode::attributeIsTrue(node.addIntAttr("b", 0)));
  // Of the numeric kinds only int32 can be true: an int64 row holding 1 is false, as is a list
  // whose only text is "yes".
  EXPECT_FALSE(ConfigNode::attributeIsTrue(node.addInt64Attr("c", 1)));
  EXPECT_FALSE(ConfigNode::attributeIsTrue(node.addStringListAttr("d", "yes")));
  EXPECT_FALSE(ConfigNode::attributeIsTrue(nullptr));
}

TEST(ConfigAttribute, GetBoolAttrReportsAStrRowThatIsTrue) {
  ConfigNode node("n");
  node.addStringAttr("flag", "yes");
  MessageCapture capture;
  // Asking with both defaults shows that the result is the default itself and not a conversion of
  // "yes", which would be true both times.
  EXPECT_FALSE(node.getBoolAttr("flag", false));
  EXPECT_TRUE(node.getBoolAttr("flag", true));
  // The warning is repeated for each failed call, not given once per attribute.
  EXPECT_EQ(capture.take(), std::vector<std::string>({missing("n", "int32", "flag"), missing("n", "int32", "flag")}));
  EXPECT_TRUE(ConfigNode::attributeIsTrue(node.findAttribute("flag")));
}

TEST(ConfigAttribute, RowAccessorsByKind) {
  Sample s;
  // These pointers may be held side by side because no row is added to the node after this point.
  ConfigAttribute *str = s.n->findAttribute("s");
  ConfigAttribute *i32 = s.n->findAttribute("i");
  ConfigAttribute *i64 = s.n->findAttribute("l");
  ConfigAttribute *il = s.n->findAttribute("il");
  EXPECT_EQ(ConfigNode::attributeKind(str), Kind::Str);
  EXPECT_EQ(ConfigNode::attributeKind(il), Kind::Int32List);
  // A null row has a kind whose name is empty, so its name can be printed without a check first.
  EXPECT_STREQ(ConfigNode::kindName(ConfigNode::attributeKind(nullptr)), "");
  EXPECT_STREQ(ConfigNode::attributeName(i64), "l");
  EXPECT_EQ(ConfigNode::attributeName(nullptr), nullptr);
  EXPECT_STREQ(ConfigNode::attributeString(str), "hello");
  EXPECT_EQ(ConfigNode::attributeString(i32), nullptr);
  EXPECT_EQ(ConfigNode::attributeInt(i32), -5);
  // An int64 row is not cut to 32 bits. The low half of 0x123456789 would be 591751049, but the
  // accessor answers -1, as attributeInt64 does for a str row. Since -1 is also a possible value,
  // the result alone cannot tell the two apart.
  EXPECT_EQ(ConfigNode::attributeInt(i64), -1);
  EXPECT_EQ(ConfigNode::attributeInt64(i64), INT64_C(0x123456789));
  EXPECT_EQ(ConfigNode::attributeInt64(i32), -5);
  EXPECT_EQ(ConfigNode::attributeInt64(str), -1);
  EXPECT_EQ(join(ConfigNode::attributeIntList(il)), "1,2");
  EXPECT_EQ(ConfigNode::attributeIntList(str), nullptr);
}

TEST(ConfigAttribute, KindNames) {
  EXPECT_STREQ(ConfigNode::kindName(Kind::Str), "str");
  EXPECT_STREQ(ConfigNode::kindName(Kind::Int32), "int32");
  EXPECT_STREQ(ConfigNode::kindName(Kind::StrList), "str_list");
  EXPECT_STREQ(ConfigNode::kindName(Kind::Int32List), "int32_list");
  EXPECT_STREQ(ConfigNode::kindName(Kind::Int64), "int64");
  // A number outside the five named kinds gives an empty name, not null, so it can still be
  // compared as text.
  EXPECT_STREQ(ConfigNode::kindName(static_cast<Kind>(5)), "");
}

TEST(ConfigAttribute, StringArraysOfStrAndStrListRows) {
  Sample s;
  // Starts at a value no call should return, so the check proves that the count was written.
  int32_t count = -1;
  ConfigAttribute *str = s.n->findAttribute("s");
  // With false the array is new but its entries point at the row's own text, so the caller frees
  // the array alone. The entry after the last is null, which lets a reader walk it without the
  // count.
  char **shared = ConfigNode::attributeStringArray(str, false, &count);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(shared[0], str->value.text);
  EXPECT_EQ(shared[1], nullptr);
  gen_free(shared);

  // With true each text is a copy owned by the caller. The texts have to be freed before the
  // array, which holds the only pointers to them.
  char **copied = ConfigNode::attributeStringArray(s.n->findAttribute("sl"), true, &count);
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(copied[0], "a");
  EXPECT_STREQ(copied[1], "b");
  EXPECT_EQ(copied[2], nullptr);
  EXPECT_NE(copied[0], s.n->lookupStringListAttr("sl")->text);
  gen_free(copied[0]);
  gen_free(copied[1]);
  gen_free(copied);

  // An empty str_list, another kind and no row give nothing.
  s.n->setStringListAttrItems("sl", nullptr);
  // Set back before each call, because the value left by the previous one could hide a count that
  // is not written.
  count = -1;
  EXPECT_EQ(ConfigNode::attributeStringArray(s.n->findAttribute("sl"), false, &count), nullptr);
  EXPECT_EQ(count, 0);
  count = -1;
  EXPECT_EQ(ConfigNode::attributeStringArray(s.n->findAttribute("i"), true, &count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ConfigNode::attributeStringArray(nullptr, true, &count), nullptr);
}

TEST(ConfigAttribute, QuotedAndEscapedStringsAreNewCopies) {
  ConfigNode node("n");
  // Quoting puts a backslash before the quote and the backslash and adds outer quotes, so the five
  // characters a"b\c become the nine of "a\"b\\c". Escaping turns a newline into a backslash and
  // an n, and adds no outer quotes.
  node.addStringAttr("q", "a\"b\\c");
  node.addStringAttr("e", "x\ny\t");
  char *quoted = node.getQuotedStringAttr("q", nullptr);
  EXPECT_STREQ(quoted, "\"a\\\"b\\\\c\"");
  gen_free(quoted);
  char *escaped = node.getEscapedStringAttr("e", nullptr);
  EXPECT_STREQ(escaped, "x\\ny\\t");
  gen_free(escaped);
  MessageCapture capture;
  // The default goes through the same quoting as a stored text and is a new copy too, so the
  // caller frees the result in either case.
  char *fallback = node.getQuotedStringAttr("none", "d");
  EXPECT_STREQ(fallback, "\"d\"");
  gen_free(fallback);
  // A null default stays null, so there is nothing to free here.
  EXPECT_EQ(node.getEscapedStringAttr("none", nullptr), nullptr);
  EXPECT_EQ(capture.take().size(), 2u);
}

TEST(ConfigAttribute, FilenameCheckWarnsOnADriveLetterWithoutSeparator) {
  // The warning needs a letter, a colon and then something other than a slash or backslash. The
  // end of the text counts as such, so "z:" warns, while "1:dir" has no drive letter and passes.
  struct {
    const char *text;
    bool warns;
  } cases[] = {
      {"C:dir\\file", true}, {"z:", true},   {"C:/dir", false}, {"C:\\dir", false},
      {"1:dir", false},      {"dir", false}, {"", false},       {nullptr, false},
  };
  for (auto &t : cases) {
    MessageCapture capture;
    // Both sides are plain pointers, so this compares addresses: the text comes back as the same
    // pointer, null included, whether or not it warned.
    EXPECT_EQ(ConfigNode::checkFilename("file", t.text), t.text);
    std::vector<std::string> expected;
    if (t.warns)
      expected.push_back(std::string("W:filename attribute \"file\" appears to not have been backslashed \"") + t.text +
                         "\"");
    EXPECT_EQ(capture.take(), expected) << show(t.text);
  }
  // The getters check their result, the default included.
  ConfigNode node("n");
  node.addStringAttr("path", "D:tools");
  MessageCapture capture;
  EXPECT_STREQ(node.getFilenameAttr("path", nullptr), "D:tools");
  // The missing row itself is not reported by the lookup form; the one message it leaves is about
  // the form of the default.
  EXPECT_STREQ(node.lookupFilenameAttr("none", "E:x"), "E:x");
  EXPECT_EQ(capture.take(), std::vector<std::string>({
                                "W:filename attribute \"path\" appears to not have been backslashed \"D:tools\"",
                                "W:filename attribute \"none\" appears to not have been backslashed \"E:x\"",
                            }));
}

// ---------------------------------------------------------------------------
// Setters

struct SetterCase {
  const char *what;
  // The name is a parameter so that one entry can run against an existing row and an absent one.
  // The result says whether a row of that name was already there.
  std::function<bool(ConfigNode *, const char *)> call;
  std::string result;
};

TEST(ConfigAttribute, SettersReplaceTheFirstRowOrAppendOne) {
  // The tail is defined before the head that points to it. Both are static because lambdas without
  // captures can use only objects of static storage.
  static const ConfigStringItem q{nullptr, const_cast<char *>("q")};
  static const ConfigStringItem p{const_cast<ConfigStringItem *>(&q), const_cast<char *>("p")};
  static const ConfigIntItem four{nullptr, 4};
  static const ConfigIntItem three{const_cast<ConfigIntItem *>(&four), 3};
  const SetterCase cases[] = {
      {"setStringAttr", [](ConfigNode *n, const char *a) { return n->setStringAttr(a, "t"); }, "str:t"},
      {"setIntAttr", [](ConfigNode *n, const char *a) { return n->setIntAttr(a, 7); }, "int32:7"},
      {"setInt64Attr", [](ConfigNode *n, const char *a) { return n->setInt64Attr(a, INT64_C(1) << 40); },
       "int64:1099511627776"},
      {"setStringListAttr", [](ConfigNode *n, const char *a) { return n->setStringListAttr(a, "t"); }, "str_list:{t}"},
      {"setIntListAttr", [](ConfigNode *n, const char *a) { return n->setIntListAttr(a, 7); }, "int32_list:{7}"},
      {"appendStringAttr", [](ConfigNode *n, const char *a) { return n->appendStringAttr(a, "t"); }, "str:t"},
      {"appendStringListAttr", [](ConfigNode *n, const char *a) { return n->appendStringListAttr(a, "t"); },
       "str_list:{t}"},
      {"appendIntListAttr", [](ConfigNode *n, const char *a) { return n->appendIntListAttr(a, 7); }, "int32_list:{7}"},
      {"setStringListAttrItems", [](ConfigNode *n, const char *a) { return n->setStringListAttrItems(a, &p); },
       "str_list:{p,q}"},
      {"setIntListAttrItems", [](ConfigNode *n, const char *a) { return n->setIntListAttrItems(a, &three); },
       "int32_list:{3,4}"},
  };
  for (const SetterCase &t : cases) {
    ConfigNode node("n");
    // Two rows share the name and differ in value, so the later checks can tell that the first was
    // replaced and that the second still holds 6.
    node.addInt64Attr("x", 5);
    node.addInt64Attr("x", 6);
    // An existing row of another kind takes the new kind and value.
    EXPECT_TRUE(t.call(&node, "x")) << t.what;
    // The count stays at two, so the new value went into the existing row. The append forms do
    // this as well: an int64 row given the text "t" becomes "str:t" and nothing of the 5 remains.
    EXPECT_EQ(node.attributeCount(), 2u) << t.what;
    EXPECT_EQ(rowValue(node.firstAttribute()), t.result) << t.what;
    EXPECT_EQ(rowValue(lastRow(&node)), "int64:6") << t.what;
    // An absent name: a new row at the end.
    EXPECT_FALSE(t.call(&node, "new")) << t.what;
    EXPECT_EQ(node.attributeCount(), 3u) << t.what;
    EXPECT_STREQ(ConfigNode::attributeName(lastRow(&node)), "new") << t.what;
    EXPECT_EQ(rowValue(lastRow(&node)), t.result) << t.what;
  }
}

TEST(ConfigAttribute, AddAlwaysAppendsAndLookupsFindTheFirst) {
  ConfigNode node("n");
  char name[] = "x";
  char text[] = "one";
  node.addIntAttr(name, 0);
  node.addIntAttr(name, 1);
  node.addStringAttr(name, text);
  // Changing both buffers after the adds shows that the rows hold their own copies: "x" is still
  // found, "y" is not, and the text still reads "one".
  name[0] = 'y';
  text[0] = 'X';
  EXPECT_EQ(node.attributeCount(), 3u);
  // The first row holds 0 and the default is -1, so a stored zero is not taken for an absent row.
  EXPECT_EQ(node.lookupIntAttr("x", -1), 0);
  EXPECT_EQ(rowValue(lastRow(&node)), "str:one");
  EXPECT_EQ(node.findAttribute("y"), nullptr);
}

TEST(ConfigAttribute, AppendsExtendRowsOfTheirKind) {
  ConfigNode node("n");
  node.addStringAttr("s", "a");
  EXPECT_TRUE(node.appendStringAttr("s", "b"));
  // Appending null counts as success, since the row exists, and leaves the text as it was.
  EXPECT_TRUE(node.appendStringAttr("s", nullptr));
  EXPECT_STREQ(node.lookupStringAttr("s", nullptr), "ab");
  node.addStringAttr("nul", nullptr);
  EXPECT_TRUE(node.appendStringAttr("nul", "x"));
  EXPECT_STREQ(node.lookupStringAttr("nul", nullptr), "x");
  // Appending a text of the row itself.
  EXPECT_TRUE(node.appendStringAttr("s", node.lookupStringAttr("s", nullptr)));
  // The argument was the row's own storage, so the append has to finish reading it before that
  // storage is released or moved. "ab" followed by itself gives "abab".
  EXPECT_STREQ(node.lookupStringAttr("s", nullptr), "abab");

  node.addStringListAttr("sl", "a");
  for (const char *t : {"b", "c"}) EXPECT_TRUE(node.appendStringListAttr("sl", t));
  EXPECT_EQ(join(node.lookupStringListAttr("sl")), "a,b,c");
  node.addIntListAttr("il", 1);
  for (int v : {2, 3}) EXPECT_TRUE(node.appendIntListAttr("il", v));
  EXPECT_EQ(join(node.lookupIntListAttr("il")), "1,2,3");
  // Appending an element of the list to itself.
  EXPECT_TRUE(node.appendStringListAttr("sl", node.lookupStringListAttr("sl")->text));
  EXPECT_EQ(join(node.lookupStringListAttr("sl")), "a,b,c,a");
  // A str text appended to a str_list row turns it into a str row.
  EXPECT_TRUE(node.appendStringAttr("sl", node.lookupStringListAttr("sl")->text));
  // The argument was the first element of the list that the call replaces, so its text must be
  // taken over before the list goes. The elements after it are dropped.
  EXPECT_EQ(rowValue(node.findAttribute("sl")), "str:a");
}

TEST(ConfigAttribute, ItemSettersWithAnEmptyChainClearTheRowAndKeepItsKind) {
  ConfigNode node("n");
  node.addIntAttr("i", 9);
  node.addStringAttr("s", "text");
  node.addStringListAttr("sl", "a");
  node.addIntListAttr("il", 1);
  // True here means that the row was found. An empty chain does not turn an int32 row into a
  // str_list; it only resets the value, so 9 becomes 0.
  EXPECT_TRUE(node.setStringListAttrItems("i", nullptr));
  EXPECT_TRUE(node.setStringListAttrItems("s", nullptr));
  EXPECT_TRUE(node.setStringListAttrItems("sl", nullptr));
  EXPECT_TRUE(node.setIntListAttrItems("il", nullptr));
  EXPECT_EQ(rowValue(node.findAttribute("i")), "int32:0");
  EXPECT_EQ(rowValue(node.findAttribute("s")), "str:<null>");
  EXPECT_EQ(rowValue(node.findAttribute("sl")), "str_list:{}");
  EXPECT_EQ(rowValue(node.findAttribute("il")), "int32_list:{}");
  // A cleared list takes appends from its start.
  EXPECT_TRUE(node.appendStringListAttr("sl", "z"));
  // The row also remembers where its list ends. Clearing has to reset that too, or this append
  // would link to an item that is gone.
  EXPECT_TRUE(node.appendIntListAttr("il", 8));
  EXPECT_EQ(rowValue(node.findAttribute("sl")), "str_list:{z}");
  EXPECT_EQ(rowValue(node.findAttribute("il")), "int32_list:{8}");
  // No row and an empty chain: nothing.
  EXPECT_FALSE(node.setStringListAttrItems("none", nullptr));
  EXPECT_FALSE(node.setIntListAttrItems("none", nullptr));
  // The count is still that of the four rows added at the start. With an empty chain the item
  // setters create no row, unlike the same call with items.
  EXPECT_EQ(node.attributeCount(), 4u);
}

TEST(ConfigAttribute, ItemSettersCopyTheChainAndKeepTheListEnd) {
  ConfigNode node("n");
  node.addStringListAttr("sl", "a");
  node.appendStringListAttr("sl", "b");
  node.addIntListAttr("il", 1);
  node.appendIntListAttr("il", 2);
  ConfigNode other("o");
  // False because the other node had no such row yet; the row is still created and filled from the
  // chain.
  EXPECT_FALSE(other.setStringListAttrItems("sl", node.lookupStringListAttr("sl")));
  EXPECT_FALSE(other.setIntListAttrItems("il", node.lookupIntListAttr("il")));
  EXPECT_NE(other.lookupStringListAttr("sl")->text, node.lookupStringListAttr("sl")->text);
  // An append straight after the copy shows that the end of the list was set to the last copied
  // item. If it pointed into the source, the source would grow, which the check on node below
  // rules out.
  EXPECT_TRUE(other.appendStringListAttr("sl", "c"));
  EXPECT_TRUE(other.appendIntListAttr("il", 3));
  EXPECT_EQ(join(other.lookupStringListAttr("sl")), "a,b,c");
  EXPECT_EQ(join(other.lookupIntListAttr("il")), "1,2,3");
  EXPECT_EQ(join(node.lookupStringListAttr("sl")), "a,b");

  // The row's own chain, or its tail, sets the row to that chain.
  EXPECT_TRUE(node.setStringListAttrItems("sl", node.lookupStringListAttr("sl")));
  EXPECT_EQ(join(node.lookupStringListAttr("sl")), "a,b");
  // The argument is the tail of the very chain being replaced. It has to be copied before the old
  // items are freed; from 1,2 the tail leaves 2, and the next append continues after it.
  EXPECT_TRUE(node.setIntListAttrItems("il", node.lookupIntListAttr("il")->next));
  EXPECT_EQ(join(node.lookupIntListAttr("il")), "2");
  EXPECT_TRUE(node.appendIntListAttr("il", 5));
  EXPECT_EQ(join(node.lookupIntListAttr("il")), "2,5");
}

// ---------------------------------------------------------------------------
// Rows

TEST(ConfigAttribute, FindAttributeIsByteExactAndFindsTheFirst) {
  ConfigNode node("n");
  node.addIntAttr("Name", 1);
  node.addIntAttr("name", 2);
  node.addIntAttr("name", 3);
  // A row with an empty name can be added, but it cannot be found by that name: an empty name and
  // a null one both find nothing.
  node.addIntAttr("", 4);
  EXPECT_EQ(node.lookupIntAttr("Name", 0), 1);
  EXPECT_EQ(node.lookupIntAttr("name", 0), 2);
  EXPECT_EQ(node.findAttribute("NAME"), nullptr);
  EXPECT_EQ(node.findAttribute(""), nullptr);
  EXPECT_EQ(node.findAttribute(nullptr), nullptr);
  EXPECT_TRUE(node.hasAttribute("name"));
  // The whole name has to match; a leading part of it is not enough.
  EXPECT_FALSE(node.hasAttribute("nam"));
}

TEST(ConfigAttribute, RemoveAttributeMovesLaterRowsDown) {
  ConfigNode node("n");
  node.addIntAttr("a", 1);
  node.addIntAttr("b", 2);
  node.addIntAttr("a", 3);
  node.addStringListAttr("c", "x");
  // Only the first of the two rows named "a" goes. The one holding 3 stays and keeps its place
  // after "b", as the walk below shows.
  EXPECT_TRUE(node.removeAttribute("a"));
  EXPECT_EQ(node.attributeCount(), 3u);
  std::vector<std::string> rows;
  for (ConfigAttribute *r = node.firstAttribute(); r; r = node.nextAttribute(r))
    rows.push_back(std::string(r->name) + "=" + rowValue(r));
  EXPECT_EQ(rows, std::vector<std::string>({"b=int32:2", "a=int32:3", "c=str_list:{x}"}));
  EXPECT_FALSE(node.removeAttribute("zz"));
  EXPECT_TRUE(node.removeAttribute("c"));
  EXPECT_TRUE(node.removeAttribute("a"));
  // This takes the last row, after which firstAttribute gives null.
  EXPECT_TRUE(node.removeAttribute("b"));
  EXPECT_EQ(node.attributeCount(), 0u);
  EXPECT_EQ(node.firstAttribute(), nullptr);
  // Rows grow again after the array went.
  node.addIntAttr("d", 4);
  EXPECT_EQ(node.lookupIntAttr("d", 0), 4);
}

TEST(ConfigAttribute, IterationEndsAfterTheLastRow) {
  ConfigNode node("n");
  EXPECT_EQ(node.nextAttribute(nullptr), nullptr);
  node.addIntAttr("a", 1);
  node.addIntAttr("b", 2);
  // Taken after both adds, since adding "b" could have made an earlier pointer to the first row
  // stale.
  ConfigAttribute *first = node.firstAttribute();
  ConfigAttribute *second = node.nextAttribute(first);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->name, "b");
  EXPECT_EQ(node.nextAttribute(second), nullptr);
  ConfigNode other("o");
  // A row of another node is not followed. This node has no rows, so there is none to go on to.
  EXPECT_EQ(other.nextAttribute(first), nullptr);
}

// ---------------------------------------------------------------------------
// Path getters

TEST(ConfigAttribute, PathGettersWalkDownAndStaySilentForMissingChildren) {
  ConfigDatabase db("d", nullptr, false);
  ConfigNode *a = db.addChild("a");
  a->addStringAttr("s", "top");
  a->addIntAttr("i", 3);
  a->addIntAttr("flag", 1);
  // This is minus 2 to the 32nd, whose low 32 bits are all zero. Cut to 32 bits it would read 0
  // and fail the check below.
  a->addInt64Attr("l", INT64_C(-4294967296));
  ConfigNode *b = a->addChild("b");
  b->addStringAttr("s", "inner");
  b->addIntAttr("i", -3);

  MessageCapture capture;
  EXPECT_STREQ(db.getChildStringAttr("a", "s", nullptr), "top");
  // One more name before the attribute means one more level down. Both nodes have an "s", so the
  // text shows which of them was reached.
  EXPECT_STREQ(db.getChildStringAttr("a", "b", "s", nullptr), "inner");
  // The row is an int32, so the string lookup gives its default. Being a lookup it says nothing,
  // which the empty capture below relies on.
  EXPECT_STREQ(db.lookupChildStringAttr("a", "i", "d"), "d");
  EXPECT_EQ(db.getChildIntAttr("a", "i", 0), 3);
  EXPECT_EQ(db.getChildIntAttr("a", "b", "i", 0), -3);
  EXPECT_EQ(db.lookupChildIntAttr("a", "s", 9), 9);
  EXPECT_EQ(db.getChildInt64Attr("a", "l", 0), INT64_C(-4294967296));
  EXPECT_EQ(db.getChildInt64Attr("a", "b", "i", 0), -3);  // sign-extended
  EXPECT_EQ(db.lookupChildInt64Attr("a", "i", 0), 3);
  EXPECT_TRUE(db.lookupChildBoolAttr("a", "flag", false));
  EXPECT_TRUE(capture.take().empty());

  // A missing child: the default and no message.
  EXPECT_STREQ(db.getChildStringAttr("x", "s", "d"), "d");
  EXPECT_STREQ(db.getChildStringAttr("a", "x", "s", "d"), "d");
  // Even the get forms are silent when a child on the path is absent: with no node to ask, no
  // required attribute is looked for.
  EXPECT_EQ(db.getChildIntAttr("x", "i", 7), 7);
  EXPECT_EQ(db.getChildIntAttr("x", "b", "i", 7), 7);
  EXPECT_EQ(db.getChildInt64Attr("x", "l", 7), 7);
  EXPECT_EQ(db.getChildInt64Attr("a", "x", "l", 7), 7);
  EXPECT_EQ(db.lookupChildIntAttr("x", "i", 7), 7);
  EXPECT_FALSE(db.lookupChildBoolAttr("x", "flag", false));
  EXPECT_TRUE(capture.take().empty());

  // A missing attribute of a present child is reported with its path.
  EXPECT_EQ(db.getChildIntAttr("a", "b", "none", 5), 5);
  // The path joins the child names with a dot and leaves out the database's own name. No file was
  // read here, so no file name and colon come before it.
  EXPECT_EQ(capture.take(), std::vector<std::string>({missing("a.b", "int32", "none")}));
}

}  // namespace
