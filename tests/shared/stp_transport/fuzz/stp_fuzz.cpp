// Fuzz target: random packets and ascii bodies through the frame test and
// every ascii reader, driven by a script of reader calls taken from the
// input, random texts through the string writer and reader, and random byte
// streams through a receiving transport.
//
// The body is also read as a tagged binary body by a script of binary reader
// calls, and decoded as every FlashDriver record under a few names;
// each record must own exactly the elements its count says.
//
// Input: one byte n, then n script bytes, then the payload. The two low bits
// of the first script byte pick how the payload is taken: as a stream of
// packets cut by the frame test (bit 0 alone), as a peer's byte stream that
// arrives at a transport in pieces (both bits), or as one body behind a
// 44-byte header (copied exactly, so a body without its zero word ends at
// the end of the allocation). Every position a reader hands back must lie inside the
// received packet, and a string written and read back must come back as it
// was; anything else stops the run.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "services/flash/flashdriver_records.h"
#include "shared/indgen.h"
#include "shared/stp_transport/stp_bmsg.h"
#include "shared/stp_transport/stp_conversation.h"
#include "shared/stp_transport/stp_log.h"
#include "shared/stp_transport/stp_message.h"
#include "shared/stp_transport/stp_packet.h"
#include "shared/stp_transport/stp_transport.h"
#include "support/fuzz_support.h"

namespace {

const char *const kNames[] = {"a", "b", "count", "data", "einfo", "id", "str", "", "ab", "x"};
constexpr int kNameCount = sizeof kNames / sizeof kNames[0];

using fuzzsupport::check;

// Reads every byte of a span, so that the sanitizer sees each one.
void touch(const char *p, int n) {
  check(n >= 0);
  volatile unsigned sum = 0;
  for (int i = 0; i < n; ++i) sum = sum + static_cast<unsigned char>(p[i]);
}

void checkInside(const STPReceivedMessage &m, const char *p) {
  const char *begin = m.buffer.start;
  const char *end = m.buffer.start + m.buffer.writeOffset();
  check(p >= begin && p <= end);
}

void runScript(STPReceivedMessage &m, const uint8_t *script, size_t n) {
  char *saved[16];
  int depth = 0;
  for (size_t i = 0; i < n; ++i) {
    const char *name = kNames[(script[i] / 20) % kNameCount];
    int length = 0;
    const char *p = nullptr;
    switch (script[i] % 20) {
      case 0: m.readAsciiInt(name); break;
      case 1: m.readAsciiInt64(name); break;
      case 2: gen_free(m.readAsciiString(name)); break;
      case 3: p = m.readAsciiRawString(name, &length); break;
      case 4: p = m.readAsciiWordField(name, &length); break;
      case 5: p = m.readAsciiWord(&length); break;
      case 6: p = m.peekAsciiWord(&length); break;
      case 7: m.parseAsciiInt(); break;
      case 8: m.parseAsciiInt64(); break;
      case 9: gen_free(m.parseAsciiString()); break;
      case 10:
        if (depth < 16) m.readAsciiStructBegin(&saved[depth++], name);
        break;
      case 11:
        if (depth < 16) m.readAsciiStructElementBegin(&saved[depth++]);
        break;
      case 12:
        if (depth > 0) m.readAsciiStructEnd(saved[--depth]);
        break;
      case 13:
      case 14: {
        if (depth >= 16) break;
        int32_t count = script[i] % 20 == 13 ? m.readAsciiArrayBegin(&saved[depth++], name)
                                              : m.readAsciiArrayElementBegin(&saved[depth++]);
        // A decoder allocates and loops by the count: it must be bounded by
        // what the body holds.
        check(count >= 0 && count <= m.bodySize);
        std::vector<int32_t> elements(static_cast<size_t>(count));
        for (int32_t k = 0; k < count; ++k) elements[static_cast<size_t>(k)] = m.parseAsciiInt();
        break;
      }
      case 15:
        if (depth > 0) m.readAsciiArrayEnd(saved[--depth]);
        break;
      case 16:
        if (const char *value = m.findAsciiField(name)) checkInside(m, value);
        break;
      case 17: checkInside(m, m.skipAsciiValue(m.getReadPosition())); break;
      case 18: {
        const char *field = nullptr;
        p = m.nextAsciiField(&field, &length);
        if (p && length > 0) {
          checkInside(m, field);
          touch(field, length);
        }
        length = 0;
        break;
      }
      default:
        if (!m.enterAsciiStruct()) m.skipAsciiField();
        break;
    }
    if (p && length > 0) {
      checkInside(m, p);
      checkInside(m, p + length);
      touch(p, length);
    }
    checkInside(m, m.getReadPosition());
    checkInside(m, m.scanPosition);
  }
  while (depth > 0) m.readAsciiStructEnd(saved[--depth]);
}

// An array record holds count elements, no more, and none below 0.
template <typename Array>
void checkArray(const STPReceivedMessage &m, const Array &a) {
  check(a.count >= 0 && a.count <= m.bodySize);
  check((a.data != nullptr) == (a.count > 0));
  if (a.data) touch(reinterpret_cast<const char *>(a.data), a.count * static_cast<int>(sizeof a.data[0]));
}

void decodeRecords(STPReceivedMessage &m) {
  static const char *const kFields[] = {"b", "data", "einfo", "agent", "a"};
  STPLog log;
  log.setGrowable(true);
  for (const char *name : kFields) {
    log.logStart(nullptr);
    ByteArray bytes;
    Int16Array halves;
    Int32Array words;
    ErrorInfo einfo;
    AgentRecord agent{};
    gadr address;
    bytes.decodeAsciiField(m, name);
    halves.decodeAsciiField(m, name);
    words.decodeAsciiField(m, name);
    einfo.decodeAsciiField(m, name);
    agent.decodeAsciiField(m, name);
    addressDecodeAsciiField(m, name, &address);
    checkArray(m, bytes);
    checkArray(m, halves);
    checkArray(m, words);
    if (einfo.str) touch(einfo.str, static_cast<int>(strlen(einfo.str)));
    bytes.log(log);
    halves.log(log);
    words.log(log);
    einfo.log(log);
    agent.log(log);
    addressLog(log, address);
    log.logEnd(nullptr);
    bytes.free();
    halves.free();
    words.free();
    einfo.free();
    checkInside(m, m.getReadPosition());
  }
}

// Every pointer and offset of the binary reader inside the received packet,
// the window inside the body.
void checkBinaryWindow(const STPReceivedMessage &m) {
  const int64_t capacity = m.buffer.capacity();
  check(m.buffer.readCursor >= m.buffer.start && m.buffer.readCursor <= m.buffer.start + capacity);
  check(m.buffer.writeCursor >= m.buffer.start && m.buffer.writeCursor <= m.buffer.start + capacity);
  check(m.binaryHint >= 0 && m.binaryHint <= m.binaryEnd && m.binaryEnd <= capacity);
}

// The body read as a tagged binary body, by a script of reader calls: the
// high bits of each byte pick the index (-1 to 4), the low four the reader.
void runBinaryScript(STPReceivedMessage &m, const uint8_t *script, size_t n) {
  STPBinaryWindow saved[16];
  int depth = 0;
  for (size_t i = 0; i < n; ++i) {
    const int32_t index = static_cast<int32_t>((script[i] >> 4) % 6) - 1;
    switch (script[i] & 15) {
      case 0: m.readBinaryInt8(index); break;
      case 1: m.readBinaryInt16(index); break;
      case 2: m.readBinaryInt(index); break;
      case 3: m.readBinaryInt64(index); break;
      case 4: m.readBinaryFloat(index); break;
      case 5: m.readBinaryDouble(index); break;
      case 6: {
        char *text = m.readBinaryString(index);
        if (text) touch(text, static_cast<int>(strlen(text)));
        gen_free(text);
        break;
      }
      case 7:
        if (const char *text = m.readBinaryStringInPlace(index)) {
          checkInside(m, text);
          touch(text, static_cast<int>(strlen(text)));
        }
        break;
      case 8:
        if (depth < 16) m.readBinaryStructBegin(&saved[depth++], index);
        break;
      case 9:
        if (depth < 16) m.readBinaryArrayElementBegin(&saved[depth++]);
        break;
      case 10:
        if (depth > 0) m.readBinaryStructEnd(saved[--depth]);
        break;
      case 11:
        if (depth < 16) m.readBinaryArrayBegin(&saved[depth++], index);
        break;
      case 12:
        if (depth > 0) m.readBinaryArrayEnd(saved[--depth]);
        break;
      case 13: {
        // The count comes from the peer: the allocation must be bounded by
        // what the body holds.
        static const int32_t kSizes[] = {1, 2, 4, 8};
        const int32_t size = kSizes[script[i] >> 6];
        int32_t count = -1;
        void *elements = m.readBinaryCountedArray(index, &count, size);
        check(count >= 0 && count <= m.bodySize);
        check((elements != nullptr) == (count > 0));
        if (elements) touch(static_cast<const char *>(elements), count * size);
        gen_free(elements);
        break;
      }
      case 14: {
        uint64_t elements[8];
        m.readBinaryArray(index, elements, 8, 1 << (script[i] >> 6));
        touch(reinterpret_cast<const char *>(elements), sizeof elements);
        break;
      }
      default: m.findTag(index); break;
    }
    checkBinaryWindow(m);
  }
  while (depth > 0) m.readBinaryStructEnd(saved[--depth]);
  checkBinaryWindow(m);
}

// The payload as one body behind a 44-byte header, copied exactly.
void runBody(const uint8_t *script, size_t scriptLength, const uint8_t *payload, size_t n) {
  if (n > 1 << 20) return;
  std::vector<char> packet(STP_HEADER_SIZE + n);
  stpWriteHeaderWord(packet.data(), STP_WORD_HEADER_SIZE, STP_HEADER_SIZE);
  stpWriteHeaderWord(packet.data(), STP_WORD_BODY_SIZE, static_cast<uint32_t>(n));
  stpWriteHeaderWord(packet.data(), STP_WORD_TYPE, STP_TYPE_ASCII);
  if (n) memcpy(packet.data() + STP_HEADER_SIZE, payload, n);
  STPReceivedMessage m(packet.data(), STP_HEADER_SIZE, static_cast<int32_t>(n));
  runScript(m, script, scriptLength);
  STPReceivedMessage fresh(packet.data(), STP_HEADER_SIZE, static_cast<int32_t>(n));
  decodeRecords(fresh);
  // The same bytes as a type-15 body; bit 2 of the first script byte sets
  // the wide format.
  stpWriteHeaderWord(packet.data(), STP_WORD_TYPE, STP_TYPE_BINARY);
  if (scriptLength > 0 && (script[0] & 4)) stpWriteHeaderWord(packet.data(), STP_WORD_FLAGS, STP_FLAG_WIDE_FORMAT);
  STPReceivedMessage binary(packet.data(), STP_HEADER_SIZE, static_cast<int32_t>(n));
  runBinaryScript(binary, script, scriptLength);
}

// The payload as a stream of packets, cut as a receiving transport cuts it.
void runPackets(const uint8_t *script, size_t scriptLength, const uint8_t *payload, size_t n) {
  size_t at = 0;
  while (at < n) {
    int32_t h = 0, b = 0;
    STPFrameStatus status = stpFrame(payload + at, static_cast<int64_t>(n - at), &h, &b);
    if (status != STP_FRAME_COMPLETE) break;
    check(stpHeaderSizeAccepted(h) && b >= 0 && static_cast<int64_t>(h) + b <= static_cast<int64_t>(n - at));
    STPReceivedMessage m(reinterpret_cast<const char *>(payload + at), h, b);
    check(m.headerSize == h && m.bodySize == b);
    runScript(m, script, scriptLength);
    at += static_cast<size_t>(stpPacketStride(h, b));
  }
}

}  // namespace

// The receive buffer's words, which every pass must leave consistent.
struct STPTransportTestAccess {
  static const STPTransportBuffer &receiveBuffer(const STPTransport &t) { return t.receiveBuffer_; }
};

namespace {

// Takes what arrives for RNs (1, 2) and (0, 0) as a protocol binding does:
// refuses what canDeliver refuses, and refuses or reads on as the script says.
class FuzzListener : public ResponseListener {
 public:
  FuzzListener(STPTransport *t, const uint8_t *script, size_t n) : t_(t), script_(script), n_(n) {}
  bool handleMessage(STPReceivedMessage *message, bool) override {
    uint8_t op = n_ ? script_[calls_++ % n_] : 0;
    if (!t_->canDeliver(message) || (op & 0x10)) return false;
    int length = 0;
    const char *word = message->readAsciiWord(&length);
    touch(word, length);
    message->readAsciiInt("a");
    return true;
  }
  const char *getName() override { return "fuzz"; }
  const char *getMessageName(STPReceivedMessage *) override { return nullptr; }

 private:
  STPTransport *t_;
  const uint8_t *script_;
  size_t n_;
  size_t calls_ = 0;
};

void checkReceiveBuffer(const STPTransport &t) {
  const STPTransportBuffer &in = STPTransportTestAccess::receiveBuffer(t);
  check(in.start >= 0 && in.length >= 0 && static_cast<int64_t>(in.start) + in.length <= in.capacity);
}

// The payload as a peer's byte stream, arriving in pieces whose lengths the
// script gives; some pieces arrive while a restricting wait is open, so that
// messages are deferred and offered again.
void runTransport(const uint8_t *script, size_t scriptLength, const uint8_t *payload, size_t n) {
  STPTransport *t = new STPTransport(256);  // small, so that the buffer grows
  FuzzListener listener(t, script, scriptLength);
  for (int32_t type : {12, 13, 14, 15, -1}) {
    t->addListener(1, 2, &listener, type);
    t->addListener(0, 0, &listener, type);
  }
  size_t at = 0;
  for (size_t i = 0; at < n; ++i) {
    uint8_t op = scriptLength ? script[i % scriptLength] : 0;
    size_t piece = static_cast<size_t>(op % 64) + 1;
    if (piece > n - at) piece = n - at;
    if (!t->appendReceived(payload + at, static_cast<int32_t>(piece))) break;
    at += piece;
    bool waiting = (op & 0x40) != 0;
    if (waiting) {
      incrementMessageDepth();
      pushConversation(0x00010001, 1, STP_FLAG_RESTRICTING_WAIT);
      incrementRestrictingWait();
    }
    STPTransportError error = {"", 0};
    t->processInput(&error);
    check(error.code == 0 || error.code == STP_ERROR_CONNECTION);
    checkReceiveBuffer(*t);
    if (waiting) {
      decrementRestrictingWait();
      popConversation();
      decrementMessageDepth();
    }
  }
  t->processInput(nullptr);  // the deferred messages run now
  checkReceiveBuffer(*t);
  t->release();  // queued and deferred messages go with it
  check(getMessageDepth() == 0 && getRestrictingWaitCount() == 0 && isConversationStackEmpty());
}

// A text written as a string field reads back unchanged, up to its first NUL.
void roundTrip(const uint8_t *payload, size_t n) {
  if (n > 4096) n = 4096;
  std::vector<char> text(payload, payload + n);
  text.push_back('\0');
  STPMessage out(1, 2, STP_TYPE_ASCII, -1, 0, 0, 0, 1);
  out.writeAsciiWord("msg");
  out.writeAsciiString("s", text.data());
  out.writeAsciiInt("n", static_cast<int32_t>(n));
  out.finishForSend(7);
  int32_t h = 0, b = 0;
  const char *packet = out.getPacket(&h, &b);
  STPReceivedMessage in(packet, h, b);
  int length = 0;
  in.readAsciiWord(&length);
  char *back = in.readAsciiString("s");
  check(back && strcmp(back, text.data()) == 0);
  check(in.readAsciiInt("n") == static_cast<int32_t>(n));
  gen_free(back);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  gen_msg_hook = fuzzsupport::quiet;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  size_t scriptLength = data[0];
  if (scriptLength > size - 1) scriptLength = size - 1;
  const uint8_t *script = data + 1;
  const uint8_t *payload = script + scriptLength;
  size_t n = size - 1 - scriptLength;
  if (scriptLength > 0 && (script[0] & 3) == 3)
    runTransport(script, scriptLength, payload, n);
  else if (scriptLength > 0 && (script[0] & 1))
    runPackets(script, scriptLength, payload, n);
  else
    runBody(script, scriptLength, payload, n);
  roundTrip(payload, n);
  return 0;
}
