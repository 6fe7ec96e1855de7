// In: the NormImage and its NormRegion. Out: eight Sobel direction planes in
// Planes.DirectionPlanes (plane k at 45 k degrees, counter-clockwise from east).
#ifndef MOJIRD_FEATURE_GRADIENT_H
#define MOJIRD_FEATURE_GRADIENT_H

#include <cstdint>

#include "base/sizes.h"
#include "norm/regions.h"

namespace mojird {

// Runs the fast path of the active instruction set (base/simd.h), bit for bit the plain one.
void DecomposeGradient(const uint8_t image[kNormPixels], const NormRegion* region);
void DecomposeGradientPlain(const uint8_t image[kNormPixels], const NormRegion* region);

}  // namespace mojird

#endif
