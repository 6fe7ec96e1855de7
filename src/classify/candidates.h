// Candidate lists: threshold filter and partial sort with a fixed order for ties.
#ifndef MOJIRD_CLASSIFY_CANDIDATES_H
#define MOJIRD_CLASSIFY_CANDIDATES_H

#include <cstdint>

#include "base/sizes.h"

namespace mojird {

struct Candidate {
  uint16_t id;     // class index, cluster index or UTF-16 code; 0xFFFF ends a list
  float euclid;    // squared Euclidean distance over 96 projected dimensions
  float distance;  // current ranking distance, smaller is better
};

// Keeps records with distance strictly below threshold, in order. Returns how many.
int FilterCandidates(Candidate* list, float threshold);

// Best min(k, count) records of positions 0..count-1 to the front, ascending,
// terminator behind them.
void SortBestCandidates(Candidate* list, int count, int k);

// Quicksort of positions lo..hi that stops once position target is in place.
void PartialSortCandidates(Candidate* list, int lo, int hi, int target);

}  // namespace mojird

#endif
