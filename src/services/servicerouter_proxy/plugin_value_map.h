// The proxy's maps of values other plugins published, keyed by (plugin id,
// name), each value an owned copy (gen_strdup, gen_free).
#pragma once

#include <map>

#include "services/servicerouter_proxy/servicerouter_proxy_helpers.h"
#include "shared/gen_string.h"
#include "shared/indgen.h"

using PluginValueMap = std::map<PluginNameKey, char *>;

// Stores a copy of value (null stays null) under the key, freeing the value
// it replaces.
inline void storePluginValue(PluginValueMap &map, const PluginNameKey &key, const char *value) {
  char *copy = value ? gen_strdup(value) : nullptr;
  auto it = map.find(key);
  if (it != map.end()) {
    gen_free(it->second);
    it->second = copy;
  } else {
    map.emplace(key, copy);
  }
}

// The value stored under the key (owned by the map), or null.
inline const char *findPluginValue(const PluginValueMap &map, const PluginNameKey &key) {
  auto it = map.find(key);
  return it != map.end() ? it->second : nullptr;
}
