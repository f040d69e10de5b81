// The parent's pipe ends and the named pipes the process runner makes.
#include "shared/libcxxutil/ut_handle.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "platform/process.h"
#include "platform/socket.h"
#include "platform/spawn.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_command.h"
#include "shared/libcxxutil/ut_spawn.h"
#include "shared/libcxxutil/ut_time.h"

namespace {

// A pipe as two handles: the writing (server) end and the reading (client)
// end.
struct Pipe {
  UTHandle *writer = nullptr;
  UTHandle *reader = nullptr;
  // EXPECT is used because gtest's ASSERT macros return from the function, which a constructor
  // does not allow. A failed creation is therefore reported and the test body still runs.
  Pipe() {
    int64_t server = -1, client = -1;
    EXPECT_TRUE(ut_create_pipe(&server, &client, nullptr));
    writer = new UTHandle(server, false);
    reader = new UTHandle(client, false);
  }
  // Deleting null does nothing, so a test may delete one end early, but it must then set that
  // pointer to null or the end is deleted twice.
  ~Pipe() {
    delete writer;
    delete reader;
  }
};

TEST(UTHandle, ReadsAtMostOneLessThanTheBufferAndPutsANulAfter) {
  Pipe p;
  int n = -1;
  ASSERT_TRUE(p.writer->write(&n, "hello", 5));
  EXPECT_EQ(n, 5);
  // Four bytes leave room for three and the NUL: "hello" arrives as "hel", then "lo". The fill
  // with 'x' ensures that a terminator found later was put there by read.
  char buf[4];
  std::memset(buf, 'x', sizeof buf);
  ASSERT_TRUE(p.reader->read(&n, buf, sizeof buf));
  EXPECT_EQ(n, 3);
  EXPECT_STREQ(buf, "hel");
  ASSERT_TRUE(p.reader->read(&n, buf, sizeof buf));
  EXPECT_EQ(n, 2);
  EXPECT_STREQ(buf, "lo");
}

TEST(UTHandle, TheEndOfTheStreamMarksTheReaderClosed) {
  Pipe p;
  int n = 0;
  ASSERT_TRUE(p.writer->write(&n, "z", 1));
  delete p.writer;  // not borrowed: the descriptor closes, the reader sees the end
  p.writer = nullptr;
  char buf[8];
  ASSERT_TRUE(p.reader->read(&n, buf, sizeof buf));
  EXPECT_EQ(n, 1);
  // The one byte has been consumed, so only the closed writing end can make this true.
  EXPECT_TRUE(p.reader->hasInputOrBroken());  // the writer has gone
  EXPECT_FALSE(p.reader->read(&n, buf, sizeof buf));
  EXPECT_FALSE(p.reader->isOpen());
  // The first failed read closed the handle; this one checks that a closed handle keeps refusing
  // and reports 0 bytes.
  EXPECT_FALSE(p.reader->read(&n, buf, sizeof buf));
  EXPECT_EQ(n, 0);
}

TEST(UTHandle, HasInputOrBrokenOnlyWhenBytesWaitOrTheWriterHasGone) {
  Pipe p;
  EXPECT_FALSE(p.reader->hasInputOrBroken());
  int n = 0;
  ASSERT_TRUE(p.writer->write(&n, "ab", 2));
  EXPECT_TRUE(p.reader->hasInputOrBroken());
  char buf[8];
  ASSERT_TRUE(p.reader->read(&n, buf, sizeof buf));
  EXPECT_FALSE(p.reader->hasInputOrBroken());
}

TEST(UTHandle, ABorrowedHandleLeavesItsDescriptorOpen) {
  Pipe p;
  {
    UTHandle borrowedWriter(p.writer->descriptor(), true);
    int n = 0;
    ASSERT_TRUE(borrowedWriter.write(&n, "q", 1));
  }
  // The writer's descriptor still works, so the reader has not seen an end.
  int n = 0;
  ASSERT_TRUE(p.writer->write(&n, "r", 1));
  char buf[8];
  ASSERT_TRUE(p.reader->read(&n, buf, sizeof buf));
  EXPECT_STREQ(buf, "qr");
  // setBorrowed has the same effect on a handle made owning.
  UTHandle *again = new UTHandle(p.writer->descriptor(), false);
  // Without this call the delete would close the descriptor that p.writer still uses, and the next
  // write would fail.
  again->setBorrowed();
  delete again;
  ASSERT_TRUE(p.writer->write(&n, "s", 1));
  ASSERT_TRUE(p.reader->read(&n, buf, sizeof buf));
  EXPECT_STREQ(buf, "s");
}

TEST(UTHandle, WritingWithoutAReaderFailsAndMarksTheHandleClosed) {
  Pipe p;
  delete p.reader;
  p.reader = nullptr;
  // Starting from 7 shows that the failed write itself stores 0.
  int n = 7;
  EXPECT_FALSE(p.writer->write(&n, "x", 1));
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(p.writer->isOpen());
  EXPECT_FALSE(p.writer->write(&n, "x", 1));
}

TEST(UTHandle, NonBlockingEndsAnswerNoBytesInsteadOfWaiting) {
  Pipe p;
  // The writer stays open and the pipe is empty, so a blocking read would wait here forever.
  ASSERT_EQ(plat_socket_set_nonblocking(p.reader->descriptor(), 1), 0);
  ASSERT_EQ(plat_socket_set_nonblocking(p.writer->descriptor(), 1), 0);
  char buf[8];
  int n = 7;
  // Success with 0 bytes means nothing has arrived yet, whereas the end of the stream returns
  // false and closes the handle.
  EXPECT_TRUE(p.reader->read(&n, buf, sizeof buf));
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(p.reader->isOpen());
  // Fill the pipe: the write that finds no room takes nothing and stays open.
  std::string block(65536, 'b');
  long total = 0;
  // The bound caps the attempt at 64 * 65536 bytes, 4 MiB. If the pipe never fills, n is not 0
  // after the loop and the check below fails instead of the test running on.
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(p.writer->write(&n, block.data(), static_cast<int>(block.size())));
    total += n;
    if (n == 0) break;
  }
  EXPECT_GT(total, 0);
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(p.writer->isOpen());
}

TEST(UTHandle, MarkClosedRefusesReadsAndWrites) {
  Pipe p;
  int n = 0;
  p.writer->markClosed();
  EXPECT_FALSE(p.writer->isOpen());
  EXPECT_FALSE(p.writer->write(&n, "x", 1));
  p.reader->markClosed();
  char buf[4];
  EXPECT_FALSE(p.reader->read(&n, buf, sizeof buf));
}

TEST(UTHandle, TheHandleIsTheDescriptorHereAndMinusOneIsNone) {
  Pipe p;
  EXPECT_GE(p.reader->descriptor(), 0);
  EXPECT_EQ(p.reader->osHandle(), p.reader->descriptor());
  UTHandle none(static_cast<int64_t>(-1), false);
  EXPECT_EQ(none.descriptor(), -1);
  EXPECT_EQ(none.osHandle(), -1);
  // A handle made from -1 still counts as open; the failed read is what marks it closed.
  EXPECT_TRUE(none.isOpen());
  char buf[4];
  int n = 0;
  EXPECT_FALSE(none.read(&n, buf, sizeof buf));
  EXPECT_FALSE(none.isOpen());
}

// ---- ut_create_pipe ----------------------------------------------------------

struct PipeName {
  int pid = -1, counter = -1, tick = 0;
};

// The trailing %c detects leftovers: "QVRproc_12_3_456" converts three fields, while
// "QVRproc_12_3_456x" converts four and fails the check.
PipeName parse(const char *name) {
  PipeName r;
  char tail = 0;
  EXPECT_EQ(std::sscanf(name, "QVRproc_%d_%d_%d%c", &r.pid, &r.counter, &r.tick, &tail), 3) << name;
  return r;
}

TEST(UtCreatePipe, ConsecutivePipesCarryConsecutiveCounterValuesInTheirNames) {
  int64_t s1, c1, s2, c2;
  char *n1 = nullptr, *n2 = nullptr;
  // The two readings bracket both names' ticks. Equality is allowed, since everything may happen
  // within one millisecond.
  const int32_t before = static_cast<int32_t>(ut_tick_ms());
  ASSERT_TRUE(ut_create_pipe(&s1, &c1, &n1));
  ASSERT_TRUE(ut_create_pipe(&s2, &c2, &n2));
  const int32_t after = static_cast<int32_t>(ut_tick_ms());
  ASSERT_NE(n1, nullptr);
  ASSERT_NE(n2, nullptr);
  PipeName a = parse(n1), b = parse(n2);
  EXPECT_EQ(a.pid, plat_getpid());
  EXPECT_EQ(b.pid, plat_getpid());
  // This holds only while nothing else in the process takes a counter value between the two calls.
  EXPECT_EQ(b.counter, a.counter + 1);
  EXPECT_GE(a.tick - before, 0);
  EXPECT_GE(after - b.tick, 0);
  // The generator takes a value of the same counter.
  char *n3 = ut_make_pipe_name();
  EXPECT_EQ(parse(n3).counter, b.counter + 1);
  gen_free(n1);
  gen_free(n2);
  gen_free(n3);
  // Each temporary owner closes its descriptor at the end of its iteration.
  for (int64_t h : {s1, c1, s2, c2}) UTHandle owner(h, false);
}

TEST(UtCreatePipe, BytesWrittenAtTheServerEndAreReadAtTheClientEnd) {
  int64_t server = -1, client = -1;
  ASSERT_TRUE(ut_create_pipe(&server, &client, nullptr));
  UTHandle w(server, false), r(client, false);
  int n = 0;
  ASSERT_TRUE(w.write(&n, "to client", 9));
  char buf[32];
  ASSERT_TRUE(r.read(&n, buf, sizeof buf));
  EXPECT_STREQ(buf, "to client");
  // The other way does not work: the client end only reads.
  EXPECT_FALSE(r.write(&n, "x", 1));
}

// Fails as pipe does when descriptors run out, leaving the array untouched, so the invalid ends
// must come from ut_create_pipe.
int failingPipe(int *) {
  errno = EMFILE;
  return -1;
}

TEST(UtCreatePipe, AFailureGivesInvalidEndsAndNoName) {
  // The replacement stays in the shared table until plat_spawn_reset, so the check before the
  // reset is an EXPECT: an ASSERT could return early and leave later tests with a failing pipe.
  plat_spawn_table()->pipe = failingPipe;
  int64_t server = 5, client = 6;
  // A non-null marker that is only compared, never dereferenced; it shows that failure overwrites
  // the name with null.
  char *name = reinterpret_cast<char *>(1);
  EXPECT_FALSE(ut_create_pipe(&server, &client, &name));
  plat_spawn_reset();
  EXPECT_EQ(server, UT_INVALID_HANDLE);
  EXPECT_EQ(client, UT_INVALID_HANDLE);
  EXPECT_EQ(name, nullptr);
}

}  // namespace
