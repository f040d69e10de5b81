// The simulated board's flash contents kept in files, one per device, so
// that a run meets what the previous run programmed, as a real board would.
// A file holds the device's bytes as the flash window shows them; a missing
// file is an erased device.
#pragma once

#include <string>

#include "sim/hyperflash_device.h"

namespace demo {

// Fills the device from the file. A missing file leaves the device erased
// and is no error; a file of another size than the device is (the board's
// devices changed: start afresh).
[[nodiscard]] bool loadDeviceFile(const std::string &path, sim::HyperFlashDevice &device, std::string &error);

// Writes the device's bytes to the file, through a temporary file renamed
// over it, so that an interrupted save leaves the old contents. Creates the
// file's directory when it is missing.
[[nodiscard]] bool saveDeviceFile(const std::string &path, const sim::HyperFlashDevice &device, std::string &error);

}  // namespace demo
