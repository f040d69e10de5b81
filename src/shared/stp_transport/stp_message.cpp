// STP message objects: construction, finishing a packet for sending, and
// the ascii writers.
#include "shared/stp_transport/stp_message.h"

#include <climits>
#include <cstring>

#include "shared/gen_hex.h"
#include "shared/gen_switch.h"
#include "shared/stp_transport/stp_bmsg.h"
#include "shared/indgen.h"

// On: a field the binary codec has found is marked as taken in the received
// packet, so that looking the same tag up again (out of order) finds the
// next field of that tag, not the same one. Declared with the codec's
// messages so that it is known to the switch sources (environment, switch
// file, command line) from load on.
GSWITCH(FixOutOfOrderSTPTagFinding, 1);

bool stpFixOutOfOrderTagFinding() { return GSwitch_IsOn(&gsw_FixOutOfOrderSTPTagFinding); }

namespace {
void putBytes(ByteBuffer &buffer, const char *bytes, int64_t n);
}  // namespace

bool stpAsciiWordEquals(const char *word, int length, const char *name) {
  if (!word || !name || length < 0) return false;
  size_t n = strlen(name);
  return n == static_cast<size_t>(length) && memcmp(word, name, n) == 0;
}

int stpAsciiWordCompare(const char *word, int length, const char *name) {
  if (!name) name = "";
  if (!word || length < 0) length = 0;
  size_t n = strlen(name);
  size_t common = static_cast<size_t>(length) < n ? static_cast<size_t>(length) : n;
  int c = common ? memcmp(word, name, common) : 0;
  if (c != 0) return c;
  if (static_cast<size_t>(length) == n) return 0;
  return static_cast<size_t>(length) < n ? -1 : 1;
}

// --- Construction ----------------------------------------------------------------

STPMessage::STPMessage(int32_t fromRN, int32_t toRN, int32_t type, int32_t messageId, uint32_t replyTo,
                       uint32_t flags, uint32_t conversation, uint32_t depth)
    : buffer(kInitialCapacity),
      fromRN(fromRN),
      toRN(toRN),
      replyTo(replyTo),
      type(type),
      messageId(messageId),
      flags(flags),
      conversation(conversation),
      depth(depth) {
  buffer.seekWrite(STP_HEADER_SIZE);
  takeWideFormatFromFlags();
}

STPMessage::STPMessage(const char *name) : buffer(kInitialCapacity) {
  buffer.seekWrite(STP_HEADER_SIZE);
  if (name && *name) writeAsciiWord(name);
}

STPMessage::STPMessage(const char *bytes, int length) : buffer(bytes, length) {}

// --- Finishing -------------------------------------------------------------------

void STPMessage::finishForSend(uint32_t sequenceNumber) {
  sequence = sequenceNumber;
  // The padding is written, not assumed: the body then ends in four to seven
  // zero bytes whatever the storage held.
  static const char kZeros[8] = {};
  putBytes(buffer, kZeros, (4 - buffer.writeOffset() % 4) % 4 + 4);
  finishHeader();
}

void STPMessage::finishHeader() {
  headerSize = STP_HEADER_SIZE;
  bodySize = buffer.writeOffset() - STP_HEADER_SIZE;
  const uint32_t words[STP_HEADER_WORDS] = {
      static_cast<uint32_t>(headerSize), static_cast<uint32_t>(bodySize), static_cast<uint32_t>(fromRN),
      static_cast<uint32_t>(toRN),       sequence,                        replyTo,
      static_cast<uint32_t>(type),       static_cast<uint32_t>(messageId), flags,
      conversation,                      depth};
  // Plain 32-bit words: the wide format (64-bit word order) has no say here.
  buffer.wideFormat = false;
  if (buffer.capacity() >= STP_HEADER_SIZE) {
    // The usual case: the header's room is there, the words go in at once.
    uint32_t wire[STP_HEADER_WORDS];
    for (int i = 0; i < STP_HEADER_WORDS; ++i) wire[i] = ut_wire_to_host32(words[i]);
    std::memcpy(buffer.start, wire, sizeof wire);
  } else {
    int offset = 0;
    for (uint32_t word : words) buffer.putU32At(offset, ut_wire_to_host32(word));
  }
  takeWideFormatFromFlags();
}

const char *STPMessage::getPacket(int32_t *headerLength, int32_t *bodyLength) const {
  if (headerLength) *headerLength = headerSize;
  if (bodyLength) *bodyLength = bodySize;
  return buffer.start;
}

const char *STPMessage::getBody() const {
  int32_t at = headerSize < 0 ? 0 : headerSize;
  if (at > buffer.capacity()) at = buffer.capacity();
  return buffer.start + at;
}

// --- Ascii writers ---------------------------------------------------------------

namespace {

// Appends n bytes at the write cursor, making room as the buffer's own
// writers do.
void putBytes(ByteBuffer &buffer, const char *bytes, int64_t n) {
  if (n <= 0) return;
  if (buffer.end - buffer.writeCursor < n) {
    if (n > INT_MAX) gen_out_of_memory(static_cast<uint64_t>(n));
    buffer.grow(static_cast<int>(n));
  }
  std::memcpy(buffer.writeCursor, bytes, static_cast<size_t>(n));
  buffer.writeCursor += n;
}

// "name:" and the value text in one append when the name is short, which
// every field name of the protocol is.
void putField(ByteBuffer &buffer, const char *name, const char *value, int valueLength) {
  constexpr size_t kShortName = 64;
  size_t nameLength = name ? std::strlen(name) : 0;
  if (nameLength > kShortName) {
    putBytes(buffer, name, static_cast<int64_t>(nameLength));
    putBytes(buffer, ":", 1);
    putBytes(buffer, value, valueLength);
    return;
  }
  char text[kShortName + 1 + 32];
  if (nameLength) std::memcpy(text, name, nameLength);
  text[nameLength] = ':';
  std::memcpy(text + nameLength + 1, value, static_cast<size_t>(valueLength));
  putBytes(buffer, text, static_cast<int64_t>(nameLength + 1) + valueLength);
}

// "0x%x " into text; the length.
int hex32Text(char *text, uint32_t value) {
  text[0] = '0';
  text[1] = 'x';
  int n = 2 + gen_hex_text(text + 2, value, 1);
  text[n++] = ' ';
  return n;
}

// "0x%x%08x ": the high word without leading zeros, then the low word as
// exactly eight digits, so a value below 2^32 shows nine digits.
int hex64Text(char *text, uint64_t value) {
  text[0] = '0';
  text[1] = 'x';
  int n = 2 + gen_hex_text(text + 2, static_cast<uint32_t>(value >> 32), 1);
  n += gen_hex_text(text + n, static_cast<uint32_t>(value), 8);
  text[n++] = ' ';
  return n;
}

}  // namespace

void STPMessage::writeName(const char *name) {
  if (name) buffer.putChars(name);
  buffer.putU8(':');
}

// "0x%x "
void STPMessage::writeHex32(uint32_t value) {
  char text[16];
  putBytes(buffer, text, hex32Text(text, value));
}

void STPMessage::writeHex64(uint64_t value) {
  char text[24];
  putBytes(buffer, text, hex64Text(text, value));
}

void STPMessage::writeCountPart(int32_t count) {
  if (count < 0) return;
  buffer.putU8('(');
  writeHex32(static_cast<uint32_t>(count));
  buffer.putU8(')');
}

void STPMessage::writeAsciiWord(const char *word) {
  if (word) buffer.putChars(word);
  buffer.putU8(' ');
}

void STPMessage::writeAsciiInt(const char *name, int32_t value) {
  char text[16];
  putField(buffer, name, text, hex32Text(text, static_cast<uint32_t>(value)));
}

void STPMessage::writeAsciiInt64(const char *name, int64_t value) {
  char text[24];
  putField(buffer, name, text, hex64Text(text, static_cast<uint64_t>(value)));
}

void STPMessage::writeAsciiString(const char *name, const char *text) {
  writeName(name);
  writeAsciiQuoted(text);
}

void STPMessage::writeAsciiWordField(const char *name, const char *word) {
  writeName(name);
  writeAsciiWord(word);
}

void STPMessage::writeAsciiRawString(const char *name, const char *text) {
  writeName(name);
  writeAsciiRawStringElement(text);
}

void STPMessage::writeAsciiStructBegin(const char *name) {
  writeName(name);
  buffer.putChars("{ ");
}

void STPMessage::writeAsciiStructEnd() { buffer.putChars(" } "); }

void STPMessage::writeAsciiStructElementBegin() { buffer.putChars("{ "); }

void STPMessage::writeAsciiArrayBegin(const char *name, int32_t count) {
  writeName(name);
  writeAsciiArrayElementBegin(count);
}

void STPMessage::writeAsciiArrayEnd() { buffer.putChars(" ] "); }

void STPMessage::writeAsciiArrayElementBegin(int32_t count) {
  writeCountPart(count);
  buffer.putChars("[ ");
}

void STPMessage::writeAsciiIntElement(int32_t value) { writeHex32(static_cast<uint32_t>(value)); }

void STPMessage::writeAsciiInt64Element(int64_t value) { writeHex64(static_cast<uint64_t>(value)); }

void STPMessage::writeAsciiRawStringElement(const char *text) {
  buffer.putU8('"');
  if (text) buffer.putChars(text);
  buffer.putChars("\" ");
}

void STPMessage::writeAsciiText(const char *text) {
  if (text) buffer.putChars(text);
}

void STPMessage::writeBytes(const void *bytes, int count) {
  const unsigned char *p = static_cast<const unsigned char *>(bytes);
  if (!p || count <= 0 || p[0] == 0) return;
  for (int i = 0; i < count; ++i) buffer.putU8(p[i]);
}

void STPMessage::writeAsciiQuoted(const char *text) {
  if (!text) {
    buffer.putChars("null ");
    return;
  }
  // Escaped text goes out in chunks; a chunk never holds a NUL, since the
  // text ends at its first one.
  char chunk[256];
  int n = 0;
  chunk[n++] = '"';
  for (const char *p = text;; ++p) {
    if (n > static_cast<int>(sizeof chunk) - 4) {
      chunk[n] = '\0';
      buffer.putChars(chunk);
      n = 0;
    }
    char c = *p;
    if (c == '\0') break;
    if (c == '\n') {
      chunk[n++] = '\\';
      chunk[n++] = 'n';
    } else if (c == '"' || c == '\\') {
      chunk[n++] = '\\';
      chunk[n++] = c;
    } else {
      chunk[n++] = c;
    }
  }
  chunk[n++] = '"';
  chunk[n++] = ' ';
  chunk[n] = '\0';
  buffer.putChars(chunk);
}
