// Demo host: loads hyperflash.so as a debugger host does and reports what the
// module offers.
#include <cstdio>
#include <cstring>

#include "sim/module_loader.h"

int main(int argc, char **argv) {
  sim::ModuleLoader module;
  std::string path = argc > 1 ? argv[1] : sim::ModuleLoader::builtModulePath();
  if (!module.open(path)) {
    fprintf(stderr, "demo_host: cannot load %s: %s\n", path.c_str(), module.error().c_str());
    return 1;
  }
  printf("loaded %s\n", module.path().c_str());
  for (const char *name : sim::ModuleLoader::kEntryPoints)
    printf("  %-44s %s\n", name, module.symbol(name) ? "present" : "missing");
  if (auto version = module.entry<int (*)()>("TAVEX_GetSharedLibraryLoggingVersion"))
    printf("logging interface version %d\n", version());
  return 0;
}
