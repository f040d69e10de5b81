/*
 * Checks multibyte text handling: the cached maximum character size, character lengths, scans up
 * to a byte limit, 16-bit lengths and reversal. The fixture routes allocations through counting
 * hooks and fails a test that leaves a block behind. Tests switch locale in two ways, through
 * gen_setlocale, which also updates the cache, or through the C library directly, which leaves the
 * cache as it was; several results depend on that difference. Expected scan results are tables of
 * position, count and length, and the fixed forms are then compared with the general scan.
 */
#include "shared/gen_mbcs.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>

#include "shared/indgen.h"

namespace {

using Opt = std::optional<std::string>;

// Live blocks handed out by the allocation hooks, so that a test sees every
// work buffer returned.
int g_live = 0;
// A failed allocation is not counted, since there is no block to give back.
void *counting_calloc(uint64_t count, uint64_t size) {
  void *p = gen_calloc(count, size);
  if (p) ++g_live;
  return p;
}
void counting_free(void *block) {
  if (block) --g_live;
  free(block);
}

class GenMbcs : public ::testing::Test {
 protected:
  void SetUp() override {
    g_live = 0;
    gen_calloc_hook = counting_calloc;
    gen_free_hook = counting_free;
  }
  void TearDown() override {
    // Runs before the hooks are put back, while the count still covers what the test allocated and
    // freed.
    EXPECT_EQ(g_live, 0) << "blocks left allocated";
    gen_calloc_hook = gen_calloc;
    gen_free_hook = gen_free;
    // A failed change puts the cache back to its load value of 8, for the
    // next test when the whole binary runs in one process.
    gen_setlocale(LC_ALL, "no-such-locale");
    // The failed change above resets the cache but selects no locale, so the C library is set back
    // separately.
    setlocale(LC_ALL, "C");
  }
  // Bypasses gen_setlocale on purpose, so the cached maximum keeps its old value.
  static void use(const char *locale) { ASSERT_NE(setlocale(LC_ALL, locale), nullptr) << locale; }
};

// Copies the result and frees it through the hook, so that the live count drops again. Null
// becomes an empty optional, which keeps it distinct from an empty string.
Opt take(char *p) {
  if (!p) return std::nullopt;
  std::string s(p);
  gen_free_hook(p);
  return s;
}

// "a", e-acute (2 bytes), euro sign (3 bytes), "b": boundaries at 0, 1, 3, 6, 7.
const char kMixed[] = "a\xC3\xA9\xE2\x82\xAC" "b";

// A byte offset, the number of characters before it, and the byte length of the character the scan
// ended with.
struct Scan {
  int pos, count, len;
};
bool operator==(const Scan &a, const Scan &b) { return a.pos == b.pos && a.count == b.count && a.len == b.len; }
std::ostream &operator<<(std::ostream &os, const Scan &s) {
  return os << "{pos " << s.pos << ", count " << s.count << ", len " << s.len << "}";
}

// The outputs start at -7, which no expected result contains, so an output left unwritten shows
// up. The returned pointer must agree with the reported position.
Scan scan(const char *text, int limit, int mode) {
  Scan s{-7, -7, -7};
  const char *p = gen_mbscan(text, limit, mode, 0, &s.pos, &s.count, &s.len);
  EXPECT_EQ(p, text + s.pos);
  return s;
}

// The fixed forms agree with the general scan, field by field.
void expect_forms(const char *text, int limit) {
  // Names the limit in a failure message, as the callers run this in loops.
  SCOPED_TRACE(testing::Message() << "limit " << limit);
  const Scan last = scan(text, limit, 0), fit = scan(text, limit, 1), cover = scan(text, limit, 2);
  EXPECT_EQ(gen_mbs_last_ptr(text, limit), text + last.pos);
  EXPECT_EQ(gen_mbs_fit_ptr(text, limit), text + fit.pos);
  EXPECT_EQ(gen_mbs_cover_ptr(text, limit), text + cover.pos);
  EXPECT_EQ(gen_mbs_last_pos(text, limit), last.pos);
  EXPECT_EQ(gen_mbs_fit_pos(text, limit), fit.pos);
  EXPECT_EQ(gen_mbs_cover_pos(text, limit), cover.pos);
  EXPECT_EQ(gen_mbs_last_count(text, limit), last.count);
  EXPECT_EQ(gen_mbs_fit_count(text, limit), fit.count);
  EXPECT_EQ(gen_mbs_cover_count(text, limit), cover.count);
  EXPECT_EQ(gen_mbs_last_len(text, limit), last.len);
  EXPECT_EQ(gen_mbs_fit_len(text, limit), fit.len);
  EXPECT_EQ(gen_mbs_cover_len(text, limit), cover.len);
}

TEST_F(GenMbcs, CachedMaximumFollowsOnlyLocaleChanges) {
  EXPECT_EQ(gen_mb_cur_max(), 8);
  use("C.UTF-8");  // behind the cache's back: no change
  EXPECT_EQ(gen_mb_cur_max(), 8);

  ASSERT_NE(gen_setlocale(LC_ALL, "C.UTF-8"), nullptr);
  EXPECT_EQ(gen_mb_cur_max(), static_cast<int>(MB_CUR_MAX));
  EXPECT_GT(gen_mb_cur_max(), 1);
  // A null locale only asks for the current name and must not disturb the cache.
  const char *current = gen_setlocale(LC_ALL, nullptr);  // a query
  ASSERT_NE(current, nullptr);
  EXPECT_STREQ(current, "C.UTF-8");
  EXPECT_EQ(gen_mb_cur_max(), static_cast<int>(MB_CUR_MAX));

  // Changing the character category alone is enough to refresh the cache.
  ASSERT_NE(gen_setlocale(LC_CTYPE, "C"), nullptr);
  EXPECT_EQ(gen_mb_cur_max(), 1);
  EXPECT_EQ(gen_setlocale(LC_ALL, "xx_NO.SUCH-locale"), nullptr);
  EXPECT_EQ(gen_mb_cur_max(), 8);
}

// Only bit 7 counts: 0x100 has a higher bit set but gives 0, while -1, a sign-extended 0xFF, gives
// 1.
TEST_F(GenMbcs, HighBit) {
  EXPECT_EQ(gen_mb_highbit(0x80), 1);
  EXPECT_EQ(gen_mb_highbit(0xFF), 1);
  EXPECT_EQ(gen_mb_highbit(-1), 1);
  EXPECT_EQ(gen_mb_highbit(0x7F), 0);
  EXPECT_EQ(gen_mb_highbit(0), 0);
  EXPECT_EQ(gen_mb_highbit(0x100), 0);
}

// Invalid or cut-off bytes count as one character of length 1, so a caller stepping through bad
// text still moves forward. Null gives -1 and the end of the text 0.
TEST_F(GenMbcs, CharacterLengths) {
  for (const char *loc : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(loc);
    use(loc);
    EXPECT_EQ(gen_mblen(nullptr), -1);
    EXPECT_EQ(gen_mblen(""), 0);
    EXPECT_EQ(gen_mblen("A"), 1);
    EXPECT_EQ(gen_mblen("\xC3"), 1);          // a lone lead byte at the end
    EXPECT_EQ(gen_mblen("\xE2\x82"), 1);      // a cut-off character
    EXPECT_EQ(gen_mblen("\xFF" "a"), 1);      // never valid
    EXPECT_EQ(gen_mblen("\xA9" "a"), 1);      // a trailing byte on its own
  }
  use("C");
  EXPECT_EQ(gen_mblen("\xC3\xA9"), 1);
  EXPECT_EQ(gen_mblen("\xE2\x82\xAC"), 1);
  use("C.UTF-8");
  EXPECT_EQ(gen_mblen("\xC3\xA9"), 2);
  EXPECT_EQ(gen_mblen("\xE2\x82\xAC"), 3);
  EXPECT_EQ(gen_mblen("\xF0\x9F\x98\x80"), 4);
  EXPECT_EQ(gen_mblen(kMixed + 3), 3);
}

TEST_F(GenMbcs, CharacterLengthLooksAtTwiceTheCachedMaximum) {
  // The order matters: this sets the cache to 1, and the direct change that follows makes the
  // library read UTF-8 while the cache stays at 1.
  ASSERT_NE(gen_setlocale(LC_ALL, "C"), nullptr);  // cache 1: at most 2 bytes
  use("C.UTF-8");
  EXPECT_EQ(gen_mblen("\xC3\xA9"), 2);
  EXPECT_EQ(gen_mblen("\xE2\x82\xAC"), 1);  // needs 3 bytes: incomplete within 2
}

TEST_F(GenMbcs, SingleByteScans) {
  struct Case {
    const char *text;
    int limit, mode;
    Scan want;
  };
  // Mode 0 gives the start of the last character within the limit, mode 1 the end of what fits,
  // and mode 2 the first boundary past the limit. For "abcdef" and limit 3 these are 2, 3 and 4. A
  // limit beyond the text gives its end in all three modes, and a negative limit acts like 0.
  const Case cases[] = {
      {"abcdef", 3, 0, {2, 2, 1}},  {"abcdef", 3, 1, {3, 3, 1}},   {"abcdef", 3, 2, {4, 4, 1}},
      {"abcdef", 10, 0, {6, 6, 1}}, {"abcdef", 10, 1, {6, 6, 1}},  {"abcdef", 10, 2, {6, 6, 1}},
      {"abcdef", 6, 0, {5, 5, 1}},  {"abcdef", 6, 1, {6, 6, 1}},   {"abcdef", 6, 2, {6, 6, 1}},
      {"abcdef", 7, 0, {6, 6, 1}},  {"abc", 0, 0, {0, 0, 0}},      {"abc", 0, 1, {0, 0, 0}},
      {"abc", 0, 2, {1, 1, 1}},     {"abc", -5, 0, {0, 0, 0}},     {"abc", -5, 1, {0, 0, 0}},
      {"abc", -5, 2, {1, 1, 1}},    {"", 3, 0, {0, 0, 0}},         {"", 3, 1, {0, 0, 0}},
      {"", 3, 2, {0, 0, 0}},        {"\xFF\xFE" "a", 2, 1, {2, 2, 1}},
  };
  for (const char *loc : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(loc);
    use(loc);
    for (const Case &k : cases)
      EXPECT_EQ(scan(k.text, k.limit, k.mode), k.want) << k.text << " limit " << k.limit << " mode " << k.mode;
    EXPECT_EQ(gen_mbs_fit_pos("abcdef", 10), 6);
    EXPECT_EQ(gen_mbs_last_pos("abcdef", 6), 5);
    EXPECT_EQ(gen_mbs_cover_count("abc", 0), 1);
    // Covers limits below zero, inside the text, at its exact length of 6 and beyond it.
    for (int limit : {-1, 0, 1, 3, 5, 6, 20}) expect_forms("abcdef", limit);
  }
}

TEST_F(GenMbcs, MultibyteScansNeverSplitACharacter) {
  struct Case {
    int limit, mode;
    Scan want;
  };
  // Limit 4 falls inside the euro sign, which occupies bytes 3 to 5. Mode 1 stops before it at 3,
  // mode 2 goes past it to 6, and mode 0 gives 1, the start of the last whole character that fits.
  const Case utf8[] = {
      {0, 0, {0, 0, 0}}, {0, 1, {0, 0, 0}}, {0, 2, {1, 1, 1}},  //
      {2, 0, {0, 0, 1}}, {2, 1, {1, 1, 1}}, {2, 2, {3, 2, 2}},  //
      {3, 0, {1, 1, 2}}, {3, 1, {3, 2, 2}}, {3, 2, {6, 3, 3}},  //
      {4, 0, {1, 1, 2}}, {4, 1, {3, 2, 2}}, {4, 2, {6, 3, 3}},  //
      {6, 0, {3, 2, 3}}, {6, 1, {6, 3, 3}}, {6, 2, {7, 4, 1}},  //
      {9, 0, {7, 4, 1}}, {9, 1, {7, 4, 1}}, {9, 2, {7, 4, 1}},
  };
  use("C.UTF-8");
  for (const Case &k : utf8)
    EXPECT_EQ(scan(kMixed, k.limit, k.mode), k.want) << "limit " << k.limit << " mode " << k.mode;
  for (int limit = 0; limit <= 8; ++limit) expect_forms(kMixed, limit);

  // The same after gen_setlocale has set the cache to the locale's maximum.
  ASSERT_NE(gen_setlocale(LC_ALL, "C.UTF-8"), nullptr);
  for (const Case &k : utf8)
    EXPECT_EQ(scan(kMixed, k.limit, k.mode), k.want) << "cached limit " << k.limit << " mode " << k.mode;
  // A long text whose limit falls near a 4-byte character after another one:
  // the start of each whole character is found, never a trailing byte.
  std::string emoji = "xxxxxxxxxx";
  for (int i = 0; i < 4; ++i) emoji += "\xF0\x9F\x98\x80";
  // Characters start at 10, 14, 18 and 22, and the text ends at 26. With limit 13 the first of
  // them does not fit, so the fit is 10 and the last start is 9; limit 14 moves these to 14 and
  // 10.
  for (int limit = 10; limit <= 26; ++limit) {
    const int last = gen_mbs_last_pos(emoji.c_str(), limit);
    const int fit = gen_mbs_fit_pos(emoji.c_str(), limit);
    EXPECT_TRUE(last == 9 || (last >= 10 && (last - 10) % 4 == 0)) << "limit " << limit << " last " << last;
    EXPECT_EQ((fit - 10) % 4, 0) << "limit " << limit << " fit " << fit;
    EXPECT_LE(fit, limit);
  }

  // In the C locale every byte is a character of its own.
  use("C");
  EXPECT_EQ(scan(kMixed, 4, 0), (Scan{3, 3, 1}));
  EXPECT_EQ(scan(kMixed, 4, 1), (Scan{4, 4, 1}));
  EXPECT_EQ(scan(kMixed, 4, 2), (Scan{5, 5, 1}));
}

TEST_F(GenMbcs, NullTextGivesTheNullResults) {
  for (int limit : {-3, 0, 5}) {
    EXPECT_EQ(gen_mbs_last_ptr(nullptr, limit), nullptr);
    EXPECT_EQ(gen_mbs_fit_ptr(nullptr, limit), nullptr);
    EXPECT_EQ(gen_mbs_cover_ptr(nullptr, limit), nullptr);
    // The nine forms share one signature, so a single loop checks them. Their null result is
    // negative and cannot be mistaken for a position, count or length.
    for (auto fn : {gen_mbs_last_pos, gen_mbs_fit_pos, gen_mbs_cover_pos, gen_mbs_last_count, gen_mbs_fit_count,
                    gen_mbs_cover_count, gen_mbs_last_len, gen_mbs_fit_len, gen_mbs_cover_len})
      EXPECT_EQ(fn(nullptr, limit), -268435456);
  }
  int pos = 11, count = 12, len = 13;
  EXPECT_EQ(gen_mbscan(nullptr, 4, 1, 0, &pos, &count, &len), nullptr);
  EXPECT_EQ(pos, 11);  // outputs left alone
  EXPECT_EQ(count, 12);
  EXPECT_EQ(len, 13);
  const char *abc = "abc";
  EXPECT_EQ(gen_mbscan(abc, 2, 1, 1, nullptr, nullptr, nullptr), abc + 2);  // outputs are optional
}

TEST_F(GenMbcs, WideLength16) {
  const uint16_t ab[] = {'a', 'b', 0};
  const uint16_t empty[] = {0};
  // The length is in 16-bit units, so a surrogate pair counts as 2, and the units after the first
  // zero are not counted.
  const uint16_t pair[] = {0xD83D, 0xDE00, 0, 'x', 0};
  EXPECT_EQ(gen_wcslen16(nullptr), 0);
  EXPECT_EQ(gen_wcslen16(ab), 2);
  EXPECT_EQ(gen_wcslen16(empty), 0);
  EXPECT_EQ(gen_wcslen16(pair), 2);
}

TEST_F(GenMbcs, ReverseKeepsEachCharacterWhole) {
  for (const char *loc : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(loc);
    use(loc);
    EXPECT_EQ(take(gen_mbsrev("abc")), "cba");
    EXPECT_EQ(take(gen_mbsrev("a")), "a");
    // Empty text gives null, not an empty string, just as null input does.
    EXPECT_EQ(take(gen_mbsrev("")), std::nullopt);
    EXPECT_EQ(take(gen_mbsrev(nullptr)), std::nullopt);
    // High bytes: whatever the C library's conversion makes of them.
    if (mbstowcs(nullptr, "a\xE9", 0) == static_cast<size_t>(-1))
      EXPECT_EQ(take(gen_mbsrev("a\xE9")), std::nullopt);
    else
      EXPECT_EQ(take(gen_mbsrev("a\xE9")), "\xE9" "a");
  }
  use("C.UTF-8");
  // The characters change places while the bytes inside each keep their order; reversing byte by
  // byte would leave invalid UTF-8.
  EXPECT_EQ(take(gen_mbsrev(kMixed)), "b\xE2\x82\xAC\xC3\xA9" "a");
  EXPECT_EQ(take(gen_mbsrev("a\xF0\x9F\x98\x80" "b")), "b\xF0\x9F\x98\x80" "a");
  // The live count in TearDown covers this path as well: a buffer obtained before the conversion
  // fails must still be returned.
  EXPECT_EQ(take(gen_mbsrev("a\xFF")), std::nullopt);  // not convertible
}

}  // namespace
