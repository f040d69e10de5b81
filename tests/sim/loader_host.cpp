// The host that loads the module through the system's loader side.
#include "sim/loader_host.h"

#include <algorithm>
#include <cstring>

#include "services/servicerouter_proxy/shared_object_connection.h"
#include "shared/gen_shlib.h"
#include "shared/stp_transport/stp_specclass.h"
#include "shared/stp_transport/stp_transport.h"
#include "sim/module_loader.h"
#include "sim/service_host.h"

namespace sim {

FlashPort::~FlashPort() = default;

namespace {

// The module's requests, sorted by name as a send table is.
const char *const kRequestNames[] = {
    "asynchronous_erase", "blank_map",      "block_crc",       "block_erase_done", "block_erased",
    "copy_to_flash",      "detect",         "driver_valid",    "driver_version",   "find_chip_in_db",
    "get_agent_size",     "get_detect_rank", "get_flash_type", "program_direct",   "read_array",
    "reset",              "start_block_erase", "verify",
};

// The ids given in the first loop are provisional. After the sort they are rewritten so that a
// row's id equals its position: "verify", "detect" become detect = 0, verify = 1. The rows keep
// the name pointers they are given, so the names must outlive the table.
std::vector<STPMessageSpec> rowsOf(const std::vector<const char *> &names) {
  std::vector<STPMessageSpec> rows;
  for (size_t i = 0; i < names.size(); ++i)
    rows.push_back({names[i], "", static_cast<int32_t>(i), STP_SPEC_REPLY_EXPECTED});
  std::sort(rows.begin(), rows.end(),
            [](const STPMessageSpec &a, const STPMessageSpec &b) { return strcmp(a.name, b.name) < 0; });
  for (size_t i = 0; i < rows.size(); ++i) rows[i].id = static_cast<int32_t>(i);
  return rows;
}

// Built once on first use and not changed afterwards, so the pointer each binding gets from data()
// stays valid. The rows point into the strings of hostCallNames(), which must live as long as the
// table.
const std::vector<STPMessageSpec> &receiveRows() {
  static const std::vector<STPMessageSpec> rows = [] {
    std::vector<const char *> names;
    for (const std::string &name : ServiceHost::hostCallNames()) names.push_back(name.c_str());
    return rowsOf(names);
  }();
  return rows;
}

const std::vector<STPMessageSpec> &sendRows() {
  // The names are string literals, so the stored pointers hold for the whole run.
  static const std::vector<STPMessageSpec> rows =
      rowsOf(std::vector<const char *>(std::begin(kRequestNames), std::end(kRequestNames)));
  return rows;
}

}  // namespace

// The client binding of the FlashDriver group.
class LoaderBinding : public STPSpecClass {
 public:
  // The receive table lists the calls the module makes on the host, the send table the requests
  // the host makes on the module. The tables are shared by all bindings.
  explicit LoaderBinding(LoaderHost &host) : host_(host) {
    groupName = "FlashDriver";
    role = ServiceHost::kRole;
    vstamp = "1";
    setReceiveTable(receiveRows().data(), static_cast<int32_t>(receiveRows().size()));
    setSendTable(sendRows().data(), static_cast<int32_t>(sendRows().size()));
  }

  int32_t getDefaultLocalRN() override { return ServiceHost::kHostRN; }
  int32_t getDefaultRemoteRN() override { return ServiceHost::kModuleRN; }

  // Turns the message id back into a name, since the host's answers are keyed by name. An id
  // without a name is passed on as "" and so still shows up among the answered calls.
  void handleAsciiMessage(STPReceivedMessage *message, STPMessage *reply, int32_t messageId) override {
    const char *name = getMessageName(messageId);
    if (!message || !reply) return;
    host_.answer(name ? name : "", *message, *reply);
  }

 private:
  LoaderHost &host_;
};

LoaderHost::LoaderHost(std::string libraryName)
    : libraryName_(libraryName.empty() ? ModuleLoader::builtModulePath() : std::move(libraryName)) {}

// The connection was given the binding in connect, so it is closed before the binding is released.
LoaderHost::~LoaderHost() {
  shutdown();
  if (binding_) binding_->release();
}

STPSpecClass *LoaderHost::binding() const { return binding_; }

void LoaderHost::answer(const std::string &name, STPReceivedMessage &call, STPMessage &reply) {
  // Recorded before the lookup, so a call without an installed answer is listed too; its reply is
  // then left as it came.
  answeredCalls_.push_back(name);
  auto it = answers_.find(name);
  if (it != answers_.end() && it->second) it->second(call, reply);
}

// Each open starts from a new binding and connection, after closing the earlier ones. On failure
// it returns -1 with connection_ null, which makes the other methods do nothing; the binding stays
// until the next open or the destructor.
int32_t LoaderHost::openService(const char *serviceName) {
  shutdown();
  if (binding_) binding_->release();
  binding_ = new LoaderBinding(*this);
  connection_ = new SharedObjectConnection();
  if (!connection_->connect(libraryName_.c_str(), serviceName, binding_)) {
    closeConnection(connection_);
    connection_ = nullptr;
    return -1;
  }
  return connection_->getServiceId();
}

// Starts no negotiation itself; it reports whether the binding has been negotiated.
bool LoaderHost::negotiateService() { return connection_ && binding_ && binding_->isNegotiated(); }

// Sends one request and waits for its response, which the caller then owns. Returns null when no
// service is open, the transport is missing, the name has no send row or the send fails (sequence
// 0).
std::unique_ptr<STPReceivedMessage> LoaderHost::requestReply(const FlashRequest &request) {
  if (!connection_ || !binding_) return nullptr;
  STPTransport *transport = binding_->getTransport();
  STPMessageSpec *row = binding_->findSendRow(request.name().c_str());
  if (!transport || !row || row->id < 0) return nullptr;
  STPMessage *m = transport->newRequest(binding_->getLocalRN(), binding_->getRemoteRN(), STP_TYPE_ASCII, row->id,
                                        STP_FLAG_REPLY_WANTED);
  request.write(*m);
  STPTransportError error = {"", STP_ERROR_NONE};
  const uint32_t sequence = transport->sendMessage(m, nullptr, &error);
  // The request is deleted here whether or not it was sent, so it must not be used after this.
  delete m;
  if (sequence == 0) return nullptr;
  return std::unique_ptr<STPReceivedMessage>(transport->awaitResponse(sequence, nullptr, nullptr, &error));
}

void LoaderHost::driveIdle() {
  if (connection_ && connection_->getDriveIdle()) connection_->getDriveIdle()(connection_->getServiceId());
}

// May be called repeatedly: closing a null connection does nothing. The binding is kept.
void LoaderHost::shutdown() {
  closeConnection(connection_);
  connection_ = nullptr;
}

// The loader side leaves the library loaded. This host lets go of the open
// that connect made once the connection is gone, as ModuleLoader closes its
// own, so that the next load in the same process starts from a fresh module.
void LoaderHost::closeConnection(SharedObjectConnection *connection) {
  if (!connection) return;
  // Read before the delete, because the connection that holds the handle is gone afterwards.
  void *handle = connection->getLibraryHandle();
  delete connection;
  if (handle) (void)qvr_close_shared_library(handle);
}

}  // namespace sim
