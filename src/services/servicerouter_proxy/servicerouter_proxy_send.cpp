// The proxy's sixteen send operations: each forwards to the binding's stub
// of the same message. Two do a little more: RequestServiceConnection
// carries the published values of this plugin, and ReleaseRN first forgets
// the RN.
#include "services/servicerouter_proxy/servicerouter_proxy.h"

#include "services/servicerouter_proxy/servicerouter_proxy_helpers.h"
#include "shared/indgen.h"

// Gives the rest of the proxy one layer of calls over the binding's message stubs, passing
// arguments on in the order received. The caller's retry handler and error record go straight to
// the stub, so a failure is seen by inspecting that record after the call; nothing is returned or
// checked here. String lists arrive as shallow struct copies that share the caller's storage, and
// this layer does not free them. State is touched in two places: the resolver list is read to
// build a connection request, and the set of used RNs shrinks on a release.
void ServiceRouter_Proxy::sendDebugPlugin(const char *plugin_name, bool do_debug, const char *debugger,
                                          const char *debugger_opts, StringArray debug_format, bool wait,
                                          RetryHandler *rt, STPTransportError *error) {
  DebugPlugin(plugin_name, do_debug, debugger, debugger_opts, debug_format, wait, rt, error);
}

void ServiceRouter_Proxy::sendRequestPluginConnect(const char *host, int32_t port, int32_t cookie, bool wait,
                                                   RetryHandler *rt, STPTransportError *error) {
  RequestPluginConnect(host, port, cookie, wait, rt, error);
}

void ServiceRouter_Proxy::sendRequestPluginIdForService(int32_t cookie, const char *serviceName,
                                                        const char *working_dir, bool startup_if_not_running,
                                                        bool wait, RetryHandler *rt, STPTransportError *error) {
  RequestPluginIdForService(cookie, serviceName, working_dir, startup_if_not_running, wait, rt, error);
}

void ServiceRouter_Proxy::sendRequestServiceRouterDisconnect(bool wait, RetryHandler *rt, STPTransportError *error) {
  RequestServiceRouterDisconnect(wait, rt, error);
}

void ServiceRouter_Proxy::sendRequestServiceConnection(const char *serviceName, int32_t providingPluginID,
                                                       const char *working_dir, bool local_only,
                                                       int32_t client_cookie, bool no_reuse, bool client_start,
                                                       bool direct_connect, int32_t direct_connect_port, bool wait,
                                                       RetryHandler *rt, STPTransportError *error) {
  // Name and value of every published resolver, newest first. The strings
  // are the resolvers' own; only the pointer array is made here.
  StringArray pairs;
  // An initialised list is already a valid empty argument, so with nothing published, or after a
  // failed allocation, the request still goes out, just without pairs.
  pairs.init();
  int32_t published = 0;
  // The first pass only counts, because the array is allocated once at its full size.
  for (auto *node = resolvers_.head; node; node = node->next)
    if (node->value->isPublished()) ++published;
  if (published > 0) {
    // Two pointers per resolver, name then value: three published resolvers need six slots.
    pairs.data = static_cast<char **>(gen_calloc(static_cast<uint64_t>(published) * 2, sizeof(char *)));
    if (pairs.data) {
      for (auto *node = resolvers_.head; node; node = node->next) {
        NameValueResolver *resolver = node->value;
        // The published flag is asked again in this pass and may differ from the first one. With
        // two counted, the array has four slots, and a third pair is skipped because 4 + 2 > 4. If
        // fewer are published now, count covers just the slots filled.
        if (!resolver->isPublished() || pairs.count + 2 > published * 2) continue;
        const char *name = resolver->name();
        pairs.data[pairs.count++] = const_cast<char *>(name);
        // A resolver may answer null. The pair is kept even so, because names and values are told
        // apart by position: even slots are names, odd ones values.
        pairs.data[pairs.count++] = const_cast<char *>(resolver->resolve(name));
      }
    }
  }
  RequestServiceConnection(serviceName, providingPluginID, pairs, working_dir, local_only, client_cookie, no_reuse,
                           client_start, direct_connect, direct_connect_port, wait, rt, error);
  // pairs.free() would be wrong here: it would free the resolvers' strings and use delete[] on
  // memory from gen_calloc. The array lives only until the stub returns, also when wait is false.
  gen_free(pairs.data);
}

void ServiceRouter_Proxy::sendDropServiceConnection(int32_t localRN, int32_t serviceRN, bool wait, RetryHandler *rt,
                                                    STPTransportError *error) {
  DropServiceConnection(localRN, serviceRN, wait, rt, error);
}

void ServiceRouter_Proxy::sendConnectionAcceptedEvent(int32_t serviceRN, int32_t remoteRN, bool accept, bool wait,
                                                      RetryHandler *rt, STPTransportError *error) {
  ConnectionAcceptedEvent(serviceRN, remoteRN, accept, wait, rt, error);
}

void ServiceRouter_Proxy::sendStartPluginEvent(int32_t cookie, bool success, const char *error_message, bool wait,
                                               RetryHandler *rt, STPTransportError *error) {
  StartPluginEvent(cookie, success, error_message, wait, rt, error);
}

void ServiceRouter_Proxy::sendSetWorkingDir(const char *working_dir, bool wait, RetryHandler *rt,
                                            STPTransportError *error) {
  SetWorkingDir(working_dir, wait, rt, error);
}

void ServiceRouter_Proxy::sendPersistentService(bool persistent, bool wait, RetryHandler *rt,
                                                STPTransportError *error) {
  PersistentService(persistent, wait, rt, error);
}

void ServiceRouter_Proxy::sendNumPersistentServices(int *num_persistent, int *num_total, RetryHandler *rt,
                                                    STPTransportError *error) {
  // Takes no wait argument; the caller's two int pointers are handed on for the counts.
  NumPersistentServices(num_persistent, num_total, rt, error);
}

void ServiceRouter_Proxy::sendReserveRNBlock(int32_t count, bool wait, RetryHandler *rt, STPTransportError *error) {
  ReserveRNBlock(count, wait, rt, error);
}

void ServiceRouter_Proxy::sendReleaseRN(int32_t rn, bool wait, RetryHandler *rt, STPTransportError *error) {
  // The RN leaves the set before the stub runs, so it stays forgotten even if the stub then
  // reports an error.
  usedRNs_.erase(rn);
  ReleaseRN(rn, wait, rt, error);
}

void ServiceRouter_Proxy::sendRegisterServiceList(StringArray name_list, bool wait, RetryHandler *rt,
                                                  STPTransportError *error) {
  RegisterServiceList(name_list, wait, rt, error);
}

void ServiceRouter_Proxy::sendRequestValueOfNameOnPlugin(int32_t plugin_id, const char *name, bool wait,
                                                         RetryHandler *rt, STPTransportError *error) {
  // The answer is not a result of this call. It arrives as ValueOfNameOnPluginEvent, which stores
  // it; getValueOfNameOnPlugin therefore sends with wait false, checks the error and then waits
  // for that event.
  RequestValueOfNameOnPlugin(plugin_id, name, wait, rt, error);
}

void ServiceRouter_Proxy::sendValueOfNameOnPluginResponseEvent(int32_t requesting_plugin_id, int32_t plugin_id,
                                                               const char *name, const char *value) {
  // Answers a forwarded request, with a null value when no resolver knew the name. It passes true
  // for wait and no error record, so the caller learns nothing of a failure.
  ValueOfNameOnPluginResponseEvent(requesting_plugin_id, plugin_id, name, value, true, nullptr, nullptr);
}
