/*
 * Pins down a C-style string library through tables of inputs and expected results: character
 * classes, comparisons, searches, tokenising, globbing, URL parts, copying and concatenation,
 * string arrays, a lexer's character classes and hashes. A fixture routes the library's allocation
 * hooks through a small table of live blocks, so a test fails if it leaks a block or frees a
 * foreign one. Results that the caller owns go through take(), which checks, copies and frees
 * them; borrowed pointers go through text(). Many tables run under two locales, and much of their
 * content fixes how NULL, empty strings, negative counts and bytes above 127 behave.
 */
#include "shared/gen_string.h"

#include <gtest/gtest.h>

#include <clocale>
#include <climits>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "shared/indgen.h"

namespace {

using Opt = std::optional<std::string>;
// Stands for a NULL result, so that NULL and "" compare as different outcomes in the tables.
const Opt kNull = std::nullopt;

// ---------------------------------------------------------------------------
// Allocation tracking through the hook cells. A fixed table rather than a
// container, so that tracking never allocates through the hooks itself.

struct Block {
  void *ptr;
  uint64_t size;
};
// The live blocks occupy the first g_nlive slots in no particular order. A block allocated while
// the table is full is not recorded, and its later release would count as foreign.
Block g_live[4096];
int g_nlive = 0;
int g_foreign_frees = 0;

int find_live(const void *p) {
  for (int i = 0; i < g_nlive; ++i)
    if (g_live[i].ptr == p) return i;
  return -1;
}
void track(void *p, uint64_t size) {
  if (p && g_nlive < 4096) g_live[g_nlive++] = {p, size};
}
// Freeing NULL is ignored. An address that is not in the table is only counted here; TearDown
// turns the count into a failure.
void untrack(void *p) {
  if (!p) return;
  int i = find_live(p);
  if (i < 0) {
    ++g_foreign_frees;
    return;
  }
  // The last entry fills the hole, which keeps the table dense: removing slot 0 of 3 moves slot 2
  // into it and leaves 2.
  g_live[i] = g_live[--g_nlive];
}

// Calls gen_calloc directly rather than through the hook cell, which would lead straight back
// here.
void *tracking_calloc(uint64_t count, uint64_t size) {
  void *p = gen_calloc(count, size);
  track(p, count * size);
  return p;
}
// Follows three routes: a null block becomes a fresh zeroed allocation, a size of zero or less
// frees the block and returns NULL, and otherwise the block is resized and recorded under its
// possibly new address.
void *tracking_realloc(void *block, int64_t size) {
  if (!block) return tracking_calloc(1, static_cast<uint64_t>(size));
  // Has to precede realloc, because afterwards the old address may no longer be valid or may
  // already belong to something else.
  untrack(block);
  if (size <= 0) {
    free(block);
    return nullptr;
  }
  void *p = realloc(block, static_cast<size_t>(size));
  track(p, static_cast<uint64_t>(size));
  return p;
}
// Releases with free(), so this relies on gen_calloc handing out memory from the C heap.
void tracking_free(void *block) {
  untrack(block);
  free(block);
}

bool is_live(const void *p) { return find_live(p) >= 0; }
// Returns the size that was requested, which lets tests check the exact allocation arithmetic. An
// untracked pointer gives 0.
uint64_t block_size(const void *p) {
  int i = find_live(p);
  return i < 0 ? 0 : g_live[i].size;
}

// Every test runs with the tracking hooks and ends with nothing left live
// and nothing freed that the hooks did not hand out.
class GenString : public ::testing::Test {
 protected:
  // The table and counter are globals that outlive a test, so they are cleared before the hooks
  // start to fill them.
  void SetUp() override {
    g_nlive = 0;
    g_foreign_frees = 0;
    gen_calloc_hook = tracking_calloc;
    gen_realloc_hook = tracking_realloc;
    gen_free_hook = tracking_free;
  }
  // Both checks depend on each test having released its results. The hooks then go back to the
  // library defaults, not to saved earlier values.
  void TearDown() override {
    EXPECT_EQ(g_nlive, 0) << "blocks left allocated";
    EXPECT_EQ(g_foreign_frees, 0) << "blocks freed that the hooks did not allocate";
    gen_calloc_hook = gen_calloc;
    gen_realloc_hook = gen_realloc;
    gen_free_hook = gen_free;
  }
};

// Takes a result string: checks it came from the hooks, frees it, and hands
// back its text (nullopt for NULL).
Opt take(char *p) {
  // The text is copied before the block is freed, since the returned value must not refer to
  // released memory.
  if (!p) return kNull;
  EXPECT_TRUE(is_live(p)) << "result not allocated through gen_calloc_hook";
  std::string s(p);
  gen_free_hook(p);
  return s;
}

// For pointers that are not owned, such as tokens inside a buffer or stored array entries; nothing
// is checked or freed.
Opt text(const char *p) { return p ? Opt(p) : kNull; }

// Runs body once in the C locale and once in C.UTF-8: none of these helpers
// may depend on the locale.
void for_each_locale(const std::function<void()> &body) {
  for (const char *loc : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(loc);
    // ASSERT returns from this helper only: if the locale is not available, the body is skipped
    // with a failure and the calling test continues.
    ASSERT_NE(setlocale(LC_ALL, loc), nullptr) << loc;
    body();
  }
  setlocale(LC_ALL, "C");
}

// For functions whose contract fixes the sign of the result but not its magnitude.
int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// ---------------------------------------------------------------------------

TEST_F(GenString, CharacterClassesFollowTheirAsciiTables) {
  // The name serves just the failure message; fn is what gets called.
  struct Case {
    const char *name;
    int (*fn)(int);
    int c;
    int want;
  };
  // The arguments outside 0..255 show which functions look at the low byte alone. 0x120 has the
  // low byte of a space: gen_iswhite accepts it, gen_isspace and gen_isblank do not. Negative
  // values stand for high bytes passed as signed char.
  const Case cases[] = {
      {"isspace", gen_isspace, '\t', 1},  {"isspace", gen_isspace, '\n', 1},   {"isspace", gen_isspace, '\f', 1},
      {"isspace", gen_isspace, '\r', 1},  {"isspace", gen_isspace, ' ', 1},    {"isspace", gen_isspace, '\v', 0},
      {"isspace", gen_isspace, 0xA0, 0},  {"isspace", gen_isspace, -96, 0},    {"isspace", gen_isspace, 0x85, 0},
      {"isspace", gen_isspace, 0x120, 0}, {"isalnum", gen_isalnum, 'a', 1},    {"isalnum", gen_isalnum, 'Z', 1},
      {"isalnum", gen_isalnum, '0', 1},   {"isalnum", gen_isalnum, '9', 1},    {"isalnum", gen_isalnum, '_', 0},
      {"isalnum", gen_isalnum, 0xE9, 0},  {"isalnum", gen_isalnum, -23, 0},    {"isalnum", gen_isalnum, 0x161, 0},
      {"isupper", gen_isupper, 'A', 1},   {"isupper", gen_isupper, 'Z', 1},    {"isupper", gen_isupper, 'a', 0},
      {"isupper", gen_isupper, 0xC9, 0},  {"isupper", gen_isupper, '@', 0},    {"isblank", gen_isblank, ' ', 1},
      {"isblank", gen_isblank, '\t', 1},  {"isblank", gen_isblank, '\n', 0},   {"isblank", gen_isblank, 0x120, 0},
      {"isdelim", gen_isdelim, ';', 1},   {"isdelim", gen_isdelim, 32, 1},     {"isdelim", gen_isdelim, 0, 1},
      {"isdelim", gen_isdelim, -5, 1},    {"isdelim", gen_isdelim, 127, 1},    {"isdelim", gen_isdelim, 200, 1},
      {"isdelim", gen_isdelim, '!', 0},   {"isdelim", gen_isdelim, '~', 0},    {"isdelim", gen_isdelim, ',', 0},
      {"iswhite", gen_iswhite, '\t', 2},  {"iswhite", gen_iswhite, '\n', 2},   {"iswhite", gen_iswhite, ' ', 2},
      {"iswhite", gen_iswhite, '\r', 0},  {"iswhite", gen_iswhite, '\f', 0},   {"iswhite", gen_iswhite, 0x120, 2},
      {"ispathsep", gen_ispathsep, '/', 1}, {"ispathsep", gen_ispathsep, '\\', 1}, {"ispathsep", gen_ispathsep, ':', 0},
      {"ispathsep", gen_ispathsep, 0x12F, 1}, {"isidentchar", gen_isidentchar, 'q', 1},
      {"isidentchar", gen_isidentchar, 'Q', 1}, {"isidentchar", gen_isidentchar, '7', 1},
      {"isidentchar", gen_isidentchar, '$', 1}, {"isidentchar", gen_isidentchar, '_', 0},
      {"isidentchar", gen_isidentchar, 0x80, 1}, {"isidentchar", gen_isidentchar, -1, 1},
      {"isidentchar", gen_isidentchar, '-', 0}, {"isidentchar", gen_isidentchar, 0x12D, 0},
      {"lex_opclass", gen_lex_opclass, '%', 0}, {"lex_opclass", gen_lex_opclass, '^', 0},
      {"lex_opclass", gen_lex_opclass, 0, 0},   {"lex_opclass", gen_lex_opclass, 0x12B, 9},
      {"lex_wordclass", gen_lex_wordclass, 'a', 0}, {"lex_wordclass", gen_lex_wordclass, '_', 0},
      {"lex_wordclass", gen_lex_wordclass, '$', 0}, {"lex_wordclass", gen_lex_wordclass, 0x80, 0},
      {"lex_wordclass", gen_lex_wordclass, '\t', 2}, {"lex_wordclass", gen_lex_wordclass, '\n', 2},
      {"lex_wordclass", gen_lex_wordclass, ' ', 2}, {"lex_wordclass", gen_lex_wordclass, 0, -1},
      {"lex_wordclass", gen_lex_wordclass, 0x100, -1}, {"lex_wordclass", gen_lex_wordclass, '.', 3},
      {"lex_wordclass", gen_lex_wordclass, '\r', 3},
  };
  for_each_locale([&] {
    for (const Case &k : cases) EXPECT_EQ(k.fn(k.c), k.want) << k.name << "(" << k.c << ")";
    // Each of these operators must give 9; '%' and '^' are absent because the table above expects
    // 0 for them.
    for (char c : std::string("!&*+-/:<=>|")) EXPECT_EQ(gen_lex_opclass(c), 9) << c;
  });
}

TEST_F(GenString, WholeStringClasses) {
  for_each_locale([] {
    // NULL is not blank but the empty string is, since it contains no character that is not blank.
    EXPECT_EQ(gen_strisblank(nullptr), 0);
    EXPECT_EQ(gen_strisblank(""), 1);
    EXPECT_EQ(gen_strisblank(" \t "), 1);
    EXPECT_EQ(gen_strisblank(" x"), 0);
    EXPECT_EQ(gen_strisblank("\n"), 0);

    EXPECT_EQ(gen_utf8_bom_len("\xEF\xBB\xBF" "x"), 3);
    EXPECT_EQ(gen_utf8_bom_len("\xEF\xBB\xBF"), 3);
    // Two of the three bytes are not a mark, and the check must stop at the terminator instead of
    // reading a third.
    EXPECT_EQ(gen_utf8_bom_len("\xEF\xBB"), 0);
    EXPECT_EQ(gen_utf8_bom_len(""), 0);
    EXPECT_EQ(gen_utf8_bom_len(nullptr), 0);

    // The result is 0 for capitals only, 1 for small letters only, 2 for a mixture and 3 when
    // there is no ASCII letter. The digit in "ABC1" has no influence.
    EXPECT_EQ(gen_strcaseclass("ABC1"), 0);
    EXPECT_EQ(gen_strcaseclass("abc"), 1);
    EXPECT_EQ(gen_strcaseclass("aB"), 2);
    EXPECT_EQ(gen_strcaseclass("123"), 3);
    EXPECT_EQ(gen_strcaseclass(""), 3);
    EXPECT_EQ(gen_strcaseclass(nullptr), 3);
    EXPECT_EQ(gen_strcaseclass("\xC9\xE9"), 3);  // Latin-1 letters are not ASCII letters

    EXPECT_EQ(gen_strlen("abc"), 3);
    EXPECT_EQ(gen_strlen(""), 0);
  });
}

TEST_F(GenString, EqualityTests) {
  // One row drives four functions: exact or case-blind, each with and without the limit n. The
  // plain variants ignore n.
  struct Case {
    const char *a, *b;
    uint64_t n;
    int equal, equal_case, nequal, nequal_case;
  };
  // Two NULLs are equal, but NULL and "" are not, even with n = 0. For two real strings n = 0
  // compares nothing and gives 1, and n = 5 on "abc" and "abcd" reaches the terminator and gives
  // 0.
  const Case cases[] = {
      {nullptr, nullptr, 3, 1, 1, 1, 1},
      {nullptr, "", 3, 0, 0, 0, 0},
      {"", nullptr, 0, 0, 0, 0, 0},
      {"ABC", "abc", 3, 1, 0, 1, 0},
      {"abc", "abcd", 3, 0, 0, 1, 1},
      {"abc", "abcd", 5, 0, 0, 0, 0},
      {"abcX", "ABCY", 3, 0, 0, 1, 0},
      {"ab", "abc", 5, 0, 0, 0, 0},
      {"ab", "ab", 5, 1, 1, 1, 1},  // both end together before n
      {"ab", "XY", 0, 0, 0, 1, 1},
      {"", "", 1, 1, 1, 1, 1},
      {"\xC9", "\xE9", 1, 0, 0, 0, 0},  // no folding outside 'A'-'Z'
      {"[", "{", 1, 0, 0, 0, 0},
      {"@", "`", 1, 0, 0, 0, 0},
  };
  for_each_locale([&] {
    for (const Case &k : cases) {
      // A NULL pointer cannot be streamed as text, so it is replaced by the word NULL for the
      // message.
      SCOPED_TRACE(testing::Message() << text(k.a).value_or("NULL") << " / " << text(k.b).value_or("NULL"));
      EXPECT_EQ(gen_strequal(k.a, k.b), k.equal);
      EXPECT_EQ(gen_strequal_case(k.a, k.b), k.equal_case);
      EXPECT_EQ(gen_strnequal(k.a, k.b, k.n), k.nequal);
      EXPECT_EQ(gen_strnequal_case(k.a, k.b, k.n), k.nequal_case);
    }
  });
}

TEST_F(GenString, ThreeWayComparisons) {
  struct Case {
    const char *a, *b;
    int n;
    int cmp, casecmp, ncmp, ncasecmp;
  };
  // Here NULL does order the same as "", unlike in the equality tests. A limit of zero or less
  // compares nothing and yields 0, while n = 2 stops "abc" and "abd" just before they differ.
  const Case cases[] = {
      {nullptr, "", 5, 0, 0, 0, 0},
      {nullptr, nullptr, 5, 0, 0, 0, 0},
      {"a", "B", 1, 1, -1, 1, -1},
      {"b", "A", 1, 1, 1, 1, 1},
      {"ab", "a", 5, 1, 1, 1, 1},
      {"a", "", 5, 1, 1, 1, 1},
      {"", "a", 5, -1, -1, -1, -1},
      {nullptr, "a", 5, -1, -1, -1, -1},
      // Signed bytes: 0xE9 sorts below the NUL that ends "a"; strcmp alone
      // reads bytes unsigned.
      {"a\xE9", "a", 5, 1, -1, -1, -1},
      {"\xE9", "\xC9", 5, 1, 1, 1, 1},
      {"abc", "abd", 2, -1, -1, 0, 0},
      {"abc", "abd", 0, -1, -1, 0, 0},
      {"abc", "abd", -1, -1, -1, 0, 0},
      {"ABC", "abc", 3, -1, 0, -1, 0},
      // Folding lowers capitals: '_' (95) lies below 'a' (97) but above 'A'.
      {"_", "A", 1, 1, -1, 1, -1},
      {"_", "a", 1, -1, -1, -1, -1},
      {"[", "{", 1, -1, -1, -1, -1},
  };
  for_each_locale([&] {
    for (const Case &k : cases) {
      SCOPED_TRACE(testing::Message() << text(k.a).value_or("NULL") << " / " << text(k.b).value_or("NULL")
                                      << " n=" << k.n);
      // Only gen_strcmp is reduced to its sign; the other three must return exactly -1, 0 or 1.
      EXPECT_EQ(sign(gen_strcmp(k.a, k.b)), k.cmp);
      EXPECT_EQ(gen_strcasecmp(k.a, k.b), k.casecmp);
      EXPECT_EQ(gen_strncmp(k.a, k.b, k.n), k.ncmp);
      EXPECT_EQ(gen_strncasecmp(k.a, k.b, k.n), k.ncasecmp);
    }
  });
  // Cut down to 32 bits this limit would become 0 and the result 0; the full value reaches 'X'
  // against 'Y' and gives -1.
  EXPECT_EQ(gen_strncasecmp("abcX", "ABCY", int64_t{1} << 40), -1);  // a limit beyond 32 bits
}

TEST_F(GenString, PrefixTests) {
  struct Case {
    const char *s, *prefix;
    int n;
    int prefix_r, caseprefix, nprefix, ncaseprefix;
  };
  // A NULL prefix fits everything, even a NULL string, while a NULL string has no other prefix,
  // not even "". A count of -1 means the whole prefix, and 0 compares nothing, so "abx" passes for
  // "abc".
  const Case cases[] = {
      {"abc", nullptr, 2, 1, 1, 1, 1},
      {nullptr, nullptr, 2, 1, 1, 1, 1},
      {nullptr, "a", 2, 0, 0, 0, 0},
      {nullptr, "", 0, 0, 0, 0, 0},
      {"ab", "abc", 2, 0, 0, 1, 1},
      {"abc", "", 3, 1, 1, 1, 1},
      {"ABC", "ab", -1, 0, 1, 0, 1},
      {"abc", "abx", 0, 0, 0, 1, 1},
      {"abc", "abx", -1, 0, 0, 0, 0},
      {"abc", "abx", 2, 0, 0, 1, 1},
      {"abc", "abc", 10, 1, 1, 1, 1},
      {"{x", "[X", -1, 0, 0, 0, 0},
  };
  for_each_locale([&] {
    for (const Case &k : cases) {
      SCOPED_TRACE(testing::Message() << text(k.s).value_or("NULL") << " / " << text(k.prefix).value_or("NULL")
                                      << " n=" << k.n);
      EXPECT_EQ(gen_strprefix(k.s, k.prefix), k.prefix_r);
      EXPECT_EQ(gen_strcaseprefix(k.s, k.prefix), k.caseprefix);
      EXPECT_EQ(gen_strnprefix(k.s, k.prefix, k.n), k.nprefix);
      EXPECT_EQ(gen_strncaseprefix(k.s, k.prefix, k.n), k.ncaseprefix);
    }
  });
}

TEST_F(GenString, SuffixTest) {
  struct Case {
    const char *s, *suffix;
    int want;
  };
  // The NULL rules match those for prefixes. The comparison is case-sensitive, and a suffix longer
  // than the string fails instead of reading before its start.
  const Case cases[] = {
      {"file.txt", ".txt", 1}, {"t", ".txt", 0},       {nullptr, nullptr, 1}, {nullptr, ".txt", 0},
      {"a", nullptr, 1},       {"abc", "", 1},         {"file.TXT", ".txt", 0}, {".txt", ".txt", 1},
      {"", "", 1},             {"x.txt.bak", ".txt", 0},
  };
  for_each_locale([&] {
    for (const Case &k : cases)
      EXPECT_EQ(gen_strsuffix(k.s, k.suffix), k.want)
          << text(k.s).value_or("NULL") << " / " << text(k.suffix).value_or("NULL");
  });
}

TEST_F(GenString, SearchesAndTheirEmptyNeedleRules) {
  using Fn = char *(*)(const char *, const char *);
  struct Case {
    const char *name;
    Fn fn;
    const char *hay, *needle;
    long want;  // offset into hay, -1 for NULL
  };
  // An empty needle is treated differently by each family: strstr finds nothing, strcasestr
  // matches at 0 unless the text is empty as well, and the backward searches report the end, so
  // "abc" gives 3. Matches may overlap: the last "aa" in "aaa" starts at 1.
  const Case cases[] = {
      {"strstr", gen_strstr, "abc", "", -1},
      {"strstr", gen_strstr, "abcabc", "bc", 1},
      {"strstr", gen_strstr, "ab", "abc", -1},
      {"strstr", gen_strstr, "aBc", "bc", -1},
      {"strstr", gen_strstr, nullptr, "a", -1},
      {"strstr", gen_strstr, "a", nullptr, -1},
      {"strcasestr", gen_strcasestr, "abc", "", 0},
      {"strcasestr", gen_strcasestr, "", "", -1},
      {"strcasestr", gen_strcasestr, "", "a", -1},
      {"strcasestr", gen_strcasestr, "xABcd", "abC", 1},
      {"strcasestr", gen_strcasestr, "aab", "AB", 1},
      {"strcasestr", gen_strcasestr, "ab", "abc", -1},
      {"strcasestr", gen_strcasestr, "xa", "ab", -1},
      {"strcasestr", gen_strcasestr, "[x", "{X", -1},
      {"strcasestr", gen_strcasestr, nullptr, "", -1},
      {"strcasestr", gen_strcasestr, "abc", nullptr, -1},
      {"strrstr", gen_strrstr, "abcabc", "bc", 4},
      {"strrstr", gen_strrstr, "abc", "", 3},
      {"strrstr", gen_strrstr, "", "", 0},
      {"strrstr", gen_strrstr, "aaa", "aa", 1},
      {"strrstr", gen_strrstr, "ab", "abc", -1},
      {"strrstr", gen_strrstr, "abcABC", "bc", 1},
      {"strrstr", gen_strrstr, nullptr, "a", -1},
      {"strrstr", gen_strrstr, "a", nullptr, -1},
      {"strrcasestr", gen_strrcasestr, "ABcabc", "BC", 4},
      {"strrcasestr", gen_strrcasestr, "abc", "", 3},
      {"strrcasestr", gen_strrcasestr, "abcABC", "bc", 4},
      {"strrcasestr", gen_strrcasestr, "abc", "ABCD", -1},
      {"strrcasestr", gen_strrcasestr, "{a", "[A", -1},
      {"strrcasestr", gen_strrcasestr, nullptr, "", -1},
  };
  for_each_locale([&] {
    for (const Case &k : cases) {
      char *r = k.fn(k.hay, k.needle);
      // The offset is formed only for a match, because subtracting from a NULL result would be
      // meaningless.
      long got = r ? static_cast<long>(r - k.hay) : -1;
      EXPECT_EQ(got, k.want) << k.name << "(" << text(k.hay).value_or("NULL") << ", "
                             << text(k.needle).value_or("NULL") << ")";
    }
  });
}

TEST_F(GenString, StrtokSkipsLeadingSeparatorsAndReportsTheRest) {
  // The tokeniser cuts its buffer in place by writing terminators, so the inputs are arrays and
  // not literals.
  char buf[] = "  a b";
  char *rest = buf;
  char *tok = gen_strtok(buf, " ", &rest);
  EXPECT_EQ(text(tok), "a");
  // The separator after the token has been consumed, so the rest begins right at "b". When no text
  // is left the rest becomes NULL, which is how a loop can stop.
  EXPECT_EQ(text(rest), "b");
  tok = gen_strtok(rest, " ", &rest);
  EXPECT_EQ(text(tok), "b");
  EXPECT_EQ(rest, nullptr);

  char spaces[] = "   ";
  rest = spaces;
  EXPECT_EQ(gen_strtok(spaces, " ", &rest), nullptr);
  EXPECT_EQ(rest, nullptr);

  char empty[] = "";
  // The rest pointer is optional and may be NULL.
  EXPECT_EQ(gen_strtok(empty, " ", nullptr), nullptr);

  char whole[] = "x y";
  rest = whole;
  // With no separators the whole text is one token.
  EXPECT_EQ(text(gen_strtok(whole, "", &rest)), "x y");
  EXPECT_EQ(rest, nullptr);

  char sentinel[] = "s";
  rest = sentinel;
  EXPECT_EQ(gen_strtok(nullptr, " ", &rest), nullptr);
  EXPECT_EQ(rest, sentinel);  // not written for a NULL buffer

  // Two separators and a list of several take their own loops; the result
  // is the same as with one general loop.
  char two[] = ";a,,b";
  EXPECT_EQ(text(gen_strtok(two, ",;", &rest)), "a");
  // One separator is consumed behind the token, so the second comma is still in the rest; the next
  // call skips it as a leading separator.
  EXPECT_EQ(text(rest), ",b");
  EXPECT_EQ(text(gen_strtok(rest, ",;", &rest)), "b");
  EXPECT_EQ(rest, nullptr);

  // The literal is split because 'c' is a hexadecimal digit and would otherwise be read as part of
  // the \xE9 escape.
  char many[] = ",; a;b\xE9" "c";
  EXPECT_EQ(text(gen_strtok(many, " ,;\xE9", &rest)), "a");
  EXPECT_EQ(text(gen_strtok(rest, " ,;\xE9", &rest)), "b");
  EXPECT_EQ(text(gen_strtok(rest, " ,;\xE9", &rest)), "c");
  EXPECT_EQ(rest, nullptr);

  char high[] = "a\xE9" "b";
  EXPECT_EQ(text(gen_strtok(high, "\xE9", &rest)), "a");
  EXPECT_EQ(text(rest), "b");
}

// Unlike gen_strtok, leading separators are not skipped, so ",a" gives an empty token first and
// then "a".
TEST_F(GenString, StrsepKeepsEmptyTokens) {
  char buf[] = ",a";
  char *rest = nullptr;
  EXPECT_EQ(text(gen_strsep(buf, ",", &rest)), "");
  EXPECT_EQ(text(rest), "a");
  EXPECT_EQ(text(gen_strsep(rest, ",", &rest)), "a");
  EXPECT_EQ(rest, nullptr);

  char sentinel[] = "s";
  char empty[] = "";
  rest = sentinel;
  // An empty or NULL buffer returns NULL and leaves the rest pointer as it was, so a caller cannot
  // rely on it becoming NULL.
  EXPECT_EQ(gen_strsep(empty, ",", &rest), nullptr);
  EXPECT_EQ(rest, sentinel);
  EXPECT_EQ(gen_strsep(nullptr, ",", &rest), nullptr);
  EXPECT_EQ(rest, sentinel);

  char noseps[] = "a,b";
  rest = sentinel;
  // An empty separator list gives no token at all here, whereas gen_strtok returns the whole text.
  EXPECT_EQ(gen_strsep(noseps, "", &rest), nullptr);
  EXPECT_EQ(rest, nullptr);

  char runs[] = "a,;b";
  std::vector<Opt> toks;
  // Testing p alone is enough here because the text ends in a token, and the call that returns it
  // sets p to NULL.
  for (char *p = runs; p;) toks.push_back(text(gen_strsep(p, ",;", &p)));
  EXPECT_EQ(toks, (std::vector<Opt>{"a", "", "b"}));

  char list[] = "a b;c,";
  toks.clear();
  // The loop must also test *p: after the final comma p points to an empty string, for which
  // gen_strsep returns NULL without moving p, so testing p alone would loop forever.
  char *p = list;
  while (p && *p) toks.push_back(text(gen_strsep(p, " ;,", &p)));
  EXPECT_EQ(toks, (std::vector<Opt>{"a", "b", "c"}));
  EXPECT_EQ(text(p), "");  // the trailing separator leaves an empty rest
}

TEST_F(GenString, GlobMatchTable) {
  struct Case {
    const char *pattern, *text;
    int n;  // -1: the whole text
    int case_sensitive, want;
  };
  // Without case sensitivity only letters fold, so "[" does not match "{". '?' needs exactly one
  // character, while '*' may stand for none, so "a*" matches "a" and "*?" fails on an empty text.
  const Case cases[] = {
      {"*.C", "x.c", -1, 0, 1},
      {"*.C", "x.c", -1, 1, 0},
      {"a?c", "abc", -1, 1, 1},
      {"*", "", 0, 1, 1},
      {"", "", 0, 1, 1},
      {"", "a", -1, 1, 0},
      {"*x", "*ax", -1, 1, 0},  // the pattern's star is consumed by the text's star
      {"*x", "bax", -1, 1, 1},
      {"*a", "**a", -1, 1, 0},
      {"*b", "*b", -1, 1, 1},
      {"*", "*", -1, 1, 1},
      {"?", "?", -1, 1, 1},
      {"?", "", 0, 1, 0},
      {"*?", "", 0, 1, 0},
      {"**", "", 0, 1, 1},
      {"a*", "a", -1, 1, 1},
      {"a*b*c", "aXbYc", -1, 1, 1},
      {"a*b*c", "aXbY", -1, 1, 0},
      {"*a*", "bab", -1, 1, 1},
      {"abc", "ab", -1, 1, 0},
      {"ab", "abc", -1, 1, 0},
      {"ab", "abc", 2, 1, 1},  // only n characters of the text count
      {"A", "a", -1, 0, 1},
      {"a", "A", -1, 1, 0},
      {"[", "{", -1, 0, 0},  // not a letter: no case rule
      {"@", "`", -1, 0, 0},
      {"*.TXT", "read.me.txt", -1, 0, 1},
      {"*", "abc", -5, 1, 1},  // a negative count is an empty text
      {"a", "abc", -5, 1, 0},
  };
  for_each_locale([&] {
    for (const Case &k : cases) {
      // The value -1 is the table's own shorthand and is replaced here by the length; other
      // negative counts reach the function unchanged.
      int n = k.n == -1 ? static_cast<int>(strlen(k.text)) : k.n;
      EXPECT_EQ(gen_glob_match(k.pattern, k.text, n, k.case_sensitive), k.want)
          << "'" << k.pattern << "' vs '" << k.text << "' n=" << n << " cs=" << k.case_sensitive;
    }
  });
}

TEST_F(GenString, GlobMatchWithManyStarsFinishesQuickly) {
  // Trying every split at every star would take astronomically long here.
  std::string text(400, 'a');
  EXPECT_EQ(gen_glob_match("*a*a*a*a*a*a*a*a*a*a*a*a*b", text.c_str(), 400, 1), 0);
  // The former text contains no 'b', so every attempt fails at the last step; changing the final
  // character turns the same pattern into a match.
  text.back() = 'b';
  EXPECT_EQ(gen_glob_match("*a*a*a*a*a*a*a*a*a*a*a*a*b", text.c_str(), 400, 1), 1);
}

TEST_F(GenString, SplitQuotedWord) {
  struct Case {
    const char *line;
    Opt word, rest;
  };
  // A single space ends the word and is dropped, so "a  b" leaves " b"; a tab does not end it.
  // Quotes protect spaces and are removed from the word, while a backslash protects a quote and
  // stays in the text.
  const Case cases[] = {
      {"\"a b\" c", "a b", "c"},
      {"a\\\"b c", "a\\\"b", "c"},  // backslash kept
      {"abc", "abc", kNull},
      {"\"", "", kNull},
      {"a  b", "a", " b"},
      {"a\tb c", "a\tb", "c"},
      {"\"a\\\"b\" c", "a\\\"b", "c"},
      {"\"\"x\"\"", "x", kNull},  // doubled outer quotes go as well
      {"\"\"", "", kNull},
      {"", "", kNull},
      {" a", "", "a"},
      {"a\\\\ b", "a\\\\", "b"},
      {"a\\", "a\\", kNull},
  };
  for_each_locale([&] {
    for (const Case &k : cases) {
      char *word = nullptr;
      // A value that no row expects, so a call that does not set the rest pointer shows up.
      const char *rest = "untouched";
      gen_split_quoted_word(k.line, &word, &rest);
      EXPECT_EQ(take(word), k.word) << k.line;
      EXPECT_EQ(text(rest), k.rest) << k.line;
      // The rest points into the line itself and must not be freed, in contrast to the word, which
      // is a heap copy released by take().
      if (rest) {
        EXPECT_GE(rest, k.line);
        EXPECT_LE(rest, k.line + strlen(k.line));
      }
    }
  });
}

TEST_F(GenString, UrlParts) {
  struct Case {
    const char *name;
    int want;
  };
  const Case cases[] = {
      {"ftp://host/path", 1}, {"ftp://host", 1}, {"ftp:x://host/p", 0}, {"a/b://host/p", 0},
      {"host/path", 0},       {nullptr, 0},      {"c:\\x", 0},          {"ftp:/x", 0},
      {"", 0},
  };
  for (const Case &k : cases) EXPECT_EQ(gen_isurl(k.name), k.want) << text(k.name).value_or("NULL");

  const char *url = "ftp://host/path";
  int32_t len = -1;
  EXPECT_EQ(gen_url_host(url, &len), url + 6);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(gen_url_path(url), url + 10);
  EXPECT_EQ(take(gen_url_scheme_dup(url)), "ftp");
  EXPECT_EQ(take(gen_url_host_dup(url)), "host");

  const char *bare = "http://h";
  EXPECT_EQ(gen_url_host(bare, &len), bare + 7);
  EXPECT_EQ(len, 1);
  // Without a path the result points at the terminator, 7 + 1 = 8, not NULL; NULL is kept for
  // names that have no "://".
  EXPECT_EQ(gen_url_path(bare), bare + 8);
  EXPECT_EQ(gen_url_host(bare, nullptr), bare + 7);

  len = 99;
  EXPECT_EQ(gen_url_host("host/path", &len), nullptr);
  EXPECT_EQ(len, 99);  // not written without "://"
  EXPECT_EQ(gen_url_path("host/path"), nullptr);
  EXPECT_EQ(take(gen_url_scheme_dup("host")), kNull);
  EXPECT_EQ(take(gen_url_host_dup(nullptr)), kNull);
  // An empty scheme is still a scheme: the copy is "" and not NULL.
  EXPECT_EQ(take(gen_url_scheme_dup("://x")), "");
}

TEST_F(GenString, DuplicationAndCaseCopies) {
  for_each_locale([] {
    EXPECT_EQ(take(gen_strdup(nullptr)), kNull);
    EXPECT_EQ(take(gen_strdup("")), "");
    EXPECT_EQ(take(gen_strdup("abc")), "abc");

    char *d = gen_strndup("abc", 10);
    EXPECT_EQ(block_size(d), 11u);  // n + 1 bytes even when s is shorter
    // The spare bytes must read as zero: 3 characters followed by 8 NULs make up the 11.
    EXPECT_EQ(std::string(d, 11), std::string("abc\0\0\0\0\0\0\0\0", 11));
    EXPECT_EQ(take(d), "abc");
    EXPECT_EQ(take(gen_strndup("abc", -1)), kNull);
    EXPECT_EQ(take(gen_strndup(nullptr, 2)), kNull);
    EXPECT_EQ(take(gen_strndup("abcdef", 2)), "ab");
    EXPECT_EQ(take(gen_strndup("abc", 0)), "");

    // '[' and '@' are the neighbours of 'Z' and 'A' in ASCII, as '{' and '`' are of 'z' and 'a',
    // so a range that is off by one would alter them.
    EXPECT_EQ(take(gen_strdup_lower("AbC[@\xC9")), "abc[@\xC9");
    EXPECT_EQ(take(gen_strdup_upper("aBc{`\xE9")), "ABC{`\xE9");
    EXPECT_EQ(take(gen_strdup_lower(nullptr)), kNull);
    EXPECT_EQ(take(gen_strdup_upper(nullptr)), kNull);
  });
}

TEST_F(GenString, ReplaceAndAssignFreeTheOldValue) {
  char *old = gen_strdup("old");
  char *r = gen_strdup_replace(old, "new");
  // Only the address is looked up; the freed memory is not read. The new copy has to be made
  // before the old block is released, or it could receive the same address and appear live.
  EXPECT_FALSE(is_live(old));
  EXPECT_EQ(take(r), "new");

  old = gen_strdup("old");
  // A NULL replacement still frees the old value, so the call also serves to clear a string.
  EXPECT_EQ(gen_strdup_replace(old, nullptr), nullptr);
  EXPECT_FALSE(is_live(old));
  EXPECT_EQ(take(gen_strdup_replace(nullptr, "x")), "x");

  old = gen_strdup("self");
  r = gen_strdup_replace(old, old);  // copied before the old value goes
  EXPECT_FALSE(is_live(old));
  EXPECT_EQ(take(r), "self");

  old = gen_strdup("old");
  EXPECT_EQ(take(gen_strndup_replace(old, "abcd", 2)), "ab");
  EXPECT_FALSE(is_live(old));

  char *var = gen_strdup("value");
  char *held = var;
  // Assigning a variable to itself must be recognised by address, since freeing the old value
  // would destroy the source.
  EXPECT_EQ(gen_strassign(&var, var), held);  // the very pointer: nothing happens
  EXPECT_TRUE(is_live(held));
  r = gen_strassign(&var, "x");
  EXPECT_EQ(r, var);
  EXPECT_FALSE(is_live(held));
  EXPECT_EQ(text(var), "x");
  // Assigning NULL frees the old string and leaves the variable NULL, ready for another
  // assignment.
  EXPECT_EQ(gen_strassign(&var, nullptr), nullptr);
  EXPECT_EQ(var, nullptr);
  EXPECT_EQ(text(gen_strassign(&var, "y")), "y");

  held = var;
  gen_strnassign(&var, "abcd", 3);
  EXPECT_FALSE(is_live(held));
  EXPECT_EQ(text(var), "abc");
  held = var;
  gen_strnassign(&var, var + 1, 1);  // s inside the old value: copied first
  EXPECT_FALSE(is_live(held));
  // The final value has to be released as well, or TearDown would report it as left allocated.
  EXPECT_EQ(take(var), "b");
}

// One row per call: the plain form, its freeing twin with the first operand
// given as a fresh heap copy, and the expected result of both.
struct CatCase {
  // The cat function must leave its first operand alone, whereas append takes ownership of it.
  // Both must give the same text, so one expected value serves for the two.
  const char *label;
  const char *a;
  std::function<char *(const char *)> cat;
  std::function<char *(char *)> append;
  Opt want;
};

void run_cat_cases(const std::vector<CatCase> &cases) {
  for (const CatCase &k : cases) {
    SCOPED_TRACE(k.label);
    EXPECT_EQ(take(k.cat(k.a)), k.want);
    // A NULL operand stays NULL through gen_strdup, so the freeing form is also tried with nothing
    // to free.
    char *first = gen_strdup(k.a);
    char *r = k.append(first);
    if (first) {
      EXPECT_FALSE(is_live(first)) << "first argument not freed";
    }
    if (r) {
      // The freeing form has to build a new block instead of extending the old one. This also
      // makes the check that first is no longer live meaningful.
      EXPECT_NE(r, first);
    }
    EXPECT_EQ(take(r), k.want);
  }
}

TEST_F(GenString, ConcatenationOfTwoAndThree) {
  // Binds the remaining operands into both forms. The lambdas capture pointers, so the operands
  // must outlive the row, which string literals do.
  auto cat2 = [](const char *label, const char *a, const char *b, Opt want) {
    return CatCase{label, a, [b](const char *x) { return gen_strcat(x, b); },
                   [b](char *x) { return gen_strappend(x, b); }, want};
  };
  auto ncat = [](const char *label, const char *a, const char *b, int n, Opt want) {
    return CatCase{label, a, [b, n](const char *x) { return gen_strncat(x, b, n); },
                   [b, n](char *x) { return gen_strnappend(x, b, n); }, want};
  };
  // A NULL operand drops the separator, but an empty one keeps it: NULL with "x" gives "x", ""
  // with "x" gives "/x", and "a" with "" gives "a/". A '\0' separator adds nothing.
  auto sep = [](const char *label, const char *a, char s, const char *b, Opt want) {
    return CatCase{label, a, [s, b](const char *x) { return gen_strcat_sep(x, s, b); },
                   [s, b](char *x) { return gen_strappend_sep(x, s, b); }, want};
  };
  auto cat3 = [](const char *label, const char *a, const char *b, const char *c, Opt want) {
    return CatCase{label, a, [b, c](const char *x) { return gen_strcat3(x, b, c); },
                   [b, c](char *x) { return gen_strappend3(x, b, c); }, want};
  };
  for_each_locale([&] {
    // NULL and "" are not interchangeable: "" followed by NULL gives NULL, whereas NULL followed
    // by "" gives "". With three operands, a lone "" between two NULLs gives NULL, but three empty
    // strings give "".
    run_cat_cases({
        cat2("NULL+NULL", nullptr, nullptr, kNull),
        cat2("\"\"+NULL", "", nullptr, kNull),
        cat2("NULL+\"\"", nullptr, "", ""),
        cat2("a+NULL", "a", nullptr, "a"),
        cat2("a+\"\"", "a", "", "a"),
        cat2("\"\"+b", "", "b", "b"),
        cat2("NULL+b", nullptr, "b", "b"),
        cat2("a+b", "a", "b", "ab"),
        ncat("a+bcd/2", "a", "bcd", 2, "abc"),
        ncat("\"\"+bcd/2", "", "bcd", 2, "bc"),
        ncat("NULL+bcd/-1", nullptr, "bcd", -1, kNull),
        ncat("NULL+NULL/2", nullptr, nullptr, 2, kNull),
        ncat("a+NULL/2", "a", nullptr, 2, "a"),
        ncat("a+bcd/0", "a", "bcd", 0, "a"),
        ncat("a+bcd/-3", "a", "bcd", -3, "a"),
        ncat("a+b/5", "a", "b", 5, "ab"),
        sep("\"\"/x", "", '/', "x", "/x"),
        sep("a,0,b", "a", '\0', "b", "ab"),
        sep("NULL/x", nullptr, '/', "x", "x"),
        sep("NULL/NULL", nullptr, '/', nullptr, kNull),
        sep("a/NULL", "a", '/', nullptr, "a"),
        sep("a/\"\"", "a", '/', "", "a/"),
        sep("\"\",0,NULL", "", '\0', nullptr, kNull),
        sep("a.b", "a", '.', "b", "a.b"),
        cat3("NULL,b,NULL", nullptr, "b", nullptr, "b"),
        cat3("a,NULL,c", "a", nullptr, "c", "ac"),
        cat3("a,b,NULL", "a", "b", nullptr, "ab"),
        cat3("a,\"\",c", "a", "", "c", "ac"),
        cat3("\"\",\"\",\"\"", "", "", "", ""),
        cat3("NULL,NULL,NULL", nullptr, nullptr, nullptr, kNull),
        cat3("NULL,\"\",NULL", nullptr, "", nullptr, kNull),
        cat3("a,b,c", "a", "b", "c", "abc"),
    });
  });

  char *r = gen_strncat("a", "b", 5);
  // The block is sized from the limit and not from the text: 1 + 5 + 1 = 7 bytes, although "ab"
  // needs 3.
  EXPECT_EQ(block_size(r), 7u);  // length(a) + n + 1
  EXPECT_EQ(take(r), "ab");
}

TEST_F(GenString, ConcatenationOfFourToNineReadsNullAsEmpty) {
  // A typed null pointer under a short name, which keeps the long argument lists readable.
  const char *N = nullptr;
  std::vector<CatCase> cases = {
      {"4 NULL", N, [=](const char *a) { return gen_strcat4(a, N, N, N); },
       [=](char *a) { return gen_strappend4(a, N, N, N); }, ""},
      {"4", "a", [=](const char *a) { return gen_strcat4(a, N, "c", ""); },
       [=](char *a) { return gen_strappend4(a, N, "c", ""); }, "ac"},
      {"5", "1", [=](const char *a) { return gen_strcat5(a, "2", N, "4", "5"); },
       [=](char *a) { return gen_strappend5(a, "2", N, "4", "5"); }, "1245"},
      {"5 NULL", N, [=](const char *a) { return gen_strcat5(a, N, N, N, N); },
       [=](char *a) { return gen_strappend5(a, N, N, N, N); }, ""},
      {"6", "1", [=](const char *a) { return gen_strcat6(a, "2", "3", "4", "5", "6"); },
       [=](char *a) { return gen_strappend6(a, "2", "3", "4", "5", "6"); }, "123456"},
      {"6 NULL", N, [=](const char *a) { return gen_strcat6(a, N, N, N, N, N); },
       [=](char *a) { return gen_strappend6(a, N, N, N, N, N); }, ""},
      {"7", N, [=](const char *a) { return gen_strcat7(a, "2", "3", "4", "5", "6", "7"); },
       [=](char *a) { return gen_strappend7(a, "2", "3", "4", "5", "6", "7"); }, "234567"},
      {"7 NULL", N, [=](const char *a) { return gen_strcat7(a, N, N, N, N, N, N); },
       [=](char *a) { return gen_strappend7(a, N, N, N, N, N, N); }, ""},
      {"8", "1", [=](const char *a) { return gen_strcat8(a, "2", "3", "4", "5", "6", "7", N); },
       [=](char *a) { return gen_strappend8(a, "2", "3", "4", "5", "6", "7", N); }, "1234567"},
      {"8 NULL", N, [=](const char *a) { return gen_strcat8(a, N, N, N, N, N, N, N); },
       [=](char *a) { return gen_strappend8(a, N, N, N, N, N, N, N); }, ""},
      {"9", "1", [=](const char *a) { return gen_strcat9(a, "2", "3", "4", "5", "6", "7", "8", "9"); },
       [=](char *a) { return gen_strappend9(a, "2", "3", "4", "5", "6", "7", "8", "9"); }, "123456789"},
      {"9 NULL", N, [=](const char *a) { return gen_strcat9(a, N, N, N, N, N, N, N, N); },
       [=](char *a) { return gen_strappend9(a, N, N, N, N, N, N, N, N); }, ""},
      {"9 long", "alpha", [=](const char *a) { return gen_strcat9(a, "-", "", N, "beta", "", "-", N, "gamma"); },
       [=](char *a) { return gen_strappend9(a, "-", "", N, "beta", "", "-", N, "gamma"); }, "alpha-beta-gamma"},
  };
  // The rows with NULL in all positions expect "", in contrast to the forms with two and three
  // operands, which return NULL for that.
  for_each_locale([&] { run_cat_cases(cases); });

  char *r = gen_strcat9("ab", "c", nullptr, "", "d", nullptr, nullptr, "e", "f");
  // NULL operands count as length zero: 2 + 1 + 1 + 1 + 1 = 6 characters plus the terminator.
  EXPECT_EQ(block_size(r), 7u);  // the sum of the lengths plus one
  EXPECT_EQ(take(r), "abcdef");
}

TEST_F(GenString, NumberAppending) {
  EXPECT_EQ(take(gen_strcat_int("x", -5)), "x-5");
  EXPECT_EQ(take(gen_strcat_sep_int("v", '.', 3)), "v.3");
  EXPECT_EQ(take(gen_strcat_int(nullptr, 7)), "7");
  EXPECT_EQ(take(gen_strcat_int("", 0)), "0");
  // The smallest value has no positive counterpart in 32 bits, so a conversion that simply negated
  // it would overflow.
  EXPECT_EQ(take(gen_strcat_int("n", INT32_MIN)), "n-2147483648");
  EXPECT_EQ(take(gen_strcat_int("n", INT32_MAX)), "n2147483647");
  // The separator follows the string rule: it is dropped after NULL, giving "3", but kept after
  // "", giving ".-12".
  EXPECT_EQ(take(gen_strcat_sep_int(nullptr, '.', 3)), "3");
  EXPECT_EQ(take(gen_strcat_sep_int("v", '\0', 3)), "v3");
  EXPECT_EQ(take(gen_strcat_sep_int("", '.', -12)), ".-12");

  char *s = gen_strdup("x");
  // The freeing form releases its string operand, and like the others it accepts NULL, as the last
  // line shows.
  char *r = gen_strappend_int(s, 42);
  EXPECT_FALSE(is_live(s));
  EXPECT_EQ(take(r), "x42");
  s = gen_strdup("v");
  r = gen_strappend_sep_int(s, '_', -1);
  EXPECT_FALSE(is_live(s));
  EXPECT_EQ(take(r), "v_-1");
  EXPECT_EQ(take(gen_strappend_int(nullptr, 9)), "9");
}

TEST_F(GenString, CountedArraysGrowAndFree) {
  // Junk starting values prove that init overwrites both variables without first freeing or
  // reading them.
  char **items = reinterpret_cast<char **>(0x1);
  int32_t count = 77;
  gen_strarray_init(&items, &count);
  EXPECT_EQ(items, nullptr);
  EXPECT_EQ(count, 0);

  const char *src = "keep";
  char *stored = gen_strarray_add(&items, &count, src);
  EXPECT_NE(stored, src);  // a copy
  EXPECT_EQ(text(stored), "keep");
  char *second = gen_strarray_addn(&items, &count, "abcdef", 3);
  EXPECT_EQ(second, items[1]);
  // A NULL string still takes up a slot, so the count grows although the returned pointer is NULL.
  EXPECT_EQ(gen_strarray_add(&items, &count, nullptr), nullptr);
  gen_strarray_add(&items, &count, "Last");
  ASSERT_EQ(count, 4);
  // Growing the array may move the table of pointers but not the strings, so a pointer returned by
  // an earlier add stays valid.
  EXPECT_EQ(items[0], stored);
  EXPECT_EQ(text(items[1]), "abc");
  EXPECT_EQ(items[2], nullptr);
  EXPECT_EQ(text(items[3]), "Last");
  EXPECT_TRUE(is_live(items));

  // The last argument switches case sensitivity on: "last" finds "Last" at 3 only without it.
  EXPECT_EQ(gen_strarray_find(items, count, "last", 0), 3);
  EXPECT_EQ(gen_strarray_find(items, count, "last", 1), -1);
  EXPECT_EQ(gen_strarray_find(items, count, "Last", 1), 3);
  EXPECT_EQ(gen_strarray_find(items, count, "abc", 1), 1);
  // Searching for NULL reports no match even though slot 2 holds NULL.
  EXPECT_EQ(gen_strarray_find(items, count, nullptr, 1), -1);
  EXPECT_EQ(gen_strarray_find(nullptr, 3, "abc", 1), -1);
  EXPECT_EQ(gen_strarray_find(items, 1, "abc", 1), -1);  // only count entries are searched

  gen_strarray_free(&items, &count);
  EXPECT_EQ(items, nullptr);
  EXPECT_EQ(count, 0);
  // Freeing also resets both variables, which makes a second call harmless.
  gen_strarray_free(&items, &count);  // an empty array: nothing
}

TEST_F(GenString, CountedArrayCopy) {
  const char *src[] = {"a", "b", nullptr, "d"};
  char **out = nullptr;
  int32_t count = -1;
  // A count of -1 takes entries up to the first NULL, here "a" and "b". The final 1 requests an
  // extra NULL slot, which is allocated but not included in the count.
  char **r = gen_strarray_copy(&out, &count, src, -1, 1);
  EXPECT_EQ(r, out);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(block_size(out), 3 * sizeof(char *));  // "a", "b", NULL
  EXPECT_EQ(out[2], nullptr);
  EXPECT_NE(out[0], src[0]);
  EXPECT_EQ(take(out[0]), "a");
  EXPECT_EQ(take(out[1]), "b");
  // The strings have already been released through take(), so only the pointer table remains;
  // gen_strarray_free would free them twice.
  gen_free_hook(out);

  // The count output may be NULL. Without the terminator flag the table has exactly one pointer,
  // so the caller must know its length.
  r = gen_strarray_copy(&out, nullptr, src, 1, 0);
  EXPECT_EQ(block_size(out), sizeof(char *));
  EXPECT_EQ(take(out[0]), "a");
  gen_free_hook(out);

  r = gen_strarray_copy(&out, &count, src, 4, 0);  // an explicit count passes NULL entries
  EXPECT_EQ(count, 4);
  EXPECT_EQ(out[2], nullptr);
  EXPECT_EQ(text(out[3]), "d");
  gen_strarray_free(&out, &count);

  // A NULL source sets both outputs to empty, even though a count of 3 and a terminator were
  // requested.
  out = reinterpret_cast<char **>(0x1);
  count = 5;
  EXPECT_EQ(gen_strarray_copy(&out, &count, nullptr, 3, 1), nullptr);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(count, 0);
}

TEST_F(GenString, LexCharacterClass) {
  struct Case {
    // The class of cur depends on its neighbours, and the two flags decide whether backslash
    // escapes and comment marks are recognised at all.
    int prev, cur, next, escapes, comments, want;
  };
  // The same character can change class: '+' is 13 on its own, 5 after '(' and 6 after '{', while
  // '(' is 12 when ')' follows and 5 otherwise. An apostrophe counts as 1 only between letters.
  // The values beyond one byte show that the low byte decides: escapes = 0x101 is on, comments =
  // 0x200 is off.
  const Case cases[] = {
      {' ', 'x', 'y', 0, 0, 1},   {'x', 0, 'y', 1, 1, 0},      {'\\', 'n', ' ', 1, 0, 8},
      {'\\', 'n', ' ', 0, 0, 1},  {' ', '\\', ' ', 1, 0, 8},   {' ', '\\', ' ', 0, 0, 13},
      {' ', '\t', ' ', 0, 0, 2},  {' ', '\n', ' ', 0, 0, 2},   {' ', '\r', ' ', 0, 0, 13},
      {' ', '-', ' ', 0, 0, 9},   {' ', '+', ' ', 0, 0, 13},   {' ', '/', '*', 0, 1, 10},
      {' ', '/', '*', 0, 0, 13},  {'*', '/', ' ', 0, 1, 10},   {'/', '/', ' ', 0, 1, 10},
      {' ', '/', ' ', 0, 1, 13},  {' ', '*', '/', 0, 1, 10},   {'/', '*', ' ', 0, 1, 10},
      {' ', '*', ' ', 0, 1, 13},  {' ', '*', '/', 0, 0, 13},   {'t', '\'', 's', 0, 0, 1},
      {' ', '\'', 's', 0, 0, 13}, {'t', '\'', ' ', 0, 0, 13},  {' ', '_', ' ', 0, 0, 1},
      {' ', ';', ' ', 0, 0, 3},   {' ', ',', ' ', 0, 0, 4},    {' ', '(', ')', 0, 0, 12},
      {'(', ')', ' ', 0, 0, 12},  {'(', '+', ' ', 0, 0, 5},    {' ', '(', 'x', 0, 0, 5},
      {'(', '(', 'x', 0, 0, 5},   {'x', ')', ' ', 0, 0, 13},   {' ', '{', '}', 0, 0, 12},
      {' ', '{', 'x', 0, 0, 6},   {'{', '}', ' ', 0, 0, 12},   {'{', '+', ' ', 0, 0, 6},
      {'{', 'x', ' ', 0, 0, 1},   {' ', '[', ']', 0, 0, 12},   {' ', '[', 'x', 0, 0, 7},
      {'[', ']', ' ', 0, 0, 12},  {'[', '.', ' ', 0, 0, 7},    {'x', ']', ' ', 0, 0, 13},
      {' ', 0xE9, ' ', 0, 0, 1},  {' ', 0x100 + '(', ')', 0, 0, 12}, {' ', '.', ' ', 0, 0, 13},
      {0x100 + '\\', 'n', ' ', 0x100 + 1, 0, 8}, {' ', '/', '*', 0, 0x200, 13},
  };
  for_each_locale([&] {
    for (const Case &k : cases)
      EXPECT_EQ(gen_lex_charclass(k.prev, k.cur, k.next, k.escapes, k.comments), k.want)
          << "prev=" << k.prev << " cur=" << k.cur << " next=" << k.next << " esc=" << k.escapes
          << " com=" << k.comments;
  });
}

TEST_F(GenString, ShellQuoteChar) {
  struct Case {
    const char *word;
    int want;
  };
  // The result is the quote character to put around the word, or 0 for none. An empty word needs
  // quotes to exist at all, a word with a double quote gets single ones, and one holding both
  // kinds gets 0. Text fully enclosed in backquotes is left alone.
  const Case cases[] = {
      {"a b", '"'},      {"", '"'},         {"a\"b", '\''},      {"it's", '"'},   {"a\"b'c", 0},
      {"plain", 0},      {"`a b`", 0},      {"`", 0},            {"`a b", '"'},   {"a(b", '"'},
      {"a)b", '"'},      {"a;b", '"'},      {"a\vb", '"'},       {"a\tb", '"'},   {"a\"b c", '"'},
      {"a\xA0" "b", 0},
  };
  for_each_locale([&] {
    for (const Case &k : cases) EXPECT_EQ(gen_shell_quote_char(k.word), k.want) << k.word;
  });
}

TEST_F(GenString, HashesGiveTheirConstants) {
  // These samples and the hash values below are fixed numbers: altering a table entry or the
  // mixing step would change hashes that must stay the same.
  EXPECT_EQ(gen_hash_mix_table[0], 0x96696996u);
  EXPECT_EQ(gen_hash_mix_table[7], 0x00FFFF00u);
  EXPECT_EQ(gen_hash_mix_table[12], 0x99999999u);
  EXPECT_EQ(gen_hash_mix_table[15], 0xFFFFFFFFu);

  EXPECT_EQ(gen_strhash("abc", 3), 0x5BA5A69Eu);
  // A count of zero or less reads nothing and gives 0, whereas the padded hash of no characters is
  // nonzero, because it still steps over nine spaces.
  EXPECT_EQ(gen_strhash("abc", 0), 0u);
  EXPECT_EQ(gen_strhash("abc", -4), 0u);
  EXPECT_EQ(gen_strhash_padded("abc", 3), 0x6E171B88u);
  EXPECT_EQ(gen_strhash_padded("abc", 0), 0x26CDD936u);
  EXPECT_EQ(gen_strhash_padded("", 0), 0x26CDD936u);

  // One step over 0xE9 read signed: (0xFFFFFFE9 ^ 0x96696996) & 0x7FFFFFFF.
  EXPECT_EQ(gen_strhash("\xE9", 1), 0x6996967Fu);

  // Padding is a step over a space per missing character.
  EXPECT_EQ(gen_strhash_padded("   ", 3), gen_strhash_padded("", 0));
  // Three characters are padded with six spaces to reach nine; at nine characters no padding is
  // added and both hashes agree.
  EXPECT_EQ(gen_strhash_padded("abc", 3), gen_strhash("abc      ", 9));
  EXPECT_EQ(gen_strhash_padded("abcdefghi", 9), gen_strhash("abcdefghi", 9));
}

TEST_F(GenString, LongStringHashReadsNineCharacters) {
  // n = 16, h = 8: s[0..2], s[7..9] and s[13..15], in that order.
  std::string s = "ABCdefgHIJklmNOP";
  const uint32_t h = gen_strhash(s.c_str(), 16);
  EXPECT_EQ(h, gen_strhash("ABCHIJNOP", 9));
  std::string t = s;
  // Positions 3, 6 and 12 lie right beside the sampled groups, so a window shifted by one would
  // pick up a change.
  t[3] = 'x';
  t[6] = 'y';
  t[12] = 'z';
  EXPECT_EQ(gen_strhash(t.c_str(), 16), h);
  t = s;
  // Position 8 is the middle of the second group, and changing it must alter the hash.
  t[8] = 'x';
  EXPECT_NE(gen_strhash(t.c_str(), 16), h);
  // The padded hash reads every character.
  t = s;
  t[4] = 'x';
  EXPECT_NE(gen_strhash_padded(t.c_str(), 16), gen_strhash_padded(s.c_str(), 16));
  // n = 10, h = 5: s[0..2], s[4..6], s[7..9].
  EXPECT_EQ(gen_strhash("0123456789", 10), gen_strhash("012456789", 9));
}

}  // namespace
