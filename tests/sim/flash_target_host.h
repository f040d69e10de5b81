// The simulated host's answers to the module's 54 FlashDriver calls, from a
// per-target and per-bank state the test sets.
//
// A FlashTargetHost installs one answer per call on a host (a FlashPort: the
// hand-written ServiceHost or the LoaderHost). Target state: the handle ti,
// the target's bus and CPU (target_bus.h), its CPU string, where agents go,
// its RAM, byte order, pointer width, block alignment and whether it pads
// 32-bit addresses with all-ones high bits.
// Bank state: the handle bi and its target, the bank number, the arch info
// words, the base address, device and chip bits, the erase-block-region
// (EBR) list that the f2_block_* and get_page_bytes answers come from, the
// erase time-out, the timed block (its elapsed seconds come from a virtual
// clock the test advances), the setup, shadow and unlock flags, block
// buffers and blank maps.
//
// Every call is recorded with its request fields in order, as the host read
// them. Per call the test may inject a fault: an einfo error (in place of
// the answer's other fields), missing reply fields, an array count that
// claims more (or fewer, or a negative number of) elements than the array
// holds, fewer elements than the answer has, or no reply at all (the reply
// is kept by the ServiceHost for sendWithheldReplies). The host's own
// negotiation faults (a call left out of its table, flags bit 0) are the
// ServiceHost's settings.
//
// A call that names an unknown handle, an access width the host does not
// know or a missing bus or CPU is answered (with an einfo error where the
// call has one) and noted in violations().
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/service_host.h"
#include "sim/target_bus.h"

namespace sim {

struct FlashTarget {
  uint64_t ti = 0;
  TargetBus *bus = nullptr;  // not owned
  TargetCpu *cpu = nullptr;  // not owned
  std::optional<std::string> cpuString = std::string("ARM Cortex-A57");  // nullopt: answered as a null text
  uint64_t agentStart = 0;
  int32_t ramBytes = 0;
  bool bigEndian = false;
  int32_t ptrBits = 64;
  int32_t blockAlignment = 0;
  // target_pad_addr32: a 32-bit address with bit 31 set comes back with
  // the high word all ones.
  bool padsWithOnes = false;
};

// One erase block region, as set_ebr sets it.
struct FlashEbr {
  int32_t offset = 0;  // of the region's first block from the bank's base
  int32_t firstBlock = 0;
  int32_t blockCount = 0;
  int32_t blockSize = 0;
  bool valid = true;
  int32_t pageBytes = 0;
};

struct FlashBank {
  uint64_t bi = 0;
  uint64_t ti = 0;
  int32_t bank = 0;
  // What get_arch_info answers (its count is the size) and set_arch_info sets.
  std::vector<uint32_t> archInfo = std::vector<uint32_t>(32, 0);
  uint64_t baseAddress = 0;
  int32_t deviceBits = 16;
  int32_t chipBits = 16;
  // set_device_ports
  int32_t deviceWidth = 0;
  int32_t chipWidth = 0;
  std::map<int32_t, FlashEbr> ebrs;  // by index i
  // When set, f2_block_count answers this instead of the EBR list's count.
  std::optional<int32_t> blockCount;
  int32_t eraseTimeoutS = 0;
  int32_t timedBlock = -1;
  uint64_t timerStartMs = 0;
  bool setup = false;
  bool shadow = false;
  bool unlock = false;
  int32_t erasedValue = 0xff;
  std::set<int32_t> touched;
  std::map<int32_t, std::vector<uint8_t>> blockBuffers;
  std::map<int32_t, std::vector<uint8_t>> blankMaps;
};

// What the host does wrong for one call.
struct FlashCallFault {
  // Non-zero: the reply's einfo carries this error (when the request's
  // einfo_set asks for einfo) and no other field.
  int32_t einfoId = 0;
  std::string einfoText;
  // Reply fields left out; "*" leaves out every field.
  std::vector<std::string> missingFields;
  // The count field written for the reply's array, whatever it holds.
  std::optional<int32_t> arrayCount;
  // At most this many elements of the reply's array are written (-1: all).
  int32_t arrayElements = -1;
  // No reply: the ServiceHost keeps it for sendWithheldReplies.
  bool noReply = false;
  // How many calls the fault applies to; -1 for every call.
  int times = -1;
  // The host does not carry the call out (no access, no run, no state
  // change): the reply holds only the einfo error, where the call has one.
  bool notCarriedOut = false;

  static FlashCallFault einfo(int32_t id, std::string text) {
    FlashCallFault f;
    f.einfoId = id;
    f.einfoText = std::move(text);
    return f;
  }
  static FlashCallFault missing(std::vector<std::string> fields) {
    FlashCallFault f;
    f.missingFields = std::move(fields);
    return f;
  }
  static FlashCallFault count(int32_t count, int32_t elements = -1) {
    FlashCallFault f;
    f.arrayCount = count;
    f.arrayElements = elements;
    return f;
  }
  static FlashCallFault elements(int32_t elements) {
    FlashCallFault f;
    f.arrayElements = elements;
    return f;
  }
  // A call the host could not carry out, as a failed target access is.
  static FlashCallFault failed(int32_t id, std::string text) {
    FlashCallFault f = einfo(id, std::move(text));
    f.notCarriedOut = true;
    return f;
  }
  static FlashCallFault silence() {
    FlashCallFault f;
    f.noReply = true;
    return f;
  }
};

// One call as the host read it.
struct FlashHostCall {
  std::string name;
  // Request fields in order: numbers and addresses "0x..." (32-bit fields
  // as their 32 bits), texts as they are or "null", arrays "{n: 0x.. 0x..}",
  // the agent record "{start_addr:0x.. ...}".
  std::vector<std::pair<std::string, std::string>> fields;

  // The value of a field; "" when the call had none.
  std::string field(const std::string &name) const;
};

class FlashTargetHost {
 public:
  // Installs the answers to all 54 calls on the host.
  explicit FlashTargetHost(FlashPort &host);
  FlashTargetHost(const FlashTargetHost &) = delete;
  FlashTargetHost &operator=(const FlashTargetHost &) = delete;

  FlashTarget &addTarget(uint64_t ti);
  FlashBank &addBank(uint64_t bi, uint64_t ti, int32_t bank);
  FlashTarget *target(uint64_t ti);
  FlashBank *bank(uint64_t bi);

  void setFault(const std::string &call, const FlashCallFault &fault) { faults_[call] = fault; }
  void clearFaults() { faults_.clear(); }
  // Chooses the fault of one call before the faults set by name: given the
  // call's name and its number (1 for the first call this host answered),
  // a fault or null for none. The fault must outlive the answer. For fault
  // loops that fail the Nth call of a job.
  using FaultChooser = std::function<const FlashCallFault *(const std::string &name, uint64_t number)>;
  void setFaultChooser(FaultChooser chooser) { chooser_ = std::move(chooser); }
  // Calls answered so far, counted also when recording is off.
  uint64_t callCount() const { return callCount_; }
  // Wall-clock seconds spent answering calls, target accesses and agent
  // runs included: the host's share of a job's time.
  double answerSeconds() const { return answerSeconds_; }

  // The virtual clock of the erase timers.
  void advanceMs(uint64_t ms) { nowMs_ += ms; }
  uint64_t nowMs() const { return nowMs_; }

  // svc_flash_version's answer.
  void setFlashVersion(int32_t version) { flashVersion_ = version; }

  const std::vector<FlashHostCall> &calls() const { return calls_; }
  void clearCalls() { calls_.clear(); }
  // Texts of log_message ("log: "), print_string ("print[<bank>,<error>,<verbose>]: ")
  // and set_status_message ("status: ").
  const std::vector<std::string> &messages() const { return messages_; }
  const std::vector<std::string> &violations() const { return violations_; }
  // Whether calls are recorded (the default); off for measurements.
  void setRecordCalls(bool on) { record_ = on; }

 private:
  class Answer;
  void answer(const std::string &name, STPReceivedMessage &call, STPMessage &reply);
  void answerCall(const std::string &name, STPReceivedMessage &call, STPMessage &reply);
  void violation(const std::string &text) { violations_.push_back(text); }

  FlashPort &host_;
  std::map<uint64_t, FlashTarget> targets_;
  std::map<uint64_t, FlashBank> banks_;
  std::map<std::string, FlashCallFault> faults_;
  FaultChooser chooser_;
  uint64_t callCount_ = 0;
  double answerSeconds_ = 0;
  uint64_t nowMs_ = 0;
  int32_t flashVersion_ = 2;
  bool record_ = true;
  std::vector<FlashHostCall> calls_;
  std::vector<std::string> messages_;
  std::vector<std::string> violations_;
};

}  // namespace sim
