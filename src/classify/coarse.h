// In: the FeatureVector. Out: the ProjectedVector and up to 20 ranked base
// classes in the CandidateBuffer (clusters, or the fixed wide and tall sets).
#ifndef MOJIRD_CLASSIFY_COARSE_H
#define MOJIRD_CLASSIFY_COARSE_H

#include <cstdint>

#include "api/state.h"

namespace mojird {

// Fixed class sets by shape, [bit 0 of the request flags].
extern const uint16_t* const WideClassSet[2];
extern const int WideClassSetSize[2];
extern const uint16_t* const TallClassSet[2];
extern const int TallClassSetSize[2];

// True when the class-range filter of the cluster search admits the class.
bool ClassAdmitted(int classIndex, bool vertical);

void ProjectFeatures(const float* features, float* projected);
void ClassifyCoarse();

}  // namespace mojird

#endif
