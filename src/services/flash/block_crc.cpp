// Block CRC: the agent choice, the host side and the agent run.
#include "services/flash/block_crc.h"

#include <cstring>

#include "services/flash/agent_runner.h"
#include "services/flash/agents/crc_agents.h"
#include "services/flash/cpu_family.h"
#include "services/flash/crc32.h"
#include "services/flash/flash_server.h"
#include "services/flash/target_access.h"

namespace {

// Blackfin (family 5) has no image: it takes the host side.
const CrcAgent kAgents[] = {
    {CrcAgentKind::Mips, crc_agents::crc_mips_le, false, crc_agents::crc_mips_be, 144, 32, "r3"},
    {CrcAgentKind::PowerPc, crc_agents::crc_ppc_le, false, crc_agents::crc_ppc_be, 120, 32, "r3"},
    {CrcAgentKind::ColdFire, crc_agents::crc_coldfire, true, nullptr, 44, 16, "d0"},
    {CrcAgentKind::ThumbHalfword, crc_agents::crc_thumb_half_le, false, crc_agents::crc_thumb_half_be, 38, 16, "r3"},
    {CrcAgentKind::ThumbByte, crc_agents::crc_thumb_byte, false, nullptr, 22, 16, "r3"},
    {CrcAgentKind::Arm64, crc_agents::crc_a64, false, nullptr, 60, 32, "r0"},
};

bool failed(const DriverError *error) { return error && error->status != 0; }

const CrcAgent &agentOf(CrcAgentKind kind) {
  for (const CrcAgent &a : kAgents)
    if (a.kind == kind) return a;
  return kAgents[0];
}

}  // namespace

bool crc_agent_needs_device_bits(int32_t family, int32_t subtype) {
  return family == 4 && (subtype == 3 || subtype == 9);
}

const CrcAgent *crc_agent_for(int32_t family, int32_t subtype, int32_t device_bits) {
  switch (family) {
    case 0:
    case 7:
      return &agentOf(CrcAgentKind::Mips);
    case 1:
      return &agentOf(CrcAgentKind::PowerPc);
    case 3:
      return &agentOf(CrcAgentKind::ColdFire);
    case 4:
      if (crc_agent_needs_device_bits(family, subtype) && device_bits == 8) return &agentOf(CrcAgentKind::ThumbByte);
      return &agentOf(CrcAgentKind::ThumbHalfword);
    case 8:
      return &agentOf(CrcAgentKind::Arm64);
    default:
      return nullptr;
  }
}

const uint8_t *crc_agent_image(const CrcAgent &agent, bool big_endian) {
  return big_endian && agent.image_be ? agent.image_be : agent.image;
}

void crc_agent_upload_image(const CrcAgent &agent, bool big_endian, uint8_t *out) {
  const bool variant = big_endian && agent.image_be;
  const uint8_t *code = variant ? agent.image_be : agent.image;
  const bool codeBig = variant || agent.image_big_endian;
  const int unit = agent.instruction_bits / 8;
  for (int32_t i = 0; i + unit <= agent.size; i += unit) {
    uint32_t v = 0;
    for (int k = 0; k < unit; ++k) v |= static_cast<uint32_t>(code[i + (codeBig ? unit - 1 - k : k)]) << (8 * k);
    for (int k = 0; k < unit; ++k) out[i + k] = static_cast<uint8_t>(v >> (8 * k));
  }
}

uint64_t crc_agent_table_address(uint64_t agent_start, int32_t image_size) {
  return (agent_start + static_cast<uint64_t>(static_cast<uint32_t>(image_size)) + 3) & ~uint64_t{3};
}

uint32_t crc_agent_ram_needed(int32_t image_size) {
  return ((static_cast<uint32_t>(image_size) + 3) & ~3u) + kCrcTableBytes;
}

uint32_t crc_agent_step_bytes(const CrcAgent &agent) {
  switch (agent.kind) {
    case CrcAgentKind::Mips:
    case CrcAgentKind::PowerPc:
      return 4;
    case CrcAgentKind::ColdFire:
    case CrcAgentKind::ThumbHalfword:
      return 2;
    default:
      return 1;
  }
}

int crc_agent_registers(const CrcAgent &agent, uint64_t table, uint64_t block, uint32_t size,
                        CrcAgentRegisterValue *out) {
  const uint64_t end = block + size;
  int n = 0;
  auto put = [&](const char *name, uint64_t value, bool is_addr) { out[n++] = {name, value, is_addr}; };
  switch (agent.kind) {
    case CrcAgentKind::Mips:
    case CrcAgentKind::PowerPc:
      put("r1", table, true);
      put("r3", 0xFFFFFFFFu, false);
      put("r4", block, true);
      put("r5", end - 4, true);  // the last word, included
      break;
    case CrcAgentKind::ColdFire:
      put("d0", 0xFFFFFFFFu, false);
      put("d3", 0xFF, false);
      put("a0", table, true);
      put("a1", block, true);
      put("a2", end, true);
      break;
    case CrcAgentKind::ThumbHalfword:
    case CrcAgentKind::ThumbByte:
      put("r0", table, true);
      put("r1", block, true);
      put("r2", end, true);
      put("r3", 0xFFFFFFFFu, false);
      put("r6", 0xFF, false);
      break;
    case CrcAgentKind::Arm64:
      put("r0", block, true);
      put("r1", size, true);
      put("r2", table, true);
      break;
    case CrcAgentKind::None:
      break;
  }
  return n;
}

uint32_t flash_block_crc_host(uint64_t bi, int32_t block, DriverError *error) {
  const uint64_t ti = flash_get_ti(bi);
  const uint32_t size = flash_f2_block_size(bi, block);
  uint32_t crc = 0xFFFFFFFFu;
  if (size == 0) return 0;
  // Without a record of the caller's, a read failure (a host error or a
  // short reply) still has to stop the walk: a CRC over bytes that never
  // came could match the wanted data.
  DriverError local;
  std::memset(&local, 0, sizeof local);
  DriverError *record = error ? error : &local;
  uint8_t piece[kCrcPieceBytes];
  const uint64_t base = flash_f2_block_address(bi, block);
  for (uint32_t done = 0; done < size;) {
    const uint32_t left = size - done;
    const int32_t n = left < static_cast<uint32_t>(kCrcPieceBytes) ? static_cast<int32_t>(left) : kCrcPieceBytes;
    flash_target_readarray8(ti, base + done, piece, n, record);
    if (record->status != 0) return crc;
    crc = crc32_update(crc, piece, n);
    done += static_cast<uint32_t>(n);
  }
  return ~crc;
}

uint32_t flash_block_crc(uint64_t bi, int32_t block, DriverError *error) {
  const uint64_t ti = flash_get_ti(bi);
  crc32_init_table();
  int32_t family = kCpuFamilyUnknown, subtype = kCpuSubtypeNone;
  flash_cpu_family(ti, &family, &subtype);
  const int32_t deviceBits = crc_agent_needs_device_bits(family, subtype) ? flash_get_device_bits(bi) : 0;
  const CrcAgent *agent = crc_agent_for(family, subtype, deviceBits);
  if (auto *server = dynamic_cast<Flash_Server *>(currentFlashServer))
    server->flash_block_crc_prologue(bi, block, nullptr);
  const uint32_t size = flash_f2_block_size(bi, block);

  // The conditions in this order, each asking the host only when the ones
  // before it left the agent in play. The run writes the table after the
  // image, so the RAM must hold both.
  if (!agent) return flash_block_crc_host(bi, block, error);
  const uint32_t ram = static_cast<uint32_t>(flash_get_target_ram_bytes(ti));
  if (ram < crc_agent_ram_needed(agent->size) || size <= kCrcHostOnlyBytes)
    return flash_block_crc_host(bi, block, error);

  // The agent's loads must be aligned to its step, and the block must lie
  // in the agent's address space (32 bits but for 64-bit ARM): a block end
  // that wraps in its registers would end the walk early.
  const uint32_t step = crc_agent_step_bytes(*agent);
  const uint64_t address = flash_f2_block_address(bi, block);
  const uint64_t limit = agent->kind == CrcAgentKind::Arm64 ? ~uint64_t{0} : uint64_t{0xFFFFFFFF};
  if (address % step != 0 || address > limit || limit - address < size)
    return flash_block_crc_host(bi, block, error);

  // Breakpoint probe: a host that cannot stop the agent at its finish point
  // takes the host side; the probe's failure is not reported. A breakpoint
  // that was not set is not cleared (its id would be someone else's).
  const uint64_t start = flash_get_agent_start_addr(ti);
  DriverError probe;
  std::memset(&probe, 0, sizeof probe);
  const uint32_t bp = flash_target_set_bp(ti, start, agent->instruction_bits, &probe);
  if (probe.status != 0) return flash_block_crc_host(bi, block, error);
  flash_target_clear_bp(ti, bp);

  // The table goes after the image; its address comes from the start the
  // probe asked for.
  const uint64_t table = crc_agent_table_address(start, agent->size);
  flash_target_writearray32(ti, table, crc32_table(), 256, false, true, error);
  if (failed(error)) return 0;

  CrcAgentRegisterValue values[kCrcAgentMaxRegisters];
  const uint32_t body = size - size % step;
  const int n = crc_agent_registers(*agent, table, address, body, values);
  AgentRegister registers[kCrcAgentMaxRegisters];
  std::memset(registers, 0, sizeof registers);
  for (int i = 0; i < n; ++i) {
    std::strncpy(registers[i].name, values[i].name, sizeof registers[i].name - 1);
    registers[i].value = values[i].value;
    registers[i].is_addr = values[i].is_addr ? 1 : 0;
  }

  // Only the agents with a big-endian variant ask the byte order.
  const bool big = agent->image_be ? flash_is_big_endian(ti) : false;
  uint8_t image[kCrcAgentMaxBytes];
  crc_agent_upload_image(*agent, big, image);
  AgentRun run;
  std::memset(&run, 0, sizeof run);
  run.agent_size = agent->size;
  run.safe_length = agent->size;
  run_agent(ti, image, &run, agent->instruction_bits, registers, static_cast<size_t>(n), nullptr, error);
  if (failed(error)) return 0;

  uint32_t crc = static_cast<uint32_t>(flash_target_regread(ti, agent->result_register, error));
  if (failed(error)) return 0;
  if (body < size) {
    DriverError local;
    std::memset(&local, 0, sizeof local);
    DriverError *record = error ? error : &local;
    uint8_t tail[4];
    const int32_t left = static_cast<int32_t>(size - body);
    flash_target_readarray8(ti, address + body, tail, left, record);
    if (record->status != 0) return 0;
    crc = crc32_update(crc, tail, left);
  }
  return ~crc;
}
