// Exact shortcuts for the rankings of the coarse search.
#include "classify/select.h"

#include <cmath>

namespace mojird {

namespace {

constexpr int kSortDirectly = 32;  // working sets this small are sorted outright

float GroupLeast(const float* group) {
  float least = group[0];
  for (int i = 1; i < kQueueGroup; ++i) least = group[i] < least ? group[i] : least;
  return least;
}

}  // namespace

bool MinQueueFill(MinQueue* queue, const float* values, int n) {
  bool finite = true;
  for (int i = 0; i < n; ++i) {
    finite = finite && std::isfinite(values[i]);
    queue->values[i] = values[i];
  }
  queue->groups = (n + kQueueGroup - 1) / kQueueGroup;
  const int padded = (queue->groups + kQueueGroup - 1) / kQueueGroup * kQueueGroup;
  for (int i = n; i < padded * kQueueGroup; ++i) queue->values[i] = kQueueTaken;
  for (int g = 0; g < padded; ++g)
    queue->groupLeast[g] = GroupLeast(queue->values + g * kQueueGroup);
  return finite;
}

int MinQueueTake(MinQueue* queue, float* value) {
  int group = 0;
  for (int g = 1; g < queue->groups; ++g) {
    if (queue->groupLeast[g] < queue->groupLeast[group]) group = g;
  }
  float* values = queue->values + group * kQueueGroup;
  const float least = queue->groupLeast[group];
  int lane = 0;
  while (values[lane] != least) ++lane;
  values[lane] = kQueueTaken;
  queue->groupLeast[group] = GroupLeast(values);
  *value = least;
  return group * kQueueGroup + lane;
}

float MinQueueLeast(const MinQueue* queue) {
  float least = kQueueTaken;
  for (int g = 0; g < queue->groups; ++g) {
    least = queue->groupLeast[g] < least ? queue->groupLeast[g] : least;
  }
  return least;
}

bool SelectSmallestSet(const float* values, int n, int m, int32_t* selected, int32_t* scratch) {
  if (n > kSelectLimit) return false;
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  for (int i = 0; i < n; ++i) scratch[i] = i;
  return SelectFromWorkingSet(values, scratch, n, m, selected);
}

// Narrows the working set by value ranges until it is small, then sorts it. The
// ranges come from a monotonic map of the value, so every value of a lower range
// is strictly smaller than every value of a higher one.
bool SelectFromWorkingSet(const float* values, int32_t* work, int size, int rank,
                          int32_t* selected) {
  int taken = 0;
  while (rank < size) {
    if (size <= kSortDirectly) {
      for (int i = 1; i < size; ++i) {
        const int32_t p = work[i];
        int k = i;
        for (; k > 0 && values[work[k - 1]] > values[p]; --k) work[k] = work[k - 1];
        work[k] = p;
      }
      if (!(values[work[rank - 1]] < values[work[rank]])) return false;
      break;
    }
    float lo = values[work[0]], hi = lo;
    for (int i = 1; i < size; ++i) {
      const float v = values[work[i]];
      lo = v < lo ? v : lo;
      hi = v > hi ? v : hi;
    }
    if (!(hi > lo)) return false;  // all equal, and only some of them wanted
    const double scale = kSelectBuckets / (double(hi) - double(lo));
    int counts[kSelectBuckets] = {};
    uint8_t bucket[kSelectLimit];
    for (int i = 0; i < size; ++i) {
      int b = int((double(values[work[i]]) - double(lo)) * scale);
      b = b < kSelectBuckets ? b : kSelectBuckets - 1;
      bucket[i] = uint8_t(b);
      ++counts[b];
    }
    int below = 0, b = 0;
    while (below + counts[b] < rank) below += counts[b++];
    int kept = 0;
    for (int i = 0; i < size; ++i) {
      if (bucket[i] < b) selected[taken++] = work[i];
      if (bucket[i] == b) work[kept++] = work[i];
    }
    size = kept;
    rank -= below;
  }
  for (int i = 0; i < rank; ++i) selected[taken++] = work[i];
  return true;
}

}  // namespace mojird
