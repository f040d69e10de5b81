// Version stamps and version numbers: written and unwritten stamps, the
// stamps this build wrote, the version parse and its fallback, the version
// strings, the build record and the install sequence number.
#include "shared/gen_version.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "platform/io.h"
#include "platform/path.h"
#include "support/fresh_process.h"
#include "support/test_support.h"

namespace {

// A stamp field of `size` bytes: prefix and text, then pad up to the last
// byte (zeros when pad is NUL), and a NUL.
std::vector<char> makeField(const std::string &prefix, const std::string &text, char pad, size_t size) {
  // The vector starts as all NULs, and neither the copy nor the pad loop touches byte size - 1. A
  // text too long for the field is cut there, and the field still ends in NUL.
  std::vector<char> f(size, '\0');
  std::string s = prefix + text;
  memcpy(f.data(), s.data(), std::min(s.size(), size - 1));
  // Padding starts where the text ended. If the text already fills the field, the loop body never
  // runs.
  for (size_t i = s.size(); i + 1 < size; ++i) f[i] = pad;
  return f;
}
// The four-byte prefix puts byte 0 of the text at offset 4, so stamp byte i + 4 faces template
// byte i.
std::vector<char> stampField(const std::string &text, char pad = ' ') {
  return makeField("@(#)", text, pad, GEN_STAMP_SIZE);
}
// A template has no prefix and is four bytes shorter than a stamp, so the text areas of both
// fields are equally long: 383 - 4 = 379 bytes.
std::vector<char> blankField(const std::string &text, char pad = ' ') {
  return makeField("", text, pad, GEN_STAMP_BLANK_SIZE);
}

// Strips spaces only. A tab or NUL at the end stops it, so text that was not padded with spaces
// comes back unchanged.
std::string trimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// ---- Written or not ------------------------------------------------------------

struct CheckCase {
  const char *what;
  // The text without the "@(#)" prefix, which stampField adds.
  std::string stamp;
  char stamp_pad;
  std::string blank;
  char blank_pad;
  // True when the check must return the stamp's address plus the offset, false when it must return
  // null.
  bool written;
};

TEST(VersionStampCheck, TellsWrittenFromUnwritten) {
  const std::string x376(376, 'x'), x378(378, 'x'), x379(379, 'x');
  // The cut-short rows turn on two bytes: the stamp's NUL at the first difference and the template
  // byte four places further on. "ABC" against "ABCDEFGH" differs at index 3, and index 7 holds
  // 'H', so it counts as written. Against "ABCDEFG" index 7 is a blank, so it does not.
  const CheckCase cases[] = {
      {"same text as the template", "[Directory]", ' ', "[Directory]", ' ', false},
      {"text added after the template's", "[Directory] me:/build", ' ', "[Directory]", ' ', true},
      {"different text of the same length", "[Customer version stamp spacE]", ' ',
       "[Customer version stamp space]", ' ', true},
      {"shorter text, padded", "[Dir]", ' ', "[Directory]", ' ', true},
      {"text cut short where the template goes on", "ABC", '\0', "ABCDEFGH", ' ', true},
      {"text cut short, template blank four places on", "ABC", '\0', "ABCDEFG", ' ', false},
      {"text cut short, template ended four places on", "A", '\0', "ABCD", '\0', false},
      {"template text cut short as well", "[Directory]", '\0', "[Directory]", ' ', false},
      {"difference at the last compared byte", x378 + "y", ' ', x379, ' ', true},
      // The first difference lies in the last three places, where "four
      // places on" is past the template's 380 bytes: read as NUL.
      {"cut short in the last three places", x376, '\0', x379, ' ', false},
  };
  for (const CheckCase &c : cases) {
    SCOPED_TRACE(c.what);
    // Fields of their exact sizes on the heap, so a read past either shows.
    std::vector<char> stamp = stampField(c.stamp, c.stamp_pad);
    std::vector<char> blank = blankField(c.blank, c.blank_pad);
    // Offset 4 is passed below, so a written stamp comes back as the address of its text, just
    // past the prefix.
    const char *expect = c.written ? stamp.data() + 4 : nullptr;
    EXPECT_EQ(version_stamp_check(stamp.data(), blank.data(), 4), expect);
  }
}

// The offset only moves the returned pointer. The same two fields count as written for all four
// values, including 100, which points well past the text into the padding.
TEST(VersionStampCheck, WrittenStampGivesItsAddressPlusTheOffset) {
  std::vector<char> stamp = stampField("Maker, 1.2.3 Product");
  std::vector<char> blank = blankField("Maker, Version 1.2p Product");
  for (int offset : {0, 4, 26, 100}) EXPECT_EQ(version_stamp_check(stamp.data(), blank.data(), offset), stamp.data() + offset);
}

TEST(VersionStampCheck, LastByteAndNullFieldsAreNotCompared) {
  std::vector<char> blank = blankField("[VCInfo]");
  // Both fields hold the same text, so the byte changed on the next line is the one difference
  // between them.
  std::vector<char> stamp = stampField("[VCInfo]");
  stamp[GEN_STAMP_SIZE - 1] = 'Z';  // byte 383, the field's NUL, is outside the comparison
  EXPECT_EQ(version_stamp_check(stamp.data(), blank.data(), 4), nullptr);
  // A null pointer on either side gives the same answer as an unwritten stamp, so a caller can't
  // tell the two apart from the result.
  EXPECT_EQ(version_stamp_check(nullptr, blank.data(), 4), nullptr);
  EXPECT_EQ(version_stamp_check(stamp.data(), nullptr, 4), nullptr);
}

// ---- The stamps of this build ------------------------------------------------------

struct BuiltStamp {
  const char *name;
  const char *field;
  const char *blank;
};

// The entries point at the built-in fields themselves, not at copies, so address comparisons
// against them hold.
const BuiltStamp kBuilt[] = {
    {"product", gen_stamp_product, gen_stamp_product_blank},
    {"customer", gen_stamp_customer, gen_stamp_customer_blank},
    {"directory", gen_stamp_directory, gen_stamp_directory_blank},
    {"vcinfo", gen_stamp_vcinfo, gen_stamp_vcinfo_blank},
};

TEST(VersionStamps, FieldsHaveTheirFixedLayout) {
  for (const BuiltStamp &s : kBuilt) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(strncmp(s.field, "@(#)", 4), 0);
    // 383 characters and a NUL fill the stamp, 379 and a NUL the template. The difference of 4 is
    // the prefix; if either length changed alone, the two texts would no longer line up in the
    // comparison.
    EXPECT_EQ(strlen(s.field), 383u);
    EXPECT_EQ(strlen(s.blank), 379u);
    // The what utility finds strings by this mark, so a template that carried it would be listed
    // next to the real stamp.
    EXPECT_EQ(std::string(s.blank).find("@(#)"), std::string::npos);
    EXPECT_EQ(s.field[382], ' ');  // padded with spaces to the end
    EXPECT_EQ(s.blank[378], ' ');
  }
}

TEST(VersionStamps, TemplatesHoldTheBlankTexts) {
  EXPECT_EQ(trimRight(gen_stamp_customer_blank), "[Customer version stamp space]");
  EXPECT_EQ(trimRight(gen_stamp_directory_blank), "[Directory]");
  EXPECT_EQ(trimRight(gen_stamp_vcinfo_blank), "[VCInfo]");
  // The maker's name, comma and blank fill 22 bytes in both product fields.
  EXPECT_EQ(std::string(gen_stamp_product_blank, 22), std::string(gen_stamp_product + 4, 22));
  // The comma sits at byte 20 and the blank at 21, so the version text starts at 22 in the
  // template and at 4 + 22 = 26 in the stamp. The product kinds below depend on that 26.
  EXPECT_EQ(std::string(gen_stamp_product_blank + 20, 2), ", ");
  EXPECT_EQ(std::string(gen_stamp_product_blank + 22, 13), "Version 6.6p ");
}

// With offset 0 a written stamp returns the start of its field, prefix included. The customer
// stamp still equals its template and so returns null.
TEST(VersionStamps, BuildWroteProductDirectoryAndVcinfoButNotCustomer) {
  EXPECT_EQ(version_stamp_check(gen_stamp_product, gen_stamp_product_blank, 0), gen_stamp_product);
  EXPECT_EQ(version_stamp_check(gen_stamp_customer, gen_stamp_customer_blank, 0), nullptr);
  EXPECT_EQ(version_stamp_check(gen_stamp_directory, gen_stamp_directory_blank, 0), gen_stamp_directory);
  EXPECT_EQ(version_stamp_check(gen_stamp_vcinfo, gen_stamp_vcinfo_blank, 0), gen_stamp_vcinfo);
}

// Kind 0 is the whole field, 1 skips the prefix, and 2 and 3 also skip the 22 bytes of the maker's
// name. Any other number tried falls back to the whole field instead of failing.
TEST(VersionStamps, ProductKinds) {
  EXPECT_EQ(version_stamp_product(0), gen_stamp_product);
  EXPECT_EQ(version_stamp_product(1), gen_stamp_product + 4);
  EXPECT_EQ(version_stamp_product(2), gen_stamp_product + 26);
  EXPECT_EQ(version_stamp_product(3), gen_stamp_product + 26);
  for (int other : {-1, 4, 99}) EXPECT_EQ(version_stamp_product(other), gen_stamp_product) << other;
  EXPECT_EQ(gen_getversionstamp(), gen_stamp_product);
  EXPECT_EQ(std::string(version_stamp_product(2), 6), "6.6.4 ");
}

// Kind 1 gives the text whether or not the stamp was written, while kind 3 gives it only for a
// written one. Kind 2 has no meaning of its own here, unlike for the product stamp, and returns
// the whole field.
TEST(VersionStamps, OtherKinds) {
  EXPECT_EQ(version_stamp_customer(1), gen_stamp_customer + 4);
  EXPECT_EQ(version_stamp_customer(3), nullptr);  // unwritten
  EXPECT_EQ(version_stamp_directory(3), gen_stamp_directory + 4);
  EXPECT_EQ(version_stamp_vcinfo(3), gen_stamp_vcinfo + 4);
  for (int other : {0, 2, -1, 7}) {
    EXPECT_EQ(version_stamp_customer(other), gen_stamp_customer) << other;
    EXPECT_EQ(version_stamp_directory(other), gen_stamp_directory) << other;
    EXPECT_EQ(version_stamp_vcinfo(other), gen_stamp_vcinfo) << other;
  }
  EXPECT_EQ(trimRight(version_stamp_customer(1)), "[Customer version stamp space]");
}

TEST(VersionStamps, DirectoryAndVcinfoNameTheBuild) {
  std::string dir = trimRight(version_stamp_directory(1));
  std::smatch m;
  ASSERT_TRUE(std::regex_match(dir, m, std::regex(R"(\[Directory\] ([^:]+):(.*))"))) << dir;
  // This has to be a copy: m refers into dir and is filled again by the second match, while the
  // account is still needed for the last check.
  std::string account = m[1];
  EXPECT_EQ(m[2].str(), QVR_BINARY_DIR);
  std::string vc = trimRight(version_stamp_vcinfo(1));
  ASSERT_TRUE(std::regex_match(vc, m, std::regex(R"(\[VCInfo\] (.+)@(\S+) \(built by (.+)\))"))) << vc;
  EXPECT_EQ(m[3].str(), account);
}

// ---- Build record --------------------------------------------------------------------

TEST(BuildStampWord, CountsWordsFromTheEndOfTheRecord) {
  // Ten four-byte words make up the record, and index i starts at byte (9 - i) * 4, so index 9 is
  // byte 0 and index 0 is byte 36. 'Q' is 0x51 and ends up in the top byte, so words are read with
  // the most significant byte first.
  EXPECT_EQ(build_stamp_word(9), 0x51565242);  // "QVRB", the record's first four bytes
  EXPECT_EQ(build_stamp_word(8), 6);
  EXPECT_EQ(build_stamp_word(7), 6);
  EXPECT_EQ(build_stamp_word(6), 4);
  EXPECT_EQ(build_stamp_word(1), 0);
  EXPECT_EQ(build_stamp_word(0), 1);  // the layout, its last four bytes
  EXPECT_EQ(memcmp(gen_build_record, "QVRB", 4), 0);
  // The date is one decimal number, year * 10000 + month * 100 + day. The remainder by 10000 is
  // therefore month and day, at most 1231.
  int date = build_stamp_word(3);
  EXPECT_GE(date, 20240101);
  EXPECT_LE(date % 10000, 1231);
  EXPECT_LT(build_stamp_word(2), 240000);
}

TEST(BuildStampWord, IndexOutsideTheRecordGivesMinusOne) {
  // 10 is one past the last word and 40 is the record's size in bytes. The two extremes would
  // overflow an int if the index were scaled to bytes before the range check.
  for (int index : {10, -1, 11, 40, INT_MAX, INT_MIN}) EXPECT_EQ(build_stamp_word(index), -1) << index;
}

// ---- Version numbers --------------------------------------------------------------

TEST(GenVersion, BuiltStampsGiveSixSixFour) {
  // -5 is no possible result, so an output that was left unset would show.
  int minor = -5, micro = -5;
  EXPECT_EQ(gen_getversion(&minor, &micro), 6);
  EXPECT_EQ(minor, 6);
  EXPECT_EQ(micro, 4);
  // Both outputs are optional; the major number is still returned.
  EXPECT_EQ(gen_getversion(nullptr, nullptr), 6);
  EXPECT_EQ(gen_getmajorversion(), 6);
  version_stamp_nop();
}

TEST(GenVersion, VersionStrings) {
  EXPECT_STREQ(gen_getversionstring(true), "V6.6.4");
  const char *full = gen_getversionstring(false);
  EXPECT_EQ(full, gen_stamp_product + 26);  // the stamp text itself
  // The long form is not trimmed: it runs to the end of the field, 357 characters with the
  // padding, and callers that print it get the blanks too.
  EXPECT_EQ(strlen(full), 383u - 26u);
  EXPECT_EQ(trimRight(full), "6.6.4 HyperFlash");
  // The short form lives in one buffer that the next call overwrites.
  const char *a = gen_getversionstring(true);
  EXPECT_EQ(gen_getversionstring(true), a);
}

struct ParseCase {
  const char *text;
  // The numbers expected after the call. A text without a usable major gives 7, 0, 0, whatever
  // follows the first number.
  int major, minor, micro;
};

TEST(GenVersion, ParseTable) {
  // The major is the first number found anywhere in the text, but the minor and micro need a '.'
  // directly after what was read before. In "5 .3" the blank ends the parse after 5, while in
  // "6..4" the minor is missing, counts as 0, and the second '.' still leads to micro 4.
  const ParseCase cases[] = {
      {"6.6.4 HyperFlash   ", 6, 6, 4},
      {"Version 7.2        ", 7, 2, 0},
      {"no version here", 7, 0, 0},
      {"", 7, 0, 0},
      {nullptr, 7, 0, 0},
      {"0.9.1", 7, 0, 0},           // a major of 0 is none
      {"4294967295.1.1", 7, 0, 0},  // nor one past 32 signed bits
      {"5", 5, 0, 0},
      {"5.3", 5, 3, 0},
      {"5.3 .1", 5, 3, 0},  // no '.' right after the minor
      {"5 .3", 5, 0, 0},
      {"r12b", 12, 0, 0},
      {"6..4", 6, 0, 4},
      {"0x1A.010.3", 26, 8, 3},  // the prefix picks the base
      {"9.08.1", 9, 0, 0},       // "08" reads as octal 0 and stops at '8'
      {"5.3.-2", 5, 3, 0},       // a negative micro becomes 0
      {"5.3.4294967295", 5, 3, 0},
      {"5.4294967295.1", 5, 0, 1},
      {"6.6p", 6, 6, 0},
  };
  for (const ParseCase &c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    // No row expects -1, so the checks also prove that each output is set on each path, the
    // fallback included.
    int major = -1, minor = -1, micro = -1;
    gen_parse_version_text(c.text, &major, &minor, &micro);
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
    EXPECT_EQ(micro, c.micro);
  }
  gen_parse_version_text("1.2.3", nullptr, nullptr, nullptr);  // no outputs wanted
}

struct StringCase {
  const char *text;
  const char *short_form;
  const char *long_form;  // NULL: the text itself
};

TEST(GenVersion, StringTable) {
  // A text that starts with the word and a blank keeps what follows, with 'V' in front. Any other
  // text goes through the number parse, which is why "Versionx 8.1" gives "V8.1", and "Version "
  // with nothing after it gives only "V".
  const StringCase cases[] = {
      {"6.6.4 HyperFlash         ", "V6.6.4", nullptr},
      {"Version 7.2          ", "V7.2", nullptr},
      {"version 7.2 \t ", "V7.2", nullptr},  // the prefix in any case; blanks and tabs go
      {"VERSION 6.6p HyperFlash   ", "V6.6p HyperFlash", nullptr},
      {"Version ", "V", nullptr},
      {"Versionx 8.1", "V8.1", nullptr},
      {"no digits at all", "V7.0", nullptr},
      {"5.3.0 Product", "V5.3", nullptr},  // a micro of 0 is left out
      {"12.0.7", "V12.0.7", nullptr},
      {" \t  ", "V7.0", "Version 7.0"},  // blanks only: built from the numbers
      {"", "V7.0", "Version 7.0"},
      {nullptr, "V7.0", "Version 7.0"},
  };
  for (const StringCase &c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    char buffer[128];
    EXPECT_STREQ(gen_version_string_of(c.text, true, buffer, sizeof buffer), c.short_form);
    const char *full = gen_version_string_of(c.text, false, buffer, sizeof buffer);
    // Where no long form is listed, the pointers are compared and not the characters: the function
    // must hand back the caller's own text, padding included, and not a copy in the buffer.
    if (c.long_form)
      EXPECT_STREQ(full, c.long_form);
    else
      EXPECT_EQ(full, c.text);
  }
}

TEST(GenVersion, ShortStampTextIsCutAt120Characters) {
  std::string tail(150, 'a');
  std::string text = "Version " + tail + "   ";
  char buffer[128];
  // 'V', 120 characters and the NUL take 122 bytes, so here the limit of 120 does the cutting and
  // not the buffer of 128.
  EXPECT_EQ(std::string(gen_version_string_of(text.c_str(), true, buffer, sizeof buffer)), "V" + tail.substr(0, 120));
  char small[8];
  // A smaller buffer cuts earlier: 'V', six letters and the NUL fill its 8 bytes.
  EXPECT_STREQ(gen_version_string_of(text.c_str(), true, small, sizeof small), "Vaaaaaa");
}

// ---- Install sequence number ----------------------------------------------------

TEST(GenSequence, ReleaseTable) {
  EXPECT_EQ(gen_sequence_for_release("v50"), 149);
  EXPECT_EQ(gen_sequence_for_release("v54"), 219);
  // The match is exact: other case, shorter, longer or with a trailing blank all miss, and an
  // unlisted release gives the large default.
  for (const char *other : {"V50", "v5", "v500", "v54 ", "", "v60"})
    EXPECT_EQ(gen_sequence_for_release(other), 1000000) << other;
  EXPECT_EQ(gen_sequence_for_release(nullptr), 1000000);
}

struct SequenceCase {
  const char *what;
  const char *comp;  // contents of .comp_sequence, NULL: no file
  const char *seq;   // contents of .sequence, NULL: no file
  int expect;
};

TEST(GenSequence, MarkerFilesInOrder) {
  const std::string long_line = std::string(600, ' ') + "321";
  // The first marker file that can be opened decides alone, even when it is empty or holds nothing
  // usable. A value that is not positive, does not fit or is no number becomes 149.
  const SequenceCase cases[] = {
      {"no marker", nullptr, nullptr, 149},
      {".comp_sequence", "230\n", "300\n", 230},
      {".sequence when .comp_sequence is missing", nullptr, "300\r\n", 300},
      {"0 falls back without reading .sequence", "0\n", "300\n", 149},
      {"an empty .comp_sequence decides: .sequence is not read", "", "77", 149},
      {"an empty .comp_sequence without .sequence", "", nullptr, 149},
      {"empty first line", "\n12\n", "300", 149},
      {"empty first line ended by CR and more", "\r\n12", "300", 149},
      {"lone CR is no line, and .sequence is not read", "\r", "88", 149},
      {"only the first line counts", "41\r42\n", nullptr, 41},
      {"leading blanks and trailing text", "  42 builds", nullptr, 42},
      {"decimal only", "0x20", nullptr, 149},
      {"leading zeros are decimal", "010", nullptr, 10},
      {"negative", "-5", "300", 149},
      {"past 32 signed bits", "99999999999", nullptr, 149},
      {"not a number", "abc", "300", 149},
      {"line longer than one read", long_line.c_str(), nullptr, 321},
  };
  for (const SequenceCase &c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    // Null and "" differ here: null leaves the file out, while "" makes an empty one, which is
    // enough to keep .sequence from being read.
    if (c.comp) dir.write(".comp_sequence", c.comp);
    if (c.seq) dir.write(".sequence", c.seq);
    EXPECT_EQ(gen_sequence_in_dir(dir.path().c_str()), c.expect);
  }
}

TEST(GenSequence, NoDirectoryGivesTheFallback) {
  EXPECT_EQ(gen_sequence_in_dir(nullptr), 149);
  EXPECT_EQ(gen_sequence_in_dir(""), 149);
  testsupport::TempDir dir;
  EXPECT_EQ(gen_sequence_in_dir(dir.file("missing").c_str()), 149);
  // Unlike an empty file, a directory of that name does not count as a marker, so the search moves
  // on to .sequence and finds 300.
  dir.mkdirs(".comp_sequence");  // a directory where the file should be
  dir.write(".sequence", "300");
  EXPECT_EQ(gen_sequence_in_dir(dir.path().c_str()), 300);
}

// The system's stream open, failing with EINTR while a count lasts.
int g_open_interrupts = 0;
// A copy of the whole table taken before it is changed, so that the replacement can still reach
// the real call.
plat_path_ops g_real_path;

FILE *interruptedOpen(const char *path, const char *mode) {
  if (g_open_interrupts > 0) {
    --g_open_interrupts;
    errno = EINTR;
    return nullptr;
  }
  return g_real_path.fopen(path, mode);
}

TEST(GenSequence, InterruptedOpenIsRepeated) {
  testsupport::TempDir dir;
  dir.write(".comp_sequence", "512\n");
  // The copy must come before the next line. Taken afterwards, it would hold interruptedOpen
  // itself, which would then call itself without end once the count ran out.
  g_real_path = *plat_path_table();
  plat_path_table()->fopen = interruptedOpen;
  g_open_interrupts = 2;
  int got = gen_sequence_in_dir(dir.path().c_str());
  plat_path_reset();
  EXPECT_EQ(got, 512);
  // Both interruptions were used up, so the open was tried three times.
  EXPECT_EQ(g_open_interrupts, 0);
}

TEST(GenSequence, FailedOpenGivesTheFallback) {
  testsupport::TempDir dir;
  dir.write(".comp_sequence", "512\n");
  // The marker exists but can't be opened. An error other than EINTR must end in the fallback and
  // not in the 512 of the file.
  plat_path_table()->fopen = [](const char *, const char *) -> FILE * {
    errno = EACCES;
    return nullptr;
  };
  int got = gen_sequence_in_dir(dir.path().c_str());
  plat_path_reset();
  EXPECT_EQ(got, 149);
}

TEST(GenSequence, WithoutAnInstallDirectoryTheNumberIsThatOfV50) {
  EXPECT_EQ(gen_sequence_dir_hook, &gen_sequence_dir_default);
  // This call also fixes the number for the rest of this process, which is why the caching test
  // below runs in a fresh one.
  EXPECT_EQ(gen_getsequence(), 149);
}

// A global, because the hook is a plain function pointer whose lambda can't capture, and because
// the text it returns must outlive the call.
std::string g_sequence_dir;
int g_sequence_dir_asked = 0;

TEST(GenSequence, AskedOnceAndCached) {
  // The sequence number is read once per process: this needs one that has
  // not read it yet.
  QVR_IN_FRESH_PROCESS({
    testsupport::TempDir dir;
    dir.write(".comp_sequence", "230\n");
    g_sequence_dir = dir.path();
    gen_sequence_dir_hook = []() -> const char * {
      // Counts the hook's calls: the second gen_getsequence must neither ask again nor see the 999
      // written in between.
      ++g_sequence_dir_asked;
      return g_sequence_dir.c_str();
    };
    EXPECT_EQ(gen_getsequence(), 230);
    dir.write(".comp_sequence", "999\n");
    EXPECT_EQ(gen_getsequence(), 230);
    EXPECT_EQ(g_sequence_dir_asked, 1);
    gen_sequence_dir_hook = gen_sequence_dir_default;
  });
}

}  // namespace
