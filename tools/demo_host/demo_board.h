// The simulated board a demo job programs, set up as a debugger host sees
// its target: the host session over the board (one target, a bank per
// controller), the emulated CPU that runs the agents, the CPU string that
// names it, and the board's fault knobs. The CPU is wrapped so that the
// time spent emulating is measured apart from the host's own.
//
//   demo::DemoBoard board(entries, modulePath, demo::Bank::RpcIf, demo::Cpu::Arm64);
//   board.ok();                 // the emulator could be made
//   board.session().open();
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/board.h"
#include "sim/board_session.h"
#include "sim/target_cpu.h"

namespace demo {

enum class Bank { RpcIf, Lutc };
enum class Cpu { Arm64, Thumb };

const char *bankName(Bank bank);
const char *cpuName(Cpu cpu);

// The CPU string the host reports for a CPU on a board whose bank is behind
// the given controller, in the "id" form with both ids spelled out, as the
// controller detection reads them: 64-bit ARM (major 0x32) with minor 0x41
// for the RPC-IF and 0x40 for the look-up-table controller; 32-bit ARM
// (major 0x18) with minor 0x41, a core with a CPSR, for the RPC-IF and
// 0x44, a core without one, for the look-up-table controller.
const char *defaultCpuString(Bank bank, Cpu cpu);

// Runs of the target CPU, timed.
class TimedCpu : public sim::TargetCpu {
 public:
  explicit TimedCpu(sim::TargetCpu &inner) : inner_(inner) {}
  bool readRegister(const std::string &name, uint64_t &value) override { return inner_.readRegister(name, value); }
  bool writeRegister(const std::string &name, uint64_t value) override { return inner_.writeRegister(name, value); }
  int32_t setBreakpoint(uint64_t address, uint32_t bits) override { return inner_.setBreakpoint(address, bits); }
  bool clearBreakpoint(int32_t id) override { return inner_.clearBreakpoint(id); }
  bool run(const sim::AgentRunRequest &agent, std::string &error) override;
  double seconds() const { return seconds_; }
  uint64_t runs() const { return runs_; }

 private:
  sim::TargetCpu &inner_;
  double seconds_ = 0;
  uint64_t runs_ = 0;
};

class DemoBoard {
 public:
  // The board (full-size devices unless config says otherwise), the host
  // session over it with the module's entry points, and the CPU the CPU
  // string selects (empty: defaultCpuString).
  DemoBoard(const sim::ServiceEntryPoints &entries, std::string modulePath, Bank bank, Cpu cpu,
            const sim::BoardConfig &config = sim::BoardConfig(), const std::string &cpuString = std::string());
  // The same with the module loaded through the system's loader side.
  DemoBoard(const sim::BoardSession::ThroughLoader &loader, Bank bank, Cpu cpu,
            const sim::BoardConfig &config = sim::BoardConfig(), const std::string &cpuString = std::string());
  ~DemoBoard();
  DemoBoard(const DemoBoard &) = delete;
  DemoBoard &operator=(const DemoBoard &) = delete;

  // False when the emulator could not be made; the reason in error().
  bool ok() const { return cpu_ && cpu_->ok(); }
  std::string error() const { return cpu_ ? cpu_->error() : "no CPU"; }

  Bank bank() const { return bank_; }
  Cpu cpu() const { return cpuKind_; }
  const std::string &cpuString() const { return cpuString_; }
  uint64_t bi() const;
  int32_t bankNumber() const { return bank_ == Bank::RpcIf ? 0 : 1; }
  uint64_t flashBase() const;
  sim::HyperFlashDevice &device();

  sim::BoardSession &session() { return *session_; }
  // The host of the session, whichever kind it is.
  sim::FlashPort &port() { return session_->port(); }
  sim::Board &board() { return session_->board(); }
  sim::FlashTargetHost &host() { return session_->calls(); }
  sim::FlashBank &flashBank() { return *session_->calls().bank(bi()); }
  sim::FlashTarget &target() { return session_->target(); }
  const TimedCpu &timedCpu() const { return *timed_; }

  // --- Fault knobs ------------------------------------------------------------------
  // The device's erases never finish (its status reports busy for ever).
  void setStuckErase() { device().setBusyReads(-1); }
  // The device's programs fail: the array keeps its bytes, the status its error bit.
  void setProgramError() { device().setProgramError(true); }
  // The host fails one call: the nth call of that name (an empty name: the
  // nth call of any name) is not carried out (no access, no run) and is
  // answered with an error in its einfo (where it has one) and no other
  // reply field.
  void failHostCall(const std::string &name, uint64_t nth);
  // Whether that call came (and failed).
  bool hostCallFailed() const { return faultFired_; }

 private:
  // The CPU and its timing, once the session exists.
  void addCpu();

  Bank bank_;
  Cpu cpuKind_;
  std::string cpuString_;
  std::unique_ptr<sim::BoardSession> session_;
  std::unique_ptr<sim::EmulatedCpu> cpu_;
  std::unique_ptr<TimedCpu> timed_;
  // The failed call's fault and the counts by name.
  sim::FlashCallFault fault_;
  std::string faultName_;
  uint64_t faultAt_ = 0;
  uint64_t seenByName_ = 0;
  bool faultFired_ = false;
};

}  // namespace demo
