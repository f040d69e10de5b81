// The test binary as a small child program for the spawn tests, as libuv's
// tests run themselves again: started with argv[1] "--qvr-child=MODE", the
// binary does that one job before any test framework runs and exits.
//
// A test binary that spawns children defines QVR_SPAWN_CHILD_HERE in one of
// its files before including this header, so that the check runs there once.
//
// Modes (output goes to standard output; "/c FILE" before the mode is
// skipped, as a command interpreter given a batch file):
//   args          each further argument followed by a NUL
//   cwd           the working directory
//   env NAME      the variable's value, or "(unset)"
//   exit N        ends with exit code N
//   signal N      ends by signal N
//   cat           copies standard input to standard output
//   fd N          ends with 0 when descriptor N is open, 3 when not
//   stderr TEXT   writes TEXT to standard error
//   sleep MS      sleeps, then ends with 0
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testsupport {

inline std::string childBinary() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// The argument vector for running the child in mode with args.
inline std::vector<std::string> childArgs(const std::string &mode, const std::vector<std::string> &args = {}) {
  std::vector<std::string> v{childBinary(), "--qvr-child=" + mode};
  v.insert(v.end(), args.begin(), args.end());
  return v;
}

// A NULL-terminated vector over the strings (which must outlive it).
inline std::vector<char *> argvOf(const std::vector<std::string> &v) {
  std::vector<char *> r;
  for (const std::string &s : v) r.push_back(const_cast<char *>(s.c_str()));
  r.push_back(nullptr);
  return r;
}

// This process's own argument vector, read before main has it (for the
// checks that turn a test binary into a child).
inline std::vector<std::string> ownCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> argv;
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    argv.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return argv;
}

// Writes all n bytes, or as many as the descriptor takes before it fails.
inline void writeAll(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

namespace spawn_child_detail {

inline void runIfChild() {
  std::vector<std::string> argv = ownCommandLine();
  // Started as a command interpreter ("/c" and a batch file before the
  // mode), the child takes the mode from after them.
  if (argv.size() > 3 && argv[1] == "/c") argv.erase(argv.begin() + 1, argv.begin() + 3);
  const std::string prefix = "--qvr-child=";
  if (argv.size() < 2 || argv[1].compare(0, prefix.size(), prefix) != 0) return;
  const std::string mode = argv[1].substr(prefix.size());
  const std::string a = argv.size() > 2 ? argv[2] : "";
  if (mode == "args") {
    for (size_t i = 2; i < argv.size(); ++i) writeAll(1, argv[i].c_str(), argv[i].size() + 1);
  } else if (mode == "cwd") {
    std::string cwd = std::filesystem::current_path().string();
    writeAll(1, cwd.c_str(), cwd.size());
  } else if (mode == "env") {
    const char *v = std::getenv(a.c_str());
    std::string out = v ? v : "(unset)";
    writeAll(1, out.c_str(), out.size());
  } else if (mode == "exit") {
    ::_exit(std::atoi(a.c_str()));
  } else if (mode == "signal") {
    ::signal(std::atoi(a.c_str()), SIG_DFL);
    ::raise(std::atoi(a.c_str()));
  } else if (mode == "cat") {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(0, buf, sizeof buf)) > 0) writeAll(1, buf, static_cast<size_t>(n));
  } else if (mode == "fd") {
    ::_exit(::fcntl(std::atoi(a.c_str()), F_GETFD) >= 0 ? 0 : 3);
  } else if (mode == "stderr") {
    writeAll(2, a.c_str(), a.size());
  } else if (mode == "sleep") {
    ::usleep(static_cast<useconds_t>(std::atoi(a.c_str())) * 1000u);
  }
  ::_exit(0);
}

}  // namespace spawn_child_detail

#ifdef QVR_SPAWN_CHILD_HERE
namespace {
const bool kSpawnChildChecked = (spawn_child_detail::runIfChild(), true);
}  // namespace
#endif

}  // namespace testsupport
