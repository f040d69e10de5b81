// The agent runner against the simulated host with the emulated CPU: small
// agents assembled at build time are uploaded, prepared for, run and judged
// through the module's calls to the host, every one crossing the in-process
// link.
#include "services/flash/agent_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "flash_test_agents.h"
#include "services/flash/agent_fixture.h"
#include "services/flash/cpu_family.h"

namespace {

using agenttest::AgentTest;
using agenttest::kTi;
using hostcalls::hex;

constexpr uint64_t kRam = 0x00100000;      // BoardConfig::small()'s RAM
constexpr uint64_t kHighRam = 0x30000000;  // RAM above 0x20000000
constexpr const char *kExceptionText = "The target agent encountered a hardware exception";

const std::vector<std::string> kArmFaultRegisters = {
    "sctlr", "cpsr",  "spsr_fiq", "spsr_svc", "spsr_abt", "spsr_irq", "spsr_und", "dfsr", "dfar", "ifsr",
    "ifar",  "dfsr",  "dfar",     "adfsr",    "aifsr",    "control",  "ipsr",     "epsr", "cfsr", "mmfsr",
    "mmar",  "bfsr",  "bfar",     "ufsr",     "hfsr",     "afsr",     "vtor",     "rcm_srs0", "rcm_srs1"};
const std::vector<std::string> kPpcFaultRegisters = {"msr",  "esr", "srr0", "srr1", "csrr0", "csrr1",
                                                     "ivpr", "dear", "dbsr", "tsr", "mcsr",  "mcar"};

AgentRegister row(const char *name, uint64_t value, bool isAddr = false) {
  AgentRegister r;
  std::memset(&r, 0, sizeof r);
  std::strncpy(r.name, name, sizeof r.name);
  r.value = value;
  r.is_addr = isAddr ? 1 : 0;
  return r;
}

AgentRun runRecord(int32_t size, int32_t timeoutMs = 0) {
  AgentRun run;
  std::memset(&run, 0, sizeof run);
  run.agent_size = size;
  run.safe_length = size;
  run.timeout_ms = timeoutMs;
  return run;
}

DriverError cleanRecord() {
  DriverError e;
  std::memset(&e, 0, sizeof e);
  return e;
}

sim::BoardConfig boardAt(uint64_t ramBase) {
  sim::BoardConfig config = sim::BoardConfig::small();
  config.ramBase = ramBase;
  return config;
}

class AgentRunner : public AgentTest {
 protected:
  void TearDown() override {
    if (session) {
      EXPECT_EQ(cpu().breakpointCount(), 0u) << "a breakpoint was left set";
      EXPECT_TRUE(board().violations().empty());
      if (!allowHostViolations) {
        for (const std::string &v : target().violations()) ADD_FAILURE() << v;
      }
    }
    AgentTest::TearDown();
  }

  // Set by a test whose injected faults make the host note violations.
  bool allowHostViolations = false;

  // The call made just before the first call of the given name.
  std::string callBefore(const std::string &name) {
    const std::vector<sim::FlashHostCall> &calls = target().calls();
    for (size_t i = 1; i < calls.size(); ++i)
      if (calls[i].name == name) return calls[i - 1].name + " " + calls[i - 1].field("regname");
    return "(none)";
  }

  // Runs a 16-bit agent with r0 and r1 loaded.
  void runThumb(const uint8_t *image, AgentRun &run, DriverError *e, const char *stall = nullptr) {
    const AgentRegister rows[] = {row("r0", 0x1111, true), row("r1", 0x2222)};
    run_agent(kTi, image, &run, 16, rows, 2, stall, e);
  }

  // What the host saw of the upload, the breakpoint and the run.
  std::string field(const std::string &call, const std::string &name, size_t index = 0) {
    const std::vector<sim::FlashHostCall> calls = callsOf(call);
    return index < calls.size() ? calls[index].field(name) : "(no " + call + ")";
  }
  std::string agentField(const std::string &name) {
    const std::string agent = field("target_run", "agent");
    const size_t at = agent.find(name + ":");
    if (at == std::string::npos) return "(no " + name + ")";
    const size_t begin = at + name.size() + 1;
    return agent.substr(begin, agent.find_first_of(" }", begin) - begin);
  }
  // The register names written, in order.
  std::vector<std::string> registersWritten() {
    std::vector<std::string> out;
    for (const sim::FlashHostCall &c : callsOf("target_regwrite")) out.push_back(c.field("regname"));
    return out;
  }
  // The names of the calls after the first call of the given name.
  std::vector<std::string> callsAfter(const std::string &name) {
    const std::vector<std::string> all = callNames();
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i] == name) return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(i) + 1, all.end());
    return {};
  }
};

TEST_F(AgentRunner, ThumbAgentIsUploadedAsHalfwordsRunInThumbSupervisorModeAndFinishes) {
  start("ARM920T");
  ASSERT_TRUE(cpu().writeRegister("cpsr", 0x600001D3));
  AgentRun run = runRecord(1268);
  DriverError e = cleanRecord();
  runThumb(testagent::thumb_done, run, &e);
  EXPECT_EQ(e.status, 0) << e.text;
  EXPECT_STREQ(e.text, "");

  // 634 halfwords at the agent start, as instructions in one block.
  EXPECT_EQ(field("target_writearray16", "address"), hex(kRam));
  EXPECT_EQ(field("target_writearray16", "data").rfind("{634:", 0), 0u);
  EXPECT_EQ(field("target_writearray16", "instructions"), "0x1");
  EXPECT_EQ(field("target_writearray16", "blockwrite"), "0x1");
  EXPECT_EQ(field("target_writearray16", "einfo_set"), "0x1");
  EXPECT_TRUE(callsOf("target_writearray32").empty());
  // The breakpoint at start + 1266, 16 bits wide.
  EXPECT_EQ(field("target_set_bp", "address"), hex(kRam + 1266));
  EXPECT_EQ(field("target_set_bp", "bits"), "0x10");
  // The CPSR: read, run with supervisor mode and the Thumb bit, written back
  // at once after the run.
  EXPECT_EQ(registersRead().front(), "CPSR");
  const std::vector<sim::FlashHostCall> writes = callsOf("target_regwrite");
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0].field("regname"), "CPSR");
  EXPECT_EQ(writes[0].field("data"), "0x600001f3");
  EXPECT_EQ(writes[0].field("is_addr"), "0x0");
  EXPECT_EQ(writes[1].field("regname"), "r0");
  EXPECT_EQ(writes[1].field("is_addr"), "0x1");
  EXPECT_EQ(writes[2].field("regname"), "r1");
  EXPECT_EQ(writes[2].field("is_addr"), "0x0");
  EXPECT_EQ(writes[3].field("regname"), "CPSR");
  EXPECT_EQ(writes[3].field("data"), "0x600001d3");
  EXPECT_EQ(writes[3].field("einfo_set"), "0x0");
  EXPECT_EQ(callsAfter("target_run"),
            (std::vector<std::string>{"target_regwrite", "target_clear_bp", "target_regread"}));
  EXPECT_EQ(registersRead().back(), "pc");
  EXPECT_EQ(reg("cpsr"), 0x600001D3u);
  // The run record, filled in and sent; time-out 0 goes as 20000.
  EXPECT_EQ(run.start_addr, kRam);
  EXPECT_EQ(run.finish_addr, kRam + 1266);
  EXPECT_EQ(run.timeout_ms, 20000);
  EXPECT_EQ(agentField("start_addr"), hex(kRam));
  EXPECT_EQ(agentField("finish_addr"), hex(kRam + 1266));
  EXPECT_EQ(agentField("agent_size"), hex(1268));
  EXPECT_EQ(agentField("safe_length"), hex(1268));
  EXPECT_EQ(agentField("timeout_ms"), hex(20000));
  // The agent ran with its registers, to its breakpoint.
  EXPECT_EQ(cpu().lastStop(), sim::EmulatedCpu::Stop::Breakpoint);
  EXPECT_EQ(reg("r2"), 0x3333u);
  EXPECT_EQ(reg("pc"), kRam + 1266);
}

TEST_F(AgentRunner, A64AgentIsUploadedAsWordsAndLoadsAtMost32Registers) {
  start("id3200");
  AgentRun run = runRecord(60, 1000);
  // 33 rows: x0 = 1, 2, ..., 32, then one more that must not be loaded.
  std::vector<AgentRegister> rows;
  for (int i = 1; i <= 33; ++i) rows.push_back(row("x0", static_cast<uint64_t>(i)));
  ASSERT_TRUE(cpu().writeRegister("x1", 100));
  DriverError e = cleanRecord();
  run_agent(kTi, testagent::a64_done, &run, 32, rows.data(), rows.size(), nullptr, &e);
  EXPECT_EQ(e.status, 0) << e.text;
  EXPECT_EQ(field("target_writearray32", "address"), hex(kRam));
  EXPECT_EQ(field("target_writearray32", "data").rfind("{15:", 0), 0u);
  EXPECT_TRUE(callsOf("target_writearray16").empty());
  EXPECT_EQ(field("target_set_bp", "address"), hex(kRam + 56));
  EXPECT_EQ(field("target_set_bp", "bits"), "0x20");
  EXPECT_EQ(registersWritten(), std::vector<std::string>(32, "x0"));  // no CPSR on 64-bit ARM
  EXPECT_EQ(field("target_regwrite", "data", 31), hex(32));
  EXPECT_EQ(run.timeout_ms, 1000);  // a time-out of its own stays
  EXPECT_EQ(agentField("timeout_ms"), hex(1000));
  EXPECT_EQ(reg("x2"), 132u);
  EXPECT_EQ(reg("pc"), kRam + 56);
}

TEST_F(AgentRunner, AnEmptyNameEndsTheRegisterList) {
  start("id3200");
  AgentRun run = runRecord(60);
  const AgentRegister rows[] = {row("x0", 5), row("", 0), row("x1", 7)};
  // A name of 16 characters with no NUL goes as those 16 characters.
  AgentRegister unterminated = row("", 0);
  std::memset(unterminated.name, 'q', sizeof unterminated.name);
  DriverError e = cleanRecord();
  run_agent(kTi, testagent::a64_done, &run, 32, rows, 3, nullptr, &e);
  EXPECT_EQ(e.status, 0) << e.text;
  EXPECT_EQ(registersWritten(), std::vector<std::string>{"x0"});
  target().clearCalls();
  run = runRecord(60);
  run_agent(kTi, testagent::a64_done, &run, 32, &unterminated, 1, nullptr, &e);
  EXPECT_EQ(registersWritten(), std::vector<std::string>{std::string(16, 'q')});
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(std::string(e.text), "no register " + std::string(16, 'q'));
}

// Subtypes 7 and 10 run Thumb code by EPSR's Thumb bit and have no CPSR;
// subtype 7 also counts a halt up to 16 bytes past the finish point as
// finished, at or above 0x20000000.
TEST_F(AgentRunner, CoresWithoutACpsrRunByEpsrAndSubtype7HasAWiderFinishWindow) {
  struct Case {
    const char *cpu;
    uint64_t ram;
    const uint8_t *image;
    size_t imageSize;
    const char *text;  // "" for success
  } cases[] = {
      {"id1825", kHighRam, testagent::thumb_beyond8, testagent::thumb_beyond8_size, ""},
      {"id1825", kHighRam, testagent::thumb_beyond16, testagent::thumb_beyond16_size, kExceptionText},
      {"id1825", kRam, testagent::thumb_beyond8, testagent::thumb_beyond8_size, kExceptionText},
      {"id1836", kHighRam, testagent::thumb_beyond8, testagent::thumb_beyond8_size, kExceptionText},
      {"id1825", kHighRam, testagent::thumb_done, testagent::thumb_done_size, ""},
      {"id1836", kRam, testagent::thumb_done, testagent::thumb_done_size, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.cpu) + " at " + hex(c.ram) + ", " + std::to_string(c.imageSize) + " bytes");
    start(c.cpu, boardAt(c.ram));
    // The whole program, with whatever lies past its image, is in RAM first.
    ASSERT_TRUE(board().writeBlock(c.ram, c.image, c.imageSize));
    const int32_t size = c.image == testagent::thumb_done ? 1268 : 32;
    AgentRun run = runRecord(size, 5);
    DriverError e = cleanRecord();
    runThumb(c.image, run, &e);
    EXPECT_STREQ(e.text, c.text);
    EXPECT_EQ(e.status, *c.text ? -1 : 0);
    EXPECT_EQ(registersWritten(), (std::vector<std::string>{"r0", "r1", "EPSR"}));
    EXPECT_EQ(field("target_regwrite", "data", 2), hex(0x01000000));
    for (const std::string &name : registersRead()) EXPECT_NE(name, "CPSR");
    EXPECT_EQ(callBefore("target_run"), "target_regwrite EPSR");
    if (c.image != testagent::thumb_done) {
      // The CPU stopped at its budget, in the loop past the finish point.
      EXPECT_EQ(cpu().lastStop(), sim::EmulatedCpu::Stop::Budget);
      EXPECT_EQ(reg("pc"), c.ram + 30 + (c.image == testagent::thumb_beyond8 ? 8 : 16));
    }
  }
}

TEST_F(AgentRunner, AHaltInsideTheAgentIsAStallNamingTheStallRegister) {
  for (const char *stall : {"r1", static_cast<const char *>(nullptr)}) {
    SCOPED_TRACE(stall ? stall : "no stall register");
    start("ARM920T");
    ASSERT_TRUE(cpu().writeRegister("cpsr", 0x600001D3));
    AgentRun run = runRecord(64, 5);
    DriverError e = cleanRecord();
    runThumb(testagent::thumb_stall, run, &e, stall);
    EXPECT_EQ(e.status, -1);
    EXPECT_STREQ(e.text, stall ? "The target agent stalled at flash address 0x08001234" : "The target agent stalled");
    EXPECT_EQ(cpu().lastStop(), sim::EmulatedCpu::Stop::Budget);
    EXPECT_EQ(reg("pc"), kRam + 16);
    EXPECT_EQ(reg("cpsr"), 0x600001D3u);
    // pc, the stall register, then the fault dump.
    std::vector<std::string> reads = {"CPSR", "pc"};
    if (stall) reads.push_back("r1");
    reads.insert(reads.end(), kArmFaultRegisters.begin(), kArmFaultRegisters.end());
    EXPECT_EQ(registersRead(), reads);
  }
}

TEST_F(AgentRunner, AFaultIsAHardwareExceptionFollowedByTheFaultDump) {
  struct Case {
    const char *cpu;
    const uint8_t *image;
    int32_t size;
    uint32_t bits;
    std::vector<std::string> dump;
  } cases[] = {
      {"ARM920T", testagent::thumb_fault, 16, 16, kArmFaultRegisters},  // pc 0x10, below the agent
      {"id1825", testagent::thumb_fault, 16, 16, kArmFaultRegisters},   // pc 0xEFFFFFFE, above it
      {"id3200", testagent::a64_fault, 16, 32, {}},                     // 64-bit ARM has no fault list
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cpu);
    start(c.cpu);
    AgentRun run = runRecord(c.size, 5);
    DriverError e = cleanRecord();
    run_agent(kTi, c.image, &run, c.bits, nullptr, 0, "r1", &e);
    EXPECT_EQ(e.status, -1);
    EXPECT_STREQ(e.text, kExceptionText);
    EXPECT_EQ(cpu().lastStop(), sim::EmulatedCpu::Stop::Fault);
    EXPECT_EQ(reg("pc"), cpu().faultVector());
    const std::vector<std::string> reads = registersRead();
    const std::vector<std::string> after(std::find(reads.begin(), reads.end(), "pc") + 1, reads.end());
    EXPECT_EQ(after, c.dump);  // the stall register is not read
  }
}

TEST_F(AgentRunner, TheFaultDumpReadsTheRegistersOfTheFamily) {
  struct Case {
    const char *cpu;
    uint64_t ramVle;
    std::vector<std::string> registers;
  } cases[] = {
      {"PowerPC", 0, kPpcFaultRegisters}, {"PowerPC", 1, kPpcFaultRegisters}, {"id1080", 0, kPpcFaultRegisters},
      {"id1841", 0, kArmFaultRegisters},  {"id1825", 0, kArmFaultRegisters},  {"mips32", 0, {}},
      {"id3200", 0, {}},                  {"Blackfin", 0, {}},                {"coldfire", 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cpu);
    start(c.cpu, c.cpu[0] == 'P' || c.cpu == std::string("id1080") || c.cpu == std::string("coldfire")
                     ? [] {
                         sim::BoardConfig b = sim::BoardConfig::small();
                         b.bigEndian = true;
                         return b;
                       }()
                     : sim::BoardConfig::small());
    cpu().setPseudoRegister("RAM_VLE", c.ramVle);
    dump_fault_registers(kTi);
    std::vector<std::string> reads = registersRead();
    if (!reads.empty() && reads.front() == "RAM_VLE") reads.erase(reads.begin());
    EXPECT_EQ(reads, c.registers);
    for (const sim::FlashHostCall &call : callsOf("target_regread")) EXPECT_EQ(call.field("einfo_set"), "0x0");
  }
}

// What the runner prepares follows the classification: the CPSR for 32-bit
// ARM with one, EPSR for subtypes 7 and 10, P5 for Blackfin, nothing for the
// others. A register CPU halted at the finish point answers for every
// family alike.
TEST_F(AgentRunner, ThePreparationOfTheCpuFollowsItsClassification) {
  const std::vector<std::string> cpsr = {"CPSR", "r0", "r1", "CPSR"}, epsr = {"r0", "r1", "EPSR"},
                                 p5 = {"r0", "r1", "P5"}, plain = {"r0", "r1"};
  struct Case {
    const char *cpu;
    uint64_t id;
    std::vector<std::string> writes;
  } cases[] = {
      {"ARM920T", 0, cpsr},   {"ARM7TDMI-S", 0, cpsr}, {"thumb", 0, cpsr},    {"id1841", 0, cpsr},
      {"id1802", 0, cpsr},    {"id1812", 0x50000, cpsr}, {"id1821", 0, cpsr}, {"id182D", 0, cpsr},
      {"id1825", 0, epsr},    {"id1836", 0, epsr},     {"id1844", 0, epsr},   {"id1831", 0, plain},
      {"id1843", 0, plain},   {"Blackfin", 0, p5},     {"id2400", 0, p5},     {"PowerPC", 0, plain},
      {"id1080", 0, plain},   {"mips32", 0, plain},    {"id0A02", 0, plain},  {"MCF5282", 0, plain},
      {"id1100", 0, plain},   {"id3200", 0, plain},    {"cortex-a57", 0, plain},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cpu);
    start(c.cpu);
    hostcalls::RegisterCpu regs;
    regs.registers = {{"pc", kRam + 1266}, {"CPSR", 0x600001D3}, {"EPSR", 0}, {"P5", 0},
                      {"r0", 0},           {"r1", 0},           {"ID", c.id}, {"RAM_VLE", 0}};
    session->flashTarget().cpu = &regs;
    AgentRun run = runRecord(1268);
    DriverError e = cleanRecord();
    runThumb(testagent::thumb_done, run, &e);
    session->flashTarget().cpu = &cpu();
    EXPECT_EQ(e.status, 0) << e.text;
    EXPECT_EQ(registersWritten(), c.writes);
    EXPECT_EQ(regs.registers["CPSR"], 0x600001D3u);
    EXPECT_TRUE(regs.breakpoints.empty());
    EXPECT_EQ(regs.runs.size(), 1u);
  }
}

// Where the CPU stopped decides: the finish point (by the low 32 bits),
// inside the agent, or outside it. A register CPU stops where it is told.
TEST_F(AgentRunner, TheHaltIsJudgedByPc) {
  constexpr uint64_t finish = kRam + 1266;
  const char *stalled = "The target agent stalled at flash address 0x23456789";
  struct Case {
    uint64_t pc;
    int32_t status;
    const char *text;
  } cases[] = {
      {finish, 0, ""},
      {finish | 0x700000000ull, 0, ""},  // the high word is not compared
      {kRam, -1, stalled},
      {kRam + 16, -1, stalled},
      {finish - 2, -1, stalled},
      {0, -1, kExceptionText},
      {kRam - 2, -1, kExceptionText},
      {finish + 2, -1, kExceptionText},
      {finish + 8, -1, kExceptionText},  // the wider window is subtype 7's only
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(hex(c.pc));
    start("ARM920T");
    hostcalls::RegisterCpu regs;
    regs.registers = {{"pc", c.pc}, {"CPSR", 0x600001D3}, {"r0", 0}, {"r1", 0}, {"r5", 0x123456789ull}};
    session->flashTarget().cpu = &regs;
    AgentRun run = runRecord(1268);
    DriverError e = cleanRecord();
    runThumb(testagent::thumb_done, run, &e, "r5");
    session->flashTarget().cpu = &cpu();
    EXPECT_EQ(e.status, c.status);
    EXPECT_STREQ(e.text, c.text);
    // A failure is followed by the fault dump of 32-bit ARM.
    EXPECT_EQ(registersRead().size(), 2u + (c.status ? (c.text == stalled ? 1 : 0) + kArmFaultRegisters.size() : 0));
  }
}

TEST_F(AgentRunner, BlackfinGetsItsStartAddressInP5) {
  start("Blackfin");
  // The emulated CPU keeps Blackfin registers but runs nothing: a register
  // CPU stands in, halted at the finish point.
  hostcalls::RegisterCpu blackfin;
  blackfin.registers = {{"pc", kRam + 30}, {"R0", 0}, {"P5", 0}};
  session->flashTarget().cpu = &blackfin;
  AgentRun run = runRecord(32, 5);
  const AgentRegister rows[] = {row("R0", 7)};
  DriverError e = cleanRecord();
  run_agent(kTi, testagent::thumb_beyond8, &run, 16, rows, 1, nullptr, &e);
  EXPECT_EQ(e.status, 0) << e.text;
  EXPECT_EQ(registersWritten(), (std::vector<std::string>{"R0", "P5"}));
  EXPECT_EQ(field("target_regwrite", "data", 1), hex(kRam));
  EXPECT_EQ(field("target_regwrite", "is_addr", 1), "0x1");
  EXPECT_EQ(callBefore("target_run"), "target_regwrite P5");
  EXPECT_EQ(blackfin.registers["P5"], kRam);
  EXPECT_EQ(blackfin.runs.size(), 1u);
  EXPECT_TRUE(blackfin.breakpoints.empty());
  session->flashTarget().cpu = &cpu();
}

TEST_F(AgentRunner, AGivenStartIsKeptWithTheCallersFinish) {
  start("id3200");
  AgentRun run = runRecord(60);
  run.start_given = 1;
  run.start_addr = kRam + 0x1000;
  run.finish_addr = kRam + 0x1000 + 56;
  DriverError e = cleanRecord();
  run_agent(kTi, testagent::a64_done, &run, 32, nullptr, 0, nullptr, &e);
  EXPECT_EQ(e.status, 0) << e.text;
  EXPECT_TRUE(callsOf("get_agent_start_addr").empty());
  EXPECT_EQ(field("target_writearray32", "address"), hex(kRam + 0x1000));
  EXPECT_EQ(field("target_set_bp", "address"), hex(kRam + 0x1000 + 56));
  EXPECT_EQ(agentField("start_addr"), hex(kRam + 0x1000));
  EXPECT_EQ(run.start_addr, kRam + 0x1000);
  EXPECT_EQ(reg("pc"), kRam + 0x1000 + 56);
}

TEST_F(AgentRunner, BadArgumentsAreRefusedBeforeAnyTargetAccess) {
  struct Case {
    uint32_t bits;
    int32_t size;
    bool image;
    const char *text;
  } cases[] = {
      {0, 60, true, "Assertion failure: instruction_bits == 0 in run_agent"},
      {8, 60, true, "Assertion failure: instruction_bits == 8 in run_agent"},
      {64, 60, true, "Assertion failure: instruction_bits == 64 in run_agent"},
      {32, 0, true, "Assertion failure: agent_size == 0 in run_agent"},
      {32, -4, true, "Assertion failure: agent_size == -4 in run_agent"},
      {32, 58, true, "Assertion failure: agent_size == 58 in run_agent"},
      {16, 59, true, "Assertion failure: agent_size == 59 in run_agent"},
      {32, 60, false, "Assertion failure: image == NULL in run_agent"},
  };
  start("ARM920T");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    target().clearCalls();
    AgentRun run = runRecord(c.size);
    DriverError e = cleanRecord();
    run_agent(kTi, c.image ? testagent::a64_done : nullptr, &run, c.bits, nullptr, 0, nullptr, &e);
    EXPECT_EQ(e.status, 4);
    EXPECT_STREQ(e.text, c.text);
    EXPECT_EQ(callNames(), (std::vector<std::string>{"get_agent_start_addr", "get_cpu_string"}));
    EXPECT_EQ(run.start_addr, 0u);
    // Without a record nothing is reported and nothing is sent either.
    target().clearCalls();
    run_agent(kTi, c.image ? testagent::a64_done : nullptr, &run, c.bits, nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(callNames().size(), 2u);
  }
}

// A failed register load stops the run: the rows after it are not loaded,
// the agent does not run, the CPSR goes back and the breakpoint is cleared.
TEST_F(AgentRunner, AFailedRegisterLoadStopsTheRunAndUndoesItsPreparation) {
  start("ARM920T");
  ASSERT_TRUE(cpu().writeRegister("cpsr", 0x600001D3));
  AgentRun run = runRecord(1268);
  const AgentRegister rows[] = {row("r0", 1), row("q7", 2), row("r1", 3)};
  DriverError e = cleanRecord();
  run_agent(kTi, testagent::thumb_done, &run, 16, rows, 3, nullptr, &e);
  EXPECT_EQ(e.status, 1);
  EXPECT_STREQ(e.text, "no register q7");
  EXPECT_EQ(registersWritten(), (std::vector<std::string>{"CPSR", "r0", "q7", "CPSR"}));
  EXPECT_EQ(field("target_regwrite", "data", 3), "0x600001d3");
  EXPECT_EQ(callsAfter("target_regwrite").back(), "target_clear_bp");
  EXPECT_TRUE(callsOf("target_run").empty());
  EXPECT_EQ(cpu().lastStop(), sim::EmulatedCpu::Stop::None);
  EXPECT_EQ(reg("cpsr"), 0x600001D3u);
  EXPECT_EQ(run.start_addr, 0u);  // not filled in: the run did not happen
}

// A CPSR read that fails leaves the CPSR alone: it is neither changed for
// the run nor "restored" with the 0 a failed read answers.
TEST_F(AgentRunner, AFailedCpsrReadLeavesTheCpsrAlone) {
  for (const bool withRecord : {true, false}) {
    SCOPED_TRACE(withRecord ? "with a record" : "without a record");
    start("ARM920T");
    ASSERT_TRUE(cpu().writeRegister("cpsr", 0x600001D3));
    target().setFault("target_regread", [&] {
      sim::FlashCallFault f = withRecord ? sim::FlashCallFault::einfo(0x31, "CPSR unreadable")
                                         : sim::FlashCallFault::missing({"*"});
      f.times = 1;
      return f;
    }());
    AgentRun run = runRecord(1268);
    DriverError e = cleanRecord();
    runThumb(testagent::thumb_done, run, withRecord ? &e : nullptr);
    for (const std::string &name : registersWritten()) EXPECT_NE(name, "CPSR");
    EXPECT_EQ(reg("cpsr"), 0x600001D3u);
    if (withRecord) {
      EXPECT_EQ(e.status, 0x31);
      EXPECT_STREQ(e.text, "CPSR unreadable");
      EXPECT_TRUE(callsOf("target_run").empty());
    } else {
      EXPECT_EQ(callsOf("target_run").size(), 1u);  // every step runs
    }
  }
}

// Fail the nth call the runner makes, for every n: with a record, a call
// that carries einfo leaves the host's error in it, and one that fails
// before the run stops the run with only the undoing calls after it; with
// or without a record no breakpoint stays set and the CPSR is as it was.
TEST_F(AgentRunner, EachFailedCallLeavesNoBreakpointAndTheCpsrAsItWas) {
  struct Case {
    const char *name;
    const uint8_t *image;
    int32_t size;
    const char *stall;
  } cases[] = {
      {"finishing agent", testagent::thumb_done, 1268, nullptr},
      {"stalling agent", testagent::thumb_stall, 64, "r1"},
  };
  allowHostViolations = true;  // without a record, a refused breakpoint is still cleared (as id 0)
  for (const Case &c : cases) {
    for (const bool withRecord : {true, false}) {
      size_t total = 0;
      for (int n = 1; n < 100; ++n) {
        SCOPED_TRACE(std::string(c.name) + (withRecord ? ", record" : ", no record") + ", call " +
                     std::to_string(n));
        start("ARM920T");
        ASSERT_TRUE(cpu().writeRegister("cpsr", 0x600001D3));
        sim::FlashCallFault fault = sim::FlashCallFault::einfo(0x55, "injected");
        fault.missingFields = {"addr", "cpu_string"};  // the calls without einfo lose their answer
        session->failNthCall(n, fault);
        AgentRun run = runRecord(c.size, 5);
        DriverError e = cleanRecord();
        runThumb(c.image, run, withRecord ? &e : nullptr, c.stall);
        const std::vector<sim::FlashHostCall> calls = target().calls();
        if (static_cast<size_t>(n) > calls.size()) {
          total = calls.size();  // nothing failed: a clean run
          break;
        }
        const sim::FlashHostCall &failed = calls[static_cast<size_t>(n) - 1];
        SCOPED_TRACE(failed.name + " " + failed.field("regname"));
        if (failed.name == "target_set_bp" && withRecord) {
          // The simulated host sets the breakpoint before it answers with the
          // injected error; the runner, told that none was set, clears none.
          EXPECT_TRUE(callsOf("target_clear_bp").empty());
          ASSERT_EQ(cpu().breakpointCount(), 1u);
          cpu().clearBreakpoint(0);
        }
        EXPECT_EQ(cpu().breakpointCount(), 0u);
        EXPECT_EQ(reg("cpsr"), 0x600001D3u);
        if (!withRecord || failed.field("einfo_set") != "0x1") continue;
        EXPECT_EQ(e.status, 0x55);
        EXPECT_STREQ(e.text, "injected");
        EXPECT_TRUE(target().violations().empty());
        bool beforeRun = true;
        for (size_t i = 0; i + 1 < static_cast<size_t>(n); ++i) beforeRun &= calls[i].name != "target_run";
        if (beforeRun && failed.name != "target_run") {
          for (size_t i = static_cast<size_t>(n); i < calls.size(); ++i) {
            const bool undo = calls[i].name == "target_clear_bp" ||
                              (calls[i].name == "target_regwrite" && calls[i].field("regname") == "CPSR" &&
                               calls[i].field("data") == "0x600001d3");
            EXPECT_TRUE(undo) << "after the failed step: " << calls[i].name << " " << calls[i].field("regname");
          }
        }
      }
      // The finishing run makes 12 calls; the stalling one, with a record,
      // 12, the stall register read and the fault dump (the CPU string
      // again and 29 reads).
      EXPECT_EQ(total, c.stall && withRecord ? 43u : 12u);
    }
  }
}

// The image's units travel as numbers that the host stores in the target's
// byte order: a big-endian PowerPC agent, assembled in memory order, is
// handed over with each word byte-swapped.
TEST_F(AgentRunner, ImageUnitsAreStoredInTheTargetsByteOrder) {
  sim::BoardConfig config = sim::BoardConfig::small();
  config.bigEndian = true;
  start("PowerPC", config);
  std::vector<uint8_t> units(testagent::ppc_done, testagent::ppc_done + testagent::ppc_done_size);
  for (size_t i = 0; i < units.size(); i += 4) {
    std::swap(units[i], units[i + 3]);
    std::swap(units[i + 1], units[i + 2]);
  }
  AgentRun run = runRecord(16, 5);
  const AgentRegister rows[] = {row("r3", 40), row("r4", 2)};
  DriverError e = cleanRecord();
  run_agent(kTi, units.data(), &run, 32, rows, 2, nullptr, &e);
  EXPECT_EQ(e.status, 0) << e.text;
  EXPECT_EQ(0, std::memcmp(board().ram(), testagent::ppc_done, testagent::ppc_done_size));
  EXPECT_EQ(field("target_set_bp", "address"), hex(kRam + 12));
  EXPECT_EQ(registersRead(), (std::vector<std::string>{"RAM_VLE", "pc"}));  // a PowerPC: no CPSR
  EXPECT_EQ(registersWritten(), (std::vector<std::string>{"r3", "r4"}));
  EXPECT_EQ(reg("r5"), 42u);
  EXPECT_EQ(reg("pc"), kRam + 12);
}

// A breakpoint the host refuses ends the run before the CPU is touched.
TEST_F(AgentRunner, ARefusedBreakpointEndsTheRunBeforeTheCpuIsPrepared) {
  start("ARM920T");
  ASSERT_TRUE(cpu().writeRegister("cpsr", 0x600001D3));
  AgentRun run = runRecord(1268);
  run.start_given = 1;
  run.start_addr = kRam + 1;  // the finish point is odd: no 16-bit breakpoint there
  DriverError e = cleanRecord();
  runThumb(testagent::thumb_done, run, &e);
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(std::string(e.text), "no breakpoint at " + hex(kRam + 1 + 1266));
  EXPECT_EQ(callsAfter("target_set_bp"), std::vector<std::string>{});
  EXPECT_EQ(reg("cpsr"), 0x600001D3u);
}

}  // namespace
