// Service factories: the process-wide list with the module's flash factory
// registered at load, instance limits, the created flags, the global proxy
// that every factory makes sure of, and the factory forms of the FlashDriver
// binding.
#include <gtest/gtest.h>

#include "services/flash/flash_server.h"
#include "services/flash/flash_service_factory.h"
#include "services/servicerouter_proxy/service_factory.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "shared/stp_transport/stp_transport.h"
#include "support/fresh_process.h"
#include "services/servicerouter_proxy/proxy_test_access.h"

namespace {

// A factory whose services the test counts; create may be made to fail.
class CountingFactory : public ServiceFactory {
 public:
  // With registerIt true the factory joins the process-wide list until it is destroyed; with false
  // it stays off the list but still makes sure that a global proxy exists.
  CountingFactory(const char *name, int32_t limit, bool registerIt) : ServiceFactory(name, limit, registerIt) {}
  // Registers with the given proxy instead of the process-wide list, and with the limit -1, which
  // means no limit.
  CountingFactory(ServiceRouter_Proxy *proxy, const char *name) : ServiceFactory(proxy, name, -1) {}
  STPSpecClass *create(STPTransport *transport, int32_t localRN, int32_t remoteRN) override {
    // Counted before the failure check, so a failed attempt counts too and a zero proves that
    // create was never reached.
    ++createCalls;
    // Null is how a factory reports failure; createInstance passes it on and leaves both created
    // flags alone.
    if (failCreate) return nullptr;
    return new Flash_Server(transport, localRN, remoteRN);
  }
  int createCalls = 0;
  bool failCreate = false;
};

// A transport released at the end of the test.
struct Transport {
  Transport() : t(new STPTransport()) {}
  // The tests declare this before their factories, so it is destroyed after them and the transport
  // outlives whatever was given it.
  ~Transport() { t->release(); }
  STPTransport *t;
};

TEST(ServiceFactoryList, HoldsTheFlashFactoryFromLoad) {
  EXPECT_TRUE(ServiceFactoryList::exists());
  // Exactly one holds only while no other registered factory is alive, which is why the tests here
  // keep theirs as locals.
  EXPECT_EQ(ServiceFactoryList::count(), 1);
  ServiceFactory *flash = ServiceFactoryList::find("hyperFlash_so");
  ASSERT_NE(flash, nullptr);
  EXPECT_EQ(flash, static_cast<ServiceFactory *>(&flash_service_factory));
  EXPECT_STREQ(flash->getName(), "hyperFlash_so");
  EXPECT_EQ(flash->getMaxInstances(), -1);
  EXPECT_EQ(ServiceFactoryList::head()->head->value, flash);
}

TEST(ServiceFactoryList, FindComparesNamesExactly) {
  // Each name misses the registered one by letter case, a lost suffix or a trailing blank, or is
  // unrelated or empty, so a lookup that folded case, trimmed or matched prefixes would fail here.
  for (const char *name : {"HyperFlash_so", "hyperflash_so", "hyperFlash", "hyperFlash_so ", "", "x"})
    EXPECT_EQ(ServiceFactoryList::find(name), nullptr) << name;
  EXPECT_EQ(ServiceFactoryList::find(nullptr), nullptr);
}

TEST(ServiceFactoryList, KeepsRegistrationOrderAndFindsTheFirstOfAName) {
  CountingFactory a("alpha", -1, true);
  CountingFactory b("hyperFlash_so", -1, true);
  // Three is the flash factory from load plus the two above. The second reuses the flash factory's
  // name: duplicates are accepted, and find returns the one registered earlier.
  ASSERT_EQ(ServiceFactoryList::count(), 3);
  const auto *list = ServiceFactoryList::head();
  EXPECT_EQ(list->head->value, &flash_service_factory);
  EXPECT_EQ(list->head->next->value, &a);
  EXPECT_EQ(list->tail->value, &b);
  EXPECT_EQ(ServiceFactoryList::find("alpha"), &a);
  EXPECT_EQ(ServiceFactoryList::find("hyperFlash_so"), &flash_service_factory);
}

TEST(ServiceFactoryList, ADestroyedFactoryLeavesTheList) {
  {
    // The inner block ends the factory's life before the checks below it, so they see the list
    // after its destructor has run.
    CountingFactory a("short_lived", -1, true);
    EXPECT_EQ(ServiceFactoryList::find("short_lived"), &a);
    EXPECT_EQ(ServiceFactoryList::count(), 2);
  }
  EXPECT_EQ(ServiceFactoryList::find("short_lived"), nullptr);
  EXPECT_EQ(ServiceFactoryList::count(), 1);
}

TEST(ServiceFactory, UnregisteredFactoryStillMakesTheGlobalProxy) {
  // The global pointer has to be null before the factory is built, otherwise its constructor would
  // find the proxy from load and the test would show nothing.
  ServiceRouter_Proxy *saved = ServiceRouterProxyTestAccess::detachGlobal();
  ASSERT_NE(saved, nullptr);  // the flash factory made one at load
  ASSERT_EQ(ServiceRouter_Proxy::getGlobal(), nullptr);
  {
    CountingFactory lone("lone", -1, false);
    EXPECT_EQ(ServiceFactoryList::find("lone"), nullptr);
    EXPECT_EQ(ServiceFactoryList::count(), 1);
    ServiceRouter_Proxy *made = ServiceRouter_Proxy::getGlobal();
    ASSERT_NE(made, nullptr);
    EXPECT_FALSE(made->isConnected());
    EXPECT_EQ(made->getPluginId(), -1);
    // A second factory finds it and makes no other.
    CountingFactory second("second", -1, false);
    EXPECT_EQ(ServiceRouter_Proxy::getGlobal(), made);
  }
  // Both factories are gone by now, so the proxy they relied on is released only after them.
  ServiceRouterProxyTestAccess::restoreGlobal(saved);
}

TEST(ServiceFactory, ProxyFormRegistersWithThatProxyOnly) {
  auto *proxy = new ServiceRouter_Proxy();
  // Read after the separate proxy is made, so the comparison below shows that registering with
  // that proxy does not replace the global one.
  ServiceRouter_Proxy *global = ServiceRouter_Proxy::getGlobal();
  CountingFactory f(proxy, "via_proxy");
  EXPECT_EQ(ServiceFactoryList::find("via_proxy"), nullptr);
  EXPECT_EQ(ServiceRouter_Proxy::getGlobal(), global);
  ASSERT_EQ(proxy->getPendingFactories().count, 1);
  EXPECT_EQ(proxy->getPendingFactories().head->value, &f);
  EXPECT_TRUE(proxy->getAutoConnect());
  EXPECT_FALSE(f.wasCreated());
  // The factory is a local and still alive here, so the address in the proxy's pending list stays
  // valid up to the release.
  proxy->release();
}

TEST(ServiceFactory, InstanceLimitsDecideCreation) {
  Transport t;
  struct Case {
    int32_t limit;
    bool creates;
  };
  // Minus one means unlimited and zero forbids every instance. For limit 1, canCreate answers
  // true, create runs once and the instance count is still 0 afterwards.
  for (const Case &c : {Case{-1, true}, Case{0, false}, Case{1, true}, Case{5, true}}) {
    CountingFactory f("limited", c.limit, false);
    EXPECT_EQ(f.canCreate(t.t, 2, 1), c.creates) << c.limit;
    STPSpecClass *s = f.createInstance(t.t, 2, 1);
    EXPECT_EQ(s != nullptr, c.creates) << c.limit;
    // With limit 0 the refusal comes before create is called, so the counter stays at 0.
    EXPECT_EQ(f.createCalls, c.creates ? 1 : 0) << c.limit;
    EXPECT_EQ(f.wasCreated(), c.creates) << c.limit;
    // Creating a service does not raise the instance count by itself, not even for the limits that
    // allow one.
    EXPECT_EQ(f.getInstanceCount(), 0) << c.limit;
    if (s) s->release();
  }
}

// One factory first fails and then succeeds, so the flags can only have changed because of the
// successful creation.
TEST(ServiceFactory, FailedCreateSetsNoFlag) {
  // The process-wide flag is only ever set, so this needs a process in which
  // no service has been created yet.
  QVR_IN_FRESH_PROCESS({
    Transport t;
    EXPECT_FALSE(ServiceFactory::anyServiceCreated());
    CountingFactory f("failing", -1, false);
    f.failCreate = true;
    EXPECT_EQ(f.createInstance(t.t, 2, 1), nullptr);
    EXPECT_FALSE(f.wasCreated());
    EXPECT_FALSE(ServiceFactory::anyServiceCreated());
    f.failCreate = false;
    STPSpecClass *s = f.createInstance(t.t, 2, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(f.wasCreated());
    EXPECT_TRUE(ServiceFactory::anyServiceCreated());
    s->release();
  });
}

TEST(FlashServiceFactory, CreatesADistinctFlashServerEachTime) {
  Transport t;
  STPSpecClass *a = flash_service_factory.createInstance(t.t, 2, 1);
  STPSpecClass *b = flash_service_factory.createInstance(t.t, 2, 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_NE(dynamic_cast<Flash_Server *>(a), nullptr);
  EXPECT_EQ(a->getTransport(), t.t);
  EXPECT_EQ(a->getLocalRN(), 2);
  EXPECT_EQ(a->getRemoteRN(), 1);
  // The caller owns the single reference, which is why one release for each service ends the test.
  EXPECT_EQ(a->getNumRefs(), 1);
  EXPECT_TRUE(flash_service_factory.wasCreated());
  a->release();
  b->release();
}

class EchoCreator : public FlashDriverServiceCreator {
 public:
  STPSpecClass *createService(STPTransport *transport, int32_t localRN, int32_t remoteRN) override {
    seen = {localRN, remoteRN};
    return new Flash_Server(transport, localRN, remoteRN);
  }
  std::pair<int32_t, int32_t> seen{0, 0};
};

TEST(FlashDriverServiceFactory, RegistersAndForwardsToItsCreator) {
  Transport t;
  EchoCreator creator;
  // The factory works through a pointer to the creator, so the creator is declared first and
  // outlives it.
  FlashDriver_ServiceFactory f(&creator, "flash_other");
  EXPECT_EQ(ServiceFactoryList::find("flash_other"), &f);
  STPSpecClass *s = f.createInstance(t.t, 7, 9);
  ASSERT_NE(s, nullptr);
  // Two different numbers, neither of them the initial 0, so arguments that were swapped or not
  // forwarded would show.
  EXPECT_EQ(creator.seen, std::make_pair(7, 9));
  s->release();
}

TEST(FlashDriverServiceFactory, RequiresTheSharedObjectBuild) {
  EXPECT_EQ(isSharedObject, 1);
  EchoCreator creator;
  // The statement runs in a child process, so clearing isSharedObject there leaves this process at
  // 1. The pattern is matched against the child's error output, and the doubled backslashes make
  // the parentheses literal.
  EXPECT_EXIT(
      {
        isSharedObject = 0;
        FlashDriver_ServiceFactory f(&creator, "never");
      },
      testing::ExitedWithCode(1),
      "Assertion \\(isSharedObject\\) .*failed in '../src/services/flash/flashdriver_server' on line 30");
}

}  // namespace
