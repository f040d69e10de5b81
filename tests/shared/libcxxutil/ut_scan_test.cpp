// Configuration text scanners: character classes, word, identifier, number
// and quoted-string scanners, size suffixes, quoting and unquoting with the
// escape table, and comment stripping.
#include "shared/libcxxutil/ut_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shared/indgen.h"

namespace {

// Owns a new text of the scanners and frees it with gen_free.
struct Owned {
  char *p;
  explicit Owned(char *text) : p(text) {}
  ~Owned() { gen_free(p); }
  Owned(const Owned &) = delete;
  Owned &operator=(const Owned &) = delete;
  std::string str() const { return p ? std::string(p) : std::string("<null>"); }
};

std::string unquoted(const char *quoted) {
  std::string buffer(strlen(quoted) + 1, '\x7f');
  ut_unquote(buffer.data(), quoted);
  return std::string(buffer.c_str());
}

TEST(UtScan, CharacterClasses) {
  struct Case {
    int c;
    int name_start, ident_start, digit, quote;
  } cases[] = {
      {'a', 1, 1, 0, 0}, {'Z', 1, 1, 0, 0}, {'_', 1, 1, 0, 0}, {'0', 1, 0, 1, 0}, {'9', 1, 0, 1, 0},
      {'"', 1, 0, 0, 1}, {'\'', 0, 0, 0, 0}, {'/', 0, 0, 0, 0}, {'$', 0, 0, 0, 0}, {' ', 0, 0, 0, 0},
      {0, 0, 0, 0, 0},   {0xE9, 0, 0, 0, 0}, {-23, 0, 0, 0, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.c);
    EXPECT_EQ(ut_is_name_start(k.c) != 0, k.name_start != 0);
    EXPECT_EQ(ut_is_ident_start(k.c) != 0, k.ident_start != 0);
    EXPECT_EQ(ut_is_digit(k.c) != 0, k.digit != 0);
    EXPECT_EQ(ut_is_digit2(k.c) != 0, k.digit != 0);
    EXPECT_EQ(ut_is_quote(k.c) != 0, k.quote != 0);
  }
}

TEST(UtScan, BlanksAreSpacesAndTabsOnly) {
  const char *text = " \t x\t ";
  EXPECT_EQ(ut_skip_blanks(text), text + 3);
  EXPECT_EQ(ut_trim_end(text), text + 4);
  const char *newline = "\nx";
  EXPECT_EQ(ut_skip_blanks(newline), newline);
  const char *blank = " \t ";
  EXPECT_EQ(ut_trim_end(blank), blank);
  const char *empty = "";
  EXPECT_EQ(ut_skip_blanks(empty), empty);
  EXPECT_EQ(ut_trim_end(empty), empty);
  EXPECT_EQ(ut_skip_blanks(nullptr), nullptr);
  EXPECT_EQ(ut_trim_end(nullptr), nullptr);
}

TEST(UtScan, WordIsRunOrQuotedUpToLineEnd) {
  struct Case {
    const char *text;
    int length;
  } cases[] = {
      {"ab_9/c d", 6},        // letters, digits, '_' and '/'
      {"/usr/lib:x", 8},      //
      {"-x", 0},              // none of them: empty
      {"\"a b\" c", 5},       // quoted: up to and including the closing quote
      {"\"a \\\" b", 5},      // no escapes in words: the next quote closes
      {"\"never\nclosed", 6}, // not closed: stops before the line feed
      {"\"open", 5},          // not closed: stops at the end
      {"\"", 1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(ut_scan_word(k.text) - k.text, k.length);
  }
  EXPECT_EQ(ut_scan_word(nullptr), nullptr);
}

TEST(UtScan, CopyWordDropsQuotes) {
  struct Case {
    const char *text;
    const char *copy;
    int end;
  } cases[] = {
      {"path/to x", "path/to", 7},
      {"\"closed at end\"", "closed at end", 15},  // both quotes gone
      {"\"a b\" rest", "a b", 5},
      {"\"open\nnext", "open", 5},                 // no closing quote to drop
      {"\"\"", "", 2},
      {"=", "", 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    char *end = nullptr;
    Owned copy(ut_copy_word(k.text, &end));
    EXPECT_EQ(copy.str(), k.copy);
    EXPECT_EQ(end - k.text, k.end);
  }
  char *end = reinterpret_cast<char *>(1);
  EXPECT_EQ(ut_copy_word(nullptr, &end), nullptr);
  EXPECT_EQ(end, nullptr);
}

TEST(UtScan, IdentifierStartsWithLetterOrUnderscore) {
  const char *digit_first = "9a";
  EXPECT_EQ(ut_scan_ident(digit_first), digit_first);
  const char *ident = "_a9b-c";
  EXPECT_EQ(ut_scan_ident(ident), ident + 4);
  const char *slash = "a/b";
  EXPECT_EQ(ut_scan_ident(slash), slash + 1);

  char *end = nullptr;
  Owned copy(ut_copy_ident(ident, &end));
  EXPECT_EQ(copy.str(), "_a9b");
  EXPECT_EQ(end, ident + 4);
  Owned none(ut_copy_ident(digit_first, &end));
  EXPECT_EQ(none.str(), "");
  EXPECT_EQ(end, digit_first);
}

TEST(UtScan, QuotedStringHonoursBackslashes) {
  struct Case {
    const char *text;
    int end;
  } cases[] = {
      {"\"a\\\"b\" c", 6},  // an escaped quote does not close
      {"\"a\\\\\" c", 5},   // an escaped backslash does not escape the quote
      {"\"abc", 4},         // not closed: the end of the text
      {"\"ab\\", 4},        // a backslash before the NUL escapes nothing
      {"\"\"", 2},
      {"x\"y\"", 0},        // not starting with a quote: the text itself
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(ut_scan_quoted(k.text) - k.text, k.end);
  }
  EXPECT_EQ(ut_scan_quoted(nullptr), nullptr);
}

TEST(UtScan, NumbersReadAsStrtoullDoes) {
  struct Case {
    const char *text;
    int number_end, hex_end, size_end;
  } cases[] = {
      {"0x1Fg", 4, 4, 4}, {"017 ", 3, 3, 3}, {"019", 2, 3, 2},  {"12K", 2, 2, 3},
      {"ffM", 0, 2, 0},   {"K", 0, 0, 0},    {"4kB", 1, 1, 1},  {"7G.", 1, 1, 2},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(ut_scan_number(k.text) - k.text, k.number_end);
    EXPECT_EQ(ut_scan_hex(k.text) - k.text, k.hex_end);
    EXPECT_EQ(ut_scan_size(k.text) - k.text, k.size_end);
  }
  char *end = nullptr;
  EXPECT_EQ(ut_parse_number("0x1F", &end), 31u);
  EXPECT_EQ(ut_parse_number("017", &end), 15u);
  EXPECT_EQ(ut_parse_hex("1F", &end), 31u);
  EXPECT_EQ(ut_parse_hex("0x1F", &end), 31u);
  EXPECT_EQ(ut_parse_number(nullptr, &end), 0u);
  EXPECT_EQ(end, nullptr);
  EXPECT_EQ(ut_scan_number(nullptr), nullptr);
}

TEST(UtScan, SizeSuffixesAreUpperCaseAfterADigit) {
  struct Case {
    const char *text;
    uint64_t value;
    int end;
  } cases[] = {
      {"4K", 4096, 2},
      {"4k", 4, 1},  // lower case is no suffix: the end stays at the k
      {"2G", 2147483648ull, 2},
      {"3M", 3145728, 2},
      {"0x10K", 16384, 5},
      {"010M", 8ull << 20, 4},
      {"16", 16, 2},
      {"K", 0, 0},  // no digit, no suffix
      {"8GK", 8ull << 30, 2},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    char *end = nullptr;
    EXPECT_EQ(ut_parse_size(k.text, &end), k.value);
    EXPECT_EQ(end - k.text, k.end);
  }
}

TEST(UtScan, EscapeLetterTable) {
  for (int c = -128; c < 256; ++c) {
    int expected = 0;
    switch (c) {
      case 1: case 2: case 3: case '"': case '\'': case '\\': expected = c; break;
      case 7: expected = 'a'; break;
      case 8: expected = 'b'; break;
      case 9: expected = 't'; break;
      case 10: expected = 'n'; break;
      case 11: expected = 'v'; break;
      case 12: expected = 'f'; break;
      case 13: expected = 'r'; break;
      default: break;
    }
    EXPECT_EQ(ut_escape_letter(c), expected) << c;
  }
}

TEST(UtScan, UnquoteResolvesEscapes) {
  struct Case {
    const char *quoted;
    const char *content;
  } cases[] = {
      {"\"a\\x41\\102\\n\"", "aAB\n"},
      {"\"\\xAf\"", "\xAF"},
      {"\"\\x4g\"", "\x04g"},      // up to two hex digits
      {"\"\\x414\"", "A4"},
      {"\"ab\\xzz\"", "ab"},       // \x without digits is the byte 0: the text ends
      {"\"ab\\0cd\"", "ab"},       // so is \0
      {"\"\\9\"", "9"},
      {"\"\\81\"", "81"},          // 8 is no octal digit
      {"\"\\4\"", "4"},            // octal escapes start with 0 to 3
      {"\"\\1017\"", "A7"},        // at most three octal digits
      {"\"\\377\"", "\xFF"},
      {"\"\\08\"", ""},
      {"\"\\\"\\'\\?\\\\\"", "\"'?\\"},
      {"\"\\a\\b\\f\\n\\r\\t\\v\"", "\a\b\f\n\r\t\v"},
      {"\"\\q\\ \"", "q "},         // any other character stands for itself
      {"\"stop\" here", "stop"},    // an unescaped quote ends the content
      {"\"open", "open"},
      {"\"trail\\", "trail\\"},    // a backslash before the NUL is copied
      {"\"\"", ""},
      {"plain", "plain"},           // no opening quote to skip
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.quoted);
    EXPECT_EQ(unquoted(k.quoted), k.content);
  }
  char out[4] = "xyz";
  EXPECT_EQ(ut_unquote(out, nullptr), out);
  EXPECT_STREQ(out, "");
}

TEST(UtScan, UnquoteInPlace) {
  char text[] = "\"a\\tb\\x41\\\"c\" tail";
  EXPECT_EQ(ut_unquote(text, text), text);
  EXPECT_STREQ(text, "a\tbA\"c");
}

TEST(UtScan, CopyUnquotedNeedsAnOpeningQuote) {
  const char *plain = "abc";
  char *end = nullptr;
  EXPECT_EQ(ut_copy_unquoted(plain, &end), nullptr);
  EXPECT_EQ(end, plain);

  const char *text = "\"x\\\"y\\n\" + 1";
  Owned copy(ut_copy_unquoted(text, &end));
  EXPECT_EQ(copy.str(), "x\"y\n");
  EXPECT_EQ(end, text + 8);

  const char *open = "\"ab\\x41";
  Owned open_copy(ut_copy_unquoted(open, &end));
  EXPECT_EQ(open_copy.str(), "abA");
  EXPECT_EQ(end, open + strlen(open));
}

TEST(UtScan, QuoteWritesEscapeLetters) {
  Owned q(ut_quote("a\t\"\x02z"));
  EXPECT_EQ(q.str(), std::string("\"a\\t\\\"\\\x02z\""));
  EXPECT_EQ(unquoted(q.p), "a\t\"\x02z");

  Owned all(ut_quote("\x01\x02\x03\a\b\t\n\v\f\r'\\?#"));
  EXPECT_EQ(all.str(), std::string("\"\\\x01\\\x02\\\x03\\a\\b\\t\\n\\v\\f\\r\\'\\\\?#\""));

  Owned empty(ut_quote(""));
  EXPECT_EQ(empty.str(), "\"\"");
  EXPECT_EQ(ut_quote(nullptr), nullptr);
}

TEST(UtScan, QuoteAndUnquoteRoundTripEveryByte) {
  std::string text;
  for (int c = 1; c < 256; ++c) text.push_back(static_cast<char>(c));
  Owned q(ut_quote(text.c_str()));
  ASSERT_NE(q.p, nullptr);
  EXPECT_EQ(q.p[0], '"');
  EXPECT_EQ(ut_scan_quoted(q.p), q.p + strlen(q.p));  // one quoted string, closed at its end
  EXPECT_EQ(unquoted(q.p), text);
}

TEST(UtScan, StripCommentRespectsBothQuoteKinds) {
  struct Case {
    const char *text;
    int end;
  } cases[] = {
      {"x = 5 # five", 5},
      {"s = \"a#b\" # c", 9},        // '#' in a double-quoted run is no comment
      {"s = 'a#b'\t# c", 9},         // nor in a single-quoted run
      {"s = \"it's\" # c", 10},      // a single quote inside a double-quoted run is ordinary
      {"s = 'say \"hi' # c", 13},    // and the other way round
      {"s = \"a\\\"#\" # c", 10},    // an escaped quote does not close the run
      {"s = a\\\"b # c", 12},        // outside a run a backslash is ordinary: the quote opens a run
      {"s = \"a # b\\", 11},         // a backslash last in a run: the end of the text
      {"no comment here", 15},
      {"#all comment", 0},
      {"   # blanks before", 0},
      {"s = \"open # c", 13},        // an unclosed run hides the '#'
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(ut_strip_comment(k.text) - k.text, k.end);
  }
  EXPECT_EQ(ut_strip_comment(nullptr), nullptr);
}

}  // namespace
