// Version stamps and version numbers: reading the stamp fields back, the
// parsed version, the version strings and the install sequence number.
#include "shared/gen_version.h"

#include <cstdarg>
#include <cstring>

#include "shared/gen_file.h"
#include "shared/gen_format.h"
#include "shared/gen_number.h"
#include "shared/gen_path.h"
#include "shared/gen_readers.h"
#include "shared/gen_string.h"
#include "shared/gen_vpath.h"
#include "shared/indconfig.h"
#include "shared/indgen.h"

namespace {

// The parsed version of the product stamp; a positive major means parsed.
int g_major = 0;
int g_minor = 0;
int g_micro = 0;

// The version strings are built here; the next call overwrites it.
char g_version_buffer[128];

int g_sequence = -1;

// The kinds shared by the customer, directory and version-control stamps.
const char *plain_stamp(const char *stamp, const char *blank, int kind) {
  if (kind == 1) return stamp + GEN_STAMP_TEXT_OFFSET;
  if (kind == 3) return version_stamp_check(stamp, blank, GEN_STAMP_TEXT_OFFSET);
  return stamp;
}

// A number read with the library's unsigned parse, base from the prefix.
// Values past the signed range read as negative.
int read_number(const char *p, const char **end) {
  char *e = nullptr;
  int v = gen_strtoul_int(p, &e, 0);
  *end = e ? e : p;
  return v;
}

void remove_trailing_blanks(char *s) {
  size_t n = strlen(s);
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) s[--n] = '\0';
}

// gen_snprintf without the compiler's format check, which calls the '0' flag
// of the short stamp format an error; on %s without a width it has no effect.
int format_text(char *buffer, size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = gen_vsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}

void format_numbers(char *buffer, size_t size, bool short_form, int major, int minor, int micro) {
  const char *prefix = short_form ? "V" : "Version ";
  if (micro != 0)
    gen_snprintf(buffer, size, "%s%d.%d.%d", prefix, major, minor, micro);
  else
    gen_snprintf(buffer, size, "%s%d.%d", prefix, major, minor);
}

// The text form of the version when the stamp's own text does not serve.
const char *version_string(const char *text, bool short_form, char *buffer, size_t size, int major, int minor,
                           int micro) {
  if (text && !gen_strisblank(text)) {
    if (!short_form) return text;
    if (gen_strcaseprefix(text, "Version ")) {
      format_text(buffer, size, "V%-0.120s", text + 8);
      if (size > 0) remove_trailing_blanks(buffer);
      return buffer;
    }
  }
  format_numbers(buffer, size, short_form, major, minor, micro);
  return buffer;
}


}  // namespace

extern "C" {

gen_sequence_dir_fn gen_sequence_dir_hook = gen_sequence_dir_default;

// ---- Stamps ------------------------------------------------------------------

const char *version_stamp_check(const char *stamp, const char *blank, int offset) {
  if (!stamp || !blank) return nullptr;
  for (int i = GEN_STAMP_TEXT_OFFSET; i <= GEN_STAMP_SIZE - 2; ++i) {
    if (stamp[i] == blank[i - GEN_STAMP_TEXT_OFFSET]) continue;
    if (stamp[i] != '\0') return stamp + offset;
    // The stamp's text ends here. The byte four places on in the template is
    // compared to tell a cut-short text from a written one; past the
    // template's end (the last three places) it reads as NUL.
    char beyond = i < GEN_STAMP_BLANK_SIZE ? blank[i] : '\0';
    return beyond == ' ' || beyond == '\0' ? nullptr : stamp + offset;
  }
  return nullptr;
}

const char *version_stamp_product(int kind) {
  switch (kind) {
    case 1:
      return gen_stamp_product + GEN_STAMP_TEXT_OFFSET;
    case 2:
      return gen_stamp_product + GEN_STAMP_VERSION_OFFSET;
    case 3:
      return version_stamp_check(gen_stamp_product, gen_stamp_product_blank, GEN_STAMP_VERSION_OFFSET);
    default:
      return gen_stamp_product;
  }
}

const char *version_stamp_customer(int kind) {
  return plain_stamp(gen_stamp_customer, gen_stamp_customer_blank, kind);
}

const char *version_stamp_directory(int kind) {
  return plain_stamp(gen_stamp_directory, gen_stamp_directory_blank, kind);
}

const char *version_stamp_vcinfo(int kind) { return plain_stamp(gen_stamp_vcinfo, gen_stamp_vcinfo_blank, kind); }

const char *gen_getversionstamp(void) { return version_stamp_product(0); }

int32_t build_stamp_word(int index) {
  if (index < 0 || index > 9) return -1;
  const unsigned char *p = gen_build_record + (9 - index) * 4;
  uint32_t w = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
               (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
  return static_cast<int32_t>(w);
}

void version_stamp_nop(void) {}

// ---- Version numbers ---------------------------------------------------------

void gen_parse_version_text(const char *text, int *major, int *minor, int *micro) {
  int ma = 7, mi = 0, mc = 0;
  const char *p = text;
  if (p) {
    while (*p && (*p < '0' || *p > '9')) ++p;
  }
  if (p && *p) {
    const char *end = p;
    int v = read_number(p, &end);
    // A major that reads as 0, or as negative after overflowing 32 bits, is
    // no version; 7 stands in for it as for a stamp without digits.
    if (v > 0) {
      ma = v;
      if (*end == '.') {
        mi = read_number(end + 1, &end);
        if (mi < 0) mi = 0;
        if (*end == '.') {
          mc = read_number(end + 1, &end);
          if (mc < 0) mc = 0;
        }
      }
    }
  }
  if (major) *major = ma;
  if (minor) *minor = mi;
  if (micro) *micro = mc;
}

void gen_parse_version(void) {
  if (g_major > 0) return;
  gen_parse_version_text(version_stamp_product(2), &g_major, &g_minor, &g_micro);
}

int gen_getversion(int *minor, int *micro) {
  gen_parse_version();
  if (minor) *minor = g_minor;
  if (micro) *micro = g_micro;
  return g_major;
}

int gen_getmajorversion(void) {
  gen_parse_version();
  return g_major;
}

const char *gen_getversionstring(bool short_form) {
  gen_parse_version();
  return version_string(version_stamp_product(2), short_form, g_version_buffer, sizeof g_version_buffer, g_major,
                        g_minor, g_micro);
}

const char *gen_version_string_of(const char *text, bool short_form, char *buffer, size_t size) {
  int major = 0, minor = 0, micro = 0;
  gen_parse_version_text(text, &major, &minor, &micro);
  return version_string(text, short_form, buffer, size, major, minor, micro);
}

// ---- Install sequence number -------------------------------------------------

int gen_sequence_for_release(const char *release) {
  if (release && strcmp(release, "v50") == 0) return 149;
  if (release && strcmp(release, "v54") == 0) return 219;
  return 1000000;
}

int gen_sequence_in_dir(const char *dir) {
  int value = 0;
  if (dir && *dir) {
    char *line = nullptr;
    static const char *const kNames[] = {".comp_sequence", ".sequence"};
    for (const char *name : kNames) {
      char *path = gen_pathjoin(dir, name);
      // The second file stands in only for a first that is missing: a first
      // file that is present decides, also when it is empty or gives no
      // number. A directory of that name is no marker file.
      const bool present = V_access(path, 0) == 0 && gen_isdir(path) != 1;
      if (present) line = gen_read_first_line(path);
      gen_free_hook(path);
      if (present) break;
    }
    if (line) value = gen_strtoul_int(line, nullptr, 10);
    gen_free_hook(line);
  }
  return value > 0 ? value : gen_sequence_for_release("v50");
}

const char *gen_sequence_dir_default(void) { return gen_getdefaultsdir(2); }

int gen_getsequence(void) {
  if (g_sequence < 0) g_sequence = gen_sequence_in_dir(gen_sequence_dir_hook ? gen_sequence_dir_hook() : nullptr);
  return g_sequence;
}

}  // extern "C"
