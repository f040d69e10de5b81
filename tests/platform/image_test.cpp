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

// Checks how an address leads to the file loaded there, how symbols are found in an opened image,
// and how loader failures reach the caller as errno and a kept text. imagePath and imageError use
// the same two steps: a call without a buffer gives the length, and a second call fills a buffer
// of that size plus one. g_here lends an address inside the test program, and the module from
// sim::ModuleLoader serves as a real shared object. The fixture restores the image and runtime
// tables after each test.
int g_here;  // an object of this program

using testsupport::selfExe;

std::string imagePath(const void *address) {
  int64_t n = plat_image_path(address, nullptr, 0);
  if (n < 0) return "-1";
  // The length leaves out the terminator, so a path of 10 characters needs 11 bytes here. The
  // resize below takes the extra byte off again.
  std::string path(static_cast<size_t>(n) + 1, '\0');
  EXPECT_EQ(plat_image_path(address, path.data(), path.size()), n);
  path.resize(static_cast<size_t>(n));
  return path;
}

// Device and inode together identify a file, so two spellings of one path compare equal, for
// example when a directory on the way is a symbolic link. A path that cannot be examined counts as
// different.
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
  // Filled with letters, so that a terminator found later must have been written by the call.
  memset(small, 'x', sizeof small);
  // Six bytes hold five characters and the terminator. The result is still the whole length, so a
  // caller sees the cut when the result is not below the buffer's size.
  EXPECT_EQ(plat_image_path(&g_here, small, sizeof small), static_cast<int64_t>(exe.size()));
  EXPECT_EQ(std::string(small), exe.substr(0, 5));
  EXPECT_EQ(plat_executable_path(small, 1), static_cast<int64_t>(exe.size()));
  EXPECT_EQ(small[0], '\0');
}

TEST_F(PlatformImageTest, AddressInNoImageIsENOENT) {
  errno = 0;
  // Address 16 lies in the lowest page, which Linux normally leaves unmapped, so no image can hold
  // it.
  EXPECT_EQ(plat_image_path(reinterpret_cast<const void *>(16), nullptr, 0), -1);
  EXPECT_EQ(errno, ENOENT);
}

// A module opened by a relative name is named by an absolute path.
TEST_F(PlatformImageTest, ModuleOpenedByARelativeNameHasAnAbsolutePath) {
  testsupport::TempDir dir;
  std::string copy = dir.file("hyperflash.so");
  // The copy has an inode of its own, so sameFile below accepts the object opened here and not the
  // module it was copied from.
  std::filesystem::copy_file(sim::ModuleLoader::builtModulePath(), copy);
  std::string old = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is changed just for the dlopen and
  // put back before the handle is checked; a failed load then cannot leave later tests in the
  // temporary directory. It also means that "./hyperflash.so" no longer leads to the module when
  // the path is asked for, so repeating the name given to dlopen would not be enough.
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
  // dlopen without a name gives a valid handle for the program itself, so the missing symbol name
  // is the one thing left to refuse.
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
  // Gives the length whether or not there is a buffer, as the two-step callers expect. 10 is the
  // number of characters in "/fake/prog".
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

// Opening and closing: what the loader says on failure is kept for the
// caller, and the kind of failure shows in errno.
TEST_F(PlatformImageTest, OpenFindsSymbolsAndClosesWithoutALoaderText) {
  const std::string module = sim::ModuleLoader::builtModulePath();
  void *handle = plat_image_open(module.c_str());
  ASSERT_NE(handle, nullptr);
  // Starts with other text to show that the buffer is emptied even when there is nothing to
  // report.
  char text[64] = "untouched";
  errno = 0;
  EXPECT_EQ(plat_image_error(text, sizeof text), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_STREQ(text, "");
  EXPECT_NE(plat_image_symbol(handle, "initializeService"), nullptr);
  EXPECT_EQ(plat_image_error(nullptr, 0), -1);
  EXPECT_EQ(plat_image_close(handle), 0);
  EXPECT_EQ(plat_image_error(nullptr, 0), -1);
}

// dlerror hands out a message once, so the two steps work only because plat_image_error answers
// from a kept copy. A length query that used the text up would make the second call fail.
std::string imageError() {
  int64_t n = plat_image_error(nullptr, 0);
  if (n < 0) return "-1";
  std::string text(static_cast<size_t>(n) + 1, '\0');
  EXPECT_EQ(plat_image_error(text.data(), text.size()), n);
  text.resize(static_cast<size_t>(n));
  return text;
}

TEST_F(PlatformImageTest, FailedOpenSaysWhetherTheObjectWasFound) {
  testsupport::TempDir dir;
  const std::string junk = dir.file("junk.so");
  FILE *f = fopen(junk.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("not an object\n", f);
  fclose(f);
  struct Case {
    std::string name;
    int errnum;
    std::string said;  // part of the loader's text
  };
  // The name without a slash is searched for along the loader's library path, while the other two
  // are opened as given. junk.so exists but is no object, which is what separates ENOEXEC from
  // ENOENT.
  const Case cases[] = {
      {dir.file("missing.so"), ENOENT, "cannot open shared object file"},
      {"libqvr_no_such_library.so", ENOENT, "libqvr_no_such_library.so"},
      {junk, ENOEXEC, "junk.so"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    EXPECT_EQ(plat_image_open(c.name.c_str()), nullptr);
    EXPECT_EQ(errno, c.errnum);
    const std::string said = imageError();
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    // The copy stays until the next call.
    EXPECT_EQ(imageError(), said);
  }
  // A name the boundary refuses never reaches the loader.
  const char *refused[] = {"C:\\lib\\x.so", nullptr};
  for (const char *name : refused) {
    errno = 0;
    EXPECT_EQ(plat_image_open(name), nullptr);
    EXPECT_EQ(errno, name ? ENOENT : EINVAL);
    // The text kept from the junk.so failure has to be gone by now, or a caller would read an old
    // reason for a new refusal.
    EXPECT_EQ(imageError(), "-1");
  }
}

TEST_F(PlatformImageTest, OpenTakesBackslashesAsSeparators) {
  std::string module = sim::ModuleLoader::builtModulePath();
  // To the loader a backslash is an ordinary character, so the open can succeed only if the name
  // is translated first.
  for (char &c : module)
    if (c == '/') c = '\\';
  void *handle = plat_image_open(module.c_str());
  ASSERT_NE(handle, nullptr) << imageError();
  EXPECT_EQ(plat_image_close(handle), 0);
}

TEST_F(PlatformImageTest, MissingSymbolKeepsTheLoadersWordsAndCloseRefusesNull) {
  void *self = plat_image_open(sim::ModuleLoader::builtModulePath().c_str());
  ASSERT_NE(self, nullptr);
  errno = 0;
  EXPECT_EQ(plat_image_symbol(self, "no_such_symbol"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_NE(imageError().find("no_such_symbol"), std::string::npos) << imageError();
  EXPECT_EQ(plat_image_close(self), 0);
  errno = 0;
  EXPECT_EQ(plat_image_close(nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(imageError(), "-1");
}

TEST_F(PlatformImageTest, OpenAndCloseGoThroughTheTable) {
  // Static objects can be used by lambdas without captures, which is what the table's function
  // pointers need. token merely lends an address as a handle; the loader does not know it, so
  // close is replaced along with open.
  static int opened = 0, closed = 0;
  static int token;
  plat_image_table()->open = [](const char *) -> void * { return ++opened, &token; };
  plat_image_table()->close = [](void *) { return ++closed, 0; };
  EXPECT_EQ(plat_image_open("/x/y.so"), &token);
  EXPECT_EQ(plat_image_close(&token), 0);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(closed, 1);
}

TEST_F(PlatformImageTest, RuntimeStartUpFacts) {
  EXPECT_EQ(plat_socket_startup(), 0);
  plat_socket_cleanup();
  errno = 0;
  EXPECT_EQ(plat_set_normal_memory_priority(), -1);
  EXPECT_EQ(errno, ENOSYS);
  static int cleanups = 0;
  // The start-up result is handed on as it is, 10091 here, and is not turned into -1 with errno.
  plat_runtime_table()->socket_startup = [] { return 10091; };
  plat_runtime_table()->socket_cleanup = [] { ++cleanups; };
  EXPECT_EQ(plat_socket_startup(), 10091);
  plat_socket_cleanup();
  EXPECT_EQ(cleanups, 1);
}

}  // namespace
