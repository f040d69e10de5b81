// A proxy connected to a LoopbackRouter through the real handshake, with a
// pumping retry handler of its own so that every wait without a handler of
// the test's is bounded too.
#pragma once

#include <gtest/gtest.h>

#include "services/servicerouter_proxy/loopback_router.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"

namespace srtest {

struct ConnectedProxy {
  // With use, that proxy (the global one, say) is connected instead of a
  // new one.
  explicit ConnectedProxy(bool persistent = true, int32_t pluginId = 5, bool connectNow = true,
                          ServiceRouter_Proxy *use = nullptr)
      : router(pluginId), proxy(use ? use : new ServiceRouter_Proxy()) {
    if (use) use->addRef();
    proxy->setRetryHandler(handlerOwnedByProxy(5000));
    if (connectNow) connect(persistent);
  }
  ~ConnectedProxy() { proxy->release(); }
  ConnectedProxy(const ConnectedProxy &) = delete;
  ConnectedProxy &operator=(const ConnectedProxy &) = delete;

  void connect(bool persistent = true) {
    PumpHandler h = handler(5000);
    ASSERT_TRUE(proxy->connectToRouter(persistent, "127.0.0.1", router.port(), &h));
    ASSERT_TRUE(router.accepted());
    // The handshake's last messages are queued: let them arrive (the module's
    // flash service is always announced) and their answers come back.
    ASSERT_TRUE(pumpUntil([this] { return router.count("RegisterServiceList") >= 1; }));
    settle();
  }

  // A handler of the test with that limit.
  PumpHandler handler(int limitMs) {
    return PumpHandler(&router, [this] { return proxy->getTransport(); }, limitMs);
  }
  PumpHandler *handlerOwnedByProxy(int limitMs) {
    return new PumpHandler(&router, [this] { return proxy->getTransport(); }, limitMs);
  }
  // Turns both sides until the condition holds or the limit passes.
  bool pumpUntil(const std::function<bool()> &done, int limitMs = 3000) {
    PumpHandler h = handler(limitMs);
    h.start();
    while (!done()) {
      if (!h.retryOp()) return done();
      h.wait();
    }
    return true;
  }
  // Lets queued messages of both sides arrive.
  void settle(int turns = 5) {
    PumpHandler h = handler(1000);
    for (int i = 0; i < turns; ++i) h.wait();
  }

  LoopbackRouter router;
  ServiceRouter_Proxy *proxy;
};

}  // namespace srtest
