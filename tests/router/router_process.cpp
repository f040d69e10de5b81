// Starting, watching and ending the test router process.
#include "router/router_process.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/spawn.h"

namespace testrouter {

std::string routerProgram() { return QVR_TEST_ROUTER_PROGRAM; }

RouterProcess::RouterProcess(const std::string &dir, std::vector<std::string> args)
    : dir_(dir), args_(std::move(args)) {}

RouterProcess::~RouterProcess() { stop(); }

bool RouterProcess::start(std::string *error, int timeoutMs) {
  const std::string portFile = dir_ + "/port";
  // A port file left by an earlier run would end the wait below at once with an old port, so both
  // files go before the router starts.
  std::remove(portFile.c_str());
  std::remove(recordPath().c_str());
  std::vector<std::string> all = {routerProgram(), "--port-file", portFile, "--record-file", recordPath()};
  all.insert(all.end(), args_.begin(), args_.end());
  std::vector<char *> argv;
  // argv holds pointers into the strings of all, so that vector must not grow or go away between
  // here and the spawn call.
  for (std::string &s : all) argv.push_back(s.data());
  argv.push_back(nullptr);
  const std::string program = routerProgram();
  plat_spawn_request request{};
  request.program = program.c_str();
  request.argv = argv.data();
  request.envp = nullptr;
  request.cwd = nullptr;
  request.stdin_fd = -1;
  request.stdout_fd = -1;
  request.stderr_fd = -1;
  request.new_session = 0;
  pid_ = plat_spawn_start(&request);
  if (pid_ < 0) {
    *error = "cannot start " + program;
    return false;
  }
  const int32_t begin = plat_tick_ms();
  while (plat_tick_ms() - begin < timeoutMs) {
    std::ifstream in(portFile);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The closing newline shows that the number is complete: "4711" without it counts as half
    // written and is read again 5 ms later.
    if (!text.empty() && text.back() == '\n') {
      port_ = std::stoi(text);
      return port_ > 0;
    }
    int code = 0;
    // With a time limit of 0 this is a mere look; 0 means the child has ended. Clearing pid_ then
    // keeps stop() from killing a process id that is no longer ours.
    if (plat_spawn_wait(&pid_, 1, 0, 0, &code) == 0) {
      pid_ = -1;
      *error = "the router ended with code " + std::to_string(code) + " before it listened";
      return false;
    }
    plat_sleep_ms(5);
  }
  *error = "the router did not listen in time";
  return false;
}

std::vector<std::string> RouterProcess::records() const {
  std::ifstream in(recordPath());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  size_t start = 0;
  // Text after the last newline is a line still being written and is left out: "A\nB\nC" gives "A"
  // and "B".
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start)) {
    lines.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  return lines;
}

std::vector<std::string> RouterProcess::recordsStartingWith(const std::string &prefix) const {
  std::vector<std::string> out;
  for (const std::string &line : records())
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
  return out;
}

std::string RouterProcess::waitForRecord(const std::string &prefix, int timeoutMs) const {
  const int32_t begin = plat_tick_ms();
  // The records are read before the clock is looked at, so even a time limit of 0 gets one try.
  do {
    std::vector<std::string> found = recordsStartingWith(prefix);
    if (!found.empty()) return found.front();
    plat_sleep_ms(5);
  } while (plat_tick_ms() - begin < timeoutMs);
  return std::string();
}

int RouterProcess::waitForExit(int timeoutMs) {
  if (pid_ < 0) return -1;
  int code = 0;
  const int r = plat_spawn_wait(&pid_, 1, 0, timeoutMs, &code);
  // At the time limit pid_ stays set, so that stop() can still end the router.
  if (r == -2) return -2;
  pid_ = -1;
  return r == 0 ? code : -1;
}

void RouterProcess::stop() {
  // With no child left this does nothing, so a second call and the destructor's own call after it
  // do no harm.
  if (pid_ < 0) return;
  (void)plat_spawn_kill(pid_);
  int code = 0;
  (void)plat_spawn_wait(&pid_, 1, 0, 10000, &code);
  pid_ = -1;
}

}  // namespace testrouter
