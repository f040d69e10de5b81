// Object-database file hooks: construction, destruction and the null-safe
// dispatchers with their defaults.
#include "shared/libcxxutil/ut_confighooks.h"

#include <cerrno>
#include <cstdio>

#include "shared/gen_vpath.h"

// Keeps an embedding program's callbacks beside one opaque user pointer and forwards each request
// to the matching callback, or answers with a fixed default. The parser asks allowInclude before
// it creates a reader; the printer opens its output through openFile and calls beforeWrite as it
// enters each node.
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
  // Copying is deleted, so one record cannot release user twice; without onDestroy, user is left
  // untouched.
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
  // Refusal needs an explicit false, which parseFileInto treats as a skipped file and still
  // reports success.
  return true;
}

FILE *ConfigIoHooks::openFile(const ConfigIoHooks *hooks, const char *path, const char *mode) {
  // A null from the callback is final: defaultOpen is not tried, and writeConfigFile returns
  // false.
  if (hooks && hooks->openFileFn) return hooks->openFileFn(hooks->user, path, mode);
  return defaultOpen(path, mode);
}

void ConfigIoHooks::beforeWrite(const ConfigIoHooks *hooks, FILE *stream, const char *prefix, bool flat) {
  // prefix is null when print starts at the database itself.
  if (hooks && hooks->beforeWriteFn) hooks->beforeWriteFn(hooks->user, stream, prefix, flat);
}

// Files are opened through the view path, as every file of the library is.
FILE *ConfigIoHooks::defaultOpen(const char *path, const char *mode) {
  // Rejected here with errno set, so callers see an ordinary failed open.
  if (!path || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  return V_fopen(path, mode);
}
