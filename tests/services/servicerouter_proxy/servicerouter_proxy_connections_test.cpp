// Service-router proxy, service connections: requests and their replies
// (to a service of the same process, refused, never answered, shared
// object, direct), the router's connection requests and their refusals, RN
// blocks, drops from both sides and the bookkeeping behind them.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "services/servicerouter_proxy/connected_proxy.h"
#include "services/servicerouter_proxy/direct_connect.h"
#include "services/servicerouter_proxy/proxy_test_access.h"
#include "services/servicerouter_proxy/service_connection.h"
#include "services/servicerouter_proxy/servicerouter_proxy_helpers.h"
#include "services/servicerouter_proxy/test_service.h"
#include "shared/indgen.h"
#include "support/message_capture.h"

namespace {

using srtest::ConnectedProxy;
using srtest::LoopbackRouter;
using srtest::PingFactory;
using srtest::tag;
using stptest::Owned;
using stptest::TestBinding;

// The tests script both halves of a conversation: a reaction stored under a message name runs when
// the router reads that message, and it sends events back while a pump handler or pumpUntil keeps
// things moving. A request made through the proxy waits for its reply inside the call, so its
// reaction has to be in place beforehand. The helpers build the router's events from structs whose
// defaults describe a granted connection, and they note what the router read in vectors owned by
// the test. Assertions then compare those notes with the proxy's records, transports and
// listeners. Reactions hold these vectors by pointer or reference, so the vectors must still exist
// whenever a message is handled.
struct Reply {
  const char *service = "Ping";
  // This is the client's end of the connection. It equals the default remoteRN of Request, so a
  // default request and a default reply describe two ends of one connection.
  int32_t localRN = 0x500;
  bool found = true;
  bool sharedObject = false;
  bool accepted = true;
  int32_t serviceRN = 0;
  int32_t pluginId = 5;
  int32_t pid = 4242;
  const char *sharedObjectName = "";
  // A waiting request takes a reply only if this matches the cookie it sent, which is why most
  // reactions copy it from the request they read. The default 0 suits just the first request of a
  // proxy.
  int32_t cookie = 0;
  const char *error = "";
};

// The strings are passed on as they are, so a null service produces a reply without a name; the
// cookie test depends on that.
void sendReply(LoopbackRouter &r, const Reply &k) {
  r.event("ConnectionReplyEvent", [&](STPMessage &m) {
    m.writeBinaryString(tag("serviceName"), k.service);
    m.writeBinaryInt(tag("localRN"), k.localRN);
    m.writeBinaryInt8(tag("wasFound"), k.found);
    m.writeBinaryInt8(tag("is_shared_object"), k.sharedObject);
    m.writeBinaryInt8(tag("wasAccepted"), k.accepted);
    m.writeBinaryInt(tag("serviceRN"), k.serviceRN);
    m.writeBinaryInt(tag("plugin_id"), k.pluginId);
    m.writeBinaryInt(tag("plugin_pid"), k.pid);
    m.writeBinaryString(tag("shared_object_name"), k.sharedObjectName);
    m.writeBinaryInt(tag("client_cookie"), k.cookie);
    m.writeBinaryString(tag("error_msg"), k.error);
  });
}

struct Request {
  // The same value as the default pluginId of Reply, so when the plugin connects to its own
  // service both records carry id 5.
  int32_t requestingId = 5;
  int32_t serviceRN = 0;
  int32_t remoteRN = 0x500;
  bool direct = false;
  int32_t port = 0;
  // Null goes with direct being false. A request that sets direct while leaving this null is one
  // of the refused cases.
  const char *addr = nullptr;
};

// The requesting pid is fixed at 777 and the name-value list is empty, as no test here depends on
// either.
void sendRequest(LoopbackRouter &r, const Request &k) {
  r.event("ConnectionRequestedEvent", [&](STPMessage &m) {
    m.writeBinaryInt(tag("requesting_plugin_id"), k.requestingId);
    m.writeBinaryInt(tag("requesting_plugin_pid"), 777);
    m.writeBinaryInt(tag("serviceRN"), k.serviceRN);
    m.writeBinaryInt(tag("remoteRN"), k.remoteRN);
    srtest::writeStrings(m, "name_value_pairs", {});
    m.writeBinaryInt8(tag("direct_connect"), k.direct);
    m.writeBinaryInt(tag("direct_connect_port"), k.port);
    m.writeBinaryString(tag("direct_connect_addr"), k.addr);
  });
}

// The fields of every RequestServiceConnection the router read.
struct SeenRequest {
  std::string service;
  int32_t providingId;
  // A reaction that replies copies this into the reply, because it is what ties the reply to the
  // waiting call.
  int32_t cookie;
  bool direct;
  int32_t port;
};
// Takes over the router's reaction to this message, so a later call replaces the earlier recorder.
// Without a follow-up function the request is noted and left unanswered, which some tests want.
void recordRequests(LoopbackRouter &router, std::vector<SeenRequest> *seen,
                    std::function<void(LoopbackRouter &, const SeenRequest &)> then = nullptr) {
  router.reactions["RequestServiceConnection"] = [seen, then](LoopbackRouter &r, STPReceivedMessage *m,
                                                             STPMessage *) {
    SeenRequest s;
    s.service = r.readString(m, "serviceName");
    s.providingId = r.readInt(m, "providingPluginID");
    s.cookie = r.readInt(m, "client_cookie");
    s.direct = r.readBool(m, "direct_connect") != 0;
    s.port = r.readInt(m, "direct_connect_port");
    // Stored before the follow-up runs, so the follow-up already finds this request in the vector.
    seen->push_back(s);
    if (then) then(r, s);
  };
}

// What the router read of each ConnectionAcceptedEvent: "serviceRN remoteRN accept".
void recordAccepts(LoopbackRouter &router, std::vector<std::string> *out) {
  router.reactions["ConnectionAcceptedEvent"] = [out](LoopbackRouter &r, STPReceivedMessage *m, STPMessage *) {
    // The numbers come out in decimal while the tests set them in hex: a remoteRN of 0x500 with a
    // refusal reads as "1280 0" after the service's RN.
    out->push_back(std::to_string(r.readInt(m, "serviceRN")) + " " + std::to_string(r.readInt(m, "remoteRN")) + " " +
                   std::to_string(r.readBool(m, "accept")));
  };
}

// Notes the RNs the proxy gives back, in the order the router reads them. The drop tests use this
// to tell a client's end, whose RN is released, from a service's end, whose RN is not.
void recordReleases(LoopbackRouter &router, std::vector<int32_t> *out) {
  router.reactions["ReleaseRN"] = [out](LoopbackRouter &r, STPReceivedMessage *m, STPMessage *) {
    out->push_back(r.readInt(m, "rn"));
  };
}

// A proxy with the Ping service registered and its RN known.
struct WithService : ConnectedProxy {
  // The router knowing the RN does not mean that the proxy has heard of it yet. The extra settle
  // lets that answer arrive, so a test can send a connection request for this RN at once.
  WithService() : factory(proxy, "Ping") {
    EXPECT_TRUE(pumpUntil([&] { return router.rnOf.count("Ping") == 1; }));
    settle();
    rn = router.rnOf["Ping"];
  }
  // As a member it is built after the ConnectedProxy base and destroyed before it, so the proxy
  // exists for the factory's whole life.
  PingFactory factory;
  int32_t rn = 0;
};

// The router serves a request for Ping from the plugin itself: it asks the
// plugin to accept the connection, then replies to the request.
void serveOwnRequests(WithService &w, std::vector<SeenRequest> *seen) {
  recordRequests(w.router, seen, [&w](LoopbackRouter &r, const SeenRequest &s) {
    Request q;
    q.serviceRN = w.rn;
    // Adding the cookie gives each connection its own client RN: the first request gets 0x500 and
    // the second 0x501. With one shared number the RN pairs of two connections would be equal.
    q.remoteRN = 0x500 + s.cookie;
    // The request goes out before the reply so that the service's record is established first. The
    // lookup by plugin id in the next test returns the first match and depends on this order.
    sendRequest(r, q);
    Reply k;
    k.localRN = 0x500 + s.cookie;
    k.serviceRN = w.rn;
    k.cookie = s.cookie;
    sendReply(r, k);
  });
}

// Collects the connections reported dead. The base class receives the watched connection; with
// null there, the listener hears of the deaths of both ends in the drop test.
class DiedListener : public ConnectionDiedListener {
 public:
  explicit DiedListener(STPSpecClass *watched, bool removeAfter)
      : ConnectionDiedListener(watched), removeAfter_(removeAfter) {}
  // The pointers are kept for comparison alone. A test should not look inside them, since a
  // reported object may be gone by then.
  void connectionDied(STPSpecClass *dead) override { died.push_back(dead); }
  bool removeAfterNotify() override { return removeAfter_; }
  std::vector<STPSpecClass *> died;

 private:
  bool removeAfter_;
};

// Plugin and service share one process here, so a single request gives the proxy two records, one
// for the client's end and one for the service's.
TEST(ServiceRouterProxyConnections, AConnectionToTheOwnServiceIsNegotiatedLocallyAndCounted) {
  WithService w;
  std::vector<SeenRequest> seen;
  serveOwnRequests(w, &seen);
  Owned<TestBinding> client(srtest::newPingBinding());
  srtest::PumpHandler h = w.handler(3000);
  bool found = false, accepted = false;
  char *errors = nullptr;
  // While this call waits, the pump also delivers the router's connection request, so the service
  // is created and accepted inside the call, before the reply completes the client's end.
  ASSERT_TRUE(w.proxy->requestServiceConnection("Ping", client.get(), &found, &accepted, &h, nullptr, false, false,
                                                false, false, &errors));
  EXPECT_TRUE(found);
  EXPECT_TRUE(accepted);
  EXPECT_EQ(errors, nullptr);
  ASSERT_EQ(seen.size(), 1u);
  // Service connection cookies count from 0.
  EXPECT_EQ(seen[0].cookie, 0);
  // This form of request names no providing plugin, and -1 is what goes out in its place.
  EXPECT_EQ(seen[0].providingId, -1);
  EXPECT_FALSE(seen[0].direct);
  // Without a direct connection there is no listening port to announce, and the field carries -1.
  EXPECT_EQ(seen[0].port, -1);
  // Both ends live on the router transport, each negotiated without a
  // message of its own.
  EXPECT_TRUE(client->isNegotiated());
  EXPECT_EQ(client->getTransport(), w.proxy->getTransport());
  EXPECT_EQ(client->getLocalRN(), 0x500);
  // The two ends mirror each other: the client's remote RN is the RN under which the service was
  // registered.
  EXPECT_EQ(client->getRemoteRN(), w.rn);
  ASSERT_EQ(w.factory.created.size(), 1u);
  STPSpecClass *service = w.factory.created[0];
  EXPECT_TRUE(service->isNegotiated());
  EXPECT_EQ(w.factory.finished, std::vector<STPSpecClass *>{service});
  // Client and service count as one record each, while the provided count takes in the service's
  // record alone.
  EXPECT_EQ(w.proxy->getNumServiceConnections(), 2);
  EXPECT_EQ(w.proxy->getNumProvidedConnections(), 1);
  EXPECT_TRUE(w.proxy->hadProvidedConnection());
  EXPECT_TRUE(w.proxy->isClientConnection(client.get()));
  EXPECT_FALSE(w.proxy->isClientConnection(service));
  EXPECT_EQ(w.proxy->getPluginIdOfConnection(client.get()), 5);
  // The first record of the id is the service's, established first.
  EXPECT_EQ(w.proxy->findConnectionByPluginId(5), service);
  EXPECT_EQ(w.proxy->findConnectionByPluginId(99), nullptr);
  // A second request takes the next cookie.
  Owned<TestBinding> second(srtest::newPingBinding());
  // The error output may be null when the caller does not want the text.
  ASSERT_TRUE(w.proxy->requestServiceConnection("Ping", second.get(), &found, &accepted, &h, nullptr, false, false,
                                                false, false, nullptr));
  EXPECT_EQ(seen.back().cookie, 1);
  EXPECT_EQ(w.proxy->getNumProvidedConnections(), 2);
}

// This variant has no outputs for found and accepted, so its boolean result is all that the caller
// learns.
TEST(ServiceRouterProxyConnections, RequestFromAPluginNamesItAndNeedsFoundAndAccepted) {
  WithService w;
  std::vector<SeenRequest> seen;
  serveOwnRequests(w, &seen);
  Owned<TestBinding> client(srtest::newPingBinding());
  srtest::PumpHandler h = w.handler(3000);
  char *errors = nullptr;
  EXPECT_TRUE(w.proxy->requestServiceConnectionFromPlugin("Ping", client.get(), 5, &h, false, &errors));
  ASSERT_EQ(seen.size(), 1u);
  // The id passed in reaches the router as the providing plugin, where the general request sends
  // -1.
  EXPECT_EQ(seen[0].providingId, 5);
  EXPECT_EQ(errors, nullptr);
}

TEST(ServiceRouterProxyConnections, UnsatisfiedRepliesGiveTheRoutersText) {
  struct Case {
    bool found;
    bool accepted;
    const char *error;
  };
  // Found and accepted are both needed: either one alone still fails. The last case has no text
  // and must give an empty string, not null, because EXPECT_STREQ tells the two apart.
  const Case cases[] = {{true, false, "refused by service"}, {false, false, "no such service"}, {false, true, ""}};
  // One proxy serves all three cases, so the cookies move on from 0 to 2 and each reply has to
  // copy the cookie it read.
  ConnectedProxy c;
  for (const Case &k : cases) {
    std::vector<SeenRequest> seen;
    recordRequests(c.router, &seen, [&](LoopbackRouter &r, const SeenRequest &s) {
      Reply reply;
      reply.found = k.found;
      reply.accepted = k.accepted;
      reply.serviceRN = 0x300;
      reply.cookie = s.cookie;
      reply.error = k.error;
      sendReply(r, reply);
    });
    Owned<TestBinding> client(srtest::newPingBinding());
    srtest::PumpHandler h = c.handler(3000);
    // Each output starts as the opposite of what is expected, so an output left untouched would
    // show.
    bool found = !k.found, accepted = !k.accepted;
    char *errors = nullptr;
    EXPECT_FALSE(c.proxy->requestServiceConnection("Ping", client.get(), &found, &accepted, &h, nullptr, false,
                                                   false, false, false, &errors));
    EXPECT_EQ(found, k.found);
    EXPECT_EQ(accepted, k.accepted);
    EXPECT_STREQ(errors, k.error);
    // The text belongs to the caller, who releases it with gen_free.
    gen_free(errors);
    EXPECT_FALSE(client->isNegotiated());
  }
  // Checked after all the cases, so a record left behind by any of the three refusals would be
  // seen here.
  EXPECT_EQ(c.proxy->getNumServiceConnections(), 0);
}

// Both requests name the same service, so the cookie is what separates their replies. One batch of
// four replies, sent during the first request, has to serve both.
TEST(ServiceRouterProxyConnections, EachWaitingRequestTakesOnlyTheReplyWithItsCookie) {
  ConnectedProxy c;
  std::vector<SeenRequest> seen;
  recordRequests(c.router, &seen, [](LoopbackRouter &r, const SeenRequest &s) {
    // The second request, with cookie 1, gets nothing new from the router. It can end only with
    // the reply that arrived while the first was still waiting.
    if (s.cookie != 0) return;
    // The reply for the next request comes first, then a reply for another
    // service name and one without a name under this cookie, then this
    // request's own.
    Reply next;
    next.found = false;
    next.cookie = 1;
    next.error = "second";
    // This reply belongs to nobody yet. The proxy has to keep it, neither giving it to the waiting
    // request nor discarding it, or the second request would time out.
    sendReply(r, next);
    Reply other = next;
    other.service = "Other";
    other.cookie = 0;
    other.error = "other";
    sendReply(r, other);
    Reply nameless = other;
    nameless.service = nullptr;
    // Copied from the reply before it, so it still carries cookie 0: the cookie matches and just
    // the name is lacking.
    sendReply(r, nameless);
    // Starts again from the first reply so that the service name is Ping once more; cookie and
    // text are then set for the waiting request.
    Reply own = next;
    own.cookie = 0;
    own.error = "first";
    sendReply(r, own);
  });
  srtest::PumpHandler h = c.handler(3000);
  Owned<TestBinding> a(srtest::newPingBinding()), b(srtest::newPingBinding());
  char *errors = nullptr;
  EXPECT_FALSE(c.proxy->requestServiceConnection("Ping", a.get(), nullptr, nullptr, &h, nullptr, false, false, false,
                                                 false, &errors));
  // "other" here would mean that a matching cookie was enough without the name, and "second" that
  // the cookie was ignored.
  EXPECT_STREQ(errors, "first");
  gen_free(errors);
  EXPECT_FALSE(c.proxy->requestServiceConnection("Ping", b.get(), nullptr, nullptr, &h, nullptr, false, false, false,
                                                 false, &errors));
  EXPECT_STREQ(errors, "second");
  gen_free(errors);
  // The early reply does not spare the second call its message: both requests reached the router.
  EXPECT_EQ(seen.size(), 2u);
}

// Three ways to wait in vain, each with a fresh proxy because the second and third leave theirs
// unusable. The text is the caller's means of telling them apart.
TEST(ServiceRouterProxyConnections, AReplyThatNeverComesEndsWithTheReason) {
  {
    ConnectedProxy c;
    // No reaction answers the request, so this short limit is what ends the wait.
    srtest::PumpHandler h = c.handler(200);
    Owned<TestBinding> client(srtest::newPingBinding());
    // Both start as true to show that the call clears them even though no reply ever set them.
    bool found = true, accepted = true;
    char *errors = nullptr;
    EXPECT_FALSE(c.proxy->requestServiceConnection("Ping", client.get(), &found, &accepted, &h, nullptr, false,
                                                   false, false, false, &errors));
    EXPECT_FALSE(found);
    EXPECT_FALSE(accepted);
    EXPECT_STREQ(errors, "Timed out while waiting for connection.");
    gen_free(errors);
  }
  {
    ConnectedProxy c;
    c.router.reactions["RequestServiceConnection"] = [](LoopbackRouter &r, STPReceivedMessage *, STPMessage *) {
      STPTransportError error = {"", 0};
      // The router hangs up instead of answering. The limit below is long, so the wait should end
      // through the dead transport and not through the clock.
      r.transport()->close(&error);
    };
    srtest::PumpHandler h = c.handler(3000);
    Owned<TestBinding> client(srtest::newPingBinding());
    char *errors = nullptr;
    EXPECT_FALSE(c.proxy->requestServiceConnection("Ping", client.get(), nullptr, nullptr, &h, nullptr, false, false,
                                                   false, false, &errors));
    EXPECT_STREQ(errors, "Transport died while waiting for connection.");
    gen_free(errors);
  }
  {
    ConnectedProxy c;
    // Marked down before the request is made; the call still goes as far as its wait and reports
    // the state from there.
    c.proxy->setConnectionDown();
    srtest::PumpHandler h = c.handler(3000);
    Owned<TestBinding> client(srtest::newPingBinding());
    char *errors = nullptr;
    EXPECT_FALSE(c.proxy->requestServiceConnection("Ping", client.get(), nullptr, nullptr, &h, nullptr, false, false,
                                                   false, false, &errors));
    EXPECT_STREQ(errors, "Connection was marked down while waiting for connection.");
    gen_free(errors);
  }
}

// The router's transport stays healthy here. What dies is the separate connection made for the
// client, and the message has to name that one.
TEST(ServiceRouterProxyConnections, ADirectConnectionThatDiesEndsTheWaitWithItsReason) {
  ConnectedProxy c;
  std::vector<SeenRequest> seen;
  // No follow-up is given, so the router reads the request and never replies.
  recordRequests(c.router, &seen);
  // A peer connects to the direct listener and goes again before any reply.
  int peer = -1;
  // Counts the waits after the peer has connected. The peer hangs up on the third, which gives the
  // proxy some turns to accept it first; comparing for equality makes the close happen once,
  // though more turns may follow.
  int turns = 0;
  srtest::PumpHandler h = c.handler(3000);
  h.onWait = [&] {
    // Until the router has read the request the listening port is unknown, so the connection
    // cannot be made earlier. A set peer keeps later turns from connecting again.
    if (!seen.empty() && peer < 0) {
      peer = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address = {};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(seen[0].port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      EXPECT_EQ(::connect(peer, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    } else if (peer >= 0 && ++turns == 3) {
      ::close(peer);
    }
  };
  Owned<TestBinding> client(srtest::newPingBinding());
  char *errors = nullptr;
  EXPECT_FALSE(c.proxy->requestServiceConnection("Ping", client.get(), nullptr, nullptr, &h, nullptr, false, false,
                                                 false, true, &errors));
  EXPECT_STREQ(errors, "Connection transport died while waiting for connection.");
  gen_free(errors);
  EXPECT_GE(turns, 3);
}

TEST(ServiceRouterProxyConnections, OutputsAreClearedOnAnEarlyFailure) {
  ConnectedProxy c;
  Owned<TestBinding> client(srtest::newPingBinding());
  bool found = true, accepted = true;
  // A made-up address that is never followed. It shows that the call overwrites the output with
  // null even when it fails before doing anything else.
  char *errors = reinterpret_cast<char *>(0x1);
  // A direct connection needs a retry handler.
  EXPECT_FALSE(c.proxy->requestServiceConnection("Ping", client.get(), &found, &accepted, nullptr, nullptr, false,
                                                 false, false, true, &errors));
  EXPECT_FALSE(found);
  EXPECT_FALSE(accepted);
  EXPECT_EQ(errors, nullptr);
  // Lets any message under way reach the router, since a count taken at once could be 0 merely
  // because nothing had been read yet.
  c.settle();
  EXPECT_EQ(c.router.count("RequestServiceConnection"), 0);
}

// For a shared object the reply names a module, and the proxy connects to the service by loading
// it. Both a missing and a real module are tried on one proxy, which shows that the failure does
// not spoil the later success.
TEST(ServiceRouterProxyConnections, ASharedObjectReplyLoadsTheServiceModule) {
  ConnectedProxy c;
  const std::string module = std::string(QVR_BINARY_DIR) + "/hyperflash.so";
  // The reaction holds this by reference and reads it when it replies, so each block below picks
  // its module by assigning here before its request.
  std::string soName;
  std::vector<SeenRequest> seen;
  recordRequests(c.router, &seen, [&](LoopbackRouter &r, const SeenRequest &s) {
    Reply k;
    k.service = s.service.c_str();
    k.sharedObject = true;
    // The router cannot accept on behalf of a module. The second block succeeds in spite of this
    // false, so for shared objects the loading decides the result.
    k.accepted = false;
    k.pluginId = -1;
    k.sharedObjectName = soName.c_str();
    k.cookie = s.cookie;
    sendReply(r, k);
  });
  srtest::PumpHandler h = c.handler(3000);
  {
    soName = "/no/such/module";
    Owned<TestBinding> client(srtest::newPingBinding());
    testsupport::MessageCapture messages;
    bool found = false, accepted = true;
    EXPECT_FALSE(c.proxy->requestServiceConnection("hyperFlash_so", client.get(), &found, &accepted, &h, nullptr,
                                                   false, false, false, false, nullptr));
    // The service counts as found although its module could not be loaded; the accepted output is
    // what reports the failure.
    EXPECT_TRUE(found);
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(messages.has(3, "Unable to setup connection to shared object service.\n"));
    EXPECT_EQ(c.proxy->getNumServiceConnections(), 0);
  }
  {
    soName = module;
    Owned<TestBinding> client(srtest::newPingBinding());
    bool found = false, accepted = true;
    ASSERT_TRUE(c.proxy->requestServiceConnection("hyperFlash_so", client.get(), &found, &accepted, &h, nullptr,
                                                  false, false, false, false, nullptr));
    EXPECT_TRUE(found);
    EXPECT_TRUE(client->isNegotiated());
    // One record, not two as with the plugin's own service: the far end lives in the module and
    // the proxy keeps just the client's.
    EXPECT_EQ(c.proxy->getNumServiceConnections(), 1);
    EXPECT_EQ(c.proxy->getPluginIdOfConnection(client.get()), -1);
    EXPECT_TRUE(client->getTransport()->isSharedObject());
    EXPECT_TRUE(c.proxy->dropServiceConnection(client.get(), &h, false));
    EXPECT_EQ(c.proxy->getNumServiceConnections(), 0);
  }
}

// The local address of the listening TCP socket on that port, from the
// system's table ("0100007F" is 127.0.0.1); empty when there is none.
std::string listeningAddressOfPort(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  // The first line of the table holds the column headings.
  std::getline(in, line);
  char want[8];
  // The table writes ports as at least four upper-case hex digits, so 8080 is looked up as "1F90".
  // A port has at most four such digits, which fit the buffer with the closing zero.
  std::snprintf(want, sizeof want, "%04X", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const size_t colon = local.find(':');
    // A local address such as "0100007F:1F90" is split at the colon. The state check matters
    // because accepted connections share the listener's local port and would match on the port
    // alone.
    if (colon != std::string::npos && local.substr(colon + 1) == want && state == "0A") return local.substr(0, colon);
  }
  return std::string();
}

// Both ends leave the router's transport: the proxy listens, and the service's side, in the same
// process, connects to the announced port.
TEST(ServiceRouterProxyConnections, ADirectConnectionListensOnLoopbackAndCarriesTheConnection) {
  WithService w;
  std::vector<SeenRequest> seen;
  std::string listenAddress;
  // Kept outside the first reaction because the reply is sent from another one, whose message is
  // not read for a cookie.
  int32_t cookie = -1;
  recordRequests(w.router, &seen, [&](LoopbackRouter &r, const SeenRequest &s) {
    // Looked up while the request is still waiting, since that is when the listener is sure to be
    // open.
    listenAddress = listeningAddressOfPort(s.port);
    cookie = s.cookie;
    Request q;
    q.serviceRN = w.rn;
    q.remoteRN = 0x600;
    q.direct = true;
    q.port = s.port;
    q.addr = "127.0.0.1";
    sendRequest(r, q);
  });
  // As a router does, the reply follows the service's acceptance.
  w.router.reactions["ConnectionAcceptedEvent"] = [&](LoopbackRouter &r, STPReceivedMessage *, STPMessage *) {
    Reply k;
    k.localRN = 0x600;
    k.serviceRN = w.rn;
    k.cookie = cookie;
    sendReply(r, k);
  };
  Owned<TestBinding> client(srtest::newPingBinding());
  srtest::PumpHandler h = w.handler(3000);
  ASSERT_TRUE(w.proxy->requestServiceConnection("Ping", client.get(), nullptr, nullptr, &h, nullptr, false, false,
                                                false, true, nullptr));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].direct);
  EXPECT_GT(seen[0].port, 0);
  EXPECT_EQ(listenAddress, "0100007F");
  // The client's end is the accepted direct connection, not the router's.
  ASSERT_NE(client->getTransport(), nullptr);
  // Differing from the router's transport is not enough, as the listening socket would differ too;
  // the next two checks tell the accepted connection from the listener.
  EXPECT_NE(client->getTransport(), w.proxy->getTransport());
  EXPECT_TRUE(client->getTransport()->isConnected());
  EXPECT_FALSE(client->getTransport()->isListening());
  ASSERT_EQ(w.factory.created.size(), 1u);
  EXPECT_NE(w.factory.created[0]->getTransport(), w.proxy->getTransport());
  EXPECT_EQ(w.proxy->getNumServiceConnections(), 2);
  // A new log reaches the direct listeners of both ends too.
  w.router.event("StartLogging", [](STPMessage &m) { m.writeBinaryInt8(tag("log_full_message"), 0); });
  ASSERT_TRUE(w.pumpUntil([&] { return w.proxy->getLog() != nullptr; }));
  int listeners = 0;
  // The records are reached through the test access type, because the listeners are not visible
  // from the connections themselves.
  for (auto *node = ServiceRouterProxyTestAccess::connections(*w.proxy).head; node; node = node->next) {
    if (DirectConnect_STPSocketListener *listener = node->value->getDirectListener()) {
      EXPECT_EQ(listener->getLog(), w.proxy->getLog());
      ++listeners;
    }
  }
  EXPECT_EQ(listeners, 2);
  // Each direct listener holds a reference on the proxy until its record
  // goes: both ends are dropped, so that the proxy can go too.
  EXPECT_TRUE(w.proxy->dropServiceConnection(client.get(), &h, false));
  // The client's end was dropped by the plugin, but the service's record stays until the router
  // reports the drop. The pair is given from the service's side: its own RN first, then the
  // client's 0x600.
  w.router.event("ConnectionDroppedEvent", [&](STPMessage &m) {
    m.writeBinaryInt(tag("serviceRN"), w.rn);
    m.writeBinaryInt(tag("remoteRN"), 0x600);
  });
  ASSERT_TRUE(w.pumpUntil([&] { return w.proxy->getNumServiceConnections() == 0; }));
  // One reference is left once both listeners are gone. A higher number would mean that a record
  // went without giving up its listener's reference.
  EXPECT_EQ(w.proxy->getNumRefs(), 1);
}

TEST(ServiceRouterProxyConnections, ADirectConnectionThePeerNeverMadeFallsBackToTheRouter) {
  WithService w;
  std::vector<SeenRequest> seen;
  recordRequests(w.router, &seen, [&](LoopbackRouter &r, const SeenRequest &s) {
    Request q;
    // Only the RNs are set, so direct stays false: the service connects over the router and nobody
    // ever calls at the port the client opened.
    q.serviceRN = w.rn;
    q.remoteRN = 0x600;
    sendRequest(r, q);
    Reply k;
    k.localRN = 0x600;
    k.serviceRN = w.rn;
    k.cookie = s.cookie;
    sendReply(r, k);
  });
  Owned<TestBinding> client(srtest::newPingBinding());
  srtest::PumpHandler h = w.handler(3000);
  ASSERT_TRUE(w.proxy->requestServiceConnection("Ping", client.get(), nullptr, nullptr, &h, nullptr, false, false,
                                                false, true, nullptr));
  ASSERT_EQ(seen.size(), 1u);
  // The reply is still good without a direct connection, and the client ends up sharing the
  // router's transport.
  EXPECT_EQ(client->getTransport(), w.proxy->getTransport());
  // The listening socket went with the listener.
  EXPECT_EQ(listeningAddressOfPort(seen[0].port), "");
}

// A listening socket of the test that the proxy's direct connection reaches.
struct DirectPeer {
  DirectPeer() {
    STPTransportError error = {"", 0};
    socket = STPTransport::getEphemeralListenSocket(&port, &error, true);
  }
  ~DirectPeer() {
    if (accepted >= 0) ::close(accepted);
    if (socket >= 0) ::close(socket);
  }
  // Accepts the proxy's connection and tells whether the proxy has closed
  // it within the limit.
  bool closedByProxy(int limitMs) {
    pollfd p = {socket, POLLIN, 0};
    if (::poll(&p, 1, limitMs) != 1) return false;
    accepted = ::accept(socket, nullptr, nullptr);
    if (accepted < 0) return false;
    pollfd q = {accepted, POLLIN, 0};
    // The socket becomes readable on data as well as on a close, so the read below has to decide
    // which it was.
    if (::poll(&q, 1, limitMs) != 1) return false;
    char byte;
    // A read of 0 bytes means an orderly close. Data would give 1 and an error -1, and both count
    // as not closed.
    return ::recv(accepted, &byte, 1, 0) == 0;
  }
  int socket = -1;
  int port = 0;
  int accepted = -1;
};

// Each refusal must still be answered, and with the RNs of its own request, because the router has
// nothing else to match the answer with.
TEST(ServiceRouterProxyConnections, RefusedConnectionRequestsAreAnsweredAndLeaveNothing) {
  WithService w;
  std::vector<std::string> accepts;
  recordAccepts(w.router, &accepts);
  DirectPeer peer;
  ASSERT_GE(peer.socket, 0);
  Request fromNobody;
  // A request without a valid requesting plugin is refused even though its service RN is known.
  fromNobody.requestingId = -1;
  fromNobody.serviceRN = w.rn;
  Request unknownRN;
  unknownRN.requestingId = 9;
  unknownRN.serviceRN = 0x7777;
  unknownRN.remoteRN = 0x501;
  unknownRN.direct = true;
  unknownRN.port = peer.port;
  unknownRN.addr = "127.0.0.1";
  // Copied from the request before, so it is still direct and has a port; the service RN is now
  // valid and the missing address is the one thing wrong.
  Request noAddress = unknownRN;
  noAddress.serviceRN = w.rn;
  noAddress.addr = nullptr;
  noAddress.remoteRN = 0x502;
  for (const Request &q : {fromNobody, unknownRN, noAddress}) sendRequest(w.router, q);
  ASSERT_TRUE(w.pumpUntil([&] { return accepts.size() == 3; }));
  // The expected texts are in decimal: 0x7777 is 30583, and the remote RNs 0x500 to 0x502 are 1280
  // to 1282. The closing 0 is the refusal.
  EXPECT_EQ(accepts, (std::vector<std::string>{std::to_string(w.rn) + " 1280 0", "30583 1281 0",
                                               std::to_string(w.rn) + " 1282 0"}));
  // The direct connection made before the refusal is closed, not kept.
  EXPECT_TRUE(peer.closedByProxy(2000));
  // Switched on only after the first three refusals, so that those are known to come from the
  // proxy's own checks.
  w.factory.refuse = true;
  Request refusedByFactory;
  refusedByFactory.requestingId = 9;
  refusedByFactory.serviceRN = w.rn;
  refusedByFactory.remoteRN = 0x503;
  sendRequest(w.router, refusedByFactory);
  ASSERT_TRUE(w.pumpUntil([&] { return accepts.size() == 4; }));
  EXPECT_EQ(accepts.back(), std::to_string(w.rn) + " 1283 0");
  // A single call means that the first three requests were turned away before the factory was
  // asked.
  EXPECT_EQ(w.factory.createCalls, 1);
  EXPECT_EQ(w.proxy->getNumServiceConnections(), 0);
}

TEST(ServiceRouterProxyConnections, AnRNBlockServesTheWaitingFactoriesInOrderAndKeepsTheRest) {
  ConnectedProxy c;
  std::vector<std::vector<std::string>> lists;
  // Replaces the router's usual answer with a mere note, so both factories stay without an RN
  // until the test sends a block itself.
  c.router.reactions["RegisterServiceList"] = [&](LoopbackRouter &r, STPReceivedMessage *m, STPMessage *) {
    lists.push_back(r.readStringList(m, "name_list"));
  };
  PingFactory first(c.proxy, "First");
  PingFactory second(c.proxy, "Second");
  ASSERT_TRUE(c.pumpUntil([&] { return lists.size() == 2; }));
  EXPECT_EQ(lists, (std::vector<std::vector<std::string>>{{"First"}, {"Second"}}));
  // Three RNs for two waiting factories: First takes 0x201, Second takes 0x202 and 0x203 is left
  // over.
  c.router.sendRNBlock({0x201, 0x202, 0x203});
  std::vector<std::string> accepts;
  recordAccepts(c.router, &accepts);
  // Sent out of order on purpose, so that matching by RN cannot be mistaken for matching by order
  // of arrival.
  for (int32_t rn : {0x202, 0x201, 0x203}) {
    Request q;
    q.requestingId = 9;
    q.serviceRN = rn;
    q.remoteRN = rn + 0x100;
    sendRequest(c.router, q);
  }
  ASSERT_TRUE(c.pumpUntil([&] { return accepts.size() == 3; }));
  // 0x202 with remote 0x302 reads "514 770 1". The spare 0x203 has no factory yet, so its request
  // "515 771" is refused.
  EXPECT_EQ(accepts, (std::vector<std::string>{"514 770 1", "513 769 1", "515 771 0"}));
  EXPECT_EQ(first.createCalls, 1);
  EXPECT_EQ(second.createCalls, 1);
  ASSERT_EQ(first.created.size(), 1u);
  EXPECT_EQ(first.created[0]->getLocalRN(), 0x201);
  EXPECT_EQ(second.created[0]->getLocalRN(), 0x202);
}

TEST(ServiceRouterProxyConnections, AnRNBlockCountLargerThanItsElementsUsesTheElements) {
  ConnectedProxy c;
  // An empty reaction keeps the router from handing out an RN, so the factory is still waiting
  // when the odd block arrives.
  c.router.reactions["RegisterServiceList"] = [](LoopbackRouter &, STPReceivedMessage *, STPMessage *) {};
  PingFactory first(c.proxy, "First");
  // A factory sends one list, as the test above shows, so the count of 2 includes one that was not
  // sent for this factory.
  ASSERT_TRUE(c.pumpUntil([&] { return c.router.count("RegisterServiceList") == 2; }));
  // The block claims 0x7fffffff entries but holds one. The proxy has to go by what is really
  // there, and that one RN must still reach the factory.
  c.router.sendRNBlock({0x301}, 0x7fffffff);
  std::vector<std::string> accepts;
  recordAccepts(c.router, &accepts);
  Request q;
  q.requestingId = 9;
  q.serviceRN = 0x301;
  sendRequest(c.router, q);
  ASSERT_TRUE(c.pumpUntil([&] { return accepts.size() == 1; }));
  // 0x301 is 769 and the default remote RN 0x500 is 1280; the final 1 shows that the factory got
  // its RN.
  EXPECT_EQ(accepts[0], "769 1280 1");
}

TEST(ServiceRouterProxyConnections, DropsFromTheRouterEndTheConnectionsAndTellTheListeners) {
  WithService w;
  std::vector<SeenRequest> seen;
  serveOwnRequests(w, &seen);
  std::vector<int32_t> releases;
  recordReleases(w.router, &releases);
  Owned<TestBinding> client(srtest::newPingBinding());
  srtest::PumpHandler h = w.handler(3000);
  ASSERT_TRUE(w.proxy->requestServiceConnection("Ping", client.get(), nullptr, nullptr, &h, nullptr, false, false,
                                                false, false, nullptr));
  STPSpecClass *service = w.factory.created.at(0);
  DiedListener watcher(client.get(), true);
  // Watches no particular connection, so it is told of both deaths, while the watcher above is
  // tied to the client.
  DiedListener bystander(nullptr, true);
  w.proxy->addConnectionDiedListener(&watcher);
  w.proxy->addConnectionDiedListener(&bystander);
  // The pair is given as the record sees it, its own RN first. The same connection is therefore
  // dropped in two steps with the numbers swapped. Settling each time lets the checks follow at
  // once.
  auto drop = [&](int32_t serviceRN, int32_t remoteRN) {
    w.router.event("ConnectionDroppedEvent", [&](STPMessage &m) {
      m.writeBinaryInt(tag("serviceRN"), serviceRN);
      m.writeBinaryInt(tag("remoteRN"), remoteRN);
    });
    w.settle();
  };
  drop(0x999, 0x998);  // no record has this pair
  EXPECT_EQ(w.proxy->getNumServiceConnections(), 2);
  EXPECT_TRUE(watcher.died.empty());
  drop(0x500, w.rn);  // the client's end
  // The client's RN was given out for this one connection, so it goes back to the router when the
  // connection ends.
  EXPECT_EQ(releases, std::vector<int32_t>{0x500});
  EXPECT_TRUE(client->isConnectionDown());
  EXPECT_EQ(w.proxy->getNumServiceConnections(), 1);
  EXPECT_EQ(watcher.died, std::vector<STPSpecClass *>{client.get()});
  EXPECT_EQ(bystander.died, std::vector<STPSpecClass *>{client.get()});
  // The watcher asked to go after its own connection died; the bystander
  // stays.
  EXPECT_FALSE(w.proxy->removeConnectionDiedListener(&watcher));
  drop(w.rn, 0x500);  // the service's end
  // Still one release: the service's RN belongs to its registration and must outlive any single
  // connection.
  EXPECT_EQ(releases.size(), 1u);
  EXPECT_EQ(w.proxy->getNumProvidedConnections(), 0);
  EXPECT_EQ(w.proxy->getNumServiceConnections(), 0);
  EXPECT_EQ(bystander.died.size(), 2u);
  // It also asks for removal after a notice, yet both notices left it registered, since it watches
  // no connection of its own that could have died.
  EXPECT_TRUE(w.proxy->removeConnectionDiedListener(&bystander));
  (void)service;
}

TEST(ServiceRouterProxyConnections, DroppingDuringACallNeedsForce) {
  WithService w;
  std::vector<SeenRequest> seen;
  serveOwnRequests(w, &seen);
  std::vector<int32_t> releases;
  recordReleases(w.router, &releases);
  std::vector<std::string> drops;
  w.router.reactions["DropServiceConnection"] = [&](LoopbackRouter &r, STPReceivedMessage *m, STPMessage *) {
    drops.push_back(std::to_string(r.readInt(m, "localRN")) + " " + std::to_string(r.readInt(m, "serviceRN")));
  };
  Owned<TestBinding> client(srtest::newPingBinding());
  srtest::PumpHandler h = w.handler(3000);
  ASSERT_TRUE(w.proxy->requestServiceConnection("Ping", client.get(), nullptr, nullptr, &h, nullptr, false, false,
                                                false, false, nullptr));
  // Stands for a call in progress on the client's connection, without making a real one.
  client->incrementActiveCalls();
  EXPECT_FALSE(w.proxy->dropServiceConnection(client.get(), &h, false));
  w.settle();
  // Settled first, so an empty list means that the refused drop sent nothing, not that a message
  // was still on its way.
  EXPECT_TRUE(drops.empty());
  EXPECT_FALSE(client->isConnectionDown());
  EXPECT_EQ(w.proxy->getNumServiceConnections(), 2);
  EXPECT_TRUE(w.proxy->dropServiceConnection(client.get(), &h, true));
  // Balances the increment above once the forced drop is done.
  client->decrementActiveCalls();
  ASSERT_TRUE(w.pumpUntil([&] { return !releases.empty(); }));
  // The wait above is for the release, so the drop message must have been read no later than that.
  // It names the client's RN first and then the service's.
  EXPECT_EQ(drops, std::vector<std::string>{std::to_string(0x500) + " " + std::to_string(w.rn)});
  EXPECT_EQ(releases, std::vector<int32_t>{0x500});
  EXPECT_TRUE(client->isConnectionDown());
  // The service's record remains, because the router here only notes the drop and does not report
  // it back for that end.
  EXPECT_EQ(w.proxy->getNumServiceConnections(), 1);
}

TEST(ServiceRouterProxyConnections, TheFirstLocationStaysAndIsAnsweredWithoutAsking) {
  ConnectedProxy c;
  for (const char *host : {"first-host", "second-host"}) {
    c.router.event("LocationEvent", [&](STPMessage &m) {
      m.writeBinaryString(tag("hostname"), host);
      // Picks the port by the first letter, 1111 for "first-host" and 2222 for the other, so a
      // host paired with the wrong port would show.
      m.writeBinaryInt(tag("port"), host[0] == 'f' ? 1111 : 2222);
    });
  }
  c.settle();
  const char *host = nullptr;
  int32_t port = 0;
  srtest::PumpHandler h = c.handler(200);
  ASSERT_TRUE(c.proxy->getRouterLocation(&host, &port, &h));
  EXPECT_STREQ(host, "first-host");
  EXPECT_EQ(port, 1111);
  // No request went out: the answer came from the location the proxy had already stored.
  EXPECT_EQ(c.router.count("RequestLocation"), 0);
}

// With nothing stored, the call has to send its question and pump until the event brings the
// answer.
TEST(ServiceRouterProxyConnections, AnUnknownLocationIsAskedOfTheRouter) {
  ConnectedProxy c;
  c.router.reactions["RequestLocation"] = [](LoopbackRouter &r, STPReceivedMessage *, STPMessage *) {
    r.event("LocationEvent", [](STPMessage &m) {
      m.writeBinaryString(tag("hostname"), "router-host");
      m.writeBinaryInt(tag("port"), 3333);
    });
  };
  const char *host = nullptr;
  int32_t port = 0;
  srtest::PumpHandler h = c.handler(3000);
  ASSERT_TRUE(c.proxy->getRouterLocation(&host, &port, &h));
  EXPECT_STREQ(host, "router-host");
  EXPECT_EQ(port, 3333);
  EXPECT_EQ(c.router.count("RequestLocation"), 1);
}

// A log is held by the proxy and by each connection, and a change has to reach them all, including
// both ends of a connection made before logging began.
TEST(ServiceRouterProxyConnections, StartLoggingSwitchesEveryHolderToTheForwardingLog) {
  WithService w;
  std::vector<SeenRequest> seen;
  serveOwnRequests(w, &seen);
  Owned<TestBinding> client(srtest::newPingBinding());
  srtest::PumpHandler h = w.handler(3000);
  ASSERT_TRUE(w.proxy->requestServiceConnection("Ping", client.get(), nullptr, nullptr, &h, nullptr, false, false,
                                                false, false, nullptr));
  w.router.event("StartLogging", [](STPMessage &m) { m.writeBinaryInt8(tag("log_full_message"), 1); });
  ASSERT_TRUE(w.pumpUntil([&] { return w.proxy->getLog() != nullptr; }));
  STPLog *first = w.proxy->getLog();
  EXPECT_NE(dynamic_cast<ForwardingSTPLog *>(first), nullptr);
  EXPECT_EQ(client->getSendLog(), first);
  EXPECT_EQ(w.factory.created.at(0)->getSendLog(), first);
  w.router.event("StartLogging", [](STPMessage &m) { m.writeBinaryInt8(tag("log_full_message"), 0); });
  // A second event replaces the log with a new object instead of adjusting the old one. The
  // earlier pointer serves as an address to compare with and should not be used further.
  ASSERT_TRUE(w.pumpUntil([&] { return w.proxy->getLog() != first; }));
  // A connection still holding the earlier log would be caught here, since both ends are compared
  // with the proxy's current one.
  EXPECT_EQ(client->getSendLog(), w.proxy->getLog());
  EXPECT_EQ(w.factory.created.at(0)->getSendLog(), w.proxy->getLog());
}

TEST(ServiceRouterProxyConnectionsDeathTest, ShutdownNowEndsTheProcessWithExitCodeZero) {
  // In this style the child process runs the test binary afresh instead of carrying on from a
  // fork, so it does not inherit threads in an unknown state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in the child, which builds its own proxy. The condition to pump for never
  // holds, so only the shutdown event can end the process with 0; if it has no effect, the wait
  // runs out and exit code 3 fails the test.
  EXPECT_EXIT(
      {
        ConnectedProxy c;
        c.router.event("ShutdownNowEvent", [](STPMessage &m) { m.writeBinaryString(tag("shutdown_message"), "bye"); });
        c.pumpUntil([] { return false; }, 3000);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
