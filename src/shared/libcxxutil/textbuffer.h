// Text buffer: a growable, NUL-terminated character buffer with a read
// cursor. Text is appended at its end and consumed from its cursor; the
// configuration reader assembles lines and tokens in it, and the command-line
// splitter collects NUL-ended arguments in it before handing the block over.
//
// The block comes zero-filled from the allocation hook and every byte from
// end to limit stays zero, so the text from the cursor is NUL-terminated in
// every state without a terminator write. The unread text is cursor to end;
// positions and counts of the queries are relative to the cursor, a count of
// -1 means up to the end, and out-of-range positions change nothing.
//
// An append that would leave no byte for the terminating zero grows the block
// to twice its capacity plus the characters wanted, so runs of appends cost
// amortised linear time. Appending from the buffer's own text is allowed.
#pragma once

#include <cstdint>

#include "shared/libcxxutil/rcstring.h"

class TextBuffer {
 public:
  char *base;    // start of the block, owned
  char *limit;   // one past the last byte of the block
  char *cursor;  // read position, base <= cursor <= end
  char *end;     // end of the text, where the next character goes; end < limit

  // An 8-byte block.
  TextBuffer();
  // A block of n bytes (1 when n <= 0).
  explicit TextBuffer(int capacity);
  // A copy of the string (NULL: empty) in a block just large enough.
  explicit TextBuffer(const char *s);
  // A copy of at most n characters, up to a NUL (NULL or n < 0: empty).
  TextBuffer(const char *s, int n);
  // A copy of the other's unread text.
  TextBuffer(const TextBuffer &other);
  TextBuffer(TextBuffer &&other) noexcept;
  explicit TextBuffer(const RcString &s);
  ~TextBuffer();

  TextBuffer &operator=(const TextBuffer &other) {
    if (this != &other) assign(other);
    return *this;
  }

  // The block becomes a copy of the other's unread text (or of the string,
  // NULL being empty), just large enough; the cursor goes to the start.
  // Assigning the buffer to itself changes nothing; a string inside the
  // buffer's own block is moved to its start.
  void assign(const TextBuffer &other);
  void assign(const char *s);

  // Moves the unread text to the start of the block, hands the block to the
  // caller (who frees it with gen_free) and forgets it. With destroy the
  // buffer, which must come from new, deletes itself; without it the buffer
  // may afterwards only be destroyed.
  [[nodiscard]] char *detach(bool destroy);
  // Empties the buffer and zeroes the whole block.
  void reset();
  // Reallocates to 2 x capacity + n bytes; the new bytes are zero.
  void grow(int n);
  // When the capacity is below n + 1: grows by n - capacity + 1, to exactly
  // old capacity + n + 1 bytes.
  void reserve(int n);

  // A NUL appends nothing.
  void appendChar(char c);
  // A NUL that counts as text: end moves past it.
  void appendNul();
  // At most n characters, stopping at a NUL in the source; n <= 0: nothing.
  void append(const char *s, int n);
  void append(const char *s);  // NULL: nothing
  void append(const RcString &s);
  // A double quote, the characters with a backslash before each backslash
  // and double quote, a double quote. NULL: nothing. The counted form takes
  // at most n characters, stopping at a NUL.
  void appendQuoted(const char *s);
  void appendQuoted(const char *s, int n);
  // True when a blank, a double quote or a single quote occurs before a NUL
  // within n characters (-1: up to the NUL).
  static bool needsQuoting(const char *s, int n);
  // Quoted when needsQuoting says so, else unchanged. NULL: nothing.
  void appendMaybeQuoted(const char *s);
  void appendMaybeQuoted(const char *s, int n);

  // The character at the cursor (NUL at the end of the text).
  char peek() const { return *cursor; }
  // The last unread character, 0 when there is none.
  char lastChar() const { return cursor == end ? '\0' : end[-1]; }
  // Moves the cursor one or n characters, never past end.
  void advance();
  void advance(int n);
  // Takes the last unread character off.
  void dropLast();
  // Moves the cursor past blanks and tabs.
  void skipBlanks();
  // Takes blanks and tabs off the end of the unread text.
  void trimTrailingBlanks();
  // Cuts count characters (-1: all) at position of the unread text.
  void erase(int position, int count = -1);
  // A new buffer with count characters (-1: all) from position.
  TextBuffer substr(int position, int count = -1) const;
  // Copies min(n, unread length - position) characters (n = -1: all from
  // position) into out, without a NUL; returns the number copied.
  int copyTo(char *out, int n, int position = 0) const;
  // Index (relative to the cursor) of the first c at or after start in the
  // unread text, else -1.
  int find(char c, int start = 0) const;
  // Index of the first occurrence of s in the unread text, else -1.
  int find(const char *s) const;

  // The unread text and its length; the block's size.
  const char *text() const { return cursor; }
  int length() const { return static_cast<int>(end - cursor); }
  int capacity() const { return static_cast<int>(limit - base); }

 private:
  void adopt(char *block, int64_t size, int64_t textLength);
  bool owns(const char *p) const { return base && p >= base && p < limit; }
  void appendCounted(const char *s, int n);
  void appendQuotedCounted(const char *s, int n);
};
