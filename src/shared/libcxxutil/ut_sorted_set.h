// A small ordered set of pointer-sized values without duplicates, kept as a
// sorted array: the idler, window and notifier sets of the event loop.
//
// Values are ordered as unsigned 64-bit numbers (pointers by address). The
// array comes from the allocation hooks and grows by doubling; lookups are
// binary searches, insertion and removal move the tail.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "shared/indgen.h"

template <typename T>
class UTSortedSet {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= sizeof(uint64_t), "pointer-sized values only");

 public:
  UTSortedSet() = default;
  ~UTSortedSet() { clear(); }
  UTSortedSet(const UTSortedSet &) = delete;
  UTSortedSet &operator=(const UTSortedSet &) = delete;

  // false when the value is already there.
  bool insert(T value) {
    int32_t at = lowerBound(value);
    if (at < count_ && keyOf(items_[at]) == keyOf(value)) return false;
    if (count_ == capacity_) {
      int32_t grown = capacity_ ? capacity_ * 2 : 8;
      items_ = static_cast<T *>(gen_realloc_array(items_, static_cast<uint64_t>(grown), sizeof(T)));
      capacity_ = grown;
    }
    std::memmove(static_cast<void *>(items_ + at + 1), items_ + at, sizeof(T) * static_cast<size_t>(count_ - at));
    items_[at] = value;
    ++count_;
    return true;
  }

  // false when the value was not there.
  bool erase(T value) {
    int32_t at = lowerBound(value);
    if (at >= count_ || keyOf(items_[at]) != keyOf(value)) return false;
    std::memmove(static_cast<void *>(items_ + at), items_ + at + 1, sizeof(T) * static_cast<size_t>(count_ - at - 1));
    --count_;
    return true;
  }

  bool contains(T value) const {
    int32_t at = lowerBound(value);
    return at < count_ && keyOf(items_[at]) == keyOf(value);
  }

  int32_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The i-th value in order, 0 <= i < size().
  T at(int32_t i) const { return items_[i]; }

  void clear() {
    gen_free(items_);
    items_ = nullptr;
    count_ = 0;
    capacity_ = 0;
  }

 private:
  static uint64_t keyOf(T value) {
    if constexpr (std::is_pointer_v<T>) {
      return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
    } else {
      return static_cast<uint64_t>(value);
    }
  }

  int32_t lowerBound(T value) const {
    int32_t lo = 0, hi = count_;
    uint64_t key = keyOf(value);
    while (lo < hi) {
      int32_t mid = lo + (hi - lo) / 2;
      if (keyOf(items_[mid]) < key)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }

  T *items_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};
