// Object-database text format, reading: statements and dotted paths, blocks,
// strings, scalars and lists, "+=", the parse errors with their messages,
// files read into a child node, failed includes, merged files and the
// options.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shared/libcxxutil/macrotable.h"
#include "shared/libcxxutil/stringlist.h"
#include "shared/libcxxutil/ut_configdatabase.h"
#include "shared/libcxxutil/ut_confighooks.h"
#include "support/message_capture.h"
#include "support/test_support.h"

namespace {

using testsupport::MessageCapture;
using testsupport::TempDir;
using Strings = std::vector<std::string>;

// One database and a scratch directory for the files it reads.
class ConfigParse : public ::testing::Test {
 protected:
  // Writes the text as t.odb and reads it into the database.
  bool parse(const std::string &text) {
    // Each call overwrites the same file and changes path_, so at() and atEnd() refer to the text
    // parsed last. The database is not reset: a second call would add to what the first one read.
    path_ = dir_.write("t.odb", text);
    return db_.parseConfigFile(path_.c_str());
  }
  std::string at(int line) const { return "\"" + path_ + "\", line " + std::to_string(line); }
  std::string atEnd() const { return "\"" + path_ + "\", At end of source"; }
  // The complete captured text of one parse error. An empty message still leaves the colon and the
  // space after "parse error", which is what errors without a text of their own look like.
  std::string parseError(const std::string &where, const std::string &message) const {
    return "E:" + where + ": parse error: " + message;
  }

  // Declared before the database, so it is constructed first and destroyed after it.
  TempDir dir_;
  ConfigDatabase db_{"test", nullptr, false};
  std::string path_;
};

// A null list gives an empty vector, so a missing attribute fails a comparison instead of crashing
// the test.
Strings listOf(const ConfigStringItem *item) {
  Strings out;
  for (; item; item = item->next) out.push_back(item->text ? item->text : "<null>");
  return out;
}

std::vector<int32_t> listOf(const ConfigIntItem *item) {
  std::vector<int32_t> out;
  for (; item; item = item->next) out.push_back(item->value);
  return out;
}

// The files in the order they were listed, which for includes puts the including file first.
Strings filesOf(const ConfigDatabase &db) {
  Strings out;
  for (StringListNode *n = db.filesRead()->head; n; n = n->next) out.push_back(n->text.c_str());
  return out;
}

// A dotted path changes the current node until the line ends, not merely for its own statement.
// After "a.b.c = 5" the ";" stays in b, so d lands there too; the newline goes back to the root,
// where e is stored.
TEST_F(ConfigParse, DottedPathLastsUntilTheEndOfItsLine) {
  MessageCapture capture;
  ASSERT_TRUE(parse("a.b.c = 5; d = 6\ne = 7\n"));
  ConfigNode *b = db_.findChild("a", "b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->lookupIntAttr("c", 0), 5);
  EXPECT_EQ(b->lookupIntAttr("d", 0), 6);
  EXPECT_FALSE(b->hasAttribute("e"));
  EXPECT_EQ(db_.lookupIntAttr("e", 0), 7);
  EXPECT_EQ(db_.findChild("a")->attributeCount(), 0u);
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_FALSE(db_.hadErrors());
}

TEST_F(ConfigParse, ClosingBraceReturnsToTheBlockThatHoldsTheNode) {
  // When the first "}" arrives, the path has moved the current node down to b. The brace has to
  // leave both b and the block a; stepping up a single level would put y into a.
  ASSERT_TRUE(parse("a { b.x = 1 }\ny = 2\nc { d { } z = 3 }\ne { ignored }\nw = 4\n"));
  EXPECT_EQ(db_.findChild("a", "b")->lookupIntAttr("x", 0), 1);
  EXPECT_EQ(db_.lookupIntAttr("y", 0), 2);
  EXPECT_FALSE(db_.findChild("a")->hasAttribute("y"));
  // After the inner block the outer one is current again.
  EXPECT_EQ(db_.findChild("c")->lookupIntAttr("z", 0), 3);
  EXPECT_EQ(db_.findChild("c")->childCount(false), 1);
  // A name before a closing brace plays no part.
  EXPECT_EQ(db_.findChild("e")->childCount(false), 0);
  EXPECT_EQ(db_.findChild("e")->attributeCount(), 0u);
  EXPECT_EQ(db_.lookupIntAttr("w", 0), 4);
  // Every block is closed again.
  EXPECT_EQ(db_.findChild("a")->flags() & ConfigNode::kOpenBlock, 0);
  // The flag marks a node whose block is still being read, so one left set would make a later "}"
  // close the wrong thing.
  EXPECT_EQ(db_.findChild("c", "d")->flags() & ConfigNode::kOpenBlock, 0);
}

// A newline is accepted after "=", before a comma in a list and inside a block. After the "}" on
// its own line, "; r = 2" is an ordinary statement again and belongs to the root.
TEST_F(ConfigParse, BlocksAndValuesMayCrossLinesAndStatementsShareThem) {
  // Long, and followed by a blank line before its value, so a name kept as a pointer into the line
  // buffer would no longer be intact when the value is stored.
  const std::string longName(300, 'n');
  ASSERT_TRUE(parse("x =\n   5\ns =\n\"text\"\n" + longName + " =\n\n  \"far\"\nl = { \"a\"\n , \"b\"\n }\n" +
                    "blk {\n q = 1 } ; r = 2\n"));
  EXPECT_EQ(db_.lookupIntAttr("x", 0), 5);
  EXPECT_STREQ(db_.lookupStringAttr("s", nullptr), "text");
  // The name outlives the line it stood on.
  EXPECT_STREQ(db_.lookupStringAttr(longName.c_str(), nullptr), "far");
  EXPECT_EQ(listOf(db_.lookupStringListAttr("l")), (Strings{"a", "b"}));
  EXPECT_EQ(db_.lookupIntAttr("r", 0), 2);
}

TEST_F(ConfigParse, NameBeforeAnOpeningBraceOnTheNextLineIsAnError) {
  MessageCapture capture;
  EXPECT_FALSE(parse("blk\n{ q = 1 }\n"));
  EXPECT_EQ(capture.take(), Strings{parseError(at(1), "unexpected end of line")});
}

// Quotes switch off the path meaning of the dot, so "x.y" is one child and no child "x" appears.
// Escapes in quoted names are resolved as in values, which turns q\"r into q"r.
TEST_F(ConfigParse, QuotedNamesAreUnquoted) {
  ASSERT_TRUE(parse("\"a b\" = 1\n\"x.y\" { \"q\\\"r\" = \"v\" }\n"));
  EXPECT_EQ(db_.lookupIntAttr("a b", 0), 1);
  ConfigNode *xy = db_.findChild("x.y");
  ASSERT_NE(xy, nullptr);
  EXPECT_STREQ(xy->lookupStringAttr("q\"r", nullptr), "v");
  EXPECT_EQ(db_.findChild("x"), nullptr);
}

TEST_F(ConfigParse, QuotedEmptyNameIsAnEmptyAttributeName) {
  MessageCapture capture;
  EXPECT_FALSE(parse("ok = 1\n\"\" = 2\n"));
  // The name is rejected, but the first statement has already been stored and stays.
  EXPECT_EQ(capture.take(), Strings{parseError(at(2), "empty attribute name")});
  EXPECT_EQ(db_.lookupIntAttr("ok", 0), 1);
}

TEST_F(ConfigParse, StringsResolveTheirEscapes) {
  // The doubled backslashes belong to the C++ literal; the file holds single ones. Hexadecimal 41
  // and octal 101 are both 65, hence "AA".
  ASSERT_TRUE(parse("s = \"tab\\there \\\"q\\\" \\'s\\' back\\\\slash \\x41\\101 nl\\n \\$ end\"\n"));
  EXPECT_STREQ(db_.lookupStringAttr("s", nullptr), "tab\there \"q\" 's' back\\slash AA nl\n $ end");
}

TEST_F(ConfigParse, CommentEndingInABackslashSwallowsTheNextLine) {
  // The backslash joins the lines before the comment is cut off, so the
  // statement on the next line is part of the comment.
  ASSERT_TRUE(parse("a = 1 # note \\\nb = 2\nc = 3\n"));
  EXPECT_EQ(db_.lookupIntAttr("a", 0), 1);
  EXPECT_FALSE(db_.hasAttribute("b"));
  EXPECT_EQ(db_.lookupIntAttr("c", 0), 3);
}

// Expansion comes before the value is interpreted, so ${X} becomes the number 42 and not a string.
// Inside quotes both forms, $W and ${X}, are replaced, while \$ leaves a plain dollar and the
// braces after it untouched.
TEST_F(ConfigParse, MacrosExpandInValuesAndEscapedDollarStays) {
  db_.defineMacro("X", "42");
  db_.defineMacro("W", "word");
  ASSERT_TRUE(parse("n = ${X}\ns = \"$W and ${X} and \\${X}\"\n"));
  EXPECT_EQ(db_.lookupIntAttr("n", 0), 42);
  EXPECT_STREQ(db_.lookupStringAttr("s", nullptr), "word and 42 and ${X}");
}

// value is held in 64 bits for both kinds, and kind tells how the row must have been stored.
struct ScalarCase {
  const char *text;
  bool sizeSuffixes;
  ConfigAttributeKind kind;
  int64_t value;
};

// Words are matched without regard to case, and "yesterday" passes as true. A number that fits 32
// unsigned bits is stored as Int32 with its bits kept, so 4294967295 reads back as -1. Suffixes
// count only when switched on: 10KB is 10 or 10 * 1024 = 10240, and 4194304K is 2^32 and needs
// Int64. For negated numbers the range is judged with the sign, so -2147483648 is Int32 and
// -2147483649 is Int64.
TEST_F(ConfigParse, ScalarsAreBooleanWordsOrNumbersOfTheNarrowestKind) {
  const ScalarCase cases[] = {
      {"yesterday", false, ConfigAttributeKind::Int32, 1},
      {"OFFLINE", false, ConfigAttributeKind::Int32, 0},
      {"On", false, ConfigAttributeKind::Int32, 1},
      {"none", false, ConfigAttributeKind::Int32, 0},
      {"TRUE", false, ConfigAttributeKind::Int32, 1},
      {"false", false, ConfigAttributeKind::Int32, 0},
      {"0x1F", false, ConfigAttributeKind::Int32, 31},
      {"010", false, ConfigAttributeKind::Int32, 8},
      {"2147483648", false, ConfigAttributeKind::Int32, INT32_MIN},
      {"4294967295", false, ConfigAttributeKind::Int32, -1},
      {"4294967296", false, ConfigAttributeKind::Int64, 4294967296LL},
      {"0x100000000", false, ConfigAttributeKind::Int64, 4294967296LL},
      {"10KB", false, ConfigAttributeKind::Int32, 10},
      {"10KB", true, ConfigAttributeKind::Int32, 10240},
      {"2m", true, ConfigAttributeKind::Int32, 2097152},
      {"4194304K", true, ConfigAttributeKind::Int64, 4294967296LL},
      {"- 5", false, ConfigAttributeKind::Int32, -5},
      {"-5", false, ConfigAttributeKind::Int32, -5},
      {"- 2147483648", false, ConfigAttributeKind::Int32, INT32_MIN},
      // Negated numbers beyond the 32-bit range keep their value.
      {"- 2147483649", false, ConfigAttributeKind::Int64, -2147483649LL},
      {"- 4294967295", false, ConfigAttributeKind::Int64, -4294967295LL},
      {"- 4294967296", false, ConfigAttributeKind::Int64, -4294967296LL},
      {"- 0x8000000000000000", false, ConfigAttributeKind::Int64, INT64_MIN},
  };
  for (const ScalarCase &c : cases) {
    SCOPED_TRACE(c.text);
    // A separate database per case, as the suffix option, the row "x" and the error state would
    // otherwise carry over.
    ConfigDatabase db("d", nullptr, false);
    db.setSizeSuffixes(c.sizeSuffixes);
    TempDir dir;
    std::string path = dir.write("s.odb", std::string("x = ") + c.text + "\n");
    MessageCapture capture;
    ASSERT_TRUE(db.parseConfigFile(path.c_str()));
    EXPECT_TRUE(capture.messages().empty());
    ConfigAttribute *row = db.findAttribute("x");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->kind, c.kind);
    // attributeInt64 also reads Int32 rows and widens them with their sign, so one expectation
    // serves both kinds.
    EXPECT_EQ(ConfigNode::attributeInt64(row), c.value);
  }
}

TEST_F(ConfigParse, AppendAddsIntegerRowsAndExtendsStringsAndLists) {
  // Has to be set before parsing; without it the line "i = { 1, - 2 }" would be an error.
  db_.setIntegerLists(true);
  ASSERT_TRUE(
      parse("x = 0\nx += 1\nx += 1\ns = \"a\"\ns += \"b\"\nl = { \"p\" }\nl += { \"q\", \"r\" }\n"
            "i = { 1, - 2 }\ni += { 3 }\nw = 5\nw += 4294967296\n"));
  // For integers "+=" adds a row, even when the value is already there: 0, 1, 1 makes three rows.
  // Lookups return the first, so x still reads 0.
  int rows = 0;
  for (ConfigAttribute *row = db_.firstAttribute(); row; row = db_.nextAttribute(row))
    if (std::string(row->name) == "x") ++rows;
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(db_.lookupIntAttr("x", -1), 0);
  EXPECT_STREQ(db_.lookupStringAttr("s", nullptr), "ab");
  EXPECT_EQ(listOf(db_.lookupStringListAttr("l")), (Strings{"p", "q", "r"}));
  EXPECT_EQ(listOf(db_.lookupIntListAttr("i")), (std::vector<int32_t>{1, -2, 3}));
  // Rows of one name may differ in kind. The appended 4294967296 is a second row behind the 5, and
  // the lookup still finds the 5.
  EXPECT_EQ(db_.lookupInt64Attr("w", 0), 5);
}

TEST_F(ConfigParse, EqualsReplacesTheValueAndItsKind) {
  ASSERT_TRUE(parse("v = 1\nv = \"text\"\nv = { \"a\" }\nv = 4294967296\n"));
  // Four assignments of different kinds leave one row, the last, so no value of an earlier kind
  // can be found by mistake.
  EXPECT_EQ(db_.attributeCount(), 1u);
  EXPECT_EQ(db_.lookupInt64Attr("v", 0), 4294967296LL);
}

TEST_F(ConfigParse, IntegerListsNeedTheirOption) {
  {
    // The inner scope ends this capture before the second half of the test parses a file that
    // should succeed.
    MessageCapture capture;
    EXPECT_FALSE(parse("x = { 1, 2 }\n"));
    EXPECT_EQ(capture.take(), Strings{parseError(at(1), "expected a string")});
  }
  ConfigDatabase db("d", nullptr, false);
  db.setIntegerLists(true);
  // List elements are 32 bits wide: 4294967295 is first cut to -1 and then negated to 1, whereas
  // the same text as a scalar would become an Int64. A newline is accepted here before a comma and
  // after a minus sign. The option allows both kinds of list, and the string in y still gives a
  // string list.
  std::string path = dir_.write("i.odb", "x = { 1, -2\n, 0x10, -\n 4294967295 }\ny = { \"s\" }\n");
  ASSERT_TRUE(db.parseConfigFile(path.c_str()));
  EXPECT_EQ(listOf(db.lookupIntListAttr("x")), (std::vector<int32_t>{1, -2, 16, 1}));
  EXPECT_EQ(listOf(db.lookupStringListAttr("y")), Strings{"s"});
}

struct ErrorCase {
  const char *text;
  bool integerLists;
  int line;  // 0: at end of source
  // Empty for errors that are reported without a text; only the place is then named.
  const char *message;
};

// Newlines inside lists depend on position: after "{" or a comma they are errors, but after an
// element reading goes on, so { "a" without its brace fails at the end of the source. "x =" also
// reads on past its newline and fails there. With integer lists on, the first element decides the
// kind, which is why a wrong later element gets "expected an integer".
TEST_F(ConfigParse, ParseErrorsNameTheirPlaceAndStopTheFile) {
  const ErrorCase cases[] = {
      {"}\n", false, 1, "unexpected '}'"},
      {"a {\n  x = 1\n", false, 0, "expected '}'"},
      {"x == 5\n", false, 1, ""},
      {"x *= 5\n", false, 1, "unknown operator sequence \"*=\" "},
      // A one-character operator is named alone.
      {"x ! 5\n", false, 1, "unknown operator sequence \"!\" "},
      {"x + 5\n", false, 1, "unknown operator sequence \"+\" "},
      {"x\ny = 1\n", false, 1, "unexpected end of line"},
      {"= 5\n", false, 1, "empty attribute name"},
      {"x =\n", false, 0, "empty attribute value"},
      {"x = falsehood\n", false, 1, ""},
      {"x = ;\n", false, 1, ""},
      {"x = -\n5\n", false, 1, "unexpected end of line"},
      {"x = {\n\"a\" }\n", false, 1, "unexpected end of line"},
      {"x = { \"a\",\n\"b\" }\n", false, 1, "unexpected end of line"},
      {"x = { \"a\" \"b\" }\n", false, 1, "expected '}'"},
      {"x = { \"a\"\n", false, 0, "expected '}'"},
      {"x = { }\n", false, 1, "expected a string"},
      {"x = { \"a\", b }\n", false, 1, "expected a string"},
      {"x = { }\n", true, 1, "expected an integer or string"},
      {"x = { a }\n", true, 1, "expected an integer or string"},
      {"x = { 1, a }\n", true, 1, "expected an integer"},
      {"x = { 1, \"a\" }\n", true, 1, "expected an integer"},
      {"x = { 1,\n2 }\n", true, 1, "unexpected end of line"},
      {"ok = 1\n\n  a.b = 0x\n", false, 3, ""},
  };
  for (const ErrorCase &c : cases) {
    SCOPED_TRACE(c.text);
    // hadErrors has to be false at the start of each case, so no database is used twice.
    ConfigDatabase db("d", nullptr, false);
    db.setIntegerLists(c.integerLists);
    std::string path = dir_.write("e.odb", c.text);
    MessageCapture capture;
    EXPECT_FALSE(db.parseConfigFile(path.c_str()));
    std::string where = "\"" + path + "\", " + (c.line ? "line " + std::to_string(c.line) : "At end of source");
    // Comparing the whole list also shows that one mistake gives one message, with no follow-up
    // errors from the rest of the text.
    EXPECT_EQ(capture.take(), Strings{"E:" + where + ": parse error: " + c.message});
    EXPECT_TRUE(db.hadErrors());
  }
}

TEST_F(ConfigParse, DecimalPointEndsTheNumberAndStartsAPath) {
  MessageCapture capture;
  EXPECT_FALSE(parse("x = 1.5\n"));
  // 1, then "." with no name (a child without a name), then 5 alone.
  EXPECT_EQ(capture.take(), Strings{parseError(at(1), "unexpected end of line")});
  // The row was stored before the error and keeps the whole part 1; there is no rounding and no
  // removal.
  ConfigAttribute *row = db_.findAttribute("x");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->kind, ConfigAttributeKind::Int32);
  EXPECT_EQ(ConfigNode::attributeInt(row), 1);
  // The nameless child made for the "." stays in the tree too. It can be reached by walking the
  // children, but not by name.
  ASSERT_EQ(db_.childCount(false), 1);
  EXPECT_STREQ(db_.firstChild(false)->getName(), "");
}

TEST_F(ConfigParse, StatementsBeforeAnErrorStay) {
  MessageCapture capture;
  EXPECT_FALSE(parse("a = 1\nb { c = 2\n d = = 3\n e = 4 }\nf = 5\n"));
  EXPECT_EQ(capture.take(), Strings{parseError(at(3), "")});
  EXPECT_EQ(db_.lookupIntAttr("a", 0), 1);
  EXPECT_EQ(db_.findChild("b")->lookupIntAttr("c", 0), 2);
  EXPECT_FALSE(db_.findChild("b")->hasAttribute("e"));
  EXPECT_FALSE(db_.hasAttribute("f"));
}

// The empty macro name expands to nothing, which leaves an empty token where a name should be. Two
// messages follow in this order: the one about the macro, which has no place, and then the parse
// error with its line.
TEST_F(ConfigParse, EmptyTokenWhereAStatementBeginsIsAnError) {
  MessageCapture capture;
  EXPECT_FALSE(parse("${} = 1\n"));
  EXPECT_EQ(capture.take(), (Strings{"E:macro not defined() ...", parseError(at(1), "")}));
}

// In flat format bare values are not interpreted: 1234 stays "1234" and yes stays "yes" instead of
// becoming 1. Quotes are still removed, and dotted names still create children.
TEST_F(ConfigParse, FlatFormatReadsValuesAsText) {
  db_.setFlatFormat(true);
  ASSERT_TRUE(parse("Port=1234\ngeometry.count=4\ngeometry.name=\"abc\"\nw = yes\n"));
  ConfigAttribute *port = db_.findAttribute("Port");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->kind, ConfigAttributeKind::Str);
  EXPECT_STREQ(ConfigNode::attributeString(port), "1234");
  EXPECT_STREQ(db_.findChild("geometry")->lookupStringAttr("count", nullptr), "4");
  EXPECT_STREQ(db_.findChild("geometry")->lookupStringAttr("name", nullptr), "abc");
  EXPECT_STREQ(db_.lookupStringAttr("w", nullptr), "yes");
}

// The given node takes the part of the root for this file: statements outside a block go to it,
// and closing a block returns to it.
TEST_F(ConfigParse, FileReadIntoAChildStaysInsideIt) {
  ConfigNode *sub = db_.addChild("sub");
  std::string path = dir_.write("sub.odb", "a { x = 1 }\nz = 2\n");
  ASSERT_TRUE(db_.parseFileInto(path.c_str(), sub));
  EXPECT_EQ(sub->findChild("a")->lookupIntAttr("x", 0), 1);
  // After the block the node read into is current again, not the root.
  EXPECT_EQ(sub->lookupIntAttr("z", 0), 2);
  EXPECT_FALSE(db_.hasAttribute("z"));
}

TEST_F(ConfigParse, StrayClosingBraceInAChildIsUnexpected) {
  ConfigNode *outer = db_.addChild("outer");
  // Makes outer look like a block in progress around sub. A "}" that searched upwards for an open
  // block would find outer and close it, so the search must not go above the node being read into.
  outer->setFlags(ConfigNode::kOpenBlock);
  ConfigNode *sub = outer->addChild("sub");
  std::string path = dir_.write("sub.odb", "x = 1\n}\ny = 2\n");
  MessageCapture capture;
  EXPECT_FALSE(db_.parseFileInto(path.c_str(), sub));
  EXPECT_EQ(capture.take(), Strings{"E:\"" + path + "\", line 2: parse error: unexpected '}'"});
  EXPECT_EQ(sub->lookupIntAttr("x", 0), 1);
  EXPECT_FALSE(sub->hasAttribute("y"));
  EXPECT_FALSE(outer->hasAttribute("y"));
  EXPECT_FALSE(db_.hasAttribute("y"));
  // The flag is unchanged, so whoever opened outer can still close it.
  EXPECT_TRUE(outer->flags() & ConfigNode::kOpenBlock);
}

TEST_F(ConfigParse, NullNodeReadsIntoTheRoot) {
  std::string path = dir_.write("r.odb", "x = 1\n");
  // Null stands for the database itself.
  ASSERT_TRUE(db_.parseFileInto(path.c_str(), nullptr));
  EXPECT_EQ(db_.lookupIntAttr("x", 0), 1);
}

TEST_F(ConfigParse, FailedIncludeStopsTheFileAndCountsAsAnError) {
  std::string path = dir_.write("main.odb", "a = 1\n%include \"missing.odb\"\nb = 2\n");
  MessageCapture capture;
  EXPECT_FALSE(db_.parseConfigFile(path.c_str()));
  EXPECT_TRUE(db_.hadErrors());
  // The message is the reader's, with "error" and not "parse error", and no second one is added
  // when parsing stops. The include path was resolved against the directory of the including file.
  // A file that could not be opened is not added to the files read.
  EXPECT_EQ(capture.take(),
            Strings{"E:\"" + path + "\", line 2: error: could not open \"" + dir_.path() + "/missing.odb\" "});
  EXPECT_EQ(db_.lookupIntAttr("a", 0), 1);
  EXPECT_FALSE(db_.hasAttribute("b"));
  EXPECT_EQ(filesOf(db_), Strings{path});
}

TEST_F(ConfigParse, ReaderErrorsCountAsErrorsWithoutStoppingTheFile) {
  // The macro contains itself, so expanding it fully would not end.
  db_.defineMacro("R", "a ${R}");
  MessageCapture capture;
  // The result is true although an error was reported, because the file was read to its end.
  // Callers who need to know about such errors must ask hadErrors as well.
  EXPECT_TRUE(parse("s = \"${R}\"\nt = 1\n"));
  EXPECT_EQ(capture.take(), Strings{"E:" + at(1) + ": error: macro recursion detected for: \"R\""});
  EXPECT_EQ(db_.lookupIntAttr("t", 0), 1);
  EXPECT_TRUE(db_.hadErrors());
}

TEST_F(ConfigParse, IncludedFilesAreReadWhereTheyStandAndListed) {
  // __DIR__ names the directory of the file it stands in, here inc, and not that of the main file.
  dir_.write("inc/part.odb", "blk { from = \"${__DIR__}\" }\n");
  // The main file opens blk a second time; the block continues the included one, so both
  // attributes end up in the same node.
  std::string main = dir_.write("main.odb", "first = 1\n%include \"inc/part.odb\"\nblk { last = 2 }\n");
  ASSERT_TRUE(db_.parseConfigFile(main.c_str()));
  ConfigNode *blk = db_.findChild("blk");
  EXPECT_EQ(blk->lookupStringAttr("from", ""), dir_.path() + "/inc");
  EXPECT_EQ(blk->lookupIntAttr("last", 0), 2);
  EXPECT_EQ(filesOf(db_), (Strings{main, dir_.path() + "/inc/part.odb"}));
}

// An error in an included file stops the including file as well, so "after" is not read. Unlike a
// file that could not be opened, the faulty one appears in the list, as it was opened.
TEST_F(ConfigParse, ErrorInAnIncludedFileNamesThatFile) {
  dir_.write("part.odb", "ok = 1\nbad\n");
  std::string main = dir_.write("main.odb", "%include \"part.odb\"\nafter = 1\n");
  MessageCapture capture;
  EXPECT_FALSE(db_.parseConfigFile(main.c_str()));
  EXPECT_EQ(capture.take(), Strings{"E:\"" + dir_.path() + "/part.odb\", line 2: parse error: unexpected end of line"});
  EXPECT_FALSE(db_.hasAttribute("after"));
  EXPECT_EQ(filesOf(db_), (Strings{main, dir_.path() + "/part.odb"}));
}

// A top file that cannot be opened gives no message, unlike a missing include, so reporting it is
// left to the caller. The failure shows in the result and in hadErrors, and no reader is left
// behind.
TEST_F(ConfigParse, MissingTopFileFailsSilently) {
  MessageCapture capture;
  std::string path = dir_.file("none.odb");
  EXPECT_FALSE(db_.parseConfigFile(path.c_str()));
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_TRUE(db_.hadErrors());
  EXPECT_EQ(db_.reader(), nullptr);
  EXPECT_TRUE(filesOf(db_).empty());
}

// Records its arguments as "including path depth" and refuses. The top file has no including file,
// so that pointer is null and the depth is 0.
bool refuseAll(void *user, const char *including, const char *path, int32_t depth) {
  auto *seen = static_cast<Strings *>(user);
  seen->push_back(std::string(including ? including : "<top>") + " " + path + " " + std::to_string(depth));
  return false;
}

TEST_F(ConfigParse, HooksMayRefuseTheFileItself) {
  Strings seen;
  ConfigIoHooks hooks(&seen, nullptr, nullptr, nullptr, nullptr, refuseAll, nullptr, nullptr);
  ConfigDatabase db("d", &hooks, false);
  std::string path = dir_.write("r.odb", "x = 1\n");
  // A refusal is not a failure: the result is true and no error is counted, yet nothing is read
  // and the file is not listed. A true result alone does not prove that the file was read.
  EXPECT_TRUE(db.parseConfigFile(path.c_str()));
  EXPECT_EQ(seen, Strings{"<top> " + path + " 0"});
  EXPECT_FALSE(db.hasAttribute("x"));
  EXPECT_FALSE(db.hadErrors());
  EXPECT_TRUE(filesOf(db).empty());
}

// A block whose name exists is reopened instead of added again. In blk, b is replaced by 2, a
// survives and c is new, while blk keeps its place as the first child.
TEST_F(ConfigParse, LaterFilesMergeIntoTheSameNodes) {
  std::string one = dir_.write("one.odb", "blk { a = 1\n b = 1 }\nfirst { }\n");
  std::string two = dir_.write("two.odb", "blk { b = 2\n c = 3 }\nsecond { }\n");
  ASSERT_TRUE(db_.parseConfigFile(one.c_str()));
  ASSERT_TRUE(db_.parseConfigFile(two.c_str()));
  ConfigNode *blk = db_.findChild("blk");
  EXPECT_EQ(blk->lookupIntAttr("a", 0), 1);
  EXPECT_EQ(blk->lookupIntAttr("b", 0), 2);
  EXPECT_EQ(blk->lookupIntAttr("c", 0), 3);
  Strings order;
  for (ConfigNode *c = db_.firstChild(false); c; c = c->nextSibling(false)) order.push_back(c->getName());
  EXPECT_EQ(order, (Strings{"blk", "first", "second"}));
  EXPECT_EQ(filesOf(db_), (Strings{one, two}));
}

// Export copies the reader's macros into the database after the option is set, including built-in
// ones such as __DIR__. A name the database already has keeps its value, so KEEP stays "mine" even
// though the file redefined it. Without the option, OTHER is gone when the parse ends.
TEST_F(ConfigParse, ExportedMacrosReachTheDatabaseWithoutReplacingItsOwn) {
  db_.defineMacro("KEEP", "mine");
  db_.setExportMacros(true);
  ASSERT_TRUE(parse("%define NEWONE fresh\n%define KEEP theirs\nx = 1\n"));
  EXPECT_STREQ(db_.lookupMacro("NEWONE", false), "fresh");
  EXPECT_STREQ(db_.lookupMacro("KEEP", false), "mine");
  EXPECT_STREQ(db_.lookupMacro("__DIR__", false), dir_.path().c_str());

  ConfigDatabase quiet("q", nullptr, false);
  std::string path = dir_.write("q.odb", "%define OTHER 1\n");
  ASSERT_TRUE(quiet.parseConfigFile(path.c_str()));
  EXPECT_EQ(quiet.lookupMacro("OTHER", false), nullptr);
}

// The first file can use its own M, which gives a = 7. The second would store "seen" only if M had
// survived into its parse.
TEST_F(ConfigParse, MacrosDefinedByOneFileDoNotReachTheNextWithoutExport) {
  std::string one = dir_.write("one.odb", "%define M 7\na = ${M}\n");
  std::string two = dir_.write("two.odb", "%ifdef M\nseen = 1\n%endif\n");
  ASSERT_TRUE(db_.parseConfigFile(one.c_str()));
  ASSERT_TRUE(db_.parseConfigFile(two.c_str()));
  EXPECT_EQ(db_.lookupIntAttr("a", 0), 7);
  EXPECT_FALSE(db_.hasAttribute("seen"));
}

// With no file being read the place is empty, which leaves two colons in a row after the E. A null
// format gives an empty message, and both calls count as errors.
TEST_F(ConfigParse, ParseErrorOutsideAParseHasNoPlace) {
  MessageCapture capture;
  db_.parseError("outside %d", 1);
  db_.parseError(nullptr);
  EXPECT_EQ(capture.take(), (Strings{"E:: parse error: outside 1", "E:: parse error: "}));
  EXPECT_TRUE(db_.hadErrors());
}

// Both nesting styles are taken far down: 20000 names in one dotted path, and 2000 blocks inside
// each other.
TEST_F(ConfigParse, DeepPathsAndBlocksAreRead) {
  std::string path;
  for (int i = 0; i < 20000; ++i) path += i ? ".n" : "n";
  std::string blocks;
  for (int i = 0; i < 2000; ++i) blocks += "b {\n";
  blocks += "leaf = 1\n";
  for (int i = 0; i < 2000; ++i) blocks += "}\n";
  ASSERT_TRUE(parse(path + " = 1\n" + blocks + "top = 2\n"));
  const ConfigNode *n = &db_;
  int depth = 0;
  // Ends at the node where "n" is an attribute and not a child. Of the 20000 names the last is
  // that attribute, which leaves 19999 nodes.
  while (const ConfigNode *next = n->findChild("n")) {
    n = next;
    ++depth;
  }
  EXPECT_EQ(depth, 19999);
  EXPECT_EQ(n->lookupIntAttr("n", 0), 1);
  // top reaches the root only if the long path ended with its line and all 2000 closing braces
  // were matched.
  EXPECT_EQ(db_.lookupIntAttr("top", 0), 2);
}

}  // namespace
