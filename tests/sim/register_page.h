// A page of memory-mapped registers on the simulated board. The host's
// target reads and writes and the emulated CPU's loads and stores reach a
// controller model through this one interface, so that both drive the same
// model object.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

class RegisterPage {
 public:
  virtual ~RegisterPage() = default;
  // Target address of the page and its length in bytes (a multiple of 4 KiB,
  // so that the emulator can map it).
  virtual uint64_t base() const = 0;
  virtual uint64_t size() const = 0;
  virtual const char *name() const = 0;
  // One access of 1, 2, 4 or 8 bytes at an offset inside the page. Values are
  // numbers. False when the model refuses the access (it then has recorded a
  // violation); a refused read answers 0.
  virtual bool read(uint64_t offset, unsigned bytes, uint64_t &value) = 0;
  virtual bool write(uint64_t offset, unsigned bytes, uint64_t value) = 0;
};

}  // namespace sim
