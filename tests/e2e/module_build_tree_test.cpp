// The built module sits in a build tree: its directory holds no installed
// "target" or "defaults" and has the source tree's target and configuration
// directories beside it, so the module finds its data there. A copy of the
// same file in an install-like tree does not pass the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shared/gen_path.h"
#include "shared/gen_progdir.h"
#include "shared/gen_string.h"
#include "shared/indgen.h"
#include "sim/module_loader.h"
#include "support/c_strings.h"
#include "support/message_capture.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

using testsupport::TempDir;
using testsupport::take;

// The module path as runtime initialisation records it, for the length of
// a test.
class ProgramPath {
 public:
  explicit ProgramPath(const std::string &path) : saved_(gen_program_path) {
    gen_progdir_internal::reset();
    gen_program_path = gen_strdup(path.c_str());
  }
  ~ProgramPath() {
    gen_free(gen_program_path);
    gen_program_path = saved_;
    gen_progdir_internal::reset();
  }
  ProgramPath(const ProgramPath &) = delete;
  ProgramPath &operator=(const ProgramPath &) = delete;

 private:
  char *saved_;
};

// Copies the built module to rel below root and checks that it loads.
std::string copy_module(const TempDir &root, const std::string &rel) {
  const std::string to = root.file(rel);
  fs::create_directories(fs::path(to).parent_path());
  fs::copy_file(sim::ModuleLoader::builtModulePath(), to);
  sim::ModuleLoader m;
  EXPECT_TRUE(m.open(to)) << m.error();
  return to;
}

TEST(ModuleBuildTree, BuiltModuleIsInABuildTree) {
  const std::string module = sim::ModuleLoader::builtModulePath();
  const std::string dir = take(gen_dirname(module.c_str()));
  EXPECT_EQ(gen_is_build_tree(dir.c_str()), 1) << dir;

  ProgramPath path(module);
  EXPECT_EQ(std::string(gen_getprogdir() ? gen_getprogdir() : "(null)"), dir);
  EXPECT_EQ(gen_in_build_tree(), 1);
  EXPECT_EQ(gen_progdir_is_build_tree(), 1);
  // The directories it would read its data from are the source tree's.
  EXPECT_TRUE(fs::is_directory(dir + "/../src/target"));
  EXPECT_TRUE(fs::is_directory(dir + "/../src/configuration"));
}

TEST(ModuleBuildTree, CopyInAnInstallLikeTreeIsNot) {
  TempDir root;
  // An installation: the program directory with its own data beside it.
  root.mkdirs("inst/bin/target");
  root.mkdirs("inst/bin/defaults");
  const std::string installed = copy_module(root, "inst/bin/hyperflash.so");
  {
    ProgramPath path(installed);
    EXPECT_EQ(std::string(gen_getprogdir() ? gen_getprogdir() : "(null)"), root.file("inst/bin"));
    EXPECT_EQ(gen_in_build_tree(), 0);
  }
  // Installed data wins even with a source tree beside the directory.
  root.mkdirs("inst/src/target");
  root.mkdirs("inst/src/configuration");
  {
    ProgramPath path(installed);
    EXPECT_EQ(gen_in_build_tree(), 0);
  }
  // A bare copy with nothing around it.
  const std::string bare = copy_module(root, "lonely/hyperflash.so");
  ProgramPath path(bare);
  EXPECT_EQ(gen_in_build_tree(), 0);
}

TEST(ModuleBuildTree, CopyBesideASourceTreeIs) {
  // The test looks at the tree around the directory, not at the file: a
  // checkout-like layout makes any module in build/ a build-tree module.
  TempDir root;
  root.mkdirs("src/target");
  root.mkdirs("src/configuration");
  const std::string copy = copy_module(root, "build/hyperflash.so");
  ProgramPath path(copy);
  EXPECT_EQ(gen_in_build_tree(), 1);
}

}  // namespace
