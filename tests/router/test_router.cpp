// The test service router: connections, the router's binding on each, the
// answers to the plugin's messages, forwarding, failure modes and scripted
// writes.
#include "router/test_router.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/envvar.h"
#include "platform/net.h"
#include "platform/poll.h"
#include "platform/process.h"
#include "platform/spawn.h"
#include "router/router_tables.h"
#include "shared/stp_transport/stp_message.h"
#include "shared/stp_transport/stp_packet.h"
#include "shared/stp_transport/stp_specclass.h"
#include "shared/stp_transport/stp_transport.h"

namespace testrouter {

namespace {

// The two fixed RNs of the binding on each connection. They are the same on all connections, so
// they cannot tell plugins apart; the RNs that newRN() hands out do that.
constexpr int32_t kRouterRN = 1;
constexpr int32_t kPluginRN = 2;
// The most RNs one ReserveRNBlock gets.
constexpr int32_t kMaxBlock = 1024;

// The shapes of the router's rows, read once.
const std::vector<FormatShape> &receiveShapes() {
  // Shape i belongs to row i of routerReceiveRows(), and i is also that row's message id.
  // onMessage() therefore uses the id it is given as an index into both.
  static const std::vector<FormatShape> shapes = [] {
    std::vector<FormatShape> v;
    for (const STPMessageSpec &row : routerReceiveRows()) v.push_back(parseFormat(row.fmt));
    return v;
  }();
  return shapes;
}

// Null means that the router has no event of that name. The pointer stays good for the whole run,
// because the static vector is filled once and not changed afterwards.
const FormatShape *sendShape(const std::string &name) {
  static const std::vector<FormatShape> shapes = [] {
    std::vector<FormatShape> v;
    for (const STPMessageSpec &row : routerSendRows()) v.push_back(parseFormat(row.fmt));
    return v;
  }();
  const auto &rows = routerSendRows();
  for (size_t i = 0; i < rows.size(); ++i)
    if (name == rows[i].name) return &shapes[i];
  return nullptr;
}

// The kind is left as it is: sendEvent() and handleReply() set it from the format text, so one
// helper serves number fields of different widths.
FieldValue num(int64_t n) {
  FieldValue v;
  v.number = n;
  return v;
}
FieldValue str(std::optional<std::string> s) {
  FieldValue v;
  v.kind = FieldKind::Str;
  v.text = std::move(s);
  return v;
}
FieldValue ints(std::vector<int32_t> list) {
  FieldValue v;
  v.kind = FieldKind::Ints;
  v.ints = std::move(list);
  return v;
}
FieldValue strings(std::vector<std::optional<std::string>> list) {
  FieldValue v;
  v.kind = FieldKind::Strings;
  v.strings = std::move(list);
  return v;
}

// Returns -1 for a character that is no hex digit, which unescape() and parseHex() both test for.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The whole text "%null" stands for a null string, which differs from an empty one. Otherwise
// "a%20b" gives "a b", and a percent sign without two hex digits after it is kept, so "5%" stays
// "5%".
std::optional<std::string> unescape(const std::string &text) {
  if (text == "%null") return std::nullopt;
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Decimal unless it starts with 0x: "010" is 10 and "0x10" is 16. Trailing characters make it fail
// and leave *out alone. A number too large for 64 bits comes back as the limit of the type, which
// the range checks in parseRouterOptions() then turn down.
bool parseNumber(const std::string &text, int64_t *out) {
  if (text.empty()) return false;
  char *end = nullptr;
  const bool isHex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  long long v = std::strtoll(text.c_str(), &end, isHex ? 16 : 10);
  if (!end || *end != '\0') return false;
  *out = v;
  return true;
}

// Empty pieces are kept: "a,,b" gives three pieces and an empty text gives one empty piece.
// Callers that want no piece for an empty text have to test for it themselves.
std::vector<std::string> splitOn(const std::string &text, char c) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = text.find(c, start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

// The value a script gives a field of the kind.
bool scriptValue(FieldKind kind, const std::string &text, FieldValue *v) {
  v->kind = kind;
  switch (kind) {
    case FieldKind::U4:
    case FieldKind::U1:
    case FieldKind::U8:
      return parseNumber(text, &v->number);
    case FieldKind::Str:
    case FieldKind::FileName:
      v->text = unescape(text);
      return true;
    case FieldKind::Strings:
      // The text is split before it is unescaped, so a comma inside an element is written %2C:
      // "a%2Cb,c" gives the two strings "a,b" and "c". An element "%null" becomes a null string,
      // and an empty text gives an empty list.
      if (!text.empty())
        for (const std::string &s : splitOn(text, ',')) v->strings.push_back(unescape(s));
      return true;
    case FieldKind::Ints:
      if (!text.empty())
        for (const std::string &s : splitOn(text, ',')) {
          int64_t n = 0;
          if (!parseNumber(s, &n)) return false;
          // The number is narrowed to 32 bits, so 0xffffffff in a script gives -1.
          v->ints.push_back(static_cast<int32_t>(n));
        }
      return true;
    // A plugin list has no text form in a script; the false makes sendEventByScript() leave the
    // field out.
    case FieldKind::Plugins:
      return false;
  }
  return false;
}

}  // namespace

// --- Options -----------------------------------------------------------------------------------------------

bool parseHex(const std::string &text, std::vector<unsigned char> *bytes) {
  // Digits are paired across spaces: "0a 1F" gives the bytes 10 and 31, and "0 a" gives 10. An odd
  // number of digits fails, since high then still holds the unpaired one; an empty text succeeds
  // with no bytes.
  bytes->clear();
  int high = -1;
  for (char c : text) {
    if (c == ' ') continue;
    const int d = hexDigit(c);
    if (d < 0) return false;
    if (high < 0) {
      high = d;
    } else {
      bytes->push_back(static_cast<unsigned char>(high * 16 + d));
      high = -1;
    }
  }
  return high < 0;
}

// The script reads "trigger event name=value ...", with runs of spaces counting as one. A space
// inside a value must thus be written %20 and is turned back later by unescape().
bool parseEventScript(const std::string &script, ScriptedEvent *event) {
  std::vector<std::string> words;
  for (const std::string &w : splitOn(script, ' '))
    if (!w.empty()) words.push_back(w);
  if (words.size() < 2) return false;
  event->trigger = words[0];
  event->event = words[1];
  event->fields.clear();
  // An event the router does not have is refused here, while the options are read; when the
  // trigger fires, sendEventByScript() would just return without a record.
  if (!sendShape(event->event)) return false;
  for (size_t i = 2; i < words.size(); ++i) {
    // The split is at the first equals sign, so "name=a=b" gives the value "a=b". The value may be
    // empty, the name may not.
    const size_t eq = words[i].find('=');
    if (eq == std::string::npos || eq == 0) return false;
    event->fields.emplace_back(words[i].substr(0, eq), words[i].substr(eq + 1));
  }
  return true;
}

bool parseRouterOptions(int argc, const char *const *argv, RouterOptions *o, std::string *error) {
  auto fail = [&](const std::string &why) {
    *error = why;
    return false;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and moves the loop's own index past it, so the loop does not read
    // the value as an option. It fails when the arguments have run out.
    auto value = [&](std::string *out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    int64_t n = 0;
    // The one option without a value has to be tested first, because the next branch takes an
    // argument for whatever else it meets, even for an unknown option at the end of the line.
    if (a == "--exit-when-idle") {
      o->exitWhenIdle = true;
    } else if (!value(&v)) {
      return fail("unknown option or missing value: " + a);
    } else if (a == "--port") {
      if (!parseNumber(v, &n) || n < 0 || n > 65535) return fail("bad port: " + v);
      o->port = static_cast<int>(n);
    } else if (a == "--port-file") {
      o->portFile = v;
    } else if (a == "--rendezvous-file") {
      o->rendezvousFile = v;
    } else if (a == "--record-file") {
      o->recordFile = v;
    } else if (a == "--fail") {
      if (v == "close-after-accept")
        o->fail = FailMode::CloseAfterAccept;
      else if (v == "never-negotiate")
        o->fail = FailMode::NeverNegotiate;
      else if (v == "no-plugin-id")
        o->fail = FailMode::NoPluginId;
      else if (v == "drop-awaiting-reply")
        o->fail = FailMode::DropAwaitingReply;
      else
        return fail("unknown failure mode: " + v);
    } else if (a == "--drop-on") {
      o->dropOn.push_back(v);
    } else if (a == "--event") {
      ScriptedEvent e;
      if (!parseEventScript(v, &e)) return fail("bad event script: " + v);
      o->events.push_back(e);
    } else if (a == "--raw") {
      // This option takes two arguments: v already holds the trigger, and the hex bytes are
      // fetched with a second call of value().
      RawWrite r;
      r.trigger = v;
      std::string bytes;
      if (!value(&bytes) || !parseHex(bytes, &r.bytes)) return fail("bad raw bytes for trigger " + v);
      o->raws.push_back(r);
    } else if (a == "--shared-object") {
      // Split at the first equals sign, so the part after it may hold more of them. A later option
      // with the same name replaces the earlier one.
      const size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0) return fail("bad shared object: " + v);
      o->sharedObjects[v.substr(0, eq)] = v.substr(eq + 1);
    } else if (a == "--extra-rns") {
      if (!parseNumber(v, &n) || n < 0 || n > kMaxBlock) return fail("bad count: " + v);
      o->extraRns = static_cast<int>(n);
    } else if (a == "--location-host") {
      o->locationHost = v;
    } else if (a == "--first-plugin-id") {
      if (!parseNumber(v, &n) || n < 0 || n > 0x7fffffff) return fail("bad plugin id: " + v);
      o->firstPluginId = static_cast<int32_t>(n);
    } else if (a == "--max-life-ms") {
      if (!parseNumber(v, &n) || n <= 0 || n > 0x7fffffff) return fail("bad time: " + v);
      o->maxLifeMs = static_cast<int32_t>(n);
    } else {
      return fail("unknown option: " + a);
    }
  }
  return true;
}

// --- One plugin connection ---------------------------------------------------------------------------------

class RouterConnection;

// The router's end of the group on one connection.
class RouterBinding : public STPSpecClass {
 public:
  // The base class is given bare pointers to the tables. They point into function-local statics of
  // router_tables.cpp, which outlive the bindings that use them.
  RouterBinding(TestRouter &router, RouterConnection &connection) : router_(router), connection_(connection) {
    groupName = "ServiceRouter";
    role = "router";
    vstamp = "1";
    localFlags = 0;
    setTags(routerTags().data(), static_cast<int32_t>(routerTags().size()));
    setReceiveTable(routerReceiveRows().data(), static_cast<int32_t>(routerReceiveRows().size()));
    setSendTable(routerSendRows().data(), static_cast<int32_t>(routerSendRows().size()));
  }
  int32_t getDefaultLocalRN() override { return kRouterRN; }
  int32_t getDefaultRemoteRN() override { return kPluginRN; }
  void handleBinaryMessage(STPReceivedMessage *message, STPMessage *reply, int32_t messageId) override {
    if (message) router_.onMessage(connection_, message, reply, messageId);
  }
  // The group has no ascii messages: one is only written down.
  void handleAsciiMessage(STPReceivedMessage *, STPMessage *, int32_t messageId) override {
    router_.onUnexpected(connection_, "ASCII", messageId);
  }

 private:
  TestRouter &router_;
  RouterConnection &connection_;
};

class RouterConnection : public STPForwarder {
 public:
  // The connection takes its own reference to the transport, so whoever made the transport still
  // has to release theirs, as accept() and handlePluginConnect() do after adopt().
  RouterConnection(TestRouter &router, int32_t id, STPTransport *transport)
      : router_(router), pluginId(id), transport(transport), binding(new RouterBinding(router, *this)) {
    transport->addRef();  // released in the destructor
    binding->setTransport(transport, kRouterRN, kPluginRN, 0);
    transport->setForwarder(this);
  }
  // The order matters: the transport first forgets this object as its forwarder, so that nothing
  // done while closing can call back into it. The binding is told that the connection is down
  // before it is released, and the transport is released last because the steps before still use
  // it.
  ~RouterConnection() override {
    transport->setForwarder(nullptr);
    binding->setConnectionDown();
    binding->release();
    transport->close(nullptr);
    transport->release();
  }
  RouterConnection(const RouterConnection &) = delete;
  RouterConnection &operator=(const RouterConnection &) = delete;

  // Packets for another plugin's RN go to that plugin's connection.
  STPTransport *transportFor(int32_t toRN) override {
    // RN 1 exists on each connection and means the router itself, so such a packet has no other
    // connection to go to.
    if (toRN == kRouterRN) return nullptr;
    return router_.transportForRN(*this, toRN);
  }

  TestRouter &router_;
  int32_t pluginId;
  // Stays -1 unless the plugin was launched by this router and reported back with
  // StartPluginEvent; a plugin that connected on its own has no known process id here.
  int32_t pid = -1;
  STPTransport *transport;
  RouterBinding *binding;
  // Set once by advance(), which runs after each pass, so that the negotiation is recorded and
  // PluginId sent a single time.
  bool negotiatedSeen = false;
  bool pluginIdSent = false;
  // Set by drop(). The object stays in connections_ until the end of the runOnce() pass, so code
  // that walks or searches the connections has to treat a closing one as gone.
  bool closing = false;
  bool persistent = true;
  std::optional<std::string> workingDir;
  // An entry stays here when its RN is released with ReleaseRN, so
  // handleRequestServiceConnection() also asks byRN() whether the RN is still this plugin's.
  std::vector<std::pair<std::string, int32_t>> services;  // name, RN
};

// One service connection: the client's RN and the service's RN.
struct TestRouter::Link {
  // Plain pointers that own nothing. gone() removes the links that name a connection before
  // runOnce() destroys it, so neither pointer outlives its target.
  RouterConnection *client;
  RouterConnection *provider;
  int32_t clientRN;
  int32_t serviceRN;
  // The number the client chose for its request; it is sent back in ConnectionReplyEvent so that
  // the client can match the answer.
  int32_t cookie;
  std::string service;
  // False while the provider's answer is awaited. It decides what gone() tells the client: a
  // failed reply before acceptance, a dropped connection after it.
  bool accepted = false;
};

// --- The router --------------------------------------------------------------------------------------------

TestRouter::TestRouter(RouterOptions options) : options_(std::move(options)), nextPluginId_(options_.firstPluginId) {}

TestRouter::~TestRouter() {
  for (int32_t pid : children_) {
    int code = 0;
    // A wait of 0 ms reaps a child that has already ended; -2 means it still runs, and then it is
    // killed and given up to 5 seconds to be reaped.
    if (plat_spawn_wait(&pid, 1, 0, 0, &code) == -2) {
      (void)plat_spawn_kill(pid);
      (void)plat_spawn_wait(&pid, 1, 0, 5000, &code);
    }
  }
  // Links point at connections, so they go first.
  links_.clear();
  connections_.clear();
  if (listenSocket_ >= 0) closeListenSocket(listenSocket_, nullptr);
  if (recordFile_) std::fclose(recordFile_);
}

bool TestRouter::start(std::string *error) {
  startTick_ = plat_tick_ms();
  if (!options_.recordFile.empty()) {
    recordFile_ = std::fopen(options_.recordFile.c_str(), "w");
    if (!recordFile_) {
      *error = "cannot write the record file " + options_.recordFile;
      return false;
    }
  }
  STPTransportError e = {"", 0};
  listenSocket_ = STPTransport::getListenSocket(options_.port, &e, true);
  if (listenSocket_ < 0) {
    *error = std::string("cannot listen: ") + e.message;
    return false;
  }
  uint32_t address = 0;
  // The port is read back from the socket and not copied from the options, so that a port picked
  // by the system is reported correctly too.
  if (plat_net_local_address(listenSocket_, &address, &port_) != 0) {
    *error = "cannot read the listening port";
    return false;
  }
  if (!options_.portFile.empty()) {
    std::FILE *f = std::fopen(options_.portFile.c_str(), "w");
    if (!f) {
      *error = "cannot write the port file " + options_.portFile;
      return false;
    }
    // The newline is part of the contract: RouterProcess::start() takes the number as complete
    // once it sees it. The file is written after the socket listens, so a reader can connect at
    // once.
    std::fprintf(f, "%d\n", port_);
    std::fclose(f);
  }
  if (!options_.rendezvousFile.empty()) {
    std::FILE *f = std::fopen(options_.rendezvousFile.c_str(), "w");
    if (!f) {
      *error = "cannot write the rendezvous file " + options_.rendezvousFile;
      return false;
    }
    std::fprintf(f, "Port = %d\nPid = %d\n", port_, static_cast<int>(plat_getpid()));
    std::fclose(f);
  }
  return true;
}

int TestRouter::run() {
  while (!finished_) runOnce(50);
  return 0;
}

// Each line is flushed because another process reads the file while the router runs; the newline
// tells RouterProcess::records() that the line is complete.
void TestRouter::record(const std::string &line) {
  if (!recordFile_) return;
  std::fputs(line.c_str(), recordFile_);
  std::fputc('\n', recordFile_);
  std::fflush(recordFile_);
}

// One pass: poll, serve the connections, accept, look at launched children, then remove what has
// gone. Handlers run inside the pass and may add connections, yet they must not destroy one.
void TestRouter::runOnce(int waitMs) {
  std::vector<plat_pollfd> fds;
  // The listening socket is entry 0, so the connection polled[i] has its result in fds[i + 1].
  fds.push_back({listenSocket_, PLAT_POLLIN, 0});
  // The pass walks this copy because handlePluginConnect() may add to connections_ meanwhile. The
  // pointers stay good when that vector grows, since it holds unique_ptrs; a connection added now
  // is polled from the next pass on.
  std::vector<RouterConnection *> polled;
  bool pending = false;
  for (const auto &c : connections_) {
    const int s = c->transport->getSocket();
    short events = PLAT_POLLIN;
    if (c->transport->wantsWrite()) events |= PLAT_POLLOUT;
    // Input the transport has already taken from the socket would not wake the poll, so with such
    // input waiting the poll returns at once.
    if (c->transport->hasPendingInput()) pending = true;
    fds.push_back({s, events, 0});
    polled.push_back(c.get());
  }
  (void)plat_poll(fds.data(), static_cast<uint32_t>(fds.size()), pending ? 0 : waitMs);
  for (size_t i = 0; i < polled.size(); ++i) {
    RouterConnection &c = *polled[i];
    STPTransportError e = {"", 0};
    const short got = fds[i + 1].revents;
    // Hang-up and error go through the read path too, so that the transport meets the end of the
    // connection there and isDead() can report it below.
    if (!c.closing && (got & (PLAT_POLLIN | PLAT_POLLHUP | PLAT_POLLERR | PLAT_POLLNVAL))) c.transport->handleRead(&e);
    if (got & PLAT_POLLOUT) c.transport->handleWrite(&e);
    if (!c.closing && c.transport->hasPendingInput()) c.transport->processInput(&e);
    // The input just handled may have completed the negotiation, which advance() looks for.
    if (!c.closing) advance(c);
  }
  if (fds[0].revents & PLAT_POLLIN) accept();
  watchLaunches();
  // Connections that went are taken out after the pass, so that no handler
  // of the pass finds one destroyed under it.
  for (size_t i = 0; i < connections_.size();) {
    RouterConnection &c = *connections_[i];
    if (c.closing || c.transport->isDead()) {
      // gone() runs while the object still exists, because it compares pointers to it and reports
      // to the peers. The index is not moved after an erase, as the next connection has slid into
      // this place.
      gone(c);
      connections_.erase(connections_.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
  // Without hadConnection_ the router would end in its first pass, before a plugin had the chance
  // to connect.
  if (options_.exitWhenIdle && hadConnection_ && connections_.empty()) finished_ = true;
  if (plat_tick_ms() - startTick_ >= options_.maxLifeMs) finished_ = true;
  if (finished_) {
    // What was queued goes out before the router ends.
    for (const auto &c : connections_)
      for (int n = 0; n < 100 && c->transport->wantsWrite(); ++n) c->transport->handleWrite(nullptr);
  }
}

void TestRouter::accept() {
  const int s = plat_net_accept(listenSocket_);
  // A connection that cannot be taken is no error for the router; the pass simply goes on.
  if (s < 0) return;
  (void)plat_net_set_no_delay(s);
  uint32_t address = 0;
  int peerPort = 0;
  (void)plat_net_peer_address(s, &address, &peerPort);
  STPTransport *t = new STPTransport(STPTransport::kDefaultCapacity);
  STPTransportError e = {"", 0};
  t->bindFD(s, &e);
  if (e.code != 0) {
    t->release();
    return;
  }
  (void)adopt(t, "ACCEPT %d port:" + std::to_string(peerPort));
  t->release();  // the connection holds its own references
}

// Shared by accepted and outgoing connections. The text in how has a "%d" for the new id: with id
// 7, "ACCEPT %d port:5000" is recorded as "ACCEPT 7 port:5000". The returned pointer is good at
// least until the end of the pass, even when the connection was dropped here.
RouterConnection *TestRouter::adopt(STPTransport *t, const std::string &how) {
  hadConnection_ = true;
  connections_.push_back(std::make_unique<RouterConnection>(*this, nextPluginId_++, t));
  RouterConnection &c = *connections_.back();
  std::string line = how;
  const size_t at = line.find("%d");
  if (at != std::string::npos) line.replace(at, 2, std::to_string(c.pluginId));
  record(line);
  if (options_.fail == FailMode::CloseAfterAccept) {
    drop(c, "close after accept");
    return &c;
  }
  // This trigger fires before the router sends its own negotiation, so raw bytes scripted for
  // "accept" reach the plugin ahead of it.
  fire(c, "accept");
  if (options_.fail != FailMode::NeverNegotiate) {
    STPTransportError ne = {"", 0};
    (void)c.binding->sendNegotiate(true, nullptr, &ne);
  }
  advance(c);
  return &c;
}

// Called after each pass over a connection and from adopt(); it does nothing until the binding has
// negotiated. Then it goes through a fixed order: record, trigger "negotiated", PluginId, trigger
// "plugin-id", and last the answer to the plugin that asked for this connection, if there was one.
void TestRouter::advance(RouterConnection &c) {
  if (c.closing || c.negotiatedSeen || !c.binding->isNegotiated()) return;
  if (options_.fail == FailMode::NeverNegotiate) return;
  c.negotiatedSeen = true;
  const char *peerVstamp = c.binding->getPeerVstamp();
  record("RECV " + std::to_string(c.pluginId) + " CTL_MID_NEGOTIATE: name:\"" +
         std::string(c.binding->getPeerName() ? c.binding->getPeerName() : "") +
         "\", vstamp:" + (peerVstamp ? "\"" + std::string(peerVstamp) + "\"" : std::string("(null)")) +
         ", flags:" + hex(static_cast<uint32_t>(c.binding->getPeerFlags())));
  fire(c, "negotiated");
  if (c.closing || options_.fail == FailMode::NoPluginId) return;
  sendEvent(c, "PluginId", {num(c.pluginId)});
  c.pluginIdSent = true;
  fire(c, "plugin-id");
  for (auto it = joins_.begin(); it != joins_.end(); ++it) {
    if (it->joined != &c) continue;
    // Copied before the erase, which makes the iterator useless; the loop is left right after for
    // the same reason.
    const Join j = *it;
    joins_.erase(it);
    pluginConnected(j.requester, j.cookie, c.pluginId, std::nullopt);
    break;
  }
}

// An entry fires once in the router's life and not once per connection: the first connection to
// reach the trigger uses it up. For one trigger, the events go out before the raw writes, whatever
// their order on the command line.
void TestRouter::fire(RouterConnection &c, const std::string &trigger) {
  for (ScriptedEvent &e : options_.events) {
    if (e.fired || e.trigger != trigger || c.closing) continue;
    e.fired = true;
    sendEventByScript(c, e);
  }
  for (RawWrite &r : options_.raws) {
    if (r.fired || r.trigger != trigger || c.closing) continue;
    r.fired = true;
    // What the transport holds goes first, so that the raw bytes follow it.
    for (int n = 0; n < 100 && c.transport->wantsWrite(); ++n) c.transport->handleWrite(nullptr);
    const int s = c.transport->getSocket();
    size_t at = 0;
    // A send may take part of the bytes, so the loop goes on from there: 10 bytes of which 6 are
    // taken leave 4 for the next turn. It stops when the socket takes nothing more, and the record
    // states how many bytes really went.
    while (s >= 0 && at < r.bytes.size()) {
      const int64_t w = plat_net_send(s, r.bytes.data() + at, r.bytes.size() - at);
      if (w <= 0) break;
      at += static_cast<size_t>(w);
    }
    record("RAW " + std::to_string(c.pluginId) + " bytes:" + std::to_string(at));
  }
}

// Sends just the fields the script names, in the script's order, so a test can leave fields out,
// reorder them or add ones the event does not have.
void TestRouter::sendEventByScript(RouterConnection &c, const ScriptedEvent &e) {
  const FormatShape *shape = sendShape(e.event);
  if (!shape) return;
  std::vector<FieldSpec> specs;
  std::vector<FieldValue> values;
  for (const auto &[name, text] : e.fields) {
    // A name that is not in the event's format is sent as a string; a known one takes its kind
    // from the format, which decides how the text is read.
    FieldSpec spec{name, FieldKind::Str};
    for (const FieldSpec &s : shape->request)
      if (s.name == name) spec = s;
    FieldValue v;
    // A value that does not fit its kind is left out together with its spec, so that specs and
    // values stay in step; the event is still sent.
    if (!scriptValue(spec.kind, text, &v)) continue;
    specs.push_back(spec);
    values.push_back(v);
  }
  STPMessageSpec *row = c.binding->findSendRow(e.event.c_str());
  // A missing row or a negative id means that the peer cannot be sent this event on this
  // connection, so there is no id to put in the message.
  if (!row || row->id < 0) {
    record("SEND " + std::to_string(c.pluginId) + " " + e.event + ": (unknown to the peer)");
    return;
  }
  STPMessage *m = c.transport->newBinaryRequest(kRouterRN, kPluginRN, STP_TYPE_BINARY, row->id, STP_FLAG_ONE_WAY);
  if (!m) return;
  writeFields(*m, specs, values);
  STPTransportError err = {"", 0};
  (void)c.transport->sendMessageNoWait(m, 1, &err);
  // The message made by newBinaryRequest() belongs to this function, so it is deleted here whether
  // or not the send worked.
  delete m;
  record("SEND " + std::to_string(c.pluginId) + " " + e.event + ": " + formatFields(specs, values));
}

// The values go by position and must stand in the order of the event's format text. A closing
// connection is skipped quietly, so callers need not test for it.
void TestRouter::sendEvent(RouterConnection &c, const char *name, const std::vector<FieldValue> &values) {
  const FormatShape *shape = sendShape(name);
  STPMessageSpec *row = c.binding->findSendRow(name);
  if (!shape || c.closing) return;
  if (!row || row->id < 0) {
    record("SEND " + std::to_string(c.pluginId) + " " + name + ": (unknown to the peer)");
    return;
  }
  std::vector<FieldValue> typed = values;
  // The format has the last word on the kind, so a num() becomes a one-byte or a four-byte field
  // as the event asks. The double bound guards against lists of different length.
  for (size_t i = 0; i < typed.size() && i < shape->request.size(); ++i) typed[i].kind = shape->request[i].kind;
  STPMessage *m = c.transport->newBinaryRequest(kRouterRN, kPluginRN, STP_TYPE_BINARY, row->id, STP_FLAG_ONE_WAY);
  if (!m) return;
  writeFields(*m, shape->request, typed);
  STPTransportError err = {"", 0};
  (void)c.transport->sendMessageNoWait(m, 1, &err);
  delete m;
  record("SEND " + std::to_string(c.pluginId) + " " + name + ": " + formatFields(shape->request, typed));
}

void TestRouter::drop(RouterConnection &c, const std::string &why) {
  // A second drop is ignored, so there is one DROP line for a connection. The object itself is
  // removed later by runOnce().
  if (c.closing) return;
  record("DROP " + std::to_string(c.pluginId) + " " + why);
  c.closing = true;
  // Both directions end now: nothing the router would still write (a reply
  // the delivery routine sends after the handler) reaches the plugin.
  const int s = c.transport->getSocket();
  if (s >= 0) (void)plat_net_shutdown(s);
}

// Clears what still points at c, in the joins, the links and the RN owners, and tells the other
// plugins concerned. It has to run before c is destroyed.
void TestRouter::gone(RouterConnection &c) {
  record("CLOSE " + std::to_string(c.pluginId));
  for (auto it = joins_.begin(); it != joins_.end();) {
    if (it->joined != &c) {
      ++it;
      continue;
    }
    const Join j = *it;
    it = joins_.erase(it);
    // The requester is still waiting for an answer that advance() can no longer give, so it gets
    // the failure here.
    pluginConnected(j.requester, j.cookie, -1, "The plugin went away before it had its id.");
  }
  for (auto it = links_.begin(); it != links_.end();) {
    Link &l = **it;
    if (l.client != &c && l.provider != &c) {
      ++it;
      continue;
    }
    // A client whose request was still open gets a failed reply and is not left waiting. When the
    // client goes before acceptance, the link just vanishes, and a late answer of the provider
    // then matches nothing in handleConnectionAccepted().
    if (l.provider == &c && !l.accepted) {
      sendEvent(*l.client, "ConnectionReplyEvent",
                {str(l.service), num(l.clientRN), num(1), num(0), num(0), num(l.serviceRN), num(c.pluginId), num(c.pid),
                 str(std::nullopt), num(l.cookie), str("The providing plugin went away.")});
    } else if (l.accepted) {
      if (l.provider == &c)
        sendEvent(*l.client, "ConnectionDroppedEvent", {num(l.clientRN), num(l.serviceRN)});
      else
        sendEvent(*l.provider, "ConnectionDroppedEvent", {num(l.serviceRN), num(l.clientRN)});
    }
    it = links_.erase(it);
  }
  // An entry left behind would make byRN() follow a pointer to a destroyed connection.
  for (auto it = rnOwners_.begin(); it != rnOwners_.end();) it = it->second == &c ? rnOwners_.erase(it) : std::next(it);
}

// A closing connection counts as absent, so nothing new is directed at it.
RouterConnection *TestRouter::byPluginId(int32_t id) {
  for (const auto &c : connections_)
    if (c->pluginId == id && !c->closing) return c.get();
  return nullptr;
}

RouterConnection *TestRouter::byRN(int32_t rn) {
  auto it = rnOwners_.find(rn);
  return it == rnOwners_.end() || it->second->closing ? nullptr : it->second;
}

// Null when no live connection owns the RN. The FORWARD line is written when the target is looked
// up, before the packet itself moves.
STPTransport *TestRouter::transportForRN(RouterConnection &from, int32_t rn) {
  RouterConnection *to = byRN(rn);
  if (!to) return nullptr;
  record("FORWARD " + std::to_string(from.pluginId) + " to:" + std::to_string(to->pluginId) + " toRN:" + hex(rn));
  return to->transport;
}

// The numbers count up, and a released one is not handed out again, so a late packet for an old RN
// cannot reach a new owner.
int32_t TestRouter::newRN(RouterConnection &owner) {
  const int32_t rn = nextRN_++;
  rnOwners_[rn] = &owner;
  return rn;
}

// The list mixes two kinds of message: those answered in the reply itself, such as
// GetEnvironmentVariable, and those answered by an event of their own, such as RequestLocation
// with LocationEvent.
bool TestRouter::awaitsAnswer(const std::string &name) const {
  static const char *const awaited[] = {
      "GetConnectedPluginInfo", "GetEnvironmentVariable",   "NumPersistentServices",
      "RequestLocation",        "RequestPluginConnect",     "RequestPluginIdForService",
      "RequestPluginLaunch",    "RequestServiceConnection", "RequestValueOfNameOnPlugin"};
  for (const char *a : awaited)
    if (name == a) return true;
  return false;
}

void TestRouter::onUnexpected(RouterConnection &c, const char *kind, int32_t id) {
  record("RECV " + std::to_string(c.pluginId) + " " + kind + ": id:" + hex(static_cast<uint32_t>(id)));
}

void TestRouter::onMessage(RouterConnection &c, STPReceivedMessage *message, STPMessage *reply, int32_t id) {
  const auto &rows = routerReceiveRows();
  // The id serves as an index below, so one outside the table is written down and goes no further.
  if (id < 0 || static_cast<size_t>(id) >= rows.size()) {
    record("RECV " + std::to_string(c.pluginId) + " UNKNOWN: id:" + hex(static_cast<uint32_t>(id)));
    return;
  }
  const std::string name = rows[static_cast<size_t>(id)].name;
  const FormatShape &shape = receiveShapes()[static_cast<size_t>(id)];
  // The plugin numbers the field names differently from the router, so the fields are read with
  // the tag map of this connection's binding.
  const Fields f = readFields(*message, shape.request, c.binding->getTagMap());
  record("RECV " + std::to_string(c.pluginId) + " " + name + ": " + formatFields(f.specs, f.values));
  // The message was recorded just above, so a test that drops on it can still see that it arrived.
  if (std::find(options_.dropOn.begin(), options_.dropOn.end(), name) != options_.dropOn.end()) {
    drop(c, "on " + name);
    return;
  }
  if (options_.fail == FailMode::DropAwaitingReply && awaitsAnswer(name)) {
    drop(c, "awaiting reply to " + name);
    return;
  }
  auto i32 = [&](const char *field) { return static_cast<int32_t>(f.number(field)); };
  if (name == "RegisterServiceList") {
    handleRegisterServiceList(c, f);
  } else if (name == "ReserveRNBlock") {
    handleReserveRNBlock(c, f);
  } else if (name == "ReleaseRN") {
    auto it = rnOwners_.find(i32("rn"));
    // A plugin can give back just its own RNs; a number owned by another one is ignored.
    if (it != rnOwners_.end() && it->second == &c) rnOwners_.erase(it);
  } else if (name == "RequestLocation") {
    sendEvent(c, "LocationEvent", {str(options_.locationHost), num(port_)});
  } else if (name == "SetWorkingDir") {
    c.workingDir = f.text("working_dir");
  } else if (name == "SetEnvironmentVariable") {
    const auto &variable = f.text("variable");
    if (variable) {
      // A null value removes the variable from the router's own map, while an empty value is
      // stored as empty. GetEnvironmentVariable then falls back to the environment of the router
      // process.
      if (f.text("value"))
        environment_[*variable] = *f.text("value");
      else
        environment_.erase(*variable);
    }
  } else if (name == "PersistentService") {
    c.persistent = f.number("persistent") != 0;
  } else if (name == "RequestServiceConnection") {
    handleRequestServiceConnection(c, f);
  } else if (name == "ConnectionAcceptedEvent") {
    handleConnectionAccepted(c, f);
  } else if (name == "DropServiceConnection") {
    handleDropServiceConnection(c, f);
  } else if (name == "RequestPluginIdForService") {
    const auto &service = f.text("serviceName");
    RouterConnection *provider = nullptr;
    // The first live provider in order of connection wins. With a null service name nothing
    // matches, and the answer carries -1 and 0.
    for (const auto &p : connections_)
      for (const auto &s : p->services)
        if (!provider && !p->closing && service && s.first == *service) provider = p.get();
    sendEvent(c, "PluginIdForServiceReplyEvent",
              {num(i32("cookie")), str(service), num(provider ? provider->pluginId : -1), num(provider ? 1 : 0)});
  } else if (name == "DumpPluginLog") {
    if (RouterConnection *target = byPluginId(i32("plugin_id")))
      sendEvent(*target, "RequestLogDump",
                {str(f.text("reason")), num(f.number("trace")), str(f.text("trace_filename")),
                 str(f.text("history_dir")), num(f.number("history_buf_size"))});
  } else if (name == "RequestValueOfNameOnPlugin") {
    // The requester's id travels with the forwarded request and comes back in
    // ValueOfNameOnPluginResponseEvent, which is how the answer finds its way. If the plugin asked
    // about is not there, a null value is answered at once.
    if (RouterConnection *target = byPluginId(i32("plugin_id")))
      sendEvent(*target, "ForwardedRequestValueOfNameOnPlugin",
                {num(c.pluginId), num(i32("plugin_id")), str(f.text("name"))});
    else
      sendEvent(c, "ValueOfNameOnPluginEvent", {num(i32("plugin_id")), str(f.text("name")), str(std::nullopt)});
  } else if (name == "ValueOfNameOnPluginResponseEvent") {
    if (RouterConnection *requester = byPluginId(i32("requesting_plugin_id")))
      sendEvent(*requester, "ValueOfNameOnPluginEvent",
                {num(i32("plugin_id")), str(f.text("name")), str(f.text("value"))});
  } else if (name == "RequestServiceRouterDisconnect") {
    drop(c, "disconnect requested");
  } else if (name == "ShutdownNow") {
    for (const auto &other : connections_)
      if (other.get() != &c) sendEvent(*other, "ShutdownNowEvent", {str(f.text("shutdown_message"))});
    // This just marks the end: runOnce() completes its pass and writes out the queued events
    // before run() returns.
    finished_ = true;
  } else if (name == "RequestPluginLaunch") {
    handleLaunch(c, f);
  } else if (name == "StartPluginEvent") {
    handleStartPluginEvent(c, f);
  } else if (name == "RequestPluginConnect") {
    handlePluginConnect(c, f);
  } else if (reply) {
    handleReply(c, name, f, reply);
  }
  // Fired after the handling, so scripted writes follow the events sent in answer. A filled reply
  // goes out later still, when the handler has returned, so they come before that.
  if (!c.closing) fire(c, "recv:" + name);
}

// The RNs are sent in the order of the names, with the extra ones at the end: two names and
// extraRns 3 give five numbers, of which the first two are the services'. A null name is kept as
// an empty one so that the positions still agree.
void TestRouter::handleRegisterServiceList(RouterConnection &c, const Fields &f) {
  std::vector<int32_t> rns;
  for (const auto &s : f.strings("name_list")) {
    const int32_t rn = newRN(c);
    c.services.emplace_back(s ? *s : std::string(), rn);
    rns.push_back(rn);
  }
  for (int i = 0; i < options_.extraRns; ++i) rns.push_back(newRN(c));
  sendEvent(c, "RNBlockReservedEvent", {ints(rns)});
}

void TestRouter::handleReserveRNBlock(RouterConnection &c, const Fields &f) {
  // The cast comes before the clamp, so a count of 0xffffffff is taken as -1 and gives no RNs,
  // while 5000 gives 1024.
  int64_t n = static_cast<int32_t>(f.number("count"));
  n = std::clamp<int64_t>(n, 0, kMaxBlock);
  std::vector<int32_t> rns;
  for (int64_t i = 0; i < n; ++i) rns.push_back(newRN(c));
  sendEvent(c, "RNBlockReservedEvent", {ints(rns)});
}

void TestRouter::handleRequestServiceConnection(RouterConnection &c, const Fields &f) {
  const std::optional<std::string> service = f.text("serviceName");
  const int32_t cookie = static_cast<int32_t>(f.number("client_cookie"));
  const int32_t providing = static_cast<int32_t>(f.number("providingPluginID"));
  // Services offered as shared objects are looked up first and answered at once; they need no
  // provider, no RN and no link.
  if (service) {
    auto so = options_.sharedObjects.find(*service);
    if (so != options_.sharedObjects.end()) {
      sendEvent(c, "ConnectionReplyEvent",
                {str(service), num(0), num(1), num(1), num(1), num(0), num(-1), num(0), str(so->second), num(cookie),
                 str(std::nullopt)});
      return;
    }
  }
  RouterConnection *provider = nullptr;
  int32_t serviceRN = 0;
  for (const auto &p : connections_) {
    // A providingPluginID of -1 accepts whichever plugin offers the service; another number limits
    // the search to that plugin. The first match is kept.
    if (provider || p->closing || (providing != -1 && p->pluginId != providing)) continue;
    for (const auto &s : p->services)
      if (!provider && service && s.first == *service && byRN(s.second) == p.get()) {
        provider = p.get();
        serviceRN = s.second;
      }
  }
  // Also the way out for a null service name, as nothing matches it; past this point service is
  // therefore known to hold a value.
  if (!provider) {
    sendEvent(c, "ConnectionReplyEvent",
              {str(service), num(0), num(0), num(0), num(0), num(0), num(-1), num(0), str(std::nullopt), num(cookie),
               str("Service " + service.value_or("") + " is not available.")});
    return;
  }
  auto link = std::make_unique<Link>();
  link->client = &c;
  link->provider = provider;
  // The client gets a new RN for this connection. It is owned by the client, so packets the
  // service sends to it are forwarded there.
  link->clientRN = newRN(c);
  link->serviceRN = serviceRN;
  link->cookie = cookie;
  link->service = *service;
  // The client hears nothing yet: its ConnectionReplyEvent is sent when the provider answers, or
  // when the provider goes away.
  sendEvent(*provider, "ConnectionRequestedEvent",
            {num(c.pluginId), num(c.pid), num(serviceRN), num(link->clientRN), strings(f.strings("name_value_pairs")),
             num(f.number("direct_connect")), num(f.number("direct_connect_port")), str("127.0.0.1")});
  links_.push_back(std::move(link));
}

void TestRouter::handleConnectionAccepted(RouterConnection &c, const Fields &f) {
  const int32_t serviceRN = static_cast<int32_t>(f.number("serviceRN"));
  const int32_t remoteRN = static_cast<int32_t>(f.number("remoteRN"));
  const bool accept = f.number("accept") != 0;
  for (auto it = links_.begin(); it != links_.end(); ++it) {
    Link &l = **it;
    // The sender must be the provider of the link and both RNs must agree, so one plugin cannot
    // answer for another. An accepted link is passed over, which makes a repeated answer harmless.
    if (l.provider != &c || l.accepted || l.serviceRN != serviceRN || l.clientRN != remoteRN) continue;
    sendEvent(*l.client, "ConnectionReplyEvent",
              {str(l.service), num(l.clientRN), num(1), num(0), num(accept ? 1 : 0), num(l.serviceRN), num(c.pluginId),
               num(c.pid), str(std::nullopt), num(l.cookie),
               accept ? str(std::nullopt) : str("Service " + l.service + " refused the connection.")});
    if (accept) {
      l.accepted = true;
    } else {
      // After a refusal the client's RN has no use, so it is withdrawn before the erase, which
      // destroys l.
      rnOwners_.erase(l.clientRN);
      links_.erase(it);
    }
    return;
  }
}

void TestRouter::handleDropServiceConnection(RouterConnection &c, const Fields &f) {
  const int32_t local = static_cast<int32_t>(f.number("localRN"));
  const int32_t remote = static_cast<int32_t>(f.number("serviceRN"));
  for (auto it = links_.begin(); it != links_.end(); ++it) {
    Link &l = **it;
    RouterConnection *other = nullptr;
    // Either end may drop, and each names its own RN first. With client RN 20 and service RN 30,
    // the client sends 20 and 30, and the provider is told 30 and 20; a drop by the provider runs
    // the other way round.
    if (l.client == &c && l.clientRN == local && l.serviceRN == remote) other = l.provider;
    if (l.provider == &c && l.serviceRN == local && l.clientRN == remote) other = l.client;
    if (!other) continue;
    // The other end's record has local RN = this side's remote one.
    sendEvent(*other, "ConnectionDroppedEvent", {num(remote), num(local)});
    links_.erase(it);
    return;
  }
}

// Fills the reply in place and does not send it; the delivery routine does that after the handler
// has returned.
void TestRouter::handleReply(RouterConnection &c, const std::string &name, const Fields &f, STPMessage *reply) {
  const auto &rows = routerReceiveRows();
  const FormatShape *shape = nullptr;
  for (size_t i = 0; i < rows.size(); ++i)
    if (name == rows[i].name) shape = &receiveShapes()[i];
  if (!shape) return;
  std::vector<FieldValue> values;
  if (name == "NumPersistentServices") {
    int32_t persistent = 0;
    for (const auto &p : connections_)
      if (!p->closing && p->persistent) ++persistent;
    values = {num(persistent), num(static_cast<int64_t>(connections_.size()))};
  } else if (name == "GetEnvironmentVariable") {
    std::optional<std::string> value;
    if (const auto &variable = f.text("variable")) {
      auto it = environment_.find(*variable);
      // A variable set by a plugin wins over one of the same name in the router process; if
      // neither exists, the answer is null.
      if (it != environment_.end())
        value = it->second;
      else if (const char *e = std::getenv(variable->c_str()))
        value = std::string(e);
    }
    values = {str(value)};
  } else if (name == "GetConnectedPluginInfo") {
    FieldValue list;
    list.kind = FieldKind::Plugins;
    for (const auto &p : connections_) {
      if (p->closing) continue;
      PluginInfo info;
      info.persistent = p->persistent;
      info.pid = p->pid;
      info.pluginId = p->pluginId;
      info.onSameHost = true;
      list.plugins.push_back(info);
    }
    values = {list};
  }
  for (size_t i = 0; i < values.size() && i < shape->reply.size(); ++i) values[i].kind = shape->reply[i].kind;
  writeFields(*reply, shape->reply, values);
  record("SEND " + std::to_string(c.pluginId) + " " + name + " reply: " + formatFields(shape->reply, values));
}

// The one place that answers launch and connect requests. The requester is given by id and not by
// pointer, because it may have gone since it asked, and then nothing is sent. A pluginId of -1
// with an error text reports failure.
void TestRouter::pluginConnected(int32_t requester, int32_t cookie, int32_t pluginId,
                                 std::optional<std::string> errors) {
  if (RouterConnection *r = byPluginId(requester))
    sendEvent(*r, "PluginConnectedEvent", {num(cookie), num(pluginId), str(std::move(errors))});
}

void TestRouter::handleLaunch(RouterConnection &c, const Fields &f) {
  const int32_t cookie = static_cast<int32_t>(f.number("cookie"));
  std::vector<std::string> args;
  for (const auto &a : f.strings("argv")) args.push_back(a.value_or(""));
  if (args.empty() || args[0].empty()) {
    pluginConnected(c.pluginId, cookie, -1, "No program to launch.");
    return;
  }
  // Two cookies are in play: the requester's own, which goes back in the answer, and this one,
  // which the child gets on its command line and reports in StartPluginEvent. Two requesters may
  // pick the same cookie, so theirs could not identify the launch.
  const int32_t launchCookie = nextLaunchCookie_++;
  args.push_back("-sr_connect_servicerouter_port");
  args.push_back(std::to_string(port_));
  args.push_back("-sr_client_start_cookie");
  args.push_back(std::to_string(launchCookie));
  // The router's environment with the variables plugins set.
  std::map<std::string, std::string> env;
  for (char *const *e = plat_environment(); e && *e; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Applied after the router's own variables, so that a value set by a plugin replaces an
  // inherited one.
  for (const auto &[k, v] : environment_) env[k] = v;
  std::vector<std::string> envText;
  for (const auto &[k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char *> argv, envp;
  // argv and envp point into args and envText, so neither vector may change from here until the
  // child has been started.
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string &e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::optional<std::string> &dir = f.text("working_dir");
  plat_spawn_request request{};
  request.program = args[0].c_str();
  request.argv = argv.data();
  request.envp = envp.data();
  request.cwd = dir && !dir->empty() ? dir->c_str() : nullptr;
  request.stdin_fd = request.stdout_fd = request.stderr_fd = -1;
  const int32_t pid = plat_spawn_start(&request);
  if (pid < 0) {
    record("LAUNCH " + std::to_string(c.pluginId) + " failed program:\"" + args[0] + "\"");
    pluginConnected(c.pluginId, cookie, -1, "Unable to launch plugin.");
    return;
  }
  // The two lists serve different ends: children_ lets the destructor reap the process, while
  // launches_ holds the request until the child reports or ends.
  children_.push_back(pid);
  launches_.push_back({launchCookie, c.pluginId, cookie, pid});
  record("LAUNCH " + std::to_string(c.pluginId) + " pid:" + std::to_string(pid) +
         " cookie:" + std::to_string(launchCookie) + " program:\"" + args[0] + "\"");
}

void TestRouter::handleStartPluginEvent(RouterConnection &c, const Fields &f) {
  const int32_t launchCookie = static_cast<int32_t>(f.number("cookie"));
  for (auto it = launches_.begin(); it != launches_.end(); ++it) {
    // A cookie that belongs to no open launch changes nothing, so a second report from the same
    // child has no effect.
    if (it->launchCookie != launchCookie) continue;
    const Launch l = *it;
    launches_.erase(it);
    // The launch is what ties this connection to a process id, which later goes out in connection
    // events and plugin lists. The child stays in children_, since it is still to be reaped.
    c.pid = l.pid;
    if (f.number("success") != 0)
      pluginConnected(l.requester, l.cookie, c.pluginId, std::nullopt);
    else
      pluginConnected(l.requester, l.cookie, -1, f.text("error_message"));
    return;
  }
}

void TestRouter::watchLaunches() {
  for (auto it = launches_.begin(); it != launches_.end();) {
    int32_t pid = it->pid;
    int code = 0;
    // Connections are read before this in a pass, so a child that reported in the same pass has
    // already left launches_ and is not announced as failed.
    if (plat_spawn_wait(&pid, 1, 0, 0, &code) != 0) {
      ++it;
      continue;
    }
    const Launch l = *it;
    it = launches_.erase(it);
    // The wait above has reaped the child, and the system may use its number again; left in the
    // list, it could make the destructor kill a stranger.
    children_.erase(std::remove(children_.begin(), children_.end(), l.pid), children_.end());
    pluginConnected(l.requester, l.cookie, -1,
                    "The plugin ended with code " + std::to_string(code) + " before it reported.");
  }
}

void TestRouter::handlePluginConnect(RouterConnection &c, const Fields &f) {
  const int32_t cookie = static_cast<int32_t>(f.number("cookie"));
  const std::string host = f.text("host").value_or("");
  const int port = static_cast<int>(f.number("port"));
  STPTransport *t = new STPTransport(STPTransport::kDefaultCapacity);
  STPTransportError e = {"", 0};
  t->connect(host.c_str(), port, &e);
  // A failed connect is answered at once and makes no connection, so no plugin id is used up.
  if (e.code != 0) {
    t->release();
    pluginConnected(c.pluginId, cookie, -1,
                    "Unable to connect to plugin at " + host + ":" + std::to_string(port) + ".");
    return;
  }
  const int32_t requester = c.pluginId;
  RouterConnection *joined = adopt(t, "JOIN %d " + host + ":" + std::to_string(port));
  t->release();
  // adopt() may already have sent the PluginId, before a join could be listed, and then the answer
  // is given here. Otherwise the join is noted, and either advance() answers it after the
  // negotiation or gone() reports the failure.
  if (joined->pluginIdSent)
    pluginConnected(requester, cookie, joined->pluginId, std::nullopt);
  else
    joins_.push_back({joined, requester, cookie});
}

}  // namespace testrouter
