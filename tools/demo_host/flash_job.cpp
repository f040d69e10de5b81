/*
 * Programs an image into the simulated board's flash through requests to the module, and accounts
 * for the cost of each phase. Job::steps() finds the controller and chip, plans the sectors and
 * the RAM buffer and compares CRCs, then erases, programs and verifies the sectors that differ,
 * one after another. Work, wanted bytes, CRCs and sector results share one index, so their order
 * must stay the same. A failed step ends the job, while a CRC mismatch is recorded and the
 * remaining sectors still run. formatSummary() turns the finished result into text.
 */
#include "flash_job.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "sector_plan.h"
#include "shared/indgen.h"
#include "sim/service_host.h"

namespace demo {

const char *phaseName(Phase phase) {
  switch (phase) {
    case Phase::Detect: return "detect";
    case Phase::Check: return "check";
    case Phase::Erase: return "erase";
    case Phase::Program: return "program";
    case Phase::Verify: return "verify";
  }
  return "?";
}

PhaseCost JobResult::total() const {
  PhaseCost t;
  for (const PhaseCost &p : phases) {
    t.requests += p.requests;
    t.hostCalls += p.hostCalls;
    t.moduleSeconds += p.moduleSeconds;
    t.hostSeconds += p.hostSeconds;
    t.emulatorSeconds += p.emulatorSeconds;
  }
  return t;
}

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Pads to at least eight digits, so 0x80c0000 prints as 0x080c0000; larger values keep all their
// digits.
std::string hex8(uint64_t v) {
  char b[32];
  snprintf(b, sizeof b, "0x%08llx", static_cast<unsigned long long>(v));
  return b;
}

// The einfo record of a reply.
struct Einfo {
  int32_t id = 0;
  std::string text;
};

// Reads the nested record between a begin and an end call that share the saved pointer. Both must
// run before the caller reads further fields of the same reply, as blockCrc() does with "crc". The
// string is copied into the Einfo before gen_free releases it.
Einfo readEinfo(STPReceivedMessage &m) {
  Einfo e;
  char *saved = nullptr;
  m.readAsciiStructBegin(&saved, "einfo");
  e.id = m.readAsciiInt("id");
  char *text = m.readAsciiString("str");
  if (text) e.text = text;
  gen_free(text);
  m.readAsciiStructEnd(saved);
  return e;
}

// Trailing newlines are dropped so that the error number stays on the same line as the text.
std::string describe(const Einfo &e) {
  std::string text = e.text.empty() ? std::string("no error text") : e.text;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text + " (error " + std::to_string(e.id) + ")";
}

class Job {
 public:
  Job(DemoBoard &board, const JobOptions &options, JobProgress *progress)
      : board_(board), options_(options), progress_(progress) {}

  // The steps report through result_ rather than a return value. A verify failure becomes the
  // job's error only when nothing else stopped it, and ok follows from the error being empty. The
  // result is moved out at the end, so a Job can run only once.
  JobResult run() {
    const Clock::time_point start = Clock::now();
    result_.imageBytes = options_.image ? options_.image->size() : 0;
    steps();
    result_.seconds = since(start);
    if (result_.error.empty() && !result_.verifyFailures.empty()) result_.error = result_.verifyFailures.front();
    result_.ok = result_.error.empty();
    if (progress_) progress_->finish();
    return std::move(result_);
  }

 private:
  // A request, measured into its phase; null when the module gave no reply.
  std::unique_ptr<STPReceivedMessage> request(Phase phase, const sim::FlashRequest &r) {
    PhaseCost &cost = result_.phases[static_cast<int>(phase)];
    // Called before the counters and the clock are read, so what the hook does is not charged to
    // the request.
    if (options_.beforeRequest) options_.beforeRequest(phase);
    sim::FlashTargetHost &host = board_.host();
    const uint64_t calls = host.callCount();
    const double answers = host.answerSeconds();
    const double emulator = board_.timedCpu().seconds();
    const Clock::time_point start = Clock::now();
    std::unique_ptr<STPReceivedMessage> reply = board_.port().requestReply(r);
    const double wall = since(start);
    const double answered = host.answerSeconds() - answers;
    const double emulated = board_.timedCpu().seconds() - emulator;
    ++cost.requests;
    cost.hostCalls += host.callCount() - calls;
    // The three times are nested: the wall time contains the host's answers, and the answers
    // contain the emulation. With 10 s of wall time, 7 s of answers and 5 s of emulation, the
    // module gets 3 s, the host 2 s and the emulator 5 s. Small clock differences could make a
    // remainder negative, hence the floor at 0.
    cost.moduleSeconds += wall > answered ? wall - answered : 0;
    cost.hostSeconds += answered > emulated ? answered - emulated : 0;
    cost.emulatorSeconds += emulated;
    return reply;
  }

  // The host's own work outside requests, measured into its phase.
  void hostWork(Phase phase, Clock::time_point start) {
    result_.phases[static_cast<int>(phase)].hostSeconds += since(start);
  }

  // Keeps the first error, which is the cause; later ones do not replace it. It returns nothing,
  // so functions that return bool write "return fail(...), false".
  void fail(std::string text) {
    if (result_.error.empty()) result_.error = std::move(text);
  }

  // "sector 3 at 0x080c0000 on bank RPC-IF"
  std::string where(const SectorWork &w) const {
    return "sector " + std::to_string(w.sector.block) + " at " + hex8(base_ + w.sector.offset) + " on bank " +
           bankName(board_.bank());
  }

  void update(Phase phase, uint64_t done, uint64_t total, const std::string &note = std::string()) {
    if (progress_) progress_->update(phase, done, total, note);
  }

  void steps() {
    if (!options_.image || options_.image->empty()) return fail("the image is empty");
    base_ = board_.flashBase();
    const std::string bank = std::string("bank ") + bankName(board_.bank());
    if (!board_.ok()) return fail("the target CPU \"" + board_.cpuString() + "\" cannot be emulated: " + board_.error());
    sim::FlashPort &host = board_.port();
    if (host.openService("hyperFlash_so") < 0)
      return fail("the module refused to open the service \"hyperFlash_so\"");
    if (!host.negotiateService()) return fail("negotiation with the module's FlashDriver failed");

    if (!detect(bank)) return;
    std::vector<SectorWork> work;
    if (!plan(bank, work)) return;
    // Holds indices into work, not block numbers. The same index selects the entry in wanted, crcs
    // and result_.sectors.
    std::vector<size_t> pending;
    std::vector<std::vector<uint8_t>> wanted(work.size());
    std::vector<uint32_t> crcs(work.size(), 0);
    if (!check(work, wanted, crcs, pending)) return;

    uint64_t pendingBytes = 0;
    // Uses the same page size, buffer size and erased value as program(), so the progress count
    // ends exactly at this total. Blank pages are not part of it.
    for (size_t i : pending)
      for (const ProgramRun &run : programRuns(wanted[i], kPageBytes, bufferBytes_, kErased)) pendingBytes += run.length;
    uint64_t doneSectors = 0, doneBytes = 0;
    // Also guards pending.back() below, which needs at least one element.
    if (pending.empty()) return;
    update(Phase::Erase, 0, pending.size());
    update(Phase::Program, 0, pendingBytes);
    update(Phase::Verify, 0, pending.size());
    for (size_t i : pending) {
      SectorResult &s = result_.sectors[i];
      if (!erase(work[i], s)) return;
      update(Phase::Erase, doneSectors + 1, pending.size());
      if (!program(work[i], wanted[i], s, doneBytes, pendingBytes)) return;
      // False means that the CRC could not be obtained. A wrong CRC gives true, so the loop goes
      // on to the next sector.
      if (!verify(work[i], crcs[i], s)) return;
      ++doneSectors;
      update(Phase::Verify, doneSectors, pending.size(),
             result_.verifyFailures.empty() ? std::string()
                                            : std::to_string(result_.verifyFailures.size()) + " failed");
    }
    // The last pending sector was verified after the final erase and program, so it needs no
    // second check.
    recheck(work, crcs, pending.back());
  }

  // The sectors reported good before the last erase are checked once more:
  // a host call that failed inside a later erase or program can make the
  // module reach another sector than the one it was asked for (a block
  // offset or an address register that did not arrive reads as 0), and such
  // a sector must not stay reported good.
  void recheck(const std::vector<SectorWork> &work, const std::vector<uint32_t> &crcs, size_t last) {
    for (size_t i = 0; i < work.size(); ++i) {
      SectorResult &s = result_.sectors[i];
      // Sectors that already failed verify are passed over too, or they would be listed twice
      // among the failures.
      if (i == last || !(s.verified || s.skipped)) continue;
      uint32_t crc = 0;
      if (!blockCrc(Phase::Verify, work[i], crc)) return;
      if (crc == crcs[i]) continue;
      // The earlier verdict is withdrawn. A skipped sector now counts as written, because its
      // contents changed during the job although it was never asked for.
      s.verified = false;
      s.skipped = false;
      s.written = true;
      s.error = where(work[i]) + " changed after it was found good: its block CRC is now " + hex8(crc) +
                ", the image's " + hex8(crcs[i]);
      result_.verifyFailures.push_back(s.error);
    }
  }

  bool detect(const std::string &bank) {
    auto reply = request(Phase::Detect, sim::flashreq::detect(base_, board_.bi(), nullptr));
    if (!reply) return fail("detect: the module gave no reply"), false;
    if (reply->readAsciiInt("detected") == 0) {
      fail("detect: no HyperFlash controller found for " + bank + " at " + hex8(base_) + " (CPU \"" +
           board_.cpuString() + "\")");
      return false;
    }
    update(Phase::Detect, 1, 2, "controller found");
    // The host's message list keeps growing, so the search below starts at the messages that this
    // request adds.
    const size_t messages = board_.host().messages().size();
    reply = request(Phase::Detect,
                    sim::flashreq::find_chip_in_db(sim::BoardSession::kTi, board_.bankNumber(), 1, 0,
                                                   options_.userDir.empty() ? nullptr : options_.userDir.c_str(),
                                                   options_.siteDir.empty() ? nullptr : options_.siteDir.c_str(),
                                                   options_.siteDefaultDir.empty() ? nullptr
                                                                                   : options_.siteDefaultDir.c_str()));
    if (!reply) return fail("find_chip_in_db: the module gave no reply"), false;
    std::string matching;
    const std::vector<std::string> &texts = board_.host().messages();
    for (size_t i = messages; i < texts.size(); ++i) {
      const std::string &t = texts[i];
      static const std::string kDetected = "Detected ";
      const size_t at = t.find(kDetected);
      // The chip name is the text between "Detected " and " Flash Module". Without the second
      // marker, find gives npos and substr keeps the rest of the line.
      if (t.rfind("print[", 0) == 0 && at != std::string::npos) {
        std::string name = t.substr(at + kDetected.size());
        const size_t end = name.find(" Flash Module");
        result_.chip = name.substr(0, end);
      }
      // Drops the five characters of "log: ". If several lines match, the last one is used in the
      // error below.
      if (t.rfind("log: Matching", 0) == 0) matching = t.substr(5);
    }
    if (reply->readAsciiInt("geometry_selected") == 0) {
      fail("find_chip_in_db: the device of " + bank + " is not in the chip database" +
           (matching.empty() ? std::string() : " (" + matching + ")") +
           (options_.siteDefaultDir.empty() ? std::string() : ", read from " + options_.siteDefaultDir));
      return false;
    }
    update(Phase::Detect, 2, 2, result_.chip.empty() ? std::string("chip matched") : result_.chip);
    return true;
  }

  bool plan(const std::string &bank, std::vector<SectorWork> &work) {
    const Clock::time_point start = Clock::now();
    // Reads the geometry held by the bank, which is why steps() gets here only after detect() has
    // reported that one was selected.
    const std::vector<Sector> geometry = sectorsOf(board_.flashBank().ebrs);
    uint64_t deviceBytes = 0;
    // The device ends where its furthest sector ends, whatever the order of the sectors.
    for (const Sector &s : geometry) deviceBytes = std::max(deviceBytes, s.offset + s.size);
    // The flash window the host reads may be smaller than the chip the
    // database names.
    deviceBytes = std::min<uint64_t>(deviceBytes, board_.device().size());
    std::string error;
    if (!planSectors(geometry, options_.offset, options_.image->size(), deviceBytes, work, error))
      return fail("planning " + bank + ": " + error), false;
    // Programming goes in whole pages, so a sector that ended inside a page could not be split
    // into runs.
    for (const SectorWork &w : work)
      if (w.sector.size % kPageBytes != 0)
        return fail(where(w) + ": its size " + std::to_string(w.sector.size) + " is not a multiple of the " +
                    std::to_string(kPageBytes) + "-byte program page"),
               false;
    hostWork(Phase::Check, start);

    // The agent's room at the start of target RAM, then the data buffer.
    auto reply = request(Phase::Detect, sim::flashreq::get_agent_size(board_.bi()));
    const int32_t agentSize = reply ? reply->readAsciiInt("size") : 0;
    if (agentSize <= 0) return fail("get_agent_size: the module gave no agent size"), false;
    const sim::FlashTarget &t = board_.target();
    // Rounds the agent's size up to whole pages, so the buffer starts a whole number of pages
    // after agentStart: 5000 bytes become 5120.
    const uint64_t agentBytes = (static_cast<uint64_t>(agentSize) + kPageBytes - 1) / kPageBytes * kPageBytes;
    // Makes sure that at least one page is left for data. It must come before the subtraction
    // below, which is unsigned and would wrap if the agent were larger than the RAM.
    if (t.ramBytes <= 0 || static_cast<uint64_t>(t.ramBytes) < agentBytes + kPageBytes)
      return fail("target RAM of " + std::to_string(t.ramBytes) + " bytes holds no data buffer beside the " +
                  std::to_string(agentSize) + "-byte agent"),
             false;
    buffer_ = t.agentStart + agentBytes;
    // Rounds the remaining room down to whole pages: 16000 bytes of RAM less 5120 leave 10880, of
    // which 10752 (42 pages) are used.
    bufferBytes_ = static_cast<uint32_t>((static_cast<uint64_t>(t.ramBytes) - agentBytes) / kPageBytes * kPageBytes);
    // Fills the results in the order of work, which gives both the same index.
    for (const SectorWork &w : work) {
      SectorResult s;
      s.block = w.sector.block;
      s.address = base_ + w.sector.offset;
      s.imageBytes = w.length;
      result_.sectors.push_back(s);
    }
    return true;
  }

  bool check(const std::vector<SectorWork> &work, std::vector<std::vector<uint8_t>> &wanted,
             std::vector<uint32_t> &crcs, std::vector<size_t> &pending) {
    update(Phase::Check, 0, work.size());
    for (size_t i = 0; i < work.size(); ++i) {
      const SectorWork &w = work[i];
      Clock::time_point start = Clock::now();
      // The whole sector is read now because the erase will wipe it, including the bytes outside
      // the image. They survive only in the merged copy in wanted.
      std::vector<uint8_t> current(w.sector.size);
      if (!board_.target().bus->readBlock(base_ + w.sector.offset, current.data(), current.size()))
        return fail(where(w) + ": the flash window cannot be read"), false;
      wanted[i] = mergeSector(current, w, options_.image->data());
      // Taken over the merged sector and not just the image's part, since the module's block CRC
      // covers the whole block.
      crcs[i] = crc32Of(wanted[i].data(), wanted[i].size());
      hostWork(Phase::Check, start);
      uint32_t crc = 0;
      if (!blockCrc(Phase::Check, w, crc)) return false;
      // A matching CRC means that the sector already holds the wanted bytes, so it never enters
      // pending and is neither erased nor programmed.
      if (crc == crcs[i]) {
        result_.sectors[i].skipped = true;
        ++result_.skipped;
      } else {
        pending.push_back(i);
      }
      update(Phase::Check, i + 1, work.size(), std::to_string(result_.skipped) + " unchanged");
    }
    return true;
  }

  bool blockCrc(Phase phase, const SectorWork &w, uint32_t &crc) {
    auto reply = request(phase, sim::flashreq::block_crc(board_.bi(), w.sector.block, 1));
    if (!reply) return fail("block CRC of " + where(w) + ": the module gave no reply"), false;
    // The error record is looked at first; on failure, crc keeps the caller's value and must not
    // be used.
    const Einfo e = readEinfo(*reply);
    if (e.id != 0) return fail("block CRC of " + where(w) + " failed: " + describe(e)), false;
    // Read as 64 bits and then narrowed, because a CRC of 0x80000000 or more does not fit a signed
    // 32-bit integer.
    crc = static_cast<uint32_t>(reply->readAsciiInt64("crc"));
    return true;
  }

  bool erase(const SectorWork &w, SectorResult &s) {
    // Set before the request, so that a job stopped during the erase still shows the sector as
    // possibly changed.
    s.written = true;
    auto reply = request(Phase::Erase, sim::flashreq::start_block_erase(board_.bi(), w.sector.block, 1));
    if (!reply) return fail("erase of " + where(w) + ": the module gave no reply"), false;
    Einfo e = readEinfo(*reply);
    if (e.id != 0) return fail("erase of " + where(w) + " failed: " + describe(e)), false;
    uint64_t waited = 0;
    for (;;) {
      reply = request(Phase::Erase, sim::flashreq::block_erase_done(board_.bi(), w.sector.block, 1));
      if (!reply) return fail("erase of " + where(w) + ": the module gave no reply to block_erase_done"), false;
      e = readEinfo(*reply);
      if (e.id != 0) return fail("erase of " + where(w) + " failed: " + describe(e)), false;
      if (reply->readAsciiInt("done") != 0) break;
      // The time is the board's simulated time, and it is compared only after a poll said "not
      // done". With a limit of 1000 ms and polls 300 ms apart, the sector is asked at 0, 300, 600,
      // 900 and 1200 ms, and the last negative answer ends the job. pollMs must be above 0, or
      // waited would never reach the limit.
      if (waited >= options_.eraseLimitMs)
        return fail("erase of " + where(w) + " did not finish within " + std::to_string(waited / 1000) +
                    " s of board time"),
               false;
      board_.host().advanceMs(options_.pollMs);
      waited += options_.pollMs;
    }
    ++result_.erased;
    return true;
  }

  bool program(const SectorWork &w, const std::vector<uint8_t> &wanted, SectorResult &s, uint64_t &doneBytes,
               uint64_t totalBytes) {
    // Runs hold only pages with some byte other than 0xFF; the erase already left the others as
    // wanted. Each run fits the RAM buffer, which is reused from its start for the next one.
    for (const ProgramRun &run : programRuns(wanted, kPageBytes, bufferBytes_, kErased)) {
      // The host writes the data into target RAM itself, as a debugger
      // host does; the agent reads it from there.
      const Clock::time_point start = Clock::now();
      const bool written = board_.target().bus->writeBlock(buffer_, wanted.data() + run.begin, run.length);
      hostWork(Phase::Program, start);
      if (!written) return fail("program of " + where(w) + ": target RAM at " + hex8(buffer_) + " cannot be written"), false;
      // run.begin counts from the start of the sector, so both the bank's base and the sector's
      // offset are added.
      const uint64_t flashAddress = base_ + w.sector.offset + run.begin;
      // The buffer's end address is exclusive: buffer_ + run.length is the first byte after the
      // data.
      auto reply = request(Phase::Program, sim::flashreq::copy_to_flash(board_.bi(), w.sector.block, buffer_,
                                                                        buffer_ + run.length, flashAddress, 1));
      if (!reply) return fail("program of " + where(w) + ": the module gave no reply"), false;
      const Einfo e = readEinfo(*reply);
      if (e.id != 0)
        return fail("program of " + where(w) + " failed at " + hex8(flashAddress) + ": " + describe(e)), false;
      doneBytes += run.length;
      result_.pageBytesWritten += run.length;
      update(Phase::Program, doneBytes, totalBytes);
    }
    // Reached also when the wanted sector is entirely blank and no run was sent; the erase alone
    // then produced its contents.
    s.programmed = true;
    ++result_.programmed;
    // Counts image bytes, whereas pageBytesWritten counts whole pages. Five image bytes in an
    // otherwise erased sector add 5 here and 256 there.
    result_.bytesProgrammed += w.length;
    return true;
  }

  bool verify(const SectorWork &w, uint32_t expected, SectorResult &s) {
    uint32_t crc = 0;
    if (!blockCrc(Phase::Verify, w, crc)) return false;
    if (crc != expected) {
      s.error = where(w) + " failed verify: its block CRC is " + hex8(crc) + ", the image's " + hex8(expected);
      result_.verifyFailures.push_back(s.error);
      return true;
    }
    s.verified = true;
    return true;
  }

  static constexpr uint32_t kPageBytes = 256;
  static constexpr uint8_t kErased = 0xFF;

  DemoBoard &board_;
  // Held by reference, so the options and the image they point to must outlive the job;
  // runFlashJob() finishes within the caller's call.
  const JobOptions &options_;
  JobProgress *progress_;
  JobResult result_;
  uint64_t base_ = 0;
  uint64_t buffer_ = 0;
  uint32_t bufferBytes_ = 0;
};

std::string seconds(double s) {
  char b[32];
  snprintf(b, sizeof b, "%.3f s", s);
  return b;
}

}  // namespace

JobResult runFlashJob(DemoBoard &board, const JobOptions &options, JobProgress *progress) {
  return Job(board, options, progress).run();
}

std::string formatSummary(const JobResult &r) {
  std::string out;
  char line[256];
  const size_t touched = r.sectors.size();
  // The test for touched keeps a job that failed before planning, with 0 skipped of 0 sectors,
  // from claiming that the flash already held the image.
  if (touched > 0 && r.skipped == static_cast<int>(touched)) {
    snprintf(line, sizeof line, "all %zu sector(s) already held the image: nothing was erased or programmed\n",
             touched);
    out += line;
  }
  snprintf(line, sizeof line, "programmed %llu of %llu image bytes (%llu bytes of whole pages)\n",
           static_cast<unsigned long long>(r.bytesProgrammed), static_cast<unsigned long long>(r.imageBytes),
           static_cast<unsigned long long>(r.pageBytesWritten));
  out += line;
  snprintf(line, sizeof line, "sectors: %zu touched, %d skipped, %d erased, %d programmed, %zu failed verify\n",
           touched, r.skipped, r.erased, r.programmed, r.verifyFailures.size());
  out += line;
  out += "host round trips (the module's calls to the host) per operation:\n";
  for (int i = 0; i < kPhaseCount; ++i) {
    const PhaseCost &p = r.phases[i];
    // Phases that sent no request get no line, but time the host spent in them still counts in the
    // totals below.
    if (p.requests == 0) continue;
    snprintf(line, sizeof line, "  %-8s %5llu request(s) %8llu round trip(s)  module %s  host %s  emulator %s\n",
             phaseName(static_cast<Phase>(i)), static_cast<unsigned long long>(p.requests),
             static_cast<unsigned long long>(p.hostCalls), seconds(p.moduleSeconds).c_str(),
             seconds(p.hostSeconds).c_str(), seconds(p.emulatorSeconds).c_str());
    out += line;
  }
  const PhaseCost t = r.total();
  // Avoids a division by zero when nothing was programmed.
  if (r.bytesProgrammed > 0) {
    const double m = static_cast<double>(r.bytesProgrammed) / (1024.0 * 1024.0);
    // The totals include the detect and check phases, so small jobs show high rates: 300 round
    // trips for 512 KiB give 600 per MiB.
    snprintf(line, sizeof line, "  per programmed MiB: %.0f round trip(s), %.1f request(s)\n",
             static_cast<double>(t.hostCalls) / m, static_cast<double>(t.requests) / m);
    out += line;
  }
  snprintf(line, sizeof line, "time: %s in all; module %s, host %s, emulator %s\n", seconds(r.seconds).c_str(),
           seconds(t.moduleSeconds).c_str(), seconds(t.hostSeconds).c_str(), seconds(t.emulatorSeconds).c_str());
  out += line;
  return out;
}

}  // namespace demo
