// Reads the symbol tables of a 64-bit ELF file, so that tests can see what a
// built module really exports (its own dynamic table, not what dlsym finds
// through the module's dependencies) and reach functions it keeps hidden.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class ModuleLoader;

struct ElfSymbol {
  std::string name;
  uint64_t value = 0;  // address relative to the load base
  uint64_t size = 0;
  uint8_t bind = 0;        // STB_*
  uint8_t type = 0;        // STT_*
  uint8_t visibility = 0;  // STV_*
  uint16_t section = 0;    // SHN_UNDEF when the file only refers to it

  bool defined() const;
  // Defined, global or weak, and visible outside the file.
  bool exported() const;
};

enum class ElfTable { kDynamic, kStatic };

// The symbols of one table of the file; false with *error when the file is
// no 64-bit ELF file or has no such table.
bool readElfSymbols(const std::string &path, ElfTable table, std::vector<ElfSymbol> *out, std::string *error);

// The names a file's dynamic table defines and exports, sorted.
std::vector<std::string> exportedNames(const std::vector<ElfSymbol> &dynamic_symbols);

// The address in the loaded module of a symbol of its static table, exported
// or not (the load base is found through one of the module's exports); NULL
// with *error when the module carries no static table or no such symbol.
void *hiddenSymbolAddress(const ModuleLoader &module, const char *name, std::string *error);
// The same over the static table read once (readElfSymbols of the module's
// file, ElfTable::kStatic), for callers that look up many names.
void *hiddenSymbolAddress(const ModuleLoader &module, const std::vector<ElfSymbol> &static_symbols, const char *name,
                          std::string *error);

}  // namespace sim
