// Pointer set: owned heap blocks freed together.
#include "shared/libcxxutil/pointerset.h"

#include "shared/indgen.h"

PointerSet::~PointerSet() {
  // std::set walks in ascending order, which is the order the blocks go in.
  for (void *block : members_) gen_free_hook(block);
}

void *PointerSet::insert(void *block) {
  if (!block) return nullptr;
  members_.insert(block);
  return block;
}

void **PointerSet::insertAll(void **array, int count) {
  if (!array) return nullptr;
  if (count == -1) {
    for (void **p = array; *p; ++p) insert(*p);
  } else {
    for (int i = 0; i < count; ++i) insert(array[i]);
  }
  insert(static_cast<void *>(array));
  return array;
}

void PointerSet::erase(void *block) {
  if (!block) return;
  members_.erase(block);
}

void PointerSet::clear() { members_.clear(); }

bool PointerSet::contains(const void *block) const { return members_.count(const_cast<void *>(block)) != 0; }
