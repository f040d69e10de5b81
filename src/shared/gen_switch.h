// Switches: named booleans that code declares next to where it uses them,
// with a compiled-in default, and reads with GSwitch_IsOn.
//
// Every declaration is a 64-byte GSwitch record that the build places in
// the module's own "gswitch" section; the registry finds them there, so no
// central list of switches exists. Values come from four sources, each
// overriding the one before: the compiled-in default, the environment
// variable QVR_GSW_<name> ("0" or "1" exactly), the switch file beside the
// module (its name with the extension ".gsw"), and the command-line forms
// -QVRX<name> and -QVRZ<name> (on and off) or -QVRArgX<name> and
// -QVRArgZ<name> (the same, handed on by a parent); a running program may
// change a switch last of all (GSwitch_Set, GSwitch_SetByName).
//
// The first GSwitch_IsOn registers every record of the section and applies
// the environment and the switch file. GSwitch_Initialize then reports
// switch-file names that no switch has, applies the command line and closes
// registration. Switch names are compared ignoring ASCII letter case; only
// the environment variable's name keeps the case of the declaration.
// Switches set on the command line are recorded for children (as
// QVR_GSW_<name> in the environment) and for loaded modules (GSwitch_AddArgs,
// GSwitch_RegisterSharedLibrary). Process-wide state, unguarded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/export.h"

extern "C" {

// Where a switch's current value came from.
typedef uint32_t GSwitchSource;
#define GSW_SRC_COMPILED_IN 0u
#define GSW_SRC_ENVIRONMENT 1u
#define GSW_SRC_GSW_FILE 2u
#define GSW_SRC_COMMAND_LINE 3u
#define GSW_SRC_COMMAND_LINE_ARG 4u
#define GSW_SRC_RUNTIME 5u

// One declaration. The state of a switch lives in the first registered
// record of its name (real_switch_ptr of every record of the name).
struct GSwitch {
  const char *name;
  unsigned char value;  // the default in the image; the current value on the first record
  unsigned char reserved0[7];
  GSwitch *real_switch_ptr;
  unsigned char used;              // read at all (first record)
  unsigned char registered;        // this record has been registered
  unsigned char used_before_init;  // read before initialisation was complete (first record)
  unsigned char reserved1;
  GSwitchSource source;  // first record
  const char *file;      // declaring source file
  uint32_t line;         // declaring line
  unsigned char reserved2[20];
};
static_assert(sizeof(GSwitch) == 64, "switch records are laid out with a stride of 64 bytes");
static_assert(offsetof(GSwitch, value) == 8 && offsetof(GSwitch, real_switch_ptr) == 16);
static_assert(offsetof(GSwitch, used) == 24 && offsetof(GSwitch, registered) == 25);
static_assert(offsetof(GSwitch, used_before_init) == 26 && offsetof(GSwitch, source) == 28);
static_assert(offsetof(GSwitch, file) == 32 && offsetof(GSwitch, line) == 40);

// A text recorded for children and loaded modules: "-QVRArgX<name>" or
// "-QVRArgZ<name>".
struct GSwitchArg {
  char *text;
  GSwitchArg *next;
};

// ---- Reading and changing -------------------------------------------------

// The switch's current value. Before initialisation is complete the record
// is registered on the way; afterwards a record that never was is reported
// and reads as on.
bool GSwitch_IsOn(GSwitch *gsw);
// Changes the switch at run time (source Runtime), with a warning when it
// has been read already.
void GSwitch_Set(GSwitch *gsw, bool value);
// Changes a switch by name after initialisation and records it for
// children. An unknown name is refused unless accept_unknown is set, and a
// name holding '=' always is. true when the setting was recorded.
bool GSwitch_SetByName(const char *name, bool value, bool accept_unknown);
// The first registered record of the name, or NULL.
GSwitch *GSwitch_Find(const char *name);
// Adds the number of registered names to *num_switches (start it at 0) and
// stores in *gsw_array a new array (gen_free) of the first record of each,
// in registry order; NULL when there are none.
void GSwitch_GetAll(int *num_switches, GSwitch ***gsw_array);
// "Compiled In", "Environment Variable", "GSW File", "Command Line",
// "Command Line Arg", "Runtime", or "Unknown": the source of the value.
const char *GSwitch_SourceName(GSwitch *gsw);

// ---- Registration and initialisation ----------------------------------------

// The one-time initialisation: registers the section, reports names of
// the switch file that no switch has, applies the switch arguments of argv
// (removing them; "--" ends the scan) and closes registration. Later calls
// return at once.
void GSwitch_Initialize(int *argc, char **argv);
// Registers one record (applying environment and switch file); fatal after
// initialisation and for a name declared twice in different places.
void GSwitch_Register(GSwitch *gsw);
// Registers every record of the "gswitch" section, in section order (once).
void GSwitch_RegisterSection(void);
// Reads the switch file into the pending list (once); a missing file is no
// error.
void GSwitch_ReadGswFile(void);
// The file of the module that carries the registry (absolute), or
// "UNABLE_TO_LOAD_MODULE_FILENAME" when it cannot be found. Owned by the
// library.
const char *GSwitch_GetModuleFileName(void);
// Start (end false) or end (end true) of a section of the module's own
// image; NULL when the name is longer than 8 characters or the module knows
// no such section. The module knows its "gswitch" section.
void *GSwitch_FindSection(const char *name, bool end);

// ---- Arguments for children and loaded modules --------------------------------

// Records "-QVRArgX<name>" or "-QVRArgZ<name>" and sets QVR_GSW_<name> to
// "1" or "0" in the environment.
void GSwitch_RecordArg(const char *name, bool value);
GSwitchArg *GSwitch_GetArgList(void);
// Inserts copies of the recorded texts after argv[0]: *argv becomes a new
// vector (gen_free; the old one is freed when free_old is set) and *argc
// grows by the number inserted, which is returned.
int GSwitch_AddArgs(int *argc, char ***argv, bool free_old);
// Hands the recorded switch arguments to a loaded module through its
// GSwitch_SORegistrationCallback, when it has one.
void GSwitch_RegisterSharedLibrary(const char *path, void *module_handle);

}  // extern "C"

// Export for the host: its switch arguments, effective before the first
// initialisation of the module (later calls change nothing). argv[0] is not
// read; path stands in for it.
QVR_EXPORT void GSwitch_SORegistrationCallback(const char *path, int argc, char **argv);

// Declares the switch gsw_<name> with its compiled-in default (0 or 1) in
// the module's "gswitch" section. Read it with GSwitch_IsOn(&gsw_<name>).
#define GSWITCH_IN_SECTION(section_name, name, dflt)                              \
  GSwitch gsw_##name __attribute__((used, section(section_name), aligned(8))) = { \
      #name, (dflt) ? 1 : 0, {}, nullptr, 0, 0, 0, 0, GSW_SRC_COMPILED_IN, __FILE__, __LINE__, {}}
#define GSWITCH(name, dflt) static GSWITCH_IN_SECTION("gswitch", name, dflt)

// Test seams.
namespace gen_switch_internal {
// Registers the records from begin up to end, as the section walk does.
void registerRecords(GSwitch *begin, GSwitch *end);
// Forgets every registration, pending entry, recorded argument and flag and
// puts the compiled-in defaults back, as at load. With module_file_name,
// that name stands in for the module's file from then on.
void reset(const char *module_file_name = nullptr);
}  // namespace gen_switch_internal
