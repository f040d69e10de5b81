// FlashDriver records: initial values, release, log forms, ascii forms and
// the binary and compact address forms.
#include "services/flash/flashdriver_records.h"

#include <type_traits>

#include "shared/indgen.h"
#include "shared/libcxxutil/bytebuffer.h"
#include "shared/stp_transport/stp_log.h"
#include "shared/stp_transport/stp_message.h"

// --- ErrorInfo -----------------------------------------------------------------------

void ErrorInfo::init() {
  // Any earlier str is dropped here, so call free first on a record that owns a text. The
  // dispatcher runs this before the handler, so its later release finds either null or a text the
  // handler stored.
  id = 0;
  str = nullptr;
}

// Resetting str to null makes a second call harmless; id keeps its value.
void ErrorInfo::free() {
  if (str) gen_free_hook(str);
  str = nullptr;
}

// {id:0x0 str:""}
void ErrorInfo::log(STPLog &out) const {
  out.append("{");
  out.append("id:");
  // The cast hands the bit pattern on unsigned, so an id of -1 is logged from 0xffffffff.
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

// Overwrites str without freeing it, so the record should be freshly initialised or freed. The
// text read belongs to the record until free. Fields are read in the order encodeAscii writes
// them; change both together.
void ErrorInfo::decodeAscii(STPReceivedMessage &message) {
  id = message.readAsciiInt("id");
  str = message.readAsciiString("str");
}

void ErrorInfo::encodeAsciiField(STPMessage &message, const char *name) const {
  writeAsciiRecordField(message, name, *this);
}
void ErrorInfo::decodeAsciiField(STPReceivedMessage &message, const char *name) {
  readAsciiRecordField(message, name, *this);
}

// --- AgentRecord ---------------------------------------------------------------------

void AgentRecord::init() {
  // Set the three addresses separately before log or encodeAscii reads them.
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

// Mirrors encodeAscii field for field, including safe_begin between the integers agent_size and
// safe_length. A field added to one must go to the same place in the other.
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

void AgentRecord::encodeAsciiField(STPMessage &message, const char *name) const {
  writeAsciiRecordField(message, name, *this);
}
void AgentRecord::decodeAsciiField(STPReceivedMessage &message, const char *name) {
  readAsciiRecordField(message, name, *this);
}

// --- Addresses ------------------------------------------------------------------------

void addressDecodeAscii(STPReceivedMessage &message, gadr *address) {
  // The element is parsed as signed; the cast restores the unsigned value, so -2147483648 becomes
  // 0xffffffff80000000.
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
  // Carries the reader's state from the begin call to the matching end call, so both must use the
  // same variable around the element.
  char *saved = nullptr;
  message.readAsciiStructBegin(&saved, name);
  addressDecodeAscii(message, address);
  message.readAsciiStructEnd(saved);
}

// Padding both words to eight digits keeps the boundary visible: hi 0x1 and lo 0x20 give
// 0000000100000020.
void addressLog(STPLog &log, const gadr &address) { log.appendFormat("%.8x%.8x", address.hi, address.lo); }

// The word order must match addressDecodeBinary: 0x108000000 goes out as 0x08000000, then
// 0x00000001.
void addressEncodeBinary(ByteBuffer &buffer, const gadr &address) {
  buffer.putU32(address.lo);
  buffer.putU32(address.hi);
}

void addressDecodeBinary(ByteBuffer &buffer, gadr *address) {
  // Two separate statements fix the read order. Inside one expression the compiler could call
  // getU32 for either word first and swap them.
  uint32_t lo = buffer.getU32();
  uint32_t hi = buffer.getU32();
  // hi is widened before the shift, since shifting a 32-bit value by 32 is undefined. With hi 1
  // and lo 0x08000000 the result is 0x108000000.
  gadr_from_u64(address, static_cast<uint64_t>(hi) << 32 | lo);
}

// The word order is the reverse of addressLog: lo 0x8000000 with hi 0 gives 80000000, where the
// last digit is the high word.
void addressLogCompact(STPLog &log, const gadr &address) {
  log.appendFormat("%x", address.lo);
  log.appendFormat("%x", address.hi);
}
