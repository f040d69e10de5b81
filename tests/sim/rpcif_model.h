// The R-Car Gen3 RPC-IF register page in manual mode, as the driver and the
// RPC-IF agents use it: enter and exit through the common-control and
// read-path-control registers, command writes (address, enable 0xA2225408,
// command 0, 16-bit write data, control 3), reads of one 8-byte group
// (address, enable 0xA222D40F, command 0x00A00000, control 5, data in the two
// read-data registers), the transfer-end bit of the common status and the
// PHY control register that the probe reads. Transfers end at once.
//
// Byte lanes: the controller packs the bytes it receives little-endian into
// its read-data halves, so a half holds the device word with its bytes
// swapped, and the low byte of the write-data register goes out first, so the
// device receives the written value byte-swapped. The crossed-lanes knob
// hands words through unswapped in both directions.
//
// Everything else (unknown registers, wrong widths, a transfer outside manual
// mode, a wrong enable or command word, an unknown control value) is
// recorded as a violation naming the register.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/hyperflash_device.h"
#include "sim/register_page.h"
#include "sim/violation_log.h"

namespace sim {

class RpcIfModel : public RegisterPage {
 public:
  static constexpr uint64_t kBase = 0xEE200000;
  // Register offsets.
  static constexpr uint64_t kCommonControl = 0x00;
  static constexpr uint64_t kReadPathControl = 0x0C;
  static constexpr uint64_t kManualControl = 0x20;
  static constexpr uint64_t kManualCommand = 0x24;
  static constexpr uint64_t kManualAddress = 0x28;
  static constexpr uint64_t kManualEnable = 0x30;
  static constexpr uint64_t kReadData1 = 0x38;
  static constexpr uint64_t kReadData0 = 0x3C;
  static constexpr uint64_t kWriteData = 0x40;
  static constexpr uint64_t kCommonStatus = 0x48;
  static constexpr uint64_t kPhyControl = 0x7C;

  static constexpr uint32_t kWriteEnable = 0xA2225408;
  static constexpr uint32_t kReadEnable = 0xA222D40F;
  static constexpr uint32_t kReadCommand = 0x00A00000;

  // One transfer to or from the device.
  struct Transfer {
    bool write = false;
    uint32_t wordAddress = 0;
    uint16_t words[4] = {0, 0, 0, 0};  // the device words written (1) or read (4)
  };

  RpcIfModel(ViolationLog &log, HyperFlashDevice &device, uint64_t base = kBase);

  uint64_t base() const override { return base_; }
  uint64_t size() const override { return 0x1000; }
  const char *name() const override { return "RPC-IF"; }
  bool read(uint64_t offset, unsigned bytes, uint64_t &value) override;
  bool write(uint64_t offset, unsigned bytes, uint64_t value) override;

  // --- Knobs ----------------------------------------------------------------------
  void setCrossedLanes(bool on) { crossedLanes_ = on; }
  // The PHY control value the probe reads (low two bits 3: HyperFlash).
  void setPhyControl(uint32_t value) { phyControl_ = value; }
  // Transfers never end: the transfer-end bit stays clear.
  void setTransferHangs(bool on) { hangs_ = on; }

  // --- State ----------------------------------------------------------------------
  bool manualMode() const { return (commonControl_ & 0x80000000u) != 0; }
  uint32_t commonControl() const { return commonControl_; }
  uint32_t readPathControl() const { return readPathControl_; }
  uint32_t addressRegister() const { return address_; }
  uint32_t enableRegister() const { return enable_; }
  uint32_t commandRegister() const { return command_; }
  uint32_t readData0() const { return readData0_; }
  uint32_t readData1() const { return readData1_; }
  uint16_t writeData() const { return writeData_; }
  int cacheFlushes() const { return cacheFlushes_; }
  int statusReads() const { return statusReads_; }
  const std::vector<Transfer> &transfers() const { return transfers_; }
  HyperFlashDevice &device() { return device_; }

 private:
  void violation(uint64_t offset, const char *format, ...) __attribute__((format(printf, 3, 4)));
  void startTransfer(uint32_t control);
  uint16_t toDevice(uint16_t value) const;
  uint16_t fromDevice(uint16_t word) const;

  ViolationLog &log_;
  HyperFlashDevice &device_;
  uint64_t base_;

  uint32_t commonControl_ = 0x01FFF300;
  uint32_t readPathControl_ = 0;
  uint32_t control_ = 0;
  uint32_t command_ = 0;
  uint32_t address_ = 0;
  uint32_t enable_ = 0;
  uint32_t readData0_ = 0;
  uint32_t readData1_ = 0;
  uint16_t writeData_ = 0;
  bool writeDataFresh_ = false;
  uint32_t phyControl_ = 0x80000263;
  bool crossedLanes_ = false;
  bool hangs_ = false;
  bool ended_ = true;

  int cacheFlushes_ = 0;
  int statusReads_ = 0;
  std::vector<Transfer> transfers_;
};

}  // namespace sim
