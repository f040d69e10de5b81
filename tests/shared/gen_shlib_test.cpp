// Shared-library loading: opening a library built by the tests, the switch
// arguments it receives, its symbols, closing it; the trace scopes of each
// call; and the saved loader error with its texts.
#include "shared/gen_shlib.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/image.h"
#include "shared/gen_switch.h"
#include "shared/qvr_log.h"
#include "sim/trace_host.h"
#include "support/fault_injection.h"
#include "support/message_capture.h"
#include "support/test_support.h"

namespace {

using testsupport::FaultSite;
using testsupport::MessageCapture;
using testsupport::ScopedEnv;
using testsupport::ScopedTableFault;

// The level under which MessageCapture is asked for texts; the failed resolves below are expected
// to report at it.
constexpr int kError = 3;
const char *const kLibrary = QVR_TEST_SHLIB_PATH;
const char *const kMissing = "/nonexistent/nosuch.so";

// Adapts the typed registration callback to the void pointer signature that the trace host takes.
void registerTrace(void *record) {
  TAVEX_SharedLibraryRegistrationCallbackV2(static_cast<const TavexSharedLibraryRegistration *>(record));
}

// The loader's own text for opening name, or for looking symbol up in the
// library, as the test reads it from the loader itself, cut to the buffer.
std::string loaderTextForOpen(const char *name) {
  // Taking the text from the loader at run time spares the tests from fixing its exact wording.
  // dlerror has to be read right after the failed call, as a later loader call may replace it.
  void *h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  EXPECT_EQ(h, nullptr);
  const char *text = dlerror();
  // One byte of the buffer goes to the terminating zero, so at most QVR_SHLIB_ERROR_SIZE - 1
  // characters can match.
  return std::string(text ? text : "").substr(0, QVR_SHLIB_ERROR_SIZE - 1);
}
std::string loaderTextForSymbol(void *handle, const char *symbol) {
  // Drops any older error, so that the text read after dlsym belongs to this lookup.
  dlerror();
  EXPECT_EQ(dlsym(handle, symbol), nullptr);
  const char *text = dlerror();
  return std::string(text ? text : "").substr(0, QVR_SHLIB_ERROR_SIZE - 1);
}

class GenShlib : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sets the host's module file, which an opened library receives as its first argument, and
    // starts the test without recorded switch arguments.
    gen_switch_internal::reset("/opt/host/host.so");
    trace_.registerWith(&registerTrace);
    // A saved error of an earlier test is not this one's.
    (void)qvr_shared_library_error();
  }
  void TearDown() override {
    gen_switch_internal::reset();
    // Undoes whatever fault a test has put into the image table, so later tests open libraries for
    // real.
    plat_image_reset();
  }

  // The scope events written since the last call, as "enter <depth> <text>"
  // and "exit <depth>", depths counted from where the test began.
  std::vector<std::string> scopes() {
    // Reading consumes: events before seen_ are skipped and seen_ then moves to the end, so a
    // second call returns what came in between.
    std::vector<std::string> out;
    const std::vector<sim::TraceEvent> events = trace_.events();
    for (size_t i = seen_; i < events.size(); ++i) {
      const sim::TraceEvent &e = events[i];
      // The stored depth is absolute. With a base of 2, an event at depth 3 is written as 1, so
      // the expected texts do not depend on how deep the test was started.
      const std::string depth = std::to_string(static_cast<int64_t>(e.value) - base_);
      if (e.type == QVRLOG_EV_SCOPE_ENTER) out.push_back("enter " + depth + " " + e.text.value_or(""));
      if (e.type == QVRLOG_EV_SCOPE_EXIT) out.push_back("exit " + depth);
      // An event on another channel adds an extra line, which makes the comparison with the
      // expected list fail.
      if ((e.type == QVRLOG_EV_SCOPE_ENTER || e.type == QVRLOG_EV_SCOPE_EXIT) && e.name != "Stack")
        out.push_back("channel " + e.name);
    }
    seen_ = events.size();
    return out;
  }
  // Call this just before the action to be checked: events written earlier are left out and the
  // present depth becomes the zero point.
  void startScopes() {
    seen_ = trace_.events().size();
    base_ = qvr_log_stack_channel.depth;
  }

  sim::TraceHost trace_;
  size_t seen_ = 0;
  int64_t base_ = 0;
};

template <typename F>
F symbol(void *handle, const char *name) {
  // The lookup goes through the library under test, so each use writes its own scope events and
  // also sets or clears the saved error.
  return reinterpret_cast<F>(qvr_get_shared_library_func_ptr(handle, name));
}

TEST_F(GenShlib, OpenedLibraryReceivesTheRecordedSwitchArgumentsInNestedScopes) {
  // Both variables are removed for the test, so settings in the surrounding environment cannot
  // interfere with the recorded arguments.
  ScopedEnv report("QVR_GSW_ReportQVRLogStats", std::nullopt);
  ScopedEnv sample("QVR_GSW_SampleGSwitch", std::nullopt);
  GSwitch_RecordArg("ReportQVRLogStats", false);
  GSwitch_RecordArg("SampleGSwitch", true);
  startScopes();
  void *handle = qvr_open_shared_library(kLibrary, 7);
  ASSERT_NE(handle, nullptr) << qvr_shared_library_error();
  // One outer scope spans the whole call, with the switch registration and then the trace
  // registration nested in it, each closed before the next begins.
  EXPECT_EQ(scopes(), (std::vector<std::string>{
                          std::string("enter 1 qvr_open_shared_library: ") + kLibrary,
                          "enter 2 qvr_open_shared_library: GSwitch_RegisterSharedLibrary",
                          "exit 2",
                          "enter 2 qvr_open_shared_library: QVRLog_RegisterSharedLibrary",
                          "exit 2",
                          "exit 1",
                      }));
  EXPECT_STREQ(qvr_shared_library_error(), "Success");

  auto calls = symbol<int (*)()>(handle, "test_shlib_registration_calls");
  auto path = symbol<const char *(*)()>(handle, "test_shlib_registration_path");
  auto argc = symbol<int (*)()>(handle, "test_shlib_registration_argc");
  auto arg = symbol<const char *(*)(int)>(handle, "test_shlib_registration_arg");
  ASSERT_TRUE(calls && path && argc && arg);
  // Just the first event is compared, but the call takes the events of the four lookups together,
  // so the check after the resolve below starts from nothing.
  EXPECT_EQ(scopes().front(), "enter 1 qvr_get_shared_library_func_ptr: test_shlib_registration_calls");
  EXPECT_EQ(calls(), 1);
  EXPECT_STREQ(path(), kLibrary);
  std::vector<std::string> args;
  for (int i = 0; i < argc(); ++i) args.push_back(arg(i));
  // The module file comes first, then the switches in the order they were recorded. The letter
  // after -QVRArg holds the value: Z for the one recorded as false, X for the one recorded as
  // true.
  EXPECT_EQ(args, (std::vector<std::string>{"/opt/host/host.so", "-QVRArgZReportQVRLogStats",
                                            "-QVRArgXSampleGSwitch"}));

  auto answer = reinterpret_cast<int (*)()>(qvr_resolve_shared_library_func(handle, "test_shlib_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  // Resolving adds no scope of its own; the one seen is that of the plain lookup it goes through.
  EXPECT_EQ(scopes(), (std::vector<std::string>{"enter 1 qvr_get_shared_library_func_ptr: test_shlib_answer",
                                                "exit 1"}));
  EXPECT_TRUE(qvr_close_shared_library(handle));
  EXPECT_STREQ(qvr_shared_library_error(), "Success");
  // Closing writes no trace.
  EXPECT_TRUE(scopes().empty());
}

TEST_F(GenShlib, LibraryWithoutRecordedArgumentsReceivesTheModuleFileAlone) {
  void *handle = qvr_open_shared_library(kLibrary, 0);
  ASSERT_NE(handle, nullptr) << qvr_shared_library_error();
  auto argc = symbol<int (*)()>(handle, "test_shlib_registration_argc");
  auto arg = symbol<const char *(*)(int)>(handle, "test_shlib_registration_arg");
  ASSERT_TRUE(argc && arg);
  // Relies on the reset in SetUp: switches recorded by an earlier test would otherwise be passed
  // along here.
  ASSERT_EQ(argc(), 1);
  EXPECT_STREQ(arg(0), "/opt/host/host.so");
  EXPECT_TRUE(qvr_close_shared_library(handle));
}

TEST_F(GenShlib, MissingLibraryGivesNullTheOuterScopeOnlyAndTheLoadersText) {
  // Fetched before the call under test, because asking the loader afterwards would disturb the
  // error being examined.
  const std::string expected = loaderTextForOpen(kMissing);
  ASSERT_NE(expected.find("cannot open shared object file"), std::string::npos) << expected;
  startScopes();
  MessageCapture messages;
  EXPECT_EQ(qvr_open_shared_library(kMissing, 0), nullptr);
  // No nested scopes appear, as neither registration is reached when the open fails.
  EXPECT_EQ(scopes(), (std::vector<std::string>{std::string("enter 1 qvr_open_shared_library: ") + kMissing,
                                                "exit 1"}));
  EXPECT_TRUE(messages.messages().empty());  // only a resolve prints
  EXPECT_EQ(std::string(qvr_shared_library_error()), expected);
  // Taken once, the saved error is gone: the text of code 0 follows.
  EXPECT_STREQ(qvr_shared_library_error(), "Success");
}

TEST_F(GenShlib, ResolvingAMissingSymbolReportsItAndKeepsTheLoadersText) {
  void *handle = qvr_open_shared_library(kLibrary, 0);
  ASSERT_NE(handle, nullptr);
  const std::string expected = loaderTextForSymbol(handle, "no_such_symbol");
  MessageCapture messages;
  // Started after the open, so the scopes of opening the library stay out of the comparison.
  startScopes();
  EXPECT_EQ(qvr_resolve_shared_library_func(handle, "no_such_symbol"), nullptr);
  EXPECT_EQ(messages.texts(kError), (std::vector<std::string>{"Could not resolve \"no_such_symbol\""}));
  EXPECT_EQ(scopes(), (std::vector<std::string>{"enter 1 qvr_get_shared_library_func_ptr: no_such_symbol",
                                                "exit 1"}));
  // Copied at once, since reading takes the saved error and a second call would return "Success".
  const std::string text = qvr_shared_library_error();
  EXPECT_EQ(text, expected);
  // A missing symbol is told from a missing library by the loader's words.
  EXPECT_EQ(text.find("cannot open shared object file"), std::string::npos) << text;
  // The plain lookup gives null too, without a message.
  messages.clear();
  EXPECT_EQ(qvr_get_shared_library_func_ptr(handle, "no_such_symbol"), nullptr);
  EXPECT_TRUE(messages.messages().empty());
  EXPECT_TRUE(qvr_close_shared_library(handle));
}

TEST_F(GenShlib, ASuccessClearsTheSavedError) {
  // The error of this failure is deliberately left unread, so the "Success" below can only come
  // from the open that follows.
  EXPECT_EQ(qvr_open_shared_library(kMissing, 0), nullptr);
  void *handle = qvr_open_shared_library(kLibrary, 0);
  ASSERT_NE(handle, nullptr);
  EXPECT_STREQ(qvr_shared_library_error(), "Success");
  EXPECT_TRUE(qvr_close_shared_library(handle));
}

// Failures without a word from the loader take the host operating system's
// message for the saved code, or the fallback for a code without one.
TEST_F(GenShlib, ErrorTextComesFromTheCodeWhenTheLoaderGaveNone) {
  struct Case {
    int code;
    const char *text;
  };
  const Case cases[] = {
      {ENOENT, "No such file or directory"},
      {EACCES, "Permission denied"},
      {12345, "Unknown dynamic library error: 12345"},
      {-7, "Unknown dynamic library error: -7"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    // The fault makes the platform's open fail with the given code, so the loader leaves no text
    // and the message has to be built from the code.
    FaultSite site("image open");
    ScopedTableFault<plat_image_table, &plat_image_ops::open> fault(site, c.code);
    site.failNth(1);
    EXPECT_EQ(qvr_open_shared_library(kLibrary, 0), nullptr);
    // Confirms that the null came from the injected fault and not from a real problem with the
    // library.
    EXPECT_EQ(site.failures(), 1);
    EXPECT_STREQ(qvr_shared_library_error(), c.text);
    EXPECT_STREQ(qvr_shared_library_error(), "Success");
  }
}

TEST_F(GenShlib, FailedCloseAndNullArgumentsAreReportedNotFollowed) {
  // The capture spans the whole test, so the single message expected further down also shows that
  // the null close, lookup and open before it printed nothing.
  MessageCapture messages;
  EXPECT_FALSE(qvr_close_shared_library(nullptr));
  EXPECT_STREQ(qvr_shared_library_error(), "Invalid argument");
  EXPECT_EQ(qvr_get_shared_library_func_ptr(nullptr, "test_shlib_answer"), nullptr);
  EXPECT_STREQ(qvr_shared_library_error(), "Invalid argument");
  startScopes();
  EXPECT_EQ(qvr_open_shared_library(nullptr, 0), nullptr);
  // A null name still opens and closes the outer scope, and is written as (null) instead of being
  // read as a string.
  EXPECT_EQ(scopes(), (std::vector<std::string>{"enter 1 qvr_open_shared_library: (null)", "exit 1"}));
  EXPECT_STREQ(qvr_shared_library_error(), "Invalid argument");

  void *handle = qvr_open_shared_library(kLibrary, 0);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(qvr_resolve_shared_library_func(handle, nullptr), nullptr);
  EXPECT_EQ(messages.texts(kError), (std::vector<std::string>{"Could not resolve \"(null)\""}));
  {
    FaultSite site("image close");
    // With kAfterCall the real close runs first and is then reported as failed with EBUSY, so the
    // handle is already gone and must not be closed again.
    ScopedTableFault<plat_image_table, &plat_image_ops::close> fault(site, EBUSY, testsupport::FaultStyle::kAfterCall);
    site.failNth(1);
    EXPECT_FALSE(qvr_close_shared_library(handle));  // released all the same
    EXPECT_STREQ(qvr_shared_library_error(), "Device or resource busy");
  }
}

// The error text fits its buffer, however long the loader's words.
TEST_F(GenShlib, LongLoaderTextIsCutToTheBuffer) {
  // The name has 13 + 300 + 3 = 316 characters and the loader repeats it in its message, which
  // makes the text longer than the buffer.
  const std::string name = "/nonexistent/" + std::string(300, 'x') + ".so";
  EXPECT_EQ(qvr_open_shared_library(name.c_str(), 0), nullptr);
  const std::string text = qvr_shared_library_error();
  EXPECT_EQ(text.size(), static_cast<size_t>(QVR_SHLIB_ERROR_SIZE - 1));
  // The helper cuts the loader's text at the same length, so this compares the part that was kept
  // and not just its size.
  EXPECT_EQ(text, loaderTextForOpen(name.c_str()));
}

}  // namespace
