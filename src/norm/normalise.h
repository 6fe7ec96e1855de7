// In: the CharBitmap and the driver's box. Out: the 52 x 52 grey NormImage, its
// NormRegion and the ShapeClass (-1 when there is nothing to recognise).
#ifndef MOJIRD_NORM_NORMALISE_H
#define MOJIRD_NORM_NORMALISE_H

#include <cstdint>

#include "base/sizes.h"
#include "norm/regions.h"

namespace mojird {

// 100 x cube root of (1 + i / 10), rounded down.
extern const uint8_t AspectTable[100];

// Steps shared by the plain and the fast resampling: from the trimmed box and
// the ink centroid, the band of the NormImage that the character fills and the
// source position of every output column and row, in 26ths of a pixel.
NormRegion PlanResampling(const CharRegion& box, uint16_t cx, uint16_t cy,
                          int32_t columnMap[kNormSide], int32_t rowMap[kNormSide]);

// Trims, smooths (changing the bitmap) and resamples around the ink centroid.
// On -1 the image is all 0 and *normRegion is not written.
// Runs the fast path of the active instruction set (base/simd.h) when the box
// allows, bit for bit the plain one, the smoothed bitmap included.
int32_t NormaliseCharImage(uint8_t* bitmap, const CharRegion* region, NormRegion* normRegion,
                           uint8_t normImage[kNormPixels]);
int32_t NormaliseCharImagePlain(uint8_t* bitmap, const CharRegion* region, NormRegion* normRegion,
                                uint8_t normImage[kNormPixels]);

}  // namespace mojird

#endif
