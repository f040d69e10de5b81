// Trace-logging client: the module's events and texts for the host's trace log.
//
// The host registers its callbacks once through the exported registration
// entry point; from then on every event is appended, as a run of 32-bit
// words ending in its type word, to the calling thread's event buffer, which
// the host allocates, owns and reads backwards from the write position. Until
// a host registers, and whenever it gives no buffer, every call does nothing.
//
// Two layers with the same operations: the forwarders (qvr_log_*), which the
// rest of the system calls, and the inner layer (QVRLog_*), which does the
// work. The client uses only the C run-time and the platform layer's
// thread-local slots, last-error value and time-stamp counter.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/export.h"

extern "C" {

// The final word of every event.
enum QVRLogEventType : uint32_t {
  QVRLOG_EV_FUNCTION_ENTRY = 1,  // T, return address low, high, 1
  QVRLOG_EV_FUNCTION_EXIT = 2,   // T, return address low, high (or value, 0), 2
  QVRLOG_EV_TIME_HIGH = 3,       // previous high time word, 3 (no T)
  QVRLOG_EV_STRING = 4,          // T, name, text, (x << 16 | n), 4
  QVRLOG_EV_STRING_B = 5,
  QVRLOG_EV_INT32 = 6,  // T, name, value, n, type
  QVRLOG_EV_INT32_B = 7,
  QVRLOG_EV_UINT32 = 8,
  QVRLOG_EV_UINT32_B = 9,
  QVRLOG_EV_FLOAT = 10,
  QVRLOG_EV_FLOAT_B = 11,
  QVRLOG_EV_INT64 = 12,  // T, name, value low, value high, n, type
  QVRLOG_EV_INT64_B = 13,
  QVRLOG_EV_UINT64 = 14,
  QVRLOG_EV_UINT64_B = 15,
  QVRLOG_EV_DOUBLE = 16,
  QVRLOG_EV_DOUBLE_B = 17,
  QVRLOG_EV_SCOPE_ENTER = 18,  // T, name, text, (x << 16 | n), depth, 18
  QVRLOG_EV_SCOPE_EXIT = 19,
  QVRLOG_EV_RECEIVE = 20,  // T, connection id, 20
  QVRLOG_EV_SEND = 21,     // T, connection id, 21
};

// Names are cut to this many characters (at most 64 words), texts to
// QVRLOG_MAX_TEXT (at most 4,096 words).
#define QVRLOG_MAX_NAME 255
#define QVRLOG_MAX_TEXT 16383
// The largest event in bytes, and how far a host's event area must reach
// beyond its limit: the largest event plus one time-stamp marker.
#define QVRLOG_MAX_EVENT_BYTES 16656
#define QVRLOG_AREA_SLACK_BYTES 16664
// The answer of TAVEX_GetSharedLibraryLoggingVersion.
#define QVRLOG_INTERFACE_VERSION 4

// A thread's event buffer, allocated, initialised and read by the host.
struct QVRLogThreadBuffer {
  uint32_t *write_pos;     // next word to write; the host starts it at start
  uint8_t busy;            // non-zero while an event is written on the TLS route
  uint8_t reserved0[7];
  uint32_t *start;         // first word of the event area
  uint32_t *limit;         // an event begins only at a position not above this
  uint32_t last_time_high; // high time word the newest events share
  uint32_t reserved1;
  uint32_t *end_of_data;   // the write position when writing last wrapped
};
static_assert(offsetof(QVRLogThreadBuffer, busy) == 8);
static_assert(offsetof(QVRLogThreadBuffer, start) == 16);
static_assert(offsetof(QVRLogThreadBuffer, limit) == 24);
static_assert(offsetof(QVRLogThreadBuffer, last_time_high) == 32);
static_assert(offsetof(QVRLogThreadBuffer, end_of_data) == 40);

typedef QVRLogThreadBuffer *(*QVRLogGetThreadBufferFn)(void);
typedef QVRLogThreadBuffer *(*QVRLogTlsGetterFn)(uint32_t tls_index);
// Receives a pointer to the host's TLS index and a getter (or NULL).
typedef void (*QVRLogTlsInfoFn)(uint32_t **tls_index, QVRLogTlsGetterFn *getter);
typedef void (*QVRLogFreeFn)(void *block);
// Zero-filled memory for count elements of size bytes, or NULL.
typedef void *(*QVRLogAllocFn)(uint64_t count, uint64_t size);
// Receives every typed event instead of the built-in writer; the result is
// ignored.
typedef void *(*QVRLogEventWriterFn)(const char *name, const void *data, uint32_t type, uint32_t value);

// The host's registration record. Versions 1 and 2 hold the first 48 bytes,
// version 3 and later all 64; the module reads it only during registration.
struct TavexSharedLibraryRegistration {
  uint8_t version;
  uint8_t reserved0[7];
  QVRLogGetThreadBufferFn get_thread_buffer;
  QVRLogTlsInfoFn tls_info;
  uint8_t *instrumentation_flag;
  QVRLogFreeFn free_fn;
  QVRLogAllocFn alloc_fn;
  void *reserved1;
  QVRLogEventWriterFn event_writer;  // read only for version 3 and later
};
static_assert(offsetof(TavexSharedLibraryRegistration, get_thread_buffer) == 8);
static_assert(offsetof(TavexSharedLibraryRegistration, tls_info) == 16);
static_assert(offsetof(TavexSharedLibraryRegistration, instrumentation_flag) == 24);
static_assert(offsetof(TavexSharedLibraryRegistration, free_fn) == 32);
static_assert(offsetof(TavexSharedLibraryRegistration, alloc_fn) == 40);
static_assert(offsetof(TavexSharedLibraryRegistration, event_writer) == 56);
static_assert(sizeof(TavexSharedLibraryRegistration) == 64);

// One nest of scopes: its category name and depth (0 when no scope is open).
// A channel is meant for one thread at a time.
struct QVRLogChannel {
  const char *name;
  uint32_t depth;
};

// The process-wide "Stack" channel every trace scope of the system uses.
extern QVRLogChannel qvr_log_stack_channel;

}  // extern "C"

// Exports for the host.
QVR_EXPORT int32_t TAVEX_GetSharedLibraryLoggingVersion(void);
QVR_EXPORT void TAVEX_SharedLibraryRegistrationCallbackV2(const TavexSharedLibraryRegistration *registration);

extern "C" {

// Stores only the get-thread-buffer and TLS-info callbacks.
void QVRLog_RegisterCallbacks(QVRLogGetThreadBufferFn get_thread_buffer, QVRLogTlsInfoFn tls_info);

// Inner layer. Results are the thread buffer written to, or NULL when nothing
// was written (also when the host's event writer took the event). A NULL name
// is recorded as the empty name.

// Any typed event: the host's event writer when registered, else the
// built-in writer.
QVRLogThreadBuffer *QVRLog_Event(const char *name, const void *data, uint32_t type, uint32_t value);
// The built-in writer. Types 4 to 21 only; anything else is dropped, since a
// reader could not walk past it.
QVRLogThreadBuffer *QVRLog_WriteEvent(const char *name, const void *data, uint32_t type, uint32_t value);

QVRLogThreadBuffer *QVRLog_String(const char *name, const char *text);
QVRLogThreadBuffer *QVRLog_StringB(const char *name, const char *text);
QVRLogThreadBuffer *QVRLog_Int32(const char *name, int32_t value);
QVRLogThreadBuffer *QVRLog_Int32B(const char *name, int32_t value);
QVRLogThreadBuffer *QVRLog_UInt32(const char *name, uint32_t value);
QVRLogThreadBuffer *QVRLog_UInt32B(const char *name, uint32_t value);
QVRLogThreadBuffer *QVRLog_Float(const char *name, float value);
QVRLogThreadBuffer *QVRLog_FloatB(const char *name, float value);
QVRLogThreadBuffer *QVRLog_Int64(const char *name, int64_t value);
QVRLogThreadBuffer *QVRLog_Int64B(const char *name, int64_t value);
QVRLogThreadBuffer *QVRLog_UInt64(const char *name, uint64_t value);
QVRLogThreadBuffer *QVRLog_UInt64B(const char *name, uint64_t value);
QVRLogThreadBuffer *QVRLog_Double(const char *name, double value);
QVRLogThreadBuffer *QVRLog_DoubleB(const char *name, double value);
// Type 20 when received is non-zero, 21 when 0.
QVRLogThreadBuffer *QVRLog_Traffic(int32_t connection_id, int received);

// Formatted texts (type 4 or 5). A NULL format records "(null)"; the format
// "%s" records its argument unformatted. Texts of 128 characters or more take
// a block from the host's allocator, and are cut to 127 without one. errno is
// unchanged.
void QVRLog_Printf(const char *name, const char *format, ...) __attribute__((format(printf, 2, 3)));
void QVRLog_PrintfB(const char *name, const char *format, ...) __attribute__((format(printf, 2, 3)));
void QVRLog_VPrintf(const char *name, const char *format, va_list args) __attribute__((format(printf, 2, 0)));
void QVRLog_VPrintfB(const char *name, const char *format, va_list args) __attribute__((format(printf, 2, 0)));
void QVRLog_FormatEvent(const char *name, uint32_t type, const char *format, va_list args, uint32_t value)
    __attribute__((format(printf, 3, 0)));

// Scopes. Enter raises the channel's depth and records it (1 for the
// outermost); exit records the current depth and lowers it, and does nothing
// at depth 0. A NULL channel records nothing.
QVRLogThreadBuffer *QVRLog_ScopeEnter(QVRLogChannel *channel, const char *text);
void QVRLog_ScopeEnterPrintf(QVRLogChannel *channel, const char *format, ...) __attribute__((format(printf, 2, 3)));
void QVRLog_ScopeEnterVPrintf(QVRLogChannel *channel, const char *format, va_list args)
    __attribute__((format(printf, 2, 0)));
QVRLogThreadBuffer *QVRLog_ScopeExit(QVRLogChannel *channel);
QVRLogThreadBuffer *QVRLog_ScopeExitString(QVRLogChannel *channel, const char *text);
void QVRLog_ScopeExitPrintf(QVRLogChannel *channel, const char *format, ...) __attribute__((format(printf, 2, 3)));
void QVRLog_ScopeExitVPrintf(QVRLogChannel *channel, const char *format, va_list args)
    __attribute__((format(printf, 2, 0)));

// For compiler-inserted instrumentation hooks: record the address they are
// called from and set the host's instrumentation flag byte. Always the
// built-in writer.
QVRLogThreadBuffer *QVRLog_FunctionEntry(void);
QVRLogThreadBuffer *QVRLog_FunctionExit(void);
QVRLogThreadBuffer *QVRLog_FunctionExitValue(uint32_t value);

// A channel with a copy of name, from the host's allocator; NULL for a NULL
// name or when memory is missing. Destroy gives both blocks back.
[[nodiscard]] QVRLogChannel *QVRLog_CreateChannel(const char *name);
void QVRLog_DestroyChannel(QVRLogChannel *channel);

// The calling thread's buffer, or NULL.
QVRLogThreadBuffer *QVRLog_GetThreadBuffer(void);

// Non-zero when an event could be taken by someone: the host registered an
// event writer or a way to find thread buffers. While it is 0 every event
// is dropped, so a caller may skip the work of building one.
int QVRLog_IsActive(void);

// Forwarding layer: the names the rest of the system calls. Each forwards to
// its inner operation; results are the buffer written to or NULL (always NULL
// for the formatted forms); callers ignore them.
void *qvr_log_string(const char *name, const char *text);
void *qvr_log_string_b(const char *name, const char *text);
void *qvr_log_int32(const char *name, int32_t value);
void *qvr_log_int32_b(const char *name, int32_t value);
void *qvr_log_uint32(const char *name, uint32_t value);
void *qvr_log_uint32_b(const char *name, uint32_t value);
void *qvr_log_int64(const char *name, int64_t value);
void *qvr_log_int64_b(const char *name, int64_t value);
void *qvr_log_uint64(const char *name, uint64_t value);
void *qvr_log_uint64_b(const char *name, uint64_t value);
void *qvr_log_float(const char *name, float value);
void *qvr_log_float_b(const char *name, float value);
void *qvr_log_double(const char *name, double value);
void *qvr_log_double_b(const char *name, double value);
void *qvr_log_traffic(int32_t connection_id, int received);
void *qvr_log_printf(const char *name, const char *format, ...) __attribute__((format(printf, 2, 3)));
void *qvr_log_vprintf(const char *name, const char *format, va_list args) __attribute__((format(printf, 2, 0)));
void *qvr_log_printf_b(const char *name, const char *format, ...) __attribute__((format(printf, 2, 3)));
void *qvr_log_vprintf_b(const char *name, const char *format, va_list args) __attribute__((format(printf, 2, 0)));
void *qvr_log_scope_enter(QVRLogChannel *channel, const char *text);
void *qvr_log_scope_enter_printf(QVRLogChannel *channel, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void *qvr_log_scope_enter_vprintf(QVRLogChannel *channel, const char *format, va_list args)
    __attribute__((format(printf, 2, 0)));
void *qvr_log_scope_exit(QVRLogChannel *channel);
void *qvr_log_scope_exit_string(QVRLogChannel *channel, const char *text);
void *qvr_log_scope_exit_printf(QVRLogChannel *channel, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void *qvr_log_scope_exit_vprintf(QVRLogChannel *channel, const char *format, va_list args)
    __attribute__((format(printf, 2, 0)));
QVRLogThreadBuffer *qvr_log_get_thread_buffer(void);
int qvr_log_is_active(void);
void qvr_log_nop(void);

}  // extern "C"
