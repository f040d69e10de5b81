// The emulated target CPU: engines chosen by the CPU string, registers,
// breakpoints, and runs of small programs assembled at build time that drive
// the board's models through memory-mapped I/O, fault, loop for ever and
// compute the same sum in either byte order.
#include "sim/target_cpu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim_programs.h"
#include "sim_tests/controller_scripts.h"
#include "support/noise_bytes.h"

namespace {

using sim::Board;
using sim::BoardConfig;
using sim::CpuEngine;
using sim::EmulatedCpu;

// Load address and start address of the programs run here. Their operands and results sit at
// kScratch, 0x800 bytes higher, so a program longer than 2048 bytes would be overwritten by its
// own data.
constexpr uint64_t kStart = 0x00100000;
constexpr uint64_t kScratch = 0x00100800;

// A view of one assembled program that does not own its bytes. The size must be exact, because
// load() finds the last instruction by counting back from the end.
struct Program {
  const uint8_t *bytes;
  size_t size;
};

// Uploads a program at kStart as the host's array write does and plants the
// finish breakpoint on its last instruction; the finish address.
uint64_t load(Board &board, EmulatedCpu &cpu, Program program, unsigned instructionBits) {
  // EXPECT is used here because the ASSERT macros of GoogleTest return without a value and do not
  // compile in a function that returns one. After a failed upload the function therefore still
  // carries on.
  EXPECT_TRUE(board.writeBlock(kStart, program.bytes, program.size));
  // The last instruction starts one instruction width before the end: a 16-byte program of 32-bit
  // instructions gives 0x0010000C. Padding after that instruction would move the breakpoint off
  // it.
  const uint64_t finish = kStart + program.size - instructionBits / 8;
  EXPECT_GE(cpu.setBreakpoint(finish, instructionBits), 0);
  return finish;
}

// Describes a run from kStart to finish. It only fills in the addresses; the breakpoint that ends
// the run has to be planted separately, as load() does. The timeout is turned into an instruction
// budget by the CPU, so a larger value permits more instructions.
sim::AgentRunRequest request(uint64_t finish, uint32_t timeoutMs = 1000) {
  sim::AgentRunRequest r;
  r.startAddress = kStart;
  r.finishAddress = finish;
  // The size reaches four bytes past the start of the last instruction, whatever its width: a
  // finish of 0x0010000C gives 16.
  r.agentSize = static_cast<uint32_t>(finish + 4 - kStart);
  r.timeoutMs = timeoutMs;
  return r;
}

// Reads a register by name for use inside an expectation. A refused name fails the test through
// EXPECT_TRUE, so a check for zero cannot pass just because the register does not exist.
uint64_t reg(EmulatedCpu &cpu, const char *name) {
  uint64_t v = 0;
  EXPECT_TRUE(cpu.readRegister(name, v)) << name;
  return v;
}

// Reads a result back through the board, the host's way in, and not through the CPU. A match
// therefore shows that the program's store reached the memory the host sees.
uint32_t ram32(Board &board, uint64_t address) {
  uint64_t v = 0;
  EXPECT_TRUE(board.read(address, 4, v));
  return static_cast<uint32_t>(v);
}

// Prepares a 32-bit ARM core for Thumb code as the agent runner does.
void enterThumb(EmulatedCpu &cpu) {
  // The two ARM classes keep the Thumb state in different registers. The ASSERTs leave only this
  // helper when they fail; the calling test goes on.
  if (cpu.engine() == CpuEngine::ArmCortexA) {
    const uint64_t saved = reg(cpu, "CPSR");
    // The mask clears the five mode bits, and 0x33 sets supervisor mode (0x13) plus the Thumb bit
    // (0x20). A CPSR of 0x1D3 becomes 0x1F3, with the interrupt masks kept.
    ASSERT_TRUE(cpu.writeRegister("CPSR", (saved & 0xFFFFFFE0) | 0x33));
  } else {
    // Bit 24 of EPSR is the Thumb bit. A Cortex-M core has no other instruction set, and starting
    // with the bit clear ends in a fault.
    ASSERT_TRUE(cpu.writeRegister("EPSR", 0x01000000));
  }
}

// The table pins the details of matching. A suffix can change the engine, as id1841 is a Cortex-A
// until maj00000032 makes it 64-bit. The id form is case-sensitive, since ID3241 finds nothing,
// while family names appear in both cases. Neighbouring ids can differ too: id0308 is known and
// id0307 is not.
TEST(SimTargetCpu, CpuStringChoosesTheEngine) {
  const struct {
    const char *cpu;
    CpuEngine engine;
  } cases[] = {
      {"id3241", CpuEngine::Arm64},
      {"id1841,maj00000032", CpuEngine::Arm64},
      {"id1841", CpuEngine::ArmCortexA},
      {"id1825", CpuEngine::ArmCortexM},
      {"id1836", CpuEngine::ArmCortexM},
      {"id1831", CpuEngine::ArmCortexM},
      {"id1800,min00000044", CpuEngine::ArmCortexM},
      {"ARM920T", CpuEngine::ArmCortexA},
      {"arm7tdmi-s", CpuEngine::ArmCortexA},
      {"Thumb", CpuEngine::ArmCortexA},
      {"mips32_24kc", CpuEngine::Mips32},
      {"id0a02", CpuEngine::Mips32},
      {"PowerPC", CpuEngine::Ppc32},
      {"id1048", CpuEngine::Ppc32},
      {"MCF5282", CpuEngine::ColdFire},
      {"id0308", CpuEngine::ColdFire},
      {"id0307", CpuEngine::None},
      {"Blackfin-BF537", CpuEngine::Blackfin},
      {"id2400", CpuEngine::Blackfin},
      {"ID3241", CpuEngine::None},
      {"", CpuEngine::None},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.engine, sim::engineForCpuString(c.cpu)) << c.cpu;
  }
}

// MIPS is accepted on a little-endian board and, in the sum test further down, on a big-endian
// one. PowerPC needs a big-endian board, and the 64-bit ARM engine refuses one.
TEST(SimTargetCpu, EngineByteOrderMustMatchTheBoard) {
  Board little(BoardConfig::small());
  EXPECT_FALSE(EmulatedCpu(little, "PowerPC").ok());
  EXPECT_TRUE(EmulatedCpu(little, "mips32").ok());
  BoardConfig config = BoardConfig::small();
  config.bigEndian = true;
  Board big(config);
  EXPECT_TRUE(EmulatedCpu(big, "PowerPC").ok());
  EXPECT_TRUE(EmulatedCpu(big, "coldfire").ok());
  EmulatedCpu arm(big, "id3241");
  EXPECT_FALSE(arm.ok());
  EXPECT_NE(std::string::npos, arm.error().find("little-endian"));
  std::string error;
  // A CPU that is not ok() must refuse the run and say why; the request can stay at its defaults
  // because nothing is executed.
  EXPECT_FALSE(arm.run(sim::AgentRunRequest(), error));
  EXPECT_FALSE(error.empty());
}

TEST(SimTargetCpu, A64ProgramDrivesTheRpcIfModelThroughMemoryMappedIo) {
  Board board(BoardConfig::small());
  EmulatedCpu cpu(board, "id3241");
  ASSERT_TRUE(cpu.ok()) << cpu.error();
  const uint64_t finish = load(board, cpu, {simprog::a64_rpcif, simprog::a64_rpcif_size}, 32);
  // The program takes its arguments in registers: the controller's base in the first and the
  // address for its results in the second. Both must be set before the run. The r names reach the
  // x registers, in either case, which the later read of x1 confirms.
  ASSERT_TRUE(cpu.writeRegister("r0", 0xEE200000));
  ASSERT_TRUE(cpu.writeRegister("R1", kScratch));
  std::string error;
  ASSERT_TRUE(cpu.run(request(finish), error)) << error;
  EXPECT_EQ(EmulatedCpu::Stop::Breakpoint, cpu.lastStop()) << cpu.lastFault();
  EXPECT_EQ(finish, reg(cpu, "pc"));
  EXPECT_EQ(0x80000263u, ram32(board, kScratch));  // the PHY control, read by the program
  EXPECT_TRUE(board.rpcif()->manualMode());        // its store to common control
  EXPECT_EQ(0x55u, board.rpcif()->addressRegister());
  // The program reads the address register back and stores it in the second scratch word, so the
  // value is checked once in the model and once as the CPU saw it.
  EXPECT_EQ(0x55u, ram32(board, kScratch + 4));
  EXPECT_EQ(reg(cpu, "x1"), kScratch);
  EXPECT_TRUE(board.violations().empty()) << board.violations().describe();
}

// The host enters manual mode with its own target writes, the program makes
// the transfers: one model sees both, and the device answers the status.
TEST(SimTargetCpu, HostAndProgramShareOneRpcIfSequence) {
  // Both lane settings run the same program on a fresh board, so the counts checked below start
  // from nothing.
  for (bool crossed : {false, true}) {
    Board board(BoardConfig::small());
    board.rpcif()->setCrossedLanes(crossed);
    EmulatedCpu cpu(board, "id3241");
    const uint64_t finish = load(board, cpu, {simprog::a64_rpcif_status, simprog::a64_rpcif_status_size}, 32);
    simtest::RpcScript rpc{board};
    // Manual mode has to be on before the program starts, because the program itself makes only
    // the transfers.
    rpc.enter();
    cpu.writeRegister("r0", 0xEE200000);
    cpu.writeRegister("r1", kScratch);
    std::string error;
    ASSERT_TRUE(cpu.run(request(finish), error)) << error;
    EXPECT_EQ(EmulatedCpu::Stop::Breakpoint, cpu.lastStop()) << cpu.lastFault();
    // Leaving manual mode also sets bit 9 of the register at 0x0C, the cache flush, so this has to
    // come before the flush count is checked.
    rpc.exit();
    // The program stores the raw halfword without swapping it. Status 0x0080 therefore arrives as
    // 0x8000 on straight lanes and as 0x0080 on crossed ones; swap16(0x8000) is 0x0080.
    EXPECT_EQ(crossed ? 0x0080u : 0x8000u, ram32(board, kScratch));
    EXPECT_EQ(1, board.rpcDevice()->statusReads());
    // One transfer for the status command and one for the read. The command goes to word address
    // 0x555, which is byte offset 0xAAA halved, and carries 0x70 in both bytes, so crossing the
    // lanes leaves it unchanged.
    ASSERT_EQ(2u, board.rpcif()->transfers().size());
    EXPECT_EQ(0x555u, board.rpcif()->transfers()[0].wordAddress);
    EXPECT_EQ(0x7070, board.rpcif()->transfers()[0].words[0]);
    EXPECT_EQ(1, board.rpcif()->cacheFlushes());
    EXPECT_TRUE(board.violations().empty()) << board.violations().describe();
  }
}

TEST(SimTargetCpu, ThumbProgramDrivesTheLookUpTableModelOnBothArmClasses) {
  // The same Thumb bytes run on a Cortex-A and a Cortex-M core; only the preparation in
  // enterThumb() differs.
  for (const char *cpuString : {"id1841", "id1825"}) {
    Board board(BoardConfig::small());
    EmulatedCpu cpu(board, cpuString);
    ASSERT_TRUE(cpu.ok()) << cpu.error();
    const uint64_t finish = load(board, cpu, {simprog::thumb_lutc, simprog::thumb_lutc_size}, 16);
    enterThumb(cpu);
    ASSERT_TRUE(cpu.writeRegister("r0", 0x400A6000));
    ASSERT_TRUE(cpu.writeRegister("r1", kScratch));
    // The program adds one to r5. Getting 42 back shows that a value written by the host went in,
    // was changed and came out.
    ASSERT_TRUE(cpu.writeRegister("r5", 41));
    std::string error;
    ASSERT_TRUE(cpu.run(request(finish), error)) << error;
    EXPECT_EQ(EmulatedCpu::Stop::Breakpoint, cpu.lastStop()) << cpuString << " " << cpu.lastFault();
    EXPECT_EQ(finish, reg(cpu, "PC")) << cpuString;
    EXPECT_EQ(42u, reg(cpu, "r5")) << cpuString;
    EXPECT_EQ(0x00010003u, ram32(board, kScratch)) << cpuString;  // the probe id
    // Two 16-bit table instructions share one 32-bit register, the first in the low half: 0x4700 |
    // 0x2B18 << 16 is 0x2B184700. The same packing is used by LutcScript::setSequence().
    EXPECT_EQ(0x2B184700u, ram32(board, kScratch + 4)) << cpuString;
    EXPECT_EQ(0x4700, board.lutc()->instruction(1, 0));
    EXPECT_EQ(0x2B18, board.lutc()->instruction(1, 1));
    EXPECT_TRUE(board.violations().empty()) << board.violations().describe();
  }
}

// A Thumb program loads the buffer's halfwords from RAM and sends them low
// byte first: the page reads back byte-identical through the flash window.
TEST(SimTargetCpu, ThumbProgramProgramsAWriteBufferPageThroughTheLookUpTableController) {
  for (const char *cpuString : {"id1841", "id1825"}) {
    Board board(BoardConfig::small());
    EmulatedCpu cpu(board, cpuString);
    const uint64_t finish = load(board, cpu, {simprog::thumb_lutc_page, simprog::thumb_lutc_page_size}, 16);
    const std::vector<uint8_t> data = testsupport::noiseBytes(256, 12345);
    ASSERT_TRUE(board.writeBlock(kScratch, data.data(), data.size()));
    // The page lies 0x300 bytes into its block. The program is given both addresses, the page in
    // r1 for the data and the block in r3.
    const uint64_t block = 0x20000000 + 0x40000, page = block + 0x300;
    enterThumb(cpu);
    cpu.writeRegister("r0", 0x400A6000);
    cpu.writeRegister("r1", page);
    cpu.writeRegister("r2", kScratch);
    cpu.writeRegister("r3", block);
    std::string error;
    ASSERT_TRUE(cpu.run(request(finish), error)) << error;
    EXPECT_EQ(EmulatedCpu::Stop::Breakpoint, cpu.lastStop()) << cpuString << " " << cpu.lastFault();
    std::vector<uint8_t> back(256);
    // Reading through the flash window bypasses the program, so equal bytes mean that neither the
    // halfword loads nor the order of sending swapped anything.
    ASSERT_TRUE(board.readBlock(page, back.data(), back.size()));
    EXPECT_EQ(data, back) << cpuString;
    ASSERT_EQ(1u, board.lutcDevice()->programs().size());
    // The device counts from the start of its window, so the expected offset is 0x40300. The 256
    // bytes make 128 words in a single program operation.
    EXPECT_EQ(page - 0x20000000, board.lutcDevice()->programs()[0].offset);
    EXPECT_EQ(128u, board.lutcDevice()->programs()[0].words);
    EXPECT_EQ(133u, board.lutc()->runs().size());  // unlock 2, 0x25, count, 128 words, 0x29
    uint64_t v = 0;
    // The eight bytes on either side of the page must still be erased, all ones, which shows that
    // the write did not spill over.
    ASSERT_TRUE(board.read(page - 8, 8, v));
    EXPECT_EQ(~uint64_t{0}, v);
    ASSERT_TRUE(board.read(page + 256, 8, v));
    EXPECT_EQ(~uint64_t{0}, v);
    EXPECT_TRUE(board.violations().empty()) << board.violations().describe();
  }
}

// enterThumb() is left out on purpose. The run itself still returns true, since a fault is one way
// for a run to end; callers have to look at lastStop() to tell it from success.
TEST(SimTargetCpu, CortexMWithoutTheThumbBitFaultsToTheVector) {
  Board board(BoardConfig::small());
  EmulatedCpu cpu(board, "id1825");
  const uint64_t finish = load(board, cpu, {simprog::thumb_lutc, simprog::thumb_lutc_size}, 16);
  std::string error;
  ASSERT_TRUE(cpu.run(request(finish), error));
  EXPECT_EQ(EmulatedCpu::Stop::Fault, cpu.lastStop());
  EXPECT_EQ(cpu.faultVector(), reg(cpu, "pc"));
  // The fault comes before the program has started any sequence on the controller.
  EXPECT_TRUE(board.lutc()->runs().empty());
}

TEST(SimTargetCpu, LoadFromAnUnmappedAddressEndsWithPcAtTheVector) {
  const struct {
    const char *cpu;
    Program program;
    unsigned bits;
  } cases[] = {
      {"id3241", {simprog::a64_unmapped, simprog::a64_unmapped_size}, 32},
      {"id1841", {simprog::thumb_unmapped, simprog::thumb_unmapped_size}, 16},
      {"id1825", {simprog::thumb_unmapped, simprog::thumb_unmapped_size}, 16},
  };
  for (const auto &c : cases) {
    Board board(BoardConfig::small());
    EmulatedCpu cpu(board, c.cpu);
    const uint64_t finish = load(board, cpu, c.program, c.bits);
    // Only the 16-bit programs need the Thumb state; the 64-bit case starts as it is.
    if (c.bits == 16) enterThumb(cpu);
    std::string error;
    ASSERT_TRUE(cpu.run(request(finish), error)) << error;
    EXPECT_EQ(EmulatedCpu::Stop::Fault, cpu.lastStop()) << c.cpu;
    EXPECT_NE(std::string::npos, cpu.lastFault().find("UNMAPPED")) << cpu.lastFault();
    const uint64_t pc = reg(cpu, "pc");
    EXPECT_EQ(cpu.faultVector(), pc) << c.cpu;
    // A host that sees nothing but the pc can tell a fault from a finished or still running agent
    // only if the vector lies outside the agent's range.
    EXPECT_TRUE(pc < kStart || pc > finish) << c.cpu;  // outside the agent
    EXPECT_TRUE(board.violations().empty());
  }
}

TEST(SimTargetCpu, FlashIsReadInPlaceAndRefusesStores) {
  Board board(BoardConfig::small());
  const uint8_t word[] = {0x78, 0x56, 0x34, 0x12};
  // The word is put straight into the device's array, since an ordinary store to the flash window
  // is refused. Read little-endian, 78 56 34 12 is 0x12345678.
  memcpy(board.rpcDevice()->data() + 0x2000, word, 4);
  EmulatedCpu cpu(board, "id3241");
  const uint64_t finish = load(board, cpu, {simprog::a64_flash, simprog::a64_flash_size}, 32);
  // The flash window starts at 0x08000000, so this address is the planted word at device offset
  // 0x2000.
  cpu.writeRegister("x0", 0x08002000);
  std::string error;
  ASSERT_TRUE(cpu.run(request(finish), error));
  EXPECT_EQ(0x12345678u, reg(cpu, "x1"));  // the load ran, the store faulted
  EXPECT_EQ(EmulatedCpu::Stop::Fault, cpu.lastStop());
  EXPECT_NE(std::string::npos, cpu.lastFault().find("PROT")) << cpu.lastFault();
  EXPECT_EQ(cpu.faultVector(), reg(cpu, "pc"));
  EXPECT_EQ(0, memcmp(board.rpcDevice()->data() + 0x2000, word, 4));
}

TEST(SimTargetCpu, ProgramThatLoopsForEverEndsAtItsBudgetInsideTheLoop) {
  Board board(BoardConfig::small());
  EmulatedCpu cpu(board, "id3241");
  const uint64_t finish = load(board, cpu, {simprog::a64_loop, simprog::a64_loop_size}, 32);
  std::string error;
  ASSERT_TRUE(cpu.run(request(finish, 5), error)) << error;
  EXPECT_EQ(EmulatedCpu::Stop::Budget, cpu.lastStop());
  // A limit of 5 ms at the default of 1000 instructions per millisecond gives 5000.
  EXPECT_EQ(5000u, cpu.lastBudget());
  const uint64_t pc = reg(cpu, "pc");
  // The loop is two instructions long, at kStart + 4 and kStart + 8, and the budget may run out on
  // either.
  EXPECT_TRUE(pc == kStart + 4 || pc == kStart + 8) << std::hex << pc;
  const uint64_t count = reg(cpu, "x0");
  // Two instructions per pass make about 2500 passes out of 5000. The tolerance of 2 covers the
  // instruction before the loop and an unfinished pass.
  EXPECT_NEAR(2500.0, static_cast<double>(count), 2.0);
  // The budget counts instructions, not time: the same run counts the same.
  cpu.writeRegister("x0", 0);
  ASSERT_TRUE(cpu.run(request(finish, 5), error));
  EXPECT_EQ(count, reg(cpu, "x0"));
  // A time limit of 0 is the runner's 20 seconds.
  cpu.setInstructionsPerMs(1);
  // At one instruction per millisecond the 20,000 ms become a budget of 20,000; the default rate
  // would make this run 20 million instructions long.
  ASSERT_TRUE(cpu.run(request(finish, 0), error));
  EXPECT_EQ(20000u, cpu.lastBudget());
}

TEST(SimTargetCpu, MipsBigAndLittleEndianComputeTheSameSumFromTheSameWords) {
  const uint32_t words[] = {1, 0x00010000, 0x7FFFFFFF, 0x80000000, 0x12345678, 3};
  uint32_t expected = 0;
  // The sum wraps modulo 2^32, as the target's does: 0x80010000 + 0x80000000 leaves 0x00010000,
  // and the total is 0x1235567B.
  for (uint32_t w : words) expected += w;
  uint64_t sums[2] = {};
  for (bool big : {true, false}) {
    BoardConfig config = BoardConfig::small();
    config.bigEndian = big;
    Board board(config);
    EmulatedCpu cpu(board, "mips32");
    ASSERT_TRUE(cpu.ok()) << cpu.error();
    // The instruction bytes have to match the board's order as well, so each order has its own
    // build of the program.
    Program program = big ? Program{simprog::mips_sum_be, simprog::mips_sum_be_size}
                          : Program{simprog::mips_sum_le, simprog::mips_sum_le_size};
    const uint64_t finish = load(board, cpu, program, 32);
    for (size_t i = 0; i < std::size(words); ++i) {
      // The words are written as 4-byte values and not as a byte block, so that the board lays
      // them out in its own order and the program loads the same numbers either way.
      ASSERT_TRUE(board.write(kScratch + 4 * i, 4, words[i]));
    }
    cpu.writeRegister("r4", kScratch);
    // r5 holds the address of the last word, not the one after it: kScratch + 20 for six words.
    cpu.writeRegister("r5", kScratch + 4 * (std::size(words) - 1));
    // The result register starts out dirty. A program that failed to clear it would give a sum one
    // too small.
    cpu.writeRegister("r3", 0xFFFFFFFF);
    std::string error;
    ASSERT_TRUE(cpu.run(request(finish), error)) << error;
    EXPECT_EQ(EmulatedCpu::Stop::Breakpoint, cpu.lastStop()) << big << " " << cpu.lastFault();
    EXPECT_EQ(finish, reg(cpu, "pc"));
    // The flag doubles as the index: 0 is the little-endian sum and 1 the big-endian one.
    sums[big] = reg(cpu, "r3");
  }
  // Checking one sum against the host's and then the two against each other covers both orders.
  EXPECT_EQ(expected, sums[0]);
  EXPECT_EQ(sums[0], sums[1]);
}

// 0xFFFFFFF0 acts as -16 in 32-bit arithmetic, so the sum wraps: 10 + 20 - 16 + 7 is 21 on both
// targets.
TEST(SimTargetCpu, PowerPcAndColdFireRunTheirSums) {
  const uint32_t words[] = {10, 20, 0xFFFFFFF0, 7};
  BoardConfig config = BoardConfig::small();
  config.bigEndian = true;
  {
    Board board(config);
    EmulatedCpu cpu(board, "PowerPC");
    ASSERT_TRUE(cpu.ok()) << cpu.error();
    const uint64_t finish = load(board, cpu, {simprog::ppc_sum, simprog::ppc_sum_size}, 32);
    for (size_t i = 0; i < std::size(words); ++i) board.write(kScratch + 4 * i, 4, words[i]);
    cpu.writeRegister("r4", kScratch);
    // Like the MIPS program, this one is given the address of the last word, here the fourth.
    cpu.writeRegister("r5", kScratch + 12);
    std::string error;
    ASSERT_TRUE(cpu.run(request(finish), error)) << error;
    EXPECT_EQ(EmulatedCpu::Stop::Breakpoint, cpu.lastStop()) << cpu.lastFault();
    EXPECT_EQ(finish, reg(cpu, "pc"));
    EXPECT_EQ(21u, reg(cpu, "r3"));
  }
  {
    Board board(config);
    EmulatedCpu cpu(board, "MCF5282");
    ASSERT_TRUE(cpu.ok()) << cpu.error();
    const uint64_t finish = load(board, cpu, {simprog::coldfire_sum, simprog::coldfire_sum_size}, 16);
    for (size_t i = 0; i < std::size(words); ++i) board.write(kScratch + 4 * i, 4, words[i]);
    cpu.writeRegister("a1", kScratch);
    // The ColdFire program is given the address after the last word in A2, unlike the PowerPC one.
    // Its pointer a1 must end exactly there, which is checked below.
    cpu.writeRegister("A2", kScratch + 16);
    cpu.writeRegister("d0", 0xFFFFFFFF);
    std::string error;
    ASSERT_TRUE(cpu.run(request(finish), error)) << error;
    EXPECT_EQ(EmulatedCpu::Stop::Breakpoint, cpu.lastStop()) << cpu.lastFault();
    EXPECT_EQ(finish, reg(cpu, "pc"));
    EXPECT_EQ(21u, reg(cpu, "d0"));
    EXPECT_EQ(kScratch + 16, reg(cpu, "a1"));
  }
}

TEST(SimTargetCpu, HostWritesOfInstructionsDropTranslatedCode) {
  Board board(BoardConfig::small());
  EmulatedCpu cpu(board, "id3241");
  const uint64_t finish = load(board, cpu, {simprog::a64_value1, simprog::a64_value1_size}, 32);
  std::string error;
  // This first run matters: it makes the CPU translate the code at kStart, so that the second run
  // has something stale to trip over.
  ASSERT_TRUE(cpu.run(request(finish), error));
  EXPECT_EQ(1u, reg(cpu, "x0"));
  // The new program replaces the old one while finish and its breakpoint stay as they were, so
  // both programs must end at the same offset. Without the translated code being dropped, x0 would
  // be 1 again.
  ASSERT_TRUE(board.writeBlock(kStart, simprog::a64_value2, simprog::a64_value2_size));
  ASSERT_TRUE(cpu.run(request(finish), error));
  EXPECT_EQ(EmulatedCpu::Stop::Breakpoint, cpu.lastStop());
  EXPECT_EQ(2u, reg(cpu, "x0"));
}

TEST(SimTargetCpu, BreakpointsAreTheRunsStopAddresses) {
  Board board(BoardConfig::small());
  EmulatedCpu cpu(board, "id3241");
  ASSERT_TRUE(board.writeBlock(kStart, simprog::a64_loop, simprog::a64_loop_size));
  EXPECT_EQ(-1, cpu.setBreakpoint(0x70000000, 32));   // nothing mapped there
  EXPECT_EQ(-1, cpu.setBreakpoint(0xEE200000, 32));   // registers are not code
  EXPECT_EQ(-1, cpu.setBreakpoint(kStart + 2, 32));   // misaligned
  EXPECT_EQ(-1, cpu.setBreakpoint(kStart, 8));
  // With a64_loop, kStart + 8 is the second instruction of the loop and kStart + 12 the
  // instruction after it.
  const int32_t inLoop = cpu.setBreakpoint(kStart + 8, 32);
  const int32_t atFinish = cpu.setBreakpoint(kStart + 12, 32);
  ASSERT_GE(inLoop, 0);
  ASSERT_GE(atFinish, 0);
  EXPECT_NE(inLoop, atFinish);
  EXPECT_GE(cpu.setBreakpoint(0x08000000, 16), 0);    // flash is code too
  std::string error;
  ASSERT_TRUE(cpu.run(request(kStart + 12), error));
  EXPECT_EQ(EmulatedCpu::Stop::Breakpoint, cpu.lastStop());
  // The run stops at the first breakpoint it meets, although the request names another address as
  // its finish. One pass of the counter has happened by then.
  EXPECT_EQ(kStart + 8, reg(cpu, "pc"));
  EXPECT_EQ(1u, reg(cpu, "x0"));
  EXPECT_TRUE(cpu.clearBreakpoint(inLoop));
  // A handle is good for one clear; the second attempt reports failure.
  EXPECT_FALSE(cpu.clearBreakpoint(inLoop));
  // With the breakpoint in the loop gone, the one left at kStart + 12 is not reached, and the run
  // ends after its 1000 instructions.
  ASSERT_TRUE(cpu.run(request(kStart + 12, 1), error));
  EXPECT_EQ(EmulatedCpu::Stop::Budget, cpu.lastStop());
}

// The name cpsr shows the three possible answers: refused on 64-bit ARM, a real register on
// Cortex-A, and a constant zero on Cortex-M.
TEST(SimTargetCpu, RegisterNamesPerFamilyWithFaultRegistersReadingZero) {
  Board board(BoardConfig::small());
  EmulatedCpu a64(board, "id3241");
  ASSERT_TRUE(a64.writeRegister("r5", 0x1122334455667788ull));
  EXPECT_EQ(0x1122334455667788ull, reg(a64, "X5"));
  ASSERT_TRUE(a64.writeRegister("SP", 0x00100740));
  EXPECT_EQ(0x00100740u, reg(a64, "sp"));
  uint64_t v = 1;
  EXPECT_FALSE(a64.readRegister("cpsr", v));  // no such register on 64-bit ARM
  EXPECT_FALSE(a64.writeRegister("nosuch", 1));

  EmulatedCpu arm(board, "id1841");
  // A value wider than the register is accepted and cut to its low 32 bits, not refused.
  ASSERT_TRUE(arm.writeRegister("r3", 0x1FFFFFFFFull));
  EXPECT_EQ(0xFFFFFFFFu, reg(arm, "R3"));  // 32-bit registers
  EXPECT_EQ(0u, reg(arm, "dfsr"));
  EXPECT_EQ(0u, reg(arm, "rcm_srs1"));
  EXPECT_NE(0u, reg(arm, "cpsr"));          // a real register: mode bits
  EXPECT_FALSE(arm.readRegister("msr", v));

  EmulatedCpu m(board, "id1825");
  ASSERT_TRUE(m.writeRegister("EPSR", 0x01000000));
  EXPECT_EQ(0x01000000u, reg(m, "epsr"));
  EXPECT_EQ(0u, reg(m, "cpsr"));            // in the fault list: reads 0

  BoardConfig config = BoardConfig::small();
  config.bigEndian = true;
  Board big(config);
  EmulatedCpu ppc(big, "PowerPC");
  EXPECT_EQ(0u, reg(ppc, "esr"));
  EXPECT_EQ(0u, reg(ppc, "RAM_VLE"));
  // A pseudo register gives the host a chosen value where the name would otherwise read zero. It
  // is set in one case and read in another, so the lookup ignores case.
  ppc.setPseudoRegister("ram_vle", 1);
  EXPECT_EQ(1u, reg(ppc, "RAM_VLE"));
  ppc.writeRegister("r31", 5);
  EXPECT_EQ(5u, reg(ppc, "R31"));
  EmulatedCpu arm12(board, "id1812");
  arm12.setPseudoRegister("ID", 0x00050000);
  EXPECT_EQ(0x00050000u, reg(arm12, "id"));
}

// The engine is accepted and ok() is true, so callers learn only from setBreakpoint() and run()
// that no program can be executed.
TEST(SimTargetCpu, BlackfinKeepsRegistersButItsRunsAreNotEmulated) {
  Board board(BoardConfig::small());
  EmulatedCpu cpu(board, "blackfin");
  EXPECT_TRUE(cpu.ok());
  ASSERT_TRUE(cpu.writeRegister("P5", 0x00100000));
  EXPECT_EQ(0x00100000u, reg(cpu, "p5"));
  // The same address and width are accepted on the Thumb cores, so the refusal comes from the
  // engine.
  EXPECT_EQ(-1, cpu.setBreakpoint(kStart, 16));
  std::string error;
  EXPECT_FALSE(cpu.run(request(kStart + 50), error));
  EXPECT_EQ("Blackfin runs are not emulated", error);
}

TEST(SimTargetCpu, RunFailureSwitchAnswersAnError) {
  Board board(BoardConfig::small());
  EmulatedCpu cpu(board, "id3241");
  const uint64_t finish = load(board, cpu, {simprog::a64_value1, simprog::a64_value1_size}, 32);
  // The given text comes back unchanged as the error of the next run.
  cpu.setRunFailure("Target is not halted");
  std::string error;
  EXPECT_FALSE(cpu.run(request(finish), error));
  EXPECT_EQ("Target is not halted", error);
  EXPECT_EQ(0u, reg(cpu, "x0"));  // nothing ran
  cpu.setRunFailure("");
  // The same request now succeeds without a new upload or breakpoint, so the refused run left both
  // in place.
  EXPECT_TRUE(cpu.run(request(finish), error));
  EXPECT_EQ(1u, reg(cpu, "x0"));
}

}  // namespace
