// Round trip of one FlashDriver request in-process: get_detect_rank (no
// request fields) and copy_to_flash (six fields, a reply with an error
// record, answered "Unimplemented driver function ..." by this version) sent by
// the simulated host through the built module's real entry points (the
// host's buffer, the module's notify function, the transport, the delivery
// rules, the dispatcher and the reply back through the host's notify
// function), with the host's logging callbacks absent and registered, against
// a direct call of the same handler on a flash service object. The
// ModulePart cases time only the module's own share of the same round trip:
// the host writes the request without notifying, the module's driveIdle
// reads it, answers it and hands the reply over (timed), and the host then
// reads the reply (not timed).
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>

#include "services/flash/flash_server.h"
#include "shared/stp_transport/stp_transport.h"
#include "sim/module_loader.h"
#include "sim/service_host.h"
#include "sim/trace_host.h"

namespace {

// The two requests measured.
enum class Request { DetectRank, CopyToFlash };

sim::FlashRequest requestOf(Request which) {
  if (which == Request::CopyToFlash)
    return sim::flashreq::copy_to_flash(0x1f40, 3, 0x20000000, 0x20001000, 0x08040000, 1);
  return sim::flashreq::get_detect_rank();
}

// The reply's answer: the rank, or whether the error record came back.
int32_t answerOf(Request which, STPReceivedMessage *reply) {
  if (!reply) return -1;
  if (which == Request::CopyToFlash) {
    char *saved = nullptr;
    reply->readAsciiStructBegin(&saved, "einfo");
    int32_t id = reply->readAsciiInt("id");
    reply->readAsciiStructEnd(saved);
    return id != 0 ? 1 : 0;
  }
  return reply->readAsciiInt("rank");
}

// One connection to a freshly loaded module, optionally with the host's
// logging callbacks registered first (the module then writes its trace
// events and its RECV and REPLY records into the host's buffers), the host
// keeping no record of the traffic while it is measured. measure runs the
// benchmark's loop and returns the last answer, which must be the request's.
void onConnection(benchmark::State &state, Request which, bool logging, bool giveIdle,
                  const std::function<int32_t(sim::ServiceHost &, const sim::FlashRequest &)> &measure) {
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
    host.setGiveIdleFunction(giveIdle);
    if (host.open() != 1 || !host.negotiate()) {
      state.SkipWithError("the service could not be opened");
      return;
    }
    host.setRecordPackets(false);
    const int32_t answer = measure(host, requestOf(which));
    if (answer != (which == Request::CopyToFlash ? 1 : 0x32)) state.SkipWithError("wrong answer");
    host.shutdown();
  }
  trace.reset();
  module.close();
}

void roundTrip(benchmark::State &state, Request which, bool logging) {
  onConnection(state, which, logging, true, [&](sim::ServiceHost &host, const sim::FlashRequest &request) {
    int32_t answer = 0;
    for (auto _ : state) {
      auto reply = host.request(request);
      answer = answerOf(which, reply.get());
      benchmark::DoNotOptimize(answer);
    }
    return answer;
  });
}

// The module's part of one round trip, timed by hand around driveIdle.
void modulePart(benchmark::State &state, Request which, bool logging) {
  onConnection(state, which, logging, false, [&](sim::ServiceHost &host, const sim::FlashRequest &request) {
    host.setDrainOnNotify(false);
    sim::SendOptions quiet;
    quiet.notify = false;
    int32_t answer = 0;
    for (auto _ : state) {
      const uint32_t sequence = host.send(request, quiet);
      const auto begin = std::chrono::steady_clock::now();
      host.driveIdle();
      const auto end = std::chrono::steady_clock::now();
      state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
      host.readModule();
      auto reply = host.takeReply(sequence);
      answer = answerOf(which, reply.get());
      benchmark::DoNotOptimize(answer);
    }
    return answer;
  });
}

void BM_ModulePartDetectRank(benchmark::State &state) { modulePart(state, Request::DetectRank, false); }
void BM_ModulePartDetectRankLogging(benchmark::State &state) { modulePart(state, Request::DetectRank, true); }
void BM_ModulePartCopyToFlash(benchmark::State &state) { modulePart(state, Request::CopyToFlash, false); }
void BM_ModulePartCopyToFlashLogging(benchmark::State &state) { modulePart(state, Request::CopyToFlash, true); }

void BM_RoundTripThroughEntryPoints(benchmark::State &state) { roundTrip(state, Request::DetectRank, false); }
void BM_RoundTripThroughEntryPointsLogging(benchmark::State &state) { roundTrip(state, Request::DetectRank, true); }
void BM_RoundTripCopyToFlash(benchmark::State &state) { roundTrip(state, Request::CopyToFlash, false); }
void BM_RoundTripCopyToFlashLogging(benchmark::State &state) { roundTrip(state, Request::CopyToFlash, true); }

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
BENCHMARK(BM_RoundTripCopyToFlash);
BENCHMARK(BM_RoundTripCopyToFlashLogging);
BENCHMARK(BM_ModulePartDetectRank)->UseManualTime();
BENCHMARK(BM_ModulePartDetectRankLogging)->UseManualTime();
BENCHMARK(BM_ModulePartCopyToFlash)->UseManualTime();
BENCHMARK(BM_ModulePartCopyToFlashLogging)->UseManualTime();
BENCHMARK(BM_DirectHandlerCall);
