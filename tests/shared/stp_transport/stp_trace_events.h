// The trace events a test sees: a host with its own event writer, registered
// with the library for the object's life.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "shared/indgen.h"
#include "shared/qvr_log.h"
#include "sim/trace_host.h"

namespace stptest {

// A host with its own event writer, so every trace event arrives as a call.
struct TraceEvents {
  TraceEvents() : host(options()) {
    host.registerWith([](void *record) {
      TAVEX_SharedLibraryRegistrationCallbackV2(static_cast<const TavexSharedLibraryRegistration *>(record));
    });
  }
  static sim::TraceHostOptions options() {
    sim::TraceHostOptions o;
    o.event_writer = true;
    return o;
  }
  // (category, text) of every string event so far.
  std::vector<std::pair<std::string, std::string>> strings() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const sim::WriterCall &c : host.writerCalls())
      if (c.type == QVRLOG_EV_STRING) out.emplace_back(c.name.value_or("<null>"), c.text.value_or("<null>"));
    return out;
  }
  // The texts of the string events that begin with "Note: ".
  std::vector<std::string> notes() const {
    std::vector<std::string> out;
    for (const auto &s : strings())
      if (s.second.rfind("Note: ", 0) == 0) out.push_back(s.second);
    return out;
  }
  // (type, connection id) of every traffic event: 20 received, 21 sent.
  std::vector<std::pair<uint32_t, uint64_t>> traffic() const {
    std::vector<std::pair<uint32_t, uint64_t>> out;
    for (const sim::WriterCall &c : host.writerCalls())
      if (c.type == QVRLOG_EV_RECEIVE || c.type == QVRLOG_EV_SEND) out.emplace_back(c.type, c.raw);
    return out;
  }
  sim::TraceHost host;
};

}  // namespace stptest
