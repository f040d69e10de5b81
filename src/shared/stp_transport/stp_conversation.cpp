// STP message depth and conversations: the process-wide counters and the
// conversation stack with its free list.
#include "shared/stp_transport/stp_conversation.h"

#include <initializer_list>

#include "shared/indgen.h"
#include "shared/stp_transport/stp_transport.h"

namespace {

int32_t g_messageDepth = 0;
int32_t g_sendInProgress = 0;
int32_t g_restrictingWaits = 0;

// Belongs to neither list, so it is never recycled or deleted. Its owner lasts across
// conversations, while its counter is 0 whenever popConversation has just emptied the stack.
STPConversationEntry g_root = {nullptr, 0, 0, 0, 0};
STPConversationEntry *g_stack = nullptr;  // top first
STPConversationEntry *g_free = nullptr;
uint16_t g_conversationCounter = 0;

}  // namespace

// --- Message depth ---------------------------------------------------------------

void incrementMessageDepth() {
  if (g_messageDepth < 0) {
    gen_fatal(1, "Incrementing with negative message depth! %d", g_messageDepth);
    return;  // only when a replaced exit hook returns
  }
  ++g_messageDepth;
}

void decrementMessageDepth() {
  // Worked out in a local first, so that at depth 0 the message reports -1 while the shared count
  // is still untouched.
  int32_t depth = g_messageDepth - 1;
  if (depth < 0) {
    gen_fatal(1, "Decrement with negative message depth! %d", depth);
    return;  // a replaced exit hook returned: the depth stays at 0
  }
  g_messageDepth = depth;
}

int32_t getMessageDepth() { return g_messageDepth; }

bool isInMessage() { return g_messageDepth > 0; }

// --- Counts -------------------------------------------------------------------------

void incrementSendInProgress() { ++g_sendInProgress; }
// No floor is checked here or in decrementRestrictingWait, so each call must pair with an earlier
// increment.
void decrementSendInProgress() { --g_sendInProgress; }
int32_t getSendInProgress() { return g_sendInProgress; }
void incrementRestrictingWait() { ++g_restrictingWaits; }
void decrementRestrictingWait() { --g_restrictingWaits; }
int32_t getRestrictingWaitCount() { return g_restrictingWaits; }

// --- Conversations -------------------------------------------------------------------

STPConversationEntry *nextConversationId() {
  // With an entry on the stack no counter is used up. With an empty stack every call takes a new
  // one, so code that only wants to look calls currentConversation.
  if (g_stack) return g_stack;
  if (++g_conversationCounter == 0) g_conversationCounter = 1;
  g_root.counter = g_conversationCounter;
  return &g_root;
}

STPConversationEntry *currentConversation() { return g_stack ? g_stack : &g_root; }

void pushConversation(int32_t conversationId, int32_t depth, int32_t flags) {
  STPConversationEntry *entry = g_free;
  if (entry)
    g_free = entry->next;
  else
    entry = new STPConversationEntry;
  // Unsigned, so the shift brings in no sign bits: id 0x00030007 gives owner 3 and counter 7.
  uint32_t id = static_cast<uint32_t>(conversationId);
  entry->owner = static_cast<uint16_t>(id >> 16);
  entry->counter = static_cast<uint16_t>(id & 0xFFFF);
  entry->depth = static_cast<uint16_t>(static_cast<uint32_t>(depth) & 0xFFFF);
  entry->flags = static_cast<uint32_t>(flags);
  // With this every field has been overwritten, which matters because a recycled entry still holds
  // its old values.
  entry->next = g_stack;
  g_stack = entry;
}

void popConversation() {
  STPConversationEntry *entry = g_stack;
  if (!entry) return;
  // The stack must move on first, since next is about to be reused as the free list's link.
  g_stack = entry->next;
  entry->next = g_free;
  g_free = entry;
  if (!g_stack) g_root.counter = 0;
}

bool isConversationStackEmpty() { return g_stack == nullptr; }

void releaseConversationEntries() {
  // An entry is on one list at a time, so each is deleted once. Both heads end up null, and a
  // later push allocates again. Pointers to stack entries obtained earlier are invalid afterwards.
  for (STPConversationEntry **list : {&g_stack, &g_free}) {
    while (STPConversationEntry *entry = *list) {
      *list = entry->next;
      delete entry;
    }
  }
}

// Entries already pushed keep the owner they were given; only what is taken from the root entry
// afterwards carries the new one.
void STPTransport::setConversationOwner(uint16_t owner) { g_root.owner = owner; }

// --- MessageDepthGuard ---------------------------------------------------------------

// The guard remembers whether it raised the depth: a transport made or
// destroyed inside its scope must not leave the depth one off.
MessageDepthGuard::MessageDepthGuard(bool enabled) : enabled_(enabled) {
  if (enabled_ && STPTransport::anyTransportExists()) {
    incrementMessageDepth();
    raised_ = true;
  }
}

MessageDepthGuard::~MessageDepthGuard() {
  if (raised_) decrementMessageDepth();
}
