// STP message depth and conversations: the process-wide state that tells a
// receiving transport whether a message that arrives while calls wait may be
// delivered now.
//
// A process may be inside several STP calls at once: a handler of a received
// request sends requests of its own and waits for their replies, and input
// read during such a wait may have to run before the wait ends or be held
// back until it ends. One set of counters and one stack, shared by every
// transport, records this:
//   message depth          requests sent and not yet finished, messages being
//                          handled and open MessageDepthGuard scopes; while it
//                          is 0 every received message is delivered at once
//   send-in-progress count above 0 while a socket send buffer is written or
//                          drained; nothing is delivered meanwhile
//   restricting-wait count awaitResponse calls now waiting for the reply to a
//                          request flagged 0x40
//   conversation stack     one entry per request being sent or awaited and
//                          per message being handled, newest on top
// Every operation that raises one of them lowers it again on every path, so
// an outer level finds the state as it left it.
//
// A conversation id is owner << 16 | counter. A request made outside every
// conversation starts a new one (a fresh counter from the process-wide
// conversation counter, depth 1); one made while a message is sent, awaited
// or handled continues the top entry's conversation one level deeper.
//
// One thread uses all of this; nothing is locked.
#pragma once

#include <cstdint>

class STPTransport;

// One level of the conversation stack. The root entry stands for the state
// without a conversation and is never pushed.
struct STPConversationEntry {
  STPConversationEntry *next;  // the entry below (stack) or the next free one
  uint16_t owner;
  uint16_t counter;
  uint16_t depth;  // low 16 bits of the message's depth word
  uint32_t flags;  // header flags of the message the entry stands for

  // The conversation header word.
  uint32_t conversationId() const { return static_cast<uint32_t>(owner) << 16 | counter; }
};

// --- Message depth ---------------------------------------------------------------

// Depth + 1; a negative depth ends the process (exit code 1,
// "Incrementing with negative message depth! %d").
void incrementMessageDepth();
// Depth - 1; a result below 0 ends the process (exit code 1,
// "Decrement with negative message depth! %d" with the new value).
void decrementMessageDepth();
int32_t getMessageDepth();
// The depth is above 0.
bool isInMessage();

// --- Send-in-progress and restricting-wait counts ----------------------------------

void incrementSendInProgress();
void decrementSendInProgress();
int32_t getSendInProgress();
void incrementRestrictingWait();
void decrementRestrictingWait();
int32_t getRestrictingWaitCount();

// --- Conversations -------------------------------------------------------------------

// The entry whose conversation a new request joins: the top entry, or with an
// empty stack the root entry after the conversation counter moved on (0 is
// skipped, so 65535 is followed by 1). Its depth + 1 is the request's depth.
STPConversationEntry *nextConversationId();
// The entry a reply is built in: the top entry, or the root entry.
STPConversationEntry *currentConversation();
// Pushes an entry (recycled from the free list when there is one) for a
// message: owner and counter from the id, the low 16 bits of depth, flags.
void pushConversation(int32_t conversationId, int32_t depth, int32_t flags);
// Moves the top entry to the free list; nothing on an empty stack. When the
// stack becomes empty the root entry's counter becomes 0.
void popConversation();
bool isConversationStackEmpty();
// Frees every entry of the stack and of the free list; the root entry and the
// conversation counter keep their values. Called when the last registered
// transport is gone.
void releaseConversationEntries();

// Holds the message depth up for a scope, so that messages arriving meanwhile
// are subject to the delivery rules. It does so only when enabled and when at
// least one transport exists as it is built, and lowers the depth when it
// ends exactly when it raised it.
class MessageDepthGuard {
 public:
  explicit MessageDepthGuard(bool enabled);
  ~MessageDepthGuard();
  MessageDepthGuard(const MessageDepthGuard &) = delete;
  MessageDepthGuard &operator=(const MessageDepthGuard &) = delete;

 private:
  bool enabled_;
  bool raised_ = false;  // the constructor raised the depth
};
