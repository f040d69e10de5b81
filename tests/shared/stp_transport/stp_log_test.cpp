// STP logs: the hex appenders, the capacity rule of the fixed and growable
// modes, what a finished record gives the trace log and the destination, the
// leftover report of logStart, the originator name cache, the time stamp, the
// file and standard-error subclasses, and the traffic line forms.
#include "shared/stp_transport/stp_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "platform/local_time.h"
#include "shared/indgen.h"
#include "shared/qvr_log.h"
#include "sim/trace_host.h"
#include "shared/stp_transport/stp_trace_events.h"
#include "support/stderr_capture.h"
#include "support/test_support.h"

namespace {

// A log that keeps what reaches its destination and marks its prefix.
class RecordingLog : public STPLog {
 public:
  // A null prefix is allowed: writePrefix hands it to append, which ignores null, so the record
  // begins empty while the call is still counted.
  explicit RecordingLog(const char *prefix = nullptr) : prefix_(prefix) {}
  void writePrefix(const STPLogOriginator *originator) override {
    prefixCalls.push_back(originator);
    append(prefix_);
  }
  // Keeps the text exactly as logEnd delivers it, final newline included, so tests can compare
  // what the destination sees with what the trace log gets.
  void writeRecord(const char *text) override { records.push_back(text); }

  std::vector<std::string> records;
  std::vector<const STPLogOriginator *> prefixCalls;

 private:
  // Borrowed, not copied: the string must outlive the log. The tests pass literals.
  const char *prefix_;
};

// An originator that has its name from construction on. That name is the category under which the
// trace log files its records.
class Originator : public STPLogOriginator {
 public:
  explicit Originator(const char *name) { setDisplayName(name); }
};

using stptest::TraceEvents;

// 100-ns units of a local clock reading of the given time of day, some days
// after 1601, plus the extra units.
int64_t localTime(int h, int m, int s, int64_t units) {
  int64_t days = 154000;  // a day in the 2020s
  // 86400 seconds a day and 10000000 units a second. The int64_t day count makes the whole product
  // 64-bit; the seconds alone, about 13.3 billion, would overflow 32 bits. Ten extra units are one
  // microsecond, so 4170 units show as .000417.
  return ((days * 86400 + h * 3600 + m * 60 + s) * 10000000) + units;
}

// The clock hook takes no arguments, so a test passes its reading through this global and must set
// it before the log asks for the time.
int64_t g_localTime = 0;
int64_t fixedLocalTime() { return g_localTime; }

// Replaces the platform's local clock for one test. TearDown puts the real one back, because the
// table is shared by the whole process and a later test would otherwise still read the fixed time.
class StpLogClock : public testing::Test {
 protected:
  void SetUp() override { plat_local_time_table()->local_filetime = fixedLocalTime; }
  void TearDown() override { plat_local_time_reset(); }
};

// --- Appenders ------------------------------------------------------------------

TEST(StpLog, HexAppendersWriteLowerCaseDigitsWithoutLeadingZeros) {
  // wide picks appendHex64 over appendHex; separator asks for a trailing comma and blank. The rows
  // cover zero, which still has one digit, and the largest value of both widths.
  struct Case {
    uint64_t value;
    bool wide;
    bool separator;
    const char *expected;
  } cases[] = {
      {0, false, false, "0x0"},
      {26, false, true, "0x1a, "},
      {0xFFFFFFFFu, false, false, "0xffffffff"},
      {0x80, false, false, "0x80"},
      {UINT64_MAX, true, false, "0xffffffffffffffff"},
      {0x100000000ull, true, true, "0x100000000, "},
      {0, true, false, "0x0"},
  };
  for (const Case &c : cases) {
    STPLog log;
    if (c.wide)
      log.appendHex64(c.value, c.separator);
    else
      log.appendHex(static_cast<uint32_t>(c.value), c.separator);
    EXPECT_STREQ(log.text(), c.expected) << c.value;
    // The length counts the "0x" and the separator but not the terminator: 26 with a separator
    // gives "0x1a, ", six characters.
    EXPECT_EQ(log.length(), strlen(c.expected));
  }
}

TEST(StpLog, AppendIgnoresNullAndKeepsTheRecordTerminated) {
  STPLog log;
  log.append("ab");
  log.append(nullptr);
  // A null pointer with a non-zero count must be ignored as well, not read for five bytes.
  log.appendBytes(nullptr, 5);
  // The count decides here, not the terminator: two bytes of "cdef" add "cd". With "ab" before and
  // "7-x" behind, that makes the seven characters expected below.
  log.appendBytes("cdef", 2);
  log.appendFormat("%d-%s", 7, "x");
  EXPECT_STREQ(log.text(), "abcd7-x");
  EXPECT_EQ(log.length(), 7u);
}

// Fixed mode has 16384 bytes, one of them for the terminator, so 16383 characters remain. The four
// appenders must share this limit, and what was written first must survive the cut.
TEST(StpLog, FixedModeKeepsTheFirst16383CharactersOfEveryAppender) {
  std::string big(20000, 'q');
  for (int appender = 0; appender < 4; ++appender) {
    STPLog log;
    log.append("ab");
    switch (appender) {
      case 0: log.append(big.c_str()); break;
      case 1: log.appendBytes(big.data(), static_cast<uint32_t>(big.size())); break;
      case 2: log.appendFormat("%s", big.c_str()); break;
      case 3:
        for (int i = 0; i < 4000; ++i) log.appendHex(0xabcdef, true);  // 40000 characters
        break;
    }
    EXPECT_EQ(log.capacity(), 16384u) << appender;
    EXPECT_EQ(log.length(), 16383u) << appender;
    EXPECT_EQ(strlen(log.text()), 16383u) << appender;
    EXPECT_EQ(std::string(log.text(), 2), "ab");
    // A full buffer takes nothing more.
    log.append("z");
    // Further appends to a full buffer must leave the length alone; if it moved past 16383, the
    // terminator would land outside the buffer.
    log.appendHex(1, false);
    log.appendFormat("z");
    EXPECT_EQ(log.length(), 16383u) << appender;
    // The last character kept: after "ab", position 16382 begins the
    // 1639th "0xabcdef, " of the hex appender.
    EXPECT_EQ(log.text()[16382], appender == 3 ? '0' : 'q') << appender;
  }
}

TEST(StpLog, FixedModeCutsAHexValueThatDoesNotFit) {
  STPLog log;
  log.append(std::string(16380, 'a').c_str());
  log.appendHex(0x1234, true);  // "0x1234, " of which three characters fit
  // 16380 characters and the three that fit make 16383. The value is cut in the middle rather than
  // left out whole, so the last hex number of a full record may be incomplete.
  EXPECT_EQ(log.length(), 16383u);
  EXPECT_EQ(std::string(log.text() + 16380), "0x1");
}

TEST(StpLog, FixedRecordOf20000CharactersReachesTheDestinationCutWithANewline) {
  TraceEvents trace;
  RecordingLog log;
  std::string big(20000, 'r');
  log.logStart(nullptr);
  log.append(big.c_str());
  log.logEnd(nullptr);
  ASSERT_EQ(log.records.size(), 1u);
  // The full buffer has no room for a newline, so the last character gives way to it: 16382
  // characters and "\n". The trace log, checked below, still gets all 16383, so its text must be
  // taken before that character is replaced.
  EXPECT_EQ(log.records[0], std::string(16382, 'r') + "\n");
  auto strings = trace.strings();
  ASSERT_EQ(strings.size(), 1u);
  EXPECT_EQ(strings[0].first, "NULL originator");
  EXPECT_EQ(strings[0].second, std::string(16383, 'r'));
  // logEnd leaves the log empty. Otherwise the next logStart would report leftover text.
  EXPECT_EQ(log.length(), 0u);
  EXPECT_STREQ(log.text(), "");
}

TEST(StpLog, GrowableFormatExactlyFillingTheRoomStoresEveryCharacter) {
  STPLog log;
  log.setGrowable(true);
  log.append(std::string(16373, 'a').c_str());
  // The boundary case: 16373 + 10 = 16383 characters, and the terminator fills byte 16384. An
  // off-by-one in the room check would either lose the '2' or grow the buffer too early.
  log.appendFormat("%s%d", "abcdefgh", 42);  // exactly the 10 characters left
  EXPECT_EQ(log.capacity(), 16384u);
  EXPECT_EQ(log.length(), 16383u);
  EXPECT_EQ(strlen(log.text()), 16383u);
  EXPECT_EQ(std::string(log.text() + 16373), "abcdefgh42");
  // One more character doubles the buffer.
  log.appendFormat("%c", '!');
  // 16384 characters and the terminator need 16385 bytes, one more than the old capacity, so it
  // doubles once.
  EXPECT_EQ(log.capacity(), 32768u);
  EXPECT_EQ(log.length(), 16384u);
  EXPECT_EQ(strlen(log.text()), 16384u);
  EXPECT_EQ(log.text()[16383], '!');
}

TEST(StpLog, GrowableFormatLongerThanTheRoomIsFormattedAgainInFull) {
  STPLog log;
  log.setGrowable(true);
  log.append("head:");
  std::string big(50000, 'x');
  // The text is 5 + 1 + 50000 + 3 = 50009 characters, far beyond the first 16384 bytes. Formatting
  // a second time needs a fresh argument list, since a va_list that has been used cannot be read
  // again; the -5 behind the long string shows that both arguments were read correctly.
  log.appendFormat("[%s]%d", big.c_str(), -5);
  EXPECT_EQ(log.capacity(), 65536u);
  EXPECT_EQ(std::string(log.text()), "head:[" + big + "]-5");
  EXPECT_EQ(log.length(), strlen(log.text()));
}

TEST(StpLog, GrowableAppendersDoubleTheCapacityUntilTheTextFits) {
  struct Case {
    size_t characters;
    // The smallest doubling of 16384 that holds the characters and the terminator: 16383 still
    // fits, 16384 needs 32768, and 70000 passes 32768 and 65536 to reach 131072.
    uint32_t capacity;
  } cases[] = {{16383, 16384}, {16384, 32768}, {32767, 32768}, {32768, 65536}, {70000, 131072}};
  for (const Case &c : cases) {
    std::string text(c.characters, 'g');
    // One log for the appender that is given a count and one for the appender that looks for the
    // terminator; both must grow by the same rule.
    STPLog bytes, plain;
    bytes.setGrowable(true);
    plain.setGrowable(true);
    bytes.appendBytes(text.data(), static_cast<uint32_t>(text.size()));
    plain.append(text.c_str());
    EXPECT_EQ(bytes.capacity(), c.capacity) << c.characters;
    EXPECT_EQ(plain.capacity(), c.capacity) << c.characters;
    EXPECT_EQ(std::string(plain.text()), text);
    EXPECT_EQ(bytes.length(), c.characters);
  }
}

// The limit is exclusive: a capacity of 131072 goes back to 16384 after the record, one of exactly
// 65536 is kept. So one huge record does not hold its memory for the life of the log, while
// moderately large ones avoid growing again.
TEST(StpLog, GrowableBufferAbove65536IsCutBackAfterTheRecord) {
  RecordingLog big, edge;
  big.setGrowable(true);
  edge.setGrowable(true);
  big.logStart(nullptr);
  big.append(std::string(70000, 'b').c_str());
  EXPECT_EQ(big.capacity(), 131072u);
  big.logEnd(nullptr);
  EXPECT_EQ(big.capacity(), 16384u);
  ASSERT_EQ(big.records.size(), 1u);
  // The record must arrive whole although the buffer is cut back in the same logEnd, so delivery
  // has to come before the shrinking.
  EXPECT_EQ(big.records[0], std::string(70000, 'b') + "\n");

  edge.logStart(nullptr);
  edge.append(std::string(40000, 'e').c_str());
  // 40000 characters do not fit 32768, so the capacity becomes exactly 65536, the largest that is
  // kept.
  EXPECT_EQ(edge.capacity(), 65536u);
  edge.logEnd(nullptr);
  EXPECT_EQ(edge.capacity(), 65536u);

  // The buffer works as before after being cut back.
  big.logStart(nullptr);
  big.append("again");
  big.logEnd(nullptr);
  EXPECT_EQ(big.records.back(), "again\n");
}

TEST(StpLog, SwitchingToFixedKeepsTheGrownCapacity) {
  RecordingLog log;
  log.setGrowable(true);
  log.logStart(nullptr);
  log.append(std::string(70000, 'f').c_str());
  log.setGrowable(false);
  log.logEnd(nullptr);  // not growable now: not cut back
  EXPECT_EQ(log.capacity(), 131072u);
  log.logStart(nullptr);
  log.append(std::string(200000, 'f').c_str());
  // Fixed mode cuts at the capacity the buffer has now, not at 16384: 131072 less the terminator
  // is 131071.
  EXPECT_EQ(log.length(), 131071u);
}

// --- Records ---------------------------------------------------------------------

TEST(StpLog, RecordsReachTheTraceLogWithoutAndTheDestinationWithOneNewline) {
  // What is appended between logStart and logEnd, and what either side receives. The trace text
  // loses one final newline, so "a\n\n" keeps its first; the destination gains one if it is
  // lacking. An entirely empty record stays empty and is still delivered to both.
  struct Case {
    const char *record;
    const char *trace;
    const char *destination;
  } cases[] = {
      {"abc\n", "abc", "abc\n"},
      {"abc", "abc", "abc\n"},
      {"", "", ""},
      {"\n", "", "\n"},
      {"a\n\n", "a\n", "a\n\n"},
  };
  for (const Case &c : cases) {
    TraceEvents trace;
    RecordingLog log;
    Originator origin("STP__FlashDriver [2,1]");
    log.logStart(&origin);
    log.append(c.record);
    log.logEnd(&origin);
    ASSERT_EQ(log.records.size(), 1u) << c.record;
    EXPECT_EQ(log.records[0], c.destination);
    auto strings = trace.strings();
    ASSERT_EQ(strings.size(), 1u) << c.record;
    EXPECT_EQ(strings[0].first, "STP__FlashDriver [2,1]");
    EXPECT_EQ(strings[0].second, c.trace);
    EXPECT_EQ(log.length(), 0u);
  }
}

TEST(StpLog, AFullGrowableRecordGetsItsNewlineAppended) {
  RecordingLog log;
  log.setGrowable(true);
  log.logStart(nullptr);
  log.append(std::string(16383, 'n').c_str());
  log.logEnd(nullptr);
  ASSERT_EQ(log.records.size(), 1u);
  // In growable mode the newline costs no character: 16383 and the newline need 16385 bytes, so
  // the buffer grows, where fixed mode would overwrite the last 'n'.
  EXPECT_EQ(log.records[0], std::string(16383, 'n') + "\n");
}

// A logStart without a logEnd before it: the unfinished text is dropped, and the mistake is
// reported once under the caller's originator and once under "STPLogError".
TEST(StpLog, LeftoverTextAtLogStartIsReportedTwiceAndDropped) {
  struct Case {
    const char *originatorName;  // null: no originator
    const char *firstCategory;
  } cases[] = {{"STP__ServiceRouter [1,2]", "STP__ServiceRouter [1,2]"}, {nullptr, "NULL originator"}};
  for (const Case &c : cases) {
    TraceEvents trace;
    RecordingLog log("P:");
    Originator origin(c.originatorName ? c.originatorName : "unused");
    // In the second case the originator object exists but is not passed, so the log sees null and
    // files under "NULL originator".
    const STPLogOriginator *who = c.originatorName ? &origin : nullptr;
    log.logStart(who);
    log.append("never ended");
    // Appending alone sends nothing; text goes out at logEnd.
    EXPECT_TRUE(trace.strings().empty());
    log.logStart(who);
    log.append("second\n");
    log.logEnd(who);
    auto strings = trace.strings();
    // Two reports and the one finished record. "never ended" appears nowhere, neither here nor at
    // the destination.
    ASSERT_EQ(strings.size(), 3u);
    EXPECT_EQ(strings[0].first, c.firstCategory);
    EXPECT_EQ(strings[0].second, "logStart called but still have log data");
    EXPECT_EQ(strings[1].first, "STPLogError");
    EXPECT_EQ(strings[1].second, "logStart called but still have log data");
    EXPECT_EQ(strings[2].second, "P:second");
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0], "P:second\n");
    // The abandoned record had its prefix written too, so there are two calls for one delivered
    // record.
    EXPECT_EQ(log.prefixCalls.size(), 2u);
  }
}

TEST(StpLog, PrefixIsWrittenAtTheStartOfEveryRecord) {
  RecordingLog log("[pre] ");
  Originator origin("o");
  log.logStart(&origin);
  log.append("x\n");
  log.logEnd(&origin);
  log.logStart(nullptr);
  // Nothing is appended, but the prefix makes the text non-empty, so logEnd adds a newline, unlike
  // for an empty record without a prefix.
  log.logEnd(nullptr);
  ASSERT_EQ(log.records.size(), 2u);
  EXPECT_EQ(log.records[0], "[pre] x\n");
  EXPECT_EQ(log.records[1], "[pre] \n");
  ASSERT_EQ(log.prefixCalls.size(), 2u);
  EXPECT_EQ(log.prefixCalls[0], &origin);
  EXPECT_EQ(log.prefixCalls[1], nullptr);
}

// The log may remember the last originator's name, but must notice when the same object is
// renamed, when another object comes in between, and when there is none. The five records go
// through these changes in turn.
TEST(StpLog, RecordsAreFiledUnderTheCurrentNameOfTheirOriginator) {
  TraceEvents trace;
  STPLog log;
  Originator a("Uninitialized STPSpecClass: 0x1000");
  Originator b("second");
  auto record = [&](const STPLogOriginator *who) {
    log.logStart(who);
    log.append("r\n");
    log.logEnd(who);
  };
  record(&a);
  a.setDisplayNameFormat("STP__%s [%d,%d]", "FlashDriver", 2, 1);  // as when a transport is set
  record(&a);
  record(&b);
  record(&a);
  record(nullptr);
  auto strings = trace.strings();
  ASSERT_EQ(strings.size(), 5u);
  EXPECT_EQ(strings[0].first, "Uninitialized STPSpecClass: 0x1000");
  EXPECT_EQ(strings[1].first, "STP__FlashDriver [2,1]");
  EXPECT_EQ(strings[2].first, "second");
  EXPECT_EQ(strings[3].first, "STP__FlashDriver [2,1]");
  EXPECT_EQ(strings[4].first, "NULL originator");
}

// Comparing pointers is not enough to reuse a remembered name: a new originator can be placed
// where a destroyed one was. Building both in the same storage forces that case instead of leaving
// it to the allocator.
TEST(StpLog, AnOriginatorAtTheAddressOfADestroyedOneIsNotTakenForIt) {
  TraceEvents trace;
  STPLog log;
  alignas(Originator) unsigned char storage[sizeof(Originator)];
  Originator *first = new (storage) Originator("first");
  log.logStart(first);
  log.logEnd(first);
  // Placement new has no matching delete here, so the destructor is called by hand; the storage
  // itself is a local array.
  first->~Originator();
  Originator *second = new (storage) Originator("second");
  log.logStart(second);
  log.logEnd(second);
  second->~Originator();
  auto strings = trace.strings();
  ASSERT_EQ(strings.size(), 2u);
  EXPECT_EQ(strings[1].first, "second");
}

// --- Line forms --------------------------------------------------------------------

TEST(StpLog, MessageLinesAreBuiltFromKindNameAndFields) {
  RecordingLog log;
  Originator origin("c");
  // Begins the record itself, so no logStart comes first, and writes "RECV: block_erase_done: ".
  // The caller still has to end it with logEnd.
  log.beginMessageRecord(&origin, "RECV", "block_erase_done");
  // true marks the first field, which follows the header directly as "bi:"; false puts a comma and
  // a blank in front, as in ", block:".
  log.appendFieldName("bi", true);
  log.appendHex64(0x1f40, false);
  log.appendFieldName("block", false);
  log.appendHex(3, false);
  log.appendFieldName("einfo_set", false);
  log.appendHex(1, false);
  log.append("\n");
  log.logEnd(&origin);

  const char word[] = "get_agent_size rest";
  // The word may be part of a longer text: the length 14 stops after "get_agent_size" and keeps "
  // rest" out of the line.
  log.beginMessageRecord(&origin, "REPLY", word, 14);
  log.appendFieldName("size", true);
  log.appendHex(0x2000, false);
  log.append("\n");
  log.logEnd(&origin);

  log.beginMessageRecord(&origin, "SEND", "detect");
  log.appendFieldName("option", true);
  // A null string is written as an empty pair of quotes, so the field stays visible in the line.
  log.appendQuoted(nullptr);
  log.appendFieldName("text", false);
  // Quotes and backslashes are copied without escaping, so a quoted value in a log line cannot be
  // split reliably at its quote marks.
  log.appendQuoted("a\"b\\c");
  log.append("\n");
  log.logEnd(&origin);

  // Without fields the blank after the header's colon stays at the end of the line.
  log.beginMessageRecord(&origin, "RECV", "get_detect_rank");
  log.append("\n");
  log.logEnd(&origin);

  ASSERT_EQ(log.records.size(), 4u);
  EXPECT_EQ(log.records[0], "RECV: block_erase_done: bi:0x1f40, block:0x3, einfo_set:0x1\n");
  EXPECT_EQ(log.records[1], "REPLY: get_agent_size: size:0x2000\n");
  EXPECT_EQ(log.records[2], "SEND: detect: option:\"\", text:\"a\"b\\c\"\n");
  EXPECT_EQ(log.records[3], "RECV: get_detect_rank: \n");
}

TEST(StpLog, SendFailureRecordsHaveTheirFixedForms) {
  TraceEvents trace;
  RecordingLog log;
  Originator origin("c");
  // These two calls write a complete record, start and end included, so the caller adds neither
  // logStart nor logEnd.
  log.logSendFailed(&origin, "target_read", "Attempted send on NULL transport.");
  log.logTransportRefused(&origin, "target_write");
  ASSERT_EQ(log.records.size(), 2u);
  EXPECT_EQ(log.records[0], "SEND FAILED: target_read (Attempted send on NULL transport.)\n");
  EXPECT_EQ(log.records[1], "\tFAILED TO SEND: target_write, transport indicates error\n");
  auto strings = trace.strings();
  ASSERT_EQ(strings.size(), 2u);
  EXPECT_EQ(strings[0].second, "SEND FAILED: target_read (Attempted send on NULL transport.)");
  EXPECT_EQ(strings[1].second, "\tFAILED TO SEND: target_write, transport indicates error");
}

TEST(StpLog, PercentSignsInNamesAreNotFormatDirectives) {
  RecordingLog log;
  // Names and reasons are data. Used as a format string, "%s%n" would read arguments that were not
  // passed, and "%n" would even write through one.
  log.logSendFailed(nullptr, "%s%n", "100%");
  log.beginMessageRecord(nullptr, "SEND", "%d%%");
  log.logEnd(nullptr);
  ASSERT_EQ(log.records.size(), 2u);
  EXPECT_EQ(log.records[0], "SEND FAILED: %s%n (100%)\n");
  EXPECT_EQ(log.records[1], "SEND: %d%%: \n");
}

// --- Time stamps and subclasses -----------------------------------------------------

TEST_F(StpLogClock, TimestampIsTheLocalTimeOfDayWithMicroseconds) {
  struct Case {
    int64_t time;
    const char *expected;
  } cases[] = {
      {localTime(9, 5, 3, 4170), "09:05:03.000417"},
      {localTime(9, 5, 3, 4179), "09:05:03.000417"},  // below a microsecond is dropped
      {localTime(0, 0, 0, 0), "00:00:00.000000"},
      {localTime(23, 59, 59, 9999999), "23:59:59.999999"},
      {localTime(12, 30, 0, 5000000), "12:30:00.500000"},
  };
  for (const Case &c : cases) {
    g_localTime = c.time;
    // Exactly the 15 characters of HH:MM:SS.microseconds and the terminator.
    char buffer[16];
    EXPECT_EQ(formatTimestamp(buffer, sizeof buffer, ""), 15);
    EXPECT_STREQ(buffer, c.expected);
    EXPECT_STREQ(currentTimestamp(), c.expected);
    // The caller owns this copy and releases it with gen_free.
    char *stamp = STPLog::newTimestamp();
    ASSERT_NE(stamp, nullptr);
    EXPECT_STREQ(stamp, c.expected);
    gen_free(stamp);
  }
}

TEST_F(StpLogClock, FormatTimestampReturnsTheWholeLengthAndCutsAtTheBuffer) {
  g_localTime = localTime(1, 2, 3, 40);
  char buffer[32];
  // 15 characters of time and two of suffix. The result is the full length even when the buffer is
  // smaller, as with snprintf, so a result not below the buffer size means the text was cut.
  EXPECT_EQ(formatTimestamp(buffer, sizeof buffer, ": "), 17);
  EXPECT_STREQ(buffer, "01:02:03.000004: ");
  char small[6];
  EXPECT_EQ(formatTimestamp(small, sizeof small, ": "), 17);
  // Six bytes hold five characters and the terminator.
  EXPECT_STREQ(small, "01:02");
  // A null suffix counts as none.
  EXPECT_EQ(formatTimestamp(buffer, sizeof buffer, nullptr), 15);
}

TEST_F(StpLogClock, FileLogsWriteRecordsToTheirStream) {
  // 131410 units are 13141 microseconds, shown as .013141.
  g_localTime = localTime(10, 11, 12, 131410);
  FILE *plainFile = tmpfile();
  FILE *stampedFile = tmpfile();
  ASSERT_TRUE(plainFile && stampedFile);
  {
    // false leaves the streams with the test, which still has to read them after both logs are
    // destroyed.
    STPFileLog plain(plainFile, false);
    TimestampedSTPFileLog stamped(stampedFile, false);
    for (STPLog *log : {static_cast<STPLog *>(&plain), static_cast<STPLog *>(&stamped)}) {
      log->logStart(nullptr);
      log->append("one 100%\n");
      log->logEnd(nullptr);
      log->logStart(nullptr);
      log->append("two");
      log->logEnd(nullptr);
    }
  }
  // Flushes before rewinding so that buffered records are seen, then closes the stream; it can
  // therefore be called once for a stream.
  auto contents = [](FILE *f) {
    fflush(f);
    rewind(f);
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
  };
  EXPECT_EQ(contents(plainFile), "one 100%\ntwo\n");
  EXPECT_EQ(contents(stampedFile), "10:11:12.013141: one 100%\n10:11:12.013141: two\n");
}

TEST(StpLog, FileLogWithoutStreamWritesNothing) {
  // No stream, yet marked as owned: records are dropped but still cleared from the buffer, and
  // destroying the log must cope with having nothing to close.
  STPFileLog log(nullptr, true);
  log.logStart(nullptr);
  log.append("nowhere\n");
  log.logEnd(nullptr);
  EXPECT_EQ(log.file(), nullptr);
  EXPECT_EQ(log.length(), 0u);
}

TEST_F(StpLogClock, OwnedStreamIsClosedByTheLog) {
  // The stream's buffered text reaches the file only when it is flushed or
  // closed; the log never flushes, so the text in the file shows the close.
  testsupport::TempDir dir;
  std::string path = dir.file("owned.log");
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  {
    STPFileLog log(f, true);
    log.logStart(nullptr);
    log.append("kept");
    log.logEnd(nullptr);
    // The record has ended, but its five bytes are still in the stream's buffer; the file exists
    // and is empty.
    EXPECT_EQ(testsupport::readFile(path).value_or("<none>"), "");
  }
  EXPECT_EQ(testsupport::readFile(path).value_or("<none>"), "kept\n");
}

TEST_F(StpLogClock, StdErrLogWritesPercentSignsUnchanged) {
  g_localTime = localTime(8, 0, 1, 20);
  testsupport::FdCapture capture(2);
  {
    TimestampedSTPStdErrLog log;
    log.logStart(nullptr);
    // The text holds percent directives and a backslash followed by 'n'. They must come out as
    // they are, so the record may not be used as a format string on its way to standard error.
    log.append("100% done %s %d %n \\n\n");
    log.logEnd(nullptr);
    log.logStart(nullptr);
    // "%s" copies both percent signs. A second formatting on output would turn "50%%" into "50%",
    // which the comparison below would show.
    log.appendFormat("%s", "50%%");
    log.logEnd(nullptr);
  }
  EXPECT_EQ(capture.text(), "08:00:01.000002: 100% done %s %d %n \\n\n08:00:01.000002: 50%%\n");
}

}  // namespace
