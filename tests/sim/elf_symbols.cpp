/*
 * Turns the symbol tables of an ELF file into plain records and uses them to locate hidden symbols
 * in a loaded module. readElfSymbols holds the file in memory and copies headers and entries out
 * only after their ranges are checked. hiddenSymbolAddress then joins two views of one anchor
 * export, its address in the file and its address in the process, to place another symbol. The
 * list given to it must therefore come from the same file the module was loaded from.
 */
#include "sim/elf_symbols.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "sim/module_loader.h"

namespace sim {

bool ElfSymbol::defined() const { return section != SHN_UNDEF; }

bool ElfSymbol::exported() const {
  // Hidden and internal symbols stay out even when their binding is global. Protected ones count,
  // since other modules can still see them.
  return defined() && !name.empty() && (bind == STB_GLOBAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE) &&
         (visibility == STV_DEFAULT || visibility == STV_PROTECTED);
}

bool readElfSymbols(const std::string &path, ElfTable table, std::vector<ElfSymbol> *out, std::string *error) {
  out->clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  // One read of the whole file: a module built with the sanitizers is large,
  // and reading it a character at a time takes seconds.
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  std::vector<unsigned char> file(size > 0 ? static_cast<size_t>(size) : 0);
  if (size > 0 && !in.read(reinterpret_cast<char *>(file.data()), size)) {
    *error = "cannot read " + path;
    return false;
  }
  // Compares len with the space left after off instead of adding the two, because a huge len from
  // the file could wrap the sum round to a small number.
  auto fits = [&](uint64_t off, uint64_t len) { return off <= file.size() && len <= file.size() - off; };
  Elf64_Ehdr eh;
  if (!fits(0, sizeof eh)) {
    *error = path + ": too short for an ELF header";
    return false;
  }
  std::memcpy(&eh, file.data(), sizeof eh);
  // The entry size must match exactly because the section headers are copied below as one array of
  // Elf64_Shdr.
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_shentsize != sizeof(Elf64_Shdr) || !fits(eh.e_shoff, uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr))) {
    *error = path + ": not a 64-bit ELF file with section headers";
    return false;
  }
  std::vector<Elf64_Shdr> sh(eh.e_shnum);
  std::memcpy(sh.data(), file.data() + eh.e_shoff, sh.size() * sizeof(Elf64_Shdr));
  const uint32_t wanted = table == ElfTable::kDynamic ? SHT_DYNSYM : SHT_SYMTAB;
  for (const Elf64_Shdr &s : sh) {
    if (s.sh_type != wanted) continue;
    // A matching table with a bad link, entry size or range ends the search, so the caller gets
    // the same error as for a file without the table.
    if (s.sh_link >= sh.size() || s.sh_entsize != sizeof(Elf64_Sym) || !fits(s.sh_offset, s.sh_size)) break;
    const Elf64_Shdr &strtab = sh[s.sh_link];
    if (!fits(strtab.sh_offset, strtab.sh_size)) break;
    const char *strings = reinterpret_cast<const char *>(file.data() + strtab.sh_offset);
    // A partial entry at the end is ignored: with 24-byte entries, a size of 50 yields two
    // symbols.
    for (uint64_t off = 0; off + sizeof(Elf64_Sym) <= s.sh_size; off += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, file.data() + s.sh_offset + off, sizeof sym);
      ElfSymbol e;
      // strnlen stops at the end of the string table, so an unterminated last name stays in
      // bounds. An offset beyond the table leaves the name empty.
      if (sym.st_name < strtab.sh_size) e.name.assign(strings + sym.st_name, strnlen(strings + sym.st_name, strtab.sh_size - sym.st_name));
      e.value = sym.st_value;
      e.size = sym.st_size;
      e.bind = ELF64_ST_BIND(sym.st_info);
      e.type = ELF64_ST_TYPE(sym.st_info);
      e.visibility = ELF64_ST_VISIBILITY(sym.st_other);
      e.section = sym.st_shndx;
      out->push_back(std::move(e));
    }
    return true;
  }
  *error = path + (table == ElfTable::kDynamic ? ": no dynamic symbol table" : ": no static symbol table");
  return false;
}

std::vector<std::string> exportedNames(const std::vector<ElfSymbol> &dynamic_symbols) {
  std::vector<std::string> names;
  for (const ElfSymbol &s : dynamic_symbols)
    if (s.exported()) names.push_back(s.name);
  std::sort(names.begin(), names.end());
  // unique drops only neighbours that are equal, so it relies on the sort above.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

void *hiddenSymbolAddress(const ModuleLoader &module, const char *name, std::string *error) {
  std::vector<ElfSymbol> symbols;
  if (!readElfSymbols(module.path(), ElfTable::kStatic, &symbols, error)) return nullptr;
  return hiddenSymbolAddress(module, symbols, name, error);
}

void *hiddenSymbolAddress(const ModuleLoader &module, const std::vector<ElfSymbol> &symbols, const char *name,
                          std::string *error) {
  // The load base: where an export landed minus its address in the file.
  static const char kAnchor[] = "TAVEX_GetSharedLibraryLoggingVersion";
  void *anchor = module.symbol(kAnchor);
  const ElfSymbol *anchor_sym = nullptr;
  const ElfSymbol *wanted = nullptr;
  for (const ElfSymbol &s : symbols) {
    if (!s.defined()) continue;
    if (s.name == kAnchor) anchor_sym = &s;
    // When several entries share the name, as file-local functions can, the last one in the table
    // wins.
    if (s.name == name && (s.type == STT_FUNC || s.type == STT_OBJECT)) wanted = &s;
  }
  if (anchor == nullptr || anchor_sym == nullptr) {
    *error = std::string("the module has no ") + kAnchor + " to find its load base by";
    return nullptr;
  }
  if (wanted == nullptr) {
    *error = std::string("no symbol ") + name + " in " + module.path();
    return nullptr;
  }
  // If the anchor has value 0x1200 and was loaded at 0x7f0000001200, the base is 0x7f0000000000,
  // and a symbol with value 0x3400 lies at 0x7f0000003400.
  uintptr_t base = reinterpret_cast<uintptr_t>(anchor) - anchor_sym->value;
  return reinterpret_cast<void *>(base + wanted->value);
}

}  // namespace sim
