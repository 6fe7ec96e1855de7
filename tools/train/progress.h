// A one-line progress display on stderr for the long steps.
#ifndef MOJIRD_TOOLS_TRAIN_PROGRESS_H
#define MOJIRD_TOOLS_TRAIN_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace mojird::train {

class Progress {
 public:
  // quiet: print nothing at all (tests).
  Progress(std::string label, uint64_t total, bool quiet);
  // Redraws at most a few times a second on a terminal; elsewhere prints a line
  // at every tenth of the way.
  void Update(uint64_t done);
  // Final line with the elapsed time.
  void Finish(const std::string& summary = "");
  double Seconds() const;

 private:
  std::string label_;
  uint64_t total_;
  bool quiet_;
  bool terminal_;
  int lastTenth_ = -1;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace mojird::train

#endif
