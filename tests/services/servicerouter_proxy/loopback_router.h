// A service router inside the test process, for the proxy's tests: the
// router's end of the ServiceRouter group on a loopback TCP connection, RN 1
// for its end and RN 2 for the plugin's. It accepts one proxy, negotiates,
// gives the plugin id, answers RegisterServiceList with an RN block, and
// hands every other message to the test's reactions. It runs only when
// pumped: PumpHandler is a retry handler with a time limit whose wait step
// pumps the router, the proxy's transport and the global event loop, so that
// every wait of a test is bounded and sees both sides move.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "services/servicerouter_proxy/servicerouter_plugin.h"
#include "services/servicerouter_proxy/servicerouter_records.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_idle.h"
#include "shared/libcxxutil/ut_retryhandler.h"
#include "shared/stp_transport/stp_bmsg.h"
#include "shared/stp_transport/stp_specclass_test_support.h"
#include "shared/stp_transport/stp_transport.h"

namespace srtest {

using stptest::TestBinding;

// The router's position of a field name (its tag table is the group's).
inline int32_t tag(const char *name) {
  for (int32_t i = 0; i < kServiceRouterTagCount; ++i)
    if (!strcmp(serviceRouterTags[i], name)) return i;
  ADD_FAILURE() << "no field " << name;
  return -1;
}

inline std::string text(const char *s) { return s ? s : "(null)"; }

// The router's tables: what the plugin sends it receives, what the plugin
// receives it sends.
inline const std::vector<STPMessageSpec> &routerReceiveRows() {
  static const std::vector<STPMessageSpec> rows = [] {
    std::vector<STPMessageSpec> v;
    for (int32_t i = 0; i < kServiceRouterSendCount; ++i) {
      const STPMessageSpec &r = serviceRouterPluginSendTable[i];
      const bool reply = (r.flags & STP_SPEC_REPLY_EXPECTED) != 0;
      v.push_back({r.name, "", i, reply ? (STP_SPEC_REPLY_EXPECTED | STP_SPEC_ANY_TIME)
                                         : (STP_SPEC_ONE_WAY | STP_SPEC_ANY_TIME)});
    }
    return v;
  }();
  return rows;
}
inline const std::vector<STPMessageSpec> &routerSendRows() {
  static const std::vector<STPMessageSpec> rows = [] {
    std::vector<STPMessageSpec> v;
    for (int32_t i = 0; i < kServiceRouterReceiveCount; ++i)
      v.push_back({serviceRouterPluginReceiveTable[i].name, "", i, STP_SPEC_ONE_WAY});
    return v;
  }();
  return rows;
}

// A string list field as the router writes it.
inline void writeStrings(STPMessage &m, const char *field, const std::vector<const char *> &items,
                         int32_t countWord = -1) {
  int32_t at = 0;
  m.writeBinaryStructBegin(&at, tag(field));
  const int32_t n = countWord >= 0 ? countWord : static_cast<int32_t>(items.size());
  m.writeBinaryInt(tag("count"), n);
  m.writeBinaryInt(tag("count"), n);
  for (const char *s : items) m.writeBinaryString(tag("data"), s);
  m.writeBinaryStructEnd(at);
}

// A string list field of a received message.
inline std::vector<std::string> readStrings(TestBinding &r, STPReceivedMessage *m, const char *field) {
  const int32_t *map = r.getTagMap();
  std::vector<std::string> out;
  STPBinaryWindow saved;
  if (!m->readBinaryStructBegin(&saved, map[tag(field)])) return out;
  m->readBinaryInt(map[tag("count")]);
  const int32_t n = m->readBinaryInt(map[tag("count")]);
  for (int32_t i = 0; i < n; ++i) {
    char *s = m->readBinaryString(map[tag("data")]);
    out.push_back(text(s));
    gen_free(s);
  }
  m->readBinaryStructEnd(saved);
  return out;
}

class LoopbackRouter {
 public:
  using Reaction = std::function<void(LoopbackRouter &, STPReceivedMessage *, STPMessage *)>;

  explicit LoopbackRouter(int32_t pluginId = 5)
      : pluginId_(pluginId),
        binding_(new TestBinding("ServiceRouter", routerReceiveRows().data(),
                                 static_cast<int32_t>(routerReceiveRows().size()), routerSendRows().data(),
                                 static_cast<int32_t>(routerSendRows().size()), serviceRouterTags,
                                 kServiceRouterTagCount)) {
    binding_->setRole("router");
    STPTransportError error = {"", 0};
    listenSocket_ = STPTransport::getEphemeralListenSocket(&port_, &error, true);
    EXPECT_GE(listenSocket_, 0);
    transport_ = new STPTransport(STPTransport::kDefaultCapacity);
    transport_->startListenOnFD(listenSocket_, &error);
    EXPECT_EQ(error.code, 0);
    binding_->onBinary = [this](TestBinding &r, STPReceivedMessage *m, STPMessage *reply, int32_t id) {
      const std::string name = r.receiveRows()[id].name;
      received.push_back(name);
      auto it = reactions.find(name);
      if (it != reactions.end()) {
        it->second(*this, m, reply);
      } else if (name == "RegisterServiceList") {
        const std::vector<std::string> names = readStrings(r, m, "name_list");
        std::vector<int32_t> rns;
        for (const std::string &service : names) {
          rnOf[service] = nextRN;
          rns.push_back(nextRN++);
        }
        for (int32_t i = 0; i < spareRNs; ++i) rns.push_back(nextRN++);
        sendRNBlock(rns);
      }
    };
  }
  ~LoopbackRouter() {
    binding_->setConnectionDown();
    binding_->setTransport(nullptr, 0, 0, 0);
    binding_->release();
    STPTransportError error = {"", 0};
    transport_->close(&error);
    transport_->release();
  }
  LoopbackRouter(const LoopbackRouter &) = delete;
  LoopbackRouter &operator=(const LoopbackRouter &) = delete;

  int port() const { return port_; }
  TestBinding &binding() { return *binding_; }
  STPTransport *transport() { return transport_; }
  bool accepted() const { return accepted_; }

  // One turn of the router: accept the proxy, read and handle what came,
  // answer the negotiation and give the plugin id once.
  void pump() {
    STPTransportError error = {"", 0};
    if (!accepted_) {
      transport_->serviceOnce(0, &error);
      if (!transport_->tryAccept(true, &error)) return;
      accepted_ = true;
      binding_->setTransport(transport_, 1, 2, 0);
      (void)binding_->sendNegotiate(true, nullptr, &error);
    }
    if (transport_->isDead()) return;
    transport_->serviceOnce(0, &error);
    if (binding_->isNegotiated() && !pluginIdSent_ && sendPluginIdAtOnce) {
      pluginIdSent_ = true;
      event("PluginId", [&](STPMessage &m) { m.writeBinaryInt(tag("plugin_id"), pluginId_); });
    }
  }

  // Sends one event, its fields written by fill.
  void event(const char *name, const std::function<void(STPMessage &)> &fill) {
    STPMessageSpec *row = binding_->findSendRow(name);
    ASSERT_NE(row, nullptr) << name;
    ASSERT_GE(row->id, 0) << name;
    STPMessage *m = transport_->newBinaryRequest(1, 2, STP_TYPE_BINARY, row->id, STP_SPEC_ONE_WAY);
    fill(*m);
    STPTransportError error = {"", 0};
    (void)transport_->sendMessage(m, nullptr, &error);
    delete m;
    EXPECT_EQ(error.code, 0) << name;
  }

  void sendRNBlock(const std::vector<int32_t> &rns, int32_t countWord = -1) {
    event("RNBlockReservedEvent", [&](STPMessage &m) {
      int32_t at = 0;
      m.writeBinaryStructBegin(&at, tag("rn_list"));
      m.writeBinaryInt(tag("count"), countWord >= 0 ? countWord : static_cast<int32_t>(rns.size()));
      m.writeBinaryCountedArray(tag("data"), rns.data(), static_cast<int32_t>(rns.size()), 4);
      m.writeBinaryStructEnd(at);
    });
  }

  // Reads one field of a received message by name.
  int32_t readInt(STPReceivedMessage *m, const char *field) { return m->readBinaryInt(binding_->getTagMap()[tag(field)]); }
  int8_t readBool(STPReceivedMessage *m, const char *field) {
    return m->readBinaryInt8(binding_->getTagMap()[tag(field)]);
  }
  std::string readString(STPReceivedMessage *m, const char *field) {
    char *s = m->readBinaryString(binding_->getTagMap()[tag(field)]);
    std::string out = text(s);
    gen_free(s);
    return out;
  }
  std::vector<std::string> readStringList(STPReceivedMessage *m, const char *field) {
    return readStrings(*binding_, m, field);
  }

  int count(const std::string &name) const {
    int n = 0;
    for (const std::string &r : received) n += r == name;
    return n;
  }

  // Names of the messages received, in order.
  std::vector<std::string> received;
  std::map<std::string, Reaction> reactions;
  // The RN given to each announced service.
  std::map<std::string, int32_t> rnOf;
  int32_t nextRN = 0x100;
  int32_t spareRNs = 0;
  bool sendPluginIdAtOnce = true;

 private:
  int32_t pluginId_;
  TestBinding *binding_;
  STPTransport *transport_ = nullptr;
  int listenSocket_ = -1;
  int port_ = 0;
  bool accepted_ = false;
  bool pluginIdSent_ = false;
};

// A retry handler with a limit of exactly limitMs whose wait step turns the
// router, the given transports and the global event loop once.
class PumpHandler : public RetryHandler {
 public:
  PumpHandler(LoopbackRouter *router, std::function<STPTransport *()> own, int limitMs)
      : RetryHandler(limitMs + RetryHandler::kMillisecondCodeBase), router_(router), own_(std::move(own)) {}
  void wait() override {
    if (router_) router_->pump();
    STPTransport *t = own_ ? own_() : nullptr;
    STPTransportError error = {"", 0};
    if (t && !t->isDead()) t->serviceOnce(2, &error);
    for (STPTransport *extra : extras) {
      if (extra && !extra->isDead()) extra->serviceOnce(0, &error);
    }
    if (IdleNotifier *n = IdleNotifier::getGlobal()) n->runRetryPass(0);
    if (router_) router_->pump();
    if (onWait) onWait();
  }
  std::vector<STPTransport *> extras;
  std::function<void()> onWait;

 private:
  LoopbackRouter *router_;
  std::function<STPTransport *()> own_;
};

}  // namespace srtest
