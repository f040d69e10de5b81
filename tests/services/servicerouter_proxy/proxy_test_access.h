// The tests' one way into the proxy's private state: the global pointer and
// the members the tests look at or set up. One definition for every test
// file of the binary (the proxy names this struct as its friend); a test
// that needs another member adds an accessor here.
#pragma once

#include "services/servicerouter_proxy/servicerouter_proxy.h"

// Gives the tests direct access to the proxy's private members, with no state of its own.
// Accessors that return a reference hand out the member itself, so a test can set it up as well as
// read it, while those that return by value only let it look. A write goes straight into the
// member and runs none of the proxy's methods, so whatever belongs together has to be set together
// by the test. The global pointer is handled as a pair of calls: detachGlobal takes the proxy away
// and restoreGlobal puts it back.
struct ServiceRouterProxyTestAccess {
  // Forgets the global proxy (it is kept alive: the module never frees it).
  static ServiceRouter_Proxy *detachGlobal() {
    ServiceRouter_Proxy *p = ServiceRouter_Proxy::global_;
    // Clearing the pointer without a release leaves the old proxy alive but reachable only through
    // the returned pointer, so the caller must keep that for restoreGlobal. The result is null if
    // there was no global proxy.
    ServiceRouter_Proxy::global_ = nullptr;
    return p;
  }
  // Releases the global proxy made meanwhile and puts p back.
  static void restoreGlobal(ServiceRouter_Proxy *p) {
    // The release has to come before the assignment, which drops the last global pointer to that
    // proxy. The test for null covers a test that made none. The p passed in must be the detached
    // proxy, not the one still in place, or it would be released here and then stored again.
    if (ServiceRouter_Proxy::global_) ServiceRouter_Proxy::global_->release();
    ServiceRouter_Proxy::global_ = p;
  }
  // This and the request counter are static members, so they belong to the process and take no
  // proxy. They carry over from one test to the next.
  static bool reportAbnormalShutdown() { return ServiceRouter_Proxy::reportAbnormalShutdown_; }
  static int32_t requestCounter() { return ServiceRouter_Proxy::requestCounter_; }

  static bool &connected(ServiceRouter_Proxy &p) { return p.connected_; }
  static bool &connectGuard(ServiceRouter_Proxy &p) { return p.connectGuard_; }
  static bool &startupCalled(ServiceRouter_Proxy &p) { return p.startupCalled_; }
  static bool &launchedByRouter(ServiceRouter_Proxy &p) { return p.launchedByRouter_; }
  static bool &allowLaunch(ServiceRouter_Proxy &p) { return p.allowLaunch_; }
  static bool &privateRouter(ServiceRouter_Proxy &p) { return p.privateRouter_; }
  static bool &newRouter(ServiceRouter_Proxy &p) { return p.newRouter_; }
  static bool &persistent(ServiceRouter_Proxy &p) { return p.persistent_; }
  static bool &hasClientStartCookie(ServiceRouter_Proxy &p) { return p.hasClientStartCookie_; }
  static int32_t &clientStartCookie(ServiceRouter_Proxy &p) { return p.clientStartCookie_; }
  static int32_t &routerPort(ServiceRouter_Proxy &p) { return p.routerPort_; }
  // A reference to the pointer, so a test can swap the string itself. Assigning does not free the
  // string that was there before.
  static char *&routerHost(ServiceRouter_Proxy &p) { return p.routerHost_; }
  static char *&zone(ServiceRouter_Proxy &p) { return p.zone_; }
  static char *&routerDir(ServiceRouter_Proxy &p) { return p.routerDir_; }
  static char *&startupName(ServiceRouter_Proxy &p) { return p.startupName_; }
  static STPLog *&log(ServiceRouter_Proxy &p) { return p.log_; }
  static FILE *&logFile(ServiceRouter_Proxy &p) { return p.logFile_; }
  // Returned by value, so a test can examine the listener but cannot make the proxy point to
  // another one.
  static STPSocketListener *routerListener(ServiceRouter_Proxy &p) { return p.routerListener_; }
  static bool &destroying(ServiceRouter_Proxy &p) { return p.destroying_; }
  static bool cleanShutdown(ServiceRouter_Proxy &p) { return p.cleanShutdown_; }
  static Negotiator *negotiator(ServiceRouter_Proxy &p) { return p.negotiator_; }
  static PtrList<NameValueResolver *> &resolvers(ServiceRouter_Proxy &p) { return p.resolvers_; }
  static PtrList<SRProxyShutdownListener *> &shutdownListeners(ServiceRouter_Proxy &p) { return p.shutdownListeners_; }
  static PtrList<UTCommand *> &launchedPlugins(ServiceRouter_Proxy &p) { return p.launchedPlugins_; }
  // This is the live map, so indexing it with an absent key inserts an empty entry into the proxy;
  // use find to look only.
  static std::map<int32_t, RcString> &pluginNames(ServiceRouter_Proxy &p) { return p.pluginNames_; }
  static bool waitForChildren(ServiceRouter_Proxy &p) { return p.waitForChildren_; }
  static PtrList<ServiceFactory *> &pendingFactories(ServiceRouter_Proxy &p) { return p.pendingFactories_; }
  static PtrList<ServiceFactory *> &factoriesAwaitingRN(ServiceRouter_Proxy &p) { return p.factoriesAwaitingRN_; }
  static PtrList<ServiceConnection *> &connections(ServiceRouter_Proxy &p) { return p.connections_; }
  static PtrList<ServiceConnection *> &incomingConnections(ServiceRouter_Proxy &p) { return p.incomingConnections_; }
  static std::map<RcString, RcString> &pendingEnvironment(ServiceRouter_Proxy &p) { return p.pendingEnvironment_; }
  static char *&debugPluginName(ServiceRouter_Proxy &p) { return p.debugPluginName_; }
  static bool &stopDebug(ServiceRouter_Proxy &p) { return p.stopDebug_; }
  static char *&debugger(ServiceRouter_Proxy &p) { return p.debugger_; }
  static char *&debuggerOptions(ServiceRouter_Proxy &p) { return p.debuggerOptions_; }
  static int32_t &debugFormatCount(ServiceRouter_Proxy &p) { return p.debugFormatCount_; }
  static char **&debugFormat(ServiceRouter_Proxy &p) { return p.debugFormat_; }
  static bool &debugStartup(ServiceRouter_Proxy &p) { return p.debugStartup_; }
  static char *&startupDebugger(ServiceRouter_Proxy &p) { return p.startupDebugger_; }
  static char *&startupDebuggerOptions(ServiceRouter_Proxy &p) { return p.startupDebuggerOptions_; }
  static char *&routerLogPath(ServiceRouter_Proxy &p) { return p.routerLogPath_; }
  static char *&routerInternalLogPath(ServiceRouter_Proxy &p) { return p.routerInternalLogPath_; }
  static bool &logFullMessage(ServiceRouter_Proxy &p) { return p.logFullMessage_; }
};
