// Received STP messages: construction from a packet or a text, and the
// ascii readers.
//
// Every position stays inside the received body: the text ends at the first
// NUL of the body or at its end, and each scan tests that end before it
// looks at a byte. Skipping a value walks its nesting with an explicit
// record of open braces and brackets, never by recursion, so a peer cannot
// exhaust the stack with deep nesting.
#include <climits>
#include <cstring>

#include "shared/gen_hex.h"
#include "shared/gen_number.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/stp_transport/stp_message.h"

namespace {

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
inline bool isCloser(char c) { return c == ']' || c == '}'; }

// The braces and brackets a skip is inside of, innermost last.
class NestingStack {
 public:
  NestingStack() = default;
  ~NestingStack() {
    if (data_ != inline_) gen_free_hook(data_);
  }
  NestingStack(const NestingStack &) = delete;
  NestingStack &operator=(const NestingStack &) = delete;

  bool empty() const { return size_ == 0; }
  char top() const { return data_[size_ - 1]; }
  void pop() { --size_; }
  void push(char c) {
    if (size_ == capacity_) {
      char *bigger = static_cast<char *>(gen_calloc_hook(capacity_ * 2, 1));
      memcpy(bigger, data_, size_);
      if (data_ != inline_) gen_free_hook(data_);
      data_ = bigger;
      capacity_ *= 2;
    }
    data_[size_++] = c;
  }

 private:
  char inline_[64];
  char *data_ = inline_;
  size_t size_ = 0;
  size_t capacity_ = sizeof inline_;
};

// The closing parenthesis of a count part that opens at p, or null. A count
// part holds a number and blanks: the search gives up at a character that
// starts or ends another value, so a run of unclosed parentheses costs
// linear time, not a scan to the end of the text for each one.
char *countPartClose(char *p, char *end) {
  for (char *q = p + 1; q < end; ++q) {
    char c = *q;
    if (c == ')') return q;
    if (c == '(' || c == '"' || c == '{' || c == '}' || c == '[' || c == ']') return nullptr;
  }
  return nullptr;
}

// h + b as the length of the copy, never negative, never beyond 32 bits.
int packetLength(int32_t h, int32_t b) {
  int64_t n = static_cast<int64_t>(h < 0 ? 0 : h) + (b < 0 ? 0 : b);
  return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

}  // namespace

// --- Construction ----------------------------------------------------------------

STPReceivedMessage::STPReceivedMessage(const char *packet, int32_t h, int32_t b)
    : STPMessage(packet, packetLength(h, b)) {
  headerSize = h;
  bodySize = b;
  int stored = buffer.writeOffset();
  int words = (h < 0 ? 0 : h) / 4;
  if (words > STP_HEADER_WORDS) words = STP_HEADER_WORDS;
  if (words > stored / 4) words = stored / 4;
  // The copy's words, wide format off; the words a short header lacks stay 0.
  buffer.wideFormat = false;
  // All words at once, then each field the header reaches (straight-line
  // tests rather than a switch per word).
  uint32_t w[STP_HEADER_WORDS] = {};
  if (words > 0) memcpy(w, buffer.start, static_cast<size_t>(words) * 4);
  for (int i = 0; i < words; ++i) w[i] = ut_wire_to_host32(w[i]);
  if (words > STP_WORD_FROM_RN) fromRN = static_cast<int32_t>(w[STP_WORD_FROM_RN]);
  if (words > STP_WORD_TO_RN) toRN = static_cast<int32_t>(w[STP_WORD_TO_RN]);
  if (words > STP_WORD_SEQUENCE) sequence = w[STP_WORD_SEQUENCE];
  if (words > STP_WORD_REPLY_TO) replyTo = w[STP_WORD_REPLY_TO];
  if (words > STP_WORD_TYPE) type = static_cast<int32_t>(w[STP_WORD_TYPE]);
  if (words > STP_WORD_MESSAGE_ID) messageId = static_cast<int32_t>(w[STP_WORD_MESSAGE_ID]);
  if (words > STP_WORD_FLAGS) flags = w[STP_WORD_FLAGS];
  if (words > STP_WORD_CONVERSATION) conversation = w[STP_WORD_CONVERSATION];
  if (words > STP_WORD_DEPTH) depth = w[STP_WORD_DEPTH];
  takeWideFormatFromFlags();
  bodyStart_ = h < 0 ? 0 : (h > stored ? stored : h);
  bodyEnd_ = stored;
  buffer.seekRead(bodyStart_);
  binaryHint = h;
  binaryEnd = static_cast<int32_t>(packetLength(h, b));
  scanPosition = buffer.readCursor;
  locateText();
}

STPReceivedMessage::STPReceivedMessage(const char *text) : STPMessage(nullptr, 0) {
  headerSize = 0;
  buffer.putChars(text);
  while (buffer.writeOffset() % 4 != 0) buffer.putU8(0);
  buffer.putU32(0);
  bodySize = buffer.writeOffset();
  bodyStart_ = 0;
  bodyEnd_ = bodySize;
  buffer.seekRead(0);
  binaryHint = 0;
  binaryEnd = bodySize;
  scanPosition = buffer.readCursor;
  locateText();
}

STPReceivedMessage::~STPReceivedMessage() {
  if (delayed && delayedBy) {
    STPDelayedDelivery *holder = delayedBy;
    delayed = false;
    delayedBy = nullptr;
    holder->delayedMessageDiscarded(this);
  }
}

void STPReceivedMessage::locateText() {
  textEnd_ = bodyEnd_;
  if (bodyEnd_ > bodyStart_) {
    const void *nul = memchr(bodyBegin(), 0, static_cast<size_t>(bodyEnd_ - bodyStart_));
    if (nul) textEnd_ = static_cast<int32_t>(static_cast<const char *>(nul) - buffer.start);
  }
}

// --- Positions -------------------------------------------------------------------

char *STPReceivedMessage::clampToBody(const char *p) const {
  char *begin = bodyBegin(), *end = bodyEnd();
  if (!p || p < begin) return begin;
  if (p > end) return end;
  return const_cast<char *>(p);
}

char *STPReceivedMessage::skipBlanks(char *p) const {
  char *end = textEnd();
  while (p < end && isBlank(*p)) ++p;
  return p;
}

void STPReceivedMessage::enterAt(char *p) {
  buffer.readCursor = p;
  scanPosition = p;
}

void STPReceivedMessage::toBodyEnd() { enterAt(bodyEnd()); }

// The end of a word that starts at p (p inside the text): its first
// character always belongs to it; it ends before a blank, the end of the
// text, and with stopAtClosers before a closing bracket or brace.
char *STPReceivedMessage::wordEnd(char *p, bool stopAtClosers) const {
  char *end = textEnd();
  char *q = p + 1;
  while (q < end && !isBlank(*q) && !(stopAtClosers && isCloser(*q))) ++q;
  return q;
}

// p at an opening double quote: the position after the closing one. A
// backslash pairs with a backslash, a double quote or the letter n.
char *STPReceivedMessage::skipString(char *p) const {
  char *end = textEnd();
  char *q = p + 1;
  while (q < end) {
    if (*q == '\\' && q + 1 < end && (q[1] == '\\' || q[1] == '"' || q[1] == 'n')) {
      q += 2;
    } else if (*q == '"') {
      return q + 1;
    } else {
      ++q;
    }
  }
  return end;
}

// The value that starts at p, and the blanks after it. A count part is
// passed and the value goes on after it; a string runs to its unpaired
// closing quote; a struct is stepped through character by character up to
// its matching brace, skipping strings, structs and arrays inside it whole;
// an array is a run of values up to its closing bracket; anything else is a
// word. The end of the text ends every open value.
char *STPReceivedMessage::skipValue(char *p) const {
  char *end = textEnd();
  if (p >= end) return end;
  NestingStack nest;
  enum { kValue, kAfterValue, kInside } mode = kValue;
  for (;;) {
    switch (mode) {
      case kValue:
        if (p >= end) return end;
        if (*p == '(') {
          if (char *close = countPartClose(p, end)) {
            p = skipBlanks(close + 1);
          } else {
            p = wordEnd(p, true);
            mode = kAfterValue;
          }
        } else if (*p == '"') {
          p = skipString(p);
          mode = kAfterValue;
        } else if (*p == '{' || *p == '[') {
          nest.push(*p);
          p = skipBlanks(p + 1);
          mode = kInside;
        } else {
          p = wordEnd(p, true);
          mode = kAfterValue;
        }
        break;
      case kAfterValue:
        p = skipBlanks(p);
        if (nest.empty()) return p;
        mode = kInside;
        break;
      case kInside:
        if (p >= end) return end;
        if (nest.top() == '[') {
          p = skipBlanks(p);
          if (p >= end) return end;
          if (*p == ']') {
            nest.pop();
            ++p;
            mode = kAfterValue;
          } else {
            mode = kValue;
          }
        } else if (*p == '}') {
          nest.pop();
          ++p;
          mode = kAfterValue;
        } else if (*p == '"' || *p == '{' || *p == '[') {
          mode = kValue;
        } else {
          ++p;
        }
        break;
    }
  }
}

// The colon of a named item at p: the name runs up to it without a blank,
// a quote, a parenthesis, a brace or a bracket. Null for an unnamed item.
char *STPReceivedMessage::itemColon(char *p) const {
  char *end = textEnd();
  for (char *q = p; q < end; ++q) {
    char c = *q;
    if (c == ':') return q;
    if (isBlank(c) || c == '"' || c == '(' || c == '{' || c == '[' || isCloser(c)) return nullptr;
  }
  return nullptr;
}

// The value of a named item begins right after its colon. A blank there is
// an empty value (an empty word field), so that the next item is not taken
// for the value; a closer there ends the level, not the value.
char *STPReceivedMessage::skipNamedValue(char *afterColon) const {
  char *end = textEnd();
  if (afterColon >= end) return end;
  if (isBlank(*afterColon)) return skipBlanks(afterColon);
  if (isCloser(*afterColon)) return afterColon;
  return skipValue(afterColon);
}

// One item (a named field, or an unnamed value), and the blanks after it.
char *STPReceivedMessage::skipItem(char *p) const {
  char *colon = itemColon(p);
  return skipBlanks(colon ? skipNamedValue(colon + 1) : skipValue(p));
}

const char *STPReceivedMessage::skipAsciiValue(const char *position) const {
  return skipValue(clampToBody(position));
}

// --- Named lookup ----------------------------------------------------------------

// The in-order fast path: when the read position has reached the scan
// position, a field found right there moves the scan position past its
// value, so the next field read in written order is again found at once.
// Any other lookup scans forward from the scan position and leaves it.
char *STPReceivedMessage::findField(const char *name, char **colon) {
  char *p = skipBlanks(clampToBody(scanPosition));
  char *q = skipBlanks(clampToBody(buffer.readCursor));
  bool inOrder = true;
  if (p != q) {
    buffer.readCursor = p;
    inOrder = false;
  }
  size_t n = name ? strlen(name) : 0;
  char *end = textEnd();
  for (;;) {
    if (p >= end || isCloser(*p)) return nullptr;
    char *c = itemColon(p);
    if (c && static_cast<size_t>(c - p) == n && memcmp(p, name ? name : "", n) == 0) {
      char *value = skipBlanks(c + 1);
      buffer.readCursor = value;
      if (inOrder) scanPosition = skipNamedValue(c + 1);
      if (colon) *colon = c;
      return value;
    }
    inOrder = false;
    p = skipItem(p);
  }
}

const char *STPReceivedMessage::findAsciiField(const char *name) { return findField(name, nullptr); }

bool STPReceivedMessage::hasAsciiField(const char *name) {
  char *const scan = scanPosition;
  char *const read = buffer.readCursor;
  const bool found = findField(name, nullptr) != nullptr;
  scanPosition = scan;
  buffer.readCursor = read;
  return found;
}

// --- Words -----------------------------------------------------------------------

const char *STPReceivedMessage::readAsciiWord(int *length) {
  char *p = skipBlanks(clampToBody(buffer.readCursor));
  if (p >= textEnd()) {
    enterAt(p);
    if (length) *length = 0;
    return "";
  }
  char *q = wordEnd(p, false);
  enterAt(skipBlanks(q));
  if (length) *length = static_cast<int>(q - p);
  return p;
}

const char *STPReceivedMessage::peekAsciiWord(int *length) {
  char *p = skipBlanks(clampToBody(buffer.readCursor));
  if (p >= textEnd()) {
    scanPosition = p;
    if (length) *length = 0;
    return "";
  }
  char *q = wordEnd(p, false);
  scanPosition = skipBlanks(q);
  if (length) *length = static_cast<int>(q - p);
  return p;
}

const char *STPReceivedMessage::readAsciiWordField(const char *name, int *length) {
  if (length) *length = 0;
  char *colon = nullptr;
  if (!findField(name, &colon)) return "";
  char *v = colon + 1;
  if (v >= textEnd() || isBlank(*v) || isCloser(*v)) return "";
  char *q = wordEnd(v, true);
  buffer.readCursor = q;
  if (length) *length = static_cast<int>(q - v);
  return v;
}

// --- Numbers ---------------------------------------------------------------------

// Blanks, an optional sign, then "0x" (lower-case x only) and hex digits, or
// decimal digits; the value wraps; no digit gives 0. The read position ends
// just after the last digit.
uint64_t STPReceivedMessage::parseNumber() {
  char *end = textEnd();
  char *p = skipBlanks(clampToBody(buffer.readCursor));
  bool negative = false;
  if (p < end && *p == '-') {
    negative = true;
    ++p;
  } else if (p < end && *p == '+') {
    ++p;
  }
  uint64_t value = 0;
  if (end - p >= 2 && p[0] == '0' && p[1] == 'x') {
    p += 2;
    for (int d; p < end && (d = gen_hex_digit_value(*p)) >= 0; ++p) value = value << 4 | static_cast<uint64_t>(d);
  } else {
    for (; p < end && *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<uint64_t>(*p - '0');
  }
  if (p > buffer.readCursor) buffer.readCursor = p;
  return negative ? 0 - value : value;
}

int32_t STPReceivedMessage::parseAsciiInt() { return static_cast<int32_t>(static_cast<uint32_t>(parseNumber())); }

int64_t STPReceivedMessage::parseAsciiInt64() { return static_cast<int64_t>(parseNumber()); }

int32_t STPReceivedMessage::readAsciiInt(const char *name) { return findField(name, nullptr) ? parseAsciiInt() : 0; }

int64_t STPReceivedMessage::readAsciiInt64(const char *name) {
  return findField(name, nullptr) ? parseAsciiInt64() : 0;
}

// --- Strings ---------------------------------------------------------------------

char *STPReceivedMessage::parseAsciiString() {
  char *end = textEnd();
  char *p = skipBlanks(clampToBody(buffer.readCursor));
  if (end - p >= 5 && memcmp(p, "null ", 5) == 0) {
    buffer.readCursor = p + 5;
    return nullptr;
  }
  if (p >= end || *p != '"') return nullptr;
  char *first = p + 1;
  char *q = first;
  bool escaped = false;
  while (q < end && *q != '"') {
    if (*q == '\\') {
      escaped = true;
      q = q + 1 < end ? q + 2 : end;
    } else {
      ++q;
    }
  }
  if (q > end) q = end;
  size_t n = static_cast<size_t>(q - first);
  char *text;
  if (!escaped) {
    text = static_cast<char *>(gen_calloc_hook(n + 1, 1));
    memcpy(text, first, n);
  } else {
    // Each pair shrinks the text by one byte, so n bytes hold the result and
    // its NUL. A backslash cut off by the end of the text is dropped.
    text = static_cast<char *>(gen_calloc_hook(n, 1));
    size_t o = 0;
    for (char *s = first; s < q; ++s) {
      if (*s != '\\') {
        text[o++] = *s;
      } else if (s + 1 < q) {
        ++s;
        text[o++] = *s == 'n' ? '\n' : *s;
      }
    }
  }
  buffer.readCursor = q < end ? q + 1 : end;
  return text;
}

char *STPReceivedMessage::readAsciiString(const char *name) {
  return findField(name, nullptr) ? parseAsciiString() : nullptr;
}

const char *STPReceivedMessage::parseAsciiRawString(int *length) {
  if (length) *length = 0;
  char *end = textEnd();
  char *p = skipBlanks(clampToBody(buffer.readCursor));
  if (p >= end || *p != '"') return "";
  char *first = p + 1;
  const void *close = first < end ? memchr(first, '"', static_cast<size_t>(end - first)) : nullptr;
  char *q = close ? static_cast<char *>(const_cast<void *>(close)) : end;
  buffer.readCursor = q < end ? q + 1 : end;
  if (q == first) return "";
  if (length) *length = static_cast<int>(q - first);
  return first;
}

const char *STPReceivedMessage::readAsciiRawString(const char *name, int *length) {
  if (!findField(name, nullptr)) {
    if (length) *length = 0;
    return "";
  }
  return parseAsciiRawString(length);
}

// --- Structs ---------------------------------------------------------------------

void STPReceivedMessage::readAsciiStructBegin(char **saved, const char *name) {
  char *value = findField(name, nullptr);
  if (saved) *saved = scanPosition;
  if (value && value < textEnd() && *value == '{')
    enterAt(value + 1);
  else
    toBodyEnd();
}

void STPReceivedMessage::readAsciiStructElementBegin(char **saved) {
  char *p = skipBlanks(clampToBody(buffer.readCursor));
  if (saved) *saved = scanPosition;
  if (p < textEnd() && *p == '{')
    enterAt(p + 1);
  else
    toBodyEnd();
}

// Passes over what is left unread up to the closing character (the end of
// the body when it is missing) and goes back to the scan position saved when
// the struct or array was entered. Struct members may be named; array
// elements are bare values.
void STPReceivedMessage::leaveAscii(char *saved, char closer) {
  char *end = textEnd();
  char *p = skipBlanks(clampToBody(buffer.readCursor));
  for (;;) {
    if (p >= end) {
      p = bodyEnd();
      break;
    }
    if (*p == closer) {
      ++p;
      break;
    }
    p = closer == '}' ? skipItem(p) : skipBlanks(skipValue(p));
  }
  buffer.readCursor = p;
  scanPosition = saved ? clampToBody(saved) : p;
}

// Passes over the members left unread up to the struct's closing brace.
void STPReceivedMessage::readAsciiStructEnd(char *saved) { leaveAscii(saved, '}'); }

// --- Arrays ----------------------------------------------------------------------

namespace {

// The count part's number by the C library's strtoul rules with base 0 and a
// 32-bit result (blanks, a sign, "0x" hex, a leading 0 octal, else decimal;
// too large saturates), read without passing end. *after is where it
// stopped, or text when no digit was read.
uint32_t parseCount(char *text, char *end, char **after) {
  char *q = text;
  while (q < end && (isBlank(*q) || *q == '\v')) ++q;
  bool negative = false;
  if (q < end && (*q == '+' || *q == '-')) negative = *q++ == '-';
  int base = 10;
  if (q < end && *q == '0') {
    base = 8;
    if (end - q >= 3 && (q[1] == 'x' || q[1] == 'X')) {
      int d = gen_digit_value(q[2]);
      if (d >= 0 && d < 16) {
        base = 16;
        q += 2;
      }
    }
  }
  uint64_t value = 0;
  bool any = false, saturated = false;
  for (int d; q < end && (d = gen_digit_value(*q)) >= 0 && d < base; ++q) {
    any = true;
    if (!saturated) {
      value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
      if (value > UINT32_MAX) saturated = true;
    }
  }
  if (!any) {
    *after = text;
    return 0;
  }
  *after = q;
  if (saturated) return UINT32_MAX;
  uint32_t result = static_cast<uint32_t>(value);
  return negative ? 0u - result : result;
}

}  // namespace

// The elements of an array that starts at p, counted up to limit: a count
// part from a peer is never trusted beyond the elements that are there
// before the closing bracket (or the end of the body).
int32_t STPReceivedMessage::countElements(char *p, uint32_t limit) const {
  char *end = textEnd();
  int32_t n = 0;
  p = skipBlanks(p);
  while (static_cast<uint32_t>(n) < limit && p < end && !isCloser(*p)) {
    p = skipBlanks(skipValue(p));
    ++n;
  }
  return n;
}

// Enters the array whose value starts at value and answers its count.
int32_t STPReceivedMessage::enterArray(char *value) {
  char *end = textEnd();
  if (value >= end) {
    toBodyEnd();
    return 0;
  }
  if (*value == '(') {
    char *after = nullptr;
    uint32_t claimed = parseCount(value + 1, end, &after);
    char *p = skipBlanks(after);
    if (p < end && *p == ')') {
      p = skipBlanks(p + 1);
      if (p < end && *p == '[') {
        enterAt(p + 1);
        int32_t wanted = static_cast<int32_t>(claimed);
        return wanted > 0 ? countElements(p + 1, static_cast<uint32_t>(wanted)) : 0;
      }
    }
    // No elements follow the count: none are there to read.
    toBodyEnd();
    return 0;
  }
  if (*value == '[') {
    char *p = skipBlanks(value + 1);
    enterAt(value + 1);
    if (p >= end || *p != ']') gen_warning("unspecified stp ascii array size");
    return 0;
  }
  toBodyEnd();
  return 0;
}

int32_t STPReceivedMessage::readAsciiArrayBegin(char **saved, const char *name) {
  char *value = findField(name, nullptr);
  if (saved) *saved = scanPosition;
  if (!value) {
    toBodyEnd();
    return 0;
  }
  return enterArray(value);
}

int32_t STPReceivedMessage::readAsciiArrayElementBegin(char **saved) {
  char *p = skipBlanks(clampToBody(buffer.readCursor));
  if (saved) *saved = scanPosition;
  return enterArray(p);
}

// Passes over the elements left unread up to the array's closing bracket.
void STPReceivedMessage::readAsciiArrayEnd(char *saved) { leaveAscii(saved, ']'); }

// --- Walking ---------------------------------------------------------------------

const char *STPReceivedMessage::nextAsciiField(const char **name, int *nameLength) {
  char *p = skipBlanks(clampToBody(scanPosition));
  if (p >= textEnd() || isCloser(*p)) return nullptr;
  char *colon = itemColon(p);
  char *value;
  if (colon) {
    if (name) *name = p;
    if (nameLength) *nameLength = static_cast<int>(colon - p);
    char *v = colon + 1;
    value = v < textEnd() && isBlank(*v) ? v : skipBlanks(v);
    scanPosition = skipNamedValue(v);
  } else {
    if (name) *name = "";
    if (nameLength) *nameLength = 0;
    value = p;
    scanPosition = skipValue(p);
  }
  buffer.readCursor = value;
  return value;
}

void STPReceivedMessage::skipAsciiField() {
  buffer.readCursor = skipValue(skipBlanks(clampToBody(buffer.readCursor)));
}

bool STPReceivedMessage::enterAsciiStruct() {
  char *p = skipBlanks(clampToBody(buffer.readCursor));
  if (p >= textEnd() || *p != '{') return false;
  enterAt(p + 1);
  return true;
}
