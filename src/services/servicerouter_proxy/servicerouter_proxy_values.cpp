// Service-router proxy: published values and environment variables.
//
// A plugin publishes named texts about itself through NameValueResolver
// objects ("cwd", its current directory, always among them), answers the
// router's forwarded questions about them and sends the published ones with
// every service connection request it makes. Values of other plugins are
// kept in a cache filled by the value events and by incoming connection
// requests; a value not cached yet is asked of the router and awaited.
// Environment variables go to the router at once, or, while the switch
// DelaySvcRouterEnvVarPassing is on and no router connection exists, wait
// for the handshake.
//
// A name from the peer may be null: a null name matches no resolver and no
// cached value, and a value event without a name is not stored.
#include <cstring>

#include "services/servicerouter_proxy/plugin_value_map.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "services/servicerouter_proxy/servicerouter_proxy_helpers.h"
#include "shared/gen_path.h"
#include "shared/gen_progdir.h"
#include "shared/gen_string.h"
#include "shared/gen_switch.h"
#include "shared/indgen.h"

namespace {

// The switch DelaySvcRouterEnvVarPassing (declared with the proxy's life
// cycle); on when it cannot be found, as compiled in.
bool delayEnvironment() {
  GSwitch *delay = GSwitch_Find("DelaySvcRouterEnvVarPassing");
  return !delay || GSwitch_IsOn(delay);
}

}  // namespace

void ServiceRouter_Proxy::addNameValueResolver(NameValueResolver *resolver) {
  if (resolver) resolvers_.prepend(resolver);
}

int32_t ServiceRouter_Proxy::countPublishedResolvers() {
  int32_t n = 0;
  for (auto *node = resolvers_.head; node; node = node->next)
    if (node->value && node->value->isPublished()) ++n;
  return n;
}

void ServiceRouter_Proxy::ForwardedRequestValueOfNameOnPlugin(int32_t requesting_plugin_id, int32_t my_plugin_id,
                                                              const char *name) {
  // Every resolver of the name is asked, newest first, and the last answer
  // stands: among resolvers of one name the oldest decides. The published
  // flag does not matter here.
  const char *value = nullptr;
  if (name) {
    for (auto *node = resolvers_.head; node; node = node->next) {
      NameValueResolver *resolver = node->value;
      const char *own = resolver ? resolver->name() : nullptr;
      if (own && strcmp(own, name) == 0) value = resolver->resolve(name);
    }
  }
  sendValueOfNameOnPluginResponseEvent(requesting_plugin_id, my_plugin_id, name, value);
}

void ServiceRouter_Proxy::ValueOfNameOnPluginEvent(int32_t plugin_id, const char *name, const char *value) {
  if (!name) return;  // nobody can ask for a value without a name
  const PluginNameKey key(plugin_id, RcString(name));
  storePluginValue(valueCache_, key, value);
  storePluginValue(valueReplies_, key, value);
}

const char *ServiceRouter_Proxy::getValueOfNameOnPlugin(int32_t plugin_id, const char *name, RetryHandler *retry) {
  if (!name) return nullptr;
  if (const char *cached = findPluginValue(valueCache_, PluginNameKey(plugin_id, RcString(name)))) return cached;
  STPTransportError error = {"", 0};
  sendRequestValueOfNameOnPlugin(plugin_id, name, false, retry, &error);
  if (error.code != 0) return nullptr;
  gen_free(waitForValueOfName(plugin_id, name, retry));
  return findPluginValue(valueCache_, PluginNameKey(plugin_id, RcString(name)));
}

char *ServiceRouter_Proxy::waitForValueOfName(int32_t plugin_id, const char *name, RetryHandler *retry) {
  if (!name) return nullptr;
  const PluginNameKey key(plugin_id, RcString(name));
  char *value = nullptr;
  bool found = false;
  waitForRouterUntil(retry, [&] {
    auto it = valueReplies_.find(key);
    if (it == valueReplies_.end()) return false;
    value = it->second;
    valueReplies_.erase(it);
    found = true;
    return true;
  });
  return found ? value : nullptr;
}

const char *ServiceRouter_Proxy::getPluginWorkingDir(int32_t plugin_id, RetryHandler *retry) {
  if (const char *cached = findPluginValue(valueCache_, PluginNameKey(plugin_id, RcString("cwd")))) return cached;
  return getValueOfNameOnPlugin(plugin_id, "cwd", retry);
}

char *ServiceRouter_Proxy::resolvePathOnPlugin(int32_t plugin_id, const char *path, RetryHandler *retry) {
  if (!path) return nullptr;
  if (gen_isurl(path)) return gen_strdup(path);
  if (gen_is_absolute(path) || plugin_id == -1) return gen_expand_path(path);
  ServiceRouter_Proxy *global = getGlobal();
  const char *dir = global ? global->getPluginWorkingDir(plugin_id, retry) : nullptr;
  if (!dir) return gen_expand_path(path);
  char *joined = gen_pathjoin(dir, path);
  if (joined) gen_normalize_path(joined);
  return joined;
}

char *ServiceRouter_Proxy::resolvePathForConnection(STPSpecClass *connection, const char *path, RetryHandler *retry) {
  if (!path) return nullptr;
  if (!gen_isurl(path)) {
    const int32_t id = getPluginIdOfConnection(connection);
    if (id != -1) return resolvePathOnPlugin(id, path, retry);
  }
  return gen_strdup(path);
}

void ServiceRouter_Proxy::setEnvironmentVariable(const char *name, const char *value) {
  if (!name) return;
  if (delayEnvironment() && !connected_) {
    pendingEnvironment_[RcString(name)] = RcString(value);
    return;
  }
  SetEnvironmentVariable(name, value, false, nullptr, nullptr);
}

char *ServiceRouter_Proxy::getEnvironmentVariable(const char *name) {
  char *value = nullptr;
  GetEnvironmentVariable(name, &value, nullptr, nullptr);
  return value;
}
