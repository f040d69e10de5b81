// The child plugin program reports the arguments, environment and working
// directory it was started with.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "child_plugin/child_report.h"
#include "platform/spawn.h"
#include "router/router_client.h"
#include "router/router_process.h"
#include "support/test_support.h"

namespace {

// Starts the child plugin and waits for it to end; its exit code, or -1.
int runChild(std::vector<std::string> args, const std::vector<std::string> &env, const std::string &cwd) {
  args.insert(args.begin(), QVR_CHILD_PLUGIN_PROGRAM);
  std::vector<char *> argv, envp;
  for (std::string &s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> envCopy = env;
  for (std::string &s : envCopy) envp.push_back(s.data());
  envp.push_back(nullptr);
  plat_spawn_request request{};
  request.program = QVR_CHILD_PLUGIN_PROGRAM;
  request.argv = argv.data();
  request.envp = envp.data();
  request.cwd = cwd.c_str();
  request.stdin_fd = request.stdout_fd = request.stderr_fd = -1;
  int32_t pid = plat_spawn_start(&request);
  if (pid < 0) return -1;
  int code = -1;
  if (plat_spawn_wait(&pid, 1, 0, 10000, &code) != 0) {
    (void)plat_spawn_kill(pid);
    return -1;
  }
  return code;
}

}  // namespace

TEST(ChildPlugin, ReportsArgumentsEnvironmentAndWorkingDirectory) {
  testsupport::TempDir dir;
  const std::string work = dir.mkdirs("work dir");
  const std::string report = dir.file("report");
  // The file named on the command line, with arguments that need escaping.
  EXPECT_EQ(
      runChild({"--report", report, "a b", "100%\nnext", "-sr_zone", "z"}, {"CHILD_VALUE=one=two", "EMPTY="}, work), 0);
  auto r = childplugin::readChildReport(report);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->cwd, work);
  EXPECT_EQ(r->args, (std::vector<std::string>{QVR_CHILD_PLUGIN_PROGRAM, "--report", report, "a b", "100%\nnext",
                                               "-sr_zone", "z"}));
  EXPECT_EQ(r->env, (std::map<std::string, std::string>{{"CHILD_VALUE", "one=two"}, {"EMPTY", ""}}));
  // The file named by the environment variable.
  const std::string viaEnv = dir.file("from-env");
  EXPECT_EQ(runChild({"x"}, {"QVR_CHILD_PLUGIN_REPORT=" + viaEnv}, dir.path()), 0);
  r = childplugin::readChildReport(viaEnv);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->args, (std::vector<std::string>{QVR_CHILD_PLUGIN_PROGRAM, "x"}));
  EXPECT_EQ(r->env.at("QVR_CHILD_PLUGIN_REPORT"), viaEnv);
  EXPECT_EQ(r->cwd, dir.path());
}

namespace {

using testrouter::RouterClient;

bool join(RouterClient &c, const testrouter::RouterProcess &r) {
  return c.connect(r.port()) && c.negotiate() && !c.awaitCall("PluginId").empty();
}

}  // namespace

// The router starts the program it is asked to launch, in the working
// directory given, with the variables plugins set and the connect options
// appended; a plugin that ends before it reports, and a program that cannot
// be started, are answered as failed.
TEST(TestRouterLaunch, StartsThePluginWithItsConnectOptions) {
  testsupport::TempDir dir;
  testrouter::RouterProcess router(dir.path(), {});
  std::string error;
  ASSERT_TRUE(router.start(&error)) << error;
  RouterClient requester;
  ASSERT_TRUE(join(requester, router));
  STPTransportError e = {"", 0};
  requester.plugin->SetEnvironmentVariable("LAUNCHED_VALUE", "set by a plugin", true, nullptr, &e);
  const std::string work = dir.mkdirs("work");
  const std::string report = dir.file("report");
  std::string program = QVR_CHILD_PLUGIN_PROGRAM, opt = "--report", x = "x";
  std::string path = report;
  char *argv[] = {program.data(), opt.data(), path.data(), x.data()};
  requester.plugin->RequestPluginLaunch(StringArray{4, argv}, 5, false, work.c_str(), true, nullptr, &e);
  const std::vector<std::string> expectedArgs = {program,
                                                 "--report",
                                                 report,
                                                 "x",
                                                 "-sr_connect_servicerouter_port",
                                                 std::to_string(router.port()),
                                                 "-sr_client_start_cookie",
                                                 "1"};
  // The report is whole once it lists the variables (they come last).
  std::optional<childplugin::ChildReport> r;
  EXPECT_TRUE(requester.serviceUntil([&] {
    r = childplugin::readChildReport(report);
    return r && r->env.count("LAUNCHED_VALUE");
  }));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->args, expectedArgs);
  EXPECT_EQ(r->cwd, work);
  EXPECT_EQ(r->env.at("LAUNCHED_VALUE"), "set by a plugin");
  const std::string launched = router.waitForRecord("LAUNCH 1 pid:");
  EXPECT_NE(launched.find(" cookie:1 program:\"" + program + "\""), std::string::npos) << launched;

  // The child cannot write its report into a directory that does not exist
  // and ends with code 3 before it reports to the router.
  std::string unwritable = dir.file("no-such-dir/report");
  char *failing[] = {program.data(), opt.data(), unwritable.data()};
  requester.plugin->RequestPluginLaunch(StringArray{3, failing}, 6, false, nullptr, true, nullptr, &e);
  EXPECT_EQ(requester.awaitCall("PluginConnectedEvent 6"),
            "PluginConnectedEvent 6 -1 \"The plugin ended with code 3 before it reported.\"");
  // A program that cannot be started.
  std::string missing = dir.file("no-such-program");
  char *bad[] = {missing.data()};
  requester.plugin->RequestPluginLaunch(StringArray{1, bad}, 7, false, nullptr, true, nullptr, &e);
  EXPECT_EQ(requester.awaitCall("PluginConnectedEvent 7"), "PluginConnectedEvent 7 -1 \"Unable to launch plugin.\"");
}

// The router joins a plugin that listens: the requester learns its id once
// the joined plugin has it; a port where nobody listens is answered with -1.
TEST(TestRouterLaunch, JoinsAPluginThatListens) {
  testsupport::TempDir dir;
  testrouter::RouterProcess router(dir.path(), {});
  std::string error;
  ASSERT_TRUE(router.start(&error)) << error;
  RouterClient requester, listening;
  ASSERT_TRUE(join(requester, router));
  STPTransportError e = {"", 0};
  int port = 0;
  const int socket = STPTransport::getEphemeralListenSocket(&port, &e, true);
  ASSERT_GE(socket, 0);
  listening.transport->startListenOnFD(socket, &e);
  requester.plugin->RequestPluginConnect("127.0.0.1", port, 9, true, nullptr, &e);
  bool accepted = false;
  for (int i = 0; i < 250 && !accepted; ++i) {
    listening.transport->serviceOnce(20, &e);
    accepted = listening.transport->tryAccept(true, &e);
  }
  ASSERT_TRUE(accepted);
  listening.plugin->setTransport(listening.transport, 2, 1, 0);
  ASSERT_TRUE(listening.negotiate());
  EXPECT_EQ(listening.awaitCall("PluginId"), "PluginId 2");
  EXPECT_EQ(requester.awaitCall("PluginConnectedEvent"), "PluginConnectedEvent 9 2 null");
  EXPECT_EQ(router.waitForRecord("JOIN 2"), "JOIN 2 127.0.0.1:" + std::to_string(port));

  requester.plugin->calls.clear();
  requester.plugin->RequestPluginConnect("127.0.0.1", 1, 10, true, nullptr, &e);
  EXPECT_EQ(requester.awaitCall("PluginConnectedEvent"),
            "PluginConnectedEvent 10 -1 \"Unable to connect to plugin at 127.0.0.1:1.\"");
}
