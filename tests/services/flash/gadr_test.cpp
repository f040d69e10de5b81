// Generic target address in each of the four modes: the mode and its names,
// word round trips, tests and format checks, text forms, parsing, ranges with
// wrap and their warnings, arithmetic, differences, minimum and maximum,
// scaling and alignment.
#include "services/flash/gadr.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/message_capture.h"

namespace {

// One word with all bits set. An address holding it in both words is what gadr_set_invalid writes,
// and it stands for "no address" in all four modes.
constexpr uint32_t kOnes = 0xFFFFFFFFu;

// Low word first, high word second and 0 by default, so A(0x1234, 5) is the 64-bit value
// 0x5_00001234. Tables below that give one argument therefore also state that hi is 0.
gadr A(uint32_t lo, uint32_t hi = 0) { return gadr{lo, hi}; }

// Every test records the messages the component issues and leaves the
// process-wide mode as it found it.
class GadrTest : public testing::Test {
 protected:
  // Taken before the test body runs, so the body may switch modes freely, as nearly all of them do
  // inside their loops.
  void SetUp() override {
    saved_mode_ = gadr_get_mode();
  }
  // googletest runs this after a failed expectation too, so a failing test does not leave its mode
  // behind and upset ModeStartsAs32bitAndSetReturnsThePreviousOne, which expects to begin in mode
  // 2.
  void TearDown() override {
    gadr_set_mode(saved_mode_);
  }
  // Messages so far as "E:text" / "W:text", then forgets them.
  std::vector<std::string> take() { return messages_.take(); }
  // The three helpers below build what take() is compared with. As take() forgets what it returns,
  // each comparison covers the messages issued since the previous take(), and a message nobody
  // took fails the next comparison.
  static std::vector<std::string> none() { return {}; }
  static std::vector<std::string> warn(const char *t) { return {std::string("W:") + t}; }
  static std::vector<std::string> err(const char *t) { return {std::string("E:") + t}; }

  testsupport::MessageCapture messages_;
  // Just a placeholder: SetUp overwrites it before any test body or TearDown can use it.
  int saved_mode_ = 2;
};

// Prints both words whatever the mode. Comparing this text instead of calling gadr_equal shows
// leftovers the mode ignores: in mode 2, A(0x1000, 5) and A(0x1000) would count as equal
// addresses, but their texts differ.
std::string hexpair(const gadr &a) {
  // The text takes 23 characters and its terminator, so 40 bytes hold it for any pair of 32-bit
  // words.
  char buf[40];
  snprintf(buf, sizeof buf, "hi=%08x lo=%08x", a.hi, a.lo);
  return buf;
}

// ---- Mode ----------------------------------------------------------------------

TEST_F(GadrTest, ModeStartsAs32bitAndSetReturnsThePreviousOne) {
  // Holds if nothing has changed the mode since the process started, or if whatever did has put it
  // back.
  EXPECT_EQ(gadr_get_mode(), 2);
  EXPECT_TRUE(gadr_is_32bit());
  // The returned value is the mode in force before the call, so the chain 2, 3, 0, 1 checks each
  // switch twice: by the predicate after it and by the return value of the next call.
  EXPECT_EQ(gadr_set_mode(3), 2);
  EXPECT_TRUE(gadr_is_64bit());
  EXPECT_FALSE(gadr_is_32bit());
  EXPECT_EQ(gadr_set_mode(0), 3);
  EXPECT_TRUE(gadr_is_16bit());
  EXPECT_EQ(gadr_set_mode(1), 0);
  EXPECT_TRUE(gadr_is_16bit_16seg());
  // The two 16-bit modes exclude each other: gadr_is_16bit means mode 0 alone and is false in the
  // segmented mode 1.
  EXPECT_FALSE(gadr_is_16bit());
  EXPECT_EQ(take(), none());
}

TEST_F(GadrTest, UnknownModeIsRefusedAndTheModeStays) {
  // Starts from 3 and not from the default 2, so that a refusal which fell back to the default
  // would be noticed.
  gadr_set_mode(3);
  EXPECT_EQ(gadr_set_mode(4), 3);
  EXPECT_EQ(gadr_get_mode(), 3);
  EXPECT_EQ(gadr_set_mode(-1), 3);
  EXPECT_EQ(gadr_get_mode(), 3);
  // Each refused call issues its own error, and a repeated text is not merged with the one before
  // it.
  EXPECT_EQ(take(), (std::vector<std::string>{"E:[gadr_set_mode]: unknown mode!", "E:[gadr_set_mode]: unknown mode!"}));
}

TEST_F(GadrTest, ModeNamesAndEncodingsFollowTheTable) {
  struct Row {
    int mode;
    const char *name;
    uint8_t encoding;
  } rows[] = {{0, "16bit", 0x02}, {1, "16bit-16seg", 0x42}, {2, "32bit", 0x04}, {3, "64bit", 0x08}};
  // The encoding is checked in both directions, so the table must be one to one: a changed
  // encoding has to change in gadr_encoding_from_mode and gadr_mode_from_encoding together.
  for (const Row &r : rows) {
    EXPECT_STREQ(adr_name_from_mode(r.mode), r.name);
    EXPECT_EQ(gadr_encoding_from_mode(r.mode), r.encoding) << r.mode;
    EXPECT_EQ(gadr_mode_from_encoding(r.encoding), r.mode) << r.mode;
  }
  EXPECT_EQ(take(), none());

  // Unknown input gives an error and a usable answer. The number conversions fall back to the
  // 32-bit mode: encoding 4 for mode -1, and mode 2 for 0x44, which is not one of the four
  // encodings.
  EXPECT_STREQ(adr_name_from_mode(4), "unknown");
  EXPECT_EQ(take(), err("[adr_name_from_mode]: unknown mode!"));
  EXPECT_EQ(gadr_encoding_from_mode(-1), 4);
  EXPECT_EQ(take(), err("[gadr_encoding_from_mode]: unknown mode!"));
  EXPECT_EQ(gadr_mode_from_encoding(0x44), 2);
  EXPECT_EQ(take(), err("[gadr_mode_from_encoding]: unknown mode!"));
}

TEST_F(GadrTest, ModeForAddressByteSize) {
  // A segment size is accepted only beside a 2-byte address, and must then be 2. A size that is
  // good alone is refused with a segment, as {4, 2} shows. Every refused row answers mode 2.
  struct Row {
    int bytes, segment, mode;
    bool bad;
  } rows[] = {{2, 0, 0, false}, {4, 0, 2, false}, {8, 0, 3, false}, {2, 2, 1, false},
              {1, 0, 2, true},  {4, 2, 2, true},  {8, 4, 2, true},  {0, 0, 2, true}};
  for (const Row &r : rows) {
    EXPECT_EQ(gadr_get_mode_for_adr_byte_size(r.bytes, r.segment), r.mode) << r.bytes << "," << r.segment;
    // Taken inside the loop, so the error of a bad row cannot be counted for the row after it.
    EXPECT_EQ(take(), r.bad ? err("[gadr_get_mode_for_adr_byte_size]: bad adr parameters") : none())
        << r.bytes << "," << r.segment;
  }
}

// ---- Words ---------------------------------------------------------------------

TEST_F(GadrTest, WordsRoundTripThroughU64InEveryMode) {
  // The values lie on both sides of the boundary between the words, and the last is one below the
  // all-ones value that means invalid.
  const uint64_t values[] = {0, 1, 0xFFFFFFFFull, 0x100000000ull, 0x123456789ABCDEF0ull, 0xFFFFFFFF00000000ull,
                             0xFFFFFFFFFFFFFFFEull};
  // These conversions do not look at the mode: hi survives the round trip even in the 16-bit
  // modes, where addresses do not use it.
  for (int mode = 0; mode <= 3; ++mode) {
    gadr_set_mode(mode);
    for (uint64_t v : values) {
      // Both words start as non-zero junk, so a word the call forgot to write would fail the
      // checks below.
      gadr a = A(0xDEAD, 0xBEEF);
      EXPECT_EQ(gadr_from_u64(&a, v), &a);
      EXPECT_EQ(a.lo, static_cast<uint32_t>(v));
      EXPECT_EQ(a.hi, static_cast<uint32_t>(v >> 32));
      EXPECT_EQ(gadr_to_u64(&a), v) << mode;
    }
    gadr inv = A(1, 2);
    EXPECT_EQ(gadr_set_invalid(&inv), &inv);
    EXPECT_EQ(inv.lo, kOnes);
    EXPECT_EQ(inv.hi, kOnes);
    EXPECT_EQ(gadr_to_u64(&inv), UINT64_MAX);
    // The same all-ones pattern is recognised at each width: mode 0 looks at the low 16 bits,
    // 0xFFFF, and mode 3 needs both words.
    EXPECT_TRUE(gadr_is_invalid(&inv)) << mode;
    // Left uninitialised on purpose: gadr_from_u64 must set both words by itself. UINT64_MAX has
    // to come back as invalid and not as an ordinary address.
    gadr back;
    gadr_from_u64(&back, gadr_to_u64(&inv));
    EXPECT_TRUE(gadr_is_invalid(&back)) << mode;
    EXPECT_EQ(hexpair(back), hexpair(inv));
  }
}

TEST_F(GadrTest, CopyFromU32AndZeroSetBothWords) {
  // The old hi of 9 has to go. The new value has its top bit set, so a hi of 0 also shows that the
  // number is not sign-extended.
  gadr a = A(7, 9);
  EXPECT_EQ(gadr_from_u32(&a, 0x80001234u), &a);
  EXPECT_EQ(hexpair(a), hexpair(A(0x80001234u, 0)));
  gadr b = A(0, 0);
  gadr src = A(0x11, 0x22);
  EXPECT_EQ(gadr_copy(&b, &src), &b);
  EXPECT_EQ(hexpair(b), hexpair(src));
  EXPECT_EQ(gadr_set_zero(&b), &b);
  EXPECT_EQ(hexpair(b), hexpair(A(0, 0)));
}

// ---- Tests and format ----------------------------------------------------------

TEST_F(GadrTest, ValidityAndZeroTestsPerMode) {
  // The flags are listed apart because they do not follow from one another. In mode 2, lo 0 with
  // hi 1 is not zero, since gadr_is_zero looks at hi, yet it is zero_or_invalid and not set. In
  // mode 1, 0x00010000 is zero but not zero_or_invalid.
  struct Row {
    int mode;
    gadr a;
    bool invalid, zero, zero_or_invalid, set;
  } rows[] = {
      {0, A(0x0000FFFF), true, false, true, false},
      {0, A(0x1234FFFF, 5), true, false, true, false},  // only the offset counts
      {0, A(0), false, true, true, false},
      {0, A(0, 1), false, false, true, false},
      {0, A(0x00010000), false, false, false, false},  // offset 0, segment set: neither
      {0, A(0x1234), false, false, false, true},
      {1, A(0x0000FFFF), true, false, true, false},
      {1, A(0x00010000), false, true, false, false},  // zero: offset 0 and hi 0
      {1, A(0x00010000, 1), false, false, false, false},
      {1, A(0x00010001), false, false, false, true},
      {2, A(kOnes), true, false, true, false},
      {2, A(kOnes, 0), true, false, true, false},
      {2, A(0x0000FFFF), false, false, false, true},
      {2, A(0), false, true, true, false},
      {2, A(0, 1), false, false, true, false},
      {2, A(5, 1), false, false, false, true},
      {3, A(kOnes, kOnes), true, false, true, false},
      {3, A(kOnes, 0), false, false, false, true},
      {3, A(0, kOnes), false, false, false, true},
      {3, A(0, 0), false, true, true, false},
      {3, A(0, 1), false, false, false, true},
  };
  for (const Row &r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(std::to_string(r.mode) + " " + hexpair(r.a));
    EXPECT_EQ(gadr_is_invalid(&r.a), r.invalid);
    // gadr_is_valid and gadr_is_nonzero are exact opposites of their partners. gadr_is_set is not
    // the opposite of gadr_is_zero_or_invalid: for 0x00010000 in mode 0 both are false, so callers
    // cannot swap one for the negation of the other.
    EXPECT_EQ(gadr_is_valid(&r.a), !r.invalid);
    EXPECT_EQ(gadr_is_zero(&r.a), r.zero);
    EXPECT_EQ(gadr_is_nonzero(&r.a), !r.zero);
    EXPECT_EQ(gadr_is_zero_or_invalid(&r.a), r.zero_or_invalid);
    EXPECT_EQ(gadr_is_set(&r.a), r.set);
  }
}

TEST_F(GadrTest, CheckFormatRepairsHiAndWarnsWhenAsked) {
  // "after" is the address once the call has returned. The repair clears hi; a segment in lo is
  // reported in mode 0 but left in place. All-ones in lo passes in mode 0, with hi 0 or all ones,
  // because it is the invalid address.
  struct Row {
    int mode;
    gadr a;
    bool ok;
    gadr after;
    const char *warning;
  } rows[] = {
      {0, A(0x1234), true, A(0x1234), nullptr},
      {0, A(kOnes), true, A(kOnes), nullptr},
      {0, A(kOnes, kOnes), true, A(kOnes, kOnes), nullptr},
      {0, A(0x00051234), false, A(0x00051234), "gadr: invalid 16bit address format"},  // segment stays
      {0, A(0x1234, 1), false, A(0x1234), "gadr: invalid 16bit address format"},
      {1, A(0x00051234), true, A(0x00051234), nullptr},
      {1, A(0x00051234, 2), false, A(0x00051234), "gadr: invalid 16bit_16seg address format"},
      {2, A(0x89ABCDEF), true, A(0x89ABCDEF), nullptr},
      {2, A(0x89ABCDEF, 1), false, A(0x89ABCDEF), "gadr: invalid 32bit address format"},
      {3, A(0x89ABCDEF, 0x1234), true, A(0x89ABCDEF, 0x1234), nullptr},
  };
  for (const Row &r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(std::to_string(r.mode) + " " + hexpair(r.a));
    // Each call gets its own copy because the check changes its argument. A(0x1234, 1) in mode 0
    // becomes A(0x1234), which would pass a second check and hide its warning.
    gadr quiet = r.a;
    EXPECT_EQ(gadr_check_format(&quiet, false), r.ok);
    EXPECT_EQ(hexpair(quiet), hexpair(r.after));
    EXPECT_EQ(take(), none());
    gadr loud = r.a;
    // The flag decides only whether a warning is issued; the result and the repair are the same as
    // in the silent call.
    EXPECT_EQ(gadr_check_format(&loud, true), r.ok);
    EXPECT_EQ(hexpair(loud), hexpair(r.after));
    EXPECT_EQ(take(), r.warning ? warn(r.warning) : none());
  }
}

TEST_F(GadrTest, Mode32AddressFromLargeU64KeepsHiUntilChecked) {
  gadr a;
  // The number splits into hi 5 and lo 0x1000. In mode 2 the text shows lo alone, so the stray 5
  // is invisible in print until gadr_check_format reports it and clears it.
  gadr_from_u64(&a, 0x500001000ull);
  EXPECT_EQ(a.hi, 5u);
  EXPECT_STREQ(gadr_sprint(&a), "0x00001000");
  EXPECT_FALSE(gadr_check_format(&a, true));
  EXPECT_EQ(take(), warn("gadr: invalid 32bit address format"));
  EXPECT_EQ(hexpair(a), hexpair(A(0x1000)));
}

// ---- Text --------------------------------------------------------------------------

TEST_F(GadrTest, TextFormsPerMode) {
  // The fixed form pads to the width of the mode: four digits, eight, or two groups of eight. Mode
  // 1 leaves out a zero segment. The short form drops leading zeros, but never from the low group
  // when a high group stands before it, as in 0x5_00001234.
  struct Row {
    int mode;
    gadr a;
    const char *fixed;
    const char *shortform;
  } rows[] = {
      {0, A(0x1a), "0x001a", "0x1a"},
      {0, A(0x0012abcd, 3), "0xabcd", "0xabcd"},  // segment and hi are not part of the value
      {1, A(0x0000001a), "0x001a", "0x1a"},
      {1, A(0x0012003a), "0x0012003a", "0x12003a"},
      {1, A(0xabcd1234), "0xabcd1234", "0xabcd1234"},
      {2, A(0x1a), "0x0000001a", "0x1a"},
      {2, A(0xdeadbeef, 7), "0xdeadbeef", "0xdeadbeef"},
      {3, A(0x1234), "0x00000000_00001234", "0x1234"},
      {3, A(0x1234, 0x5), "0x00000005_00001234", "0x5_00001234"},
      {3, A(kOnes, kOnes), "0xffffffff_ffffffff", "0xffffffff_ffffffff"},
  };
  for (const Row &r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(std::to_string(r.mode) + " " + hexpair(r.a));
    EXPECT_STREQ(gadr_sprint(&r.a), r.fixed);
    EXPECT_STREQ(gadr_sprint_short(&r.a), r.shortform);
  }
}

TEST_F(GadrTest, TextStaysValidWhileSevenMoreAreMade) {
  gadr_set_mode(2);
  // The pointers are kept and not the characters, and they are compared only after all eight
  // calls, so a buffer used again too early would show a later address.
  const char *texts[8];
  for (uint32_t i = 0; i < 8; ++i) {
    gadr a = A(0x100 * (i + 1));
    // Odd turns use the fixed form and even turns the short one, which shows that the guarantee
    // covers calls to the two functions mixed together.
    texts[i] = (i % 2) ? gadr_sprint(&a) : gadr_sprint_short(&a);
  }
  const char *expected[8] = {"0x100",      "0x00000200", "0x300",      "0x00000400",
                             "0x500",      "0x00000600", "0x700",      "0x00000800"};
  for (int i = 0; i < 8; ++i) EXPECT_STREQ(texts[i], expected[i]) << i;
}

// ---- Parsing -------------------------------------------------------------------------

TEST_F(GadrTest, ParseHexReadsOneOrTwoGroups) {
  // The groups are joined as one number and not placed word by word: "123456789a" reads 12345678,
  // then two more digits, giving 0x123456789a, so hi is 0x12 and lo is 0x3456789a.
  struct Row {
    const char *text;
    uint32_t lo, hi;
    int consumed;
  } rows[] = {
      {"123456789abcdef0", 0x9abcdef0, 0x12345678, 16},
      {"12345678_9ABCDEF0", 0x9abcdef0, 0x12345678, 17},
      {"0x12345678_9abcdef0 rest", 0x9abcdef0, 0x12345678, 19},
      {"123456789a", 0x3456789a, 0x12, 10},
      {"12345678_9", 0x23456789, 0x1, 10},
      {"1234", 0x1234, 0, 4},
      {"12345678g", 0x12345678, 0, 8},        // g starts a second group of no digits
      {"12345678_g", 0x12345678, 0, 9},       // the "_" is consumed, the g is not
      {"12345678_ x", 0x12345678, 0, 9},
      {"123456789abcdef012", 0x9abcdef0, 0x12345678, 16},  // at most eight digits per group
      {"1234_5678", 0x1234, 0, 4},            // "_" only after a full first group
      {" \t\b\r0X1aB,", 0x1ab, 0, 9},
      {"0x", 0, 0, 2},
      {"  ", 0, 0, 2},
      {"", 0, 0, 0},
      {"zz", 0, 0, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    // Neither output starts at 0, so the rows that expect 0 prove that it was written.
    uint32_t lo = 77, hi = 77;
    const char *end = gadr_parse_hex(r.text, &lo, &hi);
    EXPECT_EQ(lo, r.lo);
    EXPECT_EQ(hi, r.hi);
    // Counted from the start of the text, with leading blanks and prefix: the row with four blank
    // characters, "0X" and three digits consumes 4 + 2 + 3 = 9.
    EXPECT_EQ(end - r.text, r.consumed);
  }
}

TEST_F(GadrTest, ParseHexToleratesNullTextAndOutputs) {
  uint32_t lo = 5, hi = 5;
  // With no text there is no end to return, but the outputs are still set to 0, so a caller does
  // not go on with old values.
  EXPECT_EQ(gadr_parse_hex(nullptr, &lo, &hi), nullptr);
  EXPECT_EQ(lo, 0u);
  EXPECT_EQ(hi, 0u);
  const char *text = "abc";
  // Null outputs are skipped and the text is still read, which lets a caller step over a number it
  // does not need.
  EXPECT_EQ(gadr_parse_hex(text, nullptr, nullptr), text + 3);
}

TEST_F(GadrTest, ScanBuildsTheModesAddress) {
  // The scale divides the parsed value before it is cut to the width of the mode. In the 16-bit
  // and 32-bit modes a high group is consumed but dropped. Mode 3 reports the scale of 2 as an
  // error and stores the value undivided.
  struct Row {
    int mode;
    const char *text;
    uint32_t scale;
    gadr result;
    int consumed;
    bool scale_error;
  } rows[] = {
      {0, "0x12345678", 1, A(0x5678), 10, false},
      {0, "12345678_9abcdef0", 1, A(0xdef0), 17, false},
      {1, "0x12345678", 2, A(0x2b3c), 10, false},  // 0x12345678 / 2 = 0x091a2b3c, 16 bits kept
      {2, "0x1000", 4, A(0x400), 6, false},
      {2, "12345678_9abcdef0", 1, A(0x9abcdef0), 17, false},
      {2, "0x1000", 0, A(0x1000), 6, false},  // a scale of 0 divides by 1
      {3, "12345678_9abcdef0", 1, A(0x9abcdef0, 0x12345678), 17, false},
      {3, "0x1000", 2, A(0x1000), 6, true},
  };
  for (const Row &r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(std::to_string(r.mode) + " " + r.text);
    // All ones beforehand, so the expected zero in hi must come from the scan.
    gadr g = A(kOnes, kOnes);
    const char *end = gadr_scan(r.text, r.scale, &g);
    EXPECT_EQ(hexpair(g), hexpair(r.result));
    EXPECT_EQ(end - r.text, r.consumed);
    EXPECT_EQ(take(), r.scale_error ? err("[gadr_scan]: illegal scale factor") : none());
  }
}

// True means that the cursor moved, not that a number was found. A loop on this call therefore
// stops at the first text it cannot consume, but may see a value of 0 for a lone blank or prefix.
TEST_F(GadrTest, ScanAdvanceMovesTheCursorAndSaysWhetherItConsumed) {
  char text[] = "0x1000 2000 zz";
  char *cursor = text;
  gadr g;
  EXPECT_TRUE(gadr_scan_advance(&cursor, 1, &g));
  EXPECT_EQ(g.lo, 0x1000u);
  EXPECT_EQ(cursor, text + 6);
  // The second scan takes the separating blank along with the four digits, 5 characters from
  // offset 6 to 11.
  EXPECT_TRUE(gadr_scan_advance(&cursor, 1, &g));
  EXPECT_EQ(g.lo, 0x2000u);
  EXPECT_EQ(cursor, text + 11);
  EXPECT_TRUE(gadr_scan_advance(&cursor, 1, &g));  // the blank counts
  EXPECT_EQ(g.lo, 0u);
  EXPECT_EQ(cursor, text + 12);
  // "zz" offers nothing to consume, so the cursor stays and the answer is false; the same call
  // would give the same answer again.
  EXPECT_FALSE(gadr_scan_advance(&cursor, 1, &g));
  EXPECT_EQ(cursor, text + 12);

  char prefix[] = "0x";
  cursor = prefix;
  EXPECT_TRUE(gadr_scan_advance(&cursor, 1, &g));
  EXPECT_EQ(cursor, prefix + 2);

  char *null_cursor = nullptr;
  // Both a null cursor and a null pointer to the cursor are answered with false.
  EXPECT_FALSE(gadr_scan_advance(&null_cursor, 1, &g));
  EXPECT_FALSE(gadr_scan_advance(nullptr, 1, &g));
}

// ---- Ranges ------------------------------------------------------------------------

constexpr const char *kBadRange = "gadr: invalid range";

TEST_F(GadrTest, CheckRangeWithWrapAndWarningsPerMode) {
  // The position is -1 before the range, 0 inside and 1 after; start belongs to the range and end
  // does not. For a refused wrap the warning depends on the address: with start 0x2000 and end
  // 0x1000, 0x800 and 0x3000 warn because the wrap would have held them, while 0x1800 lies in the
  // gap and gives a silent -1.
  struct Row {
    int mode;
    gadr adr, start, end;
    int position;
    bool warns;
  } rows[] = {
      // Mode 2, the plain range [0x1000, 0x2000).
      {2, A(0xfff), A(0x1000), A(0x2000), -1, false},
      {2, A(0x1000), A(0x1000), A(0x2000), 0, false},
      {2, A(0x1fff), A(0x1000), A(0x2000), 0, false},
      {2, A(0x2000), A(0x1000), A(0x2000), 1, false},
      // An empty range holds nothing.
      {2, A(0xfff), A(0x1000), A(0x1000), -1, false},
      {2, A(0x1000), A(0x1000), A(0x1000), 1, false},
      // Wrapped past the top, less than half the space: valid.
      {2, A(0xfffff000), A(0xfffff000), A(0x1000), 0, false},
      {2, A(0xffffffff), A(0xfffff000), A(0x1000), 0, false},
      {2, A(0), A(0xfffff000), A(0x1000), 0, false},
      {2, A(0xfff), A(0xfffff000), A(0x1000), 0, false},
      {2, A(0x1000), A(0xfffff000), A(0x1000), -1, false},
      {2, A(0x8000), A(0xfffff000), A(0x1000), -1, false},
      // Start above end by less than half: an invalid wrap.
      {2, A(0x1800), A(0x2000), A(0x1000), -1, false},
      {2, A(0x800), A(0x2000), A(0x1000), -1, true},
      {2, A(0x3000), A(0x2000), A(0x1000), 1, true},
      {2, A(0x1000), A(0x1000), A(0x2000, 7), 0, false},  // hi words play no part
      // Mode 0 on offsets, wrapping at 16 bits; segment and hi ignored.
      {0, A(0x00051500, 3), A(0x1000), A(0x2000), 0, false},
      {0, A(0x2000), A(0x1000), A(0x2000), 1, false},
      {0, A(0xfff), A(0x1000), A(0x2000), -1, false},
      {0, A(0xf800), A(0xf000), A(0x1000), 0, false},
      {0, A(0x0800), A(0xf000), A(0x1000), 0, false},
      {0, A(0x8000), A(0xf000), A(0x1000), -1, false},
      {0, A(0x0800), A(0x2000), A(0x1000), -1, true},
      {0, A(0x3000), A(0x2000), A(0x1000), 1, true},
      {0, A(0x0800), A(0x9000), A(0x1000), -1, true},  // a wrap over half of 16 bits
      // Mode 1 on the whole low word.
      {1, A(0x00051500), A(0x1000), A(0x2000), 1, false},
      {1, A(0x00001500), A(0x1000), A(0x2000), 0, false},
      {1, A(0x800), A(0xfffff000), A(0x1000), 0, false},
      {1, A(0x800), A(0x2000), A(0x1000), -1, true},
      // Mode 3 on 64-bit values.
      {3, A(0x1500, 1), A(0x1000, 1), A(0x2000, 1), 0, false},
      {3, A(0x1500, 0), A(0x1000, 1), A(0x2000, 1), -1, false},
      {3, A(0x1500, 2), A(0x1000, 1), A(0x2000, 1), 1, false},
      {3, A(0x0, 1), A(0xf0000000, 0), A(0x10000000, 1), 0, false},  // crosses the word boundary
      {3, A(0xfffff800, kOnes), A(0xfffff000, kOnes), A(0x1000, 0), 0, false},
      {3, A(0x800, 0), A(0xfffff000, kOnes), A(0x1000, 0), 0, false},
      {3, A(0x8000, 0), A(0xfffff000, kOnes), A(0x1000, 0), -1, false},
      // At 64 bits any other wrap is invalid, however small.
      {3, A(0x800, 0), A(0xfffff000, 0), A(0x1000, 0), -1, true},
      {3, A(0xfffff800, 0), A(0xfffff000, 0), A(0x1000, 0), 1, true},
  };
  for (const Row &r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(std::to_string(r.mode) + " adr " + hexpair(r.adr) + " start " + hexpair(r.start) + " end " +
                 hexpair(r.end));
    EXPECT_EQ(gadr_check_range(&r.adr, &r.start, &r.end), r.position);
    // Compared for each row, silent ones included, so an unexpected warning is tied to the address
    // that caused it.
    EXPECT_EQ(take(), r.warns ? warn(kBadRange) : none());
  }
}

TEST_F(GadrTest, RangeIsValidAppliesTheWrapRuleSilently) {
  // The pair 0x00052000 and 0x00011000 is refused in mode 0 because only the offsets 0x2000 and
  // 0x1000 count. An empty range, with start equal to end, is valid although no address is inside
  // it.
  struct Row {
    int mode;
    gadr start, end;
    bool valid;
  } rows[] = {
      {0, A(0x1000), A(0x2000), true},       {0, A(0xf000), A(0x1000), true},
      {0, A(0x2000), A(0x1000), false},      {0, A(0x00052000), A(0x00011000), false},
      {1, A(0x00052000), A(0x00061000), true},  // 32-bit on lo: no wrap
      {1, A(0x2000), A(0x1000), false},      {2, A(0xfffff000), A(0x1000), true},
      {2, A(0x2000), A(0x1000), false},      {2, A(0x1000), A(0x1000), true},
      {3, A(0xfffff000, kOnes), A(0x1000, 0), true},
      {3, A(0xfffff000, 0), A(0x1000, 0), false},
      {3, A(0x2000, 1), A(0x1000, 1), false},
      {3, A(0x1000, 0), A(0x1000, 1), true},
  };
  for (const Row &r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(std::to_string(r.mode) + " start " + hexpair(r.start) + " end " + hexpair(r.end));
    EXPECT_EQ(gadr_range_is_valid(&r.start, &r.end), r.valid);
  }
  // One check for the whole loop: unlike gadr_check_range, this test does not warn about the
  // ranges it refuses.
  EXPECT_EQ(take(), none());
}

TEST_F(GadrTest, RangeWorkersAtEachWidth) {
  // The workers have their width in their name and are called here without choosing a mode. At 16
  // bits the range from 0xff00 to 0x0100 spans 0x200 addresses across the top, so 0xffff is
  // inside.
  EXPECT_EQ(gadr_range_position16(0xffff, 0xff00, 0x0100), 0);
  EXPECT_EQ(gadr_range_position16(0x0200, 0xff00, 0x0100), -1);
  EXPECT_EQ(take(), none());
  // The same numbers at 32 bits wrap over more than half of the space.
  EXPECT_EQ(gadr_range_position32(0x0200, 0xff00, 0x0100), -1);
  EXPECT_EQ(take(), none());
  // At 32 bits this wrap is refused. 0xffff is at or above start, so it gives 1 with a warning; 0
  // is below end and gives -1 with a warning. The 0x0200 above lies between the two and passes
  // silently.
  EXPECT_EQ(gadr_range_position32(0xffff, 0xff00, 0x0100), 1);
  EXPECT_EQ(take(), warn(kBadRange));
  EXPECT_EQ(gadr_range_position32(0x00, 0xff00, 0x0100), -1);
  EXPECT_EQ(take(), warn(kBadRange));
  gadr a = A(0, 1), s = A(0, 1), e = A(0, 2);
  EXPECT_EQ(gadr_range_position64(&a, &s, &e), 0);
  EXPECT_EQ(take(), none());
}

TEST_F(GadrTest, RangeVariantsWithPlainNumbersAndLengths) {
  gadr_set_mode(2);
  gadr a = A(0x1800), s = A(0x1000);
  EXPECT_EQ(gadr_check_range_u32(&a, 0x1000, 0x2000), 0);
  // The end is start plus length and is not part of the range: 0x1000 + 0x800 = 0x1800 puts the
  // address just after it, and one more byte takes it in.
  EXPECT_EQ(gadr_check_range_len(&a, &s, 0x800), 1);
  EXPECT_EQ(gadr_check_range_len(&a, &s, 0x801), 0);
  EXPECT_EQ(gadr_check_range_len_u64(&a, &s, 0x100000801ull), 0);  // cut to 32 bits
  EXPECT_EQ(gadr_check_range_u32_len(&a, 0x1000, 0x800), 1);
  gadr top = A(0xfffffff0);
  EXPECT_EQ(gadr_check_range_u32_len(&top, 0xffffff00, 0x200), 0);  // end wraps to 0x100

  gadr_set_mode(0);
  gadr a16 = A(0x00011800), s16 = A(0x0002f000);
  EXPECT_EQ(gadr_check_range_u32(&a16, 0x00051000, 0x00062000), 0);  // low 16 bits of start and end
  EXPECT_EQ(gadr_check_range_len(&a16, &s16, 0x2000), -1);  // 0xf000 + 0x2000 wraps to 0x1000
  EXPECT_EQ(gadr_check_range_len(&a16, &s16, 0x3000), 0);   // ... and + 0x3000 to 0x2000
  // The length 0x13000 becomes 0x3000, so the end is 0xf000 + 0x3000 = 0x2000 at 16 bits and the
  // offset 0x1800 is inside, as in the row above.
  EXPECT_EQ(gadr_check_range_len_u64(&a16, &s16, 0x13000ull), 0);  // cut to 16 bits
  EXPECT_EQ(gadr_check_range_u32_len(&a16, 0x0003f000, 0x2000), -1);
  EXPECT_EQ(gadr_check_range_u32_len(&a16, 0x0003f000, 0x3000), 0);

  gadr_set_mode(1);
  gadr a1 = A(0x00011800), s1 = A(0x00011000);
  // Mode 1 adds to the low word with its segment: the end is 0x00012000, and 0x00011800 lies below
  // it.
  EXPECT_EQ(gadr_check_range_len(&a1, &s1, 0x1000), 0);
  EXPECT_EQ(gadr_check_range_u32(&a1, 0x1000, 0x2000), 1);  // the segment counts in mode 1

  gadr_set_mode(3);
  gadr hi0 = A(0x1800, 0), hi1 = A(0x1800, 1), s64 = A(0x1000, 1), wrap_start = A(0xfffff000, kOnes);
  EXPECT_EQ(gadr_check_range_u32(&hi0, 0x1000, 0x2000), 0);
  EXPECT_EQ(gadr_check_range_u32(&hi1, 0x1000, 0x2000), 1);
  // The range itself is an invalid wrap, but hi decides first, so no warning is issued; the take()
  // at the end of the test depends on that.
  EXPECT_EQ(gadr_check_range_u32(&hi1, 0x1000, 0x900), 1);  // hi set: after, whatever the range
  EXPECT_EQ(gadr_check_range_len(&hi1, &s64, 0x1000), 0);
  EXPECT_EQ(gadr_check_range_len(&hi1, &s64, 0x800), 1);
  EXPECT_EQ(gadr_check_range_len(&hi0, &wrap_start, 0x2000), -1);  // end at 0x1000 of hi 0
  EXPECT_EQ(gadr_check_range_len(&hi0, &wrap_start, 0x3000), 0);
  // The length is used whole in mode 3: the end is 0x2_00001000. hi0 is below the start at
  // 0x1_00001000, while hi1 on the next line is inside.
  EXPECT_EQ(gadr_check_range_len_u64(&hi0, &s64, 0x100000000ull), -1);
  EXPECT_EQ(gadr_check_range_len_u64(&hi1, &s64, 0x100000000ull), 0);  // end hi 2
  EXPECT_EQ(gadr_check_range_u32_len(&hi0, 0x1000, 0x1000), 0);
  EXPECT_EQ(gadr_check_range_u32_len(&hi1, 0x1000, 0x1000), 1);
  // Covers the whole test: no call above may have warned, including those whose end wrapped.
  EXPECT_EQ(take(), none());
}

// ---- Comparisons -----------------------------------------------------------------

TEST_F(GadrTest, ComparisonsReadTheModesValue) {
  // The pair is picked so that the modes disagree: the offsets are equal at 0x1000, the low words
  // put a above b, and the high words put a below b.
  gadr a = A(0x00021000, 1), b = A(0x00011000, 2);
  struct Row {
    int mode;
    int compare;
  } rows[] = {{0, 0}, {1, 1}, {2, 1}, {3, -1}};
  for (const Row &r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(r.mode);
    EXPECT_EQ(gadr_compare(&a, &b), r.compare);
    // Swapping the arguments must flip the sign, and the four predicates below must agree with
    // gadr_compare in each mode.
    EXPECT_EQ(gadr_compare(&b, &a), -r.compare);
    EXPECT_EQ(gadr_less(&a, &b), r.compare < 0);
    EXPECT_EQ(gadr_less_equal(&a, &b), r.compare <= 0);
    EXPECT_EQ(gadr_equal(&a, &b), r.compare == 0);
    EXPECT_EQ(gadr_not_equal(&a, &b), r.compare != 0);
  }
  gadr_set_mode(2);
  gadr big = A(0x80000000);
  EXPECT_EQ(gadr_compare_u32(&big, 1), 1);  // unsigned
  // The number is not cut to the mode's width: 0x80000000 is below 0x100000000. Cut to 32 bits it
  // would be 0 and the answer would be 1.
  EXPECT_EQ(gadr_compare_u64(&big, 0x100000000ull), -1);
  gadr_set_mode(0);
  EXPECT_EQ(gadr_compare_u32(&a, 0x1000), 0);
  EXPECT_EQ(gadr_compare_u64(&a, 0x1001), -1);
  EXPECT_TRUE(gadr_less_equal_u32(&a, 0x1000));
  EXPECT_FALSE(gadr_less_u32(&a, 0x1000));
  gadr_set_mode(3);
  EXPECT_EQ(gadr_compare_u32(&a, 0xffffffff), 1);  // hi set
  EXPECT_FALSE(gadr_less_u32(&a, 0xffffffff));
  EXPECT_FALSE(gadr_less_equal_u32(&a, 0xffffffff));
  EXPECT_EQ(gadr_compare_u64(&a, 0x100021000ull), 0);
  EXPECT_EQ(gadr_compare_u64(&a, 0x100021001ull), -1);
  gadr lo_only = A(0x1000);
  // With hi 0 the low words decide, so the 32-bit variants can also answer "less" in mode 3.
  EXPECT_TRUE(gadr_less_u32(&lo_only, 0x1001));
  EXPECT_EQ(gadr_compare_u32(&lo_only, 0x1000), 0);
}

// ---- Arithmetic --------------------------------------------------------------------

TEST_F(GadrTest, ResultArithmeticPerMode) {
  // The low words overflow 16 bits when added and the high words differ, so each mode shows what
  // it does with carries and with hi.
  gadr a = A(0x0003fff0, 5), b = A(0x00020020, 7);
  // Mode 1 adds segments and offsets separately without a carry: 3 + 2 = 5 and 0xfff0 + 0x20 =
  // 0x0010, giving 0x00050010, where mode 2 gives 0x00060010. Modes 0 to 2 leave hi 0 in the
  // result. In mode 3 the high words give 5 + 7 = 12 and 5 - 7 = 0xfffffffe.
  struct Row {
    int mode;
    gadr add, sub, add_int, sub_int;
  } rows[] = {
      // add_int +0x20, sub_int +0x20 (that is, -0x20)
      {0, A(0x0010), A(0xffd0), A(0x0010), A(0xffd0)},
      {1, A(0x00050010), A(0x0001ffd0), A(0x00030010), A(0x0003ffd0)},
      {2, A(0x00060010), A(0x0001ffd0), A(0x00040010), A(0x0003ffd0)},
      {3, A(0x00060010, 12), A(0x0001ffd0, 0xfffffffe), A(0x00040010, 5), A(0x0003ffd0, 5)},
  };
  for (const Row &r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(r.mode);
    gadr out = A(0x99, 0x99);
    gadr_add(&out, &a, &b);
    EXPECT_EQ(hexpair(out), hexpair(r.add));
    gadr_sub(&out, &a, &b);
    EXPECT_EQ(hexpair(out), hexpair(r.sub));
    gadr_add_int(&out, &a, 0x20);
    EXPECT_EQ(hexpair(out), hexpair(r.add_int));
    gadr_sub_int(&out, &a, 0x20);
    EXPECT_EQ(hexpair(out), hexpair(r.sub_int));
    // Adding a negative number must equal subtracting its positive, in each mode.
    gadr_add_int(&out, &a, -0x20);
    EXPECT_EQ(hexpair(out), hexpair(r.sub_int));
    gadr_add_u64(&out, &a, 0x20);
    EXPECT_EQ(hexpair(out), hexpair(r.add_int));
    gadr_sub_u64(&out, &a, 0x20);
    EXPECT_EQ(hexpair(out), hexpair(r.sub_int));
    gadr self = a;
    gadr_add(&self, &self, &b);  // the result may be an operand
    EXPECT_EQ(hexpair(self), hexpair(r.add));
  }
  // A uint64 is cut to the field in modes 0-2 and taken whole in mode 3.
  gadr_set_mode(2);
  gadr out;
  // 0x100000010 is cut to 0x10 here, so lo becomes 0x00040000. In mode 3 below, its upper half
  // also raises hi from 5 to 6.
  gadr_add_u64(&out, &a, 0x100000010ull);
  EXPECT_EQ(hexpair(out), hexpair(A(0x00040000)));
  gadr_set_mode(3);
  gadr_add_u64(&out, &a, 0x100000010ull);
  EXPECT_EQ(hexpair(out), hexpair(A(0x00040000, 6)));
}

TEST_F(GadrTest, Mode64BorrowsAcrossTheWords) {
  gadr_set_mode(3);
  gadr a = A(0, 1), one = A(1, 0), out;
  // The -1 has to be sign-extended to 64 bits: 0x1_00000000 - 1 is 0xffffffff with hi 0. Extended
  // with zeros it would leave hi at 1.
  gadr_add_int(&out, &a, -1);
  EXPECT_EQ(hexpair(out), hexpair(A(kOnes, 0)));
  gadr_sub(&out, &a, &one);
  EXPECT_EQ(hexpair(out), hexpair(A(kOnes, 0)));
  // The carry goes back into hi while the result is also the operand, so both words must be read
  // before they are overwritten.
  gadr_add_int(&out, &out, 1);
  EXPECT_EQ(hexpair(out), hexpair(A(0, 1)));
}

TEST_F(GadrTest, InPlaceArithmeticLeavesOtherWordsAlone) {
  // The in-place forms are not shorthand for gadr_add and gadr_sub. gadr_add_to keeps hi in modes
  // 0 to 2 and the segment of x in modes 0 and 1: 0xfff0 + 0xf gives 0x0003ffff, without the
  // segment of b. gadr_sub_from clears hi in modes 0 to 2, and in mode 1 subtracts the segments, 3
  // - 1 = 2.
  struct Row {
    int mode;
    gadr add_to, sub_from, add_int_to, sub_int_from;
  } rows[] = {
      {0, A(0x0003ffff, 5), A(0x0000ffe1), A(0x00030000, 5), A(0x0003ffe0, 5)},
      {1, A(0x0003ffff, 5), A(0x0002ffe1), A(0x00030000, 5), A(0x0003ffe0, 5)},
      {2, A(0x0004ffff, 5), A(0x0002ffe1), A(0x00040000, 5), A(0x0003ffe0, 5)},
      {3, A(0x0004ffff, 5), A(0x0002ffe1, 5), A(0x00040000, 5), A(0x0003ffe0, 5)},
  };
  const gadr start = A(0x0003fff0, 5), b = A(0x0001000f, 0);
  for (const Row &r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(r.mode);
    gadr x = start;
    gadr_add_to(&x, &b);
    EXPECT_EQ(hexpair(x), hexpair(r.add_to));
    // x is set back before each call because the one before changed it in place.
    x = start;
    gadr_sub_from(&x, &b);
    EXPECT_EQ(hexpair(x), hexpair(r.sub_from));
    x = start;
    gadr_add_int_to(&x, 0x10);
    EXPECT_EQ(hexpair(x), hexpair(r.add_int_to));
    x = start;
    gadr_add_u64_to(&x, 0x10);
    EXPECT_EQ(hexpair(x), hexpair(r.add_int_to));
    x = start;
    gadr_sub_int_from(&x, 0x10);
    EXPECT_EQ(hexpair(x), hexpair(r.sub_int_from));
    x = start;
    gadr_sub_u64_from(&x, 0x10);
    EXPECT_EQ(hexpair(x), hexpair(r.sub_int_from));
    x = start;
    gadr_add_to_if_valid(&x, &b);
    EXPECT_EQ(hexpair(x), hexpair(r.add_to));
    x = start;
    gadr_add_int_to_if_valid(&x, 0x10);
    EXPECT_EQ(hexpair(x), hexpair(r.add_int_to));
    // An invalid address must stay invalid. Plain addition of 0x10 to all ones in mode 3 would
    // wrap to 0xf and turn "no address" into a real one.
    gadr inv;
    gadr_set_invalid(&inv);
    gadr_add_to_if_valid(&inv, &b);
    gadr_add_int_to_if_valid(&inv, 0x10);
    EXPECT_EQ(hexpair(inv), hexpair(A(kOnes, kOnes)));
  }
}

TEST_F(GadrTest, DifferencesPerMode) {
  // gadr_diff is signed at the width of the mode: offsets 0x8000 and 0 give -32768 in modes 0 and
  // 1. gadr_diff64 does not sign-extend in mode 2, where 0 - 1 is 0xffffffff. In mode 3 gadr_diff
  // keeps the low 32 bits, so addresses exactly 4 GiB apart give 0.
  struct Row {
    int mode;
    gadr a, b;
    int64_t diff, diff64;
  } rows[] = {
      {0, A(0x0001), A(0x0002), -1, -1},
      {0, A(0x00058000), A(0x00010000), -32768, -32768},
      {1, A(0x00057fff), A(0x00010000), 32767, 32767},
      {2, A(0), A(1), -1, 0xffffffffll},
      {2, A(0x80000000), A(0), INT32_MIN, 0x80000000ll},
      {2, A(0x3000, 9), A(0x1000, 1), 0x2000, 0x2000},
      {3, A(0, 1), A(0, 0), 0, 0x100000000ll},
      {3, A(0, 0), A(1, 0), -1, -1},
      {3, A(0x10, 2), A(0x8, 1), 8, 0x100000008ll},
  };
  for (const Row &r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(std::to_string(r.mode) + " " + hexpair(r.a) + " - " + hexpair(r.b));
    EXPECT_EQ(gadr_diff(&r.a, &r.b), r.diff);
    EXPECT_EQ(gadr_diff64(&r.a, &r.b), r.diff64);
  }
}

TEST_F(GadrTest, MinimumAndMaximum) {
  // The address with the smaller low word has the larger high word, so the two change places in
  // mode 3, where hi counts.
  gadr small = A(0x1000, 2), large = A(0x2000, 1), out;
  for (int mode = 0; mode <= 2; ++mode) {
    gadr_set_mode(mode);
    SCOPED_TRACE(mode);
    // The stored result has hi cleared in these modes, unlike gadr_min_of, which hands back a
    // pointer to the untouched operand.
    gadr_min(&out, &small, &large);
    EXPECT_EQ(hexpair(out), hexpair(A(0x1000)));
    gadr_max(&out, &small, &large);
    EXPECT_EQ(hexpair(out), hexpair(A(0x2000)));
    EXPECT_EQ(gadr_min_of(&small, &large), &small);
    EXPECT_EQ(gadr_max_of(&small, &large), &large);
    gadr twin = small;
    // For equal addresses both functions return the second argument in modes 0 to 2. In mode 3
    // gadr_max_of returns the first, so callers must not rely on which of two equal operands they
    // get.
    EXPECT_EQ(gadr_max_of(&small, &twin), &twin);
    EXPECT_EQ(gadr_min_of(&small, &twin), &twin);
    // Mode 0 still gives a result but issues one error per call: two stored results and four
    // pointer calls make 6. Taking them also empties the list for the next mode.
    EXPECT_EQ(take().size(), mode == 0 ? 6u : 0u);
  }
  gadr_set_mode(0);
  gadr_min(&out, &small, &large);
  EXPECT_EQ(take(), err("gadr: unimplemented 16bit case"));

  gadr_set_mode(3);
  gadr_min(&out, &small, &large);
  EXPECT_EQ(hexpair(out), hexpair(large));
  gadr_max(&out, &small, &large);
  EXPECT_EQ(hexpair(out), hexpair(small));
  EXPECT_EQ(gadr_min_of(&small, &large), &large);
  EXPECT_EQ(gadr_max_of(&small, &large), &small);
  gadr twin = small;
  EXPECT_EQ(gadr_max_of(&small, &twin), &small);
  EXPECT_EQ(gadr_min_of(&small, &twin), &twin);
  EXPECT_EQ(take(), none());
}

TEST_F(GadrTest, SignExtendOnlyIn64bitMode) {
  gadr_set_mode(3);
  // One address for each case: bit 31 set with hi 0 is extended, bit 31 clear stays, and an
  // address whose hi is already in use is left alone.
  gadr neg = A(0x80000000), pos = A(0x7fffffff), high = A(0x80000000, 1);
  gadr_sign_extend(&neg);
  gadr_sign_extend(&pos);
  gadr_sign_extend(&high);
  EXPECT_EQ(hexpair(neg), hexpair(A(0x80000000, kOnes)));
  EXPECT_EQ(hexpair(pos), hexpair(A(0x7fffffff)));
  EXPECT_EQ(hexpair(high), hexpair(A(0x80000000, 1)));
  gadr_set_mode(2);
  // In mode 2 the same value must keep hi 0, since a filled hi would fail gadr_check_format there.
  gadr keep = A(0x80000000);
  gadr_sign_extend(&keep);
  EXPECT_EQ(hexpair(keep), hexpair(A(0x80000000)));
}

// ---- Scaling and alignment -----------------------------------------------------

TEST_F(GadrTest, ScalingPerMode) {
  // Mode 1 scales the offset and keeps the segment: 0x4321 * 2 = 0x8642 and 0x4321 / 2 = 0x2190.
  // Mode 3 shifts by the power of two not above the factor, so 3 acts as 2 and 0x10000 moves the
  // value by 16 bits, carrying 0x1234 into hi.
  struct Row {
    int mode;
    gadr a;
    uint32_t factor;
    gadr up, down;
  } rows[] = {
      {0, A(0x1234), 4, A(0x48d0), A(0x048d)},
      {0, A(0xffff), 4, A(0xffff), A(0xffff)},  // invalid: untouched
      {1, A(0x00054321, 3), 2, A(0x00058642, 3), A(0x00052190, 3)},
      {2, A(0x80000001, 3), 2, A(0x00000002), A(0x40000000)},
      {2, A(kOnes, 3), 2, A(kOnes), A(kOnes)},  // lo kept, hi cleared either way
      {3, A(0x80000001, 1), 2, A(0x00000002, 3), A(0xc0000000, 0)},
      {3, A(0x80000001, 1), 3, A(0x00000002, 3), A(0xc0000000, 0)},  // as 2
      {3, A(0x12345678, 0), 0x10000, A(0x56780000, 0x1234), A(0x1234, 0)},
      {3, A(kOnes, kOnes), 2, A(0xfffffffe, kOnes), A(kOnes, 0x7fffffff)},  // invalid shifts too
      {3, A(0x1234, 5), 1, A(0x1234, 5), A(0x1234, 5)},
  };
  for (const Row &r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(std::to_string(r.mode) + " " + hexpair(r.a) + " by " + std::to_string(r.factor));
    // Both directions start from the same address; scaling up and then down would not restore the
    // bits lost at the top.
    gadr up = r.a, down = r.a;
    gadr_scale_up(&up, r.factor);
    gadr_scale_down(&down, r.factor);
    EXPECT_EQ(hexpair(up), hexpair(r.up));
    EXPECT_EQ(hexpair(down), hexpair(r.down));
  }
}

TEST_F(GadrTest, ScalingByZeroChangesNothing) {
  for (int mode = 0; mode <= 3; ++mode) {
    gadr_set_mode(mode);
    // Only the 64-bit mode gets a non-zero hi, where it is part of the address. A factor of 0 must
    // be caught before the division in gadr_scale_down.
    gadr a = A(0x1234, mode == 3 ? 1 : 0);
    gadr_scale_down(&a, 0);
    gadr_scale_up(&a, 0);
    EXPECT_EQ(hexpair(a), hexpair(A(0x1234, mode == 3 ? 1 : 0))) << mode;
  }
}

TEST_F(GadrTest, AlignmentPerMode) {
  // Rounding up adds alignment - 1 and clears those bits, which works for powers of two: (0x1001 +
  // 0x2f) without the bits of 0x2f is 0x1010, not a multiple of 0x30. Rounding down gives the true
  // multiple 0x0ff0. An alignment of 0 leaves the address as it is.
  struct Row {
    int mode;
    gadr a;
    uint32_t alignment;
    gadr up, down;
    bool warns;
  } rows[] = {
      {2, A(0x1001), 0x100, A(0x1100), A(0x1000), false},
      {2, A(0x1001), 0x30, A(0x1010), A(0x0ff0), true},  // up uses the mask 0x2f
      {2, A(0x1000), 0x100, A(0x1000), A(0x1000), false},
      {2, A(0xffffff01, 4), 0x100, A(0x00000000, 4), A(0xffffff00, 4), false},  // wraps at 32 bits
      {2, A(kOnes), 0x100, A(kOnes), A(kOnes), false},  // invalid: untouched
      {2, A(0x1001), 0, A(0x1001), A(0x1001), false},
      {0, A(0x1001), 0x100, A(0x1100), A(0x1000), false},
      {0, A(0xfff1), 0x10, A(0x0000), A(0xfff0), false},  // wraps at 16 bits
      {1, A(0x0005fff1), 0x10, A(0x00050000), A(0x0005fff0), false},  // segment kept
      {1, A(0x0005ffff), 0x10, A(0x0005ffff), A(0x0005ffff), false},
      {3, A(0xffffff01, 0), 0x100, A(0, 1), A(0xffffff00, 0), false},  // carry into hi
      {3, A(0x1001, 7), 0x1000, A(0x2000, 7), A(0x1000, 7), false},
      {3, A(kOnes, kOnes), 0x100, A(kOnes, kOnes), A(kOnes, kOnes), false},
  };
  for (const Row &r : rows) {
    gadr_set_mode(r.mode);
    SCOPED_TRACE(std::to_string(r.mode) + " " + hexpair(r.a) + " to " + std::to_string(r.alignment));
    gadr up = r.a, down = r.a;
    gadr_align_up(&up, r.alignment);
    EXPECT_EQ(hexpair(up), hexpair(r.up));
    // Taken between the two calls so that the warning belongs to gadr_align_up; gadr_align_down
    // accepts the same alignment without one.
    EXPECT_EQ(take(), r.warns ? warn("gadr_align_up: expected alignment to be power of 2") : none());
    gadr_align_down(&down, r.alignment);
    EXPECT_EQ(hexpair(down), hexpair(r.down));
    EXPECT_EQ(take(), none());
  }
}

}  // namespace
