// Shared by the tests of the driver code that reaches the simulated board:
// a BoardSession opened through the module's entry points (linked into the
// test program), the flash service made current as it is inside a driver
// call, so that every wrapper call crosses the in-process link to the
// simulated host as a real call; a virtual calendar clock for gen_time; and
// the target accesses the host saw, as short texts to compare with
// sequences written in a test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "services/flash/flash_server.h"
#include "services/flash/target_access.h"
#include "services/flash/flashdriver_server.h"
#include "services/servicerouter_proxy/service_entry_points.h"
#include "services/servicerouter_proxy/shared_object_service_table.h"
#include "sim/board_session.h"
#include "sim/linked_entry_points.h"

namespace boardcalls {

constexpr uint64_t kTi = sim::BoardSession::kTi;
constexpr uint64_t kRpcBi = sim::BoardSession::kRpcBi;
constexpr uint64_t kLutcBi = sim::BoardSession::kLutcBi;

using sim::linkedEntryPoints;

// gen_time's seconds, moved by the test: a read of the tick address (when
// set) advances them by one after it.
struct VirtualSeconds {
  static int64_t &now() {
    static int64_t t = 0;
    return t;
  }
  static int64_t read() { return now(); }
  VirtualSeconds() {
    now() = 1700000000;
    plat_clock_table()->time_s = &read;
  }
  ~VirtualSeconds() { plat_clock_reset(); }
};

// One target access as the host saw it: "R32 0xee200048 e0" (a read of 32
// bits at the address, einfo_set 0) or "W16 0xee200040 =0x9898 e1".
inline std::string hexText(uint64_t v) {
  char b[32];
  snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}
inline std::string R(uint64_t address, unsigned bits, bool einfo) {
  return "R" + std::to_string(bits) + " " + hexText(address) + " e" + (einfo ? "1" : "0");
}
inline std::string W(uint64_t address, unsigned bits, uint64_t data, bool einfo) {
  return "W" + std::to_string(bits) + " " + hexText(address) + " =" + hexText(data) + " e" + (einfo ? "1" : "0");
}
inline std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class BoardCallTest : public testing::Test {
 protected:
  explicit BoardCallTest(const sim::BoardConfig &config = sim::BoardConfig::small())
      : session(linkedEntryPoints(), QVR_BINARY_DIR "/hyperflash.so", config) {}

  void SetUp() override {
    ASSERT_TRUE(session.open());
    server = static_cast<FlashDriver_server_Impl *>(SharedObjectServiceTable::get()->findService(session.host().id()));
    ASSERT_NE(server, nullptr);
    currentFlashServer = server;
    flash_clear_unanswered_question();
    session.calls().clearCalls();
  }
  void TearDown() override { currentFlashServer = nullptr; }

  // Every read of address advances gen_time by one second.
  void secondPerReadOf(uint64_t address) {
    session.bus().setObserver([address](const sim::BusTap::Access &a) {
      if (!a.write && a.address == address) ++VirtualSeconds::now();
    });
  }

  // The target reads and writes the host answered since the last clear, in
  // order (other calls left out).
  std::vector<std::string> traffic() {
    std::vector<std::string> out;
    for (const sim::FlashHostCall &c : session.calls().calls()) {
      if (c.name != "target_read" && c.name != "target_write") continue;
      const unsigned bits = static_cast<unsigned>(std::stoul(c.field("bits"), nullptr, 16));
      const uint64_t address = std::stoull(c.field("address"), nullptr, 16);
      const bool einfo = c.field("einfo_set") == "0x1";
      out.push_back(c.name == "target_read" ? R(address, bits, einfo)
                                            : W(address, bits, std::stoull(c.field("data"), nullptr, 16), einfo));
    }
    return out;
  }
  // Every call the host answered since the last clear, by name.
  std::vector<std::string> callNames() {
    std::vector<std::string> out;
    for (const sim::FlashHostCall &c : session.calls().calls()) out.push_back(c.name);
    return out;
  }
  void clearTraffic() { session.calls().clearCalls(); }

  // No violation on the board and none at the host.
  void expectNoViolations() {
    EXPECT_TRUE(session.board().violations().empty()) << session.board().violations().describe();
    EXPECT_TRUE(session.calls().violations().empty()) << session.calls().violations().front();
  }

  VirtualSeconds seconds;
  sim::BoardSession session;
  FlashDriver_server_Impl *server = nullptr;
};

}  // namespace boardcalls
