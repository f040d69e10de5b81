// FlashDriver records: initial values, release, log forms, ascii forms and
// the binary and compact address forms.
#include "services/flash/flashdriver_records.h"

#include <type_traits>

#include "shared/indgen.h"
#include "shared/libcxxutil/bytebuffer.h"
#include "shared/stp_transport/stp_log.h"
#include "shared/stp_transport/stp_message.h"

namespace {

// The elements a record really holds: none without storage or with a count
// below 1, so that a record filled by hand is never walked past its data.
template <typename Array>
int32_t elementsHeld(const Array &array) {
  return array.data && array.count > 0 ? array.count : 0;
}

// {count:0x2 data:0x1, 0xff, }
template <typename Array, typename Unsigned>
void logArray(STPLog &log, const Array &array) {
  log.append("{");
  log.append("count:");
  log.appendHex(static_cast<uint32_t>(array.count), false);
  log.append(" ");
  log.append("data:");
  int32_t n = elementsHeld(array);
  for (int32_t i = 0; i < n; ++i) log.appendHex(static_cast<Unsigned>(array.data[i]), true);
  log.append("}");
}

// count:0x2 data:(0x2 )[ 0x1 0xff  ]  -- the count written is the number of
// elements written.
template <typename Array, typename Unsigned>
void encodeArray(STPMessage &message, const Array &array) {
  int32_t n = elementsHeld(array);
  message.writeAsciiInt("count", n);
  message.writeAsciiArrayBegin("data", n);
  for (int32_t i = 0; i < n; ++i)
    message.writeAsciiIntElement(static_cast<int32_t>(static_cast<uint32_t>(static_cast<Unsigned>(array.data[i]))));
  message.writeAsciiArrayEnd();
}

// The elements come from the array itself, whose count the reader has
// already capped at the elements present; the record's count is set to the
// number decoded, so a count field that claims more (or less, or a negative
// number) cannot make a user of the record walk past its data.
template <typename Array, typename Element>
void decodeArray(STPReceivedMessage &message, Array &array) {
  char *saved = nullptr;
  int32_t n = message.readAsciiArrayBegin(&saved, "data");
  if (n < 0) n = 0;
  Element *data = nullptr;
  if (n > 0) {
    data = static_cast<Element *>(gen_calloc_hook(static_cast<uint64_t>(n), sizeof(Element)));
    for (int32_t i = 0; i < n; ++i) data[i] = static_cast<Element>(message.parseAsciiInt());
  }
  message.readAsciiArrayEnd(saved);
  array.count = n;
  array.data = data;
}

template <typename Record>
void encodeField(STPMessage &message, const char *name, const Record &record) {
  message.writeAsciiStructBegin(name);
  record.encodeAscii(message);
  message.writeAsciiStructEnd();
}

template <typename Record>
void decodeField(STPReceivedMessage &message, const char *name, Record &record) {
  char *saved = nullptr;
  message.readAsciiStructBegin(&saved, name);
  record.decodeAscii(message);
  message.readAsciiStructEnd(saved);
}

}  // namespace

// --- The array records ------------------------------------------------------------

template <typename Element>
void ArrayRecord<Element>::init() {
  count = 0;
  data = nullptr;
}

template <typename Element>
void ArrayRecord<Element>::free() {
  if (data) gen_free_hook(data);
  init();
}

template <typename Element>
void ArrayRecord<Element>::log(STPLog &out) const {
  logArray<ArrayRecord, std::make_unsigned_t<Element>>(out, *this);
}

template <typename Element>
void ArrayRecord<Element>::encodeAscii(STPMessage &message) const {
  encodeArray<ArrayRecord, std::make_unsigned_t<Element>>(message, *this);
}

template <typename Element>
void ArrayRecord<Element>::decodeAscii(STPReceivedMessage &message) {
  decodeArray<ArrayRecord, Element>(message, *this);
}

template <typename Element>
void ArrayRecord<Element>::encodeAsciiField(STPMessage &message, const char *name) const {
  encodeField(message, name, *this);
}

template <typename Element>
void ArrayRecord<Element>::decodeAsciiField(STPReceivedMessage &message, const char *name) {
  decodeField(message, name, *this);
}

template struct ArrayRecord<uint8_t>;
template struct ArrayRecord<uint16_t>;
template struct ArrayRecord<int32_t>;

// --- ErrorInfo -----------------------------------------------------------------------

void ErrorInfo::init() {
  id = 0;
  str = nullptr;
}

void ErrorInfo::free() {
  if (str) gen_free_hook(str);
  str = nullptr;
}

// {id:0x0 str:""}
void ErrorInfo::log(STPLog &out) const {
  out.append("{");
  out.append("id:");
  out.appendHex(static_cast<uint32_t>(id), false);
  out.append(" ");
  out.append("str:");
  out.appendQuoted(str);
  out.append("}");
}

void ErrorInfo::encodeAscii(STPMessage &message) const {
  message.writeAsciiInt("id", id);
  message.writeAsciiString("str", str);
}

void ErrorInfo::decodeAscii(STPReceivedMessage &message) {
  id = message.readAsciiInt("id");
  str = message.readAsciiString("str");
}

void ErrorInfo::encodeAsciiField(STPMessage &message, const char *name) const { encodeField(message, name, *this); }
void ErrorInfo::decodeAsciiField(STPReceivedMessage &message, const char *name) { decodeField(message, name, *this); }

// --- AgentRecord ---------------------------------------------------------------------

void AgentRecord::init() {
  agent_size = 0;
  safe_length = 0;
  wait_cycle_begin_off = 0;
  wait_cycle_size = 0;
  timeout_ms = 0;
}

void AgentRecord::log(STPLog &out) const {
  out.append("{");
  out.append("start_addr:");
  addressLog(out, start_addr);
  out.append(" finish_addr:");
  addressLog(out, finish_addr);
  out.append(" agent_size:");
  out.appendHex(static_cast<uint32_t>(agent_size), false);
  out.append(" safe_begin:");
  addressLog(out, safe_begin);
  out.append(" safe_length:");
  out.appendHex(static_cast<uint32_t>(safe_length), false);
  out.append(" wait_cycle_begin_off:");
  out.appendHex(static_cast<uint32_t>(wait_cycle_begin_off), false);
  out.append(" wait_cycle_size:");
  out.appendHex(static_cast<uint32_t>(wait_cycle_size), false);
  out.append(" timeout_ms:");
  out.appendHex(static_cast<uint32_t>(timeout_ms), false);
  out.append("}");
}

void AgentRecord::encodeAscii(STPMessage &message) const {
  addressEncodeAsciiField(message, "start_addr", start_addr);
  addressEncodeAsciiField(message, "finish_addr", finish_addr);
  message.writeAsciiInt("agent_size", agent_size);
  addressEncodeAsciiField(message, "safe_begin", safe_begin);
  message.writeAsciiInt("safe_length", safe_length);
  message.writeAsciiInt("wait_cycle_begin_off", wait_cycle_begin_off);
  message.writeAsciiInt("wait_cycle_size", wait_cycle_size);
  message.writeAsciiInt("timeout_ms", timeout_ms);
}

void AgentRecord::decodeAscii(STPReceivedMessage &message) {
  addressDecodeAsciiField(message, "start_addr", &start_addr);
  addressDecodeAsciiField(message, "finish_addr", &finish_addr);
  agent_size = message.readAsciiInt("agent_size");
  addressDecodeAsciiField(message, "safe_begin", &safe_begin);
  safe_length = message.readAsciiInt("safe_length");
  wait_cycle_begin_off = message.readAsciiInt("wait_cycle_begin_off");
  wait_cycle_size = message.readAsciiInt("wait_cycle_size");
  timeout_ms = message.readAsciiInt("timeout_ms");
}

void AgentRecord::encodeAsciiField(STPMessage &message, const char *name) const { encodeField(message, name, *this); }
void AgentRecord::decodeAsciiField(STPReceivedMessage &message, const char *name) {
  decodeField(message, name, *this);
}

// --- Addresses ------------------------------------------------------------------------

void addressDecodeAscii(STPReceivedMessage &message, gadr *address) {
  gadr_from_u64(address, static_cast<uint64_t>(message.parseAsciiInt64()));
}

void addressEncodeAscii(STPMessage &message, const gadr &address) {
  message.writeAsciiInt64Element(static_cast<int64_t>(gadr_to_u64(&address)));
}

void addressEncodeAsciiField(STPMessage &message, const char *name, const gadr &address) {
  message.writeAsciiStructBegin(name);
  addressEncodeAscii(message, address);
  message.writeAsciiStructEnd();
}

void addressDecodeAsciiField(STPReceivedMessage &message, const char *name, gadr *address) {
  char *saved = nullptr;
  message.readAsciiStructBegin(&saved, name);
  addressDecodeAscii(message, address);
  message.readAsciiStructEnd(saved);
}

void addressLog(STPLog &log, const gadr &address) { log.appendFormat("%.8x%.8x", address.hi, address.lo); }

void addressEncodeBinary(ByteBuffer &buffer, const gadr &address) {
  buffer.putU32(address.lo);
  buffer.putU32(address.hi);
}

void addressDecodeBinary(ByteBuffer &buffer, gadr *address) {
  uint32_t lo = buffer.getU32();
  uint32_t hi = buffer.getU32();
  gadr_from_u64(address, static_cast<uint64_t>(hi) << 32 | lo);
}

void addressLogCompact(STPLog &log, const gadr &address) {
  log.appendFormat("%x", address.lo);
  log.appendFormat("%x", address.hi);
}
