// Opening a file or location with the program the desktop associates with
// it, as the shell's "open" verb does on the platform the system was designed
// for.
//
// On the host operating system the desktop's opener is the program
// "xdg-open", found through PATH; it starts the associated program and ends
// with 0, or with another code when it found none or the target is missing.
#pragma once

extern "C" {

// The program that opens a target.
#define UT_SHELL_OPENER "xdg-open"
// How long the opener is given to hand the target over; one still running
// then has started a program in the foreground, which counts as opened.
#define UT_SHELL_OPEN_WAIT_MS 10000

// Opens target with its associated program; true when the opener started
// and did not report a failure. False for a NULL or empty target.
bool ut_shell_open(const char *target);

}  // extern "C"
