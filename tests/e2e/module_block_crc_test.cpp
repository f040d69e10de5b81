// The block_crc request through the built module against the simulated
// board: the agent path on every family and byte order the emulator runs
// gives zlib's CRC of the block and the host path's answer with exactly one
// agent run; the size, RAM, alignment and breakpoint conditions choose the
// path; a big-endian MIPS target followed by a little-endian one gets the
// right images; a failed run answers 0 with the host's error.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/agent_session.h"
#include "sim/module_loader.h"
#include "sim/service_host.h"

namespace {

constexpr uint64_t kTi = sim::AgentSession::kTi;
constexpr uint64_t kBi = 0x400003b22ull;
constexpr uint64_t kFlash = 0x08000000;  // the RPC-IF bank's window

// The bank's blocks, by the erase block regions the host answers from.
struct Block {
  int32_t offset;
  int32_t size;
};
const Block kBlocks[] = {
    {0x00000, 0x10000},  // 0: 64 KiB
    {0x10000, 2048},     // 1: the largest block computed on the host side
    {0x10800, 2049},     // 2: the smallest the agent computes; one byte after the last word
    {0x11004, 4099},     // 3: three bytes after the last word
    {0x12002, 4096},     // 4: starts on a halfword, not a word
    {0x00000, 0x40000},  // 5: 256 KiB
};

struct Reply {
  uint32_t crc = 0;
  std::string body;  // the reply's ascii body
  bool ok() const { return body.find("einfo:{ id:0x0 ") != std::string::npos; }
};

class ModuleBlockCrc : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(module.open()) << module.error(); }

  // A session for cpu on a board of the given byte order, with one bank in
  // the RPC-IF window holding noise.
  std::unique_ptr<sim::AgentSession> session(const std::string &cpu, bool big, int32_t deviceBits = 16) {
    sim::BoardConfig config = sim::BoardConfig::small();
    config.bigEndian = big;
    auto s = std::make_unique<sim::AgentSession>(sim::ServiceEntryPoints::fromModule(module), module.path(), config,
                                                 cpu);
    EXPECT_TRUE(s->open()) << s->error();
    sim::FlashBank &b = s->target().addBank(kBi, kTi, 0);
    b.baseAddress = kFlash;
    b.deviceBits = deviceBits;
    b.chipBits = deviceBits;
    for (int32_t i = 0; i < static_cast<int32_t>(std::size(kBlocks)); ++i)
      b.ebrs[i] = sim::FlashEbr{kBlocks[i].offset, i, 1, kBlocks[i].size, true, 512};
    uint8_t *bytes = s->board().rpcDevice()->data();
    uint32_t seed = 2024;
    for (size_t i = 0; i < 0x40000; ++i) {
      seed = seed * 1103515245u + 12345u;
      bytes[i] = static_cast<uint8_t>(seed >> 16);
    }
    return s;
  }

  static uint32_t zcrc(sim::AgentSession &s, int32_t block) {
    const uint8_t *bytes = s.board().rpcDevice()->data() + kBlocks[block].offset;
    return static_cast<uint32_t>(crc32(0L, bytes, static_cast<uInt>(kBlocks[block].size)));
  }

  static Reply blockCrc(sim::AgentSession &s, int32_t block, int32_t einfoSet = 1) {
    s.target().clearCalls();
    Reply r;
    auto reply = s.host().request(sim::flashreq::block_crc(kBi, block, einfoSet));
    EXPECT_NE(reply, nullptr);
    if (!reply) return r;
    r.crc = static_cast<uint32_t>(reply->readAsciiInt64("crc"));
    r.body.assign(reply->buffer.start + reply->headerSize, static_cast<size_t>(reply->bodySize));
    return r;
  }

  static size_t count(sim::AgentSession &s, const std::string &name) {
    size_t n = 0;
    for (const auto &c : s.target().calls()) n += c.name == name;
    return n;
  }

  sim::ModuleLoader module;
};

struct Target {
  const char *cpu;
  bool big;
  int32_t deviceBits;
};
// Every family and byte order the emulator runs.
const Target kEmulated[] = {
    {"id3241", false, 16},       // 64-bit ARM
    {"id1841", false, 16},       // 32-bit ARM with a CPSR, halfword agent
    {"id1825", false, 16},       // 32-bit ARM without one (subtype 7), halfword agent
    {"id1821", false, 8},        // subtype 9 on an 8-bit bank: byte agent
    {"mips32_24kc", true, 16},   // MIPS, big-endian
    {"mips32_24kc", false, 16},  // MIPS, little-endian
    {"PowerPC", true, 16},       // PowerPC, big-endian
    {"MCF5282", true, 16},       // ColdFire
};

TEST_F(ModuleBlockCrc, AgentPathEqualsZlibAndTheHostPathWithOneAgentRun) {
  for (const Target &t : kEmulated) {
    auto s = session(t.cpu, t.big, t.deviceBits);
    for (int32_t block : {0, 2, 3}) {
      const Reply agent = blockCrc(*s, block);
      EXPECT_EQ(zcrc(*s, block), agent.crc) << t.cpu << " big " << t.big << " block " << block;
      EXPECT_TRUE(agent.ok()) << agent.body;
      EXPECT_EQ(1u, count(*s, "target_run")) << t.cpu << " block " << block;
      // The table, then the image.
      EXPECT_EQ(2u, count(*s, "target_writearray32") + count(*s, "target_writearray16")) << t.cpu;
      // The host path: no RAM for the agent.
      s->flashTarget().ramBytes = 0;
      const Reply host = blockCrc(*s, block);
      EXPECT_EQ(agent.crc, host.crc) << t.cpu << " block " << block;
      EXPECT_TRUE(host.ok()) << host.body;
      EXPECT_EQ(0u, count(*s, "target_run")) << t.cpu;
      EXPECT_LT(0u, count(*s, "target_readarray8")) << t.cpu;
      s->flashTarget().ramBytes = static_cast<int32_t>(s->board().ramSize());
    }
    EXPECT_TRUE(s->board().violations().empty()) << t.cpu << " " << s->board().violations().describe();
    EXPECT_TRUE(s->target().violations().empty()) << t.cpu;
  }
}

TEST_F(ModuleBlockCrc, TwoThousandFortyEightBytesTakeTheHostPathAndOneMoreTheAgent) {
  for (const Target &t : {kEmulated[0], kEmulated[4]}) {
    auto s = session(t.cpu, t.big, t.deviceBits);
    EXPECT_EQ(zcrc(*s, 1), blockCrc(*s, 1).crc) << t.cpu;
    EXPECT_EQ(0u, count(*s, "target_run")) << t.cpu;
    EXPECT_EQ(1u, count(*s, "target_readarray8")) << t.cpu;
    EXPECT_EQ(1u, count(*s, "get_target_ram_bytes")) << t.cpu;  // the RAM is asked before the size
    EXPECT_EQ(zcrc(*s, 2), blockCrc(*s, 2).crc) << t.cpu;
    EXPECT_EQ(1u, count(*s, "target_run")) << t.cpu;
  }
}

TEST_F(ModuleBlockCrc, BigEndianMipsThenLittleEndianMipsGetTheirImages) {
  for (bool big : {true, false}) {
    auto s = session("mips32_24kc", big);
    EXPECT_EQ(zcrc(*s, 0), blockCrc(*s, 0).crc) << big;
    EXPECT_EQ(1u, count(*s, "is_big_endian")) << big;
    EXPECT_EQ(1u, count(*s, "target_run")) << big;
    EXPECT_TRUE(s->board().violations().empty()) << s->board().violations().describe();
  }
}

// The run writes the 1024-byte table after the image, so the RAM must hold
// the aligned image and the table: 144 + 1024 bytes for MIPS.
TEST_F(ModuleBlockCrc, RamForTheImageAndItsTableDecidesThePath) {
  auto s = session("mips32_24kc", true);
  const struct {
    int32_t ram;
    size_t runs;
  } cases[] = {{143, 0}, {144, 0}, {1167, 0}, {1168, 1}, {-1, 1}};  // -1: unsigned, all of it
  for (const auto &c : cases) {
    s->flashTarget().ramBytes = c.ram;
    EXPECT_EQ(zcrc(*s, 0), blockCrc(*s, 0).crc) << c.ram;
    EXPECT_EQ(c.runs, count(*s, "target_run")) << c.ram;
  }
}

TEST_F(ModuleBlockCrc, AFailedBreakpointProbeTakesTheHostPathWithoutAnError) {
  auto s = session("id3241", false);
  s->target().setFault("target_set_bp", sim::FlashCallFault::einfo(3, "no hardware breakpoint left"));
  const Reply r = blockCrc(*s, 0);
  EXPECT_EQ(zcrc(*s, 0), r.crc);
  EXPECT_TRUE(r.ok()) << r.body;  // the probe's error is not reported
  EXPECT_EQ(1u, count(*s, "target_set_bp"));
  EXPECT_EQ(0u, count(*s, "target_clear_bp"));  // nothing was set
  EXPECT_EQ(0u, count(*s, "target_run"));
  EXPECT_EQ(8u, count(*s, "target_readarray8"));  // 64 KiB in pieces of 8192
}

TEST_F(ModuleBlockCrc, ABlockOffTheAgentsLoadWidthTakesTheHostPath) {
  {
    auto mips = session("mips32_24kc", false);
    EXPECT_EQ(zcrc(*mips, 4), blockCrc(*mips, 4).crc);
    EXPECT_EQ(0u, count(*mips, "target_run"));
  }
  auto thumb = session("id1841", false);  // halfword loads: a halfword boundary will do
  EXPECT_EQ(zcrc(*thumb, 4), blockCrc(*thumb, 4).crc);
  EXPECT_EQ(1u, count(*thumb, "target_run"));
}

// A 32-bit agent's registers cannot hold a block that ends above 4 GiB.
TEST_F(ModuleBlockCrc, ABlockBeyondTheAgentsAddressSpaceTakesTheHostPath) {
  auto s = session("mips32_24kc", false);
  s->target().bank(kBi)->baseAddress = 0xFFFFF000;  // block 0 ends at 4 GiB + 60 KiB
  const Reply r = blockCrc(*s, 0);
  EXPECT_EQ(0u, count(*s, "target_run"));
  EXPECT_EQ(0u, count(*s, "target_set_bp"));
  EXPECT_EQ(1u, count(*s, "target_readarray8"));  // nothing is mapped there: the first read fails
  EXPECT_FALSE(r.ok()) << r.body;
}

TEST_F(ModuleBlockCrc, FamiliesWithoutAnAgentTakeTheHostPath) {
  for (const char *cpu : {"blackfin", "id1181", "ID3241"}) {  // Blackfin, major id 0x11, a name not known
    auto s = session(cpu, false);
    EXPECT_EQ(zcrc(*s, 0), blockCrc(*s, 0).crc) << cpu;
    EXPECT_EQ(0u, count(*s, "target_run")) << cpu;
    EXPECT_EQ(0u, count(*s, "get_target_ram_bytes")) << cpu;  // no agent: the RAM is not asked
  }
}

TEST_F(ModuleBlockCrc, AFailedRunAnswersZeroWithTheHostsError) {
  auto s = session("id3241", false);
  s->cpu().setRunFailure("Target is not halted");
  const Reply r = blockCrc(*s, 0);
  EXPECT_EQ(0u, r.crc);
  EXPECT_FALSE(r.ok()) << r.body;
  EXPECT_NE(std::string::npos, r.body.find("Target is not halted")) << r.body;
  EXPECT_EQ(1u, count(*s, "target_run"));
}

}  // namespace

namespace {

// What the block CRC asks, in order, around the runner's own calls: the
// classification, the size, then each condition only while the agent is
// still in play, the probe, the table, the byte order for the image, the
// run, the result.
TEST_F(ModuleBlockCrc, AsksOnlyWhatTheChosenPathNeedsInTheOrderOfItsConditions) {
  {
    auto s = session("mips32_24kc", true);
    blockCrc(*s, 0);
    std::vector<std::string> names;
    for (const auto &c : s->target().calls()) names.push_back(c.name);
    const std::vector<std::string> before = {"get_ti",          "get_cpu_string",       "f2_block_size",
                                             "get_target_ram_bytes", "f2_block_address", "get_agent_start_addr",
                                             "target_set_bp",   "target_clear_bp",      "target_writearray32",
                                             "is_big_endian"};
    ASSERT_GT(names.size(), before.size());
    EXPECT_EQ(before, std::vector<std::string>(names.begin(), names.begin() + static_cast<long>(before.size())));
    EXPECT_EQ("target_regread", names.back());
    EXPECT_EQ("r3", s->target().calls().back().field("regname"));
  }
  // A 32-bit ARM of subtype 9 asks the bank's width right after the
  // classification; ColdFire has one image and does not ask the byte order.
  {
    auto arm = session("id1821", false, 8);
    blockCrc(*arm, 0);
    ASSERT_GT(arm->target().calls().size(), 3u);
    EXPECT_EQ("get_device_bits", arm->target().calls()[2].name);
  }
  auto coldfire = session("MCF5282", true);
  EXPECT_EQ(zcrc(*coldfire, 0), blockCrc(*coldfire, 0).crc);
  EXPECT_EQ(0u, count(*coldfire, "is_big_endian"));
  EXPECT_EQ(0u, count(*coldfire, "get_device_bits"));
}

TEST_F(ModuleBlockCrc, WithoutErrorDetailsTheAgentAndHostPathsStillAnswer) {
  auto s = session("id1825", false);
  const Reply agent = blockCrc(*s, 3, 0);
  EXPECT_EQ(zcrc(*s, 3), agent.crc);
  EXPECT_EQ(1u, count(*s, "target_run"));
  s->flashTarget().ramBytes = 100;
  EXPECT_EQ(zcrc(*s, 3), blockCrc(*s, 3, 0).crc);
  EXPECT_EQ(0u, count(*s, "target_run"));
}

}  // namespace

namespace {

// Each call of one agent-path request failed in turn by the host: the
// request still gets its reply. A failure in a call that carries an error
// record ends the request with that error and CRC 0 (the host side's read:
// the running value), except the breakpoint probe's, which only sends the
// request to the host side; a failure the call cannot report leaves its
// result at the starting value and the request goes on.
TEST_F(ModuleBlockCrc, EachFailedCallStillGetsAReply) {
  const struct {
    const char *cpu;
    bool big;
    int32_t block;
  } cases[] = {{"id3241", false, 3}, {"mips32_24kc", false, 2}};  // MIPS: a 1-byte tail read on the host side
  for (const auto &c : cases) {
    size_t calls = 0;
    {
      auto s = session(c.cpu, c.big);
      blockCrc(*s, c.block);
      calls = s->target().calls().size();
    }
    ASSERT_GT(calls, 10u);
    for (size_t n = 1; n <= calls; ++n) {
      auto s = session(c.cpu, c.big);
      s->failNthCall(static_cast<int>(n), sim::FlashCallFault::einfo(7, "injected"));
      const Reply r = blockCrc(*s, c.block);
      ASSERT_FALSE(r.body.empty()) << c.cpu << " " << n;
      ASSERT_GE(s->target().calls().size(), n);
      const std::string name = s->target().calls()[n - 1].name;
      bool afterRun = false;  // the runner's pc read and the result read
      for (size_t i = 0; i + 1 < n; ++i) afterRun = afterRun || s->target().calls()[i].name == "target_run";
      if (name == "target_set_bp" && n < 10) {
        EXPECT_TRUE(r.ok()) << n << " " << r.body;  // the probe
        EXPECT_EQ(zcrc(*s, c.block), r.crc) << n;
      } else if (name == "target_writearray32" || name == "target_writearray16" || name == "target_run" ||
                 name == "target_regwrite" || name == "target_set_bp" || (name == "target_regread" && afterRun) ||
                 name == "target_readarray8") {
        EXPECT_FALSE(r.ok()) << c.cpu << " " << n << " " << name << " " << r.body;
        EXPECT_NE(std::string::npos, r.body.find("injected")) << c.cpu << " " << n << " " << name;
        EXPECT_EQ(0u, r.crc) << c.cpu << " " << n << " " << name;
      }
      EXPECT_TRUE(s->board().violations().empty()) << n << " " << s->board().violations().describe();
    }
  }
}

}  // namespace
