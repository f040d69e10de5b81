// copy_to_flash through the flash service: the simulated host sends the
// request to the module's entry points (linked into the test program), the
// driver's calls come back to the host, which answers them from the
// simulated board and runs the agents on the emulated CPU. What the agents
// programmed is read back through the flash window.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "services/flash/board_call_fixture.h"
#include "sim/agent_session.h"
#include "sim_tests/controller_scripts.h"
#include "support/noise_bytes.h"

namespace {

constexpr uint64_t kBi = 0x200002b40ull;
constexpr uint64_t kBuffer = 0x00104000;
constexpr uint64_t kSector = 0x40000;  // the small board's sectors
constexpr uint64_t kStackTop = 0x00100740;

struct Combination {
  const char *label;
  uint32_t controller;  // 0 RPC-IF, 1 look-up-table controller
  const char *cpu;
  bool crossedLanes;
  bool arm64;
};

const Combination kCombinations[] = {
    {"RPC-IF, 64-bit ARM", 0, "id3241,maj00000032,min00000041", false, true},
    {"RPC-IF, 64-bit ARM, crossed lanes", 0, "id3241,maj00000032,min00000041", true, true},
    {"RPC-IF, Thumb", 0, "id1841,maj00000018,min00000041", false, false},
    {"RPC-IF, Thumb, crossed lanes", 0, "id1841,maj00000018,min00000041", true, false},
    {"look-up-table, 64-bit ARM", 1, "id3240,maj00000032,min00000040", false, true},
    {"look-up-table, Thumb", 1, "id1836,maj00000018,min00000036", false, false},
};

std::string hex(uint64_t v) {
  char b[32];
  snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

uint64_t number(const std::string &field) { return field.empty() ? ~uint64_t{0} : std::stoull(field, nullptr, 16); }

// A session over the board with one bank behind the controller of the
// setup: its base, the arch info detection leaves (controller base and
// type), four sectors of 256 KiB.
class CopyToFlash {
 public:
  explicit CopyToFlash(const Combination &setup)
      : c(setup),
        s(boardcalls::linkedEntryPoints(), QVR_BINARY_DIR "/hyperflash.so", sim::BoardConfig::small(), setup.cpu) {
    bankBase = c.controller == 0 ? s.board().config().rpcFlashBase : s.board().config().lutcFlashBase;
    sim::FlashBank &b = s.target().addBank(kBi, sim::AgentSession::kTi, 0);
    b.baseAddress = bankBase;
    b.archInfo[0] = c.controller == 0 ? 0xEE200000 : 0x400A6000;
    b.archInfo[2] = c.controller;
    b.ebrs[0] = sim::FlashEbr{0, 0, 4, static_cast<int32_t>(kSector), true, 256};
    if (c.controller == 0) {
      s.board().rpcif()->setCrossedLanes(c.crossedLanes);
    } else {
      simtest::LutcScript{s.board()}.loadReadSequence();  // as the probe leaves it
    }
  }

  bool open() {
    if (!s.open()) return false;
    s.target().clearCalls();
    return true;
  }
  sim::FlashBank &bank() { return *s.target().bank(kBi); }
  sim::HyperFlashDevice &device() { return c.controller == 0 ? *s.board().rpcDevice() : *s.board().lutcDevice(); }

  // The reply's text: "einfo:{ id:0x.. str:... } ".
  std::string program(int32_t block, uint64_t bufStart, uint64_t bufEnd, uint64_t flashStart, int32_t einfoSet = 1) {
    auto reply = s.host().request(sim::flashreq::copy_to_flash(kBi, block, bufStart, bufEnd, flashStart, einfoSet));
    if (!reply) return "<no reply>";
    std::string out;
    for (int32_t i = 0; i < reply->bodySize; ++i) {
      const char ch = reply->buffer.start[reply->headerSize + i];
      if (ch == '\0') break;
      out.push_back(ch);
    }
    return out;
  }

  std::vector<uint8_t> flash(uint64_t address, size_t n) {
    std::vector<uint8_t> out(n);
    EXPECT_TRUE(s.board().readBlock(address, out.data(), n));
    return out;
  }
  std::vector<std::string> callNames() {
    std::vector<std::string> out;
    for (const sim::FlashHostCall &call : s.target().calls()) out.push_back(call.name);
    return out;
  }
  // regname=value/is_addr of every target_regwrite, in order.
  std::vector<std::string> registerWrites() {
    std::vector<std::string> out;
    for (const sim::FlashHostCall &call : s.target().calls()) {
      if (call.name != "target_regwrite") continue;
      out.push_back(call.field("regname") + "=" + hex(number(call.field("data"))) + "/" +
                    std::to_string(number(call.field("is_addr"))));
    }
    return out;
  }
  // address=data (bits) of every target_write, in order.
  std::vector<std::string> targetWrites() {
    std::vector<std::string> out;
    for (const sim::FlashHostCall &call : s.target().calls()) {
      if (call.name != "target_write") continue;
      out.push_back(hex(number(call.field("address"))) + "=" + hex(number(call.field("data"))) + "/" +
                    std::to_string(number(call.field("bits"))));
    }
    return out;
  }
  void expectNoViolations() {
    EXPECT_TRUE(s.board().violations().empty()) << s.board().violations().describe();
    EXPECT_TRUE(s.target().violations().empty()) << s.target().violations().front();
  }

  const Combination &c;
  sim::AgentSession s;
  uint64_t bankBase = 0;
};

// A reply to a request that asked for error details and had none, and one
// to a request that did not ask.
const std::string kSuccess = "einfo:{ id:0x0 str:\"\"  } ";
const std::string kNoError = "einfo:{ id:0x0 str:null  } ";
std::string einfo(const char *id, const std::string &text) {
  return std::string("einfo:{ id:") + id + " str:\"" + text + "\"  } ";
}

// Random data in target RAM, programmed into block 2 (erased) at 0x300 into
// it: byte-identical through the flash window, the rest of the sector
// erased, the registers and stack words the Part's templates give, no
// violation.
TEST(CopyToFlash, ProgramsRandomDataByteIdenticalOnEveryControllerAndInstructionSet) {
  for (const Combination &setup : kCombinations) {
    SCOPED_TRACE(setup.label);
    CopyToFlash t(setup);
    ASSERT_TRUE(t.open()) << t.s.error();
    const std::vector<uint8_t> data = testsupport::noiseBytes(0xC00, 1234 + setup.controller);
    ASSERT_TRUE(t.s.board().writeBlock(kBuffer, data.data(), data.size()));
    const uint64_t blockAddress = t.bankBase + 2 * kSector, flashStart = blockAddress + 0x300;
    EXPECT_EQ(kSuccess, t.program(2, kBuffer, kBuffer + data.size(), flashStart));
    EXPECT_EQ(data, t.flash(flashStart, data.size()));
    EXPECT_EQ(std::vector<uint8_t>(0x300, 0xFF), t.flash(blockAddress, 0x300));
    const size_t after = kSector - 0x300 - data.size();
    EXPECT_EQ(std::vector<uint8_t>(after, 0xFF), t.flash(flashStart + data.size(), after));
    EXPECT_EQ(std::vector<uint8_t>(kSector, 0xFF), t.flash(t.bankBase + kSector, kSector));
    EXPECT_EQ(12u, t.device().programs().size());

    const bool rpc = setup.controller == 0;
    const uint64_t r1 = rpc ? flashStart - t.bankBase : flashStart;
    const uint64_t block = rpc ? 2 * kSector : blockAddress;
    const std::string base = rpc ? "0xee200000" : "0x400a6000";
    std::vector<std::string> expected = {"r0=" + base + "/1", "r1=" + hex(r1) + "/1", "r2=" + hex(kBuffer) + "/1",
                                         "r3=0xc00/0"};
    if (setup.arm64) {
      expected.push_back("r4=" + hex(block) + "/1");
      expected.push_back("r5=0x80/0");
    }
    expected.push_back("sp=" + hex(kStackTop) + "/1");
    std::vector<std::string> writes = t.registerWrites();
    // The runner's own CPSR or EPSR writes for the Thumb agents are not the
    // agent's registers.
    std::erase_if(writes, [](const std::string &w) { return w.rfind("CPSR", 0) == 0 || w.rfind("EPSR", 0) == 0; });
    EXPECT_EQ(expected, writes);
    // The Thumb agents' fifth and sixth arguments, 32 bits each at the stack
    // top, before the run; the controller's own register writes follow.
    std::vector<std::string> stackWrites;
    for (const std::string &w : t.targetWrites()) {
      if (w.rfind(hex(kStackTop), 0) == 0 || w.rfind(hex(kStackTop + 4), 0) == 0) stackWrites.push_back(w);
    }
    if (setup.arm64) {
      EXPECT_TRUE(stackWrites.empty());
    } else {
      EXPECT_EQ((std::vector<std::string>{hex(kStackTop) + "=" + hex(block) + "/32", hex(kStackTop + 4) + "=0x80/32"}),
                stackWrites);
    }
    if (rpc) {
      EXPECT_FALSE(t.s.board().rpcif()->manualMode());  // exit ran
      EXPECT_EQ(1, t.s.board().rpcif()->cacheFlushes());
    }
    t.expectNoViolations();
  }
}

// The host's round trips of one copy_to_flash do not grow with the length:
// for the RPC-IF and a 64-bit ARM agent, the lock check's arch info, ti, the
// bank base, arch info, block offset, block size, agent start, the CPU
// string, four accesses to enter manual mode, the run (agent start, CPU
// string, upload, breakpoint, seven registers, run, breakpoint cleared, pc)
// and four to leave it: 30.
TEST(CopyToFlash, RoundTripsDoNotGrowWithTheLength) {
  const std::vector<std::string> expected = {
      "get_arch_info", "get_ti", "get_base_address", "get_arch_info", "f2_block_offset", "f2_block_size",
      "get_agent_start_addr", "get_cpu_string",
      "target_read", "target_write", "target_read", "target_write",
      "get_agent_start_addr", "get_cpu_string", "target_writearray32", "target_set_bp",
      "target_regwrite", "target_regwrite", "target_regwrite", "target_regwrite", "target_regwrite",
      "target_regwrite", "target_regwrite", "target_run", "target_clear_bp", "target_regread",
      "target_read", "target_write", "target_read", "target_write"};
  for (size_t length : {size_t{4}, size_t{0x400}, size_t{0x10000}}) {
    SCOPED_TRACE(length);
    CopyToFlash t(kCombinations[0]);
    ASSERT_TRUE(t.open()) << t.s.error();
    const std::vector<uint8_t> data = testsupport::noiseBytes(length, 7);
    ASSERT_TRUE(t.s.board().writeBlock(kBuffer, data.data(), data.size()));
    EXPECT_EQ(kSuccess, t.program(1, kBuffer, kBuffer + length, t.bankBase + kSector));
    EXPECT_EQ(expected, t.callNames());
    EXPECT_EQ(data, t.flash(t.bankBase + kSector, length));
    t.expectNoViolations();
  }
}

// Refusals: status 4 and their texts, nothing sent to the target, nothing
// written to the device.
TEST(CopyToFlash, RefusedRequestsWriteNothing) {
  const uint64_t base = 0x08000000;
  const struct {
    int32_t block;
    uint64_t bufStart, bufEnd, flashStart;
    std::string reply;
  } cases[] = {
      {1, kBuffer, kBuffer + 0x100, base + kSector + 0x80,
       einfo("0x4", "The flash programming address is not aligned to the start of the buffer")},
      {1, kBuffer, kBuffer + 0x102, base + kSector,
       einfo("0x4", "The flash program buffer is not a multiple of 32 bits")},
      {1, kBuffer + 0x100, kBuffer, base + kSector,
       einfo("0x4", "The flash program buffer ends before it starts (0x00104000 < 0x00104100)")},
      {1, kBuffer, kBuffer + 0x100, 0x07FFFF00,
       einfo("0x4", "The flash programming address 0x07ffff00 lies below the bank base 0x08000000")},
      {1, kBuffer, kBuffer + kSector + 0x100, base + kSector,
       einfo("0x4",
             "The flash programming range 0x08040000 to 0x08080100 leaves block 1 (0x08040000 to 0x08080000)")},
      {1, kBuffer, kBuffer + 0x100, base + 2 * kSector,
       einfo("0x4",
             "The flash programming range 0x08080000 to 0x08080100 leaves block 1 (0x08040000 to 0x08080000)")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reply);
    CopyToFlash t(kCombinations[0]);
    ASSERT_TRUE(t.open()) << t.s.error();
    EXPECT_EQ(c.reply, t.program(c.block, c.bufStart, c.bufEnd, c.flashStart));
    for (const std::string &name : t.callNames()) EXPECT_EQ(std::string::npos, name.find("target_")) << name;
    EXPECT_TRUE(t.device().programs().empty());
    EXPECT_TRUE(t.s.board().rpcif()->transfers().empty());
    // Without a record the refusal is silent, and still nothing is written.
    EXPECT_EQ(kNoError, t.program(c.block, c.bufStart, c.bufEnd, c.flashStart, 0));
    EXPECT_TRUE(t.device().programs().empty());
    t.expectNoViolations();
  }
}

// An unknown controller type answers status -1 and programs nothing (a
// success with nothing programmed would hide it).
TEST(CopyToFlash, UnknownControllerTypeIsAnError) {
  CopyToFlash t(kCombinations[0]);
  t.bank().archInfo[2] = 2;
  ASSERT_TRUE(t.open()) << t.s.error();
  EXPECT_EQ(einfo("0xffffffff", "Unknown flash controller type 2"),
            t.program(1, kBuffer, kBuffer + 0x100, t.bankBase + kSector));
  for (const std::string &name : t.callNames()) {
    EXPECT_EQ(std::string::npos, name.find("target_")) << name;
  }
  EXPECT_TRUE(t.device().programs().empty());
}

// A page that never completes: the run ends at its time limit inside the
// agent, and the stall text names the page's flash address (its offset from
// the bank base for the RPC-IF agents); manual mode is left all the same.
TEST(CopyToFlash, PageThatNeverCompletesGivesTheStallTextWithItsAddress) {
  for (const Combination &setup : kCombinations) {
    SCOPED_TRACE(setup.label);
    CopyToFlash t(setup);
    ASSERT_TRUE(t.open()) << t.s.error();
    t.s.cpu().setInstructionsPerMs(2);  // a short budget for the runner's 20 s
    t.device().setBusyReads(-1);
    const uint64_t flashStart = t.bankBase + 3 * kSector + 0x200;
    const std::string reply = t.program(3, kBuffer, kBuffer + 0x400, flashStart);
    const uint64_t address = setup.controller == 0 ? flashStart - t.bankBase : flashStart;
    char text[64];
    snprintf(text, sizeof text, "The target agent stalled at flash address 0x%.8llx",
             static_cast<unsigned long long>(address));
    EXPECT_EQ(einfo("0xffffffff", text), reply);
    EXPECT_EQ(1u, t.device().programs().size());
    if (setup.controller == 0) {
      EXPECT_FALSE(t.s.board().rpcif()->manualMode());
    }
    t.expectNoViolations();
  }
}

// Each call to the host failing in turn (an einfo error where the call has
// a record, nothing but the error otherwise): the request still gets its
// reply, a failure the driver could see is reported, the flash holds either
// nothing new or the data, and the RPC-IF is not left in manual mode by a
// failure before its exit.
TEST(CopyToFlash, EachFailedHostCallEndsWithAReplyAndNoCorruptFlash) {
  for (const Combination &setup : {kCombinations[0], kCombinations[5]}) {
    SCOPED_TRACE(setup.label);
    const std::vector<uint8_t> data = testsupport::noiseBytes(0x200, 99);
    int n = 1;
    for (; n < 64; ++n) {
      SCOPED_TRACE(n);
      CopyToFlash t(setup);
      ASSERT_TRUE(t.open()) << t.s.error();
      ASSERT_TRUE(t.s.board().writeBlock(kBuffer, data.data(), data.size()));
      t.s.cpu().setInstructionsPerMs(20);
      const uint64_t flashStart = t.bankBase + kSector;
      t.s.failNthCall(n, sim::FlashCallFault::einfo(7, "injected"));
      const std::string reply = t.program(1, kBuffer, kBuffer + data.size(), flashStart);
      const int seen = t.s.callsSeen();
      t.s.failNthCall(0, sim::FlashCallFault());
      ASSERT_NE("<no reply>", reply);
      if (seen < n) break;  // the request made fewer calls: nothing failed
      const std::vector<uint8_t> back = t.flash(flashStart, data.size());
      EXPECT_TRUE(back == data || back == std::vector<uint8_t>(data.size(), 0xFF)) << reply;
      EXPECT_EQ(std::vector<uint8_t>(kSector - data.size(), 0xFF), t.flash(flashStart + data.size(),
                                                                              kSector - data.size()));
      // A failure of a call made with a record is in the reply (the
      // controller's enter and exit accesses report nothing).
      const sim::FlashHostCall &failed = t.s.target().calls()[static_cast<size_t>(n - 1)];
      const std::string name = failed.name;
      if (failed.field("einfo_set") == "0x1") {
        EXPECT_NE(kSuccess, reply) << name;
      }
      if (setup.controller == 0 && t.s.board().rpcif()->manualMode()) {
        EXPECT_EQ(0u, name.rfind("target_", 0)) << name;  // only a failed exit access leaves it on
      }
      EXPECT_TRUE(t.s.board().violations().empty()) << t.s.board().violations().describe();
    }
    EXPECT_LT(n, 64);
    EXPECT_GT(n, 20);
  }
}

}  // namespace
