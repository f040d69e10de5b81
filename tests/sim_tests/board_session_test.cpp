// The host session over the simulated board: the bus tap between the host
// and the board, and the targets and banks the session sets up.
#include "sim/board_session.h"

#include <gtest/gtest.h>

#include <vector>

#include "services/servicerouter_proxy/service_entry_points.h"
#include "sim/linked_entry_points.h"

namespace {

using sim::BoardSession;
using sim::BusTap;

TEST(SimBusTap, PassesAccessesOnAndHoldsForcedBitsOfReads) {
  sim::Board board(sim::BoardConfig::small());
  BusTap tap(board);
  std::vector<BusTap::Access> seen;
  tap.setObserver([&seen](const BusTap::Access &a) { seen.push_back(a); });

  const uint64_t ram = board.ramBase();
  ASSERT_TRUE(tap.write(ram, 4, 0x12345678));
  uint64_t v = 0;
  ASSERT_TRUE(tap.read(ram, 4, v));
  EXPECT_EQ(v, 0x12345678u);
  // Bits 7:0 held at 0x0F; the board's own word is unchanged.
  tap.forceBits(ram, 0xFF, 0x10F);
  ASSERT_TRUE(tap.read(ram, 4, v));
  EXPECT_EQ(v, 0x1234560Fu);
  board.read(ram, 4, v);
  EXPECT_EQ(v, 0x12345678u);
  tap.clearForced();
  ASSERT_TRUE(tap.read(ram, 4, v));
  EXPECT_EQ(v, 0x12345678u);
  // A failed access is seen as failed.
  EXPECT_FALSE(tap.read(0x10, 4, v));

  ASSERT_EQ(seen.size(), 5u);
  EXPECT_TRUE(seen[0].write);
  EXPECT_EQ(seen[0].address, ram);
  EXPECT_EQ(seen[0].bytes, 4u);
  EXPECT_EQ(seen[0].value, 0x12345678u);
  EXPECT_TRUE(seen[0].ok);
  EXPECT_FALSE(seen[2].write);
  EXPECT_EQ(seen[2].value, 0x1234560Fu);
  EXPECT_FALSE(seen[4].ok);
  // Block transfers go through unobserved.
  uint8_t bytes[4] = {1, 2, 3, 4};
  EXPECT_TRUE(tap.writeBlock(ram, bytes, 4));
  EXPECT_TRUE(tap.readBlock(ram, bytes, 4));
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_TRUE(board.violations().empty()) << board.violations().describe();
}

TEST(SimBoardSession, OneTargetOverTheBoardAndABankPerController) {
  const sim::ServiceEntryPoints e = sim::linkedEntryPoints();
  sim::BoardConfig config = sim::BoardConfig::small();
  config.ramBase = 0x40000000;
  BoardSession s(e, QVR_BINARY_DIR "/hyperflash.so", config);
  EXPECT_EQ(s.target().ti, BoardSession::kTi);
  EXPECT_EQ(s.target().bus, &s.bus());
  EXPECT_EQ(s.target().cpu, nullptr);
  EXPECT_EQ(s.target().agentStart, 0x40000000u);
  EXPECT_EQ(*s.target().cpuString, BoardSession::kDefaultCpuString);
  EXPECT_EQ(s.rpcBank().bank, 0);
  EXPECT_EQ(s.rpcBank().baseAddress, 0x08000000u);
  EXPECT_EQ(s.lutcBank().bank, 1);
  EXPECT_EQ(s.lutcBank().baseAddress, 0x20000000u);
  EXPECT_EQ(s.lutcBank().ti, BoardSession::kTi);
  // Accesses through the target's bus reach the board.
  uint64_t v = 0;
  ASSERT_TRUE(s.target().bus->read(0xFFF00044, 4, v));
  EXPECT_EQ(v, s.board().config().productRegister);
  EXPECT_TRUE(s.open());
}

}  // namespace
