// STP message depth and conversations: the conversation and depth words of
// new requests and replies, the counter's wrap, entry recycling, the depth
// guard, and the fatal end of a negative depth.
#include "shared/stp_transport/stp_conversation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "shared/stp_transport/stp_transport_test_support.h"

namespace {

using stptest::OwnedTransport;
using testing::ExitedWithCode;
using testing::HasSubstr;

// Checks how conversations and message depth are stamped on new messages. A request made while
// nothing is being handled takes a fresh counter at depth 1; one made after pushConversation
// continues the pushed conversation one level deeper. The conversation stack, the running counter,
// the owner and the message depth are shared by all tests here, so each test must undo what it
// pushes, raises or sets. MessageDepthGuard raises that depth for a scope, but only if enabled and
// a transport exists when it is made.
std::unique_ptr<STPMessage> request(STPTransport &t) {
  return std::unique_ptr<STPMessage>(t.newRequest(2, 1, STP_TYPE_ASCII, 0, STP_FLAG_REPLY_WANTED));
}

TEST(StpConversation, TopLevelRequestsGetSuccessiveCountersAtDepthOne) {
  OwnedTransport t;
  auto first = request(*t);
  auto second = request(*t);
  // The low 16 bits are the counter and the high 16 the owner.
  const uint32_t n = first->conversation & 0xFFFF;
  EXPECT_NE(n, 0u);
  EXPECT_EQ(first->conversation >> 16, 0u);  // no owner set
  EXPECT_EQ(second->conversation, n + 1);
  EXPECT_EQ(first->depth, 1u);
  EXPECT_EQ(second->depth, 1u);
  EXPECT_EQ(first->replyTo, 0u);
  stptest::expectBalanced();
}

TEST(StpConversation, RequestWhileHandlingContinuesTheConversationOneDeeper) {
  OwnedTransport t;
  // Handling a message of owner 5, counter 7, depth 3.
  incrementMessageDepth();
  pushConversation(0x00050007, 3, STP_FLAG_REPLY_WANTED);
  auto nested = request(*t);
  EXPECT_EQ(nested->conversation, 0x00050007u);
  // One more than the pushed depth of 3, while the reply below stays at 3 because it answers at
  // the level being handled.
  EXPECT_EQ(nested->depth, 4u);
  std::unique_ptr<STPMessage> reply(t->newReply(2, 1, 41, 0));
  EXPECT_EQ(reply->type, STP_TYPE_REPLY);
  EXPECT_EQ(reply->messageId, -1);
  EXPECT_EQ(reply->replyTo, 41u);
  EXPECT_EQ(reply->flags, 0u);
  EXPECT_EQ(reply->conversation, 0x00050007u);
  EXPECT_EQ(reply->depth, 3u);  // not incremented
  popConversation();
  decrementMessageDepth();
  stptest::expectBalanced();
}

TEST(StpConversation, LastPopClearsTheRootCounterAndTheNextRequestTakesAFreshOne) {
  OwnedTransport t;
  STPConversationEntry *root = nextConversationId();
  // Copied now, because the last pop clears the counter in the root entry.
  const uint16_t taken = root->counter;
  EXPECT_EQ(currentConversation(), root);
  pushConversation(static_cast<int32_t>(root->conversationId()), 1, 0);
  EXPECT_NE(currentConversation(), root);
  popConversation();
  EXPECT_EQ(currentConversation(), root);
  EXPECT_EQ(root->counter, 0);
  EXPECT_EQ(root->depth, 0);
  EXPECT_EQ(root->flags, 0u);
  auto next = request(*t);
  // The root's counter was cleared, yet numbering goes on from the earlier value, so the running
  // count is kept apart from the root entry.
  EXPECT_EQ(next->conversation, static_cast<uint32_t>(taken + 1));
  EXPECT_EQ(next->depth, 1u);
}

TEST(StpConversation, CounterAfter65535IsOneNeverZero) {
  // Starting at 0 makes the loop run at least once, and it then draws counters until the 16-bit
  // maximum, wherever earlier tests left off.
  uint16_t counter = 0;
  while (counter != 65535) counter = nextConversationId()->counter;
  EXPECT_EQ(nextConversationId()->counter, 1);
  EXPECT_EQ(nextConversationId()->counter, 2);
}

TEST(StpConversation, OwnerGoesIntoTheHighHalfOfNewConversations) {
  OwnedTransport t;
  STPTransport::setConversationOwner(9);
  auto m = request(*t);
  EXPECT_EQ(m->conversation >> 16, 9u);
  EXPECT_NE(m->conversation & 0xFFFF, 0u);
  // The owner is not tied to this transport. Left at 9, it would show up in the high half of
  // conversations that other tests expect to be 0.
  STPTransport::setConversationOwner(0);
}

TEST(StpConversation, PushKeepsTheLowHalfOfTheDepthAndTheFlags) {
  // The id splits into owner 0xFFFE and counter 3. The depth 0x12345 does not fit in 16 bits and
  // is kept as 0x2345.
  pushConversation(static_cast<int32_t>(0xFFFE0003u), 0x12345, 0x41);
  const STPConversationEntry *top = currentConversation();
  EXPECT_EQ(top->owner, 0xFFFE);
  EXPECT_EQ(top->counter, 3);
  EXPECT_EQ(top->depth, 0x2345);
  EXPECT_EQ(top->flags, 0x41u);
  EXPECT_FALSE(isConversationStackEmpty());
  popConversation();
  EXPECT_TRUE(isConversationStackEmpty());
  popConversation();  // an empty stack stays empty
  EXPECT_TRUE(isConversationStackEmpty());
}

TEST(StpConversation, PoppedEntriesAreReusedAndCanBeReleased) {
  pushConversation(1, 1, 0);
  pushConversation(1, 2, 0);
  STPConversationEntry *inner = currentConversation();
  popConversation();
  STPConversationEntry *outer = currentConversation();
  popConversation();
  // The free list gives the last popped entry first.
  pushConversation(2, 1, 0);
  // inner was popped first and outer last, so outer comes back first.
  EXPECT_EQ(currentConversation(), outer);
  pushConversation(2, 2, 0);
  EXPECT_EQ(currentConversation(), inner);
  EXPECT_EQ(currentConversation()->conversationId(), 2u);
  // Releasing frees the stack as well; the root stays.
  releaseConversationEntries();
  // outer and inner may no longer be used from here on, as their entries have been freed.
  EXPECT_TRUE(isConversationStackEmpty());
  pushConversation(3, 1, 0);
  EXPECT_EQ(currentConversation()->conversationId(), 3u);
  popConversation();
}

TEST(StpMessageDepth, IncrementAndDecrementCount) {
  EXPECT_FALSE(isInMessage());
  incrementMessageDepth();
  incrementMessageDepth();
  EXPECT_EQ(getMessageDepth(), 2);
  EXPECT_TRUE(isInMessage());
  decrementMessageDepth();
  decrementMessageDepth();
  EXPECT_EQ(getMessageDepth(), 0);
}

TEST(StpMessageDepthDeathTest, DecrementFromZeroEndsTheProcess) {
  // The statement runs in a child process, so this process keeps its depth of 0. The message shows
  // the value after the decrement.
  EXPECT_EXIT(decrementMessageDepth(), ExitedWithCode(1), HasSubstr("Decrement with negative message depth! -1"));
}

TEST(StpMessageDepthGuard, WithoutTransportsChangesNothing) {
  // The guard looks for any transport, so one left over from another test would make this case
  // meaningless.
  ASSERT_FALSE(STPTransport::anyTransportExists());
  {
    MessageDepthGuard guard(true);
    EXPECT_EQ(getMessageDepth(), 0);
  }
  EXPECT_EQ(getMessageDepth(), 0);
}

TEST(StpMessageDepthGuard, HoldsTheDepthWhileATransportExists) {
  OwnedTransport t;
  {
    // A disabled guard changes nothing even though a transport exists.
    MessageDepthGuard disabled(false);
    EXPECT_EQ(getMessageDepth(), 0);
    MessageDepthGuard guard(true);
    EXPECT_EQ(getMessageDepth(), 1);
  }
  EXPECT_EQ(getMessageDepth(), 0);
}

// The guard lowers the depth exactly when it raised it, whatever happens to
// the transports inside its scope.
TEST(StpMessageDepthGuard, TransportsMadeOrDestroyedInsideLeaveTheDepthBalanced) {
  {
    // No transport exists yet, so the guard does not raise the depth. By remembering that, it does
    // not lower it later on account of the transport made after it.
    MessageDepthGuard guard(true);
    OwnedTransport made;
    EXPECT_EQ(getMessageDepth(), 0);
  }
  EXPECT_EQ(getMessageDepth(), 0);
  {
    auto *t = new STPTransport;
    MessageDepthGuard guard(true);
    EXPECT_EQ(getMessageDepth(), 1);
    // The last transport goes while the guard is still alive. The guard must lower the depth all
    // the same; checking for transports again at its end would leave the depth at 1.
    t->release();
    EXPECT_FALSE(STPTransport::anyTransportExists());
  }
  EXPECT_EQ(getMessageDepth(), 0);
}

}  // namespace
