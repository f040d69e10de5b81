// Loads the built module the way a debugger host does: dlopen with local
// symbols, then the seven entry points by name.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

class ModuleLoader {
 public:
  ModuleLoader() = default;
  ~ModuleLoader();
  ModuleLoader(const ModuleLoader &) = delete;
  ModuleLoader &operator=(const ModuleLoader &) = delete;

  // Opens the module at path (the built one when empty); false with error().
  bool open(const std::string &path = std::string());
  void close();
  bool isOpen() const { return handle_ != nullptr; }
  const std::string &error() const { return error_; }
  const std::string &path() const { return path_; }

  // Any symbol of the module's dynamic table, or NULL.
  void *symbol(const char *name) const;

  template <typename Fn>
  Fn entry(const char *name) const {
    return reinterpret_cast<Fn>(symbol(name));
  }

  // The names the module must export, in the order the host resolves them.
  static const char *const kEntryPoints[7];

  // The module the build produced.
  static std::string builtModulePath();

 private:
  void *handle_ = nullptr;
  std::string error_;
  std::string path_;
};

}  // namespace sim
