// Service-router proxy: the process's representative towards the service
// router, reached through one process-wide pointer.
//
// In this module the proxy is made at load, by the first service factory's
// constructor, and is never connected: nothing the host can call leads to
// the router. What stands here is the object and its global pointer; the
// router connection, the handshake, service connections and plugins belong
// to the same class and complete it in place.
#pragma once

#include <cstdint>

#include "shared/libcxxutil/ptrlist.h"

class RetryHandler;
class ServiceFactory;

class ServiceRouter_Proxy {
 public:
  // Plugin id -1, not connected. Does not connect.
  ServiceRouter_Proxy();
  ~ServiceRouter_Proxy();
  ServiceRouter_Proxy(const ServiceRouter_Proxy &) = delete;
  ServiceRouter_Proxy &operator=(const ServiceRouter_Proxy &) = delete;

  // The global proxy, or null while none has been made.
  static ServiceRouter_Proxy *getGlobal() { return global_; }
  // Makes the global proxy unless one exists; answers it.
  static ServiceRouter_Proxy *createGlobal();

  // The handshake with a router has succeeded; never in this module.
  bool isConnected() const { return connected_; }
  // The id the router assigned; -1 until then.
  int32_t getPluginId() const { return pluginId_; }

  // Announces a factory's service to the router. Before the router
  // connection exists (always, here) the factory waits on the pending list,
  // which the handshake would announce, and the proxy is marked to connect
  // when started up. True.
  bool registerFactory(ServiceFactory *factory, RetryHandler *retry);
  const PtrList<ServiceFactory *> &getPendingFactories() const { return pendingFactories_; }
  bool getAutoConnect() const { return autoConnect_; }

 private:
  friend struct ServiceRouterProxyTestAccess;

  static ServiceRouter_Proxy *global_;

  int32_t pluginId_ = -1;
  bool connected_ = false;
  bool autoConnect_ = false;
  PtrList<ServiceFactory *> pendingFactories_;
};
