// Service factories: named creators of service objects, and the
// process-wide list in which they are registered.
//
// Every factory that asks to be registered appends itself to the
// ServiceFactoryList when it is constructed; the service entry point
// initializeService finds a factory there by the exact service name the host
// asks for, and the service-router proxy walks the same list to announce the
// services. The base constructor of every factory also makes the global
// ServiceRouter_Proxy when none exists yet, so a module's static factory
// brings the proxy into being at load.
//
// The list and the flags are process-wide and unguarded; they are touched at
// load and on the host's calling thread only.
#pragma once

#include <cstdint>

#include "shared/libcxxutil/ptrlist.h"

class STPSpecClass;
class STPTransport;
class ServiceRouter_Proxy;

class ServiceFactory {
 public:
  // Copies the name; maxInstances -1 means no limit. Makes the global proxy
  // when there is none, and with registerFactory appends this factory to the
  // process-wide list (made on first use).
  ServiceFactory(const char *name, int32_t maxInstances, bool registerFactory);
  // Registers with the given proxy instead (ServiceRouter_Proxy::
  // registerFactory); neither the global proxy nor the list is touched.
  ServiceFactory(ServiceRouter_Proxy *proxy, const char *name, int32_t maxInstances);
  ServiceFactory(const ServiceFactory &) = delete;
  ServiceFactory &operator=(const ServiceFactory &) = delete;

  // Virtual operations, in the system's slot order.
  // Frees the name and takes the factory off the process-wide list, so that
  // a factory that ends before the process (the module's own live as long as
  // it) leaves no dangling entry behind.
  virtual ~ServiceFactory();
  // True while the limit allows another instance: no limit, or fewer
  // instances than the limit. The arguments are not used here.
  virtual bool canCreate(STPTransport *transport, int32_t localRN, int32_t remoteRN);
  // A new service object on the transport, or null.
  [[nodiscard]] virtual STPSpecClass *create(STPTransport *transport, int32_t localRN, int32_t remoteRN) = 0;
  // A connection the proxy asked this factory to serve has finished
  // negotiating or gone down; nothing here.
  virtual void onConnectionFinished(STPSpecClass *service);

  // canCreate, then create; a service made sets this factory's flag and the
  // process-wide one. Null when the limit refuses or create fails. The
  // instance count is not changed here.
  [[nodiscard]] STPSpecClass *createInstance(STPTransport *transport, int32_t localRN, int32_t remoteRN);

  const char *getName() const { return name; }
  int32_t getMaxInstances() const { return maxInstances; }
  int32_t getInstanceCount() const { return instanceCount; }
  bool wasCreated() const { return created; }
  // Whether any factory of the process has created a service.
  static bool anyServiceCreated();

 protected:
  char *name;             // owned copy
  int32_t maxInstances;   // -1: no limit
  int32_t instanceCount;  // compared with the limit; nothing changes it
  bool created;
};

// The process-wide list of registered factories, in registration order. It
// does not exist until the first registering factory is constructed, and
// goes when the last one is destroyed (at static destruction, for the
// module's own).
class ServiceFactoryList {
 public:
  // Appends at the tail, making the list when it does not exist.
  static void append(ServiceFactory *factory);
  // Takes every entry of the factory off the list; the list goes with the
  // last entry.
  static void remove(ServiceFactory *factory);
  // The list, or null while none exists; callers walk it from its head.
  static const PtrList<ServiceFactory *> *head();
  // The first factory whose name equals the given one byte for byte (letter
  // case counts); null for none, for a null name and while no list exists.
  static ServiceFactory *find(const char *name);
  // Registered factories; 0 while no list exists.
  static int32_t count();
  // Whether any factory was ever registered.
  static bool exists() { return list_ != nullptr; }

 private:
  friend struct ServiceFactoryListTestAccess;

  static PtrList<ServiceFactory *> *list_;
};
