// The simulated board: bus decoding, the RPC-IF and look-up-table register
// models driven by the driver's and the agents' register sequences, and the
// HyperFlash device behind them, with the violations each wrong step leaves.
#include "sim/board.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim_tests/controller_scripts.h"

namespace {

using sim::Board;
using sim::BoardConfig;
using sim::HyperFlashDevice;
using simtest::LutcScript;
using simtest::RpcScript;

// The window bases are target addresses and kSector is 256 KiB in bytes. The device counts in
// 16-bit words, so a byte offset is halved before it reaches it: 0xAAA becomes word 0x555.
constexpr uint64_t kRpcFlash = 0x08000000;
constexpr uint64_t kLutcFlash = 0x20000000;
constexpr uint64_t kSector = 0x40000;

// Source and address must match exactly, while words only has to occur somewhere in the text.
// Other entries in the log do not matter here, so a test that allows just one violation must check
// the size as well.
bool anyViolation(Board &board, const std::string &source, uint64_t address, const std::string &words) {
  for (const sim::Violation &v : board.violations().entries()) {
    if (v.source == source && v.address == address && v.text.find(words) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// --- Bus ---------------------------------------------------------------------------

TEST(SimBoard, RamReadsAndWritesNumbersInTheTargetByteOrder) {
  // One number is written and then looked at twice, as raw RAM bytes and through a narrower read,
  // so storage order and read order are checked separately for each setting.
  for (bool big : {false, true}) {
    BoardConfig config = BoardConfig::small();
    config.bigEndian = big;
    Board board(config);
    ASSERT_TRUE(board.write(0x00100010, 4, 0x11223344));
    const uint8_t little[] = {0x44, 0x33, 0x22, 0x11};
    const uint8_t bigOrder[] = {0x11, 0x22, 0x33, 0x44};
    // The small board's RAM starts at 0x00100000, so target address 0x00100010 is byte 0x10 of
    // ram().
    EXPECT_EQ(0, memcmp(board.ram() + 0x10, big ? bigOrder : little, 4)) << big;
    uint64_t v = 0;
    // A 2-byte read at the same address takes the first two stored bytes: 11 22 gives 0x1122 on
    // the big-endian board, 44 33 gives 0x3344 on the little-endian one.
    ASSERT_TRUE(board.read(0x00100010, 2, v));
    EXPECT_EQ(big ? 0x1122u : 0x3344u, v);
    ASSERT_TRUE(board.write(0x00100020, 8, 0x0102030405060708ull));
    ASSERT_TRUE(board.read(0x00100020, 8, v));
    EXPECT_EQ(0x0102030405060708ull, v);
    EXPECT_TRUE(board.violations().empty());
  }
}

TEST(SimBoard, UnmappedAndStraddlingAccessesFailWithoutViolation) {
  Board board(BoardConfig::small());
  // Starts at a nonzero value so that the zero expected below proves a failed read overwrites its
  // output.
  uint64_t v = 7;
  EXPECT_FALSE(board.read(0x00000000, 4, v));
  EXPECT_EQ(0u, v);
  EXPECT_FALSE(board.read(0x001FFFFE, 4, v));  // last two bytes of RAM and beyond
  EXPECT_FALSE(board.write(0x70000000, 4, 1));
  // The address is mapped RAM; the access fails because 3 is not a supported width.
  EXPECT_FALSE(board.read(0x00100000, 3, v));
  uint8_t buffer[8];
  // RAM ends at 0x00200000. Eight bytes from 0x001FFFFC pass that end by four and are refused
  // whole, while the same length from 0x001FFFF8 ends exactly on it and succeeds.
  EXPECT_FALSE(board.readBlock(0x001FFFFC, buffer, 8));
  EXPECT_TRUE(board.readBlock(0x001FFFF8, buffer, 8));
  EXPECT_TRUE(board.violations().empty());
}

TEST(SimBoard, FlashWindowIsAReadOnlyViewOfTheDeviceBytes) {
  Board board(BoardConfig::small());
  HyperFlashDevice &device = *board.rpcDevice();
  device.data()[0x100] = 0x12;
  device.data()[0x101] = 0x34;
  uint8_t bytes[2];
  ASSERT_TRUE(board.readBlock(kRpcFlash + 0x100, bytes, 2));
  EXPECT_EQ(0x12, bytes[0]);
  EXPECT_EQ(0x34, bytes[1]);
  // arrayWord counts in words, so byte offset 0x100 is word 0x80. The byte at the lower address is
  // the high half: 0x12, 0x34 gives 0x1234.
  EXPECT_EQ(0x1234, device.arrayWord(0x80));
  uint64_t v = 0;
  // Nothing was stored in this second device, so its window shows the erased value.
  ASSERT_TRUE(board.read(kLutcFlash + 0x40, 4, v));
  EXPECT_EQ(0xFFFFFFFFu, v);

  // Unlike an unmapped address, a flash window records a refused write. One number write and one
  // block write leave two entries, and the device bytes stay as they were.
  EXPECT_FALSE(board.write(kRpcFlash + 0x100, 2, 0));
  EXPECT_FALSE(board.writeBlock(kLutcFlash, bytes, 2));
  EXPECT_EQ(2u, board.violations().size());
  EXPECT_TRUE(anyViolation(board, "bus", kRpcFlash + 0x100, "flash window"));
  EXPECT_EQ(0x12, device.data()[0x100]);
}

TEST(SimBoard, ProbeWordsHoldTheProductCodeAndChipIds) {
  // Built with the default configuration, not the small one used by the neighbouring tests.
  Board board;
  uint64_t v = 0;
  ASSERT_TRUE(board.read(0xFFF00044, 4, v));
  EXPECT_EQ(0x4Fu, (v >> 8) & 0xFF);
  ASSERT_TRUE(board.read(0xEE20007C, 4, v));
  EXPECT_EQ(3u, v & 3);
  ASSERT_TRUE(board.read(0x4006C004, 4, v));
  EXPECT_EQ(0x69u, v >> 24);
  ASSERT_TRUE(board.read(0x4006C008, 4, v));
  EXPECT_EQ(0x53u, (v >> 8) & 0xFF);
  ASSERT_TRUE(board.read(0x400A6104, 4, v));
  EXPECT_TRUE(v & 0x10000);
  EXPECT_EQ(3u, v & 0xF);
  EXPECT_TRUE(board.violations().empty());

  // The refusal is logged under the name of the register's own model, not under "bus", so the
  // source string is part of what is checked.
  EXPECT_FALSE(board.write(0xFFF00044, 4, 0));
  EXPECT_TRUE(anyViolation(board, "product register", 0xFFF00044, "read-only"));
}

TEST(SimBoard, BoardWithoutLookUpTableControllerLeavesItsProbeWordsUnmapped) {
  BoardConfig config = BoardConfig::small();
  // Must be set before the board is constructed from this configuration.
  config.lutc = false;
  Board board(config);
  uint64_t v = 0;
  // Without the controller these addresses behave like any unmapped address: the read fails and
  // nothing is logged. That lets code probe for the controller without spoiling a test that
  // expects an empty log.
  EXPECT_FALSE(board.read(0x4006C004, 4, v));
  EXPECT_FALSE(board.read(0x400A6104, 4, v));
  EXPECT_EQ(nullptr, board.lutc());
  EXPECT_EQ(1u, board.flashWindows().size());
  EXPECT_TRUE(board.violations().empty());
}

TEST(SimBoard, HostAccessesAndThePageCallbacksReachTheSameModels) {
  Board board(BoardConfig::small());
  sim::RegisterPage *rpc = nullptr;
  sim::RegisterPage *lutc = nullptr;
  // The pages are picked by base address, so the test does not depend on their order in the list.
  for (sim::RegisterPage *page : board.registerPages()) {
    if (page->base() == 0xEE200000) rpc = page;
    if (page->base() == 0x400A6000) lutc = page;
  }
  ASSERT_NE(nullptr, rpc);
  ASSERT_NE(nullptr, lutc);
  EXPECT_EQ(board.rpcif(), rpc);

  // The board takes absolute addresses and a page takes offsets from its base: 0xEE200028 and
  // offset 0x28 are one register. The write goes in by one path and the read comes back by the
  // other, then the roles are reversed for the second page.
  ASSERT_TRUE(board.write(0xEE200028, 4, 0x555));
  uint64_t v = 0;
  ASSERT_TRUE(rpc->read(0x28, 4, v));
  EXPECT_EQ(0x555u, v);
  ASSERT_TRUE(lutc->write(0x310 + 16, 4, 0x2B184700));
  ASSERT_TRUE(board.read(0x400A6310 + 16, 4, v));
  EXPECT_EQ(0x2B184700u, v);
  // A sequence occupies 16 bytes from offset 0x310, so sequence 1 starts at 0x310 + 16. Each
  // 32-bit word holds two instructions, low half first: 0x2B184700 is 0x4700 followed by 0x2B18.
  EXPECT_EQ(0x4700, board.lutc()->instruction(1, 0));
  EXPECT_EQ(0x2B18, board.lutc()->instruction(1, 1));

  // RAM: the host's block write and the bytes an emulator maps are one.
  const uint8_t code[] = {1, 2, 3, 4};
  uint64_t seenAt = 0, seenSize = 0;
  // The observer is told the target address, not an offset into ram(), and the length in bytes.
  board.setRamWriteObserver([&](uint64_t a, uint64_t s) { seenAt = a, seenSize = s; });
  ASSERT_TRUE(board.writeBlock(0x00100400, code, 4));
  EXPECT_EQ(0, memcmp(board.ram() + 0x400, code, 4));
  EXPECT_EQ(0x00100400u, seenAt);
  EXPECT_EQ(4u, seenSize);
  EXPECT_TRUE(board.violations().empty());
}

TEST(SimBoard, BlockAccessToARegisterPageIsAViolation) {
  Board board(BoardConfig::small());
  uint8_t bytes[8] = {};
  // A register page accepts single accesses only. A block access fails and is also logged under
  // the page's own model, in contrast to a block access that runs off the end of RAM.
  EXPECT_FALSE(board.readBlock(0xEE200038, bytes, 8));
  EXPECT_FALSE(board.writeBlock(0x400A6310, bytes, 8));
  EXPECT_TRUE(anyViolation(board, "RPC-IF", 0xEE200038, "block read"));
  EXPECT_TRUE(anyViolation(board, "LUTC", 0x400A6310, "block write"));
}

// --- RPC-IF --------------------------------------------------------------------------

TEST(SimRpcIf, EnterAndExitSetTheModeBitsAndFlushTheReadCache) {
  Board board(BoardConfig::small());
  RpcScript rpc{board};
  EXPECT_FALSE(board.rpcif()->manualMode());
  rpc.enter();
  EXPECT_TRUE(board.rpcif()->manualMode());
  // Entering changes two things, the manual mode and bit 24 of the read path control, so both are
  // checked.
  EXPECT_TRUE(board.rpcif()->readPathControl() & (1u << 24));
  rpc.exit();
  EXPECT_FALSE(board.rpcif()->manualMode());
  // The count covers enter and exit together: the pair causes exactly one flush.
  EXPECT_EQ(1, board.rpcif()->cacheFlushes());
  EXPECT_TRUE(board.violations().empty());
}

TEST(SimRpcIf, CommandWriteReachesTheDeviceWithTheCommandInBothBytes) {
  Board board(BoardConfig::small());
  RpcScript rpc{board};
  rpc.enter();
  // The script takes a byte offset and a plain command. Offset 0xAA is halved to word address
  // 0x55, and command 0x98 is repeated in both bytes as 0x9898, so the order of the two bytes
  // cannot matter.
  ASSERT_TRUE(rpc.writeCommand(0xAA, 0x0098));
  EXPECT_EQ(0x55u, board.rpcif()->addressRegister());
  EXPECT_EQ(0x9898, board.rpcif()->writeData());
  ASSERT_EQ(1u, board.rpcif()->transfers().size());
  EXPECT_TRUE(board.rpcif()->transfers()[0].write);
  EXPECT_EQ(0x55u, board.rpcif()->transfers()[0].wordAddress);
  EXPECT_EQ(0x9898, board.rpcif()->transfers()[0].words[0]);
  // The mode change shows that the device decoded the transfer, beyond the controller merely
  // having recorded it.
  EXPECT_EQ(HyperFlashDevice::Mode::Cfi, board.rpcDevice()->mode());
  EXPECT_TRUE(board.violations().empty()) << board.violations().describe();
}

TEST(SimRpcIf, WordReadPicksTheHalfOfItsFourByteGroup) {
  Board board(BoardConfig::small());
  HyperFlashDevice &device = *board.rpcDevice();
  const uint8_t words[] = {0xA0, 0xA1, 0xB0, 0xB1, 0xC0, 0xC1, 0xD0, 0xD1};
  memcpy(device.data(), words, sizeof words);
  RpcScript rpc{board};
  rpc.enter();
  // Byte offset 6 is word 3. Its four-byte group begins at word 2, which is what the address
  // register holds, and the wanted word is the second half. Offset 4 uses the same group and takes
  // the first half.
  EXPECT_EQ(0xD0D1, rpc.readWord(6));
  EXPECT_EQ(2u, board.rpcif()->addressRegister());
  EXPECT_EQ(0xC0C1, rpc.readWord(4));
  EXPECT_EQ(2u, board.rpcif()->addressRegister());
  EXPECT_EQ(0xA0A1, rpc.readWord(0));
  // The halves hold the words byte-swapped: the first byte received is the low byte.
  EXPECT_EQ(0xB1B0A1A0u, board.rpcif()->readData0());
  EXPECT_EQ(0xD1D0C1C0u, board.rpcif()->readData1());
  EXPECT_TRUE(board.violations().empty()) << board.violations().describe();
}

TEST(SimRpcIf, ArrayReadOfTheCfiQueryInEightByteGroups) {
  Board board(BoardConfig::small());
  RpcScript rpc{board};
  rpc.enter();
  rpc.writeCommand(0xAA, 0x98);
  // The first argument is a byte offset and the second a count of words. Sixteen words in groups
  // of four need reads at word addresses 0, 4, 8 and 12.
  const std::vector<uint16_t> id = rpc.readArray(0, 16);
  // The device stays in its query mode until told to leave it, so this command has to come before
  // the exit and before the mode check at the end.
  rpc.writeCommand(0, 0xFF);
  rpc.exit();
  EXPECT_EQ(0x0001, id[0]);
  EXPECT_EQ(0x007E, id[1]);
  EXPECT_EQ(0x0070, id[14]);
  EXPECT_EQ(0x0000, id[15]);
  std::vector<uint32_t> reads;
  for (const auto &t : board.rpcif()->transfers()) {
    // The two commands were recorded as transfers too; only the reads are wanted here.
    if (!t.write) reads.push_back(t.wordAddress);
  }
  EXPECT_EQ((std::vector<uint32_t>{0, 4, 8, 12}), reads);
  EXPECT_EQ(HyperFlashDevice::Mode::Read, board.rpcDevice()->mode());
  EXPECT_TRUE(board.violations().empty()) << board.violations().describe();
}

TEST(SimRpcIf, ArrayReadFromAnOddGroupStartStoresTheWantedWords) {
  Board board(BoardConfig::small());
  // Each byte holds its own offset, so a wrong start shows directly in the value read.
  for (int i = 0; i < 16; ++i) {
    board.rpcDevice()->data()[i] = static_cast<uint8_t>(i);
  }
  RpcScript rpc{board};
  rpc.enter();
  // Offset 6 is word 3, the last of the group 0 to 3, and the second word is word 4, the first of
  // the next group. Two transfers are therefore needed, and the other six words they bring are
  // dropped.
  const std::vector<uint16_t> words = rpc.readArray(6, 2);
  EXPECT_EQ(0x0607, words[0]);
  EXPECT_EQ(0x0809, words[1]);
  ASSERT_EQ(2u, board.rpcif()->transfers().size());
  EXPECT_EQ(0u, board.rpcif()->transfers()[0].wordAddress);
  EXPECT_EQ(4u, board.rpcif()->transfers()[1].wordAddress);
  EXPECT_TRUE(board.violations().empty());
}

TEST(SimRpcIf, CrossedLanesHandWordsThroughUnswapped) {
  Board board(BoardConfig::small());
  board.rpcif()->setCrossedLanes(true);
  RpcScript rpc{board};
  rpc.enter();
  rpc.writeCommand(0xAA, 0x98);
  EXPECT_EQ(0x0100, rpc.readWord(0));  // the driver's swap now crosses the id
  // Leaves the query mode, here with 0xF0 where the earlier test uses 0xFF, before a status read
  // is requested.
  rpc.writeCommand(0, 0xF0);
  rpc.writeCommand(0xAAA, 0x70);
  EXPECT_EQ(0x0080, rpc.readRawLow(0));  // the agents see the ready bit in the low byte
  EXPECT_TRUE(board.violations().empty()) << board.violations().describe();
}

TEST(SimRpcIf, SectorEraseFillsTheSectorWithTheErasedValue) {
  Board board(BoardConfig::small());
  HyperFlashDevice &device = *board.rpcDevice();
  // An all-zero array makes the erased 0xFF bytes stand out and shows whether the neighbouring
  // sectors were touched.
  memset(device.data(), 0x00, device.size());
  RpcScript rpc{board};
  rpc.enter();
  // Byte offset and command of the first five cycles. Offsets 0xAAA and 0x554 are words 0x555 and
  // 0x2AA, the two unlock addresses.
  const uint16_t sequence[][2] = {{0xAAA, 0xAA}, {0x554, 0x55}, {0xAAA, 0x80}, {0xAAA, 0xAA}, {0x554, 0x55}};
  for (const auto &step : sequence) {
    ASSERT_TRUE(rpc.writeCommand(step[0], step[1]));
  }
  // The address of the sixth cycle selects the sector: 0x40000 lies in sector 1. It is sent apart
  // from the table because that offset does not fit the table's 16-bit entries.
  ASSERT_TRUE(rpc.writeCommand(kSector, 0x30));
  rpc.writeCommand(0xAAA, 0x70);
  // The mask has the ready bit in both bytes, so the check holds whichever byte it arrives in.
  EXPECT_NE(0, rpc.readWord(0) & 0x8080);
  rpc.exit();
  EXPECT_EQ(std::vector<uint32_t>{1}, device.erasedSectors());
  uint64_t v = 0;
  ASSERT_TRUE(board.read(kRpcFlash + kSector - 4, 4, v));
  EXPECT_EQ(0u, v);
  // The first and last eight bytes of the sector and a place between them must be erased. The four
  // bytes just before and just after the sector must still be zero, which pins both borders.
  for (uint64_t at : {kSector, kSector + 0x1234, 2 * kSector - 8}) {
    ASSERT_TRUE(board.read(kRpcFlash + at, 8, v));
    EXPECT_EQ(0xFFFFFFFFFFFFFFFFull, v) << at;
  }
  ASSERT_TRUE(board.read(kRpcFlash + 2 * kSector, 4, v));
  EXPECT_EQ(0u, v);
  EXPECT_TRUE(board.violations().empty()) << board.violations().describe();
}

// One write-buffer page as the RPC-IF agents program it, for both lane
// settings: the status read decides how numbers and data words are sent.
TEST(SimRpcIf, AgentWriteBufferPageReadsBackByteIdenticalForBothLaneSettings) {
  for (bool crossed : {false, true}) {
    Board board(BoardConfig::small());
    board.rpcif()->setCrossedLanes(crossed);
    RpcScript rpc{board};
    std::vector<uint8_t> ram(256);
    // The factor 7 is odd, so the 256 bytes take every value once, and a swapped or misplaced byte
    // cannot compare equal by chance.
    for (size_t i = 0; i < ram.size(); ++i) ram[i] = static_cast<uint8_t>(i * 7 + 3);
    const uint64_t block = kSector, flash = kSector + 0x100;
    rpc.enter();
    // Clears status bits left from before, then asks for the status; the raw read below consumes
    // that request.
    rpc.writeCommand(0xAAA, 0x71);
    rpc.writeCommand(0xAAA, 0x70);
    const uint16_t status = rpc.readRawLow(0);
    // With straight lanes the ready bit arrives as 0x8000, with crossed lanes as 0x0080. Both the
    // count and the data below depend on this result, so it must be taken before the buffer
    // sequence starts.
    const bool readyHigh = (status & 0x8080) == 0x8000;
    EXPECT_EQ(!crossed, readyHigh);
    rpc.writeCommand(0xAAA, 0xAA);
    rpc.writeCommand(0x554, 0x55);
    rpc.writeCommand(block, 0x25);
    // The device expects the number of words minus one, 127 for 128 words. With straight lanes the
    // bytes are swapped on the way, so 0x7F00 is sent in order to arrive as 0x007F.
    rpc.writeWord(block, readyHigh ? simtest::swap16(127) : 127);
    for (int j = 0; j < 128; ++j) {
      const uint16_t w = static_cast<uint16_t>(ram[2 * j] | ram[2 * j + 1] << 8);  // a little-endian load
      // Data follows the opposite rule from the count, because RAM order and not numeric value
      // must survive. The first two bytes are 0x03 and 0x0A and load as 0x0A03; straight lanes put
      // the low byte first, so the word goes out unchanged, and crossed lanes need the swap.
      rpc.writeWord(flash + 2 * j, readyHigh ? w : simtest::swap16(w));
    }
    // Until this command the words are only buffered; it starts the programming, and the status
    // read after it confirms that it ended.
    rpc.writeCommand(block, 0x29);
    rpc.writeCommand(0xAAA, 0x70);
    EXPECT_NE(0, rpc.readRawLow(0) & 0x8080);
    rpc.exit();
    std::vector<uint8_t> back(256);
    ASSERT_TRUE(board.readBlock(kRpcFlash + flash, back.data(), back.size()));
    EXPECT_EQ(ram, back) << "crossed " << crossed;
    ASSERT_EQ(1u, board.rpcDevice()->programs().size());
    EXPECT_EQ(flash, board.rpcDevice()->programs()[0].offset);
    EXPECT_EQ(128u, board.rpcDevice()->programs()[0].words);
    // The eight bytes on either side of the page must still be erased, so a page written too long
    // or at a shifted offset is noticed.
    uint64_t v = 0;
    ASSERT_TRUE(board.read(kRpcFlash + flash - 8, 8, v));
    EXPECT_EQ(0xFFFFFFFFFFFFFFFFull, v);
    ASSERT_TRUE(board.read(kRpcFlash + flash + 256, 8, v));
    EXPECT_EQ(0xFFFFFFFFFFFFFFFFull, v);
    EXPECT_TRUE(board.violations().empty()) << board.violations().describe();
  }
}

struct RpcWrongStep {
  const char *name;
  // A plain function pointer, so the lambdas in the table can capture nothing and act only on the
  // script passed in.
  void (*step)(RpcScript &rpc);
  uint64_t address;
  const char *words;
};

TEST(SimRpcIf, WrongStepsAreViolationsNamingTheRegister) {
  const RpcWrongStep cases[] = {
      {"write outside manual mode", [](RpcScript &rpc) { rpc.writeCommand(0xAAA, 0xAA); }, 0xEE200020,
       "outside manual mode"},
      {"read with the write enable word",
       [](RpcScript &rpc) {
         rpc.enter();
         rpc.wr(0x28, 0);
         // The same enable word is valid for a write, as other cases use it. Control value 5
         // starts a read, so the mismatch is reported at the enable register 0x30 and not at the
         // control register.
         rpc.wr(0x30, 0xA2225408);
         rpc.wr(0x24, 0x00A00000);
         rpc.wr(0x20, 5);
       },
       0xEE200030, "enable word 0xa2225408"},
      {"write with the read command word",
       [](RpcScript &rpc) {
         rpc.enter();
         rpc.wr(0x30, 0xA2225408);
         rpc.wr(0x24, 0x00A00000);
         // Written directly on the bus because wr makes a 32-bit access, which this register
         // refuses, as a later case shows. With valid data in place, the command word is the only
         // thing wrong.
         rpc.bus.write(0xEE200040, 2, 0xAAAA);
         rpc.wr(0x20, 3);
       },
       0xEE200024, "command word"},
      {"unknown control value",
       [](RpcScript &rpc) {
         rpc.enter();
         rpc.wr(0x20, 7);
       },
       0xEE200020, "neither 3"},
      {"32-bit write data", [](RpcScript &rpc) { rpc.wr(0x40, 0x9898); }, 0xEE200040, "16-bit"},
      {"unknown register", [](RpcScript &rpc) { rpc.wr(0x54, 1); }, 0xEE200054, "unknown register"},
      {"write of the status", [](RpcScript &rpc) { rpc.wr(0x48, 1); }, 0xEE200048, "read-only"},
      {"write without data",
       [](RpcScript &rpc) {
         rpc.enter();
         rpc.wr(0x30, 0xA2225408);
         rpc.wr(0x24, 0);
         // Everything but register 0x40 has been set up, so the violation names the data register
         // although the control write triggers it.
         rpc.wr(0x20, 3);
       },
       0xEE200040, "without a write-data word"},
  };
  // A new board for each case keeps violations and controller state from carrying over to the
  // next.
  for (const RpcWrongStep &c : cases) {
    Board board(BoardConfig::small());
    RpcScript rpc{board};
    c.step(rpc);
    EXPECT_TRUE(anyViolation(board, "RPC-IF", c.address, c.words)) << c.name << "\n" << board.violations().describe();
    // Being reported is not enough: a refused step must also not be carried out towards the
    // device.
    EXPECT_TRUE(board.rpcif()->transfers().empty()) << c.name;
  }
}

// --- Look-up-table controller ------------------------------------------------------

TEST(SimLutc, DriverCommandWriteLoadsSequenceOneAndSendsTheValueHighByteFirst) {
  Board board(BoardConfig::small());
  LutcScript lutc{board};
  // Unlike the RPC-IF script, this one does not repeat the command in both bytes: 0x0030 goes out
  // as 0x00 and then 0x30. These are the low bytes of the instructions 0x4700 and 0x4730 checked
  // below.
  ASSERT_TRUE(lutc.writeCommand(kLutcFlash, 0xAA, 0x0030));
  uint64_t v = 0;
  board.read(0x400A6310 + 16, 4, v);
  EXPECT_EQ(0x2B184700u, v);
  board.read(0x400A6310 + 20, 4, v);
  EXPECT_EQ(0x47004F10u, v);
  board.read(0x400A6310 + 24, 4, v);
  EXPECT_EQ(0x00004730u, v);
  ASSERT_EQ(1u, board.lutc()->runs().size());
  EXPECT_TRUE(board.lutc()->runs()[0].write);
  // A run records the absolute target address, while the device's own violation below uses the
  // byte offset 0xAA.
  EXPECT_EQ(kLutcFlash + 0xAA, board.lutc()->runs()[0].address);
  EXPECT_EQ(0x0030, board.lutc()->runs()[0].word);
  EXPECT_EQ(1, board.lutc()->afterRunReads());
  // 0x30 at word 0x55 is no command of the device.
  EXPECT_TRUE(anyViolation(board, "HyperFlash", 0xAA, "unknown command 0x30"));
  // The controller did its part correctly, so the device's complaint must be the only entry.
  EXPECT_EQ(1u, board.violations().size());
}

TEST(SimLutc, ProbeSequenceAndCfiReadThroughTheReceiveBuffer) {
  Board board(BoardConfig::small());
  LutcScript lutc{board};
  lutc.loadReadSequence();
  // Both register updates read first and change only their own bits, so the remaining settings
  // survive: bits 4:0 are cleared here and bits 3:2 are set in the next line.
  lutc.wr(0x110, lutc.rd(0x110) & ~0x1Fu);
  lutc.wr(0x000, lutc.rd(0x000) | 0xC);
  ASSERT_TRUE(lutc.writeCommand(kLutcFlash, 0xAA, 0x98));
  EXPECT_EQ(HyperFlashDevice::Mode::Cfi, board.lutcDevice()->mode());
  const std::vector<uint16_t> id = lutc.readArray(kLutcFlash, 0, 16);
  EXPECT_EQ(0x0001, id[0]);
  EXPECT_EQ(0x007E, id[1]);
  EXPECT_EQ(0x0070, id[14]);
  EXPECT_EQ(0x0000, id[15]);
  // The receive buffer is packed little-endian: the swapped manufacturer id.
  EXPECT_EQ(0x0100, lutc.rx16(0));
  ASSERT_TRUE(lutc.writeCommand(kLutcFlash, 0, 0xFF));
  EXPECT_EQ(HyperFlashDevice::Mode::Read, board.lutcDevice()->mode());
  EXPECT_EQ(0u, board.lutc()->receiveControl() & 0x1F);
  EXPECT_EQ(0xCu, board.lutc()->configuration() & 0xC);
  // The query command, the read and the leaving command make three runs, so index 1 is the read.
  ASSERT_EQ(3u, board.lutc()->runs().size());
  EXPECT_EQ(9u, board.lutc()->runs()[1].sequence);
  // The 16 words fill only 32 bytes, but the run asks for 0x24, that is 36.
  EXPECT_EQ(0x24u, board.lutc()->runs()[1].size);
  EXPECT_TRUE(board.violations().empty()) << board.violations().describe();
}

TEST(SimLutc, AgentWriteBufferPageWithLowByteFirstDataReadsBackByteIdentical) {
  Board board(BoardConfig::small());
  LutcScript lutc{board};
  lutc.loadReadSequence();
  std::vector<uint8_t> ram(256);
  for (size_t i = 0; i < ram.size(); ++i) ram[i] = static_cast<uint8_t>(255 - i * 3);
  // The page starts 0x200 into sector 2, so sector address and page address differ and a mix-up
  // between them would show.
  const uint64_t block = kLutcFlash + 2 * kSector, flash = block + 0x200;
  // agentWrite sends the low byte first. Commands are given with both bytes equal, which makes
  // them immune to that order.
  lutc.agentWrite(block + 0xAAA, 0x7171);
  lutc.agentWrite(block + 0xAAA, 0x7070);
  const std::vector<uint16_t> raw = lutc.readArray(block, 0, 1);
  // readArray returns the device's numeric word 0x0080; swapping it gives 0x8000, the value seen
  // by a reader that loads the buffer little-endian.
  const uint16_t status = simtest::swap16(raw[0]);  // as the agent reads 0x200
  ASSERT_EQ(0x8000, status & 0x8080);  // the ready bit arrives in the high byte
  lutc.agentWrite(block + 0xAAA, 0xAAAA);
  lutc.agentWrite(block + 0x554, 0x5555);
  lutc.agentWrite(block, 0x2525);
  // Sent low byte first, 0x7F00 reaches the device as 0x007F, the word count minus one.
  lutc.agentWrite(block, simtest::swap16(127));  // numbers byte-swapped
  for (int j = 0; j < 128; ++j) {
    // No swap here: a little-endian load followed by sending the low byte first leaves the bytes
    // in RAM order.
    lutc.agentWrite(flash + 2 * j, static_cast<uint16_t>(ram[2 * j] | ram[2 * j + 1] << 8));  // data as in RAM
  }
  lutc.agentWrite(block, 0x2929);
  lutc.agentWrite(block + 0xAAA, 0x7070);
  EXPECT_NE(0, lutc.readWord(block, 0) & 0x8080);
  std::vector<uint8_t> back(256);
  ASSERT_TRUE(board.readBlock(flash, back.data(), back.size()));
  EXPECT_EQ(ram, back);
  ASSERT_EQ(1u, board.lutcDevice()->programs().size());
  // Programs are recorded by offset in the device, so the window base is taken off: 2 * 0x40000 +
  // 0x200 is 0x80200.
  EXPECT_EQ(flash - kLutcFlash, board.lutcDevice()->programs()[0].offset);
  // The two status reads are the one before the unlock cycles and the one after programming; the
  // single clear is the 0x7171 at the start.
  EXPECT_EQ(2, board.lutcDevice()->statusReads());
  EXPECT_EQ(1, board.lutcDevice()->statusClears());
  EXPECT_TRUE(board.violations().empty()) << board.violations().describe();
}

struct LutcWrongStep {
  const char *name;
  void (*step)(LutcScript &lutc);
  // Needed here, unlike in the RPC-IF table, because the last case is reported by the device and
  // not by the controller.
  const char *source;
  uint64_t address;
  const char *words;
};

TEST(SimLutc, WrongStepsAreViolationsNamingTheRegisterOrAddress) {
  const LutcWrongStep cases[] = {
      {"unknown instruction",
       [](LutcScript &l) {
         // The first four instructions belong to the valid write sequence. The fifth is at index
         // 4, two bytes each, hence the expected address 8 bytes into sequence 1.
         l.setSequence(1, {0x4700, 0x2B18, 0x4F10, 0x4730, 0x6F00});
         l.runSequence(kLutcFlash, 0x01000000);
       },
       "LUTC", 0x400A6310 + 16 + 8, "unknown instruction 0x6f00"},
      {"unknown shape",
       [](LutcScript &l) {
         l.setSequence(2, {0x4700, 0x2B18, 0x4730});
         // Each instruction is known by itself, but the combination is not, so the address
         // reported is the start of sequence 2. The top byte of the run word selects the sequence.
         l.runSequence(kLutcFlash, 0x02000000);
       },
       "LUTC", 0x400A6310 + 32, "unknown shape: 4700 2b18 4730"},
      {"run without bit 10",
       [](LutcScript &l) {
         l.loadReadSequence();
         // Address and run word are written directly in place of runSequence, so the run starts
         // without bit 10 set in register 0x000.
         l.wr(0x100, kLutcFlash);
         l.wr(0x008, 0x09000024);
       },
       "LUTC", 0x400A6000, "without bit 10"},
      {"address outside the window",
       [](LutcScript &l) {
         l.loadReadSequence();
         // This address is valid on the board, but it belongs to the other controller's window.
         l.runSequence(0x08000000, 0x09000024);
       },
       "LUTC", 0x400A6100, "flash address 0x08000000"},
      {"receive buffer beyond the data",
       [](LutcScript &l) {
         l.loadReadSequence();
         l.runSequence(kLutcFlash, 0x09000024);
         // The index counts 16-bit words: 36 bytes hold words 0 to 17, so word 18 starts at byte
         // 36 and is reported at 0x200 + 0x24.
         l.rx16(18);
       },
       "LUTC", 0x400A6224, "beyond the 36 bytes"},
      {"unknown register", [](LutcScript &l) { l.rd(0x1F0); }, "LUTC", 0x400A61F0, "unknown register"},
      {"data word outside its page",
       [](LutcScript &l) {
         const uint64_t block = kLutcFlash + kSector;
         l.writeCommand(block, 0xAAA, 0xAA);
         l.writeCommand(block, 0x554, 0x55);
         l.writeCommand(block, 0, 0x25);
         // A count of 1 announces two words. The first, at 0x1FE, is the last word of the 512-byte
         // page and is accepted; the second, at 0x200, is already in the next page.
         l.writeCommand(block, 0, 1);
         l.agentWrite(block + 0x1FE, 0x1234);
         l.agentWrite(block + 0x200, 0x5678);
       },
       "HyperFlash", kSector + 0x200, "outside its write-buffer page at byte offset 0x40000"},
  };
  for (const LutcWrongStep &c : cases) {
    Board board(BoardConfig::small());
    LutcScript lutc{board};
    c.step(lutc);
    EXPECT_TRUE(anyViolation(board, c.source, c.address, c.words)) << c.name << "\n" << board.violations().describe();
  }
}

// --- HyperFlash device -----------------------------------------------------------

class SimHyperFlash : public ::testing::Test {
 protected:
  // Must stay above the device: members are constructed in order of declaration, and the device's
  // initializer uses the log.
  sim::ViolationLog log;
  // One mebibyte in 256 KiB sectors gives four sectors; the first byte offset outside is 0x100000.
  HyperFlashDevice device{log, sim::HyperFlashConfig::uniform(0x100000, 0x40000)};

  void cmd(uint64_t byteOffset, uint16_t value) { device.writeWord(byteOffset / 2, value); }
  // Requests the status and takes the one read that answers it. Each call thus uses up one status
  // read, which matters to tests that count busy answers.
  uint16_t statusRead() {
    cmd(0xAAA, 0x70);
    uint16_t w = 0;
    device.readWords(0, &w, 1);
    return w;
  }
  // Sends the whole write-buffer sequence for words at a byte offset. The list must not be empty,
  // since its size minus one is sent as the count, and it must fit one sector and one buffer page.
  // The unlock cycles use the low device addresses; the load, count and start go to the sector.
  void program(uint64_t offset, const std::vector<uint16_t> &words) {
    uint64_t start = 0;
    uint32_t bytes = 0, index = 0;
    device.sectorOf(offset, start, bytes, index);
    cmd(0xAAA, 0xAA);
    cmd(0x554, 0x55);
    cmd(start, 0x25);
    device.writeWord(start / 2, static_cast<uint16_t>(words.size() - 1));
    for (size_t i = 0; i < words.size(); ++i) device.writeWord(offset / 2 + i, words[i]);
    cmd(start, 0x29);
  }
  // The argument is a byte offset inside the sector to erase, not a sector index; only the last of
  // the six cycles uses it.
  void erase(uint64_t sector) {
    cmd(0xAAA, 0xAA);
    cmd(0x554, 0x55);
    cmd(0xAAA, 0x80);
    cmd(0xAAA, 0xAA);
    cmd(0x554, 0x55);
    cmd(sector, 0x30);
  }
};

TEST_F(SimHyperFlash, DefaultDeviceIsA64MiBPartOf256KiBSectorsWithItsCfiGeometry) {
  sim::ViolationLog defaults;
  HyperFlashDevice big(defaults);
  EXPECT_EQ(64u * 1024 * 1024, big.size());
  EXPECT_EQ(0xFF, big.data()[0]);
  EXPECT_EQ(0xFF, big.data()[big.size() - 1]);
  EXPECT_EQ('Q', big.cfiWord(0x10));
  EXPECT_EQ('R', big.cfiWord(0x11));
  EXPECT_EQ('Y', big.cfiWord(0x12));
  EXPECT_EQ(26, big.cfiWord(0x27));   // 2^26 bytes
  EXPECT_EQ(9, big.cfiWord(0x2A));    // 512-byte write buffer
  EXPECT_EQ(1, big.cfiWord(0x2C));    // one region
  // Each region takes four words: the number of sectors minus one, low byte first, then the sector
  // size divided by 256, low byte first. Here that is 0x00FF and 0x0400.
  EXPECT_EQ(0xFF, big.cfiWord(0x2D)); // 256 sectors
  EXPECT_EQ(0x00, big.cfiWord(0x2E));
  EXPECT_EQ(0x00, big.cfiWord(0x2F)); // of 1024 * 256 bytes
  EXPECT_EQ(0x04, big.cfiWord(0x30));
}

TEST_F(SimHyperFlash, SectorLayoutWithSeveralRegions) {
  sim::HyperFlashConfig config;
  // Each entry is a sector count and a sector size in bytes, laid out one after the other from
  // offset 0.
  config.sectors = {{8, 0x1000}, {3, 0x40000}};
  sim::ViolationLog l;
  HyperFlashDevice d(l, config);
  EXPECT_EQ(8u * 0x1000 + 3 * 0x40000, d.size());
  uint64_t start = 0;
  uint32_t bytes = 0, index = 0;
  // The last byte of the eight small sectors: 0x7FFF lies in index 7, which starts at 7 * 0x1000.
  ASSERT_TRUE(d.sectorOf(0x7FFF, start, bytes, index));
  EXPECT_EQ(0x7000u, start);
  EXPECT_EQ(0x1000u, bytes);
  EXPECT_EQ(7u, index);
  // The large sectors begin at 0x8000 with index 8, so one large sector further on is index 9.
  ASSERT_TRUE(d.sectorOf(0x8000 + 0x40000, start, bytes, index));
  EXPECT_EQ(0x48000u, start);
  EXPECT_EQ(9u, index);
  // The size is the first offset outside, so valid offsets end at size() - 1.
  EXPECT_FALSE(d.sectorOf(d.size(), start, bytes, index));
  EXPECT_EQ(2, d.cfiWord(0x2C));
  // Eight sectors are stored as 7 and 0x1000 / 256 as 0x10. The second region's words follow at
  // 0x31, where three sectors are stored as 2.
  EXPECT_EQ(7, d.cfiWord(0x2D));
  EXPECT_EQ(0x10, d.cfiWord(0x2F));
  EXPECT_EQ(2, d.cfiWord(0x31));
}

TEST_F(SimHyperFlash, UnlockCyclesAreDecodedOnTheLowAddressBits) {
  erase(2 * 0x40000);  // driver addresses: word 0x555 of the bank
  cmd(0x40000 + 0xAAA, 0xAAAA);  // agent addresses: word 0x555 of the sector
  cmd(0x40000 + 0x554, 0x5555);
  cmd(0x40000 + 0xAAA, 0x8080);
  cmd(0x40000 + 0xAAA, 0xAAAA);
  cmd(0x40000 + 0x554, 0x5555);
  cmd(0x40000, 0x3030);
  // The list keeps the order of the erases and is not sorted by sector. It also shows that
  // commands are accepted with the value in the low byte alone or repeated in both bytes.
  EXPECT_EQ((std::vector<uint32_t>{2, 1}), device.erasedSectors());
  EXPECT_TRUE(log.empty()) << log.describe();
}

TEST(SimHyperFlashLayout, UnlockCyclesRelativeToAFourKiBSectorAreDecoded) {
  sim::HyperFlashConfig config;
  config.sectors = {{8, 0x1000}, {3, 0x40000}};
  sim::ViolationLog log;
  HyperFlashDevice device(log, config);
  const uint64_t sector = 0x3000;  // word 0x1800: bits 10:0 of word + 0x555 are 0x555
  // One cleared byte is enough to tell a real erase from a sequence that was merely accepted.
  device.data()[sector] = 0;
  for (const auto &step : std::vector<std::pair<uint64_t, uint16_t>>{
           {0xAAA, 0xAA}, {0x554, 0x55}, {0xAAA, 0x80}, {0xAAA, 0xAA}, {0x554, 0x55}, {0, 0x30}}) {
    device.writeWord((sector + step.first) / 2, step.second);
  }
  EXPECT_EQ(std::vector<uint32_t>{3}, device.erasedSectors());
  EXPECT_EQ(0xFF, device.data()[sector]);
  // Bit 11 of the word address is not decoded, bit 10 is.
  device.writeWord(0x800 + 0x555, 0x70);
  EXPECT_TRUE(device.statusReadPending());
  EXPECT_TRUE(log.empty()) << log.describe();
  // Word 0x955 has 0x155 in bits 10:0, so it is no unlock address and is logged. The log has to be
  // checked as empty before this line.
  device.writeWord(0x400 + 0x555, 0x70);
  EXPECT_EQ(1u, log.size());
}

TEST_F(SimHyperFlash, ProgrammingAndsBitsSoThatUnerasedDataShows) {
  program(0x100, {0x0FF0, 0x1234});
  EXPECT_EQ(0x0FF0, device.arrayWord(0x80));
  // A program can only clear bits: 0x0FF0 AND 0xF00F is 0x0000, while 0x1234 AND 0xFFFF stays
  // 0x1234. No violation is logged, so a missing erase shows only in the data.
  program(0x100, {0xF00F, 0xFFFF});
  EXPECT_EQ(0x0000, device.arrayWord(0x80));
  EXPECT_EQ(0x1234, device.arrayWord(0x81));
  EXPECT_EQ(0xFFFF, device.arrayWord(0x82));
  EXPECT_TRUE(log.empty()) << log.describe();
}

TEST_F(SimHyperFlash, StatusReadReportsReadyThenErrorBitsUntilCleared) {
  EXPECT_EQ(HyperFlashDevice::kReady, statusRead());
  device.setProgramError(true);
  program(0, {0x0000});
  EXPECT_EQ(HyperFlashDevice::kReady | HyperFlashDevice::kProgramError, statusRead());
  EXPECT_EQ(0xFFFF, device.arrayWord(0));  // a failed program leaves the array
  // The program error has not been cleared yet, so the next status must carry both error bits
  // together.
  device.setEraseError(true);
  device.data()[0x40000] = 0;
  erase(0x40000);
  EXPECT_EQ(HyperFlashDevice::kReady | HyperFlashDevice::kProgramError | HyperFlashDevice::kEraseError, statusRead());
  // As with programming, a failed erase leaves the old contents in place.
  EXPECT_EQ(0, device.data()[0x40000]);
  cmd(0xAAA, 0x71);
  EXPECT_EQ(HyperFlashDevice::kReady, statusRead());
  // Only the read after 0x70 answers the status; the next one reads the array.
  uint16_t w = 0;
  device.readWords(0, &w, 1);
  EXPECT_EQ(0xFFFF, w);
  EXPECT_TRUE(log.empty()) << log.describe();
}

TEST_F(SimHyperFlash, BusyKnobHoldsTheReadyBitForKStatusReadsOrForEver) {
  device.setBusyReads(2);
  erase(0);
  // The busy count goes down with status reads and not with time: two answer 0, the third reports
  // ready.
  EXPECT_EQ(0, statusRead());
  EXPECT_EQ(0, statusRead());
  EXPECT_EQ(HyperFlashDevice::kReady, statusRead());
  // A negative count keeps the device busy without end. A hundred reads stand in for that, and the
  // assertion stops at the first wrong one.
  device.setBusyReads(-1);
  program(0, {0x1111});
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(0, statusRead() & 0x8080) << i;
  }
  EXPECT_TRUE(device.busy());
  EXPECT_TRUE(log.empty()) << log.describe();
  // Status requests are accepted while busy, as the empty log above shows; other commands are
  // logged. The reset then ends even the endless busy state.
  cmd(0xAAA, 0xAA);  // a command while busy
  EXPECT_EQ(1u, log.size());
  device.reset();
  EXPECT_FALSE(device.busy());
  EXPECT_EQ(HyperFlashDevice::kReady, statusRead());
}

TEST_F(SimHyperFlash, BadCfiWordsReplaceTheIdentification) {
  device.setCfiWord(1, 0x227E);
  // Only words 1 and 14 are replaced. Word 0 must still read as 0x0001, which shows that the rest
  // of the query answer is kept.
  device.setCfiWord(14, 0x2220);
  cmd(0xAA, 0x98);
  uint16_t words[16];
  device.readWords(0, words, 16);
  EXPECT_EQ(0x0001, words[0]);
  EXPECT_EQ(0x227E, words[1]);
  EXPECT_EQ(0x2220, words[14]);
  cmd(0, 0xFF);
  EXPECT_EQ(HyperFlashDevice::Mode::Read, device.mode());
  EXPECT_TRUE(log.empty());
}

TEST_F(SimHyperFlash, CommandsOutsideTheProtocolAreViolations) {
  // Run inside the fixture's methods through a small table of lambdas.
  struct Case {
    const char *name;
    // A std::function and not a function pointer, because these steps capture the fixture to reach
    // its device and helpers.
    std::function<void()> step;
    uint64_t address;
    const char *words;
  };
  const std::vector<Case> cases = {
      {"unknown command", [&] { cmd(0xAAA, 0x90); }, 0xAAA, "unknown command 0x90"},
      {"unlock at a wrong address", [&] { cmd(0xAAC, 0xAA); }, 0xAAC, "unknown command 0xaa"},
      {"second unlock cycle wrong", [&] { cmd(0xAAA, 0xAA); cmd(0x556, 0x55); }, 0x556, "second unlock"},
      {"word program is not used", [&] { cmd(0xAAA, 0xAA); cmd(0x554, 0x55); cmd(0xAAA, 0xA0); }, 0xAAA,
       "not supported"},
      {"mixed command bytes", [&] { cmd(0xAAA, 0x1270); }, 0xAAA, "high byte"},
      {"count larger than the buffer",
       [&] { cmd(0xAAA, 0xAA); cmd(0x554, 0x55); cmd(0, 0x25); device.writeWord(0, 0x7F00); }, 0,
       "larger than the write buffer"},
      {"data outside the sector",
       [&] { cmd(0xAAA, 0xAA); cmd(0x554, 0x55); cmd(0, 0x25); device.writeWord(0, 0); device.writeWord(0x20000, 1); },
       0x40000, "outside the sector"},
      {"missing program-buffer command",
       [&] { cmd(0xAAA, 0xAA); cmd(0x554, 0x55); cmd(0, 0x25); device.writeWord(0, 0); device.writeWord(0, 1);
             // The count 0 announces one data word, which has already been sent, so the device now
             // accepts nothing but 0x29 at the sector.
             cmd(0, 0x30); },
       0, "program-buffer command"},
      {"read inside a command sequence", [&] { cmd(0xAAA, 0xAA); uint16_t w; device.readWords(0, &w, 1); }, 0,
       "inside a command sequence"},
      {"write beyond the device", [&] { device.writeWord(0x80000, 0xF0F0); }, 0x100000, "beyond the device"},
  };
  for (const Case &c : cases) {
    // The cases share one device, and several stop in the middle of a sequence. Without the reset,
    // the next case's first write would be taken as the continuation of that sequence.
    log.clear();
    device.reset();
    c.step();
    bool found = false;
    for (const sim::Violation &v : log.entries()) {
      // A case may leave more than one entry; it passes if one of them has the right source,
      // address and text.
      found |= v.source == "HyperFlash" && v.address == c.address && v.text.find(c.words) != std::string::npos;
    }
    EXPECT_TRUE(found) << c.name << "\n" << log.describe();
  }
  // An aborted buffer sequence sets the abort bit, which a status clear resets.
  device.reset();
  cmd(0xAAA, 0xAA);
  cmd(0x554, 0x55);
  cmd(0, 0x25);
  // 0x7F00 is 127 with its bytes swapped and would announce 32,513 words. The device drops the
  // sequence at this point, so the status request that follows is decoded as a fresh command.
  device.writeWord(0, 0x7F00);
  EXPECT_EQ(HyperFlashDevice::kReady | HyperFlashDevice::kAbort, statusRead());
  cmd(0xAAA, 0x71);
  EXPECT_EQ(HyperFlashDevice::kReady, statusRead());
}

}  // namespace

namespace {

TEST(SimHyperFlashLayout, EmptyRegionsHoldNothingAndEveryAccessIsRefused) {
  sim::HyperFlashConfig config;
  // The first region has no sectors and the second has sectors of no size. Both are dropped from
  // the device's configuration, which leaves an empty list and a size of 0.
  config.sectors = {{0, 0x1000}, {2, 0}};
  config.writeBufferBytes = 0;
  sim::ViolationLog log;
  sim::HyperFlashDevice device(log, config);
  EXPECT_EQ(0u, device.size());
  EXPECT_TRUE(device.config().sectors.empty());
  // On an empty device even a normal unlock cycle lies beyond the end, so it is logged.
  device.writeWord(0x555, 0xAA);
  // Starts at 0 so that the 0xFFFF expected below proves a refused read still fills its output.
  uint16_t w = 0;
  device.readWords(0, &w, 1);
  EXPECT_EQ(0xFFFF, w);
  EXPECT_EQ(2u, log.size());
  // A sector size of zero yields a region with a count of 0, so uniform must not divide by it.
  EXPECT_EQ(0u, sim::HyperFlashConfig::uniform(0x1000, 0).sectors[0].count);
}

}  // namespace

namespace {

TEST(SimControllerKnobs, HungTransfersAndSequencesNeverReportTheirEnd) {
  sim::Board board(sim::BoardConfig::small());
  board.rpcif()->setTransferHangs(true);
  board.lutc()->setRunHangs(true);
  simtest::RpcScript rpc{board};
  simtest::LutcScript lutc{board};
  // The knob stops transfers, not register writes, so entering manual mode still works.
  rpc.enter();
  // The script gives up waiting and returns false, and a word read then yields 0. The hung
  // transfer is not recorded and does not reach the device, whose mode stays unchanged.
  EXPECT_FALSE(rpc.writeCommand(0xAA, 0x98));
  EXPECT_EQ(0, rpc.readWord(0));
  EXPECT_TRUE(board.rpcif()->transfers().empty());
  EXPECT_EQ(sim::HyperFlashDevice::Mode::Read, board.rpcDevice()->mode());
  EXPECT_FALSE(lutc.writeCommand(0x20000000, 0xAA, 0x98));
  EXPECT_EQ(1u, lutc.rd(0x15C) & 1);
  EXPECT_TRUE(board.lutc()->runs().empty());
  EXPECT_EQ(sim::HyperFlashDevice::Mode::Read, board.lutcDevice()->mode());
  // A hang is a condition the caller has to cope with, not a protocol error, so the log stays
  // empty.
  EXPECT_TRUE(board.violations().empty()) << board.violations().describe();
}

TEST(SimControllerKnobs, ReadSequenceWithoutDataLeavesTheReadyBitClear) {
  sim::Board board(sim::BoardConfig::small());
  board.lutc()->setNoReadData(true);
  simtest::LutcScript lutc{board};
  lutc.loadReadSequence();
  // The run itself ends normally and is recorded; only the data is missing. A caller must
  // therefore check the ready bit as well as the end of the run.
  ASSERT_TRUE(lutc.runSequence(0x20000000, 0x09000024));
  EXPECT_FALSE(lutc.readReady());
  EXPECT_EQ(1u, board.lutc()->runs().size());
  EXPECT_TRUE(board.violations().empty());
  lutc.rx16(0);  // reading data that never came is the reader's fault
  EXPECT_EQ(1u, board.violations().size());
}

}  // namespace
