// Service-router proxy: the router's events about connections and the
// small ones (log dump, location, logging, shutdown). The plugin events are
// in servicerouter_proxy_plugins.cpp, the value events in
// servicerouter_proxy_values.cpp, StartLogging with the connections that
// hold the log (servicerouter_proxy_connections.cpp), PluginId with the life
// cycle.
//
// Events come from the peer: every count and string is taken as it came
// (the records hold exactly the elements present; a string may be null),
// and a request this process cannot serve is refused, never left half made.
#include <cstring>

#include "services/servicerouter_proxy/direct_connect.h"
#include "services/servicerouter_proxy/service_connection.h"
#include "services/servicerouter_proxy/service_factory.h"
#include "services/servicerouter_proxy/plugin_value_map.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "services/servicerouter_proxy/servicerouter_proxy_helpers.h"
#include "shared/gen_string.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_new.h"

void ServiceRouter_Proxy::RequestLogDump(const char *reason, bool trace, const char *trace_filename,
                                         const char *, uint64_t) {
  if (trace) ut_dump_trace(reason, trace_filename);
}

void ServiceRouter_Proxy::LocationEvent(const char *hostname, int32_t port) {
  // The first location stays.
  if (routerHost_ || !hostname) return;
  routerHost_ = gen_strdup(hostname);
  routerPort_ = port;
}

void ServiceRouter_Proxy::ConnectionRequestedEvent(int32_t requesting_plugin_id, int32_t requesting_plugin_pid,
                                                   int32_t serviceRN, int32_t remoteRN,
                                                   StringArray *name_value_pairs, bool direct_connect,
                                                   int32_t direct_connect_port, const char *direct_connect_addr) {
  auto refuse = [&](DirectConnect_STPSocketListener *listener) {
    // The direct connection made before the factory was looked up goes too.
    if (listener) listener->release();
    sendConnectionAcceptedEvent(serviceRN, remoteRN, false, false, nullptr, nullptr);
  };
  if (requesting_plugin_id == -1) return refuse(nullptr);

  STPTransport *transport = getTransport();
  DirectConnect_STPSocketListener *listener = nullptr;
  if (direct_connect) {
    if (!direct_connect_addr || !*direct_connect_addr) return refuse(nullptr);
    STPTransport *direct = new STPTransport(STPTransport::kDefaultCapacity);
    STPTransportError error = {"", 0};
    direct->connect(direct_connect_addr, direct_connect_port, &error);
    if (error.code != 0) {
      direct->release();
      return refuse(nullptr);
    }
    listener = new DirectConnect_STPSocketListener(direct, this, log_);
    direct->release();  // the listener's reference is the one kept
    transport = direct;
  }
  if (!transport) return refuse(listener);

  auto found = rnFactories_.find(serviceRN);
  ServiceFactory *factory = found != rnFactories_.end() ? found->second : nullptr;
  if (!factory) return refuse(listener);
  STPSpecClass *service = factory->createInstance(transport, serviceRN, remoteRN);
  if (!service) return refuse(listener);

  if (log_) service->setLog(log_);
  service->setTransport(service->getTransport(), service->getLocalRN(), service->getRemoteRN(),
                        static_cast<uint32_t>(requesting_plugin_pid));
  sendConnectionAcceptedEvent(serviceRN, remoteRN, true, false, nullptr, nullptr);
  addIncomingConnection(service, requesting_plugin_id, true, listener);

  // The requester's published values; a pair with a missing string, or a
  // name without its value at the end, is skipped.
  if (name_value_pairs && name_value_pairs->data) {
    for (int32_t i = 0; i + 1 < name_value_pairs->count; i += 2) {
      const char *name = name_value_pairs->data[i];
      const char *value = name_value_pairs->data[i + 1];
      if (name && value) storePluginValue(valueCache_, PluginNameKey(requesting_plugin_id, RcString(name)), value);
    }
  }

  if (requesting_plugin_id == pluginId_) {
    // A connection to itself: both ends are in this process.
    service->negotiateLocally(nullptr);
    ServiceConnection *record = takeIncomingConnection(service);
    factory->onConnectionFinished(service);
    addEstablishedConnection(record);
    service->release();  // the record keeps its own reference
    hadProvidedConnection_ = true;
    ++providedConnectionCount_;
    return;
  }
  negotiator_->add(service, requesting_plugin_id, factory);
}

void ServiceRouter_Proxy::ConnectionDroppedEvent(int32_t serviceRN, int32_t remoteRN) {
  auto take = [&](auto &list) -> ServiceConnection * {
    for (auto *node = list.head; node; node = node->next) {
      STPSpecClass *c = node->value->getSpecClass();
      if (c && c->getLocalRN() == serviceRN && c->getRemoteRN() == remoteRN) {
        ServiceConnection *record = node->value;
        list.erase(node);
        return record;
      }
    }
    return nullptr;
  };
  if (ServiceConnection *record = take(connections_)) return handleConnectionGone(record, true);
  if (ServiceConnection *record = take(incomingConnections_)) handleConnectionGone(record, false);
}

void ServiceRouter_Proxy::ConnectionReplyEvent(const char *serviceName, int32_t localRN, bool wasFound,
                                               bool is_shared_object, bool wasAccepted, int32_t serviceRN,
                                               int32_t plugin_id, int32_t plugin_pid,
                                               const char *shared_object_name, int32_t client_cookie,
                                               const char *error_msg) {
  QueuedConnectionReply *reply = new QueuedConnectionReply;
  reply->serviceName = serviceName ? gen_strdup(serviceName) : nullptr;
  reply->localRN = localRN;
  reply->wasFound = wasFound;
  reply->is_shared_object = is_shared_object;
  reply->wasAccepted = wasAccepted;
  reply->serviceRN = serviceRN;
  reply->plugin_id = plugin_id;
  reply->plugin_pid = plugin_pid;
  reply->shared_object_name = shared_object_name ? gen_strdup(shared_object_name) : nullptr;
  reply->client_cookie = client_cookie;
  reply->error_msg = error_msg ? gen_strdup(error_msg) : nullptr;
  connectionReplies_.append(reply);
}

void ServiceRouter_Proxy::RNBlockReservedEvent(Int32Array *rn_list) {
  if (!rn_list || !rn_list->data) return;
  int32_t i = 0;
  for (; i < rn_list->count && factoriesAwaitingRN_.head; ++i) {
    const int32_t rn = rn_list->data[i];
    ServiceFactory *factory = factoriesAwaitingRN_.head->value;
    rnFactories_[rn] = factory;
    usedRNs_[rn] = 1;
    factoriesAwaitingRN_.erase(factoriesAwaitingRN_.head);
  }
  for (; i < rn_list->count; ++i) spareRNs_.append(rn_list->data[i]);
}

void ServiceRouter_Proxy::ShutdownNowEvent(const char *) {
  // At once, with the run time's exit processing but without an orderly
  // shutdown towards the router.
  gen_exit(0);
}
