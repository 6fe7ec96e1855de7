// In: the private 1-bit CharBitmap and the driver's box. Out: the box trimmed to
// its ink with its ShapeClass, and the strokes smoothed in place.
#ifndef MOJIRD_NORM_TRIM_H
#define MOJIRD_NORM_TRIM_H

#include <cstdint>

#include "norm/regions.h"

namespace mojird {

constexpr int32_t kShapeEmpty = -1;
constexpr int32_t kShapeNormal = 0;
constexpr int32_t kShapeWide = 1;
constexpr int32_t kShapeTall = 2;

// Copies *in to *out and trims *out to the ink. Returns the ShapeClass; -1 for a
// one-column or one-row input region (out then holds the untrimmed copy).
// The bitmap has CharBitmap.BitmapSide rows of (BitmapSide + 7) / 8 bytes.
int32_t TrimCharRegion(const uint8_t* bitmap, const CharRegion* in, CharRegion* out);
int32_t TrimCharRegionPlain(const uint8_t* bitmap, const CharRegion* in, CharRegion* out);

// The ShapeClass of a trimmed box (0, 1 or 2).
int32_t ClassifyTrimmedShape(const CharRegion& box);

// Both run the fast path of the active instruction set (base/simd.h) when the
// region allows, bit for bit the plain one.
// One raster pass over the region, in place: fills notches and gaps, removes bumps.
void SmoothCharStrokes(uint8_t* bitmap, const CharRegion* region);
void SmoothCharStrokesPlain(uint8_t* bitmap, const CharRegion* region);

}  // namespace mojird

#endif
