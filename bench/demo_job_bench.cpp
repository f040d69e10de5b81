// The demo host's whole job on a 4 MiB image: detect, chip match, and per
// sector block CRC, erase, program and verify, through the built module
// over the simulated board, from an erased board each time. The emulator's
// share (the agents' runs) is measured apart and left out of the figures:
// module and host seconds per programmed MiB, host round trips per MiB, and
// the module's share of the job's CPU time without the emulator.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "demo_board.h"
#include "demo_image.h"
#include "flash_job.h"
#include "sim/module_loader.h"
#include "sim/service_host.h"

namespace {

void wholeJob(benchmark::State &state, demo::Bank bank, demo::Cpu cpu) {
  sim::ModuleLoader module;
  if (!module.open()) {
    state.SkipWithError(module.error().c_str());
    return;
  }
  const sim::ServiceEntryPoints entries = sim::ServiceEntryPoints::fromModule(module);
  const std::vector<uint8_t> image = demo::generateImage(4u << 20, 1);
  demo::JobOptions options;
  options.image = &image;
  options.siteDefaultDir = QVR_SOURCE_DIR "/src/configuration/defaults";
  double module_s = 0, host_s = 0, emulator_s = 0;
  double calls = 0, mib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      demo::DemoBoard board(entries, module.path(), bank, cpu);
      board.host().setRecordCalls(false);
      board.session().host().setRecordPackets(false);
      state.ResumeTiming();
      const demo::JobResult r = demo::runFlashJob(board, options);
      state.PauseTiming();
      if (!r.ok) {
        state.SkipWithError(r.error.c_str());
        break;
      }
      const demo::PhaseCost t = r.total();
      module_s += t.moduleSeconds;
      host_s += t.hostSeconds;
      emulator_s += t.emulatorSeconds;
      calls += static_cast<double>(t.hostCalls);
      mib += static_cast<double>(r.bytesProgrammed) / 1048576.0;
      board.session().host().shutdown();
    }
    state.ResumeTiming();
  }
  if (mib > 0) {
    state.counters["module_s_per_MiB"] = module_s / mib;
    state.counters["host_s_per_MiB"] = host_s / mib;
    state.counters["emulator_s_per_MiB"] = emulator_s / mib;
    state.counters["round_trips_per_MiB"] = calls / mib;
    state.counters["module_share_without_emulator"] = module_s / (module_s + host_s);
  }
}

BENCHMARK_CAPTURE(wholeJob, RpcIfArm64, demo::Bank::RpcIf, demo::Cpu::Arm64)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(wholeJob, RpcIfThumb, demo::Bank::RpcIf, demo::Cpu::Thumb)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(wholeJob, LutcArm64, demo::Bank::Lutc, demo::Cpu::Arm64)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(wholeJob, LutcThumb, demo::Bank::Lutc, demo::Cpu::Thumb)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
