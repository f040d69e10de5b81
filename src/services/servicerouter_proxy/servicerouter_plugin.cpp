// The plugin's end of the ServiceRouter group: tables, the event dispatcher
// and the send stubs, all driven by the format texts of the tables.
#include "services/servicerouter_proxy/servicerouter_plugin.h"

#include <cstring>
#include <string_view>

#include "shared/gen_progdir.h"
#include "shared/indgen.h"
#include "shared/qvr_log.h"
#include "shared/stp_transport/stp_log.h"
#include "shared/stp_transport/stp_message.h"
#include "shared/stp_transport/stp_packet.h"
#include "shared/stp_transport/stp_transport.h"

// The table must stay in strcmp order, because tagOf finds names by binary search. A name's
// position is also its tag: outgoing fields carry it as it is and tagMap is indexed with it, so
// inserting a name shifts the tags of those after it. In ASCII, capitals sort before the
// underscore and the underscore before small letters, so "localRN" comes before "local_only" and
// "debug_format" before "debugger".
const char *const serviceRouterTags[kServiceRouterTagCount] = {
    "_exec", "_onSameHostAsCaller", "_persistent", "_pid", "_pluginID", "accept", "args", "argv",
    "client_cookie", "client_start", "cookie", "count", "data", "debug_format", "debugger", "debugger_opts",
    "direct_connect", "direct_connect_addr", "direct_connect_port", "do_debug", "envs", "error_message",
    "error_msg", "errors", "found", "history_buf_size", "history_dir", "host", "hostname", "is_shared_object",
    "localRN", "local_only", "log_full_message", "message", "my_plugin_id", "name", "name_list",
    "name_value_pairs", "no_reuse", "num_persistent", "num_total", "persistent", "pluginID", "plugin_id",
    "plugin_info", "plugin_name", "plugin_pid", "port", "providingPluginID", "reason", "remoteRN",
    "requesting_plugin_id", "requesting_plugin_pid", "rn", "rn_list", "serviceName", "serviceRN",
    "service_name", "shared_object_name", "shutdown_message", "startup_if_not_running", "success", "trace",
    "trace_filename", "value", "variable", "wasAccepted", "wasFound", "working_dir",
};

// Spells the format of a counted string list; SR_SARR("args") becomes "args:{count:%u4%
// data:*(count)[%str%] } ". The blank at the end keeps the field apart from the text that the
// compiler joins on after it.
#define SR_SARR(n) n ":{count:%u4% data:*(count)[%str%] } "

// A row's position is the message id that handleBinaryMessage looks up and switches on. The order
// of the fields in a format fixes the positions its cases read, so changing a row or its field
// order means changing the matching case too.
const STPMessageSpec serviceRouterPluginReceiveTable[kServiceRouterReceiveCount] = {
    {"ConnectionDroppedEvent", "serviceRN:%u4% remoteRN:%u4% ", 0, 0x12},
    {"ConnectionReplyEvent",
     "serviceName:%str% localRN:%u4% wasFound:%u1% is_shared_object:%u1% wasAccepted:%u1% serviceRN:%u4% "
     "plugin_id:%u4% plugin_pid:%u4% shared_object_name:%fn% client_cookie:%u4% error_msg:%str% ",
     1, 0x12},
    {"ConnectionRequestedEvent",
     "requesting_plugin_id:%u4% requesting_plugin_pid:%u4% serviceRN:%u4% remoteRN:%u4% " SR_SARR(
         "name_value_pairs") "direct_connect:%u1% direct_connect_port:%u4% direct_connect_addr:%str% ",
     2, 0x12},
    {"ForwardedRequestValueOfNameOnPlugin", "requesting_plugin_id:%u4% my_plugin_id:%u4% name:%str% ", 3, 0x12},
    {"LocationEvent", "hostname:%str% port:%u4% ", 4, 0x12},
    {"PluginConnectedEvent", "cookie:%u4% pluginID:%u4% errors:%str% ", 5, 0x12},
    {"PluginId", "plugin_id:%u4% ", 6, 0x12},
    {"PluginIdForServiceReplyEvent", "cookie:%u4% service_name:%str% plugin_id:%u4% found:%u1% ", 7, 0x12},
    {"RNBlockReservedEvent", "rn_list:{count:%u4% data:%dar%(count, %u4%) } ", 8, 0x12},
    {"RequestLogDump",
     "reason:%str% trace:%u1% trace_filename:%str% history_dir:%str% history_buf_size:%u8% ", 9, 0x12},
    {"ShutdownNowEvent", "shutdown_message:%str% ", 10, 0x12},
    {"StartLogging", "log_full_message:%u1% ", 11, 0x12},
    {"StartPlugin", SR_SARR("args") "cookie:%u4% working_dir:%fn% " SR_SARR("envs"), 12, 0x12},
    {"ValueOfNameOnPluginEvent", "plugin_id:%u4% name:%str% value:%str% ", 13, 0x12},
};

// The stubs name their row by its position here, and their argument lists follow the field order
// of the format. A "|" parts the request fields from the reply fields; just three rows have a
// reply, GetConnectedPluginInfo, GetEnvironmentVariable and NumPersistentServices.
const STPMessageSpec serviceRouterPluginSendTable[kServiceRouterSendCount] = {
    {"ConnectionAcceptedEvent", "serviceRN:%u4% remoteRN:%u4% accept:%u1% ", 0, 0x2},
    {"DebugPlugin",
     "plugin_name:%str% do_debug:%u1% debugger:%str% debugger_opts:%str% " SR_SARR("debug_format"), 1, 0x2},
    {"DropServiceConnection", "localRN:%u4% serviceRN:%u4% ", 2, 0x2},
    {"DumpPluginLog",
     "plugin_id:%u4% reason:%str% trace:%u1% trace_filename:%str% history_dir:%str% history_buf_size:%u8% ", 3,
     0x12},
    {"GetConnectedPluginInfo",
     "| plugin_info:{count:%u4% data:*(count)[{_persistent:%u1% _exec:%str% _pid:%u4% _pluginID:%u4% "
     "_onSameHostAsCaller:%u1% }] } ",
     4, 0x1},
    {"GetEnvironmentVariable", "variable:%str% | value:%str% ", 5, 0x11},
    {"LogMessageEvent", "message:%str% ", 6, 0x2},
    {"NumPersistentServices", "| num_persistent:%u4% num_total:%u4% ", 7, 0x1},
    {"PersistentService", "persistent:%u1% ", 8, 0x2},
    {"RegisterServiceList", SR_SARR("name_list"), 9, 0x2},
    {"ReleaseRN", "rn:%u4% ", 10, 0x2},
    {"RequestLocation", "", 11, 0x2},
    {"RequestPluginConnect", "host:%str% port:%u4% cookie:%u4% ", 12, 0x2},
    {"RequestPluginIdForService", "cookie:%u4% serviceName:%str% working_dir:%fn% startup_if_not_running:%u1% ",
     13, 0x2},
    {"RequestPluginLaunch", SR_SARR("argv") "cookie:%u4% client_start:%u1% working_dir:%fn% ", 14, 0x2},
    {"RequestServiceConnection",
     "serviceName:%str% providingPluginID:%u4% " SR_SARR(
         "name_value_pairs") "working_dir:%fn% local_only:%u1% client_cookie:%u4% no_reuse:%u1% client_start:%u1% "
                             "direct_connect:%u1% direct_connect_port:%u4% ",
     15, 0x2},
    {"RequestServiceRouterDisconnect", "", 16, 0x2},
    {"RequestValueOfNameOnPlugin", "plugin_id:%u4% name:%str% ", 17, 0x2},
    {"ReserveRNBlock", "count:%u4% ", 18, 0x2},
    {"SetEnvironmentVariable", "variable:%str% value:%str% ", 19, 0x2},
    {"SetWorkingDir", "working_dir:%fn% ", 20, 0x2},
    {"ShutdownNow", "shutdown_message:%str% ", 21, 0x2},
    {"StartPluginEvent", "cookie:%u4% success:%u1% error_message:%str% ", 22, 0x2},
    {"ValueOfNameOnPluginResponseEvent", "requesting_plugin_id:%u4% plugin_id:%u4% name:%str% value:%str% ", 23,
     0x2},
};

#undef SR_SARR

namespace {

// FT_FN and FT_STR are read and logged alike; they differ in sending, where writeArgs expands an
// FT_FN path first.
enum FieldType { FT_U4, FT_U1, FT_U8, FT_STR, FT_FN, FT_STRINGS, FT_INTS, FT_PLUGINS };

// One top-level field of a format. The logging helpers index serviceRouterTags with the tag
// unchecked, so every name used in a format must also be in that table.
struct Field {
  int32_t tag = -1;  // local position of the name
  FieldType type = FT_U4;
};

// The longest row, ConnectionReplyEvent, has 11 fields. parseShape drops fields beyond this limit
// without a word, so a longer format needs a larger value.
constexpr int kMaxFields = 12;

// A format text read once: the request fields, then the reply fields.
struct Shape {
  // For a row of the receive table these are the fields of the incoming message itself.
  Field request[kMaxFields];
  int requestCount = 0;
  Field reply[kMaxFields];
  int replyCount = 0;
};

// Looks up a name that is not null-terminated, since it points into a format text with the colon
// right behind it. Gives -1 when the table has no such name.
int32_t tagOf(const char *name, size_t length) {
  int lo = 0, hi = kServiceRouterTagCount - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    const char *t = serviceRouterTags[mid];
    int c = strncmp(t, name, length);
    // strncmp compares only the first length characters, so a longer entry that starts with the
    // name would look equal. Counting it as greater sends the search to the left: looking for
    // "host" and meeting "hostname" gives 0, but the character at index 4 is 'n', so c becomes 1
    // and the search moves on towards "host".
    if (c == 0 && t[length] != '\0') c = 1;
    if (c == 0) return mid;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -1;
}

// Splits a format into its top-level fields; names inside braces do not become fields of their
// own. For "variable:%str% | value:%str% " the result is one request field, "variable" as FT_STR,
// and one reply field, "value" as FT_STR. An empty format gives no fields at all.
Shape parseShape(const char *fmt) {
  Shape shape;
  bool inReply = false;
  const char *p = fmt;
  while (*p) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    // From here to the end of the text the fields belong to the reply.
    if (*p == '|') {
      inReply = true;
      ++p;
      continue;
    }
    const char *colon = strchr(p, ':');
    if (!colon) break;
    Field f;
    f.tag = tagOf(p, static_cast<size_t>(colon - p));
    const char *type = colon + 1;
    const char *next = nullptr;
    // A braced body is skipped as a whole by counting braces. In plugin_info the inner "[{" raises
    // the depth to 2, so the first "}" only brings it back to 1 and the second one ends the field.
    if (*type == '{') {
      int depth = 0;
      const char *q = type;
      for (; *q; ++q) {
        if (*q == '{') ++depth;
        if (*q == '}' && --depth == 0) break;
      }
      // The body's kind is told by what it contains: "%dar%" marks an integer array, "[{" a list
      // of structures, and anything else, such as "[%str%]", a string list.
      std::string_view body(type, static_cast<size_t>(q - type));
      if (body.find("%dar%") != std::string_view::npos)
        f.type = FT_INTS;
      else if (body.find("[{") != std::string_view::npos)
        f.type = FT_PLUGINS;
      else
        f.type = FT_STRINGS;
      // With no matching brace q rests on the terminator, so the outer loop ends instead of
      // running past the text.
      next = *q ? q + 1 : q;
    } else {
      // A type that is none of the four tested here, "%str%" included, is taken as a string.
      if (!strncmp(type, "%u4%", 4)) f.type = FT_U4;
      else if (!strncmp(type, "%u1%", 4)) f.type = FT_U1;
      else if (!strncmp(type, "%u8%", 4)) f.type = FT_U8;
      else if (!strncmp(type, "%fn%", 4)) f.type = FT_FN;
      else f.type = FT_STR;
      // Searching from the second character skips the opening percent sign and finds the closing
      // one; for "%u4% port" the next step starts at the blank after it.
      const char *end = strchr(type + 1, '%');
      next = end ? end + 1 : type + strlen(type);
    }
    if (inReply) {
      if (shape.replyCount < kMaxFields) shape.reply[shape.replyCount++] = f;
    } else if (shape.requestCount < kMaxFields) {
      shape.request[shape.requestCount++] = f;
    }
    p = next;
  }
  return shape;
}

// Holds the parsed form of both tables, row for row, so a message id or send index picks the same
// row in the table and in its shape.
struct Shapes {
  Shape receive[kServiceRouterReceiveCount];
  Shape send[kServiceRouterSendCount];
  Shapes() {
    for (int i = 0; i < kServiceRouterReceiveCount; ++i) receive[i] = parseShape(serviceRouterPluginReceiveTable[i].fmt);
    for (int i = 0; i < kServiceRouterSendCount; ++i) send[i] = parseShape(serviceRouterPluginSendTable[i].fmt);
  }
};

const Shapes &shapes() {
  // A function-local static is built once, on the first call, even when several threads arrive
  // together. The plugin's constructor makes that call, so formats are not parsed in the middle of
  // a message.
  static const Shapes s;
  return s;
}

// The decoded value of one field.
struct Value {
  // Holds the integer kinds: %u4% as read through a signed 32-bit value, %u1% as 0 or 1, and %u8%
  // as its 64 bits.
  int64_t number = 0;
  // Must be given back with gen_free, by releaseValue or by whoever the pointer is passed on to.
  char *text = nullptr;
  StringArray strings{0, nullptr};
  Int32Array ints{0, nullptr};
  ConnectedPluginInfoList *plugins = nullptr;  // the caller's list
};

// Translates a local tag into the one the other side uses for the same name. The result is -1 when
// there is no map yet or the name has no local tag. Only reading needs this; writeArgs sends local
// tags untranslated.
int32_t peer(const int32_t *tagMap, int32_t tag) { return tagMap && tag >= 0 ? tagMap[tag] : -1; }

// Reads one field into the member of v that suits its type and leaves the others alone. A plugin
// list is decoded straight into the list v.plugins points to, which the caller has to set
// beforehand; when it is null the list is not decoded.
void decodeValue(STPReceivedMessage &m, const int32_t *tagMap, const Field &f, Value &v) {
  const int32_t tag = peer(tagMap, f.tag);
  switch (f.type) {
    case FT_U4: v.number = m.readBinaryInt(tag); break;
    // Whatever non-zero byte arrives becomes 1, so the log and the handlers see plain 0 or 1.
    case FT_U1: v.number = m.readBinaryInt8(tag) != 0 ? 1 : 0; break;
    case FT_U8: v.number = m.readBinaryInt64(tag); break;
    case FT_STR:
    case FT_FN: v.text = m.readBinaryString(tag); break;
    case FT_STRINGS:
    case FT_INTS:
    case FT_PLUGINS: {
      // The begin call fills in saved and the end call gets it back, so the two must stay paired,
      // also when the field is absent and nothing is decoded in between.
      STPBinaryWindow saved;
      bool present = m.readBinaryStructBegin(&saved, tag);
      if (present) {
        if (f.type == FT_STRINGS) v.strings.decode(m, tagMap);
        else if (f.type == FT_INTS) int32ArrayDecode(m, tagMap, &v.ints);
        else if (v.plugins) v.plugins->decode(m, tagMap);
      }
      m.readBinaryStructEnd(saved);
      break;
    }
  }
}

// Frees what decodeValue allocated for the field. v.plugins is left alone because it belongs to
// the caller, and text is set to null so that a second call does not free it again.
void releaseValue(const Field &f, Value &v) {
  if (v.text) gen_free(v.text);
  v.text = nullptr;
  if (f.type == FT_STRINGS) v.strings.free();
  if (f.type == FT_INTS) v.ints.free();
}

// Common to decoded values and to stub arguments, which is why each kind comes as its own
// parameter. logArgs passes null for ints and plugins, and those kinds then print nothing after
// the field name.
void logValue(STPLog &log, const Field &f, int64_t number, const char *text, const StringArray *strings,
              const Int32Array *ints, const ConnectedPluginInfoList *plugins) {
  switch (f.type) {
    case FT_U4:
    // The cast to 32 bits keeps a negative number from being widened: -1 is logged as 0xFFFFFFFF.
    case FT_U1: log.appendHex(static_cast<uint32_t>(number), false); break;
    case FT_U8: log.appendHex64(static_cast<uint64_t>(number), false); break;
    case FT_STR:
    case FT_FN: log.appendQuoted(text); break;
    case FT_STRINGS:
      // The pointer can be null only for a stub argument; logValues passes the address of a
      // member.
      if (strings) strings->log(log);
      else log.append("{count:0x0 data:}");
      break;
    case FT_INTS:
      if (ints) ints->log(log);
      break;
    case FT_PLUGINS:
      if (plugins) plugins->log(log);
      break;
  }
}

// The values run parallel to the fields: values[i] belongs to fields[i]. The second argument of
// appendFieldName marks the first field of the record.
void logValues(STPLog &log, const Field *fields, int count, const Value *values) {
  for (int i = 0; i < count; ++i) {
    log.appendFieldName(serviceRouterTags[fields[i].tag], i == 0);
    logValue(log, fields[i], values[i].number, values[i].text, &values[i].strings, &values[i].ints,
             values[i].plugins);
  }
  log.append("\n");
}

// count comes from the parsed format and not from the argument list, so a stub must pass at least
// as many arguments as its format has request fields, or this loop and the one in writeArgs would
// read past the end.
void logArgs(STPLog &log, const Field *fields, int count, const ServiceRouter_plugin_Impl::Arg *args) {
  for (int i = 0; i < count; ++i) {
    log.appendFieldName(serviceRouterTags[fields[i].tag], i == 0);
    logValue(log, fields[i], args[i].number, args[i].text, args[i].strings, nullptr, nullptr);
  }
  log.append("\n");
}

// Writes args[i] as fields[i] of the message. The type in the format, not the stub, decides which
// member of the argument is used; a text given for a %u4% field would be sent as the number 0.
void writeArgs(STPMessage &m, const Field *fields, int count, const ServiceRouter_plugin_Impl::Arg *args) {
  for (int i = 0; i < count; ++i) {
    const Field &f = fields[i];
    const ServiceRouter_plugin_Impl::Arg &a = args[i];
    switch (f.type) {
      case FT_U4: m.writeBinaryInt(f.tag, static_cast<int32_t>(a.number)); break;
      case FT_U1: m.writeBinaryInt8(f.tag, a.number ? 1 : 0); break;
      case FT_U8: m.writeBinaryInt64(f.tag, a.number); break;
      case FT_STR: m.writeBinaryString(f.tag, a.text); break;
      case FT_FN: {
        // The peer gets the absolute, normalised path.
        char *expanded = a.text ? gen_expand_path(a.text) : nullptr;
        // When there is no expanded path the text goes out as the caller gave it, and a null path
        // stays null. The log shows the unexpanded text, since logArgs works on the arguments
        // themselves.
        m.writeBinaryString(f.tag, expanded ? expanded : a.text);
        if (expanded) gen_free(expanded);
        break;
      }
      // A missing list is sent as an empty one, so the structure is written in either case. The
      // value that the begin call puts in at is needed by the end call to close the same
      // structure.
      case FT_STRINGS: {
        int32_t at = 0;
        m.writeBinaryStructBegin(&at, f.tag);
        StringArray none{0, nullptr};
        (a.strings ? *a.strings : none).encode(m);
        m.writeBinaryStructEnd(at);
        break;
      }
      case FT_INTS:
      case FT_PLUGINS: break;  // never a request field of this end
    }
  }
}

}  // namespace

// Registers the names and both tables with the base class and then parses the formats. The tags
// given to setTags have to be the same array tagOf searches, because the parsed fields hold
// positions in it.
ServiceRouter_plugin_Impl::ServiceRouter_plugin_Impl() {
  groupName = "ServiceRouter";
  role = "plugin";
  vstamp = "1";
  localFlags = 0;
  setTags(serviceRouterTags, kServiceRouterTagCount);
  setReceiveTable(serviceRouterPluginReceiveTable, kServiceRouterReceiveCount);
  setSendTable(serviceRouterPluginSendTable, kServiceRouterSendCount);
  (void)shapes();
}

ServiceRouter_plugin_Impl::~ServiceRouter_plugin_Impl() = default;

void ServiceRouter_plugin_Impl::onConnectionDown() {}

int32_t ServiceRouter_plugin_Impl::getDefaultLocalRN() { return 1; }

int32_t ServiceRouter_plugin_Impl::getDefaultRemoteRN() { return 2; }

// Decodes all fields of the message, logs them, calls the event method for the id and frees the
// decoded values. Texts and lists passed to an event method are released as soon as it returns, so
// an override must copy whatever it wants to keep.
void ServiceRouter_plugin_Impl::handleBinaryMessage(STPReceivedMessage *message, STPMessage *, int32_t messageId) {
  // The unsigned comparison catches negative ids as well: -1 becomes 4294967295, which is above
  // every row.
  if (static_cast<uint32_t>(messageId) >= static_cast<uint32_t>(kServiceRouterReceiveCount)) {
    if (receiveLog) {
      receiveLog->logStart(this);
      receiveLog->appendFormat("RECV: ServiceRouter_plugin_Impl: Received unknown message ID: %d\n", messageId);
      receiveLog->logEnd(this);
    }
    return;
  }
  if (!message) return;
  const STPMessageSpec &row = serviceRouterPluginReceiveTable[messageId];
  const Shape &shape = shapes().receive[messageId];
  // Each slot starts out zeroed and as many are filled as the row has fields; the same index
  // serves the shape, the log and the accessors below.
  Value v[kMaxFields];
  for (int i = 0; i < shape.requestCount; ++i) decodeValue(*message, tagMap, shape.request[i], v[i]);

  // A registered trace name takes precedence over the name in the table. The scope opened here is
  // closed after the switch, so a case must leave by break and not by return.
  const char *traceName = getReceiveTraceName(messageId);
  qvr_log_scope_enter(&qvr_log_stack_channel, traceName ? traceName : row.name);
  if (receiveLog) {
    receiveLog->beginMessageRecord(this, "RECV", row.name);
    logValues(*receiveLog, shape.request, shape.requestCount, v);
    receiveLog->logEnd(this);
  }
  // The accessors take the position of a field in the row's format, not a tag. In
  // ConnectionReplyEvent, i32(9) is client_cookie, the tenth field.
  auto i32 = [&](int i) { return static_cast<int32_t>(v[i].number); };
  auto b = [&](int i) { return v[i].number != 0; };
  auto s = [&](int i) -> const char * { return v[i].text; };
  switch (messageId) {
    case 0: ConnectionDroppedEvent(i32(0), i32(1)); break;
    case 1:
      ConnectionReplyEvent(s(0), i32(1), b(2), b(3), b(4), i32(5), i32(6), i32(7), s(8), i32(9), s(10));
      break;
    case 2: {
      // The event method gets the address of this local object, while v[4] stays the one that
      // releaseValue frees at the end.
      StringArray pairs = v[4].strings;
      ConnectionRequestedEvent(i32(0), i32(1), i32(2), i32(3), &pairs, b(5), i32(6), s(7));
      break;
    }
    case 3: ForwardedRequestValueOfNameOnPlugin(i32(0), i32(1), s(2)); break;
    case 4: LocationEvent(s(0), i32(1)); break;
    case 5: PluginConnectedEvent(i32(0), i32(1), s(2)); break;
    case 6: PluginId(i32(0)); break;
    case 7: PluginIdForServiceReplyEvent(i32(0), s(1), i32(2), b(3)); break;
    case 8: {
      Int32Array rns = v[0].ints;
      RNBlockReservedEvent(&rns);
      break;
    }
    case 9: RequestLogDump(s(0), b(1), s(2), s(3), static_cast<uint64_t>(v[4].number)); break;
    case 10: ShutdownNowEvent(s(0)); break;
    case 11: StartLogging(b(0)); break;
    case 12: {
      // Fields 0 and 3 are the two lists of the StartPlugin format, with the cookie and the
      // working directory between them.
      StringArray args = v[0].strings;
      StringArray envs = v[3].strings;
      StartPlugin(&args, i32(1), s(2), &envs);
      break;
    }
    case 13: ValueOfNameOnPluginEvent(i32(0), s(1), s(2)); break;
    default: break;
  }
  qvr_log_scope_exit(&qvr_log_stack_channel);
  for (int i = 0; i < shape.requestCount; ++i) releaseValue(shape.request[i], v[i]);
}

// Common body of the stubs that expect no answer. With wait the message goes through sendMessage,
// which gets the retry handler and the error; without it the message is only queued and the result
// of queueing is dropped. Nothing is returned, so a caller learns of trouble only through error.
void ServiceRouter_plugin_Impl::sendOneWay(int32_t index, uint32_t headerFlags, std::initializer_list<Arg> args,
                                           bool wait, RetryHandler *rt, STPTransportError *error) {
  // Keeps this object alive until the send is over. The inner block ends the life of condition,
  // which was given this, before release can drop the last reference.
  addRef();
  {
    STP_RetryCondition condition(this);
    STPMessageSpec *row = getSendRow(index);
    const Shape &shape = shapes().send[index];
    // send gets the address of rt and may put another handler there, so the calls further down
    // must use rt as it stands afterwards. When it returns false nothing is logged or sent, and
    // finishSend is not called.
    if (row && send(row, wait, &rt, &condition, error)) {
      const char *traceName = getSendTraceName(index);
      qvr_log_scope_enter(&qvr_log_stack_channel, traceName ? traceName : row->name);
      if (sendLog && !(row->flags & STP_SPEC_NOT_LOGGED)) {
        logArgs(*sendLog, shape.request, shape.requestCount, args.begin());
        sendLog->logEnd(this);
      }
      // The localRN and remoteRN in this header are the object's own, not numbers a stub passes as
      // fields.
      STPMessage *m = transport->newBinaryRequest(localRN, remoteRN, STP_TYPE_BINARY, row->id, headerFlags);
      if (m) {
        writeArgs(*m, shape.request, shape.requestCount, args.begin());
        if (wait)
          (void)transport->sendMessage(m, rt, error);
        else
          (void)transport->enqueueMessage(m);
      }
      qvr_log_scope_exit(&qvr_log_stack_channel);
      // The message is deleted here on both paths, and deleting null does nothing when none was
      // created. finishSend then gets a fixed value where sendAwaitingReply passes a sequence
      // number, as no reply is matched here.
      delete m;
      (void)finishSend(row, wait, rt, &condition, 0xFFFFFFFFu);
    }
  }
  release();
}

// Sends a request and blocks until its answer arrives. Gives null when the send was refused or
// finished without success, or when no answer came; otherwise the caller owns the reply and must
// delete it.
STPReceivedMessage *ServiceRouter_plugin_Impl::sendAwaitingReply(int32_t index, uint32_t headerFlags,
                                                                 std::initializer_list<Arg> args, RetryHandler *rt,
                                                                 STPTransportError *error) {
  STPReceivedMessage *reply = nullptr;
  addRef();
  {
    STP_RetryCondition condition(this);
    STPMessageSpec *row = getSendRow(index);
    const Shape &shape = shapes().send[index];
    if (row && send(row, true, &rt, &condition, error)) {
      const char *traceName = getSendTraceName(index);
      qvr_log_scope_enter(&qvr_log_stack_channel, traceName ? traceName : row->name);
      if (sendLog && !(row->flags & STP_SPEC_NOT_LOGGED)) {
        logArgs(*sendLog, shape.request, shape.requestCount, args.begin());
        sendLog->logEnd(this);
      }
      // Stays 0 when no message could be made; finishSend is still called with it and decides
      // whether to go on to the wait.
      uint32_t sequence = 0;
      STPMessage *m = transport->newBinaryRequest(localRN, remoteRN, STP_TYPE_BINARY, row->id, headerFlags);
      if (m) {
        writeArgs(*m, shape.request, shape.requestCount, args.begin());
        // sendMessage returns the number by which awaitResponse later picks out the matching
        // reply.
        sequence = transport->sendMessage(m, rt, error);
        delete m;
      }
      if (finishSend(row, true, rt, &condition, sequence)) {
        // The call counts as active only while it waits, so the increment and the decrement must
        // stay paired around awaitResponse.
        incrementActiveCalls();
        reply = transport->awaitResponse(sequence, rt, &condition, error);
        decrementActiveCalls();
        if (reply) logTrafficEvent(false);
      }
      qvr_log_scope_exit(&qvr_log_stack_channel);
    }
  }
  // The reference covers only this method. The stubs go on to read tagMap and the log with the
  // reply in hand, so their caller needs a reference of its own.
  release();
  return reply;
}

// outputs is an array of Value with one entry for each reply field of the row; it is passed as
// void because Value is local to this source file. It has to be called before the values are freed
// or handed on.
void ServiceRouter_plugin_Impl::logReply(int32_t index, STPReceivedMessage &, const void *outputs) {
  if (!receiveLog) return;
  const Shape &shape = shapes().send[index];
  receiveLog->beginMessageRecord(this, "RECV", serviceRouterPluginSendTable[index].name);
  logValues(*receiveLog, shape.reply, shape.replyCount, static_cast<const Value *>(outputs));
  receiveLog->logEnd(this);
}

// --- The stubs ---------------------------------------------------------------------

namespace {
using A = ServiceRouter_plugin_Impl::Arg;
// Wraps numbers and flags alike; a bool arrives as 0 or 1.
A n(int64_t v) { return A{v, nullptr, nullptr}; }
A t(const char *v) { return A{0, v, nullptr}; }
// Keeps only the address of the list. That holds because the stubs take their lists by value, and
// such a parameter lives until the stub has returned.
A l(const StringArray &v) { return A{0, nullptr, &v}; }
}  // namespace

// As in the other one-way stubs, the first number is the row in the send table and the braces hold
// its fields in format order. The underscore in remoteRN_ keeps the parameter from hiding the
// member remoteRN, which goes into the message header.
void ServiceRouter_plugin_Impl::ConnectionAcceptedEvent(int32_t serviceRN, int32_t remoteRN_, bool accept, bool wait,
                                                        RetryHandler *rt, STPTransportError *error) {
  sendOneWay(0, 0x2, {n(serviceRN), n(remoteRN_), n(accept)}, wait, rt, error);
}
void ServiceRouter_plugin_Impl::DebugPlugin(const char *plugin_name, bool do_debug, const char *debugger,
                                            const char *debugger_opts, StringArray debug_format, bool wait,
                                            RetryHandler *rt, STPTransportError *error) {
  sendOneWay(1, 0x2, {t(plugin_name), n(do_debug), t(debugger), t(debugger_opts), l(debug_format)}, wait, rt, error);
}
void ServiceRouter_plugin_Impl::DropServiceConnection(int32_t localRN_, int32_t serviceRN, bool wait,
                                                      RetryHandler *rt, STPTransportError *error) {
  sendOneWay(2, 0x2, {n(localRN_), n(serviceRN)}, wait, rt, error);
}
void ServiceRouter_plugin_Impl::DumpPluginLog(int32_t plugin_id, const char *reason, bool trace,
                                              const char *trace_filename, const char *history_dir,
                                              uint64_t history_buf_size, bool wait, RetryHandler *rt,
                                              STPTransportError *error) {
  // The size travels as a signed 64-bit number with the same bits, so values above the signed
  // range come through unchanged.
  sendOneWay(3, 0x22,
             {n(plugin_id), t(reason), n(trace), t(trace_filename), t(history_dir),
              n(static_cast<int64_t>(history_buf_size))},
             wait, rt, error);
}
// When no reply comes the caller's list is left as it was; unlike the other two replying stubs,
// this one does not reset its output first.
void ServiceRouter_plugin_Impl::GetConnectedPluginInfo(ConnectedPluginInfoList *plugin_info, RetryHandler *rt,
                                                       STPTransportError *error) {
  STPReceivedMessage *reply = sendAwaitingReply(4, 0x1, {}, rt, error);
  if (!reply) return;
  const Shape &shape = shapes().send[4];
  Value v[1];
  ConnectedPluginInfoList scratch;
  // The list is decoded even if the caller passes null, into a local one, so that the reply can
  // still be logged in full.
  v[0].plugins = plugin_info ? plugin_info : &scratch;
  decodeValue(*reply, tagMap, shape.reply[0], v[0]);
  logReply(4, *reply, v);
  delete reply;
}
void ServiceRouter_plugin_Impl::GetEnvironmentVariable(const char *variable, char **value, RetryHandler *rt,
                                                       STPTransportError *error) {
  // Cleared before the request, so a call that fails leaves null rather than an old pointer. On
  // success the caller takes over the text and frees it with gen_free.
  if (value) *value = nullptr;
  STPReceivedMessage *reply = sendAwaitingReply(5, 0x21, {t(variable)}, rt, error);
  if (!reply) return;
  const Shape &shape = shapes().send[5];
  Value v[1];
  decodeValue(*reply, tagMap, shape.reply[0], v[0]);
  logReply(5, *reply, v);
  // Must come after logReply, which still reads the text. With no place to put it, the text is
  // freed here instead.
  if (value)
    *value = v[0].text;
  else if (v[0].text)
    gen_free(v[0].text);
  delete reply;
}
void ServiceRouter_plugin_Impl::LogMessageEvent(const char *message, bool wait, RetryHandler *rt,
                                                STPTransportError *error) {
  sendOneWay(6, 0x2, {t(message)}, wait, rt, error);
}
void ServiceRouter_plugin_Impl::NumPersistentServices(int *num_persistent, int *num_total, RetryHandler *rt,
                                                      STPTransportError *error) {
  // Both counts read 0 after a failed call, which looks the same as a router that reports none;
  // only error can tell the two apart.
  if (num_persistent) *num_persistent = 0;
  if (num_total) *num_total = 0;
  STPReceivedMessage *reply = sendAwaitingReply(7, 0x1, {}, rt, error);
  if (!reply) return;
  const Shape &shape = shapes().send[7];
  Value v[2];
  for (int i = 0; i < 2; ++i) decodeValue(*reply, tagMap, shape.reply[i], v[i]);
  logReply(7, *reply, v);
  if (num_persistent) *num_persistent = static_cast<int>(v[0].number);
  if (num_total) *num_total = static_cast<int>(v[1].number);
  delete reply;
}
void ServiceRouter_plugin_Impl::PersistentService(bool persistent, bool wait, RetryHandler *rt,
                                                  STPTransportError *error) {
  sendOneWay(8, 0x2, {n(persistent)}, wait, rt, error);
}
void ServiceRouter_plugin_Impl::RegisterServiceList(StringArray name_list, bool wait, RetryHandler *rt,
                                                    STPTransportError *error) {
  sendOneWay(9, 0x2, {l(name_list)}, wait, rt, error);
}
void ServiceRouter_plugin_Impl::ReleaseRN(int32_t rn, bool wait, RetryHandler *rt, STPTransportError *error) {
  sendOneWay(10, 0x2, {n(rn)}, wait, rt, error);
}
// The format has no fields, so the empty argument list is never read and the message consists of
// its header alone.
void ServiceRouter_plugin_Impl::RequestLocation(bool wait, RetryHandler *rt, STPTransportError *error) {
  sendOneWay(11, 0x2, {}, wait, rt, error);
}
void ServiceRouter_plugin_Impl::RequestPluginConnect(const char *host, int32_t port, int32_t cookie, bool wait,
                                                     RetryHandler *rt, STPTransportError *error) {
  sendOneWay(12, 0x2, {t(host), n(port), n(cookie)}, wait, rt, error);
}
void ServiceRouter_plugin_Impl::RequestPluginIdForService(int32_t cookie, const char *serviceName,
                                                          const char *working_dir, bool startup_if_not_running,
                                                          bool wait, RetryHandler *rt, STPTransportError *error) {
  sendOneWay(13, 0x2, {n(cookie), t(serviceName), t(working_dir), n(startup_if_not_running)}, wait, rt, error);
}
// Only working_dir is expanded to an absolute path on the way out; the strings in argv are sent
// exactly as given, relative paths included.
void ServiceRouter_plugin_Impl::RequestPluginLaunch(StringArray argv, int32_t cookie, bool client_start,
                                                    const char *working_dir, bool wait, RetryHandler *rt,
                                                    STPTransportError *error) {
  sendOneWay(14, 0x2, {l(argv), n(cookie), n(client_start), t(working_dir)}, wait, rt, error);
}
// All ten arguments are matched to the format by position alone. Several neighbours are of the
// same kind, so swapping two flags would compile and go out under the wrong names.
void ServiceRouter_plugin_Impl::RequestServiceConnection(const char *serviceName, int32_t providingPluginID,
                                                         StringArray name_value_pairs, const char *working_dir,
                                                         bool local_only, int32_t client_cookie, bool no_reuse,
                                                         bool client_start, bool direct_connect,
                                                         int32_t direct_connect_port, bool wait, RetryHandler *rt,
                                                         STPTransportError *error) {
  sendOneWay(15, 0x2,
             {t(serviceName), n(providingPluginID), l(name_value_pairs), t(working_dir), n(local_only),
              n(client_cookie), n(no_reuse), n(client_start), n(direct_connect), n(direct_connect_port)},
             wait, rt, error);
}
void ServiceRouter_plugin_Impl::RequestServiceRouterDisconnect(bool wait, RetryHandler *rt, STPTransportError *error) {
  sendOneWay(16, 0x2, {}, wait, rt, error);
}
void ServiceRouter_plugin_Impl::RequestValueOfNameOnPlugin(int32_t plugin_id, const char *name, bool wait,
                                                           RetryHandler *rt, STPTransportError *error) {
  sendOneWay(17, 0x2, {n(plugin_id), t(name)}, wait, rt, error);
}
void ServiceRouter_plugin_Impl::ReserveRNBlock(int32_t count, bool wait, RetryHandler *rt, STPTransportError *error) {
  sendOneWay(18, 0x2, {n(count)}, wait, rt, error);
}
// Only sends the pair to the router; the environment of this process is not touched.
void ServiceRouter_plugin_Impl::SetEnvironmentVariable(const char *variable, const char *value, bool wait,
                                                       RetryHandler *rt, STPTransportError *error) {
  sendOneWay(19, 0x2, {t(variable), t(value)}, wait, rt, error);
}
// This process keeps its own working directory. A relative path is made absolute here, before
// sending, so it does not depend on the directory the router runs in.
void ServiceRouter_plugin_Impl::SetWorkingDir(const char *working_dir, bool wait, RetryHandler *rt,
                                              STPTransportError *error) {
  sendOneWay(20, 0x2, {t(working_dir)}, wait, rt, error);
}
void ServiceRouter_plugin_Impl::ShutdownNow(const char *shutdown_message, bool wait, RetryHandler *rt,
                                            STPTransportError *error) {
  sendOneWay(21, 0x2, {t(shutdown_message)}, wait, rt, error);
}
void ServiceRouter_plugin_Impl::StartPluginEvent(int32_t cookie, bool success, const char *error_message, bool wait,
                                                 RetryHandler *rt, STPTransportError *error) {
  sendOneWay(22, 0x2, {n(cookie), n(success), t(error_message)}, wait, rt, error);
}
// Both ids are plain fields of the message; the first says which plugin asked, and the header
// still carries the object's own localRN and remoteRN.
void ServiceRouter_plugin_Impl::ValueOfNameOnPluginResponseEvent(int32_t requesting_plugin_id, int32_t plugin_id,
                                                                 const char *name, const char *value, bool wait,
                                                                 RetryHandler *rt, STPTransportError *error) {
  sendOneWay(23, 0x2, {n(requesting_plugin_id), n(plugin_id), t(name), t(value)}, wait, rt, error);
}
