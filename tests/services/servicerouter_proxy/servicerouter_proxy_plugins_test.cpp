// Service-router proxy, plugins: StartPlugin starting a child plugin (its
// arguments, environment and directory, what is restored afterwards, the
// refusals), the request cookies, connectPlugin's early failures, the launch
// list, and the connected-plugin queries.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "services/servicerouter_proxy/connected_proxy.h"
#include "services/servicerouter_proxy/proxy_test_access.h"
#include "services/servicerouter_proxy/servicerouter_proxy_helpers.h"
#include "shared/gen_progdir.h"
#include "shared/indgen.h"
#include "support/fresh_process.h"
#include "support/spawn_child.h"
#include "support/stderr_capture.h"
#include "support/test_support.h"

namespace {

using srtest::ConnectedProxy;
using srtest::LoopbackRouter;
using srtest::tag;

// The test binary run as a child plugin: "--srconn-plugin-report FILE NAME..."
// writes every argument, its working directory and the value of each
// variable NAME to FILE, then ends with exit code 0.
const bool kReportedIfChild = [] {
  // This initializer runs during static initialization, so a process started with the report flag
  // writes its report and ends before any test of its own begins.
  const std::vector<std::string> argv = testsupport::ownCommandLine();
  // The size is tested first, so argv[1] and argv[2] exist by the time they are read. An ordinary
  // test run fails one of the two conditions, gets false and carries on.
  if (argv.size() < 3 || argv[1] != "--srconn-plugin-report") return false;
  std::string out;
  // Starting at 1 leaves the program path out, which is why the expected report begins with the
  // flag itself.
  for (size_t i = 1; i < argv.size(); ++i) out += "arg " + argv[i] + "\n";
  out += "cwd " + std::filesystem::current_path().string() + "\n";
  // Names start at index 3, after the program, the flag and the file. Each trailing argument
  // therefore appears twice in the report: once as an "arg" line and once looked up as a variable.
  for (size_t i = 3; i < argv.size(); ++i) {
    // getenv gives null for a variable that is not set. The "(unset)" text keeps that apart from
    // one that is set but empty, which prints nothing after the equals sign.
    const char *v = std::getenv(argv[i].c_str());
    out += "env " + argv[i] + "=" + (v ? v : "(unset)") + "\n";
  }
  // The temporary stream is flushed and closed at the end of this statement. Only then does the
  // rename give the file its final name, so a test polling for that name cannot read a
  // half-written report.
  std::ofstream(argv[2] + ".tmp") << out;
  std::filesystem::rename(argv[2] + ".tmp", argv[2]);
  // _Exit skips static destructors and exit handlers, which must not run in a child that stopped
  // halfway through its initialization. The report is already closed, so nothing is lost.
  std::_Exit(0);
}();

std::string selfExe() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

std::string readFile(const std::string &path) {
  // A file that cannot be opened yields an empty string, not an error.
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The router's StartPlugin event.
void startPlugin(LoopbackRouter &router, const std::vector<const char *> &args, int32_t cookie, const char *dir,
                 const std::vector<const char *> &envs) {
  router.event("StartPlugin", [&](STPMessage &m) {
    srtest::writeStrings(m, "args", args);
    m.writeBinaryInt(tag("cookie"), cookie);
    // A null dir stands for no directory change: the child then reports the directory of this
    // process.
    m.writeBinaryString(tag("working_dir"), dir);
    // The list is flat, with names and values alternating, so a usable one has an even number of
    // entries.
    srtest::writeStrings(m, "envs", envs);
  });
}

// What the router read of each StartPluginEvent.
void recordStartPluginEvents(LoopbackRouter &router, std::vector<std::string> *events) {
  router.reactions["StartPluginEvent"] = [events](LoopbackRouter &r, STPReceivedMessage *m, STPMessage *) {
    const int32_t cookie = r.readInt(m, "cookie");
    const int8_t success = r.readBool(m, "success");
    // Each answer becomes one line, such as "103 0 Unable to launch plugin." for cookie 103. The
    // int8_t is promoted to int by to_string, so the flag prints as a digit and not as a raw
    // character.
    events->push_back(std::to_string(cookie) + " " + std::to_string(success) + " " + r.readString(m, "error_message"));
  };
}

TEST(ServiceRouterProxyPlugins, StartPluginStartsTheChildWithItsArgumentsEnvironmentAndDirectory) {
  testsupport::TempDir tmp;
  const std::string report = tmp.path() + "/report";
  const std::string dir = tmp.path() + "/work";
  // The directory has to exist before the event is sent; a missing one is refused, as the refusal
  // test shows.
  std::filesystem::create_directory(dir);
  const std::string before = std::filesystem::current_path().string();
  // One variable starts with a value and the other without, so both ways of restoring the
  // environment are exercised.
  testsupport::ScopedEnv a("SRCONN_VAR_A", "old-a");
  testsupport::ScopedEnv b("SRCONN_VAR_B", std::nullopt);
  ConnectedProxy c;
  std::vector<std::string> events;
  recordStartPluginEvents(c.router, &events);
  // Kept in a named string because the argument list holds only raw pointers into it.
  const std::string exe = selfExe();
  // X and Y bring the list to seven entries; six are refused as invalid. They are never set, so
  // they also show what the child reports for an unknown variable.
  startPlugin(c.router,
              {exe.c_str(), "--srconn-plugin-report", report.c_str(), "SRCONN_VAR_A", "SRCONN_VAR_B", "X", "Y"}, 41,
              dir.c_str(), {"SRCONN_VAR_A", "new-a", "SRCONN_VAR_B", "new-b"});
  // The child runs as a separate process, so its report can only be polled for. Its existence also
  // means it is complete, because of the rename.
  ASSERT_TRUE(c.pumpUntil([&] { return std::filesystem::exists(report); }, 10000));
  // The child's current_path has symbolic links resolved, while the temporary path may contain
  // some, hence canonical on the expected side.
  EXPECT_EQ(readFile(report), "arg --srconn-plugin-report\narg " + report +
                                  "\narg SRCONN_VAR_A\narg SRCONN_VAR_B\narg X\narg Y\ncwd " +
                                  std::filesystem::canonical(dir).string() +
                                  "\nenv SRCONN_VAR_A=new-a\nenv SRCONN_VAR_B=new-b\nenv X=(unset)\nenv Y=(unset)\n");
  // This process is back where it was: the directory, a variable that had a
  // value has it again, one that had none is now set and empty.
  EXPECT_EQ(std::filesystem::current_path().string(), before);
  EXPECT_STREQ(std::getenv("SRCONN_VAR_A"), "old-a");
  ASSERT_NE(std::getenv("SRCONN_VAR_B"), nullptr);
  EXPECT_STREQ(std::getenv("SRCONN_VAR_B"), "");
  // Nothing is sent on success: the child reports to the router itself.
  c.settle();
  EXPECT_TRUE(events.empty());
  PtrList<int32_t> pids;
  c.proxy->getLaunchedPluginPids(&pids);
  ASSERT_EQ(pids.count, 1);
  EXPECT_GT(pids.head->value, 0);
  // Forgetting succeeds once for a pid on the launch list and takes it off, which the second query
  // confirms.
  EXPECT_TRUE(c.proxy->forgetLaunchedPlugin(pids.head->value));
  // Emptied first so that the count below reflects the second call alone.
  pids.clear();
  c.proxy->getLaunchedPluginPids(&pids);
  EXPECT_EQ(pids.count, 0);
}

TEST(ServiceRouterProxyPlugins, StartPluginWithAnOddEnvironmentListChangesNoVariable) {
  testsupport::TempDir tmp;
  const std::string report = tmp.path() + "/report";
  testsupport::ScopedEnv a("SRCONN_VAR_A", std::nullopt);
  ConnectedProxy c;
  const std::string exe = selfExe();
  // Three entries leave SRCONN_VAR_B without a value. The whole list is then ignored, including
  // the complete pair before it, and the child still starts. The arguments 1, 2 and 3 only make up
  // the seven.
  startPlugin(c.router, {exe.c_str(), "--srconn-plugin-report", report.c_str(), "SRCONN_VAR_A", "1", "2", "3"}, 3,
              nullptr, {"SRCONN_VAR_A", "x", "SRCONN_VAR_B"});
  ASSERT_TRUE(c.pumpUntil([&] { return std::filesystem::exists(report); }, 10000));
  EXPECT_NE(readFile(report).find("env SRCONN_VAR_A=(unset)\n"), std::string::npos);
  EXPECT_NE(readFile(report).find("cwd " + std::filesystem::current_path().string() + "\n"), std::string::npos);
  // Still unset, not empty: restoring a variable that had no value leaves it empty, so null here
  // shows that it was never touched.
  EXPECT_EQ(std::getenv("SRCONN_VAR_A"), nullptr);
}

TEST(ServiceRouterProxyPlugins, StartPluginRefusalsAreAnsweredWithTheirTexts) {
  testsupport::TempDir tmp;
  const std::string exe = selfExe();
  const std::string report = tmp.path() + "/report";
  const std::string missingDir = tmp.path() + "/no/such/dir";
  const std::string missingProgram = tmp.path() + "/no-such-program";
  struct Case {
    std::vector<const char *> args;
    const char *dir;
    std::string expected;
  };
  // The leading 0 is the success flag as recordStartPluginEvents prints it; the cookie is put in
  // front inside the loop.
  const std::string invalid = "0 Invalid arguments specified when attempting to launch plugin.";
  const std::string unable = "0 Unable to launch plugin.";
  // The first three are refused for their arguments: six entries, none, and seven with a null
  // among them. The last two have seven usable entries and fail later, on the missing directory
  // and on the missing program, so they get the other text.
  const Case cases[] = {
      {{exe.c_str(), "--srconn-plugin-report", report.c_str(), "A", "B", "C"}, nullptr, invalid},
      {{}, nullptr, invalid},
      {{exe.c_str(), nullptr, report.c_str(), "A", "B", "C", "D"}, nullptr, invalid},
      {{exe.c_str(), "--srconn-plugin-report", report.c_str(), "A", "B", "C", "D"}, missingDir.c_str(), unable},
      {{missingProgram.c_str(), "1", "2", "3", "4", "5", "6"}, nullptr, unable},
  };
  const std::string before = std::filesystem::current_path().string();
  ConnectedProxy c;
  std::vector<std::string> events;
  recordStartPluginEvents(c.router, &events);
  int32_t cookie = 100;
  // Every case gets its own cookie, 100 to 104, so an answer to an earlier case could not pass for
  // the current one.
  for (const Case &k : cases) {
    events.clear();
    startPlugin(c.router, k.args, cookie, k.dir, {});
    ASSERT_TRUE(c.pumpUntil([&] { return !events.empty(); })) << k.expected;
    EXPECT_EQ(events, std::vector<std::string>{std::to_string(cookie) + " " + k.expected});
    ++cookie;
  }
  // Holds after the missing directory case too: a failed launch leaves this process where it was.
  EXPECT_EQ(std::filesystem::current_path().string(), before);
  // Four of the cases name this program or this report, so a child started by mistake would have a
  // place to leave its trace.
  EXPECT_FALSE(std::filesystem::exists(report));
  PtrList<int32_t> pids;
  c.proxy->getLaunchedPluginPids(&pids);
  EXPECT_EQ(pids.count, 0);
}

// With nothing launched, a plausible pid and a negative one are both simply not found, and the
// answer is false in each case.
TEST(ServiceRouterProxyPlugins, ForgettingAHandleNeverLaunchedChangesNothing) {
  ConnectedProxy c;
  EXPECT_FALSE(c.proxy->forgetLaunchedPlugin(12345));
  EXPECT_FALSE(c.proxy->forgetLaunchedPlugin(-1));
}

// The router answers RequestPluginLaunch and RequestPluginConnect with a
// PluginConnectedEvent under the request's cookie.
void answerPluginRequests(LoopbackRouter &router, std::vector<int32_t> *cookies) {
  // One handler serves both the launch and the connect request, and all three reactions append to
  // the same vector, so it shows the order of cookies across request kinds.
  auto answer = [cookies](LoopbackRouter &r, STPReceivedMessage *m, STPMessage *) {
    const int32_t cookie = r.readInt(m, "cookie");
    cookies->push_back(cookie);
    r.event("PluginConnectedEvent", [&](STPMessage &e) {
      e.writeBinaryInt(tag("cookie"), cookie);
      // Deriving the id from the cookie ties each result to its request: cookie 1 gives plugin 21.
      // Service lookups add 30 instead, so the two kinds of answer cannot be confused.
      e.writeBinaryInt(tag("pluginID"), 20 + cookie);
      e.writeBinaryString(tag("errors"), "router says");
    });
  };
  router.reactions["RequestPluginLaunch"] = answer;
  router.reactions["RequestPluginConnect"] = answer;
  router.reactions["RequestPluginIdForService"] = [cookies](LoopbackRouter &r, STPReceivedMessage *m, STPMessage *) {
    const int32_t cookie = r.readInt(m, "cookie");
    cookies->push_back(cookie);
    const std::string service = r.readString(m, "serviceName");
    r.event("PluginIdForServiceReplyEvent", [&](STPMessage &e) {
      e.writeBinaryInt(tag("cookie"), cookie);
      e.writeBinaryString(tag("service_name"), service.c_str());
      e.writeBinaryInt(tag("plugin_id"), 30 + cookie);
      e.writeBinaryInt8(tag("found"), 1);
    });
  };
}

TEST(ServiceRouterProxyPlugins, RequestsTakeConsecutiveCookiesAndTheirAnswers) {
  ConnectedProxy c;
  std::vector<int32_t> cookies;
  answerPluginRequests(c.router, &cookies);
  srtest::PumpHandler h = c.handler(3000);
  // The argument vector has non-const char pointers, so the strings are arrays and not literals.
  char prog[] = "prog", arg[] = "-a";
  char *argv[] = {prog, arg, nullptr};
  char *errors = nullptr;
  const int32_t first = c.proxy->launchPlugin(argv, 2, &h, false, &errors, nullptr);
  ASSERT_EQ(cookies.size(), 1u);
  // The counter belongs to the process, and earlier tests may have advanced it, so everything
  // below is relative to the first cookie seen. With n = 4 the four calls return 24, 25, 36 and
  // 27.
  const int32_t n = cookies[0];
  EXPECT_EQ(first, 20 + n);
  EXPECT_STREQ(errors, "router says");
  // The error text is handed to the caller, who frees it with gen_free. It is filled in here even
  // though the request succeeded.
  gen_free(errors);
  errors = nullptr;
  EXPECT_EQ(c.proxy->connectPlugin("otherhost", 4000, &h, &errors), 20 + n + 1);
  gen_free(errors);
  bool found = false;
  EXPECT_EQ(c.proxy->getPluginIdForService("Echo", nullptr, &h, false, &found), 30 + n + 2);
  EXPECT_TRUE(found);
  // The launch from a single command line draws on the same counter, and a null errors pointer is
  // accepted when the text is not wanted.
  EXPECT_EQ(c.proxy->launchPluginCommandLine("prog 'one two' three", &h, true, nullptr), 20 + n + 3);
  EXPECT_EQ(cookies, (std::vector<int32_t>{n, n + 1, n + 2, n + 3}));
}

TEST(ServiceRouterProxyPlugins, TheFirstRequestCookieOfAProcessIsOne) {
  // Only a process that has made no request yet can show the counter's starting value, so the body
  // cannot share one with the other tests.
  QVR_IN_FRESH_PROCESS({
    ConnectedProxy c;
    std::vector<int32_t> cookies;
    answerPluginRequests(c.router, &cookies);
    srtest::PumpHandler h = c.handler(3000);
    EXPECT_EQ(c.proxy->connectPlugin("host", 1, &h, nullptr), 21);
    EXPECT_EQ(cookies, std::vector<int32_t>{1});
  });
}

TEST(ServiceRouterProxyPlugins, APluginIdRequestUsesUpACookieEvenWithoutARouter) {
  // A proxy that may not launch a router and is asked for a new one gives
  // up at once, without a message.
  ServiceRouter_Proxy *proxy = new ServiceRouter_Proxy();
  ServiceRouterProxyTestAccess::allowLaunch(*proxy) = false;
  ServiceRouterProxyTestAccess::newRouter(*proxy) = true;
  const int32_t before = ServiceRouterProxyTestAccess::requestCounter();
  // Preset to true so that the false below proves the call wrote it.
  bool found = true;
  EXPECT_EQ(proxy->getPluginIdForService("Echo", nullptr, nullptr, false, &found), -1);
  EXPECT_FALSE(found);
  EXPECT_EQ(ServiceRouterProxyTestAccess::requestCounter(), before + 1);
  // The launch and connect requests do not take one when they cannot
  // reach the router.
  char prog[] = "prog";
  char *argv[] = {prog, nullptr};
  EXPECT_EQ(proxy->launchPlugin(argv, 1, nullptr, false, nullptr, nullptr), -1);
  char *errors = nullptr;
  EXPECT_EQ(proxy->connectPlugin("host", 1, nullptr, &errors), -1);
  EXPECT_STREQ(errors, "Unable to connect to ServiceRouter.");
  gen_free(errors);
  // Unchanged since the lookup: neither the launch nor the connect attempt advanced the counter.
  EXPECT_EQ(ServiceRouterProxyTestAccess::requestCounter(), before + 1);
  proxy->release();
}

TEST(ServiceRouterProxyPlugins, UnansweredRequestsGiveMinusOneAndLeaveTheErrorsUnwritten) {
  ConnectedProxy c;
  srtest::PumpHandler h = c.handler(200);
  char *errors = nullptr;
  char prog[] = "prog";
  char *argv[] = {prog, nullptr};
  EXPECT_EQ(c.proxy->launchPlugin(argv, 1, &h, false, &errors, nullptr), -1);
  EXPECT_EQ(errors, nullptr);
  // Starts as true, so an unanswered lookup must actively clear it to pass.
  bool found = true;
  EXPECT_EQ(c.proxy->getPluginIdForService("Echo", nullptr, &h, true, &found), -1);
  EXPECT_FALSE(found);
  // Both requests did go out; the -1 results come from the missing answers, not from a refusal to
  // send.
  EXPECT_EQ(c.router.count("RequestPluginLaunch"), 1);
  EXPECT_EQ(c.router.count("RequestPluginIdForService"), 1);
}

TEST(ServiceRouterProxyPlugins, LaunchArgumentsThatNameNoProgramSendNothing) {
  ConnectedProxy c;
  srtest::PumpHandler h = c.handler(200);
  char prog[] = "prog", empty[] = "";
  char *good[] = {prog, nullptr};
  char *emptyFirst[] = {empty, nullptr};
  char *nullFirst[] = {nullptr};
  // The vector itself is valid here, so this case shows that a count of zero is enough to refuse.
  // The next three cover a null vector, a null first entry and an empty first entry.
  EXPECT_EQ(c.proxy->launchPlugin(good, 0, &h, false, nullptr, nullptr), -1);
  EXPECT_EQ(c.proxy->launchPlugin(nullptr, 1, &h, false, nullptr, nullptr), -1);
  EXPECT_EQ(c.proxy->launchPlugin(nullFirst, 1, &h, false, nullptr, nullptr), -1);
  EXPECT_EQ(c.proxy->launchPlugin(emptyFirst, 1, &h, false, nullptr, nullptr), -1);
  // Lets pending messages through before counting, so that a request sent by mistake would be
  // seen.
  c.settle();
  EXPECT_EQ(c.router.count("RequestPluginLaunch"), 0);
}

TEST(ServiceRouterProxyPlugins, ConnectPluginWithoutAHostFailsWithoutContactingTheRouter) {
  ConnectedProxy c;
  srtest::PumpHandler h = c.handler(200);
  // The cast gives both list elements the type const char *; a bare nullptr beside a string
  // literal would leave the element type undeducible.
  for (const char *host : {static_cast<const char *>(nullptr), ""}) {
    char *errors = nullptr;
    EXPECT_EQ(c.proxy->connectPlugin(host, 4000, &h, &errors), -1);
    EXPECT_STREQ(errors, "Invalid host specified.");
    // Each pass receives its own text, unlike an unanswered request, which leaves the pointer
    // null.
    gen_free(errors);
  }
  c.settle();
  EXPECT_EQ(c.router.count("RequestPluginConnect"), 0);
}

// The router's answer to GetConnectedPluginInfo: the plugins given.
struct Plugin {
  bool persistent;
  const char *exec;
  int32_t id;
};
void answerPluginInfo(LoopbackRouter &router, std::vector<Plugin> plugins) {
  // The list is copied into the handler, so the temporary a test passes in need not outlive this
  // call.
  router.reactions["GetConnectedPluginInfo"] = [plugins](LoopbackRouter &, STPReceivedMessage *, STPMessage *reply) {
    // A failed ASSERT_NE returns from the handler, so the writes below never run on a null reply.
    ASSERT_NE(reply, nullptr);
    int32_t at = 0;
    reply->writeBinaryStructBegin(&at, tag("plugin_info"));
    reply->writeBinaryInt(tag("count"), static_cast<int32_t>(plugins.size()));
    reply->writeBinaryInt(tag("count"), static_cast<int32_t>(plugins.size()));
    for (const Plugin &p : plugins) {
      // Each begin stores a marker that its matching end needs. The elements use a marker of their
      // own and close before the outer structure does.
      int32_t el = 0;
      reply->writeBinaryStructBegin(&el, tag("data"));
      reply->writeBinaryInt8(tag("_persistent"), p.persistent ? 1 : 0);
      reply->writeBinaryString(tag("_exec"), p.exec);
      // The pid is made up from the id, 1006 for plugin 6, so the two differ in every entry.
      reply->writeBinaryInt(tag("_pid"), 1000 + p.id);
      reply->writeBinaryInt(tag("_pluginID"), p.id);
      reply->writeBinaryStructEnd(el);
    }
    reply->writeBinaryStructEnd(at);
  };
}

// The static queries work on the global proxy: each test connects it in a
// process of its own.
TEST(ServiceRouterProxyPlugins, ExtraPersistentServicesAreReportedOnStandardError) {
  // Plugins 5, 6 and 8 are persistent, which gives the count of 3. Number 5, the id also passed to
  // ConnectedProxy, is counted but not listed; 7 is left out as not persistent, and the empty path
  // of 8 is shown as "Unnamed".
  QVR_IN_FRESH_PROCESS({
    ConnectedProxy c(true, 5, true, ServiceRouter_Proxy::createGlobal());
    answerPluginInfo(c.router,
                     {{true, "/bin/self", 5}, {true, "/bin/other", 6}, {false, "/bin/t", 7}, {true, "", 8}});
    srtest::PumpHandler h = c.handler(3000);
    testsupport::FdCapture err(2);
    EXPECT_TRUE(ServiceRouter_Proxy::reportExtraPersistentServices(&h));
    EXPECT_EQ(err.text(),
              "ERROR: 3 persistent services still alive, only 1 expected. Still connected:\n"
              "\t/bin/other, PluginId: 6, persistent: 1\n"
              "\tUnnamed, PluginId: 8, persistent: 1\n");
  });
}

TEST(ServiceRouterProxyPlugins, OnePersistentServiceIsNoReportAndNoWait) {
  // Plugin 6 is not persistent, so only one service counts. The limit is the largest int32_t, so
  // the wait has to succeed on its first look; the total of two queries, one per call, confirms
  // that it does.
  QVR_IN_FRESH_PROCESS({
    ConnectedProxy c(true, 5, true, ServiceRouter_Proxy::createGlobal());
    answerPluginInfo(c.router, {{true, "/bin/self", 5}, {false, "/bin/other", 6}});
    srtest::PumpHandler h = c.handler(3000);
    testsupport::FdCapture err(2);
    EXPECT_FALSE(ServiceRouter_Proxy::reportExtraPersistentServices(&h));
    EXPECT_TRUE(ServiceRouter_Proxy::waitForPersistentServices(&h, 0x7fffffff));
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(c.router.count("GetConnectedPluginInfo"), 2);
  });
}

TEST(ServiceRouterProxyPlugins, PersistentServicesThatStayMakeTheWaitFailAtItsLimit) {
  // The answer never changes, so two persistent services remain until the limit of 250 is reached.
  // At least two queries show that the wait asks again instead of giving up after the first
  // answer.
  QVR_IN_FRESH_PROCESS({
    ConnectedProxy c(true, 5, true, ServiceRouter_Proxy::createGlobal());
    answerPluginInfo(c.router, {{true, "/bin/self", 5}, {true, "/bin/other", 6}});
    srtest::PumpHandler h = c.handler(3000);
    EXPECT_FALSE(ServiceRouter_Proxy::waitForPersistentServices(&h, 250));
    EXPECT_GE(c.router.count("GetConnectedPluginInfo"), 2);
  });
}

TEST(ServiceRouterProxyPlugins, PersistentServiceCountsComeFromTheRouter) {
  ConnectedProxy c;
  c.router.reactions["NumPersistentServices"] = [](LoopbackRouter &, STPReceivedMessage *, STPMessage *reply) {
    reply->writeBinaryInt(tag("num_persistent"), 2);
    reply->writeBinaryInt(tag("num_total"), 7);
  };
  srtest::PumpHandler h = c.handler(3000);
  // The starting value of -1 cannot be mistaken for the router's 7, so the check below proves that
  // the total was written.
  int32_t total = -1;
  EXPECT_EQ(c.proxy->getNumPersistentServices(&h, &total), 2);
  EXPECT_EQ(total, 7);
  ConnectedPluginInfoList list;
  // A null list is refused with false, since there is nowhere to put the result.
  EXPECT_FALSE(c.proxy->getConnectedPluginInfo(&h, nullptr));
}

TEST(ServiceRouterProxyPlugins, DebugAndLogDumpRequestsReachTheRouter) {
  ConnectedProxy c;
  std::vector<std::string> got;
  c.router.reactions["DebugPlugin"] = [&](LoopbackRouter &r, STPReceivedMessage *m, STPMessage *) {
    got.push_back("DebugPlugin " + r.readString(m, "plugin_name") + " " + std::to_string(r.readBool(m, "do_debug")));
  };
  c.router.reactions["DumpPluginLog"] = [&](LoopbackRouter &r, STPReceivedMessage *m, STPMessage *) {
    got.push_back("DumpPluginLog " + std::to_string(r.readInt(m, "plugin_id")) + " " + r.readString(m, "reason"));
  };
  EXPECT_TRUE(c.proxy->debugPlugin("echo_plugin", true));
  EXPECT_TRUE(c.proxy->dumpPluginLog(9, "why", false, nullptr, nullptr, 0));
  // Both calls can return true before the router has handled anything, so the messages are pumped
  // until both handlers have run.
  ASSERT_TRUE(c.pumpUntil([&] { return got.size() == 2; }));
  // The comparison covers order as well as content: the messages arrive in the order of the calls.
  EXPECT_EQ(got, (std::vector<std::string>{"DebugPlugin echo_plugin 1", "DumpPluginLog 9 why"}));
}

}  // namespace
