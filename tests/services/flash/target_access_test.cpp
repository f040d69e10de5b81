// Target-access request wrappers against the simulated host: results,
// einfo into the driver's error record, the cuts and clamps of what the host
// answers, the short read, the bounded wait for a reply, transport failures
// reported into a given record, a fault loop over every wrapper, and the
// road of a call made by a driver function inside a request handler.
#include "services/flash/target_access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "services/flash/host_call_fixture.h"
#include "services/flash/hyper_driver.h"
#include "shared/qvr_log.h"

namespace {

using namespace hostcalls;

// The wrappers' view: the flash service is running a driver function.
class TargetAccess : public CurrentServerTest {
 protected:
  // The record comes back with a non-zero status and old text, so a wrapper that leaves it
  // untouched is told apart from one that clears it. Checks for status 0 and an empty text mean
  // something only because of this start.
  static DriverError dirty() {
    DriverError e;
    e.status = 77;
    std::strcpy(e.text, "stale");
    return e;
  }
};

TEST_F(TargetAccess, ResultsComeFromTheHostAndHandlesAndBitsTravelAsTheWireHasThem) {
  connectAsCurrent();
  // One byte is placed at 0x1000, which is what the 8-bit read further down returns. The refused
  // 255-bit call before it uses the same address, so the width alone makes the difference.
  bus.bytes[0x1000] = 0x5a;
  DriverError e = dirty();
  // An 8-bit argument of 0x1ff travels as its low byte; ti keeps its high word.
  EXPECT_EQ(flash_target_read(kTi, 0x1000, 0x1ff, &e), 0u);  // 255 bits: the host refuses
  // The packet is checked as text. A low byte of 0xff must stand right after "bits:", so an uncut
  // 0x1ff would not match, and the ti value has a bit above the low 32 that a narrowing would
  // lose.
  const sim::LinkPacket p = lastCall();
  EXPECT_NE(p.text().find("ti:0x100001f41 "), std::string::npos) << p.text();
  EXPECT_NE(p.text().find("bits:0xff einfo_set:0x1 "), std::string::npos) << p.text();
  EXPECT_EQ(e.status, 1);
  EXPECT_STREQ(e.text, "access width 255 bits");
  EXPECT_EQ(flash_target_read(kTi, 0x1000, 8, &e), 0x5au);
  EXPECT_EQ(e.status, 0);  // a success after a failure clears the record
  EXPECT_STREQ(e.text, "");
  EXPECT_EQ(flash_get_ti(kBi), kTi);
  EXPECT_EQ(flash_get_bi(kTi, 0), kBi);
  EXPECT_EQ(flash_get_base_address(kBi), kFlashBase);
  EXPECT_EQ(flash_get_agent_start_addr(kTi), 0x40000000u);
  EXPECT_EQ(flash_get_target_ram_bytes(kTi), 0x10000);
  EXPECT_EQ(flash_get_device_bits(kBi), 16);
  EXPECT_EQ(flash_get_chip_bits(kBi), 16);
  EXPECT_EQ(flash_get_block_alignment(kTi), 0x1000);
  EXPECT_FALSE(flash_is_big_endian(kTi));
  EXPECT_EQ(flash_target_ptr_bits(kTi, nullptr), 64);
  EXPECT_EQ(flash_svc_flash_version(), 2);
}

TEST_F(TargetAccess, EinfoSetFollowsWhetherARecordWasGiven) {
  connectAsCurrent();
  // The same fault stays set for both writes. The first passes no record and must tell the host so
  // with einfo_set 0x0; the second passes one and gets the host's status and text.
  target->setFault("target_write", sim::FlashCallFault::einfo(0x22, "write refused"));
  flash_target_write(kTi, 0x1000, 32, 1, nullptr);
  EXPECT_EQ(target->calls().back().field("einfo_set"), "0x0");
  DriverError e = dirty();
  flash_target_write(kTi, 0x1000, 32, 1, &e);
  EXPECT_EQ(target->calls().back().field("einfo_set"), "0x1");
  EXPECT_EQ(e.status, 0x22);
  EXPECT_STREQ(e.text, "write refused");
  // With the fault gone the same record is used again, still holding 0x22 and its text, to show
  // that a successful write resets both.
  target->clearFaults();
  flash_target_write(kTi, 0x1000, 32, 1, &e);
  EXPECT_EQ(e.status, 0);
  EXPECT_STREQ(e.text, "");
}

TEST_F(TargetAccess, EinfoTextIsCutTo255Characters) {
  connectAsCurrent();
  // 300 characters are 45 more than the record keeps. Reading the result back as a string also
  // depends on a terminating zero after character 255.
  const std::string text(300, 'x');
  target->setFault("target_regread", sim::FlashCallFault::einfo(-3, text));
  DriverError e = dirty();
  EXPECT_EQ(flash_target_regread(kTi, "pc", &e), 0u);
  // A negative host status has to arrive with its sign, not as a large positive number.
  EXPECT_EQ(e.status, -3);
  EXPECT_EQ(std::string(e.text), text.substr(0, 255));
}

TEST_F(TargetAccess, ArchInfoCopiesOnlyTheWordsThatCame) {
  connectAsCurrent();
  target->bank(kBi)->archInfo = {0x10, 0x11, 0x12, 0x13, 0x14};
  uint32_t words[32];
  // The fill value marks words that were not written. Five words arrive for a request of 32, so
  // words 0 to 4 become 0x10 to 0x14 and words 5 to 31 keep 0xaaaaaaaa.
  for (uint32_t &w : words) w = 0xaaaaaaaa;
  flash_get_arch_info(kBi, words, 32);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(words[i], i < 5 ? 0x10u + i : 0xaaaaaaaau) << i;
  // Counts that claim more, or a negative number, copy what arrived.
  for (int32_t count : {100, -5}) {
    // The claimed count and the number of elements sent are set apart here: three elements travel
    // whether the claim is 100 or -5. Word 2 must be filled and word 3 left at 0, so the claim can
    // neither stretch the copy nor suppress it.
    target->setFault("get_arch_info", sim::FlashCallFault::count(count, 3));
    for (uint32_t &w : words) w = 0;
    flash_get_arch_info(kBi, words, 32);
    EXPECT_EQ(words[2], 0x12u) << count;
    EXPECT_EQ(words[3], 0u) << count;
  }
  // n below what came.
  target->clearFaults();
  // The words are zeroed first because the earlier rounds filled them. With n at 2 and five words
  // on offer, word 2 staying 0 proves that the caller's size limits the copy.
  for (uint32_t &w : words) w = 0;
  flash_get_arch_info(kBi, words, 2);
  EXPECT_EQ(words[1], 0x11u);
  EXPECT_EQ(words[2], 0u);
  // And the words go back whole.
  ArchInfo info;
  // The setters below fill words 0 to 4; the memset gives the remaining words a defined value
  // before the whole array is sent.
  std::memset(&info, 0, sizeof info);
  info.set_controller_base(0xee000000ull);
  info.set_controller_type(1);
  // Two 16-bit ids share a word, the first of each pair in the low half. 0x0001 and 0x227e make
  // 0x227e0001 in word 3, and 0x2222 and 0x0001 make 0x00012222 in word 4.
  info.set_ids(0x0001, 0x227e, 0x2222, 0x0001);
  flash_set_arch_info(kBi, info.words, kArchInfoWordCount);
  // The size is asserted, not just expected, because the next checks index into the vector.
  ASSERT_EQ(target->bank(kBi)->archInfo.size(), 32u);
  EXPECT_EQ(target->bank(kBi)->archInfo[0], 0xee000000u);
  EXPECT_EQ(target->bank(kBi)->archInfo[3], 0x227e0001u);
  EXPECT_EQ(target->bank(kBi)->archInfo[4], 0x00012222u);
}

TEST_F(TargetAccess, ReadArrayCopiesAtMostSizeAndAShortReplyIsAFailure) {
  connectAsCurrent();
  bus.map(0x2000, 32, 0x11);
  // A host that answers 20 bytes to a request for 16.
  host->setCallAnswer("target_readarray8", [](STPReceivedMessage &, STPMessage &reply) {
    // This builds the reply by hand: a struct holding a count and an array. Element i carries i +
    // 1, so the last byte that fits in a request for 16 is the value 16 at index 15.
    reply.writeAsciiStructBegin("data");
    reply.writeAsciiInt("count", 20);
    reply.writeAsciiArrayBegin("data", 20);
    for (int i = 0; i < 20; ++i) reply.writeAsciiIntElement(i + 1);
    reply.writeAsciiArrayEnd();
    reply.writeAsciiStructEnd();
  });
  // The buffer is four bytes longer than the size passed to the wrapper, so a copy that ran on to
  // all 20 elements would overwrite the 0xcc at index 16 and be seen, without leaving the array.
  uint8_t out[20];
  std::memset(out, 0xcc, sizeof out);
  DriverError e = dirty();
  flash_target_readarray8(kTi, 0x2000, out, 16, &e);
  EXPECT_EQ(out[15], 16);
  EXPECT_EQ(out[16], 0xcc);
  EXPECT_EQ(e.status, 0);

  // The simulated host's own answer, cut to 12 of the 16 bytes.
  SetUp();
  bus.map(0x2000, 32, 0x11);
  connectAsCurrent();
  // The 12 bytes that came are still copied although the call reports -1: index 11 holds 0x11 and
  // index 12 keeps 0xcc. A caller therefore has to look at the status before using the buffer.
  target->setFault("target_readarray8", sim::FlashCallFault::elements(12));
  std::memset(out, 0xcc, sizeof out);
  flash_target_readarray8(kTi, 0x2000, out, 16, &e);
  EXPECT_EQ(e.status, -1);
  EXPECT_STREQ(e.text, "target_readarray8: the host returned 12 of 16 bytes");
  EXPECT_EQ(out[11], 0x11);
  EXPECT_EQ(out[12], 0xcc);
  // A count that claims all 16 changes nothing: the elements count.
  target->setFault("target_readarray8", sim::FlashCallFault::count(16, 12));
  // The record is made dirty again because it already holds -1 from the previous call, which would
  // let the next check pass without the wrapper doing anything.
  e = dirty();
  flash_target_readarray8(kTi, 0x2000, out, 16, &e);
  EXPECT_EQ(e.status, -1);
  // A host error explains itself.
  bus.bytes.erase(0x2005);
  // The fault is cleared so that the host really tries the read. Address 0x2005 lies inside the 16
  // bytes asked for and has just been removed, so the host fails the call, and its own status and
  // text must win over the short-reply message.
  target->clearFaults();
  e = dirty();
  flash_target_readarray8(kTi, 0x2000, out, 16, &e);
  EXPECT_EQ(e.status, 1);
  EXPECT_STREQ(e.text, "target_readarray8 at 0x2000 failed");
}

TEST_F(TargetAccess, SixteenBitRepliesAreCut) {
  connectAsCurrent();
  // The block count is cut to 16 bits: 70000 - 65536 = 4464.
  target->bank(kBi)->blockCount = 70000;
  EXPECT_EQ(flash_f2_block_count(kBi), 4464);
  // The last value is the page size the wrapper asks for. Cut to 16 bits, 0x10200 leaves 0x200.
  target->bank(kBi)->ebrs[0] = sim::FlashEbr{0, 0, 1, 0x40000, true, 0x10200};
  EXPECT_EQ(flash_get_page_bytes(kBi, 0), 0x200);
}

TEST_F(TargetAccess, FlashVersionIsOneForAHostWithoutTheMessage) {
  // The row is left out before the connection is made. A host that lacks the message counts as
  // version 1, and no packet is sent to find out; a call that fails before negotiation gives 0
  // instead, as the transport test shows.
  host->omitCallRow("svc_flash_version");
  connectAsCurrent();
  EXPECT_EQ(flash_svc_flash_version(), 1);
  EXPECT_TRUE(host->packetsFrom(false).empty());
}

TEST_F(TargetAccess, PadAddr32KeepsAnythingButAPaddedAnswer) {
  connectAsCurrent();
  // This address already needs more than 32 bits, so there is nothing to pad and it comes back
  // unchanged without a call.
  EXPECT_EQ(flash_target_pad_addr32(kTi, 0x100000000ull), 0x100000000ull);
  EXPECT_TRUE(host->packetsFrom(false).empty());  // not asked
  EXPECT_EQ(flash_target_pad_addr32(kTi, 0x80000000ull), 0x80000000ull);
  // Now the host fills the upper half with ones, so 0x80000000 becomes 0xffffffff80000000. Before
  // this line the same question was answered without padding and the address stayed as it was.
  target->target(kTi)->padsWithOnes = true;
  EXPECT_EQ(flash_target_pad_addr32(kTi, 0x80000000ull), 0xffffffff80000000ull);
  EXPECT_EQ(target->calls().back().field("addr32"), "0x80000000");
  // A call that got no answer is no padding.
  target->setFault("target_pad_addr32", sim::FlashCallFault::silence());
  // With a step set, the module's clock runs on by itself, so the wait for the silent host reaches
  // its limit without real waiting.
  TestClock::step() = 1000;
  EXPECT_EQ(flash_target_pad_addr32(kTi, 0x80000000ull), 0x80000000ull);
}

TEST_F(TargetAccess, CpuStringIsCutToTheDestinationAndAbsentIsEmpty) {
  connectAsCurrent();
  // Eight bytes hold seven characters and the terminating zero, which is why the expected text
  // stops at "ARM Cor".
  char out[8];
  flash_get_cpu_string(kTi, out, sizeof out);
  EXPECT_STREQ(out, "ARM Cor");
  target->target(kTi)->cpuString = std::nullopt;
  // Old text is put in the buffer so that the empty result shows the wrapper wrote a terminator
  // and did not just leave the destination alone.
  std::strcpy(out, "junk");
  flash_get_cpu_string(kTi, out, sizeof out);
  EXPECT_STREQ(out, "");
}

TEST_F(TargetAccess, RunSendsTheAgentRecordAndIsBoundedByItsOwnTimeOut) {
  connectAsCurrent();
  AgentRun run;
  std::memset(&run, 0, sizeof run);
  run.start_addr = 0x140000000ull;
  run.finish_addr = 0x140000ffcull;
  run.agent_size = 0x1000;
  run.safe_begin = 0x140000000ull;
  run.safe_length = 0x1000;
  run.timeout_ms = 5000;
  // This flag belongs to the module's side of the record. The check on the "agent" field below
  // makes sure its name does not travel to the host.
  run.start_given = 1;
  DriverError e = dirty();
  flash_target_run(kTi, &run, &e);
  EXPECT_EQ(e.status, 0);
  ASSERT_EQ(cpu.runs.size(), 1u);
  EXPECT_EQ(cpu.runs[0].startAddress, 0x140000000ull);
  EXPECT_EQ(cpu.runs[0].finishAddress, 0x140000ffcull);
  EXPECT_EQ(cpu.runs[0].agentSize, 0x1000u);
  EXPECT_EQ(cpu.runs[0].timeoutMs, 5000u);
  EXPECT_EQ(target->calls().back().field("agent").find("start_given"), std::string::npos);
  // The run itself fails here, as opposed to the transport: the host's reply carries status 1 and
  // the text, and both land in the record that the successful run had just cleared.
  cpu.runError = "the agent faulted at 0x140000010";
  flash_target_run(kTi, &run, &e);
  EXPECT_EQ(e.status, 1);
  EXPECT_STREQ(e.text, "the agent faulted at 0x140000010");

  // No answer: the run's time-out plus 10 s, or 20 s plus 10 s for 0.
  target->setFault("target_run", sim::FlashCallFault::silence());
  // Each wait below has to cover 15000 or 30000 ms of the module's clock, so the clock is made to
  // move in steps of 500 ms.
  TestClock::step() = 500;
  struct Case {
    int32_t timeout;
    const char *text;
  };
  // A negative time-out is handled like 0: -7 gives the 30000 ms default, not -7 + 10000 = 9993.
  for (const Case &c : {Case{5000, "No reply from the host to target_run within 15000 ms"},
                        Case{0, "No reply from the host to target_run within 30000 ms"},
                        Case{-7, "No reply from the host to target_run within 30000 ms"}}) {
    run.timeout_ms = c.timeout;
    const int32_t before = TestClock::now();
    flash_target_run(kTi, &run, &e);
    EXPECT_EQ(e.status, -1);
    EXPECT_STREQ(e.text, c.text);
    // The wait ended at its limit on the module's clock (within one step).
    const int32_t limit = c.timeout > 0 ? c.timeout + 10000 : 30000;
    // The lower bound catches a wait that gives up early. The upper one allows four steps, 2000
    // ms, for clock readings around the limit, so a time-out of 5000 must end between 15000 and
    // 17000 ms.
    EXPECT_GE(TestClock::now() - before, limit);
    EXPECT_LE(TestClock::now() - before, limit + 4 * 500);
  }
}

TEST_F(TargetAccess, TransportFailuresFillAGivenRecordAndLeaveStartingValues) {
  // Before negotiation.
  ASSERT_EQ(host->open(), 1);
  // The server is looked up and made current by hand because connectAsCurrent would complete the
  // negotiation, and this part needs a channel that is open but not yet ready to send.
  server = static_cast<FlashDriver_server_Impl *>(SharedObjectServiceTable::get()->findService(host->id()));
  currentFlashServer = server;
  DriverError e = dirty();
  EXPECT_EQ(flash_target_read(kTi, 0x1000, 32, &e), 0u);
  EXPECT_EQ(e.status, -1);
  EXPECT_STREQ(e.text, "target_read failed: Attempted send before negotiation is complete.");
  // This is the first failing call without a record, so its message is the one kept. The read
  // above had a record to report into and does not count, and the failures that follow must not
  // replace the text.
  EXPECT_EQ(flash_get_base_address(kBi), 0xffffffffffffffffull);  // the no-address value
  EXPECT_EQ(flash_f2_block_address(kBi, 0), 0xffffffffffffffffull);
  EXPECT_EQ(flash_get_ti(kBi), 0u);
  EXPECT_FALSE(flash_unlock_blocks_enabled(kBi));
  EXPECT_EQ(flash_svc_flash_version(), 0);
  // The first failure of a call without a record is the unanswered question.
  EXPECT_STREQ(flash_unanswered_question(),
               "get_base_address failed: Attempted send before negotiation is complete.");
  // The kept message is cleared so that it does not outlive the checks made on it.
  flash_clear_unanswered_question();
  // Without a current server nothing is sent.
  currentFlashServer = nullptr;
  // The record still holds -1 from the read before negotiation, so it is made dirty again to tie
  // the next status to this write.
  e = dirty();
  flash_target_write(kTi, 0x1000, 32, 0, &e);
  EXPECT_EQ(e.status, -1);
  EXPECT_STREQ(e.text, "target_write failed: no flash service is running a driver function");
  EXPECT_EQ(flash_get_ti(kBi), 0u);

  // A row the host does not list.
  SetUp();
  // Unlike the version call, a wrapper whose row is missing reports an ordinary send failure:
  // status -1, a text naming the call, and the starting value 0 as its result.
  host->omitCallRow("target_set_bp");
  connectAsCurrent();
  e = dirty();
  EXPECT_EQ(flash_target_set_bp(kTi, 0x40000ffc, 32, &e), 0u);
  EXPECT_EQ(e.status, -1);
  EXPECT_STREQ(e.text, "target_set_bp failed: [send]: sending a message the other side does not support");
}

TEST_F(TargetAccess, ANoReplyWaitEndsWithinASecondOfRealTime) {
  connectAsCurrent();
  target->setFault("target_read", sim::FlashCallFault::silence());
  // The 30000 ms limit is counted on the module's clock. Steps of 1000 ms use it up after a few
  // dozen readings, while the steady clock checks that little real time went by.
  TestClock::step() = 1000;
  const auto start = std::chrono::steady_clock::now();
  DriverError e = dirty();
  EXPECT_EQ(flash_target_read(kTi, 0x1000, 32, &e), 0u);
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(e.status, -1);
  EXPECT_STREQ(e.text, "No reply from the host to target_read within 30000 ms");
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(spent).count(), 1000);
  // The late reply is not taken for the next call's.
  TestClock::step() = 0;
  // The step was set back to 0 first, so the clock stands still and the next call cannot time out
  // while its real answer is on the way.
  target->clearFaults();
  // The one reply held back from the timed-out read is released before the next request. If
  // replies were matched by order of arrival, that stale answer would be taken for the new read;
  // 0x42 shows it is not.
  EXPECT_EQ(host->sendWithheldReplies(), 1);
  bus.bytes[0x1000] = 0x42;
  EXPECT_EQ(flash_target_read(kTi, 0x1000, 8, &e), 0x42u);
  EXPECT_EQ(e.status, 0);
}

// --- A fault loop over every wrapper -------------------------------------------------

struct Wrapper {
  // The name serves three purposes: it is the key under which a fault is set, the text expected in
  // the no-reply message, and the entry compared with the host's list of calls.
  const char *call;
  // This decides whether the loop passes a record or null, and whether it checks status and text
  // afterwards.
  bool hasRecord;
  // Makes the call (with the record, for those that take one) and returns
  // its results as text.
  std::function<std::string(DriverError *)> run;
  // The results at their starting values.
  std::string start;
  // The results of a reply without fields, where they differ: a missing
  // address decodes as 0.
  std::string empty = std::string("=");
};

// Results are compared as decimal text. Signed 32-bit results are cast to uint32_t before they get
// here, so a stray -1 would print as 4294967295.
std::string n(uint64_t v) { return std::to_string(v); }

// The buffers are static because the lambdas use them after this function has returned. The table
// shares them between rows, so rows that check a buffer refill it on each run.
std::vector<Wrapper> wrappers() {
  static uint8_t bytes[8];
  static uint32_t words[8];
  static char text[16];
  // 0xcc prints as 204, so a row of 204s in an expected result means that no byte was written.
  auto fillBytes = [] { std::memset(bytes, 0xcc, sizeof bytes); };
  auto bytesText = [] {
    std::string out;
    for (uint8_t v : bytes) out += n(v) + " ";
    return out;
  };
  return {
      {"target_read", true, [](DriverError *e) { return n(flash_target_read(kTi, 0x1000, 32, e)); }, "0"},
      {"target_write", true, [](DriverError *e) { flash_target_write(kTi, 0x1000, 32, 5, e); return std::string(); }, ""},
      {"target_readarray8", true,
       [=](DriverError *e) {
         fillBytes();
         flash_target_readarray8(kTi, 0x1000, bytes, 8, e);
         return bytesText();
       },
       "204 204 204 204 204 204 204 204 "},
      {"target_writearray8", true,
       [](DriverError *e) {
         const uint8_t d[2] = {1, 2};
         flash_target_writearray8(kTi, 0x1000, d, 2, false, true, e);
         return std::string();
       },
       ""},
      {"target_writearray16", true,
       [](DriverError *e) {
         const uint16_t d[2] = {1, 2};
         flash_target_writearray16(kTi, 0x1000, d, 2, false, true, e);
         return std::string();
       },
       ""},
      {"target_writearray32", true,
       [](DriverError *e) {
         const uint32_t d[2] = {1, 2};
         flash_target_writearray32(kTi, 0x1000, d, 2, true, false, e);
         return std::string();
       },
       ""},
      {"target_regread", true, [](DriverError *e) { return n(flash_target_regread(kTi, "sp", e)); }, "0"},
      {"target_regwrite", true,
       [](DriverError *e) { flash_target_regwrite(kTi, "sp", 8, true, e); return std::string(); }, ""},
      {"target_set_bp", true, [](DriverError *e) { return n(flash_target_set_bp(kTi, 0x4000, 32, e)); }, "0"},
      {"target_clear_bp", false, [](DriverError *) { flash_target_clear_bp(kTi, 1); return std::string(); }, ""},
      {"target_run", true,
       [](DriverError *e) {
         AgentRun run;
         std::memset(&run, 0, sizeof run);
         // A run adds 10000 ms to its own time-out, so this one gives up after 10100 ms on the
         // module's clock, well before the 30000 ms seen for a read.
         run.timeout_ms = 100;
         flash_target_run(kTi, &run, e);
         return std::string();
       },
       ""},
      {"target_ptr_bits", true, [](DriverError *e) { return n(static_cast<uint32_t>(flash_target_ptr_bits(kTi, e))); }, "0"},
      {"target_pad_addr32", false, [](DriverError *) { return n(flash_target_pad_addr32(kTi, 0x80000000u)); },
       n(0x80000000u)},
      {"get_agent_start_addr", false, [](DriverError *) { return n(flash_get_agent_start_addr(kTi)); },
       n(~0ull), "0"},
      {"get_target_ram_bytes", false, [](DriverError *) { return n(static_cast<uint32_t>(flash_get_target_ram_bytes(kTi))); }, "0"},
      {"get_cpu_string", false,
       [](DriverError *) {
         // The expected result is empty, so the wrapper has to overwrite this text even when the
         // call fails.
         std::strcpy(text, "junk");
         flash_get_cpu_string(kTi, text, sizeof text);
         return std::string(text);
       },
       ""},
      {"get_block_alignment", false, [](DriverError *) { return n(static_cast<uint32_t>(flash_get_block_alignment(kTi))); }, "0"},
      {"is_big_endian", false, [](DriverError *) { return n(flash_is_big_endian(kTi)); }, "0"},
      {"set_big_endian", false, [](DriverError *) { flash_set_big_endian(kTi, 1); return std::string(); }, ""},
      {"log_message", false, [](DriverError *) { flash_log_message(kTi, "x"); return std::string(); }, ""},
      {"print_string", false, [](DriverError *) { flash_print_message("x"); return std::string(); }, ""},
      {"set_status_message", false, [](DriverError *) { flash_set_status_message("x"); return std::string(); }, ""},
      {"get_ti", false, [](DriverError *) { return n(flash_get_ti(kBi)); }, "0"},
      {"get_bi", false, [](DriverError *) { return n(flash_get_bi(kTi, 0)); }, "0"},
      {"get_arch_info", false,
       [](DriverError *) {
         // Eight words of 9 join to "99999999", which is the result when nothing was copied.
         for (uint32_t &w : words) w = 9;
         flash_get_arch_info(kBi, words, 8);
         std::string out;
         for (uint32_t w : words) out += n(w);
         return out;
       },
       "99999999"},
      {"set_arch_info", false, [](DriverError *) { flash_set_arch_info(kBi, words, 8); return std::string(); }, ""},
      {"get_base_address", false, [](DriverError *) { return n(flash_get_base_address(kBi)); }, n(~0ull), "0"},
      {"get_device_bits", false, [](DriverError *) { return n(static_cast<uint32_t>(flash_get_device_bits(kBi))); }, "0"},
      {"get_chip_bits", false, [](DriverError *) { return n(static_cast<uint32_t>(flash_get_chip_bits(kBi))); }, "0"},
      {"set_device_ports", false, [](DriverError *) { flash_set_device_ports(kBi, 16, 16); return std::string(); }, ""},
      {"mark_bank_setup", false, [](DriverError *) { flash_mark_bank_setup(kBi); return std::string(); }, ""},
      {"is_bank_setup", false, [](DriverError *) { return n(flash_is_bank_setup(kBi)); }, "0"},
      {"bank_clear", false, [](DriverError *) { flash_bank_clear(kBi); return std::string(); }, ""},
      {"is_shadow_bank", false, [](DriverError *) { return n(flash_is_shadow_bank(kBi)); }, "0"},
      {"set_erased_val", false, [](DriverError *) { flash_set_erased_val(kBi, 0x1ff); return std::string(); }, ""},
      {"unlock_blocks_enabled", false, [](DriverError *) { return n(flash_unlock_blocks_enabled(kBi)); }, "0"},
      {"get_block_erase_timeout_s", false,
       [](DriverError *) { return n(static_cast<uint32_t>(flash_get_block_erase_timeout_s(kBi))); }, "0"},
      {"set_block_erase_timeout_s", false,
       [](DriverError *) { flash_set_block_erase_timeout_s(kBi, 3); return std::string(); }, ""},
      {"get_timed_block", false, [](DriverError *) { return n(static_cast<uint32_t>(flash_get_timed_block(kBi))); }, "0"},
      {"start_block_timer", false, [](DriverError *) { flash_start_block_timer(kBi, 1); return std::string(); }, ""},
      {"block_erase_elapsed_s", false,
       [](DriverError *) { return n(static_cast<uint32_t>(flash_block_erase_elapsed_s(kBi, 1))); }, "0"},
      {"block_touched", false, [](DriverError *) { return n(flash_block_touched(kBi, 1)); }, "0"},
      {"f2_block_address", false, [](DriverError *) { return n(flash_f2_block_address(kBi, 0)); }, n(~0ull), "0"},
      {"f2_block_offset", false, [](DriverError *) { return n(flash_f2_block_offset(kBi, 0)); }, "0"},
      {"f2_block_size", false, [](DriverError *) { return n(flash_f2_block_size(kBi, 0)); }, "0"},
      {"f2_block_valid", false, [](DriverError *) { return n(flash_f2_block_valid(kBi, 0)); }, "0"},
      {"f2_block_count", false, [](DriverError *) { return n(flash_f2_block_count(kBi)); }, "0"},
      {"f2_device_size", false, [](DriverError *) { return n(flash_f2_device_size(kBi)); }, "0"},
      {"get_page_bytes", false, [](DriverError *) { return n(flash_get_page_bytes(kBi, 0)); }, "0"},
      {"set_ebr", false,
       [](DriverError *) { flash_set_ebr(kBi, 0, 0, 0, 4, 0x40000, true, 512); return std::string(); }, ""},
      {"get_block_buffer", false,
       [=](DriverError *) {
         fillBytes();
         // The count starts at 5 so that the trailing 0 in the expected text proves the wrapper
         // set it on failure.
         int32_t copied = 5;
         flash_get_block_buffer(kBi, 0, bytes, 8, &copied);
         return bytesText() + n(static_cast<uint32_t>(copied));
       },
       "204 204 204 204 204 204 204 204 0"},
      {"set_block_buffer", false,
       [](DriverError *) {
         // Here the count is the whole result: it must go from 5 to 0 whenever the host does not
         // confirm the copy.
         int32_t copied = 5;
         flash_set_block_buffer(kBi, 0, bytes, 8, &copied);
         return n(static_cast<uint32_t>(copied));
       },
       "0"},
      {"get_blank_map", false,
       [=](DriverError *) {
         fillBytes();
         int32_t copied = 5;
         flash_get_blank_map(kBi, 0, bytes, 8, &copied);
         return bytesText() + n(static_cast<uint32_t>(copied));
       },
       "204 204 204 204 204 204 204 204 0"},
      {"svc_flash_version", false, [](DriverError *) { return n(static_cast<uint32_t>(flash_svc_flash_version())); }, "0"},
  };
}

TEST_F(TargetAccess, FaultLoopFailsEveryCallInTurnWithoutCrashOrHang) {
  connectAsCurrent();
  // The host has something to say for every call, so that a fault shows.
  sim::FlashTarget &t = *target->target(kTi);
  t.cpuString = std::string("cpu");
  sim::FlashBank &bank = *target->bank(kBi);
  // The values given here and below differ from the starting values in the table. With an empty
  // host, a fault that had no effect could look just like one that worked.
  bank.ebrs[0] = sim::FlashEbr{0, 0, 4, 0x40000, true, 512};
  bank.blockBuffers[0] = {1, 2, 3};
  bank.blankMaps[0] = {4, 5};
  bank.setup = bank.shadow = bank.unlock = true;
  bank.touched.insert(1);
  bank.timedBlock = 1;
  bank.archInfo = {1, 2, 3};
  bus.map(0x1000, 16, 0x33);
  cpu.registers["sp"] = 0x20;
  const auto start = std::chrono::steady_clock::now();
  const std::vector<Wrapper> all = wrappers();
  std::vector<std::string> covered;
  for (const Wrapper &w : all) covered.push_back(w.call);
  // A host call without a row in the table fails here, so whoever adds a call must add its wrapper
  // row too. Names in the table that the host does not know are not caught by this check.
  for (const std::string &name : sim::ServiceHost::hostCallNames())
    EXPECT_NE(std::find(covered.begin(), covered.end(), name), covered.end()) << name;

  enum Fault { EinfoError, MissingField, NoReply };
  for (const Wrapper &w : all) {
    for (Fault f : {EinfoError, MissingField, NoReply}) {
      SCOPED_TRACE(std::string(w.call) + " fault " + std::to_string(f));
      // Faults are kept by call name, so the one set in the round before has to go before the next
      // is set.
      target->clearFaults();
      switch (f) {
        case EinfoError: target->setFault(w.call, sim::FlashCallFault::einfo(0x31, "host says no")); break;
        case MissingField: target->setFault(w.call, sim::FlashCallFault::missing({"*"})); break;
        case NoReply: target->setFault(w.call, sim::FlashCallFault::silence()); break;
      }
      // The clock moves on its own only when no reply is coming. In the other two cases it stands
      // still, so a time-out cannot hide the fault being tested.
      TestClock::step() = f == NoReply ? 1000 : 0;
      // The log depth is taken before the call and compared after it: a wrapper that returns early
      // on a failure must still leave the scope it entered.
      const uint32_t depth = qvr_log_stack_channel.depth;
      DriverError e = dirty();
      const std::string results = w.run(w.hasRecord ? &e : nullptr);
      EXPECT_EQ(qvr_log_stack_channel.depth, depth);
      // A call that timed out must also be taken off the server's list of active calls.
      EXPECT_EQ(server->getActiveCallCount(), 0);
      // set_erased_val and the like have no results; pad_addr32 and the
      // address calls start at their no-answer values.
      EXPECT_EQ(results, f != NoReply && w.empty != "=" ? w.empty : w.start);
      if (!w.hasRecord) continue;
      if (f == EinfoError) {
        EXPECT_EQ(e.status, 0x31);
        EXPECT_STREQ(e.text, "host says no");
      } else if (f == NoReply) {
        EXPECT_EQ(e.status, -1);
        // Searching backwards from position 0 makes this a test for the beginning of the text. The
        // number of milliseconds is left out because target_run has a limit of its own.
        EXPECT_EQ(std::string(e.text).rfind(std::string("No reply from the host to ") + w.call + " within ", 0), 0u)
            << e.text;
      } else if (std::string(w.call) == "target_readarray8") {
        // An array read is the exception among the calls with a record: a reply without elements
        // is a short read, so it fails where the others report success.
        EXPECT_EQ(e.status, -1);
        EXPECT_STREQ(e.text, "target_readarray8: the host returned 0 of 8 bytes");
      } else {
        EXPECT_EQ(e.status, 0);  // a missing field is no failure
        EXPECT_STREQ(e.text, "");
      }
    }
  }
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(spent).count(), 5000);
}

// --- Through a request handler -------------------------------------------------------

struct HooksGuard {
  // The hooks are copied when the guard is made, so it must be declared before a test changes
  // them. The destructor puts them back on every way out of the test, including the early return
  // of a failed ASSERT.
  FlashDriverHooks saved = flash_driver_hooks;
  ~HooksGuard() { flash_driver_hooks = saved; }
};

// The driver function below leaves its log depth here, since the test can look at it only after
// the request is over.
uint32_t g_depthInDriver = 0;

// A driver block CRC that asks the host for the bank's target and reads one
// word there, as a driver function does.
uint32_t crcFromTheTarget(uint64_t bi, int32_t block, DriverError *error) {
  // The depth is noted before the first host call, so it shows the request handler's scope without
  // any scope a wrapper may add.
  g_depthInDriver = qvr_log_stack_channel.depth;
  const uint64_t ti = flash_get_ti(bi);
  // The block number is widened to 64 bits before the multiplication. Block 1 gives 0x1000 + 4 =
  // 0x1004, where the test places its word.
  return static_cast<uint32_t>(flash_target_read(ti, 0x1000 + static_cast<uint64_t>(block) * 4, 32, error));
}

TEST_F(TargetAccess, ADriverFunctionCallsTheHostFromInsideARequest) {
  HooksGuard hooks;
  flash_driver_hooks.block_crc = &crcFromTheTarget;
  // Plain connect is used because the request handler has to make the server current by itself.
  // The null check after the request shows that it also takes it back.
  connect();
  // The target is little-endian, so the bytes ef be ad de from 0x1004 upwards read as 0xdeadbeef.
  bus.bytes[0x1004] = 0xef;
  bus.bytes[0x1005] = 0xbe;
  bus.bytes[0x1006] = 0xad;
  bus.bytes[0x1007] = 0xde;
  const uint32_t depth = qvr_log_stack_channel.depth;
  auto reply = host->request(sim::flashreq::block_crc(kBi, 1, 1));
  // The reply is read on the next line, so a missing one has to end the test here.
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(static_cast<uint64_t>(reply->readAsciiInt64("crc")), 0xdeadbeefu);
  EXPECT_EQ(qvr_log_stack_channel.depth, depth);
  EXPECT_EQ(g_depthInDriver, depth + 1);  // inside the handler's scope
  EXPECT_EQ(currentFlashServer, nullptr);
  ASSERT_EQ(target->calls().size(), 2u);
  EXPECT_EQ(target->calls()[0].name, "get_ti");
  EXPECT_EQ(target->calls()[1].name, "target_read");
  // The ti that get_ti returned is passed on to the read with its bit above the low 32 intact.
  EXPECT_EQ(target->calls()[1].field("ti"), "0x100001f41");
  // The calls nest in the request's conversation, one level deeper.
  const auto fromModule = host->packetsFrom(false);
  const auto fromHost = host->packetsFrom(true);
  // Two calls and the reply to the request make at least three packets from the module. The first
  // is the get_ti call, which is compared with the request that started it.
  ASSERT_GE(fromModule.size(), 3u);
  EXPECT_EQ(fromModule[0].conversation, fromHost[0].conversation);
  EXPECT_EQ(fromModule[0].depth, fromHost[0].depth + 1);
  EXPECT_TRUE(target->violations().empty());
}

}  // namespace

namespace {

TEST(DriverTypes, ArchInfoWordsHoldTheControllerAndTheDeviceIds) {
  ArchInfo info;
  std::memset(&info, 0, sizeof info);
  // Word 1 is the upper half of the base address and word 0 the lower: 0x1 and 0xee000000 read as
  // 0x1ee000000.
  info.words[1] = 0x1;
  info.words[0] = 0xee000000;
  EXPECT_EQ(info.controller_base(), 0x1ee000000ull);
  // The setter splits the other way: 0x123456789abc leaves 0x56789abc in word 0 and 0x1234 in word
  // 1.
  info.set_controller_base(0x123456789abcull);
  EXPECT_EQ(info.words[0], 0x56789abcu);
  EXPECT_EQ(info.words[1], 0x1234u);
  // The ids are read from fixed halves: the low half of word 3 is mid and the high half did, while
  // word 4 holds did2 low and did3 high.
  info.words[3] = 0x227e0001;
  info.words[4] = 0x22010000 | 0x2222;
  EXPECT_EQ(info.mid(), 0x0001);
  EXPECT_EQ(info.did(), 0x227e);
  EXPECT_EQ(info.did2(), 0x2222);
  EXPECT_EQ(info.did3(), 0x2201);
  info.set_controller_type(1);
  EXPECT_EQ(info.controller_type(), 1u);
  EXPECT_EQ(info.words[2], 1u);
  // The words from 5 upwards must still be zero, which shows that no setter writes outside the
  // fields checked above.
  for (int i = 5; i < kArchInfoWordCount; ++i) EXPECT_EQ(info.words[i], 0u);
}

}  // namespace
