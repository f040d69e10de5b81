// The test binary as a child for the process helpers' tests.
#include "process_helper_child.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/spawn_child.h"

namespace helperchild {
namespace {

void writeAll(int fd, const std::string &s) { testsupport::writeAll(fd, s.data(), s.size()); }

// Takes the arguments from the process's own command line, because it runs during static
// initialization, before main has received any. Without the prefix in argv[1] it returns and the
// tests run as usual; with it, the process ends here.
void runIfChild() {
  const std::vector<std::string> argv = testsupport::ownCommandLine();
  const std::string prefix = "--qvr-helper=";
  if (argv.size() < 2 || argv[1].compare(0, prefix.size(), prefix) != 0) return;
  const std::string mode = argv[1].substr(prefix.size());
  // A missing argument reads as an empty string, which atoi turns into 0.
  auto arg = [&](size_t i) { return i < argv.size() ? argv[i] : std::string(); };
  int code = 0;
  if (mode == "argsto") {
    std::string text;
    for (size_t i = 3; i < argv.size(); ++i) text += argv[i] + '\0';
    // The text goes to a temporary name first and is then renamed, since waitForArgs takes the
    // mere existence of the file as the sign that it is complete.
    const std::string tmp = arg(2) + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      writeAll(fd, text);
      ::close(fd);
      std::rename(tmp.c_str(), arg(2).c_str());
    }
  } else if (mode == "outerr") {
    writeAll(2, arg(3));
    writeAll(1, arg(2));
    code = argv.size() > 4 ? std::atoi(arg(4).c_str()) : 0;
  } else if (mode == "tostdin") {
    writeAll(0, arg(2));
    ::usleep(static_cast<useconds_t>(std::atoi(arg(3).c_str())) * 1000u);
  }
  ::_exit(code);
}

// The comma expression exists for its side effect: initializing this constant runs the child's job
// before main.
const bool kChecked = (runIfChild(), true);

}  // namespace

bool waitForArgs(const std::string &file, int ms, std::vector<std::string> *out) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::ifstream in(file, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  out->clear();
  // Each NUL ends one argument, so empty arguments survive: "a", NUL, NUL, "b", NUL gives "a", ""
  // and "b".
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\0', start);
    out->push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

}  // namespace helperchild
