// Saved token: chain destruction.
#include "shared/libcxxutil/savedtoken.h"

#include "shared/libcxxutil/list_links.h"

SavedToken::~SavedToken() {
  // A free list may grow long, so the chain goes in a loop rather than by
  // each destructor deleting its successor in turn, which would nest as deep
  // as the chain is long.
  deleteChainInLoop(next);
}
