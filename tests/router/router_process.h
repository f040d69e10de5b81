// The test router as a child process of a test: started with a fresh port
// file and record file in a directory of the test's choice, its port read
// once it listens, its record lines read and awaited, and ended (killed and
// reaped) when the object goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testrouter {

// The program test_router of this build.
std::string routerProgram();

class RouterProcess {
 public:
  // dir must exist; the files "port" and "record" are made in it. args are
  // further options of the router (router/test_router.h).
  RouterProcess(const std::string &dir, std::vector<std::string> args);
  ~RouterProcess();
  RouterProcess(const RouterProcess &) = delete;
  RouterProcess &operator=(const RouterProcess &) = delete;

  // Starts the router and waits (at most timeoutMs) until it listens.
  bool start(std::string *error, int timeoutMs = 10000);
  int port() const { return port_; }
  int32_t pid() const { return pid_; }
  std::string recordPath() const { return dir_ + "/record"; }

  // Every complete line of the record file so far.
  std::vector<std::string> records() const;
  // Waits (at most timeoutMs) for a record line that begins with prefix;
  // the line, or empty at the time limit.
  std::string waitForRecord(const std::string &prefix, int timeoutMs = 10000) const;
  // The record lines that begin with prefix.
  std::vector<std::string> recordsStartingWith(const std::string &prefix) const;

  // Waits (at most timeoutMs) for the router to end by itself: its exit code,
  // or -2 at the time limit (it is then still running).
  int waitForExit(int timeoutMs);
  // Ends the router at once and reaps it.
  void stop();

 private:
  std::string dir_;
  std::vector<std::string> args_;
  int32_t pid_ = -1;
  int port_ = 0;
};

}  // namespace testrouter
