/*
 * Runs the text-to-number parsers against tables of input, base, expected value, end offset and
 * errno. A loop resets errno before a call, then compares the result, the distance the end pointer
 * moved and the errno left behind, so success, clamping and a refused base can be told apart. The
 * 64-bit tables also drive a second entry point for the same rows, while a separate table holds
 * the unsigned long form to 32-bit limits. The remaining tests pin single digits, null text, the
 * narrowing to int and the absolute value.
 */
#include "shared/gen_number.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

// errno is only written on failure; this value stands for "left alone".
constexpr int kUntouched = EDOM;

struct SignedCase {
  const char *text;
  int base;
  int64_t value;
  long end;  // offset of the end pointer from the text
  // kUntouched demands that errno was not written, even where no digit was found; ERANGE goes with
  // a clamped value, EINVAL with a base such as 1, 37 or -1.
  int err;
};

// Rebuilds the expected value for all 256 byte values, so 'f' must give 5 + 10 = 15 and a byte
// that is neither digit nor letter must give -1.
TEST(GenDigitValue, DigitsOfEveryBaseUpToThirtySixInEitherCase) {
  for (int c = 0; c < 256; ++c) {
    int expected = -1;
    if (c >= '0' && c <= '9') expected = c - '0';
    if (c >= 'a' && c <= 'z') expected = c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') expected = c - 'A' + 10;
    EXPECT_EQ(gen_digit_value(c), expected) << c;
  }
  EXPECT_EQ(gen_digit_value('z'), 35);
  EXPECT_EQ(gen_digit_value('Z'), 35);
  // A negative argument lies outside the loop's range and must also read as no digit.
  EXPECT_EQ(gen_digit_value(-1), -1);
}

// In "  -0x1F" the blanks, sign and prefix are passed over, 1 * 16 + 15 gives 31, and the end
// offset is 7. A prefix with no digit after it converts nothing and puts the end back at the
// start, not after the 0. On overflow the value is clamped but the remaining digits are still
// consumed.
TEST(GenParseInt64, Table) {
  const SignedCase cases[] = {
      {"  -0x1F", 0, -31, 7, kUntouched},
      {"0x", 0, 0, 0, kUntouched},
      {"0x", 16, 0, 0, kUntouched},
      {" +0xg", 16, 0, 0, kUntouched},
      {"012", 0, 10, 3, kUntouched},
      {"08", 0, 0, 1, kUntouched},
      {"0X1f", 16, 31, 4, kUntouched},
      {"1f", 16, 31, 2, kUntouched},
      {"0x10", 10, 0, 1, kUntouched},
      {"\b\t\n\v\f\r 42x", 10, 42, 9, kUntouched},
      {"\b-7", 0, -7, 3, kUntouched},
      {"+17 ", 10, 17, 3, kUntouched},
      {"-", 10, 0, 0, kUntouched},
      {"  +", 0, 0, 0, kUntouched},
      {"", 10, 0, 0, kUntouched},
      {"Zz", 36, 35 * 36 + 35, 2, kUntouched},
      {"1012", 2, 5, 3, kUntouched},
      {"-0", 10, 0, 2, kUntouched},
      {"9223372036854775807", 10, INT64_MAX, 19, kUntouched},
      {"9223372036854775808", 10, INT64_MAX, 19, ERANGE},
      {"-9223372036854775808", 10, INT64_MIN, 20, kUntouched},
      {"-9223372036854775809", 10, INT64_MIN, 20, ERANGE},
      {"18446744073709551616", 10, INT64_MAX, 20, ERANGE},
      {"99999999999999999999999z", 0, INT64_MAX, 23, ERANGE},
      {"7fffffffffffffff", 16, INT64_MAX, 16, kUntouched},
      {"ffffffffffffffff", 16, INT64_MAX, 16, ERANGE},
      {"-8000000000000000", 16, INT64_MIN, 17, kUntouched},
      {"-8000000000000001", 16, INT64_MIN, 17, ERANGE},
      {"1", 1, 0, 0, EINVAL},
      {" 1", 37, 0, 0, EINVAL},
      {"1", -1, 0, 0, EINVAL},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.text << "' base " << c.base);
    // Must be repeated for each row: a successful parse leaves errno alone, so an ERANGE from the
    // row before would otherwise still be there.
    errno = kUntouched;
    char *end = nullptr;
    EXPECT_EQ(gen_parse_int64(c.text, &end, c.base), c.value);
    EXPECT_EQ(end - c.text, c.end);
    EXPECT_EQ(errno, c.err);
    // Placed after the errno check because this second call may set errno itself.
    EXPECT_EQ(gen_strtoll(c.text, nullptr, c.base), c.value);  // no end pointer asked for
  }
}

struct UnsignedCase {
  const char *text;
  int base;
  // Wide enough for both tables; the 32-bit test stores its smaller limits here too.
  uint64_t value;
  long end;
  int err;
};

// A minus sign negates modulo 2^64, so "-1" gives UINT64_MAX without an error and
// "-18446744073709551615" gives 1. Once the magnitude itself reaches 2^64 the result is the
// clamped maximum, not its negation.
TEST(GenParseUint64, Table) {
  const UnsignedCase cases[] = {
      {"18446744073709551615", 10, UINT64_MAX, 20, kUntouched},
      {"18446744073709551616", 10, UINT64_MAX, 20, ERANGE},
      {"184467440737095516150", 0, UINT64_MAX, 21, ERANGE},
      {"-1", 10, UINT64_MAX, 2, kUntouched},
      {"-18446744073709551615", 10, 1, 21, kUntouched},
      {"-18446744073709551616", 10, UINT64_MAX, 21, ERANGE},
      {"ffffffffffffffff", 16, UINT64_MAX, 16, kUntouched},
      {"0x10000000000000000", 0, UINT64_MAX, 19, ERANGE},
      {"1777777777777777777777", 8, UINT64_MAX, 22, kUntouched},
      {"2000000000000000000000", 8, UINT64_MAX, 22, ERANGE},
      {"3w5e11264sgsf", 36, UINT64_MAX, 13, kUntouched},  // 2^64 - 1 in base 36
      {"3w5e11264sgsg", 36, UINT64_MAX, 13, ERANGE},
      {"\b7", 0, 7, 2, kUntouched},
      {" 0x", 0, 0, 0, kUntouched},
      {"0", 0, 0, 1, kUntouched},
      {"42", 1, 0, 0, EINVAL},
      {"42", 37, 0, 0, EINVAL},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.text << "' base " << c.base);
    errno = kUntouched;
    char *end = nullptr;
    EXPECT_EQ(gen_parse_uint64(c.text, &end, c.base), c.value);
    EXPECT_EQ(end - c.text, c.end);
    EXPECT_EQ(errno, c.err);
    // Clears an ERANGE or EINVAL left by gen_parse_uint64, so the last check proves that
    // gen_strtoull reports the error on its own.
    errno = kUntouched;
    EXPECT_EQ(gen_strtoull(c.text, &end, c.base), c.value);
    EXPECT_EQ(errno, c.err);
  }
}

// Negation wraps at 2^32 here: "-4294967295" gives 1. A magnitude above 32 bits clamps instead, so
// "-18446744073709551615" yields the maximum with ERANGE where the 64-bit parser yields 1.
TEST(GenStrtoul, KeepsThirtyTwoBitLimits) {
  const UnsignedCase cases[] = {
      {"4294967295", 10, 4294967295u, 10, kUntouched},
      {"4294967296", 10, 4294967295u, 10, ERANGE},
      {"18446744073709551616", 10, 4294967295u, 20, ERANGE},
      {"-1", 10, 4294967295u, 2, kUntouched},
      {"-4294967295", 10, 1, 11, kUntouched},
      {"-4294967296", 10, 4294967295u, 11, ERANGE},
      {"-18446744073709551615", 10, 4294967295u, 21, ERANGE},
      {"0xffffffff", 16, 4294967295u, 10, kUntouched},
      {"0x100000000", 0, 4294967295u, 11, ERANGE},
      {"  12abc", 10, 12, 4, kUntouched},
      {"017", 0, 15, 3, kUntouched},
      {"abc", 10, 0, 0, kUntouched},
      {"1", 1, 0, 0, EINVAL},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.text << "' base " << c.base);
    errno = kUntouched;
    char *end = nullptr;
    EXPECT_EQ(gen_strtoul(c.text, &end, c.base), c.value);
    EXPECT_EQ(end - c.text, c.end);
    EXPECT_EQ(errno, c.err);
  }
}

TEST(GenStrtoul, NullTextGivesZeroAndNullEnd) {
  char dummy = 0;
  // Starts at a non-null address, so the later null check passes only if the call really wrote the
  // end pointer.
  char *end = &dummy;
  EXPECT_EQ(gen_strtoul(nullptr, &end, 10), 0u);
  EXPECT_EQ(end, nullptr);
  end = &dummy;
  EXPECT_EQ(gen_strtoul_int(nullptr, &end, 0), 0);
  EXPECT_EQ(end, nullptr);
  EXPECT_EQ(gen_strtoul(nullptr, nullptr, 10), 0u);
}

// The unsigned result is reread as a 32-bit int: 4294967295 becomes -1 and 2147483648 becomes
// INT32_MIN.
TEST(GenStrtoulInt, ValuesAboveIntMaxComeBackNegative) {
  EXPECT_EQ(gen_strtoul_int("4294967295", nullptr, 10), -1);
  EXPECT_EQ(gen_strtoul_int("2147483648", nullptr, 10), INT32_MIN);
  EXPECT_EQ(gen_strtoul_int("2147483647", nullptr, 10), INT32_MAX);
  EXPECT_EQ(gen_strtoul_int("0x1F", nullptr, 0), 31);
}

// Unlike gen_strtoul, these two end the process on null text. EXPECT_EXIT runs the call in a child
// process and matches its stderr against a regular expression, hence the escaped parentheses.
TEST(GenStrtollDeathTest, NullTextIsFatal) {
  EXPECT_EXIT(gen_strtoll(nullptr, nullptr, 10), testing::ExitedWithCode(1), "gen_strtoll\\(\\): str is NULL");
  EXPECT_EXIT(gen_strtoull(nullptr, nullptr, 10), testing::ExitedWithCode(1), "gen_strtoull\\(\\): str is NULL");
}

TEST(GenLlabs, MostNegativeValueStays) {
  EXPECT_EQ(gen_llabs(-5), 5);
  EXPECT_EQ(gen_llabs(5), 5);
  EXPECT_EQ(gen_llabs(0), 0);
  EXPECT_EQ(gen_llabs(INT64_MIN + 1), INT64_MAX);
  // The magnitude 2^63 does not fit in int64_t, so the input comes back unchanged and still
  // negative; callers cannot assume a result of zero or more.
  EXPECT_EQ(gen_llabs(INT64_MIN), INT64_MIN);
}

}  // namespace
