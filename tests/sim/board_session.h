// A simulated host session whose target is the simulated board: the flash
// service opened through a set of entry points (linked into the test
// program, or those of the loaded module), the host's answers to the
// module's calls (FlashTargetHost) reaching the board through a BusTap, one
// target and one bank per controller of the board.
//
//   sim::BoardSession s(entries, modulePath);   // BoardConfig::small()
//   s.open();                                   // open and negotiate
//   ... the module's calls reach s.board() ...
//   s.board().violations().empty();
//
// The BusTap between the host and the board passes every access on, lets a
// test hold bits of a register read at a value (a status bit that never
// comes) and calls an observer after each access (a test's virtual clock).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "sim/board.h"
#include "sim/flash_target_host.h"
#include "sim/loader_host.h"
#include "sim/service_host.h"
#include "sim/target_bus.h"

namespace sim {

class BusTap : public TargetBus {
 public:
  struct Access {
    bool write = false;
    uint64_t address = 0;
    unsigned bytes = 0;
    uint64_t value = 0;  // written, or read (after forcing)
    bool ok = false;
  };

  explicit BusTap(TargetBus &inner) : inner_(inner) {}

  // Reads of one access at address answer (value & ~mask) | (bits & mask),
  // whatever the bus behind answered.
  void forceBits(uint64_t address, uint64_t mask, uint64_t bits) { forced_[address] = {mask, bits & mask}; }
  void clearForced() { forced_.clear(); }
  // Called after every single access (not after block transfers).
  void setObserver(std::function<void(const Access &)> observer) { observer_ = std::move(observer); }

  bool read(uint64_t address, unsigned bytes, uint64_t &value) override;
  bool write(uint64_t address, unsigned bytes, uint64_t value) override;
  bool readBlock(uint64_t address, uint8_t *out, size_t size) override {
    return inner_.readBlock(address, out, size);
  }
  bool writeBlock(uint64_t address, const uint8_t *in, size_t size) override {
    return inner_.writeBlock(address, in, size);
  }

 private:
  TargetBus &inner_;
  std::map<uint64_t, std::pair<uint64_t, uint64_t>> forced_;
  std::function<void(const Access &)> observer_;
};

class BoardSession {
 public:
  // The handles: above 2^32, so that a handle cut to 32 bits shows.
  static constexpr uint64_t kTi = 0x100001f41ull;
  static constexpr uint64_t kRpcBi = 0x200001f40ull;   // bank 0, behind the RPC-IF
  static constexpr uint64_t kLutcBi = 0x200001f42ull;  // bank 1, behind the look-up-table controller
  // The CPU string the target starts with: a 64-bit ARM (major id 0x32),
  // minor id 0x41, in the "id..." form with both ids spelled out.
  static constexpr const char *kDefaultCpuString = "id3241,maj00000032,min00000041";

  BoardSession(const ServiceEntryPoints &entries, std::string modulePath,
               const BoardConfig &config = BoardConfig::small());
  // The same board with the module loaded through the system's loader side
  // (LoaderHost) from libraryName (the built module when empty).
  struct ThroughLoader {
    std::string libraryName;
  };
  explicit BoardSession(const ThroughLoader &loader, const BoardConfig &config = BoardConfig::small());
  ~BoardSession();
  BoardSession(const BoardSession &) = delete;
  BoardSession &operator=(const BoardSession &) = delete;

  // Opens the service and negotiates; false when either fails.
  bool open();

  Board &board() { return *board_; }
  BusTap &bus() { return *tap_; }
  // The hand-written host; only in a session made with entry points.
  ServiceHost &host() { return *host_; }
  bool hasServiceHost() const { return host_ != nullptr; }
  // The host of either kind.
  FlashPort &port() { return *port_; }
  FlashTargetHost &calls() { return *target_; }
  FlashTarget &target() { return *target_->target(kTi); }
  FlashBank &rpcBank() { return *target_->bank(kRpcBi); }
  FlashBank &lutcBank() { return *target_->bank(kLutcBi); }

 private:
  std::unique_ptr<Board> board_;
  std::unique_ptr<BusTap> tap_;
  // Sets the target and the banks up.
  void addTargets(const BoardConfig &config);

  std::unique_ptr<ServiceHost> host_;
  std::unique_ptr<LoaderHost> loader_;
  FlashPort *port_ = nullptr;  // the one of the two that exists
  std::unique_ptr<FlashTargetHost> target_;
};

}  // namespace sim
