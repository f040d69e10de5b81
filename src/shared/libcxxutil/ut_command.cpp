// The command-line splitter, the argument-vector helpers and the process
// runner.
#include "shared/libcxxutil/ut_command.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "platform/envvar.h"
#include "platform/io.h"
#include "platform/poll.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/spawn.h"
#include "shared/gen_encode.h"
#include "shared/genout.h"
#include "shared/gen_path.h"
#include "shared/gen_progdir.h"
#include "shared/gen_string.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/bytebuffer.h"
#include "shared/libcxxutil/gen_asprintf.h"
#include "shared/libcxxutil/stringlist.h"
#include "shared/libcxxutil/ut_spawn.h"
#include "shared/libcxxutil/ut_time.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Appends one word (text[begin, end)) to the vector held in *words.
void pushWord(char ***words, int *n, char *word) {
  char **grown = static_cast<char **>(gen_calloc_hook(static_cast<uint64_t>(*n) + 2, sizeof(char *)));
  if (*words) std::memcpy(grown, *words, static_cast<size_t>(*n) * sizeof(char *));
  gen_free(*words);
  grown[*n] = word;
  *words = grown;
  ++*n;
}

// Cuts the word that begins at *cursor, advancing it to the word's end; the
// word's text is built into a new string.
char *cutWord(const char **cursor, bool dash, bool resolve) {
  const char *p = *cursor;
  // A word is never longer than what is left of the text (plus the dash).
  char *out = static_cast<char *>(gen_calloc_hook(std::strlen(p) + 2, 1));
  size_t len = 0;
  if (dash) out[len++] = '-';
  char run = 0;
  while (*p && (run || !isBlank(*p))) {
    if (*p == '\\' && p[1]) {
      if (resolve) {
        const char *q = p;
        out[len++] = static_cast<char>(gen_parse_escape(&q));
        p = q;
      } else {
        out[len++] = p[0];
        out[len++] = p[1];
        p += 2;
      }
      continue;
    }
    if (run && *p == run) {
      run = 0;
      ++p;
      continue;
    }
    if (!run && (*p == '"' || *p == '\'')) {
      run = *p++;
      continue;
    }
    if (resolve) {
      const char *q = p;
      int c = gen_parse_escape(&q);
      out[len++] = static_cast<char>(c);
      p = q > p ? q : p + 1;
    } else {
      out[len++] = *p++;
    }
  }
  out[len] = '\0';
  *cursor = p;
  return out;
}

}  // namespace

extern "C" {

char **ut_split_command_line(const char *text, int *count, bool dash_first_word, bool resolve_escapes) {
  if (count) *count = 0;
  if (!text) return nullptr;
  char **words = nullptr;
  int n = 0;
  const char *p = text;
  while (*p) {
    pushWord(&words, &n, cutWord(&p, dash_first_word && n == 0, resolve_escapes));
    while (isBlank(*p)) ++p;
  }
  if (!words) words = static_cast<char **>(gen_calloc_hook(1, sizeof(char *)));
  if (count) *count = n;
  return words;
}

char **ut_copy_argv(char *const *argv, int count) {
  int n = 0;
  if (argv) {
    while ((count < 0 || n < count) && argv[n]) ++n;
  }
  char **copy = static_cast<char **>(gen_calloc_hook(static_cast<uint64_t>(n) + 1, sizeof(char *)));
  for (int i = 0; i < n; ++i) copy[i] = gen_strdup(argv[i]);
  return copy;
}

void ut_free_argv(char **argv) {
  if (!argv) return;
  for (char **p = argv; *p; ++p) gen_free(*p);
  gen_free(argv);
}

int ut_argv_insert(char ***argv, int *count, int index, const char *text) {
  if (!argv || !count || !text || index < 0 || index > *count) return 0;
  int n = *count;
  char **grown = static_cast<char **>(gen_calloc_hook(static_cast<uint64_t>(n) + 2, sizeof(char *)));
  for (int i = 0; i < index; ++i) grown[i] = (*argv)[i];
  grown[index] = gen_strdup(text);
  for (int i = index; i < n; ++i) grown[i + 1] = (*argv)[i];
  gen_free(*argv);
  *argv = grown;
  *count = n + 1;
  return 1;
}

int32_t ut_get_process_id(int32_t child) { return child > 0 ? child : 0; }

}  // extern "C"

// ---- Pipes and the start of a child with them --------------------------------

namespace {

// Taken, then incremented, by every pipe name.
int g_pipe_counter = 0;

void closeHandle(int64_t &h) {
  if (h >= 0) plat_close(static_cast<int>(h));
  h = UT_INVALID_HANDLE;
}

// The environment block of a child with added variables: each added
// "name=value", in order, then every inherited string, each ended by a NUL,
// then one more NUL. A new block (gen_free).
char *buildEnvironmentBlock(const StringList *names, const StringList *values) {
  char *const *inherited = plat_environment();
  size_t count = 1;
  int envc = 0;
  const StringListNode *v = values ? values->head : nullptr;
  for (const StringListNode *n = names->head; n; n = n->next, v = v ? v->next : nullptr) {
    const char *value = v && v->text.c_str() ? v->text.c_str() : "";
    count += std::strlen(n->text.c_str() ? n->text.c_str() : "") + 1 + std::strlen(value) + 1;
    ++envc;
  }
  for (int i = 0; inherited && inherited[i]; ++i) count += std::strlen(inherited[i]) + 1;
  char *block = static_cast<char *>(gen_calloc_hook(count, 1));
  char *p = block;
  v = values ? values->head : nullptr;
  for (const StringListNode *n = names->head; n; n = n->next, v = v ? v->next : nullptr) {
    const char *name = n->text.c_str() ? n->text.c_str() : "";
    const char *value = v && v->text.c_str() ? v->text.c_str() : "";
    size_t nl = std::strlen(name), vl = std::strlen(value);
    std::memcpy(p, name, nl);
    p[nl] = '=';
    std::memcpy(p + nl + 1, value, vl);
    p += nl + 1 + vl + 1;
  }
  for (int i = 0; inherited && inherited[i]; ++i) {
    size_t l = std::strlen(inherited[i]);
    std::memcpy(p, inherited[i], l);
    p += l + 1;
  }
  *p = '\0';
  GEN_ASSERT_AS(static_cast<size_t>(p - block) + 1 == count && envc == names->count,
                "((envc + oldlen) - envp + 1) == count", "ut_system", 704);
  return block;
}

}  // namespace

extern "C" {

char *ut_make_pipe_name(void) {
  int counter = g_pipe_counter++;
  return gen_asprintf("QVRproc_%d_%d_%d", static_cast<int>(plat_getpid()), counter,
                      static_cast<int>(static_cast<int32_t>(ut_tick_ms())));
}

int ut_create_pipe(int64_t *server_end, int64_t *client_end, char **name) {
  if (server_end) *server_end = UT_INVALID_HANDLE;
  if (client_end) *client_end = UT_INVALID_HANDLE;
  if (name) *name = nullptr;
  char *pipeName = ut_make_pipe_name();
  int fds[2] = {-1, -1};
  if (!server_end || !client_end || plat_spawn_pipe(fds) != 0) {
    gen_free(pipeName);
    return 0;
  }
  // The server end writes (outbound), the client end reads.
  *server_end = fds[1];
  *client_end = fds[0];
  if (name) *name = pipeName;
  else gen_free(pipeName);
  return 1;
}

int ut_spawn(char **argv, int argc, int32_t *child, UTHandle **stdin_end, UTHandle **stdout_end,
             UTHandle **stderr_end, bool option_a, bool merge_stderr, const char *working_dir, bool option_b,
             bool argv0_marker, const StringList *env_names, const StringList *env_values) {
  (void)option_a;
  (void)option_b;
  if (child) *child = 0;
  if (stdin_end) *stdin_end = nullptr;
  if (stdout_end) *stdout_end = nullptr;
  if (stderr_end) *stderr_end = nullptr;
  if (!argv || !argv[0] || argc == 0) return 0;
  const char *program = argv[0];
  if (argv0_marker) {
    if (!program[0]) return 0;
    ++program;
  }
  if (!*program) return 0;

  // [parent's end, child's end] of each stream.
  int64_t in[2] = {UT_INVALID_HANDLE, UT_INVALID_HANDLE};
  int64_t out[2] = {UT_INVALID_HANDLE, UT_INVALID_HANDLE};
  int64_t err[2] = {UT_INVALID_HANDLE, UT_INVALID_HANDLE};
  bool ok = true;
  if (stdin_end) ok = ut_create_pipe(&in[0], &in[1], nullptr) != 0;  // the child reads
  if (ok && stdout_end) ok = ut_create_pipe(&out[1], &out[0], nullptr) != 0;
  if (ok && stderr_end && !merge_stderr) ok = ut_create_pipe(&err[1], &err[0], nullptr) != 0;
  int started = 0;
  if (ok) {
    int64_t childErr = err[1];
    // Merged, standard error shares the stdout pipe; without one there is
    // nowhere for it to go, and the child gets the null device rather than a
    // closed descriptor that its next open would take over.
    if (merge_stderr) childErr = stdout_end ? out[1] : UT_NULL_DEVICE_HANDLE;
    char *block = nullptr;
    if (env_names && env_names->count > 0) block = buildEnvironmentBlock(env_names, env_values);
    started = ut_spawnv(program, argv, working_dir, child, in[1], out[1], childErr, UT_DETACHED_PROCESS, block);
    gen_free(block);
  }
  closeHandle(in[1]);
  closeHandle(out[1]);
  closeHandle(err[1]);
  if (!started) {
    closeHandle(in[0]);
    closeHandle(out[0]);
    closeHandle(err[0]);
    return 0;
  }
  if (stdin_end) *stdin_end = new UTHandle(in[0], false);
  if (stdout_end) *stdout_end = new UTHandle(out[0], false);
  if (stderr_end && !merge_stderr) *stderr_end = new UTHandle(err[0], false);
  return 1;
}

int ut_spawn_command_line(const char *text, int32_t *child, UTHandle **stdin_end, UTHandle **stdout_end,
                          UTHandle **stderr_end, bool option_a, bool merge_stderr, const char *working_dir,
                          bool option_b) {
  int argc = 0;
  char **argv = ut_split_command_line(text, &argc, false, false);
  if (!argv) {
    if (child) *child = 0;
    if (stdin_end) *stdin_end = nullptr;
    if (stdout_end) *stdout_end = nullptr;
    if (stderr_end) *stderr_end = nullptr;
    return 0;
  }
  int r = ut_spawn(argv, argc, child, stdin_end, stdout_end, stderr_end, option_a, merge_stderr, working_dir,
                   option_b, false, nullptr, nullptr);
  ut_free_argv(argv);
  return r;
}

}  // extern "C"

// ---- UTCommand ---------------------------------------------------------------

namespace {

// The wait-set bits: what a pump cycle watches.
constexpr uint32_t kWatchStdin = 1;   // room in the stdin pipe, only while writing
constexpr uint32_t kWatchStdout = 2;  // the stdout pipe, until its end
constexpr uint32_t kWatchStderr = 4;  // the stderr pipe, until its end
constexpr uint32_t kWatchChild = 8;   // the child process, until it has exited

// A child's end cannot be waited for together with its pipes, so while both
// are watched a cycle looks at the child between pipe waits of at most this
// long.
constexpr int kChildSliceMs = 10;

// One read takes up to this many bytes.
constexpr int kReadSize = 8192;
// Reads taken from a stream after the child has finished: 128 KiB, twice
// the pipe's default capacity.
constexpr int kFinalReads = 16;

}  // namespace

UTCommand::UTCommand(const char *commandLine) {
  if (commandLine) _argv = ut_split_command_line(commandLine, &_argc, false, false);
}

UTCommand::UTCommand(char **argv, int argc) {
  GEN_ASSERT_AS(argv != nullptr, "argv != NULL", "ut_system", 2294);
  if (!argv) return;
  _argv = ut_copy_argv(argv, argc);
  _argc = 0;
  while (_argv[_argc]) ++_argc;
}

UTCommand::~UTCommand() {
  if (_kill_on_destroy && _is_executing && (_wait_set & kWatchChild) && _child_pid > 0) {
    // The killed child is reaped, never left a zombie. Its pipes are let go
    // first, so that a grandchild holding them cannot keep this waiting.
    ut_terminate_process(_child_pid);
    stopWatchingPipes();
    wait(-1);
  }
  if (_wait_on_destroy) wait(-1);
  ut_free_argv(_argv);
  gen_free(_working_dir);
  delete _stdout_data;
  delete _stderr_data;
  delete _stdin_handle;
  delete _stdout_handle;
  GEN_ASSERT_AS(_stderr_handle == nullptr || _stderr_handle != _stdout_handle, "_stderr_handle != _stdout_handle",
                "ut_system", 2352);
  if (_stderr_handle != _stdout_handle) delete _stderr_handle;
  delete _env_names;
  delete _env_values;
}

void UTCommand::setWorkingDir(const char *dir) {
  gen_free(_working_dir);
  _working_dir = dir ? gen_strdup(dir) : nullptr;
}

void UTCommand::setCommandLine(const char *text) {
  ut_free_argv(_argv);
  _argc = -1;
  _argv = ut_split_command_line(text, &_argc, false, false);
  if (!_argv) _argc = -1;
}

void UTCommand::setArgv(char **argv, int argc) {
  ut_free_argv(_argv);
  _argv = ut_copy_argv(argv, argc < 0 ? 0 : argc);
  _argc = 0;
  while (_argv[_argc]) ++_argc;
}

void UTCommand::appendArg(const char *text) {
  if (!text) return;
  if (!_argv) setArgv(nullptr, 0);
  ut_argv_insert(&_argv, &_argc, _argc, text);
}

void UTCommand::insertArg(const char *text, int index) {
  if (!text) return;
  if (!_argv) setArgv(nullptr, 0);
  ut_argv_insert(&_argv, &_argc, index, text);
}

void UTCommand::replaceArg(const char *text, int index) {
  if (!text || !_argv || index < 0 || index >= _argc) return;
  gen_free(_argv[index]);
  _argv[index] = gen_strdup(text);
}

void UTCommand::addEnv(const char *name, const char *value) {
  if (!name) return;
  if (!_env_names) {
    _env_names = new StringList();
    _env_values = new StringList();
  }
  _env_names->append(name);
  _env_values->append(value ? value : "");
}

bool UTCommand::setCollectStdout(bool on) {
  _collect_stdout = on;
  if (on && !_stdout_data) _stdout_data = new ByteBuffer();
  if (!on) {
    delete _stdout_data;
    _stdout_data = nullptr;
  }
  return on;
}

bool UTCommand::setCollectStderr(bool on) {
  _collect_stderr = on;
  if (on) {
    _merge_stderr = false;
    if (!_stderr_data) _stderr_data = new ByteBuffer();
  } else {
    delete _stderr_data;
    _stderr_data = nullptr;
  }
  return on;
}

bool UTCommand::setMergeStderr(bool on) {
  _merge_stderr = on;
  if (on) setCollectStderr(false);
  return on;
}

bool UTCommand::execute() {
  // One child at a time: a command whose child still runs is not started
  // again. After a finished run the ends of that run are let go; the
  // collected output stays and the new run's output follows it.
  if (!_argv || _argc < 1 || _is_executing) return false;
  delete _stdin_handle;
  delete _stdout_handle;
  if (_stderr_handle != _stdout_handle) delete _stderr_handle;
  _stdin_handle = _stdout_handle = _stderr_handle = nullptr;

  char **copy = ut_copy_argv(_argv, _argc);
  if (_add_program_dir_to_library_path) {
    const char *name = _argv[0];
    if (_argv0_marker && *name) ++name;
    char *dir = nullptr;
    if (gen_is_absolute(name)) {
      dir = gen_dirname(name);
    } else {
      char *found = gen_find_program(name, 0, 1);
      if (found) dir = gen_dirname(found);
      gen_free(found);
    }
    if (dir) {
      const char *old = gen_getenv_or_null("LD_LIBRARY_PATH");
      char *value = old && *old ? gen_asprintf("%s:%s", old, dir) : gen_strdup(dir);
      addEnv("LD_LIBRARY_PATH", value);
      gen_free(value);
      gen_free(dir);
    }
  }
  int oldQuoting = ut_set_ampersand_quoting(_no_ampersand_quoting ? 0 : 1);
  int32_t child = 0;
  bool started = ut_spawn(copy, _argc, &child, _pipe_stdin ? &_stdin_handle : nullptr,
                          _collect_stdout ? &_stdout_handle : nullptr, _collect_stderr ? &_stderr_handle : nullptr,
                          _spawn_option_2, _merge_stderr, _working_dir, _spawn_option_1, _argv0_marker, _env_names,
                          _env_values) != 0;
  ut_set_ampersand_quoting(oldQuoting);
  ut_free_argv(copy);
  _exit_known = false;
  _exit_code = -1;
  _raw_exit_status = -1;
  _stdout_read_pending = _stderr_read_pending = false;
  if (!started) {
    _child_pid = -1;
    _wait_set = 0;
    return false;
  }
  _child_pid = child;
  _is_executing = true;
  _wait_set = kWatchChild;
  // The parent's ends never block: output is read as it comes and input is
  // written as the pipe takes it, with the output read in between.
  for (UTHandle *h : {_stdin_handle, _stdout_handle, _stderr_handle})
    if (h) plat_socket_set_nonblocking(h->descriptor(), 1);
  if (_stdout_handle) _wait_set |= kWatchStdout;
  if (_stderr_handle) _wait_set |= kWatchStderr;
  return true;
}

// One read of the stream's pipe. True when bytes came (they are appended to
// the collection); false when the pipe holds nothing now (the stream is then
// waited for) or the stream has ended (it leaves the wait set).
bool UTCommand::readOnce(uint32_t bit) {
  bool out = bit == kWatchStdout;
  UTHandle *h = out ? _stdout_handle : _stderr_handle;
  ByteBuffer *into = out ? _stdout_data : _stderr_data;
  bool &pending = out ? _stdout_read_pending : _stderr_read_pending;
  char buf[kReadSize + 1];
  int n = 0;
  if (h && h->read(&n, buf, sizeof buf)) {
    if (n > 0) {
      pending = false;
      if (into) into->appendCrlfToLf(buf, n);
      return true;
    }
    pending = true;
    return false;
  }
  pending = false;
  if (h) h->markClosed();
  _wait_set &= ~bit;
  return false;
}

void UTCommand::childEnded(bool known, int code) {
  _exit_known = known;
  _exit_code = known ? code : -1;
  _raw_exit_status = _exit_code;
  _wait_set &= ~kWatchChild;
}

// One pump cycle: read what the pipes hold; when nothing came, wait at most
// ms (< 0: no limit) until one of the watched things has something to
// report, and handle that one.
void UTCommand::pump(int ms) {
  if (_wait_set != 0) {
    ++_cycles;
    // A read that brings bytes ends the cycle at once, so a child that
    // writes fast is drained read by read.
    for (uint32_t bit : {kWatchStdout, kWatchStderr}) {
      bool pending = bit == kWatchStdout ? _stdout_read_pending : _stderr_read_pending;
      if ((_wait_set & bit) && !pending && readOnce(bit)) return;
    }
    plat_pollfd fds[3];
    uint32_t what[3];
    uint32_t n = 0;
    if ((_wait_set & kWatchStdout) && _stdout_handle) {
      fds[n] = {_stdout_handle->descriptor(), PLAT_POLLIN, 0};
      what[n++] = kWatchStdout;
    }
    if ((_wait_set & kWatchStderr) && _stderr_handle) {
      fds[n] = {_stderr_handle->descriptor(), PLAT_POLLIN, 0};
      what[n++] = kWatchStderr;
    }
    // Both streams waited for: they take turns at being looked at first.
    if (n == 2 && (_cycles & 1)) {
      std::swap(fds[0], fds[1]);
      std::swap(what[0], what[1]);
    }
    if ((_wait_set & kWatchStdin) && _stdin_handle) {
      fds[n] = {_stdin_handle->descriptor(), PLAT_POLLOUT, 0};
      what[n++] = kWatchStdin;
    }
    const int64_t start = ut_tick_ms();
    for (;;) {
      int left = -1;
      if (ms >= 0) {
        int64_t l = ms - (ut_tick_ms() - start);
        left = l > 0 ? static_cast<int>(l) : 0;
      }
      bool watchChild = (_wait_set & kWatchChild) != 0;
      if (n == 0) {
        if (!watchChild) break;
        int code = -1;
        int32_t r = ut_wait_any(&code, 0, left, &_child_pid, 1);
        if (r != 0) childEnded(r == _child_pid, code);
        break;
      }
      int slice = left;
      if (watchChild && (slice < 0 || slice > kChildSliceMs)) slice = kChildSliceMs;
      int r = plat_poll(fds, n, slice);
      if (r < 0 && errno != EINTR) {
        // A failed wait ends all watching: the child counts as finished.
        _wait_set = 0;
        break;
      }
      if (r > 0) {
        for (uint32_t i = 0; i < n; ++i) {
          if (!fds[i].revents) continue;
          if (what[i] != kWatchStdin) readOnce(what[i]);
          break;
        }
        break;
      }
      if (watchChild) {
        int code = -1;
        int32_t w = ut_wait_any(&code, 0, 0, &_child_pid, 1);
        if (w != 0) {
          childEnded(w == _child_pid, code);
          break;
        }
      }
      if (left == 0) break;
    }
  }
  if (_wait_set == 0) finish();
}

// The child has exited and every collected stream has ended.
void UTCommand::finish() {
  _is_executing = false;
  _child_pid = -1;
}

// Takes what the pipes still hold, without waiting.
void UTCommand::finishReads() {
  for (uint32_t bit : {kWatchStdout, kWatchStderr}) {
    UTHandle *h = bit == kWatchStdout ? _stdout_handle : _stderr_handle;
    bool &pending = bit == kWatchStdout ? _stdout_read_pending : _stderr_read_pending;
    if (!pending) continue;
    pending = false;
    if (!h || !h->isOpen()) continue;
    // What the pipe holds now, up to its capacity: a writer that goes on
    // (a grandchild holding the pipe) cannot keep this reading.
    for (int i = 0; i < kFinalReads && readOnce(bit); ++i) {
    }
    pending = false;
  }
}

bool UTCommand::poll(int ms) {
  if (!_is_executing) {
    finishReads();
    return false;
  }
  pump(ms);
  return true;
}

bool UTCommand::wait(int ms) {
  if (!_is_executing || _child_pid == -1) return false;
  if (ms < 0) {
    while (poll(1000)) {
    }
    return true;
  }
  const int64_t start = ut_tick_ms();
  int step = ms < 1000 ? ms : 1000;
  for (;;) {
    if (!poll(step)) break;
    int64_t elapsed = ut_tick_ms() - start;
    if (elapsed >= ms) break;
    int64_t left = ms - elapsed;
    step = static_cast<int>(left > 1000 ? 1000 : left);
  }
  poll(0);
  if (_is_executing) return false;
  finishReads();
  return true;
}

bool UTCommand::kill() {
  if (!_is_executing || !(_wait_set & kWatchChild) || _child_pid <= 0) return false;
  return ut_terminate_process(_child_pid) != 0;
}

void UTCommand::stopWatchingPipes() { _wait_set &= ~(kWatchStdin | kWatchStdout | kWatchStderr); }

const char *UTCommand::getStdoutData(int *length) const {
  GEN_ASSERT_AS(_collect_stdout, "_collect_stdout", "ut_system", 3076);
  if (length) *length = _stdout_data ? _stdout_data->writeOffset() : 0;
  return _stdout_data ? _stdout_data->start : nullptr;
}

const char *UTCommand::getStderrData(int *length) const {
  GEN_ASSERT_AS(_collect_stderr, "_collect_stderr", "ut_system", 3090);
  if (length) *length = _stderr_data ? _stderr_data->writeOffset() : 0;
  return _stderr_data ? _stderr_data->start : nullptr;
}

namespace {

char *copyBytes(const ByteBuffer *b, int *length) {
  if (length) *length = 0;
  if (!b || !b->start) return nullptr;
  int n = b->writeOffset();
  char *copy = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(n) + 1, 1));
  if (n > 0) std::memcpy(copy, b->start, static_cast<size_t>(n));
  if (length) *length = n;
  return copy;
}

}  // namespace

char *UTCommand::copyStdout(int *length) const { return copyBytes(_stdout_data, length); }
char *UTCommand::copyStderr(int *length) const { return copyBytes(_stderr_data, length); }

void UTCommand::compactOutput() {
  if (_stdout_data) _stdout_data->compact();
  if (_stderr_data) _stderr_data->compact();
}

int32_t UTCommand::getChildPid(bool asProcessId) const {
  if (asProcessId && _child_pid != 0 && _child_pid != -1) return ut_get_process_id(_child_pid);
  return _child_pid;
}

int32_t UTCommand::getExitStatus() {
  GEN_ASSERT_AS(!_is_executing, "!_is_executing", "ut_system", 3016);
  GEN_ASSERT_AS(_child_pid == -1, "_child_pid == -1", "ut_system", 3017);
  if (_exit_known) return _exit_code;
  gen_warning("Unable to get exit status of program");
  return 0;
}

int32_t UTCommand::getRawExitStatus() {
  GEN_ASSERT_AS(!_is_executing, "!_is_executing", "ut_system", 3051);
  GEN_ASSERT_AS(_child_pid == -1, "_child_pid == -1", "ut_system", 3052);
  if (_exit_known) return _raw_exit_status;
  gen_warning("Unable to get exit status of program");
  return 0;
}

char *UTCommand::readLine(int ms, bool fromStdout) {
  ByteBuffer *buf = fromStdout ? _stdout_data : _stderr_data;
  if (!buf) return nullptr;
  char *line = buf->readLine(false);
  if (line) return line;
  if (ms < 0) ms = -1;
  const int64_t deadline = ms > 0 ? ut_tick_ms() + ms : 0;
  while (!line) {
    if (!poll(ms)) break;
    if (ms > 0) {
      int64_t left = deadline - ut_tick_ms();
      ms = left > 0 ? static_cast<int>(left) : 0;
    }
    if (ms == 0) break;
    line = buf->readLine(false);
  }
  return line ? line : buf->readLine(false);
}

char *UTCommand::readRest(int ms, bool fromStdout) {
  ByteBuffer *buf = fromStdout ? _stdout_data : _stderr_data;
  if (!buf) return nullptr;
  char *line = buf->readLine(false);
  if (line) return line;
  poll(ms);
  poll(0);
  return buf->readLine(true);
}

bool UTCommand::writeStdin(const void *bytes, int n) {
  if (!_stdin_handle || n < 0 || (n > 0 && !bytes)) return false;
  // Children here read LF line ends: the bytes go as they are.
  const char *p = static_cast<const char *>(bytes);
  _wait_set |= kWatchStdin;
  while (n > 0) {
    int w = 0;
    if (!_stdin_handle->write(&w, p, n)) break;
    p += w;
    n -= w;
    // The pipe took less than offered: wait for room while reading what
    // the child wrote, so that a child blocked on its own output goes on.
    if (n > 0 && !poll(1000)) break;
  }
  _wait_set &= ~kWatchStdin;
  return n == 0;
}

bool UTCommand::writeStdinString(const char *text) {
  return text && writeStdin(text, static_cast<int>(std::strlen(text)));
}

void UTCommand::closeStdin() {
  delete _stdin_handle;
  _stdin_handle = nullptr;
}
