// Running a shell-style line into a stream or a file: the working
// directory, which streams go where, buffering, the liveness pipe and the
// failures that leave nothing open.
#include "shared/libcxxutil/ut_shell_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "process_helper_child.h"
#include "shared/libcxxutil/ut_handle.h"
#include "shared/libcxxutil/ut_spawn.h"
#include "support/stderr_capture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// A shell-style line for the words, each in single quotes.
std::string lineOf(const std::vector<std::string> &words) {
  std::string line;
  // No escaping is done, so a word must not contain a single quote. The awkward directory names
  // below are passed as the working directory argument instead of through here.
  for (const std::string &w : words) line += (line.empty() ? "'" : " '") + w + "'";
  return line;
}

std::string outErr(const std::string &out, const std::string &err) {
  return lineOf(helperchild::args("outerr", {out, err}));
}

// Waits for the child to end; its exit code, or -1000 when it did not end.
int waitChild(int32_t child) {
  int code = -1;
  // Any return other than this child's id becomes -1000, which lies outside the 0 to 255 of a
  // normal exit status, so a wait that failed cannot pass for an exit code.
  return ut_wait_any(&code, 0, 10000, &child, 1) == child ? code : -1000;
}

size_t openDescriptors() {
  size_t n = 0;
  // The iterator's own descriptor on the directory is counted too. It adds the same one to each
  // call, so two counts can be compared, but a single count is one too high.
  for (const auto &entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

class UtRunShellToStream : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = tmp_.file("out");
    stream_ = fopen(path_.c_str(), "w+");
    // A fatal failure here skips the test body but not TearDown, which is why TearDown checks for
    // null before closing.
    ASSERT_NE(stream_, nullptr);
  }
  void TearDown() override {
    if (stream_) fclose(stream_);
  }
  // Reads by path and not through stream_, so text still waiting in the stream's buffer does not
  // appear. Several tests depend on that difference.
  std::string written() const { return testsupport::readFile(path_).value_or("(none)"); }
  // Empties the file and puts the stream (and the offset a child shares)
  // back at its start.
  void empty() {
    // The flush goes first, or buffered text would land in the file after it was cut to nothing.
    // The seek is needed because resizing does not move the offset: a child would write at the old
    // position and leave a gap of zero bytes before its text.
    fflush(stream_);
    fs::resize_file(path_, 0);
    fseek(stream_, 0, SEEK_SET);
  }

  testsupport::TempDir tmp_;
  std::string path_;
  FILE *stream_ = nullptr;
};

TEST_F(UtRunShellToStream, TheWorkingDirectoryReachesTheChildAsItStands) {
  // Names that a line would read as more command or as quoting.
  for (const char *name : {"a;b", "it's; x", "x y", "$(touch pwned)", "q\"uote"}) {
    const std::string dir = tmp_.mkdirs(name);
    // The stream is shared by all the names, so the previous directory's path has to go before the
    // next child writes.
    empty();
    int32_t child = 0;
    ASSERT_TRUE(ut_run_shell_to_stream(lineOf(testsupport::childArgs("cwd")).c_str(), &child, nullptr, true, false,
                                       stream_, nullptr, false, dir.c_str()))
        << name;
    EXPECT_EQ(waitChild(child), 0) << name;
    // The expected path is made canonical because the system reports a working directory with
    // symbolic links resolved.
    EXPECT_EQ(written(), fs::canonical(dir).string()) << name;
  }
  // A command substitution that did run would leave its file in the directory it ran in, so both
  // the temporary directory and the test's own are checked.
  EXPECT_FALSE(fs::exists(tmp_.file("pwned")));
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(UtRunShellToStream, TheLinesOwnDirectoryIsTakenFromTheWorkingDirectory) {
  const std::string dir = tmp_.mkdirs("base;dir/sub");
  int32_t child = 0;
  // The command after the "cd" is taken as written: its program goes in
  // double quotes.
  const std::vector<std::string> words = testsupport::childArgs("cwd");
  // Gives cd sub ; "program" mode. With "base;dir" as the working directory, the relative "sub"
  // must lead to "base;dir/sub"; taken from the test's own directory it would not be found.
  const std::string line = "cd sub ; \"" + words[0] + "\" " + words[1];
  ASSERT_TRUE(ut_run_shell_to_stream(line.c_str(), &child, nullptr, true, false, stream_, nullptr, false,
                                     tmp_.file("base;dir").c_str()));
  EXPECT_EQ(waitChild(child), 0);
  EXPECT_EQ(written(), fs::canonical(dir).string());
}

TEST_F(UtRunShellToStream, WithoutWorkingDirectoryTheChildStartsHere) {
  // The cast gives both list elements one type; a bare nullptr beside a string literal would not
  // let the list's type be deduced.
  for (const char *none : {static_cast<const char *>(nullptr), ""}) {
    empty();
    int32_t child = 0;
    ASSERT_TRUE(ut_run_shell_to_stream(lineOf(testsupport::childArgs("cwd")).c_str(), &child, nullptr, true, false,
                                       stream_, nullptr, false, none));
    EXPECT_EQ(waitChild(child), 0);
    EXPECT_EQ(written(), fs::current_path().string());
  }
}

TEST_F(UtRunShellToStream, EachStreamGoesWhereItIsSent) {
  // "ERROUT" follows from the helper writing standard error first. Both streams share one file
  // offset, so the second text lands after the first and does not overwrite it.
  struct Case {
    bool out, err;
    const char *in_stream;
    const char *on_stdout;
    const char *on_stderr;
  } cases[] = {
      {true, true, "ERROUT", "", ""},
      {true, false, "OUT", "", "ERR"},
      {false, true, "ERR", "OUT", ""},
      {false, false, "", "OUT", "ERR"},
  };
  for (const Case &c : cases) {
    empty();
    int32_t child = 0;
    // Set up before the start, since the child inherits descriptors 1 and 2 as they are at that
    // moment; a stream not sent to the file ends up there.
    testsupport::FdCapture own_out(1), own_err(2);
    ASSERT_TRUE(ut_run_shell_to_stream(outErr("OUT", "ERR").c_str(), &child, nullptr, c.out, c.err, stream_, nullptr,
                                       false, nullptr));
    EXPECT_EQ(waitChild(child), 0);
    EXPECT_EQ(written(), c.in_stream) << c.out << c.err;
    EXPECT_EQ(own_out.text(), c.on_stdout) << c.out << c.err;
    EXPECT_EQ(own_err.text(), c.on_stderr) << c.out << c.err;
  }
}

TEST_F(UtRunShellToStream, WhatTheStreamHeldComesFirst) {
  // This text is still in the stream's buffer when the call is made. It has to be flushed before
  // the child writes, or "OUT" would land at offset 0 and "head:" would be absent from the file.
  fputs("head:", stream_);
  int32_t child = 0;
  ASSERT_TRUE(
      ut_run_shell_to_stream(outErr("OUT", "").c_str(), &child, nullptr, true, false, stream_, nullptr, false, nullptr));
  EXPECT_EQ(waitChild(child), 0);
  EXPECT_EQ(written(), "head:OUT");
}

TEST_F(UtRunShellToStream, UnbufferedSwitchesTheStreamsBufferingOff) {
  // False has to come first: nothing in the loop turns buffering back on once a call has switched
  // it off.
  for (bool unbuffered : {false, true}) {
    empty();
    int32_t child = 0;
    ASSERT_TRUE(ut_run_shell_to_stream(outErr("OUT", "").c_str(), &child, nullptr, true, false, stream_, nullptr,
                                       unbuffered, nullptr));
    EXPECT_EQ(waitChild(child), 0);
    // The child moved the shared offset without the stream knowing, so the stream is repositioned
    // before it writes. With buffering on, "+tail" then stays in memory and the file still reads
    // "OUT"; with it off, the text is in the file at once.
    fseek(stream_, 0, SEEK_END);
    fputs("+tail", stream_);
    EXPECT_EQ(written(), unbuffered ? "OUT+tail" : "OUT") << unbuffered;
    fflush(stream_);
  }
}

TEST_F(UtRunShellToStream, TheLivenessPipeCarriesWhatTheChildWritesAndBreaksAtItsEnd) {
  int32_t child = 0;
  UTHandle *live = nullptr;
  // Both output flags are false, so neither stream is sent to stream_ and the text read below can
  // only have come through the pipe.
  ASSERT_TRUE(ut_run_shell_to_stream(lineOf(helperchild::args("tostdin", {"alive", "100"})).c_str(), &child, &live,
                                     false, false, stream_, nullptr, false, nullptr));
  ASSERT_NE(live, nullptr);
  char buffer[64];
  int n = 0;
  ASSERT_TRUE(live->read(&n, buffer, sizeof buffer));
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "alive");
  EXPECT_EQ(waitChild(child), 0);
  // True here means the pipe is broken, not that data waits; the failing read that follows tells
  // the two apart.
  EXPECT_TRUE(live->hasInputOrBroken());
  EXPECT_FALSE(live->read(&n, buffer, sizeof buffer)) << "the end of the stream";
  // The handle belongs to the caller, who has to delete it.
  delete live;
}

TEST_F(UtRunShellToStream, TheLivenessPipeStaysQuietWhileTheChildRuns) {
  int32_t child = 0;
  UTHandle *live = nullptr;
  ASSERT_TRUE(ut_run_shell_to_stream(lineOf(testsupport::childArgs("sleep", {"300"})).c_str(), &child, &live, false,
                                     false, stream_, nullptr, false, nullptr));
  ASSERT_NE(live, nullptr);
  // Must be asked while the child still sleeps. After its end the pipe breaks and the answer turns
  // true, which also needs this process to hold no copy of the writing end.
  EXPECT_FALSE(live->hasInputOrBroken());
  EXPECT_EQ(waitChild(child), 0);
  EXPECT_TRUE(live->hasInputOrBroken());
  delete live;
}

TEST_F(UtRunShellToStream, FailuresLeaveNothingOpen) {
  const std::string good = outErr("OUT", "");
  const std::string missing = lineOf({tmp_.file("no such program")});
  struct Case {
    const char *line;
    FILE *stream;
  } cases[] = {
      {good.c_str(), nullptr}, {nullptr, stream_}, {"", stream_}, {missing.c_str(), stream_}, {"cd x", stream_},
  };
  // Counted after SetUp, so the fixture's own stream is in both counts and only descriptors left
  // behind by the failed calls can make them differ.
  const size_t before = openDescriptors();
  for (const Case &c : cases) {
    int32_t child = 99;
    // A non-null junk value, never dereferenced: the null checked below proves that a failed call
    // resets the handle, as the 99 does for the child.
    UTHandle *live = reinterpret_cast<UTHandle *>(1);
    EXPECT_FALSE(ut_run_shell_to_stream(c.line, &child, &live, true, true, c.stream, nullptr, false, nullptr))
        << (c.line ? c.line : "(null)");
    EXPECT_EQ(live, nullptr);
    EXPECT_EQ(child, 0);
  }
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_EQ(written(), "");
}

TEST(UtRunShellToFile, AppendsToTheFile) {
  testsupport::TempDir tmp;
  const std::string file = tmp.write("log", "old\n");
  int32_t child = 0;
  ASSERT_TRUE(ut_run_shell_to_file(outErr("OUT", "ERR").c_str(), &child, nullptr, true, true, file.c_str(), nullptr,
                                   false, nullptr));
  EXPECT_EQ(waitChild(child), 0);
  // The old line stays in front, so the file is opened for appending and not cut short.
  EXPECT_EQ(testsupport::readFile(file), "old\nERROUT");
  // A missing file is made.
  const std::string fresh = tmp.file("fresh");
  // Standard error is not collected in the next run and would otherwise show in the test's output.
  testsupport::FdCapture quiet(2);
  ASSERT_TRUE(ut_run_shell_to_file(outErr("OUT", "ERR").c_str(), &child, nullptr, true, false, fresh.c_str(), nullptr,
                                   false, nullptr));
  EXPECT_EQ(waitChild(child), 0);
  EXPECT_EQ(testsupport::readFile(fresh), "OUT");
}

TEST(UtRunShellToFile, WithoutANameTheOutputIsTheProcesss) {
  testsupport::FdCapture own(1);
  int32_t child = 0;
  ASSERT_TRUE(
      ut_run_shell_to_file(outErr("OUT", "").c_str(), &child, nullptr, true, false, nullptr, nullptr, false, nullptr));
  EXPECT_EQ(waitChild(child), 0);
  EXPECT_EQ(own.text(), "OUT");
}

TEST(UtRunShellToFile, AFileThatCannotBeOpenedIsFalse) {
  testsupport::TempDir tmp;
  int32_t child = 99;
  UTHandle *live = reinterpret_cast<UTHandle *>(1);
  // The name given is an existing directory, which cannot be opened for writing, so the call fails
  // although the command itself is good. Both results are still reset from their junk values.
  EXPECT_FALSE(ut_run_shell_to_file(outErr("OUT", "").c_str(), &child, &live, true, false,
                                    tmp.mkdirs("a directory").c_str(), nullptr, false, nullptr));
  EXPECT_EQ(child, 0);
  EXPECT_EQ(live, nullptr);
}

}  // namespace
