// Command lines for the command interpreter of the platform the system was
// designed for: the length limit of a command line, the interpreter's
// "/c" command, and a command file run through it.
//
// The texts keep that platform's form (a backslash path, the interpreter
// named by COMSPEC): they are what the system hands to that interpreter.
#pragma once

extern "C" {

// Command lines of this many characters or more are too long for the
// platform the system was designed for.
#define UT_COMMAND_LINE_LIMIT 32000

// False for NULL; true when text has UT_COMMAND_LINE_LIMIT characters or
// more.
bool ut_command_line_too_long(const char *text);

// The interpreter, " /c " and the command, in which every '/' before the
// first white-space character has become '\' and which, when it holds no
// double quote, is single-quoted (gen_single_quote). The interpreter is
// COMSPEC, else SYSTEMROOT or else WINDIR followed by "\system32\cmd.exe",
// else "C:\windows\system32\cmd.exe". A new string (gen_free); NULL for NULL.
[[nodiscard]] char *ut_comspec_command(const char *command);

// Writes text, unchanged, into a new temporary file with the suffix "cmd",
// makes it executable and returns its name (a new string, gen_free);
// *command (when given) receives ut_comspec_command of the name, or NULL
// when no file was made. NULL when no name is free or the file cannot be
// written.
[[nodiscard]] char *ut_make_batch_file(const char *text, char **command);

}  // extern "C"
