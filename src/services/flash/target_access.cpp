// Target-access request wrappers: one call to the host each, through the
// current flash server, with a wait bounded on the module's clock.
#include "services/flash/target_access.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "services/flash/flash_server.h"
#include "services/flash/flashdriver_server.h"
#include "services/flash/gadr.h"
#include "shared/indgen.h"
#include "shared/stp_transport/stp_retryhandler.h"
#include "shared/stp_transport/stp_transport.h"

namespace {

// The longest text a record can hold, one character being kept for the terminating null. setRecord
// depends on it to keep its write of that null inside the array.
constexpr size_t kTextChars = sizeof(DriverError{}.text) - 1;

gadr toGadr(uint64_t value) {
  gadr a;
  gadr_from_u64(&a, value);
  return a;
}

// The start value for address replies. If the call fails, the caller gets this invalid address
// rather than 0, which could pass for a real one.
gadr noAddress() {
  gadr a;
  gadr_set_invalid(&a);
  return a;
}

// Keeps only the low eight bits, because these values travel as one byte: 32 stays 32, while 256
// would go out as 0.
uint8_t lowByte(uint32_t value) { return static_cast<uint8_t>(value & 0xff); }

// The elements a decoded array really holds.
template <typename Array>
int32_t held(const Array &array) {
  // A null data pointer or a negative count is taken as an empty array, so the copies below never
  // read through null.
  return array.data && array.count > 0 ? array.count : 0;
}

// Applied to sizes from the caller before they become size_t, where -1 would turn into a huge
// length.
int32_t atLeastZero(int32_t n) { return n > 0 ? n : 0; }

// The driver function's unanswered question (see the header).
struct Unanswered {
  // This flag, not the text, decides whether a question is pending.
  bool set = false;
  char text[sizeof DriverError{}.text] = {};
};
// Shared by all the wrappers. Calls without a record set it through noteUnanswered, and the target
// accesses that take a record look at it first, so a driver function can ask several things in a
// row and check once before it acts on the answers.
Unanswered g_unanswered;
// Inside a FlashUndoScope that undoes: accesses go out.
bool g_undoing = false;

// A target access after an unanswered question: nothing is sent and a
// given record gets the question. True when the call must not go out.
bool refusedAfterUnanswered(DriverError *record) { return !g_undoing && flash_report_unanswered(record); }

// One call to the host: the current server, a retry handler whose time
// limit bounds the wait, and the call's transport error record.
class HostCall {
 public:
  // The server is read once here, so one call uses the same server for its transport, its request
  // and its failure text.
  HostCall(const char *name, int32_t limitMs = kHostReplyLimitMs)
      : name_(name),
        limitMs_(limitMs),
        server_(currentFlashServer),
        handler_(server_ ? server_->getTransport() : nullptr, limitMs) {
    // With no server the error is set before run, which then does nothing. report and
    // noteUnanswered need no special case: they see an ordinary failed call.
    if (!server_) error_ = {"no flash service is running a driver function", STP_ERROR_STATE};
  }
  HostCall(const HostCall &) = delete;
  HostCall &operator=(const HostCall &) = delete;

  // Runs the call: call(server, retry handler, error record), unless there
  // is no current server.
  template <typename Call>
  void run(Call call) {
    // The callables capture their caller's locals by reference, so those locals must outlive this
    // line. Out values keep their initial contents when there is no server.
    if (server_) call(*server_, static_cast<RetryHandler *>(&handler_), &error_);
  }

  bool failed() const { return error_.code != STP_ERROR_NONE; }
  // For a caller that must tell one kind of failure from the others, as flash_svc_flash_version
  // does.
  int32_t code() const { return error_.code; }

  // For the calls without a record: a failure, or a reply that lacked a
  // result field, becomes the driver function's unanswered question unless
  // it has one already.
  void noteUnanswered() const {
    // The first question is kept. If get_ti fails and get_base_address fails after it, the text
    // still names get_ti, where the answers stopped.
    if (g_unanswered.set) return;
    DriverError record;
    if (failed()) {
      describeFailure(&record);
    } else if (const char *field = server_ ? server_->missingReplyField() : nullptr) {
      // The call itself went through, but without the field the caller's out value is no answer
      // from the host.
      snprintf(record.text, sizeof record.text, "%s: the host's reply has no %s", name_, field);
    } else {
      return;
    }
    g_unanswered.set = true;
    // Both arrays take their size from DriverError's text, so the whole array can be copied
    // without measuring the string.
    std::memcpy(g_unanswered.text, record.text, sizeof g_unanswered.text);
    g_unanswered.text[sizeof g_unanswered.text - 1] = '\0';
  }

  // The outcome into a given record: the call's failure, else the host's
  // einfo. The einfo text is released in either case.
  void report(DriverError *record, ErrorInfo &einfo) const {
    // A successful call overwrites the record with the host's status, 0 included, even if an
    // earlier access left an error there. A caller that makes several accesses with one record
    // must therefore look at it after each of them.
    if (record) {
      if (failed())
        describeFailure(record);
      else
        setRecord(record, einfo.id, einfo.str);
    }
    // This must come after setRecord, which copies from the einfo text. It also runs when the
    // caller gave no record, because the einfo is filled in this module either way.
    einfo.free();
  }

  // Fills the record from the transport error alone; the host's einfo plays no part, since a
  // failed call has brought no usable one. Texts longer than the record are cut by snprintf.
  void describeFailure(DriverError *record) const {
    record->status = kDriverErrorFailed;
    // A wait stopped by its time limit; a connection that went down in both
    // directions stops it too, and is told as the transport tells it.
    if (error_.code == STP_ERROR_TIMEOUT && !(server_ && server_->isConnectionDown()))
      snprintf(record->text, sizeof record->text, "No reply from the host to %s within %d ms", name_,
               static_cast<int>(limitMs_));
    else
      snprintf(record->text, sizeof record->text, "%s failed: %s", name_, error_.message ? error_.message : "");
  }

  // Stores the status and a bounded copy of the text. A null text becomes an empty one, and a text
  // longer than kTextChars is cut there, so text[n] stays inside the array.
  static void setRecord(DriverError *record, int32_t status, const char *text) {
    record->status = status;
    size_t n = text ? strnlen(text, kTextChars) : 0;
    if (n) std::memcpy(record->text, text, n);
    record->text[n] = '\0';
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers pass string
  // literals.
  const char *name_;
  int32_t limitMs_;
  // Must stay declared before handler_: members are initialised in declaration order, and the
  // handler's initialiser reads this pointer to get the transport.
  FlashDriver_server_Impl *server_;
  TimeoutSTPRetryHandler handler_;
  // Starts as no error, so a call that leaves the record alone counts as a success.
  STPTransportError error_ = {"", STP_ERROR_NONE};
};

// An empty einfo for a call that carries one.
struct Einfo {
  // There is no destructor to release the text: HostCall::report does that, so each wrapper that
  // makes one of these has to end in report.
  Einfo() { e.init(); }
  ErrorInfo e;
};

// Tells the host whether the caller holds a record for the outcome: 1 if so, 0 if the pointer is
// null.
uint8_t asked(const DriverError *error) { return error ? 1 : 0; }

// Copies min(received, capacity) bytes of a reply array.
int32_t copyBytes(const ByteArray &array, uint8_t *destination, int32_t capacity) {
  // The smaller of the two sizes wins: 10 received bytes with a capacity of 4 give 4, and with a
  // capacity of -1 give 0. A null destination copies nothing and returns 0.
  int32_t n = held(array);
  if (n > atLeastZero(capacity)) n = atLeastZero(capacity);
  if (n > 0 && destination) std::memcpy(destination, array.data, static_cast<size_t>(n));
  return destination ? n : 0;
}

// A block request: the buffer and bytes_copied of get_block_buffer and get_blank_map.
template <typename Call>
void readBlockBytes(const char *name, uint8_t *destination, int32_t capacity, int32_t *bytes_copied, Call call) {
  // The reply array belongs to this function, which copies out what fits and then frees it.
  // bytes_copied is the host's own number, not the number of bytes copied here, so it can exceed
  // capacity; after a failed call it starts from 0.
  HostCall hc(name);
  ByteArray buffer;
  buffer.init();
  int32_t copied = 0;
  hc.run([&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) {
    call(s, &buffer, &copied, rt, e);
  });
  hc.noteUnanswered();
  copyBytes(buffer, destination, capacity);
  if (bytes_copied) *bytes_copied = copied;
  buffer.free();
}

}  // namespace

// The pointer leads into the shared state, so its text changes when the question is cleared or a
// FlashUnansweredScope begins or ends. Copy the text to keep it longer.
const char *flash_unanswered_question() { return g_unanswered.set ? g_unanswered.text : nullptr; }

// Assigning a fresh object resets the flag and the text together.
void flash_clear_unanswered_question() { g_unanswered = Unanswered{}; }

// Reporting does not clear the question, so later target accesses are refused as well. The result
// is true even without a record, which lets a caller that was given none still stop in time.
bool flash_report_unanswered(DriverError *record) {
  if (!g_unanswered.set) return false;
  if (record) {
    record->status = kDriverErrorFailed;
    snprintf(record->text, sizeof record->text, "%s", g_unanswered.text);
  }
  return true;
}

// Puts the outer question aside and starts with none, so an inner driver function is not refused
// its accesses because of something the outer one failed to learn.
FlashUnansweredScope::FlashUnansweredScope() : savedSet_(g_unanswered.set) {
  std::memcpy(savedText_, g_unanswered.text, sizeof savedText_);
  flash_clear_unanswered_question();
}

// Restores the outer question and drops whatever was noted inside. Code that needs the inner
// question must read it before the scope ends.
FlashUnansweredScope::~FlashUnansweredScope() {
  g_unanswered.set = savedSet_;
  std::memcpy(g_unanswered.text, savedText_, sizeof savedText_);
}

// The drivers pass whether no question was pending before they called the controller's enter. If
// one came up after that, exit still goes out and the controller is put back. If one was pending
// already, enter's accesses were refused, and those of exit are refused too. Passing false does
// not switch off an enclosing scope that undoes.
FlashUndoScope::FlashUndoScope(bool undoes) : saved_(g_undoing) { g_undoing = g_undoing || undoes; }

// Goes back to the saved value rather than to false, so that the end of a nested scope does not
// end the undoing of the outer one.
FlashUndoScope::~FlashUndoScope() { g_undoing = saved_; }

// --- Target access ------------------------------------------------------------------

uint64_t flash_target_read(uint64_t ti, uint64_t address, uint32_t bits, DriverError *error) {
  if (refusedAfterUnanswered(error)) return 0;
  HostCall call("target_read");
  Einfo einfo;
  // A failed read returns this 0, which looks like a 0 read from the target; only the record tells
  // the two apart.
  uint64_t val = 0;
  call.run([&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) {
    s.target_read(ti, toGadr(address), lowByte(bits), asked(error), &einfo.e, &val, rt, e);
  });
  call.report(error, einfo.e);
  return val;
}

// The data goes out as the full 64-bit value whatever width is asked for; nothing is masked to the
// width here.
void flash_target_write(uint64_t ti, uint64_t address, uint32_t bits, uint64_t data, DriverError *error) {
  if (refusedAfterUnanswered(error)) return;
  HostCall call("target_write");
  Einfo einfo;
  call.run([&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) {
    s.target_write(ti, toGadr(address), lowByte(bits), data, asked(error), &einfo.e, rt, e);
  });
  call.report(error, einfo.e);
}

void flash_target_readarray8(uint64_t ti, uint64_t address, uint8_t *destination, int32_t size,
                             DriverError *error) {
  if (refusedAfterUnanswered(error)) return;
  HostCall call("target_readarray8");
  Einfo einfo;
  ByteArray data;
  data.init();
  // With a null destination or a negative size the call still goes out, but asks for 0 bytes.
  const int32_t wanted = destination ? atLeastZero(size) : 0;
  call.run([&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) {
    s.target_readarray8(ti, toGadr(address), wanted, &data, asked(error), &einfo.e, rt, e);
  });
  // Taken before report, which releases the einfo; the test for a short reply below still needs
  // it.
  const int32_t hostError = einfo.e.id;
  call.report(error, einfo.e);
  if (!call.failed()) {
    // Bytes that did arrive are copied even if the host reported an error. With 256 wanted and 200
    // received, the first 200 bytes of the destination are written and the rest keeps its old
    // contents.
    const int32_t got = copyBytes(data, destination, wanted);
    // Fewer bytes than asked without an error of the host's: the rest of
    // the destination would be taken for target bytes.
    if (error && hostError == 0 && got < wanted) {
      error->status = kDriverErrorFailed;
      snprintf(error->text, sizeof error->text, "target_readarray8: the host returned %d of %d bytes",
               static_cast<int>(held(data)), static_cast<int>(wanted));
    }
  }
  data.free();
}

namespace {

// The shared path of the three array writes, which differ only in the array type and the server
// method. The count is in elements, not bytes. A null pointer or a count of 0 or less still makes
// the call, with an empty array.
template <typename Array, typename Element, typename Call>
void writeArray(const char *name, const Element *data, int32_t count, DriverError *error, Call call) {
  if (refusedAfterUnanswered(error)) return;
  HostCall hc(name);
  Einfo einfo;
  Array array;
  array.init();
  // The call only reads the elements: they travel from the caller's storage.
  if (data && count > 0) {
    array.count = count;
    // The interface's arrays hold non-const, partly signed elements, hence the casts. The array
    // only borrows the caller's storage, so it must not be freed here as a reply array would be.
    array.data = const_cast<decltype(array.data)>(reinterpret_cast<const std::remove_pointer_t<decltype(array.data)> *>(data));
  }
  hc.run([&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) {
    call(s, array, asked(error), &einfo.e, rt, e);
  });
  hc.report(error, einfo.e);
}

}  // namespace

void flash_target_writearray8(uint64_t ti, uint64_t address, const uint8_t *data, int32_t count, bool instructions,
                              bool blockwrite, DriverError *error) {
  writeArray<ByteArray>("target_writearray8", data, count, error,
                        [&](FlashDriver_server_Impl &s, ByteArray a, uint8_t set, ErrorInfo *ei, RetryHandler *rt,
                            STPTransportError *e) {
                          s.target_writearray8(ti, toGadr(address), a, instructions, blockwrite, set, ei, rt, e);
                        });
}

void flash_target_writearray16(uint64_t ti, uint64_t address, const uint16_t *data, int32_t count,
                               bool instructions, bool blockwrite, DriverError *error) {
  // The count is in 16-bit elements, so 128 of them are 256 bytes of target memory.
  writeArray<Int16Array>("target_writearray16", data, count, error,
                         [&](FlashDriver_server_Impl &s, Int16Array a, uint8_t set, ErrorInfo *ei, RetryHandler *rt,
                             STPTransportError *e) {
                           s.target_writearray16(ti, toGadr(address), a, instructions, blockwrite, set, ei, rt, e);
                         });
}

void flash_target_writearray32(uint64_t ti, uint64_t address, const uint32_t *data, int32_t count,
                               bool instructions, bool blockwrite, DriverError *error) {
  writeArray<Int32Array>("target_writearray32", data, count, error,
                         [&](FlashDriver_server_Impl &s, Int32Array a, uint8_t set, ErrorInfo *ei, RetryHandler *rt,
                             STPTransportError *e) {
                           s.target_writearray32(ti, toGadr(address), a, instructions, blockwrite, set, ei, rt, e);
                         });
}

// As with target_read, 0 is returned when the access is refused or fails, so the record has to be
// checked before the value is used.
uint64_t flash_target_regread(uint64_t ti, const char *regname, DriverError *error) {
  if (refusedAfterUnanswered(error)) return 0;
  HostCall call("target_regread");
  Einfo einfo;
  uint64_t val = 0;
  call.run([&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) {
    s.target_regread(ti, regname, asked(error), &einfo.e, &val, rt, e);
  });
  call.report(error, einfo.e);
  return val;
}

void flash_target_regwrite(uint64_t ti, const char *regname, uint64_t data, bool is_addr, DriverError *error) {
  if (refusedAfterUnanswered(error)) return;
  HostCall call("target_regwrite");
  Einfo einfo;
  call.run([&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) {
    s.target_regwrite(ti, regname, data, is_addr ? 1 : 0, asked(error), &einfo.e, rt, e);
  });
  call.report(error, einfo.e);
}

// Returns the id to hand to flash_target_clear_bp, or 0 if the access was refused or the call
// failed. The casts between signed and unsigned in the two functions keep all 32 bits of the id.
uint32_t flash_target_set_bp(uint64_t ti, uint64_t address, uint32_t bits, DriverError *error) {
  if (refusedAfterUnanswered(error)) return 0;
  HostCall call("target_set_bp");
  Einfo einfo;
  int32_t id = 0;
  call.run([&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) {
    s.target_set_bp(ti, toGadr(address), static_cast<int32_t>(bits), asked(error), &einfo.e, &id, rt, e);
  });
  call.report(error, einfo.e);
  return static_cast<uint32_t>(id);
}

// Unlike the accesses that take a record, this one is not held back by an unanswered question, so
// a breakpoint set earlier can still be removed. A failure is neither reported nor noted.
void flash_target_clear_bp(uint64_t ti, uint32_t id) {
  HostCall call("target_clear_bp");
  call.run([&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) {
    s.target_clear_bp(ti, static_cast<int32_t>(id), rt, e);
  });
}

void flash_target_run(uint64_t ti, const AgentRun *run, DriverError *error) {
  if (refusedAfterUnanswered(error)) return;
  AgentRun none;
  // A null run is sent as an all-zero record, and the wait below then uses the default time limit.
  std::memset(&none, 0, sizeof none);
  const AgentRun &r = run ? *run : none;
  // The run's own limit, plus a margin for the host to stop the target and
  // answer; computed wide so that a large limit cannot wrap.
  const int64_t runMs = r.timeout_ms > 0 ? r.timeout_ms : kDefaultRunTimeoutMs;
  // A timeout_ms of 5000 waits 5000 ms plus the margin; 0 or a negative value waits the default
  // plus the margin. Without the margin the wait could end just as the host reports that the run
  // timed out.
  int64_t limit = runMs + kRunReplyMarginMs;
  if (limit > INT32_MAX) limit = INT32_MAX;
  HostCall call("target_run", static_cast<int32_t>(limit));
  // The same run with its addresses in the interface's form. The host gets timeout_ms as the
  // caller gave it, so a 0 stays 0 there; the default is applied only to the wait on this side.
  AgentRecord agent;
  gadr_from_u64(&agent.start_addr, r.start_addr);
  gadr_from_u64(&agent.finish_addr, r.finish_addr);
  agent.agent_size = r.agent_size;
  gadr_from_u64(&agent.safe_begin, r.safe_begin);
  agent.safe_length = r.safe_length;
  agent.wait_cycle_begin_off = r.wait_cycle_begin_off;
  agent.wait_cycle_size = r.wait_cycle_size;
  agent.timeout_ms = r.timeout_ms;
  Einfo einfo;
  call.run([&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) {
    s.target_run(ti, agent, asked(error), &einfo.e, rt, e);
  });
  call.report(error, einfo.e);
}

int32_t flash_target_ptr_bits(uint64_t ti, DriverError *error) {
  if (refusedAfterUnanswered(error)) return 0;
  HostCall call("target_ptr_bits");
  Einfo einfo;
  // Stays 0 when the call fails, so a caller should look at the record before relying on the
  // width.
  int32_t bits = 0;
  call.run([&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) {
    s.target_ptr_bits(ti, asked(error), &einfo.e, &bits, rt, e);
  });
  call.report(error, einfo.e);
  return bits;
}

uint64_t flash_target_pad_addr32(uint64_t ti, uint64_t address) {
  // An address that already has bits above the low 32 needs no padding and costs no call. Below
  // that, 0x80001000 becomes 0xFFFFFFFF80001000 if the host pads it, and comes back unchanged in
  // every other case, a failed call included.
  if (address >> 32) return address;
  HostCall call("target_pad_addr32");
  gadr padded = noAddress();
  call.run([&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) {
    s.target_pad_addr32(ti, static_cast<int32_t>(static_cast<uint32_t>(address)), &padded, rt, e);
  });
  // A failed call leaves the no-address value, whose high word is all ones
  // too: it is no answer and must not replace the address. Padding keeps
  // the low word.
  if (call.failed() || padded.hi != 0xFFFFFFFFu || padded.lo != static_cast<uint32_t>(address)) return address;
  return gadr_to_u64(&padded);
}

// --- Target properties --------------------------------------------------------------

uint64_t flash_get_agent_start_addr(uint64_t ti) {
  HostCall call("get_agent_start_addr");
  gadr addr = noAddress();
  call.run([&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) {
    s.get_agent_start_addr(ti, &addr, rt, e);
  });
  // After a failure the function returns the invalid address, so the caller must check
  // flash_report_unanswered before using the result, as hyper_copy_to_flash does before it places
  // the stack.
  call.noteUnanswered();
  return gadr_to_u64(&addr);
}

int32_t flash_get_target_ram_bytes(uint64_t ti) {
  HostCall call("get_target_ram_bytes");
  int32_t bytes = 0;
  call.run([&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) {
    s.get_target_ram_bytes(ti, &bytes, rt, e);
  });
  call.noteUnanswered();
  return bytes;
}

// n counts the terminating null: with n = 8 at most 7 characters are copied. A failed call gives
// an empty string and, unlike the other property requests, notes no question.
void flash_get_cpu_string(uint64_t ti, char *destination, int32_t n) {
  HostCall call("get_cpu_string");
  char *cpu = nullptr;
  call.run([&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) {
    s.get_cpu_string(ti, &cpu, rt, e);
  });
  if (destination && n > 0) {
    size_t len = cpu ? strnlen(cpu, static_cast<size_t>(n) - 1) : 0;
    if (len) std::memcpy(destination, cpu, len);
    destination[len] = '\0';
  }
  // The reply string belongs to this function, which releases it once the copy is made.
  gen_free(cpu);
}

int32_t flash_get_block_alignment(uint64_t ti) {
  HostCall call("get_block_alignment");
  int32_t alignment = 0;
  call.run([&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) {
    s.get_block_alignment(ti, &alignment, rt, e);
  });
  call.noteUnanswered();
  return alignment;
}

// An unanswered call returns false, the same as a little-endian target; only the noted question
// tells them apart.
bool flash_is_big_endian(uint64_t ti) {
  HostCall call("is_big_endian");
  uint8_t big = 0;
  call.run([&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) {
    s.is_big_endian(ti, &big, rt, e);
  });
  call.noteUnanswered();
  return big != 0;
}

void flash_set_big_endian(uint64_t ti, int32_t big_endian) {
  HostCall call("set_big_endian");
  call.run([&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) {
    s.set_big_endian(ti, lowByte(static_cast<uint32_t>(big_endian)), rt, e);
  });
  // A setting the host did not take is noted as well, so later target accesses are refused instead
  // of running on a wrong assumption.
  call.noteUnanswered();
}

// --- Messages -------------------------------------------------------------------------

void flash_log_message(uint64_t ti, const char *text) {
  // The message functions note no question: a lost message must not stop an erase or a program
  // run.
  HostCall call("log_message");
  call.run([&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) {
    s.log_message(ti, text, rt, e);
  });
}

void flash_print_string(uint64_t ti, int32_t bank, const char *text, bool error, bool verbose_only) {
  HostCall call("print_string");
  call.run([&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) {
    s.print_string(ti, bank, text, error ? 1 : 0, verbose_only ? 1 : 0, rt, e);
  });
}

void flash_print_target_string(uint64_t ti, bool error, const char *text, bool verbose_only) {
  // -1 goes out in place of a bank number, since the text belongs to the target as a whole.
  flash_print_string(ti, -1, text, error, verbose_only);
}

void flash_print_message(const char *text) { flash_print_string(0, -1, text, false, false); }

void flash_set_status_message(const char *text) {
  HostCall call("set_status_message");
  call.run([&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) {
    s.set_status_message(text, rt, e);
  });
}

// --- Bank bookkeeping ---------------------------------------------------------------

namespace {

// The calls that send the bank handle alone, or with a block, and answer
// one value: call(server, out, retry handler, error record).
template <typename Value, typename Call>
Value askOne(const char *name, Call call) {
  // Returns 0 if the host gives no answer. As 0 can also be a real answer, the question noted here
  // is what tells a driver function not to act on it.
  HostCall hc(name);
  Value value = 0;
  hc.run([&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) { call(s, &value, rt, e); });
  hc.noteUnanswered();
  return value;
}

// For requests that return no value. Their failure still becomes the unanswered question, since
// the driver would otherwise go on as if the host had taken the setting.
template <typename Call>
void tell(const char *name, Call call) {
  HostCall hc(name);
  hc.run([&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) { call(s, rt, e); });
  hc.noteUnanswered();
}

// Like askOne, but an unanswered call gives the invalid address instead of 0.
template <typename Call>
uint64_t askAddress(const char *name, Call call) {
  HostCall hc(name);
  gadr value = noAddress();
  hc.run([&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) { call(s, &value, rt, e); });
  hc.noteUnanswered();
  return gadr_to_u64(&value);
}

}  // namespace

// The parameter list of the short lambdas below, whose bodies rely on the names s, v, rt and e. v
// takes its type from the helper, so the type given to askOne must match the server method's out
// parameter; that is why the yes/no requests ask for a uint8_t and compare it with 0.
#define FD_ARGS FlashDriver_server_Impl &s, auto *v, RetryHandler *rt, STPTransportError *e

uint64_t flash_get_ti(uint64_t bi) {
  return askOne<uint64_t>("get_ti", [&](FD_ARGS) { s.get_ti(bi, v, rt, e); });
}

uint64_t flash_get_bi(uint64_t ti, int32_t bank) {
  return askOne<uint64_t>("get_bi", [&](FD_ARGS) { s.get_bi(ti, bank, v, rt, e); });
}

void flash_get_arch_info(uint64_t bi, uint32_t *words, int32_t n) {
  HostCall call("get_arch_info");
  Int32Array info;
  info.init();
  call.run([&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) {
    s.get_arch_info(bi, &info, rt, e);
  });
  call.noteUnanswered();
  int32_t count = held(info);
  if (count > atLeastZero(n)) count = atLeastZero(n);
  // A reply shorter than n leaves the remaining words untouched, so callers zero-fill the array
  // first, as archInfo in hyper_program.cpp does. A longer reply is cut to n words.
  if (words && count > 0) std::memcpy(words, info.data, static_cast<size_t>(count) * sizeof(uint32_t));
  info.free();
}

void flash_set_arch_info(uint64_t bi, const uint32_t *words, int32_t n) {
  Int32Array info;
  info.init();
  if (words && n > 0) {
    info.count = n;
    // The array borrows the caller's words for the length of the call and is therefore not freed.
    // Null words or an n of 0 or less send an empty array.
    info.data = const_cast<int32_t *>(reinterpret_cast<const int32_t *>(words));
  }
  tell("set_arch_info", [&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) {
    s.set_arch_info(bi, info, rt, e);
  });
}

uint64_t flash_get_base_address(uint64_t bi) {
  return askAddress("get_base_address", [&](FD_ARGS) { s.get_base_address(bi, v, rt, e); });
}

int32_t flash_get_device_bits(uint64_t bi) {
  return askOne<int32_t>("get_device_bits", [&](FD_ARGS) { s.get_device_bits(bi, v, rt, e); });
}

int32_t flash_get_chip_bits(uint64_t bi) {
  return askOne<int32_t>("get_chip_bits", [&](FD_ARGS) { s.get_chip_bits(bi, v, rt, e); });
}

void flash_set_device_ports(uint64_t bi, int32_t device_width, int32_t chip_width) {
  tell("set_device_ports", [&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) {
    s.set_device_ports(bi, device_width, chip_width, rt, e);
  });
}

void flash_mark_bank_setup(uint64_t bi) {
  tell("mark_bank_setup",
       [&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) { s.mark_bank_setup(bi, rt, e); });
}

bool flash_is_bank_setup(uint64_t bi) {
  return askOne<uint8_t>("is_bank_setup", [&](FD_ARGS) { s.is_bank_setup(bi, v, rt, e); }) != 0;
}

void flash_bank_clear(uint64_t bi) {
  tell("bank_clear",
       [&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) { s.bank_clear(bi, rt, e); });
}

bool flash_is_shadow_bank(uint64_t bi) {
  return askOne<uint8_t>("is_shadow_bank", [&](FD_ARGS) { s.is_shadow_bank(bi, v, rt, e); }) != 0;
}

void flash_set_erased_val(uint64_t bi, uint32_t e_val) {
  tell("set_erased_val", [&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) {
    // Only the low byte is sent: an erased value of 0xFFFFFFFF goes out as 0xFF.
    s.set_erased_val(bi, lowByte(e_val), rt, e);
  });
}

bool flash_unlock_blocks_enabled(uint64_t bi) {
  return askOne<uint8_t>("unlock_blocks_enabled", [&](FD_ARGS) { s.unlock_blocks_enabled(bi, v, rt, e); }) != 0;
}

// In seconds. hyper_block_erase_done takes 0 or less to mean that the bank's erases have no time
// limit.
int32_t flash_get_block_erase_timeout_s(uint64_t bi) {
  return askOne<int32_t>("get_block_erase_timeout_s", [&](FD_ARGS) { s.get_block_erase_timeout_s(bi, v, rt, e); });
}

void flash_set_block_erase_timeout_s(uint64_t bi, int32_t timeout_s) {
  tell("set_block_erase_timeout_s", [&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) {
    s.set_block_erase_timeout_s(bi, timeout_s, rt, e);
  });
}

// A negative answer means that no erase timer is running; hyper_block_erase_done then starts one
// for the block it polls.
int32_t flash_get_timed_block(uint64_t bi) {
  return askOne<int32_t>("get_timed_block", [&](FD_ARGS) { s.get_timed_block(bi, v, rt, e); });
}

// The drivers pass -1 as the block to stop the timer, which leaves it free for the next block's
// erase.
void flash_start_block_timer(uint64_t bi, int32_t block) {
  tell("start_block_timer", [&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) {
    s.start_block_timer(bi, block, rt, e);
  });
}

int32_t flash_block_erase_elapsed_s(uint64_t bi, int32_t block) {
  return askOne<int32_t>("block_erase_elapsed_s", [&](FD_ARGS) { s.block_erase_elapsed_s(bi, block, v, rt, e); });
}

bool flash_block_touched(uint64_t bi, int32_t block) {
  return askOne<uint8_t>("block_touched", [&](FD_ARGS) { s.block_touched(bi, block, v, rt, e); }) != 0;
}

uint64_t flash_f2_block_address(uint64_t bi, int32_t block) {
  return askAddress("f2_block_address", [&](FD_ARGS) { s.f2_block_address(bi, block, v, rt, e); });
}

uint32_t flash_f2_block_offset(uint64_t bi, int32_t block) {
  // The offset travels as a signed 32-bit number. Casting it back matters because callers widen it
  // to 64 bits: 0x80000000 would otherwise be extended to 0xFFFFFFFF80000000 and point far outside
  // the bank.
  return static_cast<uint32_t>(
      askOne<int32_t>("f2_block_offset", [&](FD_ARGS) { s.f2_block_offset(bi, block, v, rt, e); }));
}

uint32_t flash_f2_block_size(uint64_t bi, int32_t block) {
  // Cast back to unsigned for the same reason as the block offset: a size with its top bit set
  // must not turn negative.
  return static_cast<uint32_t>(
      askOne<int32_t>("f2_block_size", [&](FD_ARGS) { s.f2_block_size(bi, block, v, rt, e); }));
}

bool flash_f2_block_valid(uint64_t bi, int32_t block) {
  return askOne<uint8_t>("f2_block_valid", [&](FD_ARGS) { s.f2_block_valid(bi, block, v, rt, e); }) != 0;
}

uint16_t flash_f2_block_count(uint64_t bi) {
  return askOne<uint16_t>("f2_block_count", [&](FD_ARGS) { s.f2_block_count(bi, v, rt, e); });
}

uint32_t flash_f2_device_size(uint64_t bi) {
  return static_cast<uint32_t>(askOne<int32_t>("f2_device_size", [&](FD_ARGS) { s.f2_device_size(bi, v, rt, e); }));
}

uint16_t flash_get_page_bytes(uint64_t bi, int32_t block) {
  return static_cast<uint16_t>(
      askOne<int32_t>("get_page_bytes", [&](FD_ARGS) { s.get_page_bytes(bi, block, v, rt, e); }));
}

#undef FD_ARGS

void flash_set_ebr(uint64_t bi, int32_t i, int32_t offset, int32_t first_block, int32_t block_count,
                   int32_t block_size, bool valid, int32_t page_bytes) {
  tell("set_ebr", [&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) {
    s.set_ebr(bi, i, offset, first_block, block_count, block_size, valid ? 1 : 0, page_bytes, rt, e);
  });
}

void flash_get_block_buffer(uint64_t bi, int32_t block, uint8_t *destination, int32_t capacity,
                            int32_t *bytes_copied) {
  readBlockBytes("get_block_buffer", destination, capacity, bytes_copied,
                 [&](FlashDriver_server_Impl &s, ByteArray *buffer, int32_t *copied, RetryHandler *rt,
                     STPTransportError *e) { s.get_block_buffer(bi, block, buffer, copied, rt, e); });
}

void flash_set_block_buffer(uint64_t bi, int32_t block, const uint8_t *data, int32_t count, int32_t *bytes_copied) {
  ByteArray buffer;
  buffer.init();
  if (data && count > 0) {
    buffer.count = count;
    // The const is dropped only to fit the array type. The bytes stay the caller's, so the buffer
    // is not freed here.
    buffer.data = const_cast<uint8_t *>(data);
  }
  int32_t copied = askOne<int32_t>("set_block_buffer", [&](FlashDriver_server_Impl &s, int32_t *v, RetryHandler *rt,
                                                           STPTransportError *e) {
    s.set_block_buffer(bi, block, buffer, v, rt, e);
  });
  // The number the host says it took, which may differ from count; it is 0 when the call fails.
  if (bytes_copied) *bytes_copied = copied;
}

void flash_get_blank_map(uint64_t bi, int32_t block, uint8_t *destination, int32_t capacity,
                         int32_t *bytes_copied) {
  readBlockBytes("get_blank_map", destination, capacity, bytes_copied,
                 [&](FlashDriver_server_Impl &s, ByteArray *buffer, int32_t *copied, RetryHandler *rt,
                     STPTransportError *e) { s.get_blank_map(bi, block, buffer, copied, rt, e); });
}

// --- Service ------------------------------------------------------------------------

int32_t flash_svc_flash_version() {
  HostCall call("svc_flash_version");
  int32_t version = 0;
  call.run([&](FlashDriver_server_Impl &s, RetryHandler *rt, STPTransportError *e) {
    s.svc_flash_version(&version, rt, e);
  });
  // A host that does not know the message has the first version.
  if (call.code() == STP_ERROR_UNSUPPORTED) return 1;
  // Any other failure returns the initial 0 and notes no question, so 0 stands for an unknown
  // version.
  return version;
}
