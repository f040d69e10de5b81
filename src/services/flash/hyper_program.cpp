// The programming agents, the checks of a copy_to_flash request and the plan
// of its agent run.
#include "services/flash/hyper_program.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "services/flash/agent_runner.h"
#include "services/flash/agents/program_agents.h"  // generated: the embedded images
#include "services/flash/cpu_family.h"
#include "services/flash/hyper_controllers.h"
#include "services/flash/hyper_device.h"
#include "services/flash/target_access.h"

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

namespace {

bool failed(const DriverError *error) { return error && error->status != 0; }

// The bank's arch info: a zero-filled copy with the host's words in it.
ArchInfo archInfo(uint64_t bi) {
  ArchInfo arch{};
  flash_get_arch_info(bi, arch.words, kArchInfoWordCount);
  return arch;
}

void setRow(AgentRegister &row, const char *name, uint64_t value, bool isAddr) {
  row = AgentRegister{};
  snprintf(row.name, sizeof row.name, "%s", name);
  row.value = value;
  row.is_addr = isAddr ? 1 : 0;
}

}  // namespace

bool hyper_copy_to_flash(uint64_t bi, int32_t block, uint64_t buf_start, uint64_t buf_end, uint64_t flash_start,
                         DriverError *error) {
  hyper_check_block_lock(bi, block, error);
  if (failed(error)) return false;

  const uint64_t ti = flash_get_ti(bi);
  const uint64_t bankBase = flash_get_base_address(bi);
  if (!hyper_check_program_alignment(buf_start, buf_end, flash_start, error)) return false;
  const uint32_t length = static_cast<uint32_t>(buf_end - buf_start);

  ArchInfo arch = archInfo(bi);
  const uint32_t blockOffset = flash_f2_block_offset(bi, block);
  // The range must stay inside the block: a long buffer, or a start outside
  // the bank, would otherwise program other sectors from RAM beyond it.
  const uint32_t blockSize = flash_f2_block_size(bi, block);
  // Geometry the host did not give would place the data in another sector.
  if (flash_report_unanswered(error)) return false;
  if (!hyper_check_program_range(bankBase, block, blockOffset, blockSize, flash_start, buf_end - buf_start, error)) {
    return false;
  }
  const uint64_t agentStart = flash_get_agent_start_addr(ti);
  if (flash_report_unanswered(error)) return false;

  // An unknown controller type or a bank no probe filled: nothing to run.
  const HyperControllerBackend *ops = hyper_controller_ops(&arch, error);
  if (!ops) return false;

  int32_t family = kCpuFamilyUnknown, subtype = kCpuSubtypeNone;
  flash_cpu_family(ti, &family, &subtype);
  ProgramPlan plan;
  if (!hyper_plan_program(arch.controller_type(), family == kCpuFamilyArm64, arch.controller_base(), bankBase,
                          blockOffset, buf_start, length, flash_start, agentStart, &plan)) {
    return false;  // hyper_controller_ops has refused every type without an agent
  }
  const ProgramAgent &agent = *plan.agent;

  // The register template of the agent: r0 to r5 (r0 to r3 for the Thumb
  // agents, whose fifth and sixth arguments travel on the stack) and sp.
  AgentRegister rows[7];
  const int inRegisters = agent.stack_arguments ? 4 : 6;
  static const char *const kNames[6] = {"r0", "r1", "r2", "r3", "r4", "r5"};
  static const bool kIsAddr[6] = {true, true, true, false, true, false};
  int count = 0;
  for (int i = 0; i < inRegisters; ++i) setRow(rows[count++], kNames[i], plan.arguments[i], kIsAddr[i]);
  setRow(rows[count++], "sp", plan.stack_top, true);

  if (agent.stack_arguments) {
    // Stop at the first write that fails: a later success would clear the
    // record and the agent would start with a wrong stack.
    flash_target_write(ti, plan.stack_top, 32, static_cast<uint32_t>(plan.arguments[4]), error);
    if (failed(error)) return false;
    flash_target_write(ti, plan.stack_top + 4, 32, static_cast<uint32_t>(plan.arguments[5]), error);
    if (failed(error)) return false;
  }

  AgentRun run{};
  run.agent_size = agent.size;
  run.safe_length = agent.size;
  const bool enteredAnswered = flash_unanswered_question() == nullptr;
  ops->enter(ti, &arch, error);
  run_agent(ti, agent.image, &run, agent.instruction_bits, rows, static_cast<size_t>(count), "r1", error);
  // The controller leaves manual mode whatever the run did; exit reports
  // nothing, so the run's outcome stays in the record.
  {
    FlashUndoScope undo(enteredAnswered);
    ops->exit(ti, &arch, error);
  }
  return !failed(error);
}
