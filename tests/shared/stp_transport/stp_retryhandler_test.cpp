// STP retry handlers: limits from codes and milliseconds, the reasons a
// handler gives up (time, a dead transport, a transport error, a condition,
// a connection down) with their trace texts, the service-pass and pause
// wait steps, and the idle-connection handler's event-loop pass.
#include "shared/stp_transport/stp_retryhandler.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "shared/libcxxutil/ut_idle.h"
#include "shared/qvr_log.h"
#include "shared/stp_transport/stp_transport.h"
#include "sim/trace_host.h"
#include "shared/stp_transport/stp_transport_test_support.h"

namespace {

using stptest::OwnedTransport;
using stptest::PeerTransport;
using stptest::PeerWords;
using stptest::RecordingListener;

int32_t g_tick = 0;
int32_t fakeTick() { return g_tick; }
std::vector<uint32_t> g_sleeps;
void recordSleep(uint32_t ms) { g_sleeps.push_back(ms); }

class StpRetryHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    g_tick = 20000;
    g_sleeps.clear();
    plat_clock_table()->tick_ms = fakeTick;
    plat_process_table()->sleep_ms = recordSleep;
    host_.registerWith([](void *record) {
      TAVEX_SharedLibraryRegistrationCallbackV2(static_cast<const TavexSharedLibraryRegistration *>(record));
    });
  }
  void TearDown() override {
    plat_clock_reset();
    plat_process_reset();
  }
  // The texts logged under "retryOp" so far.
  std::vector<std::string> retryNotes() const {
    std::vector<std::string> out;
    for (const sim::TraceEvent &e : host_.events())
      if (e.name == "retryOp" && e.text) out.push_back(*e.text);
    return out;
  }
  sim::TraceHost host_;
};

TEST_F(StpRetryHandler, LimitsComeFromTheBasesCodesOrFromMilliseconds) {
  OwnedTransport t;
  struct Case {
    const char *what;
    std::function<RetryHandler *()> make;
    int limit;
    STPTransport *transport;
  };
  const Case cases[] = {
      {"no arguments", [] { return new STPRetryHandler(); }, -1, nullptr},
      {"code -1", [] { return new STPRetryHandler(-1); }, 15000, nullptr},
      {"code 3", [] { return new STPRetryHandler(3); }, 45000, nullptr},
      {"code 1000250", [] { return new STPRetryHandler(1000250); }, 250, nullptr},
      {"transport", [&] { return new STPRetryHandler(t.get()); }, -1, t.get()},
      {"transport and code", [&] { return new STPRetryHandler(t.get(), 1000100); }, 100, t.get()},
      {"timeout 10000 ms", [&] { return new TimeoutSTPRetryHandler(t.get(), 10000); }, 10000, t.get()},
      {"timeout 1 ms", [&] { return new TimeoutSTPRetryHandler(t.get(), 1); }, 1, t.get()},
      {"timeout 0 ms is 1", [&] { return new TimeoutSTPRetryHandler(t.get(), 0); }, 1, t.get()},
      {"timeout of the largest int", [&] { return new TimeoutSTPRetryHandler(nullptr, INT_MAX); }, INT_MAX, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<RetryHandler> h(c.make());
    EXPECT_EQ(h->getTimeLimit(), c.limit);
    EXPECT_EQ(static_cast<STPRetryHandler *>(h.get())->getTransport(), c.transport);
    EXPECT_FALSE(h->extraQuery());
  }
}

// 10000 ms means 10000 ms of waiting, counted on the injected tick source.
TEST_F(StpRetryHandler, TimeoutHandlerGivesUpAtItsLimit) {
  PeerTransport t;
  TimeoutSTPRetryHandler handler(t.get(), 10000);
  handler.start();
  EXPECT_TRUE(handler.retryOp());
  g_tick += 9999;
  EXPECT_TRUE(handler.retryOp());
  g_tick += 1;
  EXPECT_FALSE(handler.retryOp());
  EXPECT_EQ(retryNotes(), (std::vector<std::string>{"bool RetryHandler::retryOp(): Time limit exceeded"}));
  handler.finish();
}

TEST_F(StpRetryHandler, WithoutLimitOnlyTheTransportOrAConditionEndsTheWait) {
  PeerTransport t;
  STPRetryHandler handler(t.get());
  handler.start();
  g_tick += 1000000000;
  EXPECT_TRUE(handler.retryOp());

  // A transport error (the record holds a code, the link is still up).
  std::unique_ptr<STPMessage> bad(new STPMessage(2, 1, STP_TYPE_INVALID, 0, 0, 0, 0, 1));
  EXPECT_EQ(t->enqueueMessage(bad.get()), 0u);
  ASSERT_TRUE(t->isConnected());
  EXPECT_FALSE(handler.retryOp());
  t->serviceOnce(0, nullptr);  // a clean pass clears the record
  EXPECT_TRUE(handler.retryOp());

  class Veto : public RetryCondition {
   public:
    bool shouldRetry() override { return false; }
  } veto;
  handler.installCondition(&veto);
  EXPECT_FALSE(handler.retryOp());
  handler.uninstallCondition(&veto);

  t->close(nullptr);
  EXPECT_FALSE(handler.retryOp());
  EXPECT_EQ(retryNotes(),
            (std::vector<std::string>{
                "bool STPRetryHandler::retryOp(): Transport error: [enqueueMessage]: invalid message header",
                "bool RetryHandler::retryOp(): Retry condition blocked further attempts",
                "bool STPRetryHandler::retryOp(): Transport dead",
            }));
}

TEST_F(StpRetryHandler, WithoutTransportItGivesUpAtOnceAndPausesFiftyMilliseconds) {
  STPRetryHandler handler;
  handler.start();
  EXPECT_FALSE(handler.retryOp());
  EXPECT_EQ(retryNotes(), (std::vector<std::string>{"bool STPRetryHandler::retryOp(): Transport dead"}));
  handler.wait();
  EXPECT_EQ(g_sleeps, (std::vector<uint32_t>{50}));
}

// In in-process mode the wait step takes what the peer has written and
// returns without sleeping.
TEST_F(StpRetryHandler, WaitStepServicesItsTransport) {
  PeerTransport t;
  RecordingListener listener;
  t->addListener(1, 2, &listener, STP_TYPE_ASCII);
  std::vector<char> bytes = stptest::packet(stptest::Words{}, "msg ");
  STPRetryHandler handler(t.get());
  handler.wait();
  EXPECT_TRUE(listener.seen.empty());
  t.peer.data = bytes.data();
  t.peer.length = static_cast<int32_t>(bytes.size());
  handler.wait();
  EXPECT_EQ(listener.seen.size(), 1u);
  EXPECT_EQ(t.peer.length, 0);
  EXPECT_TRUE(g_sleeps.empty());
}

// What the idle-connection handler asks of a spec class.
struct FakeSpecClass {
  STPTransport *getTransport() { return transport; }
  bool isConnectionDown() {
    ++asked;
    return !sendUp && !receiveUp;
  }
  STPTransport *transport = nullptr;
  bool sendUp = true;
  bool receiveUp = true;
  int asked = 0;
};

TEST_F(StpRetryHandler, IdleConnectionHandlerEndsWhenBothDirectionsAreDown) {
  PeerTransport t;
  FakeSpecClass spec;
  spec.transport = t.get();
  IdleConnRetryHandler handler(&spec, 10000, 500);
  EXPECT_EQ(handler.getTimeLimit(), 10000);
  EXPECT_EQ(handler.getIdleStep(), 500);
  EXPECT_EQ(handler.getTransport(), t.get());
  EXPECT_EQ(handler.getSpecClass(), &spec);
  // The transport is the one the spec class had at construction.
  OwnedTransport other;
  spec.transport = other.get();
  EXPECT_EQ(handler.getTransport(), t.get());

  handler.start();
  EXPECT_TRUE(handler.retryOp());
  spec.sendUp = false;
  EXPECT_TRUE(handler.retryOp());  // one direction is not enough
  spec.receiveUp = false;
  // Down in both directions: false without consulting the transport, even
  // a dead one.
  t->close(nullptr);
  EXPECT_FALSE(handler.retryOp());
  EXPECT_EQ(retryNotes(), (std::vector<std::string>{"bool IdleConnRetryHandler::retryOp(): Connection down"}));
  EXPECT_EQ(spec.asked, 3);
  handler.finish();

  // Without a spec class: a handler with neither transport nor spec class.
  IdleConnRetryHandler lone(static_cast<FakeSpecClass *>(nullptr), 100, 20);
  EXPECT_EQ(lone.getTransport(), nullptr);
  lone.start();
  EXPECT_FALSE(lone.retryOp());
}

TEST_F(StpRetryHandler, IdleConnectionHandlerGivesUpAtItsLimit) {
  PeerTransport t;
  FakeSpecClass spec;
  spec.transport = t.get();
  IdleConnRetryHandler handler(&spec, 10000, 500);
  handler.start();
  g_tick += 9999;
  EXPECT_TRUE(handler.retryOp());
  g_tick += 1;
  EXPECT_FALSE(handler.retryOp());
}

// One wait step is one pass of the global event loop: idlers, then due
// timers, then socket work, in that order.
TEST_F(StpRetryHandler, IdleConnectionWaitRunsOnePassOfTheEventLoop) {
  static std::vector<std::string> order;
  order.clear();
  class CountingIdler : public Idler {
   public:
    void idle(IdleNotifier *) override { order.push_back("idle"); }
    bool wantsRestrictedIdle() override { return false; }
  } idler;
  class DueTimer : public TimerListener {
   public:
    void timerExpired(int) override { order.push_back("timer"); }
  } timer;
  class Pending : public SocketListener {
   public:
    bool usesSocket() override { return false; }
    int socket() override { return -1; }
    bool wantsRead() override { return false; }
    bool wantsWrite() override { return false; }
    bool hasPending() override { return pending; }
    bool isDead() override { return false; }
    void handleRead() override {}
    void handleWrite() override {}
    void handlePending() override {
      order.push_back("pending");
      pending = false;
    }
    void handleDead() override {}
    bool pending = true;
  } work;
  IdleNotifier *loop = IdleNotifier::getGlobal();
  ASSERT_NE(loop, nullptr);
  loop->addIdler(&idler);
  loop->addTimer(&timer, 0);
  loop->addSocketListener(&work);
  FakeSpecClass spec;
  IdleConnRetryHandler handler(&spec, 10000, 500);
  handler.wait();
  EXPECT_EQ(order, (std::vector<std::string>{"idle", "timer", "pending"}));
  loop->removeSocketListener(&work);
  loop->removeTimer(&timer);
  loop->removeIdler(&idler);
}

}  // namespace
