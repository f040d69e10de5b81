// Processes and time: search lists, sleeping and readiness waits on the
// replaceable clock, process probes, priority, the CPU limit, running
// commands without a shell, and argument quoting.
#include "shared/gen_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "shared/gen_string.h"
#include "shared/indgen.h"
#include "support/stderr_capture.h"
#include "support/test_support.h"

using ::testing::ExitedWithCode;
using ::testing::KilledBySignal;
using testsupport::ScopedEnv;

namespace {

// Tests replace entries in the process and clock tables with their own functions, which stay in
// force until reset. TearDown() resets both tables even when an assertion ended the test early, so
// a fake clock or spawn can't leak into the next test.
class GenProcessTest : public ::testing::Test {
 protected:
  void TearDown() override {
    plat_process_reset();
    plat_clock_reset();
  }
};

// ---- Search lists ----

TEST_F(GenProcessTest, NextPathItemCutsAndMovesOn) {
  // The size counts characters without the terminator, so a size of 1 needs two bytes. The first
  // call skips both colons, copies "a" and returns the colon at offset 3. The second skips that
  // colon, cuts "bc" to "b", and still moves past the whole item to offset 6, the end of the
  // string. The third finds nothing left, returns null and empties the buffer.
  const char list[] = "::a:bc";
  char out[2];
  const char *p = gen_next_path_item(list, out, 1);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(out, "a");
  EXPECT_EQ(p, list + 3);
  p = gen_next_path_item(p, out, 1);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(out, "b");
  EXPECT_EQ(p, list + 6);
  EXPECT_EQ(gen_next_path_item(p, out, 1), nullptr);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(gen_next_path_item(nullptr, out, 1), nullptr);
  const char two[] = "/usr/bin:/bin";
  char big[64];
  EXPECT_EQ(gen_next_path_item(two, big, 63), two + 8);
  EXPECT_STREQ(big, "/usr/bin");
  // A size of 0 or less copies nothing but still moves on.
  EXPECT_EQ(gen_next_path_item(two, big, -2), two + 8);
  EXPECT_STREQ(big, "");
}

TEST_F(GenProcessTest, NextPathItemWalksAWholeList) {
  const char *list = "/usr/local/bin::/usr/bin:/bin:";
  std::vector<std::string> items;
  char out[256];
  // The result of each call is the starting point of the next, and null ends the walk. The doubled
  // colon and the trailing one yield no empty items.
  for (const char *p = list; (p = gen_next_path_item(p, out, 255));) items.push_back(out);
  EXPECT_EQ(items, (std::vector<std::string>{"/usr/local/bin", "/usr/bin", "/bin"}));
}

TEST_F(GenProcessTest, PrependProgramDirectoryToPath) {
  char *saved = gen_program_path;
  // Without a program path there is no directory to add, which is reported as 0.
  gen_program_path = nullptr;
  EXPECT_EQ(gen_path_prepend_progdir(), 0);
  testsupport::TempDir tree;
  std::string program = tree.write("tool/bin/prog.so", "");
  std::string bin = tree.path() + "/tool/bin";
  // The path must come from gen_strdup() because gen_free() releases it below. The pointer saved
  // at the start goes back last, so later tests see the original.
  gen_program_path = gen_strdup(program.c_str());
  {
    ScopedEnv path("PATH", "/usr/bin:/bin");
    EXPECT_EQ(gen_path_prepend_progdir(), 1);
    EXPECT_EQ(std::string(getenv("PATH")), bin + ":/usr/bin:/bin");
  }
  {
    // With PATH unset the result is the directory alone. A trailing colon would add an empty
    // entry, which POSIX searches treat as the current directory.
    ScopedEnv path("PATH", std::nullopt);
    EXPECT_EQ(gen_path_prepend_progdir(), 1);
    EXPECT_EQ(std::string(getenv("PATH")), bin);
  }
  gen_free(gen_program_path);
  gen_program_path = saved;
}

// ---- Sleeping and waiting ----

std::vector<uint32_t> g_sleeps;
void record_sleep(uint32_t ms) { g_sleeps.push_back(ms); }

TEST_F(GenProcessTest, SleepsAskTheSystemForTheirTime) {
  // The recorder is shared with other tests in this file, so it is emptied before use.
  g_sleeps.clear();
  plat_process_table()->sleep_ms = record_sleep;
  EXPECT_EQ(gen_sleep(2), 0);
  EXPECT_EQ(gen_sleep_ms(15), 0);
  EXPECT_EQ(gen_yield(), 0);
  EXPECT_EQ(gen_sleep_ms(-4), 0);
  EXPECT_EQ(gen_sleep(-1), 0);
  // Two seconds become 2000 ms, 15 ms pass unchanged, and a yield is a sleep of 0. Negative times
  // are raised to 0 but still reach the system, hence five entries.
  EXPECT_EQ(g_sleeps, (std::vector<uint32_t>{2000, 15, 0, 0, 0}));
}

int32_t g_tick;
int32_t fake_tick() { return g_tick; }

TEST_F(GenProcessTest, WaitWithoutDescriptorsSleepsTheFullTime) {
  g_sleeps.clear();
  plat_process_table()->sleep_ms = record_sleep;
  // Entries of -1 are skipped, so a list holding nothing else behaves like an empty one: the call
  // sleeps and reports the full time.
  int none[] = {-1, -1};
  EXPECT_EQ(gen_wait_readable(250, 2, none), 250);
  EXPECT_EQ(gen_wait_readable(40, 0, nullptr), 40);
  EXPECT_EQ(g_sleeps, (std::vector<uint32_t>{250, 40}));
}

TEST_F(GenProcessTest, WaitReturnsAtOnceForAReadableDescriptor) {
  // The clock is frozen while the wait itself uses the real poll. The byte is in the pipe before
  // the call, so the wait ends without sleeping out its 5000 ms.
  g_tick = 1000;
  plat_clock_table()->tick_ms = fake_tick;
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "x", 1), 1);
  int fds[] = {-1, p[0]};
  // No tick passed: the wait counts as 1 ms.
  EXPECT_EQ(gen_wait_readable(5000, 2, fds), 1);
  close(p[0]);
  close(p[1]);
}

int g_poll_result;
int32_t g_tick_after;
// Moves the clock while the caller is waiting. The code under test reads the tick before and after
// the poll, so it sees g_tick first and g_tick_after second.
int fake_poll(const int *, int, int) {
  g_tick = g_tick_after;
  return g_poll_result;
}

TEST_F(GenProcessTest, WaitMeasuresTheTimeSpent) {
  plat_clock_table()->tick_ms = fake_tick;
  plat_process_table()->poll_readable = fake_poll;
  int fds[] = {3};
  // The reported time is the tick difference held between 1 and the time asked for, except that a
  // time-out reports the full time. Across the wrap there are 4 ticks up to INT32_MAX, 1 to
  // INT32_MIN and 5 more, which makes 10. From 50 back to 40 the difference is -10, which is
  // raised to 1.
  struct Case {
    int ms, poll_result;
    int32_t before, after;
    int spent;
  } cases[] = {
      {100, 1, 0, 30, 30},                         // readable after 30 ms
      {20, 1, 0, 30, 20},                          // never more than asked
      {100, 0, 0, 7, 100},                         // time-out: the full time
      {100, -1, 0, 12, 12},                        // a failed wait counts what passed
      {100, 1, INT32_MAX - 4, INT32_MIN + 5, 10},  // across the tick count's wrap
      {100, 1, 50, 40, 1},                         // a clock that went back
  };
  for (const Case &c : cases) {
    g_tick = c.before;
    g_tick_after = c.after;
    g_poll_result = c.poll_result;
    EXPECT_EQ(gen_wait_readable(c.ms, 1, fds), c.spent) << c.before << " -> " << c.after;
  }
}

// ---- Processes ----

TEST_F(GenProcessTest, OwnProcessIsAlive) {
  EXPECT_EQ(gen_getpid(), static_cast<int32_t>(getpid()));
  EXPECT_EQ(gen_process_alive(gen_getpid()), 1);
  // For kill(), process 0 means the caller's whole group, which exists, so 0 needs an answer of
  // its own here.
  EXPECT_EQ(gen_process_alive(0), 0);
}

TEST_F(GenProcessTest, ReapedChildIsNotAlive) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit() so that it runs none of the test program's exit handlers and
  // flushes none of its inherited output buffers.
  if (child == 0) _exit(0);
  int status = 0;
  // Until it is waited for, an ended child remains as a zombie that a probe can still find.
  // Reaping it first makes the expected 0 reliable.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(gen_process_alive(child), 0);
}

TEST_F(GenProcessTest, ProcessThatDeniesAccessIsAlive) {
  pid_t parent = getpid();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Root may signal any process, so a root child gives up its rights first; the probe of the
    // parent is then refused, which must still count as alive. Exit code 3 marks a failed
    // setuid(), 1 a wrong answer from the probe.
    if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
    _exit(gen_process_alive(parent) == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Starts outside the nice range of -20 to 19, so a value seen later must come from a call.
int g_nice = -100;
int record_nice(int value) {
  g_nice = value;
  return 0;
}

TEST_F(GenProcessTest, PriorityLevels) {
  plat_process_table()->set_nice = record_nice;
  EXPECT_EQ(gen_set_priority(1), 1);
  EXPECT_EQ(g_nice, 19);
  EXPECT_EQ(gen_set_priority(0), 1);
  EXPECT_EQ(g_nice, 0);
  EXPECT_EQ(gen_set_priority(-3), 1);
  EXPECT_EQ(g_nice, 0);
  // A refused change is reported as 0 instead of ending the process.
  plat_process_table()->set_nice = [](int) {
    errno = EACCES;
    return -1;
  };
  EXPECT_EQ(gen_set_priority(1), 0);
}

// ---- CPU limit ----

int64_t g_soft, g_hard;
int g_set_calls;
// Together with fake_set_limit() this acts as the system's store: what was set last is what is
// read next.
int fake_get_limit(int64_t *soft, int64_t *hard) {
  *soft = g_soft;
  *hard = g_hard;
  return 0;
}
int fake_set_limit(int64_t soft, int64_t hard) {
  ++g_set_calls;
  g_soft = soft;
  g_hard = hard;
  return 0;
}

TEST_F(GenProcessTest, CpuLimitSetsSoftAndHardLimits) {
  plat_process_table()->get_cpu_limit = fake_get_limit;
  plat_process_table()->set_cpu_limit = fake_set_limit;
  // The new soft limit is the smallest of the old soft limit, the old hard limit and the seconds
  // asked for; the hard limit is at most one second more than asked. With a hard limit of 5 and 10
  // s asked for, both end at 5, since a soft limit above the hard one would be refused.
  struct Case {
    int64_t soft, hard;
    int seconds;
    int64_t want_soft, want_hard;
  } cases[] = {
      {INT64_MAX, INT64_MAX, 10, 10, 11},
      {3, INT64_MAX, 10, 3, 11},  // a lower limit stays
      {INT64_MAX, 5, 10, 5, 5},   // the hard limit cannot be raised
  };
  for (const Case &c : cases) {
    g_soft = c.soft;
    g_hard = c.hard;
    gen_set_cpu_time_limit(c.seconds);
    EXPECT_EQ(g_soft, c.want_soft);
    EXPECT_EQ(g_hard, c.want_hard);
  }
  // Zero and negative times mean no limit is to be set, so the setter is not called.
  g_set_calls = 0;
  gen_set_cpu_time_limit(0);
  gen_set_cpu_time_limit(-5);
  EXPECT_EQ(g_set_calls, 0);
}

TEST_F(GenProcessTest, CpuLimitRefusedEndsTheProcess) {
  // EXPECT_EXIT runs its block in a child process, so neither the exit nor the replaced table
  // entry reaches this one. The second block therefore reads the real limits and fails only when
  // setting them. The number ending each message is errno: EPERM is 1 and EINVAL is 22 on Linux.
  EXPECT_EXIT(
      {
        plat_process_table()->get_cpu_limit = [](int64_t *, int64_t *) {
          errno = EPERM;
          return -1;
        };
        gen_set_cpu_time_limit(5);
      },
      ExitedWithCode(1), "could not query information of job object: 1");
  EXPECT_EXIT(
      {
        plat_process_table()->set_cpu_limit = [](int64_t, int64_t) {
          errno = EINVAL;
          return -1;
        };
        gen_set_cpu_time_limit(5);
      },
      ExitedWithCode(1), "could not set information of job object: 22");
}

// Spins until the CPU limit ends the process; a process that is still there
// after 30 s of wall time gives up with exit code 9.
void spin_past_the_limit() {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The volatile sink keeps the compiler from removing the loop, which has to use up real CPU
  // time.
  volatile uint64_t sink = 0;
  while (std::chrono::steady_clock::now() < end)
    for (int i = 0; i < 1000000; ++i) sink = sink + static_cast<uint64_t>(i);
  _exit(9);
}

TEST_F(GenProcessTest, CpuLimitEndsABusyProcess) {
  // The soft limit of 1 s sends SIGXCPU. The hard limit comes a second later and would send
  // SIGKILL, so the signal checked here shows that the soft one acted first.
  EXPECT_EXIT(
      {
        gen_set_cpu_time_limit(1);
        spin_past_the_limit();
      },
      KilledBySignal(SIGXCPU), "");
}

// ---- Running commands ----

// A command line of the given arguments, each quoted.
std::string command_line(const std::vector<std::string> &args) {
  std::string line;
  for (const std::string &a : args) {
    // The quoted copy belongs to the caller and is released once it has been appended.
    char *q = gen_quote_arg(a.c_str());
    if (!line.empty()) line += ' ';
    line += q;
    gen_free(q);
  }
  return line;
}

TEST_F(GenProcessTest, RunReturnsTheExitStatus) {
  EXPECT_EQ(gen_system_run("sh -c \"exit 7\"", "q"), 7);
  EXPECT_EQ(gen_system_run_default("true"), 0);
  // A command ended by a signal reports 128 plus the signal number, here 128 + 9 = 137. The $$ is
  // expanded by the sh that was started, so it kills itself.
  EXPECT_EQ(gen_system_run("sh -c \"kill -KILL $$\"", "q"), 128 + SIGKILL);
}

TEST_F(GenProcessTest, RunUsesNoShell) {
  testsupport::FdCapture out(1);
  // A shell would expand $HOME, end the command at the semicolon and open a pipe and a file. Here
  // printf gets all of it as one argument. A null mode leaves the output visible.
  EXPECT_EQ(gen_system_run("printf %s $HOME;echo|x>y", nullptr), 0);
  EXPECT_EQ(out.text(), "$HOME;echo|x>y");
}

TEST_F(GenProcessTest, QuietRunWritesNothing) {
  {
    testsupport::FdCapture out(1);
    EXPECT_EQ(gen_system_run("printf hello", "q"), 0);
    EXPECT_EQ(out.text(), "");
  }
  testsupport::FdCapture out(1);
  EXPECT_EQ(gen_system_run("printf hello", "v"), 0);
  EXPECT_EQ(out.text(), "hello");
}

TEST_F(GenProcessTest, QuotedArgumentsArriveUnchanged) {
  testsupport::TempDir dir;
  std::string out = dir.file("args");
  // After -c and the script, sh takes the next argument as $0, which serves as the output file,
  // and loops over the rest. The brackets make empty arguments and blanks at either end visible.
  // The expected text starts at index 4 because the first four entries are sh, -c, the script and
  // the file.
  std::vector<std::string> args = {"sh",    "-c",        "for a; do printf '[%s]' \"$a\"; done > \"$0\"",
                                   out,     "a b",       "",
                                   "x\"y",  "tail\\",    "two\\\\",
                                   "\\\"q", "c:\\dir\\", "tab\there",
                                   "\"\"",  "$HOME"};
  EXPECT_EQ(gen_system_run(command_line(args).c_str(), "q"), 0);
  std::string want;
  for (size_t i = 4; i < args.size(); ++i) want += "[" + args[i] + "]";
  EXPECT_EQ(testsupport::readFile(out), want);
}

TEST_F(GenProcessTest, RunThatCannotStartReturnsMinusOne) {
  EXPECT_EQ(gen_system_run("/nonexistent/qvr-program arg", "q"), -1);
  // Empty and blank lines split into no arguments, so there is no program to start.
  EXPECT_EQ(gen_system_run("", "q"), -1);
  EXPECT_EQ(gen_system_run("   ", "q"), -1);
  EXPECT_EQ(gen_system_run(nullptr, "q"), -1);
  // Static, because a lambda without captures is needed to fit the table's function pointer. It is
  // set to 0 separately, since the initial value applies just once if the test is repeated.
  static int waits;
  waits = 0;
  plat_process_table()->spawn = [](char *const *, int) {
    errno = EAGAIN;
    return int32_t{-1};
  };
  plat_process_table()->wait = [](int32_t, int *) {
    ++waits;
    return -1;
  };
  // Cleared first, so the EAGAIN found afterwards must come from this spawn and must have survived
  // until the return.
  errno = 0;
  EXPECT_EQ(gen_system_run("true", ""), -1);
  EXPECT_EQ(errno, EAGAIN);
  // Nothing was started, so nothing is waited for.
  EXPECT_EQ(waits, 0);
}

TEST_F(GenProcessTest, QuoteArgTable) {
  // Backslashes are doubled only where they stand directly before a quote mark or at the end,
  // where the closing quote follows; a quote mark gets one more. Two backslashes and a quote thus
  // become five backslashes and a quote, while the one in a\b stays single.
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"a b", "\"a b\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"a\\b", "\"a\\b\""},
      {"a\\\\b", "\"a\\\\b\""},
      {"", "\"\""},
      {"a\\", "\"a\\\\\""},
      {"a\\\\", "\"a\\\\\\\\\""},
      {"\"", "\"\\\"\""},
  };
  for (const Case &c : cases) {
    char *q = gen_quote_arg(c.in);
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q, c.out) << c.in;
    // At worst each character doubles and two quote marks are added: a lone quote mark gives 4
    // characters, where 5 are allowed.
    EXPECT_LE(strlen(q), 2 * strlen(c.in) + 3) << c.in;
    gen_free(q);
  }
  EXPECT_EQ(gen_quote_arg(nullptr), nullptr);
}

TEST_F(GenProcessTest, SplittingUndoesQuoting) {
  const char *args[] = {"plain", "a b", "", "\"", "\\", "\\\\\"", "x\\y\\", "\"\"", "\t", "end\\\\\\"};
  for (const char *a : args) {
    // The leading program name puts the argument in second place, because the first word is split
    // by different rules.
    std::string line = "prog " + command_line({a});
    int n = 0;
    char **v = gen_process_internal::split_command_line(line.c_str(), &n);
    ASSERT_EQ(n, 2) << line;
    EXPECT_STREQ(v[0], "prog");
    EXPECT_STREQ(v[1], a) << line;
    // The vector ends in a null pointer, as the exec functions require.
    EXPECT_EQ(v[2], nullptr);
    gen_process_internal::free_vector(v);
  }
}

TEST_F(GenProcessTest, SplittingFollowsTheSystemRules) {
  struct Case {
    const char *line;
    std::vector<std::string> args;
  } cases[] = {
      {"prog a  b\tc", {"prog", "a", "b", "c"}},
      {"  \"C:\\Program Files\\x\\\" a", {"C:\\Program Files\\x\\", "a"}},
      {"p a\\\\b \"c d\" e\\\"f", {"p", "a\\\\b", "c d", "e\"f"}},
      {"p \"a\"\"b\"", {"p", "a\"b"}},
      {"p x\"y z\"w", {"p", "xy zw"}},
      {"p \\\\\\\\\"a b\"", {"p", "\\\\a b"}},
      {"p \"unterminated arg", {"p", "unterminated arg"}},
      {"", {}},
  };
  for (const Case &c : cases) {
    // Starts at -1, so the count of 0 for the empty line must be written by the call. That line
    // still gives a vector, holding just the closing null.
    int n = -1;
    char **v = gen_process_internal::split_command_line(c.line, &n);
    ASSERT_NE(v, nullptr);
    std::vector<std::string> got;
    for (int i = 0; i < n; ++i) got.push_back(v[i]);
    EXPECT_EQ(got, c.args) << c.line;
    EXPECT_EQ(v[n], nullptr);
    gen_process_internal::free_vector(v);
  }
  EXPECT_EQ(gen_process_internal::split_command_line(nullptr, nullptr), nullptr);
}

TEST_F(GenProcessTest, ExecvpPassesTheVectorAsItIs) {
  testsupport::TempDir dir;
  std::string out = dir.file("args");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char *argv[] = {const_cast<char *>("sh"),
                    const_cast<char *>("-c"),
                    const_cast<char *>("printf '[%s]' \"$@\" > \"$0\""),
                    out.data(),
                    const_cast<char *>("a b"),
                    const_cast<char *>("c\"d\\"),
                    nullptr};
    (void)gen_execvp_quoted("sh", argv);
    // Reached only if the exec failed, since a successful one replaces the child.
    _exit(99);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testsupport::readFile(out), "[a b][c\"d\\]");
  // A failed exec returns, so these calls can run in the test process itself.
  char *argv[] = {const_cast<char *>("x"), nullptr};
  EXPECT_EQ(gen_execvp_quoted("/nonexistent/qvr-program", argv), -1);
  EXPECT_EQ(gen_execvp_quoted(nullptr, argv), -1);
}

TEST_F(GenProcessTest, TrivialMembers) {
  int x = 0;
  EXPECT_EQ(gen_identity(&x), &x);
  EXPECT_EQ(gen_zero(), 0);
}

}  // namespace
