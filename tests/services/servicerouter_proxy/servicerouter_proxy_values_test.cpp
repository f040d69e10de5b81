// Service-router proxy, published values and environment variables: the
// forwarded question and its answer, the cache and where it is filled from,
// the resolvers sent with a connection request, paths resolved against
// another plugin's directory, and variables held back until the handshake.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "services/servicerouter_proxy/connected_proxy.h"
#include "services/servicerouter_proxy/proxy_test_access.h"
#include "services/servicerouter_proxy/servicerouter_proxy_helpers.h"
#include "services/servicerouter_proxy/test_service.h"
#include "shared/gen_progdir.h"
#include "shared/gen_switch.h"
#include "shared/indgen.h"
#include "support/fresh_process.h"

namespace {

using srtest::ConnectedProxy;
using srtest::LoopbackRouter;
using srtest::tag;

std::string cwd() { return std::filesystem::current_path().string(); }

// What the router read of each ValueOfNameOnPluginResponseEvent.
void recordResponses(LoopbackRouter &router, std::vector<std::string> *out) {
  // The reaction keeps the pointer, so the vector has to stay alive for as long as the router is
  // pumped.
  router.reactions["ValueOfNameOnPluginResponseEvent"] = [out](LoopbackRouter &r, STPReceivedMessage *m,
                                                              STPMessage *) {
    const int32_t requesting = r.readInt(m, "requesting_plugin_id");
    const int32_t id = r.readInt(m, "plugin_id");
    const std::string name = r.readString(m, "name");
    // Each answer becomes one line of asking plugin, asked plugin, name and value. A null string
    // reads as "(null)", so a missing name or value stays visible in the comparison.
    out->push_back(std::to_string(requesting) + " " + std::to_string(id) + " " + name + " " +
                   r.readString(m, "value"));
  };
}

// Sends the question the way a router passes it on: requesting is the plugin that asks, mine the
// id under which this plugin is asked. The proxy copies both into its answer, which is how the
// asking side is found again.
void forward(LoopbackRouter &router, int32_t requesting, int32_t mine, const char *name) {
  router.event("ForwardedRequestValueOfNameOnPlugin", [&](STPMessage &m) {
    m.writeBinaryInt(tag("requesting_plugin_id"), requesting);
    m.writeBinaryInt(tag("my_plugin_id"), mine);
    m.writeBinaryString(tag("name"), name);
  });
}

TEST(ServiceRouterProxyValues, ForwardedRequestIsAnsweredByTheOldestResolverOfTheName) {
  const std::string dir = cwd();
  ConnectedProxy c;
  // The proxy already has a cwd resolver of its own, so this one is the newer of two with the same
  // name and must not win.
  c.proxy->addNameValueResolver(new NameValueResolver("cwd", "/newer/dir", true));
  c.proxy->addNameValueResolver(new NameValueResolver("colour", "blue", false));
  std::vector<std::string> answers;
  recordResponses(c.router, &answers);
  forward(c.router, 9, 5, "cwd");
  // The id 77 is not the proxy's own. It comes back unchanged in the answer, which shows that it
  // is echoed and not checked. The colour resolver is not published, yet a direct question for it
  // is answered.
  forward(c.router, 9, 77, "colour");
  forward(c.router, 9, 5, "unknown");
  // A null name gets an answer too, with null for name and value, so the asking side is not left
  // waiting. That is why four answers are expected.
  forward(c.router, 9, 5, nullptr);
  ASSERT_TRUE(c.pumpUntil([&] { return answers.size() == 4; }));
  EXPECT_EQ(answers, (std::vector<std::string>{"9 5 cwd " + dir, "9 77 colour blue", "9 5 unknown (null)",
                                               "9 5 (null) (null)"}));
}

TEST(ServiceRouterProxyValues, ConnectionRequestsCarryThePublishedResolversNewestFirst) {
  ConnectedProxy c;
  // The last argument says whether a resolver is published. This one is not, so it must be missing
  // from both the count and the list sent with the request.
  c.proxy->addNameValueResolver(new NameValueResolver("hidden", "h", false));
  c.proxy->addNameValueResolver(new NameValueResolver("project", "p1", true));
  // The two are the proxy's own cwd and project.
  EXPECT_EQ(c.proxy->countPublishedResolvers(), 2);
  std::vector<std::string> pairs;
  c.router.reactions["RequestServiceConnection"] = [&](LoopbackRouter &r, STPReceivedMessage *m, STPMessage *) {
    pairs = r.readStringList(m, "name_value_pairs");
  };
  srtest::PumpHandler h = c.handler(200);
  stptest::Owned<stptest::TestBinding> client(srtest::newPingBinding());
  bool found = true, accepted = true;
  char *errors = nullptr;
  EXPECT_FALSE(c.proxy->requestServiceConnection("Nobody", client.get(), &found, &accepted, &h, nullptr, false,
                                                 false, false, false, &errors));
  // Names and values alternate in one flat list, newest resolver first: project was added last and
  // leads, the built-in cwd ends the list.
  EXPECT_EQ(pairs, (std::vector<std::string>{"project", "p1", "cwd", cwd()}));
  gen_free(errors);
}

// The router answers RequestValueOfNameOnPlugin the way a router does: it
// forwards the question to the plugin that holds the value (here the proxy
// itself, plugin 5) and passes its answer back as ValueOfNameOnPluginEvent.
void routeValueRequestsBackToThePlugin(LoopbackRouter &router) {
  // The proxy is asker and holder at once, so 5 is given as the requesting plugin while the asked
  // id is taken from the message.
  router.reactions["RequestValueOfNameOnPlugin"] = [](LoopbackRouter &r, STPReceivedMessage *m, STPMessage *) {
    const int32_t id = r.readInt(m, "plugin_id");
    const std::string name = r.readString(m, "name");
    forward(r, 5, id, name.c_str());
  };
  router.reactions["ValueOfNameOnPluginResponseEvent"] = [](LoopbackRouter &r, STPReceivedMessage *m, STPMessage *) {
    const int32_t id = r.readInt(m, "plugin_id");
    // The raw read keeps a null string null. The router's readString would turn it into the text
    // "(null)", and that text would then be passed on as a real value.
    char *name = m->readBinaryString(r.binding().getTagMap()[tag("name")]);
    char *value = m->readBinaryString(r.binding().getTagMap()[tag("value")]);
    r.event("ValueOfNameOnPluginEvent", [&](STPMessage &e) {
      e.writeBinaryInt(tag("plugin_id"), id);
      e.writeBinaryString(tag("name"), name);
      e.writeBinaryString(tag("value"), value);
    });
    // Both strings were allocated by the reads and are freed only after the event has been written
    // from them.
    gen_free(name);
    gen_free(value);
  };
}

TEST(ServiceRouterProxyValues, AValueAnsweredThroughTheRouterFillsTheCache) {
  ConnectedProxy c;
  routeValueRequestsBackToThePlugin(c.router);
  srtest::PumpHandler h = c.handler(3000);
  // The proxy asks the router and pumps until its own answer has come back as
  // ValueOfNameOnPluginEvent, all within this call.
  const char *value = c.proxy->getValueOfNameOnPlugin(5, "cwd", &h);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(std::string(value), cwd());
  // Pointers are compared, not texts: the working directory is the cached cwd value, so each later
  // lookup must return the very same string and send nothing. One router message serves all three
  // calls.
  EXPECT_EQ(c.proxy->getPluginWorkingDir(5, &h), value);
  EXPECT_EQ(c.proxy->getValueOfNameOnPlugin(5, "cwd", &h), value);
  EXPECT_EQ(c.router.count("RequestValueOfNameOnPlugin"), 1);
}

TEST(ServiceRouterProxyValues, AValueNobodyAnswersIsNullAndNotCached) {
  ConnectedProxy c;
  srtest::PumpHandler h = c.handler(200);
  // No reaction is installed for the question, so the lookup waits until the 200 ms limit and
  // gives up.
  EXPECT_EQ(c.proxy->getValueOfNameOnPlugin(8, "cwd", &h), nullptr);
  EXPECT_EQ(c.proxy->getValueOfNameOnPlugin(8, nullptr, &h), nullptr);
  EXPECT_EQ(c.proxy->getValueOfNameOnPlugin(8, "cwd", &h), nullptr);
  // Three lookups but two messages: the null name is turned down without asking the router, and
  // the repeated cwd is asked again because a failed lookup leaves nothing in the cache.
  EXPECT_EQ(c.router.count("RequestValueOfNameOnPlugin"), 2);
}

TEST(ServiceRouterProxyValues, AValueThatCameWithAConnectionRequestNeedsNoRouterMessage) {
  ConnectedProxy c;
  srtest::PingFactory factory(c.proxy, "Ping");
  // The event below needs the RN that the router gave to Ping, so the registration has to arrive
  // first; settle then lets the proxy read its side of it.
  ASSERT_TRUE(c.pumpUntil([&] { return c.router.rnOf.count("Ping") == 1; }));
  c.settle();
  c.router.event("ConnectionRequestedEvent", [&](STPMessage &m) {
    m.writeBinaryInt(tag("requesting_plugin_id"), 9);
    m.writeBinaryInt(tag("requesting_plugin_pid"), 999);
    m.writeBinaryInt(tag("serviceRN"), c.router.rnOf["Ping"]);
    m.writeBinaryInt(tag("remoteRN"), 0x400);
    // An odd count: the last name has no value and is ignored; a pair with
    // a missing string is skipped.
    srtest::writeStrings(m, "name_value_pairs", {"cwd", "/peer/dir", "lost", nullptr, "colour", "red", "dangling"});
  });
  // The proxy's acceptance shows that the request was handled, so its name and value pairs can be
  // looked up from here on.
  ASSERT_TRUE(c.pumpUntil([&] { return c.router.count("ConnectionAcceptedEvent") == 1; }));
  srtest::PumpHandler h = c.handler(200);
  const char *dir = c.proxy->getPluginWorkingDir(9, &h);
  ASSERT_NE(dir, nullptr);
  EXPECT_STREQ(dir, "/peer/dir");
  EXPECT_STREQ(c.proxy->getValueOfNameOnPlugin(9, "colour", &h), "red");
  // Checked before the two lookups below, since those do go to the router: of the seven strings
  // sent, only the cwd and colour pairs were stored.
  EXPECT_EQ(c.router.count("RequestValueOfNameOnPlugin"), 0);
  EXPECT_EQ(c.proxy->getValueOfNameOnPlugin(9, "lost", &h), nullptr);
  EXPECT_EQ(c.proxy->getValueOfNameOnPlugin(9, "dangling", &h), nullptr);
  // One question for lost, whose value was null, and one for dangling, which had no value at all.
  EXPECT_EQ(c.router.count("RequestValueOfNameOnPlugin"), 2);
}

// The directory of another plugin comes from the global proxy, whose cache
// the value event fills.
TEST(ServiceRouterProxyValues, PathsResolveAgainstTheOwnOrThePluginsDirectory) {
  // The global proxy lives as long as its process, so the test gets a process of its own and
  // leaves none behind for other tests.
  QVR_IN_FRESH_PROCESS({
  ConnectedProxy c(true, 5, true, ServiceRouter_Proxy::createGlobal());
  c.router.event("ValueOfNameOnPluginEvent", [&](STPMessage &m) {
    m.writeBinaryInt(tag("plugin_id"), 9);
    m.writeBinaryString(tag("name"), "cwd");
    m.writeBinaryString(tag("value"), "/peer/dir");
  });
  c.settle();
  srtest::PumpHandler h = c.handler(200);
  struct Case {
    // An id of -1 stands for this process, 9 for the plugin whose directory the event has just put
    // into the cache.
    int32_t id;
    const char *path;
    const char *expected;  // null: the own directory joined with the path
  };
  const Case cases[] = {
      {-1, "rel/file.txt", nullptr},
      {9, "sub/../file.txt", "/peer/dir/file.txt"},
      {9, "/abs/file.txt", "/abs/file.txt"},
      {-1, "http://host/x", "http://host/x"},
      {9, "http://host/x", "http://host/x"},
  };
  for (const Case &k : cases) {
    char *got = c.proxy->resolvePathOnPlugin(k.id, k.path, &h);
    ASSERT_NE(got, nullptr) << k.path;
    // For plugin 9, "sub/../file.txt" is joined to /peer/dir and the ".." then removes "sub",
    // which leaves /peer/dir/file.txt. Absolute paths and URLs come back as they are, whichever
    // plugin is named.
    EXPECT_EQ(std::string(got), k.expected ? std::string(k.expected) : cwd() + "/" + k.path) << k.path;
    gen_free(got);
  }
  EXPECT_EQ(c.proxy->resolvePathOnPlugin(9, nullptr, &h), nullptr);
  EXPECT_EQ(c.router.count("RequestValueOfNameOnPlugin"), 0);
  // A connection with no record has plugin id -1: the path is copied.
  stptest::Owned<stptest::TestBinding> stranger(srtest::newPingBinding());
  char *same = c.proxy->resolvePathForConnection(stranger.get(), "rel/x", &h);
  EXPECT_STREQ(same, "rel/x");
  gen_free(same);
  });
}

TEST(ServiceRouterProxyValues, EnvironmentVariablesSetBeforeTheConnectionGoWithTheHandshake) {
  // The last argument leaves the proxy unconnected until connect() is called, so the variables are
  // set while there is no router to send them to.
  ConnectedProxy c(true, 5, false);
  std::vector<std::string> sets;
  c.router.reactions["SetEnvironmentVariable"] = [&](LoopbackRouter &r, STPReceivedMessage *m, STPMessage *) {
    sets.push_back(r.readString(m, "variable") + "=" + r.readString(m, "value"));
  };
  c.proxy->setEnvironmentVariable("SRCONN_B", "1");
  c.proxy->setEnvironmentVariable("SRCONN_A", "first");
  // Setting the same name again replaces the held value, and the null name is ignored. Four calls
  // therefore leave two pending variables.
  c.proxy->setEnvironmentVariable("SRCONN_A", "second");
  c.proxy->setEnvironmentVariable(nullptr, "ignored");
  EXPECT_EQ(ServiceRouterProxyTestAccess::pendingEnvironment(*c.proxy).size(), 2u);
  c.connect();
  c.settle();
  // The held variables go out in the order of their names, not of the calls: SRCONN_B was set
  // first but arrives second.
  EXPECT_EQ(sets, (std::vector<std::string>{"SRCONN_A=second", "SRCONN_B=1"}));
  c.proxy->setEnvironmentVariable("SRCONN_C", "now");
  // Once connected, a variable is sent directly and no longer held back.
  ASSERT_TRUE(c.pumpUntil([&] { return sets.size() == 3; }));
  EXPECT_EQ(sets.back(), "SRCONN_C=now");
}

TEST(ServiceRouterProxyValues, WithoutDelayAVariableSetBeforeTheConnectionIsLost) {
  // The switch belongs to the whole process, so turning it off must not reach the other tests.
  QVR_IN_FRESH_PROCESS({
    GSwitch *delay = GSwitch_Find("DelaySvcRouterEnvVarPassing");
    ASSERT_NE(delay, nullptr);
    GSwitch_Set(delay, false);
    ConnectedProxy c(true, 5, false);
    std::vector<std::string> sets;
    c.router.reactions["SetEnvironmentVariable"] = [&](LoopbackRouter &r, STPReceivedMessage *m, STPMessage *) {
      sets.push_back(r.readString(m, "variable") + "=" + r.readString(m, "value"));
    };
    c.proxy->setEnvironmentVariable("SRCONN_A", "early");
    EXPECT_TRUE(ServiceRouterProxyTestAccess::pendingEnvironment(*c.proxy).empty());
    c.connect();
    c.settle();
    EXPECT_TRUE(sets.empty());
    EXPECT_EQ(c.router.count("SetEnvironmentVariable"), 0);
    c.proxy->setEnvironmentVariable("SRCONN_A", "late");
    ASSERT_TRUE(c.pumpUntil([&] { return sets.size() == 1; }));
    EXPECT_EQ(sets[0], "SRCONN_A=late");
  });
}

TEST(ServiceRouterProxyValues, TheRoutersEnvironmentIsReadWithAReply) {
  ConnectedProxy c;
  c.router.reactions["GetEnvironmentVariable"] = [](LoopbackRouter &r, STPReceivedMessage *m, STPMessage *reply) {
    const std::string name = r.readString(m, "variable");
    // An unknown variable is answered with a null value, which the caller gets as a null pointer
    // and not as an empty string.
    reply->writeBinaryString(tag("value"), name == "KNOWN" ? "router-value" : nullptr);
  };
  // Returns only after the reply has arrived, so unlike setting a variable this needs no pumping
  // by the test. The string belongs to the caller.
  char *value = c.proxy->getEnvironmentVariable("KNOWN");
  EXPECT_STREQ(value, "router-value");
  gen_free(value);
  EXPECT_EQ(c.proxy->getEnvironmentVariable("OTHER"), nullptr);
}

}  // namespace
