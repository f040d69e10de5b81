// Line and file readers: line ends and buffer growth, trimmed and comment
// lines, words, whole lines, the archive and ELF probes, line counts, whole
// files and marker-file lines, word splitting, appending and copying, and
// reading through the view path.
#include "shared/gen_readers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/io.h"
#include "shared/gen_vpath.h"
#include "shared/indgen.h"
#include "support/c_strings.h"
#include "support/message_capture.h"
#include "support/test_support.h"

namespace {

using testsupport::MessageCapture;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::take;

// The severity passed to texts() to pick out the damaged archive message.
constexpr int kError = 3;

// A stream reading text from a file of its own.
class Stream {
 public:
  // The default binary mode leaves carriage returns as written, which the line end and archive
  // cases rely on.
  explicit Stream(const std::string &text, const char *mode = "rb") {
    path_ = dir_.write("stream", text);
    f_ = fopen(path_.c_str(), mode);
  }
  ~Stream() {
    if (f_) fclose(f_);
  }
  // A copy would close the same FILE a second time.
  Stream(const Stream &) = delete;
  Stream &operator=(const Stream &) = delete;
  FILE *get() const { return f_; }
  const std::string &path() const { return path_; }

 private:
  // Held as a member so the directory lasts as long as the stream. The destructor's body closes
  // the file before the members are destroyed.
  TempDir dir_;
  std::string path_;
  FILE *f_ = nullptr;
};

// A caller's growing buffer, freed at the end.
struct Buffer {
  // Null with capacity 0 is the valid starting state; the reader allocates on first need and
  // updates both fields, so they must be passed together.
  char *data = nullptr;
  int capacity = 0;
  ~Buffer() { gen_free(data); }
};

// Collects lines until the reader answers null. Each one is copied into a string, since the next
// call writes over the same buffer.
std::vector<std::string> all_lines(const std::string &text) {
  Stream s(text);
  Buffer b;
  std::vector<std::string> lines;
  while (const char *line = gen_read_line(s.get(), &b.data, &b.capacity)) lines.push_back(line);
  return lines;
}

using Lines = std::vector<std::string>;

// ---- Lines ---------------------------------------------------------------------

TEST(GenReadLine, LineEndsLfCrLfLoneCrAndNoneAtTheEnd) {
  // A lone CR ends a line just as LF and CR LF do, but an empty line ended by a lone CR at the end
  // of the file is dropped. So "\r\r" gives one empty line and not two, while "\r\n\r\n" gives
  // two.
  struct Case {
    std::string text;
    Lines lines;
  } cases[] = {
      {"a\r\nb\rc\n\nd", {"a", "b", "c", "", "d"}},
      {"", {}},
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"x", {"x"}},
      {"x\r", {"x"}},
      // An empty last line ended by a lone CR is the end of the file.
      {"a\n\r", {"a"}},
      {"\r", {}},
      {"\r\r", {""}},
      {"\r\n\r\n", {"", ""}},
      {"a\r\r\nb", {"a", "", "b"}},
  };
  for (const Case &c : cases) EXPECT_EQ(all_lines(c.text), c.lines) << testing::PrintToString(c.text);
}

// The sizes run 248, 2 * 248 + 8 = 504, 1016, 2040, 4088. The terminating NUL counts: 247
// characters fill 248 bytes exactly, while 248 characters need 249 and move on to 504.
TEST(GenReadLine, CapacityGrowsTwicePlusEightFrom248) {
  struct Case {
    size_t length;
    int capacity;
  } cases[] = {
      {0, 248}, {1, 248}, {247, 248}, {248, 504}, {300, 504}, {503, 504}, {504, 1016}, {1016, 2040}, {2040, 4088},
  };
  for (const Case &c : cases) {
    Stream s(std::string(c.length, 'x') + "\n");
    Buffer b;
    const char *line = gen_read_line(s.get(), &b.data, &b.capacity);
    ASSERT_NE(line, nullptr) << c.length;
    EXPECT_EQ(strlen(line), c.length);
    EXPECT_EQ(b.capacity, c.capacity) << c.length;
  }
}

// The 300 characters raise the capacity to 504. The short second line then has to use the same
// block without shrinking it, which the saved pointer and the capacity show.
TEST(GenReadLine, BufferIsReusedAndKeepsItsSize) {
  Stream s(std::string(300, 'a') + "\nb\n");
  Buffer b;
  ASSERT_NE(gen_read_line(s.get(), &b.data, &b.capacity), nullptr);
  char *first = b.data;
  const char *line = gen_read_line(s.get(), &b.data, &b.capacity);
  EXPECT_STREQ(line, "b");
  EXPECT_EQ(b.data, first);
  EXPECT_EQ(b.capacity, 504);
  EXPECT_EQ(gen_read_line(s.get(), &b.data, &b.capacity), nullptr);
}

TEST(GenReadLine, EmptyFileGivesNullWithoutAllocating) {
  Stream s("");
  Buffer b;
  EXPECT_EQ(gen_read_line(s.get(), &b.data, &b.capacity), nullptr);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.capacity, 0);
  // A null stream is answered like the end of the file.
  EXPECT_EQ(gen_read_line(nullptr, &b.data, &b.capacity), nullptr);
}

TEST(GenReadTrimmedLine, CommentsBlanksAndSkipping) {
  // Six lines: a key with a comment, an empty one, one of blanks only, a comment alone, a value
  // between blanks, and a last line without a newline.
  const std::string text = "  key #comment\n\n \t \n# only a comment\n\tval \t\nlast";
  struct Case {
    int skip_empty, strip_comments;
    Lines lines;
  } cases[] = {
      {0, 0, {"key #comment", "", "", "# only a comment", "val", "last"}},
      {0, 1, {"key", "", "", "", "val", "last"}},
      {1, 0, {"key #comment", "# only a comment", "val", "last"}},
      {1, 1, {"key", "val", "last"}},
  };
  // The comment goes before the line is tested for emptiness. "# only a comment" therefore becomes
  // "" when only stripping is on, and disappears when skipping is on too. Blanks in front of the #
  // are trimmed as well, leaving "key".
  for (const Case &c : cases) {
    Stream s(text);
    Buffer b;
    Lines got;
    while (const char *line = gen_read_trimmed_line(s.get(), &b.data, &b.capacity, c.skip_empty, c.strip_comments))
      got.push_back(line);
    EXPECT_EQ(got, c.lines) << c.skip_empty << c.strip_comments;
  }
}

TEST(GenReadTrimmedLine, PointsIntoTheCallersBuffer) {
  Stream s("   x\n");
  Buffer b;
  const char *line = gen_read_trimmed_line(s.get(), &b.data, &b.capacity, 1, 1);
  ASSERT_NE(line, nullptr);
  // The result is the buffer moved past three blanks, not a block of its own. It must not be
  // freed, and the next read into the buffer may overwrite it.
  EXPECT_EQ(line, b.data + 3);
}

// ---- Words ---------------------------------------------------------------------

TEST(GenReadWord, WordsBetweenWhiteSpace) {
  Stream s("  ab\tcd\n");
  Buffer b;
  EXPECT_STREQ(gen_read_word(s.get(), &b.data, &b.capacity), "ab");
  EXPECT_STREQ(gen_read_word(s.get(), &b.data, &b.capacity), "cd");
  EXPECT_EQ(gen_read_word(s.get(), &b.data, &b.capacity), nullptr);
  // One step of 250 from an empty buffer is enough for both words.
  EXPECT_EQ(b.capacity, 250);
}

TEST(GenReadWord, VerticalTabIsPartOfAWord) {
  // Form feed and carriage return separate words here but vertical tab doesn't. gen_split_blanks
  // differs: it splits at the vertical tab too.
  Stream s("a\vb\f c\r");
  Buffer b;
  EXPECT_STREQ(gen_read_word(s.get(), &b.data, &b.capacity), "a\vb");
  EXPECT_STREQ(gen_read_word(s.get(), &b.data, &b.capacity), "c");
  EXPECT_EQ(gen_read_word(s.get(), &b.data, &b.capacity), nullptr);
}

// From a capacity of 4, "abc" and its NUL just fit. "abcd" needs 5 bytes, so the buffer grows to 4
// + 250 = 254.
TEST(GenReadWord, BufferGrowsBy250WhenNoRoomIsLeftForTheNul) {
  struct Case {
    const char *word;
    int capacity;
  } cases[] = {{"abc", 4}, {"abcd", 254}, {"abcde", 254}};
  for (const Case &c : cases) {
    Stream s(std::string(c.word) + " ");
    Buffer b;
    b.capacity = 4;
    // Taken from gen_calloc because the reader may have to enlarge the block and Buffer releases
    // it with gen_free.
    b.data = static_cast<char *>(gen_calloc(4, 1));
    EXPECT_STREQ(gen_read_word(s.get(), &b.data, &b.capacity), c.word);
    EXPECT_EQ(b.capacity, c.capacity) << c.word;
  }
  // A word of 251 characters from an empty buffer needs a second step.
  Stream s(std::string(251, 'w'));
  // 251 characters and the NUL need 252 bytes, so 250 is too small and the capacity ends at 500.
  Buffer b;
  const char *word = gen_read_word(s.get(), &b.data, &b.capacity);
  ASSERT_NE(word, nullptr);
  EXPECT_EQ(strlen(word), 251u);
  EXPECT_EQ(b.capacity, 500);
}

// ---- Whole lines ----------------------------------------------------------------

TEST(GenReadWholeLine, LinesKeepTheirNewlineOfAnyLength) {
  // The lengths from 2045 to 2048 sit around the edge of the first buffer, where the newline or
  // the NUL may no longer fit; 4095 and 10000 need further growth.
  for (size_t length : {0u, 5u, 2045u, 2046u, 2047u, 2048u, 4095u, 10000u}) {
    std::string line(length, 'q');
    Stream s(line + "\nrest");
    EXPECT_EQ(take(gen_read_whole_line(s.get())), line + "\n") << length;
    EXPECT_EQ(take(gen_read_whole_line(s.get())), "rest") << length;
    // The end of the file is an empty string and not null. It can't be confused with a blank line,
    // which comes back as "\n".
    EXPECT_EQ(take(gen_read_whole_line(s.get())), "") << length;
  }
  // A last line without a newline that fills the first buffer exactly.
  Stream s(std::string(2047, 'z'));
  EXPECT_EQ(take(gen_read_whole_line(s.get())), std::string(2047, 'z'));
  EXPECT_EQ(gen_read_whole_line(nullptr), nullptr);
}

// ---- Probes -----------------------------------------------------------------------

TEST(GenArchiveKind, MagicsAndTheirDamagedForms) {
  // Kinds 2 to 5 need the complete magic with its newline, and 6 is any of the four with CR LF
  // instead. A recognised start that goes on wrongly or stops early gives 0, while "!<a" is too
  // short to be recognised and gives 1, as unrelated or empty data does.
  struct Case {
    std::string data;
    int kind;
    bool reported;
  } cases[] = {
      {"!<arch>\nmember", 2, false},
      {"<aiaff>\n", 3, false},
      {"!<elfa>\nxyz", 4, false},
      {"!<arch64>\n", 5, false},
      {"!<arch>\r\n", 6, true},
      {"!<elfa>\r\nabc", 6, true},
      {"<aiaff>\r\n", 6, true},
      {"!<arch64>\r\n", 6, true},
      {"!<arfoo", 0, false},
      {"!<ar", 0, false},
      {"<aiaxx>\n", 0, false},
      {"!<arch>", 0, false},
      {"!<a", 1, false},
      {"hello world", 1, false},
      {"", 1, false},
  };
  for (const Case &c : cases) {
    // The three bytes in front make the probe start at offset 3, which shows that it reads from
    // the current position and returns there, not to the start of the file.
    Stream s("pre" + c.data);
    ASSERT_EQ(fseek(s.get(), 3, SEEK_SET), 0);
    MessageCapture messages;
    EXPECT_EQ(gen_archive_kind(s.get(), "lib.a"), c.kind) << testing::PrintToString(c.data);
    EXPECT_EQ(ftell(s.get()), 3) << testing::PrintToString(c.data);
    // Only the CR LF forms produce a message, and exactly one.
    EXPECT_EQ(messages.messages().size(), c.reported ? 1u : 0u) << testing::PrintToString(c.data);
  }
  EXPECT_EQ(gen_archive_kind(nullptr, "x"), 1);
}

TEST(GenArchiveKind, DamagedArchiveMessage) {
  Stream s("!<arch>\r\n");
  MessageCapture messages;
  // With a null name the message says <unknown>.
  EXPECT_EQ(gen_archive_kind(s.get(), nullptr), 6);
  EXPECT_EQ(messages.texts(kError),
            std::vector<std::string>{
                "archive file '<unknown>' has had carriage-returns (\\r)\n\tinserted before new-lines (\\n) and is "
                "unusable.\n\tNOTE: This can be caused by some Windows archive managers, which\n\tcan corrupt binary "
                "files unless automatic CR/LF conversion is\n\texplicitly disabled.\n"});
}

TEST(GenIsElfStream, FourMagicBytesAndThePositionPutBack) {
  // The literals are split after \x7f because E and e are hexadecimal digits and would otherwise
  // be read as part of the escape.
  struct Case {
    std::string data;
    int elf;
  } cases[] = {{"\x7f"
                "ELF\x02\x01",
                1},
               {"\x7f"
                "ELF",
                1},
               {"\x7f"
                "EL",
                0},
               {"\x7f"
                "elf",
                0},
               {"", 0}};
  for (const Case &c : cases) {
    Stream s(c.data);
    EXPECT_EQ(gen_is_elf_stream(s.get()), c.elf) << testing::PrintToString(c.data);
    // The position is back at 0 even when fewer than four bytes could be read.
    EXPECT_EQ(ftell(s.get()), 0);
  }
  EXPECT_EQ(gen_is_elf_stream(nullptr), 0);
}

// ---- Whole files --------------------------------------------------------------------

TEST(GenCountLines, LineFeedsAndAnUnfinishedLastLine) {
  // Only line feeds count, plus one for text after the last of them. "a\rb" is therefore one line
  // here, although gen_read_line would give two.
  TempDir dir;
  struct Case {
    std::string text;
    int lines;
  } cases[] = {{"a\nb", 2}, {"a\n", 1}, {"", 0}, {"\n\n", 2}, {"a\r\nb\r\n", 2}, {"x", 1}, {"a\rb", 1}};
  for (const Case &c : cases)
    EXPECT_EQ(gen_count_lines(dir.write("f", c.text).c_str()), c.lines) << testing::PrintToString(c.text);
  // A missing file and a null path give 0 just as an empty file does, so the result alone can't
  // tell them apart.
  EXPECT_EQ(gen_count_lines(dir.file("missing").c_str()), 0);
  EXPECT_EQ(gen_count_lines(nullptr), 0);
}

TEST(GenReadFile, WholeFileAsAString) {
  TempDir dir;
  std::string big(100000, 'b');
  EXPECT_EQ(take(gen_read_file(dir.write("big", big).c_str())), big);
  // The text variant also keeps the CR LF unchanged.
  EXPECT_EQ(take(gen_read_text_file(dir.write("t", "line\r\nnext").c_str())), "line\r\nnext");
}

TEST(GenReadFile, EmptyFileGivesAnEmptyString) {
  TempDir dir;
  const std::string path = dir.write("empty", "");
  // An empty file is a valid result, distinct from the fatal path taken for an unreadable one.
  EXPECT_EQ(take(gen_read_file(path.c_str())), "");
  EXPECT_EQ(take(gen_read_text_file(path.c_str())), "");
}

// EXPECT_EXIT runs each call in a child process, so the real exit can happen without ending the
// test program.
TEST(GenReadFileDeathTest, UnreadableFileEndsTheProcess) {
  TempDir dir;
  const std::string missing = dir.file("missing");
  EXPECT_EXIT((void)gen_read_file(missing.c_str()), testing::ExitedWithCode(1), "Cannot open file '" + missing + "'");
  EXPECT_EXIT((void)gen_read_text_file(missing.c_str()), testing::ExitedWithCode(1), "Cannot open file '" + missing + "'");
  // A directory can be examined and opened but not read.
  EXPECT_EXIT((void)gen_read_file(dir.path().c_str()), testing::ExitedWithCode(1), "Cannot open file");
}

TEST(GenLoadFile, DataSizeAndTerminatingNul) {
  TempDir dir;
  // The length is given because the text holds a NUL, where a plain C string would stop after
  // "ab".
  const std::string text("ab\0cd", 5);
  const std::string path = dir.write("f", text);
  char *data = nullptr;
  int64_t size = -1;
  ASSERT_EQ(gen_load_file(path.c_str(), &data, &size), 0);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(std::string(data, 5), text);
  // The block is one byte longer than the reported size: data[5] holds a NUL that size doesn't
  // count.
  EXPECT_EQ(data[5], '\0');
  gen_free(data);
  // The size output is optional.
  ASSERT_EQ(gen_load_file(path.c_str(), &data, nullptr), 0);
  gen_free(data);

  // Values that are plainly wrong, so the checks below prove that the failing call itself set null
  // and 0.
  data = reinterpret_cast<char *>(1);
  size = 9;
  EXPECT_EQ(gen_load_file(dir.file("missing").c_str(), &data, &size), -1);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0);
}

TEST(GenLoadFile, FailedReadIsAFailure) {
  TempDir dir;
  const std::string path = dir.write("f", "content");
  // Opening still works and only the read fails, which takes the reader past the point reached
  // with a missing file.
  plat_io_table()->read = [](int, void *, size_t) -> long {
    errno = EIO;
    return -1;
  };
  char *data = nullptr;
  int64_t size = 7;
  EXPECT_EQ(gen_load_file(path.c_str(), &data, &size), -1);
  // Restored before the checks, since the replaced read would otherwise fail for whatever uses the
  // table next.
  plat_io_reset();
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0);
}

TEST(GenReadFileInto, UpToTheBufferOrTheFile) {
  TempDir dir;
  const std::string path = dir.write("f", "0123456789");
  // Zero filled so that the four bytes read next are followed by a NUL and can be compared as a
  // string. The reader's count is the only length it reports.
  char buf[32] = {};
  EXPECT_EQ(gen_read_file_into(path.c_str(), buf, 4), 4);
  EXPECT_EQ(std::string(buf), "0123");
  EXPECT_EQ(gen_read_file_into(path.c_str(), buf, sizeof buf), 10);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  // Cleared so that the ENOENT found afterwards must come from this call.
  errno = 0;
  EXPECT_LT(gen_read_file_into(dir.file("missing").c_str(), buf, 4), 0);
  EXPECT_EQ(errno, ENOENT);
}

TEST(GenReadFirstLine, FirstLineOrNull) {
  TempDir dir;
  EXPECT_EQ(take(gen_read_first_line(dir.write("a", "first\r\nsecond\n").c_str())), "first");
  // A blank first line is an empty string; null is kept for a file without any line and for one
  // that can't be opened.
  EXPECT_EQ(take(gen_read_first_line(dir.write("b", "\nsecond").c_str())), "");
  EXPECT_EQ(gen_read_first_line(dir.write("c", "").c_str()), nullptr);
  EXPECT_EQ(gen_read_first_line(dir.file("missing").c_str()), nullptr);
}

TEST(GenReadFileLine, NamesJoinedToTheDirectoryAndTheDefault) {
  TempDir dir;
  dir.write("sub/name", "nested\n");
  dir.write("one", "first only");
  dir.write("empty", "\nnot this");
  const char *d = dir.path().c_str();
  // Either name may be null and is then left out of the path. With both null, the first argument
  // is the file itself.
  EXPECT_EQ(take(gen_read_file_line(d, "sub", "name", "dflt")), "nested");
  EXPECT_EQ(take(gen_read_file_line(d, "one", nullptr, "dflt")), "first only");
  EXPECT_EQ(take(gen_read_file_line(d, nullptr, "one", "dflt")), "first only");
  EXPECT_EQ(take(gen_read_file_line(dir.file("one").c_str(), nullptr, nullptr, "dflt")), "first only");
  // An empty first line is a line, not a reason for the default.
  EXPECT_EQ(take(gen_read_file_line(d, "empty", nullptr, "dflt")), "");
  EXPECT_EQ(take(gen_read_file_line(d, "missing", nullptr, "dflt")), "dflt");
  // Without a default, a missing file gives null.
  EXPECT_EQ(gen_read_file_line(d, "missing", nullptr, nullptr), nullptr);
}

// ---- Words of a text ------------------------------------------------------------------

std::vector<std::string> words_of(char **array, int count) {
  std::vector<std::string> out;
  // A null array becomes an empty list, so callers that care about the difference must test the
  // pointer themselves.
  if (!array) return out;
  for (int i = 0; i < count; ++i) out.push_back(array[i] ? array[i] : "(null)");
  // Reads one entry past the words, where the end marker has to be, so count must be the number
  // the splitter reported.
  EXPECT_EQ(array[count], nullptr);
  return out;
}

TEST(GenSplitBlanks, WordsCountAndEndMarker) {
  struct Case {
    const char *text;
    std::vector<std::string> words;
  } cases[] = {
      {"  a bc\t", {"a", "bc"}},
      {"one", {"one"}},
      {"a\vb\fc\rd\ne", {"a", "b", "c", "d", "e"}},
  };
  for (const Case &c : cases) {
    int count = -1;
    char **array = gen_split_blanks(c.text, &count);
    ASSERT_NE(array, nullptr) << c.text;
    EXPECT_EQ(count, static_cast<int>(c.words.size()));
    EXPECT_EQ(words_of(array, count), c.words);
    gen_free_strings(array, count);
  }
  // Null and empty text give no array at all, but text made only of blanks gives one holding just
  // the end marker, which still has to be freed. Both report a count of 0.
  int count = -1;
  EXPECT_EQ(gen_split_blanks(nullptr, &count), nullptr);
  EXPECT_EQ(count, 0);
  count = -1;
  EXPECT_EQ(gen_split_blanks("", &count), nullptr);
  EXPECT_EQ(count, 0);
  char **blank = gen_split_blanks(" \t\n", &count);
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(blank[0], nullptr);
  gen_free_strings(blank, 0);
  // The count output may be null; the caller then has to know the number of words when freeing.
  gen_free_strings(gen_split_blanks("x y", nullptr), 2);
}

TEST(GenReadWords, WordsOfAWholeFile) {
  TempDir dir;
  int count = -1;
  char **array = gen_read_words(dir.write("w", "x y\n\tz\n").c_str(), &count);
  EXPECT_EQ(words_of(array, count), (std::vector<std::string>{"x", "y", "z"}));
  gen_free_strings(array, count);
  count = -1;
  EXPECT_EQ(gen_read_words(dir.file("missing").c_str(), &count), nullptr);
  // The count is cleared on failure too, so a caller looping up to it does nothing.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(gen_read_words(nullptr, &count), nullptr);
}

// ---- Writing ------------------------------------------------------------------------------

TEST(GenAppendToFile, AppendsFormattedText) {
  TempDir dir;
  const std::string path = dir.file("log");
  // The first call creates the file and the second adds to it. A missing directory isn't created,
  // as the -1 below shows.
  EXPECT_EQ(gen_append_to_file(path.c_str(), "%s=%d\n", "a", 1), 0);
  EXPECT_EQ(gen_append_to_file(path.c_str(), "%s=%d\n", "b", 2), 0);
  EXPECT_EQ(testsupport::readFile(path), "a=1\nb=2\n");
  EXPECT_EQ(gen_append_to_file(dir.file("no/such/dir").c_str(), "x"), -1);
}

TEST(GenAppendToFile, AFullDeviceIsAFailure) {
  // On Linux this device can be opened but refuses writes as if the disk were full, so the failure
  // comes after a successful open. Systems without it skip the test.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(gen_append_to_file("/dev/full", "%s", "text that cannot be written"), -1);
}

TEST(GenCopyFileToStream, CopiesEveryBlock) {
  TempDir dir;
  std::string data;
  // The repeating alphabet makes a lost or swapped block visible, because the letters no longer
  // line up unless the shift is a multiple of 26.
  for (int i = 0; i < 20000; ++i) data += static_cast<char>('a' + i % 26);
  const std::string src = dir.write("src", data);
  for (bool text : {false, true}) {
    const std::string dst = dir.file(text ? "dst_text" : "dst");
    FILE *out = fopen(dst.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(text ? gen_copy_text_file_to_stream(src.c_str(), out) : gen_copy_file_to_stream(src.c_str(), out), 0);
    // Flushed before returning.
    EXPECT_EQ(testsupport::readFile(dst), data);
    fclose(out);
  }
}

TEST(GenCopyFileToStream, FailuresOfOpeningWritingAndReading) {
  TempDir dir;
  const std::string src = dir.write("src", "content");
  // Nothing reaches stdout, because the source can't be opened.
  EXPECT_EQ(gen_copy_file_to_stream(dir.file("missing").c_str(), stdout), -1);
  EXPECT_EQ(gen_copy_file_to_stream(src.c_str(), nullptr), -1);

  // A stream open for reading only takes no bytes.
  FILE *readonly = fopen(src.c_str(), "rb");
  ASSERT_NE(readonly, nullptr);
  EXPECT_EQ(gen_copy_file_to_stream(src.c_str(), readonly), -1);
  fclose(readonly);

  // A read error after the first block is no clean end.
  FILE *out = fopen(dir.file("dst").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  // Static because a lambda stored as a plain function pointer can't capture a local variable. It
  // is set to 0 separately so that a repeated run of the test starts afresh.
  static int reads;
  reads = 0;
  // The first read delivers four bytes and the next fails with EIO. A copy that treated any result
  // below 1 as the end would return 0 here.
  plat_io_table()->read = [](int, void *buf, size_t) -> long {
    if (reads++ == 0) {
      memcpy(buf, "part", 4);
      return 4;
    }
    errno = EIO;
    return -1;
  };
  EXPECT_EQ(gen_copy_file_to_stream(src.c_str(), out), -1);
  plat_io_reset();
  // The bytes copied before the error stay in the output, so a caller that gets -1 has to discard
  // them itself.
  EXPECT_EQ(testsupport::readFile(dir.file("dst")), "part");
  fclose(out);
}

// ---- Through the view path ------------------------------------------------------------

TEST(GenReaders, FilesAreFoundInADeeperViewPathNode) {
  TempDir tmp;
  const std::string work = tmp.mkdirs("work/src");
  tmp.mkdirs("base/src");
  tmp.write("base/src/x.h", "deeper\nline\n");
  // The work node comes first and has no x.h, so the relative name can only be found in the base
  // node at the same place, src.
  testsupport::ScopedNodeList nodes(tmp.file("work") + ";" + tmp.file("base"), work);
  ASSERT_TRUE(nodes.entered());
  testsupport::ScopedViewPath viewpath(2);
  // Stops here if the view path isn't active, since the reads below could then only fail.
  ASSERT_EQ(gen_viewpath_active(), 1);

  EXPECT_EQ(take(gen_read_file("x.h")), "deeper\nline\n");
  EXPECT_EQ(take(gen_read_first_line("x.h")), "deeper");
  EXPECT_EQ(gen_count_lines("x.h"), 2);
  char *data = nullptr;
  int64_t size = 0;
  EXPECT_EQ(gen_load_file("x.h", &data, &size), 0);
  // "deeper\nline\n" is 7 + 5 = 12 bytes, so the size belongs to the file found in the base node.
  EXPECT_EQ(size, 12);
  gen_free(data);
}

}  // namespace
