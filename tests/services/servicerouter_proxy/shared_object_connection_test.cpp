// The loader side of an in-process service: opening the library by its
// names, the entry points, the 16 arguments of initializeService, coupling,
// negotiating, the idle function and the connection table; against the
// built flash module and the stand-in libraries of stub_service/.
#include "services/servicerouter_proxy/shared_object_connection.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "echo/echo_service.h"
#include "services/servicerouter_proxy/service_connection.h"
#include "shared/gen_shlib.h"
#include "shared/indgen.h"
#include "shared/stp_transport/stp_specclass.h"
#include "shared/stp_transport/stp_transport.h"
#include "sim/loader_host.h"
#include "sim/module_loader.h"
#include "sim/service_host.h"
#include "stub_service/stub_record.h"
#include "support/message_capture.h"
#include "support/stp_packets.h"

namespace {

using testsupport::MessageCapture;

// A binding with no messages of its own: enough for the loader's side of
// the negotiation with a stub.
class EmptyBinding : public STPSpecClass {
 public:
  EmptyBinding() {
    groupName = "Empty";
    role = "client";
    vstamp = "1";
  }
  int32_t getDefaultLocalRN() override { return 1; }
  int32_t getDefaultRemoteRN() override { return 2; }
};

// The built module's path without its ".so".
std::string moduleStem() {
  std::string path = sim::ModuleLoader::builtModulePath();
  EXPECT_EQ(path.substr(path.size() - 3), ".so");
  return path.substr(0, path.size() - 3);
}

std::string stubStem(const char *name) { return std::string(QVR_STUB_SERVICE_DIR) + "/" + name; }

// A stand-in library opened by the test as well, to read its record.
class StubLibrary {
 public:
  explicit StubLibrary(const char *name) : stem_(stubStem(name)) {
    handle_ = qvr_open_shared_library((stem_ + ".so").c_str(), 0);
    EXPECT_NE(handle_, nullptr) << stem_;
    record_ = fn<StubRecordFn>("stub_record");
    if (auto reset = fn<StubResetFn>("stub_reset")) reset();
  }
  const std::string &stem() const { return stem_; }
  const StubRecord &record() const { return *record_(); }
  template <typename Fn>
  Fn fn(const char *name) const {
    return reinterpret_cast<Fn>(qvr_get_shared_library_func_ptr(handle_, name));
  }

 private:
  std::string stem_;
  void *handle_ = nullptr;
  StubRecordFn record_ = nullptr;
};

struct BindingRelease {
  void operator()(STPSpecClass *s) const { s->release(); }
};
using BindingPtr = std::unique_ptr<STPSpecClass, BindingRelease>;

TEST(SharedObjectConnection, StartsWithEveryMemberEmpty) {
  SharedObjectConnection c;
  EXPECT_EQ(c.getTransport(), nullptr);
  EXPECT_EQ(c.getSpecClass(), nullptr);
  EXPECT_EQ(c.getLibraryName(), nullptr);
  EXPECT_EQ(c.getLibraryHandle(), nullptr);
  EXPECT_EQ(c.getServiceId(), 0);
  EXPECT_EQ(c.getConnectionId(), 0);
  EXPECT_EQ(c.getInitializeService(), nullptr);
  EXPECT_EQ(c.getNegotiate(), nullptr);
  EXPECT_EQ(c.getShutdownService(), nullptr);
  EXPECT_EQ(c.getDriveIdle(), nullptr);
}

TEST(SharedObjectConnection, OpensTheFlashModuleWithSoAppendedAndNegotiatesBothSides) {
  const std::string stem = moduleStem();
  sim::LoaderHost host(stem);
  MessageCapture messages;
  ASSERT_GT(host.openService("hyperFlash_so"), 0);
  SharedObjectConnection *c = host.connection();
  ASSERT_NE(c, nullptr);
  // Neither the bare name nor the name with ".dll" is a file: the third
  // name opened and is the one kept.
  EXPECT_EQ(std::string(c->getLibraryName()), stem + ".so");
  EXPECT_NE(c->getLibraryHandle(), nullptr);
  EXPECT_TRUE(host.negotiateService());
  EXPECT_EQ(host.binding()->getTransport(), c->getTransport());
  EXPECT_EQ(host.binding()->getLocalRN(), 1);
  EXPECT_EQ(host.binding()->getRemoteRN(), 2);
  EXPECT_TRUE(c->getTransport()->isSharedObject());
  EXPECT_TRUE(c->getTransport()->isConnected());
  EXPECT_EQ(findSharedObjectConnection(c->getConnectionId()), c);
  // The module's side knows the requests by its own ids, and answers one.
  auto reply = host.requestReply(sim::flashreq::get_detect_rank());
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->readAsciiInt("rank"), 50);
  EXPECT_TRUE(messages.texts(3).empty());
}

TEST(SharedObjectConnection, ConnectionIdsCountUpAndDeletingShutsTheServiceDown) {
  sim::LoaderHost first;
  sim::LoaderHost second;
  ASSERT_GT(first.openService(), 0);
  ASSERT_GT(second.openService(), 0);
  const int32_t id1 = first.connection()->getConnectionId();
  const int32_t id2 = second.connection()->getConnectionId();
  EXPECT_GT(id1, 0);
  EXPECT_EQ(id2, id1 + 1);
  // Two connections of one module: its own ids differ too.
  EXPECT_NE(first.connection()->getServiceId(), second.connection()->getServiceId());

  SharedObjectNegotiateFn moduleNegotiate = second.connection()->getNegotiate();
  const int32_t serviceId = second.connection()->getServiceId();
  EXPECT_EQ(moduleNegotiate(serviceId), 1);
  second.shutdown();
  EXPECT_EQ(findSharedObjectConnection(id2), nullptr);
  // The module no longer knows the id; the other connection still works.
  EXPECT_EQ(moduleNegotiate(serviceId), 0);
  EXPECT_EQ(findSharedObjectConnection(id1), first.connection());
  auto reply = first.requestReply(sim::flashreq::get_detect_rank());
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->readAsciiInt("rank"), 50);
}

// The echo module's path without its ".so".
std::string echoStem() {
  const std::string path = QVR_ECHO_MODULE;
  EXPECT_EQ(path.substr(path.size() - 3), ".so");
  return path.substr(0, path.size() - 3);
}

// The reply text of one echo; "(null)" for a null text, nullopt when the
// call failed.
std::optional<std::string> echoed(EchoClient &client, const char *text) {
  char *reply = nullptr;
  STPTransportError error = {"", 0};
  if (!client.echo(text, &reply, nullptr, &error)) return std::nullopt;
  std::string out = reply ? reply : "(null)";
  gen_free(reply);
  return out;
}

TEST(SharedObjectConnection, OpensTheEchoModuleAndItAnswersInsideTheNotification) {
  auto *client = new EchoClient();
  MessageCapture messages;
  auto *c = new SharedObjectConnection();
  ASSERT_TRUE(c->connect(echoStem().c_str(), kEchoServiceName, client));
  EXPECT_EQ(std::string(c->getLibraryName()), echoStem() + ".so");
  EXPECT_GT(c->getServiceId(), 0);
  EXPECT_TRUE(client->isNegotiated());
  EXPECT_EQ(client->getTransport(), c->getTransport());
  // The request goes out with a notification; the module reads it, and its
  // reply comes back inside that same call.
  EXPECT_EQ(echoed(*client, "hello"), "hello");
  EXPECT_EQ(echoed(*client, ""), "");
  EXPECT_EQ(echoed(*client, nullptr), "(null)");
  // Nothing was left for the idle path: the module's buffer is empty and
  // its driveIdle does nothing.
  c->getDriveIdle()(c->getServiceId());
  EXPECT_EQ(echoed(*client, "again"), "again");
  EXPECT_TRUE(messages.texts(3).empty());

  SharedObjectNegotiateFn moduleNegotiate = c->getNegotiate();
  const int32_t serviceId = c->getServiceId();
  EXPECT_EQ(moduleNegotiate(serviceId), 1);
  delete c;
  EXPECT_EQ(moduleNegotiate(serviceId), 0);
  // The client outlives the connection and is refused from now on, without
  // touching the module's buffer words, which went with the service.
  EXPECT_EQ(echoed(*client, "late"), std::nullopt);
  client->release();
}

TEST(SharedObjectConnection, AServiceNameTheModuleLacksFailsAtInitialize) {
  BindingPtr binding(new EmptyBinding());
  SharedObjectConnection c;
  MessageCapture messages;
  EXPECT_FALSE(c.connect(moduleStem().c_str(), "noSuchService", binding.get()));
  EXPECT_EQ(c.getServiceId(), -1);
  EXPECT_EQ(messages.texts(3), (std::vector<std::string>{"Unable to get handle to shared object transport.\n"}));
}

TEST(SharedObjectConnection, ALibraryUnderNoneOfItsNamesFailsSilently) {
  BindingPtr binding(new EmptyBinding());
  SharedObjectConnection c;
  MessageCapture messages;
  EXPECT_FALSE(c.connect(stubStem("no_such_library").c_str(), "svc", binding.get()));
  EXPECT_TRUE(messages.messages().empty());
  EXPECT_EQ(c.getLibraryName(), nullptr);
  EXPECT_EQ(c.getTransport(), nullptr);
  EXPECT_EQ(c.getConnectionId(), 0);
  // The spec class is kept (with a reference) as far as connect got.
  EXPECT_EQ(c.getSpecClass(), binding.get());
  EXPECT_EQ(binding->getNumRefs(), 2);
}

TEST(SharedObjectConnection, AMissingEntryPointIsNamedInTheLookupOrder) {
  const struct {
    const char *library;
    const char *message;
  } cases[] = {
      {"stub_no_initialize", "Failed to get pointer to initialize function.\n"},
      {"stub_no_shutdown", "Failed to get pointer to shutdownService function.\n"},
      {"stub_no_negotiate", "Failed to get pointer to negotiate function.\n"},
      // Refused although the loader never calls it.
      {"stub_no_drive_idle", "Failed to get pointer to driveIdle function.\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.library);
    StubLibrary stub(c.library);
    BindingPtr binding(new EmptyBinding());
    MessageCapture messages;
    {
      SharedObjectConnection connection;
      EXPECT_FALSE(connection.connect(stub.stem().c_str(), "svc", binding.get()));
      EXPECT_EQ(messages.texts(3), (std::vector<std::string>{c.message}));
      EXPECT_EQ(connection.getTransport(), nullptr);
      EXPECT_EQ(connection.getConnectionId(), 0);
      EXPECT_EQ(stub.record().initializeCalls, 0);
    }
    EXPECT_EQ(binding->getNumRefs(), 1);
  }
}

TEST(SharedObjectConnection, HandsInitializeServiceItsSixteenArguments) {
  StubLibrary stub("stub_init_fails");
  BindingPtr binding(new EmptyBinding());
  MessageCapture messages;
  SharedObjectConnection c;
  ASSERT_FALSE(c.connect(stub.stem().c_str(), "theService", binding.get()));
  const StubRecord &r = stub.record();
  ASSERT_EQ(r.initializeCalls, 1);
  EXPECT_EQ(std::string(r.serviceName), "theService");
  int32_t *start = nullptr;
  int32_t *length = nullptr;
  int32_t *capacity = nullptr;
  char **data = nullptr;
  ASSERT_NE(c.getTransport(), nullptr);
  c.getTransport()->getSendBufferState(&start, &length, &capacity, &data);
  EXPECT_EQ(r.loaderStart, start);
  EXPECT_EQ(r.loaderLength, length);
  EXPECT_EQ(r.loaderCapacity, capacity);
  EXPECT_EQ(r.loaderData, data);
  EXPECT_EQ(*capacity, 0x8000);
  EXPECT_EQ(r.loaderNotify, &notifyTransport);
  EXPECT_EQ(r.loaderNotifyArgument, c.getTransport()->getRegistryId());
  EXPECT_EQ(r.idleFunction, &SharedObjectConnection::idleCallback);
  EXPECT_EQ(r.idleArgument, c.getConnectionId());
  // The 16th: the name that opened, suffix included.
  EXPECT_EQ(std::string(r.libraryPath), stub.stem() + ".so");
  EXPECT_EQ(std::string(c.getLibraryName()), stub.stem() + ".so");
}

TEST(SharedObjectConnection, AFailedInitializeStaysRegisteredUntilDeleted) {
  StubLibrary stub("stub_init_fails");
  BindingPtr binding(new EmptyBinding());
  MessageCapture messages;
  auto *c = new SharedObjectConnection();
  EXPECT_FALSE(c->connect(stub.stem().c_str(), "svc", binding.get()));
  EXPECT_EQ(messages.texts(3), (std::vector<std::string>{"Unable to get handle to shared object transport.\n"}));
  EXPECT_EQ(c->getServiceId(), -1);
  const int32_t id = c->getConnectionId();
  EXPECT_GT(id, 0);
  EXPECT_EQ(findSharedObjectConnection(id), c);
  // Not coupled: the binding was never attached.
  EXPECT_EQ(binding->getTransport(), nullptr);
  EXPECT_FALSE(c->getTransport()->isConnected());
  EXPECT_EQ(stub.record().negotiateCalls, 0);
  delete c;
  EXPECT_EQ(findSharedObjectConnection(id), nullptr);
  // The service is told with the id it gave, which it never issued.
  EXPECT_EQ(stub.record().shutdownCalls, 1);
  EXPECT_EQ(stub.record().lastShutdownId, -1);
  EXPECT_EQ(binding->getNumRefs(), 1);
}

TEST(SharedObjectConnection, AServiceThatHandsBackNoBufferWordsIsNotCoupled) {
  StubLibrary stub("stub_no_words");
  BindingPtr binding(new EmptyBinding());
  MessageCapture messages;
  SharedObjectConnection c;
  EXPECT_FALSE(c.connect(stub.stem().c_str(), "svc", binding.get()));
  EXPECT_EQ(messages.texts(3), (std::vector<std::string>{"Unable to initialize loopback pair.\n"}));
  EXPECT_EQ(c.getServiceId(), kStubServiceId);
  EXPECT_FALSE(c.getTransport()->isConnected());
  EXPECT_EQ(binding->getTransport(), nullptr);
  EXPECT_EQ(stub.record().negotiateCalls, 0);
}

TEST(SharedObjectConnection, ANegotiateAnsweringZeroFailsWithoutAMessage) {
  StubLibrary stub("stub_negotiate_zero");
  BindingPtr binding(new EmptyBinding());
  MessageCapture messages;
  SharedObjectConnection c;
  EXPECT_FALSE(c.connect(stub.stem().c_str(), "svc", binding.get()));
  EXPECT_TRUE(messages.messages().empty());
  EXPECT_EQ(c.getServiceId(), kStubServiceId);
  const StubRecord &r = stub.record();
  EXPECT_EQ(r.negotiateCalls, 1);
  // The loader's table went out before the service's negotiate, and the
  // service was told about it.
  EXPECT_GT(*r.loaderLength, 0);
  EXPECT_GE(r.notifyCalls, 1);
  EXPECT_EQ(binding->getTransport(), c.getTransport());
  EXPECT_TRUE(c.getTransport()->isSharedObject());
  EXPECT_FALSE(binding->isNegotiated());
  // The loader never calls driveIdle.
  EXPECT_EQ(r.driveIdleCalls, 0);
}

TEST(SharedObjectConnection, TheServicesDriveIdleReachesTheIdleFunctionWhichReadsItsOutput) {
  StubLibrary stub("stub_negotiate_zero");
  BindingPtr binding(new EmptyBinding());
  SharedObjectConnection c;
  ASSERT_FALSE(c.connect(stub.stem().c_str(), "svc", binding.get()));
  // A sync packet from the service (RN 2) to the loader (RN 1), left in the
  // service's buffer without a notification.
  testsupport::StpWords w;
  w.fromRN = 2;
  w.toRN = 1;
  w.type = STP_TYPE_SYNC;
  const std::vector<char> bytes = testsupport::packet(w, nullptr);
  ASSERT_TRUE(stub.fn<StubQueueOutputFn>("stub_queue_output")(bytes.data(), static_cast<int32_t>(bytes.size())));
  auto pending = stub.fn<StubPendingOutputFn>("stub_pending_output");
  EXPECT_EQ(pending(), static_cast<int32_t>(bytes.size()));

  // An id that is not registered: nothing is read.
  stub.fn<StubCallIdleFn>("stub_call_idle")(c.getConnectionId() + 1000);
  EXPECT_EQ(pending(), static_cast<int32_t>(bytes.size()));
  EXPECT_FALSE(c.getTransport()->takeSync(2, 1));

  c.getDriveIdle()(c.getServiceId());
  EXPECT_EQ(stub.record().driveIdleCalls, 1);
  EXPECT_EQ(pending(), 0);
  EXPECT_TRUE(c.getTransport()->takeSync(2, 1));
}

TEST(SharedObjectConnection, TheIdleFunctionOfADeletedConnectionDoesNothing) {
  StubLibrary stub("stub_negotiate_zero");
  BindingPtr binding(new EmptyBinding());
  auto *c = new SharedObjectConnection();
  ASSERT_FALSE(c->connect(stub.stem().c_str(), "svc", binding.get()));
  const int32_t id = c->getConnectionId();
  delete c;
  const std::vector<char> bytes = testsupport::packet(testsupport::StpWords(), "msg ");
  ASSERT_TRUE(stub.fn<StubQueueOutputFn>("stub_queue_output")(bytes.data(), static_cast<int32_t>(bytes.size())));
  EXPECT_EQ(SharedObjectConnection::idleCallback(id), 0);
  EXPECT_EQ(stub.fn<StubPendingOutputFn>("stub_pending_output")(), static_cast<int32_t>(bytes.size()));
}

TEST(SharedObjectConnectionTable, RegisterReplacesFindAnswersUnregisterRemoves) {
  // Ids far above any the counter hands out in a test.
  constexpr int32_t kId = 0x7000000;
  SharedObjectConnection a;
  SharedObjectConnection b;
  EXPECT_EQ(findSharedObjectConnection(kId), nullptr);
  registerSharedObjectConnection(kId, &a);
  EXPECT_EQ(findSharedObjectConnection(kId), &a);
  registerSharedObjectConnection(kId, &b);
  EXPECT_EQ(findSharedObjectConnection(kId), &b);
  registerSharedObjectConnection(kId + 1, &a);
  unregisterSharedObjectConnection(kId);
  EXPECT_EQ(findSharedObjectConnection(kId), nullptr);
  EXPECT_EQ(findSharedObjectConnection(kId + 1), &a);
  unregisterSharedObjectConnection(kId + 1);
  unregisterSharedObjectConnection(kId + 2);  // never registered
  EXPECT_EQ(findSharedObjectConnection(kId + 1), nullptr);
}

TEST(SharedObjectConnection, IsOwnedByItsServiceConnectionRecord) {
  sim::LoaderHost host;
  ASSERT_GT(host.openService(), 0);
  // The host gives its connection to a record, as the proxy does.
  SharedObjectConnection *c = host.connection();
  STPSpecClass *binding = host.binding();
  const int32_t id = c->getConnectionId();
  const int32_t refs = binding->getNumRefs();
  auto *record = new ServiceConnection(binding, true, -1, false, c, nullptr);
  EXPECT_EQ(binding->getNumRefs(), refs + 1);
  EXPECT_TRUE(record->isSharedObject());
  EXPECT_EQ(record->getPeerPluginId(), -1);
  EXPECT_EQ(record->getSharedObjectConnection(), c);
  host.releaseConnection();
  delete record;
  EXPECT_EQ(findSharedObjectConnection(id), nullptr);
  EXPECT_EQ(binding->getNumRefs(), refs - 1);
}

}  // namespace
