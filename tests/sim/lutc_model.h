// The look-up-table sequence controller's register page, as the driver and
// the look-up-table agents use it: sixteen sequences of eight 16-bit
// instructions at 0x310 + 16 * n, the flash address register, the command
// register that runs a sequence (number << 24, data size in the low 16 bits)
// after bit 10 of the configuration register was set, the status register
// (bit 0 busy, bit 16 received data ready) and the receive buffer at 0x200,
// packed little-endian: the first byte received is the low byte of the
// 16-bit read at 0x200.
//
// Two sequence shapes are decoded, whatever number holds them:
//   write: 0x4700, 0x2B18, 0x4F10, 0x47hh, 0x47ll  -> device word hh << 8 | ll
//   read:  0x4780, 0x2B18, 0x4F10, 0x0F0F, 0x3B02  -> `size` bytes received
// (each ended by a zero instruction or the end of the sequence). The bytes of
// the write's two data instructions go out in the order given, the first
// being the device word's high byte: the driver sends a value high byte
// first, the agents a RAM word low byte first. Sequences run at once.
//
// Everything else (unknown registers, a run without bit 10, an unknown
// instruction or sequence shape, an address outside the flash window, a read
// of the receive buffer beyond the data received) is recorded as a violation
// naming the register or address.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/hyperflash_device.h"
#include "sim/register_page.h"
#include "sim/violation_log.h"

namespace sim {

class LutcModel : public RegisterPage {
 public:
  static constexpr uint64_t kBase = 0x400A6000;
  static constexpr uint64_t kConfiguration = 0x000;
  static constexpr uint64_t kCommand = 0x008;
  static constexpr uint64_t kFlashAddress = 0x100;
  static constexpr uint64_t kProbeId = 0x104;
  static constexpr uint64_t kReceiveControl = 0x110;
  static constexpr uint64_t kStatus = 0x15C;
  static constexpr uint64_t kAfterRun = 0x160;
  static constexpr uint64_t kReceiveBuffer = 0x200;
  static constexpr uint64_t kReceiveBufferBytes = 0x80;
  static constexpr uint64_t kSequences = 0x310;
  static constexpr unsigned kSequenceCount = 16;
  static constexpr unsigned kInstructionsPerSequence = 8;

  struct Run {
    unsigned sequence = 0;
    bool write = false;
    uint64_t address = 0;   // absolute flash address
    uint16_t word = 0;      // the device word written
    uint32_t size = 0;      // bytes received by a read
  };

  // flashBase/flashSize: the window whose absolute addresses the flash
  // address register takes.
  LutcModel(ViolationLog &log, HyperFlashDevice &device, uint64_t flashBase, uint64_t base = kBase);

  uint64_t base() const override { return base_; }
  uint64_t size() const override { return 0x1000; }
  const char *name() const override { return "LUTC"; }
  bool read(uint64_t offset, unsigned bytes, uint64_t &value) override;
  bool write(uint64_t offset, unsigned bytes, uint64_t value) override;

  // --- Knobs ----------------------------------------------------------------------
  void setProbeId(uint32_t value) { probeId_ = value; }
  // Sequence runs never finish: the busy bit stays set and nothing reaches
  // the device.
  void setRunHangs(bool on) { runHangs_ = on; }
  // Read sequences finish without data: the data-ready bit stays clear.
  void setNoReadData(bool on) { noReadData_ = on; }

  // --- State ----------------------------------------------------------------------
  uint32_t configuration() const { return configuration_; }
  uint32_t receiveControl() const { return receiveControl_; }
  uint32_t flashAddress() const { return flashAddress_; }
  uint16_t instruction(unsigned sequence, unsigned slot) const { return lut_[sequence * 8 + slot]; }
  const std::vector<Run> &runs() const { return runs_; }
  int afterRunReads() const { return afterRunReads_; }
  HyperFlashDevice &device() { return device_; }

 private:
  void violation(uint64_t offset, const char *format, ...) __attribute__((format(printf, 3, 4)));
  void runSequence(uint32_t command);

  ViolationLog &log_;
  HyperFlashDevice &device_;
  uint64_t flashBase_;
  uint64_t base_;

  uint32_t configuration_ = 0x000F4000;
  uint32_t command_ = 0;
  uint32_t flashAddress_ = 0;
  uint32_t probeId_ = 0x00010003;
  uint32_t receiveControl_ = 0x0000001F;
  bool armed_ = false;       // bit 10 of configuration set since the last run
  bool dataReady_ = false;
  bool busy_ = false;
  bool runHangs_ = false;
  bool noReadData_ = false;
  uint32_t received_ = 0;    // bytes in the receive buffer
  std::array<uint8_t, kReceiveBufferBytes> rx_{};
  std::array<uint16_t, kSequenceCount * kInstructionsPerSequence> lut_{};

  std::vector<Run> runs_;
  int afterRunReads_ = 0;
};

}  // namespace sim
