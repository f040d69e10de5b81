/*
 * Holds one shared library open at a time through dlopen and looks up its symbols by name, so
 * pointers obtained from it are good only until the next open, close or destruction.
 */
#include "sim/module_loader.h"

#include <dlfcn.h>

namespace sim {

const char *const ModuleLoader::kEntryPoints[7] = {
    "initializeService",
    "negotiate",
    "driveIdle",
    "shutdownService",
    "GSwitch_SORegistrationCallback",
    "TAVEX_SharedLibraryRegistrationCallbackV2",
    "TAVEX_GetSharedLibraryLoggingVersion",
};

ModuleLoader::~ModuleLoader() { close(); }

std::string ModuleLoader::builtModulePath() { return HYPERFLASH_MODULE_PATH; }

bool ModuleLoader::open(const std::string &path) {
  close();
  path_ = path.empty() ? builtModulePath() : path;
  // RTLD_NOW makes an unresolved function fail here, with an error text, instead of at its first
  // call.
  handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char *e = dlerror();
    error_ = e ? e : "dlopen failed";
    return false;
  }
  error_.clear();
  return true;
}

void ModuleLoader::close() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
}

void *ModuleLoader::symbol(const char *name) const {
  if (!handle_) return nullptr;
  return dlsym(handle_, name);
}

}  // namespace sim
