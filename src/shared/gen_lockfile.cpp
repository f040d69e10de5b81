#include "shared/gen_lockfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/file_lock.h"
#include "platform/fs_temp.h"
#include "platform/io.h"
#include "platform/path.h"
#include "platform/process.h"
#include "shared/gen_file_plain.h"
#include "shared/gen_process.h"
#include "shared/gen_vpath.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/qvr_log.h"

namespace {

constexpr const char kCategory[] = "gen_lockfile";
// A tag is "Disk" and at most 16 hexadecimal digits with its NUL; a length
// well above that comes from a damaged or hostile file.
constexpr uint32_t kMaxTagLength = 64;
constexpr int kPauseMs = 100;

gen_lock_handle *g_held = nullptr;
bool g_exit_registered = false;

bool is_separator(char c) { return c == '/' || c == '\\' || c == ':'; }

char *dup_text(const char *text, size_t length, const char *suffix) {
  size_t extra = std::strlen(suffix);
  char *out = static_cast<char *>(gen_calloc_hook(1, length + extra + 1));
  std::memcpy(out, text, length);
  std::memcpy(out + length, suffix, extra + 1);
  return out;
}

// Little-endian 32-bit fields, whatever the host's byte order.
void put_le32(unsigned char *out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t get_le32(const unsigned char *in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
         static_cast<uint32_t>(in[3]) << 24;
}

bool read_exact(int fd, void *buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    long n = plat_read(fd, static_cast<char *>(buffer) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool tags_equal(const char *a, const char *b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
    if (x == 0) return true;
  }
}

// Opens the lock file for reading and takes a shared lock on it. -1 when it
// cannot be opened; -2 when its holder has it locked (it is held).
int open_unheld(const char *path) {
  int fd = V_open(path, PLAT_O_RDONLY, 0);
  if (fd < 0) return -1;
  if (plat_file_lock(fd, PLAT_LOCK_SHARED, 1) != 0 && (errno == EWOULDBLOCK || errno == EAGAIN)) {
    plat_close(fd);
    return -2;
  }
  // Any other failure (a file system without advisory locks) leaves only
  // what the content and the age tell.
  return fd;
}

// Deletes path when it still names the file open on fd (so that a file
// another process created there meanwhile is never touched). true when the
// file is gone or was another file; false when the delete failed.
bool delete_if_same(const char *path, int fd) {
  gen_statbuf open_st, path_st;
  if (gen_fstat64(fd, &open_st) != 0) return true;
  if (gen_stat64(path, &path_st) != 0) return true;  // gone by now
  if (open_st.dev != path_st.dev || open_st.ino != path_st.ino) return true;
  if (V_unlink(path) == 0 || errno == ENOENT) return true;
  return false;
}

struct Content {
  bool pid_read = false;
  bool corrupt = false;
  int32_t pid = 0;
  uint32_t length = 0;
  bool tag_ok = false;  // a NUL within the length
  char tag[kMaxTagLength] = {};
};

Content read_content(int fd) {
  Content c;
  unsigned char field[4];
  if (!read_exact(fd, field, 4)) {
    c.corrupt = true;
    return c;
  }
  c.pid = static_cast<int32_t>(get_le32(field));
  c.pid_read = true;
  if (!read_exact(fd, field, 4)) {
    c.corrupt = true;
    return c;
  }
  c.length = get_le32(field);
  gen_statbuf st;
  int64_t size = gen_fstat64(fd, &st) == 0 ? st.size64 : 0;
  if (c.length == 0 || c.length > kMaxTagLength || static_cast<int64_t>(c.length) > size - 8) {
    c.corrupt = true;
    return c;
  }
  if (!read_exact(fd, c.tag, c.length)) {
    c.corrupt = true;
    return c;
  }
  c.tag_ok = std::memchr(c.tag, '\0', c.length) != nullptr;
  return c;
}

// Breaks the lock file open on fd when it is older than max_age_seconds.
// false when the delete failed.
bool age_test(const char *path, int fd, int max_age_seconds, const Content &c) {
  if (max_age_seconds == -1) return true;
  gen_statbuf st;
  if (gen_stat64(path, &st) != 0) return true;  // gone by now
  int64_t age = gen_time(nullptr) - st.mtime;
  if (age <= max_age_seconds) return true;
  if (!c.pid_read)
    gen_warning("Breaking lock on %s. It is more than %d seconds old.\n", path, max_age_seconds);
  else
    gen_warning("Breaking lock from pid %d%s, on %s. It is %lld seconds old.\n", static_cast<int>(c.pid), "", path,
                static_cast<long long>(age));
  return delete_if_same(path, fd);
}

// Closes fd without disturbing the errno of a failure just met.
void close_keep_errno(int fd) {
  int saved = errno;
  plat_close(fd);
  errno = saved;
}

int32_t elapsed_ms(int32_t start) {
  return static_cast<int32_t>(static_cast<uint32_t>(plat_tick_ms()) - static_cast<uint32_t>(start));
}

bool hard_create_error(int err) { return err == ENOENT || err == ENOTDIR || err == ENOSPC || err == EDQUOT; }

uint64_t fnv1a(const unsigned char *data, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
  return h;
}

// The machine id the host keeps, hashed to 64 bits; 0 when there is none.
uint64_t read_machine_value(bool *found) {
  static const char *const kFiles[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
  for (const char *file : kFiles) {
    int fd = plat_open(file, PLAT_O_RDONLY, 0);
    if (fd < 0) continue;
    unsigned char buf[128];
    size_t n = 0;
    for (;;) {
      long r = plat_read(fd, buf + n, sizeof buf - n);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      n += static_cast<size_t>(r);
      if (n == sizeof buf) break;
    }
    plat_close(fd);
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == ' ' || buf[n - 1] == '\r')) --n;
    if (n == 0) continue;
    *found = true;
    return fnv1a(buf, n);
  }
  *found = false;
  return 0;
}

}  // namespace

extern "C" {

void gen_lock_corrupt_hook(const char *reason) { (void)reason; }

void gen_lock_free_nop(void *block) { (void)block; }

int gen_get_volume_serial(uint64_t *serial) {
  static bool read = false;
  static bool found = false;
  static uint64_t value = 0;
  if (!read) {
    value = read_machine_value(&found);
    read = true;
  }
  if (serial) *serial = value;
  return found ? 1 : 0;
}

const char *gen_lock_machine_tag(void) {
  static char tag[24] = {};
  if (tag[0] == '\0') {
    uint64_t serial = 0;
    (void)gen_get_volume_serial(&serial);
    static const char kHex[] = "0123456789abcdef";
    char digits[17];
    int n = 0;
    do {
      digits[n++] = kHex[serial & 0xF];
      serial >>= 4;
    } while (serial != 0);
    std::memcpy(tag, "Disk", 4);
    for (int i = 0; i < n; ++i) tag[4 + i] = digits[n - 1 - i];
    tag[4 + n] = '\0';
  }
  return tag;
}

char *gen_lock_file_name(const char *name) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  size_t length = std::strlen(name);
  if (is_separator(name[length - 1])) {
    char *out = dup_text(name, length, ".lock");
    out[length - 1] = '_';
    return out;
  }
  size_t stem = length;
  for (size_t i = length; i > 0; --i) {
    char c = name[i - 1];
    if (is_separator(c)) break;
    if (c == '.') {
      stem = i - 1;
      break;
    }
  }
  return dup_text(name, stem, ".lock");
}

void create_lock_file(int handle, const char *machine_tag, int32_t pid) {
  unsigned char field[4];
  const char *tag = machine_tag ? machine_tag : "";
  uint32_t length = static_cast<uint32_t>(std::strlen(tag) + 1);
  put_le32(field, static_cast<uint32_t>(pid));
  (void)plat_write(handle, field, 4);
  put_le32(field, length);
  (void)plat_write(handle, field, 4);
  (void)plat_write(handle, tag, length);
}

void gen_lock_register(gen_lock_handle *handle) {
  if (handle == nullptr) return;
  handle->next = g_held;
  g_held = handle;
}

void gen_lock_unregister(gen_lock_handle *handle) {
  for (gen_lock_handle **p = &g_held; *p != nullptr; p = &(*p)->next) {
    if (*p == handle) {
      *p = handle->next;
      handle->next = nullptr;
      return;
    }
  }
}

bool remove_stale_lock(const char *path, int max_age_seconds, const char *machine_tag, gen_lock_handle **secondary) {
  if (secondary) *secondary = nullptr;
  int fd = open_unheld(path);
  if (fd < 0) return true;  // absent, or held: nothing to remove, no age test
  Content c = read_content(fd);
  if (c.corrupt) {
    gen_lock_corrupt_hook("CORRUPT_LOCKFILE");
    bool ok = age_test(path, fd, max_age_seconds, c);
    close_keep_errno(fd);
    return ok;
  }
  bool same_machine = c.tag_ok && machine_tag != nullptr && tags_equal(c.tag, machine_tag);
  if (same_machine && !gen_process_alive(c.pid)) {
    close_keep_errno(fd);
    char *rlock = dup_text(path, std::strlen(path), "._rlock");
    gen_lock_handle *sec = nullptr;
    unsigned char hard = 0;
    bool got = gen_lockfile(rlock, &sec, 0, -1, &hard);
    gen_free_hook(rlock);
    if (!got) return true;  // another process is cleaning up
    // Held until the caller's own attempt is over, so that no other process
    // creates and loses a lock file in between.
    bool ok = true;
    fd = open_unheld(path);
    if (fd >= 0) {
      Content again = read_content(fd);
      if (again.pid_read && again.pid == c.pid && !again.corrupt && again.length != 0)
        ok = delete_if_same(path, fd);
      else
        ok = age_test(path, fd, max_age_seconds, again);
      close_keep_errno(fd);
    }
    if (secondary)
      *secondary = sec;
    else
      gen_unlockfile(sec);
    return ok;
  }
  bool ok = age_test(path, fd, max_age_seconds, c);
  close_keep_errno(fd);
  return ok;
}

bool gen_lockfile(const char *name, gen_lock_handle **out, int wait_seconds, int max_age_seconds,
                  unsigned char *hard_failure) {
  unsigned char hard_local = 0;
  unsigned char *hard = hard_failure ? hard_failure : &hard_local;
  if (out) *out = nullptr;
  const char *tag = gen_lock_machine_tag();
  qvr_log_string(kCategory, name);
  *hard = 0;
  char *path = gen_lock_file_name(name);
  if (path == nullptr) {
    *hard = 1;
    qvr_log_string(kCategory, "lock failed");
    return false;
  }
  const int32_t start = plat_tick_ms();
  const int64_t limit_ms = static_cast<int64_t>(wait_seconds) * 1000;
  int fd = -1;
  for (;;) {
    gen_lock_handle *sec = nullptr;
    if (!remove_stale_lock(path, max_age_seconds, tag, &sec)) {
      int err = errno;
      *hard = 1;
      gen_warning("Unable to remove stale lock file: %s (errno=%d)", path, err);
      qvr_log_printf(kCategory, "remove_stale_lock failed (errno=%d)", err);
      if (sec) gen_unlockfile(sec);
      break;
    }
    if (plat_entry_exists(path) == 0) {
      fd = plat_create_new(path, 0644);
      if (fd >= 0) {
        // Readers take their shared lock only for a moment: wait for it.
        (void)plat_file_lock(fd, PLAT_LOCK_EXCLUSIVE, 0);
        create_lock_file(fd, tag, gen_getpid());
      } else if (hard_create_error(errno)) {
        *hard = 1;
        qvr_log_string(kCategory, "CreateFile failed");
        if (sec) gen_unlockfile(sec);
        break;
      }
    }
    if (sec && !gen_unlockfile(sec)) gen_warning("gen_lockfile: Not able to remove lock's lock");
    if (fd >= 0 || wait_seconds == 0) break;
    qvr_log_string(kCategory, "sleep");
    plat_sleep_ms(kPauseMs);
    if (wait_seconds == -1) continue;
    if (wait_seconds < 0) break;
    if (elapsed_ms(start) >= limit_ms) break;
  }
  bool taken = fd >= 0;
  if (taken) {
    size_t length = std::strlen(path);
    auto *record = static_cast<gen_lock_handle *>(gen_calloc_hook(1, sizeof(gen_lock_handle) + length));
    record->handle = fd;
    std::memcpy(record->path, path, length + 1);
    gen_lock_register(record);
    if (!g_exit_registered) {
      g_exit_registered = true;
      std::atexit(gen_unlock_all_file_locks);
    }
    if (out)
      *out = record;
  }
  gen_free_hook(path);
  qvr_log_string(kCategory, taken ? "locked" : "lock failed");
  return taken;
}

bool gen_lockfile_simple(const char *name, gen_lock_handle **out, int wait_seconds, int max_age_seconds) {
  return gen_lockfile(name, out, wait_seconds, max_age_seconds, nullptr);
}

bool gen_unlockfile(gen_lock_handle *handle) {
  if (handle == nullptr) return false;
  bool closed = false;
  if (handle->handle >= 0) {
    // Removed while still locked, so no opener ever finds it unlocked.
    (void)V_unlink(handle->path);
    closed = plat_close(handle->handle) == 0;
  }
  gen_lock_unregister(handle);
  gen_free_hook(handle);
  qvr_log_string(kCategory, closed ? "unlocked" : "failed to unlock");
  return closed;
}

void gen_unlock_all_file_locks(void) {
  qvr_log_string(kCategory, "gen_unlock_all_file_locks: called");
  gen_lock_handle *list = g_held;
  g_held = nullptr;
  // The process is ending: what is left is released with it. Marked as the
  // runtime's own exit marks it, so that the destructors that run after this
  // keep their blocks rather than hand them to a free that does nothing.
  gen_exit_in_progress = 1;
  gen_free_hook = gen_lock_free_nop;
  while (list != nullptr) {
    gen_lock_handle *next = list->next;
    list->next = nullptr;
    gen_unlockfile(list);
    list = next;
  }
  qvr_log_string(kCategory, "gen_unlock_all_file_locks: returning");
}

}  // extern "C"
