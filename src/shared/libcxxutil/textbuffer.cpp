// Text buffer: construction, growth, appending, quoting, cursor movement,
// erasing, substrings and search.
#include "shared/libcxxutil/textbuffer.h"

#include <climits>
#include <cstring>
#include <string_view>

#include "shared/indgen.h"

namespace {

// Blocks are addressed with 32-bit counts; one that would pass that is
// treated like any other exhausted allocation.
int64_t checkedSize(int64_t size) {
  if (size > INT_MAX) gen_out_of_memory(static_cast<uint64_t>(size));
  return size < 1 ? 1 : size;
}

size_t boundedLength(const char *s, int n) { return n > 0 ? strnlen(s, static_cast<size_t>(n)) : 0; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// --- Construction -------------------------------------------------------------

// Takes a fresh block of size bytes holding textLength characters and a NUL.
void TextBuffer::adopt(char *block, int64_t size, int64_t textLength) {
  base = block;
  limit = block + size;
  cursor = block;
  end = block + textLength;
}

TextBuffer::TextBuffer() { adopt(static_cast<char *>(gen_calloc_hook(8, 1)), 8, 0); }

TextBuffer::TextBuffer(int capacity) {
  int64_t size = capacity <= 0 ? 1 : capacity;
  adopt(static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(size), 1)), size, 0);
}

TextBuffer::TextBuffer(const char *s) : TextBuffer(s, s ? INT_MAX : 0) {}

TextBuffer::TextBuffer(const char *s, int n) {
  int64_t len = (!s || n < 0) ? 0 : static_cast<int64_t>(boundedLength(s, n));
  int64_t size = checkedSize(len + 1);
  char *block = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(size), 1));
  if (len) memcpy(block, s, static_cast<size_t>(len));
  adopt(block, size, len);
}

// The unread text may hold NULs of its own (appendNul), so it is copied by
// its length, not as a C string.
TextBuffer::TextBuffer(const TextBuffer &other) {
  int64_t len = other.end - other.cursor;
  char *block = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(len + 1), 1));
  memcpy(block, other.cursor, static_cast<size_t>(len));
  adopt(block, len + 1, len);
}

TextBuffer::TextBuffer(TextBuffer &&other) noexcept
    : base(other.base), limit(other.limit), cursor(other.cursor), end(other.end) {
  other.base = other.limit = other.cursor = other.end = nullptr;
}

TextBuffer::TextBuffer(const RcString &s) : TextBuffer(s.c_str()) {}

TextBuffer::~TextBuffer() { gen_free_hook(base); }

void TextBuffer::assign(const TextBuffer &other) {
  if (&other == this) return;
  int64_t len = other.end - other.cursor;
  char *block = static_cast<char *>(gen_realloc_hook(base, len + 1));
  memcpy(block, other.cursor, static_cast<size_t>(len));
  block[len] = '\0';
  adopt(block, len + 1, len);
}

void TextBuffer::assign(const char *s) {
  int64_t len = s ? static_cast<int64_t>(strlen(s)) : 0;
  checkedSize(len + 1);
  // Text of this very block moves to its start first, and the block then
  // shrinks around it.
  bool inside = owns(s);
  if (inside) memmove(base, s, static_cast<size_t>(len));
  char *block = static_cast<char *>(gen_realloc_hook(base, len + 1));
  if (!inside && len) memcpy(block, s, static_cast<size_t>(len));
  block[len] = '\0';
  adopt(block, len + 1, len);
}

char *TextBuffer::detach(bool destroy) {
  if (cursor != base) memmove(base, cursor, static_cast<size_t>(end - cursor) + 1);
  char *block = base;
  base = limit = cursor = end = nullptr;
  if (destroy) delete this;
  return block;
}

void TextBuffer::reset() {
  cursor = end = base;
  memset(base, 0, static_cast<size_t>(limit - base));
}

// --- Growth -------------------------------------------------------------------

void TextBuffer::grow(int n) {
  if (n < 0) n = 0;
  int64_t size = checkedSize(2 * static_cast<int64_t>(limit - base) + n);
  ptrdiff_t cursorOffset = cursor - base;
  ptrdiff_t endOffset = end - base;
  char *block = static_cast<char *>(gen_realloc_hook(base, size));
  base = block;
  limit = block + size;
  cursor = block + cursorOffset;
  end = block + endOffset;
  memset(end, 0, static_cast<size_t>(limit - end));
}

void TextBuffer::reserve(int n) {
  int64_t have = limit - base;
  if (have < static_cast<int64_t>(n) + 1) grow(static_cast<int>(checkedSize(n - have + 1)));
}

// --- Appending ------------------------------------------------------------------

void TextBuffer::appendChar(char c) {
  if (!c) return;
  if (end == limit - 1) grow(1);
  *end++ = c;
}

void TextBuffer::appendNul() {
  if (end == limit - 1) grow(1);
  *end++ = '\0';
}

// A source inside the block is followed by its offset across the growth. It
// lies before end (the bytes from end on are zero, so the length stops
// there), so the copy never reads what it writes.
void TextBuffer::appendCounted(const char *s, int n) {
  if (!s || n <= 0) return;
  size_t len = boundedLength(s, n);
  if (limit - 1 - end < n) {
    ptrdiff_t offset = owns(s) ? s - base : -1;
    grow(n);
    if (offset >= 0) s = base + offset;
  }
  memmove(end, s, len);
  end += len;
}

void TextBuffer::append(const char *s, int n) { appendCounted(s, n); }

void TextBuffer::append(const char *s) {
  if (!s) return;
  size_t len = strlen(s);
  appendCounted(s, len > INT_MAX ? INT_MAX : static_cast<int>(len));
}

void TextBuffer::append(const RcString &s) {
  // Held for the call: the text may be this buffer's only other user.
  RcString keep(s);
  appendCounted(keep.c_str(), keep.length());
}

// One appendChar per character; a source inside the block is read through
// its offset, since every appendChar may move the block.
void TextBuffer::appendQuotedCounted(const char *s, int n) {
  if (!s || n < 0) return;
  size_t len = n ? strnlen(s, static_cast<size_t>(n)) : 0;
  ptrdiff_t offset = owns(s) ? s - base : -1;
  appendChar('"');
  for (size_t i = 0; i < len; ++i) {
    char c = offset >= 0 ? base[offset + static_cast<ptrdiff_t>(i)] : s[i];
    if (c == '\\' || c == '"') appendChar('\\');
    appendChar(c);
  }
  appendChar('"');
}

void TextBuffer::appendQuoted(const char *s) { appendQuotedCounted(s, s ? INT_MAX : 0); }

void TextBuffer::appendQuoted(const char *s, int n) { appendQuotedCounted(s, n); }

bool TextBuffer::needsQuoting(const char *s, int n) {
  if (!s) return false;
  for (int i = 0; (n < 0 || i < n) && s[i]; ++i)
    if (s[i] == ' ' || s[i] == '"' || s[i] == '\'') return true;
  return false;
}

void TextBuffer::appendMaybeQuoted(const char *s) {
  if (!s) return;
  if (needsQuoting(s, -1))
    appendQuoted(s);
  else
    append(s);
}

void TextBuffer::appendMaybeQuoted(const char *s, int n) {
  if (!s || n < 0) return;
  if (needsQuoting(s, n))
    appendQuoted(s, n);
  else
    append(s, n);
}

// --- Cursor and trimming ----------------------------------------------------------

void TextBuffer::advance() {
  if (cursor < end) ++cursor;
}

void TextBuffer::advance(int n) {
  if (n <= 0) return;
  cursor = (end - cursor > n) ? cursor + n : end;
}

void TextBuffer::dropLast() {
  if (cursor < end) *--end = '\0';
}

void TextBuffer::skipBlanks() {
  while (cursor < end && isBlank(*cursor)) ++cursor;
}

void TextBuffer::trimTrailingBlanks() {
  while (cursor < end && isBlank(end[-1])) *--end = '\0';
}

// --- Editing and queries ------------------------------------------------------------

void TextBuffer::erase(int position, int count) {
  int len = length();
  if (position < 0 || position >= len || count == 0 || count < -1) return;
  int rest = len - position;
  if (count == -1 || count > rest) count = rest;
  char *at = cursor + position;
  memmove(at, at + count, static_cast<size_t>(rest - count));
  end -= count;
  memset(end, 0, static_cast<size_t>(count));
}

TextBuffer TextBuffer::substr(int position, int count) const {
  int len = length();
  if (position < 0 || position >= len || count == 0 || count < -1) return TextBuffer();
  if (position == 0 && count >= len) return TextBuffer(*this);
  if (count == -1 || count >= len) return TextBuffer(cursor + position);
  return TextBuffer(cursor + position, count);
}

int TextBuffer::copyTo(char *out, int n, int position) const {
  int len = length();
  if (!out || position < 0 || position > len || n < -1) return 0;
  int available = len - position;
  int k = (n == -1 || n > available) ? available : n;
  memcpy(out, cursor + position, static_cast<size_t>(k));
  return k;
}

int TextBuffer::find(char c, int start) const {
  int len = length();
  if (start < 0 || start >= len) return -1;
  const void *hit = memchr(cursor + start, c, static_cast<size_t>(len - start));
  return hit ? static_cast<int>(static_cast<const char *>(hit) - cursor) : -1;
}

int TextBuffer::find(const char *s) const {
  if (!s) return -1;
  size_t at = std::string_view(cursor, static_cast<size_t>(length())).find(s);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}
