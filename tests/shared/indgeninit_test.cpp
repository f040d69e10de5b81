// Runtime initialisation: program path, name and directory from the path
// given (or the running program's file), switches read once, the trace
// buffer asked for once, view paths in the mode given, the program's
// argument line in the trace, and the shutdown with its trace.
#include "shared/indgeninit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/image.h"
#include "platform/runtime.h"
#include "shared/gen_progdir.h"
#include "shared/gen_source_roots.h"
#include "shared/gen_switch.h"
#include "shared/gen_vpath.h"
#include "shared/indgen.h"
#include "shared/qvr_log.h"
#include "sim/trace_host.h"
#include "support/c_strings.h"
#include "support/message_capture.h"
#include "support/program_path.h"
#include "support/test_support.h"

namespace {

using testsupport::MessageCapture;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::str;

using testsupport::selfExe;

// A host that asks to be called for every buffer request, so that each
// request of the library is counted.
sim::TraceHostOptions countingHost() {
  sim::TraceHostOptions o;
  o.tls_info = false;
  o.fill_tls_slot = false;
  return o;
}

// The host hands over its record as an untyped pointer, so the lambda casts it back before passing
// it to the library's callback. Each test registers before the init or destruct whose trace it
// inspects, since events sent earlier would not reach this host.
void registerInProcess(sim::TraceHost &host) {
  host.registerWith([](void *record) {
    TAVEX_SharedLibraryRegistrationCallbackV2(static_cast<const TavexSharedLibraryRegistration *>(record));
  });
}

// The texts of the string events under category, in order.
std::vector<std::string> texts(const sim::TraceHost &host, const char *category) {
  // An event without text is kept as an empty string, so it still counts when a test compares the
  // whole list in order.
  std::vector<std::string> out;
  for (const sim::TraceEvent &e : host.events())
    if (e.type == sim::trace::kString && e.name == category) out.push_back(e.text.value_or(""));
  return out;
}

// Gives each test fresh library state. The resets matter because the program name, the first-time
// flag and the platform tables outlive a single call, so one test's leftovers would change the
// next one's result.
class GenInit : public ::testing::Test {
 protected:
  void SetUp() override {
    gen_init_internal::reset();
    // The path names a file in the temporary directory that no test creates.
    gen_switch_internal::reset(dir_.file("switches.so").c_str());
    gen_progdir_internal::reset();
  }
  void TearDown() override {
    gen_vpath_internal::reset();
    // Tests put their own functions into the image and runtime tables; without these two resets a
    // later test would still call them.
    plat_image_reset();
    plat_runtime_reset();
    gen_switch_internal::reset();
    gen_init_internal::reset();
    gen_progdir_internal::reset();
  }

  TempDir dir_;
  // The fixture's members are built before SetUp and destroyed after TearDown, so both variables
  // are already out of the way when the switches are reset.
  ScopedEnv nvpath_{"NVPATH", std::nullopt};
  ScopedEnv sample_{"QVR_GSW_SampleGSwitch", std::nullopt};
};

// The second round repeats the call with the same path to show that a repeated initialisation
// neither strips nor appends anything more. The directory comes without a trailing slash.
TEST_F(GenInit, SharedObjectPathGivesProgramNamePathAndDirectory) {
  std::string module = dir_.write("tools/svc.dll", "image");
  for (int round = 0; round < 2; ++round) {
    gen_init_shared_object(module.c_str(), nullptr, 2);
    EXPECT_EQ(str(gen_getprogname()), "svc.dll") << round;
    EXPECT_EQ(str(gen_program_path), module) << round;
    EXPECT_EQ(str(gen_getprogdir()), dir_.file("tools")) << round;
  }
}

// Backslashes separate directories as slashes do, and the suffix is dropped in either letter case
// but just at the very end, so a.exe.so stays whole. The program path itself keeps its .exe. No
// reset stands between the cases, so each call must also replace the name and path left by the one
// before.
TEST_F(GenInit, ProgramNameIsTheBaseNameLessExe) {
  struct Case {
    const char *path;
    const char *name;
  } cases[] = {
      {"C:\\tools\\svc.dll", "svc.dll"},
      {"/opt/bin/host.exe", "host"},
      {"/opt/bin/HOST.EXE", "HOST"},
      {"/opt/bin/a.exe.so", "a.exe.so"},
      {"/opt/bin/hyperflash.so", "hyperflash.so"},
      {"/opt/bin/tool", "tool"},
  };
  for (const Case &c : cases) {
    gen_init_shared_object(c.path, nullptr, 0);
    EXPECT_EQ(str(gen_getprogname()), c.name) << c.path;
    EXPECT_EQ(str(gen_program_path), c.path) << c.path;
  }
}

// A path without a directory is not completed from the working directory; the running program's
// own file takes its place, for the name as well as the path.
TEST_F(GenInit, RelativePathFallsBackToTheRunningProgram) {
  gen_init_shared_object("svc.dll", nullptr, 2);
  std::string exe = selfExe();
  // If the program's path could not be found, empty texts might match each other below and the
  // test would pass without proving anything.
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(str(gen_program_path), exe);
  EXPECT_EQ(str(gen_getprogname()), exe.substr(exe.rfind('/') + 1));
}

// The table entry is a plain function pointer and can carry no state, so the path to answer is
// passed through this global.
std::string g_exe;
// The result is the full length of the path even when snprintf has cut the text to fit the buffer.
// A caller that compares the result with its buffer size can tell that it needs a larger one.
int64_t fakeExecutable(char *buf, size_t size) {
  if (buf && size) snprintf(buf, size, "%s", g_exe.c_str());
  return static_cast<int64_t>(g_exe.size());
}
// The failing counterpart: a negative result with errno set and the buffer left untouched.
int64_t noExecutable(char *, size_t) {
  errno = ENOENT;
  return -1;
}

TEST_F(GenInit, LongProgramPathIsKeptWhole) {
  // This makes 1 + 3000 + 9 = 3010 characters, so a fixed buffer of one or two thousand bytes
  // would cut the path and lose the host.exe at its end.
  g_exe = "/" + std::string(3000, 'p') + "/host.exe";
  plat_image_table()->executable_path = fakeExecutable;
  gen_init_shared_object("relative/svc.dll", nullptr, 0);
  EXPECT_EQ(str(gen_program_path), g_exe);
  EXPECT_EQ(str(gen_getprogname()), "host");
}

// With a relative path and no answer from the platform there is nothing left to take a name from.
// Initialisation must go on with empty texts and report no message.
TEST_F(GenInit, UnknownProgramFileGivesEmptyTextsSilently) {
  plat_image_table()->executable_path = noExecutable;
  MessageCapture messages;
  gen_init_shared_object("svc.dll", nullptr, 0);
  EXPECT_EQ(str(gen_program_path), "");
  EXPECT_EQ(str(gen_getprogname()), "");
  EXPECT_TRUE(messages.messages().empty());
}

// The first call takes the switch out of the vector: argc falls from 3 to 2, "a" moves to index 1
// and the terminating null to index 2. The second call must leave its vector alone.
TEST_F(GenInit, SwitchesAreReadOnlyTheFirstTime) {
  std::string prog = dir_.write("bin/prog", "");
  std::vector<std::string> first = {prog, "-QVRXSampleGSwitch", "a"};
  std::vector<char *> argv;
  // The pointers refer to the characters inside the strings of first, so that vector must not be
  // changed or resized while argv is in use.
  for (std::string &a : first) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = 3;
  gen_init(1, &argc, argv.data(), nullptr, 0);
  ASSERT_EQ(argc, 2);
  EXPECT_STREQ(argv[1], "a");
  EXPECT_EQ(argv[2], nullptr);
  GSwitch *sample = GSwitch_Find("SampleGSwitch");
  ASSERT_NE(sample, nullptr);
  EXPECT_TRUE(GSwitch_IsOn(sample));

  // This would turn the switch off if it were read. That the argument stays in place and the
  // switch stays on shows that the second call skipped the switches.
  std::string off = "-QVRZSampleGSwitch";
  char *again[] = {first[0].data(), off.data(), nullptr};
  argc = 2;
  gen_init(1, &argc, again, nullptr, 0);
  EXPECT_EQ(argc, 2);
  EXPECT_EQ(again[1], off.data());
  EXPECT_TRUE(GSwitch_IsOn(sample));
}

// The count goes to 1 with the first initialisation and stays there for the second. After the
// reset the library is as if new and would ask again, but the loaded-module flag keeps the count
// at 1.
TEST_F(GenInit, TraceBufferIsAskedForOnceAndNotForALoadedModule) {
  sim::TraceHost host(countingHost());
  registerInProcess(host);
  gen_init_shared_object("/opt/svc.so", nullptr, 0);
  EXPECT_EQ(host.counts().get_thread_buffer, 1);
  gen_init_shared_object("/opt/svc.so", nullptr, 0);
  EXPECT_EQ(host.counts().get_thread_buffer, 1);

  gen_init_internal::reset();
  // The flag has to be set between the reset and the call, because the initialisation is what
  // looks at it.
  gen_shared_object_loaded = 1;  // as the service entry point sets it
  gen_init_shared_object("/opt/svc.so", nullptr, 0);
  EXPECT_EQ(host.counts().get_thread_buffer, 1);
}

TEST_F(GenInit, ViewPathsFollowTheModeGiven) {
  // This replaces the unset value from the fixture for the length of the test; being the inner
  // object it is undone first. The two directories are separated by a semicolon.
  ScopedEnv list("NVPATH", dir_.mkdirs("work") + ";" + dir_.mkdirs("base"));
  ScopedEnv debug("QVR_VP_DEBUG", "1");
  MessageCapture messages;
  // The last argument is the view path mode; 2 is the one reported as FAST.
  gen_init_shared_object("/opt/svc.so", nullptr, 2);
  EXPECT_EQ(gen_viewpath_active(), 1);
  EXPECT_TRUE(messages.has(5, "Viewpathing support is ON (FAST).")) << testing::PrintToString(messages.take());
}

// The mode is 2 as in the test above, so the missing NVPATH is what keeps view paths off.
TEST_F(GenInit, WithoutANodeListViewPathsStayOff) {
  gen_init_shared_object("/opt/svc.so", nullptr, 2);
  EXPECT_EQ(gen_viewpath_active(), 0);
}

// The argument with a blank is quoted in the logged line, so the three arguments can still be told
// apart. Comparing the whole list also shows that the line is logged once. The test sets no
// switch, so this is the default behaviour.
TEST_F(GenInit, ProgramFormLogsTheArgumentLine) {
  sim::TraceHost host;
  registerInProcess(host);
  std::string prog = "/opt/bin/prog", spaced = "a b", last = "c";
  char *argv[] = {prog.data(), spaced.data(), last.data(), nullptr};
  int argc = 3;
  gen_init_program(&argc, argv, nullptr, 0);
  EXPECT_EQ(texts(host, "PROGRAM_ARGS"), (std::vector<std::string>{"/opt/bin/prog \"a b\" c"}));
}

TEST_F(GenInit, ProgramFormLogsNothingWhenTheSwitchIsOff) {
  ScopedEnv off("QVR_GSW_TavexLogArgsOnStartup", "0");
  // SetUp reset the switches before the variable above was set, so they are reset again with it in
  // place.
  gen_switch_internal::reset(dir_.file("switches.so").c_str());
  sim::TraceHost host;
  registerInProcess(host);
  std::string prog = "/opt/bin/prog";
  char *argv[] = {prog.data(), nullptr};
  int argc = 1;
  gen_init_program(&argc, argv, nullptr, 0);
  EXPECT_TRUE(texts(host, "PROGRAM_ARGS").empty());
}

// Counts the calls of the clean-up hook. It is a global because the hook is a plain function
// pointer, and each test or round sets it back to 0 first.
int g_cleanups;
// Replaces the socket start-up with one that returns a value other than 0, which the library must
// take as a failure.
int failedStartup() { return 10093; }
void countCleanup() { ++g_cleanups; }

// The first call logs six events and the second two: "entered" and "returning early". The lists
// are compared whole, so a repeated clean-up would show up in the trace as well as in the counter.
TEST_F(GenInit, DestructRunsOnceAndTracesEachStep) {
  g_cleanups = 0;
  plat_runtime_table()->socket_cleanup = countCleanup;
  sim::TraceHost host;
  registerInProcess(host);
  gen_init_shared_object("/opt/svc.so", nullptr, 0);
  // Two roots are stored so that the 0 at the end of the test shows that the shutdown dropped
  // them.
  ASSERT_EQ(gen_set_source_roots("/a;/b", 0), 2);
  gen_destruct();
  gen_destruct();
  EXPECT_EQ(
      texts(host, "indgeninit"),
      (std::vector<std::string>{"gen_destruct: entered", "gen_destruct: calling gen_destruct_qvr",
                                "gen_destruct: returned from gen_destruct_qvr", "gen_destruct: calling WSACleanup",
                                "gen_destruct: returned from WSACleanup", "gen_destruct: returning",
                                "gen_destruct: entered", "gen_destruct: returning early"}));
  EXPECT_EQ(g_cleanups, 1);
  EXPECT_EQ(gen_get_source_roots(nullptr, nullptr), 0);
}

// In both cases the shutdown goes through its other steps, but the two WSACleanup lines are
// missing from the trace and the hook is not called.
TEST_F(GenInit, SocketsThatDidNotStartAreNotCleanedUp) {
  struct Case {
    const char *what;
    bool init;
    int (*startup)();
  } cases[] = {{"start-up failed", true, failedStartup}, {"never initialised", false, nullptr}};
  for (const Case &c : cases) {
    gen_init_internal::reset();
    g_cleanups = 0;
    // The table is reset before the hooks are installed, not after, or they would be lost. The
    // reset also keeps the failing start-up of the first case out of the second.
    plat_runtime_reset();
    plat_runtime_table()->socket_cleanup = countCleanup;
    if (c.startup) plat_runtime_table()->socket_startup = c.startup;
    sim::TraceHost host;
    registerInProcess(host);
    if (c.init) gen_init_shared_object("/opt/svc.so", nullptr, 0);
    gen_destruct();
    EXPECT_EQ(g_cleanups, 0) << c.what;
    EXPECT_EQ(texts(host, "indgeninit"),
              (std::vector<std::string>{"gen_destruct: entered", "gen_destruct: calling gen_destruct_qvr",
                                        "gen_destruct: returned from gen_destruct_qvr", "gen_destruct: returning"}))
        << c.what;
  }
}

}  // namespace
