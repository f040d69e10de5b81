// The test service router: a single-threaded stand-in for the service-router
// process that plugins built on the system's libraries connect to over TCP
// on the loopback address. It speaks the router's end of the ServiceRouter
// group with its own tables (router/router_tables.h), uses RN 1 for its end
// of every plugin connection and RN 2 for the plugin's, numbers plugins from
// 1 in the order they connect, gives out RNs for announced services and
// reserved blocks, answers the requests that await a reply or an event,
// forwards the packets of service connections between plugins by their
// destination RN, and writes down everything it receives.
//
// Command line (the program test_router takes exactly these):
//   --port N              listen on port N of 127.0.0.1 (default 0: one the
//                         system chooses)
//   --port-file PATH      write the port, in decimal and a newline, once
//                         listening
//   --rendezvous-file PATH  write "Port = N" and "Pid = P" lines (the
//                         rendezvous file's form) once listening
//   --record-file PATH    the record file (below); default: none
//   --fail MODE           one failure mode, for every connection:
//       close-after-accept   close each connection as soon as it is accepted
//       never-negotiate      accept, never send the tables, ignore the
//                            plugin's (so the plugin's negotiation waits)
//       no-plugin-id         negotiate but never send PluginId
//       drop-awaiting-reply  close the connection, without an answer, when a
//                            message arrives that the plugin awaits a reply
//                            or an answering event for
//   --drop-on NAME        close a connection, without an answer, when it
//                         sends the message NAME
//   --event SCRIPT        a one-shot event (below); repeatable
//   --raw TRIGGER HEX     one-shot raw bytes, written to the socket as they
//                         stand (malformed packets) at TRIGGER; repeatable
//   --shared-object NAME=PATH  answer requests for service NAME as a service
//                         in the loadable module PATH; repeatable
//   --extra-rns N         append N spare RNs to each block given for
//                         RegisterServiceList
//   --location-host HOST  the host name LocationEvent gives (default
//                         "127.0.0.1"; the port is the router's)
//   --first-plugin-id N   the first plugin id (default 1)
//   --exit-when-idle      end when the last connection has gone (after one
//                         came)
//   --max-life-ms N       end after N ms whatever happens (default 120000)
//
// An event script is one argument: a trigger, the event's name and its
// fields, separated by blanks: "plugin-id LocationEvent hostname=box
// port=4000". Fields not given are not written. A number is decimal or
// 0x-hex; a string value takes %XX escapes for any byte (%20 for a blank),
// and the value %null is a null string; a list value is its elements
// separated by commas (empty: no elements). Triggers:
//   accept        just after the connection was accepted
//   negotiated    when the plugin's tables arrived, before PluginId
//   plugin-id     just after PluginId was sent
//   recv:NAME     after the router handled message NAME
// Each event and raw write fires once, on the first connection that reaches
// its trigger.
//
// RequestPluginLaunch starts argv (in working_dir when given, with the
// router's environment and the variables set with SetEnvironmentVariable)
// with "-sr_connect_servicerouter_port <port>" and
// "-sr_client_start_cookie <n>" appended; the plugin that then reports
// StartPluginEvent with that cookie is the launched one, and the requester
// gets PluginConnectedEvent with its id (or -1 and the reason when the start
// failed, the plugin reported a failure or ended before it reported). The
// router kills the plugins it started that still run when it ends.
// RequestPluginConnect connects to a plugin listening at host:port; the
// requester gets PluginConnectedEvent once that plugin has its id.
//
// The record file: one line per event, written and flushed as it happens:
//   ACCEPT <plugin> port:<the plugin's port>
//   RECV <plugin> CTL_MID_NEGOTIATE: name:"plugin", vstamp:"1", flags:0x0
//   RECV <plugin> <Message>: <fields>     every message received
//   RECV <plugin> UNKNOWN: id:<id>        a binary message of no known id
//   RECV <plugin> ASCII: id:<id>          an ascii message (the group has none)
//   SEND <plugin> <Event>: <fields>       every event the router sent
//   FORWARD <plugin> to:<plugin> toRN:<rn>  a packet passed on unchanged
//   SEND <plugin> <Request> reply: <fields>  the router's reply
//   RAW <plugin> bytes:<n>                raw bytes written
//   LAUNCH <plugin> pid:<pid> cookie:<n> program:"<argv[0]>"  a plugin started
//   JOIN <plugin> <host>:<port>            a plugin the router connected to
//   DROP <plugin> <why>                   the router closed the connection
//   CLOSE <plugin>                        the connection has gone
// <plugin> is the connection's plugin id in decimal; fields are written as
// router/router_fields.h formatFields does ("name:value, name:value";
// numbers in 0x-hex, strings quoted, a null string as (null)).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "router/router_fields.h"

class STPReceivedMessage;
class STPMessage;
class STPTransport;

namespace testrouter {

enum class FailMode { None, CloseAfterAccept, NeverNegotiate, NoPluginId, DropAwaitingReply };

struct ScriptedEvent {
  std::string trigger;
  std::string event;
  std::vector<std::pair<std::string, std::string>> fields;  // name, value text
  bool fired = false;
};

struct RawWrite {
  std::string trigger;
  std::vector<unsigned char> bytes;
  bool fired = false;
};

struct RouterOptions {
  int port = 0;
  std::string portFile;
  std::string rendezvousFile;
  std::string recordFile;
  FailMode fail = FailMode::None;
  std::vector<std::string> dropOn;
  std::vector<ScriptedEvent> events;
  std::vector<RawWrite> raws;
  std::map<std::string, std::string> sharedObjects;
  int extraRns = 0;
  std::string locationHost = "127.0.0.1";
  int32_t firstPluginId = 1;
  bool exitWhenIdle = false;
  int32_t maxLifeMs = 120000;
};

// Parses the command line (argv[0] is skipped); false with a message in
// *error for anything it does not take.
bool parseRouterOptions(int argc, const char *const *argv, RouterOptions *options, std::string *error);
// An event script in the form above; false for a malformed one.
bool parseEventScript(const std::string &script, ScriptedEvent *event);
// The bytes of a hex text (pairs of digits, blanks allowed); false for an
// odd or non-hex text.
bool parseHex(const std::string &text, std::vector<unsigned char> *bytes);

class RouterConnection;

class TestRouter {
 public:
  explicit TestRouter(RouterOptions options);
  ~TestRouter();
  TestRouter(const TestRouter &) = delete;
  TestRouter &operator=(const TestRouter &) = delete;

  // Opens the listening socket and writes the port and rendezvous files;
  // false with a message in *error.
  bool start(std::string *error);
  int port() const { return port_; }
  // Serves until asked to end (ShutdownNow, the life limit, idle with
  // --exit-when-idle); the exit code: 0.
  int run();
  // One pass of the loop, waiting at most waitMs for the sockets.
  void runOnce(int waitMs);
  bool finished() const { return finished_; }

  // --- Called by the connections' bindings ---
  void onMessage(RouterConnection &c, STPReceivedMessage *message, STPMessage *reply, int32_t id);
  void onUnexpected(RouterConnection &c, const char *kind, int32_t id);
  // The transport of the plugin that owns rn (the packet is noted as
  // forwarded), or null.
  STPTransport *transportForRN(RouterConnection &from, int32_t rn);
  void record(const std::string &line);

 private:
  struct Link;  // one service connection between two plugins
  // A plugin the router started for a requester, until it reports.
  struct Launch {
    int32_t launchCookie;
    int32_t requester;  // plugin id
    int32_t cookie;     // the requester's
    int32_t pid;
  };
  // A plugin the router joined for a requester, until it has its id.
  struct Join {
    RouterConnection *joined;
    int32_t requester;
    int32_t cookie;
  };

  void accept();
  void advance(RouterConnection &c);
  void fire(RouterConnection &c, const std::string &trigger);
  void sendEvent(RouterConnection &c, const char *name, const std::vector<FieldValue> &values);
  void sendEventByScript(RouterConnection &c, const ScriptedEvent &e);
  void drop(RouterConnection &c, const std::string &why);
  void gone(RouterConnection &c);
  RouterConnection *byPluginId(int32_t id);
  RouterConnection *byRN(int32_t rn);
  int32_t newRN(RouterConnection &owner);
  bool awaitsAnswer(const std::string &name) const;

  void handleRegisterServiceList(RouterConnection &c, const Fields &f);
  void handleReserveRNBlock(RouterConnection &c, const Fields &f);
  void handleRequestServiceConnection(RouterConnection &c, const Fields &f);
  void handleConnectionAccepted(RouterConnection &c, const Fields &f);
  void handleDropServiceConnection(RouterConnection &c, const Fields &f);
  void handleReply(RouterConnection &c, const std::string &name, const Fields &f, STPMessage *reply);
  void handleLaunch(RouterConnection &c, const Fields &f);
  void handleStartPluginEvent(RouterConnection &c, const Fields &f);
  void handlePluginConnect(RouterConnection &c, const Fields &f);
  void pluginConnected(int32_t requester, int32_t cookie, int32_t pluginId, std::optional<std::string> errors);
  void watchLaunches();
  RouterConnection *adopt(STPTransport *transport, const std::string &how);

  RouterOptions options_;
  int listenSocket_ = -1;
  int port_ = 0;
  std::FILE *recordFile_ = nullptr;
  std::vector<std::unique_ptr<RouterConnection>> connections_;
  std::map<int32_t, RouterConnection *> rnOwners_;
  std::vector<std::unique_ptr<Link>> links_;
  std::vector<Launch> launches_;
  std::vector<int32_t> children_;  // every plugin the router started
  std::vector<Join> joins_;
  int32_t nextLaunchCookie_ = 1;
  std::map<std::string, std::string> environment_;
  int32_t nextPluginId_;
  int32_t nextRN_ = 16;
  bool hadConnection_ = false;
  bool finished_ = false;
  int32_t startTick_ = 0;
};

}  // namespace testrouter
