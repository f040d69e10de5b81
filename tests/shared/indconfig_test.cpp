// Install and configuration directories over fake trees: install types and
// their redirects, the build-tree forms, the Veloria marker and the tools
// directory set late, the IDE marker, the tools redirect, tool and program
// paths, the user configuration directories with their creation, the
// configuration-file searches, reset, and the warnings given once.
#include "shared/indconfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shared/gen_progdir.h"
#include "shared/gen_version.h"
#include "shared/indgen.h"
#include "support/c_strings.h"
#include "support/fresh_process.h"
#include "support/message_capture.h"
#include "support/program_path.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

using testsupport::MessageCapture;
using testsupport::ScopedEnv;
using testsupport::ScopedProgramPath;
using testsupport::TempDir;
using testsupport::take;
using testsupport::str;

// The handler's code for a warning, the one gen_warning passes on.
constexpr int kWarning = 4;

// Also false for a path that does not exist, which lets the tests assert that a directory was not
// created.
bool is_dir(const std::string &path) { return fs::is_directory(path); }

// Shared end of the warnings of gen_getinstalldir and gen_getprogdir; the function's name and the
// program path, or "(null)", stand in front of it.
const std::string kNoProgdirTail =
    " returns NULL\n\tmost likely gen_init() was not called with the correct argv[0] value";

// Gives each test an empty tree, a controlled environment and a program path of its choice.
// Members are destroyed in reverse order of declaration, so the program path and the variables go
// before the tree they point into.
class IndConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    // Variables of the machine running the tests would otherwise steer the answers. HOME then
    // points into the tree, so that "~" and anything derived from it stay below the root.
    for (const char *name : {"APPDATA", "XDG_CONFIG_HOME", "USERPROFILE", "QVR_VAL_CFG_DIR", "QVR_REDIRECT_TOOLS_PATH"})
      set_env(name, std::nullopt);
    set_env("HOME", root_.mkdirs("home"));
  }

  // The module file in dir below the root becomes the program, with every
  // cache fresh. Returns the program directory.
  std::string program(const std::string &dir) {
    // The file has to exist: a program path whose file is missing yields no program directory.
    root_.write(dir + "/hyperflash.so", "");
    // Reset first: a plain assignment would build the new object before destroying the old one,
    // and the old one's cleanup would then run on top of the new path.
    program_.reset();
    program_ = std::make_unique<ScopedProgramPath>(root_.file(dir + "/hyperflash.so"));
    return root_.file(dir);
  }
  // An empty program path. Unlike a path to a missing file, it shows up as "(null)" in the
  // warnings.
  void no_program() {
    program_.reset();
    program_ = std::make_unique<ScopedProgramPath>("");
  }
  // nullopt removes the variable. The object is kept in env_ so that the setting lasts beyond this
  // call, until the end of the test.
  void set_env(const char *name, const std::optional<std::string> &value) {
    env_.push_back(std::make_unique<ScopedEnv>(name, value));
  }
  // Builds the path only; nothing is created there.
  std::string file(const std::string &rel) const { return root_.file(rel); }

  TempDir root_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::unique_ptr<ScopedProgramPath> program_;
};

// ---- Install types ---------------------------------------------------------------

TEST_F(IndConfig, UnsupportedTypesWarnOncePerFunctionAndGiveNull) {
  program("inst/bin");
  MessageCapture messages;
  // The supported types are 2, 3 and 4. Different bad values and a repeated 5 show that the
  // warning is held back per function, not per value.
  for (int type : {5, 0, 1, -1, 5}) {
    EXPECT_EQ(gen_getinstalldir(type), nullptr) << type;
    EXPECT_EQ(gen_getinstallconfigdir(type), nullptr) << type;
    EXPECT_EQ(gen_getsitedefaultconfigdir(type), nullptr) << type;
    EXPECT_EQ(gen_getdefaultsdir(type), nullptr) << type;
  }
  // Four functions were asked but three warn: gen_getdefaultsdir adds no warning of its own. The
  // order is that of the first calls.
  EXPECT_EQ(messages.texts(kWarning), (std::vector<std::string>{
                                          "gen_getinstalldir(): Unsupported install type",
                                          "gen_getinstallconfigdir(): Unsupported install type",
                                          "gen_getsitedefaultconfigdir(): Unsupported install type",
                                      }));
}

TEST_F(IndConfig, EveryTypeOfAnInstallationIsTheProgramDirectory) {
  root_.mkdirs("inst/bin/defaults");
  root_.mkdirs("inst/bin/target");
  const std::string bin = program("inst/bin");
  MessageCapture messages;
  for (int type : {2, 3, 4}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(str(gen_getinstalldir(type)), bin);
    // The pointers are compared, not the texts: the second call must give back the stored string.
    EXPECT_EQ(gen_getinstalldir(type), gen_getinstalldir(type));  // cached
    EXPECT_EQ(str(gen_getinstallconfigdir(type)), bin + "/config");
    EXPECT_EQ(str(gen_getsitedefaultconfigdir(type)), bin + "/defaults");
    // Again the same pointer: both functions answer from one stored string for each type.
    EXPECT_EQ(gen_getdefaultsdir(type), gen_getsitedefaultconfigdir(type));
  }
  EXPECT_EQ(str(gen_gettargetdir()), bin + "/target");
  EXPECT_EQ(gen_getideconfigdir(), gen_getinstallconfigdir(4));
  EXPECT_TRUE(messages.messages().empty());
}

TEST_F(IndConfig, IdeConfigurationDirectorySharesItsCacheWithType4) {
  const std::string bin = program("inst/bin");
  // The IDE question comes first here, so type 4 must find what it stored. Type 2 has the same
  // text but a string of its own, hence the pointer comparison at the end.
  const char *ide = gen_getideconfigdir();
  EXPECT_EQ(str(ide), bin + "/config");
  EXPECT_EQ(gen_getinstallconfigdir(4), ide);
  EXPECT_NE(gen_getinstallconfigdir(2), ide);
}

TEST_F(IndConfig, RedirectFileMovesEveryType) {
  // Backslashes count as separators, a line end of either kind is dropped, "~" is replaced by HOME
  // and an absolute path is taken whole. A relative line starts from the directory holding the
  // redirect file: "../other" in inst/bin gives inst/other. None of the targets is created, so
  // they need not exist.
  struct Case {
    std::string line;
    std::string expected;  // below the root
  };
  const std::vector<Case> cases = {
      {"..\\other\n", "inst/other"},
      {"../other\r\n", "inst/other"},
      {"~/tools\n", "home/tools"},
      {file("abs") + "\n", "abs"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    root_.write("inst/bin/.redirect_host32", c.line);
    // Called in each round, after the redirect file is rewritten, because it starts with fresh
    // caches; otherwise the first case's answer would come back.
    program("inst/bin");
    for (int type : {2, 3, 4}) EXPECT_EQ(str(gen_getinstalldir(type)), file(c.expected)) << type;
    EXPECT_EQ(str(gen_getsitedefaultconfigdir(2)), file(c.expected + "/defaults"));
    EXPECT_EQ(str(gen_gettargetdir()), file(c.expected + "/target"));
  }
}

TEST_F(IndConfig, BuildTreeTakesTheSourceTreeForms) {
  // A build tree is recognized by the src directory beside the program's directory: build next to
  // src/target and src/configuration. The install directory stays build, while data directories
  // come from src.
  root_.mkdirs("src/target");
  root_.mkdirs("src/configuration/defaults");
  const std::string build = program("build");
  EXPECT_EQ(str(gen_getinstalldir(2)), build);
  EXPECT_EQ(str(gen_getsitedefaultconfigdir(2)), file("src/configuration/defaults"));
  EXPECT_EQ(str(gen_getdefaultsdir(4)), file("src/configuration/defaults"));
  // The configuration directory of a build tree is qvr_internal, not config, and it is answered
  // although it was never created here.
  EXPECT_EQ(str(gen_getinstallconfigdir(2)), file("src/configuration/qvr_internal"));
  EXPECT_EQ(str(gen_gettargetdir()), file("src/target"));
  EXPECT_EQ(str(gen_getideconfigdir()), file("src/configuration/qvr_internal"));
}

TEST_F(IndConfig, RedirectIntoABuildTreeTakesItsForms) {
  // The test is made on the install directory in question, which the
  // redirect named.
  root_.mkdirs("tree/src/target");
  root_.mkdirs("tree/src/configuration");
  root_.mkdirs("tree/build");
  // A decoy: installed data beside the program itself would speak for an installation, but the
  // directory named by the redirect is the one examined. From inst/bin, "../../tree/build" leads
  // to tree/build, with tree/src beside it.
  root_.mkdirs("inst/bin/defaults");
  root_.write("inst/bin/.redirect_host32", "../../tree/build\n");
  program("inst/bin");
  EXPECT_EQ(str(gen_getinstalldir(2)), file("tree/build"));
  EXPECT_EQ(str(gen_getdefaultsdir(2)), file("tree/src/configuration/defaults"));
  EXPECT_EQ(str(gen_gettargetdir()), file("tree/src/target"));
}

TEST_F(IndConfig, WithoutAProgramDirectoryTheAnswersAreRelativeAndTheWarningComesOnce) {
  const std::string missing = file("gone/hyperflash.so");
  // Set directly instead of through program(), which would write the file and so make the
  // directory findable.
  program_ = std::make_unique<ScopedProgramPath>(missing);
  MessageCapture messages;
  EXPECT_EQ(gen_getinstalldir(2), nullptr);
  EXPECT_EQ(gen_getinstalldir(2), nullptr);
  EXPECT_EQ(gen_getinstalldir(4), nullptr);
  // With no install directory to put in front, the bare names remain.
  EXPECT_EQ(str(gen_getinstallconfigdir(2)), "config");
  EXPECT_EQ(str(gen_getsitedefaultconfigdir(3)), "defaults");
  EXPECT_EQ(str(gen_gettargetdir()), "target");
  std::vector<std::string> warnings = messages.texts(kWarning);
  // Five questions needed an install directory or something built on it, yet each of the two
  // functions reports the missing directory a single time, whatever type was asked.
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "gen_getinstalldir(): for " + missing + kNoProgdirTail), 1);
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "gen_getprogdir(): for " + missing + kNoProgdirTail), 1);
  EXPECT_EQ(warnings.size(), 2u);
}

TEST_F(IndConfig, WithoutAProgramPathTheWarningNamesNull) {
  no_program();
  MessageCapture messages;
  EXPECT_EQ(gen_getinstalldir(4), nullptr);
  EXPECT_TRUE(messages.has(kWarning, "gen_getinstalldir(): for (null)" + kNoProgdirTail));
}

TEST_F(IndConfig, InstallDirectoryFoundLaterIsCachedThen) {
  const std::string path = file("inst/bin/hyperflash.so");
  program_ = std::make_unique<ScopedProgramPath>(path);
  MessageCapture messages;
  // A failed answer must not be stored: the same question succeeds below as soon as the file
  // exists, without any reset.
  EXPECT_EQ(gen_getinstalldir(2), nullptr);
  root_.write("inst/bin/hyperflash.so", "");
  EXPECT_EQ(str(gen_getinstalldir(2)), file("inst/bin"));
}

// ---- Veloria and the tools directory set late ------------------------------------------

TEST_F(IndConfig, VeloriaMarkerCountsWhenItsFirstLineCanBeRead) {
  // What counts is that a line can be read, not what it says: an empty file has none and gives 0,
  // while a lone newline is an empty line and gives 1. A last line without a newline counts too.
  struct Case {
    std::optional<std::string> marker;
    int veloria;
  };
  const std::vector<Case> cases = {{std::nullopt, 0}, {"", 0}, {"\n", 1}, {"veloria\n", 1}, {"x", 1}};
  int n = 0;
  for (const Case &c : cases) {
    // A directory per case, so that no marker from an earlier one is found.
    const std::string dir = "case" + std::to_string(n++) + "/bin";
    SCOPED_TRACE(dir);
    if (c.marker) root_.write(dir + "/.rtos_is_veloria", *c.marker);
    program(dir);
    EXPECT_EQ(gen_is_veloria_install(), c.veloria);
    // Remembered: the marker is read once.
    fs::remove(file(dir + "/.rtos_is_veloria"));
    // The marker is turned into its opposite: an empty file where the answer was 1, a readable
    // line where it was 0. A second reading would flip the result.
    root_.write(dir + "/.rtos_is_veloria", c.veloria ? "" : "now\n");
    EXPECT_EQ(gen_is_veloria_install(), c.veloria);
  }
}

TEST_F(IndConfig, VeloriaMarkerLiesInTheIdeInstallation) {
  // The marker lies in the directory the redirect leads to and not beside the program, so a look
  // into inst/bin alone would give 0.
  root_.write("inst/real/.rtos_is_veloria", "1\n");
  root_.write("inst/bin/.redirect_host32", "../real\n");
  program("inst/bin");
  EXPECT_EQ(gen_is_veloria_install(), 1);
}

TEST_F(IndConfig, VeloriaToolsDirectoryIsSetLate) {
  root_.write("inst/bin/.rtos_is_veloria", "1\n");
  const std::string bin = program("inst/bin");
  const std::string tools = root_.mkdirs("tools");
  // Until the tools are placed, type 2 falls back to the program directory. These answers must not
  // stick, since the same questions give the new place after the set call.
  EXPECT_EQ(str(gen_getinstalldir(2)), bin);
  EXPECT_EQ(str(gen_getinstalldir(3)), bin);
  EXPECT_EQ(str(gen_getdefaultsdir(2)), bin + "/defaults");
  EXPECT_EQ(str(gen_getdefaultsdir(3)), bin + "/defaults");
  EXPECT_EQ(str(gen_getinstallconfigdir(2)), bin + "/config");
  EXPECT_EQ(str(gen_gettargetdir()), bin + "/target");

  EXPECT_EQ(gen_settoolsinstalldir(tools.c_str()), 1);
  EXPECT_EQ(str(gen_getinstalldir(2)), tools);
  // Only type 2 has moved. Types 3 and 4 keep the program directory, while the target directory
  // goes with type 2.
  EXPECT_EQ(str(gen_getinstalldir(3)), bin);
  EXPECT_EQ(str(gen_getinstalldir(4)), bin);
  EXPECT_EQ(str(gen_getdefaultsdir(2)), tools + "/defaults");
  EXPECT_EQ(str(gen_getinstallconfigdir(2)), tools + "/config");
  EXPECT_EQ(str(gen_getdefaultsdir(3)), bin + "/defaults");
  EXPECT_EQ(str(gen_gettargetdir()), tools + "/target");

  // Once placed, only the same directory is accepted again.
  EXPECT_EQ(gen_settoolsinstalldir((tools + "/").c_str()), 1);
  // Compared after the path is tidied up: the trailing slash above and "x/.." here both come down
  // to the same directory, although x does not exist.
  EXPECT_EQ(gen_settoolsinstalldir((file("x/../tools")).c_str()), 1);
  EXPECT_EQ(gen_settoolsinstalldir(file("other").c_str()), 0);
  EXPECT_EQ(gen_settoolsinstalldir(nullptr), 0);
  EXPECT_EQ(str(gen_getinstalldir(2)), tools);
}

TEST_F(IndConfig, VeloriaToolsDirectoryCanBeSetBeforeItIsAsked) {
  root_.write("inst/bin/.rtos_is_veloria", "1\n");
  program("inst/bin");
  // The directory has not been created: the name is accepted without looking for it on disk.
  EXPECT_EQ(gen_settoolsinstalldir(file("tools").c_str()), 1);
  EXPECT_EQ(str(gen_getinstalldir(2)), file("tools"));
}

TEST_F(IndConfig, RedirectedVeloriaToolsAreFixed) {
  root_.write("inst/real/.rtos_is_veloria", "1\n");
  root_.write("inst/bin/.redirect_host32", "../real\n");
  program("inst/bin");
  // The redirect already gives the tools a place, so setting them behaves as after an earlier
  // successful set: the same directory gives 1, a different one 0.
  EXPECT_EQ(str(gen_getinstalldir(2)), file("inst/real"));
  EXPECT_EQ(gen_settoolsinstalldir(file("inst/real").c_str()), 1);
  EXPECT_EQ(gen_settoolsinstalldir(file("tools").c_str()), 0);
  EXPECT_EQ(str(gen_getinstalldir(2)), file("inst/real"));
}

TEST_F(IndConfig, LateToolsDirectoryIsRefusedOutsideVeloria) {
  const std::string bin = program("inst/bin");
  EXPECT_EQ(gen_settoolsinstalldir(file("tools").c_str()), 0);
  EXPECT_EQ(str(gen_getinstalldir(2)), bin);
  EXPECT_EQ(gen_settoolsinstalldir(file("tools").c_str()), 0);
  // Even the directory already in use is refused here, unlike in a Veloria install with its tools
  // placed. The answer is 0 before and after the first question alike.
  EXPECT_EQ(gen_settoolsinstalldir(bin.c_str()), 0);
  EXPECT_EQ(str(gen_getinstalldir(2)), bin);
  EXPECT_EQ(str(gen_getdefaultsdir(2)), bin + "/defaults");
}

// ---- IDE install ------------------------------------------------------------------------

TEST_F(IndConfig, IdeInstallIsMarkedInTheDefaultsBesideTheProgram) {
  // dirs and files are made below the case's own top directory, and program is the directory of
  // the module file there. In the last case build/defaults exists beside the program, so the tree
  // counts as installed and the marker under src is not looked at.
  struct Case {
    const char *what;
    std::vector<std::string> dirs;
    std::vector<std::string> files;
    std::string program;
    int ide;
  };
  const std::vector<Case> cases = {
      {"installed marker", {}, {"bin/defaults/.ide_sequence"}, "bin", 1},
      {"no marker", {"bin/defaults"}, {}, "bin", 0},
      {"build-tree marker", {"src/target"}, {"src/configuration/defaults/.ide_sequence"}, "build", 1},
      {"build-tree marker, but installed data beside the program",
       {"src/target", "build/defaults"},
       {"src/configuration/defaults/.ide_sequence"},
       "build",
       0},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string top = "case" + std::to_string(n++) + "/";
    for (const std::string &d : c.dirs) root_.mkdirs(top + d);
    for (const std::string &f : c.files) root_.write(top + f, "");
    program(top + c.program);
    EXPECT_EQ(gen_is_ide_install(), c.ide);
    for (const std::string &f : c.files) fs::remove(file(top + f));
    // The markers are gone by now, so a 1 here can only come from the remembered answer.
    EXPECT_EQ(gen_is_ide_install(), c.ide);  // remembered
  }
}

TEST_F(IndConfig, IdeInstallIsAskedOfTheProgramPathItself) {
  root_.write("other/defaults/.ide_sequence", "");
  program("inst/bin");
  // Moves the program directory to the place that has the marker, which the next line confirms.
  // The IDE question still goes by the path of the program file, whose directory has none.
  gen_setprogdir(file("other").c_str());
  EXPECT_EQ(str(gen_getprogdir()), file("other"));
  EXPECT_EQ(gen_is_ide_install(), 0);
}

// ---- Tools redirect, tool and program paths -----------------------------------------

TEST_F(IndConfig, ToolsRedirectAndItsEnvironmentOverride) {
  const std::string inst = root_.mkdirs("inst");
  root_.write("inst/.redirect_tools", "../tools\n");
  // The redirect line is relative to the directory passed in: "../tools" from inst is tools below
  // the root.
  EXPECT_EQ(take(gen_getredirecttoolsdir(inst.c_str(), 0)), file("tools"));
  {
    // The variable replaces the redirect's target as long as this block lasts. A second argument
    // of 1 ignores the variable and gives the file's own target again.
    ScopedEnv env("QVR_REDIRECT_TOOLS_PATH", file("elsewhere"));
    EXPECT_EQ(take(gen_getredirecttoolsdir(inst.c_str(), 0)), file("elsewhere"));
    EXPECT_EQ(take(gen_getredirecttoolsdir(inst.c_str(), 1)), file("tools"));
    // Without a redirect file the variable has nothing to replace.
    EXPECT_EQ(gen_getredirecttoolsdir(root_.mkdirs("plain").c_str(), 0), nullptr);
  }
  {
    // A relative value starts from the install directory, just as a relative redirect line does.
    ScopedEnv env("QVR_REDIRECT_TOOLS_PATH", "rel");
    EXPECT_EQ(take(gen_getredirecttoolsdir(inst.c_str(), 0)), file("inst/rel"));
  }
  {
    // An empty value counts as unset, so the file's target stands.
    ScopedEnv env("QVR_REDIRECT_TOOLS_PATH", "");
    EXPECT_EQ(take(gen_getredirecttoolsdir(inst.c_str(), 0)), file("tools"));
  }
  EXPECT_EQ(gen_getredirecttoolsdir(nullptr, 0), nullptr);
  EXPECT_STREQ(gen_getredirecttoolsenvname(), "QVR_REDIRECT_TOOLS_PATH");
}

TEST_F(IndConfig, EmptyToolsRedirectNamesNoPlace) {
  const std::string inst = root_.mkdirs("inst");
  root_.write("inst/.redirect_tools", "\n");
  EXPECT_EQ(gen_getredirecttoolsdir(inst.c_str(), 0), nullptr);
  ScopedEnv env("QVR_REDIRECT_TOOLS_PATH", file("elsewhere"));
  // The redirect file exists, if only with an empty line, and that is enough for the variable to
  // apply. Compare the directory without any file, where the variable changes nothing.
  EXPECT_EQ(take(gen_getredirecttoolsdir(inst.c_str(), 0)), file("elsewhere"));
}

TEST_F(IndConfig, ToolPathPrefersTheHost64Executable) {
  const std::string bin = program("inst/bin");
  // The execute permission is what makes host64/tool preferred; plain, without it, and the
  // directory dirtool show the two ways to fail that test.
  ASSERT_EQ(chmod(root_.write("inst/bin/host64/tool", "").c_str(), 0755), 0);
  root_.write("inst/bin/host64/plain", "");  // cannot run: not preferred
  root_.mkdirs("inst/bin/host64/dirtool");
  root_.write("t2/tool", "");
  EXPECT_EQ(take(gen_gettoolpath("tool", nullptr, 1)), bin + "/host64/tool");
  EXPECT_EQ(take(gen_gettoolpath("tool", nullptr, 0)), bin + "/tool");
  // Nothing named other exists anywhere: the path is put together without checking the file, and
  // existence matters only for the host64 form.
  EXPECT_EQ(take(gen_gettoolpath("other", nullptr, 1)), bin + "/other");
  EXPECT_EQ(take(gen_gettoolpath("plain", nullptr, 1)), bin + "/plain");
  EXPECT_EQ(take(gen_gettoolpath("dirtool", nullptr, 1)), bin + "/dirtool");
  // An explicit directory takes the place of the install directory. It has no host64 below it, so
  // the plain path is given.
  EXPECT_EQ(take(gen_gettoolpath("tool", file("t2").c_str(), 1)), file("t2/tool"));
  EXPECT_EQ(gen_gettoolpath(nullptr, nullptr, 1), nullptr);
  EXPECT_EQ(gen_host_is_64bit(), 1);
  EXPECT_STREQ(gen_gethostplatform(), "win64");
}

TEST_F(IndConfig, ProgramDirectoryFiles) {
  const std::string bin = program("inst/bin");
  // Joins directory and name; x.cfg does not exist.
  EXPECT_EQ(take(gen_getprogdirfile("x.cfg")), bin + "/x.cfg");
  EXPECT_EQ(gen_getprogramdir(), gen_getprogdir());
  EXPECT_EQ(str(gen_getprogpath()), bin + "/hyperflash.so");
  EXPECT_EQ(gen_getprogpath(), gen_getprogpath());
  // The path was stored by the calls above, so a new program name no longer changes it. The name
  // is process-wide and is taken back at the end.
  gen_setprogname("renamed.so");
  EXPECT_EQ(str(gen_getprogpath()), bin + "/hyperflash.so");  // cached
  gen_setprogname(nullptr);
}

TEST_F(IndConfig, ProgramPathWaitsForTheProgramDirectory) {
  no_program();
  MessageCapture messages;
  // Without a directory there is no path to answer, while the file question above all falls back
  // to the bare name.
  EXPECT_EQ(gen_getprogpath(), nullptr);
  EXPECT_EQ(take(gen_getprogdirfile("x.cfg")), "x.cfg");
}

// ---- User configuration directories -------------------------------------------------

TEST_F(IndConfig, UserDirectoryFromTheEnvironmentIsTakenOnce) {
  program("inst/bin");
  set_env("QVR_VAL_CFG_DIR", file("user1"));
  // A value that is not null and never dereferenced: the call has to overwrite it to pass the null
  // check below.
  char *error = reinterpret_cast<char *>(1);
  EXPECT_EQ(str(gen_getuserconfigdir(0, &error)), file("user1"));
  EXPECT_EQ(error, nullptr);
  EXPECT_FALSE(is_dir(file("user1")));  // not created without asking
  // Changing the variable after the first answer has no effect: user1 is kept, and it is user1
  // that the create request makes.
  set_env("QVR_VAL_CFG_DIR", file("user2"));
  EXPECT_EQ(str(gen_getuserconfigdir(1, &error)), file("user1"));
  EXPECT_EQ(error, nullptr);
  EXPECT_TRUE(is_dir(file("user1")));
  EXPECT_FALSE(is_dir(file("user2")));
  EXPECT_EQ(str(gen_getuserversionconfigdir(0, nullptr)), file("user1/v6"));
}

TEST_F(IndConfig, UserDirectoryDefaultsToTheApplicationDataDirectory) {
  program("inst/bin");
  set_env("APPDATA", root_.mkdirs("appdata"));
  set_env("QVR_VAL_CFG_DIR", "");  // empty counts as unset
  EXPECT_EQ(str(gen_getuserconfigdir(0, nullptr)), file("appdata/QVR"));
  EXPECT_EQ(str(gen_getuserversionconfigdir(0, nullptr)), file("appdata/QVR/v6"));
  // Both questions were asked with 0 for create, so the paths are known but nothing exists on disk
  // yet.
  EXPECT_FALSE(is_dir(file("appdata/QVR")));
  // Creating the version directory makes its parent first.
  char *error = nullptr;
  EXPECT_EQ(str(gen_getuserversionconfigdir(1, &error)), file("appdata/QVR/v6"));
  EXPECT_EQ(error, nullptr);
  EXPECT_TRUE(is_dir(file("appdata/QVR/v6")));
}

TEST_F(IndConfig, VersionDirectoryIsNamedAfterTheMajorVersion) {
  set_env("QVR_VAL_CFG_DIR", file("u"));
  program("inst/bin");
  EXPECT_EQ(str(gen_getuserversionconfigdir(0, nullptr)), file("u/v" + std::to_string(gen_getmajorversion())));
  // Pins the number that the literal "v6" in the other tests relies on; a new major version has to
  // change both.
  EXPECT_EQ(gen_getmajorversion(), 6);
}

TEST_F(IndConfig, UserDirectoryThatCannotBeMadeIsStillAnsweredWithTheError) {
  program("inst/bin");
  // The parent directory missing does not exist, and creation does not go that far up: the version
  // directory brings its user directory with it, but nothing above that.
  const std::string dir = file("missing/QVR");
  set_env("QVR_VAL_CFG_DIR", dir);
  char *error = nullptr;
  EXPECT_EQ(str(gen_getuserconfigdir(1, &error)), dir);
  // A failure gives both the path and an error text, so a path in the result does not prove that
  // the directory exists.
  EXPECT_EQ(take(error), "Couldn't create user config directory: " + dir);
  error = nullptr;
  EXPECT_EQ(str(gen_getuserversionconfigdir(1, &error)), dir + "/v6");
  EXPECT_EQ(take(error), "Couldn't create user config directory: " + dir + "/v6");
  EXPECT_EQ(str(gen_getuserconfigdir(1, nullptr)), dir);  // no out text asked
  // Not marked created: the next call with create tries again.
  root_.mkdirs("missing");
  error = nullptr;
  EXPECT_EQ(str(gen_getuserversionconfigdir(1, &error)), dir + "/v6");
  EXPECT_EQ(error, nullptr);
  EXPECT_TRUE(is_dir(dir + "/v6"));
}

TEST_F(IndConfig, UserDirectoryInPlaceOfAFileIsAnError) {
  program("inst/bin");
  // A plain file occupies the path. That something exists there is not enough; it has to be a
  // directory.
  const std::string dir = root_.write("plainfile", "x");
  set_env("QVR_VAL_CFG_DIR", dir);
  char *error = nullptr;
  EXPECT_EQ(str(gen_getuserconfigdir(1, &error)), dir);
  EXPECT_EQ(take(error), "Couldn't create user config directory: " + dir);
}

TEST_F(IndConfig, CreatedUserDirectoriesHaveMode0755) {
  program("inst/bin");
  set_env("QVR_VAL_CFG_DIR", file("u"));
  ASSERT_NE(gen_getuserversionconfigdir(1, nullptr), nullptr);
  // umask can only be read by setting it, so it is set to 0 and put back at once.
  mode_t mask = umask(0);
  umask(mask);
  for (const char *rel : {"u", "u/v6"}) {
    struct stat st;
    ASSERT_EQ(stat(file(rel).c_str(), &st), 0) << rel;
    // The process mask still applies to the requested mode: a mask of 022 leaves 0755, one of 077
    // leaves 0700.
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask) << rel;
  }
}

TEST_F(IndConfig, SettingTheUserDirectoryReplacesItAndItsVersionDirectory) {
  program("inst/bin");
  set_env("APPDATA", root_.mkdirs("appdata"));
  // Asked with create, so the directory is marked as made. The mark must not carry over to the
  // next one, or mine would never be created.
  EXPECT_EQ(str(gen_getuserconfigdir(1, nullptr)), file("appdata/QVR"));
  EXPECT_EQ(str(gen_getuserversionconfigdir(0, nullptr)), file("appdata/QVR/v6"));
  gen_setuserconfigdir(file("mine").c_str());
  EXPECT_EQ(str(gen_getuserversionconfigdir(0, nullptr)), file("mine/v6"));
  EXPECT_EQ(str(gen_getuserconfigdir(0, nullptr)), file("mine"));
  // The created mark went with the old directory.
  EXPECT_EQ(str(gen_getuserconfigdir(1, nullptr)), file("mine"));
  EXPECT_TRUE(is_dir(file("mine")));
  // Null and the empty string are ignored; neither clears the directory set before.
  gen_setuserconfigdir(nullptr);
  gen_setuserconfigdir("");
  EXPECT_EQ(str(gen_getuserconfigdir(0, nullptr)), file("mine"));
}

TEST_F(IndConfig, SettingTheUserDirectoryHandsTheEnvironmentBackItsTurn) {
  // Setting the directory clears the taken mark, so a variable that is set
  // is taken again by the next question.
  program("inst/bin");
  set_env("QVR_VAL_CFG_DIR", file("env"));
  EXPECT_EQ(str(gen_getuserconfigdir(0, nullptr)), file("env"));
  gen_setuserconfigdir(file("mine").c_str());
  EXPECT_EQ(str(gen_getuserconfigdir(0, nullptr)), file("env"));
  EXPECT_EQ(str(gen_getuserconfigdir(0, nullptr)), file("env"));
}

TEST_F(IndConfig, NoUserDirectoryWithoutEnvironmentOrApplicationData) {
  no_program();
  // SetUp has already removed the other sources, so with HOME gone there is nothing to derive a
  // directory from. That gives null without an error text, even when creation is asked for.
  set_env("HOME", std::nullopt);
  MessageCapture messages;
  char *error = nullptr;
  EXPECT_EQ(gen_getuserconfigdir(1, &error), nullptr);
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(gen_getuserversionconfigdir(1, &error), nullptr);
  EXPECT_EQ(error, nullptr);
}

// ---- Finding files ------------------------------------------------------------------

// A Veloria install whose tools were placed elsewhere: types 2 and 4 have
// different directories.
class IndConfigSearch : public IndConfig {
 protected:
  void SetUp() override {
    // Runs first because it clears the variables; the user directory set at the end of this method
    // would otherwise be lost.
    IndConfig::SetUp();
    // The marker has to be in place before the tools are set, since a late tools directory is
    // refused outside a Veloria install.
    root_.write("inst/bin/.rtos_is_veloria", "1\n");
    bin_ = program("inst/bin");
    tools_ = root_.mkdirs("tools");
    ASSERT_EQ(gen_settoolsinstalldir(tools_.c_str()), 1);
    set_env("QVR_VAL_CFG_DIR", file("user"));
  }
  // Writes the file at every candidate, then checks that each is found in
  // turn as the ones before it disappear.
  void expect_order(const std::vector<std::string> &candidates, const std::function<char *()> &find) {
    // The candidates are full paths but write() takes one relative to the root, so the root and
    // the slash after it are cut off.
    for (const std::string &c : candidates) root_.write(c.substr(root_.path().size() + 1), "x");
    // All files exist at the start, so each find has to prefer the first one left over those
    // behind it. The null at the end shows that no other file of that name is picked up.
    for (const std::string &c : candidates) {
      EXPECT_EQ(take(find()), c);
      fs::remove(c);
    }
    EXPECT_EQ(find(), nullptr);
  }
  std::string bin_;
  std::string tools_;
};

// Lists of install types end with 0. The two hold the same types in opposite order, to show that
// the caller's order decides.
const int kTypes24[] = {2, 4, 0};
const int kTypes42[] = {4, 2, 0};

TEST_F(IndConfigSearch, InstallFileSearchFollowsTheListOfTypes) {
  root_.write("tools/f.txt", "");
  root_.write("inst/bin/f.txt", "");
  root_.write("tools/g.txt", "");
  EXPECT_EQ(take(gen_findinstallfile(kTypes24, "f.txt", 0)), tools_ + "/f.txt");
  EXPECT_EQ(take(gen_findinstallfile(kTypes42, "f.txt", 4)), bin_ + "/f.txt");
  EXPECT_EQ(take(gen_findinstallfile(kTypes42, "g.txt", 0)), tools_ + "/g.txt");
  // g.txt lies in the tools directory alone, which belongs to type 2; a list without that type
  // does not reach it.
  const int only4[] = {4, 0};
  EXPECT_EQ(gen_findinstallfile(only4, "g.txt", 0), nullptr);
  EXPECT_EQ(gen_findinstallfile(kTypes42, "none.txt", 0), nullptr);
  EXPECT_EQ(gen_findinstallfile(nullptr, "f.txt", 0), nullptr);
  EXPECT_EQ(gen_findinstallfile(kTypes42, nullptr, 0), nullptr);
}

TEST_F(IndConfigSearch, UnsupportedTypeInTheListIsSearchedPast) {
  root_.write("tools/f.txt", "");
  // The bad type comes first, so stopping there would hide the file that type 2 provides.
  const int types[] = {5, 2, 0};
  MessageCapture messages;
  EXPECT_EQ(take(gen_findinstallfile(types, "f.txt", 0)), tools_ + "/f.txt");
  EXPECT_EQ(take(gen_findconfigfile(types, 1, "f.txt", 0)), "(null)");
  root_.write("tools/defaults/f.txt", "");
  EXPECT_EQ(take(gen_findconfigfile(types, 0, "f.txt", 0)), tools_ + "/defaults/f.txt");
  // The configuration directory warns last because the first configuration search, with 1 as its
  // second argument, goes to the defaults directories alone; the search with 0 is the first to ask
  // for it.
  EXPECT_EQ(messages.texts(kWarning), (std::vector<std::string>{
                                          "gen_getinstalldir(): Unsupported install type",
                                          "gen_getsitedefaultconfigdir(): Unsupported install type",
                                          "gen_getinstallconfigdir(): Unsupported install type",
                                      }));
}

TEST_F(IndConfigSearch, AbsoluteNamesAreTakenAsTheyAre) {
  const std::string f = root_.write("abs/f.cfg", "");
  const std::string d = root_.mkdirs("abs/d.cfg");
  // The unary plus turns each lambda into a plain function pointer, which gives the list one
  // common type. Type lists play no part for absolute names, so a null list works too; a directory
  // or a missing file gives null.
  for (auto find : {+[](const char *n) { return gen_findinstallfile(kTypes24, n, 0); },
                    +[](const char *n) { return gen_findconfigfile(kTypes24, 0, n, 0); },
                    +[](const char *n) { return gen_findconfigfile(nullptr, 0, n, 0); },
                    +[](const char *n) { return gen_findconfigfile_dir(kTypes24, "/x", 0, n, 0); },
                    +[](const char *n) { return gen_findconfigfile_dirs(n, 0, 0, nullptr, nullptr, nullptr); }}) {
    EXPECT_EQ(take(find(f.c_str())), f);
    EXPECT_EQ(find(d.c_str()), nullptr);
    EXPECT_EQ(find(file("abs/none.cfg").c_str()), nullptr);
  }
}

TEST_F(IndConfigSearch, ConfigFileSearchOrder) {
  // The versioned user directory comes before the plain one, then config for each type in list
  // order, and defaults after that. All config directories are passed before the first defaults
  // directory, whatever the type.
  expect_order(
      {
          file("user/v6/a.cfg"),
          file("user/a.cfg"),
          bin_ + "/config/a.cfg",
          tools_ + "/config/a.cfg",
          bin_ + "/defaults/a.cfg",
          tools_ + "/defaults/a.cfg",
      },
      [] { return gen_findconfigfile(kTypes42, 0, "a.cfg", 4); });
  // A second argument of 1 leaves out the user and config directories.
  expect_order({bin_ + "/defaults/a.cfg", tools_ + "/defaults/a.cfg"},
               [] { return gen_findconfigfile(kTypes42, 1, "a.cfg", 4); });
  expect_order({tools_ + "/defaults/sub/b.cfg", bin_ + "/defaults/sub/b.cfg"},
               [] { return gen_findconfigfile(kTypes24, 1, "sub/b.cfg", 0); });
}

TEST_F(IndConfigSearch, ConfigFileSearchCreatesNoUserDirectory) {
  root_.write("tools/defaults/a.cfg", "");
  EXPECT_EQ(take(gen_findconfigfile(kTypes24, 0, "a.cfg", 0)), tools_ + "/defaults/a.cfg");
  EXPECT_FALSE(is_dir(file("user")));
}

TEST_F(IndConfigSearch, ConfigFileSearchWithAnExtraDirectory) {
  const std::string extra = file("extra");
  // The extra directory ranks below the user's own and above those of the installation. With 1 as
  // the third argument it is still searched, although the user and config directories are dropped.
  expect_order(
      {
          file("user/v6/a.cfg"),
          file("user/a.cfg"),
          file("extra/a.cfg"),
          bin_ + "/config/a.cfg",
          tools_ + "/config/a.cfg",
          bin_ + "/defaults/a.cfg",
          tools_ + "/defaults/a.cfg",
      },
      [&] { return gen_findconfigfile_dir(kTypes42, extra.c_str(), 0, "a.cfg", 0); });
  expect_order({file("extra/a.cfg"), bin_ + "/defaults/a.cfg"},
               [&] { return gen_findconfigfile_dir(kTypes42, extra.c_str(), 1, "a.cfg", 0); });
  root_.write("inst/bin/defaults/a.cfg", "");
  EXPECT_EQ(take(gen_findconfigfile_dir(kTypes42, nullptr, 0, "a.cfg", 0)), bin_ + "/defaults/a.cfg");
  // Without a list of types a relative name finds nothing, although a.cfg lies in the program's
  // defaults at this point.
  EXPECT_EQ(gen_findconfigfile_dir(nullptr, extra.c_str(), 0, "a.cfg", 0), nullptr);
}

TEST_F(IndConfigSearch, ConfigFileSearchOverDirectoryLists) {
  const std::string f1 = file("first1"), f2 = file("first2"), s1 = file("second1");
  // Both lists end with a null pointer. The first is searched before the IDE directories and the
  // second after them.
  const char *first[] = {f1.c_str(), f2.c_str(), nullptr};
  const char *second[] = {s1.c_str(), nullptr};
  auto find = [&](int skip) {
    char *error = reinterpret_cast<char *>(1);
    char *found = gen_findconfigfile_dirs("a.cfg", 0, skip, first, second, &error);
    EXPECT_EQ(error, nullptr);
    return found;
  };
  EXPECT_EQ(find(0), nullptr);
  EXPECT_FALSE(is_dir(file("user")));  // searched, not created
  // The installation contributes only the type 4 directories here, so the tools directory does not
  // appear. With skip at 1, further down, the user directories and config drop out while both
  // lists stay.
  expect_order(
      {
          file("user/v6/a.cfg"),
          file("user/a.cfg"),
          file("first1/a.cfg"),
          file("first2/a.cfg"),
          bin_ + "/config/a.cfg",
          bin_ + "/defaults/a.cfg",
          file("second1/a.cfg"),
      },
      [&] { return find(0); });
  expect_order({file("first1/a.cfg"), bin_ + "/defaults/a.cfg", file("second1/a.cfg")}, [&] { return find(1); });
  // A directory of the name is no candidate; without lists only the user
  // and IDE directories are searched.
  root_.mkdirs("first1/a.cfg");
  root_.write("first2/a.cfg", "");
  EXPECT_EQ(take(find(0)), file("first2/a.cfg"));
  // first2/a.cfg still exists, but with no list naming its directory the search passes it by and
  // ends at the defaults.
  root_.write("inst/bin/defaults/a.cfg", "");
  EXPECT_EQ(take(gen_findconfigfile_dirs("a.cfg", 4, 0, nullptr, nullptr, nullptr)), bin_ + "/defaults/a.cfg");
  EXPECT_EQ(gen_findconfigfile_dirs(nullptr, 0, 0, first, second, nullptr), nullptr);
}

TEST_F(IndConfig, ConfigurationFileName) {
  // The choice in order: override/<name>.cfg if use_override is set and the file exists; qvr.cfg
  // if it exists; <name>.cfg if fallback is set; otherwise qvr.cfg. The name's extension is
  // replaced, so board.txt gives board.cfg. The last two are answered without the file existing,
  // and without a name qvr.cfg remains.
  struct Case {
    std::vector<std::string> files;
    const char *name;
    int fallback;
    int use_override;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, "board.txt", 0, 0, "qvr.cfg"},
      {{}, "board.txt", 1, 0, "board.cfg"},
      {{"qvr.cfg"}, "board.txt", 1, 0, "qvr.cfg"},
      {{"qvr.cfg"}, "board.txt", 0, 0, "qvr.cfg"},
      {{"override/board.cfg", "qvr.cfg"}, "board.txt", 1, 1, "override/board.cfg"},
      {{"override/board.cfg"}, "board.txt", 1, 0, "board.cfg"},
      {{"override/board.cfg"}, "board.txt", 0, 0, "qvr.cfg"},
      {{}, "board.txt", 0, 1, "qvr.cfg"},
      {{}, "board", 1, 0, "board.cfg"},
      {{}, nullptr, 1, 1, "qvr.cfg"},
  };
  int n = 0;
  for (const Case &c : cases) {
    const std::string dir = root_.mkdirs("case" + std::to_string(n++));
    SCOPED_TRACE(dir);
    for (const std::string &f : c.files) root_.write(dir.substr(root_.path().size() + 1) + "/" + f, "");
    EXPECT_EQ(take(gen_getcfgfilename(dir.c_str(), c.name, c.fallback, c.use_override)), dir + "/" + c.expected);
  }
}

// ---- Reset and the sequence directory ---------------------------------------------------

TEST_F(IndConfig, ResetForgetsTheUserIdeDefaultsAndTargetDirectories) {
  const std::string bin = program("inst/bin");
  set_env("QVR_VAL_CFG_DIR", file("u1"));
  EXPECT_EQ(str(gen_getuserconfigdir(1, nullptr)), file("u1"));
  EXPECT_EQ(str(gen_getuserversionconfigdir(0, nullptr)), file("u1/v6"));
  // The pointer is kept to show after the reset that type 2 still answers with the same stored
  // string. This whole group of questions fills the caches before the tree changes.
  const char *install2 = gen_getinstalldir(2);
  EXPECT_EQ(str(gen_gettargetdir()), bin + "/target");
  EXPECT_EQ(str(gen_getdefaultsdir(4)), bin + "/defaults");
  EXPECT_EQ(str(gen_getdefaultsdir(2)), bin + "/defaults");
  EXPECT_EQ(str(gen_getideconfigdir()), bin + "/config");
  EXPECT_EQ(str(gen_getinstallconfigdir(2)), bin + "/config");

  // The program directory becomes a build tree, and another directory is
  // named in the environment; only what reset forgets sees either.
  root_.mkdirs("inst/src/target");
  root_.mkdirs("inst/src/configuration");
  root_.write("inst/bin/.redirect_host32", "../moved\n");
  set_env("QVR_VAL_CFG_DIR", file("u2"));
  // Neither the new variable nor the changed tree is noticed before the reset.
  EXPECT_EQ(str(gen_getuserconfigdir(0, nullptr)), file("u1"));
  gen_reset_config_dirs();

  EXPECT_EQ(gen_getinstalldir(2), install2);
  // The install directories survive the reset: a fresh answer would follow the new redirect to
  // inst/moved.
  EXPECT_EQ(str(gen_getinstalldir(4)), bin);
  // Target and type 4 defaults are worked out again and now find inst/src beside bin, the
  // build-tree form. The type 2 defaults and configuration keep their old answers.
  EXPECT_EQ(str(gen_gettargetdir()), file("inst/src/target"));
  EXPECT_EQ(str(gen_getdefaultsdir(4)), file("inst/src/configuration/defaults"));
  EXPECT_EQ(str(gen_getdefaultsdir(2)), bin + "/defaults");
  EXPECT_EQ(str(gen_getinstallconfigdir(2)), bin + "/config");
  // Asked again: the program's build-tree answer was cached before.
  EXPECT_EQ(str(gen_getideconfigdir()), bin + "/config");
  EXPECT_EQ(str(gen_getuserversionconfigdir(0, nullptr)), file("u2/v6"));
  EXPECT_FALSE(is_dir(file("u2")));
  // The mark for a created directory was forgotten as well: u1 had been made, and u2 is still
  // created on request.
  EXPECT_EQ(str(gen_getuserconfigdir(1, nullptr)), file("u2"));
  EXPECT_TRUE(is_dir(file("u2")));
}

// The default hook answers with the type 2 defaults directory, the very same pointer, so the line
// "219" in .comp_sequence there becomes the sequence number 219.
TEST_F(IndConfig, SequenceNumberIsReadFromTheToolsDefaults) {
  // The sequence number is read once per process: this needs one that has
  // not read it yet.
  QVR_IN_FRESH_PROCESS({
    root_.write("inst/bin/defaults/.comp_sequence", "219\n");
    program("inst/bin");
    EXPECT_EQ(gen_sequence_dir_hook, &gen_sequence_dir_default);
    EXPECT_EQ(gen_sequence_dir_default(), gen_getdefaultsdir(2));
    EXPECT_EQ(gen_getsequence(), 219);
  });
}

}  // namespace
