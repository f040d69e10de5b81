// FlashDriver records: the composite field types of the FlashDriver message
// group (byte, 16-bit and 32-bit arrays, the error record einfo, the target
// agent description) and target addresses, each with its initial value, its
// release, its log form and its ascii form.
//
// Ascii forms (each item followed by one blank, as the ascii writers put it):
//   arrays    { count:0x2 data:(0x2 )[ 0x1 0xff  ]  }
//   einfo     { id:0x0 str:null  }
//   address   { 0x008000000  }          one 64-bit element
//   agent     { start_addr:{ ... } finish_addr:{ ... } agent_size:0x.. ... }
// The encode and decode operations write and read what lies inside the
// braces; the *Field forms open and close the named struct around it.
//
// Log forms (appended to an open record; the caller writes "name:" first):
//   arrays    {count:0x2 data:0x1, 0xff, }
//   einfo     {id:0x0 str:""}
//   address   0000000008000000          high word, then low word, "%.8x" each
//
// A decoded array owns exactly the elements the body held: its count is the
// number of elements decoded, whatever the count field said, so that nothing
// that walks count elements reads past the data. Element storage and texts
// come from the runtime's allocation hooks and go back to them in free; the
// ascii readers' strings and the handlers' buffers come from there too.
#pragma once

#include <cstdint>

#include "services/flash/gadr.h"
#include "shared/stp_transport/stp_array_record.h"

class ByteBuffer;
class STPLog;
class STPMessage;
class STPReceivedMessage;

// The FlashDriver field einfo.
struct ErrorInfo {
  int32_t id;  // error number, 0 = none
  char *str;   // owned, may be null

  // id 0, str null; does not free.
  void init();
  // Frees str when non-null and leaves it null.
  void free();
  void log(STPLog &log) const;
  void encodeAscii(STPMessage &message) const;
  void decodeAscii(STPReceivedMessage &message);
  void encodeAsciiField(STPMessage &message, const char *name) const;
  void decodeAsciiField(STPReceivedMessage &message, const char *name);
};

// The target agent description of the call target_run: the 44-byte record.
struct AgentRecord {
  gadr start_addr;
  gadr finish_addr;
  int32_t agent_size;
  gadr safe_begin;
  int32_t safe_length;
  int32_t wait_cycle_begin_off;
  int32_t wait_cycle_size;
  int32_t timeout_ms;

  // The five integers 0; the addresses stay as they are.
  void init();
  // Nothing to free.
  void free() {}
  void log(STPLog &log) const;
  void encodeAscii(STPMessage &message) const;
  void decodeAscii(STPReceivedMessage &message);
  void encodeAsciiField(STPMessage &message, const char *name) const;
  void decodeAsciiField(STPReceivedMessage &message, const char *name);
};
static_assert(sizeof(AgentRecord) == 44, "the agent record is 44 bytes");
static_assert(alignof(AgentRecord) == 4, "addresses in the agent record are 4-byte aligned");

// --- Addresses ------------------------------------------------------------------

// The 64-bit number at the read position, as gadr_from_u64 sets it.
void addressDecodeAscii(STPReceivedMessage &message, gadr *address);
// One 64-bit element: "0x", the high word, the low word as eight digits.
void addressEncodeAscii(STPMessage &message, const gadr &address);
// The named struct holding the element.
void addressEncodeAsciiField(STPMessage &message, const char *name, const gadr &address);
void addressDecodeAsciiField(STPReceivedMessage &message, const char *name, gadr *address);
// Sixteen lower-case hex digits: high word, then low word, no prefix.
void addressLog(STPLog &log, const gadr &address);
// Two 32-bit words, low word first.
void addressEncodeBinary(ByteBuffer &buffer, const gadr &address);
void addressDecodeBinary(ByteBuffer &buffer, gadr *address);
// Low word, then high word, each in "%x" without padding or separator.
void addressLogCompact(STPLog &log, const gadr &address);
