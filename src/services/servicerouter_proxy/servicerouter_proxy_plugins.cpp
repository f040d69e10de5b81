// Service-router proxy: plugin launch and debugging.
//
// Plugins are separate programs. The router may ask this process to start
// one as its own child (StartPlugin); in the other direction the process
// asks the router to launch a program as a plugin, to connect to a plugin
// listening on a TCP port, or which plugin offers a service, and queries the
// connected plugins. Every request that expects an answer carries a cookie
// from the process-wide request counter (the first cookie is 1) and waits
// for the event with that cookie; answers nobody waits for stay in their
// maps until the proxy goes.
#include <cstdio>
#include <cstring>

#include "platform/envvar.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "services/servicerouter_proxy/servicerouter_proxy_helpers.h"
#include "shared/gen_path.h"
#include "shared/gen_process.h"
#include "shared/gen_string.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_command.h"
#include "shared/libcxxutil/ut_cwd_guard.h"
#include "shared/libcxxutil/ut_time.h"

namespace {

constexpr const char *kInvalidLaunchArgs = "Invalid arguments specified when attempting to launch plugin.";
constexpr const char *kUnableToLaunch = "Unable to launch plugin.";

// The router starts a plugin with its program and six options of its own.
constexpr int32_t kMinStartPluginArgs = 7;

}  // namespace

void ServiceRouter_Proxy::StartPlugin(StringArray *args, int32_t cookie, const char *working_dir, StringArray *envs) {
  // Null arguments (a list the peer sent without its strings, or a null
  // program) are refused like a short list: there is nothing to start.
  bool argsUsable = args && args->count >= kMinStartPluginArgs && args->data;
  for (int32_t i = 0; argsUsable && i < args->count; ++i)
    if (!args->data[i]) argsUsable = false;
  if (!argsUsable) {
    sendStartPluginEvent(cookie, false, kInvalidLaunchArgs, false, nullptr, nullptr);
    return;
  }
  char **argv = ut_copy_argv(args->data, args->count);

  // The child starts in the router's directory; a directory that cannot be
  // entered fails the launch instead of starting it in the wrong place.
  WorkingDirGuard dirGuard(working_dir, false);
  if (working_dir && dirGuard.failed()) {
    sendStartPluginEvent(cookie, false, kUnableToLaunch, false, nullptr, nullptr);
    ut_free_argv(argv);
    return;
  }

  // Variables for the child: set in this process around the start (the
  // child inherits them), then put back. An odd count sets nothing; a pair
  // without a name is skipped.
  struct Saved {
    const char *name;
    char *value;  // null: had none (or an empty one)
  };
  Saved *saved = nullptr;
  int32_t savedCount = 0;
  if (envs && envs->data && envs->count > 0 && envs->count % 2 == 0) {
    saved = new Saved[static_cast<size_t>(envs->count / 2)];
    for (int32_t i = 0; i + 1 < envs->count; i += 2) {
      const char *name = envs->data[i];
      if (!name || !*name) continue;
      const char *old = gen_getenv_or_null(name);
      saved[savedCount].name = name;
      saved[savedCount].value = old && *old ? gen_strdup(old) : nullptr;
      ++savedCount;
      gen_setenv(name, envs->data[i + 1]);
    }
  }

  UTCommand *command = new UTCommand(argv, args->count);
  command->setAddProgramDirToLibraryPath();
  if (command->execute()) {
    command->setKillOnDestroy(false);
    pluginNames_[command->getChildPid(false)] = RcString(gen_basename(argv[0]));
    launchedPlugins_.append(command);
    // Nothing is sent: the started program reports to the router itself.
  } else {
    sendStartPluginEvent(cookie, false, kUnableToLaunch, false, nullptr, nullptr);
    delete command;
  }

  // A variable that had no value, or an empty one, is left set to the empty
  // value.
  for (int32_t i = savedCount - 1; i >= 0; --i) {
    if (saved[i].value)
      gen_setenv(saved[i].name, saved[i].value);
    else
      plat_setenv(saved[i].name, "");
    gen_free(saved[i].value);
  }
  delete[] saved;
  ut_free_argv(argv);
}

int32_t ServiceRouter_Proxy::launchPlugin(char **argv, int32_t argc, RetryHandler *retry, bool client_start,
                                          char **errors, const char *working_dir) {
  if (argc <= 0 || !argv || !argv[0] || !argv[0][0] || !ensureConnected(retry)) return -1;
  const int32_t cookie = nextRequestCookie();
  StringArray list;
  list.count = argc;
  list.data = new char *[static_cast<size_t>(argc)];
  for (int32_t i = 0; i < argc; ++i) list.data[i] = argv[i];
  RequestPluginLaunch(list, cookie, client_start, working_dir, false, nullptr, nullptr);
  delete[] list.data;
  return waitForPluginConnected(cookie, retry, errors);
}

int32_t ServiceRouter_Proxy::launchPluginCommandLine(const char *commandLine, RetryHandler *retry, bool client_start,
                                                     char **errors) {
  int count = 0;
  char **argv = ut_split_command_line(commandLine, &count, false, false);
  const int32_t id = launchPlugin(argv, count, retry, client_start, errors, nullptr);
  ut_free_argv(argv);
  return id;
}

int32_t ServiceRouter_Proxy::connectPlugin(const char *host, int32_t port, RetryHandler *retry, char **errors) {
  const char *text = nullptr;
  if (!host || !*host) {
    text = "Invalid host specified.";
  } else if (ensureConnected(retry)) {
    const int32_t cookie = nextRequestCookie();
    sendRequestPluginConnect(host, port, cookie, false, nullptr, nullptr);
    return waitForPluginConnected(cookie, retry, errors);
  } else {
    text = "Unable to connect to ServiceRouter.";
  }
  if (errors) *errors = gen_strdup(text);
  return -1;
}

int32_t ServiceRouter_Proxy::waitForPluginConnected(int32_t cookie, RetryHandler *retry, char **errors) {
  int32_t id = -1;
  waitForRouterUntil(retry, [&] {
    auto it = pluginConnectedReplies_.find(cookie);
    if (it == pluginConnectedReplies_.end()) return false;
    id = it->second.pluginId;
    if (errors)
      *errors = it->second.errors;
    else
      gen_free(it->second.errors);
    pluginConnectedReplies_.erase(it);
    return true;
  });
  return id;
}

void ServiceRouter_Proxy::PluginConnectedEvent(int32_t cookie, int32_t pluginID, const char *errors) {
  auto it = pluginConnectedReplies_.find(cookie);
  if (it != pluginConnectedReplies_.end()) {
    gen_free(it->second.errors);
    pluginConnectedReplies_.erase(it);
  }
  pluginConnectedReplies_[cookie] = PluginConnectedReply{pluginID, errors ? gen_strdup(errors) : nullptr};
}

int32_t ServiceRouter_Proxy::getPluginIdForService(const char *serviceName, const char *working_dir,
                                                   RetryHandler *retry, bool startup_if_not_running, bool *found) {
  // The cookie is used up even when the router cannot be reached.
  const int32_t cookie = nextRequestCookie();
  if (found) *found = false;
  if (!ensureConnected(retry)) return -1;
  sendRequestPluginIdForService(cookie, serviceName, working_dir, startup_if_not_running, false, retry, nullptr);
  PluginIdReply *reply = waitForPluginIdReply(cookie, retry);
  if (!reply) return -1;
  if (found) *found = reply->found;
  const int32_t id = reply->pluginId;
  delete reply;
  return id;
}

PluginIdReply *ServiceRouter_Proxy::waitForPluginIdReply(int32_t cookie, RetryHandler *retry) {
  PluginIdReply *reply = nullptr;
  waitForRouterUntil(retry, [&] {
    auto it = pluginIdReplies_.find(cookie);
    if (it == pluginIdReplies_.end()) return false;
    reply = it->second;
    pluginIdReplies_.erase(it);
    return true;
  });
  return reply;
}

void ServiceRouter_Proxy::PluginIdForServiceReplyEvent(int32_t cookie, const char *service_name, int32_t plugin_id,
                                                       bool found) {
  auto it = pluginIdReplies_.find(cookie);
  if (it != pluginIdReplies_.end()) {
    delete it->second;
    pluginIdReplies_.erase(it);
  }
  pluginIdReplies_[cookie] = new PluginIdReply(service_name, plugin_id, found);
}

void ServiceRouter_Proxy::getLaunchedPluginPids(PtrList<int32_t> *pids) {
  if (!pids) return;
  for (auto *node = launchedPlugins_.head; node; node = node->next) pids->append(node->value->getChildPid(false));
}

bool ServiceRouter_Proxy::forgetLaunchedPlugin(int32_t handle) {
  for (auto *node = launchedPlugins_.head; node; node = node->next) {
    UTCommand *command = node->value;
    if (command->getChildPid(false) != handle) continue;
    delete command;  // the process keeps running: kill-on-destroy is off
    launchedPlugins_.erase(node);
    pluginNames_.erase(handle);
    return true;
  }
  return false;
}

bool ServiceRouter_Proxy::debugPlugin(const char *name, bool do_debug) {
  StringArray format;
  format.count = debugFormatCount_;
  format.data = debugFormat_;
  sendDebugPlugin(name, do_debug, nullptr, nullptr, format, false, nullptr, nullptr);
  return true;
}

bool ServiceRouter_Proxy::dumpPluginLog(int32_t plugin_id, const char *reason, bool trace, const char *trace_filename,
                                        const char *history_dir, uint64_t history_buf_size) {
  DumpPluginLog(plugin_id, reason, trace, trace_filename, history_dir, history_buf_size, true, nullptr, nullptr);
  return true;
}

int32_t ServiceRouter_Proxy::getNumPersistentServices(RetryHandler *retry, int32_t *total) {
  STPTransportError error = {"", 0};
  int persistent = 0, all = 0;
  sendNumPersistentServices(&persistent, &all, retry, &error);
  if (error.code != 0) return -1;
  if (total) *total = all;
  return persistent;
}

namespace {

int32_t countPersistent(const ConnectedPluginInfoList &list) {
  int32_t n = 0;
  for (int32_t i = 0; i < list.count; ++i)
    if (list.data[i]._persistent) ++n;
  return n;
}

}  // namespace

bool ServiceRouter_Proxy::waitForPersistentServices(RetryHandler *retry, int32_t limitMs) {
  ServiceRouter_Proxy *proxy = getGlobal();
  if (!proxy) return true;
  const uint64_t start = ut_time_ms();
  while (static_cast<int32_t>(static_cast<uint32_t>(ut_time_ms() - start)) < limitMs) {
    ConnectedPluginInfoList list;
    if (!proxy->getConnectedPluginInfo(retry, &list) || list.count <= 1) return true;
    if (countPersistent(list) <= 1) return true;
    gen_sleep_ms(100);
  }
  return false;
}

bool ServiceRouter_Proxy::reportExtraPersistentServices(RetryHandler *retry) {
  ServiceRouter_Proxy *proxy = getGlobal();
  if (!proxy) return false;
  ConnectedPluginInfoList list;
  if (!proxy->getConnectedPluginInfo(retry, &list) || list.count <= 1) return false;
  const int32_t persistent = countPersistent(list);
  if (persistent < 2) return false;
  fprintf(stderr, "ERROR: %d persistent services still alive, only 1 expected. Still connected:\n", persistent);
  for (int32_t i = 0; i < list.count; ++i) {
    const ConnectedPluginInfo &info = list.data[i];
    if (!info._persistent || info._pluginID == proxy->pluginId_) continue;
    if (info._exec && *info._exec)
      fprintf(stderr, "\t%s, PluginId: %d, persistent: %d\n", info._exec, info._pluginID, info._persistent ? 1 : 0);
    else
      fprintf(stderr, "\tUnnamed, PluginId: %d, persistent: %d\n", info._pluginID, info._persistent ? 1 : 0);
  }
  fflush(stderr);
  return true;
}
