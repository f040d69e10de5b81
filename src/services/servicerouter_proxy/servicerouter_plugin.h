// The plugin's end of the ServiceRouter message group: the field-name
// table, the events it accepts and the messages it sends, the event
// dispatcher and one send stub per message. Every message's fields are read
// from its format text, so the dispatcher and the stubs are one routine
// each, driven by the tables. The service-router proxy derives from it and
// implements the event handlers.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "services/servicerouter_proxy/servicerouter_records.h"
#include "shared/stp_transport/stp_specclass.h"

// Turns calls into router messages and router messages into virtual calls. Incoming messages reach
// handleBinaryMessage, which passes their fields to the pure virtual handlers; outgoing stubs pack
// their fields as Arg values for one of the two private send routines. A question such as the
// router's location is split in two: a one-way stub asks, and the answer arrives later as an
// event, so the proxy sends and then services the transport until its state shows the answer. The
// three stubs without a wait parameter get their answer within the call.
class RetryHandler;
struct STPTransportError;

// These counts are the array bounds below. A table with too many entries does not compile, but one
// with too few does, and its missing tail is zero-filled, so a tag left out becomes a null
// pointer.
constexpr int32_t kServiceRouterTagCount = 69;
// Matches the 14 pure virtual handlers below; a new event needs a table row, a handler and a new
// count together.
constexpr int32_t kServiceRouterReceiveCount = 14;
constexpr int32_t kServiceRouterSendCount = 24;

// A const array has internal linkage by default in C++, so the file defining these tables must see
// these extern declarations or the link fails.
extern const char *const serviceRouterTags[kServiceRouterTagCount];
extern const STPMessageSpec serviceRouterPluginReceiveTable[kServiceRouterReceiveCount];
extern const STPMessageSpec serviceRouterPluginSendTable[kServiceRouterSendCount];

class ServiceRouter_plugin_Impl : public STPSpecClass {
 public:
  ServiceRouter_plugin_Impl();
  // By now the derived proxy's part is already destroyed, so no event may be dispatched from here
  // on: its handler would be a pure virtual call.
  ~ServiceRouter_plugin_Impl() override;

  void onConnectionDown() override;
  // The proxy names its RNs itself when it attaches a router transport: connectToHost and
  // attachRouterTransport pass 2 as local and 1 as remote.
  int32_t getDefaultLocalRN() override;
  int32_t getDefaultRemoteRN() override;
  // Handlers can run while the proxy is inside waitForRouter, and one may shut the proxy down;
  // that wait therefore holds its own reference until it has finished.
  void handleBinaryMessage(STPReceivedMessage *message, STPMessage *reply, int32_t messageId) override;

  // --- Event handlers ---
  virtual void RequestLogDump(const char *reason, bool trace, const char *trace_filename, const char *history_dir,
                              uint64_t history_buf_size) = 0;
  virtual void LocationEvent(const char *hostname, int32_t port) = 0;
  // The handshake cannot go on until this arrives: waitForPluginId waits for an id other than -1.
  // The proxy also uses the low 16 bits as conversation owner, so id 70000 gives 4464.
  virtual void PluginId(int32_t plugin_id) = 0;
  virtual void ConnectionRequestedEvent(int32_t requesting_plugin_id, int32_t requesting_plugin_pid, int32_t serviceRN,
                                        int32_t remoteRN, StringArray *name_value_pairs, bool direct_connect,
                                        int32_t direct_connect_port, const char *direct_connect_addr) = 0;
  virtual void ConnectionDroppedEvent(int32_t serviceRN, int32_t remoteRN) = 0;
  virtual void ConnectionReplyEvent(const char *serviceName, int32_t localRN, bool wasFound, bool is_shared_object,
                                    bool wasAccepted, int32_t serviceRN, int32_t plugin_id, int32_t plugin_pid,
                                    const char *shared_object_name, int32_t client_cookie, const char *error_msg) = 0;
  virtual void PluginIdForServiceReplyEvent(int32_t cookie, const char *service_name, int32_t plugin_id,
                                            bool found) = 0;
  virtual void RNBlockReservedEvent(Int32Array *rn_list) = 0;
  virtual void PluginConnectedEvent(int32_t cookie, int32_t pluginID, const char *errors) = 0;
  virtual void ForwardedRequestValueOfNameOnPlugin(int32_t requesting_plugin_id, int32_t my_plugin_id,
                                                   const char *name) = 0;
  virtual void ValueOfNameOnPluginEvent(int32_t plugin_id, const char *name, const char *value) = 0;
  virtual void StartPlugin(StringArray *args, int32_t cookie, const char *working_dir, StringArray *envs) = 0;
  virtual void StartLogging(bool log_full_message) = 0;
  virtual void ShutdownNowEvent(const char *shutdown_message) = 0;

  // --- Send stubs: the request fields, then wait (one-way stubs only), the
  // retry handler (may be null) and the error record (may be null). ---
  void ConnectionAcceptedEvent(int32_t serviceRN, int32_t remoteRN, bool accept, bool wait, RetryHandler *rt,
                               STPTransportError *error);
  void DebugPlugin(const char *plugin_name, bool do_debug, const char *debugger, const char *debugger_opts,
                   StringArray debug_format, bool wait, RetryHandler *rt, STPTransportError *error);
  // The local RN comes first here, while ConnectionAcceptedEvent starts with the service RN. Both
  // are int32_t, so swapped arguments still compile.
  void DropServiceConnection(int32_t localRN, int32_t serviceRN, bool wait, RetryHandler *rt,
                             STPTransportError *error);
  void DumpPluginLog(int32_t plugin_id, const char *reason, bool trace, const char *trace_filename,
                     const char *history_dir, uint64_t history_buf_size, bool wait, RetryHandler *rt,
                     STPTransportError *error);
  void GetConnectedPluginInfo(ConnectedPluginInfoList *plugin_info, RetryHandler *rt, STPTransportError *error);
  void GetEnvironmentVariable(const char *variable, char **value, RetryHandler *rt, STPTransportError *error);
  void LogMessageEvent(const char *message, bool wait, RetryHandler *rt, STPTransportError *error);
  void NumPersistentServices(int *num_persistent, int *num_total, RetryHandler *rt, STPTransportError *error);
  // The handshake sends this only for a non-persistent plugin, as its last step. Before the
  // connection exists, setPersistent just records the value.
  void PersistentService(bool persistent, bool wait, RetryHandler *rt, STPTransportError *error);
  // The array is passed by value but its strings are borrowed. The handshake frees the pointer
  // array right after its send returns, even without waiting, so nothing may keep it.
  void RegisterServiceList(StringArray name_list, bool wait, RetryHandler *rt, STPTransportError *error);
  void ReleaseRN(int32_t rn, bool wait, RetryHandler *rt, STPTransportError *error);
  // The answer is not returned here. getRouterLocation sends this without an error record and then
  // waits for routerHost_, so a failed send shows up only as a wait that ends without a location.
  void RequestLocation(bool wait, RetryHandler *rt, STPTransportError *error);
  void RequestPluginConnect(const char *host, int32_t port, int32_t cookie, bool wait, RetryHandler *rt,
                            STPTransportError *error);
  void RequestPluginIdForService(int32_t cookie, const char *serviceName, const char *working_dir,
                                 bool startup_if_not_running, bool wait, RetryHandler *rt, STPTransportError *error);
  void RequestPluginLaunch(StringArray argv, int32_t cookie, bool client_start, const char *working_dir, bool wait,
                           RetryHandler *rt, STPTransportError *error);
  // Numbers and flags convert silently into each other: a port of 5000 passed in the place of
  // direct_connect becomes true. Check the order at each call.
  void RequestServiceConnection(const char *serviceName, int32_t providingPluginID, StringArray name_value_pairs,
                                const char *working_dir, bool local_only, int32_t client_cookie, bool no_reuse,
                                bool client_start, bool direct_connect, int32_t direct_connect_port, bool wait,
                                RetryHandler *rt, STPTransportError *error);
  void RequestServiceRouterDisconnect(bool wait, RetryHandler *rt, STPTransportError *error);
  void RequestValueOfNameOnPlugin(int32_t plugin_id, const char *name, bool wait, RetryHandler *rt,
                                  STPTransportError *error);
  void ReserveRNBlock(int32_t count, bool wait, RetryHandler *rt, STPTransportError *error);
  void SetEnvironmentVariable(const char *variable, const char *value, bool wait, RetryHandler *rt,
                              STPTransportError *error);
  void SetWorkingDir(const char *working_dir, bool wait, RetryHandler *rt, STPTransportError *error);
  void ShutdownNow(const char *shutdown_message, bool wait, RetryHandler *rt, STPTransportError *error);
  void StartPluginEvent(int32_t cookie, bool success, const char *error_message, bool wait, RetryHandler *rt,
                        STPTransportError *error);
  void ValueOfNameOnPluginResponseEvent(int32_t requesting_plugin_id, int32_t plugin_id, const char *name,
                                        const char *value, bool wait, RetryHandler *rt, STPTransportError *error);

  // One request field of a stub, in format order.
  struct Arg {
    // Holds integers and flags alike, widened to 64 bits: true becomes 1. A uint64_t above the
    // signed maximum turns negative but keeps its bits when converted back.
    int64_t number = 0;
    const char *text = nullptr;
    // Borrowed, like text: it must stay valid until the send routine returns.
    const StringArray *strings = nullptr;
  };

 private:
  // The one-way send of a row.
  void sendOneWay(int32_t row, uint32_t headerFlags, std::initializer_list<Arg> args, bool wait, RetryHandler *rt,
                  STPTransportError *error);
  // The send of a row with a reply; the reply message (to delete) or null.
  STPReceivedMessage *sendAwaitingReply(int32_t row, uint32_t headerFlags, std::initializer_list<Arg> args,
                                        RetryHandler *rt, STPTransportError *error);
  // The outputs pointer carries no type, so its meaning depends on the row; both must belong to
  // the same message.
  void logReply(int32_t row, STPReceivedMessage &reply, const void *outputs);
};
