// Where the built module finds its installation: run from build/ of the
// checkout it takes the source tree's configuration and target directories;
// installed with cmake --install, and copied into fake install trees, it
// finds them beside itself, follows redirects and the Veloria layout, and
// makes the user's configuration directory. Every answer is the module's
// own, asked through its hidden functions after its program path was set
// as its initialisation records it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/elf_symbols.h"
#include "sim/module_loader.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

// A null answer becomes the text "(null)", so a comparison with an expected path fails readably;
// building a std::string from a null pointer would be undefined behaviour.
std::string str(const char *s) { return s ? s : "(null)"; }

// The module's own directory functions.
class ModuleDirs {
 public:
  ModuleDirs() = default;
  // A copy would hold the same module pointers, and its destructor would run the resets and the
  // free a second time.
  ModuleDirs(const ModuleDirs &) = delete;
  ModuleDirs &operator=(const ModuleDirs &) = delete;
  // The module's caches and its program path go before the module does, so
  // that nothing it allocated is left behind unreachable.
  ~ModuleDirs() {
    // Each pointer is tested because the destructor also runs after an open() that failed part
    // way, when some of them are still null. The calls are possible here because module_, being a
    // member, is destroyed only after this body ends.
    if (indconfig_reset_) indconfig_reset_();
    if (progdir_reset_) progdir_reset_();
    if (program_path_ && free_) {
      free_(*program_path_);
      *program_path_ = nullptr;
    }
  }

  // Must succeed before any of the function pointers below is called. It loads the module, reads
  // its symbols, resolves the names and only then sets the program path. Each failure is recorded
  // here, so a caller's ASSERT_TRUE only has to stop the test.
  bool open(const std::string &path) {
    if (!module_.open(path)) {
      ADD_FAILURE() << module_.error();
      return false;
    }
    std::string error;
    // The static table is read because the functions wanted here are hidden from the host and
    // cannot be looked up as exports. It is read once and serves every lookup below.
    if (!sim::readElfSymbols(module_.path(), sim::ElfTable::kStatic, &symbols_, &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    // The chain stops at the first name that is missing and leaves the later pointers null. The
    // two C++ reset functions are looked up by their mangled names, so a change to their namespace
    // or signature has to be repeated here.
    bool ok = resolve(&strdup_, "gen_strdup") && resolve(&free_, "gen_free") &&
              resolve(&indconfig_reset_, "_ZN18indconfig_internal5resetEv") &&
              resolve(&progdir_reset_, "_ZN20gen_progdir_internal5resetEv") &&
              resolve(&installdir, "gen_getinstalldir") && resolve(&configdir, "gen_getinstallconfigdir") &&
              resolve(&defaultsdir, "gen_getdefaultsdir") && resolve(&targetdir, "gen_gettargetdir") &&
              resolve(&veloria, "gen_is_veloria_install") && resolve(&settools, "gen_settoolsinstalldir") &&
              resolve(&sequence, "gen_getsequence") && resolve(&findconfig, "gen_findconfigfile") &&
              resolve(&userdir, "gen_getuserconfigdir") && resolve(&redirecttools, "gen_getredirecttoolsdir") &&
              resolve(&program_path_, "gen_program_path");
    // The next step calls strdup_ and writes through program_path_, and either may be null when a
    // lookup failed.
    if (!ok) return false;
    // What runtime initialisation records from the path the host hands in.
    *program_path_ = strdup_(module_.path().c_str());
    return true;
  }
  // For strings the caller owns: the text is copied first, then the original goes back to the
  // module's own gen_free, not to the test's free. A null comes out as "(null)".
  std::string take(char *s) {
    std::string r = str(s);
    free_(s);
    return r;
  }

  // Null until open() has succeeded. The tests only read the answers declared const char *, while
  // the char * results of findconfig and redirecttools, and the error text userdir stores, are
  // passed to take().
  const char *(*installdir)(int) = nullptr;
  const char *(*configdir)(int) = nullptr;
  const char *(*defaultsdir)(int) = nullptr;
  const char *(*targetdir)() = nullptr;
  int (*veloria)() = nullptr;
  int (*settools)(const char *) = nullptr;
  int (*sequence)() = nullptr;
  char *(*findconfig)(const int *, int, const char *, int) = nullptr;
  const char *(*userdir)(int, char **) = nullptr;
  char *(*redirecttools)(const char *, int) = nullptr;

 private:
  // T is deduced from the member given, so the same lookup serves functions and the variable
  // behind program_path_. Nothing checks the address against T: the member's declared type has to
  // match the module's.
  template <typename T>
  bool resolve(T *out, const char *name) {
    std::string error;
    void *p = sim::hiddenSymbolAddress(module_, symbols_, name, &error);
    EXPECT_NE(p, nullptr) << error;
    *out = reinterpret_cast<T>(p);
    return p != nullptr;
  }

  sim::ModuleLoader module_;
  std::vector<sim::ElfSymbol> symbols_;
  char *(*strdup_)(const char *) = nullptr;
  void (*free_)(void *) = nullptr;
  void (*indconfig_reset_)() = nullptr;
  void (*progdir_reset_)() = nullptr;
  // The address of the module's own variable, not its value, so that open() can set the path and
  // the destructor can clear it.
  char **program_path_ = nullptr;
};

// A copy of the built module at rel below root; returns its path.
std::string copy_module(const TempDir &root, const std::string &rel) {
  // The missing parent directories are made first, because copy_file does not create them. It
  // throws if the target already exists.
  const std::string to = root.file(rel);
  fs::create_directories(fs::path(to).parent_path());
  fs::copy_file(sim::ModuleLoader::builtModulePath(), to);
  return to;
}

TEST(ModuleInstallDirs, BuiltModuleTakesTheCheckoutsSourceTree) {
  ModuleDirs dirs;
  ASSERT_TRUE(dirs.open(sim::ModuleLoader::builtModulePath()));
  const std::string src = QVR_SOURCE_DIR "/src";
  // The installation directory stays the build directory itself; only the data directories below
  // move to the source tree.
  EXPECT_EQ(str(dirs.installdir(2)), fs::path(sim::ModuleLoader::builtModulePath()).parent_path().string());
  EXPECT_EQ(str(dirs.defaultsdir(2)), src + "/configuration/defaults");
  EXPECT_EQ(str(dirs.defaultsdir(4)), src + "/configuration/defaults");
  EXPECT_EQ(str(dirs.configdir(2)), src + "/configuration/qvr_internal");
  EXPECT_EQ(str(dirs.targetdir()), src + "/target");
  // The directories the checkout holds for it.
  EXPECT_TRUE(fs::is_directory(dirs.defaultsdir(2)));
  EXPECT_TRUE(fs::is_directory(dirs.targetdir()));
  // No sequence marker in the checkout's defaults: the number of release v50.
  EXPECT_FALSE(fs::exists(src + "/configuration/defaults/.comp_sequence"));
  EXPECT_FALSE(fs::exists(src + "/configuration/defaults/.sequence"));
  EXPECT_EQ(dirs.sequence(), 149);
}

TEST(ModuleInstallDirs, InstalledModuleFindsItsDataBesideItself) {
  TempDir prefix;
  // The paths are quoted so that spaces in them survive the shell. Both output streams go to a log
  // inside the prefix, which the assertion prints if the install fails.
  const std::string command = std::string("\"") + QVR_CMAKE_COMMAND + "\" --install \"" + QVR_BINARY_DIR +
                              "\" --prefix \"" + prefix.path() + "\" > \"" + prefix.file("install.log") + "\" 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << testsupport::readFile(prefix.file("install.log")).value_or("");
  const std::string inst = prefix.file(QVR_INSTALL_DIR);
  ModuleDirs dirs;
  ASSERT_TRUE(dirs.open(inst + "/hyperflash.so"));
  EXPECT_EQ(str(dirs.installdir(2)), inst);
  EXPECT_EQ(str(dirs.defaultsdir(2)), inst + "/defaults");
  EXPECT_EQ(str(dirs.configdir(2)), inst + "/config");
  EXPECT_EQ(str(dirs.targetdir()), inst + "/target");
  EXPECT_TRUE(fs::is_directory(inst + "/defaults"));
  EXPECT_TRUE(fs::is_directory(inst + "/target"));
  EXPECT_EQ(dirs.sequence(), 149);
}

TEST(ModuleInstallDirs, CopyInAnInstallTreeAnswersItsOwnDirectory) {
  TempDir root;
  root.mkdirs("inst/bin/defaults");
  root.mkdirs("inst/bin/target");
  // The marker decides the number: "219\n" has to be read as 219, where the trees without this
  // file answer 149.
  root.write("inst/bin/defaults/.comp_sequence", "219\n");
  root.write("inst/bin/defaults/board.cfg", "");
  ModuleDirs dirs;
  ASSERT_TRUE(dirs.open(copy_module(root, "inst/bin/hyperflash.so")));
  const std::string bin = root.file("inst/bin");
  for (int type : {2, 3, 4}) EXPECT_EQ(str(dirs.installdir(type)), bin) << type;
  EXPECT_EQ(str(dirs.defaultsdir(2)), bin + "/defaults");
  EXPECT_EQ(str(dirs.targetdir()), bin + "/target");
  EXPECT_EQ(dirs.veloria(), 0);
  EXPECT_EQ(dirs.settools(root.file("tools").c_str()), 0);
  EXPECT_EQ(dirs.sequence(), 219);
  const int types[] = {2, 0};
  EXPECT_EQ(dirs.take(dirs.findconfig(types, 1, "board.cfg", 4)), bin + "/defaults/board.cfg");
}

TEST(ModuleInstallDirs, CopyFollowsItsRedirectFile) {
  TempDir root;
  root.mkdirs("inst/real/defaults");
  // The target is written with a backslash and is relative to the directory holding the file: from
  // inst/bin, "..\real" has to come out as inst/real.
  root.write("inst/bin/.redirect_host32", "..\\real\n");
  ModuleDirs dirs;
  ASSERT_TRUE(dirs.open(copy_module(root, "inst/bin/hyperflash.so")));
  for (int type : {2, 3, 4}) EXPECT_EQ(str(dirs.installdir(type)), root.file("inst/real")) << type;
  EXPECT_EQ(str(dirs.defaultsdir(2)), root.file("inst/real/defaults"));
}

TEST(ModuleInstallDirs, CopyBesideASourceTreeTakesTheBuildTreeForms) {
  TempDir root;
  root.mkdirs("src/target");
  root.mkdirs("src/configuration/defaults");
  ModuleDirs dirs;
  ASSERT_TRUE(dirs.open(copy_module(root, "build/hyperflash.so")));
  EXPECT_EQ(str(dirs.defaultsdir(2)), root.file("src/configuration/defaults"));
  // This directory is never created in the test, so the answer is expected as a path whether or
  // not it exists.
  EXPECT_EQ(str(dirs.configdir(4)), root.file("src/configuration/qvr_internal"));
  EXPECT_EQ(str(dirs.targetdir()), root.file("src/target"));
}

TEST(ModuleInstallDirs, VeloriaCopyTakesItsToolsDirectoryLate) {
  TempDir root;
  root.write("inst/bin/.rtos_is_veloria", "veloria\n");
  ModuleDirs dirs;
  ASSERT_TRUE(dirs.open(copy_module(root, "inst/bin/hyperflash.so")));
  const std::string bin = root.file("inst/bin");
  const std::string tools = root.mkdirs("opt/tools");
  EXPECT_EQ(dirs.veloria(), 1);
  EXPECT_EQ(str(dirs.installdir(2)), bin);
  EXPECT_EQ(str(dirs.defaultsdir(2)), bin + "/defaults");
  // The directories are asked for before and after this call, so an answer remembered from before
  // must not survive it. Type 2 moves from inst/bin to opt/tools and takes defaults and target
  // along, while type 3 stays at inst/bin.
  EXPECT_EQ(dirs.settools(tools.c_str()), 1);
  EXPECT_EQ(str(dirs.installdir(2)), tools);
  EXPECT_EQ(str(dirs.installdir(3)), bin);
  EXPECT_EQ(str(dirs.defaultsdir(2)), tools + "/defaults");
  EXPECT_EQ(str(dirs.targetdir()), tools + "/target");
  // A second call, with another directory, is expected to answer 0 where the first answered 1.
  EXPECT_EQ(dirs.settools(root.file("elsewhere").c_str()), 0);
}

TEST(ModuleInstallDirs, CopyMakesTheUserConfigurationDirectory) {
  TempDir root;
  ModuleDirs dirs;
  ASSERT_TRUE(dirs.open(copy_module(root, "inst/bin/hyperflash.so")));
  {
    ScopedEnv env("QVR_VAL_CFG_DIR", root.file("none/QVR"));
    char *error = nullptr;
    // The parent "none" does not exist yet, so the directory cannot be made. The path is still
    // returned, and the failure shows only in the error text, which the caller must free.
    EXPECT_EQ(str(dirs.userdir(1, &error)), root.file("none/QVR"));
    EXPECT_EQ(dirs.take(error), "Couldn't create user config directory: " + root.file("none/QVR"));
  }
  root.mkdirs("none");
  char *error = nullptr;
  // The variable was set only for the block above, so this path has to come from what the module
  // kept of the first call. With the parent in place the directory is made, and error stays null.
  EXPECT_EQ(str(dirs.userdir(1, &error)), root.file("none/QVR"));
  EXPECT_EQ(error, nullptr);
  EXPECT_TRUE(fs::is_directory(root.file("none/QVR")));
}

TEST(ModuleInstallDirs, ToolsRedirectTakesTheEnvironmentOverride) {
  TempDir root;
  root.write("inst/.redirect_tools", "../tools\n");
  ModuleDirs dirs;
  ASSERT_TRUE(dirs.open(copy_module(root, "inst/bin/hyperflash.so")));
  const std::string inst = root.file("inst");
  // The redirect is relative to inst, where its file lies: "../tools" gives tools directly below
  // the root.
  EXPECT_EQ(dirs.take(dirs.redirecttools(inst.c_str(), 0)), root.file("tools"));
  // Set after the first call, so the next one shows that the variable is read anew. With 1 as the
  // second argument the variable is passed over and the file's answer returns.
  ScopedEnv env("QVR_REDIRECT_TOOLS_PATH", root.file("other"));
  EXPECT_EQ(dirs.take(dirs.redirecttools(inst.c_str(), 0)), root.file("other"));
  EXPECT_EQ(dirs.take(dirs.redirecttools(inst.c_str(), 1)), root.file("tools"));
}

}  // namespace
