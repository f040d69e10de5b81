// An agent session: the simulated host, with the flash service opened and
// negotiated through the given entry points, answering for one target whose
// bus is a simulated board and whose CPU is the emulated CPU the target's
// CPU string selects. Tests that run target code through the module's
// calls to the host start from here.
//
//   sim::AgentSession s(entries, modulePath, sim::BoardConfig::small(), "id1841");
//   ASSERT_TRUE(s.open()) << s.error();
//   s.flashTarget().agentStart;  // the board's RAM base
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/board.h"
#include "sim/flash_target_host.h"
#include "sim/service_host.h"
#include "sim/target_cpu.h"

namespace sim {

class AgentSession {
 public:
  // The target handle: above 2^32, so that a handle cut to 32 bits shows.
  static constexpr uint64_t kTi = 0x300002a11ull;

  // The target's agent start is the board's RAM base, its RAM the board's
  // RAM size, its byte order the board's, its pointer width 64 for 64-bit
  // ARM and 32 otherwise.
  AgentSession(const ServiceEntryPoints &entries, std::string modulePath, const BoardConfig &board,
               const std::string &cpuString);
  ~AgentSession();
  AgentSession(const AgentSession &) = delete;
  AgentSession &operator=(const AgentSession &) = delete;

  // Opens and negotiates the service; false with error() when it could
  // not. A CPU string with no emulated CPU still makes a session (its CPU
  // answers the classification registers only).
  bool open();
  const std::string &error() const { return error_; }

  Board &board() { return *board_; }
  EmulatedCpu &cpu() { return *cpu_; }
  ServiceHost &host() { return *host_; }
  FlashTargetHost &target() { return *target_; }
  FlashTarget &flashTarget() { return *target_->target(kTi); }

  // Fails the nth call (from 1) the module makes to the host after this
  // call with the given fault, once; 0 turns it off. Calls are counted as
  // their packets arrive.
  void failNthCall(int n, const FlashCallFault &fault);
  // The calls counted since the last failNthCall.
  int callsSeen() const { return seen_; }

 private:
  std::unique_ptr<Board> board_;
  std::unique_ptr<EmulatedCpu> cpu_;
  std::unique_ptr<ServiceHost> host_;
  std::unique_ptr<FlashTargetHost> target_;
  std::string error_;
  int failAt_ = 0;
  int seen_ = 0;
  FlashCallFault fault_;
};

}  // namespace sim
