// Floating-point conversions of the formatting engine: f, e, g and a forms,
// half-up rounding on the generated digits, the 17-digit limit, infinities and
// NaNs, negative zero, and the locale's decimal point.
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "shared/gen_format.h"
#include "support/test_support.h"
#include "format_check.h"

namespace {

using formatcheck::collect_putc;
using formatcheck::Fmt;

// Both constants are also used negated: the minus of an infinity is printed, the sign of a NaN is
// dropped.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// An exact tie goes away from zero, so 2.5 gives 3 where rounding half to even would give 2. The
// tie is judged on the digits of the stored value, not on the literal in the source.
TEST(GenFormatFloat, FixedFormRoundsHalfUpOnTheDigits) {
  EXPECT_EQ(Fmt("%.0f", 0.5), "1");
  EXPECT_EQ(Fmt("%.0f", 2.5), "3");
  EXPECT_EQ(Fmt("%.0f|%.0f|%.0f", 1.5, 0.4, 9.5), "2|0|10");
  EXPECT_EQ(Fmt("%.2f", 1.005), "1.00");  // 1.005 is stored as 1.00499999...
  EXPECT_EQ(Fmt("%+.1f", 2.25), "+2.3");
  // No digit of 0.05 lies at or before the rounding place, so the carry alone makes the 1. In 9.96
  // the carry crosses the point and adds an integer digit.
  EXPECT_EQ(Fmt("%.1f|%.1f|%.1f", 0.05, 0.04, 9.96), "0.1|0.0|10.0");
  EXPECT_EQ(Fmt("%.2f|%.2f|%.3f", 0.001, 0.005, 0.0005), "0.00|0.01|0.001");
  EXPECT_EQ(Fmt("%.3f", 0.00123), "0.001");
  EXPECT_EQ(Fmt("%.0f", 12345678.9), "12345679");
  EXPECT_EQ(Fmt("%f|%f", 3.14159265, -2.0), "3.141593|-2.000000");
  EXPECT_EQ(Fmt("%.3f", 999.9996), "1000.000");
}

TEST(GenFormatFloat, FixedFormFlagsAndWidth) {
  // Zero padding goes between the sign and the digits: one sign, four zeros and the five
  // characters of 1.500 fill the ten columns.
  EXPECT_EQ(Fmt("%010.3f", -1.5), "-00001.500");
  EXPECT_EQ(Fmt("%10.2f|%-10.2f|", 3.14159, 3.14159), "      3.14|3.14      |");
  EXPECT_EQ(Fmt("% f|%+f", 1.0, 1.0), " 1.000000|+1.000000");
  EXPECT_EQ(Fmt("%#.0f|%.0f", 3.0, 3.0), "3.|3");
  EXPECT_EQ(Fmt("%-08.1f|", 2.5), "2.5     |");
  EXPECT_EQ(Fmt("%+08.2f", 2.5), "+0002.50");
  EXPECT_EQ(Fmt("%F", 1.5), "1.500000");
}

TEST(GenFormatFloat, DigitsPastTheSeventeenthAreZeros) {
  EXPECT_EQ(Fmt("%f", 1e20), "100000000000000000000.000000");
  // 2^70 = 1180591620717411303424: 17 significant digits, zeros to the point.
  std::string s = Fmt("%.5f", std::ldexp(1.0, 70));
  ASSERT_EQ(s.size(), 22u + 1 + 5) << s;
  // Indexes 15 and 16, the last two generated digits, are left unchecked. From index 17 the
  // 22-digit integer part has 22 - 17 = 5 zeros before the point.
  EXPECT_EQ(s.substr(0, 15), "118059162071741") << s;
  EXPECT_EQ(s.substr(17), "00000.00000") << s;
  // 1/3 has more digits than the limit: the fraction ends in zeros.
  std::string third = Fmt("%.25f", 1.0 / 3.0);
  ASSERT_EQ(third.size(), 27u);
  // After the leading "0." the 17 generated digits fill indexes 2 to 18, so zeros start at 19 and
  // 27 - 19 = 8 of them follow.
  EXPECT_EQ(third.substr(0, 17), "0.333333333333333");
  EXPECT_EQ(third.substr(19), "00000000");
  std::string max = Fmt("%f", DBL_MAX);
  EXPECT_EQ(max.size(), 309u + 7);
  EXPECT_EQ(max.substr(0, 15), "179769313486231");
  // 309 integer digits less the 17 generated ones leave 292 zeros.
  EXPECT_EQ(max.substr(17), std::string(292, '0') + ".000000");
}

TEST(GenFormatFloat, ExponentForm) {
  EXPECT_EQ(Fmt("%e", 12345.678), "1.234568e+04");
  EXPECT_EQ(Fmt("%E", 1e-123), "1.000000E-123");
  EXPECT_EQ(Fmt("%e", 0.0), "0.000000e+00");
  EXPECT_EQ(Fmt("%.0e|%#.0e", 3.0, 3.0), "3e+00|3.e+00");
  EXPECT_EQ(Fmt("%-10.1e|", 12.0), "1.2e+01   |");
  // 9.96 rounds to 10 at two digits, so the mantissa returns to 1.0 and the exponent rises by one.
  // 9.995 is stored slightly below that value and stays at 9.99.
  EXPECT_EQ(Fmt("%.1e|%.2e", 9.96, 9.995), "1.0e+01|9.99e+00");
  EXPECT_EQ(Fmt("%e|%e", 1e308, -1.5e-5), "1.000000e+308|-1.500000e-05");
  EXPECT_EQ(Fmt("%e", DBL_MAX), "1.797693e+308");
  EXPECT_EQ(Fmt("%.3e", 4.9406564584124654e-324), "4.941e-324");
  EXPECT_EQ(Fmt("%012.2e|%+e", 1234.0, 1.0), "00001.23e+03|+1.000000e+00");
}

TEST(GenFormatFloat, GeneralForm) {
  // The exponent form takes over when the decimal exponent is below -4 or reaches the precision,
  // six by default: 0.0001 and 100000 stay fixed, 0.00001 and 1000000 do not.
  EXPECT_EQ(Fmt("%g", 0.0001), "0.0001");
  EXPECT_EQ(Fmt("%g", 0.00001), "1e-05");
  EXPECT_EQ(Fmt("%g", 100000.0), "100000");
  EXPECT_EQ(Fmt("%g", 1000000.0), "1e+06");
  EXPECT_EQ(Fmt("%#g", 0.0), "0.00000");
  EXPECT_EQ(Fmt("%g|%g", 0.0, -0.0), "0|-0");
  EXPECT_EQ(Fmt("%g", 123456789.0), "1.23457e+08");
  EXPECT_EQ(Fmt("%g", 1e100), "1e+100");
  EXPECT_EQ(Fmt("%g|%g|%g", 0.5, 100.0, 123456.0), "0.5|100|123456");
  EXPECT_EQ(Fmt("%.3g|%.0g|%.10g", 1234.5, 0.5, 1.0 / 3.0), "1.23e+03|0.5|0.3333333333");
  EXPECT_EQ(Fmt("%#g|%#.3g", 1.0, 2.5), "1.00000|2.50");
  EXPECT_EQ(Fmt("%G|%G", 1e-10, 2.5e20), "1E-10|2.5E+20");
  // The form is chosen from the rounded value: 999999.5 becomes 1000000 at six digits, so its
  // exponent counts as 6 and not 5.
  EXPECT_EQ(Fmt("%g|%g", 999999.5, 0.00099999999), "1e+06|0.001");
  EXPECT_EQ(Fmt("%8g|%-8g|%08g", 1.5, 1.5, -1.5), "     1.5|1.5     |-00001.5");
  EXPECT_EQ(Fmt("%.20g", 0.5), "0.5");
}

TEST(GenFormatFloat, HexadecimalForm) {
  EXPECT_EQ(Fmt("%a", 1.0), "0x1p+0");
  EXPECT_EQ(Fmt("%.3a", 1.0), "0x1.000p+0");
  EXPECT_EQ(Fmt("%A", -2.5), "-0X1.4P+1");
  EXPECT_EQ(Fmt("%a", 0.0), "0x0p+0");
  EXPECT_EQ(Fmt("%a|%a", -0.0, 0.5), "-0x0p+0|0x1p-1");
  EXPECT_EQ(Fmt("%a", 0.1), "0x1.999999999999ap-4");
  EXPECT_EQ(Fmt("%.1a", 0.1), "0x1.ap-4");
  // 1.5 is 0x1.8, a tie that goes up. The leading digit may become 2; the result is not rescaled
  // to 0x1p+1.
  EXPECT_EQ(Fmt("%.0a|%.0a", 1.5, 1.25), "0x2p+0|0x1p+0");
  EXPECT_EQ(Fmt("%.12a", std::nextafter(2.0, 0.0)), "0x2.000000000000p+0");
  EXPECT_EQ(Fmt("%.5a", 1.0 + std::ldexp(1.0, -21)), "0x1.00001p+0");  // half up in the low word
  // A subnormal keeps a leading 0 and the exponent -1022 instead of being normalized.
  EXPECT_EQ(Fmt("%a", 4.9406564584124654e-324), "0x0.0000000000001p-1022");
  EXPECT_EQ(Fmt("%a", DBL_MAX), "0x1.fffffffffffffp+1023");
  EXPECT_EQ(Fmt("%#a|%#.0a", 1.0, 1.0), "0x1.p+0|0x1.p+0");
  EXPECT_EQ(Fmt("%.15a", 1.0), "0x1.000000000000000p+0");
  EXPECT_EQ(Fmt("%012a|%-10a|%+a", 1.0, 1.0, 1.0), "0x0000001p+0|0x1p+0    |+0x1p+0");
  EXPECT_EQ(Fmt("%12.15A", -1.0), "-0X1.000000000000000P+0");
}

TEST(GenFormatFloat, InfinityAndNaN) {
  EXPECT_EQ(Fmt("%f", kInf), "inf");
  EXPECT_EQ(Fmt("%+F", kNaN), "+NAN");
  // The '0' flag pads an infinity with blanks, since zeros before "inf" would not read as a
  // number.
  EXPECT_EQ(Fmt("%08f", kInf), "     inf");
  EXPECT_EQ(Fmt("%e|%E|%g|%G|%a|%A", -kInf, kInf, kInf, -kInf, kInf, kInf), "-inf|INF|inf|-INF|inf|INF");
  EXPECT_EQ(Fmt("%f|%+f|% f", -kNaN, -kNaN, kNaN), "nan|+nan| nan");
  EXPECT_EQ(Fmt("%-6f|%#.3f|% e", kInf, kInf, kInf), "inf   |inf| inf");
  EXPECT_EQ(Fmt("%+08.2f", -kInf), "    -inf");
}

TEST(GenFormatFloat, NegativeZero) {
  EXPECT_EQ(Fmt("%f", -0.0), "-0.000000");
  EXPECT_EQ(Fmt("%.0f|%e", -0.0, -0.0), "-0|-0.000000e+00");
  // The sign comes from the argument, not from the rounded digits, so it survives rounding to
  // zero.
  EXPECT_EQ(Fmt("%.1f", -0.04), "-0.0");
}

TEST(GenFormatFloat, LongDoubleFormatsAtDoublePrecision) {
  EXPECT_EQ(Fmt("%Lf|%.3Le|%Lg|%La", 1.5L, 12345.0L, 0.25L, 1.0L), "1.500000|1.235e+04|0.25|0x1p+0");
  // The 7 shows that the argument list still stands at the right place after a long double.
  EXPECT_EQ(Fmt("%Lf|%d", static_cast<long double>(kInf), 7), "inf|7");
}

TEST(GenFormatFloat, DigitGeneration) {
  char buf[32];
  // With 0 as fourth argument the count means significant digits, with 1 it means places after the
  // point. The result is the position of the point relative to the digits: "123" with 4 stands for
  // 1230. The sign is not stored.
  EXPECT_EQ(gen_dtoa_digits(buf, 1234.5, 3, 0, 0), 4);
  EXPECT_STREQ(buf, "123");
  EXPECT_EQ(gen_dtoa_digits(buf, -1234.5, 5, 0, 0), 4);
  EXPECT_STREQ(buf, "12345");
  EXPECT_EQ(gen_dtoa_digits(buf, 0.5, 0, 1, 0), 1);
  EXPECT_STREQ(buf, "1");
  EXPECT_EQ(gen_dtoa_digits(buf, 99.96, 1, 1, 0), 3);
  EXPECT_STREQ(buf, "1000");
  EXPECT_EQ(gen_dtoa_digits(buf, 0.0, 3, 0, 0), 0);
  EXPECT_STREQ(buf, "000");
  // No digit survives, yet the position is still reported: 0.001 is 0.1 times ten to the -2.
  EXPECT_EQ(gen_dtoa_digits(buf, 0.001, 0, 1, 0), -2);
  EXPECT_STREQ(buf, "");
  // Forty digits would not fit in buf; the limit of 17 keeps the text inside it.
  EXPECT_EQ(gen_dtoa_digits(buf, 1e300, 40, 0, 0), 301);
  EXPECT_EQ(strlen(buf), 17u);
  EXPECT_EQ(gen_dtoa_digits(buf, 4.9406564584124654e-324, 3, 0, 0), -323);
  EXPECT_STREQ(buf, "494");

  gen_fmt_spec s;
  memset(&s, 0, sizeof s);
  s.conversion = 'f';
  s.sign = '+';
  // A finite value returns 0 and leaves just the sign text in the buffer, empty when there is no
  // sign to show.
  EXPECT_EQ(gen_fmt_nan_inf(buf, &s, 1.0), 0);
  EXPECT_EQ(buf[0], '+');
  EXPECT_EQ(gen_fmt_nan_inf(buf, &s, -1.0), 0);
  EXPECT_EQ(buf[0], '-');
  EXPECT_EQ(gen_fmt_nan_inf(buf, &s, -kInf), 1);
  EXPECT_STREQ(buf, "-inf");
  s.sign = 0;
  EXPECT_EQ(gen_fmt_nan_inf(buf, &s, 2.0), 0);
  EXPECT_EQ(buf[0], 0);
}

TEST(GenFormatFloat, HugePrecisionsStayInRange) {
  std::string s = Fmt("%.300f", 1.0);
  EXPECT_EQ(s, "1." + std::string(300, '0'));
  EXPECT_EQ(Fmt("%.200e", 1.0), "1." + std::string(200, '0') + "e+00");
  EXPECT_EQ(Fmt("%.200g", 0.25), "0.25");
}

// Builds a locale whose decimal point is the two-byte U+066B and switches the
// numeric category to it; false when the machine cannot build locales.
bool UseTwoBytePointLocale(const testsupport::TempDir &dir) {
  std::string src = dir.write("point.src",
                              "comment_char %\nescape_char /\nLC_CTYPE\ncopy \"POSIX\"\nEND LC_CTYPE\n"
                              "LC_NUMERIC\ndecimal_point \"<U066B>\"\nthousands_sep \"\"\ngrouping -1\n"
                              "END LC_NUMERIC\n");
  // The exit status is not examined: -1 means that no child could be started, and setlocale
  // decides whether a usable locale came out.
  std::string cmd = "localedef -c -i '" + src + "' -f UTF-8 '" + dir.path() + "/xx_XX.UTF-8' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) == -1) return false;
  return setlocale(LC_NUMERIC, "xx_XX.UTF-8") != nullptr;
}

TEST(GenFormatFloat, DecimalPointComesFromTheLocale) {
  testsupport::TempDir dir;
  // LOCPATH has to be set before setlocale runs, because that is where the C library looks for the
  // new locale.
  testsupport::ScopedEnv locpath("LOCPATH", dir.path());
  if (!UseTwoBytePointLocale(dir)) GTEST_SKIP() << "localedef or the UTF-8 charmap is not available";
  ASSERT_STREQ(localeconv()->decimal_point, "\xd9\xab");
  // The literal is split because a hexadecimal escape would otherwise swallow the digits 50.
  EXPECT_EQ(Fmt("%.2f", 1.5), "1\xd9\xab" "50");
  EXPECT_EQ(Fmt("%8.1f|", 1.5), "    1\xd9\xab" "5|");  // the point's two bytes count
  EXPECT_EQ(Fmt("%.1e|%#.0f|%.0f", 12.0, 2.0, 2.0), "1\xd9\xab" "2e+01|2\xd9\xab|2");
  EXPECT_EQ(Fmt("%g", 0.25), "0\xd9\xab" "25");
  EXPECT_EQ(Fmt("%a|%#a", 1.5, 1.0), "0x1\xd9\xab" "8p+0|0x1\xd9\xabp+0");
  // The locale belongs to the whole process, so it is put back for later tests. The last check
  // shows that the point follows the change.
  setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(Fmt("%.2f", 1.5), "1.50");
}

}  // namespace
