// In: the CharBitmap and the driver's box. Out: the 52 x 52 grey NormImage, its
// NormRegion and the ShapeClass (-1 when there is nothing to recognise).
#ifndef MOJIRD_NORM_NORMALISE_H
#define MOJIRD_NORM_NORMALISE_H

#include <cstdint>

#include "api/state.h"

namespace mojird {

// 100 x cube root of (1 + i / 10), rounded down.
extern const uint8_t AspectTable[100];

// Trims, smooths (changing the bitmap) and resamples around the ink centroid.
// On -1 the image is all 0 and *normRegion is not written.
int32_t NormaliseCharImage(uint8_t* bitmap, const CharRegion* region, NormRegion* normRegion,
                           uint8_t normImage[kNormPixels]);

}  // namespace mojird

#endif
