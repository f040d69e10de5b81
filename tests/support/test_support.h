// Small helpers shared by the test binaries.
#pragma once

#include <optional>
#include <string>

namespace testsupport {

// A fresh directory under the system temporary directory, removed with all
// its contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }
  // path() + "/" + rel
  std::string file(const std::string &rel) const;
  // Writes text to rel (creating parent directories); returns the full path.
  std::string write(const std::string &rel, const std::string &text) const;
  // Creates the directory rel and its parents; returns the full path.
  std::string mkdirs(const std::string &rel) const;

 private:
  std::string path_;
};

// Sets (or, with nullopt, removes) an environment variable for the lifetime
// of the object and restores the previous state afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const std::string &name, const std::optional<std::string> &value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Makes dir the current directory for the lifetime of the object (or, made
// without one, only remembers the current directory) and goes back to the
// previous one afterwards; plain chdir, outside the view path.
class ScopedCwd {
 public:
  ScopedCwd();
  explicit ScopedCwd(const std::string &dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd &) = delete;
  ScopedCwd &operator=(const ScopedCwd &) = delete;

  // Whether the change to dir succeeded.
  bool entered() const { return entered_; }

 private:
  std::string old_;
  bool entered_ = false;
};

// The current directory as the system reports it ("" when unknown).
std::string currentDir();

// A fresh temporary directory that is the current directory for the lifetime
// of the object; the previous one is current again before the tree goes.
class InTempDir {
 public:
  InTempDir();
  const TempDir &dir() const { return dir_; }

 private:
  TempDir dir_;
  ScopedCwd cwd_;
};

// Switches view paths on in the given mode (gen_viewpathing) for the lifetime
// of the object; afterwards the view-path state is as at load, the node list
// not yet read, so that the next test may switch them on again (the system
// reads the list once per process). The node list comes from the environment
// (ScopedEnv) and the current directory (ScopedCwd), set before.
class ScopedViewPath {
 public:
  explicit ScopedViewPath(int mode);
  ~ScopedViewPath();
  ScopedViewPath(const ScopedViewPath &) = delete;
  ScopedViewPath &operator=(const ScopedViewPath &) = delete;
};

// The environment of a view-path node list for the lifetime of the object:
// NVPATH as given, NVSRPATH and QVR_VP_OFF unset, and dir the current
// directory (entered() says whether that succeeded). ScopedViewPath then
// switches view paths on over it.
class ScopedNodeList {
 public:
  ScopedNodeList(const std::string &nodes, const std::string &dir)
      : nvpath_("NVPATH", nodes), nvsrpath_("NVSRPATH", std::nullopt), off_("QVR_VP_OFF", std::nullopt), cwd_(dir) {}
  bool entered() const { return cwd_.entered(); }

 private:
  ScopedEnv nvpath_, nvsrpath_, off_;
  ScopedCwd cwd_;
};

// Whole contents of a file, or nullopt.
std::optional<std::string> readFile(const std::string &path);

}  // namespace testsupport
