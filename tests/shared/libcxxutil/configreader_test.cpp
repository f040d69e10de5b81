// Configuration-file reader: logical lines and line numbers, the tokeniser
// in word mode and out of it, macro references outside and inside quoted
// strings, directives and inactive sections, include and include_many, the
// location texts and messages, and the bounds on includes and expansion.
#include "shared/libcxxutil/ut_configreader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/dir.h"
#include "shared/gen_string.h"
#include "shared/gen_vpath.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/includeframe.h"
#include "shared/libcxxutil/macrotable.h"
#include "shared/libcxxutil/stringlist.h"
#include "shared/libcxxutil/ut_confighooks.h"
#include "shared/libcxxutil/ut_simple_preprocessor.h"
#include "support/message_capture.h"
#include "support/test_support.h"

namespace {

using testsupport::MessageCapture;
using testsupport::TempDir;
using Strings = std::vector<std::string>;

// Reads up to the first null, which is either the end of the input or an include that failed.
// Tests of the second case call this again to see what the reader goes on with. The tokens are
// copied, as nextToken answers pointers into the reader's own text.
std::vector<std::string> allTokens(ConfigReader &reader) {
  std::vector<std::string> out;
  while (char *t = reader.nextToken()) out.push_back(t);
  return out;
}

// The line number of the reader's location, -1 when it names none.
int lineOf(ConfigReader &reader) {
  std::string where = reader.location();
  size_t at = where.rfind(", line ");
  return at == std::string::npos ? -1 : std::stoi(where.substr(at + 7));
}

// Tokens of one file, read with word tokens on and no shared macros.
Strings tokensOfText(const std::string &text, bool words = true, MacroTable *shared = nullptr) {
  // Declared before the reader, so it is destroyed after it. The reader is gone when this returns,
  // so messages it gives on destruction have reached the caller's capture by then.
  TempDir dir;
  std::string path = dir.write("t.cfg", text);
  ConfigReader reader(false, words, shared, nullptr);
  EXPECT_TRUE(reader.open(path.c_str()));
  return allTokens(reader);
}

// The list is in the order in which the files were opened, the top-level one first.
std::vector<std::string> filesOf(ConfigReader &reader) {
  std::vector<std::string> out;
  for (StringListNode *n = reader.filesRead()->head; n; n = n->next) out.push_back(n->text.c_str());
  return out;
}

// ---- Lines ---------------------------------------------------------------------------

// Reads text as one file, physical line by physical line: each pair is the
// count of physical lines one call takes and the logical line it leaves.
void expectPhysicalLines(const std::string &text, const std::vector<std::pair<int, std::string>> &lines) {
  TempDir dir;
  std::string path = dir.write("t.cfg", text);
  ConfigReader reader(false, true, nullptr, nullptr);
  // Uses openFile in place of open to get hold of the frame, which readPhysicalLines needs. No
  // tokens are asked for, so the lines are seen just as the reading leaves them.
  IncludeFrame *entry = reader.openFile(path.c_str(), true);
  ASSERT_NE(entry, nullptr);
  for (const auto &[count, line] : lines) {
    // A count of 0 with an empty line means the end of the file; an empty line in the file gives 1
    // and the same empty text. lineText shows the latest call, so it is compared before the next
    // one.
    EXPECT_EQ(reader.readPhysicalLines(entry), count);
    EXPECT_EQ(reader.lineText(), line);
  }
}

TEST(ConfigReader, LineEndingsGiveTheSameTokensAndLineNumbers) {
  const std::string lf = "a = 1\n\nb = 2\n# c\nd\n";
  std::string crlf, cr;
  // Makes the same text with CR LF and with CR alone, so that the three differ in nothing but
  // their line ends.
  for (char c : lf) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    cr += c == '\n' ? '\r' : c;
  }
  std::vector<std::pair<std::string, int>> expected = {{"a", 1}, {"=", 1}, {"1", 1}, {"b", 3},
                                                       {"=", 3}, {"2", 3}, {"d", 5}};
  for (const std::string &text : {lf, crlf, cr}) {
    TempDir dir;
    std::string path = dir.write("t.cfg", text);
    ConfigReader reader(false, true, nullptr, nullptr);
    ASSERT_TRUE(reader.open(path.c_str()));
    // The line number is taken right after each token, because the location moves on with the
    // reading.
    std::vector<std::pair<std::string, int>> got;
    while (char *t = reader.nextToken()) got.emplace_back(t, lineOf(reader));
    EXPECT_EQ(got, expected);
  }
}

TEST(ConfigReader, BackslashJoinsLinesAndErrorsNameTheFirst) {
  TempDir dir;
  std::string path = dir.write("t.cfg", "x\na \\\nb\nc\n");
  ConfigReader reader(false, true, nullptr, nullptr);
  ASSERT_TRUE(reader.open(path.c_str()));
  EXPECT_STREQ(reader.nextToken(), "x");
  EXPECT_STREQ(reader.nextToken(), "a");
  // The backslash and the line end are gone and nothing is put in their place; the space in "a b"
  // stood before the backslash.
  EXPECT_STREQ(reader.lineText(), "a b");
  EXPECT_EQ(lineOf(reader), 2);
  EXPECT_STREQ(reader.nextToken(), "b");
  EXPECT_EQ(lineOf(reader), 2);
  EXPECT_STREQ(reader.nextToken(), "c");
  EXPECT_EQ(lineOf(reader), 4);
  EXPECT_EQ(reader.nextToken(), nullptr);
  MessageCapture capture;
  // Once the input is used up, the location names the file with "At end of source" in place of a
  // line number.
  reader.error("at end %d", 1);
  EXPECT_EQ(capture.take(), Strings{"E:\"" + path + "\", At end of source: error: at end 1"});
}

TEST(ConfigReader, PhysicalLinesOfOneLogicalLine) {
  struct Case {
    std::string text;
    std::vector<std::pair<int, std::string>> lines;  // count, text
  };
  // The count follows the line ends taken: in the first case two joins and a final line end make
  // 3. An unfinished last line counts 1 when it stands alone, like "d", but adds nothing after
  // joins. A backslash at the very end of the file joins nothing and stays. Texts with zero bytes
  // give their length, as the constructor would otherwise stop at the first one.
  const Case cases[] = {
      {"a\\\nb\\\nc\nd", {{3, "abc"}, {1, "d"}, {0, ""}}},
      {"a\\\r\nb\rc", {{2, "ab"}, {1, "c"}, {0, ""}}},
      {"x\\\n", {{1, "x"}, {0, ""}}},
      {"x\\", {{1, "x\\"}, {0, ""}}},
      {std::string("n\0u\0l\n", 6), {{1, "nul"}, {0, ""}}},
      {std::string("\0\0", 2), {{0, ""}}},
      {"\n\n", {{1, ""}, {1, ""}, {0, ""}}},
      {"a \\\n\\\nb", {{2, "a b"}, {0, ""}}},  // the last line has no line end
      {"", {{0, ""}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    expectPhysicalLines(c.text, c.lines);
  }
}

// Long files are read in blocks: a CR LF pair, a NUL or a joined line end
// that falls on any boundary a reader might use is still one line end, one
// dropped byte and one join, and a line longer than a block stays whole.
TEST(ConfigReader, LineEndsOnReadBoundaries) {
  for (size_t boundary : {size_t{4096}, size_t{8192}, size_t{65536}, size_t{131072}}) {
    for (int shift : {-1, 0, 1}) {
      SCOPED_TRACE(testing::Message() << "boundary " << boundary << " shift " << shift);
      // The shift puts the byte last in a block, first in the next one, or one after that. With
      // boundary 4096 and shift -1, the CR is at index 4095 and its LF at 4096, so the pair is
      // split between two reads.
      const size_t at = boundary + shift;  // index of the special byte
      // One byte shorter than the index, because each case adds one more character before the
      // special byte: "x", a backslash or a first CR.
      std::string head(at - 1, 'a');
      // Marks the start of the line, so that text lost or moved at the front is not hidden among
      // equal letters.
      head[0] = 'h';
      struct Case {
        std::string text;
        std::vector<std::pair<int, std::string>> lines;
      };
      const Case cases[] = {
          {head + "x\r\ny\n", {{1, head + "x"}, {1, "y"}, {0, ""}}},
          {head + "x" + std::string(1, '\0') + "z\n", {{1, head + "xz"}, {0, ""}}},
          {head + "\\\ncont\n", {{2, head + "cont"}, {0, ""}}},
          {head + "\r\r\n", {{1, head}, {1, ""}, {0, ""}}},
          {head + std::string(3 * boundary, 'b') + "\n", {{1, head + std::string(3 * boundary, 'b')}, {0, ""}}},
      };
      for (const Case &c : cases) expectPhysicalLines(c.text, c.lines);
    }
  }
}

TEST(ConfigReader, ZeroBytesAreDropped) {
  // The length 11 is given because the text holds zero bytes. The one between "ab" and "cd" is
  // dropped without splitting the word.
  EXPECT_EQ(tokensOfText(std::string("ab\0cd = 1\0\n", 11)), (Strings{"abcd", "=", "1"}));
}

// ---- Tokens ------------------------------------------------------------------------------

TEST(ConfigReader, TokenisesWordsNumbersAndOperators) {
  struct Case {
    const char *text;
    bool words;
    Strings tokens;
  };
  // The flag decides on paths: with it "a/b/c" is one token, without it the slashes are operators.
  // The longest operator is taken first, so "++=" gives "++" and "=". There is no "==" and no
  // decimal fraction: "1.5" is three tokens. A quoted text keeps its quotes and escapes, even when
  // it is not closed.
  const Case cases[] = {
      {"a/b/c 0x1F", true, {"a/b/c", "0x1F"}},
      {"a/b/c", false, {"a", "/", "b", "/", "c"}},
      {"1.5", true, {"1", ".", "5"}},
      {"a+=1", true, {"a", "+=", "1"}},
      {"++= --x &&|| &=|= %=*=/=^=", true, {"++", "=", "--", "x", "&&", "||", "&=", "|=", "%=", "*=", "/=", "^="}},
      {"a==b", true, {"a", "=", "=", "b"}},
      {"0x1Fz 12ab", false, {"0x1F", "z", "12", "ab"}},
      {"_x9 9_x", true, {"_x9", "9_x"}},
      {"a # comment \"x\"", true, {"a"}},
      {"\"a # b\" # c", true, {"\"a # b\""}},
      {"\"esc \\\" q\" x", true, {"\"esc \\\" q\"", "x"}},
      {"\"open", true, {"\"open"}},
      {"$ $x ${", true, {"$", "$", "x", "$", "{"}},
      {"{ , }", true, {"{", ",", "}"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tokensOfText(std::string(c.text) + "\n", c.words), c.tokens);
  }
}

TEST(ConfigReader, MacroReferencesOutsideQuotesAreTokenised) {
  MacroTable shared;
  shared.define("X", "1 2", false);
  shared.define("E", "", false);
  // The text of N refers to X, so a reference found in an expansion is expanded in turn: "${N}"
  // gives 1, 2 and 3.
  shared.define("N", "${X} 3", false);
  MessageCapture capture;
  EXPECT_EQ(tokensOfText("v = { ${X} }\n", true, &shared), (Strings{"v", "=", "{", "1", "2", "}"}));
  // E has an empty text and leaves no token at all, not an empty one.
  EXPECT_EQ(tokensOfText("a ${E} b ${N}\n", true, &shared), (Strings{"a", "b", "1", "2", "3"}));
  EXPECT_TRUE(capture.messages().empty());
  // An undefined name in braces is an error, but the reading goes on with the bare name as a
  // token.
  EXPECT_EQ(tokensOfText("a ${U} b\n", true, &shared), (Strings{"a", "U", "b"}));
  EXPECT_EQ(capture.take(), Strings{"E:macro not defined(U) ..."});
}

TEST(ConfigReader, MacroReferencesInsideQuotesExpandInPlace) {
  MacroTable shared;
  // Within quotes, a name standing bare in a macro's text is expanded as well: "$A" becomes "x B",
  // and B then turns it into "x 1".
  shared.define("A", "x B", false);
  shared.define("B", "1", false);
  shared.define("Q", "say \"hi\"\\", false);
  MessageCapture capture;
  // Without braces an undefined name is left as written and gives no message, since a dollar sign
  // may be plain text. With braces, as below, it is an error.
  EXPECT_EQ(tokensOfText("\"$A\" \"${A}\" \"$U\"\n", true, &shared), (Strings{"\"x 1\"", "\"x 1\"", "\"$U\""}));
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_EQ(tokensOfText("\"${U}\"\n", true, &shared), Strings{"\"U\""});
  EXPECT_EQ(capture.take(), Strings{"E:macro not defined(U) ..."});

  // Characters that a quoted text escapes come back escaped, so that the
  // unquoted token holds the macro's characters.
  TempDir dir;
  std::string path = dir.write("t.cfg", "\"<$Q>\"\n");
  ConfigReader reader(false, true, &shared, nullptr);
  ASSERT_TRUE(reader.open(path.c_str()));
  char *token = reader.nextToken();
  ASSERT_NE(token, nullptr);
  EXPECT_STREQ(token, "\"<say \\\"hi\\\"\\\\>\"");
  EXPECT_STREQ(reader.unquoteToken(token), "<say \"hi\"\\>");
}

// Error texts of the captured messages, with a reader's location part cut
// off; then forgets them.
Strings errorsOf(MessageCapture &capture) {
  Strings out;
  for (const auto &m : capture.messages()) {
    // Just the messages with code 3 are kept; clear then drops the others too.
    if (m.code != 3) continue;
    size_t at = m.text.find(": error: ");
    // The marker ": error: " has 9 characters, and what follows it is the message proper. Messages
    // without a location are taken whole.
    out.push_back(at == std::string::npos ? m.text : m.text.substr(at + 9));
  }
  capture.clear();
  return out;
}

TEST(ConfigReader, MacroReferringToItselfIsReportedOnce) {
  MacroTable shared;
  shared.define("X", "a ${X}", false);
  shared.define("W", "X y", false);
  shared.define("Y", "Y z", false);
  MessageCapture capture;
  // The inner reference to X is refused while X is being expanded and leaves its bare name, so the
  // tokens are "a" and "X".
  EXPECT_EQ(tokensOfText("${X}\n", true, &shared), (Strings{"a", "X"}));
  EXPECT_EQ(errorsOf(capture), Strings{"macro recursion detected for: \"X\""});
  // In quotes the refused reference stays as written, braces included, where outside it leaves
  // just the name.
  EXPECT_EQ(tokensOfText("\"$X\"\n", true, &shared), Strings{"\"a ${X}\""});
  EXPECT_EQ(errorsOf(capture), Strings{"macro recursion detected for: \"X\""});
  // W holds a bare X, which is expanded in quotes and meets its own reference there. The rest of
  // W, " y", still follows.
  EXPECT_EQ(tokensOfText("\"${W}\"\n", true, &shared), Strings{"\"a ${X} y\""});
  EXPECT_EQ(errorsOf(capture), Strings{"macro recursion detected for: \"X\""});
  EXPECT_EQ(tokensOfText("\"$Y\"\n", true, &shared), Strings{"\"Y z\""});
  EXPECT_EQ(errorsOf(capture), Strings{"macro recursion detected for: \"Y\""});
}

TEST(ConfigReader, DirectiveLinesAreNeverTokenised) {
  MessageCapture capture;
  // Spaces or a tab may stand before the percent sign. The comment after the definition is not
  // part of the value, or "x" would show up among the tokens.
  EXPECT_EQ(tokensOfText("  %define A 1 # x\na ${A}\n\t%info hi\n"), (Strings{"a", "1"}));
  EXPECT_EQ(capture.take(), Strings{"I: hi"});
}

TEST(ConfigReader, InactiveSectionDropsLinesAndIgnoresIncludes) {
  MessageCapture capture;
  // The file missing.cfg does not exist, so an include carried out in the inactive part would give
  // an error and end the input.
  EXPECT_EQ(tokensOfText("%if 0\n%include \"missing.cfg\"\nhidden\n%else\nshown\n%endif\nafter\n"),
            (Strings{"shown", "after"}));
  EXPECT_TRUE(capture.messages().empty());
}

// ---- Includes -----------------------------------------------------------------------------

TEST(ConfigReader, IncludeIsResolvedAgainstTheIncluderAndRestoresDir) {
  TempDir dir;
  std::string main = dir.write("main.cfg", "a \"${__DIR__}\"\n%include \"sub/inc.cfg\"\nb \"${__DIR__}\"\n");
  std::string inc = dir.write("sub/inc.cfg", "c \"${__DIR__}\"\n");
  ConfigReader reader(false, true, nullptr, nullptr);
  ASSERT_TRUE(reader.open(main.c_str()));
  EXPECT_STREQ(reader.nextToken(), "a");
  // The quotes belong to the token. __DIR__ is the directory of the file being read, without a
  // slash at its end.
  EXPECT_EQ(reader.nextToken(), "\"" + dir.path() + "\"");
  EXPECT_EQ(reader.includeDepth(), 1);
  EXPECT_STREQ(reader.nextToken(), "c");
  // The include is carried out by the request for a token that reaches it, so the depth is 2 as
  // soon as "c" is handed out.
  EXPECT_EQ(reader.includeDepth(), 2);
  EXPECT_EQ(reader.location(), "\"" + inc + "\", line 1");
  EXPECT_EQ(reader.nextToken(), "\"" + dir.path() + "/sub\"");
  // The end of the included file goes unnoticed by the caller: the same request goes on in
  // main.cfg, and __DIR__ is that of main.cfg again.
  EXPECT_STREQ(reader.nextToken(), "b");
  EXPECT_EQ(reader.nextToken(), "\"" + dir.path() + "\"");
  EXPECT_EQ(reader.location(), "\"" + main + "\", line 3");
  EXPECT_EQ(reader.nextToken(), nullptr);
  EXPECT_EQ(filesOf(reader), (Strings{main, inc}));
  EXPECT_FALSE(reader.hadErrors());
  EXPECT_FALSE(reader.endedEarly());
}

TEST(ConfigReader, FailedIncludeEndsTheInputAndIsReported) {
  TempDir dir;
  std::string top = dir.write("top.cfg", "t1\n%include \"main.cfg\"\nt2\n");
  std::string main = dir.write("main.cfg", "a\n%include \"missing.cfg\"\nb\n");
  MessageCapture capture;
  ConfigReader reader(false, true, nullptr, nullptr);
  ASSERT_TRUE(reader.open(top.c_str()));
  // The failure ends the whole input, not just main.cfg: "t2" of the outermost file is missing as
  // well.
  EXPECT_EQ(allTokens(reader), (Strings{"t1", "a"}));
  EXPECT_EQ(capture.take(),
            Strings{"E:\"" + main + "\", line 2: error: could not open \"" + dir.path() + "/missing.cfg\" "});
  EXPECT_TRUE(reader.hadErrors());
  EXPECT_TRUE(reader.endedEarly());
  // Asked again, the reader goes on with the file left on top.
  EXPECT_EQ(allTokens(reader), (Strings{"b", "t2"}));
}

TEST(ConfigReader, IncludeThatIncludesItselfStopsAtTheDepthBound) {
  TempDir dir;
  std::string self = dir.write("self.cfg", "x\n%include \"self.cfg\"\n");
  MessageCapture capture;
  ConfigReader reader(false, true, nullptr, nullptr);
  ASSERT_TRUE(reader.open(self.c_str()));
  auto start = std::chrono::steady_clock::now();
  Strings tokens = allTokens(reader);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Each level gives one "x" before it includes itself again, so the number of tokens is the
  // number of files that were opened.
  EXPECT_EQ(tokens, Strings(ConfigReader::kMaxIncludeDepth, "x"));
  EXPECT_EQ(reader.filesRead()->count, ConfigReader::kMaxIncludeDepth);
  // One message is enough, because the refused include ends the input and the files above it do
  // not go on.
  EXPECT_EQ(errorsOf(capture), Strings{"includes nested more than 64 deep at \"" + self + "\" "});
  EXPECT_TRUE(reader.endedEarly());
}

// Shared by the two hooks below through their user pointer. An empty name turns the refusal off.
struct IncludeHooks {
  std::vector<std::string> asked;
  std::string refuse;    // base name that allowInclude refuses
  std::string unopened;  // base name that openFile refuses
};

bool allowIncludeHook(void *user, const char *including, const char *path, int32_t depth) {
  auto *h = static_cast<IncludeHooks *>(user);
  h->asked.push_back(std::string(including ? including : "<null>") + " -> " + path + " @" + std::to_string(depth));
  std::string p = path;
  // Compares the end of the path. The length is tested first, because the subtraction of the two
  // sizes would wrap around for a shorter path.
  return h->refuse.empty() || p.size() < h->refuse.size() || p.substr(p.size() - h->refuse.size()) != h->refuse;
}

FILE *openFileHook(void *user, const char *path, const char *mode) {
  auto *h = static_cast<IncludeHooks *>(user);
  std::string p = path;
  if (!h->unopened.empty() && p.size() >= h->unopened.size() &&
      p.substr(p.size() - h->unopened.size()) == h->unopened)
    return nullptr;
  // Other files are opened in the normal way, so a test can make one file fail and still read the
  // rest.
  return ConfigIoHooks::defaultOpen(path, mode);
}

TEST(ConfigReader, RefusedIncludeIsSkippedSilently) {
  TempDir dir;
  std::string main = dir.write("main.cfg", "a\n%include \"skip.cfg\"\n%include \"take.cfg\"\nb\n");
  dir.write("skip.cfg", "never\n");
  std::string take = dir.write("take.cfg", "taken\n");
  IncludeHooks h;
  h.refuse = "skip.cfg";
  ConfigIoHooks hooks(&h, nullptr, nullptr, nullptr, nullptr, allowIncludeHook, openFileHook, nullptr);
  MessageCapture capture;
  ConfigReader reader(false, true, nullptr, &hooks);
  ASSERT_TRUE(reader.open(main.c_str()));
  // A refused include is just passed over and the reading goes on, unlike one that fails to open,
  // which ends the input.
  EXPECT_EQ(allTokens(reader), (Strings{"a", "taken", "b"}));
  EXPECT_TRUE(capture.messages().empty());
  // The hook is asked before the file is opened and gets the resolved path. The depth is that of
  // the including file, 1 for the top one. For the top file itself it is not asked.
  EXPECT_EQ(h.asked, (Strings{main + " -> " + dir.path() + "/skip.cfg @1", main + " -> " + take + " @1"}));
  EXPECT_FALSE(reader.hadErrors());
}

TEST(ConfigReader, IncludeManyReadsMatchingFilesInByteOrder) {
  TempDir dir;
  std::string main = dir.write("main.cfg", "first\n%include_many \"d/*.odb\"\nend \"${__DIR__}\"\n");
  dir.write("d/b.odb", "b \"${__DIR__}\"\n");
  dir.write("d/A.odb", "A\n");
  // The ending is matched without regard to case. The order is by bytes: "A" is 65 and "a" is 97,
  // so A.odb comes first, then a.ODB, then b.odb.
  dir.write("d/a.ODB", "a2\n");
  dir.write("d/c.txt", "no\n");
  // The name has no dot before the ending, so the pattern does not match.
  dir.write("d/odb", "no\n");
  // Makes a directory whose own name matches. It is not read as a file, and what is in it is not
  // searched.
  dir.write("d/sub.odb/x.odb", "no\n");
  MessageCapture capture;
  ConfigReader reader(false, true, nullptr, nullptr);
  ASSERT_TRUE(reader.open(main.c_str()));
  // __DIR__ is the directory of the listed files while they are read, and that of main.cfg again
  // at "end".
  EXPECT_EQ(allTokens(reader), (Strings{"first", "A", "a2", "b", "\"" + dir.path() + "/d\"", "end",
                                        "\"" + dir.path() + "\""}));
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_EQ(filesOf(reader), (Strings{main, dir.path() + "/d/A.odb", dir.path() + "/d/a.ODB", dir.path() + "/d/b.odb"}));
}

TEST(ConfigReader, IncludeManyProblemsEndTheInput) {
  struct Case {
    const char *directive;
    std::string message;
  };
  TempDir dir;
  dir.write("d/a.odb", "a\n");
  // The pattern has to be a star followed by an ending. Text before the star and a star without an
  // ending are both refused, although a.odb is there to be found.
  const Case cases[] = {
      {"%include_many \"d/x*.odb\"", "Unsupported format for include_quiln"},
      {"%include_many \"d/*\"", "Unsupported format for include_quiln"},
      {"%include_many \"nodir/*.odb\"", "could not open directory \"" + dir.path() + "/nodir\" "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.directive);
    std::string main = dir.write("main.cfg", std::string("before\n") + c.directive + "\nafter\n");
    MessageCapture capture;
    ConfigReader reader(false, true, nullptr, nullptr);
    ASSERT_TRUE(reader.open(main.c_str()));
    EXPECT_EQ(allTokens(reader), Strings{"before"});
    EXPECT_EQ(errorsOf(capture), Strings{c.message});
    EXPECT_TRUE(reader.endedEarly());
  }
}

// Stands in for the table's open function and fails as a directory without read permission would,
// with null and errno set. This does not depend on the rights of the user who runs the tests.
void *refuseDirectory(const char *) {
  errno = EACCES;
  return nullptr;
}

TEST(ConfigReader, IncludeManyOfADirectoryThatCannotBeReadEndsTheInput) {
  TempDir dir;
  dir.write("d/a.odb", "a\n");
  std::string main = dir.write("main.cfg", "before\n%include_many \"d/*.odb\"\nafter\n");
  // The table is shared by the whole process, so plat_dir_reset has to undo this before other code
  // lists a directory, the removal of the temporary one included.
  plat_dir_table()->open = refuseDirectory;
  MessageCapture capture;
  ConfigReader reader(false, true, nullptr, nullptr);
  ASSERT_TRUE(reader.open(main.c_str()));
  EXPECT_EQ(allTokens(reader), Strings{"before"});
  plat_dir_reset();
  EXPECT_EQ(errorsOf(capture), Strings{"could not open directory \"" + dir.path() + "/d\" "});
  EXPECT_TRUE(reader.endedEarly());
}

TEST(ConfigReader, IncludeManyWithoutMatchesChangesNothing) {
  TempDir dir;
  dir.write("d/a.txt", "a\n");
  std::string main = dir.write("main.cfg", "before\n%include_many \"d/*.odb\"\nafter\n");
  MessageCapture capture;
  ConfigReader reader(false, true, nullptr, nullptr);
  ASSERT_TRUE(reader.open(main.c_str()));
  // A directory that holds no matching file is not an error, while one that cannot be opened is.
  EXPECT_EQ(allTokens(reader), (Strings{"before", "after"}));
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_FALSE(reader.endedEarly());
}

TEST(ConfigReader, FileOfAListThatFailsToOpenEndsTheInputUntilAskedAgain) {
  TempDir dir;
  std::string main = dir.write("main.cfg", "%include_many \"d/*.odb\"\nend\n");
  dir.write("d/a.odb", "a\n");
  std::string b = dir.write("d/b.odb", "b\n");
  dir.write("d/c.odb", "c\n");
  IncludeHooks h;
  h.unopened = "b.odb";
  ConfigIoHooks hooks(&h, nullptr, nullptr, nullptr, nullptr, nullptr, openFileHook, nullptr);
  MessageCapture capture;
  ConfigReader reader(false, true, nullptr, &hooks);
  ASSERT_TRUE(reader.open(main.c_str()));
  EXPECT_EQ(allTokens(reader), Strings{"a"});
  EXPECT_EQ(errorsOf(capture), Strings{"could not open \"" + b + "\" "});
  EXPECT_TRUE(reader.endedEarly());
  // The failed file is given up but the list is not: the next request goes on with c.odb and then
  // returns to main.cfg.
  EXPECT_EQ(allTokens(reader), (Strings{"c", "end"}));
}

TEST(ConfigReader, ConditionalSectionsSpanFiles) {
  TempDir dir;
  // The %if 0 in inc.cfg is still open when that file ends, so "mid" is dropped too, until the
  // %endif here closes it. Two sections are then left open at the end on purpose.
  std::string main = dir.write("main.cfg", "%include \"inc.cfg\"\nmid\n%endif\nend\n%if 1\n%ifdef NONE\n");
  dir.write("inc.cfg", "%if 0\n");
  MessageCapture capture;
  {
    ConfigReader reader(false, true, nullptr, nullptr);
    ASSERT_TRUE(reader.open(main.c_str()));
    EXPECT_EQ(allTokens(reader), Strings{"end"});
    EXPECT_TRUE(capture.messages().empty());
  }
  // The message comes when the reader is destroyed, hence the inner block. Two sections are open,
  // but just the innermost is reported, with the text of its line.
  EXPECT_EQ(capture.take(), Strings{"E:unclosed if or ifdef, opened on line:\n\t\"%ifdef NONE\"."});
}

TEST(ConfigReader, FileWithoutDirectoryPartReadsFromTheCurrentDirectory) {
  TempDir dir;
  std::string path = dir.write("plain.cfg", "x\n%include_many \"*.zzq\"\n");
  dir.write("one.zzq", "one\n");
  // Back to the previous directory before the temporary one goes.
  testsupport::ScopedCwd back;
  ASSERT_EQ(V_chdir(dir.path().c_str()), 0);
  MessageCapture capture;
  ConfigReader reader(false, true, nullptr, nullptr);
  ASSERT_TRUE(reader.open("plain.cfg"));
  // Without a directory part __DIR__ is empty, not ".", and the names of the files read stay
  // without one too.
  EXPECT_STREQ(reader.fileMacros()->lookup("__DIR__"), "");
  EXPECT_EQ(allTokens(reader), (Strings{"x", "one"}));
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_EQ(filesOf(reader), (Strings{"plain.cfg", "one.zzq"}));
}

TEST(ConfigReader, OpensOneTopLevelFileOnceAndSilently) {
  TempDir dir;
  std::string path = dir.write("a.cfg", "x\n");
  MessageCapture capture;
  ConfigReader missing(false, true, nullptr, nullptr);
  // A top-level file that does not open gives false and no message, whereas an include that does
  // not open is reported by the reader.
  EXPECT_FALSE(missing.open((dir.path() + "/none.cfg").c_str()));
  EXPECT_EQ(missing.location(), std::string(""));
  ConfigReader reader(false, true, nullptr, nullptr);
  EXPECT_TRUE(reader.open(path.c_str()));
  // A reader takes one top-level file in its life. A second open is refused while the first is
  // being read and also after its end, and it does not disturb the tokens.
  EXPECT_FALSE(reader.open(path.c_str()));
  EXPECT_EQ(allTokens(reader), Strings{"x"});
  EXPECT_FALSE(reader.open(path.c_str()));
  EXPECT_TRUE(capture.messages().empty());
}

TEST(ConfigReader, ReadFailureIsReported) {
  TempDir dir;
  std::string path = dir.write("a.cfg", "x\n");
  // A stream opened for appending only cannot be read.
  auto open = [](void *, const char *p, const char *) -> FILE * { return std::fopen(p, "a"); };
  ConfigIoHooks hooks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, open, nullptr);
  MessageCapture capture;
  ConfigReader reader(false, true, nullptr, &hooks);
  // The open itself succeeds. The failure shows at the first token, where a null alone would look
  // like an empty file, so the message and the error flag are what tell them apart.
  ASSERT_TRUE(reader.open(path.c_str()));
  EXPECT_EQ(reader.nextToken(), nullptr);
  EXPECT_EQ(errorsOf(capture), Strings{"could not read \"" + path + "\" "});
  EXPECT_TRUE(reader.hadErrors());
}

// ---- Bounds on expansion ---------------------------------------------------------------------

TEST(ConfigReader, DoublingMacroChainsEndWithinTheBounds) {
  MacroTable shared;
  shared.define("D0", "x", false);
  for (int i = 1; i <= 40; ++i) {
    std::string prev = "${D" + std::to_string(i - 1) + "}";
    // Each macro holds the one before it twice, so D40 would grow to 2 to the power 40, about a
    // million million, copies of "x" if nothing stopped it.
    shared.define(("D" + std::to_string(i)).c_str(), (prev + " " + prev).c_str(), false);
  }
  for (const char *line : {"${D40}\n", "\"$D40\"\n", "\"${D40}\"\n"}) {
    SCOPED_TRACE(line);
    MessageCapture capture;
    auto start = std::chrono::steady_clock::now();
    Strings tokens = tokensOfText(line, true, &shared);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    size_t bytes = 0;
    // Adds one for each token, for the space between them. The allowance is four times the bound,
    // as the exact size at which the expansion stops is not part of the test.
    for (const std::string &t : tokens) bytes += t.size() + 1;
    EXPECT_LT(bytes, 4u * ConfigReader::kMaxLineExpandedBytes);
    Strings errors = errorsOf(capture);
    // Many references are cut off on such a line, but the message is given once.
    ASSERT_EQ(errors.size(), 1u);
    // Tests just the start of the message, because which of the macros reaches the bound first is
    // left open.
    EXPECT_EQ(errors[0].rfind("macro expansion too large for: \"D", 0), 0u) << errors[0];
  }
}

TEST(ConfigReader, EmptyMacrosThatDoubleTheWorkEndWithinTheBounds) {
  MacroTable shared;
  shared.define("A0", "", false);
  shared.define("B0", "", false);
  // Both macros of a level refer to both of the level below, so the number of expansions doubles
  // each time although no token comes out of them. A bound on tokens alone would not end this.
  for (int i = 1; i <= 40; ++i) {
    std::string refs = "${A" + std::to_string(i - 1) + "} ${B" + std::to_string(i - 1) + "}";
    shared.define(("A" + std::to_string(i)).c_str(), refs.c_str(), false);
    shared.define(("B" + std::to_string(i)).c_str(), refs.c_str(), false);
  }
  MessageCapture capture;
  auto start = std::chrono::steady_clock::now();
  Strings tokens = tokensOfText("${A40} end\n", true, &shared);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // Must stop the test here, because back() on an empty vector is undefined.
  ASSERT_FALSE(tokens.empty());
  // The rest of the line is still read after the expansion was cut short.
  EXPECT_EQ(tokens.back(), "end");
  EXPECT_LT(tokens.size(), 1000u);
  EXPECT_EQ(errorsOf(capture).size(), 1u);
}

TEST(ConfigReader, DeepMacroNestingIsBounded) {
  MacroTable shared;
  const int n = 100;
  // A chain without any growth: N0 refers to N1 and so on up to N100, whose text is "end". It
  // tests the depth alone.
  for (int i = 0; i < n; ++i)
    shared.define(("N" + std::to_string(i)).c_str(), ("${N" + std::to_string(i + 1) + "}").c_str(), false);
  shared.define(("N" + std::to_string(n)).c_str(), "end", false);
  MessageCapture capture;
  std::string bound = "N" + std::to_string(ConfigReader::kMaxMacroNesting);
  // N0 needs 100 steps and is stopped at the bound, where the name reached is left as a token. N50
  // needs just 50 and gets to "end", even after the failure earlier on the same line.
  EXPECT_EQ(tokensOfText("${N0} ${N50}\n", true, &shared), (Strings{bound, "end"}));
  EXPECT_EQ(errorsOf(capture), Strings{"macro expansion nested too deeply for: \"" + bound + "\""});
  // Inside quotes the same bound holds.
  EXPECT_EQ(tokensOfText("\"${N0}\"\n", true, &shared), Strings{"\"${" + bound + "}\""});
  EXPECT_EQ(errorsOf(capture), Strings{"macro expansion nested too deeply for: \"" + bound + "\""});
}

TEST(ConfigReader, TokensStayInPlaceWhenALineOutgrowsItsReservation) {
  MacroTable shared;
  std::string big(30000, 'x');
  shared.define("BIG", big.c_str(), false);
  TempDir dir;
  // Five expansions of 30000 bytes make the line about 150000 bytes long, much more than was read
  // from the file.
  std::string path = dir.write("t.cfg", "v = \"$BIG\" \"$BIG\" \"$BIG\" ${BIG} \"$BIG\"\nnext\n");
  ConfigReader reader(false, true, &shared, nullptr);
  ASSERT_TRUE(reader.open(path.c_str()));
  std::vector<std::pair<const char *, std::string>> handed;
  for (int i = 0; i < 7; ++i) {
    char *t = reader.nextToken();
    ASSERT_NE(t, nullptr);
    // Holds both the pointer and a copy made at once. If the text moved while later macros on the
    // line were expanded, the two would differ below.
    handed.emplace_back(t, t);
  }
  EXPECT_TRUE(reader.atEndOfLine());
  EXPECT_EQ(handed[2].second, "\"" + big + "\"");
  EXPECT_EQ(handed[5].second, big);
  // Compared before "next" is asked for, since tokens are required to stay in place for their own
  // line, not beyond it.
  for (const auto &[pointer, copy] : handed) EXPECT_EQ(std::string(pointer), copy);
  EXPECT_STREQ(reader.nextToken(), "next");
}

// ---- Token requests -----------------------------------------------------------------------------

TEST(ConfigReader, MatchingAndLineQueries) {
  TempDir dir;
  std::string path = dir.write("t.cfg", "a = 1\n, b\n}\n");
  ConfigReader reader(false, true, nullptr, nullptr);
  ASSERT_TRUE(reader.open(path.c_str()));
  EXPECT_TRUE(reader.matchText("a"));
  // A mismatch takes nothing, so the "=" is still there for the next call.
  EXPECT_FALSE(reader.matchText("x"));
  // Answers which of the two matched, counted from 1, and takes the token; 0 means neither.
  EXPECT_EQ(reader.matchEither("x", "="), 2);
  // Null here means that the next token is the unwanted one, not that the input is over. The "1"
  // is left in place and handed out two lines below.
  EXPECT_EQ(reader.nextTokenUnless("1"), nullptr);
  EXPECT_FALSE(reader.atEndOfLine());
  EXPECT_STREQ(reader.nextTokenUnless("2"), "1");
  EXPECT_TRUE(reader.atEndOfLine());
  EXPECT_EQ(lineOf(reader), 1);
  EXPECT_TRUE(reader.matchText(","));  // reads the next line
  EXPECT_EQ(lineOf(reader), 2);
  EXPECT_EQ(reader.nextTokenUnlessEither("}", "b"), nullptr);
  EXPECT_STREQ(reader.restOfLine(), "b");
  EXPECT_TRUE(reader.atEndOfLine());
  EXPECT_FALSE(reader.atEnd());  // "}" on the next line
  // The call of atEnd above has already brought in the line with "}", so this drops that line and
  // the input is then over.
  reader.discardLine();
  EXPECT_TRUE(reader.atEnd());
  EXPECT_EQ(reader.nextToken(), nullptr);
  EXPECT_EQ(reader.restOfLine(), nullptr);
  EXPECT_EQ(reader.matchEither("a", "b"), 0);
}

TEST(ConfigReader, EmptyMacroTextsLeaveNoTokenOnTheLine) {
  MacroTable shared;
  shared.define("E", "", false);
  shared.define("EQ", "=", false);
  TempDir dir;
  std::string path = dir.write("t.cfg", "a ${E} ${E}\n${EQ} 1\n");
  ConfigReader reader(false, true, &shared, nullptr);
  ASSERT_TRUE(reader.open(path.c_str()));
  EXPECT_STREQ(reader.nextToken(), "a");
  // The two empty macros have to be expanded to see that nothing is left. Doing so must not read
  // the next line, which the line number below confirms.
  EXPECT_TRUE(reader.atEndOfLine());
  EXPECT_EQ(lineOf(reader), 1);
  EXPECT_TRUE(reader.matchText("="));  // the macro's text is the input
  EXPECT_STREQ(reader.nextToken(), "1");
}

TEST(ConfigReader, ReadUntilStopsBeforeTheDelimiter) {
  TempDir dir;
  std::string path = dir.write("t.cfg", "key = some text ; rest\nno delimiter here\nlast\n");
  ConfigReader reader(false, true, nullptr, nullptr);
  ASSERT_TRUE(reader.open(path.c_str()));
  EXPECT_STREQ(reader.nextToken(), "key");
  EXPECT_STREQ(reader.nextToken(), "=");
  // The spaces before the text are skipped but the one before the delimiter is kept. The delimiter
  // is not taken and comes as the next token.
  EXPECT_STREQ(reader.readUntil(";"), "some text ");
  EXPECT_STREQ(reader.nextToken(), ";");
  EXPECT_STREQ(reader.nextToken(), "rest");
  // Without a delimiter the text runs to the end of the line and does not go on into the next.
  EXPECT_STREQ(reader.readUntil(";"), "no delimiter here");
  // The next token is the unwanted one, so the answer is null and nothing is taken; the call below
  // still gets "last".
  EXPECT_EQ(reader.readUntilUnless(";", "last"), nullptr);
  EXPECT_STREQ(reader.readUntilUnless(";", "x"), "last");
  EXPECT_EQ(reader.readUntil(";"), nullptr);
}

TEST(ConfigReader, ExpectAndUnquote) {
  TempDir dir;
  std::string path = dir.write("t.cfg", "a 0x12 x \"q\\tq\" \"r\" b\n");
  MessageCapture capture;
  ConfigReader reader(false, true, nullptr, nullptr);
  ASSERT_TRUE(reader.open(path.c_str()));
  EXPECT_TRUE(reader.expectToken("a"));
  EXPECT_EQ(reader.expectNumber(), 0x12u);
  // The token "x" is not a number: this reports an error, answers 0 and takes the token, so the
  // quoted text comes next. A 0 therefore does not tell an error from a real zero.
  EXPECT_EQ(reader.expectNumber(), 0u);
  char *q = reader.nextToken();
  char *r = reader.nextToken();
  // Just the token handed out last can be unquoted. Since r was asked for in between, q is refused
  // with null.
  EXPECT_EQ(reader.unquoteToken(q), nullptr);  // not the last token
  EXPECT_STREQ(reader.unquoteToken(r), "r");
  char *b = reader.nextToken();
  EXPECT_EQ(reader.unquoteToken(b), nullptr);  // not quoted
  // The input is over, so the message shows an empty text as the token it got.
  EXPECT_FALSE(reader.expectToken("z"));
  EXPECT_EQ(errorsOf(capture), (Strings{"expected a number, got \"x\"", "expected \"z\", got \"\""}));
}

// ---- Messages -----------------------------------------------------------------------------------

int g_exitCode = -1;
// Takes the place of the real exit, so that the test goes on after a fatal error and can look at
// the code.
void recordExit(int code) { g_exitCode = code; }

TEST(ConfigReader, MessagesNameThePlaceAndFollowTheErrorMode) {
  TempDir dir;
  std::string path = dir.write("t.cfg", "a\nb\n");
  {
    MessageCapture capture;
    ConfigReader reader(false, true, nullptr, nullptr);
    EXPECT_EQ(reader.location(), std::string(""));
    ASSERT_TRUE(reader.open(path.c_str()));
    reader.nextToken();
    reader.nextToken();
    reader.warning("w%d", 1);
    // A null format is accepted and gives a message with the location and an empty text.
    reader.error(nullptr);
    EXPECT_EQ(capture.take(), (Strings{"W:\"" + path + "\", line 2: warning: w1", "E:\"" + path + "\", line 2: error: "}));
    EXPECT_TRUE(reader.hadErrors());
  }
  gen_exit_fn savedExit = gen_exit_hook;
  gen_exit_hook = recordExit;
  {
    MessageCapture capture;
    // With true as the first argument both kinds of message come out under "D:", and an error also
    // calls the exit hook with 1. A warning does not, which the -1 below shows.
    ConfigReader reader(true, true, nullptr, nullptr);
    ASSERT_TRUE(reader.open(path.c_str()));
    reader.nextToken();
    reader.warning("careful");
    EXPECT_EQ(g_exitCode, -1);
    reader.error("bad %s", "thing");
    EXPECT_EQ(g_exitCode, 1);
    EXPECT_EQ(capture.take(), (Strings{"D:\"" + path + "\", line 1: warning: careful",
                                       "D:\"" + path + "\", line 1: error: bad thing"}));
  }
  // The hook is global. Left in place, it would keep later tests in this process from really
  // exiting.
  gen_exit_hook = savedExit;
}

}  // namespace
