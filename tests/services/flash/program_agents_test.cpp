// The four programming agents run directly on the emulated CPU against the
// simulated board: loaded into target RAM, their registers and stack words
// set as the driver's register templates say, run to the finish breakpoint.
// What they programmed is read back through the flash window.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "services/flash/hyper_program.h"
#include "sim/board.h"
#include "sim/target_cpu.h"
#include "sim_tests/controller_scripts.h"
#include "support/noise_bytes.h"

namespace {

using sim::Board;
using sim::BoardConfig;
using sim::CpuEngine;
using sim::EmulatedCpu;

constexpr uint64_t kAgentStart = 0x00100000;
constexpr uint64_t kStackTop = 0x00100740;  // (start + 1612 + 256) & ~31
constexpr uint64_t kBuffer = 0x00104000;
constexpr uint64_t kRpcBank = 0x08000000;
constexpr uint64_t kLutcBank = 0x20000000;
constexpr uint64_t kRpcBase = 0xEE200000;
constexpr uint64_t kLutcBase = 0x400A6000;
constexpr uint64_t kSector = 0x40000;  // the small board's sectors

struct Combination {
  const char *label;
  uint32_t controller;  // 0 RPC-IF, 1 look-up-table controller
  bool arm64;
  const char *cpu;      // the CPU string of the emulated core
  bool crossedLanes;    // RPC-IF only
};

const Combination kCombinations[] = {
    {"RPC-IF 64-bit", 0, true, "id3241", false},
    {"RPC-IF 64-bit, crossed lanes", 0, true, "id3241", true},
    {"RPC-IF 16-bit", 0, false, "id1841", false},
    {"RPC-IF 16-bit, crossed lanes", 0, false, "id1841", true},
    {"look-up-table 64-bit", 1, true, "id3240", false},
    {"look-up-table 16-bit, Cortex-M", 1, false, "id1836", false},
    {"look-up-table 16-bit, Cortex-A", 1, false, "id1841", false},
};

// One agent on one board, prepared as copy_to_flash prepares it: the
// controller entered (RPC-IF manual mode) or its read sequence loaded (as the
// look-up-table probe leaves it), the image uploaded, the breakpoint on its
// last instruction.
struct Bench {
  const Combination &c;
  Board board{BoardConfig::small()};
  EmulatedCpu cpu{board, c.cpu};
  const ProgramAgent *agent = hyper_program_agent(c.controller, c.arm64);
  uint64_t finish = 0;

  explicit Bench(const Combination &combination) : c(combination) {
    EXPECT_TRUE(cpu.ok()) << cpu.error();
    EXPECT_NE(nullptr, agent);
    if (!agent) return;
    if (c.controller == 0) {
      board.rpcif()->setCrossedLanes(c.crossedLanes);
      simtest::RpcScript{board}.enter();
    } else {
      simtest::LutcScript{board}.loadReadSequence();
    }
    EXPECT_TRUE(board.writeBlock(kAgentStart, agent->image, static_cast<size_t>(agent->size)));
    finish = kAgentStart + static_cast<uint64_t>(agent->size) - agent->instruction_bits / 8;
    EXPECT_GE(cpu.setBreakpoint(finish, agent->instruction_bits), 0);
  }

  uint64_t bank() const { return c.controller == 0 ? kRpcBank : kLutcBank; }
  sim::HyperFlashDevice &device() { return c.controller == 0 ? *board.rpcDevice() : *board.lutcDevice(); }

  uint64_t reg(const char *name) {
    uint64_t v = 0;
    EXPECT_TRUE(cpu.readRegister(name, v)) << name;
    return v;
  }

  // The registers (and for the Thumb agents the two stack words) of the
  // templates: r0 controller base; r1 flash_start (less the bank base for
  // the RPC-IF); r2 buffer; r3 length; r4 the block (offset for the RPC-IF,
  // bank base + offset for the look-up-table controller); r5 128; sp.
  void load(uint64_t flashStart, uint32_t length, uint64_t blockOffset) {
    const bool rpc = c.controller == 0;
    const uint64_t args[6] = {rpc ? kRpcBase : kLutcBase, rpc ? flashStart - kRpcBank : flashStart, kBuffer, length,
                              rpc ? blockOffset : kLutcBank + blockOffset, 128};
    const int inRegisters = c.arm64 ? 6 : 4;
    for (int i = 0; i < inRegisters; ++i) {
      const std::string name = "r" + std::to_string(i);
      ASSERT_TRUE(cpu.writeRegister(name, args[i])) << name;
    }
    ASSERT_TRUE(cpu.writeRegister("sp", kStackTop));
    if (!c.arm64) {
      ASSERT_TRUE(board.write(kStackTop, 4, args[4]));
      ASSERT_TRUE(board.write(kStackTop + 4, 4, args[5]));
      if (cpu.engine() == CpuEngine::ArmCortexA) {
        const uint64_t cpsr = reg("CPSR");
        ASSERT_TRUE(cpu.writeRegister("CPSR", (cpsr & 0xFFFFFFE0) | 0x33));
      } else {
        ASSERT_TRUE(cpu.writeRegister("EPSR", 0x01000000));
      }
    }
  }

  bool run(uint32_t timeoutMs = 20000) {
    sim::AgentRunRequest r;
    r.startAddress = kAgentStart;
    r.finishAddress = finish;
    r.agentSize = static_cast<uint32_t>(agent->size);
    r.timeoutMs = timeoutMs;
    std::string error;
    const bool ok = cpu.run(r, error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }

  std::vector<uint8_t> flash(uint64_t address, size_t n) {
    std::vector<uint8_t> out(n);
    EXPECT_TRUE(board.readBlock(address, out.data(), n));
    return out;
  }

  // Puts the device into a busy embedded operation: a sector erase of the
  // last sector, made on the wire, as an earlier erase not yet awaited.
  void startErase(int64_t busyReads) {
    sim::HyperFlashDevice &d = device();
    d.setBusyReads(busyReads);
    const uint64_t sectorWord = (d.size() - kSector) / 2;
    d.writeWord(0x555, 0xAA);
    d.writeWord(0x2AA, 0x55);
    d.writeWord(0x555, 0x80);
    d.writeWord(0x555, 0xAA);
    d.writeWord(0x2AA, 0x55);
    d.writeWord(sectorWord, 0x30);
    ASSERT_TRUE(d.busy());
  }
};

TEST(ProgramAgents, ImagesHaveTheirFixedSizesAndEndInABranchToItself) {
  const struct {
    uint32_t controller;
    bool arm64;
    int32_t size;
    uint8_t bits;
  } cases[] = {{0, true, 1612, 32}, {0, false, 1268, 16}, {1, true, 1548, 32}, {1, false, 1266, 16}};
  for (const auto &c : cases) {
    const ProgramAgent *agent = hyper_program_agent(c.controller, c.arm64);
    ASSERT_NE(nullptr, agent);
    EXPECT_EQ(c.size, agent->size) << agent->name;
    EXPECT_EQ(c.bits, agent->instruction_bits) << agent->name;
    EXPECT_EQ(!c.arm64, agent->stack_arguments) << agent->name;
    EXPECT_EQ(c.controller == 0, agent->bank_relative) << agent->name;
    const uint8_t *last = agent->image + agent->size - c.bits / 8;
    if (c.arm64) {
      EXPECT_EQ(0x14000000u, last[0] | last[1] << 8 | last[2] << 16 | static_cast<uint32_t>(last[3]) << 24)
          << agent->name;  // b .
    } else {
      EXPECT_EQ(0xE7FEu, static_cast<unsigned>(last[0] | last[1] << 8)) << agent->name;  // b.n .
    }
  }
  EXPECT_EQ(nullptr, hyper_program_agent(2, true));
  EXPECT_EQ(nullptr, hyper_program_agent(0xFFFFFFFF, false));
}

// Random data into an erased sector, not at its start, over several pages:
// byte-identical through the flash window, the rest of the sector erased,
// one program per page of 128 words, no violation.
TEST(ProgramAgents, ProgramRandomDataByteIdenticalOnEveryControllerAndInstructionSet) {
  for (const Combination &c : kCombinations) {
    SCOPED_TRACE(c.label);
    Bench b(c);
    ASSERT_NE(nullptr, b.agent);
    const uint64_t blockOffset = kSector;  // block 1
    const uint64_t flashStart = b.bank() + blockOffset + 0x300;
    const std::vector<uint8_t> data = testsupport::noiseBytes(0x800, 77 + c.controller);
    ASSERT_TRUE(b.board.writeBlock(kBuffer, data.data(), data.size()));
    b.load(flashStart, static_cast<uint32_t>(data.size()), blockOffset);
    ASSERT_TRUE(b.run());
    EXPECT_EQ(EmulatedCpu::Stop::Breakpoint, b.cpu.lastStop()) << b.cpu.lastFault();
    EXPECT_EQ(b.finish, b.reg("pc"));
    EXPECT_EQ(data, b.flash(flashStart, data.size()));
    const std::vector<uint8_t> before = b.flash(b.bank() + blockOffset, 0x300);
    EXPECT_EQ(std::vector<uint8_t>(0x300, 0xFF), before);
    const size_t after = kSector - 0x300 - data.size();
    EXPECT_EQ(std::vector<uint8_t>(after, 0xFF), b.flash(flashStart + data.size(), after));
    const auto &programs = b.device().programs();
    ASSERT_EQ(8u, programs.size());
    for (size_t i = 0; i < programs.size(); ++i) {
      EXPECT_EQ(blockOffset + 0x300 + 256 * i, programs[i].offset);
      EXPECT_EQ(128u, programs[i].words);
    }
    EXPECT_EQ(1, b.device().statusClears());
    EXPECT_TRUE(b.board.violations().empty()) << b.board.violations().describe();
  }
}

// A 4-byte program programs one whole page: the bytes after the buffer in
// RAM fill it.
TEST(ProgramAgents, ShortProgramFillsItsWholePageFromTheRamAfterTheBuffer) {
  for (const Combination &c : kCombinations) {
    SCOPED_TRACE(c.label);
    Bench b(c);
    ASSERT_NE(nullptr, b.agent);
    const std::vector<uint8_t> ram = testsupport::noiseBytes(256, 5);
    ASSERT_TRUE(b.board.writeBlock(kBuffer, ram.data(), ram.size()));
    const uint64_t flashStart = b.bank();
    b.load(flashStart, 4, 0);
    ASSERT_TRUE(b.run());
    EXPECT_EQ(EmulatedCpu::Stop::Breakpoint, b.cpu.lastStop()) << b.cpu.lastFault();
    EXPECT_EQ(ram, b.flash(flashStart, 256));
    EXPECT_EQ(std::vector<uint8_t>(256, 0xFF), b.flash(flashStart + 256, 256));
    ASSERT_EQ(1u, b.device().programs().size());
    EXPECT_EQ(128u, b.device().programs()[0].words);
    EXPECT_TRUE(b.board.violations().empty()) << b.board.violations().describe();
  }
}

// The word count and the data go out under the lane rule: with straight
// lanes the ready bit arrives at 0x8000 and the count is sent swapped, the
// data as it lies in RAM; with crossed lanes it arrives at 0x0080 and the
// count is sent as it is, the data swapped. Either way the device receives
// 127 and the buffer's bytes in their order.
TEST(ProgramAgents, RpcIfLaneRuleHandsTheDeviceTheCountAndTheDataAsTheyAre) {
  for (bool crossed : {false, true}) {
    for (bool arm64 : {true, false}) {
      const Combination c{"lanes", 0, arm64, arm64 ? "id3241" : "id1841", crossed};
      SCOPED_TRACE(std::string(arm64 ? "64-bit" : "16-bit") + (crossed ? ", crossed" : ", straight"));
      Bench b(c);
      ASSERT_NE(nullptr, b.agent);
      const uint8_t data[4] = {0x12, 0x34, 0x56, 0x78};
      ASSERT_TRUE(b.board.writeBlock(kBuffer, data, sizeof data));
      b.load(kRpcBank, 4, 0);
      ASSERT_TRUE(b.run());
      ASSERT_EQ(EmulatedCpu::Stop::Breakpoint, b.cpu.lastStop()) << b.cpu.lastFault();
      // Transfers: status 0x70 and read, 0x71, unlock 2, 0x25, count, data...
      const auto &t = b.board.rpcif()->transfers();
      ASSERT_GT(t.size(), 7u);
      EXPECT_EQ(0x007F, t[6].words[0]);       // the device gets 127 either way
      EXPECT_EQ(0x1234, t[7].words[0]);       // and the first data word as it lies in flash
      EXPECT_EQ(0x2525, t[5].words[0]);
      EXPECT_EQ(0u, t[5].wordAddress);
      EXPECT_EQ(0x12, b.flash(kRpcBank, 1)[0]);
      EXPECT_TRUE(b.board.violations().empty()) << b.board.violations().describe();
    }
  }
}

// A device still busy from an earlier operation is waited for before the
// lanes are decided (its busy status shows no ready bit at all) and before
// the status is cleared (no command but the status read while busy).
TEST(ProgramAgents, WaitForABusyDeviceBeforeDecidingTheLanes) {
  for (const Combination &c : kCombinations) {
    SCOPED_TRACE(c.label);
    Bench b(c);
    ASSERT_NE(nullptr, b.agent);
    b.startErase(3);
    const int readsBefore = b.device().statusReads();
    const std::vector<uint8_t> data = testsupport::noiseBytes(512, 9);
    ASSERT_TRUE(b.board.writeBlock(kBuffer, data.data(), data.size()));
    b.load(b.bank() + kSector, static_cast<uint32_t>(data.size()), kSector);
    ASSERT_TRUE(b.run());
    EXPECT_EQ(EmulatedCpu::Stop::Breakpoint, b.cpu.lastStop()) << b.cpu.lastFault();
    EXPECT_EQ(data, b.flash(b.bank() + kSector, data.size()));
    // 4 reads before ready, then 4 per page (3 busy, 1 ready).
    EXPECT_EQ(4 + 2 * 4, b.device().statusReads() - readsBefore);
    EXPECT_TRUE(b.board.violations().empty()) << b.board.violations().describe();
  }
}

// A page that never completes keeps the agent polling until the run's
// budget ends: pc inside the agent, r1/x1 the flash address of that page (the
// offset from the bank base for the RPC-IF agents).
TEST(ProgramAgents, PageThatNeverCompletesStallsWithItsAddressInR1) {
  for (const Combination &c : kCombinations) {
    SCOPED_TRACE(c.label);
    Bench b(c);
    ASSERT_NE(nullptr, b.agent);
    const std::vector<uint8_t> data = testsupport::noiseBytes(0x400, 3);
    ASSERT_TRUE(b.board.writeBlock(kBuffer, data.data(), data.size()));
    const uint64_t flashStart = b.bank() + 2 * kSector + 0x100;
    b.load(flashStart, static_cast<uint32_t>(data.size()), 2 * kSector);
    b.device().setBusyReads(-1);
    ASSERT_TRUE(b.run(50));
    EXPECT_EQ(EmulatedCpu::Stop::Budget, b.cpu.lastStop()) << b.cpu.lastFault();
    const uint64_t pc = b.reg("pc");
    EXPECT_GE(pc, kAgentStart);
    EXPECT_LT(pc, b.finish);
    const uint64_t expected = c.controller == 0 ? flashStart - kRpcBank : flashStart;
    EXPECT_EQ(expected, b.reg("r1") & 0xFFFFFFFF);
    EXPECT_EQ(1u, b.device().programs().size());
    EXPECT_TRUE(b.board.violations().empty()) << b.board.violations().describe();
  }
}

// Stopped at any point of a long program, r1/x1 holds the flash address of
// the page under way: the last page the device took (while its status is
// polled) or the one after it (while its words are sent).
TEST(ProgramAgents, StoppedMidRunR1HoldsThePageUnderWay) {
  for (const Combination &c : kCombinations) {
    SCOPED_TRACE(c.label);
    for (uint32_t budgetMs : {7u, 13u, 29u}) {
      Bench b(c);
      ASSERT_NE(nullptr, b.agent);
      const std::vector<uint8_t> data = testsupport::noiseBytes(0x4000, budgetMs);
      ASSERT_TRUE(b.board.writeBlock(kBuffer, data.data(), data.size()));
      const uint64_t flashStart = b.bank() + kSector;
      b.load(flashStart, static_cast<uint32_t>(data.size()), kSector);
      ASSERT_TRUE(b.run(budgetMs));
      ASSERT_EQ(EmulatedCpu::Stop::Budget, b.cpu.lastStop()) << budgetMs;
      const uint64_t n = b.device().programs().size();
      ASSERT_GT(n, 0u) << budgetMs;
      ASSERT_LT(n, 0x40u) << budgetMs;
      const uint64_t first = c.controller == 0 ? flashStart - kRpcBank : flashStart;
      const uint64_t r1 = b.reg("r1") & 0xFFFFFFFF;
      EXPECT_TRUE(r1 == first + 256 * (n - 1) || r1 == first + 256 * n)
          << std::hex << "r1 0x" << r1 << " after " << std::dec << n << " pages";
      EXPECT_TRUE(b.board.violations().empty()) << b.board.violations().describe();
    }
  }
}

}  // namespace
