// The host-side CRC-32 against zlib's crc32 on the same 64 MiB buffer, in
// one run: each iteration times both over the buffer and reports their
// rates in GB/s (10^9 bytes per second) and the ratio. Then one block_crc
// request of a 256 KiB block through the built module against the
// simulated host and board, on the agent path and on the host path: the
// request's time split into the emulator's (the agent run) and the rest
// (the module and its round trips to the host), and the number of calls to
// the host. Run from a release build (cmake --preset release).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "services/flash/crc32.h"
#include "sim/agent_session.h"
#include "sim/module_loader.h"
#include "sim/service_host.h"
#include "support/noise_bytes.h"

namespace {

const std::vector<uint8_t> &buffer() {
  static const std::vector<uint8_t> data = testsupport::noiseBytes(64u << 20, 1);
  return data;
}

void BM_Crc32HostVersusZlib64MiB(benchmark::State &state) {
  const std::vector<uint8_t> &data = buffer();
  crc32_init_table();
  using Clock = std::chrono::steady_clock;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const uint32_t a = crc32_buffer(data.data(), static_cast<int32_t>(data.size()));
    const auto t1 = Clock::now();
    const uint32_t z = static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(z);
    if (a != z) state.SkipWithError("the CRCs differ");
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += std::chrono::duration<double>(t2 - t1).count();
  }
  const double bytes = static_cast<double>(data.size()) * static_cast<double>(state.iterations());
  state.counters["host_GBps"] = bytes / ours / 1e9;
  state.counters["zlib_GBps"] = bytes / theirs / 1e9;
  state.counters["host_per_zlib"] = theirs / ours;
}
BENCHMARK(BM_Crc32HostVersusZlib64MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

// --- One block_crc of a 256 KiB block through the module ---------------------------


namespace {

constexpr uint64_t kBi = 0x400003b22ull;
constexpr int32_t kBlockBytes = 256 * 1024;

// Forwards to the emulated CPU and keeps the time its runs take.
class TimedCpu : public sim::TargetCpu {
 public:
  explicit TimedCpu(sim::TargetCpu &cpu) : cpu_(cpu) {}
  bool readRegister(const std::string &name, uint64_t &value) override { return cpu_.readRegister(name, value); }
  bool writeRegister(const std::string &name, uint64_t value) override { return cpu_.writeRegister(name, value); }
  int32_t setBreakpoint(uint64_t address, uint32_t bits) override { return cpu_.setBreakpoint(address, bits); }
  bool clearBreakpoint(int32_t id) override { return cpu_.clearBreakpoint(id); }
  bool run(const sim::AgentRunRequest &agent, std::string &error) override {
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = cpu_.run(agent, error);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return ok;
  }
  double seconds = 0;

 private:
  sim::TargetCpu &cpu_;
};

// Arguments: 0 the agent path, 1 the host path (no agent RAM); the CPU: 0
// 64-bit ARM, 1 big-endian MIPS, 2 Thumb.
void BM_BlockCrc256KiB(benchmark::State &state) {
  const bool hostPath = state.range(0) != 0;
  static const char *const kCpus[] = {"id3241", "mips32_24kc", "id1841"};
  const char *cpu = kCpus[state.range(1)];
  sim::ModuleLoader module;
  if (!module.open()) return state.SkipWithError(module.error().c_str());
  sim::BoardConfig config = sim::BoardConfig::small();
  config.bigEndian = state.range(1) == 1;
  sim::AgentSession s(sim::ServiceEntryPoints::fromModule(module), module.path(), config, cpu);
  if (!s.open()) return state.SkipWithError(s.error().c_str());
  TimedCpu timed(s.cpu());
  s.flashTarget().cpu = &timed;
  if (hostPath) s.flashTarget().ramBytes = 0;
  sim::FlashBank &bank = s.target().addBank(kBi, sim::AgentSession::kTi, 0);
  bank.baseAddress = 0x08000000;
  bank.ebrs[0] = sim::FlashEbr{0, 0, 1, kBlockBytes, true, 512};
  uint8_t *bytes = s.board().rpcDevice()->data();
  testsupport::fillNoise(bytes, kBlockBytes, 7);
  const uint32_t expected = static_cast<uint32_t>(crc32(0L, bytes, kBlockBytes));
  s.target().setRecordCalls(false);
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto reply = s.host().request(sim::flashreq::block_crc(kBi, 0, 1));
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!reply || static_cast<uint32_t>(reply->readAsciiInt64("crc")) != expected)
      return state.SkipWithError("wrong or no CRC");
  }
  const double emulator = timed.seconds;
  // The round trips of one request, counted once with the calls recorded.
  s.target().setRecordCalls(true);
  s.target().clearCalls();
  s.host().request(sim::flashreq::block_crc(kBi, 0, 1));
  const double n = static_cast<double>(state.iterations());
  state.counters["total_ms"] = total / n * 1e3;
  state.counters["emulator_ms"] = emulator / n * 1e3;
  state.counters["module_host_ms"] = (total - emulator) / n * 1e3;
  state.counters["host_calls"] = static_cast<double>(s.target().calls().size());
  state.SetLabel(std::string(hostPath ? "host path, " : "agent path, ") + cpu);
}
BENCHMARK(BM_BlockCrc256KiB)
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
