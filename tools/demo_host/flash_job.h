// The flashing job of the demo host: what a debugger host does to program an
// image into a bank through the loaded module, over the simulated board.
//
// Open "hyperFlash_so" and negotiate; detect the controller and the device;
// match the chip in the shipped database (its geometry arrives at the host
// as erase-block regions); then for every sector the image touches: read
// the sector from the flash window and lay the image over it, compare the
// board's block CRC with the one of what the sector must hold and skip the
// sector when they are equal, else erase it (polling block_erase_done on
// the board's virtual clock), write the pages that are not blank into
// target RAM and program them with copy_to_flash, and verify with
// block_crc. Sectors go one at a time, so that a failure leaves at most one
// sector between its erase and its program. When sectors were erased, the
// ones found good before the last erase are checked once more at the end.
//
// An error of the module or the host stops the job with a text naming the
// bank, the sector, its address and the module's error; a sector that fails
// verify is reported and the job goes on with the next one. Every request
// is measured: the requests and host round trips of each phase, and its
// time split into the module's, the host's and the emulator's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "demo_board.h"

namespace demo {

enum class Phase { Detect, Check, Erase, Program, Verify };
constexpr int kPhaseCount = 5;
const char *phaseName(Phase phase);

struct JobOptions {
  // Where the image goes, as an offset from the bank's base; its bytes.
  uint64_t offset = 0;
  const std::vector<uint8_t> *image = nullptr;
  // The configuration directories find_chip_in_db names (empty: none).
  std::string userDir;
  std::string siteDir;
  std::string siteDefaultDir;
  // Virtual milliseconds between two polls of block_erase_done, and the
  // board time after which the host gives up on an erase itself.
  uint32_t pollMs = 10;
  uint32_t eraseLimitMs = 120000;
  // Called before each request with the phase it belongs to (tracing, and
  // tests that tell the phases' host calls apart).
  std::function<void(Phase)> beforeRequest;
};

// What one phase cost.
struct PhaseCost {
  uint64_t requests = 0;
  uint64_t hostCalls = 0;  // the module's calls to the host: round trips
  double moduleSeconds = 0;
  double hostSeconds = 0;
  double emulatorSeconds = 0;
};

struct SectorResult {
  int32_t block = 0;
  uint64_t address = 0;    // target address of the sector
  uint32_t imageBytes = 0; // image bytes that fall into it
  bool skipped = false;    // it held what it should already
  // Its erase was started, or it changed after it was found good: the
  // board's bytes may differ from before.
  bool written = false;
  bool programmed = false;
  bool verified = false;
  std::string error;
};

struct JobResult {
  bool ok = false;
  // The error that stopped the job, or the first verify failure.
  std::string error;
  // Every verify failure, one text each.
  std::vector<std::string> verifyFailures;
  std::string chip;  // the chip's name as the module printed it
  std::vector<SectorResult> sectors;
  uint64_t imageBytes = 0;
  uint64_t bytesProgrammed = 0;  // image bytes in the sectors programmed
  uint64_t pageBytesWritten = 0; // bytes handed to copy_to_flash, whole pages
  int skipped = 0;
  int erased = 0;
  int programmed = 0;
  PhaseCost phases[kPhaseCount];
  double seconds = 0;  // the whole job, wall clock

  PhaseCost total() const;
};

// Told how the phases advance.
class JobProgress {
 public:
  virtual ~JobProgress() = default;
  // done of total units (sectors, or bytes for Program), with a note.
  virtual void update(Phase phase, uint64_t done, uint64_t total, const std::string &note) = 0;
  // The job has ended (before the summary is printed).
  virtual void finish() = 0;
};

// Runs the job on a board whose session is not open yet.
JobResult runFlashJob(DemoBoard &board, const JobOptions &options, JobProgress *progress = nullptr);

// The summary a person reads after the job.
std::string formatSummary(const JobResult &result);

}  // namespace demo
