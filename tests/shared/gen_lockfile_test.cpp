// Lock files: names and content, contention between processes, the wait's
// cadence on a replaced clock, stale and aged files, corrupt files, hard
// failures, and release at exit with its trace.
#include "shared/gen_lockfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/path.h"
#include "platform/process.h"
#include "shared/gen_process.h"
#include "shared/indgen.h"
#include "shared/qvr_log.h"
#include "sim/trace_host.h"
#include "support/fresh_process.h"
#include "support/message_capture.h"
#include "support/test_support.h"

namespace {

// lstat does not follow links, so a dangling link also counts as existing.
bool exists(const std::string &path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A file that cannot be opened reads as an empty string, so comparing it with expected content
// fails as it should.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Shifting takes the bytes lowest first whatever the host's byte order: 0x1234 becomes 34 12 00
// 00.
std::string le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

// A lock file's content as a holder writes it.
std::string content(int32_t pid, const std::string &tag) {
  // The stored length includes the terminating zero, hence size + 1. A tag of 12 characters is
  // stored with length 13, and the file is 8 + 13 = 21 bytes long.
  return le32(static_cast<uint32_t>(pid)) + le32(static_cast<uint32_t>(tag.size() + 1)) + tag + std::string(1, '\0');
}

// Writes the file without locking it, which is how the file of a holder that has gone looks.
void writeFile(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The name comes back in an allocated block that the caller must release with gen_free. Null is
// turned into text so that it can be compared and printed.
std::string lockName(const char *name) {
  char *p = gen_lock_file_name(name);
  std::string s = p ? p : "(null)";
  gen_free(p);
  return s;
}

// A replaced clock: the tick count and the calendar time move only when the
// lock's pause "sleeps", by the time it asks for.
int32_t g_tick = 0;
// Seconds added to the real time. Raising it makes existing files look older without touching
// them.
int64_t g_time_offset = 0;
int g_sleeps = 0;
std::vector<uint32_t> g_sleep_ms;
// Compared for equality with the number of pauses so far, so -1 means no release.
int g_release_after = -1;  // release g_release on that pause
gen_lock_handle *g_release = nullptr;

int32_t fakeTick() { return g_tick; }
// Reads the system clock directly, because the platform's time entry is replaced by fakeTime,
// which calls this.
int64_t realTime() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}
// Based on the real time because a lock file's modification time comes from the file system; a
// freely chosen clock would give meaningless ages.
int64_t fakeTime() { return realTime() + g_time_offset; }
// Stands in for the pause between two attempts. Advancing the tick here is what lets a wait run
// out without real time passing, and releasing a lock here plays the other holder without a second
// thread. The sum is formed unsigned so that a tick near the limit wraps instead of overflowing.
void fakeSleep(uint32_t ms) {
  ++g_sleeps;
  g_sleep_ms.push_back(ms);
  g_tick = static_cast<int32_t>(static_cast<uint32_t>(g_tick) + ms);
  if (g_sleeps == g_release_after && g_release != nullptr) {
    gen_unlockfile(g_release);
    g_release = nullptr;
  }
}

// Fails as a full disk does, which waiting cannot cure.
int failingOpen(const char *, int, int) {
  errno = ENOSPC;
  return -1;
}

// Runs the lock code on a replaced clock in a directory of its own. The members depend on their
// order of declaration: child_ must read the variable before share_ sets it, or the parent would
// take itself for the child.
class GenLockfile : public ::testing::Test {
 protected:
  // The clock functions are plain globals, so counters and offsets left by an earlier test must be
  // cleared before they are used again.
  void SetUp() override {
    g_tick = 0;
    g_time_offset = 0;
    g_sleeps = 0;
    g_sleep_ms.clear();
    g_release_after = -1;
    g_release = nullptr;
    plat_clock_table()->tick_ms = fakeTick;
    plat_clock_table()->time_s = fakeTime;
    plat_process_table()->sleep_ms = fakeSleep;
  }
  void TearDown() override {
    plat_clock_reset();
    plat_process_reset();
    plat_path_reset();
  }

  // A test that runs part of itself in another process hands that process
  // its directory through the environment; the other process runs the test
  // body again from the start and skips the parent's own steps.
  static constexpr const char *kDirVar = "QVR_LOCKFILE_TEST_DIR";
  // True when the variable was already set as the fixture was built, which means that a parent
  // test process passed it on.
  bool inChild() const { return child_; }
  std::string file(const std::string &rel) const { return base_ + "/" + rel; }
  std::string guarded() const { return file("zone.txt"); }
  std::string lockPath() const { return file("zone.lock"); }

 private:
  const bool child_ = std::getenv(kDirVar) != nullptr;
  std::optional<testsupport::TempDir> dir_;
  // The parent creates a directory and takes its path. The child uses the parent's path and leaves
  // dir_ empty, so both work on the same lock file.
  std::string base_ = child_ ? std::string(std::getenv(kDirVar)) : dir_.emplace().path();

 protected:
  testsupport::ScopedEnv share_{kDirVar, base_};
};

// The extension of the last path component is replaced by ".lock". A dot in a directory name is
// not an extension, so "a.b/c" gives "a.b/c.lock". A trailing separator or colon becomes an
// underscore, since a lock file needs a name. Null and empty names give null.
TEST(GenLockfileName, FollowsTheNamingRule) {
  struct Case {
    const char *name;
    const char *lock;
  } cases[] = {
      {"zone", "zone.lock"},
      {"zone.txt", "zone.lock"},
      {"dir/zone.txt", "dir/zone.lock"},
      {"a.b\\c", "a.b\\c.lock"},
      {"a.b/c", "a.b/c.lock"},
      {"x.tar.gz", "x.tar.lock"},
      {"logs\\", "logs_.lock"},
      {"logs/", "logs_.lock"},
      {"C:", "C_.lock"},
      {"zone.lock._rlock", "zone.lock.lock"},
  };
  for (const Case &c : cases) EXPECT_EQ(lockName(c.name), c.lock) << c.name;
  EXPECT_EQ(gen_lock_file_name(nullptr), nullptr);
  EXPECT_EQ(gen_lock_file_name(""), nullptr);
}

TEST_F(GenLockfile, ContentIsPidTagLengthAndTagLittleEndian) {
  std::string path = file("content.lock");
  int fd = plat_open(path.c_str(), PLAT_O_RDWR | PLAT_O_CREAT, PLAT_S_IREAD | PLAT_S_IWRITE);
  ASSERT_GE(fd, 0);
  create_lock_file(fd, "Disk1a2b3c4d", 4660);
  ::close(fd);
  // Process id 4660 is 0x1234, stored as 34 12 00 00. The length 0x0D is 13: twelve characters of
  // the tag and its zero.
  const unsigned char expected[21] = {0x34, 0x12, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 'D', 'i', 's',
                                      'k',  '1',  'a',  '2',  'b',  '3',  'c',  '4',  'd', 0x00};
  EXPECT_EQ(slurp(path), std::string(reinterpret_cast<const char *>(expected), sizeof expected));
}

TEST_F(GenLockfile, MachineTagIsStableDiskHex) {
  std::string tag = gen_lock_machine_tag();
  ASSERT_GE(tag.size(), 5u);
  EXPECT_EQ(tag.substr(0, 4), "Disk");
  // Starts at 1 so that the lookup has to write it: without a serial the tag must be "Disk0",
  // which matches the text built below only if the failed call stored 0.
  uint64_t serial = 1;
  int found = gen_get_volume_serial(&serial);
  char expected[32];
  std::snprintf(expected, sizeof expected, "Disk%llx", static_cast<unsigned long long>(serial));
  EXPECT_EQ(tag, expected);
  if (!found) {
    EXPECT_EQ(tag, "Disk0");
  }
  EXPECT_EQ(std::string(gen_lock_machine_tag()), tag);
}

TEST_F(GenLockfile, TakenLockWritesItsContentAndReleaseRemovesIt) {
  gen_lock_handle *h = nullptr;
  // Starts at a value that is neither 0 nor 1, so the later check proves that the call stored its
  // result.
  unsigned char hard = 7;
  ASSERT_TRUE(gen_lockfile(guarded().c_str(), &h, 0, 60, &hard));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(hard, 0);
  EXPECT_EQ(std::string(h->path), lockPath());
  EXPECT_EQ(slurp(lockPath()), content(gen_getpid(), gen_lock_machine_tag()));
  EXPECT_TRUE(gen_unlockfile(h));
  EXPECT_FALSE(exists(lockPath()));
  // Releasing a null handle is reported as a failure.
  EXPECT_FALSE(gen_unlockfile(nullptr));
}

// The lock also excludes a second taker in the same process. The second handle starts as a bogus
// non-null pointer, to show that a refused call sets it to null.
TEST_F(GenLockfile, HeldLockWaitZeroMakesOneAttemptWithoutPause) {
  gen_lock_handle *first = nullptr, *second = reinterpret_cast<gen_lock_handle *>(1);
  ASSERT_TRUE(gen_lockfile_simple(guarded().c_str(), &first, 0, 60));
  unsigned char hard = 7;
  EXPECT_FALSE(gen_lockfile(guarded().c_str(), &second, 0, 60, &hard));
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(hard, 0);
  EXPECT_EQ(g_sleeps, 0);
  EXPECT_TRUE(gen_unlockfile(first));
}

// Attempts 100 ms apart until the wait has passed in milliseconds, whatever
// the phase of the clock at the start.
TEST_F(GenLockfile, WaitGivesUpWhenItsMillisecondsHavePassed) {
  // The wait is in seconds and a pause lasts 100 ms, so a wait of 1 takes 10 pauses. Starting at
  // tick 999 must still give 10, which fails if the clock is first cut to whole seconds. Starting
  // at -50 takes the tick through zero. A negative wait other than -1 ends after one pause.
  struct Case {
    int wait;
    int32_t start_tick;
    int pauses;
  } cases[] = {{1, 0, 10}, {1, 999, 10}, {2, 1900, 20}, {2, -50, 20}, {-5, 0, 1}};
  gen_lock_handle *first = nullptr;
  ASSERT_TRUE(gen_lockfile_simple(guarded().c_str(), &first, 0, -1));
  for (const Case &c : cases) {
    // Each case starts with its own tick and empty counters, while the first lock stays held
    // throughout.
    g_tick = c.start_tick;
    g_sleeps = 0;
    g_sleep_ms.clear();
    gen_lock_handle *second = nullptr;
    EXPECT_FALSE(gen_lockfile_simple(guarded().c_str(), &second, c.wait, -1)) << c.wait;
    EXPECT_EQ(g_sleeps, c.pauses) << "wait " << c.wait << " from tick " << c.start_tick;
    for (uint32_t ms : g_sleep_ms) EXPECT_EQ(ms, 100u);
  }
  EXPECT_TRUE(gen_unlockfile(first));
}

// A wait of -1 has no limit. The first lock is released inside the 57th pause, and the attempt
// that follows takes it, so exactly 57 pauses are counted. From then on the first handle is spent
// and must not be released again.
TEST_F(GenLockfile, WaitWithoutLimitTakesTheLockOnceReleased) {
  gen_lock_handle *first = nullptr, *second = nullptr;
  ASSERT_TRUE(gen_lockfile_simple(guarded().c_str(), &first, 0, -1));
  g_release = first;
  g_release_after = 57;
  EXPECT_TRUE(gen_lockfile_simple(guarded().c_str(), &second, -1, -1));
  EXPECT_EQ(g_sleeps, 57);
  EXPECT_EQ(slurp(lockPath()), content(gen_getpid(), gen_lock_machine_tag()));
  EXPECT_TRUE(gen_unlockfile(second));
}

// A lock older than the maximum age is never broken while it is held.
TEST_F(GenLockfile, HeldLockIsNotBrokenPastTheMaximumAge) {
  gen_lock_handle *first = nullptr, *second = nullptr;
  ASSERT_TRUE(gen_lockfile_simple(guarded().c_str(), &first, 0, 60));
  // The file now looks an hour old against a maximum of 60 seconds, so it is the holder's live
  // lock that keeps it from being broken.
  g_time_offset = 3600;
  testsupport::MessageCapture messages;
  EXPECT_FALSE(gen_lockfile_simple(guarded().c_str(), &second, 0, 60));
  EXPECT_TRUE(messages.texts(4).empty());
  EXPECT_TRUE(exists(lockPath()));
  EXPECT_TRUE(gen_unlockfile(first));
}

TEST_F(GenLockfile, OtherProcessCannotTakeAHeldLockEvenPastTheMaximumAge) {
  gen_lock_handle *held = nullptr;
  // The child runs this body too and must not try to take the lock, which its parent is holding.
  if (!inChild()) {
    ASSERT_TRUE(gen_lockfile_simple(guarded().c_str(), &held, 0, 60));
  }
  const std::string name = guarded(), lock = lockPath();
  // Both processes need the holder's id to build the expected content: the child sees it as its
  // parent, the parent as itself.
  const int32_t parent = inChild() ? static_cast<int32_t>(::getppid()) : gen_getpid();
  // The maximum age is 0 and the clock is an hour ahead, so age alone would allow breaking the
  // lock. The refusal must also leave the file's content as it was.
  QVR_IN_FRESH_PROCESS({
    plat_clock_table()->time_s = fakeTime;
    g_time_offset = 3600;
    gen_lock_handle *h = nullptr;
    unsigned char hard = 7;
    EXPECT_FALSE(gen_lockfile(name.c_str(), &h, 0, 0, &hard));
    EXPECT_EQ(hard, 0);
    EXPECT_EQ(slurp(lock), content(parent, gen_lock_machine_tag()));
  });
  // The lock is released here, between the two child runs, because the second run expects to take
  // it.
  if (!inChild()) {
    EXPECT_EQ(slurp(lock), content(parent, gen_lock_machine_tag()));
    EXPECT_TRUE(gen_unlockfile(held));
  }
  // Once released, the other process takes it and it is gone again after.
  QVR_IN_FRESH_PROCESS({
    gen_lock_handle *h = nullptr;
    ASSERT_TRUE(gen_lockfile_simple(name.c_str(), &h, 0, 60));
    EXPECT_EQ(slurp(lock), content(gen_getpid(), gen_lock_machine_tag()));
    EXPECT_TRUE(gen_unlockfile(h));
  });
  EXPECT_FALSE(exists(lock));
}

// A holder that dies leaves its file behind, unlocked, with the id of a
// process that no longer runs: it is removed and the lock taken at once.
TEST_F(GenLockfile, StaleLockOfDeadLocalProcessIsRemovedInTheSameAttempt) {
  const std::string name = guarded(), lock = lockPath();
  QVR_IN_FRESH_PROCESS({
    gen_lock_handle *h = nullptr;
    if (!gen_lockfile_simple(name.c_str(), &h, 0, -1)) std::_Exit(1);
    std::_Exit(0);  // dies holding it: no exit handlers
  });
  ASSERT_TRUE(exists(lock));
  std::string left = slurp(lock);
  // Four bytes of process id, four of length, then the tag with its zero: the dead holder's record
  // is complete, not corrupt.
  ASSERT_EQ(left.size(), 8 + std::strlen(gen_lock_machine_tag()) + 1);
  gen_lock_handle *h = nullptr;
  unsigned char hard = 7;
  testsupport::MessageCapture messages;
  // With a maximum age of -1 the file's age plays no part, so its removal rests on the recorded
  // process being gone. A wait of 0 shows that no second attempt is needed.
  ASSERT_TRUE(gen_lockfile(name.c_str(), &h, 0, -1, &hard));
  EXPECT_EQ(hard, 0);
  EXPECT_EQ(g_sleeps, 0);
  EXPECT_TRUE(messages.texts(4).empty());
  EXPECT_EQ(slurp(lock), content(gen_getpid(), gen_lock_machine_tag()));
  EXPECT_FALSE(exists(file("zone.lock.lock")));  // the secondary lock is gone too
  EXPECT_TRUE(gen_unlockfile(h));
}

// A process that exists but may not be signalled still runs: its lock stays.
// Run as root, the check runs in another process that gives up root first.
TEST_F(GenLockfile, LockOfProcessThatCannotBeSignalledStays) {
  // Root may signal any process, so the refusal this test is about would not occur while running
  // as root.
  const bool root = ::geteuid() == 0;
  if (root && !inChild()) {
    // The child creates the lock file after giving up root, so the directory must be writable for
    // everyone.
    ASSERT_EQ(::chmod(file("").c_str(), 0777), 0);
  }
  auto checks = [&] {
    // Process 1 belongs to another user, so signalling it is refused; that must count as alive and
    // not as gone.
    ASSERT_EQ(gen_process_alive(1), 1);
    writeFile(lockPath(), content(1, gen_lock_machine_tag()));
    gen_lock_handle *h = nullptr;
    unsigned char hard = 7;
    EXPECT_FALSE(gen_lockfile(guarded().c_str(), &h, 0, -1, &hard));
    EXPECT_EQ(hard, 0);
    EXPECT_EQ(slurp(lockPath()), content(1, gen_lock_machine_tag()));
    ::unlink(lockPath().c_str());
  };
  if (!root) {
    checks();
    return;
  }
  // The group is changed before the user, because once the user id is given up the process may no
  // longer change its group.
  QVR_IN_FRESH_PROCESS({
    ASSERT_EQ(::setgid(65534), 0);
    ASSERT_EQ(::setuid(65534), 0);
    checks();
  });
}

// A process id from another machine says nothing here, so a lock with a foreign tag can be judged
// by its age alone.
TEST_F(GenLockfile, ForeignTagIsBrokenOnlyPastTheMaximumAge) {
  const std::string foreign = "Diskfeedbeef00";
  writeFile(lockPath(), content(4242, foreign));
  struct stat st;
  ASSERT_EQ(::stat(lockPath().c_str(), &st), 0);
  // Sets the clock to the file's modification time plus 60. An age equal to the maximum is not
  // past it, so the lock stays.
  g_time_offset = st.st_mtime + 60 - realTime();
  gen_lock_handle *h = nullptr;
  {
    testsupport::MessageCapture messages;
    EXPECT_FALSE(gen_lockfile_simple(guarded().c_str(), &h, 0, 60));
    EXPECT_TRUE(messages.texts(4).empty());
    EXPECT_EQ(slurp(lockPath()), content(4242, foreign));
  }
  // One second more makes the age 61, which exceeds 60, and the lock is broken with a warning that
  // names the recorded process id and the age.
  g_time_offset = st.st_mtime + 61 - realTime();
  testsupport::MessageCapture messages;
  ASSERT_TRUE(gen_lockfile_simple(guarded().c_str(), &h, 0, 60));
  std::vector<std::string> warnings = messages.texts(4);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Breaking lock from pid 4242, on " + lockPath() + ". It is 61 seconds old.\n");
  EXPECT_EQ(slurp(lockPath()), content(gen_getpid(), gen_lock_machine_tag()));
  EXPECT_TRUE(gen_unlockfile(h));
}

// Tags compare without regard to case: an upper-case copy of this machine's
// tag is this machine, so a dead pid makes the file stale.
TEST_F(GenLockfile, TagComparisonIgnoresCase) {
  std::string tag = gen_lock_machine_tag();
  for (char &c : tag) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A pid far above any the kernel hands out names no process.
  const int32_t dead = 0x3FFFFFF0;
  ASSERT_EQ(gen_process_alive(dead), 0);
  writeFile(lockPath(), content(dead, tag));
  gen_lock_handle *h = nullptr;
  // No maximum age is given, so the lock can be taken only if the upper-case tag is recognised as
  // this machine's.
  ASSERT_TRUE(gen_lockfile_simple(guarded().c_str(), &h, 0, -1));
  EXPECT_TRUE(gen_unlockfile(h));
}

struct CorruptCase {
  const char *what;
  std::string bytes;
  // True when the file holds at least the four bytes of the process id; the warning can then name
  // it.
  bool pid_read;
};

// Each entry breaks off or lies at a different point of the record. The last one really holds the
// 100 bytes it announces, so what makes it corrupt is the limit on the length and not a short
// file.
std::vector<CorruptCase> corruptCases() {
  return {
      {"three bytes", std::string("\x01\x02\x03", 3), false},
      {"no tag length", le32(4242), true},
      {"tag length 0", le32(4242) + le32(0), true},
      {"tag length beyond the file", le32(4242) + le32(40) + "Disk1", true},
      {"tag length unbounded", le32(4242) + le32(0x7FFFFFFF) + std::string(100, 'x'), true},
      {"tag length above the bound", le32(4242) + le32(100) + std::string(100, 'x'), true},
  };
}

TEST_F(GenLockfile, CorruptFileBlocksWithoutAgeLimit) {
  for (const CorruptCase &c : corruptCases()) {
    writeFile(lockPath(), c.bytes);
    // The file looks more than a day old, but a maximum age of -1 means that age never breaks a
    // lock.
    g_time_offset = 100000;
    gen_lock_handle *h = nullptr;
    unsigned char hard = 7;
    EXPECT_FALSE(gen_lockfile(guarded().c_str(), &h, 1, -1, &hard)) << c.what;
    EXPECT_EQ(hard, 0) << c.what;
    EXPECT_EQ(g_sleeps > 0, true);
    EXPECT_EQ(slurp(lockPath()), c.bytes) << c.what;
    ::unlink(lockPath().c_str());
  }
}

// Corrupt content cannot show whether its holder is alive, so age is the way past it. The warning
// gives the process id where it could be read and falls back to a general text for the three-byte
// file.
TEST_F(GenLockfile, CorruptFileIsBrokenPastTheMaximumAge) {
  for (const CorruptCase &c : corruptCases()) {
    writeFile(lockPath(), c.bytes);
    struct stat st;
    ASSERT_EQ(::stat(lockPath().c_str(), &st), 0);
    g_time_offset = st.st_mtime + 61 - realTime();
    gen_lock_handle *h = nullptr;
    testsupport::MessageCapture messages;
    ASSERT_TRUE(gen_lockfile_simple(guarded().c_str(), &h, 0, 60)) << c.what;
    std::vector<std::string> warnings = messages.texts(4);
    ASSERT_EQ(warnings.size(), 1u) << c.what;
    std::string expected = c.pid_read ? "Breaking lock from pid 4242, on " + lockPath() + ". It is 61 seconds old.\n"
                                      : "Breaking lock on " + lockPath() + ". It is more than 60 seconds old.\n";
    EXPECT_EQ(warnings[0], expected) << c.what;
    EXPECT_TRUE(gen_unlockfile(h));
  }
}

// A tag length above the bound makes the file corrupt even when the file
// holds that many bytes: this machine's tag padded out, with a pid that names
// no process, is not taken for a stale lock of this machine.
TEST_F(GenLockfile, OverlongTagLengthMarksTheFileCorrupt) {
  const int32_t dead = 0x3FFFFFF0;
  ASSERT_EQ(gen_process_alive(dead), 0);
  std::string tag = gen_lock_machine_tag();
  // Padding with zeros leaves the tag unchanged when read as a C string. Without the limit on the
  // length it would match this machine and the dead process id would make the file stale.
  tag.resize(100, '\0');
  const std::string bytes = le32(static_cast<uint32_t>(dead)) + le32(100) + tag;
  writeFile(lockPath(), bytes);
  gen_lock_handle *h = nullptr;
  EXPECT_FALSE(gen_lockfile_simple(guarded().c_str(), &h, 0, -1));
  EXPECT_EQ(slurp(lockPath()), bytes);
  // Within the bound the same file is this machine's stale lock.
  std::string fitting = gen_lock_machine_tag();
  // A length of 40 is accepted where 100 was not, with the same tag and process id, so the length
  // alone decides between the two outcomes.
  fitting.resize(40, '\0');
  writeFile(lockPath(), le32(static_cast<uint32_t>(dead)) + le32(40) + fitting);
  ASSERT_TRUE(gen_lockfile_simple(guarded().c_str(), &h, 0, -1));
  EXPECT_TRUE(gen_unlockfile(h));
}

int refuseRemove(const char *) {
  errno = EACCES;
  return -1;
}

// An aged file that cannot be deleted: a hard failure, with the warning and
// no further attempt.
TEST_F(GenLockfile, UndeletableAgedLockIsAHardFailure) {
  // The foreign tag and the age make the lock breakable, so the code gets as far as deleting the
  // file, which is then refused. The wait has no limit: if the failure were not treated as hard,
  // the call would go on trying.
  writeFile(lockPath(), content(4242, "Diskfeedbeef00"));
  g_time_offset = 3600;
  plat_path_table()->remove = refuseRemove;
  gen_lock_handle *h = nullptr;
  unsigned char hard = 0;
  testsupport::MessageCapture messages;
  EXPECT_FALSE(gen_lockfile(guarded().c_str(), &h, -1, 60, &hard));
  plat_path_reset();
  EXPECT_EQ(hard, 1);
  EXPECT_EQ(g_sleeps, 0);
  std::vector<std::string> warnings = messages.texts(4);
  // The first warning announces the break and the second reports that it failed. The 13 in its
  // text is EACCES, as set by refuseRemove.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[1], "Unable to remove stale lock file: " + lockPath() + " (errno=13)");
  EXPECT_TRUE(exists(lockPath()));
}

// Waiting cannot create a directory, so the call gives up without a pause although it was allowed
// 5 seconds. The trace must show the guarded name, the failed creation and the final failure, in
// that order.
TEST_F(GenLockfile, MissingDirectoryIsAHardFailure) {
  sim::TraceHostOptions o;
  o.event_writer = true;
  sim::TraceHost host(o);
  host.registerWith([](void *record) {
    TAVEX_SharedLibraryRegistrationCallbackV2(static_cast<const TavexSharedLibraryRegistration *>(record));
  });
  std::string name = file("no/such/dir/zone.txt");
  gen_lock_handle *h = reinterpret_cast<gen_lock_handle *>(1);
  unsigned char hard = 0;
  EXPECT_FALSE(gen_lockfile(name.c_str(), &h, 5, 60, &hard));
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(hard, 1);
  EXPECT_EQ(g_sleeps, 0);
  std::vector<std::string> texts;
  for (const sim::WriterCall &w : host.writerCalls())
    if (w.name == std::string("gen_lockfile") && w.text) texts.push_back(*w.text);
  EXPECT_EQ(texts, (std::vector<std::string>{name, "CreateFile failed", "lock failed"}));
}

// The open fails for a reason other than another holder, so even an unlimited wait ends at the
// first attempt.
TEST_F(GenLockfile, FullDiskIsAHardFailure) {
  plat_path_table()->open = failingOpen;
  gen_lock_handle *h = nullptr;
  unsigned char hard = 0;
  EXPECT_FALSE(gen_lockfile(guarded().c_str(), &h, -1, 60, &hard));
  EXPECT_EQ(hard, 1);
  EXPECT_EQ(g_sleeps, 0);
  plat_path_reset();
  EXPECT_FALSE(exists(lockPath()));
}

TEST_F(GenLockfile, TracesAnAttemptThatWaits) {
  gen_lock_handle *first = nullptr, *second = nullptr;
  ASSERT_TRUE(gen_lockfile_simple(guarded().c_str(), &first, 0, -1));
  // The trace host is registered after the first lock is taken, so its records begin with the
  // attempt that has to wait.
  sim::TraceHostOptions o;
  o.event_writer = true;
  sim::TraceHost host(o);
  host.registerWith([](void *record) {
    TAVEX_SharedLibraryRegistrationCallbackV2(static_cast<const TavexSharedLibraryRegistration *>(record));
  });
  g_release = first;
  g_release_after = 2;
  ASSERT_TRUE(gen_lockfile_simple(guarded().c_str(), &second, 5, -1));
  EXPECT_TRUE(gen_unlockfile(second));
  std::vector<std::string> texts;
  for (const sim::WriterCall &w : host.writerCalls())
    if (w.name == std::string("gen_lockfile") && w.text) texts.push_back(*w.text);
  // The first "unlocked" comes from the release inside the second pause, before the waiting
  // attempt reports "locked"; the last one is the test's own release.
  EXPECT_EQ(texts, (std::vector<std::string>{guarded(), "sleep", "sleep", "unlocked", "locked", "unlocked"}));
}

// Takes the locks of a and b and ends the process normally, holding both.
[[noreturn]] void lockTwoAndExit(const std::string &a, const std::string &b) {
  gen_lock_handle *ha = nullptr, *hb = nullptr;
  // Code 3 by way of _Exit marks a failed setup, so it cannot pass for the code 0 that the test
  // expects.
  if (!gen_lockfile_simple(a.c_str(), &ha, 0, -1) || !gen_lockfile_simple(b.c_str(), &hb, 0, -1)) std::_Exit(3);
  // std::exit runs the exit handlers, which is where the release is expected to happen; _Exit
  // would skip them and leave both files behind.
  std::exit(0);
}

TEST_F(GenLockfile, HeldLocksAreReleasedAtExitWithTheirTrace) {
  const std::string a = file("a.txt"), b = file("b.txt");
  // Releasing all locks acts on the whole process, so it runs in one of its own. Records made
  // before the call are skipped by index, leaving the two releases between the opening and closing
  // texts.
  QVR_IN_FRESH_PROCESS({
    sim::TraceHostOptions o;
    o.event_writer = true;
    sim::TraceHost host(o);
    host.registerWith([](void *record) {
      TAVEX_SharedLibraryRegistrationCallbackV2(static_cast<const TavexSharedLibraryRegistration *>(record));
    });
    gen_lock_handle *ha = nullptr, *hb = nullptr;
    ASSERT_TRUE(gen_lockfile_simple(a.c_str(), &ha, 0, -1));
    ASSERT_TRUE(gen_lockfile_simple(b.c_str(), &hb, 0, -1));
    size_t before = host.writerCalls().size();
    gen_unlock_all_file_locks();
    std::vector<std::string> texts;
    std::vector<sim::WriterCall> calls = host.writerCalls();
    for (size_t i = before; i < calls.size(); ++i)
      if (calls[i].name == std::string("gen_lockfile") && calls[i].text) texts.push_back(*calls[i].text);
    EXPECT_EQ(texts, (std::vector<std::string>{"gen_unlock_all_file_locks: called", "unlocked", "unlocked",
                                               "gen_unlock_all_file_locks: returning"}));
    EXPECT_FALSE(exists(a.substr(0, a.size() - 4) + ".lock"));
    EXPECT_FALSE(exists(b.substr(0, b.size() - 4) + ".lock"));
  });
  // Through the exit handlers of a process that ends normally.
  {
    testsupport::FreshProcessStyle fresh;
    EXPECT_EXIT(lockTwoAndExit(a, b), ::testing::ExitedWithCode(0), "");
  }
  // Checked from the parent once the child has ended, so the files must have been removed by the
  // child's own exit.
  EXPECT_FALSE(exists(file("a.lock")));
  EXPECT_FALSE(exists(file("b.lock")));
}

}  // namespace
