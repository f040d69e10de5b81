// STP message objects: STPMessage for a packet being built and sent,
// STPReceivedMessage for one that arrived, and the ascii body their fields
// travel in.
//
// Both keep the whole packet (header words, then body) in one ByteBuffer and
// hold the eleven header words as members beside it. An outgoing message
// reserves the 44 header bytes and writes them when it is finished for
// sending; a received one copies the packet and reads its header words.
//
// The ascii body is a text of items, each followed by one blank as written:
//   word            the message name of types 13 and 14, elements of lists
//   name:0x1f       32-bit number, lower-case hex without leading zeros
//   name:0x100000005  64-bit number: high word, then the low word as 8 digits
//   name:"a\"b\n"   string; newline, quote and backslash escaped; name:null
//   name:{ ... }    struct
//   name:(0x2 )[ 0x1 0x2 ]   array with its count part; unnamed elements
// and the body ends with a zero word, so the text is followed by NULs.
//
// Readers never fail and never read past the received body, whatever a peer
// sent: the text ends at its first NUL or at the end of the body; an absent
// or malformed field reads as 0, a null string or an empty word. Skipping
// nested values keeps its own nesting record instead of recursing, so no
// depth of nesting exhausts the stack, and an array's count is capped at the
// elements the array holds before anyone allocates or loops by it.
//
// Words and raw strings are answered in place as a pointer and a length;
// the text is never terminated in the buffer. Compare them with
// stpAsciiWordEquals.
//
// The tagged binary body of type-15 messages has its writers and readers
// here too; its layout is described in stp_bmsg.h.
#pragma once

#include <cstdint>

#include "shared/libcxxutil/bytebuffer.h"
#include "shared/stp_transport/stp_packet.h"

// True when the word of the given length is exactly the C string name.
bool stpAsciiWordEquals(const char *word, int length, const char *name);
// strcmp of the word of the given length with the C string name (null
// counts as empty): negative, 0 or positive as the word sorts before, equal
// to or after it in byte order.
int stpAsciiWordCompare(const char *word, int length, const char *name);

class STPReceivedMessage;

// A binary read window as a struct or array begin hands it to the caller
// and the matching end restores it: STPReceivedMessage::binaryHint and
// STPReceivedMessage::binaryEnd.
struct STPBinaryWindow {
  int32_t hint = 0;
  int32_t end = 0;
};

// Whoever put off the delivery of a received message and holds something
// until it is delivered (a spec class holds itself alive). A message marked
// delayed that is destroyed undelivered, because its transport dropped it,
// tells its holder so that the hold is given back.
class STPDelayedDelivery {
 public:
  virtual void delayedMessageDiscarded(STPReceivedMessage *message) = 0;

 protected:
  ~STPDelayedDelivery() = default;
};

class STPMessage {
 public:
  // Initial storage: the 44 header bytes and room for a short body.
  static constexpr int kInitialCapacity = 108;

  // An outgoing message: headerSize 44, bodySize and sequence 0, the other
  // words from the arguments; the body is written from offset 44 on.
  STPMessage(int32_t fromRN, int32_t toRN, int32_t type, int32_t messageId, uint32_t replyTo, uint32_t flags,
             uint32_t conversation, uint32_t depth);
  // An outgoing message with every header word 0 but headerSize; a non-empty
  // name begins the body, followed by one blank.
  explicit STPMessage(const char *name);
  ~STPMessage() = default;
  STPMessage(const STPMessage &) = delete;
  STPMessage &operator=(const STPMessage &) = delete;

  // Stores the sequence number, ends the body with one zero word (after zero
  // padding to a 4-byte boundary) and writes the header.
  void finishForSend(uint32_t sequenceNumber);
  // headerSize 44, bodySize = end of data - 44, and the eleven words written
  // at offset 0 in wire order.
  void finishHeader();
  // The packet start; its header and body lengths through the outs.
  const char *getPacket(int32_t *headerLength, int32_t *bodyLength) const;
  // The first body byte (packet start + headerSize).
  const char *getBody() const;

  // Ascii writers: each appends to the end of the body. A null name or word
  // counts as empty.
  void writeAsciiWord(const char *word);
  void writeAsciiInt(const char *name, int32_t value);
  void writeAsciiInt64(const char *name, int64_t value);
  void writeAsciiString(const char *name, const char *text);
  void writeAsciiWordField(const char *name, const char *word);
  void writeAsciiRawString(const char *name, const char *text);
  void writeAsciiStructBegin(const char *name);
  void writeAsciiStructEnd();
  void writeAsciiStructElementBegin();
  // A negative count leaves the count part out.
  void writeAsciiArrayBegin(const char *name, int32_t count);
  void writeAsciiArrayEnd();
  void writeAsciiArrayElementBegin(int32_t count);
  void writeAsciiIntElement(int32_t value);
  void writeAsciiInt64Element(int64_t value);
  void writeAsciiRawStringElement(const char *text);
  void writeAsciiText(const char *text);
  // count raw bytes; nothing when bytes is null or its first byte is 0.
  void writeBytes(const void *bytes, int count);
  // "null " for a null text, else the quoted, escaped string and a blank.
  void writeAsciiQuoted(const char *text);

  // Tagged binary writers (stp_bmsg.cpp): each appends one field, a tag word
  // (index << 8 | value code) at a 4-byte boundary and the value. index is
  // the field's position in the writer's own sorted tag table.
  void writeBinaryString(int32_t index, const char *text);
  void writeBinaryInt8(int32_t index, int8_t value);
  void writeBinaryInt16(int32_t index, int16_t value);
  void writeBinaryInt(int32_t index, int32_t value);
  void writeBinaryInt64(int32_t index, int64_t value);
  void writeBinaryFloat(int32_t index, float value);
  void writeBinaryDouble(int32_t index, double value);
  // Begin writes the tag and a zero length word and hands back the offset
  // after it; end patches that length word with the bytes written since.
  void writeBinaryStructBegin(int32_t *offset, int32_t index);
  void writeBinaryStructElementBegin(int32_t *offset);
  void writeBinaryStructEnd(int32_t offset);
  void writeBinaryArrayBegin(int32_t *offset, int32_t index);
  void writeBinaryArrayElementBegin(int32_t *offset);
  void writeBinaryArrayEnd(int32_t offset);
  // count elements of elementSize bytes (1, 2, 4 or 8), after a count word
  // (counted form) or without one.
  void writeBinaryCountedArray(int32_t index, const void *elements, int32_t count, int32_t elementSize);
  void writeBinaryArray(int32_t index, const void *elements, int32_t count, int32_t elementSize);

  // The packet. Its read cursor is the ascii read position; its wide-format
  // flag always follows STP_FLAG_WIDE_FORMAT of flags.
  ByteBuffer buffer;

  // The header words, in wire order.
  int32_t headerSize = STP_HEADER_SIZE;
  int32_t bodySize = 0;
  int32_t fromRN = 0;
  int32_t toRN = 0;
  uint32_t sequence = 0;
  uint32_t replyTo = 0;
  int32_t type = 0;
  int32_t messageId = 0;
  uint32_t flags = 0;
  uint32_t conversation = 0;  // owner in the high 16 bits, counter in the low 16
  uint32_t depth = 0;

  // Set by STPSpecClass delivery when it puts off a received message.
  bool delayed = false;
  // The holder told when a delayed message is destroyed undelivered; the
  // delivery that finally runs the message clears both.
  STPDelayedDelivery *delayedBy = nullptr;

 protected:
  // The packet bytes copied as they are (received messages).
  STPMessage(const char *bytes, int length);
  void takeWideFormatFromFlags() { buffer.wideFormat = (flags & STP_FLAG_WIDE_FORMAT) != 0; }

 private:
  void writeName(const char *name);
  void writeCountPart(int32_t count);
  void writeHex32(uint32_t value);
  void writeHex64(uint64_t value);
};

// A message that arrived: the packet, its header words, the binary read
// window (binaryHint, binaryEnd) and the ascii scan position.
//
// Named ascii lookups start at scanPosition; reading fields in the order in
// which they were written finds each at once and moves scanPosition past it,
// any other order scans forward from scanPosition (a field before it is not
// found again until a struct or array end restores it).
class STPReceivedMessage : public STPMessage {
 public:
  // Copies h + b bytes of one packet. headerSize and bodySize are h and b;
  // the other words come from the first min(11, h / 4) words, 0 where the
  // header is shorter. Reading starts at the first body byte.
  STPReceivedMessage(const char *packet, int32_t h, int32_t b);
  // A received message around a plain text with no header, so that the
  // ascii readers can parse any text.
  explicit STPReceivedMessage(const char *text);
  // A message still marked delayed tells its holder that it is discarded.
  ~STPReceivedMessage();
  STPReceivedMessage(const STPReceivedMessage &) = delete;
  STPReceivedMessage &operator=(const STPReceivedMessage &) = delete;

  // The current ascii read position.
  const char *getReadPosition() const { return buffer.readCursor; }

  // --- Words: pointer into the buffer and length; "" and 0 when empty. ---
  // The word at the read position (after blanks) up to the next blank or the
  // end of the text; read and scan position move past it and its blanks.
  const char *readAsciiWord(int *length);
  // The same word; only the scan position moves.
  const char *peekAsciiWord(int *length);
  // The word value of a named field ("" and 0 when absent or empty).
  const char *readAsciiWordField(const char *name, int *length);

  // --- Numbers: 0 when absent or malformed; hex after "0x", else decimal;
  // a leading '-' negates; extra digits wrap. ---
  int32_t readAsciiInt(const char *name);
  int64_t readAsciiInt64(const char *name);
  int32_t parseAsciiInt();
  int64_t parseAsciiInt64();

  // --- Strings: new allocations (gen_free), null for absent or "null". ---
  [[nodiscard]] char *readAsciiString(const char *name);
  [[nodiscard]] char *parseAsciiString();
  // A quoted value in place: its first character and the length up to the
  // next double quote, no unescaping; "" and 0 when absent or unquoted.
  const char *readAsciiRawString(const char *name, int *length);
  const char *parseAsciiRawString(int *length);

  // --- Structs and arrays. saved (may be null) receives the scan position
  // that the matching end restores. An absent value, or one of another
  // kind, puts the read position at the end of the body, where everything
  // inside reads as absent. ---
  void readAsciiStructBegin(char **saved, const char *name);
  void readAsciiStructElementBegin(char **saved);
  void readAsciiStructEnd(char *saved);
  // The count is the array's count part, capped at the elements the array
  // holds; 0 without a count part (with a warning unless the array is empty).
  int32_t readAsciiArrayBegin(char **saved, const char *name);
  int32_t readAsciiArrayElementBegin(char **saved);
  void readAsciiArrayEnd(char *saved);

  // --- Lookups and walking. ---
  // The value position of a named field at this level, or null.
  const char *findAsciiField(const char *name);
  // Whether a named field is found at this level from the scan position,
  // as the next named read would look for it; nothing moves.
  bool hasAsciiField(const char *name);
  // The position after the value that starts at position and its blanks.
  const char *skipAsciiValue(const char *position) const;
  // The next field at the scan position: its name (first character, and
  // length when asked) and its value position, which becomes the read
  // position; the scan position moves past the value. Null at the end of the
  // level. An unnamed item gives an empty name.
  const char *nextAsciiField(const char **name, int *nameLength = nullptr);
  // Passes over the value at the read position.
  void skipAsciiField();
  // Enters a struct that starts at the read position; false (nothing moves)
  // when none starts there.
  bool enterAsciiStruct();

  // --- Tagged binary readers (stp_bmsg.cpp). index is the sender's index of
  // the field (the spec class's tagMap[own index]); -1 reads as absent. A
  // field that is absent or malformed reads as 0, null or empty; no reader
  // reads outside the current window or the received body. ---
  // Positions the reader on the field's value and narrows the readable
  // bytes to it; the tag word, 0 when the field is absent.
  uint32_t findTag(int32_t index);
  uint32_t seekBinaryField(int32_t index) { return findTag(index); }
  // New allocations (gen_free), null when absent, null or short.
  [[nodiscard]] char *readBinaryString(int32_t index);
  // Into the received packet, NUL-terminated, or null.
  const char *readBinaryStringInPlace(int32_t index);
  int8_t readBinaryInt8(int32_t index);
  int16_t readBinaryInt16(int32_t index);
  int32_t readBinaryInt(int32_t index);
  int64_t readBinaryInt64(int32_t index);
  float readBinaryFloat(int32_t index);
  double readBinaryDouble(int32_t index);
  // Struct and array windows: begin finds the value (index 0 for an
  // element), hands the current window to saved (may be null) and makes the
  // value's bytes the window; an absent value gives an empty window. Whether
  // the value was there.
  bool readBinaryStructBegin(STPBinaryWindow *saved, int32_t index);
  bool readBinaryStructElementBegin(STPBinaryWindow *saved);
  // Moves to the end of the value and restores the saved window.
  void readBinaryStructEnd(const STPBinaryWindow &saved);
  bool readBinaryArrayBegin(STPBinaryWindow *saved, int32_t index);
  bool readBinaryArrayElementBegin(STPBinaryWindow *saved);
  void readBinaryArrayEnd(const STPBinaryWindow &saved);
  // A new allocation of *count elements of elementSize bytes (gen_free),
  // null and 0 when absent or empty. The count is capped at the elements
  // the field holds.
  [[nodiscard]] void *readBinaryCountedArray(int32_t index, int32_t *count, int32_t elementSize);
  // Fills count elements of the caller's array; what the field lacks is 0.
  void readBinaryArray(int32_t index, void *elements, int32_t count, int32_t elementSize);

  // Binary read window: the next in-order lookup starts at binaryHint; the
  // current level may read up to binaryEnd (offsets from the packet start).
  int32_t binaryHint = 0;
  int32_t binaryEnd = 0;
  // Where the next named ascii lookup starts.
  char *scanPosition = nullptr;

 private:
  // Offsets from the packet start: the body and the ascii text. The text
  // ends at the first NUL of the body or at the end of the body.
  int32_t bodyStart_ = 0;
  int32_t bodyEnd_ = 0;
  int32_t textEnd_ = 0;

  void locateText();
  char *bodyBegin() const { return buffer.start + bodyStart_; }
  char *bodyEnd() const { return buffer.start + bodyEnd_; }
  char *textEnd() const { return buffer.start + textEnd_; }
  char *clampToBody(const char *p) const;
  char *skipBlanks(char *p) const;
  char *skipValue(char *p) const;
  char *skipString(char *p) const;
  char *skipItem(char *p) const;
  char *skipNamedValue(char *afterColon) const;
  char *itemColon(char *p) const;
  char *findField(const char *name, char **colon);
  char *wordEnd(char *p, bool stopAtClosers) const;
  int32_t countElements(char *p, uint32_t limit) const;
  void enterAt(char *p);
  void toBodyEnd();
  int32_t enterArray(char *value);
  void leaveAscii(char *saved, char closer);
  uint64_t parseNumber();
  // The binary window kept inside the body: 0 <= hint <= end <= body end.
  void clampBinaryWindow();
  // Nothing readable: read position and readable end at offset.
  void binaryNothingAt(int32_t offset);
  bool enterBinaryWindow(STPBinaryWindow *saved, uint32_t tag);
  void leaveBinaryWindow(const STPBinaryWindow &saved);
};

// A record's ascii form as one named struct field: the record writes (or
// reads) its own fields between the struct's brackets.
template <typename Record>
void writeAsciiRecordField(STPMessage &message, const char *name, const Record &record) {
  message.writeAsciiStructBegin(name);
  record.encodeAscii(message);
  message.writeAsciiStructEnd();
}

template <typename Record>
void readAsciiRecordField(STPReceivedMessage &message, const char *name, Record &record) {
  char *saved = nullptr;
  message.readAsciiStructBegin(&saved, name);
  record.decodeAscii(message);
  message.readAsciiStructEnd(saved);
}
