// In: the direction planes. Out: the 392 raw features (spread, 4 x 4 pooling,
// weighted 7 x 7 sampling) and their square-root compression.
#ifndef MOJIRD_FEATURE_POOLING_H
#define MOJIRD_FEATURE_POOLING_H

#include <cstdint>

#include "base/sizes.h"
#include "norm/regions.h"

namespace mojird {

// Row r = vertical offset r - 2, column c = horizontal offset c - 2; not symmetric.
extern const int32_t SamplingWeights[5][5];

// Decomposes the image and fills raw[392], direction-major (49 k + 7 i + j).
// The fast path of the active instruction set (base/simd.h) gives the same raw
// features but leaves 16-bit scratch, not the int32 planes, in DirectionPlanes.
void ExtractDirectionFeatures(const uint8_t image[kNormPixels], const NormRegion* region,
                              int32_t raw[kFeatureCount]);
void ExtractDirectionFeaturesPlain(const uint8_t image[kNormPixels], const NormRegion* region,
                                   int32_t raw[kFeatureCount]);

void SpreadDirectionPlane(const int32_t* source, int32_t* destination);  // 52x52 -> 52x52
void PoolDirectionPlane(const int32_t* source, int32_t* destination);    // 52x52 -> 13x13
void SampleDirectionPlane(const int32_t* source, int32_t* destination);  // 13x13 -> adds into 7x7

// features[i] = min(255, sqrtf(raw[i] >> 6)).
void CompressFeatures(const int32_t raw[kFeatureCount], float features[kFeatureCount]);
void CompressFeaturesPlain(const int32_t raw[kFeatureCount], float features[kFeatureCount]);

}  // namespace mojird

#endif
