// Progress lines.
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace mojird::tools {

// Draws progress on stderr in one of two ways, chosen once in the constructor by whether stderr is
// a terminal. There, Update redraws a single line in place and Clear wipes it; elsewhere Update
// prints separate lines. Finish writes the closing line, and the times shown count from
// construction.
Progress::Progress(std::string label, uint64_t total, bool quiet)
    : label_(std::move(label)),
      total_(total),
      quiet_(quiet),
      terminal_(isatty(2) != 0),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

double Progress::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::Update(uint64_t done) {
  if (quiet_ || total_ == 0) return;
  const double share = double(done) / double(total_);
  if (terminal_) {
    const auto now = std::chrono::steady_clock::now();
    // The last update gets past the time limit, so the line can show 100%.
    if (now - lastDraw_ < std::chrono::milliseconds(200) && done < total_) return;
    lastDraw_ = now;
    const double seconds = Seconds();
    // Assumes a steady pace: 10 s for a share of 0.25 means 40 s in all, so 30 s remain.
    const double eta = share > 0.0 ? seconds / share - seconds : 0.0;
    std::fprintf(stderr, "\r%-22s %10llu / %llu  %5.1f%%  %6.0f s  eta %5.0f s ", label_.c_str(),
                 (unsigned long long)done, (unsigned long long)total_, 100.0 * share, seconds, eta);
    std::fflush(stderr);
    drawn_ = true;
  } else {
    const int tenth = static_cast<int>(share * 10.0);
    // lastTenth_ starts at -1, so 0% gets a line too; 100% is left to Finish.
    if (tenth == lastTenth_ || tenth >= 10) return;
    lastTenth_ = tenth;
    std::fprintf(stderr, "%-22s %3d%%  %6.0f s\n", label_.c_str(), tenth * 10, Seconds());
  }
}

void Progress::Clear() {
  if (!drawn_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  drawn_ = false;
}

void Progress::Finish(const std::string& summary) {
  if (quiet_) return;
  if (terminal_) std::fprintf(stderr, "\r\033[K");
  std::fprintf(stderr, "%-22s done in %.1f s%s%s\n", label_.c_str(), Seconds(),
               summary.empty() ? "" : "  ", summary.c_str());
}

}  // namespace mojird::tools
