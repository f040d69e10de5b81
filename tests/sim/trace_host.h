// The host's side of trace logging: what a debugger host does for a module's
// trace-logging client. It builds the registration record, hands the module
// its callbacks, allocates one event buffer per thread on request, publishes
// it through a thread-local slot, and decodes the events back.
//
// The layouts here are the host's own reading of the interface, written
// without the module's headers, so that tests compare two independent views.
//
// Callbacks are plain function pointers without a context argument, so one
// TraceHost is active per process at a time. Everything the module may keep a
// pointer to (the TLS index cell, the instrumentation flag byte) lives for the
// whole process; after the host is destroyed its callbacks give nothing.
//
//   sim::TraceHost host;                      // options: sim::TraceHostOptions
//   host.registerWith(module);                // sim::ModuleLoader, or a function
//   ... the module logs ...
//   for (const sim::TraceEvent &e : host.events()) puts(e.describe().c_str());
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class ModuleLoader;

// Event types, the final word of every event.
namespace trace {
enum : uint32_t {
  kFunctionEntry = 1,
  kFunctionExit = 2,
  kTimeHigh = 3,
  kString = 4,
  kStringB = 5,
  kInt32 = 6,
  kInt32B = 7,
  kUInt32 = 8,
  kUInt32B = 9,
  kFloat = 10,
  kFloatB = 11,
  kInt64 = 12,
  kInt64B = 13,
  kUInt64 = 14,
  kUInt64B = 15,
  kDouble = 16,
  kDoubleB = 17,
  kScopeEnter = 18,
  kScopeExit = 19,
  kReceive = 20,
  kSend = 21,
};
// How far the area must reach beyond the limit: the largest event (16,656
// bytes) and one time-stamp marker.
constexpr size_t kAreaSlackBytes = 16664;
// Registration record sizes.
constexpr size_t kRecordBytesV2 = 48;
constexpr size_t kRecordBytesV3 = 64;
// The type's name ("string", "int32_b", "scope_enter", ...), or "type N".
std::string typeName(uint32_t type);
}  // namespace trace

// The per-thread buffer header as the module writes it (little-endian,
// 64-bit pointers).
struct HostBufferHeader {
  uint32_t *write_pos;       // 0
  uint8_t busy;              // 8
  uint8_t untouched0[7];     // 9
  uint32_t *start;           // 16
  uint32_t *limit;           // 24
  uint32_t last_time_high;   // 32
  uint32_t untouched1;       // 36
  uint32_t *end_of_data;     // 40
};
static_assert(offsetof(HostBufferHeader, busy) == 8 && offsetof(HostBufferHeader, start) == 16 &&
              offsetof(HostBufferHeader, limit) == 24 && offsetof(HostBufferHeader, last_time_high) == 32 &&
              offsetof(HostBufferHeader, end_of_data) == 40 && sizeof(HostBufferHeader) == 48);

// One decoded event.
struct TraceEvent {
  uint32_t type = 0;
  size_t offset = 0;            // word index of its first word in the area
  std::vector<uint32_t> words;  // every word of the event, in order
  uint64_t time = 0;            // full time stamp (high word from markers/header)
  std::string name;             // category: string, value and scope events
  uint32_t name_bytes = 0;      // n
  std::optional<std::string> text;  // string and scope events; nullopt when x = 0
  uint32_t text_bytes = 0;      // x
  // The value: 32 or 64 raw bits of a value event (floats as their bits),
  // the depth of a scope, the connection id of traffic, the return address of
  // a function event (or the value of the value form), the previous high word
  // of a marker.
  uint64_t value = 0;

  int64_t asInt() const;  // value, sign-extended for the 32-bit signed kind
  double asDouble() const;  // float and double events
  // One line for people: "string gen_lockfile \"locked\"", "send 7", ...
  std::string describe() const;
};

// One thread's buffer: the header the module reads and updates and the event
// area behind it. The area holds area_bytes up to the limit plus the slack.
class TraceBuffer {
 public:
  explicit TraceBuffer(size_t area_bytes);
  TraceBuffer(const TraceBuffer &) = delete;
  TraceBuffer &operator=(const TraceBuffer &) = delete;

  HostBufferHeader *header() { return &header_; }
  const HostBufferHeader &view() const { return header_; }
  uint32_t *start() { return area_.data(); }
  size_t limitWords() const { return limit_words_; }
  size_t capacityWords() const { return area_.size(); }

  // Word index of the write position and of the end of data (0 when unset).
  size_t writeIndex() const;
  size_t endOfDataIndex() const;
  // Moves the write position to word index i (tests of the wrap).
  void setWriteIndex(size_t i);
  // Empties the buffer: write position at the start, no end of data.
  void reset();

  // Words from the start up to the write position.
  std::vector<uint32_t> written() const;
  // Decodes every event, oldest first: after a wrap, the older events between
  // the write position and the end of data, then those from the start. The
  // walk goes backwards from the write position as a host reads, taking the
  // time's high word from the header and from each marker. On a word that
  // is no event, stops and says why in *error (events so far are returned).
  std::vector<TraceEvent> events(std::string *error = nullptr) const;

 private:
  HostBufferHeader header_{};
  std::vector<uint32_t> area_;
  size_t limit_words_;
};

struct TraceHostOptions {
  uint8_t version = 4;            // registration record version (48 bytes below 3)
  bool thread_buffers = true;     // register the get-thread-buffer callback
  bool tls_info = true;           // register the TLS-info callback
  bool tls_getter = false;        // ... and let it hand out a getter function
  bool fill_tls_slot = true;      // publish each new buffer in the host's slot
  bool allocator = true;          // register allocation and free callbacks
  bool event_writer = false;      // register the host's own event writer (version 3+)
  bool instrumentation_flag = true;  // give a flag byte
  size_t area_bytes = 64 * 1024;  // bytes from a buffer's start to its limit
};

// What the host's event writer received.
struct WriterCall {
  std::optional<std::string> name;  // nullopt for a NULL name
  const void *data = nullptr;
  uint32_t type = 0;
  uint32_t value = 0;
  std::optional<std::string> text;  // the text data pointed to (string and scope types)
  uint64_t raw = 0;                 // the 32 or 64 bits data pointed to (value and traffic types)
};

class TraceHost {
 public:
  typedef void (*RegistrationFn)(void *record);

  explicit TraceHost(const TraceHostOptions &options = TraceHostOptions());
  ~TraceHost();
  TraceHost(const TraceHost &) = delete;
  TraceHost &operator=(const TraceHost &) = delete;

  // The active host, or NULL.
  static TraceHost *active();

  // Hands the module the registration record (freed again right after the
  // call: the module must keep no pointer to it). With a module: false when
  // it has no registration export.
  void registerWith(RegistrationFn registration);
  bool registerWith(const ModuleLoader &module);
  // The module's logging interface version, or -1 when it has no such export.
  static int loggingVersion(const ModuleLoader &module);

  const TraceHostOptions &options() const { return options_; }
  // Changes take effect at the next registration and for buffers made after.
  TraceHostOptions &mutableOptions() { return options_; }
  // The calling thread's buffer, made on first use; the buffer of one thread.
  TraceBuffer &bufferForThisThread();
  TraceBuffer *bufferOf(std::thread::id thread) const;
  // Every buffer made so far, in order of creation.
  std::vector<TraceBuffer *> buffers() const;
  // Events of the calling thread's buffer (empty when it has none).
  std::vector<TraceEvent> events(std::string *error = nullptr) const;

  // When false, the get-thread-buffer callback answers NULL.
  void setGiveBuffers(bool give) { give_buffers_ = give; }
  // Clears the host's slot for the calling thread, as for a thread the host
  // has not yet seen.
  void clearTlsSlot();

  // The instrumentation flag byte given to the module (process-lifetime).
  static uint8_t &flagByte();
  // The TLS index cell given to the module.
  static uint32_t &tlsIndexCell();

  // Calls the module made of the host's callbacks.
  struct Counts {
    int get_thread_buffer = 0;
    int tls_info = 0;
    int tls_getter = 0;
    int alloc = 0;
    int free = 0;
  };
  Counts counts() const;
  // Blocks from the allocation callback not yet given back.
  int outstandingBlocks() const;
  // Sizes (count * size) the allocation callback was asked for, in order.
  std::vector<uint64_t> allocationSizes() const;
  // From the nth allocation call on (1 = the next), the allocation callback
  // answers NULL; 0 lets every call succeed again.
  void setFailAllocationsFrom(int nth);
  // When set, every callback leaves errno at EIO, as a host function that
  // fails inside may; the module must not let that reach its callers.
  void setClobberErrno(bool clobber) { clobber_errno_ = clobber; }
  // What the host's event writer received, in order.
  std::vector<WriterCall> writerCalls() const;

 private:
  static TraceHost *&activeSlot();
  static void *makeRecord(const TraceHostOptions &o, size_t *bytes);

  // The callbacks the module calls.
  static void *cbGetThreadBuffer();
  static void cbTlsInfo(uint32_t **index, void **getter);
  static void *cbTlsGetter(uint32_t index);
  static void cbFree(void *block);
  static void *cbAlloc(uint64_t count, uint64_t size);
  static void *cbEventWriter(const char *name, const void *data, uint32_t type, uint32_t value);

  TraceHostOptions options_;
  uint32_t key_;  // this host's thread-specific key
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<TraceBuffer>> buffers_;
  std::map<std::thread::id, TraceBuffer *> by_thread_;
  Counts counts_;
  std::vector<uint64_t> alloc_sizes_;
  std::map<void *, uint64_t> blocks_;
  std::vector<WriterCall> writer_calls_;
  std::atomic<bool> give_buffers_{true};
  int fail_from_ = 0;  // allocation calls left before failing; 0: never (under mu_)
  std::atomic<bool> clobber_errno_{false};
};

}  // namespace sim
