// Stub: to be implemented.
#include "feature/pooling.h"

#include "feature/gradient.h"

namespace mojird {

const int32_t SamplingWeights[5][5] = {};
void ExtractDirectionFeatures(const uint8_t*, const NormRegion*, int32_t*) {}
void SpreadDirectionPlane(const int32_t*, int32_t*) {}
void PoolDirectionPlane(const int32_t*, int32_t*) {}
void SampleDirectionPlane(const int32_t*, int32_t*) {}
void CompressFeatures(const int32_t*, float*) {}

}  // namespace mojird
