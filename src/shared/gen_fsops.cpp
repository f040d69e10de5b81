// File-system operations: permissions, directories, removal, renaming,
// moving, copying, touching and comparing (see gen_fsops.h).
#include "shared/gen_fsops.h"

#include <cerrno>
#include <cstring>

#include "platform/dir.h"
#include "platform/file.h"
#include "platform/fs_temp.h"
#include "platform/io.h"
#include "platform/path.h"
#include "shared/gen_dir.h"
#include "shared/gen_file.h"
#include "shared/gen_path.h"
#include "shared/gen_string.h"
#include "shared/gen_vpath.h"
#include "shared/genout.h"
#include "shared/indgen.h"

namespace {

// Copy and compare buffers, on the stack of the operation.
constexpr int kBlock = 8192;
// The mode a missing file is taken to have.
constexpr int kMissingMode = 0664;
// A read that fails with EINVAL is tried again at once, as the system has
// always done, but this many times in all: a descriptor that keeps
// answering EINVAL would otherwise hold the caller for ever.
constexpr int kEinvalReads = 16;

void release(void *block) {
  if (block) gen_free_hook(block);
}

// Writes a computed mode the way the system's chmod means it (gen_fsops.h):
// execute bits as computed, write bits only with the owner-write bit, and
// no read bit of the file taken away.
int write_mode(const char *name, int computed) {
  plat_stat_record st;
  const int current = plat_stat(name, &st) == 0 ? static_cast<int>(st.mode) : 0;
  int mode = computed & 0777;
  if ((mode & 0200) == 0) mode &= ~0222;
  mode |= current & 0444;
  return plat_chmod(name, mode);
}

// Puts back the permission bits an operation changed itself; errno is kept.
void restore_mode(const char *name, int previous) {
  if (previous == 0) return;
  const int saved = errno;
  (void)plat_chmod(name, previous & 07777);
  errno = saved;
}

// The permission helpers: base from the argument or the file, the change,
// the mode the file had before.
template <typename Change>
int change_mode(const char *name, int mode, Change change) {
  int base = mode;
  const int before = gen_get_mode(name, &base);
  (void)write_mode(name, change(base));
  return before;
}

// Closes a descriptor, keeping errno.
void close_quietly(int fd) {
  const int saved = errno;
  (void)plat_close(fd);
  errno = saved;
}

// Whether to is the file open as source (same device and inode): then a
// copy would truncate its own source. A target that cannot be examined,
// for a reason other than not being there, is taken to be the source too:
// nothing is known to be safe then.
bool same_file_or_unknown(const plat_stat_record &source, const char *to) {
  plat_stat_record target;
  if (plat_stat(to, &target) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return true;
  }
  if (target.dev == source.dev && target.ino == source.ino) {
    errno = EINVAL;
    return true;
  }
  return false;
}

enum class Opening { kViewPath, kFileLayer };

struct CopyPlan {
  Opening opening;
  bool force;      // remove a target that cannot be created and try once more
  bool with_mode;  // give the copy the source's mode
};

// The copy every copying operation makes. A failure after the target was
// created removes it, so no partial copy is left under the target's name.
int copy(const char *from, const char *to, const CopyPlan &plan) {
  if (!from || !to) {
    errno = EINVAL;
    return -1;
  }
  const int flags = PLAT_O_RDONLY | PLAT_O_BINARY;
  const int source = plan.opening == Opening::kViewPath ? V_open(from, flags, 0) : gen_open(from, flags, 0);
  if (source < 0) {
    if (plan.force && errno == 0) errno = ENOENT;
    return -1;
  }
  plat_stat_record st;
  if (plat_fstat(source, &st) != 0) {
    close_quietly(source);
    return -1;
  }
  // A directory opens for reading here but reads fail; refused before the
  // target is truncated.
  if ((st.mode & PLAT_S_IFMT) == PLAT_S_IFDIR) {
    close_quietly(source);
    errno = EISDIR;
    return -1;
  }
  if (same_file_or_unknown(st, to)) {
    close_quietly(source);
    return -1;
  }
  auto create = [&] { return plan.opening == Opening::kViewPath ? V_creat(to, 0666) : gen_creat(to, 0666); };
  int target = create();
  if (target < 0 && plan.force) {
    (void)gen_remove_file(to);
    target = create();
    if (target < 0 && errno == 0) errno = EPERM;
  }
  if (target < 0) {
    close_quietly(source);
    return -1;
  }
  char buffer[kBlock];
  bool ok = true;
  for (;;) {
    const int32_t got = gen_read(source, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      ok = false;
      break;
    }
    const int32_t put = gen_write(target, buffer, static_cast<uint64_t>(got));
    if (put != got) {
      if (put >= 0) errno = ENOSPC;
      ok = false;
      break;
    }
  }
  close_quietly(source);
  // A write the host operating system reports only at the close is a
  // failed copy too.
  if (plat_close(target) != 0) ok = false;
  if (!ok) {
    const int saved = errno;
    (void)gen_remove_file(to);
    errno = saved;
    return -1;
  }
  if (plan.with_mode) (void)write_mode(to, static_cast<int>(st.mode));
  return 0;
}

// What removal does with one entry, by the type of the entry itself.
void remove_entry(const char *path) {
  switch (plat_entry_type(path)) {
    case PLAT_FTYPE_LINK:
      // The link itself goes; what it leads to is outside the tree.
      (void)V_unlink(path);
      break;
    case PLAT_FTYPE_DIR:
      (void)gen_remove_tree(path, 1);
      break;
    case PLAT_FTYPE_FILE:
    case PLAT_FTYPE_OTHER:
      (void)gen_remove_file(path);
      break;
    default:
      // Gone already, or its type cannot be told: never descend into what
      // may be a link.
      break;
  }
}

// Calls act with the full path of every file directly in dir that passes
// the extension filter (NULL: every file).
template <typename Act>
void for_each_file(const char *dir, const char *extension, Act act) {
  gen_dir d;
  if (!dir || !gen_opendir(&d, dir)) return;
  gen_dir_filter_dirs(&d, 1, 1, 0);
  gen_dir_filter_files(&d, 0, extension);
  while (gen_readdir(&d)) act(d.entry_path);
  gen_closedir(&d);
}

// When the top of a tree is a link (a trailing separator ignored: "link/"
// names what the link leads to, but the tree is the link's), removes the
// link with remove_top and gives 1 with *result; else 0 with the top's
// type in *type.
int top_link(const char *dir, int remove_top, int *type, int *result) {
  size_t n = strlen(dir);
  while (n > 1 && (dir[n - 1] == '/' || dir[n - 1] == '\\')) --n;
  char *bare = gen_strndup(dir, static_cast<int64_t>(n));
  *type = plat_entry_type(bare);
  const bool link = *type == PLAT_FTYPE_LINK;
  if (link) *result = remove_top ? V_unlink(bare) : 0;
  release(bare);
  return link ? 1 : 0;
}

bool in_the_way(int err) { return err == EEXIST || err == ENOTEMPTY || err == EISDIR; }

int dir_is_empty(const char *name, bool option2) {
  gen_dir d;
  if (option2) gen_dir_set_option2(&d, 1);
  if (!name || !gen_opendir(&d, name)) return 0;
  int result = 0;
  if (!gen_readdir(&d)) {
    // The end of the listing, not a listing that failed (which releases
    // the handle): only then is the directory known to be empty.
    result = d.find_handle != PLAT_DIR_NONE ? 1 : 0;
  }
  gen_closedir(&d);
  return result;
}

// A read of a block for the comparison, an EINVAL answer tried again a
// bounded number of times.
int32_t compare_read(int fd, char *buffer, uint64_t count) {
  int32_t got = -1;
  for (int attempt = 0; attempt < kEinvalReads; ++attempt) {
    got = gen_read(fd, buffer, count);
    if (got >= 0 || errno != EINVAL) break;
  }
  return got;
}

// Opens name for the comparison, with its status; -1 with the message.
int compare_open(const char *name, gen_statbuf *st) {
  int fd = -1;
  if (name && gen_stat64(name, st) == 0) fd = gen_open(name, PLAT_O_RDONLY | PLAT_O_BINARY, 0);
  if (fd < 0) gen_error("Could not open file: %s", name ? name : "(null)");
  return fd;
}

}  // namespace

extern "C" {

// ---- Links ----

int gen_islink(const char *name) { return name && plat_entry_type(name) == PLAT_FTYPE_LINK ? 1 : 0; }

int gen_readlink(const char *name, char *buffer, int size) {
  if (!buffer || size <= 0 || !gen_islink(name)) return -1;
  char text[PLAT_PATH_MAX];
  if (plat_readlink(name, text, sizeof text) < 0) return -1;
  char *dir = gen_dirname(name);
  char *target = gen_pathcat(dir, text);
  release(dir);
  char *full = gen_fullpath(target);
  release(target);
  if (!full) return -1;
  size_t n = strlen(full);
  if (n >= static_cast<size_t>(size)) n = static_cast<size_t>(size) - 1;
  memcpy(buffer, full, n);
  buffer[n] = '\0';
  release(full);
  return 1;
}

int gen_fs_unsupported(const void *, const void *) { return -1; }

// ---- Permissions ----

int gen_get_mode(const char *name, int *mode) {
  gen_statbuf st;
  const int found = name && gen_stat64(name, &st) == 0 ? static_cast<int>(st.mode) : 0;
  if (mode && *mode == 0) *mode = found ? found : kMissingMode;
  return found;
}

int gen_chmod_remove_read(const char *name, int mode) {
  return change_mode(name, mode, [](int base) { return base & ~0444; });
}
int gen_chmod_remove_write(const char *name, int mode) {
  return change_mode(name, mode, [](int base) { return base & ~0222; });
}
int gen_chmod_add_read(const char *name, int mode) {
  return change_mode(name, mode, [](int base) { return base | 0440; });
}
int gen_chmod_add_write(const char *name, int mode) {
  return change_mode(name, mode, [](int base) { return base | 0220; });
}
int gen_make_writable(const char *name, int mode) {
  return change_mode(name, mode, [](int base) { return base | 0660; });
}
int gen_chmod_owner_write(const char *name, int mode) {
  return change_mode(name, mode, [](int base) { return (base & ~0022) | 0200; });
}
int gen_make_executable(const char *name) {
  return change_mode(name, 0, [](int base) { return base | 0110; });
}

int gen_copy_mode(const char *target, const char *source) {
  gen_statbuf st;
  if (!target || !source || gen_stat64(source, &st) != 0) return 0;
  (void)write_mode(target, static_cast<int>(st.mode));
  return static_cast<int>(st.mode);
}

// ---- Directories ----

int gen_mkdir_p(const char *name, int mode) {
  if (!name) {
    errno = EINVAL;
    return -1;
  }
  char *parent = gen_dirname(name);
  if (parent && *parent && strcmp(parent, name) != 0 && gen_isdir(parent) < 1) (void)gen_mkdir_p(parent, mode);
  release(parent);
  return gen_mkdir(name, mode);
}

int gen_mkdirs(const char *name, int mode) {
  if (!name || !*name || gen_isdir(name) != 0) return 1;
  char *parent = gen_dirname(name);
  int made = 1;
  if (parent && *parent && strcmp(parent, name) != 0) made = gen_mkdirs(parent, mode);
  release(parent);
  if (!made || gen_mkdir(name, mode) != 0) return 0;
  return 1;
}

int gen_dir_is_empty(const char *name) { return dir_is_empty(name, false); }
int gen_dir_is_empty_opt(const char *name) { return dir_is_empty(name, true); }

int gen_is_skip_name(const char *name) {
  if (!name) return 0;
  return strcmp(name, "CVS") == 0 || strcmp(name, "zdk.log") == 0 || strcmp(name, ".svn") == 0;
}

// ---- Removing ----

int gen_remove_file(const char *name) {
  if (!name || !*name) {
    errno = name ? ENOENT : EINVAL;
    return -1;
  }
  if (gen_isdir(name) != 0) {
    errno = EISDIR;
    return -1;
  }
  if (V_unlink(name) == 0) return 0;
  // Never change the mode of what a link leads to.
  if (gen_islink(name)) return -1;
  const int err = errno;
  const int previous = gen_make_writable(name, 0);
  errno = err;
  const int result = V_unlink(name);
  if (result != 0) restore_mode(name, previous);
  return result;
}

int gen_remove_tree(const char *dir, int remove_top) {
  if (!dir) {
    errno = EINVAL;
    return remove_top ? -1 : 0;
  }
  int top = 0, result = 0;
  if (top_link(dir, remove_top, &top, &result)) return result;
  if (top == PLAT_FTYPE_DIR) {
    gen_dir d;
    if (gen_opendir(&d, dir)) {
      while (gen_readdir(&d)) remove_entry(d.entry_path);
      gen_closedir(&d);
    }
  }
  if (!remove_top) return 0;
  // The type of the top could not be told (top is -1): it may be a link,
  // so it was not descended into, and rmdir removes only an empty
  // directory, never through a link.
  return plat_rmdir(dir);
}

int gen_remove_dir(const char *dir) { return gen_remove_tree(dir, 1); }
int gen_empty_dir(const char *dir) { return gen_remove_tree(dir, 0); }

int gen_remove_files(const char *dir) {
  for_each_file(dir, nullptr, [](const char *path) { (void)gen_remove_file(path); });
  return 0;
}

int gen_remove_files_ext(const char *dir, const char *extension) {
  if (!extension) return 0;
  for_each_file(dir, extension, [](const char *path) { (void)gen_remove_file(path); });
  return 0;
}

int gen_remove_files_except(const char *dir, const char *keep1, const char *keep2, const char *keep3) {
  const char *keep[] = {keep1, keep2, keep3};
  for_each_file(dir, nullptr, [&](const char *path) {
    for (const char *k : keep)
      if (k && strcmp(k, path) == 0) return;
    (void)gen_remove_file(path);
  });
  return 0;
}

// ---- Renaming and moving ----

int gen_rename(const char *from, const char *to) {
  if (!from || !to) {
    errno = EINVAL;
    return -1;
  }
  if (gen_isdir(to) > 0 || gen_isdir(from) > 0) {
    errno = EISDIR;
    return -1;
  }
  if (plat_rename(from, to) == 0) return 0;
  const int err = errno;
  // The platform the system was designed for refuses to rename onto an
  // existing file, hence the removal and second attempt. Only a failure the
  // destination itself causes, with a source that is there to take its
  // place, may cost the destination; a missing source, a permission or a
  // cross-device failure leaves it as it was.
  if (!in_the_way(err) || plat_entry_exists(from) != 1 || plat_entry_exists(to) != 1) {
    errno = err;
    return -1;
  }
  (void)gen_remove_file(to);
  return plat_rename(from, to);
}

int gen_rename_transacted(const char *from, const char *to) { return gen_rename(from, to); }

int gen_move_file(const char *from, const char *to) {
  int result = gen_rename(from, to);
  if (result != -1) return result;
  result = gen_copyfile(from, to);
  if (result == 0) result = gen_remove_file(from);
  return result;
}

int gen_move_files(const char *from_dir, const char *to_dir, const char *extension) {
  if (!to_dir) return 0;
  if (extension && strcmp(extension, "*") == 0) extension = nullptr;
  for_each_file(from_dir, extension, [&](const char *path) {
    char *to = gen_pathcat(to_dir, gen_basename(path));
    if (to) (void)gen_move_file(path, to);
    release(to);
  });
  return 0;
}

// ---- Copying, touching, comparing ----

int gen_copyfile(const char *source, const char *destination) {
  return copy(source, destination, {Opening::kFileLayer, false, true});
}

int gen_copy_contents(const char *from, const char *to) { return copy(from, to, {Opening::kViewPath, false, false}); }

int gen_copy_file(const char *from, const char *to) { return copy(from, to, {Opening::kViewPath, false, true}); }

int gen_copy_file_force(const char *from, const char *to) {
  return copy(from, to, {Opening::kViewPath, true, true});
}

int gen_touch(const char *name) {
  if (!name) {
    errno = EINVAL;
    return -1;
  }
  const int fd = V_open(name, PLAT_O_CREAT | PLAT_O_EXCL, 0666);
  if (fd >= 0) {
    (void)plat_close(fd);
    return 0;
  }
  if (errno != EEXIST) return -1;
  errno = 0;
  int result = gen_set_file_times(name, 0, 0, 1);
  if (result != -1 || errno != EACCES) return result;
  const int previous = gen_make_writable(name, 0);
  result = gen_set_file_times(name, 0, 0, 1);
  restore_mode(name, previous);
  return result;
}

int gen_compare_files(const char *a, const char *b) {
  gen_statbuf sa, sb;
  const int fa = compare_open(a, &sa);
  if (fa < 0) return -1;
  const int fb = compare_open(b, &sb);
  if (fb < 0) {
    close_quietly(fa);
    return -1;
  }
  int result = 0;
  if (sa.size64 != sb.size64) {
    result = 1;
  } else {
    char block_a[kBlock];
    char block_b[kBlock];
    for (;;) {
      const int32_t got = compare_read(fa, block_a, sizeof block_a);
      if (got < 0) {
        result = -1;
        break;
      }
      if (got == 0) break;
      if (compare_read(fb, block_b, static_cast<uint64_t>(got)) != got) {
        result = -1;
        break;
      }
      if (memcmp(block_a, block_b, static_cast<size_t>(got)) != 0) {
        result = 1;
        break;
      }
    }
  }
  close_quietly(fa);
  close_quietly(fb);
  return result;
}

}  // extern "C"
