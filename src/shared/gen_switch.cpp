// Switches: the registry of GSwitch records, the switch file, the
// command-line forms and the arguments handed on to children and loaded
// modules.
//
// Everything here is constant-initialised: the first GSwitch_IsOn happens
// in a static initialiser at load, possibly before any other initialiser
// of this library has run.
#include "shared/gen_switch.h"

#include <cstdio>
#include <cstring>

#include "platform/image.h"
#include "shared/gen_path.h"
#include "shared/gen_readers.h"
#include "shared/gen_string.h"
#include "shared/gen_vpath.h"
#include "shared/genout.h"
#include "shared/indgen.h"

// The linker's bounds of the module's "gswitch" section. Hidden, so that
// each image walks its own records and never another module's.
extern "C" GSwitch __start_gswitch[] __attribute__((visibility("hidden")));
extern "C" GSwitch __stop_gswitch[] __attribute__((visibility("hidden")));

// A switch nothing reads, kept as the example of a declaration. It also
// keeps the section present in every image that holds the registry.
GSWITCH(SampleGSwitch, 0);

namespace {

#define GSW_CHECK(expr, text) GEN_ASSERT_AS(expr, text, "../src/shared/gen_switch", __LINE__)

constexpr uint64_t kBuckets = 8419;
constexpr const char kUnknownModule[] = "UNABLE_TO_LOAD_MODULE_FILENAME";
constexpr const char kEnvPrefix[] = "QVR_GSW_";

struct Entry {
  uint64_t key;
  GSwitch *gsw;           // the first record of the name
  unsigned char initial;  // its compiled-in value, for the test reset
  Entry *next;
};

struct Pending {
  char *name;
  unsigned char value;
  Pending *next;
};

struct State {
  Entry **db;  // kBuckets chains, made at the first registration
  Pending *pending;
  Pending *pending_tail;
  GSwitchArg *args;
  GSwitchArg *args_tail;
  bool section_registered;
  bool file_read;
  bool init_started;
  bool init_complete;
  bool export_used;
  char *module_file_name;
  // Every record registered, so that the test reset can clear them.
  GSwitch **registered;
  size_t registered_count;
  size_t registered_capacity;
};

State g;

uint64_t gsw_hash(const char *name) {
  GSW_CHECK(name != nullptr, "name != ((void *)0)");
  uint64_t h = 0;
  for (const char *p = name; *p; ++p) {
    int c = static_cast<signed char>(*p);
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    h = h * 37 + static_cast<uint64_t>(static_cast<int64_t>(c));
  }
  return h;
}

Entry *lookup(const char *name) {
  uint64_t key = gsw_hash(name);
  if (!g.db) return nullptr;
  for (Entry *e = g.db[key % kBuckets]; e; e = e->next)
    if (e->key == key && gen_strequal(e->gsw->name, name)) return e;
  return nullptr;
}

void insert(GSwitch *gsw) {
  uint64_t key = gsw_hash(gsw->name);
  if (!g.db) g.db = static_cast<Entry **>(gen_calloc_hook(kBuckets, sizeof(Entry *)));
  GSW_CHECK(g.db != nullptr, "db != ((void *)0)");
  Entry **link = &g.db[key % kBuckets];
  for (; *link; link = &(*link)->next) {
    Entry *entry = *link;
    // Registration looks the name up first, so only a true duplicate can
    // meet it here; two names whose keys collide are simply neighbours.
    GSW_CHECK(key != entry->key || !gen_strequal(gsw->name, entry->gsw->name),
              "hash_val != entry->key && !gen_strequal(gsw->name, entry->gsw->name)");
  }
  Entry *e = static_cast<Entry *>(gen_calloc_hook(1, sizeof(Entry)));
  e->key = key;
  e->gsw = gsw;
  e->initial = gsw->value;
  *link = e;
}

void remember_registered(GSwitch *gsw) {
  if (g.registered_count == g.registered_capacity) {
    size_t capacity = g.registered_capacity ? g.registered_capacity * 2 : 32;
    g.registered =
        static_cast<GSwitch **>(gen_realloc_hook(g.registered, static_cast<int64_t>(capacity * sizeof(GSwitch *))));
    g.registered_capacity = capacity;
  }
  g.registered[g.registered_count++] = gsw;
}

// Declaring files are the same ignoring ASCII letter case and the kind of
// separator; NULL reads as empty.
bool gsw_same_file(const char *a, const char *b) {
  if (!a) a = "";
  if (!b) b = "";
  for (;; ++a, ++b) {
    char ca = *a == '\\' ? '/' : *a;
    char cb = *b == '\\' ? '/' : *b;
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca + ('a' - 'A'));
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb + ('a' - 'A'));
    if (ca != cb) return false;
    if (!ca) return true;
  }
}

GSwitch *real_of(GSwitch *gsw) {
  GSW_CHECK(gsw->real_switch_ptr != nullptr, "gsw->real_switch_ptr != ((void *)0)");
  return gsw->real_switch_ptr ? gsw->real_switch_ptr : gsw;
}

void change(GSwitch *real, int value, GSwitchSource source) {
  if (real->value == value) return;
  real->value = static_cast<unsigned char>(value);
  real->source = source;
}

void apply_environment(GSwitch *gsw) {
  char *variable = gen_strcat(kEnvPrefix, gsw->name);
  const char *text = gen_getenv(variable, nullptr);
  gen_free_hook(variable);
  if (!text) return;
  if (strcmp(text, "0") == 0) change(gsw, 0, GSW_SRC_ENVIRONMENT);
  if (strcmp(text, "1") == 0) change(gsw, 1, GSW_SRC_ENVIRONMENT);
}

// Applies and removes, in file order, every pending entry of the name.
void apply_pending(GSwitch *gsw) {
  Pending *prev = nullptr;
  for (Pending *p = g.pending; p;) {
    Pending *next = p->next;
    if (!gen_strequal(p->name, gsw->name)) {
      prev = p;
      p = next;
      continue;
    }
    change(gsw, p->value, GSW_SRC_GSW_FILE);
    if (prev)
      prev->next = next;
    else
      g.pending = next;
    if (g.pending_tail == p) g.pending_tail = prev;
    gen_free_hook(p->name);
    gen_free_hook(p);
    p = next;
  }
}

void add_pending(const char *name, size_t length, int value) {
  Pending *p = static_cast<Pending *>(gen_calloc_hook(1, sizeof(Pending)));
  p->name = gen_strndup(name, static_cast<int64_t>(length));
  p->value = static_cast<unsigned char>(value);
  if (g.pending_tail)
    g.pending_tail->next = p;
  else
    g.pending = p;
  g.pending_tail = p;
}

void free_pending() {
  for (Pending *p = g.pending; p;) {
    Pending *next = p->next;
    gen_free_hook(p->name);
    gen_free_hook(p);
    p = next;
  }
  g.pending = g.pending_tail = nullptr;
}

bool is_name_char(char c) { return c > ' ' && c < 0x7f; }

// One line of the switch file, counted from 1.
void parse_gsw_line(const char *line, int number) {
  const char *p = line;
  while (gen_isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p == '\0' || *p == '#') return;
  const char *name = p;
  while (is_name_char(*p)) ++p;
  size_t length = static_cast<size_t>(p - name);
  if (!gen_isspace(static_cast<unsigned char>(*p))) {
    gen_warning("Invalid switch format on line %d: %s\n", number, line);
    return;
  }
  char *shown = gen_strndup(name, static_cast<int64_t>(length));
  while (gen_isspace(static_cast<unsigned char>(*p))) ++p;
  // A decimal integer as "%d" reads it: an optional sign, then digits.
  const char *digits = p;
  bool negative = false;
  if (*digits == '+' || *digits == '-') negative = *digits++ == '-';
  if (*digits < '0' || *digits > '9') {
    gen_warning("Invalid switch value format on line %d for switch %s\n", number, shown);
    gen_free_hook(shown);
    return;
  }
  int64_t magnitude = 0;
  for (const char *d = digits; *d >= '0' && *d <= '9'; ++d)
    if (magnitude <= INT32_MAX) magnitude = magnitude * 10 + (*d - '0');
  int64_t wide = negative ? -magnitude : magnitude;
  int value = wide > INT32_MAX ? INT32_MAX : (wide < INT32_MIN ? INT32_MIN : static_cast<int>(wide));
  if (value != 0 && value != 1) {
    gen_warning("Invalid switch value %d on line %d for switch %s\n", value, number, shown);
    gen_free_hook(shown);
    return;
  }
  // Only digits and white space may follow; the test starts before any
  // sign, so a sign counts as trailing garbage.
  while (*p >= '0' && *p <= '9') ++p;
  while (gen_isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p != '\0') {
    gen_warning("Trailing garbage after switch on line %d for switch %s\n", number, shown);
    gen_free_hook(shown);
    return;
  }
  gen_free_hook(shown);
  add_pending(name, length, value);
}

void append_arg(char *text) {
  GSwitchArg *a = static_cast<GSwitchArg *>(gen_calloc_hook(1, sizeof(GSwitchArg)));
  a->text = text;
  if (g.args_tail)
    g.args_tail->next = a;
  else
    g.args = a;
  g.args_tail = a;
}

// Removes argv[i]: the later arguments move down and the vector stays
// NULL-terminated.
void remove_arg(int *argc, char **argv, int i) {
  for (int j = i; j + 1 < *argc; ++j) argv[j] = argv[j + 1];
  --*argc;
  argv[*argc] = nullptr;
}

void free_args() {
  for (GSwitchArg *a = g.args; a;) {
    GSwitchArg *next = a->next;
    gen_free_hook(a->text);
    gen_free_hook(a);
    a = next;
  }
  g.args = g.args_tail = nullptr;
}

// Frees the registry's tables (the values stay in the records).
void free_tables(bool restore_defaults) {
  if (g.db) {
    for (uint64_t b = 0; b < kBuckets; ++b) {
      for (Entry *e = g.db[b]; e;) {
        Entry *next = e->next;
        if (restore_defaults) e->gsw->value = e->initial;
        gen_free_hook(e);
        e = next;
      }
    }
    gen_free_hook(g.db);
    g.db = nullptr;
  }
  gen_free_hook(g.registered);
  g.registered = nullptr;
  g.registered_count = g.registered_capacity = 0;
  free_pending();
  free_args();
  gen_free_hook(g.module_file_name);
  g.module_file_name = nullptr;
}

// The tables go with the image that made them: when a host unloads the
// module (or the process ends normally) they are freed, so that loading and
// unloading leaves nothing behind. Records already registered keep their
// values and still answer GSwitch_IsOn; lookups by name find nothing any
// more. Once the exit hook runs nothing is freed.
struct RegistryReaper {
  ~RegistryReaper() {
    if (gen_exit_in_progress) return;
    free_tables(false);
  }
} g_registry_reaper;

}  // namespace

namespace gen_switch_internal {

void registerRecords(GSwitch *begin, GSwitch *end) {
  for (GSwitch *gsw = begin; gsw && gsw < end; ++gsw) GSwitch_Register(gsw);
}

void reset(const char *module_file_name) {
  GSwitch **registered = g.registered;
  size_t count = g.registered_count;
  g.registered = nullptr;  // kept from free_tables until the records are cleared
  free_tables(true);
  for (size_t i = 0; i < count; ++i) {
    GSwitch *gsw = registered[i];
    gsw->real_switch_ptr = nullptr;
    gsw->used = gsw->registered = gsw->used_before_init = 0;
    gsw->source = GSW_SRC_COMPILED_IN;
  }
  gen_free_hook(registered);
  g = State{};
  if (module_file_name) g.module_file_name = gen_strdup(module_file_name);
}

}  // namespace gen_switch_internal

extern "C" {

// ---- Registration ---------------------------------------------------------------

void GSwitch_Register(GSwitch *gsw) {
  GSW_CHECK(gsw != nullptr, "gsw != ((void *)0)");
  if (!gsw || gsw->registered) return;
  if (g.init_complete) {
    gen_fatal(1, "Switch %s being registered after initialization is complete.\n", gsw->name);
    return;
  }
  gsw->registered = 1;
  remember_registered(gsw);
  if (Entry *e = lookup(gsw->name)) {
    GSwitch *first = e->gsw;
    if (!gsw_same_file(gsw->file, first->file))
      gen_fatal(1, "Error: GSwitch %s is defined in multiple files (%s, %s)\n", gsw->name, gsw->file, first->file);
    else if (gsw->line != first->line)
      gen_fatal(1, "Error: GSwitch %s is defined on multiple lines of the same file: %s#(%d,%d)\n", gsw->name,
                first->file, static_cast<int>(gsw->line), static_cast<int>(first->line));
    // The same declaration reached twice (a header seen by several sources).
    gsw->real_switch_ptr = first;
    return;
  }
  insert(gsw);
  gsw->real_switch_ptr = gsw;
  apply_environment(gsw);
  // The switch file overrides the environment, and of two lines for one
  // switch the later wins.
  GSwitch_ReadGswFile();
  apply_pending(gsw);
}

void GSwitch_RegisterSection(void) {
  if (g.section_registered) return;
  g.section_registered = true;
  gen_switch_internal::registerRecords(static_cast<GSwitch *>(GSwitch_FindSection("gswitch", false)),
                                       static_cast<GSwitch *>(GSwitch_FindSection("gswitch", true)));
}

void *GSwitch_FindSection(const char *name, bool end) {
  if (!name || strlen(name) > 8) return nullptr;
  // The image's section table is not mapped at run time; the linker's
  // bounds stand for the one section the library needs.
  if (strcmp(name, "gswitch") == 0) return end ? static_cast<void *>(__stop_gswitch) : __start_gswitch;
  return nullptr;
}

const char *GSwitch_GetModuleFileName(void) {
  if (g.module_file_name && *g.module_file_name) return g.module_file_name;
  gen_free_hook(g.module_file_name);
  g.module_file_name = nullptr;
  // Any object of this image will do; this record lies in its own section.
  const void *self = &gsw_SampleGSwitch;
  int64_t length = plat_image_path(self, nullptr, 0);
  while (length >= 0) {
    // Sized to the path: a long module path is never cut.
    char *buffer = static_cast<char *>(gen_calloc_hook(1, static_cast<uint64_t>(length) + 1));
    int64_t again = plat_image_path(self, buffer, static_cast<size_t>(length) + 1);
    if (again == length) {
      g.module_file_name = buffer;
      break;
    }
    gen_free_hook(buffer);
    length = again;
  }
  if (!g.module_file_name || !*g.module_file_name) {
    gen_error("Unable to determine module filename.\n");
    gen_free_hook(g.module_file_name);
    g.module_file_name = gen_strdup(kUnknownModule);
  }
  return g.module_file_name;
}

void GSwitch_ReadGswFile(void) {
  if (g.file_read) return;
  g.file_read = true;
  char *name = gen_replace_extension(GSwitch_GetModuleFileName(), ".gsw");
  FILE *stream = V_fopen(name, "r");
  gen_free_hook(name);
  if (!stream) return;
  char *buffer = nullptr;
  int capacity = 0;
  int number = 0;
  while (const char *line = gen_read_line(stream, &buffer, &capacity)) parse_gsw_line(line, ++number);
  gen_free_hook(buffer);
  V_fclose(stream);
}

// ---- Initialisation -------------------------------------------------------------

void GSwitch_Initialize(int *argc, char **argv) {
  GSW_CHECK(argc != nullptr, "argc != ((void *)0)");
  GSW_CHECK(argv != nullptr, "argv != ((void *)0)");
  if (g.init_started) return;
  g.init_started = true;
  GSwitch_RegisterSection();
  GSwitch_ReadGswFile();
  for (Pending *p = g.pending; p; p = p->next) gen_warning("Unknown switch specified in .gsw file: %s\n", p->name);
  free_pending();
  GSW_CHECK(g.pending == nullptr, "pending_gsw_list == ((void *)0)");

  for (int i = 0; argc && argv && i < *argc;) {
    const char *arg = argv[i];
    if (!arg) {
      ++i;
      continue;
    }
    if (strcmp(arg, "--") == 0) break;
    int value;
    GSwitchSource source;
    const char *name;
    if (gen_strprefix(arg, "-QVRArgX") || gen_strprefix(arg, "-QVRArgZ")) {
      value = arg[7] == 'X';
      source = GSW_SRC_COMMAND_LINE_ARG;
      name = arg + 8;
    } else if (gen_strprefix(arg, "-QVRX") || gen_strprefix(arg, "-QVRZ")) {
      value = arg[4] == 'X';
      source = GSW_SRC_COMMAND_LINE;
      name = arg + 5;
    } else {
      ++i;
      continue;
    }
    if (*name == '\0') {
      gen_warning("No QVR XSwitch name specified, ignoring argument.\n");
    } else if (strchr(name, '=')) {
      // No switch has such a name, and recording it would set some other
      // QVR_GSW_ variable for children.
      gen_warning("No QVR switch found for %s, ignoring\n", name);
    } else {
      GSwitch *gsw = GSwitch_Find(name);
      if (gsw) change(gsw, value, source);
      // The declared spelling, so that a child reading the environment
      // variable (whose name keeps its case) sees the setting.
      GSwitch_RecordArg(gsw ? gsw->name : name, value != 0);
      if (!gsw && source == GSW_SRC_COMMAND_LINE) gen_warning("No QVR switch found for %s, ignoring\n", name);
    }
    remove_arg(argc, argv, i);
  }
  g.init_complete = true;
}

// ---- Reading and changing -----------------------------------------------------------

bool GSwitch_IsOn(GSwitch *gsw) {
  GSW_CHECK(gsw != nullptr, "gsw != ((void *)0)");
  if (!gsw) return true;
  GSwitch_RegisterSection();
  if (!g.init_complete) {
    GSwitch_Register(gsw);
    real_of(gsw)->used_before_init = 1;
  } else if (!gsw->registered) {
    gen_error("Unregistered switch %s is being used after switch initialization is complete.\n", gsw->name);
    return true;
  }
  GSwitch *real = real_of(gsw);
  real->used = 1;
  return real->value != 0;
}

void GSwitch_Set(GSwitch *gsw, bool value) {
  GSW_CHECK(gsw != nullptr, "gsw != ((void *)0)");
  if (!gsw) return;
  GSwitch_RegisterSection();
  if (!g.init_complete) {
    GSwitch_Register(gsw);
  } else if (!gsw->registered) {
    gen_error("Unregistered switch %s is being modified after switch initialization is complete.\n", gsw->name);
    return;
  }
  GSwitch *real = real_of(gsw);
  if (real->used_before_init)
    gen_warning("Attempting to modify switch %s that was used before being initialized.\n", gsw->name);
  if (real->used) gen_warning("Changing switch %s which has been used in the past.\n", gsw->name);
  change(real, value ? 1 : 0, GSW_SRC_RUNTIME);
}

bool GSwitch_SetByName(const char *name, bool value, bool accept_unknown) {
  if (!g.init_complete) {
    gen_error("Attempted to modify switch by name before initialization is done.\n");
    return false;
  }
  if (!name || !*name) return false;
  GSwitch *gsw = strchr(name, '=') ? nullptr : GSwitch_Find(name);
  if (gsw) {
    if (gsw->value != (value ? 1 : 0)) {
      if (gsw->used) gen_warning("Changing switch %s which has been used in the past.\n", name);
      change(gsw, value ? 1 : 0, GSW_SRC_RUNTIME);
    }
  } else if (!accept_unknown || strchr(name, '=')) {
    gen_warning("Unknown switch name %s, ignoring.\n", name);
    return false;
  }
  GSwitch_RecordArg(gsw ? gsw->name : name, value);
  return true;
}

GSwitch *GSwitch_Find(const char *name) {
  Entry *e = lookup(name);
  return e ? e->gsw : nullptr;
}

void GSwitch_GetAll(int *num_switches, GSwitch ***gsw_array) {
  GSW_CHECK(num_switches != nullptr, "num_switches != ((void *)0)");
  GSW_CHECK(gsw_array != nullptr, "gsw_array != ((void *)0)");
  if (!num_switches || !gsw_array) return;
  int names = 0;
  if (g.db)
    for (uint64_t b = 0; b < kBuckets; ++b)
      for (Entry *e = g.db[b]; e; e = e->next) ++names;
  int start = *num_switches;
  *num_switches += names;
  GSwitch **array = static_cast<GSwitch **>(gen_calloc_hook(static_cast<uint64_t>(names), sizeof(GSwitch *)));
  int found = 0;
  if (g.db) {
    for (uint64_t b = 0; b < kBuckets; ++b) {
      for (Entry *e = g.db[b]; e; e = e->next) {
        GSW_CHECK(found < names, "found < *num_switches");
        GSW_CHECK(e->gsw != nullptr, "entry->gsw != ((void *)0)");
        GSW_CHECK(e->gsw->real_switch_ptr != nullptr, "entry->gsw->real_switch_ptr != ((void *)0)");
        array[found++] = e->gsw;
      }
    }
  }
  GSW_CHECK(start + found == *num_switches, "found == *num_switches");
  *gsw_array = array;
}

const char *GSwitch_SourceName(GSwitch *gsw) {
  if (!gsw) return "Unknown";
  GSwitch *real = gsw->real_switch_ptr ? gsw->real_switch_ptr : gsw;
  switch (real->source) {
    case GSW_SRC_COMPILED_IN:
      return "Compiled In";
    case GSW_SRC_ENVIRONMENT:
      return "Environment Variable";
    case GSW_SRC_GSW_FILE:
      return "GSW File";
    case GSW_SRC_COMMAND_LINE:
      return "Command Line";
    case GSW_SRC_COMMAND_LINE_ARG:
      return "Command Line Arg";
    case GSW_SRC_RUNTIME:
      return "Runtime";
    default:
      return "Unknown";
  }
}

// ---- Arguments for children and loaded modules ------------------------------------------

void GSwitch_RecordArg(const char *name, bool value) {
  if (!name) return;
  append_arg(gen_strcat(value ? "-QVRArgX" : "-QVRArgZ", name));
  char *variable = gen_strcat(kEnvPrefix, name);
  gen_setenv(variable, value ? "1" : "0");
  gen_free_hook(variable);
}

GSwitchArg *GSwitch_GetArgList(void) { return g.args; }

int GSwitch_AddArgs(int *argc, char ***argv, bool free_old) {
  GSW_CHECK(argc != nullptr, "argc != ((void *)0)");
  GSW_CHECK(argv != nullptr && *argv != nullptr, "*argv != ((void *)0)");
  GSW_CHECK(*argc >= 1, "*argc >= 1");
  GSW_CHECK((*argv)[0] != nullptr, "*argv[0] != ((void *)0)");
  int n = 0;
  for (GSwitchArg *a = g.args; a; a = a->next) ++n;
  char **old = *argv;
  char **fresh = static_cast<char **>(gen_calloc_hook(static_cast<uint64_t>(n + *argc + 1), sizeof(char *)));
  fresh[0] = old[0];
  int i = 1;
  for (GSwitchArg *a = g.args; a; a = a->next) fresh[i++] = gen_strdup(a->text);
  for (int j = 1; j < *argc; ++j) fresh[i++] = old[j];
  fresh[i] = nullptr;
  if (free_old) gen_free_hook(old);
  *argv = fresh;
  *argc += n;
  return n;
}

void GSwitch_RegisterSharedLibrary(const char *path, void *module_handle) {
  if (!module_handle) {
    gen_error("GSwitch_RegisterSharedLibrary:No shared object handle passed in.\n");
    return;
  }
  typedef void (*Callback)(const char *, int, char **);
  Callback callback = reinterpret_cast<Callback>(plat_image_symbol(module_handle, "GSwitch_SORegistrationCallback"));
  if (!callback) return;
  char *first[2] = {const_cast<char *>(GSwitch_GetModuleFileName()), nullptr};
  char **argv = first;
  int argc = 1;
  int added = GSwitch_AddArgs(&argc, &argv, false);
  callback(path, argc, argv);
  for (int i = 1; i <= added; ++i) gen_free_hook(argv[i]);
  gen_free_hook(argv);
}

}  // extern "C"

void GSwitch_SORegistrationCallback(const char *path, int argc, char **argv) {
  if (g.export_used) return;
  g.export_used = true;
  int count = argc < 1 ? 1 : argc;
  char **copies = static_cast<char **>(gen_calloc_hook(static_cast<uint64_t>(count) + 1, sizeof(char *)));
  copies[0] = gen_strdup(path);
  for (int i = 1; i < count; ++i) copies[i] = argv ? gen_strdup(argv[i]) : nullptr;
  // The parser takes switch arguments out of the vector; the list of all
  // copies is kept apart so that every one is freed.
  char **all = static_cast<char **>(gen_memdup(copies, (static_cast<uint64_t>(count) + 1) * sizeof(char *)));
  int remaining = count;
  GSwitch_Initialize(&remaining, copies);
  for (int i = 0; i < count; ++i) gen_free_hook(all[i]);
  gen_free_hook(all);
  gen_free_hook(copies);
}
