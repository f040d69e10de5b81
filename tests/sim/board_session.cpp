// A simulated host session over the simulated board.
#include "sim/board_session.h"

namespace sim {

// Places a tap between the host's answers and a simulated board, and builds sessions around it
// with either a directly linked service host or a loader. Single accesses go to the board first,
// then reads get their forced bits, and the observer sees the outcome last. Both kinds of session
// share the target setup and are driven through the same port pointer.
bool BusTap::read(uint64_t address, unsigned bytes, uint64_t &value) {
  Access a;
  a.address = address;
  a.bytes = bytes;
  a.ok = inner_.read(address, bytes, value);
  auto it = forced_.find(address);
  // Applies even when the read behind failed, but ok keeps the real result. Mask 0x80 with bits 0
  // turns 0xC3 into 0x43.
  if (it != forced_.end()) value = (value & ~it->second.first) | it->second.second;
  a.value = value;
  if (observer_) observer_(a);
  return a.ok;
}

bool BusTap::write(uint64_t address, unsigned bytes, uint64_t value) {
  Access a;
  a.write = true;
  a.address = address;
  a.bytes = bytes;
  a.value = value;
  a.ok = inner_.write(address, bytes, value);
  if (observer_) observer_(a);
  return a.ok;
}

BoardSession::BoardSession(const ServiceEntryPoints &entries, std::string modulePath, const BoardConfig &config)
    : board_(std::make_unique<Board>(config)),
      tap_(std::make_unique<BusTap>(*board_)),
      host_(std::make_unique<ServiceHost>(entries, std::move(modulePath))),
      port_(host_.get()),
      target_(std::make_unique<FlashTargetHost>(*port_)) {
  addTargets(config);
}

// host_ stays null here, which is how open() tells the two kinds of session apart.
BoardSession::BoardSession(const ThroughLoader &loader, const BoardConfig &config)
    : board_(std::make_unique<Board>(config)),
      tap_(std::make_unique<BusTap>(*board_)),
      loader_(std::make_unique<LoaderHost>(loader.libraryName)),
      port_(loader_.get()),
      target_(std::make_unique<FlashTargetHost>(*port_)) {
  addTargets(config);
}

void BoardSession::addTargets(const BoardConfig &config) {
  FlashTarget &t = target_->addTarget(kTi);
  // The target's bus is the tap, not the board, so the module's accesses can be forced and
  // observed.
  t.bus = tap_.get();
  t.cpuString = std::string(kDefaultCpuString);
  t.agentStart = config.ramBase;
  t.ramBytes = static_cast<int32_t>(config.ramSize);
  t.bigEndian = config.bigEndian;
  t.ptrBits = 64;
  FlashBank &rpc = target_->addBank(kRpcBi, kTi, 0);
  rpc.baseAddress = config.rpcFlashBase;
  FlashBank &lutc = target_->addBank(kLutcBi, kTi, 1);
  lutc.baseAddress = config.lutcFlashBase;
}

// The connection goes before the models the host's answers use.
BoardSession::~BoardSession() {
  port_ = nullptr;
  host_.reset();
  loader_.reset();
}

bool BoardSession::open() {
  // Negotiation is tried only after a successful open, on either path.
  if (host_) return host_->open() == 1 && host_->negotiate();
  return port_->openService("hyperFlash_so") > 0 && port_->negotiateService();
}

}  // namespace sim
