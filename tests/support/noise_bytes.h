// Repeatable test data: bytes from a linear congruential generator, the same
// for the same seed on every run and machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

// Fills n bytes at out from seed.
inline void fillNoise(uint8_t *out, size_t n, uint32_t seed) {
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>(seed >> 16);
  }
}

inline std::vector<uint8_t> noiseBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  fillNoise(out.data(), n, seed);
  return out;
}

}  // namespace testsupport
