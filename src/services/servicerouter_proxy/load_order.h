// The order of the module's static initialisers, as the run-time start-up
// runs them: first the flag that initializeService checks, then the flash
// service factory (which makes the global service-router proxy and the
// factory list). Both run ahead of every other static initialiser of the
// module, among them the log-statistics timer, which comes third.
#pragma once

#define QVR_INIT_PRIORITY_INIT_CALLED 1001
#define QVR_INIT_PRIORITY_SERVICE_FACTORY 1002
