// RPC-IF manual-mode register model.
#include "sim/rpcif_model.h"

#include <cstdarg>
#include <cstdio>

namespace sim {

namespace {

// The shift is done in int, so the cast is what drops the upper bits: 0x1234 becomes 0x3412.
uint16_t swap16(uint16_t v) { return static_cast<uint16_t>(v << 8 | v >> 8); }

// Doubles as the list of known registers: read and write refuse an offset for which this returns
// null, so a new register needs a case here as well as in their switches.
const char *registerName(uint64_t offset) {
  switch (offset) {
    case RpcIfModel::kCommonControl: return "common control (0x00)";
    case RpcIfModel::kReadPathControl: return "read-path control (0x0C)";
    case RpcIfModel::kManualControl: return "manual-mode control (0x20)";
    case RpcIfModel::kManualCommand: return "manual-mode command (0x24)";
    case RpcIfModel::kManualAddress: return "manual-mode address (0x28)";
    case RpcIfModel::kManualEnable: return "manual-mode enable (0x30)";
    case RpcIfModel::kReadData1: return "read data 1 (0x38)";
    case RpcIfModel::kReadData0: return "read data 0 (0x3C)";
    case RpcIfModel::kWriteData: return "write data (0x40)";
    case RpcIfModel::kCommonStatus: return "common status (0x48)";
    case RpcIfModel::kPhyControl: return "PHY control (0x7C)";
    default: return nullptr;
  }
}

}  // namespace

RpcIfModel::RpcIfModel(ViolationLog &log, HyperFlashDevice &device, uint64_t base)
    : log_(log), device_(device), base_(base) {}

// Names the register when the offset is known and falls back to the bare address otherwise. Both
// texts are bounded and cut short if too long.
void RpcIfModel::violation(uint64_t offset, const char *format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  const char *reg = registerName(offset);
  char full[384];
  if (reg) {
    snprintf(full, sizeof full, "%s at 0x%llx: %s", reg, static_cast<unsigned long long>(base_ + offset), text);
  } else {
    snprintf(full, sizeof full, "register 0x%llx: %s", static_cast<unsigned long long>(base_ + offset), text);
  }
  log_.record("RPC-IF", base_ + offset, full);
}

// With the lanes not crossed, a register value of 0x1234 reaches the device as 0x3412, and
// fromDevice undoes the same swap on the way back.
uint16_t RpcIfModel::toDevice(uint16_t value) const { return crossedLanes_ ? value : swap16(value); }
uint16_t RpcIfModel::fromDevice(uint16_t word) const { return crossedLanes_ ? word : swap16(word); }

bool RpcIfModel::read(uint64_t offset, unsigned bytes, uint64_t &value) {
  value = 0;
  if (!registerName(offset)) {
    violation(offset, "read of an unknown register");
    return false;
  }
  if (bytes != 4) {
    violation(offset, "%u-byte read of a 32-bit register", bytes);
    return false;
  }
  switch (offset) {
    case kCommonControl: value = commonControl_; return true;
    case kReadPathControl: value = readPathControl_; return true;
    case kManualControl: value = control_; return true;
    case kManualCommand: value = command_; return true;
    case kManualAddress: value = address_; return true;
    case kManualEnable: value = enable_; return true;
    case kReadData1: value = readData1_; return true;
    case kReadData0: value = readData0_; return true;
    case kCommonStatus:
      // Polls are counted here, so code that waits for the transfer end can be observed through
      // statusReads().
      ++statusReads_;
      value = ended_ ? 1 : 0;
      return true;
    case kPhyControl: value = phyControl_; return true;
    case kWriteData:
    default:
      violation(offset, "read of a write-only register");
      return false;
  }
}

bool RpcIfModel::write(uint64_t offset, unsigned bytes, uint64_t value) {
  if (!registerName(offset)) {
    violation(offset, "write of 0x%llx to an unknown register", static_cast<unsigned long long>(value));
    return false;
  }
  // Handled ahead of the common width check because this register takes 16-bit writes while the
  // others take 32-bit ones.
  if (offset == kWriteData) {
    if (bytes != 2) {
      violation(offset, "%u-byte write of the 16-bit write-data register", bytes);
      return false;
    }
    writeData_ = static_cast<uint16_t>(value);
    // A write transfer demands this flag and clears it when it completes, so one data word cannot
    // serve two transfers. Read transfers leave it as it is.
    writeDataFresh_ = true;
    return true;
  }
  if (bytes != 4) {
    violation(offset, "%u-byte write of a 32-bit register", bytes);
    return false;
  }
  const uint32_t v = static_cast<uint32_t>(value);
  switch (offset) {
    case kCommonControl:
      commonControl_ = v;
      return true;
    case kReadPathControl:
      // Bit 9 flushes the read cache and reads back as 0.
      if (v & (1u << 9)) {
        ++cacheFlushes_;
      }
      readPathControl_ = v & ~(1u << 9);
      return true;
    case kManualCommand:
      command_ = v;
      return true;
    case kManualAddress:
      address_ = v;
      return true;
    case kManualEnable:
      enable_ = v;
      return true;
    case kManualControl:
      control_ = v;
      // Writing the control register starts the transfer at once, so address, enable, command and
      // write data must already be in place. The value is stored even when the transfer is
      // refused.
      startTransfer(v);
      return true;
    default:
      violation(offset, "write of 0x%08x to a read-only register", v);
      return false;
  }
}

void RpcIfModel::startTransfer(uint32_t control) {
  if (control != 3 && control != 5) {
    violation(kManualControl, "control value 0x%x is neither 3 (write transfer) nor 5 (read transfer)", control);
    return;
  }
  const bool isWrite = control == 3;
  if (!manualMode()) {
    violation(kManualControl, "%s transfer outside manual mode (common control 0x%08x)", isWrite ? "write" : "read",
              commonControl_);
    return;
  }
  if (!(readPathControl_ & (1u << 24))) {
    violation(kManualControl, "%s transfer without bit 24 of read-path control (0x%08x)", isWrite ? "write" : "read",
              readPathControl_);
    return;
  }
  const uint32_t wantEnable = isWrite ? kWriteEnable : kReadEnable;
  const uint32_t wantCommand = isWrite ? 0 : kReadCommand;
  // From here on, problems are collected instead of ending the check, so one attempt reports a
  // wrong enable word, a wrong command word and missing data together. None of them lets the
  // transfer reach the device.
  bool ok = true;
  if (enable_ != wantEnable) {
    violation(kManualEnable, "enable word 0x%08x for a %s transfer, expected 0x%08x", enable_,
              isWrite ? "write" : "read", wantEnable);
    ok = false;
  }
  if (command_ != wantCommand) {
    violation(kManualCommand, "command word 0x%08x for a %s transfer, expected 0x%08x", command_,
              isWrite ? "write" : "read", wantCommand);
    ok = false;
  }
  if (isWrite && !writeDataFresh_) {
    violation(kWriteData, "write transfer without a write-data word since the last transfer");
    ok = false;
  }
  if (!ok) {
    return;
  }
  // A hanging transfer is not recorded and leaves the write data fresh. The end bit stays clear
  // until a later accepted transfer runs with the knob off.
  if (hangs_) {
    ended_ = false;
    return;
  }
  Transfer t;
  t.write = isWrite;
  t.wordAddress = address_;
  if (isWrite) {
    // The recorded word is the one the device gets, after the lane swap, and not the value in the
    // write-data register.
    t.words[0] = toDevice(writeData_);
    writeDataFresh_ = false;
    device_.writeWord(address_, t.words[0]);
  } else {
    device_.readWords(address_, t.words, 4);
    // The first two words go to read data 0, although it has the higher offset. Device words
    // 0x1122 and 0x3344 are swapped to 0x2211 and 0x4433 and give 0x44332211; with crossed lanes
    // they give 0x33441122.
    readData0_ = uint32_t{fromDevice(t.words[0])} | uint32_t{fromDevice(t.words[1])} << 16;
    readData1_ = uint32_t{fromDevice(t.words[2])} | uint32_t{fromDevice(t.words[3])} << 16;
  }
  transfers_.push_back(t);
  ended_ = true;
}

}  // namespace sim
