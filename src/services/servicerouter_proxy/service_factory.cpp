// Service factories and the process-wide factory list.
#include "services/servicerouter_proxy/service_factory.h"

#include <cstring>

#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "shared/gen_string.h"
#include "shared/indgen.h"

namespace {

// Set by createInstance whenever any factory creates a service.
bool g_serviceCreated = false;

}  // namespace

PtrList<ServiceFactory *> *ServiceFactoryList::list_ = nullptr;

ServiceFactory::ServiceFactory(const char *serviceName, int32_t maxInstanceCount, bool registerFactory)
    : name(gen_strdup(serviceName)), maxInstances(maxInstanceCount), instanceCount(0), created(false) {
  // Every factory, registered or not, makes sure the process has its proxy.
  ServiceRouter_Proxy::createGlobal();
  if (registerFactory) ServiceFactoryList::append(this);
}

ServiceFactory::ServiceFactory(ServiceRouter_Proxy *proxy, const char *serviceName, int32_t maxInstanceCount)
    : name(gen_strdup(serviceName)), maxInstances(maxInstanceCount), instanceCount(0), created(false) {
  if (proxy) proxy->registerFactory(this, nullptr);
}

ServiceFactory::~ServiceFactory() {
  // Once gen_exit has begun, freeing does nothing and nothing walks the list
  // any more: it is left as it is.
  if (!gen_exit_in_progress) ServiceFactoryList::remove(this);
  gen_free(name);
}

bool ServiceFactory::canCreate(STPTransport *, int32_t, int32_t) {
  return maxInstances == -1 || instanceCount < maxInstances;
}

void ServiceFactory::onConnectionFinished(STPSpecClass *) {}

STPSpecClass *ServiceFactory::createInstance(STPTransport *transport, int32_t localRN, int32_t remoteRN) {
  if (!canCreate(transport, localRN, remoteRN)) return nullptr;
  STPSpecClass *service = create(transport, localRN, remoteRN);
  if (service) {
    g_serviceCreated = true;
    created = true;
  }
  return service;
}

bool ServiceFactory::anyServiceCreated() { return g_serviceCreated; }

// --- The list ---------------------------------------------------------------------

void ServiceFactoryList::append(ServiceFactory *factory) {
  if (!list_) list_ = new PtrList<ServiceFactory *>();
  list_->append(factory);
}

void ServiceFactoryList::remove(ServiceFactory *factory) {
  if (!list_) return;
  list_->remove(factory);
  // The last factory leaves among the static destructors (the module's own
  // live that long): the list goes with it.
  if (list_->isEmpty()) {
    delete list_;
    list_ = nullptr;
  }
}

const PtrList<ServiceFactory *> *ServiceFactoryList::head() { return list_; }

ServiceFactory *ServiceFactoryList::find(const char *name) {
  if (!list_ || !name) return nullptr;
  for (auto *node = list_->head; node; node = node->next) {
    const char *own = node->value->getName();
    if (own && std::strcmp(own, name) == 0) return node->value;
  }
  return nullptr;
}

int32_t ServiceFactoryList::count() { return list_ ? list_->count : 0; }
