// STP packets as bytes, for tests that feed a reader or compare what a
// sender wrote: a finished packet as this system builds it, a raw packet of
// another sender with a header of any length, and received messages of
// either.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shared/stp_transport/stp_message.h"
#include "shared/stp_transport/stp_packet.h"

namespace testsupport {

// The header words of a packet as the sender fills them.
struct StpWords {
  int32_t fromRN = 1;
  int32_t toRN = 2;
  int32_t type = STP_TYPE_ASCII;
  int32_t messageId = 0;
  uint32_t replyTo = 0;
  uint32_t flags = 0;
  uint32_t conversation = 0;
  uint32_t depth = 1;
  uint32_t sequence = 2;
};

// The words of a reply as this system sends it (message id -1) to replyTo,
// from routing number fromRN to 2.
inline StpWords replyWords(uint32_t replyTo, uint32_t sequence = 2, int32_t fromRN = 1, uint32_t depth = 1) {
  StpWords w;
  w.fromRN = fromRN;
  w.toRN = 2;
  w.type = STP_TYPE_REPLY;
  w.messageId = -1;
  w.replyTo = replyTo;
  w.depth = depth;
  w.sequence = sequence;
  return w;
}

// The bytes of a message's packet, header and body.
template <typename Byte = char>
std::vector<Byte> packetBytes(const STPMessage &m) {
  int32_t h = 0, b = 0;
  const char *p = m.getPacket(&h, &b);
  return std::vector<Byte>(p, p + h + b);
}

// A finished packet as this system builds it (44-byte header, ascii body).
inline std::vector<char> packet(const StpWords &w, const char *body = "msg ") {
  STPMessage m(w.fromRN, w.toRN, w.type, w.messageId, w.replyTo, w.flags, w.conversation, w.depth);
  if (body) m.writeAsciiText(body);
  m.finishForSend(w.sequence);
  return packetBytes(m);
}

// A packet of another sender: header length h, the header words given (as
// many as fit; the rest of a longer header zero), the first two set to h and
// the body's length, then the raw body bytes, no padding. A header shorter
// than the two length words still takes their eight bytes.
inline std::vector<char> rawPacket(int32_t h, const std::vector<uint32_t> &words, const std::string &body) {
  const int headerRegion = h < 8 ? 8 : h;
  std::vector<char> bytes(static_cast<size_t>(headerRegion) + body.size(), 0);
  for (size_t i = 0; i < words.size() && 4 * (i + 1) <= static_cast<size_t>(headerRegion); ++i)
    stpWriteHeaderWord(bytes.data(), static_cast<int>(i), words[i]);
  stpWriteHeaderWord(bytes.data(), STP_WORD_HEADER_SIZE, static_cast<uint32_t>(h));
  stpWriteHeaderWord(bytes.data(), STP_WORD_BODY_SIZE, static_cast<uint32_t>(body.size()));
  memcpy(bytes.data() + headerRegion, body.data(), body.size());
  return bytes;
}

// The same with the words of w in header order.
inline std::vector<char> rawPacket(int32_t h, const StpWords &w, const std::string &body) {
  return rawPacket(h,
                   {static_cast<uint32_t>(h), static_cast<uint32_t>(body.size()), static_cast<uint32_t>(w.fromRN),
                    static_cast<uint32_t>(w.toRN), w.sequence, w.replyTo, static_cast<uint32_t>(w.type),
                    static_cast<uint32_t>(w.messageId), w.flags, w.conversation, w.depth},
                   body);
}

// Finishes the message and receives its packet.
inline std::unique_ptr<STPReceivedMessage> receivedOf(STPMessage &m) {
  m.finishForSend(2);
  int32_t h = 0, b = 0;
  const char *p = m.getPacket(&h, &b);
  return std::make_unique<STPReceivedMessage>(p, h, b);
}

// A received ascii message holding exactly these body bytes behind a 44-byte
// header, with no zero word: the copy ends where the body ends.
inline std::unique_ptr<STPReceivedMessage> receivedFromBody(const std::string &body) {
  std::vector<char> packet(44 + body.size(), 0);
  stpWriteHeaderWord(packet.data(), STP_WORD_HEADER_SIZE, 44);
  stpWriteHeaderWord(packet.data(), STP_WORD_BODY_SIZE, static_cast<uint32_t>(body.size()));
  stpWriteHeaderWord(packet.data(), STP_WORD_TYPE, STP_TYPE_ASCII);
  memcpy(packet.data() + 44, body.data(), body.size());
  return std::make_unique<STPReceivedMessage>(packet.data(), 44, static_cast<int32_t>(body.size()));
}

}  // namespace testsupport
