// Host facts, each taken on first use and kept.
#include "shared/gen_host.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/host.h"
#include "shared/gen_path.h"
#include "shared/gen_string.h"
#include "shared/gen_switch.h"
#include "shared/indgen.h"

// Whether gen_num_host_processors reads QVR_NUM_HOST_PROCESSORS.
GSWITCH(HostProcessorsEnvVariable, 1);

namespace {

// An empty first byte means no name is held, so a failed query is made again at the next call.
char g_short_name[256];
char g_full_name[1024];
char *g_version_names[2] = {nullptr, nullptr};
// The four version tests: -1 not asked yet, then 1 or 0.
int g_version_tests[4] = {-1, -1, -1, -1};

enum VersionTest { kWindows98, kXpOrLater, kVistaOrLater, kWin8OrLater };

// Needs size of at least 1, since the cut position is size - 1.
void copy_cut(const char *text, char *out, size_t size) {
  size_t n = strlen(text);
  if (n >= size) n = size - 1;
  memcpy(out, text, n);
  out[n] = '\0';
}

// Major and minor are compared only within platform 2, and a higher id passes the three "or later"
// tests outright. Version 6.1 on platform 2 is thus kVistaOrLater but not kWin8OrLater, which
// starts at 6.2.
bool answers(VersionTest test, const plat_os_version &v) {
  const uint32_t id = v.platform_id, major = v.major, minor = v.minor;
  switch (test) {
    case kWindows98:
      return id == 1 && major == 4 && minor > 0;
    case kXpOrLater:
      return id > 2 || (id == 2 && (major > 5 || (major == 5 && minor > 0)));
    case kVistaOrLater:
      return id > 2 || (id == 2 && major > 5);
    case kWin8OrLater:
      return id > 2 || (id == 2 && (major > 6 || (major == 6 && minor > 1)));
  }
  return false;
}

// A failed query is stored as 0 like a negative answer, so it isn't repeated until reset() puts -1
// back.
int version_test(VersionTest test) {
  int &cached = g_version_tests[test];
  if (cached < 0) {
    plat_os_version v;
    cached = plat_os_version_info(&v) == 0 && answers(test, v) ? 1 : 0;
  }
  return cached;
}

const char *version_word(const plat_os_version &v) {
  if (v.platform_id == 1) {
    if (v.major == 4) return v.minor == 0 ? "95" : "98";
    return nullptr;
  }
  if (v.platform_id != 2) return nullptr;
  if (v.major == 4) return "NT";
  if (v.major == 5) {
    static const char *const kNames[] = {"2000", "XP", "Server2003"};
    // The bound keeps an unlisted minor version from indexing past the table; the caller then
    // leaves the word out.
    return v.minor < 3 ? kNames[v.minor] : nullptr;
  }
  if (v.major == 6) {
    static const char *const kNames[] = {"Vista", "7"};
    return v.minor < 2 ? kNames[v.minor] : nullptr;
  }
  return nullptr;
}

char *version_name(void) {
  char *text = gen_strdup("Windows");
  plat_os_version v;
  if (plat_os_version_info(&v) == 0) {
    if (const char *word = version_word(v)) text = gen_strappend_sep(text, ' ', word);
    if (v.service_pack[0]) text = gen_strappend_sep(text, ' ', v.service_pack);
  }
  return text;
}

bool is_sep(char c) { return c == '/' || c == '\\'; }

}  // namespace

namespace gen_host_internal {
// Frees the version texts, so pointers gen_windows_version_name gave out before must not be used
// afterwards.
void reset() {
  g_short_name[0] = '\0';
  g_full_name[0] = '\0';
  for (char *&name : g_version_names) {
    gen_free_hook(name);
    name = nullptr;
  }
  for (int &test : g_version_tests) test = -1;
}
}  // namespace gen_host_internal

extern "C" {

const char *gen_hostname_short(void) {
  if (!g_short_name[0] && plat_gethostname(g_short_name, sizeof g_short_name) != 0) g_short_name[0] = '\0';
  return g_short_name;
}

const char *gen_gethostname(unsigned char use_cache) {
  // Without use_cache only the qualified name is worked out anew; the short name still comes from
  // its own cache. The result is written into the same buffer, so text returned earlier changes
  // with it.
  if (use_cache && g_full_name[0]) return g_full_name;
  const char *name = gen_hostname_short();
  if (!name[0]) return nullptr;
  copy_cut(name, g_full_name, sizeof g_full_name);
  if (!strchr(g_full_name, '.')) {
    char canonical[sizeof g_full_name];
    // When resolution fails or gives nothing, the unqualified name already copied stays as the
    // answer.
    if (plat_canonical_hostname(g_full_name, canonical, sizeof canonical) == 0 && canonical[0])
      copy_cut(canonical, g_full_name, sizeof g_full_name);
  }
  return g_full_name;
}

const char *gen_windows_version_name(int slot) {
  if (slot != 0 && slot != 1) return nullptr;
  if (!g_version_names[slot]) g_version_names[slot] = version_name();
  return g_version_names[slot];
}

int gen_is_windows98(void) { return version_test(kWindows98); }
int gen_is_xp_or_later(void) { return version_test(kXpOrLater); }
int gen_is_vista_or_later(void) { return version_test(kVistaOrLater); }
int gen_is_win8_or_later(void) { return version_test(kWin8OrLater); }

uint64_t gen_disk_free(const char *path) {
  if (!path || !*path) return 0;
  // The volume of a path that does not exist (yet) is the one of its
  // nearest existing directory, as the volume lookup of the platform the
  // system was designed for answers.
  char *p = gen_strdup(path);
  uint64_t bytes = 0;
  for (;;) {
    if (plat_disk_free(p, &bytes) == 0) break;
    bytes = 0;
    // Only a missing path is worth retrying one level up: "/a/b/c" goes on to "/a/b", then "/a".
    // Any other error ends the search with 0.
    if (errno != ENOENT && errno != ENOTDIR) break;
    char *up = gen_dirname(p);
    // A directory name equal to its own path means the top is reached; without this test the loop
    // would not end.
    if (!up || strcmp(up, p) == 0) {
      gen_free_hook(up);
      break;
    }
    // p takes over up, so exactly one string is left to free after the loop.
    gen_free_hook(p);
    p = up;
  }
  gen_free_hook(p);
  return bytes;
}

uint64_t gen_physical_memory(void) { return plat_physical_memory(); }

int gen_num_host_processors(void) {
  if (GSwitch_IsOn(&gsw_HostProcessorsEnvVariable)) {
    if (const char *value = gen_getenv("QVR_NUM_HOST_PROCESSORS", nullptr)) {
      // Text without a leading number gives 0 and falls through to the machine's count, as
      // negative values do.
      long n = strtol(value, nullptr, 0);
      if (n > 0) return n > INT_MAX ? INT_MAX : static_cast<int>(n);
    }
  }
  return plat_processor_count();
}

int gen_is_mvfs(const char *path) {
  if (!path || !*path) return 0;
  char *full = gen_fullpath(path);
  if (!full) return 0;
  size_t n = strlen(full);
  // Ends just past the last separator: "/a/b.c" gives 3, leaving "/a/".
  size_t cut = n;
  while (cut > 0 && !is_sep(full[cut - 1])) --cut;
  int result = 0;
  // No file part (no separator, or one at the end): nothing to ask about.
  if (cut > 0 && cut < n) {
    full[cut] = '\0';
    bool ok = true;
    if (is_sep(full[0]) && is_sep(full[1])) {
      // \\server\share\: the root ends at the separator after the share.
      char *q = full + 2;
      while (*q && !is_sep(*q)) ++q;
      // A path that ends before a separator follows the share, such as \\server\file cut to
      // \\server\, has no root to ask about, so ok becomes false.
      if (*q) ++q;
      while (*q && !is_sep(*q)) ++q;
      if (*q)
        q[1] = '\0';
      else
        ok = false;
    } else if (full[0] && full[1] == ':') {
      // Reduces "c:\dir\" to "c:\". The index is within the text, as the separator found above
      // puts cut at 3 or more here.
      full[3] = '\0';
    }
    char type[128];
    if (ok && plat_fs_type_name(full, type, sizeof type) == 0) result = gen_strcasecmp(type, "MVFS") == 0;
  }
  gen_free_hook(full);
  return result;
}

}  // extern "C"
