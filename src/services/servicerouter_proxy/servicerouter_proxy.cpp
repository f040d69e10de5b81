// Service-router proxy: construction and the global pointer.
#include "services/servicerouter_proxy/servicerouter_proxy.h"

#include "shared/gen_switch.h"
#include "shared/indgen.h"

// On: environment variables set before the router connection exists are
// held back and sent with the handshake. Declared here so that it is known
// to the switch sources (environment, switch file, command line) from load
// on.
GSWITCH(DelaySvcRouterEnvVarPassing, 1);

ServiceRouter_Proxy *ServiceRouter_Proxy::global_ = nullptr;

namespace {

// Nothing in the process's life destroys the global proxy; it goes with the
// static destructors, when a host unloads the module (or the process ends),
// so that an unloaded module leaves no memory behind. Once gen_exit has
// begun, freeing does nothing: the proxy is then left where it is.
struct GlobalProxyRelease {
  ~GlobalProxyRelease() {
    if (!gen_exit_in_progress) delete ServiceRouter_Proxy::getGlobal();
  }
};
GlobalProxyRelease g_globalProxyRelease;

}  // namespace

ServiceRouter_Proxy::ServiceRouter_Proxy() = default;

ServiceRouter_Proxy::~ServiceRouter_Proxy() {
  pendingFactories_.clear();
  if (global_ == this) global_ = nullptr;
}

ServiceRouter_Proxy *ServiceRouter_Proxy::createGlobal() {
  if (!global_) global_ = new ServiceRouter_Proxy();
  return global_;
}

bool ServiceRouter_Proxy::registerFactory(ServiceFactory *factory, RetryHandler *) {
  autoConnect_ = true;
  // Not connected, and not started up: the factory waits for the handshake.
  pendingFactories_.append(factory);
  return true;
}
