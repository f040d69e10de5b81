/*
 * Moves a simulated device's whole contents between memory and a file. Loading accepts only a file
 * of exactly the device's size, and saving goes through a neighbouring ".new" file that is renamed
 * at the end. Both report failure through a false result and a text in error.
 */
#include "board_store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace demo {

bool loadDeviceFile(const std::string &path, sim::HyperFlashDevice &device, std::string &error) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) {
    if (errno == ENOENT) return true;
    error = "cannot open the board file " + path + ": " + strerror(errno);
    return false;
  }
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  // Checked before the read, so a file of the wrong size leaves the device's bytes untouched.
  if (ec || size != device.size()) {
    fclose(f);
    error = "the board file " + path + " holds " + (ec ? std::string("an unknown number of") : std::to_string(size)) +
            " bytes, the device " + std::to_string(device.size()) + " (start afresh with --fresh)";
    return false;
  }
  const size_t n = fread(device.data(), 1, device.size(), f);
  // Kept before fclose, which may change errno.
  const int saved = errno;
  fclose(f);
  if (n != device.size()) {
    error = "cannot read the board file " + path + ": " + (n ? "short read" : strerror(saved));
    return false;
  }
  return true;
}

bool saveDeviceFile(const std::string &path, const sim::HyperFlashDevice &device, std::string &error) {
  std::error_code ec;
  const std::filesystem::path target(path);
  // A failure here is not reported on its own; the fopen below then fails and names the cause.
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  const std::string temporary = path + ".new";
  FILE *f = fopen(temporary.c_str(), "wb");
  if (!f) {
    error = "cannot write the board file " + temporary + ": " + strerror(errno);
    return false;
  }
  const size_t n = fwrite(device.data(), 1, device.size(), f);
  // The flush brings out write errors that buffering would hide, such as a full disk, before the
  // old file is replaced.
  const bool failed = n != device.size() || fflush(f) != 0;
  const int saved = errno;
  fclose(f);
  if (failed) {
    std::filesystem::remove(temporary, ec);
    error = "cannot write the board file " + temporary + ": " + strerror(saved);
    return false;
  }
  std::filesystem::rename(temporary, target, ec);
  if (ec) {
    error = "cannot replace the board file " + path + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace demo
