// Chip geometry reported to the simulated host: the bank's base and widths
// asked, then exactly one set_ebr per region with the region's fields, for a
// uniform device, a two-region device and an interleaved bank; refused
// geometry and a chip without geometry.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "services/flash/chip_db.h"
#include "services/flash/flash_server.h"
#include "services/flash/host_call_fixture.h"
#include "services/flash/target_access.h"
#include "shared/libcxxutil/ut_configdatabase.h"
#include "support/message_capture.h"
#include "support/test_support.h"

namespace {

using namespace hostcalls;
using Fields = std::vector<std::pair<std::string, std::string>>;

class ChipGeometry : public CurrentServerTest {
 protected:
  // The chip entry "c" of a database read from text.
  ConfigNode *chip(const std::string &geometry) {
    const std::string path =
        dir.write("chips.odb", "hyper_chips { c { mid = 1; did = 0x7e\n geometry {\n" + geometry + "\n }\n }\n}\n");
    EXPECT_TRUE(db.parseConfigFile(path.c_str()));
    return db.findChild("hyper_chips", "c");
  }
  static Fields ebr(int32_t i, int32_t offset, int32_t firstBlock, int32_t count, int32_t size, int32_t valid,
                    int32_t pageBytes) {
    return {{"bi", hex(kBi)},
            {"i", hex32(i)},
            {"offset", hex32(offset)},
            {"first_block", hex32(firstBlock)},
            {"block_count", hex32(count)},
            {"block_size", hex32(size)},
            {"valid", hex32(valid)},
            {"page_bytes", hex32(pageBytes)}};
  }
  // The names of the calls the host saw, and the fields of its set_ebr calls.
  std::vector<std::string> callNames() const {
    std::vector<std::string> names;
    for (const sim::FlashHostCall &c : target->calls()) names.push_back(c.name);
    return names;
  }
  std::vector<Fields> ebrCalls() const {
    std::vector<Fields> out;
    for (const sim::FlashHostCall &c : target->calls())
      if (c.name == "set_ebr") out.push_back(c.fields);
    return out;
  }

  // Connects as current and applies chip c to the bank; the selected flag.
  uint8_t connectAndApply(ConfigNode *c) {
    connectAsCurrent();
    uint8_t selected = 0;
    apply_chip_geometry(c, kBi, &selected, 0);
    return selected;
  }

  testsupport::TempDir dir;
  ConfigDatabase db{"test", nullptr, false};
};

const std::vector<std::string> kAsked = {"get_base_address", "get_chip_bits", "get_device_bits"};

TEST_F(ChipGeometry, AUniformDeviceIsOneRegion) {
  ConfigNode *c = chip("sectors { count = 256; size = \"256KB\" }");
  EXPECT_EQ(connectAndApply(c), 1);
  std::vector<std::string> names = kAsked;
  names.push_back("set_ebr");
  EXPECT_EQ(callNames(), names);
  EXPECT_EQ(ebrCalls(), (std::vector<Fields>{ebr(0, 0, 0, 256, 0x40000, 1, 0)}));
  // The host's own record of the bank now answers with the region.
  const sim::FlashBank *bank = target->bank(kBi);
  ASSERT_EQ(bank->ebrs.size(), 1u);
  EXPECT_EQ(bank->ebrs.at(0).blockCount, 256);
  EXPECT_EQ(bank->ebrs.at(0).blockSize, 0x40000);
  EXPECT_EQ(flash_f2_device_size(kBi), 64u << 20);
  EXPECT_TRUE(target->violations().empty());
}

TEST_F(ChipGeometry, ATwoRegionDeviceFollowsTheFirstRegionWithTheSecond) {
  ConfigNode *c = chip("r0 { count = 4; size = \"32KB\" }\n r1 { count = 255; size = \"128KB\"; page_bytes = 512 }");
  EXPECT_EQ(connectAndApply(c), 1);
  EXPECT_EQ(ebrCalls(), (std::vector<Fields>{ebr(0, 0, 0, 4, 32768, 1, 0), ebr(1, 131072, 4, 255, 131072, 1, 512)}));
  EXPECT_EQ(flash_f2_block_count(kBi), 259);
  EXPECT_EQ(flash_f2_block_offset(kBi, 4), 131072u);
  EXPECT_TRUE(target->violations().empty());
}

TEST_F(ChipGeometry, AnInterleavedBankDoublesTheBlockSizesAndOffsets) {
  target->bank(kBi)->deviceBits = 16;
  target->bank(kBi)->chipBits = 8;
  ConfigNode *c = chip(
      "r0 { count = 4; size = \"32KB\" }\n r1 { address = 0x08080000; count = 2; size = \"128KB\"; valid = 0 }");
  EXPECT_EQ(connectAndApply(c), 1);
  // The four doubled blocks end at 0x40000; the gap up to the address is one
  // invalid block.
  EXPECT_EQ(ebrCalls(), (std::vector<Fields>{ebr(0, 0, 0, 4, 0x10000, 1, 0), ebr(1, 0x40000, 4, 1, 0x40000, 0, 0),
                                             ebr(2, 0x80000, 5, 2, 0x40000, 0, 0)}));
  EXPECT_TRUE(target->violations().empty());
}

TEST_F(ChipGeometry, UnusableWidthsFromTheHostSendNoRegion) {
  // A bank narrower than its chips, and negative widths (whose quotient
  // would look like two chips side by side), have no usable interleave.
  const std::pair<int32_t, int32_t> widths[] = {{8, 16}, {-16, -8}, {16, -8}, {-16, 8}};
  ConfigNode *c = chip("sectors { count = 256; size = \"256KB\" }");
  connectAsCurrent();
  for (const auto &[deviceBits, chipBits] : widths) {
    target->bank(kBi)->deviceBits = deviceBits;
    target->bank(kBi)->chipBits = chipBits;
    target->clearCalls();
    testsupport::MessageCapture messages;
    uint8_t selected = 1;
    apply_chip_geometry(c, kBi, &selected, 0);
    EXPECT_EQ(selected, 0) << deviceBits << "/" << chipBits;
    EXPECT_EQ(callNames(), kAsked) << deviceBits << "/" << chipBits;
    EXPECT_EQ(messages.texts(4).size(), 1u) << deviceBits << "/" << chipBits;
    EXPECT_TRUE(target->bank(kBi)->ebrs.empty());
  }
}

TEST_F(ChipGeometry, OutOfOrderGeometryKeepsTheRegionsSentBefore) {
  ConfigNode *c = chip("r0 { count = 2; size = \"64KB\" }\n r1 { address = 0x08000000; count = 1; size = \"64KB\" }");
  connectAsCurrent();
  testsupport::MessageCapture messages;
  uint8_t selected = 1;
  apply_chip_geometry(c, kBi, &selected, 0);
  EXPECT_EQ(selected, 0);
  EXPECT_EQ(ebrCalls(), (std::vector<Fields>{ebr(0, 0, 0, 2, 0x10000, 1, 0)}));
  ASSERT_EQ(messages.texts(4).size(), 1u);
  EXPECT_NE(messages.texts(4)[0].find("cannot process geometry entries out of order"), std::string::npos);
}

TEST_F(ChipGeometry, AChipWithoutGeometryAsksTheHostNothing) {
  const std::string path = dir.write("chips.odb", "hyper_chips { c { mid = 1; did = 0x7e } }\n");
  ASSERT_TRUE(db.parseConfigFile(path.c_str()));
  connectAsCurrent();
  for (uint8_t before : {0, 1}) {
    uint8_t selected = before;
    apply_chip_geometry(db.findChild("hyper_chips", "c"), kBi, &selected, 0);
    EXPECT_EQ(selected, before);
  }
  apply_chip_geometry(nullptr, kBi, nullptr, 0);
  EXPECT_TRUE(target->calls().empty());
}

}  // namespace
