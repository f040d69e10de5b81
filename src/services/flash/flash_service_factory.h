// The flash service's factories: Flash_ServiceFactory, the one static
// factory of this module, which serves the service "hyperFlash_so" without
// an instance limit by making a Flash_Server per connection; and
// FlashDriver_ServiceFactory, the form the FlashDriver binding offers to a
// program that supplies its own creator object (this module never makes
// one).
#pragma once

#include <cstdint>

#include "services/servicerouter_proxy/service_factory.h"

// 1 in this build of the binding, the one for a loaded module; nothing
// changes it.
extern int32_t isSharedObject;

class Flash_ServiceFactory : public ServiceFactory {
 public:
  // The name from the driver's name cell, no limit, registered.
  Flash_ServiceFactory();
  ~Flash_ServiceFactory() override;
  // A new Flash_Server on the transport with the given RNs.
  [[nodiscard]] STPSpecClass *create(STPTransport *transport, int32_t localRN, int32_t remoteRN) override;
};

// The module's factory, constructed at load (second of the static
// initialisers, after the init-called flag).
extern Flash_ServiceFactory flash_service_factory;

// What a FlashDriver_ServiceFactory asks for a new service.
class FlashDriverServiceCreator {
 public:
  [[nodiscard]] virtual STPSpecClass *createService(STPTransport *transport, int32_t localRN, int32_t remoteRN) = 0;

 protected:
  ~FlashDriverServiceCreator() = default;
};

class FlashDriver_ServiceFactory : public ServiceFactory {
 public:
  // No limit, registered; the creator stays the caller's. Asserts
  // isSharedObject.
  FlashDriver_ServiceFactory(FlashDriverServiceCreator *creator, const char *name);
  ~FlashDriver_ServiceFactory() override;
  // The creator's answer.
  [[nodiscard]] STPSpecClass *create(STPTransport *transport, int32_t localRN, int32_t remoteRN) override;

 private:
  FlashDriverServiceCreator *creator_;
};
