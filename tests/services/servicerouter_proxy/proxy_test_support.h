// Helpers of the proxy tests: a fresh global proxy for one test, an empty
// process-wide factory list, a log that keeps its records, unique zone
// names, a loopback port where nobody listens.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "services/servicerouter_proxy/proxy_test_access.h"
#include "services/servicerouter_proxy/service_factory.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "shared/gen_progdir.h"
#include "shared/libcxxutil/ut_retryhandler.h"
#include "shared/libcxxutil/ut_time.h"
#include "shared/stp_transport/stp_log.h"
#include "shared/stp_transport/stp_transport.h"

namespace proxytest {

// The global proxy of the test: the one made at load is put aside, and the
// one the test makes is released at the end.
class FreshGlobalProxy {
 public:
  FreshGlobalProxy() : saved_(ServiceRouterProxyTestAccess::detachGlobal()) {}
  ~FreshGlobalProxy() { ServiceRouterProxyTestAccess::restoreGlobal(saved_); }
  FreshGlobalProxy(const FreshGlobalProxy &) = delete;
  FreshGlobalProxy &operator=(const FreshGlobalProxy &) = delete;

 private:
  ServiceRouter_Proxy *saved_;
};

// Takes every registered factory (the module's flash factory among them) off
// the process-wide list for the test and puts them back afterwards, in their
// order.
class EmptyFactoryList {
 public:
  EmptyFactoryList() {
    if (const PtrList<ServiceFactory *> *list = ServiceFactoryList::head())
      for (auto *node = list->head; node; node = node->next) saved_.push_back(node->value);
    for (ServiceFactory *f : saved_) ServiceFactoryList::remove(f);
  }
  ~EmptyFactoryList() {
    for (ServiceFactory *f : saved_) ServiceFactoryList::append(f);
  }
  EmptyFactoryList(const EmptyFactoryList &) = delete;
  EmptyFactoryList &operator=(const EmptyFactoryList &) = delete;

 private:
  std::vector<ServiceFactory *> saved_;
};

// Keeps every finished record (also in *out, which outlives the log when the
// proxy destroys it); sets *gone when destroyed.
class CapturingLog : public STPLog {
 public:
  explicit CapturingLog(bool *gone = nullptr, std::vector<std::string> *out = nullptr) : gone_(gone), out_(out) {}
  ~CapturingLog() override {
    if (gone_) *gone_ = true;
  }
  void writePrefix(const STPLogOriginator *) override {}
  void writeRecord(const char *text) override {
    records.emplace_back(text ? text : "");
    if (out_) out_->emplace_back(text ? text : "");
  }
  std::vector<std::string> records;

 private:
  bool *gone_;
  std::vector<std::string> *out_;
};

// The zone file's object database asks for the program's directory, which
// a program started through the runtime knows: the test binary's.
inline void knowProgramDir() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return;
  path[n] = 0;
  if (char *slash = std::strrchr(path, '/')) *slash = 0;
  gen_setprogdir(path);
}

// A zone name no other test and no other process uses.
inline std::string uniqueZone() {
  knowProgramDir();
  static int serial = 0;
  return "proxytest" + std::to_string(getpid()) + "x" + std::to_string(++serial);
}

// A loopback port where nobody listens for the lifetime of the object: it is
// bound and never listened on, so a connection to it is refused and no
// other process (a test router choosing a port) can take it meanwhile.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
      port_ = ntohs(addr.sin_port);
  }
  ~RefusingPort() {
    if (fd_ >= 0) close(fd_);
  }
  RefusingPort(const RefusingPort &) = delete;
  RefusingPort &operator=(const RefusingPort &) = delete;

  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = -1;
};

// A retry handler with a time limit whose wait step services whatever router
// transport the proxy has at that moment (it may be made while connecting).
class ProxyRetryHandler : public RetryHandler {
 public:
  ProxyRetryHandler(ServiceRouter_Proxy *proxy, int limitMs)
      : RetryHandler(limitMs + kMillisecondCodeBase), proxy_(proxy) {}
  void wait() override {
    ++waits;
    if (STPTransport *t = proxy_->getTransport()) {
      STPTransportError e = {"", STP_ERROR_NONE};
      t->serviceOnce(20, &e);
    } else {
      usleep(20000);
    }
  }
  int waits = 0;

 private:
  ServiceRouter_Proxy *proxy_;
};

// Services the proxy's router transport (writing what it queued, reading
// what came) until done() answers true or timeoutMs have passed; done().
template <typename Done>
bool pumpUntil(ServiceRouter_Proxy *proxy, Done done, int timeoutMs = 10000) {
  const int64_t begin = ut_tick_ms();
  while (!done()) {
    if (ut_tick_diff(ut_tick_ms(), begin) >= timeoutMs) return false;
    if (STPTransport *t = proxy->getTransport()) {
      STPTransportError e = {"", STP_ERROR_NONE};
      t->serviceOnce(20, &e);
    } else {
      usleep(20000);
    }
  }
  return true;
}

}  // namespace proxytest
