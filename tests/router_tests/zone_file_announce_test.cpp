// The test router announcing itself through the zone file's writer, and a
// plugin's reader finding it there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "router/router_client.h"
#include "router/router_process.h"
#include "services/servicerouter_proxy/servicerouter_file.h"
#include "shared/gen_progdir.h"
#include "shared/gen_temp.h"
#include "support/test_support.h"

namespace {

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The port the zone's file names, once the router has written it (at most
// ten seconds after it listens).
int32_t awaitPort(const char *zone) {
  for (int i = 0; i < 1000; ++i) {
    int32_t port = readServiceRouterPort(zone, nullptr, nullptr);
    if (port != 0) return port;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

struct TmpDirRefresh {
  ~TmpDirRefresh() { (void)gen_gettmpdir("/tmp"); }
};

TEST(TestRouterZoneFile, RouterAnnouncesItselfAndAReaderFindsItsPort) {
  gen_setprogdir(std::filesystem::read_symlink("/proc/self/exe").parent_path().c_str());
  TmpDirRefresh refresh;
  testsupport::TempDir dir;
  testsupport::ScopedEnv tmp("TMP", dir.path());  // the router inherits it
  (void)gen_gettmpdir(dir.path().c_str());
  const std::string zoneFile = dir.file("svc_lab1");
  {
    testrouter::RouterProcess router(dir.path(), {"--zone-file", "lab1"});
    std::string error;
    ASSERT_TRUE(router.start(&error)) << error;
    const int32_t port = awaitPort("lab1");
    ASSERT_EQ(port, router.port());
    EXPECT_EQ(slurp(zoneFile), "Port = " + std::to_string(port) + "\nPid = " + std::to_string(router.pid()) + "\n");
    struct stat st;
    ASSERT_EQ(::stat(zoneFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Another zone has no router.
    EXPECT_EQ(readServiceRouterPort("lab2", nullptr, nullptr), 0);

    // What the file names is the router: a plugin connects there.
    testrouter::RouterClient client;
    ASSERT_TRUE(client.connect(port));
    ASSERT_TRUE(client.negotiate());
    EXPECT_EQ(client.awaitCall("PluginId"), "PluginId 1");

    // Killed, the router leaves its file behind; it no longer counts.
    router.stop();
    EXPECT_TRUE(std::filesystem::exists(zoneFile));
    EXPECT_EQ(readServiceRouterPort("lab1", nullptr, nullptr), 0);
  }
}

TEST(TestRouterZoneFile, RouterThatEndsDeletesItsFile) {
  gen_setprogdir(std::filesystem::read_symlink("/proc/self/exe").parent_path().c_str());
  TmpDirRefresh refresh;
  testsupport::TempDir dir;
  testsupport::ScopedEnv tmp("TMP", dir.path());
  (void)gen_gettmpdir(dir.path().c_str());
  testrouter::RouterProcess router(dir.path(), {"--zone-file", "-", "--max-life-ms", "1500"});
  std::string error;
  ASSERT_TRUE(router.start(&error)) << error;
  EXPECT_EQ(awaitPort(nullptr), router.port());
  EXPECT_TRUE(std::filesystem::exists(dir.file("svc")));
  EXPECT_EQ(router.waitForExit(10000), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("svc")));
}

}  // namespace
