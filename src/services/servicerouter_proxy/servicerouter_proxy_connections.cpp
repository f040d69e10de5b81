// Service-router proxy: service connections.
//
// A client asks the router for a service by name and waits for the
// connection reply with its cookie; the connection then runs over the
// router's transport, over a direct TCP connection to the providing plugin,
// or in-process through a loaded service library. The other direction (the
// router asking this process to accept a connection for one of its
// services) is in the event handlers (servicerouter_proxy_events.cpp). Here:
// the request and its wait, StartLogging (the new log reaches every holder of
// the old one, direct listeners included), dropping, and the bookkeeping of
// connection records and listeners.
#include <cstring>

#include "services/servicerouter_proxy/direct_connect.h"
#include "services/servicerouter_proxy/service_connection.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "services/servicerouter_proxy/servicerouter_proxy_helpers.h"
#include "services/servicerouter_proxy/shared_object_connection.h"
#include "shared/genout.h"
#include "shared/gen_string.h"
#include "shared/indgen.h"

// --- Client side -------------------------------------------------------------------------

namespace {

// A router reached in-process or on a loopback address is on this machine:
// a direct connection's listening socket then takes only local peers, so
// that no one else can take the connection over.
bool routerIsLocal(STPTransport *router) {
  if (!router || router->isSharedObject()) return true;
  const char *peer = router->getPeerAddress(true);
  return !peer || strncmp(peer, "127.", 4) == 0;
}

// The listener of a direct connection's transport, listening on a port the
// system chooses (into *port); null on any failure.
DirectConnect_STPSocketListener *makeDirectListener(ServiceRouter_Proxy *proxy, int32_t *port) {
  STPTransportError error = {"", 0};
  int chosen = 0;
  const int socket = STPTransport::getEphemeralListenSocket(&chosen, &error, routerIsLocal(proxy->getTransport()));
  if (socket < 0) return nullptr;
  if (error.code != 0) {
    closeListenSocket(socket, nullptr);
    return nullptr;
  }
  STPTransport *transport = new STPTransport(STPTransport::kDefaultCapacity);
  transport->startListenOnFD(socket, &error);
  if (error.code != 0) {
    closeListenSocket(socket, nullptr);
    transport->release();
    return nullptr;
  }
  DirectConnect_STPSocketListener *listener = new DirectConnect_STPSocketListener(transport, proxy, proxy->getLog());
  transport->release();  // the listener's reference is the one kept
  *port = chosen;
  return listener;
}

// The direct listeners of requests still waiting for their reply, with the
// proxy whose log they hold: a new log reaches them too.
struct PendingListener {
  ServiceRouter_Proxy *proxy;
  DirectConnect_STPSocketListener *listener;
};
PtrList<PendingListener> &pendingListeners() {
  static PtrList<PendingListener> list;
  return list;
}

void forgetPendingListener(DirectConnect_STPSocketListener *listener) {
  PtrList<PendingListener> &list = pendingListeners();
  for (auto *node = list.head; node;) node = node->value.listener == listener ? list.erase(node) : node->next;
}

// Keeps a listener on the pending list for the guard's life (or until it is
// released).
class PendingListenerGuard {
 public:
  PendingListenerGuard(ServiceRouter_Proxy *proxy, DirectConnect_STPSocketListener *listener) : listener_(listener) {
    if (listener) pendingListeners().append(PendingListener{proxy, listener});
  }
  ~PendingListenerGuard() {
    if (listener_) forgetPendingListener(listener_);
  }
  PendingListenerGuard(const PendingListenerGuard &) = delete;
  PendingListenerGuard &operator=(const PendingListenerGuard &) = delete;

 private:
  DirectConnect_STPSocketListener *listener_;
};

// A listener given up while its transport still listens closes the listening
// socket first: a destroyed transport closes only a connected socket, and the
// port must not stay open with nobody to accept on it.
void releaseListener(DirectConnect_STPSocketListener *&listener) {
  if (!listener) return;
  forgetPendingListener(listener);
  STPTransport *transport = listener->getTransport();
  if (listener->getRefCount() == 1 && transport && transport->isListening() && transport->getRefCount() == 1)
    closeListenSocket(transport->getSocket(), nullptr);
  listener->release();
  listener = nullptr;
}

void freeReply(QueuedConnectionReply *reply) {
  gen_free(reply->serviceName);
  gen_free(reply->shared_object_name);
  gen_free(reply->error_msg);
  delete reply;
}

}  // namespace

bool ServiceRouter_Proxy::requestServiceConnection(const char *serviceName, STPSpecClass *connection, bool *wasFound,
                                                   bool *wasAccepted, RetryHandler *retry, const char *working_dir,
                                                   bool local_only, bool no_reuse, bool client_start,
                                                   bool direct_connect, char **errorText) {
  if (wasFound) *wasFound = false;
  if (wasAccepted) *wasAccepted = false;
  if (errorText) *errorText = nullptr;
  if (direct_connect && !retry) return false;
  if (!ensureConnected(retry) || !getTransport()) return false;
  const int32_t cookie = static_cast<int32_t>(nextCookie());

  DirectConnect_STPSocketListener *listener = nullptr;
  int32_t port = -1;
  if (direct_connect) {
    listener = makeDirectListener(this, &port);
    if (!listener) return false;
  }
  sendRequestServiceConnection(serviceName, -1, working_dir, local_only, cookie, no_reuse, client_start,
                               direct_connect, port, false, nullptr, nullptr);
  return waitForConnectionReply(serviceName, connection, wasFound, wasAccepted, cookie, retry, listener, errorText);
}

bool ServiceRouter_Proxy::requestServiceConnectionFromPlugin(const char *serviceName, STPSpecClass *connection,
                                                             int32_t providingPluginId, RetryHandler *retry,
                                                             bool direct_connect, char **errorText) {
  if (errorText) *errorText = nullptr;
  if (direct_connect && !retry) return false;
  if (!ensureConnected(retry) || !getTransport()) return false;
  const int32_t cookie = static_cast<int32_t>(nextCookie());
  DirectConnect_STPSocketListener *listener = nullptr;
  int32_t port = -1;
  if (direct_connect) {
    listener = makeDirectListener(this, &port);
    if (!listener) return false;
  }
  sendRequestServiceConnection(serviceName, providingPluginId, nullptr, false, cookie, false, false, direct_connect,
                               port, false, nullptr, nullptr);
  bool found = false, accepted = false;
  const bool ok =
      waitForConnectionReply(serviceName, connection, &found, &accepted, cookie, retry, listener, errorText);
  return ok && found && accepted;
}

bool ServiceRouter_Proxy::waitForConnectionReply(const char *serviceName, STPSpecClass *connection, bool *wasFound,
                                                 bool *wasAccepted, int32_t cookie, RetryHandler *retry,
                                                 DirectConnect_STPSocketListener *listener, char **errorText) {
  if (wasFound) *wasFound = false;
  if (wasAccepted) *wasAccepted = false;
  if (errorText) *errorText = nullptr;
  STPTransport *router = getTransport();
  STPTransport *own = listener ? listener->getTransport() : router;
  if ((listener && !retry) || !router || !own || !connection) {
    releaseListener(listener);
    return false;
  }

  PendingListenerGuard pending(this, listener);

  // A reply without a service name answers no request.
  QueuedConnectionReply *reply = nullptr;
  waitForRouterUntil(retry, [&] {
    for (auto *node = connectionReplies_.head; node; node = node->next) {
      QueuedConnectionReply *r = node->value;
      if (serviceName && r->serviceName && strcmp(r->serviceName, serviceName) == 0 && r->client_cookie == cookie) {
        reply = r;
        connectionReplies_.erase(node);
        return true;
      }
    }
    return own->isDead();
  });

  if (!reply) {
    if (errorText) {
      const char *why = router->isDead()       ? "Transport died while waiting for connection."
                        : own->isDead()        ? "Connection transport died while waiting for connection."
                        : isConnectionDown()   ? "Connection was marked down while waiting for connection."
                                               : "Timed out while waiting for connection.";
      *errorText = gen_strdup(why);
    }
    releaseListener(listener);
    return false;
  }

  if (wasFound) *wasFound = reply->wasFound;
  if (wasAccepted) *wasAccepted = reply->wasAccepted;
  bool result = false;
  if (reply->wasFound && reply->is_shared_object) {
    if (log_) connection->setLog(log_);
    releaseListener(listener);
    SharedObjectConnection *so = new SharedObjectConnection();
    if (reply->shared_object_name && so->connect(reply->shared_object_name, serviceName, connection)) {
      addClientConnection(connection, true, -1, false, so, nullptr);
      result = true;
    } else {
      gen_error("Unable to setup connection to shared object service.\n");
      delete so;
    }
  } else if (reply->wasFound && reply->wasAccepted) {
    if (log_) connection->setLog(log_);
    usedRNs_[reply->localRN] = 1;
    STPTransport *chosen = router;
    if (listener) {
      // The peer did not connect directly: the router carries the traffic.
      if (listener->getTransport()->isListening())
        releaseListener(listener);
      else
        chosen = listener->getTransport();
    }
    connection->setTransport(chosen, reply->localRN, reply->serviceRN, static_cast<uint32_t>(reply->plugin_pid));
    STPTransportError error = {"", 0};
    if (usedRNs_.find(reply->serviceRN) != usedRNs_.end())
      connection->negotiateLocally(retry);  // the service lives in this process
    else
      connection->negotiate(retry, &error);
    if (error.code == 0 && connection->isNegotiated()) {
      addClientConnection(connection, false, reply->plugin_id, false, nullptr, listener);
      result = true;
    } else {
      releaseListener(listener);
    }
  } else {
    if (errorText && reply->error_msg) *errorText = gen_strdup(reply->error_msg);
    releaseListener(listener);
  }
  freeReply(reply);
  return result;
}

void ServiceRouter_Proxy::StartLogging(bool log_full_message) {
  // Every holder of the old log is switched before the old one goes:
  // setLog does the connections and the router connection, the direct
  // listeners (of records and of requests still waiting) are done here.
  ForwardingSTPLog *log = new ForwardingSTPLog(this);
  if (log_full_message) log->setGrowable(true);
  for (PtrList<ServiceConnection *> *list : {&incomingConnections_, &connections_}) {
    for (auto *node = list->head; node; node = node->next)
      if (DirectConnect_STPSocketListener *listener = node->value->getDirectListener()) listener->setLog(log);
  }
  for (auto *node = pendingListeners().head; node; node = node->next)
    if (node->value.proxy == this) node->value.listener->setLog(log);
  setLog(log);
}

bool ServiceRouter_Proxy::dropServiceConnection(STPSpecClass *connection, RetryHandler *retry, bool force) {
  if (!connection) return false;
  if (!force && connection->getActiveCallCount() > 0) return false;
  const bool client = isClientConnection(connection);
  connection->setConnectionDown();
  sendDropServiceConnection(connection->getLocalRN(), connection->getRemoteRN(), true, retry, nullptr);
  if (client) sendReleaseRN(connection->getLocalRN(), false, retry, nullptr);
  notifyConnectionDied(connection);
  removeConnection(connection);
  return true;
}

void ServiceRouter_Proxy::handleConnectionGone(ServiceConnection *record, bool established) {
  STPSpecClass *connection = record->getSpecClass();
  if (!record->isProvided())
    sendReleaseRN(connection->getLocalRN(), false, nullptr, nullptr);
  else if (established)
    --providedConnectionCount_;
  connection->setConnectionDown();
  notifyConnectionDied(connection);
  delete record;
}

void ServiceRouter_Proxy::notifyConnectionDied(STPSpecClass *connection) {
  PtrList<ConnectionDiedListener *> done;
  for (auto *node = connectionDiedListeners_.head; node; node = node->next) {
    ConnectionDiedListener *listener = node->value;
    listener->connectionDied(connection);
    if (listener->getConnection() == connection && listener->removeAfterNotify()) done.append(listener);
  }
  for (auto *node = done.head; node; node = node->next) {
    auto *entry = connectionDiedListeners_.find(node->value);
    if (entry) connectionDiedListeners_.erase(entry);
  }
  done.clear();
}

// --- Bookkeeping -------------------------------------------------------------------------

void ServiceRouter_Proxy::addClientConnection(STPSpecClass *connection, bool isSharedObject, int32_t pluginId,
                                              bool provided, SharedObjectConnection *so,
                                              DirectConnect_STPSocketListener *listener) {
  connections_.append(new ServiceConnection(connection, isSharedObject, pluginId, provided, so, listener));
}

void ServiceRouter_Proxy::addIncomingConnection(STPSpecClass *connection, int32_t pluginId, bool provided,
                                                DirectConnect_STPSocketListener *listener) {
  incomingConnections_.append(new ServiceConnection(connection, false, pluginId, provided, nullptr, listener));
}

void ServiceRouter_Proxy::addEstablishedConnection(ServiceConnection *record) {
  if (record) connections_.append(record);
}

namespace {

template <typename List>
ServiceConnection *unlinkFirst(List &list, STPSpecClass *connection) {
  for (auto *node = list.head; node; node = node->next) {
    ServiceConnection *record = node->value;
    if (record->getSpecClass() != connection) continue;
    list.erase(node);
    return record;
  }
  return nullptr;
}

template <typename List>
ServiceConnection *findFirst(List &list, STPSpecClass *connection) {
  for (auto *node = list.head; node; node = node->next)
    if (node->value->getSpecClass() == connection) return node->value;
  return nullptr;
}

}  // namespace

ServiceConnection *ServiceRouter_Proxy::takeIncomingConnection(STPSpecClass *connection) {
  return unlinkFirst(incomingConnections_, connection);
}

void ServiceRouter_Proxy::removeIncomingConnection(STPSpecClass *connection) {
  delete unlinkFirst(incomingConnections_, connection);
}

void ServiceRouter_Proxy::removeConnection(STPSpecClass *connection) {
  ServiceConnection *record = unlinkFirst(connections_, connection);
  if (!record) return;
  if (record->isProvided()) --providedConnectionCount_;
  delete record;
}

bool ServiceRouter_Proxy::isClientConnection(STPSpecClass *connection) {
  ServiceConnection *record = findFirst(connections_, connection);
  if (!record) record = findFirst(incomingConnections_, connection);
  return record && !record->isProvided();
}

STPSpecClass *ServiceRouter_Proxy::findConnectionByPluginId(int32_t pluginId) {
  for (auto *node = connections_.head; node; node = node->next)
    if (node->value->getPeerPluginId() == pluginId) return node->value->getSpecClass();
  for (auto *node = incomingConnections_.head; node; node = node->next)
    if (node->value->getPeerPluginId() == pluginId) return node->value->getSpecClass();
  return nullptr;
}

int32_t ServiceRouter_Proxy::getPluginIdOfConnection(STPSpecClass *connection) {
  ServiceConnection *record = findFirst(connections_, connection);
  if (!record) record = findFirst(incomingConnections_, connection);
  return record ? record->getPeerPluginId() : -1;
}

int32_t ServiceRouter_Proxy::getNumServiceConnections() {
  return connections_.count + incomingConnections_.count;
}

void ServiceRouter_Proxy::addConnectionDiedListener(ConnectionDiedListener *listener) {
  connectionDiedListeners_.append(listener);
}

bool ServiceRouter_Proxy::removeConnectionDiedListener(ConnectionDiedListener *listener) {
  auto *node = connectionDiedListeners_.find(listener);
  if (!node) return false;
  connectionDiedListeners_.erase(node);
  return true;
}

void ServiceRouter_Proxy::addShutdownListener(SRProxyShutdownListener *listener) { shutdownListeners_.append(listener); }

bool ServiceRouter_Proxy::removeShutdownListener(SRProxyShutdownListener *listener) {
  auto *node = shutdownListeners_.find(listener);
  if (!node) return false;
  shutdownListeners_.erase(node);
  return true;
}
