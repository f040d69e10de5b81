// child_plugin: a plugin program for tests of starting plugins. It writes a
// report of the arguments, environment and working directory it was started
// with (child_plugin/child_report.h) to the file named by the option
// --report PATH, or else by the environment variable
// QVR_CHILD_PLUGIN_REPORT, and offers the echo service "Echo" through its
// registered factory.
#include <cstdlib>
#include <cstring>
#include <string>

#include "child_plugin/child_report.h"
#include "echo/echo_service.h"

namespace {

// Registered at start-up, as a plugin's own static factories are.
Echo_ServiceFactory echoFactory(true);

std::string reportPath(int argc, char **argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--report")) return argv[i + 1];
  const char *fromEnv = std::getenv("QVR_CHILD_PLUGIN_REPORT");
  return fromEnv ? fromEnv : "";
}

}  // namespace

int main(int argc, char **argv) {
  const std::string report = reportPath(argc, argv);
  if (!report.empty() && !childplugin::writeChildReport(report, argc, argv)) return 3;
  return 0;
}
