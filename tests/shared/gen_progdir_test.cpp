// Program, user and working directories: the program directory from the
// program path and along PATH, the build-tree test and its redirection,
// the user name, home and application-data directories, the cached
// current directory with its fallback, path expansion and flat names.
#include "shared/gen_progdir.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/path.h"
#include "platform/user.h"
#include "shared/gen_string.h"
#include "shared/gen_vpath.h"
#include "shared/indgen.h"
#include "support/c_strings.h"
#include "support/message_capture.h"
#include "support/test_support.h"

namespace {

// Writes an empty program file, executable as programs are.
std::string writeProgram(const testsupport::TempDir &tmp, const std::string &rel) {
  const std::string path = tmp.write(rel, "");
  // The search along PATH passes over files without execute permission, so the mode is set
  // explicitly.
  EXPECT_EQ(chmod(path.c_str(), 0755), 0);
  return path;
}


using testsupport::MessageCapture;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::take;
using testsupport::str;

constexpr int kWarning = 4;

// A path that cannot be examined counts as no directory; a link to a directory counts as one.
bool is_dir(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Fresh caches, a program path of the test's choosing, and the directory
// variables under control; everything is put back afterwards.
class DirsTest : public ::testing::Test {
 protected:
  // The caches are emptied first because earlier tests may have filled them. The program path is
  // saved and set to null, so that set_program_path() and TearDown() release only strings a test
  // put there. HOME and PATH are left as inherited, so a test that depends on them must set them
  // itself.
  void SetUp() override {
    gen_progdir_internal::reset();
    saved_path_ = gen_program_path;
    gen_program_path = nullptr;
    for (const char *name : {"APPDATA", "XDG_CONFIG_HOME", "USERPROFILE"})
      env_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }
  // The test's own path is released before the saved pointer returns. The caches are emptied last,
  // after the real platform functions are back, so no directory or name obtained through a fake
  // remains.
  void TearDown() override {
    gen_free(gen_program_path);
    gen_program_path = saved_path_;
    plat_user_reset();
    plat_path_reset();
    gen_progdir_internal::reset();
  }
  // Stores a gen_strdup() copy, because the previous value is released with gen_free(). Caches are
  // not touched: a program directory already found stays in force.
  void set_program_path(const std::string &path) {
    gen_free(gen_program_path);
    gen_program_path = gen_strdup(path.c_str());
  }
  // The setting lasts beyond the call, until the fixture is destroyed. Passing std::nullopt
  // removes the variable.
  void set_env(const char *name, const std::optional<std::string> &value) {
    env_.push_back(std::make_unique<ScopedEnv>(name, value));
  }

  TempDir tmp_;
  char *saved_path_ = nullptr;
  testsupport::ScopedCwd cwd_;  // back where the test started, before tmp_ goes
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// ---- Program directory ------------------------------------------------------------

TEST_F(DirsTest, ProgramDirectoryComesFromTheModulePath) {
  // The file has to exist, since a program path that leads nowhere gives a null directory.
  tmp_.write("bin/tool.so", "");
  set_program_path(tmp_.file("bin/tool.so"));
  EXPECT_EQ(str(gen_getprogdir()), tmp_.file("bin"));
  EXPECT_EQ(gen_getprogdir(), gen_getprogdir());  // cached
}

TEST_F(DirsTest, RelativeModulePathIsMadeAbsolute) {
  tmp_.write("bin/tool.so", "");
  // A plain chdir() is enough here, because SetUp() emptied the caches and no earlier current
  // directory is remembered.
  ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
  set_program_path("bin/../bin/tool.so");
  EXPECT_EQ(str(gen_getprogdir()), tmp_.file("bin"));
}

TEST_F(DirsTest, BareProgramNameIsFoundAlongPath) {
  writeProgram(tmp_, "bin/tool");
  tmp_.write("a/tool", "");  // cannot run: passed over

  // The directory with the unusable file comes first, so a search that stopped at the first
  // matching name would give the wrong answer.
  set_env("PATH", tmp_.file("a") + ":" + tmp_.file("bin"));
  set_program_path("tool");
  EXPECT_EQ(str(gen_getprogdir()), tmp_.file("bin"));
}

TEST_F(DirsTest, MissingProgramWarnsOnceAndIsSearchedAgain) {
  // Nothing exists at this path yet. Both calls search and fail, but just one warning appears.
  // Failure is not cached, so the call made after the file is written succeeds.
  set_program_path(tmp_.file("bin/tool.so"));
  MessageCapture messages;
  EXPECT_EQ(gen_getprogdir(), nullptr);
  EXPECT_EQ(gen_getprogdir(), nullptr);
  EXPECT_EQ(messages.texts(kWarning),
            std::vector<std::string>{"gen_getprogdir(): for " + tmp_.file("bin/tool.so") +
                                     " returns NULL\n\tmost likely gen_init() was not called with the correct "
                                     "argv[0] value"});
  tmp_.write("bin/tool.so", "");
  EXPECT_EQ(str(gen_getprogdir()), tmp_.file("bin"));
}

TEST_F(DirsTest, NoProgramPathWarnsWithNull) {
  MessageCapture messages;
  EXPECT_EQ(gen_getprogdir(), nullptr);
  // Asserted before the element is read, since indexing an empty list would be undefined.
  ASSERT_EQ(messages.texts(kWarning).size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(messages.texts(kWarning)[0].rfind("gen_getprogdir(): for (null) returns NULL", 0), 0u);
}

TEST_F(DirsTest, SetProgramDirectoryTakesTheFullPath) {
  ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
  // Neither x nor y exists: the path is worked out from its text alone, and no program path is
  // needed.
  gen_setprogdir("x/../y");
  EXPECT_EQ(str(gen_getprogdir()), tmp_.file("y"));
}

TEST_F(DirsTest, FindProgramAlongPath) {
  // Writing a file below p1/tool makes tool itself a directory, and it stands ahead of the real
  // program on PATH.
  tmp_.write("p1/tool/inner", "");  // a directory named tool is no program
  writeProgram(tmp_, "p2/tool");
  writeProgram(tmp_, "rel/relprog");
  writeProgram(tmp_, "here");
  ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
  set_env("PATH", tmp_.file("p1") + ":" + tmp_.file("p2") + ":rel:");
  EXPECT_EQ(take(gen_find_program("tool", 0, 1)), tmp_.file("p2/tool"));
  // The last argument chooses the form of the result: 0 keeps the relative PATH entry in front of
  // the name, 1 makes the path absolute.
  EXPECT_EQ(take(gen_find_program("relprog", 0, 0)), "rel/relprog");
  EXPECT_EQ(take(gen_find_program("relprog", 0, 1)), tmp_.file("rel/relprog"));
  // The empty last entry is the current directory.
  EXPECT_EQ(take(gen_find_program("here", 0, 1)), tmp_.file("here"));
  EXPECT_EQ(gen_find_program("absent", 0, 1), nullptr);
  EXPECT_EQ(take(gen_find_program_dir("tool", 0, 1)), tmp_.file("p2"));
  EXPECT_EQ(gen_find_program_dir("absent", 0, 1), nullptr);
  EXPECT_EQ(gen_find_program(nullptr, 0, 1), nullptr);
}

TEST_F(DirsTest, FindProgramWithADirectoryPartNeverSearchesPath) {
  writeProgram(tmp_, "p/sub/x");
  tmp_.write("p/sub/plain", "");
  tmp_.mkdirs("elsewhere");
  ASSERT_EQ(chdir(tmp_.file("elsewhere").c_str()), 0);
  set_env("PATH", tmp_.file("p"));
  // The file would be found if the name were joined to the PATH entry p. A name with a directory
  // part is instead taken relative to the current directory, where there is no sub/x.
  EXPECT_EQ(gen_find_program("sub/x", 0, 1), nullptr);
  // An absolute name is tidied even when no full path is asked for: the sub/.. step disappears.
  EXPECT_EQ(take(gen_find_program(tmp_.file("p/sub/../sub/x").c_str(), 0, 0)), tmp_.file("p/sub/x"));
  // V_chdir() also refreshes the cached current directory, which the first lookup may have filled
  // with the old one. A plain chdir() would leave that cache as it was.
  ASSERT_EQ(V_chdir(tmp_.file("p").c_str()), 0);
  EXPECT_EQ(take(gen_find_program("sub/x", 0, 1)), tmp_.file("p/sub/x"));
  // A file that cannot run is no program.
  EXPECT_EQ(gen_find_program("sub/plain", 0, 1), nullptr);
}

TEST_F(DirsTest, TheRunningImageNeedsNoExecutePermission) {
  // A module loaded by its path, installed without execute permission as
  // shared objects commonly are.
  const std::string module = tmp_.write("lib/mod.so", "");
  // Set explicitly, so the missing execute permission does not depend on how the file was created.
  ASSERT_EQ(chmod(module.c_str(), 0644), 0);
  set_program_path(module);
  // A program path with a directory part has to name an existing file, not an executable one. The
  // execute check applies to searches for a program to run.
  EXPECT_EQ(str(gen_getprogdir()), tmp_.file("lib"));
  EXPECT_EQ(take(gen_find_image_dir(module.c_str())), tmp_.file("lib"));
  EXPECT_EQ(gen_find_image_dir(tmp_.file("lib").c_str()), nullptr);  // a directory
  EXPECT_EQ(gen_find_image_dir(tmp_.file("lib/none.so").c_str()), nullptr);
  EXPECT_EQ(gen_find_image_dir(nullptr), nullptr);
}

TEST_F(DirsTest, FindProgramSearchesTheProgramDirectoryFirstWhenAsked) {
  writeProgram(tmp_, "progdir/tool");
  writeProgram(tmp_, "onpath/tool");
  set_env("PATH", tmp_.file("onpath"));
  gen_setprogdir(tmp_.file("progdir").c_str());
  // The second argument puts the program directory ahead of PATH. With 0 the same name is found on
  // PATH, although the program directory holds one as well.
  EXPECT_EQ(take(gen_find_program("tool", 1, 1)), tmp_.file("progdir/tool"));
  EXPECT_EQ(take(gen_find_program("tool", 0, 1)), tmp_.file("onpath/tool"));
}

// ---- Build tree ----------------------------------------------------------------------

TEST_F(DirsTest, BuildTreeNeedsTheSourceTreeBesideItAndNoInstallDirectories) {
  // A build tree needs a sibling src holding both target and configuration, and must itself
  // contain neither target nor defaults. Each row after the first breaks one of these conditions,
  // and the last leaves out src altogether.
  struct Case {
    std::vector<std::string> dirs;
    int build_tree;
  } cases[] = {
      {{"build", "src/target", "src/configuration"}, 1},
      {{"build/target", "src/target", "src/configuration"}, 0},
      {{"build/defaults", "src/target", "src/configuration"}, 0},
      {{"build", "src/target"}, 0},
      {{"build", "src/configuration"}, 0},
      {{"build"}, 0},
  };
  for (const Case &c : cases) {
    // Each row gets a fresh root, as directories left from an earlier row would change the answer.
    TempDir root;
    for (const std::string &d : c.dirs) root.mkdirs(d);
    EXPECT_EQ(gen_is_build_tree(root.file("build").c_str()), c.build_tree) << testing::PrintToString(c.dirs);
    EXPECT_EQ(gen_dir_is_build_tree(root.file("build").c_str()), c.build_tree);
    // A trailing slash must not change which directory counts as the parent, where src is looked
    // for.
    EXPECT_EQ(gen_is_build_tree((root.file("build") + "/").c_str()), c.build_tree);
  }
  EXPECT_EQ(gen_is_build_tree(nullptr), 0);
  EXPECT_EQ(gen_is_build_tree(""), 0);
}

TEST_F(DirsTest, RedirectionFileNamesTheDirectoryToTest) {
  TempDir root;
  // host contains a target directory, so by itself it fails the test. An answer of 1 for host can
  // therefore only come from following the redirection file to build.
  for (const char *d : {"build", "src/target", "src/configuration", "host/target"}) root.mkdirs(d);
  // Relative to the directory that holds the file, or absolute.
  root.write("host/.redirect_host32", "../build\r\n");
  EXPECT_EQ(gen_is_build_tree(root.file("host").c_str()), 1);
  // The relative path is resolved against host, not the current directory, and the carriage return
  // and newline are dropped.
  EXPECT_EQ(take(gen_read_redirect(root.file("host").c_str(), ".redirect_host32")), root.file("build"));
  root.write("host/.redirect_host32", root.file("build") + "\n");
  EXPECT_EQ(gen_is_build_tree(root.file("host").c_str()), 1);
  // An empty line names nothing: the directory itself is tested.
  root.write("host/.redirect_host32", "\n../build\n");
  EXPECT_EQ(gen_read_redirect(root.file("host").c_str(), ".redirect_host32"), nullptr);
  // Only the first line counts, so ../build on the second is ignored and host fails because of its
  // own target directory.
  EXPECT_EQ(gen_is_build_tree(root.file("host").c_str()), 0);
  // build holds no such file, which also gives null.
  EXPECT_EQ(gen_read_redirect(root.file("build").c_str(), ".redirect_host32"), nullptr);
}

TEST_F(DirsTest, InBuildTreeIsComputedOnceForTheProgramDirectory) {
  TempDir root;
  for (const char *d : {"build", "src/target", "src/configuration"}) root.mkdirs(d);
  root.write("build/m.so", "");
  {
    // Without a program path the lookup of the program directory warns; the capture keeps that out
    // of the test output.
    MessageCapture quiet;
    EXPECT_EQ(gen_in_build_tree(), 0);  // no program path yet: not cached
  }
  set_program_path(root.file("build/m.so"));
  EXPECT_EQ(gen_in_build_tree(), 1);
  EXPECT_EQ(gen_progdir_is_build_tree(), 1);
  // This directory makes build fail the test from now on. The two cached answers stay 1, while
  // gen_is_build_tree(), which looks at the disk on each call, gives 0.
  root.mkdirs("build/target");
  EXPECT_EQ(gen_in_build_tree(), 1);  // cached
  EXPECT_EQ(gen_progdir_is_build_tree(), 1);
  EXPECT_EQ(gen_is_build_tree(root.file("build").c_str()), 0);
}

// ---- User, home and application data ------------------------------------------------

TEST_F(DirsTest, UserNameFromTheAccountDatabase) {
  struct passwd *pw = getpwuid(geteuid());
  // An account without a database entry is possible, for instance in a container, and leaves
  // nothing to compare with.
  if (!pw) GTEST_SKIP() << "no account database entry";
  EXPECT_EQ(take(gen_getusername()), pw->pw_name);
}

TEST_F(DirsTest, UserNameIsRetriedAfterAFailureAndCopiedEachTime) {
  // Both are static so that the captureless lambda can reach them, and are assigned again below in
  // case the test is repeated.
  static int calls;
  static const char *answer;
  calls = 0;
  answer = nullptr;
  plat_user_table()->user_name = [](char *buf, size_t size) -> int {
    ++calls;
    if (!answer) {
      errno = ENOENT;
      return -1;
    }
    snprintf(buf, size, "%s", answer);
    return 0;
  };
  EXPECT_EQ(gen_getusername(), nullptr);
  answer = "";
  EXPECT_EQ(gen_getusername(), nullptr);  // an empty name is none
  answer = "alice";
  char *a = gen_getusername();
  answer = "bob";
  char *b = gen_getusername();
  EXPECT_EQ(str(a), "alice");
  EXPECT_EQ(str(b), "alice");  // filled once
  EXPECT_NE(a, b);
  // The failure, the empty name and "alice" make three calls. After that the name is kept, so
  // "bob" is never asked for.
  EXPECT_EQ(calls, 3);
  // Each call hands out its own copy, which the caller must release.
  gen_free(a);
  gen_free(b);
}

TEST_F(DirsTest, HomeDirectoryIsHome) {
  {
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(gen_gethomedir(), nullptr);
  }
  {
    // An empty HOME counts as an unset one.
    ScopedEnv home("HOME", "");
    EXPECT_EQ(gen_gethomedir(), nullptr);
  }
  ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(str(gen_gethomedir()), "/home/someone");
}

TEST_F(DirsTest, ApplicationDataDirectoryChain) {
  const std::string appdata = tmp_.mkdirs("appdata");
  const std::string xdg = tmp_.mkdirs("xdg");
  const std::string home = tmp_.mkdirs("home");
  const std::string profile = tmp_.mkdirs("profile");
  tmp_.write("inst/bin/m.so", "");
  plat_user_table()->user_name = [](char *buf, size_t size) -> int {
    snprintf(buf, size, "%s", "carol");
    return 0;
  };
  // The sources are tried in order: APPDATA, XDG_CONFIG_HOME, .config below HOME, USERPROFILE,
  // then Users and the user name beside the program's directory. A source is passed over when its
  // directory is missing, as with nowhere and nohome, and the relative XDG path is passed over
  // too. With no source left and no program path, the result is null, which str() shows as
  // "(null)".
  struct Case {
    std::optional<std::string> appdata, xdg, home, profile;
    bool program;
    std::string expected;
  } cases[] = {
      {appdata, xdg, home, profile, true, appdata},
      {tmp_.file("nowhere"), xdg, home, profile, true, xdg},
      {std::nullopt, "relative/xdg", home, profile, true, home + "/.config"},
      {std::nullopt, std::nullopt, home, profile, true, home + "/.config"},
      {std::nullopt, std::nullopt, tmp_.file("nohome"), profile, true, profile},
      {std::nullopt, std::nullopt, std::nullopt, profile, true, profile},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, true, tmp_.file("inst/Users/carol")},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, "(null)"},
  };
  for (const Case &c : cases) {
    // The directory is cached after the first success, so without this reset later rows would
    // repeat the first answer.
    gen_progdir_internal::reset();
    gen_free(gen_program_path);
    gen_program_path = c.program ? gen_strdup(tmp_.file("inst/bin/m.so").c_str()) : nullptr;
    // These last for one round of the loop, so the values of one row are gone before the next is
    // set up.
    ScopedEnv a("APPDATA", c.appdata), x("XDG_CONFIG_HOME", c.xdg), h("HOME", c.home), p("USERPROFILE", c.profile);
    MessageCapture quiet;
    EXPECT_EQ(str(gen_getappdatadir()), c.expected) << c.expected;
    if (c.expected != "(null)") {
      // The .config and Users/carol directories were not made by the test, so this shows that the
      // call creates them.
      EXPECT_TRUE(is_dir(c.expected)) << c.expected;
    }
  }
}

TEST_F(DirsTest, ApplicationDataIsCached) {
  set_env("APPDATA", tmp_.mkdirs("first"));
  const char *first = gen_getappdatadir();
  set_env("APPDATA", tmp_.mkdirs("second"));
  // The same pointer comes back although the variable changed: the first answer holds until the
  // caches are reset.
  EXPECT_EQ(gen_getappdatadir(), first);
  EXPECT_EQ(str(first), tmp_.file("first"));
}

TEST_F(DirsTest, UsersDirectoryFallsBackToDefaultWithoutAUserName) {
  tmp_.write("inst/bin/m.so", "");
  set_program_path(tmp_.file("inst/bin/m.so"));
  // SetUp() leaves HOME alone, and an inherited one would be chosen before the Users directory.
  set_env("HOME", std::nullopt);
  plat_user_table()->user_name = [](char *, size_t) -> int {
    errno = ENOENT;
    return -1;
  };
  EXPECT_EQ(str(gen_getappdatadir()), tmp_.file("inst/Users/default"));
}

// ---- Current directory ----------------------------------------------------------------

TEST_F(DirsTest, CurrentDirectoryIsCachedUntilVChdir) {
  const std::string a = tmp_.mkdirs("a");
  const std::string b = tmp_.mkdirs("b");
  ASSERT_EQ(chdir(a.c_str()), 0);
  const char *first = gen_getcwd();
  EXPECT_EQ(str(first), a);
  EXPECT_EQ(gen_getcwd(), first);
  // A change made around V_chdir leaves the cache as it was.
  ASSERT_EQ(chdir(b.c_str()), 0);
  EXPECT_EQ(str(gen_getcwd()), a);
  // The process is now in b while the cache still says a. Going to a through V_chdir() brings the
  // two together, so that the relative ../b that follows has one meaning.
  ASSERT_EQ(V_chdir(a.c_str()), 0);
  ASSERT_EQ(V_chdir("../b"), 0);
  EXPECT_EQ(str(gen_getcwd()), b);
  // A pointer kept from an earlier call stays valid, but its text changes: first now reads as b. A
  // caller that needs the old directory must copy it.
  EXPECT_EQ(gen_getcwd(), first);  // the same cache, refilled
}

TEST_F(DirsTest, RemovedCurrentDirectoryFallsBackToApplicationDataWithOneWarning) {
  set_env("APPDATA", tmp_.mkdirs("appdata"));
  const std::string gone = tmp_.mkdirs("gone");
  ASSERT_EQ(chdir(gone.c_str()), 0);
  // Linux lets a process remove its own current directory, after which getcwd() fails.
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  MessageCapture messages;
  EXPECT_EQ(str(gen_getcwd()), tmp_.file("appdata"));
  // Empties the cache, so the next call has to look again and fails a second time. The fallback is
  // used again, but the warning is not repeated.
  gen_getcwd_flush();
  EXPECT_EQ(str(gen_getcwd()), tmp_.file("appdata"));
  EXPECT_EQ(messages.texts(kWarning),
            std::vector<std::string>{"gen_getcwd(): the current working directory is unknown; using " +
                                     tmp_.file("appdata") + " instead"});
}

TEST_F(DirsTest, TooLongCurrentDirectoryFallsBackToApplicationData) {
  set_env("APPDATA", tmp_.mkdirs("appdata"));
  // ERANGE is how getcwd() reports a buffer that is too small. It leads to the same fallback and
  // warning as a directory that is gone.
  plat_path_table()->getcwd = [](char *, size_t) -> char * {
    errno = ERANGE;
    return nullptr;
  };
  MessageCapture messages;
  EXPECT_EQ(str(gen_getcwd()), tmp_.file("appdata"));
  EXPECT_EQ(messages.texts(kWarning).size(), 1u);
}

TEST_F(DirsTest, NoCurrentAndNoApplicationDataDirectoryEndsTheProcess) {
  // SetUp() removed the other variables and the program path, so with HOME gone the fallback has
  // no source left and the process must end.
  set_env("HOME", std::nullopt);
  plat_path_table()->getcwd = [](char *, size_t) -> char * {
    errno = ENOENT;
    return nullptr;
  };
  EXPECT_EXIT(gen_getcwd(), testing::ExitedWithCode(1), "Could not get current working directory\\.");
}

// ---- Path expansion ----------------------------------------------------------------------

TEST_F(DirsTest, ExpandPath) {
  const std::string here = tmp_.mkdirs("here");
  ASSERT_EQ(chdir(here.c_str()), 0);
  set_env("HOME", "/home//u");
  // HOME is tidied too: its doubled slash is gone from the results. A backslash after the tilde
  // works as a separator, but ~user is an ordinary relative name. A text with a scheme is returned
  // unchanged, since tidying it would merge the two slashes after the colon.
  struct Case {
    const char *in;
    std::string out;
  } cases[] = {
      {"~/a//b", "/home/u/a/b"},
      {"~", "/home/u"},
      {"~//", "/home/u"},
      {"~\\x", "/home/u/x"},
      {"~user/x", here + "/~user/x"},
      {"scheme://host/x", "scheme://host/x"},
      {"", ""},
      {"/a/./b/../c", "/a/c"},
      {"rel/./x", here + "/rel/x"},
      {"..", tmp_.path()},
  };
  for (const Case &c : cases) EXPECT_EQ(take(gen_expand_path(c.in)), c.out) << c.in;
  EXPECT_EQ(gen_expand_path(nullptr), nullptr);
}

TEST_F(DirsTest, TildeWithoutHomeStaysAsWritten) {
  set_env("HOME", std::nullopt);
  // Without a home the tilde stays and the path is not made absolute; doubled slashes are still
  // merged.
  EXPECT_EQ(take(gen_expand_path("~/a//b")), "~/a/b");
  EXPECT_EQ(take(gen_expand_path("~")), "~");
}

TEST_F(DirsTest, ResolvePath) {
  const std::string here = tmp_.mkdirs("here");
  ASSERT_EQ(chdir(here.c_str()), 0);
  set_env("HOME", "/home/u");
  // The base serves relative names only: absolute and tilde paths ignore it, and an empty name
  // stays empty. A null or empty base means the current directory. From /base, ../up climbs to the
  // root and gives /up.
  struct Case {
    const char *base, *in;
    std::string out;
  } cases[] = {
      {"/base", "x//y", "/base/x/y"},  {"/base", "/abs//p", "/abs/p"}, {"/base", "~/h", "/home/u/h"}, {"/base", "", ""},
      {nullptr, "rel", here + "/rel"}, {"", "rel", here + "/rel"},     {"/base", "../up", "/up"},
  };
  for (const Case &c : cases) EXPECT_EQ(take(gen_resolve_path(c.base, c.in)), c.out) << c.in;
  EXPECT_EQ(gen_resolve_path("/base", nullptr), nullptr);
}

// ---- Flat names --------------------------------------------------------------------------

TEST(GenNameHash, RotateBySevenAndExclusiveOr) {
  // 'a' is 0x61; rotated left by 7 it is 0x3080, and exclusive or with 'b' (0x62) gives 0x30e2.
  EXPECT_EQ(gen_name_hash("ab"), 0x30e2u);
  EXPECT_EQ(gen_name_hash("a"), 0x61u);
  // Read as a signed char, this byte would extend to 0xffffffff.
  EXPECT_EQ(gen_name_hash("\xff"), 0xffu);  // bytes are unsigned
  EXPECT_EQ(gen_name_hash(""), 0u);
  EXPECT_EQ(gen_name_hash(nullptr), 0u);
  // 0x30e2 rotated by 7 is 0x187100, then 'c'; two more rounds carry the
  // top bits of 0x0c38b1e4 (its bits 25-27: 6) round to the bottom.
  EXPECT_EQ(gen_name_hash("abc"), 0x187163u);
  // With 'd', 0x187163 rotates to 0x0c38b180 and becomes 0x0c38b1e4. That rotates to 0x1c58f206,
  // and 'e' (0x65) turns the last byte into 0x63.
  EXPECT_EQ(gen_name_hash("abcde"), 0x1c58f263u);
}

TEST(GenFlatName, HashThenTailWithoutSeparators) {
  char expected[64];
  // The hash is taken from the path as written, before the colon, backslash and slash are each
  // replaced by @.
  snprintf(expected, sizeof expected, "%08x%s", gen_name_hash("C:\\a/b"), "C@@a@b");
  EXPECT_EQ(take(gen_flat_name_n("C:\\a/b", 64, 1)), expected);
  const std::string path = "/very/long/directory/name/file.c";  // 32 characters
  // n = 20 keeps the last 11 characters.
  snprintf(expected, sizeof expected, "%08x%s", gen_name_hash("name/file.c"), "name@file.c");
  EXPECT_EQ(take(gen_flat_name_n(path.c_str(), 20, 1)), expected);
  // With a last argument of 0 the hash covers the whole path instead of the kept tail, so long
  // paths that end alike still get different names.
  snprintf(expected, sizeof expected, "%08x%s", gen_name_hash(path.c_str()), "name@file.c");
  EXPECT_EQ(take(gen_flat_name_n(path.c_str(), 20, 0)), expected);
  char *flat = gen_flat_name_n(path.c_str(), 20, 1);
  // The size includes the terminator: 8 hash digits, 11 characters of tail and the final zero make
  // 20.
  EXPECT_EQ(strlen(flat), 19u);
  gen_free(flat);
  // Nine bytes hold just the hash and the terminator, which leaves no room for a tail, so the call
  // returns null.
  EXPECT_EQ(gen_flat_name_n(path.c_str(), 9, 1), nullptr);
  EXPECT_EQ(gen_flat_name_n(nullptr, 64, 1), nullptr);
  // Without a size nothing is cut: all 32 characters follow the hash.
  snprintf(expected, sizeof expected, "%08x%s", gen_name_hash(path.c_str()), "@very@long@directory@name@file.c");
  EXPECT_EQ(take(gen_flat_name(path.c_str())), expected);
}

}  // namespace
