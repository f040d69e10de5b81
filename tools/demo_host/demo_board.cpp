/*
 * Builds a simulated board with its host session and emulated CPU, and picks the values that
 * depend on which controller the bank sits behind. Both constructors create the session first and
 * then call addCpu(), which hooks the timed CPU into the session's target. Agent runs requested
 * through that target therefore pass through TimedCpu, which adds up their time. The destructor
 * undoes this in reverse order.
 */
#include "demo_board.h"

#include <chrono>

namespace demo {

const char *bankName(Bank bank) { return bank == Bank::RpcIf ? "RPC-IF" : "look-up-table controller"; }

const char *cpuName(Cpu cpu) { return cpu == Cpu::Arm64 ? "64-bit ARM" : "32-bit ARM (Thumb)"; }

const char *defaultCpuString(Bank bank, Cpu cpu) {
  if (cpu == Cpu::Arm64)
    return bank == Bank::RpcIf ? "id3241,maj00000032,min00000041" : "id3240,maj00000032,min00000040";
  return bank == Bank::RpcIf ? "id1841,maj00000018,min00000041" : "id1844,maj00000018,min00000044";
}

bool TimedCpu::run(const sim::AgentRunRequest &agent, std::string &error) {
  const auto start = std::chrono::steady_clock::now();
  const bool ok = inner_.run(agent, error);
  // Failed runs are timed and counted too, since their emulation also took host time.
  seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ++runs_;
  return ok;
}

DemoBoard::DemoBoard(const sim::ServiceEntryPoints &entries, std::string modulePath, Bank bank, Cpu cpu,
                     const sim::BoardConfig &config, const std::string &cpuString)
    : bank_(bank),
      cpuKind_(cpu),
      cpuString_(cpuString.empty() ? defaultCpuString(bank, cpu) : cpuString),
      session_(std::make_unique<sim::BoardSession>(entries, std::move(modulePath), config)) {
  addCpu();
}

DemoBoard::DemoBoard(const sim::BoardSession::ThroughLoader &loader, Bank bank, Cpu cpu,
                     const sim::BoardConfig &config, const std::string &cpuString)
    : bank_(bank),
      cpuKind_(cpu),
      cpuString_(cpuString.empty() ? defaultCpuString(bank, cpu) : cpuString),
      session_(std::make_unique<sim::BoardSession>(loader, config)) {
  addCpu();
}

void DemoBoard::addCpu() {
  // The session must exist by now, as the CPU is built over its board. TimedCpu keeps a reference
  // to *cpu_ and the target a raw pointer to *timed_, so both objects must stay in place while the
  // target can use them.
  cpu_ = std::make_unique<sim::EmulatedCpu>(session_->board(), cpuString_);
  timed_ = std::make_unique<TimedCpu>(*cpu_);
  sim::FlashTarget &t = session_->target();
  t.cpuString = cpuString_;
  t.cpu = timed_.get();
}

// The connection goes first (the host's answers use the CPU), then the CPU,
// whose memory is the board's, then the board with the rest of the session.
DemoBoard::~DemoBoard() {
  if (session_->port().isOpen()) session_->port().shutdown();
  // Cleared before the CPU objects go, so the target does not keep a dangling pointer.
  session_->target().cpu = nullptr;
  timed_.reset();
  cpu_.reset();
  session_.reset();
}

uint64_t DemoBoard::bi() const {
  return bank_ == Bank::RpcIf ? sim::BoardSession::kRpcBi : sim::BoardSession::kLutcBi;
}

uint64_t DemoBoard::flashBase() const {
  const sim::BoardConfig &c = session_->board().config();
  return bank_ == Bank::RpcIf ? c.rpcFlashBase : c.lutcFlashBase;
}

sim::HyperFlashDevice &DemoBoard::device() {
  return bank_ == Bank::RpcIf ? *session_->board().rpcDevice() : *session_->board().lutcDevice();
}

void DemoBoard::failHostCall(const std::string &name, uint64_t nth) {
  fault_ = sim::FlashCallFault::failed(1, "the host failed " + (name.empty() ? std::string("call ") + std::to_string(nth)
                                                                             : name + " on its use " + std::to_string(nth)));
  faultName_ = name;
  faultAt_ = nth;
  seenByName_ = 0;
  faultFired_ = false;
  // The chooser captures this and returns a pointer to fault_, so both must outlive its use by the
  // session; the board cannot be copied, which keeps the captured pointer right.
  session_->calls().setFaultChooser([this](const std::string &call, uint64_t number) -> const sim::FlashCallFault * {
    // The && order matters: seenByName_ grows only on calls with the wanted name. With nth 2, the
    // first such call gives 1 and passes, the second gives 2 and fails, and later ones no longer
    // match. Without a name, the host's own call number is compared instead.
    const bool now = faultName_.empty() ? number == faultAt_ : call == faultName_ && ++seenByName_ == faultAt_;
    if (!now) return nullptr;
    faultFired_ = true;
    return &fault_;
  });
}

}  // namespace demo
