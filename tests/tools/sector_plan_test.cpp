// The demo job's plan: sectors an image touches, the merge with a sector's
// other bytes, the program runs of an erased sector, and the host's CRC.
#include "sector_plan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using demo::ProgramRun;
using demo::Sector;
using demo::SectorWork;

// Lays the sectors end to end from offset 0, so block i starts at i * size and uniform(4, 0x1000)
// ends at 0x4000. The index is widened before the multiplication, which keeps the offset from
// being computed in 32 bits.
std::vector<Sector> uniform(int count, uint32_t size) {
  std::vector<Sector> out;
  for (int i = 0; i < count; ++i) out.push_back(Sector{i, static_cast<uint64_t>(i) * size, size});
  return out;
}

TEST(DemoSectorPlan, SectorsOfRegionsInAddressOrderWithoutInvalidOnes) {
  // The four 0x2000-byte sectors end at 0x8000, just where the two 0x10000-byte ones begin. The
  // larger region is entered first, but the map iterates by key, so the order of these assignments
  // has no effect.
  std::map<int32_t, sim::FlashEbr> regions;
  sim::FlashEbr big;
  big.offset = 0x8000;
  big.firstBlock = 4;
  big.blockCount = 2;
  big.blockSize = 0x10000;
  regions[1] = big;
  sim::FlashEbr small;
  small.offset = 0;
  small.firstBlock = 0;
  small.blockCount = 4;
  small.blockSize = 0x2000;
  regions[0] = small;
  // Copied from a valid region, so it would add two more sectors at 0x28000 if its flag were
  // ignored; the count of 6 below rules that out.
  sim::FlashEbr invalid = big;
  invalid.offset = 0x28000;
  invalid.firstBlock = 6;
  invalid.valid = false;
  regions[2] = invalid;

  const std::vector<Sector> s = demo::sectorsOf(regions);
  ASSERT_EQ(s.size(), 6u);
  EXPECT_EQ(s[0].block, 0);
  EXPECT_EQ(s[3].offset, 0x6000u);
  EXPECT_EQ(s[3].size, 0x2000u);
  EXPECT_EQ(s[4].block, 4);
  EXPECT_EQ(s[4].offset, 0x8000u);
  EXPECT_EQ(s[5].block, 5);
  // The second sector of a region starts one block size after the first: 0x8000 + 0x10000.
  EXPECT_EQ(s[5].offset, 0x18000u);
  EXPECT_EQ(s[5].size, 0x10000u);
}

TEST(DemoSectorPlan, UnalignedImageCoversFirstAndLastSectorInPart) {
  std::vector<SectorWork> w;
  std::string error;
  // 0x2100 bytes at 0x0F80 of 0x1000-byte sectors: 0x80 bytes of sector 0,
  // all of sectors 1 and 2, 0x80 bytes of sector 3.
  ASSERT_TRUE(demo::planSectors(uniform(8, 0x1000), 0x0F80, 0x2100, 0x8000, w, error)) << error;
  // The image ends at 0x0F80 + 0x2100 = 0x3080. Each imageBegin is the sum of the lengths before
  // it: 0x80, then 0x1080, then 0x2080, and the last 0x80 bytes complete 0x2100.
  ASSERT_EQ(w.size(), 4u);
  struct Row {
    int32_t block;
    uint64_t imageBegin;
    uint32_t inSector, length;
    bool whole;
  } rows[] = {{0, 0, 0xF80, 0x80, false}, {1, 0x80, 0, 0x1000, true}, {2, 0x1080, 0, 0x1000, true},
              {3, 0x2080, 0, 0x80, false}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(w[i].sector.block, rows[i].block);
    EXPECT_EQ(w[i].imageBegin, rows[i].imageBegin);
    EXPECT_EQ(w[i].inSector, rows[i].inSector);
    EXPECT_EQ(w[i].length, rows[i].length);
    EXPECT_EQ(w[i].whole(), rows[i].whole);
  }
}

TEST(DemoSectorPlan, ImageInsideOneSector) {
  std::vector<SectorWork> w;
  std::string error;
  // Both ends fall into sector 1: the image starts 3 bytes into it and ends at 0x1008, so a single
  // entry has to carry the start and the length.
  ASSERT_TRUE(demo::planSectors(uniform(4, 0x1000), 0x1003, 5, 0x4000, w, error)) << error;
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].sector.block, 1);
  EXPECT_EQ(w[0].inSector, 3u);
  EXPECT_EQ(w[0].length, 5u);
}

TEST(DemoSectorPlan, RefusesEmptyImagesImagesBeyondTheDeviceAndHoles) {
  std::vector<SectorWork> w;
  std::string error;
  EXPECT_FALSE(demo::planSectors(uniform(4, 0x1000), 0, 0, 0x4000, w, error));
  EXPECT_EQ(error, "the image is empty");
  // 0x3F00 + 0x101 is 0x4001, one byte more than the device holds.
  EXPECT_FALSE(demo::planSectors(uniform(4, 0x1000), 0x3F00, 0x101, 0x4000, w, error));
  EXPECT_NE(error.find("ends beyond the device"), std::string::npos) << error;
  // An offset so large that offset + length wraps.
  EXPECT_FALSE(demo::planSectors(uniform(4, 0x1000), ~0ull, 2, 0x4000, w, error));
  // The sum wraps to 1 here, which a plain comparison with the device size would accept.
  EXPECT_TRUE(w.empty());
  std::vector<Sector> holed = uniform(4, 0x1000);
  // Takes out the sector from 0x2000 to 0x3000. The image runs from 0x1800 to 0x2800 and the
  // device still ends at 0x4000, so only the gap can cause the refusal.
  holed.erase(holed.begin() + 2);
  EXPECT_FALSE(demo::planSectors(holed, 0x1800, 0x1000, 0x4000, w, error));
  EXPECT_EQ(error, "no sector covers offset 0x2000 of the bank");
  // Sector 1 was covered before the gap was met, yet a refused plan must hand back no partial
  // work.
  EXPECT_TRUE(w.empty());
}

TEST(DemoSectorPlan, MergeKeepsTheSectorsOtherBytes) {
  std::vector<uint8_t> current(16);
  for (size_t i = 0; i < current.size(); ++i) current[i] = static_cast<uint8_t>(0xA0 + i);
  const uint8_t image[] = {1, 2, 3, 4, 5, 6};
  SectorWork w;
  w.sector = Sector{0, 0, 16};
  w.imageBegin = 2;  // image bytes 3, 4, 5
  w.inSector = 7;
  w.length = 3;
  // The whole image is passed, and imageBegin selects where to read in it. Bytes 7 to 9 of the
  // sector are replaced, while 0xA6 before them and 0xAA after them stay.
  const std::vector<uint8_t> m = demo::mergeSector(current, w, image);
  const std::vector<uint8_t> expected = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 3, 4, 5,
                                         0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
  EXPECT_EQ(m, expected);
}

TEST(DemoSectorPlan, ProgramRunsLeaveBlankPagesOutAndKeepToTheBuffer) {
  std::vector<uint8_t> sector(16 * 256, 0xFF);
  sector[0] = 0;                 // page 0
  // The last byte of the page, so a scan that stops one byte short would take the page for blank.
  sector[1 * 256 + 255] = 0x12;  // page 1
  // One cleared bit is enough to make a page worth programming.
  sector[2 * 256 + 7] = 0xFE;    // page 2
  sector[5 * 256] = 0;           // page 5
  for (int p = 8; p < 16; ++p) sector[static_cast<size_t>(p) * 256 + 100] = 0;  // pages 8 to 15
  const std::vector<ProgramRun> runs = demo::programRuns(sector, 256, 3 * 256 + 17, 0xFF);
  // Runs of at most three pages (the buffer rounded down to pages).
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {0, 768}, {1280, 256}, {2048, 768}, {2816, 768}, {3584, 512}};
  // Pages 0 to 2 fill one run. Blank pages 3, 4, 6 and 7 isolate page 5 at 1280. Pages 8 to 15 are
  // 2048 bytes and split into 768, 768 and 512.
  ASSERT_EQ(runs.size(), expected.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].begin, expected[i].first) << i;
    EXPECT_EQ(runs[i].length, expected[i].second) << i;
  }
  EXPECT_TRUE(demo::programRuns(std::vector<uint8_t>(1024, 0xFF), 256, 4096, 0xFF).empty());
  // A buffer smaller than a page still takes one page at a time.
  EXPECT_EQ(demo::programRuns(std::vector<uint8_t>(512, 0), 256, 100, 0xFF).size(), 2u);
}

TEST(DemoSectorPlan, Crc32IsTheStandardOne) {
  const char *check = "123456789";
  // 0xCBF43926 is the published check value of CRC-32 for these nine digits.
  EXPECT_EQ(demo::crc32Of(reinterpret_cast<const uint8_t *>(check), 9), 0xCBF43926u);
  const char *text = "test string\n";
  EXPECT_EQ(demo::crc32Of(reinterpret_cast<const uint8_t *>(text), 12), 0x3472F499u);
  // With no bytes, the initial value and the final inversion cancel out, and the null pointer must
  // not be read.
  EXPECT_EQ(demo::crc32Of(nullptr, 0), 0u);
}

}  // namespace
