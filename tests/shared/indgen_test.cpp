// Process hooks: the allocator and its fatal paths, the scratch pool, the
// environment, program identity, raw descriptor I/O, exits and assertions.
#include "shared/indgen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/crt_mem.h"
#include "platform/io.h"
#include "shared/genout.h"
#include "support/fresh_process.h"
#include "support/stderr_capture.h"
#include "support/test_support.h"

namespace {

using ::testing::Eq;
using ::testing::ExitedWithCode;

// Chosen so that products overflow in different ways. 2^32 * 2^33 is 2^65 and 2^33 * 2^33 is 2^66,
// and both wrap to 0 in 64 bits. Halving both factors first gives 2^63 for the first pair, which
// still fits, but 2^64 for the second, which wraps again.
constexpr uint64_t kTwo32 = 1ULL << 32;
constexpr uint64_t kTwo33 = 1ULL << 33;

// Saves every hook cell and puts it back afterwards.
class HookGuard {
 public:
  // Captures whatever the cells hold at construction, not fixed defaults, so a guard has to be
  // declared before the test replaces a hook.
  HookGuard()
      : calloc_(gen_calloc_hook),
        realloc_(gen_realloc_hook),
        free_(gen_free_hook),
        exit_(gen_exit_hook),
        msg_(gen_msg_hook),
        assert_msg_(gen_assert_msg_hook) {}
  // Also resets the platform memory and I/O tables, so a test holding a guard can replace an entry
  // such as plat_mem_table()->calloc without undoing it by hand. The clock table and the program
  // name are not covered.
  ~HookGuard() {
    gen_calloc_hook = calloc_;
    gen_realloc_hook = realloc_;
    gen_free_hook = free_;
    gen_exit_hook = exit_;
    gen_msg_hook = msg_;
    gen_assert_msg_hook = assert_msg_;
    plat_mem_reset();
    plat_io_reset();
  }

 private:
  gen_calloc_fn calloc_;
  gen_realloc_fn realloc_;
  gen_free_fn free_;
  gen_exit_fn exit_;
  gen_msg_fn msg_;
  gen_msg_fn assert_msg_;
};

// What the recording hooks saw, in order.
std::vector<std::string> g_events;

// Text longer than 511 characters is cut to fit the buffer. A null format is recorded as "(null)"
// because vsnprintf must not be given one.
std::string vformat(const char *format, va_list args) {
  char buf[512];
  vsnprintf(buf, sizeof buf, format ? format : "(null)", args);
  return buf;
}

void record_msg(int code, const char *format, va_list args) {
  g_events.push_back("msg " + std::to_string(code) + " " + vformat(format, args));
}
// Differs from record_msg only in its tag, which lets a test tell which of the two message hooks a
// call went through.
void record_assert_msg(int code, const char *format, va_list args) {
  g_events.push_back("assert " + std::to_string(code) + " " + vformat(format, args));
}
// Returns to its caller, unlike a real exit. The function under test therefore runs on past its
// exit call, and its later events and return value can be checked in the same process.
void record_exit(int code) { g_events.push_back("exit " + std::to_string(code)); }
// Calls gen_free directly rather than through gen_free_hook, which may hold this very function and
// would recurse. The block really is released, so a test must not use it afterwards.
void record_free(void *block) {
  g_events.push_back("free");
  gen_free(block);
}
void *record_calloc(uint64_t count, uint64_t size) {
  g_events.push_back("calloc " + std::to_string(count) + " " + std::to_string(size));
  return gen_calloc(count, size);
}
void *record_realloc(void *block, int64_t size) {
  g_events.push_back("realloc " + std::to_string(size));
  return gen_realloc(block, size);
}

// Clears the event list, so it can be called again between table rows. The calloc and realloc
// hooks are left alone, so a test's own allocations add no events. Nothing is saved here: the
// caller needs a HookGuard, unless it runs in a child process that is about to end.
void install_recorders() {
  g_events.clear();
  gen_msg_hook = record_msg;
  gen_assert_msg_hook = record_assert_msg;
  gen_exit_hook = record_exit;
  gen_free_hook = record_free;
}

// Counts the calls that get as far as the library allocator, which is a level below the
// gen_calloc_hook cell.
int g_crt_calls = 0;
void *counting_calloc(size_t count, size_t size) {
  ++g_crt_calls;
  return calloc(count, size);
}
void *failing_calloc(size_t, size_t) { return nullptr; }
void *failing_realloc(void *, size_t) { return nullptr; }

// ---- Hook cells --------------------------------------------------------------

TEST(GenHooks, CellsHoldTheirDefaultsAtLoad) {
  EXPECT_EQ(gen_calloc_hook, &gen_calloc);
  EXPECT_EQ(gen_realloc_hook, &gen_realloc);
  EXPECT_EQ(gen_free_hook, &gen_free);
  EXPECT_EQ(gen_exit_hook, &gen_exit);
  EXPECT_EQ(gen_time_hook, &gen_time_default);
  EXPECT_EQ(gen_msg_hook, &gen_domessage);
  EXPECT_EQ(gen_assert_msg_hook, &gen_domessage);
  EXPECT_EQ(gen_print_hook, &gen_print_default);
  EXPECT_EQ(gen_exit_in_progress, 0);
  // Holds only while nothing in the process has called gen_setprogname. Several tests here set a
  // name and leave it set, and others expect messages with no name in them, so the outcome depends
  // on which tests share a process.
  EXPECT_EQ(gen_getprogname(), nullptr);
}

TEST(GenHooks, EmptyHooksDoNothing) {
  EXPECT_EQ(gen_debug_break("ASSERT", 0), 0);
  // Starts at a nonzero value so that the check below proves the hook stored 0.
  int out = 7;
  gen_assert_hook(&out, "encountered an assertion failure");
  EXPECT_EQ(out, 0);
  gen_assert_hook(nullptr, "encountered an assertion failure");
  gen_init_hook("/bin/prog", nullptr);
  gen_destruct_qvr();
  int block = 0;
  EXPECT_EQ(gen_free_noop(&block), &block);
}

// ---- Allocation ----------------------------------------------------------------

TEST(GenCalloc, ZeroCountGivesNullWithoutTheLibrary) {
  HookGuard guard;
  plat_mem_table()->calloc = counting_calloc;
  g_crt_calls = 0;
  EXPECT_EQ(gen_calloc(0, 100), nullptr);
  EXPECT_EQ(g_crt_calls, 0);

  // Count and size are not symmetric: a zero count returns null before reaching the library, while
  // one element of size zero still gets a real block that has to be freed.
  void *empty = gen_calloc(1, 0);
  EXPECT_NE(empty, nullptr);
  unsigned char *block = static_cast<unsigned char *>(gen_calloc(4, 8));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(block[i], 0) << i;
  // The two calls are the (1, 0) and (4, 8) requests; the zero count added none.
  EXPECT_EQ(g_crt_calls, 2);
  gen_free(empty);
  gen_free(block);
}

TEST(GenCalloc, ByteCountBeyond64BitsIsFatal) {
  // The second row wraps the (count / 2) * (size / 2) shortcut to 0; the
  // product is tested exactly, so it fails the same way as the first.
  struct Row {
    uint64_t count, size;
    const char *line;
  } rows[] = {
      {kTwo32, kTwo33, "tool: fatal: Attempt to allocate 0x100000000 * 0x200000000 bytes\n"},
      {kTwo33, kTwo33, "tool: fatal: Attempt to allocate 0x200000000 * 0x200000000 bytes\n"},
      {UINT64_MAX, 2, "tool: fatal: Attempt to allocate 0xffffffffffffffff * 0x2 bytes\n"},
  };
  gen_setprogname("tool");
  // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test run. Eq
  // compares the child's whole stderr, so any extra output fails the test too.
  for (const Row &r : rows) EXPECT_EXIT((void)gen_calloc(r.count, r.size), ExitedWithCode(3), Eq(r.line)) << r.line;
}

TEST(GenCalloc, OverflowWithReturningExitHookGivesNull) {
  HookGuard guard;
  install_recorders();
  // The recording exit hook returns, so gen_calloc continues after reporting the overflow and has
  // to give null rather than a block that is too small.
  EXPECT_EQ(gen_calloc(kTwo33, kTwo33), nullptr);
  EXPECT_THAT(g_events, ::testing::ElementsAre("msg 2 Attempt to allocate 0x200000000 * 0x200000000 bytes\n",
                                               "exit 3"));
}

TEST(GenCalloc, LibraryFailureIsOutOfMemory) {
  gen_setprogname("tool");
  // The table entry is replaced inside the child, so the parent keeps its working allocator and
  // needs no guard. 4096 is 0x1000, printed padded to 16 digits.
  EXPECT_EXIT(
      {
        plat_mem_table()->calloc = failing_calloc;
        (void)gen_calloc(1, 4096);
      },
      ExitedWithCode(3), Eq("tool: fatal: Out of memory (0x0000000000001000 bytes requested)\n"));
}

TEST(GenRealloc, NonPositiveSizeFreesAndGivesNull) {
  HookGuard guard;
  install_recorders();
  // The size is signed, so -5 arrives as a negative number rather than a huge unsigned one and
  // takes the same path as 0.
  for (int64_t size : {0, -5}) {
    g_events.clear();
    void *block = gen_calloc(1, 8);
    EXPECT_EQ(gen_realloc(block, size), nullptr);
    EXPECT_THAT(g_events, ::testing::ElementsAre("free")) << size;
  }
}

TEST(GenRealloc, NullBlockAllocatesZeroedAndExistingBlockKeepsContents) {
  HookGuard guard;
  g_events.clear();
  gen_calloc_hook = record_calloc;
  // A null block is passed on to the calloc hook as one element of 16 bytes, which is why the new
  // memory is zeroed.
  unsigned char *p = static_cast<unsigned char *>(gen_realloc(nullptr, 16));
  ASSERT_NE(p, nullptr);
  EXPECT_THAT(g_events, ::testing::ElementsAre("calloc 1 16"));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0);
  memcpy(p, "0123456789abcdef", 16);
  p = static_cast<unsigned char *>(gen_realloc(p, 100000));
  EXPECT_EQ(memcmp(p, "0123456789abcdef", 16), 0);
  // Touches the last of the 100000 bytes, so a block that did not grow to its full size can be
  // caught by a memory checker.
  p[99999] = 1;
  gen_free(p);
}

TEST(GenRealloc, LibraryFailureIsOutOfMemoryForTheSize) {
  // The block is made before the failing entry goes in, so that the failure comes from resizing an
  // existing block. The 64 bytes asked for appear as 0x40.
  EXPECT_EXIT(
      {
        void *block = gen_calloc(1, 8);
        plat_mem_table()->realloc = failing_realloc;
        (void)gen_realloc(block, 64);
      },
      ExitedWithCode(3), Eq("fatal: Out of memory (0x0000000000000040 bytes requested)\n"));
}

TEST(GenReallocArray, PassesTheProductToTheReallocHook) {
  HookGuard guard;
  g_events.clear();
  gen_realloc_hook = record_realloc;
  void *p = gen_realloc_array(nullptr, 3, 40);
  ASSERT_NE(p, nullptr);
  // 3 * 40 is 120 bytes, so index 119 is the last valid one.
  static_cast<char *>(p)[119] = 1;
  EXPECT_EQ(gen_realloc_array(p, 0, 40), nullptr);  // a zero product frees
  EXPECT_THAT(g_events, ::testing::ElementsAre("realloc 120", "realloc 0"));
}

TEST(GenReallocArray, ProductBeyondTheSignedSizeIsFatal) {
  // 2^33 * 2^33 wraps to 0 (which would free the block); 2^32 * 2^31 fits 64
  // bits but turns negative as a signed size (which would free it too).
  EXPECT_EXIT((void)gen_realloc_array(nullptr, kTwo33, kTwo33), ExitedWithCode(3),
              Eq("fatal: Attempt to allocate 0x200000000 * 0x200000000 bytes\n"));
  EXPECT_EXIT((void)gen_realloc_array(nullptr, kTwo32, 1ULL << 31), ExitedWithCode(3),
              Eq("fatal: Attempt to allocate 0x100000000 * 0x80000000 bytes\n"));
}

TEST(GenFreeAndNull, FreesThroughTheHookAndClears) {
  HookGuard guard;
  install_recorders();
  // A null address is accepted and frees nothing, which is why the list below holds a single
  // "free".
  gen_free_and_null(nullptr);
  void *p = gen_calloc(1, 8);
  gen_free_and_null(&p);
  EXPECT_EQ(p, nullptr);
  EXPECT_THAT(g_events, ::testing::ElementsAre("free"));
  gen_free(nullptr);
}

TEST(GenMemdup, CopiesThroughTheCallocHook) {
  HookGuard guard;
  g_events.clear();
  gen_calloc_hook = record_calloc;
  // A null source returns before any allocation, so it leaves no calloc event in the list below.
  EXPECT_EQ(gen_memdup(nullptr, 4), nullptr);
  // The array is 8 bytes: three letters, a NUL, three letters and the final NUL. The embedded NUL
  // would expose a copy that stops at the end of a string.
  const char text[] = "abc\0def";
  char *copy = static_cast<char *>(gen_memdup(text, sizeof text));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, text);
  EXPECT_EQ(memcmp(copy, text, sizeof text), 0);
  void *empty = gen_memdup(text, 0);
  EXPECT_NE(empty, nullptr);
  EXPECT_THAT(g_events, ::testing::ElementsAre("calloc 1 8", "calloc 1 0"));
  gen_free(copy);
  gen_free(empty);
}

// ---- Out of memory -------------------------------------------------------------

TEST(GenOutOfMemory, WritesTheFixedLineAndExitsWithThree) {
  // This value fills all 16 hex digits, so it shows that no part of the size is dropped and that
  // the letters are upper case.
  EXPECT_EXIT(gen_out_of_memory(0xABCDEF0123456789ULL), ExitedWithCode(3),
              Eq("fatal: Out of memory (0xABCDEF0123456789 bytes requested)\n"));
  gen_setprogname("tool");
  EXPECT_EXIT(gen_out_of_memory(4096), ExitedWithCode(3),
              Eq("tool: fatal: Out of memory (0x0000000000001000 bytes requested)\n"));
}

int g_write_calls = 0;
// The first call fails with EINTR and writes nothing; later calls accept at most 5 bytes each. The
// full line comes out only if the caller retries the first call and then continues from where each
// short write stopped.
long eintr_once_write(int fd, const void *buf, size_t count) {
  if (g_write_calls++ == 0) {
    errno = EINTR;
    return -1;
  }
  // Short writes of at most 5 bytes, to be resumed by the caller.
  return write(fd, buf, count < 5 ? count : 5);
}

TEST(GenOutOfMemory, BypassesTheMessageHookAndSurvivesInterruptedWrites) {
  // Both recorders return without printing or exiting. Seeing the line and exit code 3 anyway
  // proves that gen_out_of_memory uses neither hook.
  EXPECT_EXIT(
      {
        install_recorders();  // the message and exit hooks only record
        plat_io_table()->write = eintr_once_write;
        gen_out_of_memory(16);
      },
      ExitedWithCode(3), Eq("fatal: Out of memory (0x0000000000000010 bytes requested)\n"));
}

// ---- Scratch pool ----------------------------------------------------------------

TEST(GenScratch, PoolOfTwoHandsOutBuffersInTurn) {
  EXPECT_EQ(gen_scratch_buffer(2, 0), nullptr);
  void *a = gen_scratch_buffer(2, 16);
  void *b = gen_scratch_buffer(2, 16);
  void *a2 = gen_scratch_buffer(2, 16);
  EXPECT_NE(a, b);
  // With two entries the third request wraps round to the first and reuses its buffer. A scratch
  // pointer is therefore good only until the ring comes back to its entry.
  EXPECT_EQ(a2, a);

  // A request larger than the entry's buffer resizes it to the full size.
  char *big = static_cast<char *>(gen_scratch_buffer(2, 5000));  // entry of b
  memset(big, 'x', 5000);

  // Growing the pool keeps the entries: the ring goes on into the new one and
  // comes back to the first.
  void *c = gen_scratch_buffer(3, 8);
  EXPECT_NE(c, a);
  EXPECT_NE(c, big);
  // After big took b's entry and c the new third one, the ring is back at a's entry. Its 16 bytes
  // already cover the 8 asked for, so the buffer is not resized and the pointer stays the same.
  EXPECT_EQ(gen_scratch_buffer(3, 8), a);
}

// A pool of one gives the same entry on each call. That is what makes the zeroing visible: the
// second call gets the buffer just filled with 'z' and must clear it.
TEST(GenScratch, ZeroedAndStrdupForms) {
  // Needs scratch buffers that no earlier test of the process has made.
  QVR_IN_FRESH_PROCESS({
    char *p = static_cast<char *>(gen_scratch_buffer(1, 32));
    memset(p, 'z', 32);
    char *z = static_cast<char *>(gen_scratch_zeroed(1, 32));
    EXPECT_EQ(z, p);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(z[i], 0) << i;
    EXPECT_EQ(gen_scratch_zeroed(1, 0), nullptr);

    EXPECT_EQ(gen_scratch_strdup(1, nullptr), nullptr);
    char *s = gen_scratch_strdup(1, "hello, scratch pool");
    EXPECT_STREQ(s, "hello, scratch pool");
  });
}

// ---- Environment -----------------------------------------------------------------

TEST(GenGetenv, EmptyValueReadsAsUnset) {
  struct Row {
    std::optional<std::string> value;
    const char *expected;
  } rows[] = {{std::nullopt, "dflt"}, {std::string(""), "dflt"}, {std::string("v1"), "v1"}};
  for (const Row &r : rows) {
    testsupport::ScopedEnv env("QVR_GEN_TEST_VAR", r.value);
    EXPECT_STREQ(gen_getenv("QVR_GEN_TEST_VAR", "dflt"), r.expected);
    // A row expecting "dflt" is one whose value counts as unset, so a null default must come back
    // as null. For "v1" both sides are false.
    EXPECT_EQ(gen_getenv("QVR_GEN_TEST_VAR", nullptr) == nullptr, strcmp(r.expected, "dflt") == 0);
    const char *or_null = gen_getenv_or_null("QVR_GEN_TEST_VAR");
    EXPECT_EQ(or_null ? std::string(or_null) : std::string("dflt"), r.expected);
  }
  EXPECT_EQ(gen_getenv(nullptr, "d"), std::string("d"));
  EXPECT_EQ(gen_getenv_or_null(nullptr), nullptr);
  EXPECT_EQ(gen_getenv_or_null(""), nullptr);
}

TEST(GenSetenv, SetsAndEmptyOrNullValueRemoves) {
  testsupport::ScopedEnv env("QVR_GEN_TEST_VAR", std::nullopt);
  EXPECT_EQ(gen_setenv("QVR_GEN_TEST_VAR", "first"), 1);
  EXPECT_STREQ(getenv("QVR_GEN_TEST_VAR"), "first");
  EXPECT_EQ(gen_setenv("QVR_GEN_TEST_VAR", "second"), 1);
  EXPECT_STREQ(gen_getenv("QVR_GEN_TEST_VAR", nullptr), "second");

  // Removal through a null or an empty value counts as success and returns 1. The checks use plain
  // getenv because gen_getenv could not tell a removed variable from an empty one.
  EXPECT_EQ(gen_setenv("QVR_GEN_TEST_VAR", nullptr), 1);
  EXPECT_EQ(getenv("QVR_GEN_TEST_VAR"), nullptr);
  ASSERT_EQ(gen_setenv("QVR_GEN_TEST_VAR", "again"), 1);
  EXPECT_EQ(gen_setenv("QVR_GEN_TEST_VAR", ""), 1);
  EXPECT_EQ(getenv("QVR_GEN_TEST_VAR"), nullptr);

  // Names that cannot be set return 0: empty, null, or containing '='.
  EXPECT_EQ(gen_setenv("", "v"), 0);
  EXPECT_EQ(gen_setenv(nullptr, "v"), 0);
  EXPECT_EQ(gen_setenv("QVR=BAD", "v"), 0);
}

// ---- Program identity and time ------------------------------------------------

TEST(GenProgname, SetKeepsItsOwnCopyAndFreesTheOld) {
  HookGuard guard;
  EXPECT_EQ(gen_getprogname(), nullptr);
  char name[] = "first";
  gen_setprogname(name);
  // Changes the caller's array after the call; the stored name must not follow.
  name[0] = 'X';
  EXPECT_STREQ(gen_getprogname(), "first");
  // Installed only after the first name is set, so the one "free" recorded is the release of the
  // copy of "first".
  install_recorders();
  gen_setprogname("second.so");
  EXPECT_STREQ(gen_getprogname(), "second.so");
  EXPECT_THAT(g_events, ::testing::ElementsAre("free"));
}

int64_t fixed_time_s() { return 1700000000; }

TEST(GenTime, ReadsThePlatformClock) {
  plat_clock_table()->time_s = fixed_time_s;
  int64_t out = 0;
  EXPECT_EQ(gen_time(&out), 1700000000);
  EXPECT_EQ(out, 1700000000);
  EXPECT_EQ(gen_time(nullptr), 1700000000);
  out = 0;
  EXPECT_EQ(gen_time_hook(&out), 1700000000);
  EXPECT_EQ(out, 1700000000);
  // HookGuard does not reset the clock table, so it is done by hand, before the comparison with
  // the real time. The tolerance of 2 seconds allows for the clock ticking between the two reads.
  plat_clock_reset();
  EXPECT_NEAR(static_cast<double>(gen_time(nullptr)), static_cast<double>(time(nullptr)), 2.0);
}

// ---- Raw descriptor I/O --------------------------------------------------------

TEST(GenReadWrite, CountBeyond32BitsIsReportedAndCut) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string err;
  {
    testsupport::FdCapture capture;
    // The low 32 bits of 2^32 + 3 are 3.
    EXPECT_EQ(gen_write(fds[1], "abcdef", kTwo32 + 3), 3);
    char buf[8] = {};
    // The low 32 bits of 2^32 are 0, so this reads nothing and leaves "abc" in the pipe for the
    // next read. That one has a count in range and reports no error.
    EXPECT_EQ(gen_read(fds[0], buf, kTwo32), 0);
    EXPECT_EQ(gen_read(fds[0], buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abc");
    err = capture.text();
  }
  EXPECT_EQ(err,
            "error: gen_write(): count exceeds unsigned 32-bit range\n"
            "error: gen_read(): count exceeds unsigned 32-bit range\n");
  close(fds[0]);
  close(fds[1]);
}

// ---- Exits ---------------------------------------------------------------------

void say(const char *text) { (void)!write(2, text, strlen(text)); }

char *g_kept = nullptr;
// Runs as an atexit handler, so it sees the state in the middle of gen_exit. It reports through
// say, which writes straight to descriptor 2 and does not wait for a stream to be flushed.
void check_exit_state() {
  if (gen_exit_in_progress && gen_free_hook != &gen_free) say("in progress;");
  // Once exit has begun the free hook gives nothing back: the block stays
  // intact (a real free would overwrite its start, or trip the sanitizer).
  gen_free_hook(g_kept);
  if (memcmp(g_kept, "kept-block-kept-block", 21) == 0) say("kept;");
}

TEST(GenExit, FirstCallRunsHandlersFlushesAndMakesFreeANoop) {
  // The stream is fully buffered, so "flushed" stays in memory until exit flushes it. Its place at
  // the end of the expected text shows that flushing comes after the handlers.
  EXPECT_EXIT(
      {
        g_kept = static_cast<char *>(gen_calloc(1, 32));
        memcpy(g_kept, "kept-block-kept-block", 21);
        atexit(check_exit_state);
        FILE *stream = fdopen(dup(2), "w");
        setvbuf(stream, nullptr, _IOFBF, 256);
        fputs("flushed\n", stream);
        gen_exit(5);
      },
      ExitedWithCode(5), Eq("in progress;kept;flushed\n"));
}

FILE *g_stream = nullptr;
void late_handler() { say("late handler ran\n"); }
// Leaves text in a buffered stream and then exits again from inside a handler. The text must not
// appear, because the second exit does not flush.
void reentering_handler() {
  say("re-entered;");
  fputs("never flushed\n", g_stream);
  gen_exit_hook(7);
}

TEST(GenExit, ReenteredExitEndsAtOnce) {
  // Handlers run in reverse order of registration, so reentering_handler goes first and
  // late_handler would follow. The inner call ends the process before that, and its code 7
  // replaces the outer 5.
  EXPECT_EXIT(
      {
        g_stream = fdopen(dup(2), "w");
        setvbuf(g_stream, nullptr, _IOFBF, 256);
        atexit(late_handler);        // would run after the re-entering one
        atexit(reentering_handler);
        gen_exit(5);
      },
      ExitedWithCode(7), Eq("re-entered;"));
}

TEST(GenExit, ExitSuccessCallsTheHookWithZero) {
  HookGuard guard;
  install_recorders();
  gen_exit_success();
  EXPECT_THAT(g_events, ::testing::ElementsAre("exit 0"));
}

TEST(GenFatal, WritesTheMessageAndExitsWithTheCode) {
  gen_setprogname("tool");
  // Code 0 is treated as an ordinary message, so the line has no "fatal: " part.
  EXPECT_EXIT(gen_fatal(0, "done"), ExitedWithCode(0), Eq("tool: done\n"));
  EXPECT_EXIT(gen_fatal(4, "bad"), ExitedWithCode(4), Eq("tool: fatal: bad\n"));
  EXPECT_EXIT(
      {
        errno = ENOENT;
        gen_perror_exit(2, "cannot open %s", "x");
      },
      ExitedWithCode(2), Eq(std::string("tool: fatal: cannot open x: ") + strerror(ENOENT) + "\n"));
}

// Holds the number of the next line, where GEN_ASSERT expands. The two lines must stay next to
// each other, and the function must stay on one line, or the expected text no longer matches.
const int g_macro_line = __LINE__ + 1;
void failing_macro_check() { GEN_ASSERT(1 + 1 == 3); }

TEST(GenAssert, FailedCheckPrintsTheAssertionLineAndExitsWithOne) {
  EXPECT_EXIT(gen_assert_fail(0, "x", "f", 7, 0), ExitedWithCode(1), Eq("Assertion failed in 'f' on line 7\n"));
  // With a null expression the parenthesised part is left out, and a nonzero last argument appears
  // in square brackets.
  EXPECT_EXIT(gen_assert_fail(0, nullptr, "f", 7, 3), ExitedWithCode(1),
              Eq("Assertion [3] failed in 'f' on line 7\n"));
  EXPECT_EXIT(failing_macro_check(), ExitedWithCode(1),
              Eq(std::string("Assertion (1 + 1 == 3) failed in '") + __FILE__ + "' on line " +
                 std::to_string(g_macro_line) + "\n"));
  gen_setprogname("tool");
  // Once a program name is set it goes at the end of the assertion line, not at the front as in
  // the fatal messages.
  EXPECT_EXIT(gen_assert_fail(0, "n > 0", "f", 7, 5), ExitedWithCode(1),
              Eq("Assertion (n > 0) [5] failed in 'f' on line 7 in tool\n"));
  gen_setprogname("myprog");
  EXPECT_EXIT(gen_assert_fail(0, "code < 7", "../src/shared/genout", 113, 0), ExitedWithCode(1),
              Eq("Assertion (code < 7) failed in '../src/shared/genout' on line 113 in myprog\n"));
}

TEST(GenAssert, FailedFormattedCheckIsAPlainMessage) {
  gen_setprogname("tool");
  // The formatted check prints only its own text after "assertion: ", with no file or line.
  EXPECT_EXIT(gen_assert_msg(false, "bad value %d", 3), ExitedWithCode(1), Eq("tool: assertion: bad value 3\n"));
}

TEST(GenAssert, HoldingChecksDoNothing) {
  HookGuard guard;
  install_recorders();
  // A nonzero first argument means the condition held, so neither a message nor an exit may be
  // recorded.
  gen_assert_fail(1, "x", "f", 1, 0);
  gen_assert_msg(true, "never %d", 1);
  EXPECT_TRUE(g_events.empty());
}

TEST(GenExits, SendThroughTheHooksInOrder) {
  // All rows can run in one process because the recorded exit returns. The message code is not the
  // exit code: gen_fatal(4) sends message code 2 and exits with 4, and gen_perror_exit(9) sends
  // 102 and exits with 9. gen_assert_msg goes through the ordinary message hook, while
  // gen_assert_fail and gen_assert_printf use the assertion hook with code 6. gen_assert_printf
  // sends its message and does not exit.
  HookGuard guard;
  struct Row {
    const char *what;
    std::function<void()> call;
    std::vector<std::string> events;
  } rows[] = {
      {"fatal 0", [] { gen_fatal(0, "a%d", 1); }, {"msg 0 a1", "exit 0"}},
      {"fatal 4", [] { gen_fatal(4, "b%s", "c"); }, {"msg 2 bc", "exit 4"}},
      {"perror exit", [] { gen_perror_exit(9, "p%s", "q"); }, {"msg 102 pq", "exit 9"}},
      {"assert msg", [] { gen_assert_msg(false, "v=%d", 3); }, {"msg 0 assertion: v=3", "free", "exit 1"}},
      {"assert fail",
       [] { gen_assert_fail(0, "e", "f", 3, 0); },
       {"assert 6 Assertion (e) failed in 'f' on line 3", "exit 1"}},
      {"assert printf", [] { gen_assert_printf("z%d", 1); }, {"assert 6 z1"}},
  };
  for (const Row &r : rows) {
    // Called for each row to empty the event list, so that a row is compared with its own events
    // only.
    install_recorders();
    r.call();
    EXPECT_EQ(g_events, r.events) << r.what;
  }
}

}  // namespace
