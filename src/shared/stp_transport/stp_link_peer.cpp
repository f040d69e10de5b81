// The in-process link: the peer's send-buffer words, reading from them, the
// notify call, and the back-off of passes that find nothing.
//
// The writer appends whole packets to its own buffer and calls the reader's
// notify function; the reader, inside that call or whenever it services its
// transport, copies the writer's pending bytes in one step, sets the writer's
// start and length to 0, and parses and delivers them. A reply made during
// that delivery goes the same way in the other direction, nested in the first
// notify call.
#include <climits>
#include <cstring>

#include "shared/gen_format.h"
#include "shared/gen_process.h"
#include "shared/stp_transport/stp_link.h"

STPPeerLink::~STPPeerLink() = default;

void STPPeerLink::attach(const STPPeerCells &cells) {
  peer_ = cells;
  emptyPasses_ = 0;
}

void STPPeerLink::detach() {
  peer_ = STPPeerCells{};
  emptyPasses_ = 0;
}

bool STPPeerLink::handOver() {
  if (!peer_.notify) return false;
  peer_.notify(peer_.notifyArgument);
  return true;
}

STPLinkIO STPPeerLink::receive(STPTransportBuffer &in) {
  if (!peer_.length) return {STP_LINK_WOULD_BLOCK, 0, 0};
  const int64_t n = *peer_.length;
  if (n == 0) return {STP_LINK_WOULD_BLOCK, 0, 0};
  const int64_t start = peer_.start ? *peer_.start : -1;
  const char *data = peer_.data ? *peer_.data : nullptr;
  if (n < 0 || start < 0 || !data) return {STP_LINK_INVALID, 0, 0};
  if (in.start + static_cast<int64_t>(in.length) + n > in.capacity) {
    const int64_t capacity = n + 2 * static_cast<int64_t>(in.length) + in.initialCapacity;
    if (capacity > INT32_MAX) return {STP_LINK_INVALID, 0, 0};
    stpBufferRegrow(in, static_cast<int32_t>(capacity));
  }
  memcpy(in.data + in.start + in.length, data + start, static_cast<size_t>(n));
  in.length += static_cast<int32_t>(n);
  *peer_.length = 0;
  *peer_.start = 0;
  emptyPasses_ = 0;
  return {STP_LINK_DONE, static_cast<int32_t>(n), 0};
}

STPLinkReady STPPeerLink::servicePass(int milliseconds, STPLinkOwner &owner) {
  if (peerHasWritten() || owner.workPending()) {
    emptyPasses_ = 0;
  } else if (emptyPasses_ < kSpinPasses) {
    ++emptyPasses_;
  } else if (milliseconds > 0) {
    // A peer in another thread (or a host that answers late) gets its time.
    gen_sleep_ms(milliseconds < kBackoffMs ? milliseconds : kBackoffMs);
  }
  return {true, false, false, false};
}

void STPPeerLink::describe(char *text, size_t size) const { gen_snprintf(text, size, "in-process peer"); }
