// Message output: the line on standard error for every code, the counters,
// the wrappers' codes, the copy for the trace log, and the small formatting
// helpers beside the handler.
#include "shared/genout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/crt_mem.h"
#include "shared/indgen.h"
#include "support/stderr_capture.h"

// The trace client's registration entry point, referenced weakly so that this
// binary links whether or not the client is built into it yet.
extern "C" __attribute__((weak)) void TAVEX_SharedLibraryRegistrationCallbackV2(void *record);

namespace {

using ::testing::Eq;
using ::testing::ExitedWithCode;

// Calls the handler with a variable argument list, as the wrappers do.
void domessage(int code, const char *format, ...) {
  // The list starts after format, the last named parameter, and is ended here once the handler has
  // returned, so every call hands over a list of its own.
  va_list ap;
  va_start(ap, format);
  gen_domessage(code, format, ap);
  va_end(ap);
}

// What the handler wrote to standard error for one call.
std::string stderr_of(const std::function<void()> &call) {
  // The capture has to stand before the call runs, and its text is taken while it still exists;
  // text written outside that span belongs to nobody's expected line.
  testsupport::FdCapture capture;
  call();
  return capture.text();
}

// Copied into a string at once, because strerror may reuse its buffer on a later call.
std::string err_text(int e) { return std::string(strerror(e)); }

TEST(GenMessage, EveryCodeWritesItsLine) {
  gen_setprogname("tool");
  // One call and its whole expected output. err is the errno in force when the handler runs. Code
  // 104 with ENOENT and a format ending in a newline shows the order: "tool: warning: n=5", the
  // format's newline, then ": ", the error text and its newline.
  struct Row {
    int code;
    int err;
    const char *format;
    const char *arg;
    std::string line;
  } rows[] = {
      {0, 0, "n=%s", "5", "tool: n=5\n"},
      {1, 0, "n=%s", "5", "tool: disaster: n=5\n"},
      {2, 0, "n=%s", "5", "tool: fatal: n=5\n"},
      {3, 0, "n=%s", "5", "tool: error: n=5\n"},
      {4, 0, "n=%s", "5", "tool: warning: n=5\n"},
      {5, 0, "n=%s", "5", "tool: info: n=5\n"},
      {6, 0, "n=%s", "5", "n=5\n"},
      // Outside the table: the program name but no level word.
      {7, 0, "n=%s", "5", "tool: n=5\n"},
      {100, ENOENT, "n=%s", "5", "tool: n=5\n"},
      // 100 added: the system error text after ": ", with its own newline.
      {102, ENOENT, "n=%s", "5", "tool: fatal: n=5: " + err_text(ENOENT) + "\n"},
      {103, EACCES, "n=%s", "5", "tool: error: n=5: " + err_text(EACCES) + "\n"},
      {106, ENOENT, "n=%s", "5", "n=5: " + err_text(ENOENT) + "\n"},
      {104, ENOENT, "n=%s\n", "5", "tool: warning: n=5\n: " + err_text(ENOENT) + "\n"},
      // Without errno, 102 is plain fatal.
      {102, 0, "n=%s", "5", "tool: fatal: n=5\n"},
      {102, 0, "n=%s\n", "5", "tool: fatal: n=5\n"},
      // The format decides the newline, not the formatted text.
      {4, 0, "%s", "text\n", "tool: warning: text\n\n"},
      {4, 0, "", "", "tool: warning: \n"},
      // No format: the prefixes only.
      {4, 0, nullptr, "", "tool: warning: "},
      {102, ENOENT, nullptr, "", "tool: fatal: : " + err_text(ENOENT) + "\n"},
  };
  for (const Row &r : rows) {
    int after = -1;
    std::string line = stderr_of([&] {
      // errno is set inside the lambda, directly before the call, because setting up the capture
      // could change it. For the same reason it is read back directly after the call, before the
      // capture is taken down.
      errno = r.err;
      domessage(r.code, r.format, r.arg);
      after = errno;
    });
    // Streaming a null char pointer is undefined, so the row without a format is named in words.
    EXPECT_EQ(line, r.line) << "code " << r.code << " format " << (r.format ? r.format : "NULL");
    // Where the system error text was written, errno is left at 0. Code 100 is excluded: it takes
    // no error text although errno is set, so 101 is the lowest code this check would cover.
    if (r.code > 100 && r.err != 0) {
      EXPECT_EQ(after, 0) << "code " << r.code;
    }
  }
}

TEST(GenMessage, WithoutProgramNameLinesStartWithTheLevel) {
  // Checked before this test names a program, so these two lines rest on the process having no
  // program name yet.
  EXPECT_EQ(stderr_of([] { gen_warning("chip %s not found", "abc"); }), "warning: chip abc not found\n");
  EXPECT_EQ(stderr_of([] { domessage(0, "plain"); }), "plain\n");
  // An empty name counts as none: no lone ": " is written in front of the level.
  gen_setprogname("");
  EXPECT_EQ(stderr_of([] { gen_error("e"); }), "error: e\n");
}

TEST(GenMessage, AlternateLevelWords) {
  gen_setprogname("tool");
  // The flag is process-wide, so it is put back at the end of the test; left set, it would change
  // the level words other tests expect.
  gen_alt_prefixes_flag = 1;
  // Indexed by code. Code 0, which otherwise has no level word, gets "ERROR: "; 1 and 2 keep their
  // own word behind it; 6 stays bare, without even the program name.
  const char *expected[7] = {"tool: ERROR: x\n", "tool: ERROR: DISASTER: x\n", "tool: ERROR: FATAL: x\n",
                             "tool: ERROR: x\n", "tool: WARNING: x\n",         "tool: INFO: x\n",
                             "x\n"};
  for (int code = 0; code < 7; ++code) EXPECT_EQ(stderr_of([&] { domessage(code, "x"); }), expected[code]) << code;
  gen_alt_prefixes_flag = 0;
}

TEST(GenMessage, WrappersCallTheMessageHookWithTheirCode) {
  // Static, so that the lambda can reach it without a capture; a lambda that captures nothing
  // converts to a plain function pointer.
  static std::vector<std::string> seen;
  gen_msg_fn saved = gen_msg_hook;
  gen_msg_hook = [](int code, const char *format, va_list args) {
    char buf[128];
    vsnprintf(buf, sizeof buf, format, args);
    seen.push_back(std::to_string(code) + ":" + buf);
  };
  gen_error("e%d", 1);
  gen_warning("w%d", 2);
  gen_info("i%d", 3);
  gen_message("m%d", 4);
  gen_perror("p%d", 5);
  // The real handler goes back before the result is judged. gen_perror arrives as 102, which is
  // fatal (2) plus the 100 that asks for the system error text.
  gen_msg_hook = saved;
  EXPECT_THAT(seen, ::testing::ElementsAre("3:e1", "4:w2", "5:i3", "6:m4", "102:p5"));
}

TEST(GenMessage, CountersFollowTheCodes) {
  testsupport::FdCapture quiet;
  // The counter is the code, less 100 where that was added: 103 grows counter 3, 106 grows counter
  // 6. Codes 7 and 100 lie outside the table and grow none. The total follows codes 0 to 3, plain
  // or with 100 added, but not warnings, infos or plain messages.
  struct Row {
    int code;
    int counter;  // index of gen_error_count that grows, or -1
    bool total;
  } rows[] = {{0, 0, true},   {1, 1, true},   {2, 2, true},    {3, 3, true},   {4, 4, false},
              {5, 5, false},  {6, 6, false},  {7, -1, false},  {100, -1, false}, {103, 3, true},
              {106, 6, false}, {102, 2, true}};
  for (const Row &r : rows) {
    // The counters live as long as the process and earlier calls have moved them, so growth is
    // compared rather than absolute values. All seven are looked at, to catch a message counted in
    // a second place.
    uint32_t before[7];
    memcpy(before, gen_error_count, sizeof before);
    uint32_t total = gen_error_total;
    domessage(r.code, "x");
    for (int i = 0; i < 7; ++i)
      EXPECT_EQ(gen_error_count[i], before[i] + (i == r.counter ? 1u : 0u)) << "code " << r.code << " counter " << i;
    EXPECT_EQ(gen_error_total, total + (r.total ? 1u : 0u)) << "code " << r.code;
  }
  uint32_t c3 = gen_error_count[3], c4 = gen_error_count[4], total = gen_error_total;
  gen_error("x");
  gen_warning("x");
  EXPECT_EQ(gen_error_count[3], c3 + 1);
  EXPECT_EQ(gen_error_count[4], c4 + 1);
  EXPECT_EQ(gen_error_total, total + 1);
}

TEST(GenMessage, StandardOutputIsFlushedFirst) {
  // Both streams into one file: text still buffered on standard output must
  // come before the message.
  fflush(stdout);
  // Both streams are emptied before the descriptors move; text left over from earlier would
  // otherwise land in the file.
  fflush(stderr);
  int saved_out = dup(1), saved_err = dup(2);
  FILE *file = tmpfile();
  ASSERT_NE(file, nullptr);
  // Both descriptors are duplicates of one open file and share its write position, so the bytes
  // stand in the order in which they were written.
  dup2(fileno(file), 1);
  dup2(fileno(file), 2);
  // No newline and no flush: the text is still in the buffer when the warning is written, and
  // comes first only if the handler flushes standard output.
  fputs("out;", stdout);
  gen_warning("w");
  fputs("late;", stdout);
  // Flushed while descriptor 1 still leads to the file; after the restore "late;" would go to the
  // real standard output.
  fflush(stdout);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  rewind(file);
  char buf[64] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, file);
  fclose(file);
  EXPECT_EQ(std::string(buf, n), "out;warning: w\nlate;");
}

TEST(GenMessage, ArgumentsAreReadAgainForTheLogLine) {
  // Both passes read the caller's list: without a copy the second would walk
  // off its end and read garbage pointers for the %s conversions.
  gen_setprogname("tool");
  std::string line = stderr_of([] {
    // Twelve strings are more than the usual 64-bit calling conventions pass in registers, so the
    // list spans registers and stack, and both parts must be readable twice.
    gen_info("%s %s %s %s %s %s %s %s %s %s %s %s", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l");
  });
  EXPECT_EQ(line, "tool: info: a b c d e f g h i j k l\n");
}

TEST(GenMessage, LongTextReachesStandardErrorWhole) {
  gen_setprogname("tool");
  // Longer than the 4094 characters the trace log keeps: that limit must not shorten what goes to
  // standard error.
  std::string text(5000, 'a');
  EXPECT_EQ(stderr_of([&] { gen_warning("%s", text.c_str()); }), "tool: warning: " + text + "\n");
}

// ---- The copy for the trace log --------------------------------------------------
//
// The host's event writer (registration record version 3 or later) receives
// every string event: category name and text.

std::vector<std::pair<std::string, std::string>> g_logged;

void *record_event(const char *name, const void *data, uint32_t type, uint32_t) {
  if (type == 4) g_logged.emplace_back(name ? name : "", data ? static_cast<const char *>(data) : "(no text)");
  return nullptr;
}

// The record handed to the trace client, whose layout must not shift: the version byte and 7 bytes
// of padding make 8, and seven pointers of 8 bytes bring it to 64, which the assertion below holds
// fast.
struct Registration {
  uint8_t version;
  uint8_t unused1[7];
  void *get_thread_buffer;
  void *tls_info;
  void *instrumentation_flag;
  void *free_cb;
  void *alloc_cb;
  void *unused2;
  void *(*event_writer)(const char *, const void *, uint32_t, uint32_t);
};
static_assert(sizeof(Registration) == 64);

TEST(GenMessageLog, SameLineReachesTheTraceLogUnderTheLevelName) {
  // A weak symbol that nothing defines has a null address, so this test is skipped instead of
  // calling through null.
  if (!TAVEX_SharedLibraryRegistrationCallbackV2) GTEST_SKIP() << "trace client not linked into this binary";
  static uint8_t flag = 0;
  Registration reg = {};
  reg.version = 4;
  reg.instrumentation_flag = &flag;
  reg.event_writer = record_event;
  TAVEX_SharedLibraryRegistrationCallbackV2(&reg);

  gen_setprogname("flashsvc");
  // Past the log's limit. The prefix "flashsvc: warning: " takes 19 of the 4094 characters, so
  // 4075 of these letters are expected.
  std::string long_text(5000, 'a');
  struct Row {
    std::function<void()> call;
    std::string category;
    std::string text;
  } rows[] = {
      {[] { gen_warning("chip %s not found", "abc"); }, "warning", "flashsvc: warning: chip abc not found"},
      {[] { gen_error("e"); }, "error", "flashsvc: error: e"},
      {[] { gen_info("i"); }, "info", "flashsvc: info: i"},
      {[] { domessage(1, "d"); }, "disaster", "flashsvc: disaster: d"},
      {[] { gen_fatal(0, "x"); }, "DOMESSAGE Unknown Code", "flashsvc: x"},
      // A newline of the text itself stays; none is added.
      {[] { gen_message("done\n"); }, "DOMESSAGE Unknown Code", "done\n"},
      {[] {
         errno = ENOENT;
         domessage(106, "gone");
       },
       "DOMESSAGE Unknown Code", "gone: " + err_text(ENOENT)},
      {[] {
         errno = EACCES;
         gen_perror("cannot open %s", "x");
       },
       "fatal", "flashsvc: fatal: cannot open x: " + err_text(EACCES)},
      {[] { domessage(100, "hundred"); }, "DOMESSAGE Unknown Code", "flashsvc: hundred"},
      {[] { domessage(4, nullptr); }, "warning", "flashsvc: warning: "},
      {[] { gen_info("%s %s %s %s %s %s %s %s %s %s", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j"); },
       "info", "flashsvc: info: a b c d e f g h i j"},
      // Cut to 4094 characters in all, prefixes included.
      {[&] { gen_warning("%s", long_text.c_str()); }, "warning",
       "flashsvc: warning: " + long_text.substr(0, 4094 - strlen("flashsvc: warning: "))},
  };
  gen_exit_fn saved_exit = gen_exit_hook;
  gen_exit_hook = [](int) {};  // gen_fatal goes on
  for (const Row &r : rows) {
    // Cleared for each row, so the size check shows that one message makes exactly one string
    // event, and element 0 is known to exist.
    g_logged.clear();
    (void)stderr_of(r.call);
    ASSERT_EQ(g_logged.size(), 1u) << r.text;
    EXPECT_EQ(g_logged[0].first, r.category);
    EXPECT_EQ(g_logged[0].second, r.text);
  }
  gen_alt_prefixes_flag = 1;
  g_logged.clear();
  (void)stderr_of([] { gen_warning("w"); });
  // Flag and hook are restored before the ASSERT, which leaves the test when it fails.
  gen_alt_prefixes_flag = 0;
  gen_exit_hook = saved_exit;
  ASSERT_EQ(g_logged.size(), 1u);
  EXPECT_EQ(g_logged[0], std::make_pair(std::string("WARNING"), std::string("flashsvc: WARNING: w")));
}

// ---- Print hook and helpers -------------------------------------------------------

TEST(GenPrintf, DefaultPrintsToStandardErrorAndHookCanReplaceIt) {
  int result = -1;
  EXPECT_EQ(stderr_of([&] { result = gen_printf("p=%d;", 42); }), "p=42;");
  EXPECT_EQ(result, 0);

  static std::string seen;
  gen_print_fn saved = gen_print_hook;
  gen_print_hook = [](const char *format, va_list args) {
    char buf[64];
    vsnprintf(buf, sizeof buf, format, args);
    seen = buf;
    // Differs from the 0 of the default printer, so getting 17 back shows that the hook's own
    // result is passed through.
    return 17;
  };
  EXPECT_EQ(gen_printf("q=%s", "r"), 17);
  gen_print_hook = saved;
  EXPECT_EQ(seen, "q=r");
}

TEST(GenStr64, HexAndDecimal) {
  struct Row {
    int64_t value;
    char letter;
    const char *text;
  } rows[] = {{255, 'x', "ff"},
              {-1, 'x', "ffffffffffffffff"},
              {0, 'x', "0"},
              {-42, 'd', "-42"},
              {INT64_MIN, 'd', "-9223372036854775808"},
              {INT64_MAX, 'd', "9223372036854775807"}};
  for (const Row &r : rows) {
    // The longest text, that of INT64_MIN, has 20 characters and needs a 21st byte for the
    // terminator. The fill with '#' makes sure the terminator comes from the call.
    char buf[21];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(gen_str64(buf, r.value, r.letter), buf);
    EXPECT_STREQ(buf, r.text);
  }
}

TEST(GenStr64, NullBufferOrUnknownLetterIsFatal) {
  char buf[21];
  // The exit happens in the death test's child process, and Eq compares the child's entire
  // standard error, not just a part of it.
  EXPECT_EXIT(gen_str64(nullptr, 1, 'x'), ExitedWithCode(1), Eq("fatal: gen_str64(): Buffer to fill is NULL\n"));
  EXPECT_EXIT(gen_str64(buf, 1, 'o'), ExitedWithCode(1),
              Eq("fatal: gen_str64(): Unrecognized format character\n"));
}

TEST(GenPassCode, GivesTheValueAsInt) {
  EXPECT_EQ(gen_pass_code(7u), 7);
  // All 32 bits set read as -1 in a signed int: the bits are kept, the value is not clamped.
  EXPECT_EQ(gen_pass_code(0xFFFFFFFFu), -1);
}

TEST(GenFormatAlloc, FormatsIntoAnExactBlock) {
  // The block comes from malloc and belongs to the caller, who frees it.
  char *s = gen_format_alloc("a%db%s", 1, "xyz");
  EXPECT_STREQ(s, "a1bxyz");
  free(s);
  char *empty = gen_format_alloc("%s", "");
  EXPECT_STREQ(empty, "");
  free(empty);
  std::string big(10000, 'q');
  char *copy = gen_format_alloc("<%s>", big.c_str());
  EXPECT_EQ(std::string(copy), "<" + big + ">");
  free(copy);
}

void *failing_malloc(size_t) { return nullptr; }

// "a1bxyz" has 6 characters and the terminator makes 7, the count in the message. The allocator is
// swapped inside the death test's child, so this process keeps its own.
TEST(GenFormatAlloc, ExhaustedMemoryIsOutOfMemoryForCountPlusOne) {
  EXPECT_EXIT(
      {
        plat_mem_table()->malloc = failing_malloc;
        (void)gen_format_alloc("a%db%s", 1, "xyz");
      },
      ExitedWithCode(3), Eq("fatal: Out of memory (0x0000000000000007 bytes requested)\n"));
}

}  // namespace
