// A one-line progress display on stderr for the long steps of the trainer and
// the batches of the command line.
#ifndef MOJIRD_TOOLS_COMMON_PROGRESS_H
#define MOJIRD_TOOLS_COMMON_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace mojird::tools {

class Progress {
 public:
  // quiet: print nothing at all (tests).
  Progress(std::string label, uint64_t total, bool quiet);
  // Redraws at most a few times a second on a terminal; elsewhere prints a line
  // at every tenth of the way.
  void Update(uint64_t done);
  // Erases the line drawn on a terminal, so that what is written next stands
  // on a clean line; the next Update draws it again.
  void Clear();
  // Final line with the elapsed time.
  void Finish(const std::string& summary = "");
  double Seconds() const;

 private:
  std::string label_;
  uint64_t total_;
  bool quiet_;
  bool terminal_;
  bool drawn_ = false;
  int lastTenth_ = -1;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace mojird::tools

#endif
