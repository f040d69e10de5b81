// The module's service entry points.
#include "services/servicerouter_proxy/service_entry_points.h"

#include "services/servicerouter_proxy/load_order.h"
#include "shared/genout.h"
#include "shared/indgeninit.h"
#include "shared/stp_transport/stp_specclass.h"

int32_t so_init_called = 0;

namespace {

// The first of the module's static initialisers (load_order.h).
__attribute__((constructor(QVR_INIT_PRIORITY_INIT_CALLED))) void mark_init_called() { so_init_called = 1; }

// View paths in fast mode.
constexpr int kViewPathFast = 2;

// The runtime initialisation every open runs: program path and name from the
// module path, the socket library, switches the first time only, view paths
// in fast mode. The first-initialisation mark is set first, so that a loaded
// module never fetches the calling thread's trace buffer here.
void initRuntimeForService(const char *modulePath) {
  gen_shared_object_loaded = 1;
  gen_init_shared_object(modulePath, nullptr, kViewPathFast);
}

}  // namespace

int32_t initializeService(const char *serviceName, int32_t *hostStart, int32_t *hostLength, int32_t *hostCapacity,
                          char **hostData, SharedObjectNotifyFn hostNotify, int32_t hostNotifyArgument,
                          int32_t **moduleStart, int32_t **moduleLength, int32_t **moduleCapacity,
                          char ***moduleData, SharedObjectNotifyFn *moduleNotify, int32_t *moduleNotifyArgument,
                          SharedObjectIdleFn idleFunction, int32_t idleArgument, const char *modulePath) {
  if (so_init_called == 0) {
    gen_error("_init not called in shared object.\n");
    return -1;
  }
  initRuntimeForService(modulePath);
  SharedObjectServiceTable *table = SharedObjectServiceTable::getOrCreate();
  return table->initializeService(serviceName, hostStart, hostLength, hostCapacity, hostData, hostNotify,
                                  hostNotifyArgument, moduleStart, moduleLength, moduleCapacity, moduleData,
                                  moduleNotify, moduleNotifyArgument, idleFunction, idleArgument);
}

uint8_t negotiate(int32_t id) {
  SharedObjectServiceTable *table = SharedObjectServiceTable::get();
  STPSpecClass *service = table ? table->findService(id) : nullptr;
  if (!service) return 0;
  // Held for the call: the host may shut the connection down from its notify
  // function while the exchange runs.
  service->addRef();
  service->negotiate(nullptr, nullptr);
  const uint8_t negotiated = service->isNegotiated() ? 1 : 0;
  service->release();
  return negotiated;
}

void driveIdle(int32_t id) {
  if (SharedObjectServiceTable *table = SharedObjectServiceTable::get()) table->driveIdle(id);
}

void shutdownService(int32_t id) {
  SharedObjectServiceTable *table = SharedObjectServiceTable::get();
  if (!table) return;
  table->shutdownService(id);
  // The table may have gone meanwhile (a host that shut everything down
  // from inside); only the one still current is discarded when empty.
  if (SharedObjectServiceTable::get() == table && table->count() == 0) SharedObjectServiceTable::discard();
}
