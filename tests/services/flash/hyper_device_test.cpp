// HyperFlash device operations against the simulated board, called as the
// flash service calls them (every host call a real call to the simulated
// host): detection and the arch info it leaves with the bank, the chip match
// in the database, the lock check, sector erase and the poll for its end
// with the host's erase timer, the failures of each, and the host round
// trips each operation takes.
#include "services/flash/hyper_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "services/flash/board_call_fixture.h"
#include "services/flash/chip_db.h"
#include "services/flash/hyper_driver.h"
#include "support/program_path.h"
#include "support/test_support.h"

namespace {

using namespace boardcalls;

constexpr uint64_t kRpc = 0xEE200000;
constexpr uint64_t kLutc = 0x400A6000;
constexpr uint64_t kRpcFlash = 0x08000000;
constexpr uint64_t kLutcFlash = 0x20000000;
constexpr uint32_t kSector = 0x40000;  // the small board's sectors

// A CPU string naming a 64-bit ARM with minor id 0x40: rows 1 (RPC-IF at
// 0x08000000) and 5 (look-up-table controller at 0x20000000) both apply.
constexpr const char *kBothControllersCpu = "id3240,maj00000032,min00000040";

DriverError cleanRecord() {
  DriverError e;
  std::memset(&e, 0, sizeof e);
  return e;
}

// The bank's arch info at the host for a detected controller.
std::vector<uint32_t> detectedArch(uint64_t base, uint32_t type) {
  std::vector<uint32_t> words(32, 0);
  words[0] = static_cast<uint32_t>(base);
  words[2] = type;
  return words;
}

class HyperDevice : public BoardCallTest {
 protected:
  void SetUp() override {
    BoardCallTest::SetUp();
    session.target().cpuString = std::string(kBothControllersCpu);
  }

  sim::FlashBank &bank(bool lutc) { return lutc ? session.lutcBank() : session.rpcBank(); }
  uint64_t bi(bool lutc) const { return lutc ? kLutcBi : kRpcBi; }
  uint32_t flashBase(bool lutc) const { return lutc ? kLutcFlash : kRpcFlash; }
  sim::HyperFlashDevice &device(bool lutc) {
    return lutc ? *session.board().lutcDevice() : *session.board().rpcDevice();
  }

  // Detects the bank and gives it the board's four sectors, as detect and
  // find_chip_in_db leave it; the calls are then forgotten.
  void detected(bool lutc) {
    uint8_t algorithms = 0, geometry = 0;
    ASSERT_TRUE(hyper_detect(flashBase(lutc), bi(lutc), &algorithms, &geometry, nullptr));
    sim::FlashEbr ebr;
    ebr.blockCount = 4;
    ebr.blockSize = static_cast<int32_t>(kSector);
    bank(lutc).ebrs[0] = ebr;
    clearTraffic();
  }
  // Fills a sector with a pattern that is not the erased value.
  void fillSector(bool lutc, uint32_t sector) {
    std::memset(device(lutc).data() + uint64_t{sector} * kSector, 0x5A, kSector);
  }
  bool sectorErased(bool lutc, uint32_t sector) {
    const uint8_t *d = device(lutc).data() + uint64_t{sector} * kSector;
    for (uint32_t i = 0; i < kSector; ++i)
      if (d[i] != 0xFF) return false;
    return true;
  }
  size_t hostCalls() { return session.calls().calls().size(); }
  size_t count(const std::string &call) {
    size_t n = 0;
    for (const std::string &c : callNames()) n += c == call;
    return n;
  }
  // The device words the controller wrote (word address, word), in order.
  std::vector<std::pair<uint64_t, uint16_t>> deviceWrites(bool lutc) {
    std::vector<std::pair<uint64_t, uint16_t>> out;
    if (lutc) {
      for (const sim::LutcModel::Run &r : session.board().lutc()->runs())
        if (r.write) out.emplace_back((r.address - kLutcFlash) / 2, r.word);
    } else {
      for (const sim::RpcIfModel::Transfer &t : session.board().rpcif()->transfers())
        if (t.write) out.emplace_back(t.wordAddress, t.words[0]);
    }
    return out;
  }

  DriverError e = cleanRecord();
};

class HyperDeviceOnBoth : public HyperDevice, public testing::WithParamInterface<bool> {
 protected:
  bool lutc() const { return GetParam(); }
};

std::string controllerName(const testing::TestParamInfo<bool> &info) {
  return info.param ? "LookUpTable" : "RpcIf";
}

// --- Detection ----------------------------------------------------------------------------

TEST_P(HyperDeviceOnBoth, DetectStoresTheControllerAndTheCfiIdsWithTheBank) {
  // Words 5 to 31 belong to no one here: they go back as they came.
  for (int i = 5; i < 32; ++i) bank(lutc()).archInfo[i] = 0x77000000u + i;
  uint8_t algorithms = 7, geometry = 7;
  EXPECT_TRUE(hyper_detect(flashBase(lutc()), bi(lutc()), &algorithms, &geometry, nullptr));
  EXPECT_EQ(algorithms, 1);
  EXPECT_EQ(geometry, 0);

  std::vector<uint32_t> want = detectedArch(lutc() ? kLutc : kRpc, lutc() ? 1 : 0);
  want[3] = 0x007E0001;  // mid 0x0001, did 0x007E
  want[4] = 0x00000070;  // did2 0x0070, did3 0
  for (int i = 5; i < 32; ++i) want[i] = 0x77000000u + i;
  EXPECT_EQ(bank(lutc()).archInfo, want);
  EXPECT_EQ(bank(lutc()).eraseTimeoutS, 5);
  EXPECT_EQ(bank(lutc()).deviceWidth, 0);
  EXPECT_EQ(bank(lutc()).chipWidth, 0);
  EXPECT_EQ(count("set_arch_info"), 1u);
  EXPECT_EQ(count("set_device_ports"), 1u);
  EXPECT_EQ(count("set_block_erase_timeout_s"), 1u);
  // The query was left: the device reads its array again.
  EXPECT_EQ(device(lutc()).mode(), sim::HyperFlashDevice::Mode::Read);
  if (!lutc()) {
    EXPECT_FALSE(session.board().rpcif()->manualMode());
  }
  expectNoViolations();
}

TEST_P(HyperDeviceOnBoth, DetectReadsTheIdsTheDeviceAnswers) {
  device(lutc()).setCfiWord(0, 0x0034);
  device(lutc()).setCfiWord(1, 0x2222);
  device(lutc()).setCfiWord(14, 0x2220);
  device(lutc()).setCfiWord(15, 0x0101);
  uint8_t algorithms = 0, geometry = 0;
  ASSERT_TRUE(hyper_detect(flashBase(lutc()), bi(lutc()), &algorithms, &geometry, nullptr));
  EXPECT_EQ(bank(lutc()).archInfo[3], 0x22220034u);
  EXPECT_EQ(bank(lutc()).archInfo[4], 0x01012220u);
  expectNoViolations();
}

TEST_F(HyperDevice, DetectWithoutAMatchingControllerChangesNothing) {
  struct Case {
    uint64_t bi;
    uint32_t base;
    const char *cpu;
  };
  // A 32-bit ARM whose ids no row of the RPC-IF base names; the RPC-IF base
  // handed for the look-up-table bank; a CPU string without ids.
  const Case cases[] = {{kRpcBi, kRpcFlash, "id1836,maj00000018,min00000036"},
                        {kLutcBi, kRpcFlash + 0x100, kBothControllersCpu},
                        {kRpcBi, kRpcFlash, "ARM Cortex-A57"}};
  for (const Case &c : cases) {
    session.target().cpuString = std::string(c.cpu);
    sim::FlashBank &b = *session.calls().bank(c.bi);
    const std::vector<uint32_t> before = b.archInfo;
    clearTraffic();
    uint8_t algorithms = 9, geometry = 9;
    EXPECT_FALSE(hyper_detect(c.base, c.bi, &algorithms, &geometry, "")) << c.cpu;
    EXPECT_EQ(algorithms, 9);
    EXPECT_EQ(geometry, 9);
    EXPECT_EQ(b.archInfo, before);
    EXPECT_EQ(b.eraseTimeoutS, 0);
    for (const std::string &call : callNames())
      EXPECT_TRUE(call == "get_ti" || call == "get_cpu_string" || call == "get_arch_info" || call == "target_read")
          << call;
  }
  expectNoViolations();
}

// A device that never answers still counts as detected, with the words the
// reads brought: none here, so all four ids are 0.
TEST_F(HyperDevice, DetectDoesNotLookAtBackEndErrors) {
  // The probe's reads answer; every transfer after it hangs.
  session.bus().setObserver([this](const sim::BusTap::Access &a) {
    if (!a.write && a.address == kRpc + 0x7C) session.board().rpcif()->setTransferHangs(true);
    if (!a.write && a.address == kRpc + 0x48) ++VirtualSeconds::now();
  });
  uint8_t algorithms = 0, geometry = 0;
  EXPECT_TRUE(hyper_detect(kRpcFlash, kRpcBi, &algorithms, &geometry, nullptr));
  EXPECT_EQ(algorithms, 1);
  EXPECT_EQ(session.rpcBank().archInfo, detectedArch(kRpc, 0));
  EXPECT_EQ(session.rpcBank().eraseTimeoutS, 5);
}

// The host round trips of detect. RPC-IF: the three questions (ti, CPU
// string, arch info), the probe's two reads, enter (4), the query command
// (7: five register writes, the dropped status read, one poll), the 16 words
// in four group transfers (2 + 4 * 6), leaving the query (7), exit (4), and
// the three answers to the host (arch info, ports, time-out). Look-up-table
// controller: the three questions, the probe (three id reads, the read
// sequence (3), receive control and configuration (2 + 2), its query
// command (9: sequence 1 (3), the run (6)) and its read (8: the run, one
// ready poll, the data)), the query command (9), the 16 words (one run, one
// poll, 16 data reads), leaving the query (9), and the three answers.
TEST_F(HyperDevice, DetectTakesTheRoundTripsItsStepsNeed) {
  session.target().cpuString = std::string(sim::BoardSession::kDefaultCpuString);
  uint8_t algorithms = 0, geometry = 0;
  ASSERT_TRUE(hyper_detect(kRpcFlash, kRpcBi, &algorithms, &geometry, nullptr));
  EXPECT_EQ(hostCalls(), 3u + 2 + 4 + 7 + 26 + 7 + 4 + 3);
  EXPECT_EQ(hostCalls(), 56u);

  session.target().cpuString = std::string(kBothControllersCpu);
  clearTraffic();
  ASSERT_TRUE(hyper_detect(kLutcFlash, kLutcBi, &algorithms, &geometry, nullptr));
  EXPECT_EQ(hostCalls(), 3u + (3 + 3 + 4 + 9 + 8) + 9 + (6 + 1 + 16) + 9 + 3);
  EXPECT_EQ(hostCalls(), 74u);
}

// --- The chip match ------------------------------------------------------------------------

class HyperChipMatch : public HyperDevice {
 protected:
  void SetUp() override {
    HyperDevice::SetUp();
    reset_chip_database();
  }
  void TearDown() override {
    reset_chip_database();
    HyperDevice::TearDown();
  }
  // find_chip_in_db for bank 0 with the flags as the service passes them in.
  std::pair<int, int> match(const char *userdir, const char *sitedefaultdir = nullptr, uint8_t algorithms = 0,
                            uint8_t geometry = 0) {
    hyper_find_chip_in_db(kTi, 0, &algorithms, &geometry, userdir, nullptr, sitedefaultdir);
    return {algorithms, geometry};
  }
  void setIds(uint16_t mid, uint16_t did, uint16_t did2, uint16_t did3) {
    session.rpcBank().archInfo = detectedArch(kRpc, 0);
    session.rpcBank().archInfo[3] = uint32_t{did} << 16 | mid;
    session.rpcBank().archInfo[4] = uint32_t{did3} << 16 | did2;
  }
  std::vector<std::string> ebrs() {
    std::vector<std::string> out;
    for (const auto &[i, r] : session.rpcBank().ebrs)
      out.push_back(std::to_string(i) + ": " + hexText(static_cast<uint32_t>(r.offset)) + " #" +
                    std::to_string(r.firstBlock) + " " + std::to_string(r.blockCount) + "x" +
                    hexText(static_cast<uint32_t>(r.blockSize)) + (r.valid ? "" : " invalid"));
    return out;
  }
  testsupport::ScopedProgramPath program{QVR_BINARY_DIR "/hyperflash.so"};
  testsupport::TempDir user;
};

TEST_F(HyperChipMatch, TheShippedDatabaseKnowsTheBoardsDevice) {
  uint8_t algorithms = 0, geometry = 0;
  ASSERT_TRUE(hyper_detect(kRpcFlash, kRpcBi, &algorithms, &geometry, nullptr));
  clearTraffic();
  EXPECT_EQ(match(nullptr, QVR_SOURCE_DIR "/src/configuration/defaults", 1, 0), std::make_pair(1, 1));
  EXPECT_EQ(session.calls().messages(),
            (std::vector<std::string>{"log: Matching mid=0x1, did=0x7e",
                                      "print[0,0,0]: Detected Infineon S26KS512S 512 Mbit 1.8 V Flash Module\n"}));
  EXPECT_EQ(ebrs(), std::vector<std::string>{"0: 0x0 #0 256x0x40000"});
  expectNoViolations();
}

TEST_F(HyperChipMatch, OptionalIdsMatchAnyDeviceAndTheFirstMatchWins) {
  user.write("flash/flash_chips_hyper.odb",
             "hyper_chips {\n"
             "  strict { mid = 1; did = 0x7e; did2 = 0x2220; name = \"strict\"\n"
             "           geometry { r { count = 1; size = \"64KB\" } } }\n"
             "  loose { mid = 1; did = 0x7e; name = \"loose\"\n"
             "          geometry { r { count = 2; size = \"128KB\" } } }\n"
             "  later { mid = 1; did = 0x7e; name = \"later\" }\n"
             "}\n");
  setIds(0x0001, 0x007E, 0x0020, 0x1234);
  EXPECT_EQ(match(user.path().c_str()), std::make_pair(0, 1));
  EXPECT_EQ(session.calls().messages(),
            (std::vector<std::string>{"log: Matching mid=0x1, did=0x7e", "print[0,0,0]: Detected loose Flash Module\n"}));
  EXPECT_EQ(ebrs(), std::vector<std::string>{"0: 0x0 #0 2x0x20000"});
}

TEST_F(HyperChipMatch, AnEntryWithoutANameAppliesItsGeometryWithoutPrinting) {
  user.write("flash/flash_chips_hyper.odb",
             "hyper_chips { anon { mid = 1; did = 0x7e; geometry { r { count = 3; size = \"256KB\" } } } }\n");
  setIds(0x0001, 0x007E, 0x0070, 0);
  EXPECT_EQ(match(user.path().c_str(), nullptr, 1, 0), std::make_pair(1, 1));
  EXPECT_EQ(session.calls().messages(), std::vector<std::string>{"log: Matching mid=0x1, did=0x7e"});
  EXPECT_EQ(ebrs(), std::vector<std::string>{"0: 0x0 #0 3x0x40000"});
}

TEST_F(HyperChipMatch, WithoutAMatchTheFlagsStayAsTheyCame) {
  user.write("flash/flash_chips_hyper.odb",
             "hyper_chips { other { mid = 1; did = 0x55; name = \"other\"; geometry { r { count = 1; size = 4096 } } } }\n");
  setIds(0x0001, 0x007E, 0x0070, 0);
  for (const auto &flags : {std::make_pair(0, 0), std::make_pair(1, 1), std::make_pair(1, 0)}) {
    session.calls().clearCalls();
    EXPECT_EQ(match(user.path().c_str(), nullptr, static_cast<uint8_t>(flags.first),
                    static_cast<uint8_t>(flags.second)),
              flags);
    EXPECT_EQ(count("set_ebr"), 0u);
    EXPECT_EQ(count("print_string"), 0u);
  }
}

TEST_F(HyperChipMatch, WithoutChipDefinitionsAWarningIsPrinted) {
  // No database file anywhere: the database is empty.
  setIds(0x0001, 0x007E, 0x0070, 0);
  EXPECT_EQ(match(user.path().c_str(), nullptr, 1, 1), std::make_pair(1, 1));
  EXPECT_EQ(session.calls().messages(),
            std::vector<std::string>{"print[0,1,0]: Warning: No chip definitions found for HyperFlash\n"});
  // Loaded once per process: a later request naming the shipped database
  // still finds the empty one.
  session.calls().clearCalls();
  EXPECT_EQ(match(nullptr, QVR_SOURCE_DIR "/src/configuration/defaults"), std::make_pair(0, 0));
  EXPECT_EQ(count("print_string"), 1u);
  EXPECT_EQ(count("set_ebr"), 0u);
}

TEST_F(HyperChipMatch, ALongNameIsCutTo255Characters) {
  const std::string name(300, 'n');
  user.write("flash/flash_chips_hyper.odb", "hyper_chips { long { mid = 1; did = 0x7e; name = \"" + name + "\" } }\n");
  setIds(0x0001, 0x007E, 0x0070, 0);
  (void)match(user.path().c_str());
  ASSERT_EQ(session.calls().messages().size(), 2u);
  EXPECT_EQ(session.calls().messages()[1], "print[0,0,0]: Detected " + std::string(255, 'n') + " Flash Module\n");
}

// --- The lock check ------------------------------------------------------------------------

TEST_F(HyperDevice, TheLockCheckNeverFindsALockedBlock) {
  detected(false);
  for (int32_t block : {0, 1, 3, 255, -1}) {
    clearTraffic();
    DriverError record = cleanRecord();
    hyper_check_block_lock(kRpcBi, block, &record);
    EXPECT_EQ(record.status, 0) << block;
    EXPECT_STREQ(record.text, "") << block;
    EXPECT_EQ(callNames(), std::vector<std::string>{"get_arch_info"}) << block;
    hyper_check_block_lock(kRpcBi, block, nullptr);
  }
  ArchInfo arch;
  std::memset(&arch, 0, sizeof arch);
  EXPECT_FALSE(hyper_block_is_locked(kRpcBi, 0, &arch, &e));
}

TEST_F(HyperDevice, ALockedBlockIsReportedOnlyIntoACleanRecord) {
  struct Case {
    bool unlock;
    int32_t status;
    const char *text;
  };
  for (const Case &c : {Case{false, 2, "Block 3 locked"}, Case{true, 2, "Unable to unlock block 3"}}) {
    session.rpcBank().unlock = c.unlock;
    DriverError record = cleanRecord();
    hyper_report_locked_block(kRpcBi, 3, &record);
    EXPECT_EQ(record.status, c.status);
    EXPECT_STREQ(record.text, c.text);
    // A record that already reports an error keeps it.
    DriverError earlier = cleanRecord();
    earlier.status = -1;
    std::strcpy(earlier.text, "earlier");
    hyper_report_locked_block(kRpcBi, 3, &earlier);
    EXPECT_EQ(earlier.status, -1);
    EXPECT_STREQ(earlier.text, "earlier");
    hyper_report_locked_block(kRpcBi, 3, nullptr);
  }
}

// --- Sector erase --------------------------------------------------------------------------

TEST_P(HyperDeviceOnBoth, StartBlockEraseSendsTheSixCyclesToTheBlocksSector) {
  detected(lutc());
  fillSector(lutc(), 2);
  fillSector(lutc(), 3);
  hyper_start_block_erase(bi(lutc()), 2, &e);
  EXPECT_EQ(e.status, 0) << e.text;
  const uint64_t sectorWord = 2 * kSector / 2;
  // The RPC-IF path writes the command byte into both bytes of the word.
  const uint16_t both = lutc() ? 0 : 1;
  auto w = [both](uint16_t v) { return static_cast<uint16_t>(v | (both ? v << 8 : 0)); };
  const std::vector<std::pair<uint64_t, uint16_t>> cycles = {
      {0x555, w(0xAA)}, {0x2AA, w(0x55)}, {0x555, w(0x80)}, {0x555, w(0xAA)}, {0x2AA, w(0x55)}, {sectorWord, w(0x30)}};
  std::vector<std::pair<uint64_t, uint16_t>> writes = deviceWrites(lutc());
  ASSERT_GE(writes.size(), 6u);
  writes.erase(writes.begin(), writes.end() - 6);
  EXPECT_EQ(writes, cycles);
  EXPECT_EQ(device(lutc()).erasedSectors(), std::vector<uint32_t>{2});
  EXPECT_TRUE(sectorErased(lutc(), 2));
  EXPECT_FALSE(sectorErased(lutc(), 3));
  if (!lutc()) {
    EXPECT_FALSE(session.board().rpcif()->manualMode());
  }
  expectNoViolations();
}

// The lock check's arch info, then ti, arch info, base and the block's
// offset; RPC-IF: enter (4), six commands of 7 each, exit (4); look-up-table
// controller: six commands of 9 each (sequence 1, then the run).
TEST_F(HyperDevice, StartBlockEraseTakesTheRoundTripsItsStepsNeed) {
  detected(false);
  hyper_start_block_erase(kRpcBi, 1, &e);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(hostCalls(), 1u + 4 + 4 + 6 * 7 + 4);
  EXPECT_EQ(hostCalls(), 55u);

  detected(true);
  hyper_start_block_erase(kLutcBi, 1, &e);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(hostCalls(), 1u + 4 + 6 * 9);
}

// A command whose transfer never ends stops the sequence there: the record
// keeps its time-out, the cycles after it are not sent, and the controller
// still leaves manual mode.
TEST_F(HyperDevice, AnEraseCommandThatTimesOutStopsTheSequence) {
  detected(false);
  int starts = 0;
  session.bus().setObserver([&](const sim::BusTap::Access &a) {
    if (a.write && a.address == kRpc + 0x20 && a.value == 3 && ++starts == 3)
      session.bus().forceBits(kRpc + 0x48, 1, 0);
    if (!a.write && a.address == kRpc + 0x48) ++VirtualSeconds::now();
  });
  hyper_start_block_erase(kRpcBi, 1, &e);
  EXPECT_EQ(e.status, -1);
  EXPECT_STREQ(e.text, "Command 0x80 tx timeout");
  EXPECT_EQ(starts, 3);
  EXPECT_TRUE(device(false).erasedSectors().empty());
  EXPECT_FALSE(session.board().rpcif()->manualMode());
  // Exit's four accesses end the traffic.
  const std::vector<std::string> t = traffic();
  ASSERT_GE(t.size(), 4u);
  EXPECT_EQ(t[t.size() - 4], R(kRpc + 0x00, 32, false));
  EXPECT_EQ(t.back().substr(0, 14), "W32 0xee20000c");
}

TEST_F(HyperDevice, AnEraseOnANeverDetectedBankTouchesNoTargetMemory) {
  sim::FlashEbr ebr;
  ebr.blockCount = 4;
  ebr.blockSize = static_cast<int32_t>(kSector);
  session.rpcBank().ebrs[0] = ebr;
  fillSector(false, 1);
  hyper_start_block_erase(kRpcBi, 1, &e);
  EXPECT_EQ(e.status, -1);
  EXPECT_STREQ(e.text, "No flash controller detected for this bank: the controller base is 0");
  hyper_start_block_erase(kRpcBi, 1, nullptr);
  DriverError done = cleanRecord();
  EXPECT_TRUE(hyper_block_erase_done(kRpcBi, 1, &done));
  EXPECT_EQ(done.status, -1);
  EXPECT_TRUE(traffic().empty());
  EXPECT_FALSE(sectorErased(false, 1));
  expectNoViolations();
}

// A bookkeeping question the host leaves unanswered (a reply without its
// result field reads as 0) must not send the erase elsewhere: sector 0 for
// a missing offset, handle 0 for a missing ti, base 0 for a missing base.
TEST_F(HyperDevice, AnEraseAfterAnUnansweredQuestionTouchesNothing) {
  const struct {
    const char *call;
    const char *text;
  } cases[] = {
      {"f2_block_offset", "f2_block_offset: the host's reply has no offset"},
      {"get_ti", "get_ti: the host's reply has no ti"},
      {"get_base_address", "get_base_address: the host's reply has no base_address"},
      {"get_arch_info", "get_arch_info: the host's reply has no arch_info"},
  };
  detected(false);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.call);
    flash_clear_unanswered_question();
    fillSector(false, 0);
    fillSector(false, 1);
    session.calls().setFault(c.call, sim::FlashCallFault::missing({"*"}));
    e = cleanRecord();
    hyper_start_block_erase(kRpcBi, 1, &e);
    EXPECT_EQ(e.status, -1);
    EXPECT_STREQ(e.text, c.text);
    // Without a record the host learns nothing, and still nothing is erased.
    flash_clear_unanswered_question();
    hyper_start_block_erase(kRpcBi, 1, nullptr);
    EXPECT_EQ(count("target_write"), 0u);
    EXPECT_TRUE(device(false).erasedSectors().empty());
    EXPECT_FALSE(sectorErased(false, 0));
    EXPECT_FALSE(sectorErased(false, 1));
    session.calls().clearFaults();
    clearTraffic();
  }
  // Answered again, the same erase reaches its sector.
  flash_clear_unanswered_question();
  e = cleanRecord();
  hyper_start_block_erase(kRpcBi, 1, &e);
  EXPECT_EQ(e.status, 0) << e.text;
  EXPECT_EQ(device(false).erasedSectors(), std::vector<uint32_t>{1});
  expectNoViolations();
}

// Through the service the function fails with the question, and the next
// request starts with a clean slate.
TEST_F(HyperDevice, TheServiceReportsTheUnansweredQuestionAndForgetsItAfterwards) {
  detected(false);
  fillSector(false, 0);
  fillSector(false, 1);
  auto *flash = static_cast<Flash_Server *>(server);
  currentFlashServer = nullptr;
  session.calls().setFault("f2_block_offset", sim::FlashCallFault::missing({"offset"}));
  ErrorInfo einfo;
  einfo.init();
  flash->start_block_erase(kRpcBi, 1, 1, &einfo);
  EXPECT_EQ(einfo.id, -1);
  EXPECT_STREQ(einfo.str, "f2_block_offset: the host's reply has no offset");
  EXPECT_TRUE(device(false).erasedSectors().empty());
  EXPECT_EQ(flash_unanswered_question(), nullptr);

  session.calls().clearFaults();
  flash->start_block_erase(kRpcBi, 1, 1, &einfo);
  EXPECT_EQ(einfo.id, 0) << (einfo.str ? einfo.str : "");
  EXPECT_EQ(device(false).erasedSectors(), std::vector<uint32_t>{1});
  einfo.free();

  // A detection that rests on an unanswered handle finds nothing.
  session.calls().setFault("get_ti", sim::FlashCallFault::missing({"*"}));
  uint8_t detected = 7, algorithms = 0, geometry = 0;
  gadr base;
  gadr_from_u64(&base, kRpcFlash);
  flash->detect(base, kRpcBi, &detected, &algorithms, &geometry, nullptr);
  EXPECT_EQ(detected, 0);
}

// --- Erase completion ----------------------------------------------------------------------

TEST_P(HyperDeviceOnBoth, EraseDoneAnswersNotDoneWhileBusyAndRunsTheTimer) {
  detected(lutc());
  device(lutc()).setBusyReads(2);
  hyper_start_block_erase(bi(lutc()), 1, &e);
  ASSERT_EQ(e.status, 0);
  sim::FlashBank &b = bank(lutc());

  // First busy answer: no timer runs, one starts for this block.
  clearTraffic();
  EXPECT_FALSE(hyper_block_erase_done(bi(lutc()), 1, &e));
  EXPECT_EQ(b.timedBlock, 1);
  EXPECT_EQ(count("start_block_timer"), 1u);
  // Second: the timer runs for this block and has not run out.
  clearTraffic();
  session.calls().advanceMs(3000);
  EXPECT_FALSE(hyper_block_erase_done(bi(lutc()), 1, &e));
  EXPECT_EQ(count("start_block_timer"), 0u);
  EXPECT_EQ(count("block_erase_elapsed_s"), 1u);
  // Ready: done, and the timer stops.
  clearTraffic();
  EXPECT_TRUE(hyper_block_erase_done(bi(lutc()), 1, &e));
  EXPECT_EQ(e.status, 0) << e.text;
  EXPECT_EQ(b.timedBlock, -1);
  EXPECT_EQ(count("start_block_timer"), 1u);
  EXPECT_EQ(device(lutc()).statusClears(), 0);
  EXPECT_TRUE(sectorErased(lutc(), 1));

  // The next block's erase gets a timer of its own.
  device(lutc()).setBusyReads(1);
  hyper_start_block_erase(bi(lutc()), 2, &e);
  EXPECT_FALSE(hyper_block_erase_done(bi(lutc()), 2, &e));
  EXPECT_EQ(b.timedBlock, 2);
  EXPECT_TRUE(hyper_block_erase_done(bi(lutc()), 2, &e));
  EXPECT_EQ(b.timedBlock, -1);
  expectNoViolations();
}

TEST_P(HyperDeviceOnBoth, EraseDoneTimesOutWhenTheTimerPassesTheTimeOut) {
  detected(lutc());
  device(lutc()).setBusyReads(-1);
  hyper_start_block_erase(bi(lutc()), 3, &e);
  EXPECT_FALSE(hyper_block_erase_done(bi(lutc()), 3, &e));
  // Five seconds are not more than the time-out of 5.
  session.calls().advanceMs(5999);
  EXPECT_FALSE(hyper_block_erase_done(bi(lutc()), 3, &e));
  EXPECT_EQ(e.status, 0);
  session.calls().advanceMs(1);
  EXPECT_TRUE(hyper_block_erase_done(bi(lutc()), 3, &e));
  EXPECT_EQ(e.status, -1);
  EXPECT_STREQ(e.text, "Block 3 erase timed out");
  EXPECT_EQ(bank(lutc()).timedBlock, -1);
  // Without a record the answer is the same.
  EXPECT_FALSE(hyper_block_erase_done(bi(lutc()), 3, nullptr));
  session.calls().advanceMs(6000);
  EXPECT_TRUE(hyper_block_erase_done(bi(lutc()), 3, nullptr));
}

TEST_F(HyperDevice, EraseDoneWithATimeOutOfZeroNeverTimesOutAndStartsNoTimer) {
  detected(false);
  for (int32_t timeout : {0, -4}) {
    session.rpcBank().eraseTimeoutS = timeout;
    device(false).setBusyReads(-1);
    hyper_start_block_erase(kRpcBi, 1, &e);
    clearTraffic();
    for (int i = 0; i < 3; ++i) {
      EXPECT_FALSE(hyper_block_erase_done(kRpcBi, 1, &e));
      session.calls().advanceMs(100000);
    }
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(count("start_block_timer"), 0u);
    EXPECT_EQ(count("get_timed_block"), 0u);
    EXPECT_EQ(session.rpcBank().timedBlock, -1);
  }
}

TEST_F(HyperDevice, EraseDoneWhileTheTimerRunsForAnotherBlockLeavesItAlone) {
  detected(false);
  sim::FlashBank &b = session.rpcBank();
  b.timedBlock = 3;
  b.timerStartMs = session.calls().nowMs();
  session.calls().advanceMs(60000);
  device(false).setBusyReads(-1);
  hyper_start_block_erase(kRpcBi, 1, &e);
  clearTraffic();
  EXPECT_FALSE(hyper_block_erase_done(kRpcBi, 1, &e));
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(count("start_block_timer"), 0u);
  EXPECT_EQ(count("block_erase_elapsed_s"), 0u);
  EXPECT_EQ(b.timedBlock, 3);
  // Ready for block 1 does not stop block 3's timer either.
  device(false).reset();
  EXPECT_TRUE(hyper_block_erase_done(kRpcBi, 1, &e));
  EXPECT_EQ(b.timedBlock, 3);
}

// The status word as the driver sees it (after the controller's swap):
// the ready bit counts in either byte, and so does the erase-error bit.
TEST_F(HyperDevice, EraseDoneReadsTheReadyAndErrorBitsInEitherByte) {
  detected(false);
  struct Case {
    uint16_t status;
    bool done;
    bool failed;
  };
  const Case cases[] = {{0x0080, true, false}, {0x8000, true, false}, {0x8080, true, false},
                        {0x0000, false, false}, {0x0020, false, false}, {0x00A0, true, true},
                        {0xA000, true, true},   {0x8020, true, true}};
  for (const Case &c : cases) {
    // The controller's read-data half holds the word with its bytes swapped.
    const uint16_t half = static_cast<uint16_t>(c.status << 8 | c.status >> 8);
    session.bus().forceBits(kRpc + 0x3C, 0xFFFF, half);
    session.rpcBank().timedBlock = -1;
    DriverError record = cleanRecord();
    EXPECT_EQ(hyper_block_erase_done(kRpcBi, 1, &record), c.done) << std::hex << c.status;
    EXPECT_EQ(record.status, c.failed ? -1 : 0) << std::hex << c.status;
    EXPECT_STREQ(record.text, c.failed ? "Block 1 erase failed" : "") << std::hex << c.status;
  }
  session.bus().clearForced();
}

TEST_P(HyperDeviceOnBoth, AFailedEraseEndsWithItsErrorAndTheNextEraseStartsClean) {
  detected(lutc());
  fillSector(lutc(), 1);
  fillSector(lutc(), 2);
  device(lutc()).setEraseError(true);
  hyper_start_block_erase(bi(lutc()), 1, &e);
  ASSERT_EQ(e.status, 0);
  EXPECT_TRUE(hyper_block_erase_done(bi(lutc()), 1, &e));
  EXPECT_EQ(e.status, -1);
  EXPECT_STREQ(e.text, "Block 1 erase failed");
  EXPECT_EQ(device(lutc()).statusClears(), 1);
  EXPECT_FALSE(sectorErased(lutc(), 1));

  device(lutc()).setEraseError(false);
  e = cleanRecord();
  hyper_start_block_erase(bi(lutc()), 2, &e);
  EXPECT_TRUE(hyper_block_erase_done(bi(lutc()), 2, &e));
  EXPECT_EQ(e.status, 0) << e.text;
  EXPECT_TRUE(sectorErased(lutc(), 2));
  EXPECT_EQ(device(lutc()).statusClears(), 1);
  expectNoViolations();
}

// A status read that fails answers done with the failure in the record: the
// status command that timed out is not followed by a read.
TEST_F(HyperDevice, AFailedStatusReadAnswersDoneWithItsError) {
  detected(false);
  session.rpcBank().timedBlock = 1;
  session.board().rpcif()->setTransferHangs(true);
  secondPerReadOf(kRpc + 0x48);
  EXPECT_TRUE(hyper_block_erase_done(kRpcBi, 1, &e));
  EXPECT_EQ(e.status, -1);
  EXPECT_STREQ(e.text, "Command 0x70 tx timeout");
  for (const std::string &access : traffic()) EXPECT_NE(access, W(kRpc + 0x20, 32, 5, true));
  EXPECT_FALSE(session.board().rpcif()->manualMode());
  EXPECT_EQ(session.rpcBank().timedBlock, -1);
}

// ti, arch info, base; RPC-IF: enter (4), the status command (7), the
// status word (four register writes, the dropped status read, one poll, the
// data read: 7), exit (4): 25; look-up-table controller: the status command
// (9), the status word (the run, one ready poll, the data read: 8): 20. Then
// the timer question, and the stop of a timer that ran for the block.
TEST_F(HyperDevice, EraseDoneWhenReadyTakesTheRoundTripsItsStepsNeedAndTheTimersCalls) {
  detected(false);
  EXPECT_TRUE(hyper_block_erase_done(kRpcBi, 1, &e));
  EXPECT_EQ(hostCalls(), 25u + 1);
  clearTraffic();
  session.rpcBank().timedBlock = 1;
  EXPECT_TRUE(hyper_block_erase_done(kRpcBi, 1, &e));
  EXPECT_EQ(hostCalls(), 25u + 2);

  detected(true);
  EXPECT_TRUE(hyper_block_erase_done(kLutcBi, 1, &e));
  EXPECT_EQ(hostCalls(), 3u + 9 + 8 + 1);
}

INSTANTIATE_TEST_SUITE_P(Controllers, HyperDeviceOnBoth, testing::Bool(), controllerName);

}  // namespace

namespace {

// The driver record the flash service finds: the device operations in their
// cells, so block_erase_done makes erases asynchronous.
TEST(HyperDriverRecord, OffersTheDeviceOperations) {
  EXPECT_EQ(flash_driver_hooks.detect, &hyper_detect);
  EXPECT_EQ(flash_driver_hooks.find_chip_in_db, &hyper_find_chip_in_db);
  EXPECT_EQ(flash_driver_hooks.start_block_erase, &hyper_start_block_erase);
  EXPECT_EQ(flash_driver_hooks.block_erase_done, &hyper_block_erase_done);
  EXPECT_STREQ(flash_driver_hooks.driver_name, "hyperFlash_so");
}

}  // namespace
