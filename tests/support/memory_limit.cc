/*
 * Makes allocations fail on demand: one call caps the address space of the running process, the
 * other then drains the heap until malloc gives up. The cap has to be in force first, or the
 * draining has nothing to run into.
 */
#include "support/memory_limit.h"

#ifndef MOJIRD_NO_ADDRESS_LIMIT
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace mojird_test {

namespace {
void* volatile kept_blocks = nullptr;  // keeps the taken blocks visibly in use
}  // namespace

bool LimitAddressSpace(size_t spare) {
  long pages = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return false;
  const bool read = std::fscanf(f, "%ld", &pages) == 1;
  std::fclose(f);
  struct rlimit limit;
  // The first number in statm is the total size in pages, so it is scaled to bytes; lowering the
  // hard limit too keeps an unprivileged process from raising it again.
  limit.rlim_cur = limit.rlim_max = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + spare;
  return read && setrlimit(RLIMIT_AS, &limit) == 0;
}

bool ExhaustHeapBut(size_t reserve) {
  void* kept = std::malloc(reserve);
  if (kept == nullptr) return false;
  bool ranOut = false;
  // Each block holds the previous one's address, so they stay reachable.
  void* chain = nullptr;
  // Halving the size fills the gaps that larger blocks left.
  for (size_t size = size_t(1) << 20; size >= 16; size /= 2) {
    for (long n = 0; n < (1L << 24); ++n) {
      void** block = static_cast<void**>(std::malloc(size));
      if (block == nullptr) {
        ranOut = true;
        break;
      }
      *block = chain;
      chain = block;
    }
  }
  kept_blocks = chain;
  std::free(kept);
  return ranOut;
}

}  // namespace mojird_test
#endif
