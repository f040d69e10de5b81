// The programming agents, the checks of a copy_to_flash request and the plan
// of its agent run.
#include "services/flash/hyper_program.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "services/flash/agents/program_agents.h"  // generated: the embedded images

namespace {

// The sizes are the images' own: the build refuses an image of another size.
// Rows: RPC-IF 64-bit, RPC-IF Thumb, look-up-table 64-bit, look-up-table Thumb.
const ProgramAgent kAgents[4] = {
    {"RPC-IF 64-bit", program_agents::rpcif_program_a64, 1612, 32, false, true},
    {"RPC-IF 16-bit", program_agents::rpcif_program_thumb, 1268, 16, true, true},
    {"look-up-table 64-bit", program_agents::lutc_program_a64, 1548, 32, false, false},
    {"look-up-table 16-bit", program_agents::lutc_program_thumb, 1266, 16, true, false},
};

// A refusal goes only into a record that does not already report an error.
bool refuse(DriverError *error, const char *format, ...) __attribute__((format(printf, 2, 3)));
bool refuse(DriverError *error, const char *format, ...) {
  if (error && error->status == 0) {
    error->status = kDriverErrorBadArgument;
    va_list args;
    va_start(args, format);
    vsnprintf(error->text, sizeof error->text, format, args);
    va_end(args);
  }
  return false;
}

}  // namespace

const ProgramAgent *hyper_program_agent(uint32_t controller_type, bool arm64) {
  if (controller_type > 1) return nullptr;
  return &kAgents[controller_type * 2 + (arm64 ? 0 : 1)];
}

uint64_t hyper_program_stack_top(uint64_t agent_start) {
  return (agent_start + kLargestProgramAgentBytes + kProgramStackGap) & ~uint64_t{31};
}

bool hyper_check_program_alignment(uint64_t buf_start, uint64_t buf_end, uint64_t flash_start, DriverError *error) {
  if (flash_start & 0xFF) {
    return refuse(error, "The flash programming address is not aligned to the start of the buffer");
  }
  if (buf_end < buf_start) {
    return refuse(error, "The flash program buffer ends before it starts (0x%.8" PRIx64 " < 0x%.8" PRIx64 ")",
                  buf_end, buf_start);
  }
  if ((buf_end - buf_start) & 3) {
    return refuse(error, "The flash program buffer is not a multiple of 32 bits");
  }
  return true;
}

bool hyper_check_program_range(uint64_t bank_base, int32_t block, uint64_t block_offset, uint64_t block_size,
                               uint64_t flash_start, uint64_t length, DriverError *error) {
  if (flash_start < bank_base) {
    return refuse(error, "The flash programming address 0x%.8" PRIx64 " lies below the bank base 0x%.8" PRIx64,
                  flash_start, bank_base);
  }
  // Offsets from the bank base, so that nothing wraps near the top of the
  // address space.
  const uint64_t start = flash_start - bank_base;
  const bool inside = start >= block_offset && start - block_offset <= block_size &&
                      length <= block_size - (start - block_offset);
  if (!inside) {
    const uint64_t blockStart = bank_base + block_offset;
    return refuse(error,
                  "The flash programming range 0x%.8" PRIx64 " to 0x%.8" PRIx64 " leaves block %d (0x%.8" PRIx64
                  " to 0x%.8" PRIx64 ")",
                  flash_start, flash_start + length, static_cast<int>(block), blockStart, blockStart + block_size);
  }
  return true;
}

bool hyper_plan_program(uint32_t controller_type, bool arm64, uint64_t controller_base, uint64_t bank_base,
                        uint64_t block_offset, uint64_t buf_start, uint32_t length, uint64_t flash_start,
                        uint64_t agent_start, ProgramPlan *plan) {
  *plan = ProgramPlan{};
  plan->agent = hyper_program_agent(controller_type, arm64);
  if (!plan->agent) return false;
  // The RPC-IF agents address the device by offsets from the bank base, the
  // look-up-table agents by absolute flash addresses.
  const uint64_t base = plan->agent->bank_relative ? 0 : bank_base;
  plan->arguments[0] = controller_base;
  plan->arguments[1] = flash_start - bank_base + base;
  plan->arguments[2] = buf_start;
  plan->arguments[3] = length;
  plan->arguments[4] = base + block_offset;
  plan->arguments[5] = kProgramPageWords;
  plan->stack_top = hyper_program_stack_top(agent_start);
  return true;
}
