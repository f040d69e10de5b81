// The file boundary: status, access, directories and removal by name,
// streams with the system's mode texts, descriptor positions and mappings,
// and the tables that let a test make any of them fail.
#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/io.h"
#include "platform/path.h"
#include "support/test_support.h"

namespace {

// The native text is the letter, a plus if there is one, and "e" for close-on-exec. The plus moves
// next to the letter, so "ab+" becomes "a+e". The flags b, t, c, n, N, S, R, T and D vanish, as
// does the part from the comma on.
TEST(PlatformFile, StreamModeTextsTakeTheirNativeMeaning) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"r", "re"},      {"rb", "re"},
      {"rt", "re"},     {"w", "we"},
      {"wb", "we"},     {"a", "ae"},
      {"ab+", "a+e"},   {"r+", "r+e"},
      {"w+b", "w+e"},   {"wx", "wxe"},
      {"rcn", "re"},    {"rN", "re"},
      {"wbSRTD", "we"}, {"rt, ccs=UTF-8", "re"},
  };
  for (const Case &c : cases) {
    // Ample for these results: the longest have three characters and a terminator.
    char out[8];
    ASSERT_EQ(plat_stream_mode(c.in, out, sizeof out), 0) << c.in;
    EXPECT_STREQ(out, c.out) << c.in;
  }
  // Refused are an empty text, an unknown first letter, an unknown flag and a plus before the
  // letter.
  for (const char *bad : {"", "q", "rz", "+r", "rm"}) {
    char out[8];
    errno = 0;
    EXPECT_EQ(plat_stream_mode(bad, out, sizeof out), -1) << bad;
    EXPECT_EQ(errno, EINVAL) << bad;
  }
}

TEST(PlatformFile, StreamsByNameAreCloseOnExec) {
  testsupport::TempDir tmp;
  std::string path = tmp.write("dir/f.txt", "line\n");
  // The file was written under a path with slashes and is opened with backslashes, so this works
  // only if the separators are converted.
  FILE *f = plat_fopen((tmp.path() + "\\dir\\f.txt").c_str(), "rt");
  ASSERT_NE(f, nullptr) << strerror(errno);
  EXPECT_NE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, 0);
  char buf[16] = {};
  ASSERT_NE(fgets(buf, sizeof buf, f), nullptr);
  EXPECT_STREQ(buf, "line\n");  // no newline translation

  std::string other = tmp.write("g.txt", "other");
  // The reopened stream keeps its FILE object, and the new descriptor has to be close-on-exec
  // again.
  FILE *g = plat_freopen(other.c_str(), "rb", f);
  ASSERT_EQ(g, f);
  EXPECT_NE(fcntl(fileno(g), F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_NE(fgets(buf, sizeof buf, g), nullptr);
  EXPECT_STREQ(buf, "other");
  EXPECT_EQ(fclose(g), 0);

  errno = 0;
  EXPECT_EQ(plat_fopen("C:\\x.txt", "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

// The standard freopen closes the old stream even when it fails. A refused path or mode must
// therefore be noticed before that call, and reading the first character afterwards shows that the
// stream was neither closed nor moved.
TEST(PlatformFile, RefusedReopenLeavesTheStreamOpen) {
  testsupport::TempDir tmp;
  std::string path = tmp.write("f", "abc");
  FILE *f = plat_fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  errno = 0;
  EXPECT_EQ(plat_freopen("C:\\x", "r", f), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(plat_freopen(path.c_str(), "q", f), nullptr);
  EXPECT_EQ(fgetc(f), 'a');
  EXPECT_EQ(fclose(f), 0);
}

TEST(PlatformFile, CreatedFileIsReadableByItsOwner) {
  testsupport::TempDir tmp;
  // Owner read is present in each result, even for write-only permission or 0; the write bit
  // decides the rest. In the last case 0644 carries both owner bits.
  struct Case {
    int permission;
    mode_t owner;
  } cases[] = {
      {PLAT_S_IWRITE, S_IRUSR | S_IWUSR},
      {PLAT_S_IREAD, S_IRUSR},
      {PLAT_S_IREAD | PLAT_S_IWRITE, S_IRUSR | S_IWUSR},
      {0, S_IRUSR},
      {0x8000 | 0644, S_IRUSR | S_IWUSR},  // type bits are dropped
  };
  int i = 0;
  for (const Case &c : cases) {
    std::string path = tmp.file("f" + std::to_string(i++));
    // The permission governs later opens, so creating a read-only file through a writing
    // descriptor still works.
    int fd = plat_open(path.c_str(), PLAT_O_WRONLY | PLAT_O_CREAT, c.permission);
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_EQ(plat_close(fd), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the owner's bits are compared, since those of group and others depend on the process's
    // umask.
    EXPECT_EQ(st.st_mode & S_IRWXU, c.owner) << c.permission;
    EXPECT_TRUE(S_ISREG(st.st_mode));
  }
}

TEST(PlatformFile, StatAccessDirectoriesAndRemoval) {
  testsupport::TempDir tmp;
  std::string file = tmp.write("f", "12345");
  plat_stat_record st;
  ASSERT_EQ(plat_stat((tmp.path() + "\\f").c_str(), &st), 0);
  EXPECT_EQ(st.mode & PLAT_S_IFMT, static_cast<unsigned>(PLAT_S_IFREG));
  EXPECT_EQ(st.size, 5);
  ASSERT_EQ(plat_stat(tmp.path().c_str(), &st), 0);
  EXPECT_EQ(st.mode & PLAT_S_IFMT, static_cast<unsigned>(PLAT_S_IFDIR));
  errno = 0;
  EXPECT_EQ(plat_stat(tmp.file("missing").c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);

  EXPECT_EQ(plat_access(file.c_str(), PLAT_F_OK), 0);
  EXPECT_EQ(plat_access(file.c_str(), PLAT_R_OK | PLAT_W_OK), 0);
  EXPECT_EQ(plat_access(tmp.file("missing").c_str(), PLAT_F_OK), -1);

  std::string dir = tmp.file("d");
  EXPECT_EQ(plat_mkdir(dir.c_str(), 040755), 0);  // type bits ignored
  struct stat native;
  ASSERT_EQ(stat(dir.c_str(), &native), 0);
  EXPECT_TRUE(S_ISDIR(native.st_mode));
  // Holds under the common umask 022, which takes nothing from 0755; a stricter one such as 077
  // would leave 0700.
  EXPECT_EQ(native.st_mode & 0777, 0755u);
  errno = 0;
  EXPECT_EQ(plat_mkdir(dir.c_str(), 0777), -1);
  EXPECT_EQ(errno, EEXIST);

  // The working directory belongs to the whole process, so it is saved here and restored before
  // the directory is removed.
  char old[PLAT_PATH_MAX];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  EXPECT_EQ(plat_chdir(dir.c_str()), 0);
  char now[PLAT_PATH_MAX];
  ASSERT_NE(getcwd(now, sizeof now), nullptr);
  // getcwd gives the path with links resolved, so the comparison needs a temporary path without
  // links.
  EXPECT_EQ(std::string(now), dir);
  EXPECT_EQ(plat_chdir(old), 0);

  EXPECT_EQ(plat_remove(file.c_str()), 0);
  // The same call removes files and empty directories; the second try fails because the name is
  // gone.
  EXPECT_EQ(plat_remove(dir.c_str()), 0);
  EXPECT_EQ(plat_remove(dir.c_str()), -1);
  // A bare drive is refused just like a path on one.
  for (const char *drive : {"C:\\x", "c:"}) {
    errno = 0;
    EXPECT_EQ(plat_access(drive, PLAT_F_OK), -1);
    EXPECT_EQ(errno, ENOENT);
  }
}

TEST(PlatformFile, DescriptorStatusAndPositions) {
  testsupport::TempDir tmp;
  std::string path = tmp.write("f", "0123456789");
  int fd = plat_open(path.c_str(), PLAT_O_RDWR, 0);
  ASSERT_GE(fd, 0);
  plat_stat_record st;
  ASSERT_EQ(plat_fstat(fd, &st), 0);
  EXPECT_EQ(st.size, 10);
  EXPECT_EQ(plat_lseek64(fd, 4, SEEK_SET), 4);
  char c = 0;
  // Each byte equals its own offset, so '4' proves that the seek to 4 took effect.
  EXPECT_EQ(plat_read(fd, &c, 1), 1);
  EXPECT_EQ(c, '4');
  EXPECT_EQ(plat_lseek64(fd, 0, SEEK_END), 10);
  // 5 GiB does not fit in 32 bits: a size cut to 32 bits would come back as 1 GiB.
  EXPECT_EQ(plat_ftruncate(fd, int64_t{5} << 30), 0);  // sparse: no space used
  ASSERT_EQ(plat_fstat(fd, &st), 0);
  EXPECT_EQ(st.size, int64_t{5} << 30);
  EXPECT_EQ(plat_ftruncate(fd, -1), -1);
  EXPECT_EQ(plat_close(fd), 0);
  errno = 0;
  EXPECT_EQ(plat_fstat(-1, &st), -1);
  EXPECT_EQ(errno, EBADF);

  FILE *f = plat_fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // 3 GiB is beyond the largest signed 32-bit value, 2147483647, yet inside the 5 GiB file.
  EXPECT_EQ(plat_fseek64(f, int64_t{3} << 30, SEEK_SET), 0);
  EXPECT_EQ(plat_ftell64(f), int64_t{3} << 30);
  EXPECT_EQ(fclose(f), 0);
  EXPECT_EQ(plat_ftell64(nullptr), -1);
  EXPECT_EQ(plat_fseek64(nullptr, 0, SEEK_SET), -1);
}

TEST(PlatformFile, MappingsShareOrCopyTheirWrites) {
  testsupport::TempDir tmp;
  uint64_t page = plat_map_granularity();
  ASSERT_GE(page, 4096u);
  // Two units long, because a mapping's offset must be a multiple of the granularity. The 'B'
  // marks the start of the second unit, so the first byte of a mapping tells where it begins.
  std::string text(static_cast<size_t>(page) * 2, 'a');
  text[page] = 'B';
  std::string path = tmp.write("f", text);
  int fd = plat_open(path.c_str(), PLAT_O_RDWR, 0);
  ASSERT_GE(fd, 0);

  // Maps the second unit, with the length before the offset. The write to shared[1] reaches the
  // file at page + 1.
  char *shared = static_cast<char *>(plat_map(fd, page, static_cast<int64_t>(page), PLAT_MAP_WRITE));
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared[0], 'B');
  shared[1] = 'S';
  EXPECT_EQ(plat_unmap(shared, page), 0);

  // Maps the first unit as a private copy, so the 'C' must not reach the file, whose first byte
  // stays 'a'.
  char *copy = static_cast<char *>(plat_map(fd, page, 0, PLAT_MAP_COPY));
  ASSERT_NE(copy, nullptr);
  copy[0] = 'C';  // private
  EXPECT_EQ(plat_unmap(copy, page), 0);
  EXPECT_EQ(plat_close(fd), 0);

  std::string now = *testsupport::readFile(path);
  EXPECT_EQ(now[0], 'a');
  EXPECT_EQ(now[page + 1], 'S');

  errno = 0;
  // A length of 0 is refused with EINVAL; it does not mean the rest of the file.
  EXPECT_EQ(plat_map(fd, 0, 0, 0), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(plat_unmap(nullptr, page), -1);
}

std::string g_seen;
int g_calls = 0;
// Keeps the path as the table entry receives it and then fails, so one call shows both the
// conversion done before the table and the errno handed back.
int recording_stat(const char *native_path, plat_stat_record *) {
  g_seen = native_path;
  ++g_calls;
  errno = EACCES;
  return -1;
}
FILE *recording_fopen(const char *native_path, const char *native_mode) {
  g_seen = std::string(native_path) + " " + native_mode;
  errno = EMFILE;
  return nullptr;
}
int failing_fstat(int, plat_stat_record *) {
  errno = EIO;
  return -1;
}

TEST(PlatformFile, CallsGoThroughTheReplaceableTables) {
  plat_path_table()->stat = recording_stat;
  plat_path_table()->fopen = recording_fopen;
  plat_stat_record st;
  errno = 0;
  EXPECT_EQ(plat_stat("dir\\x", &st), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(g_seen, "dir/x");
  // Path and mode are both converted before the table is reached: "a\b" with "ab+" arrives as
  // "a/b" with "a+e".
  EXPECT_EQ(plat_fopen("a\\b", "ab+"), nullptr);
  EXPECT_EQ(errno, EMFILE);
  EXPECT_EQ(g_seen, "a/b a+e");
  plat_path_reset();
  EXPECT_NE(plat_path_table()->stat, &recording_stat);

  plat_file_table()->fstat = failing_fstat;
  errno = 0;
  EXPECT_EQ(plat_fstat(0, &st), -1);
  EXPECT_EQ(errno, EIO);
  plat_file_reset();
  EXPECT_NE(plat_file_table()->fstat, &failing_fstat);
}

}  // namespace
