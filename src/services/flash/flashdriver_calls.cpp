// FlashDriver binding, server role: the 54 calls the module makes to the
// host.
//
// Every call runs one procedure, callHost, driven by the call's row of the
// field table below: the field names, their types and whether each is a
// request or a reply field, in the order of the operation's parameters. The
// operations themselves only gather pointers to their parameters in that
// order. The table and the format texts of the send table say the same
// thing twice; a test rebuilds each format text from the table.
#include <cstddef>

#include "services/flash/flashdriver_server.h"
#include "shared/indgen.h"
#include "shared/qvr_log.h"
#include "shared/stp_transport/stp_log.h"
#include "shared/stp_transport/stp_message.h"
#include "shared/stp_transport/stp_transport.h"

namespace {

using T = FlashCallFieldType;

// At most eight fields per call (set_ebr has eight request fields).
constexpr int kMaxCallFields = 8;

// Turns each host operation into one blocking remote call: request fields go into an ASCII
// message, the reply is awaited, and its fields are decoded into the caller's out-parameters. An
// operation builds an array of untyped pointers, and callHost walks it beside the call's table
// row, which gives the type to read each pointer as. Only matching order and types tie the two
// together, so a parameter and its table entry must change together. Calls nested in the wait
// share this object's missingReplyField_ and active call count.
struct CallFields {
  FlashCallField fields[kMaxCallFields];
};

// Request and reply field helpers for the table.
constexpr FlashCallField in(const char *name, T type) { return {name, type, false}; }
// The third member is the reply flag. Request and reply fields may be mixed freely in a row,
// because each pass over the row picks out one kind by this flag.
constexpr FlashCallField out(const char *name, T type) { return {name, type, true}; }

// Indexed by FlashDriverCallId; a list ends at the first field without name.
const CallFields kCallFields[kFlashDriverSendCount] = {
    /* bank_clear */ {{in("bi", T::U64)}},
    /* block_erase_elapsed_s */ {{in("bi", T::U64), in("block", T::I32), out("elapsed_s", T::I32)}},
    /* block_touched */ {{in("bi", T::U64), in("block", T::I32), out("touched", T::Flag)}},
    /* f2_block_address */ {{in("bi", T::U64), in("block", T::I32), out("address", T::Address)}},
    /* f2_block_count */ {{in("bi", T::U64), out("count", T::U16)}},
    /* f2_block_offset */ {{in("bi", T::U64), in("block", T::I32), out("offset", T::I32)}},
    /* f2_block_size */ {{in("bi", T::U64), in("block", T::I32), out("size", T::I32)}},
    /* f2_block_valid */ {{in("bi", T::U64), in("block", T::I32), out("valid", T::Flag)}},
    /* f2_device_size */ {{in("bi", T::U64), out("size", T::I32)}},
    /* get_agent_start_addr */ {{in("ti", T::U64), out("addr", T::Address)}},
    /* get_arch_info */ {{in("bi", T::U64), out("arch_info", T::Int32s)}},
    /* get_base_address */ {{in("bi", T::U64), out("base_address", T::Address)}},
    /* get_bi */ {{in("ti", T::U64), in("bank", T::I32), out("bi", T::U64)}},
    /* get_blank_map */
    {{in("bi", T::U64), in("block", T::I32), out("buffer", T::Bytes), out("bytes_copied", T::I32)}},
    /* get_block_alignment */ {{in("ti", T::U64), out("block_alignment", T::I32)}},
    /* get_block_buffer */
    {{in("bi", T::U64), in("block", T::I32), out("buffer", T::Bytes), out("bytes_copied", T::I32)}},
    /* get_block_erase_timeout_s */ {{in("bi", T::U64), out("timeout_s", T::I32)}},
    /* get_chip_bits */ {{in("bi", T::U64), out("chip_bits", T::I32)}},
    /* get_cpu_string */ {{in("ti", T::U64), out("cpu_string", T::Text)}},
    /* get_device_bits */ {{in("bi", T::U64), out("device_bits", T::I32)}},
    /* get_page_bytes */ {{in("bi", T::U64), in("block", T::I32), out("page_bytes", T::I32)}},
    /* get_target_ram_bytes */ {{in("ti", T::U64), out("bytes", T::I32)}},
    /* get_ti */ {{in("bi", T::U64), out("ti", T::U64)}},
    /* get_timed_block */ {{in("bi", T::U64), out("block", T::I32)}},
    /* is_bank_setup */ {{in("bi", T::U64), out("setup", T::Flag)}},
    /* is_big_endian */ {{in("ti", T::U64), out("big_endian", T::Flag)}},
    /* is_shadow_bank */ {{in("bi", T::U64), out("shadow", T::Flag)}},
    /* log_message */ {{in("ti", T::U64), in("str", T::Text)}},
    /* mark_bank_setup */ {{in("bi", T::U64)}},
    /* print_string */
    {{in("ti", T::U64), in("bank", T::I32), in("str", T::Text), in("error", T::U8), in("verbose_only", T::U8)}},
    /* set_arch_info */ {{in("bi", T::U64), in("arch_info", T::Int32s)}},
    /* set_big_endian */ {{in("ti", T::U64), in("big_endian", T::U8)}},
    /* set_block_buffer */
    {{in("bi", T::U64), in("block", T::I32), in("buffer", T::Bytes), out("bytes_copied", T::I32)}},
    /* set_block_erase_timeout_s */ {{in("bi", T::U64), in("timeout_s", T::I32)}},
    /* set_device_ports */ {{in("bi", T::U64), in("device_width", T::I32), in("chip_width", T::I32)}},
    /* set_ebr */
    {{in("bi", T::U64), in("i", T::I32), in("offset", T::I32), in("first_block", T::I32),
      in("block_count", T::I32), in("block_size", T::I32), in("valid", T::U8), in("page_bytes", T::I32)}},
    /* set_erased_val */ {{in("bi", T::U64), in("e_val", T::I32)}},
    /* set_status_message */ {{in("status", T::Text)}},
    /* start_block_timer */ {{in("bi", T::U64), in("block", T::I32)}},
    /* svc_flash_version */ {{out("version", T::I32)}},
    /* target_clear_bp */ {{in("ti", T::U64), in("bpid", T::I32)}},
    /* target_pad_addr32 */ {{in("ti", T::U64), in("addr32", T::I32), out("address", T::Address)}},
    /* target_ptr_bits */
    {{in("ti", T::U64), in("einfo_set", T::U8), out("einfo", T::Einfo), out("bits", T::I32)}},
    /* target_read */
    {{in("ti", T::U64), in("address", T::Address), in("bits", T::U8), in("einfo_set", T::U8),
      out("einfo", T::Einfo), out("val", T::U64)}},
    /* target_readarray8 */
    {{in("ti", T::U64), in("address", T::Address), in("size", T::I32), out("data", T::Bytes),
      in("einfo_set", T::U8), out("einfo", T::Einfo)}},
    /* target_regread */
    {{in("ti", T::U64), in("regname", T::Text), in("einfo_set", T::U8), out("einfo", T::Einfo),
      out("val", T::U64)}},
    /* target_regwrite */
    {{in("ti", T::U64), in("regname", T::Text), in("data", T::U64), in("is_addr", T::U8), in("einfo_set", T::U8),
      out("einfo", T::Einfo)}},
    /* target_run */
    {{in("ti", T::U64), in("agent", T::Agent), in("einfo_set", T::U8), out("einfo", T::Einfo)}},
    /* target_set_bp */
    {{in("ti", T::U64), in("address", T::Address), in("bits", T::I32), in("einfo_set", T::U8),
      out("einfo", T::Einfo), out("id", T::I32)}},
    /* target_write */
    {{in("ti", T::U64), in("address", T::Address), in("bits", T::U8), in("data", T::U64), in("einfo_set", T::U8),
      out("einfo", T::Einfo)}},
    /* target_writearray16 */
    {{in("ti", T::U64), in("address", T::Address), in("data", T::Int16s), in("instructions", T::U8),
      in("blockwrite", T::U8), in("einfo_set", T::U8), out("einfo", T::Einfo)}},
    /* target_writearray32 */
    {{in("ti", T::U64), in("address", T::Address), in("data", T::Int32s), in("instructions", T::U8),
      in("blockwrite", T::U8), in("einfo_set", T::U8), out("einfo", T::Einfo)}},
    /* target_writearray8 */
    {{in("ti", T::U64), in("address", T::Address), in("data", T::Bytes), in("instructions", T::U8),
      in("blockwrite", T::U8), in("einfo_set", T::U8), out("einfo", T::Einfo)}},
    /* unlock_blocks_enabled */ {{in("bi", T::U64), out("unlock", T::Flag)}},
};

// Entries a row leaves out are zero-initialised, so their null name ends the list: bank_clear
// gives 1 and get_bi gives 3. The set_ebr row has no such end mark because it fills all eight
// entries; there the bound on n stops the loop before it reads past the array.
int fieldCount(const CallFields &c) {
  int n = 0;
  while (n < kMaxCallFields && c.fields[n].name) ++n;
  return n;
}

// The cast is unchecked, so V must be the exact type the pointer came from. Reading the uint16_t
// behind f2_block_count as an int32_t, for instance, would touch two bytes beyond it. The table's
// type column is what keeps this right.
template <typename V>
V &at(void *p) {
  return *static_cast<V *>(p);
}

// Step 2: reply out-parameters start cleared; addresses keep the caller's value.
void clearReply(const FlashCallField &f, void *p) {
  switch (f.type) {
    case T::U64: at<uint64_t>(p) = 0; break;
    case T::I32: at<int32_t>(p) = 0; break;
    case T::U16: at<uint16_t>(p) = 0; break;
    case T::U8:
    case T::Flag: at<uint8_t>(p) = 0; break;
    // The old pointer is overwritten, not freed; a caller that owns a string there must keep its
    // own copy of the pointer.
    case T::Text: at<char *>(p) = nullptr; break;
    case T::Address: break;
    case T::Bytes: at<ByteArray>(p).init(); break;
    case T::Int16s: at<Int16Array>(p).init(); break;
    case T::Int32s: at<Int32Array>(p).init(); break;
    // An agent record is a request field in the table, never a reply, so there is nothing to
    // clear.
    case T::Agent: break;
    // This runs whatever the request's einfo_set says, so the caller must pass a real ErrorInfo
    // even when it asks for no error details.
    case T::Einfo: at<ErrorInfo>(p).init(); break;
  }
}

// "name:value" in the forms of the SEND and RECV records.
void logValue(STPLog &log, const FlashCallField &f, void *p, bool first) {
  log.appendFieldName(f.name, first);
  switch (f.type) {
    case T::U64: log.appendHex64(at<uint64_t>(p), false); break;
    // The cast keeps the 32-bit pattern of a negative number: -1 is logged from 0xFFFFFFFF, not
    // from a value widened to 64 bits.
    case T::I32: log.appendHex(static_cast<uint32_t>(at<int32_t>(p)), false); break;
    case T::U16: log.appendHex(at<uint16_t>(p), false); break;
    case T::U8:
    case T::Flag: log.appendHex(at<uint8_t>(p), false); break;
    case T::Text: log.appendQuoted(at<char *>(p)); break;
    case T::Address: addressLog(log, at<gadr>(p)); break;
    case T::Bytes: at<ByteArray>(p).log(log); break;
    case T::Int16s: at<Int16Array>(p).log(log); break;
    case T::Int32s: at<Int32Array>(p).log(log); break;
    case T::Agent: at<AgentRecord>(p).log(log); break;
    case T::Einfo: at<ErrorInfo>(p).log(log); break;
  }
}

// Logs one direction of the call. The first flag follows the fields actually logged, not the
// index: in the reply of block_erase_elapsed_s the field elapsed_s has index 2 but is still the
// first one written. The line end is added even if no field matches, as for the reply of
// bank_clear.
void logFields(STPLog &log, const CallFields &c, int n, void *const *values, bool reply) {
  bool first = true;
  for (int i = 0; i < n; ++i) {
    if (c.fields[i].reply != reply) continue;
    logValue(log, c.fields[i], values[i], first);
    first = false;
  }
  log.append("\n");
}

// The type selects the encoder, and the narrow unsigned types are widened to int without loss. The
// switch has no default, so a new field type needs a case here as well as in clearReply, logValue
// and readReplyField; otherwise the field would silently be left out of the message.
void writeRequestField(STPMessage &m, const FlashCallField &f, void *p) {
  switch (f.type) {
    // The message carries signed 64-bit numbers, so the top half of the unsigned range travels as
    // negative values with the same bits. The reading side casts back, which restores the
    // original.
    case T::U64: m.writeAsciiInt64(f.name, static_cast<int64_t>(at<uint64_t>(p))); break;
    case T::I32: m.writeAsciiInt(f.name, at<int32_t>(p)); break;
    case T::U16: m.writeAsciiInt(f.name, at<uint16_t>(p)); break;
    case T::U8:
    case T::Flag: m.writeAsciiInt(f.name, at<uint8_t>(p)); break;
    case T::Text: m.writeAsciiString(f.name, at<char *>(p)); break;
    case T::Address: addressEncodeAsciiField(m, f.name, at<gadr>(p)); break;
    case T::Bytes: at<ByteArray>(p).encodeAsciiField(m, f.name); break;
    case T::Int16s: at<Int16Array>(p).encodeAsciiField(m, f.name); break;
    case T::Int32s: at<Int32Array>(p).encodeAsciiField(m, f.name); break;
    case T::Agent: at<AgentRecord>(p).encodeAsciiField(m, f.name); break;
    case T::Einfo: at<ErrorInfo>(p).encodeAsciiField(m, f.name); break;
  }
}

// Mirror of writeRequestField: decodes one named field into the caller's variable. Fields are
// looked up by name, and the value is stored over whatever clearReply left there.
void readReplyField(STPReceivedMessage &m, const FlashCallField &f, void *p) {
  switch (f.type) {
    case T::U64: at<uint64_t>(p) = static_cast<uint64_t>(m.readAsciiInt64(f.name)); break;
    case T::I32: at<int32_t>(p) = m.readAsciiInt(f.name); break;
    // Only the low 16 bits are kept, so a reply of 65537 would be stored as 1.
    case T::U16: at<uint16_t>(p) = static_cast<uint16_t>(m.readAsciiInt(f.name)); break;
    case T::U8: at<uint8_t>(p) = static_cast<uint8_t>(m.readAsciiInt(f.name)); break;
    // The test is made on the full int before narrowing, so a flag ends up as exactly 0 or 1. A
    // reply of 256 gives 1 here, whereas the plain U8 cast above would give 0.
    case T::Flag: at<uint8_t>(p) = m.readAsciiInt(f.name) != 0 ? 1 : 0; break;
    case T::Text: at<char *>(p) = m.readAsciiString(f.name); break;
    case T::Address: addressDecodeAsciiField(m, f.name, &at<gadr>(p)); break;
    case T::Bytes: at<ByteArray>(p).decodeAsciiField(m, f.name); break;
    case T::Int16s: at<Int16Array>(p).decodeAsciiField(m, f.name); break;
    case T::Int32s: at<Int32Array>(p).decodeAsciiField(m, f.name); break;
    case T::Agent: at<AgentRecord>(p).decodeAsciiField(m, f.name); break;
    case T::Einfo: at<ErrorInfo>(p).decodeAsciiField(m, f.name); break;
  }
}

// Gives back the call's reference on the binding at the end of every path,
// after the retry condition (which holds one of its own) is gone.
class BindingReference {
 public:
  // Taking the reference here keeps the binding alive through the wait, during which other work
  // may run on the object and drop references to it.
  explicit BindingReference(STPSpecClass *binding) : binding_(binding) { binding_->addRef(); }
  ~BindingReference() { binding_->release(); }
  // A copy would release the binding a second time for a single addRef, so copying is ruled out.
  BindingReference(const BindingReference &) = delete;
  BindingReference &operator=(const BindingReference &) = delete;

 private:
  STPSpecClass *binding_;
};

}  // namespace

// Gives read access to a call's table row. An id outside the table yields null and a count of 0;
// count itself may be null if the caller does not need it. The returned array is static, so it
// must not be freed, and its entries beyond the count have no name.
const FlashCallField *flashDriverCallFields(int32_t call, int *count) {
  if (call < 0 || call >= kFlashDriverSendCount) {
    if (count) *count = 0;
    return nullptr;
  }
  if (count) *count = fieldCount(kCallFields[call]);
  return kCallFields[call].fields;
}

// Runs a whole call: clear the reply values, let send prepare it, write and send the request,
// wait, then decode and log the reply. The values array must hold one non-null pointer per field
// of the row, in row order, since its length is not known here. The function returns nothing; on
// an early return the reply values are those clearReply left, and transport trouble is left to the
// error record that is handed down to send, sendMessage and awaitResponse.
void FlashDriver_server_Impl::callHost(FlashDriverCallId call, void *const *values, RetryHandler *rt,
                                       STPTransportError *error) {
  // The id is used as an index without a range test, so it must be one of the table's calls.
  const CallFields &c = kCallFields[call];
  const int n = fieldCount(c);
  // Reset before anything can fail, so that a call which never gets a reply does not show a field
  // name left by an earlier one.
  missingReplyField_ = nullptr;
  // Locals are destroyed in reverse order, so declaring the reference before the condition makes
  // its release the last step on every return. Swapping the two lines could let the object go
  // while the condition still uses it.
  BindingReference reference(this);
  STP_RetryCondition condition(this);
  // Done before the first possible return, so a failed call leaves defined values and not the
  // caller's leftovers, addresses excepted.
  for (int i = 0; i < n; ++i)
    if (c.fields[i].reply) clearReply(c.fields[i], values[i]);

  STPMessageSpec *row = getSendRow(call);
  // send gets the address of this local copy and may replace the handler; the later steps must
  // therefore use handler, not rt.
  RetryHandler *handler = rt;
  // Returning here is balanced: the log scope has not been entered yet, and the two locals clean
  // up after themselves.
  if (!row || !send(row, true, &handler, &condition, error)) return;

  // From here on each way out has to leave the scope again, which is why the early returns below
  // call qvr_log_scope_exit themselves. A new return needs the same.
  qvr_log_scope_enter(&qvr_log_stack_channel, getSendTraceName(call));
  // send left the SEND record open, with its prefix, for the fields.
  if (sendLog && !(row->flags & STP_SPEC_NOT_LOGGED)) {
    // Passing false selects the request fields; the reply fields hold only their cleared values at
    // this point.
    logFields(*sendLog, c, n, values, false);
    sendLog->logEnd(this);
  }

  // The reply-wanted flag is set for every operation, also for those without reply fields such as
  // bank_clear, because the code below waits for an answer in all cases.
  STPMessage *request = transport->newRequest(localRN, remoteRN, STP_TYPE_ASCII, row->id,
                                              STP_FLAG_REPLY_WANTED | STP_FLAG_RESTRICTING_WAIT);
  // The operation's name goes in first as a bare word, followed by the request fields as named
  // values in table order.
  request->writeAsciiWord(row->name);
  for (int i = 0; i < n; ++i)
    if (!c.fields[i].reply) writeRequestField(*request, c.fields[i], values[i]);
  // The sequence number ties the answer to this request; awaitResponse below uses it to pick out
  // the right reply.
  const uint32_t sequence = transport->sendMessage(request, handler, error);
  // The request is owned here and is no longer needed once sendMessage has returned, so it is
  // freed before the result is examined and no later path can leak it.
  delete request;
  // A false result means there is no reply to wait for, so the call ends with its reply values
  // still cleared.
  if (!finishSend(row, true, handler, &condition, sequence)) {
    qvr_log_scope_exit(&qvr_log_stack_channel);
    return;
  }

  // The count brackets just the wait. It is taken down again before the reply is tested, so the
  // null path below cannot leave it one too high.
  incrementActiveCalls();
  STPReceivedMessage *reply = transport->awaitResponse(sequence, handler, &condition, error);
  decrementActiveCalls();
  // Calls nested in the wait ran on this object too: the record is this call's.
  missingReplyField_ = nullptr;
  // No reply: the out-parameters stay as they were cleared, and only the scope has to be closed.
  if (!reply) {
    qvr_log_scope_exit(&qvr_log_stack_channel);
    return;
  }
  logTrafficEvent(false);
  for (int i = 0; i < n; ++i) {
    const FlashCallField &f = c.fields[i];
    if (!f.reply) continue;
    // Remembers only the first absent field: if get_blank_map's reply has neither buffer nor
    // bytes_copied, the name kept is buffer. An absent einfo is not recorded. Decoding goes on in
    // either case, so a caller has to consult missingReplyField_ to tell a missing value from a
    // real one.
    if (!missingReplyField_ && f.type != T::Einfo && !reply->hasAsciiField(f.name)) missingReplyField_ = f.name;
    readReplyField(*reply, f, values[i]);
  }
  qvr_log_scope_exit(&qvr_log_stack_channel);

  if (receiveLog) {
    receiveLog->beginMessageRecord(this, "RECV", row->name);
    // Logged after decoding, so the record shows the values as the caller will see them, with
    // flags already reduced to 0 or 1.
    logFields(*receiveLog, c, n, values, true);
    receiveLog->logEnd(this);
  }
  // Freed last, after decoding and logging are both finished with it.
  delete reply;
}

// --- The operations: each hands its parameters, in table order, to callHost ---------

#define FD_CALL(id, ...)                            \
  do {                                              \
    void *const values[] = {__VA_ARGS__};           \
    callHost(id, values, rt, error);                \
  } while (0)

// Request values are read through non-const pointers of the shared
// procedure; it never writes them.
#define FD_IN(v) const_cast<void *>(static_cast<const void *>(&(v)))

// Has no reply fields, yet still blocks until the host answers or the call fails, as do the other
// operations that return nothing.
void FlashDriver_server_Impl::bank_clear(uint64_t bi, RetryHandler *rt, STPTransportError *error) {
  FD_CALL(FD_CALL_BANK_CLEAR, FD_IN(bi));
}

// A result of 0 is ambiguous: it is also what a failed call leaves behind. The same holds for the
// other numeric replies, so the error record has to be checked too.
void FlashDriver_server_Impl::block_erase_elapsed_s(uint64_t bi, int32_t block, int32_t *elapsed_s, RetryHandler *rt,
                                                    STPTransportError *error) {
  FD_CALL(FD_CALL_BLOCK_ERASE_ELAPSED_S, FD_IN(bi), FD_IN(block), elapsed_s);
}

void FlashDriver_server_Impl::block_touched(uint64_t bi, int32_t block, uint8_t *touched, RetryHandler *rt,
                                            STPTransportError *error) {
  FD_CALL(FD_CALL_BLOCK_TOUCHED, FD_IN(bi), FD_IN(block), touched);
}

// On failure the address keeps the value it had on entry, unlike other reply types. A caller that
// wants a recognisable result must set it beforehand.
void FlashDriver_server_Impl::f2_block_address(uint64_t bi, int32_t block, gadr *address, RetryHandler *rt,
                                               STPTransportError *error) {
  FD_CALL(FD_CALL_F2_BLOCK_ADDRESS, FD_IN(bi), FD_IN(block), address);
}

// The one 16-bit reply in the table; the pointer type here and the U16 entry have to agree.
void FlashDriver_server_Impl::f2_block_count(uint64_t bi, uint16_t *count, RetryHandler *rt,
                                             STPTransportError *error) {
  FD_CALL(FD_CALL_F2_BLOCK_COUNT, FD_IN(bi), count);
}

void FlashDriver_server_Impl::f2_block_offset(uint64_t bi, int32_t block, int32_t *offset, RetryHandler *rt,
                                              STPTransportError *error) {
  FD_CALL(FD_CALL_F2_BLOCK_OFFSET, FD_IN(bi), FD_IN(block), offset);
}

void FlashDriver_server_Impl::f2_block_size(uint64_t bi, int32_t block, int32_t *size, RetryHandler *rt,
                                            STPTransportError *error) {
  FD_CALL(FD_CALL_F2_BLOCK_SIZE, FD_IN(bi), FD_IN(block), size);
}

void FlashDriver_server_Impl::f2_block_valid(uint64_t bi, int32_t block, uint8_t *valid, RetryHandler *rt,
                                             STPTransportError *error) {
  FD_CALL(FD_CALL_F2_BLOCK_VALID, FD_IN(bi), FD_IN(block), valid);
}

void FlashDriver_server_Impl::f2_device_size(uint64_t bi, int32_t *size, RetryHandler *rt,
                                             STPTransportError *error) {
  FD_CALL(FD_CALL_F2_DEVICE_SIZE, FD_IN(bi), size);
}

void FlashDriver_server_Impl::get_agent_start_addr(uint64_t ti, gadr *addr, RetryHandler *rt,
                                                   STPTransportError *error) {
  FD_CALL(FD_CALL_GET_AGENT_START_ADDR, FD_IN(ti), addr);
}

// The caller's array goes through init() before the request is sent, so its earlier contents
// cannot be relied on even if the call fails.
void FlashDriver_server_Impl::get_arch_info(uint64_t bi, Int32Array *arch_info, RetryHandler *rt,
                                            STPTransportError *error) {
  FD_CALL(FD_CALL_GET_ARCH_INFO, FD_IN(bi), arch_info);
}

void FlashDriver_server_Impl::get_base_address(uint64_t bi, gadr *base_address, RetryHandler *rt,
                                               STPTransportError *error) {
  FD_CALL(FD_CALL_GET_BASE_ADDRESS, FD_IN(bi), base_address);
}

// Maps a ti and a bank number to a bi; get_ti goes the other way from a bi alone. Both leave 0 if
// the call fails.
void FlashDriver_server_Impl::get_bi(uint64_t ti, int32_t bank, uint64_t *bi, RetryHandler *rt,
                                     STPTransportError *error) {
  FD_CALL(FD_CALL_GET_BI, FD_IN(ti), FD_IN(bank), bi);
}

// The buffer and bytes_copied are decoded as two independent fields. Nothing here compares the
// count with the array's own length, so a caller that needs them to agree must check.
void FlashDriver_server_Impl::get_blank_map(uint64_t bi, int32_t block, ByteArray *buffer, int32_t *bytes_copied,
                                            RetryHandler *rt, STPTransportError *error) {
  FD_CALL(FD_CALL_GET_BLANK_MAP, FD_IN(bi), FD_IN(block), buffer, bytes_copied);
}

void FlashDriver_server_Impl::get_block_alignment(uint64_t ti, int32_t *block_alignment, RetryHandler *rt,
                                                  STPTransportError *error) {
  FD_CALL(FD_CALL_GET_BLOCK_ALIGNMENT, FD_IN(ti), block_alignment);
}

void FlashDriver_server_Impl::get_block_buffer(uint64_t bi, int32_t block, ByteArray *buffer,
                                               int32_t *bytes_copied, RetryHandler *rt, STPTransportError *error) {
  FD_CALL(FD_CALL_GET_BLOCK_BUFFER, FD_IN(bi), FD_IN(block), buffer, bytes_copied);
}

void FlashDriver_server_Impl::get_block_erase_timeout_s(uint64_t bi, int32_t *timeout_s, RetryHandler *rt,
                                                        STPTransportError *error) {
  FD_CALL(FD_CALL_GET_BLOCK_ERASE_TIMEOUT_S, FD_IN(bi), timeout_s);
}

void FlashDriver_server_Impl::get_chip_bits(uint64_t bi, int32_t *chip_bits, RetryHandler *rt,
                                            STPTransportError *error) {
  FD_CALL(FD_CALL_GET_CHIP_BITS, FD_IN(bi), chip_bits);
}

// The string pointer is null after a failed call, so test it before use.
void FlashDriver_server_Impl::get_cpu_string(uint64_t ti, char **cpu_string, RetryHandler *rt,
                                             STPTransportError *error) {
  FD_CALL(FD_CALL_GET_CPU_STRING, FD_IN(ti), cpu_string);
}

void FlashDriver_server_Impl::get_device_bits(uint64_t bi, int32_t *device_bits, RetryHandler *rt,
                                              STPTransportError *error) {
  FD_CALL(FD_CALL_GET_DEVICE_BITS, FD_IN(bi), device_bits);
}

void FlashDriver_server_Impl::get_page_bytes(uint64_t bi, int32_t block, int32_t *page_bytes, RetryHandler *rt,
                                             STPTransportError *error) {
  FD_CALL(FD_CALL_GET_PAGE_BYTES, FD_IN(bi), FD_IN(block), page_bytes);
}

void FlashDriver_server_Impl::get_target_ram_bytes(uint64_t ti, int32_t *bytes, RetryHandler *rt,
                                                   STPTransportError *error) {
  FD_CALL(FD_CALL_GET_TARGET_RAM_BYTES, FD_IN(ti), bytes);
}

// With both values of type uint64_t, the names alone show the direction: bi is sent and ti is
// filled in.
void FlashDriver_server_Impl::get_ti(uint64_t bi, uint64_t *ti, RetryHandler *rt, STPTransportError *error) {
  FD_CALL(FD_CALL_GET_TI, FD_IN(bi), ti);
}

void FlashDriver_server_Impl::get_timed_block(uint64_t bi, int32_t *block, RetryHandler *rt,
                                              STPTransportError *error) {
  FD_CALL(FD_CALL_GET_TIMED_BLOCK, FD_IN(bi), block);
}

void FlashDriver_server_Impl::is_bank_setup(uint64_t bi, uint8_t *setup, RetryHandler *rt,
                                            STPTransportError *error) {
  FD_CALL(FD_CALL_IS_BANK_SETUP, FD_IN(bi), setup);
}

// The answer is reduced to 0 or 1, while set_big_endian sends its byte unchanged: 2 would go out
// as 2.
void FlashDriver_server_Impl::is_big_endian(uint64_t ti, uint8_t *big_endian, RetryHandler *rt,
                                            STPTransportError *error) {
  FD_CALL(FD_CALL_IS_BIG_ENDIAN, FD_IN(ti), big_endian);
}

void FlashDriver_server_Impl::is_shadow_bank(uint64_t bi, uint8_t *shadow, RetryHandler *rt,
                                             STPTransportError *error) {
  FD_CALL(FD_CALL_IS_SHADOW_BANK, FD_IN(bi), shadow);
}

// FD_IN takes the address of the pointer str, not the text's address, because a Text field is read
// as a char * stored at the given place. Passing str itself would make the first characters be
// taken for a pointer.
void FlashDriver_server_Impl::log_message(uint64_t ti, const char *str, RetryHandler *rt,
                                          STPTransportError *error) {
  FD_CALL(FD_CALL_LOG_MESSAGE, FD_IN(ti), FD_IN(str));
}

void FlashDriver_server_Impl::mark_bank_setup(uint64_t bi, RetryHandler *rt, STPTransportError *error) {
  FD_CALL(FD_CALL_MARK_BANK_SETUP, FD_IN(bi));
}

// Written out without FD_CALL because the macro passes whatever is named error as the transport
// error record. Here error is a request byte, and the record is called transportError.
void FlashDriver_server_Impl::print_string(uint64_t ti, int32_t bank, const char *str, uint8_t error,
                                           uint8_t verbose_only, RetryHandler *rt,
                                           STPTransportError *transportError) {
  void *const values[] = {FD_IN(ti), FD_IN(bank), FD_IN(str), FD_IN(error), FD_IN(verbose_only)};
  callHost(FD_CALL_PRINT_STRING, values, rt, transportError);
}

// The array record comes in by value, and the address passed on is that of this parameter. That is
// sound because callHost has finished with it before returning.
void FlashDriver_server_Impl::set_arch_info(uint64_t bi, Int32Array arch_info, RetryHandler *rt,
                                            STPTransportError *error) {
  FD_CALL(FD_CALL_SET_ARCH_INFO, FD_IN(bi), FD_IN(arch_info));
}

void FlashDriver_server_Impl::set_big_endian(uint64_t ti, uint8_t big_endian, RetryHandler *rt,
                                             STPTransportError *error) {
  FD_CALL(FD_CALL_SET_BIG_ENDIAN, FD_IN(ti), FD_IN(big_endian));
}

// The reverse of get_block_buffer: the buffer is sent, so it is never cleared, and only
// bytes_copied comes back.
void FlashDriver_server_Impl::set_block_buffer(uint64_t bi, int32_t block, ByteArray buffer, int32_t *bytes_copied,
                                               RetryHandler *rt, STPTransportError *error) {
  FD_CALL(FD_CALL_SET_BLOCK_BUFFER, FD_IN(bi), FD_IN(block), FD_IN(buffer), bytes_copied);
}

void FlashDriver_server_Impl::set_block_erase_timeout_s(uint64_t bi, int32_t timeout_s, RetryHandler *rt,
                                                        STPTransportError *error) {
  FD_CALL(FD_CALL_SET_BLOCK_ERASE_TIMEOUT_S, FD_IN(bi), FD_IN(timeout_s));
}

// The two widths have the same type, so swapping them would compile and send each under the
// other's name. Keep the order of the table.
void FlashDriver_server_Impl::set_device_ports(uint64_t bi, int32_t device_width, int32_t chip_width,
                                               RetryHandler *rt, STPTransportError *error) {
  FD_CALL(FD_CALL_SET_DEVICE_PORTS, FD_IN(bi), FD_IN(device_width), FD_IN(chip_width));
}

// Uses all eight entries of a table row, so another parameter would first need a larger
// kMaxCallFields. Note that valid, a single byte, sits between block_size and page_bytes; the
// order must match the row for each value to be read at its right width.
void FlashDriver_server_Impl::set_ebr(uint64_t bi, int32_t i, int32_t offset, int32_t first_block,
                                      int32_t block_count, int32_t block_size, uint8_t valid, int32_t page_bytes,
                                      RetryHandler *rt, STPTransportError *error) {
  FD_CALL(FD_CALL_SET_EBR, FD_IN(bi), FD_IN(i), FD_IN(offset), FD_IN(first_block), FD_IN(block_count),
          FD_IN(block_size), FD_IN(valid), FD_IN(page_bytes));
}

void FlashDriver_server_Impl::set_erased_val(uint64_t bi, int32_t e_val, RetryHandler *rt,
                                             STPTransportError *error) {
  FD_CALL(FD_CALL_SET_ERASED_VAL, FD_IN(bi), FD_IN(e_val));
}

// Carries neither a bi nor a ti; the text is the whole request.
void FlashDriver_server_Impl::set_status_message(const char *status, RetryHandler *rt, STPTransportError *error) {
  FD_CALL(FD_CALL_SET_STATUS_MESSAGE, FD_IN(status));
}

void FlashDriver_server_Impl::start_block_timer(uint64_t bi, int32_t block, RetryHandler *rt,
                                                STPTransportError *error) {
  FD_CALL(FD_CALL_START_BLOCK_TIMER, FD_IN(bi), FD_IN(block));
}

// Sends no fields at all: the request is just the operation's name, and its SEND record has an
// empty field list.
void FlashDriver_server_Impl::svc_flash_version(int32_t *version, RetryHandler *rt, STPTransportError *error) {
  FD_CALL(FD_CALL_SVC_FLASH_VERSION, version);
}

void FlashDriver_server_Impl::target_clear_bp(uint64_t ti, int32_t bpid, RetryHandler *rt,
                                              STPTransportError *error) {
  FD_CALL(FD_CALL_TARGET_CLEAR_BP, FD_IN(ti), FD_IN(bpid));
}

// The 32-bit address is a signed number on the wire, so 0x80000000 is sent as -2147483648. The
// reply is an address and so keeps the caller's value on failure.
void FlashDriver_server_Impl::target_pad_addr32(uint64_t ti, int32_t addr32, gadr *address, RetryHandler *rt,
                                                STPTransportError *error) {
  FD_CALL(FD_CALL_TARGET_PAD_ADDR32, FD_IN(ti), FD_IN(addr32), address);
}

// Failures can show in two places: einfo holds what the host's reply reports, and error is for the
// transport. If no reply arrives, einfo is merely in its initial state and says nothing about the
// target.
void FlashDriver_server_Impl::target_ptr_bits(uint64_t ti, uint8_t einfo_set, ErrorInfo *einfo, int32_t *bits,
                                              RetryHandler *rt, STPTransportError *error) {
  FD_CALL(FD_CALL_TARGET_PTR_BITS, FD_IN(ti), FD_IN(einfo_set), einfo, bits);
}

// The value is returned in 64 bits whatever width is asked for in bits, and it is 0 if no reply
// came.
void FlashDriver_server_Impl::target_read(uint64_t ti, gadr address, uint8_t bits, uint8_t einfo_set,
                                          ErrorInfo *einfo, uint64_t *val, RetryHandler *rt,
                                          STPTransportError *error) {
  FD_CALL(FD_CALL_TARGET_READ, FD_IN(ti), FD_IN(address), FD_IN(bits), FD_IN(einfo_set), einfo, val);
}

// The reply field data stands between request fields. The reply flag sorts them out: ti, address,
// size and einfo_set are sent, then data and einfo are decoded.
void FlashDriver_server_Impl::target_readarray8(uint64_t ti, gadr address, int32_t size, ByteArray *data,
                                                uint8_t einfo_set, ErrorInfo *einfo, RetryHandler *rt,
                                                STPTransportError *error) {
  FD_CALL(FD_CALL_TARGET_READARRAY8, FD_IN(ti), FD_IN(address), FD_IN(size), data, FD_IN(einfo_set), einfo);
}

void FlashDriver_server_Impl::target_regread(uint64_t ti, const char *regname, uint8_t einfo_set, ErrorInfo *einfo,
                                             uint64_t *val, RetryHandler *rt, STPTransportError *error) {
  FD_CALL(FD_CALL_TARGET_REGREAD, FD_IN(ti), FD_IN(regname), FD_IN(einfo_set), einfo, val);
}

// The data always travels as 64 bits; is_addr is passed along for the host to act on and changes
// nothing here.
void FlashDriver_server_Impl::target_regwrite(uint64_t ti, const char *regname, uint64_t data, uint8_t is_addr,
                                              uint8_t einfo_set, ErrorInfo *einfo, RetryHandler *rt,
                                              STPTransportError *error) {
  FD_CALL(FD_CALL_TARGET_REGWRITE, FD_IN(ti), FD_IN(regname), FD_IN(data), FD_IN(is_addr), FD_IN(einfo_set),
          einfo);
}

// The only operation with an agent record, which is copied in by value and encodes itself into the
// message.
void FlashDriver_server_Impl::target_run(uint64_t ti, AgentRecord agent, uint8_t einfo_set, ErrorInfo *einfo,
                                         RetryHandler *rt, STPTransportError *error) {
  FD_CALL(FD_CALL_TARGET_RUN, FD_IN(ti), FD_IN(agent), FD_IN(einfo_set), einfo);
}

// Here bits is an int32_t, whereas target_read and target_write take a uint8_t. The table rows
// differ in the same way, so a row must not be copied from one to the other without adjusting the
// type.
void FlashDriver_server_Impl::target_set_bp(uint64_t ti, gadr address, int32_t bits, uint8_t einfo_set,
                                            ErrorInfo *einfo, int32_t *id, RetryHandler *rt,
                                            STPTransportError *error) {
  FD_CALL(FD_CALL_TARGET_SET_BP, FD_IN(ti), FD_IN(address), FD_IN(bits), FD_IN(einfo_set), einfo, id);
}

void FlashDriver_server_Impl::target_write(uint64_t ti, gadr address, uint8_t bits, uint64_t data,
                                           uint8_t einfo_set, ErrorInfo *einfo, RetryHandler *rt,
                                           STPTransportError *error) {
  FD_CALL(FD_CALL_TARGET_WRITE, FD_IN(ti), FD_IN(address), FD_IN(bits), FD_IN(data), FD_IN(einfo_set), einfo);
}

// The three array writes differ only in element type. Since their arguments become untyped
// pointers, using the call id of a sibling would compile and then read the array record as the
// wrong type.
void FlashDriver_server_Impl::target_writearray16(uint64_t ti, gadr address, Int16Array data, uint8_t instructions,
                                                  uint8_t blockwrite, uint8_t einfo_set, ErrorInfo *einfo,
                                                  RetryHandler *rt, STPTransportError *error) {
  FD_CALL(FD_CALL_TARGET_WRITEARRAY16, FD_IN(ti), FD_IN(address), FD_IN(data), FD_IN(instructions),
          FD_IN(blockwrite), FD_IN(einfo_set), einfo);
}

void FlashDriver_server_Impl::target_writearray32(uint64_t ti, gadr address, Int32Array data, uint8_t instructions,
                                                  uint8_t blockwrite, uint8_t einfo_set, ErrorInfo *einfo,
                                                  RetryHandler *rt, STPTransportError *error) {
  FD_CALL(FD_CALL_TARGET_WRITEARRAY32, FD_IN(ti), FD_IN(address), FD_IN(data), FD_IN(instructions),
          FD_IN(blockwrite), FD_IN(einfo_set), einfo);
}

// The byte form of the array write. As with the other two, the length sent comes from the array
// record itself; there is no separate size parameter as in target_readarray8.
void FlashDriver_server_Impl::target_writearray8(uint64_t ti, gadr address, ByteArray data, uint8_t instructions,
                                                 uint8_t blockwrite, uint8_t einfo_set, ErrorInfo *einfo,
                                                 RetryHandler *rt, STPTransportError *error) {
  FD_CALL(FD_CALL_TARGET_WRITEARRAY8, FD_IN(ti), FD_IN(address), FD_IN(data), FD_IN(instructions),
          FD_IN(blockwrite), FD_IN(einfo_set), einfo);
}

// The answer is 0 or 1, and 0 also after a failed call, so a failure reads as not enabled.
void FlashDriver_server_Impl::unlock_blocks_enabled(uint64_t bi, uint8_t *unlock, RetryHandler *rt,
                                                    STPTransportError *error) {
  FD_CALL(FD_CALL_UNLOCK_BLOCKS_ENABLED, FD_IN(bi), unlock);
}

#undef FD_CALL
#undef FD_IN
