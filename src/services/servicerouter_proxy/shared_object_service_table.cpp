// The shared-object service table, its entries and the host-function
// listener.
#include "services/servicerouter_proxy/shared_object_service_table.h"

#include <climits>

#include "services/servicerouter_proxy/service_factory.h"
#include "shared/indgen.h"
#include "shared/stp_transport/stp_specclass.h"
#include "shared/stp_transport/stp_transport.h"

namespace {

// The file and lines the open's two reference checks report, as the system
// names them.
constexpr const char *kAssertFile = "../src/services/servicerouter_proxy/servicerouter_proxy";
constexpr int kServiceRefsLine = 5747;
constexpr int kTransportRefsLine = 5748;

// The module's side of every connection: local RN 2, remote RN 1.
constexpr int32_t kServiceLocalRN = 2;
constexpr int32_t kServiceRemoteRN = 1;

}  // namespace

bool serviceSharedObjectInput(STPTransport *transport) {
  if (!transport) return false;
  // Bytes in the host's send buffer: read and process them.
  if (transport->wantsRead()) {
    transport->handleRead(nullptr);
    return true;
  }
  // Nothing new from the host, but a message put off earlier may run now
  // (the waits that held it back have ended). Without this it would wait for
  // the host's next bytes, which may never come: the host is waiting for its
  // answer.
  if (transport->hasPendingInput()) {
    transport->processInput(nullptr);
    return true;
  }
  return false;
}

// --- HostFuncListener ------------------------------------------------------------------

HostFuncListener::HostFuncListener(SharedObjectIdleFn idleFunction, int32_t idleArgument, STPTransport *transport)
    : idleFunction_(idleFunction), idleArgument_(idleArgument), transport_(transport) {
  if (transport_) transport_->addRef();
  if (IdleNotifier *notifier = IdleNotifier::getGlobal()) notifier->addSocketListener(this);
}

HostFuncListener::~HostFuncListener() {
  if (transport_) transport_->release();
  if (IdleNotifier *notifier = IdleNotifier::getGlobal()) notifier->removeSocketListener(this);
}

void HostFuncListener::handleRead() {
  if (idleFunction_) idleFunction_(idleArgument_);
  serviceSharedObjectInput(transport_);
}

// --- SharedObjectServiceEntry ----------------------------------------------------------------

SharedObjectServiceEntry::SharedObjectServiceEntry(STPSpecClass *service, HostFuncListener *listener,
                                                   SharedObjectIdleFn idleFunction, int32_t idleArgument)
    : service_(service), listener_(listener), idleFunction_(idleFunction), idleArgument_(idleArgument) {
  if (service_) service_->addRef();
}

SharedObjectServiceEntry::~SharedObjectServiceEntry() {
  if (service_) service_->release();
  delete listener_;
}

void SharedObjectServiceEntry::callIdleFunction() {
  if (idleFunction_) idleFunction_(idleArgument_);
}

// --- SharedObjectServiceTable ----------------------------------------------------------------

SharedObjectServiceTable *SharedObjectServiceTable::table_ = nullptr;

SharedObjectServiceTable::SharedObjectServiceTable() = default;

SharedObjectServiceTable::~SharedObjectServiceTable() {
  // Unlink each entry before destroying it, so that anything the destruction
  // sets off finds a table without it.
  while (!entries_.isEmpty()) {
    auto *node = entries_.first();
    SharedObjectServiceEntry *entry = node->value;
    entries_.erase(node);
    destroyEntry(entry);
  }
  if (table_ == this) table_ = nullptr;
}

SharedObjectServiceTable *SharedObjectServiceTable::getOrCreate() {
  if (!table_) table_ = new SharedObjectServiceTable();
  return table_;
}

void SharedObjectServiceTable::discard() {
  SharedObjectServiceTable *table = table_;
  table_ = nullptr;
  delete table;
}

SharedObjectServiceEntry *SharedObjectServiceTable::findEntry(int32_t id) {
  auto *node = entries_.findNode(id);
  return node ? node->value : nullptr;
}

int32_t SharedObjectServiceTable::initializeService(
    const char *serviceName, int32_t *hostStart, int32_t *hostLength, int32_t *hostCapacity, char **hostData,
    SharedObjectNotifyFn hostNotify, int32_t hostNotifyArgument, int32_t **moduleStart, int32_t **moduleLength,
    int32_t **moduleCapacity, char ***moduleData, SharedObjectNotifyFn *moduleNotify, int32_t *moduleNotifyArgument,
    SharedObjectIdleFn idleFunction, int32_t idleArgument) {
  // A host that leaves out its buffer words, its notify function or the
  // cells for the module's could never talk over the link; every one of them
  // would be dereferenced later.
  if (!serviceName || !hostStart || !hostLength || !hostCapacity || !hostData || !hostNotify || !moduleStart ||
      !moduleLength || !moduleCapacity || !moduleData || !moduleNotify || !moduleNotifyArgument)
    return -1;
  if (!ServiceFactoryList::exists()) return -1;
  if (lastId_ == INT32_MAX) return -1;  // ids are never reused while the table lives

  STPTransport *transport = new STPTransport(STPTransport::kDefaultCapacity);
  transport->attachSharedObjectPeer(false, hostStart, hostLength, hostCapacity, hostData, hostNotify,
                                    hostNotifyArgument);
  transport->getSendBufferState(moduleStart, moduleLength, moduleCapacity, moduleData);

  // On a failure from here on the transport goes, and with it the words
  // just handed out: the host's cells are cleared so that nothing points at
  // them.
  auto fail = [&]() {
    *moduleStart = nullptr;
    *moduleLength = nullptr;
    *moduleCapacity = nullptr;
    *moduleData = nullptr;
    *moduleNotify = nullptr;
    *moduleNotifyArgument = 0;
    transport->release();
    return -1;
  };

  if (!transport->getNotifyCallback(moduleNotify, moduleNotifyArgument)) return fail();
  ServiceFactory *factory = ServiceFactoryList::find(serviceName);
  if (!factory) return fail();
  STPSpecClass *service = factory->createInstance(transport, kServiceLocalRN, kServiceRemoteRN);
  if (!service) return fail();

  const int32_t id = ++lastId_;
  auto *listener = new HostFuncListener(idleFunction, idleArgument, transport);
  auto *entry = new SharedObjectServiceEntry(service, listener, idleFunction, idleArgument);
  entries_.insert(id, entry);
  service->release();
  transport->release();
  GEN_ASSERT_AS(service->getNumRefs() == 1, "conn->getNumRefs() == 1", kAssertFile, kServiceRefsLine);
  GEN_ASSERT_AS(transport->getRefCount() == 2, "t->getRefCount() == 2", kAssertFile, kTransportRefsLine);
  return id;
}

void SharedObjectServiceTable::destroyEntry(SharedObjectServiceEntry *entry) {
  STPSpecClass *service = entry->getService();
  STPTransport *transport = service ? service->getTransport() : nullptr;
  if (!transport && entry->getListener()) transport = entry->getListener()->getTransport();
  if (transport) {
    // The host may free its buffer words once this returns. Messages put off
    // earlier would keep the service, and through it the transport, alive
    // with pointers into them; they are dropped, and the link forgets the
    // host's words and notify function.
    transport->addRef();
    transport->discardDeferred();
    transport->detachSharedObjectPeer();
  }
  delete entry;
  if (transport) transport->release();
}

bool SharedObjectServiceTable::shutdownService(int32_t id) {
  SharedObjectServiceEntry *entry = findEntry(id);
  if (!entry) return false;
  entries_.eraseRoot();  // findEntry left its node at the root
  destroyEntry(entry);
  return true;
}

STPSpecClass *SharedObjectServiceTable::findService(int32_t id) {
  SharedObjectServiceEntry *entry = findEntry(id);
  return entry ? entry->getService() : nullptr;
}

STPTransport *SharedObjectServiceTable::getServiceTransport(int32_t id) {
  STPSpecClass *service = findService(id);
  return service ? service->getTransport() : nullptr;
}

void SharedObjectServiceTable::driveIdle(int32_t id) {
  SharedObjectServiceEntry *entry = findEntry(id);
  if (!entry) return;
  STPSpecClass *service = entry->getService();
  if (!service) return;
  STPTransport *transport = service->getTransport();
  if (!transport) return;
  if (!transport->wantsRead() && !transport->hasPendingInput()) return;

  // Requests are handled and answered inside the read, and the host may
  // shut this connection (or every one, and with them this table) down from
  // its notify function meanwhile: both objects are held, and the entry is
  // looked up again afterwards.
  service->addRef();
  transport->addRef();
  serviceSharedObjectInput(transport);
  const bool outputLeft = transport->hasPendingOutput();
  SharedObjectServiceTable *table = table_;
  SharedObjectServiceEntry *now = table ? table->findEntry(id) : nullptr;
  if (outputLeft && now && now->getService() == service) now->callIdleFunction();
  transport->release();
  service->release();
}
