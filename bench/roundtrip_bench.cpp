// Round trip of one FlashDriver request in-process: get_detect_rank sent by
// the simulated host through the built module's real entry points (the
// host's buffer, the module's notify function, the transport, the delivery
// rules, the dispatcher and the reply back through the host's notify
// function), with the host's logging callbacks absent and registered, against
// a direct call of the same handler on a flash service object.
#include <benchmark/benchmark.h>

#include <memory>

#include "services/flash/flash_server.h"
#include "shared/stp_transport/stp_transport.h"
#include "sim/module_loader.h"
#include "sim/service_host.h"
#include "sim/trace_host.h"

namespace {

// One connection to a freshly loaded module, optionally with the host's
// logging callbacks registered first (the module then writes its trace
// events and its RECV and REPLY records into the host's buffers).
void roundTrip(benchmark::State &state, bool logging) {
  sim::ModuleLoader module;
  if (!module.open()) {
    state.SkipWithError(module.error().c_str());
    return;
  }
  std::unique_ptr<sim::TraceHost> trace;
  if (logging) {
    trace = std::make_unique<sim::TraceHost>();
    trace->registerWith(module);
  }
  {
    sim::ServiceHost host(sim::ServiceEntryPoints::fromModule(module), module.path());
    if (host.open() != 1 || !host.negotiate()) {
      state.SkipWithError("the service could not be opened");
      return;
    }
    // The host keeps no record of the traffic while it is measured.
    host.setRecordPackets(false);
    const sim::FlashRequest request = sim::flashreq::get_detect_rank();
    int32_t rank = 0;
    for (auto _ : state) {
      auto reply = host.request(request);
      rank = reply ? reply->readAsciiInt("rank") : -1;
      benchmark::DoNotOptimize(rank);
    }
    if (rank != 0x32) state.SkipWithError("wrong answer");
    host.shutdown();
  }
  trace.reset();
  module.close();
}

void BM_RoundTripThroughEntryPoints(benchmark::State &state) { roundTrip(state, false); }
void BM_RoundTripThroughEntryPointsLogging(benchmark::State &state) { roundTrip(state, true); }

void BM_DirectHandlerCall(benchmark::State &state) {
  STPTransport *transport = new STPTransport();
  FlashDriver_server_Impl *server = new Flash_Server(transport, 2, 1);
  int32_t rank = 0;
  for (auto _ : state) {
    rank = 0;
    server->get_detect_rank(&rank);
    benchmark::DoNotOptimize(rank);
  }
  if (rank != 0x32) state.SkipWithError("wrong answer");
  server->release();
  transport->release();
}

}  // namespace

BENCHMARK(BM_RoundTripThroughEntryPoints);
BENCHMARK(BM_RoundTripThroughEntryPointsLogging);
BENCHMARK(BM_DirectHandlerCall);
