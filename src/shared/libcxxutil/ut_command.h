// Running child processes: the command-line splitter and the argument-vector
// helpers that the process runner builds its children's vectors with.
//
// Vectors are NULL-terminated arrays of strings, the array and every string
// allocated through the allocation hooks (gen_calloc_hook) and freed with
// ut_free_argv.
#pragma once

#include <cstdint>

extern "C" {

// Splits text into words: a word ends at a blank (space or tab) outside a
// quoted run; the blanks after it are skipped. A backslash and the character
// after it form a pair that never ends a word and never opens or closes a
// run; a double or single quote outside a run opens a run that the same
// quote closes. The quotes that open and close runs are dropped, everything
// else is kept (a pair as both characters; with resolve_escapes a pair is
// decoded as a C escape). A text that begins with a blank gives an empty
// first word; trailing blanks give no empty last word; an empty text gives
// no words. With dash_first_word the first word gets a '-' in front. A new
// vector and its count in *count (when given); NULL for a NULL text.
[[nodiscard]] char **ut_split_command_line(const char *text, int *count, bool dash_first_word, bool resolve_escapes);

// A new vector of copies of the first count strings of argv (a NULL entry
// before count ends the copy). A count below 0 counts up to the NULL.
[[nodiscard]] char **ut_copy_argv(char *const *argv, int count);

// Frees every string and the array; NULL does nothing.
void ut_free_argv(char **argv);

// For 0 <= index <= *count: *argv becomes a new array with a copy of text at
// index and the old entries before and after it, and *count grows by one;
// the old array is freed (its strings move). Any other index, or a NULL
// text, does nothing. Non-zero when the text was inserted.
int ut_argv_insert(char ***argv, int *count, int index, const char *text);

// The operating system's process id of a child's process handle (on this
// platform the handle is the id); 0 for no child (0 or below).
int32_t ut_get_process_id(int32_t child);

}  // extern "C"

class ByteBuffer;

// Runs one child process from an argument vector, optionally with pipes to
// its standard input, output and error. Output is gathered while the caller
// waits; lines are handed out with CR LF turned into LF. A child is named by
// its process id; -1 means none. Exit codes are 0-255, or 128 + the signal
// number for a child ended by a signal (137 after kill, which sends
// SIGKILL). All waits happen inside the calls, on the caller's thread.
class UTCommand {
 public:
  explicit UTCommand(const char *commandLine);
  UTCommand(char **argv, int argc);
  virtual ~UTCommand();
  UTCommand(const UTCommand &) = delete;
  UTCommand &operator=(const UTCommand &) = delete;

  bool setKillOnDestroy(bool on) { return _kill_on_destroy = on; }
  bool setWaitOnDestroy(bool on) { return _wait_on_destroy = on; }
  bool setPipeStdin(bool on) { return _pipe_stdin = on; }
  bool setCollectStdout(bool on);
  bool setCollectStderr(bool on);
  bool setMergeStderr(bool on);
  // The child's working directory (a copy; NULL: the parent's).
  void setWorkingDir(const char *dir);
  // Replace the argument vector: split from a line, or a copy of argc
  // entries.
  void setCommandLine(const char *text);
  void setArgv(char **argv, int argc);
  // A NULL text does nothing; without a vector an empty one is made first.
  void appendArg(const char *text);
  void insertArg(const char *text, int index);
  // Only for a text and 0 <= index < argc.
  void replaceArg(const char *text, int index);
  // Adds a variable to the child's environment; added variables come before
  // the inherited ones, so they win over an inherited one of the same name.
  void addEnv(const char *name, const char *value);
  char **getArgv(int *argc) const {
    if (argc) *argc = _argc;
    return _argv;
  }
  const char *getProgram() const { return _argv ? _argv[0] : nullptr; }

  // Starts the child; true when it runs.
  bool execute();
  // True when the child finished within ms (< 0: no limit); false at the
  // limit or when nothing runs.
  bool wait(int ms);
  // One pump of at most ms while a child runs (true); false otherwise.
  bool poll(int ms);
  // Ends a running child (it stays watched until it is seen to end).
  bool kill();
  bool isExecuting() const { return _is_executing; }
  int32_t getChildPid(bool asProcessId) const;
  // The exit code of a finished child (0 with a warning when unknown).
  int32_t getExitStatus();

  // The collected output: its first byte and, as *length, how many bytes
  // were gathered (lines already read included).
  const char *getStdoutData(int *length) const;

  // The next complete line (new string, gen_free) or null; ms as for wait,
  // 0 never blocks. The rest variants also hand out an unterminated last
  // piece.
  [[nodiscard]] char *readStdoutLine(int ms) { return readLine(ms, true); }
  [[nodiscard]] char *readStderrLine(int ms) { return readLine(ms, false); }
  [[nodiscard]] char *readStdoutRest(int ms) { return readRest(ms, true); }
  [[nodiscard]] char *readStderrRest(int ms) { return readRest(ms, false); }

  // Writes the bytes to the child's standard input without blocking,
  // reading the child's output between writes; true when all were written.
  bool writeStdin(const void *bytes, int n);
  bool writeStdinString(const char *text);
  // Closes the parent's end of the stdin pipe (the child sees end of input).
  void closeStdin();

 private:
  char *readLine(int ms, bool fromStdout);
  char *readRest(int ms, bool fromStdout);
  void pump(int ms);
  bool drain(int &fd, ByteBuffer *into);
  void finish();

  char **_argv = nullptr;
  int _argc = -1;
  char *_working_dir = nullptr;
  char **_env_names = nullptr;
  char **_env_values = nullptr;
  int _env_count = 0;
  bool _merge_stderr = false;
  bool _kill_on_destroy = true;
  bool _wait_on_destroy = false;
  bool _pipe_stdin = false;
  bool _collect_stdout = false;
  bool _collect_stderr = false;
  int32_t _child_pid = -1;
  bool _is_executing = false;
  bool _child_running = false;
  ByteBuffer *_stdout_data = nullptr;
  ByteBuffer *_stderr_data = nullptr;
  int _stdin_fd = -1;
  int _stdout_fd = -1;
  int _stderr_fd = -1;
  bool _exit_known = false;
  int32_t _exit_code = -1;
};
