// The HyperFlash driver as the flash service object sees it: the driver
// hook record, through which the service finds the driver's name and the
// functions it offers, and the driver's constant answers.
//
// A cell that holds null means the driver does not offer that function: the
// service then answers as it does for a missing driver function. The cells
// are read on every request, so a test may put its own functions in.
//
// The record's first part holds the system's cells (name, driver_valid,
// block_erase_done, find_chip_in_db, program_direct, reset_device,
// block_crc, read_array, block_erased). The second part holds the functions
// every request of its kind calls (detect, start_block_erase, copy_to_flash,
// the default block CRC and the constant answers); the ones the driver does
// not yet have are null and answered like a missing cell.
#pragma once

#include <cstdint>

#include "services/flash/driver_error.h"

// The text size of the message buffer of driver_valid.
constexpr int kDriverValidMessageSize = 64;

struct FlashDriverHooks {
  // --- The system's cells ---------------------------------------------------------
  // The service name the flash factory registers under.
  const char *driver_name;
  // (bi, message buffer of 64 characters, arch_info words) -> valid.
  bool (*driver_valid)(uint64_t bi, char *message, const int32_t *archInfo);
  // (bi, block, record or null) -> done.
  bool (*block_erase_done)(uint64_t bi, int32_t block, DriverError *error);
  // (ti, bank, algorithms_selected, geometry_selected, userdir, sitedir,
  // sitedefaultdir); the two flags come in as the request's.
  void (*find_chip_in_db)(uint64_t ti, int32_t bank, uint8_t *algorithmsSelected, uint8_t *geometrySelected,
                          const char *userdir, const char *sitedir, const char *sitedefaultdir);
  // (bi, block, data bytes, start address, byte count, record or null).
  void (*program_direct)(uint64_t bi, int32_t block, const uint8_t *data, uint64_t startAddress, int32_t count,
                         DriverError *error);
  // (bi, block).
  void (*reset_device)(uint64_t bi, int32_t block);
  // (bi, block, record or null) -> CRC-32.
  uint32_t (*block_crc)(uint64_t bi, int32_t block, DriverError *error);
  // (bi, address, destination bytes, byte count, record or null).
  void (*read_array)(uint64_t bi, uint64_t address, uint8_t *destination, int32_t count, DriverError *error);
  // (bi, block, record or null) -> erased.
  bool (*block_erased)(uint64_t bi, int32_t block, DriverError *error);

  // --- The functions of the other requests ----------------------------------------
  // (low word of base, bi, algorithms_selected, geometry_selected, option) -> detected.
  bool (*detect)(uint32_t base, uint64_t bi, uint8_t *algorithmsSelected, uint8_t *geometrySelected,
                 const char *option);
  int32_t (*get_detect_rank)();
  // (bi, block, record or null).
  void (*start_block_erase)(uint64_t bi, int32_t block, DriverError *error);
  // (bi, block, buf_start, buf_end, flash_start, record or null); the result
  // is not used.
  bool (*copy_to_flash)(uint64_t bi, int32_t block, uint64_t bufStart, uint64_t bufEnd, uint64_t flashStart,
                        DriverError *error);
  int32_t (*get_flash_type)();
  int32_t (*get_agent_size)();
  // The block CRC used when the block_crc cell is empty.
  uint32_t (*default_block_crc)(uint64_t bi, int32_t block, DriverError *error);
};

// The record of this module's driver.
extern FlashDriverHooks flash_driver_hooks;

// The driver's constant answers.
// The rank with which the driver claims a device in detection: 50.
int32_t hyper_get_detect_rank();
// Bytes of target RAM the programming agents need: 8192.
int32_t hyper_get_agent_size();
// The flash type: 1.
int32_t hyper_get_flash_type();
// Every bank and arch info is valid; the message buffer is left as it is.
[[nodiscard]] bool hyper_driver_valid(uint64_t bi, char *message, const int32_t *archInfo);
