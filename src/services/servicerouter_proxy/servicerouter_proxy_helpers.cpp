// Service-router proxy helpers: resolvers, the forwarding log, keys and
// replies, listeners, the service-connection retry handler and the
// negotiator.
#include "services/servicerouter_proxy/servicerouter_proxy_helpers.h"

#include <climits>
#include <cstring>
#include <utility>

#include "shared/gen_process.h"
#include "shared/gen_string.h"
#include "shared/indgen.h"
#include "shared/qvr_log.h"
#include "services/servicerouter_proxy/service_connection.h"
#include "services/servicerouter_proxy/service_factory.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "shared/genout.h"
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

ServiceConnRetryHandler::ServiceConnRetryHandler(STPSpecClass *connection, int limitMs, ServiceRouter_Proxy *proxy)
    : STPRetryHandler(proxy ? proxy->getRouterTransport() : nullptr, millisecondCode(limitMs)),
      connection_(connection) {}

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

// --- Negotiator ------------------------------------------------------------------------------

Negotiator::Negotiator(ServiceRouter_Proxy *proxy) : proxy_(proxy) {}

Negotiator::~Negotiator() {
  // Also with an empty queue: after a negotiation that could not be sent the
  // negotiator may still be registered, and the notifier must not call it
  // once it is gone.
  if (IdleNotifier *notifier = IdleNotifier::existingGlobal()) notifier->removeIdler(this);
  // Each entry holds the reference the proxy handed over with it.
  for (PtrList<NegotiatorEntry *>::Node *n = queue_.head; n; n = n->next) {
    if (n->value->connection) n->value->connection->release();
    delete n->value;
  }
  queue_.clear();
}

void Negotiator::add(STPSpecClass *connection, int32_t requestingPluginId, ServiceFactory *factory) {
  if (!connection) return;
  if (queue_.isEmpty()) {
    if (IdleNotifier *notifier = IdleNotifier::getGlobal()) notifier->addIdler(this);
  }
  STPTransportError error = {"", STP_ERROR_NONE};
  const bool queued = connection->sendNegotiate(false, nullptr, &error);
  if (!queued || error.code != STP_ERROR_NONE) {
    gen_warning("failed to negotiate - %s\n", error.message ? error.message : "");
    // Nothing will complete this negotiation: the reference goes now.
    connection->release();
    return;
  }
  queue_.append(new NegotiatorEntry{connection, requestingPluginId, factory});
}

void Negotiator::idle(IdleNotifier *) {
  // The walk works on the entries taken out of the queue, so that a factory
  // told about its connection may add new ones (or run a nested idle pass)
  // without disturbing it; the entries still pending go back in front.
  PtrList<NegotiatorEntry *> walk(std::move(queue_));
  queue_.clear();
  PtrList<NegotiatorEntry *> pending;
  while (!walk.isEmpty()) {
    NegotiatorEntry *entry = walk.head->value;
    walk.erase(walk.head);
    STPSpecClass *connection = entry->connection;
    if (connection->isConnectionDown()) {
      if (entry->factory) entry->factory->onConnectionFinished(connection);
      proxy_->removeIncomingConnection(connection);
      connection->release();
      proxy_->hadProvidedConnection_ = true;
      delete entry;
    } else if (connection->isNegotiated()) {
      ServiceConnection *record = proxy_->takeIncomingConnection(connection);
      if (entry->factory) entry->factory->onConnectionFinished(connection);
      if (record) {
        // A connection that went down meanwhile is not established: its
        // record goes, and it is not counted.
        if (connection->isConnectionDown()) {
          delete record;
        } else {
          proxy_->addEstablishedConnection(record);
          ++proxy_->providedConnectionCount_;
        }
      }
      connection->release();
      proxy_->hadProvidedConnection_ = true;
      delete entry;
    } else {
      pending.append(entry);
    }
  }
  // Entries added during the walk stay behind the ones that were waiting.
  pending.splice(nullptr, &queue_);
  queue_ = std::move(pending);
  if (queue_.isEmpty()) {
    if (IdleNotifier *notifier = IdleNotifier::existingGlobal()) notifier->removeIdler(this);
  }
}

// --- Start-up hooks ----------------------------------------------------------------------------

void srDebugHookLaunched() {}

void srDebugHookStartup() {}
