// Service connections through the test router between two plugins in this
// test: the provider announces "Echo" and gets its RN, the client asks for
// the service, the router asks the provider and answers the client, and the
// echo service's packets then travel through the router by RN. Also the
// answer for a service in a loadable module, refusals and drops.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "echo/echo_service.h"
#include "router/router_client.h"
#include "router/router_process.h"
#include "shared/indgen.h"
#include "support/test_support.h"

namespace {

using testrouter::RouterClient;
using testrouter::RouterProcess;

// Services several transports in each wait step.
class BothSidesHandler : public RetryHandler {
 public:
  // The base class takes its limit as a single number, in which milliseconds are expressed as an
  // offset from kMillisecondCodeBase.
  BothSidesHandler(std::vector<STPTransport *> transports, int limitMs)
      : RetryHandler(limitMs + kMillisecondCodeBase), transports_(std::move(transports)) {}
  // Both plugins live in this one thread. If only the waiting side were serviced, the other would
  // never read the request or send its answer, and the wait would run to its limit.
  void wait() override {
    for (STPTransport *t : transports_) {
      // Each transport gets a fresh record, so an error on one does not carry over to the next.
      // The record is dropped after the step.
      STPTransportError e = {"", 0};
      t->serviceOnce(5, &e);
    }
  }

 private:
  // Not owned: the transports must outlive the handler.
  std::vector<STPTransport *> transports_;
};

// The directory comes before the process so that it exists when the process is constructed and is
// removed only after it. A failed start is merely recorded here; the assertion on join is what
// then stops a test.
struct Router {
  explicit Router(std::vector<std::string> args = {}) : process(dir.path(), std::move(args)) {
    std::string error;
    EXPECT_TRUE(process.start(&error)) << error;
  }
  testsupport::TempDir dir;
  RouterProcess process;
};

// A client of the router that has its plugin id.
bool join(RouterClient &c, const Router &r) {
  // Each step needs the one before it, and the first failure ends the chain with false. Joining
  // completely before the next client starts also fixes the ids: the first to join is plugin 1,
  // the second plugin 2.
  return c.connect(r.process.port()) && c.negotiate() && !c.awaitCall("PluginId").empty();
}

// The provider's announced service and its RN.
int32_t announce(RouterClient &provider, const char *name) {
  char *names[] = {const_cast<char *>(name)};
  STPTransportError e = {"", 0};
  provider.plugin->RegisterServiceList(StringArray{1, names}, true, nullptr, &e);
  // Stays -1 when no block arrives, because sscanf converts nothing from an empty string. A caller
  // can tell this from a real RN, which lies above 2.
  int rn = -1;
  std::sscanf(provider.awaitCall("RNBlockReservedEvent").c_str(), "RNBlockReservedEvent %d", &rn);
  return rn;
}

// The cookie comes back unchanged in the reply, which is how the tests tie an answer to its
// request.
void request(RouterClient &client, const char *name, int32_t cookie) {
  STPTransportError e = {"", 0};
  client.plugin->RequestServiceConnection(name, -1, StringArray{0, nullptr}, nullptr, false, cookie, false, false,
                                          false, -1, true, nullptr, &e);
  EXPECT_EQ(e.code, 0);
}

}  // namespace

TEST(TestRouterServices, EchoTravelsBetweenTwoPluginsThroughTheRouter) {
  Router r;
  RouterClient provider, client;
  ASSERT_TRUE(join(provider, r));
  ASSERT_TRUE(join(client, r));
  const int32_t serviceRN = announce(provider, "Echo");
  // RN 1 is the router's and 2 the plugin's, so a service's RN has to be higher.
  ASSERT_GT(serviceRN, 2);
  request(client, "Echo", 7);

  const std::string asked = provider.awaitCall("ConnectionRequestedEvent");
  int requester = 0, pid = 0, s = 0, clientRN = 0;
  // The four numbers are the asking plugin, its pid, the service's RN and the client's RN. The pid
  // is converted only to reach the two after it.
  ASSERT_EQ(std::sscanf(asked.c_str(), "ConnectionRequestedEvent %d %d %d %d", &requester, &pid, &s, &clientRN), 4)
      << asked;
  EXPECT_EQ(requester, 2);
  EXPECT_EQ(s, serviceRN);
  EXPECT_NE(clientRN, serviceRN);
  EchoService *server = new EchoService;
  // The own RN comes first and the peer's second, so the client's end below takes the same pair
  // the other way round. The service is attached before the acceptance goes out, because the
  // client may send as soon as it is told.
  server->setTransport(provider.transport, serviceRN, clientRN, 0);
  STPTransportError e = {"", 0};
  provider.plugin->ConnectionAcceptedEvent(serviceRN, clientRN, true, true, nullptr, &e);

  // After the name come the client's RN, three flags, and the service's RN. The 7 near the end is
  // the cookie of the request, and the final null means there is no error text.
  EXPECT_EQ(client.awaitCall("ConnectionReplyEvent"), "ConnectionReplyEvent \"Echo\" " + std::to_string(clientRN) +
                                                          " 101 " + std::to_string(serviceRN) + " 1 -1 null 7 null");
  EchoClient *echo = new EchoClient;
  echo->setTransport(client.transport, clientRN, serviceRN, 0);
  // The provider's half of the negotiation is sent first. The client's negotiate then waits for it
  // while the handler services both transports.
  ASSERT_TRUE(server->sendNegotiate(true, nullptr, &e));
  BothSidesHandler handler({client.transport, provider.transport}, 5000);
  echo->negotiate(&handler, &e);
  ASSERT_TRUE(echo->isNegotiated());
  char *reply = nullptr;
  // A handler of its own gives the echo the full five seconds, whatever the negotiation has used
  // up.
  BothSidesHandler replyHandler({client.transport, provider.transport}, 5000);
  ASSERT_TRUE(echo->echo("through the router", &reply, &replyHandler, &e));
  EXPECT_STREQ(reply, "through the router");
  // The reply string belongs to the caller and is released with gen_free.
  gen_free(reply);
  EXPECT_EQ(server->getAnswered(), 1);
  // The numbers are connections: the client's packets go from 2 to 1 and the provider's answers
  // from 1 to 2. This shows that the echo really passed through the router.
  EXPECT_FALSE(r.process.waitForRecord("FORWARD 2 to:1").empty());
  EXPECT_FALSE(r.process.waitForRecord("FORWARD 1 to:2").empty());

  // The client drops the connection: the provider is told with its own RNs.
  client.plugin->DropServiceConnection(clientRN, serviceRN, true, nullptr, &e);
  EXPECT_EQ(provider.awaitCall("ConnectionDroppedEvent"),
            "ConnectionDroppedEvent " + std::to_string(serviceRN) + " " + std::to_string(clientRN));
  // Both ends are released while the transports they use still exist, since the two router clients
  // last until the end of the test.
  echo->release();
  server->release();
}

TEST(TestRouterServices, RefusalsAndUnknownServicesAnswerTheClient) {
  Router r;
  RouterClient provider, client;
  ASSERT_TRUE(join(provider, r));
  ASSERT_TRUE(join(client, r));
  const int32_t serviceRN = announce(provider, "Echo");
  request(client, "Nothing", 3);
  EXPECT_EQ(client.awaitCall("ConnectionReplyEvent"),
            "ConnectionReplyEvent \"Nothing\" 0 000 0 -1 0 null 3 \"Service Nothing is not available.\"");
  // The next reply has the same name. Without clearing, awaitCall could return the answer for
  // "Nothing" again.
  client.plugin->calls.clear();
  request(client, "Echo", 4);
  const std::string asked = provider.awaitCall("ConnectionRequestedEvent");
  int requester = 0, pid = 0, s = 0, clientRN = 0;
  ASSERT_EQ(std::sscanf(asked.c_str(), "ConnectionRequestedEvent %d %d %d %d", &requester, &pid, &s, &clientRN), 4);
  STPTransportError e = {"", 0};
  provider.plugin->ConnectionAcceptedEvent(serviceRN, clientRN, false, true, nullptr, &e);
  // A refusal still carries both RNs, because the provider was asked. The flags are 100 where an
  // accepted connection has 101, and the error text takes the place of null.
  EXPECT_EQ(client.awaitCall("ConnectionReplyEvent"), "ConnectionReplyEvent \"Echo\" " + std::to_string(clientRN) +
                                                          " 100 " + std::to_string(serviceRN) +
                                                          " 1 -1 null 4 \"Service Echo refused the connection.\"");
}

TEST(TestRouterServices, ServiceInALoadableModuleIsAnsweredAsSharedObject) {
  Router r({"--shared-object", "Echo=/lib/echo_service.so"});
  RouterClient client;
  ASSERT_TRUE(join(client, r));
  // No provider has joined, so the router answers by itself. The reply has no RNs, only 0 and -1,
  // and carries the module's path for the client to load.
  request(client, "Echo", 5);
  EXPECT_EQ(client.awaitCall("ConnectionReplyEvent"),
            "ConnectionReplyEvent \"Echo\" 0 111 0 -1 0 \"/lib/echo_service.so\" 5 null");
}

TEST(TestRouterServices, ProviderGoingAwayDropsTheConnectionAtTheClient) {
  Router r;
  RouterClient client;
  // Declared outside the block because both RNs are compared after the provider has gone.
  int32_t serviceRN = 0, clientRN = 0;
  {
    RouterClient provider;
    ASSERT_TRUE(join(provider, r));
    ASSERT_TRUE(join(client, r));
    serviceRN = announce(provider, "Echo");
    request(client, "Echo", 1);
    const std::string asked = provider.awaitCall("ConnectionRequestedEvent");
    int requester = 0, pid = 0, s = 0;
    ASSERT_EQ(std::sscanf(asked.c_str(), "ConnectionRequestedEvent %d %d %d %d", &requester, &pid, &s, &clientRN), 4);
    STPTransportError e = {"", 0};
    provider.plugin->ConnectionAcceptedEvent(serviceRN, clientRN, true, true, nullptr, &e);
    // The provider may leave only once the client has its reply. Otherwise the drop could come
    // before the connection was known to the client.
    ASSERT_FALSE(client.awaitCall("ConnectionReplyEvent").empty());
  }
  // The receiver's own RN comes first, so here the client's precedes the service's.
  EXPECT_EQ(client.awaitCall("ConnectionDroppedEvent"),
            "ConnectionDroppedEvent " + std::to_string(clientRN) + " " + std::to_string(serviceRN));
  EXPECT_FALSE(r.process.waitForRecord("CLOSE 1").empty());
}

TEST(TestRouterServices, RouterAnswersTheRequestsThatAwaitAReply) {
  Router r;
  RouterClient a, b;
  ASSERT_TRUE(join(a, r));
  ASSERT_TRUE(join(b, r));
  STPTransportError e = {"", 0};
  // Takes plugin 1 out of the persistent ones while plugin 2 stays as it joined, which gives the
  // count of 1 out of 2 below and the two flags in the plugin list.
  a.plugin->PersistentService(false, true, nullptr, &e);
  a.plugin->SetEnvironmentVariable("ROUTER_TEST_VALUE", "v1", true, nullptr, &e);
  testrouter::ShortStepHandler h1(a.transport, 5000);
  int persistent = -1, total = -1;
  // The reply also orders the two connections: once it is here, the router has dealt with the
  // messages sent earlier on this one, so the variable is set before the other plugin asks for it.
  a.plugin->NumPersistentServices(&persistent, &total, &h1, &e);
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(persistent, 1);
  EXPECT_EQ(total, 2);
  char *value = nullptr;
  testrouter::ShortStepHandler h2(b.transport, 5000);
  b.plugin->GetEnvironmentVariable("ROUTER_TEST_VALUE", &value, &h2, &e);
  EXPECT_STREQ(value, "v1");
  gen_free(value);
  ConnectedPluginInfoList list;
  testrouter::ShortStepHandler h3(b.transport, 5000);
  b.plugin->GetConnectedPluginInfo(&list, &h3, &e);
  // Fatal, because the entries are indexed right after it.
  ASSERT_EQ(list.count, 2);
  EXPECT_EQ(list.data[0]._pluginID, 1);
  EXPECT_FALSE(list.data[0]._persistent);
  EXPECT_EQ(list.data[1]._pluginID, 2);
  EXPECT_TRUE(list.data[1]._persistent);
  a.plugin->RequestLocation(true, nullptr, &e);
  EXPECT_EQ(a.awaitCall("LocationEvent"), "LocationEvent \"127.0.0.1\" " + std::to_string(r.process.port()));
  // A value asked of another plugin goes to it and its answer comes back.
  a.plugin->RequestValueOfNameOnPlugin(2, "colour", true, nullptr, &e);
  EXPECT_EQ(b.awaitCall("ForwardedRequestValueOfNameOnPlugin"), "ForwardedRequestValueOfNameOnPlugin 1 2 \"colour\"");
  // The answer repeats the asking plugin, 1, and the asked one, 2, so that the router knows where
  // to send it. The asker then sees only the number of the plugin that answered.
  b.plugin->ValueOfNameOnPluginResponseEvent(1, 2, "colour", "blue", true, nullptr, &e);
  EXPECT_EQ(a.awaitCall("ValueOfNameOnPluginEvent"), "ValueOfNameOnPluginEvent 2 \"colour\" \"blue\"");
  // ShutdownNow reaches the other plugin, and the router ends.
  a.plugin->ShutdownNow("bye", true, nullptr, &e);
  EXPECT_EQ(b.awaitCall("ShutdownNowEvent"), "ShutdownNowEvent \"bye\"");
  // The router ends although both plugins are still connected, and it does so with code 0.
  EXPECT_EQ(r.process.waitForExit(5000), 0);
}
