// The entry points of the module linked into this program, for a host that
// opens it in-process instead of loading the built module. Only programs that
// link the module's objects include this.
#pragma once

#include "services/servicerouter_proxy/service_entry_points.h"
#include "sim/service_host.h"

namespace sim {

inline ServiceEntryPoints linkedEntryPoints() {
  ServiceEntryPoints e;
  e.initializeService = &initializeService;
  e.negotiate = &negotiate;
  e.driveIdle = &driveIdle;
  e.shutdownService = &shutdownService;
  return e;
}

}  // namespace sim
