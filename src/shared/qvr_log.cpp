// Trace-logging client: registration, the built-in event writer, formatted
// texts, scopes, channels and the forwarding layer.
//
// An event is written in two steps. Beginning it finds the thread's buffer,
// wraps the write position when it has passed the limit, writes a time-stamp
// marker when the counter's high word has moved and stores the low time word
// at the write position without advancing it. The writer then fills the words
// after it, moves the write position past the type word and clears the busy
// byte, in that order, so that a reader never sees a half-written event below
// the write position.
#include "shared/qvr_log.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/thread.h"
#include "platform/tsc.h"

// Events are stored in the host's native byte order, which the layouts fix as
// little-endian (a 64-bit value's low word first).
static_assert(std::endian::native == std::endian::little);

extern "C" {
QVRLogChannel qvr_log_stack_channel = {"Stack", 0};
}

namespace {

// What the host registered. The registration call writes these before the
// host lets threads log; atomics keep the unlocked reads well defined.
std::atomic<QVRLogGetThreadBufferFn> g_get_thread_buffer{nullptr};
std::atomic<QVRLogTlsInfoFn> g_tls_info{nullptr};
std::atomic<QVRLogFreeFn> g_free{nullptr};
std::atomic<QVRLogAllocFn> g_alloc{nullptr};
std::atomic<QVRLogEventWriterFn> g_event_writer{nullptr};

// Until a host gives its own, function entry and exit set this byte.
uint8_t g_own_instrumentation_flag = 0;
std::atomic<uint8_t *> g_instrumentation_flag{&g_own_instrumentation_flag};

// The TLS information, asked for once at the first buffer the host's
// callback gives. Two threads may both ask; both store the same answer.
std::atomic<bool> g_tls_asked{false};
// Set by the one thread that asks, so that threads meeting on their first
// events together ask the host once.
std::atomic<bool> g_tls_claimed{false};
std::atomic<uint32_t *> g_tls_index{nullptr};
std::atomic<QVRLogTlsGetterFn> g_tls_getter{nullptr};

// Restores the thread's last-error value (errno) on every way out.
class LastErrorKeeper {
 public:
  LastErrorKeeper() : saved_(plat_last_error()) {}
  ~LastErrorKeeper() { plat_set_last_error(saved_); }
  LastErrorKeeper(const LastErrorKeeper &) = delete;
  LastErrorKeeper &operator=(const LastErrorKeeper &) = delete;

 private:
  int saved_;
};

// Restores errno on every way out.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }
  ErrnoKeeper(const ErrnoKeeper &) = delete;
  ErrnoKeeper &operator=(const ErrnoKeeper &) = delete;

 private:
  int saved_;
};

// A buffer whose area the client cannot place is not written: a null start
// or write position, a limit below the start or a write position below it
// would put events outside the host's area.
bool usable(const QVRLogThreadBuffer *b) {
  return b->start != nullptr && b->write_pos != nullptr && b->limit >= b->start && b->write_pos >= b->start;
}

// The TLS route: the host's getter, else the platform layer's slot of the host's
// index. NULL when the host gave no index or the slot is empty.
QVRLogThreadBuffer *fromTls() {
  if (!g_tls_asked.load(std::memory_order_acquire)) return nullptr;
  uint32_t *index_cell = g_tls_index.load(std::memory_order_relaxed);
  if (index_cell == nullptr) return nullptr;
  uint32_t index = *index_cell;
  if (QVRLogTlsGetterFn getter = g_tls_getter.load(std::memory_order_relaxed)) return getter(index);
  return static_cast<QVRLogThreadBuffer *>(plat_tls_get(index));
}

// The fallback route: the host's get-thread-buffer callback. The first
// buffer it gives is the moment to ask for the TLS information.
QVRLogThreadBuffer *fromCallback() {
  QVRLogGetThreadBufferFn get = g_get_thread_buffer.load(std::memory_order_acquire);
  if (get == nullptr) return nullptr;
  QVRLogThreadBuffer *b = get();
  if (b == nullptr) return nullptr;
  if (!g_tls_asked.load(std::memory_order_acquire)) {
    QVRLogTlsInfoFn info = g_tls_info.load(std::memory_order_acquire);
    bool unclaimed = false;
    // The others keep the fallback route until the answer is in.
    if (info != nullptr && g_tls_claimed.compare_exchange_strong(unclaimed, true, std::memory_order_acq_rel)) {
      uint32_t *index_cell = nullptr;
      QVRLogTlsGetterFn getter = nullptr;
      {
        ErrnoKeeper keep;
        info(&index_cell, &getter);
      }
      g_tls_index.store(index_cell, std::memory_order_relaxed);
      g_tls_getter.store(getter, std::memory_order_relaxed);
      g_tls_asked.store(true, std::memory_order_release);
    }
  }
  return b;
}

// Word-packed string: four bytes per word in order, ending with the word that
// holds the NUL; byte 3 of that word is always 0. Returns the words written.
uint32_t packedWords(const char *s, uint32_t max_chars, uint32_t *len_out) {
  uint32_t len = 0;
  while (len < max_chars && s[len] != '\0') ++len;
  *len_out = len;
  return len / 4 + 1;
}

uint32_t *writePacked(uint32_t *p, const char *s, uint32_t len, uint32_t words) {
  unsigned char *bytes = reinterpret_cast<unsigned char *>(p);
  std::memcpy(bytes, s, len);
  std::memset(bytes + len, 0, static_cast<size_t>(words) * 4 - len);
  return p + words;
}

// Without the host's get-thread-buffer callback and before any TLS answer,
// neither route can find a buffer: every built-in write is dropped.
inline bool bufferRouteExists() {
  return g_tls_asked.load(std::memory_order_acquire) || g_get_thread_buffer.load(std::memory_order_acquire) != nullptr;
}

// Ends the event begun on b: the words run from b->write_pos to p.
QVRLogThreadBuffer *finishEvent(QVRLogThreadBuffer *b, uint32_t *p) {
  __atomic_store_n(&b->write_pos, p, __ATOMIC_RELEASE);
  __atomic_store_n(&b->busy, static_cast<uint8_t>(0), __ATOMIC_RELEASE);
  return b;
}

}  // namespace

extern "C" {

// Begins an event: NULL when it is dropped, else the buffer with the low time
// word stored at its write position.
static QVRLogThreadBuffer *QVRLog_BeginEvent(void) {
  // Said first, it costs no save and restore of the last error.
  if (!bufferRouteExists()) return nullptr;
  LastErrorKeeper keep;
  QVRLogThreadBuffer *b = fromTls();
  if (b != nullptr) {
    if (!usable(b)) return nullptr;
    // An event begun while another is being written on this thread (from a
    // signal handler, an instrumentation hook or a host callback) is dropped
    // rather than interleaved with it.
    if (b->busy != 0) return nullptr;
    __atomic_store_n(&b->busy, static_cast<uint8_t>(1), __ATOMIC_RELAXED);
    std::atomic_signal_fence(std::memory_order_seq_cst);
  } else {
    b = fromCallback();
    if (b == nullptr || !usable(b)) return nullptr;
  }
  if (b->write_pos > b->limit) {
    b->end_of_data = b->write_pos;
    b->write_pos = b->start;
  }
  uint64_t tsc = plat_tsc_read();
  uint32_t high = static_cast<uint32_t>(tsc >> 32);
  if (high != b->last_time_high) {
    uint32_t *p = b->write_pos;
    p[0] = b->last_time_high;
    p[1] = QVRLOG_EV_TIME_HIGH;
    b->write_pos = p + 2;
    b->last_time_high = high;
  }
  *b->write_pos = static_cast<uint32_t>(tsc);
  return b;
}

QVRLogThreadBuffer *QVRLog_WriteEvent(const char *name, const void *data, uint32_t type, uint32_t value) {
  if (type < QVRLOG_EV_STRING || type > QVRLOG_EV_SEND) return nullptr;
  QVRLogThreadBuffer *b = QVRLog_BeginEvent();
  if (b == nullptr) return nullptr;
  uint32_t *p = b->write_pos + 1;
  // Every caller passes a value; a missing one is recorded as 0.
  static const uint64_t kZero = 0;
  bool has_text = type == QVRLOG_EV_STRING || type == QVRLOG_EV_STRING_B || type == QVRLOG_EV_SCOPE_ENTER ||
                  type == QVRLOG_EV_SCOPE_EXIT;
  if (data == nullptr && !has_text) data = &kZero;
  if (type == QVRLOG_EV_RECEIVE || type == QVRLOG_EV_SEND) {
    std::memcpy(p++, data, 4);
    *p++ = type;
    return finishEvent(b, p);
  }
  uint32_t name_len = 0;
  if (name == nullptr) name = "";
  uint32_t name_words = packedWords(name, QVRLOG_MAX_NAME, &name_len);
  p = writePacked(p, name, name_len, name_words);
  uint32_t n = name_words * 4;
  if (type >= QVRLOG_EV_INT64 && type <= QVRLOG_EV_DOUBLE_B) {
    std::memcpy(p, data, 8);  // little-endian: the low word first
    p += 2;
    *p++ = n;
  } else if (type >= QVRLOG_EV_INT32 && type <= QVRLOG_EV_FLOAT_B) {
    std::memcpy(p++, data, 4);
    *p++ = n;
  } else {
    uint32_t x = 0;
    if (data != nullptr) {
      const char *text = static_cast<const char *>(data);
      uint32_t text_len = 0;
      uint32_t text_words = packedWords(text, QVRLOG_MAX_TEXT, &text_len);
      p = writePacked(p, text, text_len, text_words);
      x = text_words * 4;
    }
    *p++ = (x << 16) | n;
    if (type == QVRLOG_EV_SCOPE_ENTER || type == QVRLOG_EV_SCOPE_EXIT) *p++ = value;
  }
  *p++ = type;
  return finishEvent(b, p);
}

QVRLogThreadBuffer *QVRLog_Event(const char *name, const void *data, uint32_t type, uint32_t value) {
  if (name == nullptr && type != QVRLOG_EV_RECEIVE && type != QVRLOG_EV_SEND) name = "";
  if (QVRLogEventWriterFn writer = g_event_writer.load(std::memory_order_acquire)) {
    ErrnoKeeper keep;
    writer(name, data, type, value);
    return nullptr;
  }
  if (!bufferRouteExists()) return nullptr;
  return QVRLog_WriteEvent(name, data, type, value);
}

// --- Registration

int32_t TAVEX_GetSharedLibraryLoggingVersion(void) { return QVRLOG_INTERFACE_VERSION; }

void TAVEX_SharedLibraryRegistrationCallbackV2(const TavexSharedLibraryRegistration *registration) {
  if (registration == nullptr) return;
  // Read by offset: a record of version 1 or 2 is only 48 bytes long, so the
  // writer at offset 56 must not be touched unless the version says it is there.
  const unsigned char *raw = reinterpret_cast<const unsigned char *>(registration);
  auto field = [raw](size_t offset, auto *out) { std::memcpy(out, raw + offset, sizeof *out); };
  QVRLogGetThreadBufferFn get_thread_buffer;
  QVRLogTlsInfoFn tls_info;
  uint8_t *flag;
  QVRLogFreeFn free_fn;
  QVRLogAllocFn alloc_fn;
  field(offsetof(TavexSharedLibraryRegistration, get_thread_buffer), &get_thread_buffer);
  field(offsetof(TavexSharedLibraryRegistration, tls_info), &tls_info);
  field(offsetof(TavexSharedLibraryRegistration, instrumentation_flag), &flag);
  field(offsetof(TavexSharedLibraryRegistration, free_fn), &free_fn);
  field(offsetof(TavexSharedLibraryRegistration, alloc_fn), &alloc_fn);
  if (raw[0] >= 3) {
    QVRLogEventWriterFn writer;
    field(offsetof(TavexSharedLibraryRegistration, event_writer), &writer);
    g_event_writer.store(writer, std::memory_order_release);
  }
  g_tls_info.store(tls_info, std::memory_order_release);
  g_instrumentation_flag.store(flag, std::memory_order_release);
  g_free.store(free_fn, std::memory_order_release);
  g_alloc.store(alloc_fn, std::memory_order_release);
  g_get_thread_buffer.store(get_thread_buffer, std::memory_order_release);
}

void QVRLog_RegisterCallbacks(QVRLogGetThreadBufferFn get_thread_buffer, QVRLogTlsInfoFn tls_info) {
  g_tls_info.store(tls_info, std::memory_order_release);
  g_get_thread_buffer.store(get_thread_buffer, std::memory_order_release);
}

// --- Texts and values

QVRLogThreadBuffer *QVRLog_String(const char *name, const char *text) {
  return QVRLog_Event(name, text, QVRLOG_EV_STRING, 0);
}
QVRLogThreadBuffer *QVRLog_StringB(const char *name, const char *text) {
  return QVRLog_Event(name, text, QVRLOG_EV_STRING_B, 0);
}
QVRLogThreadBuffer *QVRLog_Int32(const char *name, int32_t value) {
  return QVRLog_Event(name, &value, QVRLOG_EV_INT32, 0);
}
QVRLogThreadBuffer *QVRLog_Int32B(const char *name, int32_t value) {
  return QVRLog_Event(name, &value, QVRLOG_EV_INT32_B, 0);
}
QVRLogThreadBuffer *QVRLog_UInt32(const char *name, uint32_t value) {
  return QVRLog_Event(name, &value, QVRLOG_EV_UINT32, 0);
}
QVRLogThreadBuffer *QVRLog_UInt32B(const char *name, uint32_t value) {
  return QVRLog_Event(name, &value, QVRLOG_EV_UINT32_B, 0);
}
QVRLogThreadBuffer *QVRLog_Float(const char *name, float value) {
  return QVRLog_Event(name, &value, QVRLOG_EV_FLOAT, 0);
}
QVRLogThreadBuffer *QVRLog_FloatB(const char *name, float value) {
  return QVRLog_Event(name, &value, QVRLOG_EV_FLOAT_B, 0);
}
QVRLogThreadBuffer *QVRLog_Int64(const char *name, int64_t value) {
  return QVRLog_Event(name, &value, QVRLOG_EV_INT64, 0);
}
QVRLogThreadBuffer *QVRLog_Int64B(const char *name, int64_t value) {
  return QVRLog_Event(name, &value, QVRLOG_EV_INT64_B, 0);
}
QVRLogThreadBuffer *QVRLog_UInt64(const char *name, uint64_t value) {
  return QVRLog_Event(name, &value, QVRLOG_EV_UINT64, 0);
}
QVRLogThreadBuffer *QVRLog_UInt64B(const char *name, uint64_t value) {
  return QVRLog_Event(name, &value, QVRLOG_EV_UINT64_B, 0);
}
QVRLogThreadBuffer *QVRLog_Double(const char *name, double value) {
  return QVRLog_Event(name, &value, QVRLOG_EV_DOUBLE, 0);
}
QVRLogThreadBuffer *QVRLog_DoubleB(const char *name, double value) {
  return QVRLog_Event(name, &value, QVRLOG_EV_DOUBLE_B, 0);
}
QVRLogThreadBuffer *QVRLog_Traffic(int32_t connection_id, int received) {
  return QVRLog_Event(nullptr, &connection_id, received != 0 ? QVRLOG_EV_RECEIVE : QVRLOG_EV_SEND, 0);
}

// --- Formatted texts

void QVRLog_FormatEvent(const char *name, uint32_t type, const char *format, va_list args, uint32_t value) {
  // Nothing would take the text: it is not formatted.
  if (!QVRLog_IsActive()) return;
  if (format == nullptr) {
    QVRLog_Event(name, "(null)", type, value);
    return;
  }
  if (std::strcmp(format, "%s") == 0) {
    va_list copy;
    va_copy(copy, args);
    const char *text = va_arg(copy, const char *);
    va_end(copy);
    QVRLog_Event(name, text, type, value);
    return;
  }
  ErrnoKeeper keep;
  // Short texts, the common case, stay on the stack.
  char small[128];
  va_list first;
  va_copy(first, args);
  int needed = std::vsnprintf(small, sizeof small, format, first);
  va_end(first);
  small[sizeof small - 1] = '\0';
  if (needed >= 0 && needed < static_cast<int>(sizeof small)) {
    QVRLog_Event(name, small, type, value);
    return;
  }
  // The writer keeps at most QVRLOG_MAX_TEXT characters, so a longer text
  // needs no bigger block; a formatter that cannot tell gets the most.
  size_t length = needed < 0 ? QVRLOG_MAX_TEXT + 1 : static_cast<size_t>(needed);
  if (length > QVRLOG_MAX_TEXT + 1) length = QVRLOG_MAX_TEXT + 1;
  QVRLogAllocFn alloc = g_alloc.load(std::memory_order_acquire);
  char *block = alloc != nullptr ? static_cast<char *>(alloc(length + 1, 1)) : nullptr;
  if (block == nullptr) {
    QVRLog_Event(name, small, type, value);
    return;
  }
  va_list second;
  va_copy(second, args);
  std::vsnprintf(block, length + 1, format, second);
  va_end(second);
  block[length] = '\0';
  QVRLog_Event(name, block, type, value);
  if (QVRLogFreeFn free_fn = g_free.load(std::memory_order_acquire)) free_fn(block);
}

void QVRLog_VPrintf(const char *name, const char *format, va_list args) {
  QVRLog_FormatEvent(name, QVRLOG_EV_STRING, format, args, 0);
}
void QVRLog_VPrintfB(const char *name, const char *format, va_list args) {
  QVRLog_FormatEvent(name, QVRLOG_EV_STRING_B, format, args, 0);
}
void QVRLog_Printf(const char *name, const char *format, ...) {
  va_list args;
  va_start(args, format);
  QVRLog_VPrintf(name, format, args);
  va_end(args);
}
void QVRLog_PrintfB(const char *name, const char *format, ...) {
  va_list args;
  va_start(args, format);
  QVRLog_VPrintfB(name, format, args);
  va_end(args);
}

// --- Scopes

QVRLogThreadBuffer *QVRLog_ScopeEnter(QVRLogChannel *channel, const char *text) {
  if (channel == nullptr) return nullptr;
  ++channel->depth;
  return QVRLog_Event(channel->name, text, QVRLOG_EV_SCOPE_ENTER, channel->depth);
}

void QVRLog_ScopeEnterVPrintf(QVRLogChannel *channel, const char *format, va_list args) {
  if (channel == nullptr) return;
  ++channel->depth;
  QVRLog_FormatEvent(channel->name, QVRLOG_EV_SCOPE_ENTER, format, args, channel->depth);
}

void QVRLog_ScopeEnterPrintf(QVRLogChannel *channel, const char *format, ...) {
  va_list args;
  va_start(args, format);
  QVRLog_ScopeEnterVPrintf(channel, format, args);
  va_end(args);
}

QVRLogThreadBuffer *QVRLog_ScopeExitString(QVRLogChannel *channel, const char *text) {
  if (channel == nullptr || channel->depth == 0) return nullptr;
  QVRLogThreadBuffer *b = QVRLog_Event(channel->name, text, QVRLOG_EV_SCOPE_EXIT, channel->depth);
  --channel->depth;
  return b;
}

QVRLogThreadBuffer *QVRLog_ScopeExit(QVRLogChannel *channel) { return QVRLog_ScopeExitString(channel, nullptr); }

void QVRLog_ScopeExitVPrintf(QVRLogChannel *channel, const char *format, va_list args) {
  if (channel == nullptr || channel->depth == 0) return;
  QVRLog_FormatEvent(channel->name, QVRLOG_EV_SCOPE_EXIT, format, args, channel->depth);
  --channel->depth;
}

void QVRLog_ScopeExitPrintf(QVRLogChannel *channel, const char *format, ...) {
  va_list args;
  va_start(args, format);
  QVRLog_ScopeExitVPrintf(channel, format, args);
  va_end(args);
}

// --- Function entry and exit

static QVRLogThreadBuffer *writeFunctionEvent(uint32_t type, uint32_t first, uint32_t second) {
  QVRLogThreadBuffer *b = QVRLog_BeginEvent();
  if (b == nullptr) return nullptr;
  uint32_t *p = b->write_pos + 1;
  *p++ = first;
  *p++ = second;
  *p++ = type;
  return finishEvent(b, p);
}

static void setInstrumentationFlag() {
  if (uint8_t *flag = g_instrumentation_flag.load(std::memory_order_acquire)) *flag = 1;
}

// Not inlined: the return address must be that of the hook's caller.
__attribute__((noinline)) QVRLogThreadBuffer *QVRLog_FunctionEntry(void) {
  uint64_t from = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  setInstrumentationFlag();
  return writeFunctionEvent(QVRLOG_EV_FUNCTION_ENTRY, static_cast<uint32_t>(from), static_cast<uint32_t>(from >> 32));
}

__attribute__((noinline)) QVRLogThreadBuffer *QVRLog_FunctionExit(void) {
  uint64_t from = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  setInstrumentationFlag();
  return writeFunctionEvent(QVRLOG_EV_FUNCTION_EXIT, static_cast<uint32_t>(from), static_cast<uint32_t>(from >> 32));
}

QVRLogThreadBuffer *QVRLog_FunctionExitValue(uint32_t value) {
  return writeFunctionEvent(QVRLOG_EV_FUNCTION_EXIT, value, 0);
}

// --- Channels

QVRLogChannel *QVRLog_CreateChannel(const char *name) {
  QVRLogAllocFn alloc = g_alloc.load(std::memory_order_acquire);
  if (name == nullptr || alloc == nullptr) return nullptr;
  ErrnoKeeper keep;
  QVRLogChannel *channel = static_cast<QVRLogChannel *>(alloc(1, sizeof(QVRLogChannel)));
  if (channel == nullptr) return nullptr;
  size_t len = std::strlen(name);
  char *copy = static_cast<char *>(alloc(len + 1, 1));
  if (copy == nullptr) {
    if (QVRLogFreeFn free_fn = g_free.load(std::memory_order_acquire)) free_fn(channel);
    return nullptr;
  }
  std::memcpy(copy, name, len + 1);
  channel->name = copy;
  channel->depth = 0;
  return channel;
}

void QVRLog_DestroyChannel(QVRLogChannel *channel) {
  QVRLogFreeFn free_fn = g_free.load(std::memory_order_acquire);
  if (channel == nullptr || free_fn == nullptr) return;
  ErrnoKeeper keep;
  free_fn(const_cast<char *>(channel->name));
  free_fn(channel);
}

// --- Thread buffer lookup

int QVRLog_IsActive(void) { return g_event_writer.load(std::memory_order_acquire) != nullptr || bufferRouteExists(); }

QVRLogThreadBuffer *QVRLog_GetThreadBuffer(void) {
  LastErrorKeeper keep;
  if (QVRLogThreadBuffer *b = fromTls()) return b;
  QVRLogThreadBuffer *b = fromCallback();
  if (b != nullptr) b->busy = 0;
  return b;
}

// --- Forwarding layer

void *qvr_log_string(const char *name, const char *text) { return QVRLog_String(name, text); }
void *qvr_log_string_b(const char *name, const char *text) { return QVRLog_StringB(name, text); }
void *qvr_log_int32(const char *name, int32_t value) { return QVRLog_Int32(name, value); }
void *qvr_log_int32_b(const char *name, int32_t value) { return QVRLog_Int32B(name, value); }
void *qvr_log_uint32(const char *name, uint32_t value) { return QVRLog_UInt32(name, value); }
void *qvr_log_uint32_b(const char *name, uint32_t value) { return QVRLog_UInt32B(name, value); }
void *qvr_log_int64(const char *name, int64_t value) { return QVRLog_Int64(name, value); }
void *qvr_log_int64_b(const char *name, int64_t value) { return QVRLog_Int64B(name, value); }
void *qvr_log_uint64(const char *name, uint64_t value) { return QVRLog_UInt64(name, value); }
void *qvr_log_uint64_b(const char *name, uint64_t value) { return QVRLog_UInt64B(name, value); }
void *qvr_log_float(const char *name, float value) { return QVRLog_Float(name, value); }
void *qvr_log_float_b(const char *name, float value) { return QVRLog_FloatB(name, value); }
void *qvr_log_double(const char *name, double value) { return QVRLog_Double(name, value); }
void *qvr_log_double_b(const char *name, double value) { return QVRLog_DoubleB(name, value); }
void *qvr_log_traffic(int32_t connection_id, int received) { return QVRLog_Traffic(connection_id, received); }
int qvr_log_is_active(void) { return QVRLog_IsActive(); }

void *qvr_log_vprintf(const char *name, const char *format, va_list args) {
  QVRLog_VPrintf(name, format, args);
  return nullptr;
}
void *qvr_log_printf(const char *name, const char *format, ...) {
  va_list args;
  va_start(args, format);
  QVRLog_VPrintf(name, format, args);
  va_end(args);
  return nullptr;
}
void *qvr_log_vprintf_b(const char *name, const char *format, va_list args) {
  QVRLog_VPrintfB(name, format, args);
  return nullptr;
}
void *qvr_log_printf_b(const char *name, const char *format, ...) {
  va_list args;
  va_start(args, format);
  QVRLog_VPrintfB(name, format, args);
  va_end(args);
  return nullptr;
}

void *qvr_log_scope_enter(QVRLogChannel *channel, const char *text) { return QVRLog_ScopeEnter(channel, text); }
void *qvr_log_scope_enter_vprintf(QVRLogChannel *channel, const char *format, va_list args) {
  QVRLog_ScopeEnterVPrintf(channel, format, args);
  return nullptr;
}
void *qvr_log_scope_enter_printf(QVRLogChannel *channel, const char *format, ...) {
  va_list args;
  va_start(args, format);
  QVRLog_ScopeEnterVPrintf(channel, format, args);
  va_end(args);
  return nullptr;
}
void *qvr_log_scope_exit(QVRLogChannel *channel) { return QVRLog_ScopeExit(channel); }
void *qvr_log_scope_exit_string(QVRLogChannel *channel, const char *text) {
  return QVRLog_ScopeExitString(channel, text);
}
void *qvr_log_scope_exit_vprintf(QVRLogChannel *channel, const char *format, va_list args) {
  QVRLog_ScopeExitVPrintf(channel, format, args);
  return nullptr;
}
void *qvr_log_scope_exit_printf(QVRLogChannel *channel, const char *format, ...) {
  va_list args;
  va_start(args, format);
  QVRLog_ScopeExitVPrintf(channel, format, args);
  va_end(args);
  return nullptr;
}

QVRLogThreadBuffer *qvr_log_get_thread_buffer(void) { return QVRLog_GetThreadBuffer(); }

void qvr_log_nop(void) {}

}  // extern "C"
