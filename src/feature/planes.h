// The feature stages' working planes, part of the library state (api/state.h).
#ifndef MOJIRD_FEATURE_PLANES_H
#define MOJIRD_FEATURE_PLANES_H

#include <cstdint>

#include "base/sizes.h"

namespace mojird {

struct FeaturePlanes {
  int32_t DirectionPlanes[kDirectionCount * kNormPixels];
  int32_t SpreadPlane[kNormPixels];
  int32_t PooledPlane[kPooledSide * kPooledSide];
};

// The library state's planes.
extern FeaturePlanes& Planes;

}  // namespace mojird

#endif
