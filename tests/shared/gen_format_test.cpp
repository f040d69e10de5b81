// The formatting engine: directives, flags, widths, precisions and length
// modifiers; refusals; bounded buffers, appending, streams and counting.
#include "shared/gen_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "format_check.h"

namespace {

using formatcheck::collect_putc;
using formatcheck::Fmt;

// gen_vformat with refusals on; out receives what was sent.
int FmtRefusing(std::string *out, int *code, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  // The list is passed by address so that the engine advances the caller's own cursor. A null code
  // leaves %n obeyed, but an unconvertible wide character still gives -1.
  int n = gen_vformat(out, collect_putc, format, &ap, code);
  va_end(ap);
  return n;
}

// The argument after the ones the format takes, read from the same cursor.
int NextAfter(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  // With no callback the engine just counts and takes arguments. Because it received the address
  // of ap, the va_arg below may go on from where it stopped; a list passed by value could not be
  // used again.
  gen_vformat(nullptr, nullptr, format, &ap, nullptr);
  int next = va_arg(ap, int);
  va_end(ap);
  return next;
}

// This wrapper and the three after it build a va_list, because the functions they test take one. A
// null handler here means that %n and null strings are obeyed rather than refused.
int VsnprintfEx(char *buffer, size_t size, gen_fmt_refusal_fn handler, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = gen_vsnprintf_ex(buffer, size, format, ap, handler);
  va_end(ap);
  return n;
}

int AppendF(int limit, char *buffer, int *length, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = gen_buf_vappendf(limit, buffer, length, format, ap);
  va_end(ap);
  return n;
}

int Cb(void *user, gen_fmt_putc_fn callback, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = gen_vformat_cb(user, callback, format, ap);
  va_end(ap);
  return n;
}

int VFprintf(FILE *stream, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = gen_vfprintf(stream, format, ap);
  va_end(ap);
  return n;
}

int g_refused_code = 0;
// The result, -100 - code, differs from the engine's own -1, so a test can tell that the handler's
// value was handed back. The recorded code stays until a test clears it.
int RecordRefusal(int code) {
  g_refused_code = code;
  return -100 - code;
}

TEST(GenFormat, WidthFlagsAndSigns) {
  EXPECT_EQ(Fmt("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042");
  EXPECT_EQ(Fmt("%+d % d %+ d", 5, 5, 5), "+5  5 +5");
  // '+' wins over the blank flag whichever comes first, and zero counts as positive.
  EXPECT_EQ(Fmt("% +d|%+d|%+d", 5, -5, 0), "+5|-5|+0");
  EXPECT_EQ(Fmt("%-05d|", 42), "42   |");  // left justification wins over '0'
  EXPECT_EQ(Fmt("% 5d|%+5d|%+05d", 42, 42, 42), "   42|  +42|+0042");
  EXPECT_EQ(Fmt("%5 d|", 42), "   42|");  // a blank before the modifier is skipped
  EXPECT_EQ(Fmt("%+u %+x", 5u, 255u), "5 ff");  // unsigned conversions carry no sign
  EXPECT_EQ(Fmt("%#d %#u", 5, 5u), "5 5");     // no alternate form for decimal
}

TEST(GenFormat, PrecisionOfIntegers) {
  // Zero with a precision of zero has no digits at all, but a requested sign is still written.
  EXPECT_EQ(Fmt("[%.0d]", 0), "[]");
  EXPECT_EQ(Fmt("[%+.0d]", 0), "[+]");
  // The precision counts digits without the sign, so -5 takes four characters.
  EXPECT_EQ(Fmt("%.3d|%.3d|%.1d", 5, -5, 1234), "005|-005|1234");
  EXPECT_EQ(Fmt("%08.3d", 5), "     005");  // a precision turns zero padding off
  EXPECT_EQ(Fmt("%*.*d|", 6, 3, 7), "   007|");
  EXPECT_EQ(Fmt("%.d|%.0x|%.0o", 0, 0u, 0u), "||");
}

TEST(GenFormat, AlternateForms) {
  // The octal alternate form promises a leading zero, which brings back the digit that precision
  // zero removed.
  EXPECT_EQ(Fmt("%#.0o", 0u), "0");
  // A zero value gets no 0x prefix.
  EXPECT_EQ(Fmt("%#x", 0u), "0");
  EXPECT_EQ(Fmt("%#o", 0u), "0");
  EXPECT_EQ(Fmt("%#o", 8u), "010");
  // 8 is octal 10, and the precision already pads it to 010. The leading zero is there, so the
  // alternate form adds none.
  EXPECT_EQ(Fmt("%#.3o", 8u), "010");
  EXPECT_EQ(Fmt("%#5.3o|", 1u), "  001|");
  EXPECT_EQ(Fmt("%#X", 255u), "0XFF");
  // Zero padding goes after the prefix, and the prefix counts toward the width: two characters,
  // two zeros and ff make six.
  EXPECT_EQ(Fmt("%#6x|%#-6x|%#06x", 255u, 255u, 255u), "  0xff|0xff  |0x00ff");
  EXPECT_EQ(Fmt("%#.4x", 255u), "0x00ff");
}

TEST(GenFormat, Pointers) {
  // The addresses in this test are made up from integers; they are printed and never read through.
  void *p = reinterpret_cast<void *>(static_cast<uintptr_t>(0x1234));
  EXPECT_EQ(Fmt("%p", p), "1234");
  EXPECT_EQ(Fmt("%#p", p), "0x1234");
  EXPECT_EQ(Fmt("%P|%#P", reinterpret_cast<void *>(0xabcUL), reinterpret_cast<void *>(0xabcUL)), "ABC|0XABC");
  EXPECT_EQ(Fmt("%p", reinterpret_cast<void *>(0xfedcba9876543210ULL)), "fedcba9876543210");
  // A null pointer prints as a plain 0, without a prefix even in the alternate form.
  EXPECT_EQ(Fmt("[%p|%#p]", nullptr, nullptr), "[0|0]");
  EXPECT_EQ(Fmt("%08p", p), "00001234");
}

TEST(GenFormat, LengthModifiers) {
  // The value is cut to the width of the modifier before printing: 300 - 256 = 44, and below 70000
  // - 65536 = 4464 and 40000 - 65536 = -25536.
  EXPECT_EQ(Fmt("%hhd", 300), "44");
  EXPECT_EQ(Fmt("%hhd %hhu", 255, 255), "-1 255");
  EXPECT_EQ(Fmt("%hu", 70000), "4464");
  EXPECT_EQ(Fmt("%hd", 40000), "-25536");
  // A plain l integer is 32 bits wide.
  EXPECT_EQ(Fmt("%ld", 0x100000005L), "5");
  EXPECT_EQ(Fmt("%lu %lx", -1L, 0x1234567890L), "4294967295 34567890");
  EXPECT_EQ(Fmt("%ld", -7L), "-7");
  // The value is 2^32 + 5, so a conversion that kept 32 bits would print 5. The six spellings
  // below must all read 64 bits.
  const long long big = 0x100000005LL;
  EXPECT_EQ(Fmt("%lld", big), "4294967301");
  EXPECT_EQ(Fmt("%I64d", big), "4294967301");
  EXPECT_EQ(Fmt("%Id", big), "4294967301");
  EXPECT_EQ(Fmt("%zd", big), "4294967301");
  EXPECT_EQ(Fmt("%jd", big), "4294967301");
  EXPECT_EQ(Fmt("%td", big), "4294967301");
  EXPECT_EQ(Fmt("%zu", static_cast<size_t>(-1)), "18446744073709551615");
  // The magnitude of the smallest value does not fit in the signed type, so it cannot be found by
  // negating there. INT_MIN on the next line is the same case at 32 bits.
  EXPECT_EQ(Fmt("%lld", LLONG_MIN), "-9223372036854775808");
  EXPECT_EQ(Fmt("%d", INT_MIN), "-2147483648");
  EXPECT_EQ(Fmt("%llx %llX", ~0ULL, 0xABCDEFULL), "ffffffffffffffff ABCDEF");
  EXPECT_EQ(Fmt("%llo", ~0ULL), "1777777777777777777777");
  EXPECT_EQ(Fmt("%u %o %x", 0u, 0u, 0u), "0 0 0");
  // Only "I64" and a lone "I" are modifiers: "%I32d" is "%I3" and "2d".
  EXPECT_EQ(Fmt("%I32d", 5), "32d");
}

TEST(GenFormat, UpperCaseLettersFoldToTheirConversion) {
  EXPECT_EQ(Fmt("%D %I64D", -5, 7LL), "-5 7");
  // Both take narrow arguments here, whereas POSIX printf gives %C and %S the meaning of %lc and
  // %ls.
  EXPECT_EQ(Fmt("%C%S", 'a', "bc"), "abc");
  // O and U: octal and unsigned decimal, as their lower-case letters.
  EXPECT_EQ(Fmt("%O %#O %U", 8u, 8u, 42u), "10 010 42");
}

TEST(GenFormat, CharactersAndOtherDirectives) {
  EXPECT_EQ(Fmt("%c%c", 'o', 'k'), "ok");
  // The '0' flag pads characters and the percent sign with zeros, although it is ignored for
  // strings.
  EXPECT_EQ(Fmt("%05c", 'x'), "0000x");
  EXPECT_EQ(Fmt("%-3c|%3c|%.0c", 'a', 'b', 'c'), "a  |  b|c");
  // A zero character is output like any other, so the expected string needs its explicit length of
  // 3.
  EXPECT_EQ(Fmt("a%cb", 0), std::string("a\0b", 3));
  EXPECT_EQ(Fmt("%5%"), "    %");
  EXPECT_EQ(Fmt("%-3%|%03%"), "%  |00%");
  // A letter that names no conversion prints itself. It still obeys width and justification, and a
  // modifier before it is swallowed.
  EXPECT_EQ(Fmt("%y"), "y");
  EXPECT_EQ(Fmt("%5y|%-2q|%ly|%b"), "    y|q |y|b");
  EXPECT_EQ(Fmt("%lh"), "h");  // one modifier only: the second letter is the conversion
  EXPECT_EQ(Fmt("100%!"), "100!");
}

TEST(GenFormat, UnfinishedDirectiveProducesNothing) {
  // The text before the broken directive has been sent already and stays; everything from the
  // percent sign on is dropped.
  EXPECT_EQ(Fmt("abc%"), "abc");
  EXPECT_EQ(Fmt("abc%-5"), "abc");
  EXPECT_EQ(Fmt("abc%#08.3ll"), "abc");
  EXPECT_EQ(Fmt("%"), "");
}

TEST(GenFormat, StarWidthAndPrecision) {
  // A negative width from the argument list means left justification in its absolute value, here
  // four columns.
  EXPECT_EQ(Fmt("%*d|", -4, 7), "7   |");
  EXPECT_EQ(Fmt("%*d|", 4, 7), "   7|");
  // A negative precision from the list counts as none given, so the whole string is printed.
  EXPECT_EQ(Fmt("%.*s", -1, "abc"), "abc");
  EXPECT_EQ(Fmt("%.*s|%.*d", 2, "abc", 3, 5), "ab|005");
  EXPECT_EQ(Fmt("%-*s|", 5, "ab"), "ab   |");
}

TEST(GenFormat, Strings) {
  EXPECT_EQ(Fmt("%.2s", "abcdef"), "ab");
  EXPECT_EQ(Fmt("%.0s|%.10s", "abc", "abc"), "|abc");
  EXPECT_EQ(Fmt("%s", static_cast<const char *>(nullptr)), "(null)");
  // The replacement text for a null string is cut by the precision like an ordinary string.
  EXPECT_EQ(Fmt("%.3s", static_cast<const char *>(nullptr)), "(nu");
  EXPECT_EQ(Fmt("%6s|%-6s|%06s", "ab", "ab", "ab"), "    ab|ab    |    ab");  // '0' ignored
  EXPECT_EQ(Fmt("%5.1s|", "xyz"), "    x|");
  // A precision never reads past it: the text need not be terminated.
  const char unterminated[3] = {'a', 'b', 'c'};
  EXPECT_EQ(Fmt("%.3s", unterminated), "abc");
  EXPECT_EQ(Fmt("%s:0x%x %s", "addr", 0xbeefu, "end"), "addr:0xbeef end");
}

TEST(GenFormat, NullFormatIsTheNullText) {
  char buf[16];
  EXPECT_EQ(VsnprintfEx(buf, sizeof buf, nullptr, nullptr), 6);
  EXPECT_STREQ(buf, "(null)");
}

TEST(GenFormat, CallbackGetsSignedBytesInOrder) {
  std::vector<int> seen;
  // A lambda without captures converts to a plain function pointer, so the vector has to travel
  // through the user argument.
  auto putc_int = [](int ch, void *user) { static_cast<std::vector<int> *>(user)->push_back(ch); };
  int n = Cb(&seen, putc_int, "A\xe9\x80");
  EXPECT_EQ(n, 3);
  // Bytes above 127 arrive negative: 0xe9 is 233 - 256 = -23. A callback that indexes a table with
  // them must convert first.
  EXPECT_EQ(seen, (std::vector<int>{'A', -23, -128}));
}

TEST(GenFormat, CursorAdvancesOverEveryArgumentTaken) {
  long long wide = 1;
  // Both stars take an int ahead of the value they apply to. The pointer for %n is null, so
  // reaching 99 also shows that nothing was stored through it.
  EXPECT_EQ(NextAfter("%d %s %*.*d %lld %c %f %Lf %p %n", 1, "x", 3, 2, 4, wide, 'c', 2.5, 1.5L, nullptr,
                      static_cast<int *>(nullptr), 99),
            99);
  EXPECT_EQ(NextAfter("%I32d", 5), 5);  // "%I3" takes no argument
}

TEST(GenFormat, StoresCountForPercentN) {
  int n = -1;
  signed char hh = 0;
  short h = 0;
  long long ll = 0;
  long l = 0;
  EXPECT_EQ(Fmt("ab%ncd", &n), "abcd");
  // The count is the output so far, not the final length.
  EXPECT_EQ(n, 2);
  // %hhn prints nothing, so %hn sees the same count of 300. The first keeps its low eight bits,
  // 300 - 256 = 44.
  EXPECT_EQ(Fmt("%300d%hhn%hn", 1, &hh, &h), std::string(299, ' ') + "1");
  EXPECT_EQ(hh, static_cast<signed char>(300));
  EXPECT_EQ(h, 300);
  EXPECT_EQ(Fmt("abc%llnd%ln", &ll, &l), "abcd");
  EXPECT_EQ(ll, 3);
  EXPECT_EQ(l, 4);
}

TEST(GenFormat, RefusesPercentNAndNullString) {
  std::string out;
  int code = 0;
  // The odd starting value makes a store through the pointer visible.
  int n = -7;
  EXPECT_EQ(FmtRefusing(&out, &code, "ab%ncd", &n), -1);
  EXPECT_EQ(code, GEN_FMT_REFUSED_N);
  EXPECT_EQ(out, "ab");
  EXPECT_EQ(n, -7);  // nothing stored

  // The callback appends, so the string must be emptied before each call that checks it.
  out.clear();
  code = 0;
  EXPECT_EQ(FmtRefusing(&out, &code, "x=%d %s!", 5, static_cast<const char *>(nullptr)), -1);
  EXPECT_EQ(code, GEN_FMT_REFUSED_NULL_STR);
  EXPECT_EQ(out, "x=5 ");

  out.clear();
  code = 0;
  // Without a refusal the result is the character count and the code stays 0.
  EXPECT_EQ(FmtRefusing(&out, &code, "%s-%d", "ok", 3), 4);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "ok-3");
}

TEST(GenFormat, RefusalHandlerDecidesTheResult) {
  char buf[16];
  int n = 0;
  g_refused_code = 0;
  // The handler's -100 - 1 becomes the result, and the buffer is still terminated after the text
  // that preceded the refusal.
  EXPECT_EQ(VsnprintfEx(buf, sizeof buf, RecordRefusal, "ab%ncd", &n), -101);
  EXPECT_EQ(g_refused_code, 1);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(VsnprintfEx(buf, sizeof buf, RecordRefusal, "[%s]", static_cast<const char *>(nullptr)), -102);
  EXPECT_EQ(g_refused_code, 2);
  EXPECT_STREQ(buf, "[");
  // Without a handler the same formats are obeyed.
  EXPECT_EQ(VsnprintfEx(buf, sizeof buf, nullptr, "[%s]", static_cast<const char *>(nullptr)), 8);
  EXPECT_STREQ(buf, "[(null)]");
  g_refused_code = 0;
  EXPECT_EQ(VsnprintfEx(buf, sizeof buf, RecordRefusal, "%d", 12), 2);
  EXPECT_EQ(g_refused_code, 0);
}

TEST(GenFormat, WideCharactersConvertInTheLocale) {
  // The wide text is UTF-16 and its byte form depends on LC_CTYPE. The checks below need UTF-8, so
  // the test stops if the locale cannot be set.
  ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  EXPECT_EQ(Fmt("%ls", u"h\u00e9llo"), "h\xc3\xa9llo");
  EXPECT_EQ(Fmt("%lc%lc", static_cast<int>(u'A'), static_cast<int>(u'\u20ac')), "A\xe2\x82\xac");
  // The precision counts bytes and stops before a character that would pass it.
  EXPECT_EQ(Fmt("[%.2ls]", u"h\u00e9llo"), "[h]");
  // One byte for h and two for the accented letter fill the precision of 3 exactly; with 2 the
  // letter would have been split.
  EXPECT_EQ(Fmt("[%.3ls]", u"h\u00e9llo"), "[h\xc3\xa9]");
  // Widths count bytes too.
  EXPECT_EQ(Fmt("%6ls|%-4lc|", u"\u00e9", static_cast<int>(u'\u00e9')), "    \xc3\xa9|\xc3\xa9  |");
  EXPECT_EQ(Fmt("%ls", u"\U0001F600"), "\xf0\x9f\x98\x80");  // a surrogate pair is one character
  EXPECT_EQ(Fmt("%lls|%ls", u"ab", static_cast<const char16_t *>(nullptr)), "ab|(null)");
  EXPECT_EQ(Fmt("%lc", 0x10041), "A");  // the low 16 bits
  // The category is process-wide, so later tests would otherwise run with UTF-8.
  setlocale(LC_CTYPE, "C");
}

TEST(GenFormat, UnconvertibleWideCharacterEndsTheCall) {
  ASSERT_NE(setlocale(LC_CTYPE, "C"), nullptr);  // no form for U+00E9
  std::string out;
  int code = 0;
  EXPECT_EQ(FmtRefusing(&out, &code, "ab%lsc", u"\u00e9"), -1);
  EXPECT_EQ(code, GEN_FMT_REFUSED_CONVERT);
  EXPECT_EQ(out, "ab");
  out.clear();
  // No code is passed here and the call still fails: a conversion error does not depend on
  // refusals being on.
  EXPECT_EQ(FmtRefusing(&out, nullptr, "ab%lc", static_cast<int>(u'\u00e9')), -1);
  EXPECT_EQ(out, "ab");

  char buf[16];
  memset(buf, 'z', sizeof buf);
  EXPECT_LT(VsnprintfEx(buf, sizeof buf, nullptr, "ab%ls", u"\u00e9"), 0);
  EXPECT_STREQ(buf, "ab");
  g_refused_code = 0;
  // The handler is told of a conversion error as well, with code 3, hence -103.
  EXPECT_EQ(VsnprintfEx(buf, sizeof buf, RecordRefusal, "ab%ls", u"x\u00e9"), -103);
  EXPECT_EQ(g_refused_code, 3);
  // A character past the precision is never converted, so it cannot fail.
  EXPECT_EQ(Fmt("[%.1ls|%.0ls]", u"x\u00e9", u"\u00e9"), "[x|]");

  // In UTF-8 the accented letter has a form, so this failure can come from nothing but the
  // unpaired surrogate.
  ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  EXPECT_EQ(FmtRefusing(&out, nullptr, "%ls", u"\xd800x"), -1);  // a lone surrogate
  setlocale(LC_CTYPE, "C");
}

TEST(GenFormat, BoundedBufferCutsAndReturnsFullLength) {
  char buf[8];
  memset(buf, 'z', sizeof buf);
  // Size 4 leaves room for three characters and the terminator. The result is the full length, so
  // a result of at least the size tells the caller that text was cut.
  EXPECT_EQ(gen_snprintf(buf, 4, "%d", 123456), 6);
  EXPECT_STREQ(buf, "123");
  EXPECT_EQ(buf[4], 'z');

  // Six digits and the terminator fit exactly in 7; one byte less loses the last digit.
  EXPECT_EQ(gen_snprintf(buf, 7, "%d", 123456), 6);
  EXPECT_STREQ(buf, "123456");
  EXPECT_EQ(gen_snprintf(buf, 6, "%d", 123456), 6);
  EXPECT_STREQ(buf, "12345");
  EXPECT_EQ(gen_snprintf(buf, 1, "%d", 123456), 6);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(gen_snprintf(buf, 5, "%8.3f", 3.14159), 8);
  EXPECT_STREQ(buf, "   3");
  EXPECT_EQ(gen_snprintf(buf, 8, "%-6s|%s", "ab", "cdef"), 11);
  EXPECT_STREQ(buf, "ab    |");
  // A null buffer stores nothing whatever its size, and the length is still counted.
  EXPECT_EQ(gen_snprintf(nullptr, 10, "%d", 123456), 6);
}

TEST(GenFormat, SizeZeroStoresNothing) {
  // Size zero has no room even for the terminator, which would land at index -1 if it were written
  // at size - 1.
  char guard[4];
  memset(guard, 'z', sizeof guard);
  // guard[1] is the buffer; guard[0] would be buffer[-1].
  EXPECT_EQ(gen_snprintf(guard + 1, 0, "%d", 123456), 6);
  EXPECT_EQ(VsnprintfEx(guard + 1, 0, RecordRefusal, "%s", "abc"), 3);
  EXPECT_EQ(VsnprintfEx(guard + 1, 0, nullptr, ""), 0);
  EXPECT_EQ(std::string(guard, sizeof guard), "zzzz");
}

TEST(GenFormat, AppendHelpersStopAtTheLimit) {
  char buf[16];
  memset(buf, 'z', sizeof buf);
  int len = 0;
  gen_buf_append(5, buf, &len, "abc");
  // Two of the four characters fit. This helper writes no terminator: the sixth byte keeps its
  // filler.
  gen_buf_append(5, buf, &len, "defg");
  EXPECT_EQ(len, 5);
  EXPECT_EQ(std::string(buf, 6), "abcdez");
  gen_buf_append(5, buf, &len, nullptr);
  EXPECT_EQ(len, 5);

  memset(buf, 'z', sizeof buf);
  len = 0;
  // The result counts this piece alone while len holds the running total. Unlike the plain append,
  // this one terminates the text.
  EXPECT_EQ(AppendF(8, buf, &len, "abc"), 3);
  EXPECT_EQ(AppendF(8, buf, &len, "%d", 42), 2);
  EXPECT_EQ(len, 5);
  EXPECT_STREQ(buf, "abc42");
  // Cut: the length becomes the limit, the text is terminated inside it.
  EXPECT_EQ(AppendF(8, buf, &len, "%d", 123456), 6);
  // Three bytes were left from 5 to 8: two digits and the terminator. The length therefore says 8
  // although the string has 7 characters.
  EXPECT_EQ(len, 8);
  EXPECT_STREQ(buf, "abc4212");
  // Full: nothing stored, the length stays, the count is still returned.
  EXPECT_EQ(AppendF(8, buf, &len, "%s", "xy"), 2);
  EXPECT_EQ(len, 8);
  EXPECT_EQ(buf[8], 'z');
  // A length beyond the limit counts as full. The room left, 8 - 10, is negative and would look
  // huge if taken as an unsigned size.
  len = 10;
  EXPECT_EQ(AppendF(8, buf, &len, "%s", "xy"), 2);
  EXPECT_EQ(len, 10);
  EXPECT_EQ(buf[10], 'z');
}

TEST(GenFormat, StreamCountsWhatItAccepted) {
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(gen_fprintf(f, "%s=%05d%c", "key", 42, '\n'), 10);
  rewind(f);
  char line[32] = {};
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "key=00042\n");
  fclose(f);

  // A stream with room for four characters accepts four.
  char mem[8] = {};
  FILE *small = fmemopen(mem, 4, "w");
  ASSERT_NE(small, nullptr);
  // Without buffering the stream refuses bytes during the call; with it the refusal would come at
  // fclose, too late for the count.
  setvbuf(small, nullptr, _IONBF, 0);
  EXPECT_EQ(gen_fprintf(small, "%s", "abcdefghij"), 4);
  fclose(small);

  testsupport::TempDir dir;
  std::string path = dir.write("ro.txt", "x");
  FILE *ro = fopen(path.c_str(), "r");
  ASSERT_NE(ro, nullptr);
  // A stream that accepts nothing gives 0, whereas a null stream or format gives -1.
  EXPECT_EQ(gen_fprintf(ro, "%d", 12345), 0);
  fclose(ro);

  EXPECT_EQ(gen_fprintf(nullptr, "%d", 1), -1);
  FILE *sink = tmpfile();
  ASSERT_NE(sink, nullptr);
  // The stream is valid, so the -1 comes from the null format, which the buffer functions print as
  // "(null)".
  EXPECT_EQ(VFprintf(sink, nullptr), -1);
  fclose(sink);
}

// Output longer than any internal staging reaches the stream whole and in
// order, directives and literal text alike, and the count is what it took.
TEST(GenFormat, StreamTakesLongOutputWholeAndInOrder) {
  struct Case {
    const char *format;
    std::string arg;
    std::string want;
  };
  const std::string long_text(5000, 'q');
  const Case cases[] = {
      {"%s|", long_text, long_text + "|"},
      {"<%-3000s>", "ab", "<ab" + std::string(2998, ' ') + ">"},
      {"%04000d", "", std::string(3998, '0') + "42"},
      {"plain text without directives\n", "", "plain text without directives\n"},
      {"", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    // Text written through stdio before and after shows that the engine's output keeps its place
    // among the stream's own.
    fputs("pre:", f);
    // A d in the format selects the call that passes 42. The plain text contains one too, but it
    // has no directive, so the extra argument is ignored.
    int n = std::string(c.format).find('d') != std::string::npos ? gen_fprintf(f, c.format, 42)
                                                                  : gen_fprintf(f, c.format, c.arg.c_str());
    fputs(":post", f);
    EXPECT_EQ(n, static_cast<int>(c.want.size()));
    rewind(f);
    std::string got;
    // The character is kept as an int so that EOF differs from every byte value.
    for (int ch; (ch = fgetc(f)) != EOF;) got += static_cast<char>(ch);
    EXPECT_EQ(got, "pre:" + c.want + ":post");
    fclose(f);
  }
}

// A stream that takes only part of a long output counts only that part.
TEST(GenFormat, StreamCountsAcceptedPartOfLongOutput) {
  std::vector<char> mem(1200, 0);
  FILE *small = fmemopen(mem.data(), 1000, "w");
  ASSERT_NE(small, nullptr);
  setvbuf(small, nullptr, _IONBF, 0);
  // The cut falls inside the second string: 700 and 300 of the 1400 characters are accepted.
  EXPECT_EQ(gen_fprintf(small, "%s%s", std::string(700, 'a').c_str(), std::string(700, 'b').c_str()), 1000);
  fclose(small);
}

// The bare %d, %u, %x and %s give the same fields as with explicit flags
// that change nothing, at the extremes of their ranges.
TEST(GenFormat, BareDirectivesAtTheirExtremes) {
  EXPECT_EQ(Fmt("%d|%d|%d|%d", 0, -1, INT_MIN, INT_MAX), "0|-1|-2147483648|2147483647");
  EXPECT_EQ(Fmt("%u|%u|%x|%x", 0u, UINT_MAX, 0u, 0xdeadbeefu), "0|4294967295|0|deadbeef");
  EXPECT_EQ(Fmt("%s|%s|%s", "", "abc", static_cast<const char *>(nullptr)), "|abc|(null)");
  EXPECT_EQ(Fmt("%d%s%x", -7, "-", 255u), "-7-ff");
  std::string out;
  int code = 0;
  // The bare form must refuse a null string just as a directive with flags does.
  EXPECT_EQ(FmtRefusing(&out, &code, "a%sb", static_cast<const char *>(nullptr)), -1);
  EXPECT_EQ(code, GEN_FMT_REFUSED_NULL_STR);
  EXPECT_EQ(out, "a");
}

TEST(GenFormat, HugeFieldsDoNotOverflowTheCount) {
  // Without a callback these fields are counted and not stored, which makes widths of a thousand
  // million practical.
  auto count = [](const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = gen_vformat(nullptr, nullptr, format, &ap, nullptr);
    va_end(ap);
    return n;
  };
  EXPECT_EQ(count("%*d", 1000000000, 1), 1000000000);
  // The sum, 3000000000, exceeds INT_MAX, so the call reports -1 instead of a wrapped count.
  EXPECT_EQ(count("%*d%*d%*d", 1000000000, 1, 1000000000, 1, 1000000000, 1), -1);
  // One digit, the point and the thousand million places make 1000000002.
  EXPECT_EQ(count("%.*f", 1000000000, 1.0), 1000000002);
  EXPECT_GT(count("%99999999999999999999d", 1), 0);
  // INT_MIN has no positive counterpart in an int. The width is expected to stop at INT_MAX,
  // left-justified.
  EXPECT_EQ(count("%*d", INT_MIN, 1), count("%-*d", INT_MAX, 1));
}

TEST(GenFormat, SharedStepsForTheFloatingPointCode) {
  std::string out;
  gen_fmt_spec s;
  memset(&s, 0, sizeof s);
  // Zero is a real precision, so clearing the structure is not enough; the absence of one has its
  // own value.
  s.precision = GEN_FMT_NO_PRECISION;
  s.callback = collect_putc;
  s.user = &out;
  s.conversion = 'd';
  s.width = 6;
  s.zero_pad = '0';
  // The step is given finished text and still puts the zeros after its sign.
  EXPECT_EQ(gen_fmt_emit(&s, "-12"), 6);
  EXPECT_EQ(out, "-00012");
  out.clear();
  gen_fmt_repeat(&s, 3, '*');
  // Zero and negative counts write nothing, so callers may pass a computed width without testing
  // it.
  gen_fmt_repeat(&s, 0, '!');
  gen_fmt_repeat(&s, -2, '!');
  EXPECT_EQ(out, "***");
  out.clear();
  // Missing digits are filled with zeros, and below surplus digits are cut without rounding.
  gen_fmt_digits_out("12", 5, &out, collect_putc);
  EXPECT_EQ(out, "12000");
  out.clear();
  gen_fmt_digits_out("12345", 3, &out, collect_putc);
  EXPECT_EQ(out, "123");
  EXPECT_EQ(gen_fmt_wcs_bytes(u"abc", GEN_FMT_NO_PRECISION), 3);
  EXPECT_EQ(gen_fmt_wcs_bytes(u"abc", 2), 2);
}

TEST(GenFormat, PutWideCharacter) {
  char16_t text[3] = {};
  char16_t *p = gen_put_wchar(text, u'h');
  p = gen_put_wchar(p, u'\u00e9');
  // The result points past the stored character, so calls can be chained; a null position stays
  // null.
  EXPECT_EQ(p, text + 2);
  EXPECT_EQ(text[0], u'h');
  EXPECT_EQ(text[1], u'\u00e9');
  EXPECT_EQ(gen_put_wchar(nullptr, u'x'), nullptr);
}

}  // namespace
