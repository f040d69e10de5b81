// Service-router proxy helpers: the small classes and records the proxy
// uses for its bookkeeping and its extension points.
//
//   NameValueResolver        a named value this plugin publishes to others
//   ForwardingSTPLog         a log whose records go to the router as
//                            LogMessageEvent
//   PluginNameKey            (plugin id, name): the key of published values
//   PluginIdReply            the stored answer of PluginIdForServiceReplyEvent
//   ConnectionDiedListener   told when a connection dies
//   SRProxyShutdownListener  told when the proxy shuts down
//   ServiceConnRetryHandler  the retry handler of a wait on a service
//                            connection: it gives up once that connection is
//                            down
//   Negotiator               the idler that completes the negotiation of
//                            connections the router asked this process to
//                            accept
//
// and the two start-up hooks, places for a debugger's breakpoint.
#pragma once

#include <cstdint>

#include "shared/libcxxutil/ptrlist.h"
#include "shared/libcxxutil/rcstring.h"
#include "shared/libcxxutil/ut_idle.h"
#include "shared/stp_transport/stp_log.h"
#include "shared/stp_transport/stp_retryhandler.h"

class IdleNotifier;
class ServiceFactory;
class ServiceRouter_Proxy;
class STPSpecClass;
class STPTransport;

// A named value this plugin publishes: with the published flag set, the
// proxy sends the name and the value with every service connection it
// requests. Subclasses may match names their own way; resolve asks through
// matches.
class NameValueResolver {
 public:
  // Copies name and value (either may be null).
  NameValueResolver(const char *name, const char *value, bool published);
  NameValueResolver(const NameValueResolver &) = delete;
  NameValueResolver &operator=(const NameValueResolver &) = delete;

  // Virtual operations, in the system's slot order.
  virtual ~NameValueResolver();
  virtual const char *name();
  // Both names present and equal byte for byte.
  virtual bool matches(const char *name);
  // The value when matches(name) answers true, else null.
  virtual const char *resolve(const char *name);

  bool isPublished() const { return published_; }

 private:
  bool published_;
  char *name_;   // owned
  char *value_;  // owned
};

// A log that forwards every finished record to the service router as a
// LogMessageEvent on the proxy's connection. A record begins with the local
// time, the program name and process id, and the originating connection's
// group name and RNs.
//
// Sending the event may itself write records (the SEND line of the message
// on this very log when the router connection logs to it): those are
// dropped, so that forwarding never feeds itself, and the forwarded text is
// a copy, since the log's buffer is reused by any record begun meanwhile.
class ForwardingSTPLog : public STPLog {
 public:
  // The proxy is not counted; it outlives its log.
  explicit ForwardingSTPLog(ServiceRouter_Proxy *proxy);
  ~ForwardingSTPLog() override;

  // "<time>: <program>(<pid>): <group>(<local RN>,<remote RN>): ". Without
  // an originator (no caller does that) the part after the process id is
  // left out.
  void writePrefix(const STPLogOriginator *originator) override;
  // Queues the record as a LogMessageEvent (not waiting, failures not
  // reported); a record made while one is being forwarded is dropped.
  void writeRecord(const char *text) override;

  ServiceRouter_Proxy *getProxy() const { return proxy_; }
  // A record is being sent now.
  bool isForwarding() const { return forwarding_; }

 private:
  ServiceRouter_Proxy *proxy_;
  bool forwarding_ = false;
};

// The key of a value another plugin published: ordered by plugin id, then by
// name (strcmp; a null name reads as "").
struct PluginNameKey {
  PluginNameKey(int32_t pluginId, const RcString &name) : pluginId(pluginId), name(name) {}

  bool operator<(const PluginNameKey &other) const;
  bool operator==(const PluginNameKey &other) const;

  int32_t pluginId;
  RcString name;  // shares the text it was built from
};

// The answer of a PluginIdForServiceReplyEvent, filed under its cookie until
// the waiting request takes it.
struct PluginIdReply {
  // Copies the service name (may be null).
  PluginIdReply(const char *serviceName, int32_t pluginId, bool found);
  ~PluginIdReply();
  PluginIdReply(const PluginIdReply &) = delete;
  PluginIdReply &operator=(const PluginIdReply &) = delete;

  char *serviceName;  // owned
  int32_t pluginId;
  bool found;
};

// Told by the proxy about every connection that dies. A listener may watch
// one connection of its own (counted reference); when that one dies,
// removeAfterNotify decides whether the proxy takes the listener off its
// list. The proxy never deletes a listener.
class ConnectionDiedListener {
 public:
  ConnectionDiedListener();
  // Takes a reference on the connection unless it is null.
  explicit ConnectionDiedListener(STPSpecClass *connection);
  ConnectionDiedListener(const ConnectionDiedListener &) = delete;
  ConnectionDiedListener &operator=(const ConnectionDiedListener &) = delete;

  // Virtual operations, in the system's slot order.
  // Releases the connection when present.
  virtual ~ConnectionDiedListener();
  // Any connection of the proxy died; nothing here.
  virtual void connectionDied(STPSpecClass *deadConnection);
  // Asked only when the dead connection is this listener's own; false here.
  virtual bool removeAfterNotify();

  STPSpecClass *getConnection() const { return connection_; }

 private:
  STPSpecClass *connection_;  // counted reference or null
};

// Told once when the proxy shuts down; the proxy then empties its list.
class SRProxyShutdownListener {
 public:
  SRProxyShutdownListener() : data_(nullptr) {}
  // The data is the subclass's, not owned.
  explicit SRProxyShutdownListener(void *data) : data_(data) {}
  SRProxyShutdownListener(const SRProxyShutdownListener &) = delete;
  SRProxyShutdownListener &operator=(const SRProxyShutdownListener &) = delete;

  // Virtual operations, in the system's slot order.
  virtual ~SRProxyShutdownListener();
  virtual void proxyShuttingDown(ServiceRouter_Proxy *proxy) = 0;

  void *getData() const { return data_; }

 protected:
  void *data_;
};

// The retry handler of a wait on a service connection: an STPRetryHandler
// with a time limit of exactly limitMs milliseconds that also gives up as
// soon as the watched connection is down in both directions. Limits of 0 ms
// and below are not used.
class ServiceConnRetryHandler : public STPRetryHandler {
 public:
  // On the proxy's router transport (ServiceRouter_Proxy::getRouterTransport,
  // which connects when the proxy is not connected yet); without one the
  // handler waits by pausing. The connection is not counted.
  ServiceConnRetryHandler(STPSpecClass *connection, int limitMs, ServiceRouter_Proxy *proxy);
  // The same on the given transport.
  ServiceConnRetryHandler(STPSpecClass *connection, int limitMs, STPTransport *transport);
  ~ServiceConnRetryHandler() override;

  // false, with "Connection down" in the trace log under "retryOp", when the
  // connection is down; else STPRetryHandler::retryOp.
  bool retryOp() override;

  STPSpecClass *getConnection() const { return connection_; }

 private:
  STPSpecClass *connection_;
};

// One connection waiting for its negotiation to complete.
struct NegotiatorEntry {
  STPSpecClass *connection;  // the reference the proxy handed over
  int32_t requestingPluginId;
  ServiceFactory *factory;  // the factory that created the service object
};

// Completes, from the event loop, the negotiation of connections that the
// router asked this process to accept. It is registered as an idler of the
// global notifier exactly while its queue holds entries.
class Negotiator final : public Idler {
 public:
  explicit Negotiator(ServiceRouter_Proxy *proxy);
  // Unregisters from the global notifier while entries are queued, and
  // releases the connections the entries still hold.
  ~Negotiator();
  Negotiator(const Negotiator &) = delete;
  Negotiator &operator=(const Negotiator &) = delete;

  // Takes over the caller's reference on the connection, sends its
  // negotiation (queued, not waiting) and queues it. A negotiation that
  // cannot be sent is reported ("failed to negotiate - %s\n"), nothing is
  // queued and the reference is released at once.
  void add(STPSpecClass *connection, int32_t requestingPluginId, ServiceFactory *factory);

  // Moves negotiated connections to the proxy's established ones, drops the
  // ones that went down, and unregisters when nothing is left pending.
  void idle(IdleNotifier *notifier) override;
  bool wantsRestrictedIdle() override { return false; }

  const PtrList<NegotiatorEntry *> &getQueue() const { return queue_; }
  ServiceRouter_Proxy *getProxy() const { return proxy_; }

 private:
  ServiceRouter_Proxy *proxy_;  // not counted
  PtrList<NegotiatorEntry *> queue_;
};

// Start-up hooks: ServiceRouter_Proxy::startupGlobal calls the first when a
// router launched this process, then the second in every case. They do
// nothing; a debugger stops there.
void srDebugHookLaunched();
void srDebugHookStartup();
