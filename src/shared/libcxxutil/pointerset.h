// Pointer set: a set of heap blocks that frees every block it holds when it
// goes. A scope that builds several temporary strings inserts each one as it
// makes it and lets the set free them all at the end.
//
// Members are distinct pointer values kept in ascending address order; the
// set frees each member exactly once, through the free hook, when it is
// destroyed. A member taken out with erase or clear is the caller's again.
#pragma once

#include <cstdint>
#include <set>

class PointerSet {
 public:
  PointerSet() = default;
  ~PointerSet();
  PointerSet(const PointerSet &) = delete;
  PointerSet &operator=(const PointerSet &) = delete;

  // NULL: returns NULL and inserts nothing. Else the pointer becomes a member
  // (once, however often it is inserted) and is returned.
  void *insert(void *block);
  template <typename T>
  T *insert(T *block) {
    return static_cast<T *>(insert(static_cast<void *>(block)));
  }

  // Inserts the entries of the array: up to the first NULL entry when count
  // is -1, else the first count entries (NULL entries are skipped as insert
  // skips them). Then the array itself, so that it goes with the set.
  // Returns the array; NULL for a NULL array.
  void **insertAll(void **array, int count);
  template <typename T>
  T **insertAll(T **array, int count) {
    return reinterpret_cast<T **>(insertAll(reinterpret_cast<void **>(array), count));
  }

  // Takes the pointer out of the set without freeing it; NULL does nothing.
  void erase(void *block);
  // Takes every member out without freeing it.
  void clear();

  bool contains(const void *block) const;
  int32_t count() const { return static_cast<int32_t>(members_.size()); }

 private:
  std::set<void *> members_;
};
