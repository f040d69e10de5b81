// FlashDriver records: the exact ascii and log forms of the arrays, einfo,
// addresses and the agent record, round trips through a finished packet,
// decoding of bodies whose counts disagree with their elements (and bodies
// cut short), the binary and compact address forms, and the allocator the
// records use.
#include "services/flash/flashdriver_records.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shared/indgen.h"
#include "shared/libcxxutil/bytebuffer.h"
#include "shared/stp_transport/stp_log.h"
#include "shared/stp_transport/stp_message.h"
#include "support/message_capture.h"
#include "support/stp_packets.h"

namespace {

// Each call gives a fresh ASCII message to encode into. Its body begins at byte 44, behind the
// packet header, which is why bodyText drops the first 44 bytes; receivedOf later turns the same
// message into a received one for the decoding half of a round trip.
std::unique_ptr<STPMessage> outgoing() { return std::make_unique<STPMessage>(2, 1, STP_TYPE_ASCII, 0, 0, 0, 0, 1); }

// The body text written so far.
std::string bodyText(const STPMessage &m) { return std::string(m.buffer.start + 44, m.buffer.writeOffset() - 44); }

using testsupport::receivedFromBody;
using testsupport::receivedOf;

// The log form of a record, as one record's text.
template <typename Record>
std::string logForm(const Record &record) {
  // The text lives in the local log, so it has to be copied into the returned string before the
  // log goes out of scope.
  STPLog log;
  record.log(log);
  return log.text();
}

// Addresses are plain gadr values written by the free function addressLog and have no log method
// of their own, so logForm cannot take them.
std::string addressLogForm(const gadr &a) {
  STPLog log;
  addressLog(log, a);
  return log.text();
}

// Copies decoded storage into a vector so that it can be compared as a whole and outlives the
// record's free(). Null data gives an empty vector whatever count says; with data present, count
// must be the true number of elements, because the range data to data + count is read.
template <typename T>
std::vector<T> elements(const T *data, int32_t count) {
  return data ? std::vector<T>(data, data + count) : std::vector<T>();
}

// --- Arrays ------------------------------------------------------------------------

TEST(FlashDriverRecords, ByteArrayHasTheExactAsciiAndLogForms) {
  // The element count appears twice on the wire: in the count field and in the "(0x2 )" part
  // before the bracket. In the log each element is followed by a comma and a space, the last one
  // too, hence "0xff, }".
  uint8_t bytes[] = {1, 255};
  ByteArray a{2, bytes};
  auto m = outgoing();
  a.encodeAsciiField(*m, "buffer");
  EXPECT_EQ(bodyText(*m), "buffer:{ count:0x2 data:(0x2 )[ 0x1 0xff  ]  } ");
  EXPECT_EQ(logForm(a), "{count:0x2 data:0x1, 0xff, }");
}

TEST(FlashDriverRecords, EmptyArraysEncodeNoElementsAndDecodeToNoData) {
  ByteArray empty;
  empty.init();
  EXPECT_EQ(empty.count, 0);
  EXPECT_EQ(empty.data, nullptr);
  auto m = outgoing();
  empty.encodeAsciiField(*m, "map");
  EXPECT_EQ(bodyText(*m), "map:{ count:0x0 data:(0x0 )[  ]  } ");
  EXPECT_EQ(logForm(empty), "{count:0x0 data:}");

  // An explicit count part of zero is a valid empty array, so the reader must stay silent here.
  // Leaving the count part out altogether is a different case and does draw a warning.
  testsupport::MessageCapture messages;
  auto r = receivedOf(*m);
  // The stale count of 99 proves that decoding overwrites the member even when there is nothing to
  // decode.
  ByteArray back{99, nullptr};
  back.decodeAsciiField(*r, "map");
  EXPECT_EQ(back.count, 0);
  EXPECT_EQ(back.data, nullptr);
  EXPECT_TRUE(messages.take().empty());
}

TEST(FlashDriverRecords, ElementsAreWrittenAsUnsignedValuesOfTheirWidth) {
  // Values with the top bit set would reveal a sign extension: the byte 0x80 must come out as 0x80
  // and not as 0xffffff80, and the int32_t -1 as exactly eight f digits.
  uint8_t bytes[] = {0x80, 0x00, 0x7f};
  uint16_t halves[] = {0xFFFF, 0x8000, 1};
  int32_t words[] = {-1, INT32_MIN, 5};
  ByteArray b{3, bytes};
  Int16Array h{3, halves};
  Int32Array w{3, words};
  auto m = outgoing();
  // encodeAscii writes only the two members; the name, the colon and the braces around them come
  // from encodeAsciiField.
  b.encodeAscii(*m);
  h.encodeAscii(*m);
  w.encodeAscii(*m);
  EXPECT_EQ(bodyText(*m),
            "count:0x3 data:(0x3 )[ 0x80 0x0 0x7f  ] "
            "count:0x3 data:(0x3 )[ 0xffff 0x8000 0x1  ] "
            "count:0x3 data:(0x3 )[ 0xffffffff 0x80000000 0x5  ] ");
  EXPECT_EQ(logForm(b), "{count:0x3 data:0x80, 0x0, 0x7f, }");
  EXPECT_EQ(logForm(h), "{count:0x3 data:0xffff, 0x8000, 0x1, }");
  EXPECT_EQ(logForm(w), "{count:0x3 data:0xffffffff, 0x80000000, 0x5, }");
}

TEST(FlashDriverRecords, ArraysRoundTripThroughAFinishedPacket) {
  uint8_t bytes[] = {0x80, 0xff, 0, 7};
  uint16_t halves[] = {0xFFFF, 0x1234};
  int32_t words[] = {-1, 0x7fffffff, 0, -123456};
  auto m = outgoing();
  // A request body opens with its name as a bare word. It is written first here and has to be read
  // off with readAsciiWord before the named fields are decoded.
  m->writeAsciiWord("set_arch_info");
  ByteArray{4, bytes}.encodeAsciiField(*m, "buffer");
  Int16Array{2, halves}.encodeAsciiField(*m, "halves");
  Int32Array{4, words}.encodeAsciiField(*m, "arch_info");
  auto r = receivedOf(*m);
  int n = 0;
  r->readAsciiWord(&n);
  // No init() call comes first: decodeAsciiField sets both count and data itself.
  ByteArray b;
  Int16Array h;
  Int32Array w;
  b.decodeAsciiField(*r, "buffer");
  h.decodeAsciiField(*r, "halves");
  w.decodeAsciiField(*r, "arch_info");
  EXPECT_EQ(elements(b.data, b.count), std::vector<uint8_t>(bytes, bytes + 4));
  EXPECT_EQ(elements(h.data, h.count), std::vector<uint16_t>(halves, halves + 2));
  EXPECT_EQ(elements(w.data, w.count), std::vector<int32_t>(words, words + 4));
  // free() gives the storage back and also resets count and data, so a freed record looks like an
  // empty one. The comparisons above work on copies and are done by then.
  b.free();
  h.free();
  w.free();
  EXPECT_EQ(b.count, 0);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(w.data, nullptr);
}

TEST(FlashDriverRecords, ElementsAreCutToTheElementWidth) {
  // The low bits are kept and the rest dropped: 0x1ff becomes 0xff, 0x12345 becomes 0x45 in a
  // byte, and 0x1ffff becomes 0xffff in a half word. An oversized element still counts as one
  // element, so the array keeps its length.
  auto r = receivedFromBody("buffer:{ count:0x2 data:(0x2 )[ 0x1ff 0x12345 ]  } halves:{ count:0x1 data:(0x1 )[ 0x1ffff ] } ");
  ByteArray b;
  Int16Array h;
  b.decodeAsciiField(*r, "buffer");
  h.decodeAsciiField(*r, "halves");
  EXPECT_EQ(elements(b.data, b.count), (std::vector<uint8_t>{0xff, 0x45}));
  EXPECT_EQ(elements(h.data, h.count), (std::vector<uint16_t>{0xffff}));
  b.free();
  h.free();
}

// The record's count is the number of elements decoded, whatever the count
// field says; the elements are the array's own, up to its count part.
TEST(FlashDriverRecords, DecodedCountIsTheNumberOfElementsDecoded) {
  // The expected length is the smaller of the count part in parentheses and the number of elements
  // present. With "(0x1 )[ 0x4 0x5 0x6" only 4 is taken; with "(0x5 )[ 0x1 0x2" both elements are.
  // The count field plays no part, and 0xffffffff read as a signed count is -1, which gives
  // nothing.
  struct Case {
    const char *body;
    std::vector<uint8_t> expected;
  } cases[] = {
      {"b:{ count:0x5 data:(0x2 )[ 0x1 0x2  ]  } ", {1, 2}},           // count field claims more
      {"b:{ count:0x1 data:(0x3 )[ 0x7 0x8 0x9  ]  } ", {7, 8, 9}},    // ... or fewer
      {"b:{ count:-3 data:(0x2 )[ 0x1 0x2  ]  } ", {1, 2}},            // ... or a negative number
      {"b:{ count:0x2 data:(0x5 )[ 0x1 0x2  ]  } ", {1, 2}},           // count part claims more
      {"b:{ count:0x3 data:(0x1 )[ 0x4 0x5 0x6  ]  } ", {4}},          // count part claims fewer
      {"b:{ count:0x2 data:(0xffffffff )[ 0x1 0x2  ]  } ", {}},        // negative count part
      {"b:{ count:0x7fffffff data:(0x7fffffff )[ 0x3  ]  } ", {3}},    // huge claim, one element
      {"b:{ count:0x4  } ", {}},                                       // no data part
      {"b:{ data:(0x2 )[ 0x1 0x2  ]  } ", {1, 2}},                     // no count field
      {"other:0x1 ", {}},                                              // no such field
      {"b:0x5 ", {}},                                                  // not a struct
  };
  for (const Case &c : cases) {
    testsupport::MessageCapture messages;
    auto r = receivedFromBody(c.body);
    // A start value of -77 matches no expected size, so a decode that left count alone in the rows
    // without a usable field would be noticed.
    ByteArray a{-77, nullptr};
    a.decodeAsciiField(*r, "b");
    EXPECT_EQ(a.count, static_cast<int32_t>(c.expected.size())) << c.body;
    EXPECT_EQ(elements(a.data, a.count), c.expected) << c.body;
    // An empty result must carry a null pointer, not a pointer to a block of no elements, so a
    // caller may test either member.
    if (c.expected.empty()) {
      EXPECT_EQ(a.data, nullptr) << c.body;
    }
    // The log form walks the decoded elements only.
    std::string expectedLog = "{count:0x" + std::to_string(c.expected.size()) + " data:";
    // std::to_string writes decimal while the log writes hexadecimal. The two agree only because
    // the counts and elements in this table are below ten; a larger value in a new row needs a
    // hexadecimal conversion here.
    for (uint8_t e : c.expected) expectedLog += "0x" + std::to_string(e) + ", ";
    EXPECT_EQ(logForm(a), expectedLog + "}") << c.body;
    a.free();
  }
}

TEST(FlashDriverRecords, ArrayWithoutCountPartDecodesEmptyWithTheReadersWarning) {
  testsupport::MessageCapture messages;
  // The bracket follows "data:" directly, without the "(0x2 )" part. The reader then has no size
  // to go by, so the two elements that are present are dropped and exactly one warning is raised.
  auto r = receivedFromBody("b:{ count:0x2 data:[ 0x1 0x2 ]  } ");
  Int32Array a;
  a.decodeAsciiField(*r, "b");
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(messages.take(), std::vector<std::string>{"W:unspecified stp ascii array size"});
}

// Bodies cut off inside a record, without the zero word: nothing is read
// beyond them (the sanitizer preset checks the reads), and what is there is
// decoded.
TEST(FlashDriverRecords, BodiesCutShortDecodeWithoutReadingPastTheBody) {
  // A token that the end of the body cuts in half still counts as an element: "0x1 0x" gives two,
  // and so does an opened but unclosed quoted text. A body that ends before or right at the
  // bracket gives none.
  struct Case {
    const char *body;
    int32_t count;
  } cases[] = {
      {"b:{ count:0x9 data:(0x9 )[ 0x1 0x2", 2},
      {"b:{ count:0x9 data:(0x9 )[ 0x1 0x", 2},
      {"b:{ count:0x9 data:(0x9 )[", 0},
      {"b:{ count:0x9 data:(0x9 ", 0},
      {"b:{ count:0x9 data:(", 0},
      {"b:{ count:0x9", 0},
      {"b:{", 0},
      {"b:{ count:0x2 data:(0x2 )[ \"a\" \"b", 2},
  };
  for (const Case &c : cases) {
    testsupport::MessageCapture messages;
    auto r = receivedFromBody(c.body);
    Int32Array a;
    a.decodeAsciiField(*r, "b");
    EXPECT_EQ(a.count, c.count) << c.body;
    EXPECT_EQ(a.data == nullptr, c.count == 0) << c.body;
    // The log text is not compared. The call is there so that the walk over the decoded elements
    // also runs under the sanitizer.
    STPLog log;
    a.log(log);
    // This looks for a field the cut body does not have, so the search runs up to the end of the
    // body and has to stop there. str stays null, which leaves nothing to free.
    ErrorInfo e{};
    e.decodeAsciiField(*r, "einfo");
    EXPECT_EQ(e.str, nullptr);
    a.free();
  }
}

TEST(FlashDriverRecords, HandFilledArraysAreNeverWalkedPastTheirData) {
  // The two encodings treat a bad record differently. On the wire the count is brought down to the
  // elements that can be read, here zero; the log shows the member as it stands, 0x3 or 0xfffffffe
  // for -2, but lists no elements.
  ByteArray noData{3, nullptr};
  uint8_t one = 9;
  ByteArray negative{-2, &one};
  auto m = outgoing();
  noData.encodeAscii(*m);
  negative.encodeAscii(*m);
  EXPECT_EQ(bodyText(*m), "count:0x0 data:(0x0 )[  ] count:0x0 data:(0x0 )[  ] ");
  EXPECT_EQ(logForm(noData), "{count:0x3 data:}");
  EXPECT_EQ(logForm(negative), "{count:0xfffffffe data:}");
}

// --- ErrorInfo -----------------------------------------------------------------------

TEST(FlashDriverRecords, EmptyErrorInfoIsWrittenNullAndLoggedAsAnEmptyPair) {
  // A null text stays apart from an empty one on the wire, where it is the bare word null. The log
  // does not keep that difference and shows an empty pair of quotes for both.
  ErrorInfo e;
  e.init();
  auto m = outgoing();
  e.encodeAsciiField(*m, "einfo");
  EXPECT_EQ(bodyText(*m), "einfo:{ id:0x0 str:null  } ");
  EXPECT_EQ(logForm(e), "{id:0x0 str:\"\"}");
  auto r = receivedOf(*m);
  ErrorInfo back{5, nullptr};
  back.decodeAsciiField(*r, "einfo");
  EXPECT_EQ(back.id, 0);
  EXPECT_EQ(back.str, nullptr);
}

TEST(FlashDriverRecords, ErrorTextIsEscapedOnTheWireAndRawInTheLog) {
  // The text holds a quote, a backslash followed by the letter n, and a real line break. On the
  // wire the backslash is doubled and the line break becomes a backslash and an n, so the two stay
  // distinct and decode back to the same bytes.
  const char text[] = "bad \"block\"\\n\nline2";
  // str is a plain char pointer, hence the cast. The text belongs to this function, so free() must
  // not be called on e, only on the decoded record.
  ErrorInfo e{-1, const_cast<char *>(text)};
  auto m = outgoing();
  e.encodeAsciiField(*m, "einfo");
  EXPECT_EQ(bodyText(*m), "einfo:{ id:0xffffffff str:\"bad \\\"block\\\"\\\\n\\nline2\"  } ");
  EXPECT_EQ(logForm(e), std::string("{id:0xffffffff str:\"") + text + "\"}");
  auto r = receivedOf(*m);
  ErrorInfo back;
  back.init();
  back.decodeAsciiField(*r, "einfo");
  EXPECT_EQ(back.id, -1);
  ASSERT_NE(back.str, nullptr);
  EXPECT_STREQ(back.str, text);
  // free() clears the text but leaves the id, unlike the arrays, whose free() resets both members.
  back.free();
  EXPECT_EQ(back.str, nullptr);
  EXPECT_EQ(back.id, -1);
}

TEST(FlashDriverRecords, EmptyErrorTextIsWrittenAsAnEmptyString) {
  ErrorInfo e{0, const_cast<char *>("")};
  auto m = outgoing();
  e.encodeAsciiField(*m, "einfo");
  EXPECT_EQ(bodyText(*m), "einfo:{ id:0x0 str:\"\"  } ");
  EXPECT_EQ(logForm(e), "{id:0x0 str:\"\"}");
  auto r = receivedOf(*m);
  // An empty text decodes to an allocated, empty string and not to null, so it has to be freed
  // like a longer one.
  ErrorInfo back;
  back.decodeAsciiField(*r, "einfo");
  ASSERT_NE(back.str, nullptr);
  EXPECT_STREQ(back.str, "");
  back.free();
}

// --- Addresses -----------------------------------------------------------------------

TEST(FlashDriverRecords, AddressesHaveTheirAsciiAndLogForms) {
  // Each address is given low word first. The ascii form prints the high word unpadded and then
  // the low word padded to eight digits, so {0x20, 1} is 0x1 followed by 00000020. The log form
  // pads both words, which makes it sixteen digits, and has no 0x.
  struct Case {
    gadr address;
    const char *ascii;
    const char *log;
  } cases[] = {
      {{0x8000000, 0}, "base:{ 0x008000000  } ", "0000000008000000"},
      {{0x20, 1}, "base:{ 0x100000020  } ", "0000000100000020"},
      {{0, 0}, "base:{ 0x000000000  } ", "0000000000000000"},
      {{0xFFFFFFFFu, 0xFFFFFFFFu}, "base:{ 0xffffffffffffffff  } ", "ffffffffffffffff"},
      {{0xabcdef01u, 0x12}, "base:{ 0x12abcdef01  } ", "00000012abcdef01"},
  };
  for (const Case &c : cases) {
    auto m = outgoing();
    addressEncodeAsciiField(*m, "base", c.address);
    EXPECT_EQ(bodyText(*m), c.ascii);
    EXPECT_EQ(addressLogForm(c.address), c.log);
    auto r = receivedOf(*m);
    gadr back;
    gadr_set_zero(&back);
    addressDecodeAsciiField(*r, "base", &back);
    EXPECT_EQ(back.lo, c.address.lo) << c.ascii;
    EXPECT_EQ(back.hi, c.address.hi) << c.ascii;
  }
}

TEST(FlashDriverRecords, AddressBinaryFormIsTwoWordsLowFirst) {
  ByteBuffer buffer(0);
  // Each address takes eight bytes: the low word and then the high word, each with its least
  // significant byte first. 0x100000020 is therefore 20 00 00 00 01 00 00 00, and two addresses
  // make the 16 bytes checked below.
  addressEncodeBinary(buffer, gadr{0x20, 1});
  addressEncodeBinary(buffer, gadr{0xdeadbeef, 0x80000000u});
  ASSERT_EQ(buffer.writeOffset(), 16);
  const unsigned char expected[] = {0x20, 0, 0, 0, 1, 0, 0, 0, 0xef, 0xbe, 0xad, 0xde, 0, 0, 0, 0x80};
  EXPECT_EQ(memcmp(buffer.start, expected, sizeof expected), 0);
  gadr a, b, c;
  addressDecodeBinary(buffer, &a);
  addressDecodeBinary(buffer, &b);
  addressDecodeBinary(buffer, &c);  // nothing left: zero
  EXPECT_EQ(gadr_to_u64(&a), 0x100000020ull);
  EXPECT_EQ(gadr_to_u64(&b), 0x80000000deadbeefull);
  EXPECT_EQ(gadr_to_u64(&c), 0u);
}

TEST(FlashDriverRecords, AddressCompactLogIsLowThenHighWithoutPadding) {
  // Neither word is padded and nothing separates them: low 0x20 and high 1 give "20" and "1", so
  // "201". The result is for reading only, since the place where one word ends cannot be recovered
  // from it.
  struct Case {
    gadr address;
    const char *expected;
  } cases[] = {{{0x20, 1}, "201"}, {{0, 0}, "00"}, {{0xabc, 0xffffffffu}, "abcffffffff"}};
  for (const Case &c : cases) {
    STPLog log;
    addressLogCompact(log, c.address);
    EXPECT_STREQ(log.text(), c.expected);
  }
}

// --- AgentRecord ---------------------------------------------------------------------

AgentRecord sampleAgent() {
  // Every member gets a value, which the whole-record memcmp of the round trip test depends on.
  // finish_addr lies above 4 GB so that a lost high word would show, and 5000 appears as 0x1388 in
  // the expected texts.
  AgentRecord a;
  gadr_from_u64(&a.start_addr, 0xe6300000ull);
  gadr_from_u64(&a.finish_addr, 0x1e6301ffcull);
  a.agent_size = 0x2000;
  gadr_from_u64(&a.safe_begin, 0xe6300000ull);
  a.safe_length = 0x2000;
  a.wait_cycle_begin_off = 0x10;
  a.wait_cycle_size = 8;
  a.timeout_ms = 5000;
  return a;
}

TEST(FlashDriverRecords, AgentRecordHasTheExactAsciiAndLogForms) {
  AgentRecord a = sampleAgent();
  auto m = outgoing();
  a.encodeAsciiField(*m, "agent");
  EXPECT_EQ(bodyText(*m),
            "agent:{ start_addr:{ 0x0e6300000  } finish_addr:{ 0x1e6301ffc  } agent_size:0x2000 "
            "safe_begin:{ 0x0e6300000  } safe_length:0x2000 wait_cycle_begin_off:0x10 wait_cycle_size:0x8 "
            "timeout_ms:0x1388  } ");
  EXPECT_EQ(logForm(a),
            "{start_addr:00000000e6300000 finish_addr:00000001e6301ffc agent_size:0x2000 "
            "safe_begin:00000000e6300000 safe_length:0x2000 wait_cycle_begin_off:0x10 wait_cycle_size:0x8 "
            "timeout_ms:0x1388}");
}

TEST(FlashDriverRecords, AgentRecordRoundTripsAndFieldsAfterItStillRead) {
  AgentRecord a = sampleAgent();
  auto m = outgoing();
  m->writeAsciiWord("target_run");
  m->writeAsciiInt64("ti", 1);
  a.encodeAsciiField(*m, "agent");
  // This field follows the agent's nested braces. Reading it back after the decode shows that the
  // end of the record was found correctly, although it contains three address structures of its
  // own.
  m->writeAsciiInt("einfo_set", 1);
  auto r = receivedOf(*m);
  int n = 0;
  r->readAsciiWord(&n);
  EXPECT_EQ(r->readAsciiInt64("ti"), 1);
  AgentRecord back;
  // The fill pattern makes a member that decoding skips differ from the sample, so the memcmp
  // below catches it.
  memset(&back, 0xA5, sizeof back);
  back.decodeAsciiField(*r, "agent");
  EXPECT_EQ(r->readAsciiInt("einfo_set"), 1);
  EXPECT_EQ(memcmp(&back, &a, sizeof a), 0);
}

TEST(FlashDriverRecords, AgentRecordInitClearsTheIntegersOnly) {
  AgentRecord a = sampleAgent();
  // The three addresses survive init(), so a caller that reuses a record has to set them itself.
  a.init();
  EXPECT_EQ(a.agent_size, 0);
  EXPECT_EQ(a.safe_length, 0);
  EXPECT_EQ(a.wait_cycle_begin_off, 0);
  EXPECT_EQ(a.wait_cycle_size, 0);
  EXPECT_EQ(a.timeout_ms, 0);
  EXPECT_EQ(gadr_to_u64(&a.start_addr), 0xe6300000ull);
  EXPECT_EQ(gadr_to_u64(&a.finish_addr), 0x1e6301ffcull);
  EXPECT_EQ(gadr_to_u64(&a.safe_begin), 0xe6300000ull);
  // These offsets hold only without padding: two addresses of 8 bytes and one integer put
  // safe_begin at 20, and a further address and three integers put timeout_ms at 40.
  EXPECT_EQ(offsetof(AgentRecord, safe_begin), 20u);
  EXPECT_EQ(offsetof(AgentRecord, timeout_ms), 40u);
}

// --- A whole request body ----------------------------------------------------------

TEST(FlashDriverRecords, RequestFieldsDecodeInTableOrderAroundTheRecords) {
  auto r = receivedFromBody(
      "program_direct bi:0x1f40 block:0x3 buffer:{ count:0x3 data:(0x3 )[ 0xde 0xad 0xbe  ]  } "
      "start_addr:{ 0x008000000  } einfo_set:0x1 ");
  int n = 0;
  r->readAsciiWord(&n);
  EXPECT_EQ(r->readAsciiInt64("bi"), 0x1f40);
  EXPECT_EQ(r->readAsciiInt("block"), 3);
  ByteArray buffer;
  buffer.decodeAsciiField(*r, "buffer");
  gadr start;
  // Starting from the invalid address instead of zero means that only a real decode can lead to
  // the value expected below.
  gadr_set_invalid(&start);
  addressDecodeAsciiField(*r, "start_addr", &start);
  EXPECT_EQ(r->readAsciiInt("einfo_set"), 1);
  EXPECT_EQ(elements(buffer.data, buffer.count), (std::vector<uint8_t>{0xde, 0xad, 0xbe}));
  EXPECT_EQ(gadr_to_u64(&start), 0x8000000u);

  STPLog log;
  log.beginMessageRecord(nullptr, "RECV", "program_direct");
  // The second argument marks the first field of the record. With true no separator is written;
  // with false the name is preceded by a comma and a space, as before start_addr in the expected
  // text.
  log.appendFieldName("buffer", true);
  buffer.log(log);
  log.appendFieldName("start_addr", false);
  addressLog(log, start);
  EXPECT_STREQ(log.text(),
               "RECV: program_direct: buffer:{count:0x3 data:0xde, 0xad, 0xbe, }, start_addr:0000000008000000");
  buffer.free();
}

// --- Allocator --------------------------------------------------------------------

// Decoded storage and texts come from the allocation hooks and go back to
// them, so a program with its own allocator gets back every block it gave.
std::map<void *, uint64_t> *g_blocks = nullptr;
// The hooks found at the start of the test are kept here. The counting versions pass the real work
// on to them, so they must be set before the counting versions are installed.
gen_calloc_fn g_savedCalloc = nullptr;
gen_free_fn g_savedFree = nullptr;

void *countingCalloc(uint64_t count, uint64_t size) {
  void *p = g_savedCalloc(count, size);
  // A failed allocation is not noted, since there would be no block to give back.
  if (p) (*g_blocks)[p] = count * size;
  return p;
}
void countingFree(void *p) {
  // Freeing null is passed on without being counted. Otherwise erase must find exactly one entry;
  // zero means that the block came from elsewhere or was already freed.
  if (p) {
    EXPECT_EQ(g_blocks->erase(p), 1u) << "a block the hooks did not give";
  }
  g_savedFree(p);
}

TEST(FlashDriverRecords, RecordsAllocateAndFreeThroughTheAllocationHooks) {
  std::map<void *, uint64_t> blocks;
  g_blocks = &blocks;
  g_savedCalloc = gen_calloc_hook;
  g_savedFree = gen_free_hook;
  auto r = receivedFromBody(
      "buffer:{ count:0x2 data:(0x2 )[ 0x1 0x2  ]  } halves:{ count:0x1 data:(0x1 )[ 0x1  ]  } "
      "words:{ count:0x1 data:(0x1 )[ 0x1  ]  } einfo:{ id:0x4 str:\"locked\"  } ");
  // The hooks are switched only after the packet has been built, so that its own allocations do
  // not enter the map and the four blocks below belong to the records alone.
  gen_calloc_hook = countingCalloc;
  gen_free_hook = countingFree;
  ByteArray b;
  Int16Array h;
  Int32Array w;
  ErrorInfo e;
  b.decodeAsciiField(*r, "buffer");
  h.decodeAsciiField(*r, "halves");
  w.decodeAsciiField(*r, "words");
  e.decodeAsciiField(*r, "einfo");
  EXPECT_EQ(blocks.size(), 4u);
  // The sizes are element count times width: two bytes, one half word and one word give 2, 2 and
  // 4. Indexing the map with an unknown pointer would insert a size of 0, so that mistake fails
  // here as well.
  EXPECT_EQ(blocks[b.data], 2u);
  EXPECT_EQ(blocks[h.data], 2u);
  EXPECT_EQ(blocks[w.data], 4u);
  b.free();
  h.free();
  w.free();
  e.free();
  // The hooks go back before g_blocks is cleared and the local map ends; a later allocation
  // through the counting versions would otherwise write through a null pointer.
  gen_calloc_hook = g_savedCalloc;
  gen_free_hook = g_savedFree;
  EXPECT_TRUE(blocks.empty());
  g_blocks = nullptr;
}

}  // namespace
