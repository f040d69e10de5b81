// The service table behind the entry points, driven in-process through this
// binary's own initializeService, negotiate, driveIdle and shutdownService by
// the simulated host, with a test service registered under its own name:
// ids, refusals, reference counts, the host-function listener, driveIdle,
// messages put off by the delivery rules, and shutting down.
#include <gtest/gtest.h>

#include <memory>

#include "services/servicerouter_proxy/service_entry_points.h"
#include "services/servicerouter_proxy/service_factory.h"
#include "shared/libcxxutil/ut_idle.h"
#include "shared/stp_transport/stp_specclass.h"
#include "shared/stp_transport/stp_transport.h"
#include "sim/linked_entry_points.h"
#include "sim/service_host.h"
#include "support/message_capture.h"

namespace {

// What the test service accepts, and the one call it makes to the host.
const STPMessageSpec kReceiveRows[] = {
    {"ask_host", "| ti:%lnum% ", 0, 0x1},
    {"ping", "| pong:%num% ", 1, 0x1},
};
const STPMessageSpec kSendRows[] = {
    {"get_ti", "bi:%lnum% | ti:%lnum% ", 0, 0x1},
};

// A service on the module side of the link: "ping" answers pong:0x1,
// "ask_host" asks the host get_ti and answers with the host's ti.
class TestService : public STPSpecClass {
 public:
  TestService(STPTransport *transport, int32_t localRN, int32_t remoteRN) {
    groupName = "TestGroup";
    role = "server";
    vstamp = "1";
    setReceiveTable(kReceiveRows, 2);
    setSendTable(kSendRows, 1);
    setTransport(transport, localRN, remoteRN, 0);
    setSendLog(nullptr);
    setReceiveLog(nullptr);
    ++live();
  }
  ~TestService() override { --live(); }
  static int &live() {
    static int n = 0;
    return n;
  }
  static int &handled() {
    static int n = 0;
    return n;
  }
  int32_t getDefaultLocalRN() override { return 2; }
  int32_t getDefaultRemoteRN() override { return 1; }
  void handleAsciiMessage(STPReceivedMessage *, STPMessage *reply, int32_t messageId) override {
    ++handled();
    if (messageId == 1 && reply) reply->writeAsciiInt("pong", 1);
    if (messageId == 0) {
      uint64_t ti = askHost();
      if (reply) reply->writeAsciiInt64("ti", static_cast<int64_t>(ti));
    }
  }

 private:
  // One call to the host as a generated stub makes it: send check, request
  // with the reply and restricting-wait flags, wait for the reply.
  uint64_t askHost() {
    STP_RetryCondition condition(this);
    RetryHandler *rt = nullptr;
    STPTransportError error = {"", 0};
    STPMessageSpec *row = getSendRow(0);
    if (!send(row, true, &rt, &condition, &error)) return 0;
    STPMessage *request = transport->newRequest(localRN, remoteRN, STP_TYPE_ASCII, row->id, 0x41);
    request->writeAsciiWord("get_ti");
    request->writeAsciiInt64("bi", 0x1f40);
    uint32_t sequence = transport->sendMessage(request, rt, &error);
    delete request;
    if (!finishSend(row, true, rt, &condition, sequence)) return 0;
    incrementActiveCalls();
    STPReceivedMessage *reply = transport->awaitResponse(sequence, rt, &condition, &error);
    decrementActiveCalls();
    uint64_t ti = reply ? static_cast<uint64_t>(reply->readAsciiInt64("ti")) : 0;
    delete reply;
    return ti;
  }
};

class TestServiceFactory : public ServiceFactory {
 public:
  TestServiceFactory() : ServiceFactory("test_service", -1, true) {}
  STPSpecClass *create(STPTransport *transport, int32_t localRN, int32_t remoteRN) override {
    return new TestService(transport, localRN, remoteRN);
  }
};

class ServiceTable : public testing::Test {
 protected:
  std::unique_ptr<sim::ServiceHost> makeHost() {
    return std::make_unique<sim::ServiceHost>(sim::linkedEntryPoints(), QVR_BINARY_DIR "/hyperflash.so");
  }
  static int ping(sim::ServiceHost &host, const sim::SendOptions &options = sim::SendOptions()) {
    auto reply = host.request(sim::FlashRequest("ping"), options);
    return reply ? reply->readAsciiInt("pong") : -1;
  }
  TestServiceFactory factory;
};

TEST_F(ServiceTable, IdsCountFromOneAndStartAgainWithANewTable) {
  auto a = makeHost();
  auto b = makeHost();
  ASSERT_EQ(a->open("test_service"), 1);
  ASSERT_EQ(b->open("test_service"), 2);
  ASSERT_NE(SharedObjectServiceTable::get(), nullptr);
  EXPECT_EQ(SharedObjectServiceTable::get()->count(), 2);
  ASSERT_TRUE(b->negotiate());
  a->shutdown();
  EXPECT_EQ(SharedObjectServiceTable::get()->count(), 1);
  EXPECT_EQ(ping(*b), 1);  // id 2 still served
  b->shutdown();
  EXPECT_EQ(SharedObjectServiceTable::get(), nullptr);
  EXPECT_EQ(TestService::live(), 0);
  EXPECT_FALSE(STPTransport::anyTransportExists());
  auto c = makeHost();
  EXPECT_EQ(c->open("test_service"), 1);
}

TEST_F(ServiceTable, UnknownServiceIsRefusedSilentlyWithoutUsingAnId) {
  testsupport::MessageCapture messages;
  auto a = makeHost();
  EXPECT_EQ(a->open("no_such_service"), -1);
  // The failed call made the table, which stays, empty.
  ASSERT_NE(SharedObjectServiceTable::get(), nullptr);
  EXPECT_EQ(SharedObjectServiceTable::get()->count(), 0);
  EXPECT_FALSE(STPTransport::anyTransportExists());
  EXPECT_EQ(a->moduleNotify(), nullptr);
  EXPECT_EQ(a->open("Test_service"), -1);
  EXPECT_EQ(a->open("test_service"), 1);
  auto b = makeHost();
  EXPECT_EQ(b->open("nothing"), -1);
  EXPECT_EQ(b->open("test_service"), 2);
  EXPECT_TRUE(messages.messages().empty());
}

TEST_F(ServiceTable, WithoutStaticInitialisationNothingIsCreated) {
  testsupport::MessageCapture messages;
  so_init_called = 0;
  auto a = makeHost();
  EXPECT_EQ(a->open("test_service"), -1);
  so_init_called = 1;
  EXPECT_EQ(messages.take(), std::vector<std::string>{"E:_init not called in shared object.\n"});
  EXPECT_EQ(SharedObjectServiceTable::get(), nullptr);
  EXPECT_FALSE(STPTransport::anyTransportExists());
  EXPECT_EQ(TestService::live(), 0);
}

TEST_F(ServiceTable, NullHostArgumentsAreRefusedSilently) {
  testsupport::MessageCapture messages;
  // Service name, the host's four words and notify function, the six cells
  // for the module's.
  for (int index : {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13}) {
    auto a = makeHost();
    EXPECT_EQ(a->openWithNulls({index}, "test_service"), -1) << index;
    EXPECT_FALSE(STPTransport::anyTransportExists()) << index;
    EXPECT_EQ(TestService::live(), 0) << index;
  }
  EXPECT_TRUE(messages.messages().empty());
  // None of them used an id.
  auto a = makeHost();
  EXPECT_EQ(a->open("test_service"), 1);
}

TEST_F(ServiceTable, OpenLeavesOneServiceReferenceAndTwoTransportReferences) {
  auto a = makeHost();
  ASSERT_EQ(a->open("test_service"), 1);
  STPSpecClass *service = SharedObjectServiceTable::get()->findService(1);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->getNumRefs(), 1);
  STPTransport *t = SharedObjectServiceTable::get()->getServiceTransport(1);
  ASSERT_EQ(t, service->getTransport());
  EXPECT_EQ(t->getRefCount(), 2);
  EXPECT_TRUE(t->isSharedObject());
  EXPECT_EQ(service->getLocalRN(), 2);
  EXPECT_EQ(service->getRemoteRN(), 1);
  // The module's notify function is the transport's, under its registry id.
  EXPECT_EQ(a->moduleNotify(), &notifyTransport);
  EXPECT_EQ(a->moduleNotifyArgument(), t->getRegistryId());
  EXPECT_EQ(SharedObjectServiceTable::get()->findService(2), nullptr);
}

TEST_F(ServiceTable, HostFunctionListenerIsRegisteredForTheConnectionsLife) {
  auto a = makeHost();
  ASSERT_EQ(a->open("test_service"), 1);
  IdleNotifier *notifier = IdleNotifier::existingGlobal();
  ASSERT_NE(notifier, nullptr);
  SocketListener *listener = nullptr;
  const auto &table = notifier->socketTable();
  for (int32_t i = 0; i < table.count; ++i)
    if (dynamic_cast<HostFuncListener *>(table.listeners[i])) listener = table.listeners[i];
  ASSERT_NE(listener, nullptr);
  EXPECT_FALSE(listener->usesSocket());
  EXPECT_EQ(listener->socket(), -1);
  EXPECT_TRUE(listener->wantsRead());
  EXPECT_FALSE(listener->wantsWrite());
  EXPECT_FALSE(listener->hasPending());
  EXPECT_FALSE(listener->isDead());
  a->shutdown();
  EXPECT_FALSE(notifier->socketTable().holds(listener));
}

TEST_F(ServiceTable, HostFunctionListenerReadCallsTheIdleFunctionAndReadsTheHost) {
  auto a = makeHost();
  ASSERT_EQ(a->open("test_service"), 1);
  ASSERT_TRUE(a->negotiate());
  const int before = TestService::handled();
  uint32_t sequence = a->send(sim::FlashRequest("ping"), [] {
    sim::SendOptions o;
    o.notify = false;
    return o;
  }());
  IdleNotifier *notifier = IdleNotifier::existingGlobal();
  HostFuncListener *listener = nullptr;
  const auto &table = notifier->socketTable();
  for (int32_t i = 0; i < table.count; ++i)
    if (auto *l = dynamic_cast<HostFuncListener *>(table.listeners[i])) listener = l;
  ASSERT_NE(listener, nullptr);
  listener->handleRead();
  EXPECT_EQ(a->idleCalls(), std::vector<int>{a->hostArgument()});
  EXPECT_EQ(TestService::handled(), before + 1);
  EXPECT_NE(a->takeReply(sequence), nullptr);
}

TEST_F(ServiceTable, NegotiateAnswersForKnownAndUnknownIds) {
  auto a = makeHost();
  ASSERT_EQ(a->open("test_service"), 1);
  EXPECT_EQ(a->callNegotiate(7), 0);
  EXPECT_EQ(a->callNegotiate(0), 0);
  EXPECT_EQ(a->callNegotiate(-1), 0);
  EXPECT_TRUE(a->negotiate());
  EXPECT_EQ(a->peerRole(), "server");
  EXPECT_EQ(a->peerId("ping"), 1);
  // Negotiating again answers 1 at once: the connection stays negotiated.
  EXPECT_EQ(a->callNegotiate(), 1);
}

TEST_F(ServiceTable, DriveIdleWithAnEmptyHostBufferDoesNothing) {
  auto a = makeHost();
  ASSERT_EQ(a->open("test_service"), 1);
  ASSERT_TRUE(a->negotiate());
  const int handled = TestService::handled();
  const int notified = a->notifyCalls();
  const size_t packets = a->packets().size();
  a->driveIdle();
  a->driveIdle(99);
  EXPECT_EQ(TestService::handled(), handled);
  EXPECT_EQ(a->notifyCalls(), notified);
  EXPECT_TRUE(a->idleCalls().empty());
  EXPECT_EQ(a->packets().size(), packets);
}

TEST_F(ServiceTable, DriveIdleAnswersAndCallsTheIdleFunctionOnlyForLeftOutput) {
  sim::SendOptions quiet;
  quiet.notify = false;
  {
    // The host drains the module's buffer from its notify function: no idle call.
    auto a = makeHost();
    ASSERT_EQ(a->open("test_service"), 1);
    ASSERT_TRUE(a->negotiate());
    uint32_t sequence = a->send(sim::FlashRequest("ping"), quiet);
    EXPECT_EQ(a->takeReply(sequence), nullptr);
    a->driveIdle();
    auto reply = a->takeReply(sequence);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->readAsciiInt("pong"), 1);
    EXPECT_TRUE(a->idleCalls().empty());
  }
  {
    // The host leaves the module's output in place: one idle call, with the
    // idle argument given at open.
    auto a = makeHost();
    ASSERT_EQ(a->open("test_service"), 1);
    ASSERT_TRUE(a->negotiate());
    a->setDrainOnNotify(false);
    uint32_t sequence = a->send(sim::FlashRequest("ping"), quiet);
    a->driveIdle();
    EXPECT_EQ(a->idleCalls(), std::vector<int>{a->hostArgument()});
    EXPECT_GT(a->moduleBufferLength(), 0);
    a->readModule();
    EXPECT_NE(a->takeReply(sequence), nullptr);
    // Nothing more to do: no further call.
    a->driveIdle();
    EXPECT_EQ(a->idleCalls().size(), 1u);
  }
}

TEST_F(ServiceTable, DriveIdleSkipsAMissingIdleFunction) {
  auto a = makeHost();
  a->setGiveIdleFunction(false);
  ASSERT_EQ(a->open("test_service"), 1);
  ASSERT_TRUE(a->negotiate());
  a->setDrainOnNotify(false);
  sim::SendOptions quiet;
  quiet.notify = false;
  uint32_t sequence = a->send(sim::FlashRequest("ping"), quiet);
  a->driveIdle();
  EXPECT_GT(a->moduleBufferLength(), 0);
  a->readModule();
  EXPECT_NE(a->takeReply(sequence), nullptr);
}

// A request that arrives while the module is still inside the handling of
// another one, in a conversation of its own and bound to it (header flag
// 0x4), is put off by the delivery rules. The host sends it from its notify
// function, as the first reply arrives.
struct DeferredSetup {
  explicit DeferredSetup(sim::ServiceHost &host) : host(host) {
    host.setPacketHook([this](const sim::LinkPacket &p) {
      // The first reply is the one to the first request (its sequence
      // number is not known here yet: the reply comes inside the send).
      if (p.type != -1 || second != 0) return;
      sim::SendOptions bound;
      bound.flags = 0x1 | 0x4;
      second = this->host.send(sim::FlashRequest("ping"), bound);
    });
    first = host.send(sim::FlashRequest("ping"));
  }
  sim::ServiceHost &host;
  uint32_t first = 0;
  uint32_t second = 0;
};

TEST_F(ServiceTable, DriveIdleDeliversAMessageThatWasPutOff) {
  auto a = makeHost();
  ASSERT_EQ(a->open("test_service"), 1);
  ASSERT_TRUE(a->negotiate());
  DeferredSetup s(*a);
  ASSERT_NE(s.second, 0u);
  EXPECT_NE(a->takeReply(s.first), nullptr);
  EXPECT_EQ(a->takeReply(s.second), nullptr);
  EXPECT_EQ(a->hostBufferLength(), 0);  // the module has read it
  a->driveIdle();
  auto reply = a->takeReply(s.second);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->readAsciiInt("pong"), 1);
}

TEST_F(ServiceTable, ShutdownDropsPutOffMessagesAndTheConnection) {
  auto a = makeHost();
  ASSERT_EQ(a->open("test_service"), 1);
  ASSERT_TRUE(a->negotiate());
  DeferredSetup s(*a);
  ASSERT_NE(s.second, 0u);
  ASSERT_EQ(a->takeReply(s.second), nullptr);
  const int handled = TestService::handled();
  a->shutdown();
  EXPECT_EQ(TestService::live(), 0);
  EXPECT_FALSE(STPTransport::anyTransportExists());
  EXPECT_EQ(SharedObjectServiceTable::get(), nullptr);
  EXPECT_EQ(TestService::handled(), handled);
}

TEST_F(ServiceTable, ShutdownLetsGoOfTheHostsWordsEvenWhileTheServiceLives) {
  auto a = makeHost();
  ASSERT_EQ(a->open("test_service"), 1);
  ASSERT_TRUE(a->negotiate());
  STPSpecClass *service = SharedObjectServiceTable::get()->findService(1);
  service->addRef();  // as a call still running on the connection would
  STPTransport *t = service->getTransport();
  a->shutdown();
  a.reset();  // the host frees its buffer words
  EXPECT_FALSE(t->wantsRead());
  EXPECT_FALSE(t->hasPendingInput());
  t->serviceOnce(0, nullptr);
  t->handleRead(nullptr);
  EXPECT_FALSE(t->isConnected());
  service->release();
  EXPECT_EQ(TestService::live(), 0);
  EXPECT_FALSE(STPTransport::anyTransportExists());
}

TEST_F(ServiceTable, ShutdownOfAnUnknownIdChangesNothing) {
  auto a = makeHost();
  ASSERT_EQ(a->open("test_service"), 1);
  ASSERT_TRUE(a->negotiate());
  a->shutdown(5);
  a->shutdown(0);
  EXPECT_EQ(SharedObjectServiceTable::get()->count(), 1);
  EXPECT_EQ(ping(*a), 1);
  EXPECT_EQ(TestService::live(), 1);
}

TEST_F(ServiceTable, HostAnswersTheServicesCallsFromItsTable) {
  auto a = makeHost();
  a->setCallAnswer("get_ti", [](STPReceivedMessage &call, STPMessage &reply) {
    reply.writeAsciiInt64("ti", call.readAsciiInt64("bi") + 1);
  });
  ASSERT_EQ(a->open("test_service"), 1);
  ASSERT_TRUE(a->negotiate());
  auto reply = a->request(sim::FlashRequest("ask_host"));
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->readAsciiInt64("ti"), 0x1f41);
  EXPECT_EQ(a->answeredCalls(), std::vector<std::string>{"get_ti"});
  // The call went out under the host's id for get_ti, with the reply and
  // restricting-wait flags, nested in the request's conversation.
  std::vector<sim::LinkPacket> fromModule = a->packetsFrom(false);
  const sim::LinkPacket *call = nullptr;
  for (const auto &p : fromModule)
    if (p.type == 14) call = &p;
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->messageId, 22);
  EXPECT_EQ(call->flags, 0x41u);
  EXPECT_EQ(call->depth, 2u);
  EXPECT_EQ(call->text(), "get_ti bi:0x000001f40 ");
}

TEST_F(ServiceTable, ShutdownFromInsideTheHostsNotifyIsSafe) {
  auto a = makeHost();
  ASSERT_EQ(a->open("test_service"), 1);
  ASSERT_TRUE(a->negotiate());
  sim::ServiceHost *host = a.get();
  a->setPacketHook([host](const sim::LinkPacket &p) {
    if (p.type == -1 && host->isOpen()) host->shutdown();
  });
  sim::SendOptions quiet;
  quiet.notify = false;
  a->send(sim::FlashRequest("ping"), quiet);
  a->driveIdle(1);
  EXPECT_FALSE(a->isOpen());
  EXPECT_EQ(SharedObjectServiceTable::get(), nullptr);
  EXPECT_EQ(TestService::live(), 0);
  EXPECT_TRUE(a->idleCalls().empty());
}

// A factory whose services keep one reference too many on themselves or on
// their transport: the open's two checks end the process.
class ExtraReferenceFactory : public ServiceFactory {
 public:
  ExtraReferenceFactory(const char *name, bool onService) : ServiceFactory(name, -1, true), onService_(onService) {}
  STPSpecClass *create(STPTransport *transport, int32_t localRN, int32_t remoteRN) override {
    auto *service = new TestService(transport, localRN, remoteRN);
    if (onService_)
      service->addRef();
    else
      transport->addRef();
    return service;
  }

 private:
  bool onService_;
};

TEST_F(ServiceTable, UnexpectedReferenceCountsEndTheProcess) {
  ExtraReferenceFactory service("extra_service_ref", true);
  ExtraReferenceFactory transport("extra_transport_ref", false);
  auto a = makeHost();
  EXPECT_EXIT(a->open("extra_service_ref"), testing::ExitedWithCode(1),
              "Assertion \\(conn->getNumRefs\\(\\) == 1\\) .*failed in "
              "'../src/services/servicerouter_proxy/servicerouter_proxy' on line 5747");
  EXPECT_EXIT(a->open("extra_transport_ref"), testing::ExitedWithCode(1),
              "Assertion \\(t->getRefCount\\(\\) == 2\\) .*failed in "
              "'../src/services/servicerouter_proxy/servicerouter_proxy' on line 5748");
}

}  // namespace
