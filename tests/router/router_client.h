// A plain client of the test router: the plugin's binding
// (router/recording_plugin.h) on a TCP transport of the STP library,
// without the service-router proxy. It connects, negotiates with a time
// limit and services its transport until an event line arrives.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "router/recording_plugin.h"
#include "shared/stp_transport/stp_log.h"
#include "shared/stp_transport/stp_retryhandler.h"
#include "shared/stp_transport/stp_transport.h"

namespace testrouter {

// A log that keeps every finished record.
class KeepingRecords : public STPLog {
 public:
  void writeRecord(const char *text) override { records.push_back(text); }
  int count(const std::string &record) const {
    int n = 0;
    for (const std::string &r : records) n += r == record;
    return n;
  }
  std::vector<std::string> records;
};

// A time limit with short service passes, so that a wait ends soon after
// its limit (the library's handlers service for 10 s at a time).
class ShortStepHandler : public TimeoutSTPRetryHandler {
 public:
  ShortStepHandler(STPTransport *transport, int limitMs) : TimeoutSTPRetryHandler(transport, limitMs) {}
  void wait() override {
    STPTransportError e = {"", 0};
    if (getTransport()) getTransport()->serviceOnce(20, &e);
  }
};

class RouterClient {
 public:
  RouterClient() : transport(new STPTransport(STPTransport::kDefaultCapacity)), plugin(new RecordingPlugin) {}
  ~RouterClient() {
    plugin->release();
    transport->close(nullptr);
    transport->release();
  }
  RouterClient(const RouterClient &) = delete;
  RouterClient &operator=(const RouterClient &) = delete;

  // Connects to the router on 127.0.0.1 and attaches the binding with the
  // proxy's RNs (local 2, remote 1); false when the connection fails.
  bool connect(int port) {
    STPTransportError e = {"", 0};
    transport->connect("127.0.0.1", port, &e);
    if (e.code != 0) return false;
    plugin->setTransport(transport, 2, 1, 0);
    return true;
  }
  // Negotiates, giving up after limitMs; whether the router's tables came.
  bool negotiate(int limitMs = 5000) {
    ShortStepHandler handler(transport, limitMs);
    STPTransportError e = {"", 0};
    plugin->negotiate(&handler, &e);
    return e.code == 0 && plugin->isNegotiated();
  }
  // Services the transport until the plugin has a call line beginning with
  // prefix (the line), the transport dies or limitMs passed (empty).
  std::string awaitCall(const std::string &prefix, int limitMs = 5000) {
    const int32_t begin = plat_tick_ms();
    while (true) {
      std::string found = plugin->find(prefix);
      if (!found.empty()) return found;
      if (transport->isDead() || plat_tick_ms() - begin >= limitMs) return std::string();
      STPTransportError e = {"", 0};
      transport->serviceOnce(20, &e);
    }
  }
  // Services the transport until done() answers true (true) or limitMs
  // passed (false).
  bool serviceUntil(const std::function<bool()> &done, int limitMs = 5000) {
    const int32_t begin = plat_tick_ms();
    while (!done()) {
      if (plat_tick_ms() - begin >= limitMs) return false;
      STPTransportError e = {"", 0};
      transport->serviceOnce(10, &e);
    }
    return true;
  }
  // Services the transport for ms (to see that nothing more comes).
  void serviceFor(int ms) {
    const int32_t begin = plat_tick_ms();
    while (!transport->isDead() && plat_tick_ms() - begin < ms) {
      STPTransportError e = {"", 0};
      transport->serviceOnce(10, &e);
    }
  }

  STPTransport *transport;
  RecordingPlugin *plugin;
};

}  // namespace testrouter
