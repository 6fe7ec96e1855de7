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

// The ink of a row word: its pixels and the sum of their columns (pixel x at
// bit 63 - x), for instruction sets without a population count. In fields of
// 2, 4 and 8 bits, a field's count and sum of bit positions are its halves'
// added, the upper half's count times the lower half's width on the sum; then
// the bytes are folded by products whose partial sums stay below 256, so no
// byte carries into the next.
struct RowInk {
  uint64_t count, columns;
};

inline RowInk RowInkOf(uint64_t w) {
  constexpr uint64_t m1 = 0x5555555555555555ull, m2 = 0x3333333333333333ull,
                     m4 = 0x0F0F0F0F0F0F0F0Full, ones = 0x0101010101010101ull;
  const uint64_t high1 = (w >> 1) & m1;
  const uint64_t c1 = (w & m1) + high1, p1 = high1;
  const uint64_t high2 = (c1 >> 2) & m2;
  const uint64_t c2 = (c1 & m2) + high2, p2 = (p1 & m2) + ((p1 >> 2) & m2) + (high2 << 1);
  const uint64_t high4 = (c2 >> 4) & m4;
  const uint64_t c3 = (c2 & m4) + high4, p3 = (p2 & m4) + ((p2 >> 4) & m4) + (high4 << 2);
  // Byte b (from the low end) weighs 8 b in the position sum.
  const uint64_t count = (c3 * ones) >> 56;
  const uint64_t positions = ((p3 * ones) >> 56) + (((c3 * 0x0001020304050607ull) >> 56) << 3);
  return {count, 63 * count - positions};
}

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
