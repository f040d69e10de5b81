// Path names that depend on where a path is rooted: relative paths between
// two absolute ones, full paths made from the current directory, and the
// root test.
#include <cerrno>
#include <cstring>

#include "platform/path.h"
#include "shared/gen_path.h"
#include "shared/gen_string.h"
#include "shared/indgen.h"

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

// The comparison of common directories: letters folded, '\' read as '/'.
char fold(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c + ('a' - 'A'));
  return c == '\\' ? '/' : c;
}

char *dup(const char *s) { return gen_strdup(s); }

char *relative_path(const char *from, const char *to, int max_depth) {
  if (!gen_strip_common_dirs(&from, &to)) return nullptr;
  // Extra separators after the common part are empty components; the rest
  // of to must stay relative.
  while (is_sep(*to)) ++to;
  if (!*from) return dup(*to ? to : gen_curdir_name());
  if (max_depth == 0) return nullptr;
  int levels = gen_path_depth(from);
  if (levels > max_depth || gen_is_absolute(from)) return nullptr;
  if (levels == 1) return gen_pathcat("..", to);
  if (levels == 2) return gen_pathcat("../..", to);
  char *r = gen_pathcat("..", to);
  for (int i = 1; i < levels; ++i) {
    char *up = gen_pathcat("..", r);
    gen_free_hook(r);
    r = up;
  }
  return r;
}

// Builds a full path lexically: a root, then components, where "." is
// dropped and ".." removes the previous component but never the root.
class FullPathBuilder {
 public:
  explicit FullPathBuilder(char *out) : out_(out) {}

  void root(const char *text, size_t n) {
    memcpy(out_ + len_, text, n);
    len_ += n;
    out_[len_++] = '/';
    root_len_ = len_;
  }

  void components(const char *s) {
    for (;;) {
      while (is_sep(*s)) ++s;
      if (!*s) return;
      const char *e = s;
      while (*e && !is_sep(*e)) ++e;
      size_t n = static_cast<size_t>(e - s);
      if (n == 2 && s[0] == '.' && s[1] == '.') {
        if (len_ > root_len_) {
          --len_;
          while (len_ > root_len_ && out_[len_ - 1] != '/') --len_;
        }
      } else if (!(n == 1 && s[0] == '.')) {
        memcpy(out_ + len_, s, n);
        len_ += n;
        out_[len_++] = '/';
      }
      s = e;
    }
  }

  // Ends the path: the separator after the last component stays only when
  // the caller's path ended in one; a drive or '/' root keeps its own.
  void finish(bool trailing, bool network) {
    if (!trailing && len_ > 1 && (len_ > root_len_ || network)) --len_;
    out_[len_] = '\0';
  }

 private:
  char *out_;
  size_t len_ = 0;
  size_t root_len_ = 0;
};

}  // namespace

extern "C" {

char *gen_current_dir(void) {
  for (size_t size = PLAT_PATH_MAX; size <= (size_t{1} << 20); size *= 2) {
    char *buf = static_cast<char *>(gen_calloc_hook(size, 1));
    if (plat_getcwd(buf, size)) return buf;
    int err = errno;
    gen_free_hook(buf);
    if (err != ERANGE) break;
  }
  return nullptr;
}

int gen_strip_common_dirs(const char **from, const char **to) {
  if (!from || !to || !gen_is_absolute(*from) || !gen_is_absolute(*to)) return 0;
  const char *f = *from, *t = *to;
  const char *mark_f = f, *mark_t = t;
  for (size_t i = 0;; ++i) {
    char a = fold(f[i]), b = fold(t[i]);
    if (a == b) {
      if (a == '\0') {
        mark_f = f + i;
        mark_t = t + i;
        break;
      }
      // A single leading '/' is no common directory; the '/' after a drive
      // or a second '/' is.
      if (a == '/' && mark_f != f + i) {
        mark_f = f + i + 1;
        mark_t = t + i + 1;
      }
      continue;
    }
    if (a == '\0' && b == '/') {
      mark_f = f + i;
      mark_t = t + i + 1;
    } else if (a == '/' && b == '\0') {
      mark_f = f + i + 1;
      mark_t = t + i;
    }
    break;
  }
  if (mark_f == f && mark_t == t) return 0;
  *from = mark_f;
  *to = mark_t;
  return 1;
}

int gen_path_depth(const char *p) {
  if (!p || !*p) return 0;
  int depth = is_sep(p[0]) ? 0 : 1;
  const char *q = p;
  for (; *q; ++q)
    if (is_sep(*q)) ++depth;
  if (depth >= 2 && is_sep(q[-1])) --depth;
  return depth;
}

char *gen_relative_path(const char *from, const char *to, int resolve, int max_depth) {
  if (!from || !to) return nullptr;
  char *r = relative_path(from, to, max_depth);
  if (r || !resolve) return r;
  char *full_from = gen_fullpath(from);
  char *full_to = gen_fullpath(to);
  r = relative_path(full_from, full_to, max_depth);
  gen_free_hook(full_from);
  gen_free_hook(full_to);
  return r;
}

char *gen_fullpath(const char *path) {
  if (!path || !*path) return dup(path);
  size_t plen = strlen(path);
  bool network = is_sep(path[0]) && is_sep(path[1]) && path[2] && !is_sep(path[2]);
  bool relative = !network && !is_sep(path[0]) && !(is_letter(path[0]) && path[1] == ':');

  char *cwd = nullptr;
  if (relative) {
    cwd = gen_current_dir();
    if (!cwd || cwd[0] != '/') {
      gen_free_hook(cwd);
      return dup(path);
    }
  }
  size_t cwdlen = cwd ? strlen(cwd) : 0;
  char *out = static_cast<char *>(gen_calloc_hook(cwdlen + 2 * plen + 8, 1));
  FullPathBuilder b(out);
  const char *rest = path;
  if (network) {
    // "//server/share" is the root; ".." never leaves the share.
    const char *server_end = path + 2;
    while (*server_end && !is_sep(*server_end)) ++server_end;
    const char *share = server_end;
    while (is_sep(*share)) ++share;
    const char *share_end = share;
    while (*share_end && !is_sep(*share_end)) ++share_end;
    out[0] = out[1] = '/';
    memcpy(out + 2, path + 2, static_cast<size_t>(server_end - path - 2));
    size_t n = static_cast<size_t>(server_end - path);
    if (share_end > share) {
      out[n++] = '/';
      memcpy(out + n, share, static_cast<size_t>(share_end - share));
      n += static_cast<size_t>(share_end - share);
    }
    b.root(out, n);
    rest = share_end;
  } else if (is_letter(path[0]) && path[1] == ':') {
    // A drive has no current directory of its own here: "C:x" is "C:/x".
    const char drive[2] = {upper(path[0]), ':'};
    b.root(drive, 2);
    rest = path + 2;
  } else {
    b.root("", 0);
    if (cwd) b.components(cwd);
  }
  b.components(rest);
  b.finish(is_sep(path[plen - 1]), network);
  gen_free_hook(cwd);
  if (gen_path_separator != '/') {
    for (char *q = out; *q; ++q)
      if (*q == '/') *q = gen_path_separator;
  }
  return out;
}

int gen_is_root_path(const char *path, int n) {
  if (!path || n < 2) return 0;
  size_t len = 0;
  while (len < static_cast<size_t>(n) && path[len]) ++len;
  if (len < 2) return 0;
  if (is_letter(path[0]) && path[1] == ':') return len == 2 || (len == 3 && is_sep(path[2]));
  if (!is_sep(path[0]) || !is_sep(path[1])) return 0;
  // "\\server\share" or "\\server\share\": one separator between a server
  // and a share name, and at most one more as the last character.
  const char *rest = path + 2;
  size_t rlen = len - 2;
  size_t seps[3];
  int count = 0;
  for (size_t i = 0; i < rlen && count < 3; ++i)
    if (is_sep(rest[i])) seps[count++] = i;
  if (count == 0 || count > 2) return 0;
  if (seps[0] == 0 || seps[0] + 1 >= rlen) return 0;
  if (count == 2 && (seps[1] != rlen - 1 || seps[1] == seps[0] + 1)) return 0;
  return 1;
}

}  // extern "C"
