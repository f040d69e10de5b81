// Text buffer: block sizes and growth, the zero tail, appending and quoting,
// cursor movement and trimming, erase, substr, copyTo, find, assign, detach,
// and appending from the buffer's own text.
#include "shared/libcxxutil/textbuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shared/indgen.h"

namespace {

// Takes the length from the pointers, so NUL bytes inside the text are kept; a comparison through
// text() would stop at the first one.
std::string unread(const TextBuffer &b) { return std::string(b.cursor, static_cast<size_t>(b.end - b.cursor)); }

// Every byte from end to limit is zero.
::testing::AssertionResult zeroTail(const TextBuffer &b) {
  // end has to lie strictly below limit: at least one zero byte then follows the text, which is
  // what lets text() serve as a C string.
  if (!(b.base <= b.cursor && b.cursor <= b.end && b.end < b.limit))
    return ::testing::AssertionFailure() << "pointers out of order";
  for (const char *p = b.end; p < b.limit; ++p)
    if (*p) return ::testing::AssertionFailure() << "byte " << (p - b.base) << " after the end is not zero";
  return ::testing::AssertionSuccess();
}

TEST(TextBuffer, EmptyBufferHoldsSevenCharactersThenGrowsTo17) {
  TextBuffer b;
  EXPECT_EQ(b.capacity(), 8);
  EXPECT_EQ(b.cursor, b.base);
  EXPECT_EQ(b.end, b.base);
  for (char c = 'a'; c < 'h'; ++c) b.appendChar(c);
  EXPECT_EQ(b.capacity(), 8);
  b.appendChar('h');
  // The capacity counts the closing zero, so 8 bytes hold seven characters. The eighth makes the
  // block grow to twice its size plus the one character asked for: 2 * 8 + 1 = 17.
  EXPECT_EQ(b.capacity(), 17);
  EXPECT_STREQ(b.text(), "abcdefgh");
  EXPECT_TRUE(zeroTail(b));
}

TEST(TextBuffer, ConstructorsSizeTheirBlocks) {
  EXPECT_EQ(TextBuffer(20).capacity(), 20);
  EXPECT_EQ(TextBuffer(0).capacity(), 1);
  EXPECT_EQ(TextBuffer(-5).capacity(), 1);

  TextBuffer s("hello");
  EXPECT_STREQ(s.text(), "hello");
  EXPECT_EQ(s.limit, s.end + 1);
  TextBuffer n(static_cast<const char *>(nullptr));
  EXPECT_STREQ(n.text(), "");
  EXPECT_EQ(n.capacity(), 1);

  TextBuffer counted("hello world", 5);
  EXPECT_STREQ(counted.text(), "hello");
  EXPECT_EQ(counted.capacity(), 6);
  TextBuffer stops("ab\0cd", 5);
  EXPECT_EQ(stops.length(), 2);
  EXPECT_EQ(TextBuffer("abc", -1).length(), 0);
  EXPECT_EQ(TextBuffer(nullptr, 3).length(), 0);

  TextBuffer source("skip:rest");
  source.advance(5);
  TextBuffer copy(source);
  EXPECT_STREQ(copy.text(), "rest");
  EXPECT_EQ(copy.cursor, copy.base);
  // Only the unread "rest" is copied, into 4 + 1 bytes; the part before the source's cursor is
  // left behind.
  EXPECT_EQ(copy.capacity(), 5);

  TextBuffer fromRc(RcString("rc text"));
  EXPECT_STREQ(fromRc.text(), "rc text");
  EXPECT_EQ(fromRc.capacity(), 8);
  for (const TextBuffer *b : {&s, &n, &counted, &stops, &copy, &fromRc}) EXPECT_TRUE(zeroTail(*b));
}

TEST(TextBuffer, NulAppendsDifferByForm) {
  TextBuffer b;
  b.appendChar('a');
  b.appendChar('\0');
  EXPECT_EQ(b.length(), 1);
  b.appendNul();
  EXPECT_EQ(b.length(), 2);
  b.append("bc");
  EXPECT_EQ(unread(b), std::string("a\0bc", 4));
  EXPECT_TRUE(zeroTail(b));
}

TEST(TextBuffer, CountedAppendStopsAtNulAndGrowsByTheCount) {
  TextBuffer b("xy");  // capacity 3
  b.append("ab\0cd", 5);
  EXPECT_EQ(unread(b), "xyab");
  // Growth goes by the count asked for, 5, not by the two characters taken before the NUL: 2 * 3 +
  // 5 = 11.
  EXPECT_EQ(b.capacity(), 2 * 3 + 5);
  b.append("zzz", 0);
  b.append("zzz", -2);
  b.append(static_cast<const char *>(nullptr));
  EXPECT_EQ(unread(b), "xyab");
  b.append(RcString("!"));
  EXPECT_EQ(unread(b), "xyab!");
  EXPECT_TRUE(zeroTail(b));

  // Filling to the last byte exactly needs no growth.
  TextBuffer exact(4);
  exact.append("abc", 3);
  EXPECT_EQ(exact.capacity(), 4);
  exact.append("d", 1);
  EXPECT_EQ(exact.capacity(), 9);
}

TEST(TextBuffer, QuotingEscapesOnlyBackslashAndDoubleQuote) {
  TextBuffer b;
  b.appendQuoted("a \"b\" \\c\n\t");
  EXPECT_EQ(unread(b), "\"a \\\"b\\\" \\\\c\n\t\"");
  TextBuffer counted;
  counted.appendQuoted("abcdef", 3);
  counted.appendQuoted("", 0);
  // A null text adds nothing at all, while the empty text before it adds a pair of quotes.
  counted.appendQuoted(static_cast<const char *>(nullptr));
  EXPECT_EQ(unread(counted), "\"abc\"\"\"");
  EXPECT_TRUE(zeroTail(counted));
}

TEST(TextBuffer, MaybeQuotedQuotesOnlyBlanksAndQuotes) {
  struct Case {
    const char *in;
    int n;
    const char *out;
  };
  const Case cases[] = {
      {"has blank", -1, "\"has blank\""},
      {"back\\slash", -1, "back\\slash"},
      {"it's", -1, "\"it's\""},
      {"say \"hi\"", -1, "\"say \\\"hi\\\"\""},
      {"plain", -1, "plain"},
      {"ab cd", 2, "ab"},  // the blank lies outside the count
      {"ab cd", 3, "\"ab \""},
  };
  for (const Case &c : cases) {
    TextBuffer b;
    if (c.n < 0)
      b.appendMaybeQuoted(c.in);
    else
      b.appendMaybeQuoted(c.in, c.n);
    EXPECT_EQ(unread(b), c.out) << c.in;
  }
  EXPECT_TRUE(TextBuffer::needsQuoting("a'b", -1));
  // The scan ends at the NUL, so the blank at index 3 is not seen though the count of 5 covers it.
  EXPECT_FALSE(TextBuffer::needsQuoting("ab\0 c", 5));
  EXPECT_FALSE(TextBuffer::needsQuoting(nullptr, -1));
}

TEST(TextBuffer, CursorMovesAndTrimmingStayWithinTheText) {
  TextBuffer b(" \t word \t ");
  EXPECT_EQ(b.peek(), ' ');
  b.skipBlanks();
  EXPECT_EQ(b.peek(), 'w');
  b.trimTrailingBlanks();
  EXPECT_EQ(unread(b), "word");
  EXPECT_EQ(b.lastChar(), 'd');
  // Trimming has to write zeros over the blanks it drops, or the bytes after the end would no
  // longer be zero.
  EXPECT_TRUE(zeroTail(b));
  b.dropLast();
  EXPECT_EQ(unread(b), "wor");
  b.advance();
  EXPECT_EQ(unread(b), "or");
  b.advance(10);
  EXPECT_EQ(b.cursor, b.end);
  EXPECT_EQ(b.peek(), '\0');
  EXPECT_EQ(b.lastChar(), '\0');
  // With nothing unread left, these four calls must leave the cursor at the end and not step past
  // it or back into read text.
  b.advance();
  b.dropLast();
  b.trimTrailingBlanks();
  b.skipBlanks();
  EXPECT_EQ(b.cursor, b.end);
  EXPECT_TRUE(zeroTail(b));
  // Blanks before the cursor are not trimmed.
  TextBuffer c("a   ");
  c.advance(2);
  c.trimTrailingBlanks();
  EXPECT_EQ(c.cursor, c.end);
  EXPECT_EQ(std::string(c.base), "a ");
}

TEST(TextBuffer, EraseCutsRelativeToTheCursor) {
  struct Case {
    int position;
    int count;
    const char *out;
  };
  const Case cases[] = {
      {2, -1, "ab"},     {2, 2, "abef"},   {4, 100, "abcd"},
      {0, 1, "bcdef"},   {6, 1, "abcdef"},  // at the unread length: nothing
      {-1, 1, "abcdef"}, {1, 0, "abcdef"}, {1, -2, "abcdef"},
  };
  for (const Case &c : cases) {
    TextBuffer b("XYabcdef");
    b.advance(2);
    // Positions count from the cursor: after advance(2) position 2 is 'c', so (2, 2) cuts "cd" and
    // leaves "abef". A count of -1 reaches to the end, a count past the end is cut down, and 0 or
    // -2 erases nothing.
    b.erase(c.position, c.count);
    EXPECT_EQ(unread(b), c.out) << c.position << "," << c.count;
    EXPECT_TRUE(zeroTail(b));
  }
}

TEST(TextBuffer, SubstrTakesFromTheUnreadText) {
  struct Case {
    int position;
    int count;
    const char *out;
  };
  const Case cases[] = {
      {0, -1, "abcdef"}, {0, 6, "abcdef"}, {0, 99, "abcdef"}, {2, -1, "cdef"}, {2, 6, "cdef"}, {2, 2, "cd"},
      {5, 3, "f"},       {6, 1, ""},       {-1, 2, ""},       {1, 0, ""},      {1, -2, ""},
  };
  TextBuffer b("--abcdef");
  b.advance(2);
  for (const Case &c : cases) {
    // As in erase, -1 takes the rest and too large a count is cut down; a refused position or
    // count gives an empty buffer, not the whole text.
    TextBuffer s = b.substr(c.position, c.count);
    EXPECT_EQ(unread(s), c.out) << c.position << "," << c.count;
    EXPECT_EQ(s.cursor, s.base);
    EXPECT_TRUE(zeroTail(s));
  }
}

TEST(TextBuffer, CopyToAndFind) {
  TextBuffer b("..hello world");
  b.advance(2);
  char out[16];
  memset(out, '#', sizeof out);
  // The count comes before the position: 5 characters from index 6. The '#' filling shows that the
  // byte after them stays untouched.
  EXPECT_EQ(b.copyTo(out, 5, 6), 5);
  EXPECT_EQ(std::string(out, 6), "world#");  // no NUL written
  EXPECT_EQ(b.copyTo(out, -1, 3), 8);
  EXPECT_EQ(std::string(out, 8), "lo world");
  EXPECT_EQ(b.copyTo(out, 100, 9), 2);
  EXPECT_EQ(b.copyTo(out, 3, 11), 0);

  EXPECT_EQ(b.find('o', 0), 4);
  // The answer counts from the cursor, not from the position where the search began: 7, not 2.
  EXPECT_EQ(b.find('o', 5), 7);
  EXPECT_EQ(b.find('.', 0), -1);  // before the cursor
  EXPECT_EQ(b.find('z', 0), -1);
  EXPECT_EQ(b.find("world"), 6);
  EXPECT_EQ(b.find("hello"), 0);
  EXPECT_EQ(b.find(".."), -1);
  EXPECT_EQ(b.find("worlds"), -1);
}

TEST(TextBuffer, AssignCopiesIntoAJustLargeEnoughBlock) {
  TextBuffer b("original text");
  b.advance(3);
  TextBuffer other("xxnew");
  other.advance(2);
  b.assign(other);
  EXPECT_STREQ(b.text(), "new");
  EXPECT_EQ(b.cursor, b.base);
  EXPECT_EQ(b.capacity(), 4);
  b.assign("longer than before");
  EXPECT_STREQ(b.text(), "longer than before");
  EXPECT_EQ(b.capacity(), 19);
  b.assign(static_cast<const char *>(nullptr));
  EXPECT_STREQ(b.text(), "");
  EXPECT_EQ(b.capacity(), 1);
  b.append("appended");
  EXPECT_STREQ(b.text(), "appended");
  EXPECT_TRUE(zeroTail(b));

  // A string inside the buffer's own block moves to its start.
  TextBuffer self("prefix:tail");
  // The source lies in the block that assign replaces, so the old block may go only after "tail"
  // has been copied out of it.
  self.assign(self.base + 7);
  EXPECT_STREQ(self.text(), "tail");
  EXPECT_EQ(self.capacity(), 5);
  TextBuffer &alias = self;
  self = alias;
  EXPECT_STREQ(self.text(), "tail");
}

TEST(TextBuffer, ResetGrowAndReserve) {
  TextBuffer b;
  b.append("abcdef");
  b.reset();
  EXPECT_EQ(b.length(), 0);
  EXPECT_EQ(b.capacity(), 8);
  EXPECT_TRUE(zeroTail(b));

  b.append("abc");
  b.advance(1);
  b.grow(4);
  // The new size is 2 * 8 + 4 = 20. The read position is carried over as an offset, so "bc" is
  // still what is unread.
  EXPECT_EQ(b.capacity(), 20);
  EXPECT_STREQ(b.text(), "bc");
  EXPECT_TRUE(zeroTail(b));

  b.reserve(19);  // capacity 20 >= 19 + 1: nothing
  EXPECT_EQ(b.capacity(), 20);
  b.reserve(25);  // grows to old capacity + 25 + 1
  EXPECT_EQ(b.capacity(), 46);
  EXPECT_STREQ(b.text(), "bc");
  EXPECT_TRUE(zeroTail(b));
}

TEST(TextBuffer, DetachHandsOverTheBlockFromTheFirstUnreadCharacter) {
  TextBuffer *b = new TextBuffer("skip-keep");
  b->advance(5);
  char *block = b->detach(true);
  EXPECT_STREQ(block, "keep");
  // The result goes straight to gen_free, so it has to be the start of an allocation even though
  // five characters had been read. After detach(true) the buffer object is not touched or deleted
  // here; after detach(false) it still exists, with a null base.
  gen_free(block);

  TextBuffer local;
  local.append("arg1");
  local.appendNul();
  local.append("arg2");
  local.appendNul();
  char *args = local.detach(false);
  EXPECT_EQ(std::string(args, 10), std::string("arg1\0arg2\0", 10));
  EXPECT_EQ(local.base, nullptr);
  gen_free(args);
}

TEST(TextBuffer, AppendingFromItsOwnTextSurvivesGrowth) {
  TextBuffer b("abc");  // capacity 4: every append grows
  // Growth replaces the block the source points into, so the source must be kept valid or found
  // again by its offset.
  b.append(b.base, 3);
  EXPECT_STREQ(b.text(), "abcabc");
  // The source starts at the second "b" of "abcabc"; the copy ends where the text ended before the
  // call and does not run on into what it adds.
  b.append(b.base + 4, 100);  // the count passes the text: stops at its end
  EXPECT_STREQ(b.text(), "abcabcbc");
  TextBuffer q("x\"y");
  q.appendQuoted(q.base);
  EXPECT_STREQ(q.text(), "x\"y\"x\\\"y\"");
  TextBuffer m("a b");
  m.appendMaybeQuoted(m.base);
  EXPECT_STREQ(m.text(), "a b\"a b\"");
  EXPECT_TRUE(zeroTail(b));
  EXPECT_TRUE(zeroTail(q));
}

}  // namespace
