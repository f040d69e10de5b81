// The target agent runner: everything around running one agent program on
// the target's own CPU. It uploads the image into target RAM, plants a
// breakpoint on the image's last instruction, prepares the CPU for the
// agent's instruction set, loads the agent's registers, lets the host run
// the target and judges from pc where the CPU stopped: at the finish point,
// inside the agent (a stall) or outside it (an exception).
//
// The runner plants its breakpoint on the image's last instruction and
// takes pc == that address as "finished", so every agent ends by reaching
// that last slot; padding up to the fixed image size goes before it, never
// after.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/flash/driver_types.h"

// At most this many rows of a register list are loaded.
constexpr int kAgentRegisterRows = 32;

// One register an agent starts with. An empty name ends the list; a name
// of 16 characters without a NUL is taken as those 16 characters.
struct AgentRegister {
  char name[16];
  uint64_t value;
  uint8_t is_addr;  // passed on as target_regwrite's is_addr
};

// Runs the agent image on target ti.
//
// image: agent_size bytes, read as instruction units of instruction_bits
// (16 or 32) in little-endian order. The units travel to the host as
// numbers (target_writearray16 or target_writearray32, as instructions, in
// one block) and the host stores each in the target's byte order: an image
// for a big-endian target holds each unit byte-swapped from its memory
// image.
//
// run: the caller zero-fills it and sets agent_size and safe_length (the
// image size; a positive multiple of the unit) and timeout_ms (0: 20000).
// Unless start_given is set, start_addr becomes get_agent_start_addr's
// answer and finish_addr the address of the last unit, start + agent_size -
// instruction_bits / 8.
//
// registers: count rows (at most 32 are loaded, up to the first empty name);
// may be null when count is 0. stall_register: the register whose value a
// stall report names as the flash address, or null.
//
// The outcome is in *error (which may be null: then nothing is reported,
// every step runs and no fault registers are read):
//   status 0               the CPU halted at the finish point (for 32-bit
//                          ARM subtype 7 also anywhere in [finish, finish +
//                          16) when pc is at or above 0x20000000);
//   status 4               instruction_bits not 16 or 32, an agent_size
//                          that is not a positive multiple of the unit, or
//                          no image: "Assertion failure: instruction_bits
//                          == <n> in run_agent", "Assertion failure:
//                          agent_size == <n> in run_agent", "Assertion
//                          failure: image == NULL in run_agent"; nothing is
//                          sent to the target;
//   the host's error       a failed upload, breakpoint, CPSR read or write,
//                          register load, P5 or EPSR write, or run: the run
//                          stops at the first failed step, without the
//                          fault dump;
//   status -1              "The target agent stalled at flash address
//                          0x%.8x" (the stall register's low 32 bits) or
//                          "The target agent stalled" when pc stopped in
//                          [start, finish); "The target agent encountered a
//                          hardware exception" when it stopped outside it.
// After a stall, an exception or a failed pc read (the host's error stays)
// the fault registers are read (dump_fault_registers), so that their values
// show in the host's log.
//
// On every exit after the breakpoint was set it is cleared again, and a
// CPSR that was changed for the run is written back (without a record) at
// once after the run or at the failed step. The CPSR is only changed when
// its read succeeded and gave a valid mode (bit 4 set, as in every mode of
// these cores): a failed read, which answers 0, leaves it alone.
//
// Calls to the host, in order: get_agent_start_addr (unless start_given),
// get_cpu_string (and a classification register where the string needs
// one), the upload, target_set_bp, for 32-bit ARM with a CPSR
// target_regread and target_regwrite of "CPSR", one target_regwrite per
// register row, "P5" (Blackfin) or "EPSR" (subtypes 7 and 10), target_run,
// the CPSR write-back, target_clear_bp, target_regread of "pc"; after a
// failure the stall register and the fault dump.
void run_agent(uint64_t ti, const uint8_t *image, AgentRun *run, uint32_t instruction_bits,
               const AgentRegister *registers, size_t count, const char *stall_register, DriverError *error);

// Reads the fault registers of target ti's CPU family one after the other,
// without an error record; the values are dropped (the host's protocol log
// keeps them). PowerPC and 32-bit ARM have such a list, the others none.
void dump_fault_registers(uint64_t ti);
