/*
 * Changes and exposes the process environment through the C library; setting a variable replaces
 * its value.
 */
#include "platform/envvar.h"

#include <unistd.h>

#include <cstdlib>

extern "C" {

int plat_setenv(const char *name, const char *value) { return ::setenv(name, value, 1); }
int plat_unsetenv(const char *name) { return ::unsetenv(name); }
char *const *plat_environment(void) { return environ; }

}  // extern "C"
