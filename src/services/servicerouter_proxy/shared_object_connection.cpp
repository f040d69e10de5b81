// The loader side of a service in a shared library, and the table through
// which the service's idle calls find their connection.
#include "services/servicerouter_proxy/shared_object_connection.h"

#include "shared/gen_shlib.h"
#include "shared/gen_string.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/gen_asprintf.h"
#include "shared/libcxxutil/splaytree.h"
#include "shared/stp_transport/stp_specclass.h"
#include "shared/stp_transport/stp_transport.h"

namespace {

// This side of the link: local RN 1, remote RN 2 (the service's are the
// other way round), logging id 0.
constexpr int32_t kLoaderLocalRN = 1;
constexpr int32_t kLoaderRemoteRN = 2;
constexpr uint32_t kLoaderLoggingId = 0;
// The side argument of the coupling; the transport does not use it.
constexpr bool kLoaderSide = true;

// The process-wide table and the id counter: made by the first
// registration, never destroyed; ids are never reused.
SplayTree<int, SharedObjectConnection *> *connectionTable = nullptr;
int32_t lastConnectionId = 0;

}  // namespace

void registerSharedObjectConnection(int32_t connectionId, SharedObjectConnection *connection) {
  if (!connectionTable) connectionTable = new SplayTree<int, SharedObjectConnection *>();
  if (auto *node = connectionTable->findNode(connectionId)) {
    node->value = connection;
    return;
  }
  connectionTable->insert(connectionId, connection);
}

void unregisterSharedObjectConnection(int32_t connectionId) {
  if (!connectionTable) return;
  while (auto *node = connectionTable->findNode(connectionId)) connectionTable->erase(node);
}

SharedObjectConnection *findSharedObjectConnection(int32_t connectionId) {
  if (!connectionTable) return nullptr;
  auto *node = connectionTable->findNode(connectionId);
  return node ? node->value : nullptr;
}

SharedObjectConnection::SharedObjectConnection() = default;

SharedObjectConnection::~SharedObjectConnection() {
  unregisterSharedObjectConnection(connectionId_);
  gen_free(libraryName_);
  libraryName_ = nullptr;
  if (shutdownService_) shutdownService_(serviceId_);
  // The service's buffer words went with it; a spec class that outlives
  // this connection must not read through them.
  if (transport_) transport_->detachSharedObjectPeer();
  if (specClass_) specClass_->release();
  if (transport_) transport_->release();
}

bool SharedObjectConnection::openLibrary(const char *libraryName) {
  static const char *const kSuffixes[] = {"", ".dll", ".so"};
  for (const char *suffix : kSuffixes) {
    char *name = gen_asprintf("%s%s", libraryName, suffix);
    if (!name) return false;
    if (void *handle = qvr_open_shared_library(name, 0)) {
      libraryHandle_ = handle;
      libraryName_ = name;
      return true;
    }
    gen_free(name);
  }
  return false;
}

bool SharedObjectConnection::findEntryPoints() {
  initializeService_ =
      reinterpret_cast<SharedObjectInitializeFn>(qvr_get_shared_library_func_ptr(libraryHandle_, "initializeService"));
  if (!initializeService_) {
    gen_error("Failed to get pointer to initialize function.\n");
    return false;
  }
  shutdownService_ =
      reinterpret_cast<SharedObjectShutdownFn>(qvr_get_shared_library_func_ptr(libraryHandle_, "shutdownService"));
  if (!shutdownService_) {
    gen_error("Failed to get pointer to shutdownService function.\n");
    return false;
  }
  negotiate_ = reinterpret_cast<SharedObjectNegotiateFn>(qvr_get_shared_library_func_ptr(libraryHandle_, "negotiate"));
  if (!negotiate_) {
    gen_error("Failed to get pointer to negotiate function.\n");
    return false;
  }
  driveIdle_ = reinterpret_cast<SharedObjectDriveIdleFn>(qvr_get_shared_library_func_ptr(libraryHandle_, "driveIdle"));
  if (!driveIdle_) {
    gen_error("Failed to get pointer to driveIdle function.\n");
    return false;
  }
  return true;
}

bool SharedObjectConnection::connect(const char *libraryName, const char *serviceName, STPSpecClass *specClass) {
  if (specClass_ || transport_ || libraryHandle_) {
    // A connection is made once; a second connect would leak the first.
    return false;
  }
  specClass_ = specClass;
  if (specClass_) specClass_->addRef();
  if (!libraryName || !serviceName || !specClass_) return false;

  if (!openLibrary(libraryName)) return false;
  if (!findEntryPoints()) return false;

  transport_ = new STPTransport(STPTransport::kDefaultCapacity);
  connectionId_ = ++lastConnectionId;

  int32_t *start = nullptr;
  int32_t *length = nullptr;
  int32_t *capacity = nullptr;
  char **data = nullptr;
  transport_->getSendBufferState(&start, &length, &capacity, &data);
  SharedObjectNotifyFn notify = nullptr;
  int notifyArgument = 0;
  if (!transport_->getNotifyCallback(&notify, &notifyArgument)) return false;

  int32_t *peerStart = nullptr;
  int32_t *peerLength = nullptr;
  int32_t *peerCapacity = nullptr;
  char **peerData = nullptr;
  SharedObjectNotifyFn peerNotify = nullptr;
  int32_t peerNotifyArgument = 0;
  serviceId_ = initializeService_(serviceName, start, length, capacity, data, notify, notifyArgument, &peerStart,
                                  &peerLength, &peerCapacity, &peerData, &peerNotify, &peerNotifyArgument,
                                  &SharedObjectConnection::idleCallback, connectionId_, libraryName_);
  registerSharedObjectConnection(connectionId_, this);
  if (serviceId_ == -1) {
    gen_error("Unable to get handle to shared object transport.\n");
    return false;
  }

  // A service that claims success but hands back no buffer words cannot be
  // coupled: reading through them would touch nothing that exists.
  if (!peerStart || !peerLength || !peerCapacity || !peerData ||
      !transport_->attachSharedObjectPeer(kLoaderSide, peerStart, peerLength, peerCapacity, peerData, peerNotify,
                                          peerNotifyArgument)) {
    gen_error("Unable to initialize loopback pair.\n");
    return false;
  }

  specClass_->setTransport(transport_, kLoaderLocalRN, kLoaderRemoteRN, kLoaderLoggingId);

  STPTransportError error = {"", STP_ERROR_NONE};
  if (!specClass_->sendNegotiate(true, nullptr, &error) || error.code != STP_ERROR_NONE) {
    gen_warning("failed to negotiate - %s\n", error.message ? error.message : "");
    return false;
  }
  if (!negotiate_(serviceId_)) return false;
  specClass_->awaitTags(nullptr, nullptr);
  return true;
}

int SharedObjectConnection::idleCallback(int connectionId) {
  SharedObjectConnection *connection = findSharedObjectConnection(connectionId);
  if (!connection || !connection->transport_) return 0;
  STPTransport *transport = connection->transport_;
  if (transport->wantsRead()) {
    transport->addRef();
    transport->handleRead(nullptr);
    transport->release();
  }
  return 0;
}
