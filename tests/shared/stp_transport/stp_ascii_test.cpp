// STP ascii bodies: the text each writer appends, round trips through a
// finished packet, number and string reading rules, structs and arrays,
// named lookup in and out of order, and bodies from a peer that break the
// grammar or lack their zero word.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shared/indgen.h"
#include "shared/stp_transport/stp_message.h"
#include "support/stp_packets.h"

namespace {

// Points at the running test's warnings_ between SetUp and TearDown and is null otherwise. The
// message hook is a plain function with no context argument, so this global is how it reaches the
// fixture.
std::vector<std::string> *g_warnings = nullptr;

// Stands in for gen_msg_hook during a test. It formats each message into a local buffer, cut at
// 511 characters, and keeps the text when the code is 4; messages with other codes are dropped.
void captureMessage(int code, const char *format, va_list args) {
  char text[512];
  // Formatting works on a copy because vsnprintf consumes a va_list, and the caller's args must
  // stay usable after the hook returns.
  va_list copy;
  va_copy(copy, args);
  vsnprintf(text, sizeof text, format, copy);
  va_end(copy);
  if (g_warnings && code == 4) g_warnings->push_back(text);
}

// Reroutes messages into warnings_ for the length of one test. GoogleTest builds a new fixture
// object for each test, so the list starts empty, and it runs TearDown even after a failed ASSERT,
// so the previous hook comes back in that case too.
class StpAscii : public testing::Test {
 protected:
  void SetUp() override {
    // The old hook has to be saved before the next line overwrites it.
    saved_ = gen_msg_hook;
    gen_msg_hook = captureMessage;
    g_warnings = &warnings_;
  }
  void TearDown() override {
    gen_msg_hook = saved_;
    // Cleared because warnings_ dies with the fixture; captureMessage tests this pointer before it
    // pushes.
    g_warnings = nullptr;
  }
  std::vector<std::string> warnings_;

 private:
  gen_msg_fn saved_ = nullptr;
};

// The body text written so far.
std::string bodyText(const STPMessage &m) { return std::string(m.buffer.start + 44, m.buffer.writeOffset() - 44); }

// A fresh ascii message for each case, so that bodyText starts at that case's first character.
std::unique_ptr<STPMessage> outgoing() {
  return std::make_unique<STPMessage>(1, 2, STP_TYPE_ASCII, -1, 0, 0, 0, 1);
}

using testsupport::receivedFromBody;
using testsupport::receivedOf;

// Takes ownership of a string returned by the reader: copies it, then frees it with gen_free. Null
// becomes the text "<null>", which lets one comparison tell null from an empty string.
std::string takeString(char *s) {
  std::string out = s ? s : "<null>";
  gen_free(s);
  return out;
}

// Builds the text from pointer and length, because an in-place word is followed by the rest of the
// body and not by a terminator of its own. A negative n would turn into a huge size, so n must
// have been set by the reader.
std::string word(const char *p, int n) { return std::string(p, static_cast<size_t>(n)); }

// The in-place readers as texts (the length is taken after the call).
std::string readWord(STPReceivedMessage &r) {
  // The reader gets its own statement. In a single call such as word(r.readAsciiWord(&n), n) the
  // compiler may evaluate n first and pass the initial -1.
  int n = -1;
  const char *p = r.readAsciiWord(&n);
  return word(p, n);
}
std::string peekWord(STPReceivedMessage &r) {
  int n = -1;
  const char *p = r.peekAsciiWord(&n);
  return word(p, n);
}
std::string wordField(STPReceivedMessage &r, const char *name) {
  int n = -1;
  const char *p = r.readAsciiWordField(name, &n);
  return word(p, n);
}
std::string rawString(STPReceivedMessage &r, const char *name) {
  int n = -1;
  const char *p = r.readAsciiRawString(name, &n);
  return word(p, n);
}

// --- Writers ---------------------------------------------------------------------

TEST_F(StpAscii, WritersAppendTheGrammarsText) {
  // One writer call or sequence, and the complete body it must leave in a new message.
  struct Case {
    std::function<void(STPMessage &)> write;
    const char *text;
  };
  // A 32-bit value is written as hex without padding. A 64-bit value is its high half without
  // padding followed by its low half as eight digits: 5 gives "0" and "00000005", so 0x000000005,
  // and 0x100000002 gives "1" and "00000002". Quoted strings escape newline, quote and backslash
  // and pass other bytes through; raw strings escape nothing.
  const Case cases[] = {
      {[](STPMessage &m) { m.writeAsciiWord("detect"); }, "detect "},
      {[](STPMessage &m) { m.writeAsciiWord(""); }, " "},
      {[](STPMessage &m) { m.writeAsciiWord(nullptr); }, " "},
      {[](STPMessage &m) { m.writeAsciiInt("n", 0); }, "n:0x0 "},
      {[](STPMessage &m) { m.writeAsciiInt("n", -1); }, "n:0xffffffff "},
      {[](STPMessage &m) { m.writeAsciiInt("n", 0x1f); }, "n:0x1f "},
      {[](STPMessage &m) { m.writeAsciiInt64("v", 0); }, "v:0x000000000 "},
      {[](STPMessage &m) { m.writeAsciiInt64("v", 5); }, "v:0x000000005 "},
      {[](STPMessage &m) { m.writeAsciiInt64("v", 0x100000002LL); }, "v:0x100000002 "},
      {[](STPMessage &m) { m.writeAsciiInt64("v", -1); }, "v:0xffffffffffffffff "},
      {[](STPMessage &m) { m.writeAsciiString("s", "a\nb\"c\\d"); }, "s:\"a\\nb\\\"c\\\\d\" "},
      {[](STPMessage &m) { m.writeAsciiString("s", "\t\x01\xff"); }, "s:\"\t\x01\xff\" "},
      {[](STPMessage &m) { m.writeAsciiString("s", ""); }, "s:\"\" "},
      {[](STPMessage &m) { m.writeAsciiString("s", nullptr); }, "s:null "},
      {[](STPMessage &m) { m.writeAsciiWordField("w", "abc"); }, "w:abc "},
      {[](STPMessage &m) { m.writeAsciiWordField("w", ""); }, "w: "},
      {[](STPMessage &m) { m.writeAsciiRawString("r", "a\"b"); }, "r:\"a\"b\" "},
      {[](STPMessage &m) {
         // Each item ends with a blank and the closing brace brings one of its own, hence the two
         // blanks in "str:null  } ". An empty struct shows the same pair, one blank from each
         // brace.
         m.writeAsciiStructBegin("einfo");
         m.writeAsciiInt("id", 0);
         m.writeAsciiString("str", nullptr);
         m.writeAsciiStructEnd();
       },
       "einfo:{ id:0x0 str:null  } "},
      {[](STPMessage &m) {
         // The count sits in parentheses before the bracket, in hex like any other int, and the
         // elements have no names.
         m.writeAsciiStructBegin("buffer");
         m.writeAsciiInt("count", 2);
         m.writeAsciiArrayBegin("data", 2);
         m.writeAsciiIntElement(1);
         m.writeAsciiIntElement(255);
         m.writeAsciiArrayEnd();
         m.writeAsciiStructEnd();
       },
       "buffer:{ count:0x2 data:(0x2 )[ 0x1 0xff  ]  } "},
      {[](STPMessage &m) {
         m.writeAsciiStructBegin("base");
         m.writeAsciiInt64Element(0x8000000);
         m.writeAsciiStructEnd();
       },
       "base:{ 0x008000000  } "},
      {[](STPMessage &m) {
         m.writeAsciiArrayBegin("a", 0);
         m.writeAsciiArrayEnd();
       },
       "a:(0x0 )[  ] "},
      {[](STPMessage &m) {
         // A count of -1 leaves out the parenthesised part, which is the form the reader treats as
         // an array of unspecified size. Elements of an array are opened without a name, whether
         // they are structs or arrays.
         m.writeAsciiArrayBegin("a", -1);
         m.writeAsciiStructElementBegin();
         m.writeAsciiStructEnd();
         m.writeAsciiArrayElementBegin(1);
         m.writeAsciiRawStringElement("q");
         m.writeAsciiArrayEnd();
         m.writeAsciiArrayEnd();
       },
       "a:[ {  } (0x1 )[ \"q\"  ]  ] "},
      {[](STPMessage &m) { m.writeAsciiText("raw"); }, "raw"},
      {[](STPMessage &m) { m.writeBytes("\0ab", 3); }, ""},
      {[](STPMessage &m) { m.writeBytes(nullptr, 3); }, ""},
  };
  for (const Case &c : cases) {
    auto m = outgoing();
    c.write(*m);
    EXPECT_EQ(bodyText(*m), c.text);
  }
  // The raw bytes keep their NUL.
  auto m = outgoing();
  // A NUL after the first byte is copied like any other, while the block in the table that begins
  // with a NUL appends nothing. The expected string needs its explicit length, since a plain
  // literal would end at "ab".
  m->writeBytes("ab\0c", 4);
  EXPECT_EQ(bodyText(*m), std::string("ab\0c", 4));
}

TEST_F(StpAscii, TargetReadRequestHasItsItemsInOrder) {
  auto m = outgoing();
  m->writeAsciiWord("target_read");
  m->writeAsciiInt64("ti", 7);
  m->writeAsciiStructBegin("address");
  m->writeAsciiInt64Element(0x100000020LL);
  m->writeAsciiStructEnd();
  m->writeAsciiInt("bits", 32);
  m->writeAsciiInt("einfo_set", 1);
  // Comparing the whole body pins the order and the blanks as well as the values: 0x100000020
  // splits into "1" and "00000020", and 32 becomes 0x20.
  EXPECT_EQ(bodyText(*m), "target_read ti:0x000000007 address:{ 0x100000020  } bits:0x20 einfo_set:0x1 ");
}

// --- Round trips -----------------------------------------------------------------

TEST_F(StpAscii, ScalarFieldsRoundTrip) {
  struct Case {
    int32_t i;
    int64_t l;
    const char *s;
  };
  // The values sit on the edges of the format. 0xFFFFFFFF fills the low half and leaves the high
  // half zero, so a low half joined with sign extension would come back as -1. The text "null " is
  // quoted on the wire and must not be taken for the null word, and "\\n" must come back as a
  // backslash and an n.
  const Case cases[] = {
      {0, 0, ""},
      {-1, -1, nullptr},
      {INT32_MIN, INT64_MIN, "line\nquote\"back\\slash"},
      {INT32_MAX, INT64_MAX, "\x01\x7f\x80\xff tab\t"},
      {0x1234, 0x100000000LL, "null "},
      {7, 0xFFFFFFFFLL, "\\n is not a newline"},
  };
  for (const Case &c : cases) {
    auto m = outgoing();
    m->writeAsciiWord("msg");
    m->writeAsciiInt("i", c.i);
    m->writeAsciiInt64("l", c.l);
    m->writeAsciiString("s", c.s);
    // A field behind the string shows that reading the string ended exactly at its closing quote,
    // whatever quotes and backslashes it held.
    m->writeAsciiInt("after", 9);
    auto r = receivedOf(*m);
    EXPECT_EQ(readWord(*r), "msg");
    EXPECT_EQ(r->readAsciiInt("i"), c.i);
    EXPECT_EQ(r->readAsciiInt64("l"), c.l);
    char *s = r->readAsciiString("s");
    if (c.s) {
      ASSERT_NE(s, nullptr);
      EXPECT_STREQ(s, c.s);
    } else {
      EXPECT_EQ(s, nullptr);
    }
    gen_free(s);
    EXPECT_EQ(r->readAsciiInt("after"), 9);
  }
}

// An empty string is written as two quotes and a null as the bare word null, so they read back
// differently. A null string and a missing field do look the same to the caller: both give
// nullptr.
TEST_F(StpAscii, NullAndEmptyStringsStayApart) {
  auto m = outgoing();
  m->writeAsciiString("empty", "");
  m->writeAsciiString("none", nullptr);
  auto r = receivedOf(*m);
  char *empty = r->readAsciiString("empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  gen_free(empty);
  EXPECT_EQ(r->readAsciiString("none"), nullptr);
  EXPECT_EQ(r->readAsciiString("absent"), nullptr);
}

TEST_F(StpAscii, WordsAndRawStringsReadInPlace) {
  auto m = outgoing();
  m->writeAsciiWord("cmd");
  m->writeAsciiWordField("w", "value");
  m->writeAsciiWordField("empty", "");
  m->writeAsciiRawString("r", "raw text");
  m->writeAsciiInt("n", 3);
  auto r = receivedOf(*m);
  // Starts at -1 so that the zero lengths checked below must have been stored by the calls
  // themselves.
  int n = -1;
  EXPECT_EQ(peekWord(*r), "cmd");
  EXPECT_EQ(r->getReadPosition(), r->buffer.start + 44);  // peeking leaves the read position
  EXPECT_EQ(readWord(*r), "cmd");
  EXPECT_EQ(wordField(*r, "w"), "value");
  EXPECT_EQ(wordField(*r, "empty"), "");
  EXPECT_EQ(rawString(*r, "r"), "raw text");
  EXPECT_EQ(r->readAsciiInt("n"), 3);
  // A missing word field gives an empty string and length 0, not a null pointer, so callers can
  // compare the result without a null test.
  const char *absent = r->readAsciiWordField("zzz", &n);
  EXPECT_STREQ(absent, "");
  EXPECT_EQ(n, 0);
  // A raw string has to begin with a quote; the value 0x3 does not, so it reads as empty just like
  // a missing field.
  auto unquoted = receivedFromBody("n:0x3 ");
  EXPECT_STREQ(unquoted->readAsciiRawString("n", &n), "");
  EXPECT_EQ(n, 0);
}

TEST_F(StpAscii, NestedStructsAndArraysRoundTrip) {
  auto m = outgoing();
  m->writeAsciiWord("target_run");
  m->writeAsciiStructBegin("agent");
  m->writeAsciiStructBegin("start_addr");
  m->writeAsciiInt64Element(0x100000020LL);
  m->writeAsciiStructEnd();
  m->writeAsciiInt("agent_size", 0x40);
  m->writeAsciiStructBegin("inner");
  m->writeAsciiArrayBegin("list", 3);
  m->writeAsciiIntElement(-1);
  m->writeAsciiIntElement(0);
  m->writeAsciiIntElement(0x7f);
  m->writeAsciiArrayEnd();
  m->writeAsciiStructEnd();
  m->writeAsciiInt("timeout_ms", 500);
  m->writeAsciiStructEnd();
  m->writeAsciiArrayBegin("empty", 0);
  m->writeAsciiArrayEnd();
  m->writeAsciiArrayBegin("records", 2);
  for (int i = 1; i <= 2; ++i) {
    m->writeAsciiStructElementBegin();
    m->writeAsciiInt("id", i);
    m->writeAsciiString("str", i == 1 ? "one" : nullptr);
    m->writeAsciiStructEnd();
  }
  m->writeAsciiArrayEnd();
  m->writeAsciiInt("last", 0x55);
  auto r = receivedOf(*m);

  int n = 0;
  r->readAsciiWord(&n);
  // Each open struct or array needs its own saved pointer. Begin stores there where the scan goes
  // on afterwards, and the matching End returns to it, so the pairs must close in reverse order of
  // opening. Ending agent with the pointer of inner would leave the scan at timeout_ms, still
  // inside agent.
  char *agent = nullptr, *start = nullptr, *inner = nullptr, *list = nullptr;
  r->readAsciiStructBegin(&agent, "agent");
  r->readAsciiStructBegin(&start, "start_addr");
  // The parse functions take the value at the current read position, which suits elements without
  // a name, while the read functions look a field up by name first.
  EXPECT_EQ(r->parseAsciiInt64(), 0x100000020LL);
  r->readAsciiStructEnd(start);
  EXPECT_EQ(r->readAsciiInt("agent_size"), 0x40);
  r->readAsciiStructBegin(&inner, "inner");
  ASSERT_EQ(r->readAsciiArrayBegin(&list, "list"), 3);
  EXPECT_EQ(r->parseAsciiInt(), -1);
  EXPECT_EQ(r->parseAsciiInt(), 0);
  EXPECT_EQ(r->parseAsciiInt(), 0x7f);
  r->readAsciiArrayEnd(list);
  r->readAsciiStructEnd(inner);
  EXPECT_EQ(r->readAsciiInt("timeout_ms"), 500);
  r->readAsciiStructEnd(agent);

  // An empty array is opened and closed like any other; End carries the scan past it to records.
  char *empty = nullptr;
  EXPECT_EQ(r->readAsciiArrayBegin(&empty, "empty"), 0);
  r->readAsciiArrayEnd(empty);

  char *records = nullptr;
  ASSERT_EQ(r->readAsciiArrayBegin(&records, "records"), 2);
  for (int i = 1; i <= 2; ++i) {
    char *element = nullptr;
    r->readAsciiStructElementBegin(&element);
    EXPECT_EQ(r->readAsciiInt("id"), i);
    // The second record was written with a null str, so reading it must not pick up a string from
    // elsewhere.
    EXPECT_EQ(takeString(r->readAsciiString("str")), i == 1 ? "one" : "<null>");
    r->readAsciiStructEnd(element);
  }
  r->readAsciiArrayEnd(records);
  EXPECT_EQ(r->readAsciiInt("last"), 0x55);
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(StpAscii, UnreadMembersAndElementsAreSkippedAtTheEnd) {
  // The closers here are meant to mislead a skip: "}]" inside a string, a ] inside a struct and a
  // } inside an array. None of them closes the level being skipped. The array really has three
  // elements, 0x1, the string "]" and the empty struct, so its count of 3 stands.
  auto r = receivedFromBody("s:{ a:0x1 t:{ x:\"}]\" } u:[ { ] } ] } arr:(0x3 )[ 0x1 \"]\" { } ] after:0x7 ");
  char *s = nullptr, *arr = nullptr;
  r->readAsciiStructBegin(&s, "s");
  EXPECT_EQ(r->readAsciiInt("a"), 1);
  // Members t and u were never read; End jumps to the saved position behind s and so does not
  // depend on how far the caller got.
  r->readAsciiStructEnd(s);
  EXPECT_EQ(r->readAsciiArrayBegin(&arr, "arr"), 3);
  EXPECT_EQ(r->parseAsciiInt(), 1);
  r->readAsciiArrayEnd(arr);
  EXPECT_EQ(r->readAsciiInt("after"), 7);
}

// --- Numbers ---------------------------------------------------------------------

TEST_F(StpAscii, NumbersFollowTheReadingRules) {
  // The same text read through both widths, each from its own message because a read moves the
  // scan position.
  struct Case {
    const char *text;
    int32_t value;
    int64_t value64;
  };
  // Digits accumulate and the low bits are kept: 0x123456789 loses its leading 1 as an int32 and
  // becomes 0x23456789, and 4294967297, which is 2^32 + 1, becomes 1. The sign is applied to hex
  // as well, so -0x10 is -16. Text that does not start as a number, a quoted one included, reads
  // as 0, the same as a missing field.
  const Case cases[] = {
      {"n:0x0 ", 0, 0},
      {"n:0xffffffff ", -1, 0xffffffffLL},
      {"n:0X5 ", 0, 0},  // capital X: the decimal 0
      {"n:-12 ", -12, -12},
      {"n:+7 ", 7, 7},
      {"n:-0x10 ", -16, -16},
      {"n:0x123456789 ", 0x23456789, 0x123456789LL},
      {"n:0xABCdef ", 0xabcdef, 0xabcdef},
      {"n:0x1ffffffffffffffff ", -1, -1},  // 17 digits keep the low 64 bits
      {"n:4294967297 ", 1, 4294967297LL},
      {"n:abc ", 0, 0},
      {"n:\"5\" ", 0, 0},
      {"n:0x ", 0, 0},
      {"n:", 0, 0},
      {"other:0x5 ", 0, 0},
  };
  for (const Case &c : cases) {
    auto r = receivedFromBody(c.text);
    EXPECT_EQ(r->readAsciiInt("n"), c.value) << c.text;
    auto r64 = receivedFromBody(c.text);
    EXPECT_EQ(r64->readAsciiInt64("n"), c.value64) << c.text;
  }
}

TEST_F(StpAscii, NumberReadStopsAfterItsLastDigit) {
  // Blanks before a number are skipped and those after it are left alone, so consecutive parse
  // calls walk through a list without any separate skipping.
  auto r = receivedFromBody("0x1f 12 -3");
  EXPECT_EQ(r->parseAsciiInt(), 0x1f);
  EXPECT_EQ(*r->getReadPosition(), ' ');
  EXPECT_EQ(r->parseAsciiInt(), 12);
  EXPECT_EQ(r->parseAsciiInt64(), -3);
  EXPECT_EQ(r->getReadPosition(), r->buffer.start + r->buffer.writeOffset());
  EXPECT_EQ(r->parseAsciiInt(), 0);  // at the end of the body
}

// --- Strings ---------------------------------------------------------------------

TEST_F(StpAscii, StringsFollowTheReadingRules) {
  struct Case {
    const char *body;
    const char *value;  // "<null>" for null
  };
  // Escapes are resolved from left to right, so in a\\n the first backslash uses up the second and
  // the n stays a letter. A lone backslash at the end of the body is dropped. Any value that does
  // not open with a quote gives null, not just the exact word null.
  const Case cases[] = {
      {"s:\"a\\qb\" ", "aqb"},    // a backslash and any other character: that character
      {"s:\"a\\\\n\" ", "a\\n"},  // an escaped backslash, then the letter n
      {"s:\"\\n\\\"\" ", "\n\""},
      {"s:\"open", "open"},  // no closing quote: up to the end of the body
      {"s:\"trail\\", "trail"},
      {"s:null ", "<null>"},
      {"s:nullx ", "<null>"},
      {"s:word ", "<null>"},
      {"s:0x5 ", "<null>"},
      {"t:\"x\" ", "<null>"},
  };
  for (const Case &c : cases) {
    auto r = receivedFromBody(c.body);
    EXPECT_EQ(takeString(r->readAsciiString("s")), c.value) << c.body;
  }
}

TEST_F(StpAscii, StringReadLeavesThePositionAfterTheQuote) {
  auto r = receivedFromBody("\"a\\\"b\" null 5 ");
  EXPECT_EQ(takeString(r->parseAsciiString()), "a\"b");
  // The word null is consumed even though the result is a null pointer; otherwise the next parse
  // would still stand on it and give 0 instead of 5.
  EXPECT_EQ(takeString(r->parseAsciiString()), "<null>");
  EXPECT_EQ(r->parseAsciiInt(), 5);
  // Some other word is not consumed, and neither are the blanks before it, so the caller can still
  // read the value in another way.
  auto unquoted = receivedFromBody("  word");
  EXPECT_EQ(takeString(unquoted->parseAsciiString()), "<null>");
  EXPECT_EQ(unquoted->getReadPosition(), unquoted->buffer.start + 44);  // not moved
}

// --- Arrays ----------------------------------------------------------------------

TEST_F(StpAscii, ArrayCountsAndTheUnspecifiedSizeWarning) {
  struct Case {
    const char *body;
    int32_t count;
    bool warns;
  };
  // The warning needs both a missing count and at least one element; an empty array without a
  // count passes silently. The count follows C prefixes, so 010 is 8, unlike the fields read by
  // readAsciiInt. A value that is no array, or a missing one, gives 0.
  const Case cases[] = {
      {"a:(0x3 )[ 0x1 0x2 0x3  ] ", 3, false},
      {"a:(0x0 )[  ] ", 0, false},
      {"a:[  ] ", 0, false},
      {"a:[ 0x1 0x2  ] ", 0, true},
      {"a:(10 )[ 1 2 3 4 5 6 7 8 9 10 ] ", 10, false},
      {"a:(010 )[ 1 2 3 4 5 6 7 8 9 10 ] ", 8, false},  // a leading zero: octal
      {"a:( 0x2)[ 1 2 ] ", 2, false},
      {"a:0x5 ", 0, false},
      {"b:(0x3 )[ 1 2 3 ] ", 0, false},
  };
  for (const Case &c : cases) {
    // warnings_ collects over the whole test, so it is emptied for each case to keep the size
    // check exact.
    warnings_.clear();
    auto r = receivedFromBody(c.body);
    char *saved = nullptr;
    EXPECT_EQ(r->readAsciiArrayBegin(&saved, "a"), c.count) << c.body;
    if (c.warns) {
      ASSERT_EQ(warnings_.size(), 1u) << c.body;
      EXPECT_EQ(warnings_[0], "unspecified stp ascii array size");
    } else {
      EXPECT_TRUE(warnings_.empty()) << c.body;
    }
    // Called for the missing and non-array cases too: Begin fills the saved pointer whatever it
    // finds.
    r->readAsciiArrayEnd(saved);
  }
}

// A count from a peer bounds nothing by itself: the array holds what it
// holds, and a decoder that allocates and loops by the answer stays within.
TEST_F(StpAscii, ArrayCountIsCappedAtTheElementsPresent) {
  struct Case {
    const char *body;
    int32_t count;
  };
  // The answer is the smaller of the stated count and the elements present: 0x7fffffff over two
  // elements gives 2, and 2 over four gives 2. A struct counts as one element. A stray } ends the
  // count as ] would. 99999999999 has 1215752191 in its low 32 bits, so the expected 0 shows that
  // an oversized count is rejected, not cut down to 32 bits.
  const Case cases[] = {
      {"a:(0x7fffffff )[ 0x1 0x2  ] next:0x9 ", 2},
      {"a:(0xffffffff )[ 0x1 ] next:0x9 ", 0},  // negative as a 32-bit count
      {"a:(99999999999 )[ 0x1 0x2 0x3 ] next:0x9 ", 0},
      {"a:(0x5 )[ { id:0x1 } { id:0x2 } ] next:0x9 ", 2},
      {"a:(0x2 )[ 0x1 0x2 0x3 0x4 ] next:0x9 ", 2},
      {"a:(0x4 )[ 0x1 0x2 } ", 2},
      {"a:(0x4 ) ", 0},  // no bracket after the count
      {"a:(0x7fffffff )[ 0x1", 1},  // the body ends inside the array
  };
  for (const Case &c : cases) {
    auto r = receivedFromBody(c.body);
    char *saved = nullptr;
    int32_t count = r->readAsciiArrayBegin(&saved, "a");
    EXPECT_EQ(count, c.count) << c.body;
    // Allocates and loops by the returned count as a decoder would. A negative count would become
    // an enormous size here, so the reader must never return one.
    std::vector<int32_t> elements(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) elements[static_cast<size_t>(i)] = r->parseAsciiInt();
    r->readAsciiArrayEnd(saved);
    // Just the bodies whose array is followed by another field are checked further. There End must
    // land on next even when the count was 0 or below the number of elements.
    if (strstr(c.body, "next")) {
      EXPECT_EQ(r->readAsciiInt("next"), 9) << c.body;
    }
  }
}

// --- Lookups ---------------------------------------------------------------------

TEST_F(StpAscii, FieldsInWrittenOrderAreEachFoundWithoutAScan) {
  auto r = receivedFromBody("msg a:0x1 b:\"x\" c:{ d:0x2 } e:(0x1 )[ 0x3 ] f:0x4 ");
  const char *text = r->buffer.start + 44;
  int n = 0;
  r->readAsciiWord(&n);
  // The scan position is where the next lookup starts. Reading the field that stands there moves
  // it to the following field, so a decoder that reads in written order finds each name at once.
  // The offsets add up from the body: "msg " is 4 characters, and a:0x1 with its blank is 6,
  // giving 10 for b.
  EXPECT_EQ(r->scanPosition, text + 4);
  EXPECT_EQ(r->readAsciiInt("a"), 1);
  EXPECT_EQ(r->scanPosition, text + 10);  // at b
  EXPECT_EQ(takeString(r->readAsciiString("b")), "x");
  EXPECT_EQ(r->scanPosition, text + 16);  // at c
  char *saved = nullptr;
  r->readAsciiStructBegin(&saved, "c");
  // Begin has already measured the struct: c starts at 16 and "c:{ d:0x2 } " is 12 characters, so
  // the saved position is 28.
  EXPECT_EQ(saved, text + 28);  // at e: past the struct
  EXPECT_EQ(r->readAsciiInt("d"), 2);
  r->readAsciiStructEnd(saved);
  EXPECT_EQ(r->scanPosition, text + 28);
  EXPECT_EQ(r->readAsciiArrayBegin(&saved, "e"), 1);
  EXPECT_EQ(saved, text + 44);  // at f
  EXPECT_EQ(r->parseAsciiInt(), 3);
  r->readAsciiArrayEnd(saved);
  EXPECT_EQ(r->readAsciiInt("f"), 4);
  EXPECT_EQ(r->scanPosition, text + 50);
}

TEST_F(StpAscii, FieldsInReverseOrderAreAllFound) {
  auto m = outgoing();
  m->writeAsciiWord("msg");
  m->writeAsciiInt("a", 1);
  m->writeAsciiString("b", "two");
  m->writeAsciiInt64("c", 3);
  m->writeAsciiStructBegin("d");
  m->writeAsciiInt("x", 4);
  m->writeAsciiStructEnd();
  m->writeAsciiInt("e", 5);
  auto r = receivedOf(*m);
  int n = 0;
  r->readAsciiWord(&n);
  const char *firstField = r->scanPosition;
  EXPECT_EQ(r->readAsciiInt("e"), 5);
  char *saved = nullptr;
  // Struct d is found ahead of the scan position, so saved holds that unmoved position and not the
  // end of d. End goes back there, and that is why c, b and a, which all come before d, can still
  // be found.
  r->readAsciiStructBegin(&saved, "d");
  EXPECT_EQ(r->readAsciiInt("x"), 4);
  r->readAsciiStructEnd(saved);
  EXPECT_EQ(r->readAsciiInt64("c"), 3);
  EXPECT_EQ(takeString(r->readAsciiString("b")), "two");
  EXPECT_EQ(r->readAsciiInt("a"), 1);
  // Out of order, the scan position never moved.
  EXPECT_EQ(r->scanPosition, firstField);
}

TEST_F(StpAscii, NamesThatArePrefixesOfEachOtherAreKeptApart) {
  struct Case {
    const char *name;
    int32_t value;
  };
  // The whole name up to the colon must match, so "a" does not stop at ab or abc, and "abcd" does
  // not match abc. An empty name matches the field that has nothing before its colon.
  const Case cases[] = {{"ab", 1}, {"a", 2}, {"abc", 3}, {"b", 0}, {"abcd", 0}, {"", 4}};
  for (const Case &c : cases) {
    auto r = receivedFromBody("ab:0x1 a:0x2 abc:0x3 :0x4 ");
    EXPECT_EQ(r->readAsciiInt(c.name), c.value) << c.name;
  }
  // The same lookups one after another on one message, in a mixed order.
  auto r = receivedFromBody("ab:0x1 a:0x2 abc:0x3 ");
  // The fields at the back are read first, while the scan position still stands at ab; reading ab
  // first would also work, but would not exercise the search past similar names.
  EXPECT_EQ(r->readAsciiInt("abc"), 3);
  EXPECT_EQ(r->readAsciiInt("a"), 2);
  EXPECT_EQ(r->readAsciiInt("ab"), 1);
}

TEST_F(StpAscii, AbsentStructReadsAsZeroAndLaterFieldsAreFound) {
  auto r = receivedFromBody("msg a:0x1 b:0x2 c:\"z\" ");
  int n = 0;
  r->readAsciiWord(&n);
  // Begin on a missing struct still stores a position to return to and leaves the reader where no
  // name can be found. A decoder can thus run its usual member reads, get zeros and nulls, and
  // carry on after End.
  char *saved = nullptr;
  r->readAsciiStructBegin(&saved, "missing");
  EXPECT_EQ(r->readAsciiInt("a"), 0);  // inside the absent struct nothing is found
  EXPECT_EQ(r->readAsciiString("c"), nullptr);
  r->readAsciiStructEnd(saved);
  EXPECT_EQ(r->readAsciiInt("a"), 1);
  EXPECT_EQ(r->readAsciiInt("b"), 2);
  EXPECT_EQ(takeString(r->readAsciiString("c")), "z");
  // A field that is not a struct counts as absent too.
  auto s = receivedFromBody("a:0x1 b:0x2 ");
  s->readAsciiStructBegin(&saved, "a");
  EXPECT_EQ(s->readAsciiInt("b"), 0);
  s->readAsciiStructEnd(saved);
  EXPECT_EQ(s->readAsciiInt("b"), 2);
}

TEST_F(StpAscii, MembersAreLookedUpOnlyInsideTheirStruct) {
  // A lookup runs from the scan position to the end of the current level. It does not leave
  // through the closing brace and does not wrap round to fields already passed.
  auto r = receivedFromBody("s:{ x:0x1 } y:0x2 t:{ } z:0x3 ");
  char *saved = nullptr;
  r->readAsciiStructBegin(&saved, "s");
  EXPECT_EQ(r->readAsciiInt("y"), 0);  // after the closing brace: another level
  EXPECT_EQ(r->readAsciiInt("x"), 1);
  r->readAsciiStructEnd(saved);
  EXPECT_EQ(r->readAsciiInt("x"), 0);  // before the scan position now
  r->readAsciiStructBegin(&saved, "t");
  EXPECT_EQ(r->readAsciiInt("z"), 0);
  r->readAsciiStructEnd(saved);
  EXPECT_EQ(r->readAsciiInt("z"), 3);
}

TEST_F(StpAscii, DuplicateNamesGiveTheFirstAtOrAfterTheScanPosition) {
  auto r = receivedFromBody("a:0x1 b:0x2 a:0x3 ");
  EXPECT_EQ(r->readAsciiInt("a"), 1);
  EXPECT_EQ(r->readAsciiInt("b"), 2);
  EXPECT_EQ(r->readAsciiInt("a"), 3);
  // With b left unread, the second lookup of a starts at b and finds the later duplicate beyond
  // it.
  auto again = receivedFromBody("a:0x1 b:0x2 a:0x3 ");
  EXPECT_EQ(again->readAsciiInt("a"), 1);
  EXPECT_EQ(again->readAsciiInt("a"), 3);
}

TEST_F(StpAscii, AnEmptyWordFieldDoesNotSwallowTheNextField) {
  auto m = outgoing();
  // The body starts "w: x:0x6 ". A reader that skipped blanks before the word would take x:0x6 as
  // the value of w, and x would be lost.
  m->writeAsciiWordField("w", "");
  m->writeAsciiInt("x", 6);
  m->writeAsciiWordField("v", "");
  m->writeAsciiInt("y", 7);
  auto r = receivedOf(*m);
  EXPECT_EQ(wordField(*r, "w"), "");
  EXPECT_EQ(r->readAsciiInt("x"), 6);
  EXPECT_EQ(r->readAsciiInt("y"), 7);  // out of order past the empty v
  EXPECT_EQ(wordField(*r, "v"), "");
}

TEST_F(StpAscii, SkipValueHandlesEveryKind) {
  struct Case {
    const char *body;
    size_t after;  // offset of the position after the value and its blanks
  };
  // Closers count just for the innermost open bracket, so in { a:"}" b:[ } ] } the quoted brace
  // and the one inside the array are passed over. A count in parentheses belongs to the value
  // behind it, whatever that is: "(0x2 ) word " is one value of 12 characters. Unclosed values run
  // to the end of the body, and a bare word stops before a closing brace.
  const Case cases[] = {
      {"word  next", 6},
      {"\"a\\\"b\\\\\"  next", 10},
      {"{ a:\"}\" b:[ } ] }  next", 19},
      {"[ 0x1 { ] } ]  next", 15},
      {"(0x2 )[ 0x1 0x2 ] next", 18},
      {"(0x2 ) word next", 12},
      {"(open", 5},
      {"\"open", 5},
      {"{ { {", 5},
      {"word}", 4},
  };
  for (const Case &c : cases) {
    auto r = receivedFromBody(c.body);
    const char *text = r->buffer.start + 44;
    EXPECT_EQ(r->skipAsciiValue(text) - text, static_cast<long>(c.after)) << c.body;
  }
}

TEST_F(StpAscii, WalkingTheFieldsOfALevel) {
  auto r = receivedFromBody("a:0x1 s:{ b:\"t\" } c:w ");
  const char *name = nullptr;
  int length = 0;
  std::vector<std::string> names;
  // Each step gives the name and leaves the read position on the value. The value may be read or
  // ignored, as c is here, because the scan position has already gone past it.
  while (r->nextAsciiField(&name, &length)) {
    names.push_back(word(name, length));
    if (names.back() == "a") {
      EXPECT_EQ(r->parseAsciiInt(), 1);
    }
    if (names.back() == "s") {
      // Must be taken before enterAsciiStruct moves the scan into the struct. It already points
      // behind s, so handing it to readAsciiStructEnd lets the walk go on with c.
      char *saved = r->scanPosition;
      ASSERT_TRUE(r->enterAsciiStruct());
      EXPECT_EQ(takeString(r->readAsciiString("b")), "t");
      r->readAsciiStructEnd(saved);
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a", "s", "c"}));
  auto s = receivedFromBody("0x5 x:0x6 ");
  // Skips an item that has no name, after which lookup by name works again.
  s->skipAsciiField();
  EXPECT_EQ(s->readAsciiInt("x"), 6);
  EXPECT_FALSE(s->enterAsciiStruct());
}

// --- Peer input that breaks the grammar -------------------------------------------

TEST_F(StpAscii, BodyWithoutItsZeroWordEndsAtTheEndOfTheBody) {
  // The copy holds exactly the body, so any read beyond it is caught.
  auto r = receivedFromBody("get_detect_rank");
  int n = 0;
  const char *w = r->readAsciiWord(&n);
  EXPECT_TRUE(stpAsciiWordEquals(w, n, "get_detect_rank"));
  EXPECT_EQ(r->getReadPosition(), r->buffer.start + r->buffer.writeOffset());
  EXPECT_EQ(readWord(*r), "");
  // Each body stops at a different point of the grammar. The results of most calls are ignored;
  // what counts is that every reader copes with the cut and that the read position stays within
  // the body.
  for (const char *body : {"a:0x1", "a:", "a", "s:{", "s:{ x:", "a:(", "a:(0x3", "a:(0x3 )", "a:(0x3 )[",
                           "s:\"abc\\", "w:", "\"", "{ [ ( \""}) {
    auto p = receivedFromBody(body);
    char *saved = nullptr;
    p->readAsciiInt("a");
    p->readAsciiWordField("w", &n);
    gen_free(p->readAsciiString("s"));
    p->readAsciiStructBegin(&saved, "s");
    p->readAsciiInt("x");
    p->readAsciiStructEnd(saved);
    int32_t count = p->readAsciiArrayBegin(&saved, "a");
    EXPECT_LE(count, 0) << body;
    p->readAsciiArrayEnd(saved);
    p->skipAsciiValue(p->buffer.start + 44);
    EXPECT_LE(p->getReadPosition(), p->buffer.start + p->buffer.writeOffset()) << body;
  }
}

TEST_F(StpAscii, TextEndsAtTheFirstNul) {
  // The length of 13 is six characters, the NUL and six more; without it the string would already
  // end at the NUL and the test would not contain b at all.
  auto r = receivedFromBody(std::string("a:0x1 \0b:0x2 ", 13));
  EXPECT_EQ(r->readAsciiInt("a"), 1);
  EXPECT_EQ(r->readAsciiInt("b"), 0);
}

TEST_F(StpAscii, DeepNestingIsSkippedWithoutRecursion) {
  std::string deep = "s:";
  // Alternates the two kinds of bracket so that the skip has to remember the kind of each of the
  // 200000 open levels. One stack frame per level could exhaust the stack.
  for (int i = 0; i < 200000; ++i) deep += i % 2 ? "[ " : "{ ";
  deep += "x:0x1 ";
  auto r = receivedFromBody(deep + "");
  // Nothing is closed, so skipping s uses up the whole body and the lookup finds no further field.
  EXPECT_EQ(r->readAsciiInt("after"), 0);
  std::string closed = "s:";
  for (int i = 0; i < 100000; ++i) closed += "{ ";
  // The balanced counterpart: the skip must come out at exactly the last brace for after to be
  // found.
  for (int i = 0; i < 100000; ++i) closed += "} ";
  closed += "after:0x2 ";
  auto c = receivedFromBody(closed);
  EXPECT_EQ(c->readAsciiInt("after"), 2);
}

TEST_F(StpAscii, UnclosedCountPartsAreSkippedInLinearTime) {
  std::string body = "s:";
  // If every open parenthesis were searched for its partner to the end of the body, these 200000
  // would cost about 200000 times 200000 character steps on average, and the test would seem to
  // hang.
  for (int i = 0; i < 200000; ++i) body += "( ";
  body += "after:0x3 ";
  auto r = receivedFromBody(body);
  EXPECT_EQ(r->readAsciiInt("after"), 3);
  char *saved = nullptr;
  // A parenthesis that is never closed counts as an element by itself, so the two of them and 0x1
  // make up the stated three.
  auto a = receivedFromBody("a:(0x3 )[ ( ( 0x1 ] after:0x4 ");
  EXPECT_EQ(a->readAsciiArrayBegin(&saved, "a"), 3);
  a->readAsciiArrayEnd(saved);
  EXPECT_EQ(a->readAsciiInt("after"), 4);
}

}  // namespace
