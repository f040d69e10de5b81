// One call of the module to the host: flash_target_read through the
// current flash server (the wrapper, the binding's call procedure, the
// transport, the host's notify function, the simulated host's answer from
// its target bus, the reply back through the module's notify function and
// its decoding), with the host's logging callbacks absent and registered.
//
// The module's code is linked into this program and opened through its
// service entry points, as the simulated host opens the built module: a
// driver function is what makes these calls, and the built module offers
// none yet that a host could trigger.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "services/flash/flash_server.h"
#include "services/flash/target_access.h"
#include "services/servicerouter_proxy/service_entry_points.h"
#include "services/servicerouter_proxy/shared_object_service_table.h"
#include "shared/qvr_log.h"
#include "sim/flash_target_host.h"
#include "sim/linked_entry_points.h"
#include "sim/module_loader.h"
#include "sim/service_host.h"
#include "sim/trace_host.h"

namespace {

constexpr uint64_t kTi = 0x100001f41ull;

// A word of RAM at 0x1000.
class OneWordBus : public sim::TargetBus {
 public:
  bool read(uint64_t address, unsigned bytes, uint64_t &value) override {
    if (address != 0x1000 || bytes != 4) return false;
    value = word;
    return true;
  }
  bool write(uint64_t, unsigned, uint64_t) override { return false; }
  bool readBlock(uint64_t, uint8_t *, size_t) override { return false; }
  bool writeBlock(uint64_t, const uint8_t *, size_t) override { return false; }
  uint64_t word = 0x12345678;
};

void registerTrace(void *record) {
  TAVEX_SharedLibraryRegistrationCallbackV2(static_cast<const TavexSharedLibraryRegistration *>(record));
}

void targetRead(benchmark::State &state, bool logging) {
  std::unique_ptr<sim::TraceHost> trace;
  if (logging) {
    trace = std::make_unique<sim::TraceHost>();
    trace->registerWith(&registerTrace);
  }
  {
    sim::ServiceHost host(sim::linkedEntryPoints(), sim::ModuleLoader::builtModulePath());
    sim::FlashTargetHost target(host);
    OneWordBus bus;
    target.addTarget(kTi).bus = &bus;
    if (host.open() != 1 || !host.negotiate()) {
      state.SkipWithError("the service could not be opened");
      return;
    }
    host.setRecordPackets(false);
    target.setRecordCalls(false);
    currentFlashServer =
        static_cast<FlashDriver_server_Impl *>(SharedObjectServiceTable::get()->findService(host.id()));
    DriverError error;
    uint64_t value = 0;
    for (auto _ : state) {
      value = flash_target_read(kTi, 0x1000, 32, &error);
      benchmark::DoNotOptimize(value);
    }
    currentFlashServer = nullptr;
    if (value != 0x12345678 || error.status != 0) state.SkipWithError("wrong answer");
    host.shutdown();
  }
  trace.reset();
}

void BM_TargetReadCall(benchmark::State &state) { targetRead(state, false); }
void BM_TargetReadCallLogging(benchmark::State &state) { targetRead(state, true); }

}  // namespace

BENCHMARK(BM_TargetReadCall);
BENCHMARK(BM_TargetReadCallLogging);
