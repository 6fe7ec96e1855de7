// Word-parallel versions of trimming, smoothing and normalisation for boxes
// within the first 64 bitmap columns: each bitmap row is one 64-bit word, pixel x
// at bit 63 - x. They give the plain results bit for bit, the smoothed bitmap
// included; wider boxes are left to the plain code.
#ifndef MOJIRD_NORM_KERNELS_H
#define MOJIRD_NORM_KERNELS_H

#include <cstdint>

#include "base/simd.h"
#include "base/sizes.h"
#include "norm/regions.h"

namespace mojird {

constexpr int32_t kNotHandled = -2;  // the box is too wide for the word-parallel code
constexpr int32_t kWordColumns = 64;

// The output level floor(255 S / 676) of a corner weight S (0 .. 676) as
// (S x 49443) >> 17, which a sweep of that range shows to be exact; 49443 fits
// 16 bits, so vectors can take it as a high-half product and a shift.
constexpr int32_t kLevelScale = 49443;
constexpr int kLevelShift = 17;

struct NormKernels {
  int32_t (*NormaliseCharImage)(uint8_t* bitmap, const CharRegion* region, NormRegion* normRegion,
                                uint8_t normImage[kNormPixels]);  // or kNotHandled, nothing changed
  int32_t (*TrimCharRegion)(const uint8_t* bitmap, const CharRegion* in,
                            CharRegion* out);                            // or kNotHandled
  bool (*SmoothCharStrokes)(uint8_t* bitmap, const CharRegion* region);  // false: not handled
};

// Kernels for a level above plain, or null.
const NormKernels* NormKernelsFor(SimdLevel level);

}  // namespace mojird

#endif
