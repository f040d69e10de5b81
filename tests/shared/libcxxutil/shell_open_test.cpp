// Opening a target with the desktop's opener, played by a small script
// found through PATH.
#include "shared/libcxxutil/ut_shell_open.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;

// A directory holding an opener that writes its argument into "opened"
// beside itself and ends with $OPEN_CODE (0 when unset).
class FakeOpener {
 public:
  FakeOpener() {
    const std::string script = dir_.write(UT_SHELL_OPENER,
                                          "#!/bin/sh\n"
                                          "printf '%s' \"$1\" > \"${0%/*}/opened\"\n"
                                          "exit ${OPEN_CODE:-0}\n");
    fs::permissions(script, fs::perms::owner_all);
  }
  const std::string &path() const { return dir_.path(); }
  std::optional<std::string> opened() const { return testsupport::readFile(dir_.file("opened")); }

 private:
  testsupport::TempDir dir_;
};

TEST(UtShellOpen, HandsTheTargetToTheOpenerAsOneArgument) {
  FakeOpener opener;
  ScopedEnv path("PATH", opener.path()), code("OPEN_CODE", std::nullopt);
  const std::string target = "/tmp/a \"b\"; c.html";
  EXPECT_TRUE(ut_shell_open(target.c_str()));
  EXPECT_EQ(opener.opened(), target);
}

TEST(UtShellOpen, AFailureTheOpenerReportsIsFalse) {
  FakeOpener opener;
  ScopedEnv path("PATH", opener.path()), code("OPEN_CODE", "3");
  EXPECT_FALSE(ut_shell_open("x.html"));
  EXPECT_EQ(opener.opened(), "x.html");
}

TEST(UtShellOpen, WithoutOpenerOrTargetNothingOpens) {
  testsupport::TempDir empty;
  ScopedEnv path("PATH", empty.path());
  EXPECT_FALSE(ut_shell_open("x.html"));
  FakeOpener opener;
  ScopedEnv path2("PATH", opener.path());
  EXPECT_FALSE(ut_shell_open(nullptr));
  EXPECT_FALSE(ut_shell_open(""));
  EXPECT_EQ(opener.opened(), std::nullopt);
}

}  // namespace
