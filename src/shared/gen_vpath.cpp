// View paths: the mode, the node list read from the environment, and the
// operations that map a name into the nodes (locate, copy-up, as-is).
#include "shared/gen_vpath.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "platform/io.h"
#include "platform/path.h"
#include "shared/gen_number.h"
#include "shared/gen_path.h"
#include "shared/gen_string.h"
#include "shared/genout.h"
#include "shared/indgen.h"

extern "C" {
char gen_cwd_cache[GEN_CWD_CACHE_CHARS + 1] = {0};
}

namespace {

struct ViewPathState {
  int active = 0;          // on, with the node list read
  int slow = 0;            // SLOW mode (write-only opening copies up)
  int debug = 0;           // QVR_VP_DEBUG was seen
  int extra_switches = 0;  // QVR_VP_XSW; bit 0: ignore the alternate root
  char **nodes = nullptr;  // V_MAX_NODES slots; node 1 is the local tree
  int count = 0;
  int paired = 0;                  // the list came from NVSRPATH
  char *first_node = nullptr;      // node 1 as read
  char *alternate_root = nullptr;  // node 1 as written, when that differs
  char *vcwd = nullptr;            // the virtual current directory
  int list_unread = 1;             // the node list is read once per process
  char *list_text = nullptr;       // the list, cut into entries in place
};

ViewPathState g_vp;

// Copy-up moves data in blocks of this size.
constexpr size_t kCopyBlock = 8192;
// A read or write of the copy-up that fails with EINVAL or EINTR is made
// again at most this many times, as interrupted opening calls are.
constexpr int kCopyRepeats = 10;

bool in_use() { return g_vp.active && g_vp.count > 0; }
bool is_sep(char c) { return c == '/' || c == '\\'; }
bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }
bool is_dir_mode(uint32_t mode) { return (mode & PLAT_S_IFMT) == PLAT_S_IFDIR; }

char *dup(const char *s) { return gen_strdup(s); }

// Frees without disturbing the error number the caller is about to return.
void release(void *p) {
  if (!p) return;
  int saved = errno;
  gen_free_hook(p);
  errno = saved;
}

void vp_debug(const char *format, ...) __attribute__((format(printf, 1, 2)));
void vp_debug(const char *format, ...) {
  if (!g_vp.debug) return;
  va_list args;
  va_start(args, format);
  gen_msg_hook(5, format, args);
  va_end(args);
}

// The error of a failed probe that ends a search of the nodes: anything
// but "not there".
bool is_absent(int err) { return err == ENOENT || err == ENOTDIR; }

// A node as it is kept: its full path while view paths are off, else the
// text itself.
char *resolve_node(const char *text) { return g_vp.active ? dup(text) : gen_fullpath(text); }

// Equal texts when '/' and '\' count as the same: an entry written with the
// system's other separator resolves to the same node.
bool same_but_separators(const char *a, const char *b) {
  for (;; ++a, ++b) {
    if (is_sep(*a) && is_sep(*b)) continue;
    if (*a != *b) return false;
    if (!*a) return true;
  }
}

// A caret name rewritten below node 1 (new), or NULL when name is none:
// "^" is node 1, "^/x" is x below it. Only '/' may follow the caret.
char *caret_rewrite(const char *name) {
  if (!in_use() || name[0] != '^' || (name[1] != '/' && name[1] != '\0')) return nullptr;
  const char *rest = name[1] ? name + 2 : name + 1;
  // "^//x" stays below node 1 too.
  while (is_sep(*rest)) ++rest;
  return gen_pathcat(g_vp.nodes[0], rest);
}

// The name an operation works on: the caller's, or its caret rewrite.
class Name {
 public:
  explicit Name(const char *name) : owned_(caret_rewrite(name)), name_(owned_ ? owned_ : name) {}
  ~Name() { release(owned_); }
  Name(const Name &) = delete;
  Name &operator=(const Name &) = delete;
  operator const char *() const { return name_; }

 private:
  char *owned_;
  const char *name_;
};

// Where name goes on below root, or NULL when it does not lie under it.
// Characters match when equal with ASCII letter case folded, or when both
// are separators; after the root the name ends or goes on with a separator.
// A root that ends in a separator ("/", "C:/") holds whatever follows it.
const char *below_root(const char *name, const char *root) {
  size_t i = 0;
  for (; root[i]; ++i) {
    if (is_sep(name[i]) && is_sep(root[i])) continue;
    if (!name[i] || lower(name[i]) != lower(root[i])) return nullptr;
  }
  if (!name[i] || is_sep(name[i]) || (i > 0 && is_sep(root[i - 1]))) return name + i;
  return nullptr;
}

// Where name goes on below node (byte comparison): behind a '/' that
// follows the node, or right behind a node that ends in '/'.
const char *below_node_exact(const char *name, const char *node) {
  size_t n = strlen(node);
  if (strncmp(name, node, n) != 0) return nullptr;
  if (name[n] == '/') return name + n + 1;
  if (n > 0 && node[n - 1] == '/') return name + n;
  return nullptr;
}

// The first of nodes 2..N where base joined with rel passes the probe (or
// fails it other than by absence), as a new path; NULL when none does.
char *first_deeper(const char *rel, int (*probe)(const char *)) {
  for (int k = 1; k < g_vp.count; ++k) {
    char *candidate = gen_pathcat(g_vp.nodes[k], rel);
    if (probe(candidate) == 0 || !is_absent(errno)) return candidate;
    release(candidate);
  }
  return nullptr;
}

int exists(const char *path) { return plat_access(path, PLAT_F_OK); }

// The lookup kind of a stream mode text: 'b', 'c', 'n', 'r' and 't' say
// nothing, 'w' is writing, anything else ('a', '+', 'x' ...) is updating.
int stream_kind(const char *mode) {
  bool writing = false;
  for (const char *p = mode; *p; ++p) {
    switch (*p) {
      case 'b':
      case 'c':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'w':
        writing = true;
        break;
      default:
        return V_COPY_UP;
    }
  }
  if (writing) return g_vp.slow ? V_COPY_UP : V_AS_IS;
  return V_LOCATE;
}

bool repeatable(int err) { return err == EINVAL || err == EINTR; }

// Copies source to target in blocks; false on a failed read or write (a
// short write is a failure: no space is left).
bool copy_blocks(int source, int target) {
  char buffer[kCopyBlock];
  for (;;) {
    int32_t got = 0;
    for (int repeats = 0;; ++repeats) {
      got = gen_read(source, buffer, sizeof buffer);
      if (got >= 0 || !repeatable(errno) || repeats == kCopyRepeats) break;
    }
    if (got < 0) return false;
    if (got == 0) return true;
    int32_t put = 0;
    for (int repeats = 0;; ++repeats) {
      put = gen_write(target, buffer, static_cast<uint64_t>(got));
      if (put >= 0 || !repeatable(errno) || repeats == kCopyRepeats) break;
    }
    if (put != got) {
      if (put >= 0) errno = ENOSPC;
      return false;
    }
  }
}

}  // namespace

extern "C" {

// ---- Mode and node list ----

void gen_viewpathing(int mode) {
  if (const char *xsw = gen_getenv("QVR_VP_XSW", nullptr)) g_vp.extra_switches = gen_strtoul_int(xsw, nullptr, 10);
  if (gen_getenv("QVR_VP_DEBUG", nullptr)) g_vp.debug = 1;
  if (mode != 0 && gen_getenv("QVR_VP_OFF", nullptr)) {
    vp_debug("Disabling viewpathing mode \n\tbecause environment variable (%s) is set.", "QVR_VP_OFF");
    mode = 0;
  }
  if (mode == 2 && gen_getenv("QVR_VP_SLOW", nullptr)) {
    vp_debug("Disabling FAST viewpathing mode \n\tbecause environment variable (%s) is set.", "QVR_VP_SLOW");
    mode = 1;
  }
  if (mode == 1 || mode == 2) {
    vp_debug(mode == 1 ? "Viewpathing support is ON (SLOW)." : "Viewpathing support is ON (FAST).");
    g_vp.slow = mode == 1 ? 1 : 0;
    if (g_vp.active) return;
    int saved = errno;
    V_get_vpath();
    if (g_vp.count > 0) {
      // Without a current directory relative names are simply not mapped.
      g_vp.vcwd = gen_current_dir();
      g_vp.active = 1;
    }
    errno = saved;
    return;
  }
  if (mode != 0) gen_error("Illegal viewpath option passed to gen_viewpathing");
  vp_debug("Viewpathing support is OFF.");
  gen_viewpath_cleanup();
}

int gen_viewpath_active(void) { return in_use() ? 1 : 0; }

void gen_viewpath_cleanup(void) {
  for (int i = g_vp.count - 1; i >= 0; --i) gen_free_hook(g_vp.nodes[i]);
  gen_free_hook(g_vp.nodes);
  gen_free_hook(g_vp.vcwd);
  gen_free_hook(g_vp.first_node);
  gen_free_hook(g_vp.alternate_root);
  gen_free_hook(g_vp.list_text);
  g_vp.nodes = nullptr;
  g_vp.vcwd = g_vp.first_node = g_vp.alternate_root = g_vp.list_text = nullptr;
  g_vp.count = 0;
  g_vp.active = 0;
  g_vp.paired = 0;
  // Off for good: the list is not read again.
  g_vp.list_unread = 0;
}

void gen_getcwd_flush(void) { gen_cwd_cache[0] = '\0'; }

const char *V_get_nvpath(void) { return gen_getenv("NVPATH", nullptr); }

void V_get_vpath(void) {
  if (!g_vp.list_unread) return;
  g_vp.list_unread = 0;
  g_vp.count = 0;
  gen_free_hook(g_vp.first_node);
  gen_free_hook(g_vp.alternate_root);
  g_vp.first_node = g_vp.alternate_root = nullptr;

  const char *text = V_get_nvpath();
  if (!text) {
    text = gen_getenv("NVSRPATH", nullptr);
    if (text) g_vp.paired = 1;
  }
  gen_free_hook(g_vp.list_text);
  g_vp.list_text = nullptr;
  if (!text) return;
  // The copy is as long as the list: no entry is cut.
  g_vp.list_text = dup(text);
  g_vp.nodes = static_cast<char **>(gen_calloc_hook(V_MAX_NODES, sizeof(char *)));

  char *p = g_vp.list_text;
  while (*p && g_vp.count < V_MAX_NODES) {
    char *entry = p;
    // A drive prefix ("C:\", "C:/") holds no separator.
    char *scan = (is_alnum(p[0]) && p[1] == ':' && is_sep(p[2])) ? p + 3 : p;
    while (*scan && *scan != ':' && *scan != ';') ++scan;
    p = scan;
    if (*scan) {
      *scan = '\0';
      p = scan + 1;
    }
    char *node = resolve_node(entry);
    g_vp.nodes[g_vp.count++] = node;
    vp_debug("Adding viewpath node %d: %s", g_vp.count, node);
    if (g_vp.count == 1) {
      g_vp.first_node = dup(node);
      if (gen_is_absolute(entry) && !same_but_separators(entry, node)) {
        if (g_vp.extra_switches & 1) {
          vp_debug("Ignoring alternate root: %s", entry);
        } else {
          g_vp.alternate_root = dup(entry);
          vp_debug("Using alternate root: %s", entry);
        }
      }
    }
  }
}

char **gen_getviewpathnodes(int *count, void *a, void *b, void *c) {
  (void)a;
  (void)b;
  (void)c;
  gen_error("[gen_getviewpathnodes]: not implemented");
  if (count) *count = 0;
  return nullptr;
}

char *V_resolve_node(const char *text, char *buffer) {
  if (!text || !buffer) return nullptr;
  char *full = resolve_node(text);
  size_t n = strlen(full);
  if (n > 1023) n = 1023;
  memcpy(buffer, full, n);
  buffer[n] = '\0';
  buffer[1023] = '\0';
  gen_free_hook(full);
  return buffer;
}

char *V_strcpy_list(const char *const *list) {
  if (!list) return nullptr;
  size_t total = 0;
  for (const char *const *p = list; *p; ++p) total += strlen(*p);
  char *text = static_cast<char *>(gen_calloc_hook(total + 1, 1));
  char *w = text;
  for (const char *const *p = list; *p; ++p) {
    size_t n = strlen(*p);
    memcpy(w, *p, n);
    w += n;
  }
  return text;
}

// ---- Mapping names ----

char *V_root_relative(const char *name) {
  if (!name || g_vp.count == 0) return nullptr;
  char *joined = nullptr;
  const char *full = name;
  if (!gen_is_absolute(name)) {
    if (!g_vp.vcwd) return nullptr;
    joined = gen_pathcat(g_vp.vcwd, name);
    V_compath(joined);
    full = joined;
  }
  const char *rest = below_root(full, g_vp.nodes[0]);
  if (!rest && g_vp.alternate_root) rest = below_root(full, g_vp.alternate_root);
  char *result = nullptr;
  if (rest) {
    while (is_sep(*rest)) ++rest;
    result = dup(*rest ? rest : ".");
  }
  release(joined);
  return result;
}

char *V_locate_paired(const char *name) {
  if (!name) return nullptr;
  char *abs = gen_is_absolute(name) ? dup(name) : gen_pathcat(g_vp.vcwd, name);
  for (int i = 0; i + 1 < g_vp.count; i += 2) {
    char *rel = gen_relative_path(g_vp.nodes[i], abs, 0, 3);
    if (!rel) continue;
    char *candidate = gen_pathcat(g_vp.nodes[i + 1], rel);
    release(rel);
    if (exists(candidate) == 0 || !is_absent(errno)) {
      vp_debug("Located file: %s", candidate);
      release(abs);
      return candidate;
    }
    release(candidate);
  }
  return abs;
}

char *V_locate(const char *name, int kind) {
  if (!name) return nullptr;
  if (!in_use()) return dup(name);
  if (g_vp.paired) return V_locate_paired(name);
  char *n = caret_rewrite(name);
  if (!n) n = dup(name);
  if (kind == V_AS_IS || exists(n) == 0) return n;
  if (kind == V_COPY_UP) {
    (void)V_copy_up(n);
    return n;
  }
  char *rel = V_root_relative(n);
  if (rel) {
    char *candidate = first_deeper(rel, exists);
    release(rel);
    if (candidate) {
      vp_debug("Located file: %s", candidate);
      release(n);
      return candidate;
    }
  }
  return n;
}

int V_make_local_dir(const char *name) {
  if (!name) {
    errno = EINVAL;
    return -1;
  }
  gen_statbuf st;
  int mode = 0777;
  if (gen_stat64(name, &st) == 0) mode = static_cast<int>(st.mode & 07777);
  return gen_mkdir(name, mode);
}

int V_copy_up(const char *name) {
  if (!name) {
    errno = EINVAL;
    return -1;
  }
  // A local file is the one to update; copying a node's file over it (or
  // the file over itself) would lose it.
  if (exists(name) == 0) return 0;
  char *dir = gen_dirname(name);
  if (dir && exists(dir) != 0) {
    if (V_access(dir, PLAT_F_OK) != 0) {
      release(dir);
      return -1;
    }
    (void)V_make_local_dir(dir);
  }
  release(dir);

  int source = V_open(name, PLAT_O_RDONLY, 0);
  if (source < 0) return -1;
  gen_statbuf st;
  if (gen_fstat64(source, &st) != 0) {
    int err = errno;
    plat_close(source);
    errno = err;
    return -1;
  }
  // The copy is a new file of this process's own: created exclusively, so
  // that neither a file that appeared meanwhile nor a symbolic link at the
  // name (which an exclusive creation does not follow) is written through.
  // It keeps the source's permission bits, writable by its owner so that it
  // can be updated, and never by others.
  const int permission = (static_cast<int>(st.mode & 0777) | 0200) & ~0002;
  int target = gen_raw_open(name, PLAT_O_WRONLY | PLAT_O_CREAT | PLAT_O_EXCL, permission);
  if (target < 0) {
    int err = errno;
    plat_close(source);
    errno = err;
    return -1;
  }
  bool ok = copy_blocks(source, target);
  int err = errno;
  // A close can be where a write finally fails.
  if (plat_close(target) != 0 && ok) {
    ok = false;
    err = errno;
  }
  plat_close(source);
  if (ok) {
    vp_debug("Copied file to %s", name);
    return 0;
  }
  errno = err;
  if (g_vp.debug) gen_perror("Unable to copy file to %s", name);
  (void)plat_remove(name);
  errno = err;
  return -1;
}

// ---- View-path file operations ----

int V_access(const char *name, int mode) {
  if (!name) {
    errno = EINVAL;
    return -1;
  }
  if (mode & 1) mode = (mode & ~1) | 4;
  if (!in_use()) return plat_access(name, mode);
  Name n(name);
  int result = plat_access(n, mode);
  if (result >= 0) return result;
  int err = errno;
  if (!is_absent(err)) return result;
  if (mode & 2) {
    // A file a deeper node holds can be copied up, so it counts as
    // writable.
    if (V_access(n, 0) == 0) return 0;
    errno = err;
    return result;
  }
  char *rel = V_root_relative(n);
  if (rel) {
    for (int k = 1; k < g_vp.count; ++k) {
      char *candidate = gen_pathcat(g_vp.nodes[k], rel);
      result = plat_access(candidate, mode);
      err = errno;
      release(candidate);
      if (result != -1 || !is_absent(err)) break;
    }
    release(rel);
  }
  errno = err;
  return result;
}

int V_access_nowrite(const char *name, int mode) { return V_access(name, mode & ~2); }

void V_set_vcwd(const char *name) {
  if (!name) return;
  char *next;
  if (name[0] == '/') {
    next = dup(name);
  } else {
    next = gen_pathcat(g_vp.vcwd, name);
    V_compath(next);
  }
  release(g_vp.vcwd);
  g_vp.vcwd = next;
}

int V_stat_in_nodes(const char *name, gen_statbuf *record) {
  if (!name || !record) {
    errno = EINVAL;
    return -1;
  }
  Name n(name);
  int result = gen_stat64(n, record);
  if (result == 0 || !in_use()) return result;
  int err = errno;

  // The name as an absolute '/'-path; '\' is a separator here too.
  char *slashed = dup(n);
  for (char *q = slashed; *q; ++q)
    if (*q == '\\') *q = '/';
  char *path = slashed;
  if (slashed[0] != '/') {
    const char *parts[] = {g_vp.vcwd ? g_vp.vcwd : "", "/", slashed, nullptr};
    path = V_strcpy_list(parts);
    release(slashed);
    for (char *q = path; *q; ++q)
      if (*q == '\\') *q = '/';
  }
  if (path[0] != '/') {
    // A current directory with a drive (or none) gives no '/'-path to map
    // into the nodes: the directory is in none of them.
    release(path);
    errno = ENOENT;
    return -1;
  }
  V2_compath(path);
  const char *node = g_vp.nodes[0];
  size_t len = strlen(node);
  if (strncmp(path, node, len) == 0 && (path[len] == '/' || path[len] == '\0')) {
    const char *rest = path + len;
    while (*rest == '/') ++rest;
    if (!*rest) rest = ".";
    for (int k = 1; k < g_vp.count; ++k) {
      char *candidate = gen_pathcat(g_vp.nodes[k], rest);
      result = gen_stat64(candidate, record);
      err = errno;
      release(candidate);
      if (result == 0) break;
    }
  }
  release(path);
  errno = err;
  return result;
}

int V_chdir(const char *name) {
  if (!name) {
    errno = EINVAL;
    return -1;
  }
  gen_getcwd_flush();
  if (!in_use()) return plat_chdir(name);
  if (!*name) {
    errno = ENOENT;
    return -1;
  }
  Name n(name);
  if (plat_chdir(n) == 0) {
    V_set_vcwd(n);
    return 0;
  }
  gen_statbuf st;
  if (V_stat_in_nodes(n, &st) != 0) {
    errno = ENOENT;
    return -1;
  }
  if (!is_dir_mode(st.mode)) {
    errno = ENOTDIR;
    return -1;
  }
  if (V_make_local_dir(n) != 0) {
    errno = EPERM;
    return -1;
  }
  if (plat_chdir(n) != 0) return -1;
  V_set_vcwd(n);
  return 0;
}

int V_creat(const char *name, int permission) {
  if (!name) {
    errno = EINVAL;
    return -1;
  }
  permission &= PLAT_S_IREAD | PLAT_S_IWRITE;
  if (!in_use()) return gen_raw_creat(name, permission);
  Name n(name);
  int fd = gen_raw_creat(n, permission);
  if (fd >= 0) return fd;
  int err = errno;
  char *dir = gen_dirname(n);
  if (dir && exists(dir) != 0 && V_access(dir, PLAT_F_OK) == 0 && V_make_local_dir(dir) == 0) {
    fd = gen_raw_creat(n, permission);
    err = errno;
  }
  release(dir);
  errno = err;
  return fd;
}

int V_open(const char *name, int flags, int permission) {
  if (!name) {
    errno = EINVAL;
    return -1;
  }
  if (!in_use()) return gen_raw_open(name, flags, permission);
  int kind = V_LOCATE;
  if (flags & (PLAT_O_RDWR | PLAT_O_APPEND))
    kind = V_COPY_UP;
  else if (flags & PLAT_O_WRONLY)
    kind = g_vp.slow ? V_COPY_UP : V_AS_IS;
  char *located = V_locate(name, kind);
  int fd = gen_raw_open(located, flags, permission);
  release(located);
  return fd;
}

FILE *V_fopen(const char *name, const char *mode) {
  if (!name || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  if (!in_use()) return gen_raw_fopen(name, mode);
  char *located = V_locate(name, stream_kind(mode));
  FILE *stream = gen_raw_fopen(located, mode);
  release(located);
  return stream;
}

FILE *V_freopen(const char *name, const char *mode, FILE *stream) {
  if (!name || !mode || !stream) {
    errno = EINVAL;
    return nullptr;
  }
  if (!in_use()) return gen_raw_freopen(name, mode, stream);
  char *located = V_locate(name, stream_kind(mode));
  FILE *result = gen_raw_freopen(located, mode, stream);
  release(located);
  return result;
}

int V_fclose(FILE *stream) {
  // Once the exit has begun, streams stay as they are: exit handlers may
  // still write to them.
  if (gen_exit_in_progress || !stream) return 0;
  return fclose(stream);
}

int V_stat(const char *name, gen_statbuf *record) {
  if (!name || !record) {
    errno = EINVAL;
    return -1;
  }
  if (!in_use()) return gen_raw_stat(name, record);
  Name n(name);
  int result = gen_raw_stat(n, record);
  if (result != -1) return result;
  int err = errno;
  char *rel = V_root_relative(n);
  if (rel) {
    for (int k = 1; k < g_vp.count; ++k) {
      char *candidate = gen_pathcat(g_vp.nodes[k], rel);
      result = gen_raw_stat(candidate, record);
      err = errno;
      release(candidate);
      if (result >= 0) break;
    }
    release(rel);
  }
  errno = err;
  return result;
}

int V_unlink(const char *name) {
  if (!name) {
    errno = EINVAL;
    return -1;
  }
  if (!in_use()) return plat_remove(name);
  Name n(name);
  int result = plat_remove(n);
  if (result != 0) {
    int err = errno;
    gen_statbuf st;
    // Found through the view path but not here: it lives in a deeper node,
    // which is never changed.
    if (V_stat(n, &st) == 0 && gen_stat64(n, &st) != 0) err = EPERM;
    errno = err;
  }
  return result;
}

// ---- Nodes of names (no caller in the module) ----

char *V_path_in_first_node(const char *name) {
  if (!name || g_vp.count == 0) return nullptr;
  char *resolved = resolve_node(name);
  char *result = nullptr;
  if (below_node_exact(resolved, g_vp.nodes[0])) {
    result = resolved;
    resolved = nullptr;
  } else {
    for (int k = 1; k < g_vp.count && !result; ++k) {
      if (const char *rest = below_node_exact(resolved, g_vp.nodes[k])) result = gen_pathcat(g_vp.nodes[0], rest);
    }
  }
  release(resolved);
  return result;
}

char *V_path_in_next_node(const char *name) {
  if (!name || g_vp.count == 0) return nullptr;
  char *resolved = resolve_node(name);
  char *result = nullptr;
  for (int k = 0; k + 1 < g_vp.count && !result; ++k) {
    const char *rest = below_node_exact(resolved, g_vp.nodes[k]);
    if (!rest) continue;
    char *candidate = gen_pathcat(g_vp.nodes[k + 1], rest);
    if (exists(candidate) == 0)
      result = candidate;
    else
      release(candidate);
  }
  release(resolved);
  return result;
}

}  // extern "C"

namespace gen_vpath_internal {

void reset() {
  gen_viewpath_cleanup();
  g_vp = ViewPathState{};
}

}  // namespace gen_vpath_internal
