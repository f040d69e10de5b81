// Reference-counted strings: text blocks, sharing, copy on write, appending,
// formatting, search, edits and word wrap.
#include "shared/libcxxutil/rcstring.h"

#include <climits>
#include <cstring>

#include "shared/gen_format.h"
#include "shared/indgen.h"

namespace {

// Header word values: references x 32 + header size.
constexpr int64_t kRef = 32;
constexpr int64_t kPlainHeader = 8;
constexpr int64_t kBuilderHeader = 24;
constexpr int64_t kPlainOne = kRef + kPlainHeader;      // 40
constexpr int64_t kBuilderOne = kRef + kBuilderHeader;  // 56

// What sits in front of the characters of builder text.
struct BuilderHead {
  char *end;    // the terminating NUL
  char *limit;  // one past the last character byte of the block
  int64_t header;
};
static_assert(sizeof(BuilderHead) == 24, "builder head is three words");

// The two shared texts, each four words: a builder head's end and limit
// pointers (null), a header word of one plain reference (the record's own, so
// the count never reaches zero and the text is never freed) and eight zero
// bytes that the handle points at.
int64_t g_null_words[4] = {0, 0, kPlainOne, 0};
int64_t g_empty_words[4] = {0, 0, kPlainOne, 0};
// Functions rather than constants: a reinterpret_cast is not a constant
// expression, and strings built by static initialisers of other files must
// find the shared texts whatever the order of initialisation.
inline char *nullText() { return reinterpret_cast<char *>(&g_null_words[3]); }
inline char *emptyText() { return reinterpret_cast<char *>(&g_empty_words[3]); }

inline int64_t &header(char *text) { return reinterpret_cast<int64_t *>(text)[-1]; }
inline int64_t header(const char *text) { return reinterpret_cast<const int64_t *>(text)[-1]; }
inline BuilderHead *head(char *text) { return reinterpret_cast<BuilderHead *>(text - sizeof(BuilderHead)); }
inline bool isBuilder(const char *text) { return (header(text) & 31) == kBuilderHeader; }

int textLength(const char *text) {
  if (isBuilder(text)) {
    const BuilderHead *h = reinterpret_cast<const BuilderHead *>(text - sizeof(BuilderHead));
    return static_cast<int>(h->end - text);
  }
  return static_cast<int>(strlen(text));
}

// Lengths are 32-bit: a text that would pass that is treated as exhausted
// memory, which ends the process like any other failed allocation.
int64_t checkedLength(int64_t n) {
  if (n < 0 || n > INT_MAX - 16) gen_out_of_memory(static_cast<uint64_t>(n));
  return n;
}

int64_t quotedLength64(const char *s, int64_t n) {
  int64_t extra = 0;
  for (int64_t i = 0; i < n; ++i)
    if (s[i] == '\\' || s[i] == '"') ++extra;
  return n + extra + 2;
}

bool overlaps(const char *p, const char *base, int64_t n) {
  uintptr_t a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(base);
  return a >= b && a <= b + static_cast<uintptr_t>(n);
}

// Output state of the second formatting pass. The first character is held
// back and stored last: while the engine runs, the old terminating NUL stays
// where it was, so an argument that points into the string's own text reads
// that text as it was before the call even when the room is opened in place.
struct FormatSink {
  char *room;
  int size;
  int count;
  char first;
};

void formatPut(int ch, void *user) {
  FormatSink *sink = static_cast<FormatSink *>(user);
  if (sink->count == 0)
    sink->first = static_cast<char>(ch);
  else if (sink->count < sink->size)
    sink->room[sink->count] = static_cast<char>(ch);
  ++sink->count;
}

}  // namespace

static_assert(sizeof(RcString) == sizeof(char *), "the handle is the text pointer alone");

// --- Text blocks and references -------------------------------------------

char *RcString::newPlain(int64_t n) {
  checkedLength(n);
  char *block = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(n + 9), 1));
  char *text = block + kPlainHeader;
  header(text) = kPlainOne;
  return text;
}

// A builder block made for n characters has a character area of 2n + 9
// bytes, so a run of appends doubles the block and costs linear time.
char *RcString::newBuilder(int64_t n) {
  checkedLength(n);
  int64_t area = 2 * n + 9;
  char *block = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(kBuilderHeader + area), 1));
  char *text = block + kBuilderHeader;
  BuilderHead *h = head(text);
  h->end = text;
  h->limit = text + area;
  h->header = kBuilderOne;
  return text;
}

void RcString::addRef(char *text) { header(text) += kRef; }

void RcString::release(char *text) {
  int64_t &word = header(text);
  int64_t left = word - kRef;
  if (left <= kRef) {
    word = left;
    gen_free_hook(text - (left & 31));
    return;
  }
  word = left;
}

void RcString::adopt(char *text) {
  char *old = text_;
  text_ = text;
  release(old);
}

// --- Construction and assignment ------------------------------------------

RcString::RcString() : text_(nullText()) { addRef(text_); }

RcString::RcString(const char *s) : text_(nullptr) {
  if (!s) {
    text_ = nullText();
  } else if (!*s) {
    text_ = emptyText();
  } else {
    size_t n = strlen(s);
    text_ = newPlain(static_cast<int64_t>(n));
    memcpy(text_, s, n);
    return;
  }
  addRef(text_);
}

// A negative count takes the C string's length (a count of -1 means "up to
// the end" throughout the string classes).
RcString::RcString(const char *s, int n) : text_(nullptr) {
  if (!s) {
    text_ = nullText();
  } else if (n == 0 || !*s) {
    text_ = emptyText();
  } else {
    int64_t count = n < 0 ? static_cast<int64_t>(strlen(s)) : n;
    text_ = newPlain(count);
    memcpy(text_, s, static_cast<size_t>(count));
    return;
  }
  addRef(text_);
}

RcString::RcString(const RcString &other) : text_(other.text_) { addRef(text_); }

RcString::~RcString() { release(text_); }

RcString &RcString::operator=(const RcString &other) {
  if (text_ == other.text_) return *this;
  addRef(other.text_);
  adopt(other.text_);
  return *this;
}

void RcString::assign(const char *s) {
  if (s == text_) return;
  RcString fresh(s);
  *this = fresh;
}

void RcString::assign(const char *s, int n) {
  if (!s) {
    setNull();
  } else if (*s && n != 0) {
    RcString fresh(s, n);
    *this = fresh;
  } else if (text_ != emptyText()) {
    addRef(emptyText());
    adopt(emptyText());
  }
}

void RcString::assignQuoted(const char *s, int n) {
  if (!s || n <= 0) {
    setNull();
    return;
  }
  if (!*s) {
    addRef(emptyText());
    adopt(emptyText());
    return;
  }
  char *text = newPlain(quotedLength64(s, n));
  writeQuoted(text, s, n);
  adopt(text);
}

void RcString::assignQuoted(const char *s) {
  if (!s) return;
  assignQuoted(s, static_cast<int>(checkedLength(static_cast<int64_t>(strlen(s)))));
}

void RcString::assignConcat(const char *a, const char *b) { assignConcat(a, b, nullptr); }

void RcString::assignConcat(const char *a, const char *b, const char *c) {
  const char *parts[3] = {a, b, c};
  size_t lengths[3] = {0, 0, 0};
  int64_t total = 0;
  bool any = false;
  for (int i = 0; i < 3; ++i) {
    if (!parts[i]) continue;
    any = true;
    lengths[i] = strlen(parts[i]);
    total += static_cast<int64_t>(lengths[i]);
  }
  if (total == 0) {
    char *shared = any ? emptyText() : nullText();
    if (text_ == shared) return;
    addRef(shared);
    adopt(shared);
    return;
  }
  char *text = newPlain(total);
  char *out = text;
  for (int i = 0; i < 3; ++i) {
    if (!lengths[i]) continue;
    memcpy(out, parts[i], lengths[i]);
    out += lengths[i];
  }
  adopt(text);
}

void RcString::setNull() {
  if (text_ == nullText()) return;
  addRef(nullText());
  adopt(nullText());
}

char *RcString::resetBuffer(int n) {
  char *text = newPlain(n < 0 ? 0 : n);
  adopt(text);
  return text_;
}

RcString operator+(const RcString &a, const RcString &b) {
  RcString r;
  r.assignConcat(a.c_str(), b.c_str());
  return r;
}

RcString operator+(const char *a, const RcString &b) {
  RcString r;
  r.assignConcat(a, b.c_str());
  return r;
}

RcString operator+(const RcString &a, const char *b) {
  RcString r;
  r.assignConcat(a.c_str(), b);
  return r;
}

// --- Appending --------------------------------------------------------------

// Opens room for n characters at the end and answers where they go. The
// appending operation holds one reference to the text it started from until
// it has written its bytes: in place that is the extra reference this step
// adds (56 becomes 88), otherwise the handle's old reference, so the bytes
// may come from the string's own text. The operation drops it afterwards.
char *RcString::openRoom(int n) {
  if (n < 0) n = 0;
  if (header(text_) == kBuilderOne) {
    BuilderHead *h = head(text_);
    if (h->limit - h->end > n) {
      char *old_end = h->end;
      old_end[n] = '\0';
      h->end = old_end + n;
      h->header += kRef;
      return old_end;
    }
  }
  int len = textLength(text_);
  char *text = newBuilder(static_cast<int64_t>(len) + n);
  memcpy(text, text_, static_cast<size_t>(len));
  text[len + n] = '\0';
  head(text)->end = text + len + n;
  text_ = text;
  return text + len;
}

void RcString::appendBytes(const void *bytes, int n) {
  if (!bytes || n <= 0) return;
  char *old = text_;
  char *room = openRoom(n);
  memmove(room, bytes, static_cast<size_t>(n));
  release(old);
}

void RcString::append(const char *s) {
  if (!s) return;
  appendBytes(s, static_cast<int>(checkedLength(static_cast<int64_t>(strlen(s)))));
}

void RcString::appendString(const RcString &other) { appendBytes(other.text_, other.length()); }

void RcString::appendChar(int c) {
  char ch = static_cast<char>(c);
  if (ch == '\0') return;
  appendBytes(&ch, 1);
}

void RcString::appendQuoted(const char *s, int n) {
  if (!s || n <= 0) return;
  int64_t q = checkedLength(quotedLength64(s, n));
  char *old = text_;
  char *room = openRoom(static_cast<int>(q));
  writeQuoted(room, s, n);
  release(old);
}

void RcString::appendQuoted(const char *s) {
  if (!s) return;
  appendQuoted(s, static_cast<int>(checkedLength(static_cast<int64_t>(strlen(s)))));
}

void RcString::appendMaybeQuoted(const char *s, int n) {
  if (!s) return;
  if (needsQuoting(s, n))
    appendQuoted(s, n);
  else
    appendBytes(s, n);
}

void RcString::appendMaybeQuoted(const char *s) {
  if (!s) return;
  appendMaybeQuoted(s, static_cast<int>(checkedLength(static_cast<int64_t>(strlen(s)))));
}

char *RcString::extend(int n) {
  char *old = text_;
  char *room = openRoom(n);
  release(old);
  return room;
}

void RcString::appendFormatV(const char *format, va_list args) {
  va_list counting;
  va_copy(counting, args);
  int n = gen_vformat_cb(nullptr, nullptr, format, counting);
  va_end(counting);
  if (n <= 0) return;

  char *old = text_;
  char *room = openRoom(n);
  FormatSink sink = {room, n, 0, '\0'};
  va_list writing;
  va_copy(writing, args);
  gen_vformat_cb(&sink, formatPut, format, writing);
  va_end(writing);
  if (sink.count > 0) room[0] = sink.first;
  if (sink.count < n) {
    // Fewer characters the second time: end the text after those written.
    int written = sink.count < 0 ? 0 : sink.count;
    memset(room + written, 0, static_cast<size_t>(n - written));
    head(text_)->end = room + written;
  }
  release(old);
}

void RcString::appendFormat(const char *format, ...) {
  va_list args;
  va_start(args, format);
  appendFormatV(format, args);
  va_end(args);
}

// Formats into a fresh string and only then drops the previous text, so an
// argument may be the string's own text.
void RcString::formatV(const char *format, va_list args) {
  RcString fresh;
  fresh.appendFormatV(format, args);
  char *mine = text_;
  text_ = fresh.text_;
  fresh.text_ = mine;
}

void RcString::format(const char *format, ...) {
  va_list args;
  va_start(args, format);
  formatV(format, args);
  va_end(args);
}

// --- Class functions ----------------------------------------------------------

bool RcString::needsQuoting(const char *s, int n) {
  if (!s) return false;
  for (int i = 0; n < 0 || i < n; ++i) {
    char c = s[i];
    if (c == '\0') return false;
    if (c == ' ' || c == '"' || c == '\'') return true;
  }
  return false;
}

int RcString::quotedLength(const char *s, int n) {
  if (!s || n < 0) return 2;
  return static_cast<int>(quotedLength64(s, n));
}

char *RcString::writeQuoted(char *out, const char *s, int n) {
  *out++ = '"';
  for (int i = 0; s && i < n; ++i) {
    if (s[i] == '\\' || s[i] == '"') *out++ = '\\';
    *out++ = s[i];
  }
  *out++ = '"';
  return out;
}

// The first bytes compare as signed values, the rest in unsigned byte order,
// so a text that starts with a byte of 0x80 or above sorts before ASCII.
int RcString::compareText(const char *a, const char *b) {
  if (!a) a = "";
  if (!b) b = "";
  signed char ca = static_cast<signed char>(a[0]);
  signed char cb = static_cast<signed char>(b[0]);
  if (ca != cb || ca == 0) return ca - cb;
  return strcmp(a + 1, b + 1);
}

unsigned RcString::hash(const char *s, unsigned m) {
  if (!s || m == 0) return 0;
  uint32_t h = 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  for (int i = 0; p[i]; ++i) {
    h = h * 16 + p[i];
    if (i < 6) continue;
    uint32_t g = h & 0xF0000000u;
    if (g) {
      h ^= g >> 24;
      h ^= g;
    }
  }
  return h % m;
}

// --- Queries and comparisons --------------------------------------------------

int RcString::length() const { return textLength(text_); }

bool RcString::isNull() const { return text_ == nullText(); }

int RcString::compare(const RcString &other) const { return compareText(text_, other.text_); }

int RcString::compare(const char *s) const { return compareText(text_, s ? s : ""); }

bool RcString::operator<(const RcString &other) const { return compare(other) < 0; }

bool RcString::operator<(const char *s) const { return s ? compare(s) < 0 : false; }

bool RcString::operator==(const RcString &other) const {
  if (text_ == other.text_) return true;
  return compare(other) == 0;
}

bool RcString::operator==(const char *s) const {
  if (text_ == s) return true;
  if (!s) return text_[0] == '\0';
  return compare(s) == 0;
}

bool RcString::operator!=(const RcString &other) const { return !(*this == other); }

bool RcString::operator!=(const char *s) const { return !(*this == s); }

// --- Search and extraction ----------------------------------------------------

int RcString::find(char c, int from) const {
  int len = length();
  if (from < 0 || from > len) return -1;
  const void *hit = memchr(text_ + from, c, static_cast<size_t>(len - from) + 1);
  return hit ? static_cast<int>(static_cast<const char *>(hit) - text_) : -1;
}

int RcString::find(const char *s, int from) const {
  int len = length();
  if (!s || from < 0 || from > len) return -1;
  size_t n = strlen(s);
  if (n > static_cast<size_t>(len - from)) return -1;
  int last = len - static_cast<int>(n);
  for (int p = from; p <= last; ++p)
    if (memcmp(text_ + p, s, n) == 0) return p;
  return -1;
}

int RcString::rfind(const char *s, int from) const {
  if (!s) return -1;
  int len = length();
  if (from == -1) from = len;
  int64_t top = static_cast<int64_t>(from) - static_cast<int64_t>(strlen(s));
  if (top < 0 || from > len) return -1;
  size_t n = strlen(s);
  for (int64_t p = top; p >= 0; --p)
    if (memcmp(text_ + p, s, n) == 0) return static_cast<int>(p);
  return -1;
}

RcString RcString::substr(int pos, int n) const {
  int len = length();
  if (pos >= len || pos < 0 || n == 0 || n < -1) return RcString();
  if (pos == 0 && (n == -1 || n >= len)) return *this;
  int rest = len - pos;
  int take = (n == -1 || n > rest) ? rest : n;
  return RcString(text_ + pos, take);
}

int RcString::copyTo(char *out, int n, int pos) const {
  int len = length();
  if (!out || pos < 0 || pos > len) return 0;
  int count = len - pos + 1;
  if (n != -1 && n < count) count = n < 0 ? 0 : n;
  memcpy(out, text_ + pos, static_cast<size_t>(count));
  return count;
}

// --- In-place edits -----------------------------------------------------------

// Copy on write: only unshared builder text is changed in place.
void RcString::makeWritable() {
  if (header(text_) == kBuilderOne) return;
  int len = length();
  char *text = newBuilder(len);
  memcpy(text, text_, static_cast<size_t>(len));
  head(text)->end = text + len;
  adopt(text);
}

// Ends writable builder text at pos; the bytes after the end stay zero, as
// in a fresh block.
void RcString::truncateAt(int pos) {
  BuilderHead *h = head(text_);
  memset(text_ + pos, 0, static_cast<size_t>(h->end - (text_ + pos)));
  h->end = text_ + pos;
}

void RcString::setChar(int pos, int c) { exchangeChar(pos, c); }

int RcString::exchangeChar(int pos, int c) {
  makeWritable();
  int len = length();
  if (pos < 0 || pos >= len) return 0;
  int previous = static_cast<unsigned char>(text_[pos]);
  text_[pos] = static_cast<char>(c);
  if (text_[pos] == '\0') truncateAt(pos);
  return previous;
}

void RcString::erase(int pos, int n) {
  makeWritable();
  int len = length();
  if (n == 0 || pos < 0 || pos >= len) return;
  if (n < 0) {
    truncateAt(pos);
    return;
  }
  if (n > len - pos) n = len - pos;
  memmove(text_ + pos, text_ + pos + n, static_cast<size_t>(len - pos - n));
  truncateAt(len - n);
}

void RcString::replace(int pos, int n, const char *s) {
  int len = length();
  if (pos < 0 || pos > len) return;
  if (n < 0 || n > len - pos) n = len - pos;
  if (!s) s = "";
  // A replacement taken from the string's own text is copied first: the
  // edit may move or overwrite the characters it points at.
  RcString copy;
  if (overlaps(s, text_, len)) {
    copy = RcString(s);
    s = copy.text_;
  }
  int e = static_cast<int>(checkedLength(static_cast<int64_t>(strlen(s))));
  if (e > n) {
    int tail = len - pos;
    char *old = text_;
    openRoom(e - n);
    memmove(text_ + pos + e, text_ + pos + n, static_cast<size_t>(tail - n));
    memcpy(text_ + pos, s, static_cast<size_t>(e));
    release(old);
  } else {
    erase(pos, n - e);
    memcpy(text_ + pos, s, static_cast<size_t>(e));
  }
}

// --- Word wrap ----------------------------------------------------------------

void RcString::wordWrapped(RcString *out, int width, const char *first, const char *next, int *lines) const {
  if (!first) first = "";
  if (!next) next = "";
  RcString keep(*this);  // out may be this string
  const char *rest = keep.text_;
  int total = keep.length();
  RcString result(first);
  int w = width != 0 ? width - 1 : 0;
  int room = w - static_cast<int>(strlen(first));
  int next_len = static_cast<int>(strlen(next));
  int breaks = 0;

  int off = 0;
  while (off < total) {
    const char *r = rest + off;
    int len = total - off;
    int limit = len - 1 < room ? len - 1 : room;
    int brk = -1;
    bool line_feed = false;
    for (int p = 0; p < len - 1; ++p) {
      if (brk >= 0 && p >= limit) break;
      char c = r[p];
      if (c == '\n') {
        brk = p;
        line_feed = true;
        break;
      }
      if (c == ' ' || c == '\t') brk = p;
    }
    if (brk < 0 || (!line_feed && len <= room)) {
      result.appendBytes(r, len);
      break;
    }
    result.appendBytes(r, brk);
    result.appendChar('\n');
    result.append(next);
    off += brk + 1;
    ++breaks;
    room = w - next_len;
  }
  if (lines) *lines = breaks;
  if (out) *out = result;
}

void RcString::wordWrap(int width, const char *first, const char *next, int *lines) {
  wordWrapped(this, width, first, next, lines);
}
