// Register sequences of the driver's two controller back-ends, written out
// step by step on a TargetBus, for the board tests: what the module sends
// through the host's target_read and target_write.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/target_bus.h"

namespace simtest {

inline uint16_t swap16(uint16_t v) { return static_cast<uint16_t>(v << 8 | v >> 8); }

// The 32-bit registers of a controller at base, over the bus.
template <uint64_t Base>
struct RegisterScript {
  sim::TargetBus &bus;
  uint64_t base = Base;

  uint32_t rd(uint64_t offset) {
    uint64_t v = 0;
    bus.read(base + offset, 4, v);
    return static_cast<uint32_t>(v);
  }
  void wr(uint64_t offset, uint32_t v) { bus.write(base + offset, 4, v); }
};

// The R-Car Gen3 RPC-IF in manual mode.
struct RpcScript : RegisterScript<0xEE200000> {
  bool waitEnd() {
    rd(0x48);
    for (int i = 0; i < 4; ++i) {
      if (rd(0x48) & 1) {
        return true;
      }
    }
    return false;
  }
  void enter() {
    wr(0x00, rd(0x00) | 0x80000000u);
    wr(0x0C, rd(0x0C) | (1u << 24));
  }
  void exit() {
    wr(0x00, rd(0x00) & ~0x80000000u);
    wr(0x0C, rd(0x0C) | (1u << 9));
  }
  bool writeCommand(uint64_t offset, uint16_t value) {
    wr(0x28, static_cast<uint32_t>(offset / 2));
    wr(0x30, 0xA2225408);
    wr(0x24, 0);
    bus.write(base + 0x40, 2, static_cast<uint16_t>(value | value << 8));
    wr(0x20, 3);
    return waitEnd();
  }
  // A raw 16-bit data word, as the agents write numbers and data.
  bool writeWord(uint64_t offset, uint16_t value) {
    wr(0x28, static_cast<uint32_t>(offset / 2));
    wr(0x30, 0xA2225408);
    wr(0x24, 0);
    bus.write(base + 0x40, 2, value);
    wr(0x20, 3);
    return waitEnd();
  }
  uint16_t readWord(uint64_t offset) {
    wr(0x28, static_cast<uint32_t>((offset / 2) & ~uint64_t{1}));
    wr(0x30, 0xA222D40F);
    wr(0x24, 0x00A00000);
    wr(0x20, 5);
    if (!waitEnd()) {
      return 0;
    }
    const uint32_t v = rd(0x3C);
    return swap16(static_cast<uint16_t>((offset & 2) ? v >> 16 : v & 0xFFFF));
  }
  // The unswapped low half of the first read-data register, as the agents
  // read the status.
  uint16_t readRawLow(uint64_t offset) {
    wr(0x28, static_cast<uint32_t>((offset / 2) & ~uint64_t{1}));
    wr(0x30, 0xA222D40F);
    wr(0x24, 0x00A00000);
    wr(0x20, 5);
    waitEnd();
    return static_cast<uint16_t>(rd(0x3C) & 0xFFFF);
  }
  std::vector<uint16_t> readArray(uint64_t offset, int count) {
    std::vector<uint16_t> out(count);
    const uint32_t a = static_cast<uint32_t>(offset) & ~7u;
    const int k = static_cast<int>((offset - a) / 2);
    wr(0x30, 0xA222D40F);
    wr(0x24, 0x00A00000);
    for (int g = 0; g * 4 < k + count; ++g) {
      wr(0x28, a / 2 + 4 * g);
      wr(0x20, 5);
      if (!waitEnd()) {
        break;
      }
      const uint32_t r0 = rd(0x3C), r1 = rd(0x38);
      const uint16_t words[4] = {static_cast<uint16_t>(r0), static_cast<uint16_t>(r0 >> 16),
                                 static_cast<uint16_t>(r1), static_cast<uint16_t>(r1 >> 16)};
      for (int j = 0; j < 4; ++j) {
        const int w = 4 * g + j;
        if (w >= k && w - k < count) {
          out[w - k] = swap16(words[j]);
        }
      }
    }
    return out;
  }
};

// The look-up-table sequence controller.
struct LutcScript : RegisterScript<0x400A6000> {
  void setSequence(unsigned n, const std::vector<uint16_t> &instructions) {
    for (size_t i = 0; i < instructions.size(); i += 2) {
      const uint32_t hi = i + 1 < instructions.size() ? instructions[i + 1] : 0;
      wr(0x310 + 16 * n + 2 * i, instructions[i] | hi << 16);
    }
  }
  bool runSequence(uint64_t address, uint32_t command) {
    wr(0x100, static_cast<uint32_t>(address));
    wr(0x000, rd(0x000) | (1u << 10));
    wr(0x008, command);
    for (int i = 0; i < 4; ++i) {
      if ((rd(0x15C) & 1) == 0) {
        rd(0x160);
        return true;
      }
    }
    return false;
  }
  void loadReadSequence() { setSequence(9, {0x4780, 0x2B18, 0x4F10, 0x0F0F, 0x3B02}); }
  // The driver's command write: the value high byte first.
  bool writeCommand(uint64_t flashBase, uint64_t offset, uint16_t value) {
    setSequence(1, {0x4700, 0x2B18, 0x4F10, static_cast<uint16_t>(0x4700 | (value >> 8)),
                    static_cast<uint16_t>(0x4700 | (value & 0xFF))});
    return runSequence(flashBase + offset, 0x01000000);
  }
  // The agents' write of a word W: low byte first.
  bool agentWrite(uint64_t address, uint16_t w) {
    setSequence(1, {0x4700, 0x2B18, 0x4F10, static_cast<uint16_t>(0x4700 | (w & 0xFF)),
                    static_cast<uint16_t>(0x4700 | (w >> 8))});
    return runSequence(address, 0x01000000);
  }
  bool readReady() {
    for (int i = 0; i < 4; ++i) {
      const uint32_t s = rd(0x15C);
      if ((s & 1) == 0 && (s & 0x10000)) {
        return true;
      }
    }
    return false;
  }
  uint16_t rx16(unsigned i) {
    uint64_t v = 0;
    bus.read(base + 0x200 + 2 * i, 2, v);
    return static_cast<uint16_t>(v);
  }
  std::vector<uint16_t> readArray(uint64_t flashBase, uint64_t offset, int count) {
    std::vector<uint16_t> out(count);
    runSequence(flashBase + offset, 0x09000024);
    if (!readReady()) {
      return out;
    }
    for (int i = 0; i < count; ++i) {
      out[i] = swap16(rx16(i));
    }
    return out;
  }
  uint16_t readWord(uint64_t flashBase, uint64_t offset) { return readArray(flashBase, offset, 1)[0]; }
};

}  // namespace simtest
