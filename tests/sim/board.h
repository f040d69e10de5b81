// The simulated board: the target's address space as the simulated host and
// the emulated CPU see it. Target RAM, the flash windows of the banks (read
// only byte views of the HyperFlash devices), the RPC-IF and look-up-table
// controller register pages with the devices behind them, and the read-only
// identification words that the controller probes read. Every model records
// what it does not expect in the board's one violation log.
//
//   sim::Board board;                        // both controllers, 64 MiB devices
//   board.write(0xEE200000, 4, 0x80000000);  // common control: manual mode
//   board.violations().empty();
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sim/hyperflash_device.h"
#include "sim/lutc_model.h"
#include "sim/register_page.h"
#include "sim/rpcif_model.h"
#include "sim/target_bus.h"
#include "sim/violation_log.h"

namespace sim {

// A page of fixed, read-only words (product register, chip ids).
class IdWordsPage : public RegisterPage {
 public:
  IdWordsPage(ViolationLog &log, const char *name, uint64_t base);
  void setWord(uint64_t offset, uint32_t value);
  uint64_t base() const override { return base_; }
  uint64_t size() const override { return 0x1000; }
  const char *name() const override { return name_; }
  bool read(uint64_t offset, unsigned bytes, uint64_t &value) override;
  bool write(uint64_t offset, unsigned bytes, uint64_t value) override;

 private:
  ViolationLog &log_;
  const char *name_;
  uint64_t base_;
  std::vector<std::pair<uint64_t, uint32_t>> words_;
};

struct BoardConfig {
  uint64_t ramBase = 0x00100000;
  uint64_t ramSize = 0x00100000;
  bool bigEndian = false;

  // R-Car Gen3 with the RPC-IF and its bank.
  bool rpcif = true;
  uint64_t rpcFlashBase = 0x08000000;
  HyperFlashConfig rpcDevice;
  uint64_t productRegisterAddress = 0xFFF00044;
  uint32_t productRegister = 0x00004F00;  // product code 0x4F in bits 15:8

  // The look-up-table controller and its bank.
  bool lutc = true;
  uint64_t lutcFlashBase = 0x20000000;
  HyperFlashConfig lutcDevice;
  uint64_t chipIdAddress = 0x4006C000;
  uint32_t chipId1 = 0x69000000;  // at +4: bits 31:24 0x69
  uint32_t chipId2 = 0x00005300;  // at +8: bits 15:8 0x53

  // A board of small devices for tests: `bytes` per device in sectors of
  // `sectorBytes`.
  static BoardConfig small(uint64_t bytes = 0x100000, uint32_t sectorBytes = 0x40000);
};

class Board : public TargetBus {
 public:
  struct FlashWindow {
    uint64_t base = 0;
    HyperFlashDevice *device = nullptr;
  };

  explicit Board(const BoardConfig &config = BoardConfig());
  ~Board() override;
  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;

  // --- TargetBus ------------------------------------------------------------------
  bool read(uint64_t address, unsigned bytes, uint64_t &value) override;
  bool write(uint64_t address, unsigned bytes, uint64_t value) override;
  bool readBlock(uint64_t address, uint8_t *out, size_t size) override;
  bool writeBlock(uint64_t address, const uint8_t *in, size_t size) override;

  // --- The models -----------------------------------------------------------------
  const BoardConfig &config() const { return config_; }
  bool bigEndian() const { return config_.bigEndian; }
  uint8_t *ram() { return ram_.data(); }
  uint64_t ramBase() const { return config_.ramBase; }
  uint64_t ramSize() const { return ram_.size(); }
  RpcIfModel *rpcif() { return rpcif_.get(); }
  LutcModel *lutc() { return lutc_.get(); }
  HyperFlashDevice *rpcDevice() { return rpcDevice_.get(); }
  HyperFlashDevice *lutcDevice() { return lutcDevice_.get(); }
  const std::vector<FlashWindow> &flashWindows() const { return windows_; }
  // The register pages in address order; what the emulator maps with
  // memory-mapped callbacks.
  const std::vector<RegisterPage *> &registerPages() const { return pages_; }
  ViolationLog &violations() { return log_; }

  // Called after each host write into RAM with its range, so that an
  // emulator drops code it translated from there.
  void setRamWriteObserver(std::function<void(uint64_t address, uint64_t size)> observer) {
    ramWriteObserver_ = std::move(observer);
  }

 private:
  enum class Kind { None, Ram, Flash, Page };
  struct Hit {
    Kind kind = Kind::None;
    uint8_t *bytes = nullptr;     // RAM or flash bytes at the address
    RegisterPage *page = nullptr;
    uint64_t offset = 0;          // offset in the page
  };
  // The region holding [address, address + size), or Kind::None.
  Hit find(uint64_t address, uint64_t size);
  uint64_t load(const uint8_t *p, unsigned bytes) const;
  void store(uint8_t *p, unsigned bytes, uint64_t value) const;

  BoardConfig config_;
  ViolationLog log_;
  std::vector<uint8_t> ram_;
  std::unique_ptr<HyperFlashDevice> rpcDevice_;
  std::unique_ptr<HyperFlashDevice> lutcDevice_;
  std::unique_ptr<RpcIfModel> rpcif_;
  std::unique_ptr<LutcModel> lutc_;
  std::unique_ptr<IdWordsPage> productPage_;
  std::unique_ptr<IdWordsPage> chipIdPage_;
  std::vector<FlashWindow> windows_;
  std::vector<RegisterPage *> pages_;
  std::function<void(uint64_t, uint64_t)> ramWriteObserver_;
};

}  // namespace sim
