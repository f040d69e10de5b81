// Service-router proxy, malformed events from the router: unknown ids,
// counts larger than their elements, strings that run past the body and
// null strings are survived, and the proxy still answers afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "services/servicerouter_proxy/connected_proxy.h"
#include "services/servicerouter_proxy/servicerouter_proxy_helpers.h"
#include "shared/indgen.h"
#include "shared/stp_transport/stp_bmsg.h"
#include "support/test_support.h"

namespace {

using srtest::ConnectedProxy;
using srtest::LoopbackRouter;
using srtest::tag;

// A raw binary event with the given id, its body written by fill.
void rawEvent(LoopbackRouter &r, int32_t id, const std::function<void(STPMessage &)> &fill) {
  // The message is built straight on the transport rather than through the binding's send table,
  // so an id that no table row has, such as 77 or -3, goes out as given.
  STPTransport *t = r.transport();
  STPMessage *m = t->newBinaryRequest(1, 2, STP_TYPE_BINARY, id, STP_SPEC_ONE_WAY);
  fill(*m);
  STPTransportError error = {"", 0};
  (void)t->sendMessage(m, nullptr, &error);
  // The sender still owns the message after sendMessage and frees it here.
  delete m;
}

// The row is dereferenced without a check, so name must be one that the router's binding can send.
int32_t eventId(LoopbackRouter &r, const char *name) { return r.binding().findSendRow(name)->id; }

// A string field whose length word claims more bytes than the body holds.
void writeOverlongString(STPMessage &m, const char *field) {
  // The first word is the field's tag marked as a string, the second its length: 0x100000 claims
  // 1,048,576 bytes, while 4 follow, "abc" and its terminator.
  const uint32_t words[] = {stpBinaryTag(tag(field), STP_BIN_STRING), 0x100000u};
  m.writeBytes(words, sizeof words);
  m.writeBytes("abc", 4);
}

// The proxy still answers a forwarded value question after what came
// before: the router reads its answer.
void expectStillAnswering(ConnectedProxy &c) {
  int answers = 0;
  // The reaction has to be in place before the question is sent, or the answer would go uncounted.
  c.router.reactions["ValueOfNameOnPluginResponseEvent"] = [&](LoopbackRouter &, STPReceivedMessage *,
                                                              STPMessage *) { ++answers; };
  c.router.event("ForwardedRequestValueOfNameOnPlugin", [](STPMessage &m) {
    m.writeBinaryInt(tag("requesting_plugin_id"), 1);
    m.writeBinaryInt(tag("my_plugin_id"), 5);
    m.writeBinaryString(tag("name"), "cwd");
  });
  EXPECT_TRUE(c.pumpUntil([&] { return answers == 1; }));
  // The reaction holds a reference to the local answers, so it must be gone before this function
  // returns; a later answer would otherwise write to a dead variable.
  c.router.reactions.erase("ValueOfNameOnPluginResponseEvent");
}

// All cases run over one connection, one after the other, so damage left by an early event can
// also show in a later case. After each one the transport must be alive and a normal question must
// still get its answer.
TEST(ServiceRouterProxyEvents, MalformedEventsAreSurvived) {
  ConnectedProxy c;
  struct Case {
    const char *what;
    std::function<void(LoopbackRouter &)> send;
  };
  // The counts are picked for overflow as well as for size. 0x40000000 four-byte words make 2^32
  // bytes, which wraps to 0 in 32 bits, and 0x7fffffff is the largest int32_t, so adding one to it
  // would overflow.
  const Case cases[] = {
      {"unknown id", [](LoopbackRouter &r) { rawEvent(r, 77, [](STPMessage &m) { m.writeBinaryInt(0, 1); }); }},
      {"negative id", [](LoopbackRouter &r) { rawEvent(r, -3, [](STPMessage &) {}); }},
      {"RN block count word beyond its elements",
       [](LoopbackRouter &r) { r.sendRNBlock({7, 8}, 0x40000000); }},
      {"string list count word beyond its elements",
       [](LoopbackRouter &r) {
         // Two strings are sent under a count of 2,147,483,647 and one under 268,435,456. The
         // cookie between them is well formed.
         r.event("StartPlugin", [](STPMessage &m) {
           srtest::writeStrings(m, "args", {"a", "b"}, 0x7fffffff);
           m.writeBinaryInt(tag("cookie"), 1);
           srtest::writeStrings(m, "envs", {"X"}, 0x10000000);
         });
       }},
      {"string past the body",
       [](LoopbackRouter &r) {
         // The id is a real one, looked up by name, so the event gets past the id check and its
         // fields are read; an unknown id would not reach the string.
         rawEvent(r, eventId(r, "ValueOfNameOnPluginEvent"), [](STPMessage &m) {
           m.writeBinaryInt(tag("plugin_id"), 3);
           writeOverlongString(m, "name");
         });
       }},
      {"reply without a service name",
       [](LoopbackRouter &r) {
         // Here the field is present and holds a null; the empty events at the end of the table
         // cover fields that are absent.
         r.event("ConnectionReplyEvent", [](STPMessage &m) {
           m.writeBinaryString(tag("serviceName"), nullptr);
           m.writeBinaryInt(tag("client_cookie"), 0);
         });
       }},
      {"value event without a name",
       [](LoopbackRouter &r) {
         r.event("ValueOfNameOnPluginEvent", [](STPMessage &m) {
           m.writeBinaryInt(tag("plugin_id"), 3);
           m.writeBinaryString(tag("name"), nullptr);
           m.writeBinaryString(tag("value"), "v");
         });
       }},
      {"location without a host",
       [](LoopbackRouter &r) {
         r.event("LocationEvent", [](STPMessage &m) { m.writeBinaryString(tag("hostname"), nullptr); });
       }},
      {"plugin events with null strings",
       [](LoopbackRouter &r) {
         r.event("PluginConnectedEvent", [](STPMessage &m) { m.writeBinaryInt(tag("cookie"), 900); });
         r.event("PluginIdForServiceReplyEvent", [](STPMessage &m) { m.writeBinaryInt(tag("cookie"), 901); });
       }},
      {"empty events", [](LoopbackRouter &r) {
         // Six events go out in one case with no settling between them, and the trace names just
         // the case, so a failure here does not tell which event caused it.
         for (const char *name : {"ConnectionRequestedEvent", "ConnectionDroppedEvent", "RNBlockReservedEvent",
                                  "ForwardedRequestValueOfNameOnPlugin", "RequestLogDump", "StartPlugin"})
           r.event(name, [](STPMessage &) {});
       }},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    k.send(c.router);
    c.settle();
    // ASSERT ends the test here, because with a dead transport the remaining cases would all fail
    // without saying anything about their own events.
    ASSERT_TRUE(c.proxy->getTransport() && !c.proxy->getTransport()->isDead());
    expectStillAnswering(c);
  }
  // The null location did not count as the first one.
  c.router.event("LocationEvent", [](STPMessage &m) {
    // This is the first location with a host. If the null one had been taken as the answer,
    // getRouterLocation below would not give "real-host".
    m.writeBinaryString(tag("hostname"), "real-host");
    m.writeBinaryInt(tag("port"), 9);
  });
  c.settle();
  const char *host = nullptr;
  int32_t port = 0;
  srtest::PumpHandler h = c.handler(200);
  ASSERT_TRUE(c.proxy->getRouterLocation(&host, &port, &h));
  EXPECT_STREQ(host, "real-host");
}

// The envs list is read as name and value in turn: the pair (null, "lost") is passed over and the
// pair after it is still applied. The program path does not exist, so the launch fails and the
// test can look at the environment once the start is over.
TEST(ServiceRouterProxyEvents, StartPluginSkipsEnvironmentPairsWithoutAName) {
  // The variable begins without a value, so finding it set at the end shows that the start touched
  // it.
  testsupport::ScopedEnv guard("SRCONN_NULL_NAME", std::nullopt);
  ConnectedProxy c;
  std::vector<std::string> events;
  c.router.reactions["StartPluginEvent"] = [&](LoopbackRouter &r, STPReceivedMessage *m, STPMessage *) {
    events.push_back(r.readString(m, "error_message"));
  };
  c.router.event("StartPlugin", [](STPMessage &m) {
    srtest::writeStrings(m, "args", {"/no/such/program", "1", "2", "3", "4", "5", "6"});
    m.writeBinaryInt(tag("cookie"), 4);
    srtest::writeStrings(m, "envs", {nullptr, "lost", "SRCONN_NULL_NAME", "kept"});
  });
  ASSERT_TRUE(c.pumpUntil([&] { return !events.empty(); }));
  EXPECT_EQ(events, std::vector<std::string>{"Unable to launch plugin."});
  // Set for the start and put back as the empty value afterwards.
  ASSERT_NE(std::getenv("SRCONN_NULL_NAME"), nullptr);
  // "kept" would mean that the start's value leaked into the proxy's own process.
  EXPECT_STREQ(std::getenv("SRCONN_NULL_NAME"), "");
}

}  // namespace
