// The in-process peer link alone: the peer's words, reading from them, the
// notify call, and the back-off of passes that find nothing.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/process.h"
#include "shared/stp_transport/stp_link.h"

namespace {

// The four words of the peer's send buffer and its bytes.
struct Peer {
  int32_t start = 0;
  int32_t length = 0;
  int32_t capacity = 0;
  char *data = nullptr;
  std::string bytes;
  void write(const std::string &text, int32_t at = 0) {
    bytes = std::string(static_cast<size_t>(at), '-') + text;
    data = bytes.data();
    start = at;
    length = static_cast<int32_t>(text.size());
  }
  STPPeerCells cells(void (*notify)(int) = nullptr, int argument = 0) {
    return STPPeerCells{&start, &length, &capacity, &data, notify, argument};
  }
};

struct Buffer {
  explicit Buffer(int32_t capacity) : b{0, 0, capacity, capacity, new char[capacity]} {}
  ~Buffer() { delete[] b.data; }
  STPTransportBuffer b;
};

class NoWork final : public STPLinkOwner {
 public:
  bool workPending() override { return work; }
  bool doPendingWork() override { return true; }
  bool outputPending() override { return false; }
  bool work = false;
};

std::vector<int> g_notified;
void recordNotify(int argument) { g_notified.push_back(argument); }

std::vector<uint32_t> g_sleeps;
void recordSleep(uint32_t ms) { g_sleeps.push_back(ms); }

TEST(StpPeerLink, ReceiveTakesAllThePeerWroteAndZeroesItsWords) {
  Peer peer;
  STPPeerLink link;
  link.attach(peer.cells());
  Buffer in(64);
  EXPECT_EQ(link.receive(in.b).status, STP_LINK_WOULD_BLOCK);
  peer.write("hello world!", 4);
  EXPECT_TRUE(link.wantsRead(false));
  STPLinkIO io = link.receive(in.b);
  EXPECT_EQ(io.status, STP_LINK_DONE);
  EXPECT_EQ(io.bytes, 12);
  EXPECT_EQ(std::string(in.b.data, 12), "hello world!");
  EXPECT_EQ(peer.start, 0);
  EXPECT_EQ(peer.length, 0);
  EXPECT_FALSE(link.wantsRead(true));
}

// Bytes that do not fit grow the buffer to n + 2 x pending + the initial
// capacity, the pending bytes moved to offset 0.
TEST(StpPeerLink, BytesThatDoNotFitGrowTheBuffer) {
  Peer peer;
  STPPeerLink link;
  link.attach(peer.cells());
  Buffer in(16);
  in.b.start = 10;
  in.b.length = 4;
  memcpy(in.b.data + 10, "abcd", 4);
  peer.write("0123456789");
  ASSERT_EQ(link.receive(in.b).status, STP_LINK_DONE);
  EXPECT_EQ(in.b.capacity, 10 + 2 * 4 + 16);
  EXPECT_EQ(in.b.start, 0);
  EXPECT_EQ(in.b.length, 14);
  EXPECT_EQ(std::string(in.b.data, 14), "abcd0123456789");
}

TEST(StpPeerLink, WordsThatCannotBeTrustedAreRefusedAndLeftAsTheyAre) {
  struct Case {
    const char *what;
    int32_t start, length;
    bool nullData;
    int32_t pending;
  };
  const Case cases[] = {
      {"negative length", 0, -4, false, 0},
      {"negative start", -1, 4, false, 0},
      {"no data", 0, 4, true, 0},
      {"beyond 2^31 - 1", 0, INT32_MAX - 8, false, 16},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Peer peer;
    peer.write("abcd");
    peer.start = c.start;
    peer.length = c.length;
    if (c.nullData) peer.data = nullptr;
    STPPeerLink link;
    link.attach(peer.cells());
    Buffer in(32);
    in.b.length = c.pending;
    EXPECT_EQ(link.receive(in.b).status, STP_LINK_INVALID);
    EXPECT_EQ(peer.length, c.length);
    EXPECT_EQ(in.b.capacity, 32);
  }
}

TEST(StpPeerLink, HandOverCallsTheNotifyFunctionWhenThereIsOne) {
  g_notified.clear();
  Peer peer;
  STPPeerLink link;
  link.attach(peer.cells());
  EXPECT_FALSE(link.handOver());
  link.attach(peer.cells(recordNotify, 7));
  EXPECT_TRUE(link.handOver());
  EXPECT_EQ(g_notified, (std::vector<int>{7}));
  // The peer takes the bytes itself: nothing is written through the link.
  EXPECT_FALSE(link.wantsWrite());
  EXPECT_EQ(link.send("x", 1).status, STP_LINK_WOULD_BLOCK);
  EXPECT_EQ(link.descriptor(), -1);
  char text[32];
  link.describe(text, sizeof text);
  EXPECT_STREQ(text, "in-process peer");
}

TEST(StpPeerLink, DetachForgetsThePeerAndCloseKeepsIt) {
  g_notified.clear();
  Peer peer;
  STPPeerLink link;
  link.attach(peer.cells(recordNotify, 3));
  peer.write("abcd");
  link.close();
  EXPECT_TRUE(link.wantsRead(false));
  link.detach();
  EXPECT_FALSE(link.wantsRead(true));
  Buffer in(16);
  EXPECT_EQ(link.receive(in.b).status, STP_LINK_WOULD_BLOCK);
  EXPECT_FALSE(link.handOver());
  EXPECT_TRUE(g_notified.empty());
  EXPECT_EQ(peer.length, 4);
}

// Passes that find nothing return at once kSpinPasses times, then each
// sleeps kBackoffMs (never longer than the pass may take); bytes from the
// peer, the owner's work or a queued packet start the count again.
TEST(StpPeerLink, EmptyPassesBackOffToShortSleeps) {
  g_sleeps.clear();
  plat_process_table()->sleep_ms = recordSleep;
  Peer peer;
  STPPeerLink link;
  link.attach(peer.cells());
  NoWork owner;
  for (int i = 0; i < STPPeerLink::kSpinPasses; ++i) EXPECT_TRUE(link.servicePass(10000, owner).readable);
  EXPECT_TRUE(g_sleeps.empty());
  link.servicePass(0, owner);
  EXPECT_TRUE(g_sleeps.empty());
  link.servicePass(10000, owner);
  EXPECT_EQ(g_sleeps, (std::vector<uint32_t>{1}));
  owner.work = true;
  link.servicePass(10000, owner);
  EXPECT_EQ(link.emptyPasses(), 0);
  owner.work = false;
  for (int i = 0; i < STPPeerLink::kSpinPasses; ++i) link.servicePass(10000, owner);
  link.queued();
  link.servicePass(10000, owner);
  peer.write("ab");
  link.servicePass(10000, owner);
  EXPECT_EQ(g_sleeps.size(), 1u);
  plat_process_reset();
}

}  // namespace
