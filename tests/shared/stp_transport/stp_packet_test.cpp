// STP packet framing: the frame test on receive buffers, the header words
// and the sequence counter.
#include "shared/stp_transport/stp_packet.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

namespace {

// A buffer that starts with a header of h and b; zero-filled to total bytes.
std::vector<char> packetStart(int32_t h, int32_t b, size_t total) {
  // Both header words need 8 bytes, so at least that much is allocated for writing; the resize
  // then cuts or keeps the buffer at the requested length.
  std::vector<char> bytes(total < 8 ? 8 : total, 0);
  stpWriteHeaderWord(bytes.data(), STP_WORD_HEADER_SIZE, static_cast<uint32_t>(h));
  stpWriteHeaderWord(bytes.data(), STP_WORD_BODY_SIZE, static_cast<uint32_t>(b));
  bytes.resize(total);
  return bytes;
}

TEST(StpFrame, HeaderAndBodyLengthsAcceptedOrRefused) {
  struct Case {
    int32_t h, b;
    STPFrameStatus status;
  };
  const Case cases[] = {
      {32, 0, STP_FRAME_COMPLETE},    {44, 0, STP_FRAME_COMPLETE},   {128, 0, STP_FRAME_COMPLETE},
      {44, 12, STP_FRAME_COMPLETE},   {30, 0, STP_FRAME_INVALID},    {46, 0, STP_FRAME_INVALID},
      {132, 0, STP_FRAME_INVALID},    {28, 0, STP_FRAME_INVALID},    {0, 0, STP_FRAME_INVALID},
      {-44, 0, STP_FRAME_INVALID},    {44, -1, STP_FRAME_INVALID},   {44, INT_MIN, STP_FRAME_INVALID},
      // Longer than any 32-bit length: it could never complete.
      {128, INT_MAX - 100, STP_FRAME_INVALID},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "h=" << c.h << " b=" << c.b);
    // Accepted cases get the whole packet, 44 + 12 = 56 bytes for instance. Refused ones get only
    // the 8 bytes that hold the two lengths, which also avoids adding values that would overflow,
    // such as 128 + (INT_MAX - 100).
    size_t total = c.status == STP_FRAME_COMPLETE ? static_cast<size_t>(c.h + c.b) : 8;
    std::vector<char> bytes = packetStart(c.h, c.b, total);
    // Start values that no case uses: both lengths must be written even when the frame is refused.
    int32_t h = -7, b = -7;
    EXPECT_EQ(stpFrame(bytes.data(), static_cast<int64_t>(bytes.size()), &h, &b), c.status);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(b, c.b);
    // Depends on the header size alone, so 44 stays accepted in the cases where the body length is
    // what makes the frame invalid.
    EXPECT_EQ(stpHeaderSizeAccepted(c.h), c.h == 32 || c.h == 44 || c.h == 128);
  }
}

TEST(StpFrame, WaitsForEightBytesAndForTheWholePacket) {
  // Header and body make 49 bytes, padded to 52. One byte short, at 48, the frame still waits.
  // Both out pointers may be null.
  std::vector<char> bytes = packetStart(44, 5, 52);
  EXPECT_EQ(stpFrame(bytes.data(), 0, nullptr, nullptr), STP_FRAME_NEED_MORE);
  EXPECT_EQ(stpFrame(bytes.data(), 7, nullptr, nullptr), STP_FRAME_NEED_MORE);
  EXPECT_EQ(stpFrame(bytes.data(), 48, nullptr, nullptr), STP_FRAME_NEED_MORE);
  // Complete without its 3 padding bytes.
  EXPECT_EQ(stpFrame(bytes.data(), 49, nullptr, nullptr), STP_FRAME_COMPLETE);
  EXPECT_EQ(stpFrame(bytes.data(), 52, nullptr, nullptr), STP_FRAME_COMPLETE);
  // An invalid header is known from its first 8 bytes.
  std::vector<char> bad = packetStart(46, 0, 8);
  EXPECT_EQ(stpFrame(bad.data(), 8, nullptr, nullptr), STP_FRAME_INVALID);
}

TEST(StpFrame, PacketStrideRoundsUpToFourBytes) {
  // 44 + 5 = 49 is rounded up to the next multiple of 4.
  EXPECT_EQ(stpPacketStride(44, 5), 52);  // the next packet starts at byte 52
  EXPECT_EQ(stpPacketStride(44, 0), 44);
  EXPECT_EQ(stpPacketStride(44, 4), 48);
  EXPECT_EQ(stpPacketStride(32, 7), 40);
  // The sum is INT_MAX, and rounding it up gives 2147483648, which no longer fits in 32 bits; the
  // stride therefore has to be a 64-bit value.
  EXPECT_EQ(stpPacketStride(128, INT_MAX - 128), int64_t{INT_MAX} + 1);
}

TEST(StpFrame, HeaderWordsAreLittleEndian) {
  const unsigned char bytes[] = {0x2c, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(stpReadHeaderWord(bytes, 0), 44u);
  EXPECT_EQ(stpReadHeaderWord(bytes, 1), 0x12345678u);
  EXPECT_EQ(stpReadHeaderWord(bytes, 2), 0xffffffffu);
  unsigned char out[8] = {};
  // The index counts 4-byte words, so this writes bytes 4 to 7 and must leave the first word
  // untouched.
  stpWriteHeaderWord(out, 1, 0x0a0b0c0du);
  const unsigned char expected[8] = {0, 0, 0, 0, 0x0d, 0x0c, 0x0b, 0x0a};
  EXPECT_EQ(memcmp(out, expected, 8), 0);
}

TEST(StpSequenceCounter, FirstPacketCarriesTwoAndResetStartsAgain) {
  STPSequenceCounter counter;
  // next advances before it returns, so the starting value 1 is never stamped after a reset.
  EXPECT_EQ(counter.current(), 1u);
  EXPECT_EQ(counter.next(), 2u);
  EXPECT_EQ(counter.next(), 3u);
  counter.reset();
  EXPECT_EQ(counter.next(), 2u);
}

// After 0xFFFFFFFF the plain increment would give 0, which is skipped in favour of 1. Setting the
// counter to 0 is allowed, because next moves on before it stamps.
TEST(StpSequenceCounter, WrapsFromAllOnesToOneAndNeverStampsZero) {
  STPSequenceCounter counter;
  counter.set(0xFFFFFFFEu);
  EXPECT_EQ(counter.next(), 0xFFFFFFFFu);
  EXPECT_EQ(counter.next(), 1u);
  EXPECT_EQ(counter.next(), 2u);
  counter.set(0xFFFFFFFFu);
  EXPECT_EQ(counter.next(), 1u);
  counter.set(0);
  EXPECT_EQ(counter.next(), 1u);
}

}  // namespace
