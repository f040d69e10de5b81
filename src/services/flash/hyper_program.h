// Programming a HyperFlash block from a target RAM buffer: the four
// programming agents the module carries, the checks a copy_to_flash request
// passes before anything reaches the target, and the plan of the agent run
// (which agent, its six arguments, its stack).
//
// The agents (services/flash/agents/) program whole write-buffer pages of
// 128 words: each page is unlock, write-to-buffer (0x25) at the block, the
// word count minus one, the data words, program-buffer (0x29) at the block,
// then a status poll until the ready bit shows. They wait for the device to
// be ready before anything else and decide the byte lanes of the controller
// from where the ready bit arrives. While programming, their second argument
// register (r1/x1) holds the flash address of the page under way (the offset
// from the bank base for the RPC-IF agents), which the stall text names.
//
// The checks and the plan need no target and are tested without a host;
// hyper_copy_to_flash makes the request from them with the host's answers.
#pragma once

#include <cstdint>

#include "services/flash/driver_error.h"

// Words per write-buffer page: the agents' sixth argument.
constexpr uint32_t kProgramPageWords = 128;
// The largest programming agent; the stack of every agent lies 256 bytes
// above its end.
constexpr uint32_t kLargestProgramAgentBytes = 1612;
constexpr uint32_t kProgramStackGap = 256;

struct ProgramAgent {
  const char *name;
  const uint8_t *image;
  int32_t size;               // bytes; the upload and the finish point follow from it
  uint8_t instruction_bits;   // 32 for the 64-bit ARM agents, 16 for the Thumb agents
  bool stack_arguments;       // arguments 5 and 6 travel on the stack (the Thumb agents)
  bool bank_relative;         // flash addresses are offsets from the bank base (RPC-IF)
};

// The agent for a controller type (0 RPC-IF, 1 the look-up-table controller)
// and an instruction set; null for any other controller type.
const ProgramAgent *hyper_program_agent(uint32_t controller_type, bool arm64);

// The stack top every programming agent gets: 256 bytes above the end of
// the largest agent, 32-byte aligned, computed in 64 bits so that an agent
// whose RAM lies above 4 GiB gets a stack beside it.
uint64_t hyper_program_stack_top(uint64_t agent_start);

// The checks of a request's alignment, in the order the driver makes them;
// false with status 4 and the text set (only into a given record whose
// status is 0) for the first that fails:
//   flash_start with any of its low eight bits set (the agents program whole
//     256-byte pages): "The flash programming address is not aligned to the
//     start of the buffer";
//   buf_end before buf_start: "The flash program buffer ends before it
//     starts (0x<end> < 0x<start>)";
//   a length (buf_end - buf_start) with either of its low two bits set:
//     "The flash program buffer is not a multiple of 32 bits".
bool hyper_check_program_alignment(uint64_t buf_start, uint64_t buf_end, uint64_t flash_start, DriverError *error);

// The checks of the range a request programs, against the bank and the
// block: false with status 4 and the text set (same rule) when flash_start
// lies below the bank base ("The flash programming address 0x<a> lies below
// the bank base 0x<b>") or when [flash_start, flash_start + length) does not
// lie inside block <n> at bank base + block_offset of block_size bytes ("The
// flash programming range 0x<a> to 0x<e> leaves block <n> (0x<s> to 0x<t>)").
// length is the whole 64-bit buf_end - buf_start.
bool hyper_check_program_range(uint64_t bank_base, int32_t block, uint64_t block_offset, uint64_t block_size,
                               uint64_t flash_start, uint64_t length, DriverError *error);

// One agent run: the agent, its six arguments and its stack top.
struct ProgramPlan {
  const ProgramAgent *agent;
  uint64_t arguments[6];
  uint64_t stack_top;
};

// The plan of a request that passed the checks; false (and the plan's agent
// null) for an unknown controller type. The arguments: controller base, the
// first byte's flash address (its offset from the bank base for the RPC-IF
// agents), buffer, length, the block's address (its offset for the RPC-IF
// agents), 128.
bool hyper_plan_program(uint32_t controller_type, bool arm64, uint64_t controller_base, uint64_t bank_base,
                        uint64_t block_offset, uint64_t buf_start, uint32_t length, uint64_t flash_start,
                        uint64_t agent_start, ProgramPlan *plan);

// Programs block `block` of bank bi from the target RAM buffer [buf_start,
// buf_end) to flash_start, with the agent of the bank's controller and the
// target's instruction set (64-bit ARM for CPU family 8, Thumb otherwise):
// the lock check; the alignment checks; the range checks against the bank
// base and the block (its offset and size from the host); the bank's
// controller (an unknown controller type or a zero controller base: status
// -1, nothing sent); for a Thumb agent the block (address or offset) and 128
// as 32-bit words at the stack top; then enter, run_agent with the agent's
// register list and r1 as stall register, exit (also after a failed run).
// The outcome is in *error (null: nothing is reported). Whole pages are
// programmed: a length that does not fill its last page programs that page
// with what follows the buffer in RAM. True when nothing was refused and a
// given record reports no error.
bool hyper_copy_to_flash(uint64_t bi, int32_t block, uint64_t buf_start, uint64_t buf_end, uint64_t flash_start,
                         DriverError *error);
