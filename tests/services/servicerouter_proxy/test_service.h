// A small service for the proxy's connection tests: a binding with one
// message each way ("Ping" both ways), and a factory that makes it for a
// proxy, counting what the proxy tells it.
#pragma once

#include <vector>

#include "services/servicerouter_proxy/service_factory.h"
#include "shared/stp_transport/stp_specclass_test_support.h"

namespace srtest {

inline const STPMessageSpec *pingRows() {
  static const STPMessageSpec rows[] = {{"Ping", "", 0, STP_SPEC_ONE_WAY | STP_SPEC_ANY_TIME}};
  return rows;
}

// Both ends of a connection to the test service.
inline stptest::TestBinding *newPingBinding() {
  return new stptest::TestBinding("PingService", pingRows(), 1, pingRows(), 1);
}

class PingFactory : public ServiceFactory {
 public:
  PingFactory(ServiceRouter_Proxy *proxy, const char *name) : ServiceFactory(proxy, name, -1) {}
  STPSpecClass *create(STPTransport *transport, int32_t localRN, int32_t remoteRN) override {
    ++createCalls;
    if (refuse) return nullptr;
    stptest::TestBinding *service = newPingBinding();
    service->setTransport(transport, localRN, remoteRN, 0);
    created.push_back(service);
    return service;
  }
  void onConnectionFinished(STPSpecClass *service) override { finished.push_back(service); }

  int createCalls = 0;
  bool refuse = false;
  std::vector<STPSpecClass *> created;
  std::vector<STPSpecClass *> finished;
};

}  // namespace srtest
