// The module's allocation operators stay inside it: they are not among its
// exported symbols, the host's own new and delete never reach the module's
// allocation hooks, and the module's operators do reach them.
//
// The module exports neither its operators nor its hook cells, so the test
// finds both in the module file's full symbol table and adds the load base.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "shared/indgen.h"
#include "sim/module_loader.h"
#include "support/test_support.h"

namespace {

// One entry per symbol name. In a shared object value is an offset to add to the load base;
// defined stays false for a name the file only refers to.
struct ElfSymbol {
  uint64_t value;
  bool defined;
};

// Symbols of one table (SHT_DYNSYM or SHT_SYMTAB) of an ELF file, by name.
std::map<std::string, ElfSymbol> readSymbols(const std::string &image, uint32_t table_type) {
  // A file that is too short or is not 64-bit ELF gives an empty map. The tests then fail on a
  // name they look up or on the emptiness check.
  std::map<std::string, ElfSymbol> out;
  if (image.size() < sizeof(Elf64_Ehdr)) return out;
  const char *base = image.data();
  Elf64_Ehdr eh;
  // Headers and symbols are copied out with memcpy because the bytes in the string need not be
  // aligned for the ELF structures.
  std::memcpy(&eh, base, sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return out;
  auto section = [&](size_t i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, base + eh.e_shoff + i * eh.e_shentsize, sizeof sh);
    return sh;
  };
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh = section(i);
    // The zero check guards the division by sh_entsize in the loop below.
    if (sh.sh_type != table_type || sh.sh_entsize == 0) continue;
    // For a symbol table, sh_link is the index of the section that holds its names.
    Elf64_Shdr strtab = section(sh.sh_link);
    for (size_t k = 0; k < sh.sh_size / sh.sh_entsize; ++k) {
      Elf64_Sym sym;
      std::memcpy(&sym, base + sh.sh_offset + k * sh.sh_entsize, sizeof sym);
      if (sym.st_name == 0) continue;
      std::string name(base + strtab.sh_offset + sym.st_name);
      // Indexing creates an undefined entry, and only a definition overwrites it. A later
      // undefined reference to the same name therefore does not hide the definition; of two
      // definitions the last one stays.
      ElfSymbol &slot = out[name];
      if (sym.st_shndx != SHN_UNDEF) slot = {sym.st_value, true};
    }
  }
  return out;
}

bool isAllocationOperator(const std::string &name) {
  // These are the mangled starts of operator new, new[], delete and delete[]. Matching only the
  // start covers the overloads too: _ZdlPvm, the sized delete, begins with _Zdl.
  for (const char *prefix : {"_Znw", "_Zna", "_Zdl", "_Zda"})
    if (name.rfind(prefix, 0) == 0) return true;
  return false;
}

// Counters behind the replaced hooks; the hooks still hand out real memory.
struct Counters {
  int allocs = 0;
  int frees = 0;
  void *last_alloc = nullptr;
  void *last_free = nullptr;
};
Counters g_module, g_host;

// Built on calloc, so the block arrives zeroed, which the test checks through the module's
// operator new. A size of 0 becomes 1 so that an empty request still asks for real memory.
void *module_calloc(uint64_t c, uint64_t s) {
  ++g_module.allocs;
  return g_module.last_alloc = calloc(c, s ? s : 1);
}
void module_free(void *p) {
  ++g_module.frees;
  g_module.last_free = p;
  free(p);
}
// Both must be filled from the host's hook cells before host_calloc and host_free are installed,
// since those forward through them.
gen_calloc_fn g_host_saved_calloc;
gen_free_fn g_host_saved_free;
void *host_calloc(uint64_t c, uint64_t s) {
  ++g_host.allocs;
  return g_host.last_alloc = g_host_saved_calloc(c, s);
}
void host_free(void *p) {
  ++g_host.frees;
  g_host.last_free = p;
  g_host_saved_free(p);
}

// The empty asm takes the pointer as an input and claims to touch memory. Without it the compiler
// may drop a matching new and delete pair, and the host's counts would fall short of 3.
template <typename P>
void escape(P p) {
  asm volatile("" : : "r"(p) : "memory");
}

TEST(ModuleAllocation, OperatorsAreNotExported) {
  sim::ModuleLoader m;
  ASSERT_TRUE(m.open()) << m.error();
  auto image = testsupport::readFile(m.path());
  ASSERT_TRUE(image.has_value());
  std::map<std::string, ElfSymbol> dynamic = readSymbols(*image, SHT_DYNSYM);
  // An empty map would let the loop below pass without checking a single name.
  ASSERT_FALSE(dynamic.empty());
  for (const auto &[name, sym] : dynamic)
    EXPECT_FALSE(sym.defined && isAllocationOperator(name)) << name << " is exported by the module";
  // The module does define them, locally.
  std::map<std::string, ElfSymbol> all = readSymbols(*image, SHT_SYMTAB);
  // A name missing from the table is inserted here as undefined, so it fails the same way as one
  // that is only referenced.
  for (const char *name : {"_Znwm", "_Znam", "_ZdlPv", "_ZdaPv", "_ZdlPvm", "_ZnwmRKSt9nothrow_t"})
    EXPECT_TRUE(all[name].defined) << name << " is not defined in the module";

  // Looking the operator up through the module finds some other object's.
  void *seen = m.symbol("_Znwm");
  // Finding nothing is also a pass; only an address inside the module itself would be wrong.
  if (seen) {
    Dl_info info{};
    ASSERT_NE(dladdr(seen, &info), 0);
    // RTLD_NOLOAD gives a handle to the copy already in memory and loads nothing. The handle
    // counts as a reference, which dlclose gives back.
    void *own = dlopen(m.path().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(own, nullptr);
    link_map *lm = nullptr;
    ASSERT_EQ(dlinfo(own, RTLD_DI_LINKMAP, &lm), 0);
    EXPECT_NE(reinterpret_cast<uintptr_t>(info.dli_fbase), lm->l_addr);
    dlclose(own);
  }
}

TEST(ModuleAllocation, HostAllocationsNeverReachTheModuleHooks) {
  sim::ModuleLoader m;
  ASSERT_TRUE(m.open()) << m.error();
  auto image = testsupport::readFile(m.path());
  ASSERT_TRUE(image.has_value());
  std::map<std::string, ElfSymbol> all = readSymbols(*image, SHT_SYMTAB);
  // An undefined name has value 0, which would turn the load base itself into a cell or function
  // pointer below, so the test must stop here.
  for (const char *name : {"_Znwm", "_Znam", "_ZdlPv", "_ZdaPv", "gen_calloc_hook", "gen_free_hook"})
    ASSERT_TRUE(all[name].defined) << name << " not found in the module's symbol table";

  void *own = dlopen(m.path().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(own, nullptr);
  link_map *lm = nullptr;
  ASSERT_EQ(dlinfo(own, RTLD_DI_LINKMAP, &lm), 0);
  uintptr_t load = lm->l_addr;
  auto *mod_calloc_cell = reinterpret_cast<gen_calloc_fn *>(load + all["gen_calloc_hook"].value);
  auto *mod_free_cell = reinterpret_cast<gen_free_fn *>(load + all["gen_free_hook"].value);
  using NewFn = void *(*)(size_t);
  using DeleteFn = void (*)(void *);
  auto mod_new = reinterpret_cast<NewFn>(load + all["_Znwm"].value);
  auto mod_new_array = reinterpret_cast<NewFn>(load + all["_Znam"].value);
  auto mod_delete = reinterpret_cast<DeleteFn>(load + all["_ZdlPv"].value);
  auto mod_delete_array = reinterpret_cast<DeleteFn>(load + all["_ZdaPv"].value);
  ASSERT_NE(mod_calloc_cell, &gen_calloc_hook) << "the host and the module share a hook cell";
  // The cast picks the plain one-argument overload of the host's operator new, so that its address
  // can be taken.
  ASSERT_NE(reinterpret_cast<void *>(mod_new), reinterpret_cast<void *>(static_cast<NewFn>(&::operator new)));

  // Between the hook swap and the restore there are no test macros: a fatal one would return with
  // the hooks still replaced. Results are kept in locals and compared once the saved hooks are
  // back.
  gen_calloc_fn mod_saved_calloc = *mod_calloc_cell;
  gen_free_fn mod_saved_free = *mod_free_cell;
  g_host_saved_calloc = gen_calloc_hook;
  g_host_saved_free = gen_free_hook;
  g_module = {};
  g_host = {};
  *mod_calloc_cell = module_calloc;
  *mod_free_cell = module_free;
  gen_calloc_hook = host_calloc;
  gen_free_hook = host_free;

  // The host's own objects and arrays.
  int *number = new int(7);
  escape(number);
  delete number;
  char *text = new char[300];
  escape(text);
  delete[] text;
  void *raw = ::operator new(64);
  escape(raw);
  ::operator delete(raw);
  // Snapshots, because the module's calls below go on counting in the same globals.
  Counters host_after_host = g_host, module_after_host = g_module;

  // The module's own operators.
  auto *block = static_cast<unsigned char *>(mod_new(48));
  bool zeroed = true;
  for (int i = 0; i < 48; ++i) zeroed = zeroed && block[i] == 0;
  // Read before the array allocation overwrites it.
  void *module_alloc = g_module.last_alloc;
  mod_delete(block);
  void *module_freed = g_module.last_free;
  void *array = mod_new_array(96);
  mod_delete_array(array);
  Counters host_after_module = g_host, module_after_module = g_module;

  *mod_calloc_cell = mod_saved_calloc;
  *mod_free_cell = mod_saved_free;
  gen_calloc_hook = g_host_saved_calloc;
  gen_free_hook = g_host_saved_free;

  EXPECT_EQ(module_after_host.allocs, 0);
  EXPECT_EQ(module_after_host.frees, 0);
  EXPECT_EQ(host_after_host.allocs, 3);  // the host's hooks did see them
  EXPECT_EQ(host_after_host.frees, 3);

  // One for the 48-byte block and one for the 96-byte array.
  EXPECT_EQ(module_after_module.allocs, 2);
  EXPECT_EQ(module_after_module.frees, 2);
  EXPECT_EQ(host_after_module.allocs, host_after_host.allocs);
  EXPECT_EQ(host_after_module.frees, host_after_host.frees);
  // The operator hands out the hook's pointer unchanged, and delete passes that same pointer back.
  EXPECT_EQ(module_alloc, block);
  EXPECT_EQ(module_freed, block);
  EXPECT_TRUE(zeroed);
  dlclose(own);
}

}  // namespace
