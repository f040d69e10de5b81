// The child plugin program reports the arguments, environment and working
// directory it was started with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_plugin/child_report.h"
#include "platform/spawn.h"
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
