// A HyperFlash NOR device as the controllers see it on the wire: a byte array
// with a sector layout, erased to 0xFF, and the command state machine of the
// NOR command set with 16-bit words (unlock cycles at word addresses 0x555 and
// 0x2AA, decoded on address bits 10:0; CFI query; status register read and
// clear; sector erase; write-buffer programming; reset).
//
// Word w of the array is the pair of bytes at byte offsets 2w and 2w + 1, the
// byte at 2w being bits 15:8: the first byte on the bus. The flash windows of
// the board show the bytes in that order.
//
// Operations finish at once; a knob makes the status report busy for a number
// of status reads (or for ever) after an erase or a program. Anything the
// protocol does not allow is recorded as a violation (source "HyperFlash",
// address = the byte offset in the device) and, inside a write-buffer
// sequence, aborts it with the abort bit in the status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "sim/violation_log.h"

namespace sim {

struct SectorRegion {
  SectorRegion() = default;
  constexpr SectorRegion(uint32_t count_, uint32_t bytes_) : count(count_), bytes(bytes_) {}
  uint32_t count = 0;
  uint32_t bytes = 0;
};

struct HyperFlashConfig {
  // Regions from the lowest address up; the device size is their sum.
  std::vector<SectorRegion> sectors = std::vector<SectorRegion>(1, SectorRegion(256, 256 * 1024));
  uint32_t writeBufferBytes = 512;
  // Identification words 0, 1, 14 and 15 of the CFI query: those of a
  // 512-Mbit 1.8 V HyperFlash part (manufacturer 0x0001, device 0x007E).
  uint16_t manufacturerId = 0x0001;
  uint16_t deviceId = 0x007E;
  uint16_t deviceId2 = 0x0070;
  uint16_t deviceId3 = 0x0000;

  // A device of `bytes` in sectors of `sectorBytes`.
  static HyperFlashConfig uniform(uint64_t bytes, uint32_t sectorBytes);
};

class HyperFlashDevice {
 public:
  // Status register bits.
  static constexpr uint16_t kReady = 0x0080;
  static constexpr uint16_t kEraseError = 0x0020;
  static constexpr uint16_t kProgramError = 0x0010;
  static constexpr uint16_t kAbort = 0x0008;

  enum class Mode {
    Read,
    Cfi,
    Unlock1,       // 0xAA at 0x555 seen
    Unlock2,       // 0x55 at 0x2AA seen
    EraseSetup,    // 0x80 seen
    EraseUnlock1,
    EraseUnlock2,
    BufferCount,   // 0x25 seen: the word count minus one comes next
    BufferData,    // data words
    BufferConfirm  // 0x29 comes next
  };

  struct Program {
    uint64_t offset = 0;   // byte offset of the first word
    uint32_t words = 0;
  };

  HyperFlashDevice(ViolationLog &log, HyperFlashConfig config = HyperFlashConfig());

  // --- Bytes ------------------------------------------------------------------
  uint8_t *data() { return bytes_.data(); }
  const uint8_t *data() const { return bytes_.data(); }
  uint64_t size() const { return bytes_.size(); }
  uint16_t arrayWord(uint64_t wordAddress) const;
  const HyperFlashConfig &config() const { return config_; }
  // The sector holding a byte offset: its start, its size, its index; false
  // outside the device.
  bool sectorOf(uint64_t offset, uint64_t &start, uint32_t &bytes, uint32_t &index) const;

  // --- The wire -----------------------------------------------------------------
  // One write cycle: a 16-bit word at a word address.
  void writeWord(uint64_t wordAddress, uint16_t value);
  // One read transaction of `count` words from a word address.
  void readWords(uint64_t wordAddress, uint16_t *out, size_t count);

  // --- Knobs ----------------------------------------------------------------------
  // Status reads that report busy after each erase or program; -1: for ever.
  void setBusyReads(int64_t reads) { busyReads_ = reads; }
  // The next erases or programs fail (error bit set, array unchanged).
  void setEraseError(bool on) { eraseError_ = on; }
  void setProgramError(bool on) { programError_ = on; }
  // Replaces one word of the CFI query (bad CFI words).
  void setCfiWord(unsigned index, uint16_t value);
  // Hardware reset: read mode, no pending status read, not busy; status
  // error bits cleared. The array is kept.
  void reset();

  // --- State ----------------------------------------------------------------------
  Mode mode() const { return mode_; }
  uint16_t status() const;
  bool busy() const { return busyLeft_ != 0; }
  bool statusReadPending() const { return statusPending_; }
  uint16_t cfiWord(unsigned index) const { return index < cfi_.size() ? cfi_[index] : 0; }
  const std::vector<uint32_t> &erasedSectors() const { return erased_; }
  const std::vector<Program> &programs() const { return programs_; }
  int statusReads() const { return statusReads_; }
  int statusClears() const { return statusClears_; }

 private:
  void violation(uint64_t wordAddress, const char *format, ...) __attribute__((format(printf, 3, 4)));
  void abortBuffer(uint64_t wordAddress, const char *why);
  bool commandByte(uint64_t wordAddress, uint16_t value, uint8_t &command);
  void buildCfi();
  void startBusy();

  ViolationLog &log_;
  HyperFlashConfig config_;
  std::vector<uint8_t> bytes_;
  std::vector<uint16_t> cfi_;

  Mode mode_ = Mode::Read;
  bool statusPending_ = false;
  uint16_t errorBits_ = 0;
  int64_t busyLeft_ = 0;

  // The write-buffer sequence under way.
  uint64_t bufferSector_ = 0;      // start byte offset of its sector
  uint32_t bufferWordsLeft_ = 0;
  uint32_t bufferWords_ = 0;
  int64_t bufferPage_ = -1;        // write-buffer page of the first data word
  std::map<uint64_t, uint16_t> bufferData_;  // word address -> word

  int64_t busyReads_ = 0;
  bool eraseError_ = false;
  bool programError_ = false;

  std::vector<uint32_t> erased_;
  std::vector<Program> programs_;
  int statusReads_ = 0;
  int statusClears_ = 0;
};

}  // namespace sim
