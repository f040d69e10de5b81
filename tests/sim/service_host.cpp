/*
 * Plays the host's end of the in-process link: it queues framed packets in a buffer shared with
 * the module and drains the module's buffer when notified. Opening exchanges the addresses of both
 * sides' transport words, and negotiation then swaps message tables, from which later requests
 * take their ids. What the module writes runs through readModule to handlePacket, which files
 * replies by sequence number, reads the peer's table or answers a call. Since a notification can
 * run inside a send, calls and replies may nest on one stack. Callbacks find their host through an
 * integer key in a process-wide map.
 */
#include "sim/service_host.h"

#include <cstring>
#include <optional>

#include "shared/indgen.h"
#include "sim/module_loader.h"

namespace sim {

namespace {

// The starting size of the send buffer; appendPacket doubles it when a packet does not fit.
constexpr int32_t kInitialCapacity = 0x8000;
// Eleven 32-bit words, numbered 0 to 10 in makePacket, make 44 bytes.
constexpr int32_t kHeaderBytes = 44;

// Assembling the word from single bytes makes the result little-endian on any machine and needs no
// alignment: 2C 00 00 00 reads as 44.
uint32_t readWord(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void putWord(std::vector<uint8_t> &out, uint32_t w) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
}

// A function-local static is built on first use, so a host created during static initialization
// finds a ready map.
std::map<int, ServiceHost *> &hostMap() {
  static std::map<int, ServiceHost *> hosts;
  return hosts;
}

// Incremented before use, so the first key is 1. Keys are not handed back, which lets a late
// callback for a destroyed host find nothing instead of a different host.
int g_nextKey = 0;

// Copies the bytes, so the packet stays usable after the buffer it came from is reused or erased.
LinkPacket makePacket(bool fromHost, const char *bytes, int32_t h, int32_t b) {
  LinkPacket p;
  p.fromHost = fromHost;
  p.bytes.assign(reinterpret_cast<const uint8_t *>(bytes), reinterpret_cast<const uint8_t *>(bytes) + h + b);
  p.headerSize = h;
  p.bodySize = b;
  // Header words beyond the stated header size read as 0 instead of picking up body bytes. A
  // 32-byte header ends with word 7, so flags, conversation and depth become 0.
  auto w = [&](int i) { return i * 4 < h ? p.word(i) : 0u; };
  p.fromRN = static_cast<int32_t>(w(2));
  p.toRN = static_cast<int32_t>(w(3));
  p.sequence = w(4);
  p.replyTo = w(5);
  p.type = static_cast<int32_t>(w(6));
  p.messageId = static_cast<int32_t>(w(7));
  p.flags = w(8);
  p.conversation = w(9);
  p.depth = w(10);
  return p;
}

// An array record field: { count:n data:(n )[ elements ] }.
template <typename T>
std::function<void(STPMessage &)> arrayField(const char *field, const std::vector<T> &values) {
  // Name and values are copied into the closure, because it runs when the request is written,
  // possibly long after the caller's pointer is gone.
  std::string f(field);
  return [f, values](STPMessage &m) {
    const int32_t n = static_cast<int32_t>(values.size());
    m.writeAsciiStructBegin(f.c_str());
    m.writeAsciiInt("count", n);
    m.writeAsciiArrayBegin("data", n);
    for (T v : values) m.writeAsciiIntElement(v);
    m.writeAsciiArrayEnd();
    m.writeAsciiStructEnd();
  };
}

}  // namespace

// --- ServiceEntryPoints --------------------------------------------------------------

ServiceEntryPoints ServiceEntryPoints::fromModule(const ModuleLoader &module) {
  // A name the module does not export comes out as a null pointer without an error here. The
  // pointers are usable only while the module stays loaded.
  ServiceEntryPoints e;
  e.initializeService = module.entry<InitializeFn>("initializeService");
  e.negotiate = module.entry<NegotiateFn>("negotiate");
  e.driveIdle = module.entry<DriveIdleFn>("driveIdle");
  e.shutdownService = module.entry<ShutdownFn>("shutdownService");
  return e;
}

// --- LinkPacket ----------------------------------------------------------------------

uint32_t LinkPacket::word(int i) const {
  // Any index outside the packet gives 0. Unlike the lambda in makePacket, this bound is the whole
  // packet, so an index past the header returns body bytes.
  if (i < 0 || static_cast<size_t>(i) * 4 + 4 > bytes.size()) return 0;
  return readWord(bytes.data() + 4 * i);
}

std::string LinkPacket::text() const {
  std::string out;
  for (int32_t i = 0; i < bodySize; ++i) {
    char c = static_cast<char>(bytes[static_cast<size_t>(headerSize + i)]);
    // The first zero byte ends the text, which drops the padding behind the body.
    if (c == '\0') break;
    out.push_back(c);
  }
  return out;
}

std::string LinkPacket::name() const {
  // Takes the first space-separated word of the body, skipping leading spaces: " get_bi { 1 }"
  // gives "get_bi", and a blank body gives an empty name.
  std::string t = text();
  size_t begin = t.find_first_not_of(' ');
  if (begin == std::string::npos) return std::string();
  size_t end = t.find(' ', begin);
  return t.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

std::unique_ptr<STPReceivedMessage> LinkPacket::message() const {
  return std::make_unique<STPReceivedMessage>(reinterpret_cast<const char *>(bytes.data()), headerSize, bodySize);
}

// --- FlashRequest --------------------------------------------------------------------

FlashRequest &FlashRequest::u64(const char *field, uint64_t value) {
  std::string f(field);
  // Fields are stored as closures and written in the order of the chained calls. The cast keeps
  // the bits, so a value from 2^63 up is handed on as negative: all ones becomes -1.
  fields_.push_back([f, value](STPMessage &m) { m.writeAsciiInt64(f.c_str(), static_cast<int64_t>(value)); });
  return *this;
}

FlashRequest &FlashRequest::i32(const char *field, int32_t value) {
  std::string f(field);
  fields_.push_back([f, value](STPMessage &m) { m.writeAsciiInt(f.c_str(), value); });
  return *this;
}

FlashRequest &FlashRequest::str(const char *field, const char *value) {
  std::string f(field);
  // The optional keeps a null string apart from an empty one, and a std::string must not be built
  // from a null pointer.
  std::optional<std::string> v;
  if (value) v = value;
  fields_.push_back([f, v](STPMessage &m) { m.writeAsciiString(f.c_str(), v ? v->c_str() : nullptr); });
  return *this;
}

// An address is a structure holding one unnamed 64-bit element, so it is not interchangeable with
// a plain u64 field of the same name.
FlashRequest &FlashRequest::address(const char *field, uint64_t value) {
  std::string f(field);
  fields_.push_back([f, value](STPMessage &m) {
    m.writeAsciiStructBegin(f.c_str());
    m.writeAsciiInt64Element(static_cast<int64_t>(value));
    m.writeAsciiStructEnd();
  });
  return *this;
}

FlashRequest &FlashRequest::bytes(const char *field, const std::vector<uint8_t> &values) {
  fields_.push_back(arrayField(field, values));
  return *this;
}

FlashRequest &FlashRequest::words(const char *field, const std::vector<int32_t> &values) {
  fields_.push_back(arrayField(field, values));
  return *this;
}

FlashRequest &FlashRequest::raw(const std::string &text) {
  // The text is handed over as it stands, with no field name or structure added, so a test can
  // send fields that the typed methods would not produce.
  fields_.push_back([text](STPMessage &m) { m.writeAsciiText(text.c_str()); });
  return *this;
}

// The name goes first because the receiver reads it as the leading word. Writing changes nothing
// in the request, so the same one can be sent again.
void FlashRequest::write(STPMessage &message) const {
  message.writeAsciiWord(name_.c_str());
  for (const auto &f : fields_) f(message);
}

namespace flashreq {

// These builders fix the order of the fields on the wire, which follows the chain and not the
// field names. They do not check values, so out-of-range arguments can be sent on purpose.
FlashRequest asynchronous_erase(uint64_t bi) { return FlashRequest("asynchronous_erase").u64("bi", bi); }

FlashRequest blank_map(uint64_t bi, int32_t block, int32_t page_bytes, int32_t map_bytes, int32_t einfo_set) {
  return FlashRequest("blank_map")
      .u64("bi", bi)
      .i32("block", block)
      .i32("page_bytes", page_bytes)
      .i32("map_bytes", map_bytes)
      .i32("einfo_set", einfo_set);
}

FlashRequest block_crc(uint64_t bi, int32_t block, int32_t einfo_set) {
  return FlashRequest("block_crc").u64("bi", bi).i32("block", block).i32("einfo_set", einfo_set);
}

FlashRequest block_erase_done(uint64_t bi, int32_t block, int32_t einfo_set) {
  return FlashRequest("block_erase_done").u64("bi", bi).i32("block", block).i32("einfo_set", einfo_set);
}

FlashRequest block_erased(uint64_t bi, int32_t block, int32_t einfo_set) {
  return FlashRequest("block_erased").u64("bi", bi).i32("block", block).i32("einfo_set", einfo_set);
}

// The three buffer and flash addresses go out as address structures, whereas bi is a plain 64-bit
// integer.
FlashRequest copy_to_flash(uint64_t bi, int32_t block, uint64_t buf_start, uint64_t buf_end, uint64_t flash_start,
                           int32_t einfo_set) {
  return FlashRequest("copy_to_flash")
      .u64("bi", bi)
      .i32("block", block)
      .address("buf_start_addr", buf_start)
      .address("buf_end_addr", buf_end)
      .address("flash_start_addr", flash_start)
      .i32("einfo_set", einfo_set);
}

// Here base goes out ahead of bi. A null option is passed on as a null string and not left out.
FlashRequest detect(uint64_t base, uint64_t bi, const char *option) {
  return FlashRequest("detect").address("base", base).u64("bi", bi).str("option", option);
}

FlashRequest driver_valid(uint64_t bi, const std::vector<int32_t> &arch_info) {
  return FlashRequest("driver_valid").u64("bi", bi).words("arch_info", arch_info);
}

FlashRequest driver_version(uint64_t bi, int32_t size, int32_t einfo_set) {
  return FlashRequest("driver_version").u64("bi", bi).i32("size", size).i32("einfo_set", einfo_set);
}

// The three directories may be null; each then still has its field in the request.
FlashRequest find_chip_in_db(uint64_t ti, int32_t bank, int32_t algorithms_in, int32_t geometry_in,
                             const char *userdir, const char *sitedir, const char *sitedefaultdir) {
  return FlashRequest("find_chip_in_db")
      .u64("ti", ti)
      .i32("bank", bank)
      .i32("algorithms_in", algorithms_in)
      .i32("geometry_in", geometry_in)
      .str("userdir", userdir)
      .str("sitedir", sitedir)
      .str("sitedefaultdir", sitedefaultdir);
}

FlashRequest get_agent_size(uint64_t bi) { return FlashRequest("get_agent_size").u64("bi", bi); }

FlashRequest get_detect_rank() { return FlashRequest("get_detect_rank"); }

FlashRequest get_flash_type(uint64_t bi) { return FlashRequest("get_flash_type").u64("bi", bi); }

FlashRequest program_direct(uint64_t bi, int32_t block, const std::vector<uint8_t> &buffer, uint64_t start_addr,
                            int32_t einfo_set) {
  return FlashRequest("program_direct")
      .u64("bi", bi)
      .i32("block", block)
      .bytes("buffer", buffer)
      .address("start_addr", start_addr)
      .i32("einfo_set", einfo_set);
}

FlashRequest read_array(uint64_t bi, uint64_t address, int32_t size, int32_t einfo_set) {
  return FlashRequest("read_array")
      .u64("bi", bi)
      .address("address", address)
      .i32("size", size)
      .i32("einfo_set", einfo_set);
}

FlashRequest reset(uint64_t bi, int32_t block, int32_t einfo_set) {
  return FlashRequest("reset").u64("bi", bi).i32("block", block).i32("einfo_set", einfo_set);
}

FlashRequest start_block_erase(uint64_t bi, int32_t block, int32_t einfo_set) {
  return FlashRequest("start_block_erase").u64("bi", bi).i32("block", block).i32("einfo_set", einfo_set);
}

FlashRequest verify(uint64_t bi, int32_t block, const std::vector<uint8_t> &buffer, int32_t einfo_set) {
  return FlashRequest("verify")
      .u64("bi", bi)
      .i32("block", block)
      .bytes("buffer", buffer)
      .i32("einfo_set", einfo_set);
}

}  // namespace flashreq

// --- ServiceHost ---------------------------------------------------------------------

const std::vector<std::string> &ServiceHost::hostCallNames() {
  // Positions in this list become the ids sent in the negotiation when no row is omitted, so
  // inserting a name shifts the ids behind it.
  static const std::vector<std::string> names = {
      "bank_clear",           "block_erase_elapsed_s",
      "block_touched",        "f2_block_address",
      "f2_block_count",       "f2_block_offset",
      "f2_block_size",        "f2_block_valid",
      "f2_device_size",       "get_agent_start_addr",
      "get_arch_info",        "get_base_address",
      "get_bi",               "get_blank_map",
      "get_block_alignment",  "get_block_buffer",
      "get_block_erase_timeout_s", "get_chip_bits",
      "get_cpu_string",       "get_device_bits",
      "get_page_bytes",       "get_target_ram_bytes",
      "get_ti",               "get_timed_block",
      "is_bank_setup",        "is_big_endian",
      "is_shadow_bank",       "log_message",
      "mark_bank_setup",      "print_string",
      "set_arch_info",        "set_big_endian",
      "set_block_buffer",     "set_block_erase_timeout_s",
      "set_device_ports",     "set_ebr",
      "set_erased_val",       "set_status_message",
      "start_block_timer",    "svc_flash_version",
      "target_clear_bp",      "target_pad_addr32",
      "target_ptr_bits",      "target_read",
      "target_readarray8",    "target_regread",
      "target_regwrite",      "target_run",
      "target_set_bp",        "target_write",
      "target_writearray16",  "target_writearray32",
      "target_writearray8",   "unlock_blocks_enabled",
  };
  return names;
}

// Once open, the module holds the addresses of this object's transport words, so the object must
// stay where it is until shutdown.
ServiceHost::ServiceHost(const ServiceEntryPoints &entries, std::string modulePath)
    : entries_(entries), modulePath_(std::move(modulePath)), key_(++g_nextKey) {
  storage_.assign(kInitialCapacity, '\0');
  capacity_ = kInitialCapacity;
  data_ = storage_.data();
  hostMap()[key_] = this;
}

ServiceHost::~ServiceHost() {
  // Shutting down comes before leaving the map, so that a notification raised during the shutdown
  // still finds this host.
  if (isOpen()) shutdown();
  hostMap().erase(key_);
}

ServiceHost *ServiceHost::byKey(int key) {
  auto it = hostMap().find(key);
  return it == hostMap().end() ? nullptr : it->second;
}

// The entry point takes a plain function pointer and an integer, so the key stands in for the
// object. A key without a host is ignored.
void ServiceHost::notifyTrampoline(int key) {
  if (ServiceHost *host = byKey(key)) host->onModuleNotify();
}

int ServiceHost::idleTrampoline(int key) {
  if (ServiceHost *host = byKey(key)) host->idleCalls_.push_back(key);
  return 0;
}

void ServiceHost::onModuleNotify() {
  ++notifyCalls_;
  // With draining off, the notification is only counted and the packets stay in the module's
  // buffer until readModule is called directly.
  if (drainOnNotify_) readModule();
}

int32_t ServiceHost::open(const char *serviceName) { return openWithNulls({}, serviceName); }

// The numbers in nullArguments are 1-based argument positions of initializeService. Positions 7
// and 15 are the integer keys and cannot be nulled.
int32_t ServiceHost::openWithNulls(const std::vector<int> &nullArguments, const char *serviceName) {
  auto isNull = [&](int index) {
    for (int n : nullArguments)
      if (n == index) return true;
    return false;
  };
  // The host's words are passed by address so both sides see later changes, such as a moved
  // buffer. The module's pointers come back through the out arguments from position 8 to 13.
  int32_t id = entries_.initializeService(
      isNull(1) ? nullptr : serviceName, isNull(2) ? nullptr : &start_, isNull(3) ? nullptr : &length_,
      isNull(4) ? nullptr : &capacity_, isNull(5) ? nullptr : &data_, isNull(6) ? nullptr : &notifyTrampoline,
      key_, isNull(8) ? nullptr : &moduleStart_, isNull(9) ? nullptr : &moduleLength_,
      isNull(10) ? nullptr : &moduleCapacity_, isNull(11) ? nullptr : &moduleData_,
      isNull(12) ? nullptr : &moduleNotify_, isNull(13) ? nullptr : &moduleNotifyArg_,
      (isNull(14) || !giveIdle_) ? nullptr : &idleTrampoline, key_, isNull(16) ? nullptr : modulePath_.c_str());
  // A failed open leaves id_ as it was; the raw result still goes back to the caller.
  if (id > 0) id_ = id;
  return id;
}

void ServiceHost::sendNegotiation(bool notify) {
  // Type 12 with message id 1 marks a negotiation, the same pair that handlePacket looks for in
  // the other direction.
  STPMessage m(kHostRN, kModuleRN, 12, 1, 0, 0x2, newConversation(), 1);
  m.writeAsciiWordField("name", kRole);
  m.writeAsciiString("vstamp", "1");
  m.writeAsciiInt("flags", negotiationFlags_);
  m.writeAsciiArrayBegin("tags", 0);
  m.writeAsciiArrayEnd();
  std::vector<std::string> names;
  for (const std::string &name : hostCallNames()) {
    bool omitted = false;
    for (const std::string &o : omittedRows_) omitted = omitted || o == name;
    if (!omitted) names.push_back(name);
  }
  m.writeAsciiArrayBegin("msgs", static_cast<int32_t>(names.size()));
  for (size_t i = 0; i < names.size(); ++i) {
    auto flags = rowFlags_.find(names[i]);
    m.writeAsciiStructElementBegin();
    // The id is the position after omissions: leaving out "bank_clear" gives id 0 to
    // "block_erase_elapsed_s". Answering is unaffected, since answerCall goes by the name in the
    // body.
    m.writeAsciiInt("id", static_cast<int32_t>(i));
    m.writeAsciiWordField("name", names[i].c_str());
    // A row without an entry in rowFlags_ gets flags 1.
    m.writeAsciiInt("flags", flags == rowFlags_.end() ? 1 : flags->second);
    m.writeAsciiStructEnd();
  }
  m.writeAsciiArrayEnd();
  sendMessage(m, notify);
}

uint8_t ServiceHost::callNegotiate() { return callNegotiate(id_); }
uint8_t ServiceHost::callNegotiate(int32_t id) { return entries_.negotiate(id); }

bool ServiceHost::negotiate() {
  // The host's table must be in the buffer before the entry point is called. Success needs both
  // the answer 1 and the module's own table, which arrives through readModule.
  sendNegotiation(true);
  const uint8_t answer = callNegotiate();
  return answer == 1 && peerTableReceived_;
}

void ServiceHost::driveIdle() { driveIdle(id_); }
void ServiceHost::driveIdle(int32_t id) { entries_.driveIdle(id); }

void ServiceHost::shutdown() {
  // The module's words are let go only after this call, because a notification during the shutdown
  // still reads through them. Clearing them afterwards turns readModule and the notify in
  // sendMessage into no-ops.
  shutdown(id_);
  id_ = -1;
  // The module's words went with its transport.
  moduleStart_ = nullptr;
  moduleLength_ = nullptr;
  moduleCapacity_ = nullptr;
  moduleData_ = nullptr;
  moduleNotify_ = nullptr;
}

// Passes any id through and leaves this host's own state alone, unlike the overload without
// arguments.
void ServiceHost::shutdown(int32_t id) { entries_.shutdownService(id); }

uint32_t ServiceHost::nextSequence() {
  ++sequence_;
  // Zero is skipped on wrap-around because a reply-to of 0 is what messages that answer nothing
  // carry.
  if (sequence_ == 0) ++sequence_;
  return sequence_;
}

uint32_t ServiceHost::newConversation() {
  ++conversationCounter_;
  if (conversationCounter_ == 0) ++conversationCounter_;
  // The owner fills the upper half and the counter the lower: owner 2 and count 5 give 0x00020005.
  return static_cast<uint32_t>(owner_) << 16 | conversationCounter_;
}

void ServiceHost::appendPacket(const char *bytes, int32_t length) {
  // Packets start on 4-byte boundaries, so a 45-byte packet takes 48 bytes.
  const int32_t stride = (length + 3) & ~3;
  // Space in front of start_ is not reused in place. With capacity 0x8000, start 0x7000, 0x800
  // bytes pending and a stride of 0x1000, the end would be 0x8800, so the buffer grows to 0x10000
  // and the pending bytes move to its front.
  if (static_cast<int64_t>(start_) + length_ + stride > capacity_) {
    // A new block with the pending bytes at its front; the module finds it
    // through the data word.
    int32_t capacity = capacity_ * 2;
    while (capacity < length_ + stride) capacity *= 2;
    std::vector<char> grown(static_cast<size_t>(capacity), '\0');
    std::memcpy(grown.data(), data_ + start_, static_cast<size_t>(length_));
    // After the swap, grown holds the old block and frees it at the end of this scope, so data_
    // must be set anew and pointers into the old block are dead.
    storage_.swap(grown);
    start_ = 0;
    capacity_ = capacity;
    data_ = storage_.data();
  }
  char *at = data_ + start_ + length_;
  std::memcpy(at, bytes, static_cast<size_t>(length));
  std::memset(at + length, 0, static_cast<size_t>(stride - length));
  length_ += stride;
}

uint32_t ServiceHost::sendMessage(STPMessage &message, bool notify) {
  const uint32_t sequence = nextSequence();
  // The sequence number must be in the message before the packet bytes are fetched, since those
  // bytes are what gets recorded and queued.
  message.finishForSend(sequence);
  int32_t h = 0, b = 0;
  const char *packet = message.getPacket(&h, &b);
  if (recordPackets_) packets_.push_back(makePacket(true, packet, h, b));
  appendPacket(packet, h + b);
  // Recording and queuing come first because the notification may run the module at once, and its
  // packets must follow this one in the record. Its reply may already be filed when this returns.
  // Before opening there is no notify function and the packet just waits.
  if (notify && moduleNotify_) moduleNotify_(moduleNotifyArg_);
  return sequence;
}

uint32_t ServiceHost::send(const FlashRequest &request, const SendOptions &options) {
  int32_t messageId;
  // An explicit message id wins over byName. A name missing from the peer's table also gives -1,
  // so that request goes out by name as well.
  if (options.useMessageId)
    messageId = options.messageId;
  else if (options.byName)
    messageId = -1;
  else
    messageId = peerId(request.name());
  uint32_t conversation = options.conversation;
  uint32_t depth = options.depth;
  // A fresh conversation is started only when both values are 0; setting either one sends both
  // exactly as given.
  if (conversation == 0 && depth == 0) {
    conversation = newConversation();
    depth = 1;
  }
  STPMessage m(kHostRN, kModuleRN, 14, messageId, 0, options.flags, conversation, depth);
  request.write(m);
  return sendMessage(m, options.notify);
}

std::unique_ptr<STPReceivedMessage> ServiceHost::takeReply(uint32_t sequence) {
  auto it = replies_.find(sequence);
  if (it == replies_.end()) return nullptr;
  // The reply is moved out and its entry erased, so a second call for the same sequence returns
  // null, as does a reply that has not arrived.
  std::unique_ptr<STPReceivedMessage> reply = std::move(it->second);
  replies_.erase(it);
  return reply;
}

std::unique_ptr<STPReceivedMessage> ServiceHost::request(const FlashRequest &request, const SendOptions &options) {
  // This relies on the module answering inside the notification that send raises. A later answer
  // gives null here and remains available through takeReply.
  return takeReply(send(request, options));
}

void ServiceHost::readModule() {
  // The pointers are null before opening and after shutdown.
  if (!moduleLength_ || !moduleStart_ || !moduleData_) return;
  const int32_t n = *moduleLength_;
  if (n <= 0) return;
  const char *from = *moduleData_ + *moduleStart_;
  // The bytes are copied out and the module's words reset before any packet is handled, so a
  // nested read cannot take the same bytes twice.
  received_.insert(received_.end(), from, from + n);
  *moduleLength_ = 0;
  *moduleStart_ = 0;
  // Packets are taken off the front before they are handled, so a nested
  // read (an answer that makes the module write again) continues behind them.
  while (received_.size() >= 8) {
    const auto *p = reinterpret_cast<const uint8_t *>(received_.data());
    // Both sizes are copied to locals because p points into received_, which the erase below and
    // nested reads change.
    const int32_t h = static_cast<int32_t>(readWord(p));
    const int32_t b = static_cast<int32_t>(readWord(p + 4));
    if (h < 32 || h > 128 || h % 4 != 0 || b < 0) {
      // The module never sends such a packet; nothing after it can be framed.
      ++invalidPackets_;
      received_.clear();
      break;
    }
    // The sum is made in 64 bits, as a body size near the 32-bit limit would overflow. A header of
    // 44 and a body of 10 give 54, rounded up to 56.
    const size_t stride = static_cast<size_t>((static_cast<int64_t>(h) + b + 3) & ~int64_t{3});
    // An incomplete packet stays in received_ and is completed by a later read.
    if (received_.size() < stride) break;
    LinkPacket packet = makePacket(false, received_.data(), h, b);
    received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(stride));
    if (recordPackets_) packets_.push_back(packet);
    if (packetHook_) packetHook_(packet);
    handlePacket(packet);
  }
}

std::vector<LinkPacket> ServiceHost::packetsFrom(bool host) const {
  std::vector<LinkPacket> out;
  for (const LinkPacket &p : packets_)
    if (p.fromHost == host) out.push_back(p);
  return out;
}

// Sorts by type: -1 is a reply, 12 with id 1 the peer's table, 13 or 14 a call. Packets that match
// none of these, and calls without flag bit 0, are dropped without a record here.
void ServiceHost::handlePacket(const LinkPacket &packet) {
  if (packet.type == -1) {
    // A second reply to the same sequence replaces one not yet taken.
    replies_[packet.replyTo] = packet.message();
    return;
  }
  if (packet.type == 12 && packet.messageId == 1) {
    auto message = packet.message();
    readNegotiation(*message);
    return;
  }
  if ((packet.type == 13 || packet.type == 14) && (packet.flags & 0x1)) answerCall(packet);
}

void ServiceHost::readNegotiation(STPReceivedMessage &message) {
  // Fields are read in the order in which sendNegotiation writes them for the other side: name,
  // vstamp, flags, tags, msgs. Words come back as pointer and length, so the length decides where
  // each ends.
  int length = 0;
  const char *role = message.readAsciiWordField("name", &length);
  peerRole_.assign(role, static_cast<size_t>(length));
  char *vstamp = message.readAsciiString("vstamp");
  peerVstamp_ = vstamp ? vstamp : "";
  // The string belongs to this function, so it is copied into peerVstamp_ before it is freed; a
  // null one is stored as empty.
  gen_free(vstamp);
  peerFlags_ = message.readAsciiInt("flags");
  // One saved position serves both arrays because the first is closed before the second opens. The
  // structures inside the second are nested and need their own.
  char *saved = nullptr;
  peerTags_.clear();
  int32_t tags = message.readAsciiArrayBegin(&saved, "tags");
  for (int32_t i = 0; i < tags; ++i) {
    const char *word = message.readAsciiWord(&length);
    peerTags_.emplace_back(word, static_cast<size_t>(length));
  }
  message.readAsciiArrayEnd(saved);
  // Clearing first makes a repeated negotiation replace the table instead of adding to it.
  peerRows_.clear();
  int32_t rows = message.readAsciiArrayBegin(&saved, "msgs");
  for (int32_t i = 0; i < rows; ++i) {
    char *inner = nullptr;
    message.readAsciiStructElementBegin(&inner);
    PeerRow row;
    row.id = message.readAsciiInt("id");
    const char *name = message.readAsciiWordField("name", &length);
    std::string n(name, static_cast<size_t>(length));
    row.flags = static_cast<uint32_t>(message.readAsciiInt("flags"));
    message.readAsciiStructEnd(inner);
    peerRows_.emplace_back(n, row);
  }
  message.readAsciiArrayEnd(saved);
  peerTableReceived_ = true;
}

int32_t ServiceHost::peerId(const std::string &name) const {
  // The first row with the name wins. The result -1 for an unknown name is also the id that means
  // sending by name.
  for (const auto &row : peerRows_)
    if (row.first == name) return row.second.id;
  return -1;
}

void ServiceHost::answerCall(const LinkPacket &packet) {
  auto call = packet.message();
  int length = 0;
  // Reading the name moves the call on to its first field, which is where the installed answer
  // starts reading.
  const char *word = call->readAsciiWord(&length);
  std::string name(word, static_cast<size_t>(length));
  answeredCalls_.push_back(name);
  // The call's sequence becomes the reply-to, and conversation and depth are carried over, so the
  // module can match the reply. It is on the heap because it may outlive this function when
  // withheld.
  auto reply = std::make_unique<STPMessage>(kHostRN, kModuleRN, -1, -1, packet.sequence, 0, packet.conversation,
                                            packet.depth);
  withholdCurrent_ = false;
  auto it = answers_.find(name);
  // Without an installed answer the reply still goes out, with an empty body, so the caller is not
  // left waiting.
  if (it != answers_.end()) it->second(*call, *reply);
  if (withholdCurrent_) {
    withholdCurrent_ = false;
    withheld_.push_back(std::move(reply));
    return;
  }
  sendMessage(*reply, notifyOnReply_);
}

int ServiceHost::sendWithheldReplies() {
  std::vector<std::unique_ptr<STPMessage>> replies;
  // The list is emptied before sending, because a notification can bring new calls whose replies
  // are withheld in turn. Those land in the fresh list and wait for the next call of this method.
  replies.swap(withheld_);
  // Notifies for each reply, whatever notifyOnReply_ says.
  for (auto &reply : replies) sendMessage(*reply, true);
  return static_cast<int>(replies.size());
}

// Lays the packet out by hand, without STPMessage, so that its bytes can be compared with what the
// message code produces.
std::vector<uint8_t> expectedAsciiPacket(int32_t fromRN, int32_t toRN, uint32_t sequence, uint32_t replyTo,
                                         int32_t type, int32_t messageId, uint32_t flags, uint32_t conversation,
                                         uint32_t depth, const std::string &bodyText) {
  std::vector<uint8_t> body(bodyText.begin(), bodyText.end());
  while (body.size() % 4 != 0) body.push_back(0);
  // A full zero word follows the padding even when the text already fills whole words: 5
  // characters give 8 + 4 = 12 bytes, 4 give 8, and an empty text gives 4.
  for (int i = 0; i < 4; ++i) body.push_back(0);
  std::vector<uint8_t> out;
  putWord(out, kHeaderBytes);
  // The size in the header counts the padding and the closing zero word, so it is taken after both
  // are added.
  putWord(out, static_cast<uint32_t>(body.size()));
  putWord(out, static_cast<uint32_t>(fromRN));
  putWord(out, static_cast<uint32_t>(toRN));
  putWord(out, sequence);
  putWord(out, replyTo);
  putWord(out, static_cast<uint32_t>(type));
  putWord(out, static_cast<uint32_t>(messageId));
  putWord(out, flags);
  putWord(out, conversation);
  putWord(out, depth);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace sim
