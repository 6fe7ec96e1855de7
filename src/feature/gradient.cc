// Sobel gradient of the NormImage split into eight chain-code direction planes.
#include "feature/gradient.h"

#include <algorithm>
#include <cstdlib>

#include "feature/kernels.h"
#include "feature/planes.h"

namespace mojird {

namespace {

// Image value of a neighbour; anything outside the region counts as background,
// whatever the image holds there.
inline int32_t RegionValue(const uint8_t* image, const NormRegion& region, int32_t x, int32_t y) {
  if (x < region.left || x >= region.right || y < region.top || y >= region.bottom) return 0;
  return image[y * kNormSide + x];
}

// Adds (gx, gy) at one pixel to the two enclosing directions. Diagonals are unit
// steps in both axes, so the shares are integer differences; a tie goes wholly to
// the diagonal and a zero component counts as non-negative.
inline void AddSplitGradient(int32_t gx, int32_t gy, int32_t pixel, int32_t* planes) {
  const int32_t ax = std::abs(gx);
  const int32_t ay = std::abs(gy);
  const int32_t horizontal = gx >= 0 ? 0 : 4;
  const int32_t vertical = gy >= 0 ? 2 : 6;
  const int32_t diagonal = gx >= 0 ? (gy >= 0 ? 1 : 7) : (gy >= 0 ? 3 : 5);
  if (ax >= ay) {
    planes[horizontal * kNormPixels + pixel] += ax - ay;
    planes[diagonal * kNormPixels + pixel] += ay;
  } else {
    planes[diagonal * kNormPixels + pixel] += ax;
    planes[vertical * kNormPixels + pixel] += ay - ax;
  }
}

}  // namespace

void DecomposeGradient(const uint8_t image[kNormPixels], const NormRegion* region) {
  const FeatureKernels* kernels = FeatureKernelsFor(ActiveSimdLevel());
  if (kernels != nullptr) return kernels->DecomposeGradient(image, region);
  DecomposeGradientPlain(image, region);
}

void DecomposeGradientPlain(const uint8_t image[kNormPixels], const NormRegion* region) {
  int32_t* planes = Planes.DirectionPlanes;
  std::fill(planes, planes + kDirectionCount * kNormPixels, 0);
  const NormRegion& r = *region;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    for (int32_t x = r.left; x < r.right; ++x) {
      const int32_t nw = RegionValue(image, r, x - 1, y - 1);
      const int32_t n = RegionValue(image, r, x, y - 1);
      const int32_t ne = RegionValue(image, r, x + 1, y - 1);
      const int32_t w = RegionValue(image, r, x - 1, y);
      const int32_t e = RegionValue(image, r, x + 1, y);
      const int32_t sw = RegionValue(image, r, x - 1, y + 1);
      const int32_t s = RegionValue(image, r, x, y + 1);
      const int32_t se = RegionValue(image, r, x + 1, y + 1);
      // gx grows with ink to the right, gy with ink above (towards row 0).
      const int32_t gx = (ne + 2 * e + se) - (nw + 2 * w + sw);
      const int32_t gy = (nw + 2 * n + ne) - (sw + 2 * s + se);
      AddSplitGradient(gx, gy, y * kNormSide + x, planes);
    }
  }
}

}  // namespace mojird
