/*
 * Plays the host side of a tracing module: it hands the module a record of callback pointers,
 * gives each calling thread a buffer for word-packed events, and decodes what was written. The
 * callbacks have no context argument, so they find their TraceHost through one process-wide slot;
 * only one host can exist at a time, and its mutex guards the counters and lists. Each event ends
 * with its type word, so decoding goes backwards from the write position and then reverses the
 * result. Register the module while the host is alive, and read a buffer when its thread is not
 * writing.
 */
#include "sim/trace_host.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/module_loader.h"

namespace sim {

// --- Event types

std::string trace::typeName(uint32_t type) {
  static const char *const kNames[] = {
      nullptr,     "function_entry", "function_exit", "time_high", "string",      "string_b",   "int32",
      "int32_b",   "uint32",         "uint32_b",      "float",     "float_b",     "int64",      "int64_b",
      "uint64",    "uint64_b",       "double",        "double_b",  "scope_enter", "scope_exit", "receive",
      "send",
  };
  if (type >= 1 && type <= 21) return kNames[type];
  return "type " + std::to_string(type);
}

// --- Decoded events

int64_t TraceEvent::asInt() const {
  // value holds the 32 bits without sign, so a signed type is narrowed first to bring the sign
  // back: 0xFFFFFFFF is -1 as int32 and stays 4294967295 as uint32.
  if (type == trace::kInt32 || type == trace::kInt32B) return static_cast<int32_t>(static_cast<uint32_t>(value));
  return static_cast<int64_t>(value);
}

double TraceEvent::asDouble() const {
  if (type == trace::kFloat || type == trace::kFloatB) {
    // The float's bit pattern sits in the low half of value, so it is copied and not converted:
    // 0x3F800000 gives 1.0.
    uint32_t bits = static_cast<uint32_t>(value);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  double d;
  std::memcpy(&d, &value, 8);
  return d;
}

std::string TraceEvent::describe() const {
  std::string out = trace::typeName(type);
  char num[64];
  switch (type) {
    case trace::kFunctionEntry:
    case trace::kFunctionExit:
    case trace::kTimeHigh:
      snprintf(num, sizeof num, " 0x%" PRIx64, value);
      return out + num;
    case trace::kReceive:
    case trace::kSend:
      return out + " " + std::to_string(static_cast<int32_t>(value));
    case trace::kString:
    case trace::kStringB:
      return out + " " + name + (text ? " \"" + *text + "\"" : std::string(" (no text)"));
    case trace::kScopeEnter:
    case trace::kScopeExit:
      return out + " " + name + "[" + std::to_string(value) + "]" + (text ? " \"" + *text + "\"" : std::string());
    case trace::kFloat:
    case trace::kFloatB:
    case trace::kDouble:
    case trace::kDoubleB:
      snprintf(num, sizeof num, " = %g", asDouble());
      return out + " " + name + num;
    default:
      return out + " " + name + " = " + std::to_string(asInt());
  }
}

// --- Buffers

TraceBuffer::TraceBuffer(size_t area_bytes)
    : area_((area_bytes + trace::kAreaSlackBytes) / 4, 0), limit_words_(area_bytes / 4) {
  reset();
}

void TraceBuffer::reset() {
  // Only the header is reset; old words stay in area_ but are no longer reached, as events goes by
  // write_pos and end_of_data. These pointers require that area_ is never resized.
  header_.start = area_.data();
  header_.limit = area_.data() + limit_words_;
  header_.write_pos = area_.data();
  header_.end_of_data = nullptr;
  header_.busy = 0;
  header_.last_time_high = 0;
}

size_t TraceBuffer::writeIndex() const { return static_cast<size_t>(header_.write_pos - area_.data()); }

size_t TraceBuffer::endOfDataIndex() const {
  return header_.end_of_data ? static_cast<size_t>(header_.end_of_data - area_.data()) : 0;
}

void TraceBuffer::setWriteIndex(size_t i) { header_.write_pos = area_.data() + i; }

std::vector<uint32_t> TraceBuffer::written() const {
  return std::vector<uint32_t>(area_.begin(), area_.begin() + static_cast<ptrdiff_t>(writeIndex()));
}

namespace {

// A word-packed string of `words` words at w: the bytes up to the NUL. The
// NUL must lie in the last word and byte 3 of that word must be 0.
bool unpack(const uint32_t *w, size_t words, std::string *out, std::string *why) {
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(w);
  size_t len = 0;
  while (len < words * 4 && bytes[len] != 0) ++len;
  // Zero words are turned away before the index is used. "trace" in two words passes, since 5 / 4
  // is 1 and byte 7 is 0; "abc" in two words fails, since its NUL is in the first. Without a NUL
  // len is 8, and 8 / 4 is not 1.
  if (words == 0 || len / 4 != words - 1 || bytes[words * 4 - 1] != 0) {
    *why = "badly packed string";
    return false;
  }
  out->assign(reinterpret_cast<const char *>(bytes), len);
  return true;
}

// Words of the event that ends just below a[pos], or 0 when the words there
// are no event. `room` is how many words lie between pos and the floor.
size_t eventWords(const uint32_t *a, size_t pos, size_t room, std::string *why) {
  auto need = [&](size_t k) { return room >= k; };
  uint32_t type = a[pos - 1];
  auto lengths = [&](size_t at, size_t base) -> size_t {
    if (!need(at)) return 0;
    uint32_t lw = a[pos - at];
    // The low half is the name's size in bytes, the high half the text's. 0x00080004 in a string
    // event gives 4 and 8, so 3 + 12 / 4 = 6 words: time, one of name, two of text, length and
    // type. A name is required, a text is not.
    uint32_t n = lw & 0xFFFF, x = lw >> 16;
    if (n < 4 || n > 256 || n % 4 || x % 4 || x > 16384) {
      *why = "bad length word";
      return 0;
    }
    return base + (n + x) / 4;
  };
  auto named = [&](size_t base) -> size_t {
    if (!need(2)) return 0;
    uint32_t n = a[pos - 2];
    if (n < 4 || n > 256 || n % 4) {
      *why = "bad name length";
      return 0;
    }
    return base + n / 4;
  };
  switch (type) {
    case trace::kFunctionEntry:
    case trace::kFunctionExit:
      return 4;
    case trace::kTimeHigh:
      return 2;
    case trace::kString:
    case trace::kStringB:
      return lengths(2, 3);
    case trace::kScopeEnter:
    case trace::kScopeExit:
      return lengths(3, 4);
    case trace::kReceive:
    case trace::kSend:
      return 3;
    default:
      if (type >= trace::kInt32 && type <= trace::kFloatB) return named(4);
      if (type >= trace::kInt64 && type <= trace::kDoubleB) return named(5);
      *why = "unknown type " + std::to_string(type);
      return 0;
  }
}

// Fills the fields of e from its words; false with *why when they do not
// hold together.
bool parse(TraceEvent *e, uint64_t high, std::string *why) {
  const std::vector<uint32_t> &w = e->words;
  const uint32_t t = e->type;
  if (t == trace::kTimeHigh) {
    e->value = w[0];
    return true;
  }
  // Events store only the low half of their time. With high 1 and a low word of 5 the time is
  // 0x100000005.
  e->time = (high << 32) | w[0];
  if (t == trace::kFunctionEntry || t == trace::kFunctionExit) {
    e->value = static_cast<uint64_t>(w[2]) << 32 | w[1];
    return true;
  }
  if (t == trace::kReceive || t == trace::kSend) {
    e->value = w[1];
    return true;
  }
  bool has_text = t == trace::kString || t == trace::kStringB || t == trace::kScopeEnter || t == trace::kScopeExit;
  if (has_text) {
    // A scope event has its value between the length word and the type, so the length is third
    // from the end rather than second. receive and send are handled above, so t >= kScopeEnter
    // means a scope here.
    uint32_t lw = w[w.size() - (t >= trace::kScopeEnter ? 3 : 2)];
    e->name_bytes = lw & 0xFFFF;
    e->text_bytes = lw >> 16;
    if (!unpack(&w[1], e->name_bytes / 4, &e->name, why)) return false;
    // No text and an empty text differ: the empty one takes one word holding the NUL, while 0
    // bytes leave e->text unset.
    if (e->text_bytes) {
      std::string text;
      if (!unpack(&w[1 + e->name_bytes / 4], e->text_bytes / 4, &text, why)) return false;
      e->text = text;
    }
    if (t >= trace::kScopeEnter) e->value = w[w.size() - 2];
    return true;
  }
  e->name_bytes = w[w.size() - 2];
  if (!unpack(&w[1], e->name_bytes / 4, &e->name, why)) return false;
  // The value follows the name: an 8-byte name fills words 1 and 2, so v is 3. A 64-bit value has
  // its low word first.
  size_t v = 1 + e->name_bytes / 4;
  e->value = w[v];
  if (t >= trace::kInt64) e->value |= static_cast<uint64_t>(w[v + 1]) << 32;
  return true;
}

// Walks backwards from word pos down to floor, appending events newest
// first. A stop at an event that would start below the floor is quiet when
// quiet_floor (the overwritten oldest event after a wrap); other stops set
// *error.
void walk(const uint32_t *a, size_t pos, size_t floor, bool quiet_floor, uint64_t *high,
          std::vector<TraceEvent> *out, std::string *error) {
  while (pos > floor) {
    std::string why;
    size_t room = pos - floor;
    size_t len = eventWords(a, pos, room, &why);
    if (len == 0 || len > room) {
      if (len > room && quiet_floor) return;
      if (error && error->empty())
        *error = (why.empty() ? std::string("event runs below the floor") : why) + " at word " +
                 std::to_string(pos - 1);
      return;
    }
    TraceEvent e;
    e.type = a[pos - 1];
    e.offset = pos - len;
    e.words.assign(a + pos - len, a + pos);
    if (!parse(&e, *high, &why)) {
      if (error && error->empty()) *error = why + " at word " + std::to_string(e.offset);
      return;
    }
    // A time_high event gives the high half for the events written before it. If the header holds
    // 2 and the event holds 1, newer events get 2 and older ones 1.
    if (e.type == trace::kTimeHigh) *high = e.value;
    out->push_back(std::move(e));
    pos -= len;
  }
}

}  // namespace

std::vector<TraceEvent> TraceBuffer::events(std::string *error) const {
  if (error) error->clear();
  std::vector<TraceEvent> out;
  const size_t w = writeIndex();
  if (header_.write_pos < area_.data() || w > area_.size()) {
    if (error) *error = "write position outside the area";
    return out;
  }
  // Starts with the header's value for the newest events and is carried from the first walk into
  // the second, as the older lap ends where the newer one begins.
  uint64_t high = header_.last_time_high;
  std::string err;
  walk(area_.data(), w, 0, false, &high, &out, &err);
  const size_t e = endOfDataIndex();
  // After a wrap the older lap lies between the write position and the end of data. With w 100 and
  // e 1000, words 0 to 99 are the newer lap and 100 to 999 what is left of the older; its first
  // event may be partly overwritten. With e at or below w nothing of it is left.
  if (err.empty() && header_.end_of_data != nullptr && e > w && e <= area_.size())
    walk(area_.data(), e, w, true, &high, &out, &err);
  if (error) *error = err;
  std::reverse(out.begin(), out.end());
  return out;
}

// --- The host

namespace {

// Process-lifetime cells the module may keep pointers to.
uint8_t g_flag_byte = 0;
uint32_t g_tls_index_cell = 0xFFFFFFFFu;

}  // namespace

// The slot has no lock, so hosts must be created and destroyed while no other thread is in a
// callback.
TraceHost *&TraceHost::activeSlot() {
  static TraceHost *slot = nullptr;
  return slot;
}

TraceHost *TraceHost::active() { return activeSlot(); }
uint8_t &TraceHost::flagByte() { return g_flag_byte; }
uint32_t &TraceHost::tlsIndexCell() { return g_tls_index_cell; }

TraceHost::TraceHost(const TraceHostOptions &options) : options_(options), key_(0xFFFFFFFFu) {
  if (activeSlot() != nullptr) {
    fprintf(stderr, "sim::TraceHost: only one host may be active at a time\n");
    abort();
  }
  pthread_key_t key;
  if (pthread_key_create(&key, nullptr) == 0) key_ = static_cast<uint32_t>(key);
  // The flag and the cell belong to the process, so values left by an earlier host are replaced.
  // The slot is filled last, when the host is complete.
  g_flag_byte = 0;
  g_tls_index_cell = key_;
  activeSlot() = this;
}

TraceHost::~TraceHost() {
  // The module may still hold the index cell and the callbacks: both now
  // lead nowhere, so later events are dropped rather than written into
  // buffers that are gone.
  activeSlot() = nullptr;
  g_tls_index_cell = 0xFFFFFFFFu;
  if (key_ != 0xFFFFFFFFu) pthread_key_delete(static_cast<pthread_key_t>(key_));
}

void *TraceHost::makeRecord(const TraceHostOptions &o, size_t *bytes) {
  *bytes = o.version >= 3 ? trace::kRecordBytesV3 : trace::kRecordBytesV2;
  // Exactly the record's size, so that a read beyond it is caught under
  // AddressSanitizer; fields the module does not read hold junk.
  uint8_t *r = new uint8_t[*bytes];
  std::memset(r, 0xA5, *bytes);
  r[0] = o.version;
  // Fields are written at fixed byte offsets and must be 8 bytes wide. A callback that is switched
  // off is written as null; the field at 48 keeps the 0xA5 bytes.
  auto put = [r](size_t offset, auto value) {
    static_assert(sizeof value == 8);
    std::memcpy(r + offset, &value, 8);
  };
  put(8, o.thread_buffers ? &cbGetThreadBuffer : nullptr);
  put(16, o.tls_info ? &cbTlsInfo : nullptr);
  put(24, o.instrumentation_flag ? &g_flag_byte : nullptr);
  put(32, o.allocator ? &cbFree : nullptr);
  put(40, o.allocator ? &cbAlloc : nullptr);
  if (o.version >= 3) put(56, o.event_writer ? &cbEventWriter : nullptr);
  return r;
}

void TraceHost::registerWith(RegistrationFn registration) {
  size_t bytes = 0;
  uint8_t *record = static_cast<uint8_t *>(makeRecord(options_, &bytes));
  registration(record);
  // The module copies what it needs during the call.
  std::memset(record, 0xEE, bytes);
  delete[] record;
}

bool TraceHost::registerWith(const ModuleLoader &module) {
  auto fn = module.entry<RegistrationFn>("TAVEX_SharedLibraryRegistrationCallbackV2");
  if (fn == nullptr) return false;
  registerWith(fn);
  return true;
}

int TraceHost::loggingVersion(const ModuleLoader &module) {
  auto fn = module.entry<int32_t (*)()>("TAVEX_GetSharedLibraryLoggingVersion");
  return fn ? fn() : -1;
}

TraceBuffer &TraceHost::bufferForThisThread() {
  // mu_ is not recursive, so callers must have released it, as cbGetThreadBuffer does by ending
  // its inner block first.
  std::lock_guard<std::mutex> lock(mu_);
  auto it = by_thread_.find(std::this_thread::get_id());
  if (it != by_thread_.end()) return *it->second;
  // Held through unique_ptr, so buffers keep their address when the vector grows and header
  // pointers given to the module stay valid.
  buffers_.push_back(std::make_unique<TraceBuffer>(options_.area_bytes));
  TraceBuffer *b = buffers_.back().get();
  // A thread id can be reused after its thread has ended; the new thread then gets the old one's
  // buffer with its events.
  by_thread_[std::this_thread::get_id()] = b;
  return *b;
}

TraceBuffer *TraceHost::bufferOf(std::thread::id thread) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = by_thread_.find(thread);
  return it == by_thread_.end() ? nullptr : it->second;
}

std::vector<TraceBuffer *> TraceHost::buffers() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<TraceBuffer *> out;
  for (const auto &b : buffers_) out.push_back(b.get());
  return out;
}

std::vector<TraceEvent> TraceHost::events(std::string *error) const {
  TraceBuffer *b = bufferOf(std::this_thread::get_id());
  if (b == nullptr) {
    if (error) error->clear();
    return {};
  }
  return b->events(error);
}

void TraceHost::clearTlsSlot() {
  // Affects the calling thread alone. The buffer stays in by_thread_, so the next
  // cbGetThreadBuffer finds the same one again.
  if (key_ != 0xFFFFFFFFu) pthread_setspecific(static_cast<pthread_key_t>(key_), nullptr);
}

TraceHost::Counts TraceHost::counts() const {
  std::lock_guard<std::mutex> lock(mu_);
  return counts_;
}

int TraceHost::outstandingBlocks() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(blocks_.size());
}

std::vector<uint64_t> TraceHost::allocationSizes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return alloc_sizes_;
}

std::vector<WriterCall> TraceHost::writerCalls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return writer_calls_;
}

// --- Callbacks

void *TraceHost::cbGetThreadBuffer() {
  TraceHost *h = active();
  if (h == nullptr) return nullptr;
  {
    std::lock_guard<std::mutex> lock(h->mu_);
    ++h->counts_.get_thread_buffer;
  }
  if (!h->give_buffers_) return nullptr;
  TraceBuffer &b = h->bufferForThisThread();
  if (h->options_.fill_tls_slot && h->key_ != 0xFFFFFFFFu)
    pthread_setspecific(static_cast<pthread_key_t>(h->key_), b.header());
  if (h->clobber_errno_) errno = EIO;
  return b.header();
}

void TraceHost::cbTlsInfo(uint32_t **index, void **getter) {
  TraceHost *h = active();
  if (h == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(h->mu_);
    ++h->counts_.tls_info;
  }
  *index = &g_tls_index_cell;
  if (h->options_.tls_getter) {
    void *(*fn)(uint32_t) = &cbTlsGetter;
    std::memcpy(getter, &fn, sizeof fn);
  }
  if (h->clobber_errno_) errno = EIO;
}

void *TraceHost::cbTlsGetter(uint32_t index) {
  TraceHost *h = active();
  if (h == nullptr || index != h->key_) return nullptr;
  {
    std::lock_guard<std::mutex> lock(h->mu_);
    ++h->counts_.tls_getter;
  }
  if (h->clobber_errno_) errno = EIO;
  return pthread_getspecific(static_cast<pthread_key_t>(index));
}

void *TraceHost::cbAlloc(uint64_t count, uint64_t size) {
  TraceHost *h = active();
  if (h == nullptr) return calloc(static_cast<size_t>(count), static_cast<size_t>(size));
  std::lock_guard<std::mutex> lock(h->mu_);
  ++h->counts_.alloc;
  // Recorded before the outcome is known, so failed requests are in alloc_sizes_, while blocks_
  // gets only successful ones.
  h->alloc_sizes_.push_back(count * size);
  if (h->clobber_errno_) errno = EIO;
  // A countdown: with 3, two calls lower it to 1, the third reaches 0 and fails, and putting it
  // back to 1 makes the next one fail as well. 0 means no forced failures.
  if (h->fail_from_ > 0 && --h->fail_from_ == 0) {
    h->fail_from_ = 1;  // and every call after it
    return nullptr;
  }
  void *p = calloc(static_cast<size_t>(count), static_cast<size_t>(size));
  if (p) h->blocks_[p] = count * size;
  if (h->clobber_errno_) errno = EIO;
  return p;
}

void TraceHost::setFailAllocationsFrom(int nth) {
  std::lock_guard<std::mutex> lock(mu_);
  fail_from_ = nth;
}

void TraceHost::cbFree(void *block) {
  TraceHost *h = active();
  if (h != nullptr) {
    std::lock_guard<std::mutex> lock(h->mu_);
    ++h->counts_.free;
    // Removed before free: once freed, the address can come back from calloc on another thread,
    // and a later erase would drop that new block's entry.
    h->blocks_.erase(block);
  }
  free(block);
  if (h != nullptr && h->clobber_errno_) errno = EIO;
}

void *TraceHost::cbEventWriter(const char *name, const void *data, uint32_t type, uint32_t value) {
  TraceHost *h = active();
  if (h == nullptr) return nullptr;
  WriterCall c;
  if (name) c.name = name;
  c.data = data;
  c.type = type;
  c.value = value;
  // data must point to a NUL-terminated string for text types, 8 readable bytes for the 64-bit
  // types and 4 for the rest. It is read before the lock is taken, and null leaves text and raw at
  // their defaults.
  if (data != nullptr) {
    if (type == trace::kString || type == trace::kStringB || type == trace::kScopeEnter || type == trace::kScopeExit)
      c.text = static_cast<const char *>(data);
    else if (type >= trace::kInt64 && type <= trace::kDoubleB)
      std::memcpy(&c.raw, data, 8);
    else
      std::memcpy(&c.raw, data, 4);
  }
  std::lock_guard<std::mutex> lock(h->mu_);
  h->writer_calls_.push_back(std::move(c));
  if (h->clobber_errno_) errno = EIO;
  return nullptr;
}

}  // namespace sim
