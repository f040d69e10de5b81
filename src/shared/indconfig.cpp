// Install and configuration directories, the user's configuration
// directories and the configuration-file searches.
#include "shared/indconfig.h"

#include <cstring>

#include "shared/gen_file.h"
#include "shared/gen_format.h"
#include "shared/gen_path.h"
#include "shared/gen_path_id.h"
#include "shared/gen_progdir.h"
#include "shared/gen_readers.h"
#include "shared/gen_string.h"
#include "shared/gen_version.h"
#include "shared/gen_vpath.h"
#include "shared/genout.h"
#include "shared/indgen.h"

namespace {

// Install types 2, 3 and 4 in slots 0, 1 and 2.
constexpr int kTypes = 3;
constexpr int kTypeTools = 2;
constexpr int kTypeIde = 4;

constexpr int kDirMode = 0755;

const char kRedirectHost[] = ".redirect_host32";
const char kRedirectTools[] = ".redirect_tools";
const char kRedirectToolsEnv[] = "QVR_REDIRECT_TOOLS_PATH";
const char kVeloriaMarker[] = ".rtos_is_veloria";
const char kIdeMarker[] = ".ide_sequence";
const char kUserDirEnv[] = "QVR_VAL_CFG_DIR";
const char kCreateError[] = "Couldn't create user config directory: ";

// The subdirectory of an installation and its place when the installation
// is a build tree.
struct Subdir {
  const char *installed;
  const char *build_tree;
};
constexpr Subdir kConfig = {"config", "../src/configuration/qvr_internal"};
constexpr Subdir kDefaults = {"defaults", "../src/configuration/defaults"};
constexpr Subdir kTarget = {"target", "../src/target"};

enum Warning { kWarnInstallType, kWarnConfigType, kWarnDefaultsType, kWarnNoProgdir, kWarnings };

struct ConfigState {
  char *install[kTypes] = {};
  char *config[kTypes] = {};  // the IDE's slot is gen_getideconfigdir's too
  char *defaults[kTypes] = {};
  char *target = nullptr;
  char *progpath = nullptr;
  char *user = nullptr;
  bool user_created = false;
  bool user_env_taken = false;
  char *user_version = nullptr;
  bool veloria_known = false;
  bool veloria = false;
  signed char ide = -1;  // -1 not asked yet, then 0 or 1
  bool warned[kWarnings] = {};
};

ConfigState g_cfg;

// The slot of a supported type, else -1.
int slot(int type) { return type >= 2 && type <= 4 ? type - 2 : -1; }

void warn_once(Warning which, const char *text) {
  if (g_cfg.warned[which]) return;
  g_cfg.warned[which] = true;
  gen_warning("%s", text);
}

void drop(char **cache) {
  gen_free_hook(*cache);
  *cache = nullptr;
}

// dir joined with the subdirectory, in the build-tree form when build_tree
// is set. Without a directory the subdirectory alone: a relative path.
char *subdir_of(const char *dir, const Subdir &sub, bool build_tree) {
  return gen_pathjoin(dir, build_tree ? sub.build_tree : sub.installed);
}

// The cached subdirectory of the type's install directory, filled on first
// use; the build-tree test is that of the install directory itself.
const char *derived_dir(char **cache, int type, const Subdir &sub) {
  if (!*cache) {
    const char *dir = gen_getinstalldir(type);
    *cache = subdir_of(dir, sub, dir && gen_dir_is_build_tree(dir));
  }
  return *cache;
}

char *concat(const char *a, const char *b) {
  size_t na = strlen(a), nb = strlen(b);
  char *r = static_cast<char *>(gen_calloc_hook(na + nb + 1, 1));
  memcpy(r, a, na);
  memcpy(r + na, b, nb);
  return r;
}

// A path is usable when the view-path access test in the mode succeeds or,
// for mode 1, when it is an executable.
bool usable(const char *path, int mode) {
  return V_access(path, mode) == 0 || (mode == 1 && gen_isexecutable(path) == 1);
}

bool accessible_file(const char *path, int mode) { return V_access(path, mode) == 0 && gen_isdir(path) != 1; }

// A copy of an absolute name that is usable and not a directory, else NULL.
char *absolute_candidate(const char *name, int mode) {
  return gen_isdir(name) != 1 && usable(name, mode) ? gen_strdup(name) : nullptr;
}

// <dir>/<name> (new) when dir is given and the test accepts it, else NULL.
char *try_in(const char *dir, const char *name, int mode, bool (*test)(const char *, int)) {
  if (!dir) return nullptr;
  char *path = gen_pathjoin(dir, name);
  if (test(path, mode)) return path;
  gen_free_hook(path);
  return nullptr;
}

// The two user directories in search order, neither created.
char *try_user_dirs(const char *name, int mode, bool (*test)(const char *, int)) {
  if (char *found = try_in(gen_getuserversionconfigdir(0, nullptr), name, mode, test)) return found;
  return try_in(gen_getuserconfigdir(0, nullptr), name, mode, test);
}

char *try_each(const char *const *dirs, const char *name, int mode) {
  for (; dirs && *dirs; ++dirs)
    if (char *found = try_in(*dirs, name, mode, accessible_file)) return found;
  return nullptr;
}

void set_create_error(char **error, const char *dir) {
  if (error) *error = concat(kCreateError, dir);
}

}  // namespace

namespace indconfig_internal {
void reset() {
  for (int i = 0; i < kTypes; ++i) {
    gen_free_hook(g_cfg.install[i]);
    gen_free_hook(g_cfg.config[i]);
    gen_free_hook(g_cfg.defaults[i]);
  }
  gen_free_hook(g_cfg.target);
  gen_free_hook(g_cfg.progpath);
  gen_free_hook(g_cfg.user);
  gen_free_hook(g_cfg.user_version);
  g_cfg = ConfigState{};
}
}  // namespace indconfig_internal

namespace {
// The caches go with the image that filled them: when a host unloads the
// module (or the process ends normally) they are freed, so that loading and
// unloading leaves nothing behind. Once the exit hook runs nothing is freed.
struct ConfigDirCacheReaper {
  ~ConfigDirCacheReaper() {
    if (!gen_exit_in_progress) indconfig_internal::reset();
  }
} g_config_dir_cache_reaper;
}  // namespace

extern "C" {

// ---- Install directories ----

const char *gen_getinstalldir(int type) {
  int s = slot(type);
  if (s < 0) {
    warn_once(kWarnInstallType, "gen_getinstalldir(): Unsupported install type");
    return nullptr;
  }
  if (g_cfg.install[s]) return g_cfg.install[s];
  const char *progdir = gen_getprogdir();
  char *redirect = progdir ? gen_read_redirect(progdir, kRedirectHost) : nullptr;
  if (type == kTypeIde) {
    g_cfg.install[s] = redirect ? redirect : gen_strdup(progdir);
  } else {
    bool veloria = gen_is_veloria_install() != 0;
    if (redirect) {
      g_cfg.install[s] = redirect;
    } else if (veloria && progdir) {
      // Left uncached: the tools may still be placed by
      // gen_settoolsinstalldir.
      return progdir;
    } else {
      g_cfg.install[s] = gen_strdup(progdir);
    }
  }
  if (!g_cfg.install[s] && !g_cfg.warned[kWarnNoProgdir]) {
    g_cfg.warned[kWarnNoProgdir] = true;
    gen_warning(
        "gen_getinstalldir(): for %s returns NULL\n\tmost likely gen_init() was not called with the correct argv[0] "
        "value",
        gen_program_path ? gen_program_path : "(null)");
  }
  return g_cfg.install[s];
}

const char *gen_getinstallconfigdir(int type) {
  int s = slot(type);
  if (s < 0) {
    warn_once(kWarnConfigType, "gen_getinstallconfigdir(): Unsupported install type");
    return nullptr;
  }
  return derived_dir(&g_cfg.config[s], type, kConfig);
}

const char *gen_getsitedefaultconfigdir(int type) {
  int s = slot(type);
  if (s < 0) {
    warn_once(kWarnDefaultsType, "gen_getsitedefaultconfigdir(): Unsupported install type");
    return nullptr;
  }
  return derived_dir(&g_cfg.defaults[s], type, kDefaults);
}

const char *gen_getdefaultsdir(int type) { return gen_getsitedefaultconfigdir(type); }

const char *gen_gettargetdir(void) { return derived_dir(&g_cfg.target, kTypeTools, kTarget); }

const char *gen_getideconfigdir(void) {
  char **cache = &g_cfg.config[slot(kTypeIde)];
  if (!*cache) *cache = subdir_of(gen_getinstalldir(kTypeIde), kConfig, gen_in_build_tree() != 0);
  return *cache;
}

const char *gen_gethostplatform(void) { return "win64"; }

int gen_host_is_64bit(void) { return 1; }

int gen_is_veloria_install(void) {
  if (!g_cfg.veloria_known) {
    const char *dir = gen_getinstalldir(kTypeIde);
    // Without an install directory nothing could be asked; the question
    // stays open until there is one.
    if (!dir) return 0;
    char *line = gen_read_file_line(dir, kVeloriaMarker, nullptr, nullptr);
    g_cfg.veloria = line != nullptr;
    g_cfg.veloria_known = true;
    gen_free_hook(line);
  }
  return g_cfg.veloria;
}

int gen_is_ide_install(void) {
  if (g_cfg.ide < 0) {
    // Found afresh from the program path, not from the cached program
    // directory.
    char *progdir = gen_find_image_dir(gen_program_path);
    if (!progdir) return 0;
    char *defaults = subdir_of(progdir, kDefaults, gen_dir_is_build_tree(progdir) != 0);
    char *marker = gen_pathjoin(defaults, kIdeMarker);
    g_cfg.ide = V_access(marker, 0) == 0 ? 1 : 0;
    gen_free_hook(marker);
    gen_free_hook(defaults);
    gen_free_hook(progdir);
  }
  return g_cfg.ide;
}

int gen_settoolsinstalldir(const char *path) {
  if (!path || !*path || !gen_is_veloria_install()) return 0;
  char **tools = &g_cfg.install[slot(kTypeTools)];
  if (*tools) return gen_same_path(path, *tools) ? 1 : 0;
  *tools = gen_strdup(path);
  for (int type = 2; type <= 3; ++type) {
    drop(&g_cfg.config[slot(type)]);
    drop(&g_cfg.defaults[slot(type)]);
  }
  // The target directory lies in the tools installation too.
  drop(&g_cfg.target);
  return 1;
}

// ---- Tools redirect and program files ----

char *gen_getredirecttoolsdir(const char *dir, int ignore_env) {
  if (!dir || !*dir) return nullptr;
  char *line = gen_read_file_line(dir, kRedirectTools, nullptr, nullptr);
  if (!line) return nullptr;
  const char *target = line;
  if (!ignore_env) {
    const char *env = gen_getenv(kRedirectToolsEnv, nullptr);
    if (env) target = env;
  }
  // An empty line names no place; resolved it would be wherever the
  // current directory happens to be.
  char *resolved = *target ? gen_resolve_path(dir, target) : nullptr;
  gen_free_hook(line);
  return resolved;
}

const char *gen_getredirecttoolsenvname(void) { return kRedirectToolsEnv; }

char *gen_gettoolpath(const char *name, const char *dir, int prefer_host64) {
  if (!name) return nullptr;
  if (!dir) dir = gen_getinstalldir(kTypeTools);
  if (prefer_host64 && gen_host_is_64bit()) {
    char *host64 = gen_pathjoin3(dir, "host64", name);
    if (gen_isexecutable(host64) == 1) return host64;
    gen_free_hook(host64);
  }
  return gen_pathjoin(dir, name);
}

char *gen_getprogdirfile(const char *name) { return gen_pathjoin(gen_getprogdir(), name); }

const char *gen_getprogramdir(void) { return gen_getprogdir(); }

const char *gen_getprogpath(void) {
  if (!g_cfg.progpath) {
    const char *dir = gen_getprogdir();
    const char *name = gen_getprogname();
    if (!name && gen_program_path) name = gen_basename(gen_program_path);
    if (!dir || !name || !*name) return nullptr;
    g_cfg.progpath = gen_pathjoin(dir, name);
  }
  return g_cfg.progpath;
}

// ---- User configuration directories ----

const char *gen_getuserconfigdir(int create, char **error) {
  if (error) *error = nullptr;
  const char *env = gen_getenv(kUserDirEnv, nullptr);
  if (env) {
    if (!g_cfg.user_env_taken) {
      gen_setuserconfigdir(env);
      g_cfg.user_env_taken = true;
    }
  } else if (!g_cfg.user) {
    const char *appdata = gen_getappdatadir();
    if (appdata) g_cfg.user = gen_pathjoin(appdata, "QVR");
  }
  if (!g_cfg.user || !create || g_cfg.user_created) return g_cfg.user;
  if (gen_mkdir(g_cfg.user, kDirMode) == 0)
    g_cfg.user_created = true;
  else
    set_create_error(error, g_cfg.user);
  return g_cfg.user;
}

const char *gen_getuserversionconfigdir(int create, char **error) {
  if (error) *error = nullptr;
  // Asked on every call: with create the version directory needs its
  // parent, which an earlier call without create left unmade.
  const char *user = gen_getuserconfigdir(create, nullptr);
  if (!g_cfg.user_version) {
    if (!user) return nullptr;
    char name[16];
    gen_snprintf(name, sizeof name, "v%d", gen_getmajorversion());
    g_cfg.user_version = gen_pathjoin(user, name);
  }
  if (create && gen_mkdir(g_cfg.user_version, kDirMode) != 0) set_create_error(error, g_cfg.user_version);
  return g_cfg.user_version;
}

void gen_setuserconfigdir(const char *path) {
  if (!path || !*path) return;
  char *copy = gen_strdup(path);
  gen_free_hook(g_cfg.user);
  drop(&g_cfg.user_version);
  g_cfg.user = copy;
  g_cfg.user_created = false;
  g_cfg.user_env_taken = false;
}

// ---- Finding files ----

char *gen_findinstallfile(const int *types, const char *name, int mode) {
  if (!name || !*name) return nullptr;
  if (gen_is_absolute(name)) return absolute_candidate(name, mode);
  for (; types && *types; ++types)
    if (char *found = try_in(gen_getinstalldir(*types), name, mode, usable)) return found;
  return nullptr;
}

char *gen_findconfigfile(const int *types, int skip_user, const char *name, int mode) {
  if (!name || !*name) return nullptr;
  if (gen_is_absolute(name)) return absolute_candidate(name, mode);
  if (!types) return nullptr;
  if (!skip_user) {
    if (char *found = try_user_dirs(name, mode, usable)) return found;
    for (const int *t = types; *t; ++t)
      if (char *found = try_in(gen_getinstallconfigdir(*t), name, mode, usable)) return found;
  }
  for (const int *t = types; *t; ++t)
    if (char *found = try_in(gen_getsitedefaultconfigdir(*t), name, mode, usable)) return found;
  return nullptr;
}

char *gen_findconfigfile_dir(const int *types, const char *extra, int skip_user, const char *name, int mode) {
  if (!name || !*name) return nullptr;
  if (gen_is_absolute(name)) return absolute_candidate(name, mode);
  if (!skip_user)
    if (char *found = try_user_dirs(name, mode, usable)) return found;
  if (extra && *extra)
    if (char *found = try_in(extra, name, mode, usable)) return found;
  return gen_findconfigfile(types, skip_user, name, mode);
}

char *gen_findconfigfile_dirs(const char *name, int mode, int skip_user, const char *const *first,
                              const char *const *second, char **error) {
  if (error) *error = nullptr;
  if (!name || !*name) return nullptr;
  if (gen_is_absolute(name)) return accessible_file(name, mode) ? gen_strdup(name) : nullptr;
  if (!skip_user)
    if (char *found = try_user_dirs(name, mode, accessible_file)) return found;
  if (char *found = try_each(first, name, mode)) return found;
  if (!skip_user)
    if (char *found = try_in(gen_getideconfigdir(), name, mode, accessible_file)) return found;
  if (char *found = try_in(gen_getdefaultsdir(kTypeIde), name, mode, accessible_file)) return found;
  return try_each(second, name, mode);
}

char *gen_getcfgfilename(const char *dir, const char *name, int fallback, int use_override) {
  char *cfg_name = name ? gen_replace_extension(name, ".cfg") : nullptr;
  if (use_override && cfg_name) {
    char *override_path = gen_pathjoin3(dir, "override", cfg_name);
    if (V_access(override_path, 4) == 0) {
      gen_free_hook(cfg_name);
      return override_path;
    }
    gen_free_hook(override_path);
  }
  char *qvr = gen_pathjoin(dir, "qvr.cfg");
  // Without a name there is nothing else to fall back to.
  if (!fallback || !cfg_name || V_access(qvr, 4) == 0) {
    gen_free_hook(cfg_name);
    return qvr;
  }
  gen_free_hook(qvr);
  char *path = gen_pathjoin(dir, cfg_name);
  gen_free_hook(cfg_name);
  return path;
}

void gen_reset_config_dirs(void) {
  drop(&g_cfg.user);
  drop(&g_cfg.user_version);
  drop(&g_cfg.config[slot(kTypeIde)]);
  drop(&g_cfg.defaults[slot(kTypeIde)]);
  drop(&g_cfg.target);
  g_cfg.user_created = false;
  g_cfg.user_env_taken = false;
}

void gen_config_nop(void) {}

}  // extern "C"
