// Starting the system's development environment, or another debugger, on a
// process: the program is given the process id as its last argument and
// attaches to that process.
#pragma once

#include <cstdint>

extern "C" {

// The options the development environment is started with by default.
#define UT_IDE_DEFAULT_OPTIONS "-sr_private -nosplash -P"
// Where the development environment lies, from the IDE install directory.
#define UT_IDE_PROGRAM "../win64-ide/quiln"

// Starts program (NULL: the development environment, UT_IDE_PROGRAM from
// the IDE install directory, which must be executable) with the arguments
// (NULL: UT_IDE_DEFAULT_OPTIONS) split into words and the process id as
// the last argument; the program's path is one argument whatever it holds.
// The started program keeps running. For the own process the call then
// waits a second and spins for a while longer, running, so that the
// debugger can attach before the caller goes on. True when the program
// started.
bool ut_launch_ide(int32_t process_id, const char *program, const char *arguments);

// ut_launch_ide for the own process.
bool ut_attach_debugger_to_self(const char *program, const char *arguments);

// The empty function the busy wait calls; every call is really made.
void ut_spin_nop(void);

}  // extern "C"
