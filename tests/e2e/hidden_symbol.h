// A function of the loaded module that it does not export, found by its name
// in the module's static symbol table and cast to the type the test calls it
// by; the lookup's failure fails the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sim/elf_symbols.h"
#include "sim/module_loader.h"

namespace e2etest {

template <typename T>
T hidden(const sim::ModuleLoader &m, const char *name) {
  std::string error;
  void *p = sim::hiddenSymbolAddress(m, name, &error);
  EXPECT_NE(p, nullptr) << name << ": " << error;
  return reinterpret_cast<T>(p);
}

}  // namespace e2etest
