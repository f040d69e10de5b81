// The demo host: a flashing program that drives the built module exactly as
// a debugger host does. It loads hyperflash.so through the system's own
// loader side (SharedObjectConnection), opens the service
// "hyperFlash_so" over the in-process link and programs an image into a
// bank of the simulated board (an R-Car Gen3 with an RPC-IF and a board
// with a look-up-table controller, each with a 512-Mbit HyperFlash device),
// whose CPU runs the module's agents in an emulator. The board's flash
// contents live in files, so a second run meets what the first programmed.
//
// Command-line parsing is CLI11's, which reports errors as exceptions; this
// one file is built with them.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "board_store.h"
#include "demo_board.h"
#include "demo_image.h"
#include "flash_job.h"
#include "progress.h"
#include "sim/board_session.h"
#include "sim/module_loader.h"

namespace {

// A size or address: decimal, 0x hexadecimal, with an optional K or M
// (1024, 1048576) suffix.
bool parseNumber(const std::string &text, uint64_t &out) {
  // Text that yields no number makes this false and leaves out as it was, so a caller's preset
  // value survives a failed parse. For example "3M" gives 3 * 1048576 = 3145728, while "3MB" fails
  // because its suffix matches none of those accepted.
  if (text.empty()) return false;
  char *end = nullptr;
  // strtoull reports overflow only through errno and never clears it, so a value left by an
  // earlier call would otherwise be taken for a failure here.
  errno = 0;
  // Base 0 lets the prefix choose the radix: 0x means hexadecimal and a bare leading 0 means
  // octal, so 010 reads as 8.
  unsigned long long v = strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str()) return false;
  std::string rest(end);
  uint64_t scale = 1;
  if (rest == "K" || rest == "k" || rest == "KiB") scale = 1024;
  else if (rest == "M" || rest == "m" || rest == "MiB") scale = 1048576;
  else if (!rest.empty()) return false;
  // Dividing the limit tests for overflow before the multiplication can wrap. With the M suffix
  // the largest number let through is 17592186044415.
  if (v > UINT64_MAX / scale) return false;
  out = v * scale;
  return true;
}

std::string hex(uint64_t v) {
  char b[32];
  snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

// Pads to at least eight digits, so that a 32-bit flash base keeps its leading zero, as in
// 0x08000000; a wider value simply gets longer.
std::string hex8(uint64_t v) {
  char b[32];
  snprintf(b, sizeof b, "0x%08llx", static_cast<unsigned long long>(v));
  return b;
}

// The site-default configuration directory of the module: defaults/ beside
// an installed module, else src/configuration/defaults of the checkout whose
// build tree holds it.
std::string siteDefaultDirFor(const std::string &modulePath) {
  // The error_code overloads keep a path that cannot be resolved from throwing; is_directory then
  // answers false and the fallback below is used.
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::absolute(modulePath, ec).parent_path();
  const std::filesystem::path installed = dir / "defaults";
  if (std::filesystem::is_directory(installed, ec)) return installed.string();
  // For a module in /x/build this gives /x/src/configuration/defaults. The path is returned
  // without a test that it exists.
  return (dir.parent_path() / "src" / "configuration" / "defaults").string();
}

}  // namespace

// Settles all arguments and the image first, so that a bad one ends the program before a board
// exists. Then it builds the board, restores its flash, runs the job, prints the outcome and saves
// the flash. Status 2 means a value that main itself rejected, and 1 a file that could not be used
// or a job that did not succeed.
int main(int argc, char **argv) {
  CLI::App app{
      "Programs an image into the simulated board through the built hyperflash.so, as a debugger host does:\n"
      "detect the controller and the HyperFlash device, match the chip in the shipped database, then per\n"
      "sector the image touches compare the block CRC (and skip the sector when it already holds the image),\n"
      "erase, program from target RAM and verify. Exit status 0 only when every sector verified.",
      "demo_host"};
  std::string imageFile;
  // Sizes and offsets are taken as text because CLI11 would not apply parseNumber's suffixes; they
  // are converted after the parse.
  std::string sizeText = "3M";
  uint32_t seed = 1;
  std::string offsetText = "0";
  std::string bankText = "rpcif";
  std::string cpuText = "arm64";
  std::string cpuString;
  std::string boardDir = QVR_DEMO_BOARD_DIR;
  bool fresh = false;
  bool stuckErase = false;
  bool programError = false;
  std::string failCall;
  // Must be set before the options are declared, since the help text of --module quotes it as the
  // default.
  std::string modulePath = sim::ModuleLoader::builtModulePath();

  app.add_option("image", imageFile,
                 "Image file to program. Without one a generated image is programmed: a few MiB of varied data "
                 "(code-like random words, text, zero tables, 0xFF gaps, counters), the same for the same --seed.");
  app.add_option("--size", sizeText,
                 "Size of the generated image: decimal or 0x hexadecimal bytes, K or M suffix (default 3M).");
  app.add_option("--seed", seed, "Seed of the generated image (default 1).");
  app.add_option("--offset", offsetText,
                 "Where the image goes, as a byte offset from the bank's base (default 0). Need not be aligned: "
                 "the other bytes of a sector the image covers in part are read first and programmed back.");
  app.add_option("--bank", bankText,
                 "The bank to program: rpcif (R-Car Gen3 RPC-IF, flash at 0x08000000) or lutc (look-up-table "
                 "controller, flash at 0x20000000). Default rpcif.")
      ->check(CLI::IsMember({"rpcif", "lutc"}));
  app.add_option("--cpu", cpuText,
                 "The target CPU that runs the module's agents: arm64 (64-bit ARM, A64 agents) or thumb (32-bit "
                 "ARM running the Thumb agents). Default arm64.")
      ->check(CLI::IsMember({"arm64", "thumb"}));
  app.add_option("--cpu-string", cpuString,
                 "The CPU string the host reports, in place of the one chosen from --bank and --cpu (for example "
                 "\"id3241,maj00000032,min00000041\").");
  app.add_option("--board-dir", boardDir,
                 "Directory of the files that keep the board's flash contents between runs, one per device "
                 "(default " QVR_DEMO_BOARD_DIR ").");
  app.add_flag("--fresh", fresh, "Start from erased devices instead of the contents kept from the last run.");
  app.add_flag("--stuck-erase", stuckErase,
               "Fault: the device's erases never finish (its status stays busy); the module's erase time-out "
               "reports it.");
  app.add_flag("--program-error", programError,
               "Fault: the device refuses to program (its array keeps its bytes); verify reports the sectors.");
  app.add_option("--fail-call", failCall,
                 "Fault: the host fails one of the module's calls, answering it with an error: NAME:N fails the "
                 "Nth call named NAME (for example target_write:40), N alone the Nth call of any name.");
  app.add_option("--module", modulePath, "The module to load (default the built " + modulePath + ").");
  // The macro returns from main itself, both after an argument error and after --help, with the
  // status CLI11 gives for each.
  CLI11_PARSE(app, argc, argv);

  uint64_t offset = 0, size = 0;
  if (!parseNumber(offsetText, offset)) {
    fprintf(stderr, "demo_host: --offset %s is not a number\n", offsetText.c_str());
    return 2;
  }
  // The size matters only for a generated image; with an image file --size is not even parsed. The
  // 1 GiB limit bounds the memory that generateImage is asked for.
  if (imageFile.empty() && (!parseNumber(sizeText, size) || size == 0 || size > (1ull << 30))) {
    fprintf(stderr, "demo_host: --size %s is not a size from 1 byte to 1 GiB\n", sizeText.c_str());
    return 2;
  }
  std::string failName;
  uint64_t failAt = 0;
  if (!failCall.empty()) {
    // Splits at the last colon: target_write:40 gives the name target_write and the count 40,
    // while a plain 40 leaves the name empty, which stands for a call of any name. Counts start at
    // 1, so 0 is refused.
    const size_t colon = failCall.rfind(':');
    failName = colon == std::string::npos ? std::string() : failCall.substr(0, colon);
    const std::string n = colon == std::string::npos ? failCall : failCall.substr(colon + 1);
    if (!parseNumber(n, failAt) || failAt == 0) {
      fprintf(stderr, "demo_host: --fail-call %s is neither NAME:N nor N with N from 1\n", failCall.c_str());
      return 2;
    }
  }
  // The IsMember checks have already refused other words, so the else branches can only mean rpcif
  // and arm64.
  const demo::Bank bank = bankText == "lutc" ? demo::Bank::Lutc : demo::Bank::RpcIf;
  const demo::Cpu cpu = cpuText == "thumb" ? demo::Cpu::Thumb : demo::Cpu::Arm64;

  std::vector<uint8_t> image;
  std::string error;
  if (!imageFile.empty()) {
    if (!demo::readImageFile(imageFile, image, error)) {
      fprintf(stderr, "demo_host: %s\n", error.c_str());
      return 1;
    }
  } else {
    image = demo::generateImage(static_cast<size_t>(size), seed);
  }

  // The module is loaded by the system's own loader side, as the
  // framework's loader loads a service module.
  std::error_code exists;
  // Checked ahead of the board, which is handed this path to load, so that a mistyped --module
  // gets a plain message.
  if (!std::filesystem::is_regular_file(modulePath, exists)) {
    fprintf(stderr, "demo_host: cannot load %s: no such file\n", modulePath.c_str());
    return 1;
  }

  // Failures from here on are gathered in status instead of returning at once, so that a failed
  // job still has its flash saved and its port shut down. The inner block destroys the board
  // before main returns.
  int status = 0;
  {
    demo::DemoBoard board(sim::BoardSession::ThroughLoader{modulePath}, bank, cpu, sim::BoardConfig(), cpuString);
    // Each bank has its own file, so switching --bank between runs does not mix the contents of
    // the two devices.
    const std::string boardFile = (std::filesystem::path(boardDir) / (bank == demo::Bank::RpcIf ? "rpcif.flash"
                                                                                                 : "lutc.flash"))
                                      .string();
    // With --fresh the old file is not read, yet the save at the end still writes to the same
    // path. A load error returns here, before that save could replace the file.
    if (!fresh && !demo::loadDeviceFile(boardFile, board.device(), error)) {
      fprintf(stderr, "demo_host: %s\n", error.c_str());
      return 1;
    }
    // The faults have to be in place before runFlashJob, which returns only once the whole job is
    // over.
    if (stuckErase) board.setStuckErase();
    if (programError) board.setProgramError();
    if (!failCall.empty()) board.failHostCall(failName, failAt);

    printf("module   %s\n", modulePath.c_str());
    // The shift turns bytes into MiB: 67108864 >> 20 is 64, the size of a 512-Mbit device.
    printf("bank     %s, flash at %s, device of %llu MiB; board file %s%s\n", demo::bankName(bank),
           hex8(board.flashBase()).c_str(), static_cast<unsigned long long>(board.device().size() >> 20),
           boardFile.c_str(), fresh ? " (starting erased)" : "");
    printf("cpu      %s, CPU string \"%s\"\n", demo::cpuName(cpu), board.cpuString().c_str());
    if (imageFile.empty())
      printf("image    generated, %zu bytes (seed %u), at offset %s\n", image.size(), seed, hex(offset).c_str());
    else
      printf("image    %s, %zu bytes, at offset %s\n", imageFile.c_str(), image.size(), hex(offset).c_str());
    // Output sent to a pipe or file is buffered in full, so without the flush this header would
    // appear late against what goes to stderr.
    fflush(stdout);

    demo::JobOptions options;
    options.offset = offset;
    // Only a pointer is passed, so image has to stay alive and unchanged until runFlashJob
    // returns. The user and site directories stay empty, which means none.
    options.image = &image;
    options.siteDefaultDir = siteDefaultDirFor(modulePath);
    // A terminal gets lines redrawn in place with escape sequences; a pipe or file gets plain
    // lines, each printed once.
    demo::ConsoleProgress progress(stdout, isatty(fileno(stdout)) != 0);
    const demo::JobResult result = demo::runFlashJob(board, options, &progress);
    if (!result.chip.empty()) printf("chip     %s\n", result.chip.c_str());
    printf("%s", demo::formatSummary(result).c_str());
    // Every verify failure is listed. result.error may be just the first of them, so it is printed
    // only when this list is empty, to avoid saying it twice.
    for (const std::string &f : result.verifyFailures) fprintf(stderr, "demo_host: %s\n", f.c_str());
    if (!result.ok && result.verifyFailures.empty()) fprintf(stderr, "demo_host: %s\n", result.error.c_str());
    // A count beyond the calls the job made leaves the fault unused; the note keeps such a run
    // from passing for one that survived the fault.
    if (!failCall.empty() && !board.hostCallFailed())
      printf("note: the job made no call %s, so none failed\n",
             failName.empty() ? std::to_string(failAt).c_str() : (failName + ":" + std::to_string(failAt)).c_str());
    // Violations are reported on stderr but leave the exit status as it is.
    const sim::ViolationLog &violations = board.board().violations();
    if (!violations.empty())
      fprintf(stderr, "demo_host: the board recorded %zu protocol violation(s):\n%s", violations.size(),
              violations.describe().c_str());
    // Saved whether or not the job succeeded, so the next run meets a half-finished flash just as
    // it was left. A failed save sets the status but still lets the port shut down.
    if (!demo::saveDeviceFile(boardFile, board.device(), error)) {
      fprintf(stderr, "demo_host: %s\n", error.c_str());
      status = 1;
    }
    if (!result.ok) status = 1;
    else printf("every sector verified\n");
    board.port().shutdown();
  }
  return status;
}
