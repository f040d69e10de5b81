// A host built on the system's own libraries: it loads the flash module
// through the loader side of the in-process link (SharedObjectConnection),
// as the framework's loader loads a service module, and talks to it through
// a client binding of the FlashDriver group on a transport of its own.
//
// The binding's receive table is the host's calls (the same list as the
// hand-written ServiceHost's), its send table the module's requests; the
// module's calls are answered by the answers the test installs, inside the
// notification that brought them.
//
//   sim::LoaderHost host;                // the built module
//   host.openService("hyperFlash_so");   // connect: open, negotiate
//   auto reply = host.requestReply(sim::flashreq::get_detect_rank());
//   host.shutdown();
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/flash_port.h"

class SharedObjectConnection;
class STPSpecClass;

namespace sim {

class LoaderBinding;

class LoaderHost : public FlashPort {
 public:
  // libraryName: the name the loader opens (the built module when empty).
  explicit LoaderHost(std::string libraryName = std::string());
  // Shuts an open connection down.
  ~LoaderHost() override;
  LoaderHost(const LoaderHost &) = delete;
  LoaderHost &operator=(const LoaderHost &) = delete;

  void setCallAnswer(const std::string &name, HostCallAnswer answer) override { answers_[name] = std::move(answer); }
  // A binding sends its reply when its handler returns: false.
  bool holdReply() override { return false; }

  // SharedObjectConnection::connect: loading, the entry points, coupling and
  // the negotiation of both sides. The service id, or -1 (the connection
  // is then gone again).
  int32_t openService(const char *serviceName = "hyperFlash_so") override;
  // The negotiation is part of opening: whether the binding is negotiated.
  bool negotiateService() override;
  bool isOpen() const override { return connection_ != nullptr; }
  // The request with wait; the module's reply, or null.
  std::unique_ptr<STPReceivedMessage> requestReply(const FlashRequest &request) override;
  void driveIdle() override;
  // Deletes the connection (the module's shutdownService runs) and closes
  // this host's open of the library.
  void shutdown() override;

  SharedObjectConnection *connection() const { return connection_; }
  // Lets go of the connection without deleting it (its new owner does; the
  // library then stays loaded).
  SharedObjectConnection *releaseConnection() {
    SharedObjectConnection *c = connection_;
    connection_ = nullptr;
    return c;
  }
  STPSpecClass *binding() const;
  // The module's calls the host answered, by name, in order.
  const std::vector<std::string> &answeredCalls() const { return answeredCalls_; }

  // The binding's handler: the answer installed for the name, if any.
  void answer(const std::string &name, STPReceivedMessage &call, STPMessage &reply);

 private:
  static void closeConnection(SharedObjectConnection *connection);

  std::string libraryName_;
  LoaderBinding *binding_ = nullptr;  // one reference
  SharedObjectConnection *connection_ = nullptr;
  std::map<std::string, HostCallAnswer> answers_;
  std::vector<std::string> answeredCalls_;
};

}  // namespace sim
