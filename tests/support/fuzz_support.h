// What the fuzz targets share: a check that stops the run where libFuzzer
// reports it, message and exit hooks that keep a run quiet and going, and
// the scratch directory a target reads and writes (made fresh at start,
// removed when the process ends, the only directory a target may list).
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "platform/dir.h"
#include "shared/indgen.h"

namespace fuzzsupport {

inline void check(bool condition) {
  if (!condition) __builtin_trap();
}

// For gen_msg_hook and gen_exit_hook.
inline void quiet(int, const char *, va_list) {}
inline void noExit(int) {}

// The scratch directory's path; empty before makeScratch.
inline std::string &scratchRoot() {
  static std::string root;
  return root;
}

inline void removeScratch() {
  std::error_code ignored;
  std::filesystem::remove_all(scratchRoot(), ignored);
}

// Makes the scratch directory, prefix and a random part under the temporary
// directory, and has it removed at exit. Returns its path.
inline std::filesystem::path makeScratch(const char *prefix) {
  std::random_device random;
  std::error_code ec;
  std::filesystem::path root =
      std::filesystem::temp_directory_path(ec) / (prefix + std::to_string(random()) + std::to_string(random()));
  std::filesystem::create_directories(root, ec);
  scratchRoot() = root.string();
  std::atexit(removeScratch);
  return root;
}

inline bool insideScratch(const char *path) {
  const std::string &root = scratchRoot();
  return path && std::strncmp(path, root.c_str(), root.size()) == 0;
}

// The directory table's operations as they were before listOnlyScratch.
inline plat_dir_ops &realDirs() {
  static plat_dir_ops ops;
  return ops;
}

inline void *openScratchDirOnly(const char *native_path) {
  if (!insideScratch(native_path)) {
    errno = ENOENT;
    return nullptr;
  }
  return realDirs().open(native_path);
}

// From now on only the scratch directory and what lies below it may be listed.
inline void listOnlyScratch() {
  realDirs() = *plat_dir_table();
  plat_dir_table()->open = openScratchDirOnly;
}

// The run's frame: only the scratch directory listed, messages dropped,
// exits returning.
inline void containRuns() {
  listOnlyScratch();
  gen_msg_hook = quiet;
  gen_exit_hook = noExit;
}

}  // namespace fuzzsupport
