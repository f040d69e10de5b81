// The command-line splitter, the argument-vector helpers and the process
// runner.
#include "shared/libcxxutil/ut_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/envvar.h"
#include "platform/spawn.h"
#include "shared/indgen.h"
#include "support/spawn_child.h"

namespace {

std::vector<std::string> words(char **argv, int count) {
  std::vector<std::string> r;
  for (int i = 0; i < count; ++i) r.emplace_back(argv[i]);
  EXPECT_EQ(argv[count], nullptr);
  return r;
}

std::vector<std::string> split(const char *text, bool dash = false, bool resolve = false) {
  int n = -1;
  char **argv = ut_split_command_line(text, &n, dash, resolve);
  std::vector<std::string> r = words(argv, n);
  ut_free_argv(argv);
  return r;
}

using V = std::vector<std::string>;

TEST(UtSplitCommandLine, CutsWordsAsQuotingAndBlanksSay) {
  struct Case {
    const char *text;
    V expected;
  } cases[] = {
      {"a b\tc", {"a", "b", "c"}},
      {"b\"c d\"e", {"bc de"}},                // quoted run inside a word
      {"'say \"hi\"' x", {"say \"hi\"", "x"}},  // the other quote is ordinary
      {" a", {"", "a"}},                        // leading blank: empty first word
      {"a  b   ", {"a", "b"}},                  // trailing blanks: no empty last word
      {"", {}},
      {"a\\ b c", {"a\\ b", "c"}},              // a backslash pair never ends a word
      {"\"a\\\"b\" c", {"a\\\"b", "c"}},        // nor closes a run
      {"\"\" x", {"", "x"}},
      {"'a b", {"a b"}},                        // unclosed run runs to the end
  };
  for (const Case &c : cases) EXPECT_EQ(split(c.text), c.expected) << c.text;
}

TEST(UtSplitCommandLine, ResolvesEscapesWhenAsked) {
  EXPECT_EQ(split("a\\tb \"x\\\"y\"", false, true), (V{"a\tb", "x\"y"}));
  EXPECT_EQ(split("a\\ b", false, true), (V{"a b"}));
}

TEST(UtSplitCommandLine, DashGoesBeforeTheFirstWordOnly) {
  EXPECT_EQ(split("prog -x y", true), (V{"-prog", "-x", "y"}));
  EXPECT_EQ(split("", true), V{});
}

TEST(UtSplitCommandLine, NullTextGivesNoVector) {
  int n = 7;
  EXPECT_EQ(ut_split_command_line(nullptr, &n, false, false), nullptr);
  EXPECT_EQ(n, 0);
}

TEST(UtArgv, CopyTakesTheFirstCountStringsAsNewOnes) {
  char a[] = "one", b[] = "two", c[] = "three";
  char *src[] = {a, b, c, nullptr};
  char **all = ut_copy_argv(src, -1);
  EXPECT_EQ(words(all, 3), (V{"one", "two", "three"}));
  EXPECT_NE(all[0], a);
  char **two = ut_copy_argv(src, 2);
  EXPECT_EQ(words(two, 2), (V{"one", "two"}));
  ut_free_argv(all);
  ut_free_argv(two);
  ut_free_argv(nullptr);
}

TEST(UtArgv, InsertPlacesACopyAtTheIndexAndRefusesOthers) {
  char **argv = ut_split_command_line("a c", nullptr, false, false);
  int n = 2;
  EXPECT_TRUE(ut_argv_insert(&argv, &n, 1, "b"));
  EXPECT_TRUE(ut_argv_insert(&argv, &n, 3, "d"));
  EXPECT_TRUE(ut_argv_insert(&argv, &n, 0, "z"));
  EXPECT_EQ(words(argv, n), (V{"z", "a", "b", "c", "d"}));
  EXPECT_FALSE(ut_argv_insert(&argv, &n, 6, "x"));
  EXPECT_FALSE(ut_argv_insert(&argv, &n, -1, "x"));
  EXPECT_FALSE(ut_argv_insert(&argv, &n, 0, nullptr));
  EXPECT_EQ(n, 5);
  ut_free_argv(argv);
}

}  // namespace

// ---- The process runner, driving the test binary as its child ----------------

namespace {

struct Child {
  std::vector<std::string> args;
  std::vector<char *> argv;
  UTCommand cmd;
  Child(const std::string &mode, const std::vector<std::string> &more = {})
      : args(testsupport::childArgs(mode, more)), argv(testsupport::argvOf(args)),
        cmd(argv.data(), static_cast<int>(args.size())) {}
};

std::string take(char *s) {
  std::string r = s ? s : "(null)";
  gen_free(s);
  return r;
}

TEST(UTCommandRun, EchoesTenMebibytesThroughStdinAndStdoutWithoutDeadlock) {
  Child c("cat");
  c.cmd.setPipeStdin(true);
  c.cmd.setCollectStdout(true);
  ASSERT_TRUE(c.cmd.execute());
  std::string data(10 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(c.cmd.writeStdin(data.data(), static_cast<int>(data.size())));
  c.cmd.closeStdin();
  ASSERT_TRUE(c.cmd.wait(60000));
  int n = 0;
  const char *got = c.cmd.getStdoutData(&n);
  ASSERT_EQ(n, static_cast<int>(data.size()));
  EXPECT_TRUE(std::string(got, static_cast<size_t>(n)) == data);
  EXPECT_EQ(c.cmd.getExitStatus(), 0);
}

TEST(UTCommandRun, HandsOutStdoutLinesInOrderWithCrLfAsLfAndTheRestLast) {
  Child c("cat");
  c.cmd.setPipeStdin(true);
  c.cmd.setCollectStdout(true);
  ASSERT_TRUE(c.cmd.execute());
  ASSERT_TRUE(c.cmd.writeStdinString("a\r\nb\r\nc"));
  EXPECT_EQ(take(c.cmd.readStdoutLine(5000)), "a");
  EXPECT_EQ(take(c.cmd.readStdoutLine(5000)), "b");
  c.cmd.closeStdin();
  EXPECT_EQ(take(c.cmd.readStdoutLine(-1)), "(null)");  // an unterminated piece is no line
  EXPECT_EQ(take(c.cmd.readStdoutRest(0)), "c");
  EXPECT_FALSE(c.cmd.isExecuting());
}

TEST(UTCommandRun, HandsOutStderrLinesInOrder) {
  Child c("stderr", {"x\ny\n"});
  c.cmd.setCollectStderr(true);
  ASSERT_TRUE(c.cmd.execute());
  EXPECT_EQ(take(c.cmd.readStderrLine(5000)), "x");
  EXPECT_EQ(take(c.cmd.readStderrLine(5000)), "y");
  EXPECT_EQ(take(c.cmd.readStderrLine(-1)), "(null)");
}

TEST(UTCommandRun, WaitWithALimitReturnsAtTheLimitAndKillEndsTheChild) {
  Child c("sleep", {"20000"});
  ASSERT_TRUE(c.cmd.execute());
  EXPECT_FALSE(c.cmd.wait(200));
  EXPECT_TRUE(c.cmd.isExecuting());
  EXPECT_TRUE(c.cmd.kill());
  ASSERT_TRUE(c.cmd.wait(10000));
  EXPECT_EQ(c.cmd.getExitStatus(), 128 + 9);  // SIGKILL
  EXPECT_FALSE(c.cmd.wait(0));                // nothing runs any more
}

TEST(UTCommandRun, ReportsExitCodesAndSignals) {
  struct Case {
    const char *mode, *arg;
    int code;
  } cases[] = {{"exit", "0", 0}, {"exit", "7", 7}, {"exit", "255", 255}, {"signal", "15", 128 + 15}};
  for (const Case &k : cases) {
    Child c(k.mode, {k.arg});
    ASSERT_TRUE(c.cmd.execute());
    ASSERT_TRUE(c.cmd.wait(10000));
    EXPECT_EQ(c.cmd.getExitStatus(), k.code) << k.mode << ' ' << k.arg;
  }
}

TEST(UTCommandRun, WithoutKillOnDestroyTheChildOutlivesTheCommand) {
  int32_t pid = -1;
  {
    Child c("sleep", {"20000"});
    c.cmd.setKillOnDestroy(false);
    ASSERT_TRUE(c.cmd.execute());
    pid = c.cmd.getChildPid(true);
  }
  ASSERT_GT(pid, 0);
  EXPECT_EQ(plat_spawn_wait(&pid, 1, 0, 300, nullptr), -2);  // still running
  EXPECT_EQ(plat_spawn_kill(pid), 0);
  int code = -1;
  EXPECT_EQ(plat_spawn_wait(&pid, 1, 0, 10000, &code), 0);
  EXPECT_EQ(code, 128 + 9);
}

TEST(UTCommandRun, MissingProgramDoesNotStart) {
  UTCommand cmd("/nonexistent/program arg");
  EXPECT_FALSE(cmd.execute());
  EXPECT_FALSE(cmd.isExecuting());
  EXPECT_FALSE(cmd.wait(0));
}

}  // namespace

namespace {

TEST(UTCommandRun, DestroyingARunningCommandKillsAndReapsItsChild) {
  int32_t pid = -1;
  {
    Child c("sleep", {"20000"});
    c.cmd.setCollectStdout(true);
    ASSERT_TRUE(c.cmd.execute());
    pid = c.cmd.getChildPid(true);
  }
  ASSERT_GT(pid, 0);
  // Reaped already: it cannot be waited for again.
  EXPECT_EQ(plat_spawn_wait(&pid, 1, 0, 0, nullptr), -1);
}

}  // namespace

namespace {

TEST(UTCommandRun, AddedEnvironmentComesBeforeTheInherited) {
  ASSERT_EQ(plat_setenv("QVR_RUNNER_SHARED", "inherited"), 0);
  struct Case {
    const char *name, *expected;
  } cases[] = {{"QVR_RUNNER_SHARED", "added"}, {"QVR_RUNNER_NEW", "new"}, {"QVR_RUNNER_UNSET", "(unset)"}};
  for (const Case &k : cases) {
    Child c("env", {k.name});
    c.cmd.addEnv("QVR_RUNNER_SHARED", "added");
    c.cmd.addEnv("QVR_RUNNER_NEW", "new");
    c.cmd.setCollectStdout(true);
    ASSERT_TRUE(c.cmd.execute());
    EXPECT_EQ(take(c.cmd.readStdoutRest(5000)), k.expected) << k.name;
    // The rest may have come with the child's end; a wait after that finds
    // nothing running.
    c.cmd.wait(5000);
    EXPECT_FALSE(c.cmd.isExecuting());
  }
  plat_unsetenv("QVR_RUNNER_SHARED");
}

TEST(UTCommandRun, ChildRunsInTheWorkingDirectoryGiven) {
  Child c("cwd");
  c.cmd.setWorkingDir("/");
  c.cmd.setCollectStdout(true);
  ASSERT_TRUE(c.cmd.execute());
  EXPECT_EQ(take(c.cmd.readStdoutRest(5000)), "/");
}

TEST(UtGetProcessId, NamesTheChildsProcessAndNothingForNoChild) {
  EXPECT_EQ(ut_get_process_id(1234), 1234);
  EXPECT_EQ(ut_get_process_id(0), 0);
  EXPECT_EQ(ut_get_process_id(-1), 0);
  UTCommand cmd("x");
  EXPECT_EQ(cmd.getChildPid(true), -1);
  EXPECT_EQ(cmd.getChildPid(false), -1);
}

TEST(UTCommandArgs, EditsTheArgumentVector) {
  UTCommand cmd(nullptr);
  int argc = 0;
  EXPECT_EQ(cmd.getArgv(&argc), nullptr);
  EXPECT_EQ(argc, -1);
  cmd.appendArg("b");
  cmd.insertArg("a", 0);
  cmd.appendArg("c");
  cmd.appendArg(nullptr);
  cmd.replaceArg("C", 2);
  cmd.replaceArg("x", 3);
  char **argv = cmd.getArgv(&argc);
  EXPECT_EQ(words(argv, argc), (V{"a", "b", "C"}));
  EXPECT_STREQ(cmd.getProgram(), "a");
  cmd.setCommandLine("p 'q r'");
  argv = cmd.getArgv(&argc);
  EXPECT_EQ(words(argv, argc), (V{"p", "q r"}));
}

}  // namespace
