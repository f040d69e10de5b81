// The command-line splitter, the argument-vector helpers and the process
// runner.
#include "shared/libcxxutil/ut_command.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/envvar.h"
#include "platform/poll.h"
#include "platform/spawn.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/stringlist.h"
#include "shared/libcxxutil/ut_spawn.h"
#include "shared/libcxxutil/ut_time.h"
#include "support/message_capture.h"
#include "support/spawn_child.h"
#define QVR_RUNNER_CHILD_HERE
#include "runner_child.h"

namespace {

std::vector<std::string> words(char **argv, int count) {
  std::vector<std::string> r;
  for (int i = 0; i < count; ++i) r.emplace_back(argv[i]);
  // The vector has to end with a null pointer behind its count of strings, also for a count of
  // zero.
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
  // Null text gives no vector and sets the count to 0, unlike the empty text, which gives a vector
  // holding just the closing null pointer.
  EXPECT_EQ(ut_split_command_line(nullptr, &n, false, false), nullptr);
  EXPECT_EQ(n, 0);
}

TEST(UtArgv, CopyTakesTheFirstCountStringsAsNewOnes) {
  char a[] = "one", b[] = "two", c[] = "three";
  char *src[] = {a, b, c, nullptr};
  // A count of -1 takes the strings up to the null pointer; the 2 below stops earlier and the copy
  // still gets its own null pointer.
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
  // The address of the vector is passed because an insertion may have to move it. An index equal
  // to the count appends, as 3 does for {a, b, c}; the vector ends as z, a, b, c, d.
  EXPECT_TRUE(ut_argv_insert(&argv, &n, 1, "b"));
  EXPECT_TRUE(ut_argv_insert(&argv, &n, 3, "d"));
  EXPECT_TRUE(ut_argv_insert(&argv, &n, 0, "z"));
  EXPECT_EQ(words(argv, n), (V{"z", "a", "b", "c", "d"}));
  // With five strings 5 is the highest index, so 6 is refused like -1 and a null string, and the
  // count stays 5.
  EXPECT_FALSE(ut_argv_insert(&argv, &n, 6, "x"));
  EXPECT_FALSE(ut_argv_insert(&argv, &n, -1, "x"));
  EXPECT_FALSE(ut_argv_insert(&argv, &n, 0, nullptr));
  EXPECT_EQ(n, 5);
  ut_free_argv(argv);
}

}  // namespace

// ---- The process runner, driving the test binary as its child ----------------

namespace {

// Holds a command together with the strings it runs on. argv points into args and cmd is built
// from argv, so the members must stay in this order: they are constructed from top to bottom and
// destroyed in reverse, cmd first. Copying a Child would leave argv pointing at the other object's
// strings.
struct Child {
  std::vector<std::string> args;
  std::vector<char *> argv;
  UTCommand cmd;
  Child(const std::string &mode, const std::vector<std::string> &more = {})
      : Child(testsupport::childArgs(mode, more)) {}
  explicit Child(std::vector<std::string> a)
      : args(std::move(a)), argv(testsupport::argvOf(args)), cmd(argv.data(), static_cast<int>(args.size())) {}
};

// A child of the runner's own modes (runner_child.h).
Child *runnerChild(const std::string &mode, const std::vector<std::string> &more = {}) {
  // The caller owns the result; the tests put it into a unique_ptr, and its end also ends the
  // command.
  return new Child(runnerchild::args(mode, more));
}

// Turns a line handed out by the runner into a std::string and releases it with gen_free. Null
// becomes "(null)", so "no line" and an empty line can be told apart.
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
  // 10 MiB is far more than a pipe holds. The child echoes while it reads, so if writeStdin did
  // not collect output while writing, both sides would block on full pipes.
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
  // Closing the input ends the child, which the unlimited wait in the next call depends on.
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
  // Reaching the limit leaves the child running. kill ends it, but the following wait is needed to
  // collect its exit status, given as 128 plus the signal number.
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
    // Deaths by signal share the number range with exit codes: signal 15 gives 143, which an exit
    // with 143 would give too.
    EXPECT_EQ(c.cmd.getExitStatus(), k.code) << k.mode << ' ' << k.arg;
    EXPECT_EQ(c.cmd.getRawExitStatus(), k.code) << k.mode << ' ' << k.arg;
    EXPECT_EQ(c.cmd.getStatusWord(), 0);
  }
}

TEST(UTCommandRun, WithoutKillOnDestroyTheChildOutlivesTheCommand) {
  int32_t pid = -1;
  {
    Child c("sleep", {"20000"});
    c.cmd.setKillOnDestroy(false);
    ASSERT_TRUE(c.cmd.execute());
    // Read inside the block, since the command is gone afterwards and the test still needs the
    // process for its own wait.
    pid = c.cmd.getChildPid(true);
  }
  ASSERT_GT(pid, 0);
  // The answers of plat_spawn_wait as used here: -2 when the limit passes first, 0 when the child
  // has been collected, -1 when there is no such child left to wait for.
  EXPECT_EQ(plat_spawn_wait(&pid, 1, 0, 300, nullptr), -2);  // still running
  EXPECT_EQ(plat_spawn_kill(pid), 0);
  int code = -1;
  EXPECT_EQ(plat_spawn_wait(&pid, 1, 0, 10000, &code), 0);
  EXPECT_EQ(code, 128 + 9);
}

TEST(UTCommandRun, WaitOnDestroyWaitsForTheChildAndReapsIt) {
  int32_t pid = -1;
  int64_t t0 = 0;
  {
    Child c("sleep", {"300"});
    c.cmd.setKillOnDestroy(false);
    c.cmd.setWaitOnDestroy(true);
    ASSERT_TRUE(c.cmd.execute());
    pid = c.cmd.getChildPid(true);
    t0 = ut_tick_ms();
  }
  // The clock is read after the start, when part of the 300 ms may already be gone; 250 leaves
  // room for that.
  EXPECT_GE(ut_tick_ms() - t0, 250);  // it ran out its time, unkilled
  ASSERT_GT(pid, 0);
  EXPECT_EQ(plat_spawn_wait(&pid, 1, 0, 0, nullptr), -1);  // reaped already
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
  // Both entries of QVR_RUNNER_SHARED reach the child; a lookup from the front finds the added one
  // first. The third name shows what the child prints for a name set nowhere.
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
  // The steps give {b}, {a, b}, {a, b, c}; the null argument is ignored, index 2 turns c into C,
  // and index 3 lies outside the vector and changes nothing.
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

// ---- Starting a child with pipes ---------------------------------------------

namespace {

// The iterator holds a descriptor of its own while it counts. Two counts both include it, so
// comparing them still works; a single count is one too high.
int openDescriptors() {
  int n = 0;
  for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

// Everything the (blocking) end gives until the stream ends.
std::string readToEnd(UTHandle *h) {
  // A null handle gives an empty string. read answers false at the end of the stream, which comes
  // once the writing ends of the pipe are closed.
  std::string r;
  char buf[4096];
  int n = 0;
  while (h && h->read(&n, buf, sizeof buf)) r.append(buf, static_cast<size_t>(n));
  return r;
}

int reap(int32_t child) {
  int code = -1;
  EXPECT_EQ(ut_wait_any(&code, 0, 10000, &child, 1), child);
  return code;
}

// Owns the pipe ends a start hands back and deletes them when the test leaves, also by a failed
// ASSERT. A test that deletes an end earlier must set the pointer to null, or it would be deleted
// twice. The child itself is not collected here; that is what reap is for.
struct Started {
  int32_t child = 0;
  UTHandle *in = nullptr, *out = nullptr, *err = nullptr;
  ~Started() {
    delete in;
    delete out;
    delete err;
  }
};

TEST(UtSpawn, PipesConnectTheChildsStandardStreams) {
  std::vector<std::string> args = testsupport::childArgs("cat");
  std::vector<char *> argv = testsupport::argvOf(args);
  Started s;
  // A stream gets a pipe when the address of its pointer is passed; with null in that place it
  // gets none.
  ASSERT_TRUE(ut_spawn(argv.data(), static_cast<int>(args.size()), &s.child, &s.in, &s.out, &s.err, false, false,
                       nullptr, false, false, nullptr, nullptr));
  ASSERT_GT(s.child, 0);
  ASSERT_NE(s.in, nullptr);
  ASSERT_NE(s.out, nullptr);
  ASSERT_NE(s.err, nullptr);
  int n = 0;
  ASSERT_TRUE(s.in->write(&n, "line\n", 5));
  // Deleting the handle closes the writing end. Left open, the child would go on waiting for input
  // and readToEnd below would not return.
  delete s.in;  // the child sees the end of its input
  s.in = nullptr;
  EXPECT_EQ(readToEnd(s.out), "line\n");
  EXPECT_EQ(readToEnd(s.err), "");
  EXPECT_EQ(reap(s.child), 0);
}

TEST(UtSpawn, StandardErrorHasItsOwnPipeOrJoinsTheStdoutPipe) {
  struct Case {
    bool merge;
    const char *out, *err;  // err null: no stderr end
  } cases[] = {{false, "", "text"}, {true, "text", nullptr}};
  for (const Case &k : cases) {
    std::vector<std::string> args = testsupport::childArgs("stderr", {"text"});
    std::vector<char *> argv = testsupport::argvOf(args);
    Started s;
    ASSERT_TRUE(ut_spawn(argv.data(), static_cast<int>(args.size()), &s.child, nullptr, &s.out, &s.err, false,
                         k.merge, nullptr, false, false, nullptr, nullptr));
    EXPECT_EQ(readToEnd(s.out), k.out) << k.merge;
    if (k.err) {
      EXPECT_EQ(readToEnd(s.err), k.err);
    } else {
      // The address for standard error was passed here too, but the pointer stays null, since both
      // streams come through the stdout pipe.
      EXPECT_EQ(s.err, nullptr);
    }
    EXPECT_EQ(reap(s.child), 0);
  }
}

TEST(UtSpawn, MergedWithoutAStdoutPipeStandardErrorIsTheNullDevice) {
  // No output can be read here, so the child looks at its own descriptor 2 and reports through its
  // exit status.
  std::vector<std::string> args = runnerchild::args("devnull", {"2"});
  std::vector<char *> argv = testsupport::argvOf(args);
  Started s;
  ASSERT_TRUE(ut_spawn(argv.data(), static_cast<int>(args.size()), &s.child, nullptr, nullptr, &s.err, false, true,
                       nullptr, false, false, nullptr, nullptr));
  EXPECT_EQ(s.err, nullptr);
  EXPECT_EQ(reap(s.child), 0);  // open, and the null device
}

TEST(UtSpawn, TheArgv0MarkerIsNotPartOfTheProgramsName) {
  std::vector<std::string> args = testsupport::childArgs("args", {"x"});
  args[0] = "@" + args[0];
  // Taken after the change above, because the pointers lead into the strings of args.
  std::vector<char *> argv = testsupport::argvOf(args);
  Started s;
  ASSERT_TRUE(ut_spawn(argv.data(), static_cast<int>(args.size()), &s.child, nullptr, &s.out, nullptr, false, false,
                       nullptr, false, true, nullptr, nullptr));
  // The child ends each argument with a NUL, so the expected string needs its length of 2 given.
  EXPECT_EQ(readToEnd(s.out), std::string("x\0", 2));
  EXPECT_EQ(reap(s.child), 0);
  // Without the marker the name with its first character names no program.
  Started t;
  EXPECT_FALSE(ut_spawn(argv.data(), static_cast<int>(args.size()), &t.child, nullptr, &t.out, nullptr, false, false,
                        nullptr, false, false, nullptr, nullptr));
  EXPECT_EQ(t.out, nullptr);
}

std::vector<std::string> environmentOfChild(const StringList *names, const StringList *values) {
  std::vector<std::string> args = runnerchild::args("environ");
  std::vector<char *> argv = testsupport::argvOf(args);
  Started s;
  EXPECT_TRUE(ut_spawn(argv.data(), static_cast<int>(args.size()), &s.child, nullptr, &s.out, nullptr, false, false,
                       nullptr, false, false, names, values));
  std::string all = readToEnd(s.out);
  EXPECT_EQ(reap(s.child), 0);
  std::vector<std::string> env;
  // Cuts the block at its NUL bytes. For "A=1\0B=2\0" the first piece runs from 0 to 3 and the
  // next starts at 4; text without a closing NUL is kept as the last piece.
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    env.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return env;
}

TEST(UtSpawn, AddedVariablesComeBeforeTheWholeInheritedEnvironment) {
  ASSERT_EQ(plat_setenv("QVR_SPAWN_INHERITED", "old"), 0);
  std::vector<std::string> inherited;
  for (char *const *e = plat_environment(); *e; ++e) inherited.emplace_back(*e);
  StringList names, values;
  names.append("QVR_SPAWN_ADDED");
  values.append("1");
  names.append("QVR_SPAWN_INHERITED");
  values.append("new");
  std::vector<std::string> expected{"QVR_SPAWN_ADDED=1", "QVR_SPAWN_INHERITED=new"};
  // The inherited "old" entry stays in the child's environment behind the added "new" one; nothing
  // is replaced or removed.
  expected.insert(expected.end(), inherited.begin(), inherited.end());
  EXPECT_EQ(environmentOfChild(&names, &values), expected);
  // Without additions (or with empty lists) the child inherits unchanged.
  EXPECT_EQ(environmentOfChild(nullptr, nullptr), inherited);
  StringList none;
  EXPECT_EQ(environmentOfChild(&none, &none), inherited);
  plat_unsetenv("QVR_SPAWN_INHERITED");
}

int g_pipes_left = 0;
// Takes the place of the pipe call until g_pipes_left is used up. It puts the default table back
// before calling plat_spawn_pipe, since that would otherwise lead back here without end, and then
// installs itself again for the next call.
int pipeThatRunsOut(int fds[2]) {
  if (g_pipes_left-- > 0) {
    plat_spawn_reset();
    int r = plat_spawn_pipe(fds);
    plat_spawn_table()->pipe = pipeThatRunsOut;
    return r;
  }
  errno = EMFILE;
  return -1;
}

TEST(UtSpawn, AFailedStartLeavesNoEndsAndNoDescriptorsBehind) {
  std::vector<std::string> good = testsupport::childArgs("exit", {"0"});
  std::vector<std::string> missing{"/nonexistent/program"};
  struct Case {
    std::vector<std::string> *args;
    int pipes;  // pipes that can be made; -1: all
  } cases[] = {{&missing, -1}, {&good, 0}, {&good, 1}, {&good, 2}};
  // Three pipes are needed, so 0, 1 and 2 available pipes fail at the first, second and third;
  // what was opened before must be closed again. The first case gets its pipes and fails at the
  // program.
  for (const Case &k : cases) {
    std::vector<char *> argv = testsupport::argvOf(*k.args);
    const int before = openDescriptors();
    if (k.pipes >= 0) {
      g_pipes_left = k.pipes;
      plat_spawn_table()->pipe = pipeThatRunsOut;
    }
    Started s;
    EXPECT_FALSE(ut_spawn(argv.data(), static_cast<int>(k.args->size()), &s.child, &s.in, &s.out, &s.err, false,
                          false, nullptr, false, false, nullptr, nullptr))
        << k.pipes;
    // Put back before the checks, so that the later cases and tests get real pipes.
    plat_spawn_reset();
    EXPECT_EQ(s.child, 0);
    EXPECT_EQ(s.in, nullptr);
    EXPECT_EQ(s.out, nullptr);
    EXPECT_EQ(s.err, nullptr);
    EXPECT_EQ(openDescriptors(), before) << k.pipes;
  }
}

TEST(UtSpawnCommandLine, StartsTheWordsOfTheText) {
  std::string text = testsupport::childBinary() + " --qvr-child=args 'a b' c\"d e\"";
  Started s;
  ASSERT_TRUE(ut_spawn_command_line(text.c_str(), &s.child, nullptr, &s.out, nullptr, false, false, nullptr, false));
  // 'a b' stays one word and c"d e" joins to cd e: 4 + 5 bytes with the NULs.
  EXPECT_EQ(readToEnd(s.out), std::string("a b\0cd e\0", 9));
  EXPECT_EQ(reap(s.child), 0);
  for (const char *none : {"", "   "}) {
    Started t;
    EXPECT_FALSE(ut_spawn_command_line(none, &t.child, nullptr, &t.out, nullptr, false, false, nullptr, false));
    EXPECT_EQ(t.out, nullptr);
  }
  Started u;
  EXPECT_FALSE(ut_spawn_command_line(nullptr, &u.child, nullptr, &u.out, nullptr, false, false, nullptr, false));
}

TEST(UtSpawnCommandLine, RunsInTheWorkingDirectoryGiven) {
  std::string text = testsupport::childBinary() + " --qvr-child=cwd";
  Started s;
  ASSERT_TRUE(ut_spawn_command_line(text.c_str(), &s.child, nullptr, &s.out, nullptr, false, false, "/", false));
  EXPECT_EQ(readToEnd(s.out), "/");
  EXPECT_EQ(reap(s.child), 0);
}

TEST(UtTerminateProcess, EndsARunningChildAndRefusesNoChild) {
  // On POSIX a signal sent to process 0 goes to the sender's whole group, which here would include
  // the test itself.
  EXPECT_FALSE(ut_terminate_process(0));
  std::vector<std::string> args = testsupport::childArgs("sleep", {"20000"});
  std::vector<char *> argv = testsupport::argvOf(args);
  Started s;
  ASSERT_TRUE(ut_spawn(argv.data(), static_cast<int>(args.size()), &s.child, nullptr, nullptr, nullptr, false, false,
                       nullptr, false, false, nullptr, nullptr));
  EXPECT_TRUE(ut_terminate_process(s.child));
  EXPECT_EQ(reap(s.child), 128 + 9);
}

}  // namespace

// ---- The runner: output, streams and waits -----------------------------------

namespace {

std::string dataOf(const char *p, int n) { return p ? std::string(p, static_cast<size_t>(n)) : "(null)"; }

// The collected bytes ("" while there is no storage).
std::string stdoutOf(const UTCommand &cmd) {
  int n = 0;
  const char *p = cmd.getStdoutData(&n);
  return p ? std::string(p, static_cast<size_t>(n)) : "";
}
std::string stderrOf(const UTCommand &cmd) {
  int n = 0;
  const char *p = cmd.getStderrData(&n);
  return p ? std::string(p, static_cast<size_t>(n)) : "";
}

TEST(UTCommandOutput, ErrorOutputIsKeptAndCopiedWithCrLfAsLf) {
  Child c("stderr", {"x\r\ny"});
  c.cmd.setCollectStdout(true);
  c.cmd.setCollectStderr(true);
  ASSERT_TRUE(c.cmd.execute());
  ASSERT_TRUE(c.cmd.wait(10000));
  int n = -1;
  const char *p = c.cmd.getStderrData(&n);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(stderrOf(c.cmd), "x\ny");
  int len = -1;
  char *copy = c.cmd.copyStderr(&len);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(len, 3);
  EXPECT_STREQ(copy, "x\ny");
  // The copy is a separate block that the caller releases with gen_free; the pointer from
  // getStderrData stays with the command.
  EXPECT_NE(copy, p);
  gen_free(copy);
  // Nothing came on standard output: there is no storage to copy.
  len = -1;
  EXPECT_EQ(c.cmd.copyStdout(&len), nullptr);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(c.cmd.copyStdout(nullptr), nullptr);
}

TEST(UTCommandOutput, CompactOutputDropsTheLinesAlreadyRead) {
  Child c("cat");
  c.cmd.setPipeStdin(true);
  c.cmd.setCollectStdout(true);
  ASSERT_TRUE(c.cmd.execute());
  ASSERT_TRUE(c.cmd.writeStdinString("one\ntwo\n"));
  c.cmd.closeStdin();
  ASSERT_TRUE(c.cmd.wait(10000));
  EXPECT_EQ(take(c.cmd.readStdoutLine(0)), "one");
  EXPECT_EQ(stdoutOf(c.cmd), "one\ntwo\n");  // read lines stay until compacted
  c.cmd.compactOutput();
  EXPECT_EQ(stdoutOf(c.cmd), "two\n");
  int len = 0;
  char *copy = c.cmd.copyStdout(&len);
  EXPECT_EQ(dataOf(copy, len), "two\n");
  gen_free(copy);
  // After compaction the reading position must point at the start of the remaining bytes, or "two"
  // would be skipped.
  EXPECT_EQ(take(c.cmd.readStdoutLine(0)), "two");
}

TEST(UTCommandOutput, BothStreamsAreReadAsLinesInOrder) {
  // Far more than a pipe holds on each stream, written turn by turn: neither
  // stream may starve or stall the other.
  const int lines = 20000;
  std::unique_ptr<Child> c(runnerChild("interleave", {std::to_string(lines)}));
  c->cmd.setCollectStdout(true);
  c->cmd.setCollectStderr(true);
  ASSERT_TRUE(c->cmd.execute());
  std::vector<std::string> out, err, wantOut, wantErr;
  for (int i = 1; i <= lines; ++i) {
    wantOut.push_back("out " + std::to_string(i));
    wantErr.push_back("err " + std::to_string(i));
  }
  while (char *line = c->cmd.readStdoutLine(-1)) out.push_back(take(line));
  // The unlimited wait above gave null only once the child had ended. Its error output was
  // collected meanwhile, so the next loop can read with a limit of 0.
  EXPECT_FALSE(c->cmd.isExecuting());
  while (char *line = c->cmd.readStderrLine(0)) err.push_back(take(line));
  EXPECT_EQ(out, wantOut);
  EXPECT_EQ(err, wantErr);
  EXPECT_EQ(c->cmd.getExitStatus(), 0);
}

// Waits until both of the command's output pipes hold bytes.
bool bothHaveInput(UTCommand &cmd) {
  // Up to 500 rounds of 10 ms, so about 5 seconds; plat_poll without descriptors merely sleeps.
  // Nothing is read here, so no cycle of the command is used up.
  for (int i = 0; i < 500; ++i) {
    if (cmd.stdoutHandle()->hasInputOrBroken() && cmd.stderrHandle()->hasInputOrBroken()) return true;
    plat_poll(nullptr, 0, 10);
  }
  return false;
}

TEST(UTCommandOutput, CyclesWaitingOnBothStreamsTakeTurnsAtLookingFirst) {
  // After `idle` empty cycles both reads are waited for; the next cycle
  // takes the stream its turn puts first: stdout on even cycles, stderr on
  // odd ones.
  struct Case {
    int idle;
    const char *out, *err;
  } cases[] = {{1, "X", ""}, {2, "", "X"}, {3, "X", ""}};
  for (const Case &k : cases) {
    std::unique_ptr<Child> c(runnerChild("both", {"300", "X"}));
    c->cmd.setCollectStdout(true);
    c->cmd.setCollectStderr(true);
    ASSERT_TRUE(c->cmd.execute());
    // These calls have to fit into the 300 ms the child waits before it writes; the next line
    // catches a run that was too slow.
    for (int i = 0; i < k.idle; ++i) ASSERT_TRUE(c->cmd.poll(0));
    ASSERT_EQ(stdoutOf(c->cmd) + stderrOf(c->cmd), "") << "the child wrote before the idle cycles were made";
    ASSERT_TRUE(bothHaveInput(c->cmd));
    // Counting cycles from one: after one idle cycle this is the second, even, so stdout is taken;
    // after two it is the third, odd, so stderr is. The other stream is left for the cycle after.
    ASSERT_TRUE(c->cmd.poll(0));
    EXPECT_EQ(stdoutOf(c->cmd), k.out) << k.idle;
    EXPECT_EQ(stderrOf(c->cmd), k.err) << k.idle;
    // The next cycle takes the other one.
    ASSERT_TRUE(c->cmd.poll(0));
    EXPECT_EQ(stdoutOf(c->cmd), "X");
    EXPECT_EQ(stderrOf(c->cmd), "X");
  }
}

TEST(UTCommandOutput, MergedErrorGoesIntoTheStdoutCollection) {
  struct Case {
    bool mergeLast;  // merge set after collect stderr (else before)
    const char *out, *err;
    bool stderrHandle;
  } cases[] = {{true, "m", "(null)", false}, {false, "", "m", true}};
  for (const Case &k : cases) {
    Child c("stderr", {"m"});
    c.cmd.setCollectStdout(true);
    // Collecting standard error and merging it exclude each other: the setter called last switches
    // the other off, and the table expects accordingly.
    if (k.mergeLast) {
      c.cmd.setCollectStderr(true);
      c.cmd.setMergeStderr(true);  // ends the collection of standard error
    } else {
      c.cmd.setMergeStderr(true);
      c.cmd.setCollectStderr(true);  // ends merging
    }
    ASSERT_TRUE(c.cmd.execute());
    EXPECT_NE(c.cmd.stdoutHandle(), nullptr);
    EXPECT_EQ(c.cmd.stderrHandle() != nullptr, k.stderrHandle);
    EXPECT_EQ(c.cmd.stdinHandle(), nullptr);
    ASSERT_TRUE(c.cmd.wait(10000));
    EXPECT_EQ(stdoutOf(c.cmd), k.out);
    char *err = c.cmd.copyStderr(nullptr);
    EXPECT_EQ(take(err), k.err);
  }
}

TEST(UTCommandOutput, MergedWithoutCollectingStdoutTheChildsErrorIsTheNullDevice) {
  std::unique_ptr<Child> c(runnerChild("devnull", {"2"}));
  c->cmd.setMergeStderr(true);
  ASSERT_TRUE(c->cmd.execute());
  EXPECT_EQ(c->cmd.stdoutHandle(), nullptr);
  EXPECT_EQ(c->cmd.stderrHandle(), nullptr);
  ASSERT_TRUE(c->cmd.wait(10000));
  EXPECT_EQ(c->cmd.getExitStatus(), 0);  // open, and the null device
}

TEST(UTCommandOutput, ACarriageReturnEndingOneReadJoinsTheLineFeedOfTheNext) {
  Child c("cat");
  c.cmd.setPipeStdin(true);
  c.cmd.setCollectStdout(true);
  ASSERT_TRUE(c.cmd.execute());
  EXPECT_NE(c.cmd.stdinHandle(), nullptr);
  ASSERT_TRUE(c.cmd.writeStdinString("a\r"));
  int n = 0;
  // The two bytes may arrive late or in separate reads, so the test polls until both are there,
  // for about 5 seconds at most.
  for (int i = 0; i < 500 && n < 2; ++i) {
    c.cmd.poll(10);
    c.cmd.getStdoutData(&n);
  }
  // The CR is kept as it stands, because the next read decides whether it belongs to a line
  // ending. Once the LF arrives the pair counts as one LF, so the line reads "a" without a CR.
  EXPECT_EQ(stdoutOf(c.cmd), "a\r");
  EXPECT_EQ(take(c.cmd.readStdoutLine(0)), "(null)");
  ASSERT_TRUE(c.cmd.writeStdinString("\nb\r\n"));
  EXPECT_EQ(take(c.cmd.readStdoutLine(5000)), "a");
  EXPECT_EQ(take(c.cmd.readStdoutLine(5000)), "b");
}

TEST(UTCommandOutput, StandardInputGetsTheBytesUnchanged) {
  std::unique_ptr<Child> c(runnerChild("hex"));
  c->cmd.setPipeStdin(true);
  c->cmd.setCollectStdout(true);
  ASSERT_TRUE(c->cmd.execute());
  ASSERT_TRUE(c->cmd.writeStdinString("x\ny\r\n"));
  c->cmd.closeStdin();
  ASSERT_TRUE(c->cmd.wait(10000));
  // In hex, x is 78, LF 0a, y 79 and CR 0d: five bytes in and the same five out.
  EXPECT_EQ(stdoutOf(c->cmd), "780a790d0a");  // no CR put before the LF
}

TEST(UTCommandOutput, WritingToAChildThatHasEndedFails) {
  Child c("exit", {"0"});
  c.cmd.setPipeStdin(true);
  ASSERT_TRUE(c.cmd.execute());
  ASSERT_TRUE(c.cmd.wait(10000));
  std::string block(1 << 20, 'z');
  // With the reader gone, the write has to come back as false, not end the test through SIGPIPE;
  // the failed write also closes the handle.
  EXPECT_FALSE(c.cmd.writeStdin(block.data(), static_cast<int>(block.size())));
  EXPECT_FALSE(c.cmd.stdinHandle()->isOpen());
  UTCommand none("x");
  EXPECT_FALSE(none.writeStdinString("y"));
}

TEST(UTCommandWait, AChildThatClosesItsOutputRunsUntilItExits) {
  std::unique_ptr<Child> c(runnerChild("closeout", {"600"}));
  c->cmd.setCollectStdout(true);
  ASSERT_TRUE(c->cmd.execute());
  // The end of the output is not taken as the end of the child: the limit of 300 ms passes while
  // the process still runs toward its 600 ms.
  EXPECT_FALSE(c->cmd.wait(300));
  EXPECT_TRUE(c->cmd.isExecuting());
  EXPECT_FALSE(c->cmd.stdoutHandle()->isOpen());  // its output has ended
  ASSERT_TRUE(c->cmd.wait(10000));
  EXPECT_EQ(c->cmd.getExitStatus(), 0);
}

TEST(UTCommandWait, AGrandchildHoldingTheOutputKeepsTheCommandGoingUntilThePipesAreLetGo) {
  std::unique_ptr<Child> c(runnerChild("holdout", {"5000"}));
  c->cmd.setCollectStdout(true);
  ASSERT_TRUE(c->cmd.execute());
  EXPECT_EQ(take(c->cmd.readStdoutLine(5000)), "child");
  EXPECT_FALSE(c->cmd.wait(300));  // the child has exited; its pipe has not ended
  EXPECT_TRUE(c->cmd.isExecuting());
  EXPECT_FALSE(c->cmd.kill());  // nothing left to end: the child is gone
  // From here the child's own exit is enough to finish the command; the grandchild may go on
  // holding the pipe.
  c->cmd.stopWatchingPipes();
  ASSERT_TRUE(c->cmd.wait(5000));
  EXPECT_EQ(c->cmd.getExitStatus(), 0);
}

TEST(UTCommandWait, ZeroLimitsNeverBlock) {
  Child c("sleep", {"20000"});
  c.cmd.setCollectStdout(true);
  ASSERT_TRUE(c.cmd.execute());
  int64_t t0 = ut_tick_ms();
  EXPECT_FALSE(c.cmd.wait(0));
  EXPECT_EQ(take(c.cmd.readStdoutLine(0)), "(null)");
  EXPECT_LT(ut_tick_ms() - t0, 500);
  t0 = ut_tick_ms();
  EXPECT_EQ(take(c.cmd.readStdoutLine(300)), "(null)");
  int64_t waited = ut_tick_ms() - t0;
  EXPECT_GE(waited, 300);
  EXPECT_LT(waited, 3000);
  EXPECT_TRUE(c.cmd.isExecuting());
}

TEST(UTCommandWait, AnExitCodeThatCannotBeReadIsReportedAsZeroWithAWarning) {
  Child c("exit", {"5"});
  ASSERT_TRUE(c.cmd.execute());
  int32_t pid = c.cmd.getChildPid(true);
  // Reaped behind the command's back: its code cannot be read any more.
  int code = -1;
  // An exit status can be collected once. Taking it here leaves the command none, so wait still
  // sees the end but the getters answer 0.
  ASSERT_EQ(plat_spawn_wait(&pid, 1, 0, 10000, &code), 0);
  EXPECT_EQ(code, 5);
  ASSERT_TRUE(c.cmd.wait(10000));
  testsupport::MessageCapture capture;
  EXPECT_EQ(c.cmd.getExitStatus(), 0);
  EXPECT_EQ(c.cmd.getRawExitStatus(), 0);
  EXPECT_EQ(capture.texts(4),
            (std::vector<std::string>{"Unable to get exit status of program", "Unable to get exit status of program"}));
}

int failingPoll(plat_pollfd *, uint32_t, int) {
  errno = EIO;
  return -1;
}

TEST(UTCommandWait, AFailedWaitEndsAllWatching) {
  Child c("sleep", {"20000"});
  c.cmd.setCollectStdout(true);
  ASSERT_TRUE(c.cmd.execute());
  // Kept before the failure, since getChildPid(false) answers -1 afterwards although the process
  // lives on.
  int32_t pid = c.cmd.getChildPid(true);
  plat_poll_table()->poll = failingPoll;
  // The failing poll still answers true for this cycle, while the command drops the child and its
  // pipes; the next poll answers false because nothing is watched any more.
  EXPECT_TRUE(c.cmd.poll(100));
  plat_poll_reset();
  EXPECT_FALSE(c.cmd.isExecuting());
  EXPECT_EQ(c.cmd.getChildPid(false), -1);
  EXPECT_FALSE(c.cmd.poll(0));
  testsupport::MessageCapture capture;
  EXPECT_EQ(c.cmd.getExitStatus(), 0);
  EXPECT_TRUE(capture.has(4, "Unable to get exit status of program"));
  // The child itself was not touched.
  EXPECT_EQ(plat_spawn_wait(&pid, 1, 0, 0, nullptr), -2);
  EXPECT_EQ(plat_spawn_kill(pid), 0);
  EXPECT_EQ(plat_spawn_wait(&pid, 1, 0, 10000, nullptr), 0);
}

TEST(UTCommandRun, StartsOnceAtATimeAndAgainAfterTheChildFinished) {
  Child c("args", {"r"});
  c.cmd.setCollectStdout(true);
  ASSERT_TRUE(c.cmd.execute());
  EXPECT_FALSE(c.cmd.execute());  // still running (not yet seen to end)
  ASSERT_TRUE(c.cmd.wait(10000));
  ASSERT_TRUE(c.cmd.execute());
  ASSERT_TRUE(c.cmd.wait(10000));
  // The second run's output follows the first's.
  EXPECT_EQ(stdoutOf(c.cmd), std::string("r\0r\0", 4));
  EXPECT_EQ(c.cmd.getExitStatus(), 0);
}

int g_quoting_at_start = -1;
// Notes the quoting setting in force at the moment of the start. As in pipeThatRunsOut, the table
// is reset before the real start is called and the hook put back afterwards.
int32_t startRecordingQuoting(const plat_spawn_request *request) {
  g_quoting_at_start = ut_get_ampersand_quoting();
  plat_spawn_reset();
  int32_t pid = plat_spawn_start(request);
  plat_spawn_table()->start = startRecordingQuoting;
  return pid;
}

TEST(UTCommandRun, AmpersandQuotingFollowsTheCommandForItsStartOnly) {
  struct Case {
    int before;
    bool noQuoting;
    int atStart;
  } cases[] = {{1, true, 0}, {0, false, 1}, {1, false, 1}};
  // With quoting on and switched off for the command, the start sees 0 and 1 is back afterwards;
  // with it off beforehand, the start sees 1 and 0 is back. The command's choice wins in both
  // cases, and just for the start.
  for (const Case &k : cases) {
    ut_set_ampersand_quoting(k.before);
    Child c("exit", {"0"});
    if (k.noQuoting) c.cmd.setNoAmpersandQuoting();
    g_quoting_at_start = -1;
    plat_spawn_table()->start = startRecordingQuoting;
    EXPECT_TRUE(c.cmd.execute());
    plat_spawn_reset();
    EXPECT_EQ(g_quoting_at_start, k.atStart);
    EXPECT_EQ(ut_get_ampersand_quoting(), k.before);
    EXPECT_TRUE(c.cmd.wait(10000));
  }
  // The setting is shared by the whole process, so it is left switched on for later tests.
  ut_set_ampersand_quoting(1);
}

TEST(UTCommandRun, SettersAnswerTheValueTheyStore) {
  UTCommand cmd("x");
  EXPECT_FALSE(cmd.setKillOnDestroy(false));
  EXPECT_TRUE(cmd.setWaitOnDestroy(true));
  EXPECT_FALSE(cmd.setWaitOnDestroy(false));
  EXPECT_TRUE(cmd.setArgv0Marker(true));
  EXPECT_TRUE(cmd.setPipeStdin(true));
  EXPECT_TRUE(cmd.setCollectStdout(true));
  EXPECT_TRUE(cmd.setCollectStderr(true));
  EXPECT_TRUE(cmd.setMergeStderr(true));
  EXPECT_TRUE(cmd.setWantExitStatus(true));
  EXPECT_TRUE(cmd.setSpawnOption1(true));
  EXPECT_FALSE(cmd.setSpawnOption2(false));
  // This setter answers the command, not a bool, which allows the chained call in the library path
  // test.
  EXPECT_EQ(&cmd.setAddProgramDirToLibraryPath(), &cmd);
  EXPECT_FALSE(cmd.setCollectStdout(false));
  EXPECT_FALSE(cmd.isExecuting());
}

TEST(UTCommandRun, TheProgramsDirectoryJoinsTheChildsLibraryPath) {
  const std::filesystem::path binary = testsupport::childBinary();
  const std::string dir = binary.parent_path().string();
  const char *oldPath = gen_getenv_or_null("PATH");
  const std::string savedPath = oldPath ? oldPath : "";
  struct Case {
    const char *libraryPath;  // null: unset
    bool byName;              // the program named without its directory, found through PATH
    bool marker;              // argv[0] carries a leading marker character
    std::string expected;
  } cases[] = {{"a", false, false, "a:" + dir},
               {nullptr, false, false, dir},
               {"", false, false, dir},
               {"b", true, false, "b:" + dir},
               {nullptr, false, true, dir},
               {nullptr, true, true, dir}};
  // An unset and an empty library path both give the directory alone. A separator in front would
  // add an empty entry, which the dynamic loader reads as the current directory.
  for (const Case &k : cases) {
    if (k.libraryPath) {
      ASSERT_EQ(plat_setenv("LD_LIBRARY_PATH", k.libraryPath), 0);
    } else {
      plat_unsetenv("LD_LIBRARY_PATH");
    }
    if (k.byName) {
      // The directory goes in front of the old PATH so that the bare file name is found there;
      // PATH is put back at the end of the round.
      ASSERT_EQ(plat_setenv("PATH", (dir + ":" + savedPath).c_str()), 0);
    }
    std::vector<std::string> args = testsupport::childArgs("env", {"LD_LIBRARY_PATH"});
    // The name is shortened first and the marker put in front of the result, so the last case
    // starts "@" plus the bare name.
    if (k.byName) args[0] = binary.filename().string();
    if (k.marker) args[0] = "@" + args[0];
    Child c(args);
    c.cmd.setAddProgramDirToLibraryPath().setCollectStdout(true);
    c.cmd.setArgv0Marker(k.marker);
    ASSERT_TRUE(c.cmd.execute()) << k.expected;
    EXPECT_EQ(take(c.cmd.readStdoutRest(5000)), k.expected);
    // The rest may have come with the child's end.
    c.cmd.wait(10000);
    EXPECT_FALSE(c.cmd.isExecuting());
    if (k.byName) plat_setenv("PATH", savedPath.c_str());
  }
  plat_unsetenv("LD_LIBRARY_PATH");
}

}  // namespace

// ---- Assertions --------------------------------------------------------------

namespace {

// Makes the misuse and would end with 0 if no assertion stopped it, or with 9 if the child did not
// start. Neither equals the 1 the test expects, so such a run fails.
void exitStatusWhileRunning(bool raw) {
  Child c("sleep", {"2000"});
  if (!c.cmd.execute()) _exit(9);
  if (raw) (void)c.cmd.getRawExitStatus();
  else (void)c.cmd.getExitStatus();
  _exit(0);
}

TEST(UTCommandDeathTest, MisuseEndsTheProcessWithTheSystemsAssertion) {
  struct Case {
    void (*misuse)();
    const char *report;
  } cases[] = {
      {[] { exitStatusWhileRunning(false); }, "Assertion \\(!_is_executing\\) failed in 'ut_system' on line 3016"},
      {[] { exitStatusWhileRunning(true); }, "Assertion \\(!_is_executing\\) failed in 'ut_system' on line 3051"},
      {[] {
         UTCommand cmd("x");
         (void)cmd.getStdoutData(nullptr);
       },
       "Assertion \\(_collect_stdout\\) failed in 'ut_system' on line 3076"},
      {[] {
         UTCommand cmd("x");
         (void)cmd.getStderrData(nullptr);
       },
       "Assertion \\(_collect_stderr\\) failed in 'ut_system' on line 3090"},
      {[] { UTCommand cmd(nullptr, 0); }, "Assertion \\(argv != NULL\\) failed in 'ut_system' on line 2294"},
  };
  // EXPECT_EXIT runs the misuse in a process of its own, so the exit does not end the test
  // program. The reports are regular expressions, hence the escaped parentheses.
  for (const Case &k : cases) EXPECT_EXIT(k.misuse(), ::testing::ExitedWithCode(1), k.report) << k.report;
}

}  // namespace
