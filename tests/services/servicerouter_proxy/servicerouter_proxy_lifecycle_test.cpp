// Service-router proxy life cycle without a router: start-up decisions,
// the ways to a router that end before any connection (options that
// contradict each other, a refused launch, the zone file with nobody in it),
// shutdown, the destructor's report of an abnormal shutdown, logs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "services/servicerouter_proxy/proxy_test_access.h"
#include <signal.h>
#include <sys/wait.h>

#include "services/servicerouter_proxy/direct_connect.h"
#include "services/servicerouter_proxy/service_connection.h"
#include "services/servicerouter_proxy/service_factory.h"
#include "services/servicerouter_proxy/servicerouter_file.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "services/servicerouter_proxy/servicerouter_proxy_helpers.h"
#include "services/servicerouter_proxy/proxy_test_support.h"
#include "shared/gen_progdir.h"
#include "shared/gen_string.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_command.h"
#include "shared/libcxxutil/ut_time.h"
#include "shared/stp_transport/stp_conversation.h"
#include "shared/stp_transport/stp_log.h"
#include "shared/stp_transport/stp_transport.h"
#include "support/message_capture.h"
#include "support/stderr_capture.h"

using proxytest::CapturingLog;
using proxytest::EmptyFactoryList;
using proxytest::FreshGlobalProxy;
using proxytest::uniqueZone;
using testsupport::FdCapture;
using testsupport::MessageCapture;

namespace {

using Access = ServiceRouterProxyTestAccess;

// Severity levels passed to MessageCapture::texts() to pick out messages of one kind. take()
// returns the messages in order instead, with an "E:" or "W:" in front of each text.
constexpr int kError = 3;
constexpr int kWarning = 4;

// Has no newline at its end, unlike the proxy's own message texts in this file. The comparisons
// are exact, so the difference has to stay.
const char *const kLaunchRefused = "A non-IDE application attempts to launch svc_router";

// An argument vector the proxy may edit, kept alive by the object.
struct Argv {
  // The strings are complete before their addresses are taken, because growing the vector later
  // could move them. A copied Argv would still point into the strings of its source, so pass it by
  // reference. {"prog", "file"} gives count 2 and three pointers, the last one null.
  explicit Argv(std::vector<std::string> words) : strings(std::move(words)) {
    for (std::string &s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    count = static_cast<int>(strings.size());
  }
  std::vector<std::string> strings;
  std::vector<char *> pointers;
  // Handed to startupGlobal by address, which may lower it as options are taken out. The strings
  // vector keeps its full length, so count is the number to check afterwards.
  int count;
  char **argv() { return pointers.data(); }
};

// A factory that never makes anything; only its name is announced.
class NamedFactory : public ServiceFactory {
 public:
  // With registerIt true, constructing the object is enough for startupGlobal to find a factory.
  // The test that uses it relies on that and calls no separate registration.
  NamedFactory(const char *name, bool registerIt) : ServiceFactory(name, -1, registerIt) {}
  STPSpecClass *create(STPTransport *, int32_t, int32_t) override { return nullptr; }
};

// The baseline for start-up: with no factory, no auto-connect and no connect option, the answer is
// true although no router was contacted. The word "file" is no proxy option, so the count stays at
// 2.
TEST(ServiceRouterProxyStartup, WithoutFactoriesAutoConnectOrConnectOptionNothingConnects) {
  FreshGlobalProxy fresh;
  EmptyFactoryList empty;
  MessageCapture messages;
  Argv args({"prog", "file"});
  EXPECT_TRUE(ServiceRouter_Proxy::startupGlobal(true, &args.count, args.argv(), "prog", false, nullptr, false, true));
  ServiceRouter_Proxy *proxy = ServiceRouter_Proxy::getGlobal();
  ASSERT_NE(proxy, nullptr);
  EXPECT_TRUE(proxy->isStartupDone());
  EXPECT_FALSE(proxy->getAutoConnect());
  EXPECT_EQ(proxy->getTransport(), nullptr);
  EXPECT_EQ(Access::routerListener(*proxy), nullptr);
  EXPECT_FALSE(proxy->isConnected());
  EXPECT_TRUE(messages.messages().empty());
  EXPECT_STREQ(Access::startupName(*proxy), "prog");
  EXPECT_TRUE(proxy->isPersistent());
  EXPECT_EQ(args.count, 2);
}

// Start-up is done once per global proxy. A later call answers true without reading its arguments,
// so a caller cannot use it to change the settings.
TEST(ServiceRouterProxyStartup, SecondCallAnswersTrueAndChangesNothing) {
  FreshGlobalProxy fresh;
  EmptyFactoryList empty;
  Argv first({"prog"});
  ASSERT_TRUE(ServiceRouter_Proxy::startupGlobal(true, &first.count, first.argv(), "first", false, nullptr, false,
                                                 true));
  ServiceRouter_Proxy *proxy = ServiceRouter_Proxy::getGlobal();
  MessageCapture messages;
  // A second call with other flags and options: none of them is taken.
  Argv second({"prog", "-sr_zone", "z2", "-connect_servicerouter", "1"});
  // Each flag is the opposite of the one in the first call, so if any of them were taken, one of
  // the checks below would see it.
  EXPECT_TRUE(ServiceRouter_Proxy::startupGlobal(false, &second.count, second.argv(), "second", true, nullptr, true,
                                                 false));
  EXPECT_EQ(ServiceRouter_Proxy::getGlobal(), proxy);
  // Had the vector been parsed, both options and their values would be gone and the count would be
  // 1. Five entries and an untouched "-sr_zone" at index 1 show that it was not.
  EXPECT_EQ(second.count, 5);
  EXPECT_STREQ(second.argv()[1], "-sr_zone");
  EXPECT_EQ(Access::zone(*proxy), nullptr);
  EXPECT_FALSE(proxy->isLaunchedByRouter());
  EXPECT_STREQ(Access::startupName(*proxy), "first");
  EXPECT_TRUE(proxy->isPersistent());
  EXPECT_FALSE(Access::privateRouter(*proxy));
  EXPECT_FALSE(proxy->getAutoConnect());
  EXPECT_TRUE(Access::allowLaunch(*proxy));
  EXPECT_EQ(proxy->getTransport(), nullptr);
  EXPECT_TRUE(messages.messages().empty());
}

// A registered factory has to be announced to a router, so it turns auto-connect on even though
// the caller passed false.
TEST(ServiceRouterProxyStartup, RegisteredFactoryMakesStartupConnectEvenWithoutAutoConnect) {
  FreshGlobalProxy fresh;
  EmptyFactoryList empty;
  // Declared after the emptied list, so it registers there, and by the reverse order of
  // destruction it is gone before that guard ends.
  NamedFactory factory("proxytest_service", true);
  MessageCapture messages;
  // No router anywhere and launching not allowed: the attempt is made (the
  // zone file is locked and found empty) and fails quietly.
  const std::string zone = uniqueZone();
  Argv args({"prog", "-sr_zone", zone});
  // The result is false because no router was reached, yet isStartupDone() is true below. The two
  // answer different questions: a failed connection does not leave the start-up open for another
  // try.
  EXPECT_FALSE(
      ServiceRouter_Proxy::startupGlobal(true, &args.count, args.argv(), "prog", false, nullptr, false, false));
  ServiceRouter_Proxy *proxy = ServiceRouter_Proxy::getGlobal();
  EXPECT_TRUE(proxy->getAutoConnect());
  EXPECT_TRUE(proxy->isStartupDone());
  // With launching forbidden the failure is silent. With launching allowed the same empty zone
  // file leads to an error and a warning, as EmptyZoneFileLaunchRefusedAndLockReleased shows.
  EXPECT_EQ(messages.take(), std::vector<std::string>{});
  // The lock was released on the way out: it can be taken again at once.
  ServiceRouterFileLocks locks{};
  EXPECT_TRUE(lockServiceRouterFiles(&locks, zone.c_str(), "prog", nullptr));
  EXPECT_TRUE(unlockServiceRouterFiles(&locks));
}

TEST(ServiceRouterProxyStartup, CreatedRecordGoesToTheProxyLog) {
  // Outlives the proxy, whose destructor writes one more record.
  std::vector<std::string> seen;
  FreshGlobalProxy fresh;
  EmptyFactoryList empty;
  // The proxy is made ahead of startupGlobal so that a log is in place when the record is written.
  // startupGlobal then works on this existing proxy and does not make a second one.
  ServiceRouter_Proxy *proxy = ServiceRouter_Proxy::createGlobal();
  proxy->setLog(new CapturingLog(nullptr, &seen));
  Argv args({"prog"});
  ASSERT_TRUE(ServiceRouter_Proxy::startupGlobal(true, &args.count, args.argv(), "prog", false, nullptr, false, true));
  EXPECT_EQ(seen, std::vector<std::string>{"Created global ServiceRouter_Proxy.\n"});
}

// connectOrLaunch's ways that end before a router is reached: the members
// set as the options would set them, the messages in order, the result.
struct EarlyEndCase {
  // Becomes the last part of the test's name, so it must be unique in the table and consist of
  // letters, digits or underscores, as GoogleTest demands.
  const char *name;
  bool launchedByRouter;
  bool privateRouter;
  bool newRouter;
  bool allowLaunch;
  // The complete expected output in order, errors and warnings together. An empty list means that
  // the way must end without a word.
  std::vector<std::string> messages;
};

class ServiceRouterProxyConnectOrLaunch : public ::testing::TestWithParam<EarlyEndCase> {};

// Each row has both a refusing port and a fresh zone, so more than one way is open to the proxy.
// Which one it took can be told from the messages alone, since a connection attempt, a launch and
// a silent end leave different texts.
TEST_P(ServiceRouterProxyConnectOrLaunch, EndsWithTheTextsOfItsWay) {
  const EarlyEndCase &c = GetParam();
  proxytest::RefusingPort refusing;
  const int port = refusing.port();
  ASSERT_GT(port, 0);
  auto *proxy = new ServiceRouter_Proxy();
  Access::launchedByRouter(*proxy) = c.launchedByRouter;
  Access::privateRouter(*proxy) = c.privateRouter;
  Access::newRouter(*proxy) = c.newRouter;
  Access::allowLaunch(*proxy) = c.allowLaunch;
  Access::routerPort(*proxy) = port;
  const std::string zone = uniqueZone();
  // The proxy's string members get heap copies made by gen_strdup. The test hands this one over
  // and does not free it itself.
  Access::zone(*proxy) = gen_strdup(zone.c_str());
  MessageCapture messages;
  EXPECT_FALSE(proxy->connectOrLaunch(nullptr));
  EXPECT_EQ(messages.take(), c.messages);
  EXPECT_EQ(proxy->getTransport(), nullptr);
  EXPECT_EQ(Access::routerListener(*proxy), nullptr);
  // The proxy is reference counted, so the test gives up its reference and does not use delete. As
  // the last reference goes, the destructor runs here.
  proxy->release();
}

// The rows are filled by position, and the four flags in a row are launchedByRouter,
// privateRouter, newRouter and allowLaunch. Reordering the struct's fields would still compile but
// change what the rows mean. Where launchedByRouter and privateRouter are both set,
// launchedByRouter wins.
INSTANTIATE_TEST_SUITE_P(
    Ways, ServiceRouterProxyConnectOrLaunch,
    ::testing::Values(
        // -sr_new without permission to launch: nothing at all.
        EarlyEndCase{"NewRouterNotAllowed", false, false, true, false, {}},
        EarlyEndCase{"PrivateRouterNotAllowed", false, true, false, false, {}},
        // Launched by a router and asked for a private one: the warning, then
        // with launching not allowed no connection attempt.
        EarlyEndCase{"LaunchedAndPrivateNotAllowed",
                     true,
                     true,
                     false,
                     false,
                     {"W:Incompatible options specified, defaulting to connecting to launching ServiceRouter.\n"}},
        // With launching allowed the launching router is tried at 127.0.0.1
        // and the given port, where nobody listens.
        EarlyEndCase{"LaunchedAndPrivateAllowed",
                     true,
                     true,
                     false,
                     true,
                     {"W:Incompatible options specified, defaulting to connecting to launching ServiceRouter.\n",
                      "E:Unable to connect to ServiceRouter who launched us.\n"}},
        EarlyEndCase{"LaunchedNobodyListens", true, false, false, true,
                     {"E:Unable to connect to ServiceRouter who launched us.\n"}},
        // A private router is launched, which this module refuses.
        EarlyEndCase{"PrivateRouterRefused",
                     false,
                     true,
                     false,
                     true,
                     {std::string("E:") + kLaunchRefused, "W:Unable to launch private service router.\n"}}),
    [](const ::testing::TestParamInfo<EarlyEndCase> &info) { return std::string(info.param.name); });

TEST(ServiceRouterProxyConnectOrLaunchPort, KnownPortNobodyListensNamesThePort) {
  proxytest::RefusingPort refusing;
  const int port = refusing.port();
  // A port of 0 stands for none given. The proxy would then turn to the zone file and the test
  // would check a different way.
  ASSERT_GT(port, 0);
  auto *proxy = new ServiceRouter_Proxy();
  Access::routerPort(*proxy) = port;
  MessageCapture messages;
  EXPECT_FALSE(proxy->connectOrLaunch(nullptr));
  EXPECT_EQ(messages.take(), std::vector<std::string>{"W:Unable to connect to service router on 127.0.0.1 port " +
                                                      std::to_string(port) + ".\n"});
  EXPECT_EQ(Access::routerListener(*proxy), nullptr);
  proxy->release();
}

// Without a port the proxy looks in the zone's file. Nobody is entered there, so it goes on to
// launch a router and is refused. The lock taken for the lookup has to be given back on this
// failing way too, or the next program starting in the zone could not get it.
TEST(ServiceRouterProxyConnectOrLaunchZone, EmptyZoneFileLaunchRefusedAndLockReleased) {
  auto *proxy = new ServiceRouter_Proxy();
  const std::string zone = uniqueZone();
  Access::zone(*proxy) = gen_strdup(zone.c_str());
  // Set by hand because this test calls connectOrLaunch directly, without startupGlobal, which
  // otherwise stores the name.
  Access::startupName(*proxy) = gen_strdup("prog");
  MessageCapture messages;
  EXPECT_FALSE(proxy->connectOrLaunch(nullptr));
  EXPECT_EQ(messages.take(),
            (std::vector<std::string>{std::string("E:") + kLaunchRefused, "W:Unable to launch service router.\n"}));
  ServiceRouterFileLocks locks{};
  EXPECT_TRUE(lockServiceRouterFiles(&locks, zone.c_str(), "prog", nullptr));
  EXPECT_TRUE(unlockServiceRouterFiles(&locks));
  proxy->release();
}

TEST(ServiceRouterProxyConnectOrLaunchZone, RefusedZoneNameGivesNoLock) {
  // A zone name the file functions refuse (it would leave the directory)
  // gives no lock.
  proxytest::knowProgramDir();
  auto *proxy = new ServiceRouter_Proxy();
  Access::zone(*proxy) = gen_strdup("../escape");
  MessageCapture messages;
  EXPECT_FALSE(proxy->connectOrLaunch(nullptr));
  const std::vector<std::string> errors = messages.texts(kError);
  // Must stop the test when nothing was reported, because back() on an empty vector is undefined.
  ASSERT_FALSE(errors.empty());
  // Just the last error is compared, which leaves room for errors reported before it on the way to
  // the refused lock.
  EXPECT_EQ(errors.back(), "Unable to lock service router file.\n");
  // A launch attempt would end with the warning "Unable to launch service router.". Its absence
  // shows that without the lock the proxy does not go on to launching.
  EXPECT_TRUE(messages.texts(kWarning).empty());
  proxy->release();
}

TEST(ServiceRouterProxyConnectOrLaunchGuard, NestedCallAnswersFalseAtOnce) {
  proxytest::RefusingPort refusing;
  const int port = refusing.port();
  ASSERT_GT(port, 0);
  auto *proxy = new ServiceRouter_Proxy();
  // With a port set, a call that got past the guard would try it and leave a warning. The silence
  // checked below therefore proves something.
  Access::routerPort(*proxy) = port;
  // As inside a running connectOrLaunch (a factory registering during
  // start-up): the nested call gives up without trying anything.
  Access::connectGuard(*proxy) = true;
  MessageCapture messages;
  EXPECT_FALSE(proxy->connectOrLaunch(nullptr));
  EXPECT_TRUE(messages.messages().empty());
  // The nested call must leave the guard as it found it. If it cleared the guard, a further nested
  // call could get in while the outer one is still running.
  EXPECT_TRUE(Access::connectGuard(*proxy));
  // The outer call's return puts the guard back; a call then tries.
  Access::connectGuard(*proxy) = false;
  EXPECT_FALSE(proxy->connectOrLaunch(nullptr));
  EXPECT_FALSE(Access::connectGuard(*proxy));
  // One warning, from the refused port, shows that the call really tried this time. The check
  // before it shows that connectOrLaunch takes its guard down on a failing return as well.
  EXPECT_EQ(messages.texts(kWarning).size(), 1u);
  proxy->release();
}

// startupMe leads to a launch here, with no port or zone set. The refusal arrives as an error
// first, then the warning about the failed launch, worded for a shared router and not for a
// private one.
TEST(ServiceRouterProxyStartupMe, LaunchIsRefused) {
  auto *proxy = new ServiceRouter_Proxy();
  MessageCapture messages;
  EXPECT_FALSE(proxy->startupMe(false, nullptr));
  EXPECT_EQ(messages.take(),
            (std::vector<std::string>{std::string("E:") + kLaunchRefused, "W:Unable to launch service router.\n"}));
  EXPECT_FALSE(proxy->isPersistent());
  proxy->release();
}

TEST(ServiceRouterProxyStartupMe, AlreadyConnectedIsAnError) {
  auto *proxy = new ServiceRouter_Proxy();
  // Sets the flag alone, with no transport behind it, which is enough for startupMe to give up
  // before it tries a launch.
  Access::connected(*proxy) = true;
  MessageCapture messages;
  EXPECT_FALSE(proxy->startupMe(true, nullptr));
  EXPECT_EQ(messages.take(), std::vector<std::string>{
                                 "E:Instance of ServiceRouter_Proxy already started when startupMe called.\n"});
  // Taken back before the release, so that the destructor does not meet a proxy that claims a
  // connection it never had.
  Access::connected(*proxy) = false;
  proxy->release();
}

TEST(ServiceRouterProxyConnect, ConnectToRouterWithNobodyListening) {
  proxytest::RefusingPort refusing;
  const int port = refusing.port();
  ASSERT_GT(port, 0);
  auto *proxy = new ServiceRouter_Proxy();
  MessageCapture messages;
  EXPECT_FALSE(proxy->connectToRouter(true, "127.0.0.1", port, nullptr));
  EXPECT_EQ(messages.take(), std::vector<std::string>{"W:Unable to connect to specified service router.\n"});
  EXPECT_EQ(Access::routerListener(*proxy), nullptr);
  EXPECT_FALSE(proxy->hasLiveTransport());
  // A failed attempt is not a broken connection. The proxy is back in the state of a new one,
  // which also has no live transport and still counts its connection as ok.
  EXPECT_TRUE(proxy->isConnectionOk());
  proxy->release();
}

TEST(ServiceRouterProxyShutdown, NeverConnectedSendsNothing) {
  auto *proxy = new ServiceRouter_Proxy();
  CapturingLog log;
  proxy->setSendLog(&log);
  proxy->shutdown(nullptr);
  // The shutdown counts as clean even though there was no router to tell. What the destructor
  // reports after a shutdown is checked by the abnormal-shutdown cases below.
  EXPECT_TRUE(Access::cleanShutdown(*proxy));
  // A refused send would leave its "FAILED TO SEND" record.
  EXPECT_TRUE(log.records.empty());
  // The log lives on this test's stack, so it is detached before the destructor runs.
  proxy->setSendLog(nullptr);
  proxy->release();
}

TEST(ServiceRouterProxyShutdown, ListenersAreToldOnceAndForgotten) {
  auto *proxy = new ServiceRouter_Proxy();
  // Counts the calls and keeps the proxy it was given. The listeners are locals of the test, and
  // the proxy's list just points at them.
  struct Counting : SRProxyShutdownListener {
    void proxyShuttingDown(ServiceRouter_Proxy *p) override {
      ++calls;
      seen = p;
    }
    int calls = 0;
    ServiceRouter_Proxy *seen = nullptr;
  } first, second;
  Access::shutdownListeners(*proxy).append(&first);
  Access::shutdownListeners(*proxy).append(&second);
  // The first call tells both listeners and empties the list. The second finds nobody, so each
  // count stays at 1.
  proxy->shutdown(nullptr);
  proxy->shutdown(nullptr);
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(first.seen, proxy);
  EXPECT_EQ(Access::shutdownListeners(*proxy).count, 0);
  proxy->release();
}

// The line is expected when report is set and shutDown is not. The rows cover that case and each
// of the two reasons for silence.
struct AbnormalCase {
  const char *name;
  bool report;
  bool shutDown;
  bool lineExpected;
};

class ServiceRouterProxyAbnormalShutdown : public ::testing::TestWithParam<AbnormalCase> {};

TEST_P(ServiceRouterProxyAbnormalShutdown, LineOnlyWithoutShutdown) {
  const AbnormalCase &c = GetParam();
  // The report starts with the program name, so the name is fixed here to make the expected line
  // known.
  gen_setprogname("proxytest");
  // The setting is static and shared by all proxies in the process. It is put back before the
  // result is compared, so later tests see the value they had.
  const bool saved = Access::reportAbnormalShutdown();
  ServiceRouter_Proxy::setReportAbnormalShutdown(c.report);
  auto *proxy = new ServiceRouter_Proxy();
  if (c.shutDown) proxy->shutdown(nullptr);
  // Capturing begins after the optional shutdown, so the text holds what the destructor wrote and
  // nothing from shutdown itself.
  FdCapture err;
  proxy->release();
  const std::string text = err.text();
  ServiceRouter_Proxy::setReportAbnormalShutdown(saved);
  const std::string line = "proxytest: Abnormal servicerouter proxy shutdown.\n";
  EXPECT_EQ(text, c.lineExpected ? line : std::string());
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceRouterProxyAbnormalShutdown,
                         ::testing::Values(AbnormalCase{"ReportedWithoutShutdown", true, false, true},
                                           AbnormalCase{"SilentAfterShutdown", true, true, false},
                                           AbnormalCase{"SilentWhenNotAsked", false, false, false}),
                         [](const ::testing::TestParamInfo<AbnormalCase> &info) {
                           return std::string(info.param.name);
                         });

TEST(ServiceRouterProxyShutdownGlobal, ReleasesTheGlobalProxy) {
  FreshGlobalProxy fresh;
  ServiceRouter_Proxy *proxy = ServiceRouter_Proxy::createGlobal();
  // May be declared after fresh here, because shutdownGlobal destroys the proxy and its log while
  // both variables still exist. In CreatedRecordGoesToTheProxyLog the proxy lives longer than the
  // test body, so the order matters there.
  std::vector<std::string> seen;
  bool gone = false;
  proxy->setLog(new CapturingLog(&gone, &seen));
  ServiceRouter_Proxy::shutdownGlobal(false);
  EXPECT_EQ(ServiceRouter_Proxy::getGlobal(), nullptr);
  EXPECT_TRUE(gone);
  // The record arrives although the log is destroyed together with the proxy, so the destructor
  // writes it before it lets the log go.
  EXPECT_EQ(seen, std::vector<std::string>{"Destroying ServiceRouter_Proxy.\n"});
}

// Shutting down must cope with a null global proxy and must not create one on the way.
TEST(ServiceRouterProxyShutdownGlobal, WithoutGlobalProxyDoesNothing) {
  FreshGlobalProxy fresh;
  ServiceRouter_Proxy::shutdownGlobal(true);
  EXPECT_EQ(ServiceRouter_Proxy::getGlobal(), nullptr);
}

TEST(ServiceRouterProxyState, NewProxyDefaults) {
  auto *proxy = new ServiceRouter_Proxy();
  EXPECT_EQ(proxy->getPluginId(), -1);
  EXPECT_EQ(Access::clientStartCookie(*proxy), -1);
  // The flag is needed because -1 can also be a real cookie: the option value 4294967295 is stored
  // as -1. Code that compared the cookie with -1 would take such a client for one without a
  // cookie.
  EXPECT_FALSE(Access::hasClientStartCookie(*proxy));
  EXPECT_TRUE(Access::allowLaunch(*proxy));
  EXPECT_FALSE(proxy->isConnected());
  EXPECT_TRUE(proxy->isConnectionOk());
  EXPECT_FALSE(proxy->hasLiveTransport());
  EXPECT_EQ(proxy->getZone(), nullptr);
  EXPECT_EQ(proxy->getServiceRouterDir(), nullptr);
  EXPECT_EQ(proxy->getLog(), nullptr);
  EXPECT_EQ(proxy->getDefaultLocalRN(), 1);
  EXPECT_EQ(proxy->getDefaultRemoteRN(), 2);
  EXPECT_NE(Access::negotiator(*proxy), nullptr);
  // One published resolver, "cwd", with the current directory.
  PtrList<NameValueResolver *> &resolvers = Access::resolvers(*proxy);
  // Ends the test on an empty list, since head is dereferenced next.
  ASSERT_EQ(resolvers.count, 1);
  NameValueResolver *cwd = resolvers.head->value;
  EXPECT_STREQ(cwd->name(), "cwd");
  EXPECT_STREQ(cwd->resolve("cwd"), gen_getcwd());
  EXPECT_TRUE(cwd->isPublished());
  // Cookies count from 0.
  EXPECT_EQ(proxy->nextCookie(), 0u);
  EXPECT_EQ(proxy->nextCookie(), 1u);
  proxy->release();
}

TEST(ServiceRouterProxyState, SetPersistentBeforeConnectingOnlyStores) {
  auto *proxy = new ServiceRouter_Proxy();
  CapturingLog log;
  proxy->setSendLog(&log);
  // The answer is true because the value was stored. An attempt to tell the router would leave a
  // record in the send log, which is checked to be empty.
  EXPECT_TRUE(proxy->setPersistent(true, nullptr, nullptr));
  EXPECT_TRUE(proxy->isPersistent());
  EXPECT_TRUE(proxy->setPersistent(false, nullptr, nullptr));
  EXPECT_FALSE(proxy->isPersistent());
  EXPECT_TRUE(log.records.empty());
  proxy->setSendLog(nullptr);
  proxy->release();
}

TEST(ServiceRouterProxyState, SetLogReplacesAndDestroysThePrevious) {
  auto *proxy = new ServiceRouter_Proxy();
  bool firstGone = false;
  auto *first = new CapturingLog(&firstGone);
  proxy->setLog(first);
  EXPECT_EQ(proxy->getLog(), first);
  bool secondGone = false;
  auto *second = new CapturingLog(&secondGone);
  // The proxy owns the log it is given, so replacing it destroys the first one and that pointer is
  // dead from here on. The last log goes with the proxy, and the caller deletes neither.
  proxy->setLog(second);
  EXPECT_TRUE(firstGone);
  EXPECT_FALSE(secondGone);
  EXPECT_EQ(proxy->getLog(), second);
  proxy->release();
  EXPECT_TRUE(secondGone);
}

TEST(ServiceRouterProxyPluginId, SetsTheIdAndTheConversationOwner) {
  // The owner belongs to the current conversation and not to the proxy, so it would stay changed
  // after the release. It is saved here and restored at the end.
  const uint16_t saved = currentConversation()->owner;
  auto *proxy = new ServiceRouter_Proxy();
  proxy->PluginId(0x12345);
  EXPECT_EQ(proxy->getPluginId(), 0x12345);
  // The owner has 16 bits, so 0x12345 loses its top digit and becomes 0x2345, while getPluginId()
  // keeps the full value.
  EXPECT_EQ(currentConversation()->owner, 0x2345);
  proxy->PluginId(7);
  EXPECT_EQ(currentConversation()->owner, 7);
  // Known already: no wait.
  EXPECT_TRUE(proxy->waitForPluginId(nullptr));
  proxy->release();
  STPTransport::setConversationOwner(saved);
}

// A binding of its own for the connection records: the client binding or
// service object that a record holds.
class PlainBinding : public STPSpecClass {
 public:
  // The two numbers are needed to make the class complete. No test here reads them.
  int32_t getDefaultLocalRN() override { return 5; }
  int32_t getDefaultRemoteRN() override { return 6; }
};

TEST(ServiceRouterProxyLog, ConnectionsLoseTheProxyLogWithTheProxy) {
  auto *proxy = new ServiceRouter_Proxy();
  bool gone = false;
  auto *log = new CapturingLog(&gone);
  proxy->setLog(log);
  auto *client = new PlainBinding();
  auto *provided = new PlainBinding();
  client->setLog(log);
  provided->setLog(log);
  // The record takes a reference of its own: the binding starts with one, has two while the record
  // exists, and is back to one after the proxy's destructor has deleted the record.
  Access::connections(*proxy).append(new ServiceConnection(client, false, 3, false, nullptr, nullptr));
  Access::incomingConnections(*proxy).append(new ServiceConnection(provided, false, 4, true, nullptr, nullptr));
  proxy->release();
  ASSERT_TRUE(gone);
  // The bindings outlive the proxy and its log: they must not keep it.
  for (PlainBinding *binding : {client, provided}) {
    // The log is destroyed by now, so its address is compared and nothing is read through it.
    EXPECT_NE(binding->getSendLog(), static_cast<STPLog *>(log));
    EXPECT_NE(binding->getReceiveLog(), static_cast<STPLog *>(log));
    EXPECT_TRUE(binding->isConnectionDown());
    // The record's reference is gone; this one is the last.
    EXPECT_EQ(binding->getNumRefs(), 1);
    binding->release();
  }
}

TEST(ServiceRouterProxyLog, SetLogSwitchesEveryConnection) {
  auto *proxy = new ServiceRouter_Proxy();
  auto *first = new CapturingLog();
  proxy->setLog(first);
  auto *client = new PlainBinding();
  client->setLog(first);
  auto *provided = new PlainBinding();
  Access::connections(*proxy).append(new ServiceConnection(client, false, 3, false, nullptr, nullptr));
  Access::incomingConnections(*proxy).append(new ServiceConnection(provided, false, 4, true, nullptr, nullptr));
  // The router connection keeps its own log: it was not given the proxy's.
  STPLog *routerLog = proxy->getSendLog();
  ASSERT_NE(routerLog, static_cast<STPLog *>(first));
  auto *second = new CapturingLog();
  // The records' bindings get the new log whatever they had before: provided was given none,
  // client had the first. The proxy's own router connection is switched just when it was using the
  // log being replaced.
  proxy->setLog(second);
  EXPECT_EQ(client->getSendLog(), static_cast<STPLog *>(second));
  EXPECT_EQ(provided->getSendLog(), static_cast<STPLog *>(second));
  EXPECT_EQ(proxy->getSendLog(), routerLog);
  // Once the router connection uses the proxy's log, it follows the next.
  proxy->STPSpecClass::setLog(second);
  // The qualified call above sets the logs of the connection alone. The proxy's own setLog would
  // have treated it as a replacement of its log.
  auto *third = new CapturingLog();
  proxy->setLog(third);
  EXPECT_EQ(proxy->getSendLog(), static_cast<STPLog *>(third));
  EXPECT_EQ(proxy->getReceiveLog(), static_cast<STPLog *>(third));
  proxy->release();
  EXPECT_NE(client->getSendLog(), static_cast<STPLog *>(third));
  EXPECT_NE(provided->getSendLog(), static_cast<STPLog *>(third));
  client->release();
  provided->release();
}

TEST(ServiceRouterProxyLog, SetLogSwitchesTheDirectListenersOfRecords) {
  auto *proxy = new ServiceRouter_Proxy();
  auto *first = new CapturingLog();
  proxy->setLog(first);
  auto *client = new PlainBinding();
  auto *transport = new STPTransport();
  // The listener holds a reference on the transport and one on the proxy. The second matters at
  // the end of the test, where the release alone would not bring the proxy's count to zero.
  auto *listener = new DirectConnect_STPSocketListener(transport, proxy, first);
  transport->release();  // the listener holds its own reference
  Access::connections(*proxy).append(new ServiceConnection(client, false, 3, false, nullptr, listener));
  client->release();  // the record holds its own reference
  auto *second = new CapturingLog();
  proxy->setLog(second);
  EXPECT_EQ(listener->getLog(), static_cast<STPLog *>(second));
  // The record goes (with the listener's reference on the proxy), then the
  // proxy.
  auto *node = Access::connections(*proxy).head;
  // The record is fetched before the erase because the node is gone afterwards. Erasing takes the
  // entry out of the list but does not delete the record.
  ServiceConnection *record = node->value;
  Access::connections(*proxy).erase(node);
  delete record;
  proxy->release();
}

// A plugin the proxy started, as its StartPlugin handler leaves it.
int32_t startPlugin(ServiceRouter_Proxy &proxy, const char *program, const char *argument) {
  char *argv[] = {const_cast<char *>(program), const_cast<char *>(argument), nullptr};
  auto *command = new UTCommand(argv, 2);
  // Without this, destroying the command would end the child, and the test that expects the plugin
  // to outlive the proxy could not hold.
  command->setKillOnDestroy(false);
  if (!command->execute()) {
    // Nothing has been entered in the proxy yet, so the command is still owned here. The -1 fails
    // the callers' check for a positive pid.
    delete command;
    return -1;
  }
  const int32_t handle = command->getChildPid(false);
  Access::launchedPlugins(proxy).append(command);
  // The process id serves as the handle under which the name is stored. The name is fixed because
  // both callers run /bin/sleep.
  Access::pluginNames(proxy)[handle] = RcString("sleep");
  return handle;
}

TEST(ServiceRouterProxyDestructor, WithoutWaitingLaunchedPluginsKeepRunning) {
  auto *proxy = new ServiceRouter_Proxy();
  const int32_t pid = startPlugin(*proxy, "/bin/sleep", "30");
  ASSERT_GT(pid, 0);
  proxy->setWaitForChildren(false);
  const int64_t begin = ut_tick_ms();
  proxy->release();
  // A destructor that waited would take about 30000 ms, the length of the sleep. The limit of 5000
  // leaves plenty of room on a slow machine and still tells the two apart.
  EXPECT_LT(ut_tick_diff(ut_tick_ms(), begin), 5000);
  // Signal 0 delivers nothing and just asks whether the process exists.
  EXPECT_EQ(kill(pid, 0), 0);  // still there
  // Nobody else ends or reaps this child now, so the test does both. Otherwise it would run on for
  // the rest of its 30 seconds.
  kill(pid, SIGKILL);
  (void)waitpid(pid, nullptr, 0);
}

TEST(ServiceRouterProxyDestructor, WaitingReapsPluginsThatEnd) {
  auto *proxy = new ServiceRouter_Proxy();
  const int32_t pid = startPlugin(*proxy, "/bin/sleep", "0.2");
  ASSERT_GT(pid, 0);
  proxy->setWaitForChildren(true);
  EXPECT_TRUE(Access::waitForChildren(*proxy));
  MessageCapture messages;
  FdCapture err;
  proxy->release();
  // It ended in time: no report, and it was waited for (nothing left to
  // reap).
  EXPECT_EQ(err.text(), "");
  // A result of -1 means there is no such child any more. A child still running would give 0, and
  // one that had ended without being waited for would give its pid.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
}

}  // namespace
