// Block CRC: the CRC-32 of a flash block's contents, computed by a small
// agent on the target CPU over the block in place, or on the host side over
// the block read through the host.
//
// The agent is used for blocks above 2048 bytes when the CPU family has one,
// the target's agent RAM holds the image and the 1024-byte table uploaded
// after it, the block starts on a boundary of the agent's load width, and a
// breakpoint can be set at the agent start; otherwise the host side reads
// the block in pieces of 8192 bytes. Both give the standard CRC-32
// (crc32.h). The agents walk whole words or halfwords: the last one to three
// bytes of a block whose size is not a multiple of that are read and added
// on the host side, so that the agent never reads past the block and never
// leaves bytes out.
//
// The choice of agent and the addresses of a run are plain functions, so
// that they are tested without a host.
#pragma once

#include <cstdint>

#include "services/flash/driver_error.h"

// The block CRC of the flash service object (the driver's block_crc hook is
// empty): the CRC-32 of the block, computed by the agent or on the host
// side. A failed table upload, agent run or result read returns 0 with the
// error in the record.
uint32_t flash_block_crc(uint64_t bi, int32_t block, DriverError *error);
// The host side: the block read in pieces of at most 8192 bytes. A failed
// read (a host error or a short reply) stops the walk and returns the
// running value, without the final complement, with the error in the
// record; a block of size 0 gives 0 without any read.
uint32_t flash_block_crc_host(uint64_t bi, int32_t block, DriverError *error);

// --- The agents ---------------------------------------------------------------------

// Blocks up to this size are computed on the host side.
constexpr uint32_t kCrcHostOnlyBytes = 2048;
// The host side's piece size.
constexpr int32_t kCrcPieceBytes = 8192;
// Bytes of the table the agents use, uploaded after the image.
constexpr uint32_t kCrcTableBytes = 1024;

enum class CrcAgentKind { None, Mips, PowerPc, ColdFire, ThumbHalfword, ThumbByte, Arm64 };

// One agent as the driver runs it.
// Images hold the target's code bytes as the assembler wrote them.
struct CrcAgent {
  CrcAgentKind kind;
  const uint8_t *image;     // the little-endian image, or the only one
  bool image_big_endian;    // how image is encoded (ColdFire code is big-endian)
  const uint8_t *image_be;  // the big-endian variant; null when the code is the same for both
  int32_t size;             // bytes
  uint8_t instruction_bits;
  const char *result_register;
};
// The largest image.
constexpr int32_t kCrcAgentMaxBytes = 144;

// Whether the family's agent depends on the bank's data width (32-bit ARM
// of subtype 3 or 9, where an 8-bit bank takes the byte agent).
bool crc_agent_needs_device_bits(int32_t family, int32_t subtype);
// The agent of a CPU family and subtype (device_bits is asked only when
// crc_agent_needs_device_bits holds); null for families without one
// (PowerPC VLE, the processors of major id 0x11, unrecognised CPUs, and
// Blackfin, whose agent cannot be built with this project's tools).
const CrcAgent *crc_agent_for(int32_t family, int32_t subtype, int32_t device_bits);
// The image to run: the big-endian variant exactly when the target is
// big-endian and the agent has one.
const uint8_t *crc_agent_image(const CrcAgent &agent, bool big_endian);
// The image as the agent runner uploads it: instruction units (16 or 32
// bits, by the agent's instruction width), each the value of one unit of
// the code, stored little-endian. The runner sends the units as numbers and
// the host stores each in the target's byte order, so that the target then
// holds the code as the assembler wrote it. out holds size bytes.
void crc_agent_upload_image(const CrcAgent &agent, bool big_endian, uint8_t *out);
// Where the table goes: after the image, aligned to 4 bytes.
uint64_t crc_agent_table_address(uint64_t agent_start, int32_t image_size);
// The agent RAM a run needs: the aligned image and the table after it.
uint32_t crc_agent_ram_needed(int32_t image_size);

// The bytes one step of the agent's walk reads: 4 for MIPS and PowerPC,
// 2 for ColdFire and the Thumb halfword agent, 1 for the byte walks. The
// agent runs over the block's whole steps only, from an address aligned to
// them; the bytes after the last whole step are added on the host side.
uint32_t crc_agent_step_bytes(const CrcAgent &agent);

// One register of an agent's list.
struct CrcAgentRegisterValue {
  const char *name;
  uint64_t value;
  bool is_addr;
};
constexpr int kCrcAgentMaxRegisters = 5;
// Fills the agent's registers for a block; the number filled.
int crc_agent_registers(const CrcAgent &agent, uint64_t table_address, uint64_t block_address, uint32_t block_size,
                        CrcAgentRegisterValue *out);
