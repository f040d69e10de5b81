/*
 * Checks how paths written with backslashes become native ones, and how opening a file and asking
 * for the current directory behave on top of that. The conversion is tried first on plain buffers,
 * then through plat_open on real files in temporary directories, and then with table entries
 * replaced by functions that fail and, for open, record their arguments. Paths with a drive letter
 * are refused during conversion, so they never reach the table. The table is shared by the process
 * and there is no fixture here, so a test that replaces an entry has to call plat_path_reset
 * before it ends.
 */
#include "platform/path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/io.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

std::string backslashed(std::string s) {
  for (char &c : s)
    if (c == '/') c = '\\';
  return s;
}

// Names come back relative to dir, with a directory listed ahead of its contents. An empty result
// means that nothing at all was created below dir.
std::vector<std::string> entries(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &e : fs::recursive_directory_iterator(dir))
    names.push_back(e.path().lexically_relative(dir).string());
  return names;
}

// The loop ends on 0 and on a negative result alike, so a read error shows up as a text that is
// too short.
std::string read_all(int fd) {
  std::string text;
  char buf[256];
  long n;
  while ((n = plat_read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

using testsupport::InTempDir;

TEST(PlatformPath, NativeFormHasSlashesOnly) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"flash\\flash_chips_hyper.odb", "flash/flash_chips_hyper.odb"},
      {"\\\\srv\\share\\x", "//srv/share/x"},
      {"/a/b", "/a/b"},
      {"mixed/a\\b", "mixed/a/b"},
      {"x/C:/y", "x/C:/y"},  // a colon further in is an ordinary character
      {"1:x", "1:x"},
      {":x", ":x"},
      {"", ""},
  };
  for (const Case &c : cases) {
    char out[64];
    // A failed conversion has to stop the test, because out would then be compared without having
    // been filled.
    ASSERT_EQ(plat_path_to_native(c.in, out, sizeof out), 0) << c.in;
    EXPECT_STREQ(out, c.out);
  }
  char in_place[] = "a\\b\\c";
  // Source and destination may be the same buffer. The text keeps its length, so five characters
  // and the NUL fill the six bytes exactly.
  ASSERT_EQ(plat_path_to_native(in_place, in_place, sizeof in_place), 0);
  EXPECT_STREQ(in_place, "a/b/c");
}

TEST(PlatformPath, DriveLetterPathIsRefusedWithEnoent) {
  // One letter and a colon are enough, in either case and with no slash behind them. A digit or an
  // empty name before the colon does not count, as the table above shows.
  for (const char *p : {"C:\\x", "c:/x", "z:rel", "C:"}) {
    char out[64] = "untouched";
    errno = 0;
    EXPECT_EQ(plat_path_to_native(p, out, sizeof out), -1) << p;
    EXPECT_EQ(errno, ENOENT) << p;
    EXPECT_EQ(plat_path_has_drive(p), 1) << p;
  }
  EXPECT_EQ(plat_path_has_drive("1:x"), 0);
  EXPECT_EQ(plat_path_has_drive(nullptr), 0);
}

TEST(PlatformPath, BadArgumentsAndLongPathsFail) {
  char out[8];
  errno = 0;
  EXPECT_EQ(plat_path_to_native(nullptr, out, sizeof out), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(plat_path_to_native("12345678", out, sizeof out), -1);  // NUL does not fit
  EXPECT_EQ(errno, ENAMETOOLONG);
  // Seven characters and the NUL just fill the eight bytes, one character less than the refused
  // case.
  EXPECT_EQ(plat_path_to_native("1234567", out, sizeof out), 0);
  // A path of exactly PLAT_PATH_MAX characters leaves no room for the NUL.
  std::string huge(PLAT_PATH_MAX, 'a');
  errno = 0;
  EXPECT_EQ(plat_open(huge.c_str(), PLAT_O_RDONLY, 0), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(PlatformPath, BackslashPathOpensUnderTemporaryDirectory) {
  testsupport::TempDir tmp;
  tmp.write("flash/flash_chips_hyper.odb", "chips\n");
  // The leading slash is turned round too, so this also covers an absolute path written with
  // backslashes throughout.
  std::string path = backslashed(tmp.path()) + "\\flash\\flash_chips_hyper.odb";
  int fd = plat_open(path.c_str(), PLAT_O_RDONLY | PLAT_O_BINARY, 0);
  ASSERT_GE(fd, 0) << strerror(errno);
  EXPECT_EQ(read_all(fd), "chips\n");
  EXPECT_EQ(plat_close(fd), 0);

  // From here on relative paths resolve inside a fresh directory. The file holds a different text,
  // so the first one cannot be mistaken for it.
  InTempDir here;
  here.dir().write("flash/flash_chips_hyper.odb", "relative\n");
  fd = plat_open("flash\\flash_chips_hyper.odb", PLAT_O_RDONLY, 0);
  ASSERT_GE(fd, 0) << strerror(errno);
  EXPECT_EQ(read_all(fd), "relative\n");
  EXPECT_EQ(plat_close(fd), 0);
}

TEST(PlatformPath, CreatingThroughBackslashPathMakesTheNestedFile) {
  InTempDir here;
  here.dir().mkdirs("flash");
  int fd = plat_open("flash\\new.odb", PLAT_O_WRONLY | PLAT_O_CREAT | PLAT_O_TRUNC, PLAT_S_IREAD | PLAT_S_IWRITE);
  ASSERT_GE(fd, 0) << strerror(errno);
  EXPECT_EQ(plat_write(fd, "x", 1), 1);
  EXPECT_EQ(plat_close(fd), 0);
  // A backslash is a legal character in a POSIX file name. Without the conversion the open would
  // make a single file called flash\new.odb, and the listing would show that.
  EXPECT_EQ(entries(here.dir().path()), (std::vector<std::string>{"flash", "flash/new.odb"}));
  EXPECT_EQ(testsupport::readFile(here.dir().file("flash/new.odb")), "x");
}

TEST(PlatformPath, DriveLetterOpenCreatesNothing) {
  InTempDir here;
  for (const char *p : {"C:\\flash\\x.odb", "C:x.odb", "c:", "D:/x"}) {
    errno = 0;
    EXPECT_EQ(plat_open(p, PLAT_O_WRONLY | PLAT_O_CREAT, 0600), -1) << p;
    EXPECT_EQ(errno, ENOENT) << p;
  }
  // C:x.odb would be a valid file name here, so an open that let it through with PLAT_O_CREAT
  // would leave a file behind.
  EXPECT_TRUE(entries(here.dir().path()).empty());
}

TEST(PlatformPath, OpenFlagsKeepTheirMeaning) {
  InTempDir here;
  here.dir().write("f", "old text");
  errno = 0;
  EXPECT_EQ(plat_open("f", PLAT_O_WRONLY | PLAT_O_CREAT | PLAT_O_EXCL, 0600), -1);
  EXPECT_EQ(errno, EEXIST);

  // Truncation removes the old text, and the append open then starts at the end without a seek: ab
  // followed by cd gives abcd.
  int fd = plat_open("f", PLAT_O_WRONLY | PLAT_O_TRUNC, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(plat_write(fd, "ab", 2), 2);
  EXPECT_EQ(plat_close(fd), 0);
  fd = plat_open("f", PLAT_O_WRONLY | PLAT_O_APPEND, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(plat_write(fd, "cd", 2), 2);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);  // never inherited by a child
  EXPECT_EQ(plat_close(fd), 0);
  EXPECT_EQ(testsupport::readFile(here.dir().file("f")), "abcd");

  // Two access modes at once and bits that plat_open does not accept are refused with EINVAL
  // instead of being dropped silently.
  for (int bad : {PLAT_O_WRONLY | PLAT_O_RDWR, 0x10000, 0x0040}) {
    errno = 0;
    EXPECT_EQ(plat_open("f", bad, 0), -1) << bad;
    EXPECT_EQ(errno, EINVAL) << bad;
  }
}

std::string g_seen_path;
int g_seen_flags = 0;
// Keeps the arguments in globals, since a table entry is a plain function pointer, and fails with
// an errno that the test can recognise.
int failing_open(const char *native_path, int native_flags, int) {
  g_seen_path = native_path;
  g_seen_flags = native_flags;
  errno = EACCES;
  return -1;
}

TEST(PlatformPath, OpenGoesThroughTheReplaceableTable) {
  plat_path_table()->open = failing_open;
  errno = 0;
  EXPECT_EQ(plat_open("dir\\file", PLAT_O_RDWR | PLAT_O_CREAT, 0600), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(g_seen_path, "dir/file");
  // The access mode is a field and not a single bit, so it is compared under O_ACCMODE. The values
  // seen here are the system's own flags, already translated from the PLAT_O ones.
  EXPECT_EQ(g_seen_flags & O_ACCMODE, O_RDWR);
  EXPECT_NE(g_seen_flags & O_CREAT, 0);
  // A refused drive path never reaches the system.
  g_seen_path.clear();
  EXPECT_EQ(plat_open("C:\\x", PLAT_O_RDONLY, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(g_seen_path.empty());
  plat_path_reset();
  EXPECT_NE(plat_path_table()->open, &failing_open);
}

char *failing_getcwd(char *, size_t) {
  errno = EACCES;
  return nullptr;
}

TEST(PlatformPath, CurrentDirectory) {
  InTempDir here;
  char expected[4096];
  ASSERT_NE(getcwd(expected, sizeof expected), nullptr);
  char buf[4096];
  // On success the caller's own buffer is returned.
  ASSERT_EQ(plat_getcwd(buf, sizeof buf), buf);
  EXPECT_STREQ(buf, expected);
  // Two bytes would hold just "/" and the NUL, so the path of the temporary directory cannot fit.
  char small[2];
  errno = 0;
  EXPECT_EQ(plat_getcwd(small, sizeof small), nullptr);
  EXPECT_EQ(errno, ERANGE);
  plat_path_table()->getcwd = failing_getcwd;
  errno = 0;
  EXPECT_EQ(plat_getcwd(buf, sizeof buf), nullptr);
  EXPECT_EQ(errno, EACCES);
  plat_path_reset();
}

}  // namespace
