// CRC-32 functions: the table, the known values of the self-test, and
// agreement with zlib's crc32 over a table of inputs (empty, one byte,
// unaligned starts and odd lengths around the fast method's step sizes,
// pieces carried across calls, and a 64 MiB buffer).
#include "services/flash/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "support/noise_bytes.h"

namespace {

uint32_t zcrc(const uint8_t *p, size_t n) {
  return static_cast<uint32_t>(crc32_z(crc32(0L, Z_NULL, 0), p, n));
}

TEST(Crc32, SelfTestPasses) { EXPECT_TRUE(crc32_self_test()); }

TEST(Crc32, TableIsTheReflectedPolynomialsByteTable) {
  crc32_init_table();
  const uint32_t *t = crc32_table();
  EXPECT_EQ(0u, t[0]);
  EXPECT_EQ(0x77073096u, t[1]);
  EXPECT_EQ(0x09B64C2Bu, t[12]);
  EXPECT_EQ(0xEDB88320u, t[128]);
  EXPECT_EQ(0x2D02EF8Du, t[255]);
  // Each entry is its byte shifted out eight times through the polynomial.
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0xEDB88320u : 0);
    ASSERT_EQ(c, t[i]) << i;
  }
  crc32_init_table();  // a second call builds nothing new
  EXPECT_EQ(t, crc32_table());
}

TEST(Crc32, KnownValuesAndNoBytes) {
  EXPECT_EQ(0x3472F499u, crc32_buffer("test string\n", 12));
  EXPECT_EQ(0xCBF43926u, crc32_buffer("123456789", 9));
  EXPECT_EQ(0u, crc32_buffer("", 0));
  EXPECT_EQ(0u, crc32_buffer("abc", -1));
  EXPECT_EQ(0u, crc32_buffer(nullptr, 0));
  EXPECT_EQ(0x12345678u, crc32_update(0x12345678u, "abc", 0));
  EXPECT_EQ(0x12345678u, crc32_update(0x12345678u, "abc", -5));
}

TEST(Crc32, UpdateIsTheByteWiseTableStepWithoutComplements) {
  const std::vector<uint8_t> data = testsupport::noiseBytes(300, 7);
  const uint32_t *t = crc32_table();
  for (uint32_t start : {0u, 0xFFFFFFFFu, 0x5A5A1234u}) {
    uint32_t expected = start;
    for (uint8_t b : data) expected = (expected >> 8) ^ t[(expected ^ b) & 0xFF];
    EXPECT_EQ(expected, crc32_update(start, data.data(), static_cast<int32_t>(data.size()))) << start;
  }
}

TEST(Crc32, BufferAgreesWithZlibAtEveryAlignmentAndLength) {
  const std::vector<uint8_t> data = testsupport::noiseBytes(4096 + 64, 1);
  const size_t lengths[] = {1, 2, 3, 7, 15, 16, 17, 31, 63, 64, 65, 79, 80, 127, 128, 129, 255, 256, 1000, 4095, 4096};
  for (size_t offset = 0; offset < 32; ++offset) {
    for (size_t n : lengths) {
      ASSERT_EQ(zcrc(data.data() + offset, n), crc32_buffer(data.data() + offset, static_cast<int32_t>(n)))
          << "offset " << offset << " length " << n;
    }
  }
}

TEST(Crc32, PiecesCarriedAcrossUpdatesGiveTheWholeBuffersCrc) {
  const std::vector<uint8_t> data = testsupport::noiseBytes(20000, 3);
  for (size_t piece : {1u, 13u, 64u, 100u, 8192u}) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t done = 0; done < data.size(); done += piece) {
      const size_t n = std::min(piece, data.size() - done);
      crc = crc32_update(crc, data.data() + done, static_cast<int32_t>(n));
    }
    EXPECT_EQ(zcrc(data.data(), data.size()), ~crc) << piece;
  }
}

TEST(Crc32, SixtyFourMebibytesAgreeWithZlib) {
  const std::vector<uint8_t> data = testsupport::noiseBytes(64u << 20, 11);
  EXPECT_EQ(zcrc(data.data(), data.size()), crc32_buffer(data.data(), static_cast<int32_t>(data.size())));
}

TEST(Crc32, RepeatedByteAgreesWithZlibAndAnswersARepeatFromMemory) {
  const struct {
    int32_t n;
    uint8_t byte;
  } cases[] = {{1, 0x00}, {1, 0xFF}, {2048, 0xFF}, {4096, 0xA5}, {4097, 0xA5}, {100000, 0x00}, {262144, 0xFF}};
  for (const auto &c : cases) {
    const std::vector<uint8_t> bytes(static_cast<size_t>(c.n), c.byte);
    const uint32_t expected = zcrc(bytes.data(), bytes.size());
    EXPECT_EQ(expected, crc32_repeated_byte(c.n, c.byte)) << c.n;
    EXPECT_EQ(expected, crc32_repeated_byte(c.n, c.byte)) << c.n;  // the remembered answer
  }
  EXPECT_EQ(0u, crc32_repeated_byte(0, 0xFF));
  EXPECT_EQ(0u, crc32_repeated_byte(-3, 0xFF));
  // A different byte after a remembered question is computed anew.
  EXPECT_NE(crc32_repeated_byte(4096, 0xFF), crc32_repeated_byte(4096, 0xFE));
}

}  // namespace
