/*
 * Carries file, directory and stream calls from portable paths, flags and modes over to the POSIX
 * functions. A call that takes a path converts it into a stack buffer with plat_path_to_native,
 * translates flags or stream mode where there are any, and then goes through g_path, so a replaced
 * entry sees native arguments. Arguments that fail a check never reach the table; the call returns
 * -1 or a null pointer with errno set. The table is shared by the whole process without a lock, so
 * it should be changed or reset only while no other thread uses it.
 */
#include "platform/path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/posix/stat_record.h"

namespace {

int default_open(const char *native_path, int native_flags, int mode) {
  // The system looks at the mode only when the call may create a file, and then takes the umask
  // off it.
  return ::open(native_path, native_flags, static_cast<mode_t>(mode));
}

char *default_getcwd(char *buf, size_t size) { return ::getcwd(buf, size); }

// Follows symbolic links, so the record describes the target. On failure the record is left
// untouched.
int default_stat(const char *native_path, plat_stat_record *out) {
  struct stat st;
  if (::stat(native_path, &st) != 0) return -1;
  platposix::fill_stat_record(st, out);
  return 0;
}

// access(2) judges by the real user id, not the effective one.
int default_access(const char *native_path, int mode) { return ::access(native_path, mode); }
int default_chdir(const char *native_path) { return ::chdir(native_path); }
int default_mkdir(const char *native_path, int mode) { return ::mkdir(native_path, static_cast<mode_t>(mode)); }
// Removes an empty directory as well as a file.
int default_remove(const char *native_path) { return ::remove(native_path); }
FILE *default_fopen(const char *native_path, const char *native_mode) { return ::fopen(native_path, native_mode); }
FILE *default_freopen(const char *native_path, const char *native_mode, FILE *stream) {
  return ::freopen(native_path, native_mode, stream);
}

// An existing target file is replaced without a warning.
int default_rename(const char *native_from, const char *native_to) { return ::rename(native_from, native_to); }
int default_chmod(const char *native_path, int mode) { return ::chmod(native_path, static_cast<mode_t>(mode)); }
int default_rmdir(const char *native_path) { return ::rmdir(native_path); }
// The text comes back without a terminator; plat_readlink adds it.
long default_readlink(const char *native_path, char *buf, size_t size) {
  return static_cast<long>(::readlink(native_path, buf, size));
}

// Matched to the fields by position; chdir, remove and rmdir share a signature, so a mix-up would
// compile.
constexpr plat_path_ops kDefaults = {default_open,   default_getcwd, default_stat,  default_access,
                                     default_chdir,  default_mkdir,  default_remove, default_fopen,
                                     default_freopen, default_rename, default_chmod, default_rmdir,
                                     default_readlink};
plat_path_ops g_path = kDefaults;

constexpr int kKnownFlags = PLAT_O_WRONLY | PLAT_O_RDWR | PLAT_O_APPEND | PLAT_O_NOINHERIT | PLAT_O_CREAT |
                            PLAT_O_TRUNC | PLAT_O_EXCL | PLAT_O_TEXT | PLAT_O_BINARY;

// Native flags for PLAT_O_* flags, or -1 when they make no sense.
int native_open_flags(int flags) {
  if ((flags & ~kKnownFlags) != 0) return -1;
  // Close-on-exec is set on every open, which is why PLAT_O_NOINHERIT is accepted but has no line
  // of its own below. The text and binary flags have none either, as POSIX files know no such
  // difference.
  int native = O_CLOEXEC;
  // The access mode is one value rather than independent bits, so a combination that matches none
  // of the three cases is refused.
  switch (flags & (PLAT_O_WRONLY | PLAT_O_RDWR)) {
    case PLAT_O_RDONLY:
      native |= O_RDONLY;
      break;
    case PLAT_O_WRONLY:
      native |= O_WRONLY;
      break;
    case PLAT_O_RDWR:
      native |= O_RDWR;
      break;
    default:
      return -1;
  }
  if (flags & PLAT_O_APPEND) native |= O_APPEND;
  if (flags & PLAT_O_CREAT) native |= O_CREAT;
  if (flags & PLAT_O_TRUNC) native |= O_TRUNC;
  if (flags & PLAT_O_EXCL) native |= O_EXCL;
  return native;
}

}  // namespace

extern "C" {

plat_path_ops *plat_path_table(void) { return &g_path; }
void plat_path_reset(void) { g_path = kDefaults; }

int plat_path_has_drive(const char *path) {
  if (!path) return 0;
  char c = path[0];
  // The second character is read only after the first proved to be a letter, so an empty string is
  // not overrun.
  return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':';
}

// Turns each backslash into a slash: "dir\sub\a.txt" becomes "dir/sub/a.txt". A file whose name
// really contains a backslash therefore cannot be reached.
int plat_path_to_native(const char *in, char *out, size_t size) {
  if (!in || !out) {
    errno = EINVAL;
    return -1;
  }
  // A drive has no counterpart here, so the path is reported as not found. This also covers a
  // relative name such as "a:b".
  if (plat_path_has_drive(in)) {
    errno = ENOENT;
    return -1;
  }
  size_t n = strlen(in);
  // n leaves out the terminator, so the longest path that fits has size - 1 characters.
  if (n >= size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // Same length in and out, so converting in place is safe.
  for (size_t i = 0; i <= n; ++i) out[i] = in[i] == '\\' ? '/' : in[i];
  return 0;
}

int plat_open(const char *path, int flags, int mode) {
  char native[PLAT_PATH_MAX];
  if (plat_path_to_native(path, native, sizeof native) != 0) return -1;
  int native_flags = native_open_flags(flags);
  if (native_flags < 0) {
    errno = EINVAL;
    return -1;
  }
  // Only permission bits reach the system; a created file is always
  // readable by its owner (no file of the system is write-only).
  int native_mode = mode & 07777;
  // For example, mode 0200 goes on as 0600.
  if (flags & PLAT_O_CREAT) native_mode |= S_IRUSR;
  return g_path.open(native, native_flags, native_mode);
}

char *plat_getcwd(char *buf, size_t size) {
  // A null buffer is refused because some C libraries would then allocate one that the caller has
  // to free.
  if (!buf || size == 0) {
    errno = EINVAL;
    return nullptr;
  }
  return g_path.getcwd(buf, size);
}

int plat_stat(const char *path, plat_stat_record *out) {
  char native[PLAT_PATH_MAX];
  if (!out) {
    errno = EINVAL;
    return -1;
  }
  if (plat_path_to_native(path, native, sizeof native) != 0) return -1;
  return g_path.stat(native, out);
}

int plat_access(const char *path, int mode) {
  char native[PLAT_PATH_MAX];
  if (plat_path_to_native(path, native, sizeof native) != 0) return -1;
  return g_path.access(native, mode);
}

int plat_chdir(const char *path) {
  char native[PLAT_PATH_MAX];
  if (plat_path_to_native(path, native, sizeof native) != 0) return -1;
  return g_path.chdir(native);
}

int plat_mkdir(const char *path, int mode) {
  char native[PLAT_PATH_MAX];
  if (plat_path_to_native(path, native, sizeof native) != 0) return -1;
  // The umask still applies to the masked bits, whereas plat_chmod sets them exactly.
  return g_path.mkdir(native, mode & 07777);
}

int plat_remove(const char *path) {
  char native[PLAT_PATH_MAX];
  if (plat_path_to_native(path, native, sizeof native) != 0) return -1;
  return g_path.remove(native);
}

int plat_rename(const char *from, const char *to) {
  char native_from[PLAT_PATH_MAX];
  char native_to[PLAT_PATH_MAX];
  if (plat_path_to_native(from, native_from, sizeof native_from) != 0) return -1;
  if (plat_path_to_native(to, native_to, sizeof native_to) != 0) return -1;
  return g_path.rename(native_from, native_to);
}

int plat_chmod(const char *path, int mode) {
  char native[PLAT_PATH_MAX];
  if (plat_path_to_native(path, native, sizeof native) != 0) return -1;
  return g_path.chmod(native, mode & 07777);
}

int plat_rmdir(const char *path) {
  char native[PLAT_PATH_MAX];
  if (plat_path_to_native(path, native, sizeof native) != 0) return -1;
  return g_path.rmdir(native);
}

// Returns the length of the link's text without the terminator.
long plat_readlink(const char *path, char *buf, size_t size) {
  char native[PLAT_PATH_MAX];
  if (!buf || size == 0) {
    errno = EINVAL;
    return -1;
  }
  if (plat_path_to_native(path, native, sizeof native) != 0) return -1;
  long n = g_path.readlink(native, buf, size);
  if (n < 0) return -1;
  // readlink(2) cuts a long text silently; a text that fills the buffer may
  // have been cut, so it is refused rather than passed on shortened.
  if (static_cast<size_t>(n) >= size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  buf[n] = '\0';
  return n;
}

// Rebuilds a stream mode in a fixed order, whatever the order of its letters: "wbx+" becomes
// "w+xe". The longest result takes five bytes with its terminator, so the 8 asked for is ample.
int plat_stream_mode(const char *mode, char *out, size_t size) {
  if (!mode || !out || size < 8 || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) {
    errno = EINVAL;
    return -1;
  }
  bool plus = false, exclusive = false;
  // Stops at a comma, so a suffix such as ",ccs=UTF-8" is dropped.
  for (const char *p = mode + 1; *p && *p != ','; ++p) {
    switch (*p) {
      case '+':
        plus = true;
        break;
      case 'x':
        exclusive = true;
        break;
      // These letters are accepted and left out of the result.
      case 'b':
      case 't':
      case 'c':
      case 'n':
      case 'N':
      case 'S':
      case 'R':
      case 'T':
      case 'D':
        break;
      default:
        errno = EINVAL;
        return -1;
    }
  }
  size_t n = 0;
  out[n++] = mode[0];
  if (plus) out[n++] = '+';
  if (exclusive) out[n++] = 'x';
  out[n++] = 'e';  // close-on-exec
  out[n] = '\0';
  return 0;
}

FILE *plat_fopen(const char *path, const char *mode) {
  char native[PLAT_PATH_MAX];
  char native_mode[8];
  if (plat_stream_mode(mode, native_mode, sizeof native_mode) != 0) return nullptr;
  if (plat_path_to_native(path, native, sizeof native) != 0) return nullptr;
  return g_path.fopen(native, native_mode);
}

FILE *plat_freopen(const char *path, const char *mode, FILE *stream) {
  char native[PLAT_PATH_MAX];
  char native_mode[8];
  if (!stream) {
    errno = EINVAL;
    return nullptr;
  }
  // Mode and path are checked before the table is called because freopen closes the old stream
  // even when the new open fails. A bad argument thus leaves the stream open.
  if (plat_stream_mode(mode, native_mode, sizeof native_mode) != 0) return nullptr;
  if (plat_path_to_native(path, native, sizeof native) != 0) return nullptr;
  return g_path.freopen(native, native_mode, stream);
}

}  // extern "C"
