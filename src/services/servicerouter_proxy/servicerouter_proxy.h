// Service-router proxy: a plugin process's single representative towards the
// service router ("svc_router"), the separate process that brokers service
// connections between plugin processes.
//
// The proxy is the plugin end of the ServiceRouter message group: it derives
// from the binding ServiceRouter_plugin_Impl, so it is a reference-counted
// spec class whose connection is the TCP connection to the router (its own
// RNs on it: local 2, remote 1). It finds a router (command-line options, a
// known port, or the router's zone file under its lock), connects, runs the
// handshake, announces the process's service factories, requests and accepts
// service connections, launches plugins and shuts down.
//
// The process's proxy is reached through one process-wide pointer, made on
// first use by the first ServiceFactory constructor or by startupGlobal. In
// this module the proxy is made at load and never connected: nothing the host
// can call leads to the router. Programs that embed the libraries start it
// themselves.
//
// The class spans several files, one concept each:
//   servicerouter_proxy.cpp              life cycle, router connection,
//                                        handshake, wait loop, shutdown,
//                                        PluginId, registerFactory,
//                                        notifyShutdown, getRouterLocation,
//                                        getConnectedPluginInfo (the last
//                                        two for reportRouterStillAlive)
//   servicerouter_proxy_send.cpp         the sixteen send operations
//   servicerouter_proxy_options.cpp      command-line options
//   servicerouter_proxy_events.cpp       the other event handlers
//   servicerouter_proxy_connections.cpp  service connections, bookkeeping
//   servicerouter_proxy_plugins.cpp      plugin launch and debugging
//   servicerouter_proxy_values.cpp       published values, environment
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>

#include "services/servicerouter_proxy/servicerouter_plugin.h"
#include "services/servicerouter_proxy/servicerouter_records.h"
#include "shared/libcxxutil/ptrlist.h"
#include "shared/libcxxutil/rcstring.h"

class ConnectionDiedListener;
class DirectConnect_STPSocketListener;
class Negotiator;
class NameValueResolver;
class RetryHandler;
class SRProxyShutdownListener;
class STPLog;
class STPSocketListener;
class STPTransport;
class ServiceConnection;
class ServiceFactory;
class SharedObjectConnection;
class UTCommand;
struct PluginIdReply;
struct PluginNameKey;
struct STPTransportError;

// One ConnectionReplyEvent as it arrived, waiting for the request with its
// service name and cookie. Strings are owned copies.
struct QueuedConnectionReply {
  char *serviceName = nullptr;
  int32_t localRN = 0;
  bool wasFound = false;
  bool is_shared_object = false;
  bool wasAccepted = false;
  int32_t serviceRN = 0;
  int32_t plugin_id = -1;
  int32_t plugin_pid = 0;
  char *shared_object_name = nullptr;
  int32_t client_cookie = 0;
  char *error_msg = nullptr;
};

// The answer of a PluginConnectedEvent, filed under its cookie.
struct PluginConnectedReply {
  int32_t pluginId = -1;
  char *errors = nullptr;  // owned
};

class ServiceRouter_Proxy : public ServiceRouter_plugin_Impl {
 public:
  // ----- Life cycle -----------------------------------------------------------

  // Plugin id -1, client start cookie -1, launching allowed, everything else
  // zero or empty; the negotiator and the published resolver "cwd" (the
  // current directory). Does not connect.
  ServiceRouter_Proxy();
  // The destructor's steps; the proxy goes through release() like every
  // spec class.
  ~ServiceRouter_Proxy() override;

  // The global proxy, or null while none has been made.
  static ServiceRouter_Proxy *getGlobal() { return global_; }
  // Makes the global proxy unless one exists; answers it.
  static ServiceRouter_Proxy *createGlobal();

  // ----- Process-wide operations ----------------------------------------------

  // Makes the global proxy if needed; on the first call only: takes the
  // proxy's options out of argc/argv, and connects (or launches) when
  // autoConnect is set, a factory is registered, or a connect option was
  // given. A second call answers true and changes nothing.
  static bool startupGlobal(bool persistent, int *argc, char **argv, const char *name, bool privateRouter,
                            RetryHandler *rt, bool autoConnect, bool allowLaunch);
  // shutdown, setWaitForChildren, release of the global proxy; the global
  // pointer becomes null.
  static void shutdownGlobal(bool waitForChildren);
  // The destructor of a proxy that was not shut down reports it on standard
  // error.
  static void setReportAbnormalShutdown(bool report) { reportAbnormalShutdown_ = report; }
  // The time-out callback of the wait for a router process that does not
  // exit: reports what keeps the router alive, on standard error.
  static void reportRouterStillAlive(int32_t processHandle, const char *name);
  // The next value of the process-wide request counter (the first is 1);
  // numbers plugin-id, plugin-launch and plugin-connect requests.
  static int32_t nextRequestCookie() { return ++requestCounter_; }

  // ----- Connection and handshake ---------------------------------------------

  // Launches a router of its own (refused in this module) and runs the
  // handshake.
  bool startupMe(bool persistent, RetryHandler *rt);
  // connectToHost, then the handshake.
  bool connectToRouter(bool persistent, const char *host, int32_t port, RetryHandler *rt);
  // The handshake over a transport that is connected already.
  bool attachRouterTransport(bool persistent, STPTransport *transport, RetryHandler *rt);
  // Finds or launches the router as the options say and runs the handshake.
  // A nested call answers false at once.
  bool connectOrLaunch(RetryHandler *rt);
  // True at once when connected; else connectOrLaunch.
  bool ensureConnected(RetryHandler *rt);
  // A TCP transport to host:port attached as the router connection, with
  // its socket listener. False (and no listener) when the connect fails.
  bool connectToHost(const char *host, int32_t port, uint32_t loggingId);
  // This module never starts a router: reports the refusal, false.
  bool launchRouter(RetryHandler *rt, bool privateRouter);
  // The handshake: negotiation, plugin id, environment, start cookie,
  // working directory, services, debugging request, persistence.
  bool initializeWithRouter(bool persistent, RetryHandler *rt);
  // Waits until the router has told the plugin id.
  bool waitForPluginId(RetryHandler *rt);

  // The common wait for an answer from the router. arrived() is asked after
  // every wait step; giveUp() lets a caller add a reason to stop (the
  // loop also stops on a dead router transport, a connection marked down,
  // or a retry handler that refuses another attempt).
  class RouterWait {
   public:
    virtual ~RouterWait() = default;
    virtual bool arrived() = 0;
    virtual bool giveUp() { return false; }
    // What is awaited, for the warning of a wait without a retry handler
    // that gives up.
    virtual const char *awaited() { return "answer"; }
  };
  // Runs the loop with rt, else the proxy's own handler; whether the answer
  // arrived.
  bool waitForRouter(RetryHandler *rt, RouterWait &wait);
  // The same with a callable answering "arrived".
  template <typename Arrived>
  bool waitForRouterUntil(RetryHandler *rt, Arrived arrived) {
    struct Wait final : RouterWait {
      explicit Wait(Arrived &a) : a_(a) {}
      bool arrived() override { return a_(); }
      Arrived &a_;
    } wait(arrived);
    return waitForRouter(rt, wait);
  }

  // ----- Shutdown -------------------------------------------------------------

  // Tells the shutdown listeners, marks the shutdown clean, and asks the
  // router to disconnect when the router connection is up.
  void shutdown(RetryHandler *rt);
  // Asks the router to shut down; false when it cannot be reached.
  bool shutdownRouter(const char *message);
  void setWaitForChildren(bool wait) { waitForChildren_ = wait; }
  // Calls every shutdown listener once and empties the list.
  void notifyShutdown();

  // ----- State queries and small setters --------------------------------------

  // False once an established router connection has failed; true before.
  bool isConnectionOk() const;
  // A router transport exists and is not dead.
  bool hasLiveTransport() const;
  // The router transport once ensureConnected (no retry handler) succeeds;
  // null otherwise.
  STPTransport *getRouterTransport();
  // The handshake's negotiation has succeeded; never cleared.
  bool isConnected() const { return connected_; }
  int32_t getPluginId() const { return pluginId_; }
  bool isLaunchedByRouter() const { return launchedByRouter_; }
  bool isPersistent() const { return persistent_; }
  const char *getZone() const { return zone_; }
  const char *getServiceRouterDir() const { return routerDir_; }
  bool getAutoConnect() const { return autoConnect_; }
  bool isStartupDone() const { return startupDone_; }
  bool isCleanShutdown() const { return cleanShutdown_; }
  // Stores the flag; when connected sends PersistentService (not waiting)
  // with the given error record or one of its own. False when that record
  // shows an error.
  bool setPersistent(bool persistent, RetryHandler *rt, STPTransportError *error);
  STPLog *getLog() const { return log_; }
  // The new log goes to every service connection and, when it used the
  // previous one, to the router connection; the previous log is destroyed.
  void setLog(STPLog *log);

  // ----- Options (servicerouter_proxy_options.cpp) ----------------------------

  // Recognises, applies and removes the proxy's options; then checkOptions.
  void parseOptions(int *argc, char **argv);
  // The four consistency checks; false when one was reported.
  bool checkOptions();
  // Start-up debugging when asked for by the options.
  void attachStartupDebugger();
  // A connect option with its value among argv[0 .. argc-2].
  static bool hasConnectOption(int argc, char **argv);
  // Whether argv[index] is one of the proxy's options, and how many entries
  // it takes.
  static bool getOptionArgCount(int argc, char **argv, int index, int *count);

  // ----- Services of this process and service connections ---------------------

  // Announces a factory's service: pending until the router connection
  // exists (connecting when start-up is done), else sent at once.
  bool registerFactory(ServiceFactory *factory, RetryHandler *rt);
  const PtrList<ServiceFactory *> &getPendingFactories() const { return pendingFactories_; }
  const PtrList<ServiceFactory *> &getFactoriesAwaitingRN() const { return factoriesAwaitingRN_; }
  // The current client cookie; then it is incremented.
  uint32_t nextCookie() { return nextCookie_++; }

  bool requestServiceConnection(const char *serviceName, STPSpecClass *connection, bool *wasFound,
                                bool *wasAccepted, RetryHandler *rt, const char *workingDir, bool localOnly,
                                bool noReuse, bool clientStart, bool directConnect, char **errorText);
  bool requestServiceConnectionFromPlugin(const char *serviceName, STPSpecClass *connection,
                                          int32_t providingPluginId, RetryHandler *rt, bool directConnect,
                                          char **errorText);
  bool waitForConnectionReply(const char *serviceName, STPSpecClass *connection, bool *wasFound, bool *wasAccepted,
                              int32_t cookie, RetryHandler *rt, DirectConnect_STPSocketListener *listener,
                              char **errorText);
  bool dropServiceConnection(STPSpecClass *connection, RetryHandler *rt, bool force);

  void addClientConnection(STPSpecClass *connection, bool isSharedObject, int32_t pluginId, bool provided,
                           SharedObjectConnection *sharedObject, DirectConnect_STPSocketListener *listener);
  void addIncomingConnection(STPSpecClass *connection, int32_t pluginId, bool provided,
                             DirectConnect_STPSocketListener *listener);
  void addEstablishedConnection(ServiceConnection *record);
  ServiceConnection *takeIncomingConnection(STPSpecClass *connection);
  void removeIncomingConnection(STPSpecClass *connection);
  void removeConnection(STPSpecClass *connection);
  bool isClientConnection(STPSpecClass *connection);
  STPSpecClass *findConnectionByPluginId(int32_t pluginId);
  int32_t getPluginIdOfConnection(STPSpecClass *connection);
  int32_t getNumServiceConnections();
  bool hadProvidedConnection() const { return hadProvidedConnection_; }
  int32_t getNumProvidedConnections() const { return providedConnectionCount_; }
  void addConnectionDiedListener(ConnectionDiedListener *listener);
  bool removeConnectionDiedListener(ConnectionDiedListener *listener);
  void addShutdownListener(SRProxyShutdownListener *listener);
  bool removeShutdownListener(SRProxyShutdownListener *listener);
  void notifyConnectionDied(STPSpecClass *connection);
  // Ends a record taken out of a list: ReleaseRN for a client connection,
  // the provided count for an established provided one; marks the
  // connection down, tells the listeners, destroys the record.
  void handleConnectionGone(ServiceConnection *record, bool established);
  // The router's location; host owned by the proxy.
  bool getRouterLocation(const char **host, int32_t *port, RetryHandler *rt);

  // ----- Plugins (servicerouter_proxy_plugins.cpp) ----------------------------

  int32_t launchPlugin(char **argv, int argc, RetryHandler *rt, bool clientStart, char **errors,
                       const char *workingDir);
  int32_t launchPluginCommandLine(const char *commandLine, RetryHandler *rt, bool clientStart, char **errors);
  int32_t connectPlugin(const char *host, int32_t port, RetryHandler *rt, char **errors);
  int32_t waitForPluginConnected(int32_t cookie, RetryHandler *rt, char **errors);
  int32_t getPluginIdForService(const char *serviceName, const char *workingDir, RetryHandler *rt,
                                bool startupIfNotRunning, bool *found);
  [[nodiscard]] PluginIdReply *waitForPluginIdReply(int32_t cookie, RetryHandler *rt);
  void getLaunchedPluginPids(PtrList<int32_t> *pids);
  bool forgetLaunchedPlugin(int32_t processHandle);
  bool debugPlugin(const char *pluginName, bool doDebug);
  bool dumpPluginLog(int32_t pluginId, const char *reason, bool trace, const char *traceFileName,
                     const char *historyDir, uint64_t historyBufSize);
  bool getConnectedPluginInfo(RetryHandler *rt, ConnectedPluginInfoList *list);
  int32_t getNumPersistentServices(RetryHandler *rt, int32_t *total);
  static bool waitForPersistentServices(RetryHandler *rt, int32_t limitMs);
  static bool reportExtraPersistentServices(RetryHandler *rt);

  // ----- Published values and environment (servicerouter_proxy_values.cpp) ----

  // Puts the resolver at the front; the proxy owns it from then on.
  void addNameValueResolver(NameValueResolver *resolver);
  int32_t countPublishedResolvers();
  // The value (owned by the cache) or null.
  const char *getValueOfNameOnPlugin(int32_t pluginId, const char *name, RetryHandler *rt);
  // The reply value taken out (owned by the caller) or null.
  [[nodiscard]] char *waitForValueOfName(int32_t pluginId, const char *name, RetryHandler *rt);
  const char *getPluginWorkingDir(int32_t pluginId, RetryHandler *rt);
  [[nodiscard]] char *resolvePathOnPlugin(int32_t pluginId, const char *path, RetryHandler *rt);
  [[nodiscard]] char *resolvePathForConnection(STPSpecClass *connection, const char *path, RetryHandler *rt);
  void setEnvironmentVariable(const char *name, const char *value);
  [[nodiscard]] char *getEnvironmentVariable(const char *name);

  // ----- Event handlers, in the binding's slot order --------------------------
  // PluginId is in servicerouter_proxy.cpp; the others in
  // servicerouter_proxy_events.cpp.

  void RequestLogDump(const char *reason, bool trace, const char *trace_filename, const char *history_dir,
                      uint64_t history_buf_size) override;
  void LocationEvent(const char *hostname, int32_t port) override;
  void PluginId(int32_t plugin_id) override;
  void ConnectionRequestedEvent(int32_t requesting_plugin_id, int32_t requesting_plugin_pid, int32_t serviceRN,
                                int32_t remoteRN, StringArray *name_value_pairs, bool direct_connect,
                                int32_t direct_connect_port, const char *direct_connect_addr) override;
  void ConnectionDroppedEvent(int32_t serviceRN, int32_t remoteRN) override;
  void ConnectionReplyEvent(const char *serviceName, int32_t localRN, bool wasFound, bool is_shared_object,
                            bool wasAccepted, int32_t serviceRN, int32_t plugin_id, int32_t plugin_pid,
                            const char *shared_object_name, int32_t client_cookie, const char *error_msg) override;
  void PluginIdForServiceReplyEvent(int32_t cookie, const char *service_name, int32_t plugin_id,
                                    bool found) override;
  void RNBlockReservedEvent(Int32Array *rn_list) override;
  void PluginConnectedEvent(int32_t cookie, int32_t pluginID, const char *errors) override;
  void ForwardedRequestValueOfNameOnPlugin(int32_t requesting_plugin_id, int32_t my_plugin_id,
                                           const char *name) override;
  void ValueOfNameOnPluginEvent(int32_t plugin_id, const char *name, const char *value) override;
  void StartPlugin(StringArray *args, int32_t cookie, const char *working_dir, StringArray *envs) override;
  void StartLogging(bool log_full_message) override;
  void ShutdownNowEvent(const char *shutdown_message) override;

  // ----- Send operations (servicerouter_proxy_send.cpp) -----------------------
  // Each forwards to the binding's stub of the same message; wait: written
  // out before the call returns, else only queued. rt and error may be null.

  virtual void sendDebugPlugin(const char *plugin_name, bool do_debug, const char *debugger,
                               const char *debugger_opts, StringArray debug_format, bool wait, RetryHandler *rt,
                               STPTransportError *error);
  virtual void sendRequestPluginConnect(const char *host, int32_t port, int32_t cookie, bool wait, RetryHandler *rt,
                                        STPTransportError *error);
  virtual void sendRequestPluginIdForService(int32_t cookie, const char *serviceName, const char *working_dir,
                                             bool startup_if_not_running, bool wait, RetryHandler *rt,
                                             STPTransportError *error);
  virtual void sendRequestServiceRouterDisconnect(bool wait, RetryHandler *rt, STPTransportError *error);
  // name_value_pairs: name and value of every published resolver, newest
  // first.
  virtual void sendRequestServiceConnection(const char *serviceName, int32_t providingPluginID,
                                            const char *working_dir, bool local_only, int32_t client_cookie,
                                            bool no_reuse, bool client_start, bool direct_connect,
                                            int32_t direct_connect_port, bool wait, RetryHandler *rt,
                                            STPTransportError *error);
  virtual void sendDropServiceConnection(int32_t localRN, int32_t serviceRN, bool wait, RetryHandler *rt,
                                         STPTransportError *error);
  virtual void sendConnectionAcceptedEvent(int32_t serviceRN, int32_t remoteRN, bool accept, bool wait,
                                           RetryHandler *rt, STPTransportError *error);
  virtual void sendStartPluginEvent(int32_t cookie, bool success, const char *error_message, bool wait,
                                    RetryHandler *rt, STPTransportError *error);
  virtual void sendSetWorkingDir(const char *working_dir, bool wait, RetryHandler *rt, STPTransportError *error);
  virtual void sendPersistentService(bool persistent, bool wait, RetryHandler *rt, STPTransportError *error);
  virtual void sendNumPersistentServices(int *num_persistent, int *num_total, RetryHandler *rt,
                                         STPTransportError *error);
  virtual void sendReserveRNBlock(int32_t count, bool wait, RetryHandler *rt, STPTransportError *error);
  // First removes rn from the RNs this process holds.
  virtual void sendReleaseRN(int32_t rn, bool wait, RetryHandler *rt, STPTransportError *error);
  virtual void sendRegisterServiceList(StringArray name_list, bool wait, RetryHandler *rt, STPTransportError *error);
  virtual void sendRequestValueOfNameOnPlugin(int32_t plugin_id, const char *name, bool wait, RetryHandler *rt,
                                              STPTransportError *error);
  // Always waits; no retry handler, no error record.
  virtual void sendValueOfNameOnPluginResponseEvent(int32_t requesting_plugin_id, int32_t plugin_id,
                                                    const char *name, const char *value);

 private:
  friend struct ServiceRouterProxyTestAccess;
  friend class Negotiator;
  friend class ForwardingSTPLog;
  // options: the option table's appliers (servicerouter_proxy_options.cpp).
  friend struct ServiceRouterProxyOptions;

  // Frees the plugin-debugging strings.
  void freeDebugStrings();
  // Marks every connection of both record lists down, takes the proxy's log
  // from it and destroys the records.
  void endConnectionRecords();
  // Gives the log to every connection of both record lists.
  void giveLogToConnections(STPLog *log);

  static ServiceRouter_Proxy *global_;
  static int32_t requestCounter_;
  static bool reportAbnormalShutdown_;

  // Members, in the system's order.
  uint32_t nextCookie_ = 0;
  int32_t pluginId_ = -1;
  bool connected_ = false;
  bool persistent_ = false;
  std::map<RcString, RcString> pendingEnvironment_;
  bool connectGuard_ = false;
  bool autoConnect_ = false;
  bool startupDone_ = false;
  bool launchedByRouter_ = false;
  bool allowLaunch_ = true;
  bool startupCalled_ = false;
  bool waitForChildren_ = false;
  char *zone_ = nullptr;  // owned
  int32_t clientStartCookie_ = -1;
  bool hasClientStartCookie_ = false;
  char *startupName_ = nullptr;  // owned
  bool hadProvidedConnection_ = false;
  int32_t providedConnectionCount_ = 0;
  std::map<int32_t, ServiceFactory *> rnFactories_;
  PtrList<ServiceFactory *> pendingFactories_;
  PtrList<ServiceFactory *> factoriesAwaitingRN_;
  Negotiator *negotiator_ = nullptr;  // owned
  PtrList<ServiceConnection *> connections_;
  PtrList<ServiceConnection *> incomingConnections_;
  std::map<PluginNameKey, char *> valueCache_;  // owned values
  std::map<int32_t, int32_t> usedRNs_;
  PtrList<NameValueResolver *> resolvers_;                      // owned, newest first
  PtrList<ConnectionDiedListener *> connectionDiedListeners_;   // listeners not owned
  PtrList<SRProxyShutdownListener *> shutdownListeners_;        // listeners not owned
  PtrList<QueuedConnectionReply *> connectionReplies_;          // owned, arrival order
  PtrList<int32_t> spareRNs_;
  std::map<int32_t, PluginConnectedReply> pluginConnectedReplies_;
  std::map<PluginNameKey, char *> valueReplies_;       // owned values
  std::map<int32_t, PluginIdReply *> pluginIdReplies_;  // owned replies
  STPLog *log_ = nullptr;    // owned
  FILE *logFile_ = nullptr;  // owned
  bool privateRouter_ = false;
  bool newRouter_ = false;
  UTCommand *routerProcess_ = nullptr;      // owned; stays null here
  PtrList<UTCommand *> launchedPlugins_;    // owned commands
  std::map<int32_t, RcString> pluginNames_;  // process handle -> program base name
  int32_t routerPort_ = 0;
  char *routerHost_ = nullptr;  // owned
  char *debugPluginName_ = nullptr;
  bool stopDebug_ = false;
  char *debugger_ = nullptr;
  char *debuggerOptions_ = nullptr;
  int32_t debugFormatCount_ = 0;
  char **debugFormat_ = nullptr;  // owned array of owned strings
  bool debugStartup_ = false;
  char *startupDebugger_ = nullptr;
  char *startupDebuggerOptions_ = nullptr;
  char *routerDir_ = nullptr;  // owned absolute path
  char *routerLogPath_ = nullptr;
  char *routerInternalLogPath_ = nullptr;
  bool logFullMessage_ = false;
  STPSocketListener *routerListener_ = nullptr;  // owned
  bool cleanShutdown_ = false;
  // Set while the destructor runs: what it calls must not use the router
  // transport any more.
  bool destroying_ = false;
};
