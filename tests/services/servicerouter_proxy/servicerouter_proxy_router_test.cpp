// Service-router proxy against the test router process over loopback: the
// handshake's messages in order with their contents, shutdown, the router's
// failure modes (each wait with a time limit), the zone file, and logs
// forwarded to the router.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "router/router_process.h"
#include "services/servicerouter_proxy/proxy_test_access.h"
#include "services/servicerouter_proxy/proxy_test_support.h"
#include "services/servicerouter_proxy/service_factory.h"
#include "services/servicerouter_proxy/servicerouter_file.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "services/servicerouter_proxy/servicerouter_proxy_helpers.h"
#include "shared/gen_progdir.h"
#include "shared/gen_string.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_time.h"
#include "shared/stp_transport/stp_log.h"
#include "shared/stp_transport/stp_transport.h"
#include "support/message_capture.h"
#include "support/stderr_capture.h"
#include "support/test_support.h"

using proxytest::CapturingLog;
using proxytest::EmptyFactoryList;
using proxytest::FreshGlobalProxy;
using proxytest::ProxyRetryHandler;
using proxytest::pumpUntil;
using proxytest::uniqueZone;
using testrouter::RouterProcess;
using testsupport::FdCapture;
using testsupport::MessageCapture;

namespace {

using Access = ServiceRouterProxyTestAccess;

// Every wait of these tests ends within this many milliseconds.
constexpr int kWaitMs = 5000;

// A router process in a directory of its own.
struct Router {
  // The start result is checked with EXPECT because an ASSERT returns from its function and cannot
  // be used in a constructor. Each test therefore repeats the check as ASSERT_TRUE(router.ok)
  // before it uses the port. The arguments go to the router process as they are, for example
  // {"--fail", "no-plugin-id"}.
  explicit Router(std::vector<std::string> args = {}) : process(dir.path(), std::move(args)) {
    std::string error;
    ok = process.start(&error);
    EXPECT_TRUE(ok) << error;
  }
  // The lines the router wrote about messages from plugin 1, in order.
  std::vector<std::string> received() const { return process.recordsStartingWith("RECV 1 "); }
  // Takes no time limit, unlike waitForRecord. For a record that may still be on its way, call it
  // repeatedly, as the predicate given to pumpUntil does.
  bool has(const std::string &prefix) const { return !process.recordsStartingWith(prefix).empty(); }

  // Must stay declared before process: members are initialised in declaration order, and process
  // is built from dir.path(). Destruction runs the other way round, so the directory outlives the
  // process that works in it.
  testsupport::TempDir dir;
  RouterProcess process;
  // Stays false unless start() succeeded.
  bool ok = false;
};

// A factory that exists only for its name. No test here needs a service object, so create returns
// null. With registerIt true the handshake finds the factory by itself; with false the test hands
// it to registerFactory.
class NamedFactory : public ServiceFactory {
 public:
  NamedFactory(const char *name, bool registerIt) : ServiceFactory(name, -1, registerIt) {}
  STPSpecClass *create(STPTransport *, int32_t, int32_t) override { return nullptr; }
};

// Adds the quotes and nothing else: quotes or backslashes inside the text are not escaped.
std::string quoted(const std::string &text) { return "\"" + text + "\""; }

// The handshake's messages as the router received them, ended by the
// disconnect request that shutdown writes out (queued messages go first).
std::vector<std::string> handshakeSeenByRouter(ServiceRouter_Proxy *proxy, Router &router) {
  // This ends the connection, so a test can call the helper once, after its checks on the live
  // proxy. The reference stays with the caller, who still has to call release().
  proxy->shutdown(nullptr);
  // The router is another process and records messages in its own time. Once the disconnect
  // request is recorded, everything sent before it on the same connection is recorded too, so the
  // list read next is complete.
  EXPECT_FALSE(router.process.waitForRecord("RECV 1 RequestServiceRouterDisconnect", kWaitMs).empty());
  std::vector<std::string> lines = router.received();
  EXPECT_FALSE(lines.empty());
  if (!lines.empty()) {
    // rfind(text, 0) can match only at position 0, so comparing the result with 0 is a "starts
    // with" test. The rest of the line, which these tests do not fix, is left open.
    EXPECT_EQ(lines.front().rfind("RECV 1 CTL_MID_NEGOTIATE", 0), 0u) << lines.front();
    EXPECT_EQ(lines.back().rfind("RECV 1 RequestServiceRouterDisconnect", 0), 0u) << lines.back();
    // The negotiation and the disconnect request frame every handshake. With both taken off, a
    // test compares only what depends on its own settings.
    lines.erase(lines.begin());
    lines.pop_back();
  }
  return lines;
}

// One combination of persistence, launch by a router and start cookie, with the messages it must
// produce. The first connection to a fresh router is expected to get plugin id 1, hence the "RECV
// 1" in the lines.
struct HandshakeCase {
  const char *name;
  bool persistent;
  bool launchedByRouter;
  // The cookie is set on the proxy only when it differs from -1; otherwise the proxy's cookie
  // fields stay as constructed.
  int32_t cookie;  // -1: none
  // The expected lines between the negotiation and the disconnect request;
  // "$CWD" stands for the current directory.
  std::vector<std::string> lines;
};

class ServiceRouterProxyHandshake : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(ServiceRouterProxyHandshake, MessagesArriveInOrderWithTheirContents) {
  const HandshakeCase &c = GetParam();
  // Declared before the factory, so that the factory registers itself on the emptied list and its
  // name is the only one announced.
  EmptyFactoryList empty;
  NamedFactory factory("proxytest_svc", true);
  Router router;
  ASSERT_TRUE(router.ok);
  auto *proxy = new ServiceRouter_Proxy();
  // The fields are set before connecting because the handshake runs inside the connect call. The
  // port matters to the launched cases, where connectOrLaunch gets no address as an argument.
  Access::launchedByRouter(*proxy) = c.launchedByRouter;
  Access::routerPort(*proxy) = router.process.port();
  Access::persistent(*proxy) = c.persistent;
  if (c.cookie != -1) {
    Access::hasClientStartCookie(*proxy) = true;
    Access::clientStartCookie(*proxy) = c.cookie;
  }
  ProxyRetryHandler rt(proxy, kWaitMs);
  MessageCapture messages;
  // A launched plugin goes to the launching router; the others are given
  // its location.
  const bool connected = c.launchedByRouter
                             ? proxy->connectOrLaunch(&rt)
                             : proxy->connectToRouter(c.persistent, "127.0.0.1", router.process.port(), &rt);
  ASSERT_TRUE(connected);
  EXPECT_TRUE(messages.messages().empty());
  EXPECT_TRUE(proxy->isConnected());
  // The id is assigned by the router. A fresh router serves each case, so the first connection
  // gets 1; a second one on the same router would get 2, as the still-alive report below shows.
  EXPECT_EQ(proxy->getPluginId(), 1);
  EXPECT_TRUE(proxy->isConnectionOk());
  EXPECT_TRUE(proxy->hasLiveTransport());
  EXPECT_EQ(proxy->getLocalRN(), 2);
  EXPECT_EQ(proxy->getRemoteRN(), 1);

  std::vector<std::string> expected;
  // The line is taken by value because the case is const and its text must be changed. The 4 is
  // the length of "$CWD": in a directory /tmp/x the expected line becomes working_dir:"/tmp/x".
  for (std::string line : c.lines) {
    const size_t at = line.find("$CWD");
    if (at != std::string::npos) line.replace(at, 4, gen_getcwd());
    expected.push_back(line);
  }
  // The whole vectors are compared, so a missing, extra or misplaced message fails the case as
  // much as a wrong value does.
  EXPECT_EQ(handshakeSeenByRouter(proxy, router), expected);
  proxy->release();
  // The router notes the end of the connection separately from the disconnect request, and may do
  // so later, so this record needs its own wait.
  EXPECT_FALSE(router.process.waitForRecord("CLOSE 1", kWaitMs).empty());
}

// The router's notation: counts are in hexadecimal, and each list element is followed by a comma
// and a space, the last one included. A single name therefore ends in ", }".
const char *const kRegister = "RECV 1 RegisterServiceList: name_list:{count:0x1 data:\"proxytest_svc\", }";
// The directory is known only when the test runs, so the constant carries a mark that the test
// body replaces.
const char *const kWorkingDir = "RECV 1 SetWorkingDir: working_dir:\"$CWD\"";

// The cases show which setting causes which message. A cookie brings the StartPluginEvent first,
// with or without a launch (42 is written 0x2a). The working directory is left out only for a
// launch without a cookie. PersistentService comes last, and only when the plugin is not
// persistent.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceRouterProxyHandshake,
    ::testing::Values(
        // Persistent: nothing about persistence is sent.
        HandshakeCase{"Persistent", true, false, -1, {kWorkingDir, kRegister}},
        HandshakeCase{"NotPersistent",
                      false,
                      false,
                      -1,
                      {kWorkingDir, kRegister, "RECV 1 PersistentService: persistent:0x0"}},
        // Launched by a router without a cookie: it already knows where the
        // plugin runs.
        HandshakeCase{"LaunchedWithoutCookie", true, true, -1, {kRegister}},
        HandshakeCase{"LaunchedWithCookie",
                      false,
                      true,
                      0x2a,
                      {"RECV 1 StartPluginEvent: cookie:0x2a, success:0x1, error_message:\"\"", kWorkingDir, kRegister,
                       "RECV 1 PersistentService: persistent:0x0"}},
        HandshakeCase{"CookieWithoutLaunch",
                      true,
                      false,
                      7,
                      {"RECV 1 StartPluginEvent: cookie:0x7, success:0x1, error_message:\"\"", kWorkingDir,
                       kRegister}}),
    [](const ::testing::TestParamInfo<HandshakeCase> &info) { return std::string(info.param.name); });

// Two factories register themselves and a third is given to the proxy before it has a connection.
// The handshake must merge both sources into one message, self-registered names first, and must
// leave the factories in that same order on the list of those awaiting an answer.
TEST(ServiceRouterProxyHandshakeServices, ListFactoriesFirstThenPendingOnes) {
  EmptyFactoryList empty;
  NamedFactory first("proxytest_a", true);
  NamedFactory second("proxytest_b", true);
  Router router;
  ASSERT_TRUE(router.ok);
  auto *proxy = new ServiceRouter_Proxy();
  // Not self-registered, so its name can reach the router only through registerFactory. Without a
  // connection that call still succeeds and keeps the factory pending until the handshake.
  NamedFactory pending("proxytest_c", false);
  ASSERT_TRUE(proxy->registerFactory(&pending, nullptr));
  ProxyRetryHandler rt(proxy, kWaitMs);
  ASSERT_TRUE(proxy->connectToRouter(true, "127.0.0.1", router.process.port(), &rt));
  // The handshake emptied the pending list by moving its entry to the awaiting list, so that it is
  // not announced a second time.
  EXPECT_EQ(Access::pendingFactories(*proxy).count, 0);
  std::vector<ServiceFactory *> awaiting;
  for (auto *n = Access::factoriesAwaitingRN(*proxy).head; n; n = n->next) awaiting.push_back(n->value);
  // Compares pointers, not names: the list must hold these very objects, which therefore have to
  // live as long as the proxy uses them.
  EXPECT_EQ(awaiting, (std::vector<ServiceFactory *>{&first, &second, &pending}));
  const std::vector<std::string> lines = handshakeSeenByRouter(proxy, router);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       std::string("RECV 1 SetWorkingDir: working_dir:") + quoted(gen_getcwd()),
                       "RECV 1 RegisterServiceList: name_list:{count:0x3 data:\"proxytest_a\", \"proxytest_b\", "
                       "\"proxytest_c\", }"}));
  proxy->release();
}

// With nothing to announce, the RegisterServiceList message is left out altogether instead of
// being sent with a count of 0.
TEST(ServiceRouterProxyHandshakeServices, NoFactoriesNoList) {
  EmptyFactoryList empty;
  Router router;
  ASSERT_TRUE(router.ok);
  auto *proxy = new ServiceRouter_Proxy();
  ProxyRetryHandler rt(proxy, kWaitMs);
  ASSERT_TRUE(proxy->connectToRouter(true, "127.0.0.1", router.process.port(), &rt));
  EXPECT_EQ(handshakeSeenByRouter(proxy, router),
            std::vector<std::string>{std::string("RECV 1 SetWorkingDir: working_dir:") + quoted(gen_getcwd())});
  proxy->release();
}

// Once connected, a factory skips the pending list: it goes straight to those awaiting an answer,
// and its name travels in a message of its own.
TEST(ServiceRouterProxyHandshakeServices, RegisteringWhenConnectedSendsAtOnce) {
  EmptyFactoryList empty;
  Router router;
  ASSERT_TRUE(router.ok);
  auto *proxy = new ServiceRouter_Proxy();
  ProxyRetryHandler rt(proxy, kWaitMs);
  ASSERT_TRUE(proxy->connectToRouter(true, "127.0.0.1", router.process.port(), &rt));
  // Created after the handshake, so the handshake could not have announced it. It goes out of
  // scope only after proxy->release() at the end of the test.
  NamedFactory late("proxytest_late", false);
  EXPECT_TRUE(proxy->registerFactory(&late, nullptr));
  EXPECT_EQ(Access::pendingFactories(*proxy).count, 0);
  ASSERT_EQ(Access::factoriesAwaitingRN(*proxy).count, 1);
  // The proxy has to be kept running for the message to leave, so the test pumps it while it looks
  // at the router's records.
  EXPECT_TRUE(pumpUntil(proxy, [&] { return router.has("RECV 1 RegisterServiceList"); }, kWaitMs));
  // Comparing the full list, not just one entry, shows that the late factory was announced exactly
  // once.
  EXPECT_EQ(router.process.recordsStartingWith("RECV 1 RegisterServiceList"),
            std::vector<std::string>{"RECV 1 RegisterServiceList: name_list:{count:0x1 data:\"proxytest_late\", }"});
  proxy->release();
}

// Checks where the optional messages go: environment variables before the working directory, the
// debug request after it, and persistence at the end. No factory exists, so no service list
// appears between them.
TEST(ServiceRouterProxyHandshakeDebug, DebugRequestAndEnvironmentGoWithTheHandshake) {
  // The switch DelaySvcRouterEnvVarPassing is on by default.
  EmptyFactoryList empty;
  Router router;
  ASSERT_TRUE(router.ok);
  auto *proxy = new ServiceRouter_Proxy();
  // ZVAR is inserted before AVAR on purpose. The router must see AVAR first, so the order sent is
  // that of the names, not of insertion.
  Access::pendingEnvironment(*proxy)[RcString("ZVAR")] = RcString("z");
  Access::pendingEnvironment(*proxy)[RcString("AVAR")] = RcString("a");
  Access::debugPluginName(*proxy) = gen_strdup("other");
  // Asking to stop debugging is sent as do_debug:0x0 in the same DebugPlugin message.
  Access::stopDebug(*proxy) = true;
  Access::debugFormatCount(*proxy) = 2;
  // The array's length must agree with debugFormatCount. The second entry is an empty string,
  // which has to arrive as "" and keep its place; the debugger fields, which are not set here,
  // arrive as (null).
  Access::debugFormat(*proxy) = static_cast<char **>(gen_calloc(2, sizeof(char *)));
  Access::debugFormat(*proxy)[0] = gen_strdup("x");
  Access::debugFormat(*proxy)[1] = gen_strdup("");
  ProxyRetryHandler rt(proxy, kWaitMs);
  ASSERT_TRUE(proxy->connectToRouter(false, "127.0.0.1", router.process.port(), &rt));
  EXPECT_EQ(handshakeSeenByRouter(proxy, router),
            (std::vector<std::string>{
                "RECV 1 SetEnvironmentVariable: variable:\"AVAR\", value:\"a\"",
                "RECV 1 SetEnvironmentVariable: variable:\"ZVAR\", value:\"z\"",
                std::string("RECV 1 SetWorkingDir: working_dir:") + quoted(gen_getcwd()),
                "RECV 1 DebugPlugin: plugin_name:\"other\", do_debug:0x0, debugger:(null), debugger_opts:(null), "
                "debug_format:{count:0x2 data:\"x\", \"\", }",
                "RECV 1 PersistentService: persistent:0x0"}));
  // The held-back variables stay held.
  EXPECT_EQ(Access::pendingEnvironment(*proxy).size(), 2u);
  proxy->release();
}

// Takes the global proxy through its whole life as a program would: creation, start-up from the
// command line, then shutdown, after which getGlobal() returns null.
TEST(ServiceRouterProxyShutdownGlobal, SendsTheDisconnectAndTheRouterSeesTheEnd) {
  FreshGlobalProxy fresh;
  EmptyFactoryList empty;
  Router router;
  ASSERT_TRUE(router.ok);
  ServiceRouter_Proxy *proxy = ServiceRouter_Proxy::createGlobal();
  ProxyRetryHandler rt(proxy, kWaitMs);
  std::string port = std::to_string(router.process.port());
  std::vector<std::string> words = {"prog", "-connect_servicerouter", port, "rest"};
  // The pointers lead into the strings of words, so words must stay unchanged while argv is in
  // use. The closing null is not counted: argv has five entries and argc is 4.
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int argc = 4;
  // A connect option: start-up connects although autoConnect is off.
  ASSERT_TRUE(ServiceRouter_Proxy::startupGlobal(true, &argc, argv.data(), "prog", false, &rt, false, true));
  // Start-up removes the option and its port from the command line: {prog, -connect_servicerouter,
  // port, rest} becomes {prog, rest}, so argc drops from 4 to 2 and "rest" moves to index 1.
  EXPECT_EQ(argc, 2);
  EXPECT_STREQ(argv[1], "rest");
  // The option alone marks the proxy as launched by a router; the test sets no such field itself.
  EXPECT_TRUE(proxy->isLaunchedByRouter());
  EXPECT_TRUE(proxy->isConnected());
  ServiceRouter_Proxy::shutdownGlobal(false);
  EXPECT_EQ(ServiceRouter_Proxy::getGlobal(), nullptr);
  EXPECT_FALSE(router.process.waitForRecord("RECV 1 RequestServiceRouterDisconnect", kWaitMs).empty());
  EXPECT_FALSE(router.process.waitForRecord("CLOSE 1", kWaitMs).empty());
}

// Being launched by a router outweighs a request for a private or new one. The conflict is
// reported in one warning and the connection still succeeds.
TEST(ServiceRouterProxyConnectOrLaunchLaunched, PrivateRouterAskedForStillConnectsToTheLauncher) {
  EmptyFactoryList empty;
  Router router;
  ASSERT_TRUE(router.ok);
  auto *proxy = new ServiceRouter_Proxy();
  Access::launchedByRouter(*proxy) = true;
  Access::privateRouter(*proxy) = true;
  Access::newRouter(*proxy) = true;
  Access::routerPort(*proxy) = router.process.port();
  // A host given with the options is not where the launcher is reached.
  Access::routerHost(*proxy) = gen_strdup("0.0.0.1");
  ProxyRetryHandler rt(proxy, kWaitMs);
  MessageCapture messages;
  ASSERT_TRUE(proxy->connectOrLaunch(&rt));
  EXPECT_EQ(messages.take(), std::vector<std::string>{
                                 "W:Incompatible options specified, defaulting to connecting to launching "
                                 "ServiceRouter.\n"});
  EXPECT_EQ(proxy->getPluginId(), 1);
  // Taken from the router's own records, this shows that the connection reached the launcher and
  // not some other router.
  EXPECT_FALSE(router.process.waitForRecord("ACCEPT 1", kWaitMs).empty());
  proxy->shutdown(nullptr);
  proxy->release();
}

struct AttachCase {
  const char *name;
  std::vector<std::string> routerArgs;
  bool ok;
};

class ServiceRouterProxyAttach : public ::testing::TestWithParam<AttachCase> {};

// The caller supplies a transport that is already connected, and the proxy only attaches to it and
// runs the handshake. The transport, its listener and both RN values are in place even when the
// handshake fails, so those checks stand outside the branch on c.ok.
TEST_P(ServiceRouterProxyAttach, HandshakeOverAConnectedTransport) {
  const AttachCase &c = GetParam();
  EmptyFactoryList empty;
  Router router(c.routerArgs);
  ASSERT_TRUE(router.ok);
  auto *transport = new STPTransport();
  STPTransportError error = {"", STP_ERROR_NONE};
  transport->connect("127.0.0.1", router.process.port(), &error);
  // Establishes that the connection itself worked, so a later failure can only come from attaching
  // or from the handshake.
  ASSERT_EQ(error.code, STP_ERROR_NONE) << error.message;
  auto *proxy = new ServiceRouter_Proxy();
  // Shorter than kWaitMs because the closing router may use up the whole limit.
  ProxyRetryHandler rt(proxy, 800);
  MessageCapture messages;
  EXPECT_EQ(proxy->attachRouterTransport(true, transport, &rt), c.ok);
  transport->release();  // the proxy holds its own references
  // After the release above, the pointer is used only for this comparison; the proxy's references
  // keep the object alive.
  EXPECT_EQ(proxy->getTransport(), transport);
  EXPECT_NE(Access::routerListener(*proxy), nullptr);
  EXPECT_EQ(proxy->getLocalRN(), 2);
  EXPECT_EQ(proxy->getRemoteRN(), 1);
  const std::vector<std::string> warnings = messages.texts(4);
  if (c.ok) {
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(proxy->getPluginId(), 1);
  } else {
    ASSERT_FALSE(warnings.empty());
    // This path's text begins with "Warning: ", while connectToRouter reports the same failure
    // without that word. The two texts are not interchangeable.
    EXPECT_EQ(warnings.back(), "Warning: Unable to initialize service router.\n");
  }
  proxy->shutdown(nullptr);
  proxy->release();
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceRouterProxyAttach,
                         ::testing::Values(AttachCase{"Answering", {}, true},
                                           AttachCase{"ClosingRouter", {"--fail", "close-after-accept"}, false}),
                         [](const ::testing::TestParamInfo<AttachCase> &info) { return std::string(info.param.name); });

TEST(ServiceRouterProxyShutdownRouter, AsksTheRouterToShutDown) {
  EmptyFactoryList empty;
  Router router;
  ASSERT_TRUE(router.ok);
  auto *proxy = new ServiceRouter_Proxy();
  ProxyRetryHandler rt(proxy, kWaitMs);
  ASSERT_TRUE(proxy->connectToRouter(true, "127.0.0.1", router.process.port(), &rt));
  // No pumpUntil stands between this call and the wait below, so the request has to leave without
  // further help from the test.
  EXPECT_TRUE(proxy->shutdownRouter("bye"));
  EXPECT_FALSE(router.process.waitForRecord("RECV 1 ShutdownNow: shutdown_message:\"bye\"", kWaitMs).empty());
  proxy->shutdown(nullptr);
  proxy->release();
}

// The router's failure modes: their warnings, false, and no wait
// beyond the retry handler's limit.
struct FailureCase {
  const char *name;
  std::vector<std::string> routerArgs;
  bool negotiated;  // the router negotiates (and then stays silent)
};

class ServiceRouterProxyRouterFailure : public ::testing::TestWithParam<FailureCase> {};

// The result is false in every mode, but the state left behind differs. A router that fails before
// negotiating leaves two warnings and an unconnected proxy; one that goes silent afterwards leaves
// one warning and a proxy that counts as connected but has no plugin id.
TEST_P(ServiceRouterProxyRouterFailure, ReportedWithoutHanging) {
  const FailureCase &c = GetParam();
  EmptyFactoryList empty;
  Router router(c.routerArgs);
  ASSERT_TRUE(router.ok);
  auto *proxy = new ServiceRouter_Proxy();
  constexpr int kLimitMs = 600;
  ProxyRetryHandler rt(proxy, kLimitMs);
  MessageCapture messages;
  const int64_t begin = ut_tick_ms();
  EXPECT_FALSE(proxy->connectToRouter(true, "127.0.0.1", router.process.port(), &rt));
  // The bound is 4 * 600 + 2000 = 4400 ms: room for several waits in a row and a slow machine, yet
  // low enough to catch a wait that ignores the handler's limit.
  EXPECT_LT(ut_tick_diff(ut_tick_ms(), begin), 4 * kLimitMs + 2000);
  const std::vector<std::string> warnings = messages.texts(4);
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings.back(), "Unable to initialize service router.\n");
  if (c.negotiated) {
    // The plugin id never came: the wait ends quietly.
    EXPECT_EQ(warnings.size(), 1u);
    // isConnected() follows the negotiation, not the whole handshake, so it can be true although
    // connectToRouter returned false. A caller must not take it as proof that a plugin id exists;
    // -1 means none has come.
    EXPECT_TRUE(proxy->isConnected());
    EXPECT_EQ(proxy->getPluginId(), -1);
  } else {
    ASSERT_EQ(warnings.size(), 2u);
    const std::string head = "Negotiation with ServiceRouter failed during initialization: ";
    EXPECT_EQ(warnings[0].rfind(head, 0), 0u) << warnings[0];
    // Two characters are the closing ".\n", so a longer text means that some reason stands between
    // the head and the full stop. Its wording is left open.
    EXPECT_GT(warnings[0].size(), head.size() + 2) << warnings[0];
    EXPECT_EQ(warnings[0].substr(warnings[0].size() - 2), ".\n");
    EXPECT_FALSE(proxy->isConnected());
  }
  // A failed handshake keeps the transport it got.
  EXPECT_NE(proxy->getTransport(), nullptr);
  proxy->shutdown(nullptr);
  proxy->release();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ServiceRouterProxyRouterFailure,
    ::testing::Values(FailureCase{"CloseAfterAccept", {"--fail", "close-after-accept"}, false},
                      FailureCase{"NeverNegotiate", {"--fail", "never-negotiate"}, false},
                      FailureCase{"NoPluginId", {"--fail", "no-plugin-id"}, true}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

// A clock that moves 40 s each time it is read.
int32_t g_fastTick = 0;
// Two successive readings are 40000 ms apart, more than the 30000 ms limit under test, so the wait
// runs out after very few readings. The value is an int32_t and would overflow after about 53,000
// calls, which is one reason to start again from 0 before use.
int32_t fastTick() { return g_fastTick += 40000; }

// Connects and negotiates in separate steps, because connectToRouter would include the wait for
// the plugin id. That leaves waitForPluginId to be called alone, with null for the retry handler.
TEST(ServiceRouterProxyRouterFailureLater, WaitWithoutRetryHandlerIsBounded) {
  EmptyFactoryList empty;
  Router router({"--fail", "no-plugin-id"});
  ASSERT_TRUE(router.ok);
  auto *proxy = new ServiceRouter_Proxy();
  ASSERT_TRUE(proxy->connectToHost("127.0.0.1", router.process.port(), 0));
  ProxyRetryHandler rt(proxy, kWaitMs);
  STPTransportError error = {"", STP_ERROR_NONE};
  proxy->negotiate(&rt, &error);
  ASSERT_TRUE(proxy->isNegotiated()) << error.message;
  // The proxy's own handler has no limit; a router that never tells the
  // plugin id must still not hold the process for ever. The limit is read
  // from the replaceable clock.
  MessageCapture messages;
  g_fastTick = 0;
  // The replaced clock is global to the process. It is installed just before the call and reset
  // just after it, ahead of the checks, so that nothing else runs on the fast clock.
  plat_clock_table()->tick_ms = fastTick;
  const bool got = proxy->waitForPluginId(nullptr);
  plat_clock_reset();
  EXPECT_FALSE(got);
  EXPECT_EQ(messages.take(),
            std::vector<std::string>{"W:ServiceRouter_Proxy: no plugin id from the service router within 30000 ms; "
                                     "giving up the wait.\n"});
  proxy->release();
}

// Separates the two meanings of "connected": after the router drops the line, isConnectionOk() and
// hasLiveTransport() turn false, while isConnected() stays true.
TEST(ServiceRouterProxyRouterFailureLater, DeadRouterShowsInTheState) {
  EmptyFactoryList empty;
  Router router({"--drop-on", "RequestLocation"});
  ASSERT_TRUE(router.ok);
  auto *proxy = new ServiceRouter_Proxy();
  ProxyRetryHandler rt(proxy, kWaitMs);
  ASSERT_TRUE(proxy->connectToRouter(true, "127.0.0.1", router.process.port(), &rt));
  ASSERT_TRUE(proxy->isConnectionOk());
  // The router drops the connection while the location is awaited: the
  // wait ends with the transport, well before its limit.
  const char *host = nullptr;
  int32_t port = 0;
  ProxyRetryHandler longWait(proxy, 60000);
  const int64_t begin = ut_tick_ms();
  EXPECT_FALSE(proxy->getRouterLocation(&host, &port, &longWait));
  // The handler would allow 60000 ms. Ending within 20000 ms shows that the loss of the transport
  // ended the wait, not the time limit.
  EXPECT_LT(ut_tick_diff(ut_tick_ms(), begin), 20000);
  EXPECT_FALSE(proxy->isConnectionOk());
  EXPECT_FALSE(proxy->hasLiveTransport());
  EXPECT_TRUE(proxy->isConnected());
  // Connected once is connected: nothing reconnects.
  EXPECT_TRUE(proxy->ensureConnected(&rt));
  EXPECT_EQ(proxy->getRouterTransport(), proxy->getTransport());
  // Only the first connection was ever accepted, which confirms from the router's side that
  // ensureConnected did not open another one.
  EXPECT_EQ(router.process.recordsStartingWith("ACCEPT").size(), 1u);
  // Nothing is sent on the dead connection, and nothing hangs.
  proxy->shutdown(nullptr);
  proxy->release();
}

// The zone file of a unique zone, announced by the router.
struct ZoneFile {
  // Works out the path in two steps, zone to name and name to file, before any router exists, so
  // that it can be passed on the router's command line. If no file name results, path stays empty.
  ZoneFile() : zone(uniqueZone()) {
    char *name = zoneNameToFileName(zone.c_str(), "prog", nullptr, 1);
    char *file = serviceRouterFileName(name);
    path = file ? file : "";
    gen_free(name);
    gen_free(file);
  }
  // Runs also when an ASSERT leaves the test early. The tests declare the ZoneFile before the
  // Router, so the router is gone by the time its files are removed.
  ~ZoneFile() { removeServiceRouterFiles(zone.c_str(), "prog", nullptr); }
  std::string zone;
  std::string path;
};

TEST(ServiceRouterProxyZoneFile, ConnectsToTheAnnouncedRouter) {
  EmptyFactoryList empty;
  ZoneFile zf;
  ASSERT_FALSE(zf.path.empty());
  Router router({"--rendezvous-file", zf.path});
  ASSERT_TRUE(router.ok);
  auto *proxy = new ServiceRouter_Proxy();
  // The proxy gets only the zone, neither host nor port, so the announced file is its one way to
  // find this router.
  Access::zone(*proxy) = gen_strdup(zf.zone.c_str());
  Access::startupName(*proxy) = gen_strdup("prog");
  ProxyRetryHandler rt(proxy, kWaitMs);
  MessageCapture messages;
  ASSERT_TRUE(proxy->connectOrLaunch(&rt));
  EXPECT_TRUE(messages.messages().empty());
  EXPECT_EQ(proxy->getPluginId(), 1);
  // The lock was given back.
  ServiceRouterFileLocks locks{};
  EXPECT_TRUE(lockServiceRouterFiles(&locks, zf.zone.c_str(), "prog", nullptr));
  EXPECT_TRUE(unlockServiceRouterFiles(&locks));
  proxy->shutdown(nullptr);
  proxy->release();
}

TEST(ServiceRouterProxyZoneFile, FileOthersCouldWriteIsRefused) {
  EmptyFactoryList empty;
  ZoneFile zf;
  Router router({"--rendezvous-file", zf.path});
  ASSERT_TRUE(router.ok);
  // The router has already written the file when its start returns, so the mode can be changed
  // here. 0666 lets group and others write, and that alone must make the proxy disregard a file
  // whose contents are correct.
  ASSERT_EQ(chmod(zf.path.c_str(), 0666), 0);
  auto *proxy = new ServiceRouter_Proxy();
  Access::zone(*proxy) = gen_strdup(zf.zone.c_str());
  Access::startupName(*proxy) = gen_strdup("prog");
  ProxyRetryHandler rt(proxy, kWaitMs);
  MessageCapture messages;
  EXPECT_FALSE(proxy->connectOrLaunch(&rt));
  // No live router counts: a launch is tried, and refused.
  const std::vector<std::string> all = messages.take();
  // Only the last two messages are fixed; others may come before them. The size check guards the
  // indexing below.
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[all.size() - 2], "E:A non-IDE application attempts to launch svc_router");
  EXPECT_EQ(all.back(), "W:Unable to launch service router.\n");
  EXPECT_EQ(proxy->getTransport(), nullptr);
  // The router is running and reachable, so the absence of any accepted connection shows that the
  // file's contents were not used.
  EXPECT_FALSE(router.has("ACCEPT"));
  proxy->release();
}

// The file leads to a router that accepts and then closes. The four messages trace the path:
// failed negotiation, decision to start another router, refused launch, overall failure. The last
// text differs from the one given when no usable router was found at all.
TEST(ServiceRouterProxyZoneFile, RouterThatFailsTheHandshakeLeadsToALaunchAttempt) {
  EmptyFactoryList empty;
  ZoneFile zf;
  Router router({"--rendezvous-file", zf.path, "--fail", "close-after-accept"});
  ASSERT_TRUE(router.ok);
  auto *proxy = new ServiceRouter_Proxy();
  Access::zone(*proxy) = gen_strdup(zf.zone.c_str());
  Access::startupName(*proxy) = gen_strdup("prog");
  ProxyRetryHandler rt(proxy, 800);
  MessageCapture messages;
  EXPECT_FALSE(proxy->connectOrLaunch(&rt));
  std::vector<std::string> all = messages.take();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].rfind("W:Negotiation with ServiceRouter failed during initialization: ", 0), 0u) << all[0];
  EXPECT_EQ(all[1], "W:Unable to connect to existing service router, attempting to start our own...\n");
  EXPECT_EQ(all[2], "E:A non-IDE application attempts to launch svc_router");
  EXPECT_EQ(all[3], "W:Unable to launch new servicerouter.\n");
  // The stale zone file was removed under the lock, and the lock given back.
  struct stat st;
  // A result other than 0 means that the path no longer exists, so a later start will not be led
  // to the same failing router.
  EXPECT_NE(stat(zf.path.c_str(), &st), 0);
  ServiceRouterFileLocks locks{};
  EXPECT_TRUE(lockServiceRouterFiles(&locks, zf.zone.c_str(), "prog", nullptr));
  EXPECT_TRUE(unlockServiceRouterFiles(&locks));
  proxy->release();
}

// The same failing router as in the previous test, but with launching switched off. The proxy
// stops after the failed handshake: two warnings, and no message about starting a router.
TEST(ServiceRouterProxyZoneFile, WithoutLaunchingAConnectFailureEndsQuietly) {
  EmptyFactoryList empty;
  ZoneFile zf;
  Router router({"--rendezvous-file", zf.path, "--fail", "close-after-accept"});
  ASSERT_TRUE(router.ok);
  auto *proxy = new ServiceRouter_Proxy();
  Access::zone(*proxy) = gen_strdup(zf.zone.c_str());
  Access::allowLaunch(*proxy) = false;
  ProxyRetryHandler rt(proxy, 800);
  MessageCapture messages;
  EXPECT_FALSE(proxy->connectOrLaunch(&rt));
  const std::vector<std::string> all = messages.take();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].rfind("W:Negotiation with ServiceRouter failed during initialization: ", 0), 0u) << all[0];
  EXPECT_EQ(all[1], "W:Unable to initialize service router.\n");
  proxy->release();
}

// Forwarding a log record means sending a message, and sending can itself be logged. The test
// makes sure that this circle is broken: each record arrives once, and the messages that carry
// records produce no further ones.
TEST(ServiceRouterProxyForwardedLog, EachRecordArrivesOnceWithoutRecursion) {
  EmptyFactoryList empty;
  Router router;
  ASSERT_TRUE(router.ok);
  auto *proxy = new ServiceRouter_Proxy();
  // A log before the handshake becomes the router connection's log too, so
  // the forwarding log that replaces it sees the connection's own SEND
  // records, among them those of its LogMessageEvents.
  proxy->setLog(new CapturingLog());
  ProxyRetryHandler rt(proxy, kWaitMs);
  ASSERT_TRUE(proxy->connectToRouter(true, "127.0.0.1", router.process.port(), &rt));
  auto *forwarding = new ForwardingSTPLog(proxy);
  proxy->setLog(forwarding);
  EXPECT_EQ(proxy->getSendLog(), forwarding);
  // A record is everything between logStart and logEnd, so these are two records and must arrive
  // as two events.
  for (const char *text : {"first record\n", "second record\n"}) {
    forwarding->logStart(proxy);
    forwarding->append(text);
    forwarding->logEnd(proxy);
  }
  proxy->shutdown(nullptr);
  // Shutdown writes the queued messages before the disconnect request. Once that request is
  // recorded, all forwarded events are in, and the counts below are final.
  ASSERT_FALSE(router.process.waitForRecord("RECV 1 RequestServiceRouterDisconnect", kWaitMs).empty());
  const std::vector<std::string> events = router.process.recordsStartingWith("RECV 1 LogMessageEvent");
  int first = 0, second = 0, aboutEvents = 0;
  for (const std::string &line : events) {
    if (line.find("first record") != std::string::npos) ++first;
    if (line.find("second record") != std::string::npos) ++second;
    // The first and last positions differ only if the name occurs twice: once as the message's own
    // name at position 7, after "RECV 1 ", and again inside the forwarded text. Such a line would
    // be a record about sending an event.
    if (line.find("LogMessageEvent") != line.rfind("LogMessageEvent")) ++aboutEvents;
  }
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  // No record of a LogMessageEvent's own sending was forwarded.
  EXPECT_EQ(aboutEvents, 0);
  proxy->release();
}

// The report on a router process that does not exit, run as the wait for
// it would run it: with the router's process handle and its name.
struct StillAliveCase {
  const char *name;
  bool knownLocation;  // the global proxy learnt the router's location
  bool destroying;     // ... and is being destroyed
  // Used only when knownLocation is true; otherwise it may be null.
  const char *cachedHost;
  std::string expected;  // standard error
  std::vector<std::string> warnings;
};

class ServiceRouterProxyStillAlive : public ::testing::TestWithParam<StillAliveCase> {};

// The report opens a connection of its own to the router and prints the plugins listed there to
// standard error. The cases vary how it learns the address: from the location stored on the global
// proxy, or not at all when none is stored and the proxy is being destroyed.
TEST_P(ServiceRouterProxyStillAlive, ReportsWhatKeepsTheRouterAlive) {
  const StillAliveCase &c = GetParam();
  FreshGlobalProxy fresh;
  EmptyFactoryList empty;
  Router router;
  ASSERT_TRUE(router.ok);
  ServiceRouter_Proxy *proxy = ServiceRouter_Proxy::createGlobal();
  ProxyRetryHandler rt(proxy, kWaitMs);
  ASSERT_TRUE(proxy->connectToRouter(true, "127.0.0.1", router.process.port(), &rt));
  if (c.knownLocation) {
    // Stores the location as if the proxy had learnt it earlier. The port is always the right one;
    // only the host varies, so the unreachable case fails on the host alone.
    Access::routerHost(*proxy) = gen_strdup(c.cachedHost);
    Access::routerPort(*proxy) = router.process.port();
  }
  // A proxy being destroyed has no router connection left to ask on.
  Access::destroying(*proxy) = c.destroying;
  MessageCapture messages;
  FdCapture err;
  ServiceRouter_Proxy::reportRouterStillAlive(router.process.pid(), "svc_router");
  const std::string text = err.text();
  // Set back before the checks and the shutdown, so that the proxy goes through its ordinary
  // shutdown.
  Access::destroying(*proxy) = false;
  EXPECT_EQ(text, c.expected);
  // The failed first connection also warns as every connection does.
  EXPECT_EQ(messages.take(), c.warnings);
  // Nothing was asked on the global proxy's connection while it was being
  // destroyed.
  if (c.destroying) {
    EXPECT_FALSE(router.has("RECV 1 RequestLocation"));
  }
  proxy->shutdown(nullptr);
}

// Plugin 1 is the global proxy's connection and plugin 2 the one the report opened for itself. The
// last line names the report's own id, so that a reader can discount it when looking for what
// holds the router.
const std::string kTwoPlugins =
    "Plugins still connected to svc_router:\n"
    "\tPlugin:  (PID=-1), Persistent: 1, Plugin ID: 1\n"
    "\tPlugin:  (PID=-1), Persistent: 1, Plugin ID: 2\n"
    "I am plugin ID: 2\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceRouterProxyStillAlive,
    ::testing::Values(StillAliveCase{"KnownLocation", true, false, "127.0.0.1", kTwoPlugins, {}},
                      StillAliveCase{"KnownLocationWhileDestroying", true, true, "127.0.0.1", kTwoPlugins, {}},
                      StillAliveCase{"NoLocationWhileDestroying", false, true, nullptr, "", {}},
                      StillAliveCase{"UnreachableHostRetriesOnLoopback", true, false, "0.0.0.1",
                                     "Unable to connect to sr_host 0.0.0.1, trying again with 127.0.0.1.\n" +
                                         kTwoPlugins,
                                     {"W:Unable to connect to specified service router.\n"}}),
    [](const ::testing::TestParamInfo<StillAliveCase> &info) { return std::string(info.param.name); });

// Checks when the report stays silent. It needs both a global proxy and the router's process name;
// only when both are given does a process id that cannot be found produce a line.
TEST(ServiceRouterProxyStillAliveEarly, ProcessThatCannotBeFoundOrOtherName) {
  FreshGlobalProxy fresh;
  {
    // No global proxy: nothing.
    FdCapture err;
    ServiceRouter_Proxy::reportRouterStillAlive(999999, "svc_router");
    EXPECT_EQ(err.text(), "");
  }
  // Comes after the first block, which depends on there being no global proxy. Each block has its
  // own capture, so text from one call cannot show up in the check of another.
  ServiceRouter_Proxy::createGlobal();
  {
    FdCapture err;
    ServiceRouter_Proxy::reportRouterStillAlive(999999, "plugin other");
    EXPECT_EQ(err.text(), "");
  }
  {
    FdCapture err;
    ServiceRouter_Proxy::reportRouterStillAlive(999999, "svc_router");
    EXPECT_EQ(err.text(), "svc_router apparently still exists, but we cannot find its PID.\n");
  }
}

}  // namespace
