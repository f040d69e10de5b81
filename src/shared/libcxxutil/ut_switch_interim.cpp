// Interim switch reading: compiled-in default, then QVR_GSW_<name>.
#include "shared/libcxxutil/ut_switch_interim.h"

#include <cstdio>
#include <cstring>

#include "shared/indgen.h"

extern "C" {

// Resolves a switch on its first read and caches the answer in the caller's record, so later
// environment changes go unseen; a variable name too long for the buffer leaves the compiled-in
// default standing.
bool ut_interim_switch_is_on(UTInterimSwitch *sw) {
  if (sw->value < 0) {
    sw->value = sw->compiled_default ? 1 : 0;
    char variable[256];
    int n = snprintf(variable, sizeof variable, "QVR_GSW_%s", sw->name);
    if (n > 0 && static_cast<size_t>(n) < sizeof variable) {
      const char *text = gen_getenv(variable, nullptr);
      if (text && std::strcmp(text, "0") == 0) sw->value = 0;
      if (text && std::strcmp(text, "1") == 0) sw->value = 1;
    }
  }
  return sw->value != 0;
}

}  // extern "C"
