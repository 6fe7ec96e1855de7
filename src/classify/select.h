// Exact shortcuts for the rankings of the coarse search. SortBestCandidates
// decides ties by its order of exchanges; when the values involved are distinct
// its result is simply the smallest values in ascending order, which these
// helpers find with less work. Each reports false when a tie (or a value that is
// not finite) could make the answer depend on that order, and the caller then
// runs the plain ranking.
#ifndef MOJIRD_CLASSIFY_SELECT_H
#define MOJIRD_CLASSIFY_SELECT_H

#include <cstdint>

namespace mojird {

constexpr int kQueueGroup = 8;       // values per group of a MinQueue
constexpr int kQueueCapacity = 320;  // values a MinQueue holds: 40 groups, 5 vectors of 8 groups
constexpr int kSelectBuckets = 64;   // value ranges per pass of the set selection
constexpr int kSelectLimit = 4096;   // most values a set selection takes
constexpr float kQueueTaken = __builtin_inff();  // marks a taken or padding value

// Values in groups of eight with the least of each group, for taking the
// smallest one after another.
struct MinQueue {
  float values[kQueueCapacity];
  float groupLeast[kQueueCapacity / kQueueGroup];
  int groups;
};

// Copies values[0..n) (n <= kQueueCapacity) into the queue, padding its groups
// and their least values to whole vectors of eight with kQueueTaken. False when
// a value is not finite.
bool MinQueueFill(MinQueue* queue, const float* values, int n);

// Position of the smallest value not yet taken (the first of equals), which it
// marks taken; *value receives it. The queue must not be empty.
int MinQueueTake(MinQueue* queue, float* value);

// The smallest value not yet taken; infinity when all are taken.
float MinQueueLeast(const MinQueue* queue);

// Writes to selected[0..m) the positions of the m smallest of values[0..n)
// (0 < m < n), in no particular order. False when a value is not finite, the
// m-th and (m + 1)-th smallest are equal, or n exceeds 4096. scratch holds n
// positions; both arrays need room for eight more, which a vector version may write.
bool SelectSmallestSet(const float* values, int n, int m, int32_t* selected, int32_t* scratch);

// The same on the positions work[0..size) (rank of them wanted, 0 < rank <= size,
// values known to be finite), reordering work.
bool SelectFromWorkingSet(const float* values, int32_t* work, int size, int rank,
                          int32_t* selected);

}  // namespace mojird

#endif
