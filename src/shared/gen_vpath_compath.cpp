// Canonical '/'-paths for the view-path mapping: empty components and "."
// go, ".." takes the component before it with it. Both forms work in place
// with a read and a write position; the text never grows (but for the "."
// of an empty path).
#include <cstring>

#include "shared/gen_vpath.h"
#include "shared/genout.h"
#include "shared/indgen.h"

namespace {

constexpr int kMaxComponents = 128;

bool is_dotdot(const char *p, size_t len) { return len == 2 && p[0] == '.' && p[1] == '.'; }
bool is_dot(const char *p, size_t len) { return len == 1 && p[0] == '.'; }

// At the component limit the unread rest moves up behind what was written,
// so the caller goes on with a partly canonical text that has lost nothing.
void keep_rest(char *path, size_t w, size_t r) { memmove(path + w, path + r, strlen(path + r) + 1); }

// Copies the characters of the component at r down to w; r ends on the '/'
// or the NUL behind it.
void copy_component(char *path, size_t &w, size_t &r) {
  while (path[r] != '/' && path[r] != '\0') path[w++] = path[r++];
}

// A trailing '/' goes unless it is the first character.
void finish(char *path, size_t w) {
  path[w] = '\0';
  if (w > 1 && path[w - 1] == '/') path[w - 1] = '\0';
}

}  // namespace

extern "C" {

char *V_compath(char *path) {
  if (!path) return nullptr;
  if (!*path) {
    path[0] = '.';
    path[1] = '\0';
    return path;
  }
  size_t starts[kMaxComponents];
  bool dotdot[kMaxComponents];
  int count = 0;
  // The first character is kept as it is; component 0 starts behind a
  // leading '/', else at the beginning.
  size_t w = 1, r = 1;
  size_t cur = path[0] == '/' ? 1 : 0;
  for (;;) {
    copy_component(path, w, r);
    const char c = path[r];
    const size_t len = w - cur;
    if (len == 0) {
      // An empty component ("//"): nothing is written.
    } else if (is_dotdot(path + cur, len) && count > 0 && !dotdot[count - 1]) {
      // "x/.." goes; "../.." and a leading ".." stay.
      --count;
      w = starts[count];
      cur = w;
    } else if (is_dot(path + cur, len)) {
      w = cur;
    } else {
      if (count == kMaxComponents) {
        keep_rest(path, w, r);
        gen_error("[V_compath]: too many directory components for \"%s\"", path);
        return path;
      }
      starts[count] = cur;
      dotdot[count] = is_dotdot(path + cur, len);
      ++count;
      if (c == '/') {
        path[w++] = '/';
        cur = w;
      }
    }
    if (c == '\0') break;
    ++r;
  }
  if (w == 0) {
    path[0] = '.';
    path[1] = '\0';
    return path;
  }
  finish(path, w);
  return path;
}

char *V2_compath(char *path) {
  if (!path) return nullptr;
  if (path[0] != '/') {
    // The text is message text, not a format: the path may hold '%'.
    static const char kHead[] = "INTERNAL ERROR: libvp: chdir: compath2: (1) [";
    static const char kTail[] = "] not absolute path";
    size_t n = strlen(path);
    char *text = static_cast<char *>(gen_calloc_hook(sizeof kHead + n + sizeof kTail, 1));
    memcpy(text, kHead, sizeof kHead - 1);
    memcpy(text + sizeof kHead - 1, path, n);
    memcpy(text + sizeof kHead - 1 + n, kTail, sizeof kTail);
    gen_perror_exit(1, "%s", text);
    gen_free_hook(text);  // reached only when the exit hook returns
    return path;
  }
  size_t starts[kMaxComponents];
  int count = 0;
  bool dropped = false;
  size_t w = 1, r = 1, cur = 1;
  for (;;) {
    copy_component(path, w, r);
    const char c = path[r];
    const size_t len = w - cur;
    if (len == 0) {
      // An empty component: nothing is written.
    } else if (is_dotdot(path + cur, len)) {
      // ".." takes whatever component comes before it; directly below the
      // root it goes alone, as "/.." is "/".
      if (count > 0)
        w = starts[--count];
      else
        w = cur;
      cur = w;
      dropped = true;
    } else if (is_dot(path + cur, len)) {
      w = cur;
      dropped = true;
    } else {
      if (count == kMaxComponents) {
        keep_rest(path, w, r);
        gen_error("[V2_compath]: too many directory components for \"%s\"", path);
        return path;
      }
      starts[count++] = cur;
      if (c == '/') {
        path[w++] = '/';
        cur = w;
      }
      if (dropped) {
        // The first component that survives a drop ends the work: the rest
        // is copied as it is, with repeated '/' still collapsed.
        if (c == '\0') break;
        ++r;
        while (path[r]) {
          if (path[r] == '/' && path[w - 1] == '/') {
            ++r;
            continue;
          }
          path[w++] = path[r++];
        }
        break;
      }
    }
    if (c == '\0') break;
    ++r;
  }
  finish(path, w);
  return path;
}

}  // extern "C"
