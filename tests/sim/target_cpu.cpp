// Emulated target CPU on Unicorn.
#include "sim/target_cpu.h"

#include <unicorn/unicorn.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace sim {

namespace {

// Unicorn maps memory only in whole 4 KiB pages, so mapBoard rounds flash lengths with this.
constexpr uint64_t kPage = 0x1000;

std::string lower(const std::string &text) {
  std::string out = text;
  for (char &c : out) {
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

bool startsWith(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

bool isHex(char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; }

// The number after `key` when a hexadecimal digit follows it.
bool hexAfter(const std::string &text, const char *key, uint64_t &value) {
  const size_t at = text.find(key);
  // On false, value is left alone, so a default the caller put there stays. In "id1a18,maj32" with
  // key ",maj", at is 6 and the digit tested is at index 10; value becomes 0x32.
  if (at == std::string::npos || at + strlen(key) >= text.size() || !isHex(text[at + strlen(key)])) {
    return false;
  }
  value = strtoull(text.c_str() + at + strlen(key), nullptr, 16);
  return true;
}

// 32-bit ARM minor ids of cores without a CPSR (Thumb state in EPSR).
bool isMClassMinor(uint64_t minor) {
  return minor == 0x25 || minor == 0x36 || minor == 0x44 || minor == 0x31 || minor == 0x43;
}

// Registers of the fault dump that the engines do not have: they read as 0.
const char *const kArmFaultRegisters[] = {
    "sctlr", "cpsr", "spsr_fiq", "spsr_svc", "spsr_abt", "spsr_irq", "spsr_und", "dfsr", "dfar", "ifsr",
    "ifar", "adfsr", "aifsr", "control", "ipsr", "epsr", "cfsr", "mmfsr", "mmar", "bfsr", "bfar", "ufsr",
    "hfsr", "afsr", "vtor", "rcm_srs0", "rcm_srs1"};
const char *const kPpcFaultRegisters[] = {"msr",  "esr", "srr0", "srr1", "csrr0", "csrr1",
                                          "ivpr", "dear", "dbsr", "tsr", "mcsr",  "mcar"};

}  // namespace

// Strings with a lower-case "id" and a hexadecimal digit are decided by number alone and never
// reach the names below; other strings are compared as processor names, in lower case. None makes
// open fail.
CpuEngine engineForCpuString(const std::string &cpu) {
  if (cpu.size() > 2 && cpu[0] == 'i' && cpu[1] == 'd' && isHex(cpu[2])) {
    const uint64_t number = strtoull(cpu.c_str() + 2, nullptr, 16) & 0xFFFF;
    // The low 16 bits hold the major id above the minor id, and the suffixes replace either half.
    // "id1825" gives major 0x18 and minor 0x25, so ArmCortexM; "id1825,min15" changes the minor to
    // 0x15, so ArmCortexA.
    uint64_t major = number >> 8, minor = number & 0xFF;
    hexAfter(cpu, ",maj", major);
    hexAfter(cpu, ",min", minor);
    switch (major) {
      case 0x32: return CpuEngine::Arm64;
      case 0x18: return isMClassMinor(minor) ? CpuEngine::ArmCortexM : CpuEngine::ArmCortexA;
      case 0x0A: return CpuEngine::Mips32;
      case 0x10: return CpuEngine::Ppc32;
      case 0x03: return minor > 7 ? CpuEngine::ColdFire : CpuEngine::None;
      case 0x24: return CpuEngine::Blackfin;
      default: return CpuEngine::None;
    }
  }
  const std::string name = lower(cpu);
  if (startsWith(name, "mips32") || name == "bcm7115") return CpuEngine::Mips32;
  if (name == "ppc755" || name == "powerpc" || name == "powerpc32") return CpuEngine::Ppc32;
  if (startsWith(name, "mcf5") || name == "coldfire") return CpuEngine::ColdFire;
  if (startsWith(name, "arm920t") || startsWith(name, "arm7t") || startsWith(name, "arm1136jf") || name == "thumb") {
    return CpuEngine::ArmCortexA;
  }
  if (startsWith(name, "blackfin")) return CpuEngine::Blackfin;
  return CpuEngine::None;
}

const char *engineName(CpuEngine engine) {
  switch (engine) {
    case CpuEngine::Arm64: return "64-bit ARM";
    case CpuEngine::ArmCortexA: return "32-bit ARM (CPSR)";
    case CpuEngine::ArmCortexM: return "32-bit ARM (EPSR)";
    case CpuEngine::Mips32: return "MIPS32";
    case CpuEngine::Ppc32: return "PowerPC";
    case CpuEngine::ColdFire: return "ColdFire";
    case CpuEngine::Blackfin: return "Blackfin";
    case CpuEngine::None: break;
  }
  return "none";
}

// Owns the Unicorn handle and the table that turns register names into Unicorn ids. Destroying it
// closes the handle, if one was opened. The static functions are callbacks that get back the
// object passed as user data at registration.
struct EmulatedCpu::Engine {
  uc_engine *uc = nullptr;
  std::map<std::string, int> registers;  // lower-case name -> Unicorn id
  bool wide = false;                     // 64-bit registers

  ~Engine() {
    if (uc) {
      uc_close(uc);
    }
  }

  static uint64_t mmioRead(uc_engine *, uint64_t offset, unsigned size, void *user) {
    uint64_t value = 0;
    static_cast<RegisterPage *>(user)->read(offset, size, value);
    return value;
  }
  static void mmioWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *user) {
    static_cast<RegisterPage *>(user)->write(offset, size, value);
  }
  // A hit and a used-up budget both end uc_emu_start without an error, so the flag is what lets
  // run tell them apart. The hook is called before the instruction executes, which leaves pc at
  // the breakpoint.
  static void codeHook(uc_engine *uc, uint64_t, uint32_t, void *user) {
    static_cast<EmulatedCpu *>(user)->breakpointHit_ = true;
    uc_emu_stop(uc);
  }

  void add(const std::string &name, int id) { registers[name] = id; }
  // Needs ids that are consecutive in Unicorn's enumeration: ("r", UC_ARM_REG_R0, 13) enters r0 to
  // r12. base shifts only the number in the name, not the id.
  void addRange(const char *prefix, int first, int count, int base = 0) {
    for (int i = 0; i < count; ++i) {
      add(prefix + std::to_string(base + i), first + i);
    }
  }
};

EmulatedCpu::EmulatedCpu(Board &board, const std::string &cpuString)
    : board_(board), engine_(engineForCpuString(cpuString)) {
  ok_ = open();
}

EmulatedCpu::~EmulatedCpu() {
  // The observer set in open holds this, so it has to go before the object does. The board must
  // outlive the CPU: it is used here, and Unicorn works on its memory until the engine is closed.
  if (uc_) {
    board_.setRamWriteObserver(nullptr);
  }
}

bool EmulatedCpu::open() {
  if (engine_ == CpuEngine::None) {
    error_ = "no emulated CPU for this CPU string";
    return false;
  }
  // Leaves ok_ true with uc_ null, so methods that use uc_ must turn Blackfin away first.
  if (engine_ == CpuEngine::Blackfin) {
    return true;  // registers only
  }
  const bool big = board_.bigEndian();
  uc_arch arch = UC_ARCH_ARM;
  int mode = 0;
  int model = -1;
  switch (engine_) {
    case CpuEngine::Arm64:
      arch = UC_ARCH_ARM64;
      mode = UC_MODE_ARM;
      break;
    case CpuEngine::ArmCortexA:
      mode = UC_MODE_ARM;
      model = UC_CPU_ARM_CORTEX_A15;
      break;
    case CpuEngine::ArmCortexM:
      mode = UC_MODE_THUMB | UC_MODE_MCLASS;
      model = UC_CPU_ARM_CORTEX_M4;
      break;
    case CpuEngine::Mips32:
      arch = UC_ARCH_MIPS;
      mode = UC_MODE_MIPS32 | (big ? UC_MODE_BIG_ENDIAN : UC_MODE_LITTLE_ENDIAN);
      break;
    case CpuEngine::Ppc32:
      arch = UC_ARCH_PPC;
      mode = UC_MODE_PPC32 | UC_MODE_BIG_ENDIAN;
      break;
    case CpuEngine::ColdFire:
      arch = UC_ARCH_M68K;
      mode = UC_MODE_BIG_ENDIAN;
      model = UC_CPU_M68K_CFV4E;
      break;
    case CpuEngine::Blackfin:
    case CpuEngine::None:
      return false;
  }
  const bool engineBig = engine_ == CpuEngine::Ppc32 || engine_ == CpuEngine::ColdFire ||
                         (engine_ == CpuEngine::Mips32 && big);
  // Unicorn runs directly on the board's bytes, so the two byte orders have to agree. PowerPC on a
  // little-endian board gives engineBig true and big false, and is refused; MIPS32 takes the
  // board's order and passes.
  if (engineBig != big) {
    error_ = std::string("the emulated ") + engineName(engine_) + " runs " + (engineBig ? "big" : "little") +
             "-endian, the board is not";
    return false;
  }
  uc_ = std::make_unique<Engine>();
  uc_err err = uc_open(arch, static_cast<uc_mode>(mode), &uc_->uc);
  if (err != UC_ERR_OK) {
    // Keeps ~Engine from closing a handle that was never opened.
    uc_->uc = nullptr;
    error_ = std::string("cannot open the emulator: ") + uc_strerror(err);
    return false;
  }
  // The model can be chosen only before Unicorn initialises the engine, so this comes ahead of
  // mapping and register access.
  if (model >= 0 && uc_ctl_set_cpu_model(uc_->uc, model) != UC_ERR_OK) {
    error_ = "cannot choose the emulated CPU model";
    return false;
  }

  Engine &e = *uc_;
  switch (engine_) {
    case CpuEngine::Arm64:
      e.wide = true;
      // X29 and X30 have ids outside the run from X0, so the range stops at x28 and the two are
      // added singly.
      e.addRange("x", UC_ARM64_REG_X0, 29);
      e.addRange("r", UC_ARM64_REG_X0, 29);
      e.add("x29", UC_ARM64_REG_X29);
      e.add("r29", UC_ARM64_REG_X29);
      e.add("fp", UC_ARM64_REG_X29);
      e.add("x30", UC_ARM64_REG_X30);
      e.add("r30", UC_ARM64_REG_X30);
      e.add("lr", UC_ARM64_REG_X30);
      e.add("sp", UC_ARM64_REG_SP);
      e.add("pc", UC_ARM64_REG_PC);
      e.add("pstate", UC_ARM64_REG_PSTATE);
      e.add("nzcv", UC_ARM64_REG_NZCV);
      break;
    case CpuEngine::ArmCortexA:
    case CpuEngine::ArmCortexM:
      e.addRange("r", UC_ARM_REG_R0, 13);
      e.add("r13", UC_ARM_REG_SP);
      e.add("sp", UC_ARM_REG_SP);
      e.add("r14", UC_ARM_REG_LR);
      e.add("lr", UC_ARM_REG_LR);
      e.add("r15", UC_ARM_REG_PC);
      e.add("pc", UC_ARM_REG_PC);
      if (engine_ == CpuEngine::ArmCortexA) {
        e.add("cpsr", UC_ARM_REG_CPSR);
      } else {
        e.add("xpsr", UC_ARM_REG_XPSR);
      }
      break;
    case CpuEngine::Mips32:
      e.addRange("r", UC_MIPS_REG_0, 32);
      e.addRange("$", UC_MIPS_REG_0, 32);
      e.add("sp", UC_MIPS_REG_29);
      e.add("ra", UC_MIPS_REG_31);
      e.add("pc", UC_MIPS_REG_PC);
      e.add("hi", UC_MIPS_REG_HI);
      e.add("lo", UC_MIPS_REG_LO);
      break;
    case CpuEngine::Ppc32:
      e.addRange("r", UC_PPC_REG_0, 32);
      e.add("sp", UC_PPC_REG_1);
      e.add("pc", UC_PPC_REG_PC);
      e.add("lr", UC_PPC_REG_LR);
      e.add("ctr", UC_PPC_REG_CTR);
      e.add("xer", UC_PPC_REG_XER);
      e.add("cr", UC_PPC_REG_CR);
      e.add("msr", UC_PPC_REG_MSR);
      break;
    case CpuEngine::ColdFire:
      e.addRange("d", UC_M68K_REG_D0, 8);
      e.addRange("a", UC_M68K_REG_A0, 8);
      e.add("sp", UC_M68K_REG_A7);
      e.add("pc", UC_M68K_REG_PC);
      e.add("sr", UC_M68K_REG_SR);
      break;
    case CpuEngine::Blackfin:
    case CpuEngine::None:
      break;
  }
  if (!mapBoard()) {
    return false;
  }
  board_.setRamWriteObserver([this](uint64_t address, uint64_t size) { dropTranslations(address, size); });
  return true;
}

bool EmulatedCpu::mapBoard() {
  uc_engine *uc = uc_->uc;
  char text[160];
  // No copy is made: agent and host see the same bytes, and the buffer must neither move nor be
  // freed while the engine lives. Base and size must be multiples of 4 KiB or Unicorn refuses the
  // mapping.
  uc_err err = uc_mem_map_ptr(uc, board_.ramBase(), board_.ramSize(), UC_PROT_ALL, board_.ram());
  if (err != UC_ERR_OK) {
    snprintf(text, sizeof text, "cannot map RAM at 0x%llx: %s", static_cast<unsigned long long>(board_.ramBase()),
             uc_strerror(err));
    error_ = text;
    return false;
  }
  for (const Board::FlashWindow &window : board_.flashWindows()) {
    // Rounds down to whole pages: a device of 0x1800 bytes is mapped for 0x1000. Below one page
    // the length is 0, which Unicorn refuses, so open fails.
    const uint64_t length = window.device->size() / kPage * kPage;
    err = uc_mem_map_ptr(uc, window.base, length, UC_PROT_READ | UC_PROT_EXEC, window.device->data());
    if (err != UC_ERR_OK) {
      snprintf(text, sizeof text, "cannot map the flash window at 0x%llx: %s",
               static_cast<unsigned long long>(window.base), uc_strerror(err));
      error_ = text;
      return false;
    }
  }
  for (RegisterPage *page : board_.registerPages()) {
    err = uc_mmio_map(uc, page->base(), page->size(), &Engine::mmioRead, page, &Engine::mmioWrite, page);
    if (err != UC_ERR_OK) {
      snprintf(text, sizeof text, "cannot map the %s registers at 0x%llx: %s", page->name(),
               static_cast<unsigned long long>(page->base()), uc_strerror(err));
      error_ = text;
      return false;
    }
  }
  return true;
}

// Unicorn keeps translated blocks and does not notice bytes changed directly in the buffer, so
// without this a run could execute the code that was there before. The end is exclusive: 4 bytes
// at 0x20000000 give the range up to 0x20000004.
void EmulatedCpu::dropTranslations(uint64_t address, uint64_t size) {
  if (uc_ && uc_->uc && size != 0) {
    uc_ctl_remove_cache(uc_->uc, address, address + size);
  }
}

void EmulatedCpu::setPseudoRegister(const std::string &name, uint64_t value) { pseudo_[lower(name)] = value; }

int EmulatedCpu::registerId(const std::string &lowerName) const {
  if (!uc_) {
    return -1;
  }
  const auto it = uc_->registers.find(lowerName);
  return it == uc_->registers.end() ? -1 : it->second;
}

// Asked only after registerId has failed, so a listed name that the engine does have, such as cpsr
// on ArmCortexA or msr on Ppc32, gives its real value instead of 0.
bool EmulatedCpu::isFaultRegister(const std::string &lowerName) const {
  if (engine_ == CpuEngine::ArmCortexA || engine_ == CpuEngine::ArmCortexM) {
    for (const char *name : kArmFaultRegisters) {
      if (lowerName == name) return true;
    }
  }
  if (engine_ == CpuEngine::Ppc32) {
    for (const char *name : kPpcFaultRegisters) {
      if (lowerName == name) return true;
    }
  }
  return false;
}

bool EmulatedCpu::readRegister(const std::string &name, uint64_t &value) {
  value = 0;
  const std::string key = lower(name);
  // These two need no engine, so they come before the ok_ test and can be read even when open
  // failed; unset, they read as 0.
  if (key == "ram_vle" || key == "id") {
    const auto it = pseudo_.find(key);
    value = it == pseudo_.end() ? 0 : it->second;
    return true;
  }
  // Must come before the table lookup, as uc_ is null here. Any name is accepted, and one never
  // written reads as 0.
  if (engine_ == CpuEngine::Blackfin) {
    const auto it = heldRegisters_.find(key);
    value = it == heldRegisters_.end() ? 0 : it->second;
    return true;
  }
  if (!ok_) {
    return false;
  }
  if (engine_ == CpuEngine::ArmCortexM && key == "epsr") {
    value = epsr_;
    return true;
  }
  const int id = registerId(key);
  if (id < 0) {
    // value is already 0, so true reports a register that reads as 0, and false an unknown name.
    return isFaultRegister(key);  // fault registers the engine lacks read as 0
  }
  if (uc_->wide) {
    return uc_reg_read(uc_->uc, id, &value) == UC_ERR_OK;
  }
  uint32_t v32 = 0;
  if (uc_reg_read(uc_->uc, id, &v32) != UC_ERR_OK) {
    return false;
  }
  value = v32;
  return true;
}

bool EmulatedCpu::writeRegister(const std::string &name, uint64_t value) {
  const std::string key = lower(name);
  if (key == "ram_vle" || key == "id") {
    pseudo_[key] = value;
    return true;
  }
  if (engine_ == CpuEngine::Blackfin) {
    heldRegisters_[key] = value;
    return true;
  }
  if (!ok_) {
    return false;
  }
  if (engine_ == CpuEngine::ArmCortexM && key == "epsr") {
    // Only the Thumb bit of EPSR means anything to a run started here.
    epsr_ = static_cast<uint32_t>(value) & 0x01000000u;
    return true;
  }
  const int id = registerId(key);
  if (id < 0) {
    return false;
  }
  if (uc_->wide) {
    return uc_reg_write(uc_->uc, id, &value) == UC_ERR_OK;
  }
  uint32_t v32 = static_cast<uint32_t>(value);
  return uc_reg_write(uc_->uc, id, &v32) == UC_ERR_OK;
}

int32_t EmulatedCpu::setBreakpoint(uint64_t address, uint32_t bits) {
  // A breakpoint must lie on a boundary of its own width: 0x1002 is accepted for 16 bits but not
  // for 32, as 0x1002 % 4 is 2. The width is tested first, which also keeps the divisor from being
  // 0.
  if (!ok_ || engine_ == CpuEngine::Blackfin || (bits != 16 && bits != 32) || address % (bits / 8) != 0) {
    return -1;
  }
  // Compares the distance from the base rather than base plus size, which could overflow at the
  // top of the address space. RAM of 0x1000 bytes at 0x20000000 takes 0x20000FFF and not
  // 0x20001000.
  bool executable = address >= board_.ramBase() && address - board_.ramBase() < board_.ramSize();
  for (const Board::FlashWindow &window : board_.flashWindows()) {
    executable |= address >= window.base && address - window.base < window.device->size();
  }
  if (!executable) {
    return -1;
  }
  uc_hook hook = 0;
  if (uc_hook_add(uc_->uc, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(&Engine::codeHook), this, address,
                  address) != UC_ERR_OK) {
    return -1;
  }
  // Ids are not reused. Two breakpoints at one address get separate ids and hooks, so clearing one
  // leaves the other.
  const int32_t id = nextBreakpoint_++;
  breakpoints_[id] = Breakpoint{address, bits, hook};
  return id;
}

bool EmulatedCpu::clearBreakpoint(int32_t id) {
  const auto it = breakpoints_.find(id);
  if (it == breakpoints_.end()) {
    return false;
  }
  uc_hook_del(uc_->uc, it->second.hook);
  breakpoints_.erase(it);
  return true;
}

uint64_t EmulatedCpu::faultVector() const {
  switch (engine_) {
    case CpuEngine::Arm64: return 0x200;         // synchronous exception, current EL, VBAR 0
    case CpuEngine::ArmCortexA: return 0x10;     // data abort, low vectors
    case CpuEngine::ArmCortexM: return 0xEFFFFFFE;  // lockup: no fault handler to run
    case CpuEngine::Mips32: return 0xBFC00380;   // general exception, boot vectors
    case CpuEngine::Ppc32: return 0x300;         // data storage interrupt
    case CpuEngine::ColdFire: return 0x8;        // access-error vector slot
    case CpuEngine::Blackfin:
    case CpuEngine::None: break;
  }
  return 0;
}

// A false return means that nothing was executed; a fault returns true with pc moved to
// faultVector. finishAddress is not looked at, so the host must set a breakpoint there beforehand
// if the agent is to stop at it.
bool EmulatedCpu::run(const AgentRunRequest &agent, std::string &error) {
  lastStop_ = Stop::None;
  lastFault_.clear();
  if (!runFailure_.empty()) {
    error = runFailure_;
    return false;
  }
  if (engine_ == CpuEngine::Blackfin) {
    error = "Blackfin runs are not emulated";
    return false;
  }
  if (!ok_) {
    error = error_;
    return false;
  }
  // A limit of 0 counts as 20000 ms. With 1000 instructions per ms, 500 ms give a budget of
  // 500000. The product must not be 0, which uc_emu_start takes as no limit.
  const uint64_t timeoutMs = agent.timeoutMs ? agent.timeoutMs : 20000;
  lastBudget_ = timeoutMs * instructionsPerMs_;
  uint64_t begin = agent.startAddress;
  if (engine_ == CpuEngine::ArmCortexA) {
    uint32_t cpsr = 0;
    uc_reg_read(uc_->uc, UC_ARM_REG_CPSR, &cpsr);
    // uc_emu_start takes bit 0 of the address as the Thumb choice. With cpsr 0x30, bit 5 is set
    // and a start of 0x20001000 becomes 0x20001001.
    begin |= (cpsr >> 5) & 1;  // the Thumb bit chooses the instruction set
  } else if (engine_ == CpuEngine::ArmCortexM) {
    // epsr_ starts as 0, so the host must write EPSR with bit 24 set before the first run.
    if (!(epsr_ & 0x01000000u)) {
      // A Cortex-M core without the Thumb bit faults at its first instruction.
      lastStop_ = Stop::Fault;
      lastFault_ = "invalid state: EPSR.T is clear";
      uint32_t pc = static_cast<uint32_t>(faultVector());
      uc_reg_write(uc_->uc, UC_ARM_REG_PC, &pc);
      return true;
    }
    begin |= 1;
  }
  // An end address that agent code is not expected to reach, so that a breakpoint, the budget or a
  // fault ends the run. It is kept within the register width.
  const uint64_t never = uc_->wide ? ~uint64_t{1} : 0xFFFFFFFEu;
  breakpointHit_ = false;
  const uc_err err = uc_emu_start(uc_->uc, begin, never, 0, lastBudget_);
  if (err != UC_ERR_OK) {
    lastStop_ = Stop::Fault;
    lastFault_ = uc_strerror(err);
    const uint64_t vector = faultVector();
    if (uc_->wide) {
      uc_reg_write(uc_->uc, registerId("pc"), &vector);
    } else {
      uint32_t v32 = static_cast<uint32_t>(vector);
      uc_reg_write(uc_->uc, registerId("pc"), &v32);
    }
    return true;
  }
  lastStop_ = breakpointHit_ ? Stop::Breakpoint : Stop::Budget;
  return true;
}

}  // namespace sim
