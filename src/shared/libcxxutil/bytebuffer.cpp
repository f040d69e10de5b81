// Binary buffer: growth, cursors, aligned writers and readers, element
// conversion and line-end conversion.
#include "shared/libcxxutil/bytebuffer.h"

#include <climits>
#include <cstring>

#include "shared/indgen.h"

namespace {

inline int64_t alignUp(int64_t offset, int64_t alignment) { return (offset + alignment - 1) & ~(alignment - 1); }

// Alignment of an array with elements of the given size.
inline int64_t arrayAlignment(int size) { return size == 2 ? 2 : (size == 4 || size == 8) ? 4 : 1; }

inline uint32_t load32(const char *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

inline void store32(char *p, uint32_t v) { memcpy(p, &v, 4); }

}  // namespace

// --- Construction ------------------------------------------------------------

ByteBuffer::ByteBuffer() = default;

ByteBuffer::ByteBuffer(int capacity) {
  if (capacity <= 0) return;
  start = static_cast<char *>(gen_calloc_hook(1, static_cast<uint64_t>(capacity)));
  readCursor = writeCursor = start;
  end = start + capacity;
}

ByteBuffer::ByteBuffer(const char *data, int n) {
  if (!data || n <= 0) return;
  start = static_cast<char *>(gen_memdup(data, static_cast<uint64_t>(n)));
  readCursor = start;
  writeCursor = end = start + n;
}

ByteBuffer::~ByteBuffer() {
  if (start) gen_free_hook(start);
}

// --- Growth and cursors --------------------------------------------------------

// The capacity at least doubles, starting from the first need plus 14 bytes,
// so appends cost amortised constant time.
char *ByteBuffer::grow(int n) {
  int64_t c = end - start;
  int64_t need = n < 0 ? 0 : n;
  int64_t fresh = c == 0 ? need + 14 : 2 * c + need;
  if (fresh > INT_MAX) {
    // Offsets are 32-bit: beyond that the buffer counts as exhausted memory.
    if (c + need > INT_MAX) gen_out_of_memory(static_cast<uint64_t>(c + need));
    fresh = INT_MAX;
  }
  int64_t r = readCursor - start, w = writeCursor - start;
  if (!start) {
    start = static_cast<char *>(gen_calloc_hook(1, static_cast<uint64_t>(fresh)));
  } else {
    start = static_cast<char *>(gen_realloc_hook(start, fresh));
    memset(start + c, 0, static_cast<size_t>(fresh - c));
  }
  readCursor = start + r;
  writeCursor = start + w;
  end = start + fresh;
  return writeCursor;
}

void ByteBuffer::reserve(int64_t need) {
  if (need <= 0 || end - writeCursor >= need) return;
  if (need > INT_MAX) gen_out_of_memory(static_cast<uint64_t>(need));
  grow(static_cast<int>(need));
}

int ByteBuffer::seekRead(int offset) {
  int previous = readOffset();
  if (offset < 0) offset = 0;
  if (offset > capacity()) offset = writeOffset();
  setRead(offset);
  return previous;
}

int ByteBuffer::seekWrite(int offset) {
  int previous = writeOffset();
  if (offset < 0) offset = 0;
  if (offset > capacity()) grow(offset - capacity());
  setWrite(offset);
  return previous;
}

int ByteBuffer::skip(int n) {
  int previous = readOffset();
  int64_t target = static_cast<int64_t>(previous) + n;
  int64_t w = writeOffset();
  if (target > w) target = w;
  if (target < 0) target = 0;
  setRead(target);
  return previous;
}

void ByteBuffer::limitReadable(int n) {
  int64_t target = static_cast<int64_t>(readOffset()) + (n < 0 ? 0 : n);
  if (target > capacity()) target = capacity();
  setWrite(target);
}

void ByteBuffer::setRemaining(int n) {
  int64_t w = writeOffset();
  int64_t target = w - n;
  if (target < 0) target = 0;
  if (target > w) target = w;
  setRead(target);
}

void ByteBuffer::compact() {
  int64_t r = readOffset(), w = writeOffset();
  int64_t unread = w > r ? w - r : 0;
  if (unread > 0 && r > 0) memmove(start, start + r, static_cast<size_t>(unread));
  setRead(0);
  setWrite(unread);
}

// --- Writers ------------------------------------------------------------------

void ByteBuffer::putRaw(int64_t offset, const void *bytes, int64_t n) {
  if (n <= 0) return;
  if (bytes)
    memcpy(start + offset, bytes, static_cast<size_t>(n));
  else
    memset(start + offset, 0, static_cast<size_t>(n));
}

void ByteBuffer::putU8(uint8_t v) {
  reserve(1);
  *writeCursor++ = static_cast<char>(v);
}

void ByteBuffer::putU16(uint16_t v) {
  reserve(3);
  int64_t at = alignUp(writeOffset(), 2);
  memcpy(start + at, &v, 2);
  setWrite(at + 2);
}

void ByteBuffer::putU32(uint32_t v) {
  reserve(7);
  int64_t at = alignUp(writeOffset(), 4);
  store32(start + at, v);
  setWrite(at + 4);
}

void ByteBuffer::putU64(uint64_t v) {
  uint32_t low = static_cast<uint32_t>(v), high = static_cast<uint32_t>(v >> 32);
  putU32(wideFormat ? low : high);
  putU32(wideFormat ? high : low);
}

void ByteBuffer::putFloat(float f) {
  uint32_t bits;
  memcpy(&bits, &f, 4);
  putU32(bits);
}

void ByteBuffer::putDouble(double d) {
  uint64_t bits;
  memcpy(&bits, &d, 8);
  putU64(bits);
}

void ByteBuffer::putChars(const char *s) {
  if (!s) return;
  int64_t n = static_cast<int64_t>(strlen(s));
  reserve(n);
  putRaw(writeOffset(), s, n);
  setWrite(writeOffset() + n);
}

void ByteBuffer::putString(const char *s) {
  if (!s) {
    putU32(0);
    return;
  }
  int64_t n = static_cast<int64_t>(strlen(s)) + 1;
  if (n > INT_MAX) gen_out_of_memory(static_cast<uint64_t>(n));
  putU32(static_cast<uint32_t>(n));
  reserve(n);
  putRaw(writeOffset(), s, n);
  setWrite(writeOffset() + n);
}

void ByteBuffer::putArray(const void *data, int n, int size) {
  if (wideFormat) putU8(static_cast<uint8_t>(size));
  if (n < 0) n = 0;
  if (size < 0) size = 0;
  int64_t bytes = static_cast<int64_t>(n) * size;
  reserve(bytes + size - 1);
  int64_t at = alignUp(writeOffset(), arrayAlignment(size));
  if (size == 1 || size == 2 || size == 4) {
    putRaw(at, data, bytes);
  } else if (size == 8) {
    const char *src = static_cast<const char *>(data);
    for (int64_t i = 0; i < n; ++i) {
      uint64_t v = 0;
      if (src) memcpy(&v, src + 8 * i, 8);
      uint32_t low = static_cast<uint32_t>(v), high = static_cast<uint32_t>(v >> 32);
      store32(start + at + 8 * i, wideFormat ? low : high);
      store32(start + at + 8 * i + 4, wideFormat ? high : low);
    }
  } else {
    putRaw(at, nullptr, bytes);
  }
  setWrite(at + bytes);
}

void ByteBuffer::putCountedArray(const void *data, int n, int size) {
  putU32(static_cast<uint32_t>(n < 0 ? 0 : n));
  putArray(data, n, size);
}

int ByteBuffer::putU32At(int &offset, uint32_t v) {
  int64_t at = alignUp(offset < 0 ? 0 : offset, 4);
  if (at + 4 > INT_MAX) gen_out_of_memory(static_cast<uint64_t>(at + 4));
  if (at + 4 > capacity()) grow(static_cast<int>(at + 4 - capacity()));
  store32(start + at, v);
  offset = static_cast<int>(at + 4);
  return offset;
}

void ByteBuffer::putU64At(int &offset, uint64_t v) {
  uint32_t low = static_cast<uint32_t>(v), high = static_cast<uint32_t>(v >> 32);
  putU32At(offset, wideFormat ? low : high);
  putU32At(offset, wideFormat ? high : low);
}

int ByteBuffer::putArrayAt(int &offset, const void *data, int n, int size) {
  int saved = seekWrite(offset);
  putArray(data, n, size);
  offset = writeOffset();
  seekWrite(saved);
  return offset;
}

// --- Positional readers (the plain readers run on the read offset) -------------

uint8_t ByteBuffer::getU8At(int &offset) {
  int64_t w = writeOffset();
  if (offset < 0 || offset >= w) {
    offset = static_cast<int>(w);
    return 0;
  }
  return static_cast<uint8_t>(start[offset++]);
}

uint16_t ByteBuffer::getU16At(int &offset) {
  int64_t w = writeOffset();
  int64_t at = offset < 0 ? w : alignUp(offset, 2);
  if (at + 2 <= w) {
    uint16_t v;
    memcpy(&v, start + at, 2);
    offset = static_cast<int>(at + 2);
    return v;
  }
  uint16_t v = at + 1 == w ? static_cast<uint8_t>(start[at]) : 0;
  offset = static_cast<int>(w);
  return v;
}

uint32_t ByteBuffer::getU32At(int &offset) {
  int64_t w = writeOffset();
  int64_t at = offset < 0 ? w : alignUp(offset, 4);
  if (at + 4 <= w) {
    offset = static_cast<int>(at + 4);
    return load32(start + at);
  }
  uint32_t v = 0;
  if (at + 2 == w) {
    uint16_t half;
    memcpy(&half, start + at, 2);
    v = half;
  } else if (at + 1 == w) {
    v = static_cast<uint8_t>(start[at]);
  }
  offset = static_cast<int>(w);
  return v;
}

uint64_t ByteBuffer::getU64At(int &offset) {
  uint64_t first = getU32At(offset);
  uint64_t second = getU32At(offset);
  return wideFormat ? (second << 32 | first) : (first << 32 | second);
}

float ByteBuffer::getFloatAt(int &offset) {
  uint32_t bits = getU32At(offset);
  float f;
  memcpy(&f, &bits, 4);
  return f;
}

double ByteBuffer::getDoubleAt(int &offset) {
  uint64_t bits = getU64At(offset);
  double d;
  memcpy(&d, &bits, 8);
  return d;
}

// A string field: its 32-bit length, then that many bytes. The length comes
// from the data: it is compared unsigned with what is there, so a length
// with the top bit set is short data, not a huge copy. NULL for an empty
// field, and for a short one, which moves offset to the end of the data.
char *ByteBuffer::stringFieldAt(int &offset, uint32_t *length) {
  *length = getU32At(offset);
  if (*length == 0) return nullptr;
  int64_t w = writeOffset();
  if (static_cast<uint64_t>(*length) > static_cast<uint64_t>(w - offset)) {
    offset = static_cast<int>(w);
    return nullptr;
  }
  char *field = start + offset;
  offset += static_cast<int>(*length);
  return field;
}

char *ByteBuffer::getStringAt(int &offset) {
  uint32_t length = 0;
  char *field = stringFieldAt(offset, &length);
  if (!field) return nullptr;
  char *text = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(length) + 1, 1));
  memcpy(text, field, length);
  return text;
}

// The text is answered only when the last byte of its length is the NUL, so
// a caller never runs past the field (or the data) looking for one. A field
// without it is passed over.
char *ByteBuffer::getStringInPlaceAt(int &offset) {
  uint32_t length = 0;
  char *text = stringFieldAt(offset, &length);
  return text && text[length - 1] == '\0' ? text : nullptr;
}

void ByteBuffer::getArrayAt(int &offset, void *out, int n, int size) {
  if (n < 0) n = 0;
  if (size < 0) size = 0;
  int wire = wideFormat ? getU8At(offset) : size;
  int64_t w = writeOffset();
  int64_t at = offset < 0 ? w : alignUp(offset, arrayAlignment(wire));
  int64_t bytes = static_cast<int64_t>(n) * wire;
  char *dst = static_cast<char *>(out);
  if (at + bytes > w) {
    int64_t complete = (wire > 0 && at < w) ? (w - at) / wire : 0;
    if (dst) {
      if (complete > 0) convertElements(dst, size, start + at, wire, static_cast<int>(complete), wideFormat);
      memset(dst + complete * size, 0, static_cast<size_t>((n - complete) * size));
    }
    offset = static_cast<int>(w);
    return;
  }
  if (dst && n > 0) convertElements(dst, size, start + at, wire, n, wideFormat);
  offset = static_cast<int>(at + bytes);
}

// The complete elements an array at offset holds before the end of the data,
// found as getArrayAt finds them (element-size byte, alignment), without
// moving anything.
int64_t ByteBuffer::completeElementsAt(int64_t offset, int size) const {
  int64_t w = writeOffset();
  if (offset < 0 || offset > w) return 0;
  int wire = size;
  if (wideFormat) {
    wire = offset < w ? static_cast<uint8_t>(start[offset]) : 0;
    ++offset;
  }
  int64_t at = alignUp(offset, arrayAlignment(wire));
  return (wire > 0 && at < w) ? (w - at) / wire : 0;
}

// The count comes from the data: it is capped at the complete elements that
// are there before anything is allocated, and the size is taken in 64 bits.
// A count that had to be cut still ends the read at the end of the data, as
// any short read does.
void *ByteBuffer::getCountedArrayAt(int &offset, int *count, int size) {
  uint32_t claimed = getU32At(offset);
  int64_t present = completeElementsAt(offset, size);
  int64_t n = static_cast<int64_t>(claimed) > present ? present : claimed;
  void *array = nullptr;
  if (n > 0 && size > 0) array = gen_calloc_hook(static_cast<uint64_t>(n), static_cast<uint64_t>(size));
  getArrayAt(offset, array, static_cast<int>(n), size);
  if (static_cast<int64_t>(claimed) > n) offset = writeOffset();
  if (count) *count = static_cast<int>(n);
  return array;
}

// --- Readers at the read cursor ------------------------------------------------

namespace {

// Runs a positional reader on the read offset and moves the read cursor to
// where it ended.
template <typename Read>
auto atReadCursor(ByteBuffer &buffer, Read read) {
  int offset = buffer.readOffset();
  auto result = read(offset);
  buffer.readCursor = buffer.start + offset;
  return result;
}

}  // namespace

uint8_t ByteBuffer::getU8() { return atReadCursor(*this, [this](int &o) { return getU8At(o); }); }
uint16_t ByteBuffer::getU16() { return atReadCursor(*this, [this](int &o) { return getU16At(o); }); }
uint32_t ByteBuffer::getU32() { return atReadCursor(*this, [this](int &o) { return getU32At(o); }); }
uint64_t ByteBuffer::getU64() { return atReadCursor(*this, [this](int &o) { return getU64At(o); }); }
float ByteBuffer::getFloat() { return atReadCursor(*this, [this](int &o) { return getFloatAt(o); }); }
double ByteBuffer::getDouble() { return atReadCursor(*this, [this](int &o) { return getDoubleAt(o); }); }
char *ByteBuffer::getString() { return atReadCursor(*this, [this](int &o) { return getStringAt(o); }); }
char *ByteBuffer::getStringInPlace() { return atReadCursor(*this, [this](int &o) { return getStringInPlaceAt(o); }); }

void *ByteBuffer::getCountedArray(int *count, int size) {
  return atReadCursor(*this, [&](int &o) { return getCountedArrayAt(o, count, size); });
}

void ByteBuffer::getArray(void *out, int n, int size) {
  int offset = readOffset();
  getArrayAt(offset, out, n, size);
  setRead(offset);
}

char *ByteBuffer::readLine(bool takePartial) {
  int64_t r = readOffset(), w = writeOffset();
  if (r >= w) return nullptr;
  int64_t p = r;
  while (p < w && start[p] != '\n' && start[p] != '\0') ++p;
  bool found = p < w;
  if (!found && !takePartial) return nullptr;
  int64_t n = p - r;
  char *line = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(n) + 1, 1));
  memcpy(line, start + r, static_cast<size_t>(n));
  setRead(found ? p + 1 : w);
  return line;
}

// --- Element conversion ------------------------------------------------------

void ByteBuffer::convertElements(void *dst, int dstSize, const void *src, int srcSize, int n, bool lowFirst) {
  if (!dst || n <= 0 || dstSize <= 0) return;
  char *d = static_cast<char *>(dst);
  const char *s = static_cast<const char *>(src);
  size_t total = static_cast<size_t>(n) * static_cast<size_t>(dstSize);
  bool plainSize = srcSize == 1 || srcSize == 2 || srcSize == 4;
  if (dstSize == srcSize) {
    if (plainSize) {
      memcpy(d, s, total);
    } else if (srcSize == 8) {
      for (int i = 0; i < n; ++i) {
        uint64_t first = load32(s + 8 * i), second = load32(s + 8 * i + 4);
        uint64_t v = lowFirst ? (second << 32 | first) : (first << 32 | second);
        memcpy(d + 8 * static_cast<size_t>(i), &v, 8);
      }
    } else {
      memset(d, 0, total);
    }
  } else if (dstSize > srcSize) {
    // Widening: the source bytes become the low-order bytes (zero-extended).
    memset(d, 0, total);
    if (plainSize)
      for (int i = 0; i < n; ++i)
        memcpy(d + static_cast<size_t>(i) * dstSize, s + static_cast<size_t>(i) * srcSize, static_cast<size_t>(srcSize));
  } else {
    // Narrowing: the first (low-order) bytes of each source element.
    if (dstSize == 1 || dstSize == 2 || dstSize == 4) {
      for (int i = 0; i < n; ++i)
        memcpy(d + static_cast<size_t>(i) * dstSize, s + static_cast<size_t>(i) * srcSize, static_cast<size_t>(dstSize));
    } else {
      memset(d, 0, total);
    }
  }
}

// --- Line ends ------------------------------------------------------------------

// CR LF becomes LF and a lone CR stays. A CR at the very end is kept and
// remembered (pendingCr), so that a LF arriving at the start of the next
// appended block still joins it.
int ByteBuffer::crlfToLf(int offset) {
  int64_t w = writeOffset();
  int64_t i = offset < 0 ? 0 : offset;
  if (i > w) i = w;
  bool pending = pendingCr;
  // The kept CR is gone when the data before offset was consumed or
  // compacted away (or offset does not follow it): it was delivered as it
  // stood, so the new data converts on its own.
  if (pending && (i == 0 || start[i - 1] != '\r')) pending = false;
  int64_t o = pending ? i - 1 : i;
  while (i < w) {
    char c = start[i++];
    if (pending) {
      if (c == '\n') {
        start[o++] = '\n';
        pending = false;
      } else if (c == '\r') {
        start[o++] = '\r';
      } else {
        start[o++] = '\r';
        start[o++] = c;
        pending = false;
      }
    } else if (c == '\r') {
      pending = true;
    } else {
      start[o++] = c;
    }
  }
  if (pending) start[o++] = '\r';
  pendingCr = pending;
  setWrite(o);
  return static_cast<int>(o);
}

int ByteBuffer::lfToCrlf(int offset) {
  int64_t w = writeOffset();
  int64_t from = offset < 0 ? 0 : offset;
  if (from > w) from = w;
  int64_t feeds = 0;
  for (int64_t i = from; i < w; ++i)
    if (start[i] == '\n') ++feeds;
  if (feeds == 0) return static_cast<int>(w);
  reserve(feeds);
  int64_t o = w + feeds;
  for (int64_t i = w - 1; i >= from; --i) {
    start[--o] = start[i];
    if (start[i] == '\n') start[--o] = '\r';
  }
  setWrite(w + feeds);
  return static_cast<int>(w + feeds);
}

// The bytes go in raw (no element-size byte even with the wide format): the
// buffer holds text here.
int ByteBuffer::appendCrlfToLf(const void *data, int n) {
  int w = writeOffset();
  if (n > 0) {
    reserve(n);
    putRaw(w, data, n);
    setWrite(static_cast<int64_t>(w) + n);
  }
  return crlfToLf(w);
}
