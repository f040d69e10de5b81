// HyperFlash device model: the command state machine over the byte array.
#include "sim/hyperflash_device.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

// Unlock and command cycles are decoded on word address bits 10:0 only, the
// higher bits being don't-care as in the NOR command set: the agents send
// them relative to a sector, the driver relative to the bank.
constexpr uint64_t kUnlockMask = 0x7FF;
// The masks keep bits 10:0, so a cycle sent relative to a sector matches as well: word address
// 0x20555 & 0x7FF is 0x555.
constexpr uint64_t kUnlock1 = 0x555;
constexpr uint64_t kUnlock2 = 0x2AA;
constexpr uint64_t kCfiMask = 0x7FF;
constexpr uint64_t kCfiAddress = 0x55;

// Rounds down to a whole power of two: 512 gives 9, 67108864 (64 MiB) gives 26, and 0 and 1 both
// give 0.
unsigned log2Of(uint64_t value) {
  unsigned n = 0;
  while ((uint64_t{1} << (n + 1)) <= value) {
    ++n;
  }
  return n;
}

}  // namespace

// The division drops a remainder that does not fill a sector. A sector size of 0 gives a region of
// count 0, which the constructor removes, leaving a device of 0 bytes.
HyperFlashConfig HyperFlashConfig::uniform(uint64_t bytes, uint32_t sectorBytes) {
  HyperFlashConfig config;
  config.sectors = {SectorRegion{sectorBytes ? static_cast<uint32_t>(bytes / sectorBytes) : 0, sectorBytes}};
  return config;
}

// Cleans the configuration before anything is derived from it: the later code divides by a
// region's sector size and by the write-buffer size, and takes one from a region's count, so none
// of these may be 0.
HyperFlashDevice::HyperFlashDevice(ViolationLog &log, HyperFlashConfig config)
    : log_(log), config_(std::move(config)) {
  // Regions without sectors or of empty sectors hold nothing.
  std::vector<SectorRegion> regions;
  for (const SectorRegion &region : config_.sectors) {
    if (region.count != 0 && region.bytes != 0) {
      regions.push_back(region);
    }
  }
  config_.sectors = regions;
  if (config_.writeBufferBytes < 2) {
    config_.writeBufferBytes = 512;
  }
  uint64_t total = 0;
  for (const SectorRegion &region : config_.sectors) {
    total += uint64_t{region.count} * region.bytes;
  }
  // The array must have its final size before buildCfi, which takes the device size word from
  // bytes_.size().
  bytes_.assign(total, 0xFF);
  buildCfi();
}

void HyperFlashDevice::buildCfi() {
  cfi_.assign(0x100, 0);
  cfi_[0x00] = config_.manufacturerId;
  cfi_[0x01] = config_.deviceId;
  cfi_[0x0E] = config_.deviceId2;
  cfi_[0x0F] = config_.deviceId3;
  // "QRY", the AMD/Fujitsu standard command set, primary table at 0x40.
  cfi_[0x10] = 'Q';
  cfi_[0x11] = 'R';
  cfi_[0x12] = 'Y';
  cfi_[0x13] = 0x0002;
  cfi_[0x15] = 0x0040;
  // Supply range 1.7 V to 1.95 V; typical and maximum times.
  cfi_[0x1B] = 0x0017;
  cfi_[0x1C] = 0x0019;
  cfi_[0x1F] = 0x0008;
  cfi_[0x20] = 0x0009;
  cfi_[0x21] = 0x000A;
  cfi_[0x22] = 0x0011;
  cfi_[0x23] = 0x0001;
  cfi_[0x24] = 0x0002;
  cfi_[0x25] = 0x0002;
  cfi_[0x26] = 0x0002;
  // Size 2^n bytes, write buffer 2^n bytes, the erase-block regions.
  cfi_[0x27] = static_cast<uint16_t>(log2Of(bytes_.size()));
  cfi_[0x2A] = static_cast<uint16_t>(log2Of(config_.writeBufferBytes));
  cfi_[0x2C] = static_cast<uint16_t>(config_.sectors.size());
  // Each region takes four words: the sector count minus one, then the sector size in units of 256
  // bytes, both low byte first. For 256 sectors of 256 KiB the count is 255 (0xFF, 0x00) and the
  // size 1024 units (0x00, 0x04). The bound keeps the entries below the primary table at 0x40,
  // which leaves room for four regions.
  for (size_t r = 0; r < config_.sectors.size() && 0x2D + 4 * r + 3 < 0x40; ++r) {
    const uint32_t count = config_.sectors[r].count - 1;
    const uint32_t units = config_.sectors[r].bytes / 256;
    cfi_[0x2D + 4 * r] = count & 0xFF;
    cfi_[0x2E + 4 * r] = (count >> 8) & 0xFF;
    cfi_[0x2F + 4 * r] = units & 0xFF;
    cfi_[0x30 + 4 * r] = (units >> 8) & 0xFF;
  }
  cfi_[0x40] = 'P';
  cfi_[0x41] = 'R';
  cfi_[0x42] = 'I';
  cfi_[0x43] = '1';
  cfi_[0x44] = '3';
}

void HyperFlashDevice::setCfiWord(unsigned index, uint16_t value) {
  if (index < cfi_.size()) {
    cfi_[index] = value;
  }
}

// Joins two bytes with the lower offset in the high half: bytes 0x12, 0x34 read as 0x1234. A word
// beyond the end reads as 0xFFFF, the same as an erased one.
uint16_t HyperFlashDevice::arrayWord(uint64_t wordAddress) const {
  const uint64_t offset = wordAddress * 2;
  if (offset + 2 > bytes_.size()) {
    return 0xFFFF;
  }
  return static_cast<uint16_t>(bytes_[offset] << 8 | bytes_[offset + 1]);
}

// Walks the regions with the running start and sector number of each. With 8 sectors of 4 KiB
// followed by sectors of 256 KiB, offset 0x9000 passes the first region (at = 0x8000, n = 8) and
// gives start 0x8000, index 8. The outputs are left untouched when it returns false.
bool HyperFlashDevice::sectorOf(uint64_t offset, uint64_t &start, uint32_t &bytes, uint32_t &index) const {
  uint64_t at = 0;
  uint32_t n = 0;
  for (const SectorRegion &region : config_.sectors) {
    const uint64_t length = uint64_t{region.count} * region.bytes;
    if (offset < at + length) {
      const uint64_t k = (offset - at) / region.bytes;
      start = at + k * region.bytes;
      bytes = region.bytes;
      index = n + static_cast<uint32_t>(k);
      return true;
    }
    at += length;
    n += region.count;
  }
  return false;
}

// While busy the whole word is 0, so an error bit set by a failed operation shows only once the
// device is ready: a failed erase then reads 0x80 | 0x20 = 0xA0. A negative busyLeft_ counts as
// busy too.
uint16_t HyperFlashDevice::status() const {
  if (busyLeft_ != 0) {
    return 0;
  }
  return static_cast<uint16_t>(kReady | errorBits_);
}

// The knobs, the CFI words, the lists of erases and programs and the counters survive: an erase
// error switched on before the reset still fails the next erase.
void HyperFlashDevice::reset() {
  mode_ = Mode::Read;
  statusPending_ = false;
  busyLeft_ = 0;
  errorBits_ = 0;
  bufferData_.clear();
}

void HyperFlashDevice::violation(uint64_t wordAddress, const char *format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  log_.record("HyperFlash", wordAddress * 2, text);
}

// Drops the collected words, so nothing of the sequence reaches the array. As the mode is Read
// again, what the sender still writes of that sequence is decoded as commands. The abort bit stays
// until a status clear, a write-to-buffer-abort reset or reset().
void HyperFlashDevice::abortBuffer(uint64_t wordAddress, const char *why) {
  violation(wordAddress, "write-buffer sequence aborted at byte offset 0x%llx: %s",
            static_cast<unsigned long long>(wordAddress * 2), why);
  errorBits_ |= kAbort;
  bufferData_.clear();
  mode_ = Mode::Read;
}

// Loads the countdown from the knob, so changing the knob later does not affect an operation
// already busy. 0 means finished at once; -1 is never counted down, and only reset() ends it.
void HyperFlashDevice::startBusy() { busyLeft_ = busyReads_; }

// A command cycle carries its command byte in the low byte; the high byte is
// either 0 (the look-up-table controller's sequence) or the same byte (the
// RPC-IF path writes the byte into both halves).
bool HyperFlashDevice::commandByte(uint64_t wordAddress, uint16_t value, uint8_t &command) {
  // The output is set even when the word is refused. 0x00AA and 0xAAAA both give 0xAA; 0x55AA is a
  // violation.
  command = static_cast<uint8_t>(value & 0xFF);
  const uint8_t high = static_cast<uint8_t>(value >> 8);
  if (high != 0 && high != command) {
    violation(wordAddress, "command word 0x%04x at byte offset 0x%llx: the high byte is neither 0 nor the command",
              value, static_cast<unsigned long long>(wordAddress * 2));
    return false;
  }
  return true;
}

// Runs one write cycle through the state machine. The order of the checks matters: range first,
// then the two buffer modes that take raw words, then the command byte, then busy, and only then
// the step for the current mode. A write beyond the device leaves the mode as it was.
void HyperFlashDevice::writeWord(uint64_t wordAddress, uint16_t value) {
  const uint64_t offset = wordAddress * 2;
  const unsigned long long at = static_cast<unsigned long long>(offset);
  if (offset >= bytes_.size()) {
    violation(wordAddress, "write of 0x%04x at byte offset 0x%llx beyond the device (0x%llx bytes)", value, at,
              static_cast<unsigned long long>(bytes_.size()));
    return;
  }
  // The write-buffer words are numbers and data, not commands.
  if (mode_ == Mode::BufferCount) {
    uint64_t start = 0;
    uint32_t bytes = 0, index = 0;
    // The result can be ignored here and below: the range check above has already passed, and the
    // regions add up to the size of the array.
    sectorOf(offset, start, bytes, index);
    if (start != bufferSector_) {
      abortBuffer(wordAddress, "the word count is not written to the sector of the write-to-buffer command");
      return;
    }
    const uint32_t maxWords = config_.writeBufferBytes / 2;
    // The value is the count minus one: with a 512-byte buffer maxWords is 256, so 0xFF announces
    // a full buffer and 0x100 aborts.
    if (value >= maxWords) {
      abortBuffer(wordAddress, "word count minus one is larger than the write buffer");
      return;
    }
    bufferWords_ = bufferWordsLeft_ = uint32_t{value} + 1;
    // -1 marks that no data word has come yet; the first one fixes the page that the others must
    // share.
    bufferPage_ = -1;
    bufferData_.clear();
    mode_ = Mode::BufferData;
    return;
  }
  if (mode_ == Mode::BufferData) {
    uint64_t start = 0;
    uint32_t bytes = 0, index = 0;
    sectorOf(offset, start, bytes, index);
    // With a 512-byte buffer, byte offset 0x3FE is in page 1 and 0x400 in page 2, so a sequence
    // that runs across that boundary aborts.
    const int64_t page = static_cast<int64_t>(offset / config_.writeBufferBytes);
    if (start != bufferSector_) {
      abortBuffer(wordAddress, "data word outside the sector of the write-to-buffer command");
      return;
    }
    if (bufferPage_ < 0) {
      bufferPage_ = page;
    } else if (page != bufferPage_) {
      char why[128];
      snprintf(why, sizeof why, "data word outside its write-buffer page at byte offset 0x%llx",
               static_cast<unsigned long long>(bufferPage_ * config_.writeBufferBytes));
      abortBuffer(wordAddress, why);
      return;
    }
    // Words may come in any address order. A repeated address replaces the earlier word but still
    // uses up one of the announced words.
    bufferData_[wordAddress] = value;
    if (--bufferWordsLeft_ == 0) {
      mode_ = Mode::BufferConfirm;
    }
    return;
  }

  uint8_t command;
  if (!commandByte(wordAddress, value, command)) {
    // A refused word ends the sequence under way, with the abort bit if data words were waiting
    // for their confirm. CFI mode alone is kept.
    if (mode_ == Mode::BufferConfirm) {
      abortBuffer(wordAddress, "no program-buffer command after the data words");
    } else if (mode_ != Mode::Cfi) {
      mode_ = Mode::Read;
    }
    return;
  }
  // An operation returns the mode to Read before it turns busy, and this check keeps it there, so
  // a status request is always decoded by the Read case below. Even 0xF0 is refused while busy.
  if (busyLeft_ != 0 && command != 0x70) {
    violation(wordAddress, "command 0x%02x at byte offset 0x%llx while the device is busy", command, at);
    return;
  }
  const uint64_t low = wordAddress & kUnlockMask;
  switch (mode_) {
    case Mode::Read:
      if (command == 0xAA && low == kUnlock1) {
        mode_ = Mode::Unlock1;
      } else if (command == 0x70 && low == kUnlock1) {
        // The mode stays Read; the flag makes the next read transaction return the status instead
        // of the array.
        statusPending_ = true;
      } else if (command == 0x71 && low == kUnlock1) {
        errorBits_ = 0;
        ++statusClears_;
      } else if (command == 0x98 && (wordAddress & kCfiMask) == kCfiAddress) {
        mode_ = Mode::Cfi;
      } else if (command == 0xF0 || command == 0xFF) {
        // Withdraws a status request that has not been read yet; the error bits are kept.
        statusPending_ = false;
      } else {
        violation(wordAddress, "unknown command 0x%02x at byte offset 0x%llx", command, at);
      }
      return;
    case Mode::Cfi:
      if (command == 0xF0 || command == 0xFF) {
        // Only 0xF0 or 0xFF leaves the query. A repeated query command is accepted, and anything
        // else is recorded without leaving the mode.
        mode_ = Mode::Read;
      } else if (!(command == 0x98 && (wordAddress & kCfiMask) == kCfiAddress)) {
        violation(wordAddress, "command 0x%02x at byte offset 0x%llx in the CFI query", command, at);
      }
      return;
    case Mode::Unlock1:
      if (command == 0x55 && low == kUnlock2) {
        mode_ = Mode::Unlock2;
      } else {
        violation(wordAddress, "second unlock cycle expected (0x55 at word 0x2aa), got 0x%02x at byte offset 0x%llx",
                  command, at);
        mode_ = Mode::Read;
      }
      return;
    case Mode::Unlock2:
      if (command == 0x80 && low == kUnlock1) {
        mode_ = Mode::EraseSetup;
      } else if (command == 0x25) {
        uint64_t start = 0;
        uint32_t bytes = 0, index = 0;
        sectorOf(offset, start, bytes, index);
        // The command's own address picks the sector; the word count, each data word and the
        // confirm are later compared with this start.
        bufferSector_ = start;
        mode_ = Mode::BufferCount;
      } else if (command == 0xF0 && low == kUnlock1) {
        // Write-to-buffer-abort reset.
        errorBits_ &= static_cast<uint16_t>(~kAbort);
        mode_ = Mode::Read;
      } else {
        violation(wordAddress, "command 0x%02x at byte offset 0x%llx after the unlock cycles is not supported",
                  command, at);
        mode_ = Mode::Read;
      }
      return;
    case Mode::EraseSetup:
      if (command == 0xAA && low == kUnlock1) {
        mode_ = Mode::EraseUnlock1;
      } else {
        violation(wordAddress, "erase unlock expected (0xaa at word 0x555), got 0x%02x at byte offset 0x%llx", command,
                  at);
        mode_ = Mode::Read;
      }
      return;
    case Mode::EraseUnlock1:
      if (command == 0x55 && low == kUnlock2) {
        mode_ = Mode::EraseUnlock2;
      } else {
        violation(wordAddress, "erase unlock expected (0x55 at word 0x2aa), got 0x%02x at byte offset 0x%llx", command,
                  at);
        mode_ = Mode::Read;
      }
      return;
    case Mode::EraseUnlock2: {
      // Set first because the sequence ends here whether the command is right or wrong.
      mode_ = Mode::Read;
      if (command != 0x30) {
        violation(wordAddress, "sector erase expected (0x30), got 0x%02x at byte offset 0x%llx", command, at);
        return;
      }
      uint64_t start = 0;
      uint32_t bytes = 0, index = 0;
      sectorOf(offset, start, bytes, index);
      // A failed erase leaves the array and the erase list alone but still goes through the busy
      // phase, so a poller sees busy first and the error bit after it.
      if (eraseError_) {
        errorBits_ |= kEraseError;
      } else {
        memset(bytes_.data() + start, 0xFF, bytes);
        erased_.push_back(index);
      }
      startBusy();
      return;
    }
    case Mode::BufferConfirm: {
      uint64_t start = 0;
      uint32_t bytes = 0, index = 0;
      sectorOf(offset, start, bytes, index);
      // Any word address inside the sector confirms, not just its first.
      if (command != 0x29 || start != bufferSector_) {
        abortBuffer(wordAddress, "program-buffer command (0x29 at the sector) expected");
        return;
      }
      mode_ = Mode::Read;
      if (programError_) {
        errorBits_ |= kProgramError;
      } else {
        // Programming only clears bits: data over unerased words shows.
        for (const auto &[word, data] : bufferData_) {
          // ANDing 0xF0F0 into a word that holds 0xFF00 leaves 0xF000.
          bytes_[word * 2] &= static_cast<uint8_t>(data >> 8);
          bytes_[word * 2 + 1] &= static_cast<uint8_t>(data & 0xFF);
        }
        // The map is ordered, so the recorded offset is that of the lowest address, not of the
        // word sent first. The length is the announced word count.
        programs_.push_back(Program{bufferData_.begin()->first * 2, bufferWords_});
      }
      bufferData_.clear();
      startBusy();
      return;
    }
    case Mode::BufferCount:
    case Mode::BufferData:
      return;  // handled above
  }
}

// Answers from one of three sources in a fixed order: a requested status, the CFI words, then the
// array. A read during busy or inside a sequence is recorded but still returns array data.
void HyperFlashDevice::readWords(uint64_t wordAddress, uint16_t *out, size_t count) {
  const unsigned long long at = static_cast<unsigned long long>(wordAddress * 2);
  if (statusPending_) {
    statusPending_ = false;
    ++statusReads_;
    // Taken before the countdown: with two busy reads set, the first two status reads give 0 and
    // the third gives 0x80. One transaction counts once, however many words it asks for, and uses
    // up the request.
    const uint16_t value = status();
    if (busyLeft_ > 0) {
      --busyLeft_;
    }
    for (size_t i = 0; i < count; ++i) {
      out[i] = value;
    }
    return;
  }
  if (mode_ == Mode::Cfi) {
    for (size_t i = 0; i < count; ++i) {
      // Only address bits 7:0 select the word, so the query answers at any base and wraps after
      // 0xFF.
      out[i] = cfiWord(static_cast<unsigned>((wordAddress + i) & 0xFF));
    }
    return;
  }
  if (busyLeft_ != 0) {
    violation(wordAddress, "array read at byte offset 0x%llx while the device is busy", at);
  } else if (mode_ != Mode::Read) {
    violation(wordAddress, "array read at byte offset 0x%llx inside a command sequence", at);
  }
  if ((wordAddress + count) * 2 > bytes_.size()) {
    violation(wordAddress, "read of %zu words at byte offset 0x%llx beyond the device", count, at);
  }
  for (size_t i = 0; i < count; ++i) {
    out[i] = arrayWord(wordAddress + i);
  }
}

}  // namespace sim
