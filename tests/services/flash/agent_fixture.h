// Shared by the tests of the CPU classification and the agent runner: an
// agent session (simulated host, board and emulated CPU) over the flash
// service opened through the module's entry points linked into the test
// program, with that service as the current flash server, so that every
// call the code under test makes to the host crosses the in-process link.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "services/flash/flash_server.h"
#include "services/flash/target_access.h"
#include "services/flash/host_call_fixture.h"
#include "services/servicerouter_proxy/shared_object_service_table.h"
#include "sim/agent_session.h"

namespace agenttest {

constexpr uint64_t kTi = sim::AgentSession::kTi;

class AgentTest : public testing::Test {
 protected:
  void TearDown() override {
    currentFlashServer = nullptr;
    session.reset();
  }

  // A session for the CPU string on the board, opened, its service current.
  void start(const std::string &cpu, const sim::BoardConfig &board = sim::BoardConfig::small()) {
    currentFlashServer = nullptr;
    session.reset();
    session = std::make_unique<sim::AgentSession>(hostcalls::linkedEntryPoints(), QVR_BINARY_DIR "/hyperflash.so",
                                                  board, cpu);
    ASSERT_TRUE(session->open()) << session->error();
    auto *server = static_cast<FlashDriver_server_Impl *>(
        SharedObjectServiceTable::get()->findService(session->host().id()));
    ASSERT_NE(server, nullptr);
    currentFlashServer = server;
    flash_clear_unanswered_question();
    target().clearCalls();
  }

  sim::FlashTargetHost &target() { return session->target(); }
  sim::EmulatedCpu &cpu() { return session->cpu(); }
  sim::Board &board() { return session->board(); }

  // The names of the calls the host saw, in order.
  std::vector<std::string> callNames() const {
    std::vector<std::string> out;
    for (const sim::FlashHostCall &c : session->target().calls()) out.push_back(c.name);
    return out;
  }
  // The calls of one name.
  std::vector<sim::FlashHostCall> callsOf(const std::string &name) const {
    std::vector<sim::FlashHostCall> out;
    for (const sim::FlashHostCall &c : session->target().calls())
      if (c.name == name) out.push_back(c);
    return out;
  }
  // The register names of the target_regread calls, in order.
  std::vector<std::string> registersRead() const {
    std::vector<std::string> out;
    for (const sim::FlashHostCall &c : callsOf("target_regread")) out.push_back(c.field("regname"));
    return out;
  }

  uint64_t reg(const std::string &name) {
    uint64_t v = 0;
    EXPECT_TRUE(cpu().readRegister(name, v)) << name;
    return v;
  }

  hostcalls::TestClock clock;
  std::unique_ptr<sim::AgentSession> session;
};

}  // namespace agenttest
