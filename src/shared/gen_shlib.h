// Shared-library loading: open a library, look its symbols up, close it, and
// turn the last loader failure into text.
//
// Opening a library also hands it this module's switch settings: a library
// built on the same runtime exports GSwitch_SORegistrationCallback and
// receives this module's file name and recorded switch arguments through it
// (GSwitch_RegisterSharedLibrary), so that it starts with the same switches.
// Every open and every lookup runs in a trace scope on qvr_log_stack_channel.
//
// Each open, close and lookup saves an error code: 0 after a success, the
// platform's error value after a failure (ENOENT when the library, or one it
// depends on, or the symbol is not found), together with a copy of the
// loader's own text for it. qvr_shared_library_error turns the saved error
// into text in a buffer of QVR_SHLIB_ERROR_SIZE bytes and clears it, so that
// a second call without a new failure gives the text of code 0 ("Success").
// Process-wide state, unguarded: callers from one thread only.
#pragma once

extern "C" {

// Size of the error text buffer, its NUL included.
#define QVR_SHLIB_ERROR_SIZE 100

// Loads the library by name (the loader's search rules apply to a name
// without a separator); the second argument is ignored. The handle, or NULL.
[[nodiscard]] void *qvr_open_shared_library(const char *name, int ignored);
// Releases a handle of qvr_open_shared_library; true when it was released.
bool qvr_close_shared_library(void *handle);
// The address of symbol name in the library, or NULL.
void *qvr_get_shared_library_func_ptr(void *handle, const char *name);
// The same, and an error message "Could not resolve \"<name>\"" when the
// library has no such symbol.
void *qvr_resolve_shared_library_func(void *handle, const char *name);
// The text of the saved error, in the one process-wide buffer that the next
// call overwrites: the loader's own words when it gave any, else the host
// operating system's message for the code, else "Unknown dynamic library error: <code>". The
// saved error is cleared.
const char *qvr_shared_library_error(void);

}  // extern "C"
