// Path names: the separator, normalisation, joining, the tests, taking a
// path apart and editing extensions. Pure string work.
#include "shared/gen_path.h"

#include <cstring>

#include "shared/indgen.h"

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }
bool is_dir_mark(char c) { return c == '/' || c == '\\' || c == ':'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }
bool has_drive(const char *p) { return is_letter(p[0]) && p[1] == ':'; }

// New strings come from the allocation hook, zero-filled, and are freed by
// the caller with gen_free. Exhaustion ends the process inside the hook.
char *new_copy(const char *s, size_t n) {
  char *r = static_cast<char *>(gen_calloc_hook(n + 1, 1));
  if (n) memcpy(r, s, n);
  return r;
}

char *dup(const char *s) { return s ? new_copy(s, strlen(s)) : nullptr; }

// a, b and c (each may be NULL, read as empty) in one new string.
char *concat3(const char *a, const char *b, const char *c) {
  size_t na = a ? strlen(a) : 0, nb = b ? strlen(b) : 0, nc = c ? strlen(c) : 0;
  char *r = static_cast<char *>(gen_calloc_hook(na + nb + nc + 1, 1));
  if (na) memcpy(r, a, na);
  if (nb) memcpy(r + na, b, nb);
  if (nc) memcpy(r + na + nb, c, nc);
  return r;
}

// Equal ignoring ASCII letter case; two NULL pointers are equal.
bool equal_nocase(const char *a, const char *b) {
  if (!a || !b) return a == b;
  for (; lower(*a) == lower(*b); ++a, ++b)
    if (!*a) return true;
  return false;
}

const char *skip_one_dot(const char *ext) { return (ext && *ext == '.') ? ext + 1 : ext; }

// p begins with the component name ("." or ".."): name followed by '/' or
// the end.
bool is_component(const char *p, const char *name) {
  size_t n = strlen(name);
  return strncmp(p, name, n) == 0 && (p[n] == '/' || p[n] == '\0');
}

bool dot_or_slash(char c) { return c == '.' || c == '/'; }

// The quick test: whether the body holds "..", "./", "/." or "//" anywhere
// (a leading "./" does not count), i.e. whether there is anything to fold.
bool needs_folding(const char *body) {
  const char *p = body;
  if (p[0] == '.' && p[1] == '/') ++p;
  for (; p[0] && p[1]; ++p)
    if (dot_or_slash(p[0]) && dot_or_slash(p[1])) return true;
  return false;
}

// Folds empty, "." and ".." components of the body (which follows root),
// with '/' as the only separator.
void fold_components(char *root, char *body) {
  size_t body_len = strlen(body);
  // A separator the caller wrote at the end stays ("a/./b/" gives "a/b/");
  // one left over from removing a last ".." goes.
  bool keep_trailing = body_len > 1 && body[body_len - 1] == '/';

  char *cursor = body;
  while (*cursor) {
    char *slash = strchr(cursor, '/');
    if (!slash) break;
    char *next = slash + 1;
    size_t len = static_cast<size_t>(slash - cursor);
    if (cursor == slash) {  // empty component, from "//"
      gen_strmove_left(slash, slash + 1);
      cursor = body;
    } else if (is_component(next, ".")) {
      gen_strmove_left(slash, slash + 2);
    } else if (len == 2 && cursor[0] == '.' && cursor[1] == '.') {
      cursor = next;  // a leading ".." has nothing to cancel
    } else if (len == 1 && cursor[0] == '.' && is_component(next, "..")) {
      gen_strmove_left(cursor, cursor + 2);
      cursor = body;
    } else if (is_component(next, "..")) {
      gen_strmove_left(cursor, next + 2);  // what follows, '/' included, moves up
      cursor = body;
    } else {
      cursor = next;
    }
  }

  // Nothing climbs above a root separator.
  if (*root == '/') {
    while (root[1] == '.' && root[2] == '.') {
      if (root[3] == '\0') {
        root[1] = '\0';
      } else if (root[3] == '/') {
        gen_strmove_left(root + 1, root + 4);
        continue;
      }
      break;
    }
  }

  body_len = strlen(body);
  if (!keep_trailing && body_len > 1 && body[body_len - 1] == '/') body[body_len - 1] = '\0';
}

// Walks dir and p together ignoring letter case; the position in p after
// dir, or NULL when p does not begin with dir. last gets dir's last
// character ('\0' for an empty dir).
const char *after_prefix(const char *dir, const char *p, char *last) {
  *last = '\0';
  for (; *dir; ++dir, ++p) {
    if (lower(*dir) != lower(*p)) return nullptr;
    *last = *dir;
  }
  return p;
}

}  // namespace

extern "C" {

char gen_path_separator = '/';

void gen_set_path_separator(int c) {
  if (c == '/' || c == '\\') gen_path_separator = static_cast<char>(c);
}

// ---- Normalisation ----

char *gen_strmove_left(char *to, const char *from) {
  memmove(to, from, strlen(from) + 1);
  return to;
}

char *gen_normalize_path_ex(char *path, int native) {
  if (!path) return nullptr;
  char *root = path;
  if (native) {
    for (char *q = path; *q; ++q)
      if (*q == '\\') *q = '/';
    if (path[0] == '/' && path[1] == '/') {
      // A network path: the server name belongs to the root.
      char *slash = strchr(path + 2, '/');
      root = slash ? slash : path + strlen(path);
    } else if (has_drive(path)) {
      path[0] = upper(path[0]);
      root = path + 2;
    }
  }
  char *body = root + (*root == '/' ? 1 : 0);
  if (needs_folding(body)) fold_components(root, body);
  if (native && gen_path_separator != '/') {
    for (char *q = path; *q; ++q)
      if (*q == '/') *q = gen_path_separator;
  }
  return path;
}

char *gen_normalize_path(char *path) { return gen_normalize_path_ex(path, 1); }
char *gen_normalize_path_native(char *path) { return gen_normalize_path_ex(path, 1); }
char *gen_normalize_path_slash(char *path) { return gen_normalize_path_ex(path, 0); }

// ---- Joining ----

char *gen_pathcat(const char *dir, const char *name) {
  if (name && name[0] != '~' && gen_is_absolute(name)) return dup(name);
  if (!dir || !*dir) return dup(name);
  char *joined;
  if (!name || !*name) {
    joined = dup(dir);
  } else if (is_sep(dir[strlen(dir) - 1])) {
    joined = concat3(dir, name, nullptr);
  } else {
    const char sep[2] = {gen_path_separator, '\0'};
    joined = concat3(dir, sep, name);
  }
  gen_normalize_path(joined);
  if (!*joined) {
    gen_free_hook(joined);
    joined = dup(gen_curdir_name());
  }
  return joined;
}

char *gen_pathcat_flag(const char *dir, const char *name, int flag) {
  (void)flag;
  return gen_pathcat(dir, name);
}

char *gen_pathjoin(const char *dir, const char *name) {
  if (!name || !*name) return dup(dir);
  if (!dir || !*dir) return dup(name);
  if (gen_is_absolute(name)) return dup(name);
  return gen_pathcat(dir, name);
}

char *gen_pathcat_free(char *dir, const char *name) {
  char *r = gen_pathcat(dir, name);
  gen_free_hook(dir);
  return r;
}

char *gen_pathjoin_free(char *dir, const char *name) {
  char *r = gen_pathjoin(dir, name);
  gen_free_hook(dir);
  return r;
}

char *gen_pathjoin3(const char *a, const char *b, const char *c) { return gen_pathjoin_free(gen_pathjoin(a, b), c); }

char *gen_pathjoin_cat(const char *a, const char *b, const char *c) { return gen_pathcat_free(gen_pathjoin(a, b), c); }

char *gen_pathjoin3_cat(const char *a, const char *b, const char *c, const char *d) {
  return gen_pathcat_free(gen_pathjoin3(a, b, c), d);
}

char *gen_derived_path(const char *dir, const char *name, const char *suffix, const char *ext) {
  if (!name) return gen_pathcat(dir, ext);
  const char *base = gen_basename(name);
  ext = skip_one_dot(ext);
  const char *dot = strrchr(base, '.');
  size_t stem = dot ? static_cast<size_t>(dot - base) : strlen(base);
  size_t ndir = dir ? strlen(dir) : 0;
  // No second separator after a dir that ends in one: after "/" it would
  // make a network prefix ("//x") that normalisation keeps.
  bool sep = ndir > 0 && !is_sep(dir[ndir - 1]);
  size_t nsuffix = suffix ? strlen(suffix) : 0;
  size_t next = ext ? strlen(ext) + 1 : 0;
  char *r = static_cast<char *>(gen_calloc_hook(ndir + (sep ? 1 : 0) + stem + nsuffix + next + 1, 1));
  char *w = r;
  if (ndir) {
    memcpy(w, dir, ndir);
    w += ndir;
  }
  if (sep) *w++ = gen_path_separator;
  if (stem) {
    memcpy(w, base, stem);
    w += stem;
  }
  if (nsuffix) {
    memcpy(w, suffix, nsuffix);
    w += nsuffix;
  }
  if (ext) {
    *w++ = '.';
    memcpy(w, ext, next - 1);
  }
  if (dir) gen_normalize_path(r);
  return r;
}

// ---- Tests ----

int gen_is_absolute(const char *p) {
  if (!p || !*p) return 0;
  return is_sep(p[0]) || p[1] == ':' || (p[0] == '~' && (p[1] == '\0' || is_sep(p[1])));
}

int gen_path_is_absolute(const char *p) { return gen_is_absolute(p); }
int gen_is_absolute_flag(const char *p) { return gen_is_absolute(p); }

int gen_is_rooted(const char *p) {
  if (!p || !*p) return 0;
  return is_sep(p[0]) || p[0] == '~' || p[1] == ':';
}

int gen_is_basename(const char *p) { return p && *p && gen_basename(p) == p; }
int gen_is_filename(const char *p) { return p && *p && gen_filename(p) == p; }
int gen_path_is_filename(const char *p) { return gen_is_filename(p); }

int gen_basename_equal(const char *p, const char *s) {
  const char *base = gen_basename(p);
  return base && *base && s && strcmp(base, s) == 0;
}

int gen_path_equal(const char *a, const char *b) { return equal_nocase(a, b); }

int gen_path_same_dir(const char *a, const char *b) {
  if (!a || !b) return 0;
  while (*a && lower(*a) == lower(*b)) ++a, ++b;
  return strpbrk(a, "/\\:") == nullptr && strpbrk(b, "/\\:") == nullptr;
}

int gen_path_is_child(const char *dir, const char *p) {
  if (!dir || !p) return 0;
  char last;
  const char *rest = after_prefix(dir, p, &last);
  if (!rest) return 0;
  const char *after = rest;
  while (is_sep(*after)) ++after;
  if (after == rest && last != '\0' && !is_sep(last)) return 0;
  return strpbrk(after, "/\\:") == nullptr;
}

int gen_path_is_within(const char *dir, const char *p) {
  if (!dir || !p) return 0;
  char last;
  const char *rest = after_prefix(dir, p, &last);
  if (!rest) return 0;
  return is_sep(*rest) || is_sep(last);
}

int gen_path_has_tail(const char *path, const char *tail, int case_sensitive) {
  if (!path || !tail) return 0;
  const char sep[2] = {gen_path_separator, '\0'};
  char *p = gen_normalize_path(dup(path));
  char *t = gen_normalize_path(dup(tail));
  // Both are compared in the form that begins with the separator, so that a
  // tail matches whole components only.
  if (p[0] != gen_path_separator) {
    char *q = gen_normalize_path(concat3(sep, p, nullptr));
    gen_free_hook(p);
    p = q;
  }
  if (t[0] != gen_path_separator) {
    char *q = gen_normalize_path(concat3(sep, t, nullptr));
    gen_free_hook(t);
    t = q;
  }
  const char *tp = t;
  for (;;) {
    if (tp[0] == gen_path_separator && tp[1] == '.' && tp[2] == gen_path_separator) {
      tp += 2;
    } else if (tp[0] == gen_path_separator && tp[1] == '.' && tp[2] == '.' && tp[3] == gen_path_separator) {
      tp += 3;
    } else {
      break;
    }
  }
  size_t np = strlen(p), nt = strlen(tp);
  int result = 0;
  if (nt <= np) {
    const char *end = p + (np - nt);
    result = case_sensitive ? strcmp(end, tp) == 0 : equal_nocase(end, tp);
  }
  gen_free_hook(p);
  gen_free_hook(t);
  return result;
}

int gen_same_stem(const char *a, const char *b) {
  const char *ba = gen_basename(a), *bb = gen_basename(b);
  if (!ba || !bb) return 0;
  int na = gen_stem_length(ba), nb = gen_stem_length(bb);
  return na == nb && memcmp(ba, bb, static_cast<size_t>(na)) == 0;
}

int gen_has_extension(const char *name, const char *ext) {
  const char *e = gen_get_extension(name);
  if (!e) return 0;
  return !ext || equal_nocase(e, skip_one_dot(ext));
}

int gen_path_has_extension(const char *name, const char *ext) { return gen_has_extension(name, ext); }

// ---- Taking apart ----

const char *gen_basename(const char *p) {
  if (!p) return nullptr;
  const char *last = nullptr;
  for (const char *q = p; *q; ++q)
    if (is_sep(*q)) last = q;
  if (last) return last + 1;
  return has_drive(p) ? p + 2 : p;
}

const char *gen_filename(const char *p) {
  if (!p) return nullptr;
  const char *last = nullptr;
  for (const char *q = p; *q; ++q)
    if (is_dir_mark(*q)) last = q;
  return last ? last + 1 : p;
}

const char *gen_path_filename(const char *p) { return gen_filename(p); }

char *gen_dirname(const char *p) {
  if (!p) return nullptr;
  const char *last = nullptr;
  for (const char *q = p; *q; ++q)
    if (is_dir_mark(*q)) last = q;
  if (!last) return nullptr;
  size_t cut = static_cast<size_t>(last - p);
  // A root keeps its separator and a drive its colon ("/", "C:", "C:/").
  if (cut == 0 || *last == ':' || last[-1] == ':') ++cut;
  return new_copy(p, cut);
}

char *gen_path_dirname(const char *p) { return gen_dirname(p); }

char *gen_first_component(const char *p) {
  if (!p) return nullptr;
  while (is_sep(*p)) ++p;
  const char *end = p;
  while (*end && !is_dir_mark(*end)) ++end;
  if (*end == ':') ++end;
  return new_copy(p, static_cast<size_t>(end - p));
}

const char *gen_first_component_end(const char *p) {
  if (!p) return nullptr;
  const char *q = p;
  while (is_sep(*q)) ++q;
  const char *mark = strpbrk(q, "/\\:");
  if (mark) return *mark == ':' ? mark + 1 : mark;
  return q > p ? q - 1 : nullptr;
}

int gen_stem_length(const char *name) {
  if (!name) return 0;
  const char *dot = strrchr(name, '.');
  return static_cast<int>(dot ? dot - name : static_cast<long>(strlen(name)));
}

const char *gen_get_extension(const char *name) {
  if (!name) return nullptr;
  const char *dot = strrchr(gen_basename(name), '.');
  if (!dot) return nullptr;
  const char *ext = dot + 1;
  size_t len = strlen(name);
  if (!is_digit(ext[0]) || ext - name < 5 || !is_digit(name[len - 1])) return ext;

  // A versioned library: "lib.so.1" or "lib.so.1.2" is a shared object.
  // Digit runs are passed back over no further than the fourth character.
  size_t i = len - 1;
  while (i > 3 && is_digit(name[i])) --i;
  if (name[i] != '.') return ext;
  --i;
  if (is_digit(name[i])) {
    while (i > 3 && is_digit(name[i])) --i;
    if (name[i] != '.') return ext;
    --i;
  }
  if (name[i - 2] == '.' && name[i - 1] == 's') {
    if (name[i] == 'o') return "so";
    if (name[i] == 'a') return "sa";
  }
  return ext;
}

// ---- Extension editing ----

char *gen_replace_extension(const char *path, const char *ext) {
  ext = skip_one_dot(ext);
  if (!path) return dup(ext);
  char *copy = dup(path);
  char *dot = strrchr(const_cast<char *>(gen_basename(copy)), '.');
  if (dot) *dot = '\0';
  if (!ext) return copy;
  char *r = concat3(copy, ".", ext);
  gen_free_hook(copy);
  return r;
}

char *gen_add_extension(const char *path, const char *ext) {
  ext = skip_one_dot(ext);
  if (!path) return dup(ext);
  if (!ext) return dup(path);
  return concat3(path, ".", ext);
}

char *gen_basename_replace_extension(const char *path, const char *ext) {
  return gen_replace_extension(gen_basename(path), ext);
}

char *gen_symbol_file_name(const char *path) { return gen_replace_extension(path, gen_getenv("QUILNSYM", ".sym")); }

const char *gen_curdir_name(void) { return "."; }

}  // extern "C"
