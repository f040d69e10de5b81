// Detaching an in-process transport from its peer: afterwards nothing of the
// peer (its buffer words, its notify function) is read, written or called.
#include <gtest/gtest.h>

#include <memory>

#include "shared/stp_transport/stp_transport_test_support.h"

namespace {

using stptest::OwnedTransport;

int g_notified = 0;
void countNotify(int) { ++g_notified; }

// data points into this object's own bytes, so a copy would still point at the original's array;
// the tests pass these addresses on and keep the object in place.
struct PeerWords {
  int32_t start = 0;
  int32_t length = 0;
  int32_t capacity = 64;
  char bytes[64] = {};
  char *data = bytes;
};

TEST(STPTransportDetach, ForgetsThePeersWordsAndNotifyFunction) {
  OwnedTransport t;
  auto peer = std::make_unique<PeerWords>();
  ASSERT_TRUE(t->attachSharedObjectPeer(false, &peer->start, &peer->length, &peer->capacity, &peer->data,
                                        countNotify, 7));
  ASSERT_TRUE(t->isConnected());
  // Only the length word changes, and that alone must make wantsRead true.
  peer->length = 8;
  EXPECT_TRUE(t->wantsRead());
  t->detachSharedObjectPeer();
  // From here a pointer kept by the transport would dangle, so each call below also exercises the
  // paths that could still follow one.
  peer.reset();  // the peer frees its words
  EXPECT_FALSE(t->isConnected());
  EXPECT_TRUE(t->isSharedObject());
  EXPECT_FALSE(t->wantsRead());
  EXPECT_FALSE(t->hasPendingInput());
  t->readFromPeer();
  t->handleRead(nullptr);
  t->serviceOnce(0, nullptr);
  // Zeroed just before the send, so the count covers this send alone.
  g_notified = 0;
  STPMessage *m = t->newRequest(2, 1, STP_TYPE_ASCII, 0, 0x2);
  t->sendMessageNoWait(m, 1, nullptr);
  delete m;
  EXPECT_EQ(g_notified, 0);
}

TEST(STPTransportDetach, ALaterAttachLinksAgain) {
  OwnedTransport t;
  PeerWords peer;
  t->attachSharedObjectPeer(false, &peer.start, &peer.length, &peer.capacity, &peer.data, countNotify, 1);
  t->detachSharedObjectPeer();
  PeerWords next;
  ASSERT_TRUE(t->attachSharedObjectPeer(false, &next.start, &next.length, &next.capacity, &next.data,
                                        countNotify, 2));
  EXPECT_TRUE(t->isConnected());
  // The first peer's length is still 0, so wantsRead can be true only through the new words.
  next.length = 4;
  EXPECT_TRUE(t->wantsRead());
}

}  // namespace
