// The built module's switches and initialisation, seen from a host: a copy
// of the module in a directory of its own, with or without a switch file
// beside it, loaded with the environment and handed the arguments each case
// asks for. The module's own registry, program identity and view-path state
// are read through its hidden functions.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/hidden_symbol.h"
#include "shared/gen_switch.h"
#include "sim/elf_symbols.h"
#include "sim/module_loader.h"
#include "sim/trace_host.h"
#include "support/program_path.h"
#include "support/stderr_capture.h"
#include "support/test_support.h"

namespace {

using testsupport::FdCapture;
using testsupport::ScopedEnv;
using testsupport::TempDir;

using e2etest::hidden;

// The module's registry and identity, answered by the module's own code.
struct ModuleView {
  explicit ModuleView(const sim::ModuleLoader &m)
      : find(hidden<void *(*)(const char *)>(m, "GSwitch_Find")),
        is_on(hidden<bool (*)(void *)>(m, "GSwitch_IsOn")),
        source_name(hidden<const char *(*)(void *)>(m, "GSwitch_SourceName")),
        init_shared_object(hidden<void (*)(const char *, void *, int)>(m, "gen_init_shared_object")),
        progname(hidden<const char *(*)()>(m, "gen_getprogname")),
        progdir(hidden<const char *(*)()>(m, "gen_getprogdir")),
        viewpath_active(hidden<int (*)()>(m, "gen_viewpath_active")),
        program_path(hidden<char **>(m, "gen_program_path")),
        callback(m.entry<void (*)(const char *, int, char **)>("GSwitch_SORegistrationCallback")) {}

  bool complete() const {
    return find && is_on && source_name && init_shared_object && progname && progdir && viewpath_active &&
           program_path && callback;
  }
  bool on(const char *name) const { return is_on(find(name)); }
  std::string source(const char *name) const { return source_name(find(name)); }
  // The registration export with argv {"host", args...}.
  void handOver(const std::string &path, std::vector<std::string> args) const {
    args.insert(args.begin(), "host");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    callback(path.c_str(), static_cast<int>(args.size()), argv.data());
  }

  void *(*find)(const char *);
  bool (*is_on)(void *);
  const char *(*source_name)(void *);
  void (*init_shared_object)(const char *, void *, int);
  const char *(*progname)();
  const char *(*progdir)();
  int (*viewpath_active)();
  char **program_path;
  void (*callback)(const char *, int, char **);
};

// A copy of the built module, optionally with a switch file beside it.
class ModuleCopy {
 public:
  explicit ModuleCopy(const std::optional<std::string> &gsw = std::nullopt) {
    std::filesystem::copy_file(sim::ModuleLoader::builtModulePath(), path_);
    if (gsw) dir_.write("hyperflash.gsw", *gsw);
  }
  const std::string &path() const { return path_; }
  const std::string &dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string path_ = dir_.file("hyperflash.so");
};

// A copy of the module (with the switch file given), loaded, and its view.
struct LoadedModule {
  explicit LoadedModule(const std::optional<std::string> &gsw = std::nullopt)
      : copy(gsw), loaded(m.open(copy.path())), v(m) {}
  // Why the module cannot be used; empty when it loaded with every export.
  std::string problem() const { return !loaded ? m.error() : v.complete() ? "" : "an export is missing"; }

  ModuleCopy copy;
  sim::ModuleLoader m;
  bool loaded;
  ModuleView v;
};

std::string str(const char *s) { return s ? s : "(null)"; }

// Every variable a module may read or its arguments may set, unset for the
// lifetime of a case and put back afterwards.
struct CleanEnvironment {
  ScopedEnv sample{"QVR_GSW_SampleGSwitch", std::nullopt};
  ScopedEnv report{"QVR_GSW_ReportQVRLogStats", std::nullopt};
  ScopedEnv nosuch{"QVR_GSW_NoSuch", std::nullopt};
  ScopedEnv nvpath{"NVPATH", std::nullopt};
};

TEST(ModuleSwitches, SourcesOverrideEachOtherInOrder) {
  struct Case {
    const char *what;
    std::optional<std::string> env;
    std::optional<std::string> file;
    std::vector<std::string> args;
    bool on;
    const char *source;
  } cases[] = {
      {"compiled-in default", std::nullopt, std::nullopt, {}, false, "Compiled In"},
      {"environment over the default", "1", std::nullopt, {}, true, "Environment Variable"},
      {"switch file over the environment", "1", "SampleGSwitch 0\n", {}, false, "GSW File"},
      {"command line over the switch file", "1", "SampleGSwitch 0\n", {"-QVRXSampleGSwitch"}, true, "Command Line"},
      {"argument form over the switch file",
       std::nullopt,
       "samplegswitch 1\n",
       {"-QVRArgZSampleGSwitch"},
       false,
       "Command Line Arg"},
  };
  for (const Case &c : cases) {
    CleanEnvironment clean;
    ScopedEnv env("QVR_GSW_SampleGSwitch", c.env);
    LoadedModule mod(c.file);
    ASSERT_EQ(mod.problem(), "");
    const ModuleView &v = mod.v;
    v.handOver(mod.copy.path(), c.args);
    EXPECT_EQ(v.on("SampleGSwitch"), c.on) << c.what;
    EXPECT_EQ(v.source("SampleGSwitch"), c.source) << c.what;
    // A switch set on the command line is handed on to children.
    if (!c.args.empty()) {
      EXPECT_STREQ(getenv("QVR_GSW_SampleGSwitch"), c.on ? "1" : "0") << c.what;
    }
  }
}

TEST(ModuleSwitches, TheModuleDeclaresItsNineSwitchesWithTheirDefaults) {
  CleanEnvironment clean;
  ScopedEnv delay("QVR_GSW_DelaySvcRouterEnvVarPassing", std::nullopt);
  ScopedEnv fix("QVR_GSW_FixOutOfOrderSTPTagFinding", std::nullopt);
  LoadedModule mod;
  ASSERT_EQ(mod.problem(), "");
  const ModuleView &v = mod.v;
  v.handOver(mod.copy.path(), {});
  const std::pair<const char *, bool> switches[] = {
      {"DelaySvcRouterEnvVarPassing", true},   {"RefTransportForDeliver", true},
      {"FixOutOfOrderSTPTagFinding", true},    {"FixSocketActivityStarvation", true},
      {"FixNotifySocketActivityObjectSignal", true}, {"ReportQVRLogStats", true},
      {"HostProcessorsEnvVariable", true},     {"TavexLogArgsOnStartup", true},
      {"SampleGSwitch", false},
  };
  for (const auto &[name, on] : switches) {
    SCOPED_TRACE(name);
    ASSERT_NE(v.find(name), nullptr);
    EXPECT_EQ(v.on(name), on);
    EXPECT_EQ(v.source(name), "Compiled In");
  }
}

TEST(ModuleSwitches, TheServiceRouterAndCodecSwitchesTakeEverySource) {
  // Environment for one, switch file and command line for the other: no
  // source calls them unknown.
  CleanEnvironment clean;
  ScopedEnv delay("QVR_GSW_DelaySvcRouterEnvVarPassing", "0");
  ScopedEnv fix("QVR_GSW_FixOutOfOrderSTPTagFinding", std::nullopt);
  ModuleCopy copy("FixOutOfOrderSTPTagFinding 0\n");
  sim::ModuleLoader m;
  std::string said;
  {
    FdCapture err;
    ASSERT_TRUE(m.open(copy.path())) << m.error();
    ModuleView v(m);
    ASSERT_TRUE(v.complete());
    v.handOver(copy.path(), {"-QVRZDelaySvcRouterEnvVarPassing"});
    EXPECT_FALSE(v.on("DelaySvcRouterEnvVarPassing"));
    EXPECT_EQ(v.source("DelaySvcRouterEnvVarPassing"), "Environment Variable");  // unchanged value, source kept
    EXPECT_FALSE(v.on("FixOutOfOrderSTPTagFinding"));
    EXPECT_EQ(v.source("FixOutOfOrderSTPTagFinding"), "GSW File");
    v.handOver(copy.path(), {});
    said = err.text();
  }
  EXPECT_EQ(said, "");
}

TEST(ModuleSwitches, SwitchFileBesideTheModuleIsReadAtLoad) {
  CleanEnvironment clean;
  ModuleCopy copy("ReportQVRLogStats 0\n");
  sim::ModuleLoader m;
  ASSERT_TRUE(m.open(copy.path())) << m.error();
  // The statistics timer asked for the switch at load and registered nothing,
  // so the module's global notifier was never made.
  auto existing = hidden<void *(*)()>(m, "_ZN12IdleNotifier14existingGlobalEv");
  ASSERT_NE(existing, nullptr);
  EXPECT_EQ(existing(), nullptr);
  ModuleView v(m);
  ASSERT_TRUE(v.complete());
  EXPECT_FALSE(v.on("ReportQVRLogStats"));
  EXPECT_EQ(v.source("ReportQVRLogStats"), "GSW File");
}

TEST(ModuleSwitches, BadValuesAndUnknownNamesAreReportedWithTheirWarnings) {
  CleanEnvironment clean;
  ModuleCopy copy("SampleGSwitch 2\nFoo 1\nSampleGSwitch\n# SampleGSwitch 1\nSampleGSwitch 1 x\n");
  sim::ModuleLoader m;
  std::string at_load;
  {
    FdCapture err;
    ASSERT_TRUE(m.open(copy.path())) << m.error();
    at_load = err.text();
  }
  EXPECT_EQ(at_load,
            "warning: Invalid switch value 2 on line 1 for switch SampleGSwitch\n"
            "warning: Invalid switch format on line 3: SampleGSwitch\n"
            "warning: Trailing garbage after switch on line 5 for switch SampleGSwitch\n");
  ModuleView v(m);
  ASSERT_TRUE(v.complete());
  FdCapture err;
  v.handOver(copy.path(), {"-QVRXNoSuch", "-QVRX", "-QVRArgXNoSuch", "-QVRZSample=1"});
  EXPECT_EQ(err.text(),
            "warning: Unknown switch specified in .gsw file: Foo\n"
            "warning: No QVR switch found for NoSuch, ignoring\n"
            "warning: No QVR XSwitch name specified, ignoring argument.\n"
            "warning: No QVR switch found for Sample=1, ignoring\n");
  EXPECT_FALSE(v.on("SampleGSwitch"));
  EXPECT_EQ(v.source("SampleGSwitch"), "Compiled In");
}

TEST(ModuleSwitches, ExportBeforeTheFirstInitialisationDecidesAndALaterCallDoesNot) {
  CleanEnvironment clean;
  LoadedModule mod;
  ASSERT_EQ(mod.problem(), "");
  const ModuleView &v = mod.v;
  v.handOver(mod.copy.path(), {"-QVRXSampleGSwitch"});
  EXPECT_TRUE(v.on("SampleGSwitch"));
  v.handOver(mod.copy.path(), {"-QVRZSampleGSwitch"});
  v.init_shared_object(mod.copy.path().c_str(), nullptr, 2);
  EXPECT_TRUE(v.on("SampleGSwitch"));
  EXPECT_EQ(v.source("SampleGSwitch"), "Command Line");
}

TEST(ModuleSwitches, ExportAfterTheFirstInitialisationHasNoEffect) {
  CleanEnvironment clean;
  LoadedModule mod;
  ASSERT_EQ(mod.problem(), "");
  const ModuleView &v = mod.v;
  v.init_shared_object(mod.copy.path().c_str(), nullptr, 2);
  v.handOver(mod.copy.path(), {"-QVRXSampleGSwitch"});
  EXPECT_FALSE(v.on("SampleGSwitch"));
  EXPECT_EQ(v.source("SampleGSwitch"), "Compiled In");
  EXPECT_EQ(getenv("QVR_GSW_SampleGSwitch"), nullptr);
}

// A host built on the same libraries hands its recorded switch arguments to
// the module it loads.
TEST(ModuleSwitches, HostHandsItsRecordedArgumentsToALoadedModule) {
  CleanEnvironment clean;
  gen_switch_internal::reset();
  std::string prog = "host", a = "-QVRArgZReportQVRLogStats", b = "-QVRXSampleGSwitch";
  char *argv[] = {prog.data(), a.data(), b.data(), nullptr};
  int argc = 3;
  GSwitch_Initialize(&argc, argv);
  // The host's own environment settings are taken away again, so that the
  // module can learn the switches only from the arguments.
  ScopedEnv sample("QVR_GSW_SampleGSwitch", std::nullopt);
  ScopedEnv report("QVR_GSW_ReportQVRLogStats", std::nullopt);

  ModuleCopy copy;
  sim::ModuleLoader m;
  ASSERT_TRUE(m.open(copy.path())) << m.error();
  void *handle = dlopen(copy.path().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  GSwitch_RegisterSharedLibrary(copy.path().c_str(), handle);
  dlclose(handle);
  ModuleView v(m);
  ASSERT_TRUE(v.complete());
  EXPECT_FALSE(v.on("ReportQVRLogStats"));
  EXPECT_EQ(v.source("ReportQVRLogStats"), "Command Line Arg");
  EXPECT_TRUE(v.on("SampleGSwitch"));
  EXPECT_EQ(v.source("SampleGSwitch"), "Command Line Arg");
}

// ---- Initialisation -----------------------------------------------------------------

TEST(ModuleInit, SharedObjectPathSetsIdentityReadsSwitchesOnceAndTurnsViewPathsOn) {
  CleanEnvironment clean;
  TempDir nodes;
  ScopedEnv nvpath("NVPATH", nodes.mkdirs("work") + ";" + nodes.mkdirs("base"));
  LoadedModule mod("NoSuchSwitch 1\n");
  ASSERT_EQ(mod.problem(), "");
  const ModuleView &v = mod.v;
  FdCapture err;
  for (int round = 0; round < 2; ++round) {
    v.init_shared_object(mod.copy.path().c_str(), nullptr, 2);
    EXPECT_EQ(str(v.progname()), "hyperflash.so") << round;
    EXPECT_EQ(str(*v.program_path), mod.copy.path()) << round;
    EXPECT_EQ(str(v.progdir()), mod.copy.dir()) << round;
    EXPECT_EQ(v.viewpath_active(), 1) << round;
  }
  // The switch file's unknown name is reported by the one reading of the
  // switches, with the program name now in front.
  EXPECT_EQ(err.text(), "hyperflash.so: warning: Unknown switch specified in .gsw file: NoSuchSwitch\n");
}

TEST(ModuleInit, TraceBufferIsAskedForByTheFirstInitialisationOnly) {
  CleanEnvironment clean;
  LoadedModule mod;
  ASSERT_EQ(mod.problem(), "");
  const ModuleView &v = mod.v;
  sim::TraceHostOptions o;
  o.tls_info = false;  // every request reaches the host's callback
  o.fill_tls_slot = false;
  sim::TraceHost host(o);
  ASSERT_TRUE(host.registerWith(mod.m));
  v.init_shared_object(mod.copy.path().c_str(), nullptr, 2);
  v.init_shared_object(mod.copy.path().c_str(), nullptr, 2);
  EXPECT_EQ(host.counts().get_thread_buffer, 1);
}

TEST(ModuleInit, RelativePathFallsBackToTheHostExecutable) {
  CleanEnvironment clean;
  LoadedModule mod;
  ASSERT_EQ(mod.problem(), "");
  const ModuleView &v = mod.v;
  const std::string exe = testsupport::selfExe();
  ASSERT_FALSE(exe.empty());
  v.init_shared_object("hyperflash.so", nullptr, 2);
  EXPECT_EQ(str(*v.program_path), exe);
  EXPECT_EQ(str(v.progname()), exe.substr(exe.rfind('/') + 1));
  EXPECT_EQ(v.viewpath_active(), 0);  // no node list
}

}  // namespace
