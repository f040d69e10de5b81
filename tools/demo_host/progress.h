// Progress of a job as a person follows it: one line per phase (detect,
// check, erase, program, verify). On a terminal the lines are redrawn in
// place as the job advances; otherwise each phase's line is printed once,
// when the phase has ended, so that a log holds plain lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "flash_job.h"

namespace demo {

class ConsoleProgress : public JobProgress {
 public:
  ConsoleProgress(FILE *out, bool terminal) : out_(out), terminal_(terminal) {}
  void update(Phase phase, uint64_t done, uint64_t total, const std::string &note) override;
  void finish() override;

  // The line of a phase, as it is shown.
  static std::string line(Phase phase, uint64_t done, uint64_t total, const std::string &note);

 private:
  struct State {
    bool seen = false;
    bool printed = false;
    uint64_t done = 0;
    uint64_t total = 0;
    std::string note;
  };
  void redraw();

  FILE *out_;
  bool terminal_;
  State states_[kPhaseCount];
  int drawn_ = 0;
};

}  // namespace demo
