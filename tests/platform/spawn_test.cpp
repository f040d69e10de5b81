// Child processes: argument vectors, descriptors, working directory and
// environment, exit codes, failed starts, waits with time limits, kill.
#define QVR_SPAWN_CHILD_HERE
#include "platform/spawn.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/io.h"
#include "support/fault_injection.h"
#include "support/spawn_child.h"
#include "support/test_support.h"

namespace {

using testsupport::argvOf;
using testsupport::childArgs;

// The defaults describe a run that never started. start_errno means something only when pid is -1,
// and code stays -1 unless the wait filled it in.
struct ChildRun {
  int32_t pid = -1;
  int start_errno = 0;
  std::string out;
  int code = -1;
};

// Starts args with the request's other fields, its standard output into a
// pipe, and reads everything and waits.
ChildRun runCapture(const std::vector<std::string> &args, const char *cwd = nullptr, char *const *envp = nullptr) {
  ChildRun r;
  int fds[2];
  if (plat_spawn_pipe(fds) != 0) return r;
  std::vector<char *> argv = argvOf(args);
  plat_spawn_request req{};
  req.program = argv[0];
  req.argv = argv.data();
  req.envp = envp;
  req.cwd = cwd;
  req.stdin_fd = -1;
  req.stdout_fd = fds[1];
  // With -1 here the child still has an open standard error, which the test on inherited
  // descriptors relies on.
  req.stderr_fd = -1;
  r.pid = plat_spawn_start(&req);
  // errno is saved at once, because the plat_close that follows may change it.
  r.start_errno = errno;
  // The parent has to give up its copy of the write end before reading. While it is open, the loop
  // below would never see the end of the file and would hang.
  plat_close(fds[1]);
  if (r.pid > 0) {
    char buf[4096];
    long n;
    while ((n = plat_read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    // The output is read to its end before the wait. In the other order, a child that writes more
    // than the pipe holds would block, and the wait would run into its limit. The result 0 is the
    // position of the child in the list of one.
    EXPECT_EQ(plat_spawn_wait(&r.pid, 1, 0, 10000, &r.code), 0);
  }
  plat_close(fds[0]);
  return r;
}

class PlatformSpawnTest : public ::testing::Test {
 protected:
  // Restores the system calls after each test, whichever way it ended.
  void TearDown() override { plat_spawn_reset(); }
};

TEST_F(PlatformSpawnTest, ArgumentsArriveUnchanged) {
  // Quotes, trailing backslashes, a tab, an empty string and shell operators are the texts that
  // joining and splitting a command line would damage.
  const std::vector<std::string> args = {"a b",  "a b\\", "a\"b", "\\\\", "x;y", "'q'", "", "&|<>$(x)`y`",
                                         "\t", "end\\"};
  ChildRun r = runCapture(childArgs("args", args));
  ASSERT_GT(r.pid, 0);
  std::string expected;
  // The child ends each argument with a NUL, so the empty one appears as a lone NUL and cannot
  // vanish between its neighbours.
  for (const std::string &a : args) expected += a + '\0';
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.code, 0);
}

TEST_F(PlatformSpawnTest, WorkingDirectoryIsTheChildsAlone) {
  testsupport::TempDir tmp;
  // The semicolon would cut the name in two if the directory were passed through a shell command.
  const std::string dir = tmp.mkdirs("a;b");
  const std::string before = std::filesystem::current_path().string();
  ChildRun r = runCapture(childArgs("cwd"), dir.c_str());
  ASSERT_GT(r.pid, 0);
  // The temporary directory may itself be reached through a link, so the child's answer is
  // compared with the resolved path.
  EXPECT_EQ(r.out, std::filesystem::canonical(dir).string());
  EXPECT_EQ(std::filesystem::current_path().string(), before);
}

TEST_F(PlatformSpawnTest, EnvironmentIsTheChildsAlone) {
  // This variable exists in the parent alone. It tells whether a given environment replaces the
  // caller's, as it must, or is merely added to it.
  testsupport::ScopedEnv home("QVR_SPAWN_PARENT_ONLY", std::string("parent"));
  std::string entry = "QVR_SPAWN_CHILD_ONLY=child value";
  char *envp[] = {entry.data(), nullptr};
  ChildRun given = runCapture(childArgs("env", {"QVR_SPAWN_CHILD_ONLY"}), nullptr, envp);
  EXPECT_EQ(given.out, "child value");
  ChildRun hidden = runCapture(childArgs("env", {"QVR_SPAWN_PARENT_ONLY"}), nullptr, envp);
  EXPECT_EQ(hidden.out, "(unset)");
  // Setting the child's environment must not go through the parent's own, where the variable would
  // remain.
  EXPECT_EQ(std::getenv("QVR_SPAWN_CHILD_ONLY"), nullptr);
  // Without an environment the child has the caller's.
  ChildRun inherited = runCapture(childArgs("env", {"QVR_SPAWN_PARENT_ONLY"}));
  EXPECT_EQ(inherited.out, "parent");
}

TEST_F(PlatformSpawnTest, ExitCodesAndSignals) {
  struct Case {
    const char *mode;
    const char *arg;
    int code;
  };
  // Signals are reported as 128 plus the number: 9 gives 137 and 15 gives 143. An exit code in
  // that range looks the same to the caller.
  const Case cases[] = {{"exit", "0", 0},     {"exit", "3", 3},       {"exit", "255", 255},
                        {"signal", "9", 137}, {"signal", "15", 143}};
  for (const Case &c : cases) {
    ChildRun r = runCapture(childArgs(c.mode, {c.arg}));
    ASSERT_GT(r.pid, 0) << c.mode << " " << c.arg;
    EXPECT_EQ(r.code, c.code) << c.mode << " " << c.arg;
  }
}

TEST_F(PlatformSpawnTest, FailedStartsReportTheChildsErrno) {
  // The program is looked up after the child has been created, yet its error must arrive here as
  // the result of the start. No pid is handed out, so there is nothing to wait for.
  ChildRun missing = runCapture({"/nonexistent/qvr-program"});
  EXPECT_EQ(missing.pid, -1);
  EXPECT_EQ(missing.start_errno, ENOENT);
  // A name without a slash is searched for along PATH, and finding it nowhere must also end in
  // ENOENT.
  ChildRun unsearched = runCapture({"qvr-no-such-program-anywhere"});
  EXPECT_EQ(unsearched.pid, -1);
  EXPECT_EQ(unsearched.start_errno, ENOENT);
  // The program itself is a valid one here, so ENOENT can come only from the working directory.
  ChildRun no_dir = runCapture(childArgs("cwd"), "/nonexistent/qvr-dir");
  EXPECT_EQ(no_dir.pid, -1);
  EXPECT_EQ(no_dir.start_errno, ENOENT);
  testsupport::TempDir tmp;
  // The file exists but may not be executed, which gives EACCES and keeps this case apart from a
  // missing program.
  ChildRun not_program = runCapture({tmp.write("plain.txt", "text")});
  EXPECT_EQ(not_program.pid, -1);
  EXPECT_EQ(not_program.start_errno, EACCES);
}

TEST_F(PlatformSpawnTest, OnlyTheGivenDescriptorsAreInherited) {
  int fds[2];
  ASSERT_EQ(plat_spawn_pipe(fds), 0);
  // The pipe's own descriptors stay with the parent ...
  ChildRun closed = runCapture(childArgs("fd", {std::to_string(fds[1])}));
  // The child answers with 3 when the descriptor is closed and with 0 when it is open.
  EXPECT_EQ(closed.code, 3);
  // ... and so does one opened elsewhere without close-on-exec ...
  int leaky = ::dup(fds[0]);
  // A copy made by dup does not carry the close-on-exec flag. The flag alone would thus let it
  // through, and the start has to close foreign descriptors itself.
  ASSERT_GE(leaky, 0);
  ChildRun leaked = runCapture(childArgs("fd", {std::to_string(leaky)}));
  EXPECT_EQ(leaked.code, 3);
  plat_close(leaky);
  // ... and standard error, passed on, is open in the child.
  ChildRun open = runCapture(childArgs("fd", {"2"}));
  EXPECT_EQ(open.code, 0);
  plat_close(fds[0]);
  plat_close(fds[1]);
}

TEST_F(PlatformSpawnTest, StandardInputAndErrorGoWhereTheyAreGiven) {
  int in[2], err[2];
  ASSERT_EQ(plat_spawn_pipe(in), 0);
  ASSERT_EQ(plat_spawn_pipe(err), 0);
  std::vector<std::string> args = childArgs("cat");
  std::vector<char *> argv = argvOf(args);
  // The child's standard output and error are one pipe.
  plat_spawn_request req{argv[0], argv.data(), nullptr, nullptr, in[0], err[1], err[1], 0};
  int32_t pid = plat_spawn_start(&req);
  ASSERT_GT(pid, 0);
  // The ends that now belong to the child are closed in the parent. Keeping err[1] would leave the
  // read loop below without an end of file.
  plat_close(in[0]);
  plat_close(err[1]);
  // Five bytes fit into the pipe's buffer, so writing before anything is read cannot block.
  EXPECT_EQ(plat_write(in[1], "hello", 5), 5);
  // Closing the last write end is what tells the child that its input is over, so that it can
  // finish and close its output.
  plat_close(in[1]);
  std::string got;
  char buf[64];
  long n;
  while ((n = plat_read(err[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  plat_close(err[0]);
  EXPECT_EQ(got, "hello");
  int code = -1;
  EXPECT_EQ(plat_spawn_wait(&pid, 1, 0, 10000, &code), 0);
  EXPECT_EQ(code, 0);
}

TEST_F(PlatformSpawnTest, WritingToAChildThatHasGoneFailsWithEpipe) {
  int in[2];
  ASSERT_EQ(plat_spawn_pipe(in), 0);
  std::vector<std::string> args = childArgs("exit", {"0"});
  std::vector<char *> argv = argvOf(args);
  plat_spawn_request req{argv[0], argv.data(), nullptr, nullptr, in[0], -1, -1, 0};
  int32_t pid = plat_spawn_start(&req);
  ASSERT_GT(pid, 0);
  // The pipe loses its last reader only when this copy is closed and the child has ended too. That
  // is why the wait comes before the write.
  plat_close(in[0]);
  int code = -1;
  ASSERT_EQ(plat_spawn_wait(&pid, 1, 0, 10000, &code), 0);
  errno = 0;
  // The failure has to come back as an errno, since SIGPIPE at its default action would end the
  // test program.
  EXPECT_EQ(plat_write(in[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  plat_close(in[1]);
}

TEST_F(PlatformSpawnTest, WaitsOverSeveralChildrenWithATimeLimit) {
  std::vector<std::string> slow = childArgs("sleep", {"20000"});
  std::vector<std::string> quick = childArgs("exit", {"7"});
  std::vector<char *> slow_argv = argvOf(slow), quick_argv = argvOf(quick);
  plat_spawn_request slow_req{slow_argv[0], slow_argv.data(), nullptr, nullptr, -1, -1, -1, 1};
  plat_spawn_request quick_req{quick_argv[0], quick_argv.data(), nullptr, nullptr, -1, -1, -1, 0};
  int32_t pids[2] = {plat_spawn_start(&slow_req), plat_spawn_start(&quick_req)};
  ASSERT_GT(pids[0], 0);
  ASSERT_GT(pids[1], 0);
  int code = -1;
  // The result is the index of the child that ended, not its pid: 1 for the quick one, while the
  // slow one is still asleep.
  EXPECT_EQ(plat_spawn_wait(pids, 2, 0, 10000, &code), 1);
  EXPECT_EQ(code, 7);
  // -2 says that the time limit passed and -1 is kept for errors. The count of 1 limits this wait
  // to the slow child.
  EXPECT_EQ(plat_spawn_wait(pids, 1, 0, 50, &code), -2);
  EXPECT_EQ(plat_spawn_kill(pids[0]), 0);
  // Killing does not reap the child, so a wait must still follow to collect its status.
  EXPECT_EQ(plat_spawn_wait(pids, 1, 1, 10000, &code), 0);
  EXPECT_EQ(code, 128 + 9);
  // Both are reaped: neither can be waited for again.
  EXPECT_EQ(plat_spawn_wait(pids, 2, 0, 0, &code), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(PlatformSpawnTest, RefusesRequestsThatNameNothing) {
  // A zeroed request has a null program, which must be refused before a child is created.
  plat_spawn_request req{};
  EXPECT_EQ(plat_spawn_start(&req), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(plat_spawn_start(nullptr), -1);
  int32_t none = 0;
  // Neither a pid of 0 nor an empty list names a child, so both fail at once instead of waiting
  // for whatever child ends next.
  EXPECT_EQ(plat_spawn_wait(&none, 1, 0, 0, nullptr), -1);
  EXPECT_EQ(plat_spawn_wait(&none, 0, 0, 0, nullptr), -1);
  EXPECT_EQ(plat_spawn_kill(0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(plat_spawn_open_output(""), -1);
}

TEST_F(PlatformSpawnTest, OutputFilesAreTruncated) {
  testsupport::TempDir tmp;
  const std::string path = tmp.write("out.txt", "old longer text");
  int fd = plat_spawn_open_output(path.c_str());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(plat_write(fd, "new", 3), 3);
  plat_close(fd);
  // Without truncation the three new bytes would overwrite the start of the 15 old ones, and the
  // size would stay 15.
  EXPECT_EQ(std::filesystem::file_size(path), 3u);
}

TEST_F(PlatformSpawnTest, TableFaultsFailTheCalls) {
  testsupport::FaultSite site;
  // Both faults hang on the same site, so whichever of the two calls comes next uses up the armed
  // failure. Each has its own errno to show which one fired.
  testsupport::ScopedTableFault<plat_spawn_table, &plat_spawn_ops::start> start(site, EAGAIN);
  testsupport::ScopedTableFault<plat_spawn_table, &plat_spawn_ops::pipe> pipe(site, EMFILE);
  site.failNth(1);
  std::vector<std::string> args = childArgs("exit", {"0"});
  std::vector<char *> argv = argvOf(args);
  plat_spawn_request req{argv[0], argv.data(), nullptr, nullptr, -1, -1, -1, 0};
  EXPECT_EQ(plat_spawn_start(&req), -1);
  EXPECT_EQ(errno, EAGAIN);
  // The first failure has been spent by the start, so the site is armed again for the pipe call.
  site.failNth(1);
  int fds[2];
  EXPECT_EQ(plat_spawn_pipe(fds), -1);
  EXPECT_EQ(errno, EMFILE);
  // Unarmed, the calls go to the system.
  site.disarm();
  // The same request is used again, which shows that the failed start left it intact.
  int32_t pid = plat_spawn_start(&req);
  ASSERT_GT(pid, 0);
  int code = -1;
  EXPECT_EQ(plat_spawn_wait(&pid, 1, 0, 10000, &code), 0);
  EXPECT_EQ(code, 0);
}

}  // namespace
