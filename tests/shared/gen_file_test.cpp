// File I/O layer: the status record and its size check, sizes, positions,
// mappings and their alignment, the reporting stream I/O, the file tests
// and one-level directory creation.
#include "shared/gen_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/path.h"
#include "shared/gen_vpath.h"
#include "support/fresh_process.h"
#include "support/message_capture.h"
#include "support/test_support.h"

namespace {

using testsupport::MessageCapture;
using testsupport::TempDir;

// The value that messages.has() matches for the null-buffer report. Failed stream reads and writes
// are looked up under kPerror instead.
constexpr int kError = 3;
constexpr int kPerror = 102;

// Makes path a sparse file of the given size.
void sparse_file(const std::string &path, int64_t size) {
  // ASSERT_ macros leave only the function they stand in, so a failure here is recorded but the
  // calling test carries on. ftruncate sets the length without writing data, which keeps files of
  // several GiB cheap where the file system supports holes.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  close(fd);
}

// Compares the whole record byte by byte, padding included. Callers fill the record with 0x5A
// first, so a true result means that the call under test cleared it.
bool all_zero(const gen_statbuf &st) {
  static const gen_statbuf zero{};
  return memcmp(&st, &zero, sizeof st) == 0;
}

TEST(GenFile, StatFillsThePortableRecord) {
  TempDir tmp;
  std::string path = tmp.write("f", "hello");
  gen_statbuf st;
  // With 0x5A in each byte, a field that gen_stat64 does not set cannot pass for zero by chance.
  // This matters for blksize, blocks and spare, which are expected to be 0.
  memset(&st, 0x5A, sizeof st);
  ASSERT_EQ(gen_stat64(path.c_str(), &st), 0);
  struct stat native;
  ASSERT_EQ(stat(path.c_str(), &native), 0);
  EXPECT_EQ(st.dev, static_cast<uint64_t>(native.st_dev));
  EXPECT_EQ(st.ino, static_cast<uint64_t>(native.st_ino));
  EXPECT_EQ(st.mode, static_cast<uint32_t>(native.st_mode));
  // The mask 0xF000 keeps the file type and drops the permission bits. A regular file with mode
  // 0644 has st_mode 0x81A4, which leaves 0x8000; a directory leaves 0x4000 and a FIFO 0x1000.
  EXPECT_EQ(st.mode & 0xF000u, 0x8000u);
  EXPECT_EQ(st.nlink, 1);
  EXPECT_EQ(st.uid, static_cast<int32_t>(native.st_uid));
  EXPECT_EQ(st.mtime, static_cast<int64_t>(native.st_mtime));
  EXPECT_EQ(st.atime, static_cast<int64_t>(native.st_atime));
  EXPECT_EQ(st.ctime, static_cast<int64_t>(native.st_ctime));
  EXPECT_EQ(st.size, 5);
  EXPECT_EQ(st.size64, 5);
  EXPECT_EQ(st.blksize, 0);
  EXPECT_EQ(st.blocks, 0);
  EXPECT_EQ(st.spare, 0);

  ASSERT_EQ(gen_stat64(tmp.path().c_str(), &st), 0);
  EXPECT_EQ(st.mode & 0xF000u, 0x4000u);
}

TEST(GenFile, StatOfAMissingFileLeavesEveryFieldZero) {
  TempDir tmp;
  gen_statbuf st;
  memset(&st, 0x5A, sizeof st);
  errno = 0;
  EXPECT_EQ(gen_stat64(tmp.file("missing").c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(all_zero(st));
  // The record is already zero from the call above, so it is filled again. Otherwise the next
  // check would pass even if gen_fstat64 left the record alone.
  memset(&st, 0x5A, sizeof st);
  EXPECT_EQ(gen_fstat64(-1, &st), -1);
  EXPECT_TRUE(all_zero(st));
  EXPECT_EQ(gen_stat64(nullptr, &st), -1);
  EXPECT_EQ(gen_stat64(tmp.path().c_str(), nullptr), -1);
}

TEST(GenFile, StatOfAFifoDoesNotOpenIt) {
  TempDir tmp;
  std::string fifo = tmp.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading would wait for a writer: the size check
  // is for regular files only. A hang here ends in the test's time-out.
  gen_statbuf st;
  ASSERT_EQ(gen_stat64(fifo.c_str(), &st), 0);
  EXPECT_EQ(st.mode & 0xF000u, 0x1000u);
  EXPECT_EQ(st.size64, 0);
  EXPECT_EQ(gen_isdir(fifo.c_str()), 0);
}

TEST(GenFile, StatChecksTheSizeOfTheSameNameNotALocatedFile) {
  TempDir tmp;
  std::string src = tmp.mkdirs("src");
  std::string rep = tmp.mkdirs("rep");
  // The two files differ in length, 10 bytes against 3, so the size reported further down tells
  // which of them was measured.
  tmp.write("src/a.c", "0123456789");
  tmp.write("rep/a.c", "abc");
  // Scoped objects are destroyed in reverse order: the view path object goes first, then the two
  // environment settings it was created under, and the temporary directory last.
  testsupport::ScopedEnv nvpath("NVPATH", std::nullopt);
  testsupport::ScopedEnv nvsrpath("NVSRPATH", src + ":" + rep);
  testsupport::ScopedViewPath viewpath(2);
  ASSERT_EQ(gen_viewpath_active(), 1);
  // In paired mode the view path sends even a local name to its
  // replacement; the status describes the file named.
  char *located = V_locate((src + "/a.c").c_str(), V_LOCATE);
  EXPECT_EQ(std::string(located), rep + "/a.c");
  gen_free(located);
  gen_statbuf st;
  ASSERT_EQ(gen_stat64((src + "/a.c").c_str(), &st), 0);
  EXPECT_EQ(st.size64, 10);
  EXPECT_EQ(st.size, 10);
  EXPECT_EQ(gen_filesize((src + "/a.c").c_str()), 10);
}

TEST(GenFile, SizesAndTheirLimits) {
  TempDir tmp;
  std::string small = tmp.write("small", "1234567");
  std::string three = tmp.file("three");
  std::string five = tmp.file("five");
  // 3 GiB is 3221225472, above the signed 32-bit limit of 2147483647 but below 4294967296. 5 GiB
  // is 5368709120 and exceeds both, so the two files fall on either side of the unsigned 32-bit
  // limit.
  sparse_file(three, int64_t{3} << 30);
  sparse_file(five, int64_t{5} << 30);
  EXPECT_EQ(gen_filesize(small.c_str()), 7);
  EXPECT_EQ(gen_filesize(five.c_str()), int64_t{5} << 30);
  EXPECT_EQ(gen_filesize(tmp.file("missing").c_str()), -1);
  EXPECT_EQ(gen_vfilesize(small.c_str()), 7);
  // Between 2 and 4 GiB the size stays positive.
  EXPECT_EQ(gen_vfilesize(three.c_str()), int64_t{3} << 30);
  // A size that does not fit in 32 bits gives the same -1 as a missing file, so a caller of
  // gen_vfilesize cannot tell the two apart by the result. gen_filesize returns the full value for
  // the same file.
  EXPECT_EQ(gen_vfilesize(five.c_str()), -1);
  EXPECT_EQ(gen_vfilesize(tmp.file("missing").c_str()), -1);

  gen_statbuf st;
  ASSERT_EQ(gen_stat64(five.c_str(), &st), 0);
  EXPECT_EQ(st.size, 0x40000000);  // the low 32 bits of 5 GiB
  errno = 0;
  // The raw calls refuse a file whose size does not fit and set ERANGE, while gen_stat64 succeeds,
  // cuts size to its low 32 bits and keeps the full value in size64. For 5 GiB, 0x140000000
  // becomes 0x40000000.
  EXPECT_EQ(gen_raw_stat(five.c_str(), &st), -1);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(gen_raw_stat(three.c_str(), &st), 0);
  int fd = open(five.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_EQ(gen_raw_fstat(fd, &st), -1);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(gen_fstat64(fd, &st), 0);
  EXPECT_EQ(st.size64, int64_t{5} << 30);
  close(fd);
  EXPECT_EQ(gen_raw_fstat(-1, &st), -1);
}

TEST(GenFile, SixtyFourBitPositions) {
  TempDir tmp;
  std::string path = tmp.file("big");
  sparse_file(path, int64_t{5} << 30);
  FILE *f = gen_fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // The position is 4.5 GiB, 0x120000000, which lies inside the file but beyond 32 bits. If it
  // were cut to 32 bits on the way, gen_ftell64 would return 0x20000000 instead.
  EXPECT_EQ(gen_fseek64(f, int64_t{9} << 29, SEEK_SET), 0);
  EXPECT_EQ(gen_ftell64(f), int64_t{9} << 29);
  EXPECT_EQ(gen_fseek64(f, -1, SEEK_SET), -1);
  fclose(f);
  int fd = gen_open(path.c_str(), PLAT_O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(gen_lseek64(fd, 0, SEEK_END), int64_t{5} << 30);
  EXPECT_EQ(gen_lseek64(fd, -1, SEEK_SET), -1);
  close(fd);
  // The result is -1 for a valid path as well as for null arguments.
  EXPECT_EQ(gen_unsupported_file_op(path.c_str(), nullptr), -1);
  EXPECT_EQ(gen_raw_unsupported(nullptr, nullptr), -1);
}

TEST(GenFile, OpeningFormsWithTheSystemsFlags) {
  TempDir tmp;
  std::string path = tmp.file("made");
  // Only write permission is requested, yet the mode checked below is 0600: the owner can also
  // read the file, and group and others get nothing.
  int fd = gen_creat(path.c_str(), PLAT_S_IWRITE);
  ASSERT_GE(fd, 0) << strerror(errno);
  EXPECT_EQ(write(fd, "xy", 2), 2);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  close(fd);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // written and readable by the owner

  // Append mode puts the "z" after the two bytes written before. Without it the write would start
  // at offset 0 and leave "zy".
  fd = gen_open(path.c_str(), PLAT_O_WRONLY | PLAT_O_APPEND, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, "z", 1), 1);
  close(fd);
  EXPECT_EQ(testsupport::readFile(path), "xyz");
  fd = gen_creat_plain(path.c_str(), PLAT_S_IREAD | PLAT_S_IWRITE);  // truncates
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(testsupport::readFile(path), "");

  fd = gen_open_plain(tmp.file("new").c_str(), PLAT_O_RDWR | PLAT_O_CREAT | PLAT_O_EXCL | PLAT_O_BINARY,
                      PLAT_S_IREAD | PLAT_S_IWRITE);
  ASSERT_GE(fd, 0);
  close(fd);
  errno = 0;
  // The same exclusive creation succeeded just above. It must fail now because the file exists,
  // and errno is cleared first so that EEXIST can only come from this call.
  EXPECT_EQ(gen_open_plain(tmp.file("new").c_str(), PLAT_O_RDWR | PLAT_O_CREAT | PLAT_O_EXCL, 0), -1);
  EXPECT_EQ(errno, EEXIST);

  FILE *f = gen_fopen_plain(tmp.file("new").c_str(), "wt");
  ASSERT_NE(f, nullptr);
  EXPECT_NE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, 0);
  fputs("a\nb\n", f);
  // Reopening returns the same FILE object, so f and g name one stream and it is closed once. The
  // text still buffered for "new" is written out when the stream is switched to the other file,
  // and the content check below relies on that.
  FILE *g = gen_freopen_plain(path.c_str(), "r", f);
  ASSERT_EQ(g, f);
  EXPECT_NE(fcntl(fileno(g), F_GETFD) & FD_CLOEXEC, 0);
  fclose(g);
  EXPECT_EQ(testsupport::readFile(tmp.file("new")), "a\nb\n");  // no text mode
  EXPECT_EQ(gen_freopen(path.c_str(), "r", nullptr), nullptr);
}

// Mapping granularity of the system the offsets below were worked out for.
uint64_t sixty_four_k() { return 65536; }

// Offset 70000 is rounded down to 65536, so the wanted byte lies 4464 bytes into the mapping, and
// the mapped length is 4464 + 100 = 4564. The text has 70100 bytes, so the range ends exactly at
// the end of the file. The record pointer starts as a bogus non-null value, which shows that the
// call replaces it.
TEST(GenFile, MappingIsAlignedDownToTheGranularity) {
  // 65536 is a multiple of every page size, so the real mapping works with
  // it and the figures are the system's own. The granularity is read once
  // and kept for the process, so this runs where no mapping was made before.
  QVR_IN_FRESH_PROCESS({
    plat_file_table()->granularity = sixty_four_k;
    TempDir tmp;
    std::string text(70100, '.');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    std::string path = tmp.write("f", text);
    gen_mapping *record = reinterpret_cast<gen_mapping *>(1);
    char *p = static_cast<char *>(gen_mapfile(path.c_str(), 100, 70000, 1, 0, &record));
    ASSERT_NE(p, nullptr) << strerror(errno);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->length, 4564u);
    EXPECT_EQ(p, static_cast<char *>(record->base) + 4464);
    EXPECT_EQ(std::string(p, 100), text.substr(70000, 100));
    EXPECT_EQ(static_cast<char *>(record->base)[0], text[65536]);
    EXPECT_EQ(gen_unmapfile(record), 0);
    plat_file_reset();
  });
}

TEST(GenFile, MappingWithThePageSize) {
  TempDir tmp;
  // The granularity comes from the running system, so the offsets are expressed through it rather
  // than as fixed numbers. The 'Q' at page + 5 marks the byte that the mappings below must find.
  uint64_t page = plat_map_granularity();
  std::string text(static_cast<size_t>(page) * 3, 'x');
  text[page + 5] = 'Q';
  std::string path = tmp.write("f", text);

  // Read-write: writes reach the file.
  gen_mapping *record = nullptr;
  // The offset page + 5 is rounded down to page, so the mapping covers 5 + 10 = 15 bytes and p
  // points 5 bytes past its base. The two flags after the offset select the mode: 0, 0 is
  // read-write, 1, 0 read-only and 1, 1 copy on write.
  char *p = static_cast<char *>(gen_mapfile(path.c_str(), 10, page + 5, 0, 0, &record));
  ASSERT_NE(p, nullptr) << strerror(errno);
  EXPECT_EQ(record->length, 15u);
  EXPECT_EQ(*p, 'Q');
  p[1] = 'W';
  // Unmapping takes the record, not p, because p need not be the start of the mapping.
  EXPECT_EQ(gen_unmapfile(record), 0);
  EXPECT_EQ((*testsupport::readFile(path))[page + 6], 'W');

  // Copy on write: writes stay private, also for a read-only file.
  p = static_cast<char *>(gen_mapfile(path.c_str(), 10, page + 5, 1, 1, &record));
  ASSERT_NE(p, nullptr);
  p[0] = 'C';
  EXPECT_EQ(gen_unmapfile(record), 0);
  EXPECT_EQ((*testsupport::readFile(path))[page + 5], 'Q');

  // A length of 0 maps the rest of the file.
  p = static_cast<char *>(gen_mapfile(path.c_str(), 0, 2, 1, 0, &record));
  ASSERT_NE(p, nullptr);
  // Offset 2 is rounded down to 0, so the mapping covers the whole file of three pages. p is 2
  // bytes past the base, which puts the 'Q' from file offset page + 5 at p[page + 3].
  EXPECT_EQ(record->length, 3 * page);
  EXPECT_EQ(p[page + 3], 'Q');
  EXPECT_EQ(gen_unmapfile(record), 0);
}

TEST(GenFile, MappingPastTheEnd) {
  TempDir tmp;
  std::string path = tmp.write("f", "short");
  gen_mapping *record = nullptr;
  // Read-only pages past the end could not be touched: refused.
  EXPECT_EQ(gen_mapfile(path.c_str(), 100, 0, 1, 0, &record), nullptr);
  EXPECT_EQ(record, nullptr);
  // A writable mapping grows the file to cover it.
  char *p = static_cast<char *>(gen_mapfile(path.c_str(), 100, 0, 0, 0, &record));
  ASSERT_NE(p, nullptr);
  p[99] = 'E';
  EXPECT_EQ(gen_unmapfile(record), 0);
  std::string now = *testsupport::readFile(path);
  // The file grows to the requested 100 bytes and not to a full page, and the five bytes it had
  // stay in front.
  ASSERT_EQ(now.size(), 100u);
  EXPECT_EQ(now.substr(0, 5), "short");
  EXPECT_EQ(now[99], 'E');

  std::string empty = tmp.write("empty", "");
  // An empty file leaves nothing for length 0 to map, so the call fails.
  EXPECT_EQ(gen_mapfile(empty.c_str(), 0, 0, 1, 0, &record), nullptr);
  EXPECT_EQ(gen_mapfile(tmp.file("missing").c_str(), 10, 0, 1, 0, &record), nullptr);
  // The last successful mapping left a non-null pointer in record, so null here shows that a
  // failing call resets it. A caller cannot be left with a record that was already unmapped.
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(gen_mapfile_fd(-1, 10, 0, 1, 0, &record), nullptr);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(gen_unmapfile(nullptr), -1);
}

TEST(GenFile, ReportingReads) {
  TempDir tmp;
  std::string path = tmp.write("data", "abcd");
  FILE *f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  MessageCapture messages;
  char buf[8] = {};
  // The result counts elements, not bytes: four bytes read as two elements of two give 2.
  EXPECT_EQ(gen_safe_fread64("data", buf, 2, 2, f), 2);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_TRUE(messages.messages().empty());
  // Reaching the end of the file is reported like a read error and returns 0. A null name only
  // changes the text to "file", while a null buffer returns -1 and is reported as an internal
  // error.
  EXPECT_EQ(gen_safe_fread64("data", buf, 1, 4, f), 0);  // at the end
  EXPECT_EQ(gen_safe_fread64(nullptr, buf, 1, 4, f), 0);
  EXPECT_EQ(gen_safe_fread64("data", nullptr, 1, 4, f), -1);
  fclose(f);
  ASSERT_EQ(messages.messages().size(), 3u);
  EXPECT_TRUE(messages.has(kPerror, "Error reading from 'data'"));
  EXPECT_TRUE(messages.has(kPerror, "Error reading from file"));
  EXPECT_TRUE(messages.has(kError, "internal: null buffer passed to gen_safe_fread64"));
}

TEST(GenFile, ReportingWrites) {
  TempDir tmp;
  std::string path = tmp.write("data", "");
  MessageCapture messages;
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(gen_safe_fwrite64("data", "xyz", 1, 3, f), 3);
  // Writing zero elements also returns 0 but sends no message, so a result of 0 alone does not
  // mean failure.
  EXPECT_EQ(gen_safe_fwrite64("data", "xyz", 1, 0, f), 0);
  EXPECT_TRUE(messages.messages().empty());
  fclose(f);
  f = fopen(path.c_str(), "rb");  // writes to a read-only stream fail
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(gen_safe_fwrite64("data", "xyz", 1, 3, f), 0);
  EXPECT_EQ(gen_safe_fwrite64(nullptr, "xyz", 1, 3, f), 0);
  fclose(f);
  // The whole list is compared, so each failed write must send exactly one message, in call order.
  EXPECT_EQ(messages.texts(kPerror), (std::vector<std::string>{"Error writing to 'data'", "Error writing to file"}));
  EXPECT_EQ(testsupport::readFile(path), "xyz");
}

TEST(GenFile, DirectoryTest) {
  TempDir tmp;
  std::string dir = tmp.mkdirs("d");
  std::string file = tmp.write("f", "x");
  // The result is 1 for a directory, 0 for something else or a missing name, and -1 for an empty
  // or null name. A trailing slash or backslash does not change the answer, even after a plain
  // file.
  struct Case {
    std::string name;
    int result;
  } cases[] = {
      {dir, 1},    {dir + "/", 1}, {dir + "\\", 1}, {file, 0}, {file + "/", 0}, {tmp.file("missing"), 0},
      {"/", 1},    {"C:", 0},  // no drives here
      {"C:\\", 0}, {"", -1},
  };
  for (const Case &c : cases) EXPECT_EQ(gen_isdir(c.name.c_str()), c.result) << c.name;
  EXPECT_EQ(gen_isdir(nullptr), -1);
  // A link is what it leads to.
  std::string to_dir = tmp.file("to_dir"), to_file = tmp.file("to_file");
  ASSERT_EQ(symlink(dir.c_str(), to_dir.c_str()), 0);
  ASSERT_EQ(symlink(file.c_str(), to_file.c_str()), 0);
  EXPECT_EQ(gen_isdir(to_dir.c_str()), 1);
  EXPECT_EQ(gen_isdir(to_file.c_str()), 0);
  EXPECT_EQ(gen_is_directory(dir.c_str()), 1);
  // The name is looked up inside the directory given first, so "d" is found although it does not
  // exist under that name alone.
  EXPECT_EQ(gen_isdir_in(tmp.path().c_str(), "d"), 1);
  EXPECT_EQ(gen_isdir_in(tmp.path().c_str(), "f"), 0);
  EXPECT_EQ(gen_isdir_in(nullptr, nullptr), -1);
}

// Shared by the two replacement functions below. They are plain function pointers in the path
// table and cannot carry state of their own, so the paths they receive are collected here in call
// order.
std::vector<std::string> g_paths;
// Claims that whatever path it is given is a directory, so the results depend only on how the path
// was prepared.
int recording_stat(const char *native_path, plat_stat_record *out) {
  g_paths.push_back(native_path);
  memset(out, 0, sizeof *out);
  out->mode = PLAT_S_IFDIR | 0755;
  return 0;
}
// Fails with EEXIST every time, which makes gen_mkdir go on to test whether the existing entry is
// a directory.
int recording_mkdir(const char *native_path, int) {
  g_paths.push_back(native_path);
  errno = EEXIST;
  return -1;
}

TEST(GenFile, RootsAreTestedWithTheirSeparator) {
  plat_path_table()->stat = recording_stat;
  plat_path_table()->mkdir = recording_mkdir;
  EXPECT_EQ(gen_isdir("\\\\srv\\share"), 1);
  EXPECT_EQ(gen_isdir("//srv/share/"), 1);
  EXPECT_EQ(gen_isdir("a\\b\\"), 1);
  // The replacement mkdir fails, yet the result is 0 because the stat that follows reports a
  // directory.
  EXPECT_EQ(gen_mkdir("\\\\srv\\share", 0755), 0);
  EXPECT_EQ(gen_mkdir("a\\b\\", 0755), 0);
  plat_path_reset();
  // Three directory tests record one path each, and two creations record two each, one for mkdir
  // and one for stat, which makes seven. A share root is passed on with its trailing separator,
  // while "a\b\" loses it and becomes "a/b".
  EXPECT_EQ(g_paths, (std::vector<std::string>{"//srv/share/", "//srv/share/", "a/b", "//srv/share/", "//srv/share/",
                                               "a/b", "a/b"}));
}

TEST(GenFile, ExecutableTest) {
  TempDir tmp;
  std::string dir = tmp.mkdirs("d");
  std::string ro_dir = tmp.mkdirs("ro");
  ASSERT_EQ(chmod(ro_dir.c_str(), 0555), 0);
  std::string tool = tmp.write("tool", "#!/bin/sh\n");
  ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
  std::string exe = tmp.write("other.exe", "MZ");
  ASSERT_EQ(chmod(exe.c_str(), 0700), 0);
  // The result is 1 for a file that can be run, 0 for one that exists but cannot, directories
  // included, and -1 for a missing, empty or null name.
  EXPECT_EQ(gen_isexecutable(tool.c_str()), 1);
  EXPECT_EQ(gen_isexecutable(dir.c_str()), 0);
  // A directory with a further attribute is still a directory.
  EXPECT_EQ(gen_isexecutable(ro_dir.c_str()), 0);
  // No ".exe" is added here.
  EXPECT_EQ(gen_isexecutable(tmp.file("other").c_str()), -1);
  EXPECT_EQ(gen_isexecutable(tmp.file("other.exe").c_str()), 1);
  EXPECT_EQ(gen_isexecutable(tmp.file("missing").c_str()), -1);
  EXPECT_EQ(gen_isexecutable(""), -1);
  EXPECT_EQ(gen_isexecutable(nullptr), -1);
  chmod(ro_dir.c_str(), 0755);
}

TEST(GenFile, ExecutableNeedsExecutePermissionForTheCurrentUser) {
  TempDir tmp;
  struct Case {
    unsigned mode;
    int executable;
  };
  // Every user may run 0755 and the owner 0700; nobody may run a file
  // without any execute bit, whoever the current user is.
  std::vector<Case> cases = {{0755, 1}, {0700, 1}, {0500, 1}, {0644, 0}, {0600, 0}, {0444, 0}};
  // The owner's own bits decide for the owner: group and others may run
  // this file, its owner may not (a superuser may run whatever has any
  // execute bit).
  if (geteuid() != 0) cases.push_back({0611, 0});
  for (const Case &c : cases) {
    // std::to_string prints the mode in decimal, so 0755 shows up as 493 in the trace and in the
    // file name f493. The modes in the table are distinct, which gives each case a file of its
    // own.
    SCOPED_TRACE(std::to_string(c.mode));
    const std::string file = tmp.write("f" + std::to_string(c.mode), "#!/bin/sh\n");
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    EXPECT_EQ(gen_isexecutable(file.c_str()), c.executable);
  }
}

TEST(GenFile, OneLevelDirectoryCreation) {
  TempDir tmp;
  std::string file = tmp.write("f", "x");
  EXPECT_EQ(gen_mkdir(tmp.path().c_str(), 0755), 0);  // exists already
  errno = 0;
  EXPECT_EQ(gen_mkdir(file.c_str(), 0755), -1);
  EXPECT_EQ(errno, EEXIST);
  // Backslashes count as separators and the trailing one is dropped. Mode 0750 passes unchanged
  // through the common umask 022, which only clears write permission for group and others, so the
  // exact comparison below holds under it.
  EXPECT_EQ(gen_mkdir((tmp.path() + "\\a\\").c_str(), 0750), 0);
  struct stat st;
  ASSERT_EQ(stat(tmp.file("a").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  // Depends on the directory "a" made just above, since only the last level is created.
  EXPECT_EQ(gen_mkdir((tmp.path() + "/a/b/").c_str(), 0777), 0);
  EXPECT_EQ(gen_isdir(tmp.file("a/b").c_str()), 1);
  errno = 0;
  EXPECT_EQ(gen_mkdir(tmp.file("x/y").c_str(), 0777), -1);  // one level only
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(gen_mkdir("C:", 0777), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(gen_mkdir(nullptr, 0777), -1);
  EXPECT_EQ(gen_mkdir_raw(tmp.file("raw").c_str(), 0700), 0);
  // Unlike gen_mkdir, the raw form fails when the directory already exists.
  EXPECT_EQ(gen_mkdir_raw(tmp.file("raw").c_str(), 0700), -1);
}

}  // namespace
