// Source roots: parsing root lists, the process-wide list, and the part of
// a path below a root.
#include "shared/gen_source_roots.h"

#include <cstring>

#include "shared/gen_path.h"
#include "shared/gen_progdir.h"
#include "shared/gen_string.h"
#include "shared/gen_vpath.h"
#include "shared/indgen.h"

namespace {

// Slots kept free for one text beyond its entries: the arrays are grown to
// start + kGrowSlots whenever fewer than GEN_SOURCE_ROOTS_MAX + 1 are left.
constexpr int kGrowSlots = 138;
// V_resolve_node writes into a buffer of this size.
constexpr int kNodeBuffer = 1024;

// Process-wide state behind the functions here. roots and written run in parallel: slot i of each
// describes the same root, and written[i] stays null unless resolving changed an absolute entry.
// Slots from count up to capacity are null, which lets the frees and the terminator work without
// extra bookkeeping.
struct SourceRoots {
  char **roots = nullptr;
  char **written = nullptr;
  int count = 0;
  int capacity = 0;
  int unresolved = 0;
  int use_viewpath = 0;
};

SourceRoots g_roots;

bool is_sep(char c) { return c == '/' || c == '\\'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Walks capacity rather than count, relying on unused slots being null. use_viewpath is left
// alone, so that choice survives replacing the list.
void free_list() {
  for (int i = 0; i < g_roots.capacity; ++i) {
    if (g_roots.roots) gen_free_hook(g_roots.roots[i]);
    if (g_roots.written) gen_free_hook(g_roots.written[i]);
  }
  gen_free_hook(g_roots.roots);
  gen_free_hook(g_roots.written);
  g_roots.roots = nullptr;
  g_roots.written = nullptr;
  g_roots.count = 0;
  g_roots.capacity = 0;
  g_roots.unresolved = 0;
}

// Guarantees room for a full text plus its null terminator. With start 0 and no arrays, 0 - 0 is
// below 129, so 138 slots are allocated. Growing may move both arrays, so pointers handed out
// earlier by gen_get_source_roots must not be kept across an add.
void ensure_capacity(int start) {
  if (g_roots.capacity - start >= GEN_SOURCE_ROOTS_MAX + 1) return;
  int slots = start + kGrowSlots;
  g_roots.roots = static_cast<char **>(gen_realloc_array(g_roots.roots, static_cast<uint64_t>(slots), sizeof(char *)));
  g_roots.written =
      static_cast<char **>(gen_realloc_array(g_roots.written, static_cast<uint64_t>(slots), sizeof(char *)));
  // New slots must be null because parse frees a slot's old contents before storing into it.
  for (int i = g_roots.capacity; i < slots; ++i) g_roots.roots[i] = g_roots.written[i] = nullptr;
  g_roots.capacity = slots;
}

// The entries of text, cut at ';' and ','; at most GEN_SOURCE_ROOTS_MAX.
int count_entries(const char *text) {
  // Separators plus one, so "a;;b" counts 3 and "a;" counts 2; empty entries need their own place
  // in the index map.
  int n = 1;
  for (const char *p = text; *p; ++p)
    if (*p == ';' || *p == ',') ++n;
  return n < GEN_SOURCE_ROOTS_MAX ? n : GEN_SOURCE_ROOTS_MAX;
}

// Parses text into the list from index start on. Returns the index behind
// the last root.
int parse(const char *text, int normalise, bool resolve, int **index_map, int *map_count) {
  // Cleared first so that an empty text leaves the caller with a null map and a count of 0.
  if (index_map) *index_map = nullptr;
  if (map_count) *map_count = 0;
  int start = g_roots.count;
  if (!text || !*text) {
    // Nothing to add; a list kept from before stays as it is.
    if (start == 0) free_list();
    return start;
  }
  ensure_capacity(start);
  int entries = count_entries(text);
  int *map = nullptr;
  if (index_map) {
    map = static_cast<int *>(gen_calloc_hook(static_cast<uint64_t>(entries), sizeof(int)));
    for (int i = 0; i < entries; ++i) map[i] = -1;
    *index_map = map;
    if (map_count) *map_count = entries;
  }
  int next = start;
  const char *p = text;
  for (int e = 0; e < entries; ++e) {
    const char *end = p;
    while (*end && *end != ';' && *end != ',') ++end;
    size_t n = static_cast<size_t>(end - p);
    while (n > 1 && is_sep(p[n - 1])) --n;
    char *entry = gen_strndup(p, static_cast<int64_t>(n));
    // Advances from end, not from the trimmed length, and before the empty-entry check, so that
    // continue cannot loop on the same entry.
    p = *end ? end + 1 : end;
    if (n == 0) {
      if (map) map[e] = -2;
      gen_free_hook(entry);
      continue;
    }
    int slot = -1;
    char *stored;
    if (resolve) {
      char buffer[kNodeBuffer];
      // Duplicated at once because buffer lives only for this iteration.
      stored = gen_strdup(V_resolve_node(entry, buffer));
    } else {
      // Duplicates are looked for only when a map is wanted; without one, a repeated entry gets a
      // slot of its own. The search runs up to next, so it also covers entries added earlier from
      // this same text.
      if (map)
        for (int i = 0; i < next && slot < 0; ++i)
          if (gen_strequal(g_roots.roots[i], entry)) slot = i;
      stored = gen_strdup(entry);
      // Stays set until the list is freed, and makes later lookups leave relative names relative.
      g_roots.unresolved = 1;
    }
    if (slot < 0) slot = next++;
    // Compared before normalising, so only a change made by resolving produces a written form.
    char *written = gen_is_absolute(entry) && strcmp(entry, stored) != 0 ? gen_strdup(entry) : nullptr;
    if (normalise) gen_normalize_path(stored);
    gen_free_hook(g_roots.roots[slot]);
    gen_free_hook(g_roots.written[slot]);
    g_roots.roots[slot] = stored;
    g_roots.written[slot] = written;
    if (map) map[e] = slot;
    gen_free_hook(entry);
  }
  g_roots.roots[next] = nullptr;
  g_roots.written[next] = nullptr;
  g_roots.count = next;
  return next;
}

}  // namespace

extern "C" {

int gen_set_source_roots(const char *text, int normalise) {
  free_list();
  return parse(text, normalise, true, nullptr, nullptr);
}

int gen_add_source_roots(const char *text, int normalise, unsigned char keep, int **index_map, int *map_count) {
  if (!keep) free_list();
  // Read after the optional free, so the difference counts just the slots this call added; entries
  // that reused a slot do not count.
  int before = g_roots.count;
  return parse(text, normalise, false, index_map, map_count) - before;
}

int *gen_source_roots_use_viewpath(void) {
  g_roots.use_viewpath = 1;
  return &g_roots.use_viewpath;
}

void gen_free_source_roots(void) { free_list(); }

// Hands out the live arrays, not copies; they still belong to the list and become invalid once it
// is freed or regrown.
int gen_get_source_roots(char ***roots, char ***written_forms) {
  if (roots) *roots = g_roots.roots;
  if (written_forms) *written_forms = g_roots.written;
  return g_roots.count;
}

char *gen_source_root_relative(const char *name, int *index, char **roots, char **written_forms, int count,
                               int unresolved) {
  if (index) *index = -1;
  if (!name) return nullptr;
  // Tested before the count, so the view path can answer even with an empty list.
  if (g_roots.use_viewpath && gen_viewpath_active()) {
    if (index) *index = 0;
    return V_root_relative(name);
  }
  if (count <= 0 || !roots) return nullptr;
  int entries_unresolved = unresolved >= 0 ? unresolved : g_roots.unresolved;
  char *full = nullptr;
  if (!gen_is_absolute(name) && !entries_unresolved) full = gen_normalize_path(gen_pathcat(gen_getcwd(), name));
  const char *subject = full ? full : name;
  char *result = nullptr;
  // List order decides, not the longest match: with roots "/a" and "/a/b", the name "/a/b/c" gives
  // "b/c" at index 0. Each root is tried before its written form.
  for (int i = 0; i < count && !result; ++i) {
    result = gen_root_relative(roots[i], subject);
    if (!result && written_forms) result = gen_root_relative(written_forms[i], subject);
    if (result && index) *index = i;
  }
  gen_free_hook(full);
  return result;
}

char *gen_find_source_root(const char *name, int *index) {
  return gen_source_root_relative(name, index, g_roots.roots, g_roots.written, g_roots.count, -1);
}

char *gen_root_relative(const char *root, const char *name) {
  if (!root || !name) return nullptr;
  bool fold = gen_is_drive_path(root) == 1;
  size_t i = 0;
  while (root[i] && name[i] && (fold ? (root[i] | 0x20) == (name[i] | 0x20) : root[i] == name[i])) ++i;
  const char *r = root + i;
  while (is_sep(*r)) ++r;
  // Leftover root text other than separators means name diverged or ended early. Root "/src/"
  // still holds "/src", since only "/" remains.
  if (*r) return nullptr;
  const char *rest = name + i;
  if (!*rest) return gen_strdup(".");
  // The common part may end with a separator of its own (the root "/"):
  // the name then goes on below the root as well.
  bool below = is_sep(*rest) || (i > 0 && is_sep(name[i - 1]));
  // Rejects a match that stops inside a component: root "/src" and name "/srcs/x" leave "s/x" with
  // no separator on either side of the cut.
  if (!below) return nullptr;
  while (is_sep(*rest)) ++rest;
  return gen_strdup(*rest ? rest : ".");
}

// "C:" and "C:/x" give 1, while "C:x" gives 0 because no separator follows the colon.
int gen_is_drive_path(const char *name) {
  if (!name || !is_letter(name[0])) return 0;
  if (name[1] == ':' && name[2] == '\0') return 1;
  // The first ":" followed by a separator, with no separator before it.
  for (const char *p = name; *p; ++p) {
    if (is_sep(*p)) return 0;
    if (p[0] == ':' && is_sep(p[1])) return 1;
  }
  return 0;
}

}  // extern "C"
