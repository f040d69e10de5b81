// Service-router proxy options: the command-line options through which a
// plugin program is told how to reach, start or debug its router. They are
// taken out of the program's argument vector before the program sees it,
// checked for consistency, and start-up debugging acts on them.
#include <cstdio>
#include <cstring>

#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "shared/gen_file.h"
#include "shared/gen_number.h"
#include "shared/gen_path.h"
#include "shared/gen_progdir.h"
#include "shared/gen_string.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_ide_launch.h"
#include "shared/stp_transport/stp_log.h"

namespace {

// The options, in the order in which an entry is compared with them.
enum class Option {
  ConnectServiceRouter,
  ConnectHost,
  ConnectPort,
  Log,
  LogRouter,
  LogAll,
  LogFullMessage,
  LogRouterInternal,
  Zone,
  ClientStartCookie,
  Shared,
  Private,
  Reuse,
  New,
  Debug,
  StopDebug,
  Debugger,
  DebuggerOpts,
  DebugStartup,
  DebugDebugger,
  DebugDebuggerOpts,
  Dir,
  DebugFormat,
};

// How many entries an option takes, and what must follow it.
enum class Shape {
  Value,       // the option and its value
  Flag,        // the option alone
  FlagBefore,  // the option alone, recognised only when another entry follows
};

struct OptionRow {
  const char *name;
  Option option;
  Shape shape;
};

constexpr OptionRow kOptions[] = {
    {"-connect_servicerouter", Option::ConnectServiceRouter, Shape::Value},
    {"-sr_connect_servicerouter_host", Option::ConnectHost, Shape::Value},
    {"-sr_connect_servicerouter_port", Option::ConnectPort, Shape::Value},
    {"-sr_log", Option::Log, Shape::Value},
    {"-sr_log_router", Option::LogRouter, Shape::Value},
    {"-sr_log_all", Option::LogAll, Shape::Value},
    {"-sr_log_full_message", Option::LogFullMessage, Shape::FlagBefore},
    {"-sr_log_router_internal", Option::LogRouterInternal, Shape::Value},
    {"-sr_zone", Option::Zone, Shape::Value},
    {"-sr_client_start_cookie", Option::ClientStartCookie, Shape::Value},
    {"-sr_shared", Option::Shared, Shape::Flag},
    {"-sr_private", Option::Private, Shape::Flag},
    {"-sr_reuse", Option::Reuse, Shape::Flag},
    {"-sr_new", Option::New, Shape::Flag},
    {"-sr_debug", Option::Debug, Shape::Value},
    {"-sr_stop_debug", Option::StopDebug, Shape::Value},
    {"-sr_debugger", Option::Debugger, Shape::Value},
    {"-sr_debugger_opts", Option::DebuggerOpts, Shape::Value},
    {"-sr_debug_startup", Option::DebugStartup, Shape::Flag},
    {"-sr_debug_debugger", Option::DebugDebugger, Shape::Value},
    {"-sr_debug_debugger_opts", Option::DebugDebuggerOpts, Shape::Value},
    {"-sr_dir", Option::Dir, Shape::Value},
    {"-sr_debug_format", Option::DebugFormat, Shape::Value},
};

// The row the entry at index names, taking into account whether another
// entry follows it; null for none (also for a null entry).
const OptionRow *matchOption(int count, char **argv, int index) {
  const char *entry = argv[index];
  if (!entry) return nullptr;
  bool followed = index + 1 < count;
  for (const OptionRow &row : kOptions) {
    if (row.shape != Shape::Flag && !followed) continue;
    if (strcmp(entry, row.name) == 0) return &row;
  }
  return nullptr;
}

int entriesTaken(const OptionRow &row) { return row.shape == Shape::Value ? 2 : 1; }

// Replaces an owned string by a copy of value.
void replaceCopy(char **member, const char *value) {
  char *copy = gen_strdup(value);
  gen_free(*member);
  *member = copy;
}

// Replaces an owned string by a new one.
void replaceOwned(char **member, char *value) {
  gen_free(*member);
  *member = value;
}

// A router log path: canonical when absolute, else joined to the current
// directory.
char *routerLogPath(const char *value) {
  return gen_is_absolute(value) ? gen_fullpath(value) : gen_pathjoin(gen_getcwd(), value);
}

// A number in the system's forms ("0x" hexadecimal, leading 0 octal, else
// decimal), its unsigned 32 bits taken as signed.
int32_t optionNumber(const char *value) { return static_cast<int32_t>(gen_strtoul(value, nullptr, 0)); }

void warnIgnoredLog(const char *name) {
  gen_warning("Not legal to specify multiple types of servicerouter logging. Ignoring %s\n", name);
}

}  // namespace

bool ServiceRouter_Proxy::hasConnectOption(int argc, char **argv) {
  if (!argv) return false;
  for (int i = 0; i + 1 < argc; ++i) {
    const char *entry = argv[i];
    if (!entry) continue;
    if (strcmp(entry, "-connect_servicerouter") == 0 || strcmp(entry, "-sr_connect_servicerouter_host") == 0 ||
        strcmp(entry, "-sr_connect_servicerouter_port") == 0)
      return true;
  }
  return false;
}

bool ServiceRouter_Proxy::getOptionArgCount(int argc, char **argv, int index, int *count) {
  if (argc <= 0 || !argv || index < 0 || index > argc - 1) return false;
  const OptionRow *row = matchOption(argc, argv, index);
  if (!row) return false;
  if (count) *count = entriesTaken(*row);
  return true;
}

// The appliers of the option table, with the proxy's members at hand.
struct ServiceRouterProxyOptions {
  static void apply(ServiceRouter_Proxy &p, Option option, const char *value, bool *logChosen);
  // -sr_log: "-" for standard error, else a file, opened anew.
  static void openLog(ServiceRouter_Proxy &p, const char *value);
  // -sr_debug_format: the words of value, split at every whitespace
  // character.
  static void setDebugFormat(ServiceRouter_Proxy &p, const char *value);
  static void freeDebugFormat(ServiceRouter_Proxy &p);
};

void ServiceRouter_Proxy::parseOptions(int *argc, char **argv) {
  if (!argc || !argv) return;
  int count = *argc;
  // The first of -sr_log, -sr_log_router and -sr_log_all takes effect.
  bool logChosen = false;
  int index = 1;
  while (index < count) {
    const OptionRow *row = matchOption(count, argv, index);
    if (!row) {
      ++index;
      continue;
    }
    const char *value = row->shape == Shape::Value ? argv[index + 1] : nullptr;
    ServiceRouterProxyOptions::apply(*this, row->option, value, &logChosen);

    // Take the option (and its value) out: later entries move down in order
    // and the freed places at the end become null.
    int k = entriesTaken(*row);
    for (int i = index; i + k < count; ++i) argv[i] = argv[i + k];
    for (int i = count - k; i < count; ++i) argv[i] = nullptr;
    count -= k;
  }
  *argc = count;
  (void)checkOptions();
}

void ServiceRouterProxyOptions::apply(ServiceRouter_Proxy &p, Option option, const char *value, bool *logChosen) {
  // A value entry may be null in a hand-made vector: it then counts as empty.
  const char *text = value ? value : "";
  switch (option) {
    case Option::ConnectServiceRouter:
    case Option::ConnectPort:
      p.launchedByRouter_ = true;
      p.routerPort_ = optionNumber(text);
      break;
    case Option::ConnectHost:
      p.launchedByRouter_ = true;
      replaceCopy(&p.routerHost_, text);
      break;
    case Option::Log:
      if (*logChosen) {
        warnIgnoredLog("-sr_log");
        break;
      }
      *logChosen = true;
      openLog(p, text);
      break;
    case Option::LogRouter:
    case Option::LogAll:
      // Even an ignored router log asks for a private router.
      p.privateRouter_ = true;
      if (*logChosen) {
        warnIgnoredLog(option == Option::LogRouter ? "-sr_log_router" : "-sr_log_all");
        break;
      }
      *logChosen = true;
      replaceOwned(&p.routerLogPath_, routerLogPath(text));
      break;
    case Option::LogFullMessage:
      p.logFullMessage_ = true;
      break;
    case Option::LogRouterInternal:
      p.privateRouter_ = true;
      replaceOwned(&p.routerInternalLogPath_, routerLogPath(text));
      break;
    case Option::Zone:
      replaceCopy(&p.zone_, text);
      break;
    case Option::ClientStartCookie:
      p.clientStartCookie_ = optionNumber(text);
      p.hasClientStartCookie_ = true;
      break;
    case Option::Shared:
      p.privateRouter_ = false;
      break;
    case Option::Private:
      p.privateRouter_ = true;
      break;
    case Option::Reuse:
      p.newRouter_ = false;
      break;
    case Option::New:
      p.newRouter_ = true;
      break;
    case Option::Debug:
      replaceCopy(&p.debugPluginName_, text);
      p.privateRouter_ = true;
      break;
    case Option::StopDebug:
      p.stopDebug_ = true;
      replaceCopy(&p.debugPluginName_, text);
      break;
    case Option::Debugger:
      replaceCopy(&p.debugger_, text);
      break;
    case Option::DebuggerOpts:
      replaceCopy(&p.debuggerOptions_, text);
      break;
    case Option::DebugStartup:
      p.debugStartup_ = true;
      break;
    case Option::DebugDebugger:
      replaceCopy(&p.startupDebugger_, text);
      break;
    case Option::DebugDebuggerOpts:
      replaceCopy(&p.startupDebuggerOptions_, text);
      break;
    case Option::Dir:
      replaceOwned(&p.routerDir_, gen_fullpath(text));
      break;
    case Option::DebugFormat:
      setDebugFormat(p, text);
      break;
  }
}

void ServiceRouterProxyOptions::openLog(ServiceRouter_Proxy &p, const char *value) {
  if (strcmp(value, "-") == 0) {
    p.setLog(new TimestampedSTPStdErrLog());
    // A file of an earlier log has no writer any more.
    if (p.logFile_) {
      fclose(p.logFile_);
      p.logFile_ = nullptr;
    }
    return;
  }
  char *expanded = gen_expand_path(value);
  FILE *file = gen_fopen(expanded ? expanded : value, "wt");
  gen_free(expanded);
  if (!file) return;  // no log, and nothing to report
  // The log does not own the stream; the proxy closes it after the log
  // that writes to it has gone.
  FILE *previous = p.logFile_;
  p.logFile_ = file;
  p.setLog(new TimestampedSTPFileLog(file, false));
  if (previous) fclose(previous);
}

void ServiceRouterProxyOptions::setDebugFormat(ServiceRouter_Proxy &p, const char *value) {
  // One word more than there are whitespace characters: adjacent ones give
  // empty words between them.
  int32_t words = 1;
  for (const char *c = value; *c; ++c)
    if (gen_isspace(static_cast<unsigned char>(*c))) ++words;

  freeDebugFormat(p);
  p.debugFormat_ = static_cast<char **>(gen_calloc_hook(static_cast<uint64_t>(words), sizeof(char *)));
  if (!p.debugFormat_) return;
  const char *start = value;
  int32_t n = 0;
  for (const char *c = value;; ++c) {
    if (*c == '\0' || gen_isspace(static_cast<unsigned char>(*c))) {
      p.debugFormat_[n++] = gen_strndup(start, c - start);
      if (*c == '\0') break;
      start = c + 1;
    }
  }
  p.debugFormatCount_ = n;
}

void ServiceRouterProxyOptions::freeDebugFormat(ServiceRouter_Proxy &p) {
  for (int32_t i = 0; i < p.debugFormatCount_; ++i) gen_free(p.debugFormat_[i]);
  gen_free(p.debugFormat_);
  p.debugFormat_ = nullptr;
  p.debugFormatCount_ = 0;
}

bool ServiceRouter_Proxy::checkOptions() {
  bool ok = true;
  if (debugger_ && !debugPluginName_) {
    gen_warning("Must specify -sr_debug for -sr_debugger to have meaning.");
    ok = false;
  }
  if (debuggerOptions_ && !debugPluginName_) {
    gen_warning("Must specify -sr_debug for -sr_debugger_opts to have meaning.");
    ok = false;
  }
  if (debugStartup_ && (!startupDebugger_ || !startupDebuggerOptions_)) {
    gen_warning("Must specify both -sr_debug_debugger and -sr_debug_debugger_opts when -sr_debug_startup is passed.");
    ok = false;
  }
  if (!debugStartup_ && (startupDebugger_ || startupDebuggerOptions_)) {
    gen_warning("Must specify -sr_debug_startup with -sr_debug_debugger and -sr_debug_debugger_opts.");
    ok = false;
  }
  return ok;
}

void ServiceRouter_Proxy::attachStartupDebugger() {
  if (debugStartup_ && startupDebugger_ && startupDebuggerOptions_)
    (void)ut_attach_debugger_to_self(startupDebugger_, startupDebuggerOptions_);
}
