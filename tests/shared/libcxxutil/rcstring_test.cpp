// Reference-counted strings: sharing, copy on write, the block layouts,
// appending and formatting, comparison, hashing, search, edits and wrapping.
#include "shared/libcxxutil/rcstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shared/indgen.h"
#include "support/live_blocks.h"

namespace {

// The word right before the characters holds 32 per sharer plus the distance from block start to
// text: 8 for plain text, 24 for builder text. An unshared plain string so reads 32 + 8 = 40 and
// an unshared builder 32 + 24 = 56; a second sharer makes them 72 and 88.
int64_t headerWord(const RcString &s) { return reinterpret_cast<const int64_t *>(s.c_str())[-1]; }
// Builder text: the end pointer and the limit pointer in front of the header.
const char *endPointer(const RcString &s) { return reinterpret_cast<char *const *>(s.c_str() - 24)[0]; }
// Needs builder text: a plain block has just the header word in front of its characters, so this
// read would fall before the block. The result is the room for characters and their NUL together.
int characterArea(const RcString &s) { return static_cast<int>(reinterpret_cast<char *const *>(s.c_str() - 16)[0] - s.c_str()); }

using AllocationCounter = testsupport::LiveBlocks;

// A null source gives the null text whatever the count is, while a non-null source with count 0
// gives the empty text. Both read as "", so the pointers and isNull() have to tell them apart.
TEST(RcString, NullAndEmptyAreDistinctSharedTexts) {
  RcString byDefault, fromNull(nullptr), fromEmpty(""), counted("abc", 0), countedNull(nullptr, 3);
  EXPECT_STREQ(byDefault.c_str(), "");
  EXPECT_STREQ(fromEmpty.c_str(), "");
  EXPECT_TRUE(byDefault.isNull());
  EXPECT_TRUE(fromNull.isNull());
  EXPECT_TRUE(countedNull.isNull());
  EXPECT_FALSE(fromEmpty.isNull());
  EXPECT_FALSE(counted.isNull());
  EXPECT_EQ(byDefault.c_str(), fromNull.c_str());
  EXPECT_EQ(fromEmpty.c_str(), counted.c_str());
  EXPECT_NE(byDefault.c_str(), fromEmpty.c_str());

  // The shared texts count their sharers like any plain text.
  int64_t before = headerWord(fromEmpty);
  {
    RcString more(fromEmpty);
    EXPECT_EQ(headerWord(fromEmpty), before + 32);
  }
  EXPECT_EQ(headerWord(fromEmpty), before);
  // The remainder drops the sharer count, which depends on what else holds the empty text at this
  // moment, and leaves the 8 of the plain layout.
  EXPECT_EQ(before % 32, 8);
}

// Follows one block through its sharers: 40 for a alone, 72 with b, 104 with c, with a single live
// block throughout.
TEST(RcString, PlainTextLayoutAndSharing) {
  AllocationCounter counter;
  {
    RcString a("abc");
    EXPECT_EQ(counter.lastSize, 3u + 9u);  // header word, characters, NUL
    EXPECT_EQ(headerWord(a), 40);
    EXPECT_EQ(a.length(), 3);
    RcString b(a);
    EXPECT_EQ(b.c_str(), a.c_str());
    EXPECT_EQ(headerWord(a), 72);
    RcString c;
    c = b;
    EXPECT_EQ(headerWord(a), 104);
    // Self-assignment has to leave the count balanced. An extra release could free a block still
    // in use, and an extra reference would keep it from being given back.
    c = c;
    EXPECT_EQ(headerWord(a), 104);
    EXPECT_EQ(counter.live, 1);
  }
  EXPECT_EQ(counter.live, 0);
}

TEST(RcString, CountedConstructorCopiesExactlyNBytes) {
  RcString s("a\0b", 3);
  EXPECT_EQ(s.c_str()[2], 'b');
  EXPECT_EQ(s.c_str()[3], '\0');
  EXPECT_EQ(s.length(), 1);  // plain text: strlen
  RcString part("abcdef", 3);
  EXPECT_STREQ(part.c_str(), "abc");
}

// The append moves b to a builder block of its own (56) and gives up its share of the old one, so
// a falls from 72 back to 40.
TEST(RcString, AppendingToSharedTextCopiesIt) {
  RcString a("abc");
  RcString b(a);
  b.append("de");
  EXPECT_STREQ(a.c_str(), "abc");
  EXPECT_STREQ(b.c_str(), "abcde");
  EXPECT_EQ(headerWord(a), 40);
  EXPECT_EQ(headerWord(b), 56);

  // Shared builder text is copied too, keeping bytes after an embedded NUL.
  RcString c;
  c.appendBytes("x\0y", 3);
  RcString d(c);
  EXPECT_EQ(headerWord(c), 88);
  d.append("z");
  EXPECT_EQ(c.length(), 3);
  // Builder length is taken from the end pointer, so the embedded NUL counts. The comparison below
  // passes an explicit 4 because a C-string compare would stop after "x".
  ASSERT_EQ(d.length(), 4);
  EXPECT_EQ(std::string(d.c_str(), 4), std::string("x\0yz", 4));
}

TEST(RcString, BuilderGrowsInPlaceUntilItsAreaIsFull) {
  AllocationCounter counter;
  RcString s("");
  s.append("abc");
  EXPECT_EQ(counter.lastSize, 24u + 15u);
  EXPECT_EQ(headerWord(s), 56);
  EXPECT_EQ(characterArea(s), 15);
  EXPECT_EQ(endPointer(s), s.c_str() + 3);
  const char *block = s.c_str();
  // Appends 'd' to 'n', eleven characters on top of three. At length 14 the text and its NUL fill
  // the 15-byte area exactly, so the block must not move before that.
  for (char c = 'd'; s.length() < 14; ++c) {
    s.appendChar(c);
    EXPECT_EQ(s.c_str(), block) << "at length " << s.length();
  }
  EXPECT_STREQ(s.c_str(), "abcdefghijklmn");
  s.appendChar('o');  // length 15 does not fit the 15-byte area with its NUL
  EXPECT_NE(s.c_str(), block);
  EXPECT_EQ(characterArea(s), 2 * 15 + 9);
  EXPECT_STREQ(s.c_str(), "abcdefghijklmno");
  // The outgrown block has to be released once its text has moved, or two would be live here.
  EXPECT_EQ(counter.live, 1);
}

TEST(RcString, AppendingNothingChangesNothing) {
  RcString s("abc");
  const char *text = s.c_str();
  s.append(nullptr);
  s.append("");
  s.appendBytes("xyz", 0);
  s.appendBytes(nullptr, 3);
  // The argument is cut to its low byte: 0x100 becomes 0, which would add a NUL and is treated as
  // nothing to append.
  s.appendChar(0x100);  // low byte NUL
  s.appendQuoted(nullptr);
  s.appendMaybeQuoted(nullptr);
  EXPECT_EQ(s.c_str(), text);
  // Still 40: these calls must return before the step that converts plain text to builder text.
  EXPECT_EQ(headerWord(s), 40);
  EXPECT_STREQ(s.c_str(), "abc");

  // Only extend turns plain text into builder text without adding anything.
  char *at = s.extend(0);
  EXPECT_EQ(headerWord(s), 56);
  EXPECT_EQ(at, s.c_str() + 3);
  EXPECT_STREQ(s.c_str(), "abc");
}

TEST(RcString, ExtendLeavesRoomWithTheNulInPlace) {
  RcString s("ab");
  // extend moves the end pointer and the NUL before the caller has written anything. The caller
  // must fill exactly the three bytes asked for; the memcpy brings no NUL and needs none.
  char *room = s.extend(3);
  EXPECT_EQ(room[3], '\0');
  memcpy(room, "cde", 3);
  EXPECT_STREQ(s.c_str(), "abcde");
  EXPECT_EQ(s.length(), 5);
}

TEST(RcString, AppendingAStringToItselfDoublesIt) {
  RcString plain("abc");
  plain.appendString(plain);  // moves to a builder block
  EXPECT_STREQ(plain.c_str(), "abcabc");

  RcString builder;
  builder.append("ab");
  const char *block = builder.c_str();
  // Source and destination are the same block, and the first byte written replaces the NUL that
  // ends the source. The length therefore has to be fixed before copying.
  builder.appendString(builder);  // in place
  EXPECT_EQ(builder.c_str(), block);
  EXPECT_STREQ(builder.c_str(), "abab");
  EXPECT_EQ(headerWord(builder), 56);

  RcString other(builder);
  builder.appendString(builder);  // shared: a copy of its own
  EXPECT_STREQ(builder.c_str(), "abababab");
  EXPECT_STREQ(other.c_str(), "abab");
  // The source is the tail of the string's own text: offset 6 of "abababab" is "ab", giving ten
  // characters.
  builder.append(builder.c_str() + 6);
  EXPECT_STREQ(builder.c_str(), "ababababab");
}

TEST(RcString, AppendBytesCountsNulBytes) {
  RcString s("ab");
  s.appendBytes("\0c", 2);
  EXPECT_EQ(s.length(), 4);
  // Compares five bytes, one more than the length, to include the NUL that must follow the counted
  // bytes.
  EXPECT_EQ(std::string(s.c_str(), 5), std::string("ab\0c\0", 5));
}

TEST(RcString, AppendFormatWithItsOwnTextAsArgument) {
  RcString plain("xy");
  plain.appendFormat("[%s|%s]", plain.c_str(), plain.c_str());
  EXPECT_STREQ(plain.c_str(), "xy[xy|xy]");

  // Room opened in place: the arguments still read the text as it was.
  RcString builder;
  builder.append("xy");
  const char *block = builder.c_str();
  // Both %s arguments end at the NUL at index 2, just where the new text begins. Formatting
  // straight over it would make them run into the output. The result adds "xy-y7" to "xy", 7
  // characters, which fits the 15-byte area, so the block stays.
  builder.appendFormat("%s-%s%d", builder.c_str(), builder.c_str() + 1, 7);
  EXPECT_EQ(builder.c_str(), block);
  EXPECT_STREQ(builder.c_str(), "xyxy-y7");
  EXPECT_EQ(builder.length(), 7);
  EXPECT_EQ(headerWord(builder), 56);

  RcString empty;
  empty.appendFormat("%s", "");
  EXPECT_TRUE(empty.isNull());
}

TEST(RcString, FormatReplacesTheText) {
  RcString s("ab");
  // Both arguments point into the text being replaced, so the old block has to stay until the
  // result is built.
  s.format("%s%s", s.c_str(), s.c_str());
  EXPECT_STREQ(s.c_str(), "abab");
  s.format("%d:%x", 42, 255);
  EXPECT_STREQ(s.c_str(), "42:ff");
  // An empty result leaves the null string, unlike assign(""), which leaves the empty one.
  s.format("%s", "");
  EXPECT_TRUE(s.isNull());
}

// needsQuoting looks at no more than n bytes and stops at a NUL: "ab c" with n = 2 ends before its
// space, and "a\0 b" ends at the NUL. An apostrophe asks for quotes just as a space or a double
// quote does.
TEST(RcString, QuotedForms) {
  struct Case {
    const char *text;
    int n;
    bool needs;
  } cases[] = {
      {"abc", 3, false}, {"a b", 3, true},   {"a\"b", 3, true}, {"it's", 4, true},
      {"ab c", 2, false}, {"a\0 b", 4, false}, {"", 0, false},
  };
  for (const Case &c : cases) EXPECT_EQ(RcString::needsQuoting(c.text, c.n), c.needs) << c.text;

  const char *tricky = "a\"b\\c";
  // Five characters, two enclosing quotes, and one backslash each for the inner quote and the
  // inner backslash: 9, the same distance writeQuoted advances below.
  EXPECT_EQ(RcString::quotedLength(tricky, 5), 5 + 2 + 2);
  EXPECT_EQ(RcString::quotedLength("a\0\"", 3), 3 + 1 + 2);  // does not stop at NUL
  // Zeroed first, so the text comparison does not depend on writeQuoted adding a NUL.
  char out[16] = {0};
  char *after = RcString::writeQuoted(out, tricky, 5);
  EXPECT_EQ(after - out, 9);
  EXPECT_STREQ(out, "\"a\\\"b\\\\c\"");

  RcString s;
  s.assignQuoted(tricky);
  EXPECT_STREQ(s.c_str(), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(headerWord(s), 40);
  s.assignQuoted(nullptr);  // no change
  EXPECT_STREQ(s.c_str(), "\"a\\\"b\\\\c\"");
  // An empty source gives the empty text without quotes, while a count of 0 gives the null string.
  // This differs from assign, where a count of 0 gives the empty text.
  s.assignQuoted("", 1);
  EXPECT_FALSE(s.isNull());
  EXPECT_STREQ(s.c_str(), "");
  s.assignQuoted("abc", 0);
  EXPECT_TRUE(s.isNull());
  s.assignQuoted("abc", 2);
  EXPECT_STREQ(s.c_str(), "\"ab\"");

  RcString line("x=");
  line.appendQuoted("a b");
  line.appendChar(' ');
  line.appendMaybeQuoted("plain");
  line.appendChar(' ');
  line.appendMaybeQuoted("two words");
  line.appendChar(' ');
  line.appendQuoted("\\", 1);
  EXPECT_STREQ(line.c_str(), "x=\"a b\" plain \"two words\" \"\\\\\"");
}

TEST(RcString, AssignForms) {
  RcString s("abcdef");
  const char *text = s.c_str();
  s.assign(text);  // the current text pointer: nothing
  EXPECT_EQ(s.c_str(), text);
  // The source lies inside the block being replaced; releasing that block first would leave the
  // copy reading freed memory.
  s.assign(s.c_str() + 2);  // built before the old text goes
  EXPECT_STREQ(s.c_str(), "cdef");
  s.assign("abcdef", 3);
  EXPECT_STREQ(s.c_str(), "abc");
  s.assign(nullptr, 3);
  EXPECT_TRUE(s.isNull());
  s.assign("abc", 0);
  EXPECT_FALSE(s.isNull());
  EXPECT_STREQ(s.c_str(), "");
  s.assign("", 5);
  EXPECT_FALSE(s.isNull());
  s.assign(nullptr);
  EXPECT_TRUE(s.isNull());
  s.assign("x");
  s.setNull();
  EXPECT_TRUE(s.isNull());
}

// Null parts are skipped. The result is null just when the parts are all null; one empty part is
// enough to make it the empty text. operator+ differs: two null strings add up to the empty text.
TEST(RcString, ConcatenationRules) {
  RcString s("zz");
  s.assignConcat(nullptr, nullptr);
  EXPECT_TRUE(s.isNull());
  s.assignConcat("", nullptr);
  EXPECT_FALSE(s.isNull());
  EXPECT_STREQ(s.c_str(), "");
  s.assignConcat("ab", nullptr, "ef");
  EXPECT_STREQ(s.c_str(), "abef");
  s.assignConcat(s.c_str(), s.c_str());
  EXPECT_STREQ(s.c_str(), "abefabef");

  RcString nulls = RcString() + RcString();
  EXPECT_FALSE(nulls.isNull());
  EXPECT_STREQ(nulls.c_str(), "");
  EXPECT_STREQ((RcString("ab") + "cd").c_str(), "abcd");
  EXPECT_STREQ(("ab" + RcString("cd")).c_str(), "abcd");
  EXPECT_STREQ((RcString("ab") + RcString("cd")).c_str(), "abcd");
}

TEST(RcString, ResetBufferGivesAnUnsharedPlainBlock) {
  RcString s("abc");
  RcString keep(s);
  char *room = s.resetBuffer(4);
  EXPECT_EQ(headerWord(s), 40);
  // Five bytes are checked for a request of four: the extra one is the NUL, which the four-byte
  // memcpy below leaves in place.
  EXPECT_EQ(std::string(room, 5), std::string(5, '\0'));
  memcpy(room, "wxyz", 4);
  EXPECT_STREQ(s.c_str(), "wxyz");
  EXPECT_STREQ(keep.c_str(), "abc");
}

// The first bytes compare as signed, so "\x80" (-128) sorts before "a" (97). Later bytes compare
// as unsigned, so in "a\x80" against "ab" 128 beats 98. Sorted data relies on keeping both halves
// of this rule.
TEST(RcString, CompareTextTakesTheFirstByteAsSigned) {
  EXPECT_LT(RcString::compareText("\x80", "a"), 0);
  EXPECT_GT(RcString::compareText("a\x80", "ab"), 0);
  EXPECT_EQ(RcString::compareText("abc", "abc"), 0);
  EXPECT_LT(RcString::compareText("", "a"), 0);
  EXPECT_EQ(RcString::compareText("", ""), 0);
  EXPECT_LT(RcString::compareText("ab", "abc"), 0);

  EXPECT_TRUE(RcString("\x80") < RcString("a"));
  EXPECT_TRUE(RcString("ab") < "a\x80");
  // A null pointer compares like the empty text, so nothing sorts before it and "" equals it.
  EXPECT_FALSE(RcString("ab") < static_cast<const char *>(nullptr));
  EXPECT_EQ(RcString("").compare(static_cast<const char *>(nullptr)), 0);
  EXPECT_GT(RcString("a").compare(static_cast<const char *>(nullptr)), 0);
}

TEST(RcString, Equality) {
  RcString a("abc"), b("abc"), c("abd"), empty(""), null;
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a != b);
  EXPECT_TRUE(a != c);
  EXPECT_TRUE(a == "abc");
  EXPECT_TRUE(a != "ab");
  // Equality goes by characters, so it cannot tell null from empty; isNull() can.
  EXPECT_TRUE(null == empty);
  EXPECT_TRUE(empty == static_cast<const char *>(nullptr));
  EXPECT_TRUE(null == static_cast<const char *>(nullptr));
  EXPECT_FALSE(a == static_cast<const char *>(nullptr));
  EXPECT_TRUE(a != static_cast<const char *>(nullptr));
}

TEST(RcString, HashFoldsFromTheSeventhCharacter) {
  for (unsigned m : {1u, 7u, 1000u, 0xFFFFFFFFu}) EXPECT_EQ(RcString::hash("", m), 0u) << m;
  // 'a' * 256 + 'b' * 16 + 'c'
  EXPECT_EQ(RcString::hash("abc", 0xFFFFFFFFu), 26499u);
  EXPECT_EQ(RcString::hash("abc", 1000), 26499u % 1000);
  // Worked by hand from the rule: the high nibble folds back from the
  // seventh character on.
  EXPECT_EQ(RcString::hash("abcdefg", 0xFFFFFFFFu), 126462887u);
  EXPECT_EQ(RcString::hash("abcdefghijklmnop", 0xFFFFFFFFu), 196715280u);
  // Bytes count as 255, not -1. The sixth step reaches 0x10FFFFEF and is not folded; the next
  // shift pushes its top 1 out of 32 bits, giving 0x0FFFFFEF. The eighth gives 0xFFFFFFEF, which
  // folds to 0x0FFFFFEF ^ 0xF0 = 0x0FFFFF1F = 268435231.
  EXPECT_EQ(RcString::hash("\xff\xff\xff\xff\xff\xff\xff\xff", 0xFFFFFFFFu), 268435231u);
  // The modulus is taken once, from the finished hash: 196715280 % 1000 = 280.
  EXPECT_EQ(RcString::hash("abcdefghijklmnop", 1000), 280u);
}

TEST(RcString, Searches) {
  RcString s("abcabc");
  EXPECT_EQ(s.find('c', 0), 2);
  EXPECT_EQ(s.find('c', 3), 5);
  // The terminating NUL can be found and sits at the length; likewise an empty needle matches at
  // the very end.
  EXPECT_EQ(s.find('\0', 0), 6);
  EXPECT_EQ(s.find('z', 0), -1);
  EXPECT_EQ(s.find("bc", 0), 1);
  EXPECT_EQ(s.find("bc", 2), 4);
  EXPECT_EQ(s.find("bc", 5), -1);
  EXPECT_EQ(s.find("", 6), 6);
  EXPECT_EQ(s.find("abcabcd", 0), -1);

  EXPECT_EQ(s.rfind("bc", -1), 4);
  // The second argument bounds the end of the match, not its start: the search begins at from -
  // strlen, here 3 - 2 = 1, and goes backwards. With 5 it begins at 3 and still finds 1; -1 stands
  // for the length.
  EXPECT_EQ(s.rfind("bc", 3), 1);
  EXPECT_EQ(s.rfind("bc", 5), 1);
  EXPECT_EQ(s.rfind("bc", 1), -1);  // from - strlen < 0
  EXPECT_EQ(s.rfind("bc", 7), -1);  // beyond the length
  EXPECT_EQ(s.rfind("x", -1), -1);
}

// A count of -1 means the rest and a count that is too large is cut. A start at or past the
// length, a negative start, a zero count or any other negative count gives the null string.
TEST(RcString, Substrings) {
  RcString s("abcdef");
  struct Case {
    int pos, n;
    const char *want;  // nullptr: the null string
  } cases[] = {
      {6, 1, nullptr}, {7, 1, nullptr}, {-1, 2, nullptr}, {1, 0, nullptr}, {2, -2, nullptr},
      {2, -1, "cdef"}, {2, 10, "cdef"}, {2, 6, "cdef"},   {2, 2, "cd"},    {4, 5, "ef"},
      {0, 3, "abc"},
  };
  for (const Case &c : cases) {
    RcString part = s.substr(c.pos, c.n);
    if (!c.want)
      EXPECT_TRUE(part.isNull()) << c.pos << "," << c.n;
    else
      EXPECT_STREQ(part.c_str(), c.want) << c.pos << "," << c.n;
  }
  int64_t before = headerWord(s);
  // A range covering the whole text returns another sharer of the block instead of a copy.
  RcString whole = s.substr(0, -1);
  EXPECT_EQ(whole.c_str(), s.c_str());
  EXPECT_EQ(headerWord(s), before + 32);
  RcString longer = s.substr(0, 100);
  EXPECT_EQ(longer.c_str(), s.c_str());
}

// The arguments are buffer, count, start. With -1 the NUL is copied and counted, so "bc" returns 3
// and a start at the length returns 1. With count 2 no NUL is written, and the third byte keeps
// its 'x'.
TEST(RcString, CopyToCopiesTheRestWithItsNul) {
  RcString s("abc");
  char out[8];
  memset(out, 'x', sizeof out);
  EXPECT_EQ(s.copyTo(out, -1, 1), 3);
  EXPECT_EQ(std::string(out, 4), std::string("bc\0x", 4));
  memset(out, 'x', sizeof out);
  EXPECT_EQ(s.copyTo(out, 2, 0), 2);
  EXPECT_EQ(std::string(out, 3), "abx");
  EXPECT_EQ(s.copyTo(out, -1, 3), 1);
  EXPECT_EQ(out[0], '\0');
}

TEST(RcString, SetAndExchangeCharacterCopyOnWrite) {
  RcString s("abc");
  RcString keep(s);
  s.setChar(1, 'X');
  EXPECT_STREQ(s.c_str(), "aXc");
  EXPECT_STREQ(keep.c_str(), "abc");
  // Storing a NUL cuts the text there. Since builder length comes from the end pointer, that
  // pointer has to move back as well for length() to give 1.
  EXPECT_EQ(s.exchangeChar(1, 0), 'X');
  EXPECT_EQ(s.length(), 1);
  EXPECT_STREQ(s.c_str(), "a");
  s.setChar(0, '\xff');
  // The old character comes back as an unsigned value, 0xFF rather than -1. An index out of range
  // returns 0.
  EXPECT_EQ(s.exchangeChar(0, 'b'), 0xFF);
  EXPECT_EQ(s.exchangeChar(5, 'x'), 0);
  EXPECT_EQ(s.exchangeChar(-1, 'x'), 0);
  EXPECT_STREQ(s.c_str(), "b");

  // The copy-on-write step runs before the range test.
  RcString plain("q");
  // Length 1 makes index 9 invalid, so no character changes, yet the block has already become
  // builder text: 56 instead of 40.
  plain.setChar(9, 'z');
  EXPECT_EQ(headerWord(plain), 56);
  EXPECT_STREQ(plain.c_str(), "q");
}

// A count of -1 erases to the end and a larger one is cut to what is left. A start at the length
// or below zero changes nothing. keep shares the block, so each case also checks that the edit
// works on a copy.
TEST(RcString, Erase) {
  struct Case {
    int pos, n;
    const char *want;
  } cases[] = {
      {2, -1, "ab"}, {6, 1, "abcdef"}, {-1, 1, "abcdef"}, {0, 0, "abcdef"},
      {1, 2, "adef"}, {4, 100, "abcd"}, {0, 6, ""},
  };
  for (const Case &c : cases) {
    RcString s("abcdef");
    RcString keep(s);
    s.erase(c.pos, c.n);
    EXPECT_STREQ(s.c_str(), c.want) << c.pos << "," << c.n;
    EXPECT_EQ(s.length(), static_cast<int>(strlen(c.want)));
    EXPECT_STREQ(keep.c_str(), "abcdef");
  }
}

// A start equal to the length appends, but one past it or below zero changes nothing; here that
// differs from erase, where nothing lies at the end to remove.
TEST(RcString, Replace) {
  struct Case {
    int pos, n;
    const char *with, *want;
  } cases[] = {
      {6, 0, "gh", "abcdefgh"}, {1, 3, "X", "aXef"},      {1, 1, "XYZ", "aXYZcdef"}, {2, 100, "Z", "abZ"},
      {7, 0, "Q", "abcdef"},    {-1, 1, "Q", "abcdef"},   {0, 6, "", ""},            {2, 2, "xy", "abxyef"},
  };
  for (const Case &c : cases) {
    RcString s("abcdef");
    RcString keep(s);
    s.replace(c.pos, c.n, c.with);
    EXPECT_STREQ(s.c_str(), c.want) << c.pos << "," << c.n << "," << c.with;
    EXPECT_EQ(s.length(), static_cast<int>(strlen(c.want)));
    EXPECT_STREQ(keep.c_str(), "abcdef");
  }
  // Growing in place inside a builder block.
  RcString b;
  b.append("abc");
  const char *block = b.c_str();
  // "a1234c" needs 6 bytes and a NUL, well inside the 15-byte area, so the block must stay.
  b.replace(1, 1, "1234");
  EXPECT_EQ(b.c_str(), block);
  EXPECT_STREQ(b.c_str(), "a1234c");
  // A replacement taken from the string's own text.
  RcString own("hello");
  // Replacing "h" by "ello" shifts the tail, which is also the source, by three places. The
  // replacement must be read as it was before that shift.
  own.replace(0, 1, own.c_str() + 1);
  EXPECT_STREQ(own.c_str(), "elloello");
}

// A line has to stay shorter than the width, prefix included: "> aaa bbb" is 9 characters and
// breaks at width 9. A word too long for the width is kept whole. The count is of lines after the
// first, existing newlines included, but a newline at the very end starts no line and gets no
// prefix.
TEST(RcString, WordWrap) {
  struct Case {
    const char *text;
    int width;
    const char *first, *next, *want;
    int lines;
  } cases[] = {
      {"aaa bbb ccc", 9, nullptr, nullptr, "aaa bbb\nccc", 1},
      {"aaa bbb ccc", 9, "> ", "  ", "> aaa\n  bbb\n  ccc", 2},
      {"aaa\tbbb", 5, "", "", "aaa\nbbb", 1},
      {"ab\ncd", 80, "", "--", "ab\n--cd", 1},
      {"ab\n", 80, "", "--", "ab\n", 0},
      {"abcdefghij kl", 5, "", "", "abcdefghij\nkl", 1},
      {"abcdefghij", 3, "", "", "abcdefghij", 0},
      {"a b c", 1, "", "", "a\nb\nc", 2},
      {"short one", 40, "* ", "", "* short one", 0},
  };
  for (const Case &c : cases) {
    RcString s(c.text), out;
    // Starts at a value no case expects, so a count that was not written shows up, also where 0 is
    // wanted.
    int lines = -1;
    s.wordWrapped(&out, c.width, c.first, c.next, &lines);
    EXPECT_STREQ(out.c_str(), c.want) << c.text << " / " << c.width;
    EXPECT_EQ(lines, c.lines) << c.text << " / " << c.width;
    EXPECT_STREQ(s.c_str(), c.text);
  }
  // Wraps a string into itself, with null prefixes taken as empty and no line count asked for.
  RcString self("aaa bbb ccc");
  self.wordWrap(9, nullptr, nullptr, nullptr);
  EXPECT_STREQ(self.c_str(), "aaa bbb\nccc");
}

// Sends blocks through different ways of being dropped: copying on append, the temporary from a +
// b, edits, formatting, wrapping and setNull. The inner scope ends before the check, so the
// destructors have run by then, including those of c and d, which share one block.
TEST(RcString, EveryBlockIsGivenBack) {
  AllocationCounter counter;
  {
    RcString a("some text"), b(a), c;
    a.append(" more");
    c = a + b;
    c.replace(0, 4, "SOME");
    c.erase(3, 2);
    c.appendFormat("%d", 12345);
    b.format("%s", c.c_str());
    RcString d = c.substr(2, 5);
    d.wordWrap(3, "a", "b", nullptr);
    c = d;
    a.setNull();
  }
  EXPECT_EQ(counter.live, 0);
}

}  // namespace
