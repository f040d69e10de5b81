// Shared by the tests of the calls to the host and of their wrappers: the
// flash service opened through the module's entry points (linked into the
// test program) by the simulated host, whose answers come from a
// FlashTargetHost over a byte-map bus and a register-map CPU; expected
// ascii bodies and log texts built by the wire rules of the FlashDriver
// group; and a test clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "services/flash/flash_server.h"
#include "services/flash/target_access.h"
#include "services/flash/flashdriver_server.h"
#include "services/servicerouter_proxy/service_entry_points.h"
#include "services/servicerouter_proxy/shared_object_service_table.h"
#include "shared/qvr_log.h"
#include "shared/stp_transport/stp_log.h"
#include "sim/flash_target_host.h"
#include "sim/linked_entry_points.h"
#include "sim/service_host.h"
#include "sim/target_bus.h"

namespace hostcalls {

// The handles of the test target and bank: above 2^32, so that a handle cut
// to 32 bits shows.
constexpr uint64_t kTi = 0x100001f41ull;
constexpr uint64_t kBi = 0x200001f40ull;
constexpr uint64_t kFlashBase = 0x8000000;

// Target memory as a map of bytes, little-endian; unmapped bytes fail.
class ByteMapBus : public sim::TargetBus {
 public:
  void map(uint64_t address, size_t size, uint8_t fill = 0) {
    for (size_t i = 0; i < size; ++i) bytes[address + i] = fill;
  }
  bool read(uint64_t address, unsigned n, uint64_t &value) override {
    value = 0;
    for (unsigned i = 0; i < n; ++i) {
      auto it = bytes.find(address + i);
      if (it == bytes.end()) return false;
      value |= static_cast<uint64_t>(it->second) << (8 * i);
    }
    return true;
  }
  bool write(uint64_t address, unsigned n, uint64_t value) override {
    for (unsigned i = 0; i < n; ++i)
      if (!bytes.count(address + i)) return false;
    for (unsigned i = 0; i < n; ++i) bytes[address + i] = static_cast<uint8_t>(value >> (8 * i));
    return true;
  }
  bool readBlock(uint64_t address, uint8_t *out, size_t size) override {
    for (size_t i = 0; i < size; ++i) {
      auto it = bytes.find(address + i);
      if (it == bytes.end()) return false;
      out[i] = it->second;
    }
    return true;
  }
  bool writeBlock(uint64_t address, const uint8_t *in, size_t size) override {
    for (size_t i = 0; i < size; ++i)
      if (!bytes.count(address + i)) return false;
    for (size_t i = 0; i < size; ++i) bytes[address + i] = in[i];
    return true;
  }
  std::map<uint64_t, uint8_t> bytes;
};

// Registers as a map by name; breakpoints numbered from 1; a run records
// what it was given and answers runError (empty: success).
class RegisterCpu : public sim::TargetCpu {
 public:
  bool readRegister(const std::string &name, uint64_t &value) override {
    auto it = registers.find(name);
    if (it == registers.end()) return false;
    value = it->second;
    return true;
  }
  bool writeRegister(const std::string &name, uint64_t value) override {
    if (!registers.count(name)) return false;
    registers[name] = value;
    return true;
  }
  int32_t setBreakpoint(uint64_t address, uint32_t bits) override {
    if (address == 0) return -1;
    breakpoints[nextId] = {address, bits};
    return nextId++;
  }
  bool clearBreakpoint(int32_t id) override { return breakpoints.erase(id) != 0; }
  bool run(const sim::AgentRunRequest &agent, std::string &error) override {
    runs.push_back(agent);
    error = runError;
    return runError.empty();
  }
  std::map<std::string, uint64_t> registers;
  std::map<int32_t, std::pair<uint64_t, uint32_t>> breakpoints;
  int32_t nextId = 1;
  std::vector<sim::AgentRunRequest> runs;
  std::string runError;
};

// A log that keeps every finished record.
class RecordLog : public STPLog {
 public:
  void writeRecord(const char *text) override { records.push_back(text); }
  std::vector<std::string> records;
};

// The tick count a test moves: each reading advances it by step ms.
struct TestClock {
  static int32_t &now() {
    static int32_t t = 0;
    return t;
  }
  static int32_t &step() {
    static int32_t s = 0;
    return s;
  }
  static int32_t tick() {
    now() += step();
    return now();
  }
  TestClock() {
    now() = 1000;
    step() = 0;
    plat_clock_table()->tick_ms = &tick;
  }
  ~TestClock() { plat_clock_reset(); }
};

using sim::linkedEntryPoints;

// --- Expected texts, by the wire rules ---------------------------------------------

// "0x%x%08x": the high word, then the low word as eight digits.
inline std::string wire64(uint64_t v) {
  char b[32];
  snprintf(b, sizeof b, "0x%x%08x", static_cast<unsigned>(v >> 32), static_cast<unsigned>(v));
  return b;
}
inline std::string hex(uint64_t v) {
  char b[32];
  snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}
inline std::string hex32(int32_t v) { return hex(static_cast<uint32_t>(v)); }

namespace body {
inline std::string word(const std::string &w) { return w + " "; }
inline std::string u64(const std::string &n, uint64_t v) { return n + ":" + wire64(v) + " "; }
inline std::string i32(const std::string &n, int32_t v) { return n + ":" + hex32(v) + " "; }
inline std::string str(const std::string &n, const char *v) {
  return n + ":" + (v ? "\"" + std::string(v) + "\" " : std::string("null "));
}
inline std::string address(const std::string &n, uint64_t v) { return n + ":{ " + wire64(v) + "  } "; }
inline std::string array(const std::string &n, const std::vector<uint32_t> &values) {
  std::string out = n + ":{ " + i32("count", static_cast<int32_t>(values.size())) + "data:(" +
                    hex(values.size()) + " )[ ";
  for (uint32_t v : values) out += hex(v) + " ";
  return out + " ]  } ";
}
}  // namespace body

namespace logtext {
inline std::string address(uint64_t v) {
  char b[32];
  snprintf(b, sizeof b, "%08x%08x", static_cast<unsigned>(v >> 32), static_cast<unsigned>(v));
  return b;
}
inline std::string array(const std::vector<uint32_t> &values) {
  std::string out = "{count:" + hex(values.size()) + " data:";
  for (uint32_t v : values) out += hex(v) + ", ";
  return out + "}";
}
inline std::string einfo(int32_t id = 0, const std::string &text = "") {
  return "{id:" + hex32(id) + " str:\"" + text + "\"}";
}
}  // namespace logtext

// The flash service opened and negotiated by the simulated host through the
// module's entry points, with its send and receive log kept.
class HostCallTest : public testing::Test {
 protected:
  void SetUp() override {
    host = std::make_unique<sim::ServiceHost>(linkedEntryPoints(), QVR_BINARY_DIR "/hyperflash.so");
    target = std::make_unique<sim::FlashTargetHost>(*host);
    sim::FlashTarget &t = target->addTarget(kTi);
    t.bus = &bus;
    t.cpu = &cpu;
    t.agentStart = 0x40000000;
    t.ramBytes = 0x10000;
    t.bigEndian = false;
    t.ptrBits = 64;
    t.blockAlignment = 0x1000;
    t.cpuString = std::string("ARM Cortex-A57");
    sim::FlashBank &b = target->addBank(kBi, kTi, 0);
    b.baseAddress = kFlashBase;
    b.deviceBits = 16;
    b.chipBits = 16;
    b.eraseTimeoutS = 5;
    bus.map(0x1000, 0x100);
    cpu.registers = {{"pc", 0}, {"sp", 0}, {"x0", 0}};
  }

  void TearDown() override {
    if (server) server->setLog(nullptr);
    host.reset();
  }

  // Opens and negotiates; the server, with the kept log as both logs.
  void connect() {
    ASSERT_EQ(host->open(), 1);
    ASSERT_TRUE(host->negotiate());
    server = static_cast<FlashDriver_server_Impl *>(SharedObjectServiceTable::get()->findService(host->id()));
    ASSERT_NE(server, nullptr);
    server->setLog(&log);
    host->clearPackets();
  }

  // The last packet the module sent.
  sim::LinkPacket lastCall() const {
    auto packets = host->packetsFrom(false);
    return packets.empty() ? sim::LinkPacket() : packets.back();
  }

  RecordLog log;
  TestClock clock;
  ByteMapBus bus;
  RegisterCpu cpu;
  std::unique_ptr<sim::ServiceHost> host;
  std::unique_ptr<sim::FlashTargetHost> target;
  FlashDriver_server_Impl *server = nullptr;
};

// The wrappers' view: the service connected and published as the current
// flash server, as inside a driver function, with the calls of the
// connection cleared.
class CurrentServerTest : public HostCallTest {
 protected:
  void TearDown() override {
    currentFlashServer = nullptr;
    HostCallTest::TearDown();
  }
  void connectAsCurrent() {
    connect();
    currentFlashServer = server;
    flash_clear_unanswered_question();
    target->clearCalls();
  }
};

}  // namespace hostcalls
