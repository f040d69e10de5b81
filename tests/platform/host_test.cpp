// Host facts of the platform layer.
#include "platform/host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/test_support.h"

namespace {

// Checks host facts against the real system, and replaces entries of the host table for answers
// that a test machine cannot be relied on to give. A replacement holds until TearDown resets the
// table, so within a test the calls meant for the real system come before it.
class PlatformHostTest : public ::testing::Test {
 protected:
  void TearDown() override { plat_host_reset(); }
};

TEST_F(PlatformHostTest, HostNameIsCutToTheBuffer) {
  char full[256];
  ASSERT_EQ(plat_gethostname(full, sizeof full), 0);
  EXPECT_GT(strlen(full), 0u);
  plat_host_table()->gethostname = [](char *buf, size_t size) {
    const char name[] = "averyveryverylonghostname";
    // Fills all size bytes without a terminator: 5 bytes take "avery". The caller must still get 0
    // and the terminated "aver". size may not exceed the 26 bytes of name.
    memcpy(buf, name, size);
    errno = ENAMETOOLONG;
    return -1;
  };
  char small[5];
  ASSERT_EQ(plat_gethostname(small, sizeof small), 0);
  EXPECT_STREQ(small, "aver");
  EXPECT_EQ(plat_gethostname(nullptr, 4), -1);
}

TEST_F(PlatformHostTest, CanonicalNameGoesThroughTheTable) {
  plat_host_table()->canonical_name = [](const char *name, char *out, size_t size) {
    std::string full = std::string(name) + ".lab.example";
    // strncpy adds no terminator when the text is too long. Here 12 bytes would take
    // "build7.lab.e", and the caller must see 11 characters and a terminator.
    strncpy(out, full.c_str(), size);
    return 0;
  };
  char out[12];
  ASSERT_EQ(plat_canonical_hostname("build7", out, sizeof out), 0);
  EXPECT_STREQ(out, "build7.lab.");
  EXPECT_EQ(plat_canonical_hostname("", out, sizeof out), -1);
}

TEST_F(PlatformHostTest, DiskMemoryAndProcessors) {
  testsupport::TempDir dir;
  uint64_t bytes = 0;
  ASSERT_EQ(plat_disk_free(dir.path().c_str(), &bytes), 0);
  EXPECT_GT(bytes, 0u);
  EXPECT_EQ(plat_disk_free(dir.file("missing").c_str(), &bytes), -1);
  EXPECT_GT(plat_physical_memory(), 0u);
  EXPECT_EQ(plat_processor_count(), static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
  // A count of 0 is raised to 1, so a caller can divide by the result.
  plat_host_table()->processor_count = [] { return 0; };
  EXPECT_EQ(plat_processor_count(), 1);
}

TEST_F(PlatformHostTest, FileSystemTypeOfAMountPoint) {
  char type[64];
  // The path lies below the mount point /proc, so the mount has to be found from a name inside it.
  ASSERT_EQ(plat_fs_type_name("/proc/self", type, sizeof type), 0);
  EXPECT_STREQ(type, "proc");
  ASSERT_EQ(plat_fs_type_name("/", type, sizeof type), 0);
  EXPECT_GT(strlen(type), 0u);
  EXPECT_EQ(plat_fs_type_name("/nonexistent/qvr", type, sizeof type), -1);
  EXPECT_EQ(plat_fs_type_name("C:\\x", type, sizeof type), -1);
}

TEST_F(PlatformHostTest, NoVersionRecordUnlessATestGivesOne) {
  plat_os_version v;
  errno = 0;
  EXPECT_EQ(plat_os_version_info(&v), -1);
  EXPECT_EQ(errno, ENOSYS);
  plat_host_table()->os_version = [](plat_os_version *out) {
    out->platform_id = 2;
    out->major = 6;
    out->minor = 1;
    strcpy(out->service_pack, "Service Pack 1");
    return 0;
  };
  ASSERT_EQ(plat_os_version_info(&v), 0);
  EXPECT_EQ(v.major, 6u);
  EXPECT_STREQ(v.service_pack, "Service Pack 1");
}

}  // namespace
