// Program, user and working directories, the build-tree test, and the
// expansion of "~" and relative paths.
#include "shared/gen_progdir.h"

#include <cstring>

#include "platform/path.h"
#include "platform/process.h"
#include "platform/user.h"
#include "shared/gen_file.h"
#include "shared/gen_hex.h"
#include "shared/gen_path.h"
#include "shared/gen_readers.h"
#include "shared/gen_string.h"
#include "shared/gen_vpath.h"
#include "shared/genout.h"
#include "shared/indgen.h"

namespace {

// The user-name buffer: the longest account name the platform the system
// was designed for allows, and its NUL.
constexpr size_t kUserNameBytes = 257;

struct DirState {
  char *progdir = nullptr;
  bool progdir_warned = false;
  signed char in_build_tree = -1;
  signed char progdir_build_tree = -1;
  char *user_name = nullptr;  // kUserNameBytes, filled once
  char *home = nullptr;
  char *appdata = nullptr;
  bool cwd_warned = false;
};

DirState g_dirs;

bool is_sep(char c) { return c == '/' || c == '\\'; }

// "~" alone or before a separator.
bool is_home_form(const char *path) { return path[0] == '~' && (path[1] == '\0' || is_sep(path[1])); }

// A new copy of the environment value when it names a directory.
char *env_dir(const char *name) {
  const char *value = gen_getenv(name, nullptr);
  return value && gen_isdir(value) == 1 ? gen_strdup(value) : nullptr;
}

// dir (new) when it is a directory or could be made one; else NULL, and
// dir is freed.
char *made_dir(char *dir, int mode) {
  if (dir && gen_mkdir(dir, mode) == 0) return dir;
  gen_free_hook(dir);
  return nullptr;
}

char *find_appdata() {
  if (char *dir = env_dir("APPDATA")) return dir;
  // The per-user configuration directory of the host operating system,
  // standing in for the roaming application-data folder that the platform
  // the system was designed for gives through its shell.
  const char *xdg = gen_getenv("XDG_CONFIG_HOME", nullptr);
  if (xdg && gen_is_absolute(xdg) && xdg[0] != '~' && gen_isdir(xdg) == 1) return gen_strdup(xdg);
  const char *home = gen_gethomedir();
  if (home && gen_isdir(home) == 1) {
    if (char *dir = made_dir(gen_pathjoin(home, ".config"), 0700)) return dir;
  }
  if (char *dir = env_dir("USERPROFILE")) return dir;
  const char *progdir = gen_getprogdir();
  if (!progdir) return nullptr;
  char *users = made_dir(gen_pathjoin(progdir, "../Users"), 0755);
  if (!users) return nullptr;
  char *user = gen_getusername();
  char *dir = made_dir(gen_pathjoin(users, user ? user : "default"), 0755);
  gen_free_hook(user);
  gen_free_hook(users);
  return dir;
}

// The program directory is known only once initialisation has recorded the
// program path; until then the answer is 0 and nothing is cached.
int cached_build_tree(signed char *cache) {
  if (*cache < 0) {
    const char *progdir = gen_getprogdir();
    if (!progdir) return 0;
    *cache = static_cast<signed char>(gen_is_build_tree(progdir));
  }
  return *cache;
}

}  // namespace

namespace gen_progdir_internal {
void reset() {
  gen_free_hook(g_dirs.progdir);
  gen_free_hook(g_dirs.user_name);
  gen_free_hook(g_dirs.home);
  gen_free_hook(g_dirs.appdata);
  g_dirs = DirState{};
  gen_getcwd_flush();
}
}  // namespace gen_progdir_internal

namespace {
// The caches go with the image that filled them: when a host unloads the
// module (or the process ends normally) they are freed, so that loading and
// unloading leaves nothing behind. Once the exit hook runs nothing is freed.
struct DirCacheReaper {
  ~DirCacheReaper() {
    if (!gen_exit_in_progress) gen_progdir_internal::reset();
  }
} g_dir_cache_reaper;
}  // namespace

extern "C" {

// ---- Program directory ----

const char *gen_getprogdir(void) {
  if (!g_dirs.progdir) g_dirs.progdir = gen_find_image_dir(gen_program_path);
  if (!g_dirs.progdir && !g_dirs.progdir_warned) {
    gen_warning(
        "gen_getprogdir(): for %s returns NULL\n\tmost likely gen_init() was not called with the correct argv[0] "
        "value",
        gen_program_path ? gen_program_path : "(null)");
    g_dirs.progdir_warned = true;
  }
  return g_dirs.progdir;
}

void gen_setprogdir(const char *directory) {
  if (!directory) return;
  char *full = gen_fullpath(directory);
  gen_free_hook(g_dirs.progdir);
  g_dirs.progdir = full;
}

char *gen_find_program(const char *name, int search_progdir, int full) {
  if (!name || !*name) return nullptr;
  char *found = nullptr;
  if (gen_basename(name) != name) {
    found = gen_expand_path(name);
    if (gen_isexecutable(found) != 1) {
      gen_free_hook(found);
      return nullptr;
    }
  } else {
    if (search_progdir) {
      const char *progdir = gen_getprogdir();
      if (progdir) {
        char *candidate = gen_pathcat(progdir, name);
        if (gen_isexecutable(candidate) == 1) return candidate;
        gen_free_hook(candidate);
      }
    }
    const char *path = gen_getenv("PATH", nullptr);
    for (const char *p = path; p && !found;) {
      const char *end = strchr(p, PLAT_PATH_LIST_SEP);
      size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
      char *entry = gen_strndup(p, static_cast<int64_t>(n));
      char *candidate = gen_pathcat(entry, name);
      gen_free_hook(entry);
      if (gen_isexecutable(candidate) == 1)
        found = candidate;
      else
        gen_free_hook(candidate);
      p = end ? end + 1 : nullptr;
    }
  }
  if (found && full) {
    // A bare name found through an empty PATH entry has no directory part:
    // it is in the current directory.
    char *dir = gen_dirname(found);
    char *full_dir = gen_fullpath(dir ? dir : ".");
    char *result = gen_pathjoin(full_dir, gen_basename(found));
    gen_free_hook(dir);
    gen_free_hook(full_dir);
    gen_free_hook(found);
    found = result;
  }
  return found;
}

char *gen_find_program_dir(const char *name, int search_progdir, int full) {
  char *program = gen_find_program(name, search_progdir, full);
  if (!program) return nullptr;
  char *dir = gen_dirname(program);
  gen_free_hook(program);
  return dir;
}

char *gen_find_image_dir(const char *path) {
  if (!path || !*path) return nullptr;
  if (gen_basename(path) == path) return gen_find_program_dir(path, 0, 1);
  char *image = gen_expand_path(path);
  char *dir = nullptr;
  if (image && V_access(image, PLAT_F_OK) == 0 && gen_isdir(image) == 0) {
    char *parent = gen_dirname(image);
    dir = gen_fullpath(parent ? parent : ".");
    gen_free_hook(parent);
  }
  gen_free_hook(image);
  return dir;
}

// ---- Build tree ----

char *gen_read_redirect(const char *directory, const char *file_name) {
  char *line = gen_read_file_line(directory, file_name, nullptr, nullptr);
  // An empty line names no place: resolved, it would make every later test
  // relative to whatever the current directory happens to be.
  if (!line || !*line) {
    gen_free_hook(line);
    return nullptr;
  }
  char *resolved = gen_resolve_path(directory, line);
  gen_free_hook(line);
  return resolved;
}

int gen_is_build_tree(const char *directory) {
  if (!directory || !*directory) return 0;
  char *redirected = gen_read_redirect(directory, ".redirect_host32");
  const char *d = redirected ? redirected : directory;
  int result = gen_isdir_in(d, "target") != 1 && gen_isdir_in(d, "defaults") != 1 &&
               gen_isdir_in(d, "../src/target") == 1 && gen_isdir_in(d, "../src/configuration") == 1;
  gen_free_hook(redirected);
  return result;
}

unsigned char gen_dir_is_build_tree(const char *directory) {
  return static_cast<unsigned char>(gen_is_build_tree(directory));
}

int gen_in_build_tree(void) { return cached_build_tree(&g_dirs.in_build_tree); }

int gen_progdir_is_build_tree(void) { return cached_build_tree(&g_dirs.progdir_build_tree); }

// ---- User, home and working directory ----

char *gen_getusername(void) {
  if (!g_dirs.user_name) {
    char *buf = static_cast<char *>(gen_calloc_hook(kUserNameBytes, 1));
    if (plat_user_name(buf, kUserNameBytes) != 0 || !buf[0]) {
      // Asked again next time.
      gen_free_hook(buf);
      return nullptr;
    }
    g_dirs.user_name = buf;
  }
  return g_dirs.user_name[0] ? gen_strdup(g_dirs.user_name) : nullptr;
}

const char *gen_gethomedir(void) {
  if (!g_dirs.home) {
    // A copy: a later change of the environment may free the value itself.
    const char *home = gen_getenv("HOME", nullptr);
    if (home) g_dirs.home = gen_strdup(home);
  }
  return g_dirs.home;
}

const char *gen_getappdatadir(void) {
  if (!g_dirs.appdata) g_dirs.appdata = find_appdata();
  return g_dirs.appdata;
}

const char *gen_getcwd(void) {
  if (gen_cwd_cache[0]) return gen_cwd_cache;
  if (plat_getcwd(gen_cwd_cache, GEN_CWD_CACHE_CHARS) && gen_cwd_cache[0]) return gen_cwd_cache;
  gen_cwd_cache[0] = '\0';
  const char *appdata = gen_getappdatadir();
  if (!appdata) {
    gen_fatal(1, "Could not get current working directory.");
    gen_cwd_cache[0] = '\0';
    return gen_cwd_cache;
  }
  // Relative names now resolve somewhere the caller did not choose; say so
  // once, so the change of place is visible.
  if (!g_dirs.cwd_warned) {
    gen_warning("gen_getcwd(): the current working directory is unknown; using %s instead", appdata);
    g_dirs.cwd_warned = true;
  }
  size_t n = strlen(appdata);
  if (n > GEN_CWD_CACHE_CHARS) n = GEN_CWD_CACHE_CHARS;
  memcpy(gen_cwd_cache, appdata, n);
  gen_cwd_cache[n] = '\0';
  return gen_cwd_cache;
}

char *gen_expand_path(const char *path) {
  if (!path) return nullptr;
  if (!*path) return gen_strdup("");
  if (gen_isurl(path)) return gen_strdup(path);
  if (is_home_form(path)) {
    const char *home = gen_gethomedir();
    if (home) {
      const char *rest = path + 1;
      while (is_sep(*rest)) ++rest;
      char *result = *rest ? gen_pathcat(home, rest) : gen_strdup(home);
      return gen_normalize_path(result);
    }
  }
  if (gen_is_absolute(path)) return gen_normalize_path(gen_strdup(path));
  return gen_pathcat(gen_getcwd(), path);
}

char *gen_resolve_path(const char *base, const char *path) {
  if (!path) return nullptr;
  if (!*path) return gen_strdup("");
  if (!base || !*base || is_home_form(path)) return gen_expand_path(path);
  if (!gen_is_absolute(path)) return gen_pathcat(base, path);
  return gen_normalize_path(gen_strdup(path));
}

// ---- Flat names ----

uint32_t gen_name_hash(const char *text) {
  uint32_t hash = 0;
  if (!text) return 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
    hash = ((hash << 7) | (hash >> 25)) ^ *p;
  return hash;
}

char *gen_flat_name_n(const char *path, int n, int hash_tail) {
  if (!path || n <= 9) return nullptr;
  size_t len = strlen(path);
  size_t keep = static_cast<size_t>(n - 9);
  const char *tail = len > keep ? path + (len - keep) : path;
  uint32_t hash = gen_name_hash(hash_tail ? tail : path);
  size_t tail_len = strlen(tail);
  char *result = static_cast<char *>(gen_calloc_hook(8 + tail_len + 1, 1));
  for (int i = 0; i < 8; ++i) result[i] = gen_hex_digit(hash >> (28 - 4 * i), false);
  memcpy(result + 8, tail, tail_len);
  for (char *p = result + 8; *p; ++p)
    if (*p == '/' || *p == '\\' || *p == ':') *p = '@';
  return result;
}

char *gen_flat_name(const char *path) { return gen_flat_name_n(path, 64, 1); }

}  // extern "C"
