// Running child processes: the command-line splitter and the argument-vector
// helpers that the process runner builds its children's vectors with.
//
// Vectors are NULL-terminated arrays of strings, the array and every string
// allocated through the allocation hooks (gen_calloc_hook) and freed with
// ut_free_argv.
#pragma once

#include <cstdint>

#include "shared/libcxxutil/ut_handle.h"

class StringList;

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

// A new name for the next pipe of this process: "QVRproc_<process id>_
// <counter>_<tick count>", the process-wide counter taken and then
// incremented, so that consecutive pipes carry consecutive counter values.
[[nodiscard]] char *ut_make_pipe_name(void);

// A pipe named with ut_make_pipe_name: bytes written at the server end are
// read at the client end. Both ends are close-on-exec. Non-zero on success;
// on failure both ends are -1 (UT_INVALID_HANDLE). When name is given it
// receives the pipe's name (new string, gen_free), NULL on failure.
int ut_create_pipe(int64_t *server_end, int64_t *client_end, char **name);

// Starts argv[0] (without its first character when argv0_marker is set)
// with the argument vector, detached from the caller's session. For each
// end out-pointer given, a pipe is made to that standard stream of the
// child and the parent's end comes back as a new UTHandle (not borrowed,
// blocking); an end not asked for is the caller's own stream. With
// merge_stderr no stderr pipe is made and *stderr_end is set to NULL: the
// child's standard error is its stdout pipe, or the null device when no
// stdout pipe was asked for. With environment names (and values, pairwise
// by position) the child's environment is those variables, in order, then
// the whole inherited environment. The two option flags have no effect.
// On failure every pipe made is closed, the end out-pointers are NULL, and
// *child is 0. Non-zero when the child runs; *child receives it.
int ut_spawn(char **argv, int argc, int32_t *child, UTHandle **stdin_end, UTHandle **stdout_end,
             UTHandle **stderr_end, bool option_a, bool merge_stderr, const char *working_dir, bool option_b,
             bool argv0_marker, const StringList *env_names, const StringList *env_values);

// ut_spawn of the words of text (ut_split_command_line without dash or
// escapes), without marker and environment additions; 0 when the text gives
// no words.
int ut_spawn_command_line(const char *text, int32_t *child, UTHandle **stdin_end, UTHandle **stdout_end,
                          UTHandle **stderr_end, bool option_a, bool merge_stderr, const char *working_dir,
                          bool option_b);

}  // extern "C"

class ByteBuffer;

// Runs one child process from an argument vector, optionally with pipes to
// its standard input, output and error. Output is gathered while the caller
// waits; lines are handed out with CR LF turned into LF, and input is
// written as given (children here read LF line ends). A child is named by
// its process id; -1 means none. It counts as finished once it has exited
// and every collected stream has ended; only then is it reaped and its exit
// code known. Exit codes are 0-255, or 128 + the signal number for a child
// ended by a signal (137 after kill, which sends SIGKILL). All waits happen
// inside the calls, on the caller's thread.
class UTCommand {
 public:
  explicit UTCommand(const char *commandLine);
  UTCommand(char **argv, int argc);
  virtual ~UTCommand();
  UTCommand(const UTCommand &) = delete;
  UTCommand &operator=(const UTCommand &) = delete;

  // Off: the destructor leaves a running child running (and unreaped).
  bool setKillOnDestroy(bool on) { return _kill_on_destroy = on; }
  bool setWaitOnDestroy(bool on) { return _wait_on_destroy = on; }
  // argv[0] carries one leading character that is not part of the program.
  bool setArgv0Marker(bool on) { return _argv0_marker = on; }
  bool setPipeStdin(bool on) { return _pipe_stdin = on; }
  bool setCollectStdout(bool on);
  // On also ends merging.
  bool setCollectStderr(bool on);
  // On also ends the collection of standard error: it goes to the stdout
  // pipe (to the null device without one).
  bool setMergeStderr(bool on);
  bool setWantExitStatus(bool on) { return _want_exit_status = on; }
  bool setSpawnOption1(bool on) { return _spawn_option_1 = on; }
  bool setSpawnOption2(bool on) { return _spawn_option_2 = on; }
  // The start adds the program's directory to the child's LD_LIBRARY_PATH.
  UTCommand &setAddProgramDirToLibraryPath() {
    _add_program_dir_to_library_path = true;
    return *this;
  }
  // Arguments holding '&' are not quoted in the start's command line.
  void setNoAmpersandQuoting() { _no_ampersand_quoting = true; }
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
  // One pump cycle of at most ms (< 0: no limit) while a child runs (true);
  // false otherwise.
  bool poll(int ms);
  // Ends a running child (it stays watched until it is seen to end); false
  // when nothing runs or the child has been seen to exit already (its pid may
  // then name another process).
  bool kill();
  // Later cycles watch the child process only; collected output stops.
  void stopWatchingPipes();
  bool isExecuting() const { return _is_executing; }
  int32_t getChildPid(bool asProcessId) const;
  // The exit code of a finished child (0 with a warning when unknown).
  int32_t getExitStatus();
  // The same value, kept apart for callers that ask for it by this name.
  int32_t getRawExitStatus();
  // Always 0.
  int32_t getStatusWord() const { return _status_word; }

  // The collected output: its first byte and, as *length, how many bytes
  // were gathered (lines already read included until compactOutput).
  const char *getStdoutData(int *length) const;
  const char *getStderrData(int *length) const;
  // New NUL-terminated copies of those bytes (gen_free), NULL without
  // storage; length may be NULL.
  [[nodiscard]] char *copyStdout(int *length) const;
  [[nodiscard]] char *copyStderr(int *length) const;
  // Drops the bytes line reads have consumed from both collections.
  void compactOutput();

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

  // The parent's pipe ends (NULL where there is none).
  UTHandle *stdinHandle() const { return _stdin_handle; }
  UTHandle *stdoutHandle() const { return _stdout_handle; }
  UTHandle *stderrHandle() const { return _stderr_handle; }

 private:
  char *readLine(int ms, bool fromStdout);
  char *readRest(int ms, bool fromStdout);
  void pump(int ms);
  bool readOnce(uint32_t bit);
  void childEnded(bool known, int code);
  void finishReads();
  void finish();

  char **_argv = nullptr;
  int _argc = -1;
  bool _spawn_option_1 = false;
  bool _spawn_option_2 = false;
  bool _merge_stderr = false;
  char *_working_dir = nullptr;
  bool _kill_on_destroy = true;
  bool _wait_on_destroy = false;
  bool _argv0_marker = false;
  bool _pipe_stdin = false;
  bool _collect_stdout = false;
  bool _collect_stderr = false;
  bool _add_program_dir_to_library_path = false;
  bool _want_exit_status = false;
  int32_t _child_pid = -1;
  bool _is_executing = false;
  ByteBuffer *_stdout_data = nullptr;
  ByteBuffer *_stderr_data = nullptr;
  UTHandle *_stdin_handle = nullptr;
  UTHandle *_stdout_handle = nullptr;
  UTHandle *_stderr_handle = nullptr;
  StringList *_env_names = nullptr;
  StringList *_env_values = nullptr;
  // What a pump cycle watches: kWatch* bits.
  uint32_t _wait_set = 0;
  bool _exit_known = false;
  int32_t _exit_code = -1;
  int32_t _status_word = 0;
  int32_t _raw_exit_status = -1;
  int32_t _cycles = 0;
  // Poll has reported the stream readable no more since its last read gave
  // nothing: the cycle waits for it instead of reading.
  bool _stdout_read_pending = false;
  bool _stderr_read_pending = false;
  bool _no_ampersand_quoting = false;
};
