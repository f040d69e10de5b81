// HyperFlash controller back-ends against the simulated board, called from
// the test as the driver calls them (every target access a real call to the
// simulated host): the register traffic of each operation of both
// back-ends, which accesses carry einfo, the time-outs and their texts, the
// probes, the detection table, and the refusal of arch info that names no
// controller.
#include "services/flash/hyper_controllers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "services/flash/board_call_fixture.h"

namespace {

using namespace boardcalls;

// Register base and flash window of each controller. The expected traffic is mostly written as a
// register base plus an offset, while the identification registers the probes read are spelled out
// as full addresses.
constexpr uint64_t kRpc = 0xEE200000;
constexpr uint64_t kLutc = 0x400A6000;
constexpr uint64_t kRpcFlash = 0x08000000;
constexpr uint64_t kLutcFlash = 0x20000000;

// Device word w of the test pattern.
uint16_t patternWord(uint64_t w) { return static_cast<uint16_t>((0xA0 + w) << 8 | (w & 0xFF)); }

// All words zero means controller base 0 and type 0. Type 0 is also the RPC-IF type, so a zeroed
// arch info is recognised as undetected by its base, not by its type.
ArchInfo zeroArch() {
  ArchInfo a;
  std::memset(&a, 0, sizeof a);
  return a;
}
// Words 3 to 31 hold a pattern that a probe must leave alone.
ArchInfo patternArch() {
  // Words 0 to 2 stay zero, so after a refused probe the base and type still read 0, while word 3
  // holds 0x5a000003, word 4 holds 0x5a000004 and so on.
  ArchInfo a = zeroArch();
  for (int i = 3; i < kArchInfoWordCount; ++i) a.words[i] = 0x5a000000u + i;
  return a;
}
// Names the RPC-IF controller without running its probe, so a test can call the back-end directly.
ArchInfo rpcArch() {
  ArchInfo a = zeroArch();
  a.set_controller_base(kRpc);
  a.set_controller_type(0);
  return a;
}
// Base and type only: the read sequence that lutc_probe loads is not in the controller, so this
// serves the table lookup. Tests that move data go through lutc_probe instead.
ArchInfo lutcArch() {
  ArchInfo a = zeroArch();
  a.set_controller_base(kLutc);
  a.set_controller_type(1);
  return a;
}

// Status 0 and an empty text. Tests that provoke several time-outs assign a new one before each,
// so that a status or text left by the previous operation cannot pass for the next one's.
DriverError cleanRecord() {
  DriverError e;
  std::memset(&e, 0, sizeof e);
  return e;
}

// The RPC-IF status wait as the host sees it: the read that is dropped, then
// `polls` reads.
std::vector<std::string> rpcStatusWait(int polls, bool einfo = true) {
  // With polls = 1 the list has two equal reads: the dropped one and the one that finds the
  // transfer ended. A time-out with polls = 5 has six.
  std::vector<std::string> out(1 + polls, R(kRpc + 0x48, 32, einfo));
  return out;
}

// Calls the RPC-IF functions directly on an arch info filled by hand. The first 32 device words
// hold a distinct pattern, so a read from a wrong address or of the wrong half shows up as a wrong
// value.
class RpcIfBackend : public BoardCallTest {
 protected:
  void SetUp() override {
    BoardCallTest::SetUp();
    uint8_t *d = session.board().rpcDevice()->data();
    // Each word is stored high byte first: word 3 is 0xA303, so byte 6 gets 0xA3 and byte 7 gets
    // 0x03. The expected values therefore check byte order as well as position.
    for (uint64_t w = 0; w < 32; ++w) {
      d[2 * w] = static_cast<uint8_t>(patternWord(w) >> 8);
      d[2 * w + 1] = static_cast<uint8_t>(patternWord(w));
    }
    arch = rpcArch();
  }
  // Enter manual mode with the traffic of it dropped.
  void enter() {
    // No record is passed, so e is still clean when the test's own operation starts, and the
    // expected traffic lists begin with that operation.
    rpc_enter_manual_mode(kTi, &arch, nullptr);
    clearTraffic();
  }
  ArchInfo arch;
  DriverError e = cleanRecord();
};

TEST_F(RpcIfBackend, EnterAndExitAreReadModifyWritesWithoutEinfo) {
  sim::RpcIfModel &m = *session.board().rpcif();
  // Both values are taken from the model, not over the bus, so they add no traffic. They must be
  // read before entering, because the expected writes are built from the state found at that
  // point.
  const uint32_t control = m.commonControl();
  const uint32_t readPath = m.readPathControl();
  // A non-zero status is planted so that even a successful access reporting into this record would
  // be noticed: it would overwrite the 9.
  DriverError dirty = cleanRecord();
  dirty.status = 9;
  rpc_enter_manual_mode(kTi, &arch, &dirty);
  EXPECT_TRUE(m.manualMode());
  rpc_exit_manual_mode(kTi, &arch, &dirty);
  EXPECT_FALSE(m.manualMode());
  EXPECT_EQ(m.cacheFlushes(), 1);
  // Bit 24 stays set on leaving; bit 9 is the flush strobe, reading back 0.
  const uint32_t inManual = readPath | 1u << 24;
  // Four read-modify-write pairs. Entering sets bit 31 at offset 0x00, then bit 24 at 0x0C;
  // leaving clears bit 31, then writes 0x0C with bit 9 added. The last pair starts from inManual,
  // because bit 24 was set on entry and is still there.
  EXPECT_EQ(traffic(), (std::vector<std::string>{
                           R(kRpc + 0x00, 32, false), W(kRpc + 0x00, 32, control | 0x80000000u, false),
                           R(kRpc + 0x0C, 32, false), W(kRpc + 0x0C, 32, inManual, false),
                           R(kRpc + 0x00, 32, false), W(kRpc + 0x00, 32, control & 0x7FFFFFFFu, false),
                           R(kRpc + 0x0C, 32, false), W(kRpc + 0x0C, 32, inManual | 1u << 9, false)}));
  EXPECT_EQ(dirty.status, 9);  // nothing reported
  expectNoViolations();
}

TEST_F(RpcIfBackend, WriteCommandPutsTheByteIntoBothHalvesOfTheDataWord) {
  enter();
  // The CFI query: 0x98 at byte offset 0xAA.
  rpc_write_command(kTi, &arch, kRpcFlash, 0xAA, 0x0098, &e);
  // The byte offset becomes a word address, 0xAA / 2 = 0x55, and the byte 0x98 is doubled to
  // 0x9898 in a 16-bit write. The write of 3 to offset 0x20 has to come last, since it starts the
  // transfer with what the other registers hold; the status wait follows it.
  EXPECT_EQ(traffic(), (std::vector<std::string>{W(kRpc + 0x28, 32, 0x55, true), W(kRpc + 0x30, 32, 0xA2225408, true),
                                                 W(kRpc + 0x24, 32, 0, true), W(kRpc + 0x40, 16, 0x9898, true),
                                                 W(kRpc + 0x20, 32, 3, true)} +
                           rpcStatusWait(1)));
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(session.board().rpcDevice()->mode(), sim::HyperFlashDevice::Mode::Cfi);
  // Fatal on purpose: the next line indexes the first transfer and would read past an empty list.
  ASSERT_EQ(session.board().rpcif()->transfers().size(), 1u);
  EXPECT_EQ(session.board().rpcif()->transfers()[0].wordAddress, 0x55u);
  expectNoViolations();
}

// The word address is the offset halved and rounded down to an even number. Offset 0x12 is word 9,
// so the group is at 8, and bit 1 of 0x12 is set, which picks the high half: 0xA909.
TEST_F(RpcIfBackend, ReadWordReadsTheFourByteGroupAndPicksTheHalfByBitOneOfTheOffset) {
  enter();
  struct Case {
    uint64_t offset;
    uint32_t address;
    uint16_t word;
  };
  // Offsets 6 and 4 are both in the group at word address 2: 6 is its high
  // half, 4 its low half.
  for (const Case c : {Case{6, 2, patternWord(3)}, Case{4, 2, patternWord(2)}, Case{0x12, 8, patternWord(9)}}) {
    clearTraffic();
    EXPECT_EQ(rpc_read_word(kTi, &arch, kRpcFlash, c.offset, &e), c.word) << c.offset;
    // The start value is 5 for a read, against 3 for a write, and the data register at 0x3C is
    // read only after the status wait has ended.
    EXPECT_EQ(traffic(), (std::vector<std::string>{W(kRpc + 0x28, 32, c.address, true),
                                                   W(kRpc + 0x30, 32, 0xA222D40F, true),
                                                   W(kRpc + 0x24, 32, 0x00A00000, true), W(kRpc + 0x20, 32, 5, true)} +
                             rpcStatusWait(1) + std::vector<std::string>{R(kRpc + 0x3C, 32, true)}))
        << c.offset;
    EXPECT_EQ(e.status, 0);
  }
  expectNoViolations();
}

// The traffic of one 8-byte group read at a word address.
std::vector<std::string> rpcGroup(uint32_t wordAddress) {
  // One group is four device words, so consecutive groups are 4 apart in word address. The
  // register at 0x3C is read before the one at 0x38. The settings at 0x30 and 0x24 are not part of
  // a group, as they are written once for the whole array.
  return std::vector<std::string>{W(kRpc + 0x28, 32, wordAddress, true), W(kRpc + 0x20, 32, 5, true)} +
         rpcStatusWait(1) + std::vector<std::string>{R(kRpc + 0x3C, 32, true), R(kRpc + 0x38, 32, true)};
}
// Written once, ahead of the first group, and also when the count asks for no words at all.
const std::vector<std::string> kRpcArrayHead = {W(kRpc + 0x30, 32, 0xA222D40F, true),
                                                W(kRpc + 0x24, 32, 0x00A00000, true)};

TEST_F(RpcIfBackend, ReadArrayOfSixteenWordsIsFourTransfers) {
  enter();
  uint16_t words[17];
  // 0xEEEE cannot be mistaken for device data: the high bytes of the pattern run from 0xA0 to
  // 0xBF.
  for (uint16_t &w : words) w = 0xEEEE;
  rpc_read_array(kTi, &arch, kRpcFlash, 0, words, 16, &e);
  // 16 words of 2 bytes make 32 bytes, which is four groups of 8, at word addresses 0, 4, 8 and
  // 12.
  EXPECT_EQ(traffic(), kRpcArrayHead + rpcGroup(0) + rpcGroup(4) + rpcGroup(8) + rpcGroup(12));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(words[i], patternWord(i)) << i;
  EXPECT_EQ(words[16], 0xEEEE);  // exactly count words stored
  EXPECT_EQ(e.status, 0);
  expectNoViolations();
}

// Groups are aligned to four words, so the number of transfers depends on where the range starts
// as well as on its length. Five words from byte 0x0E are words 7 to 11: the last word of the
// group at 4 and all of the group at 8.
TEST_F(RpcIfBackend, ReadArrayFromAnOffsetInsideAGroupStoresOnlyTheWantedWords) {
  enter();
  struct Case {
    uint64_t offset;
    int32_t count;
    // Word addresses of the groups expected on the bus, in order; firstWord is the byte offset
    // halved.
    std::vector<uint32_t> groups;
    uint64_t firstWord;
  };
  // Two words at byte offset 6 are words 3 and 4: the groups at 0 and 4.
  const Case cases[] = {{6, 2, {0, 4}, 3}, {8, 1, {4}, 4}, {0x0E, 5, {4, 8}, 7}, {2, 3, {0}, 1}};
  for (const Case &c : cases) {
    clearTraffic();
    uint16_t words[8];
    for (uint16_t &w : words) w = 0xEEEE;
    rpc_read_array(kTi, &arch, kRpcFlash, c.offset, words, c.count, &e);
    std::vector<std::string> want = kRpcArrayHead;
    for (uint32_t g : c.groups) want = want + rpcGroup(g);
    EXPECT_EQ(traffic(), want) << c.offset;
    // The whole buffer is compared, so a word stored beyond count, such as the unused rest of a
    // group, is caught as well as a wrong one.
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(words[i], i < c.count ? patternWord(c.firstWord + i) : 0xEEEE) << c.offset << " " << i;
  }
  // A count of 0 or less reads no group and stores nothing.
  for (int32_t count : {0, -3}) {
    // The two setup writes still happen, because they come before the loop over the groups.
    clearTraffic();
    uint16_t word = 0xEEEE;
    rpc_read_array(kTi, &arch, kRpcFlash, 0, &word, count, &e);
    EXPECT_EQ(traffic(), kRpcArrayHead) << count;
    EXPECT_EQ(word, 0xEEEE);
  }
  expectNoViolations();
}

// A transfer that never ends: each status read takes one second of gen_time,
// so the wait reads status at 0, 1, 2, 3 and 4 seconds after it started and
// gives up when 5 have passed.
TEST_F(RpcIfBackend, TransferThatNeverEndsTimesOutWithTheOperationsText) {
  enter();
  // Stays set for the rest of the test, so all three operations below run into the same time-out.
  session.board().rpcif()->setTransferHangs(true);
  secondPerReadOf(kRpc + 0x48);

  // The text names the command byte as the caller gave it, 0xaa, not the doubled 0xAAAA that goes
  // to the data register. Offset 0xAAA becomes word address 0x555.
  rpc_write_command(kTi, &arch, kRpcFlash, 0xAAA, 0x00AA, &e);
  EXPECT_EQ(e.status, -1);
  EXPECT_STREQ(e.text, "Command 0xaa tx timeout");
  EXPECT_EQ(traffic(), (std::vector<std::string>{W(kRpc + 0x28, 32, 0x555, true), W(kRpc + 0x30, 32, 0xA2225408, true),
                                                 W(kRpc + 0x24, 32, 0, true), W(kRpc + 0x40, 16, 0xAAAA, true),
                                                 W(kRpc + 0x20, 32, 3, true)} +
                           rpcStatusWait(5)));

  clearTraffic();
  e = cleanRecord();
  // A timed-out read returns 0, which is also a possible flash value, so a caller has to look at
  // the record to tell the two apart.
  EXPECT_EQ(rpc_read_word(kTi, &arch, kRpcFlash, 6, &e), 0);
  EXPECT_EQ(e.status, -1);
  EXPECT_STREQ(e.text, "Rx timeout");
  // No read of the data register.
  EXPECT_EQ(traffic(), (std::vector<std::string>{W(kRpc + 0x28, 32, 2, true), W(kRpc + 0x30, 32, 0xA222D40F, true),
                                                 W(kRpc + 0x24, 32, 0x00A00000, true), W(kRpc + 0x20, 32, 5, true)} +
                           rpcStatusWait(5)));

  // The array read stops at its first group.
  clearTraffic();
  e = cleanRecord();
  uint16_t words[16];
  for (uint16_t &w : words) w = 0xEEEE;
  rpc_read_array(kTi, &arch, kRpcFlash, 0, words, 16, &e);
  EXPECT_EQ(e.status, -1);
  EXPECT_STREQ(e.text, "Rx timeout");
  // Spelled out instead of using rpcGroup, whose list includes a successful wait and the two data
  // reads. Here neither data register is read, and the groups at 4, 8 and 12 are not started.
  const std::vector<std::string> firstGroup = {W(kRpc + 0x28, 32, 0, true), W(kRpc + 0x20, 32, 5, true)};
  EXPECT_EQ(traffic(), kRpcArrayHead + firstGroup + rpcStatusWait(5));
  // Nothing is stored for the group that failed, so the caller's buffer keeps its old content.
  for (uint16_t w : words) EXPECT_EQ(w, 0xEEEE);
  expectNoViolations();
}

TEST_F(RpcIfBackend, WithoutARecordNothingCarriesEinfoAndTimeOutsStayQuiet) {
  enter();
  // Puts the device into the CFI query, which is why the next read gives 0x0001 and not the
  // pattern word 0xA000. Both calls must come before the hang is switched on.
  rpc_write_command(kTi, &arch, kRpcFlash, 0xAA, 0x98, nullptr);
  EXPECT_EQ(rpc_read_word(kTi, &arch, kRpcFlash, 0, nullptr), 0x0001);  // CFI word 0
  session.board().rpcif()->setTransferHangs(true);
  secondPerReadOf(kRpc + 0x48);
  // With no record the time-out can only be seen as the value 0; the function must not try to
  // write a text.
  EXPECT_EQ(rpc_read_word(kTi, &arch, kRpcFlash, 0, nullptr), 0);
  const std::vector<std::string> t = traffic();
  ASSERT_FALSE(t.empty());
  // An access prints with "e0" at its end when it carried no einfo. The check for an empty list
  // above keeps this loop from passing without having compared anything.
  for (const std::string &access : t) EXPECT_EQ(access.substr(access.size() - 2), "e0") << access;
}

// The record shows the last access that wrote it: a refused write early in
// an operation does not stop the steps after it.
TEST_F(RpcIfBackend, AFailedAccessDoesNotStopTheSteps) {
  // Manual mode is entered before the fault is armed, because entering writes to the target too
  // and would use up the single refusal.
  enter();
  sim::FlashCallFault refuse = sim::FlashCallFault::einfo(0x22, "write refused");
  // Only the first write of the command, the one to the address register, is refused; the
  // following ones go through.
  refuse.times = 1;
  session.calls().setFault("target_write", refuse);
  rpc_write_command(kTi, &arch, kRpcFlash, 0xAA, 0x98, &e);
  // Five writes and two status reads, the same count as for an undisturbed command. The record
  // ends at status 0 with an empty text because a later successful access replaced the refusal.
  EXPECT_EQ(traffic().size(), 7u);
  EXPECT_EQ(e.status, 0);
  EXPECT_STREQ(e.text, "");
}

// Unlike the RPC-IF fixture, this one leaves arch unset in SetUp. A test has to call probe()
// before it uses arch or reads flash, since the probe both fills arch and loads the read sequence
// into the controller.
class LutcBackend : public BoardCallTest {
 protected:
  void SetUp() override {
    BoardCallTest::SetUp();
    uint8_t *d = session.board().lutcDevice()->data();
    for (uint64_t w = 0; w < 32; ++w) {
      // The same pattern and byte order as on the RPC-IF device, so both back-ends are held to the
      // same words.
      d[2 * w] = static_cast<uint8_t>(patternWord(w) >> 8);
      d[2 * w + 1] = static_cast<uint8_t>(patternWord(w));
    }
  }
  // lutc_probe, which loads the read sequence, and leaving the CFI query it
  // ends in; the traffic dropped.
  void probe() {
    arch = patternArch();
    // A failed assertion here returns from this helper only; the calling test goes on and will
    // then usually fail on its traffic as well.
    ASSERT_TRUE(lutc_probe(kTi, kLutcFlash, &arch, nullptr));
    // Without the 0xFF command the device would still answer reads with CFI words instead of the
    // pattern.
    lutc_write_command(kTi, &arch, kLutcFlash, 0, 0xFF, nullptr);
    clearTraffic();
  }
  ArchInfo arch;
  DriverError e = cleanRecord();
};

// The traffic of one sequence run at a flash address with the configuration
// value read before it (bit 10 is added).
std::vector<std::string> lutcRun(uint64_t address, uint32_t configuration, uint32_t command, bool einfo = true) {
  // The order is address, configuration read and write-back, command, then status. One read of
  // 0x15C suffices because the simulated sequence has already finished by then; the read of 0x160
  // follows only after a finished run. Adding bit 10 with an OR gives the same value whether or
  // not the caller's configuration already has it.
  return {W(kLutc + 0x100, 32, address, einfo), R(kLutc + 0x000, 32, einfo),
          W(kLutc + 0x000, 32, configuration | 0x400, einfo), W(kLutc + 0x008, 32, command, einfo),
          R(kLutc + 0x15C, 32, einfo), R(kLutc + 0x160, 32, einfo)};
}
// Sequence 1 for a value.
std::vector<std::string> lutcWriteSequence(uint16_t value, bool einfo = true) {
  // Each byte of the value becomes the low byte of a 0x47xx entry. For 0x0098 that is 0x4700 and
  // 0x4798. Two entries share a register, the earlier one in the low half, giving 0x2B184700,
  // 0x47004F10 and 0x00004798. Sequence 1 starts 16 bytes into the table at 0x310, as sequence 9
  // starts at 144.
  const uint32_t hi = 0x4700u | value >> 8, lo = 0x4700u | (value & 0xFF);
  return {W(kLutc + 0x310 + 16, 32, 0x2B184700, einfo), W(kLutc + 0x310 + 20, 32, hi << 16 | 0x4F10, einfo),
          W(kLutc + 0x310 + 24, 32, lo, einfo)};
}

TEST_F(LutcBackend, ProbeAcceptsTheBoardAndPreparesTheController) {
  sim::LutcModel &m = *session.board().lutc();
  // Both registers are sampled before the probe, which changes them; the expected writes are
  // computed from these earlier values.
  const uint32_t configuration = m.configuration();
  const uint32_t receiveControl = m.receiveControl();
  arch = patternArch();
  EXPECT_TRUE(lutc_probe(kTi, kLutcFlash, &arch, "&module=rcar_gen3"));
  EXPECT_EQ(arch.controller_base(), kLutc);
  EXPECT_EQ(arch.controller_type(), 1u);
  for (int i = 3; i < kArchInfoWordCount; ++i) EXPECT_EQ(arch.words[i], 0x5a000000u + i) << i;
  // The probe sets bits 2 and 3 and keeps the others. The runs that follow in the same probe start
  // from this value.
  const uint32_t prepared = configuration | 0xC;
  // Steps 1 to 3 without einfo, the rest into a record nobody reads. The
  // read sequence 0x4780, 0x2B18, 0x4F10, 0x0F0F, 0x3B02 goes to sequence 9.
  EXPECT_EQ(traffic(),
            (std::vector<std::string>{R(0x4006C004, 32, false), R(0x4006C008, 32, false), R(kLutc + 0x104, 32, false),
                                      W(kLutc + 0x310 + 144, 32, 0x2B184780, true),
                                      W(kLutc + 0x310 + 148, 32, 0x0F0F4F10, true),
                                      W(kLutc + 0x310 + 152, 32, 0x00003B02, true), R(kLutc + 0x110, 32, true),
                                      W(kLutc + 0x110, 32, receiveControl & ~0x1Fu, true), R(kLutc + 0x000, 32, true),
                                      W(kLutc + 0x000, 32, prepared, true)} +
                lutcWriteSequence(0x0098) + lutcRun(kLutcFlash + 0xAA, prepared, 0x01000000) +
                lutcRun(kLutcFlash + 0, prepared, 0x09000024) +
                std::vector<std::string>{R(kLutc + 0x15C, 32, true), R(kLutc + 0x200, 16, true)}));
  // Reads the five entries back from the model, which also confirms that the halves of each
  // register were packed in the right order.
  for (unsigned slot = 0; slot < 5; ++slot)
    EXPECT_EQ(m.instruction(9, slot), (std::vector<uint16_t>{0x4780, 0x2B18, 0x4F10, 0x0F0F, 0x3B02}[slot]));
  EXPECT_EQ(m.receiveControl() & 0x1F, 0u);
  EXPECT_EQ(m.configuration() & 0xC, 0xCu);
  // The probe ends with the device still in the query, so whoever calls it has to send 0xFF before
  // reading array data.
  EXPECT_EQ(session.board().lutcDevice()->mode(), sim::HyperFlashDevice::Mode::Cfi);
  expectNoViolations();
}

// The address register gets the flash base plus the byte offset, not halved: 0xAAA goes out as
// 0x20000AAA, where the RPC-IF back-end sends 0x555.
TEST_F(LutcBackend, WriteCommandLoadsSequenceOneAndRunsItAtTheAbsoluteAddress) {
  probe();
  // Taken after the probe, so it already contains the bits the probe set.
  const uint32_t configuration = session.board().lutc()->configuration();
  // The sector erase: the last cycle writes 0x0030 at the sector's offset.
  const std::pair<uint64_t, uint16_t> cycles[] = {{0xAAA, 0xAA}, {0x554, 0x55}, {0xAAA, 0x80},
                                                  {0xAAA, 0xAA}, {0x554, 0x55}, {0x40000, 0x30}};
  // The cycles are sent in this order because the device model has to recognise them together as
  // one erase. Sequence 1 is loaded again for each, since the value to write is part of the
  // sequence itself.
  for (const auto &[offset, value] : cycles) {
    clearTraffic();
    lutc_write_command(kTi, &arch, kLutcFlash, offset, value, &e);
    EXPECT_EQ(traffic(), lutcWriteSequence(value) + lutcRun(kLutcFlash + offset, configuration, 0x01000000)) << offset;
    EXPECT_EQ(e.status, 0);
  }
  // Sequence 1 for 0x0030.
  EXPECT_EQ(lutcWriteSequence(0x0030)[0], W(kLutc + 0x320, 32, 0x2B184700, true));
  // Literal values check the helper itself; the comparisons in the loop would not notice a mistake
  // made the same way in the helper and the driver.
  EXPECT_EQ(lutcWriteSequence(0x0030)[1], W(kLutc + 0x324, 32, 0x47004F10, true));
  EXPECT_EQ(lutcWriteSequence(0x0030)[2], W(kLutc + 0x328, 32, 0x00004730, true));
  const sim::LutcModel::Run &last = session.board().lutc()->runs().back();
  EXPECT_TRUE(last.write);
  EXPECT_EQ(last.address, kLutcFlash + 0x40000);
  EXPECT_EQ(last.word, 0x0030);
  // One erased sector shows that the device understood the six cycles, beyond the register traffic
  // being right.
  ASSERT_EQ(session.board().lutcDevice()->erasedSectors().size(), 1u);
  expectNoViolations();
}

TEST_F(LutcBackend, ReadWordAndReadArrayRunTheReadSequenceOnce) {
  probe();
  const uint32_t configuration = session.board().lutc()->configuration();
  // Byte offset 0x0A is word 5, expected as 0xA505.
  EXPECT_EQ(lutc_read_word(kTi, &arch, kLutcFlash, 0x0A, &e), patternWord(5));
  // After the run, status is read once more to see that data has arrived, and only then the
  // receive buffer at 0x200.
  const std::vector<std::string> wordRead = {R(kLutc + 0x15C, 32, true), R(kLutc + 0x200, 16, true)};
  EXPECT_EQ(traffic(), lutcRun(kLutcFlash + 0x0A, configuration, 0x09000024) + wordRead);
  EXPECT_EQ(e.status, 0);

  clearTraffic();
  uint16_t words[17];
  for (uint16_t &w : words) w = 0xEEEE;
  lutc_read_array(kTi, &arch, kLutcFlash, 4, words, 16, &e);
  // A single run serves all 16 words: the count changes only how many 16-bit reads of the receive
  // buffer follow, from 0x200 to 0x21E. Byte offset 4 makes the first word number 2.
  std::vector<std::string> want = lutcRun(kLutcFlash + 4, configuration, 0x09000024);
  want.push_back(R(kLutc + 0x15C, 32, true));
  for (uint64_t i = 0; i < 16; ++i) want.push_back(R(kLutc + 0x200 + 2 * i, 16, true));
  EXPECT_EQ(traffic(), want);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(words[i], patternWord(2 + i)) << i;
  EXPECT_EQ(words[16], 0xEEEE);
  EXPECT_EQ(e.status, 0);
  expectNoViolations();
}

TEST_F(LutcBackend, EnterAndExitDoNothing) {
  probe();
  lutc_enter(kTi, &arch, &e);
  lutc_exit(kTi, &arch, &e);
  // Looks at the names of all host calls, not just at target accesses, so a call of another kind
  // would fail the test too.
  EXPECT_TRUE(callNames().empty());
}

// A sequence that never finishes: status bit 0 held set, each status read
// one second. The run gives up once more than 5 seconds have passed.
TEST_F(LutcBackend, RunThatNeverFinishesTimesOutWithTheCommandValue) {
  probe();
  const uint32_t configuration = session.board().lutc()->configuration();
  // Held only after the probe has succeeded, because the probe runs sequences itself and would
  // time out.
  session.bus().forceBits(kLutc + 0x15C, 1, 1);
  secondPerReadOf(kLutc + 0x15C);
  lutc_write_command(kTi, &arch, kLutcFlash, 0xAAA, 0xAA, &e);
  EXPECT_EQ(e.status, -1);
  EXPECT_STREQ(e.text, "Command 0x01000000 timeout");
  // Status read at 1 to 6 seconds after the start; no read of 0x160.
  std::vector<std::string> want = lutcWriteSequence(0xAA) + lutcRun(kLutcFlash + 0xAAA, configuration, 0x01000000);
  // The two removed entries are the single status read and the read of 0x160 of a successful run.
  // Six status reads take their place: the limit is passed only at the sixth second, whereas the
  // RPC-IF wait already stops when five have gone by.
  want.pop_back();
  want.pop_back();
  for (int i = 0; i < 6; ++i) want.push_back(R(kLutc + 0x15C, 32, true));
  EXPECT_EQ(traffic(), want);
}

// Data that never comes: status bit 16 held clear. The wait reads status at
// 0 to 4 seconds and the text names the byte offset, not the address.
TEST_F(LutcBackend, ReadThatGetsNoDataTimesOutNamingTheByteOffset) {
  probe();
  const uint32_t configuration = session.board().lutc()->configuration();
  // Bit 0 is left alone, so the run itself finishes and its six accesses appear in full; only the
  // wait for data afterwards fails.
  session.bus().forceBits(kLutc + 0x15C, 0x10000, 0);
  secondPerReadOf(kLutc + 0x15C);
  EXPECT_EQ(lutc_read_word(kTi, &arch, kLutcFlash, 0x1234, &e), 0);
  EXPECT_EQ(e.status, -1);
  // The newline belongs to the text and is compared too.
  EXPECT_STREQ(e.text, "SPI flash at 0x00001234 did not respond to read command\n");
  std::vector<std::string> want = lutcRun(kLutcFlash + 0x1234, configuration, 0x09000024);
  for (int i = 0; i < 5; ++i) want.push_back(R(kLutc + 0x15C, 32, true));
  EXPECT_EQ(traffic(), want);  // no read of the receive buffer

  clearTraffic();
  e = cleanRecord();
  uint16_t words[4] = {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};
  lutc_read_array(kTi, &arch, kLutcFlash, 0x40, words, 4, &e);
  EXPECT_EQ(e.status, -1);
  EXPECT_STREQ(e.text, "SPI flash at 0x00000040 did not respond to read command\n");
  for (uint16_t w : words) EXPECT_EQ(w, 0xEEEE);
  // Six accesses of the run and five status reads; the receive buffer is not touched, which is why
  // the words above keep 0xEEEE.
  EXPECT_EQ(traffic().size(), 11u);
  expectNoViolations();
}

// --- Probes -----------------------------------------------------------------------------

struct RpcProbeCase {
  const char *name;
  uint32_t productRegister;
  uint32_t phyControl;
  const char *option;
  bool accepted;
  // False when the product code already led to a refusal, so that the PHY register is not read.
  bool readsPhy;
};

class RpcProbe : public BoardCallTest, public testing::WithParamInterface<RpcProbeCase> {
 protected:
  // Static because it is called while the base class is still being constructed, when a non-static
  // member must not be called. The parameter is already set by then, as gtest sets it before it
  // creates the fixture.
  static sim::BoardConfig configFor(const RpcProbeCase &c) {
    sim::BoardConfig config = sim::BoardConfig::small();
    config.productRegister = c.productRegister;
    return config;
  }
  RpcProbe() : BoardCallTest(configFor(GetParam())) {}
};

// The product register is read first, with einfo even though no record is passed in. A fitting
// code or the module option leads on to the PHY register, and only if that fits as well is the
// arch info filled.
TEST_P(RpcProbe, AcceptsProductCodesOfGen3AndAHyperFlashPhy) {
  const RpcProbeCase &c = GetParam();
  session.board().rpcif()->setPhyControl(c.phyControl);
  ArchInfo arch = patternArch();
  EXPECT_EQ(rpc_probe(kTi, kRpcFlash, &arch, c.option), c.accepted);
  std::vector<std::string> want = {R(0xFFF00044, 32, true)};
  if (c.readsPhy) want.push_back(R(kRpc + 0x7C, 32, true));
  EXPECT_EQ(traffic(), want);
  // The base is what separates acceptance from refusal here, because type 0 is both the RPC-IF
  // type and the untouched value.
  EXPECT_EQ(arch.controller_base(), c.accepted ? kRpc : 0u);
  EXPECT_EQ(arch.controller_type(), 0u);
  for (int i = 3; i < kArchInfoWordCount; ++i) EXPECT_EQ(arch.words[i], 0x5a000000u + i) << i;
  expectNoViolations();
}

// The code is in bits 8 to 15: 0x12345800 gives 0x58, the last one accepted, and 0x4E and 0x59 lie
// just outside. The module option overrides the code but must be complete, as "rcar_gen" is not
// enough. Both low bits of the PHY value are needed: 3 passes, 1 and 2 do not.
INSTANTIATE_TEST_SUITE_P(
    Cases, RpcProbe,
    testing::Values(RpcProbeCase{"Board", 0x00004F00, 0x80000263, nullptr, true, true},
                    RpcProbeCase{"LastGen3Code", 0x12345800, 0x00000003, "", true, true},
                    RpcProbeCase{"CodeBelow", 0x00004E00, 0x80000263, nullptr, false, false},
                    RpcProbeCase{"CodeAbove", 0x00005900, 0x80000263, "&module=rcar_gen", false, false},
                    RpcProbeCase{"ModuleOption", 0x00004E00, 0x80000263, "speed=50&module=rcar_gen3", true, true},
                    RpcProbeCase{"PhyNotHyperFlash", 0x00004F00, 0x80000262, nullptr, false, true},
                    RpcProbeCase{"PhyOneBit", 0x00005000, 0x00000001, nullptr, false, true}),
    [](const testing::TestParamInfo<RpcProbeCase> &info) { return std::string(info.param.name); });

struct LutcProbeCase {
  const char *name;
  uint32_t chipId1;
  uint32_t chipId2;
  uint32_t probeId;
  bool accepted;
  // Checks stop at the first mismatch, so this is 1 when the first chip id is wrong, 2 for the
  // second, and 3 when all of them were read, whether or not the last one fitted.
  int reads;  // of the three identification reads
};

// The chip ids are part of the board configuration and must be chosen before the board is built;
// the controller's own id is set on the model in the test body.
class LutcProbe : public BoardCallTest, public testing::WithParamInterface<LutcProbeCase> {
 protected:
  static sim::BoardConfig configFor(const LutcProbeCase &c) {
    sim::BoardConfig config = sim::BoardConfig::small();
    config.chipId1 = c.chipId1;
    config.chipId2 = c.chipId2;
    return config;
  }
  LutcProbe() : BoardCallTest(configFor(GetParam())) {}
};

TEST_P(LutcProbe, ChecksTheChipIdentificationAndTheControllerId) {
  const LutcProbeCase &c = GetParam();
  session.board().lutc()->setProbeId(c.probeId);
  ArchInfo arch = patternArch();
  EXPECT_EQ(lutc_probe(kTi, kLutcFlash, &arch, nullptr), c.accepted);
  const std::vector<std::string> ids = {R(0x4006C004, 32, false), R(0x4006C008, 32, false),
                                        R(kLutc + 0x104, 32, false)};
  const std::vector<std::string> t = traffic();
  if (c.accepted) {
    // An accepting probe goes on to prepare the controller, so there must be more than three
    // accesses; the check also keeps the range of the next line inside the list.
    ASSERT_GT(t.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + 3), ids);
  } else {
    // A refused probe makes no access beyond its identification reads, so it writes nothing to a
    // controller that may not be the expected one.
    EXPECT_EQ(t, std::vector<std::string>(ids.begin(), ids.begin() + c.reads));
  }
  EXPECT_EQ(arch.controller_base(), c.accepted ? kLutc : 0u);
  EXPECT_EQ(arch.controller_type(), c.accepted ? 1u : 0u);
  for (int i = 3; i < kArchInfoWordCount; ++i) EXPECT_EQ(arch.words[i], 0x5a000000u + i) << i;
  expectNoViolations();
}

// OtherBitsIgnored sets the bits that must not matter: 0x69 in the top byte of the first id, 0x53
// in bits 8 to 15 of the second, and a controller id with bit 16 set that ends in 3 are enough. A
// controller id ending in 7 is refused although its two lowest bits are set.
INSTANTIATE_TEST_SUITE_P(
    Cases, LutcProbe,
    testing::Values(LutcProbeCase{"Board", 0x69000000, 0x00005300, 0x00010003, true, 3},
                    LutcProbeCase{"OtherBitsIgnored", 0x69FFFFFF, 0xFFFF53FF, 0xFFFFFFF3, true, 3},
                    LutcProbeCase{"ChipId1Changed", 0x68000000, 0x00005300, 0x00010003, false, 1},
                    LutcProbeCase{"ChipId2Changed", 0x69000000, 0x00005400, 0x00010003, false, 2},
                    LutcProbeCase{"NoBit16", 0x69000000, 0x00005300, 0x00000003, false, 3},
                    LutcProbeCase{"LowBitsNot3", 0x69000000, 0x00005300, 0x00010007, false, 3}),
    [](const testing::TestParamInfo<LutcProbeCase> &info) { return std::string(info.param.name); });

// --- Detection ----------------------------------------------------------------------------

class ControllerDetection : public BoardCallTest {};

// For 0x32 and 0x41 this gives "id3241,maj00000032,min00000041". Detection needs the eight-digit
// maj and min fields; the short id at the front does not count as a match.
std::string cpuString(uint16_t major, uint16_t minor) {
  char b[64];
  snprintf(b, sizeof b, "id%02x%02x,maj%08x,min%08x", major & 0xFF, minor & 0xFF, major, minor);
  return b;
}

TEST_F(ControllerDetection, EachRowIsPickedByItsBaseAndCpuIds) {
  struct Case {
    uint32_t base;
    uint16_t major;
    uint16_t minor;
    int row;
  };
  // Must stay in the order of the table, because the second loop compares table row n with entry
  // n.
  const Case cases[] = {{0x08000000, 0x32, 0x41, 0}, {0x08000000, 0x32, 0x40, 1}, {0x08000000, 0x18, 0x41, 2},
                        {0x20000000, 0x18, 0x36, 3}, {0x20000000, 0x18, 0x44, 4}, {0x20000000, 0x32, 0x40, 5}};
  for (const Case &c : cases) {
    ArchInfo arch = zeroArch();
    EXPECT_EQ(hyper_detect_controller(kTi, c.base, cpuString(c.major, c.minor).c_str(), &arch, nullptr), c.row)
        << c.row;
    EXPECT_EQ(arch.controller_base(), c.row < 3 ? kRpc : kLutc) << c.row;
    EXPECT_EQ(arch.controller_type(), c.row < 3 ? 0u : 1u) << c.row;
  }
  // The table as it stands.
  const HyperControllerRow *t = hyper_controller_table();
  // Runs to the table's row count while indexing cases, so a row added to the table needs an entry
  // in cases as well, or this reads past its end.
  for (int row = 0; row < kHyperControllerRowCount; ++row) {
    EXPECT_EQ(t[row].flashBase, cases[row].base);
    EXPECT_EQ(t[row].mask, 0xFFFFFFFFu);
    EXPECT_EQ(t[row].major, cases[row].major);
    EXPECT_EQ(t[row].minor, cases[row].minor);
    EXPECT_EQ(t[row].probe, row < 3 ? &rpc_probe : &lutc_probe);
  }
  expectNoViolations();
}

TEST_F(ControllerDetection, RowsWhoseBaseOrIdsDoNotMatchAreNotTried) {
  struct Case {
    uint32_t base;
    std::string cpu;
  };
  // The base must match in full, so 0x08000001 fails against 0x08000000. The strings fail when a
  // field is missing or is not written with eight digits.
  const Case cases[] = {
      // Rows 3 to 5 need base 0x20000000, row 2 needs minor id 0x41.
      {0x08000000, cpuString(0x18, 0x36)},
      {0x08000001, cpuString(0x32, 0x41)},
      {0x20000000, cpuString(0x32, 0x41)},
      {0x00000000, cpuString(0x32, 0x40)},
      {0x08000000, "id3241"},
      {0x08000000, "id3241,maj00000032"},
      {0x08000000, "id3241,maj32,min41"},
      {0x08000000, ""},
  };
  for (const Case &c : cases) {
    clearTraffic();
    ArchInfo arch = patternArch();
    EXPECT_EQ(hyper_detect_controller(kTi, c.base, c.cpu.c_str(), &arch, nullptr), -1) << c.cpu;
    // An empty traffic list shows that no probe ran: either probe would have read an
    // identification register before refusing.
    EXPECT_TRUE(traffic().empty()) << c.cpu;
    EXPECT_EQ(arch.controller_base(), 0u);
  }
  ArchInfo arch = zeroArch();
  // A null CPU string is answered like one that matches no row.
  EXPECT_EQ(hyper_detect_controller(kTi, 0x08000000, nullptr, &arch, nullptr), -1);
  EXPECT_TRUE(traffic().empty());
}

TEST_F(ControllerDetection, RowsAreTriedInOrderUntilAProbeAnswersTrue) {
  // A string naming minor ids 0x41 and 0x40: rows 0 and 1 both match; with
  // a PHY that is not HyperFlash both probes refuse and nothing is found.
  session.board().rpcif()->setPhyControl(0);
  // The fields are searched for in the string, so two min fields make one string fit two rows.
  const std::string cpu = "id3241,maj00000032,min00000041,min00000040";
  ArchInfo arch = zeroArch();
  EXPECT_EQ(hyper_detect_controller(kTi, 0x08000000, cpu.c_str(), &arch, nullptr), -1);
  const std::vector<std::string> probe = {R(0xFFF00044, 32, true), R(kRpc + 0x7C, 32, true)};
  // The product code is accepted, so each refusing probe makes two reads; four reads in all show
  // that the search went on to row 1 after row 0 had refused.
  EXPECT_EQ(traffic(), probe + probe);
  // With the PHY right, row 0 answers and row 1 is not tried.
  session.board().rpcif()->setPhyControl(3);
  clearTraffic();
  EXPECT_EQ(hyper_detect_controller(kTi, 0x08000000, cpu.c_str(), &arch, nullptr), 0);
  EXPECT_EQ(traffic(), probe);
  expectNoViolations();
}

// --- The table and its guard ------------------------------------------------------------

class ControllerOps : public BoardCallTest {};

TEST_F(ControllerOps, RowsAreTheTwoBackEnds) {
  ArchInfo rpc = rpcArch();
  ArchInfo lutc = lutcArch();
  // A lookup with valid arch info needs no record. Comparing each entry by address catches two
  // swapped functions of the same signature, which the compiler would accept.
  const HyperControllerBackend *r = hyper_controller_ops(&rpc, nullptr);
  const HyperControllerBackend *l = hyper_controller_ops(&lutc, nullptr);
  ASSERT_NE(r, nullptr);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(r->enter, &rpc_enter_manual_mode);
  EXPECT_EQ(r->exit, &rpc_exit_manual_mode);
  EXPECT_EQ(r->write_command, &rpc_write_command);
  EXPECT_EQ(r->read_word, &rpc_read_word);
  EXPECT_EQ(r->read_array, &rpc_read_array);
  EXPECT_EQ(l->enter, &lutc_enter);
  EXPECT_EQ(l->exit, &lutc_exit);
  EXPECT_EQ(l->write_command, &lutc_write_command);
  EXPECT_EQ(l->read_word, &lutc_read_word);
  EXPECT_EQ(l->read_array, &lutc_read_array);
}

// The type is checked before the base: type 2 with base 0 is reported as an unknown type. The type
// is printed as unsigned, so 0xFFFFFFFF reads 4294967295.
TEST_F(ControllerOps, ArchInfoThatNamesNoControllerIsRefusedWithoutTargetAccess) {
  struct Case {
    uint32_t type;
    uint64_t base;
    const char *text;
  };
  const char *noBase = "No flash controller detected for this bank: the controller base is 0";
  const Case cases[] = {{2, kRpc, "Unknown flash controller type 2"},
                        {7, kLutc, "Unknown flash controller type 7"},
                        {0xFFFFFFFF, kRpc, "Unknown flash controller type 4294967295"},
                        {2, 0, "Unknown flash controller type 2"},
                        {0, 0, noBase},
                        {1, 0, noBase}};
  for (const Case &c : cases) {
    ArchInfo arch = zeroArch();
    arch.set_controller_type(c.type);
    arch.set_controller_base(c.base);
    DriverError e = cleanRecord();
    EXPECT_EQ(hyper_controller_ops(&arch, &e), nullptr) << c.type;
    EXPECT_EQ(e.status, -1) << c.type;
    EXPECT_STREQ(e.text, c.text);
    // The refusal is the same without a record; only the text is lost.
    EXPECT_EQ(hyper_controller_ops(&arch, nullptr), nullptr) << c.type;
  }
  // The zero arch info of a bank the host never detected; a null one.
  ArchInfo blank = zeroArch();
  DriverError e = cleanRecord();
  EXPECT_EQ(hyper_controller_ops(&blank, &e), nullptr);
  EXPECT_STREQ(e.text, noBase);
  EXPECT_EQ(hyper_controller_ops(nullptr, &e), nullptr);
  // A base above 4 GiB is a base.
  ArchInfo high = zeroArch();
  // Word 1 is the high half of the base, so this base is 0x100000000 with a low half of 0. A check
  // of the low 32 bits alone would take it for no controller.
  high.words[1] = 1;
  EXPECT_NE(hyper_controller_ops(&high, nullptr), nullptr);
  EXPECT_TRUE(callNames().empty());
}

// The driver's own use: detect the controller, then through the table enter,
// the CFI query, 16 words, leave the query, exit.
class CfiThroughTheTable : public BoardCallTest, public testing::WithParamInterface<int> {};

TEST_P(CfiThroughTheTable, ReadsTheDeviceIdentification) {
  const bool lutc = GetParam() == 1;
  const uint32_t base = lutc ? kLutcFlash : kRpcFlash;
  const std::string cpu = lutc ? cpuString(0x18, 0x36) : cpuString(0x32, 0x41);
  ArchInfo arch = zeroArch();
  // These ids and bases select row 3 for the look-up table controller and row 0 for the RPC-IF.
  // Detection has to succeed first, because it fills the arch info from which the table entry is
  // chosen.
  ASSERT_EQ(hyper_detect_controller(kTi, base, cpu.c_str(), &arch, nullptr), lutc ? 3 : 0);
  DriverError e = cleanRecord();
  const HyperControllerBackend *ops = hyper_controller_ops(&arch, &e);
  ASSERT_NE(ops, nullptr);
  uint16_t words[16] = {};
  // The order matters: commands go between enter and exit, and the 0xFF that leaves the query is
  // sent before exit, while commands can still be issued. The look-up table back-end takes the
  // same steps, with enter and exit doing nothing.
  ops->enter(kTi, &arch, &e);
  ops->write_command(kTi, &arch, base, 0xAA, 0x98, &e);
  ops->read_array(kTi, &arch, base, 0, words, 16, &e);
  ops->write_command(kTi, &arch, base, 0, 0xFF, &e);
  ops->exit(kTi, &arch, &e);
  // The record shows only the last access that wrote to it, so this check alone would not reveal
  // an earlier failure; the words and the device mode below cover the steps before.
  EXPECT_EQ(e.status, 0) << e.text;
  // The board's device: manufacturer 0x0001, device 0x007E, 0x0070, 0x0000.
  EXPECT_EQ(words[0], 0x0001);
  EXPECT_EQ(words[1], 0x007E);
  EXPECT_EQ(words[14], 0x0070);
  EXPECT_EQ(words[15], 0x0000);
  sim::HyperFlashDevice *device = lutc ? session.board().lutcDevice() : session.board().rpcDevice();
  // Back in read mode, the device returns array data again to whoever reads it next; this depends
  // on the 0xFF command having arrived.
  EXPECT_EQ(device->mode(), sim::HyperFlashDevice::Mode::Read);
  if (!lutc) {
    EXPECT_FALSE(session.board().rpcif()->manualMode());
  }
  expectNoViolations();
}

INSTANTIATE_TEST_SUITE_P(Controllers, CfiThroughTheTable, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int> &info) {
                           // The parameter is 0 for the RPC-IF and 1 for the look-up table
                           // controller, matching the controller type in the arch info.
                           return std::string(info.param == 0 ? "RpcIf" : "LookUpTable");
                         });

}  // namespace
