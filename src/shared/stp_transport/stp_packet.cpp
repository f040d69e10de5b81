// STP packet framing: header words in wire order and the frame test.
#include "shared/stp_transport/stp_packet.h"

#include <climits>
#include <cstring>

#include "shared/libcxxutil/bytebuffer.h"

uint32_t stpReadHeaderWord(const void *packet, int index) {
  uint32_t word;
  memcpy(&word, static_cast<const char *>(packet) + 4 * index, 4);
  return ut_wire_to_host32(word);
}

void stpWriteHeaderWord(void *packet, int index, uint32_t value) {
  // The wire order is little-endian, as the host's: the conversion is its
  // own inverse.
  uint32_t word = ut_wire_to_host32(value);
  memcpy(static_cast<char *>(packet) + 4 * index, &word, 4);
}

bool stpHeaderSizeAccepted(int32_t headerSize) {
  return headerSize >= STP_MIN_HEADER_SIZE && headerSize <= STP_MAX_HEADER_SIZE && headerSize % 4 == 0;
}

STPFrameStatus stpFrame(const void *data, int64_t available, int32_t *headerSize, int32_t *bodySize) {
  if (!data || available < STP_FRAME_PREFIX) return STP_FRAME_NEED_MORE;
  int32_t h = static_cast<int32_t>(stpReadHeaderWord(data, STP_WORD_HEADER_SIZE));
  int32_t b = static_cast<int32_t>(stpReadHeaderWord(data, STP_WORD_BODY_SIZE));
  if (headerSize) *headerSize = h;
  if (bodySize) *bodySize = b;
  if (!stpHeaderSizeAccepted(h) || b < 0) return STP_FRAME_INVALID;
  // Offsets and lengths are signed 32-bit everywhere: a packet longer than
  // that can never be held, so waiting for it would stall the link for good.
  if (static_cast<int64_t>(h) + b > INT_MAX) return STP_FRAME_INVALID;
  if (available < static_cast<int64_t>(h) + b) return STP_FRAME_NEED_MORE;
  return STP_FRAME_COMPLETE;
}
