// Directory reading, the account name and file times at the platform
// boundary: entries and their kind, the dot entries, links, refused
// handles and paths, and the replaceable tables.
#include "platform/dir.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "platform/filetime.h"
#include "platform/user.h"
#include "support/test_support.h"

namespace {

using testsupport::TempDir;

// Every entry of the directory with its kind.
std::map<std::string, int> entries(const std::string &path) {
  // Reads to the end and checks the return codes on the way: 1 for an entry, 0 at the end. A
  // failed open returns an empty map at once, so the reads below get only an open handle.
  std::map<std::string, int> out;
  intptr_t h = plat_dir_open(path.c_str());
  EXPECT_NE(h, PLAT_DIR_NONE) << path;
  if (h == PLAT_DIR_NONE) return out;
  plat_dir_entry e;
  int rc;
  while ((rc = plat_dir_read(h, &e)) == 1) out[e.name] = e.is_dir;
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(plat_dir_read(h, &e), 0);  // stays at the end
  EXPECT_EQ(plat_dir_close(h), 0);
  return out;
}

TEST(PlatformDir, EntriesWithTheirKind) {
  TempDir tmp;
  tmp.write("file", "x");
  tmp.mkdirs("dir");
  // The link targets are relative, so they resolve inside the temporary directory. A link takes
  // the kind of what it points to: link_dir counts as a directory, while the dangling one, with
  // nothing to follow, reports 0.
  ASSERT_EQ(symlink("dir", tmp.file("link_dir").c_str()), 0);
  ASSERT_EQ(symlink("file", tmp.file("link_file").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", tmp.file("dangling").c_str()), 0);
  std::map<std::string, int> expected = {{".", 1},        {"..", 1},        {"file", 0},    {"dir", 1},
                                         {"link_dir", 1}, {"link_file", 0}, {"dangling", 0}};
  EXPECT_EQ(entries(tmp.path()), expected);
  // Backslashes cross the boundary as slashes.
  std::string back = tmp.path();
  for (char &c : back)
    if (c == '/') c = '\\';
  EXPECT_EQ(entries(back), expected);
}

TEST(PlatformDir, EmptyPathIsTheCurrentDirectory) {
  TempDir tmp;
  tmp.write("only", "");
  // Declared after tmp and so destroyed before it.
  testsupport::ScopedCwd in_tmp(tmp.path());
  ASSERT_TRUE(in_tmp.entered());
  std::map<std::string, int> expected = {{".", 1}, {"..", 1}, {"only", 0}};
  EXPECT_EQ(entries(""), expected);
}

TEST(PlatformDir, RefusedPathsAndHandles) {
  TempDir tmp;
  errno = 0;
  EXPECT_EQ(plat_dir_open(tmp.file("missing").c_str()), PLAT_DIR_NONE);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  // An existing regular file is told apart from a missing path: ENOTDIR here, ENOENT above.
  EXPECT_EQ(plat_dir_open(tmp.write("f", "").c_str()), PLAT_DIR_NONE);
  EXPECT_EQ(errno, ENOTDIR);
  errno = 0;
  // A drive path has no counterpart here and is reported as not found.
  EXPECT_EQ(plat_dir_open("C:\\x"), PLAT_DIR_NONE);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(plat_dir_open(nullptr), PLAT_DIR_NONE);
  EXPECT_EQ(errno, EINVAL);
  plat_dir_entry e;
  // Zero is refused as well as PLAT_DIR_NONE, so a handle variable left at zero fails with EBADF
  // in both calls.
  for (intptr_t h : {PLAT_DIR_NONE, intptr_t{0}}) {
    errno = 0;
    EXPECT_EQ(plat_dir_read(h, &e), -1);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(plat_dir_close(h), -1);
    EXPECT_EQ(errno, EBADF);
  }
}

TEST(PlatformDir, TableCallsCanBeReplaced) {
  TempDir tmp;
  plat_dir_table()->open = [](const char *) -> void * {
    errno = EMFILE;
    return nullptr;
  };
  errno = 0;
  EXPECT_EQ(plat_dir_open(tmp.path().c_str()), PLAT_DIR_NONE);
  EXPECT_EQ(errno, EMFILE);
  plat_dir_reset();
  // With the system's calls back, an empty directory yields just the two dot entries.
  EXPECT_EQ(entries(tmp.path()).size(), 2u);
}

TEST(PlatformUser, AccountNameOfTheEffectiveUser) {
  char buf[257];
  struct passwd *pw = getpwuid(geteuid());
  // An account id may have no passwd entry, as in some containers; the lookup is then expected to
  // fail and there is no name to compare.
  if (!pw) {
    EXPECT_EQ(plat_user_name(buf, sizeof buf), -1);
    return;
  }
  ASSERT_EQ(plat_user_name(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, pw->pw_name);
  // Too small a buffer holds no part of the name.
  size_t n = strlen(pw->pw_name);
  errno = 0;
  // n leaves no room for the terminator: a name of 4 characters needs 5 bytes and is offered 4.
  EXPECT_EQ(plat_user_name(buf, n), -1);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(buf[0], '\0');
  errno = 0;
  EXPECT_EQ(plat_user_name(nullptr, 10), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(plat_user_name(buf, 0), -1);
}

TEST(PlatformUser, LookupCanBeReplaced) {
  plat_user_table()->user_name = [](char *, size_t) -> int {
    errno = ENOENT;
    return -1;
  };
  char buf[16] = "junk";
  errno = 0;
  EXPECT_EQ(plat_user_name(buf, sizeof buf), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(buf[0], '\0');
  plat_user_reset();
}

TEST(PlatformFileTime, SetsBothTimesOrNow) {
  TempDir tmp;
  const std::string f = tmp.write("f", "");
  // Access time comes first, then modification time; the two values differ so that a swap would
  // show. The last argument, 0, asks for the given times.
  ASSERT_EQ(plat_set_file_times(f.c_str(), 1234567890, 987654321, 0), 0);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_atime, 1234567890);
  EXPECT_EQ(st.st_mtime, 987654321);
  time_t before = time(nullptr);
  // With the last argument 1 the given times are ignored: the file gets the current time, not
  // second 1.
  ASSERT_EQ(plat_set_file_times(f.c_str(), 1, 1, 1), 0);
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_GE(st.st_mtime, before);
  errno = 0;
  EXPECT_EQ(plat_set_file_times(tmp.file("missing").c_str(), 1, 1, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(plat_set_file_times("C:\\f", 1, 1, 0), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
