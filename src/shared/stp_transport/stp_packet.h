// STP packet framing: the layout every STP message has on a byte stream.
//
// A packet is a header of little-endian 32-bit words, a body and padding to
// a 4-byte boundary. Every packet built here has the 44-byte header of eleven
// words; a receiver accepts headers of 32 to 128 bytes (divisible by 4),
// takes the words a shorter header lacks as 0 and skips the words beyond the
// eleventh of a longer one. The body always starts at the header's length.
//
// This header holds the word offsets, the message types, the header flags,
// the control ids, the frame test a receive buffer is cut with, and the
// sequence counter of a sending transport.
#pragma once

#include <cstdint>

// Header word indexes (byte offset = 4 * index).
enum STPHeaderWord : int {
  STP_WORD_HEADER_SIZE = 0,
  STP_WORD_BODY_SIZE = 1,
  STP_WORD_FROM_RN = 2,
  STP_WORD_TO_RN = 3,
  STP_WORD_SEQUENCE = 4,
  STP_WORD_REPLY_TO = 5,
  STP_WORD_TYPE = 6,
  STP_WORD_MESSAGE_ID = 7,
  STP_WORD_FLAGS = 8,
  STP_WORD_CONVERSATION = 9,
  STP_WORD_DEPTH = 10,
};

constexpr int STP_HEADER_WORDS = 11;
constexpr int32_t STP_HEADER_SIZE = 44;      // as built
constexpr int32_t STP_MIN_HEADER_SIZE = 32;  // accepted on receipt
constexpr int32_t STP_MAX_HEADER_SIZE = 128;
// The two length words at the front of every header: all a frame test reads.
constexpr int32_t STP_FRAME_PREFIX = 8;

// Message types (the type word).
enum STPMessageType : int32_t {
  STP_TYPE_INVALID = 0,  // never sent
  STP_TYPE_IGNORED = 4,
  STP_TYPE_SYNC = 5,
  STP_TYPE_CHANNEL = 6,  // refused on receipt
  STP_TYPE_CONTROL = 12,
  STP_TYPE_COMMAND = 13,
  STP_TYPE_ASCII = 14,
  STP_TYPE_BINARY = 15,
  STP_TYPE_REPLY = -1,
};

// Header flags (the flags word).
enum STPHeaderFlag : uint32_t {
  STP_FLAG_REPLY_WANTED = 0x1,
  STP_FLAG_ONE_WAY = 0x2,
  STP_FLAG_CONVERSATION_BOUND = 0x4,
  STP_FLAG_ANY_TIME = 0x10,
  STP_FLAG_ROUTER = 0x20,  // carried by some service-router requests; never tested
  STP_FLAG_RESTRICTING_WAIT = 0x40,
  STP_FLAG_WIDE_FORMAT = 0x200,  // 64-bit binary values low word first
};

// Control ids (messageId of a type-12 message). Ids up to
// STP_CONTROL_ANY_TIME_LIMIT are deliverable at any time, higher ones are
// conversation-bound.
enum STPControlId : int32_t {
  CTL_MID_NEGOTIATE = 1,
  CTL_MID_INTERFACE = 2,
  CTL_MID_SYNC = 3,
};
constexpr int32_t STP_CONTROL_ANY_TIME_LIMIT = 8;

// A header word of a packet (index 0 to 31), from wire order.
uint32_t stpReadHeaderWord(const void *packet, int index);
// Stores a header word in wire order.
void stpWriteHeaderWord(void *packet, int index, uint32_t value);

// True for a header length a receiver accepts: 32 to 128, divisible by 4.
bool stpHeaderSizeAccepted(int32_t headerSize);

// Bytes a packet of header h and body b takes on the stream: h + b rounded up
// to a 4-byte boundary. Only meaningful for a frame stpFrame found complete.
inline int64_t stpPacketStride(int32_t headerSize, int32_t bodySize) {
  return (static_cast<int64_t>(headerSize) + bodySize + 3) & ~int64_t{3};
}

enum STPFrameStatus {
  STP_FRAME_NEED_MORE,  // wait for more input
  STP_FRAME_INVALID,    // the connection cannot go on: nothing after this parses
  STP_FRAME_COMPLETE,   // header + body bytes are present
};

// The frame test for the bytes of a receive buffer from its read position:
// fewer than 8 bytes need more; a header length outside 32..128 or not
// divisible by 4, or a negative body length, is invalid; so is a packet whose
// header and body together exceed the largest positive 32-bit length, which
// could never complete. Otherwise the packet is complete once h + b bytes are
// there; its padding need not have arrived (the reader skips it when it
// comes, never taking it as the start of the next packet). The header and
// body lengths are stored whenever 8 bytes were there.
STPFrameStatus stpFrame(const void *data, int64_t available, int32_t *headerSize, int32_t *bodySize);

// The sequence numbers one transport stamps on the packets it queues. The
// counter stands at 1 when made and after reset; next() increments and
// answers the new value, stepping over 0, so the first packet carries 2 and
// 0xFFFFFFFF is followed by 1. Unsigned, so the wrap is defined arithmetic.
class STPSequenceCounter {
 public:
  uint32_t next() {
    if (++value_ == 0) ++value_;
    return value_;
  }
  void reset() { value_ = 1; }
  uint32_t current() const { return value_; }
  void set(uint32_t value) { value_ = value; }

 private:
  uint32_t value_ = 1;
};
