// POSIX account lookup: the password database entry of the effective user.
#include "platform/user.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

int default_user_name(char *buf, size_t size) {
  // getpwuid_r needs room for the whole entry (shell, home, gecos ...);
  // 16 KiB covers any real account database.
  char scratch[16384];
  struct passwd pw;
  struct passwd *found = nullptr;
  int rc = ::getpwuid_r(::geteuid(), &pw, scratch, sizeof scratch, &found);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  if (!found || !found->pw_name) {
    errno = ENOENT;
    return -1;
  }
  size_t n = strlen(found->pw_name);
  if (n >= size) {
    errno = ERANGE;
    return -1;
  }
  memcpy(buf, found->pw_name, n + 1);
  return 0;
}

constexpr plat_user_ops kDefaults = {default_user_name};
plat_user_ops g_user = kDefaults;

}  // namespace

extern "C" {

plat_user_ops *plat_user_table(void) { return &g_user; }
void plat_user_reset(void) { g_user = kDefaults; }

int plat_user_name(char *buf, size_t size) {
  if (!buf || size == 0) {
    errno = EINVAL;
    return -1;
  }
  buf[0] = '\0';
  if (g_user.user_name(buf, size) != 0) {
    int err = errno;
    buf[0] = '\0';
    errno = err;
    return -1;
  }
  buf[size - 1] = '\0';
  return 0;
}

}  // extern "C"
