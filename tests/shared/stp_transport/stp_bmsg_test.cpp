// Tagged binary bodies: the bytes the writers lay down, round trips through
// the writers and readers, the read window and its hint, lookups out of
// order with the taken-field switch on and off, a peer's tag map, and bodies
// a peer got wrong.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shared/gen_switch.h"
#include "shared/indgen.h"
#include "shared/stp_transport/stp_bmsg.h"
#include "shared/stp_transport/stp_specclass_test_support.h"
#include "support/message_capture.h"

namespace {

using namespace stptest;

// Checks the tagged binary encoding from both ends. A message from newBinary is filled by the
// writers, then arrive finishes it and hands its packet to an STPReceivedMessage; arriveWords
// builds the packet by hand instead, for bodies the writers would not produce. The readers look
// fields up by index inside a window that ends at binaryEnd, starting from binaryHint. Struct and
// array begin calls narrow that window and the matching end call restores it, so a begin needs its
// end even when it returned false. The taken-field switch outlives a single message, so
// ScopedTakenFieldSwitch restores it.
constexpr uint32_t kWide = STP_FLAG_WIDE_FORMAT;

std::unique_ptr<STPMessage> newBinary(uint32_t flags) {
  return std::make_unique<STPMessage>(1, 2, STP_TYPE_BINARY, 7, 0, flags, 0, 1);
}

// The finished message as it arrives.
std::unique_ptr<STPReceivedMessage> arrive(STPMessage &out) {
  // Finishing has to come before getPacket, because it completes the body with its closing zero
  // word.
  out.finishForSend(1);
  int32_t h = 0, b = 0;
  const char *p = out.getPacket(&h, &b);
  return std::make_unique<STPReceivedMessage>(p, h, b);
}

// A received message whose body is exactly these words.
std::unique_ptr<STPReceivedMessage> arriveWords(const std::vector<uint32_t> &words, uint32_t flags = 0) {
  // The vector starts zeroed, so header words not set below are 0. The packet is local and dies on
  // return, so the message handed back must not depend on this storage.
  std::vector<char> packet(STP_HEADER_SIZE + 4 * words.size());
  stpWriteHeaderWord(packet.data(), STP_WORD_HEADER_SIZE, STP_HEADER_SIZE);
  stpWriteHeaderWord(packet.data(), STP_WORD_BODY_SIZE, static_cast<uint32_t>(4 * words.size()));
  stpWriteHeaderWord(packet.data(), STP_WORD_TYPE, STP_TYPE_BINARY);
  stpWriteHeaderWord(packet.data(), STP_WORD_FLAGS, flags);
  // data() of an empty vector may be null, and memcpy must not be given a null pointer even for
  // zero bytes.
  if (!words.empty()) memcpy(packet.data() + STP_HEADER_SIZE, words.data(), 4 * words.size());
  return std::make_unique<STPReceivedMessage>(packet.data(), STP_HEADER_SIZE,
                                              static_cast<int32_t>(4 * words.size()));
}

// getPacket gives one block with h header bytes followed by b body bytes, so the body starts at p
// + h. Call it after finishForSend if the closing zero word is to be included.
std::vector<uint8_t> bodyBytes(const STPMessage &m) {
  int32_t h = 0, b = 0;
  const char *p = m.getPacket(&h, &b);
  return std::vector<uint8_t>(p + h, p + h + b);
}

// Little-endian bytes of 32-bit words.
void words(std::vector<uint8_t> &out, std::initializer_list<uint32_t> ws) {
  // Shifting puts the low byte first whatever the host's byte order: 0x121 becomes 21 01 00 00.
  for (uint32_t w : ws)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
}

void bytes(std::vector<uint8_t> &out, std::initializer_list<uint8_t> bs) { out.insert(out.end(), bs); }

// Sets the switch for the life of the object and puts it back afterwards;
// the warning a change after the first read gives is swallowed.
class ScopedTakenFieldSwitch {
 public:
  explicit ScopedTakenFieldSwitch(bool on) {
    stpFixOutOfOrderTagFinding();  // registers the switches
    gsw_ = GSwitch_Find("FixOutOfOrderSTPTagFinding");
    EXPECT_NE(gsw_, nullptr);
    // Read only after the lookup above, and before the set below, so that the destructor puts back
    // the value that was in force outside this scope.
    saved_ = stpFixOutOfOrderTagFinding();
    testsupport::MessageCapture quiet;
    // EXPECT_NE records a failure but does not stop the constructor, so the pointer still has to
    // be tested here and in the destructor.
    if (gsw_) GSwitch_Set(gsw_, on);
  }
  ~ScopedTakenFieldSwitch() {
    testsupport::MessageCapture quiet;
    if (gsw_) GSwitch_Set(gsw_, saved_);
  }
  // A copy would put the old value back a second time, when it is destroyed, possibly in the
  // middle of another scope.
  ScopedTakenFieldSwitch(const ScopedTakenFieldSwitch &) = delete;
  ScopedTakenFieldSwitch &operator=(const ScopedTakenFieldSwitch &) = delete;

 private:
  GSwitch *gsw_ = nullptr;
  bool saved_ = true;
};

// --- The bytes on the wire ----------------------------------------------------------------------

TEST(STPBinaryBody, GoldenBytesFollowTheTagLayout) {
  // The expected bytes are spelled out by hand rather than taken from a writer, so a change made
  // to writers and readers alike, which the round trips would miss, still fails here.
  struct Case {
    const char *label;
    uint32_t flags;
    std::vector<uint8_t> expected;
  } cases[2] = {{"without the wide format", 0, {}}, {"with the wide format", kWide, {}}};
  for (Case &c : cases) {
    std::vector<uint8_t> &e = c.expected;
    const bool wide = c.flags != 0;
    // A tag word holds the field index from bit 8 up and the kind in the low byte: 0x121 is index
    // 1 with kind 0x21, the 8-bit value. The kinds 0x21, 0x22, 0x24 and 0x28 carry the value's
    // size in bytes in their low digit.
    words(e, {0x121});
    bytes(e, {0x7f, 0, 0, 0});  // the 8-bit value, then three zero bytes
    words(e, {0x224, 0x11223344});
    // The length counts the NUL, so "ab" gives 3. That is what lets a null string (0) differ from
    // an empty one (1).
    words(e, {0x310, 3});
    bytes(e, {'a', 'b', 0, 0});  // "ab", its NUL, one byte to the boundary
    words(e, {0x410, 0});        // null string: a length word 0
    words(e, {0x510, 1});
    bytes(e, {0, 0, 0, 0});  // empty string: length 1, the NUL
    if (wide)
      words(e, {0x628, 2, 1});  // low word first
    else
      words(e, {0x628, 1, 2});  // high word first
    // The six bytes are the member's tag word (4) and its value (2). The two padding bytes that
    // follow are outside the struct's length.
    words(e, {0x740, 6, 0x122});  // struct: six bytes of one 16-bit member
    bytes(e, {0x02, 0x01, 0, 0});
    if (wide) {
      // Length 16 is the count word (4), the element size with its padding (4) and two 4-byte
      // elements (8).
      words(e, {0x850, 16, 2});
      bytes(e, {4, 0, 0, 0});  // the element size, then padding to 4
    } else {
      // Without the element size the length is 4 + 8 = 12, so a reader of this format has to know
      // the element size itself.
      words(e, {0x850, 12, 2});
    }
    words(e, {5, 6});
    words(e, {0});  // the zero word that ends the body

    std::unique_ptr<STPMessage> m = newBinary(c.flags);
    m->writeBinaryInt8(1, 0x7f);
    m->writeBinaryInt(2, 0x11223344);
    m->writeBinaryString(3, "ab");
    m->writeBinaryString(4, nullptr);
    m->writeBinaryString(5, "");
    m->writeBinaryInt64(6, 0x0000000100000002LL);
    // Set by the begin call and handed back to the end call, which uses it to find the length word
    // it must fill in.
    int32_t at = 0;
    m->writeBinaryStructBegin(&at, 7);
    // Member indexes are counted per struct, so index 1 here does not clash with field 1 of the
    // message.
    m->writeBinaryInt16(1, 0x0102);
    m->writeBinaryStructEnd(at);
    const int32_t elements[] = {5, 6};
    m->writeBinaryCountedArray(8, elements, 2, 4);
    m->finishForSend(1);
    EXPECT_EQ(bodyBytes(*m), c.expected) << c.label;
  }
}

TEST(STPBinaryBody, StructEndPatchesTheLengthAndLeavesTheWritePosition) {
  std::unique_ptr<STPMessage> m = newBinary(0);
  int32_t outer = 0, inner = 0;
  m->writeBinaryStructBegin(&outer, 3);
  // The position is the first byte after the struct's tag and length words, 4 + 4 bytes past the
  // header. The length to patch is thus the write offset minus this position.
  EXPECT_EQ(outer, STP_HEADER_SIZE + 8);
  m->writeBinaryInt(1, 9);
  m->writeBinaryStructBegin(&inner, 2);
  m->writeBinaryInt8(1, 1);
  m->writeBinaryStructEnd(inner);
  // Ending the outer struct writes into an earlier part of the buffer. If the write offset stayed
  // there, the next field would overwrite the struct's contents.
  const int32_t before = m->buffer.writeOffset();
  m->writeBinaryStructEnd(outer);
  EXPECT_EQ(m->buffer.writeOffset(), before);
  m->finishForSend(1);
  std::vector<uint8_t> e;
  // Outer length: 8 for the 32-bit member, 8 for the inner tag and length words, 5 for the inner
  // contents, 21 in all. The inner 5 is a tag word and one byte, without padding.
  words(e, {0x340, 8 + 8 + 5, 0x124, 9, 0x240, 5, 0x121});
  bytes(e, {1, 0, 0, 0});
  words(e, {0});
  EXPECT_EQ(bodyBytes(*m), e);
}

// --- Round trips ----------------------------------------------------------------------------------

TEST(STPBinaryBody, NumbersComeBackAsWrittenInBothFormats) {
  // The two formats differ in the word order of 64-bit values, so each value must survive in both.
  // The negative values also check that the narrow readers extend the sign.
  for (uint32_t flags : {0u, kWide}) {
    std::unique_ptr<STPMessage> m = newBinary(flags);
    m->writeBinaryInt8(1, -5);
    m->writeBinaryInt16(2, -300);
    m->writeBinaryInt(3, static_cast<int32_t>(0x80000001u));
    m->writeBinaryInt64(4, 0x0000000100000002LL);
    m->writeBinaryInt64(5, -2);
    m->writeBinaryFloat(6, 1.5f);
    m->writeBinaryDouble(7, -2.25);
    std::unique_ptr<STPReceivedMessage> in = arrive(*m);
    EXPECT_EQ(in->readBinaryInt8(1), -5) << flags;
    EXPECT_EQ(in->readBinaryInt16(2), -300) << flags;
    EXPECT_EQ(in->readBinaryInt(3), static_cast<int32_t>(0x80000001u)) << flags;
    EXPECT_EQ(in->readBinaryInt64(4), 0x0000000100000002LL) << flags;
    EXPECT_EQ(in->readBinaryInt64(5), -2) << flags;
    EXPECT_EQ(in->readBinaryFloat(6), 1.5f) << flags;
    EXPECT_EQ(in->readBinaryDouble(7), -2.25) << flags;
    // Fields never written read as 0.
    EXPECT_EQ(in->readBinaryInt(8), 0);
    EXPECT_EQ(in->readBinaryInt64(9), 0);
    EXPECT_EQ(in->readBinaryDouble(10), 0.0);
  }
}

TEST(STPBinaryBody, A64BitValueReadInTheOtherFormatHasItsWordsSwapped) {
  // The reader takes the order from the received message's own flag.
  std::unique_ptr<STPMessage> m = newBinary(0);
  // Without the wide format the high word goes first: 1, then 2. A wide reader takes the first
  // word as the low one, giving high 2 and low 1.
  m->writeBinaryInt64(1, 0x0000000100000002LL);
  std::unique_ptr<STPReceivedMessage> in = arrive(*m);
  // Changed only after the message has arrived, so the bytes stay in the old order and just their
  // interpretation changes.
  in->buffer.wideFormat = true;
  EXPECT_EQ(in->readBinaryInt64(1), 0x0000000200000001LL);
}

TEST(STPBinaryBody, StringsNullAndEmptyComeBackAsWritten) {
  struct Case {
    const char *text;
  } cases[] = {{"hello"}, {""}, {nullptr}, {"quote\" back\\slash\nnewline"}, {"abc"}, {"abcd"}};
  std::unique_ptr<STPMessage> m = newBinary(0);
  // Field indexes run from 1 to 6, one above the case index. The differing lengths also make the
  // next field start after different amounts of padding.
  for (int i = 0; i < 6; ++i) m->writeBinaryString(i + 1, cases[i].text);
  std::unique_ptr<STPReceivedMessage> in = arrive(*m);
  for (int i = 0; i < 6; ++i) {
    char *back = in->readBinaryString(i + 1);
    if (!cases[i].text) {
      EXPECT_EQ(back, nullptr) << i;
    } else {
      ASSERT_NE(back, nullptr) << i;
      EXPECT_STREQ(back, cases[i].text) << i;
    }
    // readBinaryString hands the caller a string to release with gen_free. The in-place variant
    // below returns memory of the packet, which must not be freed and is valid only as long as the
    // message.
    gen_free(back);
  }
  EXPECT_EQ(in->readBinaryString(7), nullptr);
  // In place: a pointer into the received packet.
  std::unique_ptr<STPReceivedMessage> again = arrive(*m);
  const char *inPlace = again->readBinaryStringInPlace(1);
  ASSERT_NE(inPlace, nullptr);
  EXPECT_STREQ(inPlace, "hello");
  // The pointer must lie within the received buffer; a separately allocated copy would fall
  // outside these bounds.
  EXPECT_GE(inPlace, again->buffer.start);
  EXPECT_LT(inPlace, again->buffer.start + again->buffer.capacity());
}

TEST(STPBinaryBody, CountedArraysOfEveryElementKind) {
  const uint8_t b[] = {1, 0xff, 3};
  const uint16_t h[] = {0x1234, 0xfffe};
  const uint32_t w[] = {0xdeadbeef, 1, 2, 3};
  const uint64_t d[] = {0x0000000100000002ULL, 0xfffffffffffffffeULL};
  for (uint32_t flags : {0u, kWide}) {
    std::unique_ptr<STPMessage> m = newBinary(flags);
    m->writeBinaryCountedArray(1, b, 3, 1);
    m->writeBinaryCountedArray(2, h, 2, 2);
    m->writeBinaryCountedArray(3, w, 4, 4);
    m->writeBinaryCountedArray(4, d, 2, 8);
    m->writeBinaryCountedArray(5, nullptr, 0, 4);
    m->writeBinaryInt(6, 66);
    std::unique_ptr<STPReceivedMessage> in = arrive(*m);
    // Starts at a value no successful read gives, so the check after the first array proves that
    // the reader stored the count.
    int32_t n = -1;
    uint8_t *rb = static_cast<uint8_t *>(in->readBinaryCountedArray(1, &n, 1));
    ASSERT_EQ(n, 3);
    EXPECT_EQ(std::vector<uint8_t>(rb, rb + 3), std::vector<uint8_t>(b, b + 3));
    uint16_t *rh = static_cast<uint16_t *>(in->readBinaryCountedArray(2, &n, 2));
    ASSERT_EQ(n, 2);
    EXPECT_EQ(std::vector<uint16_t>(rh, rh + 2), std::vector<uint16_t>(h, h + 2));
    uint32_t *rw = static_cast<uint32_t *>(in->readBinaryCountedArray(3, &n, 4));
    ASSERT_EQ(n, 4);
    EXPECT_EQ(std::vector<uint32_t>(rw, rw + 4), std::vector<uint32_t>(w, w + 4));
    uint64_t *rd = static_cast<uint64_t *>(in->readBinaryCountedArray(4, &n, 8));
    ASSERT_EQ(n, 2);
    EXPECT_EQ(std::vector<uint64_t>(rd, rd + 2), std::vector<uint64_t>(d, d + 2));
    // A present array with no elements looks the same to the caller as an absent one: null and
    // count 0. n still holds 2 from the previous read, so the 0 is written by this call.
    EXPECT_EQ(in->readBinaryCountedArray(5, &n, 4), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(in->readBinaryCountedArray(9, &n, 4), nullptr);  // absent
    EXPECT_EQ(n, 0);
    // The window is restored after each array: the next field is found.
    EXPECT_EQ(in->readBinaryInt(6), 66);
    gen_free(rb);
    gen_free(rh);
    gen_free(rw);
    gen_free(rd);
  }
}

// The wide format carries the element size, so the reader can convert when it asks for another
// one. Here 8-byte elements are read as 4 and 2-byte elements as 4.
TEST(STPBinaryBody, WideFormatArraysConvertToTheReadersElementSize) {
  const uint64_t d[] = {0x1122334455667788ULL, 0x99};
  const uint16_t h[] = {0x8001, 7};
  std::unique_ptr<STPMessage> m = newBinary(kWide);
  m->writeBinaryCountedArray(1, d, 2, 8);
  m->writeBinaryCountedArray(2, h, 2, 2);
  std::unique_ptr<STPReceivedMessage> in = arrive(*m);
  int32_t n = 0;
  uint32_t *narrow = static_cast<uint32_t *>(in->readBinaryCountedArray(1, &n, 4));
  ASSERT_EQ(n, 2);
  // Narrowing keeps the low 32 bits: 0x1122334455667788 becomes 0x55667788.
  EXPECT_EQ(narrow[0], 0x55667788u);
  EXPECT_EQ(narrow[1], 0x99u);
  uint32_t *wide = static_cast<uint32_t *>(in->readBinaryCountedArray(2, &n, 4));
  ASSERT_EQ(n, 2);
  // Widening fills with zeros: 0x8001 stays 0x8001 and does not become 0xffff8001.
  EXPECT_EQ(wide[0], 0x8001u);
  EXPECT_EQ(wide[1], 7u);
  gen_free(narrow);
  gen_free(wide);
}

TEST(STPBinaryBody, ArrayWithoutCountFillsTheCallersElements) {
  const int32_t w[] = {4, 5, 6};
  std::unique_ptr<STPMessage> m = newBinary(0);
  m->writeBinaryArray(1, w, 3, 4);
  std::unique_ptr<STPReceivedMessage> in = arrive(*m);
  // The -1 values show which elements the reader wrote. Elements beyond the three in the field
  // must be set to 0, not left as they were.
  int32_t out[5] = {-1, -1, -1, -1, -1};
  in->readBinaryArray(1, out, 5, 4);  // two more than the field holds
  EXPECT_EQ(std::vector<int32_t>(out, out + 5), (std::vector<int32_t>{4, 5, 6, 0, 0}));
  // An absent field also clears the caller's elements, so old contents cannot pass for received
  // data.
  int32_t absent[2] = {-1, -1};
  in->readBinaryArray(2, absent, 2, 4);
  EXPECT_EQ(absent[0], 0);
  EXPECT_EQ(absent[1], 0);
}

// --- Structs and the window -----------------------------------------------------------------------

TEST(STPBinaryBody, NestedStructsReadInOrderKeepTheOuterLevelInOrder) {
  std::unique_ptr<STPMessage> m = newBinary(0);
  int32_t outer = 0, inner = 0;
  m->writeBinaryInt(1, 10);
  m->writeBinaryStructBegin(&outer, 2);
  m->writeBinaryInt(1, 21);
  m->writeBinaryStructBegin(&inner, 2);
  m->writeBinaryString(1, "deep");
  m->writeBinaryInt64(2, -7);
  m->writeBinaryStructEnd(inner);
  m->writeBinaryInt(3, 23);
  m->writeBinaryStructEnd(outer);
  m->writeBinaryInt(3, 30);
  std::unique_ptr<STPReceivedMessage> in = arrive(*m);

  EXPECT_EQ(in->readBinaryInt(1), 10);
  // Each begin saves the enclosing window here, and the end calls must give them back innermost
  // first. Swapping the two would leave the reader in the wrong window.
  STPBinaryWindow savedOuter, savedInner;
  ASSERT_TRUE(in->readBinaryStructBegin(&savedOuter, 2));
  EXPECT_EQ(in->readBinaryInt(1), 21);
  ASSERT_TRUE(in->readBinaryStructBegin(&savedInner, 2));
  char *deep = in->readBinaryString(1);
  EXPECT_STREQ(deep, "deep");
  gen_free(deep);
  EXPECT_EQ(in->readBinaryInt64(2), -7);
  EXPECT_EQ(in->readBinaryInt(3), 0);  // the outer struct's member lies outside this window
  in->readBinaryStructEnd(savedInner);
  // Index 3 is used both in the outer struct (23) and in the message (30), so the value shows
  // which window a lookup ran in.
  EXPECT_EQ(in->readBinaryInt(3), 23);
  in->readBinaryStructEnd(savedOuter);
  // The struct was found in order: the hint is past it, and the outer field
  // after it is found in order too.
  const int32_t hintBefore = in->binaryHint;
  EXPECT_EQ(in->readBinaryInt(3), 30);
  EXPECT_GT(in->binaryHint, hintBefore);
  // The outer struct's own member 3 (23) is not found at the outer level.
  EXPECT_EQ(in->readBinaryInt(3), 0);
}

// The hint stops right after a field's last byte, not at the next boundary. The next lookup rounds
// it up to 4, which is why the 8-bit field ends at 5 but field 2 starts at 8.
TEST(STPBinaryBody, InOrderReadsAdvanceTheHintFieldByField) {
  std::unique_ptr<STPMessage> m = newBinary(0);
  m->writeBinaryInt8(1, 1);     // tag + 1 byte
  m->writeBinaryInt(2, 2);      // from 8: tag + word
  m->writeBinaryString(3, "x");  // from 16: tag, length, "x\0"
  m->writeBinaryInt64(4, 4);    // from 28: tag + two words
  std::unique_ptr<STPReceivedMessage> in = arrive(*m);
  const int32_t h = STP_HEADER_SIZE;
  EXPECT_EQ(in->binaryHint, h);
  EXPECT_EQ(in->readBinaryInt8(1), 1);
  EXPECT_EQ(in->binaryHint, h + 5);
  EXPECT_EQ(in->readBinaryInt(2), 2);
  EXPECT_EQ(in->binaryHint, h + 16);
  char *x = in->readBinaryString(3);
  EXPECT_STREQ(x, "x");
  gen_free(x);
  // The string starts at 16 and takes 4 for the tag, 4 for the length and 2 for "x" with its NUL,
  // giving 26.
  EXPECT_EQ(in->binaryHint, h + 26);
  EXPECT_EQ(in->readBinaryInt64(4), 4);
  // The 64-bit field starts at 28, which is 26 rounded up, and takes 4 + 8 bytes, giving 40.
  EXPECT_EQ(in->binaryHint, h + 40);
}

TEST(STPBinaryBody, ReverseOrderFindsEachFieldByAScanAndLeavesTheHint) {
  std::unique_ptr<STPMessage> m = newBinary(0);
  for (int i = 1; i <= 5; ++i) m->writeBinaryInt(i, i * 100);
  std::unique_ptr<STPReceivedMessage> in = arrive(*m);
  for (int i = 5; i >= 1; --i) {
    EXPECT_EQ(in->readBinaryInt(i), i * 100) << i;
    // Reading field 5 first passes four others, so the hint stays put. It stays even for the final
    // read of field 1, which lies exactly at the hint: after one lookup out of order, a later find
    // no longer advances it.
    EXPECT_EQ(in->binaryHint, STP_HEADER_SIZE) << i;
  }
}

TEST(STPBinaryBody, ArrayOfStructsReadElementByElement) {
  std::unique_ptr<STPMessage> m = newBinary(0);
  int32_t array = 0, element = 0;
  m->writeBinaryArrayBegin(&array, 1);
  for (int i = 0; i < 2; ++i) {
    m->writeBinaryStructElementBegin(&element);
    m->writeBinaryInt(1, 100 + i);
    m->writeBinaryString(2, i ? "second" : "first");
    m->writeBinaryStructEnd(element);
  }
  m->writeBinaryArrayEnd(array);
  m->writeBinaryInt(2, 77);
  std::unique_ptr<STPReceivedMessage> in = arrive(*m);
  // The array and its current element each need their own saved window, since the element windows
  // lie inside the array's.
  STPBinaryWindow savedArray, savedElement;
  ASSERT_TRUE(in->readBinaryArrayBegin(&savedArray, 1));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(in->readBinaryStructElementBegin(&savedElement)) << i;
    EXPECT_EQ(in->readBinaryInt(1), 100 + i);
    char *s = in->readBinaryString(2);
    EXPECT_STREQ(s, i ? "second" : "first");
    gen_free(s);
    in->readBinaryStructEnd(savedElement);
  }
  // After the second element nothing is left. The failed begin still leaves an empty window, so
  // the member read below gives 0, and the end call after it is still required.
  EXPECT_FALSE(in->readBinaryStructElementBegin(&savedElement));
  EXPECT_EQ(in->readBinaryInt(1), 0);
  in->readBinaryStructEnd(savedElement);
  // Back at the message level, index 2 means the integer 77 and no longer an element's string.
  in->readBinaryArrayEnd(savedArray);
  EXPECT_EQ(in->readBinaryInt(2), 77);
}

TEST(STPBinaryBody, AbsentStructReadsEveryMemberAsAbsent) {
  std::unique_ptr<STPMessage> m = newBinary(0);
  m->writeBinaryInt(1, 5);
  std::unique_ptr<STPReceivedMessage> in = arrive(*m);
  STPBinaryWindow saved;
  // Returning false still saves the window and leaves an empty one. Without that, reading member 1
  // below would pick up the message's own field 1 and give 5.
  EXPECT_FALSE(in->readBinaryStructBegin(&saved, 4));
  EXPECT_EQ(in->binaryHint, in->binaryEnd);
  EXPECT_EQ(in->readBinaryInt(1), 0);
  EXPECT_EQ(in->readBinaryString(2), nullptr);
  int32_t n = 3;
  EXPECT_EQ(in->readBinaryCountedArray(3, &n, 4), nullptr);
  EXPECT_EQ(n, 0);
  in->readBinaryStructEnd(saved);
  EXPECT_EQ(in->readBinaryInt(1), 5);
}

TEST(STPBinaryBody, StructOfLengthZeroWarnsAndReadsAsEmpty) {
  std::unique_ptr<STPMessage> m = newBinary(0);
  int32_t at = 0;
  m->writeBinaryStructBegin(&at, 1);
  // Ended with nothing written in between, so the length patched in is 0.
  m->writeBinaryStructEnd(at);
  m->writeBinaryInt(2, 9);
  std::unique_ptr<STPReceivedMessage> in = arrive(*m);
  testsupport::MessageCapture capture;
  STPBinaryWindow saved;
  // The field exists, so this returns true, unlike an absent struct, although both leave an empty
  // window.
  EXPECT_TRUE(in->readBinaryStructBegin(&saved, 1));
  EXPECT_EQ(capture.texts(4), (std::vector<std::string>{"findTag: Length is 0\n"}));
  EXPECT_EQ(in->binaryHint, in->binaryEnd);
  EXPECT_EQ(in->readBinaryInt(2), 0);  // outside the empty struct
  in->readBinaryStructEnd(saved);
  EXPECT_EQ(in->readBinaryInt(2), 9);
}

// --- Lookups out of order ----------------------------------------------------------------------------

TEST(STPBinaryBody, RepeatedOutOfOrderLookupFollowsTheTakenFieldSwitch) {
  // With the switch on, a found field is marked as taken, so repeated reads of index 1 give 10,
  // then 11, then nothing. With it off, each read finds the first match again: 10, 10, 10.
  struct Case {
    bool on;
    int32_t second;
    int32_t third;
  } cases[] = {{true, 11, 0}, {false, 10, 10}};
  for (const Case &c : cases) {
    ScopedTakenFieldSwitch sw(c.on);
    std::unique_ptr<STPMessage> m = newBinary(0);
    m->writeBinaryInt(1, 10);
    m->writeBinaryInt(2, 20);
    m->writeBinaryInt(1, 11);
    std::unique_ptr<STPReceivedMessage> in = arrive(*m);
    EXPECT_EQ(in->readBinaryInt(2), 20) << c.on;  // passes field 1: out of order
    EXPECT_EQ(in->binaryHint, STP_HEADER_SIZE);
    EXPECT_EQ(in->readBinaryInt(1), 10) << c.on;
    EXPECT_EQ(in->readBinaryInt(1), c.second) << c.on;
    EXPECT_EQ(in->readBinaryInt(1), c.third) << c.on;
    // With the switch on, the taken tag words carry index -1.
    uint32_t first = 0;
    // The mark is made in the received buffer itself: the index part becomes -1 and the kind 0x24
    // is kept, so 0x124 turns into 0xffffff24.
    memcpy(&first, in->buffer.start + STP_HEADER_SIZE, 4);
    EXPECT_EQ(first, c.on ? 0xffffff24u : 0x124u) << c.on;
  }
}

TEST(STPBinaryBody, IndexMinusOneReadsAsAbsentWithoutScanning) {
  std::unique_ptr<STPMessage> m = newBinary(0);
  m->writeBinaryInt(1, 10);
  std::unique_ptr<STPReceivedMessage> in = arrive(*m);
  // Taken fields carry index -1, so a lookup of -1 that scanned could match one of them. It has to
  // return 0 at once and leave hint and read position alone.
  EXPECT_EQ(in->findTag(-1), 0u);
  EXPECT_EQ(in->readBinaryInt(-1), 0);
  EXPECT_EQ(in->binaryHint, STP_HEADER_SIZE);
  EXPECT_EQ(in->buffer.readOffset(), STP_HEADER_SIZE);
  EXPECT_EQ(in->readBinaryInt(1), 10);
}

// The CTL_MID_NEGOTIATE body a peer with these tag names sends.
std::string peerTable(const std::vector<const char *> &tags) {
  char count[16];
  // The count comes from the list itself, in hex, so it agrees with the names that follow: four
  // tags give 0x4.
  snprintf(count, sizeof count, "0x%zx", tags.size());
  std::string s = std::string("name:peer vstamp:\"1\" flags:0x0 tags:(") + count + " )[ ";
  for (const char *t : tags) s += std::string(t) + " ";
  return s + " ] msgs:(0x0 )[  ] ";
}

TEST(STPBinaryBody, FieldsAreReadThroughTheNegotiatedTagMap) {
  const char *const ownTags[] = {"alpha", "gamma", "kappa", "omega"};
  const std::vector<const char *> peerTags = {"beta", "gamma", "omega", "zeta"};
  OwnedTransport t;
  Owned<TestBinding> spec(new TestBinding("TestGroup", nullptr, 0, nullptr, 0, ownTags, 4));
  // The spec is attached to the transport before the peer's table is processed, so that the table
  // can be matched against its own tags.
  spec->setTransport(t.get(), 2, 1, 0);
  Words w;
  w.type = STP_TYPE_CONTROL;
  w.messageId = CTL_MID_NEGOTIATE;
  w.flags = STP_FLAG_ONE_WAY;
  w.sequence = 2;
  feed(*t, packet(w, peerTable(peerTags).c_str()));
  t->processInput(nullptr);
  ASSERT_EQ(spec->getTagCount(), 4);
  // Indexed by this side's tag index and holding the peer's: gamma is 1 on both sides, while omega
  // is 3 here and 2 at the peer.
  const int32_t *map = spec->getTagMap();
  ASSERT_NE(map, nullptr);

  // The peer writes each field at its own index.
  std::unique_ptr<STPMessage> m = newBinary(0);
  m->writeBinaryInt(0, 100);  // beta
  m->writeBinaryInt(1, 200);  // gamma
  m->writeBinaryString(2, "omega's");
  m->writeBinaryInt(3, 400);  // zeta
  std::unique_ptr<STPReceivedMessage> in = arrive(*m);
  // Index 0 at the peer is beta with 100, so an unmapped read would return another field's value
  // instead of 0.
  EXPECT_EQ(in->readBinaryInt(map[0]), 0);  // alpha: the peer has no such field
  EXPECT_EQ(in->readBinaryInt(map[1]), 200);
  EXPECT_EQ(in->readBinaryInt(map[2]), 0);  // kappa
  char *omega = in->readBinaryString(map[3]);
  EXPECT_STREQ(omega, "omega's");
  gen_free(omega);
}

// --- Bodies a peer got wrong ---------------------------------------------------------------------------

TEST(STPBinaryBody, MalformedFieldsReadAsAbsentAndStayInsideTheWindow) {
  // Each body has a single faulty field with index 1, and every reader below is tried on it,
  // whatever its kind.
  struct Case {
    const char *label;
    std::vector<uint32_t> body;
  } cases[] = {
      {"negative string length", {0x110, 0xfffffff0u, 0x41414141, 0}},
      {"string length past the body", {0x110, 0x100, 0x41414141}},
      {"length word missing at the end", {0x140}},
      {"struct length past the body", {0x140, 0x7fffffff, 0x124, 1}},
      {"negative struct length", {0x140, 0x80000000u, 0x124, 1, 0}},
      {"array length past the body", {0x150, 64, 2, 1, 2}},
  };
  for (const Case &c : cases) {
    std::unique_ptr<STPReceivedMessage> in = arriveWords(c.body);
    const char *start = in->buffer.start;
    const int32_t end = in->binaryEnd;
    EXPECT_EQ(in->readBinaryString(1), nullptr) << c.label;
    EXPECT_EQ(in->buffer.readOffset(), end) << c.label;  // the reader stands at the window's end
    EXPECT_EQ(in->buffer.remaining(), 0) << c.label;
    // In both struct cases a well-formed integer field 1 with value 1 follows the bad length.
    // Reading 0 shows that the lookup does not carry on past a length it cannot follow.
    EXPECT_EQ(in->readBinaryInt(1), 0) << c.label;
    STPBinaryWindow saved;
    EXPECT_FALSE(in->readBinaryStructBegin(&saved, 1)) << c.label;
    EXPECT_LE(in->binaryEnd, end) << c.label;
    EXPECT_EQ(in->readBinaryInt(1), 0) << c.label;
    // Needed although the begin failed: it restores the full window, so that the array read below
    // is tested against the whole body.
    in->readBinaryStructEnd(saved);
    int32_t n = 5;
    EXPECT_EQ(in->readBinaryCountedArray(1, &n, 4), nullptr) << c.label;
    EXPECT_EQ(n, 0) << c.label;
    // None of the failed reads may replace or move the packet's buffer.
    EXPECT_EQ(in->buffer.start, start);
    EXPECT_LE(in->buffer.readOffset(), end) << c.label;
  }
}

TEST(STPBinaryBody, AStructsWindowNeverExceedsItsParents) {
  // Outer struct of 12 bytes whose inner struct claims 100: the inner one is
  // malformed, and the field after the outer struct is still found.
  std::unique_ptr<STPReceivedMessage> in =
      arriveWords({0x140, 12, 0x240, 100, 0x124, 0x224, 5, 0});
  STPBinaryWindow outer, inner;
  ASSERT_TRUE(in->readBinaryStructBegin(&outer, 1));
  // The outer contents start 8 bytes into the body and are 12 long, so the window ends at 20. The
  // inner struct's two words leave only 4 bytes there for the 100 it claims.
  EXPECT_EQ(in->binaryEnd, STP_HEADER_SIZE + 20);
  EXPECT_FALSE(in->readBinaryStructBegin(&inner, 2));
  EXPECT_LE(in->binaryEnd, STP_HEADER_SIZE + 20);
  in->readBinaryStructEnd(inner);
  in->readBinaryStructEnd(outer);
  EXPECT_EQ(in->readBinaryInt(2), 5);
}

TEST(STPBinaryBody, CountedArrayCountIsCappedAtWhatTheFieldHolds) {
  // The field has 8 bytes after the count word, so the cap is 8 divided by the element size: 2, 1
  // or 4. The large counts also test the arithmetic: 0x40000000 elements of 4 bytes are 2^32
  // bytes, which is 0 in 32 bits. A count below the cap is kept.
  struct Case {
    uint32_t count;
    int32_t elementSize;
    int32_t expected;
  } cases[] = {
      {0xffffffffu, 4, 2}, {0x7fffffffu, 8, 1}, {0x40000000u, 4, 2}, {0x40000000u, 2, 4}, {1, 4, 1},
  };
  for (const Case &c : cases) {
    // tag, length 12 (count word and two words), count, elements; then the
    // field after it.
    std::unique_ptr<STPReceivedMessage> in = arriveWords({0x150, 12, c.count, 0x11111111, 0x22222222, 0x224, 3, 0});
    int32_t n = -1;
    void *elements = in->readBinaryCountedArray(1, &n, c.elementSize);
    EXPECT_EQ(n, c.expected) << c.count << "/" << c.elementSize;
    EXPECT_NE(elements, nullptr);
    gen_free(elements);
    // The next field is reached through the length word, so a wrong count does not disturb it.
    EXPECT_EQ(in->readBinaryInt(2), 3) << c.count;
  }
}

TEST(STPBinaryBody, BodyWithoutItsZeroWordEndsAtTheBodysEnd) {
  std::unique_ptr<STPReceivedMessage> in = arriveWords({0x124, 8});
  EXPECT_EQ(in->readBinaryInt(1), 8);
  EXPECT_EQ(in->readBinaryInt(2), 0);
  // A body of no bytes at all has not even a first tag word to read, and lookups must still come
  // back as absent.
  std::unique_ptr<STPReceivedMessage> empty = arriveWords({});
  EXPECT_EQ(empty->readBinaryInt(1), 0);
  EXPECT_EQ(empty->readBinaryString(1), nullptr);
}

}  // namespace
