/*
 * Scope guards that put the file system, environment, current directory or view-path state back in
 * their destructors, plus small file helpers. Cleanup follows C++ destruction order, so guards
 * nested in one scope unwind in reverse. The directory guards pass an error code to the file
 * system calls, so a failed cleanup does not throw from a destructor.
 */
#include "support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shared/gen_vpath.h"

namespace fs = std::filesystem;

namespace testsupport {

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "qvrtest_XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so it needs the string's own writable buffer.
  char *made = mkdtemp(tmpl.data());
  path_ = made ? made : tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::file(const std::string &rel) const { return path_ + "/" + rel; }

std::string TempDir::write(const std::string &rel, const std::string &text) const {
  fs::path p = fs::path(path_) / rel;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << text;
  return p.string();
}

std::string TempDir::mkdirs(const std::string &rel) const {
  fs::path p = fs::path(path_) / rel;
  fs::create_directories(p);
  return p.string();
}

ScopedEnv::ScopedEnv(const std::string &name, const std::optional<std::string> &value) : name_(name) {
  // Copied before the change below, which may invalidate the pointer. A variable that was unset
  // leaves old_ empty, so the destructor removes it; one set to "" is restored as "".
  if (const char *v = getenv(name.c_str())) old_ = v;
  if (value)
    setenv(name.c_str(), value->c_str(), 1);
  else
    unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

std::optional<std::string> readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  // An empty file inserts nothing and sets only ss's failbit, so the result is "", distinct from
  // nullopt.
  ss << in.rdbuf();
  return ss.str();
}

ScopedCwd::ScopedCwd() {
  std::error_code ec;
  old_ = fs::current_path(ec).string();
  // Here the flag means only that old_ is known, so the destructor returns there even if the test
  // changes directory itself.
  entered_ = !ec;
}

ScopedCwd::ScopedCwd(const std::string &dir) {
  std::error_code ec;
  old_ = fs::current_path(ec).string();
  fs::current_path(dir, ec);
  entered_ = !ec;
}

ScopedCwd::~ScopedCwd() {
  std::error_code ec;
  if (entered_) fs::current_path(old_, ec);
}

std::string currentDir() {
  std::error_code ec;
  std::string dir = fs::current_path(ec).string();
  return ec ? std::string() : dir;
}

// dir_ is declared before cwd_, so the directory exists before it is entered and is left before it
// is removed; swapping the members breaks both.
InTempDir::InTempDir() : cwd_(dir_.path()) {}

ScopedViewPath::ScopedViewPath(int mode) { gen_viewpathing(mode); }

ScopedViewPath::~ScopedViewPath() { gen_vpath_internal::reset(); }

}  // namespace testsupport
