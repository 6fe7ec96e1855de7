// Work spread over processes, for the trainer and the command line alike. The core library keeps
// its per-request scratch (the normalised image, the direction planes) in one process-wide record,
// so feature extraction cannot run in two threads of one process: the trainer forks workers
// instead, and they hand results back through shared memory.
#ifndef MOJIRD_TOOLS_COMMON_PARALLEL_H
#define MOJIRD_TOOLS_COMMON_PARALLEL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mojird::tools {

// Zero-filled memory that forked workers and their parent share.
class SharedBuffer {
 public:
  SharedBuffer() = default;
  explicit SharedBuffer(size_t bytes);
  ~SharedBuffer();
  SharedBuffer(SharedBuffer&& other) noexcept;
  SharedBuffer& operator=(SharedBuffer&& other) noexcept;
  SharedBuffer(const SharedBuffer&) = delete;
  SharedBuffer& operator=(const SharedBuffer&) = delete;

  bool ok() const { return data_ != nullptr || bytes_ == 0; }
  size_t size() const { return bytes_; }
  template <typename T>
  T* as() const {
    return static_cast<T*>(data_);
  }

 private:
  void* data_ = nullptr;
  size_t bytes_ = 0;
};

// Progress shared by the workers of one step: units finished and items done.
struct SharedProgress {
  std::atomic<uint64_t> units{0};
  std::atomic<uint64_t> items{0};
};

// Runs task(unit) for every unit in [0, units) in `jobs` worker processes (in
// this process when jobs is 1). Units are handed out one by one from a shared
// counter; a task must write its results only into shared memory, indexed by
// its unit, so the results do not depend on which worker ran it. While the
// workers run, onPoll is called a few times a second with the shared progress.
// False, with a reason, when a worker failed.
//
// With lost given, a worker that dies in the middle of a unit (a signal, or an
// exit from inside the task) costs only that unit: it is recorded in *lost with
// the reason, a new worker takes the place of the dead one, and the run goes on.
struct LostUnit {
  size_t unit = 0;
  std::string reason;
};
bool RunUnits(int jobs, size_t units,
              const std::function<bool(size_t unit, SharedProgress* progress)>& task,
              const std::function<void(const SharedProgress&)>& onPoll, std::string* error,
              std::vector<LostUnit>* lost = nullptr);

}  // namespace mojird::tools

#endif
