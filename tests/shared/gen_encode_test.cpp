/*
 * Checks conversions between bytes and text (checksums, hex, escapes, quoting for C and for the
 * shell), byte order, and a few stream helpers. Many tests walk a table of inputs with the
 * expected text, value and number of characters used; encoders are also run against their
 * decoders, so a change to one side has to be matched on the other. Strings returned by the
 * library belong to the caller, and take() copies and frees them. The Big5 and shell tests depend
 * on the system's own localedef and shell. Error messages are caught through a process-wide hook,
 * which the test that sets it must put back.
 */
#include "shared/gen_encode.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/fd.h"
#include "shared/indgen.h"
#include "support/test_support.h"

namespace {

// Takes ownership of a new string from the library.
std::string take(char *s) {
  // A null is recorded as a failure and turned into an empty string, because building a
  // std::string from null is undefined. The test can then go on to its other checks.
  EXPECT_NE(s, nullptr);
  std::string r = s ? s : "";
  gen_free(s);
  return r;
}

// ---- Checksums

TEST(GenCrc, StandardCrc32CheckValues) {
  // gen_crc32 does the all-ones start and the final inversion itself. For empty input the two
  // cancel out, which gives 0.
  EXPECT_EQ(gen_crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(gen_crc32("", 0), 0u);
  // In chunks: chained updates from all ones, inverted at the end.
  uint32_t reg = gen_crc32_update("1234", 4, 0xFFFFFFFFu);
  // The update function works on the raw register, so the result of one chunk is passed unchanged
  // into the next. Inverting between chunks would spoil the sum.
  reg = gen_crc32_update("56789", 5, reg);
  EXPECT_EQ(~reg, 0xCBF43926u);
}

TEST(GenCrc, ReflectedUpdateTakesAnyPolynomial) {
  // CRC-32C (Castagnoli): reflected 0x82F63B78, all-ones start and inversion.
  EXPECT_EQ(~gen_crc_lsb_update("123456789", 9, 0xFFFFFFFFu, 0x82F63B78u), 0xE3069283u);
  // No data leaves the register as it was, so empty chunks may appear anywhere in a chain.
  EXPECT_EQ(gen_crc_lsb_update("", 0, 0x1234u, 0x82F63B78u), 0x1234u);
}

// This family shifts the other way and keeps its register in the caller's variable. It neither
// sets a start value nor inverts at the end, so the same bytes give different sums for a start of
// 0 and of all ones.
TEST(GenCrc, MsbFirstCheckValues) {
  uint32_t reg = 0;
  gen_crc32_msb("abc", 3, &reg);
  EXPECT_EQ(reg, 0x8065FD10u);
  reg = 0xFFFFFFFFu;
  gen_crc32_msb("abc", 3, &reg);
  EXPECT_EQ(reg, 0x4CF5DE93u);
  reg = 0x12345678u;
  gen_crc32_msb("abc", 0, &reg);
  EXPECT_EQ(reg, 0x12345678u);
  // The generic form with catalogued polynomials: CRC-32/MPEG-2 (no final
  // inversion) and CRC-32/BZIP2 (inverted).
  reg = 0xFFFFFFFFu;
  gen_crc_msb_update("123456789", 9, &reg, 0x04C11DB7u);
  EXPECT_EQ(reg, 0x0376E6E7u);
  EXPECT_EQ(~reg, 0xFC891918u);
}

// ---- Hex text

TEST(GenHex, EncodesLowNibbleFirst) {
  // The digits of a byte are swapped compared with ordinary hex: 'a' is 0x61 and is written "16".
  // Text from here must be read with gen_hex_decode, not with a common hex reader.
  EXPECT_EQ(take(gen_hex_encode("abc", 3)), "162636");
  const unsigned char bytes[] = {0x00, 0xFF, 0x0A, 0xA0};
  EXPECT_EQ(take(gen_hex_encode(bytes, 4)), "00ffa00a");
  EXPECT_EQ(take(gen_hex_encode("", 0)), "");
  EXPECT_EQ(gen_hex_encode("abc", -1), nullptr);
}

// The characters '/' and ':' stand directly before and after the digits in ASCII, and 0xB0 is '0'
// with the top bit set; a loose range test or a 7-bit mask would let them in.
TEST(GenHex, DigitValues) {
  const struct {
    int c, v;
  } cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}, {0, -1}, {0xB0, -1}};
  for (const auto &c : cases) EXPECT_EQ(gen_hex_digit_value(c.c), c.v) << c.c;
}

// With a buffer, count is the number of decoded bytes; without one, it is the position of the bad
// character, as with "16g6", where 'g' stands at 2. An unpaired last character is ignored, whether
// it is a digit ("16263") or not ("1626g"). Callers have to look at the pointer before they use
// the count.
TEST(GenHex, DecodeTable) {
  const struct {
    const char *text;
    const char *bytes;  // NULL: no buffer
    int32_t count;
  } cases[] = {
      {"162636", "abc", 3}, {"16263", "ab", 2}, {"1g", nullptr, 1}, {"16g6", nullptr, 2},
      {"", nullptr, 0},     {"1", nullptr, 0},  {"1626g", "ab", 2}, {"FFa0", "\xff\x0a", 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    int32_t count = -99;
    unsigned char *r = gen_hex_decode(c.text, &count);
    EXPECT_EQ(count, c.count);
    if (!c.bytes) {
      EXPECT_EQ(r, nullptr);
      continue;
    }
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(r), static_cast<size_t>(count)), c.bytes);
    gen_free(r);
  }
}

// The data contains a zero byte, so the length is passed along and memcmp is used in place of
// string functions. Each byte takes two digits: 256 * 2 = 512.
TEST(GenHex, EveryByteRoundTrips) {
  unsigned char all[256];
  for (int k = 0; k < 256; ++k) all[k] = static_cast<unsigned char>(k);
  char *text = gen_hex_encode(all, 256);
  ASSERT_EQ(strlen(text), 512u);
  int32_t count = 0;
  unsigned char *back = gen_hex_decode(text, &count);
  ASSERT_EQ(count, 256);
  EXPECT_EQ(memcmp(back, all, 256), 0);
  gen_free(back);
  gen_free(text);
}

// ---- Escapes

TEST(GenParseEscape, Table) {
  // At most two hex or three octal digits are taken: "\x414" is 0x41 and leaves the '4', and
  // "\1234" is octal 123, or 83. Octal 777 is 511, of which the low 8 bits remain, 255. Plain
  // bytes come back unsigned, so 0xff gives 255 and not -1.
  const struct {
    const char *text;
    int value;
    long used;
  } cases[] = {
      {"\\x41", 65, 4},  {"\\101", 65, 4}, {"\\777", 255, 4}, {"\\08", 0, 2},   {"\\x414", 65, 4},
      {"\\q", 'q', 2},   {"\\xg", 0, 2},   {"\\", 0, 1},      {"a\\", 'a', 1},  {"\\xFf", 255, 4},
      {"\\1234", 83, 4}, {"\\\"", 34, 2},  {"\\'", 39, 2},    {"\\?", 63, 2},   {"\\\\", 92, 2},
      {"\\a", 7, 2},     {"\\b", 8, 2},    {"\\f", 12, 2},    {"\\n", 10, 2},   {"\\r", 13, 2},
      {"\\t", 9, 2},     {"\\v", 11, 2},   {"\xff", 255, 1},  {"\\\xe9", 0xE9, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    const char *p = c.text;
    EXPECT_EQ(gen_parse_escape(&p), c.value);
    EXPECT_EQ(p - c.text, c.used);
  }
  // At the end of the text the pointer must stay where it is; moving on would step over the
  // terminator.
  const char *at_end = "";
  EXPECT_EQ(gen_parse_escape(&at_end), 0);
  EXPECT_EQ(*at_end, '\0');
}

// The one decoder behind both escape readers: the octal lead it accepts is
// the caller's, and what it does not know is left to the caller.
TEST(GenEscapeValue, DecodesAfterTheBackslashAndLeavesUnknownLettersToTheCaller) {
  // Here e is the character after the backslash, and rest is what follows it. A value of -1 with
  // nothing used means that the escape is unknown, so the caller can choose to keep the letter or
  // to report it. With a highest lead of '3' the largest octal escape is 377, exactly 255, and a
  // lead of '4' is refused.
  const struct {
    int e;
    const char *rest;
    int max_octal_lead;
    int value;
    long used;
  } cases[] = {
      {'n', "x", '7', 10, 0},  {'a', "", '7', 7, 0},   {'v', "", '3', 11, 0},  {'x', "41z", '7', 65, 2},
      {'x', "fF0", '7', 255, 2}, {'x', "g", '7', 0, 0}, {'1', "01", '7', 65, 2}, {'7', "77", '7', 255, 2},
      {'3', "778", '3', 255, 2}, {'4', "1", '3', -1, 0}, {'0', "9", '7', 0, 0},  {'q', "", '7', -1, 0},
      {'"', "", '7', -1, 0},  {'\\', "", '7', -1, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(1, static_cast<char>(c.e)) + c.rest);
    const char *p = c.rest;
    EXPECT_EQ(gen_escape_value(c.e, &p, c.max_octal_lead), c.value);
    EXPECT_EQ(p - c.rest, c.used);
  }
}

TEST(GenEscapeValue, ControlLettersOfBytesSevenToThirteen) {
  const char letters[] = "abtnvfr";
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    // The letters are in byte order, so the index is c - 7: byte 9 takes letters[2], which is 't'.
    // Bytes without a letter give 0.
    int expected = c >= 7 && c <= 13 ? letters[c - 7] : 0;
    EXPECT_EQ(gen_control_escape_letter(c), expected);
  }
}

TEST(GenHex, DigitOfTheLowFourBitsInEitherCase) {
  for (unsigned v = 0; v < 16; ++v) {
    EXPECT_EQ(gen_hex_digit(v, false), "0123456789abcdef"[v]);
    EXPECT_EQ(gen_hex_digit(v, true), "0123456789ABCDEF"[v]);
    // Higher bits are ignored, so callers may pass a shifted value without masking it first.
    EXPECT_EQ(gen_hex_digit(v + 0x30, true), gen_hex_digit(v, true));
    EXPECT_EQ(gen_hex_digit_value(gen_hex_digit(v, false)), static_cast<int>(v));
    EXPECT_EQ(gen_hex_digit_value(gen_hex_digit(v, true)), static_cast<int>(v));
  }
}

// A 64-bit value has at most 16 digits, and a request for 20 is cut to 16, so a buffer of 17 is
// enough. Zero still gives one digit, even when none are asked for.
TEST(GenHex, TextHasNoLeadingZerosButAtLeastTheAskedDigits) {
  struct Case {
    unsigned long long value;
    int min_digits;
    const char *text;
  } cases[] = {
      {0, 1, "0"},
      {0, 0, "0"},
      {0x1f, 1, "1f"},
      {0x1f, 8, "0000001f"},
      {0xdeadbeef, 4, "deadbeef"},
      {0xffffffffffffffffULL, 1, "ffffffffffffffff"},
      {0x1, 20, "0000000000000001"},
  };
  for (const Case &c : cases) {
    // Cleared beforehand, so a non-zero byte after the digits would show that too much was
    // written.
    char out[17] = {};
    int n = gen_hex_text(out, c.value, c.min_digits);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.text) << c.value << " " << c.min_digits;
    EXPECT_EQ(out[n], '\0') << "nothing is written past the digits";
  }
}

TEST(GenQuoteEscape, QuotesAndBackslashes) {
  EXPECT_EQ(take(gen_double_quote("a\"b\\c")), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(take(gen_double_quote("")), "\"\"");
  EXPECT_EQ(gen_double_quote(nullptr), nullptr);
  EXPECT_EQ(take(gen_single_quote("it's")), "'it\\'s'");
  EXPECT_EQ(take(gen_double_quote("tab\there")), "\"tab\there\"");  // no control escapes
  // The backquote is put round the text, and the single quote inside is escaped although it is not
  // the surrounding quote. The last argument, 0, leaves control characters as they are.
  EXPECT_EQ(take(gen_quote_escape("x'y", '`', 0)), "`x\\'y`");
}

// Bytes 1 to 3 become short octal escapes and 7 to 13 their letters. The other control bytes in
// the table, such as 4 and 31, are copied raw.
TEST(GenQuoteEscape, ControlEscapes) {
  EXPECT_EQ(take(gen_escape_string("\t\x01\x04")), "\\t\\1\x04");
  const struct {
    char byte;
    const char *written;
  } cases[] = {{1, "\\1"},   {2, "\\2"},   {3, "\\3"},   {4, "\x04"},  {6, "\x06"},   {7, "\\a"},
               {8, "\\b"},   {9, "\\t"},   {10, "\\n"},  {11, "\\v"},  {12, "\\f"},   {13, "\\r"},
               {14, "\x0e"}, {31, "\x1f"}, {'"', "\\\""}, {'\'', "\\'"}, {'\\', "\\\\"}, {'?', "?"}};
  for (const auto &c : cases) {
    char in[2] = {c.byte, 0};
    EXPECT_EQ(take(gen_escape_string(in)), c.written) << int(c.byte);
  }
}

TEST(GenQuoteEscape, ShortOctalEscapeNeverRunsIntoADigit) {
  // \1 followed by '5' would read back as \15 (13); the full form is used.
  EXPECT_EQ(take(gen_escape_string("\x01" "5")), "\\0015");
  EXPECT_EQ(take(gen_escape_string("\x03" "7x")), "\\0037x");
  // '8' is not an octal digit, so the short form cannot be misread here and is kept.
  EXPECT_EQ(take(gen_escape_string("\x02" "8")), "\\28");
  // The literals are split because a C++ hex escape takes as many digits as follow: "\x015" would
  // be a single character.
  char *e = gen_escape_string("\x01" "5");
  EXPECT_EQ(take(gen_unescape(e)), "\x01" "5");
  gen_free(e);
}

// The second argument is the quote to strip, wherever it stands without a backslash, and 0 strips
// none. The third says whether escapes are decoded; with 0, "\t" stays two characters.
// gen_unescape_quoted takes the quote from the first character, so the single quote in "a'b"
// survives inside double quotes.
TEST(GenUnescape, StripAndDecode) {
  EXPECT_EQ(take(gen_unescape_strip("a\\\"b", '"', 1)), "a\"b");
  EXPECT_EQ(take(gen_unescape_strip("\"a\"b\"c", '"', 1)), "abc");
  EXPECT_EQ(take(gen_unescape_strip("\"a\\tb\"", '"', 0)), "a\\tb");
  EXPECT_EQ(take(gen_unescape_strip("'a'\"b\"", 0, 0)), "'a'\"b\"");
  EXPECT_EQ(gen_unescape_strip(nullptr, '"', 1), nullptr);
  EXPECT_EQ(take(gen_unescape_quoted("")), "");
  EXPECT_EQ(take(gen_unescape_quoted("a\\tb")), "a\tb");
  EXPECT_EQ(take(gen_unescape_quoted("'a\\tb'")), "a\tb");
  EXPECT_EQ(take(gen_unescape_quoted("\"a'b\"")), "a'b");
  EXPECT_EQ(gen_unescape_quoted(nullptr), nullptr);
  EXPECT_EQ(take(gen_unescape_single("'it\\'s'")), "it's");
  EXPECT_EQ(take(gen_unescape_double("\"\\x41\\101\"")), "AA");
  EXPECT_EQ(take(gen_unescape("\\n\\q")), "\nq");
  EXPECT_EQ(gen_unescape(nullptr), nullptr);
}

// The first character decides the treatment. Double-quoted text has its escapes decoded,
// single-quoted text loses just its outer quotes, and unquoted text is returned as it is. A
// missing closing quote is accepted.
TEST(GenUnquote, Table) {
  const struct {
    const char *in, *out;
  } cases[] = {
      {"'abc'", "abc"},       {"'abc", "abc"},          {"\"a\\\"b\"", "a\"b"}, {"\"a\"b\"c", "abc"},
      {"abc", "abc"},         {"'a\\tb'", "a\\tb"},     {"'", ""},              {"''x'", "'x"},
      {"a\\tb", "a\\tb"},     {"\"a\\tb\"", "a\tb"},
  };
  for (const auto &c : cases) EXPECT_EQ(take(gen_unquote(c.in)), c.out) << c.in;
  EXPECT_EQ(gen_unquote(nullptr), nullptr);
}

TEST(GenQuoteEscape, DecodingUndoesEncoding) {
  std::vector<std::string> texts = {"", "plain", "a\"b\\c", "it's", "\\x41", "\\", "\"", "\x01\x02\x03" "0123",
                                    "\a\b\t\n\v\f\r", "\x04\x1f\x7f\x80\xff", "\x01" "7\x02" "0\x03" "1"};
  // A fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int k = 0; k < 500; ++k) {
    std::string t;
    size_t len = rng() % 12;
    // Gives bytes from 1 to 255. Zero is left out because the functions take C strings, which
    // would end there.
    for (size_t i = 0; i < len; ++i) t += static_cast<char>(1 + rng() % 255);
    texts.push_back(t);
  }
  for (const auto &t : texts) {
    SCOPED_TRACE(testing::PrintToString(t));
    char *q = gen_double_quote(t.c_str());
    EXPECT_EQ(take(gen_unquote(q)), t);
    gen_free(q);
    char *e = gen_escape_string(t.c_str());
    EXPECT_EQ(take(gen_unescape(e)), t);
    gen_free(e);
    char *s = gen_single_quote(t.c_str());
    // gen_unquote would not do here: it leaves the text between single quotes undecoded, so the
    // backslash in 'it\'s' would remain.
    EXPECT_EQ(take(gen_unescape_single(s)), t);
    gen_free(s);
  }
}

// A locale whose double-byte characters may have a backslash as trail byte
// (Big5: 0xA4 0x5C); built on the fly, skipped where localedef is missing.
class Big5Locale {
 public:
  // LOCPATH is set by the member initializer, before setlocale runs, so that the locale is looked
  // up in the temporary directory. If localedef fails or reports warnings through its exit status,
  // ok_ stays false and the test is skipped.
  Big5Locale() : locpath_("LOCPATH", dir_.path()) {
    std::string cmd = "localedef -i zh_TW -f BIG5 '" + dir_.file("zh_TW.BIG5") + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) {
      const char *old = setlocale(LC_CTYPE, nullptr);
      // Copied at once, because a later setlocale call may overwrite the string that this pointer
      // leads to.
      saved_ = old ? old : "C";
      ok_ = setlocale(LC_CTYPE, "zh_TW.BIG5") != nullptr;
    }
  }
  ~Big5Locale() {
    // The destructor's body runs before the members are destroyed, so the old locale is back in
    // force before the directory with the Big5 files goes away.
    if (ok_) setlocale(LC_CTYPE, saved_.c_str());
  }
  bool ok() const { return ok_; }

 private:
  // Must be declared before locpath_: members are initialized in this order, and locpath_ is built
  // from the directory's path.
  testsupport::TempDir dir_;
  testsupport::ScopedEnv locpath_;
  std::string saved_;
  bool ok_ = false;
};

TEST(GenQuoteEscape, MultibyteCharactersAreCopiedWhole) {
  Big5Locale big5;
  if (!big5.ok()) GTEST_SKIP() << "no Big5 locale can be built here";
  // The byte 0x5c occurs twice: first as the second half of a character, where doubling it would
  // break the character, and then as a real backslash, which has to be doubled.
  const char text[] = "\xa4\x5c" "a\\";  // one Big5 character, 'a', a backslash
  EXPECT_EQ(take(gen_double_quote(text)), "\"\xa4\x5c" "a\\\\\"");
  EXPECT_EQ(take(gen_escape_string(text)), "\xa4\x5c" "a\\\\");
  char *q = gen_double_quote(text);
  EXPECT_EQ(take(gen_unquote(q)), text);
  gen_free(q);
}

// ---- Shell quoting

TEST(GenShellQuote, Table) {
  // Words without special characters are left bare whichever quote is asked for, but an empty word
  // needs quotes or it would vanish from the command line. A single quote cannot be escaped inside
  // single quotes, so the quotes are closed, \' is written, and they are opened again: it's
  // becomes 'it'\''s'. Inside double quotes it is '$', '`', '"' and the backslash that need one.
  const struct {
    const char *in;
    int use_double;
    const char *out;
  } cases[] = {
      {"a b", 0, "'a b'"},   {"a b", 1, "\"a b\""},   {"ab", 0, "ab"},           {"ab", 1, "ab"},
      {"a\"b", 0, "'a\"b'"}, {"it's", 0, "'it'\\''s'"}, {"", 0, "''"},            {"", 1, "\"\""},
      {"$HOME", 1, "\"\\$HOME\""}, {"a;b", 0, "'a;b'"}, {"x`id`", 1, "\"x\\`id\\`\""}, {"c:\\d", 1, "\"c:\\\\d\""},
      {"it's", 1, "\"it's\""}, {"/usr/bin/x-y_z.1,2+3@4", 0, "/usr/bin/x-y_z.1,2+3@4"},
  };
  for (const auto &c : cases) EXPECT_EQ(take(gen_shell_quote(c.in, c.use_double)), c.out) << c.in;
  EXPECT_EQ(gen_shell_quote(nullptr, 0), nullptr);
}

TEST(GenShellQuote, NeedsQuoteForEveryMetacharacter) {
  EXPECT_EQ(gen_needs_shell_quote(nullptr), 0);
  EXPECT_EQ(gen_needs_shell_quote(""), 1);
  EXPECT_EQ(gen_needs_shell_quote("plain-word_1.txt"), 0);
  // Each character is put between two harmless letters, so that it alone can cause the answer.
  for (const char *m : {" ", "\t", "\n", "\"", "'", ";", "|", "&", "$", "`", "\\", "<", ">", "(", ")", "*", "?",
                        "[", "#", "~", "{", "!"}) {
    std::string word = "a";
    word.append(m).append("b");
    EXPECT_EQ(gen_needs_shell_quote(word.c_str()), 1) << word;
  }
}

// The quoted word must reach a real shell as exactly one literal argument.
TEST(GenShellQuote, ShellSeesTheLiteralWord) {
  const char *words[] = {"a b", "it's", "''", "a;echo hacked", "$(echo hacked)", "`echo hacked`", "$HOME", "a\"b",
                         "back\\slash", "x|y&z", "~", "*", "!x", "tab\there", "new\nline", "a=b", "\\$", "-n", ""};
  for (const char *w : words) {
    for (int use_double : {0, 1}) {
      SCOPED_TRACE(testing::Message() << testing::PrintToString(std::string(w)) << " double " << use_double);
      // printf repeats its format for each further argument, so a word that the shell split in two
      // would print as "[a][b]" where "[a b]" is wanted. A command substitution that was not
      // quoted would show its output in place of its text.
      std::string cmd = "printf '[%s]' " + take(gen_shell_quote(w, use_double));
      FILE *p = popen(cmd.c_str(), "r");
      ASSERT_NE(p, nullptr);
      std::string out;
      char buf[256];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      EXPECT_EQ(pclose(p), 0);
      std::string want = "[";
      want.append(w).append("]");
      EXPECT_EQ(out, want);
    }
  }
}

// ---- Byte order

TEST(GenByteOrder, Uint32ToAndFromBytes) {
  // The last argument selects the order: 1 puts the high byte first, 0 the low byte. Reading with
  // the other order swaps the value, 0x12345678 to 0x78563412. Null pointers give 0 and are not
  // followed.
  unsigned char b[4];
  EXPECT_EQ(gen_uint32_to_bytes(0x12345678u, b, 1), 1);
  EXPECT_EQ(std::vector<unsigned char>(b, b + 4), (std::vector<unsigned char>{0x12, 0x34, 0x56, 0x78}));
  uint32_t v = 0;
  EXPECT_EQ(gen_bytes_to_uint32(b, &v, 1), 1);
  EXPECT_EQ(v, 0x12345678u);
  EXPECT_EQ(gen_bytes_to_uint32(b, &v, 0), 1);
  EXPECT_EQ(v, 0x78563412u);
  EXPECT_EQ(gen_uint32_to_bytes(0x12345678u, b, 0), 1);
  EXPECT_EQ(std::vector<unsigned char>(b, b + 4), (std::vector<unsigned char>{0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(gen_bytes_to_uint32(b, &v, 0), 1);
  EXPECT_EQ(v, 0x12345678u);
  EXPECT_EQ(gen_uint32_to_bytes(1, nullptr, 0), 0);
  EXPECT_EQ(gen_bytes_to_uint32(nullptr, &v, 0), 0);
  EXPECT_EQ(gen_bytes_to_uint32(b, nullptr, 0), 0);
}

TEST(GenByteOrder, Swaps) {
  // Just the low 16 bits take part: 0x5678 becomes 0x7856 and the upper half is dropped.
  EXPECT_EQ(gen_bswap16(0x12345678u), 0x7856u);
  EXPECT_EQ(gen_bswap32(0x12345678u), 0x78563412u);
  EXPECT_EQ(gen_bswap64(0x0102030405060708ull), 0x0807060504030201ull);
}

// At namespace scope because the message hook is a plain function and has no other way to hand
// over what it got.
std::vector<std::string> g_messages;
void record_message(int code, const char *format, va_list args) {
  char buf[512];
  vsnprintf(buf, sizeof buf, format, args);
  g_messages.push_back(std::to_string(code) + ":" + buf);
}

TEST(GenByteOrder, SwitchEndian) {
  gen_msg_fn saved = gen_msg_hook;
  gen_msg_hook = record_message;
  unsigned char b[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(gen_switch_endian(b, 6, 2), 1);
  EXPECT_EQ(std::vector<unsigned char>(b, b + 6), (std::vector<unsigned char>{2, 1, 4, 3, 6, 5}));
  // Bytes are reversed within each unit of 3: {2,1,4} becomes {4,1,2} and {3,6,5} becomes {5,6,3}.
  // The input is the result of the call before, so the order of these calls matters.
  EXPECT_EQ(gen_switch_endian(b, 6, 3), 1);
  EXPECT_EQ(std::vector<unsigned char>(b, b + 6), (std::vector<unsigned char>{4, 1, 2, 5, 6, 3}));
  EXPECT_EQ(gen_switch_endian(b, 6, 1), 1);
  EXPECT_EQ(std::vector<unsigned char>(b, b + 6), (std::vector<unsigned char>{4, 1, 2, 5, 6, 3}));
  EXPECT_TRUE(g_messages.empty());

  const std::string error = "3:[gen_switch_endian] null buf or unit_size does not divide buf_size evenly";
  // 6 is not a multiple of 4, and a unit of 0 has to be caught before the division. A refused call
  // reports one message and leaves the buffer as it was.
  EXPECT_EQ(gen_switch_endian(b, 6, 4), 0);
  EXPECT_EQ(std::vector<unsigned char>(b, b + 6), (std::vector<unsigned char>{4, 1, 2, 5, 6, 3}));
  EXPECT_EQ(gen_switch_endian(b, 6, 0), 0);
  EXPECT_EQ(gen_switch_endian(nullptr, 6, 2), 0);
  EXPECT_EQ(g_messages, (std::vector<std::string>{error, error, error}));
  // The hook is shared by the whole process, so later tests would otherwise still write into
  // g_messages.
  gen_msg_hook = saved;
}

// ---- Streams

FILE *stream_with(const std::string &bytes) {
  FILE *f = tmpfile();
  EXPECT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f);
  // Besides going back to the start, this is the positioning call that C requires between writing
  // and reading on the same stream.
  rewind(f);
  return f;
}

std::string contents(FILE *f) {
  fflush(f);
  rewind(f);
  std::string r;
  int c;
  while ((c = fgetc(f)) != EOF) r += static_cast<char>(c);
  return r;
}

TEST(GenCopyStreamBytes, StopsAtTheCount) {
  // An odd count must not eat the byte after the copied ones.
  FILE *in = stream_with("ABCDE");
  FILE *out = tmpfile();
  EXPECT_EQ(gen_copy_stream_bytes(in, out, 3), 0);
  // The position shows that no more than 3 bytes were taken, so the caller can go on reading at
  // 'D'.
  EXPECT_EQ(ftell(in), 3);
  EXPECT_EQ(fgetc(in), 'D');
  EXPECT_EQ(contents(out), "ABC");
  fclose(out);
  fclose(in);

  std::string big(3001, 'x');
  // The pattern repeats every 26 bytes, so a block that was lost, doubled or put in the wrong
  // place would most likely change the text.
  for (size_t k = 0; k < big.size(); ++k) big[k] = static_cast<char>('a' + k % 26);
  in = stream_with(big + "tail");
  out = tmpfile();
  EXPECT_EQ(gen_copy_stream_bytes(in, out, 3001), 0);
  EXPECT_EQ(ftell(in), 3001);
  EXPECT_EQ(contents(out), big);
  fclose(out);
  fclose(in);
}

TEST(GenCopyStreamBytes, ShortInputAndCopyToEnd) {
  FILE *in = stream_with("ABCDE");
  FILE *out = tmpfile();
  // One byte more than there is gives -1, but what could be read has already been written, so the
  // caller must expect partial output.
  EXPECT_EQ(gen_copy_stream_bytes(in, out, 6), -1);
  EXPECT_EQ(contents(out), "ABCDE");  // what was read is not lost
  fclose(out);
  rewind(in);
  out = tmpfile();
  // A negative count copies up to the end of the input, and then reaching the end is no error. A
  // count of 0 must not touch the input at all.
  EXPECT_EQ(gen_copy_stream_bytes(in, out, -1), 0);
  EXPECT_EQ(contents(out), "ABCDE");
  fclose(out);
  rewind(in);
  out = tmpfile();
  EXPECT_EQ(gen_copy_stream_bytes(in, out, 0), 0);
  EXPECT_EQ(ftell(in), 0);
  EXPECT_EQ(contents(out), "");
  fclose(out);
  fclose(in);
}

TEST(GenCopyStreamBytes, ShortWriteGivesMinusTwo) {
  FILE *in = stream_with("ABCDE");
  // A stream opened for reading refuses writes, which makes the short write certain.
  FILE *readonly = fopen("/dev/null", "r");
  ASSERT_NE(readonly, nullptr);
  EXPECT_EQ(gen_copy_stream_bytes(in, readonly, 5), -2);
  fclose(readonly);
  fclose(in);
}

// Inheritance is the reverse of close-on-exec: 0 sets FD_CLOEXEC, so a program started with exec
// does not get the descriptor, and 1 clears it.
TEST(GenSetInherit, TogglesCloseOnExec) {
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  int fd = fileno(f);
  gen_set_inherit(f, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(plat_fd_get_inherit(fd), 0);
  gen_set_inherit(f, 1);
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(plat_fd_get_inherit(fd), 1);
  fclose(f);

  gen_set_inherit(nullptr, 1);  // nothing to do
  char buf[8];
  // A memory stream has no descriptor, so there is no flag to change and the call must simply
  // return.
  FILE *mem = fmemopen(buf, sizeof buf, "w");  // a stream without a descriptor
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(plat_stream_fd(mem), -1);
  gen_set_inherit(mem, 0);
  fclose(mem);
}

}  // namespace
