// Service-router proxy helpers: resolvers, the forwarding log, keys and
// replies, listeners, the service-connection retry handler and the
// negotiator.
#include "services/servicerouter_proxy/servicerouter_proxy_helpers.h"

#include <climits>
#include <cstring>

#include "shared/gen_process.h"
#include "shared/gen_string.h"
#include "shared/indgen.h"
#include "shared/qvr_log.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "shared/stp_transport/stp_specclass.h"
#include "shared/stp_transport/stp_transport.h"

// --- NameValueResolver -------------------------------------------------------------------

NameValueResolver::NameValueResolver(const char *name, const char *value, bool published)
    : published_(published), name_(gen_strdup(name)), value_(gen_strdup(value)) {}

NameValueResolver::~NameValueResolver() {
  gen_free(name_);
  gen_free(value_);
}

const char *NameValueResolver::name() { return name_; }

bool NameValueResolver::matches(const char *name) {
  return name && name_ && strcmp(name, name_) == 0;
}

const char *NameValueResolver::resolve(const char *name) {
  // Through the virtual slot: a subclass's matching decides what resolves.
  return matches(name) ? value_ : nullptr;
}

// --- ForwardingSTPLog ----------------------------------------------------------------------

namespace {

// The program name, "" before the runtime knows it.
const char *programName() {
  const char *name = gen_getprogname();
  return name ? name : "";
}

}  // namespace

ForwardingSTPLog::ForwardingSTPLog(ServiceRouter_Proxy *proxy) : proxy_(proxy) {}

ForwardingSTPLog::~ForwardingSTPLog() = default;

void ForwardingSTPLog::writePrefix(const STPLogOriginator *originator) {
  char *stamp = STPLog::newTimestamp();
  if (originator) {
    // Every originator of a record is a protocol connection.
    const auto *spec = static_cast<const STPSpecClass *>(originator);
    const char *group = spec->getGroupName();
    appendFormat("%s: %s(%d): %s(%d,%d): ", stamp ? stamp : "", programName(), static_cast<int>(gen_getpid()),
                 group ? group : "", static_cast<int>(spec->getLocalRN()), static_cast<int>(spec->getRemoteRN()));
  } else {
    appendFormat("%s: %s(%d): ", stamp ? stamp : "", programName(), static_cast<int>(gen_getpid()));
  }
  gen_free(stamp);
}

void ForwardingSTPLog::writeRecord(const char *text) {
  // Sending writes records of its own (the message's SEND line, a refusal)
  // to the router connection's log, which may be this one: they are not
  // forwarded, or forwarding would feed itself without end.
  if (forwarding_ || !proxy_ || !text) return;
  // The text is this log's buffer, which the next record begun on it
  // empties: the message carries a copy.
  char *copy = gen_strdup(text);
  if (!copy) return;
  forwarding_ = true;
  // No SEND line for the forwarded message on this log: it would only be
  // dropped, after reporting the unfinished record it found in the buffer.
  const bool ownSendLog = proxy_->getSendLog() == this;
  if (ownSendLog) proxy_->setSendLog(nullptr);
  proxy_->LogMessageEvent(copy, false, nullptr, nullptr);
  if (ownSendLog) proxy_->setSendLog(this);
  forwarding_ = false;
  gen_free(copy);
}

// --- PluginNameKey -----------------------------------------------------------------------

// The names compare by strcmp; a null RcString reads as its empty static
// text, so it equals "".
bool PluginNameKey::operator<(const PluginNameKey &other) const {
  if (pluginId != other.pluginId) return pluginId < other.pluginId;
  return strcmp(name.c_str(), other.name.c_str()) < 0;
}

bool PluginNameKey::operator==(const PluginNameKey &other) const {
  return pluginId == other.pluginId && strcmp(name.c_str(), other.name.c_str()) == 0;
}

// --- PluginIdReply -------------------------------------------------------------------------

PluginIdReply::PluginIdReply(const char *name, int32_t id, bool wasFound)
    : serviceName(gen_strdup(name)), pluginId(id), found(wasFound) {}

PluginIdReply::~PluginIdReply() { gen_free(serviceName); }

// --- Listeners -------------------------------------------------------------------------------

ConnectionDiedListener::ConnectionDiedListener() : connection_(nullptr) {}

ConnectionDiedListener::ConnectionDiedListener(STPSpecClass *connection) : connection_(connection) {
  if (connection_) connection_->addRef();
}

ConnectionDiedListener::~ConnectionDiedListener() {
  if (connection_) connection_->release();
}

void ConnectionDiedListener::connectionDied(STPSpecClass *) {}

bool ConnectionDiedListener::removeAfterNotify() { return false; }

SRProxyShutdownListener::~SRProxyShutdownListener() = default;

// --- ServiceConnRetryHandler ---------------------------------------------------------------

namespace {

// A limit of ms milliseconds in the retry handler's code form; one the code
// cannot carry becomes the longest it can.
int millisecondCode(int ms) {
  return ms <= INT32_MAX - RetryHandler::kMillisecondCodeBase ? ms + RetryHandler::kMillisecondCodeBase : INT32_MAX;
}

}  // namespace

ServiceConnRetryHandler::ServiceConnRetryHandler(STPSpecClass *connection, int limitMs, STPTransport *transport)
    : STPRetryHandler(transport, millisecondCode(limitMs)), connection_(connection) {}

ServiceConnRetryHandler::~ServiceConnRetryHandler() = default;

bool ServiceConnRetryHandler::retryOp() {
  if (connection_ && connection_->isConnectionDown()) {
    qvr_log_string("retryOp", "bool ServiceConnRetryHandler::retryOp(): Connection down");
    return false;
  }
  return STPRetryHandler::retryOp();
}

// --- Start-up hooks ----------------------------------------------------------------------------

void srDebugHookLaunched() {}

void srDebugHookStartup() {}
