// FlashDriver binding, server role: the message tables and the dispatcher
// of the host's requests.
#include "services/flash/flashdriver_server.h"

#include <cstddef>
#include <initializer_list>

#include "shared/indgen.h"
#include "shared/libcxxutil/gen_asprintf.h"
#include "shared/qvr_log.h"
#include "shared/stp_transport/stp_log.h"
#include "shared/stp_transport/stp_message.h"

// --- Tables -------------------------------------------------------------------------

// The requests. The format texts are handed out as they stand by the
// interface exchange; the dispatcher does not read them. Where a text puts a
// request field after the bar (blank_map, driver_version, find_chip_in_db,
// read_array), the request lists of the dispatcher below are what travels.
const STPMessageSpec flashDriverReceiveTable[kFlashDriverReceiveCount] = {
    {"asynchronous_erase", "bi:%lnum% | async:%num% ", 0, STP_SPEC_REPLY_EXPECTED},
    {"blank_map", "bi:%lnum% block:%num% page_bytes:%num% | map:{count:%num% data:*(count)[%num%] } map_bytes:%num% einfo_set:%num% einfo:{id:%num% str:%str% } ", 1, STP_SPEC_REPLY_EXPECTED},
    {"block_crc", "bi:%lnum% block:%num% einfo_set:%num% | einfo:{id:%num% str:%str% } crc:%lnum% ", 2, STP_SPEC_REPLY_EXPECTED},
    {"block_erase_done", "bi:%lnum% block:%num% einfo_set:%num% | einfo:{id:%num% str:%str% } done:%num% ", 3, STP_SPEC_REPLY_EXPECTED},
    {"block_erased", "bi:%lnum% block:%num% einfo_set:%num% | einfo:{id:%num% str:%str% } erased:%num% ", 4, STP_SPEC_REPLY_EXPECTED},
    {"copy_to_flash", "bi:%lnum% block:%num% buf_start_addr:{} buf_end_addr:{} flash_start_addr:{} einfo_set:%num% | einfo:{id:%num% str:%str% } ", 5, STP_SPEC_REPLY_EXPECTED},
    {"detect", "base:{} bi:%lnum% | detected:%num% algorithms_selected:%num% geometry_selected:%num% option:%str% ", 6, STP_SPEC_REPLY_EXPECTED},
    {"driver_valid", "bi:%lnum% arch_info:{count:%num% data:*(count)[%num%] } | valid:%num% err_msg:%str% ", 7, STP_SPEC_REPLY_EXPECTED},
    {"driver_version", "bi:%lnum% | str:%str% size:%num% einfo_set:%num% einfo:{id:%num% str:%str% } ", 8, STP_SPEC_REPLY_EXPECTED},
    {"find_chip_in_db", "ti:%lnum% bank:%num% | device_detected:%num% algorithms_in:%num% geometry_in:%num% algorithms_selected:%num% geometry_selected:%num% userdir:%str% sitedir:%str% sitedefaultdir:%str% ", 9, STP_SPEC_REPLY_EXPECTED},
    {"get_agent_size", "bi:%lnum% | size:%num% ", 10, STP_SPEC_REPLY_EXPECTED},
    {"get_detect_rank", "| rank:%num% ", 11, STP_SPEC_REPLY_EXPECTED},
    {"get_flash_type", "bi:%lnum% | ftype:%num% ", 12, STP_SPEC_REPLY_EXPECTED},
    {"program_direct", "bi:%lnum% block:%num% buffer:{count:%num% data:*(count)[%num%] } start_addr:{} einfo_set:%num% | einfo:{id:%num% str:%str% } ", 13, STP_SPEC_REPLY_EXPECTED},
    {"read_array", "bi:%lnum% address:{} size:%num% | data:{count:%num% data:*(count)[%num%] } einfo_set:%num% einfo:{id:%num% str:%str% } ", 14, STP_SPEC_REPLY_EXPECTED},
    {"reset", "bi:%lnum% block:%num% einfo_set:%num% | einfo:{id:%num% str:%str% } ", 15, STP_SPEC_REPLY_EXPECTED},
    {"start_block_erase", "bi:%lnum% block:%num% einfo_set:%num% | einfo:{id:%num% str:%str% } ", 16, STP_SPEC_REPLY_EXPECTED},
    {"verify", "bi:%lnum% block:%num% buffer:{count:%num% data:*(count)[%num%] } einfo_set:%num% | einfo:{id:%num% str:%str% } good:%num% ", 17, STP_SPEC_REPLY_EXPECTED},
};

// The calls to the host. Each text lists the request fields, then after
// "| " the reply fields, as name, ":", a type word and a blank.
#define FD_ARRAY "{count:%num% data:*(count)[%num%] }"
#define FD_EINFO "{id:%num% str:%str% }"
#define FD_AGENT                                                                     \
  "{start_addr:{} finish_addr:{} agent_size:%num% safe_begin:{} safe_length:%num% " \
  "wait_cycle_begin_off:%num% wait_cycle_size:%num% timeout_ms:%num% }"

const STPMessageSpec flashDriverSendTable[kFlashDriverSendCount] = {
    {"bank_clear", "bi:%lnum% ", 0, STP_SPEC_REPLY_EXPECTED},
    {"block_erase_elapsed_s", "bi:%lnum% block:%num% | elapsed_s:%num% ", 1, STP_SPEC_REPLY_EXPECTED},
    {"block_touched", "bi:%lnum% block:%num% | touched:%num% ", 2, STP_SPEC_REPLY_EXPECTED},
    {"f2_block_address", "bi:%lnum% block:%num% | address:{} ", 3, STP_SPEC_REPLY_EXPECTED},
    {"f2_block_count", "bi:%lnum% | count:%num% ", 4, STP_SPEC_REPLY_EXPECTED},
    {"f2_block_offset", "bi:%lnum% block:%num% | offset:%num% ", 5, STP_SPEC_REPLY_EXPECTED},
    {"f2_block_size", "bi:%lnum% block:%num% | size:%num% ", 6, STP_SPEC_REPLY_EXPECTED},
    {"f2_block_valid", "bi:%lnum% block:%num% | valid:%num% ", 7, STP_SPEC_REPLY_EXPECTED},
    {"f2_device_size", "bi:%lnum% | size:%num% ", 8, STP_SPEC_REPLY_EXPECTED},
    {"get_agent_start_addr", "ti:%lnum% | addr:{} ", 9, STP_SPEC_REPLY_EXPECTED},
    {"get_arch_info", "bi:%lnum% | arch_info:" FD_ARRAY " ", 10, STP_SPEC_REPLY_EXPECTED},
    {"get_base_address", "bi:%lnum% | base_address:{} ", 11, STP_SPEC_REPLY_EXPECTED},
    {"get_bi", "ti:%lnum% bank:%num% | bi:%lnum% ", 12, STP_SPEC_REPLY_EXPECTED},
    {"get_blank_map", "bi:%lnum% block:%num% | buffer:" FD_ARRAY " bytes_copied:%num% ", 13, STP_SPEC_REPLY_EXPECTED},
    {"get_block_alignment", "ti:%lnum% | block_alignment:%num% ", 14, STP_SPEC_REPLY_EXPECTED},
    {"get_block_buffer", "bi:%lnum% block:%num% | buffer:" FD_ARRAY " bytes_copied:%num% ", 15,
     STP_SPEC_REPLY_EXPECTED},
    {"get_block_erase_timeout_s", "bi:%lnum% | timeout_s:%num% ", 16, STP_SPEC_REPLY_EXPECTED},
    {"get_chip_bits", "bi:%lnum% | chip_bits:%num% ", 17, STP_SPEC_REPLY_EXPECTED},
    {"get_cpu_string", "ti:%lnum% | cpu_string:%str% ", 18, STP_SPEC_REPLY_EXPECTED},
    {"get_device_bits", "bi:%lnum% | device_bits:%num% ", 19, STP_SPEC_REPLY_EXPECTED},
    {"get_page_bytes", "bi:%lnum% block:%num% | page_bytes:%num% ", 20, STP_SPEC_REPLY_EXPECTED},
    {"get_target_ram_bytes", "ti:%lnum% | bytes:%num% ", 21, STP_SPEC_REPLY_EXPECTED},
    {"get_ti", "bi:%lnum% | ti:%lnum% ", 22, STP_SPEC_REPLY_EXPECTED},
    {"get_timed_block", "bi:%lnum% | block:%num% ", 23, STP_SPEC_REPLY_EXPECTED},
    {"is_bank_setup", "bi:%lnum% | setup:%num% ", 24, STP_SPEC_REPLY_EXPECTED},
    {"is_big_endian", "ti:%lnum% | big_endian:%num% ", 25, STP_SPEC_REPLY_EXPECTED},
    {"is_shadow_bank", "bi:%lnum% | shadow:%num% ", 26, STP_SPEC_REPLY_EXPECTED},
    {"log_message", "ti:%lnum% str:%str% ", 27, STP_SPEC_REPLY_EXPECTED},
    {"mark_bank_setup", "bi:%lnum% ", 28, STP_SPEC_REPLY_EXPECTED},
    {"print_string", "ti:%lnum% bank:%num% str:%str% error:%num% verbose_only:%num% ", 29, STP_SPEC_REPLY_EXPECTED},
    {"set_arch_info", "bi:%lnum% arch_info:" FD_ARRAY " ", 30, STP_SPEC_REPLY_EXPECTED},
    {"set_big_endian", "ti:%lnum% big_endian:%num% ", 31, STP_SPEC_REPLY_EXPECTED},
    {"set_block_buffer", "bi:%lnum% block:%num% buffer:" FD_ARRAY " | bytes_copied:%num% ", 32,
     STP_SPEC_REPLY_EXPECTED},
    {"set_block_erase_timeout_s", "bi:%lnum% timeout_s:%num% ", 33, STP_SPEC_REPLY_EXPECTED},
    {"set_device_ports", "bi:%lnum% device_width:%num% chip_width:%num% ", 34, STP_SPEC_REPLY_EXPECTED},
    {"set_ebr",
     "bi:%lnum% i:%num% offset:%num% first_block:%num% block_count:%num% block_size:%num% valid:%num% "
     "page_bytes:%num% ",
     35, STP_SPEC_REPLY_EXPECTED},
    {"set_erased_val", "bi:%lnum% e_val:%num% ", 36, STP_SPEC_REPLY_EXPECTED},
    {"set_status_message", "status:%str% ", 37, STP_SPEC_REPLY_EXPECTED},
    {"start_block_timer", "bi:%lnum% block:%num% ", 38, STP_SPEC_REPLY_EXPECTED},
    {"svc_flash_version", "| version:%num% ", 39, STP_SPEC_REPLY_EXPECTED},
    {"target_clear_bp", "ti:%lnum% bpid:%num% ", 40, STP_SPEC_REPLY_EXPECTED},
    {"target_pad_addr32", "ti:%lnum% addr32:%num% | address:{} ", 41, STP_SPEC_REPLY_EXPECTED},
    {"target_ptr_bits", "ti:%lnum% einfo_set:%num% | einfo:" FD_EINFO " bits:%num% ", 42, STP_SPEC_REPLY_EXPECTED},
    {"target_read", "ti:%lnum% address:{} bits:%num% einfo_set:%num% | einfo:" FD_EINFO " val:%lnum% ", 43,
     STP_SPEC_REPLY_EXPECTED},
    // The one row whose text places einfo_set after the bar; the call still
    // carries einfo_set in its request.
    {"target_readarray8",
     "ti:%lnum% address:{} size:%num% | data:" FD_ARRAY " einfo_set:%num% einfo:" FD_EINFO " ", 44,
     STP_SPEC_REPLY_EXPECTED},
    {"target_regread", "ti:%lnum% regname:%str% einfo_set:%num% | einfo:" FD_EINFO " val:%lnum% ", 45,
     STP_SPEC_REPLY_EXPECTED},
    {"target_regwrite",
     "ti:%lnum% regname:%str% data:%lnum% is_addr:%num% einfo_set:%num% | einfo:" FD_EINFO " ", 46,
     STP_SPEC_REPLY_EXPECTED},
    {"target_run", "ti:%lnum% agent:" FD_AGENT " einfo_set:%num% | einfo:" FD_EINFO " ", 47, STP_SPEC_REPLY_EXPECTED},
    {"target_set_bp", "ti:%lnum% address:{} bits:%num% einfo_set:%num% | einfo:" FD_EINFO " id:%num% ", 48,
     STP_SPEC_REPLY_EXPECTED},
    {"target_write", "ti:%lnum% address:{} bits:%num% data:%lnum% einfo_set:%num% | einfo:" FD_EINFO " ", 49,
     STP_SPEC_REPLY_EXPECTED},
    {"target_writearray16",
     "ti:%lnum% address:{} data:" FD_ARRAY " instructions:%num% blockwrite:%num% einfo_set:%num% | einfo:" FD_EINFO
     " ",
     50, STP_SPEC_REPLY_EXPECTED},
    {"target_writearray32",
     "ti:%lnum% address:{} data:" FD_ARRAY " instructions:%num% blockwrite:%num% einfo_set:%num% | einfo:" FD_EINFO
     " ",
     51, STP_SPEC_REPLY_EXPECTED},
    {"target_writearray8",
     "ti:%lnum% address:{} data:" FD_ARRAY " instructions:%num% blockwrite:%num% einfo_set:%num% | einfo:" FD_EINFO
     " ",
     52, STP_SPEC_REPLY_EXPECTED},
    {"unlock_blocks_enabled", "bi:%lnum% | unlock:%num% ", 53, STP_SPEC_REPLY_EXPECTED},
};

#undef FD_ARRAY
#undef FD_EINFO
#undef FD_AGENT

// --- Fields of the requests and replies -----------------------------------------

namespace {

// The kinds of field the group's requests and replies carry.
enum class Kind : uint8_t {
  Long,     // unsigned 64-bit: bi, ti, crc
  Int,      // signed 32-bit
  Flag,     // 8-bit truth value, read as an int and made 0 or 1
  Text,     // C string, null when absent
  Address,  // gadr in a struct of one 64-bit element
  Bytes,    // ByteArray
  Ints,     // Int32Array
  Error,    // ErrorInfo
};

// The variables of one request: every field any request or reply of the
// group has, so that a handler's arguments and results are members of one
// record on the dispatcher's stack (nested requests each have their own).
// A request sets up, and passes to its handler, only the members its shape
// names.
// "size" is a request field of driver_version and read_array and the reply
// field of get_agent_size; no request has both.
struct Values {
  uint64_t bi;
  uint64_t ti;
  uint64_t crc;
  int32_t block;
  int32_t bank;
  int32_t page_bytes;
  int32_t map_bytes;
  int32_t size;
  int32_t rank;
  int32_t ftype;
  uint8_t einfo_set;
  uint8_t algorithms_in;
  uint8_t geometry_in;
  uint8_t async;
  uint8_t done;
  uint8_t erased;
  uint8_t detected;
  uint8_t algorithms_selected;
  uint8_t geometry_selected;
  uint8_t valid;
  uint8_t device_detected;
  uint8_t good;
  gadr base;
  gadr buf_start_addr;
  gadr buf_end_addr;
  gadr flash_start_addr;
  gadr start_addr;
  gadr address;
  char *option;
  char *userdir;
  char *sitedir;
  char *sitedefaultdir;
  char *err_msg;
  char *str;
  ByteArray buffer;
  ByteArray map;
  ByteArray data;
  Int32Array arch_info;
  ErrorInfo einfo;
};

struct Field {
  const char *name;
  Kind kind;
  size_t offset;  // of the variable in Values
};

enum FieldId : uint8_t {
  F_NONE,  // ends a list
  F_BI, F_TI, F_CRC,
  F_BLOCK, F_BANK, F_PAGE_BYTES, F_MAP_BYTES, F_SIZE, F_RANK, F_FTYPE,
  F_EINFO_SET, F_ALGORITHMS_IN, F_GEOMETRY_IN, F_ASYNC, F_DONE, F_ERASED, F_DETECTED,
  F_ALGORITHMS_SELECTED, F_GEOMETRY_SELECTED, F_VALID, F_DEVICE_DETECTED, F_GOOD,
  F_BASE, F_BUF_START_ADDR, F_BUF_END_ADDR, F_FLASH_START_ADDR, F_START_ADDR, F_ADDRESS,
  F_OPTION, F_USERDIR, F_SITEDIR, F_SITEDEFAULTDIR, F_ERR_MSG, F_STR,
  F_BUFFER, F_MAP, F_DATA, F_ARCH_INFO, F_EINFO,
  F_COUNT
};

#define FD_FIELD(member, kind) {#member, Kind::kind, offsetof(Values, member)}

// Indexed by FieldId.
const Field kFields[F_COUNT] = {
    {"", Kind::Int, 0},
    FD_FIELD(bi, Long),
    FD_FIELD(ti, Long),
    FD_FIELD(crc, Long),
    FD_FIELD(block, Int),
    FD_FIELD(bank, Int),
    FD_FIELD(page_bytes, Int),
    FD_FIELD(map_bytes, Int),
    FD_FIELD(size, Int),
    FD_FIELD(rank, Int),
    FD_FIELD(ftype, Int),
    FD_FIELD(einfo_set, Flag),
    FD_FIELD(algorithms_in, Flag),
    FD_FIELD(geometry_in, Flag),
    FD_FIELD(async, Flag),
    FD_FIELD(done, Flag),
    FD_FIELD(erased, Flag),
    FD_FIELD(detected, Flag),
    FD_FIELD(algorithms_selected, Flag),
    FD_FIELD(geometry_selected, Flag),
    FD_FIELD(valid, Flag),
    FD_FIELD(device_detected, Flag),
    FD_FIELD(good, Flag),
    FD_FIELD(base, Address),
    FD_FIELD(buf_start_addr, Address),
    FD_FIELD(buf_end_addr, Address),
    FD_FIELD(flash_start_addr, Address),
    FD_FIELD(start_addr, Address),
    FD_FIELD(address, Address),
    FD_FIELD(option, Text),
    FD_FIELD(userdir, Text),
    FD_FIELD(sitedir, Text),
    FD_FIELD(sitedefaultdir, Text),
    FD_FIELD(err_msg, Text),
    FD_FIELD(str, Text),
    FD_FIELD(buffer, Bytes),
    FD_FIELD(map, Bytes),
    FD_FIELD(data, Bytes),
    FD_FIELD(arch_info, Ints),
    FD_FIELD(einfo, Error),
};

#undef FD_FIELD

// The fields of one request, in the order in which they are decoded and
// logged, and of its reply, in the order in which they are encoded and
// logged. Lists end at the first F_NONE.
struct Shape {
  FieldId request[8];
  FieldId reply[4];
};

// Indexed by request id.
const Shape kShapes[kFlashDriverReceiveCount] = {
    /* asynchronous_erase */ {{F_BI}, {F_ASYNC}},
    /* blank_map */ {{F_BI, F_BLOCK, F_PAGE_BYTES, F_MAP_BYTES, F_EINFO_SET}, {F_MAP, F_EINFO}},
    /* block_crc */ {{F_BI, F_BLOCK, F_EINFO_SET}, {F_EINFO, F_CRC}},
    /* block_erase_done */ {{F_BI, F_BLOCK, F_EINFO_SET}, {F_EINFO, F_DONE}},
    /* block_erased */ {{F_BI, F_BLOCK, F_EINFO_SET}, {F_EINFO, F_ERASED}},
    /* copy_to_flash */
    {{F_BI, F_BLOCK, F_BUF_START_ADDR, F_BUF_END_ADDR, F_FLASH_START_ADDR, F_EINFO_SET}, {F_EINFO}},
    /* detect */ {{F_BASE, F_BI, F_OPTION}, {F_DETECTED, F_ALGORITHMS_SELECTED, F_GEOMETRY_SELECTED}},
    /* driver_valid */ {{F_BI, F_ARCH_INFO}, {F_VALID, F_ERR_MSG}},
    /* driver_version */ {{F_BI, F_SIZE, F_EINFO_SET}, {F_STR, F_EINFO}},
    /* find_chip_in_db */
    {{F_TI, F_BANK, F_ALGORITHMS_IN, F_GEOMETRY_IN, F_USERDIR, F_SITEDIR, F_SITEDEFAULTDIR},
     {F_DEVICE_DETECTED, F_ALGORITHMS_SELECTED, F_GEOMETRY_SELECTED}},
    /* get_agent_size */ {{F_BI}, {F_SIZE}},
    /* get_detect_rank */ {{}, {F_RANK}},
    /* get_flash_type */ {{F_BI}, {F_FTYPE}},
    /* program_direct */ {{F_BI, F_BLOCK, F_BUFFER, F_START_ADDR, F_EINFO_SET}, {F_EINFO}},
    /* read_array */ {{F_BI, F_ADDRESS, F_SIZE, F_EINFO_SET}, {F_DATA, F_EINFO}},
    /* reset */ {{F_BI, F_BLOCK, F_EINFO_SET}, {F_EINFO}},
    /* start_block_erase */ {{F_BI, F_BLOCK, F_EINFO_SET}, {F_EINFO}},
    /* verify */ {{F_BI, F_BLOCK, F_BUFFER, F_EINFO_SET}, {F_EINFO, F_GOOD}},
};

template <size_t N>
int countOf(const FieldId (&)[N]) {
  return static_cast<int>(N);
}

template <typename T>
T &member(Values &v, const Field &f) {
  return *reinterpret_cast<T *>(reinterpret_cast<char *>(&v) + f.offset);
}

// Calls fn with every field of the request and then of the reply.
template <typename Fn>
void forEachField(const Shape &shape, Fn fn) {
  for (int i = 0; i < countOf(shape.request) && shape.request[i] != F_NONE; ++i) fn(kFields[shape.request[i]]);
  for (int i = 0; i < countOf(shape.reply) && shape.reply[i] != F_NONE; ++i) fn(kFields[shape.reply[i]]);
}

// The initial values of one request's and its reply's fields: numbers,
// flags and texts 0 and null, arrays and the error record empty, addresses
// "no address". Only those fields: the handler is given no other member of
// the record, so the rest is never read, written or released (and clearing
// the whole record would cost more than the request itself).
void initFor(Values &v, const Shape &shape) {
  forEachField(shape, [&v](const Field &f) {
    switch (f.kind) {
      case Kind::Long: member<uint64_t>(v, f) = 0; break;
      case Kind::Int: member<int32_t>(v, f) = 0; break;
      case Kind::Flag: member<uint8_t>(v, f) = 0; break;
      case Kind::Text: member<char *>(v, f) = nullptr; break;
      case Kind::Address: gadr_set_invalid(&member<gadr>(v, f)); break;
      case Kind::Bytes: member<ByteArray>(v, f).init(); break;
      case Kind::Ints: member<Int32Array>(v, f).init(); break;
      case Kind::Error: member<ErrorInfo>(v, f).init(); break;
    }
  });
}

// What the request owns: its decoded texts and arrays, and what the handler
// put into the reply.
void releaseFor(Values &v, const Shape &shape) {
  forEachField(shape, [&v](const Field &f) {
    switch (f.kind) {
      case Kind::Text: {
        char *&text = member<char *>(v, f);
        if (text) gen_free_hook(text);
        text = nullptr;
        break;
      }
      case Kind::Bytes: member<ByteArray>(v, f).free(); break;
      case Kind::Ints: member<Int32Array>(v, f).free(); break;
      case Kind::Error: member<ErrorInfo>(v, f).free(); break;
      default: break;
    }
  });
}

void decodeField(STPReceivedMessage &m, Values &v, const Field &f) {
  switch (f.kind) {
    case Kind::Long: member<uint64_t>(v, f) = static_cast<uint64_t>(m.readAsciiInt64(f.name)); break;
    case Kind::Int: member<int32_t>(v, f) = m.readAsciiInt(f.name); break;
    case Kind::Flag: member<uint8_t>(v, f) = m.readAsciiInt(f.name) != 0 ? 1 : 0; break;
    case Kind::Text: member<char *>(v, f) = m.readAsciiString(f.name); break;
    case Kind::Address: addressDecodeAsciiField(m, f.name, &member<gadr>(v, f)); break;
    case Kind::Bytes: member<ByteArray>(v, f).decodeAsciiField(m, f.name); break;
    case Kind::Ints: member<Int32Array>(v, f).decodeAsciiField(m, f.name); break;
    case Kind::Error: member<ErrorInfo>(v, f).decodeAsciiField(m, f.name); break;
  }
}

void encodeField(STPMessage &m, Values &v, const Field &f) {
  switch (f.kind) {
    case Kind::Long: m.writeAsciiInt64(f.name, static_cast<int64_t>(member<uint64_t>(v, f))); break;
    case Kind::Int: m.writeAsciiInt(f.name, member<int32_t>(v, f)); break;
    case Kind::Flag: m.writeAsciiInt(f.name, member<uint8_t>(v, f) != 0 ? 1 : 0); break;
    case Kind::Text: m.writeAsciiString(f.name, member<char *>(v, f)); break;
    case Kind::Address: addressEncodeAsciiField(m, f.name, member<gadr>(v, f)); break;
    case Kind::Bytes: member<ByteArray>(v, f).encodeAsciiField(m, f.name); break;
    case Kind::Ints: member<Int32Array>(v, f).encodeAsciiField(m, f.name); break;
    case Kind::Error: member<ErrorInfo>(v, f).encodeAsciiField(m, f.name); break;
  }
}

void logField(STPLog &log, Values &v, const Field &f, bool first) {
  log.appendFieldName(f.name, first);
  switch (f.kind) {
    case Kind::Long: log.appendHex64(member<uint64_t>(v, f), false); break;
    case Kind::Int: log.appendHex(static_cast<uint32_t>(member<int32_t>(v, f)), false); break;
    case Kind::Flag: log.appendHex(member<uint8_t>(v, f) != 0 ? 1 : 0, false); break;
    case Kind::Text: log.appendQuoted(member<char *>(v, f)); break;
    case Kind::Address: addressLog(log, member<gadr>(v, f)); break;
    case Kind::Bytes: member<ByteArray>(v, f).log(log); break;
    case Kind::Ints: member<Int32Array>(v, f).log(log); break;
    case Kind::Error: member<ErrorInfo>(v, f).log(log); break;
  }
}

// "<kind>: <name>: " and the fields "name:value" separated by ", ".
void logFields(STPLog &log, const STPLogOriginator *originator, const char *kind, const char *name, Values &v,
               const FieldId *fields, int maxFields) {
  log.beginMessageRecord(originator, kind, name);
  for (int i = 0; i < maxFields && fields[i] != F_NONE; ++i) logField(log, v, kFields[fields[i]], i == 0);
  log.append("\n");
  log.logEnd(originator);
}

// The answer to a read_array request whose size is negative: the handler
// would allocate that many bytes. It is refused as a bad argument; data
// stays empty.
void refuseNegativeReadSize(Values &v) {
  if (v.einfo_set) {
    v.einfo.id = kFlashDriverBadArgument;
    v.einfo.str = gen_asprintf("read_array: invalid size %d", static_cast<int>(v.size));
  }
}

}  // namespace

// --- The binding ---------------------------------------------------------------------

FlashDriver_server_Impl::FlashDriver_server_Impl() {
  // The group name first: the placeholder trace names are made from it.
  groupName = "FlashDriver";
  role = "server";
  vstamp = "1";
  localFlags = 0;
  setTags(nullptr, 0);
  setReceiveTable(flashDriverReceiveTable, kFlashDriverReceiveCount);
  setSendTable(flashDriverSendTable, kFlashDriverSendCount);
}

// The spec class frees the trace names and the send table copy.
FlashDriver_server_Impl::~FlashDriver_server_Impl() = default;

void FlashDriver_server_Impl::onConnectionDown() {}

int32_t FlashDriver_server_Impl::getDefaultLocalRN() { return 2; }

int32_t FlashDriver_server_Impl::getDefaultRemoteRN() { return 1; }

void FlashDriver_server_Impl::handleAsciiMessage(STPReceivedMessage *message, STPMessage *reply, int32_t messageId) {
  if (!message) return;
  int length = 0;
  const char *word = message->readAsciiWord(&length);
  if (messageId == -1) messageId = findMessageId(word, length);
  if (messageId < 0 || messageId >= kFlashDriverReceiveCount) return;
  const STPMessageSpec &row = flashDriverReceiveTable[messageId];
  const Shape &shape = kShapes[messageId];

  Values v;
  initFor(v, shape);
  for (int i = 0; i < countOf(shape.request) && shape.request[i] != F_NONE; ++i)
    decodeField(*message, v, kFields[shape.request[i]]);

  const char *traceName = getReceiveTraceName(messageId);
  qvr_log_scope_enter(&qvr_log_stack_channel, traceName ? traceName : row.name);
  // A record that would reach no one (the own log with no trace sink) is
  // not built.
  if (recordReachesAnyone(receiveLog))
    logFields(*receiveLog, this, "RECV", row.name, v, shape.request, countOf(shape.request));

  switch (messageId) {
    case FD_MID_ASYNCHRONOUS_ERASE: asynchronous_erase(v.bi, &v.async); break;
    case FD_MID_BLANK_MAP:
      blank_map(v.bi, v.block, v.page_bytes, &v.map, v.map_bytes, v.einfo_set, &v.einfo);
      break;
    case FD_MID_BLOCK_CRC: block_crc(v.bi, v.block, v.einfo_set, &v.einfo, &v.crc); break;
    case FD_MID_BLOCK_ERASE_DONE: block_erase_done(v.bi, v.block, v.einfo_set, &v.einfo, &v.done); break;
    case FD_MID_BLOCK_ERASED: block_erased(v.bi, v.block, v.einfo_set, &v.einfo, &v.erased); break;
    case FD_MID_COPY_TO_FLASH:
      copy_to_flash(v.bi, v.block, v.buf_start_addr, v.buf_end_addr, v.flash_start_addr, v.einfo_set, &v.einfo);
      break;
    case FD_MID_DETECT:
      detect(v.base, v.bi, &v.detected, &v.algorithms_selected, &v.geometry_selected, v.option);
      break;
    case FD_MID_DRIVER_VALID: driver_valid(v.bi, &v.arch_info, &v.valid, &v.err_msg); break;
    case FD_MID_DRIVER_VERSION: driver_version(v.bi, &v.str, v.size, v.einfo_set, &v.einfo); break;
    case FD_MID_FIND_CHIP_IN_DB:
      find_chip_in_db(v.ti, v.bank, &v.device_detected, v.algorithms_in, v.geometry_in, &v.algorithms_selected,
                      &v.geometry_selected, v.userdir, v.sitedir, v.sitedefaultdir);
      break;
    case FD_MID_GET_AGENT_SIZE: get_agent_size(v.bi, &v.size); break;
    case FD_MID_GET_DETECT_RANK: get_detect_rank(&v.rank); break;
    case FD_MID_GET_FLASH_TYPE: get_flash_type(v.bi, &v.ftype); break;
    case FD_MID_PROGRAM_DIRECT:
      program_direct(v.bi, v.block, &v.buffer, v.start_addr, v.einfo_set, &v.einfo);
      break;
    case FD_MID_READ_ARRAY:
      if (v.size < 0)
        refuseNegativeReadSize(v);
      else
        read_array(v.bi, v.address, v.size, &v.data, v.einfo_set, &v.einfo);
      break;
    case FD_MID_RESET: reset(v.bi, v.block, v.einfo_set, &v.einfo); break;
    case FD_MID_START_BLOCK_ERASE: start_block_erase(v.bi, v.block, v.einfo_set, &v.einfo); break;
    case FD_MID_VERIFY: verify(v.bi, v.block, &v.buffer, v.einfo_set, &v.einfo, &v.good); break;
    default: break;
  }

  if (reply) {
    for (int i = 0; i < countOf(shape.reply) && shape.reply[i] != F_NONE; ++i)
      encodeField(*reply, v, kFields[shape.reply[i]]);
    if (recordReachesAnyone(sendLog)) logFields(*sendLog, this, "REPLY", row.name, v, shape.reply, countOf(shape.reply));
  }
  qvr_log_scope_exit(&qvr_log_stack_channel);
  releaseFor(v, shape);
}
