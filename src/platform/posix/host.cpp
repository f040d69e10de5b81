// POSIX host facts.
#include "platform/host.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/path.h"

namespace {

// Copies text into out (size bytes), cut and always terminated.
void copy_cut(const char *text, char *out, size_t size) {
  // size must be at least 1, since size - 1 would wrap around at zero. With size 4, "ext4" has n =
  // 4, is cut to 3 and comes out as "ext".
  size_t n = strlen(text);
  if (n >= size) n = size - 1;
  memcpy(out, text, n);
  out[n] = '\0';
}

int default_gethostname(char *buf, size_t size) { return ::gethostname(buf, size); }

int default_canonical_name(const char *name, char *out, size_t size) {
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  // getaddrinfo reports failure by its own return codes rather than through errno, so every
  // failure is given to the caller as ENOENT.
  if (::getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) {
    errno = ENOENT;
    return -1;
  }
  int rc = -1;
  if (res->ai_canonname && res->ai_canonname[0]) {
    copy_cut(res->ai_canonname, out, size);
    rc = 0;
  } else {
    errno = ENOENT;
  }
  ::freeaddrinfo(res);
  return rc;
}

int default_disk_free(const char *native_path, uint64_t *bytes) {
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. Both are widened
  // to 64 bits before multiplying, so a large file system does not overflow a narrower type.
  struct statvfs st;
  if (::statvfs(native_path, &st) != 0) return -1;
  *bytes = static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
  return 0;
}

uint64_t default_physical_memory() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long page_size = ::sysconf(_SC_PAGESIZE);
  // sysconf gives -1 for a value it cannot tell; zero then stands for an unknown size.
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

int default_processor_count() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (n < 1) return 1;
  return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// A mount point of /proc/self/mountinfo with its octal escapes (\040 for a
// blank, ...) undone.
std::string unescape(const char *s, size_t n) {
  std::string r;
  for (size_t i = 0; i < n; ++i) {
    // An escape needs three octal digits inside the n bytes; any other backslash is copied as it
    // is. For \040 the sum is 0 * 64 + 4 * 8 + 0 = 32, a blank, and i skips the three digits.
    if (s[i] == '\\' && i + 3 < n && is_octal(s[i + 1]) && is_octal(s[i + 2]) && is_octal(s[i + 3])) {
      r.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      r.push_back(s[i]);
    }
  }
  return r;
}

// True when mount point m holds path p (a resolved absolute path).
bool mount_holds(const std::string &m, const std::string &p) {
  // The root needs its own case: for "/home" the test below would look for a slash at index 1 and
  // find 'h'.
  if (m == "/") return true;
  if (p.compare(0, m.size(), m) != 0) return false;
  // The prefix must end at a component boundary, so "/home" holds "/home/a" but not "/homes".
  return p.size() == m.size() || p[m.size()] == '/';
}

// The file system of a path is the one mounted on the longest mount point
// that holds the path's resolved form; a later line for the same mount
// point wins, since it is mounted over the earlier one.
int default_fs_type(const char *native_path, char *out, size_t size) {
  // Mount points are listed without symbolic links, so the path must be resolved before comparing.
  // realpath allocates the result, which is freed once copied, and it fails for a path that does
  // not exist.
  char *resolved = ::realpath(native_path, nullptr);
  if (!resolved) return -1;
  std::string path = resolved;
  free(resolved);
  FILE *f = ::fopen("/proc/self/mountinfo", "re");
  if (!f) return -1;
  std::string best_mount, best_type;
  bool found = false;
  char *line = nullptr;
  size_t cap = 0;
  while (::getline(&line, &cap, f) > 0) {
    // Fields: id, parent id, major:minor, root, mount point, options,
    // optional fields, "-", type, source, super options.
    const char *p = line;
    // Skipping four blanks leaves p at the fifth field, the mount point. Blanks inside that field
    // are escaped, so the next blank ends it.
    for (int field = 0; field < 4 && p; ++field) {
      p = strchr(p, ' ');
      if (p) ++p;
    }
    if (!p) continue;
    const char *end = strchr(p, ' ');
    if (!end) continue;
    std::string mount = unescape(p, static_cast<size_t>(end - p));
    // The number of optional fields varies, so the type is found by the separator and not by
    // counting.
    const char *sep = strstr(end, " - ");
    if (!sep) continue;
    const char *type = sep + 3;
    const char *type_end = strchr(type, ' ');
    if (!type_end) continue;
    if (!mount_holds(mount, path)) continue;
    // The >= lets a later line of equal length replace the earlier one. For "/home/a", "/" is
    // taken first and "/home" then replaces it.
    if (!found || mount.size() >= best_mount.size()) {
      best_mount = mount;
      best_type.assign(type, static_cast<size_t>(type_end - type));
      found = true;
    }
  }
  free(line);
  fclose(f);
  if (!found) {
    errno = ENOENT;
    return -1;
  }
  copy_cut(best_type.c_str(), out, size);
  return 0;
}

// The default has no version to report and fails with ENOSYS, so plat_os_version_info fails too
// unless the entry is replaced.
int default_os_version(plat_os_version *) {
  errno = ENOSYS;
  return -1;
}

const plat_host_ops kDefaults = {default_gethostname,     default_canonical_name,  default_disk_free,
                                 default_physical_memory, default_processor_count, default_fs_type,
                                 default_os_version};

plat_host_ops g_ops = kDefaults;

}  // namespace

extern "C" {

plat_host_ops *plat_host_table(void) { return &g_ops; }
void plat_host_reset(void) { g_ops = kDefaults; }

int plat_gethostname(char *buf, size_t size) {
  if (!buf || size == 0) {
    errno = EINVAL;
    return -1;
  }
  if (g_ops.gethostname(buf, size) != 0) {
    // A name longer than the buffer is cut rather than refused.
    if (errno != ENAMETOOLONG) return -1;
  }
  // A cut name may come back without a terminator, so one is written in the last byte in all
  // cases.
  buf[size - 1] = '\0';
  return 0;
}

int plat_canonical_hostname(const char *name, char *out, size_t size) {
  if (!name || !*name || !out || size == 0) {
    errno = EINVAL;
    return -1;
  }
  if (g_ops.canonical_name(name, out, size) != 0) return -1;
  out[size - 1] = '\0';
  return 0;
}

int plat_disk_free(const char *path, uint64_t *bytes) {
  char native[PLAT_PATH_MAX];
  if (!bytes || plat_path_to_native(path, native, sizeof native) != 0) {
    // Only the null pointer sets errno here; after a failed conversion it stays as the conversion
    // left it.
    if (!bytes) errno = EINVAL;
    return -1;
  }
  return g_ops.disk_free(native, bytes);
}

uint64_t plat_physical_memory(void) { return g_ops.physical_memory(); }

int plat_processor_count(void) {
  int n = g_ops.processor_count();
  // A replaced entry may return less than 1; callers still get at least one processor.
  return n < 1 ? 1 : n;
}

int plat_fs_type_name(const char *path, char *out, size_t size) {
  char native[PLAT_PATH_MAX];
  if (!out || size == 0) {
    errno = EINVAL;
    return -1;
  }
  if (plat_path_to_native(path, native, sizeof native) != 0) return -1;
  if (g_ops.fs_type(native, out, size) != 0) return -1;
  out[size - 1] = '\0';
  return 0;
}

int plat_os_version_info(plat_os_version *out) {
  if (!out) {
    errno = EINVAL;
    return -1;
  }
  // Cleared first, so fields that the entry does not fill read as zero.
  memset(out, 0, sizeof *out);
  if (g_ops.os_version(out) != 0) return -1;
  out->service_pack[sizeof out->service_pack - 1] = '\0';
  return 0;
}

}  // extern "C"
