// Demo host: loads hyperflash.so as a debugger host does, hands it the
// host's logging callbacks and per-thread trace buffers, opens the service
// "hyperFlash_so" over the in-process link, negotiates, asks three
// questions (get_detect_rank, driver_version, get_agent_size), prints the
// FlashDriver traffic it logged and what the module wrote to the trace, and
// shuts the service down.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shared/indgen.h"
#include "sim/module_loader.h"
#include "sim/service_host.h"
#include "sim/trace_host.h"

namespace {

// Prints every event the module left in the host's buffers.
void printTrace(const sim::TraceHost &host) {
  size_t total = 0;
  int index = 0;
  for (sim::TraceBuffer *buffer : host.buffers()) {
    std::string error;
    std::vector<sim::TraceEvent> events = buffer->events(&error);
    printf("trace buffer %d: %zu event(s)\n", index++, events.size());
    for (const sim::TraceEvent &e : events) {
      if (e.type == sim::trace::kTimeHigh) continue;
      printf("  [%016llx] %s\n", static_cast<unsigned long long>(e.time), e.describe().c_str());
      ++total;
    }
    if (!error.empty()) printf("  (stopped reading: %s)\n", error.c_str());
  }
  for (const sim::WriterCall &c : host.writerCalls())
    printf("  writer: %s %s\n", sim::trace::typeName(c.type).c_str(), c.name ? c.name->c_str() : "(no name)");
  if (total == 0 && host.writerCalls().empty()) printf("the module wrote no trace events\n");
}

// A message type as a word.
const char *typeWord(int32_t type) {
  switch (type) {
    case 12: return "control";
    case 13: return "command";
    case 14: return "request";
    case -1: return "reply";
    default: return "packet";
  }
}

// One line per packet the host saw on the link. Negotiation bodies are
// summarised; every other body is shown as it travelled.
void printTraffic(const sim::ServiceHost &host) {
  printf("FlashDriver traffic on the link (%zu packet(s)):\n", host.packets().size());
  for (const sim::LinkPacket &p : host.packets()) {
    const char *direction = p.fromHost ? "host   -> module" : "module -> host  ";
    std::string body = p.text();
    if (p.type == 12 && p.messageId == 1) {
      auto message = p.message();
      int length = 0;
      const char *role = message->readAsciiWordField("name", &length);
      std::string who(role, static_cast<size_t>(length));
      char *saved = nullptr;
      message->readAsciiArrayBegin(&saved, "tags");
      message->readAsciiArrayEnd(saved);
      int32_t rows = message->readAsciiArrayBegin(&saved, "msgs");
      message->readAsciiArrayEnd(saved);
      printf("  %s  seq %-3u %-7s CTL_MID_NEGOTIATE: role %s, accepts %d message(s)\n", direction, p.sequence,
             typeWord(p.type), who.c_str(), rows);
      continue;
    }
    if (p.type == -1)
      printf("  %s  seq %-3u %-7s to %u: %s\n", direction, p.sequence, typeWord(p.type), p.replyTo, body.c_str());
    else
      printf("  %s  seq %-3u %-7s id %d: %s\n", direction, p.sequence, typeWord(p.type), p.messageId, body.c_str());
  }
}

}  // namespace

int main(int argc, char **argv) {
  sim::ModuleLoader module;
  std::string path = argc > 1 ? argv[1] : sim::ModuleLoader::builtModulePath();
  if (!module.open(path)) {
    fprintf(stderr, "demo_host: cannot load %s: %s\n", path.c_str(), module.error().c_str());
    return 1;
  }
  printf("loaded %s\n", module.path().c_str());
  for (const char *name : sim::ModuleLoader::kEntryPoints)
    printf("  %-44s %s\n", name, module.symbol(name) ? "present" : "missing");

  int version = sim::TraceHost::loggingVersion(module);
  if (version < 0) {
    fprintf(stderr, "demo_host: the module has no logging interface\n");
    return 1;
  }
  printf("logging interface version %d\n", version);

  // The host outlives the module's use of its callbacks: it is destroyed
  // before the module is closed, and its callbacks then give nothing.
  sim::TraceHost trace;
  if (!trace.registerWith(module)) {
    fprintf(stderr, "demo_host: the module has no logging registration\n");
    return 1;
  }
  sim::TraceHost::Counts n = trace.counts();
  printf("registered logging callbacks (record version %u); the module asked for %d buffer(s), "
         "%d TLS lookup(s), %d block(s)\n",
         static_cast<unsigned>(trace.options().version), n.get_thread_buffer, n.tls_info, n.alloc);

  sim::ServiceEntryPoints entries = sim::ServiceEntryPoints::fromModule(module);
  if (!entries.complete()) {
    fprintf(stderr, "demo_host: the module lacks a service entry point\n");
    return 1;
  }
  int status = 0;
  {
    sim::ServiceHost host(entries, module.path());
    int32_t id = host.open("hyperFlash_so");
    if (id < 0) {
      fprintf(stderr, "demo_host: initializeService refused \"hyperFlash_so\"\n");
      return 1;
    }
    printf("opened \"hyperFlash_so\" as connection %d\n", id);
    if (!host.negotiate()) {
      fprintf(stderr, "demo_host: negotiation failed\n");
      return 1;
    }
    printf("negotiated: the module is the FlashDriver %s (version stamp \"%s\") and accepts %zu request(s)\n",
           host.peerRole().c_str(), host.peerVstamp().c_str(), host.peerRows().size());

    const uint64_t bank = 0x1f40;
    auto rank = host.request(sim::flashreq::get_detect_rank());
    auto version_reply = host.request(sim::flashreq::driver_version(bank, 64, 1));
    auto size = host.request(sim::flashreq::get_agent_size(bank));
    if (!rank || !version_reply || !size) {
      fprintf(stderr, "demo_host: a request went unanswered\n");
      status = 1;
    } else {
      printf("get_detect_rank: rank %d\n", rank->readAsciiInt("rank"));
      char *text = version_reply->readAsciiString("str");
      char *saved = nullptr;
      version_reply->readAsciiStructBegin(&saved, "einfo");
      int32_t error = version_reply->readAsciiInt("id");
      char *error_text = version_reply->readAsciiString("str");
      version_reply->readAsciiStructEnd(saved);
      printf("driver_version: %s (error %d: %s)\n", text ? text : "no version text", error,
             error_text ? error_text : "");
      gen_free(text);
      gen_free(error_text);
      printf("get_agent_size: %d bytes\n", size->readAsciiInt("size"));
    }
    printTraffic(host);
    host.shutdown();
    printf("shut connection %d down\n", id);
  }
  printTrace(trace);
  return status;
}
