// The command-line splitter, the argument-vector helpers and the process
// runner.
#include "shared/libcxxutil/ut_command.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "platform/envvar.h"
#include "platform/io.h"
#include "platform/poll.h"
#include "platform/socket.h"
#include "platform/spawn.h"
#include "shared/gen_encode.h"
#include "shared/genout.h"
#include "shared/gen_string.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/bytebuffer.h"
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

// ---- UTCommand ---------------------------------------------------------------

namespace {

// The longest single pause of a pump while the child itself is watched: the
// child's end is seen by asking for it between pipe waits.
constexpr int kChildPollSliceMs = 10;

void closeFd(int &fd) {
  if (fd >= 0) plat_close(fd);
  fd = -1;
}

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
  if (_kill_on_destroy && _is_executing && _child_running && _child_pid > 0) {
    // The killed child is reaped, never left a zombie; its pipes are let go
    // first, so that a grandchild holding them cannot keep this waiting.
    ut_terminate_process(_child_pid);
    closeFd(_stdout_fd);
    closeFd(_stderr_fd);
    wait(-1);
  }
  if (_wait_on_destroy) wait(-1);
  ut_free_argv(_argv);
  gen_free(_working_dir);
  ut_free_argv(_env_names);
  ut_free_argv(_env_values);
  delete _stdout_data;
  delete _stderr_data;
  closeFd(_stdin_fd);
  closeFd(_stdout_fd);
  closeFd(_stderr_fd);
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
    _env_names = ut_copy_argv(nullptr, 0);
    _env_values = ut_copy_argv(nullptr, 0);
  }
  int n = _env_count;
  ut_argv_insert(&_env_names, &n, _env_count, name);
  n = _env_count;
  ut_argv_insert(&_env_values, &n, _env_count, value ? value : "");
  _env_count = n;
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
  if (!_argv || _argc < 1 || _is_executing) return false;
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  bool ok = true;
  if (_pipe_stdin && plat_spawn_pipe(in) != 0) ok = false;
  if (ok && _collect_stdout && plat_spawn_pipe(out) != 0) ok = false;
  if (ok && _collect_stderr && plat_spawn_pipe(err) != 0) ok = false;
  int32_t pid = -1;
  // With added variables the child's environment is those, in order, then
  // the whole inherited environment.
  char **envp = nullptr;
  if (ok && _env_count > 0) {
    char *const *inherited = plat_environment();
    int inheritedCount = 0;
    while (inherited && inherited[inheritedCount]) ++inheritedCount;
    envp = static_cast<char **>(gen_calloc_hook(static_cast<uint64_t>(_env_count + inheritedCount) + 1, sizeof(char *)));
    for (int i = 0; i < _env_count; ++i) {
      size_t nl = std::strlen(_env_names[i]), vl = std::strlen(_env_values[i]);
      char *entry = static_cast<char *>(gen_calloc_hook(nl + vl + 2, 1));
      std::memcpy(entry, _env_names[i], nl);
      entry[nl] = '=';
      std::memcpy(entry + nl + 1, _env_values[i], vl);
      envp[i] = entry;
    }
    for (int i = 0; i < inheritedCount; ++i) envp[_env_count + i] = gen_strdup(inherited[i]);
  }
  if (ok) {
    plat_spawn_request req{};
    req.program = _argv[0];
    req.argv = _argv;
    req.envp = envp;
    req.cwd = _working_dir;
    req.stdin_fd = in[0];
    req.stdout_fd = out[1];
    // Merged, standard error shares the stdout pipe (none without one).
    req.stderr_fd = _merge_stderr ? out[1] : err[1];
    pid = plat_spawn_start(&req);
    ok = pid > 0;
  }
  ut_free_argv(envp);
  closeFd(in[0]);
  closeFd(out[1]);
  closeFd(err[1]);
  if (!ok) {
    closeFd(in[1]);
    closeFd(out[0]);
    closeFd(err[0]);
    return false;
  }
  // The parent's ends never block: output is drained as it comes and input
  // is written as the pipe takes it.
  _stdin_fd = in[1];
  _stdout_fd = out[0];
  _stderr_fd = err[0];
  for (int fd : {_stdin_fd, _stdout_fd, _stderr_fd})
    if (fd >= 0) plat_socket_set_nonblocking(fd, 1);
  _child_pid = pid;
  _is_executing = true;
  _child_running = true;
  _exit_known = false;
  _exit_code = -1;
  return true;
}

// Reads what the pipe holds now; false when the stream has ended (the end
// is then closed).
bool UTCommand::drain(int &fd, ByteBuffer *into) {
  char buf[8192];
  for (;;) {
    long n = plat_read(fd, buf, sizeof buf);
    if (n > 0) {
      into->appendCrlfToLf(buf, static_cast<int>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    closeFd(fd);
    return false;
  }
}

void UTCommand::pump(int ms) {
  if (!_is_executing) return;
  int64_t start = ut_tick_ms();
  for (;;) {
    plat_pollfd fds[2];
    uint32_t n = 0;
    if (_stdout_fd >= 0) fds[n++] = {_stdout_fd, PLAT_POLLIN, 0};
    if (_stderr_fd >= 0) fds[n++] = {_stderr_fd, PLAT_POLLIN, 0};
    int left = ms < 0 ? -1 : static_cast<int>(ms - (ut_tick_ms() - start));
    if (ms >= 0 && left < 0) left = 0;
    int slice = left;
    if (_child_running && (slice < 0 || slice > kChildPollSliceMs)) slice = kChildPollSliceMs;
    bool got = false;
    if (n > 0) {
      int r = plat_poll(fds, n, slice);
      if (r > 0) {
        for (uint32_t i = 0; i < n; ++i) {
          if (!fds[i].revents) continue;
          got = true;
          if (fds[i].fd == _stdout_fd) drain(_stdout_fd, _stdout_data);
          else drain(_stderr_fd, _stderr_data);
        }
      } else if (r < 0 && errno != EINTR) {
        closeFd(_stdout_fd);
        closeFd(_stderr_fd);
        got = true;
      }
    } else if (_child_running) {
      int code = -1;
      int32_t r = ut_wait_any(&code, 0, slice, &_child_pid, 1);
      if (r != 0) {
        _child_running = false;
        _exit_known = r == _child_pid;
        _exit_code = _exit_known ? code : -1;
        got = true;
      }
    }
    if (_child_running && n > 0) {
      int code = -1;
      int32_t r = ut_wait_any(&code, 0, 0, &_child_pid, 1);
      if (r != 0) {
        _child_running = false;
        _exit_known = r == _child_pid;
        _exit_code = _exit_known ? code : -1;
        got = true;
      }
    }
    if (!_child_running && _stdout_fd < 0 && _stderr_fd < 0) {
      finish();
      return;
    }
    if (got || (ms >= 0 && ut_tick_ms() - start >= ms)) return;
  }
}

void UTCommand::finish() {
  _is_executing = false;
  _child_pid = -1;
  closeFd(_stdin_fd);
}

bool UTCommand::poll(int ms) {
  if (!_is_executing) return false;
  pump(ms);
  return true;
}

bool UTCommand::wait(int ms) {
  if (!_is_executing || _child_pid == -1) return false;
  if (ms < 0) {
    while (_is_executing) pump(1000);
    return true;
  }
  int64_t start = ut_tick_ms();
  while (_is_executing) {
    int64_t elapsed = ut_tick_ms() - start;
    if (elapsed >= ms) break;
    pump(static_cast<int>(ms - elapsed > 1000 ? 1000 : ms - elapsed));
  }
  pump(0);
  return !_is_executing;
}

bool UTCommand::kill() {
  if (!_is_executing || !_child_running) return false;
  return ut_terminate_process(_child_pid) != 0;
}

const char *UTCommand::getStdoutData(int *length) const {
  GEN_ASSERT_AS(_collect_stdout, "_collect_stdout", "ut_system", 3076);
  if (length) *length = _stdout_data ? _stdout_data->writeOffset() : 0;
  return _stdout_data ? _stdout_data->start : nullptr;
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

char *UTCommand::readLine(int ms, bool fromStdout) {
  ByteBuffer *buf = fromStdout ? _stdout_data : _stderr_data;
  if (!buf) return nullptr;
  char *line = buf->readLine(false);
  if (line) return line;
  int64_t deadline = ms > 0 ? ut_tick_ms() + ms : 0;
  while (!line) {
    if (!poll(ms)) break;
    if (ms > 0) {
      int64_t left = deadline - ut_tick_ms();
      ms = left > 0 ? static_cast<int>(left) : 0;
    }
    line = buf->readLine(false);
    if (ms == 0) break;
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
  if (_stdin_fd < 0 || n < 0) return false;
  const char *p = static_cast<const char *>(bytes);
  while (n > 0) {
    long w = plat_write(_stdin_fd, p, static_cast<size_t>(n));
    if (w > 0) {
      p += w;
      n -= static_cast<int>(w);
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      closeFd(_stdin_fd);
      return false;
    }
    // The pipe is full: wait for room while reading what the child wrote,
    // so that a child blocked on its own output can go on.
    plat_pollfd fds[3];
    uint32_t k = 0;
    fds[k++] = {_stdin_fd, PLAT_POLLOUT, 0};
    if (_stdout_fd >= 0) fds[k++] = {_stdout_fd, PLAT_POLLIN, 0};
    if (_stderr_fd >= 0) fds[k++] = {_stderr_fd, PLAT_POLLIN, 0};
    int r = plat_poll(fds, k, 1000);
    if (r < 0 && errno != EINTR) return false;
    for (uint32_t i = 1; i < k; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == _stdout_fd) drain(_stdout_fd, _stdout_data);
      else if (fds[i].fd == _stderr_fd) drain(_stderr_fd, _stderr_data);
    }
    if (r == 0 && !poll(0)) return false;
  }
  return true;
}

bool UTCommand::writeStdinString(const char *text) {
  return text && writeStdin(text, static_cast<int>(std::strlen(text)));
}

void UTCommand::closeStdin() { closeFd(_stdin_fd); }
