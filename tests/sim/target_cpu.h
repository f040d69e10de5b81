// The emulated target CPU for agent runs, on the Unicorn CPU emulator. Its
// memory is the board's: target RAM and the flash windows are mapped straight
// over the models' bytes (flash read and execute only, so agents read flash
// in place and cannot store to it), and the controller register pages through
// memory-mapped callbacks to the same model objects that the host's
// target_read and target_write reach. Host writes into RAM drop the code the
// emulator translated from there.
//
// The CPU string the host reports chooses the engine: 64-bit ARM; 32-bit ARM
// running Thumb code with a CPSR (Cortex-A class) or with EPSR (Cortex-M
// class: the 32-bit ARM subtypes without a CPSR); MIPS32 in the board's byte
// order; 32-bit PowerPC, big-endian; ColdFire. Blackfin has no emulator: its
// registers are kept, its runs are not emulated and fail with a text.
//
// A run starts at the agent's start address with a budget of instructions
// derived from its time limit (deterministic, not wall time) and ends at a
// breakpoint (pc there), at the end of the budget (pc where it stopped), or
// on a fault (unmapped or refused access, invalid instruction, exception):
// pc is then put at the family's exception vector, outside any agent.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "sim/board.h"
#include "sim/target_bus.h"

namespace sim {

enum class CpuEngine { None, Arm64, ArmCortexA, ArmCortexM, Mips32, Ppc32, ColdFire, Blackfin };

// The engine a host CPU string selects: the processor names and the
// "id<hex>[,maj<hex>][,min<hex>]" strings the module classifies.
CpuEngine engineForCpuString(const std::string &cpu);
const char *engineName(CpuEngine engine);

class EmulatedCpu : public TargetCpu {
 public:
  enum class Stop { None, Breakpoint, Budget, Fault };

  EmulatedCpu(Board &board, const std::string &cpuString);
  ~EmulatedCpu() override;
  EmulatedCpu(const EmulatedCpu &) = delete;
  EmulatedCpu &operator=(const EmulatedCpu &) = delete;

  // False when no engine could be made for the CPU string and board; the
  // reason is in error().
  bool ok() const { return ok_; }
  const std::string &error() const { return error_; }
  CpuEngine engine() const { return engine_; }

  // --- TargetCpu ------------------------------------------------------------------
  bool readRegister(const std::string &name, uint64_t &value) override;
  bool writeRegister(const std::string &name, uint64_t value) override;
  int32_t setBreakpoint(uint64_t address, uint32_t bits) override;
  bool clearBreakpoint(int32_t id) override;
  bool run(const AgentRunRequest &agent, std::string &error) override;

  // --- Knobs ----------------------------------------------------------------------
  // When not empty, every run fails at once with this text (the host's einfo
  // error).
  void setRunFailure(std::string text) { runFailure_ = std::move(text); }
  // Instructions a run may execute per millisecond of its time limit.
  void setInstructionsPerMs(uint64_t n) { instructionsPerMs_ = n; }
  // The classification registers "RAM_VLE" and "ID".
  void setPseudoRegister(const std::string &name, uint64_t value);

  // --- The last run -----------------------------------------------------------------
  Stop lastStop() const { return lastStop_; }
  // The emulator's text for a fault.
  const std::string &lastFault() const { return lastFault_; }
  uint64_t lastBudget() const { return lastBudget_; }
  // Where pc goes on a fault of the given kind.
  uint64_t faultVector() const;
  size_t breakpointCount() const { return breakpoints_.size(); }

  struct Engine;

 private:
  bool open();
  bool mapBoard();
  int registerId(const std::string &lowerName) const;
  bool isFaultRegister(const std::string &lowerName) const;
  void dropTranslations(uint64_t address, uint64_t size);

  Board &board_;
  CpuEngine engine_ = CpuEngine::None;
  bool ok_ = false;
  std::string error_;
  std::unique_ptr<Engine> uc_;

  struct Breakpoint {
    uint64_t address = 0;
    uint32_t bits = 0;
    size_t hook = 0;
  };
  std::map<int32_t, Breakpoint> breakpoints_;
  int32_t nextBreakpoint_ = 0;
  bool breakpointHit_ = false;

  std::map<std::string, uint64_t> pseudo_;        // "ram_vle", "id"
  std::map<std::string, uint64_t> heldRegisters_;  // Blackfin: kept, never run
  uint32_t epsr_ = 0;                               // Cortex-M: the EPSR as written

  std::string runFailure_;
  uint64_t instructionsPerMs_ = 1000;
  Stop lastStop_ = Stop::None;
  std::string lastFault_;
  uint64_t lastBudget_ = 0;
  int lastError_ = 0;

  friend struct Engine;
};

}  // namespace sim
