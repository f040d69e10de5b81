// Reference-counted strings: the character string of the class-based code.
// A handle is one pointer straight at NUL-terminated characters, so it reads
// as a C string anywhere. Copies share the characters through a count kept in
// the signed 64-bit header word just in front of them (references x 32 +
// header size: 8 for plain text, 24 for builder text). Appending turns the
// text into a builder block with an end and a limit pointer in front of the
// header word, which then grows in place while no other handle shares it.
// Two static texts stand for the null string and the empty string.
//
// Lengths, positions and counts are signed 32-bit; a count of -1 means "up to
// the end", searches answer -1 when nothing is found, and positions out of
// range change nothing. Allocation goes through the runtime's hooks.
#pragma once

#include <cstdarg>
#include <cstdint>

class RcString {
 public:
  // Construction and assignment. Every assignment builds the new text before
  // it drops the old one, so an argument may point into the string's text.
  RcString();                         // the null string
  RcString(const char *s);            // NULL: null string; "": empty string
  RcString(const char *s, int n);     // exactly n bytes (NUL bytes included)
  RcString(const RcString &other);    // shares the other's text
  ~RcString();

  RcString &operator=(const RcString &other);
  void assign(const char *s);
  void assign(const char *s, int n);
  void assignQuoted(const char *s, int n);
  void assignQuoted(const char *s);
  void assignConcat(const char *a, const char *b);
  void assignConcat(const char *a, const char *b, const char *c);
  void setNull();
  // Replaces the text by a new unshared zero-filled plain block with room for
  // n characters and answers where the caller writes them.
  char *resetBuffer(int n);

  // Appending; the text stays NUL-terminated.
  void appendBytes(const void *bytes, int n);
  void append(const char *s);
  void appendString(const RcString &other);
  void appendChar(int c);
  void appendQuoted(const char *s, int n);
  void appendQuoted(const char *s);
  void appendMaybeQuoted(const char *s, int n);
  void appendMaybeQuoted(const char *s);
  // Opens room for n characters at the end; the NUL after them is in place.
  char *extend(int n);
  void appendFormatV(const char *format, va_list args);
  void appendFormat(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void formatV(const char *format, va_list args);
  void format(const char *format, ...) __attribute__((format(printf, 2, 3)));

  // Class functions on plain characters.
  static bool needsQuoting(const char *s, int n);
  static int quotedLength(const char *s, int n);
  static char *writeQuoted(char *out, const char *s, int n);
  static int compareText(const char *a, const char *b);
  static unsigned hash(const char *s, unsigned m);

  // Queries and comparisons.
  int length() const;
  bool isNull() const;
  const char *c_str() const { return text_; }
  operator const char *() const { return text_; }
  int compare(const RcString &other) const;
  int compare(const char *s) const;
  bool operator<(const RcString &other) const;
  bool operator<(const char *s) const;
  bool operator==(const RcString &other) const;
  bool operator==(const char *s) const;
  bool operator!=(const RcString &other) const;
  bool operator!=(const char *s) const;

  // Search and extraction.
  int find(char c, int from = 0) const;
  int find(const char *s, int from = 0) const;
  int rfind(const char *s, int from = -1) const;
  RcString substr(int pos, int n = -1) const;
  int copyTo(char *out, int n, int pos = 0) const;

  // In-place edits (copy on write).
  void setChar(int pos, int c);
  int exchangeChar(int pos, int c);
  void erase(int pos, int n = -1);
  void replace(int pos, int n, const char *s);

  // Word wrap: first goes in front of the first line, next in front of every
  // further one (NULL counts as empty); lines receives the breaks inserted.
  void wordWrapped(RcString *out, int width, const char *first, const char *next, int *lines) const;
  void wordWrap(int width, const char *first, const char *next, int *lines);

 private:
  char *openRoom(int n);
  void makeWritable();
  static char *newBuilder(int64_t n);
  static char *newPlain(int64_t n);
  static void addRef(char *text);
  static void release(char *text);
  void adopt(char *text);  // takes over a fresh text's reference, drops the old
  void truncateAt(int pos);

  char *text_;
};

RcString operator+(const RcString &a, const RcString &b);
RcString operator+(const char *a, const RcString &b);
RcString operator+(const RcString &a, const char *b);
