// Service-router proxy against the test service router running as a
// process of its own: a connection to the plugin's own service forwarded
// back on the same socket, a loaded service module, RN blocks with spare
// RNs, drops from both ends, a router that drops the connection while a
// reply is awaited, and raw malformed packets.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "child_plugin/child_report.h"
#include "echo/echo_service.h"
#include "router/router_process.h"
#include "router/router_tables.h"
#include "services/servicerouter_proxy/loopback_router.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "services/servicerouter_proxy/servicerouter_proxy_helpers.h"
#include "services/servicerouter_proxy/test_service.h"
#include "shared/indgen.h"
#include "shared/stp_transport/stp_bmsg.h"
#include "support/test_support.h"

namespace {

using srtest::PingFactory;
using srtest::PumpHandler;
using stptest::Owned;
using stptest::TestBinding;
using testrouter::RouterProcess;

// A proxy connected to a test router process started with args.
struct ThroughRouter {
  // The initializer of router reads dir.path(), so dir has to stay declared before router. ASSERT
  // macros cannot be used in a constructor, so a failed start or connection is recorded with
  // EXPECT and left in connected, which the tests assert right after building the fixture.
  explicit ThroughRouter(std::vector<std::string> args) : router(dir.path(), std::move(args)) {
    std::string error;
    started = router.start(&error);
    EXPECT_TRUE(started) << error;
    // Created before the check of started, so that the destructor has a proxy to release even when
    // the router did not come up.
    proxy = new ServiceRouter_Proxy();
    proxy->setRetryHandler(handlerOwnedByProxy(5000));
    if (!started) return;
    PumpHandler h = handler(5000);
    connected = proxy->connectToRouter(true, "127.0.0.1", router.port(), &h);
    EXPECT_TRUE(connected);
  }
  // The destructor body runs before the members are destroyed, so the proxy is released while the
  // router process object and its directory still exist.
  ~ThroughRouter() { proxy->release(); }

  // The lambda asks the proxy for its transport at each call instead of capturing it, so a handler
  // made before connectToRouter, as in the constructor, can still find the transport later. It
  // captures this, so the handler must not outlive the fixture.
  PumpHandler handler(int limitMs) {
    return PumpHandler(nullptr, [this] { return proxy->getTransport(); }, limitMs);
  }
  // Same as handler(), but on the heap, because the handler given to setRetryHandler is needed
  // after the constructor has returned. The fixture keeps no pointer to it and does not delete it.
  PumpHandler *handlerOwnedByProxy(int limitMs) {
    return new PumpHandler(nullptr, [this] { return proxy->getTransport(); }, limitMs);
  }
  // Tests done before the first pump, so a condition that already holds returns true without
  // waiting. With a condition that is false throughout, the call simply pumps until the limit is
  // used up and returns false.
  bool pumpUntil(const std::function<bool()> &done, int limitMs = 5000) {
    PumpHandler h = handler(limitMs);
    h.start();
    while (!done()) {
      // When the handler gives up, the condition is asked once more, so something that became true
      // during the last wait still counts as success.
      if (!h.retryOp()) return done();
      h.wait();
    }
    return true;
  }
  // Records are written from the router's point of view: RECV 1 is a message it got from plugin 1,
  // SEND 2 one it sent to plugin 2, and FORWARD 1 to:2 a packet passed on between them. The text
  // is matched from its start, so a prefix may leave out the fields.
  bool hasRecord(const std::string &prefix) { return !router.recordsStartingWith(prefix).empty(); }

  // Members are destroyed in reverse order, so router goes first and the directory it was given
  // afterwards.
  testsupport::TempDir dir;
  RouterProcess router;
  ServiceRouter_Proxy *proxy = nullptr;
  bool started = false;
  bool connected = false;
};

TEST(ServiceRouterProxyThroughRouter, AConnectionToTheOwnServiceIsForwardedBackOnTheSameSocket) {
  ThroughRouter t({});
  ASSERT_TRUE(t.connected);
  PingFactory factory(t.proxy, "Ping");
  // Two blocks are awaited: one belongs to the handshake, which registers the module's own flash
  // service, and the other to the Ping service registered by the factory. A single record would
  // not show that Ping has its RN.
  ASSERT_TRUE(t.pumpUntil([&] { return t.hasRecord("SEND 1 RNBlockReservedEvent") &&
                                       t.router.recordsStartingWith("SEND 1 RNBlockReservedEvent").size() == 2; }));
  // The condition never holds, so this pumps for the whole 100 ms. A SEND record proves only that
  // the router wrote the block; the proxy, in another process, still has to read it before Ping
  // can be requested.
  t.pumpUntil([] { return false; }, 100);
  Owned<TestBinding> client(srtest::newPingBinding());
  PumpHandler h = t.handler(5000);
  bool found = false, accepted = false;
  char *errors = nullptr;
  // The proxy plays both sides here. While this call waits for the reply, its handler also has to
  // pump the incoming connection request, which makes the factory create the service end.
  ASSERT_TRUE(t.proxy->requestServiceConnection("Ping", client.get(), &found, &accepted, &h, nullptr, false, false,
                                                false, false, &errors))
      << (errors ? errors : "");
  EXPECT_TRUE(found);
  EXPECT_TRUE(accepted);
  ASSERT_EQ(factory.created.size(), 1u);
  STPSpecClass *service = factory.created[0];
  // Both ends are on the router connection and were negotiated without a
  // message: the router saw no packet for them before this one.
  EXPECT_EQ(client->getTransport(), t.proxy->getTransport());
  EXPECT_TRUE(client->isNegotiated());
  EXPECT_TRUE(service->isNegotiated());
  EXPECT_FALSE(t.hasRecord("FORWARD"));
  // Counts the service's end only; the client's end is a connection that was asked for, not one
  // that was provided.
  EXPECT_EQ(t.proxy->getNumProvidedConnections(), 1);
  // A message of the client reaches the service through the router.
  STPTransport *transport = client->getTransport();
  // The client's own RN comes first and the service's RN second. The request is one-way, so
  // sending it needs no retry handler and no reply is awaited.
  STPMessage *ping = transport->newBinaryRequest(client->getLocalRN(), client->getRemoteRN(), STP_TYPE_BINARY, 0,
                                                STP_SPEC_ONE_WAY);
  STPTransportError error = {"", 0};
  (void)transport->sendMessage(ping, nullptr, &error);
  // Sending does not take the message over; the test made it and deletes it.
  delete ping;
  auto *serviceBinding = static_cast<TestBinding *>(service);
  ASSERT_TRUE(t.pumpUntil([&] { return !serviceBinding->handled.empty(); }));
  // Plugin 1 is both sender and receiver, which shows that the packet left this process and came
  // back instead of being handed over locally.
  EXPECT_TRUE(t.hasRecord("FORWARD 1 to:1"));
  // Dropped by the client: the router tells the service's end, whose record
  // goes too.
  ASSERT_TRUE(t.proxy->dropServiceConnection(client.get(), &h, false));
  // Both conditions are needed because the two processes advance separately: the proxy's count can
  // reach zero before the router has recorded the ReleaseRN message.
  ASSERT_TRUE(t.pumpUntil([&] { return t.proxy->getNumServiceConnections() == 0 && t.hasRecord("RECV 1 ReleaseRN"); }));
  EXPECT_EQ(t.proxy->getNumProvidedConnections(), 0);
  EXPECT_TRUE(t.hasRecord("RECV 1 DropServiceConnection"));
  EXPECT_TRUE(t.hasRecord("RECV 1 ReleaseRN"));
  EXPECT_TRUE(t.hasRecord("SEND 1 ConnectionDroppedEvent"));
}

TEST(ServiceRouterProxyThroughRouter, ASharedObjectReplyLoadsTheServiceModule) {
  // The option makes the router answer a request for Echo with the path of this module, so the
  // service is loaded into the test process and no second plugin is needed.
  ThroughRouter t({"--shared-object", std::string("Echo=") + QVR_ECHO_MODULE});
  ASSERT_TRUE(t.connected);
  Owned<EchoClient> client(new EchoClient());
  PumpHandler h = t.handler(5000);
  bool found = false, accepted = false;
  ASSERT_TRUE(t.proxy->requestServiceConnection("Echo", client.get(), &found, &accepted, &h, nullptr, false, false,
                                                false, false, nullptr));
  EXPECT_TRUE(found);
  EXPECT_TRUE(client->getTransport()->isSharedObject());
  // No plugin stands behind an in-process service, so the connection has no plugin id and reports
  // -1. It is still counted as a service connection and has to be dropped like the others.
  EXPECT_EQ(t.proxy->getPluginIdOfConnection(client.get()), -1);
  EXPECT_EQ(t.proxy->getNumServiceConnections(), 1);
  char *answer = nullptr;
  STPTransportError error = {"", 0};
  ASSERT_TRUE(client->echo("in-process", &answer, &h, &error)) << error.message;
  EXPECT_STREQ(answer, "in-process");
  // The answer is an allocated copy that belongs to the caller.
  gen_free(answer);
  EXPECT_TRUE(t.proxy->dropServiceConnection(client.get(), &h, false));
  EXPECT_EQ(t.proxy->getNumServiceConnections(), 0);
}

TEST(ServiceRouterProxyThroughRouter, SpareRNsOfABlockServeNoService) {
  // The router gives RNs from 16: the module's flash service gets 16 in the
  // handshake, 17 and 18 are spare.
  ThroughRouter t({"--extra-rns", "2", "--event",
                   "recv:RegisterServiceList ConnectionRequestedEvent requesting_plugin_id=7 requesting_plugin_pid=1 "
                   "serviceRN=17 remoteRN=99",
                   "--event",
                   "recv:RegisterServiceList ConnectionRequestedEvent requesting_plugin_id=7 requesting_plugin_pid=1 "
                   "serviceRN=16 remoteRN=98"});
  ASSERT_TRUE(t.connected);
  ASSERT_TRUE(t.pumpUntil([&] { return t.hasRecord("SEND 1 RNBlockReservedEvent"); }));
  // One RN was asked for and two extra were added, which gives a count of 3 and the RNs 16, 17 and
  // 18, logged as 0x10, 0x11 and 0x12.
  EXPECT_EQ(t.router.recordsStartingWith("SEND 1 RNBlockReservedEvent"),
            std::vector<std::string>{"SEND 1 RNBlockReservedEvent: rn_list:{count:0x3 data:0x10, 0x11, 0x12, }"});
  ASSERT_TRUE(t.pumpUntil([&] { return t.router.recordsStartingWith("RECV 1 ConnectionAcceptedEvent").size() == 2; }));
  const std::vector<std::string> accepts = t.router.recordsStartingWith("RECV 1 ConnectionAcceptedEvent");
  // The answers keep the order of the requests. RN 17 is 0x11 with remote RN 99, which is 0x63,
  // and is refused with accept 0; RN 16 is 0x10 with remote RN 98, which is 0x62, and is accepted.
  EXPECT_EQ(accepts, (std::vector<std::string>{
                         "RECV 1 ConnectionAcceptedEvent: serviceRN:0x11, remoteRN:0x63, accept:0x0",
                         "RECV 1 ConnectionAcceptedEvent: serviceRN:0x10, remoteRN:0x62, accept:0x1"}));
}

TEST(ServiceRouterProxyThroughRouter, ARouterThatDropsTheConnectionEndsTheWaitWithItsReason) {
  ThroughRouter t({"--fail", "drop-awaiting-reply"});
  ASSERT_TRUE(t.connected);
  Owned<TestBinding> client(srtest::newPingBinding());
  PumpHandler h = t.handler(5000);
  char *errors = nullptr;
  // The results for found and accepted are optional, so null is passed for both. The call must
  // fail with the transport's death as its reason, not by using up the 5000 ms of the handler.
  EXPECT_FALSE(t.proxy->requestServiceConnection("Ping", client.get(), nullptr, nullptr, &h, nullptr, false, false,
                                                 false, false, &errors));
  EXPECT_STREQ(errors, "Transport died while waiting for connection.");
  gen_free(errors);
}

// The hex text of an event packet as a router would write it: the plugin's
// id for the event, the router's positions for the fields.
std::string eventHex(const char *event, const std::function<void(STPMessage &)> &fill) {
  // The table index of the event's name is its id on the wire. A name that is not in the table
  // leaves -1, and the message is then built with id 99, which is how NoSuchEvent becomes an event
  // of unknown id.
  int32_t id = -1;
  for (int32_t i = 0; i < kServiceRouterReceiveCount; ++i)
    if (!strcmp(serviceRouterPluginReceiveTable[i].name, event)) id = i;
  STPMessage m(1, 2, STP_TYPE_BINARY, id < 0 ? 99 : id, 0, STP_SPEC_ONE_WAY, 0, 1);
  fill(m);
  // The message is finished before its bytes are taken. getPacket then gives the header and body
  // lengths, and the loop below runs over both as one piece.
  m.finishForSend(1000);
  int32_t h = 0, b = 0;
  const char *p = m.getPacket(&h, &b);
  std::string hex;
  // Two digits and the terminator.
  char two[3];
  for (int32_t i = 0; i < h + b; ++i) {
    // Without the cast a byte of 0x80 would, where char is signed, be widened to 0xffffff80 and
    // cut by the small buffer to "ff" instead of "80".
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(p[i]));
    hex += two;
  }
  return hex;
}

int32_t rt(const char *name) { return testrouter::rtag(name); }

TEST(ServiceRouterProxyThroughRouter, RawMalformedPacketsAreSurvived) {
  const std::string unknownId = eventHex("NoSuchEvent", [](STPMessage &m) { m.writeBinaryInt(rt("count"), 1); });
  // The count claims 0x7fffffff elements while the array that follows holds just two, 40 and 41,
  // so a reader that trusted the count would run far past the data.
  const std::string bigCount = eventHex("RNBlockReservedEvent", [](STPMessage &m) {
    int32_t at = 0;
    m.writeBinaryStructBegin(&at, rt("rn_list"));
    m.writeBinaryInt(rt("count"), 0x7fffffff);
    const int32_t rns[] = {40, 41};
    m.writeBinaryCountedArray(rt("data"), rns, 2, 4);
    m.writeBinaryStructEnd(at);
  });
  const std::string pastBody = eventHex("ForwardedRequestValueOfNameOnPlugin", [](STPMessage &m) {
    m.writeBinaryInt(rt("requesting_plugin_id"), 3);
    // The string is laid out by hand because writeBinaryString would write its true length. The
    // length word says 0x100000 bytes, but only four follow: "abc" and its terminator.
    const uint32_t words[] = {stpBinaryTag(rt("name"), STP_BIN_STRING), 0x100000u};
    m.writeBytes(words, sizeof words);
    m.writeBytes("abc", 4);
  });
  const std::string nullStrings = eventHex("StartPlugin", [](STPMessage &m) {
    int32_t at = 0;
    m.writeBinaryStructBegin(&at, rt("args"));
    // The count is written twice since a string list carries it once as a member and once as the
    // length of its array.
    m.writeBinaryInt(rt("count"), 7);
    m.writeBinaryInt(rt("count"), 7);
    for (int i = 0; i < 7; ++i) m.writeBinaryString(rt("data"), nullptr);
    m.writeBinaryStructEnd(at);
    m.writeBinaryInt(rt("cookie"), 12);
    m.writeBinaryString(rt("working_dir"), nullptr);
  });
  // StartPlugin is sent last on purpose: its answer can only appear after the proxy has got
  // through the three packets before it, so one wait covers all four.
  ThroughRouter t({"--raw", "plugin-id", unknownId, "--raw", "plugin-id", bigCount, "--raw", "plugin-id", pastBody,
                   "--raw", "plugin-id", nullStrings});
  ASSERT_TRUE(t.connected);
  // The null arguments are refused with the launch's text; afterwards the
  // proxy still answers.
  ASSERT_TRUE(t.pumpUntil([&] { return t.hasRecord("RECV 1 StartPluginEvent"); }));
  EXPECT_EQ(t.router.recordsStartingWith("RECV 1 StartPluginEvent"),
            std::vector<std::string>{"RECV 1 StartPluginEvent: cookie:0xc, success:0x0, error_message:\"Invalid "
                                     "arguments specified when attempting to launch plugin.\""});
  // The requesting id 3 stands before the broken string and is read correctly, so the question is
  // answered even though its name cannot be read.
  EXPECT_TRUE(t.hasRecord("RECV 1 ValueOfNameOnPluginResponseEvent: requesting_plugin_id:0x3"));
  const char *host = nullptr;
  int32_t port = 0;
  PumpHandler h = t.handler(5000);
  ASSERT_TRUE(t.proxy->getRouterLocation(&host, &port, &h));
  EXPECT_STREQ(host, "127.0.0.1");
  EXPECT_EQ(port, t.router.port());
  EXPECT_FALSE(t.proxy->getTransport()->isDead());
}

// A port of 127.0.0.1 that was free a moment ago, for a router whose port
// goes into its own command line.
int freePort() {
  STPTransportError error = {"", 0};
  int port = 0;
  // The system picks the port, and the number is stored in port. The socket has to be closed again
  // before the router starts, because the router listens on the same number.
  const int socket = STPTransport::getEphemeralListenSocket(&port, &error, true);
  closeListenSocket(socket, nullptr);
  return port;
}

// A text as an event script's value: '%', blanks and commas escaped.
std::string scriptText(const std::string &text) {
  std::string out;
  // Room for the percent sign, two digits and the terminator: a blank becomes %20, a comma %2C and
  // a percent sign %25.
  char hex[4];
  for (unsigned char c : text) {
    // Blanks separate the fields of an event script and commas the elements of a list, so either
    // one inside a value would split it. The percent sign is escaped as well, otherwise a text
    // that already contains "%20" would be read back as a blank.
    if (c == '%' || c == ' ' || c == ',') {
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

TEST(ServiceRouterProxyThroughRouter, TwoProcessesConnectAndTheChildNegotiatesItsSide) {
  testsupport::TempDir files;
  const std::string report = files.path() + "/report";
  ThroughRouter t({});
  ASSERT_TRUE(t.connected);
  // The longer limit leaves time for a second process to start, connect and finish its handshake.
  PumpHandler h = t.handler(20000);
  const std::string program = QVR_CHILD_PLUGIN_PROGRAM;
  // The array ends with a null pointer that is not counted, so launchPlugin gets 3. The casts only
  // satisfy the char pointer type; program and report outlive the call.
  char *argv[] = {const_cast<char *>(program.c_str()), const_cast<char *>("--report"),
                  const_cast<char *>(report.c_str()), nullptr};
  char *errors = nullptr;
  // Returns the plugin id the router gave the child. This process is plugin 1, so the child is 2.
  const int32_t child = t.proxy->launchPlugin(argv, 3, &h, false, &errors, nullptr);
  EXPECT_EQ(child, 2) << (errors ? errors : "");
  gen_free(errors);
  ASSERT_GT(child, 0);
  // The child's handshake reported the cookie it was started with.
  EXPECT_EQ(t.router.recordsStartingWith("RECV 2 StartPluginEvent").size(), 1u);
  Owned<EchoClient> client(new EchoClient());
  bool found = false, accepted = false;
  char *why = nullptr;
  ASSERT_TRUE(t.proxy->requestServiceConnection("Echo", client.get(), &found, &accepted, &h, nullptr, false, false,
                                                false, false, &why))
      << (why ? why : "");
  // The id of the child shows that the service runs there, in contrast to the -1 of a service
  // loaded as a module.
  EXPECT_EQ(t.proxy->getPluginIdOfConnection(client.get()), child);
  char *answer = nullptr;
  STPTransportError error = {"", 0};
  ASSERT_TRUE(client->echo("across", &answer, &h, &error)) << error.message;
  EXPECT_STREQ(answer, "across");
  gen_free(answer);
  // The echo needs both directions: the request goes from 1 to 2 and the answer from 2 to 1.
  EXPECT_TRUE(t.hasRecord("FORWARD 1 to:2"));
  EXPECT_TRUE(t.hasRecord("FORWARD 2 to:1"));
  EXPECT_TRUE(t.proxy->dropServiceConnection(client.get(), &h, false));
  EXPECT_EQ(t.proxy->getNumServiceConnections(), 0);
}

TEST(ServiceRouterProxyThroughRouter, ADirectConnectionBetweenTwoProcessesBypassesTheRouter) {
  ThroughRouter t({});
  ASSERT_TRUE(t.connected);
  PumpHandler h = t.handler(20000);
  const std::string program = QVR_CHILD_PLUGIN_PROGRAM;
  char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
  const int32_t child = t.proxy->launchPlugin(argv, 1, &h, false, nullptr, nullptr);
  ASSERT_EQ(child, 2);
  Owned<EchoClient> client(new EchoClient());
  char *why = nullptr;
  // The last true before the error result asks for a direct connection; it shows up in the
  // router's record as direct_connect:0x1.
  ASSERT_TRUE(t.proxy->requestServiceConnection("Echo", client.get(), nullptr, nullptr, &h, nullptr, false, false,
                                                false, true, &why))
      << (why ? why : "");
  ASSERT_NE(client->getTransport(), nullptr);
  // A transport other than the router's is what makes the connection direct. In the forwarded case
  // both ends share the router's transport.
  EXPECT_NE(client->getTransport(), t.proxy->getTransport());
  EXPECT_STREQ(client->getTransport()->getPeerAddress(false), "127.0.0.1");
  char *answer = nullptr;
  STPTransportError error = {"", 0};
  ASSERT_TRUE(client->echo("direct", &answer, &h, &error)) << error.message;
  EXPECT_STREQ(answer, "direct");
  gen_free(answer);
  // Nothing of the connection went through the router.
  EXPECT_FALSE(t.hasRecord("FORWARD"));
  // The router is still needed for the introduction, so exactly one request is recorded, while the
  // echo itself leaves no FORWARD record.
  EXPECT_EQ(t.router.recordsStartingWith("RECV 1 RequestServiceConnection").size(), 1u);
  EXPECT_NE(t.router.recordsStartingWith("RECV 1 RequestServiceConnection")[0].find("direct_connect:0x1"),
            std::string::npos);
  EXPECT_TRUE(t.proxy->dropServiceConnection(client.get(), &h, false));
}

TEST(ServiceRouterProxyThroughRouter, StartPluginStartsTheChildWhichReportsItsCookieAndEndsOnShutdownNow) {
  testsupport::TempDir files;
  const std::string report = files.path() + "/report";
  // The blank in the directory name makes the script's escaping matter for working_dir.
  const std::string dir = files.mkdirs("start here");
  const std::string before = std::filesystem::current_path().string();
  // The variable is removed first so that the value seen later can only come from the launch; the
  // guard ends with the test.
  testsupport::ScopedEnv unset("SRCONN_FROM_ROUTER", std::nullopt);
  // The port has to be known before the router runs, because the child's arguments contain it and
  // are themselves part of the router's command line.
  const int port = freePort();
  // The plain commas separate the child's arguments, while scriptText hides any comma or blank
  // inside the two paths. The result is seven arguments, the same seven compared with the report
  // below.
  const std::string args = scriptText(QVR_CHILD_PLUGIN_PROGRAM) + ",--report," + scriptText(report) +
                           ",-sr_connect_servicerouter_port," + std::to_string(port) + ",-sr_client_start_cookie,77";
  ThroughRouter t({"--port", std::to_string(port), "--event",
                   "plugin-id StartPlugin args=" + args + " cookie=77 working_dir=" + scriptText(dir) +
                       " envs=SRCONN_FROM_ROUTER,given",
                   "--event", "recv:StartPluginEvent ShutdownNowEvent shutdown_message=bye"});
  ASSERT_TRUE(t.connected);
  ASSERT_TRUE(t.pumpUntil([&] { return t.hasRecord("RECV 2 StartPluginEvent"); }, 20000));
  // The cookie 77 from the script comes back as 0x4d.
  EXPECT_EQ(t.router.recordsStartingWith("RECV 2 StartPluginEvent"),
            std::vector<std::string>{"RECV 2 StartPluginEvent: cookie:0x4d, success:0x1, error_message:\"\""});
  // On success the child reports the start in its own handshake; the launching proxy must not
  // report it as well.
  EXPECT_FALSE(t.hasRecord("RECV 1 StartPluginEvent"));
  // This process kept its directory; the variable it had not is now set
  // and empty.
  EXPECT_EQ(std::filesystem::current_path().string(), before);
  ASSERT_NE(std::getenv("SRCONN_FROM_ROUTER"), nullptr);
  EXPECT_STREQ(std::getenv("SRCONN_FROM_ROUTER"), "");
  const std::optional<childplugin::ChildReport> got = childplugin::readChildReport(report);
  ASSERT_TRUE(got.has_value());
  // The child reports its real directory, so the expected path is made canonical in case the
  // temporary path contains a symbolic link.
  EXPECT_EQ(got->cwd, std::filesystem::canonical(dir).string());
  EXPECT_EQ(got->args, (std::vector<std::string>{QVR_CHILD_PLUGIN_PROGRAM, "--report", report,
                                                 "-sr_connect_servicerouter_port", std::to_string(port),
                                                 "-sr_client_start_cookie", "77"}));
  EXPECT_EQ(got->env.count("SRCONN_FROM_ROUTER") ? got->env.at("SRCONN_FROM_ROUTER") : "(unset)", "given");
  // ShutdownNowEvent ends the child at once with exit code 0.
  PtrList<int32_t> pids;
  t.proxy->getLaunchedPluginPids(&pids);
  ASSERT_EQ(pids.count, 1);
  // The pid is copied out before the list is cleared, since clearing removes the node it is read
  // from.
  const pid_t pid = static_cast<pid_t>(pids.head->value);
  pids.clear();
  int status = -1;
  // WNOHANG keeps the wait from blocking, so the router connection is still pumped while the child
  // ends. waitpid returns the pid once, when it reaps the child and fills status, and pumpUntil
  // does not ask again after a true result.
  ASSERT_TRUE(t.pumpUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 20000));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(t.hasRecord("SEND 2 ShutdownNowEvent"));
}

}  // namespace
