// Processes: probes of running, ended and foreign processes, spawning
// without a shell, exit statuses, readiness waits and the CPU limit.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "support/stderr_capture.h"
#include "support/test_support.h"

namespace {

class PlatformProcessTest : public ::testing::Test {
 protected:
  // Puts the real calls back even after a failed ASSERT, so a replaced getpid or probe cannot leak
  // into the next test.
  void TearDown() override { plat_process_reset(); }
};

TEST_F(PlatformProcessTest, OwnProcessRuns) {
  EXPECT_EQ(plat_getpid(), static_cast<int32_t>(getpid()));
  EXPECT_EQ(plat_process_running(plat_getpid()), 1);
}

TEST_F(PlatformProcessTest, NoSingleProcessBelowOne) {
  // kill(0) and kill(-1) would address process groups.
  EXPECT_EQ(plat_process_running(0), 0);
  EXPECT_EQ(plat_process_running(-1), 0);
}

TEST_F(PlatformProcessTest, EndedChildRunsNoMore) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit leaves out the exit handlers and stream flushing that the child copied from the test
  // program.
  if (child == 0) _exit(0);
  // Until it is reaped the ended child still has its pid; it is not running.
  siginfo_t info{};
  // WNOWAIT waits for the end of the child but leaves it unreaped, which holds it in the zombie
  // state for the next check and keeps the waitpid below valid.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  // Sending signal 0 to a zombie succeeds, so a kill probe by itself would call this child
  // running. The wrapper has to look further.
  EXPECT_EQ(plat_process_running(child), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(plat_process_running(child), 0);
}

TEST_F(PlatformProcessTest, ProcessThatMayNotBeSignalledRuns) {
  pid_t parent = getpid();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another user may not signal the parent: the probe says EPERM, and the
    // process still counts as running.
    if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
    // The exit code carries the answer, because a gtest check in the child would not reach the
    // parent: 0 for running, 1 for anything else, 3 if changing the user failed.
    _exit(plat_process_running(parent) == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(PlatformProcessTest, SpawnReturnsExitStatusAndSignal) {
  struct Case {
    const char *script;
    int status;
  } cases[] = {{"exit 0", 0}, {"exit 7", 7}, {"kill -TERM $$", 128 + SIGTERM}};
  // A normal end gives the exit code itself and a signal gives 128 plus its number, so SIGTERM,
  // number 15, comes back as 143.
  for (const Case &c : cases) {
    char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(c.script), nullptr};
    int32_t pid = plat_spawn(argv, 1);
    ASSERT_GT(pid, 0) << c.script;
    EXPECT_EQ(plat_wait_exit(pid), c.status) << c.script;
  }
}

TEST_F(PlatformProcessTest, SpawnTakesTheVectorWithoutAShell) {
  testsupport::TempDir dir;
  std::string out = dir.file("out");
  // After -c and the script, sh takes the next argument as $0, here the output path, and the rest
  // as $@. printf repeats its format for each of them, so the brackets show where one argument
  // ends. A second shell on the way would expand $HOME and split a b;c at the blank and the
  // semicolon.
  char *argv[] = {const_cast<char *>("sh"),
                  const_cast<char *>("-c"),
                  const_cast<char *>("printf '[%s]' \"$@\" > \"$0\""),
                  out.data(),
                  const_cast<char *>("$HOME"),
                  const_cast<char *>("a b;c"),
                  nullptr};
  int32_t pid = plat_spawn(argv, 0);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(plat_wait_exit(pid), 0);
  EXPECT_EQ(testsupport::readFile(out), "[$HOME][a b;c]");
}

TEST_F(PlatformProcessTest, QuietChildWritesNothingToOurOutput) {
  char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>("echo out; echo err >&2"),
                  nullptr};
  // Both captures must be in place before the spawn, since a child that was not quiet would
  // inherit the descriptors as they are at that moment.
  testsupport::FdCapture out(1);
  testsupport::FdCapture err(2);
  int32_t pid = plat_spawn(argv, 1);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(plat_wait_exit(pid), 0);
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(out.text(), "");
}

TEST_F(PlatformProcessTest, ProgramThatCannotStartFails) {
  char *argv[] = {const_cast<char *>("/nonexistent/qvr-program"), nullptr};
  errno = 0;
  // The failure to start comes back from the spawn call itself with the reason in errno, and not
  // later as an exit status.
  EXPECT_EQ(plat_spawn(argv, 1), -1);
  EXPECT_EQ(errno, ENOENT);
  char *empty[] = {nullptr};
  EXPECT_EQ(plat_spawn(empty, 1), -1);
  EXPECT_EQ(plat_spawn(nullptr, 1), -1);
  // waitpid would take 0 as any child of the process group, so the wrapper refuses it.
  EXPECT_EQ(plat_wait_exit(0), -1);
}

TEST_F(PlatformProcessTest, PollReadable) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // Negative entries are skipped, as poll does, so a caller can keep fixed places for descriptors
  // it has closed. The result counts the ready ones: 1 once a byte is in the pipe.
  int fds[] = {-1, p[0], -7};
  EXPECT_EQ(plat_poll_readable(fds, 3, 0), 0);
  ASSERT_EQ(write(p[1], "x", 1), 1);
  EXPECT_EQ(plat_poll_readable(fds, 3, 1000), 1);
  EXPECT_EQ(plat_poll_readable(nullptr, 2, 0), -1);
  close(p[0]);
  close(p[1]);
}

TEST_F(PlatformProcessTest, CpuLimitRoundTrip) {
  // The limits are changed in a child because an unprivileged process cannot raise a lowered hard
  // limit again, and the remaining tests would run under it. Each exit code from 1 to 4 names the
  // step that failed.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int64_t soft = 0, hard = 0;
    if (plat_get_cpu_limit(&soft, &hard) != 0) _exit(1);
    if (plat_set_cpu_limit(50, 60) != 0) _exit(2);
    if (plat_get_cpu_limit(&soft, &hard) != 0 || soft != 50 || hard != 60) _exit(3);
    // A soft limit above the hard one is invalid, so 10 over 5 must be refused.
    if (plat_set_cpu_limit(10, 5) != -1) _exit(4);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(PlatformProcessTest, TableReplacesTheSystemCalls) {
  plat_process_table()->getpid = [] { return int32_t{4660}; };
  // A lambda without captures can still reach a static variable. It is cleared separately because
  // the static keeps its value when the test is repeated in one process.
  static uint32_t slept;
  slept = 0;
  plat_process_table()->sleep_ms = [](uint32_t ms) { slept = ms; };
  EXPECT_EQ(plat_getpid(), 4660);
  plat_sleep_ms(250);
  EXPECT_EQ(slept, 250u);
  // A probe error other than the expected ones says nothing about the process, so it must come
  // through as -1 and be taken for neither running nor ended.
  plat_process_table()->probe = [](int32_t) {
    errno = EIO;
    return -1;
  };
  EXPECT_EQ(plat_process_running(12), -1);
}

}  // namespace
