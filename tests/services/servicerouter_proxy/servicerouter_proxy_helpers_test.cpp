// Service-router proxy helpers: resolvers and their matching, the order of
// published-value keys, plugin-id replies, the listeners' references and
// defaults, and the service-connection retry handler's limit and its end on
// a connection that is down.
#include "services/servicerouter_proxy/servicerouter_proxy_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "services/servicerouter_proxy/proxy_test_access.h"
#include "services/servicerouter_proxy/service_connection.h"
#include "services/servicerouter_proxy/service_factory.h"
#include "services/servicerouter_proxy/servicerouter_plugin.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "shared/gen_process.h"
#include "shared/libcxxutil/ut_idle.h"
#include "shared/stp_transport/stp_specclass_test_support.h"
#include "sim/trace_host.h"
#include "support/message_capture.h"

namespace {

using stptest::OwnedTransport;
using stptest::PeerTransport;
using stptest::TestBinding;

// The null check is needed because building a std::string from a null pointer is undefined
// behaviour.
std::string text(const char *s) { return s ? s : "(null)"; }

// --- NameValueResolver ---------------------------------------------------------------------

TEST(NameValueResolver, MatchesOnlyEqualPresentNames) {
  struct Case {
    const char *resolverName;
    const char *asked;
    bool matches;
  };
  // The near misses differ in case, by one character less and by one more, which rules out prefix
  // matching in either direction. A null matches nothing, not even another null, whereas the empty
  // string is a name like the rest and matches itself.
  const Case cases[] = {
      {"cwd", "cwd", true},   {"cwd", "CWD", false},  {"cwd", "cw", false},   {"cwd", "cwdx", false},
      {"cwd", nullptr, false}, {nullptr, "cwd", false}, {nullptr, nullptr, false}, {"", "", true},
  };
  for (const Case &c : cases) {
    NameValueResolver r(c.resolverName, "value", true);
    EXPECT_EQ(r.matches(c.asked), c.matches) << text(c.resolverName) << " / " << text(c.asked);
    // resolve has to agree with matches: the value when the name matches, null when it does not.
    const char *resolved = r.resolve(c.asked);
    if (c.matches)
      EXPECT_STREQ(resolved, "value") << text(c.resolverName);
    else
      EXPECT_EQ(resolved, nullptr) << text(c.resolverName) << " / " << text(c.asked);
  }
}

TEST(NameValueResolver, KeepsCopiesAndThePublishedFlag) {
  // Arrays instead of literals, because the test writes into them after the resolvers are built.
  char name[] = "cwd";
  char value[] = "/home/user";
  NameValueResolver published(name, value, true);
  NameValueResolver hidden(name, value, false);
  // The caller's buffers change afterwards; the resolver's copies do not.
  name[0] = 'x';
  value[1] = 'X';
  EXPECT_STREQ(published.name(), "cwd");
  // The text alone could be equal by chance of timing; a different address shows that the resolver
  // has storage of its own.
  EXPECT_NE(published.name(), name);
  EXPECT_STREQ(published.resolve("cwd"), "/home/user");
  EXPECT_TRUE(published.isPublished());
  EXPECT_FALSE(hidden.isPublished());
  // The published flag does not restrict resolving: a hidden name still gives its value to whoever
  // asks for it.
  EXPECT_STREQ(hidden.resolve("cwd"), "/home/user");

  // Null name and value are accepted at construction. Such a resolver answers no question, since a
  // null name matches nothing.
  NameValueResolver empty(nullptr, nullptr, true);
  EXPECT_EQ(empty.name(), nullptr);
  EXPECT_EQ(empty.resolve("anything"), nullptr);
}

// A resolver that answers for every name beginning with its own: resolve
// follows the overridden matching.
class PrefixResolver : public NameValueResolver {
 public:
  PrefixResolver() : NameValueResolver("env.", "42", true) {}
  // The null check comes before strncmp, which must not be given a null. "env." itself matches
  // with nothing after it; "en" fails at its terminator, the third character compared, so nothing
  // is read past a short name.
  bool matches(const char *asked) override { return asked && strncmp(asked, "env.", 4) == 0; }
};

TEST(NameValueResolver, ResolveAsksTheOverriddenMatching) {
  PrefixResolver r;
  // The call goes through a base pointer to the base's resolve, so the answer "42" for "env.PATH"
  // depends on matches being called virtually. The base's own matching would accept "env." alone.
  NameValueResolver *base = &r;
  EXPECT_STREQ(base->resolve("env.PATH"), "42");
  EXPECT_STREQ(base->resolve("env."), "42");
  EXPECT_EQ(base->resolve("en"), nullptr);
  EXPECT_EQ(base->resolve(nullptr), nullptr);
}

// --- PluginNameKey ---------------------------------------------------------------------------

TEST(PluginNameKey, OrdersByPluginIdThenByName) {
  struct Case {
    int32_t idA;
    const char *nameA;
    int32_t idB;
    const char *nameB;
    bool aBeforeB;
    bool bBeforeA;
  };
  const Case cases[] = {
      {3, "b", 4, "a", true, false},       // the id decides first
      {3, "a", 3, "b", true, false},       // equal ids: the name
      {3, "a", 3, "a", false, false},      // equal keys
      {-1, "z", 0, "a", true, false},      // signed ids
      {5, "ab", 5, "a", false, true},      // strcmp: the longer name after
      {5, "B", 5, "a", true, false},       // strcmp: byte order, capitals first
      {7, nullptr, 7, "", false, false},   // a null name reads as ""
      {7, nullptr, 7, "a", true, false},
  };
  // Each pair is compared both ways, since an ordered map needs an order that never puts two keys
  // before each other. Equality must hold exactly when neither comes first: (7, null) and (7, "")
  // are one key, while (5, "ab") and (5, "a") are two.
  for (const Case &c : cases) {
    PluginNameKey a(c.idA, RcString(c.nameA));
    PluginNameKey b(c.idB, RcString(c.nameB));
    EXPECT_EQ(a < b, c.aBeforeB) << c.idA << text(c.nameA) << " < " << c.idB << text(c.nameB);
    EXPECT_EQ(b < a, c.bBeforeA) << c.idB << text(c.nameB) << " < " << c.idA << text(c.nameA);
    EXPECT_EQ(a == b, !c.aBeforeB && !c.bBeforeA) << c.idA << text(c.nameA) << " == " << c.idB << text(c.nameB);
  }
}

TEST(PluginNameKey, SharesItsNameAndKeysAnOrderedMap) {
  RcString name("cwd");
  PluginNameKey key(2, name);
  // Equal addresses, not just equal text: the key shares the string's buffer instead of copying
  // the characters.
  EXPECT_EQ(key.name.c_str(), name.c_str());

  std::map<PluginNameKey, std::string> values;
  // The highest id goes in first, so the expected sequence can come only from the key order. The
  // second assignment to (3, "a") replaces "3a", which leaves three entries from four assignments.
  values[PluginNameKey(4, RcString("a"))] = "4a";
  values[PluginNameKey(3, RcString("b"))] = "3b";
  values[PluginNameKey(3, RcString("a"))] = "3a";
  values[PluginNameKey(3, RcString("a"))] = "3a again";  // the same key
  std::vector<std::string> order;
  for (const auto &entry : values) order.push_back(entry.second);
  EXPECT_EQ(order, (std::vector<std::string>{"3a again", "3b", "4a"}));
}

// --- PluginIdReply ---------------------------------------------------------------------------

TEST(PluginIdReply, CopiesTheServiceName) {
  char name[] = "flash";
  PluginIdReply reply(name, 17, true);
  // The reply must keep its own copy: with a borrowed pointer it would now read "Xlash".
  name[0] = 'X';
  EXPECT_STREQ(reply.serviceName, "flash");
  EXPECT_EQ(reply.pluginId, 17);
  EXPECT_TRUE(reply.found);

  // A missing name stays null and is not turned into an empty string, so callers can tell the two
  // apart.
  PluginIdReply missing(nullptr, -1, false);
  EXPECT_EQ(missing.serviceName, nullptr);
  EXPECT_EQ(missing.pluginId, -1);
  EXPECT_FALSE(missing.found);
}

// --- Listeners --------------------------------------------------------------------------------

TestBinding *newBinding() { return new TestBinding("Svc", nullptr, 0, nullptr, 0); }

TEST(ConnectionDiedListener, HoldsAReferenceOnItsConnectionWhileItLives) {
  // Owned drops the creation reference at the end of the test, so the count starts at 1 and
  // whatever goes above that belongs to the listener.
  stptest::Owned<TestBinding> connection(newBinding());
  ASSERT_EQ(connection->getNumRefs(), 1);
  {
    ConnectionDiedListener listener(connection.get());
    EXPECT_EQ(listener.getConnection(), connection.get());
    // The listener's constructor took the second reference; its destructor gives it back at the
    // end of this block.
    EXPECT_EQ(connection->getNumRefs(), 2);
    // The defaults: nothing happens, and the listener stays on the list.
    listener.connectionDied(connection.get());
    EXPECT_FALSE(listener.removeAfterNotify());
    EXPECT_EQ(connection->getNumRefs(), 2);
  }
  EXPECT_EQ(connection->getNumRefs(), 1);

  // Being built with no argument and with an explicit null come to the same thing, and both
  // listeners must also be destroyed without a connection to release.
  ConnectionDiedListener none;
  EXPECT_EQ(none.getConnection(), nullptr);
  ConnectionDiedListener nullConnection(nullptr);
  EXPECT_EQ(nullConnection.getConnection(), nullptr);
  EXPECT_FALSE(nullConnection.removeAfterNotify());
}

TEST(ConnectionDiedListener, KeepsTheConnectionAliveAfterItsCreatorReleasedIt) {
  // The live count is compared with its value at the start and not with zero, so objects held
  // elsewhere do not disturb the test.
  int before = TestBinding::liveCount();
  TestBinding *connection = newBinding();
  auto *listener = new ConnectionDiedListener(connection);
  // After this the listener's reference is the last one. The connection must survive the release
  // and go away with the listener, which is why the pointer is not used again once the listener is
  // deleted.
  connection->release();
  EXPECT_EQ(TestBinding::liveCount(), before + 1);
  EXPECT_EQ(listener->getConnection()->getNumRefs(), 1);
  delete listener;
  EXPECT_EQ(TestBinding::liveCount(), before);
}

class CountingShutdownListener : public SRProxyShutdownListener {
 public:
  using SRProxyShutdownListener::SRProxyShutdownListener;
  void proxyShuttingDown(ServiceRouter_Proxy *proxy) override {
    ++calls;
    seen = proxy;
  }
  int calls = 0;
  ServiceRouter_Proxy *seen = nullptr;
};

TEST(SRProxyShutdownListener, KeepsTheSubclassDataUnowned) {
  int data = 5;
  CountingShutdownListener withData(&data);
  CountingShutdownListener without;
  EXPECT_EQ(withData.getData(), &data);
  EXPECT_EQ(without.getData(), nullptr);
  SRProxyShutdownListener *base = &withData;
  // The proxy pointer is really the address of an int. That works because it is just stored and
  // compared, not dereferenced. Calling through the base shows that the notification reaches the
  // subclass's override.
  base->proxyShuttingDown(reinterpret_cast<ServiceRouter_Proxy *>(&data));
  EXPECT_EQ(withData.calls, 1);
  EXPECT_EQ(withData.seen, reinterpret_cast<ServiceRouter_Proxy *>(&data));
  EXPECT_EQ(data, 5);
}

// --- ServiceConnRetryHandler ------------------------------------------------------------------

int32_t g_tick = 0;
// The clock table takes a plain function pointer, which cannot carry state, so the time it reports
// lives in a global.
int32_t fakeTick() { return g_tick; }

class ServiceConnRetryHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_tick = 50000;
    // From here on time moves only when a test changes g_tick, so limits can be checked to the
    // millisecond without waiting.
    plat_clock_table()->tick_ms = fakeTick;
    // The registration connects the trace host, whose recorded events retryNotes reads.
    host_.registerWith([](void *record) {
      TAVEX_SharedLibraryRegistrationCallbackV2(static_cast<const TavexSharedLibraryRegistration *>(record));
    });
  }
  // The clock table is shared by the whole process; left in place, the fake tick would stop time
  // for the tests that follow.
  void TearDown() override { plat_clock_reset(); }
  std::vector<std::string> retryNotes() const {
    std::vector<std::string> out;
    for (const sim::TraceEvent &e : host_.events())
      if (e.name == "retryOp" && e.text) out.push_back(*e.text);
    return out;
  }
  sim::TraceHost host_;
};

// The limit is exact on both sides. With 250 and a start at tick 50001, a retry is still granted
// at 50250, after 249 ms, and refused at 50251, after 250. The 1 ms case is granted only while the
// clock has not moved at all.
TEST_F(ServiceConnRetryHandlerTest, HasALimitOfExactlyTheGivenMilliseconds) {
  PeerTransport t;
  stptest::Owned<TestBinding> connection(newBinding());
  for (int ms : {1, 250, 15000, 40000}) {
    ServiceConnRetryHandler handler(connection.get(), ms, t.get());
    EXPECT_EQ(handler.getTimeLimit(), ms);
    EXPECT_EQ(handler.getTransport(), t.get());
    EXPECT_EQ(handler.getConnection(), connection.get());
    // start takes the current tick as its origin. The clock runs on from one pass to the next, so
    // each handler has to be started after the previous one has used up its time.
    handler.start();
    g_tick += ms - 1;
    EXPECT_TRUE(handler.retryOp()) << ms;
    g_tick += 1;
    EXPECT_FALSE(handler.retryOp()) << ms;
    handler.finish();
  }
  // One note for each of the four limits that ran out; the granted retries leave none.
  EXPECT_EQ(retryNotes().size(), 4u);
}

TEST_F(ServiceConnRetryHandlerTest, GivesUpOnceTheConnectionIsDownInBothDirections) {
  PeerTransport t;
  stptest::Owned<TestBinding> connection(newBinding());
  // The clock stands still in this test, so the 60000 ms cannot run out and a refusal can come
  // only from the connection's state.
  ServiceConnRetryHandler handler(connection.get(), 60000, t.get());
  handler.start();
  EXPECT_TRUE(handler.retryOp());

  // One direction down is not enough.
  connection->clearSendUp();
  EXPECT_TRUE(handler.retryOp());
  EXPECT_TRUE(retryNotes().empty());

  connection->clearReceiveUp();
  // The note names ServiceConnRetryHandler, which shows that its own check refused and not the
  // transport's, whose note would begin with STPRetryHandler.
  EXPECT_FALSE(handler.retryOp());
  EXPECT_EQ(retryNotes(), (std::vector<std::string>{"bool ServiceConnRetryHandler::retryOp(): Connection down"}));
  handler.finish();
}

// A null third argument needs a cast, because the constructor accepts either a transport or a
// proxy in that place and a bare nullptr would be ambiguous.
TEST_F(ServiceConnRetryHandlerTest, OtherwiseAnswersAsTheTransportHandler) {
  stptest::Owned<TestBinding> connection(newBinding());
  // No transport: the STP handler's answer, with its own note.
  ServiceConnRetryHandler lone(connection.get(), 1000, static_cast<STPTransport *>(nullptr));
  lone.start();
  EXPECT_FALSE(lone.retryOp());
  // The connection is up, so the handler's own check passes and the base class gives the refusal,
  // under its own name.
  EXPECT_EQ(retryNotes(), (std::vector<std::string>{"bool STPRetryHandler::retryOp(): Transport dead"}));
  lone.finish();

  // No connection to watch: only the transport decides.
  PeerTransport t;
  ServiceConnRetryHandler unwatched(nullptr, 1000, t.get());
  unwatched.start();
  // A null connection counts as nothing to watch and not as a connection that is down, so the live
  // transport is enough for a retry.
  EXPECT_TRUE(unwatched.retryOp());
  unwatched.finish();
}

TEST_F(ServiceConnRetryHandlerTest, TakesTheTransportOfAConnectedProxy) {
  PeerTransport t;
  stptest::Owned<TestBinding> connection(newBinding());
  ServiceRouter_Proxy *proxy = new ServiceRouter_Proxy();
  proxy->setTransport(t.get(), 2, 1, 0);
  // The flag is set by hand, since no router takes part in this test; a transport of its own and
  // this flag make up the connected state.
  ServiceRouterProxyTestAccess::connected(*proxy) = true;
  ServiceConnRetryHandler handler(connection.get(), 500, proxy);
  // The handler was given a proxy and no transport, so this pointer was taken from the proxy at
  // construction. The limit and the connection come through as in the transport form.
  EXPECT_EQ(handler.getTransport(), t.get());
  EXPECT_EQ(handler.getTimeLimit(), 500);
  EXPECT_EQ(handler.getConnection(), connection.get());

  // Without a proxy there is no transport: the handler only pauses, and the
  // STP handler's test refuses at once.
  ServiceConnRetryHandler lone(connection.get(), 500, static_cast<ServiceRouter_Proxy *>(nullptr));
  EXPECT_EQ(lone.getTransport(), nullptr);
  proxy->release();
}

// --- ForwardingSTPLog -------------------------------------------------------------------------

int32_t sendRow(const char *name) {
  // The row's index serves as the message id, which holds here because the fixture gives the proxy
  // identity maps. An unknown name fails the test and returns -1 instead of stopping, so the
  // caller carries on with an index that matches no row.
  for (int32_t i = 0; i < kServiceRouterSendCount; ++i)
    if (!strcmp(serviceRouterPluginSendTable[i].name, name)) return i;
  ADD_FAILURE() << name;
  return -1;
}
// The same lookup for tags: with identity maps the index in the table is the tag used in the
// message.
int32_t tagIndex(const char *name) {
  for (int32_t i = 0; i < kServiceRouterTagCount; ++i)
    if (!strcmp(serviceRouterTags[i], name)) return i;
  ADD_FAILURE() << name;
  return -1;
}

// A proxy whose router connection is a transport of the test's own, its
// tables taken as the router's (identity maps), so that what it sends waits
// in the transport's send buffer.
class ForwardingLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.registerWith([](void *record) {
      TAVEX_SharedLibraryRegistrationCallbackV2(static_cast<const TavexSharedLibraryRegistration *>(record));
    });
    const char *name = gen_getprogname();
    // An unset program name is kept apart from an empty one, so that TearDown can put back a null
    // as a null.
    savedName_ = name ? std::optional<std::string>(name) : std::nullopt;
    // Each forwarded record carries the program name in its prefix, so prefixPattern needs a fixed
    // one.
    gen_setprogname("plugin_prog");
    proxy_ = new ServiceRouter_Proxy();
    // The numbers 2 and 1 come back in the prefix of the proxy's own records, as
    // "ServiceRouter(2,1): ".
    proxy_->setTransport(transport_.get(), 2, 1, 0);
    proxy_->setIdentityMaps();
  }
  void TearDown() override {
    // The logs are locals of the test bodies and are gone by now, so the proxy must forget its log
    // before the release, which could still write to it. The qualified call picks the base class's
    // setLog and no override of it.
    proxy_->STPSpecClass::setLog(nullptr);
    proxy_->release();
    gen_setprogname(savedName_ ? savedName_->c_str() : nullptr);
  }

  // The messages of the LogMessageEvents waiting in the send buffer (which
  // is emptied), and the number of other packets in it.
  std::vector<std::string> forwarded(int *others = nullptr) {
    std::vector<std::string> out;
    int other = 0;
    // takeSent empties the buffer and hands over the messages, so each one is deleted below
    // whether it is counted or not.
    for (STPReceivedMessage *m : stptest::takeSent(*transport_)) {
      // The type is tested along with the id, because a control message may have the same number
      // as the LogMessageEvent row.
      if (m->type == STP_TYPE_BINARY && m->messageId == sendRow("LogMessageEvent")) {
        char *text = m->readBinaryString(tagIndex("message"));
        out.push_back(text ? text : "(null)");
        // The text has been copied into the vector by now, so the buffer that readBinaryString
        // returned can go.
        gen_free(text);
      } else {
        ++other;
      }
      delete m;
    }
    if (others) *others = other;
    return out;
  }
  bool traceHas(const std::string &category) const {
    for (const sim::TraceEvent &e : host_.events())
      if (e.name == category) return true;
    return false;
  }
  static std::string prefixPattern(const std::string &group, int local, int remote) {
    // A pattern for the time to the microsecond, the program with its process id, and the group
    // with its local and remote numbers. For ("Svc", 5, 9) the part after the time reads
    // "plugin_prog(<pid>): Svc(5,9): ". The parentheses are escaped to be taken literally.
    return "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}: plugin_prog\\(" +
           std::to_string(gen_getpid()) + "\\): " + group + "\\(" + std::to_string(local) + "," +
           std::to_string(remote) + "\\): ";
  }

  std::optional<std::string> savedName_;
  sim::TraceHost host_;
  stptest::PeerTransport transport_;
  ServiceRouter_Proxy *proxy_ = nullptr;
};

TEST_F(ForwardingLogTest, EachRecordReachesTheRouterAsOneLogMessageEventWithItsPrefix) {
  ForwardingSTPLog log(proxy_);
  EXPECT_EQ(log.getProxy(), proxy_);
  // The router connection logs to the forwarding log itself, as after
  // StartLogging: its own SEND line of every forwarded record must not be
  // forwarded in turn.
  proxy_->STPSpecClass::setLog(&log);

  stptest::PeerTransport other;
  stptest::Owned<TestBinding> service(newBinding());
  // The numbers differ from the proxy's 2 and 1, so the prefix tells which connection a record was
  // logged for, although both kinds are sent over the proxy's transport.
  service->setTransport(other.get(), 5, 9, 0);

  // A record is what lies between logStart and logEnd, and both get the same connection. The three
  // records change from the proxy to the service and back, so a prefix left over from the record
  // before would show.
  log.logStart(proxy_);
  log.append("first record");
  log.logEnd(proxy_);
  log.logStart(service.get());
  log.appendFormat("second %d", 2);
  log.logEnd(service.get());
  log.logStart(proxy_);
  // This text brings its own newline and the first two do not, yet all three must arrive with
  // exactly one at the end.
  log.append("third\n");
  log.logEnd(proxy_);

  // Starting at -1 shows that forwarded really filled in the count, since the expected value is 0.
  int others = -1;
  std::vector<std::string> got = forwarded(&others);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(others, 0);
  // regex_match has to cover the whole text, so a second prefix, a doubled newline or leftovers of
  // another record would fail here.
  EXPECT_TRUE(std::regex_match(got[0], std::regex(prefixPattern("ServiceRouter", 2, 1) + "first record\n")))
      << got[0];
  EXPECT_TRUE(std::regex_match(got[1], std::regex(prefixPattern("Svc", 5, 9) + "second 2\n"))) << got[1];
  EXPECT_TRUE(std::regex_match(got[2], std::regex(prefixPattern("ServiceRouter", 2, 1) + "third\n"))) << got[2];

  // Nothing was left half done: the log is empty, not forwarding, and again
  // the router connection's log; no record found leftover text.
  EXPECT_EQ(log.length(), 0u);
  EXPECT_FALSE(log.isForwarding());
  EXPECT_EQ(proxy_->getSendLog(), &log);
  EXPECT_EQ(proxy_->getReceiveLog(), &log);
  EXPECT_FALSE(traceHas("STPLogError"));
  // The service lets go of its transport while both objects are still alive.
  service->setTransport(nullptr, 0, 0, 0);
}

TEST_F(ForwardingLogTest, AGrowableRecordIsForwardedWhole) {
  ForwardingSTPLog log(proxy_);
  proxy_->STPSpecClass::setLog(&log);
  // Has to be set before the record begins, so that the buffer can grow to take all 20000
  // characters.
  log.setGrowable(true);
  const std::string body(20000, 'x');
  log.logStart(proxy_);
  log.append(body.c_str());
  log.logEnd(proxy_);
  std::vector<std::string> got = forwarded();
  ASSERT_EQ(got.size(), 1u);
  // The exact repeat count catches a record that was cut short as well as one with characters sent
  // twice.
  EXPECT_TRUE(std::regex_match(got[0], std::regex(prefixPattern("ServiceRouter", 2, 1) + "x{20000}\n")));
}

TEST_F(ForwardingLogTest, AFailedSendIsNotReportedAndDoesNotRecurse) {
  // A proxy with no router connection: the message cannot be sent.
  ServiceRouter_Proxy *lone = new ServiceRouter_Proxy();
  ForwardingSTPLog log(lone);
  // The proxy logs to the same log that is trying to send through it, so whatever the failing send
  // logs comes back here. Without a stop to that, logEnd would not return.
  lone->STPSpecClass::setLog(&log);
  testsupport::MessageCapture messages;
  log.logStart(lone);
  log.append("nowhere");
  log.logEnd(lone);
  EXPECT_TRUE(messages.messages().empty());
  EXPECT_EQ(log.length(), 0u);
  EXPECT_EQ(lone->getSendLog(), &log);
  // The log is declared after the proxy was made and ends with this function, so it is detached
  // before the proxy is released.
  lone->STPSpecClass::setLog(nullptr);
  lone->release();

  // Without a proxy the record goes nowhere.
  ForwardingSTPLog orphan(nullptr);
  orphan.logStart(nullptr);
  orphan.append("lost");
  orphan.logEnd(nullptr);
  EXPECT_EQ(orphan.length(), 0u);
  // The fixture's own proxy has a working transport, and neither record may have strayed into it.
  EXPECT_TRUE(forwarded().empty());
}

// --- Negotiator -------------------------------------------------------------------------------

// A factory that writes down the connections it is told about.
class RecordingFactory : public ServiceFactory {
 public:
  explicit RecordingFactory(const char *name) : ServiceFactory(name, -1, false) {}
  // The negotiator is handed connections that accept has already made, so these tests have no use
  // for a factory that creates any.
  STPSpecClass *create(STPTransport *, int32_t, int32_t) override { return nullptr; }
  // The pointer is kept for comparison. It must not be dereferenced later, as a connection that
  // went down may be destroyed by the end of the same idle pass.
  void onConnectionFinished(STPSpecClass *service) override { finished.push_back(service); }
  std::vector<STPSpecClass *> finished;
};

class NegotiatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Any global proxy is set aside for the test and put back in TearDown, so the one created here
    // does not mix with it.
    savedGlobal_ = A::detachGlobal();
    proxy_ = new ServiceRouter_Proxy();
    negotiator_ = new Negotiator(proxy_);
  }
  void TearDown() override {
    // The negotiator goes first because it was given the proxy and its entries belong to
    // connections recorded there.
    delete negotiator_;
    proxy_->release();
    A::restoreGlobal(savedGlobal_);
  }
  // A provided connection as the proxy records it when it accepts one: a
  // service object on a transport, its record among the incoming ones, and
  // the creation reference handed to the negotiator.
  TestBinding *accept(STPTransport *transport, int32_t serviceRN, int32_t pluginId) {
    TestBinding *service = newBinding();
    // The order of the steps matters: add sends the negotiation at once and so needs the transport
    // in place, and the proxy's record must exist before the negotiator can move or drop it.
    // Service 7 gets 47 as its peer number.
    service->setTransport(transport, serviceRN, 40 + serviceRN, 0);
    proxy_->addIncomingConnection(service, pluginId, true, nullptr);
    // The creation reference passes to the entry and the record has taken its own, so the service
    // ends up with two and the tests must not release it.
    negotiator_->add(service, pluginId, &factory_);
    return service;
  }
  // Whether the negotiator is among the global notifier's idlers: the only
  // listener these tests add there.
  bool registered(Negotiator *) const { return IdleNotifier::getGlobal()->numListeners() > baseline_; }
  // One idle pass of the event loop.
  void runIdle() { IdleNotifier::getGlobal()->notifyIdle(false); }

  // Read when the fixture object is built, before SetUp creates the negotiator, so a higher count
  // later means that the negotiator has registered.
  int baseline_ = IdleNotifier::getGlobal()->numListeners();
  using A = ServiceRouterProxyTestAccess;
  ServiceRouter_Proxy *savedGlobal_ = nullptr;
  ServiceRouter_Proxy *proxy_ = nullptr;
  Negotiator *negotiator_ = nullptr;
  RecordingFactory factory_{"Svc"};
};

TEST_F(NegotiatorTest, RegistersWithTheFirstConnectionAndSendsItsNegotiation) {
  stptest::PeerTransport t;
  // Creating a negotiator does not register it; the first add does, so an idle loop is not
  // burdened while nothing is pending.
  EXPECT_FALSE(registered(negotiator_));
  TestBinding *service = accept(t.get(), 7, 3);
  EXPECT_TRUE(registered(negotiator_));
  ASSERT_EQ(negotiator_->getQueue().count, 1);
  const NegotiatorEntry *entry = negotiator_->getQueue().head->value;
  EXPECT_EQ(entry->connection, service);
  EXPECT_EQ(entry->requestingPluginId, 3);
  EXPECT_EQ(entry->factory, &factory_);
  // The negotiation waits in the transport's send buffer.
  std::vector<STPReceivedMessage *> sent = stptest::takeSent(*t);
  // add sends the negotiation itself, without waiting for an idle pass: none has run yet.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->type, STP_TYPE_CONTROL);
  EXPECT_EQ(sent[0]->messageId, CTL_MID_NEGOTIATE);
  // takeSent gave up ownership of the messages, so the test frees them.
  for (STPReceivedMessage *m : sent) delete m;
}

TEST_F(NegotiatorTest, AConnectionThatGoesDownIsDroppedAndTheNegotiatorLeavesTheLoop) {
  stptest::PeerTransport t;
  int before = TestBinding::liveCount();
  TestBinding *service = accept(t.get(), 7, 3);
  // add has already queued the entry, and going down changes nothing there by itself; the next
  // idle pass notices it.
  service->setConnectionDown();
  runIdle();
  // The factory is told about a connection that failed too, so being finished does not mean being
  // established.
  EXPECT_EQ(factory_.finished, (std::vector<STPSpecClass *>{service}));
  EXPECT_TRUE(negotiator_->getQueue().isEmpty());
  EXPECT_FALSE(registered(negotiator_));
  EXPECT_TRUE(A::incomingConnections(*proxy_).isEmpty());
  EXPECT_TRUE(A::connections(*proxy_).isEmpty());
  // The two answers part here: that there has been a provided connection stays true, while the
  // number of current ones is back to 0.
  EXPECT_TRUE(proxy_->hadProvidedConnection());
  EXPECT_EQ(proxy_->getNumProvidedConnections(), 0);
  // The record's and the entry's references are gone with them.
  EXPECT_EQ(TestBinding::liveCount(), before);
}

TEST_F(NegotiatorTest, ANegotiatedConnectionBecomesEstablishedAndCounted) {
  stptest::PeerTransport t;
  TestBinding *service = accept(t.get(), 7, 3);
  TestBinding *waiting = accept(t.get(), 8, 4);
  // Having its maps is what marks a connection as negotiated, so this one line replaces the peer's
  // answer. The other connection gets none and stays pending.
  service->setIdentityMaps();  // negotiated
  runIdle();
  EXPECT_EQ(factory_.finished, (std::vector<STPSpecClass *>{service}));
  // The pass moves the record from the incoming list to the established one, and the plugin id 3
  // given to accept goes along with it.
  ASSERT_EQ(A::connections(*proxy_).count, 1);
  EXPECT_EQ(A::connections(*proxy_).head->value->getSpecClass(), service);
  EXPECT_EQ(A::connections(*proxy_).head->value->getPeerPluginId(), 3);
  ASSERT_EQ(A::incomingConnections(*proxy_).count, 1);
  EXPECT_EQ(A::incomingConnections(*proxy_).head->value->getSpecClass(), waiting);
  EXPECT_TRUE(proxy_->hadProvidedConnection());
  EXPECT_EQ(proxy_->getNumProvidedConnections(), 1);
  // Only the record holds the established connection now.
  EXPECT_EQ(service->getNumRefs(), 1);

  // The other one is neither down nor negotiated: it stays, and so does the
  // registration.
  ASSERT_EQ(negotiator_->getQueue().count, 1);
  EXPECT_EQ(negotiator_->getQueue().head->value->connection, waiting);
  EXPECT_TRUE(registered(negotiator_));
  // A second pass with nothing changed must neither drop the waiting connection nor end the
  // registration, which lasts as long as the queue has an entry.
  runIdle();
  EXPECT_EQ(negotiator_->getQueue().count, 1);
  EXPECT_TRUE(registered(negotiator_));
}

TEST_F(NegotiatorTest, AConnectionThatCannotNegotiateIsReportedAndNotQueued) {
  int before = TestBinding::liveCount();
  TestBinding *service = newBinding();  // no transport
  testsupport::MessageCapture messages;
  // The creation reference is handed over even though the negotiation fails, so the test does not
  // release the service, and after this call the pointer must not be used.
  negotiator_->add(service, 3, &factory_);
  std::vector<std::string> warnings = messages.texts(4);
  ASSERT_EQ(warnings.size(), 1u);
  // rfind with position 0 can match only at the very start, so this tests for a prefix.
  EXPECT_EQ(warnings[0].rfind("failed to negotiate - ", 0), 0u) << warnings[0];
  // Longer than the fixed text and its newline together, so there is a reason in between, whatever
  // its wording.
  EXPECT_GT(warnings[0].size(), strlen("failed to negotiate - \n"));
  EXPECT_EQ(warnings[0].back(), '\n');
  EXPECT_TRUE(negotiator_->getQueue().isEmpty());
  // The handed-over reference is released at once.
  EXPECT_EQ(TestBinding::liveCount(), before);
  // It stays registered until its next idle pass finds nothing pending.
  EXPECT_TRUE(registered(negotiator_));
  // The failed connection left the queue empty, and leaving the loop is the work of the idle pass,
  // not of add.
  runIdle();
  EXPECT_FALSE(registered(negotiator_));
}

TEST_F(NegotiatorTest, DestroyingItReleasesWhatItsEntriesHoldAndUnregisters) {
  stptest::PeerTransport t;
  TestBinding *service = accept(t.get(), 7, 3);
  EXPECT_EQ(service->getNumRefs(), 2);  // the record's and the entry's
  Negotiator *n = negotiator_;
  // Cleared before the delete, so that TearDown cannot delete the same object again.
  negotiator_ = nullptr;
  delete n;
  // registered ignores its argument and compares listener counts, so passing the deleted pointer
  // reads nothing through it.
  EXPECT_FALSE(registered(n));
  // The entry's reference went with the negotiator and the proxy's record still holds the other,
  // so the service is alive and may be looked at.
  EXPECT_EQ(service->getNumRefs(), 1);
  negotiator_ = new Negotiator(proxy_);
}

TEST_F(NegotiatorTest, DestroyingItAfterAFailedNegotiationLeavesNoIdlerBehind) {
  // With no transport the negotiation fails, which leaves the negotiator registered with an empty
  // queue. Its destructor must therefore unregister even when there are no entries; otherwise the
  // next idle pass would call a deleted object.
  negotiator_->add(newBinding(), 3, &factory_);
  ASSERT_TRUE(registered(negotiator_));
  Negotiator *n = negotiator_;
  negotiator_ = nullptr;
  delete n;
  EXPECT_FALSE(registered(n));
  // A fresh negotiator puts the fixture back in the state that TearDown expects.
  negotiator_ = new Negotiator(proxy_);
}

}  // namespace
