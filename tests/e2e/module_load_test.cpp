// The built module loads as a host loads it and keeps its internals hidden.
#include <gtest/gtest.h>

#include "sim/module_loader.h"

namespace {

TEST(ModuleLoad, OpensWithLocalSymbols) {
  sim::ModuleLoader m;
  ASSERT_TRUE(m.open()) << m.error();
}

TEST(ModuleLoad, LibraryFunctionsStayHidden) {
  sim::ModuleLoader m;
  ASSERT_TRUE(m.open()) << m.error();
  for (const char *name : {"gen_calloc", "gen_free", "gen_domessage", "gen_fatal", "gen_snprintf", "plat_tick_ms",
                           "gen_calloc_hook"}) {
    EXPECT_EQ(m.symbol(name), nullptr) << name << " is visible to the host";
  }
}

}  // namespace
