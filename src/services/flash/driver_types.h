// The driver's shared types beside DriverError: ArchInfo, the per-bank
// state the host keeps for the driver between requests, and AgentRun, the
// driver's description of one agent run on the target.
#pragma once

#include <cstdint>

#include "services/flash/driver_error.h"

// The number of 32-bit words of a bank's arch info.
constexpr int kArchInfoWordCount = 32;

// 32 words the driver reads with flash_get_arch_info at the start of every
// operation that needs them (into a zero-filled copy) and writes back whole
// with flash_set_arch_info when it detects a device. Words 5 to 31 are not
// used by this driver and travel back as they came.
struct ArchInfo {
  uint32_t words[kArchInfoWordCount];

  // Words 0 (low) and 1 (high): the base of the controller's register block.
  uint64_t controller_base() const { return static_cast<uint64_t>(words[1]) << 32 | words[0]; }
  void set_controller_base(uint64_t base) {
    words[0] = static_cast<uint32_t>(base);
    words[1] = static_cast<uint32_t>(base >> 32);
  }
  // Word 2: the row of the controller back-end table (0 RPC-IF, 1 the
  // look-up-table sequence controller).
  uint32_t controller_type() const { return words[2]; }
  void set_controller_type(uint32_t type) { words[2] = type; }
  // Word 3: manufacturer id (low half) and device id (high half); word 4:
  // the second (low half) and third (high half) device id words.
  uint16_t mid() const { return static_cast<uint16_t>(words[3]); }
  uint16_t did() const { return static_cast<uint16_t>(words[3] >> 16); }
  uint16_t did2() const { return static_cast<uint16_t>(words[4]); }
  uint16_t did3() const { return static_cast<uint16_t>(words[4] >> 16); }
  void set_ids(uint16_t mid, uint16_t did, uint16_t did2, uint16_t did3) {
    words[3] = static_cast<uint32_t>(did) << 16 | mid;
    words[4] = static_cast<uint32_t>(did3) << 16 | did2;
  }
};
static_assert(sizeof(ArchInfo) == 4 * kArchInfoWordCount, "arch info is 32 words");

// One agent run. Callers zero-fill it and set agent_size and safe_length
// (both the image size in this driver); flash_target_run sends every field
// but start_given, which only tells the agent runner to keep the caller's
// start and finish addresses.
struct AgentRun {
  uint64_t start_addr;   // where the agent image starts
  uint64_t finish_addr;  // the agent's last instruction, where the finish breakpoint sits
  int32_t agent_size;    // image size in bytes
  uint64_t safe_begin;
  int32_t safe_length;
  int32_t wait_cycle_begin_off;
  int32_t wait_cycle_size;
  int32_t timeout_ms;  // time limit of the run; 0 lets the host choose
  uint8_t start_given;
};
