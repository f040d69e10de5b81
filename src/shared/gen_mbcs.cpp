// MBCS strings: character lengths, boundary scans and character-wise
// reversal under the C library's current locale.
#include "shared/gen_mbcs.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "shared/indgen.h"

namespace {

// Cached maximum character length. Unguarded, like the locale itself.
signed char g_mb_cur_max = 8;

}  // namespace

extern "C" {

int gen_mb_cur_max(void) { return static_cast<unsigned char>(g_mb_cur_max); }

char *gen_setlocale(int category, const char *locale) {
  char *result = setlocale(category, locale);
  if (locale) g_mb_cur_max = result ? static_cast<signed char>(MB_CUR_MAX) : 8;
  return result;
}

int gen_mb_highbit(int byte) { return (byte & 0x80) ? 1 : 0; }

int gen_mblen(const char *text) {
  if (!text) return -1;
  if (*text == '\0') return 0;
  if (!(static_cast<unsigned char>(*text) & 0x80)) return 1;
  // At most twice the cached maximum, and never past the terminating NUL.
  // A state of our own keeps the call re-entrant.
  const size_t window = strnlen(text, 2 * static_cast<size_t>(gen_mb_cur_max()));
  mbstate_t state;
  memset(&state, 0, sizeof state);
  const size_t n = mbrlen(text, window, &state);
  if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0) return 1;
  return static_cast<int>(n);
}

// The scan always walks from the start of the text. Skipping ahead to just
// below the limit would save time on long texts, but a restart inside a
// character finds wrong boundaries: in encodings whose trailing bytes can
// look like leading bytes, and in UTF-8 once the cached maximum is smaller
// than twice the longest character (after gen_setlocale gives 6).
char *gen_mbscan(const char *text, int limit, int mode, int stop_on_invalid, int *position, int *count,
                 int *last_length) {
  if (!text) return nullptr;
  const int64_t lim = limit < 0 ? 0 : limit;

  int64_t pos = 0, chars = 0, last = 0;
  bool remembered = false;
  int64_t mem_pos = 0, mem_chars = 0, mem_len = 0;
  while (text[pos] != '\0') {
    int64_t len = gen_mblen(text + pos);
    if (len < 1) {
      len = 1;
      if (stop_on_invalid) break;
    }
    if (mode == 0) {
      if (pos + len > lim) break;
      remembered = true;
      mem_pos = pos;
      mem_chars = chars;
      mem_len = len;
    } else if (mode == 2) {
      if (pos > lim) break;
    } else {
      if (pos + len > lim) break;
    }
    pos += len;
    ++chars;
    last = len;
  }

  if (mode == 0) {
    // What stands at the stop: the stopping character, or 1 at the end.
    int64_t here = text[pos] ? gen_mblen(text + pos) : 1;
    if (here < 1) here = 1;
    if (pos + here > lim) {
      // Back to the last whole character within the limit; when there is
      // none, the start of the text.
      pos = remembered ? mem_pos : 0;
      chars = remembered ? mem_chars : 0;
      last = remembered ? mem_len : 0;
    }
  }

  if (position) *position = static_cast<int>(pos);
  if (count) *count = static_cast<int>(chars);
  if (last_length) *last_length = static_cast<int>(last);
  return const_cast<char *>(text + pos);
}

}  // extern "C"

namespace {

char *scan_ptr(const char *text, int limit, int mode) {
  return gen_mbscan(text, limit, mode, 0, nullptr, nullptr, nullptr);
}

int scan_pos(const char *text, int limit, int mode) {
  int v = GEN_MBS_NULL_RESULT;
  gen_mbscan(text, limit, mode, 0, &v, nullptr, nullptr);
  return v;
}

int scan_count(const char *text, int limit, int mode) {
  int v = GEN_MBS_NULL_RESULT;
  gen_mbscan(text, limit, mode, 0, nullptr, &v, nullptr);
  return v;
}

int scan_len(const char *text, int limit, int mode) {
  int v = GEN_MBS_NULL_RESULT;
  gen_mbscan(text, limit, mode, 0, nullptr, nullptr, &v);
  return v;
}

}  // namespace

extern "C" {

char *gen_mbs_last_ptr(const char *text, int limit) { return scan_ptr(text, limit, 0); }
char *gen_mbs_fit_ptr(const char *text, int limit) { return scan_ptr(text, limit, 1); }
char *gen_mbs_cover_ptr(const char *text, int limit) { return scan_ptr(text, limit, 2); }
int gen_mbs_last_pos(const char *text, int limit) { return scan_pos(text, limit, 0); }
int gen_mbs_fit_pos(const char *text, int limit) { return scan_pos(text, limit, 1); }
int gen_mbs_cover_pos(const char *text, int limit) { return scan_pos(text, limit, 2); }
int gen_mbs_last_count(const char *text, int limit) { return scan_count(text, limit, 0); }
int gen_mbs_fit_count(const char *text, int limit) { return scan_count(text, limit, 1); }
int gen_mbs_cover_count(const char *text, int limit) { return scan_count(text, limit, 2); }
int gen_mbs_last_len(const char *text, int limit) { return scan_len(text, limit, 0); }
int gen_mbs_fit_len(const char *text, int limit) { return scan_len(text, limit, 1); }
int gen_mbs_cover_len(const char *text, int limit) { return scan_len(text, limit, 2); }

int gen_wcslen16(const uint16_t *text) {
  if (!text) return 0;
  int n = 0;
  while (text[n]) ++n;
  return n;
}

// Characters are converted to the host operating system's wide characters, reversed and
// converted back. Wide characters here hold whole code points, so a
// character outside the 16-bit range is reversed as one character too.
char *gen_mbsrev(const char *text) {
  if (!text || !*text) return nullptr;
  const size_t len = strlen(text);
  wchar_t *wide = static_cast<wchar_t *>(gen_calloc_hook(len + 1, sizeof(wchar_t)));
  const size_t nw = mbstowcs(wide, text, len + 1);
  if (nw == static_cast<size_t>(-1) || nw == 0) {
    gen_free_hook(wide);
    return nullptr;
  }
  for (size_t i = 0, j = nw - 1; i < j; ++i, --j) {
    wchar_t t = wide[i];
    wide[i] = wide[j];
    wide[j] = t;
  }
  char *out = static_cast<char *>(gen_calloc_hook(len + 1, 1));
  const size_t nb = wcstombs(out, wide, len);
  gen_free_hook(wide);
  if (nb == static_cast<size_t>(-1) || nb == 0) {
    gen_free_hook(out);
    return nullptr;
  }
  return out;
}

}  // extern "C"
