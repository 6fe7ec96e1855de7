// Forked workers over shared anonymous mappings.
#include "parallel.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace mojird::tools {

// Runs numbered work units in forked processes that share one anonymous mapping with their parent.
// RunUnits places a Control record in a SharedBuffer before it forks, so the workers draw from the
// same counter, note their current unit in their own slot and raise one common failure flag. The
// parent polls for ended children, reads a dead worker's slot to learn which unit it was on, and
// can fork a replacement. With one job or fewer, the units run in the calling process.
SharedBuffer::SharedBuffer(size_t bytes) : bytes_(bytes) {
  if (bytes == 0) return;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  data_ = p == MAP_FAILED ? nullptr : p;
}

SharedBuffer::~SharedBuffer() {
  if (data_ != nullptr) munmap(data_, bytes_);
}

SharedBuffer::SharedBuffer(SharedBuffer&& other) noexcept
    : data_(other.data_), bytes_(other.bytes_) {
  // The source gives up the mapping here, so that its destructor does not unmap memory the new
  // owner holds.
  other.data_ = nullptr;
  other.bytes_ = 0;
}

SharedBuffer& SharedBuffer::operator=(SharedBuffer&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) munmap(data_, bytes_);
    data_ = other.data_;
    bytes_ = other.bytes_;
    other.data_ = nullptr;
    other.bytes_ = 0;
  }
  return *this;
}

namespace {

constexpr int kMaxWorkers = 1024;
// Unit 0 is real work, so an idle slot needs a value no unit number reaches.
constexpr uint64_t kIdle = ~uint64_t{0};

struct Control {
  SharedProgress progress;
  std::atomic<uint64_t> next{0};
  std::atomic<int> failed{0};
  std::atomic<uint64_t> current[kMaxWorkers];  // the unit each worker slot is on, or kIdle
};

// One worker: takes units from the shared counter until none are left.
bool WorkLoop(Control* control, int slot, size_t units,
              const std::function<bool(size_t, SharedProgress*)>& task) {
  while (control->failed.load() == 0) {
    // The atomic step hands each unit out once. The counter runs past the end: 10 units and 3
    // workers that finish normally leave it at 13.
    const uint64_t unit = control->next.fetch_add(1);
    if (unit >= units) return true;
    // Stored before the task starts, so that the parent can still read which unit was in hand if
    // the process dies inside it.
    control->current[slot].store(unit);
    if (!task(unit, &control->progress)) {
      control->failed.store(1);
      return false;
    }
    control->current[slot].store(kIdle);
    control->progress.units.fetch_add(1);
  }
  // Another worker has failed: this one stops between units and exits with a non-zero status.
  return false;
}

std::string DeathReason(int status) {
  if (WIFSIGNALED(status))
    return std::string("the worker process was killed by signal ") +
           std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  return "the worker process exited with status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

bool RunUnits(int jobs, size_t units, const std::function<bool(size_t, SharedProgress*)>& task,
              const std::function<void(const SharedProgress&)>& onPoll, std::string* error,
              std::vector<LostUnit>* lost) {
  SharedBuffer controlMemory(sizeof(Control));
  if (!controlMemory.ok()) {
    *error = "cannot map shared memory";
    return false;
  }
  Control* control = new (controlMemory.as<void>()) Control();
  if (jobs <= 1) {
    // In this process: poll between units instead of from a parent.
    auto last = std::chrono::steady_clock::now();
    while (control->failed.load() == 0) {
      const uint64_t unit = control->next.fetch_add(1);
      if (unit >= units) break;
      if (!task(unit, &control->progress)) {
        *error = "a work unit failed";
        return false;
      }
      control->progress.units.fetch_add(1);
      const auto now = std::chrono::steady_clock::now();
      if (onPoll && now - last > std::chrono::milliseconds(250)) {
        onPoll(control->progress);
        last = now;
      }
    }
    if (onPoll) onPoll(control->progress);
    return true;
  }

  if (jobs > kMaxWorkers) jobs = kMaxWorkers;
  for (auto& c : control->current) c.store(kIdle);
  std::fflush(nullptr);  // nothing buffered may be written twice by the children
  auto start = [&](int slot) -> pid_t {
    const pid_t pid = fork();
    if (pid == 0) {
      const bool ok = WorkLoop(control, slot, units, task);
      // _exit skips the exit handlers and static destructors inherited from the parent, and the
      // flushing of stdio with them, hence the explicit flush first.
      std::fflush(nullptr);
      _exit(ok ? 0 : 1);
    }
    return pid;
  };
  std::vector<pid_t> children;
  for (int j = 0; j < jobs; ++j) {
    const pid_t pid = start(j);
    if (pid < 0) {
      // Workers already forked see the flag before their next unit and stop; the loop below still
      // waits for them.
      control->failed.store(1);
      break;
    }
    // Pushed in slot order, so children[i] is the process that writes current[i].
    children.push_back(pid);
  }
  bool ok = children.size() == size_t(jobs);
  size_t running = children.size();
  std::vector<bool> done(children.size(), false);
  while (running > 0) {
    for (size_t i = 0; i < children.size(); ++i) {
      if (done[i]) continue;
      int status = 0;
      const pid_t r = waitpid(children[i], &status, WNOHANG);
      if (r != children[i]) continue;
      const uint64_t unit = control->current[i].load();
      const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      // A task that returned false has set the failed flag, so it ends the run here instead of
      // counting as a lost unit.
      if (lost != nullptr && !clean && unit != kIdle && control->failed.load() == 0) {
        // Only this unit is lost; a fresh worker carries on in the same slot.
        lost->push_back({size_t(unit), DeathReason(status)});
        // Cleared before the fork: afterwards the store could overwrite the unit the new worker
        // has just noted in this slot.
        control->current[i].store(kIdle);
        // A lost unit counts as finished, so that progress can still reach the total.
        control->progress.units.fetch_add(1);
        const pid_t pid = start(int(i));
        if (pid > 0) {
          children[i] = pid;
          continue;
        }
        ok = false;
      } else if (!clean) {
        ok = false;
      }
      done[i] = true;
      --running;
    }
    if (onPoll) onPoll(control->progress);
    if (running > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!ok || control->failed.load() != 0 || control->next.load() < units) {
    *error = "a worker process failed";
    return false;
  }
  return true;
}

}  // namespace mojird::tools
