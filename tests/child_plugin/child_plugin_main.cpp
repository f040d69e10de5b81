// child_plugin: a plugin program for tests of starting plugins. It writes a
// report of the arguments, environment and working directory it was started
// with (child_plugin/child_report.h) to the file named by the option
// --report PATH, or else by the environment variable
// QVR_CHILD_PLUGIN_REPORT, and offers the echo service "Echo" through its
// registered factory.
//
// Started with the proxy's connect options (a router launching it, or a
// proxy's StartPlugin with them in the arguments), it connects through the
// global proxy, which reports the start cookie and announces "Echo", and
// serves from the event loop until the router ends it (ShutdownNowEvent
// ends the process with exit code 0), its connection is gone, or a life
// limit of 60 s has passed.
#include <cstdlib>
#include <cstring>
#include <string>

#include "child_plugin/child_report.h"
#include "echo/echo_service.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "shared/libcxxutil/ut_idle.h"
#include "shared/libcxxutil/ut_time.h"

namespace {

// Registered at start-up, as a plugin's own static factories are.
Echo_ServiceFactory echoFactory(true);

std::string reportPath(int argc, char **argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--report")) return argv[i + 1];
  const char *fromEnv = std::getenv("QVR_CHILD_PLUGIN_REPORT");
  return fromEnv ? fromEnv : "";
}

constexpr int32_t kLifeLimitMs = 60000;

}  // namespace

int main(int argc, char **argv) {
  const std::string report = reportPath(argc, argv);
  if (!report.empty() && !childplugin::writeChildReport(report, argc, argv)) return 3;
  if (!ServiceRouter_Proxy::hasConnectOption(argc, argv)) return 0;
  if (!ServiceRouter_Proxy::startupGlobal(false, &argc, argv, "child_plugin", false, nullptr, true, false)) return 4;
  if (!report.empty()) childplugin::appendChildNote(report, "connected");
  ServiceRouter_Proxy *proxy = ServiceRouter_Proxy::getGlobal();
  const int64_t started = ut_tick_ms();
  while (proxy && proxy->isConnectionOk() && proxy->hasLiveTransport() &&
         ut_tick_diff(ut_tick_ms(), started) < kLifeLimitMs)
    IdleNotifier::getGlobal()->runRetryPass(100);
  return 0;
}
