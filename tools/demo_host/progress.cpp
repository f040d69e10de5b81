/*
 * Turns the job's progress calls into text lines. Each update stores the newest numbers of its
 * phase in states_; a terminal then has all the seen phases redrawn, while other output gets a
 * phase's line once, when it is complete. finish comes last and prints the phases that a stopped
 * job left incomplete.
 */
#include "progress.h"

namespace demo {

std::string ConsoleProgress::line(Phase phase, uint64_t done, uint64_t total, const std::string &note) {
  constexpr int kBar = 24;
  // 3 of 8 sectors fill 9 of the 24 places. A total of 0 counts as complete and avoids dividing by
  // zero.
  const int filled = total == 0 ? kBar : static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * kBar);
  std::string bar(static_cast<size_t>(filled), '#');
  // Pads a short bar with dots and also cuts one that grew too long because done exceeded total.
  bar.resize(kBar, '.');
  char amount[64];
  if (phase == Phase::Program)
    snprintf(amount, sizeof amount, "%.2f/%.2f MiB", static_cast<double>(done) / 1048576.0,
             static_cast<double>(total) / 1048576.0);
  else if (phase == Phase::Detect)
    snprintf(amount, sizeof amount, "%llu/%llu step(s)", static_cast<unsigned long long>(done),
             static_cast<unsigned long long>(total));
  else
    snprintf(amount, sizeof amount, "%llu/%llu sector(s)", static_cast<unsigned long long>(done),
             static_cast<unsigned long long>(total));
  char text[256];
  snprintf(text, sizeof text, "%-8s [%s] %s", phaseName(phase), bar.c_str(), amount);
  std::string out = text;
  if (!note.empty()) out += "  " + note;
  return out;
}

void ConsoleProgress::update(Phase phase, uint64_t done, uint64_t total, const std::string &note) {
  State &s = states_[static_cast<int>(phase)];
  s.seen = true;
  s.done = done;
  s.total = total;
  s.note = note;
  if (terminal_) {
    redraw();
  } else if (done >= total && !s.printed) {
    fprintf(out_, "%s\n", line(phase, done, total, note).c_str());
    s.printed = true;
    fflush(out_);
  }
}

void ConsoleProgress::redraw() {
  // Moves up over the lines drawn last time, so nothing else may write to the terminal between two
  // redraws.
  if (drawn_ > 0) fprintf(out_, "\033[%dA", drawn_);
  int lines = 0;
  for (int i = 0; i < kPhaseCount; ++i) {
    const State &s = states_[i];
    if (!s.seen) continue;
    fprintf(out_, "\r\033[K%s\n", line(static_cast<Phase>(i), s.done, s.total, s.note).c_str());
    ++lines;
  }
  drawn_ = lines;
  fflush(out_);
}

void ConsoleProgress::finish() {
  // The last redraw already shows the final state.
  if (terminal_) return;
  // Phases that did not end (the job stopped) show where they stopped.
  for (int i = 0; i < kPhaseCount; ++i) {
    State &s = states_[i];
    if (!s.seen || s.printed) continue;
    fprintf(out_, "%s\n", line(static_cast<Phase>(i), s.done, s.total, s.note).c_str());
    s.printed = true;
  }
  fflush(out_);
}

}  // namespace demo
