// The built module's HyperFlash device operations, driven as a debugger host
// drives them, against the simulated board on both controllers: detect, the
// chip match in the shipped database, sector erase and the poll for its end
// with the host's erase timer, a failing erase, a bank never detected; the
// host round trips of each request, and no protocol violation anywhere.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/board_session.h"
#include "sim/module_loader.h"
#include "sim/service_host.h"

namespace {

using sim::BoardSession;

// A 64-bit ARM with minor id 0x40: the detection rows of both controllers
// (RPC-IF at 0x08000000, the look-up-table controller at 0x20000000) apply.
constexpr const char *kCpu = "id3240,maj00000032,min00000040";
constexpr uint32_t kSector = 0x40000;  // the small board's sectors
constexpr const char *kDefaults = QVR_SOURCE_DIR "/src/configuration/defaults";

// The trailing space belongs to the reply: the poll's "done:" field follows it directly. A request
// made with error details off answers str:null instead.
const std::string kNoError = "einfo:{ id:0x0 str:\"\"  } ";
std::string failed(const std::string &text) { return "einfo:{ id:0xffffffff str:\"" + text + "\"  } "; }

// Copies the body that follows the header, up to the first NUL or bodySize, whichever comes first.
// A missing reply becomes a visible text, so the comparison fails readably instead of
// dereferencing null.
std::string replyText(const std::unique_ptr<STPReceivedMessage> &reply) {
  if (!reply) return "<no reply>";
  std::string out;
  for (int32_t i = 0; i < reply->bodySize; ++i) {
    const char c = reply->buffer.start[reply->headerSize + i];
    if (c == '\0') break;
    out.push_back(c);
  }
  return out;
}

// The parameter is true for the look-up-table controller and false for the RPC-IF; the helpers
// below turn it into the bank, window and device, so each test body is written once. TearDown adds
// the check for protocol violations to every test.
class ModuleDeviceOps : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(module.open()) << module.error();
    session = std::make_unique<BoardSession>(sim::ServiceEntryPoints::fromModule(module), module.path());
    session->target().cpuString = std::string(kCpu);
    ASSERT_TRUE(session->open());
    session->calls().clearCalls();
  }
  void TearDown() override {
    // TearDown also runs after a fatal failure in SetUp, when the session may not exist yet.
    if (session) {
      EXPECT_TRUE(session->board().violations().empty()) << session->board().violations().describe();
      // The streamed text is evaluated only when the expectation fails, so front() is not called
      // on an empty list.
      EXPECT_TRUE(session->calls().violations().empty()) << session->calls().violations().front();
    }
    session.reset();
  }

  bool lutc() const { return GetParam(); }
  uint64_t bi() const { return lutc() ? BoardSession::kLutcBi : BoardSession::kRpcBi; }
  int32_t bankNumber() const { return lutc() ? 1 : 0; }
  uint64_t flashBase() const { return lutc() ? 0x20000000 : 0x08000000; }
  sim::FlashBank &bank() { return lutc() ? session->lutcBank() : session->rpcBank(); }
  sim::HyperFlashDevice &device() {
    return lutc() ? *session->board().lutcDevice() : *session->board().rpcDevice();
  }

  // One request; its reply's text. calls() then holds the module's calls
  // to the host made for it.
  std::string ask(const sim::FlashRequest &request) {
    session->calls().clearCalls();
    return replyText(session->host().request(request));
  }
  // Counts since the last ask(), which clears the record before it sends its request.
  size_t roundTrips() const { return session->calls().calls().size(); }
  size_t count(const std::string &name) const {
    size_t n = 0;
    for (const sim::FlashHostCall &c : session->calls().calls()) n += c.name == name;
    return n;
  }

  // The order matters: detect records the controller in the bank's arch info, and the database
  // match then supplies the sector geometry. The erase tests need both.
  void detectAndMatch() {
    ASSERT_EQ(ask(sim::flashreq::detect(flashBase(), bi(), nullptr)),
              "detected:0x1 algorithms_selected:0x1 geometry_selected:0x0 ");
    ASSERT_EQ(ask(sim::flashreq::find_chip_in_db(BoardSession::kTi, bankNumber(), 1, 0, nullptr, nullptr, kDefaults)),
              "device_detected:0x0 algorithms_selected:0x1 geometry_selected:0x1 ");
  }
  // Writes straight into the device model's memory, past the controller, so it adds neither host
  // calls nor device writes. Sector 2, for example, starts at byte 0x80000.
  void fillSector(uint32_t sector) { std::memset(device().data() + uint64_t{sector} * kSector, 0x5A, kSector); }
  bool sectorErased(uint32_t sector) {
    const uint8_t *d = device().data() + uint64_t{sector} * kSector;
    for (uint32_t i = 0; i < kSector; ++i)
      if (d[i] != 0xFF) return false;
    return true;
  }
  // The device words the controller has written so far (word address, word).
  std::vector<std::pair<uint64_t, uint16_t>> deviceWrites() {
    std::vector<std::pair<uint64_t, uint16_t>> out;
    if (lutc()) {
      // This model records byte addresses in the flash window, so they are converted to device
      // words: 0x20000AAA becomes 0x555. The RPC-IF model below already records word addresses.
      for (const sim::LutcModel::Run &r : session->board().lutc()->runs())
        if (r.write) out.emplace_back((r.address - flashBase()) / 2, r.word);
    } else {
      for (const sim::RpcIfModel::Transfer &t : session->board().rpcif()->transfers())
        if (t.write) out.emplace_back(t.wordAddress, t.words[0]);
    }
    return out;
  }

  // Declared before session so that it is destroyed after it: the session's entry points come from
  // this module.
  sim::ModuleLoader module;
  std::unique_ptr<BoardSession> session;
};

TEST_P(ModuleDeviceOps, DetectSetsTheArchInfoTheLaterRequestsUse) {
  EXPECT_EQ(ask(sim::flashreq::detect(flashBase(), bi(), nullptr)),
            "detected:0x1 algorithms_selected:0x1 geometry_selected:0x0 ");
  // All 32 words are compared, so the ones not set here must be 0.
  std::vector<uint32_t> want(32, 0);
  want[0] = lutc() ? 0x400A6000 : 0xEE200000;
  want[2] = lutc() ? 1 : 0;
  // The two halves are the ids that the chip match later logs as mid=0x1 and did=0x7e.
  want[3] = 0x007E0001;
  want[4] = 0x00000070;
  EXPECT_EQ(bank().archInfo, want);
  // In seconds; the stuck erase test below depends on this limit.
  EXPECT_EQ(bank().eraseTimeoutS, 5);
  EXPECT_EQ(bank().deviceWidth, 0);
  EXPECT_EQ(bank().chipWidth, 0);
  // The minimum the steps need (see the driver's own tests for the sums).
  EXPECT_EQ(roundTrips(), lutc() ? 74u : 56u);
}

TEST_P(ModuleDeviceOps, FindChipInDbNamesTheShippedPartAndSendsItsGeometry) {
  ASSERT_EQ(ask(sim::flashreq::detect(flashBase(), bi(), nullptr)),
            "detected:0x1 algorithms_selected:0x1 geometry_selected:0x0 ");
  EXPECT_EQ(ask(sim::flashreq::find_chip_in_db(BoardSession::kTi, bankNumber(), 1, 0, nullptr, nullptr, kDefaults)),
            "device_detected:0x0 algorithms_selected:0x1 geometry_selected:0x1 ");
  const std::string printed = "print[" + std::to_string(bankNumber()) + ",0,0]: ";
  EXPECT_EQ(session->calls().messages(),
            (std::vector<std::string>{"log: Matching mid=0x1, did=0x7e",
                                      printed + "Detected Infineon S26KS512S 512 Mbit 1.8 V Flash Module\n"}));
  // A single region describes the whole part: 256 blocks of 256 KiB are 64 MiB, the 512 Mbit of
  // the printed name.
  ASSERT_EQ(bank().ebrs.size(), 1u);
  const sim::FlashEbr &r = bank().ebrs.at(0);
  EXPECT_EQ(r.offset, 0);
  EXPECT_EQ(r.firstBlock, 0);
  EXPECT_EQ(r.blockCount, 256);
  EXPECT_EQ(r.blockSize, 256 * 1024);
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.pageBytes, 0);
  EXPECT_EQ(count("set_ebr"), 1u);
}

TEST_P(ModuleDeviceOps, AnEraseSendsSixCyclesAndIsPolledToItsEndWithTheHostsTimer) {
  detectAndMatch();
  fillSector(1);
  // Sector 1 is filled as well, to show that erasing sector 2 leaves its neighbour alone.
  fillSector(2);
  // The first two polls find the device busy and the third finds it ready.
  device().setBusyReads(2);
  // The models keep their writes across requests, so those made by detect are counted here and cut
  // off below.
  const size_t before = deviceWrites().size();
  EXPECT_EQ(ask(sim::flashreq::start_block_erase(bi(), 2, 1)), kNoError);
  EXPECT_EQ(roundTrips(), lutc() ? 59u : 55u);
  // Exactly the six cycles, the last at the sector's own address.
  const uint16_t both = lutc() ? 0 : 1;  // the RPC-IF sends the byte in both halves
  // For the RPC-IF 0xAA becomes 0xAAAA; for the look-up-table controller it stays 0x00AA.
  auto w = [both](uint16_t v) { return static_cast<uint16_t>(v | (both ? v << 8 : 0)); };
  std::vector<std::pair<uint64_t, uint16_t>> writes = deviceWrites();
  writes.erase(writes.begin(), writes.begin() + static_cast<long>(before));
  // The last address is in words: sector 2 starts at byte 0x80000, which is word 0x40000.
  EXPECT_EQ(writes, (std::vector<std::pair<uint64_t, uint16_t>>{{0x555, w(0xAA)},
                                                                 {0x2AA, w(0x55)},
                                                                 {0x555, w(0x80)},
                                                                 {0x555, w(0xAA)},
                                                                 {0x2AA, w(0x55)},
                                                                 {2 * kSector / 2, w(0x30)}}));
  // The model clears the sector as soon as the command arrives; the busy reads only delay the
  // ready status.
  EXPECT_TRUE(sectorErased(2));
  EXPECT_FALSE(sectorErased(1));
  EXPECT_EQ(device().erasedSectors(), std::vector<uint32_t>{2});

  // Busy: the timer starts for the block, then runs.
  EXPECT_EQ(ask(sim::flashreq::block_erase_done(bi(), 2, 1)), kNoError + "done:0x0 ");
  EXPECT_EQ(bank().timedBlock, 2);
  EXPECT_EQ(count("start_block_timer"), 1u);
  session->calls().advanceMs(2000);
  EXPECT_EQ(ask(sim::flashreq::block_erase_done(bi(), 2, 1)), kNoError + "done:0x0 ");
  // A later poll must not start the timer again, or a stuck erase would never reach its limit.
  EXPECT_EQ(count("start_block_timer"), 0u);
  // Ready: done, and the timer stops.
  EXPECT_EQ(ask(sim::flashreq::block_erase_done(bi(), 2, 1)), kNoError + "done:0x1 ");
  EXPECT_EQ(bank().timedBlock, -1);
  EXPECT_EQ(roundTrips(), (lutc() ? 20u : 25u) + 2);  // + the timer's question and its stop

  // The next erase gets a timer of its own; ready at once costs the timer's
  // question only.
  device().setBusyReads(0);
  EXPECT_EQ(ask(sim::flashreq::start_block_erase(bi(), 1, 0)), "einfo:{ id:0x0 str:null  } ");
  EXPECT_EQ(ask(sim::flashreq::block_erase_done(bi(), 1, 1)), kNoError + "done:0x1 ");
  // The timer was never started for this block, so there is no stop to pay for: 21 calls or 26.
  EXPECT_EQ(roundTrips(), (lutc() ? 20u : 25u) + 1);
  EXPECT_TRUE(sectorErased(1));
}

TEST_P(ModuleDeviceOps, AStuckEraseTimesOutOnTheHostsClock) {
  detectAndMatch();
  // With -1 the device stays busy for good, so only the timeout can end the erase.
  device().setBusyReads(-1);
  EXPECT_EQ(ask(sim::flashreq::start_block_erase(bi(), 3, 1)), kNoError);
  EXPECT_EQ(ask(sim::flashreq::block_erase_done(bi(), 3, 1)), kNoError + "done:0x0 ");
  // Moves the simulated clock, without waiting. Exactly 5 seconds after the first poll is still
  // within the limit; the further second below goes past it.
  session->calls().advanceMs(5000);
  EXPECT_EQ(ask(sim::flashreq::block_erase_done(bi(), 3, 1)), kNoError + "done:0x0 ");
  session->calls().advanceMs(1000);
  // A timeout is reported as done together with an error, which ends the host's polling.
  EXPECT_EQ(ask(sim::flashreq::block_erase_done(bi(), 3, 1)), failed("Block 3 erase timed out") + "done:0x1 ");
  EXPECT_EQ(bank().timedBlock, -1);
}

TEST_P(ModuleDeviceOps, AFailedEraseEndsWithItsErrorAndTheNextEraseSucceeds) {
  detectAndMatch();
  fillSector(1);
  fillSector(3);
  device().setEraseError(true);
  EXPECT_EQ(ask(sim::flashreq::start_block_erase(bi(), 1, 1)), kNoError);
  EXPECT_EQ(ask(sim::flashreq::block_erase_done(bi(), 1, 1)), failed("Block 1 erase failed") + "done:0x1 ");
  // The failed status is cleared exactly once, and the next erase, on sector 3, then succeeds.
  EXPECT_EQ(device().statusClears(), 1);
  EXPECT_FALSE(sectorErased(1));

  device().setEraseError(false);
  EXPECT_EQ(ask(sim::flashreq::start_block_erase(bi(), 3, 1)), kNoError);
  EXPECT_EQ(ask(sim::flashreq::block_erase_done(bi(), 3, 1)), kNoError + "done:0x1 ");
  EXPECT_TRUE(sectorErased(3));
  // The failed erase of sector 1 is not listed.
  EXPECT_EQ(device().erasedSectors(), std::vector<uint32_t>{3});
}

TEST_P(ModuleDeviceOps, AnEraseOnANeverDetectedBankTouchesNoTargetMemory) {
  // The geometry is put in by hand because neither detect nor the chip match has run. Block 1
  // therefore exists, and the missing controller is what stops the erase.
  sim::FlashEbr ebr;
  ebr.blockCount = 4;
  ebr.blockSize = static_cast<int32_t>(kSector);
  bank().ebrs[0] = ebr;
  fillSector(1);
  const std::string noController = failed("No flash controller detected for this bank: the controller base is 0");
  EXPECT_EQ(ask(sim::flashreq::start_block_erase(bi(), 1, 1)), noController);
  EXPECT_EQ(count("target_read") + count("target_write"), 0u);
  // With error details off the reply shows no failure, so the unchanged access count is what
  // proves that nothing was sent.
  EXPECT_EQ(ask(sim::flashreq::start_block_erase(bi(), 1, 0)), "einfo:{ id:0x0 str:null  } ");
  EXPECT_EQ(count("target_read") + count("target_write"), 0u);
  // The poll answers done along with the error, so a host waiting for the end does not wait
  // forever.
  EXPECT_EQ(ask(sim::flashreq::block_erase_done(bi(), 1, 1)), noController + "done:0x1 ");
  EXPECT_EQ(count("target_read") + count("target_write"), 0u);
  EXPECT_FALSE(sectorErased(1));
  EXPECT_TRUE(deviceWrites().empty());
}

INSTANTIATE_TEST_SUITE_P(Controllers, ModuleDeviceOps, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                           // These become the endings of the test names, in place of the plain
                           // parameter index.
                           return std::string(info.param ? "LookUpTable" : "RpcIf");
                         });

}  // namespace
