// The built module as a host sees it: exactly the entry points its version
// script allows, the logging interface version, and its own trace-logging
// client writing into the host's buffers once the host has registered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e/hidden_symbol.h"
#include "shared/qvr_log.h"
#include "sim/elf_symbols.h"
#include "sim/module_loader.h"
#include "sim/trace_host.h"

namespace {

// Up to four characters packed into one word, byte 0 first; the rest 0.
constexpr uint32_t W(const char *s) {
  uint32_t w = 0;
  for (int i = 0; i < 4 && s[i] != '\0'; ++i) w |= static_cast<uint32_t>(static_cast<unsigned char>(s[i])) << (8 * i);
  return w;
}

// The names the version script exports.
std::set<std::string> versionScriptNames() {
  std::ifstream in(std::string(QVR_SOURCE_DIR) + "/src/hyperflash.map");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::smatch m;
  std::regex global("global:([^}]*)local:");
  std::set<std::string> names;
  if (!std::regex_search(text, m, global)) return names;
  std::string list = m[1];
  std::regex name("([A-Za-z_][A-Za-z0-9_]*)\\s*;");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), name); it != std::sregex_iterator(); ++it)
    names.insert((*it)[1]);
  return names;
}

TEST(ModuleExports, DynamicTableHoldsOnlyTheEntryPoints) {
  std::set<std::string> allowed = versionScriptNames();
  ASSERT_EQ(allowed, std::set<std::string>(std::begin(sim::ModuleLoader::kEntryPoints),
                                           std::end(sim::ModuleLoader::kEntryPoints)));
  std::vector<sim::ElfSymbol> dynsym;
  std::string error;
  ASSERT_TRUE(sim::readElfSymbols(sim::ModuleLoader::builtModulePath(), sim::ElfTable::kDynamic, &dynsym, &error))
      << error;
  std::vector<std::string> exported = sim::exportedNames(dynsym);
  for (const std::string &name : exported) EXPECT_TRUE(allowed.count(name)) << name << " is exported";
  for (const char *built : sim::ModuleLoader::kEntryPoints)
    EXPECT_NE(std::find(exported.begin(), exported.end(), built), exported.end()) << built << " is missing";
}

TEST(ModuleExports, HostResolvesExportsButNotInternals) {
  sim::ModuleLoader m;
  ASSERT_TRUE(m.open()) << m.error();
  EXPECT_NE(m.symbol("TAVEX_SharedLibraryRegistrationCallbackV2"), nullptr);
  EXPECT_NE(m.symbol("TAVEX_GetSharedLibraryLoggingVersion"), nullptr);
  for (const char *name : {"gen_calloc", "qvr_log_string", "qvr_log_printf", "QVRLog_String", "QVRLog_Event",
                           "qvr_log_stack_channel", "plat_tls_get", "plat_tsc_read", "so_init_called",
                           "currentFlashServer"})
    EXPECT_EQ(m.symbol(name), nullptr) << name << " is visible to the host";
}

TEST(ModuleExports, LoggingInterfaceVersionIsFour) {
  sim::ModuleLoader m;
  ASSERT_TRUE(m.open()) << m.error();
  EXPECT_EQ(sim::TraceHost::loggingVersion(m), 4);
}

// The module has no entry point yet that logs on its own, so the test calls
// its hidden client functions by their addresses in the module's symbol table.
using e2etest::hidden;

TEST(ModuleTrace, ModuleWritesIntoTheHostBufferAfterRegistration) {
  sim::ModuleLoader m;
  ASSERT_TRUE(m.open()) << m.error();
  auto log_string = hidden<void *(*)(const char *, const char *)>(m, "qvr_log_string");
  auto log_traffic = hidden<void *(*)(int32_t, int)>(m, "qvr_log_traffic");
  auto scope_enter = hidden<void *(*)(void *, const char *)>(m, "qvr_log_scope_enter");
  void *stack_channel = hidden<void *>(m, "qvr_log_stack_channel");
  ASSERT_TRUE(log_string && log_traffic && scope_enter && stack_channel);

  sim::TraceHost host;
  errno = 99;
  EXPECT_EQ(log_string("early", "dropped"), nullptr);  // not registered yet
  EXPECT_EQ(errno, 99);
  ASSERT_TRUE(host.registerWith(m));
  EXPECT_EQ(host.counts().get_thread_buffer, 0);  // registration only stores
  log_string("gen_lockfile", "locked");
  log_traffic(7, 1);
  scope_enter(stack_channel, "svc[1,2]::send_x");
  EXPECT_EQ(errno, 99);
  // The test's own copy of the client is a different one and stays unregistered.
  EXPECT_EQ(qvr_log_string("test", "copy"), nullptr);

  std::string error;
  std::vector<sim::TraceEvent> ev = host.events(&error);
  std::vector<sim::TraceEvent> real;
  for (sim::TraceEvent &e : ev)
    if (e.type != sim::trace::kTimeHigh) real.push_back(e);  // the real counter's markers
  ASSERT_EQ(real.size(), 3u) << error;
  EXPECT_EQ(std::vector<uint32_t>(real[0].words.begin() + 1, real[0].words.end()),
            (std::vector<uint32_t>{W("gen_"), W("lock"), W("file"), 0, W("lock"), W("ed"), (8u << 16) | 16, 4}));
  EXPECT_EQ(std::vector<uint32_t>(real[1].words.begin() + 1, real[1].words.end()), (std::vector<uint32_t>{7, 20}));
  EXPECT_EQ(real[2].describe(), "scope_enter Stack[1] \"svc[1,2]::send_x\"");
  EXPECT_EQ(host.counts().tls_info, 1);
}

TEST(ModuleTrace, OldRecordIsReadOnlyAsFarAsItGoes) {
  sim::ModuleLoader m;
  ASSERT_TRUE(m.open()) << m.error();
  auto log_string = hidden<void *(*)(const char *, const char *)>(m, "qvr_log_string");
  ASSERT_NE(log_string, nullptr);
  sim::TraceHostOptions o;
  o.version = 2;  // a 48-byte record: reading its offset 56 would overrun it
  sim::TraceHost host(o);
  ASSERT_TRUE(host.registerWith(m));
  log_string("v2", "host");
  std::vector<sim::TraceEvent> ev = host.events();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back().text, "host");
}

}  // namespace
