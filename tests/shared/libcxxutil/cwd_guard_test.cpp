// The working-directory guard: entering, creating, failing, nesting and going
// back on every way out of a scope.
#include "shared/libcxxutil/ut_cwd_guard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shared/gen_progdir.h"
#include "shared/gen_vpath.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::currentDir;

// Forgets the cached current directory when made and when it goes, so that
// the guard reads the directory the test (or the next one) really is in.
struct FreshCwdCache {
  FreshCwdCache() { gen_progdir_internal::reset(); }
  ~FreshCwdCache() { gen_progdir_internal::reset(); }
};

// Members are built top to bottom and destroyed in reverse, and the fixture depends on it: the
// cache is reset before and after tmp_ is made, and again on both sides of its destruction.
// Reordering the fields would leave a cached directory from the wrong side of a change.
class WorkingDirGuardTest : public ::testing::Test {
 protected:
  FreshCwdCache cache_before_;  // destroyed after the directory change is undone
  testsupport::InTempDir tmp_;
  // Declared after tmp_, so it is destroyed first and the cache is already empty when tmp_ goes.
  FreshCwdCache cache_;
  // canonical() resolves symbolic links, so that a temporary directory reached through a link
  // still compares equal to the reported current directory. It throws if the path does not exist.
  std::string root() const { return fs::canonical(tmp_.dir().path()).string(); }
};

TEST_F(WorkingDirGuardTest, EntersAnExistingDirectoryAndGoesBack) {
  const std::string start = currentDir();
  const std::string sub = tmp_.dir().mkdirs("sub");
  {
    WorkingDirGuard guard(sub.c_str(), false);
    EXPECT_FALSE(guard.failed());
    EXPECT_EQ(currentDir(), fs::canonical(sub).string());
  }
  EXPECT_EQ(currentDir(), start);
}

TEST_F(WorkingDirGuardTest, MissingDirectoryWithoutCreateFailsAndStays) {
  const std::string start = currentDir();
  // Two levels are absent, so a guard that made only the parent would also be caught by the checks
  // below.
  const std::string missing = tmp_.dir().file("missing/deeper");
  {
    WorkingDirGuard guard(missing.c_str(), false);
    EXPECT_TRUE(guard.failed());
    EXPECT_EQ(currentDir(), start);
    EXPECT_FALSE(fs::exists(missing));
  }
  EXPECT_EQ(currentDir(), start);
}

TEST_F(WorkingDirGuardTest, CreateMakesTheWholeMissingPathAndEntersIt) {
  const std::string start = currentDir();
  const std::string deep = tmp_.dir().file("a/b/c");
  {
    WorkingDirGuard guard(deep.c_str(), true);
    EXPECT_FALSE(guard.failed());
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(currentDir(), fs::canonical(deep).string());
  }
  EXPECT_EQ(currentDir(), start);
}

TEST_F(WorkingDirGuardTest, AFileIsADirectoryThatCannotBeEntered) {
  const std::string start = currentDir();
  const std::string file = tmp_.dir().write("plain", "x");
  // With create set, the existing plain file must still count as a failure, just as without it.
  for (bool create : {false, true}) {
    WorkingDirGuard guard(file.c_str(), create);
    EXPECT_TRUE(guard.failed()) << create;
    // Checked while the failed guard is still alive, so this shows that it never moved, not that
    // it went back.
    EXPECT_EQ(currentDir(), start);
  }
}

TEST_F(WorkingDirGuardTest, RelativeAndHomeNamesAreExpandedFirst) {
  tmp_.dir().mkdirs("rel/inner");
  tmp_.dir().mkdirs("home/place");
  // Set before the guards and declared outside their scopes, so HOME holds this value for the
  // whole life of the "~/place" guard.
  testsupport::ScopedEnv home("HOME", tmp_.dir().file("home"));
  const std::string start = currentDir();
  {
    WorkingDirGuard guard("rel/inner", false);
    EXPECT_FALSE(guard.failed());
    EXPECT_EQ(currentDir(), root() + "/rel/inner");
  }
  EXPECT_EQ(currentDir(), start);
  {
    WorkingDirGuard guard("~/place", false);
    EXPECT_FALSE(guard.failed());
    EXPECT_EQ(currentDir(), root() + "/home/place");
  }
  EXPECT_EQ(currentDir(), start);
}

TEST_F(WorkingDirGuardTest, NestedGuardsRestoreInTurn) {
  const std::string start = currentDir();
  const std::string outer = tmp_.dir().mkdirs("outer");
  const std::string inner = tmp_.dir().mkdirs("outer/inner");
  {
    WorkingDirGuard a(outer.c_str(), false);
    ASSERT_FALSE(a.failed());
    {
      // Relative to the outer guard's directory.
      WorkingDirGuard b("inner", false);
      // Only outer has an "inner" below it; resolved against the starting directory the name would
      // not exist and the guard would fail.
      ASSERT_FALSE(b.failed());
      EXPECT_EQ(currentDir(), fs::canonical(inner).string());
    }
    // The inner guard returns to where it was made, which is outer and not start.
    EXPECT_EQ(currentDir(), fs::canonical(outer).string());
  }
  EXPECT_EQ(currentDir(), start);
}

TEST_F(WorkingDirGuardTest, GuardWithoutDirectoryUndoesChangesMadeMeanwhile) {
  const std::string start = currentDir();
  const std::string elsewhere = tmp_.dir().mkdirs("elsewhere");
  {
    WorkingDirGuard guard;
    EXPECT_FALSE(guard.failed());
    EXPECT_EQ(currentDir(), start);
    // The move bypasses the guard, which must therefore have noted the directory when it was made
    // rather than when it changes one.
    ASSERT_EQ(V_chdir(elsewhere.c_str()), 0);
    EXPECT_EQ(currentDir(), fs::canonical(elsewhere).string());
  }
  EXPECT_EQ(currentDir(), start);
}

TEST_F(WorkingDirGuardTest, ChangeKeepsTheDirectoryOfTheGuardsMaking) {
  const std::string start = currentDir();
  const std::string one = tmp_.dir().mkdirs("one");
  const std::string two = tmp_.dir().mkdirs("two");
  {
    WorkingDirGuard guard(one.c_str(), false);
    guard.change(two.c_str(), false);
    EXPECT_FALSE(guard.failed());
    EXPECT_EQ(currentDir(), fs::canonical(two).string());
    // A failed change stays in the last directory entered, here two; it falls back neither to one
    // nor to start.
    guard.change(tmp_.dir().file("nowhere").c_str(), false);
    EXPECT_TRUE(guard.failed());
    EXPECT_EQ(currentDir(), fs::canonical(two).string());
    // A NULL directory changes nothing, the failure of the last change
    // included.
    guard.change(nullptr, false);
    EXPECT_TRUE(guard.failed());
    guard.change(one.c_str(), false);
    // A later successful change clears the failure that the NULL call left standing.
    EXPECT_FALSE(guard.failed());
  }
  EXPECT_EQ(currentDir(), start);
}

// Leaves the scope of its guard by the path chosen.
int leaveBy(int path, const std::string &dir, std::string *seen) {
  // A local object, so its destructor runs on each return below. The directory seen inside has to
  // go out through the pointer, since it is undone by the time the caller looks.
  WorkingDirGuard guard(dir.c_str(), false);
  *seen = currentDir();
  // Path 0 returns before the loop, 1 and 2 return from inside it, and 3 matches no i, so the loop
  // runs out and -1 is returned.
  if (path == 0) return 0;
  for (int i = 0; i < 3; ++i)
    if (i == path) return i;
  return -1;
}

TEST_F(WorkingDirGuardTest, EveryWayOutOfTheScopeGoesBack) {
  const std::string start = currentDir();
  const std::string sub = tmp_.dir().mkdirs("exit paths");
  // The four values take each return statement of leaveBy, the one inside the loop twice.
  for (int path = 0; path < 4; ++path) {
    std::string seen;
    leaveBy(path, sub, &seen);
    EXPECT_EQ(seen, fs::canonical(sub).string()) << path;
    EXPECT_EQ(currentDir(), start) << path;
  }
}

}  // namespace
