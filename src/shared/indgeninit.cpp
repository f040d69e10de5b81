// Runtime initialisation and shutdown.
#include "shared/indgeninit.h"

#include <cstring>

#include "platform/image.h"
#include "platform/runtime.h"
#include "shared/gen_path.h"
#include "shared/gen_source_roots.h"
#include "shared/gen_string.h"
#include "shared/gen_switch.h"
#include "shared/gen_vpath.h"
#include "shared/indgen.h"
#include "shared/qvr_log.h"

GSWITCH(TavexLogArgsOnStartup, 1);

unsigned char gen_shared_object_loaded = 0;

namespace {

constexpr const char kCategory[] = "indgeninit";
// No start-up has been made yet: nothing to clean up.
constexpr int kSocketsNotStarted = -1;

int g_socket_startup = kSocketsNotStarted;
bool g_switches_read = false;
bool g_destructed = false;

// The running program's file (new), sized to fit; "" when the host
// operating system cannot say, which is not reported.
char *executable_path() {
  int64_t length = plat_executable_path(nullptr, 0);
  while (length >= 0) {
    char *buffer = static_cast<char *>(gen_calloc_hook(1, static_cast<uint64_t>(length) + 1));
    int64_t again = plat_executable_path(buffer, static_cast<size_t>(length) + 1);
    if (again == length) return buffer;
    gen_free_hook(buffer);
    length = again;
  }
  return gen_strdup("");
}

bool has_blank(const char *text) { return strchr(text, ' ') || strchr(text, '\t'); }

// What initialisation made goes with the image: when a host unloads the
// module (or the process ends normally) the program name and path and the
// view-path state are freed, so that loading and unloading leaves nothing
// behind. Once the exit hook runs nothing is freed.
struct InitReaper {
  ~InitReaper() {
    if (gen_exit_in_progress) return;
    gen_free_hook(gen_program_name);
    gen_program_name = nullptr;
    gen_free_hook(gen_program_path);
    gen_program_path = nullptr;
    gen_viewpath_cleanup();
  }
} g_init_reaper;

}  // namespace

namespace gen_init_internal {
void reset() {
  g_socket_startup = kSocketsNotStarted;
  g_switches_read = false;
  g_destructed = false;
  gen_shared_object_loaded = 0;
}
}  // namespace gen_init_internal

extern "C" {

void gen_set_normal_memory_priority(void) {
  // A host operating system without memory priorities leaves it as it is.
  (void)plat_set_normal_memory_priority();
}

void gen_init_thread_data(void) { (void)QVRLog_GetThreadBuffer(); }

void gen_init(unsigned char kind, int *argc, char **argv, void *hook_arg, int viewpath_mode) {
  (void)kind;
  gen_set_normal_memory_priority();
  g_socket_startup = plat_socket_startup();

  const char *given = argv ? argv[0] : nullptr;
  char *made = nullptr;
  const char *path = given;
  if (!given || !gen_is_absolute(given)) path = made = executable_path();

  plat_set_binary_file_mode();

  const char *base = gen_basename(path);
  char *name = gen_has_extension(base, "exe") ? gen_replace_extension(base, nullptr) : gen_strdup(base);
  gen_free_hook(gen_program_name);
  gen_program_name = name;
  gen_free_hook(gen_program_path);
  gen_program_path = gen_strdup(path);

  if (!g_switches_read) {
    int none = 0;
    char *empty[1] = {nullptr};
    if (argc && argv)
      GSwitch_Initialize(argc, argv);
    else
      GSwitch_Initialize(&none, empty);
    g_switches_read = true;
  }

  if (!gen_shared_object_loaded) gen_init_thread_data();
  gen_shared_object_loaded = 1;

  gen_viewpathing(viewpath_mode);
  gen_init_hook(gen_program_path, hook_arg);
  gen_free_hook(made);
}

void gen_init_shared_object(const char *path, void *hook_arg, int viewpath_mode) {
  int argc = 1;
  char *argv[2] = {const_cast<char *>(path), nullptr};
  gen_init(0, &argc, argv, hook_arg, viewpath_mode);
}

void gen_init_program(int *argc, char **argv, void *hook_arg, int viewpath_mode) {
  gen_init(1, argc, argv, hook_arg, viewpath_mode);
  if (!GSwitch_IsOn(&gsw_TavexLogArgsOnStartup)) return;
  if (!argc || !argv || !argv[0] || !*argv[0]) return;
  char *line = nullptr;
  for (int i = 0; i < *argc && argv[i]; ++i) {
    const char *arg = argv[i];
    bool quoted = has_blank(arg);
    char *next = gen_strcat5(line, i ? " " : "", quoted ? "\"" : "", arg, quoted ? "\"" : "");
    gen_free_hook(line);
    line = next;
  }
  qvr_log_string("PROGRAM_ARGS", line);
  gen_free_hook(line);
}

void gen_destruct(void) {
  QVRLog_String(kCategory, "gen_destruct: entered");
  if (g_destructed) {
    QVRLog_String(kCategory, "gen_destruct: returning early");
    return;
  }
  g_destructed = true;
  QVRLog_String(kCategory, "gen_destruct: calling gen_destruct_qvr");
  gen_destruct_qvr();
  QVRLog_String(kCategory, "gen_destruct: returned from gen_destruct_qvr");
  if (g_socket_startup == 0) {
    QVRLog_String(kCategory, "gen_destruct: calling WSACleanup");
    plat_socket_cleanup();
    QVRLog_String(kCategory, "gen_destruct: returned from WSACleanup");
  }
  gen_free_source_roots();
  gen_viewpath_cleanup();
  QVRLog_String(kCategory, "gen_destruct: returning");
}

}  // extern "C"
