// STP message objects: construction, the finished packet byte for byte,
// and received packets with short and long headers.
#include "shared/stp_transport/stp_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shared/indgen.h"
#include "support/stp_packets.h"

namespace {

void appendWord(std::vector<unsigned char> &bytes, uint32_t word) {
  // Shifting puts the low byte first whatever the byte order of the host: 44 becomes 2c 00 00 00.
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(word >> (8 * i)));
}

// Packets as bytes (support/stp_packets.h).
std::vector<unsigned char> packetBytes(const STPMessage &m) { return testsupport::packetBytes<unsigned char>(m); }
using testsupport::rawPacket;

TEST(StpMessage, OutgoingConstructorReservesTheHeader) {
  // The arguments are fromRN, toRN, type, messageId, replyTo, flags, conversation and depth. The
  // sequence is not among them; it stays 0 until finishForSend.
  STPMessage m(2, 1, STP_TYPE_ASCII, 7, 0, 0x41, 0x00020003, 1);
  EXPECT_EQ(m.headerSize, 44);
  EXPECT_EQ(m.bodySize, 0);
  EXPECT_EQ(m.sequence, 0u);
  EXPECT_EQ(m.fromRN, 2);
  EXPECT_EQ(m.toRN, 1);
  EXPECT_EQ(m.type, 14);
  EXPECT_EQ(m.messageId, 7);
  EXPECT_EQ(m.flags, 0x41u);
  EXPECT_EQ(m.conversation, 0x00020003u);
  EXPECT_EQ(m.depth, 1u);
  EXPECT_FALSE(m.delayed);
  // The 44 header bytes and 64 for the body. Writing starts at offset 44, so the body can be built
  // before the header words are known.
  EXPECT_EQ(m.buffer.capacity(), 108);
  EXPECT_EQ(m.buffer.writeOffset(), 44);
  EXPECT_FALSE(m.buffer.wideFormat);
  // The flag given for the header also switches the buffer, so later body fields are written in
  // the wide form.
  STPMessage wide(0, 0, STP_TYPE_BINARY, 0, 0, STP_FLAG_WIDE_FORMAT, 0, 0);
  EXPECT_TRUE(wide.buffer.wideFormat);
}

// The bytes are written out from the field table: eleven little-endian
// words (headerSize 44, bodySize, fromRN, toRN, sequence, replyTo, type,
// messageId, flags, conversation, depth), the word and its blank, then one
// zero word; the 16 text bytes need no padding.
TEST(StpMessage, FinishedAsciiMessageHasTheLayoutOfItsFields) {
  STPMessage m(2, 1, STP_TYPE_ASCII, 5, 0, 0x41, 0x00020003, 1);
  m.writeAsciiWord("get_detect_rank");
  // Sets the sequence, closes the body with padding and the zero word, and fills in the header. It
  // comes after the last field because the body size is fixed here: 16 + 4 = 20.
  m.finishForSend(3);

  std::vector<unsigned char> expected;
  for (uint32_t w : {44u, 20u, 2u, 1u, 3u, 0u, 14u, 5u, 0x41u, 0x00020003u, 1u}) appendWord(expected, w);
  for (char c : std::string("get_detect_rank ")) expected.push_back(static_cast<unsigned char>(c));
  appendWord(expected, 0);

  EXPECT_EQ(packetBytes(m), expected);
  EXPECT_EQ(m.sequence, 3u);
  EXPECT_EQ(m.headerSize, 44);
  EXPECT_EQ(m.bodySize, 20);
  EXPECT_EQ(std::string(m.getBody(), 16), "get_detect_rank ");
}

TEST(StpMessage, FinishingPadsTheTextWithZerosBeforeTheZeroWord) {
  // Text lengths 3, 4 and 5: the body ends with 5, 4 and 7 zero bytes.
  struct Case {
    const char *word;
    int bodySize;
  };
  // The word's blank counts as text: "abc " is 4 bytes and needs no padding, so 4 + 4 = 8, while
  // "abcd " is 5, padded to 8, and 8 + 4 = 12.
  for (const Case &c : {Case{"ab", 8}, Case{"abc", 8}, Case{"abcd", 12}}) {
    STPMessage m(1, 2, STP_TYPE_ASCII, -1, 0, 0, 0, 0);
    // Dirty storage where the padding goes: it must still end up zero.
    memset(m.buffer.start + 44, 'x', 64);
    m.writeAsciiWord(c.word);
    m.finishForSend(9);
    ASSERT_EQ(m.bodySize, c.bodySize) << c.word;
    std::vector<unsigned char> bytes = packetBytes(m);
    size_t text = strlen(c.word) + 1;
    // Starts right behind the text, so the check covers the padding as well as the closing zero
    // word.
    for (size_t i = 44 + text; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0) << c.word << " at " << i;
    EXPECT_EQ(stpReadHeaderWord(bytes.data(), STP_WORD_BODY_SIZE), static_cast<uint32_t>(c.bodySize));
  }
}

TEST(StpMessage, HeaderWordsAreWrittenPlainEvenInWideFormat) {
  STPMessage m(3, 4, STP_TYPE_BINARY, 2, 0x11, STP_FLAG_WIDE_FORMAT | STP_FLAG_REPLY_WANTED, 0xABCD0001, 0x10002);
  m.finishForSend(0xFFFFFFFF);
  std::vector<unsigned char> bytes = packetBytes(m);
  // No field was written, so the body is the zero word alone: 44 + 4 = 48.
  ASSERT_EQ(bytes.size(), 48u);
  // In header order, bodySize 4 at index 1 and the sequence at index 4. 0x201 is the wide-format
  // flag and the reply-wanted flag together.
  const uint32_t words[] = {44, 4, 3, 4, 0xFFFFFFFF, 0x11, 15, 2, 0x201, 0xABCD0001, 0x10002};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(stpReadHeaderWord(bytes.data(), i), words[i]) << i;
  // Writing the header in plain form must not leave the buffer's wide mode switched off.
  EXPECT_TRUE(m.buffer.wideFormat);
}

TEST(StpMessage, NameConstructorBeginsTheBodyWithTheName) {
  STPMessage named("ping");
  EXPECT_EQ(named.headerSize, 44);
  EXPECT_EQ(named.type, 0);
  EXPECT_EQ(named.fromRN, 0);
  // The name is followed by a blank, like a word written with writeAsciiWord.
  EXPECT_EQ(std::string(named.getBody(), named.buffer.writeOffset() - 44), "ping ");
  STPMessage empty("");
  // An empty name adds nothing, not even the blank, which would have moved the offset to 45.
  EXPECT_EQ(empty.buffer.writeOffset(), 44);
}

// A packet may come with a shorter header than the eleven words written here. Fields beyond its
// end read as zero, and must not be taken from the body bytes that lie there.
TEST(StpReceivedMessage, ShortHeaderWordsReadAsZero) {
  const std::vector<uint32_t> words = {0, 0, 2, 1, 9, 4, 14, 6, 0x51, 0x30004, 2};
  {
    // 36 bytes are nine words, up to and including flags. The conversation and depth in the list
    // lie outside, so both are expected as 0.
    std::vector<char> p = rawPacket(36, words, "abc ");
    STPReceivedMessage m(p.data(), 36, 4);
    EXPECT_EQ(m.headerSize, 36);
    EXPECT_EQ(m.bodySize, 4);
    EXPECT_EQ(m.fromRN, 2);
    EXPECT_EQ(m.toRN, 1);
    EXPECT_EQ(m.sequence, 9u);
    EXPECT_EQ(m.replyTo, 4u);
    EXPECT_EQ(m.type, 14);
    EXPECT_EQ(m.messageId, 6);
    EXPECT_EQ(m.flags, 0x51u);
    EXPECT_EQ(m.conversation, 0u);
    EXPECT_EQ(m.depth, 0u);
    // The body begins after the header size the packet came with, not after the usual 44 bytes.
    EXPECT_EQ(m.getReadPosition(), m.buffer.start + 36);
  }
  {
    // 32 bytes are eight words, so messageId is the last one present and flags, too, reads as 0.
    std::vector<char> p = rawPacket(32, words, "");
    STPReceivedMessage m(p.data(), 32, 0);
    EXPECT_EQ(m.messageId, 6);
    EXPECT_EQ(m.flags, 0u);
    EXPECT_EQ(m.conversation, 0u);
    EXPECT_EQ(m.depth, 0u);
  }
}

TEST(StpReceivedMessage, LongHeaderKeepsElevenWordsAndBodyStartsAfterIt) {
  // A 128-byte header has 32 words. The filler in words 11 to 31 would show up in a field or in
  // the body if the extra words were not skipped.
  std::vector<uint32_t> words(32, 0xEEEEEEEE);
  // A word holding its own index shows a field read from the wrong place: fromRN must be 2 and
  // depth 10. Word 8 is then replaced by real flags.
  for (uint32_t i = 2; i < 11; ++i) words[i] = i;
  words[8] = STP_FLAG_WIDE_FORMAT;
  std::vector<char> p = rawPacket(128, words, "hello x:0x5 ");
  STPReceivedMessage m(p.data(), 128, 12);
  EXPECT_EQ(m.headerSize, 128);
  EXPECT_EQ(m.fromRN, 2);
  EXPECT_EQ(m.depth, 10u);
  EXPECT_TRUE(m.buffer.wideFormat);
  EXPECT_EQ(m.binaryHint, 128);
  // Header and body together: 128 + 12.
  EXPECT_EQ(m.binaryEnd, 140);
  EXPECT_EQ(m.getReadPosition(), m.buffer.start + 128);
  int n = 0;
  const char *word = m.readAsciiWord(&n);
  EXPECT_TRUE(stpAsciiWordEquals(word, n, "hello"));
  EXPECT_EQ(m.readAsciiInt("x"), 5);
}

TEST(StpReceivedMessage, FinishedPacketReadsBackItsHeaderAndFields) {
  STPMessage out(2, 1, STP_TYPE_ASCII, -1, 0, STP_FLAG_REPLY_WANTED, 0x00010002, 3);
  out.writeAsciiWord("target_read");
  // Needs more than 32 bits, so a value cut to its low half on either side would fail the
  // comparison below.
  out.writeAsciiInt64("ti", 0x1234567890LL);
  out.writeAsciiInt("bits", 32);
  out.finishForSend(42);
  int32_t h = 0, b = 0;
  const char *packet = out.getPacket(&h, &b);
  STPReceivedMessage in(packet, h, b);
  EXPECT_EQ(in.sequence, 42u);
  EXPECT_EQ(in.type, STP_TYPE_ASCII);
  // -1 passes through an unsigned header word and must come back signed.
  EXPECT_EQ(in.messageId, -1);
  EXPECT_EQ(in.flags, 1u);
  EXPECT_EQ(in.conversation, 0x00010002u);
  EXPECT_EQ(in.depth, 3u);
  int n = 0;
  const char *word = in.readAsciiWord(&n);
  EXPECT_TRUE(stpAsciiWordEquals(word, n, "target_read"));
  EXPECT_EQ(in.readAsciiInt64("ti"), 0x1234567890LL);
  EXPECT_EQ(in.readAsciiInt("bits"), 32);
}

TEST(StpReceivedMessage, TextConstructorParsesAPlainText) {
  // Takes bare text without a packet around it, so the header size is 0 and reading starts at the
  // first character.
  STPReceivedMessage m("a:0x2 s:\"t\" ");
  EXPECT_EQ(m.headerSize, 0);
  EXPECT_EQ(m.type, 0);
  EXPECT_EQ(m.readAsciiInt("a"), 2);
  // The quotes are removed, and the caller releases the string with gen_free.
  char *s = m.readAsciiString("s");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "t");
  gen_free(s);
}

TEST(StpAsciiWord, ComparedByPointerAndLength) {
  // The length bounds the first argument, which need not end there: six characters of "detectx"
  // are "detect".
  EXPECT_TRUE(stpAsciiWordEquals("detectx", 6, "detect"));
  EXPECT_FALSE(stpAsciiWordEquals("detect", 6, "detec"));
  // Both lengths must agree: five characters of "detect" are a mere beginning of the word, as
  // "detec" is in the line above.
  EXPECT_FALSE(stpAsciiWordEquals("detect", 5, "detect"));
  EXPECT_TRUE(stpAsciiWordEquals("", 0, ""));
  // Null means no word at all, which differs from an empty word even though both have length 0.
  EXPECT_FALSE(stpAsciiWordEquals(nullptr, 0, ""));
}

}  // namespace
