// The target agent runner and the fault-register dump.
#include "services/flash/agent_runner.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "services/flash/cpu_family.h"
#include "services/flash/target_access.h"

namespace {

// The CPSR mode and state bits an agent runs with: supervisor mode (0x13)
// and the Thumb bit (0x20); bits 31:5 of the low word stay.
constexpr uint64_t kCpsrKeepMask = 0xFFFFFFE0;
constexpr uint64_t kCpsrSupervisorThumb = 0x33;
// Every mode of the cores with a CPSR has bit 4 set: a CPSR without it was
// not read (a failed read answers 0).
constexpr uint64_t kCpsrModeBit4 = 0x10;
// The Thumb bit of EPSR.
constexpr uint64_t kEpsrThumb = 0x01000000;
// Subtype 7 also counts a halt in the 16 bytes from its finish point as
// finished, when pc is at or above 0x20000000.
constexpr uint32_t kWideFinishFloor = 0x20000000;
constexpr uint32_t kWideFinishWindow = 16;

constexpr const char *kArmFaultRegisters[] = {
    "sctlr", "cpsr",  "spsr_fiq", "spsr_svc", "spsr_abt", "spsr_irq", "spsr_und", "dfsr", "dfar", "ifsr",
    "ifar",  "dfsr",  "dfar",     "adfsr",    "aifsr",    "control",  "ipsr",     "epsr", "cfsr", "mmfsr",
    "mmar",  "bfsr",  "bfar",     "ufsr",     "hfsr",     "afsr",     "vtor",     "rcm_srs0", "rcm_srs1"};
constexpr const char *kPpcFaultRegisters[] = {"msr",  "esr", "srr0", "srr1", "csrr0", "csrr1",
                                              "ivpr", "dear", "dbsr", "tsr", "mcsr",  "mcar"};

bool failed(const DriverError *error) { return error && error->status != 0; }

void report(DriverError *error, int32_t status, const char *format, ...) __attribute__((format(printf, 3, 4)));
void report(DriverError *error, int32_t status, const char *format, ...) {
  if (!error) return;
  error->status = status;
  va_list args;
  va_start(args, format);
  vsnprintf(error->text, sizeof error->text, format, args);
  va_end(args);
}

// The image's instruction units, little-endian in the image bytes.
template <typename Unit>
std::vector<Unit> units(const uint8_t *image, size_t count) {
  std::vector<Unit> out(count);
  for (size_t i = 0; i < count; ++i) {
    Unit u = 0;
    for (size_t b = 0; b < sizeof(Unit); ++b)
      u = static_cast<Unit>(u | static_cast<Unit>(image[i * sizeof(Unit) + b]) << (8 * b));
    out[i] = u;
  }
  return out;
}

// What must be undone when the run ends, whichever way.
struct RunGuard {
  uint64_t ti;
  bool breakpointSet = false;
  uint32_t breakpoint = 0;
  bool cpsrChanged = false;
  uint64_t savedCpsr = 0;

  void restoreCpsr() {
    if (cpsrChanged) flash_target_regwrite(ti, "CPSR", savedCpsr, false, nullptr);
    cpsrChanged = false;
  }
  void clearBreakpoint() {
    if (breakpointSet) flash_target_clear_bp(ti, breakpoint);
    breakpointSet = false;
  }
  ~RunGuard() {
    restoreCpsr();
    clearBreakpoint();
  }
};

}  // namespace

void run_agent(uint64_t ti, const uint8_t *image, AgentRun *run, uint32_t instruction_bits,
               const AgentRegister *registers, size_t count, const char *stall_register, DriverError *error) {
  const uint64_t start = run->start_given ? run->start_addr : flash_get_agent_start_addr(ti);
  int32_t family = kCpuFamilyUnknown;
  int32_t subtype = kCpuSubtypeNone;
  flash_cpu_family(ti, &family, &subtype);

  if (instruction_bits != 16 && instruction_bits != 32) {
    report(error, kDriverErrorBadArgument, "Assertion failure: instruction_bits == %u in run_agent", instruction_bits);
    return;
  }
  const int32_t unitBytes = static_cast<int32_t>(instruction_bits / 8);
  if (run->agent_size <= 0 || run->agent_size % unitBytes != 0) {
    report(error, kDriverErrorBadArgument, "Assertion failure: agent_size == %d in run_agent", run->agent_size);
    return;
  }
  if (!image) {
    report(error, kDriverErrorBadArgument, "Assertion failure: image == NULL in run_agent");
    return;
  }

  // Upload.
  const int32_t unitCount = run->agent_size / unitBytes;
  if (instruction_bits == 16) {
    const std::vector<uint16_t> data = units<uint16_t>(image, static_cast<size_t>(unitCount));
    flash_target_writearray16(ti, start, data.data(), unitCount, true, true, error);
  } else {
    const std::vector<uint32_t> data = units<uint32_t>(image, static_cast<size_t>(unitCount));
    flash_target_writearray32(ti, start, data.data(), unitCount, true, true, error);
  }
  if (failed(error)) return;

  // The finish breakpoint on the last instruction. From here on every exit
  // clears it (and writes back a CPSR changed below).
  const uint64_t finish = start + static_cast<uint64_t>(run->agent_size) - static_cast<uint64_t>(unitBytes);
  RunGuard guard{ti};
  guard.breakpoint = flash_target_set_bp(ti, finish, instruction_bits, error);
  if (failed(error)) return;
  guard.breakpointSet = true;

  // 32-bit ARM with a CPSR: supervisor mode, Thumb state.
  const bool hasCpsr = cpu_has_cpsr(family, subtype);
  if (hasCpsr) {
    const uint64_t saved = flash_target_regread(ti, "CPSR", error);
    if (failed(error)) return;
    if (saved & kCpsrModeBit4) {
      guard.savedCpsr = saved;
      guard.cpsrChanged = true;
      flash_target_regwrite(ti, "CPSR", (saved & kCpsrKeepMask) | kCpsrSupervisorThumb, false, error);
      if (failed(error)) return;
    }
  }

  // The agent's registers, stopping at the first that fails.
  const size_t rows = registers ? (count < kAgentRegisterRows ? count : kAgentRegisterRows) : 0;
  for (size_t i = 0; i < rows; ++i) {
    char name[sizeof registers[i].name + 1];
    memcpy(name, registers[i].name, sizeof registers[i].name);
    name[sizeof registers[i].name] = '\0';
    if (name[0] == '\0') break;
    flash_target_regwrite(ti, name, registers[i].value, registers[i].is_addr != 0, error);
    if (failed(error)) return;
  }

  if (!run->start_given) {
    run->start_addr = start;
    run->finish_addr = finish;
  }
  if (run->timeout_ms == 0) run->timeout_ms = kDefaultRunTimeoutMs;
  if (family == kCpuFamilyBlackfin) {
    flash_target_regwrite(ti, "P5", run->start_addr, true, error);
    if (failed(error)) return;
  }
  if (family == kCpuFamilyArm32 && (subtype == kCpuSubtypeArmM7 || subtype == kCpuSubtypeArmM10)) {
    flash_target_regwrite(ti, "EPSR", kEpsrThumb, false, error);
    if (failed(error)) return;
  }

  flash_target_run(ti, run, error);
  guard.restoreCpsr();
  guard.clearBreakpoint();
  if (failed(error)) return;

  // Where did it stop?
  const uint64_t pc = flash_target_regread(ti, "pc", error);
  const uint32_t pc32 = static_cast<uint32_t>(pc);
  const uint32_t start32 = static_cast<uint32_t>(start);
  const uint32_t finish32 = static_cast<uint32_t>(finish);
  bool finished = pc32 == finish32;
  // The window is taken on the low words of a 32-bit core, without wrapping.
  if (family == kCpuFamilyArm32 && subtype == kCpuSubtypeArmM7 && pc32 >= kWideFinishFloor && pc32 >= finish32 &&
      uint64_t{pc32} < uint64_t{finish32} + kWideFinishWindow)
    finished = true;
  if (error && error->status == 0 && !finished) {
    if (pc32 < start32 || pc32 >= finish32) {
      report(error, kDriverErrorFailed, "The target agent encountered a hardware exception");
    } else if (stall_register) {
      const uint64_t where = flash_target_regread(ti, stall_register, nullptr);
      report(error, kDriverErrorFailed, "The target agent stalled at flash address 0x%.8x",
             static_cast<unsigned>(static_cast<uint32_t>(where)));
    } else {
      report(error, kDriverErrorFailed, "The target agent stalled");
    }
  }
  if (failed(error)) dump_fault_registers(ti);
}

void dump_fault_registers(uint64_t ti) {
  int32_t family = kCpuFamilyUnknown;
  int32_t subtype = kCpuSubtypeNone;
  flash_cpu_family(ti, &family, &subtype);
  if (family == kCpuFamilyPowerPc || family == kCpuFamilyPowerPcVle) {
    for (const char *name : kPpcFaultRegisters) (void)flash_target_regread(ti, name, nullptr);
  } else if (family == kCpuFamilyArm32) {
    for (const char *name : kArmFaultRegisters) (void)flash_target_regread(ti, name, nullptr);
  }
}
