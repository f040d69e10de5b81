// The plugin's end of the ServiceRouter group over an in-process pair: the
// tables, negotiation with a router whose tables differ, every event with
// its RECV line and handler call, the send stubs with their SEND lines and
// what the router reads, an unknown event id, a stub before negotiation.
#include "services/servicerouter_proxy/servicerouter_plugin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "router/recording_plugin.h"
#include "router/router_fields.h"
#include "router/router_tables.h"
#include "shared/indgen.h"
#include "shared/stp_transport/stp_bmsg.h"
#include "shared/stp_transport/stp_specclass_test_support.h"
#include "shared/stp_transport/stp_transport_test_support.h"

namespace {

using namespace stptest;

using testrouter::RecordingPlugin;
using testrouter::routerTags;
using testrouter::rtag;

// Keeps null and empty apart in the expected texts: null becomes null, an empty string becomes a
// pair of quotes. The log lines print both as a pair of quotes, so only these texts can tell
// whether a null survived the trip.
std::string str(const char *s) { return testrouter::quotedOrNull(s); }

// Both tables are seen from the router: its receive rows are what the plugin's stubs send, and its
// send rows are the events the plugin handles.
const std::vector<STPMessageSpec> &routerReceive() { return testrouter::routerReceiveRows(); }
const std::vector<STPMessageSpec> &routerSend() { return testrouter::routerSendRows(); }

// A plugin and a router joined in one process, negotiated.
struct Loopback {
  // Passing false stops after both transports and both logs are attached, so a test can call a
  // stub on a connected pair that has not negotiated.
  explicit Loopback(bool negotiateNow = true)
      : pair(true),
        plugin(new RecordingPlugin),
        router(new TestBinding("ServiceRouter", routerReceive().data(), static_cast<int32_t>(routerReceive().size()),
                               routerSend().data(), static_cast<int32_t>(routerSend().size()), routerTags().data(),
                               static_cast<int32_t>(routerTags().size()))) {
    router->setRole("router");
    // The two RN arguments are swapped between the ends, so what is local for one is remote for
    // the other. If both used the same order, neither would be addressing its peer.
    plugin->setTransport(pair.first.get(), 2, 1, 0);
    router->setTransport(pair.second.get(), 1, 2, 0);
    // The logs are attached before negotiation, so whatever the exchange records lands in them and
    // has to be cleared below.
    plugin->setSendLog(&sendLog);
    plugin->setReceiveLog(&recvLog);
    if (!negotiateNow) return;
    STPTransportError routerError = {"", 0};
    int waits = 0;
    // Both ends share this one call chain, so the plugin cannot simply block until the router
    // answers. Its negotiate calls the handler when it has to wait, and the first wait runs the
    // router's half from inside that call. The counter keeps later waits from starting the
    // router's negotiation again.
    ScriptedHandler handler(-1, [&](int) {
      if (++waits == 1) router->negotiate(nullptr, &routerError);
    });
    STPTransportError error = {"", 0};
    plugin->negotiate(&handler, &error);
    EXPECT_EQ(error.code, 0);
    // Each end is checked by itself: the plugin may send only once it has negotiated, and event()
    // relies on the ids that negotiation puts into the router's send rows.
    EXPECT_TRUE(plugin->isNegotiated());
    EXPECT_TRUE(router->isNegotiated());
    // The records of the exchange itself are not what the tests look at.
    sendLog.records.clear();
    // From here on a record count of one means exactly the message under test, which the size
    // checks in the tests depend on.
    recvLog.records.clear();
  }
  // Members are destroyed in reverse order of declaration, so both logs go before the plugin does.
  // Detaching them first keeps the plugin from holding pointers to dead logs during its own
  // teardown.
  ~Loopback() {
    plugin->setSendLog(nullptr);
    plugin->setReceiveLog(nullptr);
  }

  // The router sends the event named, its body written by fill with the
  // router's own positions.
  void event(const char *name, const std::function<void(STPMessage &)> &fill) {
    // The row is looked up by name because its id is not the router's own index: after negotiation
    // it holds the position of that event in the plugin's receive table, which is the number the
    // message must carry.
    STPMessageSpec *row = router->findSendRow(name);
    // A failed ASSERT leaves only this function, not the calling test. The caller then notices the
    // missing event through its own check on the number of calls or records.
    ASSERT_NE(row, nullptr) << name;
    STPTransport *t = router->getTransport();
    STPMessage *m = t->newBinaryRequest(router->getLocalRN(), router->getRemoteRN(), STP_TYPE_BINARY, row->id, 0x2);
    ASSERT_NE(m, nullptr);
    // The body is written with rtag positions, the router's own numbering. The plugin has to
    // translate them through its tag map, so a wrong map shows up as wrong or missing fields.
    fill(*m);
    STPTransportError error = {"", 0};
    (void)t->sendMessage(m, nullptr, &error);
    // The message from newBinaryRequest still belongs to this function after sending, so it is
    // deleted here whether or not the send reported an error.
    delete m;
    EXPECT_EQ(error.code, 0) << name;
  }

  // The pair is declared first and therefore destroyed last, so the transports outlive the plugin
  // and the router that hold raw pointers to them.
  CoupledPair pair;
  Owned<RecordingPlugin> plugin;
  Owned<TestBinding> router;
  KeepingLog sendLog;
  KeepingLog recvLog;
};

// Writes a string array as the plugin expects it: a struct holding the count twice, then one data
// entry per string. The first count is the struct's own field and the second leads the array. An
// empty list gives two zeros and no data; a null item is written as a null string. The value that
// Begin stores in at must be handed to End to close the struct.
void sarr(STPMessage &m, const char *field, std::initializer_list<const char *> items) {
  int32_t at = 0;
  m.writeBinaryStructBegin(&at, rtag(field));
  m.writeBinaryInt(rtag("count"), static_cast<int32_t>(items.size()));
  m.writeBinaryInt(rtag("count"), static_cast<int32_t>(items.size()));
  for (const char *s : items) m.writeBinaryString(rtag("data"), s);
  m.writeBinaryStructEnd(at);
}

}  // namespace

TEST(ServiceRouterPlugin, FieldTableHoldsTheGroupsNamesInByteOrder) {
  // An ASSERT, since the fixed indexes below, up to 68, are only valid when the table has this
  // size.
  ASSERT_EQ(kServiceRouterTagCount, 69);
  EXPECT_STREQ(serviceRouterTags[0], "_exec");
  EXPECT_STREQ(serviceRouterTags[11], "count");
  EXPECT_STREQ(serviceRouterTags[12], "data");
  EXPECT_STREQ(serviceRouterTags[44], "plugin_info");
  EXPECT_STREQ(serviceRouterTags[68], "working_dir");
  // Strict less-than rules out duplicates as well as disorder. The order is by byte value, which
  // puts the underscore of _exec (0x5f) ahead of the lowercase letters (from 0x61).
  for (int32_t i = 1; i < kServiceRouterTagCount; ++i)
    EXPECT_LT(strcmp(serviceRouterTags[i - 1], serviceRouterTags[i]), 0) << serviceRouterTags[i];
}

TEST(ServiceRouterPlugin, TablesHoldTheGroupsRowsAndFlags) {
  for (int32_t i = 0; i < kServiceRouterReceiveCount; ++i) {
    // A row's id must equal its position, because the id is used to index the table when a message
    // comes in.
    EXPECT_EQ(serviceRouterPluginReceiveTable[i].id, i);
    EXPECT_EQ(serviceRouterPluginReceiveTable[i].flags, 0x12u);
    if (i) {
      EXPECT_LT(strcmp(serviceRouterPluginReceiveTable[i - 1].name, serviceRouterPluginReceiveTable[i].name), 0);
    }
  }
  // One entry per send row, in name order, so adding or renaming a stub shifts the entries after
  // it. The three rows with bit 0x1 (indexes 4, 5 and 7) are GetConnectedPluginInfo,
  // GetEnvironmentVariable and NumPersistentServices, the stubs that return an answer; the others
  // carry 0x2. Index 3, with 0x12, is DumpPluginLog.
  const uint32_t sendFlags[kServiceRouterSendCount] = {0x2, 0x2, 0x2, 0x12, 0x1, 0x11, 0x2, 0x1, 0x2, 0x2, 0x2, 0x2,
                                                       0x2, 0x2, 0x2, 0x2,  0x2, 0x2,  0x2, 0x2, 0x2, 0x2, 0x2, 0x2};
  for (int32_t i = 0; i < kServiceRouterSendCount; ++i) {
    EXPECT_EQ(serviceRouterPluginSendTable[i].id, i);
    EXPECT_EQ(serviceRouterPluginSendTable[i].flags, sendFlags[i]) << serviceRouterPluginSendTable[i].name;
    if (i) {
      EXPECT_LT(strcmp(serviceRouterPluginSendTable[i - 1].name, serviceRouterPluginSendTable[i].name), 0);
    }
  }
  Owned<RecordingPlugin> plugin(new RecordingPlugin);
  EXPECT_STREQ(plugin->getGroupName(), "ServiceRouter");
  EXPECT_EQ(plugin->getDefaultLocalRN(), 1);
  EXPECT_EQ(plugin->getDefaultRemoteRN(), 2);
  EXPECT_EQ(plugin->getTagCount(), 69);
  // A new plugin has no positions for its peer yet. Each entry stays at -1 until negotiation fills
  // the map.
  for (int32_t i = 0; i < 69; ++i) EXPECT_EQ(plugin->getTagMap()[i], -1);
}

TEST(ServiceRouterPlugin, NegotiationListsTheFourteenEventsAsOneWayAtAnyTime) {
  Loopback lb;
  for (int32_t i = 0; i < kServiceRouterReceiveCount; ++i) {
    // The lookup goes by name through the plugin's table, so the check on the id proves that the
    // router took over the plugin's numbering for each event.
    STPMessageSpec *row = lb.router->findSendRow(serviceRouterPluginReceiveTable[i].name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->id, i);
    EXPECT_EQ(row->flags, 0x12u) << row->name;
  }
  // The router has one more event that the plugin's table lacks. Negotiation must mark it with -1
  // and not let it keep an id that the plugin would take for a different event.
  EXPECT_EQ(lb.router->findSendRow(testrouter::kExtraEvent)->id, -1);
  // The plugin's tag map points at the router's positions.
  EXPECT_EQ(lb.plugin->getTagMap()[11], rtag("count"));
  EXPECT_EQ(lb.plugin->getTagMap()[12], rtag("data"));
  // Guards the test itself: if data had the same position on both sides, an untranslated map would
  // pass the checks above.
  EXPECT_NE(rtag("data"), 12);
}

TEST(ServiceRouterPlugin, EveryEventReachesItsHandlerWithItsRecvLine) {
  struct Case {
    const char *name;
    std::function<void(STPMessage &)> fill;
    // The exact log text, in which integers are hexadecimal and a null string looks like an empty
    // one. The call text below it is decimal and keeps null apart, so the two together pin down
    // the decoded value.
    std::string line;
    std::string call;
  };
  const Case cases[] = {
      {"ConnectionDroppedEvent",
       [](STPMessage &m) {
         m.writeBinaryInt(rtag("serviceRN"), 5);
         m.writeBinaryInt(rtag("remoteRN"), 7);
       },
       "RECV: ConnectionDroppedEvent: serviceRN:0x5, remoteRN:0x7\n", "ConnectionDroppedEvent 5 7"},
      {"ConnectionReplyEvent",
       [](STPMessage &m) {
         // A null string: the log shows empty quotes, while the handler must still receive null.
         // Compare shared_object_name further down, which is truly empty and reaches the handler
         // as such.
         m.writeBinaryString(rtag("serviceName"), nullptr);
         m.writeBinaryInt(rtag("localRN"), 9);
         m.writeBinaryInt8(rtag("wasFound"), 1);
         m.writeBinaryInt8(rtag("is_shared_object"), 0);
         // Any non-zero byte counts as true: the 2 written here is logged as 0x1 and passed on as
         // 1. The three flags run together in the call text, so 1, 0 and 2 appear as 101.
         m.writeBinaryInt8(rtag("wasAccepted"), 2);
         m.writeBinaryInt(rtag("serviceRN"), 0x30);
         // A negative number is logged as its unsigned 32-bit pattern, 0xffffffff, but the handler
         // gets -1.
         m.writeBinaryInt(rtag("plugin_id"), -1);
         m.writeBinaryInt(rtag("plugin_pid"), 4321);
         m.writeBinaryString(rtag("shared_object_name"), "");
         m.writeBinaryInt(rtag("client_cookie"), 3);
         m.writeBinaryString(rtag("error_msg"), nullptr);
       },
       "RECV: ConnectionReplyEvent: serviceName:\"\", localRN:0x9, wasFound:0x1, is_shared_object:0x0, "
       "wasAccepted:0x1, serviceRN:0x30, plugin_id:0xffffffff, plugin_pid:0x10e1, shared_object_name:\"\", "
       "client_cookie:0x3, error_msg:\"\"\n",
       "ConnectionReplyEvent null 9 101 48 -1 4321 \"\" 3 null"},
      {"ConnectionRequestedEvent",
       [](STPMessage &m) {
         m.writeBinaryInt(rtag("requesting_plugin_id"), 2);
         m.writeBinaryInt(rtag("requesting_plugin_pid"), 3);
         m.writeBinaryInt(rtag("serviceRN"), 4);
         m.writeBinaryInt(rtag("remoteRN"), 5);
         // The second item is null, so the log prints it as empty quotes and the handler's list
         // shows null. The log puts a comma and a space after each item, the last one included.
         sarr(m, "name_value_pairs", {"a=1", nullptr});
         m.writeBinaryInt8(rtag("direct_connect"), 1);
         m.writeBinaryInt(rtag("direct_connect_port"), 80);
         m.writeBinaryString(rtag("direct_connect_addr"), "10.0.0.1");
       },
       "RECV: ConnectionRequestedEvent: requesting_plugin_id:0x2, requesting_plugin_pid:0x3, serviceRN:0x4, "
       "remoteRN:0x5, name_value_pairs:{count:0x2 data:\"a=1\", \"\", }, direct_connect:0x1, "
       "direct_connect_port:0x50, direct_connect_addr:\"10.0.0.1\"\n",
       "ConnectionRequestedEvent 2 3 4 5 [\"a=1\",null] 1 80 \"10.0.0.1\""},
      {"ForwardedRequestValueOfNameOnPlugin",
       [](STPMessage &m) {
         m.writeBinaryInt(rtag("requesting_plugin_id"), 1);
         m.writeBinaryInt(rtag("my_plugin_id"), 2);
         m.writeBinaryString(rtag("name"), "n");
       },
       "RECV: ForwardedRequestValueOfNameOnPlugin: requesting_plugin_id:0x1, my_plugin_id:0x2, name:\"n\"\n",
       "ForwardedRequestValueOfNameOnPlugin 1 2 \"n\""},
      {"LocationEvent",
       [](STPMessage &m) {
         m.writeBinaryString(rtag("hostname"), "box");
         m.writeBinaryInt(rtag("port"), 4000);
       },
       "RECV: LocationEvent: hostname:\"box\", port:0xfa0\n", "LocationEvent \"box\" 4000"},
      {"PluginConnectedEvent",
       [](STPMessage &m) {
         m.writeBinaryInt(rtag("cookie"), 1);
         m.writeBinaryInt(rtag("pluginID"), 6);
         m.writeBinaryString(rtag("errors"), "");
       },
       "RECV: PluginConnectedEvent: cookie:0x1, pluginID:0x6, errors:\"\"\n", "PluginConnectedEvent 1 6 \"\""},
      {"PluginId", [](STPMessage &m) { m.writeBinaryInt(rtag("plugin_id"), 17); }, "RECV: PluginId: plugin_id:0x11\n",
       "PluginId 17"},
      {"PluginIdForServiceReplyEvent",
       [](STPMessage &m) {
         m.writeBinaryInt(rtag("cookie"), 8);
         m.writeBinaryString(rtag("service_name"), "Echo");
         m.writeBinaryInt(rtag("plugin_id"), 4);
         m.writeBinaryInt8(rtag("found"), 1);
       },
       "RECV: PluginIdForServiceReplyEvent: cookie:0x8, service_name:\"Echo\", plugin_id:0x4, found:0x1\n",
       "PluginIdForServiceReplyEvent 8 \"Echo\" 4 1"},
      {"RNBlockReservedEvent",
       [](STPMessage &m) {
         int32_t at = 0;
         m.writeBinaryStructBegin(&at, rtag("rn_list"));
         m.writeBinaryInt(rtag("count"), 3);
         const int32_t rns[] = {10, 11, 12};
         // Only one count is written by hand here, unlike in sarr, because this call is given the
         // length itself: 3 elements of 4 bytes each.
         m.writeBinaryCountedArray(rtag("data"), rns, 3, 4);
         m.writeBinaryStructEnd(at);
       },
       "RECV: RNBlockReservedEvent: rn_list:{count:0x3 data:0xa, 0xb, 0xc, }\n", "RNBlockReservedEvent 10 11 12"},
      {"RequestLogDump",
       [](STPMessage &m) {
         m.writeBinaryString(rtag("reason"), "why");
         m.writeBinaryInt8(rtag("trace"), 1);
         m.writeBinaryString(rtag("trace_filename"), nullptr);
         m.writeBinaryString(rtag("history_dir"), "/tmp");
         // One above the largest unsigned 32-bit value, so a size cut to 32 bits anywhere on the
         // way would arrive as 0 and not as 4294967296.
         m.writeBinaryInt64(rtag("history_buf_size"), 0x100000000ll);
       },
       "RECV: RequestLogDump: reason:\"why\", trace:0x1, trace_filename:\"\", history_dir:\"/tmp\", "
       "history_buf_size:0x100000000\n",
       "RequestLogDump \"why\" 1 null \"/tmp\" 4294967296"},
      {"ShutdownNowEvent", [](STPMessage &m) { m.writeBinaryString(rtag("shutdown_message"), "bye"); },
       "RECV: ShutdownNowEvent: shutdown_message:\"bye\"\n", "ShutdownNowEvent \"bye\""},
      {"StartLogging", [](STPMessage &m) { m.writeBinaryInt8(rtag("log_full_message"), 1); },
       "RECV: StartLogging: log_full_message:0x1\n", "StartLogging 1"},
      {"StartPlugin",
       [](STPMessage &m) {
         sarr(m, "args", {"-x"});
         m.writeBinaryInt(rtag("cookie"), 2);
         // An incoming relative directory is handed to the handler unchanged. Only the sending
         // stubs turn one into an absolute path.
         m.writeBinaryString(rtag("working_dir"), "rel/dir");
         // An empty array is still a struct with a count of 0. The log then closes right after
         // data: and the handler sees an empty list.
         sarr(m, "envs", {});
       },
       "RECV: StartPlugin: args:{count:0x1 data:\"-x\", }, cookie:0x2, working_dir:\"rel/dir\", envs:{count:0x0 "
       "data:}\n",
       "StartPlugin [\"-x\"] 2 \"rel/dir\" []"},
      {"ValueOfNameOnPluginEvent",
       [](STPMessage &m) {
         m.writeBinaryInt(rtag("plugin_id"), 3);
         m.writeBinaryString(rtag("name"), "k");
         m.writeBinaryString(rtag("value"), nullptr);
       },
       "RECV: ValueOfNameOnPluginEvent: plugin_id:0x3, name:\"k\", value:\"\"\n",
       "ValueOfNameOnPluginEvent 3 \"k\" null"},
  };
  Loopback lb;
  for (const Case &c : cases) {
    // All cases share one negotiated pair, so the log and the recorded calls are emptied before
    // each event. Otherwise the size checks and index 0 would refer to an earlier case.
    lb.recvLog.records.clear();
    lb.plugin->calls.clear();
    lb.event(c.name, c.fill);
    ASSERT_EQ(lb.recvLog.records.size(), 1u) << c.name;
    EXPECT_EQ(lb.recvLog.records[0], c.line);
    ASSERT_EQ(lb.plugin->calls.size(), 1u) << c.name;
    EXPECT_EQ(lb.plugin->calls[0], c.call);
  }
}

TEST(ServiceRouterPlugin, AbsentFieldsReachTheHandlerAsTheirEmptyValues) {
  Loopback lb;
  // The body is left empty. Numbers and flags must then arrive as 0, the array as an empty list
  // and the string as null, with the handler still called once.
  lb.event("ConnectionRequestedEvent", [](STPMessage &) {});
  ASSERT_EQ(lb.plugin->calls.size(), 1u);
  EXPECT_EQ(lb.plugin->calls[0], "ConnectionRequestedEvent 0 0 0 0 [] 0 0 null");
}

TEST(ServiceRouterPlugin, UnknownEventIdIsOnlyLogged) {
  Loopback lb;
  // 14 is the first id past the table, whose rows run from 0 to 13; 99 lies far beyond it and -1
  // before it. A check against the upper end alone would let -1 through to index the table.
  for (int32_t id : {14, 99, -1}) {
    lb.recvLog.records.clear();
    STPMessage out(1, 2, STP_TYPE_BINARY, id, 0, 0, 0, 1);
    out.writeBinaryInt(0, 1);
    // The message has to be finished before getPacket, which then gives the packet along with its
    // header and body sizes. out stays in scope for as long as in is used, because p comes from
    // it.
    out.finishForSend(1);
    int32_t h = 0, b = 0;
    const char *p = out.getPacket(&h, &b);
    STPReceivedMessage in(p, h, b);
    // The handler is called directly, without the transport, because the router has no send row
    // that would produce these ids.
    lb.plugin->handleBinaryMessage(&in, nullptr, id);
    ASSERT_EQ(lb.recvLog.records.size(), 1u);
    EXPECT_EQ(lb.recvLog.records[0],
              "RECV: ServiceRouter_plugin_Impl: Received unknown message ID: " + std::to_string(id) + "\n");
  }
  EXPECT_TRUE(lb.plugin->calls.empty());
}

TEST(ServiceRouterPlugin, StubBeforeNegotiationIsRefusedAndSendsNothing) {
  Loopback lb(false);
  int received = 0;
  // Counts whatever reaches the router, so the test can show that the refused stub sent nothing at
  // all, beyond merely reporting an error.
  lb.router->onBinary = [&](TestBinding &, STPReceivedMessage *, STPMessage *, int32_t) { ++received; };
  STPTransportError error = {"", 0};
  lb.plugin->ReleaseRN(5, true, nullptr, &error);
  EXPECT_EQ(error.code, 3);
  ASSERT_EQ(lb.sendLog.records.size(), 1u);
  EXPECT_EQ(lb.sendLog.records[0], "SEND FAILED: ReleaseRN (Attempted send before negotiation is complete.)\n");
  EXPECT_EQ(received, 0);
  // The 7s are markers. A refused call must still write its outputs, so both have to come back as
  // 0 and not keep what the caller had there.
  int np = 7, nt = 7;
  lb.plugin->NumPersistentServices(&np, &nt, nullptr, &error);
  EXPECT_EQ(np, 0);
  EXPECT_EQ(nt, 0);
  EXPECT_EQ(error.code, 3);
}

TEST(ServiceRouterPlugin, OneWayStubsWriteTheirSendLineAndTheRouterReadsEveryField) {
  Loopback lb;
  std::vector<std::string> got;
  lb.router->onBinary = [&](TestBinding &r, STPReceivedMessage *m, STPMessage *, int32_t id) {
    const int32_t *map = r.getTagMap();
    // The plugin writes fields with its own positions. rtag gives the router's position for a
    // name, and the router's map turns that into the plugin's, the reverse of what happens for
    // events.
    auto tg = [&](const char *name) { return map[rtag(name)]; };
    std::string name = r.receiveRows()[id].name;
    if (name == "RequestPluginConnect") {
      char *host = m->readBinaryString(tg("host"));
      got.push_back(name + " " + str(host) + " " + std::to_string(m->readBinaryInt(tg("port"))) + " " +
                    std::to_string(m->readBinaryInt(tg("cookie"))));
      // Strings read from a message belong to the reader and are released with gen_free; the null
      // host of this test goes the same way.
      gen_free(host);
    } else if (name == "RegisterServiceList") {
      STPBinaryWindow saved;
      // Begin narrows reading to the inside of name_list and keeps the outer window in saved. End
      // must restore it before any field outside the struct can be read.
      m->readBinaryStructBegin(&saved, tg("name_list"));
      int32_t c1 = m->readBinaryInt(tg("count"));
      int32_t c2 = m->readBinaryInt(tg("count"));
      std::string s = name + " " + std::to_string(c1) + " " + std::to_string(c2);
      // The loop runs on the second count, the one that leads the array; both are recorded to show
      // that they agree.
      for (int32_t i = 0; i < c2; ++i) {
        char *e = m->readBinaryString(tg("data"));
        s += " " + str(e);
        gen_free(e);
      }
      m->readBinaryStructEnd(saved);
      got.push_back(s);
    } else if (name == "DumpPluginLog") {
      m->readBinaryInt(tg("plugin_id"));
      // The fields between plugin_id and history_buf_size are not read, since lookup goes by tag.
      // The low byte of the header flags is 34, or 0x22, here, while the other one-way stubs
      // checked for it arrive with 0x2.
      got.push_back(name + " " + std::to_string(m->readBinaryInt64(tg("history_buf_size"))) + " " +
                    std::to_string(m->flags & 0xff));
    } else {
      got.push_back(name);
    }
  };
  STPTransportError error = {"", 0};
  lb.plugin->RequestPluginConnect(nullptr, 0x1234, 9, true, nullptr, &error);
  char first[] = "svc", empty[] = "";
  // Text, null and empty in one array: the log prints the last two alike, and the router's text
  // must show them as null and as empty quotes.
  char *items[] = {first, nullptr, empty};
  lb.plugin->RegisterServiceList(StringArray{3, items}, true, nullptr, &error);
  // The size is 0x123456789, or 4886718345, which needs more than 32 bits, so it also checks the
  // width of the field on the sending side.
  lb.plugin->DumpPluginLog(1, "r", false, nullptr, nullptr, 0x123456789ull, true, nullptr, &error);
  lb.plugin->RequestLocation(true, nullptr, &error);
  EXPECT_EQ(error.code, 0);
  EXPECT_EQ(lb.sendLog.records,
            (std::vector<std::string>{
                "SEND: RequestPluginConnect: host:\"\", port:0x1234, cookie:0x9\n",
                "SEND: RegisterServiceList: name_list:{count:0x3 data:\"svc\", \"\", \"\", }\n",
                "SEND: DumpPluginLog: plugin_id:0x1, reason:\"r\", trace:0x0, trace_filename:\"\", history_dir:\"\", "
                "history_buf_size:0x123456789\n",
                "SEND: RequestLocation: \n"}));
  EXPECT_EQ(got,
            (std::vector<std::string>{"RequestPluginConnect null 4660 9", "RegisterServiceList 3 3 \"svc\" null \"\"",
                                      "DumpPluginLog 4886718345 34", "RequestLocation"}));
}

TEST(ServiceRouterPlugin, ReplyStubsDecodeTheRoutersAnswer) {
  Loopback lb;
  lb.router->onBinary = [&](TestBinding &r, STPReceivedMessage *m, STPMessage *reply, int32_t id) {
    ASSERT_NE(reply, nullptr);
    std::string name = r.receiveRows()[id].name;
    const int32_t *map = r.getTagMap();
    if (name == "NumPersistentServices") {
      // The total is written first although the plugin logs num_persistent first. The values must
      // still land in the right outputs, 2 and 5, because the plugin finds them by tag.
      reply->writeBinaryInt(rtag("num_total"), 5);
      reply->writeBinaryInt(rtag("num_persistent"), 2);
    } else if (name == "GetEnvironmentVariable") {
      char *variable = m->readBinaryString(map[rtag("variable")]);
      // The answer depends on the request: found comes back only if the variable's name arrived as
      // a non-null string.
      reply->writeBinaryString(rtag("value"), variable ? "found" : nullptr);
      gen_free(variable);
    } else if (name == "GetConnectedPluginInfo") {
      int32_t at = 0;
      reply->writeBinaryStructBegin(&at, rtag("plugin_info"));
      reply->writeBinaryInt(rtag("count"), 1);
      reply->writeBinaryInt(rtag("count"), 1);
      // Each element is a struct of its own under data, inside the outer plugin_info struct. The
      // inner one must be closed with el before the outer one is closed with at.
      int32_t el = 0;
      reply->writeBinaryStructBegin(&el, rtag("data"));
      // _persistent and _onSameHostAsCaller are left out and the rest is written out of order. The
      // log line below shows the missing ones as 0x0 and all five in the plugin's own order.
      reply->writeBinaryInt(rtag("_pid"), 77);
      reply->writeBinaryString(rtag("_exec"), "/bin/p");
      reply->writeBinaryInt(rtag("_pluginID"), 3);
      reply->writeBinaryStructEnd(el);
      reply->writeBinaryStructEnd(at);
    }
  };
  STPTransportError error = {"", 0};
  int np = -1, nt = -1;
  lb.plugin->NumPersistentServices(&np, &nt, nullptr, &error);
  EXPECT_EQ(error.code, 0);
  EXPECT_EQ(np, 2);
  EXPECT_EQ(nt, 5);
  char *value = nullptr;
  lb.plugin->GetEnvironmentVariable("HOME", &value, nullptr, &error);
  EXPECT_STREQ(value, "found");
  // The stub hands the returned string over to the caller, who frees it with gen_free.
  gen_free(value);
  ConnectedPluginInfoList list;
  lb.plugin->GetConnectedPluginInfo(&list, nullptr, &error);
  ASSERT_EQ(list.count, 1);
  EXPECT_EQ(list.data[0]._pid, 77);
  EXPECT_STREQ(list.data[0]._exec, "/bin/p");
  EXPECT_EQ(lb.sendLog.records, (std::vector<std::string>{"SEND: NumPersistentServices: \n",
                                                          "SEND: GetEnvironmentVariable: variable:\"HOME\"\n",
                                                          "SEND: GetConnectedPluginInfo: \n"}));
  // Answers are logged as RECV lines under the stub's name, in the same log as events.
  EXPECT_EQ(lb.recvLog.records,
            (std::vector<std::string>{
                "RECV: NumPersistentServices: num_persistent:0x2, num_total:0x5\n",
                "RECV: GetEnvironmentVariable: value:\"found\"\n",
                "RECV: GetConnectedPluginInfo: plugin_info:{count:0x1 data:{_persistent:0x0 _exec:\"/bin/p\" "
                "_pid:0x4d _pluginID:0x3 _onSameHostAsCaller:0x0}, }\n"}));
}

// Without wait the message is only queued: the router reads it with the
// next message that notifies it. A relative working directory goes out in
// its absolute form and is logged as given.
TEST(ServiceRouterPlugin, QueuedStubReachesTheRouterWithTheNextNotifyingOne) {
  Loopback lb;
  std::vector<std::string> got;
  lb.router->onBinary = [&](TestBinding &r, STPReceivedMessage *m, STPMessage *, int32_t id) {
    const int32_t *map = r.getTagMap();
    std::string name = r.receiveRows()[id].name;
    if (name == "RequestServiceConnection") {
      char *service = m->readBinaryString(map[rtag("serviceName")]);
      char *dir = m->readBinaryString(map[rtag("working_dir")]);
      got.push_back(name + " " + str(service) + " " + str(dir) + " " +
                    std::to_string(m->readBinaryInt(map[rtag("direct_connect_port")])));
      gen_free(service);
      gen_free(dir);
    } else {
      got.push_back(name);
    }
  };
  STPTransportError error = {"", 0};
  char pair[] = "k=v";
  char *items[] = {pair};
  // The last false, after port 99, is the wait argument. It is what leaves this message in the
  // queue, while the RequestLocation below passes true.
  lb.plugin->RequestServiceConnection("Echo", 4, StringArray{1, items}, "rel/dir", true, 6, false, true, false, 99,
                                      false, nullptr, &error);
  // Nothing may have reached the router yet; without this check, a stub that sent at once would
  // pass the rest of the test.
  EXPECT_TRUE(got.empty());
  lb.plugin->RequestLocation(true, nullptr, &error);
  EXPECT_EQ(error.code, 0);
  // Built from the current directory at run time, so the result does not depend on where the test
  // is started.
  const std::string absolute = (std::filesystem::current_path() / "rel/dir").string();
  EXPECT_EQ(got,
            (std::vector<std::string>{"RequestServiceConnection \"Echo\" \"" + absolute + "\" 99", "RequestLocation"}));
  ASSERT_EQ(lb.sendLog.records.size(), 2u);
  EXPECT_EQ(lb.sendLog.records[0],
            "SEND: RequestServiceConnection: serviceName:\"Echo\", providingPluginID:0x4, name_value_pairs:{count:0x1 "
            "data:\"k=v\", }, working_dir:\"rel/dir\", local_only:0x1, client_cookie:0x6, no_reuse:0x0, "
            "client_start:0x1, direct_connect:0x0, direct_connect_port:0x63\n");
}

// The one-way stubs not covered above: each writes its SEND line with the
// fields as given, and the router, reading through its own tag map, finds
// every field by name with the header flags 0x2. Null strings stay null on
// the wire; a file name goes out absolute and normalised.
TEST(ServiceRouterPlugin, EveryOtherOneWayStubReachesTheRouterFieldByField) {
  char a[] = "a", prog[] = "prog", dash[] = "-a";
  // The null entry must reach the router as (null), though the SEND line prints it as empty
  // quotes.
  char *formats[] = {a, nullptr};
  char *argv[] = {prog, dash};
  using Stub = std::function<void(RecordingPlugin &, STPTransportError *)>;
  struct Case {
    const char *name;
    Stub call;
    // sendLine and routerReads differ only where the stub or the log changes something: a null
    // string is logged as empty quotes but read as (null), and a working directory is logged as
    // given but read as an absolute path.
    std::string sendLine;
    std::string routerReads;
  };
  const std::string here = std::filesystem::current_path().string();
  const Case cases[] = {
      {"ConnectionAcceptedEvent",
       [](RecordingPlugin &p, STPTransportError *e) { p.ConnectionAcceptedEvent(5, 7, true, true, nullptr, e); },
       "serviceRN:0x5, remoteRN:0x7, accept:0x1", "serviceRN:0x5, remoteRN:0x7, accept:0x1"},
      {"DebugPlugin",
       [&](RecordingPlugin &p, STPTransportError *e) {
         p.DebugPlugin("p", false, nullptr, "-x", StringArray{2, formats}, true, nullptr, e);
       },
       "plugin_name:\"p\", do_debug:0x0, debugger:\"\", debugger_opts:\"-x\", debug_format:{count:0x2 data:\"a\", "
       "\"\", }",
       "plugin_name:\"p\", do_debug:0x0, debugger:(null), debugger_opts:\"-x\", debug_format:{count:0x2 data:\"a\", "
       "(null), }"},
      {"DropServiceConnection",
       [](RecordingPlugin &p, STPTransportError *e) { p.DropServiceConnection(0x20, 0x30, true, nullptr, e); },
       "localRN:0x20, serviceRN:0x30", "localRN:0x20, serviceRN:0x30"},
      {"LogMessageEvent",
       [](RecordingPlugin &p, STPTransportError *e) { p.LogMessageEvent("hello", true, nullptr, e); },
       "message:\"hello\"", "message:\"hello\""},
      {"PersistentService",
       [](RecordingPlugin &p, STPTransportError *e) { p.PersistentService(false, true, nullptr, e); }, "persistent:0x0",
       "persistent:0x0"},
      {"ReleaseRN", [](RecordingPlugin &p, STPTransportError *e) { p.ReleaseRN(-1, true, nullptr, e); },
       "rn:0xffffffff", "rn:0xffffffff"},
      {"RequestPluginIdForService",
       [](RecordingPlugin &p, STPTransportError *e) {
         // The relative rel is logged as it stands, while the router reads it with the current
         // directory in front.
         p.RequestPluginIdForService(3, "Echo", "rel", true, true, nullptr, e);
       },
       "cookie:0x3, serviceName:\"Echo\", working_dir:\"rel\", startup_if_not_running:0x1",
       "cookie:0x3, serviceName:\"Echo\", working_dir:\"" + here + "/rel\", startup_if_not_running:0x1"},
      {"RequestPluginLaunch",
       [&](RecordingPlugin &p, STPTransportError *e) {
         // An absolute path is normalised too: /tmp/x/../y goes out as /tmp/y, while the log keeps
         // the caller's spelling.
         p.RequestPluginLaunch(StringArray{2, argv}, 4, true, "/tmp/x/../y", true, nullptr, e);
       },
       "argv:{count:0x2 data:\"prog\", \"-a\", }, cookie:0x4, client_start:0x1, working_dir:\"/tmp/x/../y\"",
       "argv:{count:0x2 data:\"prog\", \"-a\", }, cookie:0x4, client_start:0x1, working_dir:\"/tmp/y\""},
      {"RequestServiceRouterDisconnect",
       [](RecordingPlugin &p, STPTransportError *e) { p.RequestServiceRouterDisconnect(true, nullptr, e); }, "", ""},
      {"RequestValueOfNameOnPlugin",
       [](RecordingPlugin &p, STPTransportError *e) { p.RequestValueOfNameOnPlugin(6, "k", true, nullptr, e); },
       "plugin_id:0x6, name:\"k\"", "plugin_id:0x6, name:\"k\""},
      {"ReserveRNBlock", [](RecordingPlugin &p, STPTransportError *e) { p.ReserveRNBlock(8, true, nullptr, e); },
       "count:0x8", "count:0x8"},
      {"SetEnvironmentVariable",
       [](RecordingPlugin &p, STPTransportError *e) { p.SetEnvironmentVariable("A", nullptr, true, nullptr, e); },
       "variable:\"A\", value:\"\"", "variable:\"A\", value:(null)"},
      {"SetWorkingDir", [](RecordingPlugin &p, STPTransportError *e) { p.SetWorkingDir(nullptr, true, nullptr, e); },
       "working_dir:\"\"", "working_dir:(null)"},
      {"ShutdownNow", [](RecordingPlugin &p, STPTransportError *e) { p.ShutdownNow("bye", true, nullptr, e); },
       "shutdown_message:\"bye\"", "shutdown_message:\"bye\""},
      {"StartPluginEvent",
       [](RecordingPlugin &p, STPTransportError *e) { p.StartPluginEvent(9, true, "", true, nullptr, e); },
       "cookie:0x9, success:0x1, error_message:\"\"", "cookie:0x9, success:0x1, error_message:\"\""},
      {"ValueOfNameOnPluginResponseEvent",
       [](RecordingPlugin &p, STPTransportError *e) {
         p.ValueOfNameOnPluginResponseEvent(1, 2, "n", "v", true, nullptr, e);
       },
       "requesting_plugin_id:0x1, plugin_id:0x2, name:\"n\", value:\"v\"",
       "requesting_plugin_id:0x1, plugin_id:0x2, name:\"n\", value:\"v\""},
  };
  Loopback lb;
  std::vector<std::string> got;
  lb.router->onBinary = [&](TestBinding &r, STPReceivedMessage *m, STPMessage *, int32_t id) {
    const STPMessageSpec &row = r.receiveRows()[id];
    // The router's own format string for the row decides which fields to read, so a single handler
    // serves all the cases. A field that the plugin named or typed differently from the router's
    // table would come out wrong here.
    const testrouter::Fields f = testrouter::readFields(*m, testrouter::parseFormat(row.fmt).request, r.getTagMap());
    got.push_back(std::string(row.name) + " " + std::to_string(m->flags & 0xff) + " " +
                  testrouter::formatFields(f.specs, f.values));
  };
  for (const Case &c : cases) {
    lb.sendLog.records.clear();
    got.clear();
    STPTransportError error = {"", 0};
    // Each stub passes true for wait, so the router has already read the message when the call
    // returns and got can be checked at once.
    c.call(*lb.plugin, &error);
    EXPECT_EQ(error.code, 0) << c.name;
    ASSERT_EQ(lb.sendLog.records.size(), 1u) << c.name;
    EXPECT_EQ(lb.sendLog.records[0], "SEND: " + std::string(c.name) + ": " + c.sendLine + "\n");
    ASSERT_EQ(got.size(), 1u) << c.name;
    // The 2 is the low byte of the header flags. For RequestServiceRouterDisconnect, which has no
    // fields, the text ends with the space after it.
    EXPECT_EQ(got[0], std::string(c.name) + " 2 " + c.routerReads);
  }
}
