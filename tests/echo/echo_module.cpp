// The echo service as a loadable module: its factory, made at load right
// after the init-called flag, registered so that initializeService finds it
// under "Echo". The module's four entry points are the system's own
// (services/servicerouter_proxy/service_entry_points.h).
#include "echo/echo_service.h"
#include "services/servicerouter_proxy/load_order.h"

Echo_ServiceFactory echo_module_factory __attribute__((init_priority(QVR_INIT_PRIORITY_SERVICE_FACTORY))) (true);
