// Loaded images of the platform layer: the file that holds an address, the
// running program's file, symbols of an opened image; and the start-up
// facts of the runtime.
#include "platform/image.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/runtime.h"
#include "sim/module_loader.h"
#include "support/program_path.h"
#include "support/test_support.h"

namespace {

int g_here;  // an object of this program

using testsupport::selfExe;

std::string imagePath(const void *address) {
  int64_t n = plat_image_path(address, nullptr, 0);
  if (n < 0) return "-1";
  std::string path(static_cast<size_t>(n) + 1, '\0');
  EXPECT_EQ(plat_image_path(address, path.data(), path.size()), n);
  path.resize(static_cast<size_t>(n));
  return path;
}

bool sameFile(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

class PlatformImageTest : public ::testing::Test {
 protected:
  void TearDown() override {
    plat_image_reset();
    plat_runtime_reset();
  }
};

TEST_F(PlatformImageTest, AddressOfTheProgramGivesTheProgramFile) {
  std::string exe = selfExe();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(imagePath(&g_here), exe);
  char buf[4096];
  EXPECT_EQ(plat_executable_path(buf, sizeof buf), static_cast<int64_t>(exe.size()));
  EXPECT_EQ(std::string(buf), exe);
}

TEST_F(PlatformImageTest, ShortBufferIsCutAndTerminatedAndTheLengthStillWhole) {
  std::string exe = selfExe();
  char small[6];
  memset(small, 'x', sizeof small);
  EXPECT_EQ(plat_image_path(&g_here, small, sizeof small), static_cast<int64_t>(exe.size()));
  EXPECT_EQ(std::string(small), exe.substr(0, 5));
  EXPECT_EQ(plat_executable_path(small, 1), static_cast<int64_t>(exe.size()));
  EXPECT_EQ(small[0], '\0');
}

TEST_F(PlatformImageTest, AddressInNoImageIsENOENT) {
  errno = 0;
  EXPECT_EQ(plat_image_path(reinterpret_cast<const void *>(16), nullptr, 0), -1);
  EXPECT_EQ(errno, ENOENT);
}

// A module opened by a relative name is named by an absolute path.
TEST_F(PlatformImageTest, ModuleOpenedByARelativeNameHasAnAbsolutePath) {
  testsupport::TempDir dir;
  std::string copy = dir.file("hyperflash.so");
  std::filesystem::copy_file(sim::ModuleLoader::builtModulePath(), copy);
  std::string old = std::filesystem::current_path();
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  void *handle = dlopen("./hyperflash.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_EQ(chdir(old.c_str()), 0);
  ASSERT_NE(handle, nullptr) << dlerror();
  void *entry = plat_image_symbol(handle, "GSwitch_SORegistrationCallback");
  ASSERT_NE(entry, nullptr);
  std::string path = imagePath(entry);
  EXPECT_EQ(path.front(), '/') << path;
  EXPECT_TRUE(sameFile(path, copy)) << path;
  errno = 0;
  EXPECT_EQ(plat_image_symbol(handle, "gen_calloc"), nullptr);  // hidden
  EXPECT_EQ(errno, ENOENT);
  dlclose(handle);
}

TEST_F(PlatformImageTest, SymbolOfNoImageOrNoNameIsEINVAL) {
  errno = 0;
  EXPECT_EQ(plat_image_symbol(nullptr, "x"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  void *self = dlopen(nullptr, RTLD_NOW);
  errno = 0;
  EXPECT_EQ(plat_image_symbol(self, nullptr), nullptr);
  EXPECT_EQ(errno, EINVAL);
  dlclose(self);
}

TEST_F(PlatformImageTest, LookupsGoThroughTheTable) {
  plat_image_table()->image_path = [](const void *, char *, size_t) -> int64_t {
    errno = EIO;
    return -1;
  };
  plat_image_table()->executable_path = [](char *buf, size_t size) -> int64_t {
    if (size) snprintf(buf, size, "/fake/prog");
    return 10;
  };
  errno = 0;
  EXPECT_EQ(plat_image_path(&g_here, nullptr, 0), -1);
  EXPECT_EQ(errno, EIO);
  char buf[32];
  EXPECT_EQ(plat_executable_path(buf, sizeof buf), 10);
  EXPECT_STREQ(buf, "/fake/prog");
}

TEST_F(PlatformImageTest, RuntimeStartUpFacts) {
  EXPECT_EQ(plat_socket_startup(), 0);
  plat_socket_cleanup();
  errno = 0;
  EXPECT_EQ(plat_set_normal_memory_priority(), -1);
  EXPECT_EQ(errno, ENOSYS);
  static int cleanups = 0;
  plat_runtime_table()->socket_startup = [] { return 10091; };
  plat_runtime_table()->socket_cleanup = [] { ++cleanups; };
  EXPECT_EQ(plat_socket_startup(), 10091);
  plat_socket_cleanup();
  EXPECT_EQ(cleanups, 1);
}

}  // namespace
