// The default web browser: its command, the command for one location, and
// starting it on a location.
//
// The platform the system was designed for names the browser in its
// registry (the class of ".html" and that class's open command). The host
// operating system has no such registry: the lookup is a provider that
// answers no command unless one is installed (tests install their own), so
// that the system's failure text is the answer here.
//
// Starting the browser splits its command into arguments first and then
// puts the location into one argument, so that blanks or quotes in a
// location never change the browser's arguments.
#pragma once

extern "C" {

// The failure text of the lookup.
#define UT_BROWSER_LOOKUP_ERROR "Error: Could not read Windows registry to find the default HTML browser."

// Answers the browser's command line (a new string, gen_free), in which a
// "%1" marks where the location goes, or NULL when there is none.
typedef char *(*ut_browser_lookup_fn)(void);

// Installs the lookup (NULL: the built-in one, which finds none); returns the
// one before.
ut_browser_lookup_fn ut_set_browser_lookup(ut_browser_lookup_fn lookup);

// The browser's command (a new string, gen_free), or NULL with
// UT_BROWSER_LOOKUP_ERROR in *error_text (when given). reserved is unused.
[[nodiscard]] char *ut_default_browser_command(void *reserved, const char **error_text);

// The browser's command line for location, as text: the command's first
// "%1" replaced by the location; without "%1", the command, a blank and a
// non-empty location; else the command alone. A new string, or NULL as
// ut_default_browser_command. For messages only: the location is not
// quoted, so the text need not split back into the same arguments.
[[nodiscard]] char *ut_browser_command_for(const char *location, const char **error_text, void *reserved);

// The browser's argument vector for location (see ut_command.h): the
// command split into words; the first "%1" within a word is replaced by the
// location, which stays inside that word; without "%1", a non-empty
// location is added as one more word; blanks before the program are
// skipped. A new vector and its count, or NULL as ut_default_browser_command
// (also for a command without words).
[[nodiscard]] char **ut_browser_argv_for(const char *location, int *count, const char **error_text);

// Starts the browser on location and leaves it running; true when it
// started.
bool ut_open_in_browser(const char *location, const char **error_text, void *reserved);

}  // extern "C"
