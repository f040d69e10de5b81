// Object-database file hooks: construction, destruction and the null-safe
// dispatchers with their defaults.
#include "shared/libcxxutil/ut_confighooks.h"

#include <cerrno>
#include <cstdio>

#include "platform/fd.h"
#include "platform/path.h"

ConfigIoHooks::ConfigIoHooks(void *user, DestroyFn onDestroy, HasMacroFn hasMacro, GetMacroFn getMacro,
                             RunCommandFn runCommand, AllowIncludeFn allowInclude, OpenFileFn openFile,
                             BeforeWriteFn beforeWrite)
    : user(user),
      onDestroy(onDestroy),
      hasMacroFn(hasMacro),
      getMacroFn(getMacro),
      runCommandFn(runCommand),
      allowIncludeFn(allowInclude),
      openFileFn(openFile),
      beforeWriteFn(beforeWrite) {}

ConfigIoHooks::~ConfigIoHooks() {
  if (onDestroy) onDestroy(user);
}

bool ConfigIoHooks::hasMacro(const ConfigIoHooks *hooks, const char *name) {
  if (hooks && hooks->hasMacroFn) return hooks->hasMacroFn(hooks->user, name);
  return false;
}

const char *ConfigIoHooks::getMacro(const ConfigIoHooks *hooks, const char *name) {
  if (hooks && hooks->getMacroFn) return hooks->getMacroFn(hooks->user, name);
  return nullptr;
}

char *ConfigIoHooks::runCommand(const ConfigIoHooks *hooks, const char *command) {
  if (hooks && hooks->runCommandFn) return hooks->runCommandFn(hooks->user, command);
  return nullptr;
}

bool ConfigIoHooks::allowInclude(const ConfigIoHooks *hooks, const char *includingFile, const char *path,
                                 int32_t depth) {
  if (hooks && hooks->allowIncludeFn) return hooks->allowIncludeFn(hooks->user, includingFile, path, depth);
  return true;
}

FILE *ConfigIoHooks::openFile(const ConfigIoHooks *hooks, const char *path, const char *mode) {
  if (hooks && hooks->openFileFn) return hooks->openFileFn(hooks->user, path, mode);
  return defaultOpen(path, mode);
}

void ConfigIoHooks::beforeWrite(const ConfigIoHooks *hooks, FILE *stream, const char *prefix, bool flat) {
  if (hooks && hooks->beforeWriteFn) hooks->beforeWriteFn(hooks->user, stream, prefix, flat);
}

// V_fopen takes this place once the view-path layer is part of the libraries;
// until then the default opens the name itself, with the same boundary rules
// and the same non-inheritable descriptor.
FILE *ConfigIoHooks::defaultOpen(const char *path, const char *mode) {
  if (!path || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  char native[PLAT_PATH_MAX];
  if (plat_path_to_native(path, native, sizeof native) != 0) return nullptr;
  FILE *stream;
  do {
    stream = std::fopen(native, mode);
  } while (!stream && errno == EINTR);
  if (stream) plat_fd_set_inherit(plat_stream_fd(stream), 0);
  return stream;
}
