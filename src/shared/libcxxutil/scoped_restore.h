// A scope guard for a boolean flag: it sets the flag for the rest of the scope
// and writes the earlier value back when the scope ends, on every return path.
// A routine that must not run again while it runs returns when its flag is
// already set and otherwise takes a guard over it.
#pragma once

class ScopedRestore {
 public:
  // A null target makes a guard that touches nothing.
  explicit ScopedRestore(bool *target) : target_(target), saved_(false) {
    if (target_) {
      saved_ = *target_;
      *target_ = true;
    }
  }
  ~ScopedRestore() {
    if (target_) *target_ = saved_;
  }
  ScopedRestore(const ScopedRestore &) = delete;
  ScopedRestore &operator=(const ScopedRestore &) = delete;

 private:
  bool *target_;  // not owned
  bool saved_;
};
