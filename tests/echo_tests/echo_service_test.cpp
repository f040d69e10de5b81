// The echo service: its two ends over an in-process pair, its factory, and
// the loadable module opened through its four entry points.
#include "echo/echo_service.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shared/indgen.h"
#include "shared/stp_transport/stp_specclass_test_support.h"
#include "shared/stp_transport/stp_transport_test_support.h"
#include "sim/module_loader.h"
#include "sim/service_host.h"

namespace {

using namespace stptest;

// Folds three outcomes into one value: nullopt when the call failed, "(null)" when it succeeded
// with a null text, otherwise the text itself. An empty reply thus stays distinct from a null one.
std::optional<std::string> echoed(EchoClient &client, const char *text, STPTransportError *error) {
  // Starts as a junk non-null pointer, so the test relies on echo() clearing it first; otherwise a
  // failed call would hand address 1 to gen_free below.
  char *reply = reinterpret_cast<char *>(1);
  const bool ok = client.echo(text, &reply, nullptr, error);
  std::optional<std::string> out;
  if (ok && reply) out = std::string(reply);
  if (ok && !reply) out = std::string("(null)");
  gen_free(reply);
  return ok ? out : std::nullopt;
}

// Both ends in one process, negotiated over the in-process link.
struct Pair {
  // Negotiates both ends on one thread. The client's negotiate waits through the handler, and the
  // first of those waits runs the server's negotiate, which supplies the other half; later waits
  // do nothing more.
  Pair() : link(true), server(new EchoService), client(new EchoClient) {
    server->setTransport(link.first.get(), 0, 0, 0);
    client->setTransport(link.second.get(), 0, 0, 0);
    STPTransportError error = {"", 0};
    int waits = 0;
    ScriptedHandler handler(-1, [&](int) {
      if (++waits == 1) server->negotiate(nullptr, &error);
    });
    client->negotiate(&handler, &error);
  }
  // Declared first so that it is destroyed last: both ends hold raw pointers to its transports.
  CoupledPair link;
  Owned<EchoService> server;
  Owned<EchoClient> client;
};

}  // namespace

TEST(EchoService, RepliesWithTheTextItGotKeepingNullApartFromEmpty) {
  Pair p;
  ASSERT_TRUE(p.client->isNegotiated());
  ASSERT_TRUE(p.server->isNegotiated());
  STPTransportError error = {"", 0};
  EXPECT_EQ(echoed(*p.client, "hello", &error), "hello");
  EXPECT_EQ(echoed(*p.client, "", &error), "");
  EXPECT_EQ(echoed(*p.client, nullptr, &error), "(null)");
  EXPECT_EQ(error.code, 0);
  // The null and the empty text count as answered requests just like "hello", hence 3.
  EXPECT_EQ(p.server->getAnswered(), 3);
}

TEST(EchoService, ClientBeforeNegotiationIsRefused) {
  CoupledPair link(true);
  Owned<EchoClient> client(new EchoClient);
  client->setTransport(link.second.get(), 0, 0, 0);
  STPTransportError error = {"", 0};
  char *reply = nullptr;
  EXPECT_FALSE(client->echo("x", &reply, nullptr, &error));
  // The refusal comes from the client's own send step, which fills the error record; no request is
  // written.
  EXPECT_EQ(error.code, 3);
  EXPECT_EQ(reply, nullptr);
}

TEST(EchoService, FactoryMakesAServerEndOnTheGivenRNs) {
  const int32_t before = ServiceFactoryList::count();
  {
    Echo_ServiceFactory unlisted(false);
    // A factory built with false works but stays out of the list, so the count is unchanged.
    EXPECT_EQ(ServiceFactoryList::count(), before);
    Echo_ServiceFactory listed(true);
    EXPECT_EQ(ServiceFactoryList::find("Echo"), &listed);
    EXPECT_STREQ(listed.getName(), "Echo");
    OwnedTransport t;
    // 5 and 6 differ from the server end's defaults of 2 and 1, which shows that the given numbers
    // are the ones used.
    STPSpecClass *service = listed.createInstance(t.get(), 5, 6);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->getLocalRN(), 5);
    EXPECT_EQ(service->getRemoteRN(), 6);
    EXPECT_STREQ(service->getGroupName(), "Echo");
    EXPECT_TRUE(listed.wasCreated());
    service->release();
  }
  // Both factories went out of scope with the block, and the listed one took its entry out of the
  // list; a stale entry would point to a dead object.
  EXPECT_EQ(ServiceFactoryList::find("Echo"), nullptr);
}

namespace {

int idleCalls = 0;
int hostIdle(int) {
  ++idleCalls;
  return 0;
}

}  // namespace

// Each wait step has the module process what the host left (driveIdle),
// then takes what the module wrote.
class DriveIdleHandler : public RetryHandler {
 public:
  DriveIdleHandler(sim::ServiceEntryPoints::DriveIdleFn driveIdle, int32_t id, STPTransport *host)
      : RetryHandler(5000 + kMillisecondCodeBase), driveIdle_(driveIdle), id_(id), host_(host) {}
  // The order matters: driveIdle lets the module read the request and write its answer, and only
  // then is there something for serviceOnce to take in. The other way round, the answer would wait
  // for the next step.
  void wait() override {
    driveIdle_(id_);
    STPTransportError e = {"", 0};
    host_->serviceOnce(0, &e);
  }

 private:
  sim::ServiceEntryPoints::DriveIdleFn driveIdle_;
  int32_t id_;
  STPTransport *host_;
};

// The module as a host opens it: its own copy of the libraries answers
// through the in-process link. The host does not notify the module: the
// module sees the host's messages only when driveIdle (or its negotiate)
// has it read them.
TEST(EchoModule, ServesEchoThroughItsFourEntryPoints) {
  // Declared before the host and the client, so it is destroyed after them.
  sim::ModuleLoader module;
  ASSERT_TRUE(module.open(QVR_ECHO_MODULE)) << module.error();
  sim::ServiceEntryPoints entries = sim::ServiceEntryPoints::fromModule(module);
  ASSERT_TRUE(entries.complete());
  // Only the entry points are exported.
  EXPECT_EQ(module.symbol("gen_free"), nullptr);

  // Taken before the module answers anything, for the comparison at the end.
  const int32_t answeredHere = EchoService::totalAnswered();
  OwnedTransport host;
  Owned<EchoClient> client(new EchoClient);
  int32_t *start = nullptr, *length = nullptr, *capacity = nullptr;
  char **data = nullptr;
  host->getSendBufferState(&start, &length, &capacity, &data);
  void (*notify)(int) = nullptr;
  int argument = 0;
  ASSERT_TRUE(host->getNotifyCallback(&notify, &argument));
  // The m-names receive the module's send buffer and notify callback; the host's own are passed
  // in. Each side then reads what the other writes.
  int32_t *mStart = nullptr, *mLength = nullptr, *mCapacity = nullptr;
  char **mData = nullptr;
  sim::ServiceEntryPoints::NotifyFn mNotify = nullptr;
  int32_t mArgument = 0;
  const int32_t id =
      entries.initializeService("Echo", start, length, capacity, data, notify, argument, &mStart, &mLength, &mCapacity,
                                &mData, &mNotify, &mArgument, hostIdle, 0, module.path().c_str());
  ASSERT_GE(id, 1);
  {
    int32_t *s2 = nullptr, *l2 = nullptr, *c2 = nullptr;
    char **d2 = nullptr;
    sim::ServiceEntryPoints::NotifyFn n2 = nullptr;
    int32_t a2 = 0;
    // An unregistered name gives -1, while a started service has an id of at least 1.
    EXPECT_EQ(entries.initializeService("NoSuchService", start, length, capacity, data, notify, argument, &s2, &l2, &c2,
                                        &d2, &n2, &a2, hostIdle, 0, module.path().c_str()),
              -1);
  }
  // The module's send buffer becomes the host's peer; the null callback is what leaves the module
  // without notices.
  ASSERT_TRUE(host->attachSharedObjectPeer(false, mStart, mLength, mCapacity, mData, nullptr, 0));
  // Local 1 and remote 2 mirror the module's service, which has local 2 and remote 1.
  client->setTransport(host.get(), 1, 2, 0);
  STPTransportError error = {"", 0};
  // Three steps in a fixed order: the client writes its half, the module reads it and answers
  // inside its negotiate, and awaitTags takes that answer in.
  ASSERT_TRUE(client->sendNegotiate(true, nullptr, &error));
  EXPECT_EQ(entries.negotiate(id), 1);
  client->awaitTags(nullptr, &error);
  ASSERT_TRUE(client->isNegotiated());
  for (const char *text : {"through the module", static_cast<const char *>(nullptr)}) {
    // A new handler for each text, so the second call does not start with a partly used wait
    // allowance.
    DriveIdleHandler driven(entries.driveIdle, id, host.get());
    char *reply = reinterpret_cast<char *>(1);
    ASSERT_TRUE(client->echo(text, &reply, &driven, &error)) << error.message;
    if (text)
      EXPECT_STREQ(reply, text);
    else
      EXPECT_EQ(reply, nullptr);
    gen_free(reply);
  }
  EXPECT_EQ(error.code, 0);
  // The module's server end is its own: this process's count did not move.
  EXPECT_EQ(EchoService::totalAnswered(), answeredHere);
  // The service is shut down while the host is still attached; only then does the host let go of
  // the module's buffer.
  entries.shutdownService(id);
  host->detachSharedObjectPeer();
}
