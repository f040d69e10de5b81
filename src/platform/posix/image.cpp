// POSIX loaded images, through the dynamic loader and /proc/self/exe.
#include "platform/image.h"

#include "platform/path.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The loader's text for the calling thread's last failed call, as
// plat_image_error hands it out; empty when there is none. dlerror keeps
// its text per thread too, and forgets it once read.
thread_local char t_loader_text[1024];

void keep_loader_text() {
  const char *text = ::dlerror();
  snprintf(t_loader_text, sizeof t_loader_text, "%s", text ? text : "");
}

int64_t store(const std::string &path, char *buf, size_t size) {
  if (buf && size > 0) {
    size_t n = path.size() < size - 1 ? path.size() : size - 1;
    memcpy(buf, path.data(), n);
    buf[n] = '\0';
  }
  return static_cast<int64_t>(path.size());
}

// The current directory, however long; empty when it cannot be read.
std::string current_directory() {
  std::string dir(256, '\0');
  for (;;) {
    if (::getcwd(dir.data(), dir.size())) {
      dir.resize(strlen(dir.c_str()));
      return dir;
    }
    if (errno != ERANGE) return std::string();
    dir.resize(dir.size() * 2);
  }
}

// The file mapped at address, from the process's own map list.
bool mapped_file(const void *address, std::string *out) {
  FILE *maps = ::fopen("/proc/self/maps", "re");
  if (!maps) return false;
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  bool found = false;
  char line[8192];
  while (!found && ::fgets(line, sizeof line, maps)) {
    unsigned long long start = 0, end = 0;
    int name_at = 0;
    if (::sscanf(line, "%llx-%llx %*s %*s %*s %*s %n", &start, &end, &name_at) < 2 || name_at <= 0) continue;
    if (at < start || at >= end || line[name_at] != '/') continue;
    std::string name = line + name_at;
    while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
    *out = name;
    found = true;
  }
  ::fclose(maps);
  return found;
}

bool read_executable(std::string *out) {
  std::string path(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return false;
    // readlink cuts silently: only a result shorter than the buffer is whole.
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      *out = path;
      return true;
    }
    path.resize(path.size() * 2);
  }
}

int64_t default_executable_path(char *buf, size_t size) {
  std::string path;
  if (!read_executable(&path)) return -1;
  return store(path, buf, size);
}

int64_t default_image_path(const void *address, char *buf, size_t size) {
  Dl_info info{};
  link_map *map = nullptr;
  if (::dladdr1(address, &info, reinterpret_cast<void **>(&map), RTLD_DL_LINKMAP) == 0 || !map) {
    errno = ENOENT;
    return -1;
  }
  // The program itself has an empty name in the loader's list (dladdr would
  // answer with argv[0], which may be relative or no path at all).
  if (!map->l_name || map->l_name[0] == '\0') return default_executable_path(buf, size);
  std::string path = map->l_name;
  // The loader keeps the name it was given to open. A relative one meant
  // the directory current at that time, which may have changed since: the
  // file mapped at the address says where it really is.
  if (path[0] != '/') {
    std::string mapped;
    if (mapped_file(address, &mapped)) {
      path = mapped;
    } else {
      std::string dir = current_directory();
      if (dir.empty()) return -1;
      path = dir + (dir.back() == '/' ? "" : "/") + path;
    }
  }
  return store(path, buf, size);
}

void *default_symbol(void *handle, const char *name) {
  ::dlerror();
  void *p = ::dlsym(handle, name);
  if (!p) {
    keep_loader_text();
    errno = ENOENT;
  }
  return p;
}

// The loader says "cannot open shared object file" and the error text of the
// failed open(2) when it finds no file (for the object itself or for one it
// depends on); anything else means a file was found and refused.
bool not_found(const char *loader_text) {
  const char *missing = strerror(ENOENT);
  size_t n = strlen(loader_text), m = strlen(missing);
  return n >= m && strcmp(loader_text + n - m, missing) == 0;
}

void *default_open(const char *native_path) {
  ::dlerror();
  void *handle = ::dlopen(native_path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    keep_loader_text();
    errno = not_found(t_loader_text) ? ENOENT : ENOEXEC;
  }
  return handle;
}

int default_close(void *handle) {
  ::dlerror();
  if (::dlclose(handle) == 0) return 0;
  keep_loader_text();
  errno = EINVAL;
  return -1;
}

constexpr plat_image_ops kDefaults = {default_image_path, default_executable_path, default_symbol, default_open,
                                      default_close};
plat_image_ops g_image = kDefaults;

}  // namespace

extern "C" {

plat_image_ops *plat_image_table(void) { return &g_image; }
void plat_image_reset(void) { g_image = kDefaults; }

int64_t plat_image_path(const void *address, char *buf, size_t size) { return g_image.image_path(address, buf, size); }

int64_t plat_executable_path(char *buf, size_t size) { return g_image.executable_path(buf, size); }

void *plat_image_symbol(void *handle, const char *name) {
  t_loader_text[0] = '\0';
  if (!handle || !name) {
    errno = EINVAL;
    return nullptr;
  }
  return g_image.symbol(handle, name);
}

void *plat_image_open(const char *name) {
  t_loader_text[0] = '\0';
  char native[PLAT_PATH_MAX];
  if (plat_path_to_native(name, native, sizeof native) != 0) return nullptr;
  return g_image.open(native);
}

int plat_image_close(void *handle) {
  t_loader_text[0] = '\0';
  if (!handle) {
    errno = EINVAL;
    return -1;
  }
  return g_image.close(handle);
}

int64_t plat_image_error(char *buf, size_t size) {
  if (t_loader_text[0] == '\0') {
    if (buf && size > 0) buf[0] = '\0';
    errno = ENOENT;
    return -1;
  }
  return store(t_loader_text, buf, size);
}

}  // extern "C"
