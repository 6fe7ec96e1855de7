// The two merges after classification: user classes into the candidate list,
// and in mode 9 the second class set into the result slots.
#ifndef MOJIRD_CLASSIFY_MERGE_H
#define MOJIRD_CLASSIFY_MERGE_H

#include "classify/candidates.h"
#include "mojird.h"

namespace mojird {

// MOJIRD_STATUS_OK, or MOJIRD_STATUS_NO_MEMORY when the user list cannot be
// allocated (main list unchanged).
int MergeUserDictionary();

// MOJIRD_STATUS_OK, or MOJIRD_STATUS_NO_MEMORY when the second-set list cannot
// be allocated (result unchanged).
int MergeSecondClassSet(JapaneseCharResult* result);

// Shared by both merges: keeps the records of list below factor x the euclid of
// the fifth main record, brings the best k of them to the front in ascending
// order, turns their ids into codes and sets their euclid to their distance.
// Returns how many were selected.
int SelectMergeCandidates(Candidate* list, double factor, int k, const uint16_t* codes);

}  // namespace mojird

#endif
