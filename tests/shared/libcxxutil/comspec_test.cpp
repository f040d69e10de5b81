// Command lines for the command interpreter: the length limit, the "/c"
// command and command files.
#include "shared/libcxxutil/ut_comspec.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "shared/gen_string.h"
#include "shared/gen_temp.h"
#include "support/c_strings.h"
#include "support/test_support.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::take;

TEST(UtCommandLineTooLong, LimitIsThirtyTwoThousandCharacters) {
  EXPECT_FALSE(ut_command_line_too_long(nullptr));
  EXPECT_FALSE(ut_command_line_too_long(""));
  EXPECT_FALSE(ut_command_line_too_long(std::string(31999, 'x').c_str()));
  EXPECT_TRUE(ut_command_line_too_long(std::string(32000, 'x').c_str()));
  EXPECT_TRUE(ut_command_line_too_long(std::string(40000, 'x').c_str()));
}

TEST(UtComspecCommand, SlashesOfTheProgramOnlyAndSingleQuoted) {
  ScopedEnv comspec("COMSPEC", "CMD");
  struct Case {
    const char *command;
    const char *expected;
  } cases[] = {
      // The slash after the first blank stays; the single quoting doubles
      // the backslashes.
      {"C:/a/b.cmd x/y", "CMD /c 'C:\\\\a\\\\b.cmd x/y'"},
      {"tool", "CMD /c 'tool'"},
      {"it's", "CMD /c 'it\\'s'"},
      // A command holding a double quote is not quoted again.
      {"\"C:/p q/x.exe\" a/b", "CMD /c \"C:\\p q/x.exe\" a/b"},
      {"a/b\tc/d", "CMD /c 'a\\\\b\tc/d'"},
  };
  for (const Case &c : cases) EXPECT_EQ(take(ut_comspec_command(c.command)), c.expected) << c.command;
  EXPECT_EQ(ut_comspec_command(nullptr), nullptr);
}

TEST(UtComspecCommand, InterpreterFromComspecThenSystemRootThenWindir) {
  struct Case {
    std::optional<std::string> comspec, systemroot, windir;
    const char *expected;
  } cases[] = {
      {"X:\\cmd.exe", "S:", "W:", "X:\\cmd.exe /c 'p'"},
      {std::nullopt, "S:\\win", "W:", "S:\\win\\system32\\cmd.exe /c 'p'"},
      {std::nullopt, std::nullopt, "W:\\w", "W:\\w\\system32\\cmd.exe /c 'p'"},
      {std::nullopt, std::nullopt, std::nullopt, "C:\\windows\\system32\\cmd.exe /c 'p'"},
  };
  for (const Case &c : cases) {
    ScopedEnv a("COMSPEC", c.comspec), b("SYSTEMROOT", c.systemroot), w("WINDIR", c.windir);
    EXPECT_EQ(take(ut_comspec_command("p")), c.expected);
  }
}

// Puts the temporary directory where the test says for the object's life.
class ScopedTmpDir {
 public:
  explicit ScopedTmpDir(const std::string &dir) : saved_(gen_tmpdir_hook) {
    dir_() = dir;
    gen_tmpdir_hook = [](const char *) -> const char * { return dir_().c_str(); };
  }
  ~ScopedTmpDir() { gen_tmpdir_hook = saved_; }
  ScopedTmpDir(const ScopedTmpDir &) = delete;
  ScopedTmpDir &operator=(const ScopedTmpDir &) = delete;

 private:
  static std::string &dir_() {
    static std::string d;
    return d;
  }
  gen_tmpdir_fn saved_;
};

TEST(UtMakeBatchFile, WritesTheTextUnchangedIntoAnExecutableCommandFile) {
  namespace fs = std::filesystem;
  testsupport::TempDir tmp;
  ScopedTmpDir where(tmp.path());
  ScopedEnv comspec("COMSPEC", "CMD");
  const std::string text = "echo 100%s %d done\nexit\n";
  char *command = nullptr;
  char *name = ut_make_batch_file(text.c_str(), &command);
  ASSERT_NE(name, nullptr);
  const std::string path = name;
  gen_free(name);
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(tmp.path()));
  EXPECT_EQ(fs::path(path).extension(), ".cmd");
  EXPECT_EQ(testsupport::readFile(path), text);
  EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none);
  // The command runs the file through the interpreter: its slashes become
  // backslashes, doubled by the single quoting.
  std::string quoted;
  for (char c : path) quoted += c == '/' ? std::string("\\\\") : std::string(1, c);
  EXPECT_EQ(take(command), "CMD /c '" + quoted + "'");
}

TEST(UtMakeBatchFile, NoFileNoCommand) {
  testsupport::TempDir tmp;
  // A temporary directory that is a file: nothing can be made in it.
  ScopedTmpDir where(tmp.write("file", "x"));
  char *command = gen_strdup("stale");
  char *stale = command;
  EXPECT_EQ(ut_make_batch_file("x", &command), nullptr);
  EXPECT_EQ(command, nullptr);
  gen_free(stale);
}

}  // namespace
