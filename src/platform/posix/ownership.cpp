// POSIX ownership facts: geteuid, the "Uid:" line of /proc/PID/status, and
// open with O_NOFOLLOW | O_NONBLOCK.
#include "platform/ownership.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/path.h"

namespace {

int default_effective_uid(void) { return static_cast<int>(::geteuid()); }

int default_process_uid(int32_t pid, int *uid) {
  char name[64];
  std::snprintf(name, sizeof name, "/proc/%d/status", static_cast<int>(pid));
  int fd;
  do {
    fd = ::open(name, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A missing /proc entry means that there is no such process, so the error is the one kill
    // would give.
    if (errno == ENOENT) errno = ESRCH;
    return -1;
  }
  // The status text is a few hundred bytes before "Uid:"; 4 KiB holds it.
  char buf[4096];
  size_t n = 0;
  for (;;) {
    // The text may arrive in several pieces. One byte of the buffer is held back for the
    // terminator that strstr needs.
    ssize_t r = ::read(fd, buf + n, sizeof buf - 1 - n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    n += static_cast<size_t>(r);
    if (n == sizeof buf - 1) break;
  }
  ::close(fd);
  buf[n] = '\0';
  // "Uid:\treal\teffective\tsaved\tfilesystem"
  const char *line = std::strstr(buf, "\nUid:");
  if (line == nullptr) {
    errno = ESRCH;
    return -1;
  }
  char *end = nullptr;
  // Skips the five characters of "\nUid:"; strtol passes over the tabs itself. The first number,
  // the real uid, is read only to get past it: "1000 0 0 0" yields 0.
  const char *p = line + 5;
  (void)std::strtol(p, &end, 10);
  if (end == p) {
    errno = EIO;
    return -1;
  }
  p = end;
  long effective = std::strtol(p, &end, 10);
  if (end == p) {
    errno = EIO;
    return -1;
  }
  *uid = static_cast<int>(effective);
  return 0;
}

int default_open_read_nofollow(const char *native_path) {
  int fd;
  do {
    // O_NOFOLLOW refuses a symbolic link in the last path component only. O_NONBLOCK keeps the
    // open of a FIFO without a writer from hanging, and it stays set on the returned descriptor.
    fd = ::open(native_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The mask drops file type bits, so a whole st_mode value can be passed.
int default_fchmod(int fd, int mode) { return ::fchmod(fd, static_cast<mode_t>(mode & 07777)); }

constexpr plat_ownership_ops kDefaults = {default_effective_uid, default_process_uid, default_open_read_nofollow,
                                          default_fchmod};
plat_ownership_ops g_ops = kDefaults;

}  // namespace

extern "C" {

plat_ownership_ops *plat_ownership_table(void) { return &g_ops; }
void plat_ownership_reset(void) { g_ops = kDefaults; }

int plat_effective_uid(void) { return g_ops.effective_uid(); }

int plat_process_uid(int32_t pid, int *uid) {
  if (pid <= 0 || uid == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return g_ops.process_uid(pid, uid);
}

int plat_open_read_nofollow(const char *path) {
  char native[PLAT_PATH_MAX];
  // Converted before the table is called, so a replaced entry receives the native path too.
  if (plat_path_to_native(path, native, sizeof native) != 0) return -1;
  return g_ops.open_read_nofollow(native);
}

int plat_fchmod(int fd, int mode) { return g_ops.fchmod(fd, mode); }

}  // extern "C"
