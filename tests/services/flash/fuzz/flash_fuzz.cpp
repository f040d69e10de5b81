// Fuzz target: the FlashDriver binding as a host reaches it. Random bodies
// go through the dispatcher of the flash service object (every one of the
// 18 request decoders, its handler and the reply encoder) and through the
// negotiation merge of the binding's 54-row send table and of a binding
// with tags, followed by the interface answer.
//
// Input: a mode byte, a selector byte, then the body.
//   mode bit 0 clear: a request. The selector picks the request id (0..17,
//     or -1 so that the name that begins the body picks it); mode bit 1
//     asks for a reply, bit 2 turns the logs on, bit 3 fills the empty
//     cells of the driver record with functions that fill every buffer and
//     error text they are given to the last byte (read_array's only when
//     the request reads a modest size); bit 4, without a reply, delivers the
//     request as the transport does (STPSpecClass::deliverMessage). The reply must read back
//     with every field the request's reply carries, and its arrays must
//     hold what their count says.
//   mode bit 0 set: a CTL_MID_NEGOTIATE body (or two, cut at the first
//     0x01 byte when mode bit 1 is set) merged into the flash binding's
//     send table (selector bit 0 clear) or into the tagged binding's;
//     selector bit 1 turns the logs on, bit 2 delivers the tables as the
//     transport does and two CTL_MID_SYNC after them.
//     After each merge every send row keeps its name and is found by it,
//     every tag map entry names a peer tag or is -1, every peer-only row is
//     found by its name, and the interface answer lists every receive row.
// The body sits behind a 44-byte header and is copied exactly, so a body
// without its zero word ends at the end of the allocation.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "services/flash/flash_server.h"
#include "services/flash/hyper_driver.h"
#include "shared/indgen.h"
#include "shared/stp_transport/stp_log.h"
#include "shared/stp_transport/stp_message.h"
#include "shared/stp_transport/stp_packet.h"
#include "shared/stp_transport/stp_specclass.h"
#include "shared/stp_transport/stp_transport.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

void quiet(int, const char *, va_list) {}

// Reads every byte of a span, so that the sanitizer sees each one.
void touch(const void *p, size_t n) {
  volatile unsigned sum = 0;
  for (size_t i = 0; i < n; ++i) sum = sum + static_cast<const unsigned char *>(p)[i];
}

// A packet of one ascii body, copied exactly behind its header.
struct Packet {
  Packet(const uint8_t *body, size_t n, int32_t type, int32_t messageId) : bytes(STP_HEADER_SIZE + n) {
    stpWriteHeaderWord(bytes.data(), STP_WORD_HEADER_SIZE, STP_HEADER_SIZE);
    stpWriteHeaderWord(bytes.data(), STP_WORD_BODY_SIZE, static_cast<uint32_t>(n));
    stpWriteHeaderWord(bytes.data(), STP_WORD_TYPE, static_cast<uint32_t>(type));
    stpWriteHeaderWord(bytes.data(), STP_WORD_MESSAGE_ID, static_cast<uint32_t>(messageId));
    if (n) memcpy(bytes.data() + STP_HEADER_SIZE, body, n);
  }
  std::vector<char> bytes;
};

// A log that formats every record and drops it.
class DroppingLog : public STPLog {
 public:
  DroppingLog() { setGrowable(true); }
  void writeRecord(const char *text) override { touch(text, strlen(text)); }
};

// --- Driver cells that use every byte they are given ----------------------------------

uint8_t g_fill = 0;

void fillError(DriverError *error) {
  if (!error) return;
  error->status = g_fill;
  // All of the text, without a NUL: the service must cut it itself.
  memset(error->text, 'a' + g_fill % 26, sizeof error->text);
}

bool cellBlockEraseDone(uint64_t, int32_t, DriverError *error) {
  fillError(error);
  return g_fill & 1;
}
void cellFindChip(uint64_t, int32_t, uint8_t *algorithms, uint8_t *geometry, const char *userdir,
                  const char *sitedir, const char *sitedefaultdir) {
  for (const char *text : {userdir, sitedir, sitedefaultdir})
    if (text) touch(text, strlen(text) + 1);
  *algorithms = g_fill;
  *geometry = static_cast<uint8_t>(g_fill >> 1);
}
void cellProgramDirect(uint64_t, int32_t, const uint8_t *data, uint64_t, int32_t count, DriverError *error) {
  check(count >= 0 && (count == 0 || data));
  touch(data, static_cast<size_t>(count));
  fillError(error);
}
void cellReset(uint64_t, int32_t) {}
uint32_t cellBlockCrc(uint64_t bi, int32_t block, DriverError *error) {
  fillError(error);
  return static_cast<uint32_t>(bi) ^ static_cast<uint32_t>(block);
}
bool cellBlockErased(uint64_t, int32_t, DriverError *error) {
  fillError(error);
  return true;
}
bool cellDetect(uint32_t, uint64_t, uint8_t *algorithms, uint8_t *geometry, const char *option) {
  if (option) touch(option, strlen(option) + 1);
  *algorithms = 1;
  *geometry = g_fill;
  return g_fill & 2;
}
void cellStartErase(uint64_t, int32_t, DriverError *error) { fillError(error); }
bool cellCopyToFlash(uint64_t, int32_t, uint64_t, uint64_t, uint64_t, DriverError *error) {
  fillError(error);
  return false;
}
void cellReadArray(uint64_t, uint64_t, uint8_t *destination, int32_t count, DriverError *error) {
  check(count >= 0 && (count == 0 || destination));
  if (count > 0) memset(destination, 0xA5, static_cast<size_t>(count));
  fillError(error);
}
bool cellDriverValid(uint64_t, char *message, const int32_t *archInfo) {
  touch(archInfo, Flash_Server::kArchInfoWords * sizeof archInfo[0]);
  memset(message, 'v', kDriverValidMessageSize);  // no NUL either
  return false;
}

// The record as the module has it, and with every empty cell filled but
// read_array's, which is filled per request (readArrayCellFor).
FlashDriverHooks g_moduleHooks;
FlashDriverHooks g_filledHooks;

void fillEmptyCells(FlashDriverHooks *h) {
  if (!h->driver_valid) h->driver_valid = cellDriverValid;
  if (!h->block_erase_done) h->block_erase_done = cellBlockEraseDone;
  if (!h->find_chip_in_db) h->find_chip_in_db = cellFindChip;
  if (!h->program_direct) h->program_direct = cellProgramDirect;
  if (!h->reset_device) h->reset_device = cellReset;
  if (!h->block_crc) h->block_crc = cellBlockCrc;
  if (!h->block_erased) h->block_erased = cellBlockErased;
  if (!h->detect) h->detect = cellDetect;
  if (!h->start_block_erase) h->start_block_erase = cellStartErase;
  if (!h->copy_to_flash) h->copy_to_flash = cellCopyToFlash;
}

// --- Requests ---------------------------------------------------------------------------

// What a reply of each request carries, in order: 'a' byte array, 'e' error
// record, 'n' number, 'l' 64-bit number, 's' text.
const char *const kReplyForms[kFlashDriverReceiveCount] = {
    "n",   // asynchronous_erase: async
    "ae",  // blank_map: map, einfo
    "el",  // block_crc: einfo, crc
    "en",  // block_erase_done: einfo, done
    "en",  // block_erased: einfo, erased
    "e",   // copy_to_flash
    "nnn", // detect
    "ns",  // driver_valid: valid, err_msg
    "se",  // driver_version: str, einfo
    "nnn", // find_chip_in_db
    "n",   // get_agent_size
    "n",   // get_detect_rank
    "n",   // get_flash_type
    "e",   // program_direct
    "ae",  // read_array: data, einfo
    "e",   // reset
    "e",   // start_block_erase
    "en",  // verify: einfo, good
};
const char *const kReplyNames[kFlashDriverReceiveCount][3] = {
    {"async"},
    {"map", "einfo"},
    {"einfo", "crc"},
    {"einfo", "done"},
    {"einfo", "erased"},
    {"einfo"},
    {"detected", "algorithms_selected", "geometry_selected"},
    {"valid", "err_msg"},
    {"str", "einfo"},
    {"device_detected", "algorithms_selected", "geometry_selected"},
    {"size"},
    {"rank"},
    {"ftype"},
    {"einfo"},
    {"data", "einfo"},
    {"einfo"},
    {"einfo"},
    {"einfo", "good"},
};

// The reply reads back field by field, each where the encoder put it.
void checkReply(STPMessage &reply, int32_t id) {
  reply.finishForSend(1);
  int32_t h = 0, b = 0;
  const char *packet = reply.getPacket(&h, &b);
  STPReceivedMessage in(packet, h, b);
  const char *form = kReplyForms[id];
  for (int i = 0; form[i]; ++i) {
    const char *name = kReplyNames[id][i];
    check(in.findAsciiField(name) != nullptr);
    switch (form[i]) {
      case 'a': {
        ByteArray a;
        a.init();
        a.decodeAsciiField(in, name);
        check(a.count >= 0 && (a.data != nullptr) == (a.count > 0));
        touch(a.data, static_cast<size_t>(a.count));
        a.free();
        break;
      }
      case 'e': {
        ErrorInfo e;
        e.init();
        e.decodeAsciiField(in, name);
        if (e.str) check(strlen(e.str) < sizeof(DriverError::text));
        e.free();
        break;
      }
      case 'n': in.readAsciiInt(name); break;
      case 'l': in.readAsciiInt64(name); break;
      case 's': gen_free(in.readAsciiString(name)); break;
    }
  }
}

// The service sizes a read's buffer by the host's request before the cell
// runs, so a huge size would only measure the allocator: the cell is filled
// when the size the dispatcher will decode (read as it reads it) is modest.
auto readArrayCellFor(const uint8_t *body, size_t n, int32_t id) -> decltype(FlashDriverHooks::read_array) {
  Packet p(body, n, STP_TYPE_ASCII, id);
  STPReceivedMessage m(p.bytes.data(), STP_HEADER_SIZE, static_cast<int32_t>(n));
  int length = 0;
  m.readAsciiWord(&length);
  m.readAsciiInt64("bi");
  gadr address;
  addressDecodeAsciiField(m, "address", &address);
  return m.readAsciiInt("size") <= (1 << 20) ? cellReadArray : nullptr;
}

void runRequest(uint8_t mode, uint8_t selector, const uint8_t *body, size_t n) {
  int32_t id = static_cast<int32_t>(selector % (kFlashDriverReceiveCount + 1)) - 1;
  flash_driver_hooks = (mode & 8) ? g_filledHooks : g_moduleHooks;
  if (mode & 8) flash_driver_hooks.read_array = readArrayCellFor(body, n, id);
  g_fill = selector;
  STPTransport *transport = new STPTransport();
  Flash_Server *server = new Flash_Server(transport, 2, 1);
  DroppingLog log;
  server->setLog((mode & 4) ? static_cast<STPLog *>(&log) : nullptr);
  if (!(mode & 4)) {
    server->setSendLog(nullptr);
    server->setReceiveLog(nullptr);
  }
  Packet p(body, n, STP_TYPE_ASCII, id);
  STPReceivedMessage m(p.bytes.data(), STP_HEADER_SIZE, static_cast<int32_t>(n));
  if (mode & 2) {
    // The id the dispatcher settles on, for reading the reply back.
    int32_t settled = id;
    if (settled == -1) {
      int length = 0;
      const char *word = m.peekAsciiWord(&length);
      settled = server->findMessageId(word, length);
    }
    STPMessage reply(2, 1, STP_TYPE_REPLY, settled, 0, 0, 0, 1);
    server->handleAsciiMessage(&m, &reply, id);
    if (settled >= 0 && settled < kFlashDriverReceiveCount) checkReply(reply, settled);
  } else if (mode & 0x10) {
    // The way a received message takes: classed, then dispatched.
    check(server->deliverMessage(&m, STP_TYPE_ASCII, id));
  } else {
    server->handleAsciiMessage(&m, nullptr, id);
  }
  check(currentFlashServer == nullptr);
  server->release();
  transport->release();
  flash_driver_hooks = g_moduleHooks;
}

// --- Negotiation --------------------------------------------------------------------------

// A binding with tags and a send table of its own, as a group with binary
// fields has them; names sorted in byte order.
const char *const kTags[] = {"addr", "count", "data", "id", "name", "size", "str", "value"};
constexpr int32_t kTagCount = sizeof kTags / sizeof kTags[0];
const STPMessageSpec kTaggedSend[] = {
    {"alpha", "", 0, STP_SPEC_REPLY_EXPECTED},
    {"beta", "", 1, 0},
    {"delta", "", 2, STP_SPEC_REPLY_EXPECTED},
    {"gamma", "", 3, 0},
};
const STPMessageSpec kTaggedReceive[] = {
    {"ping", "a:%num% ", 0, STP_SPEC_REPLY_EXPECTED},
    {"pong", "", 1, 0},
};

class TaggedBinding : public STPSpecClass {
 public:
  TaggedBinding() {
    groupName = "Tagged";
    role = "plugin";
    vstamp = "2";
    setReceiveTable(kTaggedReceive, 2);
    setSendTable(kTaggedSend, 4);
    setTags(kTags, kTagCount);
  }
  int32_t getDefaultLocalRN() override { return 2; }
  int32_t getDefaultRemoteRN() override { return 1; }
};

// The names of the send rows before any merge, to compare after it.
void checkMerged(STPSpecClass &spec, const std::vector<const char *> &names, int32_t peerTagLimit) {
  check(spec.isNegotiated());
  check(spec.getSendCount() == static_cast<int32_t>(names.size()));
  for (int32_t i = 0; i < spec.getSendCount(); ++i) {
    STPMessageSpec *row = spec.getSendRow(i);
    check(row && row->name == names[static_cast<size_t>(i)]);
    check(spec.findSendRow(row->name) == row);
  }
  for (int32_t i = 0; i < spec.getPeerOnlyCount(); ++i) {
    const STPMessageSpec *row = spec.getPeerOnlyRow(i);
    check(row && row->name && row->name[0]);
    STPMessageSpec *found = spec.findSendRow(row->name);
    check(found && strcmp(found->name, row->name) == 0);
  }
  const int32_t *map = spec.getTagMap();
  for (int32_t i = 0; map && i < spec.getTagCount(); ++i) check(map[i] >= -1 && map[i] < peerTagLimit);
  if (spec.getPeerName()) touch(spec.getPeerName(), strlen(spec.getPeerName()));
  if (spec.getPeerVstamp()) touch(spec.getPeerVstamp(), strlen(spec.getPeerVstamp()));
}

// tagLimit: above every tag index a table so far could have given (a tag
// the new table does not list keeps its entry from an earlier one).
void merge(STPSpecClass &spec, const std::vector<const char *> &names, const uint8_t *body, size_t n,
           int32_t *tagLimit, bool deliver) {
  Packet p(body, n, STP_TYPE_CONTROL, CTL_MID_NEGOTIATE);
  STPReceivedMessage m(p.bytes.data(), STP_HEADER_SIZE, static_cast<int32_t>(n));
  if (deliver)
    check(spec.deliverMessage(&m, STP_TYPE_CONTROL, CTL_MID_NEGOTIATE));
  else
    spec.receiveNegotiate(&m);
  // A tag index is a position in the peer's array, which the body bounds.
  if (static_cast<int32_t>(n) + 1 > *tagLimit) *tagLimit = static_cast<int32_t>(n) + 1;
  checkMerged(spec, names, *tagLimit);
}

// The interface answer lists every receive row by name, in table order.
void checkInterface(STPSpecClass &spec) {
  Packet p(nullptr, 0, STP_TYPE_CONTROL, CTL_MID_INTERFACE);
  STPReceivedMessage request(p.bytes.data(), STP_HEADER_SIZE, 0);
  STPMessage reply(2, 1, STP_TYPE_REPLY, CTL_MID_INTERFACE, 0, 0, 0, 1);
  spec.receiveInterfaceRequest(&request, &reply);
  reply.finishForSend(1);
  int32_t h = 0, b = 0;
  const char *packet = reply.getPacket(&h, &b);
  STPReceivedMessage in(packet, h, b);
  char *saved = nullptr;
  int32_t count = in.readAsciiArrayBegin(&saved, "msgs");
  check(count == spec.getNumMessages());
  for (int32_t k = 0; k < count; ++k) {
    char *element = nullptr;
    in.readAsciiStructElementBegin(&element);
    int length = 0;
    const char *name = in.readAsciiWordField("name", &length);
    check(stpAsciiWordCompare(name, length, spec.getMessageName(k)) == 0);
    in.readAsciiStructEnd(element);
  }
  in.readAsciiArrayEnd(saved);
}

void runNegotiation(uint8_t mode, uint8_t selector, const uint8_t *body, size_t n) {
  STPTransport *transport = new STPTransport();
  STPSpecClass *spec = nullptr;
  if (selector & 1) {
    spec = new TaggedBinding();
    spec->setTransport(transport, 2, 1, 0);
  } else {
    spec = new Flash_Server(transport, 2, 1);
  }
  DroppingLog log;
  spec->setLog((selector & 2) ? static_cast<STPLog *>(&log) : nullptr);
  if (!(selector & 2)) {
    spec->setSendLog(nullptr);
    spec->setReceiveLog(nullptr);
  }
  std::vector<const char *> names;
  for (int32_t i = 0; i < spec->getSendCount(); ++i) names.push_back(spec->getSendRow(i)->name);

  size_t first = n;
  if (mode & 2) {
    const void *cut = memchr(body, 0x01, n);
    if (cut) first = static_cast<size_t>(static_cast<const uint8_t *>(cut) - body);
  }
  int32_t tagLimit = 0;
  const bool deliver = selector & 4;
  merge(*spec, names, body, first, &tagLimit, deliver);
  if (first < n) merge(*spec, names, body + first + 1, n - first - 1, &tagLimit, deliver);
  checkInterface(*spec);
  if (deliver) {
    // The peer's synchronisation, twice: the second finds one pending.
    for (int i = 0; i < 2; ++i) {
      Packet p(nullptr, 0, STP_TYPE_CONTROL, CTL_MID_SYNC);
      STPReceivedMessage sync(p.bytes.data(), STP_HEADER_SIZE, 0);
      check(spec->deliverMessage(&sync, STP_TYPE_CONTROL, CTL_MID_SYNC));
      check(spec->isSyncPending());
    }
  }
  spec->release();
  transport->release();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  gen_msg_hook = quiet;
  g_moduleHooks = flash_driver_hooks;
  g_filledHooks = flash_driver_hooks;
  fillEmptyCells(&g_filledHooks);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > (1 << 20)) return 0;
  uint8_t mode = data[0], selector = data[1];
  if (mode & 1)
    runNegotiation(mode, selector, data + 2, size - 2);
  else
    runRequest(mode, selector, data + 2, size - 2);
  return 0;
}
