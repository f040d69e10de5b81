// Object-database text format, writing: block and flat form byte for byte,
// every row kind, name quoting, the write hook, writing files with their
// failures, and trees that read back as they were written.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "shared/gen_string.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_configdatabase.h"
#include "shared/libcxxutil/ut_confighooks.h"
#include "support/message_capture.h"
#include "support/test_support.h"

namespace {

using testsupport::MessageCapture;
using testsupport::TempDir;
using Strings = std::vector<std::string>;

// The rewind is needed because printing leaves the stream position at the end, where the first
// fread would answer 0 and the result would be empty. It also serves as the repositioning that C
// requires between writing and reading one stream. Appending by count keeps zero bytes.
std::string readAll(FILE *f) {
  std::string out;
  std::rewind(f);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  return out;
}

// Goes through a temporary file because print takes a FILE pointer. The result of print is checked
// here, so a caller that compares the text also knows that print reported success.
std::string printed(const ConfigDatabase &db) {
  FILE *f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  EXPECT_TRUE(db.print(f));
  std::string out = readAll(f);
  std::fclose(f);
  return out;
}

// Writes one node through the static printConfigNode instead of a whole database. The prefix is an
// indent in block form and a dotted path in flat form, and null is a case of its own in both.
std::string printedNode(const ConfigNode *node, const char *prefix, bool flat, const ConfigIoHooks *hooks = nullptr) {
  FILE *f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  ConfigDatabase::printConfigNode(node, f, prefix, flat, hooks);
  std::string out = readAll(f);
  std::fclose(f);
  return out;
}

// The example of the format: two rows at the top and a block of two.
void buildExample(ConfigDatabase &db) {
  db.addIntAttr("Port", 1234);
  db.addIntAttr("Pid", 88);
  ConfigNode *geometry = db.addChild("geometry");
  geometry->addIntAttr("count", 4);
  geometry->addStringAttr("name", "abc");
}

TEST(ConfigPrint, ExampleInBlockForm) {
  ConfigDatabase db("Service Router", nullptr, false);
  buildExample(db);
  // The database's own name, "Service Router", appears nowhere: the root has no block, and its
  // rows start at column 0. Each level below it adds four spaces.
  EXPECT_EQ(printed(db),
            "Port = 1234\n"
            "Pid = 88\n"
            "geometry {\n"
            "    count = 4\n"
            "    name = \"abc\"\n"
            "}\n");
}

TEST(ConfigPrint, ExampleInFlatForm) {
  ConfigDatabase db("Service Router", nullptr, false);
  buildExample(db);
  // The same tree as in block form; just this flag differs. The spaces around "=" go, and the
  // block turns into the path "geometry." in front of each of its rows.
  db.setFlatFormat(true);
  EXPECT_EQ(printed(db),
            "Port=1234\n"
            "Pid=88\n"
            "geometry.count=4\n"
            "geometry.name=\"abc\"\n");
}

TEST(ConfigPrint, EveryKindInBlockForm) {
  ConfigDatabase db("d", nullptr, false);
  // Characters with a letter escape come out as that letter, such as a tab as backslash t. Byte 1
  // has none and is written as a backslash followed by the raw byte itself.
  db.addStringAttr("s", "q\"s'b\\t\tn\nbell\a\x01 end");
  // A null text is written as "", so the file does not tell it from an empty one.
  db.addStringAttr("nul", nullptr);
  db.addIntAttr("neg", -7);
  // Int64 rows are written as lower-case hexadecimal without padding, while int32 rows such as neg
  // are signed decimal.
  db.addInt64Attr("big", 0x1ABCDEF00LL);
  // The sign is not written for an int64: -2 becomes its 64-bit two's complement, sixteen digits
  // ending in e.
  db.addInt64Attr("minus", -2);
  db.addStringListAttr("sl", "a");
  db.appendStringListAttr("sl", nullptr);
  db.appendStringListAttr("sl", "c\"");
  db.addIntListAttr("il", 1);
  db.appendIntListAttr("il", -2);
  // The row is made with one item and then emptied, which gives a list row without items. It
  // prints as two braces with two spaces between them.
  db.addStringListAttr("empty", "x");
  db.setStringListAttrItems("empty", nullptr);
  // The value 9 is none of the kinds the writer has a form for. Such a row still gets its name and
  // "..." as its value, so that one odd row does not stop the output.
  ConfigAttribute *odd = db.appendAttribute(static_cast<ConfigAttributeKind>(9));
  odd->name = gen_strdup("odd");
  EXPECT_EQ(printed(db),
            "s = \"q\\\"s\\'b\\\\t\\tn\\nbell\\a\\\x01 end\"\n"
            "nul = \"\"\n"
            "neg = -7\n"
            "big = 0x1abcdef00\n"
            "minus = 0xfffffffffffffffe\n"
            "sl = { \"a\", \"\", \"c\\\"\" }\n"
            "il = { 1, -2 }\n"
            "empty = {  }\n"
            "odd = ...\n");
}

// Flat form has no notation for lists: both list kinds print "..." in place of their items, so
// their values are lost when a database is written this way.
TEST(ConfigPrint, EveryKindInFlatForm) {
  ConfigDatabase db("d", nullptr, false);
  db.setFlatFormat(true);
  db.addStringAttr("s", "q\"s'\\");
  db.addStringAttr("nul", nullptr);
  db.addIntAttr("neg", -7);
  db.addInt64Attr("big", -1);
  db.addStringListAttr("sl", "a");
  db.addIntListAttr("il", 1);
  ConfigNode *a = db.addChild("a");
  // A child with an empty name adds no step to the path: the row is "a.u", not "a..u".
  a->addChild("")->addIntAttr("u", 1);
  // Names are not quoted in flat form, so the spaces stand bare in "a.b c.v w". In block form the
  // same names would be put in quotes.
  a->addChild("b c")->addIntAttr("v w", 2);
  EXPECT_EQ(printed(db),
            "s=\"q\\\"s\\'\\\\\"\n"
            "nul=\"\"\n"
            "neg=-7\n"
            "big=0xffffffffffffffff\n"
            "sl=...\n"
            "il=...\n"
            "a.u=1\n"
            "a.b c.v w=2\n");
}

TEST(ConfigPrint, NestedBlocksIndentAndNamesAreQuotedWhenNeeded) {
  ConfigDatabase db("d", nullptr, false);
  ConfigNode *outer = db.addChild("outer");
  ConfigNode *hidden = outer->addChild("in ner");
  // The hidden flag does not keep a node out of the output: this block and the one inside it are
  // written like others.
  hidden->setFlags(ConfigNode::kHidden);
  // The dot is why this name is quoted, since in a path it separates one name from the next.
  hidden->addIntAttr("a.b", 1);
  hidden->addChild("deep")->addIntAttr("x_1", 2);
  // An empty name is written as nothing, not as "". The line is four spaces of indent, then the
  // space that stands before the brace, which makes five.
  outer->addChild("");
  // Added after both children but printed before them: a node's rows come first, then its blocks,
  // whatever the order in which they were added.
  outer->addIntAttr("after", 3);
  db.addChild("second");
  EXPECT_EQ(printed(db),
            "outer {\n"
            "    after = 3\n"
            "    \"in ner\" {\n"
            "        \"a.b\" = 1\n"
            "        deep {\n"
            "            x_1 = 2\n"
            "        }\n"
            "    }\n"
            "     {\n"
            "    }\n"
            "}\n"
            "second {\n"
            "}\n");
}

// Letters, digits and underscores pass unchanged, and so does the empty name. Other characters in
// the table bring quotes, and inside them the same escapes as in a string value, including the one
// for the dollar sign.
TEST(ConfigPrint, QuotedNames) {
  struct Case {
    const char *name;
    const char *quoted;
  } cases[] = {
      {"plain_Name9", "plain_Name9"},
      {"", ""},
      {"a b", "\"a b\""},
      {"q\"'\\", "\"q\\\"\\'\\\\\""},
      {"line\nbreak", "\"line\\nbreak\""},
      {"cost$X", "\"cost\\$X\""},
  };
  // The answer is a block of its own even when nothing had to be quoted, so each one is given back
  // with gen_free.
  for (const Case &c : cases) {
    char *q = ConfigDatabase::quoteNameIfNeeded(c.name);
    EXPECT_STREQ(q, c.quoted) << c.name;
    gen_free(q);
  }
  // Null is taken as an empty name and also answers a block to free, not null.
  char *null = ConfigDatabase::quoteNameIfNeeded(nullptr);
  EXPECT_STREQ(null, "");
  gen_free(null);
}

TEST(ConfigPrint, NodeWithAPrefixIsWrittenAsABlockAtThatIndent) {
  ConfigDatabase db("d", nullptr, false);
  ConfigNode *chip = db.addChild("hyper_chips")->addChild("chip");
  chip->addIntAttr("mid", 1);
  // The prefix stands before the name and the closing brace, and rows go four further: two spaces
  // of prefix give six before "mid".
  EXPECT_EQ(printedNode(chip, "  ", false), "  chip {\n      mid = 1\n  }\n");
  EXPECT_EQ(printedNode(chip, "", false), "chip {\n    mid = 1\n}\n");
  // Null and "" differ here. With "" the node is written as a block at column 0; with null it is
  // treated like a root, and just its contents are written.
  EXPECT_EQ(printedNode(chip, nullptr, false), "mid = 1\n");
  // In flat form the prefix is the path of the parent, and the node adds its own name after a dot.
  // With null the path starts at the node, so "chip." is still there, unlike in block form.
  EXPECT_EQ(printedNode(chip, "hyper_chips", true), "hyper_chips.chip.mid=1\n");
  EXPECT_EQ(printedNode(chip, nullptr, true), "chip.mid=1\n");
}

// One call of the write hook. The prefix is held as a string, so the record does not depend on the
// hook's pointer after the call.
struct HookCall {
  std::string prefix;
  bool flat;
};

// The user pointer is the vector given as the first argument of the hooks. A null prefix is
// recorded as "<null>" to keep it apart from "", and the line put on the stream shows where in the
// output the call came.
void recordWrite(void *user, FILE *stream, const char *prefix, bool flat) {
  auto *calls = static_cast<std::vector<HookCall> *>(user);
  calls->push_back({prefix ? prefix : "<null>", flat});
  std::fputs("# hook\n", stream);
}

TEST(ConfigPrint, WriteHookSeesEveryNodeBeforeIt) {
  std::vector<HookCall> calls;
  ConfigIoHooks hooks(&calls, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, recordWrite);
  ConfigDatabase db("d", &hooks, false);
  buildExample(db);
  db.findChild("geometry")->addChild("inner");
  EXPECT_EQ(printed(db),
            "# hook\nPort = 1234\nPid = 88\n# hook\ngeometry {\n    count = 4\n    name = \"abc\"\n"
            "# hook\n    inner {\n    }\n}\n");
  // One call each for the root, geometry and inner. The prefix is the indent the node itself is
  // written at: null for the root, "" for geometry and four spaces for inner.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].prefix, "<null>");
  EXPECT_EQ(calls[1].prefix, "");
  EXPECT_EQ(calls[2].prefix, "    ");
  EXPECT_FALSE(calls[0].flat);

  // The calls of the first print are still in the vector, and the indexes below count from 0
  // again.
  calls.clear();
  db.setFlatFormat(true);
  // The last "# hook" has nothing after it: inner has no rows and so no line in flat form, yet the
  // hook is called for it.
  EXPECT_EQ(printed(db), "# hook\nPort=1234\nPid=88\n# hook\ngeometry.count=4\ngeometry.name=\"abc\"\n# hook\n");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].prefix, "<null>");
  EXPECT_EQ(calls[1].prefix, "");
  // The hook gets the path of the parent, not of the node: for inner this is "geometry".
  EXPECT_EQ(calls[2].prefix, "geometry");
  EXPECT_TRUE(calls[2].flat);
}

TEST(ConfigPrint, DollarSignsAreWrittenEscaped) {
  ConfigDatabase db("d", nullptr, false);
  // X is defined so that an expansion while writing would show as "expanded". Each dollar sign is
  // written with a backslash instead, even the lone one at the end, so that reading the file does
  // not expand it either.
  db.defineMacro("X", "expanded");
  db.addStringAttr("s", "${X} and $X and $");
  db.addStringListAttr("l", "${X}");
  EXPECT_EQ(printed(db), "s = \"\\${X} and \\$X and \\$\"\nl = { \"\\${X}\" }\n");
  db.setFlatFormat(true);
  EXPECT_EQ(printed(db), "s=\"\\${X} and \\$X and \\$\"\nl=...\n");
}

TEST(ConfigPrint, DeepTreesAreWrittenWithoutDeepRecursion) {
  ConfigDatabase db("d", nullptr, false);
  ConfigNode *n = &db;
  // With a stack frame per level, 200000 levels would be likely to exhaust the stack. The writer
  // has to walk the tree without one.
  const int depth = 200000;
  for (int i = 0; i < depth; ++i) n = n->addChild("n");
  n->addIntAttr("v", 1);
  std::string expected;
  for (int i = 0; i < depth; ++i) expected += i ? ".n" : "n";
  expected += ".v=1\n";
  // Flat form keeps the output small, at two bytes a level. In block form the indents of the
  // opening lines alone would be 4 * (0 + 1 + ... + 199999) bytes, about 80 GB.
  db.setFlatFormat(true);
  EXPECT_EQ(printed(db), expected);
}

TEST(ConfigPrint, PrintToAFailedStreamIsFalse) {
  TempDir dir;
  std::string path = dir.write("ro.odb", "");
  FILE *f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  ConfigDatabase db("d", nullptr, false);
  db.addIntAttr("x", 1);
  // The stream is open for reading only, so what print puts on it cannot be written, and print has
  // to notice and answer false.
  EXPECT_FALSE(db.print(f));
  std::fclose(f);
  EXPECT_FALSE(db.print(nullptr));
}

TEST(ConfigWrite, WritesTheTreeToTheFile) {
  TempDir dir;
  ConfigDatabase db("Service Router", nullptr, false);
  buildExample(db);
  std::string path = dir.file("zone.odb");
  MessageCapture capture;
  EXPECT_TRUE(db.writeConfigFile(path.c_str()));
  EXPECT_EQ(testsupport::readFile(path).value_or(""), printed(db));
  db.setFlatFormat(true);
  // Writes over the longer block form left at the same path. Any rest of the old text would show
  // in the comparison below.
  EXPECT_TRUE(db.writeConfigFile(path.c_str()));
  EXPECT_EQ(testsupport::readFile(path).value_or(""), "Port=1234\nPid=88\ngeometry.count=4\ngeometry.name=\"abc\"\n");
  EXPECT_TRUE(capture.messages().empty());
}

TEST(ConfigWrite, FileThatDoesNotOpenIsFalseWithoutAMessage) {
  TempDir dir;
  ConfigDatabase db("d", nullptr, false);
  MessageCapture capture;
  // A file that cannot be opened gives false and nothing else, so telling the user is left to the
  // caller. An error while writing, in contrast, does give a message.
  EXPECT_FALSE(db.writeConfigFile((dir.path() + "/no/such/dir/x.odb").c_str()));
  EXPECT_FALSE(db.writeConfigFile(nullptr));
  EXPECT_TRUE(capture.messages().empty());
}

struct OpenLog {
  std::string path;
  std::string mode;
};

// Opens the file for reading whatever was asked, so that every write fails.
FILE *openReadOnly(void *user, const char *path, const char *mode) {
  auto *log = static_cast<OpenLog *>(user);
  log->path = path;
  log->mode = mode;
  return std::fopen(path, "r");
}

TEST(ConfigWrite, WriteErrorIsReported) {
  TempDir dir;
  // The file has to exist, because openReadOnly opens it with "r". Without it the open would fail,
  // and that is the silent case, not the write error meant here.
  std::string path = dir.write("ro.odb", "old\n");
  OpenLog log;
  ConfigIoHooks hooks(&log, nullptr, nullptr, nullptr, nullptr, nullptr, openReadOnly, nullptr);
  ConfigDatabase db("d", &hooks, false);
  buildExample(db);
  MessageCapture capture;
  EXPECT_FALSE(db.writeConfigFile(path.c_str()));
  EXPECT_EQ(log.path, path);
  EXPECT_EQ(log.mode, "wt");
  EXPECT_EQ(capture.take(), Strings{"E:failed when writing " + path});
}

// ---- Reading back ---------------------------------------------------------------

// Compares two trees: names, rows (name, kind, value) and children in order.
void expectSameTree(const ConfigNode *a, const ConfigNode *b, const std::string &where) {
  SCOPED_TRACE(where);
  EXPECT_STREQ(a->getName(), b->getName());
  // The counts are compared first because the loop below ends with the shorter list and would not
  // notice missing rows. An ASSERT leaves just this call, so the siblings are still compared.
  ASSERT_EQ(a->attributeCount(), b->attributeCount());
  const ConfigAttribute *ra = a->firstAttribute();
  const ConfigAttribute *rb = b->firstAttribute();
  for (; ra && rb; ra = a->nextAttribute(ra), rb = b->nextAttribute(rb)) {
    SCOPED_TRACE(ra->name);
    EXPECT_STREQ(ra->name, rb->name);
    // The kind says which member of value holds the data, so it must agree before either side is
    // read.
    ASSERT_EQ(ra->kind, rb->kind);
    switch (ra->kind) {
      case ConfigAttributeKind::Str:
        // Null and "" count as equal, since both are written as "".
        EXPECT_STREQ(ra->value.text ? ra->value.text : "", rb->value.text ? rb->value.text : "");
        break;
      case ConfigAttributeKind::Int32: EXPECT_EQ(ra->int32(), rb->int32()); break;
      case ConfigAttributeKind::Int64: EXPECT_EQ(ra->value.int64, rb->value.int64); break;
      case ConfigAttributeKind::StrList: {
        const ConfigStringItem *x = ra->value.strings;
        const ConfigStringItem *y = rb->value.strings;
        for (; x && y; x = x->next, y = y->next) EXPECT_STREQ(x->text ? x->text : "", y->text ? y->text : "");
        EXPECT_TRUE(!x && !y);
        break;
      }
      case ConfigAttributeKind::Int32List: {
        const ConfigIntItem *x = ra->value.ints;
        const ConfigIntItem *y = rb->value.ints;
        for (; x && y; x = x->next, y = y->next) EXPECT_EQ(x->value, y->value);
        EXPECT_TRUE(!x && !y);
        break;
      }
    }
  }
  ASSERT_EQ(a->childCount(false), b->childCount(false));
  const ConfigNode *ca = a->firstChild(false);
  const ConfigNode *cb = b->firstChild(false);
  // Children are paired by position, so a changed order shows up as differing names.
  for (; ca && cb; ca = ca->nextSibling(false), cb = cb->nextSibling(false))
    expectSameTree(ca, cb, where + "/" + ca->getName());
}

TEST(ConfigRoundTrip, WrittenTreeReadsBackTheSame) {
  ConfigDatabase db("d", nullptr, false);
  // X is defined in both databases. If a dollar sign were written without its escape, the text
  // read back would hold "expanded" and the comparison would fail.
  db.defineMacro("X", "expanded");
  db.addStringAttr("plain", "text");
  db.addStringAttr("escapes", "tab\t\"q\" 's' back\\ nl\n cr\r bell\a ctl\x02\x03 end");
  db.addStringAttr("dollar", "${X} $X \\${X} $ ${");
  // These characters have a meaning outside quotes; here they must come back as plain text.
  db.addStringAttr("braces", "{ } ; , = # not a comment");
  db.addIntAttr("zero", 0);
  db.addIntAttr("neg", -5);
  db.addIntAttr("min32", INT32_MIN);
  db.addIntAttr("max32", INT32_MAX);
  // 4294967296 is 2 to the power 32, the first value too large for 32 bits, and so it stays an
  // int64 on reading. Smaller ones can change their kind, as the next test shows.
  db.addInt64Attr("big", 4294967296LL);
  db.addInt64Attr("negbig", -4294967295LL);
  db.addInt64Attr("min64", INT64_MIN);
  db.addInt64Attr("max64", INT64_MAX);
  db.addInt64Attr("allones", -1);
  db.addStringListAttr("names", "a $X");
  db.appendStringListAttr("names", "b,}");
  db.addIntListAttr("ints", INT32_MIN);
  db.appendIntListAttr("ints", -1);
  db.appendIntListAttr("ints", 7);
  ConfigNode *chips = db.addChild("hyper_chips");
  ConfigNode *chip = chips->addChild("chip one");
  chip->addIntAttr("mid", 1);
  chip->addStringAttr("name", "S26KS512S");
  ConfigNode *geometry = chip->addChild("geometry");
  geometry->addChild("r0")->addStringAttr("size", "256KB");
  geometry->addChild("r.1")->addIntAttr("count", 255);
  chips->addChild("cost$X")->addIntAttr("did", 2);
  db.addChild("empty");

  TempDir dir;
  std::string path = dir.file("rt.odb");
  ASSERT_TRUE(db.writeConfigFile(path.c_str()));
  ConfigDatabase back("back", nullptr, false);
  back.defineMacro("X", "expanded");
  // The list of numbers has to come back as an Int32List, because expectSameTree compares the
  // kinds of the rows.
  back.setIntegerLists(true);
  MessageCapture capture;
  ASSERT_TRUE(back.parseConfigFile(path.c_str())) << testsupport::readFile(path).value_or("");
  EXPECT_TRUE(capture.messages().empty());
  expectSameTree(&db, &back, "root");
}

TEST(ConfigRoundTrip, KnownChangesOnReadingBack) {
  ConfigDatabase db("d", nullptr, false);
  db.addIntAttr("x", 0);
  // Adding a name again does not replace the first row: all three are held and written, and it is
  // the reading that merges them.
  db.addIntAttr("x", 1);
  db.addIntAttr("x", 1);
  db.addInt64Attr("small", 5);
  TempDir dir;
  std::string path = dir.file("k.odb");
  ASSERT_TRUE(db.writeConfigFile(path.c_str()));
  EXPECT_EQ(testsupport::readFile(path).value_or(""), "x = 0\nx = 1\nx = 1\nsmall = 0x5\n");
  ConfigDatabase back("back", nullptr, false);
  ASSERT_TRUE(back.parseConfigFile(path.c_str()));
  // Repeated rows collapse into one holding the last value; a small int64
  // comes back as an int32.
  EXPECT_EQ(back.attributeCount(), 2u);
  EXPECT_EQ(back.lookupIntAttr("x", -1), 1);
  ConfigAttribute *small = back.findAttribute("small");
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->kind, ConfigAttributeKind::Int32);
  EXPECT_EQ(ConfigNode::attributeInt(small), 5);
}

TEST(ConfigRoundTrip, FlatFormReadsBackAsTextWithFlatFormat) {
  ConfigDatabase db("d", nullptr, false);
  buildExample(db);
  db.findChild("geometry")->addStringAttr("path", "${X}/dir");
  db.setFlatFormat(true);
  TempDir dir;
  std::string path = dir.file("f.odb");
  ASSERT_TRUE(db.writeConfigFile(path.c_str()));
  ConfigDatabase back("back", nullptr, false);
  back.defineMacro("X", "expanded");
  // The reading side has to be told about the flat form too. It then builds the geometry node from
  // the path and holds each value as text, so even Port is looked up as a string.
  back.setFlatFormat(true);
  ASSERT_TRUE(back.parseConfigFile(path.c_str()));
  EXPECT_STREQ(back.lookupStringAttr("Port", nullptr), "1234");
  EXPECT_STREQ(back.findChild("geometry")->lookupStringAttr("count", nullptr), "4");
  EXPECT_STREQ(back.findChild("geometry")->lookupStringAttr("name", nullptr), "abc");
  // The reference comes back as it was, although X is defined here, because it was written with an
  // escaped dollar sign.
  EXPECT_STREQ(back.findChild("geometry")->lookupStringAttr("path", nullptr), "${X}/dir");
}

}  // namespace
