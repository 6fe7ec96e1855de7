// Vector versions of the feature stages for SSE2 and AVX2. All stage arithmetic
// is integer (plus one correctly rounded square root), so any order of the
// additions gives the plain results; the kernels reproduce them bit for bit.
#ifndef MOJIRD_FEATURE_KERNELS_H
#define MOJIRD_FEATURE_KERNELS_H

#include <cstdint>

#include "base/simd.h"
#include "base/sizes.h"
#include "norm/regions.h"

namespace mojird {

struct FeatureKernels {
  // ExtractDirectionFeatures: the gradient as four signed 16-bit planes (a pair
  // of opposite directions in each) kept in the DirectionPlanes storage, which
  // then holds no int32 planes; spread and pooling per signed plane, sampling
  // per direction.
  void (*ExtractDirectionFeatures)(const uint8_t* image, const NormRegion* region,
                                   int32_t raw[kFeatureCount]);
  // DecomposeGradient: the int32 planes in Planes.DirectionPlanes.
  void (*DecomposeGradient)(const uint8_t* image, const NormRegion* region);
  void (*CompressFeatures)(const int32_t raw[kFeatureCount], float features[kFeatureCount]);
};

// Kernels for a level above plain, or null.
const FeatureKernels* FeatureKernelsFor(SimdLevel level);

}  // namespace mojird

#endif
