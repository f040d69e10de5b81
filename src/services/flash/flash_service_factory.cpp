// The flash service's factories.
#include "services/flash/flash_service_factory.h"

#include "services/flash/flash_server.h"
#include "services/flash/hyper_driver.h"
#include "services/servicerouter_proxy/load_order.h"
#include "shared/indgen.h"

// Supplies the objects that serve incoming connections: the static factory registers under the
// driver's name and makes a new Flash_Server per create call, while the second factory passes the
// same request on to a creator it does not own.
int32_t isSharedObject = 1;

// The name is read from flash_driver_hooks while static initialisers run, so it has to be in place
// by then.
Flash_ServiceFactory::Flash_ServiceFactory() : ServiceFactory(flash_driver_hooks.driver_name, -1, true) {}

Flash_ServiceFactory::~Flash_ServiceFactory() = default;

STPSpecClass *Flash_ServiceFactory::create(STPTransport *transport, int32_t localRN, int32_t remoteRN) {
  return new Flash_Server(transport, localRN, remoteRN);
}

// Made at load, right after the init-called flag is set; destroyed among the
// static destructors at exit.
Flash_ServiceFactory flash_service_factory __attribute__((init_priority(QVR_INIT_PRIORITY_SERVICE_FACTORY)));

FlashDriver_ServiceFactory::FlashDriver_ServiceFactory(FlashDriverServiceCreator *creator, const char *name)
    : ServiceFactory(name, -1, true), creator_(creator) {
  GEN_ASSERT_AS(isSharedObject, "isSharedObject", "../src/services/flash/flashdriver_server", 30);
}

FlashDriver_ServiceFactory::~FlashDriver_ServiceFactory() = default;

STPSpecClass *FlashDriver_ServiceFactory::create(STPTransport *transport, int32_t localRN, int32_t remoteRN) {
  // Without a creator the answer is null, so callers must allow for that.
  return creator_ ? creator_->createService(transport, localRN, remoteRN) : nullptr;
}
