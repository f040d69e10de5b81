// STP transport over TCP under failing socket calls: a whole exchange (a
// listen socket, connect, accept, a request and its reply) is run with the
// Nth socket or wait call of either end failing, once and from then on,
// until it runs clean. Every run ends with the reply or with an error record
// on the end that failed, answers a request that arrived, ends within its
// time, frees its blocks and closes every socket it made. Only the
// transport's own interface is used.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/net.h"
#include "shared/libcxxutil/ut_retryhandler.h"
#include "shared/stp_transport/stp_message.h"
#include "shared/stp_transport/stp_transport.h"
#include "support/fault_injection.h"

namespace {

using testsupport::FaultLoopOptions;
using testsupport::FaultResult;
using testsupport::FaultSite;
using testsupport::runFaultLoop;
using testsupport::SocketCallFaults;

// Sockets made and closed, counted below the faults.
plat_net_ops g_system;
int g_open = 0;
int countedSocket() {
  const int s = g_system.tcp_socket();
  if (s >= 0) ++g_open;
  return s;
}
int countedAccept(int listener) {
  const int s = g_system.accept(listener);
  if (s >= 0) ++g_open;
  return s;
}
int countedClose(int s) {
  --g_open;
  return g_system.close(s);
}

// The server's side: answers every request with ten times its number.
class Serving : public ResponseListener {
 public:
  explicit Serving(STPTransport *server) : server_(server) {}
  bool handleMessage(STPReceivedMessage *m, bool) override {
    ++seen;
    std::unique_ptr<STPMessage> r(server_->newReply(1, 2, m->sequence, 0));
    r->writeAsciiInt("v", m->readAsciiInt("n") * 10);
    if (server_->sendMessageNoWait(r.get(), 1, nullptr) != 0) ++answered;
    return true;
  }
  const char *getName() override { return "serving"; }
  const char *getMessageName(STPReceivedMessage *) override { return "request"; }
  int seen = 0;
  int answered = 0;

 private:
  STPTransport *server_;
};

// The client's wait: one pass of each end in turn, for at most two
// seconds; it gives up at once when either end is down or holds an error,
// since no reply can come then.
class BothEnds : public RetryHandler {
 public:
  BothEnds(STPTransport *client, STPTransport *server) : RetryHandler(2000 + 1000000), client_(client), server_(server) {}
  bool retryOp() override {
    if (client_->isDead() || client_->getError()->code != 0) return false;
    if (server_->isDead() || server_->getError()->code != 0) return false;
    return RetryHandler::retryOp();
  }
  void wait() override {
    server_->serviceOnce(0, nullptr);
    client_->serviceOnce(5, nullptr);
  }

 private:
  STPTransport *client_;
  STPTransport *server_;
};

std::string recordText(const char *end, const STPTransportError &e) {
  return std::string(end) + " " + std::to_string(e.code) + " " + (e.message ? e.message : "");
}

FaultResult exchange() {
  STPTransportError error = {"", 0};
  int port = 0;
  const int listener = STPTransport::getEphemeralListenSocket(&port, &error, true);
  if (listener < 0 || error.code != 0) {
    if (listener >= 0) closeListenSocket(listener, nullptr);
    return error.code != 0 ? FaultResult::error(recordText("listen", error))
                           : FaultResult::silentFailure("no listen socket, no record");
  }
  STPTransport *server = new STPTransport;
  STPTransport *client = new STPTransport;
  Serving serving(server);
  server->addListener(2, 1, &serving, STP_TYPE_ASCII);
  FaultResult result;
  const auto finish = [&](FaultResult r) {
    server->removeListener(&serving);
    client->release();
    server->release();
    if (serving.seen > 0) r.withReply(serving.answered == serving.seen);
    return r;
  };

  server->startListenOnFD(listener, &error);
  client->connect("127.0.0.1", port, &error);
  if (error.code != 0) {
    closeListenSocket(listener, nullptr);
    return finish(FaultResult::error(recordText("connect", error)));
  }

  // The server accepts within a few passes, or says why not. The listen
  // socket stays the caller's until an accept takes it (and closes it, as
  // asked); a pass that fails ends the listening and leaves it here.
  bool listenerTaken = false;
  for (int pass = 0; pass < 20 && server->isListening(); ++pass) {
    server->serviceOnce(100, nullptr);
    if (!server->isListening()) break;
    server->tryAccept(true, nullptr);
    listenerTaken = !server->isListening();
  }
  if (!listenerTaken) closeListenSocket(listener, nullptr);
  if (!server->isConnected()) {
    const STPTransportError *e = server->getError();
    return finish(e->code != 0 ? FaultResult::error(recordText("accept", *e))
                               : FaultResult::silentFailure("not accepted, no record"));
  }

  std::unique_ptr<STPMessage> request(client->newRequest(2, 1, STP_TYPE_ASCII, 0, STP_FLAG_REPLY_WANTED));
  request->writeAsciiInt("n", 4);
  BothEnds handler(client, server);
  const uint32_t sequence = client->sendMessage(request.get(), &handler, &error);
  if (sequence == 0) {
    return finish(error.code != 0 ? FaultResult::error(recordText("send", error))
                                  : FaultResult::silentFailure("not sent, no record"));
  }
  std::unique_ptr<STPReceivedMessage> reply(client->awaitResponse(sequence, &handler, nullptr, &error));
  if (reply) {
    const int32_t v = reply->readAsciiInt("v");
    return finish(v == 40 ? FaultResult::success() : FaultResult::silentFailure("reply " + std::to_string(v)));
  }
  // No reply: the client's record says why (closed, or the wait gave up
  // because an end went down with its own record).
  if (error.code == 0) return finish(FaultResult::silentFailure("no reply, no record"));
  return finish(FaultResult::error(recordText("await", error) + "; " + recordText("server", *server->getError())));
}

class StpTransportFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    plat_net_reset();
    g_system = *plat_net_table();
    plat_net_table()->tcp_socket = countedSocket;
    plat_net_table()->accept = countedAccept;
    plat_net_table()->close = countedClose;
    g_open = 0;
  }
  void TearDown() override { plat_net_reset(); }
};

TEST_F(StpTransportFaults, EverySocketCallFailingEndsTheExchangeWithTheReplyOrAnErrorRecord) {
  ASSERT_TRUE(exchange().succeeded);  // the exchange works without faults
  for (bool persistent : {false, true}) {
    SCOPED_TRACE(persistent ? "persistent" : "once");
    FaultSite site("socket calls");
    FaultLoopOptions options;
    options.persistent = persistent;
    options.hangSeconds = 20;
    testsupport::FaultLoopSummary summary;
    {
      SocketCallFaults faults(site);
      summary = runFaultLoop(site, [&] {
        g_open = 0;
        FaultResult r = exchange();
        if (g_open != 0) {
          r = FaultResult::silentFailure(std::to_string(g_open) + " sockets left open; " + r.detail);
        }
        return r;
      }, options);
    }
    EXPECT_TRUE(summary.completed);
    // Socket, bind, listen, its address, connect, accept, the waits, a send
    // and a receive on each end: well over ten calls were failed.
    EXPECT_GE(summary.faultedRuns, 10);
    EXPECT_GE(summary.failedRuns, 5);
  }
}

}  // namespace
