// The zone file: its names and lock files, reading the port, the writer and
// its nestable lock, the waits and ages of the locks against another
// process, the refusal of files and directories other users could have
// written, and the refusal of zone names that leave the directory.
#include "services/servicerouter_proxy/servicerouter_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/ownership.h"
#include "platform/process.h"
#include "shared/gen_lockfile.h"
#include "shared/gen_progdir.h"
#include "shared/gen_process.h"
#include "shared/gen_temp.h"
#include "shared/indgen.h"
#include "support/fresh_process.h"
#include "support/message_capture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Levels by which the captured messages are filtered; the text below is compared whole, so its
// spelling has to stay exactly as the code under test prints it.
constexpr int kError = 3;
constexpr int kWarning = 4;
constexpr const char kNoZone[] = "Non-IDE app attemp to call zoneNameToFileName";

bool exists(const std::string &path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link counts as existing even if its target is gone.
  return ::lstat(path.c_str(), &st) == 0;
}

// A file that cannot be opened reads as an empty string, so a test that must tell missing from
// empty asks exists as well.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, const std::string &bytes, mode_t mode = 0600) {
  {
    // The block closes the stream, and so writes the bytes out, before the mode is set. The
    // separate chmod is needed because the umask would cut bits such as 0666 at creation.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  ::chmod(path.c_str(), mode);
}

unsigned modeOf(const std::string &path) {
  struct stat st;
  // The mask keeps the permission, set-id and sticky bits. The failure value 0xFFFF lies outside
  // that mask, so it can never equal an expected mode.
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0xFFFFu;
}

// Takes ownership of a string the library allocated and frees it after copying. A null becomes
// "(null)", so a comparison fails readably instead of crashing.
std::string take(char *text) {
  std::string s = text ? text : "(null)";
  gen_free(text);
  return s;
}

// The exact bytes the writer produces: zoneText(4711, 12) gives "Port = 4711", a newline, "Pid =
// 12" and a newline.
std::string zoneText(int port, int pid) {
  return "Port = " + std::to_string(port) + "\nPid = " + std::to_string(pid) + "\n";
}

// The id of a process that has ended and been reaped.
int32_t endedPid() {
  std::vector<char *> argv{const_cast<char *>("true"), nullptr};
  int32_t pid = plat_spawn(argv.data(), 1);
  EXPECT_GT(pid, 0);
  // Waiting reaps the child; without it the id would still belong to a zombie process.
  EXPECT_EQ(plat_wait_exit(pid), 0);
  return pid;
}

// Lowest byte first whatever the machine's own order: 4660 is 0x1234 and becomes the bytes 34 12
// 00 00.
std::string le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

// A lock file as a holder on another machine leaves it behind.
std::string foreignLock(int32_t pid) {
  const std::string tag = "Diskfeedface";
  // The layout is the process id, the length of the tag with its terminating zero, then the tag
  // and that zero. The tag has 12 characters, so the length field says 13 and the file is 4 + 4 +
  // 13 = 21 bytes long.
  return le32(static_cast<uint32_t>(pid)) + le32(static_cast<uint32_t>(tag.size() + 1)) + tag + std::string(1, '\0');
}

// A replaced clock: the tick count moves only when a lock's pause "sleeps";
// the calendar time is the real one moved by an offset.
int32_t g_tick = 0;
int64_t g_time_offset = 0;
int g_sleeps = 0;

int32_t fakeTick() { return g_tick; }
// It builds on the real clock because file times come from the real clock too: with an offset of
// 61, a lock file written just now looks 61 seconds old.
int64_t fakeTime() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) + g_time_offset;
}
void fakeSleep(uint32_t ms) {
  ++g_sleeps;
  // Added as unsigned so that the count wraps around instead of overflowing a signed integer.
  g_tick = static_cast<int32_t>(static_cast<uint32_t>(g_tick) + ms);
}

// Stands in for the owner check, since a test without privileges cannot create files that belong
// to somebody else.
bool strangerOwnsEverything(int) { return false; }
int strangerProcess(int32_t, int *uid) {
  *uid = static_cast<int>(::geteuid()) + 1;
  return 0;
}

// Chooses the temporary directory afresh when it goes, after the
// environment it was chosen from is back.
struct TmpDirRefresh {
  ~TmpDirRefresh() { (void)gen_gettmpdir("/tmp"); }
};

// Gives each test its own directory through TMP and replaces the clock and the sleep, so waits of
// many seconds pass at once and can be counted. The hooks are process-wide and must be taken out
// again after each test.
class ZoneFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory is chosen once per process; this test's TMP must win.
    (void)gen_gettmpdir(base_.c_str());
    // The object database asks for the program's directory, as a program
    // started through the runtime has it.
    gen_setprogdir(programDir_.c_str());
    // These are globals shared by all tests of the process, so each test starts them from zero.
    g_tick = 0;
    g_time_offset = 0;
    g_sleeps = 0;
    plat_clock_table()->tick_ms = fakeTick;
    plat_clock_table()->time_s = fakeTime;
    plat_process_table()->sleep_ms = fakeSleep;
  }
  // Also undoes what single tests install themselves, such as the strange process owner or the
  // replaced owner check, even when an assertion ended the test early.
  void TearDown() override {
    plat_clock_reset();
    plat_process_reset();
    plat_ownership_reset();
    serviceRouterOwnerCheck = serviceRouterOwnedByCurrentUser;
  }

  // A test that runs part of itself in another process hands it the
  // directory through the environment; the other process runs the test body
  // again from the start and skips the parent's own steps.
  static constexpr const char *kDirVar = "QVR_ZONEFILE_TEST_DIR";
  bool inChild() const { return child_; }
  std::string file(const std::string &rel) const { return base_ + "/" + rel; }
  const std::string programDir_ = fs::read_symlink("/proc/self/exe").parent_path().string();
  const std::string &base() const { return base_; }

 private:
  // Has to be the first of these members: the directory below depends on it, and share_ further
  // down sets the same variable, after which a parent would look like a child.
  const bool child_ = std::getenv(kDirVar) != nullptr;
  std::optional<testsupport::TempDir> dir_;
  // The parent creates the directory and owns it through dir_. The child only takes over the path
  // and leaves dir_ empty, so its exit does not delete the directory the parent still uses.
  std::string base_ = child_ ? std::string(std::getenv(kDirVar)) : dir_.emplace().path();
  TmpDirRefresh refresh_;

 protected:
  // Members are destroyed in reverse order, so both variables are back at their old values before
  // refresh_ chooses the temporary directory again, and the directory itself goes after that.
  testsupport::ScopedEnv share_{kDirVar, base_};
  testsupport::ScopedEnv tmp_{"TMP", base_};
};

// ---- Names ------------------------------------------------------------------

TEST_F(ZoneFile, ZoneFileAndLockFileNames) {
  // The lock name replaces what follows the dot, so a.b and a.c both lead to svc_a.lock. An empty
  // zone gives the bare svc without an underscore.
  struct Case {
    const char *zone;
    const char *zoneFile;
    const char *lockFile;
  } cases[] = {
      {"lab1", "svc_lab1", "svc_lab1.lock"},
      {"a.b", "svc_a.b", "svc_a.lock"},
      {"a.c", "svc_a.c", "svc_a.lock"},
      {"", "svc", "svc.lock"},
  };
  for (const Case &c : cases) {
    testsupport::MessageCapture messages;
    std::string name = take(zoneNameToFileName(c.zone, "ctx", "dir", 1));
    EXPECT_EQ(name, c.zone);
    // The context arguments and the last flag make no difference for a valid name; it comes back
    // unchanged either way.
    EXPECT_EQ(take(zoneNameToFileName(c.zone, nullptr, nullptr, 0)), c.zone);
    std::string path = take(serviceRouterFileName(name.c_str()));
    EXPECT_EQ(path, file(c.zoneFile));
    EXPECT_EQ(take(gen_lock_file_name(path.c_str())), file(c.lockFile));
    EXPECT_TRUE(messages.messages().empty()) << c.zone;
  }
  EXPECT_EQ(take(serviceRouterDir()), base());
}

TEST_F(ZoneFile, AbsentZoneIsOneErrorPerNameAskedForAndTheBareFile) {
  testsupport::MessageCapture messages;
  EXPECT_EQ(zoneNameToFileName(nullptr, "ctx", "dir", 1), nullptr);
  // An absent name is not the same as an empty one: it is reported and gives null, yet the file
  // name made from null is still the bare one.
  EXPECT_EQ(messages.take(), std::vector<std::string>{std::string("E:") + kNoZone});
  EXPECT_EQ(take(serviceRouterFileName(nullptr)), file("svc"));

  // The reader asks for the primary name, and for the alternative one when
  // no primary file could be read.
  EXPECT_EQ(readServiceRouterPort(nullptr, "ctx", "dir"), 0);
  EXPECT_EQ(messages.texts(kError), (std::vector<std::string>{kNoZone, kNoZone}));
  messages.clear();
  writeFile(file("svc"), zoneText(4711, gen_getpid()));
  EXPECT_EQ(readServiceRouterPort(nullptr, "ctx", "dir"), 4711);
  // The primary file was readable this time, so the alternative name was never asked for and only
  // one error appears.
  EXPECT_EQ(messages.texts(kError), std::vector<std::string>{kNoZone});
  messages.clear();

  ServiceRouterFileLocks locks{};
  EXPECT_TRUE(lockServiceRouterFiles(&locks, nullptr, "ctx", "dir"));
  // Locking asks for both names, hence two errors, but it still succeeds on the bare file and
  // fills only the primary half of the record.
  EXPECT_EQ(messages.texts(kError), (std::vector<std::string>{kNoZone, kNoZone}));
  EXPECT_TRUE(locks.primaryLocked);
  EXPECT_FALSE(locks.alternativeLocked);
  EXPECT_TRUE(exists(file("svc.lock")));
  EXPECT_TRUE(unlockServiceRouterFiles(&locks));
  EXPECT_FALSE(exists(file("svc.lock")));
}

TEST_F(ZoneFile, ZonesWithOneStemShareOneLockFile) {
  ServiceRouterFileLocks locks{};
  ASSERT_TRUE(lockServiceRouterFiles(&locks, "a.b", nullptr, nullptr));
  EXPECT_TRUE(exists(file("svc_a.lock")));
  ServiceRouterFile other(4711, "a.c", nullptr, nullptr);
  // Starts out true so that the check below proves lock wrote it. False after a failure means that
  // somebody else holds the lock, not that the lock file was refused.
  bool hard = true;
  EXPECT_FALSE(other.lock(&hard));
  EXPECT_FALSE(hard);
  // The writer tries once and returns; only lockServiceRouterFiles waits.
  EXPECT_EQ(g_sleeps, 0);
  EXPECT_TRUE(unlockServiceRouterFiles(&locks));
  EXPECT_TRUE(other.lock(&hard));
  EXPECT_TRUE(exists(file("svc_a.lock")));
  EXPECT_TRUE(other.unlock());
  EXPECT_FALSE(exists(file("svc_a.lock")));
}

// ---- Reading the port ----------------------------------------------------------

TEST_F(ZoneFile, ReadsThePortOfALiveProcessOnly) {
  const int32_t self = gen_getpid();
  const int32_t ended = endedPid();
  const std::string missingPid = "\": is missing required int32 attribute \"Pid\"";
  const std::string missingPort = "\": is missing required int32 attribute \"Port\"";
  // A port counts only with a live process behind it and within range: 70000 is above 65535 and
  // gives 0. A missing attribute brings a warning, whereas bad values and an ended process are
  // silent.
  struct Case {
    std::string text;
    int32_t port;
    std::string warning;  // the end of the one warning, or "" for none
  } cases[] = {
      {zoneText(4711, self), 4711, ""},
      {"Pid = " + std::to_string(self) + "\nPort = 4711\n", 4711, ""},
      {"Port = 4711\n", 0, missingPid},
      {"Pid = " + std::to_string(self) + "\n", 0, missingPort},
      {zoneText(-1, self), 0, ""},
      {zoneText(4711, -1), 0, ""},
      {zoneText(4711, ended), 0, ""},
      {zoneText(70000, self), 0, ""},
  };
  for (const Case &c : cases) {
    writeFile(file("svc_lab1"), c.text);
    testsupport::MessageCapture messages;
    EXPECT_EQ(readServiceRouterPort("lab1", "ctx", "dir"), c.port) << c.text;
    std::vector<std::string> warnings = messages.texts(kWarning);
    if (c.warning.empty()) {
      EXPECT_TRUE(messages.messages().empty()) << c.text;
    } else {
      ASSERT_EQ(warnings.size(), 1u) << c.text;
      EXPECT_EQ(warnings[0].substr(0, 1), "\"");
      // Checked first because the subtraction below is unsigned and would wrap around for a
      // warning shorter than the expected ending.
      ASSERT_GE(warnings[0].size(), c.warning.size());
      EXPECT_EQ(warnings[0].substr(warnings[0].size() - c.warning.size()), c.warning);
    }
  }
}

TEST_F(ZoneFile, MissingFileGivesZeroSilently) {
  testsupport::MessageCapture messages;
  EXPECT_EQ(readServiceRouterPort("lab1", nullptr, nullptr), 0);
  EXPECT_EQ(messages.take(), std::vector<std::string>{});
}

TEST_F(ZoneFile, RouterOfAnotherUserDoesNotCount) {
  writeFile(file("svc_lab1"), zoneText(4711, gen_getpid()));
  // The file is in order and its process is alive, so the changed process owner alone must turn
  // the port into 0 and cause the one error.
  plat_ownership_table()->process_uid = strangerProcess;
  testsupport::MessageCapture messages;
  EXPECT_EQ(readServiceRouterPort("lab1", nullptr, nullptr), 0);
  EXPECT_EQ(messages.texts(kError).size(), 1u);
}

// ---- Removal ------------------------------------------------------------------------

TEST_F(ZoneFile, RemovalDeletesTheZoneFileOnly) {
  writeFile(file("svc_lab1"), zoneText(4711, gen_getpid()));
  ServiceRouterFileLocks locks{};
  // Removal runs while the lock is held, so the lock file has to survive it and is deleted only by
  // the unlock.
  ASSERT_TRUE(lockServiceRouterFiles(&locks, "lab1", nullptr, nullptr));
  testsupport::MessageCapture messages;
  removeServiceRouterFiles("lab1", nullptr, nullptr);
  EXPECT_FALSE(exists(file("svc_lab1")));
  EXPECT_TRUE(exists(file("svc_lab1.lock")));
  removeServiceRouterFiles("lab1", nullptr, nullptr);  // nothing left: ignored
  EXPECT_TRUE(messages.messages().empty());
  EXPECT_TRUE(unlockServiceRouterFiles(&locks));
}

// ---- Locks -----------------------------------------------------------------------------

TEST_F(ZoneFile, UnlockOfAZeroRecordIsTrue) {
  // A zeroed record means that nothing is held. Unlocking returns the record to that state, which
  // is what makes a second unlock harmless.
  ServiceRouterFileLocks locks{};
  EXPECT_TRUE(unlockServiceRouterFiles(&locks));
  ASSERT_TRUE(lockServiceRouterFiles(&locks, "lab1", nullptr, nullptr));
  EXPECT_TRUE(locks.primaryLocked);
  EXPECT_NE(locks.primaryLock, nullptr);
  EXPECT_TRUE(exists(file("svc_lab1.lock")));
  EXPECT_TRUE(unlockServiceRouterFiles(&locks));
  EXPECT_FALSE(locks.primaryLocked);
  EXPECT_EQ(locks.primaryLock, nullptr);
  EXPECT_FALSE(exists(file("svc_lab1.lock")));
  EXPECT_TRUE(unlockServiceRouterFiles(&locks));  // nothing held any more
}

TEST_F(ZoneFile, NestedLockTakesTheLockFileOnce) {
  ServiceRouterFile writer(4711, "lab1", nullptr, nullptr);
  const std::string lock = file("svc_lab1.lock");
  bool hard = true;
  ASSERT_TRUE(writer.lock(&hard));
  EXPECT_FALSE(hard);
  struct stat first;
  ASSERT_EQ(::stat(lock.c_str(), &first), 0);
  hard = true;
  EXPECT_TRUE(writer.lock(&hard));
  EXPECT_FALSE(hard);
  struct stat second;
  ASSERT_EQ(::stat(lock.c_str(), &second), 0);
  // The same inode shows that the nested lock neither deleted nor recreated the file; it only has
  // to be undone by one more unlock.
  EXPECT_EQ(first.st_ino, second.st_ino);
  EXPECT_TRUE(writer.unlock());
  EXPECT_TRUE(exists(lock));
  EXPECT_TRUE(writer.unlock());
  EXPECT_FALSE(exists(lock));
  // An unlock too many changes nothing: the next lock takes the file again
  // and the next unlock releases it.
  EXPECT_TRUE(writer.unlock());
  // Had the extra unlock pushed the nesting count below zero, this lock would not take the file.
  // The null argument shows that the result flag is optional.
  ASSERT_TRUE(writer.lock(nullptr));
  EXPECT_TRUE(exists(lock));
  EXPECT_TRUE(writer.unlock());
  EXPECT_FALSE(exists(lock));
}

// Another process holds the lock: the proxy's lock waits 20 seconds in 100 ms
// steps and gives up, the writer's makes one attempt; a held lock is never
// broken, however old.
TEST_F(ZoneFile, LockHeldByAnotherProcessWaitsTwentySeconds) {
  // Only the parent takes the lock. The fresh process runs this body again from the top and would
  // otherwise wait for its own parent here instead of in the block below.
  ServiceRouterFileLocks held{};
  if (!inChild()) {
    ASSERT_TRUE(lockServiceRouterFiles(&held, "lab1", nullptr, nullptr));
  }
  // The offset of 3600 makes the lock look an hour old, but its holder is alive, so it is not
  // broken. The wait is 200 pauses of 100 ms, which brings the replaced tick count to 20000.
  QVR_IN_FRESH_PROCESS({
    plat_clock_table()->tick_ms = fakeTick;
    plat_clock_table()->time_s = fakeTime;
    plat_process_table()->sleep_ms = fakeSleep;
    g_time_offset = 3600;
    ServiceRouterFileLocks locks{};
    EXPECT_FALSE(lockServiceRouterFiles(&locks, "lab1", nullptr, nullptr));
    EXPECT_FALSE(locks.primaryLocked);
    EXPECT_EQ(g_sleeps, 200);
    EXPECT_EQ(g_tick, 20000);
    g_sleeps = 0;
    ServiceRouterFile writer(4711, "lab1", nullptr, nullptr);
    bool hard = true;
    EXPECT_FALSE(writer.lock(&hard));
    EXPECT_FALSE(hard);
    EXPECT_EQ(g_sleeps, 0);
    EXPECT_TRUE(writer.unlock());
  });
  // The parent confirms that the other process left the lock in place; the child has nothing to
  // release.
  if (!inChild()) {
    EXPECT_TRUE(exists(file("svc_lab1.lock")));
    EXPECT_TRUE(unlockServiceRouterFiles(&held));
  }
}

// A lock file nobody holds any more is broken past 60 seconds of age.
TEST_F(ZoneFile, LeftoverLockIsBrokenPastSixtySeconds) {
  // At 61 seconds the lock is broken at once, with a warning. At 59 all 200 pauses run, and since
  // they move only the ticks and not the calendar time, the file does not pass 60 seconds during
  // the wait.
  struct Case {
    int64_t age;
    bool locked;
    int sleeps;
  } cases[] = {{61, true, 0}, {3600, true, 0}, {59, false, 200}};
  for (const Case &c : cases) {
    // Mode 0644 lets others read but not write, so the file passes the permission check and its
    // age decides.
    writeFile(file("svc_lab1.lock"), foreignLock(4660), 0644);
    g_time_offset = c.age;
    g_sleeps = 0;
    testsupport::MessageCapture messages;
    ServiceRouterFileLocks locks{};
    EXPECT_EQ(lockServiceRouterFiles(&locks, "lab1", nullptr, nullptr), c.locked) << c.age;
    EXPECT_EQ(g_sleeps, c.sleeps) << c.age;
    EXPECT_EQ(messages.texts(kWarning).size(), c.locked ? 1u : 0u) << c.age;
    EXPECT_TRUE(unlockServiceRouterFiles(&locks));
    // The case that fails leaves its file behind, which must not reach the next round; removing an
    // absent file is no error.
    std::filesystem::remove(file("svc_lab1.lock"));
  }
}

// ---- The writer -------------------------------------------------------------------------

TEST_F(ZoneFile, WrittenFileIsPrivateAndReadsBackItsPort) {
  // With an empty umask nothing is trimmed at creation, so the mode 0600 checked below must come
  // from the writer itself.
  const mode_t saved = ::umask(0);
  {
    ServiceRouterFile writer(4711, "lab1", "ctx", "dir");
  }
  ::umask(saved);
  const std::string path = file("svc_lab1");
  // The constructor alone writes the file, and the destructor leaves it there.
  EXPECT_EQ(slurp(path), zoneText(4711, gen_getpid()));
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(readServiceRouterPort("lab1", nullptr, nullptr), 4711);
  // The destructor left the file; remove deletes it.
  ServiceRouterFile again(4712, "lab1", nullptr, nullptr);
  // A second writer for the same zone replaces the contents, so the reader sees the newer port.
  EXPECT_EQ(readServiceRouterPort("lab1", nullptr, nullptr), 4712);
  again.remove();
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(readServiceRouterPort("lab1", nullptr, nullptr), 0);
}

TEST_F(ZoneFile, FileOfAWriterThatEndedReadsZero) {
  // While the writer's process lives its port is read back as 4711. Afterwards the file is still
  // there, but its process has ended, so the parent gets 0.
  QVR_IN_FRESH_PROCESS({
    ServiceRouterFile writer(4711, "lab1", nullptr, nullptr);
    EXPECT_EQ(readServiceRouterPort("lab1", nullptr, nullptr), 4711);
  });
  if (!inChild()) {
    ASSERT_TRUE(exists(file("svc_lab1")));
    EXPECT_EQ(readServiceRouterPort("lab1", nullptr, nullptr), 0);
  }
}

TEST_F(ZoneFile, WriterReplacesAPlantedLinkAndAWideMode) {
  const std::string victim = file("victim");
  writeFile(victim, "keep\n", 0666);
  // The link stands where the zone file belongs. A writer that followed it would overwrite the
  // victim, so the checks below require the victim unchanged and a regular file in place of the
  // link.
  ASSERT_EQ(::symlink(victim.c_str(), file("svc_lab1").c_str()), 0);
  {
    ServiceRouterFile writer(4711, "lab1", nullptr, nullptr);
  }
  EXPECT_EQ(slurp(victim), "keep\n");
  EXPECT_FALSE(fs::is_symlink(file("svc_lab1")));
  EXPECT_EQ(modeOf(file("svc_lab1")), 0600u);
  ::chmod(file("svc_lab1").c_str(), 0644);
  {
    ServiceRouterFile writer(4712, "lab1", nullptr, nullptr);
  }
  // The existing file was opened up to 0644, so the writer must not keep the mode it finds.
  EXPECT_EQ(modeOf(file("svc_lab1")), 0600u);
  EXPECT_EQ(readServiceRouterPort("lab1", nullptr, nullptr), 4712);
}

// ---- Files other users could have written -----------------------------------------

TEST_F(ZoneFile, UntrustedZoneFileIsRefusedAndNeverRead) {
  enum Kind { WritableByGroup, WritableByOthers, OwnedByStranger, Link };
  struct Case {
    Kind kind;
    const char *reason;
  } cases[] = {
      {WritableByGroup, "other users can write it"},
      {WritableByOthers, "other users can write it"},
      {OwnedByStranger, "it is not owned by the current user"},
      {Link, "it is a symbolic link"},
  };
  const std::string path = file("svc_lab1");
  // Were they read, the first would count and the second would bring the
  // database's warning.
  const std::string texts[] = {zoneText(4711, gen_getpid()), "Port = 4711\n"};
  for (const Case &c : cases) {
    for (const std::string &text : texts) {
      // Both go before each round: a link left from the round before would send the new text to
      // its target and make the symlink call fail.
      std::filesystem::remove(path);
      std::filesystem::remove(file("target"));
      writeFile(c.kind == Link ? file("target") : path, text);
      // Adds just the group's write bit to 0600, and the next line just the others' bit, so each
      // is shown to be enough for a refusal.
      if (c.kind == WritableByGroup) ::chmod(path.c_str(), 0620);
      if (c.kind == WritableByOthers) ::chmod(path.c_str(), 0602);
      if (c.kind == Link) {
        ASSERT_EQ(::symlink(file("target").c_str(), path.c_str()), 0);
      }
      // Put back right after the read, so the remaining rounds are judged by the real owner.
      if (c.kind == OwnedByStranger) serviceRouterOwnerCheck = strangerOwnsEverything;
      testsupport::MessageCapture messages;
      EXPECT_EQ(readServiceRouterPort("lab1", nullptr, nullptr), 0) << c.reason;
      serviceRouterOwnerCheck = serviceRouterOwnedByCurrentUser;
      // Comparing the whole list also proves that the contents were not parsed: the text without a
      // Pid would have added a warning.
      EXPECT_EQ(messages.take(), std::vector<std::string>{"E:Ignoring service router file " + path + ": " + c.reason});
    }
  }
}

TEST_F(ZoneFile, UntrustedLockFileIsRefusedWithoutWaiting) {
  struct Case {
    mode_t mode;
    bool stranger;
    const char *reason;
  } cases[] = {
      {0666, false, "other users can write it"},
      {0644, true, "it is not owned by the current user"},
  };
  const std::string lock = file("svc_lab1.lock");
  for (const Case &c : cases) {
    writeFile(lock, foreignLock(4660), c.mode);
    // An hour-old leftover would normally be broken; the refusal has to come before the age is
    // considered.
    g_time_offset = 3600;  // old enough to be broken, were it believed
    g_sleeps = 0;
    if (c.stranger) serviceRouterOwnerCheck = strangerOwnsEverything;
    testsupport::MessageCapture messages;
    ServiceRouterFileLocks locks{};
    EXPECT_FALSE(lockServiceRouterFiles(&locks, "lab1", nullptr, nullptr)) << c.reason;
    EXPECT_FALSE(locks.primaryLocked);
    EXPECT_EQ(g_sleeps, 0);
    const std::string refusal = "E:Ignoring service router lock file " + lock + ": " + c.reason;
    EXPECT_EQ(messages.take(), std::vector<std::string>{refusal});
    ServiceRouterFile writer(4711, "lab1", nullptr, nullptr);
    messages.clear();
    bool hard = false;
    EXPECT_FALSE(writer.lock(&hard));
    // True marks a failure that is not mere contention, in contrast to a lock held by someone
    // else, where the flag is false.
    EXPECT_TRUE(hard);
    EXPECT_EQ(messages.take(), std::vector<std::string>{refusal});
    serviceRouterOwnerCheck = serviceRouterOwnedByCurrentUser;
    // The refused file is neither broken nor rewritten.
    EXPECT_EQ(slurp(lock), foreignLock(4660));
  }
}

// ---- Zone names that leave the directory --------------------------------------------

TEST_F(ZoneFile, ZoneNameWithSeparatorOrDotDotIsRefused) {
  // Covers both kinds of slash, and two dots in a row on their own or inside a name. A single dot,
  // as in a.b, stays allowed.
  const char *zones[] = {"../lab1", "a/b", "a\\b", "..", "lab..1", "/etc/passwd"};
  // The default zone's file, which a refused zone must not fall back to.
  writeFile(file("svc"), zoneText(4711, gen_getpid()));
  for (const char *zone : zones) {
    testsupport::MessageCapture messages;
    EXPECT_EQ(zoneNameToFileName(zone, nullptr, nullptr, 1), nullptr) << zone;
    std::vector<std::string> errors = messages.texts(kError);
    ASSERT_EQ(errors.size(), 1u) << zone;
    EXPECT_NE(errors[0].find(zone), std::string::npos) << errors[0];
    EXPECT_EQ(readServiceRouterPort(zone, nullptr, nullptr), 0) << zone;
    ServiceRouterFileLocks locks{};
    // A refused name locks nothing at all, unlike an absent name, which falls back to the bare
    // file.
    EXPECT_FALSE(lockServiceRouterFiles(&locks, zone, nullptr, nullptr)) << zone;
    EXPECT_FALSE(locks.primaryLocked);
    removeServiceRouterFiles(zone, nullptr, nullptr);
    ServiceRouterFile writer(4712, zone, nullptr, nullptr);
    bool hard = false;
    EXPECT_FALSE(writer.lock(&hard)) << zone;
    EXPECT_TRUE(hard);
    // Neither the constructor nor remove may touch a file for a refused zone, least of all the
    // default zone's.
    writer.remove();
  }
  // Nothing was written, locked or removed anywhere.
  std::vector<std::string> entries;
  for (const auto &e : fs::directory_iterator(base())) entries.push_back(e.path().filename().string());
  // The default file is the sole entry, so no zone file and no lock file was left by any of the
  // names.
  EXPECT_EQ(entries, std::vector<std::string>{"svc"});
  EXPECT_EQ(slurp(file("svc")), zoneText(4711, gen_getpid()));
  EXPECT_FALSE(exists(file("../svc_lab1")));
}

// ---- The directory without TMP, TEMP and TMPDIR ----------------------------------------

class ZoneFileDirectory : public ::testing::Test {
 protected:
  void SetUp() override { gen_setprogdir(programDir_.c_str()); }
  void TearDown() override { serviceRouterOwnerCheck = serviceRouterOwnedByCurrentUser; }
  // The expected fallback directory, with the effective user id in its name: /tmp/svc-1000 for
  // user 1000.
  std::string userDir() const { return "/tmp/svc-" + std::to_string(::geteuid()); }

  const std::string programDir_ = fs::read_symlink("/proc/self/exe").parent_path().string();
  TmpDirRefresh refresh_;
  // An empty optional unsets the variable for the test. These come after refresh_, so the old
  // values return before it chooses the temporary directory again.
  testsupport::ScopedEnv tmp_{"TMP", std::nullopt};
  testsupport::ScopedEnv temp_{"TEMP", std::nullopt};
  testsupport::ScopedEnv tmpdir_{"TMPDIR", std::nullopt};
  testsupport::TempDir scratch_;
};

TEST_F(ZoneFileDirectory, RuntimeDirectoryOfTheUserServes) {
  // The runtime directory is accepted only if it is private; the next test opens the same
  // directory to 0777 and it is passed over.
  ASSERT_EQ(::chmod(scratch_.path().c_str(), 0700), 0);
  testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", scratch_.path());
  EXPECT_EQ(take(serviceRouterFileName("lab1")), scratch_.path() + "/svc_lab1");
  {
    ServiceRouterFile writer(4711, "lab1", nullptr, nullptr);
  }
  EXPECT_EQ(readServiceRouterPort("lab1", nullptr, nullptr), 4711);
  EXPECT_TRUE(exists(scratch_.path() + "/svc_lab1"));
}

TEST_F(ZoneFileDirectory, OtherwiseAPrivateDirectoryUnderTmp) {
  ASSERT_EQ(::chmod(scratch_.path().c_str(), 0777), 0);
  // Unset, or shared with others: not the runtime directory.
  std::optional<std::string> runtimes[] = {std::nullopt, scratch_.path()};
  // The first round has no runtime directory, the second has one that everybody can write; both
  // must end in the directory under /tmp.
  for (const auto &value : runtimes) {
    testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", value);
    ::mkdir(userDir().c_str(), 0755);
    ::chmod(userDir().c_str(), 0755);  // one of the user's own, opened up
    EXPECT_EQ(take(serviceRouterDir()), userDir());
    EXPECT_TRUE(fs::is_directory(userDir()));
    EXPECT_FALSE(fs::is_symlink(userDir()));
    // The directory was set to 0755 just before, so 0700 shows that an existing directory of the
    // user's own is tightened rather than refused.
    EXPECT_EQ(modeOf(userDir()), 0700u);
    EXPECT_EQ(take(serviceRouterFileName("lab1")), userDir() + "/svc_lab1");
  }
}

TEST_F(ZoneFileDirectory, DirectoryOfAStrangerIsRefused) {
  testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  serviceRouterOwnerCheck = strangerOwnsEverything;
  testsupport::MessageCapture messages;
  // The missing directory carries through every step: no file name, port 0 and no lock, each
  // without a crash.
  EXPECT_EQ(serviceRouterDir(), nullptr);
  EXPECT_EQ(serviceRouterFileName("lab1"), nullptr);
  EXPECT_EQ(readServiceRouterPort("lab1", nullptr, nullptr), 0);
  ServiceRouterFileLocks locks{};
  EXPECT_FALSE(lockServiceRouterFiles(&locks, "lab1", nullptr, nullptr));
  // Needed because the loop below would pass without checking anything if no error had been
  // recorded.
  EXPECT_FALSE(messages.texts(kError).empty());
  for (const std::string &e : messages.texts(kError))
    EXPECT_EQ(e, "Unable to use " + userDir() +
                     " for service router files: it is not a private directory of the current user");
}

TEST_F(ZoneFileDirectory, TmpStillWins) {
  // Overrides the fixture's unset TMP. The directory is chosen once per process, so the call that
  // follows makes the choice again with the new value.
  testsupport::ScopedEnv tmp("TMP", scratch_.path());
  (void)gen_gettmpdir(scratch_.path().c_str());
  EXPECT_EQ(take(serviceRouterFileName("lab1")), scratch_.path() + "/svc_lab1");
}

}  // namespace
