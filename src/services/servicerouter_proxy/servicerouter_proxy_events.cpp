// The router's events to the proxy, other than PluginId (which the
// handshake waits for, in servicerouter_proxy.cpp). Not handled yet: each
// event is taken and dropped.
#include "services/servicerouter_proxy/servicerouter_proxy.h"

void ServiceRouter_Proxy::RequestLogDump(const char *, bool, const char *, const char *, uint64_t) {}

void ServiceRouter_Proxy::LocationEvent(const char *, int32_t) {}

void ServiceRouter_Proxy::ConnectionRequestedEvent(int32_t, int32_t, int32_t, int32_t, StringArray *, bool, int32_t,
                                                   const char *) {}

void ServiceRouter_Proxy::ConnectionDroppedEvent(int32_t, int32_t) {}

void ServiceRouter_Proxy::ConnectionReplyEvent(const char *, int32_t, bool, bool, bool, int32_t, int32_t, int32_t,
                                               const char *, int32_t, const char *) {}

void ServiceRouter_Proxy::PluginIdForServiceReplyEvent(int32_t, const char *, int32_t, bool) {}

void ServiceRouter_Proxy::RNBlockReservedEvent(Int32Array *) {}

void ServiceRouter_Proxy::PluginConnectedEvent(int32_t, int32_t, const char *) {}

void ServiceRouter_Proxy::ForwardedRequestValueOfNameOnPlugin(int32_t, int32_t, const char *) {}

void ServiceRouter_Proxy::ValueOfNameOnPluginEvent(int32_t, const char *, const char *) {}

void ServiceRouter_Proxy::StartPlugin(StringArray *, int32_t, const char *, StringArray *) {}

void ServiceRouter_Proxy::StartLogging(bool) {}

void ServiceRouter_Proxy::ShutdownNowEvent(const char *) {}
