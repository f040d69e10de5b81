// The record of protocol violations on the simulated board: every access or
// command that the controller and device models do not expect lands here,
// named by the model, the address or register and what was wrong. End-to-end
// tests assert that the record stays empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct Violation {
  std::string source;   // the model: "RPC-IF", "LUTC", "HyperFlash", "bus", ...
  uint64_t address = 0; // the target address (or device byte offset) concerned
  std::string text;     // what was wrong, naming the register or address
};

class ViolationLog {
 public:
  void record(const std::string &source, uint64_t address, const std::string &text) {
    entries_.push_back(Violation{source, address, text});
  }
  const std::vector<Violation> &entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  void clear() { entries_.clear(); }
  // One line per violation, for test failure messages.
  std::string describe() const {
    std::string out;
    for (const Violation &v : entries_) {
      out += v.source;
      out += ": ";
      out += v.text;
      out += '\n';
    }
    return out;
  }

 private:
  std::vector<Violation> entries_;
};

}  // namespace sim
