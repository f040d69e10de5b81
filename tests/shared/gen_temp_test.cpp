// Temporary files: the temporary directory, generated names and their
// counter, the builder form, pairs and near names, temporary directories,
// exclusive creation and mkstemp.
#include "shared/gen_temp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fd.h"
#include "platform/fs_temp.h"
#include "platform/io.h"
#include "platform/path.h"
#include "platform/process.h"
#include "shared/indgen.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

// The directory the temporary-directory hook answers in these tests.
std::string g_hook_dir;
// The hook is a plain function pointer and cannot carry a directory, so the global does. The
// pointer returned holds until g_hook_dir is assigned again, which SetUp does for each test.
const char *test_tmpdir(const char *) { return g_hook_dir.c_str(); }

// Names are made from the process id and a counter. Resetting the counter and fixing the id makes
// them predictable, so the tests can spell out the exact name they expect and plant files in its
// way.
class GenTempTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gen_temp_internal::reset();
    plat_process_table()->getpid = [] { return int32_t{4660}; };
    g_hook_dir = dir_.path();
  }
  // Tests exchange functions in these tables and the directory hook. They are put back here so
  // that later tests work with the real calls.
  void TearDown() override {
    plat_process_reset();
    plat_fs_temp_reset();
    plat_path_reset();
    gen_tmpdir_hook = gen_gettmpdir;
  }
  std::string name(const char *suffix) {
    // The name is built in a local buffer, so the result is returned as a string of its own. A
    // failed search becomes "(null)", which makes the comparison fail instead of building a string
    // from a null pointer.
    char buf[GEN_TMPNAME_MAX];
    const char *r = gen_tmpname_in(dir_.path().c_str(), buf, suffix, nullptr, nullptr, nullptr, nullptr);
    return r ? r : "(null)";
  }
  std::string in_dir(const std::string &leaf) const { return dir_.path() + "/" + leaf; }

  TempDir dir_;
  ScopedEnv builder_{"BUILDER_TEMPORARY_NAME", std::nullopt};
};

TEST_F(GenTempTest, NamesFollowThePatternAndCount) {
  // 4660 is 4 * 1024 + 17 * 32 + 20: base-32 digits 4, h, k.
  EXPECT_EQ(name(".tmp"), in_dir("qz_00004hk1.tmp"));
  // The first name was never created and is still free, but each call moves the counter on, so it
  // is not given out twice. The dot is supplied when the suffix lacks one and is not doubled when
  // it has one.
  EXPECT_EQ(name("tmp"), in_dir("qz_00004hk2.tmp"));
  EXPECT_EQ(name(""), in_dir("qz_00004hk3."));
  EXPECT_EQ(name(nullptr), in_dir("qz_00004hk4."));
}

TEST_F(GenTempTest, PidDigitsCoverAllThirtyTwoBits) {
  // Seven digits of five bits hold 35 bits, so a 32-bit id is never cut and the field keeps a
  // fixed width.
  plat_process_table()->getpid = [] { return int32_t{0x7FFFFFFF}; };
  // 2^31 - 1 in base 32, most significant first: 1 (two bits), then vvvvvv.
  EXPECT_EQ(name("x"), in_dir("qz_1vvvvvv1.x"));
}

TEST_F(GenTempTest, TakenNamesMoveTheCounterOn) {
  dir_.write("qz_00004hk1.tmp", "");
  // A link counts as taken whether or not it leads anywhere.
  ASSERT_EQ(symlink(in_dir("nowhere").c_str(), in_dir("qz_00004hk2.tmp").c_str()), 0);
  EXPECT_EQ(name("tmp"), in_dir("qz_00004hk3.tmp"));
  // Testing the name looked at the link itself and created nothing at its target.
  EXPECT_FALSE(fs::exists(in_dir("nowhere")));
}

TEST_F(GenTempTest, CounterDigitsAndWrap) {
  // The counter is moved on before use. 32 becomes 33, which is 1 * 32 + 1 and gives "11", and
  // 1023 becomes 1024, giving "100". 0xFFFFE becomes 0xFFFFF, twenty bits and so four v's. From
  // there it wraps and skips 0, giving "1".
  struct Case {
    int32_t before;
    const char *digits;
  } cases[] = {{32, "11"}, {1, "2"}, {31, "10"}, {0xFFFFE, "vvvv"}, {0xFFFFF, "1"}, {1023, "100"}};
  for (const Case &c : cases) {
    gen_temp_internal::set_counter(c.before);
    EXPECT_EQ(name("t"), in_dir(std::string("qz_00004hk") + c.digits + ".t")) << c.before;
  }
}

TEST_F(GenTempTest, NoDirectoryGivesARelativeName) {
  char buf[GEN_TMPNAME_MAX];
  // Neither a null nor an empty directory may leave a slash in front, which would turn the name
  // into one in the root directory.
  EXPECT_STREQ(gen_tmpname_in(nullptr, buf, "o", nullptr, nullptr, nullptr, nullptr), "qz_00004hk1.o");
  EXPECT_STREQ(gen_tmpname_in("", buf, "o", nullptr, nullptr, nullptr, nullptr), "qz_00004hk2.o");
}

TEST_F(GenTempTest, FirstNameIsAllocatedWhenNoBufferIsGiven) {
  char *r = gen_tmpname_in(dir_.path().c_str(), nullptr, ".obj", nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::string(r), in_dir("qz_00004hk1.obj"));
  // This result is released with free, whereas the names of temporary directories further down go
  // to gen_free.
  free(r);
}

TEST_F(GenTempTest, ThreeNamesKeepWhatTheyAccepted) {
  // The third name is tested afresh in every pass; the first two keep the
  // counter value they were accepted with.
  dir_.write("qz_00004hk1.c", "");
  char a[GEN_TMPNAME_MAX], b[GEN_TMPNAME_MAX], c[GEN_TMPNAME_MAX];
  // The result is the first buffer itself. With the counter at 1 the .a and .b names are free but
  // .c is taken, so the counter moves to 2 and the third name alone is made anew.
  ASSERT_EQ(gen_tmpname_in(dir_.path().c_str(), a, "a", b, ".b", c, "c"), a);
  EXPECT_EQ(std::string(a), in_dir("qz_00004hk1.a"));
  EXPECT_EQ(std::string(b), in_dir("qz_00004hk1.b"));
  EXPECT_EQ(std::string(c), in_dir("qz_00004hk2.c"));
}

TEST_F(GenTempTest, SecondNameTakenMovesOnlyItself) {
  dir_.write("qz_00004hk1.b", "");
  char a[GEN_TMPNAME_MAX], b[GEN_TMPNAME_MAX];
  // The names of one call need not share a counter value: .a was accepted at 1 and is kept, while
  // .b had to go on to 2.
  ASSERT_NE(gen_tmpname_in(dir_.path().c_str(), a, "a", b, "b", nullptr, nullptr), nullptr);
  EXPECT_EQ(std::string(a), in_dir("qz_00004hk1.a"));
  EXPECT_EQ(std::string(b), in_dir("qz_00004hk2.b"));
}

TEST_F(GenTempTest, BuilderNameIsTriedFirst) {
  ScopedEnv env("BUILDER_TEMPORARY_NAME", "build.out");
  // The builder name takes the place of the whole qz_ pattern, and the suffix is joined to it by
  // the same rule of a single dot.
  EXPECT_EQ(name("o"), in_dir("build.out.o"));
  ScopedEnv dotted("BUILDER_TEMPORARY_NAME", "build.");
  EXPECT_EQ(name(".o"), in_dir("build.o"));
  // Empty counts as unset.
  ScopedEnv empty("BUILDER_TEMPORARY_NAME", "");
  // Still 1: the two builder names above used up no counter value.
  EXPECT_EQ(name("o"), in_dir("qz_00004hk1.o"));
}

TEST_F(GenTempTest, BuilderNameTakenGivesCounterNames) {
  ScopedEnv env("BUILDER_TEMPORARY_NAME", "a");
  dir_.write("a.o", "");
  // Once a.o is taken, the counter digits replace the one-letter base instead of following it.
  EXPECT_EQ(name("o"), in_dir("1.o"));
  // A base name shorter than the longest counter still has room for it.
  dir_.write("a.o", "");
  // The next counter value is the longest, vvvv, four characters where the base has one, so the
  // room must be reckoned from the counter and not from the base.
  gen_temp_internal::set_counter(0xFFFFE);
  EXPECT_EQ(name("o"), in_dir("vvvv.o"));
}

TEST_F(GenTempTest, NamesNeverOutgrowTheDocumentedSize) {
  // A directory that does not exist: every name in it is free.
  std::string deep = "/nonexistent-qvr";
  while (deep.size() < 3900) deep += "/" + std::string(200, 'd');
  // The loop starts at 16 characters and adds 201 at a time, so it ends at 4036. Cutting to
  // exactly 3900 makes the sums below hold.
  deep.resize(3900);
  // directory '/' "qz_" 7 digits 1 digit '.' suffix: 3900 + 1 + 12 + suffix.
  size_t fits = GEN_TMPNAME_MAX - 1 - (deep.size() + 1 + 12);
  std::string suffix(fits, 's');
  std::vector<char> buf(GEN_TMPNAME_MAX);
  // The guard counts the longest counter, three digits more than the first.
  suffix.resize(fits - 3);
  // The name uses one counter digit, but room for four is demanded. The longest suffix accepted is
  // therefore three short of what would fit, and the name ends three characters below the limit.
  const char *r = gen_tmpname_in(deep.c_str(), buf.data(), suffix.c_str(), nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(strlen(r), GEN_TMPNAME_MAX - 1 - 3u);
  // One character more would still fit with a one-digit counter. It is refused up front, because
  // the name could outgrow the buffer once the counter gets longer.
  suffix += "s";
  errno = 0;
  EXPECT_EQ(gen_tmpname_in(deep.c_str(), buf.data(), suffix.c_str(), nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(errno, ENAMETOOLONG);
  std::string long_dir(5000, 'x');
  EXPECT_EQ(gen_tmpname_in(long_dir.c_str(), buf.data(), "t", nullptr, nullptr, nullptr, nullptr), nullptr);
  // The limit holds for an allocated name as well, where no buffer of the caller's is at stake.
  EXPECT_EQ(gen_tmpname_in(long_dir.c_str(), nullptr, "t", nullptr, nullptr, nullptr, nullptr), nullptr);
  // A long second or third suffix is refused as well.
  std::vector<char> b2(GEN_TMPNAME_MAX);
  std::string huge(GEN_TMPNAME_MAX, 'h');
  EXPECT_EQ(gen_tmpname_in(dir_.path().c_str(), buf.data(), "a", b2.data(), huge.c_str(), nullptr, nullptr), nullptr);
  EXPECT_EQ(gen_tmpname_in(dir_.path().c_str(), buf.data(), "a", nullptr, nullptr, b2.data(), huge.c_str()), nullptr);
}

TEST_F(GenTempTest, LongBuilderNameIsRefused) {
  ScopedEnv env("BUILDER_TEMPORARY_NAME", std::string(GEN_TMPNAME_MAX, 'b'));
  char buf[GEN_TMPNAME_MAX];
  // A builder name that is too long makes the call fail; it does not fall back to a counter name.
  EXPECT_EQ(gen_tmpname_in(dir_.path().c_str(), buf, "o", nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(GenTempTest, DirectoryThatCannotBeExaminedGivesNoName) {
  // Of the failures of this test, ENOENT means that a name is free. EACCES says nothing about it,
  // so the search gives up instead of handing out a name that may exist or trying further counter
  // values.
  plat_fs_temp_table()->lstat_type = [](const char *, int *) {
    errno = EACCES;
    return -1;
  };
  char buf[GEN_TMPNAME_MAX];
  EXPECT_EQ(gen_tmpname_in(dir_.path().c_str(), buf, "o", nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(gen_tmpname_in(dir_.path().c_str(), nullptr, "o", nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(GenTempTest, TmpnamesUseTheHook) {
  gen_tmpdir_hook = test_tmpdir;
  char buf[GEN_TMPNAME_MAX];
  // gen_tmpname takes its directory from the hook. This hook disregards its argument, so "ignored"
  // appears nowhere in the result.
  ASSERT_NE(gen_tmpname("ignored", buf, "tmp"), nullptr);
  EXPECT_EQ(std::string(buf), in_dir("qz_00004hk1.tmp"));
}

TEST_F(GenTempTest, PairFindsAFreeTwin) {
  TempDir second;
  gen_tmpdir_hook = test_tmpdir;
  std::string twin = second.write("qz_00004hk1.b", "");
  char buf[GEN_TMPNAME_MAX];
  ASSERT_NE(gen_tmpname_pair(nullptr, buf, "a", second.path().c_str(), "b"), nullptr);
  // qz_00004hk1.a was free, but its twin in the second directory was not. A pair shares one
  // counter value, so both move to 2.
  EXPECT_EQ(std::string(buf), in_dir("qz_00004hk2.a"));
  EXPECT_FALSE(fs::exists(second.file("qz_00004hk2.b")));
  // The second directory holds for that one search only.
  char b2[GEN_TMPNAME_MAX];
  dir_.write("qz_00004hk3.b", "");
  // An ordinary search again: .a is free at 3, while .b is taken in dir_ and moves to 4. Had the
  // second directory still been in force, 3 would have been free for .b too.
  ASSERT_NE(gen_tmpname_in(dir_.path().c_str(), buf, "a", b2, "b", nullptr, nullptr), nullptr);
  EXPECT_EQ(std::string(b2), in_dir("qz_00004hk4.b"));
}

TEST_F(GenTempTest, NearNames) {
  gen_tmpdir_hook = test_tmpdir;
  // Only the directory part of this path matters; main.c itself is never created.
  std::string file = dir_.mkdirs("obj") + "/main.c";
  char *beside = gen_tmpname_near(file.c_str(), "o");
  ASSERT_NE(beside, nullptr);
  EXPECT_EQ(std::string(beside), in_dir("obj/qz_00004hk1.o"));
  free(beside);
  char *relative = gen_tmpname_near("main.c", "o");
  ASSERT_NE(relative, nullptr);
  EXPECT_STREQ(relative, "qz_00004hk2.o");
  free(relative);
  // Without a file to stay near, the name goes to the directory the hook gives.
  char *in_tmp = gen_tmpname_near(nullptr, "cmd");
  ASSERT_NE(in_tmp, nullptr);
  EXPECT_EQ(std::string(in_tmp), in_dir("qz_00004hk3.cmd"));
  free(in_tmp);
}

TEST_F(GenTempTest, TemporaryDirectoryNamesCountThroughTheirSequence) {
  plat_process_table()->getpid = [] { return int32_t{0x51A2B}; };
  gen_tmpdir_hook = test_tmpdir;
  char *first = gen_tmpdir_name(nullptr);
  ASSERT_NE(first, nullptr);
  // The process id enters with its last four hexadecimal digits, 1A2B of 51A2B, followed by two
  // sequence characters that start at "aa".
  EXPECT_EQ(std::string(first), in_dir("qz1A2Baa"));
  gen_free(first);

  // The last character runs a..z then 0..9, then carries.
  std::string order = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Takes the 36 names from "aa" to "a9", so the next free one needs the carry to "ba".
  for (char c : order) dir_.mkdirs(std::string("qz1A2Ba") + c);
  char *next = gen_tmpdir_name(nullptr);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(std::string(next), in_dir("qz1A2Bba"));
  gen_free(next);

  for (char hi : order)
    for (char lo : order) dir_.write(std::string("qz1A2B") + hi + lo, "");
  errno = 0;
  // With the 36 * 36 = 1296 names taken, the search has to end with null rather than start over
  // for ever.
  EXPECT_EQ(gen_tmpdir_name(nullptr), nullptr);
  // Frees the very last name of the sequence, which is found only if the search goes right to its
  // end.
  fs::remove(in_dir("qz1A2B99"));
  char *last = gen_tmpdir_name(nullptr);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(std::string(last), in_dir("qz1A2B99"));
  gen_free(last);
}

TEST_F(GenTempTest, MakeTemporaryDirectory) {
  gen_tmpdir_hook = test_tmpdir;
  plat_process_table()->getpid = [] { return int32_t{0xBEEF}; };
  // Mode 0 asks for the default, which is 0700: access for the owner alone.
  char *made = gen_mktmpdir(nullptr, 0);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(std::string(made), in_dir("qzBEEFaa"));
  struct stat st;
  ASSERT_EQ(stat(made, &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  gen_free(made);
  char *second = gen_mktmpdir(nullptr, 0755);
  ASSERT_NE(second, nullptr);
  // The first directory now exists, so the sequence moves on by one.
  EXPECT_EQ(std::string(second), in_dir("qzBEEFab"));
  gen_free(second);
}

TEST_F(GenTempTest, MakeTemporaryDirectoryMovesOnWhenRaced) {
  gen_tmpdir_hook = test_tmpdir;
  plat_process_table()->getpid = [] { return int32_t{0xBEEF}; };
  // Someone makes qzBEEFaa between the test for the name and mkdir.
  static std::string raced;
  raced = in_dir("qzBEEFaa");
  // For the raced name it makes the directory itself and then reports EEXIST, as if another
  // process had been quicker. Other paths go to the real mkdir. The path is kept in a static
  // because a lambda that captures cannot become a function pointer.
  plat_path_table()->mkdir = [](const char *path, int mode) {
    if (raced == path && !fs::exists(raced)) {
      fs::create_directory(raced);
      errno = EEXIST;
      return -1;
    }
    return ::mkdir(path, static_cast<mode_t>(mode));
  };
  char *made = gen_mktmpdir(nullptr, 0);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(std::string(made), in_dir("qzBEEFab"));
  gen_free(made);
  // A read-only file system is no collision, so another name would not help: the call fails at
  // once and leaves errno for the caller.
  plat_path_table()->mkdir = [](const char *, int) {
    errno = EROFS;
    return -1;
  };
  errno = 0;
  EXPECT_EQ(gen_mktmpdir(nullptr, 0), nullptr);
  EXPECT_EQ(errno, EROFS);
}

TEST_F(GenTempTest, CreateNewFileIsExclusive) {
  std::string path = in_dir("new");
  // Mode 0 stands for 0600 here. The descriptor must not be inherited either, or child processes
  // would hold the file open.
  int fd = gen_create_new_file(path.c_str(), 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(plat_fd_get_inherit(fd), 0);
  plat_close(fd);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  errno = 0;
  // The file exists from the first call, so the second must fail and not open or empty it.
  EXPECT_EQ(gen_create_new_file(path.c_str(), 0), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(gen_create_new_file(nullptr, 0), -1);
}

TEST_F(GenTempTest, TemporaryFileTakesTheNextNameWhenRaced) {
  // The name test finds qz_00004hk1.cmd free, but a planted link takes it
  // before the file is created: the link is left alone and the next name
  // is used.
  std::string target = in_dir("victim");
  ASSERT_EQ(symlink(target.c_str(), in_dir("qz_00004hk1.cmd").c_str()), 0);
  static std::string planted;
  planted = in_dir("qz_00004hk1.cmd");
  // Reports the planted link as absent and gives true answers about other paths. This reproduces
  // the moment between testing a name and creating the file, where exclusive creation has to
  // notice the link.
  plat_fs_temp_table()->lstat_type = [](const char *path, int *type) {
    if (planted == path) {
      errno = ENOENT;
      return -1;
    }
    struct stat st;
    if (::lstat(path, &st) != 0) return -1;
    *type = PLAT_FTYPE_FILE;
    return 0;
  };
  int fd = -1;
  char *made = gen_tmpfile_near((dir_.path() + "/x").c_str(), "cmd", &fd);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(std::string(made), in_dir("qz_00004hk2.cmd"));
  EXPECT_GE(fd, 0);
  // Had the open followed the link, the target would exist now.
  EXPECT_FALSE(fs::exists(target));
  plat_close(fd);
  free(made);
  // Without a place for the descriptor the call is refused, since the caller could never close the
  // file.
  EXPECT_EQ(gen_tmpfile_near(nullptr, "cmd", nullptr), nullptr);
}

TEST_F(GenTempTest, TemporaryFileStopsOnOtherErrors) {
  plat_path_table()->open = [](const char *, int, int) {
    errno = ENOSPC;
    return -1;
  };
  // Starts at a value that is neither valid here nor -1, so the check below shows that a failure
  // writes -1.
  int fd = 7;
  errno = 0;
  EXPECT_EQ(gen_tmpfile_near((dir_.path() + "/x").c_str(), "cmd", &fd), nullptr);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(errno, ENOSPC);
}

TEST_F(GenTempTest, MkstempReplacesTheXs) {
  std::string tmpl = in_dir("fileXXXXXX");
  // The template is rewritten in place, so it needs a writable buffer with its own terminating
  // null.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = gen_mkstemp(buf.data());
  ASSERT_GE(fd, 0);
  std::string made = buf.data();
  EXPECT_EQ(made.size(), tmpl.size());
  EXPECT_EQ(made.substr(0, made.size() - 6), tmpl.substr(0, tmpl.size() - 6));
  // Relies on 'X' not being among the characters put in; otherwise a replaced place could not be
  // told from one left over.
  EXPECT_EQ(made.find('X', made.size() - 6), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  plat_close(fd);
}

TEST_F(GenTempTest, MkstempRestoresTheTemplateAfterThreeFailures) {
  static int tries;
  // Set here and not just in the declaration, because a static keeps its count when the test is
  // repeated in one process.
  tries = 0;
  plat_path_table()->open = [](const char *, int, int) {
    ++tries;
    errno = EEXIST;
    return -1;
  };
  std::string tmpl = in_dir("fXXXX");
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // Each attempt fails with EEXIST, which calls for another name, and the third ends the call. The
  // X's are put back so that the caller can use the template again.
  EXPECT_EQ(gen_mkstemp(buf.data()), -1);
  EXPECT_EQ(tries, 3);
  EXPECT_EQ(std::string(buf.data()), tmpl);
  char none[] = "no-x-at-end";
  errno = 0;
  // A template without an X at its end has nothing to replace, so it is refused with EINVAL and
  // left as it was.
  EXPECT_EQ(gen_mkstemp(none), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_STREQ(none, "no-x-at-end");
  EXPECT_EQ(gen_mkstemp(nullptr), -1);
}

TEST_F(GenTempTest, MkstempStream) {
  std::string tmpl = in_dir("sXXXXXX");
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  FILE *f = gen_mkstemp_stream(buf.data(), "w");
  ASSERT_NE(f, nullptr);
  fputs("data", f);
  // Closes the descriptor under the stream as well.
  fclose(f);
  EXPECT_EQ(testsupport::readFile(buf.data()), "data");

  plat_fs_temp_table()->fdopen = [](int, const char *) -> FILE * {
    errno = ENOMEM;
    return nullptr;
  };
  std::vector<char> again(tmpl.begin(), tmpl.end());
  again.push_back('\0');
  EXPECT_EQ(gen_mkstemp_stream(again.data(), "w"), nullptr);
  // The file had already been created when fdopen failed. With no stream to hand back, it has to
  // be removed again.
  EXPECT_FALSE(fs::exists(again.data()));
}

// ---- The temporary directory ----

class GenTmpdirTest : public ::testing::Test {
 protected:
  // The chosen directory is remembered between calls, so without this reset a test would get the
  // answer of the one before.
  void SetUp() override { gen_temp_internal::reset(); }
  void TearDown() override {
    plat_fs_temp_reset();
    plat_path_reset();
  }
  TempDir a_, b_, c_;
  // The tests change these variables with setenv directly; these members restore the former values
  // at the end.
  ScopedEnv tmp_{"TMP", std::nullopt}, temp_{"TEMP", std::nullopt}, tmpdir_{"TMPDIR", std::nullopt};
};

TEST_F(GenTmpdirTest, TmpIsKeptOnceChosen) {
  setenv("TMP", a_.path().c_str(), 1);
  const char *first = gen_gettmpdir(nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(first), a_.path());
  // The environment is not read again.
  setenv("TMP", b_.path().c_str(), 1);
  EXPECT_EQ(std::string(gen_gettmpdir(nullptr)), a_.path());
  // A call with a fallback chooses afresh.
  EXPECT_EQ(std::string(gen_gettmpdir("/")), b_.path());
}

TEST_F(GenTmpdirTest, VariablesInOrderAndOnlyReadableDirectories) {
  // TMP names a plain file and TEMP a path that does not exist, so both are passed over and TMPDIR
  // is taken. Once TEMP is usable it comes before TMPDIR. The fallback in b_ is never reached, but
  // passing one makes each call choose afresh.
  std::string file = a_.write("plain", "");
  setenv("TMP", file.c_str(), 1);
  setenv("TEMP", (a_.path() + "/missing").c_str(), 1);
  setenv("TMPDIR", c_.path().c_str(), 1);
  EXPECT_EQ(std::string(gen_gettmpdir(b_.path().c_str())), c_.path());
  setenv("TEMP", a_.path().c_str(), 1);
  EXPECT_EQ(std::string(gen_gettmpdir(b_.path().c_str())), a_.path());
}

TEST_F(GenTmpdirTest, FallbackIsCopiedAndReplaced) {
  std::string fb1 = b_.path(), fb2 = c_.path();
  const char *first = gen_gettmpdir(fb1.c_str());
  ASSERT_NE(first, nullptr);
  // A different pointer with the same text: the result is a copy and does not depend on how long
  // the caller keeps the string.
  EXPECT_NE(first, fb1.c_str());
  EXPECT_EQ(std::string(first), fb1);
  EXPECT_EQ(std::string(gen_gettmpdir(nullptr)), fb1);
  EXPECT_EQ(std::string(gen_gettmpdir(fb2.c_str())), fb2);
}

TEST_F(GenTmpdirTest, SystemDefaultWithoutVariablesOrFallback) {
  EXPECT_STREQ(gen_gettmpdir(nullptr), "/tmp");
  // A fallback that cannot be read is passed over like a bad variable. An empty TMP, set below,
  // does not count as a directory either.
  EXPECT_STREQ(gen_gettmpdir("/nonexistent/qvr"), "/tmp");
  ScopedEnv empty("TMP", "");
  EXPECT_STREQ(gen_gettmpdir("/nonexistent/qvr"), "/tmp");
}

TEST_F(GenTmpdirTest, CurrentDirectoryWhenNothingIsReadable) {
  // Refuses each path asked about, /tmp included, so that nothing but the last resort is left.
  plat_path_table()->access = [](const char *, int) {
    errno = EACCES;
    return -1;
  };
  EXPECT_STREQ(gen_gettmpdir(nullptr), ".");
  plat_path_reset();
}

}  // namespace
