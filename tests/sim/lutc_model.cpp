// Look-up-table sequence controller model.
#include "sim/lutc_model.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace sim {

namespace {

// The bit is split off each configuration write: it lives on as armed_, which one run uses up,
// while configuration_ keeps the rest.
constexpr uint32_t kArmBit = 1u << 10;

// Instruction codes (bits 15:10) the two shapes use.
bool knownInstruction(uint16_t instruction) {
  // The low ten bits are operands and are ignored here, so 0x4700 and 0x4780 both pass as code
  // 0x11. runSequence compares whole words afterwards, which is where the two shapes part.
  switch (instruction >> 10) {
    case 0x11:  // command byte, DDR, eight lines (0x47cc)
    case 0x0A:  // 24 address bits, DDR (0x2B18)
    case 0x13:  // 16 column-address bits, DDR (0x4F10)
    case 0x03:  // dummy cycles (0x0F0F)
    case 0x0E:  // read, DDR (0x3B02)
      return true;
    default:
      return false;
  }
}

}  // namespace

LutcModel::LutcModel(ViolationLog &log, HyperFlashDevice &device, uint64_t flashBase, uint64_t base)
    : log_(log), device_(device), flashBase_(flashBase), base_(base) {}

// Formats in two steps, the caller's text first and then the register prefix. Both buffers are
// bounded, so a long text is cut short instead of overrunning, and the log gets the absolute
// address.
void LutcModel::violation(uint64_t offset, const char *format, ...) {
  char text[320];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  char full[400];
  snprintf(full, sizeof full, "register 0x%llx (offset 0x%03llx): %s",
           static_cast<unsigned long long>(base_ + offset), static_cast<unsigned long long>(offset), text);
  log_.record("LUTC", base_ + offset, full);
}

// The receive buffer is tested first because it alone takes 2-byte reads; the check for aligned
// 4-byte access below covers the rest. Clearing value up front makes a refused read answer 0.
bool LutcModel::read(uint64_t offset, unsigned bytes, uint64_t &value) {
  value = 0;
  if (offset >= kReceiveBuffer && offset < kReceiveBuffer + kReceiveBufferBytes) {
    const uint64_t at = offset - kReceiveBuffer;
    if ((bytes != 2 && bytes != 4) || at % bytes != 0) {
      violation(offset, "%u-byte read of the receive buffer", bytes);
      return false;
    }
    // The bound is the size asked for by the run, not the size of the buffer. With 6 bytes
    // received, a 2-byte read at 0x204 passes, but a 4-byte read there needs 8 and is refused.
    if (!dataReady_ || at + bytes > received_) {
      violation(offset, "read of the receive buffer beyond the %u bytes received", dataReady_ ? received_ : 0);
      return false;
    }
    // The device word 0x1234 lies in rx_ as 0x12, 0x34, so a 16-bit read gives 0x3412.
    for (unsigned i = 0; i < bytes; ++i) {
      value |= uint64_t{rx_[at + i]} << (8 * i);
    }
    return true;
  }
  if (bytes != 4 || offset % 4 != 0) {
    violation(offset, "%u-byte read", bytes);
    return false;
  }
  if (offset >= kSequences && offset < kSequences + 16 * kSequenceCount) {
    // One 32-bit access covers two instructions, the lower slot in the low half. Offset 0x324
    // gives slot 10, that is slots 2 and 3 of sequence 1; the alignment check keeps slot + 1
    // inside the table.
    const uint64_t slot = (offset - kSequences) / 2;
    value = uint32_t{lut_[slot]} | uint32_t{lut_[slot + 1]} << 16;
    return true;
  }
  switch (offset) {
    case kConfiguration: value = configuration_; return true;
    case kCommand: value = command_; return true;
    case kFlashAddress: value = flashAddress_; return true;
    case kProbeId: value = probeId_; return true;
    case kReceiveControl: value = receiveControl_; return true;
    case kStatus: value = (dataReady_ ? 0x00010000u : 0u) | (busy_ ? 1u : 0u); return true;
    case kAfterRun:
      ++afterRunReads_;
      value = 0;
      return true;
    default:
      violation(offset, "read of an unknown register");
      return false;
  }
}

bool LutcModel::write(uint64_t offset, unsigned bytes, uint64_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  if (bytes != 4 || offset % 4 != 0) {
    violation(offset, "%u-byte write of 0x%llx", bytes, static_cast<unsigned long long>(value));
    return false;
  }
  if (offset >= kSequences && offset < kSequences + 16 * kSequenceCount) {
    const uint64_t slot = (offset - kSequences) / 2;
    lut_[slot] = static_cast<uint16_t>(v & 0xFFFF);
    lut_[slot + 1] = static_cast<uint16_t>(v >> 16);
    return true;
  }
  switch (offset) {
    case kConfiguration:
      // Bit 10 is a strobe that each sequence run needs; it reads back as 0.
      if (v & kArmBit) {
        // A later configuration write without the bit does not disarm: the flag stays set until
        // runSequence takes it.
        armed_ = true;
      }
      configuration_ = v & ~kArmBit;
      return true;
    case kCommand:
      command_ = v;
      // The access succeeds even when the run is refused, because that violation belongs to the
      // run and not to the register write.
      runSequence(v);
      return true;
    case kFlashAddress:
      flashAddress_ = v;
      return true;
    case kReceiveControl:
      receiveControl_ = v;
      return true;
    default:
      violation(offset, "write of 0x%08x to %s", v,
                offset == kProbeId || offset == kStatus || offset == kAfterRun ? "a read-only register"
                                                                                 : "an unknown register");
      return false;
  }
}

void LutcModel::runSequence(uint32_t command) {
  // For example, 0x03000008 runs sequence 3 with a data size of 8. Bits 23:16 have no meaning here
  // and must be zero.
  const unsigned n = command >> 24;
  const uint32_t size = command & 0xFFFF;
  if (n >= kSequenceCount || (command & 0x00FF0000) != 0) {
    violation(kCommand, "command 0x%08x names no sequence", command);
    return;
  }
  if (!armed_) {
    violation(kConfiguration, "sequence %u started without bit 10 of the configuration set", n);
    return;
  }
  // The arm bit and the old received data are given up before the program is decoded, so a run
  // refused below for its shape, address or size still needs a new arm bit afterwards.
  armed_ = false;
  dataReady_ = false;
  received_ = 0;
  // A hanging run returns before the device and runs_ are touched. Busy then stays set until a
  // later armed run starts with the knob off.
  if (runHangs_) {
    busy_ = true;
    return;
  }
  busy_ = false;

  const uint64_t table = kSequences + 16 * n;
  uint16_t program[kInstructionsPerSequence];
  unsigned length = 0;
  for (; length < kInstructionsPerSequence; ++length) {
    program[length] = lut_[n * kInstructionsPerSequence + length];
    // Zero has to end the program before the check below, since its code is not a known
    // instruction. Without a zero, length reaches eight.
    if (program[length] == 0) {
      break;
    }
    if (!knownInstruction(program[length])) {
      violation(table + 2 * length, "unknown instruction 0x%04x in slot %u of sequence %u", program[length], length,
                n);
      return;
    }
  }
  std::string listing;
  for (unsigned i = 0; i < length; ++i) {
    char word[8];
    snprintf(word, sizeof word, "%s%04x", i ? " " : "", program[i]);
    listing += word;
  }
  // The last two instructions carry data in their low bytes, so their high bytes alone are
  // compared. The read shape has no variable part and must match exactly.
  const bool writeShape = length == 5 && program[0] == 0x4700 && program[1] == 0x2B18 && program[2] == 0x4F10 &&
                          (program[3] & 0xFF00) == 0x4700 && (program[4] & 0xFF00) == 0x4700;
  const bool readShape = length == 5 && program[0] == 0x4780 && program[1] == 0x2B18 && program[2] == 0x4F10 &&
                         program[3] == 0x0F0F && program[4] == 0x3B02;
  if (!writeShape && !readShape) {
    violation(table, "sequence %u has an unknown shape: %s", n, listing.c_str());
    return;
  }
  const uint64_t address = flashAddress_;
  // Testing against flashBase_ first keeps the unsigned subtraction from wrapping. Odd addresses
  // are refused because the device is addressed in 16-bit words: flashBase_ + 0x2000 becomes word
  // 0x1000.
  if (address < flashBase_ || address - flashBase_ >= device_.size() || (address & 1) != 0) {
    violation(kFlashAddress, "flash address 0x%08llx is not a word of the flash window at 0x%08llx",
              static_cast<unsigned long long>(address), static_cast<unsigned long long>(flashBase_));
    return;
  }
  const uint64_t wordAddress = (address - flashBase_) / 2;
  Run run;
  run.sequence = n;
  run.address = address;
  if (writeShape) {
    if (size != 0) {
      violation(kCommand, "write sequence run with data size %u", size);
      return;
    }
    run.write = true;
    // Instructions 0x4712 and 0x4734 give the device word 0x1234.
    run.word = static_cast<uint16_t>((program[3] & 0xFF) << 8 | (program[4] & 0xFF));
    device_.writeWord(wordAddress, run.word);
  } else {
    if (size == 0 || size > kReceiveBufferBytes) {
      violation(kCommand, "read sequence run with data size %u (the receive buffer holds %u bytes)", size,
                static_cast<unsigned>(kReceiveBufferBytes));
      return;
    }
    uint16_t words[kReceiveBufferBytes / 2];
    // An odd size is rounded up to whole words: size 5 reads 3 words and fills 6 bytes of rx_, yet
    // received_ stays 5, so the sixth byte cannot be read. The largest size, 0x80, fills words
    // exactly.
    const size_t count = (size + 1) / 2;
    device_.readWords(wordAddress, words, count);
    for (size_t i = 0; i < count; ++i) {
      rx_[2 * i] = static_cast<uint8_t>(words[i] >> 8);
      rx_[2 * i + 1] = static_cast<uint8_t>(words[i] & 0xFF);
    }
    run.size = size;
    // With the knob on, the device has been read and the run is still listed, but the ready flag
    // keeps the false it got at the start.
    if (!noReadData_) {
      received_ = size;
      dataReady_ = true;
    }
  }
  runs_.push_back(run);
}

}  // namespace sim
