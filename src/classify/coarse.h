// In: the ProjectedVector. Out: up to 20 ranked base classes in the
// CandidateBuffer (clusters, or the fixed wide and tall sets).
#ifndef MOJIRD_CLASSIFY_COARSE_H
#define MOJIRD_CLASSIFY_COARSE_H

#include <cstdint>

#include "classify/candidates.h"
#include "classify/projection.h"  // the stage before, which the tools reach through this header
#include "dict/format.h"

namespace mojird {

constexpr int kFirstStageKeep = 300;  // classes completed to 96 dimensions
constexpr int kCoarseKeep = 20;       // classes handed to the fine classification
constexpr int kFixedSetKeep = 10;     // classes kept from a wide or tall set

// The cluster list lives in the last records of the candidate buffer; the gathered
// members (and their terminator) must stay in front of it.
constexpr int kClusterListOffset = kClassCount - kClusterCount;
constexpr int kGatherCapacity = kClusterListOffset - 1;

// Fixed class sets by shape, [bit 0 of the request flags].
extern const uint16_t* const WideClassSet[2];
extern const int WideClassSetSize[2];
extern const uint16_t* const TallClassSet[2];
extern const int TallClassSetSize[2];

// True when the class-range filter of the cluster search admits the class.
bool ClassAdmitted(int classIndex, bool vertical);

// The fast path of the active instruction set (base/simd.h) when the library has
// its derived layouts; the plain results bit for bit.
void ClassifyCoarse();

// The plain reference code.
void ClassifyCoarsePlain();

}  // namespace mojird

#endif
