// The direct-connection listener: one accepted connection over loopback,
// its report in the log, refusals (a second comer, a comer from elsewhere
// while the router is on loopback), forwarding reads once connected, and
// its reference count.
#include "services/servicerouter_proxy/direct_connect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/net.h"
#include "services/servicerouter_proxy/service_connection.h"
#include "shared/stp_transport/stp_log.h"
#include "shared/stp_transport/stp_specclass.h"
#include "shared/stp_transport/stp_transport.h"

namespace {

using testing::ExitedWithCode;
using testing::HasSubstr;

// The proxy's part: a spec class that originates the records and, when it
// has one, reaches the router over its transport.
class TestProxy : public STPSpecClass {
 public:
  TestProxy() {
    groupName = "TestProxy";
    role = "plugin";
    vstamp = "1";
  }
  ~TestProxy() override {
    // The pointer is null unless a test sets it, so in the other tests destroying the proxy leaves
    // the listener's count alone.
    if (releaseOnDestruction) releaseOnDestruction->release();
  }
  int32_t getDefaultLocalRN() override { return 1; }
  int32_t getDefaultRemoteRN() override { return 2; }

  // Released by the destructor: a listener that this spec class's
  // destruction releases once more.
  DirectConnect_STPSocketListener *releaseOnDestruction = nullptr;
};

// The binding of either end of the direct connection.
class EndBinding : public STPSpecClass {
 public:
  // Both ends use this one class with equal group and version; which end is which comes from the
  // RNs passed to setTransport.
  EndBinding() {
    groupName = "End";
    role = "end";
    vstamp = "1";
  }
  int32_t getDefaultLocalRN() override { return 1; }
  int32_t getDefaultRemoteRN() override { return 2; }
};

class RecordingLog : public STPLog {
 public:
  // The text is copied into a string, so a record can still be compared after the writer's buffer
  // is gone.
  void writeRecord(const char *text) override { records.emplace_back(text); }
  std::vector<std::string> records;
};

// Peer addresses as the system reports them, except for the sockets whose
// local port on this side is listed: those report the given address.
struct PeerAddressOverride {
  // The net table holds plain function pointers with no context argument, so the replacement finds
  // its object through this static. It holds one pointer, hence one override object at a time.
  static PeerAddressOverride *&active() {
    static PeerAddressOverride *p = nullptr;
    return p;
  }
  // The real call runs first, into a local port variable, so the lookup by port works even when
  // the caller passes a null port pointer.
  static int peerAddress(int socket, uint32_t *address, int *port) {
    PeerAddressOverride *self = active();
    int peerPort = 0;
    const int rc = self->real(socket, address, &peerPort);
    if (port) *port = peerPort;
    // On failure the real result goes back at once and no override is applied.
    if (rc != 0) return rc;
    // A socket accepted here has the client's port as its peer port.
    for (const auto &o : self->overrides)
      if (peerPort == o.first) *address = o.second;
    return rc;
  }
  // The original entries are saved before the swap, and the object is made active before its
  // function goes into the table, so a call can't find a null self.
  PeerAddressOverride() {
    real = plat_net_table()->peer_address;
    realLocal = plat_net_table()->local_address;
    active() = this;
    plat_net_table()->peer_address = &PeerAddressOverride::peerAddress;
  }
  // The table entry is restored before the active pointer is cleared, since peerAddress
  // dereferences that pointer without a check.
  ~PeerAddressOverride() {
    plat_net_table()->peer_address = real;
    active() = nullptr;
  }
  // The client socket's connections report this peer address.
  void foreignClient(int clientSocket, uint32_t address) {
    // The key is the socket's own local port, because that is what the other end sees as its peer
    // port. The socket must therefore already be bound or connected when this is called.
    uint32_t a = 0;
    int port = 0;
    ASSERT_EQ(realLocal(clientSocket, &a, &port), 0);
    overrides.push_back({port, address});
  }
  int (*real)(int, uint32_t *, int *) = nullptr;
  int (*realLocal)(int, uint32_t *, int *) = nullptr;
  // Each pair is a port and the address to report for it, the address with its first octet in the
  // highest byte.
  std::vector<std::pair<int, uint32_t>> overrides;
};

constexpr uint32_t kForeignAddress = 0x0A010203;  // 10.1.2.3

// A listening transport on a loopback port of its own, and its listener.
struct Listening {
  // The listen socket must exist before the transport can take it over, and the transport must be
  // listening before the listener is built on it. The checks are EXPECT ones because gtest's fatal
  // assertions can't be used in a constructor.
  explicit Listening(STPSpecClass *proxy, STPLog *log) {
    STPTransportError e = {"", 0};
    const int ls = STPTransport::getEphemeralListenSocket(&port, &e, true);
    EXPECT_GE(ls, 0) << e.message;
    transport = new STPTransport(STPTransport::kDefaultCapacity);
    transport->startListenOnFD(ls, &e);
    EXPECT_EQ(e.code, 0);
    listener = new DirectConnect_STPSocketListener(transport, proxy, log);
    transport->release();  // the listener's reference is the only one
  }
  int port = 0;
  // Borrowed from the listener: once the listener's last reference goes, this pointer may not be
  // used unless the test took a reference of its own.
  STPTransport *transport = nullptr;
  // There is no destructor, so each test must release this itself, which also drops the listener's
  // reference on the proxy.
  DirectConnect_STPSocketListener *listener = nullptr;
};

// A client socket connected to the port (the listen socket is then readable).
int connectClient(int port) {
  // The system completes a TCP connection from the listen queue before anyone accepts it, so
  // client and listener can share one thread. The caller must close the returned socket.
  STPTransportError e = {"", 0};
  const int s = connectToServer("127.0.0.1", port, &e);
  EXPECT_GE(s, 0) << e.message;
  return s;
}

// The proxy's router connection, to a listen socket on loopback.
struct RouterOnLoopback {
  // Nobody accepts this connection; it stays in the listen queue, which is enough for the proxy's
  // transport to be connected and have a peer address. The constructor's own reference is dropped
  // once the proxy has been given the transport.
  explicit RouterOnLoopback(STPSpecClass *proxy) {
    STPTransportError e = {"", 0};
    listenSocket = STPTransport::getEphemeralListenSocket(&port, &e, true);
    transport = new STPTransport(STPTransport::kDefaultCapacity);
    transport->connect("127.0.0.1", port, &e);
    EXPECT_EQ(e.code, 0) << e.message;
    proxy->setTransport(transport, 1, 2, 0);
    transport->release();
  }
  ~RouterOnLoopback() { closeSocket(listenSocket, true); }
  int port = 0;
  int listenSocket = -1;
  STPTransport *transport = nullptr;
};

TEST(DirectConnectListener, AcceptsOneLoopbackConnectionWhichThenNegotiates) {
  auto *proxy = new TestProxy();
  RecordingLog log;
  Listening l(proxy, &log);
  // One reference is the test's from new, the other the listener's. The final check finds 1 again
  // after the listener has gone.
  EXPECT_EQ(proxy->getNumRefs(), 2);
  EXPECT_EQ(l.listener->getRefCount(), 1);

  auto *client = new STPTransport(STPTransport::kDefaultCapacity);
  STPTransportError e = {"", 0};
  client->connect("127.0.0.1", l.port, &e);
  ASSERT_EQ(e.code, 0) << e.message;
  l.listener->handleRead();
  EXPECT_EQ(log.records, (std::vector<std::string>{"Accepted direct connection.\n"}));
  EXPECT_TRUE(l.transport->isConnected());
  // The same transport object changes from listening to connected, so pointers to it stay good
  // across the accept.
  EXPECT_FALSE(l.transport->isListening());
  EXPECT_EQ(l.listener->getRefCount(), 1);

  // Both ends negotiate over the accepted connection.
  auto *here = new EndBinding();
  auto *there = new EndBinding();
  // The RNs mirror each other: local 2 and remote 1 here, local 1 and remote 2 at the other end.
  here->setTransport(l.transport, 2, 1, 0);
  there->setTransport(client, 1, 2, 0);
  // Both ends run in this thread, so the order matters: this end sends first, the other then has
  // something to read when it negotiates, and awaitTags comes last to collect the answer.
  ASSERT_TRUE(there->sendNegotiate(true, nullptr, &e));
  here->negotiate(nullptr, &e);
  EXPECT_EQ(e.code, 0) << e.message;
  there->awaitTags(nullptr, &e);
  EXPECT_EQ(e.code, 0) << e.message;
  EXPECT_TRUE(here->isNegotiated());
  EXPECT_TRUE(there->isNegotiated());

  here->release();
  there->release();
  client->release();
  l.listener->release();
  EXPECT_EQ(proxy->getNumRefs(), 1);
  proxy->release();
}

TEST(DirectConnectListener, ASecondComerFindsThePortClosed) {
  auto *proxy = new TestProxy();
  RecordingLog log;
  Listening l(proxy, &log);
  const int first = connectClient(l.port);
  l.listener->handleRead();
  ASSERT_TRUE(l.transport->isConnected());
  STPTransportError e = {"", 0};
  // The refusal comes from the system, as accepting the first client closed the listen socket. No
  // handleRead is involved, so the log still holds just the first client's record.
  EXPECT_EQ(connectToServer("127.0.0.1", l.port, &e), -1);
  EXPECT_EQ(e.code, 1);
  EXPECT_STREQ(e.message, "[ConnectToServer]: connection refused");
  EXPECT_EQ(log.records.size(), 1u);
  closeSocket(first, false);
  l.listener->release();
  proxy->release();
}

// A foreign comer is turned away in one combination: a router connection exists and its peer
// address is loopback. Without a router, or with one elsewhere, the same comer is accepted.
TEST(DirectConnectListener, AComerFromElsewhereIsRefusedOnlyWhileTheRouterIsOnLoopback) {
  const struct {
    const char *name;
    bool router;         // the proxy has a router connection
    bool routerForeign;  // ... reported from a non-loopback address
    bool refused;
  } cases[] = {
      {"router on loopback", true, false, true},
      {"no router connection", false, false, false},
      {"router elsewhere", true, true, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto *proxy = new TestProxy();
    // A new one for each case, since the system may hand out a port recorded in an earlier case
    // again.
    PeerAddressOverride peers;
    std::unique_ptr<RouterOnLoopback> router;
    if (c.router) router = std::make_unique<RouterOnLoopback>(proxy);
    // The proxy's transport has the listen socket's port as its peer port, so listing that port
    // makes the router itself appear to be at 10.1.2.3.
    if (c.routerForeign) peers.foreignClient(router->listenSocket, kForeignAddress);
    RecordingLog log;
    Listening l(proxy, &log);
    const int intruder = connectClient(l.port);
    // This must come before handleRead, which looks at the peer address while accepting.
    peers.foreignClient(intruder, kForeignAddress);
    l.listener->handleRead();
    if (c.refused) {
      EXPECT_EQ(log.records, (std::vector<std::string>{
                                 "Refused direct connection from 10.1.2.3: not on the loopback address.\n"}));
      EXPECT_FALSE(l.transport->isConnected());
      // A refusal drops the comer's connection alone; the transport goes on listening on the same
      // port.
      EXPECT_TRUE(l.transport->isListening());
      // The plugin that was told the port still gets in.
      const int expected = connectClient(l.port);
      // The intruder's socket is still open, so this client has a different local port, no
      // override matches it, and its real loopback address is reported.
      l.listener->handleRead();
      EXPECT_EQ(log.records.back(), "Accepted direct connection.\n");
      EXPECT_TRUE(l.transport->isConnected());
      closeSocket(expected, false);
    } else {
      EXPECT_EQ(log.records, (std::vector<std::string>{"Accepted direct connection.\n"}));
      EXPECT_TRUE(l.transport->isConnected());
    }
    closeSocket(intruder, false);
    l.listener->release();
    router.reset();
    proxy->release();
  }
}

int failingAccept(int) {
  // Sets errno as a real failing accept would; the expected report carries the transport's own
  // code 1, not this value.
  errno = ECONNABORTED;
  return -1;
}

TEST(DirectConnectListener, AFailedAcceptIsReportedWithCodeAndMessage) {
  auto *proxy = new TestProxy();
  RecordingLog log;
  Listening l(proxy, &log);
  const int client = connectClient(l.port);
  // The hook goes in after the client has connected, so that the listen socket is readable. The
  // table is shared by the whole process and is therefore reset right after the one call, before
  // the checks.
  plat_net_table()->accept = &failingAccept;
  l.listener->handleRead();
  plat_net_reset();
  EXPECT_EQ(log.records,
            (std::vector<std::string>{"Failed to accept direct connection: Error code 1: [acceptClient]: Could not "
                                      "accept.\n"}));
  EXPECT_TRUE(l.transport->isDead());
  // The listen socket went with the failed accept.
  STPTransportError e = {"", 0};
  EXPECT_EQ(connectToServer("127.0.0.1", l.port, &e), -1);
  closeSocket(client, false);
  l.listener->release();
  proxy->release();
}

// Success needs both a true answer and code 0. Otherwise a nonzero code adds its number and a
// nonempty message follows it: code 3 with no message ends in "Error code 3.", and with one the
// message comes before the full stop.
TEST(DirectConnectListener, TheAcceptReportTakesTheCodeAndMessageWhenThereAreAny) {
  const struct {
    bool accepted;
    int32_t code;
    const char *message;
    const char *report;
  } cases[] = {
      {true, 0, "", "Accepted direct connection.\n"},
      {false, 0, "", "Failed to accept direct connection.\n"},
      {false, 1, "[acceptClient]: Could not accept", "Failed to accept direct connection: Error code 1: "
                                                     "[acceptClient]: Could not accept.\n"},
      {false, 3, "", "Failed to accept direct connection: Error code 3.\n"},
      // A code spoils an accept that answered true.
      {true, 3, "[bindFD]: Already bound", "Failed to accept direct connection: Error code 3: [bindFD]: Already "
                                           "bound.\n"},
  };
  for (const auto &c : cases) {
    char out[512];
    const STPTransportError e = {c.message, c.code};
    DirectConnect_STPSocketListener::formatAcceptReport(c.accepted, e, out, sizeof out);
    EXPECT_STREQ(out, c.report);
  }
}

TEST(DirectConnectListener, OnceConnectedAReadIsOnlyForwardedToTheTransport) {
  auto *proxy = new TestProxy();
  RecordingLog log;
  Listening l(proxy, &log);
  auto *client = new STPTransport(STPTransport::kDefaultCapacity);
  STPTransportError e = {"", 0};
  client->connect("127.0.0.1", l.port, &e);
  l.listener->handleRead();
  ASSERT_TRUE(l.transport->isConnected());
  // Drops the record of the accept, so that anything found later was written by the forwarded
  // reads.
  log.records.clear();
  // Gives the listener's transport something to read; the arguments are the same pair that
  // takeSync asks for at the other end.
  client->sendSync(1, 2);
  // The sync may take a moment to cross the socket.
  for (int i = 0; i < 200 && !l.transport->takeSync(1, 2); ++i) l.listener->handleRead();
  EXPECT_TRUE(log.records.empty());
  EXPECT_TRUE(l.transport->isConnected());
  client->release();
  l.listener->release();
  proxy->release();
}

TEST(DirectConnectListener, AWithoutLogListenerStillAccepts) {
  auto *proxy = new TestProxy();
  Listening l(proxy, nullptr);
  const int client = connectClient(l.port);
  // With a null log there is no report to compare, so the transport's state is the evidence that
  // the accept went through.
  l.listener->handleRead();
  EXPECT_TRUE(l.transport->isConnected());
  closeSocket(client, false);
  l.listener->release();
  proxy->release();
}

TEST(DirectConnectListener, TheLastReleaseDeletesItAndItsReferences) {
  auto *proxy = new TestProxy();
  Listening l(proxy, nullptr);
  // The test's own reference keeps the transport alive past the listener, so its count can be read
  // falling from 2 to 1.
  STPTransport *t = l.transport->addRef();
  EXPECT_EQ(t->getRefCount(), 2);
  l.listener->addRef();
  EXPECT_EQ(l.listener->getRefCount(), 2);
  l.listener->release();
  EXPECT_EQ(l.listener->getRefCount(), 1);
  // A release that isn't the last leaves the listener's reference on the proxy in place; it goes
  // with the deletion.
  EXPECT_EQ(proxy->getNumRefs(), 2);
  l.listener->release();
  EXPECT_EQ(t->getRefCount(), 1);
  EXPECT_EQ(proxy->getNumRefs(), 1);
  closeSocket(t->getSocket(), true);
  t->release();
  proxy->release();
}

TEST(DirectConnectListener, ReleasedBeforeAnyoneCameItClosesItsPort) {
  auto *proxy = new TestProxy();
  Listening l(proxy, nullptr);
  const int port = l.port;
  // This is the last reference to the listener, which in turn holds the only one to the transport,
  // so the listening port goes with them.
  l.listener->release();
  STPTransportError e = {"", 0};
  EXPECT_EQ(connectToServer("127.0.0.1", port, &e), -1);
  EXPECT_STREQ(e.message, "[ConnectToServer]: connection refused");
  proxy->release();
}

TEST(DirectConnectListenerDeathTest, AReleaseBelowZeroEndsTheProcess) {
  // The statement runs in a child process, so the exit doesn't end the test run. The proxy's count
  // goes from 2 to 1, then the listener's from 1 to 0; deleting it takes the proxy to 0, whose
  // destructor releases the listener again. The message is matched against the child's stderr.
  EXPECT_EXIT(
      {
        // The spec class's destruction, set off by the listener's own,
        // releases the listener once more.
        auto *proxy = new TestProxy();
        Listening l(proxy, nullptr);
        proxy->releaseOnDestruction = l.listener;
        proxy->release();  // the listener holds the last reference
        l.listener->release();
      },
      ExitedWithCode(1), HasSubstr("Improper use of reference counting on DirectConnect object.\n"));
}

// --- ServiceConnection ---------------------------------------------------------------------

TEST(ServiceConnection, KeepsItsFieldsAndAReferenceOnTheSpecClass) {
  const struct {
    const char *name;
    bool sharedObject;
    int32_t peer;
    bool provided;
  } cases[] = {
      {"requested over the router", false, 12, false},
      {"accepted for a service here", false, 30, true},
      {"a service loaded in-process", true, -1, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto *spec = new EndBinding();
    auto *record = new ServiceConnection(spec, c.sharedObject, c.peer, c.provided, nullptr, nullptr);
    // The test's reference and the record's own; deleting the record must give back exactly one.
    EXPECT_EQ(spec->getNumRefs(), 2);
    EXPECT_EQ(record->getSpecClass(), spec);
    EXPECT_EQ(record->isSharedObject(), c.sharedObject);
    EXPECT_EQ(record->getPeerPluginId(), c.peer);
    EXPECT_EQ(record->isProvided(), c.provided);
    EXPECT_EQ(record->getSharedObjectConnection(), nullptr);
    EXPECT_EQ(record->getDirectListener(), nullptr);
    delete record;
    EXPECT_EQ(spec->getNumRefs(), 1);
    spec->release();
  }
}

TEST(ServiceConnection, DeletingItClosesTheDirectTransportThoughTheListenerLivesOn) {
  auto *proxy = new TestProxy();
  Listening l(proxy, nullptr);
  const int client = connectClient(l.port);
  l.listener->handleRead();
  ASSERT_TRUE(l.transport->isConnected());
  // The pending request's reference, and the record's.
  l.listener->addRef();
  auto *spec = new EndBinding();
  // The record takes over a listener reference the caller already holds. The count is 2 after the
  // addRef and 1 once the record is deleted, the rest being the pending request's.
  auto *record = new ServiceConnection(spec, false, 4, false, nullptr, l.listener);
  EXPECT_EQ(record->getDirectListener(), l.listener);
  delete record;
  EXPECT_EQ(l.listener->getRefCount(), 1);
  // The transport still exists through the remaining listener reference, so the closing is the
  // record's doing and not a side effect of a last release.
  EXPECT_FALSE(l.transport->isConnected());
  EXPECT_EQ(spec->getNumRefs(), 1);
  closeSocket(client, false);
  spec->release();
  l.listener->release();
  proxy->release();
}

}  // namespace
