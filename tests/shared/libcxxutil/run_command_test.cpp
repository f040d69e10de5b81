// Running a command line to completion: the collected texts, their lengths
// and the exit status, and the combined capture.
#include "shared/libcxxutil/ut_run_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process_helper_child.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/rcstring.h"
#include "support/stderr_capture.h"
#include "support/test_support.h"

namespace {

// A command line for the words, each in single quotes.
std::string lineOf(const std::vector<std::string> &words) {
  std::string line;
  // Nothing inside a word is escaped, so a word must hold no single quote of its own. The
  // separating space is left out before the first word only.
  for (const std::string &w : words) line += (line.empty() ? "'" : " '") + w + "'";
  return line;
}

std::string outErr(const std::string &out, const std::string &err, int code = 0) {
  return lineOf(helperchild::args("outerr", {out, err, std::to_string(code)}));
}

std::string taken(char *s, int n) {
  // Copies by count, so NUL bytes inside the text survive. The buffer is freed here, so a pointer
  // can be passed in only once; for a null one the result is "(null)" and n is not looked at.
  std::string r = s ? std::string(s, static_cast<size_t>(n)) : "(null)";
  gen_free(s);
  return r;
}

TEST(UtRunCommand, CollectsBothStreamsAndTheExitStatus) {
  char *out = nullptr;
  char *err = nullptr;
  // None of the expected results is -1, so a result the call leaves unwritten shows up.
  int out_n = -1, err_n = -1, code = -1;
  ASSERT_TRUE(ut_run_command(outErr("to out", "to err", 5).c_str(), &out, &err, &out_n, &err_n, &code));
  EXPECT_EQ(out_n, 6);
  EXPECT_EQ(err_n, 6);
  EXPECT_EQ(taken(out, out_n), "to out");
  EXPECT_EQ(taken(err, err_n), "to err");
  EXPECT_EQ(code, 5);
}

TEST(UtRunCommand, TextsKeepTheirNulBytesAndLengthsAreOptional) {
  char *out = nullptr;
  int out_n = -1;
  const std::string line = lineOf(testsupport::childArgs("args", {"a", "bc"}));
  ASSERT_TRUE(ut_run_command(line.c_str(), &out, nullptr, &out_n, nullptr, nullptr));
  // The child ends each argument with a NUL: 1 + 1 + 2 + 1 = 5 bytes. The explicit 5 is needed, as
  // a string built from the bare literal would stop at the first NUL.
  EXPECT_EQ(taken(out, out_n), std::string("a\0bc\0", 5));
  ASSERT_TRUE(ut_run_command(line.c_str(), &out, nullptr, nullptr, nullptr, nullptr));
  // With no length returned, the comparison can only reach the first NUL.
  EXPECT_STREQ(out, "a");
  gen_free(out);
}

TEST(UtRunCommand, ExitStatusAlone) {
  int code = -1;
  ASSERT_TRUE(ut_run_command(lineOf(testsupport::childArgs("exit", {"7"})).c_str(), nullptr, nullptr, nullptr, nullptr,
                             &code));
  EXPECT_EQ(code, 7);
}

TEST(UtRunCommand, AFailedStartWritesNothing) {
  testsupport::TempDir tmp;
  char sentinel[] = "untouched";
  // Compared by address below: a failed start must leave the caller's pointers as they were. They
  // point at a local array, so they must not go to gen_free.
  char *out = sentinel;
  char *err = sentinel;
  int out_n = -7, err_n = -7, code = -7;
  for (const std::string &line : {lineOf({tmp.file("no such program")}), std::string(""), std::string("   ")}) {
    EXPECT_FALSE(ut_run_command(line.c_str(), &out, &err, &out_n, &err_n, &code)) << line;
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(err, sentinel);
    EXPECT_EQ(out_n, -7);
    EXPECT_EQ(err_n, -7);
    EXPECT_EQ(code, -7);
  }
  // Kept out of the loop because a std::string cannot be built from a null pointer.
  EXPECT_FALSE(ut_run_command(nullptr, &out, &err, &out_n, &err_n, &code));
}

TEST(UtRunAndCapture, StandardErrorComesBeforeStandardOutput) {
  struct Case {
    const char *out, *err;
    bool want_out, want_err;
    const char *expected;  // nullptr: the null string
    bool seen;
  } cases[] = {
      {"y", "x", true, true, "xy", true},
      {"y", "", true, true, "y", false},
      {"", "x", true, true, "x", true},
      {"y", "x", true, false, "y", false},
      {"y", "x", false, true, "x", true},
      {"", "", true, true, nullptr, false},
      {"y", "x", false, false, nullptr, false},
  };
  for (const Case &c : cases) {
    // Streams not collected go to the test's own: kept out of its output.
    testsupport::FdCapture quiet_out(1), quiet_err(2);
    RcString text("stale");
    // Begins as the opposite of the expected answer, so the call has to write it in every row.
    bool seen = !c.seen;
    int code = -1;
    EXPECT_TRUE(ut_run_and_capture(&text, outErr(c.out, c.err, 3).c_str(), c.want_out, c.want_err, &seen, &code));
    if (c.expected)
      EXPECT_STREQ(text.c_str(), c.expected) << c.out << "/" << c.err;
    else
      EXPECT_TRUE(text.isNull()) << c.out << "/" << c.err;
    EXPECT_EQ(seen, c.seen) << c.out << "/" << c.err;
    // A nonzero status does not count as a failed run: the call returned true and hands over the
    // 3.
    EXPECT_EQ(code, 3);
  }
}

TEST(UtRunAndCapture, AFailedRunLeavesNoText) {
  testsupport::TempDir tmp;
  RcString text("stale");
  // Begins true, so the false checked below must come from the failed call.
  bool seen = true;
  EXPECT_FALSE(ut_run_and_capture(&text, lineOf({tmp.file("none")}).c_str(), true, true, &seen, nullptr));
  EXPECT_TRUE(text.isNull());
  EXPECT_FALSE(seen);
}

}  // namespace
