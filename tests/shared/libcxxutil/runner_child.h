// More child programs for the process-runner tests, beside those of
// support/spawn_child.h: the test binary started with argv[1]
// "--qvr-runner-child=MODE" does that one job before any test runs and
// exits. One file of the binary defines QVR_RUNNER_CHILD_HERE before
// including this header.
//
// Modes:
//   hex             reads standard input to its end, writes its bytes as hex
//   environ         writes every environment string followed by a NUL
//   devnull N       ends with 0 when descriptor N is the null device, 4 when
//                   it is something else, 3 when it is closed
//   closeout MS     closes standard output, sleeps, ends with 0
//   holdout MS      writes "child\n", leaves a grandchild holding standard
//                   output for MS, and ends with 0 at once
//   both MS TEXT    sleeps MS, writes TEXT to standard output and error,
//                   then sleeps 20 s
//   interleave N    writes "out I\n" to standard output and "err I\n" to
//                   standard error for I = 1..N, one after the other
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/spawn_child.h"

extern char **environ;

namespace runnerchild {

inline std::vector<std::string> args(const std::string &mode, const std::vector<std::string> &more = {}) {
  std::vector<std::string> v{std::filesystem::read_symlink("/proc/self/exe").string(), "--qvr-runner-child=" + mode};
  v.insert(v.end(), more.begin(), more.end());
  return v;
}

namespace detail {

using testsupport::writeAll;

inline void writeText(int fd, const std::string &s) { writeAll(fd, s.data(), s.size()); }

inline void sleepMs(int ms) { ::usleep(static_cast<useconds_t>(ms) * 1000u); }

inline void runIfChild() {
  const std::vector<std::string> argv = testsupport::ownCommandLine();
  const std::string prefix = "--qvr-runner-child=";
  if (argv.size() < 2 || argv[1].compare(0, prefix.size(), prefix) != 0) return;
  const std::string mode = argv[1].substr(prefix.size());
  const std::string a = argv.size() > 2 ? argv[2] : "";
  const std::string b = argv.size() > 3 ? argv[3] : "";
  if (mode == "hex") {
    static const char digits[] = "0123456789abcdef";
    unsigned char buf[4096];
    ssize_t n;
    while ((n = ::read(0, buf, sizeof buf)) > 0) {
      std::string out;
      for (ssize_t i = 0; i < n; ++i) {
        out += digits[buf[i] >> 4];
        out += digits[buf[i] & 15];
      }
      writeText(1, out);
    }
  } else if (mode == "environ") {
    for (char **e = environ; *e; ++e) writeAll(1, *e, std::char_traits<char>::length(*e) + 1);
  } else if (mode == "devnull") {
    struct stat fd {}, null {};
    if (::fstat(std::atoi(a.c_str()), &fd) != 0) ::_exit(3);
    if (::stat("/dev/null", &null) != 0) ::_exit(5);
    ::_exit(fd.st_rdev == null.st_rdev && S_ISCHR(fd.st_mode) ? 0 : 4);
  } else if (mode == "closeout") {
    ::close(1);
    sleepMs(std::atoi(a.c_str()));
  } else if (mode == "holdout") {
    writeText(1, "child\n");
    if (::fork() == 0) {
      sleepMs(std::atoi(a.c_str()));
      ::_exit(0);
    }
  } else if (mode == "both") {
    sleepMs(std::atoi(a.c_str()));
    writeText(1, b);
    writeText(2, b);
    sleepMs(20000);
  } else if (mode == "interleave") {
    int n = std::atoi(a.c_str());
    for (int i = 1; i <= n; ++i) {
      writeText(1, "out " + std::to_string(i) + "\n");
      writeText(2, "err " + std::to_string(i) + "\n");
    }
  }
  ::_exit(0);
}

}  // namespace detail

#ifdef QVR_RUNNER_CHILD_HERE
namespace {
const bool kRunnerChildChecked = (detail::runIfChild(), true);
}  // namespace
#endif

}  // namespace runnerchild
