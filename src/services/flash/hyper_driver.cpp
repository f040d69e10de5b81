// The HyperFlash driver's hook record and its constant answers.
#include "services/flash/hyper_driver.h"

#include "services/flash/block_crc.h"
#include "services/flash/hyper_device.h"
#include "services/flash/hyper_program.h"

int32_t hyper_get_detect_rank() { return 50; }

int32_t hyper_get_agent_size() { return 8192; }

int32_t hyper_get_flash_type() { return 1; }

bool hyper_driver_valid(uint64_t, char *, const int32_t *) { return true; }

// Constant-initialised, so it is in place before any static initialiser
// (the flash factory takes its name from it at load). Cells the driver does
// not offer are empty; the block CRC is the default one.
FlashDriverHooks flash_driver_hooks = {
    "hyperFlash_so",        // driver_name
    hyper_driver_valid,     // driver_valid
    hyper_block_erase_done, // block_erase_done
    hyper_find_chip_in_db,  // find_chip_in_db
    nullptr,                // program_direct
    nullptr,                // reset_device
    nullptr,                // block_crc
    nullptr,                // read_array
    nullptr,                // block_erased
    hyper_detect,           // detect
    hyper_get_detect_rank,  // get_detect_rank
    hyper_start_block_erase,  // start_block_erase
    hyper_copy_to_flash,    // copy_to_flash
    hyper_get_flash_type,   // get_flash_type
    hyper_get_agent_size,   // get_agent_size
    flash_block_crc,        // default_block_crc
};
