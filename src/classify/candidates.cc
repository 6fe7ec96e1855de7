// Candidate lists: threshold filter and the partial quicksort every stage ranks with.
// The order of comparisons and exchanges is fixed: it decides ties between equal
// distances, and the final result inherits that order.
#include "classify/candidates.h"

#include <utility>

namespace mojird {

int FilterCandidates(Candidate* list, float threshold) {
  int kept = 0;
  for (int i = 0; list[i].id != kListEnd; ++i) {
    // Written as "less than" so that a distance that is not a number is dropped.
    if (list[i].distance < threshold) list[kept++] = list[i];
  }
  list[kept].id = kListEnd;
  return kept;
}

void SortBestCandidates(Candidate* list, int count, int k) {
  const int m = k < count ? k : count;
  PartialSortCandidates(list, 0, count - 1, m - 1);
  list[m].id = kListEnd;
}

void PartialSortCandidates(Candidate* list, int lo, int hi, int target) {
  while (hi - lo >= 1) {
    // Middle record as pivot keeps ordered input away from the quadratic case.
    const int mid = (lo + hi) / 2;
    std::swap(list[lo], list[mid]);
    const float pivot = list[lo].distance;
    int last = lo;
    for (int i = lo + 1; i <= hi; ++i) {
      if (list[i].distance < pivot) {
        ++last;
        std::swap(list[last], list[i]);
      }
    }
    std::swap(list[lo], list[last]);
    PartialSortCandidates(list, lo, last - 1, target);
    if (last >= target) return;
    // The right part by iteration, so the recursion depth follows the left parts only.
    lo = last + 1;
  }
}

}  // namespace mojird
