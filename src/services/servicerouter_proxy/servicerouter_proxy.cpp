// Service-router proxy: construction and destruction, the global pointer,
// start-up, finding and connecting the router, the handshake, the common
// wait for router answers, shutdown, and the PluginId event.
#include "services/servicerouter_proxy/servicerouter_proxy.h"

#include <cstring>

#include "services/servicerouter_proxy/direct_connect.h"
#include "services/servicerouter_proxy/service_connection.h"
#include "services/servicerouter_proxy/service_factory.h"
#include "services/servicerouter_proxy/servicerouter_file.h"
#include "services/servicerouter_proxy/servicerouter_proxy_helpers.h"
#include "shared/gen_format.h"
#include "shared/gen_progdir.h"
#include "shared/gen_string.h"
#include "shared/gen_switch.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/scoped_restore.h"
#include "shared/libcxxutil/ut_command.h"
#include "shared/libcxxutil/ut_spawn.h"
#include "shared/libcxxutil/ut_time.h"
#include "shared/libcxxutil/ut_wait_child.h"
#include "shared/stp_transport/stp_conversation.h"
#include "shared/stp_transport/stp_log.h"
#include "shared/stp_transport/stp_socket_listener.h"
#include "shared/stp_transport/stp_transport.h"

// On: environment variables set before the router connection exists are
// held back and sent with the handshake. Declared here so that it is known
// to the switch sources (environment, switch file, command line) from load
// on.
GSWITCH(DelaySvcRouterEnvVarPassing, 1);

ServiceRouter_Proxy *ServiceRouter_Proxy::global_ = nullptr;
int32_t ServiceRouter_Proxy::requestCounter_ = 0;
bool ServiceRouter_Proxy::reportAbnormalShutdown_ = false;

namespace {

// Every connection the proxy makes goes to the local host.
constexpr const char *kLoopback = "127.0.0.1";
// The router connection's buffers.
constexpr int32_t kRouterBufferSize = 0x8000;
// The proxy's own RNs on the router connection.
constexpr int32_t kProxyLocalRN = 2;
constexpr int32_t kProxyRemoteRN = 1;
// One service pass of a wait without a retry handler.
constexpr int kServicePassMs = 10000;
// How long the destructor waits for each child when asked to wait.
constexpr int kChildWaitMs = 30000;

// Nothing in the process's life destroys the global proxy; it goes with the
// static destructors, when a host unloads the module (or the process ends),
// so that an unloaded module leaves no memory behind. Once gen_exit has
// begun, freeing does nothing: the proxy is then left where it is.
struct GlobalProxyRelease {
  ~GlobalProxyRelease() {
    ServiceRouter_Proxy *proxy = ServiceRouter_Proxy::getGlobal();
    if (proxy && !gen_exit_in_progress) proxy->release();
  }
};
GlobalProxyRelease g_globalProxyRelease;

// The zone file's locks while connectOrLaunch holds them.
class ZoneLock {
 public:
  ZoneLock() { std::memset(&locks_, 0, sizeof locks_); }
  ~ZoneLock() { release(); }
  ZoneLock(const ZoneLock &) = delete;
  ZoneLock &operator=(const ZoneLock &) = delete;

  bool take(const char *zone, const char *name, const char *dir) {
    std::memset(&locks_, 0, sizeof locks_);
    held_ = lockServiceRouterFiles(&locks_, zone, name, dir);
    // A failed take may still have recorded one of the two locks.
    if (!held_) (void)unlockServiceRouterFiles(&locks_);
    return held_;
  }
  void release() {
    if (held_) (void)unlockServiceRouterFiles(&locks_);
    held_ = false;
  }

 private:
  ServiceRouterFileLocks locks_;
  bool held_ = false;
};

}  // namespace

// ----- Life cycle ---------------------------------------------------------------

ServiceRouter_Proxy::ServiceRouter_Proxy() {
  negotiator_ = new Negotiator(this);
  resolvers_.prepend(new NameValueResolver("cwd", gen_getcwd(), true));
}

ServiceRouter_Proxy::~ServiceRouter_Proxy() {
  destroying_ = true;
  if (log_) {
    log_->logStart(this);
    log_->append("Destroying ServiceRouter_Proxy.\n");
    log_->logEnd(this);
  }

  freeDebugStrings();
  gen_free(startupDebugger_);
  gen_free(startupDebuggerOptions_);
  gen_free(routerDir_);
  startupDebugger_ = startupDebuggerOptions_ = routerDir_ = nullptr;
  rnFactories_.clear();
  delete negotiator_;
  negotiator_ = nullptr;

  // The records go before the log: a connection that was given the proxy's
  // log must not keep it once the log is destroyed below.
  endConnectionRecords();

  gen_free(routerLogPath_);
  gen_free(routerInternalLogPath_);
  routerLogPath_ = routerInternalLogPath_ = nullptr;
  // The router connection may hold the log too.
  if (log_ && (sendLog == log_ || receiveLog == log_)) STPSpecClass::setLog(nullptr);
  delete log_;
  log_ = nullptr;
  if (logFile_) std::fclose(logFile_);
  logFile_ = nullptr;
  for (auto &entry : valueCache_) gen_free(entry.second);
  valueCache_.clear();
  delete routerListener_;
  routerListener_ = nullptr;

  if (transport) {
    STPTransportError closeError = {"", STP_ERROR_NONE};
    transport->close(&closeError);
    // The spec class's destructor releases the reference.
  }

  for (auto *node = resolvers_.head; node; node = node->next) delete node->value;
  resolvers_.clear();
  connectionDiedListeners_.clear();
  shutdownListeners_.clear();
  for (auto *node = connectionReplies_.head; node; node = node->next) {
    QueuedConnectionReply *reply = node->value;
    gen_free(reply->serviceName);
    gen_free(reply->shared_object_name);
    gen_free(reply->error_msg);
    delete reply;
  }
  connectionReplies_.clear();
  for (auto &entry : pluginConnectedReplies_) gen_free(entry.second.errors);
  pluginConnectedReplies_.clear();
  for (auto &entry : valueReplies_) gen_free(entry.second);
  valueReplies_.clear();
  for (auto &entry : pluginIdReplies_) delete entry.second;
  pluginIdReplies_.clear();

  // Children: without waitForChildren the waits take no time and a child
  // still running keeps running (plugins are started with kill-on-destroy
  // off); with it, one that has not ended after 30 s is reported and ended.
  const int timeoutMs = waitForChildren_ ? kChildWaitMs : 0;
  for (auto *node = launchedPlugins_.head; node; node = node->next) {
    UTCommand *command = node->value;
    const int32_t handle = command->getChildPid(false);
    RcString name("plugin");
    auto found = pluginNames_.find(handle);
    if (found != pluginNames_.end()) {
      name.append(" ");
      name.append(found->second.c_str());
      pluginNames_.erase(found);
    }
    (void)ut_wait_for_child(handle, name.c_str(), timeoutMs, waitForChildren_, waitForChildren_, nullptr);
    delete command;
  }
  launchedPlugins_.clear();
  if (routerProcess_) {
    (void)ut_wait_for_child(routerProcess_->getChildPid(false), "svc_router", timeoutMs, waitForChildren_,
                            waitForChildren_, &ServiceRouter_Proxy::reportRouterStillAlive);
    delete routerProcess_;
    routerProcess_ = nullptr;
  }

  gen_free(zone_);
  gen_free(startupName_);
  gen_free(routerHost_);
  zone_ = startupName_ = routerHost_ = nullptr;
  spareRNs_.clear();
  // The factories are not the proxy's; only the list nodes are.
  pendingFactories_.clear();
  factoriesAwaitingRN_.clear();

  if (global_ == this) global_ = nullptr;
  if (!cleanShutdown_ && reportAbnormalShutdown_) {
    const char *program = gen_getprogname();
    gen_fprintf(stderr, "%s: Abnormal servicerouter proxy shutdown.\n", program ? program : "");
  }
}

void ServiceRouter_Proxy::freeDebugStrings() {
  gen_free(debugPluginName_);
  gen_free(debugger_);
  gen_free(debuggerOptions_);
  debugPluginName_ = debugger_ = debuggerOptions_ = nullptr;
  for (int32_t i = 0; debugFormat_ && i < debugFormatCount_; ++i) gen_free(debugFormat_[i]);
  gen_free(debugFormat_);
  debugFormat_ = nullptr;
  debugFormatCount_ = 0;
}

void ServiceRouter_Proxy::endConnectionRecords() {
  for (PtrList<ServiceConnection *> *list : {&incomingConnections_, &connections_}) {
    while (auto *node = list->head) {
      ServiceConnection *record = node->value;
      list->erase(node);
      if (STPSpecClass *connection = record->getSpecClass()) {
        connection->setConnectionDown();
        // A client binding may outlive the record; the proxy's log goes
        // with the proxy.
        if (log_ && (connection->getSendLog() == log_ || connection->getReceiveLog() == log_))
          connection->setLog(nullptr);
      }
      // So may the direct listener, which other references can keep.
      if (DirectConnect_STPSocketListener *listener = record->getDirectListener())
        if (listener->getLog() == log_) listener->setLog(nullptr);
      delete record;
    }
  }
}

void ServiceRouter_Proxy::giveLogToConnections(STPLog *log) {
  // A direct connection's listener writes its outcome to the log it was
  // given: it follows too, so that nothing keeps the log being replaced.
  for (PtrList<ServiceConnection *> *list : {&incomingConnections_, &connections_}) {
    for (auto *node = list->head; node; node = node->next) {
      if (STPSpecClass *connection = node->value->getSpecClass()) connection->setLog(log);
      if (DirectConnect_STPSocketListener *listener = node->value->getDirectListener()) listener->setLog(log);
    }
  }
}

ServiceRouter_Proxy *ServiceRouter_Proxy::createGlobal() {
  if (!global_) global_ = new ServiceRouter_Proxy();
  return global_;
}

// ----- Process-wide operations --------------------------------------------------

bool ServiceRouter_Proxy::startupGlobal(bool persistent, int *argc, char **argv, const char *name,
                                        bool privateRouter, RetryHandler *rt, bool autoConnect, bool allowLaunch) {
  ServiceRouter_Proxy *proxy = createGlobal();
  if (proxy->startupCalled_) return true;
  proxy->startupCalled_ = true;
  proxy->persistent_ = persistent;
  proxy->privateRouter_ = privateRouter;
  proxy->autoConnect_ = autoConnect;
  proxy->allowLaunch_ = allowLaunch;

  proxy->parseOptions(argc, argv);
  if (proxy->launchedByRouter_) srDebugHookLaunched();
  srDebugHookStartup();

  if (STPLog *log = proxy->log_) {
    log->logStart(proxy);
    log->append("Created global ServiceRouter_Proxy.\n");
    log->logEnd(proxy);
  }
  proxy->attachStartupDebugger();
  gen_free(proxy->startupName_);
  proxy->startupName_ = gen_strdup(name);

  if (ServiceFactoryList::count() > 0 || proxy->launchedByRouter_) proxy->autoConnect_ = true;
  // The proxy may go while connecting (a handler can shut it down).
  proxy->addRef();
  const bool result = proxy->autoConnect_ ? proxy->connectOrLaunch(rt) : true;
  proxy->startupDone_ = true;
  proxy->release();
  return result;
}

void ServiceRouter_Proxy::shutdownGlobal(bool waitForChildren) {
  ServiceRouter_Proxy *proxy = global_;
  if (!proxy) return;
  proxy->shutdown(nullptr);
  proxy->setWaitForChildren(waitForChildren);
  global_ = nullptr;
  proxy->release();
}

// ----- Finding and connecting the router ----------------------------------------

bool ServiceRouter_Proxy::connectOrLaunch(RetryHandler *rt) {
  if (connectGuard_) return false;
  ScopedRestore guard(&connectGuard_);

  if (launchedByRouter_ && (newRouter_ || privateRouter_))
    gen_warning("Incompatible options specified, defaulting to connecting to launching ServiceRouter.\n");
  if (!allowLaunch_ && (newRouter_ || privateRouter_)) return false;

  ZoneLock lock;
  bool joinedExisting = false;
  if (launchedByRouter_) {
    // A host given with the options is only the known location; the
    // launching router is always reached on the local host.
    if (!connectToHost(kLoopback, routerPort_, 0)) {
      gen_error("Unable to connect to ServiceRouter who launched us.\n");
      return false;
    }
  } else {
    if (newRouter_) removeServiceRouterFiles(zone_, startupName_, routerDir_);
    if (privateRouter_) {
      if (!launchRouter(rt, true)) {
        gen_warning("Unable to launch private service router.\n");
        return false;
      }
    } else if (routerPort_ != 0) {
      if (!connectToHost(kLoopback, routerPort_, 0)) {
        gen_warning("Unable to connect to service router on 127.0.0.1 port %d.\n", routerPort_);
        return false;
      }
    } else {
      if (!lock.take(zone_, startupName_, routerDir_)) {
        gen_error("Unable to lock service router file.\n");
        return false;
      }
      const int32_t port = readServiceRouterPort(zone_, startupName_, routerDir_);
      if (port == 0) {
        if (!allowLaunch_) return false;
        const bool launched = launchRouter(rt, false);
        lock.release();
        if (!launched) {
          gen_warning("Unable to launch service router.\n");
          return false;
        }
      } else if (connectToHost(kLoopback, port, 0)) {
        joinedExisting = true;
      } else {
        if (!allowLaunch_) return false;
        if (!launchRouter(rt, false)) {
          lock.release();
          gen_warning("Unable to connect to a running or launch a new servicerouter.\n");
          return false;
        }
      }
    }
  }

  const bool initialized = initializeWithRouter(persistent_, rt);
  lock.release();
  if (initialized) return true;

  if (joinedExisting && allowLaunch_) {
    gen_warning("Unable to connect to existing service router, attempting to start our own...\n");
    if (!lock.take(zone_, startupName_, routerDir_)) {
      gen_error("Unable to lock service router file.\n");
      return false;
    }
    removeServiceRouterFiles(zone_, startupName_, routerDir_);
    const bool launched = launchRouter(rt, false);
    lock.release();
    if (!launched) {
      gen_warning("Unable to launch new servicerouter.\n");
      return false;
    }
    if (!initializeWithRouter(persistent_, rt)) {
      gen_warning("Failed to initialize new service router.\n");
      return false;
    }
    return true;
  }
  gen_warning("Unable to initialize service router.\n");
  return false;
}

bool ServiceRouter_Proxy::ensureConnected(RetryHandler *rt) { return connected_ || connectOrLaunch(rt); }

bool ServiceRouter_Proxy::connectToHost(const char *host, int32_t port, uint32_t loggingId) {
  auto *routerTransport = new STPTransport(kRouterBufferSize);
  delete routerListener_;
  routerListener_ = new STPSocketListener(routerTransport);
  STPTransportError error = {"", STP_ERROR_NONE};
  routerTransport->connect(host, port, &error);
  if (error.code != STP_ERROR_NONE) {
    delete routerListener_;
    routerListener_ = nullptr;
    routerTransport->release();
    return false;
  }
  setTransport(routerTransport, kProxyLocalRN, kProxyRemoteRN, loggingId);
  // The spec class and the listener hold their own references now.
  routerTransport->release();
  return true;
}

bool ServiceRouter_Proxy::launchRouter(RetryHandler *, bool) {
  gen_error("A non-IDE application attempts to launch svc_router");
  return false;
}

bool ServiceRouter_Proxy::connectToRouter(bool persistent, const char *host, int32_t port, RetryHandler *rt) {
  persistent_ = persistent;
  if (!connectToHost(host, port, 0)) {
    gen_warning("Unable to connect to specified service router.\n");
    return false;
  }
  if (!initializeWithRouter(persistent, rt)) {
    gen_warning("Unable to initialize service router.\n");
    return false;
  }
  return true;
}

bool ServiceRouter_Proxy::attachRouterTransport(bool persistent, STPTransport *routerTransport, RetryHandler *rt) {
  persistent_ = persistent;
  setTransport(routerTransport, kProxyLocalRN, kProxyRemoteRN, 0);
  delete routerListener_;
  routerListener_ = routerTransport ? new STPSocketListener(routerTransport) : nullptr;
  if (!initializeWithRouter(persistent, rt)) {
    gen_warning("Warning: Unable to initialize service router.\n");
    return false;
  }
  return true;
}

bool ServiceRouter_Proxy::startupMe(bool persistent, RetryHandler *rt) {
  if (connected_) {
    gen_error("Instance of ServiceRouter_Proxy already started when startupMe called.\n");
    return false;
  }
  persistent_ = persistent;
  if (!launchRouter(rt, true)) {
    gen_warning("Unable to launch service router.\n");
    return false;
  }
  if (!initializeWithRouter(persistent, rt)) {
    gen_warning("Unable to initialize service router.\n");
    return false;
  }
  return true;
}

// ----- The handshake ------------------------------------------------------------

bool ServiceRouter_Proxy::initializeWithRouter(bool persistent, RetryHandler *rt) {
  STPTransportError error = {"", STP_ERROR_NONE};
  if (log_) STPSpecClass::setLog(log_);

  negotiate(rt, &error);
  if (error.code != STP_ERROR_NONE || !isNegotiated()) {
    gen_warning("Negotiation with ServiceRouter failed during initialization: %s.\n",
                error.message && *error.message ? error.message : "not negotiated");
    return false;
  }
  connected_ = true;

  if (!waitForPluginId(rt)) return false;

  if (GSwitch_IsOn(&gsw_DelaySvcRouterEnvVarPassing)) {
    for (const auto &entry : pendingEnvironment_)
      SetEnvironmentVariable(entry.first.c_str(), entry.second.c_str(), false, rt, nullptr);
  }

  if (hasClientStartCookie_) {
    sendStartPluginEvent(clientStartCookie_, true, "", false, rt, &error);
    if (error.code != STP_ERROR_NONE) {
      gen_error("Unable to give the ServiceRouter the client start cookie.\n");
      return false;
    }
  }

  // A plugin the router launched without a cookie already runs where the
  // router put it.
  if (!launchedByRouter_ || hasClientStartCookie_) {
    sendSetWorkingDir(gen_getcwd(), false, nullptr, &error);
    if (error.code != STP_ERROR_NONE) {
      gen_error("Unable to send our working directory to the ServiceRouter.\n");
      return false;
    }
  }

  const PtrList<ServiceFactory *> *registered = ServiceFactoryList::head();
  const int32_t count = pendingFactories_.count + (registered ? registered->count : 0);
  if (count > 0) {
    StringArray names;
    names.init();
    names.data = static_cast<char **>(gen_calloc(static_cast<uint64_t>(count), sizeof(char *)));
    if (!names.data) {
      gen_error("Failed to send list of available services.\n");
      return false;
    }
    for (auto *node = registered ? registered->head : nullptr; node; node = node->next) {
      names.data[names.count++] = const_cast<char *>(node->value->getName());
      factoriesAwaitingRN_.append(node->value);
    }
    while (auto *node = pendingFactories_.head) {
      ServiceFactory *factory = node->value;
      pendingFactories_.erase(node);
      names.data[names.count++] = const_cast<char *>(factory->getName());
      factoriesAwaitingRN_.append(factory);
    }
    sendRegisterServiceList(names, false, rt, &error);
    gen_free(names.data);
    if (error.code != STP_ERROR_NONE) {
      gen_error("Failed to send list of available services.\n");
      return false;
    }
  }

  if (debugPluginName_ || debugger_ || debuggerOptions_ || debugFormatCount_ != 0) {
    StringArray format;
    format.count = debugFormatCount_;
    format.data = debugFormat_;
    sendDebugPlugin(debugPluginName_, !stopDebug_, debugger_, debuggerOptions_, format, false, nullptr, nullptr);
  }

  if (!persistent) return setPersistent(false, rt, &error);
  return true;
}

// ----- Waiting for the router -----------------------------------------------------

bool ServiceRouter_Proxy::waitForRouter(RetryHandler *rt, RouterWait &wait) {
  addRef();
  bool arrived = false;
  {
    MessageDepthGuard depth(true);
    STP_RetryCondition condition(this);
    RetryHandler *handler = rt ? rt : getRetryHandler();
    // The spec class's own handler has no time limit unless the program gave
    // it one. A router that never answers must not hold the process for
    // ever, so without a limit the wait services the router transport in
    // passes bounded by the time left, and gives up after the transport's
    // own limit for unanswered waits.
    const bool bounded = !rt && (!handler || handler->getTimeLimit() < 0);
    const int64_t started = ut_tick_ms();
    if (handler) {
      handler->start();
      (void)handler->installCondition(&condition);
    }
    for (;;) {
      if (bounded) {
        const int32_t left = STPTransport::kUnansweredWaitMs - ut_tick_diff(ut_tick_ms(), started);
        if (left <= 0) {
          gen_warning("ServiceRouter_Proxy: no %s from the service router within %d ms; giving up the wait.\n",
                      wait.awaited(), STPTransport::kUnansweredWaitMs);
          break;
        }
        if (transport) {
          STPTransport *t = transport;
          t->addRef();
          STPTransportError error = {"", STP_ERROR_NONE};
          t->serviceOnce(left < kServicePassMs ? left : kServicePassMs, &error);
          t->release();
        }
      } else {
        handler->wait();
      }
      if (wait.arrived()) {
        arrived = true;
        break;
      }
      if (!transport || transport->isDead() || isConnectionDown() || wait.giveUp()) break;
      if (!bounded && !handler->retryOp()) break;
    }
    if (handler) {
      (void)handler->uninstallCondition(&condition);
      handler->finish();
    }
  }
  release();
  return arrived;
}

bool ServiceRouter_Proxy::waitForPluginId(RetryHandler *rt) {
  if (pluginId_ != -1) return true;
  struct Wait final : RouterWait {
    explicit Wait(ServiceRouter_Proxy &p) : proxy(p) {}
    bool arrived() override { return proxy.pluginId_ != -1; }
    const char *awaited() override { return "plugin id"; }
    ServiceRouter_Proxy &proxy;
  } wait(*this);
  (void)waitForRouter(rt, wait);
  return pluginId_ != -1;
}

void ServiceRouter_Proxy::PluginId(int32_t plugin_id) {
  pluginId_ = plugin_id;
  // Conversation ids of this process carry its plugin id.
  STPTransport::setConversationOwner(static_cast<uint16_t>(static_cast<uint32_t>(plugin_id) & 0xFFFFu));
}

// ----- Shutdown -------------------------------------------------------------------

void ServiceRouter_Proxy::notifyShutdown() {
  for (auto *node = shutdownListeners_.head; node; node = node->next) node->value->proxyShuttingDown(this);
  shutdownListeners_.clear();
  cleanShutdown_ = true;
}

void ServiceRouter_Proxy::shutdown(RetryHandler *rt) {
  notifyShutdown();
  // A proxy that never reached the router has nobody to tell.
  if (connected_ && isConnectionOk()) sendRequestServiceRouterDisconnect(true, rt, nullptr);
}

bool ServiceRouter_Proxy::shutdownRouter(const char *message) {
  if (!ensureConnected(nullptr)) return false;
  ShutdownNow(message, true, nullptr, nullptr);
  return true;
}

// ----- State queries and small setters --------------------------------------------

bool ServiceRouter_Proxy::isConnectionOk() const {
  if (!connected_) return true;
  return !(!transport || transport->isDead() || isConnectionDown());
}

bool ServiceRouter_Proxy::hasLiveTransport() const { return transport && !transport->isDead(); }

STPTransport *ServiceRouter_Proxy::getRouterTransport() { return ensureConnected(nullptr) ? transport : nullptr; }

bool ServiceRouter_Proxy::setPersistent(bool persistent, RetryHandler *rt, STPTransportError *error) {
  persistent_ = persistent;
  if (!connected_) return true;
  STPTransportError local = {"", STP_ERROR_NONE};
  if (!error) error = &local;
  sendPersistentService(persistent, false, rt, error);
  return error->code == STP_ERROR_NONE;
}

void ServiceRouter_Proxy::setLog(STPLog *log) {
  STPLog *previous = log_;
  if (log == previous) return;
  log_ = log;
  giveLogToConnections(log);
  if (previous && (sendLog == previous || receiveLog == previous)) STPSpecClass::setLog(log);
  delete previous;
}

// ----- Services of this process ---------------------------------------------------

bool ServiceRouter_Proxy::registerFactory(ServiceFactory *factory, RetryHandler *rt) {
  autoConnect_ = true;
  if (!connected_) {
    // The handshake announces it.
    pendingFactories_.append(factory);
    return startupDone_ ? connectOrLaunch(rt) : true;
  }
  char *name = const_cast<char *>(factory->getName());
  StringArray names;
  names.count = 1;
  names.data = &name;
  STPTransportError error = {"", STP_ERROR_NONE};
  sendRegisterServiceList(names, false, rt, &error);
  if (error.code != STP_ERROR_NONE) return false;
  factoriesAwaitingRN_.append(factory);
  return true;
}

// ----- The router's location and its plugins ---------------------------------------

bool ServiceRouter_Proxy::getRouterLocation(const char **host, int32_t *port, RetryHandler *rt) {
  if (!routerHost_) {
    // While the proxy is being destroyed its router connection is gone:
    // only a location learnt earlier can be given.
    if (destroying_ || !ensureConnected(nullptr)) return false;
    RequestLocation(false, nullptr, nullptr);
    struct Wait final : RouterWait {
      explicit Wait(ServiceRouter_Proxy &p) : proxy(p) {}
      bool arrived() override { return proxy.routerHost_ != nullptr; }
      const char *awaited() override { return "location"; }
      ServiceRouter_Proxy &proxy;
    } wait(*this);
    if (!waitForRouter(rt, wait)) return false;
  }
  if (host) *host = routerHost_;
  if (port) *port = routerPort_;
  return true;
}

bool ServiceRouter_Proxy::getConnectedPluginInfo(RetryHandler *rt, ConnectedPluginInfoList *list) {
  if (!list) return false;
  STPTransportError error = {"", STP_ERROR_NONE};
  GetConnectedPluginInfo(list, rt, &error);
  return error.code == STP_ERROR_NONE;
}

void ServiceRouter_Proxy::reportRouterStillAlive(int32_t processHandle, const char *name) {
  ServiceRouter_Proxy *proxy = global_;
  if (!proxy || !name || !std::strstr(name, "svc_router")) return;
  // A wait of no time answers 0 while the process still runs.
  if (ut_wait_any(nullptr, 0, 0, &processHandle, 1) != 0) {
    gen_fprintf(stderr, "svc_router apparently still exists, but we cannot find its PID.\n");
    return;
  }
  const char *cachedHost = nullptr;
  int32_t port = 0;
  if (!proxy->getRouterLocation(&cachedHost, &port, nullptr)) return;
  // The location belongs to the global proxy, which may be on its way out.
  char *host = gen_strdup(cachedHost);

  auto *second = new ServiceRouter_Proxy();
  bool connected = second->connectToRouter(true, host, port, nullptr);
  if (!connected) {
    gen_fprintf(stderr, "Unable to connect to sr_host %s, trying again with 127.0.0.1.\n", host ? host : "");
    connected = second->connectToRouter(true, kLoopback, port, nullptr);
    if (!connected) gen_fprintf(stderr, "Unable to connect to svc_router which is apparently still alive.\n");
  }
  if (connected && second->isConnectionOk()) {
    ConnectedPluginInfoList plugins;
    if (!second->getConnectedPluginInfo(nullptr, &plugins)) {
      gen_fprintf(stderr, "Unable to get connected plugin info from svc_router.\n");
    } else if (plugins.count == 0) {
      gen_fprintf(stderr, "Timed out waiting for svc_router to disconnect, but found no plugins still connected.\n");
    } else {
      gen_fprintf(stderr, "Plugins still connected to svc_router:\n");
      for (int32_t i = 0; i < plugins.count; ++i) {
        const ConnectedPluginInfo &plugin = plugins.data[i];
        gen_fprintf(stderr, "\tPlugin: %s (PID=%d), Persistent: %d, Plugin ID: %d\n",
                    plugin._exec ? plugin._exec : "", plugin._pid, plugin._persistent ? 1 : 0, plugin._pluginID);
      }
      gen_fprintf(stderr, "I am plugin ID: %d\n", second->getPluginId());
    }
  }
  gen_free(host);
  // The second proxy said goodbye on its own behalf only.
  second->cleanShutdown_ = true;
  second->release();
}
