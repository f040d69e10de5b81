// Demo host: loads hyperflash.so as a debugger host does, hands it the
// host's logging callbacks and per-thread trace buffers, and reports what the
// module offers and what it wrote to the trace.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/module_loader.h"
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
  sim::TraceHost host;
  if (!host.registerWith(module)) {
    fprintf(stderr, "demo_host: the module has no logging registration\n");
    return 1;
  }
  sim::TraceHost::Counts n = host.counts();
  printf("registered logging callbacks (record version %u); the module asked for %d buffer(s), "
         "%d TLS lookup(s), %d block(s)\n",
         static_cast<unsigned>(host.options().version), n.get_thread_buffer, n.tls_info, n.alloc);
  printTrace(host);
  return 0;
}
