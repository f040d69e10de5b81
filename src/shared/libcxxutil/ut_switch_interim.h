// Interim switch reading for the utility library, until the switch registry
// of the runtime library is in place.
//
// A switch of the system is a named boolean with a compiled-in default that
// the environment variable QVR_GSW_<name> may override ("0" or "1" exactly;
// anything else, and an empty value, is ignored). The registry adds the
// switch file and command-line forms on top. Until it exists, the utility
// library declares each of its switches as a UTInterimSwitch and reads it
// with ut_interim_switch_is_on; replacing both with the registry's record
// and GSwitch_IsOn is the whole change. Like the registry, the value is
// taken on first use and kept.
#pragma once

#include <cstdint>

struct UTInterimSwitch {
  const char *name;
  bool compiled_default;
  int8_t value;  // -1 until first read, then 0 or 1
};

// Declares a switch with its compiled-in default.
#define UT_INTERIM_SWITCH(name, dflt) UTInterimSwitch gsw_##name = {#name, (dflt) != 0, -1}

extern "C" {

// The switch's value: read from the environment on first use, else kept.
bool ut_interim_switch_is_on(UTInterimSwitch *sw);

}  // extern "C"
