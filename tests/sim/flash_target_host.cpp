/*
 * Plays the host side of the flash service for tests, answering the module's calls from targets
 * and banks held in memory. The constructor registers an answer for each host call name; a call
 * then runs through answer, which times it, into answerCall. There the request is decoded by its
 * shape, recorded if wanted, matched with a fault to inject, and carried out on the target found
 * by ti or the bank found by bi. Reply fields go through Answer, which lets the fault drop or
 * alter them. Targets and banks have to be added before the module names them, or the call is
 * reported as a violation.
 */
#include "sim/flash_target_host.h"

#include <chrono>
#include <cstdio>
#include <functional>

#include "shared/indgen.h"

namespace sim {

namespace {

// The request fields of every call as the host reads them: L 64-bit, N a
// 32-bit number (8-bit fields travel as 32-bit numbers too), S text,
// A address, B byte array, H 16-bit array, W 32-bit array, G agent record.
const std::map<std::string, std::string> &requestShapes() {
  // Each shape lists fields as name:kind, separated by one space, in the order they are read. Two
  // parts of the text also steer answerCall: a leading ti: or bi: selects the lookup of a target
  // or bank, and einfo_set: marks calls whose reply can carry einfo. A call missing from this
  // table gets a reply without fields.
  static const std::map<std::string, std::string> shapes = {
      {"bank_clear", "bi:L"},
      {"block_erase_elapsed_s", "bi:L block:N"},
      {"block_touched", "bi:L block:N"},
      {"f2_block_address", "bi:L block:N"},
      {"f2_block_count", "bi:L"},
      {"f2_block_offset", "bi:L block:N"},
      {"f2_block_size", "bi:L block:N"},
      {"f2_block_valid", "bi:L block:N"},
      {"f2_device_size", "bi:L"},
      {"get_agent_start_addr", "ti:L"},
      {"get_arch_info", "bi:L"},
      {"get_base_address", "bi:L"},
      {"get_bi", "ti:L bank:N"},
      {"get_blank_map", "bi:L block:N"},
      {"get_block_alignment", "ti:L"},
      {"get_block_buffer", "bi:L block:N"},
      {"get_block_erase_timeout_s", "bi:L"},
      {"get_chip_bits", "bi:L"},
      {"get_cpu_string", "ti:L"},
      {"get_device_bits", "bi:L"},
      {"get_page_bytes", "bi:L block:N"},
      {"get_target_ram_bytes", "ti:L"},
      {"get_ti", "bi:L"},
      {"get_timed_block", "bi:L"},
      {"is_bank_setup", "bi:L"},
      {"is_big_endian", "ti:L"},
      {"is_shadow_bank", "bi:L"},
      {"log_message", "ti:L str:S"},
      {"mark_bank_setup", "bi:L"},
      {"print_string", "ti:L bank:N str:S error:N verbose_only:N"},
      {"set_arch_info", "bi:L arch_info:W"},
      {"set_big_endian", "ti:L big_endian:N"},
      {"set_block_buffer", "bi:L block:N buffer:B"},
      {"set_block_erase_timeout_s", "bi:L timeout_s:N"},
      {"set_device_ports", "bi:L device_width:N chip_width:N"},
      {"set_ebr", "bi:L i:N offset:N first_block:N block_count:N block_size:N valid:N page_bytes:N"},
      {"set_erased_val", "bi:L e_val:N"},
      {"set_status_message", "status:S"},
      {"start_block_timer", "bi:L block:N"},
      {"svc_flash_version", ""},
      {"target_clear_bp", "ti:L bpid:N"},
      {"target_pad_addr32", "ti:L addr32:N"},
      {"target_ptr_bits", "ti:L einfo_set:N"},
      {"target_read", "ti:L address:A bits:N einfo_set:N"},
      {"target_readarray8", "ti:L address:A size:N einfo_set:N"},
      {"target_regread", "ti:L regname:S einfo_set:N"},
      {"target_regwrite", "ti:L regname:S data:L is_addr:N einfo_set:N"},
      {"target_run", "ti:L agent:G einfo_set:N"},
      {"target_set_bp", "ti:L address:A bits:N einfo_set:N"},
      {"target_write", "ti:L address:A bits:N data:L einfo_set:N"},
      {"target_writearray16", "ti:L address:A data:H instructions:N blockwrite:N einfo_set:N"},
      {"target_writearray32", "ti:L address:A data:W instructions:N blockwrite:N einfo_set:N"},
      {"target_writearray8", "ti:L address:A data:B instructions:N blockwrite:N einfo_set:N"},
      {"unlock_blocks_enabled", "bi:L"},
  };
  return shapes;
}

std::string hex(uint64_t v) {
  char b[32];
  snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

// A request as the host decoded it.
struct Request {
  std::map<std::string, uint64_t> numbers;  // L, N (N as its 32 bits) and A
  // An empty optional is a text that arrived as null, which is kept apart from an empty string.
  std::map<std::string, std::optional<std::string>> texts;
  std::map<std::string, std::vector<int64_t>> arrays;
  AgentRunRequest agent;

  // An absent field reads as 0, so answerCall can ask for block, address or einfo_set without
  // checking whether the call has them.
  uint64_t u64(const std::string &name) const {
    auto it = numbers.find(name);
    return it == numbers.end() ? 0 : it->second;
  }
  // Goes through the unsigned 32-bit type to get the sign back: a stored 0xffffffff comes out as
  // -1.
  int32_t i32(const std::string &name) const { return static_cast<int32_t>(static_cast<uint32_t>(u64(name))); }
  // Gives null both for a null text and for an absent field. The pointer belongs to this Request
  // and is good only as long as it lives.
  const char *text(const std::string &name) const {
    auto it = texts.find(name);
    return it == texts.end() || !it->second ? nullptr : it->second->c_str();
  }
  std::vector<int64_t> array(const std::string &name) const {
    auto it = arrays.find(name);
    return it == arrays.end() ? std::vector<int64_t>() : it->second;
  }
};

// An address travels as a struct holding one unnamed 64-bit number, so it is parsed as an element
// and not by field name.
uint64_t readAddress(STPReceivedMessage &m, const char *name) {
  char *saved = nullptr;
  m.readAsciiStructBegin(&saved, name);
  const uint64_t v = static_cast<uint64_t>(m.parseAsciiInt64());
  m.readAsciiStructEnd(saved);
  return v;
}

// Elements arrive as signed numbers, and the mask cuts them to the width of the array: -1 becomes
// 255 with 0xff and 4294967295 with 0xffffffff.
std::vector<int64_t> readArray(STPReceivedMessage &m, const char *name, uint64_t mask) {
  char *saved = nullptr;
  m.readAsciiStructBegin(&saved, name);
  // The count field is read only to move past it; the number of elements comes from the array's
  // own header.
  m.readAsciiInt("count");
  char *inner = nullptr;
  const int32_t n = m.readAsciiArrayBegin(&inner, "data");
  std::vector<int64_t> out;
  for (int32_t i = 0; i < n; ++i) out.push_back(static_cast<int64_t>(static_cast<uint64_t>(m.parseAsciiInt()) & mask));
  m.readAsciiArrayEnd(inner);
  m.readAsciiStructEnd(saved);
  return out;
}

std::string arrayText(const std::vector<int64_t> &values) {
  std::string out = "{" + std::to_string(values.size()) + ":";
  for (int64_t v : values) out += " " + hex(static_cast<uint64_t>(v));
  return out + "}";
}

// Decodes the request fields of the call and records them in order.
// Without a record (measurements) the values are not put into text.
Request readRequest(const std::string &spec, STPReceivedMessage &m, FlashHostCall *record) {
  Request r;
  // For "bi:L block:N" the first pass takes "bi:L", giving field bi and kind L, and moves pos to
  // 5. The last item sets pos beyond the end, which stops the loop, and an empty shape never
  // enters it.
  size_t pos = 0;
  while (pos < spec.size()) {
    size_t end = spec.find(' ', pos);
    if (end == std::string::npos) end = spec.size();
    const std::string item = spec.substr(pos, end - pos);
    pos = end + 1;
    const std::string field = item.substr(0, item.size() - 2);
    const char kind = item.back();
    std::string value;
    const bool text = record != nullptr;
    switch (kind) {
      case 'L': r.numbers[field] = static_cast<uint64_t>(m.readAsciiInt64(field.c_str()));
        if (text) value = hex(r.numbers[field]);
        break;
      case 'N':
        // The cast to 32 bits prevents sign extension into the 64-bit map, so -1 is kept and
        // recorded as 0xffffffff.
        r.numbers[field] = static_cast<uint32_t>(m.readAsciiInt(field.c_str()));
        if (text) value = hex(r.numbers[field]);
        break;
      case 'A': r.numbers[field] = readAddress(m, field.c_str());
        if (text) value = hex(r.numbers[field]);
        break;
      case 'S': {
        // The returned string has to be released with gen_free, so both the map entry and the
        // record take copies first.
        char *t = m.readAsciiString(field.c_str());
        if (t) r.texts[field] = std::string(t);
        else r.texts[field] = std::nullopt;
        value = t ? t : "null";
        gen_free(t);
        break;
      }
      case 'B': r.arrays[field] = readArray(m, field.c_str(), 0xff); value = arrayText(r.arrays[field]); break;
      case 'H': r.arrays[field] = readArray(m, field.c_str(), 0xffff); value = arrayText(r.arrays[field]); break;
      case 'W': r.arrays[field] = readArray(m, field.c_str(), 0xffffffff); value = arrayText(r.arrays[field]); break;
      // The agent record goes into r.agent and not into the number map. Its members are read in
      // wire order, so the calls must not be rearranged.
      case 'G': {
        char *saved = nullptr;
        m.readAsciiStructBegin(&saved, field.c_str());
        AgentRunRequest &a = r.agent;
        a.startAddress = readAddress(m, "start_addr");
        a.finishAddress = readAddress(m, "finish_addr");
        a.agentSize = static_cast<uint32_t>(m.readAsciiInt("agent_size"));
        a.safeBegin = readAddress(m, "safe_begin");
        a.safeLength = static_cast<uint32_t>(m.readAsciiInt("safe_length"));
        a.waitCycleBeginOffset = static_cast<uint32_t>(m.readAsciiInt("wait_cycle_begin_off"));
        a.waitCycleSize = static_cast<uint32_t>(m.readAsciiInt("wait_cycle_size"));
        a.timeoutMs = static_cast<uint32_t>(m.readAsciiInt("timeout_ms"));
        m.readAsciiStructEnd(saved);
        value = "{start_addr:" + hex(a.startAddress) + " finish_addr:" + hex(a.finishAddress) +
                " agent_size:" + hex(a.agentSize) + " safe_begin:" + hex(a.safeBegin) +
                " safe_length:" + hex(a.safeLength) + " wait_cycle_begin_off:" + hex(a.waitCycleBeginOffset) +
                " wait_cycle_size:" + hex(a.waitCycleSize) + " timeout_ms:" + hex(a.timeoutMs) + "}";
        break;
      }
      default: break;
    }
    if (record) record->fields.emplace_back(field, value);
  }
  return r;
}

}  // namespace

// Returns the first field with the name. An absent field and an empty text both give an empty
// string.
std::string FlashHostCall::field(const std::string &name) const {
  for (const auto &f : fields)
    if (f.first == name) return f.second;
  return std::string();
}

// The reply of one call, written through the call's fault.
class FlashTargetHost::Answer {
 public:
  // Keeps a reference to the reply and a pointer to the fault, so an Answer must not outlive the
  // call it serves.
  Answer(STPMessage &m, const FlashCallFault *fault, bool einfoSet) : m_(m), fault_(fault), einfoSet_(einfoSet) {}

  // A failure of the host's own: carried by einfo (when asked for) in place
  // of the other reply fields.
  void fail(int32_t id, const std::string &text) {
    // Only stores the error. It reaches the reply when einfo() runs, so it has to be called before
    // that; a second call replaces the first error.
    errorId_ = id;
    errorText_ = text;
  }
  bool failed() const { return errorId_ != 0 || (fault_ && fault_->einfoId != 0); }

  void einfo() {
    if (!want("einfo", true)) return;
    int32_t id = errorId_;
    std::string text = errorText_;
    // An injected error takes precedence over one the host found itself.
    if (fault_ && fault_->einfoId != 0) {
      id = fault_->einfoId;
      text = fault_->einfoText;
    }
    m_.writeAsciiStructBegin("einfo");
    // The struct is written even when the module did not ask for errors. With einfo_set 0, an
    // error 1 is sent as id 0 with a null text.
    m_.writeAsciiInt("id", einfoSet_ ? id : 0);
    m_.writeAsciiString("str", einfoSet_ && id != 0 ? text.c_str() : nullptr);
    m_.writeAsciiStructEnd();
  }
  void u64(const char *name, uint64_t v) {
    if (want(name)) m_.writeAsciiInt64(name, static_cast<int64_t>(v));
  }
  void i32(const char *name, int32_t v) {
    if (want(name)) m_.writeAsciiInt(name, v);
  }
  void flag(const char *name, bool v) { i32(name, v ? 1 : 0); }
  void text(const char *name, const std::optional<std::string> &v) {
    if (want(name)) m_.writeAsciiString(name, v ? v->c_str() : nullptr);
  }
  // Writes the same form that readAddress reads: a struct around one unnamed 64-bit number.
  void address(const char *name, uint64_t v) {
    if (!want(name)) return;
    m_.writeAsciiStructBegin(name);
    m_.writeAsciiInt64Element(static_cast<int64_t>(v));
    m_.writeAsciiStructEnd();
  }
  template <typename T>
  void array(const char *name, const std::vector<T> &values) {
    if (!want(name)) return;
    int32_t n = static_cast<int32_t>(values.size());
    // arrayElements can only shorten the array, and a negative value leaves it whole. arrayCount
    // changes just the count field, so the two can disagree: four values with arrayElements 2 and
    // arrayCount 9 are sent as count 9 followed by two elements. Without arrayCount, the count
    // would be 2.
    if (fault_ && fault_->arrayElements >= 0 && fault_->arrayElements < n) n = fault_->arrayElements;
    const int32_t count = fault_ && fault_->arrayCount ? *fault_->arrayCount : n;
    m_.writeAsciiStructBegin(name);
    m_.writeAsciiInt("count", count);
    m_.writeAsciiArrayBegin("data", n);
    // Elements are sent as signed 32-bit numbers, so a 32-bit word 0xffffffff goes out as -1 while
    // a byte 0xff stays 255.
    for (int32_t i = 0; i < n; ++i) m_.writeAsciiIntElement(static_cast<int32_t>(values[static_cast<size_t>(i)]));
    m_.writeAsciiArrayEnd();
    m_.writeAsciiStructEnd();
  }

 private:
  // Decides whether the fault lets a field through. The name "*" removes the whole content of the
  // reply, einfo included, and any other name removes just that field. A fault with a non-zero
  // einfoId leaves einfo as the only field that can pass.
  bool want(const char *name, bool isEinfo = false) const {
    if (!fault_) return true;
    for (const std::string &missing : fault_->missingFields)
      if (missing == "*" || missing == name) return false;
    // An einfo error (injected or the host's own) replaces the other fields.
    if (!isEinfo && failed()) return false;
    return true;
  }

  STPMessage &m_;
  const FlashCallFault *fault_;
  bool einfoSet_;
  int32_t errorId_ = 0;
  std::string errorText_;
};

// The registered answers capture this, so the object has to stay alive as long as the port may
// deliver calls. Each answer holds its own copy of the name.
FlashTargetHost::FlashTargetHost(FlashPort &host) : host_(host) {
  for (const std::string &name : ServiceHost::hostCallNames())
    host_.setCallAnswer(name, [this, name](STPReceivedMessage &call, STPMessage &reply) { answer(name, call, reply); });
}

FlashTarget &FlashTargetHost::addTarget(uint64_t ti) {
  // Adding a ti that already exists returns the present target with its state kept.
  FlashTarget &t = targets_[ti];
  t.ti = ti;
  return t;
}

FlashBank &FlashTargetHost::addBank(uint64_t bi, uint64_t ti, int32_t bank) {
  // Adding a known bi again changes its target and bank number but keeps the rest of its state.
  // The ti is not checked against the known targets.
  FlashBank &b = banks_[bi];
  b.bi = bi;
  b.ti = ti;
  b.bank = bank;
  return b;
}

FlashTarget *FlashTargetHost::target(uint64_t ti) {
  auto it = targets_.find(ti);
  return it == targets_.end() ? nullptr : &it->second;
}

FlashBank *FlashTargetHost::bank(uint64_t bi) {
  auto it = banks_.find(bi);
  return it == banks_.end() ? nullptr : &it->second;
}

namespace {

// The EBR holding a block, or null.
const FlashEbr *ebrOf(const FlashBank &b, int32_t block) {
  for (const auto &entry : b.ebrs) {
    const FlashEbr &e = entry.second;
    // An EBR with firstBlock 8 and blockCount 4 holds blocks 8 to 11. Where ranges overlap, the
    // first entry found wins.
    if (block >= e.firstBlock && block - e.firstBlock < e.blockCount) return &e;
  }
  return nullptr;
}

// Accepts the four access widths the bus calls use and leaves bytes unchanged when it returns
// false.
bool widthBytes(uint32_t bits, unsigned &bytes) {
  if (bits != 8 && bits != 16 && bits != 32 && bits != 64) return false;
  bytes = bits / 8;
  return true;
}

}  // namespace

void FlashTargetHost::answer(const std::string &name, STPReceivedMessage &call, STPMessage &reply) {
  // The time covers decoding, the simulated work and writing the reply, and is added up over
  // calls, so measurements can separate the host's share. The steady clock is unaffected by
  // changes of the system time.
  const auto start = std::chrono::steady_clock::now();
  answerCall(name, call, reply);
  answerSeconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void FlashTargetHost::answerCall(const std::string &name, STPReceivedMessage &call, STPMessage &reply) {
  // A name without a shape returns here, before it is recorded or counted.
  auto shape = requestShapes().find(name);
  if (shape == requestShapes().end()) return;
  const std::string &spec = shape->second;
  FlashHostCall record;
  record.name = name;
  Request r = readRequest(spec, call, record_ ? &record : nullptr);
  // Recorded before a fault is chosen, so calls that are later held back or not carried out still
  // appear in the list.
  if (record_) calls_.push_back(std::move(record));

  const FlashCallFault *fault = nullptr;
  // Counted first, so the number given to the chooser already includes this call.
  ++callCount_;
  if (chooser_) fault = chooser_(name, callCount_);
  auto f = faults_.find(name);
  // The fault set for a name applies only when the chooser gave none, and its times are not used
  // up while the chooser decides. A times of 2 covers two calls, 0 means used up, and a negative
  // value never runs out.
  if (!fault && f != faults_.end() && f->second.times != 0) {
    fault = &f->second;
    if (f->second.times > 0) --f->second.times;
  }
  if (fault && fault->noReply) {
    // A held call changes no target or bank state. If the host cannot hold the reply, the
    // violation is reported and the call goes on as usual.
    if (host_.holdReply()) return;
    violation("a call without reply (" + name + ") needs a host that can hold replies back");
  }
  Answer a(reply, fault, r.u64("einfo_set") != 0);
  // The state is left untouched, and einfo is the only field written, for calls whose shape has
  // einfo_set.
  if (fault && fault->notCarriedOut) {
    if (spec.find("einfo_set:") != std::string::npos) a.einfo();
    return;
  }

  const uint64_t ti = r.u64("ti");
  const uint64_t bi = r.u64("bi");
  const int32_t block = r.i32("block");
  FlashTarget *t = nullptr;
  FlashBank *b = nullptr;
  const bool usesTarget = spec.rfind("ti:", 0) == 0;
  const bool usesBank = spec.rfind("bi:", 0) == 0;
  // print_string only adds to the message list and uses no target state, so an unknown ti is
  // accepted for it.
  if (usesTarget && name != "print_string") {
    t = target(ti);
    if (!t) violation(name + ": unknown ti " + hex(ti));
  }
  if (usesBank) {
    b = bank(bi);
    if (!b) violation(name + ": unknown bi " + hex(bi));
  }
  // Blank objects let the branches below run without null checks after an unknown ti or bi. Reads
  // then give default values and writes are thrown away. They are static, so both are reset for
  // each call; otherwise a write from one bad call would show up in the next.
  static FlashTarget noTarget;
  static FlashBank noBank;
  noTarget = FlashTarget();
  noBank = FlashBank();
  FlashTarget &T = t ? *t : noTarget;
  FlashBank &B = b ? *b : noBank;
  const uint64_t address = r.u64("address");
  // For requests that cannot be served at all, such as a bad width or a target without a bus: the
  // module gets an error and the test a violation. A refusal by the simulated bus or CPU uses
  // a.fail alone, since tests may provoke it on purpose.
  auto failAccess = [&](const std::string &what) {
    a.fail(1, what);
    violation(name + ": " + what);
  };

  if (name == "bank_clear") {
    // Forgets the layout, setup mark, timer and touched set. Stored buffers, blank maps, base
    // address and architecture data stay.
    B.ebrs.clear();
    B.setup = false;
    B.timedBlock = -1;
    B.touched.clear();
  } else if (name == "block_erase_elapsed_s") {
    // Whole seconds, rounded down: a timer started at 10000 ms and read at 12900 ms gives 2. A
    // block other than the timed one gives 0.
    a.i32("elapsed_s", B.timedBlock >= 0 && block == B.timedBlock
                           ? static_cast<int32_t>((nowMs_ - B.timerStartMs) / 1000)
                           : 0);
  } else if (name == "block_touched") {
    a.flag("touched", B.touched.count(block) != 0);
  } else if (name == "f2_block_address" || name == "f2_block_offset" || name == "f2_block_size" ||
             name == "f2_block_valid" || name == "get_page_bytes") {
    const FlashEbr *e = ebrOf(B, block);
    // With offset 0x10000, firstBlock 4 and blockSize 0x4000, block 6 lies at 0x10000 + 2 * 0x4000
    // = 0x18000; a base address of 0x400000 makes that 0x418000. The product is formed in 64 bits.
    // A block outside the EBRs answers zero or false in all five calls.
    const int64_t offset = e ? static_cast<int64_t>(e->offset) + int64_t{block - e->firstBlock} * e->blockSize : 0;
    if (name == "f2_block_address") a.address("address", e ? B.baseAddress + static_cast<uint64_t>(offset) : 0);
    if (name == "f2_block_offset") a.i32("offset", static_cast<int32_t>(offset));
    if (name == "f2_block_size") a.i32("size", e ? e->blockSize : 0);
    if (name == "f2_block_valid") a.flag("valid", e && e->valid);
    if (name == "get_page_bytes") a.i32("page_bytes", e ? e->pageBytes : 0);
  } else if (name == "f2_block_count") {
    int32_t count = 0;
    // Blocks of EBRs marked not valid count too. A blockCount set on the bank replaces the sum, so
    // a test can report a number that differs from the layout.
    for (const auto &e : B.ebrs) count += e.second.blockCount;
    a.i32("count", B.blockCount ? *B.blockCount : count);
  } else if (name == "f2_device_size") {
    int64_t size = 0;
    // Summed in 64 bits and narrowed only for the reply, whose size field has 32.
    for (const auto &e : B.ebrs) size += int64_t{e.second.blockCount} * e.second.blockSize;
    a.i32("size", static_cast<int32_t>(size));
  } else if (name == "get_agent_start_addr") {
    a.address("addr", T.agentStart);
  } else if (name == "get_arch_info") {
    a.array("arch_info", B.archInfo);
  } else if (name == "get_base_address") {
    a.address("base_address", B.baseAddress);
  } else if (name == "get_bi") {
    // Stays 0 when no bank matches, so 0 cannot serve as the bi of a bank that is to be found
    // here. If several match, the last one visited wins.
    uint64_t found = 0;
    for (const auto &entry : banks_)
      if (entry.second.ti == ti && entry.second.bank == r.i32("bank")) found = entry.first;
    a.u64("bi", found);
  } else if (name == "get_blank_map" || name == "get_block_buffer") {
    // Both calls share one reply form. A block with nothing stored gives an empty array and 0
    // bytes, and bytes_copied keeps the stored size even when a fault shortens the array.
    auto &store = name == "get_blank_map" ? B.blankMaps : B.blockBuffers;
    auto it = store.find(block);
    std::vector<uint8_t> bytes = it == store.end() ? std::vector<uint8_t>() : it->second;
    a.array("buffer", bytes);
    a.i32("bytes_copied", static_cast<int32_t>(bytes.size()));
  } else if (name == "get_block_alignment") {
    a.i32("block_alignment", T.blockAlignment);
  } else if (name == "get_block_erase_timeout_s") {
    a.i32("timeout_s", B.eraseTimeoutS);
  } else if (name == "get_chip_bits") {
    a.i32("chip_bits", B.chipBits);
  } else if (name == "get_cpu_string") {
    a.text("cpu_string", T.cpuString);
  } else if (name == "get_device_bits") {
    a.i32("device_bits", B.deviceBits);
  } else if (name == "get_target_ram_bytes") {
    a.i32("bytes", T.ramBytes);
  } else if (name == "get_ti") {
    a.u64("ti", B.ti);
  } else if (name == "get_timed_block") {
    a.i32("block", B.timedBlock);
  } else if (name == "is_bank_setup") {
    a.flag("setup", B.setup);
  } else if (name == "is_big_endian") {
    a.flag("big_endian", T.bigEndian);
  } else if (name == "is_shadow_bank") {
    a.flag("shadow", B.shadow);
  } else if (name == "log_message") {
    messages_.push_back(std::string("log: ") + (r.text("str") ? r.text("str") : ""));
  } else if (name == "mark_bank_setup") {
    B.setup = true;
  } else if (name == "print_string") {
    messages_.push_back("print[" + std::to_string(r.i32("bank")) + "," + std::to_string(r.i32("error")) + "," +
                        std::to_string(r.i32("verbose_only")) + "]: " + (r.text("str") ? r.text("str") : ""));
  } else if (name == "set_arch_info") {
    B.archInfo.clear();
    for (int64_t w : r.array("arch_info")) B.archInfo.push_back(static_cast<uint32_t>(w));
  } else if (name == "set_big_endian") {
    T.bigEndian = r.i32("big_endian") != 0;
  } else if (name == "set_block_buffer") {
    std::vector<uint8_t> bytes;
    for (int64_t v : r.array("buffer")) bytes.push_back(static_cast<uint8_t>(v));
    // Replaces any earlier buffer of the block and marks it touched, even when the new buffer is
    // empty.
    B.blockBuffers[block] = bytes;
    B.touched.insert(block);
    a.i32("bytes_copied", static_cast<int32_t>(bytes.size()));
  } else if (name == "set_block_erase_timeout_s") {
    B.eraseTimeoutS = r.i32("timeout_s");
  } else if (name == "set_device_ports") {
    B.deviceWidth = r.i32("device_width");
    B.chipWidth = r.i32("chip_width");
  } else if (name == "set_ebr") {
    FlashEbr e;
    e.offset = r.i32("offset");
    e.firstBlock = r.i32("first_block");
    e.blockCount = r.i32("block_count");
    e.blockSize = r.i32("block_size");
    e.valid = r.i32("valid") != 0;
    e.pageBytes = r.i32("page_bytes");
    // Stored under the index i, so sending the same i again replaces that entry.
    B.ebrs[r.i32("i")] = e;
  } else if (name == "set_erased_val") {
    B.erasedValue = r.i32("e_val");
  } else if (name == "set_status_message") {
    messages_.push_back(std::string("status: ") + (r.text("status") ? r.text("status") : ""));
  } else if (name == "start_block_timer") {
    // Any negative block stops timing: it is stored as -1, which block_erase_elapsed_s answers
    // with 0.
    B.timedBlock = block < 0 ? -1 : block;
    B.timerStartMs = nowMs_;
  } else if (name == "svc_flash_version") {
    a.i32("version", flashVersion_);
  } else if (name == "target_clear_bp") {
    // This call has no einfo, so a failure shows only as a violation and the module is not told.
    if (!T.cpu || !T.cpu->clearBreakpoint(r.i32("bpid"))) violation(name + ": no breakpoint " + hex(r.u64("bpid")));
  } else if (name == "target_pad_addr32") {
    const int32_t a32 = r.i32("addr32");
    // Taken as unsigned first so the sign does not spread. With padsWithOnes, 0x80001000 becomes
    // 0xFFFFFFFF80001000; without it the upper half stays zero. An address below 0x80000000 is the
    // same either way.
    const uint64_t low = static_cast<uint32_t>(a32);
    a.address("address", T.padsWithOnes && a32 < 0 ? 0xFFFFFFFF00000000ull | low : low);
  } else if (name == "target_ptr_bits") {
    a.einfo();
    a.i32("bits", T.ptrBits);
  } else if (name == "target_read" || name == "target_write") {
    unsigned bytes = 0;
    uint64_t val = 0;
    // The width is checked before the bus is touched, and each failure ends the chain. A failed
    // access still goes on to einfo below, so the error reaches the reply.
    if (!widthBytes(r.i32("bits") & 0xffffffffu, bytes))
      failAccess("access width " + std::to_string(r.i32("bits")) + " bits");
    else if (!T.bus)
      failAccess("no target bus");
    else if (name == "target_read" ? !T.bus->read(address, bytes, val)
                                   : !T.bus->write(address, bytes, r.u64("data")))
      a.fail(1, name + " at " + hex(address) + " failed");
    a.einfo();
    if (name == "target_read") a.u64("val", val);
  } else if (name == "target_readarray8") {
    const int32_t size = r.i32("size");
    std::vector<uint8_t> bytes;
    // Must come before resize, where a negative size cast to size_t would ask for an enormous
    // buffer.
    if (size < 0)
      failAccess("negative size");
    else if (!T.bus)
      failAccess("no target bus");
    else {
      bytes.resize(static_cast<size_t>(size));
      if (!T.bus->readBlock(address, bytes.data(), bytes.size())) {
        // Drops whatever a failed read left in the buffer, so the array is sent empty.
        bytes.clear();
        a.fail(1, name + " at " + hex(address) + " failed");
      }
    }
    // Here data comes before einfo, while target_read and target_regread write einfo first.
    a.array("data", bytes);
    a.einfo();
  } else if (name == "target_regread" || name == "target_regwrite") {
    const char *reg = r.text("regname");
    uint64_t val = 0;
    if (!T.cpu)
      failAccess("no target CPU");
    else if (name == "target_regread" ? !T.cpu->readRegister(reg ? reg : "", val)
                                      : !T.cpu->writeRegister(reg ? reg : "", r.u64("data")))
      a.fail(1, std::string("no register ") + (reg ? reg : ""));
    a.einfo();
    if (name == "target_regread") a.u64("val", val);
  } else if (name == "target_run") {
    std::string error;
    if (!T.cpu)
      failAccess("no target CPU");
    else if (!T.cpu->run(r.agent, error))
      a.fail(1, error.empty() ? "run failed" : error);
    a.einfo();
  } else if (name == "target_set_bp") {
    int32_t id = -1;
    if (!T.cpu)
      failAccess("no target CPU");
    else if ((id = T.cpu->setBreakpoint(address, static_cast<uint32_t>(r.i32("bits")))) < 0)
      a.fail(1, "no breakpoint at " + hex(address));
    a.einfo();
    a.i32("id", id < 0 ? 0 : id);
  } else if (name == "target_writearray8" || name == "target_writearray16" || name == "target_writearray32") {
    const std::vector<int64_t> data = r.array("data");
    const unsigned width = name == "target_writearray8" ? 1 : name == "target_writearray16" ? 2 : 4;
    if (!T.bus) {
      failAccess("no target bus");
    } else if (width == 1) {
      // Bytes go to the bus as one block write, while wider elements are written one by one below.
      std::vector<uint8_t> bytes;
      for (int64_t v : data) bytes.push_back(static_cast<uint8_t>(v));
      if (!T.bus->writeBlock(address, bytes.data(), bytes.size())) a.fail(1, name + " at " + hex(address) + " failed");
    } else {
      // Element i goes to address + i * width: with 32-bit words from 0x1000, element 3 goes to
      // 0x100c. The first failure stops the loop and is reported with its own address, and the
      // elements already written stay.
      for (size_t i = 0; i < data.size(); ++i)
        if (!T.bus->write(address + i * width, width, static_cast<uint64_t>(data[i]))) {
          a.fail(1, name + " at " + hex(address + i * width) + " failed");
          break;
        }
    }
    a.einfo();
  } else if (name == "unlock_blocks_enabled") {
    a.flag("unlock", B.unlock);
  }
}

}  // namespace sim
