// Host facts: host names and their cache, version names and tests from a
// fake version record, disk, memory, processors and the MVFS test.
#include "shared/gen_host.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "platform/host.h"
#include "shared/gen_switch.h"
#include "support/test_support.h"

using testsupport::ScopedEnv;

namespace {

// Host facts are cached for the whole process, so the cache is emptied before a test runs;
// otherwise a name found under one test's fakes would answer the next.
class GenHostTest : public ::testing::Test {
 protected:
  void SetUp() override { gen_host_internal::reset(); }
  // Tests overwrite entries of the platform table with their own functions, which must not outlive
  // the test. The switches are reset because one test has them read while its environment variable
  // is set.
  void TearDown() override {
    plat_host_reset();
    gen_switch_internal::reset();
  }
};

const char *g_short = "build7";
int g_resolves;
// A table entry is a plain function pointer and cannot capture, so the name to report comes from a
// global. strncpy writes no terminator when the name fills the buffer; the names used here are far
// shorter.
int fake_hostname(char *buf, size_t size) {
  strncpy(buf, g_short, size);
  return 0;
}
// The counter is what tells an answer from the cache apart from a fresh lookup, since both give
// the same text.
int fake_resolve(const char *name, char *out, size_t size) {
  ++g_resolves;
  std::string full = std::string(name) + ".lab.example";
  strncpy(out, full.c_str(), size);
  return 0;
}

// The argument 1 accepts the cached name and 0 forces a lookup: the count stays at 1 over two
// calls with 1 and becomes 2 after the call with 0. Asking for the short name costs no lookup.
TEST_F(GenHostTest, HostNameIsQualifiedAndCached) {
  g_resolves = 0;
  plat_host_table()->gethostname = fake_hostname;
  plat_host_table()->canonical_name = fake_resolve;
  EXPECT_STREQ(gen_hostname_short(), "build7");
  EXPECT_STREQ(gen_gethostname(1), "build7.lab.example");
  EXPECT_EQ(g_resolves, 1);
  EXPECT_STREQ(gen_gethostname(1), "build7.lab.example");
  EXPECT_EQ(g_resolves, 1);
  // Without the cache the name is resolved again.
  EXPECT_STREQ(gen_gethostname(0), "build7.lab.example");
  EXPECT_EQ(g_resolves, 2);
}

// A name that already has a dot counts as qualified, so the resolver is not called at all.
TEST_F(GenHostTest, DottedHostNameIsNotResolved) {
  g_resolves = 0;
  g_short = "node.site.example";
  plat_host_table()->gethostname = fake_hostname;
  plat_host_table()->canonical_name = fake_resolve;
  EXPECT_STREQ(gen_gethostname(1), "node.site.example");
  EXPECT_EQ(g_resolves, 0);
  // The fixture does not restore this global, so the test does; later tests expect "build7".
  g_short = "build7";
}

// When the lookup fails, the short name is the answer rather than null.
TEST_F(GenHostTest, UnresolvableNameStaysShort) {
  plat_host_table()->gethostname = fake_hostname;
  plat_host_table()->canonical_name = [](const char *, char *, size_t) {
    errno = ENOENT;
    return -1;
  };
  EXPECT_STREQ(gen_gethostname(1), "build7");
}

// Both fakes fill the buffer to its last byte and write no terminator, so the code under test has
// to end the string itself. A short name is cut to 255 characters and a full one to 1023.
// ENAMETOOLONG still counts as having a name, although the call returned -1.
TEST_F(GenHostTest, LongNamesAreCut) {
  static std::string long_name(2000, 'h');
  plat_host_table()->gethostname = [](char *buf, size_t size) {
    strncpy(buf, long_name.c_str(), size);
    errno = ENAMETOOLONG;
    return -1;
  };
  plat_host_table()->canonical_name = [](const char *, char *out, size_t size) {
    memset(out, 'c', size);
    return 0;
  };
  EXPECT_EQ(strlen(gen_hostname_short()), 255u);
  EXPECT_EQ(strlen(gen_gethostname(0)), 1023u);
}

// With an error other than a too long name there is nothing to use: the short name is empty and
// the full name is null.
TEST_F(GenHostTest, NoHostNameGivesNull) {
  plat_host_table()->gethostname = [](char *, size_t) {
    errno = EFAULT;
    return -1;
  };
  EXPECT_STREQ(gen_hostname_short(), "");
  EXPECT_EQ(gen_gethostname(1), nullptr);
}

// ---- Version facts from a fake version record ----

struct VersionCase {
  // False makes fake_version fail, and the numbers below are then not used.
  bool has_record;
  uint32_t platform_id, major, minor;
  const char *service_pack;
  const char *name;
  int is98, xp, vista, win8;
};

// Printed as the name it expects, so test listings stay readable.
void PrintTo(const VersionCase &c, std::ostream *os) { *os << '"' << c.name << '"'; }

VersionCase g_case;
int g_queries;
// Counts its calls, so the test can see whether an answer came from the cache. The service pack is
// copied without a bound and must fit the record's field.
int fake_version(plat_os_version *out) {
  ++g_queries;
  if (!g_case.has_record) {
    errno = ENOSYS;
    return -1;
  }
  out->platform_id = g_case.platform_id;
  out->major = g_case.major;
  out->minor = g_case.minor;
  strcpy(out->service_pack, g_case.service_pack);
  return 0;
}

class GenHostVersion : public ::testing::TestWithParam<VersionCase> {
 protected:
  // Each parameter brings another record, so the answers cached for the previous one have to go
  // first.
  void SetUp() override { gen_host_internal::reset(); }
  void TearDown() override { plat_host_reset(); }
};

TEST_P(GenHostVersion, NamesAndTests) {
  g_case = GetParam();
  g_queries = 0;
  plat_host_table()->os_version = fake_version;
  EXPECT_STREQ(gen_windows_version_name(0), g_case.name);
  EXPECT_STREQ(gen_windows_version_name(1), g_case.name);
  EXPECT_EQ(gen_is_windows98(), g_case.is98);
  EXPECT_EQ(gen_is_xp_or_later(), g_case.xp);
  EXPECT_EQ(gen_is_vista_or_later(), g_case.vista);
  EXPECT_EQ(gen_is_win8_or_later(), g_case.win8);
  // The count is taken after the first round instead of being fixed, so the test does not depend
  // on how many queries that round needs. The row without a record shows that a failed query is
  // remembered too.
  int asked = g_queries;
  // Asked again, everything answers from its cache.
  gen_windows_version_name(0);
  gen_windows_version_name(1);
  gen_is_windows98();
  gen_is_xp_or_later();
  gen_is_vista_or_later();
  gen_is_win8_or_later();
  EXPECT_EQ(g_queries, asked);
  EXPECT_EQ(gen_windows_version_name(2), nullptr);
  EXPECT_EQ(gen_windows_version_name(-1), nullptr);
}

// The service pack follows the name after one space, untrimmed: " A " gives "Windows 98  A ". A
// version without a name of its own, such as 10.0, is plain "Windows" yet still passes the
// later-than tests, and so does platform 3 with version 1.0.
INSTANTIATE_TEST_SUITE_P(
    Records, GenHostVersion,
    ::testing::Values(VersionCase{true, 2, 6, 1, "", "Windows 7", 0, 1, 1, 0},
                      VersionCase{true, 2, 5, 1, "Service Pack 3", "Windows XP Service Pack 3", 0, 1, 0, 0},
                      VersionCase{true, 2, 10, 0, "", "Windows", 0, 1, 1, 1},
                      VersionCase{true, 2, 6, 2, "", "Windows", 0, 1, 1, 1},
                      VersionCase{true, 2, 6, 0, "Service Pack 2", "Windows Vista Service Pack 2", 0, 1, 1, 0},
                      VersionCase{true, 2, 5, 0, "", "Windows 2000", 0, 0, 0, 0},
                      VersionCase{true, 2, 5, 2, "", "Windows Server2003", 0, 1, 0, 0},
                      VersionCase{true, 2, 4, 0, "Service Pack 6", "Windows NT Service Pack 6", 0, 0, 0, 0},
                      VersionCase{true, 1, 4, 0, "", "Windows 95", 0, 0, 0, 0},
                      VersionCase{true, 1, 4, 10, " A ", "Windows 98  A ", 1, 0, 0, 0},
                      VersionCase{true, 1, 4, 90, "", "Windows 98", 1, 0, 0, 0},
                      VersionCase{true, 3, 1, 0, "", "Windows", 0, 1, 1, 1},
                      VersionCase{false, 0, 0, 0, "", "Windows", 0, 0, 0, 0}),
    // Stable names: platform, major and minor of the record, or "NoRecord".
    [](const ::testing::TestParamInfo<VersionCase> &info) {
      const VersionCase &c = info.param;
      if (!c.has_record) return std::string("NoRecord");
      return "Platform" + std::to_string(c.platform_id) + "_" + std::to_string(c.major) + "_" + std::to_string(c.minor) +
             (c.service_pack[0] ? "_SP" : "");
    });

// No fake is installed, so this checks what the platform's own version entry leads to on the host
// running the tests.
TEST_F(GenHostTest, WithoutARecordEveryTestIsNo) {
  EXPECT_STREQ(gen_windows_version_name(0), "Windows");
  EXPECT_EQ(gen_is_windows98(), 0);
  EXPECT_EQ(gen_is_xp_or_later(), 0);
  EXPECT_EQ(gen_is_vista_or_later(), 0);
  EXPECT_EQ(gen_is_win8_or_later(), 0);
}

// ---- Disk, memory, processors ----

TEST_F(GenHostTest, DiskFreeOfAPathAndOfOneNotThereYet) {
  testsupport::TempDir dir;
  EXPECT_GT(gen_disk_free(dir.path().c_str()), 0u);
  // A file that does not exist yet is on its directory's volume.
  EXPECT_GT(gen_disk_free(dir.file("later/out.bin").c_str()), 0u);
  // Null, an empty path and a failed query all give 0, so a caller cannot tell them from a full
  // disk.
  EXPECT_EQ(gen_disk_free(nullptr), 0u);
  EXPECT_EQ(gen_disk_free(""), 0u);
  plat_host_table()->disk_free = [](const char *, uint64_t *bytes) {
    *bytes = 12345;
    return 0;
  };
  EXPECT_EQ(gen_disk_free(dir.path().c_str()), 12345u);
  plat_host_table()->disk_free = [](const char *, uint64_t *) {
    errno = EIO;
    return -1;
  };
  EXPECT_EQ(gen_disk_free(dir.path().c_str()), 0u);
}

// The second call sees the replaced entry at once, so this value is not cached.
TEST_F(GenHostTest, PhysicalMemory) {
  EXPECT_GT(gen_physical_memory(), 0u);
  plat_host_table()->physical_memory = [] { return uint64_t{16} << 30; };
  EXPECT_EQ(gen_physical_memory(), uint64_t{16} << 30);
}

// The number's prefix sets its base and trailing text is ignored: "0x10" is 16, "010" is octal 8
// and "3cpus" is 3. Zero, negative and unreadable values fall back to the platform's count, here
// 6.
TEST_F(GenHostTest, ProcessorCountFromTheEnvironment) {
  plat_host_table()->processor_count = [] { return 6; };
  struct Case {
    const char *value;
    int count;
  } cases[] = {{"0x10", 16}, {"12", 12}, {"010", 8}, {"0", 6}, {"-3", 6}, {"many", 6}, {"", 6}, {"3cpus", 3}};
  for (const Case &c : cases) {
    ScopedEnv env("QVR_NUM_HOST_PROCESSORS", c.value);
    EXPECT_EQ(gen_num_host_processors(), c.count) << c.value;
  }
  ScopedEnv unset("QVR_NUM_HOST_PROCESSORS", std::nullopt);
  EXPECT_EQ(gen_num_host_processors(), 6);
}

// The variable holds a valid 16, so a result of 6 can come only from the switch being off.
TEST_F(GenHostTest, SwitchOffIgnoresTheEnvironment) {
  plat_host_table()->processor_count = [] { return 6; };
  ScopedEnv env("QVR_NUM_HOST_PROCESSORS", "0x10");
  ScopedEnv off("QVR_GSW_HostProcessorsEnvVariable", "0");
  gen_switch_internal::reset();  // the switches are read again, with the variable set
  EXPECT_EQ(gen_num_host_processors(), 6);
}

// ---- MVFS ----

std::string g_asked;
const char *g_type = "mvfs";
// Records the path it was asked about, so tests can check which directory the code derived from
// the file name.
int fake_fs_type(const char *native, char *out, size_t size) {
  g_asked = native;
  strncpy(out, g_type, size);
  return 0;
}

// The file part is cut off and the trailing separator kept. The type is compared without regard to
// case.
TEST_F(GenHostTest, MvfsIsTheTypeOfTheDirectory) {
  plat_host_table()->fs_type = fake_fs_type;
  g_type = "mvfs";
  EXPECT_EQ(gen_is_mvfs("/view/vob/src/file.c"), 1);
  EXPECT_EQ(g_asked, "/view/vob/src/");
  g_type = "MVFS";
  EXPECT_EQ(gen_is_mvfs("/view/vob/file.c"), 1);
  g_type = "ext4";
  EXPECT_EQ(gen_is_mvfs("/view/vob/file.c"), 0);
}

// For a share, the question goes to the root of server and share, not to the file's directory, and
// backslashes become forward slashes.
TEST_F(GenHostTest, MvfsAsksTheShareRoot) {
  plat_host_table()->fs_type = fake_fs_type;
  g_type = "mvfs";
  g_asked.clear();
  EXPECT_EQ(gen_is_mvfs("\\\\server\\share\\dir\\f.c"), 1);
  EXPECT_EQ(g_asked, "//server/share/");
  g_asked.clear();
  // A share path without a separator after the share name has no root.
  EXPECT_EQ(gen_is_mvfs("\\\\server\\f.c"), 0);
  EXPECT_EQ(g_asked, "");
}

// A path that ends in a separator has no file part, so the answer is 0 and the file system is not
// asked; g_asked staying empty proves it.
TEST_F(GenHostTest, MvfsNeedsAFilePart) {
  plat_host_table()->fs_type = fake_fs_type;
  g_asked.clear();
  EXPECT_EQ(gen_is_mvfs("/view/vob/"), 0);
  EXPECT_EQ(gen_is_mvfs(""), 0);
  EXPECT_EQ(gen_is_mvfs(nullptr), 0);
  EXPECT_EQ(g_asked, "");
  // A drive has no meaning here; the boundary refuses it.
  EXPECT_EQ(gen_is_mvfs("C:\\dir\\f.c"), 0);
}

// Uses the platform's own type query on a real file.
TEST_F(GenHostTest, LocalFileIsNotOnMvfs) {
  testsupport::TempDir dir;
  EXPECT_EQ(gen_is_mvfs(dir.write("f.c", "").c_str()), 0);
}

}  // namespace
