// Fault injection for tests: make the Nth call of some kind fail, once or
// from then on, and run an operation with N = 1, 2, 3 ... until it runs
// without a fault, checking every run.
//
// A FaultSite is a plain counter of calls that anything can consult: the
// platform-table hooks below, or a fake of the tests' own (the simulated
// host's answers) that asks shouldFail() before it answers. Several hooks
// may share one site, so that "the Nth call" counts across all of them (the
// Nth of every open, read and stat together).
//
// ScopedTableFault replaces one entry of a platform call table
// (src/platform/*.h: plat_path_table, plat_io_table, plat_net_table ...)
// while it lives. A call that the site marks fails the C run-time way:
// errno is set and the entry's failure value (-1, or NULL for a pointer
// result) is returned, without the system call (or, for entries such as
// close that must still release what they were given, after it). Every
// other call goes to the entry that was in the table before.
//
// runFaultLoop arms the site with N = 1, 2, 3 ... and runs the operation
// once per N. Each run must end with success or with an error the caller can
// see, with a reply where one is due, within a time limit, and with every
// block taken from the allocation hooks given back. The loop ends with the
// first run in which the site never fired; that run must succeed.
#pragma once

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/file.h"
#include "platform/io.h"
#include "platform/net.h"
#include "platform/path.h"
#include "platform/poll.h"
#include "platform/socket.h"

namespace testsupport {

class FaultSite {
 public:
  explicit FaultSite(std::string name = "fault site") : name_(std::move(name)) {}
  FaultSite(const FaultSite &) = delete;
  FaultSite &operator=(const FaultSite &) = delete;

  // Arms the site and starts counting afresh: the nth call from now (1: the
  // very next) fails; with persistent, every call from the nth on fails. An
  // n of 0 or less disarms it.
  void failNth(int n, bool persistent = false) {
    target_ = n > 0 ? n : 0;
    persistent_ = persistent;
    calls_ = 0;
    failures_ = 0;
  }
  // No call fails any more; the counts are kept.
  void disarm() { target_ = 0; }
  // Counts one call; true when this one is to fail.
  bool shouldFail() {
    ++calls_;
    const bool fail = target_ > 0 && (calls_ == target_ || (persistent_ && calls_ > target_));
    if (fail) ++failures_;
    return fail;
  }
  // Calls counted since the site was made or last armed.
  int calls() const { return calls_; }
  // Of those, the calls that were told to fail.
  int failures() const { return failures_; }
  bool armed() const { return target_ > 0; }
  const std::string &name() const { return name_; }

 private:
  std::string name_;
  int target_ = 0;
  bool persistent_ = false;
  int calls_ = 0;
  int failures_ = 0;
};

// How a hooked entry fails.
enum class FaultStyle {
  kRefuse,     // the system is not asked
  kAfterCall,  // the system call is made (a close still closes), then the failure is reported
};

// The failure value of an entry's result type: NULL for pointers, -1 else.
template <typename R>
constexpr R defaultFailure() {
  if constexpr (std::is_pointer_v<R>)
    return nullptr;
  else
    return static_cast<R>(-1);
}

template <auto Table, auto Member>
class ScopedTableFault;

// Table: the table's accessor (plat_net_table); Member: the entry
// (&plat_net_ops::send). One hook per entry may be active at a time; a
// second one for the same entry replaces the first until it goes.
template <typename Ops, typename R, typename... A, Ops *(*Table)(), R (*Ops::*Member)(A...)>
class ScopedTableFault<Table, Member> {
 public:
  using Function = R (*)(A...);

  explicit ScopedTableFault(FaultSite &site, int errnum = EIO, FaultStyle style = FaultStyle::kRefuse,
                            R failure = defaultFailure<R>())
      : outer_(state()) {
    State &s = state();
    s.site = &site;
    s.errnum = errnum;
    s.style = style;
    s.failure = failure;
    s.saved = Table()->*Member;
    Table()->*Member = &ScopedTableFault::call;
  }
  ~ScopedTableFault() {
    Table()->*Member = state().saved;
    state() = outer_;
  }
  ScopedTableFault(const ScopedTableFault &) = delete;
  ScopedTableFault &operator=(const ScopedTableFault &) = delete;

 private:
  struct State {
    FaultSite *site = nullptr;
    int errnum = EIO;
    FaultStyle style = FaultStyle::kRefuse;
    R failure{};
    Function saved = nullptr;
  };
  static State &state() {
    static State s;
    return s;
  }
  static R call(A... args) {
    State &s = state();
    if (s.site && s.site->shouldFail()) {
      if (s.style == FaultStyle::kAfterCall) (void)s.saved(args...);
      errno = s.errnum;
      return s.failure;
    }
    return s.saved(args...);
  }

  State outer_;
};

// Every call that reading and writing files by name or descriptor makes,
// counted on one site: open, fopen, freopen, stat and access by name, read,
// write and close of descriptors, fstat, seeks and positions. A failing
// close still closes (nothing leaks that the system would have released).
class FileCallFaults {
 public:
  explicit FileCallFaults(FaultSite &site, int errnum = EIO)
      : open_(site, errnum),
        fopen_(site, errnum),
        freopen_(site, errnum),
        stat_(site, errnum),
        access_(site, errnum),
        read_(site, errnum),
        write_(site, errnum),
        close_(site, errnum, FaultStyle::kAfterCall),
        fstat_(site, errnum),
        lseek_(site, errnum),
        ftell_(site, errnum),
        fseek_(site, errnum) {}

 private:
  ScopedTableFault<plat_path_table, &plat_path_ops::open> open_;
  ScopedTableFault<plat_path_table, &plat_path_ops::fopen> fopen_;
  ScopedTableFault<plat_path_table, &plat_path_ops::freopen> freopen_;
  ScopedTableFault<plat_path_table, &plat_path_ops::stat> stat_;
  ScopedTableFault<plat_path_table, &plat_path_ops::access> access_;
  ScopedTableFault<plat_io_table, &plat_io_ops::read> read_;
  ScopedTableFault<plat_io_table, &plat_io_ops::write> write_;
  ScopedTableFault<plat_io_table, &plat_io_ops::close> close_;
  ScopedTableFault<plat_file_table, &plat_file_ops::fstat> fstat_;
  ScopedTableFault<plat_file_table, &plat_file_ops::lseek> lseek_;
  ScopedTableFault<plat_file_table, &plat_file_ops::ftell> ftell_;
  ScopedTableFault<plat_file_table, &plat_file_ops::fseek> fseek_;
};

// Reads of streams are the C library's own and pass no table; this hook
// reaches them through the open instead. Each opening of a stream for
// reading only ("r", "rb", "rt") is a call of the site; a marked one gives a
// stream on the root directory instead of the file, which opens as a stream
// but whose first read fails (EISDIR) and sets the stream's error
// indicator, as a failing read of the file would. Other modes and unmarked
// calls pass on unchanged.
class StreamReadFaults {
 public:
  explicit StreamReadFaults(FaultSite &site) : outer_(state()) {
    state() = {&site, plat_path_table()->fopen};
    plat_path_table()->fopen = &StreamReadFaults::open;
  }
  ~StreamReadFaults() {
    plat_path_table()->fopen = state().saved;
    state() = outer_;
  }
  StreamReadFaults(const StreamReadFaults &) = delete;
  StreamReadFaults &operator=(const StreamReadFaults &) = delete;

 private:
  struct State {
    FaultSite *site = nullptr;
    FILE *(*saved)(const char *, const char *) = nullptr;
  };
  static State &state() {
    static State s;
    return s;
  }
  static bool readOnly(const char *mode) {
    if (!mode || mode[0] != 'r') return false;
    for (const char *m = mode + 1; *m; ++m)
      if (*m == '+') return false;
    return true;
  }
  static FILE *open(const char *path, const char *mode) {
    State &s = state();
    if (readOnly(mode) && s.site && s.site->shouldFail()) return s.saved("/", mode);
    return s.saved(path, mode);
  }

  State outer_;
};

// Every call of the socket tables and the readiness wait, counted on one
// site. Shutting down and closing still happen when they are made to fail.
class SocketCallFaults {
 public:
  explicit SocketCallFaults(FaultSite &site, int errnum = EIO)
      : socket_(site, errnum),
        connect_(site, errnum),
        bind_(site, errnum),
        listen_(site, errnum),
        accept_(site, errnum),
        send_(site, errnum),
        recv_(site, errnum),
        shutdown_(site, errnum, FaultStyle::kAfterCall),
        close_(site, errnum, FaultStyle::kAfterCall),
        reuse_(site, errnum),
        nodelay_(site, errnum),
        cloexec_(site, errnum),
        local_(site, errnum),
        peer_(site, errnum),
        resolve_(site, errnum),
        poll_(site, errnum),
        nonblocking_(site, errnum) {}

 private:
  ScopedTableFault<plat_net_table, &plat_net_ops::tcp_socket> socket_;
  ScopedTableFault<plat_net_table, &plat_net_ops::connect> connect_;
  ScopedTableFault<plat_net_table, &plat_net_ops::bind> bind_;
  ScopedTableFault<plat_net_table, &plat_net_ops::listen> listen_;
  ScopedTableFault<plat_net_table, &plat_net_ops::accept> accept_;
  ScopedTableFault<plat_net_table, &plat_net_ops::send> send_;
  ScopedTableFault<plat_net_table, &plat_net_ops::recv> recv_;
  ScopedTableFault<plat_net_table, &plat_net_ops::shutdown> shutdown_;
  ScopedTableFault<plat_net_table, &plat_net_ops::close> close_;
  ScopedTableFault<plat_net_table, &plat_net_ops::set_reuse_address> reuse_;
  ScopedTableFault<plat_net_table, &plat_net_ops::set_no_delay> nodelay_;
  ScopedTableFault<plat_net_table, &plat_net_ops::set_close_on_exec> cloexec_;
  ScopedTableFault<plat_net_table, &plat_net_ops::local_address> local_;
  ScopedTableFault<plat_net_table, &plat_net_ops::peer_address> peer_;
  ScopedTableFault<plat_net_table, &plat_net_ops::resolve> resolve_;
  ScopedTableFault<plat_poll_table, &plat_poll_ops::poll> poll_;
  ScopedTableFault<plat_socket_table, &plat_socket_ops::set_nonblocking> nonblocking_;
};

// How one run of an operation ended, as the operation itself reports it.
struct FaultResult {
  bool succeeded = false;      // it did what it was asked
  bool errorRecorded = false;  // it failed and said so: an error record, a message or a failure result
  bool replyDue = false;       // a reply was owed to whoever asked
  bool replied = false;        // and it was given
  std::string detail;          // anything worth showing when a check fails

  static FaultResult success(std::string detail = "") { return {true, false, false, false, std::move(detail)}; }
  static FaultResult error(std::string detail = "") { return {false, true, false, false, std::move(detail)}; }
  // Neither: a failure nobody was told of.
  static FaultResult silentFailure(std::string detail = "") { return {false, false, false, false, std::move(detail)}; }
  // Marks whether the reply that was due came.
  FaultResult &withReply(bool given) {
    replyDue = true;
    replied = given;
    return *this;
  }
};

struct FaultLoopOptions {
  // Each run fails the Nth call and every later one, not only the Nth.
  bool persistent = false;
  // A run longer than this is a hang: the process ends with a message that
  // names the site and N (a hung call cannot be unwound from here).
  int hangSeconds = 30;
  // Every block the allocation hooks hand out during a run is freed by its
  // end (counted with LiveBlocks).
  bool checkBlocks = true;
  // More runs than this are a failure of the test (the operation never got
  // through without the site firing).
  int maxRuns = 5000;
};

struct FaultLoopSummary {
  int runs = 0;            // runs made, the last (clean) one included
  int faultedRuns = 0;     // runs in which the site fired
  int failedRuns = 0;      // of those, the runs that ended with an error
  int recoveredRuns = 0;   // of those, the runs that still succeeded (a retried call)
  bool completed = false;  // the last run was clean and succeeded
};

// Runs operation with the site armed for N = 1, 2, 3 ... (once or
// persistently, as options say) until a run in which the site never fired,
// and checks every run as described at the top; a check that fails is a
// non-fatal test failure naming the site and N. The operation makes and
// releases everything it needs itself, every run afresh; the site is
// disarmed when the loop ends.
FaultLoopSummary runFaultLoop(FaultSite &site, const std::function<FaultResult()> &operation,
                              const FaultLoopOptions &options = {});

}  // namespace testsupport
