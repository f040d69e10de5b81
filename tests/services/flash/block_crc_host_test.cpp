// The host-side block CRC against the simulated host: the block read in
// pieces of at most 8192 bytes, zlib's CRC of it, no read for an empty
// block, and a failed or short read that stops the walk with the running
// value and the error in the record.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "services/flash/block_crc.h"
#include "services/flash/crc32.h"
#include "services/flash/host_call_fixture.h"
#include "services/flash/target_access.h"
#include "support/noise_bytes.h"

namespace {

using namespace hostcalls;

class BlockCrcHost : public CurrentServerTest {
 protected:
  void SetUp() override {
    CurrentServerTest::SetUp();
    sim::FlashBank &b = *target->bank(kBi);
    b.ebrs[0] = sim::FlashEbr{0, 0, 2, 20000, true, 512};  // blocks 0 and 1 of 20000 bytes
    b.ebrs[1] = sim::FlashEbr{40000, 2, 1, 0, true, 512};  // block 2: empty
    data = testsupport::noiseBytes(40000, 99);
    for (size_t i = 0; i < data.size(); ++i) bus.bytes[kFlashBase + i] = data[i];
  }
  std::vector<const sim::FlashHostCall *> reads() const {
    std::vector<const sim::FlashHostCall *> out;
    for (const auto &c : target->calls())
      if (c.name == "target_readarray8") out.push_back(&c);
    return out;
  }
  uint32_t zcrc(size_t offset, size_t n) const {
    return static_cast<uint32_t>(crc32(0L, data.data() + offset, static_cast<uInt>(n)));
  }
  std::vector<uint8_t> data;
};

TEST_F(BlockCrcHost, ReadsTheBlockInPiecesOf8192BytesAndGivesZlibsCrc) {
  connectAsCurrent();
  DriverError e;
  std::memset(&e, 0, sizeof e);
  EXPECT_EQ(zcrc(20000, 20000), flash_block_crc_host(kBi, 1, &e));
  EXPECT_EQ(0, e.status);
  const auto r = reads();
  ASSERT_EQ(3u, r.size());
  const uint64_t block = kFlashBase + 20000;
  const struct {
    uint64_t address;
    int32_t size;
  } pieces[] = {{block, 8192}, {block + 8192, 8192}, {block + 16384, 3616}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(hex(pieces[i].address), r[i]->field("address")) << i;
    EXPECT_EQ(hex(static_cast<uint32_t>(pieces[i].size)), r[i]->field("size")) << i;
    EXPECT_EQ("0x1", r[i]->field("einfo_set")) << i;
  }
  // Without a record the same answer.
  EXPECT_EQ(zcrc(0, 20000), flash_block_crc_host(kBi, 0, nullptr));
  EXPECT_TRUE(target->violations().empty());
}

TEST_F(BlockCrcHost, AnEmptyBlockIsZeroWithoutARead) {
  connectAsCurrent();
  DriverError e;
  std::memset(&e, 0, sizeof e);
  EXPECT_EQ(0u, flash_block_crc_host(kBi, 2, &e));
  EXPECT_EQ(0, e.status);
  EXPECT_TRUE(reads().empty());
}

TEST_F(BlockCrcHost, AFailedReadStopsTheWalkWithTheRunningValueAndTheHostsError) {
  connectAsCurrent();
  // The block's second piece is not mapped: the host fails that read.
  for (size_t i = 20000 + 8192; i < 40000; ++i) bus.bytes.erase(kFlashBase + i);
  DriverError e;
  std::memset(&e, 0, sizeof e);
  const uint32_t expected = crc32_update(0xFFFFFFFFu, data.data() + 20000, 8192);  // no final complement
  EXPECT_EQ(expected, flash_block_crc_host(kBi, 1, &e));
  EXPECT_EQ(1, e.status);
  EXPECT_NE(std::string::npos, std::string(e.text).find("failed")) << e.text;
  EXPECT_EQ(2u, reads().size());  // the third piece is not read
}

TEST_F(BlockCrcHost, AShortReplyIsAnErrorNotACrcOverBytesThatNeverCame) {
  connectAsCurrent();
  target->setFault("target_readarray8", sim::FlashCallFault::elements(100));
  for (bool withRecord : {true, false}) {
    target->clearCalls();
    DriverError e;
    std::memset(&e, 0, sizeof e);
    EXPECT_EQ(0xFFFFFFFFu, flash_block_crc_host(kBi, 0, withRecord ? &e : nullptr)) << withRecord;
    EXPECT_EQ(1u, reads().size()) << withRecord;  // the walk stops at the short piece
    if (withRecord) {
      EXPECT_EQ(-1, e.status);
      EXPECT_STREQ("target_readarray8: the host returned 100 of 8192 bytes", e.text);
    }
  }
}

}  // namespace
