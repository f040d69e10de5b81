// The router's tables, built from the plugin's so that the two ends agree on
// every message and field name while their positions and ids differ.
#include "router/router_tables.h"

#include <cstring>

#include "services/servicerouter_proxy/servicerouter_plugin.h"

namespace testrouter {

namespace {

std::vector<const char *> buildTags() {
  // "Aextra" sorts before "_exec", the first of the group's names, so every
  // group name sits one place later or more; "count0" and "host_alias" push
  // the names after them further still.
  std::vector<const char *> names = {"Aextra"};
  for (int32_t i = 0; i < kServiceRouterTagCount; ++i) {
    names.push_back(serviceRouterTags[i]);
    if (!strcmp(serviceRouterTags[i], "count")) names.push_back("count0");
    if (!strcmp(serviceRouterTags[i], "host")) names.push_back("host_alias");
  }
  names.push_back("zzz");
  return names;
}

std::vector<STPMessageSpec> buildRows(const STPMessageSpec *table, int32_t count, const char *extra) {
  std::vector<STPMessageSpec> out = {{extra, "", 0, STP_SPEC_ONE_WAY}};
  for (int32_t i = 0; i < count; ++i) out.push_back({table[i].name, table[i].fmt, 0, STP_SPEC_ONE_WAY});
  for (size_t i = 0; i < out.size(); ++i) out[i].id = static_cast<int32_t>(i);
  return out;
}

}  // namespace

const std::vector<const char *> &routerTags() {
  static const std::vector<const char *> tags = buildTags();
  return tags;
}

int32_t rtag(const char *name) {
  const std::vector<const char *> &t = routerTags();
  for (size_t i = 0; i < t.size(); ++i)
    if (name && !strcmp(t[i], name)) return static_cast<int32_t>(i);
  return -1;
}

const std::vector<STPMessageSpec> &routerReceiveRows() {
  static const std::vector<STPMessageSpec> rows = [] {
    std::vector<STPMessageSpec> v = buildRows(serviceRouterPluginSendTable, kServiceRouterSendCount, kExtraRequest);
    for (STPMessageSpec &row : v)
      if (row.fmt && strchr(row.fmt, '|')) row.flags = STP_SPEC_REPLY_EXPECTED | STP_SPEC_ANY_TIME;
    return v;
  }();
  return rows;
}

const std::vector<STPMessageSpec> &routerSendRows() {
  static const std::vector<STPMessageSpec> rows =
      buildRows(serviceRouterPluginReceiveTable, kServiceRouterReceiveCount, kExtraEvent);
  return rows;
}

}  // namespace testrouter
