// The block CRC's agent images run directly on the emulated target CPU, as
// the agent runner runs them: the image uploaded as instruction units in
// the target's byte order, the table after it, the registers of the
// agent's list, a breakpoint on the last instruction. Each leaves zlib's
// CRC of the block, without the final complement, in its result register.
// The images that cannot run here (little-endian PowerPC and big-endian
// Thumb have no emulator) are checked against their executed siblings.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "services/flash/block_crc.h"
#include "services/flash/crc32.h"
#include "sim/board.h"
#include "sim/target_cpu.h"
#include "support/noise_bytes.h"

namespace {

using sim::Board;
using sim::BoardConfig;
using sim::CpuEngine;
using sim::EmulatedCpu;

constexpr uint64_t kStart = 0x00100000;  // the board's RAM
constexpr uint64_t kFlash = 0x08000000;  // the RPC-IF bank's window

uint32_t zcrc(const std::vector<uint8_t> &v) { return static_cast<uint32_t>(crc32(0L, v.data(), v.size())); }

std::vector<uint32_t> uploadUnits(const CrcAgent &agent, bool big) {
  uint8_t bytes[kCrcAgentMaxBytes];
  crc_agent_upload_image(agent, big, bytes);
  const int unit = agent.instruction_bits / 8;
  std::vector<uint32_t> units;
  for (int32_t i = 0; i < agent.size; i += unit) {
    uint32_t v = 0;
    for (int k = 0; k < unit; ++k) v |= static_cast<uint32_t>(bytes[i + k]) << (8 * k);  // little-endian units
    units.push_back(v);
  }
  return units;
}

struct Case {
  const char *cpu;
  int32_t family;
  int32_t subtype;
  int32_t deviceBits;
  bool big;
};

// One agent run over `data` placed at offset of the bank's flash; the result
// register's low 32 bits.
uint32_t runAgent(const Case &c, const std::vector<uint8_t> &data, uint64_t offset, std::string &why) {
  BoardConfig config = BoardConfig::small();
  config.bigEndian = c.big;
  Board board(config);
  EmulatedCpu cpu(board, c.cpu);
  if (!cpu.ok()) {
    why = cpu.error();
    return 0;
  }
  const CrcAgent *agent = crc_agent_for(c.family, c.subtype, c.deviceBits);
  if (!agent) {
    why = "no agent";
    return 0;
  }
  std::memcpy(board.rpcDevice()->data() + offset, data.data(), data.size());
  const unsigned unit = agent->instruction_bits / 8u;
  const std::vector<uint32_t> units = uploadUnits(*agent, c.big);
  for (size_t i = 0; i < units.size(); ++i) EXPECT_TRUE(board.write(kStart + i * unit, unit, units[i]));
  const uint64_t table = crc_agent_table_address(kStart, agent->size);
  const uint32_t *t = crc32_table();
  for (int i = 0; i < 256; ++i) EXPECT_TRUE(board.write(table + 4 * i, 4, t[i]));

  CrcAgentRegisterValue regs[kCrcAgentMaxRegisters];
  const int n = crc_agent_registers(*agent, table, kFlash + offset, static_cast<uint32_t>(data.size()), regs);
  for (int i = 0; i < n; ++i) EXPECT_TRUE(cpu.writeRegister(regs[i].name, regs[i].value)) << regs[i].name;
  if (cpu.engine() == CpuEngine::ArmCortexA) {
    uint64_t cpsr = 0;
    EXPECT_TRUE(cpu.readRegister("CPSR", cpsr));
    EXPECT_TRUE(cpu.writeRegister("CPSR", (cpsr & 0xFFFFFFE0) | 0x33));
  } else if (cpu.engine() == CpuEngine::ArmCortexM) {
    EXPECT_TRUE(cpu.writeRegister("EPSR", 0x01000000));
  }
  const uint64_t finish = kStart + agent->size - unit;
  EXPECT_GE(cpu.setBreakpoint(finish, agent->instruction_bits), 0);
  sim::AgentRunRequest run;
  run.startAddress = kStart;
  run.finishAddress = finish;
  run.agentSize = static_cast<uint32_t>(agent->size);
  run.safeLength = static_cast<uint32_t>(agent->size);
  run.timeoutMs = 2000;
  std::string error;
  EXPECT_TRUE(cpu.run(run, error)) << error;
  EXPECT_EQ(EmulatedCpu::Stop::Breakpoint, cpu.lastStop()) << c.cpu << " " << cpu.lastFault();
  uint64_t pc = 0, value = 0;
  EXPECT_TRUE(cpu.readRegister("pc", pc));
  EXPECT_EQ(finish, pc) << c.cpu;
  EXPECT_TRUE(cpu.readRegister(agent->result_register, value));
  EXPECT_TRUE(board.violations().empty()) << board.violations().describe();
  return static_cast<uint32_t>(value);
}

// Every family and byte order the emulator runs: 64-bit ARM, Thumb on both
// ARM classes (halfword and byte agents), MIPS in both byte orders,
// big-endian PowerPC and ColdFire.
const Case kEmulated[] = {
    {"id3241", 8, 13, 16, false},          // 64-bit ARM
    {"id1841", 4, 13, 16, false},          // Thumb halfword agent, core with a CPSR
    {"id1825", 4, 7, 16, false},           // Thumb halfword agent, core without one
    {"id1821", 4, 9, 8, false},            // Thumb byte agent: subtype 9 on an 8-bit bank
    {"id1821", 4, 9, 16, false},           // the same core on a 16-bit bank: halfword agent
    {"mips32_24kc", 0, 13, 16, true},      // MIPS, big-endian image
    {"mips32_24kc", 0, 13, 16, false},     // MIPS, little-endian image
    {"PowerPC", 1, 13, 16, true},          // PowerPC, big-endian image
    {"MCF5282", 3, 13, 16, true},          // ColdFire
};

TEST(CrcAgents, EachEmulatedAgentLeavesZlibsCrcWithoutTheComplement) {
  // 4100 bytes: above the host-only size and a whole number of words.
  const std::vector<uint8_t> data = testsupport::noiseBytes(4100, 5);
  for (const Case &c : kEmulated) {
    std::string why;
    const uint32_t value = runAgent(c, data, 0x2000, why);
    EXPECT_EQ(~zcrc(data), value) << c.cpu << " big " << c.big << " bits " << c.deviceBits << " " << why;
  }
}

TEST(CrcAgents, ShortestRangesAndEveryByteValue) {
  // One unit of each walk (a word for MIPS and PowerPC, a halfword, a byte),
  // and all 256 byte values.
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<uint8_t>(255 - i);
  for (const Case &c : kEmulated) {
    const CrcAgent *agent = crc_agent_for(c.family, c.subtype, c.deviceBits);
    ASSERT_NE(agent, nullptr);
    const size_t unit = agent->kind == CrcAgentKind::Mips || agent->kind == CrcAgentKind::PowerPc ? 4
                        : agent->kind == CrcAgentKind::ColdFire || agent->kind == CrcAgentKind::ThumbHalfword ? 2
                                                                                                             : 1;
    const std::vector<uint8_t> one(all.begin(), all.begin() + static_cast<long>(unit));
    std::string why;
    EXPECT_EQ(~zcrc(one), runAgent(c, one, 0x10, why)) << c.cpu << " " << why;
    EXPECT_EQ(~zcrc(all), runAgent(c, all, 0x10, why)) << c.cpu << " " << why;
  }
}

TEST(CrcAgents, ChoiceFollowsTheFamilySubtypeAndBankWidth) {
  const struct {
    int32_t family, subtype, deviceBits;
    CrcAgentKind kind;
    int32_t size;
    uint8_t bits;
    const char *result;
  } cases[] = {
      {0, 13, 16, CrcAgentKind::Mips, 144, 32, "r3"},
      {7, 13, 16, CrcAgentKind::Mips, 144, 32, "r3"},
      {1, 13, 16, CrcAgentKind::PowerPc, 120, 32, "r3"},
      {3, 13, 16, CrcAgentKind::ColdFire, 44, 16, "d0"},
      {4, 13, 16, CrcAgentKind::ThumbHalfword, 38, 16, "r3"},
      {4, 13, 8, CrcAgentKind::ThumbHalfword, 38, 16, "r3"},  // only subtypes 3 and 9 look at the width
      {4, 9, 16, CrcAgentKind::ThumbHalfword, 38, 16, "r3"},
      {4, 9, 8, CrcAgentKind::ThumbByte, 22, 16, "r3"},
      {4, 3, 8, CrcAgentKind::ThumbByte, 22, 16, "r3"},
      {8, 13, 16, CrcAgentKind::Arm64, 60, 32, "r0"},
  };
  for (const auto &c : cases) {
    const CrcAgent *a = crc_agent_for(c.family, c.subtype, c.deviceBits);
    ASSERT_NE(a, nullptr) << c.family;
    EXPECT_EQ(c.kind, a->kind) << c.family << "/" << c.subtype << "/" << c.deviceBits;
    EXPECT_EQ(c.size, a->size);
    EXPECT_EQ(c.bits, a->instruction_bits);
    EXPECT_STREQ(c.result, a->result_register);
  }
  for (int32_t family : {2, 5, 6, 9, 10, -1}) EXPECT_EQ(nullptr, crc_agent_for(family, 13, 16)) << family;
  EXPECT_TRUE(crc_agent_needs_device_bits(4, 3));
  EXPECT_TRUE(crc_agent_needs_device_bits(4, 9));
  EXPECT_FALSE(crc_agent_needs_device_bits(4, 13));
  EXPECT_FALSE(crc_agent_needs_device_bits(0, 9));
}

TEST(CrcAgents, TableGoesAfterTheImageAndTheRamMustHoldBoth) {
  EXPECT_EQ(0x40000090u, crc_agent_table_address(0x40000000, 144));
  EXPECT_EQ(0x40000028u, crc_agent_table_address(0x40000000, 38));   // 38 rounded up to 40
  EXPECT_EQ(0x40000018u, crc_agent_table_address(0x40000000, 22));
  EXPECT_EQ(0x100000040ull, crc_agent_table_address(0x100000001ull, 60));
  EXPECT_EQ(144u + 1024u, crc_agent_ram_needed(144));
  EXPECT_EQ(40u + 1024u, crc_agent_ram_needed(38));
  EXPECT_EQ(44u + 1024u, crc_agent_ram_needed(44));
}

TEST(CrcAgents, RegisterListsFollowEachAgentsContract) {
  const uint64_t table = 0x40000090, block = 0x08040000;
  const uint32_t size = 0x40000;
  const struct {
    int32_t family, subtype, deviceBits;
    std::vector<std::tuple<std::string, uint64_t, bool>> regs;
  } cases[] = {
      {0, 13, 16,
       {{"r1", table, true}, {"r3", 0xFFFFFFFF, false}, {"r4", block, true}, {"r5", block + size - 4, true}}},
      {1, 13, 16,
       {{"r1", table, true}, {"r3", 0xFFFFFFFF, false}, {"r4", block, true}, {"r5", block + size - 4, true}}},
      {3, 13, 16,
       {{"d0", 0xFFFFFFFF, false}, {"d3", 0xFF, false}, {"a0", table, true}, {"a1", block, true},
        {"a2", block + size, true}}},
      {4, 9, 8,
       {{"r0", table, true}, {"r1", block, true}, {"r2", block + size, true}, {"r3", 0xFFFFFFFF, false},
        {"r6", 0xFF, false}}},
      {8, 13, 16, {{"r0", block, true}, {"r1", size, true}, {"r2", table, true}}},
  };
  for (const auto &c : cases) {
    CrcAgentRegisterValue out[kCrcAgentMaxRegisters];
    const int n = crc_agent_registers(*crc_agent_for(c.family, c.subtype, c.deviceBits), table, block, size, out);
    ASSERT_EQ(static_cast<int>(c.regs.size()), n) << c.family;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(std::get<0>(c.regs[i]), out[i].name) << c.family;
      EXPECT_EQ(std::get<1>(c.regs[i]), out[i].value) << c.family << " " << out[i].name;
      EXPECT_EQ(std::get<2>(c.regs[i]), out[i].is_addr) << c.family << " " << out[i].name;
    }
  }
}

// Little-endian PowerPC and big-endian Thumb are built but not executed: as
// instructions they are the executed images with other byte picks, and
// nothing else.
TEST(CrcAgents, UnexecutedVariantsDifferFromTheirSiblingsOnlyInTheBytePicks) {
  const CrcAgent &ppc = *crc_agent_for(1, 13, 16);
  const std::vector<uint32_t> ppcBig = uploadUnits(ppc, true), ppcLittle = uploadUnits(ppc, false);
  ASSERT_EQ(30u, ppcBig.size());
  std::vector<size_t> differ;
  for (size_t i = 0; i < ppcBig.size(); ++i)
    if (ppcBig[i] != ppcLittle[i]) differ.push_back(i);
  // The four rotate-and-mask instructions that pick byte k of the word.
  EXPECT_EQ((std::vector<size_t>{2, 8, 14, 20}), differ);
  for (size_t i : differ) {
    EXPECT_EQ(0x54u << 24 >> 26, ppcBig[i] >> 26) << i;  // rlwinm, primary opcode 21
    EXPECT_EQ(ppcBig[i] & ~(0x1Fu << 11), ppcLittle[i] & ~(0x1Fu << 11)) << i;  // only the rotation differs
  }
  const CrcAgent &thumb = *crc_agent_for(4, 13, 16);
  const std::vector<uint32_t> thumbBig = uploadUnits(thumb, true), thumbLittle = uploadUnits(thumb, false);
  ASSERT_EQ(19u, thumbBig.size());
  differ.clear();
  for (size_t i = 0; i < thumbBig.size(); ++i)
    if (thumbBig[i] != thumbLittle[i]) differ.push_back(i);
  EXPECT_EQ((std::vector<size_t>{2, 9}), differ);  // movs r5, r4 and lsrs r5, r4, #8 swapped
  EXPECT_EQ(thumbLittle[2], thumbBig[9]);
  EXPECT_EQ(thumbLittle[9], thumbBig[2]);
  // The byte agent has one image for both byte orders.
  EXPECT_EQ(uploadUnits(*crc_agent_for(4, 9, 8), true), uploadUnits(*crc_agent_for(4, 9, 8), false));
}

}  // namespace
