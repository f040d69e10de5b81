// The host-side CRC-32 against zlib's crc32 on the same 64 MiB buffer, in
// one run: each iteration times both over the buffer and reports their
// rates in GB/s (10^9 bytes per second) and the ratio. Run from a release
// build (cmake --preset release).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "services/flash/crc32.h"

namespace {

const std::vector<uint8_t> &buffer() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> v(64u << 20);
    uint32_t seed = 1;
    for (uint8_t &b : v) {
      seed = seed * 1103515245u + 12345u;
      b = static_cast<uint8_t>(seed >> 16);
    }
    return v;
  }();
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
