// Reporting stream I/O: the messages of failed reads, writes and closes, the
// exits of failed seeks and opens, and truncation.
#include "shared/gen_safe_io.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "shared/gen_vpath.h"
#include "shared/indgen.h"
#include "support/stderr_capture.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// GoogleTest builds a new fixture object for each test, so dir_ is not shared between them and the
// tests can reuse the name f for their files.
class GenSafeIoTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
};

TEST_F(GenSafeIoTest, ReadReportsEndOfFile) {
  std::string path = dir_.write("f", "abcd");
  FILE *f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buf[8] = {};
  {
    testsupport::FdCapture err;
    // The result counts items, not bytes: two items of two bytes give 2. They use up the four
    // bytes of the file, which is what makes the reads in the loop below hit the end.
    EXPECT_EQ(gen_safe_fread("f", buf, 2, 2, f), 2);
    EXPECT_EQ(err.text(), "");
  }
  EXPECT_EQ(std::string(buf, 4), "abcd");
  // With a name the message quotes it; with a null name it falls back to the plain word file.
  struct Case {
    const char *name, *message;
  } cases[] = {{"input.bin", "Error reading from 'input.bin'"}, {nullptr, "Error reading from file"}};
  for (const Case &c : cases) {
    testsupport::FdCapture err;
    // The stream already stands at its end, so the four items asked for come back as 0. The
    // capture is made anew for each case, so the text found belongs to this call.
    EXPECT_EQ(gen_safe_fread(c.name, buf, 1, 4, f), 0);
    EXPECT_THAT(err.text(), HasSubstr(c.message));
  }
  fclose(f);
}

TEST_F(GenSafeIoTest, ReadRefusesNullBufferAndBadCounts) {
  std::string path = dir_.write("f", "abcd");
  FILE *f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  {
    testsupport::FdCapture err;
    // A null buffer gives -1, which sets it apart from the refusals below, where the result is 0
    // as it is for a read that found nothing.
    EXPECT_EQ(gen_safe_fread("f", nullptr, 1, 1, f), -1);
    EXPECT_THAT(err.text(), HasSubstr("error: internal: null buffer passed to gen_safe_fread"));
  }
  char buf[4];
  {
    testsupport::FdCapture err;
    // A negative size, a negative count and a null stream are refused before the stream is
    // touched; the fgetc after this block relies on the position still being 0.
    EXPECT_EQ(gen_safe_fread("f", buf, -1, 1, f), 0);
    EXPECT_EQ(gen_safe_fread("f", buf, 1, -4, f), 0);
    EXPECT_EQ(gen_safe_fread("f", buf, 1, 1, nullptr), 0);
    EXPECT_THAT(err.text(), HasSubstr("Error reading from 'f'"));
  }
  // Nothing was read by the refused calls.
  EXPECT_EQ(fgetc(f), 'a');
  fclose(f);
}

// The calls share one stream and use up its ten bytes in order: four into an allocated block, six
// into the caller's array, and then none are left for the third read.
TEST_F(GenSafeIoTest, ReadAllocatesWhenNoBufferIsGiven) {
  std::string path = dir_.write("f", "0123456789");
  FILE *f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char *got = static_cast<char *>(gen_safe_fread_alloc("f", f, nullptr, 4));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(got, 4), "0123");
  // The block belongs to the caller and goes back through gen_free.
  gen_free(got);
  // Seven bytes for a read of six: the zero from the initializer stays in mine[6] and ends the
  // string for EXPECT_STREQ.
  char mine[7] = {};
  EXPECT_EQ(gen_safe_fread_alloc("f", f, mine, 6), mine);
  EXPECT_STREQ(mine, "456789");
  {
    testsupport::FdCapture err;
    // At the end of the file the new block is still returned, so a non-null pointer does not prove
    // that data was read, and the caller has to free it in this case too.
    char *more = static_cast<char *>(gen_safe_fread_alloc("f", f, nullptr, 4));
    EXPECT_NE(more, nullptr);
    gen_free(more);
    EXPECT_THAT(err.text(), HasSubstr("Error reading from 'f'"));
  }
  EXPECT_EQ(gen_safe_fread_alloc("f", f, nullptr, 0), nullptr);
  EXPECT_EQ(gen_safe_fread_alloc("f", f, nullptr, -5), nullptr);
  fclose(f);
}

TEST_F(GenSafeIoTest, WriteReportsShortWrites) {
  std::string path = dir_.write("f", "");
  // Writing to a stream opened for reading fails at once, which gives a short write without
  // needing a full disk.
  FILE *ro = fopen(path.c_str(), "rb");
  ASSERT_NE(ro, nullptr);
  {
    testsupport::FdCapture err;
    EXPECT_EQ(gen_safe_fwrite("out.txt", "abc", 1, 3, ro), 0);
    EXPECT_EQ(gen_safe_fwrite(nullptr, "abc", 1, 3, ro), 0);
    std::string text = err.text();
    EXPECT_THAT(text, HasSubstr("Error writing to 'out.txt'"));
    EXPECT_THAT(text, HasSubstr("Error writing to file"));
  }
  fclose(ro);
  FILE *wr = fopen(path.c_str(), "wb");
  {
    testsupport::FdCapture err;
    EXPECT_EQ(gen_safe_fwrite("f", "abc", 1, 3, wr), 3);
    // Zero items asked for and zero written is not a short write, so no message appears although
    // the result is 0.
    EXPECT_EQ(gen_safe_fwrite("f", "abc", 1, 0, wr), 0);
    EXPECT_EQ(err.text(), "");
  }
  // The stream has to be closed before the file is read back, since stdio may hold the three bytes
  // in its buffer until then.
  fclose(wr);
  EXPECT_EQ(testsupport::readFile(path), "abc");
}

TEST_F(GenSafeIoTest, CloseNamesWhatItCloses) {
  // With both texts the description comes first and the name follows in quotes; one alone stands
  // bare. With neither, the word file fills the gap, hence the doubled "file file" in the last
  // case.
  struct Case {
    const char *name, *description, *message;
  } cases[] = {{"x.log", "log file", "Attempt to close NULL file log file 'x.log'"},
               {"x.log", nullptr, "Attempt to close NULL file x.log"},
               {nullptr, "log file", "Attempt to close NULL file log file"},
               {nullptr, nullptr, "Attempt to close NULL file file"}};
  for (const Case &c : cases) {
    testsupport::FdCapture err;
    EXPECT_EQ(gen_safe_fclose(c.name, c.description, nullptr), -1);
    EXPECT_THAT(err.text(), HasSubstr(c.message));
  }
  // The call under test closes this stream, so no fclose follows; a second close of the same
  // stream would be undefined behaviour.
  FILE *f = fopen(dir_.write("f", "").c_str(), "rb");
  testsupport::FdCapture err;
  EXPECT_EQ(gen_safe_fclose("f", nullptr, f), 0);
  EXPECT_EQ(err.text(), "");
}

// Each digit in the file equals its own offset, so the character read names the position reached:
// 3 from the start gives '3', and 2 back from the end of ten bytes gives offset 8.
TEST_F(GenSafeIoTest, SeekSucceedsQuietly) {
  FILE *f = fopen(dir_.write("f", "0123456789").c_str(), "rb");
  EXPECT_EQ(gen_safe_fseek("f", f, 3, SEEK_SET), 0);
  EXPECT_EQ(fgetc(f), '3');
  EXPECT_EQ(gen_safe_fseek64("f", f, -2, SEEK_END), 0);
  EXPECT_EQ(fgetc(f), '8');
  fclose(f);
}

TEST_F(GenSafeIoTest, FailedSeekEndsTheProcess) {
  std::string path = dir_.write("f", "0123");
  // EXPECT_EXIT runs the block in a child process and matches the pattern against its stderr, so
  // neither the exit nor the open stream reaches the test itself.
  EXPECT_EXIT(
      {
        FILE *f = fopen(path.c_str(), "rb");
        gen_safe_fseek("data.bin", f, -5, SEEK_SET);
      },
      ExitedWithCode(1), "seek failed to -5 in 'data.bin'");
  EXPECT_EXIT(
      {
        FILE *f = fopen(path.c_str(), "rb");
        gen_safe_fseek(nullptr, f, -5, SEEK_SET);
      },
      ExitedWithCode(1), "seek failed to -5 in file");
  // The 64-bit variant prints the target in hexadecimal, so -5 shows as its two's complement,
  // while gen_safe_fseek prints it as a signed decimal.
  EXPECT_EXIT(
      {
        FILE *f = fopen(path.c_str(), "rb");
        gen_safe_fseek64("data.bin", f, -5, SEEK_SET);
      },
      ExitedWithCode(1), "seek failed to 0xfffffffffffffffb in 'data.bin'");
  EXPECT_EXIT(gen_safe_fseek64(nullptr, nullptr, 16, SEEK_SET), ExitedWithCode(1), "seek failed to 0x10 in file");
}

TEST_F(GenSafeIoTest, OpenOrExitOpens) {
  std::string path = dir_.write("f", "hello");
  FILE *in = gen_fopen_or_exit(path.c_str(), "input", "rt");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(fgetc(in), 'h');
  fclose(in);
  FILE *app = gen_fopen_or_exit(path.c_str(), nullptr, "a");
  ASSERT_NE(app, nullptr);
  // In append mode the position is already 5, the length of "hello", before anything is written.
  EXPECT_EQ(ftell(app), 5);
  fputs("!", app);
  fclose(app);
  EXPECT_EQ(testsupport::readFile(path), "hello!");
}

TEST_F(GenSafeIoTest, OpenOrExitFindsAFileThroughTheViewPath) {
  std::string work = dir_.mkdirs("work"), base = dir_.mkdirs("base");
  dir_.mkdirs("work/src");
  dir_.write("base/src/only.txt", "from base");
  // The working directory is work/src, which has no only.txt. The view path lists work and then
  // base, so the same relative place under base, base/src/only.txt, is the one that has to be
  // found.
  testsupport::ScopedCwd in_src(work + "/src");
  ASSERT_TRUE(in_src.entered());
  testsupport::ScopedEnv nvpath("NVPATH", work + ";" + base);
  testsupport::ScopedViewPath viewpath(2);
  // Checked first because gen_fopen_or_exit ends the whole test program when it finds no file.
  ASSERT_EQ(gen_viewpath_active(), 1);
  FILE *f = gen_fopen_or_exit("only.txt", "input", "r");
  ASSERT_NE(f, nullptr);
  char buf[16] = {};
  EXPECT_NE(fgets(buf, sizeof buf, f), nullptr);
  EXPECT_STREQ(buf, "from base");
  fclose(f);
}

TEST_F(GenSafeIoTest, OpenOrExitEndsTheProcessOnFailure) {
  std::string sub = dir_.mkdirs("sub");
  std::string missing = dir_.file("missing/x");
  // A directory cannot be opened for writing whatever the user's rights, so this failure does not
  // depend on who runs the test.
  EXPECT_EXIT(gen_fopen_or_exit(sub.c_str(), "log", "w"), ExitedWithCode(1),
              "Unable to open log '" + sub + "' for output: Is a directory");
  EXPECT_EXIT(gen_fopen_or_exit(missing.c_str(), nullptr, "rb"), ExitedWithCode(1),
              "Unable to open " + missing + " for input: No such file or directory");
  // Mode a+ can read as well, but the message still counts it as output.
  EXPECT_EXIT(gen_fopen_or_exit(missing.c_str(), "map", "a+"), ExitedWithCode(1),
              "Unable to open map '" + missing + "' for output");
}

TEST_F(GenSafeIoTest, TruncateCutsAndExtends) {
  std::string path = dir_.write("f", "0123456789");
  EXPECT_EQ(gen_truncate(path.c_str(), 4), 0);
  EXPECT_EQ(testsupport::readFile(path), "0123");
  EXPECT_EQ(gen_truncate(path.c_str(), 6), 0);
  // The length is given because the two bytes added by the extension are zeros; without it the
  // string would end after "0123".
  EXPECT_EQ(testsupport::readFile(path), std::string("0123\0\0", 6));
  EXPECT_EQ(gen_truncate(path.c_str(), -1), -1);
  EXPECT_EQ(gen_truncate(dir_.file("missing").c_str(), 0), -1);
  // The failed call must not create the file as a side effect.
  EXPECT_FALSE(fs::exists(dir_.file("missing")));
  EXPECT_EQ(gen_ftruncate(-1, 0), -1);
}

}  // namespace
