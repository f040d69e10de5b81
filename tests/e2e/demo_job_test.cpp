// The demo host's job through the built module over the simulated board: an
// unaligned image programmed with every controller and CPU, the sector's
// other bytes kept; a second run that skips every sector; the board's fault
// knobs reported with the bank, sector, address and the module's text; and
// a fault loop that fails each host call of a short job in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "demo_board.h"
#include "e2e/hidden_symbol.h"
#include "platform/clock.h"
#include "services/flash/hyper_driver.h"
#include "demo_image.h"
#include "flash_job.h"
#include "sim/module_loader.h"
#include "sim/service_host.h"

namespace {

using demo::Bank;
using demo::Cpu;

// A board with devices of 1 MiB in the 256 KiB sectors of the shipped
// chip entry (the database names a 64 MiB chip; the job keeps to the
// window).
sim::BoardConfig smallBoard() { return sim::BoardConfig::small(0x100000, 0x40000); }

// The short job: 0x600 bytes at 0x3FD03, across the end of sector 0 and the
// start of sector 1; both sectors hold older data around it.
constexpr uint64_t kOffset = 0x3FD03;
constexpr size_t kImageBytes = 0x600;

class DemoJob : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(module.open()) << module.error();
    // The job needs the driver's detection, chip match, erase, program and
    // block CRC; a module built without one of them cannot run it.
    auto hooks = e2etest::hidden<FlashDriverHooks *>(module, "flash_driver_hooks");
    ASSERT_NE(hooks, nullptr);
    if (!hooks->detect || !hooks->find_chip_in_db || !hooks->start_block_erase || !hooks->block_erase_done ||
        !hooks->copy_to_flash || !hooks->default_block_crc)
      GTEST_SKIP() << "the module's driver lacks a function the job needs";
    image = demo::generateImage(kImageBytes, 5);
    // Make sure no byte of the image is blank by chance where the test
    // looks for the programmed bytes.
    for (uint8_t &b : image)
      if (b == 0xFF) b = 0x5A;
    options.offset = kOffset;
    options.image = &image;
    options.siteDefaultDir = QVR_SOURCE_DIR "/src/configuration/defaults";
  }

  std::unique_ptr<demo::DemoBoard> makeBoard(Bank bank = Bank::RpcIf, Cpu cpu = Cpu::Arm64) {
    auto board = std::make_unique<demo::DemoBoard>(sim::ServiceEntryPoints::fromModule(module), module.path(), bank,
                                                   cpu, smallBoard());
    return withOlderContents(std::move(board));
  }

  // The same board with the module loaded through the system's own loader
  // side (SharedObjectConnection) instead of the hand-written host.
  std::unique_ptr<demo::DemoBoard> makeLoaderBoard(Bank bank = Bank::RpcIf, Cpu cpu = Cpu::Arm64) {
    auto board = std::make_unique<demo::DemoBoard>(sim::BoardSession::ThroughLoader{module.path()}, bank, cpu,
                                                   smallBoard());
    return withOlderContents(std::move(board));
  }

  static std::unique_ptr<demo::DemoBoard> withOlderContents(std::unique_ptr<demo::DemoBoard> board) {
    EXPECT_TRUE(board->ok()) << board->error();
    // Older contents: a few pages of sector 0 before the image, the first
    // bytes of sector 1 after it, and some of sector 2 the image does not
    // touch.
    uint8_t *d = board->device().data();
    for (uint64_t i = 0x3F000; i < 0x40000; ++i) d[i] = static_cast<uint8_t>(i * 7);
    for (uint64_t i = 0x40000; i < 0x40800; ++i) d[i] = static_cast<uint8_t>(i * 13 + 1);
    for (uint64_t i = 0x80000; i < 0x80100; ++i) d[i] = 0x11;
    return board;
  }

  // The device bytes the job should leave: the old ones with the image laid
  // over them.
  static std::vector<uint8_t> expectedBytes(const std::vector<uint8_t> &before, const std::vector<uint8_t> &image) {
    std::vector<uint8_t> out = before;
    std::copy(image.begin(), image.end(), out.begin() + kOffset);
    return out;
  }

  static std::vector<uint8_t> bytesOf(demo::DemoBoard &board) {
    return std::vector<uint8_t>(board.device().data(), board.device().data() + board.device().size());
  }

  sim::ModuleLoader module;
  std::vector<uint8_t> image;
  demo::JobOptions options;
};

TEST_F(DemoJob, ProgramsAnUnalignedImageWithEveryControllerAndCpuAndKeepsTheOtherBytes) {
  const struct {
    Bank bank;
    Cpu cpu;
  } cases[] = {{Bank::RpcIf, Cpu::Arm64}, {Bank::RpcIf, Cpu::Thumb}, {Bank::Lutc, Cpu::Arm64}, {Bank::Lutc, Cpu::Thumb}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(demo::bankName(c.bank)) + ", " + demo::cpuName(c.cpu));
    auto board = makeBoard(c.bank, c.cpu);
    const std::vector<uint8_t> before = bytesOf(*board);
    const demo::JobResult r = demo::runFlashJob(*board, options);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.chip, "Infineon S26KS512S 512 Mbit 1.8 V");
    ASSERT_EQ(r.sectors.size(), 2u);
    EXPECT_EQ(r.sectors[0].address, board->flashBase());
    EXPECT_EQ(r.sectors[1].address, board->flashBase() + 0x40000);
    EXPECT_EQ(r.sectors[0].imageBytes + r.sectors[1].imageBytes, kImageBytes);
    EXPECT_EQ(r.erased, 2);
    EXPECT_EQ(r.programmed, 2);
    EXPECT_EQ(r.skipped, 0);
    EXPECT_TRUE(r.sectors[0].verified && r.sectors[1].verified);
    EXPECT_EQ(r.bytesProgrammed, kImageBytes);
    // Only the pages that hold data are programmed: 4 KiB + the image's
    // pages of sector 0 and the 2 KiB of sector 1.
    EXPECT_EQ(r.pageBytesWritten, 0x1000u + 0x800u);
    EXPECT_TRUE(bytesOf(*board) == expectedBytes(before, image));
    // Exactly the two sectors were erased, in order.
    EXPECT_EQ(board->device().erasedSectors(), (std::vector<uint32_t>{0, 1}));
    EXPECT_TRUE(board->board().violations().empty()) << board->board().violations().describe();
    EXPECT_TRUE(board->host().violations().empty()) << board->host().violations().front();
    const demo::PhaseCost t = r.total();
    EXPECT_GT(t.hostCalls, 0u);
    EXPECT_GT(t.emulatorSeconds, 0.0);
    EXPECT_GT(r.phases[static_cast<int>(demo::Phase::Erase)].requests, 2u);  // start, then polls
  }
}

// The loader side and the hand-written host are two independent hosts of
// the same module: the whole job, with every request answered inside the
// notifications of its calls to the host, comes out the same through both.
TEST_F(DemoJob, TheJobThroughTheLoaderSideMatchesTheHandWrittenHost) {
  for (Bank bank : {Bank::RpcIf, Bank::Lutc}) {
    SCOPED_TRACE(demo::bankName(bank));
    auto byHand = makeBoard(bank);
    auto loaded = makeLoaderBoard(bank);
    ASSERT_FALSE(loaded->session().hasServiceHost());
    const std::vector<uint8_t> before = bytesOf(*loaded);
    const demo::JobResult expected = demo::runFlashJob(*byHand, options);
    const demo::JobResult r = demo::runFlashJob(*loaded, options);
    ASSERT_TRUE(expected.ok) << expected.error;
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.chip, "Infineon S26KS512S 512 Mbit 1.8 V");
    EXPECT_EQ(r.chip, expected.chip);
    EXPECT_EQ(r.erased, 2);
    EXPECT_EQ(r.programmed, 2);
    EXPECT_EQ(r.bytesProgrammed, kImageBytes);
    EXPECT_EQ(r.pageBytesWritten, expected.pageBytesWritten);
    EXPECT_EQ(r.total().requests, expected.total().requests);
    EXPECT_EQ(r.total().hostCalls, expected.total().hostCalls);
    EXPECT_GT(r.total().hostCalls, 0u);
    EXPECT_TRUE(bytesOf(*loaded) == expectedBytes(before, image));
    EXPECT_TRUE(bytesOf(*loaded) == bytesOf(*byHand));
    EXPECT_EQ(loaded->host().messages(), byHand->host().messages());
    EXPECT_TRUE(loaded->board().violations().empty()) << loaded->board().violations().describe();
    EXPECT_TRUE(loaded->host().violations().empty()) << loaded->host().violations().front();
  }
}

TEST_F(DemoJob, ASecondRunSkipsEverySectorAndSaysSo) {
  auto board = makeBoard();
  demo::JobResult first = demo::runFlashJob(*board, options);
  ASSERT_TRUE(first.ok) << first.error;
  const std::vector<uint8_t> after = bytesOf(*board);
  board->session().host().shutdown();

  // A board of its own that meets what the first run left, as a board
  // file gives it.
  auto again = makeBoard();
  std::copy(after.begin(), after.end(), again->device().data());
  const demo::JobResult second = demo::runFlashJob(*again, options);
  ASSERT_TRUE(second.ok) << second.error;
  EXPECT_EQ(second.skipped, 2);
  EXPECT_EQ(second.erased, 0);
  EXPECT_EQ(second.programmed, 0);
  EXPECT_TRUE(again->device().erasedSectors().empty());
  EXPECT_EQ(second.phases[static_cast<int>(demo::Phase::Erase)].requests, 0u);
  EXPECT_EQ(second.phases[static_cast<int>(demo::Phase::Program)].requests, 0u);
  EXPECT_NE(demo::formatSummary(second).find("all 2 sector(s) already held the image"), std::string::npos)
      << demo::formatSummary(second);
  EXPECT_TRUE(bytesOf(*again) == after);
}

TEST_F(DemoJob, AStuckEraseIsReportedWithBankSectorAddressAndTheModulesText) {
  auto board = makeBoard();
  board->setStuckErase();
  const demo::JobResult r = demo::runFlashJob(*board, options);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "erase of sector 0 at 0x08000000 on bank RPC-IF failed: Block 0 erase timed out (error -1)");
  EXPECT_TRUE(r.sectors[0].written);
  EXPECT_FALSE(r.sectors[1].written);
  EXPECT_EQ(r.programmed, 0);
}

TEST_F(DemoJob, AProgramErrorFailsVerifyOfEverySectorAndTheJob) {
  auto board = makeBoard(Bank::Lutc, Cpu::Arm64);
  board->setProgramError();
  const demo::JobResult r = demo::runFlashJob(*board, options);
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.verifyFailures.size(), 2u);
  EXPECT_EQ(r.verifyFailures[0].rfind("sector 0 at 0x20000000 on bank look-up-table controller failed verify: ", 0),
            0u)
      << r.verifyFailures[0];
  EXPECT_EQ(r.verifyFailures[1].rfind("sector 1 at 0x20040000 on bank look-up-table controller failed verify: ", 0),
            0u)
      << r.verifyFailures[1];
  EXPECT_EQ(r.error, r.verifyFailures[0]);
  EXPECT_FALSE(r.sectors[0].verified);
}

TEST_F(DemoJob, ACpuTheControllerTableDoesNotKnowIsNoDetection) {
  auto board = std::make_unique<demo::DemoBoard>(sim::ServiceEntryPoints::fromModule(module), module.path(),
                                                 Bank::RpcIf, Cpu::Arm64, smallBoard(),
                                                 "id3250,maj00000032,min00000050");
  const demo::JobResult r = demo::runFlashJob(*board, options);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "detect: no HyperFlash controller found for bank RPC-IF at 0x08000000 (CPU "
                     "\"id3250,maj00000032,min00000050\")");
  EXPECT_TRUE(r.sectors.empty());
}

// Fails the host's Nth call of a short job, for every N of one phase's
// calls in a clean run, and checks that the job ends with a clear error or
// success, that the sectors it did not report as written are unchanged and
// that what it reported verified holds the image; violations on the board
// may only follow the failed call (a command sequence it cut short).
//
// The module's own waits for the controller (a status read that never
// shows the end of a transfer, because the call that set it up failed) are
// bounded by seconds of its clock; the loop gives the loaded module a clock
// that moves one second at every reading, so those waits end at once.
//
// Each phase's calls are shared out among kShards cases (call i to shard
// i % kShards), so that the cases run side by side and each stays short.
constexpr int kShards = 4;

class DemoJobFaultLoop : public DemoJob, public testing::WithParamInterface<std::tuple<demo::Phase, int>> {
 protected:
  static int64_t fastSeconds() {
    static int64_t now = 1700000000;
    return ++now;
  }
  void SetUp() override {
    DemoJob::SetUp();
    if (IsSkipped()) return;
    auto table = e2etest::hidden<plat_clock_ops *(*)()>(module, "plat_clock_table");
    ASSERT_NE(table, nullptr);
    table()->time_s = &fastSeconds;
  }
  void TearDown() override {
    auto reset = e2etest::hidden<void (*)()>(module, "plat_clock_reset");
    if (reset) reset();
  }
};

TEST_P(DemoJobFaultLoop, EachHostCallOfThePhaseFailedInTurn) {
  // The clean run: the phase of every host call.
  std::vector<demo::Phase> phaseOfCall;
  {
    auto board = makeBoard();
    demo::Phase current = demo::Phase::Detect;
    demo::JobOptions traced = options;
    traced.beforeRequest = [&current](demo::Phase p) { current = p; };
    board->host().setFaultChooser([&](const std::string &, uint64_t) -> const sim::FlashCallFault * {
      phaseOfCall.push_back(current);
      return nullptr;
    });
    const demo::JobResult clean = demo::runFlashJob(*board, traced);
    ASSERT_TRUE(clean.ok) << clean.error;
  }
  const demo::Phase phase = std::get<0>(GetParam());
  const int shard = std::get<1>(GetParam());
  std::vector<uint64_t> numbers;
  for (size_t i = 0; i < phaseOfCall.size(); ++i)
    if (phaseOfCall[i] == phase) numbers.push_back(i + 1);
  ASSERT_GE(numbers.size(), static_cast<size_t>(kShards));
  std::vector<uint64_t> mine;
  for (size_t i = static_cast<size_t>(shard); i < numbers.size(); i += kShards) mine.push_back(numbers[i]);

  // Erases that never end (a status read that did not arrive) time out
  // after few polls.
  options.pollMs = 500;
  int failures = 0;
  for (uint64_t n : mine) {
    SCOPED_TRACE("call " + std::to_string(n));
    auto board = makeBoard();
    const std::vector<uint8_t> before = bytesOf(*board);
    const std::vector<uint8_t> wanted = expectedBytes(before, image);
    size_t violationsBefore = 0;
    std::string failedCall;
    const sim::FlashCallFault fault = sim::FlashCallFault::failed(1, "injected failure");
    board->host().setFaultChooser([&](const std::string &name, uint64_t number) -> const sim::FlashCallFault * {
      if (number != n) return nullptr;
      failedCall = name;
      violationsBefore = board->board().violations().size();
      return &fault;
    });
    const demo::JobResult r = demo::runFlashJob(*board, options);
    ASSERT_FALSE(failedCall.empty());
    SCOPED_TRACE("failed " + failedCall + "; the job: " + (r.ok ? std::string("verified") : r.error));
    if (!r.ok) {
      ++failures;
      EXPECT_FALSE(r.error.empty());
    }
    const std::vector<uint8_t> after = bytesOf(*board);
    for (const demo::SectorResult &s : r.sectors) {
      const uint64_t offset = s.address - board->flashBase();
      const auto begin = static_cast<std::ptrdiff_t>(offset);
      const auto end = static_cast<std::ptrdiff_t>(offset + 0x40000);
      if (!s.written) {
        EXPECT_TRUE(std::equal(after.begin() + begin, after.begin() + end, before.begin() + begin))
            << "sector " << s.block << " changed without being reported as written";
      }
      if (s.verified || s.skipped) {
        EXPECT_TRUE(std::equal(after.begin() + begin, after.begin() + end, wanted.begin() + begin))
            << "sector " << s.block << " reported good does not hold the image";
      }
    }
    // Sectors the image does not touch never change.
    EXPECT_TRUE(std::equal(after.begin() + 0x80000, after.end(), before.begin() + 0x80000));
    if (r.ok) {
      EXPECT_TRUE(after == wanted);
    }
    // No violation before the failed call.
    EXPECT_EQ(violationsBefore, 0u) << board->board().violations().describe();
    // The host complains only after a failed call that should have given
    // the module its handle: the calls that follow name handle 0.
    if (failedCall != "get_ti" && failedCall != "get_bi") {
      EXPECT_TRUE(board->host().violations().empty()) << board->host().violations().front();
    } else if (!board->host().violations().empty()) {
      const std::string &v = board->host().violations().front();
      EXPECT_TRUE(v.find(": unknown ti 0x0") != std::string::npos || v.find(": unknown bi 0x0") != std::string::npos)
          << v;
    }
  }
  // Failing a call is noticed in most cases (a failure the module's own
  // error record drops may be repaired by the calls after it).
  EXPECT_GT(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Phases, DemoJobFaultLoop,
                         testing::Combine(testing::Values(demo::Phase::Detect, demo::Phase::Check,
                                                          demo::Phase::Erase, demo::Phase::Program,
                                                          demo::Phase::Verify),
                                          testing::Range(0, kShards)),
                         [](const testing::TestParamInfo<std::tuple<demo::Phase, int>> &info) {
                           std::string name = demo::phaseName(std::get<0>(info.param));
                           name[0] = static_cast<char>(name[0] - 'a' + 'A');
                           return name + "Part" + std::to_string(std::get<1>(info.param) + 1);
                         });

}  // namespace
