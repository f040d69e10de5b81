// The simulated target as the simulated host reaches it: its address space
// (RAM, flash windows, controller registers) and its CPU (registers,
// breakpoints, runs). The host's answers to the module's target calls go
// through these two interfaces only, so that the host's bookkeeping and the
// board and CPU models behind it are built and tested apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

// The target's address space. Values are numbers: the model puts them into
// and takes them out of its bytes in the target's byte order.
class TargetBus {
 public:
  virtual ~TargetBus() = default;
  // One access of 1, 2, 4 or 8 bytes; false when the address is not mapped
  // (or the access is refused by a register model).
  virtual bool read(uint64_t address, unsigned bytes, uint64_t &value) = 0;
  virtual bool write(uint64_t address, unsigned bytes, uint64_t value) = 0;
  // A run of bytes in address order; false when any byte is not mapped.
  virtual bool readBlock(uint64_t address, uint8_t *out, size_t size) = 0;
  virtual bool writeBlock(uint64_t address, const uint8_t *in, size_t size) = 0;
};

// What target_run hands the host: the fields of the agent record.
struct AgentRunRequest {
  uint64_t startAddress = 0;
  uint64_t finishAddress = 0;
  uint32_t agentSize = 0;
  uint64_t safeBegin = 0;
  uint32_t safeLength = 0;
  uint32_t waitCycleBeginOffset = 0;
  uint32_t waitCycleSize = 0;
  uint32_t timeoutMs = 0;
};

// The target's CPU. Register names are the module's (case-insensitive).
class TargetCpu {
 public:
  virtual ~TargetCpu() = default;
  virtual bool readRegister(const std::string &name, uint64_t &value) = 0;
  virtual bool writeRegister(const std::string &name, uint64_t value) = 0;
  // A breakpoint id (0 or more), or -1 when none can be set there.
  virtual int32_t setBreakpoint(uint64_t address, uint32_t bits) = 0;
  virtual bool clearBreakpoint(int32_t id) = 0;
  // Runs until a breakpoint, the budget derived from timeoutMs, or a fault.
  // False with a text when the run could not be made at all (the host's
  // einfo error); a fault is not a failure of the call: it shows in pc.
  virtual bool run(const AgentRunRequest &agent, std::string &error) = 0;
};

}  // namespace sim
