// Tagged binary bodies: the writers of STPMessage and the tag lookup and
// readers of STPReceivedMessage.
//
// A received body is a peer's input. The lookup checks every tag and length
// word against the current window before it moves: a length that is
// negative or runs past the window makes the field malformed, which reads
// as absent with the reader standing at the window's end, so a struct's
// window always lies inside its parent's and no read leaves the body.
#include "shared/stp_transport/stp_bmsg.h"

#include <cstring>

#include "shared/genout.h"
#include "shared/indgen.h"

namespace {

inline int64_t alignUp4(int64_t offset) { return (offset + 3) & ~int64_t{3}; }

inline uint32_t load32(const char *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return ut_wire_to_host32(v);
}

inline void store32(char *p, uint32_t v) {
  v = ut_wire_to_host32(v);
  memcpy(p, &v, 4);
}

// The tag word at the next 4-byte boundary, the skipped bytes written as
// zeros rather than left to whatever the storage holds.
void putTag(ByteBuffer &buffer, int32_t index, uint32_t code) {
  while (buffer.writeOffset() % 4 != 0) buffer.putU8(0);
  buffer.putU32(stpBinaryTag(index, code));
}

// Tag and zero length word; the offset after the length word.
int32_t beginFramed(ByteBuffer &buffer, int32_t index, uint32_t code) {
  putTag(buffer, index, code);
  buffer.putU32(0);
  return buffer.writeOffset();
}

// The length word before offset: the bytes written since. An offset that no
// begin handed out changes nothing.
void endFramed(ByteBuffer &buffer, int32_t offset) {
  int32_t written = buffer.writeOffset() - offset;
  if (offset < 4 || written < 0) return;
  int at = offset - 4;
  buffer.putU32At(at, static_cast<uint32_t>(written));
}

}  // namespace

// --- Writers --------------------------------------------------------------------------------

void STPMessage::writeBinaryString(int32_t index, const char *text) {
  putTag(buffer, index, STP_BIN_STRING);
  buffer.putString(text);
}

void STPMessage::writeBinaryInt8(int32_t index, int8_t value) {
  putTag(buffer, index, STP_BIN_INT8);
  buffer.putU8(static_cast<uint8_t>(value));
}

void STPMessage::writeBinaryInt16(int32_t index, int16_t value) {
  putTag(buffer, index, STP_BIN_INT16);
  buffer.putU16(static_cast<uint16_t>(value));
}

void STPMessage::writeBinaryInt(int32_t index, int32_t value) {
  putTag(buffer, index, STP_BIN_INT32);
  buffer.putU32(static_cast<uint32_t>(value));
}

void STPMessage::writeBinaryInt64(int32_t index, int64_t value) {
  putTag(buffer, index, STP_BIN_INT64);
  buffer.putU64(static_cast<uint64_t>(value));
}

void STPMessage::writeBinaryFloat(int32_t index, float value) {
  putTag(buffer, index, STP_BIN_FLOAT);
  buffer.putFloat(value);
}

void STPMessage::writeBinaryDouble(int32_t index, double value) {
  putTag(buffer, index, STP_BIN_DOUBLE);
  buffer.putDouble(value);
}

void STPMessage::writeBinaryStructBegin(int32_t *offset, int32_t index) {
  int32_t at = beginFramed(buffer, index, STP_BIN_STRUCT);
  if (offset) *offset = at;
}

void STPMessage::writeBinaryStructElementBegin(int32_t *offset) { writeBinaryStructBegin(offset, 0); }

void STPMessage::writeBinaryStructEnd(int32_t offset) { endFramed(buffer, offset); }

void STPMessage::writeBinaryArrayBegin(int32_t *offset, int32_t index) {
  int32_t at = beginFramed(buffer, index, STP_BIN_ARRAY);
  if (offset) *offset = at;
}

void STPMessage::writeBinaryArrayElementBegin(int32_t *offset) { writeBinaryArrayBegin(offset, 0); }

void STPMessage::writeBinaryArrayEnd(int32_t offset) { endFramed(buffer, offset); }

void STPMessage::writeBinaryCountedArray(int32_t index, const void *elements, int32_t count, int32_t elementSize) {
  int32_t at = beginFramed(buffer, index, STP_BIN_ARRAY);
  buffer.putCountedArray(elements, count, elementSize);
  endFramed(buffer, at);
}

void STPMessage::writeBinaryArray(int32_t index, const void *elements, int32_t count, int32_t elementSize) {
  int32_t at = beginFramed(buffer, index, STP_BIN_ARRAY);
  buffer.putArray(elements, count, elementSize);
  endFramed(buffer, at);
}

// --- The window -------------------------------------------------------------------------------

void STPReceivedMessage::clampBinaryWindow() {
  if (binaryEnd > bodyEnd_) binaryEnd = bodyEnd_;
  if (binaryEnd < bodyStart_) binaryEnd = bodyStart_;
  if (binaryHint < bodyStart_) binaryHint = bodyStart_;
  if (binaryHint > binaryEnd) binaryHint = binaryEnd;
}

void STPReceivedMessage::binaryNothingAt(int32_t offset) {
  buffer.readCursor = buffer.start + offset;
  buffer.writeCursor = buffer.start + offset;
}

// --- The lookup -------------------------------------------------------------------------------

uint32_t STPReceivedMessage::findTag(int32_t index) {
  clampBinaryWindow();
  const int64_t end = binaryEnd;
  bool inOrder = buffer.readOffset() == binaryHint;
  // An absent field leaves the reader at the hint, so that the lookups after
  // it are still in order (a generated reader asks for fields the sender may
  // not have written).
  binaryNothingAt(binaryHint);
  if (index == kSTPBinaryTakenIndex) return 0;
  int64_t pos = binaryHint;
  for (;;) {
    const int64_t at = alignUp4(pos);
    if (at + 4 > end) return 0;
    const uint32_t tag = load32(buffer.start + at);
    if (tag == 0) return 0;
    int64_t value = at + 4;
    int64_t size = stpBinaryTagSize(tag);
    const bool lengthWord = size == 0;
    if (lengthWord) {
      if (value + 4 > end) {
        binaryNothingAt(static_cast<int32_t>(end));
        return 0;
      }
      size = static_cast<int32_t>(load32(buffer.start + value));
      value += 4;
    }
    if (size < 0 || size > end - value) {
      // Malformed: nothing after it can be found either.
      binaryNothingAt(static_cast<int32_t>(end));
      return 0;
    }
    if (stpBinaryTagIndex(tag) != index) {
      inOrder = false;
      pos = value + size;
      continue;
    }
    if (stpFixOutOfOrderTagFinding()) store32(buffer.start + at, stpBinaryTag(kSTPBinaryTakenIndex, tag));
    const uint32_t kind = stpBinaryTagClass(tag);
    if (lengthWord && size == 0 && (kind == STP_BIN_CLASS_STRUCT || kind == STP_BIN_CLASS_ARRAY))
      gen_warning("findTag: Length is %d\n", 0);
    const int64_t valueEnd = value + size;
    // A string's length word belongs to its value.
    if (kind == STP_BIN_CLASS_STRING && lengthWord) value -= 4;
    buffer.readCursor = buffer.start + value;
    buffer.writeCursor = buffer.start + valueEnd;
    if (inOrder) binaryHint = static_cast<int32_t>(valueEnd);
    return tag;
  }
}

// --- Readers ---------------------------------------------------------------------------------

namespace {

// After a value was read: the reader stands at the end of the field, where
// an in-order lookup of the next field expects it, however much of the
// value the caller's type took.
template <typename T>
T took(ByteBuffer &buffer, T value) {
  buffer.readCursor = buffer.writeCursor;
  return value;
}

}  // namespace

char *STPReceivedMessage::readBinaryString(int32_t index) {
  if (!findTag(index)) return nullptr;
  return took(buffer, buffer.getString());
}

const char *STPReceivedMessage::readBinaryStringInPlace(int32_t index) {
  if (!findTag(index)) return nullptr;
  return took(buffer, buffer.getStringInPlace());
}

int8_t STPReceivedMessage::readBinaryInt8(int32_t index) {
  if (!findTag(index)) return 0;
  return took(buffer, static_cast<int8_t>(buffer.getU8()));
}

int16_t STPReceivedMessage::readBinaryInt16(int32_t index) {
  if (!findTag(index)) return 0;
  return took(buffer, static_cast<int16_t>(buffer.getU16()));
}

int32_t STPReceivedMessage::readBinaryInt(int32_t index) {
  if (!findTag(index)) return 0;
  return took(buffer, static_cast<int32_t>(buffer.getU32()));
}

int64_t STPReceivedMessage::readBinaryInt64(int32_t index) {
  if (!findTag(index)) return 0;
  return took(buffer, static_cast<int64_t>(buffer.getU64()));
}

float STPReceivedMessage::readBinaryFloat(int32_t index) {
  if (!findTag(index)) return 0;
  return took(buffer, buffer.getFloat());
}

double STPReceivedMessage::readBinaryDouble(int32_t index) {
  if (!findTag(index)) return 0;
  return took(buffer, buffer.getDouble());
}

// --- Structs and arrays ----------------------------------------------------------------------

// The window after the lookup goes to saved; the value's bytes (empty for an
// absent value) become the window, the hint at its first byte.
bool STPReceivedMessage::enterBinaryWindow(STPBinaryWindow *saved, uint32_t tag) {
  if (saved) *saved = {binaryHint, binaryEnd};
  binaryHint = buffer.readOffset();
  binaryEnd = buffer.writeOffset();
  return tag != 0;
}

void STPReceivedMessage::leaveBinaryWindow(const STPBinaryWindow &saved) {
  clampBinaryWindow();
  binaryNothingAt(binaryEnd);
  binaryHint = saved.hint;
  binaryEnd = saved.end;
  clampBinaryWindow();
}

bool STPReceivedMessage::readBinaryStructBegin(STPBinaryWindow *saved, int32_t index) {
  return enterBinaryWindow(saved, findTag(index));
}

bool STPReceivedMessage::readBinaryStructElementBegin(STPBinaryWindow *saved) {
  return readBinaryStructBegin(saved, 0);
}

void STPReceivedMessage::readBinaryStructEnd(const STPBinaryWindow &saved) { leaveBinaryWindow(saved); }

bool STPReceivedMessage::readBinaryArrayBegin(STPBinaryWindow *saved, int32_t index) {
  return enterBinaryWindow(saved, findTag(index));
}

bool STPReceivedMessage::readBinaryArrayElementBegin(STPBinaryWindow *saved) { return readBinaryArrayBegin(saved, 0); }

void STPReceivedMessage::readBinaryArrayEnd(const STPBinaryWindow &saved) { leaveBinaryWindow(saved); }

// The count word comes from the peer: the buffer caps it at the complete
// elements the field's bytes hold at the wire element size before it
// allocates, and takes the size in 64 bits, so no count a peer writes makes
// the allocation larger than the packet warrants.
void *STPReceivedMessage::readBinaryCountedArray(int32_t index, int32_t *count, int32_t elementSize) {
  STPBinaryWindow saved;
  uint32_t tag = findTag(index);
  enterBinaryWindow(&saved, tag);
  int n = 0;
  void *elements = nullptr;
  if (tag && elementSize > 0) elements = buffer.getCountedArray(&n, elementSize);
  if (!elements) n = 0;
  leaveBinaryWindow(saved);
  if (count) *count = n;
  return elements;
}

void STPReceivedMessage::readBinaryArray(int32_t index, void *elements, int32_t count, int32_t elementSize) {
  findTag(index);
  buffer.getArray(elements, count, elementSize);
  buffer.readCursor = buffer.writeCursor;
}
