// Service-router proxy options: argument vectors in and out (what remains,
// what each option sets, the warnings), the exclusive log options, the log
// files, the consistency checks, the connect-option and argument-count
// queries for callers that copy arguments, and start-up debugging.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "services/servicerouter_proxy/proxy_test_access.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "shared/gen_progdir.h"
#include "shared/gen_string.h"
#include "shared/gen_vpath.h"
#include "shared/stp_transport/stp_log.h"
#include "support/message_capture.h"
#include "support/test_support.h"

namespace {

using A = ServiceRouterProxyTestAccess;

// The quotes keep a null pointer apart from text: null gives the bare word null, an empty string
// gives two quotes, and the string "null" appears in quotes.
std::string str(const char *s) { return s ? "\"" + std::string(s) + "\"" : "null"; }

// What the options fill in, as one comparable text.
struct Members {
  // The defaults describe a proxy that has seen no option, so a row of the table sets just what
  // its options change. A wrong default would make the rows fail together.
  bool launchedByRouter = false;
  int32_t routerPort = 0;
  std::string routerHost = "null";
  bool privateRouter = false;
  bool newRouter = false;
  std::string zone = "null";
  int32_t clientStartCookie = -1;
  bool hasClientStartCookie = false;
  std::string debugPluginName = "null";
  bool stopDebug = false;
  std::string debugger = "null";
  std::string debuggerOptions = "null";
  bool debugStartup = false;
  std::string startupDebugger = "null";
  std::string startupDebuggerOptions = "null";
  std::string routerDir = "null";
  std::vector<std::string> debugFormat;
  bool logFullMessage = false;
  std::string routerLogPath = "null";
  std::string routerInternalLogPath = "null";
  std::string log = "none";  // "none", "stderr" or "file"

  // One text for the whole state makes a failed comparison show every listed member at once,
  // including one changed by mistake. A member added to the struct must also be added here and in
  // read(), or its changes go unnoticed.
  std::string describe() const {
    std::ostringstream o;
    o << "launchedByRouter=" << launchedByRouter << " routerPort=" << routerPort << " routerHost=" << routerHost
      << " privateRouter=" << privateRouter << " newRouter=" << newRouter << " zone=" << zone
      << " clientStartCookie=" << clientStartCookie << " hasClientStartCookie=" << hasClientStartCookie
      << " debugPluginName=" << debugPluginName << " stopDebug=" << stopDebug << " debugger=" << debugger
      << " debuggerOptions=" << debuggerOptions << " debugStartup=" << debugStartup
      << " startupDebugger=" << startupDebugger << " startupDebuggerOptions=" << startupDebuggerOptions
      << " routerDir=" << routerDir << " debugFormat=[";
    // Entries arrive quoted from read(), so empty ones stay visible: "a  b" appears as
    // ["a","","b"].
    for (size_t i = 0; i < debugFormat.size(); ++i) o << (i ? "," : "") << debugFormat[i];
    o << "] logFullMessage=" << logFullMessage << " routerLogPath=" << routerLogPath
      << " routerInternalLogPath=" << routerInternalLogPath << " log=" << log;
    return o.str();
  }
};

// Takes its picture through the test access class and changes nothing in the proxy. Strings are
// copied into the result, so it stays valid after the proxy is released.
Members read(ServiceRouter_Proxy &p) {
  Members m;
  m.launchedByRouter = A::launchedByRouter(p);
  m.routerPort = A::routerPort(p);
  m.routerHost = str(A::routerHost(p));
  m.privateRouter = A::privateRouter(p);
  m.newRouter = A::newRouter(p);
  m.zone = str(A::zone(p));
  m.clientStartCookie = A::clientStartCookie(p);
  m.hasClientStartCookie = A::hasClientStartCookie(p);
  m.debugPluginName = str(A::debugPluginName(p));
  m.stopDebug = A::stopDebug(p);
  m.debugger = str(A::debugger(p));
  m.debuggerOptions = str(A::debuggerOptions(p));
  m.debugStartup = A::debugStartup(p);
  m.startupDebugger = str(A::startupDebugger(p));
  m.startupDebuggerOptions = str(A::startupDebuggerOptions(p));
  m.routerDir = str(A::routerDir(p));
  for (int32_t i = 0; i < A::debugFormatCount(p); ++i) m.debugFormat.push_back(str(A::debugFormat(p)[i]));
  m.logFullMessage = A::logFullMessage(p);
  m.routerLogPath = str(A::routerLogPath(p));
  m.routerInternalLogPath = str(A::routerInternalLogPath(p));
  STPLog *log = A::log(p);
  // A dynamic_cast of a null pointer gives null, so a proxy without a log falls through the chain
  // and keeps the default "none". No row expects "other", so a log of an unforeseen class fails
  // the comparison.
  if (dynamic_cast<TimestampedSTPStdErrLog *>(log))
    m.log = "stderr";
  else if (dynamic_cast<TimestampedSTPFileLog *>(log))
    m.log = "file";
  else if (log)
    m.log = "other";
  return m;
}

// An argument vector with room for its terminating entry and one guard slot
// after that, which parsing must never touch.
class Argv {
 public:
  // For n entries there are n + 2 slots: the entries, a null at index n and the guard at n + 1.
  // The slots point into text_, which is complete before the first address is taken.
  explicit Argv(const std::vector<std::string> &entries) : text_(entries) {
    for (std::string &s : text_) slots_.push_back(s.data());
    slots_.push_back(nullptr);
    slots_.push_back(guard());
    count_ = static_cast<int>(entries.size());
  }
  int *argc() { return &count_; }
  char **argv() { return slots_.data(); }
  int count() const { return count_; }
  // Reads as many slots as the count says after parsing, so it shows the shortened vector. Entries
  // that were removed may still have their text in text_.
  std::vector<std::string> remaining() const {
    std::vector<std::string> out;
    for (int i = 0; i < count_; ++i) out.push_back(slots_[static_cast<size_t>(i)]);
    return out;
  }
  // Goes by the slot index and ignores the count, because the terminating null and the guard both
  // lie beyond it.
  char *at(size_t i) const { return slots_[i]; }
  size_t size() const { return text_.size(); }
  // A static array has one address for the whole run, so the guard slot can be checked by
  // comparing pointers.
  static char *guard() {
    static char g[] = "guard";
    return g;
  }

 private:
  std::vector<std::string> text_;
  std::vector<char *> slots_;
  int count_;
};

// A proxy made for one test and released after it.
class ProxyOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    proxy_ = new ServiceRouter_Proxy();
    // Drops the directory that gen_getcwd() remembers, since another test may have changed the
    // current one in the meantime.
    gen_getcwd_flush();
  }
  void TearDown() override {
    proxy_->release();
    // By now the test body is over and a temporary directory entered in it has been left again.
    // Flushing here keeps its path from being used by a later test.
    gen_getcwd_flush();
  }
  ServiceRouter_Proxy &proxy() { return *proxy_; }

 private:
  ServiceRouter_Proxy *proxy_ = nullptr;
};

// Ends with a newline, while the four check texts below have none. The tests compare whole texts,
// so both forms must match what the proxy reports.
std::string ignoring(const char *option) {
  return std::string("Not legal to specify multiple types of servicerouter logging. Ignoring ") + option + "\n";
}
const char kCheck1[] = "Must specify -sr_debug for -sr_debugger to have meaning.";
const char kCheck2[] = "Must specify -sr_debug for -sr_debugger_opts to have meaning.";
const char kCheck3[] =
    "Must specify both -sr_debug_debugger and -sr_debug_debugger_opts when -sr_debug_startup is passed.";
const char kCheck4[] = "Must specify -sr_debug_startup with -sr_debug_debugger and -sr_debug_debugger_opts.";

// One call of parseOptions: the vector before, the entries left after it, the members that differ
// from the defaults, and the warnings. The text in what is printed with a failure to name the row.
struct ParseCase {
  const char *what;
  std::vector<std::string> in;
  std::vector<std::string> out;
  // Sets the expected members on the defaults; cwd is the current directory.
  std::function<void(Members &, const std::string &cwd)> expect;
  // The complete list in order, so an empty one demands that no warning is given.
  std::vector<std::string> warnings;
};

// For rows that leave the members at their defaults.
void none(Members &, const std::string &) {}

// Each row runs against a proxy of its own, since members set by one row would show up in the
// next. parseOptions also runs the consistency checks, which is why some rows expect those texts
// as warnings.
TEST_F(ProxyOptions, ArgumentVectorsGiveTheirRemainingArgumentsMembersAndWarnings) {
  const std::vector<ParseCase> cases = {
      {"zone with its value", {"prog", "-sr_zone", "z1", "file"}, {"prog", "file"},
       [](Members &m, const std::string &) { m.zone = "\"z1\""; }, {}},
      {"zone without a value stays", {"prog", "-sr_zone"}, {"prog", "-sr_zone"}, none, {}},
      {"full message last stays", {"prog", "-sr_log_full_message"}, {"prog", "-sr_log_full_message"}, none, {}},
      {"full message before another entry", {"prog", "-sr_log_full_message", "x"}, {"prog", "x"},
       [](Members &m, const std::string &) { m.logFullMessage = true; }, {}},
      {"connect port in hexadecimal", {"prog", "-connect_servicerouter", "0x1f90"}, {"prog"},
       [](Members &m, const std::string &) {
         // Naming a port is enough to count as launched by a router. The prefix 0x selects base
         // 16: 0x1f90 is 4096 + 3840 + 144 = 8080.
         m.launchedByRouter = true;
         m.routerPort = 8080;
       },
       {}},
      {"connect port in octal", {"prog", "-sr_connect_servicerouter_port", "017"}, {"prog"},
       [](Members &m, const std::string &) {
         m.launchedByRouter = true;
         // A leading zero selects base 8, so 017 is 8 + 7 = 15 and not seventeen.
         m.routerPort = 15;
       },
       {}},
      {"connect host and decimal port",
       {"prog", "-sr_connect_servicerouter_host", "router.example", "-sr_connect_servicerouter_port", "9000"},
       {"prog"},
       [](Members &m, const std::string &) {
         m.launchedByRouter = true;
         m.routerHost = "\"router.example\"";
         m.routerPort = 9000;
       },
       {}},
      {"client start cookie beyond 31 bits", {"prog", "-sr_client_start_cookie", "4294967295"}, {"prog"},
       [](Members &m, const std::string &) {
         // 4294967295 has all 32 bits set and reads as -1 in a signed member. That equals the
         // default, so the flag is what shows that a cookie was given.
         m.clientStartCookie = -1;
         m.hasClientStartCookie = true;
       },
       {}},
      {"client start cookie in hexadecimal", {"prog", "-sr_client_start_cookie", "0x10", "rest"}, {"prog", "rest"},
       [](Members &m, const std::string &) {
         m.clientStartCookie = 16;
         m.hasClientStartCookie = true;
       },
       {}},
      {"debug format with two spaces", {"prog", "-sr_debug_format", "a  b"}, {"prog"},
       [](Members &m, const std::string &) { m.debugFormat = {"\"a\"", "\"\"", "\"b\""}; }, {}},
      {"debug format with whitespace at both ends", {"prog", "-sr_debug_format", "\ta\nb "}, {"prog"},
       [](Members &m, const std::string &) { m.debugFormat = {"\"\"", "\"a\"", "\"b\"", "\"\""}; }, {}},
      {"debug format of one word", {"prog", "-sr_debug_format", "bmsg"}, {"prog"},
       [](Members &m, const std::string &) { m.debugFormat = {"\"bmsg\""}; }, {}},
      {"shared then private", {"prog", "-sr_shared", "-sr_private"}, {"prog"},
       [](Members &m, const std::string &) { m.privateRouter = true; }, {}},
      {"private then shared", {"prog", "-sr_private", "-sr_shared"}, {"prog"}, none, {}},
      {"new then reuse", {"prog", "-sr_new", "-sr_reuse"}, {"prog"}, none, {}},
      {"reuse then new", {"prog", "-sr_reuse", "-sr_new"}, {"prog"},
       [](Members &m, const std::string &) { m.newRouter = true; }, {}},
      {"options among the program's own arguments",
       {"prog", "a1", "-sr_zone", "z", "a2", "-sr_new", "a3", "-sr_private"}, {"prog", "a1", "a2", "a3"},
       [](Members &m, const std::string &) {
         // Of the eight entries four are taken: -sr_zone with its value, -sr_new and -sr_private.
         // The other four close up and keep their order.
         m.zone = "\"z\"";
         m.newRouter = true;
         m.privateRouter = true;
       },
       {}},
      {"debugging a plugin", {"prog", "-sr_debug", "plug", "-sr_debugger", "gdb", "-sr_debugger_opts", "-q"},
       {"prog"},
       [](Members &m, const std::string &) {
         m.debugPluginName = "\"plug\"";
         // -sr_debug also asks for a private router. In the next row -sr_stop_debug names a plugin
         // in the same way but leaves this flag alone.
         m.privateRouter = true;
         m.debugger = "\"gdb\"";
         m.debuggerOptions = "\"-q\"";
       },
       {}},
      {"stopping the debugging satisfies the first two checks",
       {"prog", "-sr_stop_debug", "plug", "-sr_debugger", "gdb", "-sr_debugger_opts", "-q"}, {"prog"},
       [](Members &m, const std::string &) {
         m.stopDebug = true;
         m.debugPluginName = "\"plug\"";
         m.debugger = "\"gdb\"";
         m.debuggerOptions = "\"-q\"";
       },
       {}},
      {"a debugger without a plugin to debug", {"prog", "-sr_debugger", "gdb", "-sr_debugger_opts", "-q"}, {"prog"},
       [](Members &m, const std::string &) {
         // The values are stored although the checks complain. An inconsistent set of options
         // gives warnings and nothing is undone.
         m.debugger = "\"gdb\"";
         m.debuggerOptions = "\"-q\"";
       },
       {kCheck1, kCheck2}},
      {"start-up debugging alone", {"prog", "-sr_debug_startup"}, {"prog"},
       [](Members &m, const std::string &) { m.debugStartup = true; }, {kCheck3}},
      {"start-up debugging with the debugger only", {"prog", "-sr_debug_startup", "-sr_debug_debugger", "gdb"},
       {"prog"},
       [](Members &m, const std::string &) {
         m.debugStartup = true;
         // One of the two debugger settings is not enough: the check is met when the program and
         // its options are both given.
         m.startupDebugger = "\"gdb\"";
       },
       {kCheck3}},
      {"a start-up debugger without start-up debugging",
       {"prog", "-sr_debug_debugger", "gdb", "-sr_debug_debugger_opts", "-p"}, {"prog"},
       [](Members &m, const std::string &) {
         m.startupDebugger = "\"gdb\"";
         m.startupDebuggerOptions = "\"-p\"";
       },
       {kCheck4}},
      {"complete start-up debugging",
       {"prog", "-sr_debug_startup", "-sr_debug_debugger", "gdb", "-sr_debug_debugger_opts", "-p"}, {"prog"},
       [](Members &m, const std::string &) {
         m.debugStartup = true;
         m.startupDebugger = "\"gdb\"";
         m.startupDebuggerOptions = "\"-p\"";
       },
       {}},
      {"a relative router log", {"prog", "-sr_log_router", "logs/r.txt"}, {"prog"},
       [](Members &m, const std::string &cwd) {
         // A relative path is joined to the current directory while parsing, so a later change of
         // directory does not affect it. Logging the router also makes it a private one.
         m.routerLogPath = str((cwd + "/logs/r.txt").c_str());
         m.privateRouter = true;
       },
       {}},
      {"an absolute log of everything made canonical", {"prog", "-sr_log_all", "/var/tmp/../log/./a.txt"}, {"prog"},
       [](Members &m, const std::string &) {
         // The path is tidied as well: "tmp" and ".." cancel out and "." is dropped, which leaves
         // /var/log/a.txt.
         m.routerLogPath = "\"/var/log/a.txt\"";
         m.privateRouter = true;
       },
       {}},
      {"the internal router log beside a router log",
       {"prog", "-sr_log_router_internal", "i.txt", "-sr_log_router", "/abs/r.txt"}, {"prog"},
       [](Members &m, const std::string &cwd) {
         // The internal log is not one of the exclusive log options, so it can stand beside a
         // router log in either place without a warning.
         m.routerInternalLogPath = str((cwd + "/i.txt").c_str());
         m.routerLogPath = "\"/abs/r.txt\"";
         m.privateRouter = true;
       },
       {}},
      {"a router directory", {"prog", "-sr_dir", "sub/../d"}, {"prog"},
       [](Members &m, const std::string &cwd) { m.routerDir = str((cwd + "/d").c_str()); }, {}},
      {"later occurrences overwrite", {"prog", "-sr_zone", "a", "-sr_zone", "b", "-sr_debug", "p", "-sr_stop_debug", "q"},
       {"prog"},
       [](Members &m, const std::string &) {
         // The second zone replaces the first, and "q" replaces "p" as the plugin name. The
         // private flag set by -sr_debug stays, since -sr_stop_debug does not clear it.
         m.zone = "\"b\"";
         m.debugPluginName = "\"q\"";
         m.stopDebug = true;
         m.privateRouter = true;
       },
       {}},
      {"standard-error log, then a log of everything ignored", {"prog", "-sr_log", "-", "-sr_log_all", "f"},
       {"prog"},
       [](Members &m, const std::string &) {
         // The value "-" selects standard error. The later -sr_log_all loses its log but not its
         // other effects: its value "f" is still removed from the vector and the router still
         // becomes private.
         m.log = "stderr";
         m.privateRouter = true;
       },
       {ignoring("-sr_log_all")}},
      {"router log, then a proxy log ignored", {"prog", "-sr_log_router", "r", "x", "-sr_log", "-"}, {"prog", "x"},
       [](Members &m, const std::string &cwd) {
         // Among the exclusive log options the first one wins. The ignored -sr_log takes its "-"
         // along, so just "x" remains for the program.
         m.routerLogPath = str((cwd + "/r").c_str());
         m.privateRouter = true;
       },
       {ignoring("-sr_log")}},
      {"log of everything, then a router log ignored", {"prog", "-sr_log_all", "/a", "-sr_log_router", "/b"},
       {"prog"},
       [](Members &m, const std::string &) {
         m.routerLogPath = "\"/a\"";
         m.privateRouter = true;
       },
       {ignoring("-sr_log_router")}},
      {"a value that looks like an option", {"prog", "-sr_zone", "-sr_new"}, {"prog"},
       [](Members &m, const std::string &) { m.zone = "\"-sr_new\""; }, {}},
      {"the program name is never looked at", {"-sr_new", "-sr_private"}, {"-sr_new"},
       [](Members &m, const std::string &) { m.privateRouter = true; }, {}},
      {"names compare exactly", {"prog", "-SR_NEW", "-sr_new_x", "-sr", "sr_new", "-sr_new "},
       {"prog", "-SR_NEW", "-sr_new_x", "-sr", "sr_new", "-sr_new "}, none, {}},
      {"only the program", {"prog"}, {"prog"}, none, {}},
  };

  // Entered before cwd is read, and the remembered directory is dropped after the move, so the
  // expected paths and those the proxy builds start from the same place.
  testsupport::InTempDir temp;
  gen_getcwd_flush();
  const std::string cwd = testsupport::currentDir();
  ASSERT_FALSE(cwd.empty());
  for (const ParseCase &c : cases) {
    ServiceRouter_Proxy *p = new ServiceRouter_Proxy();
    Argv args(c.in);
    testsupport::MessageCapture messages;
    p->parseOptions(args.argc(), args.argv());

    EXPECT_EQ(args.remaining(), c.out) << c.what;
    // The shortened vector must be null-terminated directly after its last entry, as a program
    // expects of argv. For the first row that is index 2, where "-sr_zone" stood before... and the
    // guard is at index 5.
    EXPECT_EQ(args.at(c.out.size()), nullptr) << c.what;
    EXPECT_EQ(args.at(c.in.size() + 1), Argv::guard()) << c.what;
    Members expected;
    c.expect(expected, cwd);
    EXPECT_EQ(read(*p).describe(), expected.describe()) << c.what;
    // Level 4 holds the warnings, level 3 the errors. No combination of options in the table
    // counts as an error.
    EXPECT_EQ(messages.texts(4), c.warnings) << c.what;
    EXPECT_TRUE(messages.texts(3).empty()) << c.what;
    p->release();
  }
}

// With either pointer missing there is nothing to parse, and the call returns before it removes an
// option or sets a member. The vector and the proxy are both checked for that.
TEST_F(ProxyOptions, NothingHappensWithoutACountOrAVector) {
  Argv args({"prog", "-sr_zone", "z", "-sr_new"});
  testsupport::MessageCapture messages;
  proxy().parseOptions(nullptr, args.argv());
  proxy().parseOptions(args.argc(), nullptr);
  EXPECT_EQ(args.remaining(), (std::vector<std::string>{"prog", "-sr_zone", "z", "-sr_new"}));
  EXPECT_EQ(read(proxy()).describe(), Members().describe());
  EXPECT_TRUE(messages.messages().empty());
}

TEST_F(ProxyOptions, ALogFileIsOpenedWithTheExpandedPath) {
  testsupport::InTempDir temp;
  gen_getcwd_flush();
  Argv args({"prog", "-sr_log", "proxy.log", "rest"});
  proxy().parseOptions(args.argc(), args.argv());
  EXPECT_EQ(args.remaining(), (std::vector<std::string>{"prog", "rest"}));
  EXPECT_EQ(read(proxy()).log, "file");
  ASSERT_NE(A::logFile(proxy()), nullptr);
  auto *log = dynamic_cast<TimestampedSTPFileLog *>(A::log(proxy()));
  ASSERT_NE(log, nullptr);
  // The log writes to the very stream the proxy keeps, so flushing that stream below is enough to
  // see the record in the file.
  EXPECT_EQ(log->file(), A::logFile(proxy()));

  // Records go to the file, each after its time stamp.
  log->logStart(nullptr);
  log->append("first record");
  log->logEnd(nullptr);
  // The stream may still hold the record in its buffer, and the file is read back by name while
  // the stream is open.
  fflush(A::logFile(proxy()));
  std::optional<std::string> written = testsupport::readFile(temp.dir().file("proxy.log"));
  ASSERT_TRUE(written.has_value());
  // The time differs from run to run, so just its length is checked: hh:mm:ss.uuuuuu has 15
  // characters. The text after it starts at index 15 and is compared exactly.
  ASSERT_EQ(written->size(), std::string("hh:mm:ss.uuuuuu: first record\n").size()) << *written;
  EXPECT_EQ(written->substr(15), ": first record\n");
}

TEST_F(ProxyOptions, ALogFileUnderHomeIsFoundThroughTheTilde) {
  testsupport::TempDir home;
  testsupport::ScopedEnv env("HOME", home.path());
  // The home directory may be remembered from an earlier lookup, so it is forgotten after HOME has
  // been changed and before the path is expanded.
  gen_progdir_internal::reset();
  Argv args({"prog", "-sr_log", "~/home.log"});
  proxy().parseOptions(args.argc(), args.argv());
  EXPECT_EQ(read(proxy()).log, "file");
  // Opening the log creates the file, so its existence proves where the tilde led. No record has
  // been written yet.
  EXPECT_TRUE(testsupport::readFile(home.file("home.log")).has_value());
  // Forgets the temporary home again. The next lookup takes place after env has put HOME back.
  gen_progdir_internal::reset();
}

TEST_F(ProxyOptions, ALogFileThatCannotBeOpenedLeavesNoLogAndNoMessage) {
  testsupport::TempDir dir;
  // The directories above the file do not exist and are not created for it, so opening fails.
  Argv args({"prog", "-sr_log", dir.file("missing/dir/x.log").c_str()});
  testsupport::MessageCapture messages;
  proxy().parseOptions(args.argc(), args.argv());
  // The option and its value are taken out even though the log could not be opened, so the program
  // does not find them among its own arguments.
  EXPECT_EQ(args.remaining(), (std::vector<std::string>{"prog"}));
  EXPECT_EQ(A::log(proxy()), nullptr);
  EXPECT_EQ(A::logFile(proxy()), nullptr);
  EXPECT_TRUE(messages.messages().empty());
}

// Goes through three states of one proxy by setting the members directly, which tests checkOptions
// apart from parsing.
TEST_F(ProxyOptions, ChecksReportEveryInconsistencyAndChangeNothing) {
  A::debugger(proxy()) = gen_strdup("gdb");
  A::debuggerOptions(proxy()) = gen_strdup("-q");
  A::debugStartup(proxy()) = true;
  testsupport::MessageCapture messages;
  EXPECT_FALSE(proxy().checkOptions());
  // The checks do not stop at the first finding. The fourth text is missing because it applies
  // when start-up debugging is off.
  EXPECT_EQ(messages.texts(4), (std::vector<std::string>{kCheck1, kCheck2, kCheck3}));
  EXPECT_STREQ(A::debugger(proxy()), "gdb");
  EXPECT_TRUE(A::debugStartup(proxy()));

  messages.clear();
  A::debugStartup(proxy()) = false;
  A::startupDebuggerOptions(proxy()) = gen_strdup("-p");
  // A plugin name settles the first two checks. With start-up debugging off, the debugger options
  // alone are enough for the fourth warning, though no start-up debugger is set.
  A::debugPluginName(proxy()) = gen_strdup("plug");
  EXPECT_FALSE(proxy().checkOptions());
  EXPECT_EQ(messages.texts(4), (std::vector<std::string>{kCheck4}));

  messages.clear();
  A::debugStartup(proxy()) = true;
  // Start-up debugging now has both its program and its options, so the four checks pass and the
  // answer turns true.
  A::startupDebugger(proxy()) = gen_strdup("gdb");
  EXPECT_TRUE(proxy().checkOptions());
  EXPECT_TRUE(messages.messages().empty());
}

// The query takes the count by value and serves callers that want to know about a connect option
// without having it removed. An option in the last place does not count, because its value is
// missing.
TEST(ProxyOptionQueries, HasConnectOptionOnlyWithAValueAfterIt) {
  struct Case {
    std::vector<std::string> args;
    bool expected;
  };
  const Case cases[] = {
      {{"prog", "-connect_servicerouter", "1"}, true},
      {{"prog", "-sr_connect_servicerouter_host", "h"}, true},
      {{"prog", "-sr_connect_servicerouter_port", "2"}, true},
      {{"-sr_connect_servicerouter_port", "2"}, true},  // index 0 counts here
      {{"prog", "x", "-connect_servicerouter"}, false},  // nothing follows
      {{"prog", "-sr_zone", "z", "-sr_private"}, false},
      {{"prog", "-Connect_servicerouter", "1"}, false},
      {{}, false},
  };
  for (const Case &c : cases) {
    Argv args(c.args);
    EXPECT_EQ(ServiceRouter_Proxy::hasConnectOption(args.count(), args.argv()), c.expected)
        << ::testing::PrintToString(c.args);
  }
  // A null vector is answered with false whatever the count says.
  EXPECT_FALSE(ServiceRouter_Proxy::hasConnectOption(3, nullptr));
}

TEST(ProxyOptionQueries, OptionArgCountNamesTheEntriesEachOptionTakes) {
  // Every option, followed by another entry: how many entries it takes.
  const std::vector<std::pair<std::string, int>> followed = {
      {"-connect_servicerouter", 2}, {"-sr_connect_servicerouter_host", 2}, {"-sr_connect_servicerouter_port", 2},
      {"-sr_log", 2},                {"-sr_log_router", 2},                 {"-sr_log_all", 2},
      {"-sr_log_full_message", 1},   {"-sr_log_router_internal", 2},        {"-sr_zone", 2},
      {"-sr_client_start_cookie", 2}, {"-sr_shared", 1},                    {"-sr_private", 1},
      {"-sr_reuse", 1},              {"-sr_new", 1},                        {"-sr_debug", 2},
      {"-sr_stop_debug", 2},         {"-sr_debugger", 2},                   {"-sr_debugger_opts", 2},
      {"-sr_debug_startup", 1},      {"-sr_debug_debugger", 2},             {"-sr_debug_debugger_opts", 2},
      {"-sr_dir", 2},                {"-sr_debug_format", 2},
  };
  // Guards the table itself: a row lost while editing would otherwise go unnoticed. A new option
  // needs a row and a higher number here.
  ASSERT_EQ(followed.size(), 23u);
  for (const auto &[option, entries] : followed) {
    Argv args({"prog", option, "next"});
    // No option takes -7 entries, so a call that answers true without writing the count is caught.
    int count = -7;
    EXPECT_TRUE(ServiceRouter_Proxy::getOptionArgCount(args.count(), args.argv(), 1, &count)) << option;
    EXPECT_EQ(count, entries) << option;

    // In the last place only the flags that need nothing after them count.
    Argv last({"prog", option});
    count = -7;
    // -sr_log_full_message takes one entry but is not recognized in the last place. The query
    // follows the parser here, which leaves that option in the vector when nothing comes after it.
    const bool standsAlone = entries == 1 && option != "-sr_log_full_message";
    EXPECT_EQ(ServiceRouter_Proxy::getOptionArgCount(last.count(), last.argv(), 1, &count), standsAlone) << option;
    if (standsAlone) {
      EXPECT_EQ(count, 1) << option;
    }
  }

  // Unlike parseOptions, the query accepts index 0. The valid indexes run from 0 to 3. With a
  // count of 3 the "-sr_zone" at index 2 becomes the last entry, so it has no value and the answer
  // is false.
  Argv args({"-sr_new", "file", "-sr_zone", "z"});
  int count = 0;
  EXPECT_TRUE(ServiceRouter_Proxy::getOptionArgCount(args.count(), args.argv(), 0, &count));
  EXPECT_EQ(count, 1);
  EXPECT_FALSE(ServiceRouter_Proxy::getOptionArgCount(args.count(), args.argv(), 1, &count));  // not an option
  EXPECT_TRUE(ServiceRouter_Proxy::getOptionArgCount(args.count(), args.argv(), 2, &count));
  EXPECT_EQ(count, 2);
  EXPECT_FALSE(ServiceRouter_Proxy::getOptionArgCount(args.count(), args.argv(), 4, &count));   // beyond count-1
  EXPECT_FALSE(ServiceRouter_Proxy::getOptionArgCount(args.count(), args.argv(), -1, &count));
  EXPECT_FALSE(ServiceRouter_Proxy::getOptionArgCount(0, args.argv(), 0, &count));
  EXPECT_FALSE(ServiceRouter_Proxy::getOptionArgCount(4, nullptr, 0, &count));
  // The index is measured against the count given, not the vector's length.
  EXPECT_FALSE(ServiceRouter_Proxy::getOptionArgCount(3, args.argv(), 2, &count));
}

// --- Start-up debugging ---------------------------------------------------------------------

// A stand-in debugger: a script that writes its arguments into a file.
std::string writeDebuggerScript(const testsupport::TempDir &dir) {
  // The script writes to a second name and then renames the file. The rename happens in one step
  // within the directory, so a reader polling for "attached" sees either no file or the complete
  // text.
  std::string script = dir.write("debugger.sh", "#!/bin/sh\necho \"$@\" > \"" + dir.file("attached") + ".tmp\"\nmv \"" +
                                                    dir.file("attached") + ".tmp\" \"" + dir.file("attached") + "\"\n");
  // The file is started as a program, so it needs the execute permission.
  chmod(script.c_str(), 0755);
  return script;
}

// Polls every 20 ms and gives back the content, or an empty optional once the limit has passed.
// The file is read before the time is looked at, so even a limit of zero makes one attempt.
std::optional<std::string> waitForFile(const std::string &path, std::chrono::milliseconds limit) {
  // The steady clock is not affected by changes to the system time, which could otherwise cut the
  // wait short or stretch it.
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::optional<std::string> text = testsupport::readFile(path);
    if (text || std::chrono::steady_clock::now() >= end) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST_F(ProxyOptions, StartupDebuggingStartsTheDebuggerOnThisProcess) {
  testsupport::TempDir dir;
  std::string script = writeDebuggerScript(dir);
  Argv args({"prog", "-sr_debug_startup", "-sr_debug_debugger", script, "-sr_debug_debugger_opts", "--attach -q"});
  proxy().parseOptions(args.argc(), args.argv());
  // Parsing just stores the settings, and the debugger is started by this call. The file is then
  // waited for, since the script may still be running.
  proxy().attachStartupDebugger();
  std::optional<std::string> seen = waitForFile(dir.file("attached"), std::chrono::seconds(10));
  ASSERT_TRUE(seen.has_value());
  // The process id is added after the given options. The script joins its arguments with blanks,
  // so this text does not tell whether "--attach -q" arrived as one word or as two.
  EXPECT_EQ(*seen, "--attach -q " + std::to_string(getpid()) + "\n");
}

TEST_F(ProxyOptions, StartupDebuggingNeedsAllThreeOptions) {
  testsupport::TempDir dir;
  std::string script = writeDebuggerScript(dir);
  // Each vector lacks one of the three parts: the request for start-up debugging, the debugger's
  // options, or the debugger itself.
  const std::vector<std::vector<std::string>> incomplete = {
      {"prog", "-sr_debug_debugger", script, "-sr_debug_debugger_opts", "-q"},
      {"prog", "-sr_debug_startup", "-sr_debug_debugger", script},
      {"prog", "-sr_debug_startup", "-sr_debug_debugger_opts", "-q"},
  };
  for (const auto &entries : incomplete) {
    ServiceRouter_Proxy *p = new ServiceRouter_Proxy();
    Argv args(entries);
    testsupport::MessageCapture messages;
    p->parseOptions(args.argc(), args.argv());
    // One warning per row: the first vector breaks the fourth check, the other two break the
    // third.
    EXPECT_EQ(messages.texts(4).size(), 1u) << ::testing::PrintToString(entries);
    // Called in spite of the warning, because attachStartupDebugger has to notice by itself that a
    // part is missing and start nothing.
    p->attachStartupDebugger();
    p->release();
  }
  // A started debugger writes at once; none did.
  EXPECT_FALSE(waitForFile(dir.file("attached"), std::chrono::milliseconds(500)).has_value());
}

}  // namespace
