// The merges after classification: user classes into the candidate list, the
// twin kana into it as the result slots are written, and in mode 9 the second
// class set into the result slots.
#ifndef MOJIRD_CLASSIFY_MERGE_H
#define MOJIRD_CLASSIFY_MERGE_H

#include "classify/candidates.h"
#include "mojird.h"

namespace mojird {

constexpr int kReportedSlots = 9;           // codes reported at most; slot 9 is the terminator's
constexpr float kLargestDistance = 254.0f;  // reported distances are capped here

// Kana reported right behind a look-alike: TwinTargetCodes[t] behind TwinSourceCodes[t].
constexpr int kTwinCount = 25;
extern const uint16_t TwinSourceCodes[kTwinCount];
extern const uint16_t TwinTargetCodes[kTwinCount];

// MOJIRD_STATUS_OK, or MOJIRD_STATUS_NO_MEMORY when the user list cannot be
// allocated (main list unchanged).
int MergeUserDictionary();

// MOJIRD_STATUS_OK, or MOJIRD_STATUS_NO_MEMORY when the second-set list cannot
// be allocated (result unchanged).
int MergeSecondClassSet(JapaneseCharResult* result);

// Writes the candidate list into the code and distance slots of the result, at
// most nine, inserting each twin kana behind its look-alike in the list as well,
// and sets the two confidence flags from the list as it then stands.
void ReportCandidates(Candidate* list, JapaneseCharResult* result);

// The distance a slot reports: truncated toward zero, capped at 254, the cap
// tested first so that no value beyond the integer range is converted; a
// distance that is not a number reports 254, the worst.
int16_t ReportedDistance(double distance);

// Shared by the user and the second-set merges: keeps the records of list below factor x the euclid
// of the fifth main record, brings the best k of them to the front in ascending order, turns their
// ids into codes and sets their euclid to their distance. Returns how many were selected.
int SelectMergeCandidates(Candidate* list, double factor, int k, const uint16_t* codes);

}  // namespace mojird

#endif
