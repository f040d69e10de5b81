// The plugin's end of the ServiceRouter group with every event handler
// writing down, as one line of text, what it was given: the binding tests
// and the clients of the test router read these lines.
//
// Line forms: the handler's name, then its arguments separated by blanks;
// integers in decimal, booleans as 0 or 1, strings in double quotes (null
// as null), string lists as ["a",null] and integer lists as the numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/servicerouter_proxy/servicerouter_plugin.h"

namespace testrouter {

// Null becomes the bare word null, which keeps it apart from the string "null" in quotes. Quotes
// inside the text are copied unescaped.
inline std::string quotedOrNull(const char *s) { return s ? "\"" + std::string(s) + "\"" : "null"; }
// A null array gives [] just as an empty one does. The comma goes before every element but the
// first, so "a" followed by null gives ["a",null].
inline std::string stringList(const StringArray *a) {
  std::string out = "[";
  for (int32_t i = 0; a && i < a->count; ++i) out += (i ? "," : "") + quotedOrNull(a->data[i]);
  return out + "]";
}

// Each handler turns its arguments into text during the call, so a line stays valid whatever
// happens to the caller's pointers afterwards. Lines are kept in order of arrival and none is
// removed, so a search also sees events from long before. There is no lock: handlers and readers
// of calls must run on one thread or be synchronised outside.
class RecordingPlugin : public ServiceRouter_plugin_Impl {
 public:
  std::vector<std::string> calls;
  void add(const std::string &s) { calls.push_back(s); }
  // The first call that begins with prefix, or empty.
  std::string find(const std::string &prefix) const {
    // This compares bare characters, not whole words: "PluginId" also matches a
    // PluginIdForServiceReplyEvent line, and "PluginId 3" matches "PluginId 31". End the prefix
    // with a blank to pin down the name or a number. A line shorter than the prefix doesn't match.
    for (const std::string &c : calls)
      if (c.compare(0, prefix.size(), prefix) == 0) return c;
    // Every handler's line starts with its name, so an empty result can't be mistaken for a
    // recorded event.
    return std::string();
  }

  void RequestLogDump(const char *reason, bool trace, const char *trace_filename, const char *history_dir,
                      uint64_t size) override {
    // std::to_string has no overload for bool; the value is promoted to int, which yields the 0 or
    // 1 of the line form.
    add("RequestLogDump " + quotedOrNull(reason) + " " + std::to_string(trace) + " " + quotedOrNull(trace_filename) +
        " " + quotedOrNull(history_dir) + " " + std::to_string(size));
  }
  void LocationEvent(const char *hostname, int32_t port) override {
    add("LocationEvent " + quotedOrNull(hostname) + " " + std::to_string(port));
  }
  void PluginId(int32_t plugin_id) override { add("PluginId " + std::to_string(plugin_id)); }
  void ConnectionRequestedEvent(int32_t a, int32_t b, int32_t c, int32_t d, StringArray *pairs, bool dc, int32_t port,
                                const char *addr) override {
    // The pair list is one bracketed item between the fourth number and the dc flag, so a null
    // list still leaves [] in its place.
    add("ConnectionRequestedEvent " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " +
        std::to_string(d) + " " + stringList(pairs) + " " + std::to_string(dc) + " " + std::to_string(port) + " " +
        quotedOrNull(addr));
  }
  void ConnectionDroppedEvent(int32_t serviceRN, int32_t remoteRN) override {
    add("ConnectionDroppedEvent " + std::to_string(serviceRN) + " " + std::to_string(remoteRN));
  }
  void ConnectionReplyEvent(const char *serviceName, int32_t localRN_, bool wasFound, bool is_shared_object,
                            bool wasAccepted, int32_t serviceRN, int32_t plugin_id, int32_t plugin_pid,
                            const char *shared_object_name, int32_t client_cookie, const char *error_msg) override {
    // The three flags are written without blanks between them: found, not a shared object and
    // accepted gives 101. A prefix that reaches this far has to spell them the same way.
    add("ConnectionReplyEvent " + quotedOrNull(serviceName) + " " + std::to_string(localRN_) + " " +
        std::to_string(wasFound) + std::to_string(is_shared_object) + std::to_string(wasAccepted) + " " +
        std::to_string(serviceRN) + " " + std::to_string(plugin_id) + " " + std::to_string(plugin_pid) + " " +
        quotedOrNull(shared_object_name) + " " + std::to_string(client_cookie) + " " + quotedOrNull(error_msg));
  }
  void PluginIdForServiceReplyEvent(int32_t cookie, const char *service_name, int32_t plugin_id, bool found) override {
    add("PluginIdForServiceReplyEvent " + std::to_string(cookie) + " " + quotedOrNull(service_name) + " " +
        std::to_string(plugin_id) + " " + std::to_string(found));
  }
  void RNBlockReservedEvent(Int32Array *rn_list) override {
    std::string s = "RNBlockReservedEvent";
    // Each number brings its own leading blank, so a null or empty list leaves the bare handler
    // name with no blank after it.
    for (int32_t i = 0; rn_list && i < rn_list->count; ++i) s += " " + std::to_string(rn_list->data[i]);
    add(s);
  }
  void PluginConnectedEvent(int32_t cookie, int32_t pluginID, const char *errors) override {
    add("PluginConnectedEvent " + std::to_string(cookie) + " " + std::to_string(pluginID) + " " + quotedOrNull(errors));
  }
  void ForwardedRequestValueOfNameOnPlugin(int32_t r, int32_t m, const char *name) override {
    add("ForwardedRequestValueOfNameOnPlugin " + std::to_string(r) + " " + std::to_string(m) + " " +
        quotedOrNull(name));
  }
  void ValueOfNameOnPluginEvent(int32_t plugin_id, const char *name, const char *value) override {
    add("ValueOfNameOnPluginEvent " + std::to_string(plugin_id) + " " + quotedOrNull(name) + " " + quotedOrNull(value));
  }
  void StartPlugin(StringArray *args, int32_t cookie, const char *working_dir, StringArray *envs) override {
    // The arguments come first and the environment last, both as bracketed lists, with the cookie
    // and the working directory between them.
    add("StartPlugin " + stringList(args) + " " + std::to_string(cookie) + " " + quotedOrNull(working_dir) + " " +
        stringList(envs));
  }
  void StartLogging(bool log_full_message) override { add("StartLogging " + std::to_string(log_full_message)); }
  void ShutdownNowEvent(const char *shutdown_message) override {
    add("ShutdownNowEvent " + quotedOrNull(shutdown_message));
  }
};

}  // namespace testrouter
