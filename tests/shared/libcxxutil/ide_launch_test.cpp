// Starting the development environment or a debugger on a process, played
// by a small script whose path holds a blank and which records its
// arguments.
#include "shared/libcxxutil/ut_ide_launch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using V = std::vector<std::string>;

// "my ide/ide prog": writes its arguments, one a line, into "args" beside
// itself (whole, by a rename).
class FakeIde {
 public:
  FakeIde() {
    program_ = dir_.write("my ide/ide prog",
                          "#!/bin/sh\n"
                          "d=\"${0%/*}\"\n"
                          "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/args.tmp\"\n"
                          "mv \"$d/args.tmp\" \"$d/args\"\n");
    fs::permissions(program_, fs::perms::owner_all);
  }
  const std::string &program() const { return program_; }
  // The arguments the program received, waiting for them up to 10 s.
  bool args(V *out) const {
    const std::string file = dir_.file("my ide/args");
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!fs::exists(file)) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::ifstream in(file);
    out->clear();
    for (std::string line; std::getline(in, line);) out->push_back(line);
    return true;
  }

 private:
  testsupport::TempDir dir_;
  std::string program_;
};

TEST(UtLaunchIde, AProgramPathWithABlankIsOneArgumentAndThePidComesLast) {
  FakeIde ide;
  const auto start = Clock::now();
  EXPECT_TRUE(ut_launch_ide(4242, ide.program().c_str(), "-a 'b c' -d"));
  // Another process: no wait for a debugger to attach.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900));
  V got;
  ASSERT_TRUE(ide.args(&got));
  EXPECT_EQ(got, (V{"-a", "b c", "-d", "4242"}));
}

TEST(UtLaunchIde, DefaultOptions) {
  FakeIde ide;
  EXPECT_TRUE(ut_launch_ide(7, ide.program().c_str(), nullptr));
  V got;
  ASSERT_TRUE(ide.args(&got));
  EXPECT_EQ(got, (V{"-sr_private", "-nosplash", "-P", "7"}));
}

TEST(UtLaunchIde, EmptyOptionsLeaveOnlyThePid) {
  FakeIde ide;
  EXPECT_TRUE(ut_launch_ide(7, ide.program().c_str(), ""));
  V got;
  ASSERT_TRUE(ide.args(&got));
  EXPECT_EQ(got, (V{"7"}));
}

TEST(UtLaunchIde, AProgramThatCannotStartIsFalse) {
  testsupport::TempDir tmp;
  EXPECT_FALSE(ut_launch_ide(7, tmp.file("no such ide").c_str(), "-x"));
  // Without a program the development environment must lie in its install
  // place, which a build tree does not have.
  EXPECT_FALSE(ut_launch_ide(7, nullptr, "-x"));
}

TEST(UtAttachDebuggerToSelf, GivesTheOwnPidAndWaitsForTheDebugger) {
  FakeIde ide;
  const auto start = Clock::now();
  EXPECT_TRUE(ut_attach_debugger_to_self(ide.program().c_str(), "-attach"));
  // The second's sleep, then the spin.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1000));
  V got;
  ASSERT_TRUE(ide.args(&got));
  EXPECT_EQ(got, (V{"-attach", std::to_string(plat_getpid())}));
}

}  // namespace
