// Response files: expansion of "@@" arguments, the removal marker, and
// writing a long vector to an exclusively created file.
#include "shared/gen_atat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs_temp.h"
#include "platform/path.h"
#include "platform/process.h"
#include "shared/gen_temp.h"
#include "shared/indgen.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using ::testing::ExitedWithCode;
using testsupport::TempDir;

namespace {

// The temporary-directory hook is a plain function pointer and cannot capture the fixture, so its
// directory is kept here. test_tmpdir hands out a pointer into this string, which holds until the
// string is next assigned.
std::string g_hook_dir;
const char *test_tmpdir(const char *) { return g_hook_dir.c_str(); }

// Gives each test its own directory and a fixed process id, so that the names of response files
// can be predicted. 4660 is 4 * 1024 + 17 * 32 + 20, or 4hk in base 32, the part that the tests
// expect in qz_00004hk1.tmp.
class GenAtatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests expect the first name they ask for to end in hk1, so the name generator has to
    // start afresh whatever ran before.
    gen_temp_internal::reset();
    g_hook_dir = dir_.path();
    gen_tmpdir_hook = test_tmpdir;
    plat_process_table()->getpid = [] { return int32_t{4660}; };
  }
  void TearDown() override {
    // The hook and the platform tables are shared by the whole process; a replacement left in
    // place would reach the tests that follow.
    gen_tmpdir_hook = gen_gettmpdir;
    plat_process_reset();
    plat_fs_temp_reset();
    plat_path_reset();
  }

  // Expands args; the strings stay alive in storage_.
  std::vector<std::string> expand(std::vector<std::string> args, int *count_out = nullptr) {
    // The strings must be in their final place before their addresses are taken: copying the
    // vector later would leave ptrs_ pointing at the old ones.
    storage_ = args;
    ptrs_.clear();
    for (std::string &s : storage_) ptrs_.push_back(s.data());
    // The closing null is part of the vector but not of the count, which is passed as
    // storage_.size().
    ptrs_.push_back(nullptr);
    int count = -1;
    char **v = gen_expand_atat(ptrs_.data(), static_cast<int>(storage_.size()), &count);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(v[i]);
    EXPECT_EQ(v[count], nullptr);
    if (count_out) *count_out = count;
    // The caller owns a new vector and the strings inserted into it.
    if (v != ptrs_.data()) {
      // A new vector mixes two kinds of pointer: arguments passed through still point into
      // storage_, while lines read from a file were allocated by the library. Freeing the first
      // kind would corrupt the heap.
      for (int i = 0; i < count; ++i)
        if (!ours(v[i])) gen_free(v[i]);
      gen_free(v);
    }
    return out;
  }

  // Compares addresses and not text, because a line from a file may well read the same as one of
  // the caller's arguments.
  bool ours(const char *p) const {
    for (const std::string &s : storage_)
      if (p == s.data()) return true;
    return false;
  }

  TempDir dir_;
  std::vector<std::string> storage_;
  std::vector<char *> ptrs_;
};

// The marker is taken out of the result, so two of the three lines count: prog, -o, out.bin and x
// make 4.
TEST_F(GenAtatTest, MarkedFileIsExpandedAndRemoved) {
  std::string file = dir_.write("args", "-remove_atatfile\n-o\nout.bin\n");
  int count = 0;
  EXPECT_EQ(expand({"prog", "@@" + file, "x"}, &count), (std::vector<std::string>{"prog", "-o", "out.bin", "x"}));
  EXPECT_EQ(count, 4);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(GenAtatTest, UnmarkedFileStays) {
  std::string file = dir_.write("args", "-o\nout.bin\n");
  EXPECT_EQ(expand({"prog", "@@" + file, "x"}), (std::vector<std::string>{"prog", "-o", "out.bin", "x"}));
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(GenAtatTest, OnlyAFirstLineMarksTheFile) {
  // The marker on a later line is no argument, but the file is not ours to
  // delete; neither is a marker among the caller's own arguments.
  std::string file = dir_.write("args", "-o\n-remove_atatfile\nout.bin\n");
  EXPECT_EQ(expand({"prog", "-remove_atatfile", "@@" + file}),
            (std::vector<std::string>{"prog", "-remove_atatfile", "-o", "out.bin"}));
  EXPECT_TRUE(fs::exists(file));
  // A blank line yields no argument but still counts as the first line, so the marker after it
  // comes too late to have the file deleted.
  std::string blank_first = dir_.write("args2", "\n-remove_atatfile\na\n");
  EXPECT_EQ(expand({"prog", "@@" + blank_first}), (std::vector<std::string>{"prog", "a"}));
  EXPECT_TRUE(fs::exists(blank_first));
}

// Lines may end in CR LF, a lone CR, or the end of the file. Leading blanks are dropped, even
// before the marker, but trailing ones are kept: a tab, "out bin " and CR give "out bin ".
TEST_F(GenAtatTest, LinesOfEveryEnding) {
  std::string file = dir_.write("args", "  -remove_atatfile\r\n  -o\r\n\r\n\tout bin \rlast");
  EXPECT_EQ(expand({"prog", "@@" + file}), (std::vector<std::string>{"prog", "-o", "out bin ", "last"}));
  EXPECT_FALSE(fs::exists(file));
}

// An argument whose file cannot be read stays as it was, with its "@@", and the arguments after it
// keep their places.
TEST_F(GenAtatTest, UnreadableFileLeavesTheArgument) {
  std::string missing = "@@" + dir_.file("missing");
  EXPECT_EQ(expand({"prog", missing, "y"}), (std::vector<std::string>{"prog", missing, "y"}));
  // The program name is never expanded.
  std::string file = dir_.write("args", "a\n");
  EXPECT_EQ(expand({"@@" + file, "b"}), (std::vector<std::string>{"@@" + file, "b"}));
}

// An "@@" line found inside a file is passed on as text, and a file of blank lines adds nothing.
// The first file gives 2 arguments and the second 2, which with prog, mid and z make 7.
TEST_F(GenAtatTest, SeveralFilesAndNoSecondExpansion) {
  std::string inner = dir_.write("inner", "never\n");
  std::string first = dir_.write("first", "a\n@@" + inner + "\n");
  std::string empty = dir_.write("empty", "\n\n");
  std::string second = dir_.write("second", "b\nc\n");
  int count = 0;
  EXPECT_EQ(expand({"prog", "@@" + first, "@@" + empty, "mid", "@@" + second, "z"}, &count),
            (std::vector<std::string>{"prog", "a", "@@" + inner, "mid", "b", "c", "z"}));
  EXPECT_EQ(count, 7);
}

// With nothing to expand the caller gets its own pointer back. expand() relies on this to tell
// whether there is a new vector to free.
TEST_F(GenAtatTest, NothingToExpandGivesTheSameVector) {
  std::vector<std::string> args = {"prog", "a", "@b"};
  std::vector<char *> ptrs;
  for (std::string &s : args) ptrs.push_back(s.data());
  ptrs.push_back(nullptr);
  int count = 0;
  EXPECT_EQ(gen_expand_atat(ptrs.data(), 3, &count), ptrs.data());
  EXPECT_EQ(count, 3);
}

// On return the index stands at the last inserted argument: 1 + 2 - 1 = 2 for two lines, and 1 + 0
// - 1 = 0 for an empty file. A loop that then adds one goes on at the first argument not yet
// looked at.
TEST_F(GenAtatTest, ExpandOneFileReportsPositions) {
  std::string file = dir_.write("args", "p\nq\n");
  std::string at = "@@" + file;
  char *vector[] = {const_cast<char *>("prog"), at.data(), const_cast<char *>("z"), nullptr};
  int index = 1, count = 3;
  char **out = gen_expand_atat_file(file.c_str(), vector, &index, &count);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(index, 2);
  EXPECT_STREQ(out[1], "p");
  EXPECT_STREQ(out[2], "q");
  EXPECT_STREQ(out[3], "z");
  EXPECT_EQ(out[4], nullptr);
  // Just p and q were allocated for this vector; prog and z are still the caller's pointers.
  gen_free(out[1]);
  gen_free(out[2]);
  gen_free(out);
  std::string empty = dir_.write("empty", "");
  index = 1;
  count = 3;
  char **none = gen_expand_atat_file(empty.c_str(), vector, &index, &count);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(index, 0);
  EXPECT_STREQ(none[1], "z");
  gen_free(none);
  // The call before left count at 2, so position 5 lies outside the vector and is refused.
  index = 5;
  EXPECT_EQ(gen_expand_atat_file(file.c_str(), vector, &index, &count), nullptr);
  index = 1;
  EXPECT_EQ(gen_expand_atat_file(dir_.file("missing").c_str(), vector, &index, &count), nullptr);
  EXPECT_EQ(index, 1);
}

// The limit itself as return value means that the vector was kept and no file was made.
TEST_F(GenAtatTest, ShortVectorIsLeftAlone) {
  char *vector[] = {const_cast<char *>("-o"), const_cast<char *>("out.bin"), nullptr};
  // 3 + 8 bytes are below the limit.
  EXPECT_EQ(gen_make_response_file(vector, 12), 12);
  EXPECT_STREQ(vector[0], "-o");
  EXPECT_STREQ(vector[1], "out.bin");
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(GenAtatTest, LongVectorGoesToAMarkedFileAndComesBack) {
  std::vector<std::string> args = {"-o", "out.bin", "a b  c", "\"quoted\"", "@@not-a-file"};
  std::vector<char *> vector;
  for (std::string &s : args) vector.push_back(s.data());
  vector.push_back(nullptr);
  // The arguments take 3 + 8 + 7 + 9 + 13 = 40 bytes with their terminators, well over the limit
  // of 11.
  intptr_t r = gen_make_response_file(vector.data(), 11);
  // On success the result is the address of the new "@@" string, which replaces the first element
  // and is followed by a null.
  ASSERT_EQ(r, reinterpret_cast<intptr_t>(vector[0]));
  EXPECT_EQ(vector[1], nullptr);
  std::string at = vector[0];
  std::string name = dir_.path() + "/qz_00004hk1.tmp";
  EXPECT_EQ(at, "@@" + name);
  // Arguments are written as they are, one to a line. Quotes and inner blanks need no escape,
  // since the reader splits at line ends alone.
  EXPECT_EQ(testsupport::readFile(name), "-remove_atatfile\n-o\nout.bin\na b  c\n\"quoted\"\n@@not-a-file\n");
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<std::string> want = {"prog"};
  // args still holds the original strings, because the call replaced pointers in the vector and
  // not the text behind them.
  want.insert(want.end(), args.begin(), args.end());
  EXPECT_EQ(expand({"prog", at}), want);
  EXPECT_FALSE(fs::exists(name));
  gen_free(vector[0]);
}

// Reading back would change each of these: an empty line is skipped, a leading blank is cut, LF
// and CR split the argument in two, and the marker is swallowed. The vector is therefore kept
// although it is over the limit.
TEST_F(GenAtatTest, ArgumentsTheFormatCannotCarryKeepTheVector) {
  const char *bad[] = {"", " lead", "two\nlines", "cr\rx", "-remove_atatfile"};
  for (const char *b : bad) {
    char *vector[] = {const_cast<char *>("prog"), const_cast<char *>(b), nullptr};
    EXPECT_EQ(gen_make_response_file(vector, 1), 1) << b;
    EXPECT_STREQ(vector[1], b);
  }
  char *empty[] = {nullptr};
  EXPECT_EQ(gen_make_response_file(empty, 0), 0);
  EXPECT_EQ(gen_make_response_file(nullptr, 0), 0);
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(GenAtatTest, ResponseFileIsCreatedExclusively) {
  // The name test misses a file planted meanwhile: the planted file is left
  // as it was and the next name is used.
  std::string planted = dir_.write("qz_00004hk1.tmp", "theirs");
  // Static, because a lambda stored in the table as a function pointer cannot capture a local.
  static std::string hidden;
  hidden = planted;
  plat_fs_temp_table()->lstat_type = [](const char *path, int *type) {
    // symlink_status does not follow links, so a dangling link would still be reported as an
    // existing name.
    if (hidden == path || !fs::exists(fs::symlink_status(path))) {
      errno = ENOENT;
      return -1;
    }
    *type = PLAT_FTYPE_FILE;
    return 0;
  };
  char *vector[] = {const_cast<char *>("arg"), nullptr};
  ASSERT_NE(gen_make_response_file(vector, 1), 1);
  EXPECT_EQ(std::string(vector[0]), "@@" + dir_.path() + "/qz_00004hk2.tmp");
  EXPECT_EQ(testsupport::readFile(planted), "theirs");
  gen_free(vector[0]);
}

// Writes a one-argument vector to a response file.
void make_one() {
  // "arg" needs 4 bytes with its terminator, so a limit of 1 forces the response file.
  char *vector[] = {const_cast<char *>("arg"), nullptr};
  gen_make_response_file(vector, 1);
}

// EXPECT_EXIT runs its statement in a child process, so the changed directory and table entry do
// not reach the parent or the second case. A directory name of GEN_TMPNAME_MAX characters leaves
// no room for a file name.
TEST_F(GenAtatTest, NoNameOrNoFileEndsTheProcess) {
  EXPECT_EXIT(
      {
        g_hook_dir = std::string(GEN_TMPNAME_MAX, 'd');
        make_one();
      },
      ExitedWithCode(1), "Can't even make a name for @@file");
  EXPECT_EXIT(
      {
        plat_path_table()->open = [](const char *, int, int) {
          errno = EACCES;
          return -1;
        };
        make_one();
      },
      ExitedWithCode(1), "Can't open .*qz_00004hk1.tmp for writing");
}

TEST_F(GenAtatTest, FailedWriteEndsTheProcessAndLeavesNoFile) {
  EXPECT_EXIT(
      {
        // The file is made, but its stream takes no data.
        plat_fs_temp_table()->fdopen = [](int fd, const char *) {
          ::close(fd);
          // /dev/full can be opened, but writes to it fail with ENOSPC. The descriptor of the real
          // file is closed first, since this stream takes its place.
          return ::fopen("/dev/full", "w");
        };
        make_one();
      },
      ExitedWithCode(1), "Can't write .*qz_00004hk1.tmp");
  // The child shares the file system with the parent, so the parent can see that the file made
  // before the failure was removed.
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

}  // namespace
