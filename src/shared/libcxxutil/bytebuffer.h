// Binary buffer: the growable byte buffer under the system's binary formats
// and text streams. Values are appended at a write cursor and read at a read
// cursor with fixed layout rules, which the STP codec relies on as its wire
// format:
//   - values wider than a byte are little-endian; a 16-bit value starts at an
//     even offset, 32-bit values, floats, the words of 64-bit values and
//     arrays of 4- or 8-byte elements at offsets divisible by 4; padding is
//     skipped, not written;
//   - a 64-bit value is two 32-bit words, low word first with the wide format
//     and high word first without it;
//   - a counted string is a 32-bit length (characters + 1) and the characters
//     with their NUL; a null string is the single word 0;
//   - an array carries, with the wide format, one leading byte holding its
//     element size, so that a reader may ask for another element size.
// Reads never fail: past the data they answer zeros, nulls or the partial
// values documented below and park the cursor at the end of the data. Counts
// and lengths read from the data are never trusted for an allocation.
//
// Offsets are signed 32-bit byte counts from the start of the storage. Any
// pointer into the storage is invalidated when the buffer grows.
#pragma once

#include <cstdint>

extern "C" {
// A wire word (little-endian) in host order: the identity here. Defined in
// the header so that header reads and writes need no call per word.
inline uint32_t ut_wire_to_host32(uint32_t value) { return value; }
}

class ByteBuffer {
 public:
  ByteBuffer();
  explicit ByteBuffer(int capacity);
  ByteBuffer(const char *data, int n);  // a full buffer, ready to be read
  ~ByteBuffer();
  ByteBuffer(const ByteBuffer &) = delete;
  ByteBuffer &operator=(const ByteBuffer &) = delete;

  // Positions.
  int readOffset() const { return static_cast<int>(readCursor - start); }
  int writeOffset() const { return static_cast<int>(writeCursor - start); }
  int capacity() const { return static_cast<int>(end - start); }
  // Unread bytes between the read and the write cursor (0 when the read
  // cursor was placed beyond the data).
  int remaining() const { return readCursor < writeCursor ? static_cast<int>(writeCursor - readCursor) : 0; }

  // Cursors; each answers the previous offset where it answers anything.
  int seekRead(int offset);
  int seekWrite(int offset);
  int skip(int n);
  void limitReadable(int n);
  void setRemaining(int n);
  void compact();
  char *grow(int n);

  // Writers, at the write cursor.
  void putU8(uint8_t v);
  void putU16(uint16_t v);
  void putU32(uint32_t v);
  void putU64(uint64_t v);
  void putFloat(float f);
  void putDouble(double d);
  void putChars(const char *s);
  void putString(const char *s);
  void putArray(const void *data, int n, int size);
  void putCountedArray(const void *data, int n, int size);

  // Positional writers: write at offset and advance it; the write cursor
  // stays where it is.
  int putU32At(int &offset, uint32_t v);
  void putU64At(int &offset, uint64_t v);
  int putArrayAt(int &offset, const void *data, int n, int size);

  // Readers, at the read cursor; the data ends at the write cursor.
  uint8_t getU8();
  uint16_t getU16();
  uint32_t getU32();
  uint64_t getU64();
  float getFloat();
  double getDouble();
  [[nodiscard]] char *getString();  // new allocation (gen_free) or null
  char *getStringInPlace();   // into the storage, NUL-terminated, or null
  void getArray(void *out, int n, int size);
  [[nodiscard]] void *getCountedArray(int *count, int size);  // new allocation or null
  [[nodiscard]] char *readLine(bool takePartial);  // new allocation or null

  // Positional readers: as above, at start + offset, advancing offset.
  uint8_t getU8At(int &offset);
  uint16_t getU16At(int &offset);
  uint32_t getU32At(int &offset);
  uint64_t getU64At(int &offset);
  float getFloatAt(int &offset);
  double getDoubleAt(int &offset);
  [[nodiscard]] char *getStringAt(int &offset);  // new allocation or null
  char *getStringInPlaceAt(int &offset);
  void getArrayAt(int &offset, void *out, int n, int size);
  void *getCountedArrayAt(int &offset, int *count, int size);

  // How many complete elements of an array at the read cursor (or at
  // offset) lie before the end of the data, taking the element-size byte and
  // the alignment as getArray does; nothing moves. A count read from the
  // data is capped at this before it sizes an allocation.
  int completeElements(int size) const { return static_cast<int>(completeElementsAt(readOffset(), size)); }
  int64_t completeElementsAt(int64_t offset, int size) const;

  // Copies n elements between element sizes: equal sizes copy (8-byte
  // elements from two 32-bit words, lowFirst saying which comes first),
  // widening zero-extends, narrowing keeps the low-order bytes; unsupported
  // sizes zero-fill the destination.
  static void convertElements(void *dst, int dstSize, const void *src, int srcSize, int n, bool lowFirst);

  // Line ends of text collected from other processes.
  int crlfToLf(int offset);
  int lfToCrlf(int offset);
  int appendCrlfToLf(const void *data, int n);

  // Members, in this order. The owner (the STP message classes) may read and
  // move the cursors directly, keeping start <= cursors and write <= end.
  char *start = nullptr;        // owned storage, null until needed
  char *readCursor = nullptr;   // next byte to read
  char *writeCursor = nullptr;  // end of the data
  char *end = nullptr;          // end of the storage
  bool wideFormat = false;      // 64-bit low word first, arrays sized
  bool pendingCr = false;       // converted data ended in a kept CR

 private:
  // The bytes of the string field at offset, which moves past it.
  char *stringFieldAt(int &offset, uint32_t *length);
  void reserve(int64_t need);
  void setRead(int64_t offset) { readCursor = start + offset; }
  void setWrite(int64_t offset) { writeCursor = start + offset; }
  void putRaw(int64_t offset, const void *bytes, int64_t n);
};
