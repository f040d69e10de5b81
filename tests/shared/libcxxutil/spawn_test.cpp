// The spawn functions: command-line text, quote conversion, argument
// vectors and shell-style lines started without a shell, working
// directories, environment blocks, waits, output files.
#define QVR_SPAWN_CHILD_HERE
#include "shared/libcxxutil/ut_spawn.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/io.h"
#include "platform/spawn.h"
#include "shared/indgen.h"
#include "support/fault_injection.h"
#include "support/spawn_child.h"
#include "support/test_support.h"

namespace {

using testsupport::argvOf;
using testsupport::childArgs;
using testsupport::childBinary;

// Takes over a string from the functions under test: copies it, then gives the block to gen_free.
// A null pointer becomes the text "(null)", so an unexpected null shows up as a readable mismatch
// instead of being passed to std::string, which may not be built from null.
std::string take(char *s) {
  std::string r = s ? s : "(null)";
  gen_free(s);
  return r;
}

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What capture brings back. The defaults describe a start that never happened: ok is 0 and code is
// -1, so a failed pipe or start cannot be mistaken for a child that ended with 0.
struct Started {
  int ok = 0;
  int32_t child = -1;
  std::string out;
  int code = -1;
};

// Runs start(stdout handle, &child), reads the child's standard output to
// its end and waits for it.
template <typename F>
Started capture(F start) {
  Started s;
  int fds[2];
  if (plat_spawn_pipe(fds) != 0) return s;
  s.ok = start(static_cast<int64_t>(fds[1]), &s.child);
  // The parent has to drop its own copy of the write end before it reads. While any write end is
  // open the pipe does not report its end, and the read loop below would hang after the child had
  // finished.
  plat_close(fds[1]);
  if (s.ok) {
    char buf[4096];
    long n;
    while ((n = plat_read(fds[0], buf, sizeof buf)) > 0) s.out.append(buf, static_cast<size_t>(n));
    // The wait comes after the output has been drained. A child that writes more than the pipe
    // holds would block until someone reads, so waiting first could run into the time limit.
    EXPECT_EQ(ut_wait_any(&s.code, 0, 10000, &s.child, 1), s.child);
  }
  plat_close(fds[0]);
  return s;
}

// Puts a NUL after each string, the last one included, so that empty strings stay visible: {"a",
// ""} becomes a, NUL, NUL. This is the form in which the child's "args" mode is expected to print
// its arguments.
std::string nulJoined(const std::vector<std::string> &v) {
  std::string r;
  for (const std::string &s : v) r += s + '\0';
  return r;
}

// The ampersand and console settings outlive a single test, so TearDown puts back 1 and 0. The
// test of the setters relies on this, since it expects to find exactly these values at its start.
class UtSpawnTest : public ::testing::Test {
 protected:
  void TearDown() override {
    plat_spawn_reset();
    ut_set_ampersand_quoting(1);
    ut_set_hide_console(0);
  }
};

TEST_F(UtSpawnTest, CommandLineTextQuotesAsTheSystemWritesIt) {
  struct Case {
    std::vector<std::string> argv;
    bool ampersand;
    const char *text;
  };
  const Case cases[] = {
      {{"p", "a b"}, true, "\"p\" \"a b\""},
      {{"p", "a\"b"}, true, "\"p\" \"a\\\"b\""},
      {{"p", "a b\\"}, true, "\"p\" \"a b\\\\\""},
      {{"p", "a b\\\\"}, true, "\"p\" \"a b\\\\\""},
      {{"p", "x\\"}, true, "\"p\" x\\"},
      {{"p", "\t\t"}, true, "\"p\" \t\t"},
      {{"p", "x&y"}, true, "\"p\" \"x&y\""},
      {{"p", "x&y"}, false, "\"p\" x&y"},
      {{"p", "a", "", "b"}, true, "\"p\" a  b"},
      {{"p"}, true, "\"p\""},
  };
  for (const Case &c : cases) {
    ut_set_ampersand_quoting(c.ampersand ? 1 : 0);
    std::vector<char *> argv = argvOf(c.argv);
    EXPECT_EQ(take(ut_quote_command_line(argv.data())), c.text) << c.argv.back();
  }
  EXPECT_EQ(ut_quote_command_line(nullptr), nullptr);
}

TEST_F(UtSpawnTest, AmpersandSettingReturnsThePreviousValue) {
  EXPECT_EQ(ut_get_ampersand_quoting(), 1);
  // Each setter answers the value it replaces. The second call therefore proves the first one took
  // effect: it answers 0, and leaves the setting at 1 again.
  EXPECT_EQ(ut_set_ampersand_quoting(0), 1);
  EXPECT_EQ(ut_set_ampersand_quoting(1), 0);
  EXPECT_EQ(ut_get_hide_console(), 0);
  EXPECT_EQ(ut_set_hide_console(1), 0);
  EXPECT_EQ(ut_get_hide_console(), 1);
}

TEST_F(UtSpawnTest, SingleQuotedRunsBecomeDoubleQuoted) {
  struct Case {
    const char *in, *out;
  };
  // Double quotes inside a converted run gain a backslash, since the run's new delimiters would
  // otherwise end early. A single quote within double quotes, or one behind a backslash, opens no
  // run and stays as it is.
  const Case cases[] = {
      {"'a b' c", "\"a b\" c"},
      {"'say \"hi\"'", "\"say \\\"hi\\\"\""},
      {"\"it's\"", "\"it's\""},
      {"\\'x \\\"y", "\\'x \\\"y"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const Case &c : cases) {
    char *converted = ut_convert_quotes(c.in);
    // take() hands the result to gen_free, so the conversion must return a block of its own even
    // when nothing changes, as for "plain" and the empty string.
    EXPECT_EQ(take(converted), c.out) << c.in;
  }
  EXPECT_EQ(ut_convert_quotes(nullptr), nullptr);
  EXPECT_EQ(ut_count_double_quotes("a\"b\"\"c"), 3);
  EXPECT_EQ(ut_count_double_quotes("none"), 0);
  EXPECT_EQ(ut_count_double_quotes(nullptr), 0);
}

TEST_F(UtSpawnTest, ArgumentVectorsArriveUnchanged) {
  // Each value would be damaged by careless joining or splitting: blanks, a trailing backslash, a
  // quote, shell separators. The empty string matters most, because the text from
  // ut_quote_command_line shows it as a mere gap, from which it could not be recovered.
  const std::vector<std::string> args = {"a b", "a b\\", "a\"b", "back\\\\slash", "x;y", "x&y", "", "\ttab"};
  std::vector<std::string> full = childArgs("args", args);
  std::vector<char *> argv = argvOf(full);
  Started s = capture([&](int64_t out, int32_t *child) {
    return ut_spawnv(nullptr, argv.data(), nullptr, child, UT_INVALID_HANDLE, out, UT_INVALID_HANDLE, 0, nullptr);
  });
  ASSERT_EQ(s.ok, 1);
  EXPECT_GT(s.child, 0);
  EXPECT_EQ(s.out, nulJoined(args));
  EXPECT_EQ(s.code, 0);
}

TEST_F(UtSpawnTest, EnvironmentBlockAndDirectoryAreTheChildsAlone) {
  testsupport::TempDir tmp;
  const std::string dir = tmp.mkdirs("child dir");
  const std::string before = std::filesystem::current_path().string();
  // Each entry ends with a NUL and an empty entry ends the block. The written \0 at the end closes
  // the second entry; the terminator that the compiler adds to the literal supplies the empty one.
  static const char kBlock[] = "QVR_A=1\0QVR_SPAWN_VALUE=two words\0";
  std::vector<std::string> env_args = childArgs("env", {"QVR_SPAWN_VALUE"});
  std::vector<char *> env_argv = argvOf(env_args);
  Started env = capture([&](int64_t out, int32_t *child) {
    return ut_spawnv(nullptr, env_argv.data(), dir.c_str(), child, UT_INVALID_HANDLE, out, UT_INVALID_HANDLE, 0,
                     kBlock);
  });
  EXPECT_EQ(env.out, "two words");
  // The variable reached the child through the block alone: the parent's own environment must
  // still lack it.
  EXPECT_EQ(gen_getenv_or_null("QVR_SPAWN_VALUE"), nullptr);
  std::vector<std::string> cwd_args = childArgs("cwd");
  std::vector<char *> cwd_argv = argvOf(cwd_args);
  Started cwd = capture([&](int64_t out, int32_t *child) {
    return ut_spawnv_in(nullptr, cwd_argv.data(), dir.c_str(), child, UT_INVALID_HANDLE, out, UT_INVALID_HANDLE,
                        UT_DETACHED_PROCESS);
  });
  // The child reports its directory with symbolic links resolved, so the expected path is made
  // canonical too. Otherwise the comparison could fail where the temporary directory is reached
  // through a link.
  EXPECT_EQ(cwd.out, std::filesystem::canonical(dir).string());
  EXPECT_EQ(std::filesystem::current_path().string(), before);
}

TEST_F(UtSpawnTest, ExitCodesComeBackAndSignalsAsOneHundredTwentyEightPlus) {
  struct Case {
    const char *mode, *arg;
    int code;
  };
  // An ordinary exit code comes back unchanged, while a child killed by a signal gives 128 plus
  // its number: 128 + 9 = 137 and 128 + 6 = 134.
  const Case cases[] = {{"exit", "0", 0}, {"exit", "42", 42}, {"signal", "9", 137}, {"signal", "6", 134}};
  for (const Case &c : cases) {
    std::vector<std::string> full = childArgs(c.mode, {c.arg});
    std::vector<char *> argv = argvOf(full);
    int32_t child = 0;
    ASSERT_EQ(ut_spawnv_here(argv[0], argv.data(), &child, UT_INVALID_HANDLE, UT_INVALID_HANDLE, UT_INVALID_HANDLE,
                             0),
              1);
    int code = -1;
    EXPECT_EQ(ut_wait_any(&code, 0, 10000, &child, 1), child);
    EXPECT_EQ(code, c.code) << c.mode << " " << c.arg;
  }
}

TEST_F(UtSpawnTest, AMissingProgramIsAClearFailure) {
  // Starting from -1 shows that the failing call itself writes 0 to the child; errno is cleared
  // for the same reason, so that ENOENT must come from this call.
  int32_t child = -1;
  errno = 0;
  EXPECT_EQ(ut_spawn_program("/nonexistent/qvr-program", &child, UT_INVALID_HANDLE, UT_INVALID_HANDLE,
                             UT_INVALID_HANDLE, 0),
            0);
  EXPECT_EQ(child, 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(ut_spawn_shell_line("qvr-no-such-program-anywhere -x", &child, UT_INVALID_HANDLE, UT_INVALID_HANDLE,
                                UT_INVALID_HANDLE, 0),
            0);
  EXPECT_EQ(child, 0);
  // A program that cannot be started gives -1, which keeps it apart from the exit codes of
  // children that did run.
  EXPECT_EQ(ut_run_to_file("/nonexistent/qvr-program", nullptr), -1);
  EXPECT_EQ(ut_create_process(nullptr, "", nullptr, &child, -1, -1, -1, 0, nullptr), 0);
}

TEST_F(UtSpawnTest, ADirectoryHoldingASemicolonIsEnteredAndStartsNothingElse) {
  testsupport::TempDir tmp;
  const std::string dir = tmp.mkdirs("a;b");
  const std::string out = tmp.file("out.txt");
  // Cut at the first ';' the directory would be <tmp>/a and the command
  // would begin with b".
  const std::string line = "cd \"" + dir + "\" ; " + childBinary() + " --qvr-child=cwd";
  // The result 0 is the exit code of the child itself, and the file holds the directory it was
  // started in, so the two checks together cover both halves of the line.
  EXPECT_EQ(ut_run_to_file(line.c_str(), out.c_str()), 0);
  EXPECT_EQ(readFile(out), std::filesystem::canonical(dir).string());
  // Single-quoted, the same.
  const std::string single = "cd '" + dir + "';" + childBinary() + " --qvr-child=cwd";
  EXPECT_EQ(ut_run_to_file(single.c_str(), out.c_str()), 0);
  EXPECT_EQ(readFile(out), std::filesystem::canonical(dir).string());
}

TEST_F(UtSpawnTest, ShellLinesSplitIntoTheArgumentsTheyQuote) {
  testsupport::TempDir tmp;
  const std::string out = tmp.file("out.txt");
  struct Case {
    std::string line;
    std::vector<std::string> args;
  };
  const std::string bin = childBinary();
  // Quotes of either kind group words and are removed, while quotes of the other kind inside them
  // are kept. The semicolon in 'x;y' is part of an argument and separates nothing.
  const Case cases[] = {
      {"  '" + bin + "' --qvr-child=args 'a b' \"c d\" 'x;y' plain", {"a b", "c d", "x;y", "plain"}},
      // Text glued to a quoted program's closing quote is dropped.
      {"\"" + bin + "\"glued --qvr-child=args z", {"z"}},
      {bin + " --qvr-child=args 'say \"hi\"'", {"say \"hi\""}},
      // After "cd dir ;" the command is taken as written.
      {"cd " + tmp.path() + " ; " + bin + " --qvr-child=args \"q r\"", {"q r"}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ut_run_to_file(c.line.c_str(), out.c_str()), 0) << c.line;
    EXPECT_EQ(readFile(out), nulJoined(c.args)) << c.line;
  }
}

TEST_F(UtSpawnTest, MalformedShellLinesStartNothing) {
  // In order: no text, blanks, a cd without a command, a cd whose command is blank, a program
  // whose quote never closes, and a null line. The child is reset to -1 for each, so the 0
  // afterwards was written by that very call.
  const char *lines[] = {"", "   \t", "cd somewhere", "cd somewhere ;   ", "\"unclosed program", nullptr};
  for (const char *line : lines) {
    int32_t child = -1;
    EXPECT_EQ(ut_spawn_shell_line(line, &child, UT_INVALID_HANDLE, UT_INVALID_HANDLE, UT_INVALID_HANDLE, 0), 0)
        << (line ? line : "(null)");
    EXPECT_EQ(child, 0);
  }
}

TEST_F(UtSpawnTest, RunToFileTruncatesAnExistingLongerFile) {
  testsupport::TempDir tmp;
  const std::string out = tmp.write("out.txt", "an old and much longer content than the new one");
  const std::string line = childBinary() + " --qvr-child=env QVR_SPAWN_UNSET_VARIABLE";
  EXPECT_EQ(ut_run_to_file(line.c_str(), out.c_str()), 0);
  // The new text is shorter than the old, so without truncation the tail of the old content would
  // still follow "(unset)".
  EXPECT_EQ(readFile(out), "(unset)");
  const std::string failing = childBinary() + " --qvr-child=exit 5";
  EXPECT_EQ(ut_run_to_file(failing.c_str(), out.c_str()), 5);
  // The same command ended with 5 a moment ago. Here the output file cannot be created, and the
  // answer is -1 instead of the child's code.
  EXPECT_EQ(ut_run_to_file(failing.c_str(), "/nonexistent/dir/out.txt"), -1);
}

TEST_F(UtSpawnTest, CommandLinesAreSplitNotGivenToAShell) {
  // A shell would make a pipe of the bar and run a command for $(z). Splitting alone leaves both
  // as plain text and merely strips the quotes from "a;b".
  const std::string line = "\"" + childBinary() + "\" --qvr-child=args \"a;b\" x|y $(z)";
  Started s = capture([&](int64_t out, int32_t *child) {
    return ut_create_process(nullptr, line.c_str(), nullptr, child, UT_INVALID_HANDLE, out, UT_INVALID_HANDLE, 0,
                             nullptr);
  });
  ASSERT_EQ(s.ok, 1);
  EXPECT_EQ(s.out, nulJoined({"a;b", "x|y", "$(z)"}));
}

TEST_F(UtSpawnTest, BatchFilesRunThroughTheNamedInterpreter) {
  // The test child stands in for the command interpreter. No x.bat is ever created: the output can
  // come only from the program COMSPEC names, which received the batch file's remaining arguments.
  testsupport::ScopedEnv comspec("COMSPEC", childBinary());
  std::vector<std::string> full = {"x.bat", "--qvr-child=args", "one"};
  std::vector<char *> argv = argvOf(full);
  Started s = capture([&](int64_t out, int32_t *child) {
    return ut_spawnv("x.bat", argv.data(), nullptr, child, UT_INVALID_HANDLE, out, UT_INVALID_HANDLE, 0, nullptr);
  });
  ASSERT_EQ(s.ok, 1);
  EXPECT_EQ(s.out, nulJoined({"one"}));
}

TEST_F(UtSpawnTest, WaitAnyReportsTheChildThatEndedOrTheTimeOut) {
  std::vector<std::string> slow = childArgs("sleep", {"20000"});
  std::vector<std::string> quick = childArgs("exit", {"9"});
  std::vector<char *> slow_argv = argvOf(slow), quick_argv = argvOf(quick);
  int32_t children[2] = {0, 0};
  ASSERT_EQ(ut_spawnv_here(nullptr, slow_argv.data(), &children[0], -1, -1, -1, UT_DETACHED_PROCESS), 1);
  ASSERT_EQ(ut_spawnv_here(nullptr, quick_argv.data(), &children[1], -1, -1, -1, 0), 1);
  int code = -1;
  // The first child sleeps far beyond the limit, so the answer must be the second one, although it
  // stands later in the array.
  EXPECT_EQ(ut_wait_any(&code, 0, 10000, children, 2), children[1]);
  EXPECT_EQ(code, 9);
  // Only the sleeper is watched now, for a much shorter time than it sleeps, and 0 reports that
  // the time ran out. It must then be terminated before the next wait, or that wait would time out
  // as well.
  EXPECT_EQ(ut_wait_any(&code, 1, 30, children, 1), 0);
  EXPECT_EQ(ut_terminate_process(children[0]), 1);
  EXPECT_EQ(ut_wait_any(nullptr, 1, 10000, children, 1), children[0]);
  // With nothing to wait for the answer is -1, not the 0 of a time-out: first for an empty list,
  // then for a child the previous wait has already collected.
  EXPECT_EQ(ut_wait_any(&code, 0, 0, children, 0), -1);
  EXPECT_EQ(ut_wait_any(&code, 0, 0, children, 1), -1);
  // Process 0 is refused. To a POSIX kill it would mean the caller's whole process group.
  EXPECT_EQ(ut_terminate_process(0), 0);
}

TEST_F(UtSpawnTest, AFailedPlatformStartIsReported) {
  testsupport::FaultSite site;
  testsupport::ScopedTableFault<plat_spawn_table, &plat_spawn_ops::start> start(site, EAGAIN);
  site.failNth(1, true);
  std::vector<std::string> full = childArgs("exit", {"0"});
  std::vector<char *> argv = argvOf(full);
  int32_t child = -1;
  EXPECT_EQ(ut_spawnv(nullptr, argv.data(), nullptr, &child, -1, -1, -1, 0, nullptr), 0);
  EXPECT_EQ(child, 0);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(ut_run_to_file((full[0] + " " + full[1] + " 0").c_str(), nullptr), -1);
  // Both calls must have got as far as the platform's start. The -1 above does not show this
  // alone, since a line refused earlier could give it too.
  EXPECT_EQ(site.failures(), 2);
}

}  // namespace
