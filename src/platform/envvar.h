// Environment variables: setting and removing. Reading goes through the C
// library's getenv, which is standard; these two are not.
#pragma once

extern "C" {

// Sets name to a copy of value, replacing any old value. 0, or -1 with errno
// (EINVAL for a name that is empty or holds '=').
int plat_setenv(const char *name, const char *value);
// Removes name from the environment; a name that is not set is no error.
int plat_unsetenv(const char *name);
// The process's whole environment: its NULL-terminated "NAME=value" strings,
// valid until the environment is next changed.
char *const *plat_environment(void);

}  // extern "C"
