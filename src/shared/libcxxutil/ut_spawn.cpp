// Process creation from argument vectors and shell-style lines on the
// platform's spawn layer.
#include "shared/libcxxutil/ut_spawn.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/io.h"
#include "platform/spawn.h"
#include "shared/gen_encode.h"
#include "shared/gen_path.h"
#include "shared/gen_process.h"
#include "shared/gen_string.h"
#include "shared/indgen.h"

namespace {

// Each way of starting a child ends in start(), which turns strings, handles and flags into one
// platform request. The entry points differ in how they get there: ut_create_process splits a
// command line, the ut_spawnv family takes a ready vector, and the shell-line calls first parse an
// optional "cd" and the program by hand. The process id handed back is what ut_wait_any and
// ut_terminate_process take, and ut_run_to_file chains start and wait. Two flags are the only
// state kept between calls.
int g_hide_console = 0;
int g_ampersand_quoting = 1;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

int to_fd(int64_t handle) {
  // Tested before the sign check: the null device is -2 and would otherwise come out as -1, a
  // shared stream.
  if (handle == UT_NULL_DEVICE_HANDLE) return PLAT_SPAWN_NULL_FD;
  if (handle < 0 || handle > INT32_MAX) return -1;
  return static_cast<int>(handle);
}

// The name with the platform's program suffix when it has no extension.
std::string with_program_suffix(const char *name) {
  // A null name gives an empty string without a suffix, which start() refuses.
  std::string s = name ? name : "";
  const char *suffix = PLAT_PROGRAM_SUFFIX;
  if (*suffix && name && !gen_get_extension(name)) s += suffix;
  return s;
}

bool is_batch(const char *name) { return name && gen_has_extension(name, "bat"); }

// The environment block as a vector of its strings.
std::vector<char *> parse_env_block(const char *block) {
  // "A=1\0B=2\0\0" gives {A=1, B=2, nullptr}. The entries point into block, so it must outlive the
  // vector. A block holding only the final NUL gives an empty environment, not the caller's.
  std::vector<char *> env;
  for (const char *p = block; *p; p += strlen(p) + 1) env.push_back(const_cast<char *>(p));
  env.push_back(nullptr);
  return env;
}

// Starts program with the vector args; the core of every entry point.
int start(const std::string &program, const std::vector<std::string> &args, const char *dir, int32_t *child,
          int64_t in, int64_t out, int64_t err, uint32_t flags, const char *env_block) {
  // Cleared first, so that every failure below leaves 0 in *child.
  if (child) *child = 0;
  if (program.empty() || args.empty()) {
    errno = ENOENT;
    return 0;
  }
  // argv and envp only borrow the characters of args and env_block, which stay alive until the
  // platform call has returned.
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char *> envp;
  if (env_block) envp = parse_env_block(env_block);
  plat_spawn_request req{};
  req.program = program.c_str();
  req.argv = argv.data();
  req.envp = env_block ? envp.data() : nullptr;
  req.cwd = dir;
  req.stdin_fd = to_fd(in);
  req.stdout_fd = to_fd(out);
  req.stderr_fd = to_fd(err);
  req.new_session = (flags & UT_DETACHED_PROCESS) ? 1 : 0;
  int32_t pid = plat_spawn_start(&req);
  if (pid <= 0) return 0;
  if (child) *child = pid;
  return 1;
}

// Runs a batch file through COMSPEC when that is set: COMSPEC /c args...
void through_comspec(std::string &program, std::vector<std::string> &args) {
  const char *comspec = gen_getenv_or_null("COMSPEC");
  if (!comspec || !*comspec) return;
  program = comspec;
  // {"x.bat", "a"} becomes {COMSPEC, "/c", "x.bat", "a"}. Without COMSPEC both program and args
  // stay as they were.
  args.insert(args.begin(), {std::string(comspec), std::string("/c")});
}

// The position of the first ';' outside quotes (single or double; a
// backslash takes the character after it along), or npos.
size_t find_separator(const std::string &s) {
  // For "a;b" ; ls with the quotes in place the result is 6, since the ';' at 2 lies inside them.
  // A quote left open hides every later ';' and gives npos.
  char quote = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
      ++i;
      continue;
    }
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      return i;
    }
  }
  return std::string::npos;
}

std::string convert_quotes(const char *text) {
  std::string r;
  // At most one of the two flags is set: a double quote inside a single-quoted run is escaped
  // instead of opening a run, and a single quote inside a double-quoted run is copied. So 'a "b"'
  // becomes "a \"b\"". Backslash pairs pass through whole and toggle nothing.
  bool dq = false, sq = false;
  for (const char *p = text; *p; ++p) {
    if (*p == '\\' && p[1]) {
      r += p[0];
      r += p[1];
      ++p;
    } else if (*p == '"') {
      if (sq) {
        r += "\\\"";
      } else {
        r += '"';
        dq = !dq;
      }
    } else if (*p == '\'' && !dq) {
      r += '"';
      sq = !sq;
    } else {
      r += *p;
    }
  }
  return r;
}

}  // namespace

extern "C" {

int ut_set_hide_console(int on) {
  int old = g_hide_console;
  g_hide_console = on ? 1 : 0;
  return old;
}
int ut_get_hide_console(void) { return g_hide_console; }

int ut_set_ampersand_quoting(int on) {
  int old = g_ampersand_quoting;
  g_ampersand_quoting = on ? 1 : 0;
  return old;
}
int ut_get_ampersand_quoting(void) { return g_ampersand_quoting; }

int ut_create_process(const char *file, const char *command_line, const char *dir, int32_t *child, int64_t in,
                      int64_t out, int64_t err, uint32_t flags, const char *env_block) {
  if (child) *child = 0;
  int count = 0;
  char **words = gen_process_internal::split_command_line(command_line ? command_line : "", &count);
  std::vector<std::string> args;
  // Copied out before the split vector is freed.
  for (int i = 0; i < count; ++i) args.emplace_back(words[i]);
  gen_process_internal::free_vector(words);
  // file wins over the first word, which still goes to the child as argv[0]. When the line yields
  // no words, file serves as both.
  std::string program = file ? file : (args.empty() ? "" : args[0]);
  if (args.empty() && file) args.emplace_back(file);
  return start(program, args, dir, child, in, out, err, flags, env_block);
}

int ut_spawnv(const char *program, char *const argv[], const char *dir, int32_t *child, int64_t in, int64_t out,
              int64_t err, uint32_t flags, const char *env_block) {
  if (child) *child = 0;
  if (!argv || !argv[0]) {
    errno = EINVAL;
    return 0;
  }
  if (!program) program = argv[0];
  std::string prog = with_program_suffix(program);
  std::vector<std::string> args;
  args.push_back(with_program_suffix(argv[0]));
  for (int i = 1; argv[i]; ++i) args.emplace_back(argv[i]);
  // Decided after the suffixes are in place, and on both names: a vector whose argv[0] is not a
  // batch name starts directly.
  if (is_batch(prog.c_str()) && is_batch(args[0].c_str())) through_comspec(prog, args);
  return start(prog, args, dir, child, in, out, err, flags, env_block);
}

int ut_spawnv_in(const char *program, char *const argv[], const char *dir, int32_t *child, int64_t in, int64_t out,
                 int64_t err, uint32_t flags) {
  return ut_spawnv(program, argv, dir, child, in, out, err, flags, nullptr);
}

int ut_spawnv_here(const char *program, char *const argv[], int32_t *child, int64_t in, int64_t out, int64_t err,
                   uint32_t flags) {
  return ut_spawnv(program, argv, nullptr, child, in, out, err, flags, nullptr);
}

int ut_spawn_program(const char *program, int32_t *child, int64_t in, int64_t out, int64_t err, uint32_t flags) {
  if (child) *child = 0;
  if (!program) {
    errno = EINVAL;
    return 0;
  }
  char *argv[] = {const_cast<char *>(program), nullptr};
  return ut_spawnv_here(program, argv, child, in, out, err, flags);
}

int ut_spawn_shell_line(const char *line, int32_t *child, int64_t in, int64_t out, int64_t err, uint32_t flags) {
  return ut_spawn_shell_line_in(line, nullptr, child, in, out, err, flags);
}

int ut_spawn_shell_line_in(const char *line, const char *dir_in, int32_t *child, int64_t in, int64_t out, int64_t err,
                           uint32_t flags) {
  if (child) *child = 0;
  if (!line) return 0;
  while (is_blank(*line)) ++line;
  if (!*line) return 0;
  std::string command;
  std::string dir;
  bool have_dir = false;
  if (strncmp(line, "cd ", 3) == 0) {
    // The directory ends at the first ';' outside quotes, so that a quoted
    // directory holding ';' stays one directory and starts no command.
    std::string rest = line + 3;
    // Searched in the raw text, before quotes are converted. From cd 'a;b' ; prog x the separator
    // is at 6 of rest, the directory becomes a;b and the command prog x.
    size_t sep = find_separator(rest);
    if (sep == std::string::npos) return 0;
    std::string raw = rest.substr(0, sep);
    size_t b = 0;
    while (b < raw.size() && is_blank(raw[b])) ++b;
    size_t e = raw.size();
    while (e > b && is_blank(raw[e - 1])) --e;
    dir = convert_quotes(raw.substr(b, e - b).c_str());
    if (!dir.empty() && (dir[0] == '"' || dir[0] == '\'')) {
      char *unquoted = gen_unquote(dir.c_str());
      dir = unquoted ? unquoted : "";
      gen_free(unquoted);
    }
    size_t c = sep + 1;
    while (c < rest.size() && is_blank(rest[c])) ++c;
    if (c >= rest.size()) return 0;
    command = rest.substr(c);
    have_dir = true;
  } else {
    command = convert_quotes(line);
  }

  std::string program;
  size_t rest_at;
  // command has at least one character here: both branches refuse blank input, and convert_quotes
  // writes something for each character read.
  if (command[0] == '"') {
    size_t close = command.find('"', 1);
    if (close == std::string::npos) return 0;
    program = command.substr(1, close - 1);
    // In "my prog"xx a the closing quote is at 8; the scan passes xx and leaves rest_at at 11, the
    // blank before a.
    size_t blank = close + 1;
    while (blank < command.size() && !is_blank(command[blank])) ++blank;
    rest_at = blank;
  } else {
    size_t blank = 0;
    while (blank < command.size() && !is_blank(command[blank])) ++blank;
    program = command.substr(0, blank);
    rest_at = blank;
  }
  // Checked before the suffix is added, which could make an empty name look like a real one.
  if (program.empty()) return 0;
  program = with_program_suffix(program.c_str());
  std::vector<std::string> args{program};
  // The arguments: the rest split as argument words (behind a placeholder
  // first word, which the splitter reads by the program-name rules).
  std::string tail = "x " + command.substr(rest_at);
  int count = 0;
  char **words = gen_process_internal::split_command_line(tail.c_str(), &count);
  // Starts at 1 to skip the placeholder; args already holds the program, whose blanks therefore
  // never meet the splitter.
  for (int i = 1; i < count; ++i) args.emplace_back(words[i]);
  gen_process_internal::free_vector(words);
  if (is_batch(program.c_str())) through_comspec(program, args);
  // The line's own "cd" is taken from the directory given, as a shell
  // started there would take it.
  if (dir_in && *dir_in) {
    // With dir_in /a, a line without "cd" runs in /a, "cd b" runs in b below /a, and an absolute
    // directory of the line's own replaces dir_in.
    if (!have_dir) {
      dir = dir_in;
    } else if (!gen_is_absolute(dir.c_str())) {
      char *joined = gen_pathjoin(dir_in, dir.c_str());
      dir = joined ? joined : "";
      gen_free(joined);
    }
    have_dir = true;
  }
  // A null directory, not an empty string, stands for the caller's own.
  return start(program, args, have_dir ? dir.c_str() : nullptr, child, in, out, err, flags, nullptr);
}

char *ut_convert_quotes(const char *text) {
  if (!text) return nullptr;
  return gen_strdup(convert_quotes(text).c_str());
}

int ut_count_double_quotes(const char *text) {
  int n = 0;
  for (const char *p = text; p && *p; ++p)
    if (*p == '"') ++n;
  return n;
}

char *ut_quote_command_line(char *const argv[]) {
  if (!argv || !argv[0]) return nullptr;
  std::string r = "\"" + with_program_suffix(argv[0]) + "\"";
  if (argv[1]) r += ' ';
  for (int i = 1; argv[i]; ++i) {
    const char *a = argv[i];
    bool quote = strchr(a, ' ') || strchr(a, '"') || (g_ampersand_quoting && strchr(a, '&'));
    if (quote) {
      r += '"';
      for (const char *p = a; *p; ++p) {
        if (*p == '"') r += '\\';
        r += *p;
      }
      size_t n = strlen(a);
      bool lone_backslash = n >= 1 && a[n - 1] == '\\' && !(n >= 2 && a[n - 2] == '\\');
      r += lone_backslash ? "\\\"" : "\"";
    } else {
      r += a;
    }
    if (argv[i + 1]) r += ' ';
  }
  return gen_strdup(r.c_str());
}

int32_t ut_wait_any(int *exit_code, int wait_all, int timeout_ms, const int32_t *children, int count) {
  if (!children || count < 1) return -1;
  int code = 0;
  int r = plat_spawn_wait(children, count, wait_all, timeout_ms, &code);
  // The platform call gives an index into children, so 0 is a success there; -2 is its time-out.
  // *exit_code is written only when a child has ended.
  if (r == -2) return 0;
  if (r < 0) return -1;
  if (exit_code) *exit_code = code;
  return children[r];
}

int ut_terminate_process(int32_t child) {
  if (child <= 0) return 0;
  // The platform reports success as 0, turned here into the non-zero success of this interface.
  return plat_spawn_kill(child) == 0 ? 1 : 0;
}

int ut_run_to_file(const char *line, const char *file) {
  int fd = -1;
  if (file) {
    // Truncated: output shorter than what the file held leaves no stale tail.
    fd = plat_spawn_open_output(file);
    // Nothing is started when the file cannot be opened.
    if (fd < 0) return -1;
  }
  int32_t child = 0;
  int result = -1;
  // The parent's descriptor stays open through the wait and is closed whether or not the start
  // worked. result remains -1 unless this very child is reported ended.
  if (ut_spawn_shell_line(line, &child, UT_INVALID_HANDLE, fd >= 0 ? fd : UT_INVALID_HANDLE, UT_INVALID_HANDLE, 0)) {
    int code = -1;
    if (ut_wait_any(&code, 0, -1, &child, 1) == child) result = code;
  }
  if (fd >= 0) plat_close(fd);
  return result;
}

}  // extern "C"
