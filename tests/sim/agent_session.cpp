// An agent session: host, board and emulated CPU wired together.
#include "sim/agent_session.h"

namespace sim {

// Wires a simulated board, an emulated CPU and a service host into one session, with a flash
// target that borrows raw pointers to the first two. A packet hook counts the module's calls, and
// once failNthCall has armed it, plants a fault under the name of the chosen call. open must
// succeed before the module has a negotiated service to call through.
AgentSession::AgentSession(const ServiceEntryPoints &entries, std::string modulePath, const BoardConfig &board,
                           const std::string &cpuString)
    : board_(std::make_unique<Board>(board)),
      cpu_(std::make_unique<EmulatedCpu>(*board_, cpuString)),
      host_(std::make_unique<ServiceHost>(entries, std::move(modulePath))),
      target_(std::make_unique<FlashTargetHost>(*host_)) {
  FlashTarget &t = target_->addTarget(kTi);
  t.bus = board_.get();
  t.cpu = cpu_.get();
  t.cpuString = cpuString;
  t.agentStart = board_->ramBase();
  t.ramBytes = static_cast<int32_t>(board_->ramSize());
  t.bigEndian = board_->bigEndian();
  t.ptrBits = cpu_->engine() == CpuEngine::Arm64 ? 64 : 32;
  host_->setPacketHook([this](const LinkPacket &packet) {
    // Only the module's calls count (its negotiation packet may be read
    // with the first of them).
    const bool call = !packet.fromHost && (packet.type == 13 || packet.type == 14) && (packet.flags & 0x1);
    if (!call || failAt_ == 0) return;
    if (++seen_ == failAt_) {
      // The copy fires once whatever times the caller set. With failAt_ 2, the first call passes
      // and the second gets the fault.
      FlashCallFault once = fault_;
      once.times = 1;
      target_->setFault(packet.name(), once);
    }
  });
}

AgentSession::~AgentSession() {
  // The hook captures this and uses target_, so it goes before target_ does.
  host_->setPacketHook(nullptr);
  target_.reset();
  host_.reset();
  cpu_.reset();
  board_.reset();
}

bool AgentSession::open() {
  if (host_->open() != 1) {
    error_ = "the service did not open";
    return false;
  }
  if (!host_->negotiate()) {
    error_ = "the negotiation failed";
    return false;
  }
  // Drops the packets of opening and negotiating, so a test's record starts with its own traffic.
  host_->clearPackets();
  return true;
}

void AgentSession::failNthCall(int n, const FlashCallFault &fault) {
  target_->clearFaults();
  failAt_ = n;
  seen_ = 0;
  fault_ = fault;
}

}  // namespace sim
