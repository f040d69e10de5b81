// Service-router proxy: construction and destruction, the global pointer,
// start-up, finding and connecting the router, the handshake, the common
// wait for router answers, shutdown, and the PluginId event.
#include "services/servicerouter_proxy/servicerouter_proxy.h"

#include "services/servicerouter_proxy/servicerouter_proxy_helpers.h"
#include "shared/gen_switch.h"
#include "shared/indgen.h"
#include "shared/stp_transport/stp_transport.h"

// On: environment variables set before the router connection exists are
// held back and sent with the handshake. Declared here so that it is known
// to the switch sources (environment, switch file, command line) from load
// on.
GSWITCH(DelaySvcRouterEnvVarPassing, 1);

ServiceRouter_Proxy *ServiceRouter_Proxy::global_ = nullptr;
int32_t ServiceRouter_Proxy::requestCounter_ = 0;
bool ServiceRouter_Proxy::reportAbnormalShutdown_ = false;

namespace {

// Nothing in the process's life destroys the global proxy; it goes with the
// static destructors, when a host unloads the module (or the process ends),
// so that an unloaded module leaves no memory behind. Once gen_exit has
// begun, freeing does nothing: the proxy is then left where it is.
struct GlobalProxyRelease {
  ~GlobalProxyRelease() {
    ServiceRouter_Proxy *proxy = ServiceRouter_Proxy::getGlobal();
    if (proxy && !gen_exit_in_progress) proxy->release();
  }
};
GlobalProxyRelease g_globalProxyRelease;

}  // namespace

// The life cycle is completed in the next steps; until then the proxy is the
// never-connected object the factories make.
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

void ServiceRouter_Proxy::PluginId(int32_t plugin_id) {
  pluginId_ = plugin_id;
  // Conversation ids of this process carry its plugin id.
  STPTransport::setConversationOwner(static_cast<uint16_t>(static_cast<uint32_t>(plugin_id) & 0xFFFFu));
}
