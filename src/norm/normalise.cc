// NormaliseCharImage: trim, smooth, centroid, aspect-preserving bilinear resampling
// into the 52 x 52 NormImage.
#include "norm/normalise.h"

#include <cstring>

#include "norm/char_bitmap.h"
#include "norm/kernels.h"
#include "norm/trim.h"

namespace mojird {

// Entry i: floor(100 x cbrt(1 + i / 10)); i is the aspect ratio minus 1 in tenths.
const uint8_t AspectTable[100] = {
    100, 103, 106, 109, 111, 114, 116, 119, 121, 123,  //
    125, 128, 130, 132, 133, 135, 137, 139, 140, 142,  //
    144, 145, 147, 148, 150, 151, 153, 154, 156, 157,  //
    158, 160, 161, 162, 163, 165, 166, 167, 168, 169,  //
    170, 172, 173, 174, 175, 176, 177, 178, 179, 180,  //
    181, 182, 183, 184, 185, 186, 187, 188, 189, 190,  //
    191, 192, 193, 193, 194, 195, 196, 197, 198, 199,  //
    200, 200, 201, 202, 203, 204, 204, 205, 206, 207,  //
    208, 208, 209, 210, 211, 211, 212, 213, 213, 214,  //
    215, 216, 216, 217, 218, 218, 219, 220, 221, 221,  //
};

namespace {

constexpr int32_t kSteps = 26;                  // fixed-point steps per source pixel
constexpr int32_t kStepArea = kSteps * kSteps;  // 676 steps per source pixel area
constexpr int32_t kHalfSide = kNormSide / 2;    // 26: output index of the centroid
constexpr int32_t kInkLevel = 255;

// Source coordinate c (below 2^16) in 26ths of a pixel; fits 32 bits.
inline int32_t FixedPosition(int32_t c) { return kSteps * c; }

// Whole source pixel and fraction (0 to 25) of a position; positions are >= 0, so both floor.
inline int32_t WholePixel(int32_t v) { return v / kSteps; }
inline int32_t PixelFraction(int32_t v) { return v % kSteps; }

// Output index k of one axis to its source position: the centroid at k = 26, before it
// steps of lo / 26 pixels back (held at 0), after it steps of hi / 26 on (held at the
// last source pixel, so no position passes it).
void BuildAxisMap(int32_t centre, int32_t lo, int32_t hi, int32_t last, int32_t map[kNormSide]) {
  const int32_t c = FixedPosition(centre);
  const int32_t end = FixedPosition(last);
  for (int32_t k = 0; k < kHalfSide; ++k) {
    const int32_t before = c - (kHalfSide - k) * lo;
    const int32_t after = c + k * hi;
    map[k] = before < 0 ? 0 : before;
    map[kHalfSide + k] = after > end ? end : after;
  }
}

// Scales the half extents of the shorter axis by the cube root of the aspect ratio and
// returns q, half the width of its band; divisions floor.
int32_t ScaleShorterAxis(int32_t longer, int32_t shorter, int32_t* lo, int32_t* hi) {
  int32_t i = 10 * (longer - shorter) / shorter;
  if (i > 99) i = 99;
  const int32_t t = AspectTable[i];
  *lo = t * *lo / 100;
  *hi = t * *hi / 100;
  return 2600 / t;
}

// 255 for ink, 0 for background or outside the trimmed region.
inline int32_t SourceLevel(const uint8_t* bitmap, int32_t rowBytes, const CharRegion& r, int32_t x,
                           int32_t y) {
  return IsRegionInk(bitmap, rowBytes, r, x, y) ? kInkLevel : 0;
}

// Bilinear value in 676ths: first along y, then along x (the same integer as the
// four-weight sum). Floored, not rounded, then capped at 255.
inline uint8_t InterpolateLevel(int32_t p00, int32_t p10, int32_t p01, int32_t p11, int32_t fx,
                                int32_t fy) {
  const int32_t u0 = kSteps * p00 + fy * (p01 - p00);
  const int32_t u1 = kSteps * p10 + fy * (p11 - p10);
  const int32_t v = (kSteps * u0 + fx * (u1 - u0)) / kStepArea;
  return static_cast<uint8_t>(v > kInkLevel ? kInkLevel : v);
}

}  // namespace

NormRegion PlanResampling(const CharRegion& box, uint16_t cx, uint16_t cy,
                          int32_t columnMap[kNormSide], int32_t rowMap[kNormSide]) {
  const int32_t w = box.right + 1 - box.left;
  const int32_t h = box.bottom + 1 - box.top;
  // Half extents in source pixels: left and top of the centroid >= 0, right and below >= 1.
  int32_t halfLeft = cx - box.left, halfRight = box.right + 1 - cx;
  int32_t halfTop = cy - box.top, halfBottom = box.bottom + 1 - cy;
  NormRegion band;
  if (h >= w) {
    const int32_t q = ScaleShorterAxis(h, w, &halfLeft, &halfRight);
    band = {kHalfSide - q, 0, kHalfSide + q, kNormSide};
  } else {
    const int32_t q = ScaleShorterAxis(w, h, &halfTop, &halfBottom);
    band = {0, kHalfSide - q, kNormSide, kHalfSide + q};
  }
  BuildAxisMap(cx, halfLeft, halfRight, box.right, columnMap);
  BuildAxisMap(cy, halfTop, halfBottom, box.bottom, rowMap);
  return band;
}

int32_t NormaliseCharImage(uint8_t* bitmap, const CharRegion* region, NormRegion* normRegion,
                           uint8_t normImage[kNormPixels]) {
  const NormKernels* kernels = NormKernelsFor(ActiveSimdLevel());
  if (kernels != nullptr) {
    const int32_t shape = kernels->NormaliseCharImage(bitmap, region, normRegion, normImage);
    if (shape != kNotHandled) return shape;
  }
  return NormaliseCharImagePlain(bitmap, region, normRegion, normImage);
}

int32_t NormaliseCharImagePlain(uint8_t* bitmap, const CharRegion* region, NormRegion* normRegion,
                                uint8_t normImage[kNormPixels]) {
  std::memset(normImage, 0, kNormPixels);
  CharRegion box;
  const int32_t shape = TrimCharRegionPlain(bitmap, region, &box);
  if (shape == kShapeEmpty) return kShapeEmpty;
  SmoothCharStrokesPlain(bitmap, &box);

  // 64-bit sums: side^3 overflows 32 bits for sides above about 1600.
  const int32_t rowBytes = CharBitmapRowBytes();
  uint64_t count = 0, sumX = 0, sumY = 0;
  for (int32_t y = box.top; y <= box.bottom; ++y) {
    for (int32_t x = box.left; x <= box.right; ++x) {
      if (!IsCharInk(bitmap, rowBytes, x, y)) continue;
      ++count;
      sumX += static_cast<uint64_t>(x);
      sumY += static_cast<uint64_t>(y);
    }
  }
  if (count == 0) return kShapeEmpty;
  const uint16_t cx = static_cast<uint16_t>(sumX / count);
  const uint16_t cy = static_cast<uint16_t>(sumY / count);

  int32_t columnMap[kNormSide], rowMap[kNormSide];
  const NormRegion band = PlanResampling(box, cx, cy, columnMap, rowMap);

  for (int32_t y = band.top; y < band.bottom; ++y) {
    const int32_t sy = WholePixel(rowMap[y]), fy = PixelFraction(rowMap[y]);
    for (int32_t x = band.left; x < band.right; ++x) {
      const int32_t sx = WholePixel(columnMap[x]), fx = PixelFraction(columnMap[x]);
      normImage[kNormSide * y + x] =
          InterpolateLevel(SourceLevel(bitmap, rowBytes, box, sx, sy),
                           SourceLevel(bitmap, rowBytes, box, sx + 1, sy),
                           SourceLevel(bitmap, rowBytes, box, sx, sy + 1),
                           SourceLevel(bitmap, rowBytes, box, sx + 1, sy + 1), fx, fy);
    }
  }
  *normRegion = band;
  return shape;
}

}  // namespace mojird
