// The select readiness set: read, write and exceptional readiness on pipes
// and sockets (descriptors above the classic set size included), the
// growth of the arrays and of the ready table, the sleep with nothing
// added, and what a wait leaves behind.
#include "shared/gen_select.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/poll.h"
#include "platform/process.h"
#include "shared/indgen.h"
#include "support/fault_injection.h"
#include "support/socket_pair.h"

namespace {

using testsupport::SocketPair;

// The flags are combined into masks, both for what gen_select_add asks for and for what
// gen_select_isset is to report. In these tests the error flag is raised by out-of-band data, not
// by a broken socket.
constexpr uint32_t kRead = GEN_SELECT_READ, kWrite = GEN_SELECT_WRITE, kError = GEN_SELECT_ERROR;

// The state starts zeroed and a test calls gen_select_reset before its first add. TearDown also
// puts the poll and process tables back, so a fake poll or sleep installed by one test cannot
// reach the next.
class GenSelect : public ::testing::Test {
 protected:
  void TearDown() override {
    gen_select_free(&state_);
    plat_poll_reset();
    plat_process_reset();
  }
  // Copies the first count entries, because the array itself is rewritten by a wait and its
  // storage may move when it grows.
  std::vector<int64_t> entries(gen_socket_array *set) {
    return std::vector<int64_t>(gen_select_entries(set), gen_select_entries(set) + set->count);
  }
  gen_select_state state_{};
};

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fd), 0); }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  // A test that closes an end itself sets it to -1, so the destructor does not close that number
  // again; by then it could belong to another descriptor.
  int fd[2] = {-1, -1};
};

// A connected loopback TCP pair: client and the accepted end.
struct TcpPair {
  // Out-of-band data needs a TCP connection, which a pipe cannot offer. The port is left at 0, so
  // the system picks a free one, and tests running side by side do not collide.
  TcpPair() {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    // Writes the chosen port back into a, which the connect below uses as its target.
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len), 0);
    client = ::socket(AF_INET, SOCK_STREAM, 0);
    // The kernel completes the handshake from the listen queue before accept is called, so a
    // single thread can do both ends without blocking.
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    server = ::accept(listener, nullptr, nullptr);
    EXPECT_GE(server, 0);
    ::close(listener);
  }
  ~TcpPair() {
    ::close(client);
    ::close(server);
  }
  int client = -1, server = -1;
};

// The second field is in microseconds, so this is one millisecond, for waits that are expected to
// run out. kLong is used where something is ready and merely bounds a test that goes wrong.
const gen_select_timeval kShort = {0, 1000};
const gen_select_timeval kLong = {5, 0};

TEST_F(GenSelect, SocketWantedForReadAndWriteThatIsOnlyWritableGivesTheWriteBit) {
  SocketPair pair;
  gen_select_reset(&state_);
  gen_select_add(pair.fd[0], &state_, kRead | kWrite);
  EXPECT_EQ(gen_select_wait(&state_, &kLong), 1);
  // The result is the requested mask cut down to the bits that are ready, so asking for both kinds
  // yields the write bit, and asking for read alone yields 0.
  EXPECT_EQ(gen_select_isset(pair.fd[0], &state_, kRead | kWrite), kWrite);
  EXPECT_EQ(gen_select_isset(pair.fd[0], &state_, kRead), 0u);
  EXPECT_EQ(gen_select_isset(pair.fd[1], &state_, kRead | kWrite), 0u);  // never added

  pair.send("x");
  gen_select_reset(&state_);
  gen_select_add(pair.fd[0], &state_, kRead | kWrite);
  // The wait counts readiness bits, not sockets: one socket that is both readable and writable
  // gives 2.
  EXPECT_EQ(gen_select_wait(&state_, &kLong), 2);
  EXPECT_EQ(gen_select_isset(pair.fd[0], &state_, kRead | kWrite | kError), kRead | kWrite);
}

TEST_F(GenSelect, PipeEndsBecomeReadableAndWritable) {
  Pipe p;
  gen_select_reset(&state_);
  gen_select_add(p.fd[0], &state_, kRead);
  gen_select_add(p.fd[1], &state_, kWrite);
  EXPECT_EQ(gen_select_wait(&state_, &kLong), 1);
  EXPECT_EQ(gen_select_isset(p.fd[0], &state_, kRead), 0u);
  EXPECT_EQ(gen_select_isset(p.fd[1], &state_, kWrite), kWrite);

  ASSERT_EQ(::write(p.fd[1], "ab", 2), 2);
  // The reset also drops the write end, which would otherwise still be writable and add to the
  // count.
  gen_select_reset(&state_);
  gen_select_add(p.fd[0], &state_, kRead);
  EXPECT_EQ(gen_select_wait(&state_, &kLong), 1);
  EXPECT_EQ(gen_select_isset(p.fd[0], &state_, kRead), kRead);

  // The end of data counts as readable, as the host operating system's select has it.
  ::close(p.fd[1]);
  p.fd[1] = -1;
  char buf[2];
  // Both bytes are taken out first, so the next wait can return only because of the end of data
  // and not because of leftovers.
  ASSERT_EQ(::read(p.fd[0], buf, 2), 2);
  gen_select_reset(&state_);
  gen_select_add(p.fd[0], &state_, kRead);
  EXPECT_EQ(gen_select_wait(&state_, &kLong), 1);
  EXPECT_EQ(gen_select_isset(p.fd[0], &state_, kRead), kRead);
}

TEST_F(GenSelect, OutOfBandDataIsTheErrorBit) {
  TcpPair tcp;
  gen_select_reset(&state_);
  gen_select_add(tcp.server, &state_, kError);
  EXPECT_EQ(gen_select_wait(&state_, &kShort), 0);
  EXPECT_EQ(gen_select_isset(tcp.server, &state_, kError), 0u);

  ASSERT_EQ(::send(tcp.client, "!", 1, MSG_OOB), 1);
  gen_select_reset(&state_);
  gen_select_add(tcp.server, &state_, kError | kWrite);
  gen_select_add(tcp.client, &state_, kError);
  // The 2 is the write bit and the error bit of the server end. Urgent data marks the receiving
  // side, so the client adds nothing.
  EXPECT_EQ(gen_select_wait(&state_, &kLong), 2);
  // The read bit is in the mask but was not asked for in the add, so it cannot show up in the
  // result.
  EXPECT_EQ(gen_select_isset(tcp.server, &state_, kRead | kWrite | kError), kWrite | kError);
  EXPECT_EQ(gen_select_isset(tcp.client, &state_, kError), 0u);
}

TEST_F(GenSelect, DescriptorsAboveTheClassicSetSizeTakePart) {
  // A classic fd_set holds 1024 descriptors on Linux, so 1500 and 1499 lie beyond what select
  // itself could take.
  constexpr int kHigh = 1500;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The limit is one past the highest number allowed, and the soft limit cannot be raised above
  // the hard one, so a low hard limit means the test cannot run.
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max <= static_cast<rlim_t>(kHigh + 1))
    GTEST_SKIP() << "the hard descriptor limit is " << saved.rlim_max;
  rlimit raised = saved;
  if (raised.rlim_cur == RLIM_INFINITY || raised.rlim_cur <= static_cast<rlim_t>(kHigh + 1))
    raised.rlim_cur = kHigh + 2;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
  {
    SocketPair pair;
    TcpPair tcp;
    // dup2 gives the same open socket a second, chosen number, so data sent to the pair makes the
    // high descriptor ready as well.
    ASSERT_EQ(::dup2(pair.fd[0], kHigh), kHigh);
    ASSERT_EQ(::dup2(tcp.server, kHigh - 1), kHigh - 1);
    pair.send("x");
    ASSERT_EQ(::send(tcp.client, "!", 1, MSG_OOB), 1);
    gen_select_reset(&state_);
    gen_select_add(kHigh, &state_, kRead);
    gen_select_add(kHigh - 1, &state_, kError);
    // As with select, nfds is the highest descriptor plus one, here 1501.
    EXPECT_EQ(state_.nfds, kHigh + 1);
    EXPECT_EQ(gen_select_wait(&state_, &kLong), 2);
    EXPECT_EQ(gen_select_isset(kHigh, &state_, kRead), kRead);
    EXPECT_EQ(gen_select_isset(kHigh - 1, &state_, kError), kError);
    ::close(kHigh);
    ::close(kHigh - 1);
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

// With nothing added the wait is a sleep; the sleep is recorded, not slept.
std::vector<uint32_t> g_sleeps;
// Counts calls of the fake poll; staying at 0 shows that an empty set goes to the sleep and not to
// a poll without records.
int g_polls = 0;

TEST_F(GenSelect, EmptySetSleepsForTheTimeOutAndGivesZero) {
  g_sleeps.clear();
  g_polls = 0;
  // The table holds plain function pointers, so the lambda may not capture anything and records
  // into a global instead.
  plat_process_table()->sleep_ms = [](uint32_t ms) { g_sleeps.push_back(ms); };
  plat_poll_table()->poll = [](plat_pollfd *, uint32_t, int) { return ++g_polls, 0; };
  gen_select_reset(&state_);
  const gen_select_timeval t = {1, 500000};
  EXPECT_EQ(gen_select_wait(&state_, &t), 0);
  // One second and 500000 microseconds make 1500 milliseconds.
  EXPECT_EQ(g_sleeps, (std::vector<uint32_t>{1500}));
  EXPECT_EQ(g_polls, 0);
  // A negative socket raises nothing: the wait is still a sleep.
  gen_select_reset(&state_);
  gen_select_add(-1, &state_, kRead);
  // The sleep drops the part below a millisecond: 2999 microseconds become 2. The time-out passed
  // to the poll is rounded the other way.
  const gen_select_timeval t2 = {0, 2999};
  EXPECT_EQ(gen_select_wait(&state_, &t2), 0);
  EXPECT_EQ(g_sleeps, (std::vector<uint32_t>{1500, 2}));
  EXPECT_EQ(g_polls, 0);
}

// What the wait hands to the poll: one record per array entry, each array's
// kind of readiness, and the time-out in whole milliseconds rounded up.
std::vector<plat_pollfd> g_records;
std::vector<int> g_timeouts;

TEST_F(GenSelect, WaitPollsEveryEntryWithItsKindAndTheTimeOutRoundedUp) {
  g_records.clear();
  g_timeouts.clear();
  plat_poll_table()->poll = [](plat_pollfd *fds, uint32_t n, int ms) {
    // Copied out because the records belong to the wait and are not the test's to keep after the
    // call returns.
    g_records.assign(fds, fds + n);
    g_timeouts.push_back(ms);
    return 0;
  };
  struct Case {
    const gen_select_timeval *timeout;
    int ms;
  };
  // 2 s and 500 us round up to 2001 ms, and 1000 us are exactly 1. A negative time-out is treated
  // as 0. 3000000 s would be 3000000000 ms, above INT32_MAX, so it is capped. A null pointer
  // becomes -1, which poll takes as no limit.
  const gen_select_timeval a = {2, 500}, b = {0, 0}, c = {0, 1000}, d = {-1, 0}, e = {3000000, 0};
  const Case cases[] = {{&a, 2001}, {&b, 0}, {&c, 1}, {&d, 0}, {&e, INT32_MAX}, {nullptr, -1}};
  for (const Case &k : cases) {
    gen_select_reset(&state_);
    // Numbers 7 and 3 need not be open sockets, since the fake poll never looks at them.
    gen_select_add(7, &state_, kRead | kError);
    gen_select_add(3, &state_, kWrite);
    EXPECT_EQ(gen_select_wait(&state_, k.timeout), 0);
    EXPECT_EQ(g_timeouts.back(), k.ms);
  }
  // Two sockets give three records, because 7 stands in two arrays. They follow the arrays, read
  // then write then error, and not the order of the adds.
  ASSERT_EQ(g_records.size(), 3u);
  EXPECT_EQ(g_records[0].fd, 7);
  EXPECT_EQ(g_records[0].events, PLAT_POLLIN);
  EXPECT_EQ(g_records[1].fd, 3);
  EXPECT_EQ(g_records[1].events, PLAT_POLLOUT);
  EXPECT_EQ(g_records[2].fd, 7);
  EXPECT_EQ(g_records[2].events, PLAT_POLLPRI);
}

TEST_F(GenSelect, AfterATimeOutNothingIsSetAndTheArraysAreEmpty) {
  SocketPair pair;
  gen_select_reset(&state_);
  gen_select_add(pair.fd[0], &state_, kRead | kError);
  gen_select_add(pair.fd[1], &state_, kRead);
  EXPECT_EQ(gen_select_wait(&state_, &kShort), 0);
  for (int fd : pair.fd) EXPECT_EQ(gen_select_isset(fd, &state_, kRead | kWrite | kError), 0u);
  // A wait cuts the arrays down to what was ready, so after a time-out nothing is left to ask for
  // and the caller has to add its sockets again.
  EXPECT_EQ(state_.read_set->count, 0u);
  EXPECT_EQ(state_.error_set->count, 0u);
}

TEST_F(GenSelect, ASecondWaitWithoutResetAsksOnlyForWhatWasReady) {
  SocketPair a, b;
  a.send("x");
  gen_select_reset(&state_);
  gen_select_add(a.fd[0], &state_, kRead);
  gen_select_add(b.fd[0], &state_, kRead);
  EXPECT_EQ(gen_select_wait(&state_, &kLong), 1);
  EXPECT_EQ(entries(state_.read_set), (std::vector<int64_t>{a.fd[0]}));
  b.send("y");
  // Both sockets have data by now, but b was dropped by the first wait. The byte in a was never
  // read, so a is still ready and gives the 1.
  EXPECT_EQ(gen_select_wait(&state_, &kLong), 1);
  EXPECT_EQ(gen_select_isset(a.fd[0], &state_, kRead), kRead);
  EXPECT_EQ(gen_select_isset(b.fd[0], &state_, kRead), 0u);
}

TEST_F(GenSelect, ASocketAddedTwiceIsCountedTwice) {
  SocketPair pair;
  pair.send("x");
  gen_select_reset(&state_);
  gen_select_add(pair.fd[0], &state_, kRead);
  gen_select_add(pair.fd[0], &state_, kRead);
  EXPECT_EQ(entries(state_.read_set), (std::vector<int64_t>{pair.fd[0], pair.fd[0]}));
  // Duplicates are kept in the array and each is counted when ready, while gen_select_isset still
  // gives the bit just once.
  EXPECT_EQ(gen_select_wait(&state_, &kLong), 2);
  EXPECT_EQ(state_.read_set->count, 2u);
  EXPECT_EQ(gen_select_isset(pair.fd[0], &state_, kRead), kRead);
}

TEST_F(GenSelect, AddingTheSixtyFifthSocketDoublesThatArrayOnly) {
  gen_select_reset(&state_);
  // The first reset on a zeroed state already allocates the three arrays, with room for 64 entries
  // each.
  EXPECT_EQ(state_.read_capacity, 64u);
  EXPECT_EQ(state_.write_capacity, 64u);
  EXPECT_EQ(state_.error_capacity, 64u);
  EXPECT_EQ(state_.nfds, 0);
  std::vector<int64_t> added;
  // The numbers are not opened, as no wait follows. The array is full after s = 63, so the add at
  // s = 64 is the one that doubles it to 128.
  for (int s = 0; s < 65; ++s) {
    gen_select_add(100 + s, &state_, kRead);
    added.push_back(100 + s);
    EXPECT_EQ(state_.read_capacity, s < 64 ? 64u : 128u) << s;
  }
  EXPECT_EQ(entries(state_.read_set), added);
  EXPECT_EQ(state_.write_capacity, 64u);
  EXPECT_EQ(state_.error_capacity, 64u);
  // The highest number added is 164, which makes 165; the lower socket added next must not bring
  // it down.
  EXPECT_EQ(state_.nfds, 165);
  // Sockets may come in any order: the highest one counts.
  gen_select_add(3, &state_, kWrite);
  EXPECT_EQ(state_.nfds, 165);
  // A reset empties the arrays and keeps their storage.
  gen_socket_array *kept = state_.read_set;
  gen_select_reset(&state_);
  EXPECT_EQ(state_.read_set, kept);
  EXPECT_EQ(state_.read_set->count, 0u);
  EXPECT_EQ(state_.read_capacity, 128u);
  EXPECT_EQ(state_.nfds, 0);
}

// The low bits of the hash choose the bucket, so these values decide where entries land. The hash
// of 5 ends in 0x97: bucket 7 out of 16 but bucket 23 out of 32, which is why growth has to move
// entries.
TEST(GenReadyTable, SocketHashIsThomasWangsSixtyFourBitMix) {
  // Worked out with the mixing steps in 64-bit unsigned arithmetic.
  EXPECT_EQ(gen_socket_hash(0), 0x4636b9c900000000ull);
  EXPECT_EQ(gen_socket_hash(1), 0x4636b9c923744b91ull);
  EXPECT_EQ(gen_socket_hash(5), 0x4636b9c9b105fd97ull);
  EXPECT_EQ(gen_socket_hash(-1), 0xffff00002374039aull);  // sign-extended first
  EXPECT_EQ(gen_socket_hash(1500), 0x4636b918d69b68acull);
}

struct TableOwner {
  // The table member has no initializer, so the reset must run before anything else touches it.
  TableOwner() { gen_ready_table_reset(&table); }
  ~TableOwner() {
    // Clearing moves the entries onto the free list, so the single walk below reaches them whether
    // or not the test cleared the table itself.
    gen_ready_table_clear(&table);
    for (gen_ready_entry *e = table.free_list; e;) {
      // Read before the entry is freed, as its link must not be used afterwards.
      gen_ready_entry *next = e->next;
      gen_free_hook(e);
      e = next;
    }
    gen_free_hook(table.buckets);
  }
  gen_ready_table table;
};

TEST(GenReadyTable, SeventeenthEntryDoublesTheBucketsAndEveryEntryStaysFindable) {
  TableOwner t;
  EXPECT_EQ(gen_ready_table_find(&t.table, 5), nullptr);  // no buckets yet
  EXPECT_EQ(gen_ready_table_bits(&t.table, 5, 7), 0u);
  for (int s = 0; s < 17; ++s) {
    // The keys are multiples of 3 and the bits cycle through 1, 2 and 4, so a mix-up between
    // neighbours would show as a wrong bit.
    gen_ready_table_add(&t.table, s * 3, 1u << (s % 3));
    // Sixteen entries fill sixteen buckets; the one added at s = 16 brings the doubling to 32.
    EXPECT_EQ(t.table.bucket_count, s < 16 ? 16u : 32u) << s;
    EXPECT_EQ(t.table.entry_count, static_cast<uint32_t>(s + 1));
  }
  for (int s = 0; s < 17; ++s) {
    EXPECT_EQ(gen_ready_table_bits(&t.table, s * 3, 7), 1u << (s % 3)) << s;
    // The find returns the link that points at the entry, not the entry itself, hence the two null
    // checks and the double step to reach the socket.
    gen_ready_entry **link = gen_ready_table_find(&t.table, s * 3);
    ASSERT_NE(link, nullptr);
    ASSERT_NE(*link, nullptr);
    EXPECT_EQ((*link)->socket, s * 3);
  }
  // Each entry sits in the bucket its hash names.
  for (uint32_t b = 0; b < t.table.bucket_count; ++b)
    for (gen_ready_entry *e = t.table.buckets[b]; e; e = e->next)
      EXPECT_EQ(gen_socket_hash(e->socket) & 31, b) << e->socket;
  // A socket added again gains bits without a new entry.
  gen_ready_table_add(&t.table, 3, 4);
  EXPECT_EQ(t.table.entry_count, 17u);
  // Socket 3 was added at s = 1 with bit 2; adding 4 gives 6.
  EXPECT_EQ(gen_ready_table_bits(&t.table, 3, 7), 6u);
  EXPECT_EQ(gen_ready_table_bits(&t.table, 4, 7), 0u);
  // Clearing keeps the entries for the next round.
  gen_ready_table_clear(&t.table);
  EXPECT_EQ(t.table.entry_count, 0u);
  EXPECT_EQ(gen_ready_table_bits(&t.table, 3, 7), 0u);
  int spare = 0;
  for (gen_ready_entry *e = t.table.free_list; e; e = e->next) ++spare;
  EXPECT_EQ(spare, 17);
}

TEST_F(GenSelect, SeventeenReadySocketsGrowTheTableAndAllAreSet) {
  // Held by pointer, so growth of the vector moves the pointers and leaves the pairs and their
  // descriptors where they are.
  std::vector<std::unique_ptr<SocketPair>> pairs;
  gen_select_reset(&state_);
  for (int i = 0; i < 17; ++i) {
    pairs.push_back(std::make_unique<SocketPair>());
    pairs.back()->send("x");
    gen_select_add(pairs.back()->fd[0], &state_, kRead);
  }
  // Seventeen is one more than the first sixteen buckets of the ready table take, so the wait has
  // to grow it while recording results.
  EXPECT_EQ(gen_select_wait(&state_, &kLong), 17);
  EXPECT_EQ(state_.ready->bucket_count, 32u);
  EXPECT_EQ(state_.ready->entry_count, 17u);
  for (const auto &p : pairs) {
    EXPECT_EQ(gen_select_isset(p->fd[0], &state_, kRead | kWrite), kRead);
    EXPECT_EQ(gen_select_isset(p->fd[1], &state_, kRead), 0u);
  }
}

// Counts the blocks the allocation hooks hand out.
int g_allocations = 0;
// The real hooks, kept so that the counting ones can forward to them and the test can put them
// back.
gen_calloc_fn g_calloc;
gen_realloc_fn g_realloc;

TEST_F(GenSelect, ASteadyCycleAllocatesNothing) {
  std::vector<std::unique_ptr<SocketPair>> pairs;
  for (int i = 0; i < 20; ++i) {
    pairs.push_back(std::make_unique<SocketPair>());
    pairs.back()->send("x");
  }
  auto cycle = [&] {
    gen_select_reset(&state_);
    for (const auto &p : pairs) gen_select_add(p->fd[0], &state_, kRead | kWrite);
    // Twenty sockets, readable and writable, make 40 bits. Twenty entries also take the ready
    // table past its first doubling.
    EXPECT_EQ(gen_select_wait(&state_, &kLong), 40);
  };
  // The first cycle may allocate as it brings the storage to its working size; counting starts
  // after it, so the 0 holds for the repeats.
  cycle();
  g_allocations = 0;
  g_calloc = gen_calloc_hook;
  g_realloc = gen_realloc_hook;
  gen_calloc_hook = [](uint64_t n, uint64_t s) { return ++g_allocations, g_calloc(n, s); };
  gen_realloc_hook = [](void *b, int64_t s) { return ++g_allocations, g_realloc(b, s); };
  cycle();
  cycle();
  // The hooks are shared by the whole process, so they are restored before later tests allocate
  // through them.
  gen_calloc_hook = g_calloc;
  gen_realloc_hook = g_realloc;
  EXPECT_EQ(g_allocations, 0);
}

TEST_F(GenSelect, ADescriptorThatIsNotOpenFailsTheWait) {
  Pipe p;
  const int closed = p.fd[0];
  ::close(p.fd[0]);
  p.fd[0] = -1;
  // The system's poll marks a closed descriptor in its record and skips a negative one, without
  // failing in either case. The -1 and EBADF therefore have to be produced by the code around it.
  for (int bad : {closed, -5}) {
    SCOPED_TRACE(bad);
    gen_select_reset(&state_);
    gen_select_add(p.fd[1], &state_, kWrite);
    gen_select_add(bad, &state_, kRead);
    // Cleared so that the value checked below must have been set by this wait.
    errno = 0;
    EXPECT_EQ(gen_select_wait(&state_, &kLong), -1);
    EXPECT_EQ(errno, EBADF);
    // The write end was writable, but one bad descriptor fails the whole wait and no bits are
    // kept.
    EXPECT_EQ(gen_select_isset(p.fd[1], &state_, kWrite), 0u);
  }
}

TEST_F(GenSelect, AFailingPollIsReturnedUnchanged) {
  SocketPair pair;
  pair.send("x");
  testsupport::FaultSite site("poll");
  testsupport::ScopedTableFault<plat_poll_table, &plat_poll_ops::poll> fault(site, EINTR);
  // The first poll fails with EINTR and the second goes through, which lets one test look at both
  // the failure and the retry.
  site.failNth(1);
  gen_select_reset(&state_);
  gen_select_add(pair.fd[0], &state_, kRead);
  errno = 0;
  EXPECT_EQ(gen_select_wait(&state_, &kLong), -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_EQ(gen_select_isset(pair.fd[0], &state_, kRead), 0u);
  // The arrays are as they were: the next wait asks again.
  EXPECT_EQ(gen_select_wait(&state_, &kLong), 1);
  EXPECT_EQ(gen_select_isset(pair.fd[0], &state_, kRead), kRead);
}

// Without a time-out an empty wait sleeps on and on; the third recorded
// sleep ends the process here to show that it never returned.
TEST(GenSelectDeathTest, EmptySetWithoutATimeOutSleepsWithoutEnd) {
  // Code 7 comes from the fake sleep and code 0 from a wait that returned, so the exit code alone
  // tells the two apart.
  EXPECT_EXIT(
      {
        plat_process_table()->sleep_ms = [](uint32_t) {
          static int sleeps = 0;
          if (++sleeps == 3) _exit(7);
        };
        gen_select_state s{};
        gen_select_reset(&s);
        (void)gen_select_wait(&s, nullptr);
        _exit(0);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST(GenSelectDeathTest, AnArrayThatCannotGrowEndsTheProcess) {
  // The hook is replaced in the child process, so the test program keeps its allocator. No add is
  // needed: the first reset already allocates the arrays.
  EXPECT_EXIT(
      {
        gen_realloc_hook = [](void *, int64_t) -> void * { return nullptr; };
        gen_select_state s{};
        gen_select_reset(&s);
      },
      ::testing::ExitedWithCode(1), "could not allocate memory!");
}

}  // namespace
