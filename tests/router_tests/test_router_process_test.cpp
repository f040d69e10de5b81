// The test router as a process of its own, driven by a plain client built on
// the STP library: the handshake, its record file, and each failure mode
// chosen from its command line.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "router/router_client.h"
#include "router/router_process.h"
#include "shared/stp_transport/stp_message.h"
#include "support/test_support.h"

namespace {

using testrouter::KeepingRecords;
using testrouter::RouterClient;
using testrouter::RouterProcess;

// The directory is declared before the process because members are built in declaration order and
// destroyed in reverse. The router's constructor already needs the path, and the directory has to
// outlast the process that writes into it.
struct Started {
  explicit Started(std::vector<std::string> args) : router(dir.path(), std::move(args)) {
    std::string error;
    // A constructor cannot use the fatal ASSERT macros, which return from the enclosing function.
    // The outcome is therefore kept in ok, and each test asserts it before going on.
    ok = router.start(&error);
    EXPECT_TRUE(ok) << error;
  }
  testsupport::TempDir dir;
  RouterProcess router;
  bool ok = false;
};

}  // namespace

TEST(TestRouterProcess, ClientNegotiatesGetsItsPluginIdAndAnRnBlock) {
  Started s({});
  ASSERT_TRUE(s.ok);
  RouterClient client;
  ASSERT_TRUE(client.connect(s.router.port()));
  ASSERT_TRUE(client.negotiate());
  // Ids are handed out from 1 unless an option says otherwise, so the first plugin to join is 1.
  // The same number marks this connection in the router's records below.
  EXPECT_EQ(client.awaitCall("PluginId"), "PluginId 1");
  STPTransportError e = {"", 0};
  client.plugin->ReserveRNBlock(3, true, nullptr, &e);
  EXPECT_EQ(e.code, 0);
  const std::string block = client.awaitCall("RNBlockReservedEvent");
  // Three RNs, none of them the router's 1 or the plugin's 2, all different.
  int a = 0, b = 0, c = 0;
  // sscanf returns how many numbers it converted. With fewer than three, some of a, b and c would
  // still hold 0, so the test stops here.
  ASSERT_EQ(std::sscanf(block.c_str(), "RNBlockReservedEvent %d %d %d", &a, &b, &c), 3) << block;
  EXPECT_GT(a, 2);
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  // The argument is only the start of a line, while the result is the whole line. Numbers are
  // recorded in hexadecimal, so the 3 asked for above reads count:0x3.
  EXPECT_EQ(s.router.waitForRecord("RECV 1 ReserveRNBlock"), "RECV 1 ReserveRNBlock: count:0x3");
  EXPECT_EQ(s.router.waitForRecord("RECV 1 CTL_MID_NEGOTIATE"),
            "RECV 1 CTL_MID_NEGOTIATE: name:\"plugin\", vstamp:\"1\", flags:0x0");
  EXPECT_EQ(s.router.waitForRecord("SEND 1 PluginId"), "SEND 1 PluginId: plugin_id:0x1");
}

TEST(TestRouterProcess, FailureModesChosenFromTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    bool negotiates;
    bool getsPluginId;
    // May be just the beginning of that line, as with ACCEPT 1. It also labels the row in failure
    // messages.
    std::string record;  // a line the router writes
  };
  // The last row passes no options and serves as the control: with the same client and the same
  // steps, both the negotiation and the plugin id arrive, so their absence in the other rows comes
  // from the chosen mode.
  const Case cases[] = {
      {{"--fail", "close-after-accept"}, false, false, "DROP 1 close after accept"},
      {{"--fail", "never-negotiate"}, false, false, "ACCEPT 1"},
      {{"--fail", "no-plugin-id"}, true, false, "RECV 1 CTL_MID_NEGOTIATE"},
      {{}, true, true, "SEND 1 PluginId: plugin_id:0x1"},
  };
  for (const Case &c : cases) {
    // The failure mode is fixed when the process starts, so each row needs a router of its own.
    Started s(c.args);
    ASSERT_TRUE(s.ok);
    RouterClient client;
    ASSERT_TRUE(client.connect(s.router.port()));
    // What should come gets a generous limit, what should not a short one.
    EXPECT_EQ(client.negotiate(c.negotiates ? 5000 : 600), c.negotiates) << c.record;
    // awaitCall gives an empty string when the call has not come within the limit, so a non-empty
    // result is compared with what the row expects.
    EXPECT_EQ(!client.awaitCall("PluginId", c.getsPluginId ? 5000 : 300).empty(), c.getsPluginId) << c.record;
    EXPECT_FALSE(s.router.waitForRecord(c.record).empty()) << c.record;
    if (!c.getsPluginId) {
      // Checks the sending side as well. A client that received nothing does not by itself show
      // that the router sent nothing.
      EXPECT_TRUE(s.router.recordsStartingWith("SEND 1 PluginId").empty()) << c.record;
    }
  }
}

// Dropped while a reply is awaited: the request that waits for its reply
// fails, the one-way message before it was taken without a drop.
TEST(TestRouterProcess, DropWhileAReplyIsAwaited) {
  // Both options must lead to the same outcome: one drops at a request that awaits a reply, the
  // other at a message given by name. The vector type is spelled out because a range-for cannot
  // deduce an element type from nested braces.
  for (const std::vector<std::string> &args : {std::vector<std::string>{"--fail", "drop-awaiting-reply"},
                                               std::vector<std::string>{"--drop-on", "NumPersistentServices"}}) {
    Started s(args);
    ASSERT_TRUE(s.ok);
    RouterClient client;
    ASSERT_TRUE(client.connect(s.router.port()));
    ASSERT_TRUE(client.negotiate());
    ASSERT_FALSE(client.awaitCall("PluginId").empty());
    STPTransportError e = {"", 0};
    client.plugin->SetWorkingDir("/tmp", true, nullptr, &e);
    EXPECT_EQ(e.code, 0);
    // Starting from 7 makes the zeros expected below meaningful: a failed call has to overwrite
    // both results, not leave them as they were.
    int persistent = 7, total = 7;
    testrouter::ShortStepHandler handler(client.transport, 5000);
    // The error record was just checked to hold 0, so a non-zero code afterwards comes from this
    // request.
    client.plugin->NumPersistentServices(&persistent, &total, &handler, &e);
    EXPECT_NE(e.code, 0);
    EXPECT_EQ(persistent, 0);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(s.router.waitForRecord("RECV 1 SetWorkingDir"), "RECV 1 SetWorkingDir: working_dir:\"/tmp\"");
    // rfind with position 0 matches only at the very start, so this is a prefix test. An empty
    // result gives npos and fails. The reason after the prefix is left open, which lets both
    // options share the check.
    EXPECT_EQ(s.router.waitForRecord("DROP 1").rfind("DROP 1 ", 0), 0u);
    EXPECT_TRUE(s.router.recordsStartingWith("SEND 1 NumPersistentServices").empty());
  }
}

TEST(TestRouterProcess, ScriptedEventsReachThePluginOnce) {
  struct Case {
    // A script names its trigger first, then the event, then field=value pairs. The trigger is
    // either the sending of the plugin id or, with recv:, the arrival of a given message.
    std::string script;
    std::string call;
  };
  // The rows cover how values are read: %null is a null pointer while nothing after the equals
  // sign is an empty string, %20 becomes a space, commas separate list entries, and 0x10 arrives
  // as 16. Fields left out arrive as zero, null or an empty list, as the bare
  // ConnectionRequestedEvent shows.
  const Case cases[] = {
      {"plugin-id LocationEvent hostname=box port=4000", "LocationEvent \"box\" 4000"},
      {"plugin-id ShutdownNowEvent shutdown_message=%null", "ShutdownNowEvent null"},
      {"plugin-id ShutdownNowEvent shutdown_message=", "ShutdownNowEvent \"\""},
      {"plugin-id ConnectionRequestedEvent", "ConnectionRequestedEvent 0 0 0 0 [] 0 0 null"},
      {"plugin-id StartPlugin args=a,%null,b%20c cookie=0x10 envs=", "StartPlugin [\"a\",null,\"b c\"] 16 null []"},
      {"plugin-id RNBlockReservedEvent rn_list=40,41", "RNBlockReservedEvent 40 41"},
      {"recv:SetWorkingDir StartLogging log_full_message=1", "StartLogging 1"},
  };
  for (const Case &c : cases) {
    Started s({"--event", c.script});
    ASSERT_TRUE(s.ok);
    RouterClient client;
    ASSERT_TRUE(client.connect(s.router.port()));
    ASSERT_TRUE(client.negotiate());
    ASSERT_FALSE(client.awaitCall("PluginId").empty());
    STPTransportError e = {"", 0};
    client.plugin->SetWorkingDir("/", true, nullptr, &e);
    // Sent a second time on purpose. The recv:SetWorkingDir row meets its trigger twice, yet the
    // event may go out only once.
    client.plugin->SetWorkingDir("/", true, nullptr, &e);
    // Everything up to the first space, so "StartLogging 1" is awaited and counted as
    // StartLogging.
    const std::string name = c.call.substr(0, c.call.find(' '));
    EXPECT_EQ(client.awaitCall(name), c.call) << c.script;
    // Keeps servicing for another 100 ms, so that a duplicate still on its way is received before
    // the count.
    client.serviceFor(100);
    int seen = 0;
    // The comparison yields 0 or 1, so seen counts the recorded calls that begin with the name.
    for (const std::string &call : client.plugin->calls) seen += call.rfind(name, 0) == 0;
    EXPECT_EQ(seen, 1) << c.script;
  }
}

namespace {

std::string hexOf(const std::vector<char> &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    // The high half of the byte comes first, so 30 is written as "1e". The cast keeps bytes above
    // 0x7f from being sign-extended where char is signed.
    out += digits[(static_cast<unsigned char>(c) >> 4) & 0xf];
    out += digits[static_cast<unsigned char>(c) & 0xf];
  }
  return out;
}

// A whole packet from the router's RN to the plugin's.
std::vector<char> packet(int32_t messageId) {
  STPMessage out(1, 2, STP_TYPE_BINARY, messageId, 0, 0x2, 0, 1);
  out.writeBinaryInt(0, 1);
  out.finishForSend(9);
  int32_t h = 0, b = 0;
  const char *p = out.getPacket(&h, &b);
  // Header and body lie one after the other from p, so h + b is the length of the whole packet.
  // The bytes are copied because the message goes away on return.
  return std::vector<char>(p, p + h + b);
}

}  // namespace

TEST(TestRouterProcess, RawPacketsAreWrittenAsTheyStand) {
  // An event id the plugin does not have is logged by it and dropped; the
  // connection stays.
  {
    // Declared before the client, which is given a pointer to it, so that it is destroyed after
    // the client.
    KeepingRecords log;
    Started s({"--raw", "plugin-id", hexOf(packet(99))});
    ASSERT_TRUE(s.ok);
    RouterClient client;
    // Attached before connecting, so that nothing the plugin logs on this connection is missed.
    client.plugin->setReceiveLog(&log);
    ASSERT_TRUE(client.connect(s.router.port()));
    ASSERT_TRUE(client.negotiate());
    ASSERT_FALSE(client.awaitCall("PluginId").empty());
    const std::string unknown = "RECV: ServiceRouter_plugin_Impl: Received unknown message ID: 99\n";
    EXPECT_TRUE(client.serviceUntil([&] { return log.count(unknown) > 0; }));
    client.serviceFor(50);
    // Detached so that tearing down the client adds nothing to the log.
    client.plugin->setReceiveLog(nullptr);
    EXPECT_EQ(log.count(unknown), 1);
    EXPECT_FALSE(client.transport->isDead());
    EXPECT_EQ(s.router.waitForRecord("RAW 1"), "RAW 1 bytes:" + std::to_string(packet(99).size()));
  }
  // A header length of 30 closes the plugin's end as an invalid packet.
  {
    std::vector<char> bad = packet(6);
    // Only the first byte changes, and the rest of the packet stays well formed, so the error
    // below can be put down to the length alone.
    bad[0] = 30;
    Started s({"--raw", "plugin-id", hexOf(bad)});
    ASSERT_TRUE(s.ok);
    RouterClient client;
    ASSERT_TRUE(client.connect(s.router.port()));
    ASSERT_TRUE(client.negotiate());
    EXPECT_TRUE(client.serviceUntil([&] { return client.transport->isDead(); }));
    EXPECT_STREQ(client.transport->getError()->message, "[handleRead]: remote host sent invalid packet");
  }
}

// With --exit-when-idle the router ends, cleanly, once its last plugin has
// gone; the connections it tore down leave nothing behind.
TEST(TestRouterProcess, EndsWhenIdleAfterTheLastPluginWent) {
  Started s({"--exit-when-idle"});
  ASSERT_TRUE(s.ok);
  {
    RouterClient a, b;
    ASSERT_TRUE(a.connect(s.router.port()));
    ASSERT_TRUE(b.connect(s.router.port()));
    ASSERT_TRUE(a.negotiate());
    ASSERT_TRUE(b.negotiate());
    EXPECT_EQ(b.awaitCall("PluginId"), "PluginId 2");
    // -2 is the answer while the process is still running after the 100 ms. It shows that the
    // router does not count as idle while plugins are connected.
    EXPECT_EQ(s.router.waitForExit(100), -2);
  }
  // Both clients were destroyed at the end of the block above, which is what lets the router
  // finish with code 0.
  EXPECT_EQ(s.router.waitForExit(5000), 0);
  // Read after the process has ended, so no further record can follow: one CLOSE for each of the
  // two connections.
  EXPECT_EQ(s.router.recordsStartingWith("CLOSE ").size(), 2u);
}

TEST(TestRouterProcess, OptionsShapeWhatThePluginIsGiven) {
  {
    Started s({"--first-plugin-id", "40", "--extra-rns", "2", "--location-host", "box"});
    ASSERT_TRUE(s.ok);
    RouterClient client;
    ASSERT_TRUE(client.connect(s.router.port()));
    ASSERT_TRUE(client.negotiate());
    EXPECT_EQ(client.awaitCall("PluginId"), "PluginId 40");
    char echo[] = "Echo";
    char *names[] = {echo};
    STPTransportError e = {"", 0};
    client.plugin->RegisterServiceList(StringArray{1, names}, true, nullptr, &e);
    int a = 0, b = 0, c = 0, d = 0;
    // One registered service plus the two extra RNs makes three. The format asks for a fourth
    // number so that a longer block would convert four and fail the comparison.
    EXPECT_EQ(std::sscanf(client.awaitCall("RNBlockReservedEvent").c_str(), "RNBlockReservedEvent %d %d %d %d", &a, &b,
                          &c, &d),
              3);
    client.plugin->RequestLocation(true, nullptr, &e);
    EXPECT_EQ(client.awaitCall("LocationEvent"), "LocationEvent \"box\" " + std::to_string(s.router.port()));
  }
  {
    testsupport::TempDir dir;
    const std::string file = dir.file("svc_zone");
    RouterProcess router(dir.path(), {"--rendezvous-file", file});
    std::string error;
    ASSERT_TRUE(router.start(&error)) << error;
    // Read without any wait, so the file must be complete by the time start succeeds.
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "Port = " + std::to_string(router.port()) + "\nPid = " + std::to_string(router.pid()) + "\n");
  }
}

TEST(TestRouterProcess, RefusesAMalformedCommandLine) {
  // Each row breaks a different rule: an unknown failure mode, a missing value, a port above
  // 65535, an unknown event, an odd number of hex digits, an unknown option, and a field without a
  // value.
  const std::vector<std::vector<std::string>> bad = {{"--fail", "sometimes"},
                                                     {"--port"},
                                                     {"--port", "70000"},
                                                     {"--event", "plugin-id NoSuchEvent"},
                                                     {"--raw", "plugin-id", "abc"},
                                                     {"--no-such-option", "1"},
                                                     {"--event", "plugin-id PluginId plugin_id"}};
  for (const auto &args : bad) {
    testsupport::TempDir dir;
    RouterProcess router(dir.path(), args);
    std::string error;
    EXPECT_FALSE(router.start(&error)) << args[0];
    EXPECT_EQ(error, "the router ended with code 2 before it listened") << args[0];
  }
}

// Messages the router's tables do not have are written down and answer
// nothing; the connection stays.
TEST(TestRouterProcess, RecordsMessagesOfNoKnownRow) {
  Started s({});
  ASSERT_TRUE(s.ok);
  RouterClient client;
  ASSERT_TRUE(client.connect(s.router.port()));
  ASSERT_TRUE(client.negotiate());
  ASSERT_FALSE(client.awaitCall("PluginId").empty());
  STPTransportError e = {"", 0};
  for (int32_t type : {STP_TYPE_BINARY, STP_TYPE_ASCII}) {
    STPMessage *m = client.transport->newRequest(2, 1, type, type == STP_TYPE_BINARY ? 99 : 3, STP_FLAG_ONE_WAY);
    (void)client.transport->sendMessage(m, nullptr, &e);
    // Sending does not take the message over; the caller still deletes it.
    delete m;
  }
  EXPECT_EQ(s.router.waitForRecord("RECV 1 UNKNOWN"), "RECV 1 UNKNOWN: id:0x63");
  EXPECT_EQ(s.router.waitForRecord("RECV 1 ASCII"), "RECV 1 ASCII: id:0x3");
  // An ordinary request that is still answered proves that the connection survived both messages.
  client.plugin->ReserveRNBlock(1, true, nullptr, &e);
  EXPECT_FALSE(client.awaitCall("RNBlockReservedEvent").empty());
}
